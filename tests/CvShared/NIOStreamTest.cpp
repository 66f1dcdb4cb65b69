#include "CvShared/io/NIOStream.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "CvShared/core/NData.h"
#include "CvShared/io/NDataInputStream.h"
#include "CvShared/io/NFileOutputStream.h"
#include "IOStreamTestSupport.h"

using iotest::runPasses;
using iotest::runUntil;

namespace {

// Records every completion of a stream: reads with their bytes, chunks and writes.
class Recorder final : public NObject {
    N_CLASS_NAME(Recorder)
public:
    N_QUERY_INTERFACE(NObject)

    struct Read {
        bool hasData;
        std::string bytes;
        int32_t result;
    };

    void readDone(NIOStream*, NData* data, int32_t result)
    {
        m_reads.push_back({ data != nullptr, data != nullptr ? data->stdString() : std::string(), result });
        if (m_next)
            m_next();
    }
    void otherReadDone(NIOStream*, NData*, int32_t) { ++m_otherReads; }
    void chunk(NIOStream*, NData* data, int32_t result)
    {
        EXPECT_EQ(result, 0);
        m_chunks.push_back(data->stdString());
    }
    void writeDone(NIOStream*, int32_t result) { m_writes.push_back(result); }
    void otherWriteDone(NIOStream*, int32_t) { ++m_otherWrites; }

    std::vector<Read> m_reads;
    std::vector<std::string> m_chunks;
    std::vector<int32_t> m_writes;
    int m_otherReads = 0;
    int m_otherWrites = 0;
    std::function<void()> m_next;
};

class NIOStreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(m_loop, nullptr);
        ASSERT_GE(m_pair.peer, 0);
        m_stream = NIOStream::create(m_loop, m_pair.input, m_pair.output, "test");
        ASSERT_NE(m_stream, nullptr);
    }
    void TearDown() override
    {
        m_stream = nullptr;
        EXPECT_EQ(m_loop->sourceCount(), 0u);
    }

    void read(int64_t length) { m_stream->read(length, NSelectorMake(m_recorder.get(), &Recorder::readDone)); }
    bool runUntilReads(size_t count)
    {
        return runUntil(m_loop, [&] { return m_recorder->m_reads.size() >= count; });
    }

    NSmartPtr<NRunLoop> m_loop = NRunLoop::create();
    iotest::SocketPair m_pair;
    NSmartPtr<Recorder> m_recorder = nMake<Recorder>();
    NSmartPtr<NIOStream> m_stream;
};

} // namespace

TEST_F(NIOStreamTest, AReadOfBufferedBytesCompletesOnTheNextPassWithExactlyWhatWasAsked)
{
    ASSERT_TRUE(iotest::sendAll(m_pair.peer, "0123456789"));
    ASSERT_TRUE(runUntil(m_loop, [&] { return m_pair.input->waitForData(0) == kNResultOK; }));
    read(4);
    EXPECT_TRUE(m_recorder->m_reads.empty()) << "never inside the call";
    ASSERT_TRUE(runUntilReads(1));
    EXPECT_TRUE(m_recorder->m_reads[0].hasData);
    EXPECT_EQ(m_recorder->m_reads[0].bytes, "0123");
    EXPECT_EQ(m_recorder->m_reads[0].result, 0);

    read(6);
    ASSERT_TRUE(runUntilReads(2));
    EXPECT_EQ(m_recorder->m_reads[1].bytes, "456789");
    EXPECT_EQ(m_recorder->m_reads[1].result, 0);
}

TEST_F(NIOStreamTest, BytesArrivingInPiecesCompleteOneReadWithAllOfThem)
{
    read(8);
    runPasses(m_loop);
    ASSERT_TRUE(iotest::sendAll(m_pair.peer, "abc"));
    runPasses(m_loop);
    EXPECT_TRUE(m_recorder->m_reads.empty());
    ASSERT_TRUE(iotest::sendAll(m_pair.peer, "defgh-next"));
    ASSERT_TRUE(runUntilReads(1));
    EXPECT_EQ(m_recorder->m_reads[0].bytes, "abcdefgh");
    runPasses(m_loop);
    EXPECT_EQ(m_recorder->m_reads.size(), 1u);

    // What was not asked for stays in the input for the next request.
    read(5);
    ASSERT_TRUE(runUntilReads(2));
    EXPECT_EQ(m_recorder->m_reads[1].bytes, "-next");
}

