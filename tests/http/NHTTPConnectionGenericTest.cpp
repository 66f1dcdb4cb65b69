// Both HTTP clients against the Python peer on loopback, the same cases for each: event order on the
// main thread, redirects with and without a handler, cookies per hop, cancel. The own-socket client
// alone answers Digest and Basic challenges (from subscribers and from a credential storage); the
// system loader alone drops a request's "Host" field and sends a request's parts as its body. Last,
// the requests proposed for redirects.
#include "http/NHTTPConnectionGeneric.h"

#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CvShared/SocketTestSupport.h"
#include "HTTPClientTestSupport.h"
#include "HTTPTestSupport.h"
#include "http/NHTTPConnectionManager.h"
#include "http/NMIMENode.h"

using namespace httptest;
using namespace httpclienttest;

namespace {

// Everything a connection delivered, in order.
class Recorder final : public NObject {
public:
    // Challenges are left out on purpose of the tests: a connection with no challenge subscriber
    // delivers the 401 as an ordinary answer, so each test that wants to be asked subscribes
    // challenged() itself.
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
        // Once false it stays false, so one event on another thread is enough to show at the end
        // of the test.
        m_onMainThread = m_onMainThread && NMainThreadDispatcher::isMainThread();
    }
    // Pieces are joined and not listed as events, because how many there are depends on how the
    // bytes arrive.
    void data(NHTTPConnection*, NData* data)
    {
        m_body += data->stdString();
        m_onMainThread = m_onMainThread && NMainThreadDispatcher::isMainThread();
    }
    void finished(NHTTPConnection*) { end("finish"); }
    void failed(NHTTPConnection*, NError* error) { end("fail " + std::to_string(error->code())); }
    // Answers the first challenge with m_answer and cancels a later one, which means the answer
    // was rejected. The first call raises m_challenges to 1 and the second to 2, which also ends
    // the run. Without m_answer the && stops before the increment: the challenge is cancelled, the
    // count stays 0 and m_done is not set here, so such a test has to wait for the event itself.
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

// The system loader registered beside the own client, unconfigured.
NSmartPtr<NHTTPConnection> systemLoader()
{
    // Walks the registered implementations by index until one is a system loader. Past the last
    // one the candidate is null, so a null result means that none is registered.
    for (uint64_t index = 0;; ++index) {
        NSmartPtr<NHTTPConnection> candidate = NHTTPConnection::createImplementation(index);
        if (candidate == nullptr || candidate->isSystemLoader())
            return candidate;
    }
}

// The parameter: whether the system loader is under test (else the own-socket client).
class NHTTPConnectionTest : public ::testing::TestWithParam<bool> {
protected:
    // Port 0 means the peer is not running, and the test is skipped. A missing system loader, in
    // contrast, is a failure, but only for the parameter that needs it.
    void SetUp() override
    {
        if (m_peer.port() == 0)
            GTEST_SKIP() << "the Python peer needs ZV_SOURCE_DIR";
        ASSERT_TRUE(!GetParam() || systemLoader() != nullptr);
    }
    static bool system() { return GetParam(); }

