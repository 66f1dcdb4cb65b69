/*
 * Reads the displays of an X server, watches them for changes and switches a display's mode, all
 * over one Xlib connection opened in the constructor. A null m_display stands for no server, too
 * old a RandR or a lost connection, and the code then works without displays. Monitoring is set up
 * and torn down on the main thread, where the run loop watches the connection's descriptor and
 * incoming RandR events become reconfiguration notes. Requests can also pull events into Xlib's
 * queue, so loading and mode changes empty that queue afterwards. The recursive m_mutex guards the
 * connection and the monitoring state.
 */
#include "session/linux/ZVDisplayManagerX11.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/threads/MRunLoopSource.h"
#include "CvShared/threads/NMainThreadLoop.h"
#include "session/linux/ZVDisplayConfigX11.h"
#include "session/linux/ZVX11Resources.h"

N_REGISTER_CLASS(ZVDisplayManagerX11, ZVDisplayManager)

namespace {

using namespace zvx11;

constexpr const char* kTag = "ZVDisplayManagerX11";
// Screen changes arrive as RRScreenChangeNotify, CRTC and output changes as RRNotify; drainEvents
// handles exactly these two types.
constexpr int kEventMask = RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask;

// A process without a display server makes one manager per session: it says so once.
std::atomic<bool> gToldNoServer { false };

// Quarter turns swap width and height. Reflection bits in the same value do not matter here.
bool isSideways(Rotation rotation)
{
    return (rotation & (RR_Rotate_90 | RR_Rotate_270)) != 0;
}

struct ScreenSize {
    int width = 0;
    int height = 0;
    bool operator==(const ScreenSize&) const = default;
};

// The screen that holds every active CRTC, with `crtc` showing `mode`.
ScreenSize neededScreen(Display* display, XRRScreenResources* resources, RRCrtc crtc, const XRRModeInfo& mode)
{
    // The size is the furthest right and bottom edge. With 1920 x 1080 at x 0 and 1280 x 1024 at x
    // 1920 the screen is 3200 x 1080; if the first goes to 1280 x 720, the second keeps its place
    // and the result is 3200 x 1024.
    ScreenSize size;
    for (int i = 0; i < resources->ncrtc; ++i) {
        CrtcInfo info(XRRGetCrtcInfo(display, resources, resources->crtcs[i]));
        if (!info)
            continue;
        int width = int(info->width);
        int height = int(info->height);
        if (resources->crtcs[i] == crtc) {
            // A CRTC's reported size already includes its rotation, while a mode's does not, so
            // the mode's sides are swapped for a turned display.
            width = int(isSideways(info->rotation) ? mode.height : mode.width);
            height = int(isSideways(info->rotation) ? mode.width : mode.height);
        } else if (info->mode == None) {
            continue;
        }
        size.width = std::max(size.width, info->x + width);
        size.height = std::max(size.height, info->y + height);
    }
    return size;
}

ScreenSize currentScreen(Display* display)
{
    // Asks the server itself, because the DisplayWidth values are Xlib's own copy and change only
    // through XRRUpdateConfiguration. A failure gives 0 x 0, so the needed size wins when the
    // caller takes the larger of both.
    Window root = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    if (XGetGeometry(display, DefaultRootWindow(display), &root, &x, &y, &width, &height, &border, &depth) == 0)
        return {};
    return { int(width), int(height) };
}

// Millimetres at the screen's present density (96 dpi when it states none), never 0: the server refuses 0.
int millimetres(int pixels, int screenPixels, int screenMillimetres)
{
    // A 1920 pixel screen stated as 480 mm gives 0.25 mm per pixel, so 1280 pixels become 320 mm.
    // Without stated sizes, 1920 pixels become 1920 * 25.4 / 96 = 508 mm.
    double perPixel = screenPixels > 0 && screenMillimetres > 0 ? double(screenMillimetres) / screenPixels : 25.4 / 96;
    return std::max(1, int(std::lround(pixels * perPixel)));
}

void setScreen(Display* display, const ScreenSize& size)
{
    int screen = DefaultScreen(display);
    XRRSetScreenSize(display, DefaultRootWindow(display), size.width, size.height,
        millimetres(size.width, DisplayWidth(display, screen), DisplayWidthMM(display, screen)),
        millimetres(size.height, DisplayHeight(display, screen), DisplayHeightMM(display, screen)));
}

} // namespace

