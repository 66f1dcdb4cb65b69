// The primary drawing orders on the current drawing target, and the glyph-string engine.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "CvShared/core/NLogger.h"
#include "rdp/codec/ColorConv.h"
#include "rdp/gdi/Cache.h"
#include "rdp/gdi/GdiSurface.h"

namespace {

const char kTag[] = "freerdp.gdi";

constexpr uint32_t kNop = 0x00AA0029;

// A rectangle of an order given as left, top, width, height that draws nothing.
bool empty(int32_t w, int32_t h)
{
    return w <= 0 || h <= 0;
}

} // namespace

const uint8_t kGdiHatchPatterns[6][8] = {
    { 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF },
    { 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7, 0xF7 },
    { 0xFE, 0xFD, 0xFB, 0xF7, 0xEF, 0xDF, 0xBF, 0x7F },
    { 0x7F, 0xBF, 0xDF, 0xEF, 0xF7, 0xFB, 0xFD, 0xFE },
    { 0xF7, 0xF7, 0xF7, 0x00, 0xF7, 0xF7, 0xF7, 0xF7 },
    { 0x7E, 0xBD, 0xDB, 0xE7, 0xE7, 0xDB, 0xBD, 0x7E },
};

GdiBrush* rdpGdi::makeBrush(const RdpBrush& brush, uint32_t backColor, uint32_t foreColor, bool hatchAllowed)
{
    const uint32_t style = brush.style & 0x7F;
    if (style == kGdiBrushSolid)
        return gdi_create_solid_brush(sessionColour(foreColor));
    const uint8_t* mono = nullptr;
    if (style == kGdiBrushHatched && hatchAllowed) {
        if (brush.hatch > 5) {
            NLog(kTag, this, kNLogDebug, "hatch %u refused\n", brush.hatch);
            return nullptr;
        }
        mono = kGdiHatchPatterns[brush.hatch];
    } else if (style == kGdiBrushPattern) {
        if (!brush.data)
            return nullptr;
        if (brush.bpp < 2)
            mono = brush.data;
    } else {
        if (hatchAllowed)
            NLog(kTag, this, kNLogDebug, "unimplemented brush style:%d\n", int(style));
        else
            NLog(kTag, this, kNLogDebug, "Mem3Blt unimplemented brush style:%d", int(style));
        return nullptr;
    }
    uint8_t* pixels = nullptr;
    if (mono) {
        // Set bits take the background colour, clear bits the foreground.
        pixels
            = mono_image_convert(mono, 8, 8, int(sessionBpp), int(bytesPerPixel * 8), backColor, foreColor, m_clrconv);
    } else {
        uint32_t depth = brush.bpp == 16 && sessionBpp == 15 ? 15 : brush.bpp;
        pixels = image_convert(brush.data, nullptr, 8, 8, int(depth), int(bytesPerPixel * 8), m_clrconv);
        if (pixels == brush.data) {
            // Already in the buffer's depth.
            pixels = static_cast<uint8_t*>(std::malloc(64 * bytesPerPixel));
            if (pixels)
                std::memcpy(pixels, brush.data, 64 * bytesPerPixel);
        }
    }
    if (!pixels)
        return nullptr;
    GdiBitmap* pattern = gdi_create_bitmap(8, 8, bytesPerPixel * 8, pixels);
    if (!pattern) {
        std::free(pixels);
        return nullptr;
    }
    GdiBrush* made = style == kGdiBrushHatched ? gdi_create_hatch_brush(pattern) : gdi_create_pattern_brush(pattern);
    if (!made) {
        gdi_delete_object(pattern);
        return nullptr;
    }
    made->originX = brush.x;
    made->originY = brush.y;
    return made;
}

// A cached brush (style bit 0x80) becomes a pattern brush of the cache's entry; pattern receives a copy of it.
bool rdpGdi::resolveBrush(rdpBrushCache* brushes, const RdpBrush& in, RdpBrush& out, uint8_t* pattern)
{
    out = in;
    out.data = out.p8x8;
    if (!(in.style & 0x80))
        return true;
    if (!brushes)
        return false;
    uint32_t bpp = in.bpp;
    const uint8_t* data = brushes->get(in.index, &bpp);
    if (!data)
        return false;
    ++brushHits;
    const size_t size = bpp == 1 ? 8 : 64 * size_t((bpp + 7) / 8);
    std::memcpy(pattern, data, std::min<size_t>(size, 256));
    out.bpp = bpp;
    out.style = kGdiBrushPattern;
    out.data = pattern;
    return true;
}

