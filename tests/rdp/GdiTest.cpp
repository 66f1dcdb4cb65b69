#include "rdp/gdi/Gdi.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace {

// A DC of the depth with a selected bitmap of random pixels and, when asked, the primary surface's window record.
struct Surface {
    GdiDC* dc = nullptr;
    GdiBitmap* bitmap = nullptr;

    Surface(uint32_t bpp, uint32_t width, uint32_t height, bool window, uint32_t seed)
    {
        dc = gdi_create_dc();
        dc->bitsPerPixel = bpp;
        dc->bytesPerPixel = (bpp + 1) / 8;
        bitmap = gdi_create_compatible_bitmap(dc, width, height);
        std::mt19937 random(seed);
        for (size_t i = 0; i < size_t(width) * height * dc->bytesPerPixel; ++i)
            bitmap->data[i] = uint8_t(random());
        gdi_select_object(dc, bitmap);
        if (window)
            dc->window = gdi_create_window();
    }
    ~Surface()
    {
        gdi_delete_object(bitmap);
        gdi_delete_dc(dc);
    }
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    uint32_t pixel(int x, int y) const
    {
        uint32_t v = 0;
        std::memcpy(&v, bitmap->data + (size_t(y) * bitmap->width + x) * dc->bytesPerPixel, dc->bytesPerPixel);
        return v;
    }
    std::vector<uint8_t> bytes() const
    {
        return std::vector<uint8_t>(bitmap->data, bitmap->data + bitmap->width * bitmap->height * dc->bytesPerPixel);
    }
    void clearInvalid()
    {
        dc->window->count = 0;
        dc->window->invalid->null = 1;
    }
};

uint32_t maskOf(uint32_t bytes)
{
    return bytes == 4 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1;
}

// The published meaning of a ternary code: bit (P * 4 + S * 2 + D) of its third byte, per bit of the pixel.
uint32_t evaluateRop3(uint32_t rop, uint32_t p, uint32_t s, uint32_t d)
{
    uint32_t table = rop >> 16 & 0xFF, result = 0;
    for (int index = 0; index < 8; ++index)
        if (table >> index & 1)
            result |= ((index & 4) ? p : ~p) & ((index & 2) ? s : ~s) & ((index & 1) ? d : ~d);
    return result;
}

// Drawing modes: bit (P * 2 + D) of mode - 1.
uint32_t evaluateRop2(uint32_t mode, uint32_t p, uint32_t d)
{
    uint32_t table = mode - 1, result = 0;
    for (int index = 0; index < 4; ++index)
        if (table >> index & 1)
            result |= ((index & 2) ? p : ~p) & ((index & 1) ? d : ~d);
    return result;
}

uint32_t converted(const GdiDC* dc, uint32_t colour)
{
    switch (dc->bytesPerPixel) {
    case 4:
        return gdi_color_to_argb(dc, colour);
    case 2:
        return gdi_color_to_rgb16(dc, colour);
    default:
        return colour >> 16 & 0xFF;
    }
}

struct Rop {
    uint32_t code;
    bool at32, at16, at8;
};

// The ternary set of BitBlt per depth (DSPDxax, whose source is a mask of another depth, has its own test).
const Rop kBitBltRops[] = {
    { 0x00000042, true, true, true },
    { 0x000C0324, true, true, true },
    { 0x001100A6, true, true, true },
    { 0x00220326, true, true, true },
    { 0x00330008, true, true, true },
    { 0x00440328, true, true, true },
    { 0x00550009, true, true, true },
    { 0x005A0049, true, true, true },
    { 0x00660046, true, true, true },
    { 0x00690145, true, true, false },
    { 0x008800C6, true, true, true },
    { 0x00AC0744, true, false, false },
    { 0x00B8074A, true, true, true },
    { 0x00BB0226, true, true, true },
    { 0x00C000CA, true, true, true },
    { 0x00CC0020, true, true, true },
    { 0x00EE0086, true, true, true },
    { 0x00F00021, true, true, true },
    { 0x00FB0A09, true, true, true },
    { 0x00FF0062, true, true, true },
};

struct Area {
    int x, y, width, height;
};

struct Placement {
    Area rect;
    int xSrc, ySrc;
    bool clip;
};

