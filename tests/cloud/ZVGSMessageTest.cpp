// The gateway envelope's rules, the reason table, the pool's sweep and, against the Python gateway
// peer on loopback, a session that registers, pings and re-sends a parked message.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "CvShared/core/NClock.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/text/NJSON.h"
#include "CvShared/text/NPropertyListWriter.h"
#include "CvShared/threads/NMainThreadLoop.h"
#include "cloud/gateway/ZVGSCloudAccess.h"
#include "cloud/gateway/ZVGSConnectionManager.h"
#include "net/NProxySettings.h"
#include "tests/cloud/GatewayPeer.h"

extern char** environ;

namespace {

NSmartPtr<NString> text(const char* value)
{
    return NString::stringWithUTF8String(value);
}

std::string path(const char* base, const char* name)
{
    NSmartPtr<NURL> url = ZVGSMessage::urlAppending(NURL::URLWithString(text(base)), text(name));
    return url != nullptr && url->rawPath() != nullptr ? url->rawPath()->stdString() : "";
}

TEST(ZVGSMessageTest, URLRules)
{
    EXPECT_EQ(path("https://gs.example/gs", "ping"), "/gs/ping");
    EXPECT_EQ(path("https://gs.example/gs/", "ping"), "/gs/ping");
    EXPECT_EQ(path("https://gs.example", "ping"), "/ping");
    EXPECT_EQ(path("https://id.example/dc", "/api/2/idp/token/"), "/dc//api/2/idp/token/");
    EXPECT_EQ(path("https://id.example", "/api/2/idp/token/"), "/api/2/idp/token/");
    NSmartPtr<NURL> url
        = ZVGSMessage::urlAppending(NURL::URLWithString(text("https://u:p@gs.example:8443/gs?q=1#f")), text("ping"));
    EXPECT_EQ(url->absoluteString()->stdString(), "https://gs.example:8443/gs/ping");
}

NSmartPtr<NData> plist(NObject* object)
{
    return NPropertyListWriter::binaryData(object);
}

TEST(ZVGSMessageTest, DecodeTable)
{
    auto ok = NMutableDictionary::dictionary();
    ok->setObject(NNumber::numberWithInt(0), text("status"));
    auto expired = NMutableDictionary::dictionary();
    expired->setObject(NNumber::numberWithInt(-10005), text("status"));
    auto noStatus = NMutableDictionary::dictionary();
    noStatus->setObject(text("x"), text("y"));
    NSmartPtr<NData> json = NData::dataWithBytes("{\"status\": -7}", 14);
    NSmartPtr<NData> html = NData::dataWithBytes("<html></html>", 13);
    struct Case {
        int32_t http;
        const char* type;
        NSmartPtr<NData> body;
        int32_t result;
    } cases[] = {
        { 200, "application/x-plist", plist(ok), 0 },
        { 200, "application/plist", plist(expired), -10005 },
        { 200, nullptr, plist(ok), 0 }, // unknown type: read as a property list
        { 200, "application/json; charset=utf-8", json, -7 },
        { 200, "application/x-plist", plist(noStatus), -601 },
        { 200, "text/html", html, -601 },
        { 401, "application/x-plist", nullptr, -604 },
        { 401, "application/x-plist", plist(ok), 0 },
        { 500, "application/x-plist", NData::dataWithBytes("bplist00\xff", 9), -601 },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            ZVGSMessage::evaluateReply(c.http, c.type ? text(c.type).get() : nullptr, c.body, false, nullptr), c.result)
            << c.http << " " << (c.type ? c.type : "-");
    }
}

