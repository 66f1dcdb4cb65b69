/*
 * Decodes RemoteFX and NSCodec data, either onto the primary surface for surface-bits commands or
 * into a caller's buffer for cached bitmaps. The handler at the end passes each command to the
 * draw entry point, which picks a decoder by codec id; both decoders finish in one blit that
 * clips, converts and widens the GDI's invalid area. Each codec context is made on first use, then
 * shared by the surface and cached-bitmap paths until the destructor. Failures come back as false,
 * and for surface bits the handler counts them in the GDI's refused total.
 */
#include "rdp/gdi/GdiSurfaceBits.h"

#include <algorithm>
#include <cstring>

#include "CvShared/core/NLogger.h"
#include "rdp/codec/ImageCopy.h"
#include "rdp/codec/NSCodec.h"
#include "rdp/codec/Region16.h"
#include "rdp/codec/RemoteFX.h"
#include "rdp/gdi/GdiSurface.h"

namespace {

const char kTag[] = "freerdp.gdi";

// Pins a 64-bit coordinate to what a Rect16 can hold, so -5 becomes 0 and 70000 becomes 65535
// instead of wrapping.
uint16_t clamp16(int64_t v)
{
    return uint16_t(std::clamp<int64_t>(v, 0, 0xFFFF));
}

} // namespace

GdiSurfaceBits::GdiSurfaceBits(rdpGdi* gdi) : m_gdi(gdi) { }

GdiSurfaceBits::~GdiSurfaceBits()
{
    rfx_context_destroy(m_rfx);
    nscodec_context_destroy(m_nsc);
}

bool GdiSurfaceBits::draw(const RdpSurfaceBits* bits)
{
    if (!bits || !bits->bitmapData || bits->bitmapDataLength == 0)
        return false;
    switch (bits->codecID) {
    case kRdpCodecIdRemoteFx:
        return drawRemoteFx(bits);
    case kRdpCodecIdNSCodec:
        return drawNSCodec(bits);
    default:
        NLog(kTag, nullptr, kNLogDebug, "surface bits with unsupported codec %u\n", bits->codecID);
        return false;
    }
}

// Takes 32-bit source pixels and writes to the primary buffer even while an offscreen target is
// selected. The 64-bit parameters let x + w be formed before clipping without overflow.
void GdiSurfaceBits::blit(const uint8_t* src, uint32_t srcStride, int64_t x, int64_t y, int64_t w, int64_t h)
{
    // With x = -8 and w = 64, x0 is 0 and x1 at most 56, and the source pointer below moves 8
    // pixels (32 bytes) in, so the visible part keeps its place.
    const int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
    const int64_t x1 = std::min<int64_t>(x + w, m_gdi->width), y1 = std::min<int64_t>(y + h, m_gdi->height);
    if (x1 <= x0 || y1 <= y0)
        return;
    // The decoders write 32-bit pixels; the surface may be 16-bit.
    image_copy_convert(m_gdi->primary.data(), m_gdi->format, int32_t(m_gdi->stride), int32_t(x0), int32_t(y0),
        int32_t(x1 - x0), int32_t(y1 - y0), src + size_t(y0 - y) * srcStride + size_t(x0 - x) * 4, kRdpFormatXRGB32,
        int32_t(srcStride), 0, 0, m_gdi->paletteBGRX);
    // An empty area is replaced, not merged: a union with its zero left and top would stretch the
    // first drawing back to the surface's corner.
    if (m_gdi->invalidRight <= m_gdi->invalidLeft) {
        m_gdi->invalidLeft = int32_t(x0);
        m_gdi->invalidTop = int32_t(y0);
        m_gdi->invalidRight = int32_t(x1);
        m_gdi->invalidBottom = int32_t(y1);
    } else {
        m_gdi->invalidLeft = std::min(m_gdi->invalidLeft, int32_t(x0));
        m_gdi->invalidTop = std::min(m_gdi->invalidTop, int32_t(y0));
        m_gdi->invalidRight = std::max(m_gdi->invalidRight, int32_t(x1));
        m_gdi->invalidBottom = std::max(m_gdi->invalidBottom, int32_t(y1));
    }
}

bool GdiSurfaceBits::makeRemoteFx()
{
    if (!m_rfx) {
        m_rfx = rfx_context_create(false);
        if (!m_rfx)
            return false;
        rfx_context_reset(m_rfx, uint16_t(std::min<uint32_t>(m_gdi->width, 0xFFFF)),
            uint16_t(std::min<uint32_t>(m_gdi->height, 0xFFFF)));
    }
    return true;
}

bool GdiSurfaceBits::makeNSCodec()
{
    if (!m_nsc)
        m_nsc = nscodec_context_create();
    return m_nsc != nullptr;
}

