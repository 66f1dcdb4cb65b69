// The primitives table: fills, saturating and shifting arithmetic, alpha blending and the colour conversions at
// their documented corners.
#include "rdp/codec/Primitives.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <vector>

namespace {

PrimitivesTable* prims()
{
    PrimitivesTable* table = primitives_instance();
    EXPECT_NE(table, nullptr);
    return table;
}

TEST(PrimitivesTest, FillsAndCopies)
{
    for (uint32_t count : { 1u, 255u, 256u, 1000u }) {
        std::vector<uint32_t> words(count + 1, 7);
        prims()->set_words(0xDEADBEEF, words.data(), count);
        for (uint32_t i = 0; i < count; ++i)
            ASSERT_EQ(words[i], 0xDEADBEEFu) << count;
        EXPECT_EQ(words[count], 7u) << "written past the count";
    }
    uint8_t bytes[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };
    prims()->copy_bytes(bytes, bytes + 2, 6); // overlapping forward move
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 8), (std::vector<uint8_t> { 1, 2, 1, 2, 3, 4, 5, 6 }));
    uint32_t image[4 * 3];
    for (uint32_t i = 0; i < 12; ++i)
        image[i] = i;
    // One row down inside the same image: rows must not be smeared.
    prims()->copy_rect_32(reinterpret_cast<uint8_t*>(image), 16, reinterpret_cast<uint8_t*>(image + 4), 16, 4, 2);
    EXPECT_EQ(std::vector<uint32_t>(image, image + 12), (std::vector<uint32_t> { 0, 1, 2, 3, 0, 1, 2, 3, 4, 5, 6, 7 }));
}

TEST(PrimitivesTest, Arithmetic)
{
    int16_t a[3] = { 30000, -30000, 5 }, b[3] = { 10000, -10000, -7 }, sum[3];
    prims()->add_16s(a, b, sum, 3);
    EXPECT_EQ(sum[0], 32767);
    EXPECT_EQ(sum[1], -32768);
    EXPECT_EQ(sum[2], -2);

    uint32_t words[2] = { 0xF0F0F0F0, 0x12345678 }, out[2] = { 1, 2 };
    prims()->and_const_32(words, 0, out, 2);
    EXPECT_EQ(out[0], 1u) << "a zero constant writes nothing";
    prims()->or_const_32(words, 0x0F, out, 2);
    EXPECT_EQ(out[1], 0x1234567Fu);

    int16_t values[4] = { -64, 64, 3, -1 }, left[4], right[4], viaShift[4];
    prims()->shr_const_16s(values, 3, right, 4);
    prims()->shift_const_16s(values, -3, viaShift, 4);
    EXPECT_EQ(std::vector<int16_t>(right, right + 4), std::vector<int16_t>(viaShift, viaShift + 4));
    EXPECT_EQ(right[0], -8);
    EXPECT_EQ(right[3], -1) << "arithmetic shift";
    prims()->shl_const_16s(values, 5, left, 4);
    EXPECT_EQ(left[2], 96);
    // Longer runs, in place, apart and overlapping one element above, at shifts up to past the word.
    for (uint32_t shift : { 1u, 7u, 15u, 16u, 20u }) {
        for (uint32_t count : { 7u, 8u, 19u }) {
            std::vector<int16_t> source(count + 1), expected(count + 1);
            for (uint32_t i = 0; i <= count; ++i)
                source[i] = int16_t(i * 2654435761u >> 13);
            for (uint32_t i = 0; i < count; ++i)
                expected[i] = int16_t(uint32_t(uint16_t(source[i])) << shift);
            std::vector<int16_t> apart(count), inPlace = source;
            prims()->shl_const_16s(source.data(), shift, apart.data(), count);
            prims()->shl_const_16s(inPlace.data(), shift, inPlace.data(), count);
            EXPECT_EQ(apart, std::vector<int16_t>(expected.begin(), expected.end() - 1)) << shift << " " << count;
            EXPECT_EQ(inPlace[count], source[count]) << "written past the count";
            inPlace.pop_back();
            EXPECT_EQ(inPlace, apart) << shift << " " << count;
            std::vector<int16_t> shifted = source;
            prims()->shl_const_16s(shifted.data(), shift, shifted.data() + 1, count);
            int16_t running = source[0];
            for (uint32_t i = 0; i < count; ++i)
                running = int16_t(uint32_t(uint16_t(running)) << shift);
            EXPECT_EQ(shifted[count], running) << "each element shifts the one written before it";
        }
    }
    int16_t signs[4];
    prims()->sign_16s(values, signs, 4);
    EXPECT_EQ(std::vector<int16_t>(signs, signs + 4), (std::vector<int16_t> { -1, 1, 1, -1 }));
}

