// One RemoteFX tile: RLGR entropy decoding, the differential LL3 band, dequantisation, the three-level inverse 5/3
// wavelet and the YCbCr conversion.
#include <algorithm>
#include <cstring>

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

class BitReader {
public:
    BitReader(const uint8_t* data, size_t bytes) : m_data(data), m_bits(bytes * 8) { }
    bool empty() const { return m_pos >= m_bits; }
    // false (nothing consumed) when fewer than n bits remain.
    bool read(uint32_t n, uint32_t& value)
    {
        if (m_bits - m_pos < n)
            return false;
        uint32_t v = 0;
        for (uint32_t i = 0; i < n; ++i, ++m_pos)
            v = v << 1 | ((m_data[m_pos >> 3] >> (7 - (m_pos & 7))) & 1);
        value = v;
        return true;
    }

private:
    const uint8_t* m_data;
    size_t m_bits;
    size_t m_pos = 0;
};

// A Golomb-Rice code with parameter kr, adapting kr; false when the input ends inside it.
bool readGolombRice(BitReader& in, uint32_t& kr, uint32_t& krp, uint64_t& code)
{
    uint64_t vk = 0;
    uint32_t bit = 0;
    for (;;) {
        if (!in.read(1, bit))
            return false;
        if (bit == 0)
            break;
        ++vk;
    }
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

void rfx_dwt_2d_decode_level(int16_t* area, int16_t* scratch, uint32_t w)
{
    const uint32_t w2 = w * w;
    const int16_t* HL = area;
    const int16_t* LH = area + w2;
    const int16_t* HH = area + 2 * w2;
    const int16_t* LL = area + 3 * w2;
    int16_t* L = scratch;
    int16_t* H = scratch + 2 * w2;
    auto inverse = [w](auto lo, auto hi, auto put) {
        // lo(n), hi(n): the low and high coefficients; put(i, v) writes output i and reads it back for the odd
        // outputs.
        int32_t previous = 0;
        for (uint32_t n = 0; n < w; ++n) {
            int32_t h0 = hi(n == 0 ? 0 : n - 1), h1 = hi(n);
            int32_t even = int16_t(lo(n) - ((h0 + h1 + 1) >> 1));
            put(2 * n, even);
            if (n > 0)
                put(2 * n - 1, (int32_t(hi(n - 1)) << 1) + ((previous + even) >> 1));
            previous = even;
        }
        put(2 * w - 1, (int32_t(hi(w - 1)) << 1) + previous);
    };
    for (uint32_t y = 0; y < w; ++y) {
        int16_t* lRow = L + y * 2 * w;
        int16_t* hRow = H + y * 2 * w;
        inverse([&](uint32_t n) { return int32_t(LL[y * w + n]); }, [&](uint32_t n) { return int32_t(HL[y * w + n]); },
            [&](uint32_t i, int32_t v) { lRow[i] = int16_t(v); });
        inverse([&](uint32_t n) { return int32_t(LH[y * w + n]); }, [&](uint32_t n) { return int32_t(HH[y * w + n]); },
            [&](uint32_t i, int32_t v) { hRow[i] = int16_t(v); });
    }
    const uint32_t cols = 2 * w;
    for (uint32_t x = 0; x < cols; ++x)
        inverse([&](uint32_t n) { return int32_t(L[n * cols + x]); }, [&](uint32_t n) { return int32_t(H[n * cols + x]); },
            [&](uint32_t i, int32_t v) { area[i * cols + x] = int16_t(v); });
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
    // Cleared so that data ending early leaves zeros, not the pool block's previous coefficients.
    std::memset(plane, 0, 4096 * sizeof(int16_t));
    rlgr_decode(context->mode, data, int32_t(size), plane, 4096);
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
