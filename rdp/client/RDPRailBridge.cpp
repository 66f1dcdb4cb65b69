#include "rdp/client/RDPRailBridge.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "rdp/channels/RDPRail.h"
#include "session/ZVApplicationWindowFactory.h"

namespace {

constexpr const char* kTag = "RDPRail";
constexpr const char* kLanguageBarTitle = "TF_FloatingLangBar_WndTitle";

const char* execResultName(uint16_t result)
{
    static const char* const names[] = { "RAIL_EXEC_S_OK", "RAIL_EXEC_E_HOOK_NOT_LOADED",
        "RAIL_EXEC_E_DECODE_FAILED", "RAIL_EXEC_E_NOT_IN_ALLOWLIST", "", "RAIL_EXEC_E_FILE_NOT_FOUND",
        "RAIL_EXEC_E_FAIL", "RAIL_EXEC_E_SESSION_LOCKED" };
    return result < 8 ? names[result] : "RAIL_EXEC_E_UNKNOWN";
}

int32_t execResultCode(uint16_t result)
{
    switch (result) {
    case 3:
        return -3100;
    case 5:
        return -3102;
    case 6:
        return -3104;
    case 7:
        return -3103;
    default:
        return -1;
    }
}

} // namespace

RDPRailBridge::RDPRailBridge(MZVWindowOperations* operations, RDPRailHost host)
    : m_operations(operations)
    , m_host(std::move(host))
{
}

void RDPRailBridge::setWorkArea(int64_t x, int64_t y, int64_t width, int64_t height)
{
    std::lock_guard lock(m_mutex);
    m_workArea = { x, y, width, height };
}

RDPRailBridge::WorkArea RDPRailBridge::workArea() const
{
    std::lock_guard lock(m_mutex);
    return m_workArea;
}

MZVApplicationWindow* RDPRailBridge::applicationWindow(RDPWindow* window)
{
    if (window == nullptr)
        return nullptr;
    NSmartPtr<NObject> object = window->applicationWindow();
    return object ? queryInterfaceAs<MZVApplicationWindow>(object.get()) : nullptr;
}

NSmartPtr<MZVApplicationWindow> RDPRailBridge::actionWindow(ZVWindow* window, const char* action)
{
    if (window == nullptr)
        return nullptr;
    NSmartPtr<ZVApplicationWindowFactory> factory = ZVApplicationWindowFactory::required(action);
    return factory ? factory->applicationWindow(window) : nullptr;
}

void RDPRailBridge::logWindow(const char* what, RDPWindow* w, bool hex)
{
    const char* title = w->title() ? w->title() : "null";
    NLog(kTag, this, kNLogDebug,
        hex ? "%s window. ID = %d, Title = \"%s\", Frame = (%d,%d;%d,%d), Style = %x, ExStyle = %x"
            : "%s window. ID = %d, Title = \"%s\", Frame = (%d,%d;%d,%d), Style = %d, ExStyle = %d",
        what, w->windowId, title, w->windowOffsetX, w->windowOffsetY, w->windowWidth, w->windowHeight, w->style,
        w->extendedStyle);
}

void RDPRailBridge::fitMaximized(RDPWindow* w)
{
    if (!(w->style & WS_MAXIMIZE))
        return;
    w->resizeMarginLeft = w->resizeMarginRight = w->resizeMarginTop = 0;
    const WorkArea area = workArea();
    // A work area nobody gave limits nothing: the window would shrink to nothing.
    if (area.width > 0 && uint64_t(w->windowWidth) > uint64_t(area.width)) {
        if (w->windowOffsetX >= 1)
            w->windowOffsetX += int32_t(int64_t(w->windowWidth) - area.width);
        w->windowWidth = uint32_t(area.width);
    }
    if (area.height > 0 && uint64_t(w->windowHeight) > uint64_t(area.height))
        w->windowHeight = uint32_t(area.height);
}

void RDPRailBridge::setFrameAndMargins(RDPWindow* w, MZVApplicationWindow* zv)
{
    zv->setFrame({ w->windowOffsetX, w->windowOffsetY, int64_t(w->windowWidth), int64_t(w->windowHeight) });
    zv->setMargins(int32_t(w->resizeMarginLeft), int32_t(w->resizeMarginRight), int32_t(w->resizeMarginBottom),
        int32_t(w->resizeMarginTop));
}

