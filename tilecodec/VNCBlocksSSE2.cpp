// Eight lanes of 16 bits: the scalar reference's operations, lane for lane.
#include <emmintrin.h>

#include "tilecodec/VNCBlocks.h"

namespace vncblocks {

namespace {

// (a x b x 2) >> 16 from the full 32-bit product; pmulhw alone would drop the product's bit 15. The
// constants are never -32768, so the one product that would need saturating cannot occur.
inline __m128i mul(__m128i a, int16_t constant)
{
    // A constant of at most 14 bits doubles first: (a x 2c) >> 16 is one high multiply.
    if (constant >= -16384 && constant < 16384)
        return _mm_mulhi_epi16(a, _mm_set1_epi16(int16_t(2 * constant)));
    __m128i b = _mm_set1_epi16(constant);
    __m128i high = _mm_mulhi_epi16(a, b);
    __m128i low = _mm_mullo_epi16(a, b);
    return _mm_or_si128(_mm_slli_epi16(high, 1), _mm_srli_epi16(low, 15));
}

inline __m128i adds(__m128i a, __m128i b)
{
    return _mm_adds_epi16(a, b);
}

inline __m128i subs(__m128i a, __m128i b)
{
    return _mm_subs_epi16(a, b);
}

inline void idct8(const __m128i* in, __m128i* out)
{
    __m128i x0 = mul(in[0], kCos4), x4 = mul(in[4], kCos4);
    __m128i a0 = adds(x0, x4), a1 = subs(x0, x4);
    __m128i e0 = adds(mul(in[2], kCos2), mul(in[6], kSin2));
    __m128i e1 = subs(mul(in[2], kSin2), mul(in[6], kCos2));
    __m128i even[4] = { adds(a0, e0), adds(a1, e1), subs(a1, e1), subs(a0, e0) };
    __m128i odd[4] = {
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

inline void transpose(const __m128i* in, __m128i* out)
{
    __m128i a0 = _mm_unpacklo_epi16(in[0], in[1]), a1 = _mm_unpackhi_epi16(in[0], in[1]);
    __m128i a2 = _mm_unpacklo_epi16(in[2], in[3]), a3 = _mm_unpackhi_epi16(in[2], in[3]);
    __m128i a4 = _mm_unpacklo_epi16(in[4], in[5]), a5 = _mm_unpackhi_epi16(in[4], in[5]);
    __m128i a6 = _mm_unpacklo_epi16(in[6], in[7]), a7 = _mm_unpackhi_epi16(in[6], in[7]);
    __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    out[0] = _mm_unpacklo_epi64(b0, b4);
    out[1] = _mm_unpackhi_epi64(b0, b4);
    out[2] = _mm_unpacklo_epi64(b1, b5);
    out[3] = _mm_unpackhi_epi64(b1, b5);
    out[4] = _mm_unpacklo_epi64(b2, b6);
    out[5] = _mm_unpackhi_epi64(b2, b6);
    out[6] = _mm_unpacklo_epi64(b3, b7);
    out[7] = _mm_unpackhi_epi64(b3, b7);
}

template <bool bgra> void convert(const int16_t* planes, uint32_t* output)
{
    const __m128i bias = _mm_set1_epi16(8192), round = _mm_set1_epi16(32), zero = _mm_setzero_si128();
    for (int i = 0; i < 64; i += 8) {
        __m128i y = _mm_add_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(planes + i)), bias);
        __m128i cb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(planes + 64 + i));
        __m128i cr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(planes + 128 + i));
        __m128i r = adds(adds(y, cr), mul(cr, kCrToR));
        __m128i g = adds(adds(y, mul(cb, kCbToG)), subs(mul(cr, kCrToG), cr));
        __m128i b = adds(adds(y, adds(cb, cb)), mul(cb, kCbToB));
        r = _mm_packus_epi16(_mm_srai_epi16(adds(r, round), 6), zero);
        g = _mm_packus_epi16(_mm_srai_epi16(adds(g, round), 6), zero);
        b = _mm_packus_epi16(_mm_srai_epi16(adds(b, round), 6), zero);
        __m128i first = bgra ? b : r, third = bgra ? r : b;
        __m128i pairs = _mm_unpacklo_epi8(first, g), rest = _mm_unpacklo_epi8(third, zero);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(output + i), _mm_unpacklo_epi16(pairs, rest));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(output + i + 4), _mm_unpackhi_epi16(pairs, rest));
    }
}

} // namespace

void idctSSE2(const uint16_t* quant, const int16_t* coefficients, int16_t* output)
{
    // Blocks with only a DC value (flat tiles, most chroma) skip both passes: every sample is the same.
    const __m128i* in = reinterpret_cast<const __m128i*>(coefficients);
    __m128i any = _mm_and_si128(_mm_loadu_si128(in), _mm_set_epi16(-1, -1, -1, -1, -1, -1, -1, 0));
    for (int u = 1; u < 8; ++u)
        any = _mm_or_si128(any, _mm_loadu_si128(in + u));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(any, _mm_setzero_si128())) == 0xFFFF) {
        __m128i dc = _mm_set1_epi16(int16_t(uint16_t(uint32_t(uint16_t(coefficients[0])) * quant[0])));
        __m128i value = mul(mul(dc, kCos4), kCos4);
        for (int r = 0; r < 8; ++r)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(output + 8 * r), value);
        return;
    }
    __m128i rows[8], columns[8], transposed[8], out[8];
    for (int u = 0; u < 8; ++u) {
        __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(quant + 8 * u));
        __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients + 8 * u));
        rows[u] = _mm_mullo_epi16(c, q);
    }
    idct8(rows, columns);
    transpose(columns, transposed);
    idct8(transposed, out);
    for (int r = 0; r < 8; ++r)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(output + 8 * r), out[r]);
}

void idctPairSSE2(
    const uint16_t* quant, const int16_t* first, const int16_t* second, int16_t* firstOut, int16_t* secondOut)
{
    idctSSE2(quant, first, firstOut);
    idctSSE2(quant, second, secondOut);
}

void convertRGBASSE2(const int16_t* planes, uint32_t* output)
{
    convert<false>(planes, output);
}

void convertBGRASSE2(const int16_t* planes, uint32_t* output)
{
    convert<true>(planes, output);
}

} // namespace vncblocks
