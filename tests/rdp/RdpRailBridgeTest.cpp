// The remote-application bridge over the window model: application windows made, fitted and announced from the
// window orders, notification icons, the rail channel's handshake, launch results and local moves, and the
// application's actions, which reach the server (and the model) only when the session thread runs its queue.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "rdp/channels/RDPRail.h"
#include "rdp/client/RDPRailBridge.h"
#include "rdp/core/freerdp.h"
#include "rdp/core/settings.h"
#include "rdp/core/update.h"
#include "viewer/remotewindow/ZVWindow.h"

namespace {

using Lines = std::vector<std::string>;

std::string rect(const ZVWindow* w)
{
    const NIntRect f = w->frame();
    return std::to_string(f.x) + "," + std::to_string(f.y) + "," + std::to_string(f.width) + ","
        + std::to_string(f.height);
}

// The session side: the events as lines.
class Operations final : public NObject, public MZVWindowOperations {
    N_CLASS_NAME(Operations)
public:
    N_QUERY_INTERFACE(NObject, MZVWindowOperations)
    Operations()
    {
        windowCreated.add(this, &Operations::created);
        windowMoved.add(this, &Operations::moved);
        windowShowStateChanged.add(this, &Operations::shown);
        windowTitleChanged.add(this, &Operations::titled);
        windowIconChanged.add(this, &Operations::iconed);
        windowDestroyed.add(this, &Operations::destroyed);
        notifyIconCreated.add(this, &Operations::notifyCreated);
        notifyIconUpdated.add(this, &Operations::notifyUpdated);
        notifyIconDeleted.add(this, &Operations::notifyDeleted);
        zOrderChanged.add(this, &Operations::zOrder);
        monitoringEnded.add(this, &Operations::ended);
    }
    bool showsRemoteApplicationWindows() const override { return true; }
    void created(ZVWindow* w) { add("created " + std::to_string(w->windowId()) + " " + rect(w)); }
    void moved(ZVWindow* w) { add("moved " + std::to_string(w->windowId()) + " " + rect(w)); }
    void shown(ZVWindow* w) { add("show " + std::to_string(w->windowId()) + " " + std::to_string(w->showState())); }
    void titled(ZVWindow* w) { add("title " + std::to_string(w->windowId()) + " " + w->title()->UTF8String()); }
    void iconed(ZVWindow* w)
    {
        NSmartPtr<NBitmap> icon = w->icon();
        add("icon " + std::to_string(w->windowId()) + " " + (icon ? std::to_string(icon->size().width) : "-"));
    }
    void destroyed(ZVWindow* w) { add("destroyed " + std::to_string(w->windowId())); }
    void notifyCreated(ZVNotifyIcon* i) { add("notify-created " + notifyText(i)); }
    void notifyUpdated(ZVNotifyIcon* i) { add("notify-updated " + notifyText(i)); }
    void notifyDeleted(ZVNotifyIcon* i) { add("notify-deleted " + notifyText(i)); }
    void zOrder(NArray* ids, uint32_t active)
    {
        std::string s = "z-order " + std::to_string(active);
        for (uint64_t i = 0; i < ids->count(); ++i)
            s.append(" ").append(std::to_string(ids->objectAtIndex(i).as<NNumber>()->unsignedIntValue()));
        add(s);
    }
    void ended() { add("end of monitoring"); }
    static std::string notifyText(ZVNotifyIcon* i)
    {
        return std::to_string(i->iconId()) + " " + std::to_string(i->ownerId()) + (i->image() ? " image" : "");
    }
    void add(const std::string& s) { lines.push_back(s); }
    Lines take()
    {
        Lines out;
        out.swap(lines);
        return out;
    }
    Lines lines;
    std::vector<NSmartPtr<ZVWindow>> windows;

private:
    ~Operations() override = default;
};

uint8_t* utf16(const char* ascii, uint32_t& length)
{
    length = uint32_t(std::strlen(ascii) * 2);
    auto* out = static_cast<uint8_t*>(std::malloc(length > 0 ? length : 1));
    for (size_t i = 0; ascii[i] != 0; ++i) {
        out[2 * i] = uint8_t(ascii[i]);
        out[2 * i + 1] = 0;
    }
    return out;
}

class RailBridge : public ::testing::Test {
protected:
    void SetUp() override
    {
        instance = nMake<freerdp>();
        ASSERT_TRUE(instance->newContext());
        context = instance->context;
        operations = nMake<Operations>();
        RDPRailHost host;
        host.sendRailEvent = [this](uint16_t type, const void* payload) {
            sentEvent(type, payload);
            return true;
        };
        host.framebuffer = [] { return NSmartPtr<RFBFramebuffer>(); };
        host.desktopScale = [this] { return scale; };
        host.desktopWidth = [] { return 1920u; };
        host.desktopHeight = [] { return 1080u; };
        host.requestWorkArea = [this] { return workAreaGiven; };
        host.endSession = [this](int32_t code) { endCodes.push_back(code); };
        bridge = nMake<RDPRailBridge>(operations.get(), host);
        rail = std::make_unique<RailContext>(context->settings, bridge.get());
        context->rail = rail.get();
        bridge->setRailContext(rail.get());
        update = std::make_unique<RdpUpdateObject>();
        rail_register_window_orders(context, update.get());
    }
    void TearDown() override { context->rail = nullptr; }

