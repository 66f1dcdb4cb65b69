// The output stream of an NUDP channel: writes never block and wake the sender, the sender takes
// the bytes in order, and writers waiting for room or for the stream to drain are woken by takes
// and by cancel.
#include "net/NUDPDestStream.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>

#include "CvShared/threads/NCondition.h"

namespace {

constexpr double kWait = 60.0;

std::string take(NUDPDestStream* stream, uint64_t maximum)
{
    std::string out(maximum, '\0');
    uint64_t count = 0;
    stream->take(out.data(), maximum, &count);
    out.resize(count);
    return out;
}

} // namespace

TEST(NUDPDestStreamTest, WritesGrowTheRingAndTakesComeOutInOrder)
{
    auto stream = nMake<NUDPDestStream>(3, nullptr, nMake<NCondition>(), 16);
    EXPECT_EQ(stream->channel(), 3);
    EXPECT_EQ(stream->priority(), 5);
    EXPECT_EQ(stream->hasRoom(), 0);
    std::string bytes;
    for (int i = 0; i < 100; ++i)
        bytes += char('a' + i % 26);
    EXPECT_EQ(stream->write(bytes.data(), 10), 0);
    EXPECT_EQ(stream->write(bytes.data() + 10, 90), 0) << "writes never refuse";
    EXPECT_EQ(stream->bufferedBytes(), 100u);
    EXPECT_EQ(stream->bytesWritten(), 100u);
    EXPECT_EQ(take(stream, 30), bytes.substr(0, 30));
    EXPECT_EQ(take(stream, 1000), bytes.substr(30));
    EXPECT_EQ(take(stream, 10), "");
    EXPECT_EQ(stream->bufferedBytes(), 0u);

    // A full ring has no room until something is taken.
    auto exact = nMake<NUDPDestStream>(0, nullptr, nullptr, 16);
    exact->write(bytes.data(), 16);
    EXPECT_EQ(exact->hasRoom(), -101);
    EXPECT_EQ(take(exact, 1), "a");
    EXPECT_EQ(exact->hasRoom(), 0);

    stream->setPriority(9);
    EXPECT_EQ(stream->priority(), 9);
    EXPECT_NE(stream.as<MStreamPriority>(), nullptr);
    EXPECT_NE(stream.as<MOutputStreamBufferInfo>(), nullptr);
    EXPECT_NE(stream.as<MOutputStreamFlush>(), nullptr);
    EXPECT_NE(stream.as<NOutputStream>(), nullptr);
}

TEST(NUDPDestStreamTest, AWriteWakesTheSender)
{
    auto wake = nMake<NCondition>();
    auto stream = nMake<NUDPDestStream>(0, wake.get(), nMake<NCondition>(), 131072);
    NRecursiveMutex mutex;
    bool waiting = false;
    int32_t result = 1;
    std::thread sender([&] {
        NRecursiveLock lock(mutex);
        waiting = true;
        result = NCondition::wait(wake, mutex, kWait);
    });
    for (;;) {
        NRecursiveLock lock(mutex);
        // With the mutex held and the flag set, the sender is inside its wait.
        if (waiting) {
            stream->write("x", 1);
            break;
        }
    }
    sender.join();
    EXPECT_EQ(result, 0);
}

TEST(NUDPDestStreamTest, WaitingForRoomEndsWithATakeATimeOutOrACancel)
{
    auto space = nMake<NCondition>();
    auto stream = nMake<NUDPDestStream>(0, nullptr, space.get(), 1024);
    std::string bytes(1000, 'z');
    stream->write(bytes.data(), bytes.size());
    EXPECT_EQ(stream->waitBufferedBelow(1000, 1000), 0) << "at the limit already";
    EXPECT_EQ(stream->waitBufferedBelow(10, 1000), -101) << "a millisecond passes with nobody taking";

    std::thread taker([&] { take(stream, 995); });
    int32_t result = stream->waitBufferedBelow(10, int64_t(kWait * 1e6));
    taker.join();
    // The take may have come before the wait began; either way the wait ends below the limit.
    EXPECT_EQ(result, 0);
    EXPECT_EQ(stream->bufferedBytes(), 5u);

    std::thread canceller([&] { stream->cancel(); });
    EXPECT_EQ(stream->waitBufferedBelow(1, int64_t(kWait * 1e6)), -3);
    canceller.join();
    EXPECT_EQ(stream->waitBufferedBelow(1000, 0), -3);
}

TEST(NUDPDestStreamTest, FlushWaitsUntilTheSenderHasTakenEverything)
{
    auto stream = nMake<NUDPDestStream>(0, nullptr, nMake<NCondition>(), 1024);
    EXPECT_EQ(stream->flush(), 0);
    stream->write("0123456789", 10);
    std::thread sender([&] {
        for (int i = 0; i < 10; ++i)
            take(stream, 1);
    });
    EXPECT_EQ(stream->flush(), 0);
    sender.join();
    EXPECT_EQ(stream->bufferedBytes(), 0u);

    stream->write("left", 4);
    std::thread canceller([&] { stream->cancel(); });
    EXPECT_EQ(stream->flush(), -3) << "cancelled with bytes left";
    canceller.join();
}
