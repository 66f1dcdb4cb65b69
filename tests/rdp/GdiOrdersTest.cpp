// Drawing orders on the software GDI: the glyph-string engine (spacing, fragments, flAccel, the packed opaque
// rectangle), raster operations and brushes, lines, offscreen surfaces, surface bits and the budgets of the
// cache-filling orders.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "rdp/core/settings.h"
#include "rdp/core/update.h"
#include "rdp/gdi/Cache.h"
#include "rdp/gdi/GdiSurface.h"
#include "tests/rdp/RfxTestSupport.h"

namespace {

uint32_t pixelAt(const rdpGdi& gdi, uint32_t x, uint32_t y)
{
    const uint8_t* p = gdi.primary.data() + size_t(y) * gdi.stride + size_t(x) * 4;
    return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// Colours in orders of a 24-bit session carry red in the low byte.
constexpr uint32_t wire(uint32_t rgb)
{
    return (rgb & 0xFF) << 16 | (rgb & 0xFF00) | (rgb >> 16 & 0xFF);
}

struct Fixture : ::testing::Test {
    rdpSettings* settings = freerdp_settings_new(nullptr);
    NSmartPtr<rdpGlyphCache> glyphs;
    NSmartPtr<rdpBitmapCache> bitmaps;
    NSmartPtr<rdpBrushCache> brushes;
    NSmartPtr<rdpOffscreenCache> offscreen;

    void SetUp() override
    {
        glyphs = nMake<rdpGlyphCache>(settings);
        bitmaps = nMake<rdpBitmapCache>(settings);
        brushes = nMake<rdpBrushCache>(settings);
        offscreen = nMake<rdpOffscreenCache>(settings);
    }
    void TearDown() override
    {
        glyphs = nullptr;
        bitmaps = nullptr;
        brushes = nullptr;
        offscreen = nullptr;
        freerdp_settings_free(settings);
    }

    // A glyph of cx x cy whose pixels are all set, or only its top-left one.
    void putGlyph(rdpGdi& gdi, uint32_t cache, uint32_t index, uint32_t cx, uint32_t cy, int32_t x = 0, int32_t y = 0,
        bool onlyCorner = false)
    {
        std::vector<uint8_t> bits((cx + 7) / 8 * cy, onlyCorner ? 0x00 : 0xFF);
        if (onlyCorner)
            bits[0] = 0x80;
        GLYPH_DATA g { index, x, y, cx, cy, uint32_t(bits.size()), bits.data() };
        ASSERT_TRUE(gdi.cacheGlyph(glyphs.get(), cache, g));
    }

    static GdiGlyphString text(const std::vector<uint8_t>& bytes, uint32_t flAccel, int32_t x, int32_t y)
    {
        GdiGlyphString s {};
        s.cacheId = 7; // cells of 128 bytes
        s.flAccel = flAccel;
        s.backColor = wire(0xFF0000); // the text colour
        s.foreColor = wire(0x0000FF); // the opaque rectangle's
        s.x = x;
        s.y = y;
        s.data = bytes.data();
        s.length = uint32_t(bytes.size());
        return s;
    }

    // The columns of row y holding the text colour.
    static std::vector<uint32_t> redColumns(const rdpGdi& gdi, uint32_t y)
    {
        std::vector<uint32_t> columns;
        for (uint32_t x = 0; x < gdi.width; ++x)
            if (pixelAt(gdi, x, y) == 0xFF0000)
                columns.push_back(x);
        return columns;
    }
};

TEST_F(Fixture, GlyphStrings)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        uint32_t flAccel;
        std::vector<uint32_t> columns; // of row 0 in the text colour
    };
    // Glyph 1: 2 x 1 at offset 0; glyph 2: 1 x 1 at offset (1, 0). Start at x = 10.
    const Case cases[] = {
        { "one-byte spacings", { 1, 0, 2, 5 }, 0, { 10, 11, 16 } },
        { "16-bit spacing", { 1, 0x80, 0x2C, 0x01 }, 0, {} }, // 300 to the right: off the surface
        { "negative 16-bit spacing", { 1, 0x80, 0xFB, 0xFF }, 0, { 5, 6 } },
        { "advance by width", { 1, 2 }, 0x20, { 10, 11, 13 } },
        { "missing glyph keeps its spacing", { 9, 4, 1, 2 }, 0, { 16, 17 } },
        { "spacing past the end ends the string", { 1, 0, 2 }, 0, { 10, 11 } },
        { "16-bit spacing past the end", { 1, 0, 2, 0x80, 0x01 }, 0, { 10, 11 } },
        { "fragment stored and used", { 1, 0, 2, 3, 0xFF, 4, 4, 0xFE, 4, 20 }, 0, { 10, 11, 14, 33, 34, 37 } },
        { "fragment larger than its run ends the string", { 1, 0, 0xFF, 5, 3, 0xFE, 5, 0 }, 0, { 10, 11 } },
        { "unknown fragment draws nothing", { 0xFE, 9, 3, 1, 0 }, 0, { 10, 11 } },
        { "truncated fragment marker", { 1, 0, 0xFF, 4 }, 0, { 10, 11 } },
    };
    for (const Case& c : cases) {
        rdpGdi gdi(64, 4);
        gdi.sessionBpp = 24;
        putGlyph(gdi, 7, 1, 2, 1);
        putGlyph(gdi, 7, 2, 1, 1, 1, 0);
        gdi.drawGlyphString(glyphs.get(), text(c.bytes, c.flAccel, 10, 0));
        EXPECT_EQ(redColumns(gdi, 0), c.columns) << c.name;
        EXPECT_TRUE(redColumns(gdi, 1).empty()) << c.name;
    }
}