    void sentEvent(uint16_t type, const void* payload)
    {
        std::string s = "event " + std::to_string(type);
        switch (type) {
        case RDP_EVENT_TYPE_RAIL_CLIENT_WINDOW_MOVE: {
            const auto* m = static_cast<const RAIL_WINDOW_MOVE_ORDER*>(payload);
            s += " " + std::to_string(m->windowId) + " " + std::to_string(m->left) + " " + std::to_string(m->top) + " "
                + std::to_string(m->right) + " " + std::to_string(m->bottom);
            break;
        }
        case RDP_EVENT_TYPE_RAIL_CLIENT_SYSCOMMAND: {
            const auto* c = static_cast<const RAIL_SYSCOMMAND_ORDER*>(payload);
            s += " " + std::to_string(c->windowId) + " " + std::to_string(c->command);
            break;
        }
        case RDP_EVENT_TYPE_RAIL_CLIENT_NOTIFY_EVENT: {
            const auto* n = static_cast<const RAIL_NOTIFY_EVENT_ORDER*>(payload);
            s += " " + std::to_string(n->windowId) + " " + std::to_string(n->notifyIconId) + " "
                + std::to_string(n->message);
            break;
        }
        case RDP_EVENT_TYPE_RAIL_CLIENT_ACTIVATE: {
            const auto* a = static_cast<const RAIL_ACTIVATE_ORDER*>(payload);
            s += " " + std::to_string(a->windowId) + " " + std::to_string(a->enabled ? 1 : 0);
            break;
        }
        case RDP_EVENT_TYPE_RAIL_CLIENT_SET_SYSPARAMS: {
            const auto* p = static_cast<const RAIL_SYSPARAM_ORDER*>(payload);
            s += " work " + std::to_string(p->workArea.left) + "," + std::to_string(p->workArea.top) + ","
                + std::to_string(p->workArea.right) + "," + std::to_string(p->workArea.bottom) + " drag "
                + std::to_string(p->dragFullWindows) + " taskbar " + std::to_string(p->taskbarPos.right)
                + " mask " + std::to_string(p->params);
            break;
        }
        default:
            break;
        }
        sent.push_back(s);
    }
    Lines takeSent()
    {
        Lines out;
        out.swap(sent);
        return out;
    }