TEST(PrimitivesTest, AlphaComposite)
{
    uint32_t src[3] = { 0x00123456, 0xFF112233, 0x80FF0000 };
    uint32_t back[3] = { 0xFFABCDEF, 0xFFABCDEF, 0xFF0000FF };
    uint32_t out[3];
    prims()->alpha_composite_32(reinterpret_cast<uint8_t*>(src), 12, reinterpret_cast<uint8_t*>(back), 12,
        reinterpret_cast<uint8_t*>(out), 12, 3, 1);
    EXPECT_EQ(out[0], 0xFFABCDEFu);
    EXPECT_EQ(out[1], 0xFF112233u);
    // Half red over blue: about half of each, alpha blended too.
    EXPECT_NEAR(int(out[2] >> 16 & 0xFF), 128, 1);
    EXPECT_NEAR(int(out[2] & 0xFF), 127, 1);
}

TEST(PrimitivesTest, RemoteFxColourCorners)
{
    struct Case {
        int16_t y, cb, cr;
        int16_t r, g, b;
    } cases[] = {
        { 0, 0, 0, 128, 128, 128 },
        { -4096, 0, 0, 0, 0, 0 },
        { 4095, 0, 0, 255, 255, 255 },
        { 0, 0, 4095, 255, 36, 128 },
        { 0, -4096, 0, 128, 172, 0 },
    };
    for (const Case& c : cases) {
        int16_t Y = c.y, Cb = c.cb, Cr = c.cr;
        const int16_t* in[3] = { &Y, &Cb, &Cr };
        int16_t r, g, b;
        int16_t* out[3] = { &r, &g, &b };
        PrimSize size { 1, 1 };
        prims()->ycbcr_to_rgb_planes(in, 2, out, 2, &size);
        EXPECT_EQ(r, c.r) << c.y << " " << c.cb << " " << c.cr;
        EXPECT_EQ(g, c.g) << c.y << " " << c.cb << " " << c.cr;
        EXPECT_EQ(b, c.b) << c.y << " " << c.cb << " " << c.cr;
        uint8_t pixel[4];
        prims()->ycbcr_to_bgrx(in, 2, pixel, 4, &size);
        EXPECT_NEAR(pixel[2], c.r, 1);
        EXPECT_NEAR(pixel[1], c.g, 1);
        EXPECT_NEAR(pixel[0], c.b, 1);
        EXPECT_EQ(pixel[3], 255);
    }
    // Forward then back stays within a step.
    int16_t R = 200, G = 30, B = 90, Y, Cb, Cr;
    const int16_t* rgb[3] = { &R, &G, &B };
    int16_t* ycc[3] = { &Y, &Cb, &Cr };
    PrimSize one { 1, 1 };
    prims()->rgb_planes_to_ycbcr(rgb, 2, ycc, 2, &one);
    const int16_t* back[3] = { &Y, &Cb, &Cr };
    int16_t r, g, b;
    int16_t* out[3] = { &r, &g, &b };
    prims()->ycbcr_to_rgb_planes(back, 2, out, 2, &one);
    EXPECT_NEAR(r, 200, 2);
    EXPECT_NEAR(g, 30, 2);
    EXPECT_NEAR(b, 90, 2);
}

