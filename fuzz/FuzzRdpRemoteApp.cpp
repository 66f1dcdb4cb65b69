// What a remote-application server sends: records of a selector (u8), a length (u16) and that many bytes. Selector 0
// modulo 3: one window order (after its control byte) through the reader into the window model's handlers; 1: one
// display-control message, then a layout of up to four monitors sized from the body; 2: a surface mapping. The
// delegate reads every byte it is handed, each window's arrays must match their counts, and every layout written
// must state its own length and stay within the server's limits.
#include <algorithm>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "rdp/channels/RDPDispPlugin.h"
#include "rdp/core/freerdp.h"
#include "rdp/core/settings.h"
#include "rdp/core/update.h"
#include "rdp/gdi/RDPWindowList.h"

namespace {

volatile uint8_t gSink;

void touch(const uint8_t* data, size_t size)
{
    uint8_t sum = 0;
    for (size_t i = 0; i < size; ++i)
        sum = uint8_t(sum + data[i]);
    gSink = sum;
}

void touchIcon(const IconInfo* icon)
{
    ZV_FUZZ_CHECK(rail_icon_is_complete(icon));
    touch(icon->bitsColor, icon->cbBitsColor);
    touch(icon->bitsMask, icon->cbBitsMask);
    touch(icon->colorTable, icon->cbColorTable);
}

void touchWindow(RDPWindow* w)
{
    ZV_FUZZ_CHECK(w->numWindowRects == 0 || w->windowRects != nullptr);
    ZV_FUZZ_CHECK(w->numVisibilityRects == 0 || w->visibilityRects != nullptr);
    touch(reinterpret_cast<const uint8_t*>(w->windowRects), size_t(w->numWindowRects) * sizeof(RECTANGLE_16));
    touch(reinterpret_cast<const uint8_t*>(w->visibilityRects),
        size_t(w->numVisibilityRects) * sizeof(RECTANGLE_16));
    if (const char* title = w->title())
        touch(reinterpret_cast<const uint8_t*>(title), std::char_traits<char>::length(title));
}

class Delegate final : public NObject, public MrailDelegate {
    N_CLASS_NAME(Delegate)
public:
    N_QUERY_INTERFACE(NObject, MrailDelegate)
    void windowCreated(RDPWindow* w) override { touchWindow(w); }
    void windowDestroyed(RDPWindow* w) override { touchWindow(w); }
    void windowMoved(RDPWindow* w) override { touchWindow(w); }
    void windowShowStateChanged(RDPWindow* w, uint32_t) override { touchWindow(w); }
    void windowTitleChanged(RDPWindow* w) override { touchWindow(w); }
    void windowIconChanged(RDPWindow* w, const WindowIconRef* ref) override
    {
        touchWindow(w);
        touchIcon(ref->icon);
    }
    void notifyIconCreated(uint32_t, uint32_t, const IconInfo* icon) override { touchIcon(icon); }
    void notifyIconUpdated(uint32_t, uint32_t, const IconInfo* icon) override { touchIcon(icon); }
    void notifyIconDeleted(uint32_t, uint32_t) override { }
    void windowRectsChanged(RDPWindow* w) override { touchWindow(w); }
    void windowVisibilityChanged(RDPWindow* w) override { touchWindow(w); }
    void monitoredDesktop(const uint32_t* ids, uint32_t count, uint32_t) override
    {
        touch(reinterpret_cast<const uint8_t*>(ids), size_t(count) * 4);
    }
    void nonMonitoredDesktop(RDPWindow* w) override
    {
        if (w != nullptr)
            touchWindow(w);
    }

private:
    ~Delegate() override = default;
};

class Channel final : public NObject, public ZVWTSVirtualChannel {
    N_CLASS_NAME(Channel)
public:
    N_QUERY_INTERFACE(NObject, ZVWTSVirtualChannel)
    uint32_t Write(uint32_t size, const uint8_t* data, void*) override
    {
        ZV_FUZZ_CHECK(size >= 16 && data != nullptr);
        const uint32_t length = uint32_t(data[4] | data[5] << 8 | data[6] << 16 | uint32_t(data[7]) << 24);
        const uint32_t count = uint32_t(data[12] | data[13] << 8 | data[14] << 16 | uint32_t(data[15]) << 24);
        ZV_FUZZ_CHECK(length == size && size == 16 + 40 * count && count <= maxMonitors);
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* m = data + 16 + 40 * i;
            const uint32_t width = uint32_t(m[12] | m[13] << 8 | m[14] << 16 | uint32_t(m[15]) << 24);
            const uint32_t height = uint32_t(m[16] | m[17] << 8 | m[18] << 16 | uint32_t(m[19]) << 24);
            ZV_FUZZ_CHECK(width >= 200 && width <= 8192 && width % 2 == 0 && height >= 200 && height <= 8192);
        }
        return 0;
    }
    uint32_t Close() override { return 0; }
    uint32_t GetChannelId() override { return 3; }
    uint32_t maxMonitors = 16;

private:
    ~Channel() override = default;
};

