// The parsers of outside input beneath the scanners: ICMP echo messages, the ARP table text and the
// kernel's routing answers.
#include <cstring>
#include <gtest/gtest.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <string>
#include <vector>

#include "serverlist/netscan/NARPTable.h"
#include "serverlist/netscan/NICMPEcho.h"
#include "serverlist/netscan/linux/NNetlinkRoute.h"

namespace {

// After type, code and checksum, the identifier sits at offset 4 and the sequence number at offset
// 6. The checksum bytes are not compared directly; the sum over the whole message covers them.
TEST(NICMPEchoTest, RequestHasTheLayoutOfAnEchoRequest)
{
    const uint16_t identifier = 0x1234;
    auto message = NICMPEcho::request(identifier);
    ASSERT_EQ(message.size(), 64u);
    EXPECT_EQ(message[0], 8);
    EXPECT_EQ(message[1], 0);
    uint16_t stored = 0;
    // The identifier is read back in host order, so request must store it as given, without
    // swapping its bytes.
    std::memcpy(&stored, message.data() + 4, 2);
    EXPECT_EQ(stored, identifier);
    EXPECT_EQ(message[6], 0);
    EXPECT_EQ(message[7], 0);
    for (size_t i = 8; i < 64; ++i)
        EXPECT_EQ(message[i], 0) << i;
    EXPECT_EQ(NICMPEcho::checksum(message.data(), message.size()), 0); // a correct checksum sums to zero
}

// The four words add up to 0x2ddf0; folding the carry back in gives 0xddf0 + 2 = 0xddf2, whose
// complement is 0x220d.
TEST(NICMPEchoTest, ChecksumMatchesRFC1071Example)
{
    // The example bytes of RFC 1071 section 3: the one's complement sum is ddf2, the checksum its complement.
    const uint8_t bytes[] = { 0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7 };
    uint16_t sum = NICMPEcho::checksum(bytes, sizeof bytes);
    // The bytes are compared as they lie in memory, because the checksum is copied into messages
    // with memcpy. The expectation is therefore 0x22 then 0x0d on hosts of either byte order.
    uint8_t stored[2];
    std::memcpy(stored, &sum, 2);
    EXPECT_EQ(stored[0], static_cast<uint8_t>(~0xdd));
    EXPECT_EQ(stored[1], static_cast<uint8_t>(~0xf2));
}

// Builds a 64-byte ICMP message with a correct checksum, optionally behind an IPv4 header of
// headerWords 32-bit words: 5 gives 20 bytes, 6 gives 24 with room for options.
std::vector<uint8_t> reply(uint8_t type, uint16_t identifier, bool ipHeader, uint8_t headerWords = 5)
{
    std::vector<uint8_t> icmp(64, 0);
    icmp[0] = type;
    std::memcpy(icmp.data() + 4, &identifier, 2);
    // The sum is taken while the checksum bytes are still zero and stored afterwards; any later
    // change to the message makes it wrong.
    uint16_t sum = NICMPEcho::checksum(icmp.data(), icmp.size());
    std::memcpy(icmp.data() + 2, &sum, 2);
    if (!ipHeader)
        return icmp;
    std::vector<uint8_t> packet(headerWords * 4u, 0);
    // The high half of the first byte is IP version 4, the low half the header length in words, so
    // 5 words give 0x45.
    packet[0] = static_cast<uint8_t>(0x40 | headerWords);
    // Byte 9 of an IPv4 header is the protocol, and 1 is ICMP. The other fields stay zero, so the
    // accepted raw cases also show that the parser does not insist on a total length or a header
    // checksum.
    packet[9] = 1;
    packet.insert(packet.end(), icmp.begin(), icmp.end());
    return packet;
}

// The raw flag tells isEchoReply whether the bytes start with an IP header. Each refused case
// breaks one condition: type, identifier, framing, length or checksum.
TEST(NICMPEchoTest, OnlyEchoRepliesWithOurIdentifierCount)
{
    const uint16_t ours = 0x4d2;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool raw;
        bool accepted;
    };
    // In the last row the IP header's first byte, 0x45, stands where the ICMP type is expected, so
    // the message is not taken for type 0.
    std::vector<Case> cases = {
        { "reply on a ping socket", reply(0, ours, false), false, true },
        { "reply past the IP header", reply(0, ours, true), true, true },
        { "reply past an IP header with options", reply(0, ours, true, 6), true, true },
        { "our own request looped back", reply(8, ours, true), true, false },
        { "destination unreachable", reply(3, ours, true), true, false },
        { "another process's reply", reply(0, 0x1111, true), true, false },
        { "raw reply read as a datagram", reply(0, ours, true), false, false },
    };
    std::vector<uint8_t> truncated = reply(0, ours, false);
    // Seven bytes are one short of the 8-byte ICMP header, although the type and identifier are
    // still present.
    truncated.resize(7);
    cases.push_back({ "truncated", truncated, false, false });
    std::vector<uint8_t> corrupted = reply(0, ours, false);
    // Byte 20 lies in the payload, so type and identifier still match and only the checksum can
    // refuse the message.
    corrupted[20] ^= 0xFF;
    cases.push_back({ "bad checksum", corrupted, false, false });
    std::vector<uint8_t> shortHeader = reply(0, ours, true);
    shortHeader[0] = 0x44; // header length 16 bytes
    cases.push_back({ "header length below 20", shortHeader, true, false });
    std::vector<uint8_t> longHeader = reply(0, ours, true);
    // 0x4F claims 15 words, or 60 bytes. The packet is cut to 40 because the full 84 bytes would
    // have held such a header.
    longHeader[0] = 0x4F;
    longHeader.resize(40);
    cases.push_back({ "header longer than the packet", longHeader, true, false });
    for (const Case& item : cases)
        EXPECT_EQ(NICMPEcho::isEchoReply(item.bytes.data(), item.bytes.size(), item.raw, ours), item.accepted)
            << item.what;
}

