#include "serverlist/netscan/linux/NNetlinkRoute.h"

#include <cstring>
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

} // namespace NNetlinkRoute
