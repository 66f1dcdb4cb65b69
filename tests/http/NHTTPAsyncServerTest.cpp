// The asynchronous HTTP server over loopback sockets: keep-alive only when asked, the body limit, the
// fields it sets, the loopback Host rule, authorized upgrades, Basic authorization, the idle check on a
// clock the test moves, and the install token's file.
#include "http/NHTTPAsyncServer.h"

#include <atomic>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "CvShared/SocketTestSupport.h"
#include "CvShared/io/NBase64.h"
#include "CvShared/threads/NRunLoop.h"
#include "CvShared/threads/NSync.h"
#include "http/HTTPTestSupport.h"
#include "http/NWebSocketClient.h"

namespace {

using httptest::str;

// Seconds. The upper bound of each single wait on a socket or on the loop thread; a passing test
// normally gets nowhere near it.
constexpr double kWait = 30.0;

// The server on a run loop of its own thread; the test talks to it through plain sockets.
class ServerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The server is built here but not started, so that a test can still set credentials,
        // listeners and handler options while no other thread runs. Each test calls start() when
        // it is ready.
        m_listener = listener();
        m_port = m_listener->localEndpoint()->port();
        m_server = nMake<NHTTPAsyncServer>(NArray::arrayWithObject(m_listener));
        // The server measures idle time with m_now, which moves only when a test adds to it, so
        // the idle limits can be checked without waiting.
        m_server->setClock([this] { return m_now.load(); });
        m_handler = nMake<Handler>();
        m_loop = NRunLoop::create();
    }
    void TearDown() override
    {
        // The loop thread is joined before the server is stopped, so stop() never runs beside a
        // callback on that thread. A test that ended before start() has no thread to join.
        if (m_thread.joinable()) {
            m_running = false;
            m_thread.join();
        }
        if (m_server != nullptr)
            m_server->stop();
    }

    void start()
    {
        // The order matters: the handler is connected before the server can take a request, and
        // the thread comes last, so that everything before it runs without a second thread.
        m_server->requestReceived().add(m_handler.get(), &Handler::request);
        m_server->start(m_loop);
        m_thread = std::thread([this] {
            while (m_running)
                m_loop->runForInterval(0.02);
        });
    }

    // Answers with JSON-free text: the method, the target and the body's length.
    struct Handler final : NObject {
        void request(NHTTPAsyncServer* server, NHTTPAsyncServerConnection* connection, NHTTPRequest* request)
        {
            // Counted on the loop thread and read by the test thread, hence atomic. Tests use it
            // to show that refused requests never got this far.
            ++requests;
            NSmartPtr<NData> body = request->body();
            // A GET without a body gives "GET /plain 0"; a missing body object counts as length 0.
            std::string text = request->method()->stdString() + " " + request->url()->relativeString()->stdString()
                + " " + std::to_string(body != nullptr ? body->length() : 0);
            NSmartPtr<NHTTPResponse> response = NHTTPResponse::responseWithText(str(text));
            // A plain bool is enough because a test sets it before start() creates the loop
            // thread. The three fields show which of the handler's own values the server keeps and
            // which it replaces.
            if (ownFields) {
                response->header()->setField(str("Date"), str("Sun, 6 Nov 1994 08:49:37 GMT"));
                response->header()->setField(str("Server"), str("handler/2"));
                response->header()->setField(str("Connection"), str("upgrade-me"));
            }
            server->writeResponse(connection, response, false);
        }
        std::atomic<int> requests { 0 };
        bool ownFields = false;
    };

    // A simple HTTP client for one connection. pending holds bytes that were received but not yet
    // handed out, so what follows an answer, such as another answer or a WebSocket frame, isn't
    // lost.
    struct Client {
        NSmartPtr<NSocket> socket;
        std::string pending;

        explicit Client(int64_t port)
        {
            socket = NSocket::createTCP(NSocketAddress::kFamilyIPv4);
            EXPECT_EQ(socket->connectWithTimeout(loopback(port), kWait), 0);
        }
        void send(const std::string& bytes)
        {
            size_t at = 0;
            while (at < bytes.size()) {
                uint64_t sent = 0;
                int32_t result = socket->sendTo(bytes.data() + at, bytes.size() - at, &sent, nullptr);
                // The socket's buffer is full: wait until it can be written and try the same bytes
                // again. at moves only by what was really sent, so a partial send goes on where it
                // stopped. The half-megabyte body relies on this.
                if (result == kNResultSocketInProgress) {
                    ASSERT_EQ(socket->pollWriteWithTimeout(kWait), 0);
                    continue;
                }
                ASSERT_EQ(result, 0);
                at += sent;
            }
        }
        // More bytes into pending: false at the end of the stream or on time-out.
        bool receiveMore()
        {
            char buffer[65536];
            for (;;) {
                uint64_t count = 0;
                NSmartPtr<NSocketEndpoint> from;
                int32_t result = socket->receive(buffer, sizeof buffer, &count, &from);
                // A successful read of 0 bytes is the end of the stream. It fails this test, then
                // matches neither of the two "try again" results below and so returns false.
                if (result == kNResultOK && count > 0) {
                    pending.append(buffer, count);
                    return true;
                }
                if (result != kNResultSocketEmpty && result != kNResultSocketInProgress)
                    return false;
                if (socket->pollReadWithTimeout(kWait) != 0)
                    return false;
            }
        }
        // One answer: header and Content-Length body; empty when the connection ended first.
        std::string response()
        {
            size_t end;
            while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
                if (!receiveMore())
                    return "";
            }
            std::string header = pending.substr(0, end + 4);
            size_t length = 0;
            // Searching for the line break as well makes sure that the name starts a line. lower()
            // keeps the length of the text, so the position found also holds in header.
            size_t field = lower(header).find("\r\ncontent-length: ");
            if (field != std::string::npos)
                length = std::strtoul(header.c_str() + field + 18, nullptr, 10);
            while (pending.size() < end + 4 + length) {
                if (!receiveMore())
                    return "";
            }
            std::string answer = pending.substr(0, end + 4 + length);
            // Only this answer is taken out. Without the field length is 0, so after a 101 answer
            // the frames that came with it stay in pending.
            pending.erase(0, answer.size());
            return answer;
        }
        bool closedByPeer()
        {
            while (receiveMore()) { }
            return true;
        }
        static std::string lower(std::string text)
        {
            // The cast to unsigned char is needed because tolower is undefined for negative
            // values, which a plain char can hold for bytes above 127.
            for (char& c : text)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return text;
        }
    };

    // Runs the call on the server's loop thread and waits for it, as the server's own timer would.
    void onLoop(std::function<void()> call)
    {
        // Set on the loop thread and polled by the test thread. call and done are captured by
        // reference, which works because this method waits for the call before it returns.
        std::atomic<bool> done { false };
        m_loop->performSelector(NSelector::withFunction([&] {
            call();
            done = true;
        }),
            false);
        double deadline = NMonotonicSeconds() + kWait;
        while (!done && NMonotonicSeconds() < deadline)
            std::this_thread::yield();
        ASSERT_TRUE(done);
    }

    std::string host() const { return "127.0.0.1:" + std::to_string(m_port); }
    std::string get(const std::string& path, const std::string& extra = "") const
    {
        // extra is put in front of the blank line that ends the header, so each field in it has to
        // bring its own line break, as in "Connection: keep-alive\r\n".
        return "GET " + path + " HTTP/1.1\r\nHost: " + host() + "\r\n" + extra + "\r\n";
    }

    NSmartPtr<NServerSocket> m_listener;
    int64_t m_port = 0;
    NSmartPtr<NHTTPAsyncServer> m_server;
    NSmartPtr<Handler> m_handler;
    NSmartPtr<NRunLoop> m_loop;
    // In microseconds, as the tests step it: adding 30000000 means 30 s. Atomic because the
    // server's clock may read it on the loop thread while a test changes it.
    std::atomic<uint64_t> m_now { 1000000000 };
    std::atomic<bool> m_running { true };
    std::thread m_thread;
};

