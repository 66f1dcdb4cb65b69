// The multi-window viewer over a scripted window session with recording local windows: stacking passes,
// the cursor at the window scale, the render pass that draws only changed windows, icons, the end of the
// session; and the local-window arithmetic with its worked example.
#include <gtest/gtest.h>
#include <string>

#include "CvShared/core/NNumber.h"
#include "RemoteWindowFakes.h"
#include "app/multiwindow/ZVCocoaMultiWindowViewer.h"
#include "app/multiwindow/ZVMultiWindowRules.h"
#include "viewer/ZVGLLayer.h"

namespace {

// The fakes all write into one Log, so its line order is the order in which the viewer called
// them, across controllers, toolkit and session. Tests either compare the whole vector, which also
// rules out extra calls, or count lines by prefix.
struct Log {
    std::vector<std::string> lines;
    void add(std::string line) { lines.push_back(std::move(line)); }
    // rfind with position 0 can match only at the start of a line, so this is a prefix test. A
    // short prefix takes in longer lines: "front" also counts "front 3 active", and "cleanup"
    // counts the line of every window.
    size_t count(const std::string& prefix) const
    {
        size_t n = 0;
        for (const std::string& l : lines)
            n += l.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }
};

// Public flags let a test set what the viewer will be told (visible, mouseInside, changed). Cursor
// deliveries are kept in lastCursor and not logged, so they don't show up in tests that compare
// the exact log.
class FakeController final : public ZVMultiWindowController {
public:
    FakeController(ZVCocoaMultiWindowViewer* viewer, ZVWindow* window, Log& log)
        : m_viewer(viewer)
        , m_window(window)
        , m_log(log)
    {
    }
    ZVWindow* zvWindow() const override { return m_window.get(); }
    void loadWindow() override { m_log.add("load " + std::to_string(windowID())); }
    void move() override { m_log.add("move " + std::to_string(windowID())); }
    void changeShowState() override { m_log.add("show " + std::to_string(windowID())); }
    void changeTitle() override { m_log.add("title " + std::to_string(windowID())); }
    void changeIcon() override { m_log.add("icon " + std::to_string(windowID())); }
    void bringWindowToFront(bool active) override
    {
        // Logged before the nested call, so if the viewer did run a second pass, its extra "front"
        // lines would follow this one and break the expected list.
        m_log.add("front " + std::to_string(windowID()) + (active ? " active" : ""));
        // Raising a window makes the toolkit report activations, which ask for another pass.
        if (reenter)
            m_viewer->applyZOrder();
    }
    void cleanup() override { m_log.add("cleanup " + std::to_string(windowID())); }
    void setCursor(const ZVMultiWindowCursor& cursor) override { lastCursor = cursor; }
    bool isVisible() const override { return visible; }
    bool containsMouse() const override { return mouseInside; }
    bool needsRender() const override { return changed; }
    void renderFrame() override
    {
        m_log.add("render " + std::to_string(windowID()));
        // Drawing uses up the change, so needsRender answers false on the next pass until a test
        // sets the flag again.
        changed = false;
    }