// Inside; across each edge of the bitmap; across the clip; a source position before and past the 6 x 5 source.
const Placement kPlacements[] = {
    { { 2, 2, 5, 4 }, 0, 0, false },
    { { -3, 1, 6, 3 }, 0, 0, false },
    { { 1, -2, 4, 5 }, 1, 1, false },
    { { 9, 3, 6, 3 }, 0, 0, false },
    { { 4, 8, 3, 6 }, 0, 0, false },
    { { 0, 0, 12, 10 }, 0, 0, true },
    { { 3, 3, 6, 5 }, -2, -1, false },
    { { 1, 1, 9, 8 }, 2, 3, false },
};

struct BrushCase {
    const char* name;
    uint32_t style;
    int originX, originY;
};

const BrushCase kBrushes[] = {
    { "solid", kGdiBrushSolid, 0, 0 },
    { "pattern", kGdiBrushPattern, 0, 0 },
    { "pattern at 3,5", kGdiBrushPattern, 3, 5 },
    { "hatched at -2,1", kGdiBrushHatched, -2, 1 },
};

int positiveRemainder(int value, int modulus)
{
    return ((value % modulus) + modulus) % modulus;
}

GdiBrush* makeBrush(const BrushCase& c, uint32_t bpp, uint32_t colour, uint32_t seed)
{
    if (c.style == kGdiBrushSolid)
        return gdi_create_solid_brush(colour);
    GdiDC* dc = gdi_create_dc();
    dc->bitsPerPixel = bpp;
    dc->bytesPerPixel = (bpp + 1) / 8;
    GdiBitmap* pattern = gdi_create_compatible_bitmap(dc, 8, 8);
    gdi_delete_dc(dc);
    std::mt19937 random(seed);
    for (size_t i = 0; i < 64 * pattern->bytesPerPixel; ++i)
        pattern->data[i] = uint8_t(random());
    GdiBrush* brush = c.style == kGdiBrushPattern ? gdi_create_pattern_brush(pattern) : gdi_create_hatch_brush(pattern);
    brush->originX = c.originX;
    brush->originY = c.originY;
    return brush;
}

void deleteBrush(GdiBrush* brush)
{
    if (brush->style == kGdiBrushHatched)
        gdi_delete_object(brush->pattern);
    gdi_delete_object(brush);
}

uint32_t brushPixel(const GdiDC* dc, const GdiBrush* brush, int x, int y)
{
    if (brush->style == kGdiBrushSolid)
        return converted(dc, brush->colour);
    const GdiBitmap* pattern = brush->pattern;
    int i = positiveRemainder(x - brush->originX, 8), j = positiveRemainder(y - brush->originY, 8);
    uint32_t v = 0;
    std::memcpy(&v, pattern->data + (j * 8 + i) * pattern->bytesPerPixel, pattern->bytesPerPixel);
    return v;
}

bool usesSource(uint32_t rop)
{
    return ((rop >> 18 ^ rop >> 16) & 0x33) != 0;
}

// Clips a rectangle the way the drawn area is defined: bitmap, clip and, with a source, the source's bounds.
bool drawnArea(const Placement& p, int width, int height, const Area* clip, bool source, int srcWidth, int srcHeight,
    Area* out, int* xSrc, int* ySrc)
{
    int left = p.rect.x, top = p.rect.y, right = p.rect.x + p.rect.width, bottom = p.rect.y + p.rect.height;
    int sx = p.xSrc, sy = p.ySrc;
    int boundLeft = 0, boundTop = 0, boundRight = width, boundBottom = height;
    if (clip) {
        boundLeft = std::max(boundLeft, clip->x);
        boundTop = std::max(boundTop, clip->y);
        boundRight = std::min(boundRight, clip->x + clip->width);
        boundBottom = std::min(boundBottom, clip->y + clip->height);
    }
    if (left < boundLeft) {
        sx += boundLeft - left;
        left = boundLeft;
    }
    if (top < boundTop) {
        sy += boundTop - top;
        top = boundTop;
    }
    right = std::min(right, boundRight);
    bottom = std::min(bottom, boundBottom);
    if (source) {
        if (sx < 0) {
            left -= sx;
            sx = 0;
        }
        if (sy < 0) {
            top -= sy;
            sy = 0;
        }
        right = std::min(right, left + srcWidth - sx);
        bottom = std::min(bottom, top + srcHeight - sy);
    }
    *out = { left, top, right - left, bottom - top };
    *xSrc = sx;
    *ySrc = sy;
    return right > left && bottom > top;
}