    NSmartPtr<NHTTPConnection> connection(const std::string& path, const char* method = "GET")
    {
        return connectionTo(m_peer.url(path), method);
    }
    // Attaches whichever recorder is current, so a test that wants a fresh one must replace
    // m_recorder before it makes the connection. The request is mutable, which lets tests add a
    // body, fields or parts through request() before start. Proxy settings are off so that
    // loopback is reached directly, and all connections of a test share one cookie jar.
    NSmartPtr<NHTTPConnection> connectionTo(const std::string& url, const char* method = "GET")
    {
        auto request = NMutableHTTPRequest::requestWithURL(NURL::URLWithString(str(url)), str(method));
        NSmartPtr<NHTTPConnection> made;
        if (system()) {
            made = systemLoader();
        } else {
            auto own = nMake<NHTTPConnectionGeneric>();
            // The pool belongs to the fixture, so open connections can be reused within a test but
            // not carried over into the next.
            own->setConnectionManager(m_pool);
            made = own;
        }
        made->setRequest(request);
        made->setUseProxySettings(false);
        made->setCookieManager(m_jar);
        made->setTimeout(30);
        m_recorder->attach(made);
        return made;
    }
    // Installs a handler that notes the status and agrees to the proposed request unchanged. It
    // looks up m_recorder when it is called, not when it is installed, so its events go to the
    // recorder current at that moment.
    void followEveryRedirect(NHTTPConnection* connection)
    {
        connection->willSendRequest = [this](NHTTPConnection*, NMutableHTTPRequest* proposed, NHTTPResponse* response) {
            m_recorder->m_events.push_back("redirect " + std::to_string(response->statusCode()));
            return NSmartPtr<NHTTPRequest>(proposed);
        };
    }
    // Events arrive through the main loop, so it has to be driven here after start. The result
    // tells whether the recorder saw an end before the loop gave up, and the callers assert it
    // before they look at the events.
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

// The own client hands over the 302 with its body and stops there. The system loader goes on to
// the target by itself, and only the final answer reaches the subscriber.
TEST_P(NHTTPConnectionTest, WithoutAHandlerARedirectIsAnOrdinaryAnswerOrFollowedBySystemLoader)
{
    auto made = connection("/redirect/302/1");
    ASSERT_TRUE(run(made));
    if (system()) {
        EXPECT_EQ(m_recorder->m_events, (Events { "response 200", "finish" }));
        EXPECT_EQ(m_recorder->m_body, "hello\n");
    } else {
        EXPECT_EQ(m_recorder->m_events, (Events { "response 302", "finish" }));
        EXPECT_EQ(m_recorder->m_body, "moved\n");
    }
    EXPECT_TRUE(m_recorder->m_onMainThread);
}

// The number in the path counts down to 0, so "/redirect/301/2" gives three redirects before the
// answer. A 308 is not followed: it arrives as an ordinary response and the handler is not asked.
// A redirect without a location fails with -603, also before the handler is asked, hence no
// "redirect" event in that row.
TEST_P(NHTTPConnectionTest, FollowsRedirectsTheHandlerAnswers)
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
        // Replaced before connection(), which attaches the current recorder; the other way round,
        // the events would go to the one from the previous row.
        m_recorder = nMake<Recorder>();
        auto made = connection(c.path);
        followEveryRedirect(made);
        ASSERT_TRUE(run(made)) << c.path;
        EXPECT_EQ(m_recorder->m_events, c.events) << c.path;
        EXPECT_EQ(m_recorder->m_body, c.body) << c.path;
    }
}

// The handler agrees twice and returns null the third time, which must end the load with -603. No
// "response" event may appear, so the redirect that was refused is not delivered as an answer.
TEST_P(NHTTPConnectionTest, AHandlerThatAnswersNoneEndsWithARedirectFailure)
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

// After a 303 the POST goes on as a GET with an empty body, which the echoed request shows. In the
// second part the cookie comes with the redirect itself and must be in the jar before the next hop
// is sent, or that hop would not carry "sid=hop1".
TEST_P(NHTTPConnectionTest, SeeOtherGoesOnAsGetAndEachHopStoresItsCookies)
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

TEST_P(NHTTPConnectionTest, DigestAndBasicChallengesAnsweredBySubscribers)
{
    if (system())
        GTEST_SKIP() << "challenges stay with the own client";
    for (const char* path : { "/digest", "/basic" }) {
        m_recorder = nMake<Recorder>();
        m_recorder->m_answer = NHTTPCredential::credentialWithUser(str("alice"), str("secret"));
        auto made = connection(path);
        // Needed in addition to attach(), which leaves challenges out.
        made->didReceiveAuthenticationChallenge.add(m_recorder.get(), &Recorder::challenged);
        ASSERT_TRUE(run(made)) << path;
        std::string scheme = std::string(path) == "/digest" ? "NHTTPDigestAuthChallenge" : "NHTTPBasicAuthChallenge";
        // The 401 that brought the challenge is not reported as a response; the subscriber sees
        // the challenge and then only the answer to the repeated request.
        EXPECT_EQ(m_recorder->m_events, (Events { "challenge " + scheme, "response 200", "finish" })) << path;
        // Adding 1 skips the slash, so "/digest" expects the body "digest ok".
        EXPECT_EQ(m_recorder->m_body, std::string(path + 1) + " ok\n");
    }
}

