// The buffer pool between threads: buffers taken on one thread and released on another, as a decoder hands its
// output to a consumer.
#include <condition_variable>
#include <deque>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

#include "media/NMediaSample.h"

namespace {

TEST(NMediaSampleBufferPoolThreadTest, BuffersComeBackFromAnotherThread)
{
    auto pool = NMediaSampleBufferPool::create();
    std::mutex mutex;
    std::condition_variable ready;
    std::condition_variable drained;
    std::deque<NSmartPtr<NMediaSampleBufferPooled>> queue;
    bool done = false;
    constexpr int kBuffers = 5000;
    // The producer never runs more than this far ahead, so the bound on the pool holds on a starved machine too.
    constexpr size_t kInFlight = 8;

    std::thread consumer([&] {
        for (;;) {
            NSmartPtr<NMediaSampleBufferPooled> buffer;
            {
                std::unique_lock<std::mutex> lock(mutex);
                ASSERT_TRUE(ready.wait_for(lock, std::chrono::seconds(60), [&] { return !queue.empty() || done; }));
                if (queue.empty())
                    return;
                buffer = std::move(queue.front());
                queue.pop_front();
            }
            drained.notify_one();
            EXPECT_EQ(buffer->bytes()[0], uint8_t(buffer->length()));
            buffer = nullptr; // back to the pool, on this thread
        }
    });
    for (int i = 0; i < kBuffers; ++i) {
        NSmartPtr<NMediaSampleBufferPooled> buffer = pool->buffer();
        const uint64_t length = 1 + uint64_t(i % 200);
        ASSERT_EQ(buffer->setLength(length), 0);
        buffer->mutableBytes()[0] = uint8_t(length);
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(drained.wait_for(lock, std::chrono::seconds(60), [&] { return queue.size() < kInFlight; }));
        queue.push_back(std::move(buffer));
        ready.notify_one();
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        ready.notify_one();
    }
    consumer.join();
    // Reuse kept the pool small: only the buffers in flight at once were ever made.
    EXPECT_GE(pool->freeCount(), 1u);
    EXPECT_LE(pool->freeCount(), uint64_t(kInFlight + 2));
    EXPECT_EQ(pool->retainCount(), 1u);
}

} // namespace
