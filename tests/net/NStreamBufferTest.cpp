// The stream buffers: the threaded output buffer in front of a slow or failing destination, the
// read-ahead buffers and the tee.
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>

#include "net/NDestStreamingBuffer.h"
#include "net/NSourceStreamBuffer.h"
#include "net/NSourceStreamDoubler.h"
#include "net/NStreamingBuffer.h"

namespace {

// i * 7 alone would repeat every 256 bytes; i / 251 shifts the values as the index grows, so a
// lost or swapped block shows. Index 0 gives 0 and index 256 gives 1792 + 1, which is 1 in the low
// byte. A shorter pattern is a prefix of a longer one, which the threshold test uses to feed it in
// parts.
std::string pattern(size_t length)
{
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

// For effects that come from a buffer's own thread. The condition may itself block for a while,
// and the deadline is looked at between its calls.
template <class Condition> bool waitFor(Condition condition, double seconds = 60)
{
    const double deadline = NMonotonicSeconds() + seconds;
    while (!condition()) {
        if (NMonotonicSeconds() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// A destination that collects what it is given, blocks while its gate is shut and can fail.
class GatedOutputStream final : public NOutputStream {
public:
    int32_t write(const void* bytes, uint64_t length) override
    {
        std::unique_lock<std::mutex> lock(m_lock);
        // Counted before the wait, so waitForWrite() can tell that a writer has arrived at a shut
        // gate.
        ++m_writes;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open || m_passes > 0 || m_cancelledByBuffer; });
        // A pass is used up just while the gate is shut; with an open gate the passes stay for
        // later.
        if (!m_open && m_passes > 0)
            --m_passes;
        // Cancel wins over a set failure, and in both cases the bytes are not recorded. received()
        // therefore shows just what was written with success.
        if (m_cancelledByBuffer)
            return kNResultCancelled;
        if (m_failure != 0)
            return m_failure;
        m_received.append(static_cast<const char*>(bytes), length);
        return kNResultOK;
    }
    // The flag is never reset, so later writes fail at once too.
    void cancel() override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_cancelledByBuffer = true;
        m_changed.notify_all();
    }
    void setOpen(bool open)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_open = open;
        m_changed.notify_all();
    }
    // Lets count more writes through a shut gate.
    void allow(int count)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_passes += count;
        m_changed.notify_all();
    }
    // Wakes nobody: a write already waiting at the gate sees the code when something else releases
    // it.
    void setFailure(int32_t code)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_failure = code;
    }
    std::string received()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_received;
    }
    // Waits until the writer thread sits inside a write.
    bool waitForWrite(int count = 1)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        // Counts writes that began, from the start of the stream. With one writer thread, a count
        // of 2 also means that the first write has returned.
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_writes >= count; });
    }
    bool cancelledByBuffer()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_cancelledByBuffer;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::string m_received;
    bool m_open = true;
    bool m_cancelledByBuffer = false;
    int32_t m_failure = 0;
    int m_writes = 0;
    int m_passes = 0;
};

// The fields are atomic because the callback may run on the buffer's thread while the test polls
// them.
class ErrorCounter final : public NObject {
public:
    void failed(NDestStreamingBuffer*, int32_t code)
    {
        m_calls.fetch_add(1);
        m_code.store(code);
    }
    std::atomic<int> m_calls { 0 };
    std::atomic<int32_t> m_code { 0 };
};

TEST(NDestStreamingBufferTest, WriteLargerThanCapacityArrivesWholeAndInOrder)
{
    auto destination = nMake<GatedOutputStream>();
    auto buffer = nMake<NDestStreamingBuffer>(destination, 100);
    EXPECT_EQ(buffer->capacity(), 128u); // the next power of two
    // About 780 times the capacity, so write() has to wait for room again and again. It returns
    // when the last bytes are queued, not delivered, which is why flush() comes before the
    // comparison.
    const std::string bytes = pattern(100000);
    // The writer thread drains the ring in runs while the write waits for room.
    ASSERT_EQ(buffer->write(bytes.data(), bytes.size()), 0);
    EXPECT_EQ(buffer->flush(), 0);
    EXPECT_EQ(destination->received(), bytes);
    EXPECT_EQ(buffer->bytesWritten(), bytes.size());
    EXPECT_EQ(buffer->fillPercent(), 0u);
    buffer->cancel();
}

