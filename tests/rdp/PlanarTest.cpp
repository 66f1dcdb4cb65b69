// Planar bitmaps: header flags, raw planes with and without the pad byte, RLE rows and their deltas, colour loss,
// and destinations of other formats written at the requested position.
#include "rdp/codec/Planar.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <vector>

#include "rdp/codec/ImageCopy.h"

namespace {

using Bytes = std::vector<uint8_t>;

int decodeInto(const Bytes& src, Bytes& dst, uint32_t format, int stride, int x, int y, int w, int h)
{
    PlanarContext* context = planar_context_create(0, 64, 64);
    uint8_t* out = dst.data();
    int result = planar_decompress(context, src.data(), uint32_t(src.size()), &out, format, stride, x, y, w, h, false);
    planar_context_destroy(context);
    return result;
}

TEST(PlanarTest, Headers)
{
    Bytes dst(16, 0);
    Bytes raw = { 0x20 };
    for (int i = 0; i < 12; ++i)
        raw.push_back(uint8_t(i));
    struct Case {
        const char* name;
        Bytes src;
        int expected;
    } cases[] = {
        { "subsampling without colour loss", Bytes { 0x08, 0, 0, 0 }, -1 },
        { "colour loss with subsampling", Bytes { 0x0B, 0, 0, 0 }, -1 },
        { "raw without pad", raw, 1 },
        { "raw with pad", [&] { Bytes b = raw; b.push_back(0); return b; }(), 1 },
        { "raw with two extra", [&] { Bytes b = raw; b.insert(b.end(), { 0, 0 }); return b; }(), -1 },
        { "raw short", Bytes(raw.begin(), raw.end() - 1), -1 },
        { "empty", Bytes {}, -1 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(decodeInto(c.src, dst, kRdpFormatXRGB32, 8, 0, 0, 2, 2), c.expected) << c.name;
    ASSERT_EQ(decodeInto(raw, dst, kRdpFormatXRGB32, 8, 0, 0, 2, 2), 1);
    // Red plane 0-3, green 4-7, blue 8-11; alpha 255 without an alpha plane.
    EXPECT_EQ((Bytes(dst.begin(), dst.begin() + 8)), (Bytes { 8, 4, 0, 255, 9, 5, 1, 255 }));
}

TEST(PlanarTest, RleRowsAndDeltas)
{
    // 1 x 1 with alpha: each plane one raw byte (control 0x10).
    Bytes one = { 0x10, 0x10, 11, 0x10, 22, 0x10, 33, 0x10, 44 };
    Bytes dst(4, 0);
    ASSERT_EQ(decodeInto(one, dst, kRdpFormatARGB32, 4, 0, 0, 1, 1), 1);
    EXPECT_EQ(dst, (Bytes { 44, 33, 22, 11 }));

    // 1 x 2 without alpha: the second row's 0x03 is a delta of -2.
    Bytes delta = { 0x30 };
    for (int p = 0; p < 3; ++p)
        for (uint8_t byte : { uint8_t(0x10), uint8_t(100 + p), uint8_t(0x10), uint8_t(0x03) })
            delta.push_back(byte);
    Bytes two(8, 0x77);
    ASSERT_EQ(decodeInto(delta, two, kRdpFormatXRGB32, 4, 0, 0, 1, 2), 1);
    EXPECT_EQ(two, (Bytes { 102, 101, 100, 0x77, 100, 99, 98, 0x77 })) << "alpha left alone without its plane";

    // Width 4: one raw byte then a run of three; a row that overshoots fails.
    Bytes run = { 0x30, 0x13, 9, 0x13, 8, 0x13, 7 };
    Bytes four(16, 0);
    ASSERT_EQ(decodeInto(run, four, kRdpFormatXRGB32, 16, 0, 0, 4, 1), 1);
    EXPECT_EQ(four[12 + 2], 9);
    Bytes overshoot = { 0x30, 0x14, 9, 0x13, 8, 0x13, 7 };
    EXPECT_EQ(decodeInto(overshoot, four, kRdpFormatXRGB32, 16, 0, 0, 4, 1), -1);
    Bytes trailing = run;
    trailing.push_back(0);
    EXPECT_EQ(decodeInto(trailing, four, kRdpFormatXRGB32, 16, 0, 0, 4, 1), -1);
}

TEST(PlanarTest, ColourLossAtAnOffset)
{
    // 2 x 2 raw, CLL 3, no alpha: luma 100, Co 0x10 (64 after the shift), Cg 0.
    Bytes src = { 0x23 };
    src.insert(src.end(), 4, 100);
    src.insert(src.end(), 4, 0x10);
    src.insert(src.end(), 4, 0);
    const int W = 80, H = 40;
    Bytes dst(size_t(W) * H * 4, 0x5A);
    ASSERT_EQ(decodeInto(src, dst, kRdpFormatXRGB32, W * 4, 64, 32, 2, 2), 1);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const uint8_t* p = &dst[size_t(y * W + x) * 4];
            bool inside = x >= 64 && x < 66 && y >= 32 && y < 34;
            Bytes got(p, p + 4);
            ASSERT_EQ(got, inside ? (Bytes { 36, 100, 164, 255 }) : Bytes(4, 0x5A)) << x << "," << y;
        }
}

TEST(PlanarTest, OtherFormatsHonourTheOffset)
{
    Bytes src = { 0x20 };
    src.insert(src.end(), { 255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0 }); // red
    const int W = 8, H = 4;
    Bytes dst(size_t(W) * H * 2, 0);
    ASSERT_EQ(decodeInto(src, dst, kRdpFormatRGB565, W * 2, 5, 1, 2, 2), 1);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            uint16_t v = uint16_t(dst[size_t(y * W + x) * 2] | dst[size_t(y * W + x) * 2 + 1] << 8);
            bool inside = x >= 5 && x < 7 && y >= 1 && y < 3;
            EXPECT_EQ(v, inside ? 0xF800 : 0) << x << "," << y;
        }
    // Sizes beyond the cap are refused before anything is allocated.
    PlanarContext* context = planar_context_create(0, 64, 64);
    uint8_t* out = nullptr;
    EXPECT_EQ(planar_decompress(context, src.data(), uint32_t(src.size()), &out, kRdpFormatRGB565, -1, 0, 0, 9000,
                  9000, false),
        -1);
    EXPECT_EQ(context->tempCapacity, 0u);
    EXPECT_EQ(out, nullptr);
    planar_context_destroy(context);
}

} // namespace