bool has(const std::string& response, const std::string& text)
{
    return response.find(text) != std::string::npos;
}

TEST_F(ServerFixture, KeepsTheConnectionOnlyWhenAsked)
{
    // HTTP/1.1 connections normally stay open by default. This server is stricter: without a
    // Connection field it answers "close" and ends the connection after one answer.
    start();
    {
        Client client(m_port);
        client.send(get("/plain"));
        std::string answer = client.response();
        EXPECT_TRUE(has(answer, "HTTP/1.1 200")) << answer;
        EXPECT_TRUE(has(answer, "Connection: close\r\n")) << answer;
        EXPECT_TRUE(has(answer, "Server: NHTTPAsyncServer/1.0\r\n")) << answer;
        EXPECT_TRUE(has(answer, "GET /plain 0")) << answer;
        EXPECT_TRUE(client.closedByPeer());
    }
    Client client(m_port);
    // Written with capitals here and in small letters below, as the value has to be matched
    // without regard to case.
    client.send(get("/one", "Connection: Keep-Alive\r\n"));
    std::string first = client.response();
    EXPECT_TRUE(has(first, "Connection: keep-alive\r\n")) << first;
    // Sent on the same socket: an answer to it proves that the connection really stayed open, not
    // only that the field said so.
    client.send(get("/two", "Connection: keep-alive\r\n"));
    std::string second = client.response();
    EXPECT_TRUE(has(second, "GET /two 0")) << second;
}

