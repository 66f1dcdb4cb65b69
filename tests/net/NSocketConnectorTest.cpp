// The connector over loopback: synchronous and asynchronous connects, their failures, cancel,
// and where the completions run.
#include "net/NSocketConnector.h"

#include <gtest/gtest.h>
#include <thread>

#include "CvShared/SocketTestSupport.h"
#include "CvShared/sockets/NSocketStream.h"

namespace {

NSmartPtr<NHostEndpoint> host(const char* name, int64_t port)
{
    return NHostEndpoint::create(NString::stringWithUTF8String(name), port);
}

// Hands out scripted sockets whose connects fail at once.
class FailingFactory final : public NSocketFactory {
public:
    NSmartPtr<NSocket> createSocket(uint32_t) override
    {
        auto socket = nMake<ScriptedSocket>();
        socket->m_connectResult = kNResultSocketHostUnreachable;
        ++m_made;
        return socket;
    }
    int m_made = 0;
};

class ConnectProbe final : public NObject {
public:
    void done(NSocketConnector*, int32_t result)
    {
        m_results.push_back(result);
        m_thread = std::this_thread::get_id();
    }
    NSmartPtr<NRunLoop> m_runLoop = NRunLoop::create();
    std::vector<int32_t> m_results;
    std::thread::id m_thread;
};

TEST(NSocketConnectorTest, SynchronousConnectGivesStreamsOverTheSocket)
{
    auto server = listener();
    auto connector = NSocketConnector::create();
    ASSERT_EQ(connector->connect(host("127.0.0.1", server->localEndpoint()->port()), nullptr, 5), 0);
    NSmartPtr<NSocket> accepted;
    ASSERT_EQ(server->acceptWithTimeout(&accepted, 5), 0);
    ASSERT_EQ(connector->outputStream()->write("ping", 4), 0);
    char buffer[8];
    uint64_t count = 0;
    auto input = NSocketInputStream::create(accepted);
    input->setTimeout(5);
    ASSERT_EQ(input->readFully(buffer, 4, &count), 0);
    EXPECT_EQ(std::string(buffer, 4), "ping");
    auto info = queryInterfaceAs<MStreamSocketInfo>(connector->inputStream().get());
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->socket().get(), connector->socket().get());
}

TEST(NSocketConnectorTest, SynchronousFailuresAreTheLastAddressesResult)
{
    const struct {
        const char* name;
        NSmartPtr<NHostEndpoint> target;
        int32_t expected;
    } cases[] = {
        { "refused", host("127.0.0.1", refusingPort()), kNResultSocketConnectionRefused },
        { "bracketed", host("[::1]", refusingPort()), kNResultSocketConnectionRefused },
        { "empty host", host("", 80), kNResultRFBAddressResolveError },
        { "bad port", host("127.0.0.1", 70000), kNResultInvalidArguments },
    };
    for (const auto& item : cases)
        EXPECT_EQ(NSocketConnector::create()->connect(item.target, nullptr, 2), item.expected) << item.name;
    auto factory = nMake<FailingFactory>();
    EXPECT_EQ(NSocketConnector::create()->connect(host("127.0.0.1", 1), factory, 2), kNResultSocketHostUnreachable);
    EXPECT_EQ(factory->m_made, 1);
}

TEST(NSocketConnectorTest, CancelEndsASynchronousConnectWithCancelled)
{
    // A full backlog-0 listener drops further SYNs, so the connect hangs until cancelled.
    auto full = listener("127.0.0.1", 0);
    std::vector<NSmartPtr<NSocket>> held;
    NSmartPtr<NSocketEndpoint> target = full->localEndpoint();
    for (int i = 0; i < 8; ++i) {
        auto client = NSocket::createTCP(NSocketAddress::kFamilyIPv4);
        if (client->connectWithTimeout(target, 0.3) != kNResultOK)
            break;
        held.push_back(client);
    }
    auto connector = NSocketConnector::create();
    pid_t waiter = gettid();
    std::thread canceller([&] {
        waitUntilBlocked(waiter);
        connector->cancel();
    });
    EXPECT_EQ(connector->connect(host("127.0.0.1", target->port()), nullptr, 30), kNResultCancelled);
    canceller.join();

    auto early = NSocketConnector::create();
    early->cancel();
    EXPECT_EQ(early->connect(host("127.0.0.1", target->port()), nullptr, 30), kNResultCancelled);
}

