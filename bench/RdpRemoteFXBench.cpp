// RemoteFX decoding of a 1920 x 1080 frame, on the parsing thread and on the context's pool, beside TurboJPEG
// decoding a 4:4:4 JPEG of the same picture at quality 90, in one run. Pixels per second (items); goal within 2x of
// TurboJPEG on one thread and at least 1.6x from the pool on 2 cores. The frame is encoded here (colour transform,
// 5/3 wavelet, quantisation and RLGR1 of the documents) from a desktop-like picture: gradients, flat windows and
// text-like strokes.
#include <benchmark/benchmark.h>
#include <cmath>
#include <random>
#include <turbojpeg.h>
#include <vector>

#include "rdp/codec/RemoteFX.h"
#include "tests/rdp/RfxTestSupport.h"

namespace {

using namespace rfxtest;

constexpr int kWidth = 1920, kHeight = 1080;

std::vector<uint8_t> picture()
{
    std::vector<uint8_t> rgb(size_t(kWidth) * kHeight * 3);
    std::mt19937 random(97);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            uint8_t* p = &rgb[(size_t(y) * kWidth + x) * 3];
            p[0] = uint8_t(128 + 100 * std::sin(x / 90.0));
            p[1] = uint8_t(40 + 180 * y / kHeight);
            p[2] = uint8_t(128 + 90 * std::cos((x + y) / 130.0));
            if ((x / 300 + y / 200) % 3 == 0) { // flat windows with text-like strokes
                bool stroke = (x % 9 < 2 && y % 14 < 10) || (y % 14 == 5 && x % 40 < 30);
                p[0] = p[1] = p[2] = stroke ? 20 : 235;
            }
        }
    return rgb;
}

// One 5/3 lifting step of n = 2m values with stride, into low and high halves (inverse of the decoder's).
void lift(const int32_t* x, size_t stride, int m, int32_t* low, int32_t* high)
{
    for (int n = 0; n < m; ++n) {
        int32_t right = x[(n + 1 < m ? 2 * n + 2 : 2 * n) * stride];
        high[n] = (x[(2 * n + 1) * stride] - ((x[2 * n * stride] + right) >> 1)) >> 1;
    }
    for (int n = 0; n < m; ++n)
        low[n] = x[2 * n * stride] + (((n ? high[n - 1] : high[0]) + high[n] + 1) >> 1);
}

// A 64 x 64 component into the ten sub-bands in the decoder's order, quantised, LL3 differenced.
std::vector<int16_t> forward(std::vector<int32_t> block, const std::vector<uint8_t>& quant)
{
    std::vector<int16_t> out(4096);
    int side = 64;
    size_t at = 0;
    static const int kIndex[10] = { 8, 7, 9, 5, 4, 6, 2, 1, 3, 0 };
    int band = 0;
    for (int level = 0; level < 3; ++level) {
        int m = side / 2;
        std::vector<int32_t> L(size_t(m) * side), H(size_t(m) * side), lo(m), hi(m);
        for (int x = 0; x < side; ++x) { // columns first
            lift(&block[x], size_t(side), m, lo.data(), hi.data());
            for (int n = 0; n < m; ++n) {
                L[size_t(n) * side + x] = lo[n];
                H[size_t(n) * side + x] = hi[n];
            }
        }
        std::vector<int32_t> LL(size_t(m) * m), HL(size_t(m) * m), LH(size_t(m) * m), HH(size_t(m) * m);
        for (int y = 0; y < m; ++y) {
            lift(&L[size_t(y) * side], 1, m, &LL[size_t(y) * m], &HL[size_t(y) * m]);
            lift(&H[size_t(y) * side], 1, m, &LH[size_t(y) * m], &HH[size_t(y) * m]);
        }
        for (const auto* b : { &HL, &LH, &HH }) {
            int shift = quant[size_t(kIndex[band++])] - 1;
            for (int32_t v : *b)
                out[at++] = int16_t(v >= 0 ? (v + (1 << shift >> 1)) >> shift : -((-v + (1 << shift >> 1)) >> shift));
        }
        block = LL;
        side = m;
    }
    int shift = quant[0] - 1;
    int16_t previous = 0;
    for (int32_t v : block) {
        int16_t q = int16_t(v >= 0 ? (v + (1 << shift >> 1)) >> shift : -((-v + (1 << shift >> 1)) >> shift));
        out[at++] = int16_t(q - previous);
        previous = q;
    }
    return out;
}

