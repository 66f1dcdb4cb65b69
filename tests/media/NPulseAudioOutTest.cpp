// Playback and capture on the virtual clock: time moves only when the test ticks it.
#include "media/linux/NPulseAudioOut.h"

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "CvShared/core/NResult.h"
#include "media/linux/NPulseAudioIn.h"

namespace {

class RecordingClock {
public:
    RecordingClock()
        : clock(nMake<NAudioQueueVirtualClock>())
    {
        clock->setObserver([this](const char* event, int64_t value) {
            std::lock_guard<std::mutex> lock(mutex);
            std::string line(event);
            if (line == "enqueue")
                line.append(" ").append(std::to_string(value));
            events.push_back(line);
        });
    }
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> taken;
        taken.swap(events);
        return taken;
    }

    NSmartPtr<NAudioQueueVirtualClock> clock;
    std::mutex mutex;
    std::vector<std::string> events;
};

NSmartPtr<NMediaSample> zeros(uint64_t length)
{
    std::vector<uint8_t> bytes(length);
    return NMediaSample::createWithBytes(NMediaType::createPCMType(2, 48000, 16), bytes.data(), length, 0, nullptr, 0);
}

using Strings = std::vector<std::string>;

class NPulseAudioOutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        out = nMake<NPulseAudioOut>(recording.clock);
        ASSERT_EQ(out->setInputType(NMediaType::createPCMType(2, 48000, 16)), 0);
    }

    // Pushes on a thread of its own; answers once the push returned or waits for a buffer.
    std::future<int32_t> pushInBackground(uint64_t length)
    {
        auto waiting = std::make_shared<std::promise<void>>();
        std::future<void> waited = waiting->get_future();
        out->setWaitObserver([waiting]() {
            try {
                waiting->set_value();
            } catch (const std::future_error&) {
            }
        });
        std::future<int32_t> result
            = std::async(std::launch::async, [this, length]() { return out->pushSample(zeros(length)); });
        EXPECT_EQ(waited.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        return result;
    }

    RecordingClock recording;
    NSmartPtr<NPulseAudioOut> out;
};

TEST_F(NPulseAudioOutTest, SizesBuffersToTwentyMillisecondsOfWholeFrames)
{
    EXPECT_EQ(out->bufferSize(), 3840u);
    EXPECT_EQ(out->freeBufferCount(), 25u);
    NPulseAudioOut other(recording.clock);
    ASSERT_EQ(other.setInputType(NMediaType::createPCMType(2, 44100, 16)), 0);
    EXPECT_EQ(other.bufferSize(), 3528u);
    ASSERT_EQ(other.setInputType(NMediaType::createPCMType(1, 22050, 16)), 0);
    EXPECT_EQ(other.bufferSize(), 882u);
}

TEST_F(NPulseAudioOutTest, EnqueuesWholeFramesAtOnceAndCompletesPartialFrames)
{
    struct Case {
        std::vector<uint64_t> pushes;
        Strings events;
    };
    const Case cases[] = {
        { { 1920 }, { "enqueue 1920" } },
        { { 9000 }, { "enqueue 3840", "enqueue 3840", "enqueue 1320" } },
        // Half a frame waits for the rest.
        { { 1922 }, {} },
        { { 1922, 2 }, { "enqueue 1924" } },
    };
    for (const Case& c : cases) {
        NPulseAudioOut output(recording.clock);
        ASSERT_EQ(output.setInputType(NMediaType::createPCMType(2, 48000, 16)), 0);
        recording.take();
        for (uint64_t length : c.pushes)
            EXPECT_EQ(output.pushSample(zeros(length)), 0);
        EXPECT_EQ(recording.take(), c.events) << c.pushes.front();
    }
}

TEST_F(NPulseAudioOutTest, StartsOnPlayAndPausesAtAnUnderrun)
{
    out->pushSample(zeros(3840 * 2));
    EXPECT_EQ(recording.take(), (Strings { "enqueue 3840", "enqueue 3840" }));
    EXPECT_NEAR(out->queuedDuration(), 0.04, 1e-9);
    out->setState(kNAudioOutPlaying);
    EXPECT_EQ(recording.take(), (Strings { "start" }));
    EXPECT_EQ(recording.clock->tick(0.02), 1u);
    EXPECT_NEAR(out->queuedDuration(), 0.02, 1e-9);
    // The last buffer played: the queue pauses, and the next push starts it again.
    EXPECT_EQ(recording.clock->tick(0.05), 1u);
    EXPECT_EQ(recording.take(), (Strings { "pause" }));
    EXPECT_EQ(out->queuedDuration(), 0.0);
    out->pushSample(zeros(1920));
    EXPECT_EQ(recording.take(), (Strings { "enqueue 1920", "start" }));
    EXPECT_EQ(recording.clock->tick(0.01), 1u);
}

