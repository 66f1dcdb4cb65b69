// H.264 surface commands of 1920 x 1080: a libx264 stream (made here through libavcodec, no B-frames) through our
// H.264 context, decoding and converting each picture into a BGRX surface, beside bare libavcodec decoding plus
// sws_scale to BGRA of the same stream, in one run; pixels per second (items), goal within 1.2x. Beside them the
// progressive codec: a first pass over a 1920 x 1088 grid of recorded tiles and one upgrade of each, in Mpx/s.
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "rdp/codec/H264.h"
#include "rdp/codec/ImageCopy.h"
#include "rdp/codec/Progressive.h"
#include "tests/rdp/RfxTestSupport.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kFrames = 30;

// A desktop-like picture that scrolls and changes: gradients, flat windows with strokes, a moving block.
void paint(AVFrame* frame, int n)
{
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            int v = 128 + int(60 * std::sin((x + 4 * n) / 90.0)) + 40 * y / kHeight;
            if ((x / 300 + y / 200) % 3 == 0)
                v = ((x + n) % 9 < 2 && y % 14 < 10) ? 30 : 230;
            if (x / 64 == n % 30 && y / 64 == 8)
                v = 16;
            frame->data[0][y * frame->linesize[0] + x] = uint8_t(v);
        }
    for (int y = 0; y < kHeight / 2; ++y)
        for (int x = 0; x < kWidth / 2; ++x) {
            frame->data[1][y * frame->linesize[1] + x] = uint8_t(128 + 50 * std::sin((x + y + n) / 70.0));
            frame->data[2][y * frame->linesize[2] + x] = uint8_t(128 + 40 * std::cos((x - y) / 50.0));
        }
}

// The access units of the stream, each an Annex B piece.
const std::vector<std::vector<uint8_t>>& stream()
{
    static const std::vector<std::vector<uint8_t>> units = [] {
        std::vector<std::vector<uint8_t>> out;
        const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
        if (!codec)
            return out;
        AVCodecContext* enc = avcodec_alloc_context3(codec);
        enc->width = kWidth;
        enc->height = kHeight;
        enc->pix_fmt = AV_PIX_FMT_YUV420P;
        enc->time_base = { 1, 30 };
        enc->gop_size = 60;
        enc->max_b_frames = 0;
        av_opt_set(enc->priv_data, "preset", "veryfast", 0);
        av_opt_set(enc->priv_data, "tune", "zerolatency", 0);
        av_opt_set(enc->priv_data, "crf", "23", 0);
        if (avcodec_open2(enc, codec, nullptr) < 0) {
            avcodec_free_context(&enc);
            return out;
        }
        AVFrame* frame = av_frame_alloc();
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = kWidth;
        frame->height = kHeight;
        av_frame_get_buffer(frame, 0);
        AVPacket* packet = av_packet_alloc();
        auto drain = [&] {
            while (avcodec_receive_packet(enc, packet) == 0) {
                out.emplace_back(packet->data, packet->data + packet->size);
                av_packet_unref(packet);
            }
        };
        for (int n = 0; n < kFrames; ++n) {
            av_frame_make_writable(frame);
            paint(frame, n);
            frame->pts = n;
            avcodec_send_frame(enc, frame);
            drain();
        }
        avcodec_send_frame(enc, nullptr);
        drain();
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&enc);
        return out;
    }();
    return units;
}

void BM_H264Context(benchmark::State& state)
{
    const uint32_t rects = uint32_t(state.range(0));
    const auto& units = stream();
    if (units.empty()) {
        state.SkipWithError("no libx264 encoder");
        return;
    }
    std::vector<uint8_t> surface(size_t(kWidth) * kHeight * 4);
    const H264Rect all { 0, 0, kWidth, kHeight };
    for (auto _ : state) {
        H264Context* context = h264_context_create(false);
        h264_context_set_size(context, kWidth, kHeight);
        for (const auto& unit : units)
            if (avc420_decompress(context, unit.data(), uint32_t(unit.size()), surface.data(), 0, kWidth * 4, kWidth,
                    kHeight, &all, rects)
                != 1) {
                state.SkipWithError("decode failed");
                break;
            }
        h264_context_destroy(context);
        benchmark::DoNotOptimize(surface.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight * int64_t(units.size()));
}
BENCHMARK(BM_H264Context)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LibavcodecAndSwscale(benchmark::State& state)
{
    const auto& units = stream();
    if (units.empty()) {
        state.SkipWithError("no libx264 encoder");
        return;
    }
    std::vector<uint8_t> surface(size_t(kWidth) * kHeight * 4);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    for (auto _ : state) {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        AVCodecContext* dec = avcodec_alloc_context3(codec);
        dec->thread_type = FF_THREAD_SLICE;
        dec->thread_count = 0;
        dec->flags |= AV_CODEC_FLAG_LOW_DELAY;
        avcodec_open2(dec, codec, nullptr);
        SwsContext* sws = nullptr;
        for (const auto& unit : units) {
            av_new_packet(packet, int(unit.size()));
            std::memcpy(packet->data, unit.data(), unit.size());
            avcodec_send_packet(dec, packet);
            av_packet_unref(packet);
            while (avcodec_receive_frame(dec, frame) == 0) {
                sws = sws_getCachedContext(sws, frame->width, frame->height, AVPixelFormat(frame->format), kWidth,
                    kHeight, AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr);
                uint8_t* planes[4] = { surface.data(), nullptr, nullptr, nullptr };
                int steps[4] = { kWidth * 4, 0, 0, 0 };
                sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, steps);
                av_frame_unref(frame);
            }
        }
        sws_freeContext(sws);
        avcodec_free_context(&dec);
        benchmark::DoNotOptimize(surface.data());
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight * int64_t(units.size()));
}
BENCHMARK(BM_LibavcodecAndSwscale)->Unit(benchmark::kMillisecond)->UseRealTime();

