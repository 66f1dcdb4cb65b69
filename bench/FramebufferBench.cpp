// The remote framebuffer's writers beside the references for the same bytes: whole 1920 x 1080
// updates against pixman_image_composite32 (SRC) from the same source format, and the tile
// stream of a decoder (64 x 64 writes, one lock each) against the bare canvas.
#include <benchmark/benchmark.h>
#include <pixman.h>
#include <random>
#include <vector>

#include "session/RFBFramebuffer.h"

namespace {

// Each framebuffer case has a partner that writes the same amount of pixels into a target of the
// same format. BM_Framebuffer goes through the write() switch to one of the putPixels calls, and
// BM_Pixman composites straight into the pixels of an identical framebuffer. The tile pair
// compares many small framebuffer calls with the same blits on a canvas that has no framebuffer
// around it. The registrations at the end keep partners next to each other, so their rates can be
// read in pairs.
constexpr int64_t kWidth = 1920;
constexpr int64_t kHeight = 1080;
// 1920 / 64 gives 30 columns; 1080 / 64 is 16.875, so 17 rows and 510 tiles. The last row starts
// at 1024 and asks for 64 lines where 56 remain, so the tile benchmarks rely on the callee to
// handle the lower edge.
constexpr int64_t kTile = 64;

enum Writer { kRGBA, kBGRAStride, k16 };

// The fixed seed gives the same words in every run and in both halves of a pair.
std::vector<uint32_t> randomWords(size_t count)
{
    std::mt19937 engine(11);
    std::vector<uint32_t> words(count);
    for (uint32_t& word : words)
        word = engine();
    return words;
}

NSmartPtr<RFBFramebuffer> framebuffer(int32_t format)
{
    auto fb = RFBFramebuffer::create(kRFBFramebufferOwnBitmap);
    fb->setInternalFormat(format);
    fb->setPhysicalSize(kWidth, kHeight);
    return fb;
}

// Only the BGRA writer takes a stride. It is given 1920, the row length in pixels and not in
// bytes.
void write(RFBFramebuffer* fb, Writer writer, const void* rows, const NIntRect& rect, int32_t stride)
{
    switch (writer) {
    case kRGBA:
        fb->putPixelsRGBA(rows, rect);
        break;
    case kBGRAStride:
        fb->putPixelsBGRAStride(rows, rect, stride);
        break;
    case k16:
        fb->putPixels16(rows, rect);
        break;
    }
}

template <Writer W, int32_t Format> void BM_Framebuffer(benchmark::State& state)
{
    auto fb = framebuffer(Format);
    // One 32-bit word per pixel; the 16-bit writer reads only the first half of it.
    std::vector<uint32_t> source = randomWords(size_t(kWidth * kHeight));
    for (auto _ : state) {
        write(fb, W, source.data(), { 0, 0, kWidth, kHeight }, int32_t(kWidth));
        // Makes the compiler treat the written pixels as read, so that the writes are not
        // optimised away.
        benchmark::ClobberMemory();
    }
    // Four bytes a pixel are counted whatever the formats, also for 16-bit sources. The rate
    // therefore compares pixels per second across the cases.
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 4);
}

// pixman's names for the same layouts: a8b8g8r8 is RGBA32, a8r8g8b8 BGRA32, r5g6b5 RGB565.
template <pixman_format_code_t From, int32_t Format, pixman_format_code_t To> void BM_Pixman(benchmark::State& state)
{
    auto fb = framebuffer(Format);
    std::vector<uint32_t> source = randomWords(size_t(kWidth * kHeight));
    // The stride is in bytes and follows the source format: 1920 * 32 / 8 = 7680, or 3840 for
    // r5g6b5.
    pixman_image_t* sourceImage = pixman_image_create_bits(
        From, int(kWidth), int(kHeight), source.data(), int(kWidth * PIXMAN_FORMAT_BPP(From) / 8));
    // The target wraps the framebuffer's own memory with its own row length, so both writers of a
    // pair fill the same kind of buffer.
    pixman_image_t* targetImage = pixman_image_create_bits(
        To, int(kWidth), int(kHeight), reinterpret_cast<uint32_t*>(fb->pixels()), int(fb->bytesPerRow()));
    for (auto _ : state) {
        pixman_image_composite32(
            PIXMAN_OP_SRC, sourceImage, nullptr, targetImage, 0, 0, 0, 0, 0, 0, int(kWidth), int(kHeight));
        benchmark::ClobberMemory();
    }
    // Releases only pixman's descriptions; the pixels belong to the vector and the framebuffer.
    pixman_image_unref(sourceImage);
    pixman_image_unref(targetImage);
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 4);
}