    bool reenter = false;
    bool visible = true;
    bool mouseInside = false;
    bool changed = false;
    ZVMultiWindowCursor lastCursor;

private:
    // Plain back pointer: the viewer owns its controllers, so a smart pointer here would form an
    // ownership cycle. The window is held by a smart pointer and stays valid as long as the
    // controller.
    ZVCocoaMultiWindowViewer* m_viewer;
    NSmartPtr<ZVWindow> m_window;
    Log& m_log;
};

class FakeIcon final : public ZVMultiWindowNotifyIcon {
public:
    FakeIcon(ZVNotifyIcon* icon, Log& log)
        : m_icon(icon)
        , m_log(log)
    {
        m_log.add("icon-made " + std::to_string(icon->iconId()));
    }
    // The destructor logs so that a test can see when the viewer lets go of the icon object.
    // m_icon is still alive in the body, because members are destroyed after it; the Log must
    // outlive the icon.
    ~FakeIcon() override { m_log.add("icon-gone " + std::to_string(m_icon->iconId())); }
    void updateNotifyIcon() override { m_log.add("icon-update " + std::to_string(m_icon->iconId())); }

private:
    NSmartPtr<ZVNotifyIcon> m_icon;
    Log& m_log;
};

class FakeToolkit final : public ZVMultiWindowToolkit {
public:
    explicit FakeToolkit(Log& log)
        : m_log(log)
    {
    }
    std::unique_ptr<ZVMultiWindowController> createController(
        ZVCocoaMultiWindowViewer* viewer, ZVWindow* window) override
    {
        return std::make_unique<FakeController>(viewer, window, m_log);
    }
    std::unique_ptr<ZVMultiWindowNotifyIcon> createNotifyIcon(ZVCocoaMultiWindowViewer*, ZVNotifyIcon* icon) override
    {
        return std::make_unique<FakeIcon>(icon, m_log);
    }
    void startFrameTicks(ZVCocoaMultiWindowViewer*) override { m_log.add("ticks-start"); }
    void stopFrameTicks() override { m_log.add("ticks-stop"); }
    void activateApplication() override { m_log.add("activate-app"); }
    void applyCursor(const ZVMultiWindowCursor&) override { m_log.add("cursor-applied"); }
    void showAlert(const NString* title, const NString* message, const NString*) override
    {
        m_log.add(std::string("alert ") + title->UTF8String() + ": " + message->UTF8String());
    }

private:
    Log& m_log;
};

// Takes the calls the viewer sends back about windows and icons, and logs them with a "remote-"
// prefix. That keeps them apart from the local controller lines, such as "show 4" against
// "remote-show 4".
class ScriptedSession final : public NObject, public MZVWindowOperations {
    N_CLASS_NAME(ScriptedSession)
public:
    N_QUERY_INTERFACE(NObject, MZVWindowOperations)
    explicit ScriptedSession(Log& log)
        : m_log(log)
    {
    }
    bool showsRemoteApplicationWindows() const override { return true; }
    void sendShowState(ZVWindow* w) override { m_log.add("remote-show " + std::to_string(w->windowId())); }
    void activateWindow(ZVWindow* w, bool a) override
    {
        m_log.add("remote-activate " + std::to_string(w->windowId()) + (a ? " 1" : " 0"));
    }
    void sendNotifyIconAction(ZVNotifyIcon* icon, int32_t button) override
    {
        m_log.add("remote-icon " + std::to_string(icon->iconId()) + " " + std::to_string(button));
    }

private:
    Log& m_log;
};

// The viewer's link to its session. Attach, focus, close and pointer calls are logged here, while
// window operations go to the separate object returned by windowOperationsObject.
class ServerSide final : public ZVMultiWindowSession {
public:
    ServerSide(Log& log, ScriptedSession* session)
        : m_log(log)
        , m_session(session)
    {
    }
    void attachViewer(ZVViewer*) override { m_log.add("attach"); }
    void detachViewer() override { m_log.add("detach"); }
    void setFocused(bool f) override { m_log.add(f ? "focused" : "unfocused"); }
    void viewerActivated() override { m_log.add("activated"); }
    void viewerDeactivated() override { m_log.add("deactivated"); }
    void viewerWindowClosed(int32_t code) override { m_log.add("closed " + std::to_string(code)); }
    void notifyViewerShown() override { m_log.add("shown"); }
    void sendPointerEvent(uint8_t mask, int64_t x, int64_t y, uint32_t flags) override
    {
        // to_string promotes the 8-bit mask to int, so mask 5 is logged as the digit 5 and not as
        // a control character.
        m_log.add("pointer " + std::to_string(mask) + " " + std::to_string(x) + " " + std::to_string(y) + " "
            + std::to_string(flags));
    }
    void scrollWheel(int64_t, int64_t, bool, float, float) override { m_log.add("scroll"); }
    NSmartPtr<NObject> windowOperationsObject() override { return m_session; }

private:
    Log& m_log;
    NSmartPtr<ScriptedSession> m_session;
};

// Member order matters. The fakes keep references to log, so it is declared first and destroyed
// last, after the viewer and everything the viewer owns.
struct Fixture {
    Log log;
    NSmartPtr<ScriptedSession> session { new ScriptedSession(log) };
    NSmartPtr<RFBFramebuffer> desktop = RFBFramebuffer::create(kRFBFramebufferOwnBitmap);
    NSmartPtr<ZVGLFrameBufferLayer> desktopLayer;
    NSmartPtr<ZVCocoaMultiWindowViewer> viewer;

