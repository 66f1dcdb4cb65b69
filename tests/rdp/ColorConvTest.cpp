#include "rdp/codec/ColorConv.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

struct ConvDeleter {
    void operator()(ColorConv* c) const { color_conv_destroy(c); }
};
using Conv = std::unique_ptr<ColorConv, ConvDeleter>;

Conv makeConv(uint32_t flags)
{
    Conv conv(color_conv_create(flags));
    conv->palette->count = 256;
    conv->palette->entries[5] = { 0xF0, 0x80, 0x10 };
    return conv;
}

uint32_t word32(const uint8_t* p, size_t i)
{
    uint32_t v;
    std::memcpy(&v, p + 4 * i, 4);
    return v;
}

TEST(ColorConvTest, ColourValues)
{
    Conv plain = makeConv(0), alpha = makeConv(1), rgb555 = makeConv(4);
    EXPECT_EQ(plain->alpha, 0u);
    EXPECT_EQ(makeConv(3)->invert, 1u);
    struct Case {
        uint32_t colour;
        int bpp;
        uint32_t rgb;
    };
    const Case toRgb[] = {
        { 0x0000FF, 24, 0xFF0000 },
        { 0x7C00, 15, 0xFF0000 },
        { 0xF800, 16, 0xFF0000 },
        { 0x07E0, 16, 0x00FF00 },
        { 0x0010, 16, 0x000084 }, // 5-bit 16 widened with its high bits
        { 0x332211, 32, 0x112233 },
        { 5, 8, 0xF08010 },
        { 1, 1, 0xFFFFFF },
        { 0, 1, 0 },
        { 0x1234, 4, 0x1234 },
    };
    for (const Case& c : toRgb)
        EXPECT_EQ(color_to_rgb24(c.colour, c.bpp, plain.get()), c.rgb) << std::hex << c.colour << " " << c.bpp;
    EXPECT_EQ(color_to_rgb24(5, 8, nullptr), 0u);

    EXPECT_EQ(color_convert(0x0000FF, 24, 32, plain.get()), 0x00FF0000u);
    EXPECT_EQ(color_convert(0x0000FF, 24, 32, alpha.get()), 0xFFFF0000u);
    EXPECT_EQ(color_convert(0x80332211, 32, 32, alpha.get()), 0x80112233u); // a 32-bpp source keeps its alpha
    EXPECT_EQ(color_convert(0x0000FF, 24, 16, plain.get()), 0xF800u);
    EXPECT_EQ(color_convert(0x0000FF, 24, 16, rgb555.get()), 0x7C00u);
    EXPECT_EQ(color_convert(0x00FF00, 24, 15, plain.get()), 0x03E0u);
    EXPECT_EQ(color_convert(0x000000, 24, 1, plain.get()), 0u);
    EXPECT_EQ(color_convert(0x000100, 24, 1, plain.get()), 1u);
    EXPECT_EQ(color_convert(0x0000FF, 24, 24, plain.get()), 0xFF0000u);
    EXPECT_EQ(color_convert(0x0000FF, 24, 7, plain.get()), 0u);
}

TEST(ColorConvTest, PixelsOfPackedImages)
{
    const uint8_t mono[4] = { 0x80, 0x00, 0x01, 0x40 }; // width 10: rows of two bytes
    EXPECT_EQ(bitmap_get_pixel(mono, 0, 0, 10, 2, 1), 1u);
    EXPECT_EQ(bitmap_get_pixel(mono, 7, 1, 10, 2, 1), 1u);
    EXPECT_EQ(bitmap_get_pixel(mono, 9, 1, 10, 2, 1), 1u);
    EXPECT_EQ(bitmap_get_pixel(mono, 8, 1, 10, 2, 1), 0u);
    const uint8_t rgb[6] = { 1, 2, 3, 4, 5, 6 };
    EXPECT_EQ(bitmap_get_pixel(rgb, 1, 0, 2, 1, 24), 0x040506u);
    uint8_t bits[2] = {};
    bitmap_set_pixel(bits, 9, 0, 10, 1, 1, 1);
    EXPECT_EQ(bits[1], 0x40);
    bitmap_set_pixel(bits, 9, 0, 10, 1, 1, 0);
    EXPECT_EQ(bits[1], 0);
}