TEST(ZVGSMessageTest, ReasonTableRedactionAndCorrelation)
{
    EXPECT_EQ(ZVGSMessage::disconnectReasonForCode(-12000), kZVGSDisconnectTLS);
    EXPECT_EQ(ZVGSMessage::disconnectReasonForCode(-12003), kZVGSDisconnectTLS);
    EXPECT_EQ(ZVGSMessage::disconnectReasonForCode(-12002), kZVGSDisconnectOther);
    EXPECT_EQ(ZVGSMessage::disconnectReasonForCode(-701), kZVGSDisconnectProxy);
    EXPECT_EQ(ZVGSMessage::disconnectReasonForCode(-703), kZVGSDisconnectOther);
    EXPECT_EQ(ZVGSMessage::disconnectReasonForCode(-601), kZVGSDisconnectServerError);
    EXPECT_EQ(ZVGSMessage::disconnectReasonForCode(-604), kZVGSDisconnectOther);

    auto parameters = NMutableDictionary::dictionary();
    parameters->setObject(text("S3CRET"), text("session_id"));
    parameters->setObject(text("hash"), text("password"));
    parameters->setObject(text("me"), text("login"));
    NSmartPtr<NDictionary> shown = ZVGSMessage::redactedParameters(parameters);
    EXPECT_EQ(shown->objectForKeyAs<NString>(text("session_id"))->stdString(), "<redacted>");
    EXPECT_EQ(shown->objectForKeyAs<NString>(text("password"))->stdString(), "<redacted>");
    EXPECT_EQ(shown->objectForKeyAs<NString>(text("login"))->stdString(), "me");
    EXPECT_EQ(parameters->objectForKeyAs<NString>(text("session_id"))->stdString(), "S3CRET");
    // The device's identifiers are shortened, in the device description as well; secrets there are replaced.
    auto device = NMutableDictionary::dictionary();
    device->setObject(text("E065641F-3138-8FAE-B421-92BB941306AC"), text("deviceuid"));
    device->setObject(text("short"), text("deviceuidsw"));
    device->setObject(text("AT-1"), text("access_token"));
    parameters->setObject(text("C09CC129-035F-795B-123D-6FE3EB684243"), text("deviceuid"));
    parameters->setObject(device, text("deviceinfodict"));
    shown = ZVGSMessage::redactedParameters(parameters);
    EXPECT_EQ(shown->objectForKeyAs<NString>(text("deviceuid"))->stdString(), "C09CC129...");
    NSmartPtr<NDictionary> described = shown->objectForKeyAs<NDictionary>(text("deviceinfodict"));
    ASSERT_NE(described, nullptr);
    EXPECT_EQ(described->objectForKeyAs<NString>(text("deviceuid"))->stdString(), "E065641F...");
    EXPECT_EQ(described->objectForKeyAs<NString>(text("deviceuidsw"))->stdString(), "<redacted>");
    EXPECT_EQ(described->objectForKeyAs<NString>(text("access_token"))->stdString(), "<redacted>");
    EXPECT_EQ(device->objectForKeyAs<NString>(text("deviceuid"))->stdString(), "E065641F-3138-8FAE-B421-92BB941306AC");

    std::string token = ZVGSMessage::correlationToken()->stdString();
    ASSERT_EQ(token.size(), 8u);
    EXPECT_EQ(token.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    ZVGSMessage::setRandomFailsForTesting(true);
    EXPECT_EQ(ZVGSMessage::correlationToken()->stdString(), "XXXXXXXX");
    ZVGSMessage::setRandomFailsForTesting(false);

    std::string jwt = "eyJhbGciOi.eyJzdWIiOi-_x.sig";
    NSmartPtr<NData> body = ZVGSCloudAccess::assertionBody(text(jwt.c_str()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(body->bytes()), body->length()),
        "assertion=" + jwt + "&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer");
    body = ZVGSCloudAccess::assertionBody(text("a&b=c"));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(body->bytes()), body->length()).find("a&b"), std::string::npos);
}

uint64_t gNow = 0;
uint64_t fakeClock()
{
    return gNow;
}

TEST(ZVGSMessageTest, PoolSharesAndSweeps)
{
    auto pool = nMake<ZVGSConnectionManager>();
    pool->setClockForTesting(&fakeClock);
    gNow = 1000;
    bool created = false;
    NSmartPtr<ZVGSConnection> a = pool->acquire(text("tok"), &created);
    EXPECT_TRUE(created);
    NSmartPtr<ZVGSConnection> b = pool->acquire(text("tok"), &created);
    EXPECT_FALSE(created);
    EXPECT_EQ(a.get(), b.get());
    pool->release(text("tok"));
    pool->release(text("unknown"));
    gNow = 1000 + 299000000;
    pool->sweep();
    EXPECT_EQ(pool->count(), 1u);
    gNow = 1000 + 301000000;
    pool->sweep();
    EXPECT_EQ(pool->count(), 0u);
}