    struct Window {
        uint32_t style = 0, exStyle = 0;
        int32_t x = 0, y = 0;
        uint32_t width = 0, height = 0;
        uint8_t show = 5;
        const char* title = "App";
        uint32_t marginBottom = 0;
    };
    void create(uint32_t id, const Window& w)
    {
        WindowStateOrder o {};
        o.style = w.style;
        o.extendedStyle = w.exStyle;
        o.windowOffsetX = w.x;
        o.windowOffsetY = w.y;
        o.windowWidth = w.width;
        o.windowHeight = w.height;
        o.showState = w.show;
        o.resizeMarginBottom = w.marginBottom;
        o.titleInfo = utf16(w.title, o.titleLength);
        WindowOrderInfo info { id,
            WINDOW_ORDER_TYPE_WINDOW | WINDOW_ORDER_STATE_NEW | WINDOW_ORDER_FIELD_STYLE | WINDOW_ORDER_FIELD_WND_OFFSET
                | WINDOW_ORDER_FIELD_WND_SIZE | WINDOW_ORDER_FIELD_SHOW | WINDOW_ORDER_FIELD_TITLE
                | WINDOW_ORDER_FIELD_RESIZE_MARGIN_Y,
            0 };
        update->window.WindowCreate(context, &info, &o);
    }
    void move(uint32_t id, int32_t x, int32_t y, uint32_t width, uint32_t height)
    {
        WindowStateOrder o {};
        o.windowOffsetX = x;
        o.windowOffsetY = y;
        o.windowWidth = width;
        o.windowHeight = height;
        WindowOrderInfo info { id, WINDOW_ORDER_TYPE_WINDOW | WINDOW_ORDER_FIELD_WND_OFFSET | WINDOW_ORDER_FIELD_WND_SIZE,
            0 };
        update->window.WindowUpdate(context, &info, &o);
    }
    void show(uint32_t id, uint8_t state)
    {
        WindowStateOrder o {};
        o.showState = state;
        WindowOrderInfo info { id, WINDOW_ORDER_TYPE_WINDOW | WINDOW_ORDER_FIELD_SHOW, 0 };
        update->window.WindowUpdate(context, &info, &o);
    }
    NSmartPtr<ZVWindow> zv(uint32_t id)
    {
        NSmartPtr<RDPWindow> w = rail->windowList->windowForId(id);
        NSmartPtr<NObject> object = w ? w->applicationWindow() : nullptr;
        return object.as<ZVWindow>();
    }
    void railEvent(uint16_t type, void* payload)
    {
        RDP_EVENT* event = rdp_channel_event_new(RDP_EVENT_CLASS_RAIL, type, nullptr, payload);
        bridge->processRailEvent(event);
        event->userData = nullptr;
        rdp_channel_event_free(event);
    }