TEST(PrimitivesTest, RemoteFXColourRowsMatchTheFormulaAtAnyWidth)
{
    // Rows of every width from 1 to 40 (whole groups of eight and the pixels after them), in place as the tile
    // decoder converts, against the 64-bit formula; coefficients up to twice the nominal range convert exactly,
    // anything beyond clamps into 0-255.
    uint32_t seed = 99;
    auto next = [&](int32_t span) {
        seed = seed * 1664525u + 1013904223u;
        return int32_t((seed >> 8) % uint32_t(2 * span)) - span;
    };
    for (uint32_t width = 1; width <= 40; ++width) {
        for (int32_t span : { 4096, 8192, 32768 }) {
            std::vector<int16_t> Y(width), Cb(width), Cr(width);
            for (uint32_t x = 0; x < width; ++x) {
                Y[x] = int16_t(std::clamp(next(span), -32768, 32767));
                Cb[x] = int16_t(std::clamp(next(span), -32768, 32767));
                Cr[x] = int16_t(std::clamp(next(span), -32768, 32767));
            }
            const std::vector<int16_t> y0 = Y, cb0 = Cb, cr0 = Cr;
            const int16_t* in[3] = { Y.data(), Cb.data(), Cr.data() };
            int16_t* out[3] = { Y.data(), Cb.data(), Cr.data() };
            PrimSize size { width, 1 };
            prims()->ycbcr_to_rgb_planes(in, width * 2, out, width * 2, &size);
            for (uint32_t x = 0; x < width; ++x) {
                for (int16_t v : { Y[x], Cb[x], Cr[x] })
                    ASSERT_TRUE(v >= 0 && v <= 255) << v;
                if (span > 8192)
                    continue;
                const int64_t t = (int64_t(std::clamp<int16_t>(y0[x], -8192, 8191)) + 4096) * 65536;
                const int64_t cb = std::clamp<int16_t>(cb0[x], -8192, 8191);
                const int64_t cr = std::clamp<int16_t>(cr0[x], -8192, 8191);
                ASSERT_EQ(Y[x], std::clamp<int64_t>((t + 91947 * cr) >> 21, 0, 255)) << width << " " << x;
                ASSERT_EQ(Cb[x], std::clamp<int64_t>((t - 22544 * cb - 46792 * cr) >> 21, 0, 255)) << width;
                ASSERT_EQ(Cr[x], std::clamp<int64_t>((t + 115998 * cb) >> 21, 0, 255)) << width << " " << x;
            }
            // Packing keeps each value's low byte, blue first, alpha 255.
            std::vector<uint8_t> pixels(width * 4 + 4, 0xAB);
            Cb[0] = int16_t(0x1234);
            const int16_t* rgb[3] = { Y.data(), Cb.data(), Cr.data() };
            prims()->rgb_planes_to_bgrx(rgb, width * 2, pixels.data(), width * 4, &size);
            for (uint32_t x = 0; x < width; ++x) {
                ASSERT_EQ(pixels[x * 4 + 0], uint8_t(Cr[x]));
                ASSERT_EQ(pixels[x * 4 + 1], uint8_t(Cb[x]));
                ASSERT_EQ(pixels[x * 4 + 2], uint8_t(Y[x]));
                ASSERT_EQ(pixels[x * 4 + 3], 255);
            }
            ASSERT_EQ(pixels[width * 4], 0xAB) << "written past the row";
        }
    }
}

TEST(PrimitivesTest, Yuv420MatchesTheFormulaAtEveryWidth)
{
    // Widths around the vector steps (16 pixels) and the chunk of a row pair (256), odd heights, random samples
    // with the extremes: every pixel equals the integer formula and nothing is written past the rectangle.
    uint32_t seed = 7;
    auto next = [&seed] { return uint8_t((seed = seed * 1103515245u + 12345u) >> 16); };
    auto clamp = [](int32_t v) { return uint8_t(std::clamp(v, 0, 255)); };
    for (uint32_t width : { 1u, 15u, 16u, 17u, 33u, 255u, 256u, 257u, 530u })
        for (uint32_t height : { 1u, 3u, 4u }) {
            const uint32_t cw = (width + 1) / 2 + 3, ch = (height + 1) / 2;
            std::vector<uint8_t> Y(size_t(width + 5) * height), U(size_t(cw) * ch), V(size_t(cw) * ch);
            for (auto* plane : { &Y, &U, &V })
                for (auto& b : *plane)
                    b = next() % 7 == 0 ? (next() & 1 ? 255 : 0) : next();
            const uint8_t* planes[3] = { Y.data(), U.data(), V.data() };
            const uint32_t steps[3] = { width + 5, cw, cw };
            const uint32_t dstStep = width * 4 + 8;
            std::vector<uint8_t> out(size_t(dstStep) * height, 0xAB);
            PrimSize size { width, height };
            prims()->yuv420_to_bgrx(planes, steps, out.data(), dstStep, &size);
            for (uint32_t y = 0; y < height; ++y) {
                for (uint32_t x = 0; x < width; ++x) {
                    const int32_t l = Y[y * steps[0] + x], u = U[(y / 2) * cw + x / 2], v = V[(y / 2) * cw + x / 2];
                    const uint8_t* p = &out[y * dstStep + x * 4];
                    ASSERT_EQ(p[0], clamp((256 * l + 475 * u - 60800) >> 8)) << width << "x" << height << " " << x;
                    ASSERT_EQ(p[1], clamp((256 * l - 48 * u - 120 * v + 21504) >> 8)) << width << " " << x;
                    ASSERT_EQ(p[2], clamp((256 * l + 403 * v - 51584) >> 8)) << width << " " << x;
                    ASSERT_EQ(p[3], 255);
                }
                for (uint32_t i = width * 4; i < dstStep; ++i)
                    ASSERT_EQ(out[y * dstStep + i], 0xAB) << "past the row at width " << width;
            }
        }
}

