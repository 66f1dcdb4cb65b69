#include "CvShared/io/NInputStreamAsyncReader.h"

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "CvShared/io/NFileHandle.h"
#include "CvShared/io/NFileInputStream.h"
#include "CvShared/io/posix/NFileHandlePosix.h"
#include "CvShared/text/NString.h"
#include "CvShared/threads/NSync.h"

namespace {

// Counts the completions it receives and remembers the last result and the thread it ran on.
class Completions final : public NObject {
    N_CLASS_NAME(Completions)
public:
    N_QUERY_INTERFACE(NObject)

    void onDone(NInputStreamAsyncReader*, int32_t result)
    {
        results.push_back(result);
        thread = std::this_thread::get_id();
    }

    std::vector<int32_t> results;
    std::thread::id thread;
};

// Reads everything up to the end, one read after the other, each started from the completion of
// the one before.
class Drain final : public NObject {
    N_CLASS_NAME(Drain)
public:
    N_QUERY_INTERFACE(NObject)

    Drain(NInputStream* stream, NRunLoop* runLoop)
        : m_stream(stream)
        , m_runLoop(runLoop)
        , m_reader(nMake<NInputStreamAsyncReader>())
    {
    }
    void begin()
    {
        m_reader->start(m_stream, m_runLoop, m_chunk, sizeof m_chunk, &m_count, NSelectorMake(this, &Drain::onChunk));
    }
    void onChunk(NInputStreamAsyncReader*, int32_t result)
    {
        if (result != kNResultOK) {
            endResult = result;
            return;
        }
        received.append(reinterpret_cast<const char*>(m_chunk), m_count);
        ++reads;
        begin();
    }

    std::string received;
    int reads = 0;
    int32_t endResult = 1;

private:
    NSmartPtr<NInputStream> m_stream;
    NSmartPtr<NRunLoop> m_runLoop;
    NSmartPtr<NInputStreamAsyncReader> m_reader;
    uint8_t m_chunk[7];
    uint64_t m_count = 0;
};

// A stream with no run-loop source of its own: data appears when another thread says so.
class SignalledStream final : public NInputStream {
    N_CLASS_NAME(SignalledStream)
public:
    N_QUERY_INTERFACE(NInputStream)

