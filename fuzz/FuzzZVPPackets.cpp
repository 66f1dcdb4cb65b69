// The packet layer as a peer sends it: the first byte picks the control framing and the read size, the
// rest goes through the transport source in the packet layer, with handlers on channels 1 and 2 that
// reassemble channel messages like the channel modules do. Every packet must be consumed or refused;
// nothing may hang or grow past the limits.
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "zvp/wire/ZVPClientModule.h"
#include "zvp/wire/ZVPTransportSrc.h"

namespace {

class FuzzModule final : public ZVPClientModule {
    N_CLASS_NAME(FuzzModule)
public:
    N_QUERY_INTERFACE(ZVPClientModule)
    uint64_t total = 0;
    void onOpenConfirm(ZVPTransportDest*, int64_t, int64_t) override { }
    void onChannelOwnerEvent() override { }
    int32_t onMessage(const uint8_t*, uint64_t length) override
    {
        total += length;
        return length == 3 ? -5 : 0;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ZvFuzzInput input { data, size };
    const uint8_t choice = input.takeByte();
    auto stream = nMake<test::ChunkedInputStream>(
        std::string(reinterpret_cast<const char*>(input.bytes), input.length), 1 + (choice >> 1), (choice & 0x40) != 0);
    auto source = nMake<ZVPTransportSrc>(nullptr);
    source->setInputStream(stream.get());
    if ((choice & 1) != 0)
        source->enableVarintFraming();
    source->startMultichannel();
    // Timestamps in the input would pace the reads in real time: the clock runs as fast as it can.
    source->setPlaybackSpeed(INT64_MAX, 1);
    auto module = nMake<FuzzModule>();
    module->setMessageLimit(1 << 16);
    int64_t channel = 0;
    (void)module->openChannel(source.get(), nullptr, nullptr, &channel);
    (void)module->openChannel(source.get(), nullptr, nullptr, &channel);
    // Reads are bounded so that a slow input cannot run for ever.
    const uint64_t bound = 4 * input.length + 64;
    for (uint64_t reads = 0; reads < bound; ++reads) {
        const int32_t result = source->readOnce(0);
        if (result == kNResultEOF)
            break;
        if (result < 0 && result != kNResultInsufficientData && result != kNResultOverflow)
            break;
        // After the end record the source reads nothing more; each further read only waits.
        if (source->isRecordingEnded())
            break;
    }
    source->cancel();
    return 0;
}
