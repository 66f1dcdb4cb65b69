// zvtool rdp disp and rdp window-orders: the display-control plug-in over a loopback dynamic channel, and the
// remote-application window model fed one window order per line, each report printed as a line.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "ZvTool.h"
#include "rdp/channels/RDPDispPlugin.h"
#include "rdp/core/freerdp.h"
#include "rdp/core/settings.h"
#include "rdp/core/update.h"
#include "rdp/gdi/RDPWindowList.h"

namespace {

using zvtool::Arguments;

void line(const std::string& text)
{
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

std::string hexOf(const uint8_t* data, size_t size)
{
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        text += digits[data[i] >> 4];
        text += digits[data[i] & 15];
    }
    return text;
}

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> words;
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find(separator, at);
        if (end == std::string::npos)
            end = text.size();
        if (end > at)
            words.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

// A channel that prints what is written to it, and the manager that hands the plug-in its listener.
class LoopbackChannel final : public NObject, public ZVWTSVirtualChannel {
    N_CLASS_NAME(LoopbackChannel)
public:
    N_QUERY_INTERFACE(NObject, ZVWTSVirtualChannel)
    uint32_t Write(uint32_t size, const uint8_t* data, void*) override
    {
        line("send " + hexOf(data, size));
        return 0;
    }
    uint32_t Close() override { return 0; }
    uint32_t GetChannelId() override { return 1; }

private:
    ~LoopbackChannel() override = default;
};

class LoopbackManager final : public NObject, public ZVWTSVirtualChannelManager {
    N_CLASS_NAME(LoopbackManager)
public:
    N_QUERY_INTERFACE(NObject, ZVWTSVirtualChannelManager)
    uint32_t CreateListener(const char* name, uint32_t, ZVWTSListenerCallback* callback, ZVWTSListener**) override
    {
        if (std::string(name) == kDispChannelName)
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
    ~LoopbackManager() override = default;
};

// W,H[,FLAGS,LEFT,TOP]; false on bad text.
bool parseMonitor(const std::string& text, bool first, DISPLAY_CONTROL_MONITOR_LAYOUT& m)
{
    const std::vector<std::string> fields = split(text, ',');
    if (fields.size() != 2 && fields.size() != 5)
        return false;
    uint64_t v[5] = { 0, 0, first ? 1u : 0u, 0, 0 };
    for (size_t i = 0; i < fields.size(); ++i)
        if (!zvtool::parseUnsigned(fields[i], UINT32_MAX, v[i]))
            return false;
    m = { uint32_t(v[2]), uint32_t(v[3]), uint32_t(v[4]), uint32_t(v[0]), uint32_t(v[1]), uint32_t(v[0]),
        uint32_t(v[1]), 0, 0, 0 };
    return true;
}

int disp(const Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, {}))
        return 2;
    auto plugin = nMake<RDPDispPlugin>();
    auto manager = nMake<LoopbackManager>();
    auto channel = nMake<LoopbackChannel>();
    plugin->addCapsObserver(NSelector::withFunction([&plugin] {
        line("caps " + std::to_string(plugin->maxNumMonitors()) + " " + std::to_string(plugin->maxMonitorWidth())
            + " " + std::to_string(plugin->maxMonitorHeight()));
    }));
    if (plugin->Initialize(manager.get()) != 0 || manager->listener == nullptr)
        return zvtool::resultError(-1);
    int32_t accept = 1;
    NSmartPtr<ZVWTSVirtualChannelCallback> callback;
    if (manager->listener->OnNewChannelConnection(channel.get(), nullptr, &accept, callback) != 0 || !callback)
        return zvtool::resultError(-1);
    callback->OnOpen();
    std::string input;
    while (std::getline(std::cin, input)) {
        if (!input.empty() && input.back() == '\r')
            input.pop_back();
        const std::vector<std::string> words = split(input, ' ');
        if (words.empty())
            continue;
        if (words[0] == "caps") {
            std::string bytes;
            if (words.size() > 2 || (words.size() == 2 && !zvtool::parseHexBytes(words[1], bytes)))
                return zvtool::usageError("caps takes HEX");
            line("result "
                + std::to_string(callback->OnDataReceived(
                    uint32_t(bytes.size()), reinterpret_cast<const uint8_t*>(bytes.data()))));
        } else if (words[0] == "layout") {
            std::vector<DISPLAY_CONTROL_MONITOR_LAYOUT> monitors(words.size() - 1);
            for (size_t i = 1; i < words.size(); ++i)
                if (!parseMonitor(words[i], i == 1, monitors[i - 1]))
                    return zvtool::usageError("layout takes W,H[,FLAGS,LEFT,TOP]...");
            line("result "
                + std::to_string(plugin->sendMonitorLayout(uint32_t(monitors.size()), monitors.data())));
        } else {
            return zvtool::usageError("unknown line: " + words[0]);
        }
    }
    callback->OnClose();
    return 0;
}

