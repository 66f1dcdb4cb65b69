#include "rdp/codec/ImageCopy.h"

#include <cstddef>
#include <cstring>

#include "rdp/codec/PixelAccess.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

struct Rgba {
    uint32_t r, g, b, a;
};

using rdpcodec::expand5;
using rdpcodec::expand6;
using rdpcodec::load16;
using rdpcodec::load32;
using rdpcodec::store16;
using rdpcodec::store32;

// Source readers: one pixel to 8-bit components. Widening replicates the high bits, so that narrowing again
// (dropping low bits) gives back the same value and 5 <-> 6 bit green comes out as the direct rule would.
struct From8 {
    static constexpr int kBytes = 1;
    const uint8_t* palette;
    Rgba operator()(const uint8_t* s) const
    {
        const uint8_t* p = palette + 4 * s[0];
        return { p[2], p[1], p[0], 0 };
    }
};

struct From555 {
    static constexpr int kBytes = 2;
    Rgba operator()(const uint8_t* s) const
    {
        uint32_t v = load16(s);
        return { expand5(v >> 10 & 31), expand5(v >> 5 & 31), expand5(v & 31), 0xFF };
    }
};

struct From565 {
    static constexpr int kBytes = 2;
    Rgba operator()(const uint8_t* s) const
    {
        uint32_t v = load16(s);
        return { expand5(v >> 11), expand6(v >> 5 & 63), expand5(v & 31), 0xFF };
    }
};

struct From24 {
    static constexpr int kBytes = 3;
    Rgba operator()(const uint8_t* s) const { return { s[2], s[1], s[0], 0xFF }; }
};

struct From32 {
    static constexpr int kBytes = 4;
    Rgba operator()(const uint8_t* s) const { return { s[2], s[1], s[0], s[3] }; }
};

// Destination writers from 8-bit components, in type-1 order (the exchange happens before).
struct To555 {
    static constexpr int kBytes = 2;
    void operator()(uint8_t* d, const Rgba& c) const { store16(d, (c.r >> 3) << 10 | (c.g >> 3) << 5 | c.b >> 3); }
};

struct To565 {
    static constexpr int kBytes = 2;
    void operator()(uint8_t* d, const Rgba& c) const { store16(d, (c.r >> 3) << 11 | (c.g >> 2) << 5 | c.b >> 3); }
};

struct To24 {
    static constexpr int kBytes = 3;
    void operator()(uint8_t* d, const Rgba& c) const
    {
        d[0] = uint8_t(c.b);
        d[1] = uint8_t(c.g);
        d[2] = uint8_t(c.r);
    }
};

struct To32 {
    static constexpr int kBytes = 4;
    void operator()(uint8_t* d, const Rgba& c) const { store32(d, c.a << 24 | c.r << 16 | c.g << 8 | c.b); }
};

// Alpha forced to a value, for the pairs whose rule names it.
struct To32Alpha {
    static constexpr int kBytes = 4;
    uint32_t alpha;
    void operator()(uint8_t* d, const Rgba& c) const { store32(d, alpha << 24 | c.r << 16 | c.g << 8 | c.b); }
};

struct Copy {
    uint8_t* dst;
    ptrdiff_t dstStep;
    const uint8_t* src;
    ptrdiff_t srcStep;
    int32_t width;
    int32_t height;
};

// Source and destination start; with differing row orders destination row i reads source row height - 1 - i.
Copy makeCopy(uint8_t* dst, int32_t dstStep, int32_t xDst, int32_t yDst, uint32_t dstBytes, const uint8_t* src,
    int32_t srcStep, int32_t xSrc, int32_t ySrc, uint32_t srcBytes, int32_t width, int32_t height, bool flip)
{
    Copy copy;
    copy.dstStep = dstStep;
    copy.srcStep = srcStep;
    copy.dst = dst + ptrdiff_t(yDst) * dstStep + ptrdiff_t(xDst) * dstBytes;
    copy.src = src + ptrdiff_t(ySrc) * srcStep + ptrdiff_t(xSrc) * srcBytes;
    if (flip) {
        copy.src += ptrdiff_t(height - 1) * srcStep;
        copy.srcStep = -copy.srcStep;
    }
    copy.width = width;
    copy.height = height;
    return copy;
}

