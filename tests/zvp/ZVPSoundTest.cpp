// The SOUND channel: its messages as coded and read back, and the client on the channel harness with an audio
// output of the test's and a clock of the test's: formats, jitter and target latency, the drop rule, the silence
// pause, training, muting, pipe rebuilds and the stop of a thread waiting in a push.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <limits>
#include <mutex>
#include <string>

#include "CvShared/core/NDate.h"
#include "media/NOpusCodec.h"
#include "tests/zvp/ZVPChannelHarness.h"
#include "zvp/channels/ZVPSoundClientImpl.h"
#include "zvp/channels/ZVPSoundMessages.h"

namespace {

Bytes encoded(MDataCoding* message)
{
    auto encoder = nMake<NBinaryEncoder>();
    EXPECT_GE(message->encodeWithEncoder(encoder.get()), 0);
    const NMutableData* data = encoder->buffer();
    return Bytes(data->bytes(), data->bytes() + data->length());
}

// Field 0 and the decoder over the rest, as the client reads a message.
int32_t decoded(const Bytes& bytes, MDataCoding* message, uint8_t* type = nullptr)
{
    NBinaryDecoder decoder;
    uint8_t code = 0;
    if (int32_t result = ZVPScheme::readType(&decoder, bytes.data(), bytes.size(), &code); result < 0)
        return result;
    if (type != nullptr)
        *type = code;
    return message->decodeWithDecoder(&decoder);
}

NSmartPtr<NMediaType> audioType(uint32_t subtype, int32_t rate, int32_t channels, int32_t bits = 0)
{
    NSmartPtr<NMutableMediaType> type = NMutableMediaType::createAudioType(subtype);
    type->setInt(kNMediaTypeChannels, channels);
    type->setInt(kNMediaTypeSampleRate, rate);
    if (bits != 0)
        type->setInt(kNMediaTypeDepthBits, bits);
    return type;
}

NSmartPtr<NArray> listOf(std::initializer_list<NObject*> items)
{
    auto list = nMake<NMutableArray>();
    for (NObject* item : items)
        list->addObject(item);
    return list;
}

std::vector<std::string> namesOf(const NArray* formats)
{
    std::vector<std::string> names;
    for (uint64_t i = 0; formats != nullptr && i < formats->count(); ++i) {
        auto* type = queryInterfaceAs<NMediaType>(formats->rawObjectAtIndex(i));
        names.push_back(NMediaType::subtypeNameText(type->subtype()));
    }
    return names;
}

TEST(ZVPSoundMessagesTest, EveryMessageReadsBackAsWritten)
{
    ZVPSoundMessageClientHello hello;
    uint8_t type = 0xFF;
    ZVPSoundMessageClientHello helloBack;
    helloBack.m_version = 0;
    ASSERT_EQ(decoded(encoded(&hello), &helloBack, &type), 0);
    EXPECT_EQ(type, kZVPSoundClientHello);
    EXPECT_EQ(helloBack.m_version, 2);

    ZVPSoundMessageServerFormats formats;
    formats.m_value = 5;
    formats.m_formats
        = listOf({ audioType(kNMediaTypeOpus, 48000, 2).get(), audioType(kNMediaTypePCM, 44100, 2, 16).get() });
    formats.m_numbers = { 7, -3 };
    ZVPSoundMessageServerFormats formatsBack;
    ASSERT_EQ(decoded(encoded(&formats), &formatsBack, &type), 0);
    EXPECT_EQ(type, kZVPSoundServerFormats);
    EXPECT_EQ(formatsBack.m_value, 5);
    ASSERT_EQ(formatsBack.m_formats->count(), 2u);
    EXPECT_TRUE(formats.m_formats->rawObjectAtIndex(1)->isEqual(formatsBack.m_formats->rawObjectAtIndex(1)));
    EXPECT_EQ(formatsBack.m_numbers, (std::vector<int64_t> { 7, -3 }));

    ZVPSoundMessageSample sample;
    const uint8_t payload[] = { 1, 2, 3 };
    sample.m_formatIndex = 1;
    sample.m_sample = NMediaSample::createWithBytes(nullptr, payload, 3, 0, nullptr, 2.5);
    sample.m_encodingDelay = 1234;
    sample.m_text = NString::stringWithUTF8String("enc");
    ZVPSoundMessageSample sampleBack;
    ASSERT_EQ(decoded(encoded(&sample), &sampleBack, &type), 0);
    EXPECT_EQ(type, kZVPSoundSample);
    EXPECT_EQ(sampleBack.m_formatIndex, 1);
    EXPECT_DOUBLE_EQ(sampleBack.m_sample->time(), 2.5);
    EXPECT_EQ(sampleBack.m_sample->buffer()->length(), 3u);
    EXPECT_EQ(sampleBack.m_encodingDelay, 1234);
    EXPECT_STREQ(sampleBack.m_text->UTF8String(), "enc");

    ZVPSoundMessageSampleAck ack;
    ack.m_time = 1.25;
    ack.m_queued = 40000;
    ZVPSoundMessageSampleAck ackBack;
    ASSERT_EQ(decoded(encoded(&ack), &ackBack, &type), 0);
    EXPECT_EQ(type, kZVPSoundSampleAck);
    EXPECT_DOUBLE_EQ(ackBack.m_time, 1.25);
    EXPECT_EQ(ackBack.m_queued, 40000);

    ZVPSoundMessageTraining training;
    training.m_id = 7;
    training.m_payload = NData::dataWithBytes(Bytes(1000, 0xAB).data(), 1000);
    ZVPSoundMessageTraining trainingBack;
    ASSERT_EQ(decoded(encoded(&training), &trainingBack, &type), 0);
    EXPECT_EQ(type, kZVPSoundTraining);
    EXPECT_EQ(trainingBack.m_id, 7);
    EXPECT_EQ(trainingBack.m_payload->length(), 1000u);

    ZVPSoundMessageError error;
    error.m_code = -42;
    error.m_text = NString::stringWithUTF8String("no device");
    ZVPSoundMessageError errorBack;
    ASSERT_EQ(decoded(encoded(&error), &errorBack, &type), 0);
    EXPECT_EQ(type, kZVPSoundError);
    EXPECT_EQ(errorBack.m_code, -42);
    EXPECT_STREQ(errorBack.m_text->UTF8String(), "no device");
}

TEST(ZVPSoundMessagesTest, FieldRulesOfTheTable)
{
    // A training without payload is answered with 0 bytes, field 2 present.
    ZVPSoundMessageTrainingAck ack;
    ack.m_id = 3;
    const Bytes ackBytes = encoded(&ack);
    NBinaryDecoder scan;
    ASSERT_GE(scan.scanFields(ackBytes.data(), ackBytes.size()), 0);
    EXPECT_EQ(scan.countOfField(2), 1u);
    ZVPSoundMessageTrainingAck ackBack;
    ackBack.m_received = 99;
    ASSERT_EQ(decoded(ackBytes, &ackBack), 0);
    EXPECT_EQ(ackBack.m_received, 0);

    // A sample without field 3 leaves the delay at 0; one without field 2 is missing a required field.
    ZVPSoundMessageSample sample;
    sample.m_sample = NMediaSample::createWithBytes(nullptr, "x", 1, 0, nullptr, 1.0);
    auto encoder = nMake<NBinaryEncoder>();
    ASSERT_GE(encoder->encodeUInt8(kZVPSoundSample, 0), 0);
    ASSERT_GE(encoder->encodeLong(0, 1), 0);
    const Bytes onlyIndex(encoder->buffer()->bytes(), encoder->buffer()->bytes() + encoder->buffer()->length());
    ZVPSoundMessageSample missing;
    EXPECT_EQ(decoded(onlyIndex, &missing), kNResultNotFound);
    EXPECT_FALSE(missing.m_sample);
    Bytes full = encoded(&sample);
    ZVPSoundMessageSample back;
    back.m_encodingDelay = 5;
    sample.m_encodingDelay = 0;
    ASSERT_EQ(decoded(full, &back), 0);
    EXPECT_EQ(back.m_encodingDelay, 0);

    // Three formats, the second broken: the other two. The last broken: the reading fails, the list stays.
    auto formatsWith = [](int broken) {
        auto writer = nMake<NBinaryEncoder>();
        (void)writer->encodeUInt8(kZVPSoundServerFormats, 0);
        (void)writer->encodeLong(1, 1);
        for (int i = 0; i < 3; ++i) {
            NSmartPtr<MDataEncoder> child = writer->createEncoder();
            if (i == broken)
                (void)child->encodeString(NString::stringWithUTF8String("no type").get(), 0);
            else
                (void)audioType(i == 0 ? kNMediaTypeOpus : kNMediaTypePCM, 48000, 2)->encodeWithEncoder(child.get());
            (void)writer->encodeEncoder(child.get(), 2);
        }
        return Bytes(writer->buffer()->bytes(), writer->buffer()->bytes() + writer->buffer()->length());
    };
    ZVPSoundMessageServerFormats formats;
    ASSERT_EQ(decoded(formatsWith(1), &formats), 0);
    EXPECT_EQ(namesOf(formats.m_formats), (std::vector<std::string> { "opus", "pcm" }));
    EXPECT_LT(decoded(formatsWith(2), &formats), 0);
    EXPECT_EQ(namesOf(formats.m_formats), (std::vector<std::string> { "opus", "pcm" }));
}

// An audio output of the test: the supported types of the PulseAudio output, a queued duration the test sets,
// the pushes and states it saw, and pushes that can be held until the output stops.
class TestAudioOut final : public NAudioOut {
    N_CLASS_NAME(TestAudioOut)
public:
    N_QUERY_INTERFACE(NAudioOut)