TEST(GdiRasterTest, EveryBitBltCodeMatchesItsTruthTable)
{
    const Area clip = { 2, 1, 7, 6 };
    uint32_t seed = 1;
    for (uint32_t bpp : { 32u, 16u, 8u }) {
        for (const Rop& rop : kBitBltRops) {
            bool known = bpp == 32 ? rop.at32 : bpp == 16 ? rop.at16 : rop.at8;
            for (const BrushCase& brushCase : kBrushes) {
                for (const Placement& placement : kPlacements) {
                    ++seed;
                    Surface dst(bpp, 12, 10, true, seed);
                    Surface src(bpp, 6, 5, false, seed + 1000);
                    GdiBrush* brush = makeBrush(brushCase, bpp, 0x00A5C3E7 + seed, seed);
                    gdi_select_object(dst.dc, brush);
                    dst.dc->textColour = 0x00123456; // a glyph run's left-over: no operation may take it for P
                    if (placement.clip)
                        gdi_set_clip_rgn(dst.dc, clip.x, clip.y, clip.width, clip.height);
                    std::vector<uint8_t> before = dst.bytes();
                    Surface reference(bpp, 12, 10, false, seed);
                    int result = gdi_bit_blt(dst.dc, placement.rect.x, placement.rect.y, placement.rect.width,
                        placement.rect.height, src.dc, placement.xSrc, placement.ySrc, rop.code);
                    Area area;
                    int sx, sy;
                    bool visible = drawnArea(placement, 12, 10, placement.clip ? &clip : nullptr, usesSource(rop.code),
                        6, 5, &area, &sx, &sy);
                    SCOPED_TRACE(testing::Message()
                        << bpp << " bpp rop " << std::hex << rop.code << std::dec << " " << brushCase.name << " at "
                        << placement.rect.x << "," << placement.rect.y << " src " << placement.xSrc << ","
                        << placement.ySrc);
                    ASSERT_EQ(result, visible && !known ? 1 : 0);
                    if (!visible) {
                        EXPECT_EQ(dst.dc->window->count, 0);
                        EXPECT_EQ(dst.bytes(), before);
                    } else {
                        ASSERT_EQ(dst.dc->window->count, 1);
                        const GdiRegion& invalid = dst.dc->window->rectangles[0];
                        EXPECT_EQ(invalid.x, area.x);
                        EXPECT_EQ(invalid.y, area.y);
                        EXPECT_EQ(invalid.width, area.width);
                        EXPECT_EQ(invalid.height, area.height);
                    }
                    uint32_t mask = maskOf(dst.dc->bytesPerPixel);
                    for (int y = 0; y < 10; ++y) {
                        for (int x = 0; x < 12; ++x) {
                            uint32_t d = reference.pixel(x, y), want = d;
                            bool inside = visible && known && x >= area.x && x < area.x + area.width && y >= area.y
                                && y < area.y + area.height;
                            if (inside) {
                                uint32_t s = usesSource(rop.code) ? src.pixel(sx + x - area.x, sy + y - area.y) : 0;
                                uint32_t p = brushPixel(dst.dc, brush, x, y);
                                want = evaluateRop3(rop.code, p, s, d) & mask;
                            }
                            ASSERT_EQ(dst.pixel(x, y), want) << "at " << x << "," << y;
                        }
                    }
                    dst.dc->brush = nullptr;
                    deleteBrush(brush);
                }
            }
        }
    }
}