void RDPRailBridge::placeLanguageBar(RDPWindow* w, MZVApplicationWindow* zv)
{
    if (w->title() == nullptr || std::strstr(w->title(), kLanguageBarTitle) == nullptr)
        return;
    const NIntRect frame = zv->frame();
    if (frame.width > 99 || frame.height >= 100)
        return;
    // The floating bar sits in the top-right corner of the remote desktop.
    const int64_t x = int64_t(m_host.desktopWidth ? m_host.desktopWidth() : 0) - frame.width;
    if (frame.x == x && frame.y == 0)
        return;
    RAIL_WINDOW_MOVE_ORDER move { w->windowId, int16_t(x), 0, int16_t(x + frame.width), int16_t(frame.height) };
    if (m_host.sendRailEvent)
        m_host.sendRailEvent(RDP_EVENT_TYPE_RAIL_CLIENT_WINDOW_MOVE, &move);
}

void RDPRailBridge::windowCreated(RDPWindow* w)
{
    if (w->windowWidth == 0 || w->windowHeight == 0 || (w->extendedStyle & WS_EX_NOREDIRECTIONBITMAP))
        return;
    NSmartPtr<ZVApplicationWindowFactory> factory = ZVApplicationWindowFactory::required("a remote application window");
    if (!factory)
        return;
    logWindow("Create", w, true);
    const bool video = m_host.videoAlpha && m_host.videoAlpha();
    const uint32_t percent = std::max<uint32_t>(m_host.desktopScale ? m_host.desktopScale() : 100, 100);
    const float scale = float(percent) / 100.0f;
    NSmartPtr<RFBFramebuffer> framebuffer = m_host.framebuffer ? m_host.framebuffer() : nullptr;
    NSmartPtr<ZVPLayer> layer = m_host.desktopLayer ? m_host.desktopLayer() : nullptr;
    // The session draws one desktop: every window, a local window of its own or not, shows its rectangle of it.
    NSmartPtr<MZVApplicationWindow> zv
        = factory->createWindow(w->windowId, framebuffer.get(), layer.get(), false, video, scale);
    if (!zv)
        return;
    if ((w->style & WS_THICKFRAME) && w->resizeMarginBottom == 0)
        w->resizeMarginBottom = uint32_t(scale * 7.0f);
    fitMaximized(w);
    setFrameAndMargins(w, zv.get());
    zv->setTitle(NString::stringWithUTF8String(w->title() ? w->title() : "").get());
    const bool topmost = (w->style & WS_POPUP)
        || ((w->style & WS_CHILD) && (w->extendedStyle & WS_EX_TOOLWINDOW) && (w->extendedStyle & WS_EX_TOPMOST));
    zv->setTopmost(topmost ? 1 : 0);
    zv->setShowState(w->showState);
    w->setApplicationWindow(zv->object());
    m_operations->windowCreated.fire(zv->operationsWindow());
    placeLanguageBar(w, zv.get());
}

void RDPRailBridge::windowDestroyed(RDPWindow* w)
{
    MZVApplicationWindow* zv = applicationWindow(w);
    if (zv == nullptr)
        return;
    NSmartPtr<MZVApplicationWindow> keep(zv);
    logWindow("Destroy", w, false);
    m_operations->windowDestroyed.fire(zv->operationsWindow());
}

void RDPRailBridge::windowMoved(RDPWindow* w)
{
    MZVApplicationWindow* zv = applicationWindow(w);
    if (zv == nullptr) {
        // A window first seen without a size appears with its first usable one.
        if (w->windowWidth != 0 && w->windowHeight != 0)
            windowCreated(w);
        return;
    }
    logWindow("Move", w, false);
    fitMaximized(w);
    setFrameAndMargins(w, zv);
    m_operations->windowMoved.fire(zv->operationsWindow());
    placeLanguageBar(w, zv);
}

void RDPRailBridge::windowShowStateChanged(RDPWindow* w, uint32_t state)
{
    MZVApplicationWindow* zv = applicationWindow(w);
    if (zv == nullptr)
        return;
    NLog(kTag, this, kNLogDebug,
        "Show window. ID = %d, Title = \"%s\", Frame = (%d,%d;%d,%d), Style = %x, ExStyle = %x, ShowState = %d",
        w->windowId, w->title() ? w->title() : "null", w->windowOffsetX, w->windowOffsetY, w->windowWidth,
        w->windowHeight, w->style, w->extendedStyle, state);
    const bool frameChanged = zv->setShowState(int32_t(state));
    m_operations->windowShowStateChanged.fire(zv->operationsWindow());
    if (frameChanged) {
        sendWindowPos(zv);
        m_operations->windowMoved.fire(zv->operationsWindow());
    }
}