TEST(NDestStreamingBufferTest, DestinationFailureReachesEveryLaterWriteAndTheCallbacksOnce)
{
    auto destination = nMake<GatedOutputStream>();
    destination->setFailure(kNResultSocketResetByPeer);
    auto buffer = nMake<NDestStreamingBuffer>(destination, 64);
    auto first = nMake<ErrorCounter>();
    auto second = nMake<ErrorCounter>();
    buffer->addErrorCallback(first.get(), &ErrorCounter::failed);
    buffer->addErrorCallback(second.get(), &ErrorCounter::failed);

    // Succeeds although the destination is set to fail: write() only queues the bytes, and the
    // failure shows up when the writer thread passes them on.
    ASSERT_EQ(buffer->write("abc", 3), 0);
    ASSERT_TRUE(waitFor([&] { return first->m_calls.load() > 0 && second->m_calls.load() > 0; }));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(buffer->write("more", 4), kNResultSocketResetByPeer);
    EXPECT_EQ(buffer->waitForSpace(1, 0), kNResultSocketResetByPeer);
    EXPECT_EQ(buffer->error(), kNResultSocketResetByPeer);
    buffer->cancel();
    // Four more calls have failed in the meantime, yet each callback has run just once.
    EXPECT_EQ(first->m_calls.load(), 1);
    EXPECT_EQ(second->m_calls.load(), 1);
    EXPECT_EQ(first->m_code.load(), kNResultSocketResetByPeer);
    // The failure stays what later writes see, also after cancel.
    EXPECT_EQ(buffer->write("x", 1), kNResultSocketResetByPeer);
}

TEST(NDestStreamingBufferTest, WaitForSpaceAnswersAtOnceWithoutTimeAndWaitsWithIt)
{
    auto destination = nMake<GatedOutputStream>();
    destination->setOpen(false);
    auto buffer = nMake<NDestStreamingBuffer>(destination, 16);
    const std::string bytes = pattern(16);
    ASSERT_EQ(buffer->write(bytes.data(), bytes.size()), 0);
    ASSERT_TRUE(destination->waitForWrite());
    // The destination has the 16 bytes in hand but has not returned, so they still occupy the
    // ring. Room is given back after a write ends, not when it starts.
    EXPECT_EQ(buffer->freeSpace(), 0u);
    EXPECT_EQ(buffer->fillPercent(), 100u);
    EXPECT_EQ(buffer->waitForSpace(1, 0), kNResultSocketInProgress);
    // No bytes needed means success at once, even with a full ring.
    EXPECT_EQ(buffer->waitForSpace(0, 0), 0);
    EXPECT_EQ(buffer->waitForSpace(1, 0.02), kNResultSocketInProgress);

    std::thread opener([&] { destination->setOpen(true); });
    // Room for 16 in a ring of 16 means that it is empty, so the destination must have everything
    // by the next check, without a flush.
    EXPECT_TRUE(waitFor([&] { return buffer->waitForSpace(16, 1.0) == 0; }));
    opener.join();
    EXPECT_EQ(destination->received(), bytes);
    buffer->cancel();
    EXPECT_EQ(buffer->waitForSpace(1, 1.0), kNResultCancelled);
}

