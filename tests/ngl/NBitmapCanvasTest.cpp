/*
 * Checks the canvas drawing operations pixel by pixel against hand-computed words, a scalar rule
 * or an untouched copy of the bitmap. Most tests draw into a small cleared bitmap, so a pixel that
 * is still 0 shows that nothing was written there. The first tests fix format conversion and
 * clipping, the middle ones masks, overlapping copies, scaling and blending. The last two feed
 * random and extreme rectangles to bitmaps with guard bytes around them; their engines have fixed
 * seeds, so a reported round can be repeated.
 */
#include "ngl/imaging/NBitmapCanvas.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>

#include "ImagingTestSupport.h"
#include "ngl/imaging/NColor.h"

using namespace imaging;
using namespace npixel;

namespace {

// Clears the pixels explicitly, so the tests can tell drawn pixels from untouched ones by
// comparing with 0.
NSmartPtr<NBitmapGeneric> zeroed(int32_t format, int64_t width, int64_t height)
{
    auto bitmap = NBitmapGeneric::bitmapWithFormat(format);
    bitmap->setSize(width, height);
    std::memset(bitmap->data(), 0, size_t(bitmap->byteSize()));
    return bitmap;
}

// Gives the word's bytes in memory order, so that channels can be compared one by one. It must not
// be asked for more than four bytes, the size of the word.
std::vector<uint8_t> bytesOf(uint32_t word, int64_t bytesPerPixel)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(bytesPerPixel));
    std::memcpy(bytes.data(), &word, bytes.size());
    return bytes;
}

} // namespace

TEST(NBitmapCanvasTest, RefusesNullBitmaps)
{
    EXPECT_FALSE(NBitmapCanvas::create(nullptr));
    auto bitmap = zeroed(kNBitmapFormatRGBA32, 2, 2);
    auto canvas = NBitmapCanvas::create(bitmap);
    // A refused bitmap must leave the canvas on its old one, which the next check confirms.
    EXPECT_LT(canvas->setBitmap(nullptr), 0);
    EXPECT_EQ(canvas->bitmap(), bitmap.get());
}

TEST(NBitmapCanvasTest, FillsConvertByTheBitmapFormat)
{
    using Fill = std::function<void(NBitmapCanvas*)>;
    const NIntRect all { 0, 0, 1, 1 };
    // The 32-bit words hold red in the low byte, so 0xFF0000FF is opaque red. fillRectConverted
    // reorders it for BGRA32, while fillRect stores the word as it is and converts only for 16-bit
    // bitmaps. The 16-bit fills keep their word in either 16-bit format, which is why 0xF800 is
    // expected unchanged in RGB555. RGB555 white widens to 31 * 8 = 0xF8 a channel, not to 0xFF.
    const struct {
        const char* what;
        Fill fill;
        uint32_t expected[4]; // RGBA32, RGB555, BGRA32, RGB565
    } cases[] = {
        { "converted red", [&](NBitmapCanvas* c) { c->fillRectConverted(0xFF0000FF, all); },
            { 0xFF0000FF, 0x7C00, 0xFFFF0000, 0xF800 } },
        { "rect keeps the word", [&](NBitmapCanvas* c) { c->fillRect(0xFF0000FF, all); },
            { 0xFF0000FF, 0x7C00, 0xFF0000FF, 0xF800 } },
        { "swap red and blue", [&](NBitmapCanvas* c) { c->fillRectSwapRB(0xFF0000FF, all); },
            { 0xFFFF0000, 0x001F, 0xFF0000FF, 0x001F } },
        { "rgb565 white", [&](NBitmapCanvas* c) { c->fillRectRGB565(0xFFFF, all); },
            { 0xFFFFFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFF } },
        { "rgb555 white", [&](NBitmapCanvas* c) { c->fillRectRGB555(0x7FFF, all); },
            { 0xFFF8F8F8, 0x7FFF, 0xFFF8F8F8, 0x7FFF } },
        { "rgb565 red", [&](NBitmapCanvas* c) { c->fillRectRGB565(0xF800, all); },
            { 0xFF0000FF, 0xF800, 0xFFFF0000, 0xF800 } },
        { "bgr233 white", [&](NBitmapCanvas* c) { c->fillRectBGR233(0xFF, all); },
            { 0xFFC0E0E0, 0x7398, 0xFFE0E0C0, 0xE718 } },
        { "bgr233 red", [&](NBitmapCanvas* c) { c->fillRectBGR233(0x07, all); },
            { 0xFF0000E0, 0x7000, 0xFFE00000, 0xE000 } },
        { "clear", [&](NBitmapCanvas* c) { c->clear(NColor::colorWithRGBA(1, 2, 3, 4)); },
            { 0x04030201, 0x0000, 0x04010203, 0x0000 } },
    };
    // BGR233 white shows the arithmetic: red and green are 7 * 32 = 0xE0, blue is 3 * 64 = 0xC0.
    // In RGB565 that is 28 << 11, 56 << 5 and 24, together 0xE718. The colour given to clear has
    // channels below 8, which narrow to 0.
    for (const auto& c : cases) {
        // The index selects both the format and its expected word, so the table columns must
        // follow kAllFormats.
        for (int i = 0; i < 4; ++i) {
            auto bitmap = zeroed(kAllFormats[i], 1, 1);
            c.fill(NBitmapCanvas::create(bitmap));
            EXPECT_EQ(pixelAt(bitmap, 0, 0), c.expected[i]) << c.what << " into " << NBitmapFormatName(kAllFormats[i]);
        }
    }
}