void RDPRailBridge::windowTitleChanged(RDPWindow* w)
{
    MZVApplicationWindow* zv = applicationWindow(w);
    if (zv == nullptr)
        return;
    logWindow("Rename", w, false);
    zv->setTitle(NString::stringWithUTF8String(w->title() ? w->title() : "").get());
    m_operations->windowTitleChanged.fire(zv->operationsWindow());
}

void RDPRailBridge::windowIconChanged(RDPWindow* w, const WindowIconRef* ref)
{
    if (ref == nullptr || !ref->bigIcon)
        return;
    MZVApplicationWindow* zv = applicationWindow(w);
    if (zv == nullptr)
        return;
    logWindow("Set window icon", w, false);
    zv->setIcon(railIconToBitmap(ref->icon).get());
    m_operations->windowIconChanged.fire(zv->operationsWindow());
}

NSmartPtr<NBitmap> RDPRailBridge::railIconToBitmap(const IconInfo* icon)
{
    if (icon == nullptr || icon->bpp != 32 || icon->width == 0 || icon->height == 0 || icon->bitsColor == nullptr
        || uint64_t(icon->cbBitsColor) < uint64_t(icon->width) * icon->height * 4)
        return nullptr;
    NSmartPtr<NBitmapGeneric> bitmap = NBitmapGeneric::createWithBytes(
        kNBitmapFormatBGRA32, icon->width, icon->height, int64_t(icon->width) * 4, false, icon->bitsColor, true);
    if (!bitmap || bitmap->size().width == 0)
        return nullptr;
    return NSmartPtr<NBitmap>(bitmap.get());
}

NSmartPtr<ZVNotifyIcon> RDPRailBridge::notifyIcon(uint32_t notifyIconId) const
{
    auto it = m_notifyIcons.find(notifyIconId);
    return it != m_notifyIcons.end() ? it->second : nullptr;
}

void RDPRailBridge::notifyIconCreated(uint32_t notifyIconId, uint32_t windowId, const IconInfo* icon)
{
    NSmartPtr<ZVNotifyIcon> notify = ZVNotifyIcon::create(notifyIconId, windowId);
    notify->setImage(railIconToBitmap(icon).get());
    m_notifyIcons[notifyIconId] = notify;
    m_operations->notifyIconCreated.fire(notify.get());
}

void RDPRailBridge::notifyIconUpdated(uint32_t notifyIconId, uint32_t, const IconInfo* icon)
{
    NSmartPtr<ZVNotifyIcon> notify = notifyIcon(notifyIconId);
    if (!notify)
        return;
    notify->setImage(railIconToBitmap(icon).get());
    m_operations->notifyIconUpdated.fire(notify.get());
}

void RDPRailBridge::notifyIconDeleted(uint32_t notifyIconId, uint32_t)
{
    NSmartPtr<ZVNotifyIcon> notify = notifyIcon(notifyIconId);
    if (!notify)
        return;
    m_notifyIcons.erase(notifyIconId);
    m_operations->notifyIconDeleted.fire(notify.get());
}

void RDPRailBridge::monitoredDesktop(const uint32_t* windowIds, uint32_t count, uint32_t activeWindowId)
{
    NSmartPtr<NMutableArray> ids = NMutableArray::array();
    for (uint32_t i = 0; i < count && windowIds != nullptr; ++i)
        ids->addObject(NNumber::numberWithUnsignedInt(windowIds[i]).get());
    m_operations->zOrderChanged.fire(ids.get(), activeWindowId);
}

void RDPRailBridge::nonMonitoredDesktop(RDPWindow*)
{
    NLog(kTag, this, kNLogDebug, "End of monitoring");
    m_operations->monitoringEnded.fire();
}

// ---- the rail channel's events ----