// Turns a literal address into the form the table lookup takes. It uses EXPECT because ASSERT
// cannot be used in a function that returns a value; a failed parse is recorded and the test goes
// on.
uint32_t ipv4(const char* text)
{
    uint32_t value = 0;
    EXPECT_TRUE(NARPTable::parseIPv4(text, value)) << text;
    return value;
}

TEST(NARPTableTest, FindsTheFirstCompleteRow)
{
    const std::string table = "IP address       HW type     Flags       HW address            Mask     Device\n"
                              "10.99.0.9        0x1         0x0         00:00:00:00:00:00     *        v0\n"
                              "10.99.0.5        0x1         0x0         00:00:00:00:00:00     *        v0\n"
                              "10.99.0.5        0x1         0x2         02:00:00:00:00:05     *        v1\n"
                              "10.99.0.5        0x1         0x6         02:00:00:00:00:55     *        v0\n"
                              "10.99.0.6        0x1         0x2         02:00:00:00:0G:06     *        v0\n"
                              "10.99.0.7        0x1         0x6         02:AB:cd:00:00:07     *        v0";
    struct Case {
        const char* address;
        bool found;
        NARPTable::HardwareAddress hardware;
    } cases[] = {
        { "10.99.0.5", true, { 2, 0, 0, 0, 0, 5 } }, // incomplete row skipped, first complete wins
        { "10.99.0.7", true, { 2, 0xab, 0xcd, 0, 0, 7 } }, // last line without a line end
        { "10.99.0.9", false, {} }, // incomplete only
        { "10.99.0.6", false, {} }, // malformed hardware address
        { "10.99.0.8", false, {} }, // absent
    };
    for (const Case& item : cases) {
        NARPTable::HardwareAddress hardware {};
        EXPECT_EQ(NARPTable::findHardwareAddress(table, ipv4(item.address), hardware), item.found) << item.address;
        if (item.found) {
            // The output is compared only on success; the test sets no rule for what it holds
            // after a failed lookup.
            EXPECT_EQ(hardware, item.hardware) << item.address;
        }
    }
}

// The first line is skipped by position, not by content: the row here is complete and would match
// if it were read. Empty text simply finds nothing.
TEST(NARPTableTest, HeaderLineIsNeverARow)
{
    NARPTable::HardwareAddress hardware {};
    EXPECT_FALSE(
        NARPTable::findHardwareAddress("10.0.0.1 0x1 0x2 02:00:00:00:00:01 * eth0\n", ipv4("10.0.0.1"), hardware));
    EXPECT_FALSE(NARPTable::findHardwareAddress("", ipv4("10.0.0.1"), hardware));
}

TEST(NARPTableTest, ParsesOnlyDottedQuads)
{
    // These cover too few and too many parts, a part above 255, letters, an empty part, four
    // digits and a trailing space. The whole text has to be an address, not just its start.
    const char* refused[]
        = { "", "10.0.0", "10.0.0.256", "10.0.0.1.2", "a.b.c.d", "10..0.1", "1000.0.0.1", "10.0.0.1 " };
    uint32_t value = 0;
    for (const char* text : refused)
        EXPECT_FALSE(NARPTable::parseIPv4(text, value)) << text;
    ASSERT_TRUE(NARPTable::parseIPv4("192.168.1.2", value));
    const uint8_t expected[4] = { 192, 168, 1, 2 };
    // The result holds the address in network order: 192 is the first byte in memory whatever the
    // host's byte order.
    EXPECT_EQ(std::memcmp(&value, expected, 4), 0);
}

