// Channel chunks into the static channel manager: each record is flags (u8), a total length (u32) and a chunk of
// up to 255 bytes (u8 length), on one of two channels ("cliprdr" and another, whose caps differ). Every PDU the
// plug-ins get must be at most its announced total and within its channel's cap.
#include <string>

#include "fuzz/FuzzSupport.h"
#include "rdp/channels/RDPChanMan.h"
#include "rdp/channels/RDPSVCPlugin.h"
#include "rdp/core/freerdp.h"
#include "rdp/core/settings.h"

namespace {

class CheckingPlugin : public RDPSVCPlugin {
    N_CLASS_NAME(CheckingPlugin)
public:
    N_QUERY_INTERFACE(RDPSVCPlugin)
    explicit CheckingPlugin(const char* name)
        : m_name(name)
    {
    }
    void onConnected() override { }
    void onReceive(NSmartPtr<wStream> stream) override
    {
        ZV_FUZZ_CHECK(stream->position() == 0);
        ZV_FUZZ_CHECK(stream->length() <= maximumPduSize());
        ZV_FUZZ_CHECK(stream->length() <= lastTotal);
    }
    void onEvent(RDP_EVENT* event) override { rdp_channel_event_free(event); }
    void onTerminated() override { }
    bool usesWorkerThread() const override { return false; }
    const char* channelName() const override { return m_name.c_str(); }
    uint32_t channelOptions() const override { return 0xC0000000; }
    uint32_t lastTotal = 0;

protected:
    ~CheckingPlugin() override = default;

private:
    std::string m_name;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto instance = nMake<freerdp>();
    if (!instance->newContext())
        return 0;
    rdpSettings* settings = instance->context->settings;
    auto manager = nMake<RDPChanMan>();
    NSmartPtr<CheckingPlugin> plugins[2] = { nMake<CheckingPlugin>("cliprdr"), nMake<CheckingPlugin>("rdpsnd") };
    for (auto& plugin : plugins)
        manager->loadPlugin(settings, plugin.get());
    manager->pre_connect(instance.get());
    for (uint32_t i = 0; i < settings->channelCount; ++i)
        settings->channelDefArray[i].channelId = uint16_t(1004 + i);
    manager->post_connect(instance.get());
    size_t at = 0;
    while (at + 6 <= size) {
        const uint8_t flags = data[at];
        const uint32_t total = uint32_t(data[at + 1]) | uint32_t(data[at + 2]) << 8 | uint32_t(data[at + 3]) << 16
            | uint32_t(data[at + 4]) << 24;
        const size_t length = std::min<size_t>(data[at + 5], size - at - 6);
        const int channel = flags & 0x80 ? 1 : 0;
        // The check allows a PDU shorter than its total (the last flag ends it) but never a longer one; a suspend or
        // resume chunk starts nothing.
        if ((flags & 0x01) && !(flags & 0x60))
            plugins[channel]->lastTotal = total;
        // Flags 0x01 first, 0x02 last, 0x20 suspend, 0x40 resume; the top bit picks the channel.
        manager->channel_data(instance.get(), uint32_t(1004 + channel), data + at + 6, length, flags & 0x7F, total);
        at += 6 + length;
    }
    manager->close(instance.get());
    return 0;
}