    NSmartPtr<NArray> supportedTypes() override
    {
        auto types = nMake<NMutableArray>();
        for (int32_t rate : { 22050, 32000, 44100, 48000 }) {
            types->addObject(NMediaType::createPCMType(1, rate, 16));
            types->addObject(NMediaType::createPCMType(2, rate, 16));
        }
        return types;
    }
    double queuedDuration() override
    {
        std::lock_guard lock(m_mutex);
        return m_queued;
    }
    int32_t state() override
    {
        std::lock_guard lock(m_mutex);
        return m_state;
    }
    int32_t setState(int32_t state) override
    {
        std::lock_guard lock(m_mutex);
        m_state = state;
        m_states.push_back(state);
        m_changed.notify_all();
        return 0;
    }
    int32_t setInputType(NMediaType* type) override
    {
        std::lock_guard lock(m_mutex);
        m_inputType = type;
        if (m_volume < 0)
            m_volume = 1.0f;
        return 0;
    }
    // As the PulseAudio output: no volume before its stream, which its input type makes.
    float volume() override
    {
        std::lock_guard lock(m_mutex);
        return m_volume;
    }
    int32_t setVolume(float volume) override
    {
        std::lock_guard lock(m_mutex);
        if (!m_inputType)
            return -1;
        m_volume = volume;
        return 0;
    }
    int32_t pushSample(NMediaSample* sample) override
    {
        std::unique_lock lock(m_mutex);
        ++m_waitingPushes;
        m_changed.notify_all();
        if (m_hold)
            m_changed.wait(lock, [&] { return !m_hold || m_state == kNAudioOutStopped; });
        --m_waitingPushes;
        if (m_hold || m_refuse)
            return -1;
        m_pushed.push_back(sample);
        m_changed.notify_all();
        return 0;
    }

