// What a server sends on the graphics pipeline channel: messages of a 16-bit length and that many bytes, each RDP
// 8.0 segmented data and then PDUs, through one plug-in with the client context over a 64 x 64 drawing surface;
// a length with the top bit set closes and re-opens the channel first.
#include <cstring>

#include "fuzz/FuzzSupport.h"
#include "rdp/channels/RDPGFXClientContext.h"
#include "rdp/channels/RDPGFXPlugin.h"
#include "rdp/gdi/GdiSurface.h"

namespace {

class NullChannel : public NObject, public ZVWTSVirtualChannel {
    N_CLASS_NAME(NullChannel)
public:
    N_QUERY_INTERFACE(NObject, ZVWTSVirtualChannel)
    uint32_t Write(uint32_t size, const uint8_t* data, void*) override
    {
        ZV_FUZZ_CHECK(size >= 8 && (data[0] == 13 || data[0] == 18));
        return 0;
    }
    uint32_t Close() override { return 0; }
    uint32_t GetChannelId() override { return 3; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto plugin = nMake<RDPGFXPlugin>();
    rdpGdi gdi(64, 64);
    auto context = nMake<RDPGFXClientContext>(plugin.get(), &gdi, nullptr, size > 0 && (data[0] & 1));
    // The desktop stays 64 x 64 whatever the server resets it to.
    plugin->setClientContext(context.get());
    auto channel = nMake<NullChannel>();
    plugin->channelOpened(channel.get());
    size_t at = 0;
    while (at + 2 <= size) {
        size_t length = size_t(data[at] | data[at + 1] << 8);
        at += 2;
        if (length & 0x8000) {
            plugin->channelClosed();
            plugin->channelOpened(channel.get());
            length &= 0x7FFF;
        }
        if (length > size - at)
            length = size - at;
        plugin->receive(data + at, uint32_t(length));
        at += length;
    }
    ZV_FUZZ_CHECK(gdi.primary.size() == size_t(64) * 64 * 4);
    plugin->Terminated();
    plugin->setClientContext(nullptr);
    return 0;
}
