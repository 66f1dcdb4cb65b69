// The local API's server in process: its thread's life (start twice, stop without start, stop joins),
// failures reported on the main thread, and the owner's reaction to them and to the settings.
#include <atomic>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "CvShared/core/NNumber.h"
#include "CvShared/platform/NAppSettings.h"
#include "CvShared/sockets/NSocketEndpoint.h"
#include "CvShared/threads/NMainThreadLoop.h"
#include "CvShared/threads/NNotificationCenter.h"
#include "CvShared/threads/NThread.h"
#include "app/webapi/ZVControllerServices.h"
#include "app/webapi/ZVWebAPIController.h"
#include "keychain/NKeychainMemory.h"

namespace {

// Runs the main loop until the condition holds or ten seconds pass.
bool spinUntil(const std::function<bool()>& condition)
{
    NSmartPtr<NRunLoop> loop = NMainThreadLoop::mainRunLoop();
    const double deadline = NMonotonicSeconds() + 10;
    while (!condition() && NMonotonicSeconds() < deadline)
        loop->runForInterval(0.02);
    return condition();
}

// A plain socket connect, so that the test needs no HTTP client of its own.
bool accepts(int family, int64_t port)
{
    int fd = ::socket(family, SOCK_STREAM, 0);
    bool connected = false;
    if (family == AF_INET) {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    } else {
        sockaddr_in6 address {};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(uint16_t(port));
        address.sin6_addr = in6addr_loopback;
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ::close(fd);
    return connected;
}

class Listener final : public NObject {
public:
    void failed(WDispatcher* server, int32_t code)
    {
        codes.push_back(code);
        onMainThread = onMainThread && NThread::isMainThread();
        if (stopInListener)
            server->stop();
    }
    void settingsChanged(NNotification*) { ++notifications; }

    std::vector<int32_t> codes;
    bool onMainThread = true;
    bool stopInListener = false;
    int notifications = 0;
};

// Server actions that note the thread they are performed on.
class ThreadNotingActions final : public NObject, public MZVServerActions {
    N_CLASS_NAME(ThreadNotingActions)
public:
    N_QUERY_INTERFACE(NObject, MZVServerActions)
    NSmartPtr<NArray> actionsForServers(const NArray*) override { return nullptr; }
    void performAction(const NString*, const NDictionary*) override
    {
        ++performed;
        offMainThread += NThread::isMainThread() ? 0 : 1;
    }
    std::atomic<int> performed { 0 };
    std::atomic<int> offMainThread { 0 };
};

// One keep-alive connection that sends the requests one after another; the status of each answer in order.
std::vector<int> exchange(int64_t port, int family, const std::vector<std::string>& requests)
{
    std::vector<int> statuses;
    int fd = ::socket(family, SOCK_STREAM, 0);
    sockaddr_storage storage {};
    socklen_t length = 0;
    if (family == AF_INET) {
        auto* address = reinterpret_cast<sockaddr_in*>(&storage);
        address->sin_family = AF_INET;
        address->sin_port = htons(uint16_t(port));
        address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof *address;
    } else {
        auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
        address->sin6_family = AF_INET6;
        address->sin6_port = htons(uint16_t(port));
        address->sin6_addr = in6addr_loopback;
        length = sizeof *address;
    }
    timeval timeout { 10, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
        ::close(fd);
        return statuses;
    }
    std::string pending;
    for (const std::string& request : requests) {
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()))
            break;
        // An answer ends after its header and Content-Length bytes of body.
        for (;;) {
            const size_t end = pending.find("\r\n\r\n");
            if (end != std::string::npos) {
                const size_t field = pending.find("Content-Length: ");
                const size_t body = field != std::string::npos && field < end ? std::stoul(pending.substr(field + 16)) : 0;
                if (pending.size() >= end + 4 + body) {
                    statuses.push_back(std::stoi(pending.substr(9, 3)));
                    pending.erase(0, end + 4 + body);
                    break;
                }
            }
            char buffer[4096];
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) {
                ::close(fd);
                return statuses;
            }
            pending.append(buffer, size_t(got));
        }
    }
    ::close(fd);
    return statuses;
}

class WDispatcherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(NMainThreadLoop::mainRunLoop(), nullptr);
        m_data = std::string(std::getenv("HOME") != nullptr ? std::getenv("HOME") : "/tmp") + "/wdispatcher-"
            + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::remove_all(m_data);
        ASSERT_GE(m_list->initWithFolder(NString::stringWithStdString(m_data), nMake<NKeychainMemory>()), 0);
    }

    NSmartPtr<WDispatcher> serverOn(const char* address, int64_t port)
    {
        auto server = nMake<WDispatcher>(m_list.get());
        server->setEndpoint(NSocketEndpoint::createWithString(NString::stringWithUTF8String(address), port));
        server->setBasicAuthCredentials(NSTR("u"), NSTR("p"));
        server->addFailureListener(m_listener.get(), &Listener::failed);
        return server;
    }

    // A port that something else listens on, kept for the test.
    int64_t busyPort()
    {
        m_busy = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(m_busy, reinterpret_cast<sockaddr*>(&address), length), 0);
        EXPECT_EQ(::listen(m_busy, 1), 0);
        ::getsockname(m_busy, reinterpret_cast<sockaddr*>(&address), &length);
        return ntohs(address.sin_port);
    }

    void TearDown() override
    {
        if (m_busy >= 0)
            ::close(m_busy);
    }

    std::string m_data;
    NSmartPtr<ZVServerListHeadless> m_list = nMake<ZVServerListHeadless>();
    NSmartPtr<Listener> m_listener = nMake<Listener>();
    int m_busy = -1;
};

TEST_F(WDispatcherTest, StopWithoutStartDoesNothing)
{
    auto fresh = nMake<WDispatcher>(m_list.get());
    EXPECT_EQ(fresh->endpoint()->address()->stringValue()->stdString(), "127.0.0.1");
    EXPECT_EQ(fresh->endpoint()->port(), 8081);
    NSmartPtr<WDispatcher> server = serverOn("127.0.0.1", 0);
    server->stop();
    server->stop();
    EXPECT_FALSE(server->isRunning());
    EXPECT_EQ(server->listeningEndpoints()->count(), 0u);
}

TEST_F(WDispatcherTest, TwoStartsServeOnceAndStopJoins)
{
    NSmartPtr<WDispatcher> server = serverOn("127.0.0.1", 0);
    server->start();
    server->start();
    ASSERT_TRUE(spinUntil([&] { return server->isRunning(); }));
    NSmartPtr<NArray> endpoints = server->listeningEndpoints();
    ASSERT_EQ(endpoints->count(), 2u) << "127.0.0.1 and its ::1 twin";
    const int64_t port = endpoints->objectAtIndex(0).as<NSocketEndpoint>()->port();
    EXPECT_EQ(endpoints->objectAtIndex(1).as<NSocketEndpoint>()->port(), port);
    EXPECT_TRUE(accepts(AF_INET, port));
    EXPECT_TRUE(accepts(AF_INET6, port));
    EXPECT_TRUE(m_listener->codes.empty());
    server->stop();
    EXPECT_FALSE(server->isRunning());
    EXPECT_FALSE(accepts(AF_INET, port));
    EXPECT_FALSE(accepts(AF_INET6, port));
    // And it starts again after a stop.
    server->start();
    ASSERT_TRUE(spinUntil([&] { return server->isRunning(); }));
    server->stop();
}

// Requests from several clients at once on both sockets: every one is answered, in order on its
// connection, and every handler runs on the main thread while the server thread reads and writes.
TEST_F(WDispatcherTest, RequestsFromManyClientsAreHandledOnTheMainThread)
{
    NSmartPtr<WDispatcher> server = serverOn("127.0.0.1", 0);
    auto actions = nMake<ThreadNotingActions>();
    server->setServerActions(actions);
    server->start();
    ASSERT_TRUE(spinUntil([&] { return server->isRunning(); }));
    const int64_t port = server->listeningEndpoints()->objectAtIndex(0).as<NSocketEndpoint>()->port();
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: keep-alive\r\n";
    const std::string auth = "Authorization: Basic dTpw\r\n";
    const std::string body = "{\"protocol\":\"vnc\",\"name\":\"n\",\"address\":\"10.0.0.1\"}";
    const std::vector<std::string> requests = {
        "GET /groups HTTP/1.1\r\n" + host + auth + "\r\n",
        "ACTION /connection/x/observe HTTP/1.1\r\n" + host + auth + "\r\n",
        "GET /groups HTTP/1.1\r\n" + host + "\r\n",
        "PUT /connection HTTP/1.1\r\n" + host + auth + "Content-Type: application/json\r\nContent-Length: "
            + std::to_string(body.size()) + "\r\n\r\n" + body,
        "GET /group/__allServers__ HTTP/1.1\r\n" + host + auth + "\r\n",
        "PATCH / HTTP/1.1\r\n" + host + auth + "\r\n",
    };
    const std::vector<int> expected = { 200, 200, 401, 200, 200, 200 };
    constexpr int kClients = 6;
    constexpr int kRounds = 5;
    std::vector<std::vector<int>> answers(kClients);
    std::atomic<int> finished { 0 };
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            std::vector<std::string> all;
            for (int r = 0; r < kRounds; ++r)
                all.insert(all.end(), requests.begin(), requests.end());
            answers[c] = exchange(port, c % 2 == 0 ? AF_INET : AF_INET6, all);
            ++finished;
        });
    }
    const bool done = spinUntil([&] { return finished == kClients; });
    for (std::thread& client : clients)
        client.join();
    ASSERT_TRUE(done);
    for (int c = 0; c < kClients; ++c) {
        ASSERT_EQ(answers[c].size(), requests.size() * kRounds) << "client " << c;
        for (size_t i = 0; i < answers[c].size(); ++i)
            EXPECT_EQ(answers[c][i], expected[i % expected.size()]) << "client " << c << " request " << i;
    }
    EXPECT_EQ(actions->performed, kClients * kRounds);
    EXPECT_EQ(actions->offMainThread, 0);
    EXPECT_EQ(m_list->servers()->count(), size_t(kClients * kRounds));
    server->stop();
}

