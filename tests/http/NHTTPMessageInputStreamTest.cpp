#include "http/NHTTPMessageInputStream.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "CvShared/IOStreamTestSupport.h"
#include "CvShared/io/NFileInputStream.h"
#include "CvShared/threads/NPipe.h"
#include "HTTPTestSupport.h"

using iotest::runUntil;
using namespace httptest;

namespace {

// Counts how often the stream below was read, so that a test can tell buffered bytes from new reads.
class CountingInputStream final : public NInputStream {
    N_CLASS_NAME(CountingInputStream)
public:
    N_QUERY_INTERFACE(NInputStream)

    explicit CountingInputStream(NInputStream* input)
        : m_input(input)
    {
    }
    int32_t waitForData(double seconds) override { return m_input->waitForData(seconds); }
    int32_t read(void* buffer, uint64_t length, uint64_t* outCount) override
    {
        ++m_reads;
        return m_input->read(buffer, length, outCount);
    }
    void cancel() override { m_input->cancel(); }
    NSmartPtr<MRunLoopSource> runLoopSource() override { return m_input->runLoopSource(); }

    int m_reads = 0;

private:
    NSmartPtr<NInputStream> m_input;
};

// The owner of a message stream: records every event and, when asked to, reads on after each one
// as a server or client would.
class Owner final : public NObject {
    N_CLASS_NAME(Owner)
public:
    N_QUERY_INTERFACE(NObject)

    struct Event {
        std::string kind;
        int32_t code;
        std::string what; // request target or status, and the body
    };

    void header(NHTTPMessageInputStream* stream, int32_t code)
    {
        m_events.push_back({ "header", code, describe(stream, code) });
        if (m_readOn && code == 0)
            stream->readAsync(m_loop);
    }
    void message(NHTTPMessageInputStream* stream, int32_t code)
    {
        m_events.push_back({ "message", code, describe(stream, code) });
        if (m_readOn && code == 0)
            stream->readAsync(m_loop);
    }

    std::string describe(NHTTPMessageInputStream* stream, int32_t code)
    {
        if (code != 0)
            return "";
        if (m_requests) {
            NSmartPtr<NHTTPRequest> request = stream->request();
            m_requestObjects.push_back(request);
            return request != nullptr ? text(request->url()->path()) + " " + bytes(request->body()) : "(none)";
        }
        NSmartPtr<NHTTPResponse> response = stream->response();
        return response != nullptr ? std::to_string(response->statusCode()) + " " + bytes(response->dataBody())
                                   : "(none)";
    }

    std::vector<Event> m_events;
    std::vector<NSmartPtr<NHTTPRequest>> m_requestObjects;
    NSmartPtr<NRunLoop> m_loop;
    bool m_requests = true;
    bool m_readOn = false;
};

class NHTTPMessageInputStreamTest : public ::testing::Test {
protected:
    void start(bool requests)
    {
        m_pipe = NPipe::create();
        ASSERT_NE(m_pipe, nullptr);
        m_counting = nMake<CountingInputStream>(NFileInputStream::inputStreamWithFileHandle(m_pipe->readHandle()));
        m_stream = nMake<NHTTPMessageInputStream>(m_counting, requests);
        m_owner->m_loop = m_loop;
        m_owner->m_requests = requests;
        m_stream->headerReceived().add(m_owner.get(), &Owner::header);
        m_stream->messageReceived().add(m_owner.get(), &Owner::message);
    }
    void send(const std::string& bytes)
    {
        uint64_t written = 0;
        ASSERT_EQ(m_pipe->writeHandle()->write(bytes.data(), bytes.size(), &written), 0);
        ASSERT_EQ(written, bytes.size());
    }
    void closeWriter() { (void)m_pipe->writeHandle()->closeFile(); }
    bool waitForEvents(size_t count)
    {
        return runUntil(m_loop, [&] { return m_owner->m_events.size() >= count; });
    }
    const Owner::Event& event(size_t index) { return m_owner->m_events.at(index); }

