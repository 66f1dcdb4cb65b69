// Bitmap updates onto the primary surface: compressed and uncompressed rectangles at each depth, the palette,
// clipping to the destination and the surface, refused rectangles and the drawn area.
#include "rdp/gdi/GdiSurface.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

#include "rdp/core/settings.h"
#include "rdp/gdi/Cache.h"

namespace {

uint32_t pixelAt(const rdpGdi& gdi, uint32_t x, uint32_t y)
{
    const uint8_t* p = gdi.primary.data() + size_t(y) * gdi.stride + size_t(x) * 4;
    return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

RdpBitmapData rect(
    uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t bpp, bool compressed, const std::vector<uint8_t>& bytes)
{
    return { x, y, x + w - 1, y + h - 1, w, h, bpp, 0, compressed, uint32_t(bytes.size()), bytes.data() };
}

TEST(GdiSurfaceTest, BitmapUpdates)
{
    rdpGdi gdi(8, 4);
    RdpPaletteUpdate palette {};
    palette.number = 2;
    palette.entries[1] = { 0x12, 0x34, 0x56 };
    gdi.palette(&palette);
    // 8 bpp compressed: white then palette entry 1 on the bottom row; colour run of 1 above.
    std::vector<uint8_t> rle8 = { 0xFD, 0x61, 0x01, 0x62, 0x01 };
    // 16 bpp uncompressed, bottom-up: bottom row red, top row blue (5-6-5).
    std::vector<uint8_t> raw16 = { 0x00, 0xF8, 0x00, 0xF8, 0x1F, 0x00, 0x1F, 0x00 };
    // 24 bpp compressed, blue first: a 2 x 1 colour image at the right edge, half outside the surface.
    std::vector<uint8_t> rle24 = { 0x82, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06 };
    RdpBitmapData rects[]
        = { rect(0, 0, 2, 2, 8, true, rle8), rect(2, 0, 2, 2, 16, false, raw16), rect(7, 3, 2, 1, 24, true, rle24) };
    RdpBitmapUpdate update { 3, rects };
    EXPECT_EQ(gdi.bitmapUpdate(&update), 3u);
    EXPECT_EQ(pixelAt(gdi, 0, 1), 0u); // white is index 0xFF: the unset entry 255
    EXPECT_EQ(pixelAt(gdi, 1, 1), 0x123456u);
    EXPECT_EQ(pixelAt(gdi, 0, 0), 0x123456u);
    EXPECT_EQ(pixelAt(gdi, 2, 0), 0x0000FFu);
    EXPECT_EQ(pixelAt(gdi, 3, 1), 0xFF0000u);
    EXPECT_EQ(pixelAt(gdi, 7, 3), 0x030201u);
    EXPECT_EQ(gdi.invalidLeft, 0);
    EXPECT_EQ(gdi.invalidRight, 8);
    EXPECT_EQ(gdi.invalidBottom, 4);
}

TEST(GdiSurfaceTest, RefusedRectangles)
{
    rdpGdi gdi(4, 4);
    std::vector<uint8_t> shortRaw = { 0, 0, 0 };
    std::vector<uint8_t> badRle = { 0xF5 };
    std::vector<uint8_t> any = { 0xFD };
    RdpBitmapData rects[] = { rect(0, 0, 2, 1, 16, false, shortRaw), rect(0, 0, 1, 1, 8, true, badRle),
        rect(0, 0, 1, 1, 12, true, any), rect(0, 0, 9000, 1, 8, true, any) };
    RdpBitmapUpdate update { 4, rects };
    EXPECT_EQ(gdi.bitmapUpdate(&update), 0u);
    EXPECT_EQ(gdi.refused, 4u);
    for (uint8_t byte : gdi.primary)
        EXPECT_EQ(byte, 0);
    EXPECT_LE(gdi.invalidRight, gdi.invalidLeft);
    // Wholly outside the surface: nothing drawn, not refused.
    RdpBitmapData outside = rect(10, 10, 1, 1, 8, true, any);
    RdpBitmapUpdate far { 1, &outside };
    EXPECT_EQ(gdi.bitmapUpdate(&far), 1u);
    EXPECT_LE(gdi.invalidRight, gdi.invalidLeft);
    gdi.resize(16, 2);
    EXPECT_EQ(gdi.primary.size(), 16u * 2 * 4);
}

TEST(GdiSurfaceTest, CachedBitmapsAndMemBlt)
{
    rdpSettings* settings = freerdp_settings_new(nullptr);
    settings->bitmapCacheV2NumCells = 1;
    settings->bitmapCacheV2CellInfo[0].numEntries = 4;
    {
        auto cache = nMake<rdpBitmapCache>(settings);
        rdpGdi gdi(6, 6);
        gdi.sessionBpp = 15;
        // A 2 x 2 bitmap at depth 0 (the session's): 5-5-5 pixels, bottom row first.
        std::vector<uint8_t> raw = { 0x00, 0x7C, 0x00, 0x7C, 0x1F, 0x00, 0xE0, 0x03 };
        CACHE_BITMAP_V2_ORDER order {};
        order.bitmapWidth = order.bitmapHeight = 2;
        order.bitmapLength = uint32_t(raw.size());
        order.bitmapDataStream = raw.data();
        order.cacheIndex = 1;
        ASSERT_TRUE(gdi.cacheBitmapV2(cache.get(), &order));
        // Index past the cell: refused, nothing stored.
        order.cacheIndex = 5;
        EXPECT_FALSE(gdi.cacheBitmapV2(cache.get(), &order));
        // Short data: refused.
        order.cacheIndex = 2;
        order.bitmapLength = 7;
        EXPECT_FALSE(gdi.cacheBitmapV2(cache.get(), &order));
        EXPECT_EQ(cache->get(0, 2), nullptr);

        MEMBLT_ORDER blt {};
        blt.cacheIndex = 1;
        blt.bRop = 0xCC;
        blt.nLeftRect = 5;
        blt.nTopRect = 0;
        blt.nWidth = 2;
        blt.nHeight = 2;
        // Half outside the surface on the right.
        ASSERT_TRUE(gdi.memBlt(cache.get(), &blt));
        EXPECT_EQ(pixelAt(gdi, 5, 0), 0x0000FFu);
        EXPECT_EQ(pixelAt(gdi, 5, 1), 0xFF0000u);
        // Bounds clip and shift the source: only (1, 0) of the bitmap lands at (3, 2).
        RdpBounds bounds { 3, 2, 3, 2 };
        gdi.setBounds(&bounds);
        blt.nLeftRect = 2;
        blt.nTopRect = 2;
        ASSERT_TRUE(gdi.memBlt(cache.get(), &blt));
        EXPECT_EQ(pixelAt(gdi, 3, 2), 0x00FF00u);
        EXPECT_EQ(pixelAt(gdi, 2, 2), 0u);
        EXPECT_EQ(pixelAt(gdi, 3, 3), 0u);
        gdi.setBounds(nullptr);
        // An empty slot draws nothing; SRCINVERT combines the bitmap with what is there.
        uint32_t before = gdi.refused;
        blt.cacheIndex = 3;
        EXPECT_FALSE(gdi.memBlt(cache.get(), &blt));
        EXPECT_EQ(gdi.refused, before + 1);
        blt.cacheIndex = 1;
        blt.bRop = 0x66;
        blt.nLeftRect = 5;
        blt.nTopRect = 0;
        EXPECT_TRUE(gdi.memBlt(cache.get(), &blt));
        EXPECT_EQ(pixelAt(gdi, 5, 0), 0u);
        blt.nLeftRect = 2;
        blt.nTopRect = 2;
        // A source beyond the bitmap is trimmed to nothing.
        blt.bRop = 0xCC;
        blt.nXSrc = 2;
        EXPECT_TRUE(gdi.memBlt(cache.get(), &blt));
    }
    freerdp_settings_free(settings);
}

TEST(GdiSurfaceTest, OpaqueRectangles)
{
    rdpGdi gdi(4, 4);
    struct Case {
        uint32_t bpp, colour, expected;
    } const cases[] = {
        { 32, 0x00332211, 0x112233 },
        { 24, 0x0000FF, 0xFF0000 },
        { 16, 0xF800, 0xFF0000 },
        { 16, 0x07E0, 0x00FF00 },
        { 15, 0x001F, 0x0000FF },
    };
    for (const Case& c : cases) {
        gdi.sessionBpp = c.bpp;
        OPAQUE_RECT_ORDER order { -2, 1, 4, 9, c.colour };
        gdi.opaqueRect(&order);
        EXPECT_EQ(pixelAt(gdi, 1, 3), c.expected) << c.bpp;
        EXPECT_EQ(pixelAt(gdi, 2, 1), 0u) << "outside the rectangle";
        EXPECT_EQ(pixelAt(gdi, 0, 0), 0u) << "outside the rectangle";
    }
}

} // namespace
