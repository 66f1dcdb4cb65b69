#include "rdp/gdi/GdiSurface.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "CvShared/core/NLogger.h"
#include "rdp/codec/ColorConv.h"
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

// A GdiBitmap over pixels someone else owns: deleting it leaves them alone.
void deleteBorrowed(GdiBitmap* bitmap)
{
    if (bitmap) {
        bitmap->data = nullptr;
        gdi_delete_object(bitmap);
    }
}

// Pixels a bitmap cell takes at most: 16 x 16 in cell 0, four times as many in each next one.
uint64_t cellPixels(uint32_t cell)
{
    return uint64_t(256) << (2 * std::min<uint32_t>(cell, 8));
}

} // namespace

// --- bitmap and glyph objects ---

GdiBitmapObject::~GdiBitmapObject()
{
    release();
}

void GdiBitmapObject::release()
{
    deleteBorrowed(surface);
    surface = nullptr;
    gdi_delete_dc(dc);
    dc = nullptr;
}

GdiDC* GdiBitmapObject::attach()
{
    if (dc)
        return dc;
    const uint32_t bytes = rdp_format_bytes(format);
    if (!data || width == 0 || height == 0 || size_t(length) < size_t(width) * height * bytes)
        return nullptr;
    dc = gdi_create_dc();
    surface = gdi_create_bitmap(width, height, rdp_format_color_bits(format) == 15 ? 15 : bytes * 8, data);
    if (!dc || !surface) {
        release();
        return nullptr;
    }
    dc->bytesPerPixel = bytes;
    dc->bitsPerPixel = bytes * 8;
    dc->rgb555 = rdp_format_color_bits(format) == 15;
    dc->exchange = rdp_format_type(format) == kRdpFormatTypeABGR;
    gdi_select_object(dc, surface);
    return dc;
}

bool GdiBitmapObject::allocate(uint32_t w, uint32_t h)
{
    release();
    std::free(data);
    data = nullptr;
    length = 0;
    width = height = 0;
    if (w == 0 || h == 0 || w > kInterleavedMaxSide || h > kInterleavedMaxSide)
        return false;
    const uint32_t bytes = rdp_format_bytes(format);
    data = static_cast<uint8_t*>(std::calloc(size_t(w) * h, bytes));
    if (!data)
        return false;
    width = w;
    height = h;
    length = w * h * bytes;
    bpp = bytes * 8;
    return attach() != nullptr;
}

void GdiBitmapObject::decompress(rdpContext*, const uint8_t* bytes, uint32_t w, uint32_t h, uint32_t bitsPerPixel,
    uint32_t byteCount, bool isCompressed)
{
    decode(bytes, w, h, bitsPerPixel, byteCount, isCompressed, owner ? owner->paletteBGRX : nullptr);
}

void GdiBitmapObject::paint(rdpContext*)
{
    if (!owner || !attach())
        return;
    gdi_bit_blt(owner->primaryDC(), int32_t(left), int32_t(top), int32_t(int64_t(right) - left + 1),
        int32_t(int64_t(bottom) - top + 1), dc, 0, 0, kGdiSrcCopy);
}

void GdiBitmapObject::setSurface(rdpContext*, bool primary)
{
    if (owner)
        owner->setTarget(primary || !attach() ? nullptr : this);
}

