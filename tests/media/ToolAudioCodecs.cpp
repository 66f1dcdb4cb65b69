// zvtool media audio-encode, audio-decode and audio-decoders: the audio codecs between WAV files and packet files
// (each packet behind its 4-byte little-endian length), and which registered decoder takes a type.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "CvShared/core/NClassFactory.h"
#include "ZvTool.h"
#include "media/NMediaTransform.h"
#include "tests/media/ToolWave.h"

namespace {

using zvtool::Arguments;

uint32_t codecSubtype(const std::string& codec)
{
    if (codec == "opus")
        return kNMediaTypeOpus;
    if (codec == "mp4a")
        return kNMediaTypeMP4A;
    if (codec == "mp3")
        return kNMediaTypeMP3;
    return kNMediaTypeNone;
}

// The first registered implementation of the interface that takes the type through `offer`.
template <class T, class Offer> NSmartPtr<T> firstAccepting(Offer offer, uint64_t* index = nullptr)
{
    NClassFactory* factory = NClassFactory::shared();
    const uint64_t count = factory->implementationCount(kNClassFactoryById, T::kClassName);
    for (uint64_t i = 0; i < count; ++i) {
        NSmartPtr<T> codec = factory->createInstance(kNClassFactoryById, T::kClassName, i).template as<T>();
        if (codec && offer(codec.get()) >= 0) {
            if (index != nullptr)
                *index = i;
            return codec;
        }
    }
    return nullptr;
}

void appendPacket(std::string& out, const NMediaSample* packet)
{
    const uint64_t length = packet->buffer()->length();
    for (int i = 0; i < 4; ++i)
        out += char(length >> (8 * i));
    out.append(reinterpret_cast<const char*>(packet->buffer()->bytes()), length);
}

int audioEncode(const Arguments& arguments)
{
    Arguments words;
    if (!zvtool::checkSyntax(arguments, zvtool::Syntax({ "--codec" }, {}, 2, 2), &words))
        return 2;
    const std::string codec = zvtool::option(arguments, "--codec");
    if (codec != "opus" && codec != "mp4a")
        return zvtool::usageError("--codec is opus or mp4a");
    zvtool::Wave wave;
    if (!zvtool::readWave(words[0], wave))
        return zvtool::usageError("cannot read " + words[0]);
    NSmartPtr<NMediaType> input = NMediaType::createPCMType(wave.channels, wave.rate, wave.bits);
    // The encoder whose output is the codec's and that takes the WAV's PCM.
    NSmartPtr<NMediaType> wanted = NMediaType::createAudioType(codecSubtype(codec));
    NSmartPtr<NAudioEncoder> encoder = firstAccepting<NAudioEncoder>(
        [&](NAudioEncoder* e) { return e->setOutputType(wanted) < 0 ? -1 : e->setInputType(input); });
    if (!encoder)
        return zvtool::resultError(-1);
    const size_t block = size_t(wave.rate / 50) * size_t(wave.channels) * size_t(wave.bits / 8);
    std::string out;
    uint64_t count = 0;
    auto drain = [&] {
        while (NSmartPtr<NMediaSample> packet = encoder->pullSample()) {
            std::printf("packet %llu %llu %.6f\n", static_cast<unsigned long long>(count++),
                static_cast<unsigned long long>(packet->buffer()->length()), packet->time());
            appendPacket(out, packet);
        }
    };
    for (size_t at = 0, n = 0; at < wave.data.size(); at += block, ++n) {
        const size_t length = std::min(block, wave.data.size() - at);
        NSmartPtr<NMediaSample> sample
            = NMediaSample::createWithBytes(input, wave.data.data() + at, length, 0, nullptr, double(n) * 0.02);
        if (int32_t result = encoder->pushSample(sample); result < 0)
            return zvtool::resultError(result);
        drain();
    }
    std::ofstream file(words[1], std::ios::binary);
    file.write(out.data(), std::streamsize(out.size()));
    return file ? 0 : zvtool::resultError(-1);
}

int audioDecode(const Arguments& arguments)
{
    Arguments words;
    if (!zvtool::checkSyntax(arguments, zvtool::Syntax({ "--codec", "--rate", "--channels" }, {}, 2, 2), &words))
        return 2;
    const uint32_t subtype = codecSubtype(zvtool::option(arguments, "--codec"));
    if (subtype == kNMediaTypeNone)
        return zvtool::usageError("--codec is opus, mp4a or mp3");
    int64_t rate = 0, channels = 0;
    if (!zvtool::integerOption(arguments, "--rate", 48000, 1, 384000, rate)
        || !zvtool::integerOption(arguments, "--channels", 2, 1, 8, channels))
        return 2;
    std::ifstream file(words[0], std::ios::binary);
    if (!file)
        return zvtool::usageError("cannot read " + words[0]);
    const std::string in((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    NSmartPtr<NMutableMediaType> type = NMutableMediaType::createAudioType(subtype);
    type->setInt(kNMediaTypeChannels, int32_t(channels));
    type->setInt(kNMediaTypeSampleRate, int32_t(rate));
    NSmartPtr<NAudioDecoder> decoder
        = firstAccepting<NAudioDecoder>([&](NAudioDecoder* d) { return d->setInputType(type); });
    if (!decoder)
        return zvtool::resultError(-1);
    NSmartPtr<NMediaType> output = decoder->outputType();
    zvtool::Wave wave;
    wave.rate = output->intForKey(kNMediaTypeSampleRate);
    wave.channels = output->intForKey(kNMediaTypeChannels);
    wave.bits = 16;
    uint64_t failures = 0;
    for (size_t at = 0, n = 0; at + 4 <= in.size(); ++n) {
        const uint32_t length = uint32_t(uint8_t(in[at])) | uint32_t(uint8_t(in[at + 1])) << 8
            | uint32_t(uint8_t(in[at + 2])) << 16 | uint32_t(uint8_t(in[at + 3])) << 24;
        at += 4;
        if (length > in.size() - at)
            return zvtool::usageError("a packet runs past the end of " + words[0]);
        NSmartPtr<NMediaSample> packet
            = NMediaSample::createWithBytes(type, in.data() + at, length, 0, nullptr, double(n) * 0.02);
        at += length;
        if (decoder->pushSample(packet) < 0)
            ++failures;
        if (NSmartPtr<NMediaSample> pcm = decoder->pullSample())
            wave.data.append(reinterpret_cast<const char*>(pcm->buffer()->bytes()), pcm->buffer()->length());
    }
    std::printf("decoder %s frames %llu failed %llu\n", decoder->name() ? decoder->name()->UTF8String() : "-",
        static_cast<unsigned long long>(wave.data.size() / size_t(2 * wave.channels)),
        static_cast<unsigned long long>(failures));
    return zvtool::writeWave(words[1], wave) ? 0 : zvtool::resultError(-1);
}

int audioDecoders(const Arguments& arguments)
{
    Arguments words;
    if (!zvtool::checkSyntax(arguments, zvtool::Syntax({}, {}, 1, 1), &words))
        return 2;
    NSmartPtr<NMutableMediaType> type = zvtool::mediaTypeFromJSON(words[0]);
    if (!type)
        return zvtool::usageError("TYPEJSON is {\"kind\": K, \"subtype\": S, \"attrs\": [[KEY, VALUE], ...]}");
    uint64_t index = 0;
    NSmartPtr<NAudioDecoder> decoder
        = firstAccepting<NAudioDecoder>([&](NAudioDecoder* d) { return d->setInputType(type); }, &index);
    if (!decoder) {
        std::printf("none\n");
        return 0;
    }
    NSmartPtr<NString> name = decoder->name();
    std::printf("decoder %llu %s\n", static_cast<unsigned long long>(index), name ? name->UTF8String() : "-");
    return 0;
}

} // namespace

ZV_TOOL_COMMAND("media audio-encode", "--codec opus|mp4a IN.wav OUT (20 ms blocks timed from 0)", audioEncode);
ZV_TOOL_COMMAND("media audio-decode", "--codec opus|mp4a|mp3 --rate R --channels C IN OUT.wav", audioDecode);
ZV_TOOL_COMMAND("media audio-decoders", "TYPEJSON", audioDecoders);