TEST_F(NPulseAudioOutTest, BlocksWithEveryBufferQueuedUntilOneIsPlayed)
{
    out->setState(kNAudioOutPaused);
    ASSERT_EQ(out->pushSample(zeros(3840 * 25)), 0);
    EXPECT_EQ(out->freeBufferCount(), 0u);
    std::future<int32_t> blocked = pushInBackground(3840);
    EXPECT_EQ(out->waitingPushes(), 1u);
    recording.clock->tick(0.1); // paused: nothing plays
    EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    out->setState(kNAudioOutPlaying);
    EXPECT_EQ(recording.clock->tick(0.02), 1u);
    EXPECT_EQ(blocked.get(), 0);
    EXPECT_EQ(out->queuedBufferCount(), 25u);
}

TEST_F(NPulseAudioOutTest, StopHandsBuffersBackAndWakesABlockedPush)
{
    out->setState(kNAudioOutPaused);
    ASSERT_EQ(out->pushSample(zeros(3840 * 25)), 0);
    std::future<int32_t> blocked = pushInBackground(100);
    out->setState(kNAudioOutStopped);
    EXPECT_EQ(blocked.get(), -1);
    EXPECT_EQ(out->freeBufferCount(), 25u);
    EXPECT_EQ(out->queuedDuration(), 0.0);
    // Stopped with every buffer queued: the push answers instead of waiting for ever.
    ASSERT_EQ(out->pushSample(zeros(3840 * 25)), 0);
    EXPECT_EQ(out->pushSample(zeros(4)), -1);
}

TEST_F(NPulseAudioOutTest, KeepsTheQueueForTheSameTypeAndRebuildsForAnother)
{
    out->setState(kNAudioOutPlaying);
    out->pushSample(zeros(3840));
    recording.take();
    EXPECT_EQ(out->setInputType(NMediaType::createPCMType(2, 48000, 16)), 0);
    EXPECT_EQ(out->state(), kNAudioOutPlaying);
    EXPECT_EQ(out->queuedBufferCount(), 1u);
    EXPECT_EQ(out->setInputType(NMediaType::createPCMType(2, 44100, 16)), 0);
    EXPECT_EQ(out->state(), kNAudioOutStopped);
    EXPECT_EQ(out->freeBufferCount(), 25u);
    EXPECT_EQ(out->setDevice(nullptr), -1);
}

TEST_F(NPulseAudioOutTest, RefusedTypesLeaveNoQueueToWaitFor)
{
    auto noDepth = NMutableMediaType::createAudioType(kNMediaTypePCM);
    noDepth->setInt(kNMediaTypeSampleRate, 48000);
    noDepth->setInt(kNMediaTypeChannels, 2);
    auto zeroDepth = NMediaType::createPCMType(2, 48000, 0);
    auto mp4a = NMediaType::createAudioType(kNMediaTypeMP4A);
    for (NMediaType* type : { mp4a.get(), static_cast<NMediaType*>(noDepth.get()), zeroDepth.get() }) {
        EXPECT_EQ(out->setInputType(type), -1);
        EXPECT_EQ(out->pushSample(zeros(3840)), -1);
        EXPECT_EQ(out->volume(), -1.0f);
        EXPECT_EQ(out->setVolume(0.5f), -1);
        EXPECT_EQ(out->queuedDuration(), 0.0);
    }
    recording.clock->failNextQueue(-1);
    EXPECT_EQ(out->setInputType(NMediaType::createPCMType(2, 48000, 16)), -1);
    EXPECT_EQ(out->pushSample(zeros(3840)), -1);
}

TEST_F(NPulseAudioOutTest, ABufferTheQueueRefusesGoesBackToTheFreeList)
{
    recording.clock->failNextEnqueue(true);
    EXPECT_EQ(out->pushSample(zeros(3840)), 0);
    EXPECT_EQ(out->freeBufferCount(), 25u);
    EXPECT_EQ(out->pushSample(zeros(3840)), 0);
    EXPECT_EQ(out->freeBufferCount(), 24u);
}

// A device that cannot name itself.
class NamelessDevice final : public NAudioDevice {
public:
    bool hasInput() override { return true; }
    bool hasOutput() override { return true; }
    NSmartPtr<NArray> inputTypes() override { return nullptr; }
};

TEST_F(NPulseAudioOutTest, ADeviceWithoutUidMeansTheDefaultDevice)
{
    NPulseAudioOut output(recording.clock);
    ASSERT_EQ(output.setDevice(nMake<NamelessDevice>()), 0);
    ASSERT_EQ(output.setInputType(NMediaType::createPCMType(2, 48000, 16)), 0);
    EXPECT_EQ(recording.clock->lastDevice(), "");
}

