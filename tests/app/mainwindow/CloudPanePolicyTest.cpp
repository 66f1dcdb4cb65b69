// The cloud pane's navigation policy: the login's token hand-over, redirects to the browser with and without the
// session, other pages, the failures it ignores, the log lines' redaction; and the quick-connect completions.
#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NLoggerOutput.h"
#include "CvShared/threads/NNotificationCenter.h"
#include "app/mainwindow/ZVCloudPanePolicy.h"
#include "app/mainwindow/ZVQCCompletion.h"

namespace {

using Decision = ZVCloudPanePolicy::Decision;

NSmartPtr<NString> text(const std::string& value)
{
    return NString::stringWithStdString(value);
}

std::string keysOf(const NDictionary* tokens)
{
    std::vector<std::string> keys;
    NDictionaryIterator iterator(tokens, true);
    while (NSmartPtr<NObject> key = iterator.next())
        keys.push_back(queryInterfaceAs<NString>(key.get())->stdString());
    std::sort(keys.begin(), keys.end());
    std::string out;
    for (const std::string& key : keys)
        out += (out.empty() ? "" : ",") + key;
    return out;
}

// A policy whose every effect is written down, with the log lines it wrote.
struct Recorder {
    Recorder()
    {
        // A fresh memory output per case.
        NLogger::shared()->setMemoryOutput(0);
        NLogger::shared()->setMemoryOutput(1000);
        policy.setHost({
            [this] { return session.empty() ? NSmartPtr<NString>() : text(session); },
            [this](NDictionary* tokens) {
                events.push_back("tokens " + keysOf(tokens));
                lastTokens = tokens;
            },
            [this] { events.push_back("tokens-refused"); },
            [this](const NString* url) { events.push_back("open " + url->stdString()); },
            [this](const NString* url) { events.push_back("refused " + url->stdString()); },
        });
    }

    std::string logText() const
    {
        std::string out;
        NSmartPtr<NArray> lines = NLogger::shared()->memoryLines();
        for (uint64_t i = 0; i < lines->count(); ++i)
            out += queryInterfaceAs<NString>(lines->objectAtIndex(i).get())->stdString() + "\n";
        return out;
    }

    Decision navigate(const std::string& url, const std::string& from = "https://login.cloud.test/sign-in")
    {
        return policy.decideNavigation(text(url), text(from));
    }

