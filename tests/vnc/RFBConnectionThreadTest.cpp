// The VNC session's worker thread against an in-process RFB server on loopback: the login and first
// picture with their waits for the application (the first picture asked for before the login is answered),
// cancel while the worker reads, a reconnect after the server dropped the connection, the server's new screen
// sizes, and the session's reports to the gateway's reporter along the way (rerun under ThreadSanitizer).
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NNumber.h"
#include "connector/ZVRemoteConnector.h"
#include "settings/RFBServerSettings.h"
#include "settings/ZVConnInfoGS.h"
#include "tests/vnc/RFBTestSupport.h"
#include "vnc/RFBConnection.h"

namespace {

constexpr int kWait = 20000;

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
    int accept(int milliseconds)
    {
        pollfd entry { fd, POLLIN, 0 };
        if (::poll(&entry, 1, milliseconds) != 1)
            return -1;
        return ::accept(fd, nullptr, nullptr);
    }
};

bool readExactly(int fd, void* buffer, size_t length)
{
    auto* out = static_cast<uint8_t*>(buffer);
    while (length > 0) {
        pollfd entry { fd, POLLIN, 0 };
        if (::poll(&entry, 1, kWait) != 1)
            return false;
        const ssize_t got = ::recv(fd, out, length, 0);
        if (got <= 0)
            return false;
        out += got;
        length -= size_t(got);
    }
    return true;
}

bool sendAll(int fd, const std::string& bytes)
{
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
}

std::string be16(int value)
{
    return { char(value >> 8), char(value) };
}

// A screen of the server, and the size it changes to after its first update when `resized` is set.
struct Screen {
    int width = 8;
    int height = 8;
    int resizedWidth = 0;
    int resizedHeight = 0;
};

// The server's end of a connection as a server drops it: the end of its stream, then what the client still sent
// read until the client closes (or, for a session that keeps the connection it gave up on, until `given` holds),
// then the socket. Closing with the client's next request unread would reset the connection instead, as soon as
// that request had arrived: an error of another kind, by the timing alone.
void dropConnection(
    int fd, const std::function<bool()>& given = [] { return false; })
{
    (void)::shutdown(fd, SHUT_WR);
    char discarded[256];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWait);
    while (!given() && std::chrono::steady_clock::now() < deadline) {
        pollfd entry { fd, POLLIN, 0 };
        const int ready = ::poll(&entry, 1, 50);
        if (ready == 1 && ::recv(fd, discarded, sizeof discarded, 0) <= 0)
            break;
    }
    ::close(fd);
}

// A 3.8 server offering None with a small screen; it answers every update request with the whole
// screen in Raw, in the client's pixel size. Returns when the client closes, or after `updates`
// answers when that is positive (the connection is then dropped).
void serve(int fd, int updates, std::atomic<int>* requests, Screen screen = {})
{
    std::string init = "RFB 003.008\n";
    uint8_t buffer[64];
    if (!sendAll(fd, init) || !readExactly(fd, buffer, 12))
        return;
    if (!sendAll(fd, std::string("\x01\x01", 2)) || !readExactly(fd, buffer, 1))
        return;
    std::string accept(4, '\0');
    std::string serverInit = be16(screen.width) + be16(screen.height)
        + std::string("\x20\x18\x00\x01\x00\xff\x00\xff\x00\xff\x10\x08\x00\x00\x00\x00", 16)
        + std::string("\x00\x00\x00\x01", 4) + "t";
    if (!sendAll(fd, accept) || !readExactly(fd, buffer, 1) || !sendAll(fd, serverInit))
        return;
    int bytesPerPixel = 4;
    int answered = 0;
    for (;;) {
        uint8_t type = 0;
        if (!readExactly(fd, &type, 1))
            return;
        if (type == 0) {
            if (!readExactly(fd, buffer, 19))
                return;
            bytesPerPixel = buffer[3] / 8;
        } else if (type == 2) {
            if (!readExactly(fd, buffer, 3))
                return;
            std::string encodings(size_t(buffer[1] << 8 | buffer[2]) * 4, '\0');
            if (!readExactly(fd, encodings.data(), encodings.size()))
                return;
        } else if (type == 3) {
            if (!readExactly(fd, buffer, 9))
                return;
            ++*requests;
            std::string update = std::string("\x00\x00\x00\x01", 4) + std::string(4, '\0') + be16(screen.width)
                + be16(screen.height) + std::string(4, '\0')
                + std::string(size_t(screen.width * screen.height * bytesPerPixel), '\x40');
            if (screen.resizedWidth > 0 && answered == 1) {
                // The server's own new size, as a DesktopSize rectangle; the next request asks for the whole screen.
                screen.width = std::exchange(screen.resizedWidth, 0);
                screen.height = screen.resizedHeight;
                update = std::string("\x00\x00\x00\x01", 4) + std::string(4, '\0') + be16(screen.width)
                    + be16(screen.height) + std::string("\xff\xff\xff\x21", 4);
            }
            if (!sendAll(fd, update))
                return;
            if (updates > 0 && ++answered >= updates)
                return;
        } else {
            return;
        }
    }
}

