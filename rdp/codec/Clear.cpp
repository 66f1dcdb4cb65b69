#include "rdp/codec/Clear.h"

#include <cstdlib>
#include <cstring>

#include "rdp/codec/ImageCopy.h"
#include "rdp/codec/NSCodec.h"

namespace {

constexpr uint32_t kInitialTemp = 1048576;

// Little-endian reads over a bounded span; every read checks what is left first.
struct Reader {
    const uint8_t* p;
    uint32_t left;
    bool has(uint64_t n) const { return n <= left; }
    uint8_t u8()
    {
        --left;
        return *p++;
    }
    uint16_t u16()
    {
        const uint16_t v = uint16_t(p[0] | p[1] << 8);
        p += 2;
        left -= 2;
        return v;
    }
    uint32_t u32()
    {
        const uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        p += 4;
        left -= 4;
        return v;
    }
    void skip(uint32_t n)
    {
        p += n;
        left -= n;
    }
};

// The word of a blue, green, red triple: red in bits 16-23 unless the destination's type exchanges red and blue.
uint32_t colour(uint8_t b, uint8_t g, uint8_t r, bool swap)
{
    return swap ? uint32_t(b) << 16 | uint32_t(g) << 8 | r : uint32_t(r) << 16 | uint32_t(g) << 8 | b;
}

void putPixel(uint8_t* dst, int stride, int64_t x, int64_t y, uint32_t value)
{
    uint8_t* at = dst + y * stride + x * 4;
    at[0] = uint8_t(value);
    at[1] = uint8_t(value >> 8);
    at[2] = uint8_t(value >> 16);
    at[3] = uint8_t(value >> 24);
}

bool growTemp(ClearContext* c, uint64_t pixels)
{
    if (pixels > kClearTempPixelsMax)
        return false;
    const uint64_t bytes = pixels * 4;
    if (bytes <= c->tempCapacity)
        return true;
    auto* grown = static_cast<uint8_t*>(std::realloc(c->temp, size_t(bytes)));
    if (!grown)
        return false;
    c->temp = grown;
    c->tempCapacity = uint32_t(bytes);
    return true;
}

bool growEntry(ClearVBarEntry* entry, uint32_t pixels)
{
    if (pixels <= entry->capacity)
        return true;
    auto* grown = static_cast<uint32_t*>(std::realloc(entry->pixels, size_t(pixels) * 4));
    if (!grown)
        return false;
    entry->pixels = grown;
    entry->capacity = pixels;
    return true;
}

// Copies w x h pixel words of temp (packed rows) into the destination at (x, y).
void copyTemp(const ClearContext* c, uint8_t* dst, int stride, int64_t x, int64_t y, uint32_t w, uint32_t h)
{
    for (uint32_t row = 0; row < h; ++row)
        std::memcpy(dst + (y + row) * stride + x * 4, c->temp + size_t(row) * w * 4, size_t(w) * 4);
}

// A run length: a byte, 0xFF for a u16 that follows, 0xFFFF for a u32 after it.
int runLength(Reader& in, uint32_t first, uint32_t* run, int short16, int short32)
{
    *run = first;
    if (*run < 0xFF)
        return 0;
    if (!in.has(2))
        return short16;
    *run = in.u16();
    if (*run < 0xFFFF)
        return 0;
    if (!in.has(4))
        return short32;
    *run = in.u32();
    return 0;
}

int residualLayer(
    ClearContext* c, Reader in, uint8_t* dst, int stride, int x0, int y0, uint32_t w, uint32_t h, bool swap)
{
    const uint64_t total = uint64_t(w) * h;
    if (!growTemp(c, total))
        return -1014;
    auto* pixels = reinterpret_cast<uint32_t*>(c->temp);
    uint64_t count = 0;
    while (in.left > 0) {
        if (!in.has(4))
            return -1015;
        const uint8_t b = in.u8(), g = in.u8(), r = in.u8();
        uint32_t run = 0;
        if (int rc = runLength(in, in.u8(), &run, -1016, -1017))
            return rc;
        if (run > total - count)
            return -1018;
        const uint32_t value = colour(b, g, r, swap);
        for (uint32_t i = 0; i < run; ++i)
            pixels[count++] = value;
    }
    if (count != total)
        return -1019;
    copyTemp(c, dst, stride, x0, y0, w, h);
    return 0;
}

int bandsLayer(ClearContext* c, Reader in, uint8_t* dst, int stride, int x0, int y0, uint32_t w, uint32_t h, bool swap)
{
    while (in.left > 0) {
        if (!in.has(11))
            return -1021;
        const uint16_t xStart = in.u16(), xEnd = in.u16(), yStart = in.u16(), yEnd = in.u16();
        const uint8_t bb = in.u8(), bg = in.u8(), br = in.u8();
        // Bands reaching outside the target rectangle are refused with the codes of inverted bands.
        if (xEnd < xStart || xEnd >= w)
            return -1022;
        if (yEnd < yStart || yEnd >= h)
            return -1023;
        const uint32_t background = colour(bb, bg, br, swap);
        const uint32_t vBarHeight = uint32_t(yEnd - yStart) + 1;
        for (uint32_t x = xStart; x <= xEnd; ++x) {
            if (!in.has(2))
                return -1024;
            const uint16_t header = in.u16();
            if (vBarHeight > 52)
                return -1025;
            const ClearVBarEntry* bar = nullptr;
            if (header & 0x8000) {
                bar = &c->vBarStorage[header & 0x7FFF];
            } else {
                const ClearVBarEntry* shortBar = nullptr;
                uint32_t yOn = 0;
                if ((header & 0xC000) == 0x4000) {
                    if (!in.has(1))
                        return -1027;
                    yOn = in.u8();
                    shortBar = &c->shortVBarStorage[header & 0x3FFF];
                } else {
                    yOn = header & 0xFF;
                    const uint32_t yOff = (header >> 8) & 0x3F;
                    if (yOff < yOn)
                        return -1029;
                    const uint32_t count = yOff - yOn;
                    if (count > 52)
                        return -1030;
                    if (!in.has(uint64_t(count) * 3))
                        return -1031;
                    if (c->shortVBarCursor >= kClearShortVBarCount)
                        return -1032;
                    ClearVBarEntry* entry = &c->shortVBarStorage[c->shortVBarCursor];
                    if (!growEntry(entry, count ? count : 1))
                        return -1;
                    for (uint32_t i = 0; i < count; ++i) {
                        const uint8_t b = in.u8(), g = in.u8(), r = in.u8();
                        entry->pixels[i] = colour(b, g, r, swap);
                    }
                    entry->count = count;
                    shortBar = entry;
                    c->shortVBarCursor = (c->shortVBarCursor + 1) % kClearShortVBarCount;
                }
                if (c->vBarCursor >= kClearVBarCount)
                    return -1036;
                ClearVBarEntry* full = &c->vBarStorage[c->vBarCursor];
                if (!growEntry(full, vBarHeight))
                    return -1;
                uint32_t y = 0;
                for (; y < yOn && y < vBarHeight; ++y)
                    full->pixels[y] = background;
                for (uint32_t i = 0; i < shortBar->count && y < vBarHeight; ++i)
                    full->pixels[y++] = shortBar->pixels[i];
                for (; y < vBarHeight; ++y)
                    full->pixels[y] = background;
                full->count = vBarHeight;
                c->vBarCursor = (c->vBarCursor + 1) % kClearVBarCount;
                bar = full;
            }
            if (bar->count != vBarHeight || !bar->pixels)
                return -1038;
            for (uint32_t y = 0; y < vBarHeight; ++y)
                putPixel(dst, stride, int64_t(x0) + x, int64_t(y0) + yStart + y, bar->pixels[y]);
        }
    }
    return 0;
}

uint32_t paletteBits(uint32_t count)
{
    if (count <= 2)
        return 1;
    uint32_t bits = 0;
    for (uint32_t v = count - 1; v; v >>= 1)
        ++bits;
    return bits;
}

int rlex(ClearContext* c, Reader in, uint32_t w, uint32_t h, bool swap)
{
    if (!in.has(1))
        return -1047;
    const uint32_t paletteCount = in.u8();
    // An empty palette could only index nothing.
    if (paletteCount > 127 || paletteCount == 0 || !in.has(uint64_t(paletteCount) * 3))
        return -1047;
    uint32_t palette[127];
    for (uint32_t i = 0; i < paletteCount; ++i) {
        const uint8_t b = in.u8(), g = in.u8(), r = in.u8();
        palette[i] = colour(b, g, r, swap);
    }
    const uint32_t numBits = paletteBits(paletteCount);
    const uint64_t total = uint64_t(w) * h;
    auto* pixels = reinterpret_cast<uint32_t*>(c->temp);
    uint64_t count = 0;
    while (in.left > 0) {
        if (!in.has(2))
            return -1048;
        const uint8_t packed = in.u8();
        const uint32_t stopIndex = packed & ((1u << numBits) - 1);
        const uint32_t suiteDepth = packed >> numBits;
        uint32_t run = 0;
        if (int rc = runLength(in, in.u8(), &run, -1049, -1050))
            return rc;
        if (suiteDepth > stopIndex || stopIndex - suiteDepth >= paletteCount)
            return -1051;
        if (stopIndex >= paletteCount)
            return -1052;
        const uint32_t startIndex = stopIndex - suiteDepth;
        if (run > total - count)
            return -1053;
        for (uint32_t i = 0; i < run; ++i)
            pixels[count++] = palette[startIndex];
        if (uint64_t(suiteDepth) + 1 > total - count)
            return -1054;
        for (uint32_t i = startIndex; i <= stopIndex; ++i)
            pixels[count++] = palette[i];
    }
    return count == total ? 0 : -1055;
}

int subcodecLayer(
    ClearContext* c, Reader in, uint8_t* dst, int stride, int x0, int y0, uint32_t w, uint32_t h, bool swap)
{
    while (in.left > 0) {
        if (!in.has(13))
            return -1040;
        const uint16_t xStart = in.u16(), yStart = in.u16(), sw = in.u16(), sh = in.u16();
        const uint32_t length = in.u32();
        const uint8_t id = in.u8();
        if (!in.has(length))
            return -1041;
        // Rectangles reaching outside the target are refused like oversized ones.
        if (sw > w || uint32_t(xStart) + sw > w)
            return -1042;
        if (sh > h || uint32_t(yStart) + sh > h)
            return -1043;
        if (!growTemp(c, uint64_t(sw) * sh))
            return -1044;
        Reader data { in.p, length };
        in.skip(length);
        const int64_t x = int64_t(x0) + xStart, y = int64_t(y0) + yStart;
        if (id == 0) {
            if (uint64_t(length) != uint64_t(sw) * sh * 3)
                return -1045;
            for (uint32_t row = 0; row < sh; ++row)
                for (uint32_t col = 0; col < sw; ++col) {
                    const uint8_t b = data.u8(), g = data.u8(), r = data.u8();
                    putPixel(dst, stride, x + col, y + row, colour(b, g, r, swap));
                }
        } else if (id == 1) {
            if (sw == 0 || sh == 0)
                continue;
            if (nscodec_decode_message(c->nsc, 32, sw, sh, data.p, length) != 1)
                return -1046;
            for (uint32_t row = 0; row < sh; ++row) {
                uint8_t* out = dst + (y + row) * stride + x * 4;
                const uint8_t* from = c->nsc->pixels + size_t(row) * sw * 4;
                std::memcpy(out, from, size_t(sw) * 4);
                if (swap)
                    for (uint32_t col = 0; col < sw; ++col) {
                        const uint8_t b = from[col * 4], g = from[col * 4 + 1], r = from[col * 4 + 2];
                        out[col * 4] = r;
                        out[col * 4 + 1] = g;
                        out[col * 4 + 2] = b;
                        out[col * 4 + 3] = 0xFF;
                    }
            }
        } else if (id == 2) {
            if (int rc = rlex(c, data, sw, sh, swap))
                return rc;
            copyTemp(c, dst, stride, x, y, sw, sh);
        } else {
            return -1056;
        }
    }
    return 0;
}

} // namespace