class Manager final : public NObject, public ZVWTSVirtualChannelManager {
    N_CLASS_NAME(Manager)
public:
    N_QUERY_INTERFACE(NObject, ZVWTSVirtualChannelManager)
    uint32_t CreateListener(const char*, uint32_t, ZVWTSListenerCallback* callback, ZVWTSListener**) override
    {
        listener = callback;
        return 0;
    }
    uint32_t PushEvent(RDP_EVENT* event) override
    {
        rdp_channel_event_free(event);
        return 0;
    }
    NSmartPtr<ZVWTSVirtualChannel> FindChannelById(uint32_t) override { return nullptr; }
    ZVWTSListenerCallback* listener = nullptr;

private:
    ~Manager() override = default;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto instance = nMake<freerdp>();
    if (!instance->newContext())
        return 0;
    rdpContext* context = instance->context;
    auto delegate = nMake<Delegate>();
    {
        RailContext rail(context->settings, delegate.get());
        context->rail = &rail;
        RdpUpdateObject update;
        rail_register_window_orders(context, &update);
        const WindowOrderHandlers& handlers = update.window;

        auto disp = nMake<RDPDispPlugin>();
        auto manager = nMake<Manager>();
        auto channel = nMake<Channel>();
        disp->Initialize(manager.get());
        int32_t accept = 1;
        NSmartPtr<ZVWTSVirtualChannelCallback> callback;
        manager->listener->OnNewChannelConnection(channel.get(), nullptr, &accept, callback);

        size_t at = 0;
        while (at + 3 <= size) {
            const uint8_t selector = data[at];
            const size_t length = std::min(size_t(data[at + 1] | data[at + 2] << 8), size - at - 3);
            const uint8_t* body = data + at + 3;
            at += 3 + length;
            // Each record in a buffer of its own size, so that a read past it is seen.
            const std::vector<uint8_t> copy(body, body + length);
            switch (selector % 3) {
            case 0: {
                size_t used = 0;
                if (rdp_recv_window_order(&handlers, context, copy.data(), copy.size(), used))
                    ZV_FUZZ_CHECK(used <= copy.size());
                break;
            }
            case 1: {
                callback->OnDataReceived(uint32_t(copy.size()), copy.data());
                channel->maxMonitors = disp->maxNumMonitors();
                DISPLAY_CONTROL_MONITOR_LAYOUT monitors[4] {};
                const uint32_t count = (selector >> 2) % 5;
                for (uint32_t i = 0; i < count && 4 * i + 3 < copy.size(); ++i) {
                    monitors[i].width = uint32_t(copy[4 * i] | copy[4 * i + 1] << 8) * 4;
                    monitors[i].height = uint32_t(copy[4 * i + 2] | copy[4 * i + 3] << 8) * 4;
                }
                disp->sendMonitorLayout(count, monitors);
                break;
            }
            default:
                if (copy.size() >= 4)
                    rail.windowList->addMapping(copy[0], copy[1], copy[2], copy[3]);
                break;
            }
            for (const NSmartPtr<RDPWindow>& window : rail.windowList->windows())
                touchWindow(window.get());
        }
        callback->OnClose();
        context->rail = nullptr;
    }
    return 0;
}
