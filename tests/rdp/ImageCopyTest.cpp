#include "rdp/codec/ImageCopy.h"

#include <cstring>
#include <gtest/gtest.h>
#include <pixman.h>
#include <random>
#include <vector>

namespace {

struct Format {
    uint32_t word;
    pixman_format_code_t pixman;
    const char* name;
};

const Format kFormats[] = {
    { kRdpFormatXRGB32, PIXMAN_x8r8g8b8, "XRGB32" },
    { kRdpFormatXBGR32, PIXMAN_x8b8g8r8, "XBGR32" },
    { kRdpFormatRGB24, PIXMAN_r8g8b8, "RGB24" },
    { kRdpFormatBGR24, PIXMAN_b8g8r8, "BGR24" },
    { kRdpFormatRGB565, PIXMAN_r5g6b5, "RGB565" },
    { kRdpFormatBGR565, PIXMAN_b5g6r5, "BGR565" },
    { kRdpFormatRGB555, PIXMAN_x1r5g5b5, "RGB555" },
    { kRdpFormatBGR555, PIXMAN_x1b5g5r5, "BGR555" },
    { kRdpFormatARGB32, PIXMAN_a8r8g8b8, "ARGB32" },
    { kRdpFormatABGR32, PIXMAN_a8b8g8r8, "ABGR32" },
};

// The colour bits of a pixel, the padding and alpha left out (their rules are checked on their own).
uint32_t colourOf(const uint8_t* p, uint32_t format)
{
    switch (rdp_format_bytes(format)) {
    case 2: {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return rdp_format_color_bits(format) == 15 ? v & 0x7FFFu : v;
    }
    case 3:
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    default: {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v & 0xFFFFFF;
    }
    }
}

constexpr int kWidth = 13, kHeight = 5, kStep = 64, kRows = 9;

// Every pair of the 15-, 16-, 24- and 32-bit formats, in each row order, against pixman's SRC composite of the
// same rectangle (whose rows are then reversed where the orders differ).
TEST(ImageCopyTest, EveryFormatPairMatchesPixman)
{
    std::mt19937 random(7);
    std::vector<uint8_t> source(kStep * kRows);
    for (auto& byte : source)
        byte = uint8_t(random());
    for (const Format& from : kFormats) {
        if (rdp_format_color_bits(from.word) == 32)
            continue; // sources with alpha bits are refused, below
        for (const Format& to : kFormats) {
            for (int flips = 0; flips < 4; ++flips) {
                uint32_t srcWord = from.word | ((flips & 1) ? kRdpFormatFlipped : 0);
                uint32_t dstWord = to.word | ((flips & 2) ? kRdpFormatFlipped : 0);
                std::vector<uint8_t> ours(kStep * kRows, 0xAB), reference(kStep * kRows, 0xAB);
                ASSERT_EQ(image_copy_convert(ours.data(), dstWord, kStep, 1, 2, kWidth, kHeight, source.data(), srcWord,
                              kStep, 2, 1, nullptr),
                    1)
                    << from.name << " -> " << to.name;
                pixman_image_t* s = pixman_image_create_bits(
                    from.pixman, 20, kRows, reinterpret_cast<uint32_t*>(source.data()), kStep);
                pixman_image_t* d = pixman_image_create_bits(
                    to.pixman, 20, kRows, reinterpret_cast<uint32_t*>(reference.data()), kStep);
                pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 2, 1, 0, 0, 1, 2, kWidth, kHeight);
                pixman_image_unref(s);
                pixman_image_unref(d);
                bool flip = (flips == 1 || flips == 2);
                uint32_t bytes = rdp_format_bytes(to.word);
                for (int y = 0; y < kHeight; ++y) {
                    int referenceRow = flip ? kHeight - 1 - y : y;
                    for (int x = 0; x < kWidth; ++x) {
                        const uint8_t* o = ours.data() + (2 + y) * kStep + (1 + x) * bytes;
                        const uint8_t* r = reference.data() + (2 + referenceRow) * kStep + (1 + x) * bytes;
                        ASSERT_EQ(colourOf(o, to.word), colourOf(r, to.word))
                            << from.name << " -> " << to.name << " flips " << flips << " at " << x << "," << y;
                    }
                }
                // Outside the rectangle nothing changed.
                EXPECT_EQ(ours[0], 0xAB);
                EXPECT_EQ(ours[(2 + kHeight) * kStep], 0xAB);
                EXPECT_EQ(ours[2 * kStep + (1 + kWidth) * bytes], 0xAB);
            }
        }
    }
}

