// Graphics pipeline commands on 1920 x 1080 surfaces through the client context: SolidFill of the whole surface
// beside memset, an overlapping SurfaceToSurface beside memmove, CacheToSurface beside memcpy, and the output of
// the whole surface to the drawing surface beside memcpy of the same bytes; in the same run. Bytes per second; goal
// within 1.5x of each reference.
#include <benchmark/benchmark.h>
#include <cstring>
#include <vector>

#include "rdp/channels/RDPGFXClientContext.h"
#include "rdp/channels/RDPGFXPlugin.h"
#include "rdp/gdi/GdiSurface.h"

namespace {

constexpr uint16_t kW = 1920, kH = 1080;
constexpr size_t kBytes = size_t(kW) * kH * 4;

struct Pipeline {
    NSmartPtr<RDPGFXPlugin> plugin = nMake<RDPGFXPlugin>();
    rdpGdi gdi { kW, kH };
    NSmartPtr<RDPGFXClientContext> context = nMake<RDPGFXClientContext>(plugin.get(), &gdi, nullptr, false);
    Pipeline()
    {
        plugin->setClientContext(context.get());
        context->CreateSurface(1, kW, kH, 0x20);
    }
    ~Pipeline()
    {
        plugin->Terminated();
        plugin->setClientContext(nullptr);
    }
};

void BM_SolidFill(benchmark::State& state)
{
    Pipeline p;
    const RDPGFX_RECT16 whole { 0, 0, kW, kH };
    uint8_t k = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(p.context->SolidFill(1, RDPGFX_COLOR32 { k, 2, 3, ++k }, &whole, 1));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}

void BM_Memset(benchmark::State& state)
{
    std::vector<uint8_t> buffer(kBytes);
    uint8_t k = 0;
    for (auto _ : state) {
        std::memset(buffer.data(), ++k, buffer.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}

// The surface's lower part moves one row up and eight pixels left.
void BM_SurfaceToSurface(benchmark::State& state)
{
    Pipeline p;
    const RDPGFX_RECT16 source { 8, 1, kW, kH };
    const RDPGFX_POINT16 to { 0, 0 };
    for (auto _ : state)
        benchmark::DoNotOptimize(p.context->SurfaceToSurface(1, 1, source, &to, 1));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size_t(kW - 8) * (kH - 1) * 4));
}

void BM_Memmove(benchmark::State& state)
{
    std::vector<uint8_t> buffer(kBytes);
    const size_t row = size_t(kW) * 4;
    for (auto _ : state) {
        std::memmove(buffer.data(), buffer.data() + row + 32, buffer.size() - row - 32);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size_t(kW - 8) * (kH - 1) * 4));
}

void BM_CacheToSurface(benchmark::State& state)
{
    Pipeline p;
    const RDPGFX_RECT16 whole { 0, 0, kW, kH };
    p.context->SurfaceToCache(1, 0, 1, whole);
    const RDPGFX_POINT16 at { 0, 0 };
    for (auto _ : state)
        benchmark::DoNotOptimize(p.context->CacheToSurface(1, 1, &at, 1));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}

// What the output of the whole surface to the drawing surface is measured against, and the cache copy too.
void BM_Memcpy(benchmark::State& state)
{
    std::vector<uint8_t> from(kBytes, 1), to(kBytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), kBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}

// Every pixel invalid, then one frame end: the whole surface into the drawing surface.
void BM_OutputToDrawingSurface(benchmark::State& state)
{
    Pipeline p;
    p.context->ResetGraphics(kW, kH, nullptr, 0);
    p.context->MapSurfaceToOutput(1, 0, 0);
    const RDPGFX_RECT16 whole { 0, 0, kW, kH };
    const RDPGFX_POINT16 at { 0, 0 };
    p.context->SurfaceToCache(1, 0, 1, whole);
    for (auto _ : state) {
        state.PauseTiming();
        p.context->StartFrame(1, 0);
        p.context->CacheToSurface(1, 1, &at, 1);
        state.ResumeTiming();
        benchmark::DoNotOptimize(p.context->EndFrame(1));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}

} // namespace

BENCHMARK(BM_SolidFill)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memset)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SurfaceToSurface)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memmove)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheToSurface)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OutputToDrawingSurface)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