// The connection's descriptor as something the main run loop watches.
class ZVDisplayManagerX11::EventSource final : public NObject, public MRunLoopSourceNative {
    N_CLASS_NAME(ZVDisplayEventSource)
public:
    N_QUERY_INTERFACE(NObject, MRunLoopSourceNative)

    explicit EventSource(int32_t descriptor)
        : m_descriptor(descriptor)
    {
    }
    int32_t descriptor() const override { return m_descriptor; }

private:
    // Only the number is kept. The descriptor belongs to the Xlib connection, and this object does
    // not close it.
    int32_t m_descriptor;
};

ZVDisplayManagerX11::ZVDisplayManagerX11()
{
    Display* display = XOpenDisplay(nullptr);
    int errorBase = 0, major = 0, minor = 0;
    // Version 1.3 is the least that has XRRGetScreenResourcesCurrent and XRRGetOutputPrimary,
    // which loading uses. The extension query also fills m_eventBase, which drainEvents needs to
    // recognise event types.
    if (display != nullptr
        && (!XRRQueryExtension(display, &m_eventBase, &errorBase) || !XRRQueryVersion(display, &major, &minor)
            || major < 1 || (major == 1 && minor < 3))) {
        // exchange returns the earlier value, so only the first manager to get here logs, even
        // when several are made at once.
        if (!gToldNoServer.exchange(true))
            NLog(kTag, this, kNLogInfo, "the display server has no RandR 1.3; no displays");
        XCloseDisplay(display);
        display = nullptr;
    } else if (display == nullptr && !gToldNoServer.exchange(true)) {
        const char* name = std::getenv("DISPLAY");
        NLog(kTag, this, kNLogInfo, "cannot open display \"%s\"; no displays", name != nullptr ? name : "");
    }
    // Must be set before loadConfig, which reads it. With null the configuration is still set,
    // just without displays.
    m_display = display;
    setCurrentConfig(loadConfig());
}

ZVDisplayManagerX11::~ZVDisplayManagerX11()
{
    NLog(kTag, this, kNLogDebug, "~ZVDisplayManagerX11");
    NRecursiveLock lock(m_mutex);
    // The source goes before the connection closes; otherwise the run loop would go on watching a
    // closed descriptor.
    if (m_source && m_runLoop)
        m_runLoop->removeSource(m_source, kNRunLoopKindRead);
    if (m_display != nullptr)
        XCloseDisplay(m_display);
}

NSmartPtr<ZVDisplayConfig> ZVDisplayManagerX11::loadConfig()
{
    NRecursiveLock lock(m_mutex);
    NSmartPtr<ZVDisplayConfig> config = ZVDisplayConfigX11::load(m_display);
    // Waiting for the replies may have moved events from the socket into Xlib's queue. The
    // descriptor no longer turns readable for those, so they are handled here.
    drainEvents(false);
    return config;
}

void ZVDisplayManagerX11::startMonitoring()
{
    NRecursiveLock lock(m_mutex);
    // Registration happens later on the main thread, and m_monitoring becomes true only once it
    // has succeeded.
    NSelector::performOnMainThread(NSelectorBind(this, &ZVDisplayManagerX11::registerCallback), false);
}

void ZVDisplayManagerX11::stopMonitoring()
{
    NRecursiveLock lock(m_mutex);
    // Always posted: it also undoes a registration still queued ahead of it.
    NSelector::performOnMainThread(NSelectorBind(this, &ZVDisplayManagerX11::removeCallback), false);
    // Cleared at once, so events drained before the posted removal runs are not reported.
    m_monitoring = false;
}