TEST_F(ServerFixture, ReadsBodiesUpToTheLimitAndRefusesLargerOrUnmeasured)
{
    start();
    // Exactly the limit, 524288 bytes, which must still be served. The first refused case below
    // declares one byte more, so the two together fix the boundary.
    std::string body(NHTTPAsyncServer::kMaxContentLength, 'b');
    Client client(m_port);
    client.send("POST /up HTTP/1.1\r\nHost: " + host() + "\r\nContent-Length: " + std::to_string(body.size())
        + "\r\n\r\n" + body);
    std::string answer = client.response();
    EXPECT_TRUE(has(answer, "POST /up 524288")) << answer.substr(0, 300);

    // Refused from the header alone, with a reason a JSON client reads, and the connection closed.
    const struct {
        const char* field;
        const char* status;
        const char* body;
    } refused[] = {
        { "Content-Length: 524289", "HTTP/1.1 413 ", "{\"error\":\"Request body too large\"}" },
        { "Content-Length: 5242880", "HTTP/1.1 413 ", "{\"error\":\"Request body too large\"}" },
        { "Transfer-Encoding: chunked", "HTTP/1.1 411 ", "{\"error\":\"Length required\"}" },
    };
    for (const auto& c : refused) {
        Client large(m_port);
        // Only the header is sent, never the body it announces. A server that waited for the body
        // would leave this client without an answer.
        large.send("POST /up HTTP/1.1\r\nHost: " + host() + "\r\n" + c.field + "\r\n\r\n");
        std::string refusal = large.response();
        // rfind with position 0 looks only at the very start of the text, so the status has to
        // open the answer.
        EXPECT_EQ(refusal.rfind(c.status, 0), 0u) << refusal;
        EXPECT_TRUE(has(refusal, "Content-Type: application/json\r\n")) << refusal;
        EXPECT_TRUE(has(refusal, std::string("\r\n\r\n") + c.body)) << refusal;
        EXPECT_TRUE(large.closedByPeer()) << c.field;
    }
    // Only the body of exactly the limit reached the handler; the refused requests were answered
    // by the server itself.
    EXPECT_EQ(m_handler->requests.load(), 1);
}

TEST_F(ServerFixture, KeepsTheHandlersDateAndServerButNotItsConnection)
{
    m_handler->ownFields = true;
    start();
    Client client(m_port);
    client.send(get("/", "Connection: keep-alive\r\n"));
    std::string answer = client.response();
    EXPECT_TRUE(has(answer, "Date: Sun, 6 Nov 1994 08:49:37 GMT\r\n")) << answer;
    EXPECT_TRUE(has(answer, "Server: handler/2\r\n")) << answer;
    // The client asked for keep-alive, and the server's own decision about the connection replaces
    // the handler's value.
    EXPECT_TRUE(has(answer, "Connection: keep-alive\r\n")) << answer;
    EXPECT_FALSE(has(answer, "upgrade-me")) << answer;
}