    NSmartPtr<freerdp> instance;
    rdpContext* context = nullptr;
    NSmartPtr<Operations> operations;
    NSmartPtr<RDPRailBridge> bridge;
    std::unique_ptr<RailContext> rail;
    std::unique_ptr<RdpUpdateObject> update;
    Lines sent;
    std::vector<int32_t> endCodes;
    uint32_t scale = 100;
    bool workAreaGiven = false;
};

TEST_F(RailBridge, WindowsWithoutSizeOrRedirectionAreNotShown)
{
    create(1, { .width = 0, .height = 300 });
    create(2, { .exStyle = WS_EX_NOREDIRECTIONBITMAP, .width = 300, .height = 300 });
    EXPECT_TRUE(operations->take().empty());
    EXPECT_FALSE(zv(1));
    // Its first move with a size makes it.
    move(1, 5, 6, 400, 300);
    EXPECT_EQ(operations->take(), Lines { "created 1 5,6,400,300" });
    move(2, 5, 6, 400, 300);
    EXPECT_EQ(operations->take(), Lines {});
    EXPECT_FALSE(zv(2));
    // Later moves move it.
    move(1, 7, 8, 410, 310);
    EXPECT_EQ(operations->take(), Lines { "moved 1 7,8,410,310" });
}

TEST_F(RailBridge, MaximisedWindowsFitTheWorkArea)
{
    bridge->setWorkArea(0, 0, 1920, 1040);
    create(1, { .style = WS_MAXIMIZE, .x = 8, .y = -8, .width = 1936, .height = 1056, .marginBottom = 4 });
    create(2, { .style = WS_MAXIMIZE, .x = -8, .y = -8, .width = 1936, .height = 1000 });
    create(3, { .x = 8, .width = 1936, .height = 1056 }); // not maximised: as it is
    EXPECT_EQ(operations->take(),
        (Lines { "created 1 24,-8,1920,1040", "created 2 -8,-8,1920,1000", "created 3 8,0,1936,1056" }));
    NSmartPtr<RDPWindow> one = rail->windowList->windowForId(1);
    EXPECT_EQ(one->windowWidth, 1920u);
    EXPECT_EQ(one->windowOffsetX, 24);
    EXPECT_EQ(zv(1)->margins().bottom, 4);
    EXPECT_EQ(zv(1)->margins().left, 0);
    // Without a work area from anyone, a maximised window keeps its size.
    bridge->setWorkArea(0, 0, 0, 0);
    create(4, { .style = WS_MAXIMIZE, .x = 8, .width = 1936, .height = 1056 });
    EXPECT_EQ(operations->take(), Lines { "created 4 8,0,1936,1056" });
}

TEST_F(RailBridge, SizingBorderGetsABottomMarginByScaleAndTopmostFollowsTheStyles)
{
    const struct {
        uint32_t scale;
        int32_t margin;
    } cases[] = { { 100, 7 }, { 200, 14 }, { 50, 7 }, { 150, 10 } };
    uint32_t id = 10;
    for (const auto& c : cases) {
        scale = c.scale;
        create(id, { .style = WS_THICKFRAME, .width = 300, .height = 200 });
        EXPECT_EQ(zv(id)->margins().bottom, c.margin) << c.scale;
        EXPECT_FLOAT_EQ(zv(id)->scale(), float(std::max(c.scale, 100u)) / 100.0f);
        ++id;
    }
    scale = 100;
    create(20, { .style = WS_THICKFRAME, .width = 300, .height = 200, .marginBottom = 3 });
    EXPECT_EQ(zv(20)->margins().bottom, 3);
    create(21, { .style = WS_POPUP, .width = 10, .height = 10 });
    create(22, { .style = WS_CHILD, .exStyle = WS_EX_TOOLWINDOW | WS_EX_TOPMOST, .width = 10, .height = 10 });
    create(23, { .style = WS_CHILD, .exStyle = WS_EX_TOOLWINDOW, .width = 10, .height = 10 });
    EXPECT_EQ(zv(21)->isTopmost(), 1);
    EXPECT_EQ(zv(22)->isTopmost(), 1);
    EXPECT_EQ(zv(23)->isTopmost(), 0);
}

TEST_F(RailBridge, LanguageBarGoesToTheTopRightCorner)
{
    create(5, { .x = 10, .y = 500, .width = 80, .height = 30, .title = "TF_FloatingLangBar_WndTitle" });
    EXPECT_EQ(takeSent(), Lines { "event 14 5 1840 0 1920 30" });
    // Already there: nothing more; a wider bar or another title is left alone.
    move(5, 1840, 0, 80, 30);
    create(6, { .x = 10, .y = 500, .width = 100, .height = 30, .title = "TF_FloatingLangBar_WndTitle" });
    create(7, { .x = 10, .y = 500, .width = 80, .height = 30, .title = "Calc" });
    EXPECT_TRUE(takeSent().empty());
}

TEST_F(RailBridge, TitlesIconsShowStatesAndTheDesktop)
{
    create(1, { .width = 300, .height = 200 });
    operations->take();
    WindowStateOrder o {};
    o.titleInfo = utf16("Notes", o.titleLength);
    o.showState = 3;
    WindowOrderInfo info { 1, WINDOW_ORDER_TYPE_WINDOW | WINDOW_ORDER_FIELD_TITLE | WINDOW_ORDER_FIELD_SHOW, 0 };
    update->window.WindowUpdate(context, &info, &o);
    // Only the big icon shows; a 32-bit icon becomes a bitmap, another depth none.
    auto icon = [](uint32_t bpp) {
        auto* i = static_cast<IconInfo*>(std::calloc(1, sizeof(IconInfo)));
        *i = { 0xFFFF, 0, bpp, 16, 16, bpp <= 8 ? 4u : 0u, 32, (16 * bpp + 15) / 16 * 2 * 16, nullptr, nullptr, nullptr };
        i->bitsMask = static_cast<uint8_t*>(std::calloc(32, 1));
        i->colorTable = bpp <= 8 ? static_cast<uint8_t*>(std::calloc(4, 1)) : nullptr;
        i->bitsColor = static_cast<uint8_t*>(std::calloc(i->cbBitsColor, 1));
        return i;
    };
    for (auto [bpp, big] : { std::pair { 32u, false }, { 32u, true }, { 8u, true } }) {
        WindowOrderInfo iconInfo { 1,
            WINDOW_ORDER_TYPE_WINDOW | WINDOW_ORDER_ICON | (big ? WINDOW_ORDER_FIELD_ICON_BIG : 0), 0 };
        WindowIconOrder order { icon(bpp) };
        update->window.WindowIcon(context, &iconInfo, &order);
    }
    MonitoredDesktopOrder desktop { 1, 1, static_cast<uint32_t*>(std::malloc(4)) };
    desktop.windowIds[0] = 1;
    WindowOrderInfo desktopInfo { 0, WINDOW_ORDER_TYPE_DESKTOP | 0x30, 0 };
    update->window.MonitoredDesktop(context, &desktopInfo, &desktop);
    WindowOrderInfo none { 0, WINDOW_ORDER_TYPE_DESKTOP | 1, 0 };
    update->window.NonMonitoredDesktop(context, &none, nullptr);
    EXPECT_EQ(operations->take(), (Lines { "show 1 3", "title 1 Notes", "icon 1 16", "icon 1 -", "z-order 1 1",
                                      "end of monitoring", "destroyed 1" }));
}

TEST_F(RailBridge, NotifyIconsAndTheirClicks)
{
    auto notify = [this](uint32_t flags, uint32_t id) {
        WindowOrderInfo info { 4, WINDOW_ORDER_TYPE_NOTIFY | flags, id };
        NotifyIconStateOrder order {};
        order.icon = { 0xFFFF, 0, 32, 2, 2, 0, 4, 16, static_cast<uint8_t*>(std::calloc(4, 1)), nullptr,
            static_cast<uint8_t*>(std::calloc(16, 1)) };
        (flags & WINDOW_ORDER_STATE_NEW ? update->window.NotifyIconCreate : update->window.NotifyIconUpdate)(
            context, &info, &order);
    };
    notify(WINDOW_ORDER_STATE_NEW | WINDOW_ORDER_ICON, 9);
    notify(WINDOW_ORDER_ICON, 9);
    notify(WINDOW_ORDER_ICON, 8); // never created
    NSmartPtr<ZVNotifyIcon> icon = bridge->notifyIcon(9);
    ASSERT_TRUE(icon);
    WindowOrderInfo gone { 4, WINDOW_ORDER_TYPE_NOTIFY | WINDOW_ORDER_STATE_DELETED, 9 };
    update->window.NotifyIconDelete(context, &gone, nullptr);
    notify(WINDOW_ORDER_ICON, 9); // deleted: nothing
    EXPECT_EQ(operations->take(), (Lines { "notify-created 9 4 image", "notify-updated 9 4 image",
                                      "notify-deleted 9 4 image" }));
    EXPECT_FALSE(bridge->notifyIcon(9));
    bridge->notifyIconClicked(icon.get(), 1);
    bridge->notifyIconClicked(icon.get(), 0);
    bridge->notifyIconClicked(icon.get(), 2);
    EXPECT_TRUE(takeSent().empty()); // queued until the session thread runs it
    EXPECT_TRUE(bridge->runQueued());
    EXPECT_EQ(takeSent(), (Lines { "event 13 4 9 516", "event 13 4 9 517", "event 13 4 9 513", "event 13 4 9 514" }));
}

TEST_F(RailBridge, WindowStatesAndActivationGoToTheServer)
{
    create(3, { .width = 300, .height = 200, .show = 5 });
    const struct {
        uint8_t state;
        const char* sent;
    } cases[] = { { 2, "event 12 3 61472" }, { 5, "event 12 3 61728" }, { 3, "event 12 3 61488" },
        { 7, "event 12 3 0" }, { 0, nullptr } };
    for (const auto& c : cases) {
        show(3, c.state);
        bridge->windowStateChanged(zv(3).get());
        bridge->runQueued();
        EXPECT_EQ(takeSent(), c.sent ? Lines { c.sent } : Lines {}) << int(c.state);
    }
    bridge->activateWindow(zv(3).get(), true);
    bridge->runQueued();
    EXPECT_EQ(takeSent(), Lines { "event 10 3 1" });
}

TEST_F(RailBridge, ActualizeWindowPosWaitsForTheSessionThread)
{
    create(2, { .x = 10, .y = 20, .width = 300, .height = 200 });
    NSmartPtr<ZVWindow> window = zv(2);
    window->setFrame({ 50, 60, 320, 240 });
    // Asked from another thread: nothing in the model changes until the session thread runs the queue.
    std::thread application([&] { bridge->actualizeWindowPos(window.get()); });
    application.join();
    NSmartPtr<RDPWindow> model = rail->windowList->windowForId(2);
    EXPECT_EQ(model->windowOffsetX, 10);
    EXPECT_TRUE(takeSent().empty());
    EXPECT_TRUE(bridge->runQueued());
    EXPECT_EQ(model->windowOffsetX, 50);
    EXPECT_EQ(model->windowOffsetY, 60);
    EXPECT_EQ(model->windowWidth, 320u);
    EXPECT_EQ(takeSent(), Lines { "event 14 2 50 60 370 300" });
    EXPECT_FALSE(bridge->runQueued());
}

TEST_F(RailBridge, RestoreAfterMaximiseAndTheDeferredLocalMove)
{
    create(2, { .x = 10, .y = 20, .width = 300, .height = 200 });
    NSmartPtr<ZVWindow> window = zv(2);
    RAIL_LOCALMOVESIZE_ORDER start { 2, true, 0, 0, 0 }, end { 2, false, 0, 0, 0 };
    railEvent(RDP_EVENT_TYPE_RAIL_CHANNEL_SERVER_LOCALMOVESIZE, &end); // remembers 10,20,300,200
    show(2, 3);
    move(2, 0, 0, 1920, 1040);
    operations->take();
    // Restored while the user drags: deferred to the end of the move, then sent.
    railEvent(RDP_EVENT_TYPE_RAIL_CHANNEL_SERVER_LOCALMOVESIZE, &start);
    show(2, 5);
    EXPECT_TRUE(takeSent().empty());
    railEvent(RDP_EVENT_TYPE_RAIL_CHANNEL_SERVER_LOCALMOVESIZE, &end);
    EXPECT_EQ(operations->take(), (Lines { "show 2 5", "moved 2 10,20,300,200" }));
    EXPECT_EQ(takeSent(), Lines { "event 14 2 10 20 310 220" });
    // Not moving: the restore is at once.
    show(2, 3);
    show(2, 5);
    EXPECT_EQ(operations->take(), (Lines { "show 2 3", "show 2 5", "moved 2 10,20,300,200" }));
    EXPECT_EQ(takeSent(), Lines { "event 14 2 10 20 310 220" });
}

TEST_F(RailBridge, HandshakeAnswersWithTheWorkArea)
{
    RAIL_SYSPARAM_ORDER prepared {};
    prepared.params = SPI_MASK_SET_WORK_AREA | SPI_MASK_SET_DRAG_FULL_WINDOWS;
    prepared.dragFullWindows = 1;
    prepared.taskbarPos = { 1, 2, 3, 4 };
    railEvent(RDP_EVENT_TYPE_RAIL_CHANNEL_GET_SYSPARAMS, &prepared);
    workAreaGiven = true;
    bridge->setWorkArea(100, 20, 1800, 1000);
    railEvent(RDP_EVENT_TYPE_RAIL_CHANNEL_GET_SYSPARAMS, &prepared);
    EXPECT_EQ(takeSent(), (Lines { "event 8 work 0,0,1920,1080 drag 0 taskbar 0 mask 24",
                              "event 8 work 100,0,1900,1000 drag 0 taskbar 0 mask 24" }));
}

TEST_F(RailBridge, FailedLaunchesEndTheSession)
{
    const struct {
        uint16_t result;
        int32_t code;
    } cases[] = { { 3, -3100 }, { 1, -1 }, { 4, -1 }, { 5, -3102 }, { 6, -3104 }, { 7, -3103 }, { 9, -1 } };
    for (const auto& c : cases) {
        RAIL_EXEC_RESULT_ORDER result {};
        result.execResult = c.result;
        railEvent(RDP_EVENT_TYPE_RAIL_CHANNEL_EXEC_RESULTS, &result);
        ASSERT_EQ(endCodes.size(), 1u) << c.result;
        EXPECT_EQ(endCodes[0], c.code);
        endCodes.clear();
    }
    RAIL_EXEC_RESULT_ORDER ok {};
    railEvent(RDP_EVENT_TYPE_RAIL_CHANNEL_EXEC_RESULTS, &ok);
    EXPECT_TRUE(endCodes.empty());
}

} // namespace