    void setQueued(double seconds)
    {
        std::lock_guard lock(m_mutex);
        m_queued = seconds;
    }
    void hold(bool held)
    {
        std::lock_guard lock(m_mutex);
        m_hold = held;
        m_changed.notify_all();
    }
    void refuse(bool refused)
    {
        std::lock_guard lock(m_mutex);
        m_refuse = refused;
    }
    template <class Predicate> bool waitFor(Predicate predicate, double seconds = 30)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return predicate(*this); });
    }
    size_t pushedCount() const { return m_pushed.size(); }
    std::vector<int32_t> states() const { return m_states; }
    size_t waitingPushes() const { return m_waitingPushes; }
    std::vector<int32_t> stateList()
    {
        std::lock_guard lock(m_mutex);
        return m_states;
    }
    NSmartPtr<NMediaType> inputType()
    {
        std::lock_guard lock(m_mutex);
        return m_inputType;
    }
    size_t pushed()
    {
        std::lock_guard lock(m_mutex);
        return m_pushed.size();
    }

private:
    float m_volume = -1.0f;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    double m_queued = 0.0;
    int32_t m_state = kNAudioOutStopped;
    std::vector<int32_t> m_states;
    NSmartPtr<NMediaType> m_inputType;
    std::vector<NSmartPtr<NMediaSample>> m_pushed;
    size_t m_waitingPushes = 0;
    bool m_hold = false;
    bool m_refuse = false;
};

struct Failures : NObject {
    N_CLASS_NAME(Failures)
    N_QUERY_INTERFACE(NObject)
    void onFailed(ZVPSoundClient*, int32_t code, NString* text)
    {
        std::lock_guard lock(mutex);
        codes.push_back(code);
        texts.push_back(text != nullptr ? text->UTF8String() : "-");
    }
    std::mutex mutex;
    std::vector<int32_t> codes;
    std::vector<std::string> texts;
};