    NSmartPtr<NRunLoop> m_loop = NRunLoop::create();
    NSmartPtr<Owner> m_owner = nMake<Owner>();
    NSmartPtr<NPipe> m_pipe;
    NSmartPtr<CountingInputStream> m_counting;
    NSmartPtr<NHTTPMessageInputStream> m_stream;
};

TEST_F(NHTTPMessageInputStreamTest, PipelinedRequestsInOneReadAreParsedFromTheBuffer)
{
    start(true);
    send("GET /a HTTP/1.1\r\nHost: h\r\n\r\nGET /b HTTP/1.1\r\nHost: h\r\n\r\n");
    m_stream->readAsync(m_loop);
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(event(0).kind, "header");
    EXPECT_EQ(event(0).what, "/a ");
    int readsSoFar = m_counting->m_reads;
    m_stream->readAsync(m_loop);
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_EQ(event(1).kind, "header");
    EXPECT_EQ(event(1).what, "/b ");
    EXPECT_EQ(m_counting->m_reads, readsSoFar);
    EXPECT_NE(m_owner->m_requestObjects[0].get(), m_owner->m_requestObjects[1].get());
}

TEST_F(NHTTPMessageInputStreamTest, ABodyArrivingInThreeReadsGivesOneHeaderAndOneMessageEvent)
{
    start(true);
    send("POST /up HTTP/1.1\r\nHost: h\r\nContent-Length: 9\r\n\r\nabc");
    m_stream->readAsync(m_loop);
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(event(0).what, "/up ");
    m_stream->readAsync(m_loop);
    iotest::runPasses(m_loop);
    send("def");
    iotest::runPasses(m_loop);
    send("ghi");
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_EQ(event(1).kind, "message");
    EXPECT_EQ(event(1).code, 0);
    EXPECT_EQ(event(1).what, "/up abcdefghi");
    EXPECT_EQ(m_owner->m_events.size(), 2u);
}

TEST_F(NHTTPMessageInputStreamTest, EveryRequestOnAConnectionIsANewObject)
{
    start(true);
    m_owner->m_readOn = true;
    send("GET /1 HTTP/1.1\r\nHost: h\r\n\r\n"
         "GET /2 HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n"
         "POST /3 HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\nxy"
         "GET /4 HTTP/1.1\r\nHost: h\r\n\r\n");
    m_stream->readAsync(m_loop);
    ASSERT_TRUE(waitForEvents(5));
    std::vector<std::string> seen;
    for (const auto& e : m_owner->m_events)
        seen.push_back(e.kind + " " + e.what);
    EXPECT_EQ(
        seen, (std::vector<std::string> { "header /1 ", "header /2 ", "header /3 ", "message /3 xy", "header /4 " }));
    const auto& objects = m_owner->m_requestObjects;
    for (size_t i = 1; i < objects.size(); ++i)
        EXPECT_NE(objects[i].get(), objects[i - 1].get()) << i;
}

TEST_F(NHTTPMessageInputStreamTest, ManyPipelinedRequestsReadOnFromTheirEventsWithoutNesting)
{
    start(true);
    m_owner->m_readOn = true;
    std::string many;
    for (int i = 0; i < 2000; ++i)
        many += "GET /" + std::to_string(i) + " HTTP/1.1\r\nHost: h\r\n\r\n";
    std::thread writer([&] { send(many); });
    m_stream->readAsync(m_loop);
    bool done = waitForEvents(2000);
    writer.join();
    ASSERT_TRUE(done);
    EXPECT_EQ(event(1999).what, "/1999 ");
}

TEST_F(NHTTPMessageInputStreamTest, BytesAfterAnUpgradeAnswerAreReadThroughTheStream)
{
    start(false);
    send("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n\x81\x02hi");
    m_stream->readAsync(m_loop);
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_EQ(event(0).what, "101 ");
    int readsSoFar = m_counting->m_reads;
    EXPECT_EQ(m_stream->waitForData(0), 0);
    char frame[16];
    uint64_t count = 0;
    ASSERT_EQ(m_stream->read(frame, sizeof frame, &count), 0);
    EXPECT_EQ(std::string(frame, count), "\x81\x02hi");
    EXPECT_EQ(m_counting->m_reads, readsSoFar);
    // Then the stream below.
    send("more");
    ASSERT_EQ(m_stream->waitForData(5), 0);
    ASSERT_EQ(m_stream->read(frame, sizeof frame, &count), 0);
    EXPECT_EQ(std::string(frame, count), "more");
}

TEST_F(NHTTPMessageInputStreamTest, ResponsesCarryTheirBody)
{
    start(false);
    send("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody");
    m_stream->readAsync(m_loop);
    ASSERT_TRUE(waitForEvents(1));
    m_stream->readAsync(m_loop);
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_EQ(event(1).kind, "message");
    EXPECT_EQ(event(1).what, "200 body");
}

TEST_F(NHTTPMessageInputStreamTest, FailuresArriveAsEvents)
{
    const struct {
        const char* name;
        bool requests;
        std::string input;
        bool readBody;
        std::string kind;
        int32_t code;
    } cases[] = {
        { "peer closes during the header", true, "GET / HTTP/1.1\r\nHo", false, "header", -103 },
        { "malformed header", true, "GET / HTTP/1.1\r\nbroken\r\n\r\n", false, "header", -1 },
        { "peer closes during the body", true, "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nab", true,
            "header", -103 },
        { "request without host", true, "POST / HTTP/1.1\r\nContent-Length: 1\r\n\r\nx", true, "message", -1 },
        { "header block too long", false, "HTTP/1.1 200 OK\r\nX: " + std::string(20000, 'a'), false, "header", -602 },
    };
    for (const auto& c : cases) {
        m_owner = nMake<Owner>();
        start(c.requests);
        send(c.input);
        closeWriter();
        m_stream->readAsync(m_loop);
        if (c.readBody) {
            ASSERT_TRUE(waitForEvents(1)) << c.name;
            m_stream->readAsync(m_loop);
        }
        size_t expected = c.readBody ? 2 : 1;
        ASSERT_TRUE(waitForEvents(expected)) << c.name;
        EXPECT_EQ(event(expected - 1).kind, c.kind) << c.name;
        EXPECT_EQ(event(expected - 1).code, c.code) << c.name;
        m_stream->stopReading();
    }
}

TEST_F(NHTTPMessageInputStreamTest, CancelReachesTheStreamBelow)
{
    start(true);
    // A pipe has no socket to name.
    EXPECT_EQ(m_stream->socket(), nullptr);
    EXPECT_NE(queryInterfaceAs<MStreamSocketInfo>(m_stream.get()), nullptr);
    m_stream->cancel();
    char byte;
    uint64_t count = 0;
    EXPECT_LT(m_stream->read(&byte, 1, &count), 0);
}

TEST(NHTTPChunkedOutputStreamTest, RefusesEveryWrite)
{
    auto chunked = nMake<NHTTPChunkedOutputStream>(nullptr);
    EXPECT_EQ(chunked->write("x", 1), -1);
    EXPECT_EQ(chunked->write(nullptr, 0), -1);
    EXPECT_EQ(chunked->writeAsync(nullptr, "x", 1, nullptr), -7);
}

} // namespace
