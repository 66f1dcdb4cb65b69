// The NVS decoder on 1920 x 1080 frames, each beside its reference in the same run:
// - fresh DCT tiles, the same in 8 refinement passes, and stored tiles only, against libjpeg-turbo
//   decoding the equivalent 4:4:4 JPEG (what tjbench measures; goal: 1.5x its time at most);
// - a desktop-like frame of fills, masks and repeats, and small updates with Skip, against a memcpy of
//   the frame (goal: 3x its time at most);
// - the Python model's reference decoder over the same kind of frames, in bytes per second.
// Each decode holds the layer's lock for the whole frame: "lock_ms" is that time per frame.
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <jpeglib.h>
#include <random>
#include <string>
#include <turbojpeg.h>
#include <unistd.h>
#include <vector>

#include "session/ZVPLayer.h"
#include "tests/zvp/NVSFrameWriter.h"
#include "zvp/nvs/ZVPNVSDecoder.h"

namespace {

// Builds synthetic frames in memory and times their decoding next to reference jobs. encode()
// compresses one generated picture to a JPEG and lifts the quantized coefficients back out of it,
// so the NVS and JPEG decoders work from the same numbers. The frame builders finish before timing
// starts, and runFrames() plays their byte vectors in order into a Screen, which holds the decoder
// and its layer. That order matters where a frame relies on earlier ones, as refinement passes,
// stored tiles and Skip do.
constexpr int kWidth = 1920, kHeight = 1080;

// Smooth waves plus noise of -6 to 6 from a fixed seed, so each run codes the same picture. The
// sum stays between 128 - 86 = 42 and 128 + 86 = 214, so the clamp cuts nothing off here.
std::vector<uint8_t> picture(int width, int height)
{
    std::mt19937 random(7);
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 3; ++c) {
                double v = 128 + 50 * std::sin(0.013 * x * (c + 1) + 0.021 * y) + 30 * std::cos(0.002 * x * y / 40.0)
                    + int(random() % 13) - 6;
                rgb[(size_t(y) * width + x) * 3 + size_t(c)] = uint8_t(std::clamp(v, 0.0, 255.0));
            }
        }
    }
    return rgb;
}

// A baseline 4:4:4 JPEG with the steps that factor 16 gives, and its coefficients in storage order.
struct Coded {
    std::vector<uint8_t> jpeg;
    // 192 values per tile, tiles row by row: 64 for each component, with horizontal frequency u
    // and vertical frequency v at 8 * u + v.
    std::vector<int16_t> coefficients;
    int tilesW = 0, tilesH = 0;
};

Coded encode(int width, int height)
{
    Coded coded;
    std::vector<uint8_t> rgb = picture(width, height);
    jpeg_compress_struct info {};
    jpeg_error_mgr error {};
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = 3;
    // Must precede jpeg_set_defaults(), which derives the components from it. The tables and
    // sampling factors below must follow that call, or it would overwrite them.
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    for (int t = 0; t < 2; ++t) {
        const uint8_t* annex = t == 0 ? nvstables::kLumaQuant : nvstables::kChromaQuant;
        unsigned int table[64];
        // Swaps rows and columns to give libjpeg the row order it takes, and drops the low bit: a
        // step of 11 becomes 10, 16 stays 16.
        for (int v = 0; v < 8; ++v) {
            for (int u = 0; u < 8; ++u)
                table[8 * v + u] = annex[8 * u + v] & ~1u;
        }
        jpeg_add_quant_table(&info, t, table, 100, TRUE);
    }
    // The defaults halve the chroma resolution. With factors of 1 each component has one block per
    // 8 x 8 tile, so the copy loop below can use the same row and column for all three.
    for (int c = 0; c < 3; ++c) {
        info.comp_info[c].h_samp_factor = 1;
        info.comp_info[c].v_samp_factor = 1;
    }
    info.dct_method = JDCT_ISLOW;
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = &rgb[size_t(info.next_scanline) * width * 3];
        jpeg_write_scanlines(&info, &row, 1);
    }
    // The memory destination stores the final buffer and size during this call, so the copy has to
    // come after it.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    coded.jpeg.assign(buffer, buffer + size);
    // jpeg_mem_dest() allocated this because buffer was null; destroying the compressor does not
    // release it.
    free(buffer);

    jpeg_decompress_struct in {};
    in.err = jpeg_std_error(&error);
    jpeg_create_decompress(&in);
    jpeg_mem_src(&in, coded.jpeg.data(), (unsigned long)coded.jpeg.size());
    jpeg_read_header(&in, TRUE);
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&in);
    coded.tilesW = (width + 7) / 8;
    coded.tilesH = (height + 7) / 8;
    coded.coefficients.resize(size_t(coded.tilesW) * coded.tilesH * 192);
    for (int c = 0; c < 3; ++c) {
        for (int row = 0; row < coded.tilesH; ++row) {
            JBLOCKARRAY blocks
                = in.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&in), arrays[c], JDIMENSION(row), 1, FALSE);
            for (int column = 0; column < coded.tilesW; ++column) {
                int16_t* out = &coded.coefficients[(size_t(row) * coded.tilesW + column) * 192 + 64 * size_t(c)];
                // Rows and columns swap here too: the lowest horizontal frequency, at index 1 of
                // libjpeg's block, lands at index 8.
                for (int v = 0; v < 8; ++v) {
                    for (int u = 0; u < 8; ++u)
                        out[8 * u + v] = int16_t(blocks[0][column][8 * v + u]);
                }
            }
        }
    }
    jpeg_finish_decompress(&in);
    jpeg_destroy_decompress(&in);
    return coded;
}