class SoundClientTest : public ::testing::Test {
protected:
    void SetUp() override { start(false); }
    void start(bool recording)
    {
        client = nMake<ZVPSoundClientImpl>();
        client->configure(recording);
        client->setClock([this] { return clock.load(); });
        client->setOutputFactory([this]() -> NSmartPtr<NAudioOut> {
            if (noOutput)
                return nullptr;
            std::lock_guard lock(outputsMutex);
            outputs.push_back(nMake<TestAudioOut>());
            return outputs.back();
        });
        failures = nMake<Failures>();
        client->failed.add(failures.get(), &Failures::onFailed);
        ASSERT_EQ(client->startLive(harness.source.get(), harness.destination.get(), nullptr), 0);
        channel = harness.lastOpenedChannel();
        ASSERT_TRUE(harness.confirm(channel, 0));
    }
    void TearDown() override { client->stop(); }

    int32_t receive(MDataCoding* message) { return harness.deliverMessage(channel, encoded(message)); }
    int32_t serverFormats(std::initializer_list<NObject*> formats)
    {
        ZVPSoundMessageServerFormats message;
        message.m_formats = listOf(formats);
        return receive(&message);
    }
    // A sample of the accepted format at `index`, at `time` seconds, arriving at the clock's `arrival` µs.
    int32_t sample(double time, int64_t arrival, const Bytes& bytes, int64_t index = 0)
    {
        clock = arrival;
        ZVPSoundMessageSample message;
        message.m_formatIndex = index;
        message.m_sample = NMediaSample::createWithBytes(nullptr, bytes.data(), bytes.size(), 0, nullptr, time);
        return receive(&message);
    }
    // 20 ms of 48 kHz stereo PCM.
    static Bytes pcm20ms() { return Bytes(3840, 0); }
    std::vector<Bytes> sent() { return harness.channel(channel)->messages(); }
    // The messages of one type that the client sent.
    template <class Message> std::vector<NSmartPtr<Message>> sentOf(uint8_t wanted)
    {
        std::vector<NSmartPtr<Message>> found;
        for (const Bytes& bytes : sent()) {
            auto message = nMake<Message>();
            uint8_t type = 0xFF;
            NBinaryDecoder decoder;
            if (ZVPScheme::readType(&decoder, bytes.data(), bytes.size(), &type) >= 0 && type == wanted
                && message->decodeWithDecoder(&decoder) >= 0)
                found.push_back(message);
        }
        return found;
    }
    // Polls the condition with short timed waits, for at most 30 s.
    static bool eventually(const std::function<bool()>& condition)
    {
        std::mutex mutex;
        std::condition_variable never;
        std::unique_lock lock(mutex);
        const double deadline = NMonotonicSeconds() + 30;
        while (!condition()) {
            if (NMonotonicSeconds() > deadline)
                return false;
            (void)never.wait_for(lock, std::chrono::milliseconds(5));
        }
        return true;
    }
    bool waitForAcks(size_t count)
    {
        const double deadline = NMonotonicSeconds() + 30;
        while (sentOf<ZVPSoundMessageSampleAck>(kZVPSoundSampleAck).size() < count) {
            if (NMonotonicSeconds() > deadline)
                return false;
            (void)harness.channel(channel)->waitForMessages(sent().size() + 1, 0.05);
        }
        return true;
    }

    ZVPChannelHarness harness;
    NSmartPtr<ZVPSoundClientImpl> client;
    NSmartPtr<Failures> failures;
    // The outputs made so far: the playback thread makes one when it rebuilds the pipe.
    NSmartPtr<TestAudioOut> output(size_t index)
    {
        std::lock_guard lock(outputsMutex);
        return index < outputs.size() ? outputs[index] : nullptr;
    }
    size_t outputCount()
    {
        std::lock_guard lock(outputsMutex);
        return outputs.size();
    }

    std::mutex outputsMutex;
    std::vector<NSmartPtr<TestAudioOut>> outputs;
    // What a pipe observer saw; built on the playback thread, which the client stops only after the test body.
    std::mutex pipesMutex;
    std::vector<std::string> pipes;
    std::atomic<int64_t> clock { 10000000 };
    bool noOutput = false;
    int64_t channel = -1;
};

