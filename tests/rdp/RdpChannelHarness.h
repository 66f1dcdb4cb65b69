// A loopback channel harness: a client instance whose channel list the manager fills, MCS ids given as a server
// would join them, the core's send replaced by a recorder of whole client PDUs, and the clipboard plug-in with the
// connection's clipboard bridge on top. settle() runs what the session loop runs until nothing is left to do.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "rdp/channels/RDPChanMan.h"
#include "rdp/channels/RDPChannelPlugins.h"
#include "rdp/client/RDPClipboardBridge.h"
#include "rdp/core/freerdp.h"
#include "rdp/core/settings.h"

class RdpChannelHarness {
public:
    static constexpr uint16_t kFirstChannelId = 1004;

    // The plug-ins to load before the clipboard one (may be empty); withClipboard loads a cliprdrPlugin.
    explicit RdpChannelHarness(bool withClipboard = true, std::vector<NSmartPtr<RDPSVCPlugin>> others = {})
        : instance(nMake<freerdp>())
        , manager(nMake<RDPChanMan>())
    {
        instance->newContext();
        settings = instance->context->settings;
        instance->channelSend = [this](freerdp*, uint16_t id, const uint8_t* data, size_t size) {
            std::vector<uint8_t> pdu(data, data + size);
            sentIds.push_back(id);
            sent.push_back(pdu);
            if (onSend)
                onSend(id, pdu);
            return true;
        };
        for (auto& plugin : others)
            manager->loadPlugin(settings, plugin.get());
        if (withClipboard) {
            clipboard = nMake<cliprdrPlugin>();
            manager->loadPlugin(settings, clipboard.get());
        }
        manager->pre_connect(instance.get());
        for (uint32_t i = 0; i < settings->channelCount; ++i)
            settings->channelDefArray[i].channelId = uint16_t(kFirstChannelId + i);
        bridge.sendEvent = [this](RDP_EVENT* event) { return manager->send_event(event); };
        manager->post_connect(instance.get());
    }
    ~RdpChannelHarness() { manager->close(instance.get()); }

    // The MCS id of a channel by name, or 0.
    uint16_t channelId(const char* name) const
    {
        for (uint32_t i = 0; i < settings->channelCount; ++i)
            if (std::strncmp(settings->channelDefArray[i].name, name, 8) == 0)
                return settings->channelDefArray[i].channelId;
        return 0;
    }
    int32_t chunk(uint32_t flags, uint32_t total, const std::string& bytes, const char* channel = "cliprdr")
    {
        return manager->channel_data(instance.get(), channelId(channel),
            reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), flags, total);
    }
    int32_t pdu(const std::string& bytes) { return chunk(0x03, uint32_t(bytes.size()), bytes); }

    // Until the plug-ins are idle and no write or event is left: writes go to the recorder, events to the
    // bridge (seen first by onEvent). False when a plug-in did not come to rest in time.
    bool settle(double seconds = 10)
    {
        for (int round = 0; round < 1000; ++round) {
            if (clipboard && !clipboard->waitIdle(seconds))
                return false;
            const bool pending = manager->check_fds(instance.get());
            bool events = false;
            while (RDP_EVENT* event = manager->pop_event()) {
                events = true;
                if (onEvent)
                    onEvent(event);
                if (event->eventClass == RDP_EVENT_CLASS_CLIPRDR)
                    bridge.processChannelEvent(event);
                rdp_channel_event_free(event);
            }
            if (!pending && !events && (!clipboard || clipboard->waitIdle(0))
                && !manager->check_fds(instance.get()))
                return true;
        }
        return false;
    }

    NSmartPtr<freerdp> instance;
    rdpSettings* settings = nullptr;
    NSmartPtr<RDPChanMan> manager;
    NSmartPtr<cliprdrPlugin> clipboard;
    RDPClipboardBridge bridge;
    std::vector<std::vector<uint8_t>> sent;
    std::vector<uint16_t> sentIds;
    std::function<void(uint16_t, const std::vector<uint8_t>&)> onSend;
    std::function<void(const RDP_EVENT*)> onEvent;
};

// Clipboard PDUs as a server sends them.
inline std::string cliprdrPdu(uint16_t type, uint16_t flags, const std::string& body)
{
    std::string pdu;
    for (uint32_t value : { uint32_t(type) | uint32_t(flags) << 16, uint32_t(body.size()) })
        for (int i = 0; i < 4; ++i)
            pdu += char(value >> (8 * i));
    return pdu + body;
}

inline std::string le32String(uint32_t value)
{
    std::string out;
    for (int i = 0; i < 4; ++i)
        out += char(value >> (8 * i));
    return out;
}

inline std::string utf16String(const std::string& ascii, bool terminated = true)
{
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    if (terminated)
        out += std::string(2, '\0');
    return out;
}

// The server's capabilities (general set, version 2, the given flags) and Monitor Ready.
inline std::string cliprdrCaps(uint32_t generalFlags)
{
    std::string body = std::string("\x01\x00\x00\x00\x01\x00\x0c\x00", 8) + le32String(2) + le32String(generalFlags);
    return cliprdrPdu(7, 0, body);
}
