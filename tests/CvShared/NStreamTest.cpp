#include "CvShared/io/NStream.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

// An input stream that plays a script: each step is either a chunk of bytes, "nothing yet"
// (-102) or the end. waitForData blocks until the test feeds a step, is cancelled or times out.
class ScriptedInputStream : public NInputStream {
public:
    struct Step {
        int32_t result;
        std::vector<uint8_t> bytes;
    };

    void feed(Step step)
    {
        std::lock_guard<std::mutex> lock(m_scriptMutex);
        m_steps.push_back(std::move(step));
        m_changed.notify_all();
    }

    int32_t waitForData(double seconds) override
    {
        std::unique_lock<std::mutex> lock(m_scriptMutex);
        ++m_waits;
        m_changed.notify_all();
        auto ready = [this] { return !m_steps.empty() || isCancelled(); };
        while (!ready()) {
            if (condWaitSeconds(m_changed, lock, seconds) == kNResultTimeout)
                break;
        }
        if (isCancelled())
            return kNResultCancelled;
        if (m_steps.empty())
            return kNResultSocketEmpty;
        return m_steps.front().result == kNResultEOF ? kNResultEOF : kNResultOK;
    }

    int32_t read(void* buffer, uint64_t length, uint64_t* outCount) override
    {
        std::lock_guard<std::mutex> lock(m_scriptMutex);
        ++m_reads;
        if (m_steps.empty())
            return kNResultSocketEmpty;
        Step& step = m_steps.front();
        if (step.result != kNResultOK) {
            int32_t result = step.result;
            if (result != kNResultEOF)
                m_steps.pop_front();
            return result;
        }
        uint64_t count = std::min<uint64_t>(length, step.bytes.size());
        std::memcpy(buffer, step.bytes.data(), count);
        step.bytes.erase(step.bytes.begin(), step.bytes.begin() + static_cast<ptrdiff_t>(count));
        if (step.bytes.empty())
            m_steps.pop_front();
        if (outCount != nullptr)
            *outCount = count;
        return kNResultOK;
    }

    void cancel() override
    {
        NInputStream::cancel();
        std::lock_guard<std::mutex> lock(m_scriptMutex);
        m_changed.notify_all();
    }

    bool waitUntilWaiting(int waits)
    {
        std::unique_lock<std::mutex> lock(m_scriptMutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_waits >= waits; });
    }

    int m_reads = 0;

private:
    std::mutex m_scriptMutex;
    std::condition_variable m_changed;
    std::deque<Step> m_steps;
    int m_waits = 0;
};

std::vector<uint8_t> bytes(std::initializer_list<uint8_t> list)
{
    return std::vector<uint8_t>(list);
}

} // namespace