GdiDC* rdpGdi::bitmapSource(rdpBitmapCache* cache, rdpOffscreenCache* offscreen, uint32_t cacheId, uint32_t index)
{
    GdiBitmapObject* bitmap = nullptr;
    if (cacheId == 0xFF) {
        if (offscreen)
            bitmap = static_cast<GdiBitmapObject*>(offscreen->get(index));
        if (bitmap)
            ++offscreenHits;
    } else if (cache) {
        bitmap = static_cast<GdiBitmapObject*>(cache->get(cacheId & 0xFF, index));
        if (bitmap)
            ++bitmapHits;
    }
    return bitmap ? bitmap->attach() : nullptr;
}

bool rdpGdi::memBlt(rdpBitmapCache* cache, const MEMBLT_ORDER* order, rdpOffscreenCache* offscreen)
{
    GdiDC* source = bitmapSource(cache, offscreen, order->cacheId, order->cacheIndex);
    const uint32_t rop = gdi_rop3_code(order->bRop);
    bool drawn = source && rop != kNop
        && gdi_bit_blt(target(), order->nLeftRect, order->nTopRect, order->nWidth, order->nHeight, source, order->nXSrc,
               order->nYSrc, rop)
            == 0;
    if (!source || (!drawn && rop != kNop))
        ++refused;
    takeInvalid();
    return drawn || (source && rop == kNop);
}

bool rdpGdi::mem3Blt(
    rdpBitmapCache* cache, rdpBrushCache* brushes, const MEM3BLT_ORDER* order, rdpOffscreenCache* offscreen)
{
    GdiDC* source = bitmapSource(cache, offscreen, order->cacheId, order->cacheIndex);
    uint8_t pattern[256];
    RdpBrush brush;
    GdiBrush* made = nullptr;
    if (source && resolveBrush(brushes, order->brush, brush, pattern))
        made = makeBrush(brush, order->backColor, order->foreColor, false);
    bool drawn = false;
    if (made) {
        GdiDC* dc = target();
        GdiObject* previous = gdi_select_object(dc, made);
        drawn = gdi_bit_blt(dc, order->nLeftRect, order->nTopRect, order->nWidth, order->nHeight, source, order->nXSrc,
                    order->nYSrc, gdi_rop3_code(order->bRop))
            == 0;
        dc->brush = static_cast<GdiBrush*>(previous);
        gdi_delete_object(made);
    }
    if (!drawn)
        ++refused;
    takeInvalid();
    return drawn;
}

bool rdpGdi::dstBlt(const DSTBLT_ORDER* order)
{
    const uint32_t rop = gdi_rop3_code(order->bRop);
    if (rop == kNop)
        return true;
    bool drawn
        = gdi_bit_blt(target(), order->nLeftRect, order->nTopRect, order->nWidth, order->nHeight, nullptr, 0, 0, rop)
        == 0;
    if (!drawn)
        ++refused;
    takeInvalid();
    return drawn;
}

bool rdpGdi::multiDstBlt(const MULTI_DSTBLT_ORDER* order)
{
    bool all = true;
    const uint32_t count = std::min<uint32_t>(order->numRectangles, kMaxDeltaRects);
    for (uint32_t i = 1; i <= count; ++i) {
        const DELTA_RECT& r = order->rectangles[i];
        DSTBLT_ORDER one { r.left, r.top, r.width, r.height, order->bRop };
        all = dstBlt(&one) && all;
    }
    return all;
}

bool rdpGdi::drawPatBlt(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t rop3, const RdpBrush& brush,
    uint32_t backColor, uint32_t foreColor)
{
    const GdiSpan span { x, y, w, h };
    return fillSpans(&span, 1, rop3, brush, backColor, foreColor);
}

