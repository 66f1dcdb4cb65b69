// Samples, their buffers and coded form, the pool's reuse order, the samples queue and the jitter buffer.
#include "media/NMediaSample.h"

#include <gtest/gtest.h>

#include "CvShared/core/NNumber.h"
#include "CvShared/text/NString.h"
#include "media/NMediaJitterBuffer.h"
#include "tests/media/MediaTestSupport.h"

namespace {

NSmartPtr<NString> text(const char* value)
{
    return NString::stringWithUTF8String(value);
}

TEST(NMediaSampleTest, TimeAndFlags)
{
    auto none = NMediaSample::createWithBytes(nullptr, "abc", 3, 0, nullptr, -1.0);
    EXPECT_EQ(none->time(), -1.0);
    EXPECT_EQ(none->flags(), 0u);
    EXPECT_EQ(hexOf(encodeObject(none)),
        "00"
        "00"
        "3606616263");

    auto zero = NMediaSample::createWithBytes(nullptr, nullptr, 0, 0x40, nullptr, 0.0);
    EXPECT_EQ(zero->flags(), 0x48u);
    EXPECT_EQ(zero->time(), 0.0);
    EXPECT_EQ(hexOf(encodeObject(zero)),
        "00"
        "9001"
        "14"
        "0000000000000000"
        "3600");

    // A coded time without bit 3: no time to readers, written again when coded.
    auto decoded = nMake<NMediaSample>();
    ASSERT_EQ(decodeObject(decoded,
                  hexBytes("0020"
                           "14"
                           "0000000000000440"
                           "3600")),
        0);
    EXPECT_EQ(decoded->flags(), 0x10u);
    EXPECT_EQ(decoded->time(), -1.0);
    EXPECT_EQ(hexOf(encodeObject(decoded)),
        "0020140000000000000440"
        "3600");

    auto mutableSample = NMutableMediaSample::create(nullptr, nullptr, 0x0F, -1.0);
    EXPECT_EQ(mutableSample->flags(), 0x07u);
    ASSERT_TRUE(mutableSample->buffer());
    EXPECT_EQ(mutableSample->buffer()->constructionFlag(), 1);
}

TEST(NMediaSampleTest, AttachmentsRoundTrip)
{
    auto attachments = nMake<NMutableDictionary>();
    attachments->setObject(NNumber::numberWithInt(-7), text("a"));
    attachments->setObject(text("value"), text("b"));
    attachments->setObject(NData::dataWithBytes("\x00\x01", 2), text("c"));
    auto type = NMediaType::createPCMType(2, 48000, 16);
    auto sample = NMediaSample::createWithBytes(type, "xyz", 3, 0x40, attachments, 2.5);
    auto decoded = nMake<NMediaSample>();
    ASSERT_EQ(decodeObject(decoded, encodeObject(sample)), 0);
    EXPECT_EQ(decoded->time(), 2.5);
    EXPECT_EQ(decoded->flags(), 0x48u);
    EXPECT_FALSE(decoded->type());
    ASSERT_TRUE(decoded->attachments());
    EXPECT_TRUE(decoded->attachments()->isEqual(attachments));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(decoded->buffer()->bytes()), 3), "xyz");
    EXPECT_EQ(decoded->buffer()->constructionFlag(), 0);
}

