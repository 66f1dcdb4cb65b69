// The block routines: every SIMD form equals the scalar reference bit for bit on random blocks, and the
// reference follows the floating-point transform and colour equations.
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <random>

#include "tilecodec/VNCBlocks.h"

namespace {

// Evaluates the inverse 8x8 cosine sum directly in double precision as the yardstick for
// idctScalar. Storage is transposed: u, the high part of the index, goes with the column c, and v
// with the row r. The usual factor 1/4 is left out, so a lone DC value d gives d / 2 in every
// sample.
double floatSample(const uint16_t* q, const int16_t* coef, int r, int c)
{
    double sum = 0;
    for (int u = 0; u < 8; ++u) {
        for (int v = 0; v < 8; ++v) {
            // The product keeps its low 16 bits and is read as signed, as a 16-bit SIMD multiply
            // does: 300 x 200 = 60000 becomes -5536. Widening to uint32_t first keeps large
            // factors from overflowing a signed int.
            double d = int16_t(uint16_t(uint32_t(uint16_t(coef[8 * u + v])) * q[8 * u + v]));
            double cu = u == 0 ? M_SQRT1_2 : 1.0, cv = v == 0 ? M_SQRT1_2 : 1.0;
            sum += cu * cv * d * std::cos((2 * c + 1) * u * M_PI / 16) * std::cos((2 * r + 1) * v * M_PI / 16);
        }
    }
    return sum;
}

} // namespace

TEST(NVSBlocksTest, DoublingHighMultiplyKeepsBit15)
{
    // pmulhw shifted left would give 0 here: (3 x 16384) >> 16 = 0.
    EXPECT_EQ(vncblocks::mulDoublingHigh(3, 16384), 1);
    // The doubled product is 2^31, whose high half, 32768, does not fit in int16_t, so the result
    // must saturate.
    EXPECT_EQ(vncblocks::mulDoublingHigh(-32768, -32768), 32767);
    // Doubled this is -2, and the shift rounds towards minus infinity, so the result is -1 and not
    // 0.
    EXPECT_EQ(vncblocks::mulDoublingHigh(-1, 1), -1);
    EXPECT_EQ(vncblocks::mulDoublingHigh(16384, 16384), 8192);
}

TEST(NVSBlocksTest, SIMDFormsEqualTheScalarReference)
{
    // The fixed seed gives the same sequence on every run, so a round number in a failure message
    // identifies its input.
    std::mt19937 random(1234);
    for (int round = 0; round < 4000; ++round) {
        alignas(16) uint16_t q[64];
        alignas(16) int16_t coef[64], planes[192];
        // Small, realistic and wild inputs: the wild ones saturate and wrap.
        int range = round % 3 == 0 ? 64 : round % 3 == 1 ? 1024 : 32768;
        for (int i = 0; i < 64; ++i) {
            q[i] = uint16_t(round % 3 == 2 ? random() : 32 + random() % 200);
            // Covers -range to range - 1; with range 32768 that is every int16_t value.
            coef[i] = int16_t(int(random() % (2 * range)) - range);
        }
        for (int i = 0; i < 192; ++i)
            planes[i] = int16_t(int(random() % (2 * range)) - range);
        int16_t scalar[64], sse2[64];
        vncblocks::idctScalar(q, coef, scalar);
        vncblocks::idctSSE2(q, coef, sse2);
        ASSERT_EQ(0, std::memcmp(scalar, sse2, sizeof scalar)) << "round " << round;
        int16_t dispatched[64];
        idctBlock8x8(q, coef, dispatched);
        ASSERT_EQ(0, std::memcmp(scalar, dispatched, sizeof scalar));

        // Pairs: the same values, a second block.
        int16_t other[64], pairFirst[64], pairSecond[64], otherScalar[64];
        for (int i = 0; i < 64; ++i)
            other[i] = int16_t(int(random() % (2 * range)) - range);
        vncblocks::idctScalar(q, other, otherScalar);
        // Both blocks share one factor table, but the second has its own scalar reference, so
        // results that are swapped or mixed between the two show up.
        idctBlockPair8x8(q, coef, other, pairFirst, pairSecond);
        ASSERT_EQ(0, std::memcmp(scalar, pairFirst, sizeof scalar));
        ASSERT_EQ(0, std::memcmp(otherScalar, pairSecond, sizeof scalar));
        // AVX2 instructions fault on a processor without them, so these forms run only where they
        // are supported.
        if (vncblocks::hasAVX2()) {
            vncblocks::idctPairAVX2(q, coef, other, pairFirst, pairSecond);
            ASSERT_EQ(0, std::memcmp(scalar, pairFirst, sizeof scalar)) << "round " << round;
            ASSERT_EQ(0, std::memcmp(otherScalar, pairSecond, sizeof scalar));
        }

        uint32_t reference[64], simd[64];
        vncblocks::convertRGBAScalar(planes, reference);
        vncblocks::convertRGBASSE2(planes, simd);
        ASSERT_EQ(0, std::memcmp(reference, simd, sizeof simd)) << "round " << round;
        convertYCbCrToRGBA32(planes, simd);
        ASSERT_EQ(0, std::memcmp(reference, simd, sizeof simd));
        vncblocks::convertBGRAScalar(planes, reference);
        vncblocks::convertBGRASSE2(planes, simd);
        ASSERT_EQ(0, std::memcmp(reference, simd, sizeof simd));
        convertYCbCrToBGRA32(planes, simd);
        ASSERT_EQ(0, std::memcmp(reference, simd, sizeof simd));
        if (vncblocks::hasAVX2()) {
            vncblocks::convertRGBAAVX2(planes, simd);
            // The reference still holds the BGRA result here, so the RGBA one is computed again
            // before the comparison.
            vncblocks::convertRGBAScalar(planes, reference);
            ASSERT_EQ(0, std::memcmp(reference, simd, sizeof simd));
            vncblocks::convertBGRAAVX2(planes, simd);
            vncblocks::convertBGRAScalar(planes, reference);
            ASSERT_EQ(0, std::memcmp(reference, simd, sizeof simd));
        }
    }
}