// Sources polling for writability are woken once the room they need is there, not after every
// run the writer thread drains.
TEST(NDestStreamingBufferTest, SpaceObserverRunsWhenTheFreeSpaceReachesItsThreshold)
{
    auto destination = nMake<GatedOutputStream>();
    destination->setOpen(false);
    auto buffer = nMake<NDestStreamingBuffer>(destination, 64);
    std::atomic<int> calls { 0 };
    buffer->setSpaceObserver([&] { ++calls; }, 32);
    const std::string bytes = pattern(72);
    // Waiting for the writer thread between the two writes fixes its first run at 16 bytes.
    // Written together, the 64 bytes might go out in one run and the step to 16 free bytes would
    // never be seen.
    ASSERT_EQ(buffer->write(bytes.data(), 16), 0);
    ASSERT_TRUE(destination->waitForWrite(1));
    ASSERT_EQ(buffer->write(bytes.data() + 16, 48), 0);
    EXPECT_EQ(buffer->freeSpace(), 0u);

    destination->allow(1);
    // The start of the second write shows that the first run is finished and its room given back.
    ASSERT_TRUE(destination->waitForWrite(2));
    EXPECT_EQ(buffer->freeSpace(), 16u);
    EXPECT_EQ(calls.load(), 0) << "16 free bytes are below the threshold";

    destination->setOpen(true);
    EXPECT_EQ(buffer->flush(), 0);
    // The free space climbs from 16 to 64 and passes 32 once, hence one call. The wait allows for
    // an observer that runs after flush() has returned.
    EXPECT_TRUE(waitFor([&] { return calls.load() == 1; }));
    // Draining while the room never fell below the threshold calls nobody.
    ASSERT_EQ(buffer->write(bytes.data() + 64, 8), 0);
    // The 8 bytes left 56 free, still above 32, so draining them crosses no threshold.
    EXPECT_EQ(buffer->flush(), 0);
    EXPECT_EQ(destination->received(), bytes);
    EXPECT_EQ(calls.load(), 1);
    buffer->cancel();
}

TEST(NDestStreamingBufferTest, CancelEndsABlockedDestinationAndFlushReturnsWithBytesQueued)
{
    auto destination = nMake<GatedOutputStream>();
    destination->setOpen(false);
    auto buffer = nMake<NDestStreamingBuffer>(destination, 8);
    ASSERT_EQ(buffer->write("12345678", 8), 0);
    ASSERT_TRUE(destination->waitForWrite());
    // A producer blocked on the full ring is released by cancel.
    std::atomic<int32_t> blocked { 1 };
    std::thread producer([&] { blocked = buffer->write("more", 4); });
    // The producer may be waiting for room or may not have started its write yet. Both ways must
    // end in kNResultCancelled.
    buffer->cancel();
    producer.join();
    EXPECT_EQ(blocked.load(), kNResultCancelled);
    // The buffer passes the cancel on to its destination; this is what frees a writer thread stuck
    // in a write.
    EXPECT_TRUE(destination->cancelledByBuffer());
    // After a cancel flush() returns 0 although the 8 bytes were never delivered, so its result is
    // no proof of delivery.
    EXPECT_EQ(buffer->flush(), 0);
    EXPECT_EQ(buffer->write("x", 1), kNResultCancelled);
    EXPECT_EQ(destination->received(), "");
}

TEST(NDestStreamingBufferTest, BytesWaitForADestinationGivenLater)
{
    // Without a destination the bytes stay in the ring: 5 of 32 used, 27 free. Giving one later
    // starts the delivery.
    auto buffer = nMake<NDestStreamingBuffer>(nullptr, 32);
    ASSERT_EQ(buffer->write("early", 5), 0);
    EXPECT_EQ(buffer->freeSpace(), 27u);
    auto destination = nMake<GatedOutputStream>();
    buffer->setDestination(destination);
    EXPECT_EQ(buffer->flush(), 0);
    EXPECT_EQ(destination->received(), "early");
    buffer->cancel();
}

// A source the test feeds; waits block until bytes or the end come.
class FeedInputStream final : public NInputStream, public MStreamSeeking {
    N_CLASS_NAME(FeedInputStream)
public:
    N_QUERY_INTERFACE(NInputStream, MStreamSeeking)