// A 3.8 server offering None that refuses the login with a reason.
void refuse(int fd)
{
    uint8_t buffer[12];
    if (!sendAll(fd, "RFB 003.008\n") || !readExactly(fd, buffer, 12) || !sendAll(fd, std::string("\x01\x01", 2))
        || !readExactly(fd, buffer, 1))
        return;
    (void)sendAll(fd, std::string("\x00\x00\x00\x01\x00\x00\x00\x02no", 10));
    (void)readExactly(fd, buffer, 1);
}

// Stands in for the gateway's reporter, ahead of it in the registry: the calls of its session in order,
// the periodic ones as "ongoing" once for each run of them.
class RecordingReporter final : public ZVConnInfoGS {
    N_CLASS_NAME(RecordingReporter)
public:
    N_QUERY_INTERFACE(ZVConnInfoGS)

    void reportStarted(const RFBServerSettings* settings, uint32_t options, const NDictionary* connectorInfo,
        const NString* outcome, NObject* extra) override
    {
        std::string call = "started " + std::string(outcome ? outcome->UTF8String() : "-");
        if (!settings || !settings->connectionType()->isEqual(NSTR("connectionTypeVNC")) || options != 0
            || connectorInfo || extra)
            call += " (unexpected arguments)";
        add(call);
    }
    void reportOngoing() override
    {
        std::lock_guard lock(m_mutex);
        if (m_calls.empty() || m_calls.back() != "ongoing")
            m_calls.push_back("ongoing");
        m_changed.notify_all();
    }
    void reportFinished(uint64_t first, uint64_t second, uint8_t flags, NObject* extra) override
    {
        add(first == 0 && second == 0 && flags == 0 && !extra ? "finished" : "finished (unexpected arguments)");
    }

    bool waitFor(const std::string& call, size_t count = 1)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kWait),
            [&] { return size_t(std::count(m_calls.begin(), m_calls.end(), call)) >= count; });
    }
    // The calls without the periodic ones.
    std::vector<std::string> reports()
    {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> calls;
        std::copy_if(
            m_calls.begin(), m_calls.end(), std::back_inserter(calls), [](auto& call) { return call != "ongoing"; });
        return calls;
    }

private:
    ~RecordingReporter() override = default;
    void add(const std::string& call)
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(call);
        m_changed.notify_all();
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_calls;
};

const NClassRegistrar gReporter(
    RecordingReporter::kClassName, ZVConnInfoGS::kClassName, []() -> NObject* { return new RecordingReporter; }, 0);

RecordingReporter* reporterOf(RFBConnection* session)
{
    return queryInterfaceAs<RecordingReporter>(session->connInfoReporter().get());
}

// The session's events, with waits for them.
struct Events : NObject {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> seen;

