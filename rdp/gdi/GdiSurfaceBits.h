// Surface-bits commands drawn into the GDI's primary surface: RemoteFX messages (codec id 3) clipped by their
// rectangles, and NSCodec bitmaps (codec id 1); the same decoders serve cached bitmaps. The GDI keeps one, so its
// decoder contexts (and RemoteFX header state) live as long as the GDI.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "rdp/core/update.h"

class rdpGdi;
struct RfxContext;
struct NSCodecContext;

class GdiSurfaceBits {
public:
    explicit GdiSurfaceBits(rdpGdi* gdi);
    ~GdiSurfaceBits();
    GdiSurfaceBits(const GdiSurfaceBits&) = delete;
    GdiSurfaceBits& operator=(const GdiSurfaceBits&) = delete;

    // false when the codec is unknown or the data does not decode; nothing is drawn then.
    bool draw(const RdpSurfaceBits* bits);
    // The bitmap of a cache order in one of the two codecs as w x h 32-bit pixels (blue, green, red, x), rows
    // top-down: for RemoteFX the top left of the message's first tile (w and h at most 64), for NSCodec the whole
    // bitmap. false for another codec or data that does not decode.
    bool decodeBitmap(uint32_t codecId, const uint8_t* data, uint32_t length, uint32_t w, uint32_t h, uint32_t bpp,
        std::vector<uint8_t>* pixels);

private:
    // The decoder contexts, made on first use; false without memory.
    bool makeRemoteFx();
    bool makeNSCodec();
    bool drawRemoteFx(const RdpSurfaceBits* bits);
    bool drawNSCodec(const RdpSurfaceBits* bits);
    // Copies 32-bit pixels to (x, y) of the surface, clipped to it, and records the area drawn.
    void blit(const uint8_t* src, uint32_t srcStride, int64_t x, int64_t y, int64_t w, int64_t h);

    rdpGdi* m_gdi;
    RfxContext* m_rfx = nullptr;
    NSCodecContext* m_nsc = nullptr;
};

// A SurfaceBits handler that draws through the GDI's decoders; refused commands count in gdi->refused.
RdpHandlerList<RdpSurfaceBits>::Handler gdi_surface_bits_handler(rdpGdi* gdi);
