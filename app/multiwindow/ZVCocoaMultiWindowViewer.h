// The viewer of a session that shows remote application windows one by one: one local window per remote
// window (ZVWindow), placed where the remote window lies, stacked as the remote stacking says and drawn
// from the remote pixels, the remote cursor over all of them, and remote notification icons as local
// status icons. The logic lives here; the local windows, icons and the frame ticks are the toolkit's,
// behind the interfaces below. Main thread only, except the session's events, which are posted to it.
// Lock order: the viewer's mutex, then a window's, then its layer's.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/text/NString.h"
#include "CvShared/threads/NSync.h"
#include "ngl/imaging/NBitmap.h"
#include "session/MZVWindowOperations.h"
#include "session/ZVNotifyIcon.h"
#include "session/ZVViewer.h"
#include "viewer/remotewindow/ZVWindow.h"

class ZVCocoaMultiWindowViewer;

// The remote cursor as the local windows show it: already at the window scale.
struct ZVMultiWindowCursor {
    NSmartPtr<NBitmap> bitmap;
    float hotspotX = 0;
    float hotspotY = 0;
};

// One local window for one remote window.
class ZVMultiWindowController {
public:
    virtual ~ZVMultiWindowController() = default;

    virtual ZVWindow* zvWindow() const = 0;
    uint32_t windowID() const { return zvWindow()->windowId(); }
    // Builds the local window and its view; no window when the remote one lies outside the desktop.
    virtual void loadWindow() = 0;
    virtual void move() = 0;
    virtual void changeShowState() = 0;
    virtual void changeTitle() = 0;
    virtual void changeIcon() = 0;
    // Only shown or maximised windows move; the active one becomes the key window.
    virtual void bringWindowToFront(bool active) = 0;
    virtual void cleanup() = 0;
    virtual void setCursor(const ZVMultiWindowCursor& cursor) = 0;
    virtual bool isVisible() const = 0;
    virtual bool containsMouse() const = 0;
    // Whether the window's layers changed since its last frame.
    virtual bool needsRender() const = 0;
    virtual void renderFrame() = 0;
};

// A remote notification icon as a local status icon.
class ZVMultiWindowNotifyIcon {
public:
    virtual ~ZVMultiWindowNotifyIcon() = default;
    virtual void updateNotifyIcon() = 0;
};

// What the viewer asks of the toolkit.
class ZVMultiWindowToolkit {
public:
    virtual ~ZVMultiWindowToolkit() = default;
    virtual std::unique_ptr<ZVMultiWindowController> createController(
        ZVCocoaMultiWindowViewer* viewer, ZVWindow* window)
        = 0;
    virtual std::unique_ptr<ZVMultiWindowNotifyIcon> createNotifyIcon(
        ZVCocoaMultiWindowViewer* viewer, ZVNotifyIcon* icon)
        = 0;
    // The frame ticks: one pending render call at a time.
    virtual void startFrameTicks(ZVCocoaMultiWindowViewer* viewer) = 0;
    virtual void stopFrameTicks() = 0;
    virtual void activateApplication() = 0;
    virtual void applyCursor(const ZVMultiWindowCursor& cursor) = 0;
    virtual void showAlert(const NString* title, const NString* message, const NString* button) = 0;
};

// What the viewer asks of the session: the server connection's side of a viewer.
class ZVMultiWindowSession {
public:
    virtual ~ZVMultiWindowSession() = default;
    virtual void attachViewer(ZVViewer* viewer) = 0;
    virtual void detachViewer() = 0;
    virtual void setFocused(bool focused) = 0;
    virtual void viewerActivated() = 0;
    virtual void viewerDeactivated() = 0;
    virtual void viewerWindowClosed(int32_t code) = 0;
    virtual void notifyViewerShown() = 0;
    // Flag bit 0 forces sending.
    virtual void sendPointerEvent(uint8_t mask, int64_t x, int64_t y, uint32_t flags) = 0;
    virtual void scrollWheel(int64_t x, int64_t y, bool precise, float dx, float dy) = 0;
    // The protocol connection's window operations, retained; none when it has none.
    virtual NSmartPtr<NObject> windowOperationsObject() = 0;
    // Typed text, and the keys that type none (Return, arrows), which the application's key capture leaves to the
    // focused window.
    virtual void sendText(const NString*) { }
    virtual void sendKeysym(uint32_t, bool) { }
};

class ZVCocoaMultiWindowViewer final : public ZVViewer {
    N_CLASS_NAME(ZVCocoaMultiWindowViewer)
public:
    N_QUERY_INTERFACE(ZVViewer)

    // Attaches to the session and marks it focused; the frame ticks start.
    static NSmartPtr<ZVCocoaMultiWindowViewer> create(
        std::unique_ptr<ZVMultiWindowSession> session, std::unique_ptr<ZVMultiWindowToolkit> toolkit);

    // ZVViewer
    void start() override { framebufferFetched(); }
    void cleanup() override;
    void updateCursor(NBitmap* image, NIntPoint hotSpot, NIntPoint position, double scale) override;
    NSmartPtr<NData> screenshotData() override { return nullptr; }

    // The viewer base's operations.
    NSmartPtr<NData> captureThumbnail(int64_t, int64_t) { return nullptr; }
    void setCursor(NBitmap* bitmap, int64_t hotspotX, int64_t hotspotY);
    // Subscribes to the session's window events.
    void framebufferFetched();
    void close();
    void bringToFront();
    void applicationDeactivated();
    void windowActivated();
    void windowDeactivated();

