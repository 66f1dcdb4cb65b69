#include "rdp/codec/Primitives.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

inline uint8_t clampByte(int32_t v)
{
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

int32_t copyBytes(const void* src, void* dst, int32_t length)
{
    if (length <= 0)
        return 0;
    auto* s = static_cast<const uint8_t*>(src);
    auto* d = static_cast<uint8_t*>(dst);
    if (d + length <= s || s + length <= d)
        std::memcpy(d, s, size_t(length));
    else
        std::memmove(d, s, size_t(length));
    return 0;
}

int32_t copyRect32(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0)
        return 0;
    const int32_t row = width * 4;
    // A destination below its overlapping source is copied bottom row first, so no row is read after it was
    // overwritten.
    if (dst > src && dst < src + intptr_t(height - 1) * srcStep + row) {
        for (int32_t y = height; y-- > 0;)
            copyBytes(src + intptr_t(y) * srcStep, dst + intptr_t(y) * dstStep, row);
        return 0;
    }
    for (int32_t y = 0; y < height; ++y)
        copyBytes(src + intptr_t(y) * srcStep, dst + intptr_t(y) * dstStep, row);
    return 0;
}

int32_t setBytes(uint8_t value, uint8_t* dst, uint32_t length)
{
    std::memset(dst, value, length);
    return 0;
}

template <typename T> int32_t setWords(T value, T* dst, uint32_t count)
{
    if (count <= 255) {
        for (uint32_t i = 0; i < count; ++i)
            dst[i] = value;
        return 0;
    }
    // The filled prefix doubles with each copy.
    dst[0] = value;
    uint32_t filled = 1;
    while (filled < count) {
        uint32_t n = std::min(filled, count - filled);
        std::memcpy(dst + filled, dst, size_t(n) * sizeof(T));
        filled += n;
    }
    return 0;
}

int32_t zeroBytes(void* dst, uint32_t length)
{
    std::memset(dst, 0, length);
    return 0;
}

int32_t add16s(const int16_t* a, const int16_t* b, int16_t* dst, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        dst[i] = int16_t(std::clamp(int32_t(a[i]) + int32_t(b[i]), -32768, 32767));
    return 0;
}

int32_t andConst32(const uint32_t* src, uint32_t value, uint32_t* dst, int32_t count)
{
    if (value == 0)
        return 0;
    for (int32_t i = 0; i < count; ++i)
        dst[i] = src[i] & value;
    return 0;
}

int32_t orConst32(const uint32_t* src, uint32_t value, uint32_t* dst, int32_t count)
{
    if (value == 0)
        return 0;
    for (int32_t i = 0; i < count; ++i)
        dst[i] = src[i] | value;
    return 0;
}

int32_t shlConst16s(const int16_t* src, uint32_t shift, int16_t* dst, uint32_t count)
{
    shift &= 31;
    if (shift == 0)
        return 0;
    uint32_t i = 0;
#if defined(__SSE2__)
    // In place or apart only: a destination overlapping a little above its source must see its own writes.
    if (dst == src || dst + count <= src || src + count <= dst) {
        const __m128i by = _mm_cvtsi32_si128(int32_t(shift)); // 16 or more clears every lane, as the scalar form
        for (; i + 8 <= count; i += 8) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_sll_epi16(v, by));
        }
    }
#endif
    for (; i < count; ++i)
        dst[i] = int16_t(uint32_t(uint16_t(src[i])) << shift);
    return 0;
}

int32_t shlConst16u(const uint16_t* src, uint32_t shift, uint16_t* dst, uint32_t count)
{
    shift &= 31;
    if (shift == 0)
        return 0;
    for (uint32_t i = 0; i < count; ++i)
        dst[i] = uint16_t(uint32_t(src[i]) << shift);
    return 0;
}

int32_t shrConst16s(const int16_t* src, uint32_t shift, int16_t* dst, uint32_t count)
{
    shift &= 31;
    if (shift == 0)
        return 0;
    for (uint32_t i = 0; i < count; ++i)
        dst[i] = int16_t(int32_t(src[i]) >> shift);
    return 0;
}

int32_t shrConst16u(const uint16_t* src, uint32_t shift, uint16_t* dst, uint32_t count)
{
    shift &= 31;
    if (shift == 0)
        return 0;
    for (uint32_t i = 0; i < count; ++i)
        dst[i] = uint16_t(uint32_t(src[i]) >> shift);
    return 0;
}

