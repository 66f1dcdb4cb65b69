// What a server sends on "drdynvc" and "rail": records of a channel byte (bit 0: rail) and a u16 length, each a
// whole PDU through the static channel manager to the dynamic channel manager (a test listener and the touch input
// plug-in listening) or to the remote application channel. Every PDU the client answers with must fit the drdynvc
// chunk size, and no message may reach a listener past the 64 MiB bound.
#include <string>

#include "fuzz/FuzzSupport.h"
#include "rdp/channels/RDPChanMan.h"
#include "rdp/channels/RDPChannelPlugins.h"
#include "rdp/channels/RDPEIPlugin.h"
#include "rdp/channels/RDPRail.h"
#include "rdp/core/freerdp.h"
#include "rdp/core/settings.h"
#include "tests/rdp/RdpDvcTestListener.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto instance = nMake<freerdp>();
    if (!instance->newContext())
        return 0;
    rdpSettings* settings = instance->context->settings;
    auto manager = nMake<RDPChanMan>();
    auto dynamic = nMake<RDPDRDynVCPlugin>();
    dynamic->setContext(instance->context);
    auto listener = nMake<RdpDvcTestListener>("A", false);
    listener->onData = [](uint32_t, const uint8_t*, uint32_t size) { ZV_FUZZ_CHECK(size <= kDrdynvcMaxMessage); };
    // Every message the listener gets is answered, so that writes run against the server's creates and closes.
    auto touch = nMake<RDPEIPlugin>();
    touch->setClock([] { return uint64_t(0); });
    dynamic->addDynamicPlugin(listener.get());
    dynamic->addDynamicPlugin(touch.get());
    auto rail = nMake<railPlugin>(RailSettings { "||app", "", "" });
    rail->setClock([] { return uint64_t(0); }, false);
    manager->loadPlugin(settings, dynamic.get());
    manager->loadPlugin(settings, rail.get());
    manager->pre_connect(instance.get());
    for (uint32_t i = 0; i < settings->channelCount; ++i)
        settings->channelDefArray[i].channelId = uint16_t(1004 + i);
    instance->channelSend = [](freerdp*, uint16_t id, const uint8_t*, size_t length) {
        if (id == 1004)
            ZV_FUZZ_CHECK(length <= kDrdynvcChunkSize);
        return true;
    };
    manager->post_connect(instance.get());
    size_t at = 0;
    while (at + 3 <= size) {
        const int channel = data[at] & 1;
        const size_t length = std::min<size_t>(size_t(data[at + 1] | data[at + 2] << 8), size - at - 3);
        if (length != 0)
            manager->channel_data(
                instance.get(), uint32_t(1004 + channel), data + at + 3, length, 0x03, uint32_t(length));
        if (data[at] & 2)
            for (const auto& [id, open] : listener->channels) {
                (void)open;
                listener->write(id, std::vector<uint8_t>(data[at] >> 2, 0x5A));
                break;
            }
        manager->check_fds(instance.get());
        while (RDP_EVENT* event = manager->pop_event())
            rdp_channel_event_free(event);
        at += 3 + length;
    }
    manager->close(instance.get());
    return 0;
}
