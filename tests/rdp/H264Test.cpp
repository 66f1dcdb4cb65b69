// The H.264 context on small libx264 streams: parameter sets alone, rectangle checks against the context, the
// destination and the picture, the AVC444 ops and 4:4:4 planes, and the wire forms' parsers on hostile input.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "H264Fixture.h"
#include "rdp/codec/H264.h"

namespace {

// The first access unit: SPS, PPS and an IDR slice; the parameter sets alone are its first 33 bytes.
constexpr uint32_t kParameterSets = 33;
constexpr uint32_t kFirstPicture = 487;

struct Context {
    explicit Context(uint32_t width = 32, uint32_t height = 32, H264Decoder which = H264Decoder::LibAVCodec)
        : context(h264_context_create(false, which))
    {
        h264_context_set_size(context, width, height);
    }
    ~Context() { h264_context_destroy(context); }
    H264Context* context;
};

bool allZero(const std::vector<uint8_t>& bytes)
{
    for (uint8_t b : bytes)
        if (b)
            return false;
    return true;
}

TEST(H264Context, ParameterSetsAloneDrawNothing)
{
    for (H264Decoder which : { H264Decoder::LibAVCodec, H264Decoder::OpenH264 }) {
        Context c(32, 32, which);
        ASSERT_NE(c.context, nullptr);
        std::vector<uint8_t> surface(32 * 32 * 4, 0);
        const H264Rect all { 0, 0, 32, 32 };
        EXPECT_EQ(avc420_decompress(c.context, kH264Stream32, kParameterSets, surface.data(), 0, 128, 32, 32, &all, 1),
            1);
        EXPECT_TRUE(allZero(surface));
        EXPECT_EQ(c.context->planes[0], nullptr);
        // The picture itself then draws, opaque.
        EXPECT_EQ(avc420_decompress(c.context, kH264Stream32 + kParameterSets, kFirstPicture - kParameterSets,
                      surface.data(), 0, 128, 32, 32, &all, 1),
            1);
        ASSERT_NE(c.context->planes[0], nullptr);
        for (size_t i = 3; i < surface.size(); i += 4)
            ASSERT_EQ(surface[i], 255) << i;
    }
    EXPECT_EQ(avc420_decompress(nullptr, kH264Stream32, kFirstPicture, nullptr, 0, 0, 0, 0, nullptr, 0), -1001);
}

TEST(H264Context, RectanglesAreCheckedAgainstContextDestinationAndPicture)
{
    struct Case {
        H264Rect rect;
        uint32_t contextWidth, dstWidth;
        int rc;
    } cases[] = {
        { { 0, 0, 32, 32 }, 32, 32, 1 },    // right edge equal to the width
        { { 0, 0, 33, 32 }, 33, 33, -1002 }, // one past the picture
        { { 0, 0, 32, 32 }, 31, 32, -1002 }, // past the context
        { { 0, 0, 32, 32 }, 32, 31, -1002 }, // past the destination
        { { 8, 0, 8, 32 }, 32, 32, -1002 },  // empty
        { { 9, 4, 8, 8 }, 32, 32, -1002 },   // inverted
        { { 0, 0, 32, 33 }, 32, 32, -1002 }, // below the bottom
    };
    for (const Case& t : cases) {
        Context c(t.contextWidth, 32);
        std::vector<uint8_t> surface(size_t(t.dstWidth + 1) * 34 * 4, 0);
        EXPECT_EQ(avc420_decompress(c.context, kH264Stream32, kFirstPicture, surface.data(), 0, int(t.dstWidth + 1) * 4,
                      t.dstWidth, 32, &t.rect, 1),
            t.rc)
            << t.rect.left << "," << t.rect.top << "," << t.rect.right << "," << t.rect.bottom;
    }
    // A failing rectangle stops the list; the ones before it stay drawn.
    Context c;
    std::vector<uint8_t> surface(32 * 32 * 4, 0);
    const H264Rect list[] = { { 0, 0, 16, 16 }, { 0, 0, 40, 16 }, { 16, 16, 32, 32 } };
    EXPECT_EQ(avc420_decompress(c.context, kH264Stream32, kFirstPicture, surface.data(), 0, 128, 32, 32, list, 3),
        -1002);
    EXPECT_EQ(surface[3], 255);
    EXPECT_EQ(surface[(31 * 32 + 31) * 4 + 3], 0);
}

TEST(H264Context, Avc444Ops)
{
    std::vector<uint8_t> surface(32 * 32 * 4, 0);
    const H264Rect all { 0, 0, 32, 32 };
    {
        // An op outside 0 to 2 fails before anything is decoded.
        Context c;
        EXPECT_EQ(avc444_decompress(c.context, 3, &all, 1, kH264Stream32, kFirstPicture, &all, 1, kH264Stream32,
                      kFirstPicture, surface.data(), 0, 128, 32, 32),
            -1);
        EXPECT_EQ(c.context->planes[0], nullptr);
        EXPECT_EQ(avc444_decompress(nullptr, 0, &all, 1, kH264Stream32, 1, &all, 1, kH264Stream32, 1, surface.data(),
                      0, 128, 32, 32),
            -1001);
    }
    {
        // Luma only with no picture: no stride for the 4:4:4 planes.
        Context c;
        EXPECT_EQ(avc444_decompress(c.context, 1, &all, 1, kH264Stream32, kParameterSets, nullptr, 0, nullptr, 0,
                      surface.data(), 0, 128, 32, 32),
            -1002);
        EXPECT_EQ(c.context->yuv444Planes[0], nullptr);
    }
    {
        // Luma then chroma only: the chroma picture goes to the auxiliary planes, the main ones stay.
        Context c;
        ASSERT_EQ(avc444_decompress(c.context, 1, &all, 1, kH264Stream32, kFirstPicture, nullptr, 0, nullptr, 0,
                      surface.data(), 0, 128, 32, 32),
            1);
        const uint8_t* mainY = c.context->planes[0];
        ASSERT_NE(mainY, nullptr);
        ASSERT_NE(c.context->yuv444Planes[0], nullptr);
        EXPECT_EQ(c.context->yuv444Sizes[0], c.context->strides[0] * (32 + 16));
        const H264Rect top { 0, 0, 32, 16 };
        ASSERT_EQ(avc444_decompress(c.context, 2, &top, 1, kH264Stream32 + kFirstPicture,
                      uint32_t(sizeof kH264Stream32) - kFirstPicture, nullptr, 0, nullptr, 0, surface.data(), 0, 128,
                      32, 32),
            1);
        EXPECT_EQ(c.context->planes[0], mainY);
        ASSERT_NE(c.context->planes[3], nullptr);
        // Odd rows of U now come from the chroma picture's luma.
        EXPECT_EQ(0, std::memcmp(c.context->yuv444Planes[1] + c.context->yuv444Strides[1], c.context->planes[3], 32));
        // A taller destination makes new, zeroed 4:4:4 planes.
        std::vector<uint8_t> tall(32 * 40 * 4, 0);
        h264_context_set_size(c.context, 32, 40);
        EXPECT_EQ(avc444_decompress(c.context, 1, &all, 1, kH264Stream32, kFirstPicture, nullptr, 0, nullptr, 0,
                      tall.data(), 0, 128, 32, 40),
            1);
        EXPECT_EQ(c.context->yuv444Sizes[0], c.context->strides[0] * (40 + 16));
    }
    {
        // Main and auxiliary pictures of different sizes do not make one frame.
        Context c(48, 32);
        std::vector<uint8_t> wide(48 * 32 * 4, 0);
        EXPECT_EQ(avc444_decompress(c.context, 0, &all, 1, kH264Stream48, uint32_t(sizeof kH264Stream48), &all, 1,
                      kH264Stream32, kFirstPicture, wide.data(), 0, 48 * 4, 48, 32),
            -1002);
    }
}

TEST(H264WireForms, Avc420Metablock)
{
    const uint8_t good[] = { 2, 0, 0, 0, 0, 0, 0, 0, 16, 0, 8, 0, 16, 0, 8, 0, 32, 0, 32, 0, 0x96, 100, 22, 50,
        0, 0, 0, 1, 0x65 };
    Avc420BitmapStream stream;
    ASSERT_TRUE(avc420_parse_bitmap_stream(good, sizeof good, &stream));
    ASSERT_EQ(stream.regionRects.size(), 2u);
    EXPECT_EQ(stream.regionRects[1].left, 16);
    EXPECT_EQ(stream.regionRects[1].bottom, 32);
    EXPECT_EQ(stream.quantQualityVals[0].qp, 22);
    EXPECT_TRUE(stream.quantQualityVals[0].progressive);
    EXPECT_EQ(stream.quantQualityVals[0].quality, 100);
    EXPECT_FALSE(stream.quantQualityVals[1].progressive);
    EXPECT_EQ(stream.data, good + 24);
    EXPECT_EQ(stream.length, 5u);
    // Cut inputs and counts the bytes cannot hold.
    const uint8_t huge[] = { 0xFF, 0xFF, 0xFF, 0x1F, 0, 0, 0, 0 };
    for (uint32_t size : { 0u, 3u, 12u, 23u })
        EXPECT_FALSE(avc420_parse_bitmap_stream(good, size, &stream)) << size;
    EXPECT_FALSE(avc420_parse_bitmap_stream(huge, sizeof huge, &stream));
    const uint8_t none[] = { 0, 0, 0, 0 };
    ASSERT_TRUE(avc420_parse_bitmap_stream(none, sizeof none, &stream));
    EXPECT_TRUE(stream.regionRects.empty());
    EXPECT_EQ(stream.length, 0u);
}

TEST(H264WireForms, Avc444Framing)
{
    const uint8_t part[] = { 1, 0, 0, 0, 0, 0, 0, 0, 8, 0, 8, 0, 10, 50, 0xAA };
    auto framed = [&](uint32_t lc, uint32_t firstSize, int parts) {
        std::vector<uint8_t> out(4);
        out.reserve(4 + sizeof part * size_t(parts));
        const uint32_t info = firstSize | lc << 30;
        std::memcpy(out.data(), &info, 4);
        for (int i = 0; i < parts; ++i)
            out.insert(out.end(), part, part + sizeof part);
        return out;
    };
    Avc444BitmapStream stream;
    auto both = framed(0, sizeof part, 2);
    ASSERT_TRUE(avc444_parse_bitmap_stream(both.data(), uint32_t(both.size()), &stream));
    EXPECT_EQ(stream.lc, 0u);
    EXPECT_EQ(stream.first.length, 1u);
    EXPECT_EQ(stream.second.regionRects.size(), 1u);
    EXPECT_EQ(stream.second.data, both.data() + 4 + sizeof part + 14);
    auto chroma = framed(2, sizeof part, 1);
    ASSERT_TRUE(avc444_parse_bitmap_stream(chroma.data(), uint32_t(chroma.size()), &stream));
    EXPECT_EQ(stream.lc, 2u);
    EXPECT_TRUE(stream.second.regionRects.empty());
    struct Bad {
        std::vector<uint8_t> bytes;
        const char* why;
    } bad[] = {
        { framed(3, sizeof part, 1), "LC 3" },
        { framed(0, sizeof part + 1, 1), "first size past the input" },
        { framed(0, sizeof part, 1), "both streams announced, one sent" },
        { framed(1, 3, 1), "a first part too short for its metablock" },
        { { 1, 0, 0 }, "3 bytes" },
    };
    for (const Bad& b : bad)
        EXPECT_FALSE(avc444_parse_bitmap_stream(b.bytes.data(), uint32_t(b.bytes.size()), &stream)) << b.why;
}

} // namespace