// Three loads share one storage: the first fills it through a subscriber's answer, the second uses
// it silently, and the third finds a wrong password in it. The steps depend on each other and
// cannot be reordered.
TEST_P(NHTTPConnectionTest, AStoredCredentialIsUsedAndARejectedOneForgotten)
{
    if (system())
        GTEST_SKIP() << "challenges stay with the own client";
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
    // Replaces the good password, because the storage keeps one credential per user and space.
    // This works only if the space built above equals the client's own key in host, port,
    // protocol, realm and method; otherwise the wrong password would never be tried.
    storage->setCredential(NHTTPCredential::credentialWithUser(str("alice"), str("wrong")), space);
    m_recorder = nMake<Recorder>();
    auto third = connection("/digest");
    third->setCredentialStorage(storage);
    third->didReceiveAuthenticationChallenge.add(m_recorder.get(), &Recorder::challenged);
    // Not run(): this recorder has no m_answer, so it cancels the challenge without setting
    // m_done. The wait is for the first event instead.
    third->start();
    ASSERT_TRUE(runMainLoopUntil([&] { return !m_recorder->m_events.empty(); }));
    // A single event shows that the stored password was tried and rejected without the subscriber
    // hearing of that first attempt.
    EXPECT_EQ(m_recorder->m_events, (Events { "challenge NHTTPDigestAuthChallenge" }));
    EXPECT_EQ(storage->credentialsForProtectionSpace(space), nullptr);
}

TEST_P(NHTTPConnectionTest, ChallengesWithoutSubscribersOrWithoutNonce)
{
    if (system())
        GTEST_SKIP() << "challenges stay with the own client";
    // With nobody subscribed to challenges, the 401 and its body are delivered like any other
    // answer.
    auto plain = connection("/digest");
    ASSERT_TRUE(run(plain));
    EXPECT_EQ(m_recorder->m_events, (Events { "response 401", "finish" }));
    EXPECT_EQ(m_recorder->m_body, "who are you\n");

    m_recorder = nMake<Recorder>();
    auto broken = connection("/digest-nonce-missing");
    broken->didReceiveAuthenticationChallenge.add(m_recorder.get(), &Recorder::challenged);
    ASSERT_TRUE(run(broken));
    // A Digest challenge without a nonce cannot be answered, so the load fails at once, and the
    // subscriber is not asked although there is one.
    EXPECT_EQ(m_recorder->m_events, (Events { "fail -1" }));
}

TEST_P(NHTTPConnectionTest, StartTwiceSendsOnceAndCancelSilencesEverything)
{
    auto once = connection("/count");
    // run() below calls start a second time. The peer counts requests, so the next connection
    // reads 2 if that second start sent nothing; had it sent another request, the count would be
    // 3.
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
    // Cancelled before the main loop has had a chance to run, so events that are already queued
    // have to be dropped as well.
    cancelled->cancel();
    auto probe = connection("/hello");
    ASSERT_TRUE(run(probe));
    EXPECT_EQ(m_recorder->m_events, (Events { "response 200", "finish" })) << "only the probe's";
    EXPECT_EQ(m_recorder->m_body, "hello\n");
}

TEST_P(NHTTPConnectionTest, SystemLoaderSendsNoHostFieldOfItsOwnAndPartsAsTheBody)
{
    if (!system())
        GTEST_SKIP() << "the own client sends the request's fields as they are";
    // The jar and the request now disagree about the cookie. The check further down looks for
    // "jar=1" with both of its quotes, so a value that joined the two cookies would not pass.
    m_jar->setCookieFromHeader(str("jar=1; Path=/"), NURL::URLWithString(str(m_peer.url("/"))));
    auto made = connection("/echo", "POST");
    auto request = made->request().as<NMutableHTTPRequest>();
    // The name is written in lower case, so the field must be recognised whatever its case. The
    // echo has to show the peer's real address and nothing of this value.
    request->header()->replaceField(str("host"), str("elsewhere.invalid"));
    request->header()->replaceField(str("Cookie"), str("mine=1"));
    request->addPart(NMIMENode::textPart(str("field"), str("a value")));
    ASSERT_TRUE(run(made));
    const std::string& echo = m_recorder->m_body;
    EXPECT_NE(echo.find("[\"Host\", \"127.0.0.1:" + std::to_string(m_peer.port()) + "\"]"), std::string::npos) << echo;
    EXPECT_EQ(echo.find("elsewhere.invalid"), std::string::npos) << echo;
    EXPECT_NE(echo.find("\"jar=1\""), std::string::npos) << "the jar's record replaces the field: " << echo;
    EXPECT_NE(echo.find("multipart/form-data; boundary="), std::string::npos) << echo;
    EXPECT_NE(echo.find("field"), std::string::npos) << echo;
    EXPECT_NE(echo.find("a value"), std::string::npos) << echo;
}