TEST_F(SoundClientTest, HelloThenAcceptedFormatsInTheServersOrder)
{
    EXPECT_EQ(harness.transport->opens().back().second, "SOUND");
    auto hellos = sentOf<ZVPSoundMessageClientHello>(kZVPSoundClientHello);
    ASSERT_EQ(hellos.size(), 1u);
    EXPECT_EQ(hellos[0]->m_version, 2);
    ASSERT_EQ(serverFormats({ audioType(kNMediaTypeOpus, 48000, 2).get(), audioType(kNMediaTypeMP3, 44100, 2).get(),
                  audioType(kNMediaTypePCM, 44100, 2, 16).get(), audioType(kNMediaTypeMP4A, 44100, 2).get(),
                  audioType(kNMediaTypeOpus, 44100, 2).get() }),
        0);
    auto replies = sentOf<ZVPSoundMessageClientFormats>(kZVPSoundClientFormats);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]->m_value, 0u);
    // MP3 is never offered, nor Opus at a rate libopus does not take.
    EXPECT_EQ(namesOf(replies[0]->m_formats), (std::vector<std::string> { "opus", "pcm", "mp4a" }));
    EXPECT_EQ(namesOf(client->acceptedFormats()), namesOf(replies[0]->m_formats));
    EXPECT_EQ(ZVPSoundClientImpl::findDecoder(audioType(kNMediaTypeOpus, 48000, 2))->name()->UTF8String(),
        std::string("opus"));
    EXPECT_EQ(ZVPSoundClientImpl::findDecoder(audioType(kNMediaTypeMP4A, 44100, 2))->name()->UTF8String(),
        std::string("aac"));

    // Types the client does not take from the server.
    for (uint8_t type : { 0, 4, 6, 8, 9 }) {
        auto writer = nMake<NBinaryEncoder>();
        (void)writer->encodeUInt8(type, 0);
        EXPECT_EQ(harness.deliverMessage(channel,
                      Bytes(writer->buffer()->bytes(), writer->buffer()->bytes() + writer->buffer()->length())),
            -1)
            << int(type);
    }
}

TEST_F(SoundClientTest, RecordedSessionsLeaveAacOut)
{
    client->stop();
    start(true);
    ASSERT_EQ(serverFormats({ audioType(kNMediaTypeOpus, 48000, 2).get(), audioType(kNMediaTypePCM, 44100, 2, 16).get(),
                  audioType(kNMediaTypeMP4A, 44100, 2).get() }),
        0);
    EXPECT_EQ(namesOf(client->acceptedFormats()), (std::vector<std::string> { "opus", "pcm" }));
}

TEST_F(SoundClientTest, JitterAndTargetLatency)
{
    ASSERT_EQ(serverFormats({ audioType(kNMediaTypePCM, 48000, 2, 16).get() }), 0);
    // Arrival gaps equal to the time gaps: no jitter, the floor of 20 ms.
    ASSERT_EQ(sample(1.00, 10000000, pcm20ms()), 0);
    ASSERT_EQ(sample(1.02, 10020000, pcm20ms()), 0);
    EXPECT_EQ(client->targetLatency(), 20000);
    // 5 ms late, then 30 ms late: the largest counts.
    ASSERT_EQ(sample(1.04, 10045000, pcm20ms()), 0);
    EXPECT_EQ(client->targetLatency(), 20000);
    ASSERT_EQ(sample(1.06, 10095000, pcm20ms()), 0);
    EXPECT_EQ(client->targetLatency(), 30000);
    EXPECT_DOUBLE_EQ(client->jitter(), 0.03);
    // Five seconds later the history holds only the newest entries.
    ASSERT_EQ(sample(1.08, 15200000, pcm20ms()), 0);
    EXPECT_EQ(client->jitterEntryCount(), 1u);
    EXPECT_EQ(client->targetLatency(), 2000000);
    ASSERT_EQ(sample(1.10, 15220000, pcm20ms()), 0);
    EXPECT_EQ(client->targetLatency(), 2000000);
}

TEST_F(SoundClientTest, TimesBeyondAnyClockKeepTheLatencyBounded)
{
    ASSERT_EQ(serverFormats({ audioType(kNMediaTypePCM, 48000, 2, 16).get() }), 0);
    // The first from a fuzzer's finding; each after a sample of an ordinary time.
    const double times[] = { -4.15642e+161, 1e300, std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN() };
    int64_t arrival = 10000000;
    for (double time : times) {
        ASSERT_EQ(sample(1.00, arrival, pcm20ms()), 0) << time;
        ASSERT_EQ(sample(time, arrival + 20000, pcm20ms()), 0) << time;
        EXPECT_LE(client->targetLatency(), 2000000) << time;
        arrival += 10000000;
    }
}

