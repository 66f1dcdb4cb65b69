// zvtool remotewindow: the local-window arithmetic (frame, cursor, scroll), the window model driven by
// lines on standard input, and a scripted window session shown as local windows under X (demo).
// The engine's headers come before Qt's: Qt's keyword macros ("slots") would rewrite them.
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/text/NJSON.h"
#include "RemoteWindowFakes.h"
#include "ZvTool.h"
#include "app/multiwindow/ZVMultiWindowRules.h"
#include "viewer/ZVGLLayer.h"
#include "viewer/ZVGLVideoLayer.h"
// clang-format off
#include "app/multiwindow/qt/ZVCocoaMultiWindowQt.h"
#include "ui-platform/CvMainLoopQt.h"

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>
// clang-format on

namespace zvtool::remotewindow {

namespace {

using remotewindowtest::RecordingRenderer;

// Splits text at the separator and succeeds only when exactly count integers come out: "1920x1080"
// with 'x' and 2 gives 1920 and 1080, while "1920" fails on the count. Values stay within 32 bits,
// which callers rely on when they narrow them. After a failure the vector may hold the parts read
// so far.
bool parseList(const std::string& text, char separator, std::vector<int64_t>& values, size_t count)
{
    values.clear();
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, separator)) {
        int64_t v = 0;
        if (!parseInteger(part, INT32_MIN, INT32_MAX, v))
            return false;
        values.push_back(v);
    }
    return values.size() == count;
}

void printRect(const char* name, const NIntRect& r)
{
    std::printf(
        "%s %lld %lld %lld %lld\n", name, (long long)r.x, (long long)r.y, (long long)r.width, (long long)r.height);
}

// Builds one window geometry from the options and prints the rectangles computed from it, one
// named line each. Bad arguments end in a usage error or exit code 2 before anything is computed.
int frameCommand(const Arguments& args)
{
    Syntax syntax(
        { "--remote", "--desktop", "--margins", "--scale", "--screen-height", "--menubar" }, { "--own-framebuffer" });
    if (!checkSyntax(args, syntax))
        return 2;
    std::vector<int64_t> remote, desktop, margins;
    if (!parseList(option(args, "--remote"), ',', remote, 4))
        return usageError("--remote wants X,Y,W,H");
    if (!parseList(option(args, "--desktop"), 'x', desktop, 2))
        return usageError("--desktop wants WxH");
    // The default goes through the same parser as a given value, so leaving the option out means
    // four zero margins.
    if (!parseList(option(args, "--margins", "0,0,0,0"), ',', margins, 4))
        return usageError("--margins wants L,R,B,T");
    // The screen height has no usable default. It falls back to -1, outside the accepted 0 to 1e6,
    // so a negative value after parsing means that the option was left out.
    double scale = 1, screenHeight = 0, menuBar = 0;
    if (!doubleOption(args, "--scale", 1, 0.01, 100, scale)
        || !doubleOption(args, "--screen-height", -1, 0, 1e6, screenHeight)
        || !doubleOption(args, "--menubar", 0, 0, 1e6, menuBar))
        return 2;
    if (screenHeight < 0)
        return usageError("--screen-height is required");
    ZVMultiWindowGeometry g;
    g.frame = { remote[0], remote[1], remote[2], remote[3] };
    g.desktopSize = { desktop[0], desktop[1] };
    // The casts lose nothing, because parseList refuses values outside the 32-bit range.
    g.margins = { int32_t(margins[0]), int32_t(margins[1]), int32_t(margins[2]), int32_t(margins[3]) };
    g.scale = float(scale);
    g.ownFramebuffer = hasFlag(args, "--own-framebuffer");
    ZVMultiWindowFrames f = zvMultiWindowFrames(g, screenHeight, menuBar);
    // Geometry that yields no frames is an answer, not a failure: it prints "none" and exits with
    // 0, so a caller has to read the output to tell the cases apart.
    if (!f.valid) {
        std::printf("none\n");
        return 0;
    }
    printRect("clamped", f.clamped);
    printRect("margin", f.margin);
    printRect("scaled", f.scaled);
    printRect("flipped", f.flipped);
    printRect("shifted", f.shifted);
    return 0;
}