TEST_F(Fixture, GlyphMasksAndOpaqueRectangles)
{
    rdpGdi gdi(32, 16);
    gdi.sessionBpp = 24;
    // Only the top-left bit set: the rest of the glyph's box keeps what was there.
    putGlyph(gdi, 7, 3, 7, 2, 0, 0, true);
    std::vector<uint8_t> two = { 3, 3 };
    GdiGlyphString s = text(two, 0x20, 100 - 93, 4);
    s.x = 7;
    s.opX = 2;
    s.opY = 2;
    s.opWidth = 20;
    s.opHeight = 6;
    gdi.drawGlyphString(glyphs.get(), s);
    // Two glyphs of width 7 from x = 7: the second at 14.
    EXPECT_EQ(pixelAt(gdi, 7, 4), 0xFF0000u);
    EXPECT_EQ(pixelAt(gdi, 14, 4), 0xFF0000u);
    EXPECT_EQ(pixelAt(gdi, 8, 4), 0x0000FFu) << "the clear bits keep the opaque rectangle";
    EXPECT_EQ(pixelAt(gdi, 2, 2), 0x0000FFu);
    EXPECT_EQ(pixelAt(gdi, 21, 7), 0x0000FFu);
    EXPECT_EQ(pixelAt(gdi, 22, 7), 0u);
    EXPECT_EQ(gdi.invalidLeft, 2);
    EXPECT_EQ(gdi.invalidRight, 22);

    // A zero-width opaque rectangle paints nothing.
    rdpGdi bare(32, 16);
    bare.sessionBpp = 24;
    s.opWidth = 0;
    bare.drawGlyphString(glyphs.get(), s);
    EXPECT_EQ(pixelAt(bare, 2, 2), 0u);
    EXPECT_EQ(pixelAt(bare, 7, 4), 0xFF0000u);
}

TEST_F(Fixture, FastOrders)
{
    rdpGdi gdi(32, 16);
    gdi.sessionBpp = 24;
    putGlyph(gdi, 7, 1, 1, 1);
    // FastIndex: a bottom of -32768 with flags 0x0F takes the whole background rectangle as the opaque one; an
    // unset start point takes its top-left corner.
    FAST_INDEX_ORDER fast {};
    fast.cacheId = 7;
    fast.ulCharInc = 1;
    fast.backColor = wire(0xFF0000);
    fast.foreColor = wire(0x00FF00);
    fast.bkLeft = 4;
    fast.bkTop = 3;
    fast.bkRight = 10;
    fast.bkBottom = 8;
    fast.opTop = 0x0F;
    fast.opBottom = -32768;
    fast.x = -32768;
    fast.y = -32768;
    fast.cbData = 1;
    fast.data[0] = 1;
    ASSERT_TRUE(gdi.fastIndex(glyphs.get(), &fast));
    EXPECT_EQ(pixelAt(gdi, 4, 3), 0xFF0000u);
    EXPECT_EQ(pixelAt(gdi, 9, 7), 0x00FF00u);
    EXPECT_EQ(pixelAt(gdi, 10, 8), 0u) << "right and bottom are exclusive";
    EXPECT_EQ(pixelAt(gdi, 3, 3), 0u);

    // FastGlyph carries its glyph: it is cached and drawn, and later orders find it.
    rdpGdi other(32, 16);
    other.sessionBpp = 24;
    uint8_t bits[2] = { 0xC0, 0x40 };
    FAST_GLYPH_ORDER glyph {};
    glyph.cacheId = 7;
    glyph.backColor = wire(0xFF0000);
    glyph.bkLeft = 0;
    glyph.bkRight = 16;
    glyph.bkBottom = 16;
    glyph.x = 5;
    glyph.y = 5;
    glyph.cbData = 8;
    glyph.glyphData = { 40, 1, -1, 2, 2, 2, bits };
    ASSERT_TRUE(other.fastGlyph(glyphs.get(), &glyph));
    EXPECT_EQ(redColumns(other, 4), (std::vector<uint32_t> { 6, 7 }));
    EXPECT_EQ(redColumns(other, 5), (std::vector<uint32_t> { 7 }));
    ASSERT_NE(glyphs->get(7, 40), nullptr);
    // A glyph beyond the cell size the cache advertised is refused and draws nothing.
    std::vector<uint8_t> big(8 * 40, 0xFF);
    GLYPH_DATA huge { 41, 0, 0, 64, 40, uint32_t(big.size()), big.data() };
    EXPECT_FALSE(other.cacheGlyph(glyphs.get(), 0, huge));
    EXPECT_EQ(glyphs->get(0, 41), nullptr);
}