TEST_F(SoundClientTest, PlaysAcknowledgesAndPausesAfterSilence)
{
    ASSERT_EQ(serverFormats({ audioType(kNMediaTypePCM, 48000, 2, 16).get() }), 0);
    ASSERT_EQ(outputCount(), 1u);
    TestAudioOut* out = output(0).get();
    // Between the underrun and the feed marks: every sample is played at once.
    out->setQueued(0.03);
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(sample(1.0 + 0.02 * i, 10000000 + 20000 * i, pcm20ms()), 0);
    ASSERT_TRUE(waitForAcks(4));
    auto acks = sentOf<ZVPSoundMessageSampleAck>(kZVPSoundSampleAck);
    EXPECT_DOUBLE_EQ(acks[0]->m_time, 1.0);
    EXPECT_DOUBLE_EQ(acks[3]->m_time, 1.06);
    EXPECT_EQ(acks[0]->m_queued, 30000);
    // The type goes to the output as it is.
    ASSERT_TRUE(out->waitFor([](TestAudioOut& o) { return o.pushedCount() == 4; }));
    EXPECT_TRUE(out->inputType()->isEqual(NMediaType::createPCMType(2, 48000, 16).get()));
    EXPECT_EQ(client->droppedCount(), 0u);
    EXPECT_TRUE(client->isPlaying());
    // Over two seconds with nothing to feed: paused once, then idle until the next sample. The thread marks the
    // silence's start when it next finds nothing to feed, which may come after the test saw the last push: the clock
    // moves on in steps until the pause, and the pause may come only two seconds past the last sample.
    const auto paused = [](TestAudioOut& o) { return !o.states().empty() && o.states().back() == 2; };
    for (int step = 0; step < 30 && !out->waitFor(paused, 0.05); ++step)
        clock += 250000;
    ASSERT_TRUE(out->waitFor(paused));
    EXPECT_GT(clock - 10060000, 2000000);
    EXPECT_TRUE(eventually([&] { return client->isIdle(); }));
    EXPECT_FALSE(client->isPlaying());
    const std::vector<int32_t> before = out->stateList();
    const auto pauses = std::count(before.begin(), before.end(), 2);
    clock = 20000000;
    (void)harness.channel(channel)->waitForMessages(1000, 0.1);
    const std::vector<int32_t> after = out->stateList();
    EXPECT_EQ(std::count(after.begin(), after.end(), 2), pauses);
    ASSERT_EQ(sample(2.0, 20000000, pcm20ms()), 0);
    EXPECT_FALSE(client->isIdle());
    ASSERT_TRUE(waitForAcks(5));
}

// The player's volume may come before the server's formats: the output's stream takes it when it is made, and
// the client answers the volume it is to have until then.
TEST_F(SoundClientTest, AVolumeSetBeforeTheStreamReachesItOnceMade)
{
    client->setVolume(0.25);
    EXPECT_DOUBLE_EQ(client->volume(), 0.25);
    ASSERT_EQ(serverFormats({ audioType(kNMediaTypePCM, 48000, 2, 16).get() }), 0);
    ASSERT_EQ(outputCount(), 1u);
    TestAudioOut* out = output(0).get();
    out->setQueued(0.03);
    // The first sample brings the stream.
    ASSERT_EQ(sample(1.0, 10000000, pcm20ms()), 0);
    ASSERT_TRUE(out->waitFor([](TestAudioOut& o) { return o.pushedCount() == 1; }));
    EXPECT_FLOAT_EQ(out->volume(), 0.25f);
    client->setVolume(0.5);
    EXPECT_FLOAT_EQ(output(0)->volume(), 0.5f);
    EXPECT_DOUBLE_EQ(client->volume(), 0.5);
}

TEST_F(SoundClientTest, DropsWholeSamplesPastTheTargetLatency)
{
    ASSERT_EQ(serverFormats({ audioType(kNMediaTypePCM, 48000, 2, 16).get() }), 0);
    TestAudioOut* out = output(0).get();
    // 0.2 s queued with a target latency of 0.1 s (one arrival 100 ms late): every sample is dropped.
    out->setQueued(0.2);
    ASSERT_EQ(sample(1.00, 10000000, pcm20ms()), 0);
    ASSERT_EQ(sample(1.02, 10120000, pcm20ms()), 0);
    EXPECT_EQ(client->targetLatency(), 100000);
    // Fed with 0.2 s queued only while decoded sound waits: the thread feeds as it decodes.
    for (int i = 2; i < 6; ++i)
        ASSERT_EQ(sample(1.0 + 0.02 * i, 10120000 + 20000 * (i - 1), pcm20ms()), 0);
    ASSERT_TRUE(waitForAcks(6));
    ASSERT_TRUE(eventually([&] { return client->droppedCount() >= 5; }));
    EXPECT_EQ(out->pushed(), 0u);
    // With 0.05 s queued every sample is played.
    out->setQueued(0.05);
    for (int i = 6; i < 9; ++i)
        ASSERT_EQ(sample(1.0 + 0.02 * i, 10120000 + 20000 * (i - 1), pcm20ms()), 0);
    ASSERT_TRUE(out->waitFor([](TestAudioOut& o) { return o.pushedCount() >= 3; }));
    EXPECT_LE(client->droppedCount(), 6u);
}

