#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "CvShared/core/NLogger.h"
#include "rdp/gdi/Gdi.h"
#include "rdp/gdi/GdiPixel.h"

namespace {

int32_t positiveRemainder(int64_t value, int64_t modulus)
{
    int64_t r = value % modulus;
    return int32_t(r < 0 ? r + modulus : r);
}

// Whether the truth table in the code's third byte (bit P*4 + S*2 + D) depends on S.
bool ropUsesSource(uint32_t rop)
{
    uint32_t table = rop >> 16 & 0xFF;
    return ((table >> 2 ^ table) & 0x33) != 0;
}

// The full codes of the named operations and of the first run of the standard table.
struct Rop3 {
    uint8_t index;
    uint32_t code;
};
constexpr Rop3 kRop3Codes[] = {
    { 0x00, 0x00000042 },
    { 0x01, 0x00010289 },
    { 0x02, 0x00020C89 },
    { 0x03, 0x000300AA },
    { 0x04, 0x00040C88 },
    { 0x05, 0x000500A9 },
    { 0x06, 0x00060865 },
    { 0x07, 0x000702C5 },
    { 0x08, 0x00080F08 },
    { 0x09, 0x00090245 },
    { 0x0A, 0x000A0329 },
    { 0x0B, 0x000B0B2A },
    { 0x0C, 0x000C0324 },
    { 0x0D, 0x000D0B25 },
    { 0x0E, 0x000E08A5 },
    { 0x0F, 0x000F0001 },
    { 0x10, 0x00100C85 },
    { 0x11, 0x001100A6 },
    { 0x22, 0x00220326 },
    { 0x33, 0x00330008 },
    { 0x44, 0x00440328 },
    { 0x55, 0x00550009 },
    { 0x5A, 0x005A0049 },
    { 0x66, 0x00660046 },
    { 0x69, 0x00690145 },
    { 0x88, 0x008800C6 },
    { 0xA0, 0x00A000C9 },
    { 0xA5, 0x00A50065 },
    { 0xAA, 0x00AA0029 },
    { 0xAC, 0x00AC0744 },
    { 0xB8, 0x00B8074A },
    { 0xBB, 0x00BB0226 },
    { 0xC0, 0x00C000CA },
    { 0xCC, 0x00CC0020 },
    { 0xE2, 0x00E20746 },
    { 0xEE, 0x00EE0086 },
    { 0xF0, 0x00F00021 },
    { 0xFB, 0x00FB0A09 },
    { 0xFF, 0x00FF0062 },
};

} // namespace

uint32_t gdi_rop3_code(uint32_t rop3)
{
    rop3 &= 0xFF;
    for (const Rop3& r : kRop3Codes)
        if (r.index == rop3)
            return r.code;
    return rop3 << 16;
}

