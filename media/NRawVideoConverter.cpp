/*
 * Converts 8-bit video frames between planar YUV with halved chroma and packed Cb Y0 Cr Y1, and
 * turns planar frames into 16-bit or 32-bit RGB. For samples, setInputType must come first: it
 * picks the direction, and convert then dispatches to packedFromPlanar or planarFromPacked, which
 * take the geometry from each sample's own type and check it against the buffer length before
 * touching pixels. The RGB calls work on raw pointers and share one row routine, which goes from
 * the widest vector blocks down to a scalar tail. The vector paths use the same integer arithmetic
 * as the scalar ones, so the result does not depend on the processor.
 */
#include "media/NRawVideoConverter.h"

#include <algorithm>
#include <cstring>

#include "CvShared/core/NClassFactory.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Set for x86 targets, but the code that tests it sits inside the SSE2 branch, so a build without
// SSE2 gets only the scalar rows.
#define ZV_RAW_AVX2 1
#endif

namespace {

// Expects a non-negative value and a positive multiple, which need not be a power of two. For
// example roundUp(427, 4) is 430 / 4 * 4 = 428, and a value that is already a multiple stays as it
// is.
inline int32_t roundUp(int32_t value, int32_t multiple)
{
    return (value + multiple - 1) / multiple * multiple;
}

// The clamped 8-bit channels of one pixel; every output format is made from them (r >> 11 clamped to 31 equals
// the 8-bit channel >> 3, g >> 10 clamped to 63 the 8-bit channel >> 2).
inline void pixelChannels(int32_t y, int32_t cb, int32_t cr, uint32_t& r, uint32_t& g, uint32_t& b)
{
    // Fixed point with 8 fraction bits: this is 256 * (y - 16), so luma 16 gives 0. With y = 100,
    // cb = 128 and cr = 200 the luma term is 21504 and v is 72, which makes r = 42528 >> 8 = 166,
    // g = 10848 >> 8 = 42 and b = 84.
    const int32_t luma = 256 * y - 4096;
    const int32_t u = cb - 128;
    const int32_t v = cr - 128;
    // The lower clamp comes before the shift, so no negative number is shifted or turned into an
    // unsigned one. The vector forms shift first and clamp afterwards, which gives the same bytes,
    // because a negative sum stays negative under an arithmetic shift.
    r = uint32_t(std::min(std::max(luma + 292 * v, 0) >> 8, 255));
    g = uint32_t(std::min(std::max(luma - 100 * u - 148 * v, 0) >> 8, 255));
    b = uint32_t(std::min(std::max(luma + 519 * u, 0) >> 8, 255));
}

// Format 0 is RGB565, 1 is a 32-bit word with red in bits 16 to 23, and any other value has blue
// there; the top byte of the 32-bit forms is zero. For r = 166, g = 42, b = 84 the results are
// 0xA14A, 0x00A62A54 and 0x00542AA6. x counts pixels, not bytes.
inline void storePixel(int format, void* row, int32_t x, uint32_t r, uint32_t g, uint32_t b)
{
    if (format == 0)
        static_cast<uint16_t*>(row)[x] = uint16_t((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
    else if (format == 1)
        static_cast<uint32_t*>(row)[x] = r << 16 | g << 8 | b;
    else
        static_cast<uint32_t*>(row)[x] = b << 16 | g << 8 | r;
}

// Finishes a row after the vector blocks, or does all of it when from is 0. The pointers are those
// of the row's start, not of pixel from, since both x and x / 2 index from there; two neighbouring
// pixels share one chroma sample.
void rgbRowTail(
    int format, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int32_t from, int32_t width, void* row)
{
    for (int32_t x = from; x < width; ++x) {
        uint32_t r, g, b;
        pixelChannels(y[x], cb[x / 2], cr[x / 2], r, g, b);
        storePixel(format, row, x, r, g, b);
    }
}

#if defined(__SSE2__)

// Four pixels' channel sums: pmaddwd of (Y, 1) pairs with (256, -4096) gives the luma term, of (U, V) pairs with
// the chroma weights the rest, all in 32-bit lanes as the scalar rule computes them.
struct RGBQuads {
    // Each lane holds a sum already shifted down by 8 but not yet clamped; the clamping is left to
    // the packs in channels16.
    __m128i r, g, b;
};

// yOne holds (Y, 1) and uv holds (U, V) as 16-bit pairs, one pair per pixel with the first element
// in the low half. The weights below must keep that order, as each product is taken between halves
// in the same position.
inline RGBQuads channelsOf(__m128i yOne, __m128i uv)
{
    // The low half, 256, multiplies Y and the high half, -4096, multiplies the constant 1, so a
    // single multiply-add gives 256 * y - 4096. The cast through uint16_t keeps the sign bits of
    // -4096 from spilling over the other half.
    const __m128i lumaWeights = _mm_set1_epi32(int32_t(uint32_t(uint16_t(-4096)) << 16 | 256));
    const __m128i rWeights = _mm_set1_epi32(int32_t(uint32_t(292) << 16));
    const __m128i gWeights = _mm_set1_epi32(int32_t(uint32_t(uint16_t(-148)) << 16 | uint16_t(-100)));
    // 519 fills only the low half; the high half is zero, so V adds nothing to blue. Red is the
    // mirror case, with its weight in the high half and nothing for U.
    const __m128i bWeights = _mm_set1_epi32(519);
    const __m128i luma = _mm_madd_epi16(yOne, lumaWeights);
    RGBQuads out;
    out.r = _mm_srai_epi32(_mm_add_epi32(luma, _mm_madd_epi16(uv, rWeights)), 8);
    out.g = _mm_srai_epi32(_mm_add_epi32(luma, _mm_madd_epi16(uv, gWeights)), 8);
    out.b = _mm_srai_epi32(_mm_add_epi32(luma, _mm_madd_epi16(uv, bWeights)), 8);
    return out;
}

// Sixteen pixels of a row: their r, g and b as bytes, clamped to 0 ... 255 by the saturating packs.
inline void channels16(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, __m128i& r, __m128i& g, __m128i& b)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi16(1);
    const __m128i bias = _mm_set1_epi16(128);
    const __m128i yBytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
    // Only eight bytes of each chroma row are read, since they cover sixteen pixels. They are
    // widened to 16 bits before 128 is taken off, so that the difference can be negative.
    const __m128i u
        = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb)), zero), bias);
    const __m128i v
        = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr)), zero), bias);
    const __m128i uvLow = _mm_unpacklo_epi16(u, v); // pairs of chroma samples 0-3
    const __m128i uvHigh = _mm_unpackhi_epi16(u, v); // 4-7
    // Interleaving a register with itself doubles every (U, V) pair, so pixels 0 and 1 both get
    // chroma sample 0, pixels 2 and 3 sample 1, and so on. This is the vector form of the x / 2
    // index in rgbRowTail.
    const __m128i uv[4] = { _mm_unpacklo_epi32(uvLow, uvLow), _mm_unpackhi_epi32(uvLow, uvLow),
        _mm_unpacklo_epi32(uvHigh, uvHigh), _mm_unpackhi_epi32(uvHigh, uvHigh) };
    const __m128i yLow = _mm_unpacklo_epi8(yBytes, zero);
    const __m128i yHigh = _mm_unpackhi_epi8(yBytes, zero);
    const __m128i yOne[4] = { _mm_unpacklo_epi16(yLow, one), _mm_unpackhi_epi16(yLow, one),
        _mm_unpacklo_epi16(yHigh, one), _mm_unpackhi_epi16(yHigh, one) };
    RGBQuads q[4];
    for (int i = 0; i < 4; ++i)
        q[i] = channelsOf(yOne[i], uv[i]);
    // The shifted sums lie between -276 and 496 (both extremes are blue's), so the signed pack to
    // 16 bits changes nothing, and only the unsigned pack to bytes clamps. The order q[0] to q[3]
    // keeps the pixels in row order.
    r = _mm_packus_epi16(_mm_packs_epi32(q[0].r, q[1].r), _mm_packs_epi32(q[2].r, q[3].r));
    g = _mm_packus_epi16(_mm_packs_epi32(q[0].g, q[1].g), _mm_packs_epi32(q[2].g, q[3].g));
    b = _mm_packus_epi16(_mm_packs_epi32(q[0].b, q[1].b), _mm_packs_epi32(q[2].b, q[3].b));
}