// The model over one window, its layer kind changed by "layer".
struct ModelState {
    NSmartPtr<RFBFramebuffer> desktop;
    NSmartPtr<ZVGLFrameBufferLayer> desktopLayer;
    NSmartPtr<ZVWindow> window;
    NSmartPtr<RecordingRenderer> renderer;
    uint64_t pushed = 0;

    // Replaces the desktop, layer, window and renderer together, so frame, show state, margins and
    // queued video set by earlier lines are gone. The new renderer is not attached to the window
    // until an "attach" line asks for it.
    void make(bool own)
    {
        desktop = RFBFramebuffer::create(kRFBFramebufferOwnBitmap);
        desktop->setPhysicalSize(1920, 1080);
        desktopLayer = ZVGLFrameBufferLayer::create(desktop);
        window = ZVWindow::create(1, desktop, desktopLayer, own, false, 1.0f);
        renderer = RecordingRenderer::create();
        // Content counts as ready from the start, so the model never has to wait for a renderer to
        // draw.
        renderer->ready = true;
        pushed = 0;
    }

    // Names the window's present layer by the interfaces it answers to. Video is asked first, so a
    // layer that offers both interfaces is reported as video, and whatever offers neither is
    // reported as framebuffer.
    const char* layerKind() const
    {
        NSmartPtr<ZVPLayer> layer = window->layer();
        if (queryInterfaceAs<MZVPVideoAlphaLayer>(layer.get()) != nullptr)
            return "video";
        if (queryInterfaceAs<MZVPSharedLayer>(layer.get()) != nullptr)
            return "shared";
        return "framebuffer";
    }

    // The number of samples queued in the window's video layer. It is 0 both for an empty queue
    // and for a layer of another kind, so read it together with layerKind.
    uint64_t applied() const
    {
        auto* video = queryInterfaceAs<ZVGLVideoLayer>(window->layer().get());
        return video != nullptr ? video->queuedSamples().size() : 0;
    }
};

// Runs one command per input line against a single window and answers each accepted line with one
// line of state, even when nothing changed. Blank lines get no answer, and the first line it
// cannot read ends the run with a usage error.
int modelCommand(const Arguments& args)
{
    if (!checkSyntax(args, Syntax()))
        return 2;
    ModelState s;
    s.make(false);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string word;
        if (!(in >> word))
            continue;
        int64_t a = 0, b = 0, c = 0, d = 0;
        // The numbers are read as part of each condition. A known word with too few of them
        // matches no branch and ends as an unknown line: "frame 1 2 3" is refused and leaves the
        // window's frame as it was.
        if (word == "state" && in >> a) {
            s.window->setShowState(int32_t(a));
        } else if (word == "frame" && in >> a >> b >> c >> d) {
            s.window->setFrame({ a, b, c, d });
        } else if (word == "move-start") {
            s.window->setMoving(true);
        } else if (word == "move-end") {
            s.window->setMoving(false);
        } else if (word == "local" && in >> a >> b >> c >> d) {
            s.window->setLocalFrame({ a, b, c, d });
        } else if (word == "render") {
            bool apply = false;
            // The pending local frame is taken only when beginRender returns true and also sets
            // apply. If either is missing, the frame stays with the window for a later "render".
            if (s.window->beginRender(apply) && apply)
                s.window->takePendingLocalFrame();
        } else if (word == "video" && in >> a && a >= 0 && a <= 100) {
            // With at most 100 samples the loop index fits the fill byte, so "video 3" pushes
            // samples filled with 0, 1 and 2. "video 0" still pushes, with an empty array.
            auto list = NMutableArray::array();
            for (int64_t i = 0; i < a; ++i)
                list->addObject(remotewindowtest::videoSample(uint8_t(i)).get());
            s.window->pushVideoFrames(list);
        } else if (word == "attach") {
            s.window->setRenderer(s.renderer.get());
        } else if (word == "layer" && in >> word && (word == "framebuffer" || word == "shared")) {
            // The kind has been read over the command word by now. "framebuffer" passes true for
            // the window's own framebuffer and "shared" passes false, which is also how the run
            // begins. Either one starts over with a new window.
            s.make(word == "framebuffer");
        } else if (word == "margins" && in >> a >> b >> c >> d) {
            s.window->setMargins(int32_t(a), int32_t(b), int32_t(c), int32_t(d));
        } else {
            return usageError("unknown line: " + line);
        }
        NIntRect f = s.window->frame(), r = s.window->restoreFrame();
        std::printf("frame %lld %lld %lld %lld restore %lld %lld %lld %lld pending %d sync %u layer %s applied %llu\n",
            (long long)f.x, (long long)f.y, (long long)f.width, (long long)f.height, (long long)r.x, (long long)r.y,
            (long long)r.width, (long long)r.height, s.window->isRestorePending() ? 1 : 0, s.window->hostSyncState(),
            s.layerKind(), (unsigned long long)s.applied());
        // Flushed per line so that a program driving this through pipes can read each answer
        // before it sends the next command.
        std::fflush(stdout);
    }
    return 0;
}