namespace {

// A standard code (as gdi_rop3_code gives it) that the named operations below do not cover: evaluated from its truth
// table minterm by minterm.
bool truthTableOnly(uint32_t rop)
{
    return rop == gdi_rop3_code(rop >> 16 & 0xFF);
}

template <class T> T evaluateTable(uint32_t table, T d, T s, T p)
{
    T result = 0;
    for (uint32_t k = 0; k < 8; ++k)
        if (table >> k & 1)
            result |= T((k & 4 ? p : T(~p)) & (k & 2 ? s : T(~s)) & (k & 1 ? d : T(~d)));
    return result;
}

// The brush value P of every pixel: a pattern aligned to the brush origin in destination coordinates, or one value
// (a solid brush's converted colour; without a brush the DC's text colour at the depth's width).
template <class T> struct BrushSource {
    const GdiBitmap* pattern = nullptr;
    int32_t originX = 0, originY = 0;
    T solid = 0;

    const uint8_t* row(int32_t y, int32_t x, int32_t* column) const
    {
        *column = positiveRemainder(int64_t(x) - originX, pattern->width);
        return pattern->data + size_t(positiveRemainder(int64_t(y) - originY, pattern->height)) * pattern->scanline;
    }
};

template <class T> BrushSource<T> brushSourceOf(const GdiDC* dc)
{
    BrushSource<T> source;
    const GdiBrush* brush = dc->brush;
    if (brush && (brush->style == kGdiBrushHatched || brush->style == kGdiBrushPattern) && brush->pattern) {
        const GdiBitmap* pattern = brush->pattern;
        if (pattern->data && pattern->width > 0 && pattern->height > 0 && pattern->bytesPerPixel == sizeof(T)
            && pattern->scanline >= pattern->width * sizeof(T)) {
            source.pattern = pattern;
            source.originX = brush->originX;
            source.originY = brush->originY;
            return source;
        }
    }
    if (brush && brush->style == kGdiBrushSolid)
        source.solid = gdi_convert_color<T>(dc, brush->colour);
    else
        source.solid = T(dc->textColour);
    return source;
}

template <class T> struct Blt {
    GdiDC* dc;
    int32_t x, y, width, height;
    GdiDC* src;
    int32_t xSrc, ySrc;
};

// Applies op(D, S, P) to every pixel; S is 0 without a source.
template <class T, bool kSource, bool kBrush, class Op> void apply(const Blt<T>& b, const BrushSource<T>& brush, Op op)
{
    for (int32_t j = 0; j < b.height; ++j) {
        uint8_t* d = gdi_get_bitmap_pointer(b.dc, b.x, b.y + j);
        if (!d)
            continue;
        const uint8_t* s = nullptr;
        if constexpr (kSource) {
            s = gdi_get_bitmap_pointer(b.src, b.xSrc, b.ySrc + j);
            if (!s)
                continue;
        }
        const uint8_t* patternRow = nullptr;
        int32_t column = 0, patternWidth = 0;
        if (kBrush && brush.pattern) {
            patternRow = brush.row(b.y + j, b.x, &column);
            patternWidth = int32_t(brush.pattern->width);
        }
        for (int32_t i = 0; i < b.width; ++i) {
            T dv = gdi_load<T>(d + i * sizeof(T));
            T sv = 0;
            if constexpr (kSource)
                sv = gdi_load<T>(s + i * sizeof(T));
            T pv = brush.solid;
            if (kBrush && patternRow) {
                pv = gdi_load<T>(patternRow + size_t(column) * sizeof(T));
                if (++column == patternWidth)
                    column = 0;
            }
            gdi_store<T>(d + i * sizeof(T), T(op(dv, sv, pv)));
        }
    }
}

template <class T, class Op> void withSource(const Blt<T>& b, Op op)
{
    apply<T, true, false>(b, BrushSource<T>(), op);
}

template <class T, class Op> void withBrush(const Blt<T>& b, bool source, Op op)
{
    BrushSource<T> brush = brushSourceOf<T>(b.dc);
    if (source)
        apply<T, true, true>(b, brush, op);
    else
        apply<T, false, true>(b, brush, op);
}

// The first row is written pixel by pixel, the others are block copies of it.
template <class T> void fillRows(const Blt<T>& b, T value)
{
    const uint8_t* first = nullptr;
    size_t rowBytes = size_t(b.width) * sizeof(T);
    for (int32_t j = 0; j < b.height; ++j) {
        uint8_t* d = gdi_get_bitmap_pointer(b.dc, b.x, b.y + j);
        if (!d)
            continue;
        if (first) {
            std::memcpy(d, first, rowBytes);
        } else {
            // Rows of a bitmap start at multiples of the pixel size in a malloc'ed buffer.
            std::fill_n(reinterpret_cast<T*>(d), b.width, value);
            first = d;
        }
    }
}

// PATCOPY with a pattern: every destination row is one of the pattern's rows repeated across the width from the
// same column, so those rows are laid out once and copied.
template <class T> bool patternCopy(const Blt<T>& b, const BrushSource<T>& brush)
{
    const GdiBitmap* pattern = brush.pattern;
    size_t rows = pattern->height, width = size_t(b.width);
    if (rows * width > (size_t(1) << 20))
        return false;
    std::vector<T> expanded(rows * width);
    int32_t column = 0;
    brush.row(0, b.x, &column);
    for (size_t r = 0; r < rows; ++r) {
        const uint8_t* source = pattern->data + r * pattern->scanline;
        T* out = expanded.data() + r * width;
        int32_t c = column;
        for (size_t i = 0; i < width; ++i) {
            out[i] = gdi_load<T>(source + size_t(c) * sizeof(T));
            if (++c == int32_t(pattern->width))
                c = 0;
        }
    }
    for (int32_t j = 0; j < b.height; ++j) {
        uint8_t* d = gdi_get_bitmap_pointer(b.dc, b.x, b.y + j);
        if (!d)
            continue;
        int64_t r = (int64_t(b.y) + j - brush.originY) % int64_t(rows);
        if (r < 0)
            r += int64_t(rows);
        std::memcpy(d, expanded.data() + size_t(r) * width, width * sizeof(T));
    }
    return true;
}

// One row of a copy. Disjoint rows go through a plain vector loop: the C library's string move switches to
// "rep movsb" for rows of a few kilobytes, which crawls when source and destination lie a multiple of 4 KiB apart,
// as two frame buffers of the same size do.
void copyRow(uint8_t* d, const uint8_t* s, size_t bytes)
{
#if defined(__SSE2__)
    if (d + bytes <= s || s + bytes <= d) {
        // Head up to a 16-byte boundary of the destination, then aligned stores.
        size_t i = std::min(bytes, size_t((16 - (reinterpret_cast<uintptr_t>(d) & 15)) & 15));
        std::memcpy(d, s, i);
        for (; i + 64 <= bytes; i += 64) {
            __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
            __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 16));
            __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 32));
            __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 48));
            _mm_store_si128(reinterpret_cast<__m128i*>(d + i), a);
            _mm_store_si128(reinterpret_cast<__m128i*>(d + i + 16), b);
            _mm_store_si128(reinterpret_cast<__m128i*>(d + i + 32), c);
            _mm_store_si128(reinterpret_cast<__m128i*>(d + i + 48), e);
        }
        std::memcpy(d + i, s + i, bytes - i);
        return;
    }
