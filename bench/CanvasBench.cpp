// The bitmap canvas beside the references for the same bytes: block copies and scrolls against
// memcpy/memmove, fills against pixman_fill, conversions against pixman_image_composite32.
#include <benchmark/benchmark.h>
#include <cstring>
#include <pixman.h>
#include <random>
#include <vector>

#include "ngl/imaging/NBitmapCanvas.h"

namespace {

// Times each canvas operation beside a memcpy, memmove or pixman call over the same area, so that
// the two rates can be read against each other. Bitmaps, blocks and pixman images are set up
// before the timed loop, which leaves only the copy, fill or conversion inside it. ClobberMemory
// follows each run so that the compiler cannot drop writes nobody reads. Both sides of a pair pass
// the same byte count to setBytes and are registered one after the other with the same sizes.
NSmartPtr<NBitmapGeneric> randomBitmap(int32_t format, int64_t width, int64_t height)
{
    auto bitmap = NBitmapGeneric::bitmapWithFormat(format);
    bitmap->setSize(width, height);
    // The seed is fixed, so both sides of a pair start from the same pixel values on each run.
    std::mt19937 engine(5);
    auto* words = reinterpret_cast<uint32_t*>(bitmap->data());
    // The bitmap is filled as 32-bit words whatever its format: at 16 bits a pixel one word covers
    // two pixels. A byte size that is not a multiple of four would leave its last one to three
    // bytes unfilled.
    for (int64_t i = 0; i < bitmap->byteSize() / 4; ++i)
        words[i] = engine();
    return bitmap;
}

pixman_format_code_t pixmanFormat(int32_t format)
{
    switch (format) {
    case kNBitmapFormatRGBA32:
        // pixman names the channels from the highest bit down, so on a little-endian machine
        // a8b8g8r8 lies in memory as R, G, B, A.
        return PIXMAN_a8b8g8r8;
    case kNBitmapFormatBGRA32:
        return PIXMAN_a8r8g8b8;
    default:
        // Any format without a case is taken for 16-bit 565, so a benchmark of a further format
        // needs its own case first.
        return PIXMAN_r5g6b5;
    }
}

pixman_image_t* pixmanImage(NBitmap* bitmap)
{
    NIntSize size = bitmap->size();
    // The image borrows the bitmap's memory, so the bitmap must outlive it. The stride is given in
    // bytes here, unlike in pixman_fill.
    return pixman_image_create_bits(pixmanFormat(bitmap->format()), int(size.width), int(size.height),
        reinterpret_cast<uint32_t*>(bitmap->data()), int(bitmap->bytesPerRow()));
}

void setBytes(benchmark::State& state, int64_t bytes)
{
    // Called after the loop, when the iteration count is final; bytes is the amount for one
    // iteration.
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}

void BM_PutPixels32(benchmark::State& state)
{
    int64_t w = state.range(0), h = state.range(1);
    auto target = randomBitmap(kNBitmapFormatBGRA32, w, h);
    // The block has no padding between rows: at a width of 1920 its stride is 1920 * 4 = 7680
    // bytes, which is the w * 4 passed to putPixels32.
    std::vector<uint32_t> block(size_t(w * h), 0x11223344);
    auto canvas = NBitmapCanvas::create(target);
    for (auto _ : state) {
        canvas->putPixels32(block.data(), w, h, w * 4, 0, 0);
        benchmark::ClobberMemory();
    }
    setBytes(state, w * h * 4);
}

void BM_MemcpyRows(benchmark::State& state)
{
    int64_t w = state.range(0), h = state.range(1);
    auto target = randomBitmap(kNBitmapFormatBGRA32, w, h);
    std::vector<uint32_t> block(size_t(w * h), 0x11223344);
    for (auto _ : state) {
        // Copied row by row because the target's rows are found through rowAddress, while the
        // block's rows lie w pixels apart.
        for (int64_t y = 0; y < h; ++y)
            std::memcpy(target->rowAddress(y), block.data() + y * w, size_t(w * 4));
        benchmark::ClobberMemory();
    }
    setBytes(state, w * h * 4);
}

void BM_CopyRect(benchmark::State& state)
{
    int64_t w = state.range(0), h = state.range(1);
    auto target = randomBitmap(kNBitmapFormatBGRA32, w, h);
    auto canvas = NBitmapCanvas::create(target);
    for (auto _ : state) {
        // Everything but the top row moves up by one, so source and destination overlap. At 1920 x
        // 1080 that is 1079 rows, or 8,286,720 bytes.
        canvas->copyRect({ 0, 1, w, h - 1 }, 0, 0);
        benchmark::ClobberMemory();
    }
    setBytes(state, w * (h - 1) * 4);
}

void BM_MemmoveRows(benchmark::State& state)
{
    int64_t w = state.range(0), h = state.range(1);
    auto target = randomBitmap(kNBitmapFormatBGRA32, w, h);
    for (auto _ : state) {
        // The rows must go from top to bottom: each is read before the next step overwrites it.
        // The other direction would spread the last row over the whole bitmap.
        for (int64_t y = 0; y + 1 < h; ++y)
            std::memmove(target->rowAddress(y), target->rowAddress(y + 1), size_t(w * 4));
        benchmark::ClobberMemory();
    }
    setBytes(state, w * (h - 1) * 4);
}

template <int32_t Format> void BM_Fill(benchmark::State& state)
{
    int64_t w = state.range(0), h = state.range(1);
    auto target = randomBitmap(Format, w, h);
    auto canvas = NBitmapCanvas::create(target);
    for (auto _ : state) {
        // The rectangle leaves a border of one pixel, so the filled rows are not contiguous: 1920
        // x 1080 gives 1918 x 1078.
        canvas->fillRect(0xFF336699, { 1, 1, w - 2, h - 2 });
        benchmark::ClobberMemory();
    }
    setBytes(state, (w - 2) * (h - 2) * target->bytesPerPixel());
}

template <int32_t Format> void BM_PixmanFill(benchmark::State& state)
{
    int64_t w = state.range(0), h = state.range(1);
    auto target = randomBitmap(Format, w, h);
    int bpp = int(target->bytesPerPixel() * 8);
    for (auto _ : state) {
        // The stride counts 32-bit words, hence the division by four. The filler is a raw pixel
        // value: at 16 bits a pixel only its low half, 0x6699, is written.
        pixman_fill(reinterpret_cast<uint32_t*>(target->data()), int(target->bytesPerRow() / 4), bpp, 1, 1, int(w - 2),
            int(h - 2), 0xFF336699);
        benchmark::ClobberMemory();
    }
    setBytes(state, (w - 2) * (h - 2) * target->bytesPerPixel());
}

template <int32_t From, int32_t To> void BM_Convert(benchmark::State& state)
{
    int64_t w = state.range(0), h = state.range(1);
    auto source = randomBitmap(From, w, h);
    auto target = randomBitmap(To, w, h);
    auto canvas = NBitmapCanvas::create(target);
    for (auto _ : state) {
        canvas->drawBitmap(source, 0, 0);
        benchmark::ClobberMemory();
    }
    // Four bytes a pixel are counted for each pair of formats, as in BM_PixmanConvert, so the two
    // rates compare directly.
    setBytes(state, w * h * 4);
}

template <int32_t From, int32_t To> void BM_PixmanConvert(benchmark::State& state)
{
    int64_t w = state.range(0), h = state.range(1);
    auto source = randomBitmap(From, w, h);
    auto target = randomBitmap(To, w, h);
    pixman_image_t* sourceImage = pixmanImage(source);
    pixman_image_t* targetImage = pixmanImage(target);
    for (auto _ : state) {
        // PIXMAN_OP_SRC replaces the target's pixels without blending, and the null image means no
        // mask.
        pixman_image_composite32(PIXMAN_OP_SRC, sourceImage, nullptr, targetImage, 0, 0, 0, 0, 0, 0, int(w), int(h));
        benchmark::ClobberMemory();
    }
    // This releases the image objects; the pixels still belong to the two bitmaps.
    pixman_image_unref(sourceImage);
    pixman_image_unref(targetImage);
    setBytes(state, w * h * 4);
}

void sizes(benchmark::internal::Benchmark* benchmark)
{
    // At 32 bits a pixel these are 8,294,400 and 262,144 bytes, so the small size is far likelier
    // to stay in the processor's caches.
    benchmark->Args({ 1920, 1080 })->Args({ 256, 256 });
}

} // namespace