// The body arrives in pieces that the client may hand on in larger ones, but a piece must not wait
// for more of the body: here the server sends the rest only once the subscriber has had the start.
TEST_P(NHTTPConnectionTest, TheStartOfAPausedBodyReachesTheSubscriberBeforeTheRestIsSent)
{
    // The test plays the server itself, because it must decide when the second part of the body is
    // sent.
    NSmartPtr<NServerSocket> server = listener();
    const std::string first(1000, 'a');
    const std::string second(3000, 'b');
    // Guards firstSeen, which the main thread sets and the peer thread waits for. The test reads
    // secondSent only after the join, so it needs no lock there.
    std::mutex mutex;
    std::condition_variable changed;
    bool firstSeen = false;
    bool secondSent = false;
    std::thread peer([&] {
        // A socket may accept only part of the bytes, so this repeats until all are sent. A
        // timeout or an error gives false.
        auto sendAll = [](NSocket* socket, const std::string& bytes) {
            for (size_t at = 0; at < bytes.size();) {
                uint64_t sent = 0;
                if (socket->pollWriteWithTimeout(30) != 0
                    || socket->send(bytes.data() + at, bytes.size() - at, &sent, nullptr) != 0)
                    return false;
                at += sent;
            }
            return true;
        };
        NSmartPtr<NSocket> client;
        if (server->acceptWithTimeout(&client, 30) != 0)
            return;
        std::string received;
        // Reads up to the blank line that ends the request head; the request is a GET, so no body
        // follows. A count of 0 means the client has closed.
        while (received.find("\r\n\r\n") == std::string::npos) {
            char buffer[4096];
            uint64_t count = 0;
            if (client->pollReadWithTimeout(30) != 0 || client->receive(buffer, sizeof buffer, &count, nullptr) != 0
                || count == 0)
                return;
            received.append(buffer, count);
        }
        // The length announces both parts, 4000 bytes, so after the first 1000 the client knows
        // that more is to come and cannot take the pause for the end.
        std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(first.size() + second.size())
            + "\r\nConnection: close\r\n\r\n";
        if (!sendAll(client, head + first))
            return;
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate form also covers a notification that came before the wait began. If the
        // start of the body is not seen within 30 seconds, the second part is not sent, secondSent
        // stays false, and closing the socket cuts the body short.
        if (changed.wait_for(lock, std::chrono::seconds(30), [&] { return firstSeen; })) {
            sendAll(client, second);
            secondSent = true;
        }
        lock.unlock();
        client->close();
    });
    auto made = connectionTo("http://127.0.0.1:" + std::to_string(server->localEndpoint()->port()) + "/paused");
    made->start();
    // The condition runs on the main thread, where the recorder is also filled, so m_body needs no
    // lock; only firstSeen is shared with the peer thread. Setting it again on later passes does
    // no harm.
    bool ended = runMainLoopUntil([&] {
        if (m_recorder->m_body.size() >= first.size()) {
            std::lock_guard<std::mutex> lock(mutex);
            firstSeen = true;
            changed.notify_all();
        }
        return m_recorder->m_done;
    });
    // Joined before any fatal assertion: ASSERT_TRUE returns from the test on failure, and
    // destroying a thread that is still joinable would terminate the whole program.
    peer.join();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(secondSent) << "the first part never reached the subscriber";
    EXPECT_EQ(m_recorder->m_events, (Events { "response 200", "finish" }));
    EXPECT_EQ(m_recorder->m_body, first + second);
    EXPECT_TRUE(m_recorder->m_onMainThread);
}