struct Frame {
    std::vector<uint8_t> rgb, rfx, jpeg;
    Frame() : rgb(picture())
    {
        const std::vector<uint8_t> quant = { 6, 6, 6, 6, 7, 7, 8, 8, 8, 9 };
        std::vector<Tile> tiles;
        for (int ty = 0; ty < (kHeight + 63) / 64; ++ty)
            for (int tx = 0; tx < kWidth / 64; ++tx) {
                std::vector<int32_t> comp[3];
                for (auto& c : comp)
                    c.resize(4096);
                for (int y = 0; y < 64; ++y)
                    for (int x = 0; x < 64; ++x) {
                        int py = std::min(ty * 64 + y, kHeight - 1);
                        const uint8_t* p = &rgb[(size_t(py) * kWidth + size_t(tx * 64 + x)) * 3];
                        double r = p[0], g = p[1], b = p[2];
                        comp[0][size_t(y) * 64 + x] = int32_t(std::lround((0.299 * r + 0.587 * g + 0.114 * b) * 32 - 4096));
                        comp[1][size_t(y) * 64 + x] = int32_t(std::lround((-0.168935 * r - 0.331665 * g + 0.50059 * b) * 32));
                        comp[2][size_t(y) * 64 + x] = int32_t(std::lround((0.499813 * r - 0.418531 * g - 0.081282 * b) * 32));
                    }
                Tile t;
                t.xIdx = uint16_t(tx);
                t.yIdx = uint16_t(ty);
                t.y = rlgr1Encode(forward(comp[0], quant));
                t.cb = rlgr1Encode(forward(comp[1], quant));
                t.cr = rlgr1Encode(forward(comp[2], quant));
                tiles.push_back(std::move(t));
            }
        rfx = concat({ headers(kWidth, kHeight), frameBegin(), region({}), tileSet({ quant }, tiles), frameEnd() });
        tjhandle compressor = tjInitCompress();
        unsigned char* out = nullptr;
        unsigned long size = 0;
        tjCompress2(compressor, rgb.data(), kWidth, kWidth * 3, kHeight, TJPF_RGB, &out, &size, TJSAMP_444, 90,
            TJFLAG_ACCURATEDCT);
        jpeg.assign(out, out + size);
        tjFree(out);
        tjDestroy(compressor);
    }
};

const Frame& frame()
{
    static const Frame f;
    return f;
}

void remoteFx(benchmark::State& state, bool threads)
{
    const Frame& f = frame();
    RfxContext* context = rfx_context_create(false);
    rfx_context_set_use_threads(context, threads);
    for (auto _ : state) {
        RfxMessage* message = rfx_process_message(context, f.rfx.data(), uint32_t(f.rfx.size()));
        if (!message || rfx_message_tile_count(message) != (kWidth / 64) * ((kHeight + 63) / 64)) {
            state.SkipWithError("the frame did not decode");
            break;
        }
        benchmark::DoNotOptimize(rfx_message_tile(message, 0)->data);
        rfx_message_free(context, message);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
    state.counters["frameBytes"] = double(f.rfx.size());
    rfx_context_destroy(context);
}

void BM_RemoteFXSingleThread(benchmark::State& state)
{
    remoteFx(state, false);
}

void BM_RemoteFXPool(benchmark::State& state)
{
    remoteFx(state, true);
}

void BM_TurboJpeg444(benchmark::State& state)
{
    const Frame& f = frame();
    tjhandle decompressor = tjInitDecompress();
    std::vector<uint8_t> out(size_t(kWidth) * kHeight * 4);
    for (auto _ : state) {
        tjDecompress2(decompressor, f.jpeg.data(), f.jpeg.size(), out.data(), kWidth, kWidth * 4, kHeight, TJPF_BGRX,
            0);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
    state.counters["frameBytes"] = double(f.jpeg.size());
    tjDestroy(decompressor);
}

} // namespace

BENCHMARK(BM_RemoteFXSingleThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RemoteFXPool)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TurboJpeg444)->Unit(benchmark::kMillisecond)->UseRealTime();