TEST(NMediaSampleTest, DecodingOddRecordsAndFailures)
{
    struct Case {
        const char* hex;
        int32_t result;
        uint64_t attachments; // count afterwards, starting from one kept attachment
        double time;
        uint64_t length;
    };
    // Field 4 holds: "k" = 1, then a lone key; pairs are read up to n / 2.
    const Case cases[] = {
        { "0000"
          "3604aabb"
          "4c10"
          "08026b"
          "1002"
          "280278",
            0, 2, -1.0, 2 },
        // A missing flags field.
        { "3600", -9, 1, -1.0, 5 },
        // Flags promise a time that is missing: the flags stay, the buffer is the old one.
        { "0010"
          "3600",
            -9, 1, -1.0, 5 },
        // Missing bytes after a time.
        { "0010"
          "14"
          "000000000000f03f",
            -9, 1, 1.0, 5 },
        // A pair whose value is a null field ends decoding; the pair before it stays.
        { "0000"
          "3600"
          "4c12"
          "08026b"
          "1002"
          "280271"
          "3a",
            -9, 2, -1.0, 0 },
    };
    for (const auto& c : cases) {
        auto sample
            = NMutableMediaSample::create(nullptr, nMake<NMediaSampleBuffer>("hello", uint64_t(5), uint8_t(0)), 0, -1);
        sample->setAttachment(text("kept"), NNumber::numberWithInt(1));
        EXPECT_EQ(decodeObject(sample, hexBytes(c.hex)), c.result) << c.hex;
        EXPECT_EQ(sample->attachments()->count(), c.attachments) << c.hex;
        EXPECT_EQ(sample->time(), c.time) << c.hex;
        EXPECT_EQ(sample->buffer()->length(), c.length) << c.hex;
    }
    // A key that is not UTF-8 fails instead of storing a missing key.
    auto sample = nMake<NMediaSample>();
    EXPECT_EQ(decodeObject(sample,
                  hexBytes("0000"
                           "3600"
                           "4c0a"
                           "0802ff"
                           "1002")),
        -1);
    // So does a value that is such text.
    EXPECT_EQ(decodeObject(sample,
                  hexBytes("0000"
                           "3600"
                           "4c0c"
                           "08026b"
                           "1802ff")),
        -1);
}

TEST(NMediaSampleTest, MutableCopyDropsAttachmentsAndKeepsFlags)
{
    auto attachments = nMake<NMutableDictionary>();
    attachments->setObject(NNumber::numberWithInt(1), text("a"));
    auto sample = NMediaSample::createWithBytes(nullptr, "ab", 2, 0, attachments, 3.0);
    NSmartPtr<NMutableMediaSample> copy = sample->mutableSampleCopy();
    EXPECT_FALSE(copy->attachments());
    EXPECT_EQ(copy->flags(), sample->flags());
    EXPECT_NE(copy->buffer(), sample->buffer());
    EXPECT_EQ(copy->buffer()->length(), 2u);

    auto noTimeFlag = nMake<NMediaSample>();
    ASSERT_EQ(decodeObject(noTimeFlag,
                  hexBytes("0020"
                           "14"
                           "0000000000000440"
                           "3600")),
        0);
    EXPECT_EQ(noTimeFlag->mutableSampleCopy()->flags(), 0x10u);
    EXPECT_FALSE(sample->copy());
}

TEST(NMediaSampleTest, Descriptions)
{
    auto attachments = nMake<NMutableDictionary>();
    attachments->setObject(NNumber::numberWithInt(1), text("a"));
    auto type = NMediaType::createPCMType(2, 44100, 16);
    auto sample = NMediaSample::createWithBytes(type, "abcd", 4, 0, nullptr, 1.0);
    EXPECT_EQ(sample->description()->stdString(), "NMediaSample: 4 bytes, flags: 8, <pcm 44100x2x16>");
    auto plain = NMediaSample::createWithBytes(nullptr, "", 0, 0, nullptr, -1);
    EXPECT_EQ(plain->description()->stdString(), "NMediaSample: 0 bytes, flags: 0, (null)");
    auto mutableSample = NMutableMediaSample::create(type, nullptr, 0, -1);
    mutableSample->setBufferLength(10);
    mutableSample->setAttachment(text("a"), NNumber::numberWithInt(1));
    EXPECT_EQ(mutableSample->description()->stdString(), "NMutableMediaSample 10 <pcm 44100x2x16> attch: 1");
}