#endif
    std::memmove(d, s, bytes);
}

template <class T> void srcCopy(const Blt<T>& b)
{
    size_t rowBytes = size_t(b.width) * sizeof(T);
    bool upward = b.dc->selectedObject == b.src->selectedObject
        && gdi_copy_overlap(b.x, b.y, b.width, b.height, b.xSrc, b.ySrc) && b.ySrc < b.y;
    for (int32_t k = 0; k < b.height; ++k) {
        int32_t j = upward ? b.height - 1 - k : k;
        uint8_t* d = gdi_get_bitmap_pointer(b.dc, b.x, b.y + j);
        const uint8_t* s = gdi_get_bitmap_pointer(b.src, b.xSrc, b.ySrc + j);
        if (d && s)
            copyRow(d, s, rowBytes);
    }
}

// Glyph masks: a 1-byte source selects P where set; at 32 bpp a 4-byte source is its own mask.
template <class T> int dspdxax(const Blt<T>& b)
{
    T p = gdi_convert_color<T>(b.dc, b.dc->textColour);
    uint32_t sourceBytes = b.src->bytesPerPixel;
    const auto* sourceBitmap = static_cast<const GdiBitmap*>(b.src->selectedObject);
    if constexpr (sizeof(T) == 1) {
        return 0;
    } else {
        bool supported = sourceBytes == 1 || (sizeof(T) == 4 && sourceBytes == 4);
        if (!supported || !sourceBitmap || sourceBitmap->bytesPerPixel != sourceBytes) {
            if (sizeof(T) == 2)
                NLog("gdi16", nullptr, kNLogDebug, "BitBlt_DSPDxax expects 1 bpp, unimplemented for %d\n",
                    int32_t(sourceBytes));
            return 0;
        }
        for (int32_t j = 0; j < b.height; ++j) {
            uint8_t* d = gdi_get_bitmap_pointer(b.dc, b.x, b.y + j);
            const uint8_t* s = gdi_get_bitmap_pointer(b.src, b.xSrc, b.ySrc + j);
            if (!d || !s)
                continue;
            for (int32_t i = 0; i < b.width; ++i) {
                T mask;
                if (sourceBytes == 1)
                    mask = sizeof(T) == 4 ? T(s[i] * 0x01010101u) : T(s[i] | s[i] << 8);
                else
                    mask = gdi_load<T>(s + 4 * size_t(i));
                T dv = gdi_load<T>(d + i * sizeof(T));
                gdi_store<T>(d + i * sizeof(T), T((dv & ~mask) | (mask & p)));
            }
        }
        return 0;
    }
}

template <class T> void reportUnknown(const char* operation, uint32_t rop)
{
    if constexpr (sizeof(T) == 2)
        NLog("gdi16", nullptr, kNLogDebug, "%s: unknown rop: 0x%08X\n", operation, rop);
    else
        std::fprintf(stderr, "%s: unknown rop: 0x%08X\n", operation, rop);
}

// The operations both BitBlt and PatBlt know; -1 when rop is none of them.
template <class T> int commonPattern(const Blt<T>& b, uint32_t rop)
{
    switch (rop) {
    case kGdiBlackness:
        fillRows<T>(b, sizeof(T) == 4 && b.dc->alpha ? T(0xFF000000u) : T(0));
        return 0;
    case kGdiWhiteness:
        fillRows<T>(b, T(~T(0)));
        return 0;
    case kGdiDstInvert:
        apply<T, false, false>(b, BrushSource<T>(), [](T d, T, T) { return ~d; });
        return 0;
    case kGdiPatInvert:
        withBrush<T>(b, false, [](T d, T, T p) { return d ^ p; });
        return 0;
    case kGdiPatCopy: {
        BrushSource<T> brush = brushSourceOf<T>(b.dc);
        if (!brush.pattern)
            fillRows<T>(b, brush.solid);
        else if (!patternCopy<T>(b, brush))
            apply<T, false, true>(b, brush, [](T, T, T p) { return p; });
        return 0;
    }
    default:
        return -1;
    }
}