TEST(ColorConvTest, ImageConversionTable)
{
    Conv plain = makeConv(0), options = makeConv(3), five = makeConv(4);
    const uint8_t index = 5;
    auto convert = [](const void* src, int srcBpp, int dstBpp, const ColorConv* conv, void* dst) {
        return image_convert(static_cast<const uint8_t*>(src), static_cast<uint8_t*>(dst), 1, 1, srcBpp, dstBpp, conv);
    };
    uint32_t out32 = 0;
    uint16_t out16 = 0;
    uint8_t out24[3] = {};
    // 8 bpp: e2 << 16 | e1 << 8 | e0, exchanged with invert, alpha with the option.
    convert(&index, 8, 32, plain.get(), &out32);
    EXPECT_EQ(out32, 0x001080F0u);
    convert(&index, 8, 32, options.get(), &out32);
    EXPECT_EQ(out32, 0xFFF08010u);
    convert(&index, 8, 16, plain.get(), &out16);
    EXPECT_EQ(out16, (0xF0 >> 3) << 11 | (0x80 >> 2) << 5 | 0x10 >> 3);
    convert(&index, 8, 15, plain.get(), &out16);
    EXPECT_EQ(out16, (0xF0 >> 3) << 10 | (0x80 >> 3) << 5 | 0x10 >> 3);
    EXPECT_EQ(convert(&index, 8, 24, plain.get(), &out24), &index);
    // 15 and 16 bpp.
    const uint16_t red555 = 0x7C00, red565 = 0xF800;
    convert(&red555, 15, 32, plain.get(), &out32);
    EXPECT_EQ(out32, 0x00FF0000u);
    convert(&red555, 15, 16, plain.get(), &out16);
    EXPECT_EQ(out16, 0xF800);
    convert(&red555, 15, 16, options.get(), &out16);
    EXPECT_EQ(out16, 0x001F);
    convert(&red555, 15, 16, five.get(), &out16);
    EXPECT_EQ(out16, 0x7C00);
    EXPECT_EQ(convert(&red555, 15, 8, plain.get(), &out16), reinterpret_cast<const uint8_t*>(&red555));
    convert(&red565, 16, 32, options.get(), &out32);
    EXPECT_EQ(out32, 0xFF0000FFu);
    convert(&red565, 16, 24, plain.get(), out24);
    EXPECT_EQ(out24[2], 0xFF);
    convert(&red565, 16, 16, five.get(), &out16);
    EXPECT_EQ(out16, 0x7C00);
    // 24 and 32 bpp.
    const uint8_t three[3] = { 1, 2, 3 };
    convert(three, 24, 32, plain.get(), &out32);
    EXPECT_EQ(out32, 0xFF030201u);
    const uint32_t pixel = 0x00FF8040;
    convert(&pixel, 32, 32, options.get(), &out32);
    EXPECT_EQ(out32, 0xFFFF8040u);
    convert(&pixel, 32, 24, options.get(), out24);
    EXPECT_EQ(out24[0], 0xFF);
    EXPECT_EQ(out24[2], 0x40);
    convert(&pixel, 32, 16, plain.get(), &out16);
    EXPECT_EQ(out16, (0xFF >> 3) << 11 | (0x80 >> 2) << 5 | 0x40 >> 3);
    // 1 bpp has no converter; a null destination is allocated.
    EXPECT_EQ(convert(&index, 1, 32, plain.get(), &out32), nullptr);
    uint8_t* allocated = image_convert(&index, nullptr, 1, 1, 8, 32, plain.get());
    ASSERT_NE(allocated, nullptr);
    EXPECT_EQ(word32(allocated, 0), 0x001080F0u);
    std::free(allocated);
}

TEST(ColorConvTest, FlipsGlyphsAndMonoImages)
{
    uint8_t rows[6] = { 1, 2, 3, 4, 5, 6 };
    uint8_t flipped[6];
    image_flip_copy(rows, flipped, 2, 3);
    EXPECT_EQ(std::vector<uint8_t>(flipped, flipped + 6), (std::vector<uint8_t> { 5, 6, 3, 4, 1, 2 }));
    image_flip_copy(rows, rows, 2, 3);
    EXPECT_EQ(std::vector<uint8_t>(rows, rows + 6), (std::vector<uint8_t> { 5, 6, 3, 4, 1, 2 }));
    uint8_t* copy = image_flip_convert(rows, nullptr, 1, 3, 16);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy[0], 1);
    std::free(copy);

    const uint8_t glyph[1] = { 0xA0 };
    uint8_t* mask = glyph_convert(3, 1, glyph);
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(mask, mask + 3), (std::vector<uint8_t> { 0xFF, 0x00, 0xFF }));
    std::free(mask);

    Conv options = makeConv(3);
    const uint8_t brush[2] = { 0x81, 0x00 };
    uint8_t* image = mono_image_convert(brush, 8, 2, 24, 32, 0x0000FF, 0x00FF00, options.get());
    ASSERT_NE(image, nullptr);
    // Red 0x0000FF as RGB24 is 0xFF0000; exchanged by invert to 0x0000FF, opaque.
    EXPECT_EQ(word32(image, 0), 0xFF0000FFu);
    EXPECT_EQ(word32(image, 1), 0xFF00FF00u);
    EXPECT_EQ(word32(image, 7), 0xFF0000FFu);
    EXPECT_EQ(word32(image, 8), 0xFF00FF00u);
    std::free(image);
    Conv plain = makeConv(0);
    uint8_t* image16 = mono_image_convert(brush, 8, 1, 24, 16, 0x0000FF, 0, plain.get());
    ASSERT_NE(image16, nullptr);
    uint16_t first;
    std::memcpy(&first, image16, 2);
    EXPECT_EQ(first, 0xF800);
    std::free(image16);
    EXPECT_EQ(mono_image_convert(brush, 8, 1, 24, 8, 0, 0, plain.get()), brush);
}