// The output vector is touched only once decoding has succeeded; on false it keeps its former
// contents.
bool GdiSurfaceBits::decodeBitmap(uint32_t codecId, const uint8_t* data, uint32_t length, uint32_t w, uint32_t h,
    uint32_t bpp, std::vector<uint8_t>* pixels)
{
    if (!data || length == 0 || w == 0 || h == 0)
        return false;
    if (codecId == kRdpCodecIdRemoteFx) {
        // Only the message's first tile is copied out, so a bitmap may not exceed one 64 x 64
        // tile.
        if (w > 64 || h > 64 || !makeRemoteFx())
            return false;
        RfxMessage* message = rfx_process_message(m_rfx, data, length);
        if (!message) {
            NLog(kTag, nullptr, kNLogDebug, "gdi_Bitmap_Decompress: rfx Decompression Failed\n");
            return false;
        }
        const bool ok = rfx_message_tile_count(message) > 0;
        if (ok) {
            const uint8_t* tile = rfx_message_tile(message, 0)->data;
            pixels->resize(size_t(w) * h * 4);
            // Tile rows are 256 bytes apart (64 pixels of 4 bytes) while the output is packed: for
            // w = 40, 160 bytes of each row are kept.
            for (uint32_t y = 0; y < h; ++y)
                std::memcpy(pixels->data() + size_t(y) * w * 4, tile + size_t(y) * 256, size_t(w) * 4);
        }
        rfx_message_free(m_rfx, message);
        return ok;
    }
    if (codecId == kRdpCodecIdNSCodec) {
        if (w > 0xFFFF || h > 0xFFFF || !makeNSCodec())
            return false;
        if (nscodec_decode_message(m_nsc, uint16_t(bpp), uint16_t(w), uint16_t(h), data, length) != 1) {
            NLog(kTag, nullptr, kNLogDebug, "gdi_Bitmap_Decompress: nsc Decompression Failed\n");
            return false;
        }
        // Copied because the pixels belong to the context, which surface bits decode into as well.
        pixels->assign(m_nsc->pixels, m_nsc->pixels + size_t(w) * h * 4);
        return true;
    }
    return false;
}

bool GdiSurfaceBits::drawRemoteFx(const RdpSurfaceBits* bits)
{
    if (!makeRemoteFx())
        return false;
    RfxMessage* message = rfx_process_message(m_rfx, bits->bitmapData, bits->bitmapDataLength);
    if (!message) {
        NLog(kTag, nullptr, kNLogDebug, "gdi_SurfaceBits: rfx Decompression Failed\n");
        return false;
    }
    // The message's rectangles, relative to the command's destination, clip every tile.
    Region16 area;
    region16_init(&area);
    std::vector<Rect16> rects;
    for (uint32_t i = 0; i < rfx_message_rect_count(message); ++i) {
        const RfxRect* r = rfx_message_rect(message, i);
        // Right and bottom are exclusive: destLeft 100 with a rectangle at x 20, width 30 gives
        // 120 to 150.
        rects.push_back(Rect16 { clamp16(int64_t(bits->destLeft) + r->x), clamp16(int64_t(bits->destTop) + r->y),
            clamp16(int64_t(bits->destLeft) + r->x + r->width), clamp16(int64_t(bits->destTop) + r->y + r->height) });
    }
    bool ok = region16_union_rects(&area, &area, rects.data(), uint32_t(rects.size()));
    Region16 piece;
    region16_init(&piece);
    for (uint32_t t = 0; ok && t < rfx_message_tile_count(message); ++t) {
        const RfxTile* tile = rfx_message_tile(message, t);
        // Kept unclamped, since the source offset below is measured from the tile's true origin.
        const int64_t tx = int64_t(bits->destLeft) + tile->x, ty = int64_t(bits->destTop) + tile->y;
        Rect16 tileRect { clamp16(tx), clamp16(ty), clamp16(tx + 64), clamp16(ty + 64) };
        // A failure here ends the loop and returns false, but tiles already blitted stay on the
        // surface.
        if (!region16_intersect_rect(&piece, &area, &tileRect)) {
            ok = false;
            break;
        }
        uint32_t count = 0;
        const Rect16* parts = region16_rects(&piece, &count);
        for (uint32_t p = 0; p < count; ++p) {
            const Rect16& r = parts[p];
            // For ty = -10 and a part starting at row 0, the source begins 10 rows (2560 bytes)
            // into the tile.
            blit(tile->data + size_t(r.top - ty) * 256 + size_t(r.left - tx) * 4, 256, r.left, r.top,
                r.right - r.left, r.bottom - r.top);
        }
    }
    region16_uninit(&piece);
    region16_uninit(&area);
    // Freed only after the last blit, as the tiles are read through the message.
    rfx_message_free(m_rfx, message);
    return ok;
}

bool GdiSurfaceBits::drawNSCodec(const RdpSurfaceBits* bits)
{
    if (!makeNSCodec())
        return false;
    // Checked before the casts to 16 bits, where a width of 65536 would turn into 0.
    if (bits->width == 0 || bits->height == 0 || bits->width > 0xFFFF || bits->height > 0xFFFF)
        return false;
    if (nscodec_decode_message(m_nsc, uint16_t(bits->bpp), uint16_t(bits->width), uint16_t(bits->height),
            bits->bitmapData, bits->bitmapDataLength)
        != 1) {
        NLog(kTag, nullptr, kNLogDebug, "gdi_SurfaceBits: nsc Decompression Failed\n");
        return false;
    }
    blit(m_nsc->pixels, bits->width * 4, bits->destLeft, bits->destTop, bits->width, bits->height);
    return true;
}

// The returned handler holds the bare GDI pointer, so the GDI must outlive its place in the list.
RdpHandlerList<RdpSurfaceBits>::Handler gdi_surface_bits_handler(rdpGdi* gdi)
{
    return [gdi](rdpContext*, const RdpSurfaceBits* bits) {
        if (!gdi->codecs().draw(bits))
            ++gdi->refused;
    };
}
