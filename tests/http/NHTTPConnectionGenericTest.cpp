// The own-socket HTTP client against the Python peer on loopback: event order on the main thread,
// redirects with and without a handler, Digest and Basic challenges answered from subscribers and
// from a credential storage, cancel, and the requests proposed for redirects.
#include "http/NHTTPConnectionGeneric.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "HTTPClientTestSupport.h"
#include "HTTPTestSupport.h"
#include "http/NHTTPConnectionManager.h"

using namespace httptest;
using namespace httpclienttest;

namespace {

// Everything a connection delivered, in order.
class Recorder final : public NObject {
public:
    void attach(NHTTPConnection* connection)
    {
        connection->didReceiveResponse.add(this, &Recorder::response);
        connection->didReceiveData.add(this, &Recorder::data);
        connection->didFinishLoading.add(this, &Recorder::finished);
        connection->didFailWithError.add(this, &Recorder::failed);
    }
    void response(NHTTPConnection*, NHTTPResponse* response)
    {
        m_events.push_back("response " + std::to_string(response->statusCode()));
        m_onMainThread = m_onMainThread && NMainThreadDispatcher::isMainThread();
    }
    void data(NHTTPConnection*, NData* data) { m_body += data->stdString(); }
    void finished(NHTTPConnection*) { end("finish"); }
    void failed(NHTTPConnection*, NError* error) { end("fail " + std::to_string(error->code())); }
    void challenged(NHTTPConnection* connection, NHTTPAuthChallenge* challenge)
    {
        m_events.push_back(std::string("challenge ") + challenge->className());
        if (m_answer != nullptr && m_challenges++ == 0)
            connection->useCredential(m_answer, challenge);
        else
            connection->cancelAuthenticationChallenge(challenge);
        if (m_challenges > 1)
            m_done = true;
    }
    void end(const std::string& event)
    {
        m_events.push_back(event);
        m_done = true;
    }

    std::vector<std::string> m_events;
    std::string m_body;
    bool m_done = false;
    bool m_onMainThread = true;
    NSmartPtr<NHTTPCredential> m_answer;
    int m_challenges = 0;
};

class NHTTPConnectionGenericTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (m_peer.port() == 0)
            GTEST_SKIP() << "the Python peer needs ZV_SOURCE_DIR";
    }

    NSmartPtr<NHTTPConnectionGeneric> connection(const std::string& path, const char* method = "GET")
    {
        auto request = NMutableHTTPRequest::requestWithURL(NURL::URLWithString(str(m_peer.url(path))), str(method));
        auto made = nMake<NHTTPConnectionGeneric>();
        made->setRequest(request);
        made->setUseProxySettings(false);
        made->setConnectionManager(m_pool);
        made->setCookieManager(m_jar);
        made->setTimeout(30);
        m_recorder->attach(made);
        return made;
    }
    void followEveryRedirect(NHTTPConnection* connection)
    {
        connection->willSendRequest = [this](NHTTPConnection*, NMutableHTTPRequest* proposed, NHTTPResponse* response) {
            m_recorder->m_events.push_back("redirect " + std::to_string(response->statusCode()));
            return NSmartPtr<NHTTPRequest>(proposed);
        };
    }
    bool run(NHTTPConnection* connection)
    {
        connection->start();
        return runMainLoopUntil([&] { return m_recorder->m_done; });
    }

    ClientPeer m_peer;
    NSmartPtr<NHTTPConnectionManager> m_pool = nMake<NHTTPConnectionManager>();
    NSmartPtr<NHTTPCookieManager> m_jar = nMake<NHTTPCookieManager>();
    NSmartPtr<Recorder> m_recorder = nMake<Recorder>();
};

using Events = std::vector<std::string>;

TEST_F(NHTTPConnectionGenericTest, WithoutAHandlerARedirectIsAnOrdinaryAnswer)
{
    auto made = connection("/redirect/302/0");
    ASSERT_TRUE(run(made));
    EXPECT_EQ(m_recorder->m_events, (Events { "response 302", "finish" }));
    EXPECT_EQ(m_recorder->m_body, "moved\n");
    EXPECT_TRUE(m_recorder->m_onMainThread);
}

