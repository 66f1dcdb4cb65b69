// One exchange against scripted loopback servers: bodies by length, chunks and to the end of the
// stream, answers without body, cut-short bodies, cookies, and which connections go back to the pool.
#include "http/NHTTPSimpleConnection.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "CvShared/CryptoTestStreams.h"
#include "CvShared/SocketTestSupport.h"
#include "CvShared/io/NGZipStream.h"
#include "http/NHTTPConnectionSynchronous.h"

namespace {

// Serves scripted answers: for each accepted connection, for each of its answers, waits for a whole
// request header, then writes the answer byte by byte or at once; closes after the last one.
class ScriptedServer {
public:
    struct Connection {
        std::vector<std::string> answers;
        bool bytewise = false;
    };

    explicit ScriptedServer(std::vector<Connection> script)
        : m_server(listener())
        , m_port(m_server->localEndpoint()->port())
    {
        m_thread = std::thread([this, script = std::move(script)] {
            for (const Connection& connection : script) {
                NSmartPtr<NSocket> client;
                if (m_server->acceptWithTimeout(&client, 10) != 0)
                    return;
                ++m_accepted;
                std::string received;
                for (const std::string& answer : connection.answers) {
                    size_t end;
                    while ((end = received.find("\r\n\r\n")) == std::string::npos) {
                        char buffer[4096];
                        uint64_t count = 0;
                        if (client->pollReadWithTimeout(10) != 0
                            || client->receive(buffer, sizeof buffer, &count, nullptr) != 0 || count == 0)
                            return;
                        received.append(buffer, count);
                    }
                    m_requests.push_back(received.substr(0, end + 4));
                    received.erase(0, end + 4);
                    for (size_t at = 0; at < answer.size();) {
                        size_t step = connection.bytewise ? 1 : answer.size() - at;
                        uint64_t sent = 0;
                        if (client->pollWriteWithTimeout(10) != 0
                            || client->send(answer.data() + at, step, &sent, nullptr) != 0)
                            return;
                        at += sent;
                    }
                }
                client->close();
            }
        });
    }
    ~ScriptedServer() { join(); }
    void join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