    void add(const std::string& event)
    {
        std::lock_guard lock(mutex);
        seen.push_back(event);
        changed.notify_all();
    }
    // Whether an event that begins with the text came.
    bool has(const std::string& event)
    {
        std::lock_guard lock(mutex);
        return std::any_of(seen.begin(), seen.end(), [&](const std::string& e) { return e.rfind(event, 0) == 0; });
    }
    // An event that begins with the text.
    bool waitFor(const std::string& event)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(kWait), [&] {
            return std::any_of(seen.begin(), seen.end(), [&](const std::string& e) { return e.rfind(event, 0) == 0; });
        });
    }
    // Whether the application lets the set-up go on as soon as it hears of the login and of the first screen.
    bool answers = true;
    // The answer is read before the event is told: a test that has seen the event may end and free these events
    // while the session's thread is still here.
    void onAuth(ZVRemoteConnection* connection, int32_t code)
    {
        const bool answer = answers;
        add("auth " + std::to_string(code));
        if (answer)
            connection->continueWithInit();
    }
    void onValidated(ZVRemoteConnection* connection)
    {
        const bool answer = answers;
        add("validated");
        if (answer)
            connection->continueWithInit();
    }
    // The new size, and whether the session's whole screen at that size has come.
    void onResized(ZVRemoteConnection* connection, int64_t width, int64_t height)
    {
        RFBFramebuffer* framebuffer = static_cast<RFBConnection*>(connection)->framebuffer().get();
        const bool whole
            = framebuffer->isValid() && framebuffer->size().width == width && framebuffer->size().height == height;
        add("resized " + std::to_string(width) + "x" + std::to_string(height) + (whole ? " whole" : " before"));
    }
    void onReconnecting(ZVRemoteConnection*, NString*, NString*) { add("reconnecting"); }
    void onReconnected(ZVRemoteConnection*) { add("reconnected"); }
    void onError(ZVRemoteConnection*, int32_t code) { add("error " + std::to_string(code)); }
};

NSmartPtr<RFBConnection> makeSession(int port, uint32_t options, Events* events)
{
    auto init = ZVRemoteConnectionInitArgs::create();
    init->settings
        = RFBServerSettings::createForConnectionType(NSTR("connectionTypeVNC"), NSTR("pc"), NSTR("127.0.0.1"), nullptr);
    init->settings->setValueForKey(NNumber::numberWithInt(port).get(), NSTR("port"));
    init->options = options;
    NSmartPtr<RFBConnection> session = ZVRemoteConnection::create(init.get()).as<RFBConnection>();
    EXPECT_TRUE(session);
    session->authenticationFinished.add(events, &Events::onAuth);
    session->framebufferValidated.add(events, &Events::onValidated);
    session->desktopResized.add(events, &Events::onResized);
    session->reconnecting.add(events, &Events::onReconnecting);
    session->reconnectFinished.add(events, &Events::onReconnected);
    session->errorOccurred.add(events, &Events::onError);
    return session;
}