// Makes one full-picture frame per pass. counts holds how many coefficients of each tile the
// earlier passes covered: with passLen 8 it goes 8, 16 and so on to 64 after the eighth pass, with
// passLen 64 one pass covers them all.
std::vector<std::vector<uint8_t>> dctFrames(const Coded& coded, int width, int height, uint32_t passLen, int passes)
{
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint32_t> counts(size_t(coded.tilesW) * coded.tilesH, 0);
    for (int p = 0; p < passes; ++p) {
        NVSFrameWriter writer;
        writer.flags(false, p == 0, false);
        // Only the first frame sets the second flag and carries the 6-bit 16, the factor behind
        // the JPEG's steps. Later frames have neither, so they cannot be played on their own.
        if (p == 0)
            writer.bits(16, 6);
        writer.rect(0, 0, uint32_t(width), uint32_t(height), passLen);
        for (size_t t = 0; t < counts.size(); ++t) {
            writer.dct(&coded.coefficients[t * 192], p == 0, false, counts[t]);
            // A refinement starts at 1 or later, which leaves coefficient 0 to the first pass. The
            // cap handles uneven lengths: passLen 24 gives 24, 48, 64.
            uint32_t start = p == 0 ? 0 : std::max<uint32_t>(counts[t], 1);
            counts[t] = std::min<uint32_t>(start + passLen, 64);
        }
        frames.push_back(writer.end());
    }
    return frames;
}

// Names tiles by number instead of sending coefficients, in the order dctFrames() wrote them. It
// needs a decoder that has already taken the fresh frame of the same picture.
std::vector<uint8_t> storedFrame(const Coded& coded)
{
    NVSFrameWriter writer;
    writer.flags(false, false, false);
    writer.rect(0, 0, kWidth, kHeight);
    for (int t = 0; t < coded.tilesW * coded.tilesH; ++t) {
        writer.tile(kNVSTileStoredDCT);
        // The highest number is 240 * 135 - 1 = 32399, which fits in 16 bits.
        writer.bits(uint32_t(t), 16);
    }
    return writer.end();
}

std::vector<uint8_t> desktopFrame()
{
    std::mt19937 random(3);
    NVSFrameWriter writer;
    writer.flags(false, false, false);
    writer.rect(0, 0, kWidth, kHeight);
    const uint8_t light[3] = { 250, 250, 250 }, dark[3] = { 20, 20, 30 };
    for (int j = 0; j < (kHeight + 7) / 8; ++j) {
        for (int i = 0; i < kWidth / 8; ++i) {
            uint32_t k = random() % 10;
            if (k < 3) {
                writer.solid(k ? 250 : 30, k ? 250 : 30, k ? 250 : 40);
            } else if (k < 6) {
                uint8_t rows[8];
                for (uint8_t& row : rows)
                    row = uint8_t(random());
                writer.mask(light, dark, rows);
            } else if (k < 8 && i > 0) {
                // A draw of 6 or 7 in column 0 has no left neighbour, so it falls through to the
                // repeat from above.
                writer.tile(kNVSTileRepeatLeft);
            } else if (j > 0) {
                writer.tile(kNVSTileRepeatAbove);
            } else {
                // Reached only in the first row, where there is nothing above to repeat.
                writer.white();
            }
        }
    }
    return writer.end();
}