bool rdpGdi::fillSpans(
    const GdiSpan* spans, size_t count, uint32_t rop3, const RdpBrush& brush, uint32_t backColor, uint32_t foreColor)
{
    const uint32_t rop = gdi_rop3_code(rop3);
    if (rop == kNop)
        return true;
    GdiBrush* made = makeBrush(brush, backColor, foreColor, true);
    if (!made) {
        ++refused;
        return false;
    }
    GdiDC* dc = target();
    GdiObject* previous = gdi_select_object(dc, made);
    // The colours of a pattern's two values are also the DC's, for operations that read them.
    const uint32_t text = gdi_set_text_color(dc, sessionColour(foreColor));
    const uint32_t back = gdi_set_bk_color(dc, sessionColour(backColor));
    bool drawn = true;
    for (size_t i = 0; i < count && drawn; ++i)
        drawn = gdi_pat_blt(dc, spans[i].x, spans[i].y, spans[i].width, spans[i].height, rop) == 0;
    gdi_set_text_color(dc, text);
    gdi_set_bk_color(dc, back);
    dc->brush = static_cast<GdiBrush*>(previous);
    if (made->style == kGdiBrushHatched) {
        gdi_delete_object(made->pattern);
        made->pattern = nullptr;
    }
    gdi_delete_object(made);
    if (!drawn)
        ++refused;
    takeInvalid();
    return drawn;
}

bool rdpGdi::patBlt(const PATBLT_ORDER* order, rdpBrushCache* brushes)
{
    uint8_t pattern[256];
    RdpBrush brush;
    if (!resolveBrush(brushes, order->brush, brush, pattern)) {
        ++refused;
        return false;
    }
    return drawPatBlt(order->nLeftRect, order->nTopRect, order->nWidth, order->nHeight, order->bRop, brush,
        order->backColor, order->foreColor);
}

bool rdpGdi::multiPatBlt(const MULTI_PATBLT_ORDER* order, rdpBrushCache* brushes)
{
    uint8_t pattern[256];
    RdpBrush brush;
    if (!resolveBrush(brushes, order->brush, brush, pattern)) {
        ++refused;
        return false;
    }
    bool all = true;
    const uint32_t count = std::min<uint32_t>(order->numRectangles, kMaxDeltaRects);
    for (uint32_t i = 1; i <= count; ++i) {
        const DELTA_RECT& r = order->rectangles[i];
        all = drawPatBlt(r.left, r.top, r.width, r.height, order->bRop, brush, order->backColor, order->foreColor)
            && all;
    }
    return all;
}

bool rdpGdi::scrBlt(const SCRBLT_ORDER* order)
{
    const uint32_t rop = gdi_rop3_code(order->bRop);
    if (rop == kNop)
        return true;
    // The source is the primary surface even while an offscreen bitmap is the target.
    bool drawn = gdi_bit_blt(target(), order->nLeftRect, order->nTopRect, order->nWidth, order->nHeight, m_primaryDC,
                     order->nXSrc, order->nYSrc, rop)
        == 0;
    if (!drawn)
        ++refused;
    takeInvalid();
    return drawn;
}

bool rdpGdi::multiScrBlt(const MULTI_SCRBLT_ORDER* order)
{
    bool all = true;
    const uint32_t count = std::min<uint32_t>(order->numRectangles, kMaxDeltaRects);
    for (uint32_t i = 1; i <= count; ++i) {
        const DELTA_RECT& r = order->rectangles[i];
        // Each rectangle takes its source at the same offset from the order's source point as it lies from the
        // order's destination.
        SCRBLT_ORDER one { r.left, r.top, r.width, r.height, order->bRop,
            int32_t(int64_t(order->nXSrc) + r.left - order->nLeftRect),
            int32_t(int64_t(order->nYSrc) + r.top - order->nTopRect) };
        all = scrBlt(&one) && all;
    }
    return all;
}

void rdpGdi::opaqueRect(const OPAQUE_RECT_ORDER* order)
{
    if (empty(order->nWidth, order->nHeight))
        return;
    GdiBrush* brush = gdi_create_solid_brush(sessionColour(order->color));
    if (!brush)
        return;
    GdiRect rect { order->nLeftRect, order->nTopRect, int32_t(int64_t(order->nLeftRect) + order->nWidth - 1),
        int32_t(int64_t(order->nTopRect) + order->nHeight - 1) };
    gdi_fill_rect(target(), &rect, brush);
    gdi_delete_object(brush);
    takeInvalid();
}

void rdpGdi::multiOpaqueRect(const MULTI_OPAQUE_RECT_ORDER* order)
{
    const uint32_t count = std::min<uint32_t>(order->numRectangles, kMaxDeltaRects);
    for (uint32_t i = 1; i <= count; ++i) {
        const DELTA_RECT& r = order->rectangles[i];
        OPAQUE_RECT_ORDER one { r.left, r.top, r.width, r.height, order->color };
        opaqueRect(&one);
    }
}