#if defined(ZV_RAW_AVX2)

// The same sums on 32 pixels: each 128-bit lane works on 16 pixels as the SSE2 form does, lane 0 on the first 16.
__attribute__((target("avx2"))) inline void channels32(
    const uint8_t* y, const uint8_t* cb, const uint8_t* cr, __m256i& r, __m256i& g, __m256i& b)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i one = _mm256_set1_epi16(1);
    const __m256i bias = _mm256_set1_epi16(128);
    const __m256i lumaWeights = _mm256_set1_epi32(int32_t(uint32_t(uint16_t(-4096)) << 16 | 256));
    const __m256i rWeights = _mm256_set1_epi32(int32_t(uint32_t(292) << 16));
    const __m256i gWeights = _mm256_set1_epi32(int32_t(uint32_t(uint16_t(-148)) << 16 | uint16_t(-100)));
    const __m256i bWeights = _mm256_set1_epi32(519);
    const __m256i yBytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y));
    // The widening load spreads sixteen chroma bytes in order over both lanes: samples 0-7 in lane
    // 0 and 8-15 in lane 1. That matches the luma, whose pixels 0-15 and 16-31 lie in the same
    // lanes, so the in-lane unpacks below pair the right samples.
    const __m256i u
        = _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cb))), bias);
    const __m256i v
        = _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cr))), bias);
    const __m256i uvLow = _mm256_unpacklo_epi16(u, v);
    const __m256i uvHigh = _mm256_unpackhi_epi16(u, v);
    const __m256i uv[4] = { _mm256_unpacklo_epi32(uvLow, uvLow), _mm256_unpackhi_epi32(uvLow, uvLow),
        _mm256_unpacklo_epi32(uvHigh, uvHigh), _mm256_unpackhi_epi32(uvHigh, uvHigh) };
    const __m256i yLow = _mm256_unpacklo_epi8(yBytes, zero);
    const __m256i yHigh = _mm256_unpackhi_epi8(yBytes, zero);
    const __m256i yOne[4] = { _mm256_unpacklo_epi16(yLow, one), _mm256_unpackhi_epi16(yLow, one),
        _mm256_unpacklo_epi16(yHigh, one), _mm256_unpackhi_epi16(yHigh, one) };
    __m256i rq[4], gq[4], bq[4];
    for (int i = 0; i < 4; ++i) {
        const __m256i luma = _mm256_madd_epi16(yOne[i], lumaWeights);
        rq[i] = _mm256_srai_epi32(_mm256_add_epi32(luma, _mm256_madd_epi16(uv[i], rWeights)), 8);
        gq[i] = _mm256_srai_epi32(_mm256_add_epi32(luma, _mm256_madd_epi16(uv[i], gWeights)), 8);
        bq[i] = _mm256_srai_epi32(_mm256_add_epi32(luma, _mm256_madd_epi16(uv[i], bWeights)), 8);
    }
    // These packs also work within each lane, which undoes the in-lane unpacks above; the bytes
    // therefore come out as pixels 0 to 31 in order, with no permutation needed here.
    r = _mm256_packus_epi16(_mm256_packs_epi32(rq[0], rq[1]), _mm256_packs_epi32(rq[2], rq[3]));
    g = _mm256_packus_epi16(_mm256_packs_epi32(gq[0], gq[1]), _mm256_packs_epi32(gq[2], gq[3]));
    b = _mm256_packus_epi16(_mm256_packs_epi32(bq[0], bq[1]), _mm256_packs_epi32(bq[2], bq[3]));
}