TEST(RFBConnectionThread, LoginPictureThenCancelWhileReading)
{
    Listener listener;
    auto events = nMake<Events>();
    NSmartPtr<RFBConnection> session = makeSession(listener.port, 0, events.get());
    session->start();
    const int fd = listener.accept(kWait);
    ASSERT_GE(fd, 0);
    std::atomic<int> requests { 0 };
    std::thread server([fd, &requests] { serve(fd, 0, &requests); });
    EXPECT_TRUE(events->waitFor("auth 0"));
    EXPECT_TRUE(events->waitFor("validated"));
    EXPECT_TRUE(session->framebuffer()->isValid());
    EXPECT_EQ(session->framebuffer()->size().width, 8);
    // Small messages leave at once instead of waiting for the server's delayed acknowledgement.
    NSmartPtr<ZVRemoteConnector> connector = session->connector().as<ZVRemoteConnector>();
    ASSERT_TRUE(connector && connector->socketConnector() && connector->socketConnector()->socket());
    bool noDelay = false;
    EXPECT_EQ(connector->socketConnector()->socket()->noDelay(&noDelay), 0);
    EXPECT_TRUE(noDelay);
    RecordingReporter* reporter = reporterOf(session.get());
    ASSERT_NE(reporter, nullptr);
    // The session's periodic check runs while it reads.
    EXPECT_TRUE(reporter->waitFor("ongoing"));
    // Input from this thread while the worker reads.
    EXPECT_EQ(session->sendPointerEvent(0, 3, 3, 0), 0);
    EXPECT_EQ(session->sendKeyEvent(0x61, true), 0);
    session->cancel();
    server.join();
    ::close(fd);
    EXPECT_TRUE(session->isCancelled());
    session->removeAllListeners();
    // The cancel reports the end at once, and the worker's end does not report it again.
    EXPECT_EQ(reporter->reports(), (std::vector<std::string> { "started -", "finished" }));
    std::lock_guard lock(events->mutex);
    EXPECT_EQ(std::count(events->seen.begin(), events->seen.end(), "validated"), 1);
    for (const std::string& event : events->seen)
        EXPECT_EQ(event.rfind("error", 0), std::string::npos) << event;
}