template <class Reader, class Writer, bool kExchange> void convertRows(const Copy& copy, Reader read, Writer write)
{
    uint8_t* d = copy.dst;
    const uint8_t* s = copy.src;
    for (int32_t y = 0; y < copy.height; ++y, d += copy.dstStep, s += copy.srcStep) {
        for (int32_t x = 0; x < copy.width; ++x) {
            Rgba c = read(s + x * Reader::kBytes);
            if constexpr (kExchange) {
                uint32_t r = c.r;
                c.r = c.b;
                c.b = r;
            }
            write(d + x * Writer::kBytes, c);
        }
    }
}

template <class Reader, class Writer>
void convert(const Copy& copy, bool exchange, Reader read = Reader(), Writer write = Writer())
{
    if (exchange)
        convertRows<Reader, Writer, true>(copy, read, write);
    else
        convertRows<Reader, Writer, false>(copy, read, write);
}

void copyRows(const Copy& copy, size_t rowBytes)
{
    uint8_t* d = copy.dst;
    const uint8_t* s = copy.src;
    for (int32_t y = 0; y < copy.height; ++y, d += copy.dstStep, s += copy.srcStep)
        std::memmove(d, s, rowBytes);
}

// 5-6-5 into 32 bits, the conversion planar and uncompressed 16-bpp updates take on every frame.
void convert565To32(const Copy& copy, bool exchange)
{
    uint8_t* d = copy.dst;
    const uint8_t* s = copy.src;
    for (int32_t y = 0; y < copy.height; ++y, d += copy.dstStep, s += copy.srcStep) {
        int32_t x = 0;
#if defined(__SSE2__)
        const __m128i mask5 = _mm_set1_epi16(0x1F), mask6 = _mm_set1_epi16(0x3F);
        const __m128i alpha = _mm_set1_epi16(0xFF);
        for (; x + 8 <= copy.width; x += 8) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * x));
            __m128i r = _mm_srli_epi16(v, 11);
            __m128i g = _mm_and_si128(_mm_srli_epi16(v, 5), mask6);
            __m128i b = _mm_and_si128(v, mask5);
            r = _mm_or_si128(_mm_slli_epi16(r, 3), _mm_srli_epi16(r, 2));
            g = _mm_or_si128(_mm_slli_epi16(g, 2), _mm_srli_epi16(g, 4));
            b = _mm_or_si128(_mm_slli_epi16(b, 3), _mm_srli_epi16(b, 2));
            if (exchange) {
                __m128i t = r;
                r = b;
                b = t;
            }
            // Bytes B, G in the low word and R, A in the high word of each pixel.
            __m128i bg = _mm_or_si128(b, _mm_slli_epi16(g, 8));
            __m128i ra = _mm_or_si128(r, _mm_slli_epi16(alpha, 8));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * x), _mm_unpacklo_epi16(bg, ra));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * x + 16), _mm_unpackhi_epi16(bg, ra));
        }
#endif
        for (; x < copy.width; ++x) {
            Rgba c = From565()(s + 2 * x);
            if (exchange) {
                uint32_t t = c.r;
                c.r = c.b;
                c.b = t;
            }
            To32()(d + 4 * x, c);
        }
    }
}

// The destination writer for a 2-byte or 4-byte destination from its colour bits; nullptr-like kinds as -1.
enum class DstKind { k555, k565, k24, k32, kNone };

