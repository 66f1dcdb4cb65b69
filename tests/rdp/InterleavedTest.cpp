// Interleaved RLE and lossless planar bitmaps: the orders of the stream, the first-line rules, row order, the
// 32-bpp planes, and hostile streams that must fail without touching memory outside the bitmap.
#include "rdp/codec/Interleaved.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct Decoded {
    int result;
    Bytes pixels;
};

// dst carries guard bytes on both sides so writes past the bitmap show.
Decoded decode(const Bytes& src, int width, int height, int bpp, bool swap = false)
{
    size_t bytes = bpp == 8 ? 1 : bpp == 24 ? 3 : bpp == 32 ? 4 : 2;
    size_t size = size_t(width) * size_t(height) * bytes;
    Bytes buffer(size + 32, 0xA5);
    int result = bitmap_interleaved_decode(
        src.data(), buffer.data() + 16, width, height, uint32_t(src.size()), bpp, bpp, swap);
    for (size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(buffer[i], 0xA5) << "written before the bitmap";
        EXPECT_EQ(buffer[size + 16 + i], 0xA5) << "written after the bitmap";
    }
    return { result, Bytes(buffer.begin() + 16, buffer.begin() + 16 + long(size)) };
}

TEST(InterleavedTest, EightBitOrders)
{
    struct Case {
        const char* name;
        int width, height;
        Bytes stream;
        Bytes expected; // top-down
    };
    const Case cases[] = {
        // One colour image: the first stream row is the bottom row.
        { "colour image", 4, 2, { 0x88, 1, 2, 3, 4, 5, 6, 7, 8 }, { 5, 6, 7, 8, 1, 2, 3, 4 } },
        // Background runs on the first line are black; the second of two runs on the next line starts with
        // above XOR foreground (white at first).
        { "background runs", 2, 2, { 0x82, 7, 9, 0x01, 0x01 }, { 7, 9 ^ 0xFF, 7, 9 } },
        // Set-foreground run on line one writes the colour; a foreground run later XORs the row above with it.
        { "set-foreground", 2, 2, { 0xC2, 0x0F, 0x22 }, { 0, 0, 0x0F, 0x0F } },
        { "set-foreground twice", 2, 2, { 0xC2, 0x0F, 0xC2, 0xF0 }, { 0xFF, 0xFF, 0x0F, 0x0F } },
        { "colour run", 3, 1, { 0x63, 0x42 }, { 0x42, 0x42, 0x42 } },
        // Extended lengths: colour run of 0 + next byte + 32.
        { "long colour run", 33, 1, { 0x60, 0x01, 0x11 }, Bytes(33, 0x11) },
        { "mega colour run", 5, 1, { 0xF3, 0x05, 0x00, 0x99 }, Bytes(5, 0x99) },
        { "dithered", 4, 1, { 0xE2, 0x01, 0x02 }, { 1, 2, 1, 2 } },
        { "white and black", 2, 1, { 0xFD, 0xFE }, { 0xFF, 0 } },
        // Foreground/background image of 8 pixels on line one: set bits white, clear bits black.
        { "fgbg image first line", 8, 1, { 0x41, 0xA5 }, { 0xFF, 0, 0xFF, 0, 0, 0xFF, 0, 0xFF } },
        { "special fgbg 1", 8, 1, { 0xF9 }, { 0xFF, 0xFF, 0, 0, 0, 0, 0, 0 } },
        { "special fgbg 2", 8, 1, { 0xFA }, { 0xFF, 0, 0xFF, 0, 0, 0, 0, 0 } },
        // Second-line image: set bits above XOR foreground, clear bits above.
        { "fgbg image second line", 2, 2, { 0x82, 0x10, 0x20, 0xD0, 0x01, 0x07, 0x01 },
            { 0x10 ^ 0x07, 0x20, 0x10, 0x20 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Decoded d = decode(c.stream, c.width, c.height, 8);
        EXPECT_EQ(d.result, 1);
        EXPECT_EQ(d.pixels, c.expected);
    }
}

TEST(InterleavedTest, WiderPixels)
{
    Decoded white16 = decode({ 0xFD }, 1, 1, 16);
    EXPECT_EQ(white16.result, 1);
    EXPECT_EQ(white16.pixels, (Bytes { 0xFF, 0xFF }));
    Decoded white24 = decode({ 0xFD }, 1, 1, 24);
    EXPECT_EQ(white24.pixels, (Bytes { 0xFF, 0xFF, 0xFF }));
    // 15 bpp uses the 16-bit member; colour values are little-endian.
    Decoded run15 = decode({ 0x62, 0x34, 0x12 }, 2, 1, 15);
    EXPECT_EQ(run15.result, 1);
    EXPECT_EQ(run15.pixels, (Bytes { 0x34, 0x12, 0x34, 0x12 }));
    Decoded image24 = decode({ 0x82, 1, 2, 3, 4, 5, 6 }, 1, 2, 24);
    EXPECT_EQ(image24.pixels, (Bytes { 4, 5, 6, 1, 2, 3 }));
    // A 16-bit foreground run on the second line XORs the row above with white.
    Decoded fg16 = decode({ 0x81, 0x00, 0x0F, 0x21 }, 1, 2, 16);
    EXPECT_EQ(fg16.pixels, (Bytes { 0xFF, 0xF0, 0x00, 0x0F }));
}

TEST(InterleavedTest, PlanarRaw)
{
    // 2x1 without alpha: planes red, green, blue, then the pad byte.
    Bytes raw = { 0x20, 0x10, 0x11, 0x20, 0x21, 0x30, 0x31, 0x00 };
    Bytes buffer(8, 0xEE);
    ASSERT_EQ(bitmap_interleaved_decode(raw.data(), buffer.data(), 2, 1, uint32_t(raw.size()), 32, 32, false), 1);
    // Alpha bytes are left as they were.
    EXPECT_EQ(buffer, (Bytes { 0x30, 0x20, 0x10, 0xEE, 0x31, 0x21, 0x11, 0xEE }));
    ASSERT_EQ(bitmap_interleaved_decode(raw.data(), buffer.data(), 2, 1, uint32_t(raw.size()), 32, 32, true), 1);
    EXPECT_EQ(buffer, (Bytes { 0x10, 0x20, 0x30, 0xEE, 0x11, 0x21, 0x31, 0xEE }));
    // One byte fewer or more is refused.
    EXPECT_EQ(bitmap_interleaved_decode(raw.data(), buffer.data(), 2, 1, uint32_t(raw.size() - 1), 32, 32, false), 0);
    Bytes longer = raw;
    longer.push_back(0);
    EXPECT_EQ(decode(longer, 2, 1, 32).result, 0);
    // Colour loss is not lossless planar.
    Bytes lossy = raw;
    lossy[0] |= 0x01;
    EXPECT_EQ(decode(lossy, 2, 1, 32).result, 0);
}

TEST(InterleavedTest, PlanarRle)
{
    // Width 4, height 2 with alpha: first row one raw byte then a run of three; the second row deltas.
    // Delta code 0x03 is -2, 0x04 is +2.
    Bytes plane = { 0x13, 0x40, 0x13, 0x04 };
    Bytes planeNeg = { 0x13, 0x40, 0x13, 0x03 };
    Bytes stream = { 0x10 };
    for (const Bytes* p : { &plane, &plane, &planeNeg, &plane })
        stream.insert(stream.end(), p->begin(), p->end());
    Decoded d = decode(stream, 4, 2, 32);
    ASSERT_EQ(d.result, 1);
    // Bottom row (first in the stream) holds 0x40; the top row 0x42 or 0x3E.
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(d.pixels[size_t(x) * 4 + 0], 0x42); // blue
        EXPECT_EQ(d.pixels[size_t(x) * 4 + 1], 0x3E); // green
        EXPECT_EQ(d.pixels[size_t(x) * 4 + 2], 0x42); // red
        EXPECT_EQ(d.pixels[size_t(x) * 4 + 3], 0x42); // alpha
        EXPECT_EQ(d.pixels[16 + size_t(x) * 4 + 0], 0x40);
    }
    // Run lengths 1 and 2 code 16 + raw and 32 + raw pixels with no raw bytes.
    Bytes longRun = { 0x30 };
    for (int p = 0; p < 3; ++p)
        for (uint8_t byte : { 0x01, 0x21 })
            longRun.push_back(byte);
    Decoded runs = decode(longRun, 34, 1, 32);
    EXPECT_EQ(runs.result, 1);
    // Trailing bytes and a run past the row fail.
    Bytes trailing = stream;
    trailing.push_back(0);
    EXPECT_EQ(decode(trailing, 4, 2, 32).result, 0);
    EXPECT_EQ(decode({ 0x30, 0x15, 1 }, 4, 1, 32).result, 0);
}

TEST(InterleavedTest, HostileStreams)
{
    struct Case {
        const char* name;
        int width, height, bpp;
        Bytes stream;
    };
    const Case cases[] = {
        { "unknown regular code", 4, 1, 8, { 0xA1 } },
        { "unknown code F5", 4, 1, 8, { 0xF5 } },
        { "unknown code FB", 4, 1, 8, { 0xFB } },
        { "unknown code FF", 4, 1, 16, { 0xFF } },
        { "run past the end", 4, 1, 8, { 0x65, 0x01 } },
        { "mega run past the end", 4, 4, 24, { 0xF3, 0xFF, 0xFF, 1, 2, 3 } },
        { "colour image short", 4, 1, 16, { 0x84, 1, 2, 3 } },
        { "missing length byte", 64, 1, 8, { 0x60 } },
        { "missing mega length", 4, 1, 8, { 0xF0, 0x01 } },
        { "missing bitmask", 8, 1, 8, { 0x41 } },
        { "dithered past the end", 3, 1, 8, { 0xE2, 1, 2 } },
        { "planar rle short", 4, 1, 32, { 0x30, 0x13 } },
        { "planar empty", 4, 1, 32, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode(c.stream, c.width, c.height, c.bpp).result, 0);
    }
    Bytes pixel = { 0xFD };
    uint8_t out[4] = {};
    // Unequal or unsupported depths, and sizes beyond the cap.
    EXPECT_EQ(bitmap_interleaved_decode(pixel.data(), out, 1, 1, 1, 16, 32, false), 0);
    EXPECT_EQ(bitmap_interleaved_decode(pixel.data(), out, 1, 1, 1, 4, 4, false), 0);
    EXPECT_EQ(bitmap_interleaved_decode(pixel.data(), out, 8193, 1, 1, 8, 8, false), 0);
    EXPECT_EQ(bitmap_interleaved_decode(pixel.data(), out, 0, 1, 1, 8, 8, false), 0);
}

} // namespace