TEST(NBitmapCanvasTest, FillsIntersectWithTheBitmap)
{
    // A rectangle from -5 with width 10 paints columns 0 to 4. The extreme rows test the edge
    // arithmetic: INT64_MIN + INT64_MAX is -1, so that rectangle ends left of the bitmap, whereas
    // starting at -1 with the same size covers everything. INT64_MAX + INT64_MAX doesn't fit in 64
    // bits, and the result must still be empty.
    const struct {
        NIntRect rect;
        int64_t firstColumn, endColumn, firstRow, endRow; // painted part; empty when first == end
    } cases[] = {
        { { -5, 0, 10, 1 }, 0, 5, 0, 1 },
        { { 3, 2, 4, 2 }, 3, 7, 2, 4 },
        { { 6, 0, 100, 100 }, 6, 8, 0, 4 },
        { { 8, 0, 1, 1 }, 0, 0, 0, 0 },
        { { 11, 1, 5, 1 }, 0, 0, 0, 0 },
        { { 0, -1, 8, 1 }, 0, 0, 0, 0 },
        { { 0, 0, 0, 4 }, 0, 0, 0, 0 },
        { { 0, 0, -3, 4 }, 0, 0, 0, 0 },
        { { INT64_MIN, INT64_MIN, INT64_MAX, INT64_MAX }, 0, 0, 0, 0 },
        { { -1, -1, INT64_MAX, INT64_MAX }, 0, 8, 0, 4 },
        { { INT64_MAX, 0, INT64_MAX, 1 }, 0, 0, 0, 0 },
    };
    for (int32_t format : kAllFormats) {
        for (const auto& c : cases) {
            GuardedBitmap target(format, 8, 4);
            // The guarded memory starts out filled with the guard byte, pixels included, so they
            // are cleared before looking for nonzero ones.
            std::memset(target.bitmap->data(), 0, size_t(target.bitmap->byteSize()));
            // White is nonzero in each of the four formats, so any painted pixel differs from the
            // cleared background.
            target.canvas->fillRectConverted(0xFFFFFFFF, c.rect);
            for (int64_t y = 0; y < 4; ++y) {
                for (int64_t x = 0; x < 8; ++x) {
                    bool inside = x >= c.firstColumn && x < c.endColumn && y >= c.firstRow && y < c.endRow;
                    ASSERT_EQ(pixelAt(target.bitmap, x, y) != 0, inside)
                        << NBitmapFormatName(format) << " rect " << c.rect.x << "," << c.rect.y << " " << c.rect.width
                        << "x" << c.rect.height << " at " << x << "," << y;
                }
            }
            EXPECT_TRUE(target.guardsIntact());
        }
    }
    // Without setSize the bitmap has no pixel memory; the fill must neither write through the null
    // pointer nor allocate.
    auto empty = NBitmapGeneric::bitmapWithFormat(kNBitmapFormatRGB565);
    NBitmapCanvas::create(empty)->fillRect(0xFFFFFFFF, { 0, 0, 10, 10 });
    EXPECT_EQ(empty->data(), nullptr);
}

TEST(NBitmapCanvasTest, OnePixelColumnFillsOfSixteenBitBitmaps)
{
    for (int32_t format : { kNBitmapFormatRGB555, kNBitmapFormatRGB565 }) {
        // Even and odd start columns with widths 1 to 3 place the strip's ends both on and off
        // 4-byte boundaries. Column 6 with width 3 reaches the right edge of the nine columns.
        for (int64_t x : { 0, 1, 2, 6 }) {
            for (int64_t width : { 1, 2, 3 }) {
                auto bitmap = zeroed(format, 9, 3);
                NBitmapCanvas::create(bitmap)->fillRectRGB565(0x1234, { x, 0, width, 3 });
                for (int64_t y = 0; y < 3; ++y) {
                    // The same word is expected in RGB555 and RGB565, since a 16-bit fill copies
                    // it without conversion.
                    for (int64_t c = 0; c < 9; ++c)
                        ASSERT_EQ(pixelAt(bitmap, c, y), c >= x && c < x + width ? 0x1234u : 0u) << x << "+" << width;
                }
            }
        }
    }
}

TEST(NBitmapCanvasTest, PixelBlocksConvertEveryFormatPair)
{
    // The channels differ, so any swap shows. In RGB565 they become 8 << 11, 32 << 5 and 31, which
    // is 0x441F; in RGB555 8 << 10, 16 << 5 and 31, which is 0x221F. Alpha 0x12 survives between
    // the 32-bit formats, while pixels that come from 16-bit words turn opaque.
    const uint32_t rgba = packRGBA(0x40, 0x80, 0xFF, 0x12);
    const uint32_t bgra = packBGRA(0x40, 0x80, 0xFF, 0x12);
    const uint16_t rgb565 = 0xF81F, rgb555 = 0x7C1F;
    const struct {
        const char* what;
        std::function<void(NBitmapCanvas*)> put;
        uint32_t expected[4]; // RGBA32, RGB555, BGRA32, RGB565
    } cases[] = {
        { "from RGBA32", [&](NBitmapCanvas* c) { c->blitFromRGBA32(&rgba, 1, 1, 4, 0, 0, false); },
            { rgba, 0x221F, bgra, 0x441F } },
        { "from BGRA32", [&](NBitmapCanvas* c) { c->blitFromBGRA32(&bgra, 1, 1, 4, 0, 0, false); },
            { rgba, 0x221F, bgra, 0x441F } },
        { "from RGB565", [&](NBitmapCanvas* c) { c->putPixelsRGB565(&rgb565, 1, 1, 2, 0, 0, false); },
            { 0xFFFF00FF, rgb565, 0xFFFF00FF, rgb565 } },
        { "from RGB555", [&](NBitmapCanvas* c) { c->putPixelsRGB555(&rgb555, 1, 1, 2, 0, 0, false); },
            { 0xFFF800F8, rgb555, 0xFFF800F8, rgb555 } },
        { "32 in the bitmap's order", [&](NBitmapCanvas* c) { c->putPixels32(&rgba, 1, 1, 4, 0, 0); },
            { rgba, 0x221F, rgba, 0x441F } },
    };
    // putPixels32 is the odd one out: a BGRA32 bitmap gets the word unchanged, so its channels are
    // read in the other order than in the blitFromRGBA32 case.
    for (const auto& c : cases) {
        for (int i = 0; i < 4; ++i) {
            auto bitmap = zeroed(kAllFormats[i], 1, 1);
            c.put(NBitmapCanvas::create(bitmap));
            EXPECT_EQ(pixelAt(bitmap, 0, 0), c.expected[i]) << c.what << " into " << NBitmapFormatName(kAllFormats[i]);
        }
    }
}

// Narrowing works eight pixels at a time from the first 16-byte boundary of the row: every width
// and start column (so every head, body and tail split) must give the scalar rule's pixels.
TEST(NBitmapCanvasTest, NarrowedRowsMatchTheRuleAtEveryWidthAndStart)
{
    // 48 words suffice for the widest block of 40 pixels.
    std::string random = imaging::randomWords(48 * 4, 7);
    std::vector<uint32_t> words(48);
    std::memcpy(words.data(), random.data(), random.size());
    for (int32_t from : { kNBitmapFormatRGBA32, kNBitmapFormatBGRA32 }) {
        for (int32_t to : { kNBitmapFormatRGB565, kNBitmapFormatRGB555 }) {
            // Eight 16-bit pixels fill 16 bytes, so nine consecutive start columns cover every
            // position relative to such a boundary.
            for (int64_t x = 0; x < 9; ++x) {
                // Width 0 is part of the range and must leave the row untouched.
                for (int64_t width = 0; width <= 40; ++width) {
                    // The last block ends at column 8 + 40 = 48, so nothing is clipped here and
                    // the columns behind it reveal a tail that writes too far.
                    auto bitmap = zeroed(to, 64, 1);
                    auto canvas = NBitmapCanvas::create(bitmap);
                    if (from == kNBitmapFormatRGBA32)
                        canvas->blitFromRGBA32(words.data(), width, 1, 4 * width, x, 0, false);
                    else
                        canvas->blitFromBGRA32(words.data(), width, 1, 4 * width, x, 0, false);
                    for (int64_t column = 0; column < 64; ++column) {
                        bool inside = column >= x && column < x + width;
                        uint32_t expected = inside ? narrow32(words[size_t(column - x)], from, to) : 0;
                        ASSERT_EQ(pixelAt(bitmap, column, 0), expected)
                            << NBitmapFormatName(from) << " to " << NBitmapFormatName(to) << ", x " << x
                            << ", width " << width << ", column " << column;
                    }
                }
            }
        }
    }
}