// The buffer asked for is the next queue's: its target and as many 20 ms buffers, the bound of what is queued.
TEST_F(NPulseAudioOutTest, TheBufferAskedForIsTheNextQueues)
{
    EXPECT_EQ(recording.clock->lastFormat().bufferSeconds, 0.0);
    EXPECT_EQ(out->freeBufferCount(), NPulseAudioOut::kBufferCount);
    for (double refused : { 0.0, -0.3, 0.03, 2.01 })
        EXPECT_EQ(out->setBufferDuration(refused), kNResultInvalidArguments) << refused;
    EXPECT_EQ(out->bufferDuration(), 0.0);
    ASSERT_EQ(out->setBufferDuration(0.3), 0);
    EXPECT_EQ(recording.clock->lastFormat().bufferSeconds, 0.0);
    ASSERT_EQ(out->setInputType(NMediaType::createPCMType(1, 22050, 16)), 0);
    EXPECT_EQ(recording.clock->lastFormat().bufferSeconds, 0.3);
    EXPECT_EQ(recording.clock->lastFormat().sampleRate, 22050);
    EXPECT_EQ(out->freeBufferCount(), 15u);
}

TEST_F(NPulseAudioOutTest, SetsTheVolumeOfTheQueue)
{
    EXPECT_EQ(out->setVolume(0.5f), 0);
    EXPECT_EQ(out->volume(), 0.5f);
    EXPECT_EQ(recording.take(), (Strings { "volume" }));
}

TEST(NPulseAudioInTest, DeliversTimedSamplesOfTwentyMilliseconds)
{
    auto clock = nMake<NAudioQueueVirtualClock>();
    auto in = nMake<NPulseAudioIn>(clock);
    struct Collector {
        void sample(NAudioIn*, NMediaSample* sample)
        {
            lengths.push_back(sample->buffer()->length());
            times.push_back(sample->time());
        }
        std::vector<uint64_t> lengths;
        std::vector<double> times;
    } collector;
    in->sampleCallbacks.add(&collector, &Collector::sample);
    EXPECT_EQ(in->setState(kNAudioInRecording), -1);
    ASSERT_EQ(in->setOutputType(NMediaType::createPCMType(1, 48000, 16)), 0);
    EXPECT_EQ(in->bufferSize(), 1920u);
    EXPECT_EQ(in->setDevice(nullptr), -1);
    ASSERT_EQ(in->setState(kNAudioInRecording), 0);
    // Far more than the 32 buffers hold: they are recycled.
    for (int i = 0; i < 100; ++i)
        clock->tick(0.02);
    ASSERT_EQ(collector.times.size(), 100u);
    for (size_t i = 0; i < collector.times.size(); ++i) {
        EXPECT_EQ(collector.lengths[i], 1920u);
        EXPECT_NEAR(collector.times[i], 0.02 * double(i), 1e-9);
    }
    // Stopped, nothing comes; recording again goes on.
    ASSERT_EQ(in->setState(kNAudioInStopped), 0);
    clock->tick(0.1);
    EXPECT_EQ(collector.times.size(), 100u);
    ASSERT_EQ(in->setState(kNAudioInRecording), 0);
    clock->tick(0.1);
    EXPECT_EQ(collector.times.size(), 105u);
}

TEST(NPulseAudioInTest, RefusesTypesAndKeepsNoneAfterARefusal)
{
    auto clock = nMake<NAudioQueueVirtualClock>();
    NPulseAudioIn in(clock);
    NSmartPtr<NArray> types = in.supportedTypes();
    ASSERT_EQ(types->count(), 6u);
    const int32_t expected[][2]
        = { { 1, 44100 }, { 2, 44100 }, { 1, 48000 }, { 2, 48000 }, { 1, 22050 }, { 2, 22050 } };
    for (size_t i = 0; i < 6; ++i) {
        auto* type = queryInterfaceAs<NMediaType>(types->rawObjectAtIndex(i));
        EXPECT_EQ(type->intForKey(kNMediaTypeChannels), expected[i][0]);
        EXPECT_EQ(type->intForKey(kNMediaTypeSampleRate), expected[i][1]);
        EXPECT_EQ(type->intForKey(kNMediaTypeDepthBits), 16);
    }
    auto noDepth = NMutableMediaType::createAudioType(kNMediaTypePCM);
    noDepth->setInt(kNMediaTypeSampleRate, 48000);
    noDepth->setInt(kNMediaTypeChannels, 2);
    EXPECT_EQ(in.setOutputType(noDepth), -1);
    EXPECT_EQ(in.setOutputType(NMediaType::createAudioType(kNMediaTypeOpus)), -1);
    auto u8 = NMediaType::createPCMType(2, 48000, 8)->mutableTypeCopy();
    u8->setSubtype(kNMediaTypePCM_U8);
    EXPECT_EQ(in.setOutputType(u8), -1);

    auto good = NMediaType::createPCMType(2, 48000, 16);
    ASSERT_EQ(in.setOutputType(good), 0);
    EXPECT_EQ(in.setOutputType(noDepth), -1);
    EXPECT_EQ(in.outputType(), nullptr);
    EXPECT_EQ(in.setState(kNAudioInRecording), -1);
    // Asking for the earlier type again builds a queue anew.
    ASSERT_EQ(in.setOutputType(good), 0);
    EXPECT_EQ(in.setState(kNAudioInRecording), 0);
}

} // namespace
