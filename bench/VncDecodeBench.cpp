// Xvnc's update streams of a 1920 x 1080 desktop (ZRLE, Hextile, Tight, Tight with JPEG) decoded by the
// VNC engine into its 32-bit framebuffer, beside zlib inflating the same compressed blocks plus a memcpy
// of the decoded pixels; and Tight's JPEG rectangles through the engine's decoder beside
// libjpeg-turbo's tjDecompress2 of the same data. The streams are recorded once per run by
// bench/vnc_record.py from a real Xvnc.
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <turbojpeg.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "CvShared/core/NData.h"
#include "CvShared/io/NDataInputStream.h"
#include "CvShared/io/NDataOutputStream.h"
#include "ngl/imaging/NBitmap.h"
#include "ngl/imaging/NImageCoding.h"
#include "vnc/RFBClientEngine.h"

namespace {

struct Segment {
    char kind;
    uint8_t stream;
    uint32_t output;
    std::string input;
};

struct Recording {
    std::string stream;
    std::vector<Segment> segments;
};

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const std::map<std::string, Recording>& recordings()
{
    static const std::map<std::string, Recording> all = [] {
        std::map<std::string, Recording> result;
        char folder[] = "/tmp/vnc-decode-bench-XXXXXX";
        if (mkdtemp(folder) == nullptr)
            return result;
        std::string command
            = std::string("/usr/bin/python3 ") + ZV_SOURCE_DIR + "/bench/vnc_record.py " + ZV_ZVTOOL + " " + folder;
        if (std::system(command.c_str()) != 0)
            return result;
        for (const char* name : { "zrle", "hextile", "tight", "tight-jpeg" }) {
            Recording recording;
            recording.stream = readFile(std::string(folder) + "/" + name + ".rfb");
            std::string segments = readFile(std::string(folder) + "/" + name + ".segments");
            size_t at = 0;
            while (at + 10 <= segments.size()) {
                Segment segment;
                segment.kind = segments[at];
                segment.stream = uint8_t(segments[at + 1]);
                uint32_t length = 0;
                std::memcpy(&segment.output, &segments[at + 2], 4);
                std::memcpy(&length, &segments[at + 6], 4);
                segment.input = segments.substr(at + 10, length);
                at += 10 + length;
                recording.segments.push_back(std::move(segment));
            }
            result[name] = std::move(recording);
        }
        std::system((std::string("rm -rf ") + folder).c_str());
        return result;
    }();
    return all;
}

const Recording* recording(benchmark::State& state, const char* name)
{
    auto found = recordings().find(name);
    if (found == recordings().end() || found->second.stream.empty()) {
        state.SkipWithError("no recording (Xvnc, ImageMagick and xdotool are needed)");
        return nullptr;
    }
    return &found->second;
}

void engineDecode(benchmark::State& state, const char* name)
{
    const Recording* record = recording(state, name);
    if (record == nullptr)
        return;
    NSmartPtr<NData> bytes = NData::dataWithBytes(record->stream.data(), record->stream.size());
    for (auto _ : state) {
        NSmartPtr<NMutableData> sent = NMutableData::dataWithLength(0);
        auto engine = nMake<RFBClientEngine>(NDataInputStream::inputStreamWithData(bytes.get()).get(),
            NDataOutputStream::outputStreamWithData(sent.get()).get(), nullptr, RFBClientOptions());
        if (engine->handshake() != 0) {
            state.SkipWithError("handshake failed");
            return;
        }
        int32_t result = 0;
        while ((result = engine->processMessage()) == 0) { }
        if (result != kRFBResultClosedByServer) {
            state.SkipWithError("decoding failed");
            return;
        }
        benchmark::DoNotOptimize(engine->framebuffer()->pixels());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * record->stream.size()));
}