TEST(GdiRasterTest, EveryPatBltCodeMatchesItsTruthTable)
{
    const uint32_t codes[] = { 0x00000042, 0x00550009, 0x005A0049, 0x00F00021, 0x00FF0062, 0x00A000C9, 0x00A50065 };
    uint32_t seed = 50000;
    for (uint32_t bpp : { 32u, 16u, 8u }) {
        for (uint32_t code : codes) {
            for (const BrushCase& brushCase : kBrushes) {
                for (const Placement& placement : kPlacements) {
                    ++seed;
                    Surface dst(bpp, 12, 10, true, seed);
                    Surface reference(bpp, 12, 10, false, seed);
                    GdiBrush* brush = makeBrush(brushCase, bpp, 0x00336699 ^ seed, seed);
                    gdi_select_object(dst.dc, brush);
                    dst.dc->textColour = 0x00FEDCBA;
                    const Area clip = { 1, 2, 8, 5 };
                    if (placement.clip)
                        gdi_set_clip_rgn(dst.dc, clip.x, clip.y, clip.width, clip.height);
                    ASSERT_EQ(gdi_pat_blt(dst.dc, placement.rect.x, placement.rect.y, placement.rect.width,
                                  placement.rect.height, code),
                        0);
                    Area area;
                    int sx, sy;
                    bool visible
                        = drawnArea(placement, 12, 10, placement.clip ? &clip : nullptr, false, 0, 0, &area, &sx, &sy);
                    uint32_t mask = maskOf(dst.dc->bytesPerPixel);
                    for (int y = 0; y < 10; ++y)
                        for (int x = 0; x < 12; ++x) {
                            uint32_t d = reference.pixel(x, y), want = d;
                            if (visible && x >= area.x && x < area.x + area.width && y >= area.y
                                && y < area.y + area.height)
                                want = evaluateRop3(code, brushPixel(dst.dc, brush, x, y), 0, d) & mask;
                            ASSERT_EQ(dst.pixel(x, y), want) << bpp << " bpp " << std::hex << code << std::dec << " "
                                                             << brushCase.name << " at " << x << "," << y;
                        }
                    dst.dc->brush = nullptr;
                    deleteBrush(brush);
                }
            }
        }
    }
}

TEST(GdiRasterTest, AdjacentPatternFillsJoinWithoutSeams)
{
    for (uint32_t style : { kGdiBrushPattern, kGdiBrushHatched }) {
        for (uint32_t bpp : { 32u, 16u, 8u }) {
            Surface whole(bpp, 24, 16, false, 1), pieces(bpp, 24, 16, false, 1);
            const BrushCase c = { "", style, 0, 0 };
            GdiBrush* brush = makeBrush(c, bpp, 0, 99);
            whole.dc->brush = brush;
            pieces.dc->brush = brush;
            ASSERT_EQ(gdi_pat_blt(whole.dc, 0, 0, 24, 16, kGdiPatCopy), 0);
            // Pieces at odd places, one starting at (5, 5), as the tiles of one large order arrive.
            ASSERT_EQ(gdi_pat_blt(pieces.dc, 0, 0, 5, 16, kGdiPatCopy), 0);
            ASSERT_EQ(gdi_pat_blt(pieces.dc, 5, 0, 19, 5, kGdiPatCopy), 0);
            ASSERT_EQ(gdi_pat_blt(pieces.dc, 5, 5, 19, 11, kGdiPatCopy), 0);
            EXPECT_EQ(pieces.bytes(), whole.bytes()) << bpp << " style " << style;
            // Pixel (x, y) shows pattern pixel (x mod 8, y mod 8).
            EXPECT_EQ(whole.pixel(13, 10), brushPixel(whole.dc, brush, 5, 2));
            whole.dc->brush = nullptr;
            pieces.dc->brush = nullptr;
            deleteBrush(brush);
        }
    }
}

TEST(GdiRasterTest, SolidBrushGivesItsColourToEveryOperation)
{
    // MERGECOPY and PATPAINT once took the text colour; PSDPxax at 8 bpp took 0.
    struct Case {
        uint32_t bpp, rop;
    };
    const Case cases[] = { { 32, kGdiMergeCopy }, { 32, kGdiPatPaint }, { 32, kGdiPDSxxn }, { 16, kGdiSPna },
        { 8, kGdiPSDPxax }, { 8, kGdiMergeCopy } };
    for (const Case& c : cases) {
        Surface dst(c.bpp, 4, 4, false, 3), src(c.bpp, 4, 4, false, 4), reference(c.bpp, 4, 4, false, 3);
        GdiBrush* brush = gdi_create_solid_brush(0x00C08040);
        dst.dc->brush = brush;
        dst.dc->textColour = 0x00FFFFFF;
        ASSERT_EQ(gdi_bit_blt(dst.dc, 0, 0, 4, 4, src.dc, 0, 0, c.rop), 0);
        uint32_t p = converted(dst.dc, 0x00C08040);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                ASSERT_EQ(dst.pixel(x, y),
                    evaluateRop3(c.rop, p, src.pixel(x, y), reference.pixel(x, y)) & maskOf(dst.dc->bytesPerPixel))
                    << c.bpp << " " << std::hex << c.rop;
        gdi_delete_object(brush);
    }
}