bool rdpGdi::lineTo(const LINE_TO_ORDER* order)
{
    GdiDC* dc = target();
    GdiPen* pen = gdi_create_pen(order->penStyle, order->penWidth, sessionColour(order->penColor));
    if (!pen)
        return false;
    GdiObject* previous = gdi_select_object(dc, pen);
    gdi_set_rop2(dc, order->bRop2);
    gdi_move_to(dc, order->nXStart, order->nYStart, nullptr, nullptr);
    gdi_line_to(dc, order->nXEnd, order->nYEnd);
    dc->pen = static_cast<GdiPen*>(previous);
    gdi_delete_object(pen);
    takeInvalid();
    return true;
}

bool rdpGdi::polyline(const POLYLINE_ORDER* order)
{
    GdiDC* dc = target();
    GdiPen* pen = gdi_create_pen(0, 1, sessionColour(order->penColor));
    if (!pen)
        return false;
    GdiObject* previous = gdi_select_object(dc, pen);
    gdi_set_rop2(dc, order->bRop2);
    int32_t x = order->xStart, y = order->yStart;
    gdi_move_to(dc, x, y, nullptr, nullptr);
    const uint32_t count = std::min<uint32_t>(order->numDeltaEntries, kMaxDeltaPoints);
    for (uint32_t i = 0; i < count; ++i) {
        x = int32_t(int64_t(x) + order->points[i].x);
        y = int32_t(int64_t(y) + order->points[i].y);
        gdi_line_to(dc, x, y);
        gdi_move_to(dc, x, y, nullptr, nullptr);
    }
    dc->pen = static_cast<GdiPen*>(previous);
    gdi_delete_object(pen);
    takeInvalid();
    return true;
}

// --- glyph strings ---

void rdpGdi::glyphEntry(rdpGlyphCache* cache, const GdiGlyphString& s, const uint8_t* bytes, uint32_t length,
    uint32_t& i, int32_t& x, int32_t& y, bool& ended)
{
    const uint32_t index = bytes[i];
    if (s.ulCharInc == 0 && !(s.flAccel & 0x20)) {
        // The spacing to the glyph: one byte, or 0x80 and a 16-bit value.
        if (i + 1 >= length) {
            ended = true;
            return;
        }
        int32_t spacing = bytes[i + 1];
        if (spacing & 0x80) {
            if (i + 3 >= length) {
                ended = true;
                return;
            }
            spacing = int16_t(uint16_t(bytes[i + 2] | bytes[i + 3] << 8));
            i += 3;
        } else {
            i += 1;
        }
        if (s.flAccel & 0x04)
            y = int32_t(int64_t(y) + spacing);
        else
            x = int32_t(int64_t(x) + spacing);
    }
    RdpGlyphBase* glyph = cache ? cache->get(s.cacheId, index) : nullptr;
    if (!glyph)
        return;
    ++glyphHits;
    const int32_t gx = int32_t(int64_t(x) + glyph->x), gy = int32_t(int64_t(y) + glyph->y);
    // Drawn on this GDI's target whichever GDI made the glyph.
    if (auto* own = dynamic_cast<GdiGlyphObject*>(glyph)) {
        if (own->dc)
            gdi_bit_blt(target(), gx, gy, int32_t(own->cx), int32_t(own->cy), own->dc, 0, 0, kGdiDSPDxax);
    } else {
        glyph->draw(nullptr, gx, gy);
    }
    if (s.flAccel & 0x20)
        x = int32_t(int64_t(x) + glyph->cx);
}