BENCHMARK(BM_PutPixels32)->Apply(sizes);
BENCHMARK(BM_MemcpyRows)->Apply(sizes);
BENCHMARK(BM_CopyRect)->Apply(sizes);
BENCHMARK(BM_MemmoveRows)->Apply(sizes);
BENCHMARK(BM_Fill<kNBitmapFormatBGRA32>)->Apply(sizes);
BENCHMARK(BM_PixmanFill<kNBitmapFormatBGRA32>)->Apply(sizes);
BENCHMARK(BM_Fill<kNBitmapFormatRGB565>)->Apply(sizes);
BENCHMARK(BM_PixmanFill<kNBitmapFormatRGB565>)->Apply(sizes);
BENCHMARK(BM_Convert<kNBitmapFormatRGBA32, kNBitmapFormatRGB565>)->Apply(sizes);
BENCHMARK(BM_PixmanConvert<kNBitmapFormatRGBA32, kNBitmapFormatRGB565>)->Apply(sizes);
BENCHMARK(BM_Convert<kNBitmapFormatRGB565, kNBitmapFormatBGRA32>)->Apply(sizes);
BENCHMARK(BM_PixmanConvert<kNBitmapFormatRGB565, kNBitmapFormatBGRA32>)->Apply(sizes);
BENCHMARK(BM_Convert<kNBitmapFormatRGBA32, kNBitmapFormatBGRA32>)->Apply(sizes);
BENCHMARK(BM_PixmanConvert<kNBitmapFormatRGBA32, kNBitmapFormatBGRA32>)->Apply(sizes);
