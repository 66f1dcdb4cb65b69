// The remote-application side of an RDP session: the window model's reports turned into the application's
// windows (made by the viewer's ZVApplicationWindowFactory) and ZVNotifyIcon objects (announced on the session's
// MZVWindowOperations events), the rail channel's events (handshake answered with the work area, launch results,
// local moves), and the application's window actions sent back to the server. Everything but the queue runs on the
// session thread; the application's actions are queued and run between passes of that thread, so that no
// window-list field is written from another thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "CvShared/core/NObject.h"
#include "ngl/imaging/NBitmap.h"
#include "rdp/core/channel_event.h"
#include "rdp/gdi/RDPWindowList.h"
#include "session/MZVApplicationWindow.h"
#include "session/MZVWindowOperations.h"
#include "session/RFBFramebuffer.h"
#include "session/ZVNotifyIcon.h"
#include "session/ZVPLayer.h"

// Window styles the bridge reads.
inline constexpr uint32_t WS_POPUP = 0x80000000;
inline constexpr uint32_t WS_CHILD = 0x40000000;
inline constexpr uint32_t WS_MAXIMIZE = 0x01000000;
inline constexpr uint32_t WS_THICKFRAME = 0x00040000;
inline constexpr uint32_t WS_EX_TOPMOST = 0x00000008;
inline constexpr uint32_t WS_EX_TOOLWINDOW = 0x00000080;
inline constexpr uint32_t WS_EX_NOREDIRECTIONBITMAP = 0x00200000;
// System commands of the show states.
inline constexpr uint16_t SC_MINIMIZE = 0xF020;
inline constexpr uint16_t SC_MAXIMIZE = 0xF030;
inline constexpr uint16_t SC_RESTORE = 0xF120;

// What the bridge needs of its session; every hook is called on the session thread.
struct RDPRailHost {
    // Sends one client event of class 3 (the payload copied); false when nothing could be sent.
    std::function<bool(uint16_t type, const void* payload)> sendRailEvent;
    std::function<NSmartPtr<RFBFramebuffer>()> framebuffer;
    // The shared layer of the desktop, or null.
    std::function<NSmartPtr<ZVPLayer>()> desktopLayer;
    // The session's desktop scale in percent (0: not set), and its size.
    std::function<uint32_t()> desktopScale;
    std::function<uint32_t()> desktopWidth;
    std::function<uint32_t()> desktopHeight;
    // Whether the graphics pipeline shows H.264 4:4:4 output.
    std::function<bool()> videoAlpha;
    // Asks the application for its work area and waits for the answer: false when nobody listens (or cancelled).
    std::function<bool()> requestWorkArea;
    // A failed launch: the session ends with this code.
    std::function<void(int32_t code)> endSession;
};

class RDPRailBridge final : public NObject, public MrailDelegate {
    N_CLASS_NAME(RDPRailBridge)
public:
    N_QUERY_INTERFACE(NObject, MrailDelegate)

    // The events go to the operations object (the session); it must outlive the bridge's use.
    RDPRailBridge(MZVWindowOperations* operations, RDPRailHost host);

    // The window model of the current connection, or null between connections.
    void setRailContext(RailContext* context) { m_rail = context; }
    // The application's work area in remote pixels (any thread).
    void setWorkArea(int64_t x, int64_t y, int64_t width, int64_t height);

    // MrailDelegate, on the session thread.
    void windowCreated(RDPWindow* window) override;
    void windowDestroyed(RDPWindow* window) override;
    void windowMoved(RDPWindow* window) override;
    void windowShowStateChanged(RDPWindow* window, uint32_t state) override;
    void windowTitleChanged(RDPWindow* window) override;
    void windowIconChanged(RDPWindow* window, const WindowIconRef* icon) override;
    void notifyIconCreated(uint32_t notifyIconId, uint32_t windowId, const IconInfo* icon) override;
    void notifyIconUpdated(uint32_t notifyIconId, uint32_t windowId, const IconInfo* icon) override;
    void notifyIconDeleted(uint32_t notifyIconId, uint32_t windowId) override;
    void windowRectsChanged(RDPWindow*) override { }
    void windowVisibilityChanged(RDPWindow*) override { }
    void monitoredDesktop(const uint32_t* windowIds, uint32_t count, uint32_t activeWindowId) override;
    void nonMonitoredDesktop(RDPWindow* window) override;

    // One event of the rail channel (class 3), on the session thread; the caller frees it.
    void processRailEvent(const RDP_EVENT* event);

    // The application's window actions, from any thread: queued for the session thread; refused without the
    // viewer's window factory.
    void windowStateChanged(ZVWindow* window);
    void activateWindow(ZVWindow* window, bool enabled);
    void notifyIconClicked(ZVNotifyIcon* icon, int32_t button);
    void actualizeWindowPos(ZVWindow* window);
    // Runs what was queued, on the session thread; true when something ran.
    bool runQueued();

    // A 32-bit icon as BGRA32; null for other depths or a short icon.
    static NSmartPtr<NBitmap> railIconToBitmap(const IconInfo* icon);
    // The notification icon of that id, or null.
    NSmartPtr<ZVNotifyIcon> notifyIcon(uint32_t notifyIconId) const;

    struct WorkArea {
        int64_t x = 0, y = 0, width = 0, height = 0;
    };
    WorkArea workArea() const;

private:
    ~RDPRailBridge() override = default;
    static MZVApplicationWindow* applicationWindow(RDPWindow* window);
    // The window an application's action names, or null (logged) without the viewer's window factory.
    static NSmartPtr<MZVApplicationWindow> actionWindow(ZVWindow* window, const char* action);
    void logWindow(const char* what, RDPWindow* window, bool hex);
    void fitMaximized(RDPWindow* window);
    void setFrameAndMargins(RDPWindow* window, MZVApplicationWindow* zv);
    void placeLanguageBar(RDPWindow* window, MZVApplicationWindow* zv);
    // Sends the application window's frame and writes it into the model; session thread only.
    void sendWindowPos(MZVApplicationWindow* window);
    void enqueue(std::function<void()> operation);
    void handshake(const RDP_EVENT* event);
    void execResult(const RDP_EVENT* event);
    void localMoveSize(const RDP_EVENT* event);

    MZVWindowOperations* m_operations;
    RDPRailHost m_host;
    RailContext* m_rail = nullptr;
    mutable std::mutex m_mutex; // the work area and the queue
    WorkArea m_workArea;
    std::deque<std::function<void()>> m_queue;
    std::map<uint32_t, NSmartPtr<ZVNotifyIcon>> m_notifyIcons;
};
