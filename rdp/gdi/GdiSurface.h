// The primary surface bitmap updates draw into: 32-bit pixels (B, G, R, X bytes) of the desktop size, the palette
// of 8-bpp sessions, and the area drawn since the last time the owner took it.
#pragma once

#include <cstdint>
#include <vector>

#include "rdp/core/update.h"

class rdpGdi {
public:
    rdpGdi(uint32_t width, uint32_t height);

    // Subscribes to the update object's bitmap and palette lists.
    void registerUpdateCallbacks(RdpUpdateObject* update);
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
    // Union of what was drawn; empty when invalidRight <= invalidLeft.
    int32_t invalidLeft = 0, invalidTop = 0, invalidRight = 0, invalidBottom = 0;

private:
    bool drawRectangle(const RdpBitmapData& data);
    void invalidate(int32_t x, int32_t y, int32_t w, int32_t h);
};
