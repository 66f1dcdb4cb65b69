// The WAV file output of the tests and tools: its types, the queue draining on the wall clock, a push waiting for
// room and woken by a stop, and the file it writes.
#include "media/NWavAudioOut.h"

#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace {

NSmartPtr<NMediaSample> silence(double seconds)
{
    const std::string bytes(size_t(seconds * 48000) * 4, '\0');
    return NMediaSample::createWithBytes(
        NMediaType::createPCMType(2, 48000, 16), bytes.data(), bytes.size(), 0, nullptr, 0.0);
}

TEST(NWavAudioOutTest, TakesThePulseOutputsTypesOnly)
{
    const std::string path = ::testing::TempDir() + "wav-out-types.wav";
    auto out = nMake<NWavAudioOut>(path);
    EXPECT_EQ(out->supportedTypes()->count(), 8u);
    EXPECT_EQ(out->pushSample(silence(0.02)), -1);
    EXPECT_EQ(out->setInputType(NMediaType::createPCMType(2, 96000, 16)), -1);
    EXPECT_EQ(out->setInputType(NMediaType::createPCMType(2, 48000, 32)), -1);
    EXPECT_EQ(out->setInputType(NMediaType::createPCMType(1, 22050, 16)), 0);
    EXPECT_EQ(out->setInputType(NMediaType::createPCMType(2, 48000, 16)), 0);
    EXPECT_EQ(out->setState(7), -1);
}

TEST(NWavAudioOutTest, QueueDrainsInRealTimeAndAStopWakesAWaitingPush)
{
    const std::string path = ::testing::TempDir() + "wav-out-queue.wav";
    auto out = nMake<NWavAudioOut>(path);
    ASSERT_EQ(out->setInputType(NMediaType::createPCMType(2, 48000, 16)), 0);
    // Paused, the queue holds what was pushed.
    ASSERT_EQ(out->setState(kNAudioOutPaused), 0);
    ASSERT_EQ(out->pushSample(silence(0.2)), 0);
    EXPECT_NEAR(out->queuedDuration(), 0.2, 1e-9);
    ASSERT_EQ(out->setState(kNAudioOutPlaying), 0);
    const double first = out->queuedDuration();
    const auto start = std::chrono::steady_clock::now();
    while (out->queuedDuration() > 0.1 && std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
        std::this_thread::yield();
    EXPECT_LE(out->queuedDuration(), 0.1);
    EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), first - 0.1 - 0.01);

    // Past half a second queued a push waits; the stop ends it with -1 and drops the queue.
    ASSERT_EQ(out->pushSample(silence(0.6)), 0);
    int32_t result = 0;
    std::thread pusher([&] { result = out->pushSample(silence(0.02)); });
    const auto waitStart = std::chrono::steady_clock::now();
    while (out->waitingPushes() == 0 && std::chrono::steady_clock::now() - waitStart < std::chrono::seconds(30))
        std::this_thread::yield();
    EXPECT_EQ(out->waitingPushes(), 1u);
    ASSERT_EQ(out->setState(kNAudioOutStopped), 0);
    pusher.join();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(out->queuedDuration(), 0.0);
    // Everything pushed before is in the file.
    ASSERT_EQ(out->finish(), 0);
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_GE(bytes.size(), 44u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(bytes.size() - 44, size_t((0.2 + 0.6) * 48000) * 4);
}

} // namespace