// Pixels up to the last whole block of 32; answers where the rest starts.
__attribute__((target("avx2"))) int32_t rgbRowAVX2(
    int format, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int32_t width, void* row)
{
    const __m256i zero = _mm256_setzero_si256();
    int32_t x = 0;
    // Only whole blocks are taken, so no load reaches past the row's pixels. x stays a multiple of
    // 32, which makes x / 2 the exact start of the block's chroma.
    for (; x + 32 <= width; x += 32) {
        __m256i r, g, b;
        channels32(y + x, cb + x / 2, cr + x / 2, r, g, b);
        if (format == 0) {
            __m256i words[2];
            for (int half = 0; half < 2; ++half) {
                // Bytes are widened to 16-bit words because a 565 pixel fills one word. Per lane
                // the low half gives pixels 0-7 and the high half 8-15 of that lane's sixteen.
                const __m256i r16 = half == 0 ? _mm256_unpacklo_epi8(r, zero) : _mm256_unpackhi_epi8(r, zero);
                const __m256i g16 = half == 0 ? _mm256_unpacklo_epi8(g, zero) : _mm256_unpackhi_epi8(g, zero);
                const __m256i b16 = half == 0 ? _mm256_unpacklo_epi8(b, zero) : _mm256_unpackhi_epi8(b, zero);
                words[half] = _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi16(_mm256_srli_epi16(r16, 3), 11),
                                                  _mm256_slli_epi16(_mm256_srli_epi16(g16, 2), 5)),
                    _mm256_srli_epi16(b16, 3));
            }
            auto* out = reinterpret_cast<__m256i*>(static_cast<uint16_t*>(row) + x);
            // words[0] holds pixels 0-7 and 16-23, words[1] holds 8-15 and 24-31. Selector 0x20
            // joins the two low lanes into pixels 0-15 and 0x31 the two high lanes into 16-31;
            // storing the words directly would swap the middle groups of eight.
            _mm256_storeu_si256(out, _mm256_permute2x128_si256(words[0], words[1], 0x20));
            _mm256_storeu_si256(out + 1, _mm256_permute2x128_si256(words[0], words[1], 0x31));
            continue;
        }
        // The words are little-endian, so the channel in bits 0 to 7 goes to the lowest address:
        // blue for format 1, red for format 2. Green is in the middle for both.
        const __m256i low = format == 1 ? b : r;
        const __m256i high = format == 1 ? r : b;
        const __m256i lowMid = _mm256_unpacklo_epi8(low, g);
        const __m256i lowMidHigh = _mm256_unpackhi_epi8(low, g);
        const __m256i topLow = _mm256_unpacklo_epi8(high, zero);
        const __m256i topHigh = _mm256_unpackhi_epi8(high, zero);
        // Per lane: pixels 0-3, 4-7, 8-11, 12-15 of that lane's 16.
        const __m256i p0 = _mm256_unpacklo_epi16(lowMid, topLow);
        const __m256i p1 = _mm256_unpackhi_epi16(lowMid, topLow);
        const __m256i p2 = _mm256_unpacklo_epi16(lowMidHigh, topHigh);
        const __m256i p3 = _mm256_unpackhi_epi16(lowMidHigh, topHigh);
        auto* out = reinterpret_cast<__m256i*>(static_cast<uint32_t*>(row) + x);
        // p0 holds pixels 0-3 and 16-19, p1 holds 4-7 and 20-23, and p2 and p3 follow the same
        // pattern from 8 and 24. All low lanes must therefore be stored before the high ones: 0-7,
        // 8-15, 16-23, 24-31.
        _mm256_storeu_si256(out + 0, _mm256_permute2x128_si256(p0, p1, 0x20));
        _mm256_storeu_si256(out + 1, _mm256_permute2x128_si256(p2, p3, 0x20));
        _mm256_storeu_si256(out + 2, _mm256_permute2x128_si256(p0, p1, 0x31));
        _mm256_storeu_si256(out + 3, _mm256_permute2x128_si256(p2, p3, 0x31));
    }
    return x;
}