TEST_F(ServerFixture, RefusesHostsOtherThanLoopbackWithItsPort)
{
    start();
    std::string port = std::to_string(m_port);
    struct Case {
        std::string hostLine;
        bool served;
    } cases[] = {
        { "Host: 127.0.0.1:" + port + "\r\n", true },
        { "Host: LocalHost:" + port + "\r\n", true },
        { "Host: [::1]:" + port + "\r\n", true },
        { "Host: rebound.example:" + port + "\r\n", false },
        { "Host: 127.0.0.1:1\r\n", false },
        { "Host: 127.0.0.1\r\n", false },
        { "", false },
    };
    for (const Case& c : cases) {
        Client client(m_port);
        client.send("GET /h HTTP/1.1\r\n" + c.hostLine + "\r\n");
        std::string answer = client.response();
        if (c.served) {
            EXPECT_TRUE(has(answer, "HTTP/1.1 200")) << c.hostLine << answer;
        } else {
            EXPECT_TRUE(has(answer, "HTTP/1.1 403")) << c.hostLine << answer;
            EXPECT_TRUE(client.closedByPeer());
        }
    }
    // The three served cases and no others: a refused Host must not reach the handler.
    EXPECT_EQ(m_handler->requests.load(), 3);
}

// Takes over upgraded connections: sends "hi" at once and keeps every binary byte it reads.
struct Upgrades final : NObject {
    void opened(NHTTPAsyncServer*, NHTTPRequest*, NWebSocketInputStream* input, NWebSocketOutputStream* output)
    {
        NRecursiveLock lock(mutex);
        // Held because the loop thread fills these members while the test thread reads data. The
        // parameters hide the members of the same name, hence this->.
        this->input = input;
        this->output = output;
        output->writeAsync(loop, "hi", 2, nullptr);
        // Reading starts on the loop that serves the connection, so received() is called from
        // there.
        input->startAsyncRead(loop, NSelectorMake(this, &Upgrades::received));
    }
    void received(NWebSocketInputStream*, int32_t result, int32_t opcode, const uint8_t* bytes, uint64_t count, bool)
    {
        NRecursiveLock lock(mutex);
        // Failed reads and frames that aren't binary are ignored; the test waits for the exact
        // text instead.
        if (result == 0 && opcode == NWebSocketFrame::kBinary)
            data.append(reinterpret_cast<const char*>(bytes), count);
    }
    std::string received()
    {
        // Returns a copy made under the lock, so the caller can compare it while more bytes
        // arrive.
        NRecursiveLock lock(mutex);
        return data;
    }
    NRecursiveMutex mutex;
    NSmartPtr<NRunLoop> loop;
    NSmartPtr<NWebSocketInputStream> input;
    NSmartPtr<NWebSocketOutputStream> output;
    std::string data;
};

