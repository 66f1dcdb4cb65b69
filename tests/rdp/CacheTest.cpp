// The caches' index rules, ownership of what they store and the advertised offscreen budget.
#include "rdp/gdi/Cache.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

int gLiveBitmaps = 0;

class CountedBitmap : public RdpBitmapBase {
public:
    CountedBitmap(uint32_t w = 1, uint32_t h = 1)
    {
        width = w;
        height = h;
        ++gLiveBitmaps;
    }
    ~CountedBitmap() override { --gLiveBitmaps; }
    void newBitmap(rdpContext*) override { }
    void freeBitmap(rdpContext*) override { }
    void paint(rdpContext*) override { }
    void decompress(rdpContext*, const uint8_t*, uint32_t, uint32_t, uint32_t, uint32_t, bool) override { }
    void setSurface(rdpContext*, bool) override { }
};

class CountedGlyph : public RdpGlyphBase {
public:
    CountedGlyph() { ++gLiveBitmaps; }
    ~CountedGlyph() override { --gLiveBitmaps; }
    void newGlyph(rdpContext*) override { }
    void draw(rdpContext*, int32_t, int32_t) override { }
};

struct SettingsDeleter {
    void operator()(rdpSettings* s) const { freerdp_settings_free(s); }
};

std::unique_ptr<rdpSettings, SettingsDeleter> makeSettings()
{
    std::unique_ptr<rdpSettings, SettingsDeleter> s(freerdp_settings_new(nullptr));
    s->bitmapCacheV2NumCells = 2;
    s->bitmapCacheV2CellInfo[0].numEntries = 4;
    s->bitmapCacheV2CellInfo[1].numEntries = 0;
    for (auto& glyph : s->glyphCache)
        glyph = { 8, 32 };
    s->pointerCacheSize = 3;
    return s;
}

TEST(CacheTest, BitmapCells)
{
    auto settings = makeSettings();
    {
        rdpBitmapCache cache(settings.get());
        EXPECT_EQ(cache.cellCount(), 2u);
        auto* waiting = new CountedBitmap;
        ASSERT_TRUE(cache.put(0, kBitmapCacheWaitingList, waiting));
        // The waiting list is the last slot: index 0x7FFF and index == entry count name it.
        EXPECT_EQ(cache.get(0, 4), waiting);
        EXPECT_EQ(cache.get(0, kBitmapCacheWaitingList), waiting);
        EXPECT_EQ(cache.get(0, 5), nullptr);
        EXPECT_EQ(cache.get(2, 0), nullptr);
        auto* stray = new CountedBitmap;
        EXPECT_FALSE(cache.put(2, 0, stray));
        delete stray;
        // A replaced bitmap is destroyed.
        ASSERT_TRUE(cache.put(0, 1, new CountedBitmap));
        ASSERT_TRUE(cache.put(0, 1, new CountedBitmap));
        EXPECT_EQ(gLiveBitmaps, 2);
        EXPECT_TRUE(cache.put(1, 0, new CountedBitmap));
        EXPECT_EQ(cache.get(1, 0), cache.get(1, kBitmapCacheWaitingList));
    }
    EXPECT_EQ(gLiveBitmaps, 0);
}

TEST(CacheTest, GlyphsAndFragments)
{
    auto settings = makeSettings();
    {
        rdpGlyphCache cache(settings.get());
        EXPECT_EQ(cache.get(10, 0), nullptr);
        EXPECT_EQ(cache.get(0, 8), nullptr);
        EXPECT_EQ(cache.get(0, 7), nullptr); // empty slot
        RdpGlyphBase* glyph = new CountedGlyph;
        ASSERT_TRUE(cache.put(3, 7, glyph));
        EXPECT_EQ(cache.get(3, 7), glyph);
        ASSERT_TRUE(cache.put(3, 7, new CountedGlyph));
        EXPECT_EQ(gLiveBitmaps, 1);
        EXPECT_EQ(cache.maximumCellSize(3), 32u);
        EXPECT_EQ(cache.maximumCellSize(10), 0u);
        uint32_t size = 0;
        EXPECT_EQ(cache.fragmentGet(9, &size), nullptr);
        const uint8_t bytes[] = { 1, 2, 3 };
        cache.fragmentPut(9, bytes, 3);
        const uint8_t* got = cache.fragmentGet(9, &size);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(size, 3u);
        EXPECT_EQ(std::memcmp(got, bytes, 3), 0);
    }
    EXPECT_EQ(gLiveBitmaps, 0);
}