// Builds one netlink message. NLMSG_ERROR gets an nlmsgerr body and ignores routeType; every other
// type gets an rtmsg body and ignores error.
std::vector<uint8_t> routeMessage(uint16_t type, uint32_t sequence, uint8_t routeType, int32_t error = 0)
{
    std::vector<uint8_t> bytes;
    if (type == NLMSG_ERROR) {
        bytes.assign(NLMSG_LENGTH(sizeof(nlmsgerr)), 0);
        nlmsgerr body {};
        // The kernel reports failures as negative errno values, which is why the caller passes
        // -ENETUNREACH.
        body.error = error;
        std::memcpy(bytes.data() + NLMSG_HDRLEN, &body, sizeof body);
    } else {
        bytes.assign(NLMSG_LENGTH(sizeof(rtmsg)), 0);
        rtmsg body {};
        body.rtm_family = AF_INET;
        body.rtm_type = routeType;
        std::memcpy(bytes.data() + NLMSG_HDRLEN, &body, sizeof body);
    }
    // The header goes in last because its length field needs the final size: 16 + 12 = 28 bytes
    // for a route message.
    nlmsghdr header {};
    header.nlmsg_len = static_cast<uint32_t>(bytes.size());
    header.nlmsg_type = type;
    header.nlmsg_seq = sequence;
    std::memcpy(bytes.data(), &header, sizeof header);
    return bytes;
}

// The parser is asked for sequence 7 throughout. Malformed input and other requests' answers must
// give kNoAnswer, which is distinct from kNoRoute, the kernel's statement that there is no route.
TEST(NNetlinkRouteTest, AnswersFollowTheRouteType)
{
    using NNetlinkRoute::Answer;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        Answer answer;
    };
    // A message of 28 bytes is already a multiple of 4, so the second one starts exactly where a
    // walk over aligned messages looks for it.
    std::vector<uint8_t> twoMessages = routeMessage(RTM_NEWROUTE, 6, RTN_UNICAST);
    std::vector<uint8_t> ours = routeMessage(RTM_NEWROUTE, 7, RTN_UNICAST);
    twoMessages.insert(twoMessages.end(), ours.begin(), ours.end());
    std::vector<uint8_t> truncated = routeMessage(RTM_NEWROUTE, 7, RTN_UNICAST);
    // 24 bytes remain while the header still claims 28.
    truncated.resize(truncated.size() - 4);
    std::vector<uint8_t> lyingLength = routeMessage(RTM_NEWROUTE, 7, RTN_UNICAST);
    // On a little-endian host this raises the length from 28 to 255.
    lyingLength[0] = 0xFF;
    std::vector<uint8_t> zeroLength = routeMessage(RTM_NEWROUTE, 7, RTN_UNICAST);
    // A walk that advanced by this length would never move on, so the parser has to stop here.
    std::memset(zeroLength.data(), 0, 4);
    const std::vector<Case> cases = {
        { "unicast route", routeMessage(RTM_NEWROUTE, 7, RTN_UNICAST), NNetlinkRoute::kRoute },
        { "unreachable route", routeMessage(RTM_NEWROUTE, 7, RTN_UNREACHABLE), NNetlinkRoute::kNoRoute },
        { "blackhole route", routeMessage(RTM_NEWROUTE, 7, RTN_BLACKHOLE), NNetlinkRoute::kNoRoute },
        { "network unreachable", routeMessage(NLMSG_ERROR, 7, 0, -ENETUNREACH), NNetlinkRoute::kNoRoute },
        { "another request's answer", routeMessage(RTM_NEWROUTE, 8, RTN_UNICAST), NNetlinkRoute::kNoAnswer },
        { "ours after another", twoMessages, NNetlinkRoute::kRoute },
        { "truncated", truncated, NNetlinkRoute::kNoAnswer },
        { "length past the bytes", lyingLength, NNetlinkRoute::kNoAnswer },
        { "length zero", zeroLength, NNetlinkRoute::kNoAnswer },
    };
    for (const Case& item : cases)
        EXPECT_EQ(NNetlinkRoute::parseRouteAnswer(item.bytes.data(), item.bytes.size(), 7), item.answer) << item.what;
}

