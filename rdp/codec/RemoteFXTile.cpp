// One RemoteFX tile: RLGR entropy decoding, the differential LL3 band, dequantisation, the three-level inverse 5/3
// wavelet and the YCbCr conversion.
#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "rdp/codec/Primitives.h"
#include "rdp/codec/RemoteFX.h"
#include "rdp/codec/RemoteFXPriv.h"
#include "rdp/core/bufferpool.h"

namespace {

constexpr uint32_t kKpMax = 80;
constexpr uint32_t kLsgr = 3;
constexpr uint32_t kUpGr = 4;
constexpr uint32_t kDnGr = 6;
constexpr uint32_t kUqGr = 3;
constexpr uint32_t kDqGr = 3;

// Bits most significant first, through a 64-bit cache refilled a byte at a time.
class BitReader {
public:
    BitReader(const uint8_t* data, size_t bytes) : m_p(data), m_end(data + bytes), m_left(bytes * 8) { }
    bool empty() const { return m_left == 0; }
    // false (nothing consumed) when fewer than n (at most 32) bits remain.
    bool read(uint32_t n, uint32_t& value)
    {
        if (n == 0) {
            value = 0;
            return true;
        }
        if (m_left < n)
            return false;
        refill();
        value = uint32_t(m_cache >> (64 - n));
        consume(n);
        return true;
    }
    // The 1 bits before the next 0 bit, which is consumed too; false when the input ends first.
    bool readOnes(uint64_t& count)
    {
        count = 0;
        for (;;) {
            if (m_left == 0)
                return false;
            refill();
            const uint64_t inverse = ~m_cache;
            uint32_t ones = inverse ? uint32_t(__builtin_clzll(inverse)) : 64;
            if (ones < m_cached) {
                count += ones;
                consume(ones + 1);
                return true;
            }
            count += m_cached;
            consume(m_cached);
        }
    }

private:
    void refill()
    {
        if (m_cached <= 56 && m_end - m_p >= 8) {
            // Eight bytes at once; the bits past the whole bytes taken are the stream's own next bits, so the
            // next refill ORs the same values over them.
            uint64_t word;
            std::memcpy(&word, m_p, 8);
            m_cache |= __builtin_bswap64(word) >> m_cached;
            const uint32_t bytes = (63 - m_cached) >> 3;
            m_p += bytes;
            m_cached += bytes * 8;
            return;
        }
        while (m_cached <= 56 && m_p < m_end) {
            m_cache |= uint64_t(*m_p++) << (56 - m_cached);
            m_cached += 8;
        }
    }
    void consume(uint32_t n)
    {
        m_cache = n >= 64 ? 0 : m_cache << n;
        m_cached -= n;
        m_left -= n;
    }

    const uint8_t* m_p;
    const uint8_t* m_end;
    size_t m_left;
    uint64_t m_cache = 0;
    uint32_t m_cached = 0;
};

// A Golomb-Rice code with parameter kr, adapting kr; false when the input ends inside it.
[[gnu::always_inline]] inline bool readGolombRice(BitReader& in, uint32_t& kr, uint32_t& krp, uint64_t& code)
{
    uint64_t vk = 0;
    if (!in.readOnes(vk))
        return false;
    uint32_t r = 0;
    if (!in.read(kr, r))
        return false;
    code = (vk << kr) | r;
    if (vk == 0)
        krp = krp > 2 ? krp - 2 : 0;
    else if (vk > 1)
        krp = uint32_t(std::min<uint64_t>(krp + vk, kKpMax));
    kr = krp >> kLsgr;
    return true;
}

int16_t mapValue(uint64_t m)
{
    return (m & 1) ? int16_t(-int64_t((m + 1) >> 1)) : int16_t(m >> 1);
}

uint32_t significantBits(uint64_t m)
{
    uint32_t n = 0;
    while (m) {
        ++n;
        m >>= 1;
    }
    return n;
}

struct Band {
    uint32_t first, count, quantIndex;
};

const Band kBands[] = {
    { 0, 1024, 8 },
    { 1024, 1024, 7 },
    { 2048, 1024, 9 },
    { 3072, 256, 5 },
    { 3328, 256, 4 },
    { 3584, 256, 6 },
    { 3840, 64, 2 },
    { 3904, 64, 1 },
    { 3968, 64, 3 },
    { 4032, 64, 0 },
};

// Byte offsets of the Y, Cb and Cr planes inside a pool block.
constexpr size_t kPlaneOffsets[3] = { 16, 8240, 16464 };

int16_t* planeOf(void* block, int i)
{
    return reinterpret_cast<int16_t*>(static_cast<uint8_t*>(block) + kPlaneOffsets[i]);
}

} // namespace