TEST(ZVGSMessageTest, InitRulesAndPermissions)
{
    NSmartPtr<ZVGSConnection> gs = ZVGSConnection::create();
    auto init = [&](const char* url, const char* sw) {
        return gs->init(NURL::URLWithString(text(url)), text("p"), text("c"), text("1"), 0, nullptr, text("U"),
            sw ? text(sw).get() : nullptr);
    };
    EXPECT_EQ(init("ftp://gs.example/gs", "U"), -1);
    EXPECT_EQ(init("https://gs.example/gs", ""), -1);
    EXPECT_EQ(init("http://gs.example/gs", "U"), -1); // secrets never in clear off this machine
    EXPECT_EQ(init("http://127.0.0.1:1/gs", "U"), 0);
    EXPECT_EQ(init("https://gs.example/gs", "U"), 0);
    EXPECT_EQ(gs->userAgent()->stdString(), "c 1");
    EXPECT_TRUE(gs->canChat());
    EXPECT_TRUE(gs->canEditGroups());
    gs->setLoginPassword(text("me"), text("pw"));
    EXPECT_EQ(gs->passwordHash()->stdString(), "8fe4c11451281c094a6578e6ddbf5eed");
    NSmartPtr<NString> hash = gs->passwordHash();
    gs->setLoginPassword(text("me"), text(""));
    EXPECT_EQ(gs->passwordHash().get(), hash.get());
    EXPECT_EQ(gs->userEmail()->stdString(), "me");
    EXPECT_EQ(gs->createChatMessage(text("send"), nullptr).get(), nullptr);
    gs->didLocateChatService(0, text("unit-1"));
    NSmartPtr<ZVGSMessage> chat = gs->createChatMessage(text("send"), nullptr);
    ASSERT_NE(chat.get(), nullptr);
    EXPECT_EQ(chat->url()->absoluteString()->stdString(), "https://gs.example/api/vantor_chat_service/v1/send");
}

using gatewaytest::GatewayPeer;

template <class Condition> bool serveUntil(Condition condition, double seconds = 20)
{
    NSmartPtr<NRunLoop> loop = NMainThreadLoop::mainRunLoop();
    uint64_t end = NUptimeMicroseconds() + uint64_t(seconds * 1e6);
    while (!condition()) {
        if (NUptimeMicroseconds() > end)
            return false;
        loop->runForInterval(0.002);
    }
    return true;
}

struct Replies final : NObject {
    void ok(ZVGSMessage*, NDictionary*) { ++succeeded; }
    void failed(ZVGSMessage*, int32_t code) { codes.push_back(code); }
    void timedOut(ZVGSMessage*) { ++timeouts; }
    void changed(ZVGSConnection* session)
    {
        states.push_back(session->connState());
        if (session->connState() == kZVGSConnConnecting)
            delays.push_back(session->lastScheduledDelay());
    }
    void refreshed() { ++refreshes; }
    int succeeded = 0;
    int timeouts = 0;
    int refreshes = 0;
    std::vector<int32_t> codes;
    std::vector<uint32_t> states;
    std::vector<double> delays;
};

