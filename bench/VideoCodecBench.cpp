// The raw video converter at 1080p, each conversion beside its references in the same run:
// - planar 4:2:0 to 2VUY against libyuv I420ToUYVY and libswscale yuv420p to uyvy422 (goal: within 1.2x of the
//   faster);
// - planar 4:2:0 to XRGB against libyuv I420ToARGB and libswscale yuv420p to bgra (the same bytes in memory)
//   (goal: within 1.5x of the faster);
// - 2VUY to planar and the chroma split, against libyuv UYVYToI420 and SplitUVPlane.
// The H.264 decoders and the encoder are timed against ffmpeg by bench/h264_vs_ffmpeg.sh.
#include <benchmark/benchmark.h>

#include <libyuv.h>

#include <random>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "media/NRawVideoConverter.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

struct Picture {
    std::vector<uint8_t> y, u, v;
    Picture()
        : y(size_t(kWidth * kHeight))
        , u(size_t(kWidth * kHeight / 4))
        , v(size_t(kWidth * kHeight / 4))
    {
        std::mt19937 random(125);
        for (auto* plane : { &y, &u, &v }) {
            for (auto& b : *plane)
                b = uint8_t(random());
        }
    }
};

const Picture& picture()
{
    static const Picture shared;
    return shared;
}

void setBytes(benchmark::State& state, int64_t perPicture)
{
    state.SetBytesProcessed(state.iterations() * perPicture);
}

void PlanarToPacked_Ours(benchmark::State& state)
{
    const Picture& p = picture();
    std::vector<uint8_t> out(size_t(kWidth * 2 * kHeight));
    auto converter = NRawVideoConverter::create();
    for (auto _ : state) {
        converter->planarToPacked(
            kWidth, kHeight, p.y.data(), kWidth, p.u.data(), p.v.data(), kWidth / 2, out.data(), kWidth * 2);
        benchmark::DoNotOptimize(out.data());
    }
    setBytes(state, int64_t(out.size()));
}

void PlanarToPacked_Libyuv(benchmark::State& state)
{
    const Picture& p = picture();
    std::vector<uint8_t> out(size_t(kWidth * 2 * kHeight));
    for (auto _ : state) {
        libyuv::I420ToUYVY(p.y.data(), kWidth, p.u.data(), kWidth / 2, p.v.data(), kWidth / 2, out.data(), kWidth * 2,
            kWidth, kHeight);
        benchmark::DoNotOptimize(out.data());
    }
    setBytes(state, int64_t(out.size()));
}

void swscaleRun(benchmark::State& state, AVPixelFormat format, int outBytesPerPixel)
{
    const Picture& p = picture();
    std::vector<uint8_t> out(size_t(kWidth * outBytesPerPixel * kHeight));
    SwsContext* context = sws_getContext(
        kWidth, kHeight, AV_PIX_FMT_YUV420P, kWidth, kHeight, format, SWS_POINT, nullptr, nullptr, nullptr);
    const uint8_t* source[4] = { p.y.data(), p.u.data(), p.v.data(), nullptr };
    const int sourcePitches[4] = { kWidth, kWidth / 2, kWidth / 2, 0 };
    uint8_t* destination[4] = { out.data(), nullptr, nullptr, nullptr };
    const int destinationPitches[4] = { kWidth * outBytesPerPixel, 0, 0, 0 };
    for (auto _ : state) {
        sws_scale(context, source, sourcePitches, 0, kHeight, destination, destinationPitches);
        benchmark::DoNotOptimize(out.data());
    }
    sws_freeContext(context);
    setBytes(state, int64_t(out.size()));
}

void PlanarToPacked_Swscale(benchmark::State& state)
{
    swscaleRun(state, AV_PIX_FMT_UYVY422, 2);
}