template <class T>
int bitBlt(GdiDC* dc, int32_t x, int32_t y, int32_t width, int32_t height, GdiDC* src, int32_t xSrc, int32_t ySrc,
    uint32_t rop)
{
    if (!gdi_clip_coords(dc, &x, &y, &width, &height, src ? &xSrc : nullptr, src ? &ySrc : nullptr))
        return 0;
    bool usesSource = ropUsesSource(rop);
    if (usesSource && src) {
        // The source bitmap's bounds, placed at the destination, cut the drawn area as well.
        const auto* bitmap = static_cast<const GdiBitmap*>(src->selectedObject);
        if (!bitmap || bitmap->objectType != kGdiObjectBitmap)
            return 0;
        if (xSrc < 0) {
            x -= xSrc;
            width += xSrc;
            xSrc = 0;
        }
        if (ySrc < 0) {
            y -= ySrc;
            height += ySrc;
            ySrc = 0;
        }
        width = int32_t(std::min<int64_t>(width, int64_t(bitmap->width) - xSrc));
        height = int32_t(std::min<int64_t>(height, int64_t(bitmap->height) - ySrc));
        if (width <= 0 || height <= 0)
            return 0;
    }
    gdi_invalidate_region(dc, x, y, width, height);
    Blt<T> b { dc, x, y, width, height, src, xSrc, ySrc };
    bool known = true;
    switch (rop) {
    case kGdiBlackness:
    case kGdiWhiteness:
    case kGdiDstInvert:
    case kGdiPatInvert:
    case kGdiPatCopy:
    case kGdiSPna:
    case kGdiNotSrcErase:
    case kGdiDSna:
    case kGdiNotSrcCopy:
    case kGdiSrcErase:
    case kGdiSrcInvert:
    case kGdiSrcAnd:
    case kGdiPSDPxax:
    case kGdiMergePaint:
    case kGdiMergeCopy:
    case kGdiSrcCopy:
    case kGdiDSPDxax:
    case kGdiSrcPaint:
    case kGdiPatPaint:
        break;
    case kGdiPDSxxn:
        known = sizeof(T) != 1;
        break;
    case kGdiSPDSxax:
        known = sizeof(T) == 4;
        break;
    default:
        known = truthTableOnly(rop);
    }
    if (!known) {
        reportUnknown<T>("BitBlt", rop);
        return 1;
    }
    if (usesSource && !src)
        return 1;
    if (!gdi_selected_bitmap(dc, sizeof(T)))
        return 1;
    if (usesSource && rop != kGdiDSPDxax && !gdi_selected_bitmap(src, sizeof(T)))
        return 1;
    // An empty rectangle (a width or height of 0 in the order) passes the clip and draws nothing.
    if (width <= 0 || height <= 0)
        return 0;
    if (commonPattern<T>(b, rop) == 0)
        return 0;
    switch (rop) {
    case kGdiSrcCopy:
        srcCopy<T>(b);
        break;
    case kGdiDSPDxax:
        return dspdxax<T>(b);
    case kGdiSPna:
        withBrush<T>(b, true, [](T, T s, T p) { return s & ~p; });
        break;
    case kGdiNotSrcErase:
        withSource<T>(b, [](T d, T s, T) { return ~(d | s); });
        break;
    case kGdiDSna:
        withSource<T>(b, [](T d, T s, T) { return d & ~s; });
        break;
    case kGdiNotSrcCopy:
        withSource<T>(b, [](T, T s, T) { return ~s; });
        break;
    case kGdiSrcErase:
        withSource<T>(b, [](T d, T s, T) { return s & ~d; });
        break;
    case kGdiSrcInvert:
        withSource<T>(b, [](T d, T s, T) { return d ^ s; });
        break;
    case kGdiPDSxxn:
        withBrush<T>(b, true, [](T d, T s, T p) { return ~(p ^ d ^ s); });
        break;
    case kGdiSrcAnd:
        withSource<T>(b, [](T d, T s, T) { return d & s; });
        break;
    case kGdiSPDSxax:
        withBrush<T>(b, true, [](T d, T s, T p) { return (d & p) | (s & ~p); });
        break;
    case kGdiPSDPxax:
        withBrush<T>(b, true, [](T d, T s, T p) { return (d & s) | (p & ~s); });
        break;
    case kGdiMergePaint:
        withSource<T>(b, [](T d, T s, T) { return d | ~s; });
        break;
    case kGdiMergeCopy:
        withBrush<T>(b, true, [](T, T s, T p) { return p & s; });
        break;
    case kGdiSrcPaint:
        withSource<T>(b, [](T d, T s, T) { return d | s; });
        break;
    case kGdiPatPaint:
        withBrush<T>(b, true, [](T d, T s, T p) { return d | p | ~s; });
        break;
    default: {
        const uint32_t table = rop >> 16 & 0xFF;
        withBrush<T>(b, usesSource, [table](T d, T s, T p) { return evaluateTable<T>(table, d, s, p); });
        break;
    }
    }
    return 0;
}

