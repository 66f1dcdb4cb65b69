/*
 * Drives RFBFramebuffer from a single thread and checks it by reading raw memory back. Most tests
 * get a zeroed bitmap from a shared helper, call a writer, format switch or dirty-rectangle
 * method, then compare single pixels with literals or with the npixel conversions. Format and size
 * may be set in either order, but pixels exist only once both are known or a bitmap has been lent.
 * No state passes between tests, since each one creates its own framebuffer.
 */
#include "session/RFBFramebuffer.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

#include "ngl/imaging/NPixelFormat.h"

namespace {

// The bitmap is zeroed over its whole byte size, row padding included, because several tests take
// a 0 pixel as proof that a write did not reach it.
NSmartPtr<RFBFramebuffer> framebuffer(int32_t format, int64_t width, int64_t height)
{
    auto fb = RFBFramebuffer::create(kRFBFramebufferOwnBitmap);
    fb->setInternalFormat(format);
    EXPECT_EQ(fb->setPhysicalSize(width, height), 0);
    std::memset(fb->pixels(), 0, size_t(fb->byteSize()));
    return fb;
}

uint32_t pixelAt(RFBFramebuffer* fb, int64_t x, int64_t y)
{
    // Rows are found through bytesPerRow, since a row may be longer than its pixels need.
    const uint8_t* row = fb->pixels() + fb->bytesPerRow() * y;
    // The read width follows the framebuffer's current format. A 16-bit pixel comes back widened
    // with zero upper bits, so one comparison serves both depths.
    if (NBitmapFormatIs16Bit(fb->internalFormat()))
        return npixel::load16(row + 2 * x);
    return npixel::load32(row + 4 * x);
}

bool sameRect(const NIntRect& a, const NIntRect& b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

void expectRect(const NIntRect& actual, const NIntRect& expected)
{
    EXPECT_TRUE(sameRect(actual, expected))
        << actual.x << "," << actual.y << " " << actual.width << "x" << actual.height << " expected " << expected.x
        << "," << expected.y << " " << expected.width << "x" << expected.height;
}

} // namespace

TEST(RFBFramebufferTest, StartsWithoutBitmapAndDrawsNothing)
{
    auto fb = RFBFramebuffer::create(kRFBFramebufferOwnBitmap);
    EXPECT_EQ(fb->internalFormat(), -1);
    EXPECT_EQ(fb->size().width, 0);
    EXPECT_EQ(fb->size().height, 0);
    EXPECT_EQ(fb->pixels(), nullptr);
    EXPECT_EQ(fb->byteSize(), 0);
    EXPECT_EQ(fb->scale(), 1.0);
    EXPECT_FALSE(fb->isValid());
    EXPECT_FALSE(fb->isDirty());
    uint32_t word = 0xFFFFFFFF;
    // With no bitmap, each writer has to return without touching memory. The dirty rectangle is
    // clipped to a 0x0 picture, so nothing is left of it.
    fb->fillRect32(word, { 0, 0, 4, 4 });
    fb->putPixelsRGBA(&word, { 0, 0, 1, 1 });
    fb->copyTileFromAbove(0, 8);
    fb->addDirtyRect({ 0, 0, 4, 4 });
    EXPECT_FALSE(fb->isDirty());
    EXPECT_EQ(fb->queryInterface(RFBFramebuffer::kClassName), fb.get());
    // Casting to a base class may change the address, so the expected value is the canvas part of
    // the object, not the object pointer itself.
    EXPECT_EQ(fb->queryInterface(NBitmapCanvas::kClassName), static_cast<NBitmapCanvas*>(fb.get()));
}

TEST(RFBFramebufferTest, PhysicalSizeBeforeFormatSizesTheFirstBitmap)
{
    auto fb = RFBFramebuffer::create(kRFBFramebufferOwnBitmap);
    // No format is known yet, so this call succeeds by remembering the size. The bitmap appears
    // when the format arrives.
    EXPECT_EQ(fb->setPhysicalSize(1024, 768), 0);
    fb->setInternalFormat(kNBitmapFormatBGRA32);
    EXPECT_EQ(fb->internalFormat(), kNBitmapFormatBGRA32);
    EXPECT_EQ(fb->size().width, 1024);
    EXPECT_EQ(fb->size().height, 768);
    EXPECT_EQ(fb->byteSize(), fb->bytesPerRow() * 768);
}

TEST(RFBFramebufferTest, SameFormatKeepsTheBitmapAndUnknownFormatsAreIgnored)
{
    auto fb = framebuffer(kNBitmapFormatRGBA32, 16, 16);
    NBitmap* before = fb->bitmap();
    fb->setInternalFormat(kNBitmapFormatRGBA32);
    fb->setInternalFormat(7);
    fb->setInternalFormat(-1);
    EXPECT_EQ(fb->bitmap(), before);
}

TEST(RFBFramebufferTest, FailedResizeReportsMinusOne)
{
    auto fb = framebuffer(kNBitmapFormatRGBA32, 16, 16);
    // One past the limit in width alone is enough to fail. The framebuffer stays usable, as the
    // next resize shows.
    EXPECT_EQ(fb->setPhysicalSize(kNBitmapMaxDimension + 1, 10), -1);
    EXPECT_EQ(fb->setPhysicalSize(32, 32), 0);
    EXPECT_EQ(fb->size().width, 32);
}

// Every format switch keeps the picture, converted by the canvas's rules.
TEST(RFBFramebufferTest, FormatSwitchesKeepThePicture)
{
    const uint32_t colour = 0xFF4080C0; // RGBA32: red 0xC0, green 0x80, blue 0x40
    auto fb = framebuffer(kNBitmapFormatRGBA32, 1280, 800);
    fb->fillRectRGBA(colour, { 0, 0, 1280, 800 });
    fb->setInternalFormat(kNBitmapFormatRGB565);
    EXPECT_EQ(fb->internalFormat(), kNBitmapFormatRGB565);
    EXPECT_EQ(fb->size().width, 1280);
    EXPECT_EQ(fb->size().height, 800);
    EXPECT_EQ(pixelAt(fb, 0, 0), npixel::rgba32ToRGB565(colour));
    // The far corner shows that the conversion covered the last row and column, not just the start
    // of the bitmap.
    EXPECT_EQ(pixelAt(fb, 1279, 799), npixel::rgba32ToRGB565(colour));

    fb->setInternalFormat(kNBitmapFormatBGRA32);
    // RGB565 has already dropped low bits, so the expected value starts from the 565 pixel and not
    // from the original colour. Each later switch adds one more conversion to the chain.
    EXPECT_EQ(pixelAt(fb, 5, 5), npixel::rgb565ToBGRA32(npixel::rgba32ToRGB565(colour)));
    fb->setInternalFormat(kNBitmapFormatRGB555);
    EXPECT_EQ(pixelAt(fb, 5, 5), npixel::bgra32ToRGB555(npixel::rgb565ToBGRA32(npixel::rgba32ToRGB565(colour))));
}

TEST(RFBFramebufferTest, LentBitmapIsLeftUntouched)
{
    auto lent = NBitmapGeneric::bitmapWithFormat(kNBitmapFormatBGRA32);
    lent->setSize(8, 8);
    std::memset(lent->data(), 0x5A, size_t(lent->byteSize()));
    auto fb = RFBFramebuffer::create(kRFBFramebufferLentBitmap);
    fb->setScale(1.0);
    EXPECT_EQ(fb->setBitmap(lent), 0);
    fb->setInternalFormat(kNBitmapFormatRGB565);
    EXPECT_EQ(fb->bitmap(), lent.get());
    EXPECT_EQ(lent->format(), kNBitmapFormatBGRA32);
    // This also shows that the format request was ignored: pixelAt picks its width from
    // internalFormat, and a 16-bit read would give only 0x5A5A.
    EXPECT_EQ(pixelAt(fb, 3, 3), 0x5A5A5A5Au);

    // Without a bitmap a lent framebuffer creates none.
    auto empty = RFBFramebuffer::create(kRFBFramebufferLentBitmap);
    empty->setInternalFormat(kNBitmapFormatRGBA32);
    EXPECT_EQ(empty->bitmap(), nullptr);
}

// The conversion table: every writer into every format, one pixel each.
TEST(RFBFramebufferTest, WritersConvertIntoEveryFormat)
{
    const uint32_t rgba = 0x80112233; // red 0x33, green 0x22, blue 0x11, alpha 0x80
    const uint16_t c565 = 0xF800; // pure red
    const uint8_t c332 = 0xFF;
    const uint8_t bytes24[3] = { 0x10, 0x20, 0x30 };
    const uint8_t nibbles = 0xF0; // left pixel grey 15
    const uint8_t bits = 0xA0; // white, black, white
    // Expected pixel after each writer, named by source depth. The 8, 16 and 32-bit put calls
    // share the fill columns. 32-bit sources go unchanged into both 32-bit formats and are read as
    // RGBA for the 16-bit ones, while the RGBA and BGRA writers reorder channels to suit the
    // target. 16-bit sources are stored as they are in both 16-bit formats, hence 0xF800 under
    // RGB555 too.
    struct Case {
        int32_t format;
        uint32_t fill8, fill16, fill32, fillRGBA, put4, put24, putRGBA, putBGRA;
    };
    const uint32_t swapped = npixel::swapRedBlue(rgba);
    const Case cases[] = {
        { kNBitmapFormatRGBA32, 0xFFC0E0E0, 0xFF0000FF, rgba, rgba, 0xFFF0F0F0, 0xFF302010, rgba, swapped },
        { kNBitmapFormatBGRA32, 0xFFE0E0C0, 0xFFFF0000, rgba, swapped, 0xFFF0F0F0, 0xFF302010, swapped, rgba },
        { kNBitmapFormatRGB565, 0xE718, 0xF800, npixel::rgba32ToRGB565(rgba), npixel::rgba32ToRGB565(rgba),
            uint32_t((30 << 11) | (60 << 5) | 30), 0, npixel::rgba32ToRGB565(rgba), npixel::bgra32ToRGB565(rgba) },
        { kNBitmapFormatRGB555, uint32_t((28 << 10) | (28 << 5) | 24), 0xF800, npixel::rgba32ToRGB555(rgba),
            npixel::rgba32ToRGB555(rgba), uint32_t((30 << 10) | (30 << 5) | 30), 0, npixel::rgba32ToRGB555(rgba),
            npixel::bgra32ToRGB555(rgba) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(NBitmapFormatName(c.format));
        auto fb = framebuffer(c.format, 16, 16);
        // x and y differ, so swapped coordinates would miss the pixel being read.
        NIntRect one { 2, 3, 1, 1 };
        // The 8-bit source holds red in bits 0-2, green in 3-5 and blue in 6-7, shifted up without
        // filling the low bits. So 0xFF gives red and green 7 << 5 = 0xE0 and blue 3 << 6 = 0xC0;
        // in RGB565 that is 28, 56 and 24, or 0xE718.
        fb->fillRect8(c332, one);
        EXPECT_EQ(pixelAt(fb, 2, 3), c.fill8);
        fb->fillRect16(c565, one);
        EXPECT_EQ(pixelAt(fb, 2, 3), c.fill16);
        fb->fillRect32(rgba, one);
        EXPECT_EQ(pixelAt(fb, 2, 3), c.fill32);
        fb->fillRectRGBA(rgba, one);
        EXPECT_EQ(pixelAt(fb, 2, 3), c.fillRGBA);
        fb->putPixels4(&nibbles, one);
        EXPECT_EQ(pixelAt(fb, 2, 3), c.put4);
        fb->putPixels8(&c332, one);
        EXPECT_EQ(pixelAt(fb, 2, 3), c.fill8);
        // Only the three red bits are set, which pins down the channel order: 7 lands at the top
        // of the red field, 7 << 13 = 0xE000 in RGB565 and 7 << 12 = 0x7000 in RGB555.
        const uint8_t red332 = 0x07;
        fb->putPixels8(&red332, one);
        uint32_t red = NBitmapFormatIs16Bit(c.format) ? (c.format == kNBitmapFormatRGB565 ? 0x7u << 13 : 0x7u << 12)
            : c.format == kNBitmapFormatBGRA32        ? 0xFFE00000u
                                                      : 0xFF0000E0u;
        EXPECT_EQ(pixelAt(fb, 2, 3), red);
        uint16_t word16 = c565;
        fb->putPixels16(&word16, one);
        EXPECT_EQ(pixelAt(fb, 2, 3), c.fill16);
        // Clears the 0xF800 left by putPixels16, because the 16-bit formats expect 0 after the
        // 24-bit write.
        fb->fillRect32(0, one);
        fb->putPixels24(bytes24, one);
        EXPECT_EQ(pixelAt(fb, 2, 3), c.put24);
        fb->putPixels32(&rgba, one);
        EXPECT_EQ(pixelAt(fb, 2, 3), c.fill32);
        fb->putPixelsRGBA(&rgba, one);
        EXPECT_EQ(pixelAt(fb, 2, 3), c.putRGBA);
        fb->putPixelsRGBAStride(&rgba, one, 1);
        EXPECT_EQ(pixelAt(fb, 2, 3), c.putRGBA);
        fb->putPixelsBGRAStride(&rgba, one, 1);
        EXPECT_EQ(pixelAt(fb, 2, 3), c.putBGRA);

        // The leftmost pixel is the highest bit: 0xA0 starts 1, 0, 1. Black keeps full alpha in
        // the 32-bit formats, and white in RGB555 leaves the top bit clear.
        fb->putPixels1(&bits, { 0, 0, 3, 1 });
        uint32_t white
            = NBitmapFormatIs16Bit(c.format) ? (c.format == kNBitmapFormatRGB565 ? 0xFFFFu : 0x7FFFu) : 0xFFFFFFFFu;
        uint32_t black = NBitmapFormatIs16Bit(c.format) ? 0u : 0xFF000000u;
        EXPECT_EQ(pixelAt(fb, 0, 0), white);
        EXPECT_EQ(pixelAt(fb, 1, 0), black);
        EXPECT_EQ(pixelAt(fb, 2, 0), white);
    }
}

TEST(RFBFramebufferTest, StridedRowsSkipTheGap)
{
    auto fb = framebuffer(kNBitmapFormatBGRA32, 8, 8);
    const uint32_t rows[] = { 1, 2, 0xDEAD, 3, 4, 0xBEEF };
    // The stride counts pixels, not bytes: 3 per row for a width of 2, so 0xDEAD and 0xBEEF are
    // stepped over.
    fb->putPixelsBGRAStride(rows, { 0, 0, 2, 2 }, 3);
    EXPECT_EQ(pixelAt(fb, 0, 0), 1u);
    EXPECT_EQ(pixelAt(fb, 1, 0), 2u);
    EXPECT_EQ(pixelAt(fb, 0, 1), 3u);
    EXPECT_EQ(pixelAt(fb, 1, 1), 4u);
}

TEST(RFBFramebufferTest, FillsAndWritesClipToTheBitmap)
{
    auto fb = framebuffer(kNBitmapFormatRGBA32, 8, 8);
    fb->fillRect32(0xFFFFFFFF, { -4, 0, 6, 1 }); // only columns 0 and 1 lie inside
    EXPECT_EQ(pixelAt(fb, 1, 0), 0xFFFFFFFFu);
    EXPECT_EQ(pixelAt(fb, 2, 0), 0u);
    fb->fillRect32(0xFFFFFFFF, { 100, 100, 10, 10 });
    fb->fillRect32(0xFFFFFFFF, { 0, 2, 0, 5 });
    EXPECT_EQ(pixelAt(fb, 0, 2), 0u);
    std::vector<uint32_t> block(16 * 16, 0x01020304);
    // Only columns and rows 4 to 7 lie inside the 8x8 bitmap; 7,7 is the last pixel written and
    // 3,3 lies just outside the block.
    fb->putPixelsRGBA(block.data(), { 4, 4, 16, 16 });
    EXPECT_EQ(pixelAt(fb, 7, 7), 0x01020304u);
    EXPECT_EQ(pixelAt(fb, 3, 3), 0u);
}

TEST(RFBFramebufferTest, TileCopies)
{
    auto fb = framebuffer(kNBitmapFormatRGB565, 32, 32);
    fb->fillRect16(0x1234, { 16, 0, 8, 8 });
    fb->copyTileFromAbove(16, 4); // y - 8 is negative
    // Row 9 lies below the painted tile but inside the refused destination, rows 4 to 11, so a
    // copy made anyway would show here.
    EXPECT_EQ(pixelAt(fb, 16, 9), 0u);
    fb->copyTileFromAbove(16, 8);
    EXPECT_EQ(pixelAt(fb, 16, 8), 0x1234u);
    EXPECT_EQ(pixelAt(fb, 23, 15), 0x1234u);
    EXPECT_EQ(pixelAt(fb, 24, 8), 0u);
    fb->copyTileFromAbove(-16, 8);
    fb->copyTile(16, 0, -1, 0);
    // Source x and y come first, then the destination. The tile at 16,0 lands at 0,24, so its far
    // corner is 7,31, on the bitmap's last row.
    fb->copyTile(16, 0, 0, 24);
    EXPECT_EQ(pixelAt(fb, 7, 31), 0x1234u);
}

TEST(RFBFramebufferTest, DirtyRectangles)
{
    auto fb = framebuffer(kNBitmapFormatRGBA32, 640, 480);
    fb->addDirtyRect({ 10, 10, 5, 5 });
    fb->addDirtyRect({ 100, 50, 10, 10 });
    // The two rectangles merge into their bounding box: the right edge is 110 and the bottom 60,
    // less the origin 10,10.
    expectRect(fb->dirtyRect(), { 10, 10, 100, 50 });
    EXPECT_TRUE(fb->isDirty());
    fb->clearDirtyRect();
    EXPECT_FALSE(fb->isDirty());
    fb->addDirtyRect({ -4, -4, 10, 10 });
    // A negative origin moves to 0 and the size stays, so the result is 10 wide, not the 6 columns
    // that overlap the picture.
    expectRect(fb->dirtyRect(), { 0, 0, 10, 10 });
    fb->addDirtyRect({ 630, 0, 50, 10 });
    expectRect(fb->dirtyRect(), { 0, 0, 640, 10 });

    // Rectangles with no pixel inside never shrink the dirty rectangle below zero.
    fb->clearDirtyRect();
    // The last two would overflow if x and width were simply added, which is undefined for signed
    // integers, so the range check must not depend on that sum.
    const NIntRect ignored[] = { { 700, 0, 10, 10 }, { -20, -20, 10, 10 }, { 5, 5, 0, 5 }, { 5, 5, 5, -1 },
        { 0, 480, 10, 10 }, { INT64_MAX, 0, 1, 1 }, { INT64_MAX - 1, 0, 10, 1 } };
    for (const NIntRect& rect : ignored) {
        fb->addDirtyRect(rect);
        EXPECT_FALSE(fb->isDirty()) << rect.x << "," << rect.y;
    }
    expectRect(fb->dirtyRect(), { 0, 0, 0, 0 });
}

// A viewer whose frames stopped on a still screen wakes on these calls.
TEST(RFBFramebufferTest, DamageObserversHearEveryRectangleWithPixelsUntilRemoved)
{
    auto fb = framebuffer(kNBitmapFormatRGBA32, 640, 480);
    int first = 0, second = 0;
    uint64_t firstToken = fb->addDamageObserver([&] { ++first; });
    // The second token is dropped, so this observer stays registered to the end. The counts are
    // read right after addDirtyRect, so observers have to run inside that call.
    fb->addDamageObserver([&] { ++second; });
    fb->addDirtyRect({ 10, 10, 5, 5 });
    fb->addDirtyRect({ 10, 10, 5, 5 }); // already dirty: still heard, the drawing side may have slept on it
    fb->addDirtyRect({ 700, 0, 10, 10 }); // no pixel inside: ignored
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 2);
    fb->removeDamageObserver(firstToken);
    // A token that was never handed out is ignored and must not remove the second observer.
    fb->removeDamageObserver(firstToken + 100);
    fb->addDirtyRect({ 0, 0, 1, 1 });
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 3);
}