bool GdiBitmapObject::decode(const uint8_t* bytes, uint32_t w, uint32_t h, uint32_t bitsPerPixel, uint32_t byteCount,
    bool isCompressed, const uint8_t* palette)
{
    release();
    std::free(data);
    data = nullptr;
    length = 0;
    width = height = 0;
    uint32_t source = formatOf(bitsPerPixel);
    if (!source || !bytes || w == 0 || h == 0 || w > kInterleavedMaxSide || h > kInterleavedMaxSide)
        return false;
    size_t row = size_t(w) * rdp_format_bytes(source);
    std::vector<uint8_t> pixels;
    const uint8_t* src = bytes;
    // Uncompressed rows are padded to four bytes; data holding only packed rows is taken as such.
    const size_t padded = (row + 3) & ~size_t(3);
    if (!isCompressed && size_t(byteCount) >= padded * h)
        row = padded;
    if (isCompressed) {
        pixels.resize(row * h);
        if (!bitmap_interleaved_decode(
                bytes, pixels.data(), int(w), int(h), byteCount, int(bitsPerPixel), int(bitsPerPixel), false))
            return false;
        src = pixels.data();
    } else {
        if (size_t(byteCount) < row * h)
            return false;
        source |= kRdpFormatFlipped;
    }
    static const uint8_t kGrey[1024] = {};
    const uint32_t outBytes = rdp_format_bytes(format);
    const size_t size = size_t(w) * h * outBytes;
    auto* out = static_cast<uint8_t*>(std::calloc(size, 1));
    if (!out)
        return false;
    if (image_copy_convert(out, format, int32_t(w * outBytes), 0, 0, int32_t(w), int32_t(h), src, source, int32_t(row),
            0, 0, palette ? palette : kGrey)
        != 1) {
        std::free(out);
        return false;
    }
    data = out;
    length = uint32_t(size);
    width = w;
    height = h;
    bpp = outBytes * 8;
    compressed = false;
    return true;
}

GdiGlyphObject::~GdiGlyphObject()
{
    gdi_delete_object(mask);
    gdi_delete_dc(dc);
}

void GdiGlyphObject::newGlyph(rdpContext*)
{
    if (dc || cx == 0 || cy == 0 || !aj || size_t(cb) < size_t((cx + 7) / 8) * cy)
        return;
    uint8_t* bytes = glyph_convert(int(cx), int(cy), aj);
    if (!bytes)
        return;
    mask = gdi_create_bitmap(cx, cy, 1, bytes);
    dc = gdi_create_dc();
    if (!mask || !dc) {
        if (mask)
            gdi_delete_object(mask);
        else
            std::free(bytes);
        gdi_delete_dc(dc);
        mask = nullptr;
        dc = nullptr;
        return;
    }
    mask->bytesPerPixel = 1;
    mask->bitsPerPixel = 1;
    mask->scanline = cx;
    dc->bytesPerPixel = 1;
    dc->bitsPerPixel = 1;
    gdi_select_object(dc, mask);
}

void GdiGlyphObject::draw(rdpContext*, int32_t px, int32_t py)
{
    if (dc && m_owner)
        gdi_bit_blt(m_owner->target(), px, py, int32_t(cx), int32_t(cy), dc, 0, 0, kGdiDSPDxax);
}

// --- the surface ---

bool gdi_buffer_layout(
    uint32_t colourDepth, uint32_t flags, uint32_t* bitsPerPixel, uint32_t* bytesPerPixel, uint32_t* format)
{
    uint32_t bits = 32, bytes = 4;
    if (colourDepth <= 16) {
        if (flags & kGdiFlag16)
            bits = 16, bytes = 2;
    } else if (!(flags & kGdiFlag32)) {
        if (flags & kGdiFlag24)
            bits = 24, bytes = 3;
        else if (flags & kGdiFlag16)
            bits = 16, bytes = 2;
    }
    const bool exchange = flags & kGdiFlagExchange;
    uint32_t word = kRdpFormatXRGB32;
    if (bytes == 4 && exchange)
        word = kRdpFormatXBGR32;
    else if (bytes == 2)
        word = exchange ? kRdpFormatBGR565 : kRdpFormatRGB565;
    *bitsPerPixel = bits;
    *bytesPerPixel = bytes;
    *format = word;
    return bytes != 3;
}

rdpGdi::rdpGdi(uint32_t w, uint32_t h)
    : rdpGdi(w, h, 32, kGdiFlag32 | kGdiFlagAlpha)
{
}