int32_t shiftConst16s(const int16_t* src, int32_t shift, int16_t* dst, uint32_t count)
{
    if (shift == 0)
        return 0;
    return shift > 0 ? shlConst16s(src, uint32_t(shift), dst, count)
                     : shrConst16s(src, uint32_t(-int64_t(shift)), dst, count);
}

int32_t shiftConst16u(const uint16_t* src, int32_t shift, uint16_t* dst, uint32_t count)
{
    if (shift == 0)
        return 0;
    return shift > 0 ? shlConst16u(src, uint32_t(shift), dst, count)
                     : shrConst16u(src, uint32_t(-int64_t(shift)), dst, count);
}

int32_t alphaComposite32(const uint8_t* src1, int32_t src1Step, const uint8_t* src2, int32_t src2Step, uint8_t* dst,
    int32_t dstStep, int32_t width, int32_t height)
{
    for (int32_t y = 0; y < height; ++y) {
        auto* s1 = reinterpret_cast<const uint32_t*>(src1 + intptr_t(y) * src1Step);
        auto* s2 = reinterpret_cast<const uint32_t*>(src2 + intptr_t(y) * src2Step);
        auto* d = reinterpret_cast<uint32_t*>(dst + intptr_t(y) * dstStep);
        for (int32_t x = 0; x < width; ++x) {
            uint32_t s = s1[x], b = s2[x];
            uint32_t alpha = s >> 24;
            if (alpha == 255) {
                d[x] = s;
            } else if (alpha == 0) {
                d[x] = b;
            } else {
                uint32_t a = alpha + 1;
                uint32_t rb = ((b & 0xFF00FF) + ((((s & 0xFF00FF) - (b & 0xFF00FF)) * a) >> 8)) & 0xFF00FF;
                uint32_t ag = ((((s >> 8) & 0xFF00FF) - ((b >> 8) & 0xFF00FF)) * a + (((b >> 8) & 0xFF00FF) << 8))
                    & 0xFF00FF00;
                d[x] = rb | ag;
            }
        }
    }
    return 0;
}

int32_t sign16s(const int16_t* src, int16_t* dst, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        dst[i] = int16_t(src[i] > 0 ? 1 : src[i] < 0 ? -1 : 0);
    return 0;
}

const int16_t* planeRow(const int16_t* plane, uint32_t step, uint32_t y)
{
    return reinterpret_cast<const int16_t*>(reinterpret_cast<const uint8_t*>(plane) + size_t(y) * step);
}

int16_t* planeRow(int16_t* plane, uint32_t step, uint32_t y)
{
    return reinterpret_cast<int16_t*>(reinterpret_cast<uint8_t*>(plane) + size_t(y) * step);
}

uint8_t ycbcrChannel(float v)
{
    int32_t t = int32_t(v + 16.0f) >> 5;
    return clampByte(t);
}

int32_t ycbcrToPixels(const int16_t* const planes[3], uint32_t srcStep, uint8_t* dst, uint32_t dstStep,
    const PrimSize* size, bool blueFirst)
{
    for (uint32_t y = 0; y < size->height; ++y) {
        const int16_t* Y = planeRow(planes[0], srcStep, y);
        const int16_t* Cb = planeRow(planes[1], srcStep, y);
        const int16_t* Cr = planeRow(planes[2], srcStep, y);
        uint8_t* out = dst + size_t(y) * dstStep;
        for (uint32_t x = 0; x < size->width; ++x) {
            float yy = float(Y[x] + 4096);
            uint8_t r = ycbcrChannel(yy + 1.402525f * Cr[x]);
            uint8_t g = ycbcrChannel(yy - 0.34373f * Cb[x] - 0.714401f * Cr[x]);
            uint8_t b = ycbcrChannel(yy + 1.769905f * Cb[x]);
            out[x * 4 + 0] = blueFirst ? b : r;
            out[x * 4 + 1] = g;
            out[x * 4 + 2] = blueFirst ? r : b;
            out[x * 4 + 3] = 255;
        }
    }
    return 0;
}

int32_t ycbcrToBgrx(const int16_t* const planes[3], uint32_t srcStep, uint8_t* dst, uint32_t dstStep,
    const PrimSize* size)
{
    return ycbcrToPixels(planes, srcStep, dst, dstStep, size, true);
}

int32_t ycbcrToRgbx(const int16_t* const planes[3], uint32_t srcStep, uint8_t* dst, uint32_t dstStep,
    const PrimSize* size)
{
    return ycbcrToPixels(planes, srcStep, dst, dstStep, size, false);
}

