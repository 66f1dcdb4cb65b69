// Whole 8x8 blocks in 16-bit fixed point for the DCT tile codec. Every form of a routine (scalar, SSE2,
// AVX2) computes the same bits; the plain names call the fastest form the processor has.
#pragma once

#include <cstdint>

// Coefficients times quantisation values (16-bit, wrapping), then the separable inverse DCT with
// saturating additions. Index 8u + v holds horizontal frequency u and vertical frequency v; output
// index 8r + c holds column c of row r, in 1/64 of a level, centred on 0. A block whose only value is
// D at index 0 gives D / 2 everywhere.
void idctBlock8x8(const uint16_t* quant, const int16_t* coefficients, int16_t* output);
// Two blocks with the same quantisation values, as idctBlock8x8 gives them one after the other.
void idctBlockPair8x8(
    const uint16_t* quant, const int16_t* first, const int16_t* second, int16_t* firstOut, int16_t* secondOut);
// Three contiguous planes of 64 samples (Y, Cb, Cr) to 64 words with the bytes red, green, blue, 0.
void convertYCbCrToRGBA32(const int16_t* planes, uint32_t* output);
// The same with the bytes blue, green, red, 0.
void convertYCbCrToBGRA32(const int16_t* planes, uint32_t* output);

namespace vncblocks {

using IDCTRoutine = void (*)(const uint16_t*, const int16_t*, int16_t*);
using ColourRoutine = void (*)(const int16_t*, uint32_t*);
using IDCTPairRoutine = void (*)(const uint16_t*, const int16_t*, const int16_t*, int16_t*, int16_t*);

// (a x b x 2) >> 16, saturated to 16 bits.
inline int16_t mulDoublingHigh(int16_t a, int16_t b)
{
    int64_t product = (int64_t(a) * b * 2) >> 16;
    return int16_t(product > 32767 ? 32767 : product);
}

void idctScalar(const uint16_t* quant, const int16_t* coefficients, int16_t* output);
void convertRGBAScalar(const int16_t* planes, uint32_t* output);
void convertBGRAScalar(const int16_t* planes, uint32_t* output);
void idctSSE2(const uint16_t* quant, const int16_t* coefficients, int16_t* output);
void convertRGBASSE2(const int16_t* planes, uint32_t* output);
void convertBGRASSE2(const int16_t* planes, uint32_t* output);
void idctPairSSE2(
    const uint16_t* quant, const int16_t* first, const int16_t* second, int16_t* firstOut, int16_t* secondOut);
// Call only where hasAVX2().
void idctPairAVX2(
    const uint16_t* quant, const int16_t* first, const int16_t* second, int16_t* firstOut, int16_t* secondOut);
void convertRGBAAVX2(const int16_t* planes, uint32_t* output);
void convertBGRAAVX2(const int16_t* planes, uint32_t* output);
bool hasAVX2();
// The forms the plain names call, for callers that keep the pointer.
IDCTRoutine chosenIDCT();
IDCTPairRoutine chosenIDCTPair();
ColourRoutine chosenRGBA();
ColourRoutine chosenBGRA();

// Q15 constants of the transform and the colour equations.
inline constexpr int16_t kCos4 = 23170; // 1 / sqrt 2
inline constexpr int16_t kCos2 = 30274; // cos pi/8
inline constexpr int16_t kSin2 = 12540; // sin pi/8
inline constexpr int16_t kCos1 = 32138; // cos pi/16
inline constexpr int16_t kSin1 = 6393; // sin pi/16
inline constexpr int16_t kCos3 = 27246; // cos 3pi/16
inline constexpr int16_t kSin3 = 18205; // sin 3pi/16
inline constexpr int16_t kCrToR = 13172; // 1.402 - 1
inline constexpr int16_t kCbToG = -11277; // -0.344
inline constexpr int16_t kCrToG = 9367; // 1 - 0.714
inline constexpr int16_t kCbToB = -7471; // 1.772 - 2

} // namespace vncblocks