rdpGdi::rdpGdi(uint32_t w, uint32_t h, uint32_t colourDepth, uint32_t flags)
{
    uint32_t bits = 32, bytes = 4;
    // The raster layer draws 16 and 32 bits a pixel: a 24-bit buffer is made as a 32-bit one.
    if (!gdi_buffer_layout(colourDepth, flags, &bits, &bytes, &format))
        gdi_buffer_layout(32, flags | kGdiFlag32, &bits, &bytes, &format);
    // A 16-bit buffer of 5-5-5 pixels when asked for.
    if (bytes == 2 && (flags & kGdiFlag555))
        format = flags & kGdiFlagExchange ? kRdpFormatBGR555 : kRdpFormatRGB555;
    bytesPerPixel = bytes;
    sessionBpp = colourDepth;
    m_clrconv = color_conv_create(flags & 7);
    m_primaryDC = gdi_create_dc();
    if (m_primaryDC) {
        m_primaryDC->window = gdi_create_window();
        m_primaryDC->bytesPerPixel = bytes;
        m_primaryDC->bitsPerPixel = bytes * 8;
        m_primaryDC->alpha = flags & kGdiFlagAlpha ? 1 : 0;
        m_primaryDC->exchange = flags & kGdiFlagExchange ? 1 : 0;
        m_primaryDC->rgb555 = flags & kGdiFlag555 ? 1 : 0;
    }
    resize(w, h);
}

rdpGdi::~rdpGdi()
{
    if (m_primaryDC)
        m_primaryDC->selectedObject = nullptr;
    deleteBorrowed(m_primaryBitmap);
    gdi_delete_dc(m_primaryDC);
    color_conv_destroy(m_clrconv);
}

GdiSurfaceBits& rdpGdi::codecs()
{
    if (!m_codecs)
        m_codecs = std::make_unique<GdiSurfaceBits>(this);
    return *m_codecs;
}

void rdpGdi::resize(uint32_t w, uint32_t h)
{
    w = std::min<uint32_t>(w, kInterleavedMaxSide);
    h = std::min<uint32_t>(h, kInterleavedMaxSide);
    if (m_primaryBitmap && w == width && h == height)
        return;
    width = w;
    height = h;
    stride = width * bytesPerPixel;
    primary.assign(size_t(stride) * height, 0);
    invalidLeft = invalidTop = invalidRight = invalidBottom = 0;
    m_drawing = nullptr;
    deleteBorrowed(m_primaryBitmap);
    m_primaryBitmap = gdi_create_bitmap(width, height, bytesPerPixel * 8, primary.data());
    if (m_primaryDC) {
        m_primaryDC->selectedObject = nullptr;
        if (m_primaryBitmap)
            gdi_select_object(m_primaryDC, m_primaryBitmap);
        applyClip(m_primaryDC);
    }
}

GdiDC* rdpGdi::target() const
{
    if (m_drawing && m_drawing->dc)
        return m_drawing->dc;
    return m_primaryDC;
}

uint32_t rdpGdi::sessionColour(uint32_t colour) const
{
    return color_convert(colour, int(sessionBpp), 24, m_clrconv) & 0xFFFFFF;
}

void rdpGdi::applyClip(GdiDC* dc) const
{
    if (!dc)
        return;
    if (!hasBounds) {
        gdi_set_null_clip_rgn(dc);
        return;
    }
    // The parser hands bounds over unsigned; they are signed on the wire.
    const int64_t left = int32_t(bounds.left), top = int32_t(bounds.top);
    const int64_t right = int32_t(bounds.right), bottom = int32_t(bounds.bottom);
    if (right < left || bottom < top) {
        // Nothing is inside: a clip of one pixel far outside every surface.
        gdi_set_clip_rgn(dc, -0x40000000, -0x40000000, 1, 1);
        return;
    }
    const int64_t lo = -0x10000000, hi = 0x10000000;
    const int32_t l = int32_t(std::clamp(left, lo, hi)), t = int32_t(std::clamp(top, lo, hi));
    const int32_t r = int32_t(std::clamp(right, lo, hi)), b = int32_t(std::clamp(bottom, lo, hi));
    gdi_set_clip_rgn(dc, l, t, r - l + 1, b - t + 1);
}

void rdpGdi::setBounds(const RdpBounds* b)
{
    hasBounds = b != nullptr;
    if (b)
        bounds = *b;
    applyClip(target());
    if (target() != m_primaryDC)
        applyClip(m_primaryDC);
}

void rdpGdi::takeInvalid()
{
    if (!m_primaryDC || !m_primaryDC->window)
        return;
    GdiWindow* window = m_primaryDC->window;
    if (!window->invalid->null && window->invalid->width > 0 && window->invalid->height > 0)
        invalidate(window->invalid->x, window->invalid->y, window->invalid->width, window->invalid->height);
    window->count = 0;
    window->invalid->null = 1;
}

