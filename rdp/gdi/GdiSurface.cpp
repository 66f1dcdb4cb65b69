#include "rdp/gdi/GdiSurface.h"

#include <algorithm>
#include <cstring>

#include "CvShared/NLogger.h"
#include "rdp/codec/ImageCopy.h"
#include "rdp/codec/Interleaved.h"
#include "rdp/core/freerdp.h"
#include "rdp/core/settings.h"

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

void rdpGdi::registerUpdateCallbacks(RdpUpdateObject* update)
{
    update->BitmapUpdate.append([this](rdpContext*, const RdpBitmapUpdate* u) { bitmapUpdate(u); });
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
    uint32_t format = formatOf(d.bitsPerPixel);
    if (!format || d.width == 0 || d.height == 0 || d.width > kInterleavedMaxSide || d.height > kInterleavedMaxSide
        || !d.bitmapDataStream) {
        NLog(kTag, this, kNLogDebug, "bitmap %ux%u at %u bpp refused\n", d.width, d.height, d.bitsPerPixel);
        return false;
    }
    const uint32_t bytes = rdp_format_bytes(format);
    const size_t row = size_t(d.width) * bytes;
    std::vector<uint8_t> pixels;
    const uint8_t* src;
    int32_t srcStep;
    if (d.compressed) {
        pixels.resize(row * d.height);
        if (!bitmap_interleaved_decode(d.bitmapDataStream, pixels.data(), int(d.width), int(d.height), d.bitmapLength,
                int(d.bitsPerPixel), int(d.bitsPerPixel), false)) {
            NLog(kTag, this, kNLogDebug, "bitmap decompression failed\n");
            return false;
        }
        src = pixels.data();
        srcStep = int32_t(row);
    } else {
        // Uncompressed rows come bottom-up; they must all be there.
        if (size_t(d.bitmapLength) < row * d.height)
            return false;
        src = d.bitmapDataStream;
        srcStep = int32_t(row);
        format |= kRdpFormatFlipped;
    }
    // The part of the bitmap inside both its destination rectangle and the surface.
    int64_t w = std::min<int64_t>(int64_t(d.destRight) - d.destLeft + 1, d.width);
    int64_t h = std::min<int64_t>(int64_t(d.destBottom) - d.destTop + 1, d.height);
    w = std::min<int64_t>(w, int64_t(width) - d.destLeft);
    h = std::min<int64_t>(h, int64_t(height) - d.destTop);
    if (w <= 0 || h <= 0)
        return true;
    int32_t ySrc = 0;
    if (!d.compressed) {
        // A flipped source names its rows from the bottom: keep its top rows.
        ySrc = int32_t(d.height - uint32_t(h));
    }
    if (image_copy_convert(primary.data(), kRdpFormatXRGB32, int32_t(stride), int32_t(d.destLeft), int32_t(d.destTop),
            int32_t(w), int32_t(h), src, format, srcStep, 0, ySrc, paletteBGRX)
        != 1)
        return false;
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