TEST(GdiRasterTest, SpecialMembers)
{
    // BLACKNESS with the alpha flag writes opaque black.
    Surface opaque(32, 3, 3, false, 1);
    opaque.dc->alpha = 1;
    ASSERT_EQ(gdi_bit_blt(opaque.dc, 0, 0, 3, 3, nullptr, 0, 0, kGdiBlackness), 0);
    EXPECT_EQ(opaque.pixel(2, 2), 0xFF000000u);
    // An operation with S and no source fails, after recording its rectangle; an unknown code likewise.
    Surface dst(32, 8, 8, true, 2);
    std::vector<uint8_t> before = dst.bytes();
    EXPECT_EQ(gdi_bit_blt(dst.dc, 1, 1, 2, 2, nullptr, 0, 0, kGdiSrcCopy), 1);
    EXPECT_EQ(gdi_bit_blt(dst.dc, 3, 3, 2, 2, dst.dc, 0, 0, 0x00123456), 1);
    EXPECT_EQ(gdi_pat_blt(dst.dc, 0, 0, 2, 2, kGdiSrcCopy), 1);
    EXPECT_EQ(dst.bytes(), before);
    EXPECT_EQ(dst.dc->window->count, 3);
    // SRCCOPY inside one bitmap from (0, 0) to (0, 1): rows 1-4 hold what rows 0-3 held.
    Surface self(32, 4, 6, false, 5);
    std::vector<uint32_t> rows(4 * 6);
    std::memcpy(rows.data(), self.bitmap->data, rows.size() * 4);
    ASSERT_EQ(gdi_bit_blt(self.dc, 0, 1, 4, 4, self.dc, 0, 0, kGdiSrcCopy), 0);
    for (int y = 1; y < 5; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(self.pixel(x, y), rows[(y - 1) * 4 + x]);
    // And upwards, and sideways overlapping.
    std::memcpy(rows.data(), self.bitmap->data, rows.size() * 4);
    ASSERT_EQ(gdi_bit_blt(self.dc, 1, 0, 3, 5, self.dc, 0, 1, kGdiSrcCopy), 0);
    for (int y = 0; y < 5; ++y)
        for (int x = 1; x < 4; ++x)
            EXPECT_EQ(self.pixel(x, y), rows[(y + 1) * 4 + x - 1]);
    // Empty rectangles pass the clip and draw nothing, whatever the code.
    for (uint32_t rop : { kGdiSrcCopy, kGdiBlackness, kGdiPatCopy, kGdiSrcInvert }) {
        std::vector<uint8_t> unchanged = self.bytes();
        EXPECT_EQ(gdi_bit_blt(self.dc, 1, 1, 0, 3, self.dc, 0, 0, rop), 0);
        EXPECT_EQ(gdi_bit_blt(self.dc, 1, 1, 3, -2, self.dc, 0, 0, rop), 0);
        EXPECT_EQ(
            gdi_pat_blt(self.dc, 1, 1, -1, 3, (rop == kGdiSrcCopy || rop == kGdiSrcInvert) ? kGdiWhiteness : rop), 0);
        EXPECT_EQ(self.bytes(), unchanged);
    }
    // 1 and 24 bits per pixel draw nothing.
    for (uint32_t bpp : { 24u, 1u }) {
        Surface odd(bpp == 1 ? 8 : 24, 4, 4, true, 6);
        odd.dc->bitsPerPixel = bpp;
        std::vector<uint8_t> bytes = odd.bytes();
        GdiRect rect = { 0, 0, 3, 3 };
        GdiBrush* brush = gdi_create_solid_brush(0xFFFFFF);
        EXPECT_EQ(gdi_bit_blt(odd.dc, 0, 0, 4, 4, nullptr, 0, 0, kGdiWhiteness), 0);
        EXPECT_EQ(gdi_pat_blt(odd.dc, 0, 0, 4, 4, kGdiWhiteness), 0);
        EXPECT_EQ(gdi_fill_rect(odd.dc, &rect, brush), 0);
        EXPECT_EQ(odd.bytes(), bytes);
        EXPECT_EQ(odd.dc->window->count, 0);
        gdi_delete_object(brush);
    }
}

TEST(GdiRasterTest, GlyphMasksPaintTheTextColour)
{
    for (uint32_t bpp : { 32u, 16u, 8u }) {
        Surface dst(bpp, 6, 2, false, 7), reference(bpp, 6, 2, false, 7);
        Surface glyph(8, 6, 2, false, 8);
        for (int i = 0; i < 12; ++i)
            glyph.bitmap->data[i] = (i % 3) ? 0xFF : 0x00;
        dst.dc->textColour = 0x00FF8000;
        GdiBrush* brush = gdi_create_solid_brush(0x00010203);
        dst.dc->brush = brush;
        ASSERT_EQ(gdi_bit_blt(dst.dc, 0, 0, 6, 2, glyph.dc, 0, 0, kGdiDSPDxax), 0);
        uint32_t p = converted(dst.dc, 0x00FF8000);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 6; ++x) {
                uint32_t d = reference.pixel(x, y);
                // 8 bpp leaves the destination alone.
                uint32_t want = bpp == 8 ? d : (glyph.pixel(x, y) ? p : d);
                EXPECT_EQ(dst.pixel(x, y), want) << bpp << " at " << x << "," << y;
            }
        gdi_delete_object(brush);
    }
    // A 16-bpp destination with a 2-byte mask draws nothing.
    Surface dst(16, 4, 4, false, 9), mask(16, 4, 4, false, 10);
    std::vector<uint8_t> before = dst.bytes();
    EXPECT_EQ(gdi_bit_blt(dst.dc, 0, 0, 4, 4, mask.dc, 0, 0, kGdiDSPDxax), 0);
    EXPECT_EQ(dst.bytes(), before);
}