template <class T> int patBlt(GdiDC* dc, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t rop)
{
    if (!gdi_clip_coords(dc, &x, &y, &width, &height, nullptr, nullptr))
        return 0;
    gdi_invalidate_region(dc, x, y, width, height);
    const bool table = truthTableOnly(rop) && !ropUsesSource(rop) && rop != kGdiDPa && rop != kGdiPDxn;
    if (rop != kGdiBlackness && rop != kGdiWhiteness && rop != kGdiDstInvert && rop != kGdiPatInvert
        && rop != kGdiPatCopy && rop != kGdiDPa && rop != kGdiPDxn && !table) {
        reportUnknown<T>("PatBlt", rop);
        return 1;
    }
    if (!gdi_selected_bitmap(dc, sizeof(T)))
        return 1;
    if (width <= 0 || height <= 0)
        return 0;
    Blt<T> b { dc, x, y, width, height, nullptr, 0, 0 };
    if (commonPattern<T>(b, rop) == 0)
        return 0;
    if (table) {
        const uint32_t bits = rop >> 16 & 0xFF;
        withBrush<T>(b, false, [bits](T d, T s, T p) { return evaluateTable<T>(bits, d, s, p); });
    } else if (rop == kGdiDPa) {
        withBrush<T>(b, false, [](T d, T, T p) { return d & p; });
    } else {
        withBrush<T>(b, false, [](T d, T, T p) { return ~(d ^ p); });
    }
    return 0;
}

template <class T> int fillRect(GdiDC* dc, const GdiRect* rect, const GdiBrush* brush)
{
    int32_t x, y, width, height;
    gdi_rect_to_crgn(*rect, &x, &y, &width, &height);
    if (!gdi_clip_coords(dc, &x, &y, &width, &height, nullptr, nullptr))
        return 0;
    if (!gdi_selected_bitmap(dc, sizeof(T)))
        return 0;
    Blt<T> b { dc, x, y, width, height, nullptr, 0, 0 };
    if (width > 0 && height > 0)
        fillRows<T>(b, gdi_convert_color<T>(dc, brush->colour));
    gdi_invalidate_region(dc, x, y, width, height);
    return 0;
}

} // namespace

int gdi_bit_blt(GdiDC* dc, int32_t x, int32_t y, int32_t width, int32_t height, GdiDC* srcDC, int32_t xSrc,
    int32_t ySrc, uint32_t rop)
{
    if (!dc)
        return 0;
    switch (gdi_depth_index(dc)) {
    case 1:
        return bitBlt<uint8_t>(dc, x, y, width, height, srcDC, xSrc, ySrc, rop);
    case 2:
        return bitBlt<uint16_t>(dc, x, y, width, height, srcDC, xSrc, ySrc, rop);
    case 4:
        return bitBlt<uint32_t>(dc, x, y, width, height, srcDC, xSrc, ySrc, rop);
    default:
        return 0;
    }
}

int gdi_pat_blt(GdiDC* dc, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t rop)
{
    if (!dc)
        return 0;
    switch (gdi_depth_index(dc)) {
    case 1:
        return patBlt<uint8_t>(dc, x, y, width, height, rop);
    case 2:
        return patBlt<uint16_t>(dc, x, y, width, height, rop);
    case 4:
        return patBlt<uint32_t>(dc, x, y, width, height, rop);
    default:
        return 0;
    }
}

int gdi_fill_rect(GdiDC* dc, const GdiRect* rect, const GdiBrush* brush)
{
    if (!dc || !rect || !brush)
        return 0;
    switch (gdi_depth_index(dc)) {
    case 2:
        return fillRect<uint16_t>(dc, rect, brush);
    case 4:
        return fillRect<uint32_t>(dc, rect, brush);
    default:
        return 0;
    }
}