DstKind destinationKind(uint32_t format)
{
    uint32_t bytes = rdp_format_bytes(format), bits = rdp_format_color_bits(format);
    if (bytes == 2)
        return bits == 15 ? DstKind::k555 : bits == 16 ? DstKind::k565 : DstKind::kNone;
    if (bytes == 3)
        return DstKind::k24;
    if (bytes == 4)
        return bits == 24 || bits == 32 ? DstKind::k32 : DstKind::kNone;
    return DstKind::kNone;
}

template <class Reader> int32_t convertFrom(const Copy& copy, DstKind kind, bool exchange, Reader read)
{
    switch (kind) {
    case DstKind::k555:
        convert<Reader, To555>(copy, exchange, read);
        return 1;
    case DstKind::k565:
        convert<Reader, To565>(copy, exchange, read);
        return 1;
    case DstKind::k24:
        convert<Reader, To24>(copy, exchange, read);
        return 1;
    case DstKind::k32:
        convert<Reader, To32>(copy, exchange, read);
        return 1;
    case DstKind::kNone:
        break;
    }
    return -1;
}

// 4-bpp and 1-bpp sources expand into type-1 top-down 4-byte destinations only; rows start at xSrc 0 and take
// whole bytes.
int32_t copyIndexedSmall(uint8_t* dst, uint32_t dstFormat, int32_t dstStep, int32_t xDst, int32_t yDst, int32_t width,
    int32_t height, const uint8_t* src, uint32_t srcFormat, int32_t srcStep, int32_t ySrc, const uint8_t* palette,
    bool mono)
{
    if (rdp_format_bytes(dstFormat) != 4 || rdp_format_type(dstFormat) == kRdpFormatTypeABGR
        || rdp_format_row_order(dstFormat) != 0 || height < 1 || width < 1)
        return 1;
    int32_t rowBytes = mono ? (width + 7) / 8 : (width + 1) / 2;
    if (srcStep < 0)
        srcStep = rowBytes;
    if (dstStep < 0)
        dstStep = 4 * width;
    if (!mono && !palette)
        return 1;
    Copy copy = makeCopy(
        dst, dstStep, xDst, yDst, 4, src, srcStep, 0, ySrc, 0, width, height, rdp_format_row_order(srcFormat) != 0);
    uint8_t* d = copy.dst;
    const uint8_t* s = copy.src;
    for (int32_t y = 0; y < height; ++y, d += copy.dstStep, s += copy.srcStep) {
        for (int32_t x = 0; x < width; ++x) {
            uint32_t value;
            if (mono) {
                value = (s[x >> 3] >> (7 - (x & 7)) & 1) ? 0xFFFFFFFFu : 0xFF000000u;
            } else {
                uint32_t index = (x & 1) ? (s[x >> 1] & 15) : (s[x >> 1] >> 4);
                value = load32(palette + 4 * index);
            }
            store32(d + 4 * x, value);
        }
    }
    return 1;
}

} // namespace