TEST(CacheTest, BrushesPointersPalettes)
{
    auto settings = makeSettings();
    rdpBrushCache brushes(settings.get());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(brushes.put(64, static_cast<uint8_t*>(std::malloc(8)), 1));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "invalid brush (1 bpp) index: 0x0040\n");
    ASSERT_TRUE(brushes.put(5, static_cast<uint8_t*>(std::calloc(8, 1)), 1));
    ASSERT_TRUE(brushes.put(5, static_cast<uint8_t*>(std::calloc(64, 1)), 8));
    uint32_t bpp = 1;
    EXPECT_NE(brushes.get(5, &bpp), nullptr);
    EXPECT_EQ(bpp, 1u);
    bpp = 16;
    EXPECT_NE(brushes.get(5, &bpp), nullptr);
    EXPECT_EQ(bpp, 8u); // the entry's depth replaces the brush's
    bpp = 8;
    EXPECT_EQ(brushes.get(6, &bpp), nullptr);

    rdpPointerCache pointers(settings.get());
    EXPECT_FALSE(pointers.put(3, nullptr));
    auto* pointer = new RdpPointerRecord;
    ASSERT_TRUE(pointers.put(2, pointer));
    EXPECT_EQ(pointers.get(2), pointer);
    EXPECT_EQ(pointers.get(3), nullptr);

    rdpPaletteCache palettes(settings.get());
    uint8_t table[1024];
    std::memset(table, 7, sizeof table);
    EXPECT_FALSE(palettes.put(6, table));
    ASSERT_TRUE(palettes.put(5, table));
    EXPECT_EQ(palettes.get(5)[1023], 7);
}

TEST(CacheTest, OffscreenSurfaces)
{
    auto settings = makeSettings();
    {
        rdpOffscreenCache cache(settings.get());
        rdpNineGridCache nineGrid(settings.get());
        // The sizes the client advertises.
        EXPECT_EQ(settings->offscreenCacheSize, 7680u);
        EXPECT_EQ(settings->offscreenCacheEntries, 2000u);
        EXPECT_EQ(settings->drawNineGridCacheSize, 2560u);
        EXPECT_EQ(cache.currentSurface, kOffscreenPrimarySurface);
        EXPECT_EQ(cache.get(2000), nullptr);
        EXPECT_EQ(cache.get(3), nullptr);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(cache.put(2000, nullptr));
        cache.remove(2000);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "invalid offscreen bitmap index: 0x07D0\ninvalid offscreen bitmap index (delete): 0x07D0\n");
        ASSERT_TRUE(cache.put(3, new CountedBitmap(1024, 1024)));
        // 7680 KB hold a 1024 x 1024 and a 1024 x 896 surface of 4 bytes, not one more row.
        EXPECT_TRUE(cache.fits(1024, 896, 4, 4));
        EXPECT_FALSE(cache.fits(1024, 897, 4, 4));
        // Replacing the stored surface does not count it twice.
        EXPECT_TRUE(cache.fits(1024, 1920, 4, 3));
        EXPECT_FALSE(cache.fits(0, 10, 4, 4));
        cache.remove(3);
        EXPECT_EQ(gLiveBitmaps, 0);
        ASSERT_TRUE(cache.put(4, new CountedBitmap));
    }
    EXPECT_EQ(gLiveBitmaps, 0);
}

} // namespace
