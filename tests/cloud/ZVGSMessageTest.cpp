// The gateway envelope's rules, the reason table, the pool's sweep and, against the Python gateway
// peer on loopback, a session that registers, pings and re-sends a parked message.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "CvShared/NClock.h"
#include "CvShared/NMainThreadLoop.h"
#include "CvShared/NNumber.h"
#include "CvShared/NPropertyListWriter.h"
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
    int succeeded = 0;
};

TEST(ZVGSMessageInteropTest, RegisterPingAndParkedResend)
{
    GatewayPeer peer("{\"echo\": {\"status\": 401, \"times\": 1}}");
    ASSERT_GT(peer.port(), 0);
    NProxySettings::setCurrent(nMake<NProxySettingsCustom>());
    NSmartPtr<ZVGSConnection> gs = ZVGSConnection::create();
    ASSERT_EQ(gs->init(NURL::URLWithString(text(peer.url("/gs").c_str())), text("p"), text("c"), text("1"), 0, nullptr,
                  text("DEV"), text("DEV")),
        0);
    gs->setDelayScale(0.001);
    gs->setLoginPassword(text("me"), text("pw"));
    gs->start();
    ASSERT_TRUE(serveUntil([&] { return gs->connState() == kZVGSConnConnected; }));
    EXPECT_EQ(gs->loginState(), kZVGSLoginLoggedIn);
    EXPECT_EQ(gs->machineUID()->stdString(), "MUID-1");
    EXPECT_EQ(gs->userAgent()->stdString(), "c 1 MUID-1");
    EXPECT_FALSE(gs->canEditGroups());
    EXPECT_TRUE(gs->canChat());
    std::string log = peer.log();
    EXPECT_NE(log.find("\"path\": \"/gs/register\""), std::string::npos);
    EXPECT_NE(log.find("\"password\": \"8fe4c11451281c094a6578e6ddbf5eed\""), std::string::npos) << log;
    EXPECT_EQ(log.find("\"deviceuidsw\": \"DEV\", \"product"), std::string::npos);

    gs->startPing();
    ASSERT_TRUE(
        serveUntil([&] { return gs->sessionId() != nullptr && gs->sessionId()->stdString() == "pingsession0001"; }));

    // A 401 without body parks the message; it goes out again once the session is connected.
    auto replies = nMake<Replies>();
    NSmartPtr<ZVGSMessage> message = gs->createMessage(text("echo"), nullptr, false);
    message->didSucceed.add(replies.get(), &Replies::ok);
    message->send();
    ASSERT_TRUE(serveUntil([&] { return replies->succeeded == 1; }));
    gs->stop();
    NProxySettings::setCurrent(nullptr);
}

} // namespace