// One peer for the suite; each case sets its faults and reads the requests made since it began.
class GatewaySessionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_peer = new GatewayPeer(); }
    static void TearDownTestSuite()
    {
        delete s_peer;
        s_peer = nullptr;
    }
    void SetUp() override
    {
        ASSERT_GT(s_peer->port(), 0);
        NProxySettings::setCurrent(nMake<NProxySettingsCustom>());
        setFaults("{}");
        m_mark = s_peer->log().size();
        m_gs = session(s_peer->url("/gs"));
        m_events = nMake<Replies>();
        m_gs->stateChanged.add(m_events.get(), &Replies::changed);
        m_gs->tokensRefreshed.add(m_events.get(), &Replies::refreshed);
    }
    void TearDown() override
    {
        m_gs->stateChanged.removeTarget(m_events.get());
        m_gs->tokensRefreshed.removeTarget(m_events.get());
        m_gs->stop();
        m_gs = nullptr;
        NProxySettings::setCurrent(nullptr);
    }
    static NSmartPtr<ZVGSConnection> session(const std::string& url, const char* sw = "DEV")
    {
        NSmartPtr<ZVGSConnection> gs = ZVGSConnection::create();
        EXPECT_EQ(gs->init(NURL::URLWithString(text(url.c_str())), text("prod"), text("c"), text("1"), 0, nullptr,
                      text("DEV"), text(sw)),
            0);
        gs->setDelayScale(0.001);
        return gs;
    }
    // Replaces the peer's faults, through a request of its own.
    static void setFaults(const std::string& json)
    {
        NSmartPtr<NMutableHTTPRequest> request = NMutableHTTPRequest::requestWithURL(
            NURL::URLWithString(text(s_peer->url("/_faults").c_str())), NSTR("POST"));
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
    // The requests since the case began, as the peer logged them.
    std::vector<NSmartPtr<NDictionary>> requests(const char* name = nullptr) const
    {
        std::vector<NSmartPtr<NDictionary>> found;
        std::istringstream lines(s_peer->log().substr(m_mark));
        std::string line;
        while (std::getline(lines, line)) {
            NSmartPtr<NObject> object = NJSON::objectFromString(text(line.c_str()));
            NSmartPtr<NDictionary> entry = object != nullptr ? object.as<NDictionary>() : nullptr;
            if (entry == nullptr)
                continue;
            NSmartPtr<NString> entryName = entry->objectForKeyAs<NString>(NSTR("name"));
            if (name == nullptr || (entryName != nullptr && entryName->stdString() == name))
                found.push_back(entry);
        }
        return found;
    }
    static NSmartPtr<NDictionary> body(const NSmartPtr<NDictionary>& entry)
    {
        return entry->objectForKeyAs<NDictionary>(NSTR("body"));
    }
    static std::string header(const NSmartPtr<NDictionary>& entry, const char* name)
    {
        NSmartPtr<NDictionary> headers = entry->objectForKeyAs<NDictionary>(NSTR("headers"));
        NSmartPtr<NString> value = headers != nullptr ? headers->objectForKeyAs<NString>(text(name)) : nullptr;
        return value != nullptr ? value->stdString() : "";
    }
    bool connectedAs(ZVGSLoginState login)
    {
        return serveUntil([&] { return m_gs->connState() == kZVGSConnConnected && m_gs->loginState() == login; });
    }

    static GatewayPeer* s_peer;
    size_t m_mark = 0;
    NSmartPtr<ZVGSConnection> m_gs;
    NSmartPtr<Replies> m_events;
};
GatewayPeer* GatewaySessionTest::s_peer;

TEST_F(GatewaySessionTest, RegisterWithLoginAndTheEnvelope)
{
    m_gs->setLoginPassword(text("me"), text("pw"));
    m_gs->start();
    ASSERT_TRUE(connectedAs(kZVGSLoginLoggedIn));
    EXPECT_EQ(m_gs->machineUID()->stdString(), "MUID-1");
    EXPECT_EQ(m_gs->userAgent()->stdString(), "c 1 MUID-1");
    EXPECT_EQ(m_gs->userEmail()->stdString(), "user@example.com");
    EXPECT_FALSE(m_gs->canEditGroups());
    EXPECT_TRUE(m_gs->canChat());
    auto registers = requests("register");
    ASSERT_EQ(registers.size(), 1u);
    EXPECT_EQ(registers[0]->objectForKeyAs<NString>(NSTR("path"))->stdString(), "/gs/register");
    EXPECT_EQ(header(registers[0], "Content-Type"), "application/x-plist");
    EXPECT_EQ(header(registers[0], "User-Agent"), "c 1");
    EXPECT_EQ(header(registers[0], "X-Corr-Token").size(), 8u);
    NSmartPtr<NDictionary> sent = body(registers[0]);
    ASSERT_NE(sent.get(), nullptr);
    EXPECT_EQ(sent->objectForKeyAs<NString>(NSTR("password"))->stdString(), "8fe4c11451281c094a6578e6ddbf5eed");
    EXPECT_EQ(sent->objectForKeyAs<NString>(NSTR("login"))->stdString(), "me");
    EXPECT_EQ(sent->objectForKey(NSTR("deviceuidsw")), nullptr);
    EXPECT_EQ(sent->objectForKeyAs<NDictionary>(NSTR("deviceinfodict"))
                  ->objectForKeyAs<NString>(NSTR("deviceuidsw"))
                  ->stdString(),
        "DEV");
    EXPECT_EQ(sent->objectForKeyAs<NString>(NSTR("product_id"))->stdString(), "prod");

    // No parameters: no body and no content type. The ping's session id replaces the session's.
    m_gs->startPing();
    ASSERT_TRUE(serveUntil([&] { return m_gs->sessionId()->stdString() == "pingsession0001"; }));
    auto pings = requests("ping");
    ASSERT_EQ(pings.size(), 1u);
    EXPECT_EQ(header(pings[0], "Content-Type"), "");
    EXPECT_EQ(body(pings[0]).get(), nullptr);
    EXPECT_EQ(header(pings[0], "User-Agent"), "c 1 MUID-1");
    // The next ping follows on the (scaled) 60 seconds.
    ASSERT_TRUE(serveUntil([&] { return requests("ping").size() >= 2; }));
    // A failed ping: ServerError, and the chain stops.
    setFaults("{\"ping\": {\"http\": 500}}");
    ASSERT_TRUE(serveUntil([&] { return m_gs->connState() == kZVGSConnServerError; }));
    size_t pinged = requests("ping").size();
    EXPECT_EQ(m_gs->scheduledStartCount(), 0u);
    serveUntil([] { return false; }, 0.2);
    EXPECT_EQ(requests("ping").size(), pinged);
}