TEST_F(Fixture, RasterOperationsAndBrushes)
{
    EXPECT_EQ(gdi_rop3_code(0xCC), 0x00CC0020u);
    EXPECT_EQ(gdi_rop3_code(0xF0), 0x00F00021u);
    EXPECT_EQ(gdi_rop3_code(0x00), 0x00000042u);
    EXPECT_EQ(gdi_rop3_code(0x01), 0x00010289u);

    rdpGdi gdi(16, 16);
    gdi.sessionBpp = 24;
    OPAQUE_RECT_ORDER fill { 0, 0, 16, 16, wire(0x102030) };
    gdi.opaqueRect(&fill);
    // DstBlt: DSTINVERT of a corner, BLACKNESS of another.
    DSTBLT_ORDER invert { 0, 0, 2, 2, 0x55 };
    EXPECT_TRUE(gdi.dstBlt(&invert));
    EXPECT_EQ(pixelAt(gdi, 1, 1), 0xEFDFCFu);
    DSTBLT_ORDER black { 14, 14, 2, 2, 0x00 };
    EXPECT_TRUE(gdi.dstBlt(&black));
    EXPECT_EQ(pixelAt(gdi, 15, 15), 0u);

    // PatBlt with a hatched brush: hatch 1 is a vertical line in column 4 (clear bit) in the foreground.
    PATBLT_ORDER pat {};
    pat.nLeftRect = 0;
    pat.nTopRect = 4;
    pat.nWidth = 8;
    pat.nHeight = 1;
    pat.bRop = 0xF0;
    pat.backColor = wire(0xFFFFFF);
    pat.foreColor = wire(0x00FF00);
    pat.brush.style = 2;
    pat.brush.hatch = 1;
    EXPECT_TRUE(gdi.patBlt(&pat));
    EXPECT_EQ(pixelAt(gdi, 4, 4), 0x00FF00u);
    EXPECT_EQ(pixelAt(gdi, 3, 4), 0xFFFFFFu);
    // A hatch past the six patterns and an unknown style are refused and draw nothing.
    pat.nTopRect = 5;
    pat.brush.hatch = 6;
    EXPECT_FALSE(gdi.patBlt(&pat));
    pat.brush.style = 1;
    EXPECT_FALSE(gdi.patBlt(&pat));
    EXPECT_EQ(pixelAt(gdi, 4, 5), 0x102030u);
    // A solid brush with PATINVERT.
    pat.brush.style = 0;
    pat.bRop = 0x5A;
    pat.foreColor = wire(0xFFFFFF);
    EXPECT_TRUE(gdi.patBlt(&pat));
    EXPECT_EQ(pixelAt(gdi, 4, 5), 0xEFDFCFu);

    // A cached colour brush (24 bpp, rows bottom-up): the top pattern row is the last row sent.
    CACHE_BRUSH_ORDER cached {};
    cached.index = 3;
    cached.bpp = 24;
    cached.cx = cached.cy = 8;
    cached.length = 192;
    for (int x = 0; x < 8; ++x) {
        uint8_t* p = cached.data + (7 * 8 + x) * 3;
        p[0] = 0x33; // blue first
        p[1] = 0x22;
        p[2] = 0x11;
    }
    ASSERT_TRUE(gdi.cacheBrush(brushes.get(), &cached));
    pat.bRop = 0xF0;
    pat.nLeftRect = 8;
    pat.nTopRect = 8;
    pat.nHeight = 2;
    pat.brush = {};
    pat.brush.style = 0x83;
    pat.brush.index = 3;
    pat.brush.bpp = 24;
    EXPECT_TRUE(gdi.patBlt(&pat, brushes.get()));
    EXPECT_EQ(pixelAt(gdi, 9, 8), 0x112233u);
    EXPECT_EQ(pixelAt(gdi, 9, 9), 0u);
    pat.brush.index = 4; // empty slot: dropped
    pat.nTopRect = 12;
    EXPECT_FALSE(gdi.patBlt(&pat, brushes.get()));
    EXPECT_EQ(pixelAt(gdi, 9, 12), 0x102030u);

    // Operations outside the named ones draw from their truth tables: Pn (0x0F) through PatBlt, DPSoon (0x01) and
    // an index without a known code (0x1E, PDSox) through MemBlt-like blits from the primary.
    PATBLT_ORDER notPattern {};
    notPattern.nLeftRect = 12;
    notPattern.nTopRect = 0;
    notPattern.nWidth = 1;
    notPattern.nHeight = 1;
    notPattern.bRop = 0x0F;
    notPattern.foreColor = wire(0x0F0F0F);
    EXPECT_TRUE(gdi.patBlt(&notPattern));
    EXPECT_EQ(pixelAt(gdi, 12, 0), 0xF0F0F0u);
    EXPECT_EQ(gdi_rop3_code(0x1E), 0x001E0000u);
    SCRBLT_ORDER table { 13, 0, 1, 1, 0x1E, 12, 0 }; // P ^ (D | S), P from the DC's text colour: 0
    EXPECT_TRUE(gdi.scrBlt(&table));
    EXPECT_EQ(pixelAt(gdi, 13, 0), 0xF0F0F0u | 0x102030u);

    // ScrBlt moving a block down over itself.
    SCRBLT_ORDER scr { 0, 1, 2, 2, 0xCC, 0, 0 };
    EXPECT_TRUE(gdi.scrBlt(&scr));
    EXPECT_EQ(pixelAt(gdi, 0, 2), 0xEFDFCFu);
    EXPECT_EQ(pixelAt(gdi, 0, 1), 0xEFDFCFu);

    // MultiOpaqueRect keeps its rectangles from the second slot on.
    MULTI_OPAQUE_RECT_ORDER multi {};
    multi.color = wire(0xABCDEF);
    multi.numRectangles = 2;
    multi.rectangles[1] = { 10, 0, 1, 1 };
    multi.rectangles[2] = { 12, 0, 1, 1 };
    gdi.multiOpaqueRect(&multi);
    EXPECT_EQ(pixelAt(gdi, 10, 0), 0xABCDEFu);
    EXPECT_EQ(pixelAt(gdi, 11, 0), 0x102030u);
    EXPECT_EQ(pixelAt(gdi, 12, 0), 0xABCDEFu);

    // Bounds clip every order.
    RdpBounds bounds { 5, 5, 6, 6 };
    gdi.setBounds(&bounds);
    OPAQUE_RECT_ORDER clipped { 0, 0, 16, 16, wire(0x0000FF) };
    gdi.opaqueRect(&clipped);
    gdi.setBounds(nullptr);
    EXPECT_EQ(pixelAt(gdi, 5, 5), 0x0000FFu);
    EXPECT_EQ(pixelAt(gdi, 6, 6), 0x0000FFu);
    EXPECT_EQ(pixelAt(gdi, 7, 7), 0x102030u);
}

