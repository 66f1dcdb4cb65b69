// Masking a 1 MiB frame payload beside memcpy of the same bytes (the goal: at most twice its time), and
// building a whole masked frame.
#include <benchmark/benchmark.h>
#include <cstring>
#include <vector>

#include "http/NWebSocketStream.h"

namespace {

constexpr size_t kPayload = 1 << 20;

void BM_Memcpy(benchmark::State& state)
{
    std::vector<uint8_t> source(kPayload, 0x5A), target(kPayload);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), kPayload);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kPayload);
}
BENCHMARK(BM_Memcpy);

void BM_Mask(benchmark::State& state)
{
    std::vector<uint8_t> payload(kPayload, 0x5A);
    const uint8_t key[4] = { 0x12, 0x34, 0x56, 0x78 };
    for (auto _ : state) {
        NWebSocketFrame::applyMask(payload.data(), kPayload, key, 1);
        benchmark::DoNotOptimize(payload.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kPayload);
}
BENCHMARK(BM_Mask);

void BM_BuildMaskedFrame(benchmark::State& state)
{
    std::vector<uint8_t> payload(kPayload, 0x5A);
    for (auto _ : state) {
        NSmartPtr<NMutableData> frame
            = NWebSocketFrame::build(NWebSocketFrame::kBinary, payload.data(), kPayload, true);
        benchmark::DoNotOptimize(frame.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kPayload);
}
BENCHMARK(BM_BuildMaskedFrame);

} // namespace