    Fixture()
    {
        desktop->setInternalFormat(kNBitmapFormatBGRA32);
        desktop->setPhysicalSize(800, 600);
        desktopLayer = ZVGLFrameBufferLayer::create(desktop);
        viewer = ZVCocoaMultiWindowViewer::create(
            std::make_unique<ServerSide>(log, session.get()), std::make_unique<FakeToolkit>(log));
        // start runs after creation and before any window is added; the creation test checks the
        // lines logged up to this point.
        viewer->start();
    }
    // Runs while all members are still alive. A test may already have called cleanup itself, so
    // the viewer has to accept a second call.
    ~Fixture() { viewer->cleanup(); }

    // By default the window shares the desktop framebuffer and its layer, so one dirty rectangle
    // can concern several windows. With own set, it gets no shared layer. The show state is set
    // before the viewer hears of the window.
    NSmartPtr<ZVWindow> add(uint32_t id, float scale = 1.0f, bool own = false)
    {
        auto window = own ? ZVWindow::create(id, desktop, nullptr, true, false, scale)
                          : ZVWindow::create(id, desktop, desktopLayer, false, false, scale);
        window->setShowState(kZVWindowShown);
        viewer->windowCreated(window);
        return window;
    }
    // The downcast holds because FakeToolkit creates only FakeController objects. An unknown id
    // gives null, so callers must pass the id of a window that was added and not yet destroyed.
    FakeController* controller(uint32_t id) { return static_cast<FakeController*>(viewer->controllerForWindowId(id)); }
};

// Builds a stacking list as the viewer receives it, topmost window first.
NSmartPtr<NArray> ids(std::initializer_list<int32_t> list)
{
    auto array = NMutableArray::array();
    for (int32_t id : list)
        array->addObject(NNumber::numberWithInt(id).get());
    return array;
}

TEST(MultiWindowViewer, CreationAttachesFocusedAndStartsTicksWithoutDrawing)
{
    Fixture f;
    // The full comparison fixes the order as well: ticks start first, then focus is reported, then
    // the viewer attaches.
    EXPECT_EQ(f.log.lines, (std::vector<std::string> { "ticks-start", "focused", "attach" }));
    // A session without windows draws nothing.
    f.viewer->callRender();
    EXPECT_EQ(f.log.count("render"), 0u);
    EXPECT_EQ(f.log.count("ticks-stop"), 0u);
}

TEST(MultiWindowViewer, StackingWalksBottomToTopSkippingUnknownWindowsAndIgnoresReentry)
{
    Fixture f;
    f.add(1);
    f.add(3);
    f.add(5);
    // Window 3 will ask for another pass from inside its own raise. Without a guard in the viewer
    // this would recurse without end.
    f.controller(3)->reenter = true;
    f.log.lines.clear();
    // The list runs from top to bottom, so the walk starts at its end: 5, then 1, then 99, which
    // has no controller and is skipped, then 3. Window 3 is raised last and ends on top, and as
    // the second argument names it, it alone is raised as active.
    f.viewer->zOrderChanged(ids({ 3, 99, 1, 5 }), 3);
    EXPECT_EQ(f.log.lines, (std::vector<std::string> { "front 5", "front 1", "front 3 active" }));
    // The guard must be released after the pass, or every later stacking change would be ignored.
    EXPECT_FALSE(f.viewer->m_applyingZOrder);
    // The stored order comes back on the next trigger.
    f.log.lines.clear();
    f.viewer->applyZOrder();
    // Window 3 still re-enters here, so exactly three lines shows that the guard works on a
    // repeated pass too.
    EXPECT_EQ(f.log.count("front"), 3u);
}

TEST(MultiWindowViewer, CursorFollowsTheScaleOfTheLatestWindow)
{
    // Sizes are divided by the scale and rounded to whole pixels, while the hotspot keeps its
    // fraction. At 1.5, 32 x 20 becomes 21.33 x 13.33, so 21 x 13, and hotspot 3 becomes 2. At 2,
    // hotspot 7 becomes 3.5.
    struct Case {
        float scale;
        int64_t width, height, hx, hy;
        int64_t expectWidth, expectHeight;
        float expectHx, expectHy;
    } cases[] = {
        { 2.0f, 32, 32, 10, 7, 16, 16, 5.0f, 3.5f },
        { 1.0f, 32, 32, 10, 7, 32, 32, 10.0f, 7.0f },
        { 1.5f, 32, 20, 3, 3, 21, 13, 2.0f, 2.0f },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        // A new viewer for each case, so that the window just added is the one that decides the
        // scale.
        Fixture f;
        f.add(1, c.scale);
        auto bitmap = NBitmapGeneric::bitmapWithFormat(kNBitmapFormatBGRA32);
        ASSERT_EQ(bitmap->setSize(c.width, c.height), 0);
        f.viewer->setCursor(bitmap, c.hx, c.hy);
        const ZVMultiWindowCursor* cursor = f.viewer->cursor();
        ASSERT_NE(cursor, nullptr);
        EXPECT_EQ(cursor->bitmap->size().width, c.expectWidth);
        EXPECT_EQ(cursor->bitmap->size().height, c.expectHeight);
        EXPECT_FLOAT_EQ(cursor->hotspotX, c.expectHx);
        EXPECT_FLOAT_EQ(cursor->hotspotY, c.expectHy);
        // At scale 1 the given bitmap itself is used; at any other scale in the table the cursor
        // holds a different, resized bitmap.
        EXPECT_EQ(cursor->bitmap.get() == bitmap.get(), c.scale == 1.0f);
        EXPECT_EQ(f.controller(1)->lastCursor.bitmap.get(), cursor->bitmap.get());
        // A window made later gets the cursor at once.
        f.add(2, c.scale);
        EXPECT_EQ(f.controller(2)->lastCursor.bitmap.get(), cursor->bitmap.get());
    }
}

TEST(MultiWindowViewer, DestroyingAWindowReappliesTheCursorOverTheOthers)
{
    Fixture f;
    f.add(1);
    f.add(2);
    auto bitmap = NBitmapGeneric::bitmapWithFormat(kNBitmapFormatBGRA32);
    bitmap->setSize(8, 8);
    f.viewer->setCursor(bitmap, 0, 0);
    // The pointer is over the window that stays, which is the case where the toolkit has to apply
    // the cursor again.
    f.controller(2)->mouseInside = true;
    f.log.lines.clear();
    // Holds a reference of its own, since the controller and its reference go away in
    // windowDestroyed while the window is still passed to the calls below.
    NSmartPtr<ZVWindow> gone = f.controller(1)->zvWindow();
    f.viewer->windowDestroyed(gone);
    EXPECT_EQ(f.log.lines, (std::vector<std::string> { "cleanup 1", "cursor-applied" }));
    EXPECT_EQ(f.viewer->controllerForWindowId(1), nullptr);
    // Events about it go nowhere.
    f.viewer->windowMoved(gone);
    f.viewer->windowDestroyed(gone);
    // Still the two lines from before: neither the move nor the second destroy added a cleanup, a
    // move or a cursor call.
    EXPECT_EQ(f.log.lines.size(), 2u);
}

TEST(MultiWindowViewer, RenderPassDrawsChangedWindowsAndAllAfterAStackingOrGeometryChange)
{
    Fixture f;
    for (uint32_t id : { 1u, 2u, 3u })
        f.add(id);
    f.desktop->setValid(true);
    f.desktop->addDirtyRect({ 10, 10, 20, 20 });
    // Makes sure the rectangle was recorded. Otherwise the zero width checked after the pass would
    // prove nothing.
    ASSERT_EQ(f.desktop->dirtyRect().width, 20);
    f.viewer->callRender();
    // No controller reports a change of its own here, so these three draws come from state the
    // viewer and the framebuffer keep.
    EXPECT_EQ(f.log.count("render"), 3u);
    // The shared framebuffer's changed rectangle is read and cleared once for all windows.
    EXPECT_EQ(f.desktop->dirtyRect().width, 0);

    f.log.lines.clear();
    f.controller(2)->changed = true;
    f.viewer->callRender();
    EXPECT_EQ(f.log.lines, (std::vector<std::string> { "render 2" }));

    // A change of the shared framebuffer draws the windows that show it.
    f.controller(1)->zvWindow()->setRendererFrame({ 0, 0, 100, 100 });
    // The coming change covers 60 to 70 on both axes. Window 1 spans 0 to 100 and window 3 spans
    // 50 to 150, so both show it; window 2 starts at 300 and must not be drawn.
    f.controller(2)->zvWindow()->setRendererFrame({ 300, 300, 100, 100 });
    f.controller(3)->zvWindow()->setRendererFrame({ 50, 50, 100, 100 });
    f.log.lines.clear();
    f.desktop->addDirtyRect({ 60, 60, 10, 10 });
    f.viewer->callRender();
    EXPECT_EQ(f.log.lines, (std::vector<std::string> { "render 1", "render 3" }));

    f.log.lines.clear();
    // Nothing changed since the last pass, so the pass must stay silent. This also shows that the
    // previous one used up the dirty rectangle.
    f.viewer->callRender();
    EXPECT_TRUE(f.log.lines.empty());

    // Moving one window redraws all three, not just the moved one. The log is cleared after the
    // move, so the count covers the pass alone.
    f.viewer->windowMoved(f.controller(3)->zvWindow());
    f.log.lines.clear();
    f.viewer->callRender();
    EXPECT_EQ(f.log.count("render"), 3u);

    // Stacking has the same effect as a move: every window is drawn on the next pass, though no
    // content changed.
    f.viewer->zOrderChanged(ids({ 1, 2, 3 }), 1);
    f.log.lines.clear();
    f.viewer->callRender();
    EXPECT_EQ(f.log.count("render"), 3u);
}

TEST(MultiWindowViewer, NotifyIconsAreKeyedByTheirIdentifier)
{
    Fixture f;
    auto a = ZVNotifyIcon::create(10, 1), b = ZVNotifyIcon::create(11, 1);
    // An update for an icon not yet created is dropped. The single "icon-update 10" counted below
    // comes from the update after creation.
    f.viewer->notifyIconUpdated(a);
    f.viewer->notifyIconCreated(a);
    f.viewer->notifyIconCreated(b);
    f.viewer->notifyIconUpdated(a);
    f.viewer->notifyIconDeleted(b);
    // Deleting the same icon twice is harmless: "icon-gone 11" is logged once, and icon 10
    // remains.
    f.viewer->notifyIconDeleted(b);
    EXPECT_EQ(f.log.count("icon-made"), 2u);
    EXPECT_EQ(f.log.count("icon-update 10"), 1u);
    EXPECT_EQ(f.log.count("icon-gone 11"), 1u);
    EXPECT_EQ(f.viewer->notifyIconCount(), 1u);
    f.viewer->sendNotifyIconAction(a, 1);
    EXPECT_EQ(f.log.count("remote-icon 10 1"), 1u);
}

TEST(MultiWindowViewer, MonitoringEndedReportsTheViewerClosedAndCleanupTakesTheWindows)
{
    Fixture f;
    f.add(1);
    f.add(2);
    f.log.lines.clear();
    f.viewer->monitoringEnded();
    // The ticks stop before the session is told of the close. The controllers stay until cleanup,
    // as the size check below shows.
    EXPECT_EQ(f.log.lines, (std::vector<std::string> { "ticks-stop", "closed 0" }));
    EXPECT_EQ(f.viewer->controllers().size(), 2u);
    f.viewer->cleanup();
    EXPECT_EQ(f.log.count("cleanup"), 2u);
    EXPECT_EQ(f.log.count("detach"), 1u);
    // Detached: nothing reaches the session any more.
    f.log.lines.clear();
    f.viewer->sendPointerEvent(1, 5, 5);
    // The scripted session would read the window's id, so a null window can be passed only because
    // the viewer returns before forwarding once it is detached.
    f.viewer->syncShowState(nullptr);
    f.viewer->windowCreated(ZVWindow::create(9, f.desktop, f.desktopLayer, false, false, 1.0f));
    EXPECT_TRUE(f.log.lines.empty());
}

TEST(MultiWindowViewer, PointerShowAndActivationGoToTheSession)
{
    Fixture f;
    auto window = f.add(4);
    f.log.lines.clear();
    // Mask 5 is left (1) plus right (4). The caller gives no flags; the trailing 1 in the expected
    // line is added by the viewer. The mask is also remembered in m_buttonMask.
    f.viewer->sendPointerEvent(5, 100, 200);
    EXPECT_EQ(f.viewer->m_buttonMask, 5);
    f.viewer->syncShowState(window);
    f.viewer->activateRemoteWindow(window, true);
    f.viewer->markShown();
    // The second call must do nothing: "shown" appears once in the expected lines.
    f.viewer->markShown();
    f.viewer->windowActivated();
    f.viewer->bringToFront();
    EXPECT_EQ(f.log.lines,
        (std::vector<std::string> {
            "pointer 5 100 200 1", "remote-show 4", "remote-activate 4 1", "shown", "activated", "activate-app" }));
    f.viewer->m_leftButtonDown = true;
    // A button held when the application loses focus may never report its release here, so the
    // left-button state is dropped.
    f.viewer->applicationDeactivated();
    EXPECT_FALSE(f.viewer->m_leftButtonDown);
    f.log.lines.clear();
    // A renderer error shows the alert first and then ends like monitoringEnded, with the ticks
    // stopped and close code 0.
    f.viewer->rendererViewError(NString::stringWithUTF8String("Required OpenGL PF not found"));
    EXPECT_EQ(f.log.lines,
        (std::vector<std::string> {
            "alert Orbelia Vantoria Viewer Error: Required OpenGL PF not found", "ticks-stop", "closed 0" }));
}

// ---- Arithmetic

void expectRect(const NIntRect& r, NIntRect e)
{
    EXPECT_EQ(r.x, e.x);
    EXPECT_EQ(r.y, e.y);
    EXPECT_EQ(r.width, e.width);
    EXPECT_EQ(r.height, e.height);
}

TEST(MultiWindowRules, WorkedExampleScaleTwoWithMargins)
{
    ZVMultiWindowGeometry g { { 100, 50, 800, 600 }, { 1920, 1080 }, { 7, 7, 7, 0 }, 2.0f, false };
    // The screen is 1080 high with a 24 high menu bar. The steps build on each other: clamp to the
    // desktop, add margins, divide by the scale, then flip to a y axis that grows upward.
    ZVMultiWindowFrames f = zvMultiWindowFrames(g, 1080, 24);
    ASSERT_TRUE(f.valid);
    expectRect(f.clamped, { 100, 50, 800, 600 });
    // Left and right margins of 7 move x from 100 to 93 and widen 800 to 814. The top margin is 0,
    // so y stays 50, and the bottom 7 gives height 607.
    expectRect(f.margin, { 93, 50, 814, 607 });
    // Halves round up here: 93 / 2 = 46.5 gives 47 and 607 / 2 = 303.5 gives 304.
    expectRect(f.scaled, { 47, 25, 407, 304 });
    // The flipped y is 1080 - 24 - 25 - 304 = 727.
    expectRect(f.flipped, { 47, 727, 407, 304 });
    expectRect(f.shifted, { 7, 7, 800, 600 });
    // Flipping back gives 1080 - 727 - 304 = 49, which is the scaled y of 25 plus the menu bar's
    // 24.
    expectRect(zvTopLeftMultiWindowFrame(f.flipped, 1080), { 47, 49, 407, 304 });
}

TEST(MultiWindowRules, ClampingAndTheWindowRectangle)
{
    // Clamping cuts the part outside the desktop: x -50 with width 300 leaves 0 to 250, and x 700
    // on an 800 wide desktop leaves 100. A window with its own framebuffer is not clamped, and its
    // windowRect starts at 0, 0 because it indexes that framebuffer. A desktop of size 0 x 0
    // counts as unknown and also turns clamping off.
    struct Case {
        const char* name;
        ZVMultiWindowGeometry g;
        bool valid;
        NIntRect clamped, windowRect;
    } cases[] = {
        { "left and top cut", { { -50, -20, 300, 200 }, { 800, 600 }, {}, 1, false }, true, { 0, 0, 250, 180 },
            { 0, 0, 250, 180 } },
        { "right and bottom cut", { { 700, 500, 300, 200 }, { 800, 600 }, {}, 1, false }, true, { 700, 500, 100, 100 },
            { 700, 500, 100, 100 } },
        { "outside the desktop", { { 900, 10, 300, 200 }, { 800, 600 }, {}, 1, false }, false, {}, {} },
        { "own framebuffer unclamped", { { 900, -10, 300, 200 }, { 800, 600 }, {}, 1, true }, true,
            { 900, -10, 300, 200 }, { 0, 0, 300, 200 } },
        { "unknown desktop unclamped", { { -5, 0, 30, 20 }, { 0, 0 }, {}, 1, false }, true, { -5, 0, 30, 20 },
            { -5, 0, 30, 20 } },
        { "empty window", { { 10, 10, 0, 5 }, { 800, 600 }, {}, 1, false }, false, {}, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZVMultiWindowFrames f = zvMultiWindowFrames(c.g, 1080, 0);
        EXPECT_EQ(f.valid, c.valid);
        // For an invalid result only the flag is checked; the rectangles carry no promise.
        if (!c.valid)
            continue;
        expectRect(f.clamped, c.clamped);
        expectRect(f.windowRect, c.windowRect);
    }
}

TEST(MultiWindowRules, OriginLandsJustBelowTheMenuBarAndNegativeMarginsAreNone)
{
    ZVMultiWindowGeometry g { { 0, 0, 400, 300 }, { 1920, 1080 }, { -3, -3, -3, -3 }, 1.0f, false };
    ZVMultiWindowFrames f = zvMultiWindowFrames(g, 1080, 24);
    // With the negative margins taken as 0, the size stays 400 x 300 and y is 756. Flipped back,
    // that is 24, directly under the menu bar.
    expectRect(f.flipped, { 0, 1080 - 24 - 300, 400, 300 });
    expectRect(zvTopLeftMultiWindowFrame(f.flipped, 1080), { 0, 24, 400, 300 });
    expectRect(f.shifted, { 0, 0, 400, 300 });
    // Rounding halves away from zero, negative values included.
    expectRect(zvScaleMultiWindowFrame({ -93, 93, 1, 3 }, 2.0f), { -47, 47, 1, 2 });
}

TEST(MultiWindowRules, ScrollDeltas)
{
    // Deltas that are not precise are multiplied by 10, so 0.5 becomes 5. Precise ones pass
    // unchanged, but tiny ones are not sent: 0.000001 is held back and 0.00002 goes out. A zero
    // scroll is not sent either.
    struct Case {
        float dx, dy;
        bool precise, sends;
        float outX, outY;
    } cases[] = {
        { 0.5f, 0, false, true, 5.0f, 0 },
        { 0, -1, false, true, 0, -10 },
        { 0, 0, false, false, 0, 0 },
        { 0.000001f, 0, true, false, 0.000001f, 0 },
        { 0, 0.00002f, true, true, 0, 0.00002f },
        { 3, 4, true, true, 3, 4 },
    };
    for (const Case& c : cases) {
        // Copies, because the function writes the scaled deltas back into its arguments.
        float x = c.dx, y = c.dy;
        EXPECT_EQ(zvMultiWindowScroll(x, y, c.precise), c.sends) << c.dx << " " << c.dy;
        EXPECT_FLOAT_EQ(x, c.outX);
        EXPECT_FLOAT_EQ(y, c.outY);
    }
}

// The bits are left 1, other 2 and right 4. Mask and left flag carry over from step to step, so
// the order of the table matters. Right down during a left drag gives 1 + 4 = 5, and its release
// returns to 1. The unhandled type 5 leaves both values alone. A right drag with no press before
// it still sets bit 4.
TEST(MultiWindowRules, ButtonMaskThroughADragOutsideAndBack)
{
    uint8_t mask = 0;
    bool left = false;
    struct Step {
        int32_t type;
        uint8_t mask;
        bool left;
        bool handled;
    } steps[] = {
        { kZVMouseLeftDown, 1, true, true },
        { kZVMouseLeftDragged, 1, true, true },
        { kZVMouseRightDown, 5, true, true },
        { kZVMouseRightUp, 1, true, true },
        { kZVMouseOtherDown, 3, true, true },
        { 5, 3, true, false },
        { kZVMouseOtherUp, 1, true, true },
        { kZVMouseLeftUp, 0, false, true },
        { kZVMouseRightDragged, 4, false, true },
        { kZVMouseRightUp, 0, false, true },
    };
    for (const Step& s : steps) {
        EXPECT_EQ(zvMultiWindowApplyMouseEvent(s.type, mask, left), s.handled) << s.type;
        EXPECT_EQ(mask, s.mask) << s.type;
        EXPECT_EQ(left, s.left) << s.type;
    }
    // Scaling comes before the fraction is dropped: 100.7 * 2 = 201.4 gives 201, whereas dropping
    // it first would give 200. Likewise 50.2 * 2 = 100.4 gives 100.
    NIntPoint p = zvMultiWindowRemotePoint(100.7, 50.2, 0, 2.0f);
    EXPECT_EQ(p.x, 201);
    EXPECT_EQ(p.y, 100);
}

} // namespace