TEST(NMediaSampleBufferTest, GrowthRules)
{
    auto exact = nMake<NMediaSampleBuffer>();
    ASSERT_EQ(exact->appendBytes("abc", 3), 0);
    EXPECT_EQ(exact->capacity(), 3u);
    auto grown = nMake<NMediaSampleBuffer>(nullptr, uint64_t(0), uint8_t(0));
    ASSERT_EQ(grown->appendZeros(9), 0);
    ASSERT_EQ(grown->appendByte(7), 0);
    EXPECT_EQ(grown->length(), 10u);
    EXPECT_EQ(grown->capacity(), 16u);
    EXPECT_EQ(grown->bytes()[9], 7);
    EXPECT_EQ(grown->bytes()[3], 0);
    ASSERT_EQ(grown->setLength(40), 0);
    EXPECT_EQ(grown->capacity(), 64u);
    // Shrinks only below half the capacity.
    ASSERT_EQ(grown->setLength(20), 0);
    EXPECT_EQ(grown->capacity(), 64u);
    ASSERT_EQ(grown->setLength(1), 0);
    EXPECT_EQ(grown->capacity(), 8u);
    ASSERT_EQ(grown->setBytes("hello", 5), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(grown->bytes()), 5), "hello");
}

TEST(NMediaSampleBufferPoolTest, ReusesMostRecentlyReturnedFirst)
{
    auto pool = NMediaSampleBufferPool::create();
    NSmartPtr<NMediaSampleBufferPooled> a = pool->buffer();
    EXPECT_EQ(a->growthFlags(), 3);
    EXPECT_EQ(a->pool(), pool.get());
    ASSERT_EQ(a->setLength(1000), 0);
    const uint64_t capacity = a->capacity();
    NMediaSampleBufferPooled* raw = a.get();
    a = nullptr;
    EXPECT_EQ(pool->freeCount(), 1u);
    NSmartPtr<NMediaSampleBufferPooled> again = pool->buffer();
    EXPECT_EQ(again.get(), raw);
    EXPECT_EQ(again->length(), 0u);
    EXPECT_EQ(again->capacity(), capacity);
    EXPECT_EQ(again->retainCount(), 1u);

    NSmartPtr<NMediaSampleBufferPooled> b = pool->buffer();
    NMediaSampleBufferPooled* rawA = again.get();
    NMediaSampleBufferPooled* rawB = b.get();
    again = nullptr;
    b = nullptr;
    EXPECT_EQ(pool->buffer().get(), rawB);
    EXPECT_EQ(pool->buffer().get(), rawB);
    NSmartPtr<NMediaSampleBufferPooled> first = pool->buffer();
    NSmartPtr<NMediaSampleBufferPooled> second = pool->buffer();
    EXPECT_EQ(first.get(), rawB);
    EXPECT_EQ(second.get(), rawA);
}

TEST(NMediaSampleBufferPoolTest, BufferOutlivesItsOwnersReference)
{
    NSmartPtr<NMediaSampleBufferPooled> buffer;
    {
        auto pool = NMediaSampleBufferPool::create();
        buffer = pool->buffer();
        buffer->appendBytes("x", 1);
    }
    // The buffer keeps its pool; releasing it last frees both.
    EXPECT_EQ(buffer->pool()->retainCount(), 1u);
    buffer = nullptr;
}

NSmartPtr<NMediaSample> pcmSample(NMediaType* type, uint64_t bytes, double time)
{
    auto buffer = nMake<NMediaSampleBuffer>(nullptr, bytes, uint8_t(0));
    return NMediaSample::create(type, buffer, 0, nullptr, time);
}