// Must be asked before rgbRowAVX2 is called: that function is compiled for AVX2 whatever the
// build's own target is, and its instructions would fault on a processor without them. The static
// keeps the answer, so the query runs once and not for each row.
bool hasAVX2()
{
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
}

#endif

// Each stage goes on from the x where the one before it stopped. A row of 54 pixels takes 0-31
// with AVX2, 32-47 with SSE2 and 48-53 in the scalar tail; without AVX2 the SSE2 loop simply takes
// three blocks.
void rgbRow(int format, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int32_t width, void* row)
{
    const __m128i zero = _mm_setzero_si128();
    int32_t x = 0;
#if defined(ZV_RAW_AVX2)
    if (hasAVX2())
        x = rgbRowAVX2(format, y, cb, cr, width, row);
#endif
    for (; x + 16 <= width; x += 16) {
        __m128i r, g, b;
        channels16(y + x, cb + x / 2, cr + x / 2, r, g, b);
        if (format == 0) {
            auto* out = reinterpret_cast<__m128i*>(static_cast<uint16_t*>(row) + x);
            for (int half = 0; half < 2; ++half) {
                const __m128i r16 = half == 0 ? _mm_unpacklo_epi8(r, zero) : _mm_unpackhi_epi8(r, zero);
                const __m128i g16 = half == 0 ? _mm_unpacklo_epi8(g, zero) : _mm_unpackhi_epi8(g, zero);
                const __m128i b16 = half == 0 ? _mm_unpacklo_epi8(b, zero) : _mm_unpackhi_epi8(b, zero);
                const __m128i word = _mm_or_si128(
                    _mm_or_si128(_mm_slli_epi16(_mm_srli_epi16(r16, 3), 11), _mm_slli_epi16(_mm_srli_epi16(g16, 2), 5)),
                    _mm_srli_epi16(b16, 3));
                _mm_storeu_si128(out + half, word);
            }
            continue;
        }
        const __m128i low = format == 1 ? b : r; // the byte at the lowest address of each pixel
        const __m128i high = format == 1 ? r : b;
        const __m128i lowMid = _mm_unpacklo_epi8(low, g);
        const __m128i lowMidHigh = _mm_unpackhi_epi8(low, g);
        const __m128i topLow = _mm_unpacklo_epi8(high, zero);
        const __m128i topHigh = _mm_unpackhi_epi8(high, zero);
        auto* out = reinterpret_cast<__m128i*>(static_cast<uint32_t*>(row) + x);
        _mm_storeu_si128(out + 0, _mm_unpacklo_epi16(lowMid, topLow));
        _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(lowMid, topLow));
        _mm_storeu_si128(out + 2, _mm_unpacklo_epi16(lowMidHigh, topHigh));
        _mm_storeu_si128(out + 3, _mm_unpackhi_epi16(lowMidHigh, topHigh));
    }
    rgbRowTail(format, y, cb, cr, x, width, row);
}

#else

void rgbRow(int format, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int32_t width, void* row)
{
    rgbRowTail(format, y, cb, cr, 0, width, row);
}

#endif

// The destination is tightly packed: a row takes width * pixelBytes bytes with no padding, so it
// must hold height times that. Each chroma row serves two luma rows through row / 2, and the
// offsets are widened to 64 bits before multiplying so that large frames do not overflow.
void planarToRGB(int format, const uint8_t* y, int32_t yPitch, const uint8_t* cb, const uint8_t* cr,
    int32_t chromaPitch, int32_t width, int32_t height, void* destination)
{
    const size_t pixelBytes = format == 0 ? 2 : 4;
    for (int32_t row = 0; row < height; ++row) {
        const int64_t chromaRow = int64_t(row / 2) * chromaPitch;
        rgbRow(format, y + int64_t(row) * yPitch, cb + chromaRow, cr + chromaRow, width,
            static_cast<uint8_t*>(destination) + size_t(row) * size_t(width) * pixelBytes);
    }
}

// The bytes a plane of `rows` rows of `rowBytes` each needs from its offset, or -1 for a negative geometry.
int64_t planeEnd(int64_t offset, int64_t pitch, int64_t rows, int64_t rowBytes)
{
    if (offset < 0 || pitch < 0 || rows < 0 || rowBytes < 0)
        return -1;
    // An empty plane needs nothing beyond its offset; without this case, zero rows would subtract
    // a whole pitch from the result.
    if (rows == 0 || rowBytes == 0)
        return offset;
    // The last row counts with its pixels only, so a buffer that ends without the final row's
    // padding is accepted. Offset 0, pitch 64, 3 rows of 50 bytes give 128 + 50 = 178, not 192.
    return offset + pitch * (rows - 1) + rowBytes;
}

} // namespace

