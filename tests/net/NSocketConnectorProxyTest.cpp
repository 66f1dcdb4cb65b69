// The connector's proxy paths over loopback: the local-host rule, a proxy kind no client speaks,
// an unreachable proxy, and tunnels through scripted proxies whose last reply arrives together with
// the target's first bytes.
#include <gtest/gtest.h>
#include <string>
#include <thread>

#include "CvShared/SocketTestSupport.h"
#include "net/NSocketConnector.h"

namespace {

NSmartPtr<NProxyInfo> proxyAt(const char* type, int64_t port)
{
    return nMake<NProxyInfo>(NString::stringWithUTF8String(type), NSTR("127.0.0.1"), port, nullptr, nullptr);
}

// One step of a scripted proxy: once everything received so far ends with `until`, send `reply`
// in one write.
struct Step {
    std::string until;
    std::string reply;
};

// Answers one client step by step, then keeps the connection until the client closes it.
class ScriptedProxy {
public:
    explicit ScriptedProxy(std::vector<Step> steps)
        : m_server(listener())
        , m_port(m_server->localEndpoint()->port())
    {
        m_thread = std::thread([this, steps = std::move(steps)] {
            NSmartPtr<NSocket> client;
            if (m_server->acceptWithTimeout(&client, 10) != 0)
                return;
            char buffer[1024];
            std::string expected;
            for (const Step& step : steps) {
                expected += step.until;
                while (m_received.size() < expected.size()) {
                    if (client->pollReadWithTimeout(10) != 0)
                        return;
                    uint64_t count = 0;
                    if (client->receive(buffer, sizeof buffer, &count, nullptr) != 0 || count == 0)
                        return;
                    m_received.append(buffer, count);
                }
                uint64_t sent = 0;
                client->send(step.reply.data(), step.reply.size(), &sent, nullptr);
            }
            client->pollReadWithTimeout(10); // until the client closes
        });
    }
    ~ScriptedProxy() { join(); }
    void join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    int64_t port() const { return m_port; }
    // Read after the connection ended.
    std::string m_received;

private:
    NSmartPtr<NServerSocket> m_server;
    int64_t m_port;
    std::thread m_thread;
};

std::string readExactly(NInputStream* input, uint64_t length)
{
    std::string bytes(length, '\0');
    uint64_t count = 0;
    input->setTimeout(5);
    if (input->readFully(bytes.data(), length, &count) != 0)
        return "(failed)";
    return bytes.substr(0, count);
}

class AsyncProbe final : public NObject {
public:
    void done(NSocketConnector*, int32_t result)
    {
        m_result = result;
        ++m_count;
    }
    int32_t waitResult(NRunLoop* loop)
    {
        double deadline = NMonotonicSeconds() + 10;
        while (m_count == 0 && NMonotonicSeconds() < deadline)
            loop->runForInterval(0.01);
        return m_count == 1 ? m_result : 1;
    }
    int32_t m_result = 1;
    int m_count = 0;
};

TEST(NSocketConnectorProxyTest, LocalHostRule)
{
    for (const char* local : { "localhost", "LocalHost", "LOCALHOST", "127.0.0.1", "::1", "[::1]" })
        EXPECT_TRUE(NSocketConnector::isLocalHost(NString::stringWithUTF8String(local))) << local;
    for (const char* remote : { "127.0.0.2", "10.0.0.1", "localhost.test", "example.test", "::2", "" })
        EXPECT_FALSE(NSocketConnector::isLocalHost(NString::stringWithUTF8String(remote))) << remote;
}

TEST(NSocketConnectorProxyTest, LocalTargetsGoDirectWhateverTheProxy)
{
    auto server = listener();
    int64_t port = server->localEndpoint()->port();
    for (const char* host : { "127.0.0.1", "LocalHost" }) {
        auto connector = NSocketConnector::create();
        connector->setProxy(proxyAt("socks5", refusingPort()));
        EXPECT_EQ(connector->connect(NHostEndpoint::create(NString::stringWithUTF8String(host), port), nullptr, 5), 0)
            << host;
        EXPECT_EQ(connector->socket()->peerEndpoint()->port(), port);
        NSmartPtr<NSocket> accepted;
        EXPECT_EQ(server->acceptWithTimeout(&accepted, 5), 0);
    }
    auto loop = NRunLoop::create();
    auto probe = nMake<AsyncProbe>();
    auto connector = NSocketConnector::create();
    connector->setProxy(proxyAt("https", refusingPort()));
    ASSERT_EQ(connector->connectAsync(
                  loop, NSTR("127.0.0.1"), int32_t(port), NSelectorMake(probe.get(), &AsyncProbe::done), nullptr),
        0);
    EXPECT_EQ(probe->waitResult(loop), 0);
}

TEST(NSocketConnectorProxyTest, ProxyKindWithoutClientFailsInsteadOfGoingDirect)
{
    auto connector = NSocketConnector::create();
    connector->setProxy(proxyAt("ftp", refusingPort()));
    EXPECT_EQ(
        connector->connect(NHostEndpoint::create(NSTR("target.test"), 80), nullptr, 5), kNResultProxyInvalidResponse);
    auto asyncConnector = NSocketConnector::create();
    asyncConnector->setProxy(proxyAt("ftp", refusingPort()));
    auto probe = nMake<AsyncProbe>();
    EXPECT_EQ(asyncConnector->connectAsync(
                  NRunLoop::create(), NSTR("target.test"), 80, NSelectorMake(probe.get(), &AsyncProbe::done), nullptr),
        kNResultProxyInvalidResponse);
}

TEST(NSocketConnectorProxyTest, UnreachableProxyGives700)
{
    auto connector = NSocketConnector::create();
    connector->setProxy(proxyAt("socks5", refusingPort()));
    EXPECT_EQ(
        connector->connect(NHostEndpoint::create(NSTR("target.test"), 80), nullptr, 5), kNResultProxyInvalidResponse);
}

// A target whose text could break out of the proxy's request line is refused before the proxy is
// dialled, in both forms alike: the proxy here refuses connections, which would answer -700.
TEST(NSocketConnectorProxyTest, TargetWithLineBreakOrNulIsRefusedBeforeTheProxy)
{
    const std::string targets[] = { "evil\r\nX-Injected 1", "evil\nhost", std::string("evil\0host", 9) };
    for (const char* type : { "https", "socks5" }) {
        for (const std::string& target : targets) {
            SCOPED_TRACE(std::string(type) + " " + target);
            NSmartPtr<NString> host = NString::stringWithBytes(target.data(), target.size(), kNStringEncodingUTF8);
            auto connector = NSocketConnector::create();
            connector->setProxy(proxyAt(type, refusingPort()));
            EXPECT_EQ(connector->connect(NHostEndpoint::create(host, 4000), nullptr, 5), kNResultInvalidArguments);
            auto loop = NRunLoop::create();
            auto probe = nMake<AsyncProbe>();
            auto asyncConnector = NSocketConnector::create();
            asyncConnector->setProxy(proxyAt(type, refusingPort()));
            EXPECT_EQ(
                asyncConnector->connectAsync(loop, host, 4000, NSelectorMake(probe.get(), &AsyncProbe::done), nullptr),
                kNResultInvalidArguments);
            EXPECT_EQ(probe->m_count, 0);
        }
    }
}

struct Tunnel {
    const char* type;
    std::vector<Step> steps;
};

class ConnectorTunnel : public ::testing::TestWithParam<bool> { };

TEST_P(ConnectorTunnel, StreamsLeadToTheTargetWithItsFirstBytes)
{
    bool async = GetParam();
    // Each proxy sends its last reply and the target's greeting in one segment.
    std::string greeting = "RFB 003.008\n";
    std::string socksConnect = std::string("\x05\x01\x00\x03\x0b", 5) + "target.test" + "\x17\x0c";
    std::string connect = "CONNECT target.test:5900 HTTP/1.1\r\nHost: target.test:5900\r\n\r\n";
    Tunnel tunnels[] = {
        { "https", { { connect, "HTTP/1.1 200 Connection established\r\n\r\n" + greeting } } },
        { "socks5",
            { { std::string("\x05\x01\x00", 3), std::string("\x05\x00", 2) },
                { socksConnect, std::string("\x05\x00\x00\x03\x02pp\x00\x50", 9) + greeting } } },
    };
    for (const Tunnel& tunnel : tunnels) {
        SCOPED_TRACE(tunnel.type);
        ScriptedProxy proxy(tunnel.steps);
        auto connector = NSocketConnector::create();
        connector->setProxy(proxyAt(tunnel.type, proxy.port()));
        if (!async) {
            ASSERT_EQ(connector->connect(NHostEndpoint::create(NSTR("target.test"), 5900), nullptr, 5), 0);
        } else {
            auto loop = NRunLoop::create();
            auto probe = nMake<AsyncProbe>();
            ASSERT_EQ(connector->connectAsync(
                          loop, NSTR("target.test"), 5900, NSelectorMake(probe.get(), &AsyncProbe::done), nullptr),
                0);
            ASSERT_EQ(probe->waitResult(loop), 0);
        }
        EXPECT_EQ(connector->socket()->peerEndpoint()->port(), proxy.port());
        EXPECT_EQ(readExactly(connector->inputStream(), greeting.size()), greeting);
        connector->socket()->close();
        std::string sent;
        for (const Step& step : tunnel.steps)
            sent += step.until;
        proxy.join();
        EXPECT_EQ(proxy.m_received, sent);
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, ConnectorTunnel, ::testing::Values(false, true),
    [](const auto& info) { return std::string(info.param ? "Async" : "Sync"); });

} // namespace