ClearContext* clearcodec_context_create(bool compressor)
{
    auto* c = static_cast<ClearContext*>(std::calloc(1, sizeof(ClearContext)));
    if (!c)
        return nullptr;
    c->compressor = compressor;
    c->nsc = nscodec_context_create();
    c->temp = static_cast<uint8_t*>(std::malloc(kInitialTemp));
    if (!c->nsc || !c->temp) {
        clearcodec_context_destroy(c);
        return nullptr;
    }
    nscodec_set_source_format(c->nsc, 3);
    c->tempCapacity = kInitialTemp;
    return c;
}

int clearcodec_context_reset(ClearContext* c)
{
    if (!c)
        return 0;
    c->seqNumber = 0;
    c->vBarCursor = 0;
    c->shortVBarCursor = 0;
    return 1;
}

void clearcodec_context_destroy(ClearContext* c)
{
    if (!c)
        return;
    nscodec_context_destroy(c->nsc);
    std::free(c->temp);
    for (auto& e : c->glyphCache)
        std::free(e.pixels);
    for (auto& e : c->vBarStorage)
        std::free(e.pixels);
    for (auto& e : c->shortVBarStorage)
        std::free(e.pixels);
    std::free(c);
}

int clear_decompress(ClearContext* c, const uint8_t* src, uint32_t srcSize, uint8_t** pDst, uint32_t dstFormat,
    int dstStride, int nXDst, int nYDst, int width, int height)
{
    if (!pDst)
        return -1001;
    if (!*pDst)
        return -1002;
    if (!c || !src || srcSize < 2)
        return -1003;
    if (width < 0 || height < 0 || width >= 65536 || height >= 65536 || nXDst < 0 || nYDst < 0 || dstStride < 0)
        return -1004;
    uint8_t* dst = *pDst;
    const bool swap = rdp_format_type(dstFormat) == kRdpFormatTypeABGR;
    const auto w = uint32_t(width), h = uint32_t(height);
    Reader in { src, srcSize };
    const uint8_t flags = in.u8();
    const uint8_t seq = in.u8();
    if (c->seqNumber != 0 && seq != c->seqNumber)
        return -1005;
    c->seqNumber = (seq + 1u) % 256;
    if (flags & 0x04) {
        c->vBarCursor = 0;
        c->shortVBarCursor = 0;
    }
    if ((flags & 0x02) && !(flags & 0x01))
        return -1006;
    uint32_t glyphIndex = 0;
    const bool glyph = flags & 0x01;
    if (glyph) {
        if (uint64_t(w) * h > 1048576)
            return -1007;
        if (!in.has(2))
            return -1008;
        glyphIndex = in.u16();
        if (glyphIndex >= kClearGlyphCount)
            return -1009;
        if (flags & 0x02) {
            const ClearGlyphEntry& entry = c->glyphCache[glyphIndex];
            if (!entry.pixels)
                return -1010;
            if (uint64_t(w) * h > entry.count)
                return -1011;
            for (uint32_t row = 0; row < h; ++row)
                std::memcpy(dst + (int64_t(nYDst) + row) * dstStride + int64_t(nXDst) * 4,
                    entry.pixels + size_t(row) * w, size_t(w) * 4);
            return 1;
        }
    }
    if (!in.has(12))
        return -1012;
    const uint32_t residualBytes = in.u32(), bandsBytes = in.u32(), subcodecBytes = in.u32();
    if (residualBytes > 0) {
        if (!in.has(residualBytes))
            return -1013;
        if (int rc = residualLayer(c, { in.p, residualBytes }, dst, dstStride, nXDst, nYDst, w, h, swap))
            return rc;
        in.skip(residualBytes);
    }
    if (bandsBytes > 0) {
        if (!in.has(bandsBytes))
            return -1020;
        if (int rc = bandsLayer(c, { in.p, bandsBytes }, dst, dstStride, nXDst, nYDst, w, h, swap))
            return rc;
        in.skip(bandsBytes);
    }
    if (subcodecBytes > 0) {
        if (!in.has(subcodecBytes))
            return -1039;
        if (int rc = subcodecLayer(c, { in.p, subcodecBytes }, dst, dstStride, nXDst, nYDst, w, h, swap))
            return rc;
        in.skip(subcodecBytes);
    }
    if (glyph) {
        ClearGlyphEntry& entry = c->glyphCache[glyphIndex];
        const uint32_t pixels = w * h;
        if (pixels > entry.capacity) {
            if (c->glyphCacheBytes - uint64_t(entry.capacity) * 4 + uint64_t(pixels) * 4 > kClearGlyphCacheBytesMax)
                return -1;
            const uint32_t before = entry.capacity;
            if (!growEntry(&entry, pixels))
                return -1;
            c->glyphCacheBytes += uint64_t(entry.capacity - before) * 4;
        }
        if (!entry.pixels && pixels > 0 && !growEntry(&entry, pixels))
            return -1057;
        entry.count = pixels;
        for (uint32_t row = 0; pixels > 0 && row < h; ++row)
            std::memcpy(entry.pixels + size_t(row) * w, dst + (int64_t(nYDst) + row) * dstStride + int64_t(nXDst) * 4,
                size_t(w) * 4);
    }
    if (in.left != 0)
        return -1058;
    return 1;
}

