// What a server sends on the SOUND channel, and the coded audio inside it. The first byte picks the path: the
// message bodies of a length-prefixed stream through the decoder of their type, whose result must write and read
// back the same bytes, and through the client (no output, no channel: replies fail quietly); or the rest as
// packets of 1 to 256 bytes for the Opus, AAC or MP3 decoder. Nothing may crash, hang or grow without bound.
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

#include "CvShared/io/NBinaryCoder.h"
#include "CvShared/io/NReadByteBuffer.h"
#include "fuzz/FuzzChannelSupport.h"
#include "media/NOpusCodec.h"
#include "media/linux/NAVAudioCodec.h"
#include "zvp/channels/ZVPChannelMessage.h"
#include "zvp/channels/ZVPSoundClientImpl.h"
#include "zvp/channels/ZVPSoundMessages.h"

namespace {

void checkRoundTrip(const uint8_t* bytes, uint64_t length)
{
    fuzzCheckChannelRoundTrip(bytes, length, ZVPSoundMessageForType);
}

void decodePackets(const uint8_t* bytes, uint64_t length, uint8_t choice)
{
    NSmartPtr<NAudioDecoder> decoder;
    NSmartPtr<NMutableMediaType> type;
    const int32_t channels = 1 + (choice & 1);
    switch ((choice >> 1) % 3) {
    case 0:
        decoder = nMake<NOpusDecoder>();
        type = NMutableMediaType::createAudioType(kNMediaTypeOpus);
        type->setInt(kNMediaTypeSampleRate, 48000);
        break;
    case 1:
        decoder = nMake<NAVAudioDecoder>();
        type = NMutableMediaType::createAudioType(kNMediaTypeMP4A);
        type->setInt(kNMediaTypeSampleRate, 44100);
        break;
    default:
        decoder = nMake<NAVAudioDecoder>();
        type = NMutableMediaType::createAudioType(kNMediaTypeMP3);
        type->setInt(kNMediaTypeSampleRate, (choice & 8) != 0 ? 22050 : 44100);
        break;
    }
    type->setInt(kNMediaTypeChannels, channels);
    if (decoder->setInputType(type) < 0)
        std::abort();
    ZvFuzzInput input { bytes, length };
    while (input.length > 0) {
        const uint64_t size = std::min<uint64_t>(1 + input.takeByte(), input.length);
        const uint64_t flags = (size & 7) == 0 ? uint64_t(kNMediaSampleReset) : 0;
        (void)decoder->pushSample(NMediaSample::createWithBytes(type, input.bytes, size, flags, nullptr, 0.0).get());
        input.bytes += size;
        input.length -= size;
        (void)decoder->pullSample();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ZvFuzzInput input { data, size };
    const uint8_t choice = input.takeByte();
    if ((choice & 0x80) != 0) {
        decodePackets(input.bytes, input.length, choice);
        return 0;
    }
    fuzzEachChannelBody(input.bytes, input.length, checkRoundTrip);
    // The client takes every body as the channel delivers it; without an output nothing is played.
    auto client = nMake<ZVPSoundClientImpl>();
    client->setOutputFactory([]() -> NSmartPtr<NAudioOut> { return nullptr; });
    fuzzEachChannelBody(input.bytes, input.length,
        [&](const uint8_t* body, uint64_t length) { (void)client->onMessage(body, length); });
    client->stop();
    return 0;
}
