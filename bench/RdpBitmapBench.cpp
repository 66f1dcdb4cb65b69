// Compressed-bitmap decoding against a memcpy of the same output bytes, in one run: 64 x 64 tiles of 16-bpp
// interleaved RLE shaped like desktop content (flat runs, text-like foreground/background images, photo-like
// colour images) and of 32-bpp planar RLE with delta rows. Output bytes per second; goal within 4x of memcpy.
#include <benchmark/benchmark.h>
#include <cstring>
#include <random>
#include <vector>

#include "rdp/codec/Interleaved.h"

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

BENCHMARK(BM_Interleaved16Ours);
BENCHMARK(BM_Interleaved16Memcpy);
BENCHMARK(BM_Planar32Ours);
BENCHMARK(BM_Planar32Memcpy);

} // namespace