TEST_F(GatewaySessionTest, AccessTokenWinsAndIsRefreshedOnce)
{
    m_gs->setLoginPassword(text("me"), text("pw"));
    m_gs->setTokens(text("expired"), text("R1"));
    m_gs->start();
    ASSERT_TRUE(connectedAs(kZVGSLoginLoggedIn));
    EXPECT_EQ(m_events->refreshes, 1);
    auto registers = requests("register");
    ASSERT_EQ(registers.size(), 2u);
    EXPECT_EQ(body(registers[0])->objectForKeyAs<NString>(NSTR("access_token"))->stdString(), "expired");
    EXPECT_EQ(body(registers[0])->objectForKey(NSTR("login")), nullptr);
    EXPECT_EQ(body(registers[0])->objectForKey(NSTR("password")), nullptr);
    EXPECT_EQ(body(registers[1])->objectForKeyAs<NString>(NSTR("access_token"))->stdString(), "fresh-access");
    auto refreshes = requests("refresh");
    ASSERT_EQ(refreshes.size(), 1u);
    EXPECT_EQ(refreshes[0]->objectForKeyAs<NString>(NSTR("query"))->stdString(),
        "client_id=prod&access_token=expired&refresh_token=R1&grant_type=refresh_token");
    EXPECT_EQ(m_gs->refreshToken()->stdString(), "fresh-refresh");
    EXPECT_EQ(m_gs->authToken()->stdString(), "AUTH-1");
}

TEST_F(GatewaySessionTest, RefusedRefreshLeavesWrongLogin)
{
    setFaults("{\"refresh\": {\"status\": 3}}");
    m_gs->setTokens(text("expired"), text("R1"));
    m_gs->start();
    ASSERT_TRUE(connectedAs(kZVGSLoginWrong));
    EXPECT_EQ(m_events->refreshes, 0);
    setFaults("{\"refresh\": {\"http\": 500}}");
    m_gs->setTokens(text("expired"), text("R1"));
    ASSERT_TRUE(serveUntil([&] { return m_gs->scheduledStartCount() >= 1; }));
    EXPECT_EQ(m_gs->lastScheduledDelay(), 5.0);
}