// Progressive messages: one region over every tile of the grid, first passes of RLGR1-coded coefficients, then
// one upgrade of each tile adding two bits to its lowest band.
using rfxtest::Bytes;

Bytes progressiveBlock(uint16_t type, const Bytes& body)
{
    Bytes b;
    rfxtest::u16(b, type);
    rfxtest::u32(b, uint32_t(body.size() + 6));
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

Bytes progressiveRegion(const Bytes& tiles, uint32_t numTiles, bool upgrade)
{
    Bytes b { 64 };
    rfxtest::u16(b, 1);
    b.push_back(1); // one quantisation set
    b.push_back(upgrade ? 2 : 1);
    b.push_back(0);
    rfxtest::u16(b, numTiles);
    rfxtest::u32(b, uint32_t(tiles.size()));
    for (uint16_t v : { uint16_t(0), uint16_t(0), uint16_t(kWidth), uint16_t(1088) })
        rfxtest::u16(b, v);
    b.insert(b.end(), 5, uint8_t(6 | 6 << 4));
    for (int set = 0; set < (upgrade ? 2 : 1); ++set) {
        b.push_back(0);
        for (int c = 0; c < 3; ++c) {
            b.push_back(set == 0 ? 2 : 0);
            b.insert(b.end(), 4, 0);
        }
    }
    b.insert(b.end(), tiles.begin(), tiles.end());
    return progressiveBlock(0xCCC4, b);
}

struct ProgressiveMessages {
    Bytes first, upgrade;
    uint32_t tiles = 0;
};

const ProgressiveMessages& progressiveMessages()
{
    static const ProgressiveMessages messages = [] {
        ProgressiveMessages m;
        std::mt19937 random(98);
        Bytes firsts, upgrades;
        for (uint16_t ty = 0; ty < 1088 / 64; ++ty)
            for (uint16_t tx = 0; tx < kWidth / 64; ++tx, ++m.tiles) {
                Bytes components[3];
                for (auto& component : components) {
                    std::vector<int16_t> values(4096, 0);
                    for (size_t i = 0; i < values.size(); ++i)
                        if (random() % 5 == 0)
                            values[i] = int16_t(int(random() % 31) - 15);
                    component = rfxtest::rlgr1Encode(values);
                }
                Bytes b { 0, 0, 0 };
                rfxtest::u16(b, tx);
                rfxtest::u16(b, ty);
                b.push_back(0);
                b.push_back(0);
                for (const auto& component : components)
                    rfxtest::u16(b, uint32_t(component.size()));
                rfxtest::u16(b, 0);
                for (const auto& component : components)
                    b.insert(b.end(), component.begin(), component.end());
                const Bytes tile = progressiveBlock(0xCCC6, b);
                firsts.insert(firsts.end(), tile.begin(), tile.end());
                Bytes u { 0, 0, 0 };
                rfxtest::u16(u, tx);
                rfxtest::u16(u, ty);
                u.push_back(1);
                Bytes raw[3];
                for (auto& r : raw) {
                    r.resize(21);
                    for (auto& byte : r)
                        byte = uint8_t(random());
                }
                for (const auto& r : raw) {
                    rfxtest::u16(u, 0);
                    rfxtest::u16(u, uint32_t(r.size()));
                }
                for (const auto& r : raw)
                    u.insert(u.end(), r.begin(), r.end());
                const Bytes upgradeTile = progressiveBlock(0xCCC7, u);
                upgrades.insert(upgrades.end(), upgradeTile.begin(), upgradeTile.end());
            }
        const Bytes sync = progressiveBlock(0xCCC0, { 0xCA, 0xAC, 0xCC, 0xCA, 0x00, 0x01 });
        m.first = sync;
        const Bytes region = progressiveRegion(firsts, m.tiles, false);
        m.first.insert(m.first.end(), region.begin(), region.end());
        m.upgrade = progressiveRegion(upgrades, m.tiles, true);
        return m;
    }();
    return messages;
}

void BM_ProgressiveFirstAndUpgrade(benchmark::State& state)
{
    const ProgressiveMessages& m = progressiveMessages();
    for (auto _ : state) {
        ProgressiveContext* context = progressive_context_new(false);
        progressive_create_surface_context(context, 1, kWidth, 1088);
        const int a = progressive_decompress(
            context, m.first.data(), uint32_t(m.first.size()), nullptr, kRdpFormatXRGB32, 0, 0, 0, nullptr, 1);
        const int b = progressive_decompress(
            context, m.upgrade.data(), uint32_t(m.upgrade.size()), nullptr, kRdpFormatXRGB32, 0, 0, 0, nullptr, 1);
        progressive_context_free(context);
        if (a != 1 || b != 1) {
            state.SkipWithError("a pass failed");
            break;
        }
    }
    // Two passes over every pixel of the grid.
    state.counters["Mpx/s"]
        = benchmark::Counter(double(m.tiles) * 4096 * 2 / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ProgressiveFirstAndUpgrade)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
