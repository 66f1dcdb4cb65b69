// The gateway connector and the connection reporter against the Python gateway peer on loopback, over
// the shared gateway session of the class registry: "clientconnect" and its failures, the "Zurar"
// thread's life, and the order, parameters and tokens of the connection reports.
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <sstream>
#include <thread>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NClock.h"
#include "CvShared/text/NJSON.h"
#include "CvShared/threads/NMainThreadLoop.h"
#include "connector/ZVConnInfoGSImpl.h"
#include "connector/ZVConnectorGSImpl.h"
#include "http/NHTTPURLLoader.h"
#include "net/NProxySettings.h"
#include "session/ZVRemoteConnection.h"
#include "tests/cloud/GatewayPeer.h"

namespace {

using gatewaytest::GatewayPeer;

NSmartPtr<NString> text(const std::string& value)
{
    return NString::stringWithStdString(value);
}

template <class Condition> bool serveUntil(Condition condition, double seconds = 20)
{
    NSmartPtr<NRunLoop> loop = NMainThreadLoop::mainRunLoop();
    const double deadline = NMonotonicSeconds() + seconds;
    while (!condition()) {
        if (NMonotonicSeconds() > deadline)
            return false;
        loop->runForInterval(0.002);
    }
    return true;
}

void serveFor(double seconds)
{
    serveUntil([] { return false; }, seconds);
}

// The connector's events, which come on the main thread or on the "Zurar" thread.
struct Events final : NObject {
    void connected(ZVConnectorGS*, NInputStream*, NOutputStream*) { ++connects; }
    void failed(ZVConnectorGS*, int32_t code)
    {
        std::lock_guard<std::mutex> lock(mutex);
        m_codes.push_back(code);
    }
    std::vector<int32_t> codes()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return m_codes;
    }
    std::atomic<int> connects { 0 };
    std::mutex mutex;
    std::vector<int32_t> m_codes;
};

class CloudConnectorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_peer = new GatewayPeer();
        NProxySettings::setCurrent(nMake<NProxySettingsCustom>());
    }
    static void TearDownTestSuite()
    {
        if (NSmartPtr<ZVGSConnection> gs = ZVGSConnection::shared())
            gs->stop();
        delete s_peer;
        s_peer = nullptr;
        NProxySettings::setCurrent(nullptr);
    }
    void SetUp() override
    {
        ASSERT_GT(s_peer->port(), 0);
        post("/_faults", "{}");
        post("/_clientconnect", "null");
        m_mark = s_peer->log().size();
    }

    // The shared session, started and signed in once.
    static NSmartPtr<ZVGSConnection> signedIn()
    {
        NSmartPtr<ZVGSConnection> gs = ZVGSConnection::shared();
        if (!s_started) {
            EXPECT_EQ(gs->init(NURL::URLWithString(text(s_peer->url("/gs"))), NSTR("prod"), NSTR("c"), NSTR("1"), 0,
                          nullptr, NSTR("DEV"), NSTR("DEV")),
                0);
            gs->setDelayScale(0.01);
            gs->setLoginPassword(NSTR("me"), NSTR("pw"));
            gs->start();
            s_started = true;
        }
        EXPECT_TRUE(serveUntil([&] { return gs->isConnected() && gs->loginState() == kZVGSLoginLoggedIn; }));
        return gs;
    }
    static void post(const char* path, const std::string& json)
    {
        NSmartPtr<NMutableHTTPRequest> request
            = NMutableHTTPRequest::requestWithURL(NURL::URLWithString(text(s_peer->url(path))), NSTR("POST"));
        request->setBody(NData::dataWithBytes(json.data(), json.size()));
        NSmartPtr<NHTTPURLLoader> loader = NHTTPURLLoader::loaderWithRequest(request);
        struct Done final : NObject {
            void completed(NHTTPURLLoader*, int32_t, NHTTPResponse*, NData*) { done = true; }
            bool done = false;
        };
        auto done = nMake<Done>();
        loader->completed.add(done.get(), &Done::completed);
        loader->start(10);
        ASSERT_TRUE(serveUntil([&] { return done->done; }));
    }
    // The bodies of the requests of that name since the case began, in order.
    std::vector<NSmartPtr<NDictionary>> bodies(const char* name) const
    {
        std::vector<NSmartPtr<NDictionary>> found;
        std::istringstream lines(s_peer->log().substr(m_mark));
        for (std::string line; std::getline(lines, line);) {
            NSmartPtr<NObject> object = NJSON::objectFromString(text(line));
            NSmartPtr<NDictionary> entry = object ? object.as<NDictionary>() : nullptr;
            NSmartPtr<NString> entryName = entry ? entry->objectForKeyAs<NString>(NSTR("name")) : nullptr;
            if (entryName && entryName->stdString() == name)
                found.push_back(entry->objectForKeyAs<NDictionary>(NSTR("body")));
        }
        return found;
    }
    std::vector<std::string> reportNames() const
    {
        std::vector<std::string> names;
        std::istringstream lines(s_peer->log().substr(m_mark));
        for (std::string line; std::getline(lines, line);) {
            NSmartPtr<NObject> object = NJSON::objectFromString(text(line));
            NSmartPtr<NDictionary> entry = object ? object.as<NDictionary>() : nullptr;
            NSmartPtr<NString> name = entry ? entry->objectForKeyAs<NString>(NSTR("name")) : nullptr;
            if (name && name->stdString().rfind("connection_", 0) == 0)
                names.push_back(name->stdString());
        }
        return names;
    }
    NSmartPtr<ZVConnectorGSImpl> connector(Events* events)
    {
        NSmartPtr<ZVConnectorGS> made = NClassFactory::create<ZVConnectorGS>();
        NSmartPtr<ZVConnectorGSImpl> impl(queryInterfaceAs<ZVConnectorGSImpl>(made.get()));
        EXPECT_TRUE(impl) << "the registry's gateway connector";
        impl->connected.add(events, &Events::connected);
        impl->failed.add(events, &Events::failed);
        return impl;
    }

    static GatewayPeer* s_peer;
    static bool s_started;
    size_t m_mark = 0;
};