void rdpGdi::drawGlyphString(rdpGlyphCache* cache, const GdiGlyphString& s)
{
    GdiDC* dc = target();
    const bool opaque = s.opWidth > 0 && s.opHeight > 0;
    if (opaque) {
        GdiBrush* brush = gdi_create_solid_brush(sessionColour(s.foreColor));
        GdiRect rect { s.opX, s.opY, int32_t(int64_t(s.opX) + s.opWidth - 1),
            int32_t(int64_t(s.opY) + s.opHeight - 1) };
        if (brush)
            gdi_fill_rect(dc, &rect, brush);
        gdi_delete_object(brush);
    }
    savedTextColour = gdi_set_text_color(dc, sessionColour(s.backColor));

    int32_t x = s.x, y = s.y;
    const uint8_t* data = s.data;
    const uint32_t length = data ? s.length : 0;
    uint32_t start = 0; // the current run
    bool ended = false;
    for (uint32_t i = 0; i < length && !ended;) {
        const uint8_t byte = data[i];
        if (byte == 0xFF) {
            // Add fragment: the run so far is stored under the slot.
            if (i + 2 >= length)
                break;
            const uint32_t slot = data[i + 1], size = data[i + 2];
            if (size > i - start)
                break;
            cache->fragmentPut(slot, data + start, size);
            i += 3;
            start = i;
        } else if (byte == 0xFE) {
            // Use fragment, with its own spacing byte when the glyphs carry spacings.
            if (i + 1 >= length)
                break;
            uint32_t size = 0;
            const uint8_t* fragment = cache ? cache->fragmentGet(data[i + 1], &size) : nullptr;
            uint32_t next = i + 2;
            if (s.ulCharInc == 0 && !(s.flAccel & 0x20) && i + 2 < length) {
                if (fragment) {
                    if (s.flAccel & 0x04)
                        y += data[i + 2];
                    else
                        x += data[i + 2];
                }
                next = i + 3;
            }
            for (uint32_t j = 0; fragment && j < size && !ended; ++j)
                glyphEntry(cache, s, fragment, size, j, x, y, ended);
            i = next;
            start = i;
        } else {
            glyphEntry(cache, s, data, length, i, x, y, ended);
            ++i;
        }
    }

    savedTextColour = gdi_set_text_color(dc, sessionColour(s.backColor));
    takeInvalid();
}

bool rdpGdi::glyphIndex(rdpGlyphCache* cache, const GLYPH_INDEX_ORDER* o)
{
    GdiGlyphString s {};
    s.cacheId = o->cacheId;
    s.flAccel = o->flAccel;
    s.ulCharInc = o->ulCharInc;
    s.backColor = o->backColor;
    s.foreColor = o->foreColor;
    s.x = o->x;
    s.y = o->y;
    s.bkX = o->bkLeft;
    s.bkY = o->bkTop;
    s.bkWidth = o->bkRight - o->bkLeft;
    s.bkHeight = o->bkBottom - o->bkTop;
    s.opX = o->opLeft;
    s.opY = o->opTop;
    s.opWidth = o->opRight - o->opLeft;
    s.opHeight = o->opBottom - o->opTop;
    s.data = o->data;
    s.length = std::min<uint32_t>(o->cbData, sizeof(o->data));
    drawGlyphString(cache, s);
    return true;
}

namespace {

// FastIndex and FastGlyph pack the opaque rectangle: a bottom of -32768 makes the top a set of flags naming the
// sides taken from the background rectangle; zero sides and an unset start point take them too.
template <class Order> GdiGlyphString fastString(const Order* o)
{
    int32_t opLeft = o->opLeft, opTop = o->opTop, opRight = o->opRight, opBottom = o->opBottom;
    if (opBottom == -32768) {
        const int32_t flags = opTop;
        if (flags & 0x01)
            opBottom = o->bkBottom;
        if (flags & 0x02)
            opRight = o->bkRight;
        if (flags & 0x04)
            opTop = o->bkTop;
        if (flags & 0x08)
            opLeft = o->bkLeft;
    }
    if (opLeft == 0)
        opLeft = o->bkLeft;
    if (opRight == 0)
        opRight = o->bkRight;
    GdiGlyphString s {};
    s.cacheId = o->cacheId;
    s.flAccel = o->flAccel;
    s.ulCharInc = o->ulCharInc;
    s.backColor = o->backColor;
    s.foreColor = o->foreColor;
    s.x = o->x == -32768 ? o->bkLeft : o->x;
    s.y = o->y == -32768 ? o->bkTop : o->y;
    s.bkX = o->bkLeft;
    s.bkY = o->bkTop;
    s.bkWidth = o->bkRight - o->bkLeft;
    s.bkHeight = o->bkBottom - o->bkTop;
    s.opX = opLeft;
    s.opY = opTop;
    s.opWidth = opRight - opLeft;
    s.opHeight = opBottom - opTop;
    return s;
}

} // namespace