TEST_F(ServerFixture, UpgradesOnlyAuthorizedRequestsOfItsOwnOrigin)
{
    auto upgrades = nMake<Upgrades>();
    // opened() uses this loop for its first write and read, so it has to be set before start()
    // lets a client in.
    upgrades->loop = m_loop;
    m_server->webSocketOpened().add(upgrades.get(), &Upgrades::opened);
    m_server->setCredentials(str("owner"), str("secret"));
    start();
    std::string port = std::to_string(m_port);
    // The accept value of an upgrade is computed from this key alone, so a fixed key allows a
    // fixed Sec-WebSocket-Accept to be expected below.
    std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
    std::string basic = "Authorization: Basic " + NBase64Encode(httptest::dataOf("owner:secret"))->stdString() + "\r\n";
    auto upgrade = [&](const std::string& extra, const std::string& version = "13") {
        return get("/ws",
            "Upgrade: WebSocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key
                + "\r\nSec-WebSocket-Version: " + version + "\r\n" + extra);
    };
    // Each of the first four cases breaks a single rule. The wrong origins come with the right
    // password, which shows that credentials alone aren't enough. An origin on the loopback
    // address but another port counts as foreign too. With version 12 the request isn't taken as
    // an upgrade at all and gets the handler's ordinary 200.
    struct Case {
        const char* name;
        std::string request;
        const char* status;
    } cases[] = {
        { "no credentials", upgrade(""), "403" },
        { "wrong password",
            upgrade("Authorization: Basic " + NBase64Encode(httptest::dataOf("owner:guess"))->stdString() + "\r\n"),
            "403" },
        { "another origin", upgrade(basic + "Origin: http://evil.example\r\n"), "403" },
        { "own origin on another port", upgrade(basic + "Origin: http://127.0.0.1:1\r\n"), "403" },
        { "version 12 is no upgrade", upgrade(basic, "12"), "200" },
    };
    for (const Case& c : cases) {
        Client client(m_port);
        client.send(c.request);
        std::string answer = client.response();
        EXPECT_TRUE(has(answer, std::string("HTTP/1.1 ") + c.status)) << c.name << "\n" << answer;
        EXPECT_FALSE(has(answer, "101")) << c.name;
    }

    // Authorized, from its own origin, with a client frame in the same packet as the request.
    Client client(m_port);
    NSmartPtr<NMutableData> frame = NWebSocketFrame::build(NWebSocketFrame::kBinary, "early", 5, true);
    // Request and frame leave as one block, so the server may read bytes of the frame together
    // with the header. It has to pass them on to the WebSocket input, or "early" would never
    // arrive.
    client.send(upgrade(basic + "Origin: http://localhost:" + port + "\r\n") + frame->stdString());
    std::string answer = client.response();
    EXPECT_TRUE(has(answer, "HTTP/1.1 101")) << answer;
    EXPECT_TRUE(has(answer, "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n")) << answer;
    EXPECT_FALSE(has(answer, "Content-Length")) << answer;
    // response() may already have received part of the server's frame, so pending is looked at
    // before more is read.
    while (client.pending.size() < 4 && client.receiveMore()) { }
    // 0x82 is a final binary frame, 0x02 an unmasked payload of 2 bytes, and "hi" the payload: 4
    // bytes in all.
    EXPECT_EQ(client.pending.substr(0, 4), std::string("\x82\x02hi", 4));
    double deadline = NMonotonicSeconds() + kWait;
    while (upgrades->received() != "early" && NMonotonicSeconds() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(upgrades->received(), "early");
    // After the upgrade the connection no longer counts among the server's HTTP connections.
    EXPECT_EQ(m_server->connectionCount(), 0u);
    // upgrades goes at the end of this test, while the loop thread runs on until TearDown. Reading
    // is therefore stopped first, and on the loop thread, so that no read callback is under way at
    // the same time.
    onLoop([&] { upgrades->input->stopAsyncRead(); });
}

TEST(NHTTPAsyncServerTest, BasicAuthorization)
{
    // A null argument leaves the field out altogether, which is a different case from a field with
    // an unusable value.
    auto request = [](const char* authorization) {
        NSmartPtr<NMutableHTTPRequest> made
            = NMutableHTTPRequest::requestWithURL(NURL::URLWithString(str("http://127.0.0.1:1/")));
        if (authorization != nullptr)
            made->header()->setField(str("Authorization"), str(authorization));
        return made;
    };
    // The password holds a character of two UTF-8 bytes, so the check must compare the decoded
    // bytes with the configured text in UTF-8.
    std::string good = "Basic " + NBase64Encode(httptest::dataOf("user:p\xC3\xA4ss"))->stdString();
    std::string small = "basic " + NBase64Encode(httptest::dataOf("user:p\xC3\xA4ss"))->stdString();
    std::string wrong = "Basic " + NBase64Encode(httptest::dataOf("user:pass"))->stdString();
    // A null user or password means that it isn't configured, and then nothing passes, not even a
    // request that sends nothing either: two missing values don't count as a match. The scheme
    // must be spelled "Basic" exactly. "Basi" is shorter than the prefix "Basic ", so the length
    // has to be checked before anything is cut off.
    struct Case {
        const char* name;
        const char* authorization;
        const char* user;
        const char* password;
        bool passes;
    } cases[] = {
        { "matching", good.c_str(), "user", "p\xC3\xA4ss", true },
        { "no user configured", good.c_str(), nullptr, "p\xC3\xA4ss", false },
        { "no password configured", good.c_str(), "user", nullptr, false },
        { "nothing configured, nothing sent", nullptr, nullptr, nullptr, false },
        { "scheme in small letters", small.c_str(), "user", "p\xC3\xA4ss", false },
        { "wrong password", wrong.c_str(), "user", "p\xC3\xA4ss", false },
        { "no field", nullptr, "user", "p\xC3\xA4ss", false },
        { "too short", "Basi", "user", "p\xC3\xA4ss", false },
        { "scheme only", "Basic ", "user", "p\xC3\xA4ss", false },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NHTTPAsyncServer::checkBasicAuthorization(request(c.authorization),
                      c.user != nullptr ? str(c.user) : nullptr, c.password != nullptr ? str(c.password) : nullptr),
            c.passes)
            << c.name;
    }
}