TEST(RFBFramebufferTest, ScaledDirtyRectangle)
{
    auto fb = framebuffer(kNBitmapFormatRGBA32, 640, 480);
    fb->addDirtyRect({ 10, 10, 20, 20 });
    fb->setScale(0.5);
    // Coordinates are divided by the scale, 10 / 0.5 = 20 and 20 / 0.5 = 40, then cut to the given
    // bounds. With 50x30 that leaves 50 - 20 = 30 by 30 - 20 = 10; with 10x10 the size stops at 0
    // instead of going negative.
    expectRect(fb->scaledDirtyRect(1000, 1000), { 20, 20, 40, 40 });
    expectRect(fb->scaledDirtyRect(50, 30), { 20, 20, 30, 10 });
    expectRect(fb->scaledDirtyRect(10, 10), { 20, 20, 0, 0 });
    expectRect(fb->dirtyRect(), { 10, 10, 20, 20 });
    // NaN compares false with everything, so a plain test for zero or less would let it through.
    for (double refused : { 0.0, -1.0, std::nan("") })
        fb->setScale(refused);
    EXPECT_EQ(fb->scale(), 0.5);
}

TEST(RFBFramebufferTest, AttachedObjectIsRetained)
{
    auto fb = RFBFramebuffer::create(kRFBFramebufferOwnBitmap);
    // Any reference-counted object will do here; this bitmap never becomes the framebuffer's
    // picture.
    auto object = NBitmapGeneric::bitmapWithFormat(kNBitmapFormatRGBA32);
    fb->setAttachedObject(object);
    EXPECT_EQ(fb->attachedObject().get(), object.get());
    fb->setAttachedObject(nullptr);
    EXPECT_EQ(fb->attachedObject().get(), nullptr);
}