void rdpGdi::invalidate(int32_t x, int32_t y, int32_t w, int32_t h)
{
    // Only what lies on the surface counts.
    int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
    int64_t x1 = std::min<int64_t>(int64_t(x) + w, width), y1 = std::min<int64_t>(int64_t(y) + h, height);
    if (x1 <= x0 || y1 <= y0)
        return;
    if (invalidRight <= invalidLeft) {
        invalidLeft = int32_t(x0);
        invalidTop = int32_t(y0);
        invalidRight = int32_t(x1);
        invalidBottom = int32_t(y1);
        return;
    }
    invalidLeft = std::min(invalidLeft, int32_t(x0));
    invalidTop = std::min(invalidTop, int32_t(y0));
    invalidRight = std::max(invalidRight, int32_t(x1));
    invalidBottom = std::max(invalidBottom, int32_t(y1));
}

void rdpGdi::palette(const RdpPaletteUpdate* update)
{
    uint32_t count = std::min<uint32_t>(update->number, 256);
    for (uint32_t i = 0; i < count; ++i) {
        paletteBGRX[i * 4 + 0] = update->entries[i].blue;
        paletteBGRX[i * 4 + 1] = update->entries[i].green;
        paletteBGRX[i * 4 + 2] = update->entries[i].red;
        paletteBGRX[i * 4 + 3] = 0xFF;
        if (m_clrconv && m_clrconv->palette)
            m_clrconv->palette->entries[i]
                = { update->entries[i].red, update->entries[i].green, update->entries[i].blue };
    }
    if (m_clrconv && m_clrconv->palette)
        m_clrconv->palette->count = count;
}

// --- bitmap updates and surface bits ---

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
    bitmap.format = format;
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
    image_copy_convert(primary.data(), format, int32_t(stride), int32_t(d.destLeft), int32_t(d.destTop), int32_t(w),
        int32_t(h), bitmap.data, format, int32_t(bitmap.width * bytesPerPixel), 0, 0, nullptr);
    invalidate(int32_t(d.destLeft), int32_t(d.destTop), int32_t(w), int32_t(h));
    return true;
}

bool rdpGdi::surfaceBits(const RdpSurfaceBits* c)
{
    if (c->codecID != 0) {
        NLog(kTag, this, kNLogDebug, "Unsupported codecID %d", int(c->codecID));
        ++refused;
        return false;
    }
    const uint32_t source = formatOf(c->bpp);
    const uint64_t size = uint64_t(c->width) * c->height * (source ? rdp_format_bytes(source) : 0);
    if (!source || c->bpp == 8 || c->width == 0 || c->height == 0 || c->width > kInterleavedMaxSide
        || c->height > kInterleavedMaxSide || !c->bitmapData || size != c->bitmapDataLength) {
        NLog(kTag, this, kNLogDebug, "surface bits %ux%u at %u bpp with %u bytes refused\n", c->width, c->height,
            c->bpp, c->bitmapDataLength);
        ++refused;
        return false;
    }
    int64_t w = std::min<int64_t>(c->width, int64_t(width) - c->destLeft);
    int64_t h = std::min<int64_t>(c->height, int64_t(height) - c->destTop);
    if (w <= 0 || h <= 0)
        return true;
    // Rows come bottom-up: the visible top rows are the last ones of the data.
    const int32_t step = int32_t(c->width * rdp_format_bytes(source));
    image_copy_convert(primary.data(), format, int32_t(stride), int32_t(c->destLeft), int32_t(c->destTop), int32_t(w),
        int32_t(h), c->bitmapData + size_t(c->height - h) * step, source | kRdpFormatFlipped, step, 0, 0, paletteBGRX);
    invalidate(int32_t(c->destLeft), int32_t(c->destTop), int32_t(w), int32_t(h));
    return true;
}

// --- cache orders ---