// Takes exactly three words and prints the scaled size and hotspot. "32x32 4,6 2" is read as size
// 32 by 32, hotspot 4,6 and scale 2.
int cursorCommand(const Arguments& args)
{
    Arguments words;
    if (!checkSyntax(args, Syntax({}, {}, 3, 3), &words))
        return 2;
    std::vector<int64_t> size, hotspot;
    double scale = 0;
    if (!parseList(words[0], 'x', size, 2) || !parseList(words[1], ',', hotspot, 2)
        || !parseDouble(words[2], 0.01, 100, scale))
        return usageError("cursor WxH HX,HY SCALE");
    ZVMultiWindowCursorSize c = zvMultiWindowCursorSize(size[0], size[1], hotspot[0], hotspot[1], float(scale));
    std::printf("%lldx%lld %g,%g\n", (long long)c.width, (long long)c.height, double(c.hotspotX), double(c.hotspotY));
    return 0;
}

// Prints a "send" line only when the scroll rule says there is something to send. Otherwise it
// prints nothing and still exits with 0, so empty output is a valid result.
int scrollCommand(const Arguments& args)
{
    Arguments words;
    if (!checkSyntax(args, Syntax({}, { "--precise" }, 2, 2), &words))
        return 2;
    double dx = 0, dy = 0;
    if (!parseDouble(words[0], -1e6, 1e6, dx) || !parseDouble(words[1], -1e6, 1e6, dy))
        return usageError("scroll DX DY [--precise]");
    float x = float(dx), y = float(dy);
    if (zvMultiWindowScroll(x, y, hasFlag(args, "--precise")))
        std::printf("send %g %g\n", double(x), double(y));
    return 0;
}

// ---- The scripted window session

// The session side of the demo: what the viewer sends is printed, one line each.
class DemoSession final : public NObject, public MZVWindowOperations {
    N_CLASS_NAME(DemoSession)
public:
    N_QUERY_INTERFACE(NObject, MZVWindowOperations)

    bool showsRemoteApplicationWindows() const override { return true; }
    // Standard output is block buffered when it goes to a pipe, and the demo stays in its event
    // loop for seconds. Without the flush a reader would see the line late.
    void sendShowState(ZVWindow* window) override
    {
        std::printf("showstate %u %d\n", window->windowId(), window->showState());
        std::fflush(stdout);
    }
    void activateWindow(ZVWindow* window, bool activate) override
    {
        std::printf("activate %u %d\n", window->windowId(), activate ? 1 : 0);
        std::fflush(stdout);
    }
    void sendNotifyIconAction(ZVNotifyIcon* icon, int32_t button) override
    {
        std::printf("notifyicon %u %d\n", icon->iconId(), button);
        std::fflush(stdout);
    }
};