void RDPRailBridge::processRailEvent(const RDP_EVENT* event)
{
    NLog(kTag, this, kNLogDebug, "rdpProcessRailEvent %d", int(event->eventType));
    switch (event->eventType) {
    case RDP_EVENT_TYPE_RAIL_CHANNEL_GET_SYSPARAMS:
        handshake(event);
        break;
    case RDP_EVENT_TYPE_RAIL_CHANNEL_EXEC_RESULTS:
        execResult(event);
        break;
    case RDP_EVENT_TYPE_RAIL_CHANNEL_SERVER_SYSPARAM:
        NLog(kTag, this, kNLogDebug, "processRailServerSysparamEvent");
        break;
    case RDP_EVENT_TYPE_RAIL_CHANNEL_SERVER_MINMAXINFO:
        NLog(kTag, this, kNLogDebug, "processRailServerMinmaxinfoEvent");
        break;
    case RDP_EVENT_TYPE_RAIL_CHANNEL_SERVER_LOCALMOVESIZE:
        localMoveSize(event);
        break;
    case RDP_EVENT_TYPE_RAIL_CHANNEL_APPID_RESP:
        if (const auto* r = static_cast<const RAIL_GET_APPID_RESP_ORDER*>(event->userData))
            NLog(kTag, this, kNLogDebug, "Server Application ID Response PDU: windowId=0x%X applicationId=(length=%d dump)\n",
                r->windowId, int(r->applicationId.length));
        break;
    case RDP_EVENT_TYPE_RAIL_CHANNEL_LANGBARINFO:
        if (const auto* r = static_cast<const RAIL_LANGBAR_INFO_ORDER*>(event->userData))
            NLog(kTag, this, kNLogInfo, "Language Bar Information PDU: languageBarStatus=0x%X\n", r->languageBarStatus);
        break;
    default:
        NLog(kTag, this, kNLogDebug, "unknown rail event %d", int(event->eventType));
        break;
    }
}

void RDPRailBridge::handshake(const RDP_EVENT* event)
{
    const auto* prepared = static_cast<const RAIL_SYSPARAM_ORDER*>(event->userData);
    if (prepared == nullptr)
        return;
    RAIL_SYSPARAM_ORDER sysparam = *prepared; // the colour scheme stays the event's; the send copies it
    WorkArea area;
    if (m_host.requestWorkArea && m_host.requestWorkArea()) {
        const WorkArea given = workArea();
        area = { given.x, 0, given.x + given.width, given.height };
    } else {
        const int64_t width = m_host.desktopWidth ? m_host.desktopWidth() : 0;
        const int64_t height = m_host.desktopHeight ? m_host.desktopHeight() : 0;
        area = { 0, 0, width, height };
        // The desktop stands for the work area the application did not give, so that a maximised window fits it.
        std::lock_guard lock(m_mutex);
        if (m_workArea.width <= 0 || m_workArea.height <= 0)
            m_workArea = { 0, 0, width, height };
    }
    // Left, top, right, bottom.
    sysparam.workArea = { uint16_t(area.x), uint16_t(area.y), uint16_t(area.width), uint16_t(area.height) };
    sysparam.dragFullWindows = 0;
    sysparam.taskbarPos = { 0, 0, 0, 0 };
    if (m_host.sendRailEvent)
        m_host.sendRailEvent(RDP_EVENT_TYPE_RAIL_CLIENT_SET_SYSPARAMS, &sysparam);
}

void RDPRailBridge::execResult(const RDP_EVENT* event)
{
    NLog(kTag, this, kNLogDebug, "processRailExecResultEvent");
    const auto* result = static_cast<const RAIL_EXEC_RESULT_ORDER*>(event->userData);
    if (result == nullptr)
        return;
    if (result->execResult == 0) {
        NLog(kTag, this, kNLogDebug, "rail OK result: %d", 0);
        return;
    }
    NLog(kTag, this, kNLogInfo, "RAIL exec error: execResult=%s NtError=0x%X\n", execResultName(result->execResult),
        result->rawResult);
    if (m_host.endSession)
        m_host.endSession(execResultCode(result->execResult));
}

void RDPRailBridge::localMoveSize(const RDP_EVENT* event)
{
    const auto* move = static_cast<const RAIL_LOCALMOVESIZE_ORDER*>(event->userData);
    if (move == nullptr)
        return;
    NLog(kTag, this, kNLogDebug, "Window move/size start/end. ID = %d, start = %d", move->windowId,
        int(move->isMoveSizeStart));
    NSmartPtr<RDPWindow> window = m_rail ? m_rail->windowList->windowForId(move->windowId) : nullptr;
    MZVApplicationWindow* zv = applicationWindow(window.get());
    if (zv == nullptr)
        return;
    if (zv->setMoving(move->isMoveSizeStart)) {
        sendWindowPos(zv);
        m_operations->windowMoved.fire(zv->operationsWindow());
    }
}

