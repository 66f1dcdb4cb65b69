// Sixteen lanes: the colour conversion streams the three planes through, and the transform runs two
// blocks at once, one in each 128-bit half (every step of the SSE2 form stays within its half).
#include <immintrin.h>

#include "tilecodec/VNCBlocks.h"

namespace vncblocks {

namespace {

inline __m256i mul(__m256i a, int16_t constant)
{
    // A constant of at most 14 bits doubles first: (a x 2c) >> 16 is one high multiply.
    if (constant >= -16384 && constant < 16384)
        return _mm256_mulhi_epi16(a, _mm256_set1_epi16(int16_t(2 * constant)));
    __m256i b = _mm256_set1_epi16(constant);
    __m256i high = _mm256_mulhi_epi16(a, b);
    __m256i low = _mm256_mullo_epi16(a, b);
    return _mm256_or_si256(_mm256_slli_epi16(high, 1), _mm256_srli_epi16(low, 15));
}

inline void idct8(const __m256i* in, __m256i* out)
{
    auto adds = [](__m256i a, __m256i b) { return _mm256_adds_epi16(a, b); };
    auto subs = [](__m256i a, __m256i b) { return _mm256_subs_epi16(a, b); };
    __m256i x0 = mul(in[0], kCos4), x4 = mul(in[4], kCos4);
    __m256i a0 = adds(x0, x4), a1 = subs(x0, x4);
    __m256i e0 = adds(mul(in[2], kCos2), mul(in[6], kSin2));
    __m256i e1 = subs(mul(in[2], kSin2), mul(in[6], kCos2));
    __m256i even[4] = { adds(a0, e0), adds(a1, e1), subs(a1, e1), subs(a0, e0) };
    __m256i odd[4] = {
        adds(adds(mul(in[1], kCos1), mul(in[3], kCos3)), adds(mul(in[5], kSin3), mul(in[7], kSin1))),
        subs(subs(mul(in[1], kCos3), mul(in[3], kSin1)), adds(mul(in[5], kCos1), mul(in[7], kSin3))),
        adds(subs(mul(in[1], kSin3), mul(in[3], kCos1)), adds(mul(in[5], kSin1), mul(in[7], kCos3))),
        adds(subs(mul(in[1], kSin1), mul(in[3], kSin3)), subs(mul(in[5], kCos3), mul(in[7], kCos1))),
    };
    for (int n = 0; n < 4; ++n) {
        out[n] = adds(even[n], odd[n]);
        out[7 - n] = subs(even[n], odd[n]);
    }
}

inline void transpose(const __m256i* in, __m256i* out)
{
    __m256i a[8], b[8];
    for (int i = 0; i < 8; i += 2) {
        a[i] = _mm256_unpacklo_epi16(in[i], in[i + 1]);
        a[i + 1] = _mm256_unpackhi_epi16(in[i], in[i + 1]);
    }
    b[0] = _mm256_unpacklo_epi32(a[0], a[2]);
    b[1] = _mm256_unpackhi_epi32(a[0], a[2]);
    b[2] = _mm256_unpacklo_epi32(a[1], a[3]);
    b[3] = _mm256_unpackhi_epi32(a[1], a[3]);
    b[4] = _mm256_unpacklo_epi32(a[4], a[6]);
    b[5] = _mm256_unpackhi_epi32(a[4], a[6]);
    b[6] = _mm256_unpacklo_epi32(a[5], a[7]);
    b[7] = _mm256_unpackhi_epi32(a[5], a[7]);
    for (int i = 0; i < 4; ++i) {
        out[2 * i] = _mm256_unpacklo_epi64(b[i], b[i + 4]);
        out[2 * i + 1] = _mm256_unpackhi_epi64(b[i], b[i + 4]);
    }
}

template <bool bgra> void convert(const int16_t* planes, uint32_t* output)
{
    const __m256i bias = _mm256_set1_epi16(8192), round = _mm256_set1_epi16(32), zero = _mm256_setzero_si256();
    for (int i = 0; i < 64; i += 16) {
        __m256i y = _mm256_add_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(planes + i)), bias);
        __m256i cb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(planes + 64 + i));
        __m256i cr = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(planes + 128 + i));
        __m256i r = _mm256_adds_epi16(_mm256_adds_epi16(y, cr), mul(cr, kCrToR));
        __m256i g = _mm256_adds_epi16(_mm256_adds_epi16(y, mul(cb, kCbToG)), _mm256_subs_epi16(mul(cr, kCrToG), cr));
        __m256i b = _mm256_adds_epi16(_mm256_adds_epi16(y, _mm256_adds_epi16(cb, cb)), mul(cb, kCbToB));
        // Packing and unpacking stay within each 128-bit half: pixels 0-7 in the low one, 8-15 in the high.
        r = _mm256_packus_epi16(_mm256_srai_epi16(_mm256_adds_epi16(r, round), 6), zero);
        g = _mm256_packus_epi16(_mm256_srai_epi16(_mm256_adds_epi16(g, round), 6), zero);
        b = _mm256_packus_epi16(_mm256_srai_epi16(_mm256_adds_epi16(b, round), 6), zero);
        __m256i first = bgra ? b : r, third = bgra ? r : b;
        __m256i pairs = _mm256_unpacklo_epi8(first, g), rest = _mm256_unpacklo_epi8(third, zero);
        __m256i low = _mm256_unpacklo_epi16(pairs, rest), high = _mm256_unpackhi_epi16(pairs, rest);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(output + i), _mm256_permute2x128_si256(low, high, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(output + i + 8), _mm256_permute2x128_si256(low, high, 0x31));
    }
}

} // namespace

void idctPairAVX2(
    const uint16_t* quant, const int16_t* first, const int16_t* second, int16_t* firstOut, int16_t* secondOut)
{
    // Both blocks DC only (most chroma of flat content): the SSE2 form's shortcut for each.
    const __m256i notDC = _mm256_set_epi16(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0);
    const auto* a = reinterpret_cast<const __m256i*>(first);
    const auto* b = reinterpret_cast<const __m256i*>(second);
    __m256i any = _mm256_or_si256(
        _mm256_and_si256(_mm256_loadu_si256(a), notDC), _mm256_and_si256(_mm256_loadu_si256(b), notDC));
    for (int i = 1; i < 4; ++i)
        any = _mm256_or_si256(any, _mm256_or_si256(_mm256_loadu_si256(a + i), _mm256_loadu_si256(b + i)));
    if (_mm256_testz_si256(any, any)) {
        idctSSE2(quant, first, firstOut);
        idctSSE2(quant, second, secondOut);
        return;
    }
    __m256i rows[8], columns[8], transposed[8], out[8];
    for (int u = 0; u < 8; ++u) {
        __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(quant + 8 * u));
        __m256i c = _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(second + 8 * u)),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + 8 * u)));
        rows[u] = _mm256_mullo_epi16(c, _mm256_set_m128i(q, q));
    }
    idct8(rows, columns);
    transpose(columns, transposed);
    idct8(transposed, out);
    for (int r = 0; r < 8; ++r) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(firstOut + 8 * r), _mm256_castsi256_si128(out[r]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(secondOut + 8 * r), _mm256_extracti128_si256(out[r], 1));
    }
}

void convertRGBAAVX2(const int16_t* planes, uint32_t* output)
{
    convert<false>(planes, output);
}

void convertBGRAAVX2(const int16_t* planes, uint32_t* output)
{
    convert<true>(planes, output);
}

} // namespace vncblocks