// (65536 (Y + 4096) + k c) >> 21 computed exactly in 16-bit lanes: each k splits into whole multiples of 65536 and
// a 16-bit factor whose product is taken by its high half (or, for green's two terms, summed at 32 bits first), and
// the quotient by 2^21 is the quotient by 65536 then by 32. The sums fit 16 bits once the inputs are held to ±8192,
// far outside anything an encoder produces: hostile coefficients clamp instead of overflowing.
constexpr int32_t kCoefficientLimit = 8192;
constexpr int16_t kRedFactor = 26411; // 91947 = 65536 + 26411
constexpr int16_t kGreenCb = -22544;
constexpr int16_t kGreenCr = 18744; // -46792 = -65536 + 18744
constexpr int16_t kBlueFactor = -15074; // 115998 = 2 x 65536 - 15074

inline void ycbcrPixel(int32_t y, int32_t cb, int32_t cr, int16_t& r, int16_t& g, int16_t& b)
{
    y = std::clamp(y, -kCoefficientLimit, kCoefficientLimit - 1) + 4096;
    cb = std::clamp(cb, -kCoefficientLimit, kCoefficientLimit - 1);
    cr = std::clamp(cr, -kCoefficientLimit, kCoefficientLimit - 1);
    r = int16_t(std::clamp((y + cr + ((cr * kRedFactor) >> 16)) >> 5, 0, 255));
    g = int16_t(std::clamp((y + ((cr * kGreenCr + cb * kGreenCb) >> 16) - cr) >> 5, 0, 255));
    b = int16_t(std::clamp((y + 2 * cb + ((cb * kBlueFactor) >> 16)) >> 5, 0, 255));
}

int32_t ycbcrToRgbPlanes(const int16_t* const planes[3], uint32_t srcStep, int16_t* const out[3], uint32_t dstStep,
    const PrimSize* size)
{
    for (uint32_t y = 0; y < size->height; ++y) {
        const int16_t* Y = planeRow(planes[0], srcStep, y);
        const int16_t* Cb = planeRow(planes[1], srcStep, y);
        const int16_t* Cr = planeRow(planes[2], srcStep, y);
        int16_t* R = planeRow(out[0], dstStep, y);
        int16_t* G = planeRow(out[1], dstStep, y);
        int16_t* B = planeRow(out[2], dstStep, y);
        uint32_t x = 0;
#if defined(__SSE2__)
        // Eight pixels are read before any is written, so the conversion may run in place.
        const __m128i low = _mm_set1_epi16(int16_t(-kCoefficientLimit)), high = _mm_set1_epi16(kCoefficientLimit - 1);
        const __m128i offset = _mm_set1_epi16(4096), zero = _mm_setzero_si128(), top = _mm_set1_epi16(255);
        const __m128i red = _mm_set1_epi16(kRedFactor), blue = _mm_set1_epi16(kBlueFactor);
        const __m128i green = _mm_set_epi16(kGreenCb, kGreenCr, kGreenCb, kGreenCr, kGreenCb, kGreenCr, kGreenCb,
            kGreenCr);
        for (; x + 8 <= size->width; x += 8) {
            __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Y + x));
            __m128i cb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Cb + x));
            __m128i cr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Cr + x));
            l = _mm_add_epi16(_mm_min_epi16(_mm_max_epi16(l, low), high), offset);
            cb = _mm_min_epi16(_mm_max_epi16(cb, low), high);
            cr = _mm_min_epi16(_mm_max_epi16(cr, low), high);
            __m128i r = _mm_add_epi16(_mm_add_epi16(l, cr), _mm_mulhi_epi16(cr, red));
            __m128i gl = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(cr, cb), green), 16);
            __m128i gh = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(cr, cb), green), 16);
            __m128i g = _mm_sub_epi16(_mm_add_epi16(l, _mm_packs_epi32(gl, gh)), cr);
            __m128i b = _mm_add_epi16(_mm_add_epi16(l, _mm_add_epi16(cb, cb)), _mm_mulhi_epi16(cb, blue));
            r = _mm_min_epi16(_mm_max_epi16(_mm_srai_epi16(r, 5), zero), top);
            g = _mm_min_epi16(_mm_max_epi16(_mm_srai_epi16(g, 5), zero), top);
            b = _mm_min_epi16(_mm_max_epi16(_mm_srai_epi16(b, 5), zero), top);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(R + x), r);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(G + x), g);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(B + x), b);
        }
#endif
        for (; x < size->width; ++x) {
            // Read all three first: the conversion may run in place.
            int16_t r, g, b;
            ycbcrPixel(Y[x], Cb[x], Cr[x], r, g, b);
            R[x] = r;
            G[x] = g;
            B[x] = b;
        }
    }
    return 0;
}