std::vector<uint8_t> updatesFrame()
{
    std::mt19937 random(4);
    NVSFrameWriter writer;
    writer.flags(false, false, false);
    for (int n = 0; n < 40; ++n) {
        // The second argument counts tile rows, of which there are 135. As 7 and 135 share no
        // factor, the 40 strips get different rows: strip 19 is on row 133, strip 20 on 140 - 135
        // = 5.
        writer.rect(0, uint32_t((n * 7) % 135), kWidth, 8);
        writer.tile(kNVSTileSkip);
        // Skips 1 to 200 tiles. With the eight masks that is at most 208 of the row's 240, so the
        // closing Skip has at least 32 left to cover.
        writer.bits(uint32_t((n * 37) % 200 + 1), 16);
        for (int m = 0; m < 8; ++m) {
            writer.tile(kNVSTileBlackWhiteMask);
            for (int r = 0; r < 8; ++r)
                writer.byte(uint8_t(random()));
        }
        writer.tile(kNVSTileSkip);
        writer.bits(0, 16);
    }
    return writer.end();
}

// Each benchmark makes its own, so tiles stored in one decoder cannot affect the next benchmark.
struct Screen {
    NSmartPtr<RFBFramebuffer> framebuffer = RFBFramebuffer::create(kRFBFramebufferOwnBitmap);
    NSmartPtr<ZVPPlainFrameBufferLayer> layer;
    NSmartPtr<ZVPNVSDecoder> decoder = ZVPNVSDecoder::create();

    Screen()
    {
        framebuffer->setInternalFormat(kNBitmapFormatRGBA32);
        layer = ZVPPlainFrameBufferLayer::create(framebuffer);
        decoder->setFrameBufferLayer(layer);
    }
    int32_t decode(const std::vector<uint8_t>& frame)
    {
        return decoder->decodeFrame(frame.data(), frame.size(), kWidth, kHeight);
    }
};

// Encoded on the first call and shared from then on. Callers fetch it before their timed loop,
// since that first call costs a whole encode.
const Coded& coded()
{
    static const Coded value = encode(kWidth, kHeight);
    return value;
}

