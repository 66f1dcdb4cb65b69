// What a server sends on the VIDEO channel: the channel's byte stream (length-prefixed messages), cut into
// deliveries by the first byte, handed to the VIDEO client as the transport would; every message body also
// goes through the decoder of its type, whose result must write and read back the same bytes. The client's
// thread starts at a display information and is stopped at the end. Nothing may crash, hang or grow
// without bound.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "CvShared/io/NBinaryCoder.h"
#include "CvShared/io/NReadByteBuffer.h"
#include "fuzz/FuzzChannelSupport.h"
#include "net/MMultichannel.h"
#include "zvp/channels/ZVPChannelMessage.h"
#include "zvp/channels/ZVPVideoClientImpl.h"
#include "zvp/channels/ZVPVideoMessages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ZvFuzzInput input { data, size };
    const uint8_t choice = input.takeByte();
    const uint64_t piece = 1 + choice;
    fuzzEachChannelBody(input.bytes, input.length, [](const uint8_t* body, uint64_t size) {
        fuzzCheckChannelRoundTrip(body, size, ZVPVideoMessageForType);
    });
    auto destination = nMake<ZVPTransportDest>();
    destination->setMultichannelDest(nMake<FuzzDiscardingChannels>().get());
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