TEST_F(WDispatcherTest, BindFailureReachesTheListenersOnTheMainThread)
{
    NSmartPtr<WDispatcher> server = serverOn("127.0.0.1", busyPort());
    m_listener->stopInListener = true;
    server->start();
    ASSERT_TRUE(spinUntil([&] { return !m_listener->codes.empty(); }));
    EXPECT_EQ(m_listener->codes, std::vector<int32_t> { -1 });
    EXPECT_TRUE(m_listener->onMainThread);
    EXPECT_FALSE(server->isRunning());
    server->stop();
}

TEST_F(WDispatcherTest, OwnerFollowsTheSettingsAndLetsAFailedServerGo)
{
    NSmartPtr<NAppSettings> settings = NAppSettings::shared();
    ASSERT_NE(settings, nullptr);
    auto keychain = nMake<NKeychainMemory>();
    auto owner = nMake<ZVWebAPIController>(m_list.get(), keychain.get());
    NNotificationCenter::defaultCenter()->addObserver(
        NSelectorMake(m_listener.get(), &Listener::settingsChanged), NSTR("ZVAppSettingsChanged"), nullptr);

    settings->setObjectForKey(NSTR("127.0.0.1"), NSTR("webapi.address"));
    settings->setObjectForKey(NNumber::numberWithInt(int32_t(busyPort())), NSTR("webapi.port"));
    NAppSettings::setBool(settings, NSTR("webapi.isEnabled"), false);
    owner->configureWebAPI();
    EXPECT_EQ(owner->server(), nullptr) << "disabled: no server";

    NAppSettings::setBool(settings, NSTR("webapi.isEnabled"), true);
    owner->configureWebAPI();
    ASSERT_NE(owner->server(), nullptr);
    ASSERT_TRUE(spinUntil([&] { return owner->server() == nullptr; })) << "the failed server is released";
    EXPECT_EQ(m_listener->notifications, 1);

    // A host name is no endpoint: nothing changes.
    settings->setObjectForKey(NSTR("localhost"), NSTR("webapi.address"));
    owner->configureWebAPI();
    EXPECT_EQ(owner->server(), nullptr);

    settings->setObjectForKey(NSTR("127.0.0.1"), NSTR("webapi.address"));
    settings->setObjectForKey(NNumber::numberWithInt(0), NSTR("webapi.port"));
    owner->configureWebAPI();
    EXPECT_EQ(owner->server(), nullptr) << "port 0 is no endpoint of the settings";

    NNotificationCenter::defaultCenter()->removeObserver(m_listener.get(), NSTR("ZVAppSettingsChanged"), nullptr);
    NAppSettings::setBool(settings, NSTR("webapi.isEnabled"), false);
    owner->shutdown();
}

TEST(ControllerServicesTest, HubPageTitles)
{
    const struct {
        const char* path;
        const char* title;
    } cases[] = { { "reports/overview", "Overview" }, { "manage/actions", "Actions" },
        { "manage/launcher", "Launch" }, { "manage/other", "manage/other" }, { "", "" } };
    for (const auto& c : cases)
        EXPECT_EQ(ZVControllerServices::hubPageTitle(NString::stringWithUTF8String(c.path))->stdString(), c.title)
            << c.path;
    EXPECT_EQ(ZVControllerServices::hubPageTitle(nullptr), nullptr);
}

} // namespace
