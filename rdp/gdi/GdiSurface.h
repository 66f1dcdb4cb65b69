// The primary surface bitmap updates draw into: 32-bit pixels (B, G, R, X bytes) of the desktop size, the palette
// of 8-bpp sessions, and the area drawn since the last time the owner took it.
#pragma once

#include <cstdint>
#include <vector>

#include "rdp/core/update.h"

class rdpBitmapCache;

// A bitmap of the caches, held as 32-bit pixels (B, G, R, X bytes), rows top-down.
class GdiBitmapObject : public RdpBitmapBase {
public:
    void newBitmap(rdpContext*) override { }
    void freeBitmap(rdpContext*) override { }
    void paint(rdpContext*) override { }
    // Decoded (interleaved RLE or planar when compressed, else bottom-up rows) and converted; on failure the
    // bitmap keeps no pixels.
    void decompress(rdpContext* context, const uint8_t* bytes, uint32_t w, uint32_t h, uint32_t bitsPerPixel,
        uint32_t byteCount, bool isCompressed) override;
    void setSurface(rdpContext*, bool) override { }
    bool decode(const uint8_t* bytes, uint32_t w, uint32_t h, uint32_t bitsPerPixel, uint32_t byteCount,
        bool isCompressed, const uint8_t* palette);
};

class rdpGdi {
public:
    rdpGdi(uint32_t width, uint32_t height);

    // Subscribes to the update object's bitmap, palette, bounds and resize lists, and with a cache to its
    // cached-bitmap and MemBlt lists.
    void registerUpdateCallbacks(RdpUpdateObject* update, rdpBitmapCache* cache = nullptr);
    // The decoded bitmap stored at (cell, index); false when it does not decode or the index is invalid.
    bool cacheBitmapV2(rdpBitmapCache* cache, const CACHE_BITMAP_V2_ORDER* order);
    // A source copy of the cached bitmap, clipped to it, the bounds and the surface; other raster operations and
    // missing bitmaps are refused.
    bool memBlt(rdpBitmapCache* cache, const MEMBLT_ORDER* order);
    void setBounds(const RdpBounds* bounds);
    // The rectangle filled with the order's colour (session depth), clipped to the bounds and the surface.
    void opaqueRect(const OPAQUE_RECT_ORDER* order);
    // Each rectangle decoded (compressed: interleaved RLE or planar; else bottom-up rows), converted and clipped to
    // the surface. Returns the rectangles drawn; a refused one draws nothing and is counted in refused.
    uint32_t bitmapUpdate(const RdpBitmapUpdate* update);
    void palette(const RdpPaletteUpdate* update);
    // New desktop size: the surface is cleared.
    void resize(uint32_t width, uint32_t height);

    uint32_t width, height;
    uint32_t stride;
    std::vector<uint8_t> primary;
    uint8_t paletteBGRX[1024] = {};
    uint32_t refused = 0;
    uint32_t sessionBpp = 32; // for cached bitmaps that give none
    bool hasBounds = false;
    RdpBounds bounds {};
    // Union of what was drawn; empty when invalidRight <= invalidLeft.
    int32_t invalidLeft = 0, invalidTop = 0, invalidRight = 0, invalidBottom = 0;

private:
    bool drawRectangle(const RdpBitmapData& data);
    bool clip(int32_t& x, int32_t& y, int32_t& w, int32_t& h, int32_t& sx, int32_t& sy) const;
    void invalidate(int32_t x, int32_t y, int32_t w, int32_t h);
    // A colour of the session's depth as the surface's 0xRRGGBB.
    uint32_t sessionColour(uint32_t colour) const;
};