    ZVCloudPanePolicy policy;
    std::string session;
    std::vector<std::string> events;
    NSmartPtr<NDictionary> lastTokens;
};

TEST(CloudPanePolicyTest, LoginTokensArePostedOnceFromTheLoginPagesOriginAndTheNavigationCancelled)
{
    Recorder r;
    r.policy.beginLogin(text("https://login.cloud.test/sign-in?client=1"));
    EXPECT_EQ(
        r.navigate("zararivurevera://gsauth/#access_token=AT%2Bsecret&refresh_token=RT+secret&x=1"), Decision::cancel);
    ASSERT_EQ(r.events, (std::vector<std::string> { "tokens access_token,refresh_token,x" }));
    EXPECT_EQ(r.lastTokens->objectForKeyAs<NString>(NSTR("access_token"))->stdString(), "AT+secret");
    EXPECT_EQ(r.lastTokens->objectForKeyAs<NString>(NSTR("refresh_token"))->stdString(), "RT secret");
    // The login is over: a second hand-over is not taken.
    EXPECT_EQ(r.navigate("zararivurevera://gsauth/#access_token=again"), Decision::cancel);
    EXPECT_EQ(r.events.back(), "tokens-refused");
    EXPECT_EQ(r.logText().find("secret"), std::string::npos) << r.logText();
    EXPECT_EQ(r.logText().find("again"), std::string::npos) << r.logText();
}

class TokenObserver final : public NObject {
public:
    void received(NNotification* notification)
    {
        tokens = NSmartPtr<NObject>(notification->object()).as<NDictionary>();
        ++count;
    }
    NSmartPtr<NDictionary> tokens;
    int count = 0;
};

TEST(CloudPanePolicyTest, TheTokensArePostedAsTheGsauthTokensNotification)
{
    auto observer = nMake<TokenObserver>();
    NNotificationCenter::defaultCenter()->addObserver(
        NSelectorMake(observer.get(), &TokenObserver::received), NSTR("gsauthTokens"), nullptr);
    ZVCloudPanePolicy policy;
    policy.beginLogin(text("https://login.cloud.test/"));
    EXPECT_EQ(policy.decideNavigation(text("zararivurevera://gsauth/#access_token=A&refresh_token=R"),
                  text("https://login.cloud.test/done")),
        Decision::cancel);
    NNotificationCenter::defaultCenter()->removeObserver(observer.get(), NSTR("gsauthTokens"), nullptr);
    ASSERT_EQ(observer->count, 1);
    EXPECT_EQ(observer->tokens->stringObjectForKey(NSTR("access_token"))->stdString(), "A");
    EXPECT_EQ(observer->tokens->stringObjectForKey(NSTR("refresh_token"))->stdString(), "R");
}

TEST(CloudPanePolicyTest, TokenHandOversOutsideThePendingLoginAreRefused)
{
    const struct {
        const char* name;
        const char* login; // none: no login pending
        const char* from;
        const char* url;
        const char* event;
    } cases[] = {
        { "no fragment", "https://login.cloud.test/a", "https://login.cloud.test/b", "zv://gsauth/", "tokens " },
        { "empty fragment", "https://login.cloud.test/a", "https://login.cloud.test/b", "zv://gsauth/#", "tokens " },
        { "host in capitals", "https://login.cloud.test/a", "https://LOGIN.cloud.test/b", "zv://GSAUTH/#a=1",
            "tokens a" },
        { "no login pending", nullptr, "https://login.cloud.test/b", "zv://gsauth/#a=1", "tokens-refused" },
        { "other host", "https://login.cloud.test/a", "https://evil.test/b", "zv://gsauth/#a=1", "tokens-refused" },
        { "other port", "https://login.cloud.test/a", "https://login.cloud.test:8443/b", "zv://gsauth/#a=1",
            "tokens-refused" },
        { "other scheme", "https://login.cloud.test/a", "http://login.cloud.test/b", "zv://gsauth/#a=1",
            "tokens-refused" },
        { "first load", "https://login.cloud.test/a", "", "zv://gsauth/#a=1", "tokens-refused" },
    };
    for (const auto& c : cases) {
        Recorder r;
        if (c.login != nullptr)
            r.policy.beginLogin(text(c.login));
        EXPECT_EQ(r.navigate(c.url, c.from), Decision::cancel) << c.name;
        EXPECT_EQ(r.events, (std::vector<std::string> { c.event })) << c.name;
    }
}

TEST(CloudPanePolicyTest, RedirectsOpenHttpTargetsInTheBrowserWithTheSessionOnlyForCloudHttpsPages)
{
    const struct {
        const char* name;
        const char* session;
        const char* url;
        const char* event; // none: nothing happens
        Decision decision;
    } cases[] = {
        { "cloud https page", "S 1/2", "zv://redirect/?url=https%3A%2F%2Fhub.cloud.test%2Fbilling",
            "open https://hub.cloud.test/billing?sessionid=S%201%2F2", Decision::cancel },
        { "parameters in the fragment", "S1", "zv://redirect/#url=https%3A%2F%2Fhub.cloud.test%2Fp",
            "open https://hub.cloud.test/p?sessionid=S1", Decision::cancel },
        { "no session", "", "zv://redirect/?url=https%3A%2F%2Fhub.cloud.test%2Fp", "open https://hub.cloud.test/p?",
            Decision::cancel },
        { "other host", "S1", "zv://redirect/?url=https%3A%2F%2Fshop.other.test%2Fp", "open https://shop.other.test/p?",
            Decision::cancel },
        { "plain http cloud page", "S1", "zv://redirect/?url=http%3A%2F%2Fhub.cloud.test%2Fp",
            "open http://hub.cloud.test/p?", Decision::cancel },
        { "target with a query", "S1", "zv://redirect/?url=https%3A%2F%2Fhub.cloud.test%2Fp%3Fa%3D1",
            "open https://hub.cloud.test/p?a=1&sessionid=S1", Decision::cancel },
        { "target with a fragment", "S1", "zv://redirect/?url=https%3A%2F%2Fhub.cloud.test%2Fp%23top",
            "open https://hub.cloud.test/p?sessionid=S1#top", Decision::cancel },
        { "file target", "S1", "zv://redirect/?url=file%3A%2F%2F%2Fetc%2Fpasswd", "refused file:///etc/passwd",
            Decision::cancel },
        { "own scheme target", "S1", "zv://redirect/?url=zararivurevera%3A%2F%2Fconnect%2Fx",
            "refused zararivurevera://connect/x", Decision::cancel },
        { "no url parameter", "S1", "zv://redirect/?other=1", nullptr, Decision::cancel },
        { "no parameters", "S1", "zv://redirect/", nullptr, Decision::allow },
    };
    for (const auto& c : cases) {
        Recorder r;
        r.session = c.session;
        r.policy.setStartURL(text("https://hub.cloud.test/start?sessionid=S1"));
        EXPECT_EQ(r.navigate(c.url), c.decision) << c.name;
        EXPECT_EQ(r.events, c.event != nullptr ? std::vector<std::string> { c.event } : std::vector<std::string> {})
            << c.name;
        EXPECT_EQ(r.logText().find("sessionid=S"), std::string::npos) << c.name << "\n" << r.logText();
    }
}

TEST(CloudPanePolicyTest, ConfiguredCloudHostsReplaceTheStartPagesHost)
{
    Recorder r;
    r.session = "S1";
    r.policy.setStartURL(text("https://hub.cloud.test/start"));
    r.policy.setCloudWebHosts({ "console.cloud.test" });
    EXPECT_TRUE(r.policy.attachesSession(text("https://CONSOLE.cloud.test/x")));
    EXPECT_FALSE(r.policy.attachesSession(text("https://hub.cloud.test/x")));
}

TEST(CloudPanePolicyTest, OtherPagesLoadAndOnlyTheOwnCancellationsFailSilently)
{
    Recorder r;
    r.policy.beginLogin(text("https://login.cloud.test/"));
    for (const char* url : { "https://login.cloud.test/next", "http://127.0.0.1:8000/x", "about:blank" })
        EXPECT_EQ(r.navigate(url), Decision::allow) << url;
    EXPECT_TRUE(r.events.empty());
    EXPECT_TRUE(ZVCloudPanePolicy::isOwnCancellation(text("zv://gsauth/#a=1")));
    EXPECT_TRUE(ZVCloudPanePolicy::isOwnCancellation(text("zv://redirect/?url=x")));
    EXPECT_FALSE(ZVCloudPanePolicy::isOwnCancellation(text("https://login.cloud.test/")));
    EXPECT_FALSE(ZVCloudPanePolicy::isOwnCancellation(nullptr));
}

TEST(CloudPanePolicyTest, RedactionHidesFragmentsAndSessionIds)
{
    const struct {
        const char* url;
        const char* logged;
    } cases[] = {
        { "https://h.test/p?a=1&sessionid=S1&b=2#access_token=T",
            "https://h.test/p?a=1&sessionid=<redacted>&b=2#<redacted>" },
        { "zv://gsauth/#access_token=T&refresh_token=R", "zv://gsauth/#<redacted>" },
        { "https://h.test/p", "https://h.test/p" },
        { "https://h.test/p?next=/q?sessionid=S2&SessionId=S3",
            "https://h.test/p?next=/q?sessionid=<redacted>&SessionId=<redacted>" },
        { "https://h.test/p?mysessionid=1&sessionid=", "https://h.test/p?mysessionid=1&sessionid=<redacted>" },
        { "https://h.test/login?sessionid=S&client_id=E065641F-3138-8FAE-B421-92BB941306AC#x",
            "https://h.test/login?sessionid=<redacted>&client_id=E065641F...#<redacted>" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZVCloudPanePolicy::redacted(text(c.url))->stdString(), c.logged);
    NSmartPtr<NMutableDictionary> body = NMutableDictionary::dictionary();
    body->setObject(text("https://h.test/s.js?sessionid=S1"), NSTR("url"));
    body->setObject(text("boom"), NSTR("error"));
    NSmartPtr<NDictionary> logged = ZVCloudPanePolicy::redactedBody(body);
    EXPECT_EQ(logged->objectForKeyAs<NString>(NSTR("url"))->stdString(), "https://h.test/s.js?sessionid=<redacted>");
    EXPECT_EQ(logged->objectForKeyAs<NString>(NSTR("error"))->stdString(), "boom");
}

TEST(QuickConnectCompletionTest, OffersLongerEntriesWithTheTypedPrefixInHistoryOrder)
{
    NSmartPtr<NMutableArray> history = NMutableArray::array();
    for (const char* id : { "123 456", "123", "A123", "1234", "abc" })
        history->addObject(text(id));
    history->addObject(NSTR("")->copy());
    const struct {
        const char* typed;
        std::vector<std::string> offered;
    } cases[] = {
        { "123", { "123 456", "1234" } },
        { "", { "123 456", "123", "A123", "1234", "abc", "" } },
        { "ABC", {} },
        { "a", { "abc" } },
        { "1234", {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZVQCCompletion::completions(history, c.typed), c.offered) << c.typed;
    EXPECT_TRUE(ZVQCCompletion::completions(nullptr, "").empty());
}

} // namespace