// Stands between the viewer and the demo session: pointer and scroll input is printed, and window
// operations are handed on to the DemoSession it keeps alive.
class DemoServerSide final : public ZVMultiWindowSession {
public:
    explicit DemoServerSide(DemoSession* session)
        : m_session(session)
    {
    }
    void attachViewer(ZVViewer*) override { }
    void detachViewer() override { }
    void setFocused(bool) override { }
    void viewerActivated() override { }
    void viewerDeactivated() override { }
    void viewerWindowClosed(int32_t code) override { std::printf("closed %d\n", code); }
    void notifyViewerShown() override { std::printf("shown\n"); }
    void sendPointerEvent(uint8_t mask, int64_t x, int64_t y, uint32_t) override
    {
        // Only changes of the button mask are printed. Moving with no button held is silent
        // because the last mask starts at 0; a press with mask 1 prints, dragging with 1 does not,
        // and the release to 0 prints again.
        if (mask == m_lastMask)
            return;
        m_lastMask = mask;
        std::printf("pointer %u %lld %lld\n", unsigned(mask), (long long)x, (long long)y);
        std::fflush(stdout);
    }
    void scrollWheel(int64_t x, int64_t y, bool precise, float dx, float dy) override
    {
        std::printf("scroll %lld %lld %d %g %g\n", (long long)x, (long long)y, precise ? 1 : 0, double(dx), double(dy));
        std::fflush(stdout);
    }
    // The same object whose events demoCommand fires, so the viewer's requests and the session's
    // reports meet in one place.
    NSmartPtr<NObject> windowOperationsObject() override { return m_session; }

private:
    NSmartPtr<DemoSession> m_session;
    int m_lastMask = 0;
};

// Accepts exactly "#" and six hex digits, so "#ff8000" gives 0xFF8000. Null or anything else gives
// mid grey, which keeps a window with a bad colour visible.
uint32_t colourOf(const NString* text)
{
    uint32_t rgb = 0;
    std::string s = text != nullptr ? text->UTF8String() : "";
    if (s.size() == 7 && s[0] == '#' && parseHexWord(s.substr(1), 0xFFFFFF, rgb))
        return rgb;
    return 0x808080;
}

// BGRA32 bytes in memory for an opaque colour.
uint32_t bgraWord(uint32_t rgb)
{
    // On a little-endian machine 0xFF8000 becomes the word 0xFFFF8000, stored as 00 80 FF FF:
    // blue, green, red, alpha.
    return 0xFF000000u | rgb;
}

// A null array, an index past the end and an entry that is not a number all read as 0. Callers use
// this instead of checking the script: a window without a frame gets an all-zero one, and a
// missing desktop size fails the lower bound.
int64_t intAt(NArray* array, uint64_t index)
{
    if (array == nullptr || index >= array->count())
        return 0;
    auto* number = queryInterfaceAs<NNumber>(array->objectAtIndex(index).get());
    return number != nullptr ? number->int64Value() : 0;
}

struct DemoWindow {
    uint32_t id;
    NSmartPtr<ZVWindow> window;
};