TEST(NBitmapCanvasTest, SmallPixelFormats)
{
    // putPixels24: three bytes in order, byte 3 opaque; 16-bit bitmaps untouched.
    const uint8_t triple[] = { 1, 2, 3, 4, 5, 6 };
    for (int32_t format : kAllFormats) {
        auto bitmap = zeroed(format, 2, 1);
        // The expected words are the same for RGBA32 and BGRA32: the three bytes are stored in
        // their given order and not converted.
        NBitmapCanvas::create(bitmap)->putPixels24(triple, 2, 1, 6, 0, 0);
        bool wide = bitmap->bytesPerPixel() == 4;
        EXPECT_EQ(pixelAt(bitmap, 0, 0), wide ? 0xFF030201u : 0u);
        EXPECT_EQ(pixelAt(bitmap, 1, 0), wide ? 0xFF060504u : 0u);
    }

    // putPixels8 and putMaskedPixels8 put red into the red byte of either 32-bit order, as
    // fillRectBGR233 does.
    const uint8_t red = 0x07;
    // The mask's lowest bit is its first pixel, so this draws the single masked pixel.
    const uint8_t oneBit = 0x01;
    for (int32_t format : { kNBitmapFormatRGBA32, kNBitmapFormatBGRA32 }) {
        auto wide = zeroed(format, 3, 1);
        auto canvas = NBitmapCanvas::create(wide);
        // Columns 0, 1 and 2 get the same red through three different calls; column 1, drawn by
        // the fill, is the reference for the other two.
        canvas->putPixels8(&red, 1, 1, 1, 0, 0);
        canvas->fillRectBGR233(0x07, { 1, 0, 1, 1 });
        canvas->putMaskedPixels8(&oneBit, &red, 1, 1, 1, 2, 0);
        // Red is byte 0 in RGBA32 and byte 2 in BGRA32, so 2 - redByte is the blue byte. The three
        // red bits give 7 * 32 = 224.
        size_t redByte = format == kNBitmapFormatBGRA32 ? 2 : 0;
        EXPECT_EQ(wide->rowAddress(0)[redByte], 224) << NBitmapFormatName(format);
        EXPECT_EQ(wide->rowAddress(0)[2 - redByte], 0) << NBitmapFormatName(format);
        EXPECT_EQ(pixelAt(wide, 0, 0), pixelAt(wide, 1, 0)) << NBitmapFormatName(format);
        EXPECT_EQ(pixelAt(wide, 2, 0), pixelAt(wide, 1, 0)) << NBitmapFormatName(format);
    }
    auto rgb565 = zeroed(kNBitmapFormatRGB565, 1, 1);
    const uint8_t white = 0xFF;
    NBitmapCanvas::create(rgb565)->putPixels8(&white, 1, 1, 1, 0, 0);
    EXPECT_EQ(pixelAt(rgb565, 0, 0), 0xE718u);

    // putPixels4: high nibble first; an odd width takes the last pixel from a high nibble.
    const uint8_t nibbles[] = { 0xF0, 0x8C };
    // A nibble becomes its value times 16, so 0xF gives 0xF0 and not 0xFF. In RGB565 240 turns
    // into 240 / 8 = 30 for red and blue and 240 / 4 = 60 for green; nibble 8 gives 128, hence 16
    // and 32.
    const struct {
        int32_t format;
        uint32_t first, second, third;
    } greys[] = { { kNBitmapFormatRGBA32, 0xFFF0F0F0, 0xFF000000, 0xFF808080 },
        { kNBitmapFormatBGRA32, 0xFFF0F0F0, 0xFF000000, 0xFF808080 },
        { kNBitmapFormatRGB565, (30u << 11) | (60u << 5) | 30u, 0, (16u << 11) | (32u << 5) | 16u },
        { kNBitmapFormatRGB555, (30u << 10) | (30u << 5) | 30u, 0, (16u << 10) | (16u << 5) | 16u } };
    for (const auto& g : greys) {
        auto bitmap = zeroed(g.format, 4, 1);
        // Three pixels use the nibbles F, 0 and 8. The C that follows is padding, and the fourth
        // column must stay 0.
        NBitmapCanvas::create(bitmap)->putPixels4(nibbles, 3, 1, 2, 0, 0);
        EXPECT_EQ(pixelAt(bitmap, 0, 0), g.first) << NBitmapFormatName(g.format);
        EXPECT_EQ(pixelAt(bitmap, 1, 0), g.second);
        EXPECT_EQ(pixelAt(bitmap, 2, 0), g.third);
        EXPECT_EQ(pixelAt(bitmap, 3, 0), 0u);
    }

    // putPixels1: most significant bit first; the background only when opaque.
    const uint8_t bits = 0x80;
    for (bool opaque : { true, false }) {
        auto bitmap = zeroed(kNBitmapFormatRGBA32, 8, 1);
        // A filler that is neither of the two colours tells a skipped pixel from one painted with
        // the black background.
        std::memset(bitmap->data(), 0x11, size_t(bitmap->byteSize()));
        NBitmapCanvas::create(bitmap)->putPixels1(&bits, 8, 1, 1, 0, 0, 0xFFFFFFFF, 0xFF000000, opaque);
        EXPECT_EQ(pixelAt(bitmap, 0, 0), 0xFFFFFFFFu);
        for (int64_t x = 1; x < 8; ++x)
            EXPECT_EQ(pixelAt(bitmap, x, 0), opaque ? 0xFF000000u : 0x11111111u);
    }
    auto mono16 = zeroed(kNBitmapFormatRGB565, 2, 1);
    const uint8_t pattern = 0x40;
    // Bits 0 and 1 from the left give background, then foreground. Both colours are RGBA words and
    // get narrowed: green to 0x07E0, red to 0xF800.
    NBitmapCanvas::create(mono16)->putPixels1(&pattern, 2, 1, 1, 0, 0, 0xFF0000FF, 0xFF00FF00, true);
    EXPECT_EQ(pixelAt(mono16, 0, 0), 0x07E0u);
    EXPECT_EQ(pixelAt(mono16, 1, 0), 0xF800u);
}