// Prints every report of the window model.
class PrintingDelegate final : public NObject, public MrailDelegate {
    N_CLASS_NAME(PrintingDelegate)
public:
    N_QUERY_INTERFACE(NObject, MrailDelegate)
    void windowCreated(RDPWindow* w) override { line("created " + std::to_string(w->windowId)); }
    void windowDestroyed(RDPWindow* w) override { line("destroyed " + std::to_string(w->windowId)); }
    void windowMoved(RDPWindow* w) override
    {
        line("moved " + std::to_string(w->windowId) + " " + std::to_string(w->windowOffsetX) + " "
            + std::to_string(w->windowOffsetY) + " " + std::to_string(w->windowWidth) + " "
            + std::to_string(w->windowHeight));
    }
    void windowShowStateChanged(RDPWindow* w, uint32_t state) override
    {
        line("show " + std::to_string(w->windowId) + " " + std::to_string(state));
    }
    void windowTitleChanged(RDPWindow* w) override
    {
        line("title " + std::to_string(w->windowId) + " " + zvtool::jsonQuoted(w->title() ? w->title() : ""));
    }
    void windowIconChanged(RDPWindow* w, const WindowIconRef* ref) override
    {
        line("icon " + std::to_string(w->windowId) + " big=" + std::to_string(ref->bigIcon) + " "
            + std::to_string(ref->icon->width) + " " + std::to_string(ref->icon->height));
    }
    void notifyIconCreated(uint32_t nid, uint32_t wid, const IconInfo*) override
    {
        line("notify-created " + std::to_string(nid) + " " + std::to_string(wid));
    }
    void notifyIconUpdated(uint32_t nid, uint32_t wid, const IconInfo*) override
    {
        line("notify-updated " + std::to_string(nid) + " " + std::to_string(wid));
    }
    void notifyIconDeleted(uint32_t nid, uint32_t wid) override
    {
        line("notify-deleted " + std::to_string(nid) + " " + std::to_string(wid));
    }
    void windowRectsChanged(RDPWindow* w) override
    {
        line("window-rects " + std::to_string(w->windowId) + " " + std::to_string(w->numWindowRects));
    }
    void windowVisibilityChanged(RDPWindow* w) override
    {
        line("visibility-rects " + std::to_string(w->windowId) + " " + std::to_string(w->numVisibilityRects));
    }
    void monitoredDesktop(const uint32_t*, uint32_t count, uint32_t active) override
    {
        line("monitored " + std::to_string(count) + " " + std::to_string(active));
    }
    void nonMonitoredDesktop(RDPWindow* w) override
    {
        line("non-monitored " + (w ? std::to_string(w->windowId) : std::string("-")));
    }

private:
    ~PrintingDelegate() override = default;
};

int windowOrders(const Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { { "--caches", "--entries" }, {}, 0, 0 }))
        return 2;
    uint64_t caches = 3, entries = 12;
    if (!zvtool::unsignedOption(arguments, "--caches", 3, 255, caches)
        || !zvtool::unsignedOption(arguments, "--entries", 12, 0xFFFF, entries))
        return 2;
    auto instance = nMake<freerdp>();
    if (!instance->newContext())
        return zvtool::resultError(-1);
    rdpContext* context = instance->context;
    context->settings->numIconCaches = uint32_t(caches);
    context->settings->numIconCacheEntries = uint32_t(entries);
    auto delegate = nMake<PrintingDelegate>();
    RailContext rail(context->settings, delegate.get());
    context->rail = &rail;
    RdpUpdateObject update;
    rail_register_window_orders(context, &update);
    const WindowOrderHandlers& handlers = update.window;
    std::string input;
    int status = 0;
    while (std::getline(std::cin, input)) {
        if (!input.empty() && input.back() == '\r')
            input.pop_back();
        if (input.empty())
            continue;
        std::string bytes;
        if (!zvtool::parseHexBytes(input, bytes)) {
            status = zvtool::usageError("each line is one window order in hex, from its control byte");
            break;
        }
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
        size_t used = 0;
        // An alternate secondary order (class bits 10) of type 0x0B.
        if (bytes.size() < 2 || (data[0] & 3) != 2 || (data[0] >> 2) != 0x0B
            || !rdp_recv_window_order(&handlers, context, data + 1, bytes.size() - 1, used))
            line("refused");
    }
    context->rail = nullptr;
    return status;
}

} // namespace

ZV_TOOL_COMMAND("rdp disp",
    "(the display-control plug-in over a loopback dynamic channel, opened at once; stdin lines caps HEX (a server "
    "message) and layout MON... (each W,H[,FLAGS,LEFT,TOP], flags 1 for the first and 0 for the others); prints caps "
    "N A B after a caps message, send HEX per PDU written and result N per line)",
    disp);

ZV_TOOL_COMMAND("rdp window-orders",
    "[--caches N] [--entries N] (the remote-application window model, icon caches as announced; stdin one window "
    "order per line, hex from its control byte; prints the reports in order: created ID, destroyed ID, moved ID X Y W "
    "H, show ID STATE, title ID \"TEXT\", icon ID big=0|1 W H, notify-created|notify-updated|notify-deleted NID WID, "
    "window-rects ID N, visibility-rects ID N, monitored N ACTIVE, non-monitored ID|-, and refused for an order that "
    "cannot be read)",
    windowOrders);
