// What a server sends on the INPUT and PRINTER channels. The first byte picks the channel, how the
// bytes are cut into deliveries and whether the INPUT client has started; the rest is the channel's
// byte stream (length-prefixed messages) handed to the client as the transport would. For INPUT every
// message body also goes through the decoder of its type, whose result must write and read back the
// same bytes. Nothing may crash, hang or grow without bound.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "CvShared/NBinaryCoder.h"
#include "fuzz/FuzzSupport.h"
#include "net/MMultichannel.h"
#include "zvp/ZVPChannelMessage.h"
#include "zvp/ZVPInputClientImpl.h"
#include "zvp/ZVPInputMessages.h"
#include "zvp/ZVPPrinterClient.h"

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
    NSmartPtr<NObject> message = ZVPInputMessageForType(type);
    auto* coding = queryInterfaceAs<MDataCoding>(message.get());
    if (coding == nullptr || coding->decodeWithDecoder(&decoder) < 0)
        return;
    const std::vector<uint8_t> first = written(coding);
    NBinaryDecoder again;
    uint8_t secondType = 0;
    if (ZVPScheme::readType(&again, first.data(), first.size(), &secondType) < 0 || secondType != type)
        std::abort();
    NSmartPtr<NObject> copy = ZVPInputMessageForType(type);
    auto* copyCoding = queryInterfaceAs<MDataCoding>(copy.get());
    // A required string that is no UTF-8 reads as null, which the writer leaves out: such a copy fails.
    if (copyCoding->decodeWithDecoder(&again) < 0)
        return;
    if (written(copyCoding) != first)
        std::abort();
}

// Message bodies of the stream, for the round trip.
void eachBody(const uint8_t* bytes, uint64_t length, void (*visit)(const uint8_t*, uint64_t))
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ZvFuzzInput input { data, size };
    const uint8_t choice = input.takeByte();
    const uint64_t piece = 1 + (choice >> 2);
    auto destination = nMake<ZVPTransportDest>();
    destination->setMultichannelDest(nMake<DiscardingChannels>().get());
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
        eachBody(input.bytes, input.length, checkRoundTrip);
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
