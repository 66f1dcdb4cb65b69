// The media framework's hot paths, each beside its reference in the same run:
// - Annex B to AVCC conversion of a 20 MB 1080p-sized stream (an access unit per block, as the graphics path
//   feeds it), against finding the start codes with memchr and copying the NAL units with memcpy (goal: 2x);
// - coding and decoding a sample of 64 KiB, against memcpy of the same bytes (goal: 3x).
#include <benchmark/benchmark.h>
#include <cstring>
#include <random>
#include <vector>

#include "CvShared/io/NBinaryCoder.h"
#include "media/NAnnexB2AVCCConverter.h"
#include "media/NMediaSample.h"

namespace {

constexpr uint64_t kStreamBytes = 20u << 20;
constexpr uint64_t kSampleBytes = 64u << 10;

// Slice payloads hold no 00 00 0x run, as emulation prevention guarantees.
void appendPayload(std::vector<uint8_t>& out, std::mt19937& random, uint64_t length)
{
    for (uint64_t i = 0; i < length; ++i) {
        uint8_t byte = uint8_t(random());
        if (byte == 0 && i > 0 && out.back() == 0)
            byte = 1;
        out.push_back(byte);
    }
}

void appendUnit(std::vector<uint8_t>& out, std::mt19937& random, uint8_t header, uint64_t length)
{
    static const uint8_t kStart[4] = { 0, 0, 0, 1 };
    out.insert(out.end(), kStart, kStart + 4);
    out.push_back(header);
    appendPayload(out, random, length);
    out.push_back(0x80);
}

// Blocks of one access unit each: a delimiter, parameter sets and an IDR every 60 frames, else a P slice.
std::vector<std::vector<uint8_t>> makeStream()
{
    std::mt19937 random(59);
    std::vector<std::vector<uint8_t>> blocks;
    uint64_t total = 0;
    for (uint64_t frame = 0; total < kStreamBytes; ++frame) {
        std::vector<uint8_t> block;
        appendUnit(block, random, 0x09, 1);
        if (frame % 60 == 0) {
            const uint8_t sps[]
                = { 0, 0, 0, 1, 0x67, 0x64, 0x00, 0x28, 0xAC, 0xD9, 0x40, 0x78, 0x02, 0x27, 0xE5, 0x80 };
            const uint8_t pps[] = { 0, 0, 0, 1, 0x68, 0xEB, 0xE3, 0xCB, 0x22, 0xC0 };
            block.insert(block.end(), sps, sps + sizeof sps);
            block.insert(block.end(), pps, pps + sizeof pps);
            appendUnit(block, random, 0x65, 250000);
        } else {
            appendUnit(block, random, 0x41, 40000);
        }
        total += block.size();
        blocks.push_back(std::move(block));
    }
    return blocks;
}

const std::vector<std::vector<uint8_t>>& stream()
{
    static const auto blocks = makeStream();
    return blocks;
}

void setStreamCounters(benchmark::State& state)
{
    uint64_t bytes = 0;
    for (const auto& block : stream())
        bytes += block.size();
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}

void BM_AnnexBConvert(benchmark::State& state)
{
    auto converter = NAnnexB2AVCCConverter::create();
    for (auto _ : state) {
        for (const auto& block : stream()) {
            uint8_t changed = 0;
            NSmartPtr<NMutableArray> samples = converter->convert(block.data(), block.size(), 1920, 1080, 1, &changed);
            benchmark::DoNotOptimize(samples.get());
        }
    }
    setStreamCounters(state);
}
BENCHMARK(BM_AnnexBConvert)->Unit(benchmark::kMillisecond);

// The reference: start codes found with memchr, each NAL unit copied behind a 4-byte length.
void BM_AnnexBMemchrMemcpy(benchmark::State& state)
{
    std::vector<uint8_t> out;
    for (auto _ : state) {
        for (const auto& block : stream()) {
            out.resize(block.size() + block.size() / 4 + 4);
            const uint8_t* p = block.data();
            const uint8_t* end = p + block.size();
            uint8_t* o = out.data();
            const uint8_t* unit = nullptr;
            while (p + 3 <= end) {
                const auto* zero = static_cast<const uint8_t*>(std::memchr(p, 0, size_t(end - p - 2)));
                if (zero == nullptr)
                    break;
                if (zero[1] == 0 && zero[2] == 1) {
                    if (unit != nullptr) {
                        const size_t length = size_t(zero - unit);
                        std::memcpy(o + 4, unit, length);
                        o += 4 + length;
                    }
                    unit = zero + 3;
                    p = unit;
                } else {
                    p = zero + 1;
                }
            }
            if (unit != nullptr) {
                std::memcpy(o + 4, unit, size_t(end - unit));
                o += 4 + (end - unit);
            }
            benchmark::DoNotOptimize(o);
        }
    }
    setStreamCounters(state);
}
BENCHMARK(BM_AnnexBMemchrMemcpy)->Unit(benchmark::kMillisecond);

NSmartPtr<NMediaSample> makeSample()
{
    std::vector<uint8_t> bytes(kSampleBytes, 0x5A);
    auto type = NMediaType::createPCMType(2, 48000, 16);
    return NMediaSample::createWithBytes(type, bytes.data(), bytes.size(), 0, nullptr, 1.5);
}

void BM_SampleEncodeDecode(benchmark::State& state)
{
    NSmartPtr<NMediaSample> sample = makeSample();
    for (auto _ : state) {
        auto encoder = nMake<NBinaryEncoder>();
        sample->encodeWithEncoder(encoder);
        NBinaryDecoder decoder;
        decoder.scanFields(encoder->buffer()->bytes(), encoder->buffer()->length());
        auto decoded = nMake<NMediaSample>();
        benchmark::DoNotOptimize(decoded->decodeWithDecoder(&decoder));
    }
    state.SetBytesProcessed(int64_t(state.iterations() * kSampleBytes));
}
BENCHMARK(BM_SampleEncodeDecode);

// The reference: the bytes copied out and back, as coding and decoding copy them.
void BM_SampleMemcpy(benchmark::State& state)
{
    std::vector<uint8_t> source(kSampleBytes, 0x5A);
    for (auto _ : state) {
        std::vector<uint8_t> coded(kSampleBytes + 16);
        std::memcpy(coded.data() + 16, source.data(), kSampleBytes);
        std::vector<uint8_t> decoded(kSampleBytes);
        std::memcpy(decoded.data(), coded.data() + 16, kSampleBytes);
        benchmark::DoNotOptimize(decoded.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * kSampleBytes));
}
BENCHMARK(BM_SampleMemcpy);

} // namespace