int32_t rgbPlanesToYcbcr(const int16_t* const planes[3], uint32_t srcStep, int16_t* const out[3], uint32_t dstStep,
    const PrimSize* size)
{
    for (uint32_t y = 0; y < size->height; ++y) {
        const int16_t* R = planeRow(planes[0], srcStep, y);
        const int16_t* G = planeRow(planes[1], srcStep, y);
        const int16_t* B = planeRow(planes[2], srcStep, y);
        int16_t* Y = planeRow(out[0], dstStep, y);
        int16_t* Cb = planeRow(out[1], dstStep, y);
        int16_t* Cr = planeRow(out[2], dstStep, y);
        for (uint32_t x = 0; x < size->width; ++x) {
            int32_t r = R[x], g = G[x], b = B[x];
            Y[x] = int16_t(std::clamp((9798 * r + 19235 * g + 3735 * b) >> 10, 0, 8191) - 4096);
            Cb[x] = int16_t(std::clamp((-5535 * r - 10868 * g + 16403 * b) >> 10, -4096, 4095));
            Cr[x] = int16_t(std::clamp((16377 * r - 13714 * g - 2663 * b) >> 10, -4096, 4095));
        }
    }
    return 0;
}

int32_t rgbPlanesToBgrx(const int16_t* const planes[3], uint32_t srcStep, uint8_t* dst, uint32_t dstStep,
    const PrimSize* size)
{
    for (uint32_t y = 0; y < size->height; ++y) {
        const int16_t* R = planeRow(planes[0], srcStep, y);
        const int16_t* G = planeRow(planes[1], srcStep, y);
        const int16_t* B = planeRow(planes[2], srcStep, y);
        uint8_t* out = dst + size_t(y) * dstStep;
        uint32_t x = 0;
#if defined(__SSE2__)
        // Each value keeps its low byte, as the scalar loop's conversion does.
        const __m128i byte = _mm_set1_epi16(0xFF), alpha = _mm_set1_epi16(int16_t(0xFF00));
        for (; x + 8 <= size->width; x += 8) {
            __m128i b = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(B + x)), byte);
            __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(G + x));
            __m128i r = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(R + x)), byte);
            __m128i bg = _mm_or_si128(b, _mm_slli_epi16(g, 8));
            __m128i ra = _mm_or_si128(r, alpha);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x * 4), _mm_unpacklo_epi16(bg, ra));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x * 4 + 16), _mm_unpackhi_epi16(bg, ra));
        }
#endif
        for (; x < size->width; ++x) {
            out[x * 4 + 0] = uint8_t(B[x]);
            out[x * 4 + 1] = uint8_t(G[x]);
            out[x * 4 + 2] = uint8_t(R[x]);
            out[x * 4 + 3] = 255;
        }
    }
    return 0;
}

int32_t ycocgToBgrx(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, uint32_t width,
    uint32_t height, uint8_t shift, bool useAlpha, bool exchange)
{
    const uint32_t k = uint32_t(shift - 1) & 31;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* s = src + intptr_t(y) * srcStep;
        uint8_t* d = dst + intptr_t(y) * dstStep;
        for (uint32_t x = 0; x < width; ++x, s += 4, d += 4) {
            int32_t a = int8_t(uint8_t(uint32_t(s[0]) << k));
            int32_t b = int8_t(uint8_t(uint32_t(s[1]) << k));
            int32_t l = s[2];
            uint8_t alpha = useAlpha ? s[3] : 255;
            uint8_t first = clampByte(l - a - b), second = clampByte(l + a), third = clampByte(l - a + b);
            d[0] = exchange ? third : first;
            d[1] = second;
            d[2] = exchange ? first : third;
            d[3] = alpha;
        }
    }
    return 0;
}

inline void yuvPixel(uint8_t* out, int32_t Y, int32_t U, int32_t V)
{
    out[0] = clampByte((256 * Y + 475 * U - 60800) >> 8);
    out[1] = clampByte((256 * Y - 48 * U - 120 * V + 21504) >> 8);
    out[2] = clampByte((256 * Y + 403 * V - 51584) >> 8);
    out[3] = 255;
}

