// The HTTP CONNECT client's handshakes in both forms over answers split at every size: the request
// bytes, the results of refusals, and that the target's first bytes stay for the caller.
#include "http/NHTTPProxyClient.h"

#include <gtest/gtest.h>

#include "net/ProxyTestSupport.h"

namespace {

using proxytest::Handshake;
using proxytest::Outcome;

const std::string kTargetData = "SSH-2.0-target\r\n";
const std::string kConnect = "CONNECT target.test:443 HTTP/1.1\r\nHost: target.test:443\r\n\r\n";
// "alice:pwd" in Base64; the header keeps its fields in its own order.
const std::string kConnectWithCredentials
    = "CONNECT target.test:443 HTTP/1.1\r\nProxy-Authorization: Basic YWxpY2U6cHdk\r\nHost: target.test:443\r\n\r\n";
const std::string kEstablished = "HTTP/1.1 200 Connection established\r\nProxy-Agent: test\r\n\r\n";

struct Case {
    const char* name;
    Handshake handshake;
    std::string answer;
    int32_t syncResult;
    int32_t asyncResult;
    std::string sent;
};

std::vector<Case> cases()
{
    std::string required = "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n";
    return {
        { "Tunnel", { "https", "target.test", 443 }, kEstablished, 0, 0, kConnect },
        { "TunnelWithCredentials", { "https", "target.test", 443, "alice", "pwd" }, kEstablished, 0, 0,
            kConnectWithCredentials },
        { "HTTP10Answer", { "https", "target.test", 443 }, "HTTP/1.0 200 OK\r\n\r\n", 0, 0, kConnect },
        { "WrongCredentials", { "https", "target.test", 443, "alice", "pwd" }, required,
            kNResultProxyBadAuthenticationType, kNResultProxyBadAuthenticationType, kConnectWithCredentials },
        { "NoCredentials", { "https", "target.test", 443 }, required, kNResultProxyAuthenticationRequired,
            kNResultProxyAuthenticationRequired, kConnect },
        // The synchronous form looks at user and password, the asynchronous one at the user alone.
        { "UserWithoutPassword", { "https", "target.test", 443, "alice" }, required,
            kNResultProxyAuthenticationRequired, kNResultProxyBadAuthenticationType, kConnect },
        { "UnauthorizedIsRefusedCredentials", { "https", "target.test", 443, "alice", "pwd" },
            "HTTP/1.0 401 Unauthorized\r\n\r\n", kNResultProxyBadAuthenticationType, kNResultProxyBadAuthenticationType,
            kConnectWithCredentials },
        { "BadGateway", { "https", "target.test", 443 }, "HTTP/1.1 502 Bad Gateway\r\n\r\n",
            kNResultProxyInvalidResponse, kNResultProxyInvalidResponse, kConnect },
        { "IPv6Target", { "https", "::1", 22 }, kEstablished, 0, 0,
            "CONNECT [::1]:22 HTTP/1.1\r\nHost: [::1]:22\r\n\r\n" },
        { "PlainHTTPProxyNeedsNoHandshake", { "http", "target.test", 80 }, "", 0, 0, "" },
        { "LineBreakInHost", { "https", "target.test\r\nX-Evil: 1", 443 }, "", kNResultInvalidArguments,
            kNResultInvalidArguments, "" },
        { "LineBreakInPassword", { "https", "target.test", 443, "alice", "p\nw" }, "", kNResultInvalidArguments,
            kNResultInvalidArguments, "" },
        { "NulInUser", { "https", "target.test", 443, std::string("a\0b", 3), "pwd" }, "", kNResultInvalidArguments,
            kNResultInvalidArguments, "" },
    };
}

class ConnectHandshake : public ::testing::TestWithParam<Case> { };

TEST_P(ConnectHandshake, LeavesTheTargetsBytesInEverySplit)
{
    const Case& test = GetParam();
    std::string replies = test.answer + kTargetData;
    for (bool async : { false, true }) {
        for (uint64_t chunk : { 0, 1, 2, 7 }) {
            SCOPED_TRACE(testing::Message() << (async ? "async" : "sync") << " chunk " << chunk);
            Outcome outcome = proxytest::run(nMake<NHTTPProxyClient>(), test.handshake, replies, chunk, async);
            int32_t expected = async ? test.asyncResult : test.syncResult;
            EXPECT_EQ(outcome.result, expected);
            EXPECT_EQ(outcome.sent, test.sent);
            if (expected == 0) {
                EXPECT_EQ(outcome.rest, replies.substr(test.answer.size()));
            }
            if (async && expected != kNResultInvalidArguments) {
                EXPECT_EQ(outcome.completions, 1);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ConnectHandshake, ::testing::ValuesIn(cases()),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NHTTPProxyClientTest, OtherKindsAreIgnoredSynchronouslyAndRefusedAsynchronously)
{
    auto sync = proxytest::run(nMake<NHTTPProxyClient>(), { "socks" }, "", 0, false);
    EXPECT_EQ(sync.result, 0);
    EXPECT_EQ(sync.sent, "");
    auto async = proxytest::run(nMake<NHTTPProxyClient>(), { "socks" }, "", 0, true);
    EXPECT_EQ(async.result, kNResultFail);
    EXPECT_EQ(async.completions, 0);
}

TEST(NHTTPProxyClientTest, PlainHTTPProxyCompletesBeforeReturning)
{
    auto client = nMake<NHTTPProxyClient>();
    auto probe = nMake<proxytest::CompletionProbe>();
    auto input = nMake<test::ChunkedInputStream>("", 1);
    auto output = nMake<proxytest::RecordingOutputStream>();
    NSmartPtr<NRunLoop> loop = NRunLoop::create();
    EXPECT_EQ(client->handshakeAsync(loop, NSTR("http"), input, output, NHostEndpoint::create(NSTR("t"), 80), nullptr,
                  nullptr, NSelectorMake(probe.get(), &proxytest::CompletionProbe::done)),
        0);
    EXPECT_EQ(probe->m_count, 1);
    EXPECT_EQ(probe->m_result, 0);
}

TEST(NHTTPProxyClientTest, EndOfStreamInsideTheAnswerFails)
{
    for (bool async : { false, true }) {
        auto outcome
            = proxytest::run(nMake<NHTTPProxyClient>(), { "https", "t", 443 }, "HTTP/1.1 200 OK\r\n", 1, async);
        EXPECT_LT(outcome.result, 0) << async;
    }
}

} // namespace
