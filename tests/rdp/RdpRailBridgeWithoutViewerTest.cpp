// The remote-application bridge in a program without the viewer, so without its application window factory: the
// server's window orders make no window, the application's window actions are refused, each with a warning, and
// notification icons, which need no factory, still come.
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "CvShared/core/NLogger.h"
#include "CvShared/core/NLoggerOutput.h"
#include "rdp/client/RDPRailBridge.h"
#include "rdp/core/freerdp.h"
#include "rdp/core/settings.h"
#include "rdp/core/update.h"

namespace {

using Lines = std::vector<std::string>;

class Operations final : public NObject, public MZVWindowOperations {
    N_CLASS_NAME(Operations)
public:
    N_QUERY_INTERFACE(NObject, MZVWindowOperations)
    // The window events carry the viewer's window, which this program has not: no window, no event.
    Operations() { notifyIconCreated.add(this, &Operations::notify); }
    bool showsRemoteApplicationWindows() const override { return true; }
    void notify(ZVNotifyIcon* icon) { lines.push_back("notify-created " + std::to_string(icon->iconId())); }
    Lines lines;

private:
    ~Operations() override = default;
};

class Warnings final : public NLoggerOutput {
public:
    Warnings()
        : NLoggerOutput(kNLogWarn)
    {
    }
    void write(const NLogEntry& entry) override
    {
        if (entry.tag != nullptr && std::strcmp(entry.tag, "AppWindows") == 0)
            lines.push_back(entry.messageUTF8());
    }
    Lines lines;
};

class RailBridgeWithoutViewer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The logger keeps its outputs: one for the program.
        static NSmartPtr<Warnings> shared = [] {
            auto output = nMake<Warnings>();
            (void)NLogger::shared()->addOutput(output.get());
            return output;
        }();
        warnings = shared;
        warnings->lines.clear();
        instance = nMake<freerdp>();
        ASSERT_TRUE(instance->newContext());
        context = instance->context;
        operations = nMake<Operations>();
        RDPRailHost host;
        host.sendRailEvent = [this](uint16_t type, const void*) {
            sent.push_back(type);
            return true;
        };
        host.desktopWidth = [] { return 1920u; };
        host.desktopHeight = [] { return 1080u; };
        bridge = nMake<RDPRailBridge>(operations.get(), host);
        rail = std::make_unique<RailContext>(context->settings, bridge.get());
        context->rail = rail.get();
        bridge->setRailContext(rail.get());
        update = std::make_unique<RdpUpdateObject>();
        rail_register_window_orders(context, update.get());
    }
    void TearDown() override { context->rail = nullptr; }

    void window(uint32_t id, uint32_t fields, uint32_t width, uint32_t height, uint8_t show)
    {
        WindowStateOrder o {};
        o.windowWidth = width;
        o.windowHeight = height;
        o.showState = show;
        WindowOrderInfo info { id, WINDOW_ORDER_TYPE_WINDOW | fields, 0 };
        (fields & WINDOW_ORDER_STATE_NEW ? update->window.WindowCreate : update->window.WindowUpdate)(
            context, &info, &o);
    }

    NSmartPtr<Warnings> warnings;
    NSmartPtr<freerdp> instance;
    rdpContext* context = nullptr;
    NSmartPtr<Operations> operations;
    NSmartPtr<RDPRailBridge> bridge;
    std::unique_ptr<RailContext> rail;
    std::unique_ptr<RdpUpdateObject> update;
    std::vector<uint16_t> sent;
};

TEST_F(RailBridgeWithoutViewer, WindowOrdersMakeNoWindowAndNotifyIconsStillCome)
{
    window(1, WINDOW_ORDER_STATE_NEW | WINDOW_ORDER_FIELD_WND_SIZE | WINDOW_ORDER_FIELD_SHOW, 300, 200, 5);
    // A move of a window never shown tries to make it again; the show state and the end find none.
    window(1, WINDOW_ORDER_FIELD_WND_SIZE, 310, 210, 5);
    window(1, WINDOW_ORDER_FIELD_SHOW, 310, 210, 3);
    EXPECT_FALSE(rail->windowList->windowForId(1)->applicationWindow());
    WindowOrderInfo gone { 1, WINDOW_ORDER_TYPE_WINDOW | WINDOW_ORDER_STATE_DELETED, 0 };
    update->window.WindowDelete(context, &gone, nullptr);
    WindowOrderInfo info { 4, WINDOW_ORDER_TYPE_NOTIFY | WINDOW_ORDER_STATE_NEW | WINDOW_ORDER_ICON, 9 };
    NotifyIconStateOrder order {};
    order.icon = { 0xFFFF, 0, 32, 2, 2, 0, 4, 16, static_cast<uint8_t*>(std::calloc(4, 1)), nullptr,
        static_cast<uint8_t*>(std::calloc(16, 1)) };
    update->window.NotifyIconCreate(context, &info, &order);

    EXPECT_EQ(operations->lines, Lines { "notify-created 9" });
    EXPECT_EQ(warnings->lines,
        (Lines { "no application window factory is registered: a remote application window refused.",
            "no application window factory is registered: a remote application window refused." }));
    EXPECT_TRUE(sent.empty());
}

TEST_F(RailBridgeWithoutViewer, WindowActionsAreRefused)
{
    window(2, WINDOW_ORDER_STATE_NEW | WINDOW_ORDER_FIELD_WND_SIZE, 300, 200, 5);
    warnings->lines.clear();
    // No window of this session exists here: the bridge must refuse before it would read the one it is given, so
    // any address stands for it.
    int stand = 0;
    auto* window = reinterpret_cast<ZVWindow*>(&stand);
    bridge->windowStateChanged(window);
    bridge->activateWindow(window, true);
    bridge->actualizeWindowPos(window);
    // Without a window nothing is asked for.
    bridge->windowStateChanged(nullptr);

    EXPECT_FALSE(bridge->runQueued());
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(warnings->lines,
        (Lines { "no application window factory is registered: a window's show state refused.",
            "no application window factory is registered: a window's activation refused.",
            "no application window factory is registered: a window's position refused." }));
}

} // namespace
