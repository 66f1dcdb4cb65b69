// The audio output channel's wave handling: a wave info and its data block of 4 to 64 KiB wrapped in a pooled
// sample, pushed into an output that only counts and its confirmation queued (and sent), beside memcpy of the
// block; goal within 3x of memcpy. And the lateness of 10 000 confirmations against their due times on the real
// clock, sent from a loop that wakes every 10 ms as the channel's worker does; goal 99 % within 12 ms.
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "CvShared/core/NClock.h"
#include "rdp/channels/RDPSoundChannel.h"

namespace {

class CountingOutput final : public NAudioOut {
    N_CLASS_NAME(CountingOutput)
public:
    N_QUERY_INTERFACE(NAudioOut)
    double queuedDuration() override { return buffered; }
    int32_t state() override { return 1; }
    int32_t setState(int32_t) override { return 0; }
    int32_t setInputType(NMediaType*) override { return 0; }
    int32_t pushSample(NMediaSample* sample) override
    {
        bytes += sample->buffer()->length();
        return 0;
    }
    size_t bytes = 0;
    double buffered = 0.0;
};

class Host : public RDPSoundHost {
public:
    int32_t sendSoundPdu(NSmartPtr<wStream> stream) override
    {
        if (stream->buffer()[0] == 0x05 && onConfirm)
            onConfirm();
        ++sent;
        return 0;
    }
    void setSoundInterval(int32_t) override { }
    size_t sent = 0;
    std::function<void()> onConfirm;
};

NSmartPtr<wStream> streamOf(const std::vector<uint8_t>& bytes)
{
    auto s = nMake<wStream>(bytes.size());
    s->writeBytes(bytes.data(), bytes.size());
    s->sealLength();
    s->setPosition(0);
    return s;
}

std::vector<uint8_t> formatsPdu()
{
    std::vector<uint8_t> b = { 0x07, 0, 20 + 18, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 5, 0, 0 };
    const uint8_t pcm[18] = { 1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0, 0, 0 };
    b.insert(b.end(), pcm, pcm + 18);
    return b;
}

std::vector<uint8_t> waveInfo(uint16_t timeStamp, size_t dataLength)
{
    const uint16_t body = uint16_t(8 + dataLength);
    return { 0x02, 0, uint8_t(body), uint8_t(body >> 8), uint8_t(timeStamp), uint8_t(timeStamp >> 8), 0, 0, 1, 0, 0,
        0, 'a', 'b', 'c', 'd' };
}

NSmartPtr<RDPSoundChannel> channelOn(Host& host, NSmartPtr<CountingOutput> output, RDPSoundChannel::Clock clock)
{
    auto channel = nMake<RDPSoundChannel>(&host, 2);
    channel->setOutput(output);
    if (clock)
        channel->setClock(std::move(clock));
    channel->start();
    channel->process(streamOf(formatsPdu()).get());
    return channel;
}

void BM_WaveBlock(benchmark::State& state)
{
    const size_t size = size_t(state.range(0));
    Host host;
    auto output = nMake<CountingOutput>();
    uint64_t now = 0;
    auto channel = channelOn(host, output, [&now] { return now; });
    // The PDUs as the channel manager hands them over, made once: the channel reads them in place.
    NSmartPtr<wStream> info = streamOf(waveInfo(1, size));
    NSmartPtr<wStream> block = streamOf(std::vector<uint8_t>(size, 0x5A));
    uint16_t n = 0;
    for (auto _ : state) {
        info->setPosition(0);
        block->setPosition(0);
        channel->process(info.get());
        channel->process(block.get());
        if (++n % 64 == 0) {
            now += 1000;
            channel->onInterval();
        }
    }
    benchmark::DoNotOptimize(output->bytes);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

void BM_Memcpy(benchmark::State& state)
{
    const size_t size = size_t(state.range(0));
    std::vector<uint8_t> from(size, 0x5A), to(size);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), size);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

// 20 waves every tick with 50 ms buffered: each is due 50 ms after it arrived; the loop wakes every 10 ms.
void BM_ConfirmationLateness(benchmark::State& state)
{
    constexpr size_t kCount = 10000;
    for (auto _ : state) {
        Host host;
        auto output = nMake<CountingOutput>();
        output->buffered = 0.050;
        auto channel = channelOn(host, output, nullptr);
        std::vector<uint64_t> due;
        std::vector<double> lateness;
        due.reserve(kCount);
        lateness.reserve(kCount);
        host.onConfirm = [&] {
            const uint64_t now = NUptimeMicroseconds();
            lateness.push_back(double(int64_t(now) - int64_t(due[lateness.size()])) / 1000.0);
        };
        const std::vector<uint8_t> block(1764, 0);
        std::mutex mutex;
        std::condition_variable wake;
        std::unique_lock lock(mutex);
        while (lateness.size() < kCount) {
            for (int k = 0; k < 20 && due.size() < kCount; ++k) {
                // The channel's own clock is milliseconds; its due time is arrival + 50 ms at that grain.
                due.push_back((NUptimeMicroseconds() / 1000 + 50) * 1000);
                channel->process(streamOf(waveInfo(uint16_t(due.size()), block.size())).get());
                channel->process(streamOf(block).get());
            }
            channel->onInterval();
            wake.wait_for(lock, std::chrono::milliseconds(10));
        }
        std::vector<double> sorted = lateness;
        std::sort(sorted.begin(), sorted.end());
        const size_t within = size_t(std::count_if(sorted.begin(), sorted.end(), [](double l) { return l <= 12.0; }));
        state.counters["p50_ms"] = sorted[sorted.size() / 2];
        state.counters["p99_ms"] = sorted[sorted.size() * 99 / 100];
        state.counters["max_ms"] = sorted.back();
        state.counters["within_12ms_pct"] = 100.0 * double(within) / double(sorted.size());
    }
}

} // namespace

BENCHMARK(BM_WaveBlock)->Arg(4 << 10)->Arg(16 << 10)->Arg((64 << 10) - 16);
BENCHMARK(BM_Memcpy)->Arg(4 << 10)->Arg(16 << 10)->Arg((64 << 10) - 16);
BENCHMARK(BM_ConfirmationLateness)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