int32_t rlgr_decode(uint32_t mode, const uint8_t* data, int32_t size, int16_t* out, uint32_t capacity)
{
    if (!data || size <= 0 || !out)
        return 0;
    BitReader in(data, size_t(size));
    uint32_t k = 1, kp = 1 << kLsgr, kr = 1, krp = 1 << kLsgr;
    uint32_t n = 0;
    while (!in.empty() && n < capacity) {
        if (k) {
            uint32_t bit = 0;
            bool cut = false;
            for (;;) {
                if (!in.read(1, bit)) {
                    cut = true;
                    break;
                }
                if (bit)
                    break;
                uint32_t zeros = std::min<uint32_t>(1u << k, capacity - n);
                std::memset(out + n, 0, zeros * sizeof(int16_t));
                n += zeros;
                kp = std::min(kp + kUpGr, kKpMax);
                k = kp >> kLsgr;
            }
            if (cut)
                break;
            uint32_t run = 0, sign = 0;
            if (!in.read(k, run))
                break;
            uint32_t zeros = std::min(run, capacity - n);
            std::memset(out + n, 0, zeros * sizeof(int16_t));
            n += zeros;
            uint64_t m = 0;
            if (!in.read(1, sign) || !readGolombRice(in, kr, krp, m))
                break;
            if (n < capacity)
                out[n++] = sign ? int16_t(-int64_t(m + 1)) : int16_t(m + 1);
            kp = kp > kDnGr ? kp - kDnGr : 0;
            k = kp >> kLsgr;
        } else if (mode == kRfxRlgr1) {
            uint64_t m = 0;
            if (!readGolombRice(in, kr, krp, m))
                break;
            if (m == 0) {
                out[n++] = 0;
                kp = std::min(kp + kUqGr, kKpMax);
            } else {
                out[n++] = mapValue(m);
                kp = kp > kDqGr ? kp - kDqGr : 0;
            }
            k = kp >> kLsgr;
        } else {
            uint64_t m = 0;
            if (!readGolombRice(in, kr, krp, m))
                break;
            uint64_t a = 0, b = 0;
            if (m != 0) {
                uint32_t bits = significantBits(m);
                uint32_t first = 0;
                // A value longer than 32 bits cannot come from 16-bit coefficients; it ends the component.
                if (bits > 32 || !in.read(bits, first))
                    break;
                a = first;
                b = m >= a ? m - a : 0;
            }
            out[n++] = mapValue(a);
            if (n < capacity)
                out[n++] = mapValue(b);
            if (a && b)
                kp = kp > 6 ? kp - 6 : 0;
            else if (!a && !b)
                kp = std::min(kp + 6, kKpMax);
            k = kp >> kLsgr;
        }
    }
    return int32_t(n);
}

void differential_decode(int16_t* buffer, uint32_t count)
{
    for (uint32_t i = 1; i < count; ++i)
        buffer[i] = int16_t(uint16_t(buffer[i]) + uint16_t(buffer[i - 1]));
}

void rfx_dequantize(int16_t* buffer, const uint32_t* quantVals)
{
    const PrimitivesTable* prims = primitives_instance();
    for (const Band& band : kBands) {
        uint32_t q = quantVals[band.quantIndex];
        if (q != 1)
            prims->shl_const_16s(buffer + band.first, q - 1, buffer + band.first, band.count);
    }
}

