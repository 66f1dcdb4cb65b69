// What a server sends on the INPUT and PRINTER channels. The first byte picks the channel, how the
// bytes are cut into deliveries and whether the INPUT client has started; the rest is the channel's
// byte stream (length-prefixed messages) handed to the client as the transport would. For INPUT every
// message body also goes through the decoder of its type, whose result must write and read back the
// same bytes. Nothing may crash, hang or grow without bound.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "CvShared/io/NBinaryCoder.h"
#include "fuzz/FuzzChannelSupport.h"
#include "net/MMultichannel.h"
#include "zvp/channels/ZVPChannelMessage.h"
#include "zvp/channels/ZVPInputClientImpl.h"
#include "zvp/channels/ZVPInputMessages.h"
#include "zvp/channels/ZVPPrinterClient.h"

namespace {

void checkRoundTrip(const uint8_t* bytes, uint64_t length)
{
    fuzzCheckChannelRoundTrip(bytes, length, ZVPInputMessageForType);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ZvFuzzInput input { data, size };
    const uint8_t choice = input.takeByte();
    const uint64_t piece = 1 + (choice >> 2);
    auto destination = nMake<ZVPTransportDest>();
    destination->setMultichannelDest(nMake<FuzzDiscardingChannels>().get());
    auto source = nMake<ZVPTransportSrc>(nullptr);
    NSmartPtr<ZVPClientModule> module;
    NSmartPtr<ZVPInputClientImpl> inputClient;
    if ((choice & 1) == 0) {
        inputClient = nMake<ZVPInputClientImpl>();
        (void)inputClient->start(source.get(), destination.get());
        module = inputClient;
    } else {
        auto printer = nMake<ZVPPrinterClient>();
        printer->start(source.get(), destination.get());
        module = printer;
    }
    module->setMessageLimit(1 << 16);
    const int64_t channel = module->channelId();
    module->onOpenConfirm(destination.get(), channel, 0);
    if (inputClient && (choice & 2) != 0) {
        // Started with every tablet type, so that the sends after the stream run their full paths.
        const uint8_t caps[] = { 0x14, 0x00, 0x02, 0x10, 0x02, 0x30, 0x18, 0x30, 0x1a, 0x30, 0x1c };
        (void)module->onData(channel, caps, sizeof caps);
    }
    if (inputClient)
        fuzzEachChannelBody(input.bytes, input.length, checkRoundTrip);
    for (uint64_t at = 0; at < input.length; at += piece) {
        const uint64_t count = std::min<uint64_t>(piece, input.length - at);
        if (module->onData(channel, input.bytes + at, count) < 0)
            break;
    }
    if (inputClient) {
        (void)inputClient->sendMouse(1, 0, 1, 2, 3, 4, 5);
        (void)inputClient->sendTabletPoint(NTabletPointEvent {});
    }
    module->onChannelClosed(channel);
    if (inputClient)
        inputClient->stop();
    else
        static_cast<ZVPPrinterClient*>(module.get())->stop();
    destination->cancel();
    source->cancel();
    return 0;
}
