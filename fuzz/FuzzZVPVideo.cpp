// What a server sends on the VIDEO channel: the channel's byte stream (length-prefixed messages), cut into
// deliveries by the first byte, handed to the VIDEO client as the transport would; every message body also
// goes through the decoder of its type, whose result must write and read back the same bytes. The client's
// thread starts at a display information and is stopped at the end. Nothing may crash, hang or grow
// without bound.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "CvShared/NBinaryCoder.h"
#include "CvShared/NReadByteBuffer.h"
#include "fuzz/FuzzSupport.h"
#include "net/MMultichannel.h"
#include "zvp/ZVPChannelMessage.h"
#include "zvp/ZVPVideoClientImpl.h"
#include "zvp/ZVPVideoMessages.h"

namespace {

class DiscardingOutput final : public NOutputStream {
    N_CLASS_NAME(DiscardingOutput)
public:
    N_QUERY_INTERFACE(NOutputStream)
    int32_t write(const void*, uint64_t) override { return 0; }
};

class DiscardingChannels final : public NObject, public MMultichannelDest {
    N_CLASS_NAME(DiscardingChannels)
public:
    N_QUERY_INTERFACE(NObject, MMultichannelDest)
    NSmartPtr<NOutputStream> openChannel(int64_t) override { return m_output; }
    int32_t sendMessage(int64_t, const void*, uint64_t, double) override { return -1; }

private:
    NSmartPtr<NOutputStream> m_output = nMake<DiscardingOutput>();
};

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
    NSmartPtr<NObject> message = ZVPVideoMessageForType(type);
    auto* coding = queryInterfaceAs<MDataCoding>(message.get());
    if (coding == nullptr || coding->decodeWithDecoder(&decoder) < 0)
        return;
    const std::vector<uint8_t> first = written(coding);
    if (first.empty())
        return;
    NBinaryDecoder again;
    uint8_t secondType = 0;
    if (ZVPScheme::readType(&again, first.data(), first.size(), &secondType) < 0 || secondType != type)
        std::abort();
    NSmartPtr<NObject> copy = ZVPVideoMessageForType(type);
    auto* copyCoding = queryInterfaceAs<MDataCoding>(copy.get());
    // Text that is no UTF-8 reads as none, which the writer leaves out: such a copy may fail.
    if (copyCoding->decodeWithDecoder(&again) < 0)
        return;
    if (written(copyCoding) != first)
        std::abort();
}

void eachBody(const uint8_t* bytes, uint64_t length)
{
    NReadByteBuffer reader { bytes, length, 0 };
    while (reader.position < reader.length) {
        int64_t size = 0;
        if (reader.readVarint(&size) < 0 || size < 0 || static_cast<uint64_t>(size) > reader.length - reader.position)
            return;
        checkRoundTrip(bytes + reader.position, static_cast<uint64_t>(size));
        reader.position += static_cast<uint64_t>(size);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ZvFuzzInput input { data, size };
    const uint8_t choice = input.takeByte();
    const uint64_t piece = 1 + choice;
    eachBody(input.bytes, input.length);
    auto destination = nMake<ZVPTransportDest>();
    destination->setMultichannelDest(nMake<DiscardingChannels>().get());
    auto source = nMake<ZVPTransportSrc>(nullptr);
    auto client = nMake<ZVPVideoClientImpl>();
    (void)client->start(source.get(), destination.get(), nullptr);
    client->setMessageLimit(1 << 16);
    const int64_t channel = client->channelId();
    client->onOpenConfirm(destination.get(), channel, 0);
    for (uint64_t at = 0; at < input.length; at += piece) {
        const uint64_t count = std::min<uint64_t>(piece, input.length - at);
        if (client->onData(channel, input.bytes + at, count) < 0)
            break;
    }
    client->onChannelClosed(channel);
    client->stop();
    destination->cancel();
    source->cancel();
    return 0;
}