// One row of pixels from luma and the chroma terms of the formula. (256 Y + t) >> 8 equals Y + (t >> 8), so each
// term is kept already shifted in 16 bits and a saturating pack does the clamping.
inline void yuvRow(const uint8_t* Y, const int16_t* blue, const int16_t* green, const int16_t* red, uint8_t* out,
    uint32_t count)
{
    uint32_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128(), alpha = _mm_set1_epi8(int8_t(-1));
    for (; i + 16 <= count; i += 16) {
        const __m128i y8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Y + i));
        const __m128i yLow = _mm_unpacklo_epi8(y8, zero), yHigh = _mm_unpackhi_epi8(y8, zero);
        auto channel = [&](const int16_t* term) {
            const __m128i low = _mm_add_epi16(yLow, _mm_loadu_si128(reinterpret_cast<const __m128i*>(term + i)));
            const __m128i high
                = _mm_add_epi16(yHigh, _mm_loadu_si128(reinterpret_cast<const __m128i*>(term + i + 8)));
            return _mm_packus_epi16(low, high);
        };
        const __m128i b = channel(blue), g = channel(green), r = channel(red);
        const __m128i bgLow = _mm_unpacklo_epi8(b, g), bgHigh = _mm_unpackhi_epi8(b, g);
        const __m128i raLow = _mm_unpacklo_epi8(r, alpha), raHigh = _mm_unpackhi_epi8(r, alpha);
        auto* o = reinterpret_cast<__m128i*>(out + size_t(i) * 4);
        _mm_storeu_si128(o, _mm_unpacklo_epi16(bgLow, raLow));
        _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(bgLow, raLow));
        _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(bgHigh, raHigh));
        _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(bgHigh, raHigh));
    }
#endif
    for (; i < count; ++i) {
        out[i * 4] = clampByte(Y[i] + blue[i]);
        out[i * 4 + 1] = clampByte(Y[i] + green[i]);
        out[i * 4 + 2] = clampByte(Y[i] + red[i]);
        out[i * 4 + 3] = 255;
    }
}

int32_t yuv420ToBgrx(const uint8_t* const planes[3], const uint32_t steps[3], uint8_t* dst, uint32_t dstStep,
    const PrimSize* size)
{
    // Each chroma sample's three terms are computed once for the 2 x 2 pixels that share it, a chunk of a row pair
    // at a time on the stack.
    constexpr uint32_t kChunk = 256;
    int16_t blue[kChunk], green[kChunk], red[kChunk];
    const uint32_t width = size->width, height = size->height;
    for (uint32_t y = 0; y < height; y += 2) {
        const uint8_t* U = planes[1] + size_t(y / 2) * steps[1];
        const uint8_t* V = planes[2] + size_t(y / 2) * steps[2];
        for (uint32_t x0 = 0; x0 < width; x0 += kChunk) {
            const uint32_t count = std::min(kChunk, width - x0);
            uint32_t i = 0;
#if defined(__SSE2__)
            // Eight chroma samples at a time: each term a multiply-add of the (U, V) pairs in 32 bits, shifted,
            // packed to 16 bits and doubled for the two pixels of the pair.
            const __m128i zero = _mm_setzero_si128();
            const __m128i blueFactors = _mm_set1_epi32(475), redFactors = _mm_set1_epi32(403 << 16);
            const __m128i greenFactors
                = _mm_set1_epi32(int32_t(uint32_t(uint16_t(-48)) | uint32_t(uint16_t(-120)) << 16));
            const __m128i blueOffset = _mm_set1_epi32(-60800), greenOffset = _mm_set1_epi32(21504),
                          redOffset = _mm_set1_epi32(-51584);
            for (; i + 16 <= count; i += 16) {
                const __m128i u = _mm_unpacklo_epi8(
                    _mm_loadl_epi64(reinterpret_cast<const __m128i*>(U + (x0 + i) / 2)), zero);
                const __m128i v = _mm_unpacklo_epi8(
                    _mm_loadl_epi64(reinterpret_cast<const __m128i*>(V + (x0 + i) / 2)), zero);
                const __m128i pairsLow = _mm_unpacklo_epi16(u, v), pairsHigh = _mm_unpackhi_epi16(u, v);
                auto term = [&](__m128i factors, __m128i offset, int16_t* out) {
                    const __m128i low = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(pairsLow, factors), offset), 8);
                    const __m128i high
                        = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(pairsHigh, factors), offset), 8);
                    const __m128i packed = _mm_packs_epi32(low, high);
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi16(packed, packed));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi16(packed, packed));
                };
                term(blueFactors, blueOffset, blue);
                term(greenFactors, greenOffset, green);
                term(redFactors, redOffset, red);
            }