    int32_t waitForData(double) override { return m_ready.load() ? kNResultOK : kNResultSocketEmpty; }
    int32_t read(void* buffer, uint64_t length, uint64_t* outCount) override
    {
        if (!m_ready.load())
            return kNResultSocketEmpty;
        uint64_t count = std::min<uint64_t>(length, 3);
        std::memcpy(buffer, "abc", count);
        *outCount = count;
        return kNResultOK;
    }
    void makeReady()
    {
        m_ready.store(true);
        performWakeList();
    }

private:
    std::atomic<bool> m_ready { false };
};

// Remembers the events of the last callback.
class Seen final : public NObject {
    N_CLASS_NAME(Seen)
public:
    N_QUERY_INTERFACE(NObject)
    void onEvent(MRunLoopSource*, int32_t bits) { events = bits; }
    int32_t events = 0;
};

class NInputStreamAsyncReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(pipe2(m_fds, O_CLOEXEC), 0);
        m_loop = NRunLoop::create();
        ASSERT_NE(m_loop, nullptr);
        m_stream = NFileInputStream::inputStreamWithFileHandle(NFileHandlePosix::handleWithDescriptor(m_fds[0], true));
        m_reader = nMake<NInputStreamAsyncReader>();
        m_completions = nMake<Completions>();
    }
    void TearDown() override { closeWriter(); }

    void closeWriter()
    {
        if (m_fds[1] >= 0)
            close(std::exchange(m_fds[1], -1));
    }
    void send(const std::string& bytes)
    {
        ASSERT_EQ(write(m_fds[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }

    template <class Condition> void runUntil(Condition condition)
    {
        double start = NMonotonicSeconds();
        while (!condition() && NMonotonicSeconds() - start < 5)
            m_loop->runForInterval(0.01);
    }
    // Enough passes for anything queued or ready to have been handled.
    void runAFewPasses()
    {
        for (int i = 0; i < 5; ++i)
            m_loop->runForInterval(0.001);
    }
    NSmartPtr<NInputStreamAsyncReader::Completion> done()
    {
        return NSelectorMake(m_completions.get(), &Completions::onDone);
    }

    int m_fds[2] = { -1, -1 };
    NSmartPtr<NRunLoop> m_loop;
    NSmartPtr<NFileInputStream> m_stream;
    NSmartPtr<NInputStreamAsyncReader> m_reader;
    NSmartPtr<Completions> m_completions;
    char m_buffer[16] = {};
    uint64_t m_count = 99;
};

TEST_F(NInputStreamAsyncReaderTest, DataAlreadyThereIsReadOnTheNextPassWithoutASource)
{
    send("hello");
    m_reader->start(m_stream, m_loop, m_buffer, sizeof m_buffer, &m_count, done());
    EXPECT_TRUE(m_completions->results.empty()) << "never inside start";
    EXPECT_EQ(m_loop->sourceCount(), 0u);
    runUntil([&] { return !m_completions->results.empty(); });
    ASSERT_EQ(m_completions->results, std::vector<int32_t> { kNResultOK });
    EXPECT_EQ(std::string(m_buffer, m_count), "hello");
    EXPECT_EQ(m_completions->thread, std::this_thread::get_id());
}

TEST_F(NInputStreamAsyncReaderTest, WaitsOnTheSourceUntilAnotherThreadWrites)
{
    m_reader->start(m_stream, m_loop, m_buffer, 4, &m_count, done());
    EXPECT_EQ(m_loop->sourceCount(), 1u);
    std::thread writer([&] { send("123456"); });
    runUntil([&] { return !m_completions->results.empty(); });
    writer.join();
    ASSERT_EQ(m_completions->results, std::vector<int32_t> { kNResultOK });
    EXPECT_EQ(std::string(m_buffer, m_count), "1234") << "at most the length asked for";
    EXPECT_EQ(m_loop->sourceCount(), 0u) << "the source is removed before the completion";
    EXPECT_EQ(m_completions->thread, std::this_thread::get_id());
}

TEST_F(NInputStreamAsyncReaderTest, TheEndOfTheStreamCompletesWithEOF)
{
    m_reader->start(m_stream, m_loop, m_buffer, sizeof m_buffer, &m_count, done());
    closeWriter();
    runUntil([&] { return !m_completions->results.empty(); });
    EXPECT_EQ(m_completions->results, std::vector<int32_t> { kNResultEOF });
    EXPECT_EQ(m_loop->sourceCount(), 0u);
}

TEST_F(NInputStreamAsyncReaderTest, StopBeforeTheCompletionMeansItNeverComes)
{
    // Queued for the next pass.
    send("x");
    m_reader->start(m_stream, m_loop, m_buffer, sizeof m_buffer, &m_count, done());
    m_reader->stop();
    runAFewPasses();
    EXPECT_TRUE(m_completions->results.empty());

    // Watching the source.
    char byte;
    ASSERT_EQ(read(m_fds[0], &byte, 1), 1);
    m_reader->start(m_stream, m_loop, m_buffer, sizeof m_buffer, &m_count, done());
    ASSERT_EQ(m_loop->sourceCount(), 1u);
    m_reader->stop();
    EXPECT_EQ(m_loop->sourceCount(), 0u);
    send("y");
    runAFewPasses();
    EXPECT_TRUE(m_completions->results.empty());
}

TEST_F(NInputStreamAsyncReaderTest, ACompletionMayStartTheNextReadOnTheSameReader)
{
    auto drain = nMake<Drain>(m_stream, m_loop);
    drain->begin();
    std::string sent;
    std::thread writer([&] {
        for (int i = 0; i < 20; ++i) {
            std::string piece = "piece" + std::to_string(i) + ";";
            sent += piece;
            send(piece);
        }
        closeWriter();
    });
    runUntil([&] { return drain->endResult != 1; });
    writer.join();
    EXPECT_EQ(drain->endResult, kNResultEOF);
    EXPECT_EQ(drain->received, sent);
    EXPECT_GE(drain->reads, int(sent.size() / 7));
    EXPECT_EQ(m_loop->sourceCount(), 0u);
}

TEST_F(NInputStreamAsyncReaderTest, ReadExactlyGathersChunksOrStopsAtTheFirstFailure)
{
    m_reader->readExactly(m_stream, m_loop, m_buffer, 10, done());
    std::thread writer([&] {
        send("012");
        send("3456");
        send("789");
    });
    runUntil([&] { return !m_completions->results.empty(); });
    writer.join();
    ASSERT_EQ(m_completions->results, std::vector<int32_t> { kNResultOK });
    EXPECT_EQ(std::string(m_buffer, 10), "0123456789");

    send("ab");
    closeWriter();
    m_reader->readExactly(m_stream, m_loop, m_buffer, 5, done());
    runUntil([&] { return m_completions->results.size() == 2; });
    runAFewPasses();
    EXPECT_EQ(m_completions->results, (std::vector<int32_t> { kNResultOK, kNResultEOF })) << "one completion each";
    EXPECT_EQ(std::string(m_buffer, 2), "ab");
}

TEST_F(NInputStreamAsyncReaderTest, ReadExactlyOfNothingSucceedsOnTheNextPass)
{
    closeWriter();
    m_reader->readExactly(m_stream, m_loop, m_buffer, 0, done());
    EXPECT_TRUE(m_completions->results.empty());
    runUntil([&] { return !m_completions->results.empty(); });
    EXPECT_EQ(m_completions->results, std::vector<int32_t> { kNResultOK }) << "not the end of the pipe";
}

TEST_F(NInputStreamAsyncReaderTest, AStreamWithoutASourceIsPolledByTheLoop)
{
    auto stream = nMake<SignalledStream>();
    ASSERT_EQ(stream->runLoopSource(), nullptr);
    m_reader->start(stream, m_loop, m_buffer, sizeof m_buffer, &m_count, done());
    EXPECT_EQ(m_loop->sourceCount(), 1u);
    std::thread signaller([&] { stream->makeReady(); });
    runUntil([&] { return !m_completions->results.empty(); });
    signaller.join();
    ASSERT_EQ(m_completions->results, std::vector<int32_t> { kNResultOK });
    EXPECT_EQ(std::string(m_buffer, m_count), "abc");
    EXPECT_EQ(m_loop->sourceCount(), 0u);
    EXPECT_EQ(stream->wakeCallbackCount(), 0u);
}

TEST(NFileRunLoopSourceTest, ARegularFileIsAnAlwaysReadyPolledSourceAndAPipeIsADescriptor)
{
    char path[] = "/tmp/zv-async-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "data", 4), 4);
    unlink(path);
    auto file = NFileHandlePosix::handleWithDescriptor(fd, true);
    NSmartPtr<MRunLoopSource> source = file->runLoopSource();
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(queryInterfaceAs<MRunLoopSourceNative>(source.get()), nullptr) << "epoll refuses regular files";
    auto* polled = queryInterfaceAs<MRunLoopSourcePoll>(source.get());
    ASSERT_NE(polled, nullptr);
    EXPECT_EQ(polled->poll(kNRunLoopKindRead), kNRunLoopEventRead);
    EXPECT_EQ(polled->poll(kNRunLoopKindWrite), kNRunLoopEventWrite);

    auto loop = NRunLoop::create();
    auto seen = nMake<Seen>();
    ASSERT_EQ(loop->addSource(source, NSelectorMake(seen.get(), &Seen::onEvent), kNRunLoopKindRead, "file"), 0);
    for (int i = 0; i < 100 && seen->events == 0; ++i)
        loop->runForInterval(0.01);
    EXPECT_EQ(seen->events, kNRunLoopEventRead);
    EXPECT_EQ(loop->removeSource(source, kNRunLoopKindRead), 0);

    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    auto pipeEnd = NFileHandlePosix::handleWithDescriptor(fds[0], true);
    NSmartPtr<MRunLoopSource> pipeSource = pipeEnd->runLoopSource();
    auto* native = queryInterfaceAs<MRunLoopSourceNative>(pipeSource.get());
    ASSERT_NE(native, nullptr);
    EXPECT_EQ(native->descriptor(), fds[0]);
    close(fds[1]);
}

} // namespace