    void feed(const std::string& bytes)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_pending += bytes;
        m_changed.notify_all();
    }
    void end()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_ended = true;
        m_changed.notify_all();
    }
    // Zero seconds only looks, and a negative time waits up to an hour. Cancel is checked first
    // and pending bytes before the end, so the end is reported once everything has been read.
    int32_t waitForData(double seconds) override
    {
        std::unique_lock<std::mutex> lock(m_lock);
        if (seconds != 0)
            m_changed.wait_for(lock, std::chrono::duration<double>(seconds < 0 ? 3600 : seconds),
                [this] { return !m_pending.empty() || m_ended || m_stopped; });
        if (m_stopped)
            return kNResultCancelled;
        if (!m_pending.empty())
            return kNResultOK;
        return m_ended ? kNResultEOF : kNResultSocketEmpty;
    }
    // Does not wait, and unlike waitForData() does not look at m_stopped: bytes already fed can
    // still be read after cancel().
    int32_t read(void* buffer, uint64_t length, uint64_t* outCount) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const uint64_t count = std::min<uint64_t>(length, m_pending.size());
        m_pending.copy(static_cast<char*>(buffer), count);
        m_pending.erase(0, count);
        if (outCount != nullptr)
            *outCount = count;
        if (count > 0)
            return kNResultOK;
        return m_ended ? kNResultEOF : kNResultSocketEmpty;
    }
    void cancel() override
    {
        NInputStream::cancel();
        std::lock_guard<std::mutex> lock(m_lock);
        m_stopped = true;
        m_changed.notify_all();
    }
    // Records the position and nothing more. The fed bytes stay as they are, and reading does not
    // move the position.
    int32_t seek(uint64_t position) override
    {
        m_position = static_cast<int64_t>(position);
        return 0;
    }
    int64_t position() override { return m_position; }
    int64_t seekToEnd() override { return 1000; }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::string m_pending;
    bool m_ended = false;
    bool m_stopped = false;
    int64_t m_position = 0;
};

// Returns exactly the bytes read and puts the code in *result. A read that delivers nothing gives
// an empty string, as count starts at 0.
std::string readSome(NInputStream* stream, uint64_t length, int32_t* result)
{
    std::string bytes(length, '\0');
    uint64_t count = 0;
    *result = stream->read(bytes.data(), length, &count);
    bytes.resize(count);
    return bytes;
}

TEST(NSourceStreamBufferTest, HandsOutNothingBelowTheThresholdAndTheRestAtTheEnd)
{
    auto source = nMake<FeedInputStream>();
    auto buffer = nMake<NSourceStreamBuffer>(source, 256);
    buffer->setThreshold(100);
    source->feed(pattern(40));
    int32_t result = 0;
    EXPECT_EQ(readSome(buffer, 256, &result), "");
    EXPECT_EQ(result, kNResultSocketEmpty);
    EXPECT_EQ(buffer->waitForData(0), kNResultSocketEmpty);

    // Bytes 40 to 99 bring the total to exactly 100, which is enough: the threshold itself counts
    // as reached.
    source->feed(pattern(100).substr(40));
    EXPECT_EQ(buffer->waitForData(0), 0);
    EXPECT_EQ(readSome(buffer, 30, &result), pattern(30));
    EXPECT_EQ(result, 0);
    // 70 left, below the threshold again: held back until the source ends.
    EXPECT_EQ(readSome(buffer, 256, &result), "");
    EXPECT_EQ(result, kNResultSocketEmpty);
    source->end();
    // With the source at its end no more can come, so the 70 held bytes are handed out despite the
    // threshold, and the end follows on the next read.
    EXPECT_EQ(readSome(buffer, 256, &result), pattern(100).substr(30));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(readSome(buffer, 256, &result), "");
    EXPECT_EQ(result, kNResultEOF);
}

