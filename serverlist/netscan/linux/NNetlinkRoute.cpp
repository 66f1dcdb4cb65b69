#include "serverlist/netscan/linux/NNetlinkRoute.h"

#include <cstring>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>

namespace NNetlinkRoute {

std::vector<uint8_t> routeRequest(uint32_t ipv4, uint32_t sequence)
{
    const size_t attributeLength = RTA_LENGTH(sizeof ipv4);
    const size_t total = NLMSG_LENGTH(sizeof(rtmsg)) + RTA_ALIGN(attributeLength);
    std::vector<uint8_t> bytes(total, 0);
    auto* header = reinterpret_cast<nlmsghdr*>(bytes.data());
    header->nlmsg_len = static_cast<uint32_t>(total);
    header->nlmsg_type = RTM_GETROUTE;
    header->nlmsg_flags = NLM_F_REQUEST;
    header->nlmsg_seq = sequence;
    auto* route = static_cast<rtmsg*>(NLMSG_DATA(header));
    route->rtm_family = AF_INET;
    route->rtm_dst_len = 32;
    auto* attribute = reinterpret_cast<rtattr*>(bytes.data() + NLMSG_LENGTH(sizeof(rtmsg)));
    attribute->rta_type = RTA_DST;
    attribute->rta_len = static_cast<unsigned short>(attributeLength);
    std::memcpy(RTA_DATA(attribute), &ipv4, sizeof ipv4);
    return bytes;
}

Answer parseRouteAnswer(const uint8_t* bytes, size_t length, uint32_t sequence)
{
    size_t offset = 0;
    while (length - offset >= sizeof(nlmsghdr)) {
        nlmsghdr header;
        std::memcpy(&header, bytes + offset, sizeof header);
        if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > length - offset)
            return kNoAnswer;
        const uint8_t* payload = bytes + offset + NLMSG_HDRLEN;
        const size_t payloadLength = header.nlmsg_len - NLMSG_HDRLEN;
        if (header.nlmsg_seq == sequence) {
            if (header.nlmsg_type == NLMSG_ERROR) {
                nlmsgerr error;
                if (payloadLength < sizeof error)
                    return kNoAnswer;
                std::memcpy(&error, payload, sizeof error);
                if (error.error != 0)
                    return kNoRoute;
            } else if (header.nlmsg_type == RTM_NEWROUTE) {
                rtmsg route;
                if (payloadLength < sizeof route)
                    return kNoAnswer;
                std::memcpy(&route, payload, sizeof route);
                return route.rtm_type == RTN_UNICAST ? kRoute : kNoRoute;
            }
        }
        const size_t advance = NLMSG_ALIGN(header.nlmsg_len);
        if (advance > length - offset)
            break;
        offset += advance;
    }
    return kNoAnswer;
}

std::vector<uint8_t> linkDumpRequest(uint32_t sequence)
{
    const size_t total = NLMSG_LENGTH(sizeof(ifinfomsg));
    std::vector<uint8_t> bytes(total, 0);
    auto* header = reinterpret_cast<nlmsghdr*>(bytes.data());
    header->nlmsg_len = static_cast<uint32_t>(total);
    header->nlmsg_type = RTM_GETLINK;
    header->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    header->nlmsg_seq = sequence;
    static_cast<ifinfomsg*>(NLMSG_DATA(header))->ifi_family = AF_UNSPEC;
    return bytes;
}

namespace {

// The text of a string attribute: up to its first zero byte.
std::string attributeText(const uint8_t* data, size_t length)
{
    size_t end = 0;
    while (end < length && data[end] != 0)
        ++end;
    return std::string(reinterpret_cast<const char*>(data), end);
}

void parseLink(const uint8_t* payload, size_t length, std::map<std::string, std::string>& aliases)
{
    if (length < NLMSG_ALIGN(sizeof(ifinfomsg)))
        return;
    size_t offset = NLMSG_ALIGN(sizeof(ifinfomsg));
    std::string name;
    std::string alias;
    while (length - offset >= sizeof(rtattr)) {
        rtattr attribute;
        std::memcpy(&attribute, payload + offset, sizeof attribute);
        if (attribute.rta_len < sizeof(rtattr) || attribute.rta_len > length - offset)
            return;
        const uint8_t* data = payload + offset + RTA_LENGTH(0);
        const size_t dataLength = attribute.rta_len - RTA_LENGTH(0);
        if (attribute.rta_type == IFLA_IFNAME)
            name = attributeText(data, dataLength);
        else if (attribute.rta_type == IFLA_IFALIAS)
            alias = attributeText(data, dataLength);
        const size_t advance = RTA_ALIGN(attribute.rta_len);
        if (advance >= length - offset)
            break;
        offset += advance;
    }
    if (!name.empty() && !alias.empty())
        aliases[name] = alias;
}

} // namespace

bool parseLinkAliases(
    const uint8_t* bytes, size_t length, uint32_t sequence, std::map<std::string, std::string>& aliases)
{
    size_t offset = 0;
    while (length - offset >= sizeof(nlmsghdr)) {
        nlmsghdr header;
        std::memcpy(&header, bytes + offset, sizeof header);
        if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > length - offset)
            return true;
        if (header.nlmsg_seq == sequence) {
            if (header.nlmsg_type == NLMSG_DONE || header.nlmsg_type == NLMSG_ERROR)
                return true;
            if (header.nlmsg_type == RTM_NEWLINK)
                parseLink(bytes + offset + NLMSG_HDRLEN, header.nlmsg_len - NLMSG_HDRLEN, aliases);
        }
        const size_t advance = NLMSG_ALIGN(header.nlmsg_len);
        if (advance >= length - offset)
            break;
        offset += advance;
    }
    return false;
}

} // namespace NNetlinkRoute