void ZVDisplayManagerX11::registerCallback()
{
    NRecursiveLock lock(m_mutex);
    // A set m_source means registered, so a second start changes nothing.
    if (m_source)
        return;
    m_runLoop = NMainThreadLoop::mainRunLoop();
    if (m_display == nullptr || !m_runLoop) {
        NLog(kTag, this, kNLogDebug, "failed to register display reconfiguration callback");
        return;
    }
    ZVX11ErrorTrap trap(m_display);
    XRRSelectInput(m_display, DefaultRootWindow(m_display), kEventMask);
    auto source = nMake<EventSource>(ConnectionNumber(m_display));
    // XRRSelectInput has no reply, so its error shows only after a round trip. If that or adding
    // the source fails, the event selection is withdrawn and m_source stays null, which lets a
    // later start try again.
    if (trap.sync() != 0
        || m_runLoop->addSource(source, NSelectorMake(this, &ZVDisplayManagerX11::eventsReady), kNRunLoopKindRead, kTag)
            < 0) {
        XRRSelectInput(m_display, DefaultRootWindow(m_display), 0);
        NLog(kTag, this, kNLogDebug, "failed to register display reconfiguration callback");
        return;
    }
    m_source = source;
    m_monitoring = true;
    NLog(kTag, this, kNLogDebug, "registered display reconfiguration callback");
}

void ZVDisplayManagerX11::removeCallback()
{
    NRecursiveLock lock(m_mutex);
    // Cleared again, since a registration queued ahead of this call may have set it after
    // stopMonitoring did.
    m_monitoring = false;
    if (!m_source)
        return;
    m_runLoop->removeSource(m_source, kNRunLoopKindRead);
    m_source = nullptr;
    if (m_display != nullptr) {
        ZVX11ErrorTrap trap(m_display);
        XRRSelectInput(m_display, DefaultRootWindow(m_display), 0);
    }
}

void ZVDisplayManagerX11::eventsReady(MRunLoopSource*, int32_t kind)
{
    NRecursiveLock lock(m_mutex);
    // End or error on the descriptor means the connection is gone, so this is checked before
    // drainEvents makes any Xlib call.
    if ((kind & (kNRunLoopEventEnd | kNRunLoopEventError)) != 0) {
        connectionLost();
        return;
    }
    drainEvents(true);
}

void ZVDisplayManagerX11::connectionLost()
{
    NLog(kTag, this, kNLogInfo, "lost the connection to the display server");
    if (m_source)
        m_runLoop->removeSource(m_source, kNRunLoopKindRead);
    m_source = nullptr;
    m_monitoring = false;
    // Any further Xlib call on a dead connection ends the process in Xlib's I/O error handler: the connection is
    // dropped unclosed, and the configuration stays the last one read.
    m_display = nullptr;
}

void ZVDisplayManagerX11::drainEvents(bool read)
{
    if (m_display == nullptr)
        return;
    // XPending flushes requests and reads what the socket holds, which suits a readable
    // descriptor. QueuedAlready counts only events already in memory, so callers that have just
    // made requests do no further input or output here.
    while ((read ? XPending(m_display) : XEventsQueued(m_display, QueuedAlready)) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        int type = event.type - m_eventBase;
        // Xlib's stored screen size is brought up to date here, and setScreen later takes its
        // density from it. This happens whether or not monitoring is on.
        if (type == RRScreenChangeNotify)
            XRRUpdateConfiguration(&event);
        else if (type != RRNotify)
            continue;
        if (m_monitoring)
            noteReconfiguration();
    }
}

int32_t ZVDisplayManagerX11::applyMode(uint32_t displayId, ZVDisplayMode* mode)
{
    if (mode == nullptr)
        return -1;
    NLog(kTag, this, kNLogDebug, "applying mode: %N", mode);
    NRecursiveLock lock(m_mutex);
    if (m_display == nullptr) {
        NLog(kTag, this, kNLogDebug, "no display server.");
        return -1;
    }
    // The change raises RandR events of its own, which the round trips inside may already have
    // queued; the drain after it reports them if monitoring is on. The result is 0 on success and
    // -1 on failure.
    int32_t result = configureCrtc(displayId, mode);
    drainEvents(false);
    return result;
}