GatewayPeer* CloudConnectorTest::s_peer = nullptr;
bool CloudConnectorTest::s_started = false;

NSmartPtr<RFBServerSettings> computer(const char* type, bool cloud)
{
    NSmartPtr<RFBServerSettings> settings
        = RFBServerSettings::createForConnectionType(text(type), NSTR("reports"), NSTR("host.example"), nullptr);
    settings->setPort(5901);
    if (cloud) {
        settings->setValueForKey(NSTR("agent.useCloud"), NSTR("agent.useAgentKind"));
        settings->setValueForKey(NSTR("M-42"), NSTR("agent.machineUID"));
    }
    return settings;
}

TEST_F(CloudConnectorTest, NothingIsReportedWithoutASignedInUser)
{
    // The suite's first case: the shared session has not signed in yet.
    NSmartPtr<ZVGSConnection> gs = ZVGSConnection::shared();
    if (gs && gs->userEmail())
        GTEST_SKIP() << "the shared session signed in already";
    auto reporter = nMake<ZVConnInfoGSImpl>();
    reporter->reportStarted(computer("connectionTypeVNC", true), 0, nullptr, nullptr, nullptr);
    serveFor(0.2);
    reporter->reportOngoing();
    reporter->reportFinished(0, 0, 0, nullptr);
    serveFor(0.3);
    EXPECT_TRUE(reportNames().empty());
    EXPECT_FALSE(reporter->token());
}

TEST_F(CloudConnectorTest, ClientConnectFailuresAndTheTrimmedMachineUID)
{
    signedIn();
    struct Case {
        const char* name;
        const char* faults;
        const char* reply;
        int32_t expected;
    };
    const Case cases[] = {
        { "no reply keys", "{}", "{}", -10003 },
        { "tunnels not an array", "{}", R"({"tunnels": {"entries": []}, "token": "T"})", -10003 },
        { "no token", "{}", R"({"tunnels": []})", -10003 },
        { "access code required", R"({"clientconnect": {"gs_status": -10007}})", "null", -10117 },
        { "resolve error", R"({"clientconnect": {"gs_status": -1500}})", "null", -10054 },
        { "wrong access code", R"({"clientconnect": {"gs_status": -10008}})", "null", -10008 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        post("/_faults", c.faults);
        post("/_clientconnect", c.reply);
        m_mark = s_peer->log().size();
        auto events = nMake<Events>();
        NSmartPtr<ZVConnectorGSImpl> gs = connector(events);
        gs->connect(NSTR("  AGENT-7 \t"), nullptr, nullptr, false, true, false);
        ASSERT_TRUE(serveUntil([&] { return !events->codes().empty(); }));
        EXPECT_EQ(events->codes(), std::vector<int32_t> { c.expected });
        EXPECT_FALSE(gs->threadRunning()) << "no racer without tunnels and token";
        std::vector<NSmartPtr<NDictionary>> sent = bodies("clientconnect");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0]->objectForKeyAs<NString>(NSTR("machineuid"))->stdString(), "AGENT-7");
        EXPECT_EQ(sent[0]->objectForKeyAs<NString>(NSTR("crypt"))->stdString(), "aes128_cbc");
        gs->cancel();
        gs->cancel();
    }
}

