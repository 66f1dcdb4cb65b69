// The session's worker thread against loopback peers that never get past the start: cancel from
// another thread while the worker reads, a refused first connect that is final, and the lock order
// between the session and the control client (rerun under ThreadSanitizer); and against the Python
// server, in an executable without a VIDEO client.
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
#include <unistd.h>

#include "CvShared/NClassFactory.h"
#include "CvShared/NNumber.h"
#include "settings/RFBServerSettings.h"
#include "tests/zvp/ZVPTestChild.h"
#include "zvp/ZVPChannelClients.h"
#include "zvp/ZVRemoteConnectionZVP.h"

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
