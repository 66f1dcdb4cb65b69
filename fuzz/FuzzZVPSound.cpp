// What a server sends on the SOUND channel, and the coded audio inside it. The first byte picks the path: the
// message bodies of a length-prefixed stream through the decoder of their type, whose result must write and read
// back the same bytes, and through the client (no output, no channel: replies fail quietly); or the rest as
// packets of 1 to 256 bytes for the Opus, AAC or MP3 decoder. Nothing may crash, hang or grow without bound.
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

#include "CvShared/NBinaryCoder.h"
#include "CvShared/NReadByteBuffer.h"
#include "fuzz/FuzzSupport.h"
#include "media/NOpusCodec.h"
#include "media/linux/NAVAudioCodec.h"
#include "zvp/ZVPChannelMessage.h"
#include "zvp/ZVPSoundClientImpl.h"
#include "zvp/ZVPSoundMessages.h"

namespace {

std::vector<uint8_t> written(MDataCoding* message)
{
    auto encoder = nMake<NBinaryEncoder>();
    if (message->encodeWithEncoder(encoder.get()) < 0)
        return {};
    return std::vector<uint8_t>(encoder->buffer()->bytes(), encoder->buffer()->bytes() + encoder->buffer()->length());
}

// A decoded message writes bytes that decode to a message writing the same bytes.
void checkRoundTrip(const uint8_t* bytes, uint64_t length)
{
    NBinaryDecoder decoder;
    uint8_t type = 0;
    if (ZVPScheme::readType(&decoder, bytes, length, &type) < 0)
        return;
    NSmartPtr<NObject> message = ZVPSoundMessageForType(type);
    auto* coding = queryInterfaceAs<MDataCoding>(message.get());
    if (coding == nullptr || coding->decodeWithDecoder(&decoder) < 0)
        return;
    const std::vector<uint8_t> first = written(coding);
    if (first.empty())
        return;
    NBinaryDecoder again;
    uint8_t secondType = 0;
    ZV_FUZZ_CHECK(ZVPScheme::readType(&again, first.data(), first.size(), &secondType) >= 0 && secondType == type);
    NSmartPtr<NObject> copy = ZVPSoundMessageForType(type);
    auto* copyCoding = queryInterfaceAs<MDataCoding>(copy.get());
    // Text that is no UTF-8 reads as null, which the writer leaves out or refuses: such a copy may fail.
    if (copyCoding->decodeWithDecoder(&again) < 0)
        return;
    ZV_FUZZ_CHECK(written(copyCoding) == first);
}

void eachBody(const uint8_t* bytes, uint64_t length, const std::function<void(const uint8_t*, uint64_t)>& visit)
{
    NReadByteBuffer reader { bytes, length, 0 };
    while (reader.position < reader.length) {
        int64_t size = 0;
        if (reader.readVarint(&size) < 0 || size < 0 || static_cast<uint64_t>(size) > reader.length - reader.position)
            return;
        visit(bytes + reader.position, static_cast<uint64_t>(size));
        reader.position += static_cast<uint64_t>(size);
    }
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
    eachBody(input.bytes, input.length, checkRoundTrip);
    // The client takes every body as the channel delivers it; without an output nothing is played.
    auto client = nMake<ZVPSoundClientImpl>();
    client->setOutputFactory([]() -> NSmartPtr<NAudioOut> { return nullptr; });
    eachBody(input.bytes, input.length,
        [&](const uint8_t* body, uint64_t length) { (void)client->onMessage(body, length); });
    client->stop();
    return 0;
}