// A subscriber may keep the pieces it was given: a kept piece never changes afterwards, while the
// others may be reused. Every other piece is kept and compared at the end with what it held.
TEST_P(NHTTPConnectionTest, PiecesASubscriberKeepsStayAsTheyWere)
{
    // Pieces 0, 2, 4 and so on are held by reference, while the others are let go and leave the
    // client free to reuse them. The text of every piece is copied as it arrives, to compare with
    // later.
    struct Keeper final : public NObject {
        void data(NHTTPConnection*, NData* data)
        {
            // The index is taken before the push below, so it is the place where this piece's text
            // is about to be stored.
            if (m_seen.size() % 2 == 0)
                m_kept.emplace_back(m_seen.size(), data);
            m_seen.push_back(data->stdString());
        }
        std::vector<std::string> m_seen;
        std::vector<std::pair<size_t, NSmartPtr<NData>>> m_kept;
    };
    auto keeper = nMake<Keeper>();
    auto made = connection("/big");
    // Subscribed beside the recorder, which connection() has already attached, so both receive
    // every piece.
    made->didReceiveData.add(keeper.get(), &Keeper::data);
    ASSERT_TRUE(run(made));
    EXPECT_EQ(m_recorder->m_events, (Events { "response 200", "finish" }));
    std::string expected;
    // Rebuilds the 1 MiB body the peer sends. The i / 251 term keeps the pattern from repeating
    // every 256 bytes: byte 0 is 0, but byte 256 is 1792 + 1 = 1793, which leaves 1. Pieces that
    // are swapped, lost or overwritten therefore show up.
    for (size_t i = 0; i < 1024 * 1024; ++i)
        expected += char((i * 7 + i / 251) & 0xFF);
    // Compared inside EXPECT_TRUE so that a failure prints the size and not a megabyte of bytes.
    EXPECT_TRUE(m_recorder->m_body == expected) << "body of " << m_recorder->m_body.size() << " bytes differs";
    for (const auto& [index, piece] : keeper->m_kept)
        EXPECT_TRUE(piece->stdString() == keeper->m_seen[index]) << "kept piece " << index << " changed";
}

// Runs every case of the fixture twice, and the name suffix tells which client a failure belongs
// to.
INSTANTIATE_TEST_SUITE_P(Clients, NHTTPConnectionTest, ::testing::Values(false, true),
    [](const auto& info) { return std::string(info.param ? "System" : "OwnSockets"); });

// Checks the proposals without any connection. Authorization and Cookie survive only if scheme,
// host and port all stay the same, while other fields such as X-Mine are kept in every row. The
// method and body also stay, except for a 303, which turns into a GET without a body.
TEST(NHTTPConnectionRedirectTest, ProposedRequests)
{
    auto current
        = NMutableHTTPRequest::requestWithURL(NURL::URLWithString(NSTR("http://h.test:8080/a/b?q=1")), NSTR("POST"));
    current->setBody(dataOf("body"));
    current->header()->replaceField(NSTR("Authorization"), NSTR("Basic x"));
    current->header()->replaceField(NSTR("Cookie"), NSTR("a=1"));
    current->header()->replaceField(NSTR("X-Mine"), NSTR("kept"));
    // Locations are resolved against the current address: "c" replaces the last path segment and
    // drops the old query, giving /a/c, and "//h.test:9090/p" takes over only the scheme. The
    // https row keeps host and port 8080, yet loses its credentials because the scheme differs.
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
        // Fatal, because every check below goes through the proposed request.
        ASSERT_NE(proposed, nullptr) << c.location;
        EXPECT_EQ(text(proposed->url()->absoluteString()), c.url) << c.location;
        EXPECT_EQ(text(proposed->method()), c.method) << c.location;
        EXPECT_EQ(proposed->body() != nullptr, c.body) << c.location;
        EXPECT_EQ(proposed->header()->valueForField(NSTR("Authorization")) != nullptr, c.credentials) << c.location;
        EXPECT_EQ(proposed->header()->valueForField(NSTR("Cookie")) != nullptr, c.credentials) << c.location;
        EXPECT_EQ(text(proposed->header()->valueForField(NSTR("X-Mine"))), "kept") << c.location;
    }
    // The base address has no path at all, so resolving "c" must supply the slash after the port.
    auto root = NHTTPRequest::requestWithURL(NURL::URLWithString(NSTR("http://h.test:8080")));
    EXPECT_EQ(
        text(NHTTPConnection::redirectRequest(root, str("c"), 302)->url()->absoluteString()), "http://h.test:8080/c");
    // Only the step from https to http counts as a downgrade; the opposite direction does not.
    EXPECT_TRUE(NHTTPConnection::isSecureDowngrade(
        NURL::URLWithString(NSTR("https://a/")), NURL::URLWithString(NSTR("http://a/"))));
    EXPECT_FALSE(NHTTPConnection::isSecureDowngrade(
        NURL::URLWithString(NSTR("http://a/")), NURL::URLWithString(NSTR("https://a/"))));
}

} // namespace