TEST_F(ServerFixture, IdleCheckDropsSilentConnectionsAndThoseIdleTooLong)
{
    start();
    Client silent(m_port);
    Client active(m_port);
    active.send(get("/", "Connection: keep-alive\r\n"));
    EXPECT_TRUE(has(active.response(), "200"));
    double deadline = NMonotonicSeconds() + kWait;
    // The silent client sends nothing that could be answered, so the count is the only sign that
    // the server has accepted it. Without this wait the first idle check could run too early.
    while (m_server->connectionCount() < 2 && NMonotonicSeconds() < deadline)
        std::this_thread::yield();
    ASSERT_EQ(m_server->connectionCount(), 2u);
    // 30 s on: the silent one never had a request and goes; the active one stays.
    m_now += 30000000;
    onLoop([this] { m_server->dropIdleConnections(); });
    EXPECT_EQ(m_server->connectionCount(), 1u);
    EXPECT_TRUE(silent.closedByPeer());
    // The active connection has now been idle for exactly 60 s and still stays. One second more,
    // 61 s, is over the limit and ends it.
    m_now += 30000000;
    onLoop([this] { m_server->dropIdleConnections(); });
    EXPECT_EQ(m_server->connectionCount(), 1u);
    m_now += 1000000;
    onLoop([this] { m_server->dropIdleConnections(); });
    EXPECT_EQ(m_server->connectionCount(), 0u);
    EXPECT_TRUE(active.closedByPeer());
}

TEST(NHTTPAsyncServerTest, InstallTokenIsMadeOnceInAPrivateFile)
{
    // Falls back to /tmp when HOME isn't set. The folder may be there from an earlier run, and a
    // leftover token file is removed, so the first call below has to make a new one.
    std::string folder = std::string(std::getenv("HOME") != nullptr ? std::getenv("HOME") : "/tmp") + "/token-test";
    ::mkdir(folder.c_str(), 0700);
    std::string path = folder + "/api-token";
    ::unlink(path.c_str());
    NSmartPtr<NString> token = NHTTPAsyncServer::installToken(str(path));
    ASSERT_NE(token, nullptr);
    std::string text = token->stdString();
    // 64 hexadecimal digits stand for 32 bytes.
    EXPECT_EQ(text.size(), 64u);
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos);
    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type bits of st_mode and leaves the permissions: read and write for
    // the owner, nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    NSmartPtr<NString> again = NHTTPAsyncServer::installToken(str(path));
    ASSERT_NE(again, nullptr);
    // The second call has to return the stored token, not make a new one, or clients holding the
    // first would be locked out.
    EXPECT_EQ(again->stdString(), text);
    // A file others can read is no secret any more.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    // The file still holds the same token, but with mode 0644 installToken returns null instead of
    // using it.
    EXPECT_EQ(NHTTPAsyncServer::installToken(str(path)), nullptr);
    ::unlink(path.c_str());
}

} // namespace