TEST(PrimitivesTest, YuvAndYcocg)
{
    // 3 x 3 into a wider buffer: exactly nine pixels, white for Y 255 and black for Y 0.
    std::vector<uint8_t> Y = { 255, 255, 255, 255, 255, 255, 0, 0, 0 }, U(4, 128), V(4, 128);
    const uint8_t* planes[3] = { Y.data(), U.data(), V.data() };
    const uint32_t steps[3] = { 3, 2, 2 };
    std::vector<uint32_t> out(4 * 4, 0x11111111);
    PrimSize size { 3, 3 };
    prims()->yuv420_to_bgrx(planes, steps, reinterpret_cast<uint8_t*>(out.data()), 16, &size);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            uint32_t expected = (x == 3 || y == 3) ? 0x11111111u : y < 2 ? 0xFFFFFFFFu : 0xFF000000u;
            EXPECT_EQ(out[y * 4 + x], expected) << x << "," << y;
        }
    // Shift 1 uses the chroma bytes as they are: Y 100, Co 10 (byte 1), Cg -20 (byte 0).
    uint8_t ycocg[4] = { uint8_t(-20), 10, 100, 77 }, pixel[4];
    prims()->ycocg_to_bgrx(ycocg, 4, pixel, 4, 1, 1, 1, true, false);
    EXPECT_EQ(pixel[0], 100 + 20 - 10); // blue = Y - Co - Cg
    EXPECT_EQ(pixel[1], 100 - 20); // green = Y + Cg
    EXPECT_EQ(pixel[2], 100 + 20 + 10); // red = Y + Co - Cg
    EXPECT_EQ(pixel[3], 77);
    prims()->ycocg_to_bgrx(ycocg, 4, pixel, 4, 1, 1, 1, false, false);
    EXPECT_EQ(pixel[3], 255);
}

// Splitting a 4:4:4 frame and combining it again gives the frame back where the chroma is smooth.
TEST(PrimitivesTest, Yuv444SplitAndCombine)
{
    constexpr uint32_t W = 16, H = 16;
    std::vector<uint8_t> y(W * H), u(W * H), v(W * H);
    for (uint32_t i = 0; i < W * H; ++i) {
        y[i] = uint8_t(i * 7);
        u[i] = uint8_t(100 + (i % W));
        v[i] = uint8_t(50 + (i / W));
    }
    std::vector<uint8_t> my(W * H), mu(W * H / 4), mv(W * H / 4), ay(W * H), au(W * H / 4), av(W * H / 4);
    const uint8_t* src[3] = { y.data(), u.data(), v.data() };
    const uint32_t full[3] = { W, W, W }, half[3] = { W, W / 2, W / 2 };
    uint8_t* mainPlanes[3] = { my.data(), mu.data(), mv.data() };
    uint8_t* auxPlanes[3] = { ay.data(), au.data(), av.data() };
    PrimSize size { W, H };
    prims()->yuv444_split_to_yuv420(src, full, mainPlanes, half, auxPlanes, half, &size);
    std::vector<uint8_t> oy(W * H), ou(W * H), ov(W * H);
    uint8_t* dst[3] = { oy.data(), ou.data(), ov.data() };
    const uint8_t* mainIn[3] = { my.data(), mu.data(), mv.data() };
    const uint8_t* auxIn[3] = { ay.data(), au.data(), av.data() };
    prims()->yuv420_combine_to_yuv444(mainIn, half, auxIn, half, dst, full, &size);
    EXPECT_EQ(oy, y);
    for (uint32_t i = 0; i < W * H; ++i) {
        EXPECT_NEAR(ou[i], u[i], 3) << i;
        EXPECT_NEAR(ov[i], v[i], 3) << i;
    }
}