// A converter obtained from the class factory takes precedence; this portable class is used when
// the factory has none to give.
NSmartPtr<NRawVideoConverter> NRawVideoConverter::create()
{
    if (NSmartPtr<NRawVideoConverter> platform = NClassFactory::create<NRawVideoConverter>(0))
        return platform;
    return nMake<NRawVideoConverter>();
}

// One Cb and one Cr sample cover a pair of pixels, so the loop runs over width / 2 pairs of four
// bytes, and an odd last column is not written. Two successive rows repeat the same chroma row.
// The vector form must give these same bytes.
void NRawVideoConverter::planarToPackedScalar(int32_t width, int32_t height, const uint8_t* y, int32_t yPitch,
    const uint8_t* cb, const uint8_t* cr, int32_t chromaPitch, uint8_t* destination, int32_t destinationPitch)
{
    for (int32_t row = 0; row < height; ++row) {
        const uint8_t* yRow = y + int64_t(row) * yPitch;
        const uint8_t* cbRow = cb + int64_t(row / 2) * chromaPitch;
        const uint8_t* crRow = cr + int64_t(row / 2) * chromaPitch;
        uint8_t* out = destination + int64_t(row) * destinationPitch;
        for (int32_t k = 0; k < width / 2; ++k) {
            out[4 * k] = cbRow[k];
            out[4 * k + 1] = yRow[2 * k];
            out[4 * k + 2] = crRow[k];
            out[4 * k + 3] = yRow[2 * k + 1];
        }
    }
}

void NRawVideoConverter::planarToPacked(int32_t width, int32_t height, const uint8_t* y, int32_t yPitch,
    const uint8_t* cb, const uint8_t* cr, int32_t chromaPitch, uint8_t* destination, int32_t destinationPitch)
{
#if defined(__SSE2__)
    const int32_t pairs = width / 2;
    for (int32_t row = 0; row < height; ++row) {
        const uint8_t* yRow = y + int64_t(row) * yPitch;
        const uint8_t* cbRow = cb + int64_t(row / 2) * chromaPitch;
        const uint8_t* crRow = cr + int64_t(row / 2) * chromaPitch;
        uint8_t* out = destination + int64_t(row) * destinationPitch;
        int32_t k = 0;
        // Cb and Cr interleaved, then with the luma bytes: Cb Y0 Cr Y1 in byte order.
        for (; k + 16 <= pairs; k += 16) {
            // One step takes 16 pairs: 16 bytes of each chroma plane and 32 luma bytes become 64
            // output bytes. For a width of 100 there are 50 pairs, so three steps cover 48 and the
            // loop below does the last two.
            const __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cbRow + k));
            const __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(crRow + k));
            const __m128i y0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(yRow + 2 * k));
            const __m128i y1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(yRow + 2 * k + 16));
            const __m128i chromaLow = _mm_unpacklo_epi8(c0, c1);
            const __m128i chromaHigh = _mm_unpackhi_epi8(c0, c1);
            auto* o = reinterpret_cast<__m128i*>(out + 4 * k);
            _mm_storeu_si128(o + 0, _mm_unpacklo_epi8(chromaLow, y0));
            _mm_storeu_si128(o + 1, _mm_unpackhi_epi8(chromaLow, y0));
            _mm_storeu_si128(o + 2, _mm_unpacklo_epi8(chromaHigh, y1));
            _mm_storeu_si128(o + 3, _mm_unpackhi_epi8(chromaHigh, y1));
        }
        for (; k < pairs; ++k) {
            out[4 * k] = cbRow[k];
            out[4 * k + 1] = yRow[2 * k];
            out[4 * k + 2] = crRow[k];
            out[4 * k + 3] = yRow[2 * k + 1];
        }
    }
#else
    planarToPackedScalar(width, height, y, yPitch, cb, cr, chromaPitch, destination, destinationPitch);
#endif
}

// The chroma of both rows of a pair goes to the same chroma row, so the lower row replaces the
// upper one's values; they are not averaged. With an odd height the last row has no partner and
// its own chroma stays.
void NRawVideoConverter::packedToPlanarScalar(const uint8_t* source, int32_t sourcePitch, int32_t width, int32_t height,
    uint8_t* y, int32_t yPitch, uint8_t* cb, uint8_t* cr, int32_t chromaPitch)
{
    for (int32_t row = 0; row < height; ++row) {
        const uint8_t* in = source + int64_t(row) * sourcePitch;
        uint8_t* yRow = y + int64_t(row) * yPitch;
        uint8_t* cbRow = cb + int64_t(row / 2) * chromaPitch;
        uint8_t* crRow = cr + int64_t(row / 2) * chromaPitch;
        for (int32_t k = 0; k < width / 2; ++k) {
            yRow[2 * k] = in[4 * k + 1];
            yRow[2 * k + 1] = in[4 * k + 3];
            cbRow[k] = in[4 * k];
            crRow[k] = in[4 * k + 2];
        }
    }
}