TEST_F(CloudConnectorTest, CancelBeforeTheReplySilencesBothEventsAndNeverWaitsForTheMainThread)
{
    for (const bool fromWorker : { false, true }) {
        signedIn();
        post("/_faults", R"({"clientconnect": {"delay": 0.5}})");
        post("/_clientconnect", R"({"tunnels": [], "token": "T"})");
        auto events = nMake<Events>();
        NSmartPtr<ZVConnectorGSImpl> gs = connector(events);
        gs->connect(NSTR("AGENT-7"), nullptr, nullptr, false, true, true);
        serveFor(0.05);
        if (!fromWorker) {
            gs->cancel();
        } else {
            // A session fails on its worker while it holds its lock, and the main thread asks that session for
            // its settings meanwhile: the cancel must not wait for the main thread.
            std::timed_mutex sessionLock;
            std::atomic<bool> holding = false;
            std::thread worker([&] {
                std::lock_guard<std::timed_mutex> held(sessionLock);
                holding = true;
                gs->cancel();
            });
            while (!holding)
                std::this_thread::yield();
            const bool got = sessionLock.try_lock_for(std::chrono::seconds(10));
            if (got)
                sessionLock.unlock();
            serveFor(0.2);
            worker.join();
            EXPECT_TRUE(got) << "the worker's cancel waited for the main thread";
        }
        serveFor(1.0);
        EXPECT_TRUE(events->codes().empty()) << fromWorker;
        EXPECT_EQ(events->connects, 0) << fromWorker;
        EXPECT_FALSE(gs->threadRunning()) << fromWorker;
    }
}

TEST_F(CloudConnectorTest, AHyperFailureLeavesTheZurarThreadUntilCancel)
{
    signedIn();
    // A tunnel server nobody listens on: the racer fails with the tunnel stream's code.
    post("/_clientconnect", R"({"tunnels": [{"entries": ["tcp://127.0.0.1:1"]}], "token": "T"})");
    auto events = nMake<Events>();
    NSmartPtr<ZVConnectorGSImpl> gs = connector(events);
    gs->connect(NSTR("AGENT-7"), nullptr, nullptr, false, true, false);
    ASSERT_TRUE(serveUntil([&] { return !events->codes().empty(); }, 60));
    EXPECT_EQ(events->codes(), std::vector<int32_t> { -10055 });
    ASSERT_TRUE(gs->hyperConnection());
    EXPECT_EQ(gs->hyperConnection()->modeName()->stdString(), "Unknown");
    serveFor(0.2);
    EXPECT_TRUE(gs->threadRunning());
    gs->cancel();
    EXPECT_FALSE(gs->threadRunning());
    gs->cancel();
    EXPECT_EQ(events->codes().size(), 1u);
}

TEST_F(CloudConnectorTest, ReportParametersByComputer)
{
    struct Case {
        const char* type;
        bool cloud;
        uint32_t options;
        const char* expectedType;
    };
    const Case cases[] = { { "connectionTypeVNC", true, 0, "vnc" }, { "connectionTypeRDP", false, 0, "rdp" },
        { "connectionTypeZVP", true, 0, "zvp" },
        { "connectionTypeZVP", false, kZVConnectionOptionFileTransferOnly, "zvp_ft" } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expectedType);
        NSmartPtr<NMutableDictionary> info = NMutableDictionary::dictionary();
        info->setObject(NSTR("tunnel"), NSTR("mode"));
        NSmartPtr<NMutableDictionary> parameters = ZVConnInfoGSImpl::startedParameters(
            computer(c.type, c.cloud), c.options, info, NSTR("TOK"), c.cloud ? NSTR("OLD") : nullptr);
        EXPECT_EQ(parameters->objectForKeyAs<NString>(NSTR("type"))->stdString(), c.expectedType);
        EXPECT_EQ(parameters->intForKey(NSTR("target_port")), 5901);
        EXPECT_EQ(parameters->objectForKeyAs<NString>(NSTR("token"))->stdString(), "TOK");
        EXPECT_TRUE(parameters->dictionaryForKey(NSTR("info")));
        if (c.cloud) {
            EXPECT_EQ(parameters->objectForKeyAs<NString>(NSTR("target_machine_uid"))->stdString(), "M-42");
            EXPECT_FALSE(parameters->objectForKey(NSTR("target_addr")));
            EXPECT_EQ(parameters->objectForKeyAs<NString>(NSTR("reconnect_token"))->stdString(), "OLD");
        } else {
            EXPECT_EQ(parameters->objectForKeyAs<NString>(NSTR("target_addr"))->stdString(), "host.example");
            EXPECT_FALSE(parameters->objectForKey(NSTR("target_machine_uid")));
            EXPECT_FALSE(parameters->objectForKey(NSTR("reconnect_token")));
        }
    }
}