namespace {

// One row of the horizontal pass: lo and hi (w values each) into out (2w values).
#if defined(__SSE2__)
// The lifting steps eight coefficients at a time, exact against the 32-bit scalar forms: both averages of two 16-bit
// values fit 16 bits, and the other sums wrap as the scalar forms' truncation to 16 bits does.
inline __m128i averageUp(__m128i a, __m128i b) // (a + b + 1) >> 1
{
    const __m128i bias = _mm_set1_epi16(int16_t(0x8000));
    return _mm_xor_si128(_mm_avg_epu16(_mm_xor_si128(a, bias), _mm_xor_si128(b, bias)), bias);
}

inline __m128i averageDown(__m128i a, __m128i b) // (a + b) >> 1
{
    return _mm_add_epi16(_mm_and_si128(a, b), _mm_srai_epi16(_mm_xor_si128(a, b), 1));
}

inline __m128i load8(const int16_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline void store8(int16_t* p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// w is a multiple of 8.
inline void inverseRow8(const int16_t* lo, const int16_t* hi, int16_t* out, uint32_t w)
{
    int16_t even[40];
    for (uint32_t n = 0; n < w; n += 8) {
        // hi[n - 1] ... hi[n + 6], with hi[0] standing in for hi[-1].
        __m128i before = n ? load8(hi + n - 1) : _mm_insert_epi16(_mm_slli_si128(load8(hi), 2), hi[0], 0);
        store8(even + n, _mm_sub_epi16(load8(lo + n), averageUp(before, load8(hi + n))));
    }
    // The last odd coefficient has one even neighbour: the average of it with itself is itself.
    even[w] = even[w - 1];
    for (uint32_t n = 0; n < w; n += 8) {
        __m128i h = load8(hi + n), e = load8(even + n);
        __m128i odd = _mm_add_epi16(_mm_add_epi16(h, h), averageDown(e, load8(even + n + 1)));
        store8(out + 2 * n, _mm_unpacklo_epi16(e, odd));
        store8(out + 2 * n + 8, _mm_unpackhi_epi16(e, odd));
    }
}

inline void evenRow8(const int16_t* l, const int16_t* h0, const int16_t* h1, int16_t* even, uint32_t cols)
{
    for (uint32_t x = 0; x < cols; x += 8)
        store8(even + x, _mm_sub_epi16(load8(l + x), averageUp(load8(h0 + x), load8(h1 + x))));
}

inline void oddRow8(const int16_t* h, const int16_t* above, const int16_t* below, int16_t* odd, uint32_t cols)
{
    for (uint32_t x = 0; x < cols; x += 8) {
        __m128i v = load8(h + x);
        store8(odd + x, _mm_add_epi16(_mm_add_epi16(v, v), averageDown(load8(above + x), load8(below + x))));
    }
}
#endif

inline void inverseRow(const int16_t* lo, const int16_t* hi, int16_t* out, uint32_t w)
{
#if defined(__SSE2__)
    if (w % 8 == 0 && w <= 32)
        return inverseRow8(lo, hi, out, w);
#endif
    out[0] = int16_t(lo[0] - ((int32_t(hi[0]) + hi[0] + 1) >> 1));
    for (uint32_t n = 1; n < w; ++n)
        out[2 * n] = int16_t(lo[n] - ((int32_t(hi[n - 1]) + hi[n] + 1) >> 1));
    for (uint32_t n = 0; n + 1 < w; ++n)
        out[2 * n + 1] = int16_t((int32_t(hi[n]) << 1) + ((int32_t(out[2 * n]) + out[2 * n + 2]) >> 1));
    out[2 * w - 1] = int16_t((int32_t(hi[w - 1]) << 1) + out[2 * w - 2]);
}

inline void evenRow(const int16_t* l, const int16_t* h0, const int16_t* h1, int16_t* even, uint32_t cols)
{
#if defined(__SSE2__)
    if (cols % 8 == 0)
        return evenRow8(l, h0, h1, even, cols);
#endif
    for (uint32_t x = 0; x < cols; ++x)
        even[x] = int16_t(l[x] - ((int32_t(h0[x]) + h1[x] + 1) >> 1));
}

inline void oddRow(const int16_t* h, const int16_t* above, const int16_t* below, int16_t* odd, uint32_t cols)
{
#if defined(__SSE2__)
    if (cols % 8 == 0)
        return oddRow8(h, above, below, odd, cols);
#endif
    for (uint32_t x = 0; x < cols; ++x)
        odd[x] = int16_t((int32_t(h[x]) << 1) + ((int32_t(above[x]) + below[x]) >> 1));
}

} // namespace

void rfx_dwt_2d_decode_level(int16_t* area, int16_t* scratch, uint32_t w)
{
    const uint32_t w2 = w * w, cols = 2 * w;
    const int16_t* HL = area;
    const int16_t* LH = area + w2;
    const int16_t* HH = area + 2 * w2;
    const int16_t* LL = area + 3 * w2;
    int16_t* L = scratch;
    int16_t* H = scratch + 2 * w2;
    for (uint32_t y = 0; y < w; ++y) {
        inverseRow(LL + y * w, HL + y * w, L + y * cols, w);
        inverseRow(LH + y * w, HH + y * w, H + y * cols, w);
    }
    // The vertical pass a whole row at a time, so that the inner loops run along memory; every even row first,
    // since each odd row reads the two around it. The last odd row's only neighbour stands in for both.
    for (uint32_t n = 0; n < w; ++n)
        evenRow(L + n * cols, H + (n ? n - 1 : 0) * cols, H + n * cols, area + 2 * n * cols, cols);
    for (uint32_t n = 0; n < w; ++n) {
        const int16_t* above = area + 2 * n * cols;
        oddRow(H + n * cols, above, n + 1 < w ? above + 2 * cols : above, area + (2 * n + 1) * cols, cols);
    }
}

void rfx_dwt_2d_decode(int16_t* buffer, int16_t* scratch)
{
    rfx_dwt_2d_decode_level(buffer + 3840, scratch, 8);
    rfx_dwt_2d_decode_level(buffer + 3072, scratch, 16);
    rfx_dwt_2d_decode_level(buffer, scratch, 32);
}

void rfx_decode_component(
    RfxContext* context, const uint32_t* quantVals, const uint8_t* data, uint32_t size, int16_t* plane)
{
    void* scratch = BufferPool_Take(context->priv->bufferPool, -1);
    if (!scratch)
        return;
    // Data ending early leaves zeros, not the pool block's previous coefficients: RLGR writes every coefficient
    // before the count it returns.
    const int32_t decoded = std::clamp(rlgr_decode(context->mode, data, int32_t(size), plane, 4096), 0, 4096);
    std::memset(plane + decoded, 0, size_t(4096 - decoded) * sizeof(int16_t));
    differential_decode(plane + 4032, 64);
    context->quantizationDecode(plane, quantVals);
    context->dwtDecode(plane, planeOf(scratch, 0));
    BufferPool_Return(context->priv->bufferPool, scratch);
}

bool rfx_decode_tile(RfxContext* context, RfxTile* tile, uint8_t* dst, uint32_t stride)
{
    void* block = BufferPool_Take(context->priv->bufferPool, -1);
    if (!block)
        return true;
    int16_t* planes[3] = { planeOf(block, 0), planeOf(block, 1), planeOf(block, 2) };
    const uint32_t* quants = context->quants;
    rfx_decode_component(context, quants + size_t(tile->quantIdxY) * 10, tile->YData, tile->YLen, planes[0]);
    rfx_decode_component(context, quants + size_t(tile->quantIdxCb) * 10, tile->CbData, tile->CbLen, planes[1]);
    rfx_decode_component(context, quants + size_t(tile->quantIdxCr) * 10, tile->CrData, tile->CrLen, planes[2]);
    const PrimSize size { 64, 64 };
    const PrimitivesTable* prims = context->prims;
    prims->ycbcr_to_rgb_planes(planes, 128, planes, 128, &size);
    switch (context->pixelFormat) {
    case 0:
        prims->rgb_planes_to_bgrx(planes, 128, dst, stride, &size);
        break;
    case 1: {
        const int16_t* swapped[3] = { planes[2], planes[1], planes[0] };
        prims->rgb_planes_to_bgrx(swapped, 128, dst, stride, &size);
        break;
    }
    case 2:
    case 3: {
        const bool blueFirst = context->pixelFormat == 2;
        for (uint32_t y = 0; y < 64; ++y) {
            uint8_t* row = dst + size_t(y) * stride;
            for (uint32_t x = 0; x < 64; ++x) {
                size_t i = y * 64 + x;
                uint8_t r = uint8_t(planes[0][i]), g = uint8_t(planes[1][i]), b = uint8_t(planes[2][i]);
                row[x * 3 + 0] = blueFirst ? b : r;
                row[x * 3 + 1] = g;
                row[x * 3 + 2] = blueFirst ? r : b;
            }
        }
        break;
    }
    default:
        break;
    }
    BufferPool_Return(context->priv->bufferPool, block);
    return true;
}
