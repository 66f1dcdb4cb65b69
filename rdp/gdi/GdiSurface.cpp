#include "rdp/gdi/GdiSurface.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "CvShared/NLogger.h"
#include "rdp/codec/ImageCopy.h"
#include "rdp/codec/Interleaved.h"
#include "rdp/core/freerdp.h"
#include "rdp/core/settings.h"
#include "rdp/gdi/Cache.h"
#include "rdp/gdi/GdiSurfaceBits.h"

namespace {

const char kTag[] = "freerdp.gdi";

// The pixel layout of a bitmap of bpp (values little-endian, 24 and 32 bpp blue first); 0 when unsupported.
uint32_t formatOf(uint32_t bpp)
{
    switch (bpp) {
    case 8:
        return kRdpFormatIndexed8;
    case 15:
        return kRdpFormatRGB555;
    case 16:
        return kRdpFormatRGB565;
    case 24:
        return kRdpFormatRGB24;
    case 32:
        return kRdpFormatXRGB32;
    default:
        return 0;
    }
}

} // namespace

rdpGdi::rdpGdi(uint32_t w, uint32_t h)
{
    resize(w, h);
}

void rdpGdi::resize(uint32_t w, uint32_t h)
{
    width = std::min<uint32_t>(w, kInterleavedMaxSide);
    height = std::min<uint32_t>(h, kInterleavedMaxSide);
    stride = width * 4;
    primary.assign(size_t(stride) * height, 0);
    invalidLeft = invalidTop = invalidRight = invalidBottom = 0;
}

void GdiBitmapObject::decompress(rdpContext*, const uint8_t* bytes, uint32_t w, uint32_t h, uint32_t bitsPerPixel,
    uint32_t byteCount, bool isCompressed)
{
    decode(bytes, w, h, bitsPerPixel, byteCount, isCompressed, nullptr);
}

bool GdiBitmapObject::decode(const uint8_t* bytes, uint32_t w, uint32_t h, uint32_t bitsPerPixel, uint32_t byteCount,
    bool isCompressed, const uint8_t* palette)
{
    std::free(data);
    data = nullptr;
    length = 0;
    width = height = 0;
    uint32_t format = formatOf(bitsPerPixel);
    if (!format || !bytes || w == 0 || h == 0 || w > kInterleavedMaxSide || h > kInterleavedMaxSide)
        return false;
    const size_t row = size_t(w) * rdp_format_bytes(format);
    std::vector<uint8_t> pixels;
    const uint8_t* src = bytes;
    if (isCompressed) {
        pixels.resize(row * h);
        if (!bitmap_interleaved_decode(
                bytes, pixels.data(), int(w), int(h), byteCount, int(bitsPerPixel), int(bitsPerPixel), false))
            return false;
        src = pixels.data();
    } else {
        if (size_t(byteCount) < row * h)
            return false;
        format |= kRdpFormatFlipped;
    }
    static const uint8_t kGrey[1024] = {};
    const size_t size = size_t(w) * h * 4;
    auto* out = static_cast<uint8_t*>(std::calloc(size, 1));
    if (!out)
        return false;
    if (image_copy_convert(out, kRdpFormatXRGB32, int32_t(w) * 4, 0, 0, int32_t(w), int32_t(h), src, format,
            int32_t(row), 0, 0, palette ? palette : kGrey)
        != 1) {
        std::free(out);
        return false;
    }
    data = out;
    length = uint32_t(size);
    width = w;
    height = h;
    bpp = 32;
    compressed = false;
    return true;
}

bool rdpGdi::cacheBitmapV2(rdpBitmapCache* cache, const CACHE_BITMAP_V2_ORDER* order)
{
    auto* bitmap = new GdiBitmapObject;
    // The order's depth codes know no 15 bpp: a 15-bit session's bitmaps come as 16 and hold 5-5-5 pixels.
    uint32_t depth = order->bitmapBpp ? order->bitmapBpp : sessionBpp;
    if (depth == 16 && sessionBpp == 15)
        depth = 15;
    if (!bitmap->decode(order->bitmapDataStream, order->bitmapWidth, order->bitmapHeight, depth, order->bitmapLength,
            order->compressed, paletteBGRX)
        || !cache->put(order->cacheId, order->cacheIndex, bitmap)) {
        delete bitmap;
        ++refused;
        return false;
    }
    return true;
}