TEST_F(Fixture, LinesAndMem3Blt)
{
    rdpGdi gdi(16, 16);
    gdi.sessionBpp = 24;
    LINE_TO_ORDER line {};
    line.nXStart = 0;
    line.nYStart = 3;
    line.nXEnd = 5;
    line.nYEnd = 3;
    line.bRop2 = kGdiR2CopyPen;
    line.penWidth = 1;
    line.penColor = wire(0xFF00FF);
    EXPECT_TRUE(gdi.lineTo(&line));
    EXPECT_EQ(pixelAt(gdi, 0, 3), 0xFF00FFu);
    EXPECT_EQ(pixelAt(gdi, 4, 3), 0xFF00FFu);
    EXPECT_EQ(pixelAt(gdi, 5, 3), 0u) << "the end point is not drawn";

    POLYLINE_ORDER poly {};
    poly.xStart = 8;
    poly.yStart = 8;
    poly.bRop2 = kGdiR2CopyPen;
    poly.penColor = wire(0x00FFFF);
    poly.numDeltaEntries = 2;
    poly.points[0] = { 3, 0 };
    poly.points[1] = { 0, 3 };
    EXPECT_TRUE(gdi.polyline(&poly));
    EXPECT_EQ(pixelAt(gdi, 10, 8), 0x00FFFFu);
    EXPECT_EQ(pixelAt(gdi, 11, 10), 0x00FFFFu);
    EXPECT_EQ(pixelAt(gdi, 11, 11), 0u);

    // A 2 x 2 cached bitmap, 24 bpp bottom-up.
    std::vector<uint8_t> raw = { 1, 1, 1, 2, 2, 2, 0, 0, 3, 3, 3, 4, 4, 4, 0, 0 };
    CACHE_BITMAP_ORDER order { 0, 24, 2, 2, uint32_t(raw.size()), 1, false, raw.data(), nullptr };
    ASSERT_TRUE(gdi.cacheBitmap(bitmaps.get(), &order));
    MEM3BLT_ORDER m3 {};
    m3.nLeftRect = 0;
    m3.nTopRect = 12;
    m3.nWidth = 2;
    m3.nHeight = 2;
    m3.cacheIndex = 1;
    m3.bRop = 0xC0; // MERGECOPY: source and brush
    m3.foreColor = wire(0x0000FF);
    EXPECT_TRUE(gdi.mem3Blt(bitmaps.get(), brushes.get(), &m3));
    EXPECT_EQ(pixelAt(gdi, 0, 12), 0x000003u);
    EXPECT_EQ(pixelAt(gdi, 1, 13), 0x000002u);
    // A hatched brush is not a Mem3Blt brush: nothing drawn.
    m3.nTopRect = 0;
    m3.brush.style = 2;
    EXPECT_FALSE(gdi.mem3Blt(bitmaps.get(), brushes.get(), &m3));
    EXPECT_EQ(pixelAt(gdi, 0, 0), 0u);
    // A bitmap bigger than its cell is refused.
    std::vector<uint8_t> wide(17 * 16 * 3 + 16, 0);
    CACHE_BITMAP_ORDER big { 0, 24, 17, 16, uint32_t(wide.size()), 2, false, wide.data(), nullptr };
    EXPECT_FALSE(gdi.cacheBitmap(bitmaps.get(), &big));
    EXPECT_EQ(bitmaps->get(0, 2), nullptr);
}