TEST(NVSBlocksTest, TransformFollowsTheFloatingPointOne)
{
    uint16_t q[64];
    int16_t coef[64] = {}, out[64];
    std::fill(std::begin(q), std::end(q), uint16_t(1));
    coef[0] = 1024; // DC only: D / 2 everywhere
    vncblocks::idctScalar(q, coef, out);
    for (int16_t sample : out)
        EXPECT_NEAR(sample, 512, 2);

    std::mt19937 random(99);
    // The largest error over all rounds and samples, each rounded to the nearest integer first, so
    // 32.4 counts as 32.
    int worst = 0;
    for (int round = 0; round < 300; ++round) {
        // Blocks as pictures give them: energy falling with frequency, samples within +-8192.
        for (int i = 0; i < 64; ++i) {
            q[i] = uint16_t(32 + 16 * (i % 8 + i / 8));
            // Integer division makes the spread shrink to nothing: 62 at i = 0, 2000 / 48 / 2 = 20
            // at i = 1, and 2000 / 256 / 15 = 0 at i = 63, where the coefficient is then zero.
            int spread = 2000 / q[i] / (1 + i % 8 + i / 8);
            coef[i] = int16_t(spread ? int(random() % (2 * spread + 1)) - spread : 0);
        }
        // Replaces the DC drawn in the loop; with q[0] = 32 it adds at most 1600 either way to a
        // sample.
        coef[0] = int16_t(int(random() % 200) - 100);
        vncblocks::idctScalar(q, coef, out);
        for (int r = 0; r < 8; ++r) {
            for (int c = 0; c < 8; ++c)
                worst = std::max(worst, int(std::lround(std::fabs(out[8 * r + c] - floatSample(q, coef, r, c)))));
        }
    }
    // In 1/64 of a level: under half a level.
    EXPECT_LE(worst, 32);
}

TEST(NVSBlocksTest, ColourFollowsTheJFIFEquations)
{
    std::mt19937 random(7);
    int16_t planes[192];
    for (int i = 0; i < 192; ++i)
        planes[i] = int16_t(int(random() % 16384) - 8192);
    planes[0] = planes[64] = planes[128] = 0; // mid grey
    uint32_t rgba[64], bgra[64];
    vncblocks::convertRGBAScalar(planes, rgba);
    vncblocks::convertBGRAScalar(planes, bgra);
    EXPECT_EQ(rgba[0], 0x00808080u);
    // Turns 1/64 units into a level, rounding halves up: 16383 gives 16415 / 64, floored to 256
    // and clamped to 255.
    auto level = [](double v) { return std::clamp(int(std::floor((v + 32) / 64)), 0, 255); };
    for (int i = 0; i < 64; ++i) {
        // The planes lie one after another, 64 values each. Luma is stored centred on zero, so
        // 8192 = 128 x 64 restores its offset; chroma needs none.
        double y = planes[i] + 8192, cb = planes[64 + i], cr = planes[128 + i];
        int r = level(y + 1.402 * cr), g = level(y - 0.344136 * cb - 0.714136 * cr), b = level(y + 1.772 * cb);
        const auto* bytes = reinterpret_cast<const uint8_t*>(&rgba[i]);
        EXPECT_NEAR(bytes[0], r, 1);
        EXPECT_NEAR(bytes[1], g, 1);
        EXPECT_NEAR(bytes[2], b, 1);
        EXPECT_EQ(bytes[3], 0);
        // BGRA is held to the RGBA bytes exactly, without the tolerance of one level, since only
        // bytes 0 and 2 may change places.
        const auto* swapped = reinterpret_cast<const uint8_t*>(&bgra[i]);
        EXPECT_EQ(swapped[0], bytes[2]);
        EXPECT_EQ(swapped[1], bytes[1]);
        EXPECT_EQ(swapped[2], bytes[0]);
        EXPECT_EQ(swapped[3], 0);
    }
}