TEST(GdiRasterTest, FillRectUsesTheBrushColour)
{
    for (uint32_t bpp : { 32u, 16u, 8u }) {
        Surface dst(bpp, 5, 5, true, 11), reference(bpp, 5, 5, false, 11);
        const BrushCase hatched = { "", kGdiBrushHatched, 0, 0 };
        GdiBrush* brush = makeBrush(hatched, bpp, 0, 12);
        brush->colour = 0x0080FF10;
        GdiRect rect = { 1, 1, 7, 2 };
        EXPECT_EQ(gdi_fill_rect(dst.dc, &rect, brush), 0);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 5; ++x) {
                bool inside = bpp != 8 && x >= 1 && y >= 1 && y <= 2;
                EXPECT_EQ(dst.pixel(x, y), inside ? converted(dst.dc, 0x0080FF10) : reference.pixel(x, y));
            }
        EXPECT_EQ(dst.dc->window->count, bpp == 8 ? 0 : 1);
        GdiRect empty = { 3, 0, 2, 4 };
        dst.clearInvalid();
        EXPECT_EQ(gdi_fill_rect(dst.dc, &empty, brush), 0);
        deleteBrush(brush);
    }
}

TEST(GdiLineTest, SixteenModesMatchTheirTruthTable)
{
    for (uint32_t bpp : { 32u, 16u, 8u }) {
        for (uint32_t mode = 1; mode <= 16; ++mode) {
            Surface dst(bpp, 10, 3, true, 20 + mode), reference(bpp, 10, 3, false, 20 + mode);
            GdiPen* pen = gdi_create_pen(0, 1, 0x0037C25A);
            gdi_select_object(dst.dc, pen);
            gdi_set_rop2(dst.dc, mode);
            gdi_move_to(dst.dc, 1, 1, nullptr, nullptr);
            EXPECT_EQ(gdi_line_to(dst.dc, 9, 1), 1);
            uint32_t p = converted(dst.dc, 0x0037C25A);
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < 10; ++x) {
                    uint32_t d = reference.pixel(x, y), want = d;
                    if (y == 1 && x >= 1 && x < 9)
                        want = mode == 16 && bpp == 32 ? 0x00FFFFFF
                                                       : evaluateRop2(mode, p, d) & maskOf(dst.dc->bytesPerPixel);
                    ASSERT_EQ(dst.pixel(x, y), want) << bpp << " mode " << mode << " at " << x;
                }
            // The pen stays where it was.
            EXPECT_EQ(pen->posX, 1);
            gdi_delete_object(pen);
        }
    }
}

