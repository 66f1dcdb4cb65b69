// The session's worker thread against loopback peers that never get past the start: cancel from
// another thread while the worker reads, a refused first connect that is final, the lock order
// between the session and the control client (rerun under ThreadSanitizer), a handshake trickled for
// ever and one waiting for the user; and against the Python server, in an executable without a VIDEO
// client.
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NNumber.h"
#include "settings/RFBServerSettings.h"
#include "tests/zvp/ZVPTestChild.h"
#include "zvp/session/ZVPChannelClients.h"
#include "zvp/session/ZVRemoteConnectionZVP.h"

namespace {

// A loopback listener; the test accepts by hand.
struct Listener {
    int fd = -1;
    int port = 0;
    Listener()
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        EXPECT_EQ(::listen(fd, 4), 0);
    }
    ~Listener() { ::close(fd); }
    // The next connection within the time, or -1.
    int accept(int milliseconds)
    {
        pollfd entry { fd, POLLIN, 0 };
        if (::poll(&entry, 1, milliseconds) != 1)
            return -1;
        return ::accept(fd, nullptr, nullptr);
    }
};

// Reads until the peer closes or the time runs out: true on close.
bool closedWithin(int fd, int milliseconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd entry { fd, POLLIN, 0 };
        const int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        if (::poll(&entry, 1, std::max(left, 1)) != 1)
            continue;
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            return true;
    }
    return false;
}

struct Errors : NObject {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int32_t> codes;
    void onError(ZVRemoteConnection*, int32_t code)
    {
        std::lock_guard lock(mutex);
        codes.push_back(code);
        changed.notify_all();
    }
    bool waitForOne()
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [this] { return !codes.empty(); });
    }
};

NSmartPtr<ZVRemoteConnection> session(int port, uint32_t options)
{
    NSmartPtr<RFBServerSettings> computer
        = RFBServerSettings::createForConnectionType(NSTR("connectionTypeZVP"), NSTR("pc"), NSTR("127.0.0.1"), nullptr);
    computer->setValueForKey(NNumber::numberWithInt(port).get(), NSTR("zvp.port"));
    computer->setValueForKey(NSTR("zvp.protocol.tcp"), NSTR("zvp.protocol"));
    auto init = ZVRemoteConnectionInitArgs::create();
    init->settings = computer;
    init->options = options;
    return ZVRemoteConnection::create(init.get());
}

TEST(ZVPSessionThreads, CancelWhileTheWorkerReadsASilentPeer)
{
    Listener listener;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        NSmartPtr<ZVRemoteConnection> connection = session(listener.port, kZVConnectionOptionAutoReconnect);
        ASSERT_TRUE(connection);
        auto errors = nMake<Errors>();
        connection->errorOccurred.add(errors.get(), &Errors::onError);
        connection->start();
        const int peer = listener.accept(20000);
        ASSERT_GE(peer, 0);
        // The hello arrives: the worker is in the handshake, reading.
        pollfd entry { peer, POLLIN, 0 };
        ASSERT_EQ(::poll(&entry, 1, 20000), 1);
        // Cancel from this thread, and again from another one at the same time.
        std::thread other([connection] { connection->cancel(); });
        connection->cancel();
        other.join();
        EXPECT_TRUE(connection->isCancelled());
        EXPECT_TRUE(closedWithin(peer, 20000)) << "the transport stays open after cancel";
        ::close(peer);
        std::lock_guard lock(errors->mutex);
        EXPECT_TRUE(errors->codes.empty()) << "cancel is no failure";
    }
}

TEST(ZVPSessionThreads, RefusedFirstConnectIsFinal)
{
    int port = 0;
    {
        Listener closed;
        port = closed.port;
    }
    NSmartPtr<ZVRemoteConnection> connection = session(port, kZVConnectionOptionAutoReconnect);
    ASSERT_TRUE(connection);
    auto errors = nMake<Errors>();
    connection->errorOccurred.add(errors.get(), &Errors::onError);
    std::atomic<int> reconnects { 0 };
    struct Counter : NObject {
        std::atomic<int>* count;
        void onReconnecting(ZVRemoteConnection*, NString*, NString*) { ++*count; }
    };
    auto counter = nMake<Counter>();
    counter->count = &reconnects;
    connection->reconnecting.add(counter.get(), &Counter::onReconnecting);
    connection->start();
    ASSERT_TRUE(errors->waitForOne());
    {
        std::lock_guard lock(errors->mutex);
        ASSERT_EQ(errors->codes.size(), 1u);
        EXPECT_EQ(errors->codes[0], kNResultSocketConnectionRefused);
    }
    EXPECT_EQ(reconnects.load(), 0);
    EXPECT_TRUE(connection->isCancelled());
    EXPECT_EQ(connection.as<ZVRemoteConnectionZVP>()->state(), 1);
}