int alpha_decompress(const uint8_t* src, uint32_t srcSize, uint8_t* alphaPlane, int left, int top, int width,
    int height, int dstStride, uint32_t dstFormat)
{
    if ((dstFormat >> 24 & 0x3F) != 32 || !src || !alphaPlane || srcSize < 4)
        return -1;
    if (left < 0 || top < 0 || width < 0 || height < 0 || dstStride < 0 || int64_t(left) + width > dstStride / 4)
        return -1;
    Reader in { src, srcSize };
    if (in.u16() != 0x414C)
        return -1;
    const uint16_t compressed = in.u16();
    const int rowBytes = dstStride / 4;
    const uint64_t total = uint64_t(width) * uint64_t(height);
    auto at = [&](uint64_t index) {
        return alphaPlane + (int64_t(top) + int64_t(index / uint64_t(width))) * rowBytes + left
            + int64_t(index % uint64_t(width));
    };
    if (compressed == 0) {
        if (uint64_t(srcSize) != 4 + total)
            return -1;
        for (int row = 0; row < height; ++row)
            std::memcpy(
                alphaPlane + (int64_t(top) + row) * rowBytes + left, in.p + int64_t(row) * width, size_t(width));
        return 1;
    }
    if (srcSize < 5)
        return 1;
    uint64_t count = 0;
    while (in.left > 0) {
        // A segment is a value and at least one length byte; anything shorter is a cut stream.
        if (!in.has(2))
            return -1;
        const uint8_t value = in.u8();
        uint32_t run = 0;
        if (runLength(in, in.u8(), &run, -1, -1))
            return -1;
        if (run > total - count)
            return -1;
        for (uint32_t i = 0; i < run; ++i)
            *at(count++) = value;
    }
    return 1;
}