bool rdpGdi::fastIndex(rdpGlyphCache* cache, const FAST_INDEX_ORDER* o)
{
    GdiGlyphString s = fastString(o);
    s.data = o->data;
    s.length = std::min<uint32_t>(o->cbData, sizeof(o->data));
    drawGlyphString(cache, s);
    return true;
}

bool rdpGdi::fastGlyph(rdpGlyphCache* cache, const FAST_GLYPH_ORDER* o)
{
    GdiGlyphString s = fastString(o);
    const uint8_t index = uint8_t(o->glyphData.cacheIndex);
    if (o->cbData >= 2 && o->glyphData.aj) {
        if (!cacheGlyph(cache, o->cacheId, o->glyphData))
            return false;
    }
    // The one glyph, without spacing.
    s.ulCharInc = s.ulCharInc ? s.ulCharInc : 1;
    s.data = &index;
    s.length = 1;
    drawGlyphString(cache, s);
    return true;
}

// --- polygons and ellipses ---

namespace {

// The drawing mode of a line as the ternary operation on P and D it is (S ignored); a mode out of range is a no-op.
uint32_t rop3OfRop2(uint32_t mode)
{
    if (mode < 1 || mode > 16)
        return 0xAA;
    const uint32_t table = mode - 1; // bit (P << 1 | D)
    uint32_t rop3 = 0;
    for (uint32_t p = 0; p < 2; ++p)
        for (uint32_t src = 0; src < 2; ++src)
            for (uint32_t d = 0; d < 2; ++d)
                if (table >> (p << 1 | d) & 1)
                    rop3 |= 1u << (p << 2 | src << 1 | d);
    return rop3;
}

// The rows of a bitmap a DC draws into, clipped: spans outside them are never made.
void rowsOf(const GdiDC* dc, int64_t& top, int64_t& bottom)
{
    const auto* bitmap = static_cast<const GdiBitmap*>(dc->selectedObject);
    const int64_t height = bitmap ? int64_t(bitmap->height) : 0;
    top = std::max<int64_t>(top, 0);
    bottom = std::min<int64_t>(bottom, height - 1);
    if (dc->clip && !dc->clip->null) {
        top = std::max<int64_t>(top, dc->clip->y);
        bottom = std::min<int64_t>(bottom, int64_t(dc->clip->y) + dc->clip->height - 1);
    }
}

// Scan-line fill of a closed polygon at pixel centres: alternate (1) or winding (2) rule.
std::vector<GdiSpan> polygonSpans(
    const GdiDC* dc, int32_t xStart, int32_t yStart, const DELTA_POINT* deltas, uint32_t count, uint32_t fillMode)
{
    std::vector<int64_t> xs { xStart }, ys { yStart };
    for (uint32_t i = 0; i < count; ++i) {
        xs.push_back(xs.back() + deltas[i].x);
        ys.push_back(ys.back() + deltas[i].y);
    }
    std::vector<GdiSpan> spans;
    if (xs.size() < 3)
        return spans;
    int64_t top = *std::min_element(ys.begin(), ys.end()), bottom = *std::max_element(ys.begin(), ys.end());
    rowsOf(dc, top, bottom);
    struct Crossing {
        double x;
        int winding;
    };
    std::vector<Crossing> crossings;
    for (int64_t y = top; y <= bottom; ++y) {
        const double centre = double(y) + 0.5;
        crossings.clear();
        for (size_t i = 0; i < xs.size(); ++i) {
            const size_t j = (i + 1) % xs.size();
            const double y0 = double(ys[i]), y1 = double(ys[j]);
            if ((y0 <= centre) == (y1 <= centre))
                continue;
            const double x = double(xs[i]) + (centre - y0) * double(xs[j] - xs[i]) / (y1 - y0);
            crossings.push_back({ x, y1 > y0 ? 1 : -1 });
        }
        std::sort(crossings.begin(), crossings.end(), [](const Crossing& a, const Crossing& b) { return a.x < b.x; });
        int winding = 0;
        for (size_t k = 0; k + 1 < crossings.size(); ++k) {
            winding += crossings[k].winding;
            const bool inside = fillMode == 2 ? winding != 0 : k % 2 == 0;
            if (!inside)
                continue;
            const double from = std::ceil(crossings[k].x - 0.5), to = std::ceil(crossings[k + 1].x - 0.5);
            const double lo = -1e9, hi = 1e9;
            const int32_t x0 = int32_t(std::clamp(from, lo, hi)), x1 = int32_t(std::clamp(to, lo, hi));
            if (x1 > x0)
                spans.push_back({ x0, int32_t(y), x1 - x0, 1 });
        }
    }
    return spans;
}

// The rows of an ellipse inside its bounding rectangle (inclusive): whole rows filled, or only their ends.
std::vector<GdiSpan> ellipseSpans(const GdiDC* dc, int32_t left, int32_t top, int32_t right, int32_t bottom, bool fill)
{
    std::vector<GdiSpan> spans;
    if (right < left || bottom < top)
        return spans;
    const double cx = (double(left) + right) / 2, cy = (double(top) + bottom) / 2;
    const double a = (double(right) - left + 1) / 2, b = (double(bottom) - top + 1) / 2;
    int64_t first = top, last = bottom;
    rowsOf(dc, first, last);
    int32_t previousLeft = 0, previousRight = -1;
    for (int64_t y = first; y <= last; ++y) {
        const double t = (double(y) - cy) / b;
        const double half = a * std::sqrt(std::max(0.0, 1.0 - t * t));
        const int32_t x0 = int32_t(std::lround(cx - half + 0.5)), x1 = int32_t(std::lround(cx + half - 0.5));
        if (x1 < x0)
            continue;
        if (fill || y == top || y == bottom || previousRight < previousLeft) {
            spans.push_back({ x0, int32_t(y), x1 - x0 + 1, 1 });
        } else {
            // Each end runs to where the row before ended, so that the steep parts of the outline stay joined.
            const int32_t l0 = std::min(x0, previousLeft + 1), l1 = std::max(x0, previousLeft - 1);
            const int32_t r0 = std::min(x1, previousRight + 1), r1 = std::max(x1, previousRight - 1);
            spans.push_back({ l0, int32_t(y), l1 - l0 + 1, 1 });
            if (r0 > l1)
                spans.push_back({ r0, int32_t(y), r1 - r0 + 1, 1 });
        }
        previousLeft = x0;
        previousRight = x1;
    }
    return spans;
}

RdpBrush solidBrush()
{
    RdpBrush brush {};
    brush.style = kGdiBrushSolid;
    return brush;
}

} // namespace