TEST(ZVPSessionThreads, PeerThatClosesAtOnceEndsTheSessionOnce)
{
    Listener listener;
    NSmartPtr<ZVRemoteConnection> connection = session(listener.port, kZVConnectionOptionAutoReconnect);
    ASSERT_TRUE(connection);
    auto errors = nMake<Errors>();
    connection->errorOccurred.add(errors.get(), &Errors::onError);
    connection->start();
    const int peer = listener.accept(20000);
    ASSERT_GE(peer, 0);
    ::close(peer);
    ASSERT_TRUE(errors->waitForOne());
    std::lock_guard lock(errors->mutex);
    EXPECT_EQ(errors->codes.size(), 1u);
    EXPECT_LT(errors->codes[0], 0);
}

// The hello of a 1.2 server, which keeps the legacy framing; and a header that claims the whole 65535 bytes a
// body may have.
const uint8_t kServerHello[] = { 1, 0, 15, 0, 'Z', 'V', 'P', '0', '0', '1', '.', '0', '0', '2', '.', '0', '0', '0', 0 };
const uint8_t kEndlessHello[] = { 1, 0, 0xFF, 0xFF };

// Reads one legacy-framed message from the client; false when it does not come within the time.
bool readMessage(int fd, int milliseconds)
{
    uint8_t header[4];
    size_t have = 0;
    std::vector<uint8_t> body;
    while (true) {
        pollfd entry { fd, POLLIN, 0 };
        if (::poll(&entry, 1, milliseconds) != 1)
            return false;
        if (have < 4) {
            const ssize_t got = ::recv(fd, header + have, 4 - have, 0);
            if (got <= 0)
                return false;
            have += size_t(got);
            if (have == 4)
                body.resize(size_t(header[2] | header[3] << 8));
        } else {
            const size_t filled = have - 4;
            const ssize_t got = ::recv(fd, body.data() + filled, body.size() - filled, 0);
            if (got <= 0)
                return false;
            have += size_t(got);
        }
        if (have >= 4 && have - 4 == body.size())
            return true;
    }
}

struct Requests : NObject {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
    void onCredentials(MZVRemoteConnectionZVP*, NArray*)
    {
        std::lock_guard lock(mutex);
        ++count;
        changed.notify_all();
    }
};

// A server that keeps the handshake going by trickling its hello's body, one byte every 100 ms: the session
// ends with the network time-out once its handshake time has passed, not never.
TEST(ZVPSessionThreads, TrickledHandshakeEndsWithATimeout)
{
    Listener listener;
    NSmartPtr<ZVRemoteConnection> connection = session(listener.port, kZVConnectionOptionAutoReconnect);
    ASSERT_TRUE(connection);
    connection.as<ZVRemoteConnectionZVP>()->m_handshakeTimeout = 1.0;
    auto errors = nMake<Errors>();
    connection->errorOccurred.add(errors.get(), &Errors::onError);
    connection->start();
    const int peer = listener.accept(20000);
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(readMessage(peer, 20000));
    ASSERT_EQ(::send(peer, kEndlessHello, sizeof kEndlessHello, MSG_NOSIGNAL), ssize_t(sizeof kEndlessHello));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        // The pause between two bytes is a wait for the client's close.
        pollfd entry { peer, POLLIN, 0 };
        if (::poll(&entry, 1, 100) == 1) {
            char buffer[256];
            if (::recv(peer, buffer, sizeof buffer, 0) <= 0)
                break;
        }
        const uint8_t byte = 0;
        (void)::send(peer, &byte, 1, MSG_NOSIGNAL);
        std::lock_guard lock(errors->mutex);
        ended = !errors->codes.empty();
    }
    ASSERT_TRUE(errors->waitForOne()) << "the trickled handshake never ended";
    ::close(peer);
    std::lock_guard lock(errors->mutex);
    ASSERT_EQ(errors->codes.size(), 1u);
    EXPECT_EQ(errors->codes[0], kNResultTimeout);
}