TEST_F(NHTTPConnectionGenericTest, FollowsRedirectsTheHandlerAnswers)
{
    struct Case {
        const char* path;
        Events events;
        const char* body;
    } cases[] = {
        { "/redirect/301/2", { "redirect 301", "redirect 301", "redirect 301", "response 200", "finish" }, "hello\n" },
        { "/redirect/307/0", { "redirect 307", "response 200", "finish" }, "hello\n" },
        { "/rel/a/b", { "redirect 302", "response 200", "finish" }, "relative\n" },
        { "/redirect/308/0", { "response 308", "finish" }, "moved\n" },
        { "/nolocation", { "fail -603" }, "" },
    };
    for (const Case& c : cases) {
        m_recorder = nMake<Recorder>();
        auto made = connection(c.path);
        followEveryRedirect(made);
        ASSERT_TRUE(run(made)) << c.path;
        EXPECT_EQ(m_recorder->m_events, c.events) << c.path;
        EXPECT_EQ(m_recorder->m_body, c.body) << c.path;
    }
}

TEST_F(NHTTPConnectionGenericTest, AHandlerThatAnswersNoneEndsWithARedirectFailure)
{
    auto made = connection("/loop");
    int asked = 0;
    made->willSendRequest = [&](NHTTPConnection*, NMutableHTTPRequest* proposed, NHTTPResponse*) {
        return ++asked < 3 ? NSmartPtr<NHTTPRequest>(proposed) : NSmartPtr<NHTTPRequest>();
    };
    ASSERT_TRUE(run(made));
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(m_recorder->m_events, (Events { "fail -603" }));
}

TEST_F(NHTTPConnectionGenericTest, SeeOtherGoesOnAsGetAndEachHopStoresItsCookies)
{
    auto made = connection("/see-other", "POST");
    made->request().as<NMutableHTTPRequest>()->setBody(dataOf("form=1"));
    followEveryRedirect(made);
    ASSERT_TRUE(run(made));
    EXPECT_NE(m_recorder->m_body.find("\"method\": \"GET\""), std::string::npos) << m_recorder->m_body;
    EXPECT_NE(m_recorder->m_body.find("\"body\": \"\""), std::string::npos) << m_recorder->m_body;

    m_recorder = nMake<Recorder>();
    auto cookied = connection("/setcookie");
    followEveryRedirect(cookied);
    ASSERT_TRUE(run(cookied));
    EXPECT_NE(m_recorder->m_body.find("sid=hop1"), std::string::npos) << m_recorder->m_body;
}

TEST_F(NHTTPConnectionGenericTest, DigestAndBasicChallengesAnsweredBySubscribers)
{
    for (const char* path : { "/digest", "/basic" }) {
        m_recorder = nMake<Recorder>();
        m_recorder->m_answer = NHTTPCredential::credentialWithUser(str("alice"), str("secret"));
        auto made = connection(path);
        made->didReceiveAuthenticationChallenge.add(m_recorder.get(), &Recorder::challenged);
        ASSERT_TRUE(run(made)) << path;
        std::string scheme = std::string(path) == "/digest" ? "NHTTPDigestAuthChallenge" : "NHTTPBasicAuthChallenge";
        EXPECT_EQ(m_recorder->m_events, (Events { "challenge " + scheme, "response 200", "finish" })) << path;
        EXPECT_EQ(m_recorder->m_body, std::string(path + 1) + " ok\n");
    }
}

TEST_F(NHTTPConnectionGenericTest, AStoredCredentialIsUsedAndARejectedOneForgotten)
{
    auto storage = nMake<NHTTPCredentialStorage>();
    // The first attempt brings the challenge; the answer goes into the storage.
    m_recorder->m_answer = NHTTPCredential::credentialWithUser(str("alice"), str("secret"));
    auto first = connection("/digest");
    first->setCredentialStorage(storage);
    first->didReceiveAuthenticationChallenge.add(m_recorder.get(), &Recorder::challenged);
    ASSERT_TRUE(run(first));
    EXPECT_EQ(m_recorder->m_events.back(), "finish");

    // The next request for the same space answers from the storage without asking.
    m_recorder = nMake<Recorder>();
    auto second = connection("/digest");
    second->setCredentialStorage(storage);
    second->didReceiveAuthenticationChallenge.add(m_recorder.get(), &Recorder::challenged);
    ASSERT_TRUE(run(second));
    EXPECT_EQ(m_recorder->m_events, (Events { "response 200", "finish" }));

    // A wrong stored password is removed before the subscribers are asked; they give up.
    auto space
        = nMake<NHTTPProtectionSpace>(str("127.0.0.1"), m_peer.port(), str("http"), str("/digest"), str("httpdigest"));
    storage->setCredential(NHTTPCredential::credentialWithUser(str("alice"), str("wrong")), space);
    m_recorder = nMake<Recorder>();
    auto third = connection("/digest");
    third->setCredentialStorage(storage);
    third->didReceiveAuthenticationChallenge.add(m_recorder.get(), &Recorder::challenged);
    third->start();
    ASSERT_TRUE(runMainLoopUntil([&] { return !m_recorder->m_events.empty(); }));
    EXPECT_EQ(m_recorder->m_events, (Events { "challenge NHTTPDigestAuthChallenge" }));
    EXPECT_EQ(storage->credentialsForProtectionSpace(space), nullptr);
}