bool rdpGdi::cacheBitmapV2(rdpBitmapCache* cache, const CACHE_BITMAP_V2_ORDER* order)
{
    // The order's depth codes know no 15 bpp: a 15-bit session's bitmaps come as 16 and hold 5-5-5 pixels.
    uint32_t depth = order->bitmapBpp ? order->bitmapBpp : sessionBpp;
    if (depth == 16 && sessionBpp == 15)
        depth = 15;
    auto* bitmap = new GdiBitmapObject;
    bitmap->format = format;
    if (uint64_t(order->bitmapWidth) * order->bitmapHeight > cellPixels(order->cacheId)
        || !bitmap->decode(order->bitmapDataStream, order->bitmapWidth, order->bitmapHeight, depth, order->bitmapLength,
            order->compressed, paletteBGRX)
        || !bitmap->attach() || !cache->put(order->cacheId, order->cacheIndex, bitmap)) {
        delete bitmap;
        ++refused;
        return false;
    }
    return true;
}

bool rdpGdi::cacheCodecBitmap(rdpBitmapCache* cache, const CACHE_BITMAP_V3_ORDER* order)
{
    const auto& d = order->bitmapData;
    const uint32_t depth = d.bpp ? d.bpp : (order->bpp ? order->bpp : sessionBpp);
    auto* bitmap = new GdiBitmapObject;
    bitmap->format = format;
    bool ok = false;
    if (uint64_t(d.width) * d.height <= cellPixels(order->cacheId) && d.width <= kInterleavedMaxSide
        && d.height <= kInterleavedMaxSide) {
        if (d.codecID == kRdpCodecIdKeep) {
            // Nothing to decode: the bitmap keeps what it holds, which for a new one is nothing drawn yet.
            ok = bitmap->allocate(d.width, d.height);
        } else {
            std::vector<uint8_t> pixels;
            if (codecs().decodeBitmap(d.codecID, d.data, d.length, d.width, d.height, depth, &pixels)) {
                // Handed over as an uncompressed bitmap's bottom-up rows.
                const size_t row = size_t(d.width) * 4;
                std::vector<uint8_t> bottomUp(pixels.size());
                for (uint32_t y = 0; y < d.height; ++y)
                    std::memcpy(bottomUp.data() + (d.height - 1 - y) * row, pixels.data() + y * row, row);
                ok = bitmap->decode(
                    bottomUp.data(), d.width, d.height, 32, uint32_t(bottomUp.size()), false, paletteBGRX);
            }
        }
    }
    if (!ok || !bitmap->attach() || !cache->put(order->cacheId, order->cacheIndex, bitmap)) {
        delete bitmap;
        ++refused;
        return false;
    }
    return true;
}

bool rdpGdi::cacheBitmap(rdpBitmapCache* cache, const CACHE_BITMAP_ORDER* order)
{
    CACHE_BITMAP_V2_ORDER v2 {};
    v2.cacheId = order->cacheId;
    v2.bitmapBpp = order->bitmapBpp;
    v2.bitmapWidth = order->bitmapWidth;
    v2.bitmapHeight = order->bitmapHeight;
    v2.bitmapLength = order->bitmapLength;
    v2.cacheIndex = order->cacheIndex;
    v2.compressed = order->compressed;
    v2.bitmapDataStream = order->bitmapDataStream;
    return cacheBitmapV2(cache, &v2);
}

bool rdpGdi::cacheBitmapV3(rdpBitmapCache* cache, const CACHE_BITMAP_V3_ORDER* order)
{
    const uint32_t codec = order->bitmapData.codecID;
    if (codec == kRdpCodecIdRemoteFx || codec == kRdpCodecIdNSCodec || codec == kRdpCodecIdKeep)
        return cacheCodecBitmap(cache, order);
    // Any other id is interleaved RLE.
    CACHE_BITMAP_V2_ORDER v2 {};
    v2.cacheId = order->cacheId;
    v2.bitmapBpp = order->bitmapData.bpp ? order->bitmapData.bpp : order->bpp;
    v2.bitmapWidth = order->bitmapData.width;
    v2.bitmapHeight = order->bitmapData.height;
    v2.bitmapLength = order->bitmapData.length;
    v2.cacheIndex = order->cacheIndex;
    v2.compressed = true;
    v2.bitmapDataStream = order->bitmapData.data;
    return cacheBitmapV2(cache, &v2);
}