TEST_F(Fixture, OffscreenSurfaces)
{
    rdpGdi gdi(16, 16);
    gdi.sessionBpp = 24;
    CREATE_OFFSCREEN_BITMAP_ORDER create { 5, 4, 4, 0, nullptr };
    ASSERT_TRUE(gdi.createOffscreenBitmap(offscreen.get(), &create));
    SWITCH_SURFACE_ORDER to5 { 5 };
    gdi.switchSurface(offscreen.get(), &to5);
    ASSERT_NE(gdi.offscreenTarget(), nullptr);
    OPAQUE_RECT_ORDER fill { 0, 0, 16, 16, wire(0x445566) };
    gdi.opaqueRect(&fill);
    EXPECT_EQ(pixelAt(gdi, 0, 0), 0u) << "the primary is not the target";
    EXPECT_LE(gdi.invalidRight, gdi.invalidLeft);
    SWITCH_SURFACE_ORDER back { kOffscreenPrimarySurface };
    gdi.switchSurface(offscreen.get(), &back);
    MEMBLT_ORDER blt {};
    blt.cacheId = 0xFF;
    blt.cacheIndex = 5;
    blt.nLeftRect = 10;
    blt.nTopRect = 10;
    blt.nWidth = 8;
    blt.nHeight = 8;
    blt.bRop = 0xCC;
    EXPECT_TRUE(gdi.memBlt(bitmaps.get(), &blt, offscreen.get()));
    EXPECT_EQ(pixelAt(gdi, 13, 13), 0x445566u);
    EXPECT_EQ(pixelAt(gdi, 14, 14), 0u) << "clipped to the 4 x 4 surface";
    // An index past the entries, and a surface beyond the advertised 7680 KB, are refused.
    blt.cacheIndex = 2000;
    EXPECT_FALSE(gdi.memBlt(bitmaps.get(), &blt, offscreen.get()));
    CREATE_OFFSCREEN_BITMAP_ORDER huge { 6, 4000, 4000, 0, nullptr };
    EXPECT_FALSE(gdi.createOffscreenBitmap(offscreen.get(), &huge));
    EXPECT_EQ(offscreen->get(6), nullptr);

    // Deleting the surface that is the target leaves the primary as the target, never a freed bitmap.
    gdi.switchSurface(offscreen.get(), &to5);
    const uint16_t remove[] = { 5 };
    CREATE_OFFSCREEN_BITMAP_ORDER other { 7, 2, 2, 1, remove };
    ASSERT_TRUE(gdi.createOffscreenBitmap(offscreen.get(), &other));
    EXPECT_EQ(gdi.offscreenTarget(), nullptr);
    gdi.opaqueRect(&fill);
    EXPECT_EQ(pixelAt(gdi, 0, 0), 0x445566u);
    // Created under the current surface id: it becomes the target at once.
    offscreen->currentSurface = 8;
    CREATE_OFFSCREEN_BITMAP_ORDER current { 8, 2, 2, 0, nullptr };
    ASSERT_TRUE(gdi.createOffscreenBitmap(offscreen.get(), &current));
    EXPECT_EQ(gdi.offscreenTarget(), offscreen->get(8));
    // Switching to an empty id draws on the primary.
    SWITCH_SURFACE_ORDER none { 9 };
    gdi.switchSurface(offscreen.get(), &none);
    EXPECT_EQ(gdi.offscreenTarget(), nullptr);
}

TEST_F(Fixture, SurfaceBits)
{
    rdpGdi gdi(4, 4);
    // Two rows of 32 bpp: the last row lands on top.
    std::vector<uint8_t> rows = { 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0 };
    RdpSurfaceBits bits { 1, 1, 32, 0, 2, 2, uint32_t(rows.size()), rows.data(), 1 };
    EXPECT_TRUE(gdi.surfaceBits(&bits));
    EXPECT_EQ(pixelAt(gdi, 1, 1), 3u);
    EXPECT_EQ(pixelAt(gdi, 2, 2), 2u);
    // 16 bpp is converted to the surface's pixels.
    std::vector<uint8_t> red = { 0x00, 0xF8 };
    RdpSurfaceBits small { 0, 0, 16, 0, 1, 1, 2, red.data(), 1 };
    EXPECT_TRUE(gdi.surfaceBits(&small));
    EXPECT_EQ(pixelAt(gdi, 0, 0), 0xFF0000u);
    // A length that is not width x height x bytes, and codecs this GDI lacks, draw nothing.
    RdpSurfaceBits shortRows { 0, 2, 32, 0, 2, 2, 12, rows.data(), 1 };
    EXPECT_FALSE(gdi.surfaceBits(&shortRows));
    RdpSurfaceBits codec2 { 0, 2, 32, 2, 2, 2, uint32_t(rows.size()), rows.data(), 1 };
    EXPECT_FALSE(gdi.surfaceBits(&codec2));
    EXPECT_EQ(pixelAt(gdi, 0, 3), 0u);
}

TEST(GdiWindowTest, InvalidListCoalescesPast256)
{
    GdiDC* dc = gdi_create_dc();
    dc->window = gdi_create_window();
    for (int i = 0; i < 1000; ++i)
        gdi_invalidate_region(dc, i, 0, 1, 1);
    EXPECT_LE(dc->window->count, 256);
    EXPECT_EQ(dc->window->invalid->width, 1000);
    gdi_delete_dc(dc);
}

} // namespace

namespace {

struct Pointers : MRDPPointerCallbacks {
    std::vector<std::string> calls;
    void setPointer(rdpContext*, const RdpPointerRecord* p) override
    {
        calls.push_back("set " + std::to_string(p->width) + "x" + std::to_string(p->height) + "@"
            + std::to_string(p->xorBpp) + " " + std::to_string(p->xorMaskData[0]));
    }
    void setNullPointer(rdpContext*) override { calls.push_back("null"); }
    void setDefaultPointer(rdpContext*) override { calls.push_back("default"); }
};

TEST(GdiPointerTest, CacheHandlers)
{
    rdpSettings* settings = freerdp_settings_new(nullptr);
    {
        auto cache = nMake<rdpPointerCache>(settings);
        RdpUpdateObject update;
        Pointers callbacks;
        update.graphics.pointerCallbacks = &callbacks;
        rdp_pointer_cache_register(&update, cache.get());
        uint8_t xorMask[2 * 2 * 3] = { 7 }, andMask[4] = {};
        RdpPointerUpdate p {};
        p.kind = POINTER_COLOR;
        p.cacheIndex = 3;
        p.width = p.height = 2;
        p.lengthXorMask = sizeof(xorMask);
        p.lengthAndMask = sizeof(andMask);
        p.xorMaskData = xorMask;
        p.andMaskData = andMask;
        update.pointer.color(nullptr, &p);
        xorMask[0] = 9; // the cache keeps its own copy
        p.xorBpp = 32;
        p.cacheIndex = 20; // past the 20 entries: neither stored nor set
        update.pointer.newPointer(nullptr, &p);
        p.cacheIndex = 3;
        update.pointer.cached(nullptr, &p);
        p.cacheIndex = 4; // empty
        update.pointer.cached(nullptr, &p);
        for (uint32_t type : { 0u, 0x7F00u, 5u }) {
            p.systemType = type;
            update.pointer.system(nullptr, &p);
        }
        EXPECT_EQ(callbacks.calls, (std::vector<std::string> { "set 2x2@24 7", "set 2x2@24 7", "null", "default" }));
    }
    freerdp_settings_free(settings);
}

} // namespace

