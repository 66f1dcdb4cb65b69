// The RDP GDI against pixman on a 1920 x 1080 frame at 32 and 16 bpp: SRCCOPY against pixman_blt, PATCOPY with a
// solid brush against pixman_fill, PATCOPY with an 8 x 8 pattern against a repeating pattern composited with
// pixman_image_composite32, and image_copy_convert from 5-6-5 to 0x20010888 against pixman's SRC composite.
#include <benchmark/benchmark.h>
#include <cstring>
#include <pixman.h>
#include <vector>

#include "rdp/codec/ImageCopy.h"
#include "rdp/gdi/Gdi.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

struct Surface {
    GdiDC* dc = nullptr;
    GdiBitmap* bitmap = nullptr;

    Surface(uint32_t bpp, int width, int height, uint8_t fill)
    {
        dc = gdi_create_dc();
        dc->bitsPerPixel = bpp;
        dc->bytesPerPixel = bpp / 8;
        bitmap = gdi_create_compatible_bitmap(dc, uint32_t(width), uint32_t(height));
        for (size_t i = 0; i < size_t(width) * height * dc->bytesPerPixel; ++i)
            bitmap->data[i] = uint8_t(fill + i * 7);
        gdi_select_object(dc, bitmap);
    }
    ~Surface()
    {
        gdi_delete_object(bitmap);
        gdi_delete_dc(dc);
    }
    uint32_t* bits() const { return reinterpret_cast<uint32_t*>(bitmap->data); }
    int stride() const { return int(bitmap->scanline); }
};

pixman_format_code_t pixmanFormat(uint32_t bpp)
{
    return bpp == 32 ? PIXMAN_x8r8g8b8 : PIXMAN_r5g6b5;
}

void frameBytes(benchmark::State& state, uint32_t bpp)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * (bpp / 8));
}

void BM_SrcCopy_Ours(benchmark::State& state)
{
    uint32_t bpp = uint32_t(state.range(0));
    Surface src(bpp, kWidth, kHeight, 1), dst(bpp, kWidth, kHeight, 2);
    for (auto _ : state) {
        gdi_bit_blt(dst.dc, 0, 0, kWidth, kHeight, src.dc, 0, 0, kGdiSrcCopy);
        benchmark::DoNotOptimize(dst.bitmap->data);
    }
    frameBytes(state, bpp);
}
BENCHMARK(BM_SrcCopy_Ours)->Arg(32)->Arg(16);

void BM_SrcCopy_Pixman(benchmark::State& state)
{
    uint32_t bpp = uint32_t(state.range(0));
    Surface src(bpp, kWidth, kHeight, 1), dst(bpp, kWidth, kHeight, 2);
    for (auto _ : state) {
        pixman_blt(src.bits(), dst.bits(), src.stride() / 4, dst.stride() / 4, int(bpp), int(bpp), 0, 0, 0, 0, kWidth,
            kHeight);
        benchmark::DoNotOptimize(dst.bitmap->data);
    }
    frameBytes(state, bpp);
}
BENCHMARK(BM_SrcCopy_Pixman)->Arg(32)->Arg(16);

void BM_PatCopySolid_Ours(benchmark::State& state)
{
    uint32_t bpp = uint32_t(state.range(0));
    Surface dst(bpp, kWidth, kHeight, 2);
    GdiBrush* brush = gdi_create_solid_brush(0x00336699);
    dst.dc->brush = brush;
    for (auto _ : state) {
        gdi_pat_blt(dst.dc, 0, 0, kWidth, kHeight, kGdiPatCopy);
        benchmark::DoNotOptimize(dst.bitmap->data);
    }
    dst.dc->brush = nullptr;
    gdi_delete_object(brush);
    frameBytes(state, bpp);
}
BENCHMARK(BM_PatCopySolid_Ours)->Arg(32)->Arg(16);