    // The session's events, on the main thread.
    void windowCreated(ZVWindow* window);
    void windowMoved(ZVWindow* window);
    void windowShowStateChanged(ZVWindow* window);
    void windowTitleChanged(ZVWindow* window);
    void windowIconChanged(ZVWindow* window);
    void notifyIconCreated(ZVNotifyIcon* icon);
    void notifyIconUpdated(ZVNotifyIcon* icon);
    void notifyIconDeleted(ZVNotifyIcon* icon);
    void zOrderChanged(NArray* order, uint32_t activeWindowId);
    void windowDestroyed(ZVWindow* window);
    void monitoringEnded();

    // For the local windows.
    ZVMultiWindowController* controllerForWindowId(uint32_t windowId) const;
    void sendPointerEvent(uint8_t mask, int64_t x, int64_t y);
    void sendText(const NString* text);
    void sendKeysym(uint32_t keysym, bool down);
    void sendScrollWheel(int64_t x, int64_t y, float dx, float dy, bool precise);
    void syncShowState(ZVWindow* window);
    void activateRemoteWindow(ZVWindow* window, bool activate);
    void sendNotifyIconAction(ZVNotifyIcon* icon, int32_t button);
    void applyZOrder();
    void updateCursorUnderMouse();
    void markShown();
    void rendererViewError(const NString* error);
    // A window's stacking or geometry changed: every window draws on the next tick.
    void setNeedsFullRender() { m_needsFullRender = true; }

    // One frame tick: the windows whose layers changed draw (all of them after a stacking or geometry change).
    void callRender();

    // Read and written by the controllers, on the main thread.
    bool m_leftButtonDown = false;
    uint8_t m_buttonMask = 0;
    bool m_applyingZOrder = false;

    NRecursiveMutex& mutex() const { return m_mutex; }
    const std::vector<std::unique_ptr<ZVMultiWindowController>>& controllers() const { return m_controllers; }
    size_t notifyIconCount() const { return m_notifyIcons.size(); }
    ZVMultiWindowNotifyIcon* notifyIconFor(uint32_t iconId) const;
    const ZVMultiWindowCursor* cursor() const { return m_hasCursor ? &m_cursor : nullptr; }
    float scale() const { return m_scale; }
    bool isAttached() const { return m_session != nullptr; }
    MZVWindowOperations* windowOperations() const;

private:
    ZVCocoaMultiWindowViewer(
        std::unique_ptr<ZVMultiWindowSession> session, std::unique_ptr<ZVMultiWindowToolkit> toolkit);
    ~ZVCocoaMultiWindowViewer() override;

    void unsubscribe();
    // The listeners of the session's events, raised on the session's thread: each posts to the main thread.
    void postWindowEvent(void (ZVCocoaMultiWindowViewer::*handler)(ZVWindow*), ZVWindow* window);
    void postIconEvent(void (ZVCocoaMultiWindowViewer::*handler)(ZVNotifyIcon*), ZVNotifyIcon* icon);
    void evWindowCreated(ZVWindow* window) { postWindowEvent(&ZVCocoaMultiWindowViewer::windowCreated, window); }
    void evWindowMoved(ZVWindow* window) { postWindowEvent(&ZVCocoaMultiWindowViewer::windowMoved, window); }
    void evWindowShowStateChanged(ZVWindow* window)
    {
        postWindowEvent(&ZVCocoaMultiWindowViewer::windowShowStateChanged, window);
    }
    void evWindowTitleChanged(ZVWindow* window)
    {
        postWindowEvent(&ZVCocoaMultiWindowViewer::windowTitleChanged, window);
    }
    void evWindowIconChanged(ZVWindow* window)
    {
        postWindowEvent(&ZVCocoaMultiWindowViewer::windowIconChanged, window);
    }
    void evWindowDestroyed(ZVWindow* window) { postWindowEvent(&ZVCocoaMultiWindowViewer::windowDestroyed, window); }
    void evNotifyIconCreated(ZVNotifyIcon* icon) { postIconEvent(&ZVCocoaMultiWindowViewer::notifyIconCreated, icon); }
    void evNotifyIconUpdated(ZVNotifyIcon* icon) { postIconEvent(&ZVCocoaMultiWindowViewer::notifyIconUpdated, icon); }
    void evNotifyIconDeleted(ZVNotifyIcon* icon) { postIconEvent(&ZVCocoaMultiWindowViewer::notifyIconDeleted, icon); }
    void evZOrderChanged(NArray* order, uint32_t active);
    void evMonitoringEnded();

    mutable NRecursiveMutex m_mutex;
    std::unique_ptr<ZVMultiWindowSession> m_session;
    std::unique_ptr<ZVMultiWindowToolkit> m_toolkit;
    NSmartPtr<NObject> m_windowOperations;
    std::vector<std::unique_ptr<ZVMultiWindowController>> m_controllers;
    std::map<uint32_t, std::unique_ptr<ZVMultiWindowNotifyIcon>> m_notifyIcons;
    ZVMultiWindowCursor m_cursor;
    bool m_hasCursor = false;
    float m_scale = 1.0f;
    bool m_hasOwnFramebufferWindows = false;
    NSmartPtr<NArray> m_zOrder;
    uint32_t m_activeWindowId = 0;
    bool m_shownReported = false;
    bool m_needsFullRender = true;
    bool m_ticking = false;
};