TEST(NStreamTest, ReadFullyOfNothingDoesNotRead)
{
    auto stream = nMake<ScriptedInputStream>();
    uint64_t count = 99;
    EXPECT_EQ(stream->readFully(nullptr, 0, &count), kNResultOK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(stream->m_reads, 0);
}

TEST(NStreamTest, ReadFullyGathersChunksAcrossEmptyReads)
{
    auto stream = nMake<ScriptedInputStream>();
    stream->feed({ kNResultOK, bytes({ 1, 2, 3 }) });
    stream->feed({ kNResultSocketEmpty, {} });
    stream->feed({ kNResultOK, bytes({ 4, 5, 6, 7, 8 }) });
    uint8_t buffer[6] = {};
    uint64_t count = 0;
    EXPECT_EQ(stream->readFully(buffer, sizeof buffer, &count), kNResultOK);
    EXPECT_EQ(count, 6u);
    const uint8_t expected[] = { 1, 2, 3, 4, 5, 6 };
    EXPECT_EQ(std::memcmp(buffer, expected, 6), 0);
}

TEST(NStreamTest, ReadFullyReportsEndWithPartialCount)
{
    auto stream = nMake<ScriptedInputStream>();
    stream->feed({ kNResultOK, std::vector<uint8_t>(10, 7) });
    stream->feed({ kNResultEOF, {} });
    uint8_t buffer[16] = {};
    uint64_t count = 0;
    EXPECT_EQ(stream->readFully(buffer, sizeof buffer, &count), kNResultEOF);
    EXPECT_EQ(count, 10u);
}

TEST(NStreamTest, ReadFullyPassesOtherFailuresOn)
{
    auto stream = nMake<ScriptedInputStream>();
    stream->feed({ kNResultOK, bytes({ 1 }) });
    stream->feed({ kNResultSocketResetByPeer, {} });
    uint8_t buffer[4] = {};
    uint64_t count = 0;
    EXPECT_EQ(stream->readFully(buffer, sizeof buffer, &count), kNResultSocketResetByPeer);
    EXPECT_EQ(count, 1u);
}

TEST(NStreamTest, ReadFullyTimesOutOverTheWholeCall)
{
    auto stream = nMake<ScriptedInputStream>();
    stream->setTimeout(0.05);
    stream->feed({ kNResultOK, bytes({ 1, 2 }) });
    uint8_t buffer[4] = {};
    uint64_t count = 0;
    EXPECT_EQ(stream->readFully(buffer, sizeof buffer, &count), kNResultTimeout);
    EXPECT_EQ(count, 2u);
}

TEST(NStreamTest, ReadFullyCancelledFromAnotherThreadLeavesTheCount)
{
    auto stream = nMake<ScriptedInputStream>();
    uint8_t buffer[4] = {};
    uint64_t count = 1234;
    int32_t result = 0;
    std::thread reader([&] { result = stream->readFully(buffer, sizeof buffer, &count); });
    ASSERT_TRUE(stream->waitUntilWaiting(1));
    queryInterfaceAs<MCancellable>(stream.get())->cancel();
    reader.join();
    EXPECT_EQ(result, kNResultCancelled);
    EXPECT_EQ(count, 1234u);
}

TEST(NStreamTest, PollMapsWaitResults)
{
    const struct {
        int32_t kind;
        ScriptedInputStream::Step step;
        bool feed;
        int32_t expected;
    } cases[] = {
        { kNRunLoopEventWrite, { kNResultOK, bytes({ 1 }) }, true, kNRunLoopEventError },
        { kNRunLoopEventRead, { kNResultOK, bytes({ 1 }) }, true, kNRunLoopEventRead },
        { kNRunLoopEventRead, {}, false, 0 },
        { kNRunLoopEventRead, { kNResultEOF, {} }, true, kNRunLoopEventEnd },
    };
    for (const auto& c : cases) {
        auto stream = nMake<ScriptedInputStream>();
        if (c.feed)
            stream->feed(c.step);
        MRunLoopSourcePoll* source = queryInterfaceAs<MRunLoopSourcePoll>(stream.get());
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(source->poll(c.kind), c.expected) << c.kind;
    }
    auto cancelled = nMake<ScriptedInputStream>();
    cancelled->cancel();
    EXPECT_EQ(cancelled->poll(kNRunLoopEventRead), kNRunLoopEventError);
}

TEST(NStreamTest, InterfacesOfAnInputStream)
{
    auto stream = nMake<ScriptedInputStream>();
    NInputStream* input = stream.get();
    EXPECT_EQ(queryInterfaceAs<NInputStream>(input), input);
    EXPECT_EQ(queryInterfaceAs<NStream>(input), static_cast<NStream*>(input));
    EXPECT_EQ(queryInterfaceAs<NObject>(input), static_cast<NObject*>(input));
    EXPECT_EQ(queryInterfaceAs<MCancellable>(input), static_cast<MCancellable*>(input));
    EXPECT_EQ(queryInterfaceAs<MRunLoopSourcePoll>(input), static_cast<MRunLoopSourcePoll*>(input));
    EXPECT_EQ(queryInterfaceAs<MRunLoopSource>(input), static_cast<MRunLoopSource*>(input));
    EXPECT_EQ(queryInterfaceAs<NOutputStream>(input), nullptr);
    EXPECT_EQ(queryInterfaceAs<MStreamSeeking>(input), nullptr);
    EXPECT_EQ(input->runLoopSource().get(), nullptr);
    EXPECT_EQ(input->bytesRead(), 0u);
}

TEST(NStreamTest, WakeListPerformsAndForgetsCallbacks)
{
    struct Waker : NObject {
        void wake() { ++wakes; }
        int wakes = 0;
    };
    auto stream = nMake<ScriptedInputStream>();
    Waker first, second;
    stream->addWakeCallback(&first, &Waker::wake);
    stream->addWakeCallback(&second, &Waker::wake);
    stream->performWakeList();
    stream->removeWakeCallbacks(&first);
    stream->performWakeList();
    EXPECT_EQ(first.wakes, 1);
    EXPECT_EQ(second.wakes, 2);
    EXPECT_EQ(stream->wakeCallbackCount(), 1u);
}