bool rdpGdi::cacheGlyph(rdpGlyphCache* cache, uint32_t cacheId, const GLYPH_DATA& g)
{
    const uint32_t needed = (g.cx + 7) / 8 * g.cy;
    if (!g.aj || g.cx == 0 || g.cy == 0 || g.cb < needed || needed > cache->maximumCellSize(cacheId)) {
        NLog("glyphCache", this, kNLogDebug, "glyph %ux%u for cache %u refused\n", g.cx, g.cy, cacheId);
        ++refused;
        return false;
    }
    auto* glyph = new GdiGlyphObject(this);
    glyph->aj = static_cast<uint8_t*>(std::malloc(needed));
    if (glyph->aj)
        std::memcpy(glyph->aj, g.aj, needed);
    glyph->x = g.x;
    glyph->y = g.y;
    glyph->cx = g.cx;
    glyph->cy = g.cy;
    glyph->cb = needed;
    glyph->newGlyph(nullptr);
    if (!glyph->dc || !cache->put(cacheId, g.cacheIndex, glyph)) {
        delete glyph;
        ++refused;
        return false;
    }
    return true;
}

bool rdpGdi::cacheBrush(rdpBrushCache* cache, const CACHE_BRUSH_ORDER* order)
{
    const uint32_t bytes = order->bpp == 1 ? 0 : (order->bpp + 7) / 8;
    const size_t size = order->bpp == 1 ? 8 : 64 * size_t(bytes);
    auto* data = static_cast<uint8_t*>(std::calloc(size, 1));
    if (!data)
        return false;
    if (order->bpp == 1) {
        std::memcpy(data, order->data, 8);
    } else {
        // Colour rows arrive bottom-up, like the monochrome ones; the compressed form is 8 rows of 2-bit indices
        // into the four colours that follow them.
        for (uint32_t row = 0; row < 8; ++row) {
            uint8_t* out = data + size_t(7 - row) * 8 * bytes;
            for (uint32_t x = 0; x < 8; ++x) {
                const uint8_t* pixel;
                if (order->compressed) {
                    const uint8_t code = order->data[row * 2 + x / 4];
                    const uint32_t index = code >> (6 - 2 * (x % 4)) & 3;
                    pixel = order->data + 16 + index * bytes;
                } else {
                    pixel = order->data + (row * 8 + x) * bytes;
                }
                if (pixel + bytes > order->data + order->length)
                    continue;
                std::memcpy(out + x * bytes, pixel, bytes);
            }
        }
    }
    return cache->put(order->index, data, order->bpp);
}

bool rdpGdi::cacheColorTable(rdpPaletteCache* cache, const CACHE_COLOR_TABLE_ORDER* order)
{
    uint8_t table[1024] = {};
    for (uint32_t i = 0; i < 256; ++i)
        std::memcpy(table + i * 4, &order->colorTable[i], 4);
    return cache->put(order->cacheIndex, table);
}

bool rdpGdi::createOffscreenBitmap(rdpOffscreenCache* cache, const CREATE_OFFSCREEN_BITMAP_ORDER* order)
{
    const uint32_t bytes = std::max<uint32_t>(1, (sessionBpp + 7) / 8);
    bool stored = false;
    if (order->id < kOffscreenCacheMaxEntries && cache->fits(order->cx, order->cy, bytes, order->id)) {
        auto* bitmap = new GdiBitmapObject;
        bitmap->format = format;
        if (bitmap->allocate(order->cx, order->cy)) {
            // The slot's old surface may be the drawing target: it must not be drawn into once deleted.
            if (m_drawing && m_drawing == cache->get(order->id))
                m_drawing = nullptr;
            cache->remove(order->id);
            stored = cache->put(order->id, bitmap);
            if (stored && order->id == cache->currentSurface) {
                m_drawing = bitmap;
                applyClip(target());
            }
        }
        if (!stored)
            delete bitmap;
    }
    if (!stored) {
        NLog("OffscreenBitmapCache", this, kNLogDebug, "offscreen bitmap %u of %ux%u refused\n", order->id, order->cx,
            order->cy);
        ++refused;
    }
    for (uint32_t i = 0; i < order->cIndices && order->indices; ++i) {
        const uint32_t index = order->indices[i];
        if (index < kOffscreenCacheMaxEntries && m_drawing && m_drawing == cache->get(index))
            m_drawing = nullptr;
        cache->remove(index);
    }
    return stored;
}

