// Sixteen lanes for the colour conversion, where the three planes stream through independently; the
// transform keeps its SSE2 form, whose eight lanes are one row of the block.
#include <immintrin.h>

#include "vnc/blocks/VNCBlocks.h"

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

void convertRGBAAVX2(const int16_t* planes, uint32_t* output)
{
    convert<false>(planes, output);
}

void convertBGRAAVX2(const int16_t* planes, uint32_t* output)
{
    convert<true>(planes, output);
}

} // namespace vncblocks