void rdpGdi::setBounds(const RdpBounds* b)
{
    hasBounds = b != nullptr;
    if (b)
        bounds = *b;
}

bool rdpGdi::clip(int32_t& x, int32_t& y, int32_t& w, int32_t& h, int32_t& sx, int32_t& sy) const
{
    int64_t left = 0, top = 0, right = width, bottom = height;
    if (hasBounds) {
        left = std::max<int64_t>(left, bounds.left);
        top = std::max<int64_t>(top, bounds.top);
        right = std::min<int64_t>(right, int64_t(bounds.right) + 1);
        bottom = std::min<int64_t>(bottom, int64_t(bounds.bottom) + 1);
    }
    int64_t x0 = std::max<int64_t>(x, left), y0 = std::max<int64_t>(y, top);
    int64_t x1 = std::min<int64_t>(int64_t(x) + w, right), y1 = std::min<int64_t>(int64_t(y) + h, bottom);
    if (x1 <= x0 || y1 <= y0)
        return false;
    sx += int32_t(x0 - x);
    sy += int32_t(y0 - y);
    x = int32_t(x0);
    y = int32_t(y0);
    w = int32_t(x1 - x0);
    h = int32_t(y1 - y0);
    return true;
}

bool rdpGdi::memBlt(rdpBitmapCache* cache, const MEMBLT_ORDER* order)
{
    const RdpBitmapBase* bitmap = cache->get(order->cacheId & 0xFF, order->cacheIndex);
    if (!bitmap || !bitmap->data || order->bRop != 0xCC) {
        if (bitmap && order->bRop != 0xCC)
            NLog(kTag, this, kNLogDebug, "MemBlt raster operation 0x%02X not drawn\n", order->bRop);
        ++refused;
        return false;
    }
    int32_t x = order->nLeftRect, y = order->nTopRect, w = order->nWidth, h = order->nHeight;
    int32_t sx = order->nXSrc, sy = order->nYSrc;
    // The source rectangle must lie inside the bitmap: trim what does not.
    if (sx < 0 || sy < 0 || w <= 0 || h <= 0)
        return false;
    w = int32_t(std::min<int64_t>(w, int64_t(bitmap->width) - sx));
    h = int32_t(std::min<int64_t>(h, int64_t(bitmap->height) - sy));
    if (w <= 0 || h <= 0 || !clip(x, y, w, h, sx, sy))
        return true;
    image_copy_convert(primary.data(), kRdpFormatXRGB32, int32_t(stride), x, y, w, h, bitmap->data, kRdpFormatXRGB32,
        int32_t(bitmap->width) * 4, sx, sy, nullptr);
    invalidate(x, y, w, h);
    return true;
}