TEST_F(SoundClientTest, TrainingErrorAndMuting)
{
    ZVPSoundMessageTraining training;
    training.m_id = 7;
    training.m_payload = NData::dataWithBytes(Bytes(1000, 1).data(), 1000);
    ASSERT_EQ(receive(&training), 0);
    ZVPSoundMessageTraining empty;
    empty.m_id = 8;
    ASSERT_EQ(receive(&empty), 0);
    auto acks = sentOf<ZVPSoundMessageTrainingAck>(kZVPSoundTrainingAck);
    ASSERT_EQ(acks.size(), 2u);
    EXPECT_EQ(acks[0]->m_id, 7);
    EXPECT_EQ(acks[0]->m_received, 1000);
    EXPECT_EQ(acks[1]->m_id, 8);
    EXPECT_EQ(acks[1]->m_received, 0);

    ZVPSoundMessageError error;
    error.m_code = -5;
    error.m_text = NString::stringWithUTF8String("gone");
    ASSERT_EQ(receive(&error), 0);
    ASSERT_EQ(failures->codes, (std::vector<int32_t> { -5 }));
    EXPECT_EQ(failures->texts[0], "gone");

    // At twice the speed samples are skipped and never acknowledged.
    ASSERT_EQ(serverFormats({ audioType(kNMediaTypePCM, 48000, 2, 16).get() }), 0);
    client->setRate(2, 1);
    EXPECT_TRUE(client->isMuted());
    ASSERT_EQ(sample(1.0, 10000000, pcm20ms()), 0);
    EXPECT_EQ(client->receivedCount(), 0u);
    client->setRate(1, 1);
    ASSERT_EQ(sample(1.02, 10020000, pcm20ms()), 0);
    ASSERT_TRUE(waitForAcks(1));
    (void)harness.channel(channel)->waitForMessages(1000, 0.1);
    auto sampleAcks = sentOf<ZVPSoundMessageSampleAck>(kZVPSoundSampleAck);
    ASSERT_EQ(sampleAcks.size(), 1u);
    EXPECT_DOUBLE_EQ(sampleAcks[0]->m_time, 1.02);
}

TEST_F(SoundClientTest, SamplesWithoutAFormatAreDroppedAndAcksWithoutOutputSayNothingQueued)
{
    // Before any ServerFormats, and past the end of the accepted list.
    ASSERT_EQ(sample(1.0, 10000000, pcm20ms()), 0);
    EXPECT_EQ(client->receivedCount(), 0u);
    ASSERT_EQ(serverFormats({ audioType(kNMediaTypePCM, 48000, 2, 16).get() }), 0);
    ASSERT_EQ(sample(1.0, 10000000, pcm20ms(), 1), 0);
    ASSERT_EQ(sample(1.0, 10000000, pcm20ms(), -1), 0);
    EXPECT_EQ(client->receivedCount(), 0u);
    EXPECT_EQ(client->jitterEntryCount(), 0u);

    client->stop();
    noOutput = true;
    start(false);
    ASSERT_EQ(serverFormats({ audioType(kNMediaTypePCM, 48000, 2, 16).get() }), 0);
    ASSERT_EQ(sample(3.0, 10000000, pcm20ms()), 0);
    ASSERT_TRUE(waitForAcks(1));
    auto acks = sentOf<ZVPSoundMessageSampleAck>(kZVPSoundSampleAck);
    EXPECT_EQ(acks[0]->m_queued, 0);
}

