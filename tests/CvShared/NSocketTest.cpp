// Sockets over real descriptors on loopback: connects, transfers, waits cut short from another
// thread, options, asynchronous connect and accept on a run loop, and ICMP inside a namespace.
#include "CvShared/sockets/NSocket.h"

#include <arpa/inet.h>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "CvShared/text/NString.h"
#include "CvShared/threads/NRunLoop.h"
#include "CvShared/threads/NSync.h"
#include "SocketTestSupport.h"

namespace {

std::string text(const NObject* object)
{
    return object != nullptr ? object->description()->UTF8String() : "<null>";
}

// A listener with backlog 0 whose queue is full: further SYNs are dropped, so connects hang
// until their time-out. Holds the queued connections while it lives.
struct BlackHole {
    NSmartPtr<NServerSocket> server = listener("127.0.0.1", 0);
    std::vector<NSmartPtr<NSocket>> held;

    NSmartPtr<NSocketEndpoint> endpointWhenFull()
    {
        for (int i = 0; i < 8; ++i) {
            auto client = NSocket::createTCP(NSocketAddress::kFamilyIPv4);
            int32_t result = client->connectWithTimeout(server->localEndpoint(), 0.3);
            if (result == kNResultTimeout)
                return server->localEndpoint();
            EXPECT_EQ(result, 0);
            held.push_back(client);
        }
        ADD_FAILURE() << "the listener never dropped a SYN";
        return server->localEndpoint();
    }
};

TEST(NSocketTest, CreatorsFollowFamilyAndKind)
{
    EXPECT_EQ(NSocket::create(NSocketAddress::kFamilyIPv6, NSocket::kKindICMP), nullptr);
    EXPECT_EQ(NSocket::create(NSocketAddress::kFamilyNone, NSocket::kKindTCP), nullptr);
    EXPECT_EQ(NSocket::create(NSocketAddress::kFamilyIPv4, 7), nullptr);
    for (uint32_t family : { 1u, 2u, 3u }) {
        auto socket = NSocket::create(family, NSocket::kKindTCP);
        ASSERT_NE(socket, nullptr) << family;
        EXPECT_STREQ(socket->className(), "NSocketPosix");
        EXPECT_GE(socket->nativeHandle(), 0);
        EXPECT_NE(queryInterfaceAs<MRunLoopSourceNative>(socket.get()), nullptr);
        EXPECT_NE(queryInterfaceAs<NServerSocket>(socket.get()), nullptr);
        int flags = fcntl(socket->nativeHandle(), F_GETFL);
        EXPECT_TRUE(flags & O_NONBLOCK);
        EXPECT_TRUE(fcntl(socket->nativeHandle(), F_GETFD) & FD_CLOEXEC);
    }
    auto udp = NSocket::createUDP(NSocketAddress::kFamilyIPv6);
    ASSERT_NE(udp, nullptr);
    EXPECT_GE(udp->nativeHandle(), 0);
}

TEST(NSocketTest, ConnectWithTimeoutGivesSuccessRefusalOrTimeout)
{
    auto server = listener();
    BlackHole hole;
    const struct {
        const char* name;
        NSmartPtr<NSocketEndpoint> target;
        int32_t expected;
    } cases[] = {
        { "listening", server->localEndpoint(), kNResultOK },
        { "refused", endpoint("127.0.0.1", refusingPort()), kNResultSocketConnectionRefused },
        { "dropped", hole.endpointWhenFull(), kNResultTimeout },
    };
    for (const auto& item : cases) {
        auto client = NSocket::createTCP(NSocketAddress::kFamilyIPv4);
        double start = NMonotonicSeconds();
        EXPECT_EQ(client->connectWithTimeout(item.target, 0.3), item.expected) << item.name;
        EXPECT_LT(NMonotonicSeconds() - start, 5.0) << item.name;
        EXPECT_TRUE(client->peerEndpoint()->isEqual(item.target)) << item.name;
    }
}

TEST(NSocketTest, CloseFromAnotherThreadEndsAnyWaitWithCancelled)
{
    BlackHole hole;
    auto target = hole.endpointWhenFull();
    SocketPair pair = connectedPair();
    SocketPair other = connectedPair();
    const struct {
        const char* name;
        NSmartPtr<NSocket> socket;
        std::function<int32_t(NSocket*)> wait;
    } cases[] = {
        { "connect", NSocket::createTCP(1), [&](NSocket* s) { return s->connectWithTimeout(target, 30); } },
        { "read", pair.client, [](NSocket* s) { return s->pollReadWithTimeout(30); } },
        { "read without limit", other.server, [](NSocket* s) { return s->pollReadWithTimeout(-1); } },
    };
    for (const auto& item : cases) {
        pid_t waiter = gettid();
        std::thread closer([&] {
            waitUntilBlocked(waiter);
            item.socket->close();
        });
        double start = NMonotonicSeconds();
        EXPECT_EQ(item.wait(item.socket), kNResultCancelled) << item.name;
        EXPECT_LT(NMonotonicSeconds() - start, 10.0) << item.name;
        closer.join();
        // Closing is final: every later operation finds no socket.
        EXPECT_EQ(item.socket->pollReadWithTimeout(0), kNResultNotReady) << item.name;
        uint64_t count = 7;
        char byte = 0;
        EXPECT_EQ(item.socket->receiveFrom(&byte, 1, &count, nullptr), kNResultNotReady) << item.name;
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(item.socket->sendTo("x", 1, &count, nullptr), kNResultNotReady) << item.name;
        EXPECT_EQ(item.socket->nativeHandle(), -1);
    }
}

TEST(NSocketTest, ReceiveGivesEmptyThenDataThenEndOfStream)
{
    SocketPair pair = connectedPair();
    char buffer[64];
    uint64_t count = 99;
    EXPECT_EQ(pair.client->receiveFrom(buffer, sizeof buffer, &count, nullptr), kNResultSocketEmpty);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(pair.client->pollReadWithTimeout(0.01), kNResultSocketEmpty);

    uint64_t sent = 0;
    ASSERT_EQ(pair.server->sendTo("0123456789", 10, &sent, nullptr), 0);
    EXPECT_EQ(sent, 10u);
    ASSERT_EQ(pair.client->pollReadWithTimeout(5), 0);
    EXPECT_EQ(pair.client->bytesAvailable(), 10);
    ASSERT_EQ(pair.client->receiveFrom(buffer, sizeof buffer, &count, nullptr), 0);
    EXPECT_EQ(std::string(buffer, count), "0123456789");
    EXPECT_EQ(pair.client->totalBytesRead(), 10);
    EXPECT_EQ(pair.server->totalBytesWritten(), 10);

    pair.server->close();
    int32_t waited = pair.client->pollReadWithTimeout(5);
    EXPECT_TRUE(waited == kNResultOK || waited == kNResultEOF) << waited;
    EXPECT_EQ(pair.client->receiveFrom(buffer, sizeof buffer, &count, nullptr), kNResultEOF);
    EXPECT_EQ(count, 0u);
}

TEST(NSocketTest, WritesAfterThePeerResetFailWithoutASignal)
{
    SocketPair pair = connectedPair();
    linger abort { 1, 0 };
    ASSERT_EQ(setsockopt(pair.server->nativeHandle(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
    ASSERT_EQ(pair.server->keepDescriptorOpen(), 0);
    int descriptor = pair.server->nativeHandle();
    pair.server->close();
    ::close(descriptor); // a reset, not an orderly end
    std::vector<char> block(65536, 'x');
    int32_t result = 0;
    uint64_t sent = 0;
    for (int i = 0; i < 100 && result >= 0; ++i) {
        result = pair.client->sendTo(block.data(), block.size(), &sent, nullptr);
        if (result == kNResultSocketInProgress)
            result = pair.client->pollWriteWithTimeout(5);
    }
    EXPECT_TRUE(result == -106 || result == -109) << result;
}

TEST(NSocketTest, EmptyDatagramIsADatagramNotTheEndOfAStream)
{
    auto receiver = NSocket::createBoundUDP(endpoint("127.0.0.1", 0));
    ASSERT_NE(receiver, nullptr);
    auto sender = NSocket::createBoundUDP(endpoint("127.0.0.1", 0));
    uint64_t sent = 9;
    ASSERT_EQ(sender->sendTo("", 0, &sent, receiver->localEndpoint()), 0);
    EXPECT_EQ(sent, 0u);
    ASSERT_EQ(sender->sendTo("abc", 3, &sent, receiver->localEndpoint()), 0);

    NSmartPtr<NSocketEndpoint> from;
    char buffer[16];
    uint64_t count = 9;
    ASSERT_EQ(receiver->pollReadWithTimeout(5), 0);
    EXPECT_EQ(receiver->receiveFrom(buffer, sizeof buffer, &count, &from), 0);
    EXPECT_EQ(count, 0u);
    ASSERT_NE(from, nullptr);
    EXPECT_TRUE(from->isEqual(sender->localEndpoint())) << text(from);
    NSocketEndpoint* held = from;
    ASSERT_EQ(receiver->pollReadWithTimeout(5), 0);
    EXPECT_EQ(receiver->receiveFrom(buffer, sizeof buffer, &count, &from), 0);
    EXPECT_EQ(std::string(buffer, count), "abc");
    EXPECT_EQ(from.get(), held) << "the held endpoint is refilled in place";
}

TEST(NSocketTest, KeptDescriptorStaysOpenAfterClose)
{
    auto socket = NSocket::createTCP(NSocketAddress::kFamilyIPv4);
    int descriptor = socket->nativeHandle();
    ASSERT_EQ(socket->keepDescriptorOpen(), 0);
    EXPECT_EQ(socket->close(), 0);
    EXPECT_NE(fcntl(descriptor, F_GETFD), -1) << "the descriptor was closed";
    EXPECT_EQ(socket->nativeHandle(), -1);
    EXPECT_EQ(socket->pollWriteWithTimeout(0), kNResultNotReady);
    EXPECT_EQ(socket->receiveBufferSize(), 0);
    EXPECT_EQ(socket->bytesAvailable(), -1);
    ::close(descriptor);
}

TEST(NSocketTest, AcceptedSocketKnowsItsIPv6Peer)
{
    SocketPair pair = connectedPair("::1");
    auto peer = pair.server->peerEndpoint();
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(peer->address()->family(), NSocketAddress::kFamilyIPv6);
    EXPECT_TRUE(peer->isEqual(pair.client->localEndpoint())) << text(peer);
    EXPECT_EQ(text(peer), "::0001:" + std::to_string(pair.client->localEndpoint()->port()));
    EXPECT_NE(text(pair.server).find("[peer ::0001:"), std::string::npos) << text(pair.server);
}

TEST(NSocketTest, AcceptWithNothingPendingTimesOut)
{
    auto server = listener();
    NSmartPtr<NSocket> accepted;
    EXPECT_EQ(server->acceptWithTimeout(&accepted, 0.05), kNResultTimeout);
    EXPECT_EQ(accepted, nullptr);
    EXPECT_EQ(server->accept(&accepted), kNResultFail); // nothing pending
}

TEST(NSocketTest, OptionsReadBackWhatWasSet)
{
    SocketPair pair = connectedPair();
    NSocket* socket = pair.client;
    EXPECT_EQ(socket->setReceiveBufferSize(65536), 0) << "Linux reads back the doubled size";
    EXPECT_EQ(socket->receiveBufferSize(), 131072);
    EXPECT_EQ(socket->setSendBufferSize(1 << 30), kNResultFail) << "the system caps the size";
    EXPECT_EQ(socket->setKeepAlive(true), 0);
    EXPECT_TRUE(socket->keepAlive());
    EXPECT_EQ(socket->setKeepAliveIdle(42), 0);
    EXPECT_EQ(socket->keepAliveIdle(), 42);
    EXPECT_EQ(socket->setKeepAliveInterval(7), 0);
    EXPECT_EQ(socket->keepAliveInterval(), 7);
    EXPECT_EQ(socket->setKeepAliveCount(3), 0);
    EXPECT_EQ(socket->keepAliveCount(), 3);
    EXPECT_EQ(socket->enableNoDelay(), 0);
    bool noDelay = false;
    EXPECT_EQ(socket->noDelay(&noDelay), 0);
    EXPECT_TRUE(noDelay);
    EXPECT_EQ(socket->setTTL(17), 0);
    int32_t ttl = 0;
    EXPECT_EQ(socket->ttl(&ttl), 0);
    EXPECT_EQ(ttl, 17);
    EXPECT_EQ(socket->bytesUnsent(), 0);
    EXPECT_EQ(socket->unimplementedOption(), kNResultNotImplemented);
    bool readable = true, writable = false;
    EXPECT_EQ(socket->pollReadWriteWithTimeout(&readable, &writable, 1), 0);
    EXPECT_FALSE(readable);
    EXPECT_TRUE(writable);
}

// Records what the run loop performed, and on which thread, and stops the loop.
class AsyncProbe final : public NObject {
public:
    void connected(NSocket* socket, int32_t result)
    {
        m_socket = socket;
        finish(result);
    }
    void accepted(NServerSocket*, int32_t result, NSocket* socket)
    {
        m_socket = socket;
        finish(result);
    }
    void finish(int32_t result)
    {
        m_result = result;
        m_thread = std::this_thread::get_id();
        ++m_calls;
        m_runLoop->stop();
    }
    NSmartPtr<NRunLoop> m_runLoop = NRunLoop::create();
    NSmartPtr<NSocket> m_socket;
    int32_t m_result = 1;
    int m_calls = 0;
    std::thread::id m_thread;
};

TEST(NSocketAsyncTest, ConnectCompletesOnTheLoopsThreadWithSuccessOrTheCause)
{
    auto server = listener();
    const struct {
        const char* name;
        NSmartPtr<NSocketEndpoint> target;
        int32_t expected;
    } cases[] = {
        { "listening", server->localEndpoint(), kNResultOK },
        { "refused", endpoint("127.0.0.1", refusingPort()), kNResultSocketConnectionRefused },
    };
    for (const auto& item : cases) {
        auto probe = nMake<AsyncProbe>();
        auto client = NSocket::createTCP(NSocketAddress::kFamilyIPv4);
        std::thread::id loopThread;
        int32_t started = kNResultFail;
        std::thread runner([&] {
            loopThread = std::this_thread::get_id();
            started = client->connectAsync(
                probe->m_runLoop, item.target, NSelectorMake(probe.get(), &AsyncProbe::connected), nullptr);
            if (started == kNResultSocketInProgress)
                probe->m_runLoop->runForInterval(10);
        });
        runner.join();
        ASSERT_EQ(started, kNResultSocketInProgress) << item.name;
        EXPECT_EQ(probe->m_result, item.expected) << item.name;
        EXPECT_EQ(probe->m_calls, 1) << item.name;
        EXPECT_EQ(probe->m_thread, loopThread) << item.name;
        EXPECT_EQ(probe->m_runLoop->sourceCount(), 0u) << item.name;
    }
}

TEST(NSocketAsyncTest, AcceptIsOneShotAndASecondRegistrationChangesNothing)
{
    auto server = listener();
    auto probe = nMake<AsyncProbe>();
    auto other = nMake<AsyncProbe>();
    ASSERT_EQ(server->acceptAsync(probe->m_runLoop, NSelectorMake(probe.get(), &AsyncProbe::accepted), nullptr), 0);
    EXPECT_EQ(server->acceptAsync(other->m_runLoop, NSelectorMake(other.get(), &AsyncProbe::accepted), nullptr), 0);
    EXPECT_EQ(other->m_runLoop->sourceCount(), 0u);

    auto client = NSocket::createTCP(NSocketAddress::kFamilyIPv4);
    ASSERT_EQ(client->connectWithTimeout(server->localEndpoint(), 5), 0);
    probe->m_runLoop->runForInterval(10);
    EXPECT_EQ(probe->m_result, 0);
    ASSERT_NE(probe->m_socket, nullptr);
    EXPECT_TRUE(probe->m_socket->peerEndpoint()->isEqual(client->localEndpoint()));
    EXPECT_EQ(other->m_calls, 0);
    EXPECT_EQ(probe->m_runLoop->sourceCount(), 0u);

    // Cancelled before anything came: the callback is never performed.
    ASSERT_EQ(server->acceptAsync(other->m_runLoop, NSelectorMake(other.get(), &AsyncProbe::accepted), nullptr), 0);
    server->cancelAccept();
    EXPECT_EQ(other->m_runLoop->sourceCount(), 0u);
    auto late = NSocket::createTCP(NSocketAddress::kFamilyIPv4);
    ASSERT_EQ(late->connectWithTimeout(server->localEndpoint(), 5), 0);
    other->m_runLoop->runForInterval(0.05);
    EXPECT_EQ(other->m_calls, 0);
}

// ICMP datagram sockets need the ping group range; the test sets it inside a network namespace of
// its own, so no packet leaves the machine.
TEST(NSocketTest, IcmpDatagramSocketEchoesInsideANamespace)
{
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (unshare(CLONE_NEWNET) != 0)
            _exit(77);
        std::ofstream("/proc/sys/net/ipv4/ping_group_range") << "0 2147483647";
        int control = ::socket(AF_INET, SOCK_DGRAM, 0);
        ifreq request {};
        std::strcpy(request.ifr_name, "lo");
        request.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
        if (control < 0 || ioctl(control, SIOCSIFFLAGS, &request) != 0)
            _exit(3);
        auto socket = NSocket::create(NSocketAddress::kFamilyIPv4, NSocket::kKindICMP);
        if (!socket || socket->nativeHandle() < 0)
            _exit(4);
        icmphdr echo {};
        echo.type = ICMP_ECHO;
        echo.un.echo.sequence = htons(1);
        uint64_t count = 0;
        if (socket->sendTo(&echo, sizeof echo, &count, endpoint("127.0.0.1", 0)) != 0)
            _exit(5);
        if (socket->pollReadWithTimeout(5) != 0)
            _exit(6);
        icmphdr reply {};
        NSmartPtr<NSocketEndpoint> from;
        if (socket->receiveFrom(&reply, sizeof reply, &count, &from) != 0 || reply.type != ICMP_ECHOREPLY)
            _exit(7);
        _exit(from && from->address()->isLoopback() ? 0 : 8);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no permission to make a network namespace";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