// Reads the script, paints a desktop from it, starts the viewer, and only then reports the windows
// and icons as a session would. A timer watches for everything to appear, prints where it is and
// ends with "ready"; the event loop quits after the requested seconds.
int demoCommand(const Arguments& args)
{
    Syntax syntax({ "--windows", "--seconds" });
    if (!checkSyntax(args, syntax))
        return 2;
    double seconds = 10;
    if (!doubleOption(args, "--seconds", 10, 0, 3600, seconds))
        return 2;
    std::ifstream file(option(args, "--windows"));
    if (!file)
        return usageError("--windows wants a readable file");
    std::stringstream text;
    text << file.rdbuf();
    NSmartPtr<NObject> root;
    if (NJSON::parse(NString::stringWithStdString(text.str()), root) != 0)
        return usageError("--windows: not JSON");
    auto* script = queryInterfaceAs<NDictionary>(root.get());
    if (script == nullptr)
        return usageError("--windows: not an object");
    NSmartPtr<NArray> desktopSize = script->arrayForKey(NSTR("desktop"));
    int64_t desktopWidth = intAt(desktopSize, 0), desktopHeight = intAt(desktopSize, 1);
    if (desktopWidth < 1 || desktopHeight < 1 || desktopWidth > 8192 || desktopHeight > 8192)
        return usageError("--windows: desktop [W, H] within 8192");
    NSmartPtr<NNumber> scaleNumber = script->numberForKey(NSTR("scale"));
    float scale = scaleNumber != nullptr ? scaleNumber->floatValue() : 1.0f;
    // Written as a negated range so that a NaN is refused too, since every comparison with it is
    // false.
    if (!(scale >= 0.25f && scale <= 8))
        return usageError("--windows: scale within 0.25 to 8");
    NSmartPtr<NArray> windows = script->arrayForKey(NSTR("windows"));
    NSmartPtr<NArray> zorder = script->arrayForKey(NSTR("zorder"));
    NSmartPtr<NArray> tray = script->arrayForKey(NSTR("tray"));

    // QApplication keeps references to argc and argv for its whole life and may alter them, so
    // they are static and writable.
    static int argc = 1;
    static char name[] = "zvtool";
    static char* argv[] = { name, nullptr };
    // Comes before the application object, because Qt wants a default surface format in place
    // before it is built on some platforms.
    NGLOpenGLView::setDefaultSurfaceFormat(false);
    QApplication application(argc, argv);
    // The run ends by the timer below. Otherwise closing the last local window would end the event
    // loop early.
    application.setQuitOnLastWindowClosed(false);
    if (CvMainLoopQt::attach() == nullptr)
        return resultError(kNResultFail);

    // The remote desktop: each window's rectangle painted in its colour, bottom of the stacking first.
    auto desktop = RFBFramebuffer::create(kRFBFramebufferOwnBitmap);
    desktop->setInternalFormat(kNBitmapFormatBGRA32);
    if (desktop->setPhysicalSize(desktopWidth, desktopHeight) != 0)
        return resultError(kNResultFail);
    auto desktopLayer = ZVGLFrameBufferLayer::create(desktop);
    std::vector<DemoWindow> made;
    std::vector<std::pair<uint32_t, uint32_t>> colours;
    // A script without windows skips the loop. Entries that are not objects are passed over but
    // still use up an index, so a third entry without an id gets id 3 even if the second was
    // skipped.
    for (uint64_t i = 0; windows != nullptr && i < windows->count(); ++i) {
        auto* entry = queryInterfaceAs<NDictionary>(windows->objectAtIndex(i).get());
        if (entry == nullptr)
            continue;
        NSmartPtr<NNumber> idNumber = entry->numberForKey(NSTR("id"));
        NSmartPtr<NNumber> show = entry->numberForKey(NSTR("show"));
        NSmartPtr<NArray> frame = entry->arrayForKey(NSTR("frame"));
        uint32_t id = idNumber != nullptr ? idNumber->unsignedIntValue() : uint32_t(i + 1);
        // All the windows share one desktop and one layer, and none has a framebuffer of its own.
        auto window = ZVWindow::create(id, desktop, desktopLayer, false, false, scale);
        window->setTitle(entry->stringForKey(NSTR("title")));
        window->setFrame({ intAt(frame, 0), intAt(frame, 1), intAt(frame, 2), intAt(frame, 3) });
        window->setShowState(show != nullptr ? show->intValue() : kZVWindowShown);
        made.push_back({ id, window });
        colours.emplace_back(id, colourOf(entry->stringForKey(NSTR("colour"))));
    }
    // The position of an id in the script's stacking list, 0 being the top. Unlisted ids get 2^40,
    // larger than a real list position, and so lie beneath all listed ones.
    auto rankOf = [&zorder](uint32_t id) {
        for (uint64_t i = 0; zorder != nullptr && i < zorder->count(); ++i)
            if (uint32_t(intAt(zorder, i)) == id)
                return int64_t(i);
        return int64_t(1) << 40;
    };
    std::vector<DemoWindow> paintOrder = made;
    // Highest rank first, so upper windows are painted over lower ones. With zorder [3, 1] and
    // windows 1, 2, 3 the ranks are 1, 2^40 and 0, and the painting order is 2, 1, 3. The stable
    // sort keeps unlisted windows in script order.
    std::stable_sort(paintOrder.begin(), paintOrder.end(),
        [&rankOf](const DemoWindow& a, const DemoWindow& b) { return rankOf(a.id) > rankOf(b.id); });
    for (const DemoWindow& w : paintOrder) {
        uint32_t rgb = 0;
        // The search does not stop at the first match, so when two entries share an id both are
        // painted in the later one's colour.
        for (auto& [id, c] : colours)
            if (id == w.id)
                rgb = c;
        desktop->fillRect(bgraWord(rgb), w.window->frame());
    }
    // The whole desktop is painted, marked dirty and made valid before the viewer exists, so the
    // viewer does not meet a half-painted one.
    desktop->addDirtyRect({ 0, 0, desktopWidth, desktopHeight });
    desktop->setValid(true);

    NSmartPtr<DemoSession> session(new DemoSession);
    // The viewer takes ownership of the server side and the toolkit, while the local session
    // pointer stays here for firing events.
    NSmartPtr<ZVCocoaMultiWindowViewer> viewer = ZVCocoaMultiWindowViewer::create(
        std::make_unique<DemoServerSide>(session.get()), std::make_unique<ZVMultiWindowToolkitQt>());
    viewer->start();

    std::vector<NSmartPtr<ZVNotifyIcon>> icons;
    // Follows the rules of the window list: entries that are not objects are skipped, and a
    // missing id is taken from the position, counted from 1.
    for (uint64_t i = 0; tray != nullptr && i < tray->count(); ++i) {
        auto* entry = queryInterfaceAs<NDictionary>(tray->objectAtIndex(i).get());
        if (entry == nullptr)
            continue;
        NSmartPtr<NNumber> idNumber = entry->numberForKey(NSTR("id"));
        auto icon = ZVNotifyIcon::create(idNumber != nullptr ? idNumber->unsignedIntValue() : uint32_t(i + 1), 0);
        NSmartPtr<NBitmapGeneric> bitmap = NBitmapGeneric::bitmapWithFormat(kNBitmapFormatBGRA32);
        bitmap->setSize(32, 32);
        NBitmapCanvas::create(bitmap.get())
            ->fillRect(bgraWord(colourOf(entry->stringForKey(NSTR("colour")))), { 0, 0, 32, 32 });
        icon->setImage(bitmap.get());
        icons.push_back(icon);
    }

    // The session's reports come from a thread of its own, as a live session's do.
    std::thread reporter([&] {
        // Windows are announced before the stacking order, so the order names windows the viewer
        // has already been told about.
        for (const DemoWindow& w : made)
            session->windowCreated.fire(w.window.get());
        for (const NSmartPtr<ZVNotifyIcon>& icon : icons)
            session->notifyIconCreated.fire(icon.get());
        // The second value is the first id of the list: [3, 1] passes 3. Without a list, or with
        // an empty one, it passes an empty array and 0.
        session->zOrderChanged.fire(zorder != nullptr ? zorder.get() : NArray::emptyArray().get(),
            zorder != nullptr && zorder->count() > 0 ? uint32_t(intAt(zorder, 0)) : 0);
    });
    // Joining here keeps the locals captured by reference alive for the thread. The event loop is
    // not running yet, so a handler for these events must not block waiting for the main thread,
    // or the join would never return.
    reporter.join();

    // Once every shown window is on screen, report where, then the tray icons the tray took.
    QTimer poll;
    // The timer keeps firing after the report, and this flag stops it from printing twice.
    bool reported = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (reported)
            return;
        // One window that should be visible but has not yet presented a frame puts the whole
        // report off to the next tick. Windows in other show states, and controllers without a
        // local window, do not hold it up.
        for (const auto& controller : viewer->controllers()) {
            auto* c = static_cast<ZVCocoaMultiWindowController*>(controller.get());
            int32_t state = c->zvWindow()->showState();
            bool wanted = state == kZVWindowShown || state == kZVWindowMaximized;
            if (wanted && c->window() != nullptr
                && (c->rendererView() == nullptr || c->rendererView()->presentedFrames() == 0))
                return;
        }
        if (viewer->notifyIconCount() < icons.size())
            return;
        reported = true;
        // The stacking is applied before anything is printed, so a reader that waits for "ready"
        // can count on the request having been made.
        viewer->applyZOrder();
        for (const auto& controller : viewer->controllers()) {
            auto* c = static_cast<ZVCocoaMultiWindowController*>(controller.get());
            if (c->window() == nullptr || !c->window()->isVisible())
                continue;
            QRect g = c->window()->geometry();
            std::printf("window %u %d %d %d %d\n", c->windowID(), g.x(), g.y(), g.width(), g.height());
        }
        for (const NSmartPtr<ZVNotifyIcon>& icon : icons) {
            auto* local = static_cast<ZVCocoaMultiWindowNotifyIcon*>(viewer->notifyIconFor(icon->iconId()));
            // An icon gets its line only if the viewer has a status item for it, that item is
            // visible and the desktop has a tray. Without a tray the lines are left out and
            // "ready" still follows.
            if (local != nullptr && local->statusItem() != nullptr && local->statusItem()->isVisible()
                && QSystemTrayIcon::isSystemTrayAvailable())
                std::printf("tray %u\n", icon->iconId());
        }
        std::printf("ready\n");
        std::fflush(stdout);
        // The countdown starts at the report, not at launch, so a slow start does not shorten the
        // time on screen. A value of 2.5 waits 2500 ms.
        QTimer::singleShot(int(seconds * 1000), &application, [] { QCoreApplication::quit(); });
    });
    poll.start(50);
    application.exec();
    // Runs after the event loop has ended but while the application object still exists, which Qt
    // needs for as long as there are widgets to take down.
    viewer->cleanup();
    return 0;
}