std::vector<std::pair<int, int>> drawnPixels(
    int x0, int y0, int x1, int y1, const GdiRegion* clip = nullptr, GdiRegion* invalid = nullptr)
{
    Surface dst(8, 16, 16, true, 0);
    std::memset(dst.bitmap->data, 0, 256);
    GdiPen* pen = gdi_create_pen(0, 1, 0x00FF0000);
    gdi_select_object(dst.dc, pen);
    gdi_set_rop2(dst.dc, kGdiR2CopyPen);
    if (clip)
        gdi_set_clip_rgn(dst.dc, clip->x, clip->y, clip->width, clip->height);
    gdi_move_to(dst.dc, x0, y0, nullptr, nullptr);
    gdi_line_to(dst.dc, x1, y1);
    std::vector<std::pair<int, int>> pixels;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            if (dst.pixel(x, y))
                pixels.emplace_back(x, y);
    if (invalid && dst.dc->window->count == 1)
        *invalid = dst.dc->window->rectangles[0];
    gdi_delete_object(pen);
    return pixels;
}

TEST(GdiLineTest, BresenhamEndPointsAndClipping)
{
    using Pixels = std::vector<std::pair<int, int>>;
    EXPECT_EQ(drawnPixels(0, 0, 3, 0), (Pixels { { 0, 0 }, { 1, 0 }, { 2, 0 } }));
    EXPECT_EQ(drawnPixels(0, 0, 3, 3), (Pixels { { 0, 0 }, { 1, 1 }, { 2, 2 } }));
    EXPECT_EQ(drawnPixels(3, 3, 0, 0), (Pixels { { 1, 1 }, { 2, 2 }, { 3, 3 } }));
    EXPECT_EQ(drawnPixels(0, 0, 1, 4), (Pixels { { 0, 0 }, { 0, 1 }, { 0, 2 }, { 1, 3 } }));
    EXPECT_EQ(drawnPixels(5, 2, 1, 0), (Pixels { { 2, 1 }, { 3, 1 }, { 4, 2 }, { 5, 2 } }));
    // A line to the pen's own position draws nothing and records the point.
    GdiRegion invalid {};
    EXPECT_TRUE(drawnPixels(4, 5, 4, 5, nullptr, &invalid).empty());
    EXPECT_EQ(invalid.x, 4);
    EXPECT_EQ(invalid.y, 5);
    EXPECT_EQ(invalid.width, 1);
    EXPECT_EQ(invalid.height, 1);
    // Outside the clip: nothing drawn, the clip recorded; through it: only the part inside.
    GdiRegion clip {};
    gdi_set_rgn(&clip, 10, 10, 5, 5);
    EXPECT_TRUE(drawnPixels(0, 0, 15, 0, &clip, &invalid).empty());
    EXPECT_EQ(invalid.x, 10);
    EXPECT_EQ(invalid.width, 5);
    EXPECT_EQ(
        drawnPixels(0, 12, 15, 12, &clip), (Pixels { { 10, 12 }, { 11, 12 }, { 12, 12 }, { 13, 12 }, { 14, 12 } }));
    // Off the bitmap on both sides: only the bitmap's part.
    EXPECT_EQ(drawnPixels(-20, 15, 40, 15).size(), 16u);
}

