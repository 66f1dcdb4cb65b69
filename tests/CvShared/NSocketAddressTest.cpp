// Classes, ordering, platform records and endpoints of socket addresses.
#include "CvShared/sockets/NSocketAddress.h"

#include <arpa/inet.h>
#include <cstddef>
#include <cstring>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>

#include "CvShared/core/NData.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/sockets/NSocketEndpoint.h"
#include "CvShared/text/NString.h"
#include "CvShared/text/NURL.h"

namespace {

NSmartPtr<NSocketAddress> address(const char* text)
{
    return NSocketAddress::addressWithString(NString::stringWithUTF8String(text));
}

NSmartPtr<NSocketEndpoint> endpoint(const char* text, int64_t port)
{
    return NSocketEndpoint::createWithString(NString::stringWithUTF8String(text), port);
}

std::string text(const NSmartPtr<NString>& string)
{
    return string ? string->UTF8String() : "<null>";
}

TEST(NSocketAddressClassesTest, LoopbackPrivateAndAnyFollowTheirExactRanges)
{
    struct Case {
        const char* text;
        bool loopback;
        bool isPrivate;
        bool any;
    };
    const Case cases[] = {
        { "127.0.0.1", true, false, false },
        { "127.0.0.2", false, false, false },
        { "::1", true, false, false },
        { "10.1.2.3", false, true, false },
        { "172.16.0.0", false, true, false },
        { "172.31.255.255", false, true, false },
        { "172.32.0.1", false, false, false },
        { "172.15.255.255", false, false, false },
        { "192.168.7.1", false, true, false },
        { "192.169.0.1", false, false, false },
        { "fd00::1", false, true, false },
        { "fc00::1", false, false, false },
        { "0.0.0.0", false, false, true },
        { "::", false, false, false },
    };
    for (const auto& item : cases) {
        auto parsed = address(item.text);
        ASSERT_NE(parsed, nullptr) << item.text;
        EXPECT_EQ(parsed->isLoopback(), item.loopback) << item.text;
        EXPECT_EQ(parsed->isPrivate(), item.isPrivate) << item.text;
        EXPECT_EQ(parsed->isAny(), item.any) << item.text;
    }
    EXPECT_EQ(address("localhost"), nullptr);
    EXPECT_EQ(address("1.2.3"), nullptr);
    EXPECT_EQ(address("[::1]"), nullptr);
}

TEST(NSocketAddressClassesTest, MulticastMappedAndCompatibleTestsOnRawValues)
{
    EXPECT_FALSE(NSocketAddress::isIPv4Multicast(address("224.0.0.251")->ipv4Address()));
    EXPECT_TRUE(NSocketAddress::isIPv4Multicast(address("224.0.1.0")->ipv4Address()));
    EXPECT_TRUE(NSocketAddress::isIPv4Multicast(address("239.255.255.255")->ipv4Address()));
    EXPECT_FALSE(NSocketAddress::isIPv4Multicast(address("240.0.0.0")->ipv4Address()));
    EXPECT_FALSE(NSocketAddress::isIPv4Multicast(address("223.255.255.255")->ipv4Address()));

    auto mapped = address("::ffff:1.2.3.4");
    EXPECT_TRUE(NSocketAddress::isIPv4Mapped(mapped->ipv6Bytes()));
    EXPECT_FALSE(NSocketAddress::isIPv4Compatible(mapped->ipv6Bytes()));
    EXPECT_TRUE(NSocketAddress::isIPv4Compatible(address("::1.2.3.4")->ipv6Bytes()));
    uint32_t ipv4 = 0;
    ASSERT_EQ(NSocketAddress::ipv4FromMapped(mapped, &ipv4), 0);
    EXPECT_EQ(ipv4, address("1.2.3.4")->ipv4Address());
    EXPECT_EQ(address("1.2.3.4")->ipv4HostOrder(), 0x01020304u);
    EXPECT_EQ(NSocketAddress::ipv4FromMapped(address("::1"), &ipv4), -1);
    EXPECT_EQ(NSocketAddress::ipv4FromMapped(address("1.2.3.4"), &ipv4), -1);

    NSocketAddress::IPv6Bytes bytes {};
    ASSERT_EQ(NSocketAddress::mappedIPv6Bytes(address("1.2.3.4"), &bytes), 0);
    EXPECT_EQ(bytes, mapped->ipv6Bytes());
    EXPECT_EQ(NSocketAddress::mappedIPv6Bytes(address("::1"), &bytes), -1);
    EXPECT_EQ(NSocketAddress::mappedIPv6Bytes(address("1.2.3.4"), nullptr), -1);
}

TEST(NSocketAddressClassesTest, CompareOrdersFamiliesThenValuesInHostOrder)
{
    struct Case {
        const char* a;
        const char* b;
        int32_t expected;
    };
    const Case cases[] = {
        { "1.0.0.2", "2.0.0.1", -1 }, // host order, not the stored network-order word
        { "10.0.0.1", "10.0.0.1", 0 },
        { "255.0.0.0", "1.2.3.4", 1 },
        { "9.9.9.9", "::1", -1 },
        { "::2", "::1", 1 },
        { "fe80::1", "fe80::1", 0 },
        { "::ffff:0:1", "fe80::", -1 },
    };
    for (const auto& item : cases) {
        EXPECT_EQ(address(item.a)->compare(address(item.b)), item.expected) << item.a << " " << item.b;
        EXPECT_EQ(address(item.b)->compare(address(item.a)), -item.expected) << item.b << " " << item.a;
    }
    auto pathA = NSocketAddress::addressWithUnixPath(NSTR("/tmp/a"));
    auto pathB = NSocketAddress::addressWithUnixPath(NSTR("/tmp/b"));
    EXPECT_EQ(pathA->compare(pathB), -1);
    EXPECT_EQ(address("::1")->compare(pathA), -1);

    EXPECT_EQ(endpoint("10.0.0.1", 80)->compare(endpoint("10.0.0.1", 81)), -1);
    EXPECT_EQ(endpoint("10.0.0.1", 81)->compare(endpoint("10.0.0.1", 80)), 1);
    EXPECT_EQ(endpoint("10.0.0.2", 1)->compare(endpoint("10.0.0.1", 80)), 1);
    EXPECT_EQ(endpoint("::1", 22)->compare(endpoint("::1", 22)), 0);
}

TEST(NSocketAddressRecordTest, RecordsRoundTripThroughThePlatformLayout)
{
    const struct {
        NSmartPtr<NSocketEndpoint> endpoint;
        const char* printed;
    } cases[] = {
        { endpoint("192.0.2.7", 5900), "192.0.2.7:5900" },
        { endpoint("fe80::1", 5900), "fe80::0001:5900" },
        { endpoint("::ffff:1.2.3.4", 0), "::ffff:0102:0304:0" },
        { NSocketEndpoint::createUnix(NSTR("/run/zevolan.sock")), "/run/zevolan.sock" },
    };
    for (const auto& item : cases) {
        NSmartPtr<NData> record = item.endpoint->sockaddrData();
        ASSERT_NE(record, nullptr) << item.printed;
        auto back = NSocketEndpoint::createWithSockaddrData(record);
        ASSERT_NE(back, nullptr) << item.printed;
        EXPECT_TRUE(back->isEqual(item.endpoint)) << item.printed;
        EXPECT_EQ(text(back->description()), item.printed);
        auto copied = back->copy();
        EXPECT_TRUE(copied->isEqual(item.endpoint)) << item.printed;
    }
    // The kernel's own records read the same way.
    sockaddr_in6 ipv6 {};
    ipv6.sin6_family = AF_INET6;
    ipv6.sin6_port = htons(443);
    inet_pton(AF_INET6, "2001:db8::5", &ipv6.sin6_addr);
    auto fromKernel = NSocketEndpoint::createWithSockaddr(&ipv6, sizeof ipv6);
    ASSERT_NE(fromKernel, nullptr);
    EXPECT_EQ(text(fromKernel->description()), "2001:0db8::0005:443");
}

TEST(NSocketAddressRecordTest, ShortBuffersUnknownFamiliesAndEmptyAddressesAreRefused)
{
    auto ipv4 = address("1.2.3.4");
    uint8_t buffer[sizeof(sockaddr_storage)];
    std::memset(buffer, 0xAB, sizeof buffer);
    uint64_t length = 99;
    EXPECT_EQ(ipv4->getSockaddr(80, buffer, 15, &length), kNResultOverflow);
    EXPECT_EQ(buffer[0], 0xAB);
    EXPECT_EQ(length, 99u);
    EXPECT_EQ(ipv4->getSockaddr(80, buffer, sizeof(sockaddr_in), &length), 0);
    EXPECT_EQ(length, sizeof(sockaddr_in));
    EXPECT_EQ(address("::1")->getSockaddr(80, buffer, sizeof(sockaddr_in6) - 1, &length), kNResultOverflow);

    // A path that does not fit the record would name another file: refused, not cut.
    std::string longPath(200, 'p');
    auto tooLong = NSocketAddress::addressWithUnixPath(NString::stringWithUTF8String(longPath.c_str()));
    EXPECT_EQ(tooLong->sockaddrData(0), nullptr);

    // A local record whose path runs to its end without a terminator names no file it could be
    // written back as; one terminated in time, an unnamed one and an abstract one read.
    const struct {
        const char* what;
        size_t pathBytes; // of 'q', then the record ends (or its path area does)
        size_t recordPath; // bytes of the path area the record covers
        const char* path; // null: refused
    } local[] = {
        { "path filling the record", sizeof(sockaddr_un::sun_path), sizeof(sockaddr_un::sun_path), nullptr },
        { "path cut by the record's length", 5, 5, nullptr },
        { "terminated path", 5, 6, "qqqqq" },
        { "unnamed", 0, 0, "" },
        { "abstract", 0, 4, "" },
    };
    for (const auto& c : local) {
        sockaddr_un record {};
        record.sun_family = AF_UNIX;
        std::memset(record.sun_path, 'q', c.pathBytes);
        auto parsed = NSocketAddress::addressWithSockaddr(&record, offsetof(sockaddr_un, sun_path) + c.recordPath, nullptr);
        if (c.path == nullptr) {
            EXPECT_EQ(parsed, nullptr) << c.what;
            continue;
        }
        ASSERT_NE(parsed, nullptr) << c.what;
        EXPECT_EQ(text(parsed->unixPath()), c.path) << c.what;
        EXPECT_NE(parsed->sockaddrData(0), nullptr) << c.what;
    }

    sockaddr unknown {};
    unknown.sa_family = AF_APPLETALK;
    EXPECT_EQ(NSocketEndpoint::createWithSockaddr(&unknown, sizeof unknown), nullptr);
    sockaddr_in truncated {};
    truncated.sin_family = AF_INET;
    EXPECT_EQ(NSocketEndpoint::createWithSockaddr(&truncated, 4), nullptr);
    EXPECT_EQ(NSocketEndpoint::createWithSockaddr(nullptr, 0), nullptr);
    EXPECT_EQ(NSocketAddress::addressWithSockaddrData(nullptr, nullptr), nullptr);
}

TEST(NSocketAddressRecordTest, EndpointRefilledInPlaceTakesAddressAndPort)
{
    auto target = endpoint("1.1.1.1", 1);
    NSocketAddress* held = target->address();
    sockaddr_in6 record {};
    record.sin6_family = AF_INET6;
    record.sin6_port = htons(6000);
    inet_pton(AF_INET6, "::1", &record.sin6_addr);
    ASSERT_EQ(target->setSockaddr(&record, sizeof record), 0);
    EXPECT_EQ(target->address(), held);
    EXPECT_EQ(text(target->description()), "::0001:6000");
}

TEST(NSocketEndpointTest, URLsOfIpAndUnixSchemesRoundTrip)
{
    struct Case {
        const char* url;
        const char* description; // null: no endpoint
    };
    const Case cases[] = {
        { "ip://10.0.0.5:5900", "10.0.0.5:5900" },
        { "ip://10.0.0.5", "10.0.0.5:0" },
        { "ip://[::1]:22", "::0001:22" },
        { "unix:///tmp/zv.sock", "/tmp/zv.sock" },
        { "ip://server.example:80", nullptr },
        { "http://10.0.0.5:80", nullptr },
    };
    for (const auto& item : cases) {
        auto url = NURL::URLWithString(NString::stringWithUTF8String(item.url));
        ASSERT_NE(url, nullptr) << item.url;
        auto made = NSocketEndpoint::createWithURL(url);
        if (item.description == nullptr) {
            EXPECT_EQ(made, nullptr) << item.url;
            continue;
        }
        ASSERT_NE(made, nullptr) << item.url;
        EXPECT_EQ(text(made->description()), item.description);
        auto again = NSocketEndpoint::createWithURL(made->URL());
        ASSERT_NE(again, nullptr) << item.url;
        EXPECT_TRUE(again->isEqual(made)) << item.url;
    }
}

TEST(NSocketEndpointTest, EqualityHashAndHostEndpoints)
{
    EXPECT_TRUE(endpoint("1.2.3.4", 80)->isEqual(endpoint("1.2.3.4", 80)));
    EXPECT_EQ(endpoint("1.2.3.4", 80)->hash(), endpoint("1.2.3.4", 80)->hash());
    EXPECT_FALSE(endpoint("1.2.3.4", 80)->isEqual(endpoint("1.2.3.4", 81)));
    EXPECT_FALSE(endpoint("::1", 80)->isEqual(endpoint("127.0.0.1", 80)));
    auto unix = NSocketEndpoint::createUnix(NSTR("/tmp/x"));
    EXPECT_EQ(unix->port(), -1);
    EXPECT_EQ(text(unix->description()), "/tmp/x");

    auto host = NHostEndpoint::create(NSTR("Example.org"), 443);
    EXPECT_EQ(text(host->description()), "Example.org:443");
    EXPECT_TRUE(host->isEqual(NHostEndpoint::create(NSTR("Example.org"), 443)));
    EXPECT_FALSE(host->isEqual(NHostEndpoint::create(NSTR("example.org"), 443)));
    EXPECT_EQ(host->copy(), nullptr);
    EXPECT_EQ(NSocketAddress::loopbackIPv4()->compare(address("127.0.0.1")), 0);
    EXPECT_TRUE(NSocketAddress::loopbackIPv6()->isLoopback());
    EXPECT_TRUE(NSocketAddress::anyIPv4()->isAny());
    EXPECT_EQ(text(NSocketAddress::anyIPv6()->stringValue()), "::");
}

} // namespace