TEST_F(SoundClientTest, PipesAreRebuiltForNewTypesAndRefusedPushes)
{
    client->setPipeObserver([&](NString* name) {
        std::lock_guard lock(pipesMutex);
        pipes.push_back(name != nullptr ? name->UTF8String() : "-");
    });
    auto pipesSoFar = [&] {
        std::lock_guard lock(pipesMutex);
        return pipes;
    };
    auto opus = audioType(kNMediaTypeOpus, 48000, 2);
    ASSERT_EQ(serverFormats({ opus.get(), audioType(kNMediaTypePCM, 22050, 2, 16).get() }), 0);
    TestAudioOut* out = output(0).get();
    // Two Opus packets, then PCM at 22050 Hz: a pipe each.
    auto encoder = nMake<NOpusEncoder>();
    ASSERT_EQ(encoder->setInputType(NMediaType::createPCMType(2, 48000, 16)), 0);
    ASSERT_EQ(encoder->pushSample(NMediaSample::createWithBytes(
                  NMediaType::createPCMType(2, 48000, 16), Bytes(7680, 0).data(), 7680, 0, nullptr, 0.0)),
        0);
    for (int i = 0; i < 2; ++i) {
        NSmartPtr<NMediaSample> packet = encoder->pullSample();
        ASSERT_TRUE(packet);
        const Bytes bytes(packet->buffer()->bytes(), packet->buffer()->bytes() + packet->buffer()->length());
        ASSERT_EQ(sample(0.02 * i, 10000000 + 20000 * i, bytes, 0), 0);
    }
    ASSERT_TRUE(waitForAcks(2));
    EXPECT_STREQ(client->decoderName()->UTF8String(), "opus");
    ASSERT_EQ(sample(0.04, 10040000, Bytes(1764, 0), 1), 0);
    ASSERT_TRUE(waitForAcks(3));
    (void)harness.channel(channel)->waitForMessages(1000, 0.05);
    EXPECT_EQ(pipesSoFar(), (std::vector<std::string> { "opus", "-" }));
    EXPECT_FALSE(client->decoderName());
    EXPECT_TRUE(client->currentInputType()->isEqual(audioType(kNMediaTypePCM, 22050, 2, 16).get()));
    ASSERT_TRUE(out->waitFor([](TestAudioOut& o) { return o.pushedCount() == 3; }));

    // The output refuses a push: a new output, and the next sample builds the pipe again.
    // (60 ms each time: the output under-ran in between.)
    out->refuse(true);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(sample(0.06 + 0.02 * i, 10060000 + 20000 * i, Bytes(1764, 0), 1), 0);
    ASSERT_TRUE(eventually([&] { return client->audioOutput().get() != out; }));
    ASSERT_EQ(outputCount(), 2u);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(sample(0.12 + 0.02 * i, 10120000 + 20000 * i, Bytes(1764, 0), 1), 0);
    // What was decoded for the old output may be played before the new pipe is built.
    ASSERT_TRUE(eventually([&] { return pipesSoFar().size() == 3; }));
    ASSERT_TRUE(output(1)->waitFor([](TestAudioOut& o) { return o.pushedCount() >= 1; }));
    EXPECT_TRUE(output(1)->inputType());
}

TEST_F(SoundClientTest, StopWakesAThreadWaitingInAPush)
{
    ASSERT_EQ(serverFormats({ audioType(kNMediaTypePCM, 48000, 2, 16).get() }), 0);
    TestAudioOut* out = output(0).get();
    out->hold(true);
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(sample(1.0 + 0.02 * i, 10000000 + 20000 * i, pcm20ms()), 0);
    ASSERT_TRUE(out->waitFor([](TestAudioOut& o) { return o.waitingPushes() == 1; }));
    client->stop();
    EXPECT_TRUE(out->waitFor([](TestAudioOut& o) { return o.waitingPushes() == 0; }, 0));
    EXPECT_EQ(out->stateList().back(), kNAudioOutStopped);
    EXPECT_FALSE(client->audioOutput());
    EXPECT_EQ(outputCount(), 1u);
}

TEST_F(SoundClientTest, OpenFailureAndCloseReachTheSession)
{
    ASSERT_TRUE(harness.closeByServer(channel));
    ASSERT_EQ(failures->codes, (std::vector<int32_t> { -103 }));
    EXPECT_EQ(failures->texts[0], "channel closed");
}

TEST(SoundClientPlaybackTest, RecordedAudioSendsNothingAndLeavesAacOut)
{
    ZVPSoundMessageServerFormats formats;
    formats.m_formats
        = listOf({ audioType(kNMediaTypeMP4A, 44100, 2).get(), audioType(kNMediaTypePCM, 48000, 2, 16).get() });
    ZVPSoundMessageClientFormats chosen;
    ZVPSoundMessageTraining training;
    training.m_id = 1;
    HarnessPlayback playback(
        { { 3, "SOUND" } }, { { 3, encoded(&formats) }, { 3, encoded(&chosen) }, { 3, encoded(&training) } });
    auto client = nMake<ZVPSoundClientImpl>();
    std::vector<NSmartPtr<TestAudioOut>> outputs;
    client->setOutputFactory([&]() -> NSmartPtr<NAudioOut> {
        outputs.push_back(nMake<TestAudioOut>());
        return outputs.back();
    });
    ASSERT_EQ(playback.open(), 0);
    ASSERT_EQ(client->startRecorded(playback.source.get(), 3), 0);
    ASSERT_EQ(playback.playToEnd(), 0);
    EXPECT_EQ(namesOf(client->acceptedFormats()), (std::vector<std::string> { "pcm" }));
    EXPECT_EQ(outputs.size(), 1u);
    client->stop();
}

} // namespace