TEST(NSocketConnectorTest, AsynchronousCompletionsRunOnceOnTheLoopsThread)
{
    auto server = listener();
    auto factory = nMake<FailingFactory>();
    const struct {
        const char* name;
        const char* host;
        int64_t port;
        NSocketFactory* factory;
        int32_t expected;
    } cases[] = {
        { "connects", "127.0.0.1", server->localEndpoint()->port(), nullptr, kNResultOK },
        { "refused", "::1", refusingPort(), nullptr, kNResultSocketConnectionRefused },
        { "every address fails at once", "127.0.0.1", 1, factory, kNResultSocketHostUnreachable },
        { "no address", "", 1, nullptr, kNResultRFBAddressResolveError },
    };
    for (const auto& item : cases) {
        auto probe = nMake<ConnectProbe>();
        auto connector = NSocketConnector::create();
        std::thread::id loopThread;
        std::thread runner([&] {
            loopThread = std::this_thread::get_id();
            ASSERT_EQ(connector->connectAsync(probe->m_runLoop, NString::stringWithUTF8String(item.host),
                          int32_t(item.port), NSelectorMake(probe.get(), &ConnectProbe::done), item.factory),
                0);
            runUntil(probe->m_runLoop, [&] { return !probe->m_results.empty(); });
            probe->m_runLoop->runForInterval(0.02);
        });
        runner.join();
        EXPECT_EQ(probe->m_results, std::vector<int32_t> { item.expected }) << item.name;
        EXPECT_EQ(probe->m_thread, loopThread) << item.name;
        EXPECT_EQ(probe->m_runLoop->sourceCount(), 0u) << item.name;
        EXPECT_EQ(connector->connectAsync(
                      probe->m_runLoop, NSTR("127.0.0.1"), 1, NSelectorMake(probe.get(), &ConnectProbe::done), nullptr),
            kNResultFail)
            << "a connector serves one connection";
        if (item.expected == kNResultOK) {
            ASSERT_NE(connector->socket(), nullptr);
            EXPECT_NE(connector->inputStream(), nullptr);
        }
    }
}

TEST(NSocketConnectorTest, EndpointConnectAndCancelledAsynchronousConnect)
{
    auto server = listener();
    auto probe = nMake<ConnectProbe>();
    auto connector = NSocketConnector::create();
    int32_t started = connector->connectEndpointAsync(
        probe->m_runLoop, server->localEndpoint(), NSelectorMake(probe.get(), &ConnectProbe::done));
    if (started == kNResultSocketInProgress)
        runUntil(probe->m_runLoop, [&] { return !probe->m_results.empty(); });
    else
        EXPECT_EQ(started, 0);
    EXPECT_NE(connector->socket(), nullptr);
    EXPECT_EQ(connector->connectEndpointAsync(probe->m_runLoop, server->localEndpoint(), nullptr), kNResultFail);

    auto cancelled = nMake<ConnectProbe>();
    auto other = NSocketConnector::create();
    ASSERT_EQ(other->connectAsync(cancelled->m_runLoop, NSTR("127.0.0.1"), int32_t(server->localEndpoint()->port()),
                  NSelectorMake(cancelled.get(), &ConnectProbe::done), nullptr),
        0);
    other->cancelAsync();
    cancelled->m_runLoop->runForInterval(0.1);
    EXPECT_TRUE(cancelled->m_results.empty());
    EXPECT_EQ(cancelled->m_runLoop->sourceCount(), 0u);
}

} // namespace