TEST(ColorConvTest, PointerMasksAtOddWidths)
{
    Conv conv = makeConv(1);
    // 3 x 2, 24 bpp: XOR rows 9 bytes padded to 10, AND rows padded to 2; both stored bottom-up.
    ASSERT_EQ(pointer_xor_row_bytes(3, 24), 10u);
    ASSERT_EQ(pointer_and_row_bytes(3), 2u);
    ASSERT_EQ(pointer_xor_row_bytes(17, 1), 4u);
    std::vector<uint8_t> xorMask(20, 0), andMask(4, 0);
    // Bottom row (stored first): white, black, blue; AND bits set on all three.
    const uint8_t bottom[9] = { 0xFF, 0xFF, 0xFF, 0, 0, 0, 0xFF, 0, 0 };
    std::memcpy(xorMask.data(), bottom, 9);
    andMask[0] = 0xE0;
    // Top row (stored second): a red pixel, AND clear.
    xorMask[10 + 2] = 0xFF;
    std::vector<uint8_t> argb(3 * 2 * 4);
    ASSERT_TRUE(pointer_convert_to_argb(
        argb.data(), xorMask.data(), xorMask.size(), andMask.data(), andMask.size(), 3, 2, 24, conv.get()));
    EXPECT_EQ(word32(argb.data(), 0), 0xFFFF0000u);
    EXPECT_EQ(word32(argb.data(), 1), 0xFF000000u);
    // Bottom row y = 1: white is the checkerboard (x = 0: parity differs), black transparent, blue kept.
    EXPECT_EQ(word32(argb.data(), 3), 0xFF000000u);
    EXPECT_EQ(word32(argb.data(), 4), 0u);
    EXPECT_EQ(word32(argb.data(), 5), 0xFF0000FFu);

    // 1 bpp, width 3: rows of two bytes, read top-down; white with AND set at (0, 0) and (1, 0).
    const uint8_t monoXor[4] = { 0xC0, 0, 0, 0 }, monoAnd[4] = { 0xC0, 0, 0, 0 };
    ASSERT_TRUE(pointer_convert_to_argb(argb.data(), monoXor, 4, monoAnd, 4, 3, 2, 1, conv.get()));
    EXPECT_EQ(word32(argb.data(), 0), 0xFFFFFFFFu);
    EXPECT_EQ(word32(argb.data(), 1), 0xFF000000u);
    EXPECT_EQ(word32(argb.data(), 2), 0xFF000000u);

    // 32 bpp: B, G, R, A bytes come out as the same 0xAARRGGBB pixel.
    const uint8_t bgra[4] = { 0x10, 0x20, 0x30, 0x80 }, clear[2] = {};
    ASSERT_TRUE(pointer_convert_to_argb(argb.data(), bgra, 4, clear, 2, 1, 1, 32, conv.get()));
    EXPECT_EQ(word32(argb.data(), 0), 0x80302010u);

    // Short masks and unknown depths are refused and nothing is written.
    std::vector<uint8_t> untouched(24, 0xAB);
    EXPECT_FALSE(
        pointer_convert_to_argb(untouched.data(), xorMask.data(), 19, andMask.data(), 4, 3, 2, 24, conv.get()));
    EXPECT_FALSE(
        pointer_convert_to_argb(untouched.data(), xorMask.data(), 20, andMask.data(), 3, 3, 2, 24, conv.get()));
    EXPECT_FALSE(pointer_convert_to_argb(untouched.data(), monoXor, 3, monoAnd, 4, 3, 2, 1, conv.get()));
    EXPECT_FALSE(pointer_convert_to_argb(untouched.data(), xorMask.data(), 20, andMask.data(), 4, 3, 2, 4, conv.get()));
    EXPECT_EQ(untouched, std::vector<uint8_t>(24, 0xAB));
}

} // namespace