int32_t ZVDisplayManagerX11::configureCrtc(uint32_t displayId, ZVDisplayMode* mode)
{
    ZVX11ErrorTrap trap(m_display);
    Window root = DefaultRootWindow(m_display);
    Resources resources(XRRGetScreenResourcesCurrent(m_display, root));
    if (!resources)
        return -1;
    // A display id is the RandR output id that loading stored. An id no longer among the outputs
    // leaves None, so no mode is chosen and the call ends below.
    RROutput output = None;
    for (int i = 0; i < resources->noutput; ++i) {
        if (resources->outputs[i] == displayId)
            output = resources->outputs[i];
    }
    OutputInfo info(output != None ? XRRGetOutputInfo(m_display, resources.get(), output) : nullptr);
    CrtcInfo crtc(info && info->crtc != None ? XRRGetCrtcInfo(m_display, resources.get(), info->crtc) : nullptr);
    const XRRModeInfo* chosen = nullptr;
    // Only modes listed by this output count, compared as the same records that loading builds,
    // and the first match wins. An output without a readable CRTC skips the loop altogether.
    for (int i = 0; crtc && i < info->nmode && chosen == nullptr; ++i) {
        const XRRModeInfo* candidate = findMode(resources.get(), info->modes[i]);
        if (candidate != nullptr && ZVDisplayConfigX11::modeFromInfo(*candidate)->matches(mode))
            chosen = candidate;
    }
    if (chosen == nullptr) {
        NLog(kTag, this, kNLogDebug, "mode is not supported by display.");
        return -1;
    }
    // Done only once the mode is known to exist, and before the first request that alters
    // anything.
    saveModeBeforeChange(displayId);

    // One configuration transaction: the server is grabbed, so no other client sees the steps between.
    XGrabServer(m_display);
    int32_t error = trap.sync();
    if (error != 0) {
        NLog(kTag, this, kNLogDebug, "failed to begin display configuration with error %u.", uint32_t(error));
        XUngrabServer(m_display);
        return -1;
    }
    // The server refuses a CRTC that reaches beyond the screen, so the screen grows first and
    // shrinks last. From 1920 x 1080 to 2560 x 1440 it grows before the switch; to 1280 x 720 it
    // stays at 1920 x 1080 until the switch is done.
    ScreenSize before = currentScreen(m_display);
    ScreenSize needed = neededScreen(m_display, resources.get(), info->crtc, *chosen);
    ScreenSize grown { std::max(before.width, needed.width), std::max(before.height, needed.height) };
    if (grown != before)
        setScreen(m_display, grown);
    // Position, rotation and outputs are passed back as read, so only the mode changes. If growing
    // the screen failed, the CRTC is not touched and the failure path below runs.
    Status status = trap.sync() == 0 ? XRRSetCrtcConfig(m_display, resources.get(), info->crtc, CurrentTime, crtc->x,
                        crtc->y, chosen->id, crtc->rotation, crtc->outputs, crtc->noutput)
                                     : Status(RRSetConfigFailed);
    error = trap.sync();
    if (status != RRSetConfigSuccess || error != 0) {
        NLog(kTag, this, kNLogDebug, "failed to configure display with mode %u with error %u.", mode->modeId(),
            uint32_t(error != 0 ? error : status));
        // The trap keeps the first error only. Clearing it lets the sync below report errors of
        // the cancelling itself.
        trap.clear();
        if (grown != before)
            setScreen(m_display, before);
        // Every path after the grab must ungrab, as other clients' requests wait until then.
        XUngrabServer(m_display);
        if (trap.sync() != 0)
            NLog(kTag, this, kNLogDebug, "failed to cancel display configuration with error %u.",
                uint32_t(trap.errorCode()));
        return -1;
    }
    // A smaller mode leaves no screen beyond the displays.
    if (needed != grown)
        setScreen(m_display, needed);
    XUngrabServer(m_display);
    error = trap.sync();
    if (error != 0) {
        NLog(kTag, this, kNLogDebug, "failed to complete display configuration with error %u.", uint32_t(error));
        return -1;
    }
    return 0;
}