uint32_t word32(const std::vector<uint8_t>& b, size_t i)
{
    uint32_t v;
    std::memcpy(&v, b.data() + 4 * i, 4);
    return v;
}

TEST(ImageCopyTest, AlphaAndPadRules)
{
    // 0x20010888 into 0x20020888: red and blue trade places and the pad becomes 255; into a word with alpha bits
    // the source's fourth byte is kept.
    const uint8_t pixel[4] = { 0x11, 0x22, 0x33, 0x44 };
    std::vector<uint8_t> out(4);
    ASSERT_EQ(
        image_copy_convert(out.data(), kRdpFormatXBGR32, -1, 0, 0, 1, 1, pixel, kRdpFormatXRGB32, -1, 0, 0, nullptr),
        1);
    EXPECT_EQ(word32(out, 0), 0xFF112233u);
    ASSERT_EQ(
        image_copy_convert(out.data(), kRdpFormatABGR32, -1, 0, 0, 1, 1, pixel, kRdpFormatXRGB32, -1, 0, 0, nullptr),
        1);
    EXPECT_EQ(word32(out, 0), 0x44112233u);
    // Same type: the pixel as it stands.
    ASSERT_EQ(
        image_copy_convert(out.data(), kRdpFormatXRGB32, -1, 0, 0, 1, 1, pixel, kRdpFormatXRGB32, -1, 0, 0, nullptr),
        1);
    EXPECT_EQ(word32(out, 0), 0x44332211u);
    // 5-6-5 white and black into 32 bits are opaque.
    const uint16_t rgb565[2] = { 0xFFFF, 0x0000 };
    std::vector<uint8_t> wide(8);
    ASSERT_EQ(image_copy_convert(wide.data(), kRdpFormatXRGB32, -1, 0, 0, 2, 1,
                  reinterpret_cast<const uint8_t*>(rgb565), kRdpFormatRGB565, -1, 0, 0, nullptr),
        1);
    EXPECT_EQ(word32(wide, 0), 0xFFFFFFFFu);
    EXPECT_EQ(word32(wide, 1), 0xFF000000u);
    // 5-5-5 into 5-5-5 drops bit 15.
    const uint16_t high = 0xFFFF;
    uint16_t result = 0;
    ASSERT_EQ(image_copy_convert(reinterpret_cast<uint8_t*>(&result), kRdpFormatRGB555, -1, 0, 0, 1, 1,
                  reinterpret_cast<const uint8_t*>(&high), kRdpFormatRGB555, -1, 0, 0, nullptr),
        1);
    EXPECT_EQ(result, 0x7FFF);
}

TEST(ImageCopyTest, RefusesUnsupportedPairs)
{
    std::vector<uint8_t> src(64, 0x5A), dst(64, 0xAB);
    const uint8_t palette[1024] = {};
    struct Case {
        uint32_t from, to;
        const uint8_t* palette;
    };
    const Case cases[] = {
        { kRdpFormatARGB32, kRdpFormatXRGB32, nullptr }, // a 32-bit source with alpha bits
        { kRdpFormatARGB32, kRdpFormatRGB565, nullptr },
        { kRdpFormatIndexed8, kRdpFormatXRGB32, nullptr }, // no palette
        { kRdpFormatIndexed8, kRdpFormatRGB24, palette },
        { kRdpFormatRGB565, kRdpFormatIndexed8, nullptr },
        { kRdpFormatXRGB32, rdp_pixel_format(16, 1, 0, 4, 4, 4), nullptr }, // 2 bytes of 12 colour bits
        { rdp_pixel_format(16, 1, 0, 4, 4, 4), kRdpFormatXRGB32, nullptr }, // 12 colour bits
        { kRdpFormatXRGB32, rdp_pixel_format(32, 1, 0, 5, 6, 5), nullptr },
        { rdp_pixel_format(2, 0, 0, 0, 0, 2), kRdpFormatXRGB32, nullptr },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(image_copy_convert(dst.data(), c.to, -1, 0, 0, 2, 2, src.data(), c.from, -1, 0, 0, c.palette), -1)
            << std::hex << c.from << " -> " << c.to;
        EXPECT_EQ(dst, std::vector<uint8_t>(64, 0xAB));
    }
    // Nothing to copy is success.
    EXPECT_EQ(image_copy_convert(
                  dst.data(), kRdpFormatXRGB32, -1, 0, 0, 2, 0, src.data(), kRdpFormatRGB565, -1, 0, 0, nullptr),
        1);
}