void NRawVideoConverter::packedToPlanar(const uint8_t* source, int32_t sourcePitch, int32_t width, int32_t height,
    int32_t yOffset, int32_t yPitch, int32_t cbOffset, int32_t crOffset, int32_t chromaPitch, uint8_t* destination)
{
    // The three planes lie in one destination buffer at byte offsets the caller has laid out; cb
    // and cr share a pitch.
    uint8_t* yPlane = destination + yOffset;
    uint8_t* cbPlane = destination + cbOffset;
    uint8_t* crPlane = destination + crOffset;
#if defined(__SSE2__)
    const int32_t pairs = width / 2;
    const __m128i lowBytes = _mm_set1_epi16(0x00FF);
    for (int32_t row = 0; row < height; ++row) {
        const uint8_t* in = source + int64_t(row) * sourcePitch;
        uint8_t* yRow = yPlane + int64_t(row) * yPitch;
        uint8_t* cbRow = cbPlane + int64_t(row / 2) * chromaPitch;
        uint8_t* crRow = crPlane + int64_t(row / 2) * chromaPitch;
        // A chroma row ends up holding the last row of its pair that writes it; the earlier write is skipped.
        const bool writesChroma = (row & 1) != 0 || row == height - 1;
        int32_t k = 0;
        // As 16-bit little-endian words, the packed bytes have chroma in the low half and luma in
        // the high half. Shifting right by 8 leaves the luma and masking leaves the chroma, both
        // at most 255, so the saturating packs do not alter them.
        for (; k + 16 <= pairs; k += 16) {
            const __m128i* p = reinterpret_cast<const __m128i*>(in + 4 * k);
            const __m128i a0 = _mm_loadu_si128(p), a1 = _mm_loadu_si128(p + 1);
            const __m128i a2 = _mm_loadu_si128(p + 2), a3 = _mm_loadu_si128(p + 3);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(yRow + 2 * k),
                _mm_packus_epi16(_mm_srli_epi16(a0, 8), _mm_srli_epi16(a1, 8)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(yRow + 2 * k + 16),
                _mm_packus_epi16(_mm_srli_epi16(a2, 8), _mm_srli_epi16(a3, 8)));
            // The luma is already stored at this point, so skipping ahead loses only chroma that
            // the next row would overwrite. For a height of 3, rows 1 and 2 write chroma rows 0
            // and 1, and row 0 skips.
            if (!writesChroma)
                continue;
            // After this first pack c0 and c1 hold Cb and Cr as alternating bytes, so the same
            // mask and shift are applied once more to part them.
            const __m128i c0 = _mm_packus_epi16(_mm_and_si128(a0, lowBytes), _mm_and_si128(a1, lowBytes));
            const __m128i c1 = _mm_packus_epi16(_mm_and_si128(a2, lowBytes), _mm_and_si128(a3, lowBytes));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(cbRow + k),
                _mm_packus_epi16(_mm_and_si128(c0, lowBytes), _mm_and_si128(c1, lowBytes)));
            _mm_storeu_si128(
                reinterpret_cast<__m128i*>(crRow + k), _mm_packus_epi16(_mm_srli_epi16(c0, 8), _mm_srli_epi16(c1, 8)));
        }
        // The tail writes its chroma on every row without testing writesChroma; the later row of
        // the pair still wins, so its columns agree with those of the vector loop.
        for (; k < pairs; ++k) {
            yRow[2 * k] = in[4 * k + 1];
            yRow[2 * k + 1] = in[4 * k + 3];
            cbRow[k] = in[4 * k];
            crRow[k] = in[4 * k + 2];
        }
    }
#else
    packedToPlanarScalar(source, sourcePitch, width, height, yPlane, yPitch, cbPlane, crPlane, chromaPitch);
#endif
}

// Takes a plane of alternating Cb and Cr bytes apart. Width and height are those of the picture in
// pixels, not of the chroma plane: 640 by 480 means 240 rows of 320 pairs.
void NRawVideoConverter::splitChromaScalar(const uint8_t* source, int32_t sourcePitch, int32_t width, int32_t height,
    uint8_t* cb, uint8_t* cr, int32_t destinationPitch)
{
    for (int32_t row = 0; row < height / 2; ++row) {
        const uint8_t* in = source + int64_t(row) * sourcePitch;
        uint8_t* cbRow = cb + int64_t(row) * destinationPitch;
        uint8_t* crRow = cr + int64_t(row) * destinationPitch;
        for (int32_t k = 0; k < width / 2; ++k) {
            cbRow[k] = in[2 * k];
            crRow[k] = in[2 * k + 1];
        }
    }
}

void NRawVideoConverter::splitChroma(const uint8_t* source, int32_t sourcePitch, int32_t width, int32_t height,
    uint8_t* cb, uint8_t* cr, int32_t destinationPitch)
{
#if defined(__SSE2__)
    const __m128i lowBytes = _mm_set1_epi16(0x00FF);
    for (int32_t row = 0; row < height / 2; ++row) {
        const uint8_t* in = source + int64_t(row) * sourcePitch;
        uint8_t* cbRow = cb + int64_t(row) * destinationPitch;
        uint8_t* crRow = cr + int64_t(row) * destinationPitch;
        int32_t k = 0;
        // Each step reads 32 interleaved bytes and writes 16 to each plane: the even bytes, kept
        // by the mask, are Cb and the odd ones, shifted down, are Cr.
        for (; k + 16 <= width / 2; k += 16) {
            const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * k));
            const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * k + 16));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(cbRow + k),
                _mm_packus_epi16(_mm_and_si128(a0, lowBytes), _mm_and_si128(a1, lowBytes)));
            _mm_storeu_si128(
                reinterpret_cast<__m128i*>(crRow + k), _mm_packus_epi16(_mm_srli_epi16(a0, 8), _mm_srli_epi16(a1, 8)));
        }
        for (; k < width / 2; ++k) {
            cbRow[k] = in[2 * k];
            crRow[k] = in[2 * k + 1];
        }
    }