TEST_F(GatewaySessionTest, ParkedMessagesAndGatewayNotices)
{
    m_gs->start();
    ASSERT_TRUE(connectedAs(kZVGSLoginNone)); // registered without an account
    // 401 without body: parked, the session restarts, the message goes out again with a new token.
    setFaults("{\"echo\": {\"status\": 401, \"times\": 1}, \"later\": {\"gs_status\": -10005, \"times\": 1}}");
    auto replies = nMake<Replies>();
    NSmartPtr<ZVGSMessage> echo = m_gs->createMessage(text("echo"), nullptr, false);
    echo->didSucceed.add(replies.get(), &Replies::ok);
    echo->send();
    ASSERT_TRUE(serveUntil([&] { return replies->succeeded == 1; }));
    auto echoes = requests("echo");
    ASSERT_EQ(echoes.size(), 2u);
    EXPECT_NE(header(echoes[0], "X-Corr-Token"), header(echoes[1], "X-Corr-Token"));
    EXPECT_EQ(requests("register").size(), 2u);
    // Session expired: the same.
    NSmartPtr<ZVGSMessage> later = m_gs->createMessage(text("later"), nullptr, false);
    later->didSucceed.add(replies.get(), &Replies::ok);
    later->send();
    ASSERT_TRUE(serveUntil([&] { return replies->succeeded == 2; }));
    EXPECT_EQ(requests("register").size(), 3u);
    // Upgrade required: the session stops there; a parked message fails with -10009.
    setFaults("{\"parked\": {\"status\": 401}, \"register\": {\"delay\": 0.3, \"times\": 1}, "
              "\"old\": {\"gs_status\": -10009}}");
    NSmartPtr<ZVGSMessage> parked = m_gs->createMessage(text("parked"), nullptr, false);
    parked->didFail.add(replies.get(), &Replies::failed);
    parked->send();
    ASSERT_TRUE(serveUntil([&] { return parked->isWaitingForSession(); }));
    NSmartPtr<ZVGSMessage> old = m_gs->createMessage(text("old"), nullptr, false);
    old->send();
    ASSERT_TRUE(serveUntil([&] { return m_gs->connState() == kZVGSConnUpgradeRequired; }));
    ASSERT_TRUE(serveUntil([&] { return !replies->codes.empty(); }));
    EXPECT_EQ(replies->codes[0], -10009);
    m_gs->startIfIdle();
    EXPECT_EQ(m_gs->connState(), kZVGSConnUpgradeRequired);
    // Destroying a waiting message takes it off the session's listeners.
    m_gs->start();
    setFaults("{\"gone\": {\"status\": 401}, \"register\": {\"delay\": 0.2}}");
    ASSERT_TRUE(connectedAs(kZVGSLoginNone));
    {
        NSmartPtr<ZVGSMessage> gone = m_gs->createMessage(text("gone"), nullptr, false);
        gone->send();
        ASSERT_TRUE(serveUntil([&] { return gone->isWaitingForSession(); }));
    }
    EXPECT_TRUE(connectedAs(kZVGSLoginNone));
}

TEST_F(GatewaySessionTest, ReconnectScheduleAndOutages)
{
    // Three TLS failures in a row: https to the plain peer.
    std::string tls = "https://127.0.0.1:" + std::to_string(s_peer->port()) + "/gs";
    NSmartPtr<ZVGSConnection> gs = session(tls);
    auto events = nMake<Replies>();
    gs->stateChanged.add(events.get(), &Replies::changed);
    gs->start();
    ASSERT_TRUE(serveUntil([&] { return events->delays.size() >= 4; }));
    EXPECT_EQ(events->delays[1], 5.0);
    EXPECT_EQ(events->delays[2], 10.0);
    EXPECT_EQ(events->delays[3], 20.0);
    EXPECT_EQ(events->states[1], kZVGSConnSSLError);
    // Two failures in one outage schedule one reconnect; stop drops it.
    gs->stop();
    gs->setDelayScale(1.0);
    uint64_t before = gs->scheduledStartCount();
    gs->start();
    gs->disconnect(kZVGSDisconnectOther);
    gs->disconnect(kZVGSDisconnectTLS);
    EXPECT_EQ(gs->scheduledStartCount(), before + 1);
    // Reachability regained while waiting restarts at once.
    gs->reachabilityChanged(true);
    EXPECT_EQ(gs->connState(), kZVGSConnConnecting);
    gs->stop();
    gs->stateChanged.removeTarget(events.get());

    // A server error right after a success waits 30 to 89 seconds and doubles that, at most 120.
    setFaults("{\"register\": {\"no_session\": true, \"times\": 1}}");
    m_gs->start();
    ASSERT_TRUE(serveUntil([&] { return m_gs->connState() == kZVGSConnServerError; }));
    double waited = m_gs->lastScheduledDelay();
    EXPECT_GE(waited, 30.0);
    EXPECT_LE(waited, 89.0);
    EXPECT_EQ(m_gs->reconnectDelay(), std::min(2 * waited, 120.0));
    ASSERT_TRUE(connectedAs(kZVGSLoginNone));
    EXPECT_EQ(m_gs->reconnectDelay(), 5.0);
}

