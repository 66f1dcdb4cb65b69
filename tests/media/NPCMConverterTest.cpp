#include "media/NPCMConverter.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

struct Frame {
    int32_t left, right;
};

NSmartPtr<NMediaSample> stereo16(const std::vector<Frame>& frames, double time = -1.0)
{
    std::vector<int16_t> samples;
    for (const Frame& f : frames) {
        samples.push_back(int16_t(f.left));
        samples.push_back(int16_t(f.right));
    }
    return NMediaSample::createWithBytes(NMediaType::createPCMType(2, 48000, 16), samples.data(), samples.size() * 2,
        time >= 0 ? uint64_t(kNMediaSampleHasTime) : 0, nullptr, time >= 0 ? time : 0.0);
}

std::vector<Frame> framesOf16(const NMediaSample* sample)
{
    std::vector<Frame> frames;
    const auto* samples = reinterpret_cast<const int16_t*>(sample->buffer()->bytes());
    for (uint64_t i = 0; i + 1 < sample->buffer()->length() / 2; i += 2)
        frames.push_back({ samples[i], samples[i + 1] });
    return frames;
}

struct Offer {
    int32_t channels, rate, bits;
};

NSmartPtr<NPCMConverter> converterFor(Offer in, Offer out)
{
    auto converter = nMake<NPCMConverter>();
    EXPECT_EQ(converter->setInputType(NMediaType::createPCMType(in.channels, in.rate, in.bits)), 0);
    EXPECT_EQ(converter->setOutputType(NMediaType::createPCMType(out.channels, out.rate, out.bits)), 0);
    return converter;
}

TEST(NPCMConverterTest, OffersTwoChannelTypesInItsOrder)
{
    struct Case {
        Offer input;
        std::vector<Offer> offered;
    };
    const Case cases[] = {
        { { 6, 48000, 16 },
            { { 2, 48000, 16 }, { 2, 48000, 32 }, { 2, 44100, 16 }, { 2, 44100, 32 }, { 2, 96000, 16 },
                { 2, 96000, 32 } } },
        { { 2, 44100, 16 },
            { { 2, 44100, 32 }, { 2, 48000, 16 }, { 2, 48000, 32 }, { 2, 96000, 16 }, { 2, 96000, 32 } } },
        { { 2, 96000, 32 },
            { { 2, 96000, 16 }, { 2, 44100, 32 }, { 2, 44100, 16 }, { 2, 48000, 32 }, { 2, 48000, 16 } } },
        // An unknown rate ends the list after the bit-depth change.
        { { 4, 22050, 16 }, { { 2, 22050, 16 }, { 2, 22050, 32 } } },
    };
    for (const Case& c : cases) {
        NPCMConverter converter;
        ASSERT_EQ(converter.setInputType(NMediaType::createPCMType(c.input.channels, c.input.rate, c.input.bits)), 0);
        NSmartPtr<NMutableArray> types = converter.outputTypes();
        ASSERT_TRUE(types);
        ASSERT_EQ(types->count(), c.offered.size()) << c.input.rate;
        for (size_t i = 0; i < c.offered.size(); ++i) {
            auto* type = queryInterfaceAs<NMediaType>(types->rawObjectAtIndex(i));
            EXPECT_EQ(type->intForKey(kNMediaTypeChannels), c.offered[i].channels);
            EXPECT_EQ(type->intForKey(kNMediaTypeSampleRate), c.offered[i].rate) << i;
            EXPECT_EQ(type->intForKey(kNMediaTypeDepthBits), c.offered[i].bits) << i;
        }
    }
}

TEST(NPCMConverterTest, RefusesWhatItCannotConvert)
{
    NPCMConverter converter;
    EXPECT_FALSE(converter.outputTypes());
    EXPECT_EQ(converter.setOutputType(NMediaType::createPCMType(2, 48000, 16)), -1);
    EXPECT_EQ(converter.setInputType(NMediaType::createPCMType(1, 48000, 16)), -1);
    EXPECT_EQ(converter.setInputType(NMediaType::createPCMType(2, 48000, 24)), -1);
    EXPECT_EQ(converter.setInputType(NMediaType::createAudioType(kNMediaTypeOpus)), -1);
    ASSERT_EQ(converter.setInputType(NMediaType::createPCMType(2, 44100, 16)), 0);
    // Not offered: the input itself, one channel, an unknown rate.
    EXPECT_EQ(converter.setOutputType(NMediaType::createPCMType(2, 44100, 16)), -1);
    EXPECT_EQ(converter.setOutputType(NMediaType::createPCMType(1, 48000, 16)), -1);
    EXPECT_EQ(converter.setOutputType(NMediaType::createPCMType(2, 32000, 16)), -1);
    EXPECT_EQ(converter.setOutputType(NMediaType::createPCMType(2, 48000, 16)), 0);
}