#else
    splitChromaScalar(source, sourcePitch, width, height, cb, cr, destinationPitch);
#endif
}

// Gives the same pixels as planarToRGB, but sends every row whole through the scalar rule,
// whatever the processor offers. A change to the vector arithmetic can be compared against it.
void NRawVideoConverter::planarToRGBScalar(int format, const uint8_t* y, int32_t yPitch, const uint8_t* cb,
    const uint8_t* cr, int32_t chromaPitch, int32_t width, int32_t height, void* destination)
{
    const size_t pixelBytes = format == 0 ? 2 : 4;
    for (int32_t row = 0; row < height; ++row) {
        const int64_t chromaRow = int64_t(row / 2) * chromaPitch;
        rgbRowTail(format, y + int64_t(row) * yPitch, cb + chromaRow, cr + chromaRow, 0, width,
            static_cast<uint8_t*>(destination) + size_t(row) * size_t(width) * pixelBytes);
    }
}

// The plane offsets count bytes from source, and this call does no length check, so the caller
// must ensure that all three planes lie inside the buffer and that the destination holds width *
// height pixels.
void NRawVideoConverter::planarToRGB565(const uint8_t* source, int32_t width, int32_t height, int32_t yOffset,
    int32_t yPitch, int32_t cbOffset, int32_t crOffset, int32_t chromaPitch, uint16_t* destination)
{
    planarToRGB(
        0, source + yOffset, yPitch, source + cbOffset, source + crOffset, chromaPitch, width, height, destination);
}

void NRawVideoConverter::planarToXRGB(const uint8_t* source, int32_t width, int32_t height, int32_t yOffset,
    int32_t yPitch, int32_t cbOffset, int32_t crOffset, int32_t chromaPitch, uint32_t* destination)
{
    planarToRGB(
        1, source + yOffset, yPitch, source + cbOffset, source + crOffset, chromaPitch, width, height, destination);
}

void NRawVideoConverter::planarToXBGR(const uint8_t* source, int32_t width, int32_t height, int32_t yOffset,
    int32_t yPitch, int32_t cbOffset, int32_t crOffset, int32_t chromaPitch, uint32_t* destination)
{
    planarToRGB(
        2, source + yOffset, yPitch, source + cbOffset, source + crOffset, chromaPitch, width, height, destination);
}

// Each of the two formats maps to the other. Null or another subtype gives null and leaves an
// earlier configuration in force. The type returned here has no size set, as the dimensions come
// with each sample.
NSmartPtr<NMediaType> NRawVideoConverter::setInputType(NMediaType* type)
{
    if (type == nullptr)
        return nullptr;
    uint32_t output = 0;
    if (type->subtype() == kNMediaTypeYV12)
        output = kNMediaType2VUY;
    else if (type->subtype() == kNMediaType2VUY)
        output = kNMediaTypeYV12;
    else
        return nullptr;
    m_inputType = type;
    m_outputType = NMediaType::createVideoType(output);
    return m_outputType;
}

// The direction follows the type given to setInputType, not the sample's own subtype; the sample
// supplies only geometry and bytes. Null is the answer before an input type is set, for an
// incomplete sample, and when the chosen conversion refuses the geometry.
NSmartPtr<NMediaSample> NRawVideoConverter::convert(NMediaSample* sample)
{
    if (!m_inputType || sample == nullptr || sample->type() == nullptr || sample->buffer() == nullptr)
        return nullptr;
    if (m_inputType->subtype() == kNMediaTypeYV12)
        return packedFromPlanar(sample);
    if (m_inputType->subtype() == kNMediaType2VUY)
        return planarFromPacked(sample);
    return nullptr;
}