// One iteration plays the whole list, so the reported time is per list, while lock_ms and
// frame_bytes are per frame. The screen keeps its state between iterations and may arrive already
// prepared by the caller.
void runFrames(benchmark::State& state, const std::vector<std::vector<uint8_t>>& frames, Screen& screen)
{
    uint64_t bytes = 0;
    for (const auto& frame : frames)
        bytes += frame.size();
    double locked = 0;
    for (auto _ : state) {
        for (const auto& frame : frames) {
            auto start = std::chrono::steady_clock::now();
            if (screen.decode(frame) != 0)
                state.SkipWithError("decode failed");
            locked += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
    state.counters["frame_bytes"] = double(bytes) / double(frames.size());
    // decodeFrame holds the layer's lock from its start to its end.
    state.counters["lock_ms"] = locked / double(state.iterations() * frames.size());
}

void BM_NVSFreshDCT(benchmark::State& state)
{
    Screen screen;
    runFrames(state, dctFrames(coded(), kWidth, kHeight, 64, 1), screen);
}

void BM_NVSEightPasses(benchmark::State& state)
{
    Screen screen;
    runFrames(state, dctFrames(coded(), kWidth, kHeight, 8, 8), screen);
}

void BM_NVSStoredTiles(benchmark::State& state)
{
    Screen screen;
    // Untimed, and on the same screen: it supplies the tiles that storedFrame() refers to.
    screen.decode(dctFrames(coded(), kWidth, kHeight, 64, 1)[0]);
    runFrames(state, { storedFrame(coded()) }, screen);
}

void BM_TurboJPEGDecode444(benchmark::State& state)
{
    tjhandle handle = tjInitDecompress();
    std::vector<uint8_t> out(size_t(kWidth) * kHeight * 4);
    const Coded& c = coded();
    for (auto _ : state) {
        if (tjDecompress2(handle, c.jpeg.data(), (unsigned long)c.jpeg.size(), out.data(), kWidth, kWidth * 4, kHeight,
                TJPF_RGBX, 0)
            != 0)
            state.SkipWithError("tjDecompress2 failed");
        benchmark::DoNotOptimize(out.data());
    }
    tjDestroy(handle);
    state.SetBytesProcessed(int64_t(state.iterations() * c.jpeg.size()));
    state.counters["frame_bytes"] = double(c.jpeg.size());
}

void BM_NVSDesktop(benchmark::State& state)
{
    Screen screen;
    runFrames(state, { desktopFrame() }, screen);
}

void BM_NVSSmallUpdates(benchmark::State& state)
{
    Screen screen;
    // Untimed: gives the skipped tiles a picture to keep.
    screen.decode(desktopFrame());
    runFrames(state, { updatesFrame() }, screen);
}

void BM_MemcpyFrame(benchmark::State& state)
{
    // Both buffers are filled before timing, so the loop does not pay for first-touch page faults.
    // Each holds 1920 * 1080 * 4 = 8294400 bytes.
    std::vector<uint8_t> from(size_t(kWidth) * kHeight * 4, 1), to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations() * from.size()));
}

// The Python model's decoder is far slower: it runs once over 256 x 128 frames of each kind.
void BM_PythonModel(benchmark::State& state, int kind)
{
    const int width = 256, height = 128;
    static const Coded small = encode(width, height);
    std::vector<std::vector<uint8_t>> frames;
    if (kind == 0)
        frames = dctFrames(small, width, height, 64, 1);
    else if (kind == 1)
        frames = dctFrames(small, width, height, 8, 8);
    else {
        NVSFrameWriter writer;
        writer.flags(false, false, false);
        writer.rect(0, 0, width, height);
        const uint8_t light[3] = { 250, 250, 250 }, dark[3] = { 20, 20, 30 }, rows[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };
        for (int t = 0; t < (width / 8) * (height / 8); ++t) {
            if (t % 3 == 0)
                writer.solid(9, 9, 9);
            else if (t % 3 == 1)
                writer.mask(light, dark, rows);
            else
                writer.tile(kNVSTileRepeatLeft);
        }
        frames.push_back(writer.end());
    }
    std::string path = "/tmp/nvs-bench-" + std::to_string(::getpid()) + ".bin";
    FILE* file = std::fopen(path.c_str(), "wb");
    for (const auto& frame : frames) {
        // The file holds, for each frame, a 4-byte length in the machine's byte order and then the
        // bytes.
        uint32_t n = uint32_t(frame.size());
        std::fwrite(&n, 4, 1, file);
        std::fwrite(frame.data(), 1, frame.size(), file);
    }
    std::fclose(file);
    double rate = 0;
    for (auto _ : state) {
        std::string command = "/usr/bin/python3 " ZV_SOURCE_DIR "/tests/peers/nvs_model.py rate "
            + std::to_string(width) + " " + std::to_string(height) + " " + path;
        // The rate is the number the script prints. The benchmark's own time also includes
        // starting the interpreter.
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr || std::fscanf(pipe, "%lf", &rate) != 1)
            state.SkipWithError("the model did not run");
        if (pipe != nullptr)
            pclose(pipe);
    }
    std::remove(path.c_str());
    state.counters["model_bytes_per_second"] = rate;
}

} // namespace

BENCHMARK(BM_NVSFreshDCT)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NVSEightPasses)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NVSStoredTiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TurboJPEGDecode444)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NVSDesktop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NVSSmallUpdates)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyFrame)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PythonModel, fresh_dct, 0)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PythonModel, eight_passes, 1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PythonModel, desktop, 2)->Iterations(1)->Unit(benchmark::kMillisecond);