TEST(NStreamingBufferTest, ReadsAheadOnItsThreadAndEndsAfterTheLastBytes)
{
    auto source = nMake<FeedInputStream>();
    auto buffer = nMake<NStreamingBuffer>(source, 4096);
    const std::string bytes = pattern(50000);
    std::thread feeder([&] {
        // Seven pieces of 7000 and one of 1000, as substr stops at the end. Each full piece is
        // larger than the 4096-byte buffer, so the reader has to take it in parts.
        for (size_t offset = 0; offset < bytes.size(); offset += 7000)
            source->feed(bytes.substr(offset, 7000));
        source->end();
    });
    std::string received;
    int32_t result = 0;
    const double deadline = NMonotonicSeconds() + 20;
    while (NMonotonicSeconds() < deadline) {
        result = buffer->waitForData(1.0);
        if (result == kNResultEOF)
            break;
        // A wait that merely timed out also gets here; the read then adds nothing and the loop
        // goes on until the end or the deadline.
        received += readSome(buffer, 3000, &result);
    }
    feeder.join();
    EXPECT_EQ(received, bytes);
    EXPECT_EQ(readSome(buffer, 10, &result), "");
    EXPECT_EQ(result, kNResultEOF);
    EXPECT_EQ(buffer->seek(5), 0);
    EXPECT_EQ(buffer->position(), 5);
    EXPECT_DOUBLE_EQ(buffer->freePercent(), 100.0);
    buffer->cancel();
    // The end was reached before the cancel and stays the answer. In the next test the cancel
    // comes first and kNResultCancelled is reported.
    EXPECT_EQ(buffer->waitForData(1.0), kNResultEOF);
}

TEST(NStreamingBufferTest, CancelStopsTheReaderAndTheSource)
{
    auto source = nMake<FeedInputStream>();
    auto buffer = nMake<NStreamingBuffer>(source, 64);
    source->feed("abc");
    // The bytes must be in the buffer before the cancel, or the read below might find nothing.
    ASSERT_TRUE(waitFor([&] { return buffer->waitForData(0.1) == 0; }));
    buffer->cancel();
    EXPECT_EQ(source->waitForData(0), kNResultCancelled);
    int32_t result = 0;
    // What was read ahead survives the cancel and is handed out first; waiting reports the cancel
    // after that.
    EXPECT_EQ(readSome(buffer, 10, &result), "abc");
    EXPECT_EQ(buffer->waitForData(1.0), kNResultCancelled);
}

TEST(NSourceStreamDoublerTest, TheSecondReaderGetsEverythingTheFirstRead)
{
    auto source = nMake<FeedInputStream>();
    auto doubler = nMake<NSourceStreamDoubler>(source);
    auto second = NDoublerInputStream::create(doubler);
    EXPECT_EQ(doubler->hasCopy(), kNResultFail);
    // The second reader does not pull from the source. It gets bytes when the first reader has
    // read them, so at this point it finds nothing.
    EXPECT_EQ(second->waitForData(5.0), kNResultSocketEmpty);

    source->feed("hello world");
    EXPECT_EQ(doubler->waitForData(0), 0);
    int32_t result = 0;
    EXPECT_EQ(readSome(doubler, 5, &result), "hello");
    EXPECT_EQ(readSome(doubler, 50, &result), " world");
    EXPECT_EQ(doubler->hasCopy(), 0);
    EXPECT_EQ(second->waitForData(0), 0);
    EXPECT_EQ(readSome(second, 3, &result), "hel");
    // The copy is one continuous stream: this read takes the rest of "hello" together with "
    // world", across the sizes the first reader used.
    EXPECT_EQ(readSome(second, 50, &result), "lo world");
    EXPECT_EQ(readSome(second, 50, &result), "");
    // The copy is used up but the source has not ended, so the second reader is told empty and not
    // end.
    EXPECT_EQ(result, kNResultSocketEmpty);
    source->end();
    EXPECT_EQ(readSome(doubler, 5, &result), "");
    EXPECT_EQ(result, kNResultEOF);
}

} // namespace