#endif
            for (; i < count; i += 2) {
                const int32_t u = U[(x0 + i) / 2], v = V[(x0 + i) / 2];
                blue[i] = blue[i + 1] = int16_t((475 * u - 60800) >> 8);
                green[i] = green[i + 1] = int16_t((-48 * u - 120 * v + 21504) >> 8);
                red[i] = red[i + 1] = int16_t((403 * v - 51584) >> 8);
            }
            for (uint32_t row = y; row < y + 2 && row < height; ++row)
                yuvRow(planes[0] + size_t(row) * steps[0] + x0, blue, green, red,
                    dst + size_t(row) * dstStep + size_t(x0) * 4, count);
        }
    }
    return 0;
}

int32_t yuv444ToBgrx(const uint8_t* const planes[3], const uint32_t steps[3], uint8_t* dst, uint32_t dstStep,
    const PrimSize* size)
{
    for (uint32_t y = 0; y < size->height; ++y) {
        const uint8_t* Y = planes[0] + size_t(y) * steps[0];
        const uint8_t* U = planes[1] + size_t(y) * steps[1];
        const uint8_t* V = planes[2] + size_t(y) * steps[2];
        uint8_t* out = dst + size_t(y) * dstStep;
        for (uint32_t x = 0; x < size->width; ++x)
            yuvPixel(out + x * 4, Y[x], U[x], V[x]);
    }
    return 0;
}

inline uint8_t rgbToY(int32_t b, int32_t g, int32_t r)
{
    return uint8_t((18 * b + 183 * g + 54 * r) >> 8);
}
inline uint8_t rgbToU(int32_t b, int32_t g, int32_t r)
{
    return uint8_t(((128 * b - 99 * g - 29 * r) >> 8) + 128);
}
inline uint8_t rgbToV(int32_t b, int32_t g, int32_t r)
{
    return uint8_t(((128 * r - 116 * g - 12 * b) >> 8) + 128);
}

int32_t bgrxToYuv444(const uint8_t* src, uint32_t srcStep, uint8_t* const planes[3], const uint32_t steps[3],
    const PrimSize* size)
{
    for (uint32_t y = 0; y < size->height; ++y) {
        const uint8_t* s = src + size_t(y) * srcStep;
        for (uint32_t x = 0; x < size->width; ++x, s += 4) {
            planes[0][size_t(y) * steps[0] + x] = rgbToY(s[0], s[1], s[2]);
            planes[1][size_t(y) * steps[1] + x] = rgbToU(s[0], s[1], s[2]);
            planes[2][size_t(y) * steps[2] + x] = rgbToV(s[0], s[1], s[2]);
        }
    }
    return 0;
}

int32_t bgrxToYuv420(const uint8_t* src, uint32_t srcStep, uint8_t* const planes[3], const uint32_t steps[3],
    const PrimSize* size)
{
    // The caller's buffers cover the size rounded up to even.
    const uint32_t w = (size->width + 1) & ~1u, h = (size->height + 1) & ~1u;
    for (uint32_t y = 0; y < h; y += 2) {
        for (uint32_t x = 0; x < w; x += 2) {
            int32_t sb = 0, sg = 0, sr = 0;
            for (uint32_t dy = 0; dy < 2; ++dy)
                for (uint32_t dx = 0; dx < 2; ++dx) {
                    const uint8_t* s = src + size_t(y + dy) * srcStep + size_t(x + dx) * 4;
                    planes[0][size_t(y + dy) * steps[0] + x + dx] = rgbToY(s[0], s[1], s[2]);
                    sb += s[0];
                    sg += s[1];
                    sr += s[2];
                }
            planes[1][size_t(y / 2) * steps[1] + x / 2] = rgbToU(sb >> 2, sg >> 2, sr >> 2);
            planes[2][size_t(y / 2) * steps[2] + x / 2] = rgbToV(sb >> 2, sg >> 2, sr >> 2);
        }
    }
    return 0;
}

// The main picture's samples at the even rows and columns were the averages of their 2 x 2 blocks.
void refilterEvenSamples(uint8_t* const dstPlanes[3], const uint32_t dstSteps[3], uint32_t left, uint32_t top,
    uint32_t right, uint32_t bottom)
{
    for (uint32_t y = top; y + 1 < bottom; y += 2)
        for (uint32_t x = left; x + 1 < right; x += 2)
            for (uint32_t p = 1; p < 3; ++p) {
                uint8_t* r0 = dstPlanes[p] + size_t(y) * dstSteps[p];
                uint8_t* r1 = dstPlanes[p] + size_t(y + 1) * dstSteps[p];
                r0[x] = clampByte(4 * int32_t(r0[x]) - r0[x + 1] - r1[x] - r1[x + 1]);
            }
}

