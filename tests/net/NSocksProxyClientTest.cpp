// The SOCKS client's handshakes in both forms over replies split at every size: the bytes it sends,
// its results, and that it never takes a byte of the target's data.
#include "net/NSocksProxyClient.h"

#include <gtest/gtest.h>

#include "ProxyTestSupport.h"

namespace {

using proxytest::bytes;
using proxytest::Handshake;
using proxytest::Outcome;

// Stands for the first bytes the target sends, directly behind the proxy's reply. The client must
// leave them unread for whoever uses the connection next.
const std::string kTargetData = "RFB 003.008\n";
// Version 5, one method offered, method 0 (no authentication). The form with a password offers
// two, 0 and 2 (user name and password).
const std::string kGreeting = bytes({ 5, 1, 0 });
const std::string kGreetingWithPassword = bytes({ 5, 2, 0, 2 });
// CONNECT to "target.test" (11 bytes) port 5900.
const std::string kConnect = bytes({ 5, 1, 0, 3, 11 }) + "target.test" + bytes({ 0x17, 0x0c });
const std::string kGrantedIPv4 = bytes({ 5, 0, 0, 1, 127, 0, 0, 1, 0x1f, 0x90 });

struct Case {
    // Becomes the last part of the test's name, so it must be unique and made of letters, digits
    // or underscores.
    const char* name;
    // Fields left out take the defaults of Handshake. As kConnect is expected for them, these are
    // target.test and 5900.
    Handshake handshake;
    // What the proxy sends, without the target's data, which the test appends for granted cases.
    std::string replies;
    int32_t result;
    // Everything the client may have sent by the end. For a failure it stops at the step that
    // failed, so it also shows that the client did not carry on.
    std::string sent;
};

std::vector<Case> socks5Cases()
{
    // Sub-negotiation version 1, then user name and password, each behind a length byte.
    std::string auth = bytes({ 1, 5 }) + "alice" + bytes({ 3 }) + "pwd";
    // Address replies come in each length: IPv4, 16 bytes of IPv6, and names of 7 and 0 bytes,
    // where the two port bytes still follow. A 300-byte host and a 256-byte user don't fit a
    // length byte, which ends at 255, so these fail with nothing sent, as do a line break in the
    // host and a zero byte in the password. ConnectRefused and UnknownAddressType end after the
    // first four reply bytes plus filler-free input, so the client must decide without waiting for
    // an address.
    return {
        { "NoAuthenticationIPv4Reply", { "socks5" }, bytes({ 5, 0 }) + kGrantedIPv4, 0, kGreeting + kConnect },
        { "TypeSocksIsVersion5", { "socks" }, bytes({ 5, 0 }) + kGrantedIPv4, 0, kGreeting + kConnect },
        { "PasswordSubNegotiation", { "socks5", "target.test", 5900, "alice", "pwd" },
            bytes({ 5, 2, 1, 0 }) + kGrantedIPv4, 0, kGreetingWithPassword + auth + kConnect },
        { "PasswordOfferedButNotWanted", { "socks5", "target.test", 5900, "alice", "pwd" },
            bytes({ 5, 0 }) + kGrantedIPv4, 0, kGreetingWithPassword + kConnect },
        { "UserWithEmptyPasswordOffersNoPassword", { "socks5", "target.test", 5900, "alice", "" },
            bytes({ 5, 0 }) + kGrantedIPv4, 0, kGreeting + kConnect },
        { "NameReplyReadWhole", { "socks5" }, bytes({ 5, 0, 5, 0, 0, 3, 7 }) + "proxy.x" + bytes({ 0, 80 }), 0,
            kGreeting + kConnect },
        { "EmptyNameReply", { "socks5" }, bytes({ 5, 0, 5, 0, 0, 3, 0, 0, 80 }), 0, kGreeting + kConnect },
        { "IPv6Reply", { "socks5" }, bytes({ 5, 0, 5, 0, 0, 4 }) + std::string(16, '\1') + bytes({ 0, 80 }), 0,
            kGreeting + kConnect },
        { "NoAcceptableMethod", { "socks5" }, bytes({ 5, 0xff }), kNResultProxyBadAuthenticationType, kGreeting },
        { "WrongVersionInMethodReply", { "socks5" }, bytes({ 4, 0 }), kNResultProxyInvalidResponse, kGreeting },
        { "UnknownMethod", { "socks5" }, bytes({ 5, 1 }), kNResultProxyBadCredentials, kGreeting },
        { "PasswordWantedButNotOffered", { "socks5" }, bytes({ 5, 2 }), kNResultProxyBadAuthenticationType, kGreeting },
        { "PasswordRefused", { "socks5", "target.test", 5900, "alice", "pwd" }, bytes({ 5, 2, 1, 1 }),
            kNResultProxyBadCredentials, kGreetingWithPassword + auth },
        { "ConnectRefused", { "socks5" }, bytes({ 5, 0, 5, 5, 0, 1 }), kNResultProxyInvalidResponse,
            kGreeting + kConnect },
        { "WrongVersionInConnectReply", { "socks5" }, bytes({ 5, 0, 4, 0, 0, 1 }), kNResultProxyInvalidResponse,
            kGreeting + kConnect },
        { "UnknownAddressType", { "socks5" }, bytes({ 5, 0, 5, 0, 0, 9 }), kNResultProxyInvalidResponse,
            kGreeting + kConnect },
        { "NumericHostGoesAsName", { "socks5", "10.1.2.3", 443 }, bytes({ 5, 0 }) + kGrantedIPv4, 0,
            kGreeting + bytes({ 5, 1, 0, 3, 8 }) + "10.1.2.3" + bytes({ 1, 0xbb }) },
        { "TwelveByteHost", { "socks5", "twelve.bytes", 5900 }, bytes({ 5, 0 }) + kGrantedIPv4, 0,
            kGreeting + bytes({ 5, 1, 0, 3, 12 }) + "twelve.bytes" + bytes({ 0x17, 0x0c }) },
        { "HostTooLong", { "socks5", std::string(300, 'h'), 80 }, "", kNResultFail, "" },
        { "UserTooLong", { "socks5", "target.test", 80, std::string(256, 'u'), "pwd" }, "", kNResultFail, "" },
        { "LineBreakInHost", { "socks5", "target.test\r\nX", 80 }, "", kNResultInvalidArguments, "" },
        { "NulInPassword", { "socks5", "target.test", 80, "alice", std::string("p\0w", 3) }, "",
            kNResultInvalidArguments, "" },
        { "SOCKS4Granted", { "socks4", "127.0.0.5", 5900 }, bytes({ 0, 90, 0, 0, 0, 0, 0, 0 }), 0,
            bytes({ 4, 1, 0x17, 0x0c, 127, 0, 0, 5, 0 }) },
        { "SOCKS4WrongVersion", { "socks4", "127.0.0.5", 5900 }, bytes({ 4, 90, 0, 0, 0, 0, 0, 0 }),
            kNResultProxyInvalidResponse, bytes({ 4, 1, 0x17, 0x0c, 127, 0, 0, 5, 0 }) },
    };
}

class SocksHandshake : public ::testing::TestWithParam<Case> { };

TEST_P(SocksHandshake, ReadsRepliesExactlyInEverySplit)
{
    const Case& test = GetParam();
    bool granted = test.result == 0;
    std::string replies = test.replies + (granted ? kTargetData : "");
    for (bool async : { false, true }) {
        // Each combination gets a new client, so nothing left from one handshake can help or
        // disturb the next.
        for (uint64_t chunk : { 0, 1, 2, 3, 5 }) {
            SCOPED_TRACE(testing::Message() << (async ? "async" : "sync") << " chunk " << chunk);
            auto client = nMake<NSocksProxyClient>();
            Outcome outcome = proxytest::run(client, test.handshake, replies, chunk, async);
            EXPECT_EQ(outcome.result, test.result);
            EXPECT_EQ(outcome.sent, test.sent);
            if (granted) {
                // Reading even one byte beyond the reply would shorten this rest, whichever way
                // the replies were split.
                EXPECT_EQ(outcome.rest, kTargetData);
            }
            // In the cases these two results stand for requests turned down before a byte is sent,
            // so the completion count is left out for them. For other asynchronous results the
            // completion must come exactly once.
            if (async && outcome.result != kNResultFail && outcome.result != kNResultInvalidArguments) {
                EXPECT_EQ(outcome.completions, 1);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SocksHandshake, ::testing::ValuesIn(socks5Cases()),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NSocksProxyClientTest, SOCKS4RefusalEndsByFormWhenNoAddressIsLeft)
{
    // The synchronous form gives -1 when every address was refused, the asynchronous form -700.
    std::string refused = bytes({ 0, 91, 0, 0, 0, 0, 0, 0 });
    // A numeric host gives one address to try, so a single refusal (code 91) leaves none.
    Handshake handshake { "socks4", "127.0.0.5", 80 };
    auto sync = proxytest::run(nMake<NSocksProxyClient>(), handshake, refused, 1, false);
    EXPECT_EQ(sync.result, kNResultFail);
    auto async = proxytest::run(nMake<NSocksProxyClient>(), handshake, refused, 1, true);
    EXPECT_EQ(async.result, kNResultProxyInvalidResponse);
    EXPECT_EQ(async.completions, 1);
}

TEST(NSocksProxyClientTest, HandlesSocksKindsOnly)
{
    auto client = nMake<NSocksProxyClient>();
    for (const char* type : { "socks", "socks4", "socks5" })
        EXPECT_TRUE(
            client->canHandle(nMake<NProxyInfo>(NString::stringWithUTF8String(type), NSTR("p"), 1, nullptr, nullptr)));
    // The comparison is case-sensitive, so "SOCKS" is turned down, and the wildcard "*" is no
    // SOCKS type either.
    for (const char* type : { "http", "https", "*", "SOCKS" })
        EXPECT_FALSE(
            client->canHandle(nMake<NProxyInfo>(NString::stringWithUTF8String(type), NSTR("p"), 1, nullptr, nullptr)));
}

TEST(NSocksProxyClientTest, EndOfStreamInsideAReplyFails)
{
    for (bool async : { false, true }) {
        // The method reply is whole and the connect reply says granted, but the stream ends after
        // the first of four address bytes. A granted status alone must not count as success.
        auto outcome
            = proxytest::run(nMake<NSocksProxyClient>(), { "socks5" }, bytes({ 5, 0, 5, 0, 0, 1, 127 }), 1, async);
        // Just a negative result is required, since no particular code is promised for a cut
        // reply.
        EXPECT_LT(outcome.result, 0) << async;
    }
}

} // namespace
