// The SOUND channel's decoders beside the tools of the same libraries on the same streams, in one run: 60 s of
// 48 kHz stereo Opus (made by opusenc) through NOpusDecoder against `opusdec --rate 48000`, and 60 s of AAC (made
// by ffmpeg) through NAVAudioDecoder against `ffmpeg -i x.aac -f null -` (goal for both: within 1.1x). The tools'
// times include starting the process, so they are the harder side to beat on short streams.
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "media/NOpusCodec.h"
#include "media/linux/NAVAudioCodec.h"

namespace {

struct Streams {
    std::string folder;
    std::vector<std::vector<uint8_t>> opus;
    std::vector<std::vector<uint8_t>> aac;
    bool ok = false;
};

std::string slurp(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

bool run(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// The packets of an Ogg stream's first logical stream, headers left out.
std::vector<std::vector<uint8_t>> oggPackets(const std::string& data)
{
    std::vector<std::vector<uint8_t>> packets;
    std::vector<uint8_t> partial;
    for (size_t at = 0; at + 27 <= data.size();) {
        const size_t count = uint8_t(data[at + 26]);
        size_t body = at + 27 + count;
        for (size_t i = 0; i < count && body <= data.size(); ++i) {
            const size_t lace = uint8_t(data[at + 27 + i]);
            partial.insert(partial.end(), data.begin() + std::ptrdiff_t(body),
                data.begin() + std::ptrdiff_t(std::min(body + lace, data.size())));
            body += lace;
            if (lace < 255) {
                packets.push_back(partial);
                partial.clear();
            }
        }
        at = body;
    }
    if (packets.size() >= 2)
        packets.erase(packets.begin(), packets.begin() + 2);
    return packets;
}

std::vector<std::vector<uint8_t>> adtsFrames(const std::string& data)
{
    std::vector<std::vector<uint8_t>> frames;
    for (size_t at = 0; at + 7 <= data.size();) {
        const auto* b = reinterpret_cast<const uint8_t*>(data.data()) + at;
        const size_t length = size_t(b[3] & 3) << 11 | size_t(b[4]) << 3 | size_t(b[5]) >> 5;
        const size_t header = (b[1] & 1) != 0 ? 7 : 9;
        if (length < header || at + length > data.size())
            break;
        frames.emplace_back(b + header, b + length);
        at += length;
    }
    return frames;
}

const Streams& streams()
{
    static Streams s = [] {
        Streams made;
        char folder[] = "/tmp/zvcodecbenchXXXXXX";
        if (::mkdtemp(folder) == nullptr)
            return made;
        made.folder = folder;
        const std::string wav = made.folder + "/music.wav";
        made.ok = run("sox -n -r 48000 -c 2 -b 16 " + wav + " synth 60 sine 440 sine 3150 remix 1 2 vol 0.4")
            && run("opusenc --quiet " + wav + " " + made.folder + "/x.opus")
            && run("ffmpeg -hide_banner -y -i " + wav + " -c:a aac -b:a 128k -f adts " + made.folder + "/x.aac");
        if (made.ok) {
            made.opus = oggPackets(slurp(made.folder + "/x.opus"));
            made.aac = adtsFrames(slurp(made.folder + "/x.aac"));
            made.ok = !made.opus.empty() && !made.aac.empty();
        }
        return made;
    }();
    return s;
}

NSmartPtr<NMediaType> codedType(uint32_t subtype)
{
    NSmartPtr<NMutableMediaType> type = NMutableMediaType::createAudioType(subtype);
    type->setInt(kNMediaTypeChannels, 2);
    type->setInt(kNMediaTypeSampleRate, 48000);
    return type;
}

template <class Decoder> void decodeAll(benchmark::State& state, uint32_t subtype, bool opus)
{
    const Streams& s = streams();
    if (!s.ok) {
        state.SkipWithError("sox, opusenc or ffmpeg missing");
        return;
    }
    const auto& packets = opus ? s.opus : s.aac;
    NSmartPtr<NMediaType> type = codedType(subtype);
    uint64_t bytes = 0;
    for (auto _ : state) {
        auto decoder = nMake<Decoder>();
        decoder->setInputType(type);
        for (const auto& packet : packets) {
            decoder->pushSample(
                NMediaSample::createWithBytes(type, packet.data(), packet.size(), 0, nullptr, 0.0).get());
            if (NSmartPtr<NMediaSample> pcm = decoder->pullSample())
                bytes += pcm->buffer()->length();
        }
    }
    state.counters["seconds_of_audio"] = double(bytes) / 192000.0 / double(state.iterations());
}

void tool(benchmark::State& state, const std::string& command)
{
    const Streams& s = streams();
    if (!s.ok) {
        state.SkipWithError("sox, opusenc or ffmpeg missing");
        return;
    }
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!run(command)) {
            state.SkipWithError(command.c_str());
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

void NOpusDecoder60s(benchmark::State& state)
{
    decodeAll<NOpusDecoder>(state, kNMediaTypeOpus, true);
}

void Opusdec60s(benchmark::State& state)
{
    tool(state, "opusdec --quiet --rate 48000 " + streams().folder + "/x.opus " + streams().folder + "/out.wav");
}

void NAVAudioDecoderAac60s(benchmark::State& state)
{
    decodeAll<NAVAudioDecoder>(state, kNMediaTypeMP4A, false);
}

void FfmpegAac60s(benchmark::State& state)
{
    tool(state, "ffmpeg -hide_banner -loglevel error -i " + streams().folder + "/x.aac -f null -");
}

} // namespace

BENCHMARK(NOpusDecoder60s)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Opusdec60s)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(NAVAudioDecoderAac60s)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FfmpegAac60s)->Unit(benchmark::kMillisecond)->UseManualTime();