TEST(NPCMConverterTest, DesignsTheKaiserFilterForTheInputRate)
{
    for (auto [rate, taps] : { std::pair<int64_t, size_t> { 48000, 135 }, { 96000, 269 } }) {
        std::vector<double> h = NPCMConverter::kaiserLowPass(rate, 44100);
        ASSERT_EQ(h.size(), taps);
        for (size_t i = 0; i < h.size(); ++i)
            EXPECT_NEAR(h[i], h[h.size() - 1 - i], 1e-12);
        EXPECT_NEAR(h[h.size() / 2], 2.0 * 44100.0 / double(rate), 1e-12);
    }
    auto down = converterFor({ 2, 48000, 16 }, { 2, 44100, 16 });
    EXPECT_EQ(down->filterType(), NPCMConverter::kFilterKaiserLowPass);
    EXPECT_EQ(down->upsamplingFactor(), 147);
    EXPECT_EQ(down->decimationFactor(), 160);
    auto up = converterFor({ 2, 44100, 16 }, { 2, 96000, 16 });
    EXPECT_EQ(up->filterType(), NPCMConverter::kFilterNone);
    EXPECT_TRUE(up->filterTaps().empty());
    EXPECT_EQ(up->upsamplingFactor(), 320);
}

TEST(NPCMConverterTest, InterpolatesAcrossBlocksAndForgetsOnReset)
{
    auto converter = converterFor({ 2, 48000, 16 }, { 2, 96000, 16 });
    NSmartPtr<NMediaSample> out = converter->convert(stereo16({ { 100, -7 }, { 201, 8 } }));
    std::vector<Frame> frames = framesOf16(out);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].left, 100);
    EXPECT_EQ(frames[1].left, 150); // floor(150.5)
    EXPECT_EQ(frames[1].right, 0); // floor(0.5)
    EXPECT_EQ(frames[2].left, 201);
    EXPECT_EQ(converter->carryFrames(), 1u);
    EXPECT_TRUE(converter->carryComplete());

    // The next block starts with the frame between the last one and its own first.
    frames = framesOf16(converter->convert(stereo16({ { 301, 10 } })));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].left, 251);
    EXPECT_EQ(frames[1].left, 301);

    converter->reset();
    frames = framesOf16(converter->convert(stereo16({ { 5, 5 } })));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].left, 5);
}

TEST(NPCMConverterTest, CarriesUpsampledFramesBetweenBlocksOf441)
{
    auto converter = converterFor({ 2, 44100, 16 }, { 2, 48000, 16 });
    std::vector<Frame> block(441, Frame { 1000, -1000 });
    std::vector<uint64_t> counts;
    double time = 0.0;
    for (int i = 0; i < 4; ++i, time += 0.01) {
        NSmartPtr<NMediaSample> out = converter->convert(stereo16(block, time));
        counts.push_back(out->buffer()->length() / 4);
        if (i == 0) {
            EXPECT_EQ(converter->carryFrames(), 135u);
        }
        // The output is timed by the input less the drift of the earlier blocks.
        EXPECT_TRUE(out->flags() & kNMediaSampleHasTime);
        if (i == 1) {
            EXPECT_NEAR(out->time(), 0.01 - (441.0 / 44100 - 478.0 / 48000), 1e-12);
        }
    }
    EXPECT_EQ(counts, (std::vector<uint64_t> { 478, 480, 480, 480 }));
}

TEST(NPCMConverterTest, ChangesDepthAndDropsChannels)
{
    // 32 -> 16 keeps the upper half.
    auto down = converterFor({ 2, 48000, 32 }, { 2, 48000, 16 });
    const int32_t wide[] = { 0x12345678, int32_t(0x8001FFFF) };
    auto in32 = NMediaSample::createWithBytes(NMediaType::createPCMType(2, 48000, 32), wide, 8, 0, nullptr, 0.0);
    NSmartPtr<NMediaSample> out = down->convert(in32);
    ASSERT_EQ(out->buffer()->length(), 4u);
    const auto* narrow = reinterpret_cast<const uint16_t*>(out->buffer()->bytes());
    EXPECT_EQ(narrow[0], 0x1234);
    EXPECT_EQ(narrow[1], 0x8001);
    EXPECT_TRUE(out->type()->isEqual(NMediaType::createPCMType(2, 48000, 16).get()));

    // 16 -> 32 repeats the pattern; channels 3 and up are dropped first.
    auto up = converterFor({ 3, 48000, 16 }, { 2, 48000, 32 });
    const uint16_t three[] = { 0x8001, 0x0102, 0x7777 };
    auto in16 = NMediaSample::createWithBytes(
        NMediaType::createPCMType(3, 48000, 16), three, 6, kNMediaSampleCodedTime, nullptr, 2.5);
    out = up->convert(in16);
    ASSERT_EQ(out->buffer()->length(), 8u);
    const auto* repeated = reinterpret_cast<const uint32_t*>(out->buffer()->bytes());
    EXPECT_EQ(repeated[0], 0x80018001u);
    EXPECT_EQ(repeated[1], 0x01020102u);
    EXPECT_EQ(out->time(), 2.5);
}

} // namespace