namespace {

// The rows of the surface as strings, '#' for pixels of the given colour.
std::vector<std::string> picture(const rdpGdi& gdi, uint32_t colour)
{
    std::vector<std::string> rows;
    for (uint32_t y = 0; y < gdi.height; ++y) {
        std::string row;
        for (uint32_t x = 0; x < gdi.width; ++x)
            row += pixelAt(gdi, x, y) == colour ? '#' : '.';
        rows.push_back(row);
    }
    return rows;
}

TEST(GdiShapesTest, PolygonsAndEllipses)
{
    rdpGdi gdi(8, 6);
    gdi.sessionBpp = 24;
    // A triangle (1,1) (7,1) (1,5), filled at pixel centres.
    POLYGON_SC_ORDER triangle {};
    triangle.xStart = 1;
    triangle.yStart = 1;
    triangle.bRop2 = kGdiR2CopyPen;
    triangle.fillMode = 1;
    triangle.brushColor = wire(0x00FF00);
    triangle.numPoints = 2;
    triangle.points[0] = { 6, 0 };
    triangle.points[1] = { -6, 4 };
    EXPECT_TRUE(gdi.polygonSC(&triangle));
    EXPECT_EQ(picture(gdi, 0x00FF00),
        (std::vector<std::string> { "........", ".#####..", ".####...", ".##.....", ".#......", "........" }));
    // XOR with the same colour takes it away again.
    triangle.bRop2 = kGdiR2XorPen;
    EXPECT_TRUE(gdi.polygonSC(&triangle));
    EXPECT_EQ(picture(gdi, 0x00FF00)[1], "........");

    // Two overlapping rectangles traced as one path, [0, 6) and [2, 8) wide: the alternate rule leaves their
    // overlap empty, the winding rule fills it.
    POLYGON_SC_ORDER twice {};
    twice.bRop2 = kGdiR2CopyPen;
    twice.brushColor = wire(0xFFFFFF);
    const DELTA_POINT path[]
        = { { 6, 0 }, { 0, 4 }, { -6, 0 }, { 0, -4 }, { 2, 0 }, { 6, 0 }, { 0, 4 }, { -6, 0 }, { 0, -4 } };
    twice.numPoints = 9;
    std::memcpy(twice.points, path, sizeof(path));
    for (uint32_t mode : { 1u, 2u }) {
        rdpGdi both(8, 4);
        both.sessionBpp = 24;
        twice.fillMode = mode;
        EXPECT_TRUE(both.polygonSC(&twice));
        EXPECT_EQ(picture(both, 0xFFFFFF)[1], mode == 1 ? "##....##" : "########") << mode;
    }

    // A filled ellipse in a 7 x 5 box, and its outline.
    rdpGdi round(9, 7);
    round.sessionBpp = 24;
    ELLIPSE_SC_ORDER ellipse { 1, 1, 7, 5, kGdiR2CopyPen, 1, wire(0xFF0000) };
    EXPECT_TRUE(round.ellipseSC(&ellipse));
    const std::vector<std::string> filled = picture(round, 0xFF0000);
    EXPECT_EQ(filled[3], ".#######.");
    EXPECT_EQ(filled[0], ".........");
    EXPECT_EQ(filled[6], ".........");
    EXPECT_NE(filled[1].find('#'), std::string::npos);
    rdpGdi ring(9, 7);
    ring.sessionBpp = 24;
    ellipse.fillMode = 0;
    EXPECT_TRUE(ring.ellipseSC(&ellipse));
    const std::vector<std::string> outline = picture(ring, 0xFF0000);
    EXPECT_EQ(outline[3].substr(1, 7).find('.'), 1u) << outline[3];
    EXPECT_EQ(outline[3][1], '#');
    EXPECT_EQ(outline[3][7], '#');
    EXPECT_EQ(outline[3][4], '.');
}

} // namespace