TEST(GdiRegionTest, ClippingOverlapAndInvalidRectangles)
{
    Surface dst(32, 100, 50, true, 0);
    int32_t x = -5, y = 10, width = 10, height = 5, srcX = 3, srcY = 0;
    EXPECT_EQ(gdi_clip_coords(dst.dc, &x, &y, &width, &height, &srcX, &srcY), 1);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(width, 5);
    EXPECT_EQ(srcX, 8);
    // Touching the bounds from outside is not visible.
    x = -10, y = 0, width = 10, height = 5;
    EXPECT_EQ(gdi_clip_coords(dst.dc, &x, &y, &width, &height, nullptr, nullptr), 0);
    EXPECT_EQ(width, 1);
    EXPECT_EQ(height, 1);

    EXPECT_EQ(gdi_copy_overlap(0, 1, 1, 4, 0, 0), 1);
    EXPECT_EQ(gdi_copy_overlap(0, 0, 4, 4, 4, 0), 0);

    // The 33rd rectangle doubles the capacity; the bounding region's rule clamps its corner at 0.
    gdi_invalidate_region(dst.dc, -5, -5, 10, 10);
    EXPECT_EQ(dst.dc->window->invalid->x, -5);
    dst.clearInvalid();
    gdi_invalidate_region(dst.dc, 20, 20, 5, 5);
    gdi_invalidate_region(dst.dc, -5, -5, 10, 10);
    const GdiRegion* b = dst.dc->window->invalid;
    EXPECT_EQ(b->x, 0);
    EXPECT_EQ(b->y, 0);
    EXPECT_EQ(b->width, 25);
    EXPECT_EQ(b->height, 25);
    for (int i = 0; i < 31; ++i)
        gdi_invalidate_region(dst.dc, i, 0, 1, 1);
    EXPECT_EQ(dst.dc->window->count, 33);
    EXPECT_EQ(dst.dc->window->capacity, 64);
    EXPECT_EQ(dst.dc->window->rectangles[32].x, 30);
}

TEST(GdiDCTest, ObjectsAndAddressing)
{
    Surface dst(32, 4, 3, false, 0);
    EXPECT_EQ(gdi_get_bitmap_pointer(dst.dc, 4, 0), nullptr);
    EXPECT_EQ(gdi_get_bitmap_pointer(dst.dc, 0, -1), nullptr);
    EXPECT_EQ(gdi_get_bitmap_pointer(dst.dc, 3, 2), dst.bitmap->data + 11 * 4);
    // A palette record selects nothing.
    GdiObject palette { kGdiObjectPalette };
    EXPECT_EQ(gdi_select_object(dst.dc, &palette), nullptr);
    EXPECT_EQ(dst.dc->selectedObject, dst.bitmap);
    // A solid brush points at the text colour.
    GdiBrush* brush = gdi_create_solid_brush(1);
    EXPECT_EQ(gdi_select_object(dst.dc, brush), nullptr);
    EXPECT_EQ(gdi_brush_pointer(dst.dc, 3, 3), reinterpret_cast<const uint8_t*>(&dst.dc->textColour));
    dst.dc->brush = nullptr;
    EXPECT_EQ(gdi_delete_object(brush), 1);
    EXPECT_EQ(gdi_delete_object(nullptr), 0);
    // Drawing modes outside 1..16 are ignored; background modes other than 1 and 2 become 1.
    EXPECT_EQ(gdi_set_rop2(dst.dc, 7), 1u);
    EXPECT_EQ(gdi_set_rop2(dst.dc, 17), 7u);
    EXPECT_EQ(dst.dc->drawMode, 7u);
    gdi_set_bk_mode(dst.dc, 5);
    EXPECT_EQ(dst.dc->backgroundMode, 1u);
    // Colour words to pixels.
    dst.dc->exchange = 1;
    EXPECT_EQ(gdi_color_to_argb(dst.dc, 0x00112233), 0xFF332211u);
    EXPECT_EQ(gdi_color_to_rgb16(dst.dc, 0x00FF0000), 0x001F);
    dst.dc->exchange = 0;
    dst.dc->rgb555 = 1;
    EXPECT_EQ(gdi_color_to_rgb16(dst.dc, 0x00FF0000), 0x7C00);
    GdiDC* compatible = gdi_create_compatible_dc(dst.dc);
    EXPECT_EQ(compatible->rgb555, 1u);
    EXPECT_EQ(compatible->drawMode, 7u);
    EXPECT_EQ(compatible->clip->null, 1u);
    gdi_delete_dc(compatible);
}

} // namespace