// A decoder's stream of tiles: every 64 x 64 block of the screen, one call (and one lock) each.
template <int32_t Format> void BM_FramebufferTiles(benchmark::State& state)
{
    auto fb = framebuffer(Format);
    std::vector<uint32_t> tile = randomWords(size_t(kTile * kTile));
    for (auto _ : state) {
        for (int64_t y = 0; y < kHeight; y += kTile) {
            for (int64_t x = 0; x < kWidth; x += kTile)
                fb->putPixelsRGBA(tile.data(), { x, y, kTile, kTile });
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 4);
}

// The floor for BM_FramebufferTiles: the same tiles at the same places, blitted directly. Here the
// source stride is in bytes, 64 * 4 = 256.
template <int32_t Format> void BM_CanvasTiles(benchmark::State& state)
{
    auto bitmap = NBitmapGeneric::bitmapWithFormat(Format);
    bitmap->setSize(kWidth, kHeight);
    auto canvas = NBitmapCanvas::create(bitmap);
    std::vector<uint32_t> tile = randomWords(size_t(kTile * kTile));
    for (auto _ : state) {
        for (int64_t y = 0; y < kHeight; y += kTile) {
            for (int64_t x = 0; x < kWidth; x += kTile)
                canvas->blitFromRGBA32(tile.data(), kTile, kTile, kTile * 4, x, y, false);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 4);
}

} // namespace

BENCHMARK(BM_Framebuffer<kRGBA, kNBitmapFormatBGRA32>);
BENCHMARK(BM_Pixman<PIXMAN_a8b8g8r8, kNBitmapFormatBGRA32, PIXMAN_a8r8g8b8>);
BENCHMARK(BM_Framebuffer<kRGBA, kNBitmapFormatRGB565>);
BENCHMARK(BM_Pixman<PIXMAN_a8b8g8r8, kNBitmapFormatRGB565, PIXMAN_r5g6b5>);
BENCHMARK(BM_Framebuffer<kBGRAStride, kNBitmapFormatBGRA32>);
BENCHMARK(BM_Pixman<PIXMAN_a8r8g8b8, kNBitmapFormatBGRA32, PIXMAN_a8r8g8b8>);
BENCHMARK(BM_Framebuffer<kBGRAStride, kNBitmapFormatRGB565>);
BENCHMARK(BM_Pixman<PIXMAN_a8r8g8b8, kNBitmapFormatRGB565, PIXMAN_r5g6b5>);
BENCHMARK(BM_Framebuffer<k16, kNBitmapFormatBGRA32>);
BENCHMARK(BM_Pixman<PIXMAN_r5g6b5, kNBitmapFormatBGRA32, PIXMAN_a8r8g8b8>);
BENCHMARK(BM_Framebuffer<k16, kNBitmapFormatRGB565>);
BENCHMARK(BM_Pixman<PIXMAN_r5g6b5, kNBitmapFormatRGB565, PIXMAN_r5g6b5>);
BENCHMARK(BM_FramebufferTiles<kNBitmapFormatBGRA32>);
BENCHMARK(BM_CanvasTiles<kNBitmapFormatBGRA32>);
BENCHMARK(BM_FramebufferTiles<kNBitmapFormatRGB565>);
BENCHMARK(BM_CanvasTiles<kNBitmapFormatRGB565>);
