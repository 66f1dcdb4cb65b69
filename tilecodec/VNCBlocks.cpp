#include "tilecodec/VNCBlocks.h"

#include <algorithm>

namespace vncblocks {

namespace {

int16_t adds(int16_t a, int16_t b)
{
    int32_t sum = int32_t(a) + b;
    return int16_t(sum > 32767 ? 32767 : sum < -32768 ? -32768 : sum);
}

int16_t subs(int16_t a, int16_t b)
{
    int32_t difference = int32_t(a) - b;
    return int16_t(difference > 32767 ? 32767 : difference < -32768 ? -32768 : difference);
}

int16_t mul(int16_t a, int16_t b)
{
    return mulDoublingHigh(a, b);
}

// One 8-point pass, x(n) = sum of C(k) X(k) cos((2n + 1) k pi / 16); the SIMD forms run the same
// operations in the same order on eight lanes.
void idct8(const int16_t* in, int16_t* out)
{
    int16_t x0 = mul(in[0], kCos4), x4 = mul(in[4], kCos4);
    int16_t a0 = adds(x0, x4), a1 = subs(x0, x4);
    int16_t e0 = adds(mul(in[2], kCos2), mul(in[6], kSin2));
    int16_t e1 = subs(mul(in[2], kSin2), mul(in[6], kCos2));
    int16_t even[4] = { adds(a0, e0), adds(a1, e1), subs(a1, e1), subs(a0, e0) };
    int16_t odd[4] = {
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

uint32_t level(int16_t value)
{
    int32_t shifted = adds(value, 32) >> 6;
    return uint32_t(shifted < 0 ? 0 : shifted > 255 ? 255 : shifted);
}

template <bool bgra> void convertScalar(const int16_t* planes, uint32_t* output)
{
    for (int i = 0; i < 64; ++i) {
        int16_t y = int16_t(uint16_t(planes[i]) + 8192u), cb = planes[64 + i], cr = planes[128 + i];
        uint32_t r = level(adds(adds(y, cr), mul(cr, kCrToR)));
        uint32_t g = level(adds(adds(y, mul(cb, kCbToG)), subs(mul(cr, kCrToG), cr)));
        uint32_t b = level(adds(adds(y, adds(cb, cb)), mul(cb, kCbToB)));
        output[i] = bgra ? b | g << 8 | r << 16 : r | g << 8 | b << 16;
    }
}

struct Dispatch {
    IDCTRoutine idct;
    IDCTPairRoutine pair;
    ColourRoutine rgba;
    ColourRoutine bgra;
};

Dispatch choose()
{
    if (hasAVX2())
        return { idctSSE2, idctPairAVX2, convertRGBAAVX2, convertBGRAAVX2 };
    return { idctSSE2, idctPairSSE2, convertRGBASSE2, convertBGRASSE2 };
}

// Chosen at first use, so that callers in other static initialisers find it ready.
const Dispatch& dispatch()
{
    static const Dispatch chosen = choose();
    return chosen;
}

} // namespace

void idctScalar(const uint16_t* quant, const int16_t* coefficients, int16_t* output)
{
    bool dcOnly = true;
    for (int i = 1; i < 64 && dcOnly; ++i)
        dcOnly = coefficients[i] == 0;
    if (dcOnly) {
        // What both passes compute for a lone DC value, without the zero products.
        int16_t dc = int16_t(uint16_t(uint32_t(uint16_t(coefficients[0])) * quant[0]));
        std::fill(output, output + 64, mul(mul(dc, kCos4), kCos4));
        return;
    }
    // Pass one runs over u for each v, pass two over v for each column c.
    int16_t in[8], columns[64];
    for (int v = 0; v < 8; ++v) {
        for (int u = 0; u < 8; ++u)
            in[u] = int16_t(uint16_t(uint32_t(uint16_t(coefficients[8 * u + v])) * quant[8 * u + v]));
        int16_t out[8];
        idct8(in, out);
        for (int c = 0; c < 8; ++c)
            columns[8 * c + v] = out[c];
    }
    for (int c = 0; c < 8; ++c) {
        int16_t out[8];
        idct8(columns + 8 * c, out);
        for (int r = 0; r < 8; ++r)
            output[8 * r + c] = out[r];
    }
}

void convertRGBAScalar(const int16_t* planes, uint32_t* output)
{
    convertScalar<false>(planes, output);
}

void convertBGRAScalar(const int16_t* planes, uint32_t* output)
{
    convertScalar<true>(planes, output);
}

bool hasAVX2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

IDCTRoutine chosenIDCT()
{
    return dispatch().idct;
}

IDCTPairRoutine chosenIDCTPair()
{
    return dispatch().pair;
}

ColourRoutine chosenRGBA()
{
    return dispatch().rgba;
}

ColourRoutine chosenBGRA()
{
    return dispatch().bgra;
}

} // namespace vncblocks

void idctBlock8x8(const uint16_t* quant, const int16_t* coefficients, int16_t* output)
{
    vncblocks::dispatch().idct(quant, coefficients, output);
}

void idctBlockPair8x8(
    const uint16_t* quant, const int16_t* first, const int16_t* second, int16_t* firstOut, int16_t* secondOut)
{
    vncblocks::dispatch().pair(quant, first, second, firstOut, secondOut);
}

void convertYCbCrToRGBA32(const int16_t* planes, uint32_t* output)
{
    vncblocks::dispatch().rgba(planes, output);
}

void convertYCbCrToBGRA32(const int16_t* planes, uint32_t* output)
{
    vncblocks::dispatch().bgra(planes, output);
}
