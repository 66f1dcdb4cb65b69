#include <cmath>
#include <gtest/gtest.h>
#include <vector>

#include "CvShared/core/NClassFactory.h"
#include "media/NOpusCodec.h"
#include "media/linux/NAVAudioCodec.h"

namespace {

// Interleaved 16-bit sine frames at the given rate, starting at frame `from`.
std::vector<int16_t> sine(int32_t rate, int32_t channels, size_t frames, double hz = 1000.0, size_t from = 0)
{
    std::vector<int16_t> values;
    for (size_t i = 0; i < frames; ++i) {
        const auto v = int16_t(std::lround(12000.0 * std::sin(2.0 * M_PI * hz * double(from + i) / rate)));
        for (int32_t c = 0; c < channels; ++c)
            values.push_back(v);
    }
    return values;
}

NSmartPtr<NMediaSample> pcmSample(int32_t rate, int32_t channels, const std::vector<int16_t>& values, double time)
{
    return NMediaSample::createWithBytes(
        NMediaType::createPCMType(channels, rate, 16), values.data(), values.size() * 2, 0, nullptr, time);
}

NSmartPtr<NMediaSample> packet(NMediaType* type, const NMediaSample* from, uint64_t flags = 0)
{
    return NMediaSample::createWithBytes(
        type, from->buffer()->bytes(), from->buffer()->length(), kNMediaSampleHasTime | flags, nullptr, from->time());
}

NSmartPtr<NMediaType> codedType(uint32_t subtype, int32_t rate, int32_t channels)
{
    NSmartPtr<NMutableMediaType> type = NMutableMediaType::createAudioType(subtype);
    type->setInt(kNMediaTypeChannels, channels);
    type->setInt(kNMediaTypeSampleRate, rate);
    return type;
}

// Root mean square of the values past the codec's start-up.
double rms(const std::vector<int16_t>& values, size_t skip)
{
    double sum = 0;
    size_t n = 0;
    for (size_t i = skip; i < values.size(); ++i, ++n)
        sum += double(values[i]) * values[i];
    return n > 0 ? std::sqrt(sum / double(n)) : 0.0;
}

std::vector<int16_t> valuesOf(const NMediaSample* sample)
{
    const auto* v = reinterpret_cast<const int16_t*>(sample->buffer()->bytes());
    return std::vector<int16_t>(v, v + sample->buffer()->length() / 2);
}

TEST(NOpusCodecTest, EncoderFramesTwentyMillisecondsAndCarriesTheRest)
{
    auto encoder = nMake<NOpusEncoder>();
    ASSERT_EQ(encoder->setInputType(NMediaType::createPCMType(2, 48000, 16)), 0);
    const std::vector<int16_t> all = sine(48000, 2, 1920);
    const std::vector<int16_t> first(all.begin(), all.begin() + 2500);
    const std::vector<int16_t> second(all.begin() + 2500, all.begin() + 2500 + 1340);
    ASSERT_EQ(encoder->pushSample(pcmSample(48000, 2, first, 1.0)), 0);
    EXPECT_EQ(encoder->pendingBytes(), 1160u);
    NSmartPtr<NMediaSample> one = encoder->pullSample();
    ASSERT_TRUE(one);
    EXPECT_FALSE(encoder->pullSample());
    EXPECT_DOUBLE_EQ(one->time(), 1.0);
    EXPECT_EQ(one->type()->subtype(), kNMediaTypeOpus);
    EXPECT_EQ(one->type()->intForKey(kNMediaTypeChannels), 2);
    EXPECT_EQ(one->type()->intForKey(kNMediaTypeSampleRate), 48000);
    ASSERT_EQ(encoder->pushSample(pcmSample(48000, 2, second, 1.5)), 0);
    EXPECT_EQ(encoder->pendingBytes(), 0u);
    NSmartPtr<NMediaSample> two = encoder->pullSample();
    ASSERT_TRUE(two);
    EXPECT_DOUBLE_EQ(two->time(), 1.5 - 1160.0 / 192000.0);
    EXPECT_FALSE(encoder->pullSample());

    // One push of 50 ms queues two packets 20 ms apart and keeps 10 ms; untimed input counts on from -1.
    auto untimed = nMake<NOpusEncoder>();
    ASSERT_EQ(untimed->setInputType(NMediaType::createPCMType(1, 8000, 16)), 0);
    ASSERT_EQ(untimed->pushSample(pcmSample(8000, 1, sine(8000, 1, 400), -1)), 0);
    EXPECT_EQ(untimed->pendingBytes(), 160u);
    NSmartPtr<NMediaSample> a = untimed->pullSample();
    NSmartPtr<NMediaSample> b = untimed->pullSample();
    ASSERT_TRUE(a && b);
    EXPECT_DOUBLE_EQ(a->time(), -1.0);
    EXPECT_DOUBLE_EQ(b->time(), -0.98);
    EXPECT_FALSE(untimed->pullSample());
}

TEST(NOpusCodecTest, TypesAcceptedAndRefused)
{
    struct Case {
        int32_t rate, channels, bits;
        int32_t encoder, decoder;
    };
    const Case cases[] = {
        { 8000, 1, 16, 0, 0 },
        { 12000, 2, 16, 0, 0 },
        { 16000, 1, 16, 0, 0 },
        { 24000, 2, 16, 0, 0 },
        { 48000, 2, 16, 0, 0 },
        { 44100, 2, 16, -1, -1 },
        { 48000, 3, 16, -1, -1 },
        { 48000, 2, 8, -1, 0 },
    };
    for (const Case& c : cases) {
        auto encoder = nMake<NOpusEncoder>();
        EXPECT_EQ(encoder->setInputType(NMediaType::createPCMType(c.channels, c.rate, c.bits)), c.encoder) << c.rate;
        auto decoder = nMake<NOpusDecoder>();
        EXPECT_EQ(decoder->setInputType(codedType(kNMediaTypeOpus, c.rate, c.channels)), c.decoder) << c.rate;
    }
    auto encoder = nMake<NOpusEncoder>();
    auto decoder = nMake<NOpusDecoder>();
    // Before a type: no output type, a bare type offered, pushes refused.
    EXPECT_FALSE(encoder->outputType());
    EXPECT_EQ(queryInterfaceAs<NMediaType>(encoder->outputTypes()->rawObjectAtIndex(0))->subtype(), kNMediaTypeOpus);
    EXPECT_EQ(queryInterfaceAs<NMediaType>(decoder->outputTypes()->rawObjectAtIndex(0))->subtype(), kNMediaTypePCM);
    EXPECT_EQ(encoder->pushSample(pcmSample(48000, 2, sine(48000, 2, 960), 0)), -1);
    EXPECT_EQ(decoder->setInputType(NMediaType::createPCMType(2, 48000, 16)), -1);
    EXPECT_EQ(encoder->setOutputType(NMediaType::createAudioType(kNMediaTypeOpus)), 0);
    EXPECT_EQ(encoder->setOutputType(NMediaType::createAudioType(kNMediaTypePCM)), -1);
    EXPECT_EQ(decoder->setOutputType(NMediaType::createPCMType(2, 48000, 16)), -7);
    EXPECT_EQ(encoder->flush(), -7);
    EXPECT_FALSE(encoder->name());
    EXPECT_STREQ(decoder->name()->UTF8String(), "opus");
    // The tuning calls need an encoder.
    EXPECT_EQ(encoder->setBitrate(64000), -1);
    ASSERT_EQ(encoder->setInputType(NMediaType::createPCMType(2, 48000, 16)), 0);
    EXPECT_EQ(encoder->setBitrate(64000), 0);
    EXPECT_EQ(encoder->setComplexity(5), 0);
    EXPECT_EQ(encoder->setComplexity(11), -1);
}

TEST(NOpusCodecTest, RoundTripKeepsTheToneAndOnlyTheLastPushIsPulled)
{
    auto encoder = nMake<NOpusEncoder>();
    auto decoder = nMake<NOpusDecoder>();
    ASSERT_EQ(encoder->setInputType(NMediaType::createPCMType(2, 48000, 16)), 0);
    ASSERT_EQ(decoder->setInputType(encoder->outputType()), 0);
    EXPECT_EQ(decoder->outputType()->intForKey(kNMediaTypeDepthBits), 16);
    ASSERT_EQ(encoder->pushSample(pcmSample(48000, 2, sine(48000, 2, 48000), 2.0)), 0);
    std::vector<int16_t> decoded;
    std::vector<NSmartPtr<NMediaSample>> packets;
    while (NSmartPtr<NMediaSample> p = encoder->pullSample())
        packets.push_back(p);
    ASSERT_EQ(packets.size(), 50u);
    for (const auto& p : packets) {
        ASSERT_EQ(decoder->pushSample(p), 0);
        NSmartPtr<NMediaSample> pcm = decoder->pullSample();
        ASSERT_TRUE(pcm);
        EXPECT_DOUBLE_EQ(pcm->time(), p->time());
        EXPECT_EQ(pcm->buffer()->length(), 3840u);
        const std::vector<int16_t> v = valuesOf(pcm);
        decoded.insert(decoded.end(), v.begin(), v.end());
    }
    EXPECT_NEAR(rms(decoded, 9600), 12000 / std::sqrt(2.0), 600);
    // Two pushes without a pull: the second packet's PCM, with its time.
    ASSERT_EQ(decoder->pushSample(packets[10]), 0);
    ASSERT_EQ(decoder->pushSample(packets[11]), 0);
    NSmartPtr<NMediaSample> last = decoder->pullSample();
    ASSERT_TRUE(last);
    EXPECT_DOUBLE_EQ(last->time(), packets[11]->time());
    EXPECT_FALSE(decoder->pullSample());
    // A broken or empty packet fails and leaves nothing pending.
    const uint8_t junk[] = { 0xFF, 0xFF, 0xFF };
    EXPECT_EQ(decoder->pushSample(NMediaSample::createWithBytes(decoder->outputType(), junk, 0, 0, nullptr, 0)), -1);
    EXPECT_FALSE(decoder->pullSample());
}

TEST(NAVAudioCodecTest, DecoderTakesAacAndMp3Only)
{
    struct Case {
        uint32_t subtype;
        int32_t rate;
        int32_t answer;
        int32_t framesPerPacket;
    };
    const Case cases[] = {
        { kNMediaTypeMP4A, 44100, 0, 1024 },
        { kNMediaTypeMP4A, 48000, 0, 1024 },
        { kNMediaTypeMP3, 44100, 0, 1152 },
        { kNMediaTypeMP3, 32000, 0, 1152 },
        { kNMediaTypeMP3, 22050, 0, 576 },
        { kNMediaTypeOpus, 48000, -1, 0 },
        { kNMediaTypePCM, 48000, -1, 0 },
    };
    for (const Case& c : cases) {
        auto decoder = nMake<NAVAudioDecoder>();
        EXPECT_EQ(decoder->setInputType(codedType(c.subtype, c.rate, 2)), c.answer) << c.subtype << " " << c.rate;
        EXPECT_EQ(decoder->framesPerPacket(), c.framesPerPacket) << c.subtype << " " << c.rate;
        if (c.answer == 0) {
            NSmartPtr<NMediaType> out = decoder->outputType();
            EXPECT_EQ(out->subtype(), kNMediaTypePCM);
            EXPECT_EQ(out->intForKey(kNMediaTypeSampleRate), c.rate);
            EXPECT_EQ(out->intForKey(kNMediaTypeDepthBits), 16);
        } else {
            // Refused before any codec is looked at.
            EXPECT_FALSE(decoder->name());
        }
    }
    auto decoder = nMake<NAVAudioDecoder>();
    NSmartPtr<NMutableMediaType> bare = NMutableMediaType::createAudioType(kNMediaTypeMP4A);
    EXPECT_EQ(decoder->setInputType(bare), -1);
    EXPECT_EQ(decoder->pushSample(pcmSample(44100, 2, sine(44100, 2, 10), 0)), -1);
    EXPECT_EQ(decoder->setOutputType(NMediaType::createPCMType(2, 44100, 16)), -1);
    EXPECT_EQ(decoder->flush(), -7);
    auto encoder = nMake<NAVAudioEncoder>();
    EXPECT_EQ(encoder->setOutputType(NMediaType::createAudioType(kNMediaTypeMP4A)), 0);
    EXPECT_EQ(encoder->setOutputType(NMediaType::createAudioType(kNMediaTypeOpus)), -1);
    EXPECT_EQ(encoder->setInputType(NMediaType::createPCMType(2, 44100, 8)), -1);
    EXPECT_EQ(encoder->setInputType(codedType(kNMediaTypeMP4A, 44100, 2)), -1);
}

TEST(NAVAudioCodecTest, ConfigurationMatchesTheEncoders)
{
    // Our AudioSpecificConfig is what libavcodec's encoder writes for the same rate and channels, less the
    // extension it appends.
    const int32_t rates[] = { 44100, 48000, 22050, 8000 };
    for (int32_t rate : rates) {
        for (int32_t channels = 1; channels <= 2; ++channels) {
            auto encoder = nMake<NAVAudioEncoder>();
            ASSERT_EQ(encoder->setInputType(NMediaType::createPCMType(channels, rate, 16)), 0);
            const std::vector<uint8_t> ours = NAVAudioDecoder::audioSpecificConfig(rate, channels);
            std::vector<uint8_t> theirs = encoder->extraData();
            ASSERT_GE(theirs.size(), 2u);
            theirs.resize(2);
            EXPECT_EQ(ours, theirs) << rate;
        }
    }
    // A rate outside the table is written out in 24 bits.
    EXPECT_EQ(NAVAudioDecoder::audioSpecificConfig(50000, 2), (std::vector<uint8_t> { 0x17, 0x80, 0x61, 0xA8, 0x10 }));
}

TEST(NAVAudioCodecTest, AacRoundTripCollectsPendingAndResets)
{
    auto encoder = nMake<NAVAudioEncoder>();
    ASSERT_EQ(encoder->setInputType(NMediaType::createPCMType(2, 44100, 16)), 0);
    EXPECT_STREQ(encoder->name()->UTF8String(), "aac");
    auto decoder = nMake<NAVAudioDecoder>();
    ASSERT_EQ(decoder->setInputType(encoder->outputType()), 0);
    EXPECT_STREQ(decoder->name()->UTF8String(), "aac");
    const size_t block = 882; // 20 ms
    std::vector<NSmartPtr<NMediaSample>> packets;
    for (size_t i = 0; i < 100; ++i) {
        ASSERT_EQ(encoder->pushSample(pcmSample(44100, 2, sine(44100, 2, block, 1000, i * block), i * 0.02)), 0);
        if (NSmartPtr<NMediaSample> p = encoder->pullSample())
            packets.push_back(p);
    }
    // 88200 frames make 86 whole packets, less those the encoder still holds back.
    EXPECT_GT(packets.size(), 80u);
    EXPECT_LE(packets.size(), 86u);
    EXPECT_EQ(encoder->pendingFrames(), 88200u - 86u * 1024u);
    std::vector<int16_t> decoded;
    for (const auto& p : packets) {
        ASSERT_EQ(decoder->pushSample(p), 0);
        if (NSmartPtr<NMediaSample> pcm = decoder->pullSample()) {
            const std::vector<int16_t> v = valuesOf(pcm);
            decoded.insert(decoded.end(), v.begin(), v.end());
        }
    }
    EXPECT_GT(decoded.size(), 70u * 2048u);
    EXPECT_NEAR(rms(decoded, 8192), 12000 / std::sqrt(2.0), 800);

    // Two pushes without a pull: one sample with both packets' PCM and the time of the first.
    ASSERT_EQ(decoder->pushSample(packets[20]), 0);
    ASSERT_EQ(decoder->pushSample(packets[21]), 0);
    NSmartPtr<NMediaSample> both = decoder->pullSample();
    ASSERT_TRUE(both);
    EXPECT_EQ(both->buffer()->length(), 2u * 1024u * 4u);
    EXPECT_DOUBLE_EQ(both->time(), packets[20]->time());
    EXPECT_FALSE(decoder->pullSample());
    // A reset push flushes what the decoder held and goes on with the new packet.
    ASSERT_EQ(decoder->pushSample(packet(encoder->outputType(), packets[40], kNMediaSampleReset)), 0);
    NSmartPtr<NMediaSample> after = decoder->pullSample();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->buffer()->length(), 1024u * 4u);
    EXPECT_DOUBLE_EQ(after->time(), packets[40]->time());
}

} // namespace