TEST(NNetlinkRouteTest, RequestAsksForOneIPv4Destination)
{
    const uint8_t address[4] = { 8, 8, 8, 8 };
    uint32_t value = 0;
    std::memcpy(&value, address, 4);
    std::vector<uint8_t> request = NNetlinkRoute::routeRequest(value, 42);
    // The minimum is 28 bytes of header and rtmsg plus 8 for the attribute. ASSERT stops the test
    // here because the copies below read that whole range.
    ASSERT_GE(request.size(), NLMSG_LENGTH(sizeof(rtmsg)) + RTA_LENGTH(4));
    nlmsghdr header {};
    std::memcpy(&header, request.data(), sizeof header);
    EXPECT_EQ(header.nlmsg_len, request.size());
    EXPECT_EQ(header.nlmsg_type, RTM_GETROUTE);
    EXPECT_EQ(header.nlmsg_seq, 42u);
    rtmsg route {};
    std::memcpy(&route, request.data() + NLMSG_HDRLEN, sizeof route);
    EXPECT_EQ(route.rtm_family, AF_INET);
    // A prefix of all 32 bits asks for a single address rather than a network.
    EXPECT_EQ(route.rtm_dst_len, 32);
    rtattr attribute {};
    std::memcpy(&attribute, request.data() + NLMSG_LENGTH(sizeof(rtmsg)), sizeof attribute);
    EXPECT_EQ(attribute.rta_type, RTA_DST);
    EXPECT_EQ(std::memcmp(request.data() + NLMSG_LENGTH(sizeof(rtmsg)) + RTA_LENGTH(0), address, 4), 0);
}

// Builds one link message with the name and, unless alias is null, the alias as attributes.
std::vector<uint8_t> linkMessage(uint32_t sequence, const char* name, const char* alias)
{
    std::vector<uint8_t> bytes(NLMSG_LENGTH(sizeof(ifinfomsg)), 0);
    bytes.reserve(bytes.size() + RTA_SPACE(std::strlen(name) + 1) + (alias ? RTA_SPACE(std::strlen(alias) + 1) : 0));
    auto addAttribute = [&bytes](uint16_t type, const char* text) {
        // The stored length counts the attribute header, the text and its terminating zero but not
        // the padding: "v0" gives 4 + 3 = 7, while the buffer grows by 8 so that the next
        // attribute is aligned.
        const size_t length = RTA_LENGTH(std::strlen(text) + 1);
        rtattr attribute {};
        attribute.rta_len = static_cast<unsigned short>(length);
        attribute.rta_type = type;
        const size_t offset = bytes.size();
        bytes.resize(offset + RTA_ALIGN(length), 0);
        std::memcpy(bytes.data() + offset, &attribute, sizeof attribute);
        std::memcpy(bytes.data() + offset + RTA_LENGTH(0), text, std::strlen(text) + 1);
    };
    addAttribute(IFLA_IFNAME, name);
    if (alias != nullptr)
        addAttribute(IFLA_IFALIAS, alias);
    // Written after the attributes, since the length must include them.
    nlmsghdr header {};
    header.nlmsg_len = static_cast<uint32_t>(bytes.size());
    header.nlmsg_type = RTM_NEWLINK;
    header.nlmsg_seq = sequence;
    std::memcpy(bytes.data(), &header, sizeof header);
    return bytes;
}

// A link without an alias gets no entry, and sequence 8 belongs to another request. The return
// value says whether the end of the dump has been seen, so a caller knows when to keep receiving.
TEST(NNetlinkRouteTest, LinkAliasesComeFromTheDumpOfOurRequest)
{
    std::vector<uint8_t> bytes = linkMessage(9, "v0", "Test network");
    for (const auto& more : { linkMessage(9, "v1", nullptr), linkMessage(8, "eth0", "not ours") }) {
        bytes.insert(bytes.end(), more.begin(), more.end());
    }
    std::map<std::string, std::string> aliases;
    EXPECT_FALSE(NNetlinkRoute::parseLinkAliases(bytes.data(), bytes.size(), 9, aliases)); // no end yet
    EXPECT_EQ(aliases, (std::map<std::string, std::string> { { "v0", "Test network" } }));

    std::vector<uint8_t> done = routeMessage(NLMSG_DONE, 9, 0);
    // Cleared so that the check below shows that the end message itself adds nothing.
    aliases.clear();
    EXPECT_TRUE(NNetlinkRoute::parseLinkAliases(done.data(), done.size(), 9, aliases));
    EXPECT_TRUE(aliases.empty());

    // An attribute longer than its message ends the walk without a read past it.
    std::vector<uint8_t> broken = linkMessage(9, "v2", "alias");
    // This is the low byte of the name attribute's length: on a little-endian host 7 becomes 240,
    // far beyond the 52-byte message. The alias behind it can then no longer be tied to a name.
    broken[NLMSG_LENGTH(sizeof(ifinfomsg))] = 0xF0;
    aliases.clear();
    NNetlinkRoute::parseLinkAliases(broken.data(), broken.size(), 9, aliases);
    EXPECT_TRUE(aliases.empty());

    std::vector<uint8_t> request = NNetlinkRoute::linkDumpRequest(9);
    nlmsghdr header {};
    std::memcpy(&header, request.data(), sizeof header);
    EXPECT_EQ(header.nlmsg_type, RTM_GETLINK);
    EXPECT_EQ(header.nlmsg_flags, NLM_F_REQUEST | NLM_F_DUMP);
}

} // namespace