TEST_F(GatewaySessionTest, LogoutPushTokenCookieAndDataCenter)
{
    m_gs->setLoginPassword(text("me"), text("pw"));
    m_gs->setPushToken(text("PT"), 5);
    m_gs->start();
    ASSERT_TRUE(connectedAs(kZVGSLoginLoggedIn));
    ASSERT_TRUE(serveUntil([&] { return requests("pushtokenupdate").size() == 1; }));
    NSmartPtr<NDictionary> push = body(requests("pushtokenupdate")[0]);
    EXPECT_EQ(push->objectForKeyAs<NString>(NSTR("push_token"))->stdString(), "PT");
    EXPECT_EQ(push->objectForKeyAs<NNumber>(NSTR("notification_types"))->int64Value(), 5);
    m_gs->logout();
    EXPECT_EQ(m_gs->loginState(), kZVGSLoginLoggingOut);
    ASSERT_TRUE(serveUntil([&] { return requests("register").size() == 2 && m_gs->isConnected(); }));
    EXPECT_EQ(requests("logout").size(), 1u);
    EXPECT_EQ(body(requests("register")[1])->objectForKey(NSTR("login")), nullptr);
    EXPECT_EQ(m_gs->passwordHash().get(), nullptr);
    // Once per session object.
    m_gs->setPushToken(text("PT2"), 1);
    serveUntil([] { return false; }, 0.1);
    EXPECT_EQ(requests("pushtokenupdate").size(), 1u);

    // The data centre's URL becomes the base.
    m_gs->didSelectDataCenter(0, text(s_peer->url("").c_str()));
    ASSERT_TRUE(serveUntil([&] { return requests("register").size() == 3; }));
    EXPECT_EQ(requests("register")[2]->objectForKeyAs<NString>(NSTR("path"))->stdString(),
        "/share/api/vantor_desktop_service/v1/td/register");

    // The session cookie wins over the reply's session id (last: the jar is the process's).
    setFaults("{\"register\": {\"cookie\": [\"sessionid=cookiesession; Path=/\", \"QTVSERVICEROUTENA=r1; Path=/\"]}}");
    NSmartPtr<ZVGSConnection> other = session(s_peer->url("/gs"), "SW");
    other->start();
    ASSERT_TRUE(serveUntil([&] { return other->isConnected(); }));
    EXPECT_EQ(other->sessionId()->stdString(), "cookiesession");
    ASSERT_NE(other->routeCookie().get(), nullptr);
    EXPECT_NE(other->routeCookie()->stdString().find("QTVSERVICEROUTENA=r1"), std::string::npos);
    EXPECT_TRUE(other->multiview()); // the peer saw a software UID of its own
    other->stop();
}

TEST_F(GatewaySessionTest, CloudAccessAndAgent)
{
    m_gs->setCloudAccess(text(s_peer->url("/dc").c_str()), text("client"), text("secret"));
    m_gs->start();
    ASSERT_TRUE(connectedAs(kZVGSLoginNone));
    EXPECT_EQ(m_gs->cloudAccessToken()->stdString(), "cloud-access-token");
    auto registers = requests("register");
    ASSERT_EQ(registers.size(), 1u);
    EXPECT_EQ(header(registers[0], "Authorization"), "bearer cloud-access-token");
    // A refused client: an outage of reason 4.
    m_gs->stop();
    m_gs->setCloudAccess(text(s_peer->url("/dc").c_str()), text("client"), text("wrong"));
    m_gs->start();
    ASSERT_TRUE(
        serveUntil([&] { return m_gs->connState() == kZVGSConnNoConnection && m_gs->scheduledStartCount() > 0; }));
}

struct FakeInfo final : ZVGSAgentConnectionInfo {
    NSmartPtr<NString> gatewayURL() const override { return url; }
    NSmartPtr<NString> accessToken() const override { return token; }
    NSmartPtr<NString> url;
    NSmartPtr<NString> token;
};