// While the user is asked for credentials the handshake's time does not run: the session still waits after
// several times that time.
TEST(ZVPSessionThreads, HandshakeTimeLeavesOutTheUsersAnswer)
{
    Listener listener;
    NSmartPtr<ZVRemoteConnection> connection = session(listener.port, kZVConnectionOptionAutoReconnect);
    ASSERT_TRUE(connection);
    auto* zvp = connection.as<ZVRemoteConnectionZVP>().get();
    zvp->m_handshakeTimeout = 0.5;
    auto errors = nMake<Errors>();
    connection->errorOccurred.add(errors.get(), &Errors::onError);
    auto requests = nMake<Requests>();
    zvp->credentialsRequested.add(requests.get(), &Requests::onCredentials);
    connection->start();
    const int peer = listener.accept(20000);
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(readMessage(peer, 20000));
    ASSERT_EQ(::send(peer, kServerHello, sizeof kServerHello, MSG_NOSIGNAL), ssize_t(sizeof kServerHello));
    ASSERT_TRUE(readMessage(peer, 20000)) << "no authentication types request";
    // Authentication types: one, 6 (an account name and password), which nothing stored answers.
    const uint8_t types[] = { 12, 0, 2, 0, 2, 6 };
    ASSERT_EQ(::send(peer, types, sizeof types, MSG_NOSIGNAL), ssize_t(sizeof types));
    {
        std::unique_lock lock(requests->mutex);
        ASSERT_TRUE(requests->changed.wait_for(lock, std::chrono::seconds(20), [&] { return requests->count > 0; }));
    }
    {
        std::unique_lock lock(errors->mutex);
        EXPECT_FALSE(errors->changed.wait_for(lock, std::chrono::seconds(3), [&] { return !errors->codes.empty(); }))
            << "the session ended with " << errors->codes.front() << " while the user was asked";
    }
    connection->cancel();
    ::close(peer);
}

// The user gives up while asked for credentials: the session cancelled from within the request (the worker's
// firing of the server's authentication types still holding it) ends, and nothing keeps it alive afterwards.
TEST(ZVPSessionThreads, CancelWhileAskedForCredentialsLetsTheSessionGo)
{
    struct Canceller : NObject {
        std::atomic<int> count { 0 };
        void onCredentials(MZVRemoteConnectionZVP* asked, NArray*)
        {
            ++count;
            queryInterfaceAs<ZVRemoteConnectionZVP>(asked)->cancel();
        }
    };
    Listener listener;
    NSmartPtr<ZVRemoteConnection> connection = session(listener.port, kZVConnectionOptionAutoReconnect);
    ASSERT_TRUE(connection);
    auto canceller = nMake<Canceller>();
    connection.as<ZVRemoteConnectionZVP>()->credentialsRequested.add(canceller.get(), &Canceller::onCredentials);
    connection->start();
    const int peer = listener.accept(20000);
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(readMessage(peer, 20000));
    ASSERT_EQ(::send(peer, kServerHello, sizeof kServerHello, MSG_NOSIGNAL), ssize_t(sizeof kServerHello));
    ASSERT_TRUE(readMessage(peer, 20000)) << "no authentication types request";
    const uint8_t types[] = { 12, 0, 2, 0, 2, 6 };
    ASSERT_EQ(::send(peer, types, sizeof types, MSG_NOSIGNAL), ssize_t(sizeof types));
    EXPECT_TRUE(closedWithin(peer, 20000)) << "the transport stays open after cancel";
    ::close(peer);
    EXPECT_EQ(canceller->count.load(), 1);
    EXPECT_TRUE(connection->isCancelled());
    // The worker lets its reference go as it ends; after that only this test holds the session.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (connection->retainCount() > 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(connection->retainCount(), 1u) << "the cancelled session keeps itself alive";
}

// This executable has no VIDEO client: the session against the Python server fails once its channels start, with
// the class named, rather than waiting for a picture that cannot come.
TEST(ZVPSessionThreads, AProgramWithoutAVideoClientFailsTheSession)
{
    const char* source = std::getenv("ZV_SOURCE_DIR");
    if (source == nullptr)
        GTEST_SKIP() << "needs ZV_SOURCE_DIR";
    ASSERT_EQ(NClassFactory::shared()->implementationCount(kNClassFactoryById, ZVPVideoClient::kClassName), 0u);
    zvptest::Child server;
    ASSERT_TRUE(
        server.start({ "/usr/bin/python3", std::string(source) + "/tests/peers/zvp_server.py", "--auth", "0" }));
    const std::string listening = server.line();
    ASSERT_EQ(listening.rfind("listening ", 0), 0u) << listening;
    NSmartPtr<ZVRemoteConnection> connection
        = session(std::stoi(listening.substr(10)), kZVConnectionOptionAutoReconnect);
    ASSERT_TRUE(connection);
    auto errors = nMake<Errors>();
    connection->errorOccurred.add(errors.get(), &Errors::onError);
    connection->start();
    const bool failed = errors->waitForOne();
    connection->cancel();
    ASSERT_TRUE(failed);
    {
        std::lock_guard lock(errors->mutex);
        EXPECT_EQ(errors->codes, std::vector<int32_t> { kNResultFail });
    }
    NSmartPtr<NString> detail = queryInterfaceAs<NString>(connection->lastError().get());
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->stdString(), "ZVPVideoClient: none registered");
}

} // namespace