TEST(NBitmapCanvasTest, FlippedBlocksLandBottomRowFirst)
{
    const uint32_t rows[] = { 1, 2, 3 };
    auto bitmap = zeroed(kNBitmapFormatRGBA32, 1, 4);
    auto canvas = NBitmapCanvas::create(bitmap);
    // Source rows 1, 2, 3 land on rows 3, 2, 1, so the block still starts at row 1 and row 0 keeps
    // its 0.
    canvas->blitFromRGBA32(rows, 1, 3, 4, 0, 1, true);
    EXPECT_EQ(pixelAt(bitmap, 0, 0), 0u);
    EXPECT_EQ(pixelAt(bitmap, 0, 1), 3u);
    EXPECT_EQ(pixelAt(bitmap, 0, 3), 1u);
    // Cut at the top: the rows that still fit are where they would have been.
    canvas->blitFromRGBA32(rows, 1, 3, 4, 0, -1, true);
    // The block covers rows -1 to 1 and value 3 falls off the top. Flipping after clipping instead
    // of before would put the wrong values here.
    EXPECT_EQ(pixelAt(bitmap, 0, 0), 2u);
    EXPECT_EQ(pixelAt(bitmap, 0, 1), 1u);
    // The stride is rounded down to whole words.
    const uint32_t strided[] = { 7, 8, 9 };
    // A stride of 7 counts as 4, so the second row is the word 8. Rounding up to 8 bytes would
    // have fetched 9.
    canvas->blitFromRGBA32(strided, 1, 2, 7, 0, 2, false);
    EXPECT_EQ(pixelAt(bitmap, 0, 2), 7u);
    EXPECT_EQ(pixelAt(bitmap, 0, 3), 8u);
}

TEST(NBitmapCanvasTest, MasksAddressBitsContinuouslyAndStopAtTheirLength)
{
    // 3 x 3 pixels; bit r * 3 + c, least significant first: bits 0, 4, 8 are the diagonal.
    auto mask = std::make_unique<uint8_t[]>(2);
    // Bits 0 and 4 make 0x11, and bit 8 is the lowest bit of the second byte: mask rows follow
    // each other without padding to whole bytes.
    mask[0] = 0x11;
    mask[1] = 0x01;
    auto bitmap = zeroed(kNBitmapFormatRGBA32, 3, 3);
    auto canvas = NBitmapCanvas::create(bitmap);
    canvas->putMonoPixels32(mask.get(), 0xFFFFFFFF, 0xFF000000, 3, 3, 2, 0, 0);
    for (int64_t y = 0; y < 3; ++y) {
        for (int64_t x = 0; x < 3; ++x)
            EXPECT_EQ(pixelAt(bitmap, x, y), x == y ? 0xFFFFFFFFu : 0xFF000000u) << x << "," << y;
    }

    // A one-byte mask covers 8 pixels; the ninth is not read and not written.
    std::memset(bitmap->data(), 0, size_t(bitmap->byteSize()));
    // Pixel (1, 1) is bit 4 and still inside the single byte, while (2, 2) is bit 8 and beyond it,
    // so it isn't even given the background colour.
    canvas->putMonoPixels32(mask.get(), 0xFFFFFFFF, 0xFF000000, 3, 3, 1, 0, 0);
    EXPECT_EQ(pixelAt(bitmap, 1, 1), 0xFFFFFFFFu);
    EXPECT_EQ(pixelAt(bitmap, 2, 2), 0u);

    // Mismatched widths are refused rather than overrunning a 16-bit bitmap.
    auto narrow = zeroed(kNBitmapFormatRGB565, 3, 3);
    NBitmapCanvas::create(narrow)->putMonoPixels32(mask.get(), 0xFFFFFFFF, 0xFFFFFFFF, 3, 3, 2, 0, 0);
    EXPECT_EQ(pixelAt(narrow, 0, 0), 0u);
    // The matching 16-bit call does draw: bit 8 is set, bit 7 at column 1 of row 2 is clear and
    // yields the background word.
    NBitmapCanvas::create(narrow)->putMonoPixels16(mask.get(), 0xFFFF, 0x0001, 3, 3, 2, 0, 0);
    EXPECT_EQ(pixelAt(narrow, 2, 2), 0xFFFFu);
    EXPECT_EQ(pixelAt(narrow, 1, 2), 0x0001u);

    // Masked colours are consumed for every set bit, also where the pixel is cut off.
    const uint32_t colors[] = { 0xFF0000FF, 0xFF00FF00, 0xFFFF0000 };
    int64_t consumed = 0;
    std::memset(bitmap->data(), 0, size_t(bitmap->byteSize()));
    // Shifted left by one, the diagonal falls on (-1, 0), (0, 1) and (1, 2). The first colour
    // belongs to the pixel that is cut off. If it were not consumed, (0, 1) would come out red
    // instead of green and later colours would slip as well.
    canvas->putMaskedPixels32(mask.get(), colors, 3, 3, 2, -1, 0, &consumed);
    EXPECT_EQ(consumed, 3);
    EXPECT_EQ(pixelAt(bitmap, 0, 1), 0xFF00FF00u);
    EXPECT_EQ(pixelAt(bitmap, 1, 2), 0xFFFF0000u);
    EXPECT_EQ(pixelAt(bitmap, 0, 0), 0u);

    // One colour for each set bit, in BGR233: full red, full green and full blue. Green gives 224
    // / 4 = 56, shifted left by 5 to 0x0700; blue gives 192 / 8 = 24, which is 0x18.
    const uint8_t bytes[] = { 0x07, 0x38, 0xC0 };
    narrow = zeroed(kNBitmapFormatRGB565, 3, 3);
    NBitmapCanvas::create(narrow)->putMaskedPixels8(mask.get(), bytes, 3, 3, 2, 0, 0, &consumed);
    EXPECT_EQ(consumed, 3);
    EXPECT_EQ(pixelAt(narrow, 0, 0), 0xE000u);
    EXPECT_EQ(pixelAt(narrow, 1, 1), 0x0700u);
    EXPECT_EQ(pixelAt(narrow, 2, 2), 0x0018u);
}