TEST(ImageCopyTest, PaletteSources)
{
    // Entries are B, G, R, X.
    uint8_t palette[1024] = {};
    const uint8_t entry1[4] = { 0x10, 0x80, 0xF8, 0x77 };
    std::memcpy(palette + 4, entry1, 4);
    const uint8_t indices[2] = { 1, 0 };
    std::vector<uint8_t> out(8);
    ASSERT_EQ(image_copy_convert(
                  out.data(), kRdpFormatXRGB32, -1, 0, 0, 2, 1, indices, kRdpFormatIndexed8, -1, 0, 0, palette),
        1);
    EXPECT_EQ(word32(out, 0), 0x00F88010u); // alpha byte 0
    EXPECT_EQ(word32(out, 1), 0u);
    ASSERT_EQ(image_copy_convert(
                  out.data(), kRdpFormatXBGR32, -1, 0, 0, 1, 1, indices, kRdpFormatIndexed8, -1, 0, 0, palette),
        1);
    EXPECT_EQ(word32(out, 0), 0x001080F8u);
    uint16_t pixel = 0;
    auto* p16 = reinterpret_cast<uint8_t*>(&pixel);
    ASSERT_EQ(
        image_copy_convert(p16, kRdpFormatRGB565, -1, 0, 0, 1, 1, indices, kRdpFormatIndexed8, -1, 0, 0, palette), 1);
    EXPECT_EQ(pixel, (0xF8 >> 3) << 11 | (0x80 >> 2) << 5 | 0x10 >> 3);
    ASSERT_EQ(
        image_copy_convert(p16, kRdpFormatBGR555, -1, 0, 0, 1, 1, indices, kRdpFormatIndexed8, -1, 0, 0, palette), 1);
    EXPECT_EQ(pixel, (0x10 >> 3) << 10 | (0x80 >> 3) << 5 | 0xF8 >> 3);
    uint8_t copied[2] = {};
    ASSERT_EQ(
        image_copy_convert(copied, kRdpFormatIndexed8, -1, 0, 0, 2, 1, indices, kRdpFormatIndexed8, -1, 0, 0, palette),
        1);
    EXPECT_EQ(copied[0], 1);

    // 4 bpp: two indices a byte, high nibble first, entries copied as they stand; a trailing odd pixel takes its
    // whole byte.
    uint32_t palette16[16] = {};
    palette16[1] = 0x11223344;
    palette16[2] = 0x55667788;
    const uint8_t nibbles[4] = { 0x12, 0x20, 0x21, 0x10 };
    std::vector<uint8_t> four(4 * 3 * 2);
    ASSERT_EQ(image_copy_convert(four.data(), kRdpFormatXRGB32, -1, 0, 0, 3, 2, nibbles, kRdpFormatIndexed4, -1, 0, 0,
                  reinterpret_cast<const uint8_t*>(palette16)),
        1);
    const uint32_t expected[6] = { 0x11223344, 0x55667788, 0x55667788, 0x55667788, 0x11223344, 0x11223344 };
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(word32(four, i), expected[i]) << i;
}

TEST(ImageCopyTest, MonoSourceRowsAndLimits)
{
    // Width 10 with a negative step: rows 2 bytes apart.
    const uint8_t bits[4] = { 0xA0, 0x40, 0x80, 0x00 };
    std::vector<uint8_t> out(4 * 10 * 2);
    ASSERT_EQ(
        image_copy_convert(out.data(), kRdpFormatXRGB32, -1, 0, 0, 10, 2, bits, kRdpFormatMono, -1, 0, 0, nullptr), 1);
    const char* row0 = "WBWBBBBBBW";
    for (int x = 0; x < 10; ++x)
        EXPECT_EQ(word32(out, x), row0[x] == 'W' ? 0xFFFFFFFFu : 0xFF000000u) << x;
    EXPECT_EQ(word32(out, 10), 0xFFFFFFFFu);
    EXPECT_EQ(word32(out, 11), 0xFF000000u);
    // A bottom-up source is flipped: destination row 0 reads the second source row.
    ASSERT_EQ(image_copy_convert(out.data(), kRdpFormatXRGB32, -1, 0, 0, 10, 2, bits,
                  kRdpFormatMono | kRdpFormatFlipped, -1, 0, 0, nullptr),
        1);
    EXPECT_EQ(word32(out, 0), 0xFFFFFFFFu);
    EXPECT_EQ(word32(out, 2), 0xFF000000u);
    EXPECT_EQ(word32(out, 12), 0xFFFFFFFFu);
    // Type-2 or bottom-up destinations are left alone, and the call still succeeds.
    std::vector<uint8_t> untouched(4 * 10 * 2, 0xAB);
    for (uint32_t format : { kRdpFormatXBGR32, kRdpFormatXRGB32 | kRdpFormatFlipped, kRdpFormatRGB565 })
        EXPECT_EQ(
            image_copy_convert(untouched.data(), format, -1, 0, 0, 10, 2, bits, kRdpFormatMono, -1, 0, 0, nullptr), 1);
    EXPECT_EQ(untouched, std::vector<uint8_t>(4 * 10 * 2, 0xAB));
}