TEST_F(NIOStreamTest, APeerThatClosesWhileAReadWaitsEndsItWithNoneAndEOF)
{
    read(4);
    runPasses(m_loop);
    ASSERT_TRUE(iotest::sendAll(m_pair.peer, "ab"));
    m_pair.closePeer();
    ASSERT_TRUE(runUntilReads(1));
    EXPECT_FALSE(m_recorder->m_reads[0].hasData);
    EXPECT_EQ(m_recorder->m_reads[0].result, kNResultEOF);
    EXPECT_EQ(m_loop->sourceCount(), 0u);

    // A later request sees the end again instead of waiting for ever.
    read(1);
    ASSERT_TRUE(runUntilReads(2));
    EXPECT_EQ(m_recorder->m_reads[1].result, kNResultEOF);
}

TEST_F(NIOStreamTest, TwoReadsBeforeTheFirstCompletesAddTheirLengthsAndTheLastCompletionWins)
{
    m_stream->read(3, NSelectorMake(m_recorder.get(), &Recorder::otherReadDone));
    read(4);
    ASSERT_TRUE(iotest::sendAll(m_pair.peer, "1234567"));
    ASSERT_TRUE(runUntilReads(1));
    EXPECT_EQ(m_recorder->m_reads[0].bytes, "1234567");
    runPasses(m_loop);
    EXPECT_EQ(m_recorder->m_otherReads, 0);
    EXPECT_EQ(m_recorder->m_reads.size(), 1u);
}

TEST_F(NIOStreamTest, ACompletionThatAsksForTheNextReadGetsTheFollowingBytes)
{
    m_recorder->m_next = [&] {
        if (m_recorder->m_reads.size() < 3)
            read(2);
    };
    read(2);
    ASSERT_TRUE(iotest::sendAll(m_pair.peer, "aabb"));
    ASSERT_TRUE(runUntilReads(2));
    runPasses(m_loop);
    ASSERT_TRUE(iotest::sendAll(m_pair.peer, "cc"));
    ASSERT_TRUE(runUntilReads(3));
    ASSERT_EQ(m_recorder->m_reads.size(), 3u);
    EXPECT_EQ(m_recorder->m_reads[0].bytes, "aa");
    EXPECT_EQ(m_recorder->m_reads[1].bytes, "bb");
    EXPECT_EQ(m_recorder->m_reads[2].bytes, "cc");
}

TEST_F(NIOStreamTest, ChunksGoToTheirCallbackAndTheCompletionGetsNone)
{
    m_stream->read(
        10, NSelectorMake(m_recorder.get(), &Recorder::readDone), NSelectorMake(m_recorder.get(), &Recorder::chunk));
    ASSERT_TRUE(iotest::sendAll(m_pair.peer, "0123"));
    ASSERT_TRUE(runUntil(m_loop, [&] { return m_recorder->m_chunks.size() == 1; }));
    ASSERT_TRUE(iotest::sendAll(m_pair.peer, "456789"));
    ASSERT_TRUE(runUntilReads(1));
    std::string all;
    for (const std::string& chunk : m_recorder->m_chunks)
        all += chunk;
    EXPECT_EQ(all, "0123456789");
    EXPECT_FALSE(m_recorder->m_reads[0].hasData);
    EXPECT_EQ(m_recorder->m_reads[0].result, 0);
}

TEST_F(NIOStreamTest, AReadOfNothingCompletesWithoutWaitingForBytes)
{
    read(0);
    EXPECT_TRUE(m_recorder->m_reads.empty());
    ASSERT_TRUE(runUntilReads(1));
    EXPECT_TRUE(m_recorder->m_reads[0].hasData);
    EXPECT_EQ(m_recorder->m_reads[0].bytes, "");
    EXPECT_EQ(m_recorder->m_reads[0].result, 0);
}

