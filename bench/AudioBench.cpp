// The PCM converter beside libsoxr on the same input: one second of stereo 16-bit audio per iteration, in 20 ms
// blocks as the SOUND channel hands them over, 44.1 -> 48 kHz and 48 -> 44.1 kHz. The time of one iteration is the
// CPU per second of audio (goal: under 1 % of a core, 10 ms).
#include <benchmark/benchmark.h>
#include <cmath>
#include <soxr.h>
#include <vector>

#include "media/NPCMConverter.h"

namespace {

std::vector<int16_t> secondOfMusic(int32_t rate)
{
    std::vector<int16_t> samples(size_t(rate) * 2);
    for (int32_t f = 0; f < rate; ++f) {
        const double t = double(f) / rate;
        const double value = 0.4 * std::sin(2 * M_PI * 440 * t) + 0.2 * std::sin(2 * M_PI * 3150 * t);
        samples[size_t(f) * 2] = int16_t(value * 32767);
        samples[size_t(f) * 2 + 1] = int16_t(-value * 32767);
    }
    return samples;
}

void converter(benchmark::State& state, int32_t from, int32_t to)
{
    NPCMConverter pcm;
    pcm.setInputType(NMediaType::createPCMType(2, from, 16));
    pcm.setOutputType(NMediaType::createPCMType(2, to, 16));
    const std::vector<int16_t> input = secondOfMusic(from);
    auto type = NMediaType::createPCMType(2, from, 16);
    const size_t block = size_t(from / 50) * 2;
    uint64_t produced = 0;
    for (auto _ : state) {
        for (size_t at = 0; at < input.size(); at += block) {
            auto sample = NMediaSample::createWithBytes(
                type, input.data() + at, block * 2, kNMediaSampleHasTime, nullptr, double(at) / (2.0 * from));
            NSmartPtr<NMediaSample> out = pcm.convert(sample);
            produced += out->buffer()->length();
            benchmark::DoNotOptimize(out->buffer()->bytes());
        }
    }
    state.counters["out_frames_per_s"] = double(produced / 4) / double(state.iterations());
}

void soxrReference(benchmark::State& state, int32_t from, int32_t to)
{
    const std::vector<int16_t> input = secondOfMusic(from);
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_error_t error = nullptr;
    soxr_t resampler = soxr_create(from, to, 2, &error, &io, &quality, nullptr);
    if (error != nullptr) {
        state.SkipWithError(error);
        return;
    }
    const size_t block = size_t(from / 50);
    std::vector<int16_t> output(size_t(to / 50 + 64) * 2);
    uint64_t produced = 0;
    for (auto _ : state) {
        for (size_t at = 0; at < input.size() / 2; at += block) {
            size_t done = 0;
            soxr_process(resampler, input.data() + at * 2, block, nullptr, output.data(), output.size() / 2, &done);
            produced += done;
            benchmark::DoNotOptimize(output.data());
        }
    }
    state.counters["out_frames_per_s"] = double(produced) / double(state.iterations());
    soxr_delete(resampler);
}

BENCHMARK_CAPTURE(converter, up_44100_48000, 44100, 48000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(soxrReference, up_44100_48000, 44100, 48000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(converter, down_48000_44100, 48000, 44100)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(soxrReference, down_48000_44100, 48000, 44100)->Unit(benchmark::kMillisecond);

} // namespace