TEST(ImageCopyTest, FlipReadsRowsFromTheBottom)
{
    // Height 3, every 32-bit pair (the same-format ones included): destination row 0 is source row 2.
    const uint32_t rows[3] = { 0x00102030, 0x00405060, 0x00C0D0E0 };
    for (uint32_t to : { kRdpFormatXRGB32, kRdpFormatXBGR32, kRdpFormatABGR32, kRdpFormatRGB24, kRdpFormatRGB565 }) {
        std::vector<uint8_t> out(12);
        ASSERT_EQ(image_copy_convert(out.data(), to, -1, 0, 0, 1, 3, reinterpret_cast<const uint8_t*>(rows),
                      kRdpFormatXRGB32 | kRdpFormatFlipped, -1, 0, 0, nullptr),
            1);
        uint32_t first = colourOf(out.data(), to), last = colourOf(out.data() + 2 * rdp_format_bytes(to), to);
        EXPECT_NE(first, last) << std::hex << to;
        std::vector<uint8_t> straight(12);
        image_copy_convert(straight.data(), to, -1, 0, 0, 1, 1, reinterpret_cast<const uint8_t*>(rows + 2),
            kRdpFormatXRGB32, -1, 0, 0, nullptr);
        EXPECT_EQ(first, colourOf(straight.data(), to)) << std::hex << to;
    }
}

TEST(ImageCopyTest, MoveIsOverlapSafe)
{
    struct Case {
        int xDst, yDst, xSrc, ySrc;
    };
    const Case cases[]
        = { { 0, 1, 0, 0 }, { 0, 0, 0, 1 }, { 1, 0, 0, 0 }, { 0, 0, 1, 0 }, { 2, 3, 1, 1 }, { 4, 0, 0, 4 } };
    for (const Case& c : cases) {
        std::vector<uint32_t> image(8 * 8), before;
        for (size_t i = 0; i < image.size(); ++i)
            image[i] = uint32_t(i);
        before = image;
        EXPECT_EQ(image_move(reinterpret_cast<uint8_t*>(image.data()), kRdpFormatXRGB32, 32, c.xDst, c.yDst, 4, 4,
                      c.xSrc, c.ySrc),
            1);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                bool inside = x >= c.xDst && x < c.xDst + 4 && y >= c.yDst && y < c.yDst + 4;
                uint32_t want = inside ? before[(y - c.yDst + c.ySrc) * 8 + (x - c.xDst + c.xSrc)] : before[y * 8 + x];
                ASSERT_EQ(image[y * 8 + x], want) << c.xDst << "," << c.yDst << " at " << x << "," << y;
            }
    }
}

TEST(ImageCopyTest, FillWritesOnlyFourBytePixels)
{
    std::vector<uint32_t> image(4 * 4, 0);
    EXPECT_EQ(image_fill(reinterpret_cast<uint8_t*>(image.data()), kRdpFormatXRGB32, 16, 1, 1, 2, 2, 0x12345678), 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(image[y * 4 + x], (x >= 1 && x < 3 && y >= 1 && y < 3) ? 0x12345678u : 0u);
    std::vector<uint16_t> small(16, 0);
    EXPECT_EQ(image_fill(reinterpret_cast<uint8_t*>(small.data()), kRdpFormatRGB565, 8, 0, 0, 4, 4, 0xFFFF), 0);
    EXPECT_EQ(small, std::vector<uint16_t>(16, 0));
}

} // namespace