// AVC444v2: a 4:4:4 frame laid out as its two pictures (the main one averaging each 2 x 2 block, the chroma one in
// halves of its planes, written here the test's own way) combines back exactly, in a region as in the whole, when
// every block's chroma averages without a remainder.
TEST(PrimitivesTest, Yuv444v2CombinesTheHalvesOfTheChromaPicture)
{
    constexpr uint32_t W = 24, H = 12, CW = W / 2, CH = H / 2;
    std::vector<uint8_t> u(W * H), v(W * H);
    for (uint32_t y = 0; y < H; y += 2)
        for (uint32_t x = 0; x < W; x += 2)
            for (std::vector<uint8_t>* plane : { &u, &v }) {
                uint8_t* p = plane->data();
                const uint32_t seed = (plane == &u ? 3 : 11) + 7 * x + 13 * y;
                p[(y + 1) * W + x + 1] = uint8_t(40 + seed % 150);
                p[(y + 1) * W + x] = uint8_t(60 + (seed * 5) % 130);
                p[y * W + x + 1] = uint8_t(30 + (seed * 3) % 170);
                const uint32_t others = p[(y + 1) * W + x + 1] + p[(y + 1) * W + x] + p[y * W + x + 1];
                // The block's sum a multiple of 4.
                const uint32_t first = 80 + seed % 60;
                p[y * W + x] = uint8_t(first + (4 - (others + first) % 4) % 4);
            }
    std::vector<uint8_t> mu(CW * CH), mv(CW * CH), ay(W * H), au(CW * CH), av(CW * CH);
    for (uint32_t j = 0; j < CH; ++j)
        for (uint32_t i = 0; i < CW; ++i) {
            const uint32_t at = 2 * j * W + 2 * i;
            mu[j * CW + i] = uint8_t((u[at] + u[at + 1] + u[at + W] + u[at + W + 1]) / 4);
            mv[j * CW + i] = uint8_t((v[at] + v[at + 1] + v[at + W] + v[at + W + 1]) / 4);
        }
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t k = 0; k < CW; ++k) {
            ay[y * W + k] = u[y * W + 2 * k + 1];
            ay[y * W + CW + k] = v[y * W + 2 * k + 1];
        }
    for (uint32_t j = 0; j < CH; ++j)
        for (uint32_t k = 0; k < CW / 2; ++k) {
            const uint32_t odd = (2 * j + 1) * W;
            au[j * CW + k] = u[odd + 4 * k];
            au[j * CW + CW / 2 + k] = v[odd + 4 * k];
            av[j * CW + k] = u[odd + 4 * k + 2];
            av[j * CW + CW / 2 + k] = v[odd + 4 * k + 2];
        }
    const uint32_t full[3] = { W, W, W }, half[3] = { W, CW, CW };
    const uint8_t* none[3] = { nullptr, nullptr, nullptr };
    const uint8_t* aux[3] = { ay.data(), au.data(), av.data() };
    std::vector<uint8_t> y(W * H, 9);
    const uint8_t* mainIn[3] = { y.data(), mu.data(), mv.data() };
    struct Region {
        uint32_t left, top, width, height;
    };
    for (const Region& region : { Region { 0, 0, W, H }, Region { 8, 4, 10, 6 } }) {
        std::vector<uint8_t> oy(W * H), ou(W * H), ov(W * H);
        uint8_t* dst[3] = { oy.data(), ou.data(), ov.data() };
        PrimSize whole { W, H };
        prims()->yuv420_combine_to_yuv444(mainIn, half, none, half, dst, full, &whole);
        const PrimSize size { region.width, region.height };
        ASSERT_EQ(yuv420v2_combine_aux_to_yuv444(aux, half, dst, full, W, region.left, region.top, &size), 0);
        for (uint32_t row = 0; row < H; ++row)
            for (uint32_t x = 0; x < W; ++x) {
                const bool inside = row >= region.top && row < region.top + region.height && x >= region.left
                    && x < region.left + region.width;
                const uint32_t at = row * W + x;
                // Outside the region the main picture's value stays, spread over its block.
                const uint8_t mainU = mu[(row / 2) * CW + x / 2], mainV = mv[(row / 2) * CW + x / 2];
                EXPECT_EQ(ou[at], inside ? u[at] : mainU) << x << "," << row << " in " << region.left;
                EXPECT_EQ(ov[at], inside ? v[at] : mainV) << x << "," << row << " in " << region.left;
            }
    }
    // A region that is not on even coordinates is refused; one past the picture's right edge stops at it.
    std::vector<uint8_t> ou(W * H), ov(W * H), oy(W * H);
    uint8_t* dst[3] = { oy.data(), ou.data(), ov.data() };
    const PrimSize odd { 4, 4 };
    EXPECT_EQ(yuv420v2_combine_aux_to_yuv444(aux, half, dst, full, W, 1, 0, &odd), -1);
    const PrimSize wide { W, 2 };
    EXPECT_EQ(yuv420v2_combine_aux_to_yuv444(aux, half, dst, full, W, 4, 0, &wide), 0);
}

} // namespace