TEST(NBitmapCanvasTest, CopyRectActsOnASnapshot)
{
    // The first entry of a pair is the source rectangle; of the second only x and y are used, as
    // the destination corner. The pairs overlap downwards, upwards, sideways and diagonally, so
    // copying in a fixed direction would read pixels that were already overwritten. The last two
    // also reach outside the bitmap.
    const NIntRect moves[][2] = {
        { { 0, 0, 6, 5 }, { 0, 1, 0, 0 } },
        { { 0, 1, 6, 5 }, { 0, 0, 0, 0 } },
        { { 0, 0, 5, 6 }, { 1, 0, 0, 0 } },
        { { 1, 0, 5, 6 }, { 0, 0, 0, 0 } },
        { { 1, 1, 4, 4 }, { 2, 0, 0, 0 } },
        { { 2, 2, 4, 4 }, { 0, 3, 0, 0 } },
        { { -2, -2, 5, 5 }, { 3, 3, 0, 0 } },
        { { 3, 3, 5, 5 }, { -1, -2, 0, 0 } },
    };
    for (int32_t format : kAllFormats) {
        for (const auto& move : moves) {
            const NIntRect& from = move[0];
            int64_t toX = move[1].x, toY = move[1].y;
            auto bitmap = patternBitmap(format, 6, 6);
            // With the same arguments patternBitmap gives the same pixels, so this holds the state
            // before the copy.
            auto snapshot = patternBitmap(format, 6, 6);
            NBitmapCanvas::create(bitmap)->copyRect(from, toX, toY);
            for (int64_t y = 0; y < 6; ++y) {
                for (int64_t x = 0; x < 6; ++x) {
                    // Maps a destination pixel back to its source. For the last move, pixel (0, 0)
                    // comes from (3 + 1, 3 + 2) = (4, 5), while (0, 1) would come from row 6,
                    // outside the bitmap, and must keep its old value.
                    int64_t sx = from.x + x - toX, sy = from.y + y - toY;
                    bool copied = x >= toX && x < toX + from.width && y >= toY && y < toY + from.height && sx >= 0
                        && sx < 6 && sy >= 0 && sy < 6;
                    uint32_t expected = copied ? pixelAt(snapshot, sx, sy) : pixelAt(snapshot, x, y);
                    ASSERT_EQ(pixelAt(bitmap, x, y), expected)
                        << NBitmapFormatName(format) << " from " << from.x << "," << from.y << " to " << toX << ","
                        << toY << " at " << x << "," << y;
                }
            }
        }
    }
}

TEST(NBitmapCanvasTest, TilesCopyEightByEightBlocks)
{
    auto bitmap = patternBitmap(kNBitmapFormatRGB565, 24, 16);
    auto snapshot = patternBitmap(kNBitmapFormatRGB565, 24, 16);
    auto canvas = NBitmapCanvas::create(bitmap);
    canvas->copyTile8x8(20, 12, 0, 8); // source cut at the right and bottom
    // This copy overwrites columns 16 to 23 of rows 8 to 15, which contain the source of the copy
    // before it, so the two calls can't change places.
    canvas->copyTile8x8(0, 0, 16, 8);
    for (int64_t y = 0; y < 8; ++y) {
        for (int64_t x = 0; x < 8; ++x) {
            ASSERT_EQ(pixelAt(bitmap, 16 + x, 8 + y), pixelAt(snapshot, x, y));
            // The bitmap ends at column 24 and row 16, so only 4 x 4 pixels of the tile starting
            // at (20, 12) exist. The rest of the destination tile keeps its pixels.
            bool copied = x < 4 && y < 4;
            ASSERT_EQ(
                pixelAt(bitmap, x, 8 + y), copied ? pixelAt(snapshot, 20 + x, 12 + y) : pixelAt(snapshot, x, 8 + y));
        }
    }
}