void BM_PatCopySolid_Pixman(benchmark::State& state)
{
    uint32_t bpp = uint32_t(state.range(0));
    Surface dst(bpp, kWidth, kHeight, 2);
    uint32_t value = bpp == 32 ? gdi_color_to_argb(dst.dc, 0x00336699) : gdi_color_to_rgb16(dst.dc, 0x00336699);
    for (auto _ : state) {
        pixman_fill(dst.bits(), dst.stride() / 4, int(bpp), 0, 0, kWidth, kHeight, value);
        benchmark::DoNotOptimize(dst.bitmap->data);
    }
    frameBytes(state, bpp);
}
BENCHMARK(BM_PatCopySolid_Pixman)->Arg(32)->Arg(16);

void BM_PatCopyPattern_Ours(benchmark::State& state)
{
    uint32_t bpp = uint32_t(state.range(0));
    Surface dst(bpp, kWidth, kHeight, 2), pattern(bpp, 8, 8, 3);
    GdiBrush* brush = gdi_create_hatch_brush(pattern.bitmap);
    dst.dc->brush = brush;
    for (auto _ : state) {
        gdi_pat_blt(dst.dc, 0, 0, kWidth, kHeight, kGdiPatCopy);
        benchmark::DoNotOptimize(dst.bitmap->data);
    }
    dst.dc->brush = nullptr;
    gdi_delete_object(brush);
    frameBytes(state, bpp);
}
BENCHMARK(BM_PatCopyPattern_Ours)->Arg(32)->Arg(16);

void BM_PatCopyPattern_Pixman(benchmark::State& state)
{
    uint32_t bpp = uint32_t(state.range(0));
    Surface dst(bpp, kWidth, kHeight, 2), pattern(bpp, 8, 8, 3);
    pixman_image_t* tile = pixman_image_create_bits(pixmanFormat(bpp), 8, 8, pattern.bits(), pattern.stride());
    pixman_image_set_repeat(tile, PIXMAN_REPEAT_NORMAL);
    pixman_image_t* target = pixman_image_create_bits(pixmanFormat(bpp), kWidth, kHeight, dst.bits(), dst.stride());
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_SRC, tile, nullptr, target, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
        benchmark::DoNotOptimize(dst.bitmap->data);
    }
    pixman_image_unref(tile);
    pixman_image_unref(target);
    frameBytes(state, bpp);
}
BENCHMARK(BM_PatCopyPattern_Pixman)->Arg(32)->Arg(16);

void BM_Convert565To32_Ours(benchmark::State& state)
{
    std::vector<uint16_t> src(size_t(kWidth) * kHeight);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = uint16_t(i * 2654435761u >> 7);
    std::vector<uint32_t> dst(src.size());
    for (auto _ : state) {
        image_copy_convert(reinterpret_cast<uint8_t*>(dst.data()), kRdpFormatXRGB32, kWidth * 4, 0, 0, kWidth, kHeight,
            reinterpret_cast<const uint8_t*>(src.data()), kRdpFormatRGB565, kWidth * 2, 0, 0, nullptr);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 2);
}
BENCHMARK(BM_Convert565To32_Ours);

void BM_Convert565To32_Pixman(benchmark::State& state)
{
    std::vector<uint16_t> src(size_t(kWidth) * kHeight);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = uint16_t(i * 2654435761u >> 7);
    std::vector<uint32_t> dst(src.size());
    pixman_image_t* from
        = pixman_image_create_bits(PIXMAN_r5g6b5, kWidth, kHeight, reinterpret_cast<uint32_t*>(src.data()), kWidth * 2);
    pixman_image_t* to = pixman_image_create_bits(PIXMAN_x8r8g8b8, kWidth, kHeight, dst.data(), kWidth * 4);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_SRC, from, nullptr, to, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
        benchmark::DoNotOptimize(dst.data());
    }
    pixman_image_unref(from);
    pixman_image_unref(to);
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 2);
}
BENCHMARK(BM_Convert565To32_Pixman);

} // namespace