// The first screen is asked for while the application is still busy with the login (making its window, say):
// it sees the login, then the screen; the session takes nothing more from the server until the application has
// answered both.
TEST(RFBConnectionThread, TheFirstScreenComesBeforeTheApplicationAnswersTheLogin)
{
    Listener listener;
    auto events = nMake<Events>();
    events->answers = false;
    NSmartPtr<RFBConnection> session = makeSession(listener.port, 0, events.get());
    session->start();
    const int fd = listener.accept(kWait);
    ASSERT_GE(fd, 0);
    std::atomic<int> requests { 0 };
    std::thread server([fd, &requests] { serve(fd, 0, &requests); });
    EXPECT_TRUE(events->waitFor("validated"));
    EXPECT_TRUE(session->framebuffer()->isValid());
    {
        std::lock_guard lock(events->mutex);
        EXPECT_EQ(events->seen, (std::vector<std::string> { "auth 0", "validated" }));
    }
    auto requestsAfter = [&requests](int milliseconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (requests.load() < 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return requests.load();
    };
    // The login's answer alone does not let the session past its first screen.
    session->continueWithInit();
    EXPECT_EQ(requestsAfter(300), 1);
    session->continueWithInit();
    EXPECT_GE(requestsAfter(kWait), 2);
    session->cancel();
    server.join();
    ::close(fd);
    session->removeAllListeners();
}

TEST(RFBConnectionThread, TheLoginTellsWhatTheClipboardOfTheSessionCanDo)
{
    for (const uint32_t options : { 0u, uint32_t(kZVConnectionOptionClipboard) }) {
        SCOPED_TRACE(options);
        const bool clipboard = options != 0;
        Listener listener;
        auto events = nMake<Events>();
        NSmartPtr<RFBConnection> session = makeSession(listener.port, options, events.get());
        session->start();
        const int fd = listener.accept(kWait);
        ASSERT_GE(fd, 0);
        std::atomic<int> requests { 0 };
        std::thread server([fd, &requests] { serve(fd, 0, &requests); });
        EXPECT_TRUE(events->waitFor("validated"));
        NSmartPtr<RFBServerSettings> settings = session->settings();
        ASSERT_TRUE(settings);
        EXPECT_EQ(settings->isClipboardAutoSyncAvailable(), clipboard);
        EXPECT_EQ(settings->clipboardCanUserSend(), clipboard);
        EXPECT_EQ(settings->clipboardCanUserRequest(), clipboard);
        EXPECT_FALSE(settings->clipboardCanSendPromises()) << "cut text carries its data with the offer";
        // Nothing came from the server yet: a request for the whole clipboard has nothing to answer.
        EXPECT_EQ(session->requestClipboardData(nullptr), -1);
        session->cancel();
        server.join();
        ::close(fd);
        session->removeAllListeners();
    }
}

TEST(RFBConnectionThread, DroppedAfterThePictureReconnectsWithoutAsking)
{
    Listener listener;
    auto events = nMake<Events>();
    NSmartPtr<RFBConnection> session = makeSession(listener.port, kZVConnectionOptionAutoReconnect, events.get());
    session->m_reconnectDelay = 0.05;
    session->start();
    std::atomic<int> requests { 0 };
    int first = listener.accept(kWait);
    ASSERT_GE(first, 0);
    // The first connection ends after two updates.
    serve(first, 2, &requests);
    dropConnection(first);
    EXPECT_TRUE(events->waitFor("validated"));
    EXPECT_TRUE(events->waitFor("reconnecting"));
    const int second = listener.accept(kWait);
    ASSERT_GE(second, 0);
    std::thread server([second, &requests] { serve(second, 0, &requests); });
    EXPECT_TRUE(events->waitFor("reconnected"));
    RecordingReporter* reporter = reporterOf(session.get());
    ASSERT_NE(reporter, nullptr);
    // The reconnect ends the first connection's report before the second login starts its own.
    EXPECT_EQ(reporter->reports(), (std::vector<std::string> { "started -", "finished", "started -" }));
    session->cancel();
    server.join();
    ::close(second);
    session->removeAllListeners();
    EXPECT_EQ(reporter->reports(), (std::vector<std::string> { "started -", "finished", "started -", "finished" }));
    std::lock_guard lock(events->mutex);
    // The application hears of the first login and picture only: the reconnect's are its end.
    EXPECT_EQ(std::count(events->seen.begin(), events->seen.end(), "auth 0"), 1);
    EXPECT_EQ(std::count(events->seen.begin(), events->seen.end(), "validated"), 1);
    EXPECT_EQ(std::count(events->seen.begin(), events->seen.end(), "reconnected"), 1);
}

TEST(RFBConnectionThread, ANewScreenSizeIsToldOnceTheWholeScreenHasComeAtIt)
{
    Listener listener;
    auto events = nMake<Events>();
    NSmartPtr<RFBConnection> session = makeSession(listener.port, kZVConnectionOptionAutoReconnect, events.get());
    session->m_reconnectDelay = 0.05;
    session->start();
    std::atomic<int> requests { 0 };
    // The server changes its size after the first screen, then drops the connection; the reconnect finds a
    // screen of another size.
    const int first = listener.accept(kWait);
    ASSERT_GE(first, 0);
    serve(first, 3, &requests, { 8, 8, 16, 12 });
    ::close(first);
    EXPECT_TRUE(events->waitFor("resized 16x12"));
    EXPECT_TRUE(events->waitFor("reconnecting"));
    const int second = listener.accept(kWait);
    ASSERT_GE(second, 0);
    std::thread server([second, &requests] { serve(second, 0, &requests, { 10, 6 }); });
    EXPECT_TRUE(events->waitFor("reconnected"));
    session->cancel();
    server.join();
    ::close(second);
    session->removeAllListeners();
    std::lock_guard lock(events->mutex);
    std::vector<std::string> sizes;
    std::copy_if(events->seen.begin(), events->seen.end(), std::back_inserter(sizes),
        [](const std::string& event) { return event.rfind("resized", 0) == 0; });
    // Not the first size; each new one with its whole screen there.
    EXPECT_EQ(sizes, (std::vector<std::string> { "resized 16x12 whole", "resized 10x6 whole" }));
}

TEST(RFBConnectionThread, AServerThatDropsEachReconnectSoonAfterItsScreenEndsInItsError)
{
    Listener listener;
    auto events = nMake<Events>();
    NSmartPtr<RFBConnection> session = makeSession(listener.port, kZVConnectionOptionAutoReconnect, events.get());
    session->m_reconnectDelay = 0.01;
    session->start();
    std::atomic<int> requests { 0 };
    int connections = 0;
    // Each connection gets the whole screen once, then the server closes it.
    for (int fd; connections <= RFBConnection::kMaxReconnects && (fd = listener.accept(kWait)) >= 0;) {
        ++connections;
        serve(fd, 1, &requests);
        // The session that ends in its error keeps its last connection until it is cancelled.
        dropConnection(fd, [&] { return events->has("error "); });
    }
    EXPECT_TRUE(events->waitFor("error -2006"));
    EXPECT_EQ(connections, RFBConnection::kMaxReconnects + 1);
    session->cancel();
    session->removeAllListeners();
    std::lock_guard lock(events->mutex);
    EXPECT_EQ(std::count(events->seen.begin(), events->seen.end(), "auth 0"), 1);
    EXPECT_EQ(std::count(events->seen.begin(), events->seen.end(), "reconnecting"), RFBConnection::kMaxReconnects);
}

TEST(RFBConnectionThread, DroppedBeforeThePictureIsAnError)
{
    Listener listener;
    auto events = nMake<Events>();
    NSmartPtr<RFBConnection> session = makeSession(listener.port, kZVConnectionOptionAutoReconnect, events.get());
    session->start();
    const int fd = listener.accept(kWait);
    ASSERT_GE(fd, 0);
    uint8_t buffer[12];
    ASSERT_TRUE(sendAll(fd, "RFB 003.008\n"));
    ASSERT_TRUE(readExactly(fd, buffer, 12));
    ::close(fd);
    EXPECT_TRUE(events->waitFor("error "));
    session->cancel();
    session->removeAllListeners();
    // No login ended: nothing to report.
    ASSERT_NE(reporterOf(session.get()), nullptr);
    EXPECT_TRUE(reporterOf(session.get())->reports().empty());
    std::lock_guard lock(events->mutex);
    EXPECT_EQ(std::find(events->seen.begin(), events->seen.end(), "reconnecting"), events->seen.end());
}

TEST(RFBConnectionThread, ARefusedLoginIsReportedAsAStartWithItsReasonThenTheEnd)
{
    Listener listener;
    auto events = nMake<Events>();
    NSmartPtr<RFBConnection> session = makeSession(listener.port, 0, events.get());
    session->start();
    const int fd = listener.accept(kWait);
    ASSERT_GE(fd, 0);
    std::thread server([fd] { refuse(fd); });
    EXPECT_TRUE(events->waitFor("error "));
    RecordingReporter* reporter = reporterOf(session.get());
    ASSERT_NE(reporter, nullptr);
    EXPECT_TRUE(reporter->waitFor("finished"));
    session->cancel();
    server.join();
    ::close(fd);
    session->removeAllListeners();
    EXPECT_EQ(reporter->reports(), (std::vector<std::string> { "started LOGIN_FAILED", "finished" }));
}

} // namespace

TEST(RFBEngineThreads, ANewSizeAskedWhileTheReaderTakesTheServersScreens)
{
    // The reader stores each screen layout the server sends while another thread builds a request from it.
    rfbtest::Bytes script;
    script.connected(8, 8);
    for (int i = 0; i < 200; ++i)
        script.update(1)
            .rect(0, 0, 8 + i % 2, 8, -308)
            .u8(1)
            .zeros(3)
            .u32(uint32_t(i))
            .u16(0)
            .u16(0)
            .u16(8 + i % 2)
            .u16(8)
            .u32(0);
    rfbtest::Session session(script.data);
    ASSERT_EQ(session.engine->handshake(), 0);
    ASSERT_EQ(session.engine->processMessage(), 0);
    std::atomic<bool> done = false;
    std::thread asker([&] {
        while (!done)
            EXPECT_EQ(session.engine->sendSetDesktopSize(16, 16), 0);
    });
    EXPECT_EQ(session.runToEnd(), -2006);
    done = true;
    asker.join();
    ASSERT_EQ(session.engine->screens().size(), 1u);
    EXPECT_EQ(session.engine->screens()[0].id, 199u);
}