struct FakeAgent final : ZVGSAgentClient {
    void connect() override { ++connects; }
    void stop() override { ++stops; }
    int connects = 0;
    int stops = 0;
};

TEST_F(GatewaySessionTest, AgentClientSuppliesTheToken)
{
    auto agent = nMake<FakeAgent>();
    m_gs->setAgentClient(agent);
    m_gs->start();
    EXPECT_EQ(agent->connects, 1);
    auto info = nMake<FakeInfo>();
    info->url = text("https://agent.example:9443/ignored");
    info->token = text("agent-token");
    agent->connected.invokeAll(0, info.get());
    ASSERT_TRUE(connectedAs(kZVGSLoginLoggedIn));
    EXPECT_EQ(m_gs->currentURL()->absoluteString()->stdString(), "https://agent.example:9443/gs");
    EXPECT_EQ(m_gs->cloudAccessToken()->stdString(), "agent-token");
    EXPECT_EQ(m_gs->sessionId()->stdString(), "outdated");
    EXPECT_TRUE(requests("register").empty());
    // An unauthorized JWKS update restarts without the token.
    agent->error.invokeAll(-604);
    EXPECT_EQ(m_gs->cloudAccessToken().get(), nullptr);
    EXPECT_EQ(m_gs->connState(), kZVGSConnNoConnection);
    EXPECT_GE(agent->stops, 1);
    agent->connected.invokeAll(-5, nullptr);
    m_gs->setAgentClient(nullptr);
}

TEST_F(GatewaySessionTest, RedirectToAnotherOriginDropsTheBearer)
{
    GatewayPeer other;
    ASSERT_GT(other.port(), 0);
    auto agent = nMake<FakeAgent>();
    m_gs->setAgentClient(agent);
    m_gs->start();
    auto info = nMake<FakeInfo>();
    info->url = text(s_peer->url("").c_str());
    info->token = text("agent-token");
    agent->connected.invokeAll(0, info.get());
    ASSERT_TRUE(connectedAs(kZVGSLoginLoggedIn));
    setFaults("{\"moved\": {\"redirect\": \"" + other.url("/gs/echo") + "\"}}");
    auto replies = nMake<Replies>();
    NSmartPtr<ZVGSMessage> moved = m_gs->createMessage(text("moved"), nullptr, false);
    moved->didSucceed.add(replies.get(), &Replies::ok);
    moved->send();
    ASSERT_TRUE(serveUntil([&] { return replies->succeeded == 1; }));
    EXPECT_EQ(header(requests("moved")[0], "Authorization"), "bearer agent-token");
    EXPECT_EQ(moved->url()->absoluteString()->stdString(), other.url("/gs/echo"));
    std::string log = other.log();
    EXPECT_NE(log.find("/gs/echo"), std::string::npos);
    EXPECT_EQ(log.find("Authorization"), std::string::npos) << log;
    m_gs->setAgentClient(nullptr);
}

TEST_F(GatewaySessionTest, SendFromAnotherThreadRunsOnTheMainThread)
{
    m_gs->start();
    ASSERT_TRUE(connectedAs(kZVGSLoginNone));
    auto replies = nMake<Replies>();
    NSmartPtr<ZVGSMessage> message = m_gs->createMessage(text("clientconnect"), nullptr, false);
    message->didSucceed.add(replies.get(), &Replies::ok);
    std::thread sender([&] { message->send(); });
    sender.join();
    ASSERT_TRUE(serveUntil([&] { return replies->succeeded == 1; }));
    // A long poll that times out calls didTimeOut and leaves the session alone.
    setFaults("{\"poll\": {\"delay\": 3}}");
    NSmartPtr<ZVGSMessage> poll = m_gs->createMessage(text("poll"), nullptr, true);
    poll->setTimeout(1.0);
    poll->didTimeOut.add(replies.get(), &Replies::timedOut);
    poll->send();
    ASSERT_TRUE(serveUntil([&] { return replies->timeouts == 1 || !m_gs->isConnected(); }));
    EXPECT_EQ(replies->timeouts, 1);
    EXPECT_TRUE(m_gs->isConnected());
}

} // namespace