// zlib inflating every compressed block into a buffer of its decoded size, a memcpy of each rectangle's
// decoded pixels into a 1920 x 1080 frame, and tjDecompress2 of the JPEG rectangles.
void reference(benchmark::State& state, const char* name)
{
    const Recording* record = recording(state, name);
    if (record == nullptr)
        return;
    std::vector<uint8_t> output(1 << 24);
    std::vector<uint8_t> frame(1920 * 1080 * 4);
    std::vector<uint8_t> source(1920 * 1080 * 4, 0x5A);
    tjhandle jpeg = tjInitDecompress();
    for (auto _ : state) {
        z_stream streams[5] {};
        bool ready[5] {};
        for (const Segment& segment : record->segments) {
            if (segment.kind == 'R') {
                if (ready[1 + segment.stream])
                    inflateEnd(&streams[1 + segment.stream]);
                ready[1 + segment.stream] = false;
            } else if (segment.kind == 'Z') {
                z_stream& stream = streams[segment.stream];
                if (!ready[segment.stream]) {
                    inflateInit(&stream);
                    ready[segment.stream] = true;
                }
                stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(segment.input.data()));
                stream.avail_in = uInt(segment.input.size());
                stream.next_out = output.data();
                stream.avail_out = uInt(std::min<size_t>(segment.output, output.size()));
                inflate(&stream, Z_SYNC_FLUSH);
            } else if (segment.kind == 'P') {
                std::memcpy(frame.data(), source.data(), std::min<size_t>(segment.output, frame.size()));
            } else if (segment.kind == 'J') {
                int width = 0, height = 0, subsampling = 0, colourspace = 0;
                auto* data = reinterpret_cast<const unsigned char*>(segment.input.data());
                tjDecompressHeader3(jpeg, data, segment.input.size(), &width, &height, &subsampling, &colourspace);
                tjDecompress2(jpeg, data, segment.input.size(), output.data(), width, width * 4, height, TJPF_RGBA, 0);
            }
        }
        for (int i = 0; i < 5; ++i) {
            if (ready[i])
                inflateEnd(&streams[i]);
        }
        benchmark::DoNotOptimize(frame.data());
    }
    tjDestroy(jpeg);
    state.SetBytesProcessed(int64_t(state.iterations() * record->stream.size()));
}

// The JPEG rectangles alone: the engine's path (the image decoder into a bitmap, then the framebuffer)
// against tjDecompress2 into a buffer.
void jpegEngine(benchmark::State& state)
{
    const Recording* record = recording(state, "tight-jpeg");
    if (record == nullptr)
        return;
    NSmartPtr<RFBFramebuffer> framebuffer = RFBFramebuffer::create(kRFBFramebufferOwnBitmap);
    framebuffer->setInternalFormat(kNBitmapFormatRGBA32);
    framebuffer->setPhysicalSize(1920, 1080);
    for (auto _ : state) {
        for (const Segment& segment : record->segments) {
            if (segment.kind != 'J')
                continue;
            NSmartPtr<NData> data
                = NConstData::dataWithBytesNoCopy(const_cast<char*>(segment.input.data()), segment.input.size(), false);
            NSmartPtr<NBitmapGeneric> image = NBitmapGeneric::bitmapWithFormat(kNBitmapFormatRGBA32);
            NImageDecoder::decodeImage(data.get(), image.get());
            NIntSize size = image->size();
            framebuffer->putPixelsRGBAStride(
                image->data(), { 0, 0, size.width, size.height }, int32_t(image->bytesPerRow() / 4));
        }
    }
}

void jpegTurbo(benchmark::State& state)
{
    const Recording* record = recording(state, "tight-jpeg");
    if (record == nullptr)
        return;
    std::vector<uint8_t> output(1920 * 1080 * 4);
    tjhandle jpeg = tjInitDecompress();
    for (auto _ : state) {
        for (const Segment& segment : record->segments) {
            if (segment.kind != 'J')
                continue;
            int width = 0, height = 0, subsampling = 0, colourspace = 0;
            auto* data = reinterpret_cast<const unsigned char*>(segment.input.data());
            tjDecompressHeader3(jpeg, data, segment.input.size(), &width, &height, &subsampling, &colourspace);
            tjDecompress2(jpeg, data, segment.input.size(), output.data(), width, width * 4, height, TJPF_RGBA, 0);
        }
    }
    tjDestroy(jpeg);
}

} // namespace

BENCHMARK_CAPTURE(engineDecode, zrle, "zrle")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(reference, zrle, "zrle")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(engineDecode, hextile, "hextile")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(reference, hextile, "hextile")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(engineDecode, tight, "tight")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(reference, tight, "tight")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(engineDecode, tight_jpeg, "tight-jpeg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(reference, tight_jpeg, "tight-jpeg")->Unit(benchmark::kMillisecond);
BENCHMARK(jpegEngine)->Unit(benchmark::kMillisecond);
BENCHMARK(jpegTurbo)->Unit(benchmark::kMillisecond);