TEST_F(NIOStreamTest, AStreamWithoutADescriptorIsPolled)
{
    NSmartPtr<NDataInputStream> memory = NDataInputStream::inputStreamWithBytes("memory", 6);
    NSmartPtr<NIOStream> stream = NIOStream::create(m_loop, memory, m_pair.output, nullptr);
    stream->read(6, NSelectorMake(m_recorder.get(), &Recorder::readDone));
    ASSERT_TRUE(runUntilReads(1));
    EXPECT_EQ(m_recorder->m_reads[0].bytes, "memory");
    stream->read(1, NSelectorMake(m_recorder.get(), &Recorder::readDone));
    ASSERT_TRUE(runUntilReads(2));
    EXPECT_EQ(m_recorder->m_reads[1].result, kNResultEOF);
}

TEST_F(NIOStreamTest, WritesGoOutInOrderAndOnlyTheLastCompletionIsPerformedOnce)
{
    m_stream->write("first ", 6, NSelectorMake(m_recorder.get(), &Recorder::otherWriteDone));
    m_stream->write("second", 6, NSelectorMake(m_recorder.get(), &Recorder::writeDone));
    EXPECT_TRUE(m_recorder->m_writes.empty()) << "never inside the call";
    ASSERT_TRUE(runUntil(m_loop, [&] { return !m_recorder->m_writes.empty(); }));
    runPasses(m_loop);
    EXPECT_EQ(m_recorder->m_writes, std::vector<int32_t> { 0 });
    EXPECT_EQ(m_recorder->m_otherWrites, 0);
    EXPECT_EQ(iotest::receiveAvailable(m_pair.peer), "first second");
}

TEST_F(NIOStreamTest, AWriteLargerThanTheSocketBufferCompletesOnceThePeerHasReadIt)
{
    std::string big(4 << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = char(i * 7 + i / 251);
    m_stream->write(big.data(), big.size(), NSelectorMake(m_recorder.get(), &Recorder::writeDone));
    big.append("!");
    m_stream->write("!", 1, NSelectorMake(m_recorder.get(), &Recorder::writeDone));
    std::string received;
    ASSERT_TRUE(runUntil(m_loop, [&] {
        received += iotest::receiveAvailable(m_pair.peer);
        return !m_recorder->m_writes.empty();
    }));
    received += iotest::receiveAvailable(m_pair.peer);
    EXPECT_EQ(m_recorder->m_writes, std::vector<int32_t> { 0 });
    EXPECT_EQ(received.size(), big.size());
    EXPECT_TRUE(received == big);
}

TEST_F(NIOStreamTest, AWriteTheOutputRefusesIsReportedFromTheLoop)
{
    NSmartPtr<NOutputStream> plain = nMake<NFileOutputStream>();
    NSmartPtr<NIOStream> stream = NIOStream::create(m_loop, m_pair.input, plain, nullptr);
    stream->write("x", 1, NSelectorMake(m_recorder.get(), &Recorder::writeDone));
    EXPECT_TRUE(m_recorder->m_writes.empty());
    ASSERT_TRUE(runUntil(m_loop, [&] { return !m_recorder->m_writes.empty(); }));
    EXPECT_EQ(m_recorder->m_writes, std::vector<int32_t> { kNResultNotImplemented });
}

TEST_F(NIOStreamTest, StopAndReleaseEndEveryPendingRequestSilently)
{
    read(4);
    runPasses(m_loop);
    m_stream->write("never", 5, NSelectorMake(m_recorder.get(), &Recorder::writeDone));
    m_stream->stop();
    EXPECT_EQ(m_loop->sourceCount(), 0u);
    ASSERT_TRUE(iotest::sendAll(m_pair.peer, "data"));
    runPasses(m_loop);
    EXPECT_TRUE(m_recorder->m_reads.empty());

    // Released while a read waits and a write is queued: both registrations go with it.
    NSmartPtr<iotest::AsyncSocketOutputStream> output = nMake<iotest::AsyncSocketOutputStream>(::dup(m_pair.peer));
    NSmartPtr<NIOStream> other = NIOStream::create(m_loop, m_pair.input, output, nullptr);
    other->read(100, NSelectorMake(m_recorder.get(), &Recorder::readDone));
    runPasses(m_loop);
    other->write("x", 1, NSelectorMake(m_recorder.get(), &Recorder::writeDone));
    other = nullptr;
    EXPECT_EQ(m_loop->sourceCount(), 0u);
    runPasses(m_loop);
    EXPECT_TRUE(m_recorder->m_reads.empty());
    EXPECT_TRUE(m_recorder->m_writes.empty());
}