namespace {

TEST_F(Fixture, CacheBitmapRevisions)
{
    rdpGdi gdi(4, 4);
    gdi.sessionBpp = 24;
    // Revision 3 carries compressed data with its codec: id 0 is interleaved RLE (a 2-pixel colour image here);
    // a depth of 0 in the data takes the order's.
    std::vector<uint8_t> rle24 = { 0x82, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06 };
    CACHE_BITMAP_V3_ORDER v3 {};
    v3.cacheId = 0;
    v3.bpp = 24;
    v3.cacheIndex = 5;
    v3.bitmapData = { 0, 0, 2, 1, uint32_t(rle24.size()), rle24.data() };
    ASSERT_TRUE(gdi.cacheBitmapV3(bitmaps.get(), &v3));
    MEMBLT_ORDER blt { 0, 0, 0, 0, 2, 1, 0xCC, 0, 0, 5, nullptr };
    EXPECT_TRUE(gdi.memBlt(bitmaps.get(), &blt));
    EXPECT_EQ(pixelAt(gdi, 0, 0), 0x030201u);
    EXPECT_EQ(pixelAt(gdi, 1, 0), 0x060504u);
    // Data that does not decode in the codec named is refused and leaves the slot alone.
    v3.bitmapData.codecID = kRdpCodecIdNSCodec;
    EXPECT_FALSE(gdi.cacheBitmapV3(bitmaps.get(), &v3));
    EXPECT_NE(bitmaps->get(0, 5), nullptr);
}

TEST_F(Fixture, CacheBitmapCodecIds)
{
    // The codec ids of the Bitmap Codecs capability set name the decoder of a revision-3 bitmap.
    auto u32 = [](rfxtest::Bytes& b, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b.push_back(uint8_t(v >> (8 * i)));
    };
    // NSCodec, 2 x 2 raw planes: luma, orange chroma, green chroma, alpha.
    rfxtest::Bytes nsc;
    const std::vector<rfxtest::Bytes> planes { { 100, 110, 120, 130 }, { 0, 10, 0, 0 }, { 0, 0, 0, 0 }, { 255, 255, 255, 255 } };
    for (const auto& p : planes)
        u32(nsc, uint32_t(p.size()));
    nsc.insert(nsc.end(), { 1, 0, 0, 0 });
    for (const auto& p : planes)
        nsc.insert(nsc.end(), p.begin(), p.end());
    // RemoteFX: the header blocks and a frame of one tile without coefficients, mid grey.
    using namespace rfxtest;
    const Bytes rfx = concat({ headers(64, 64), frameBegin(), region({ { 0, 0, 64, 64 } }),
        tileSet({ kQuant6 }, { Tile {} }), frameEnd() });
    const std::vector<uint8_t> rle24 = { 0x82, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06 };
    struct Case {
        const char* name;
        uint32_t codec, width, height;
        Bytes data;
        bool stored;
        uint32_t first, second; // the pixels at (0, 0) and (1, 0) after a MemBlt
    } cases[] = {
        { "NSCodec", kRdpCodecIdNSCodec, 2, 2, nsc, true, 0x646464, 0x786E64 },
        { "RemoteFX", kRdpCodecIdRemoteFx, 2, 2, rfx, true, 0x808080, 0x808080 },
        { "RemoteFX wider than its tile", kRdpCodecIdRemoteFx, 65, 1, rfx, false, 0, 0 },
        { "kept as it is", kRdpCodecIdKeep, 2, 1, rle24, true, 0, 0 },
        { "another id is interleaved", 9, 2, 1, rle24, true, 0x030201, 0x060504 },
        { "NSCodec data cut short", kRdpCodecIdNSCodec, 2, 2, Bytes(nsc.begin(), nsc.begin() + 19), false, 0, 0 },
        { "RemoteFX data cut short", kRdpCodecIdRemoteFx, 2, 2, Bytes(rfx.begin(), rfx.end() - 9), false, 0, 0 },
    };
    for (const Case& c : cases) {
        rdpGdi gdi(4, 4);
        gdi.sessionBpp = 24;
        std::fill(gdi.primary.begin(), gdi.primary.end(), 0x55);
        CACHE_BITMAP_V3_ORDER v3 {};
        v3.bpp = 24;
        v3.cacheIndex = 7;
        v3.bitmapData = { 32, c.codec, c.width, c.height, uint32_t(c.data.size()), c.data.data() };
        if (c.codec == 9)
            v3.bitmapData.bpp = 0; // the order's 24 bits
        EXPECT_EQ(gdi.cacheBitmapV3(bitmaps.get(), &v3), c.stored) << c.name;
        EXPECT_EQ(gdi.refused, c.stored ? 0u : 1u) << c.name;
        if (!c.stored) {
            EXPECT_EQ(bitmaps->get(0, 7), nullptr) << c.name;
            continue;
        }
        MEMBLT_ORDER blt { 0, 0, 0, 0, 2, 1, 0xCC, 0, 0, 7, nullptr };
        ASSERT_TRUE(gdi.memBlt(bitmaps.get(), &blt)) << c.name;
        EXPECT_EQ(pixelAt(gdi, 0, 0), c.first) << c.name;
        EXPECT_EQ(pixelAt(gdi, 1, 0), c.second) << c.name;
        bitmaps = nMake<rdpBitmapCache>(settings);
    }
}

TEST_F(Fixture, CacheColorTablesBrushesAndGlyphs)
{
    rdpGdi gdi(4, 4);
    gdi.sessionBpp = 24;
    // Colour tables are kept as 1024 bytes at indices below 6.
    auto palettes = nMake<rdpPaletteCache>(settings);
    CACHE_COLOR_TABLE_ORDER table {};
    table.cacheIndex = 2;
    table.colorTable[1] = 0x00112233;
    EXPECT_TRUE(gdi.cacheColorTable(palettes.get(), &table));
    ASSERT_NE(palettes->get(2), nullptr);
    EXPECT_EQ(palettes->get(2)[4], 0x33);
    table.cacheIndex = 6;
    EXPECT_FALSE(gdi.cacheColorTable(palettes.get(), &table));
}

} // namespace

