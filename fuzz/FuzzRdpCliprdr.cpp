// What a server sends on the clipboard channel: PDUs (u16 length prefix each) through the channel's PDU handler,
// the events it gives through the clipboard bridge and the RDP clipboard adapter (format lists as promises, data
// into the promised types), and the application's answers back into PDUs. The first byte picks long names.
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "rdp/channels/RDPClipboardChannel.h"
#include "rdp/client/RDPClipboardBridge.h"

namespace {

// The channel with its plug-in's sends kept here: PDUs are checked and dropped, events queued for the bridge.
class LoopbackChannel : public RDPClipboardChannel {
public:
    std::vector<RDP_EVENT*> events;
    void sendPacket(NSmartPtr<wStream> stream) override
    {
        const size_t end = stream->position();
        ZV_FUZZ_CHECK(end >= 8);
        stream->setPosition(4);
        stream->writeUInt32(uint32_t(end - 8));
        stream->setPosition(end);
    }
    void sendEvent(RDP_EVENT* event) override { events.push_back(event); }

protected:
    ~LoopbackChannel() override
    {
        for (RDP_EVENT* event : events)
            rdp_channel_event_free(event);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    auto channel = nMake<LoopbackChannel>();
    channel->start();
    if (data[0] & 1) {
        static const uint8_t caps[] = { 7, 0, 0, 0, 16, 0, 0, 0, 1, 0, 0, 0, 1, 0, 12, 0, 2, 0, 0, 0, 2, 0, 0, 0 };
        channel->processPDU(wStream::wStreamWithBuffer(const_cast<uint8_t*>(caps), sizeof caps, false));
    }
    RDPClipboardBridge bridge;
    bridge.sendEvent = [&](RDP_EVENT* event) {
        channel->processEvent(event);
        return 0;
    };
    auto local = nMake<RDPClipboard>();
    local->setString(NSTR("local text"));
    bridge.dataRequested = [&](RDPClipboard*) { bridge.processSend(local.get()); };
    bridge.formatsOffered = [&](RDPClipboard* offered) {
        // Ask for what the server offered, so that its next data response lands in the adapter.
        auto request = nMake<RDPClipboard>();
        request->setRequestedFormat(int32_t(offered->format()));
        if (!request->formatChosen())
            request->setFormat(offered->format());
        bridge.processRequest(request.get());
    };
    bridge.dataReceived = [](RDPClipboard* clipboard, int32_t) {
        if (clipboard != nullptr)
            for (int32_t format : { 1, 8, 13, 0xC0B1, 0xD010, 0xD011 })
                (void)clipboard->dataForFormat(format);
    };
    size_t at = 1;
    while (at + 2 <= size) {
        const size_t length = std::min<size_t>(size_t(data[at]) | size_t(data[at + 1]) << 8, size - at - 2);
        auto copy = nMake<wStream>(length);
        if (length != 0)
            std::memcpy(copy->buffer(), data + at + 2, length);
        channel->processPDU(copy);
        at += 2 + length;
        std::vector<RDP_EVENT*> events;
        events.swap(channel->events);
        for (RDP_EVENT* event : events) {
            bridge.processChannelEvent(event);
            rdp_channel_event_free(event);
        }
    }
    return 0;
}