int32_t yuv420CombineToYuv444(const uint8_t* const mainPlanes[3], const uint32_t mainSteps[3],
    const uint8_t* const auxPlanes[3], const uint32_t auxSteps[3], uint8_t* const dstPlanes[3],
    const uint32_t dstSteps[3], const PrimSize* size)
{
    const uint32_t width = size->width, height = size->height;
    if (mainPlanes[0] && mainPlanes[1] && mainPlanes[2] && height != 0) {
        for (uint32_t y = 0; y < height; ++y)
            std::memcpy(dstPlanes[0] + size_t(y) * dstSteps[0], mainPlanes[0] + size_t(y) * mainSteps[0], width);
        if (width >= 2 && height >= 2) {
            for (uint32_t p = 1; p < 3; ++p)
                for (uint32_t y = 0; y < height; y += 2)
                    for (uint32_t x = 0; x < width; x += 2) {
                        uint8_t v = mainPlanes[p][size_t(y / 2) * mainSteps[p] + x / 2];
                        for (uint32_t dy = 0; dy < 2 && y + dy < height; ++dy)
                            for (uint32_t dx = 0; dx < 2 && x + dx < width; ++dx)
                                dstPlanes[p][size_t(y + dy) * dstSteps[p] + x + dx] = v;
                    }
        }
    }
    if (!auxPlanes[0] || !auxPlanes[1] || !auxPlanes[2])
        return 0;
    const uint32_t auxRows = (height + 15) & ~15u;
    uint32_t nextOdd[2] = { 1, 1 };
    for (uint32_t row = 0; row < auxRows; ++row) {
        uint32_t p = (row & 8) ? 1 : 0;
        uint32_t target = nextOdd[p];
        nextOdd[p] += 2;
        if (target >= height)
            continue;
        std::memcpy(dstPlanes[1 + p] + size_t(target) * dstSteps[1 + p], auxPlanes[0] + size_t(row) * auxSteps[0],
            width);
    }
    for (uint32_t j = 0; j < height / 2; ++j)
        for (uint32_t x = 0; 2 * x + 1 < width; ++x) {
            dstPlanes[1][size_t(2 * j) * dstSteps[1] + 2 * x + 1] = auxPlanes[1][size_t(j) * auxSteps[1] + x];
            dstPlanes[2][size_t(2 * j) * dstSteps[2] + 2 * x + 1] = auxPlanes[2][size_t(j) * auxSteps[2] + x];
        }
    refilterEvenSamples(dstPlanes, dstSteps, 0, 0, width, height);
    return 0;
}

int32_t yuv444SplitToYuv420(const uint8_t* const srcPlanes[3], const uint32_t srcSteps[3],
    uint8_t* const mainPlanes[3], const uint32_t mainSteps[3], uint8_t* const auxPlanes[3],
    const uint32_t auxSteps[3], const PrimSize* size)
{
    const uint32_t width = size->width, height = size->height;
    if (height == 0)
        return 0;
    for (uint32_t y = 0; y < height; ++y)
        std::memcpy(mainPlanes[0] + size_t(y) * mainSteps[0], srcPlanes[0] + size_t(y) * srcSteps[0], width);
    const uint32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
    for (uint32_t p = 1; p < 3; ++p)
        for (uint32_t j = 0; j < ch; ++j)
            for (uint32_t i = 0; i < cw; ++i) {
                const uint8_t* r0 = srcPlanes[p] + size_t(2 * j) * srcSteps[p];
                const uint8_t* r1 = r0 + srcSteps[p];
                mainPlanes[p][size_t(j) * mainSteps[p] + i]
                    = uint8_t((r0[2 * i] + r0[2 * i + 1] + r1[2 * i] + r1[2 * i + 1]) >> 2);
            }
    const uint32_t auxRows = (height + 15) & ~15u;
    uint32_t nextOdd[2] = { 1, 1 };
    for (uint32_t row = 0; row < auxRows; ++row) {
        uint32_t p = (row & 8) ? 1 : 0;
        uint32_t source = nextOdd[p];
        nextOdd[p] += 2;
        if (source >= height)
            continue;
        std::memcpy(auxPlanes[0] + size_t(row) * auxSteps[0], srcPlanes[1 + p] + size_t(source) * srcSteps[1 + p],
            width);
    }
    for (uint32_t j = 0; j < ch; ++j)
        for (uint32_t i = 0; i < cw; ++i) {
            auxPlanes[1][size_t(j) * auxSteps[1] + i] = srcPlanes[1][size_t(2 * j) * srcSteps[1] + 2 * i + 1];
            auxPlanes[2][size_t(j) * auxSteps[2] + i] = srcPlanes[2][size_t(2 * j) * srcSteps[2] + 2 * i + 1];
        }
    return 0;
}