namespace {

TEST(GdiFormatTest, BufferFromFlags)
{
    struct Case {
        uint32_t depth, flags, bits, bytes, format;
    } const cases[] = {
        { 16, 9, 16, 2, 0x10010565 }, { 16, 11, 16, 2, 0x10020565 }, { 32, 33, 32, 4, 0x20010888 },
        { 32, 35, 32, 4, 0x20020888 }, { 8, 32, 32, 4, 0x20010888 }, // flag 32 without 8
        { 24, 16, 24, 3, 0x20010888 }, // flag 16 alone keeps the 32-bit word
        { 24, 8, 16, 2, 0x10010565 }, { 15, 13, 16, 2, 0x10010565 }, // 5-5-5 leaves the word alone
    };
    for (const Case& c : cases) {
        uint32_t bits = 0, bytes = 0, format = 0;
        EXPECT_EQ(gdi_buffer_layout(c.depth, c.flags, &bits, &bytes, &format), c.bytes != 3) << c.flags;
        EXPECT_EQ(bits, c.bits) << c.depth << " " << c.flags;
        EXPECT_EQ(bytes, c.bytes) << c.depth << " " << c.flags;
        EXPECT_EQ(format, c.format) << c.depth << " " << c.flags;
    }
}

// A 16-bit buffer: orders, cached bitmaps, brushes and glyphs all draw 5-6-5 pixels, and a resize to the same size
// keeps the buffer while another size replaces it.
TEST_F(Fixture, SixteenBitBuffer)
{
    rdpGdi gdi(8, 4, 16, kGdiFlag16 | kGdiFlagAlpha);
    ASSERT_EQ(gdi.bytesPerPixel, 2u);
    ASSERT_EQ(gdi.stride, 16u);
    auto at = [&gdi](uint32_t x, uint32_t y) {
        const uint8_t* p = gdi.primary.data() + y * gdi.stride + x * 2;
        return uint32_t(p[0] | p[1] << 8);
    };
    OPAQUE_RECT_ORDER fill { 0, 0, 8, 4, 0x07E0 }; // green in the session's 5-6-5
    gdi.opaqueRect(&fill);
    EXPECT_EQ(at(7, 3), 0x07E0u);
    // A cached 16-bit bitmap (bottom-up rows) copied with SRCCOPY.
    std::vector<uint8_t> raw = { 0x1F, 0x00, 0x00, 0xF8 };
    CACHE_BITMAP_ORDER order { 1, 16, 1, 2, uint32_t(raw.size()), 0, false, raw.data(), nullptr };
    ASSERT_TRUE(gdi.cacheBitmap(bitmaps.get(), &order));
    MEMBLT_ORDER blt { 1, 0, 2, 0, 1, 2, 0xCC, 0, 0, 0, nullptr };
    EXPECT_TRUE(gdi.memBlt(bitmaps.get(), &blt));
    EXPECT_EQ(at(2, 0), 0xF800u);
    EXPECT_EQ(at(2, 1), 0x001Fu);
    // A hatched PatBlt and a glyph in the text colour.
    PATBLT_ORDER pat {};
    pat.nLeftRect = 4;
    pat.nTopRect = 0;
    pat.nWidth = 4;
    pat.nHeight = 1;
    pat.bRop = 0xF0;
    pat.backColor = 0xFFFF;
    pat.foreColor = 0x0000;
    pat.brush.style = 2;
    pat.brush.hatch = 1; // column 4 clear: the foreground
    EXPECT_TRUE(gdi.patBlt(&pat));
    EXPECT_EQ(at(4, 0), 0x0000u);
    EXPECT_EQ(at(5, 0), 0xFFFFu);
    uint8_t bits[1] = { 0x80 };
    GLYPH_DATA g { 2, 0, 0, 1, 1, 1, bits };
    ASSERT_TRUE(gdi.cacheGlyph(glyphs.get(), 7, g));
    std::vector<uint8_t> one = { 2 };
    GdiGlyphString s {};
    s.cacheId = 7;
    s.ulCharInc = 1;
    s.backColor = 0xF800;
    s.x = 6;
    s.y = 3;
    s.data = one.data();
    s.length = 1;
    gdi.drawGlyphString(glyphs.get(), s);
    EXPECT_EQ(at(6, 3), 0xF800u);
    EXPECT_EQ(at(5, 3), 0x07E0u);
    const uint8_t* before = gdi.primary.data();
    gdi.resize(8, 4);
    EXPECT_EQ(gdi.primary.data(), before);
    EXPECT_EQ(at(6, 3), 0xF800u);
    gdi.resize(4, 2);
    EXPECT_EQ(gdi.primary.size(), 4u * 2 * 2);
}

} // namespace

namespace {

TEST(GdiRegistryTest, BitmapObjectsPaintAndSwitchSurfaces)
{
    rdpGdi gdi(32, 32);
    RdpUpdateObject update;
    gdi.registerUpdateCallbacks(&update);
    std::unique_ptr<RdpBitmapBase> bitmap(update.graphics.bitmapFactory(nullptr));
    // 16 bpp, bottom-up rows of 10 x 10 red pixels.
    std::vector<uint8_t> raw(10 * 10 * 2);
    for (size_t i = 0; i < raw.size(); i += 2)
        raw[i + 1] = 0xF8;
    bitmap->decompress(nullptr, raw.data(), 10, 10, 16, uint32_t(raw.size()), false);
    bitmap->setRectangle(10, 20, 19, 29);
    bitmap->newBitmap(nullptr);
    bitmap->paint(nullptr);
    EXPECT_EQ(pixelAt(gdi, 10, 20), 0xFF0000u);
    EXPECT_EQ(pixelAt(gdi, 19, 29), 0xFF0000u);
    EXPECT_EQ(pixelAt(gdi, 20, 29), 0u);
    EXPECT_EQ(pixelAt(gdi, 9, 20), 0u);
    // set-surface: the bitmap becomes the target, and the primary again with the flag.
    bitmap->setSurface(nullptr, false);
    EXPECT_EQ(gdi.offscreenTarget(), bitmap.get());
    bitmap->setSurface(nullptr, true);
    EXPECT_EQ(gdi.offscreenTarget(), nullptr);
}

} // namespace