TEST(NBitmapCanvasTest, ScaledCopiesInterpolateInFixedPoint)
{
    const uint32_t blackWhite[] = { 0xFF000000, 0xFFFFFFFF };
    auto source = NBitmapGeneric::createWithBytes(kNBitmapFormatRGBA32, 2, 1, 8, false, blackWhite, true);
    auto target = zeroed(kNBitmapFormatRGBA32, 3, 1);
    // Corners map onto corners, so three target pixels step through two source pixels by (2 - 1) /
    // (3 - 1) = 0.5. The middle one is 255 / 2, cut to 127 = 0x7F.
    NBitmapCanvas::create(target)->drawBitmapRect(source, { 0, 0, 2, 1 }, { 0, 0, 3, 1 });
    EXPECT_EQ(pixelAt(target, 0, 0), 0xFF000000u);
    EXPECT_EQ(pixelAt(target, 1, 0), 0xFF7F7F7Fu);
    EXPECT_EQ(pixelAt(target, 2, 0), 0xFFFFFFFFu);

    // Two rows: the middle row blends vertically, corners fall on the source's corners.
    const uint16_t square[] = { 0x0000, 0xF800, 0x001F, 0xFFFF };
    auto source565 = NBitmapGeneric::createWithBytes(kNBitmapFormatRGB565, 2, 2, 4, false, square, true);
    auto target565 = zeroed(kNBitmapFormatRGB565, 3, 3);
    // Blending works on widened channels and narrows afterwards: blue 255 halves to 127, whose top
    // five bits are 0x0F, as expected halfway down the left edge.
    NBitmapCanvas::create(target565)->drawBitmapRect(source565, { 0, 0, 2, 2 }, { 0, 0, 3, 3 });
    EXPECT_EQ(pixelAt(target565, 0, 0), 0x0000u);
    EXPECT_EQ(pixelAt(target565, 2, 0), 0xF800u);
    EXPECT_EQ(pixelAt(target565, 0, 2), 0x001Fu);
    EXPECT_EQ(pixelAt(target565, 2, 2), 0xFFFFu);
    EXPECT_EQ(pixelAt(target565, 1, 0), 0x7800u) << "red 255 halved is 127, top five bits 15";
    EXPECT_EQ(pixelAt(target565, 0, 1), 0x000Fu);

    // Different formats are not scaled; equal sizes copy with conversion.
    auto other = zeroed(kNBitmapFormatBGRA32, 3, 1);
    auto canvas = NBitmapCanvas::create(other);
    canvas->drawBitmapRect(source, { 0, 0, 2, 1 }, { 0, 0, 3, 1 });
    EXPECT_EQ(pixelAt(other, 1, 0), 0u);
    // Source and destination are both 1 x 1 here, so nothing is scaled and the conversion is
    // allowed.
    canvas->drawBitmapRect(source, { 1, 0, 1, 1 }, { 2, 0, 1, 1 });
    EXPECT_EQ(pixelAt(other, 2, 0), 0xFFFFFFFFu);

    // A source rectangle reaching outside its bitmap reads nothing from outside.
    auto shrunk = zeroed(kNBitmapFormatRGBA32, 2, 1);
    // Source column 2 doesn't exist, so target column 1 keeps its 0. Column 0 shows that the part
    // inside is still drawn.
    NBitmapCanvas::create(shrunk)->drawBitmapRect(source, { 1, 0, 2, 1 }, { 0, 0, 2, 1 });
    EXPECT_EQ(pixelAt(shrunk, 0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(pixelAt(shrunk, 1, 0), 0u);
}

TEST(NBitmapCanvasTest, NinePatchRepeatsTheMiddle)
{
    // With fraction 0.5 a source of 4 splits after 2 columns, column 2 is repeated and 4 - 2 - 1 =
    // 1 column remains on the right; the middle fills 10 - 2 - 1 = 7 columns. For size 5 the split
    // 2.5 is cut to 2, which leaves two columns on the right and 6 for the middle.
    const struct {
        int64_t sourceSize;
        std::vector<int64_t> columns, rows; // source column of each destination column, row of each row
    } cases[] = {
        { 4, { 0, 1, 2, 2, 2, 2, 2, 2, 2, 3 }, { 0, 1, 2, 2, 2, 3 } },
        { 5, { 0, 1, 2, 2, 2, 2, 2, 2, 3, 4 }, { 0, 1, 2, 2, 3, 4 } },
    };
    for (const auto& c : cases) {
        // Source pixel (x, y) holds x + 16 y + 1, so every destination pixel names its source.
        auto source = zeroed(kNBitmapFormatRGBA32, c.sourceSize, c.sourceSize);
        for (int64_t y = 0; y < c.sourceSize; ++y) {
            for (int64_t x = 0; x < c.sourceSize; ++x)
                setPixel(source, x, y, uint32_t(x + 16 * y + 1));
        }
        auto target = zeroed(kNBitmapFormatRGBA32, 10, 6);
        NBitmapCanvas::create(target)->drawStretchedBitmap(source, 0.5, 0.5, 0, 0);
        for (int64_t y = 0; y < 6; ++y) {
            for (int64_t x = 0; x < 10; ++x) {
                ASSERT_EQ(pixelAt(target, x, y), uint32_t(c.columns[size_t(x)] + 16 * c.rows[size_t(y)] + 1))
                    << c.sourceSize << " at " << x << "," << y;
            }
        }
    }
    // Narrower source pixels keep the destination's other bytes and make it opaque.
    auto source = zeroed(kNBitmapFormatRGB565, 2, 2);
    // Both bytes of each pixel are 0x22, so the result doesn't depend on their order. The expected
    // 0xFF002222 shows the two bytes copied without widening, the third left at 0 and alpha set.
    std::memset(source->data(), 0x22, size_t(source->byteSize()));
    auto target = zeroed(kNBitmapFormatBGRA32, 3, 3);
    NBitmapCanvas::create(target)->drawStretchedBitmap(source, 0.5, 0.5, 0, 0);
    EXPECT_EQ(pixelAt(target, 1, 1), 0xFF002222u);
    // Fractions that are no numbers draw nothing.
    NBitmapCanvas::create(target)->drawStretchedBitmap(source, NAN, 0.5, 1e300, 0);
}

TEST(NBitmapCanvasTest, BlendedCopiesWeighBySourceAlpha)
{
    auto target = zeroed(kNBitmapFormatRGBA32, 2, 1);
    // Red 200, green 100 and blue 100, opaque. The source pixel is pure blue with alpha 128.
    setPixel(target, 0, 0, 0xFF6464C8);
    setPixel(target, 1, 0, 0xFF6464C8);
    const uint32_t half[] = { 0x80FF0000 };
    auto source = NBitmapGeneric::createWithBytes(kNBitmapFormatRGBA32, 1, 1, 4, false, half, true);
    auto canvas = NBitmapCanvas::create(target);
    // Column 0 weighs the source by its alpha; column 1 takes it as premultiplied and adds it
    // whole.
    canvas->drawBitmapBlended(source, 0, 0, false);
    canvas->drawBitmapBlended(source, 1, 0, true);
    double a = 128 / 255.0;
    // The source channel counts with the given weight and the target with 1 - a, and the sum is
    // cut to an integer. Blue gives 100 * 127 / 255 + 255 * 128 / 255 = 177.8, so 177; alpha gives
    // 127 + 64.25, so 191.
    auto mix = [&](double d, double s, double weight) { return uint32_t((1 - a) * d + weight * s); };
    EXPECT_EQ(bytesOf(pixelAt(target, 0, 0), 4),
        (std::vector<uint8_t> {
            uint8_t(mix(200, 0, a)), uint8_t(mix(100, 0, a)), uint8_t(mix(100, 255, a)), uint8_t(mix(255, 128, a)) }));
    EXPECT_EQ(pixelAt(target, 1, 0) >> 24, 255u) << "premultiplied alpha saturates instead of wrapping";
    // Added whole, blue would reach 255 + 49.8, which doesn't fit in a byte and would wrap to a
    // dark value.
    EXPECT_EQ((pixelAt(target, 1, 0) >> 16) & 0xFF, 255u);
}

TEST(NBitmapCanvasTest, ReadBackConvertsAndSkipsOutside)
{
    auto bitmap = zeroed(kNBitmapFormatRGB565, 2, 2);
    setPixel(bitmap, 0, 0, 0xF800);
    setPixel(bitmap, 1, 1, 0x001F);
    auto canvas = NBitmapCanvas::create(bitmap);
    uint32_t out[9];
    // The filler marks the words that the call must not touch.
    std::fill(std::begin(out), std::end(out), 0x55555555u);
    // The rectangle starts one pixel above and left of the bitmap, and a row of the buffer is 3 *
    // 4 = 12 bytes. Bitmap pixel (0, 0) thus lands at index 4 and (1, 1) at index 8, while the
    // first row and first column keep the filler.
    canvas->readPixelsRGBA32({ -1, -1, 3, 3 }, out, 12);
    const uint32_t expected[9] = { 0x55555555, 0x55555555, 0x55555555, 0x55555555, 0xFF0000FF, 0xFF000000, 0x55555555,
        0xFF000000, 0xFFFF0000 };
    EXPECT_TRUE(std::equal(std::begin(out), std::end(out), expected));
    canvas->readPixelsBGRA32({ 0, 0, 1, 1 }, out, 4);
    EXPECT_EQ(out[0], 0xFFFF0000u);
    uint16_t word = 0;
    canvas->readPixelsRGB555({ 0, 0, 1, 1 }, &word, 2);
    EXPECT_EQ(word, 0xF800) << "16-bit words copy unchanged";

    auto wide = zeroed(kNBitmapFormatBGRA32, 1, 1);
    setPixel(wide, 0, 0, packBGRA(0x40, 0x80, 0xFF, 0x12));
    auto wideCanvas = NBitmapCanvas::create(wide);
    wideCanvas->readPixelsRGBA32({ 0, 0, 1, 1 }, out, 4);
    EXPECT_EQ(out[0], packBGRA(0x40, 0x80, 0xFF, 0x12)) << "32-bit rows copy unchanged";
    // Unlike the 32-bit read before it, narrowing respects the bitmap's own channel order, so the
    // values match those of the block conversion test.
    wideCanvas->readPixelsRGB565({ 0, 0, 1, 1 }, &word, 2);
    EXPECT_EQ(word, 0x441F);
    wideCanvas->readPixelsRGB555({ 0, 0, 1, 1 }, &word, 2);
    EXPECT_EQ(word, 0x221F);

    // The result has the requested 2 x 2 size although only one of its pixels lies inside the
    // source; the others read as 0.
    auto sub = wideCanvas->copySubBitmap({ -1, 0, 2, 2 });
    ASSERT_EQ(sub->size().width, 2);
    EXPECT_EQ(sub->format(), kNBitmapFormatBGRA32);
    EXPECT_EQ(pixelAt(sub, 0, 0), 0u);
    EXPECT_EQ(pixelAt(sub, 1, 0), packBGRA(0x40, 0x80, 0xFF, 0x12));
    EXPECT_EQ(pixelAt(sub, 1, 1), 0u);
    // An empty rectangle still returns a bitmap object, just one without pixel memory.
    EXPECT_EQ(wideCanvas->copySubBitmap({ 0, 0, 0, 5 })->data(), nullptr);
}

TEST(NBitmapCanvasTest, AlphaFromMaskMostSignificantBitFirst)
{
    auto bitmap = zeroed(kNBitmapFormatBGRA32, 3, 2);
    std::memset(bitmap->data(), 0x7F, size_t(bitmap->byteSize()));
    const uint8_t mask[] = { 0xA0, 0x40 };
    // The mask claims 10 x 10 pixels but consists of two one-byte rows; clipping to the 3 x 2
    // bitmap keeps the reads within them. 0xA0 sets columns 0 and 2 of the first row and 0x40
    // column 1 of the second. Only the alpha byte changes, to 0xFF or 0, and the colour bytes keep
    // 0x7F.
    NBitmapCanvas::create(bitmap)->setAlphaFromMask(mask, 1, 10, 10);
    EXPECT_EQ(pixelAt(bitmap, 0, 0), 0xFF7F7F7Fu);
    EXPECT_EQ(pixelAt(bitmap, 1, 0), 0x007F7F7Fu);
    EXPECT_EQ(pixelAt(bitmap, 2, 0), 0xFF7F7F7Fu);
    EXPECT_EQ(pixelAt(bitmap, 0, 1), 0x007F7F7Fu);
    EXPECT_EQ(pixelAt(bitmap, 1, 1), 0xFF7F7F7Fu);
}

TEST(NBitmapCanvasTest, DrawBitmapHonoursBottomUpSources)
{
    const uint16_t rows[] = { 0x001F, 0xF800 };
    // The first argument after the stride marks the rows as stored from the bottom, so the blue
    // word, first in memory, belongs to the lower row.
    auto source = NBitmapGeneric::createWithBytes(kNBitmapFormatRGB565, 1, 2, 2, true, rows, true);
    auto target = zeroed(kNBitmapFormatRGBA32, 1, 2);
    NBitmapCanvas::create(target)->drawBitmap(source, 0, 0);
    EXPECT_EQ(pixelAt(target, 0, 0), 0xFF0000FFu);
    EXPECT_EQ(pixelAt(target, 0, 1), 0xFFFF0000u);
}

// Every operation with random rectangles, some of them hostile: the bitmap's neighbours stay
// intact, and what lands inside equals the same operation on a bitmap large enough to hold it all.
TEST(NBitmapCanvasTest, RandomRectanglesStayInsideAndClipExactly)
{
    constexpr int64_t kWidth = 13, kHeight = 9, kMargin = 24;
    std::mt19937_64 engine(31);
    // About 3 in 16 results are extreme: close to either end of the 64-bit range, or a power of
    // two from 2^20 to 2^59 with either sign. The others lie around the bitmap, from -12 to 24 for
    // the width of 13.
    auto coordinate = [&](int64_t limit) -> int64_t {
        switch (engine() % 16) {
        case 0:
            return INT64_MIN + int64_t(engine() % 4);
        case 1:
            return INT64_MAX - int64_t(engine() % 4);
        case 2:
            return int64_t(engine() % 2 == 0 ? 1 : -1) * (int64_t(1) << (20 + engine() % 40));
        default:
            return int64_t(engine() % uint64_t(limit + kMargin)) - kMargin / 2;
        }
    };
    // Mostly 0 to 11, now and then close to INT64_MAX, or zero down to -4, which has to draw
    // nothing.
    auto extent = [&]() -> int64_t {
        switch (engine() % 16) {
        case 0:
            return INT64_MAX - int64_t(engine() % 4);
        case 1:
            return -int64_t(engine() % 5);
        default:
            return int64_t(engine() % (kMargin / 2));
        }
    };
    // Limits the coordinates for the comparison run. Above -12, a position shifted by the margin
    // of 24 is at least 13 and so starts inside the large bitmap.
    auto modest = [&](int64_t v) { return v > -kMargin / 2 && v < kMargin + kWidth; };
    std::vector<uint8_t> block(8 * kMargin * kMargin);
    for (auto& byte : block)
        byte = uint8_t(engine());

    for (int round = 0; round < 3000; ++round) {
        int32_t format = kAllFormats[engine() % 4];
        int32_t sourceFormat = kAllFormats[engine() % 4];
        NIntRect rect { coordinate(kWidth), coordinate(kHeight), extent(), extent() };
        NIntRect other { coordinate(kWidth), coordinate(kHeight), extent(), extent() };
        bool flip = engine() % 2 == 0;
        auto source = patternBitmap(sourceFormat, 1 + int64_t(engine() % 9), 1 + int64_t(engine() % 9), 7);
        int operation = int(engine() % 14);
        // Blocks from caller memory are as large as the memory; only bitmaps bound hostile sizes.
        bool fromMemory = operation != 0 && (operation < 7 || operation > 9);
        if (fromMemory) {
            // At most 11 columns and rows with strides up to 11 * 4 + 3 = 47 bytes need about 517
            // of the 4608 bytes in the block.
            rect.width = std::clamp<int64_t>(rect.width, -2, kMargin / 2 - 1);
            rect.height = std::clamp<int64_t>(rect.height, -2, kMargin / 2 - 1);
        }
        int64_t stride = int64_t(engine() % 4) + std::clamp<int64_t>(rect.width, 0, kMargin) * 4;
        // Runs twice in comparable rounds, so it must not draw random numbers itself. Only the
        // destination is shifted; the source rectangle of operation 8 stays as it is, and both
        // runs read the same pixels.
        auto apply = [&](NBitmapCanvas* canvas, int64_t dx, int64_t dy) {
            auto shifted = [&](NIntRect r) { return NIntRect { r.x + dx, r.y + dy, r.width, r.height }; };
            int64_t x = rect.x + dx, y = rect.y + dy;
            switch (operation) {
            case 0:
                canvas->fillRectConverted(uint32_t(round) * 2654435761u, shifted(rect));
                break;
            case 1:
                canvas->blitFromRGBA32(block.data(), rect.width, rect.height, stride, x, y, flip);
                break;
            case 2:
                canvas->putPixelsRGB565(block.data(), rect.width, rect.height, stride, x, y, flip);
                break;
            case 3:
                canvas->putPixels24(block.data(), rect.width, rect.height, stride, x, y);
                break;
            case 4:
                canvas->putPixels8(block.data(), rect.width, rect.height, stride, x, y);
                break;
            case 5:
                canvas->putPixels4(block.data(), rect.width, rect.height, stride, x, y);
                break;
            case 6:
                canvas->putPixels1(
                    block.data(), rect.width, rect.height, stride / 4, x, y, 0xFFFFFFFF, 0x12345678, flip);
                break;
            case 7:
                canvas->drawBitmap(source, x, y);
                break;
            case 8:
                canvas->drawBitmapRect(source, other, shifted(rect));
                break;
            case 9:
                canvas->drawBitmapBlended(source, x, y, flip);
                break;
            case 10:
                // 20 mask bytes hold 160 bits, more than the 11 * 11 = 121 pixels of the largest
                // block, so the mask length doesn't cut anything here.
                canvas->putMonoPixels32(block.data(), 0xFFFFFFFF, 0, rect.width, rect.height, 20, x, y);
                canvas->putMonoPixels16(block.data(), 0xFFFF, 0, rect.width, rect.height, 20, x, y);
                break;
            case 11:
                canvas->putMaskedPixels8(block.data(), block.data() + 64, rect.width, rect.height, 20, x, y);
                break;
            case 12:
                canvas->blitFromBGRA32(block.data(), rect.width, rect.height, stride, x, y, flip);
                canvas->putPixels32(block.data(), rect.width, rect.height, stride, x, y);
                break;
            default:
                canvas->putPixelsRGB555(block.data(), rect.width, rect.height, stride, x, y, flip);
                break;
            }
        };

        GuardedBitmap target(format, kWidth, kHeight);
        // The seed is at least 1, which selects random pixels rather than the numbered pattern.
        // Rows are copied one at a time because the two bitmaps may have different strides.
        auto start = patternBitmap(format, kWidth, kHeight, uint32_t(round) + 1);
        for (int64_t y = 0; y < kHeight; ++y)
            std::memcpy(target.bitmap->rowAddress(y), start->rowAddress(y), size_t(target.bytesPerRow));
        apply(target.canvas, 0, 0);
        ASSERT_TRUE(target.guardsIntact()) << "round " << round << " operation " << operation;

        // Extreme rectangles are checked against the guards only. Shifting a coordinate close to
        // INT64_MAX by the margin would overflow, so these rounds have to stop before the second
        // run.
        bool comparable = modest(rect.x) && modest(rect.y) && rect.width < kMargin && rect.height < kMargin;
        if (!comparable)
            continue;
        auto large = zeroed(format, kWidth + 2 * kMargin, kHeight + 2 * kMargin);
        // The same start picture goes into the middle of the large bitmap, with 24 pixels on each
        // side, so that blended results also agree.
        for (int64_t y = 0; y < kHeight; ++y)
            std::memcpy(large->rowAddress(y + kMargin) + kMargin * large->bytesPerPixel(), start->rowAddress(y),
                size_t(target.bytesPerRow));
        apply(NBitmapCanvas::create(large), kMargin, kMargin);
        // Only the area of the small bitmap is compared. What the large one received in its
        // margins is exactly what clipping had to drop.
        for (int64_t y = 0; y < kHeight; ++y) {
            ASSERT_EQ(
                std::memcmp(target.bitmap->rowAddress(y),
                    large->rowAddress(y + kMargin) + kMargin * large->bytesPerPixel(), size_t(target.bytesPerRow)),
                0)
                << "round " << round << " operation " << operation << " row " << y;
        }
    }
}

TEST(NBitmapCanvasTest, HostileCopiesInsideTheBitmapStayInside)
{
    std::mt19937_64 engine(33);
    // Limits of the 64-bit range, far values and positions just inside and outside the 12 x 10
    // bitmap. Each number is picked separately, so sizes can be negative and sums can exceed the
    // range.
    const int64_t extremes[] = { INT64_MIN, INT64_MIN + 1, -(int64_t(1) << 40), -9, -1, 0, 1, 5, 8, 12,
        int64_t(1) << 40, INT64_MAX - 1, INT64_MAX };
    auto pick = [&] { return extremes[engine() % std::size(extremes)]; };
    for (int round = 0; round < 2000; ++round) {
        int32_t format = kAllFormats[engine() % 4];
        GuardedBitmap target(format, 12, 10);
        NIntRect rect { pick(), pick(), pick(), pick() };
        int64_t dx = pick(), dy = pick();
        target.canvas->copyRect(rect, dx, dy);
        target.canvas->copyTile8x8(rect.x, rect.y, dx, dy);
        // Holds 8 rows of 8 pixels at 4 bytes. The reads below cap width and height at 8 to fit,
        // with strides of 32 and 16 bytes; negative sizes pass through the cap unchanged.
        uint8_t out[64 * 4];
        target.canvas->readPixelsRGBA32(
            { rect.x, rect.y, std::min<int64_t>(rect.width, 8), std::min<int64_t>(rect.height, 8) }, out, 32);
        target.canvas->readPixelsRGB565(
            { rect.x, rect.y, std::min<int64_t>(rect.width, 8), std::min<int64_t>(rect.height, 8) }, out, 16);
        // The result is allocated at the requested size, so the cap of 40 keeps an extreme
        // rectangle from asking for enormous memory.
        auto sub = target.canvas->copySubBitmap(
            { rect.x, rect.y, std::min<int64_t>(rect.width, 40), std::min<int64_t>(rect.height, 40) });
        target.canvas->drawStretchedBitmap(target.bitmap, double(dx) / 7, double(dy) / 5, 0.25, double(rect.x));
        // The bitmap is its own source here, and width and height are swapped, so unequal sides
        // call for scaling.
        target.canvas->drawBitmapRect(target.bitmap, rect, { dx, dy, rect.height, rect.width });
        // Only the guards are checked; what the calls leave in the pixels is not compared.
        ASSERT_TRUE(target.guardsIntact()) << "round " << round;
    }
}