PrimitivesTable* buildTable()
{
    auto* table = static_cast<PrimitivesTable*>(std::calloc(1, sizeof(PrimitivesTable)));
    if (!table)
        return nullptr;
    table->features = static_cast<uint32_t*>(std::calloc(2, sizeof(uint32_t)));
    table->copy_bytes = copyBytes;
    table->copy_bytes_any = copyBytes;
    table->copy_rect_32 = copyRect32;
    table->set_bytes = setBytes;
    table->set_words_signed = setWords<int32_t>;
    table->set_words = setWords<uint32_t>;
    table->zero_bytes = zeroBytes;
    table->add_16s = add16s;
    table->and_const_32 = andConst32;
    table->or_const_32 = orConst32;
    table->shl_const_16s = shlConst16s;
    table->shl_const_16u = shlConst16u;
    table->shr_const_16s = shrConst16s;
    table->shr_const_16u = shrConst16u;
    table->shift_const_16s = shiftConst16s;
    table->shift_const_16u = shiftConst16u;
    table->alpha_composite_32 = alphaComposite32;
    table->sign_16s = sign16s;
    table->ycbcr_to_bgrx = ycbcrToBgrx;
    table->ycbcr_to_rgbx = ycbcrToRgbx;
    table->ycbcr_to_rgb_planes = ycbcrToRgbPlanes;
    table->rgb_planes_to_ycbcr = rgbPlanesToYcbcr;
    table->rgb_planes_to_bgrx = rgbPlanesToBgrx;
    table->ycocg_to_bgrx = ycocgToBgrx;
    table->yuv420_to_bgrx = yuv420ToBgrx;
    table->bgrx_to_yuv420 = bgrxToYuv420;
    table->bgrx_to_yuv444 = bgrxToYuv444;
    table->yuv420_combine_to_yuv444 = yuv420CombineToYuv444;
    table->yuv444_split_to_yuv420 = yuv444SplitToYuv420;
    table->yuv444_to_bgrx = yuv444ToBgrx;
    return table;
}

} // namespace

int32_t yuv420v2_combine_aux_to_yuv444(const uint8_t* const auxPlanes[3], const uint32_t auxSteps[3],
    uint8_t* const dstPlanes[3], const uint32_t dstSteps[3], uint32_t frameWidth, uint32_t left, uint32_t top,
    const PrimSize* size)
{
    if (!auxPlanes[0] || !auxPlanes[1] || !auxPlanes[2] || ((left | top) & 1) != 0)
        return -1;
    const uint32_t right = std::min(left + size->width, frameWidth), bottom = top + size->height;
    // The Y plane's halves, and the halves of the U and V planes, which are half as wide.
    const uint32_t half = (frameWidth + 1) / 2, quarter = (half + 1) / 2;
    for (uint32_t y = top; y < bottom; ++y) {
        const uint8_t* from = auxPlanes[0] + size_t(y) * auxSteps[0];
        uint8_t* u = dstPlanes[1] + size_t(y) * dstSteps[1];
        uint8_t* v = dstPlanes[2] + size_t(y) * dstSteps[2];
        for (uint32_t x = left + 1; x < right; x += 2) {
            u[x] = from[x / 2];
            v[x] = from[half + x / 2];
        }
    }
    for (uint32_t y = top + 1; y < bottom; y += 2) {
        const uint8_t* rows[2]
            = { auxPlanes[1] + size_t(y / 2) * auxSteps[1], auxPlanes[2] + size_t(y / 2) * auxSteps[2] };
        uint8_t* u = dstPlanes[1] + size_t(y) * dstSteps[1];
        uint8_t* v = dstPlanes[2] + size_t(y) * dstSteps[2];
        for (uint32_t x = left; x < right; x += 2) {
            const uint8_t* from = rows[(x / 2) & 1];
            u[x] = from[x / 4];
            if (quarter + x / 4 < half)
                v[x] = from[quarter + x / 4];
        }
    }
    refilterEvenSamples(dstPlanes, dstSteps, left, top, right, bottom);
    return 0;
}

PrimitivesTable* primitives_instance()
{
    // A function-local static so that two threads asking first cannot build two tables.
    static PrimitivesTable* table = buildTable();
    return table;
}