uint32_t rdpGdi::sessionColour(uint32_t colour) const
{
    switch (sessionBpp) {
    case 8: {
        const uint8_t* entry = paletteBGRX + (colour & 0xFF) * 4;
        return uint32_t(entry[2]) << 16 | uint32_t(entry[1]) << 8 | entry[0];
    }
    case 15: {
        uint32_t r = colour >> 10 & 31, g = colour >> 5 & 31, b = colour & 31;
        return (r << 3 | r >> 2) << 16 | (g << 3 | g >> 2) << 8 | (b << 3 | b >> 2);
    }
    case 16: {
        uint32_t r = colour >> 11 & 31, g = colour >> 5 & 63, b = colour & 31;
        return (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
    }
    default: // red in the low byte
        return (colour & 0xFF) << 16 | (colour & 0xFF00) | (colour >> 16 & 0xFF);
    }
}

void rdpGdi::opaqueRect(const OPAQUE_RECT_ORDER* order)
{
    int32_t x = order->nLeftRect, y = order->nTopRect, w = order->nWidth, h = order->nHeight, sx = 0, sy = 0;
    if (w <= 0 || h <= 0 || !clip(x, y, w, h, sx, sy))
        return;
    image_fill(primary.data(), kRdpFormatXRGB32, int32_t(stride), x, y, w, h, sessionColour(order->color));
    invalidate(x, y, w, h);
}

void rdpGdi::registerUpdateCallbacks(RdpUpdateObject* update, rdpBitmapCache* cache)
{
    update->SetBounds.append([this](rdpContext*, const RdpBounds* b) { setBounds(b); });
    update->OpaqueRect.append([this](rdpContext*, const OPAQUE_RECT_ORDER* o) { opaqueRect(o); });
    if (cache) {
        update->CacheBitmapV2.append(
            [this, cache](rdpContext*, const CACHE_BITMAP_V2_ORDER* o) { cacheBitmapV2(cache, o); });
        update->MemBlt.append([this, cache](rdpContext*, const MEMBLT_ORDER* o) { memBlt(cache, o); });
    }
    update->BitmapUpdate.append([this](rdpContext*, const RdpBitmapUpdate* u) { bitmapUpdate(u); });
    update->SurfaceBits.append(gdi_surface_bits_handler(this));
    update->Palette.append([this](rdpContext*, const RdpPaletteUpdate* p) { palette(p); });
    update->DesktopResize.append([this](rdpContext* context, const RdpNoRecord*) {
        if (context && context->settings)
            resize(context->settings->desktopWidth, context->settings->desktopHeight);
    });
}

void rdpGdi::palette(const RdpPaletteUpdate* update)
{
    uint32_t count = std::min<uint32_t>(update->number, 256);
    for (uint32_t i = 0; i < count; ++i) {
        paletteBGRX[i * 4 + 0] = update->entries[i].blue;
        paletteBGRX[i * 4 + 1] = update->entries[i].green;
        paletteBGRX[i * 4 + 2] = update->entries[i].red;
        paletteBGRX[i * 4 + 3] = 0xFF;
    }
}

uint32_t rdpGdi::bitmapUpdate(const RdpBitmapUpdate* update)
{
    uint32_t drawn = 0;
    for (uint32_t i = 0; i < update->number; ++i) {
        if (drawRectangle(update->rectangles[i]))
            ++drawn;
        else
            ++refused;
    }
    return drawn;
}

bool rdpGdi::drawRectangle(const RdpBitmapData& d)
{
    GdiBitmapObject bitmap;
    if (!bitmap.decode(
            d.bitmapDataStream, d.width, d.height, d.bitsPerPixel, d.bitmapLength, d.compressed, paletteBGRX)) {
        NLog(kTag, this, kNLogDebug, "bitmap %ux%u at %u bpp refused\n", d.width, d.height, d.bitsPerPixel);
        return false;
    }
    // The part of the bitmap inside both its destination rectangle and the surface.
    int64_t w = std::min<int64_t>(int64_t(d.destRight) - d.destLeft + 1, d.width);
    int64_t h = std::min<int64_t>(int64_t(d.destBottom) - d.destTop + 1, d.height);
    w = std::min<int64_t>(w, int64_t(width) - d.destLeft);
    h = std::min<int64_t>(h, int64_t(height) - d.destTop);
    if (w <= 0 || h <= 0)
        return true;
    image_copy_convert(primary.data(), kRdpFormatXRGB32, int32_t(stride), int32_t(d.destLeft), int32_t(d.destTop),
        int32_t(w), int32_t(h), bitmap.data, kRdpFormatXRGB32, int32_t(bitmap.width) * 4, 0, 0, nullptr);
    invalidate(int32_t(d.destLeft), int32_t(d.destTop), int32_t(w), int32_t(h));
    return true;
}

void rdpGdi::invalidate(int32_t x, int32_t y, int32_t w, int32_t h)
{
    if (invalidRight <= invalidLeft) {
        invalidLeft = x;
        invalidTop = y;
        invalidRight = x + w;
        invalidBottom = y + h;
        return;
    }
    invalidLeft = std::min(invalidLeft, x);
    invalidTop = std::min(invalidTop, y);
    invalidRight = std::max(invalidRight, x + w);
    invalidBottom = std::max(invalidBottom, y + h);
}