void rdpGdi::switchSurface(rdpOffscreenCache* cache, const SWITCH_SURFACE_ORDER* order)
{
    m_drawing = nullptr;
    if (order->bitmapId != kOffscreenPrimarySurface) {
        auto* bitmap = static_cast<GdiBitmapObject*>(cache->get(order->bitmapId));
        if (bitmap && bitmap->attach())
            m_drawing = bitmap;
    }
    cache->currentSurface = order->bitmapId;
    applyClip(target());
}

// --- registration ---

void rdpGdi::registerUpdateCallbacks(RdpUpdateObject* update, rdpBitmapCache* cache)
{
    rdpGdiCaches caches;
    caches.bitmap = cache;
    registerUpdateCallbacks(update, caches);
}

void rdpGdi::registerUpdateCallbacks(RdpUpdateObject* update, const rdpGdiCaches& c)
{
    // Every handler folds what it drew on the primary into the union before it returns.
    auto drawing = [this](auto body) {
        return [this, body](rdpContext*, const auto* record) {
            body(record);
            takeInvalid();
        };
    };
    update->SetBounds.append([this](rdpContext*, const RdpBounds* b) { setBounds(b); });
    update->BitmapUpdate.append([this](rdpContext*, const RdpBitmapUpdate* u) { bitmapUpdate(u); });
    // Uncompressed bits here; RemoteFX and NSCodec through their decoders.
    update->SurfaceBits.append([this, codecs = gdi_surface_bits_handler(this)](
                                   rdpContext* context, const RdpSurfaceBits* s) {
        if (s->codecID == kRdpCodecIdRemoteFx || s->codecID == kRdpCodecIdNSCodec)
            codecs(context, s);
        else
            surfaceBits(s);
    });
    update->Palette.append([this](rdpContext*, const RdpPaletteUpdate* p) { palette(p); });
    update->DesktopResize.append([this](rdpContext* context, const RdpNoRecord*) {
        if (context && context->settings)
            resize(context->settings->desktopWidth, context->settings->desktopHeight);
    });
    update->OpaqueRect.append(drawing([this](const OPAQUE_RECT_ORDER* o) { opaqueRect(o); }));
    update->MultiOpaqueRect.append(drawing([this](const MULTI_OPAQUE_RECT_ORDER* o) { multiOpaqueRect(o); }));
    update->DstBlt.append(drawing([this](const DSTBLT_ORDER* o) { dstBlt(o); }));
    update->MultiDstBlt.append(drawing([this](const MULTI_DSTBLT_ORDER* o) { multiDstBlt(o); }));
    update->ScrBlt.append(drawing([this](const SCRBLT_ORDER* o) { scrBlt(o); }));
    update->MultiScrBlt.append(drawing([this](const MULTI_SCRBLT_ORDER* o) { multiScrBlt(o); }));
    rdpBrushCache* brushes = c.brush;
    update->PatBlt.append(drawing([this, brushes](const PATBLT_ORDER* o) { patBlt(o, brushes); }));
    update->MultiPatBlt.append(drawing([this, brushes](const MULTI_PATBLT_ORDER* o) { multiPatBlt(o, brushes); }));
    update->LineTo.append(drawing([this](const LINE_TO_ORDER* o) { lineTo(o); }));
    update->Polyline.append(drawing([this](const POLYLINE_ORDER* o) { polyline(o); }));
    update->PolygonSC.append(drawing([this](const POLYGON_SC_ORDER* o) { polygonSC(o); }));
    update->PolygonCB.append(drawing([this, brushes](const POLYGON_CB_ORDER* o) { polygonCB(o, brushes); }));
    update->EllipseSC.append(drawing([this](const ELLIPSE_SC_ORDER* o) { ellipseSC(o); }));
    update->EllipseCB.append(drawing([this, brushes](const ELLIPSE_CB_ORDER* o) { ellipseCB(o, brushes); }));
    if (c.bitmap) {
        rdpBitmapCache* cache = c.bitmap;
        rdpOffscreenCache* offscreen = c.offscreen;
        update->CacheBitmap.append([this, cache](rdpContext*, const CACHE_BITMAP_ORDER* o) { cacheBitmap(cache, o); });
        update->CacheBitmapV2.append(
            [this, cache](rdpContext*, const CACHE_BITMAP_V2_ORDER* o) { cacheBitmapV2(cache, o); });
        update->CacheBitmapV3.append(
            [this, cache](rdpContext*, const CACHE_BITMAP_V3_ORDER* o) { cacheBitmapV3(cache, o); });
        update->MemBlt.append(drawing([=, this](const MEMBLT_ORDER* o) { memBlt(cache, o, offscreen); }));
        update->Mem3Blt.append(drawing([=, this](const MEM3BLT_ORDER* o) { mem3Blt(cache, brushes, o, offscreen); }));
    }
    if (c.glyph) {
        rdpGlyphCache* glyphs = c.glyph;
        update->CacheGlyph.append([this, glyphs](rdpContext*, const CACHE_GLYPH_ORDER* o) {
            for (uint32_t i = 0; i < o->cGlyphs && i < 256; ++i)
                cacheGlyph(glyphs, o->cacheId, o->glyphData[i]);
        });
        update->CacheGlyphV2.append([this, glyphs](rdpContext*, const CACHE_GLYPH_V2_ORDER* o) {
            for (uint32_t i = 0; i < o->cGlyphs && i < 256; ++i)
                cacheGlyph(glyphs, o->cacheId, o->glyphData[i]);
        });
        update->GlyphIndex.append(drawing([this, glyphs](const GLYPH_INDEX_ORDER* o) { glyphIndex(glyphs, o); }));
        update->FastIndex.append(drawing([this, glyphs](const FAST_INDEX_ORDER* o) { fastIndex(glyphs, o); }));
        update->FastGlyph.append(drawing([this, glyphs](const FAST_GLYPH_ORDER* o) { fastGlyph(glyphs, o); }));
    }
    if (brushes)
        update->CacheBrush.append([this, brushes](rdpContext*, const CACHE_BRUSH_ORDER* o) { cacheBrush(brushes, o); });
    if (c.palette) {
        rdpPaletteCache* palettes = c.palette;
        update->CacheColorTable.append(
            [this, palettes](rdpContext*, const CACHE_COLOR_TABLE_ORDER* o) { cacheColorTable(palettes, o); });
    }
    if (c.offscreen) {
        rdpOffscreenCache* offscreen = c.offscreen;
        update->CreateOffscreenBitmap.append(drawing(
            [this, offscreen](const CREATE_OFFSCREEN_BITMAP_ORDER* o) { createOffscreenBitmap(offscreen, o); }));
        update->SwitchSurface.append(
            [this, offscreen](rdpContext*, const SWITCH_SURFACE_ORDER* o) { switchSurface(offscreen, o); });
    }
    update->graphics.target = this;
    update->graphics.bitmapFactory = [this](rdpContext*) -> RdpBitmapBase* {
        auto* bitmap = new GdiBitmapObject;
        bitmap->format = format;
        bitmap->owner = this;
        return bitmap;
    };
    update->graphics.glyphFactory = [this](rdpContext*) -> RdpGlyphBase* { return new GdiGlyphObject(this); };
    update->graphics.glyphBeginDraw
        = [this](rdpContext*, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t bg, uint32_t fg) {
              if (w > 0 && h > 0) {
                  GdiBrush* brush = gdi_create_solid_brush(sessionColour(fg));
                  GdiRect rect { x, y, x + w - 1, y + h - 1 };
                  if (brush)
                      gdi_fill_rect(target(), &rect, brush);
                  gdi_delete_object(brush);
              }
              savedTextColour = gdi_set_text_color(target(), sessionColour(bg));
          };
    update->graphics.glyphEndDraw = [this](rdpContext*, int32_t, int32_t, int32_t, int32_t, uint32_t bg, uint32_t) {
        savedTextColour = gdi_set_text_color(target(), sessionColour(bg));
    };
}