bool rdpGdi::polygonSC(const POLYGON_SC_ORDER* o)
{
    const std::vector<GdiSpan> spans = polygonSpans(
        target(), o->xStart, o->yStart, o->points, std::min<uint32_t>(o->numPoints, kMaxDeltaPoints), o->fillMode);
    return fillSpans(spans.data(), spans.size(), rop3OfRop2(o->bRop2), solidBrush(), 0, o->brushColor);
}

bool rdpGdi::polygonCB(const POLYGON_CB_ORDER* o, rdpBrushCache* brushes)
{
    uint8_t pattern[256];
    RdpBrush brush;
    if (!resolveBrush(brushes, o->brush, brush, pattern)) {
        ++refused;
        return false;
    }
    const std::vector<GdiSpan> spans = polygonSpans(
        target(), o->xStart, o->yStart, o->points, std::min<uint32_t>(o->numPoints, kMaxDeltaPoints), o->fillMode);
    return fillSpans(spans.data(), spans.size(), rop3OfRop2(o->bRop2), brush, o->backColor, o->foreColor);
}

bool rdpGdi::ellipseSC(const ELLIPSE_SC_ORDER* o)
{
    const std::vector<GdiSpan> spans
        = ellipseSpans(target(), o->leftRect, o->topRect, o->rightRect, o->bottomRect, o->fillMode != 0);
    return fillSpans(spans.data(), spans.size(), rop3OfRop2(o->bRop2), solidBrush(), 0, o->color);
}

bool rdpGdi::ellipseCB(const ELLIPSE_CB_ORDER* o, rdpBrushCache* brushes)
{
    uint8_t pattern[256];
    RdpBrush brush;
    if (!resolveBrush(brushes, o->brush, brush, pattern)) {
        ++refused;
        return false;
    }
    const std::vector<GdiSpan> spans
        = ellipseSpans(target(), o->leftRect, o->topRect, o->rightRect, o->bottomRect, o->fillMode != 0);
    return fillSpans(spans.data(), spans.size(), rop3OfRop2(o->bRop2), brush, o->backColor, o->foreColor);
}