// ---- the application's actions ----

// The queue is the bridge's own: its operations may use the bridge without holding it.
void RDPRailBridge::enqueue(std::function<void()> operation)
{
    std::lock_guard lock(m_mutex);
    m_queue.push_back(std::move(operation));
}

bool RDPRailBridge::runQueued()
{
    bool ran = false;
    for (;;) {
        std::function<void()> operation;
        {
            std::lock_guard lock(m_mutex);
            if (m_queue.empty())
                return ran;
            operation = std::move(m_queue.front());
            m_queue.pop_front();
        }
        operation();
        ran = true;
    }
}

void RDPRailBridge::windowStateChanged(ZVWindow* window)
{
    NSmartPtr<MZVApplicationWindow> keep = actionWindow(window, "a window's show state");
    if (!keep)
        return;
    enqueue([this, keep] {
        uint16_t command = 0;
        switch (keep->showState()) {
        case kZVWindowHidden:
            return;
        case kZVWindowMinimized:
            command = SC_MINIMIZE;
            break;
        case kZVWindowMaximized:
            command = SC_MAXIMIZE;
            break;
        case kZVWindowShown:
            command = SC_RESTORE;
            break;
        default:
            break;
        }
        RAIL_SYSCOMMAND_ORDER order { keep->windowId(), command };
        if (m_host.sendRailEvent)
            m_host.sendRailEvent(RDP_EVENT_TYPE_RAIL_CLIENT_SYSCOMMAND, &order);
    });
}

void RDPRailBridge::activateWindow(ZVWindow* window, bool enabled)
{
    NSmartPtr<MZVApplicationWindow> target = actionWindow(window, "a window's activation");
    if (!target)
        return;
    const uint32_t id = target->windowId();
    enqueue([this, id, enabled] {
        RAIL_ACTIVATE_ORDER order { id, enabled };
        if (m_host.sendRailEvent)
            m_host.sendRailEvent(RDP_EVENT_TYPE_RAIL_CLIENT_ACTIVATE, &order);
    });
}

void RDPRailBridge::notifyIconClicked(ZVNotifyIcon* icon, int32_t button)
{
    if (icon == nullptr || (button != 0 && button != 1))
        return;
    const uint32_t windowId = icon->ownerId(), iconId = icon->iconId();
    // Button down, then up: left 0x0201/0x0202, right 0x0204/0x0205.
    const uint32_t down = button == 0 ? 0x0201 : 0x0204;
    enqueue([this, windowId, iconId, down] {
        for (uint32_t message : { down, down + 1 }) {
            RAIL_NOTIFY_EVENT_ORDER order { windowId, iconId, message };
            if (m_host.sendRailEvent)
                m_host.sendRailEvent(RDP_EVENT_TYPE_RAIL_CLIENT_NOTIFY_EVENT, &order);
        }
    });
}

void RDPRailBridge::actualizeWindowPos(ZVWindow* window)
{
    NSmartPtr<MZVApplicationWindow> keep = actionWindow(window, "a window's position");
    if (!keep)
        return;
    enqueue([this, keep] { sendWindowPos(keep.get()); });
}

void RDPRailBridge::sendWindowPos(MZVApplicationWindow* window)
{
    const NIntRect frame = window->frame();
    NSmartPtr<NString> title = window->title();
    NLog(kTag, this, kNLogDebug, "Actualize window pos. ID = %d, Title = \"%s\", Frame = (%d,%d;%d,%d)",
        window->windowId(), title ? title->UTF8String() : "null", frame.x, frame.y, frame.width, frame.height);
    if (m_rail != nullptr)
        if (NSmartPtr<RDPWindow> w = m_rail->windowList->windowForId(window->windowId())) {
            w->windowOffsetX = int32_t(frame.x);
            w->windowOffsetY = int32_t(frame.y);
            w->windowWidth = uint32_t(frame.width);
            w->windowHeight = uint32_t(frame.height);
        }
    RAIL_WINDOW_MOVE_ORDER move { window->windowId(), int16_t(frame.x), int16_t(frame.y),
        int16_t(frame.x + frame.width), int16_t(frame.y + frame.height) };
    if (m_host.sendRailEvent)
        m_host.sendRailEvent(RDP_EVENT_TYPE_RAIL_CLIENT_WINDOW_MOVE, &move);
}