NSmartPtr<NMediaSample> NRawVideoConverter::packedFromPlanar(NMediaSample* sample)
{
    const NMediaType* type = sample->type();
    const int32_t width = type->intForKey(kNMediaTypeWidth);
    const int32_t height = type->intForKey(kNMediaTypeHeight);
    // Besides refusing empty pictures, the upper limit of 65536 keeps 2 * width and the rounding
    // of the pitch well inside 32 bits.
    if (width < 1 || height < 1 || width > (1 << 16) || height > (1 << 16))
        return nullptr;
    const int32_t yOffset = type->intForKey(kNMediaTypeYOffset), yPitch = type->intForKey(kNMediaTypeYPitch);
    const int32_t uOffset = type->intForKey(kNMediaTypeUOffset), uPitch = type->intForKey(kNMediaTypeUPitch);
    const int32_t vOffset = type->intForKey(kNMediaTypeVOffset), vPitch = type->intForKey(kNMediaTypeVPitch);
    const int64_t length = int64_t(sample->buffer()->length());
    // Rounded up, because an odd last luma row reads a chroma row of its own: a height of 5 uses
    // chroma rows 0, 1 and 2.
    const int64_t chromaRows = (height + 1) / 2;
    const int64_t ends[3] = { planeEnd(yOffset, yPitch, height, width),
        planeEnd(uOffset, uPitch, chromaRows, width / 2), planeEnd(vOffset, vPitch, chromaRows, width / 2) };
    // All three planes must end inside the buffer before any pointer is formed from the offsets,
    // which come from the sample's type. The -1 for a negative offset or pitch is caught by the
    // same test.
    for (int64_t end : ends) {
        if (end < 0 || end > length)
            return nullptr;
    }
    // One chroma pitch serves both planes in the packing loop; unequal pitches go plane by plane.
    const uint8_t* bytes = sample->buffer()->bytes();
    // Two bytes per pixel, rounded up to 16: a width of 100 gives 208. planarFromPacked assumes
    // this same rule for a type without a pitch, and the type made below carries none, so the two
    // must change together.
    const int32_t pitch = roundUp(2 * width, 16);
    auto buffer = nMake<NMediaSampleBuffer>();
    if (buffer->setLength(uint64_t(pitch) * uint64_t(height)) < 0)
        return nullptr;
    if (uPitch == vPitch) {
        planarToPacked(width, height, bytes + yOffset, yPitch, bytes + uOffset, bytes + vOffset, uPitch,
            buffer->mutableBytes(), pitch);
    } else {
        // With a height of 1 the callee only ever uses its row 0, so the pointers passed here
        // select the rows, each plane with its own pitch, and the chroma pitch can be 0.
        for (int32_t row = 0; row < height; ++row) {
            planarToPacked(width, 1, bytes + yOffset + int64_t(row) * yPitch, yPitch,
                bytes + uOffset + int64_t(row / 2) * uPitch, bytes + vOffset + int64_t(row / 2) * vPitch, 0,
                buffer->mutableBytes() + int64_t(row) * pitch, pitch);
        }
    }
    auto outType = NMediaType::createVideoType(kNMediaType2VUY);
    outType->setInt(kNMediaTypeWidth, width);
    outType->setInt(kNMediaTypeHeight, height);
    return NMediaSample::create(outType, buffer, 0, nullptr, -1.0);
}

NSmartPtr<NMediaSample> NRawVideoConverter::planarFromPacked(NMediaSample* sample)
{
    const NMediaType* type = sample->type();
    const int32_t width = type->intForKey(kNMediaTypeWidth);
    const int32_t height = type->intForKey(kNMediaTypeHeight);
    if (width < 1 || height < 1 || width > (1 << 16) || height > (1 << 16))
        return nullptr;
    // The pitch the packing side writes when the type does not say.
    const int32_t sourcePitch
        = type->hasKey(kNMediaTypePitch) ? type->intForKey(kNMediaTypePitch) : roundUp(2 * width, 16);
    // Counts four bytes per pixel pair, exactly what packedToPlanar reads from a row, so padding
    // after the last row is not required.
    const int64_t end = planeEnd(0, sourcePitch, height, int64_t(width / 2) * 4);
    if (end < 0 || end > int64_t(sample->buffer()->length()))
        return nullptr;
    const int32_t yPitch = roundUp(width, 4);
    const int32_t chromaPitch = roundUp(width / 2, 4);
    // An odd last row writes chroma row height / 2, so the chroma planes hold (height + 1) / 2 rows.
    const int32_t chromaRows = (height + 1) / 2;
    // The planes follow each other as Y, Cb, Cr. For 854 by 480 the pitches are 856 and 428, Cb
    // starts at 856 * 480 = 410880, Cr at 410880 + 428 * 240 = 513600, and the buffer is 616320
    // bytes long.
    const int32_t uOffset = yPitch * height;
    const int32_t vOffset = uOffset + chromaPitch * chromaRows;
    auto buffer = nMake<NMediaSampleBuffer>();
    if (buffer->setLength(uint64_t(vOffset) + uint64_t(chromaPitch) * uint64_t(chromaRows)) < 0)
        return nullptr;
    // Must come before the unpacking, which writes whole pixel pairs only: the padding of each row
    // and the last column of an odd width keep these zeros.
    std::memset(buffer->mutableBytes(), 0, buffer->length());
    packedToPlanar(sample->buffer()->bytes(), sourcePitch, width, height, 0, yPitch, uOffset, vOffset, chromaPitch,
        buffer->mutableBytes());
    auto outType = NMediaType::createVideoType(kNMediaTypeYV12);
    outType->setInt(kNMediaTypeWidth, width);
    outType->setInt(kNMediaTypeHeight, height);
    // The layout is recorded in the type because packedFromPlanar takes its offsets and pitches
    // from there and does not derive them from the size.
    outType->setInt(kNMediaTypeYOffset, 0);
    outType->setInt(kNMediaTypeYPitch, yPitch);
    outType->setInt(kNMediaTypeUOffset, uOffset);
    outType->setInt(kNMediaTypeUPitch, chromaPitch);
    outType->setInt(kNMediaTypeVOffset, vOffset);
    outType->setInt(kNMediaTypeVPitch, chromaPitch);
    return NMediaSample::create(outType, buffer, 0, nullptr, -1.0);
}