void PlanarToXRGB_Ours(benchmark::State& state)
{
    const Picture& p = picture();
    // The converter reads one buffer with plane offsets: the three planes one after the other.
    std::vector<uint8_t> planes(p.y);
    planes.insert(planes.end(), p.u.begin(), p.u.end());
    planes.insert(planes.end(), p.v.begin(), p.v.end());
    std::vector<uint32_t> out(size_t(kWidth * kHeight));
    auto converter = NRawVideoConverter::create();
    const int32_t uOffset = kWidth * kHeight, vOffset = uOffset + kWidth * kHeight / 4;
    for (auto _ : state) {
        converter->planarToXRGB(planes.data(), kWidth, kHeight, 0, kWidth, uOffset, vOffset, kWidth / 2, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    setBytes(state, int64_t(out.size() * 4));
}

void PlanarToXRGB_Libyuv(benchmark::State& state)
{
    const Picture& p = picture();
    std::vector<uint8_t> out(size_t(kWidth * 4 * kHeight));
    for (auto _ : state) {
        libyuv::I420ToARGB(p.y.data(), kWidth, p.u.data(), kWidth / 2, p.v.data(), kWidth / 2, out.data(), kWidth * 4,
            kWidth, kHeight);
        benchmark::DoNotOptimize(out.data());
    }
    setBytes(state, int64_t(out.size()));
}

void PlanarToXRGB_Swscale(benchmark::State& state)
{
    swscaleRun(state, AV_PIX_FMT_BGRA, 4);
}

void PackedToPlanar_Ours(benchmark::State& state)
{
    const Picture& p = picture();
    std::vector<uint8_t> packed(size_t(kWidth * 2 * kHeight));
    libyuv::I420ToUYVY(p.y.data(), kWidth, p.u.data(), kWidth / 2, p.v.data(), kWidth / 2, packed.data(), kWidth * 2,
        kWidth, kHeight);
    std::vector<uint8_t> out(size_t(kWidth * kHeight * 3 / 2));
    auto converter = NRawVideoConverter::create();
    for (auto _ : state) {
        converter->packedToPlanar(packed.data(), kWidth * 2, kWidth, kHeight, 0, kWidth, kWidth * kHeight,
            kWidth * kHeight * 5 / 4, kWidth / 2, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    setBytes(state, int64_t(packed.size()));
}

void PackedToPlanar_Libyuv(benchmark::State& state)
{
    const Picture& p = picture();
    std::vector<uint8_t> packed(size_t(kWidth * 2 * kHeight));
    libyuv::I420ToUYVY(p.y.data(), kWidth, p.u.data(), kWidth / 2, p.v.data(), kWidth / 2, packed.data(), kWidth * 2,
        kWidth, kHeight);
    std::vector<uint8_t> out(size_t(kWidth * kHeight * 3 / 2));
    uint8_t* y = out.data();
    uint8_t* u = y + kWidth * kHeight;
    uint8_t* v = u + kWidth * kHeight / 4;
    for (auto _ : state) {
        libyuv::UYVYToI420(packed.data(), kWidth * 2, y, kWidth, u, kWidth / 2, v, kWidth / 2, kWidth, kHeight);
        benchmark::DoNotOptimize(out.data());
    }
    setBytes(state, int64_t(packed.size()));
}

void SplitChroma_Ours(benchmark::State& state)
{
    const Picture& p = picture();
    std::vector<uint8_t> out(p.y.size() / 2);
    auto converter = NRawVideoConverter::create();
    for (auto _ : state) {
        converter->splitChroma(
            p.y.data(), kWidth, kWidth, kHeight, out.data(), out.data() + out.size() / 2, kWidth / 2);
        benchmark::DoNotOptimize(out.data());
    }
    setBytes(state, int64_t(out.size()));
}

void SplitChroma_Libyuv(benchmark::State& state)
{
    const Picture& p = picture();
    std::vector<uint8_t> out(p.y.size() / 2);
    for (auto _ : state) {
        libyuv::SplitUVPlane(p.y.data(), kWidth, out.data(), kWidth / 2, out.data() + out.size() / 2, kWidth / 2,
            kWidth / 2, kHeight / 2);
        benchmark::DoNotOptimize(out.data());
    }
    setBytes(state, int64_t(out.size()));
}

BENCHMARK(PlanarToPacked_Ours);
BENCHMARK(PlanarToPacked_Libyuv);
BENCHMARK(PlanarToPacked_Swscale);
BENCHMARK(PlanarToXRGB_Ours);
BENCHMARK(PlanarToXRGB_Libyuv);
BENCHMARK(PlanarToXRGB_Swscale);
BENCHMARK(PackedToPlanar_Ours);
BENCHMARK(PackedToPlanar_Libyuv);
BENCHMARK(SplitChroma_Ours);
BENCHMARK(SplitChroma_Libyuv);

} // namespace