    int m_accepted = 0;
    std::vector<std::string> m_requests;

private:
    NSmartPtr<NServerSocket> m_server;
    int64_t m_port;
    std::thread m_thread;
};

struct Exchange {
    int32_t result = 1;
    int32_t status = 0;
    std::string body;
    size_t largestPiece = 0;
    int events = 0;
};

class Collector final : public NObject {
public:
    void response(NHTTPSimpleConnection*, NHTTPResponse* response) { m_exchange.status = response->statusCode(); }
    void data(NHTTPSimpleConnection*, NMutableData* data)
    {
        m_exchange.body.append(reinterpret_cast<const char*>(data->bytes()), data->length());
        m_exchange.largestPiece = std::max<size_t>(m_exchange.largestPiece, data->length());
    }
    void finished(NHTTPSimpleConnection*)
    {
        m_exchange.result = 0;
        ++m_exchange.events;
    }
    void failed(NHTTPSimpleConnection*, NError* error)
    {
        m_exchange.result = error->code();
        ++m_exchange.events;
    }
    Exchange m_exchange;
};

class NHTTPSimpleConnectionTest : public ::testing::Test {
protected:
    Exchange fetch(const std::string& url, bool pipelining = true, const char* method = "GET")
    {
        auto request = NHTTPRequest::requestWithURL(
            NURL::URLWithString(NString::stringWithUTF8String(url.c_str())), NString::stringWithUTF8String(method));
        auto connection = nMake<NHTTPSimpleConnection>(request, pipelining);
        connection->setConnectionManager(m_pool);
        connection->setCookieManager(m_jar);
        connection->setUseProxySettings(false);
        connection->setTimeout(10);
        auto collector = nMake<Collector>();
        connection->didReceiveResponse.add(collector.get(), &Collector::response);
        connection->didReceiveData.add(collector.get(), &Collector::data);
        connection->didFinishLoading.add(collector.get(), &Collector::finished);
        connection->didFailWithError.add(collector.get(), &Collector::failed);
        connection->runSynchronously();
        return collector->m_exchange;
    }
    NSmartPtr<NHTTPConnectionManager> m_pool = nMake<NHTTPConnectionManager>();
    NSmartPtr<NHTTPCookieManager> m_jar = nMake<NHTTPCookieManager>();
};

std::string gzipped(const std::string& text)
{
    auto sink = nMake<test::CollectingOutputStream>();
    auto zip = nMake<NGZipStream>(2);
    zip->setOutputStream(sink);
    zip->write(text.data(), text.size());
    zip->finish();
    return sink->m_bytes;
}

std::string chunkedBytewise(const std::string& text, size_t size)
{
    std::string framed;
    for (size_t at = 0; at < text.size(); at += size) {
        std::string piece = text.substr(at, size);
        char line[32];
        std::snprintf(line, sizeof line, "%zX;ext=1\r\n", piece.size());
        framed += line + piece + "\r\n";
    }
    return framed + "0\r\n\r\n";
}

TEST_F(NHTTPSimpleConnectionTest, BodiesAndWhichConnectionsAreKept)
{
    std::string big(20000, 'b');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = char('a' + i % 26);
    std::string zipped = gzipped(big);
    struct Case {
        const char* name;
        std::string answer;
        const char* method;
        int32_t result;
        int32_t status;
        std::string body;
        bool kept;
    } cases[] = {
        { "Length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", "GET", 0, 200, "hello", true },
        { "ZeroLength", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "GET", 0, 200, "", true },
        { "Chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunkedBytewise(big, 3000), "GET", 0,
            200, big, true },
        { "ChunkedWinsOverLength",
            "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "GET",
            0, 200, "hello", true },
        { "GzipByLength",
            "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(zipped.size()) + "\r\n\r\n"
                + zipped,
            "GET", 0, 200, big, true },
        { "GzipChunked",
            "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n"
                + chunkedBytewise(zipped, 1000),
            "GET", 0, 200, big, true },
        { "HeadDeclaresALength", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", "HEAD", 0, 200, "", true },
        { "NoContentDeclaresALength", "HTTP/1.1 204 No Content\r\nContent-Length: 9\r\n\r\n", "GET", 0, 204, "", true },
        { "NotModified", "HTTP/1.1 304 Not Modified\r\nContent-Length: 9\r\n\r\n", "GET", 0, 304, "", true },
        { "LengthBeyond32Bits", "HTTP/1.1 200 OK\r\nContent-Length: 5000000000\r\n\r\nabc", "GET", kNResultEOF, 200,
            "abc", false },
        { "CutShortByLength", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello", "GET", kNResultEOF, 200, "hello",
            false },
        { "CutShortBeforeLastChunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", "GET",
            kNResultEOF, 200, "hello", false },
        { "CutShortGzip", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + zipped.substr(0, zipped.size() / 2),
            "GET", kNResultEOF, 200, "", false },
        { "HTTP10ReadToEnd", "HTTP/1.0 200 OK\r\n\r\nuntil the end", "GET", 0, 200, "until the end", false },
        { "ConnectionClose", "HTTP/1.1 200 OK\r\nConnection: CLOSE\r\nContent-Length: 2\r\n\r\nok", "GET", 0, 200, "ok",
            false },
        { "BadLength", "HTTP/1.1 200 OK\r\nContent-Length: 12x\r\n\r\n", "GET", kNResultFail, 0, "", false },
    };
    for (bool bytewise : { false, true }) {
        for (const Case& test : cases) {
            SCOPED_TRACE(testing::Message() << test.name << (bytewise ? " bytewise" : ""));
            m_pool = nMake<NHTTPConnectionManager>();
            ScriptedServer server({ { { test.answer }, bytewise } });
            Exchange exchange = fetch(server.url("/x"), true, test.method);
            server.join();
            EXPECT_EQ(exchange.result, test.result);
            EXPECT_EQ(exchange.status, test.status);
            if (std::string(test.name) != "CutShortGzip") {
                EXPECT_EQ(exchange.body, test.body);
            }
            EXPECT_LE(exchange.largestPiece, NHTTPSimpleConnection::kPieceSize);
            EXPECT_EQ(exchange.events, 1);
            EXPECT_EQ(m_pool->count(), test.kept ? 1u : 0u);
        }
    }
}

TEST_F(NHTTPSimpleConnectionTest, ReusesAKeptConnectionWithTheBytesAfterTheMessage)
{
    ScriptedServer server({ { { "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\none",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\ntwo\r\n0\r\n\r\n" } } });
    EXPECT_EQ(fetch(server.url("/1")).body, "one");
    EXPECT_EQ(fetch(server.url("/2")).body, "two");
    server.join();
    EXPECT_EQ(server.m_accepted, 1);
    ASSERT_EQ(server.m_requests.size(), 2u);
    EXPECT_NE(server.m_requests[0].find("Connection: Keep-Alive\r\n"), std::string::npos);
    EXPECT_NE(server.m_requests[0].find("Accept-Encoding: gzip\r\n"), std::string::npos);
}

TEST_F(NHTTPSimpleConnectionTest, AConnectionTheServerClosedCostsOneFreshAttempt)
{
    // The first connection answers once and closes; the pooled entry fails, a new one answers.
    ScriptedServer server({ { { "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\na" } },
        { { "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nb" } } });
    EXPECT_EQ(fetch(server.url()).body, "a");
    Exchange second = fetch(server.url());
    server.join();
    EXPECT_EQ(second.result, 0);
    EXPECT_EQ(second.body, "b");
    EXPECT_EQ(server.m_accepted, 2);
}

TEST_F(NHTTPSimpleConnectionTest, StoresEverySetCookieLineAndSendsThemBack)
{
    ScriptedServer server({ { { "HTTP/1.1 200 OK\r\nSet-Cookie: sessionid=abc; Path=/\r\n"
                                "Set-Cookie: csrftoken=xyz; Path=/\r\nSet-Cookie: evil=1; Domain=other.test\r\n"
                                "Content-Length: 0\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n" } } });
    fetch(server.url("/login"));
    fetch(server.url("/next"));
    server.join();
    ASSERT_EQ(server.m_requests.size(), 2u);
    EXPECT_NE(server.m_requests[1].find("Cookie: sessionid=abc; csrftoken=xyz\r\n"), std::string::npos)
        << server.m_requests[1];
}

TEST_F(NHTTPSimpleConnectionTest, WithoutPipeliningNothingIsPooled)
{
    ScriptedServer server({ { { "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok" } } });
    Exchange exchange = fetch(server.url(), false);
    server.join();
    EXPECT_EQ(exchange.body, "ok");
    EXPECT_EQ(m_pool->count(), 0u);
    EXPECT_NE(server.m_requests[0].find("Connection: Close\r\n"), std::string::npos);
}

TEST_F(NHTTPSimpleConnectionTest, FailuresBeforeAnyAnswer)
{
    EXPECT_EQ(
        fetch("http://127.0.0.1:" + std::to_string(refusingPort()) + "/").result, kNResultSocketConnectionRefused);
    EXPECT_EQ(fetch("foo://127.0.0.1/").result, kNResultFail);
    auto request = NHTTPRequest::requestWithURL(NURL::URLWithString(NSTR("http://127.0.0.1:1/")));
    auto connection = nMake<NHTTPSimpleConnection>(request, false);
    connection->start();
    EXPECT_EQ(connection->setTargetAddress(NSocketEndpoint::createWithString(NSTR("127.0.0.1"), 1)), kNResultNotReady);
    connection->cancel();
}

TEST(NHTTPConnectionGenericTest, SynchronousRequestCollectsAnswerAndBody)
{
    ScriptedServer server({ { { "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope" } } });
    auto request
        = NHTTPRequest::requestWithURL(NURL::URLWithString(NString::stringWithUTF8String(server.url().c_str())));
    NSmartPtr<NHTTPResponse> response;
    NSmartPtr<NError> error;
    NSmartPtr<NMutableData> body = NHTTPConnectionGeneric::sendSynchronousRequest(request, &response, &error);
    server.join();
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->statusCode(), 404);
    EXPECT_EQ(error, nullptr);
    EXPECT_EQ(body->stdString(), "nope");
}

} // namespace