// Picks the subcommand by the first word and passes on the rest, so each subcommand checks only
// its own options. The empty check has to come first, since both the copy from the second word and
// args[0] need at least one word.
int remotewindowCommand(const Arguments& args)
{
    if (args.empty())
        return usageError("remotewindow frame|model|cursor|scroll|demo");
    Arguments rest(args.begin() + 1, args.end());
    const std::string& sub = args[0];
    if (sub == "frame")
        return frameCommand(rest);
    if (sub == "model")
        return modelCommand(rest);
    if (sub == "cursor")
        return cursorCommand(rest);
    if (sub == "scroll")
        return scrollCommand(rest);
    if (sub == "demo")
        return demoCommand(rest);
    return usageError("remotewindow: unknown command " + sub);
}

} // namespace

// Ties the command name and its help text to the dispatcher above. The text spells out each
// subcommand's options by hand, so a change to a Syntax list has to be repeated here.
ZV_TOOL_COMMAND("remotewindow",
    "remotewindow frame --remote X,Y,W,H --desktop WxH [--margins L,R,B,T] [--scale S] --screen-height H "
    "[--menubar H] [--own-framebuffer] | model (lines on stdin) | cursor WxH HX,HY SCALE | "
    "scroll DX DY [--precise] | demo --windows FILE [--seconds S]",
    remotewindowCommand);

} // namespace zvtool::remotewindow