TEST_F(NHTTPConnectionGenericTest, ChallengesWithoutSubscribersOrWithoutNonce)
{
    auto plain = connection("/digest");
    ASSERT_TRUE(run(plain));
    EXPECT_EQ(m_recorder->m_events, (Events { "response 401", "finish" }));
    EXPECT_EQ(m_recorder->m_body, "who are you\n");

    m_recorder = nMake<Recorder>();
    auto broken = connection("/digest-nonce-missing");
    broken->didReceiveAuthenticationChallenge.add(m_recorder.get(), &Recorder::challenged);
    ASSERT_TRUE(run(broken));
    EXPECT_EQ(m_recorder->m_events, (Events { "fail -1" }));
}

TEST_F(NHTTPConnectionGenericTest, StartTwiceSendsOnceAndCancelSilencesEverything)
{
    auto once = connection("/count");
    once->start();
    ASSERT_TRUE(run(once));
    m_recorder = nMake<Recorder>();
    auto again = connection("/count");
    ASSERT_TRUE(run(again));
    EXPECT_EQ(m_recorder->m_body, "2\n") << "the first connection sent one request";

    // Both report to one recorder: the probe's events come after anything the cancelled one queued.
    m_recorder = nMake<Recorder>();
    auto cancelled = connection("/big");
    cancelled->start();
    cancelled->cancel();
    auto probe = connection("/hello");
    ASSERT_TRUE(run(probe));
    EXPECT_EQ(m_recorder->m_events, (Events { "response 200", "finish" })) << "only the probe's";
    EXPECT_EQ(m_recorder->m_body, "hello\n");
}

TEST(NHTTPConnectionRedirectTest, ProposedRequests)
{
    auto current
        = NMutableHTTPRequest::requestWithURL(NURL::URLWithString(NSTR("http://h.test:8080/a/b?q=1")), NSTR("POST"));
    current->setBody(dataOf("body"));
    current->header()->replaceField(NSTR("Authorization"), NSTR("Basic x"));
    current->header()->replaceField(NSTR("Cookie"), NSTR("a=1"));
    current->header()->replaceField(NSTR("X-Mine"), NSTR("kept"));
    struct Case {
        const char* location;
        int32_t status;
        const char* url; // null: no request
        const char* method;
        bool body, credentials;
    } cases[] = {
        { "/next", 302, "http://h.test:8080/next", "POST", true, true },
        { "c", 302, "http://h.test:8080/a/c", "POST", true, true },
        { "c?x=2", 307, "http://h.test:8080/a/c?x=2", "POST", true, true },
        { "http://other.test/z", 302, "http://other.test/z", "POST", true, false },
        { "https://h.test:8080/a", 301, "https://h.test:8080/a", "POST", true, false },
        { "//h.test:9090/p", 302, "http://h.test:9090/p", "POST", true, false },
        { "/see", 303, "http://h.test:8080/see", "GET", false, true },
    };
    for (const Case& c : cases) {
        NSmartPtr<NMutableHTTPRequest> proposed = NHTTPConnection::redirectRequest(current, str(c.location), c.status);
        ASSERT_NE(proposed, nullptr) << c.location;
        EXPECT_EQ(text(proposed->url()->absoluteString()), c.url) << c.location;
        EXPECT_EQ(text(proposed->method()), c.method) << c.location;
        EXPECT_EQ(proposed->body() != nullptr, c.body) << c.location;
        EXPECT_EQ(proposed->header()->valueForField(NSTR("Authorization")) != nullptr, c.credentials) << c.location;
        EXPECT_EQ(proposed->header()->valueForField(NSTR("Cookie")) != nullptr, c.credentials) << c.location;
        EXPECT_EQ(text(proposed->header()->valueForField(NSTR("X-Mine"))), "kept") << c.location;
    }
    auto root = NHTTPRequest::requestWithURL(NURL::URLWithString(NSTR("http://h.test:8080")));
    EXPECT_EQ(
        text(NHTTPConnection::redirectRequest(root, str("c"), 302)->url()->absoluteString()), "http://h.test:8080/c");
    EXPECT_TRUE(NHTTPConnection::isSecureDowngrade(
        NURL::URLWithString(NSTR("https://a/")), NURL::URLWithString(NSTR("http://a/"))));
    EXPECT_FALSE(NHTTPConnection::isSecureDowngrade(
        NURL::URLWithString(NSTR("http://a/")), NURL::URLWithString(NSTR("https://a/"))));
}

} // namespace
