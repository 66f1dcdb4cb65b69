// Compressed-bitmap decoding against a memcpy of the same output bytes, in one run: 64 x 64 tiles of 16-bpp
// interleaved RLE shaped like desktop content (flat runs, text-like foreground/background images, photo-like
// colour images) and of 32-bpp planar RLE with delta rows; and xrdp's login screen, recorded at 16 and 32 bpp by the
// login-screen interop test (bench/data/xrdp-login-*.rec), redrawn through a fresh software GDI with its caches,
// against a memcpy of the 800 x 600 surface. Output bytes per second; goal within 4x of memcpy for decoding.
#include <benchmark/benchmark.h>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "rdp/codec/Interleaved.h"
#include "rdp/core/settings.h"
#include "rdp/core/update.h"
#include "rdp/gdi/Cache.h"
#include "rdp/gdi/GdiSurface.h"

namespace {

constexpr int kSide = 64;
constexpr int kTiles = 256;

std::vector<uint8_t> interleavedTile(std::mt19937& random)
{
    std::vector<uint8_t> out;
    int left = kSide * kSide;
    while (left > 0) {
        int kind = int(random() % 4);
        if (kind == 0 && left >= 64) { // a colour run of 64 (mega form)
            out.insert(out.end(), { 0xF3, 64, 0, uint8_t(random()), uint8_t(random()) });
            left -= 64;
        } else if (kind == 1 && left >= 32 && left < kSide * kSide - kSide) { // text: 32 pixels of fg/bg
            out.push_back(0x44);
            for (int i = 0; i < 4; ++i)
                out.push_back(uint8_t(random()));
            left -= 32;
        } else if (kind == 2 && left >= 16) { // photo: 16 pixels as they are
            out.push_back(0x90);
            for (int i = 0; i < 32; ++i)
                out.push_back(uint8_t(random()));
            left -= 16;
        } else {
            out.push_back(0xFD);
            left -= 1;
        }
    }
    return out;
}

std::vector<uint8_t> planarTile(std::mt19937& random)
{
    std::vector<uint8_t> out = { 0x30 }; // RLE, no alpha
    for (int plane = 0; plane < 3; ++plane) {
        // First row: a value and a run over the row; later rows: small deltas in runs.
        out.insert(out.end(), { 0x1F, uint8_t(random()), 0xF2, 0x10, uint8_t(random()) });
        for (int y = 1; y < kSide; ++y) {
            uint8_t delta = uint8_t(random() % 4);
            out.insert(out.end(), { 0x1F, delta, 0xF2, 0x10, delta });
        }
    }
    return out;
}

struct Corpus {
    std::vector<std::vector<uint8_t>> rle16, planar32;
    Corpus()
    {
        std::mt19937 random(96);
        for (int i = 0; i < kTiles; ++i) {
            rle16.push_back(interleavedTile(random));
            planar32.push_back(planarTile(random));
        }
    }
};

const Corpus& corpus()
{
    static const Corpus c;
    return c;
}

void decodeAll(benchmark::State& state, const std::vector<std::vector<uint8_t>>& tiles, int bpp, size_t bytes)
{
    std::vector<uint8_t> out(size_t(kSide) * kSide * bytes);
    for (auto _ : state) {
        for (const auto& tile : tiles) {
            int ok = bitmap_interleaved_decode(
                tile.data(), out.data(), kSide, kSide, uint32_t(tile.size()), bpp, bpp, false);
            if (ok != 1)
                state.SkipWithError("tile refused");
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kTiles * int64_t(out.size()));
}

void memcpyAll(benchmark::State& state, size_t bytes)
{
    std::vector<uint8_t> in(size_t(kSide) * kSide * bytes, 0x5A), out(in.size());
    for (auto _ : state) {
        for (int i = 0; i < kTiles; ++i) {
            std::memcpy(out.data(), in.data(), in.size());
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kTiles * int64_t(out.size()));
}

void BM_Interleaved16Ours(benchmark::State& state)
{
    decodeAll(state, corpus().rle16, 16, 2);
}
void BM_Interleaved16Memcpy(benchmark::State& state)
{
    memcpyAll(state, 2);
}
void BM_Planar32Ours(benchmark::State& state)
{
    decodeAll(state, corpus().planar32, 32, 4);
}
void BM_Planar32Memcpy(benchmark::State& state)
{
    memcpyAll(state, 4);
}

std::string recording(int bpp)
{
    std::ifstream file(
        std::string(ZV_SOURCE_DIR) + "/bench/data/xrdp-login-" + std::to_string(bpp) + ".rec", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

constexpr uint32_t kDesktopWidth = 800, kDesktopHeight = 600;

void redraw(benchmark::State& state, int bpp)
{
    const std::string stream = recording(bpp);
    if (stream.empty()) {
        state.SkipWithError("no recording under bench/data");
        return;
    }
    rdpSettings* settings = freerdp_settings_new(nullptr);
    settings->desktopWidth = kDesktopWidth;
    settings->desktopHeight = kDesktopHeight;
    settings->colorDepth = uint32_t(bpp);
    for (auto _ : state) {
        auto bitmaps = nMake<rdpBitmapCache>(settings);
        auto glyphs = nMake<rdpGlyphCache>(settings);
        auto brushes = nMake<rdpBrushCache>(settings);
        auto offscreen = nMake<rdpOffscreenCache>(settings);
        rdpGdi gdi(kDesktopWidth, kDesktopHeight);
        gdi.sessionBpp = uint32_t(bpp);
        RdpUpdateObject update;
        rdpGdiCaches caches;
        caches.bitmap = bitmaps.get();
        caches.glyph = glyphs.get();
        caches.brush = brushes.get();
        caches.offscreen = offscreen.get();
        gdi.registerUpdateCallbacks(&update, caches);
        if (!rdp_replay_updates(&update, reinterpret_cast<const uint8_t*>(stream.data()), stream.size())
            || gdi.refused != 0)
            state.SkipWithError("the recording does not replay");
        benchmark::DoNotOptimize(gdi.primary.data());
    }
    freerdp_settings_free(settings);
    state.SetBytesProcessed(int64_t(state.iterations()) * kDesktopWidth * kDesktopHeight * 4);
}

void BM_LoginRedraw16Ours(benchmark::State& state)
{
    redraw(state, 16);
}
void BM_LoginRedraw32Ours(benchmark::State& state)
{
    redraw(state, 32);
}
void BM_LoginRedrawMemcpy(benchmark::State& state)
{
    std::vector<uint8_t> in(size_t(kDesktopWidth) * kDesktopHeight * 4, 0x5A), out(in.size());
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), in.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}

BENCHMARK(BM_Interleaved16Ours);
BENCHMARK(BM_Interleaved16Memcpy);
BENCHMARK(BM_Planar32Ours);
BENCHMARK(BM_Planar32Memcpy);
BENCHMARK(BM_LoginRedraw16Ours);
BENCHMARK(BM_LoginRedraw32Ours);
BENCHMARK(BM_LoginRedrawMemcpy);

} // namespace