int32_t image_copy_convert(uint8_t* dst, uint32_t dstFormat, int32_t dstStep, int32_t xDst, int32_t yDst, int32_t width,
    int32_t height, const uint8_t* src, uint32_t srcFormat, int32_t srcStep, int32_t xSrc, int32_t ySrc,
    const uint8_t* palette)
{
    uint32_t srcBytes = rdp_format_bytes(srcFormat), dstBytes = rdp_format_bytes(dstFormat);
    uint32_t srcBits = rdp_format_color_bits(srcFormat);
    if (srcBytes == 0) {
        if (srcBits == 4 || srcBits == 1)
            return copyIndexedSmall(dst, dstFormat, dstStep, xDst, yDst, width, height, src, srcFormat, srcStep, ySrc,
                palette, srcBits == 1);
        return -1;
    }
    if (srcBytes > 4 || (srcBytes == 2 && srcBits != 15 && srcBits != 16) || (srcBytes == 4 && srcBits != 24))
        return -1;
    if (srcBytes == 1 && !palette)
        return -1;
    DstKind kind = destinationKind(dstFormat);
    if (dstBytes == 1 ? srcBytes != 1 : kind == DstKind::kNone)
        return -1;
    if (srcBytes == 1 && kind == DstKind::k24)
        return -1;
    if (height < 1 || width < 1)
        return 1;
    if (srcStep < 0)
        srcStep = int32_t(srcBytes) * width;
    if (dstStep < 0)
        dstStep = int32_t(dstBytes) * width;
    bool flip = rdp_format_row_order(srcFormat) != rdp_format_row_order(dstFormat);
    bool exchange = rdp_format_type(srcFormat) != rdp_format_type(dstFormat);
    Copy copy = makeCopy(dst, dstStep, xDst, yDst, dstBytes, src, srcStep, xSrc, ySrc, srcBytes, width, height, flip);

    switch (srcBytes) {
    case 1:
        if (dstBytes == 1) {
            copyRows(copy, size_t(width));
            return 1;
        }
        // Palette entries are B, G, R whatever the source word's type; only a type-2 destination exchanges.
        return convertFrom(copy, kind, rdp_format_type(dstFormat) == kRdpFormatTypeABGR, From8 { palette });
    case 2:
        if (srcBits == 16) {
            if (kind == DstKind::k565 && !exchange) {
                copyRows(copy, size_t(2) * width);
                return 1;
            }
            if (kind == DstKind::k32) {
                convert565To32(copy, exchange);
                return 1;
            }
            return convertFrom(copy, kind, exchange, From565());
        }
        return convertFrom(copy, kind, exchange, From555());
    case 3:
        if (kind == DstKind::k24 && !exchange) {
            copyRows(copy, size_t(3) * width);
            return 1;
        }
        return convertFrom(copy, kind, exchange, From24());
    default:
        if (kind == DstKind::k32) {
            if (!exchange) {
                copyRows(copy, size_t(4) * width);
                return 1;
            }
            // Into 24 colour bits the pad byte becomes opaque; into a word with alpha bits it is kept.
            if (rdp_format_color_bits(dstFormat) == 24)
                convert<From32, To32Alpha>(copy, true, From32(), To32Alpha { 0xFF });
            else
                convert<From32, To32>(copy, true);
            return 1;
        }
        return convertFrom(copy, kind, exchange, From32());
    }
}

int32_t image_move(uint8_t* data, uint32_t format, int32_t step, int32_t xDst, int32_t yDst, int32_t width,
    int32_t height, int32_t xSrc, int32_t ySrc)
{
    uint32_t bytes = rdp_format_bytes(format);
    if (width < 1 || height < 1)
        return 1;
    if (step < 0)
        step = int32_t(bytes) * width;
    size_t rowBytes = size_t(bytes) * width;
    bool overlap = xDst + width > xSrc && xSrc + width > xDst && yDst + height > ySrc && ySrc + height > yDst;
    auto row = [&](int32_t i) {
        std::memmove(data + ptrdiff_t(yDst + i) * step + ptrdiff_t(xDst) * bytes,
            data + ptrdiff_t(ySrc + i) * step + ptrdiff_t(xSrc) * bytes, rowBytes);
    };
    if (overlap && ySrc < yDst) {
        for (int32_t i = height - 1; i >= 0; --i)
            row(i);
    } else {
        for (int32_t i = 0; i < height; ++i)
            row(i);
    }
    return 1;
}

int32_t image_fill(
    uint8_t* dst, uint32_t format, int32_t step, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour)
{
    if (rdp_format_bytes(format) != 4 || height < 1 || width < 1)
        return 0;
    if (step < 0)
        step = 4 * width;
    for (int32_t j = 0; j < height; ++j) {
        uint8_t* row = dst + ptrdiff_t(y + j) * step + ptrdiff_t(x) * 4;
        for (int32_t i = 0; i < width; ++i)
            store32(row + 4 * i, colour);
    }
    return 0;
}