TEST_F(CloudConnectorTest, ReportsGoOutInOrderWithTicketAndReconnectToken)
{
    signedIn();
    // The first report stays in flight a while: the others queue behind it.
    post("/_faults", R"({"connection_started": {"delay": 0.4, "times": 1}})");
    auto reporter = nMake<ZVConnInfoGSImpl>();
    NSmartPtr<RFBServerSettings> settings = computer("connectionTypeVNC", true);
    std::thread session([&] {
        reporter->reportStarted(settings, 0, nullptr, nullptr, nullptr);
        // The gateway's delay scale (0.01) makes the minute 0.6 seconds.
        NThread::sleepForInterval(0.1);
        reporter->reportOngoing();
        NThread::sleepForInterval(0.6);
        reporter->reportOngoing();
    });
    // The session thread calls in; the reports are built and sent here, on the main thread.
    serveUntil([] { return false; }, 0.8);
    session.join();
    ASSERT_TRUE(serveUntil([&] { return reportNames().size() == 2 && reporter->pendingCount() == 0; }));
    reporter->reportFinished(1, 2, 0, nullptr);
    ASSERT_TRUE(serveUntil([&] { return reportNames().size() == 3 && reporter->pendingCount() == 0; }));
    EXPECT_EQ(reportNames(),
        (std::vector<std::string> { "connection_started", "connection_ongoing", "connection_finished" }));
    NSmartPtr<NDictionary> started = bodies("connection_started")[0];
    const std::string first = started->objectForKeyAs<NString>(NSTR("token"))->stdString();
    EXPECT_EQ(first.size(), 36u);
    EXPECT_EQ(started->objectForKeyAs<NString>(NSTR("target_machine_uid"))->stdString(), "M-42");
    EXPECT_EQ(started->objectForKeyAs<NString>(NSTR("type"))->stdString(), "vnc");
    EXPECT_FALSE(started->objectForKey(NSTR("reconnect_token")));
    EXPECT_EQ(bodies("connection_finished")[0]->objectForKeyAs<NString>(NSTR("token"))->stdString(), first);
    EXPECT_FALSE(reporter->token());

    // A reconnect: a fresh token, the first one as reconnect token; the ongoing reports carry the ticket
    // the gateway gave the previous one.
    reporter->reportStarted(settings, 0, nullptr, nullptr, nullptr);
    ASSERT_TRUE(serveUntil([&] { return bodies("connection_started").size() == 2 && reporter->pendingCount() == 0; }));
    NSmartPtr<NDictionary> again = bodies("connection_started")[1];
    EXPECT_EQ(again->objectForKeyAs<NString>(NSTR("reconnect_token"))->stdString(), first);
    EXPECT_NE(again->objectForKeyAs<NString>(NSTR("token"))->stdString(), first);
    for (int i = 0; i < 2; ++i) {
        serveFor(0.65);
        reporter->reportOngoing();
        const size_t expected = size_t(2 + i);
        ASSERT_TRUE(serveUntil([&] { return bodies("connection_ongoing").size() == expected; }));
    }
    std::vector<NSmartPtr<NDictionary>> ongoing = bodies("connection_ongoing");
    EXPECT_FALSE(ongoing[1]->objectForKey(NSTR("ticket")));
    NSmartPtr<NString> ticket = ongoing[2]->objectForKeyAs<NString>(NSTR("ticket"));
    ASSERT_TRUE(ticket);
    EXPECT_EQ(ticket->stdString().rfind("TICKET-", 0), 0u);
    reporter->reportFinished(0, 0, 0, nullptr);
    ASSERT_TRUE(serveUntil([&] { return bodies("connection_finished").size() == 2 && reporter->pendingCount() == 0; }));
}

} // namespace