TEST(NMediaSamplesBufferTest, DurationAndOrder)
{
    auto queue = nMake<NMediaSamplesBuffer>();
    EXPECT_EQ(queue->duration(), 0.0);
    EXPECT_EQ(queue->firstTime(), -1.0);
    EXPECT_FALSE(queue->popSample());
    auto stereo = NMediaType::createPCMType(2, 48000, 16);
    queue->addSample(pcmSample(stereo, 19200, 1.0));
    EXPECT_NEAR(queue->duration(), 0.1, 1e-9);
    queue->addSample(pcmSample(stereo, 19200, 1.1));
    EXPECT_NEAR(queue->duration(), 0.2, 1e-9);
    EXPECT_EQ(queue->count(), 2u);
    EXPECT_EQ(queue->firstTime(), 1.0);
    EXPECT_EQ(queue->popSample()->time(), 1.0);
    EXPECT_EQ(queue->count(), 1u);
    queue->removeAllSamples();
    EXPECT_EQ(queue->count(), 0u);

    struct Case {
        NSmartPtr<NMediaType> type;
        double added;
    };
    auto noDepth = NMutableMediaType::createAudioType(kNMediaTypePCM);
    noDepth->setInt(kNMediaTypeSampleRate, 48000);
    noDepth->setInt(kNMediaTypeChannels, 2);
    // Below 8 bits a sample has no whole bytes: counted like a missing depth, no division by zero.
    auto fourBits = NMediaType::createPCMType(2, 48000, 4);
    auto opus = NMediaType::createAudioType(kNMediaTypeOpus);
    const Case cases[] = { { noDepth, 0.02 }, { fourBits, 0.02 }, { opus, 0.0 } };
    for (const auto& c : cases) {
        queue->removeAllSamples();
        queue->addSample(pcmSample(c.type, 100, 2.0));
        EXPECT_NEAR(queue->duration(), c.added, 1e-12) << c.type->description()->stdString();
    }
}

TEST(NMediaJitterBufferTest, OrdersByTime)
{
    auto type = NMediaType::createAudioType(kNMediaTypeOpus);
    struct Case {
        std::vector<double> pushed;
        std::vector<size_t> popped; // indexes into pushed
    };
    const Case cases[] = {
        { { 3, 1, 2 }, { 1, 2, 0 } },
        { { 5, 5 }, { 0, 1 } },
        { { 1, 2, -1 }, { 2, 0, 1 } },
        { { -1, 1, -1 }, { 0, 2, 1 } },
        { {}, {} },
    };
    for (const auto& c : cases) {
        auto jitter = nMake<NMediaJitterBuffer>(0.2);
        std::vector<NSmartPtr<NMediaSample>> samples;
        for (double time : c.pushed) {
            samples.push_back(pcmSample(type, 1, time));
            EXPECT_EQ(jitter->pushSample(samples.back()), 0);
        }
        for (size_t index : c.popped)
            EXPECT_EQ(jitter->popSample().get(), samples[index].get());
        EXPECT_FALSE(jitter->popSample());
    }
}

class Resizer final : public NObject, public MMediaResizeOwner {
    N_CLASS_NAME(Resizer)
public:
    N_QUERY_INTERFACE(NObject, MMediaResizeOwner)
    bool resizedSize(int32_t inWidth, int32_t inHeight, int32_t* outWidth, int32_t* outHeight) override
    {
        *outWidth = inWidth / 2;
        *outHeight = inHeight / 2;
        return inWidth > 1;
    }
    void setResizedSample(NMutableMediaSample* sample) override { output = sample; }
    NSmartPtr<NMutableMediaSample> output;
};

TEST(PrepareResizedOutputTest, MakesTheOutputSample)
{
    auto resizer = nMake<Resizer>();
    auto input = NMutableMediaType::createVideoType(kNMediaTypeRGB565LE);
    input->setInt(kNMediaTypeWidth, 640);
    EXPECT_FALSE(prepareResizedOutput(resizer, input));
    input->setInt(kNMediaTypeHeight, 480);
    NSmartPtr<NMediaType> output = prepareResizedOutput(resizer, input);
    ASSERT_TRUE(output);
    EXPECT_EQ(output->intForKey(kNMediaTypeWidth), 320);
    ASSERT_TRUE(resizer->output);
    EXPECT_EQ(resizer->output->buffer()->length(), 320u * 240 * 2);
    EXPECT_EQ(resizer->output->time(), -1.0);
    input->setInt(kNMediaTypeWidth, 1);
    EXPECT_FALSE(prepareResizedOutput(resizer, input));
    EXPECT_FALSE(prepareResizedOutput(resizer, NMediaType::createVideoType(kNMediaTypeARGB)));
}

} // namespace
