// The application object's event capture on Qt: an application-wide event filter that sees every key at its window
// before any widget, turns X key codes into the capture's Mac key codes and flags, keeps the modifier state in step
// with the flags of key and mouse events, follows Caps Lock, and, while the keyboard lock is on, holds an X keyboard
// grab on the focused session window so that the window manager's shortcuts arrive as keys. Registered as
// "ZVApplication", the keyboard-lock switch the events helper looks for. Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "app/keycapture/ZVKeyCapture.h"
#include "app/preferences/ZVEventsHelper.h"
// clang-format off
#include <QPointer>
#include <QWidget>
// clang-format on

class QEvent;
class QKeyEvent;
class QMouseEvent;
class QObject;
class QWindow;

class ZVApplication final : public NObject, public MZVKeyboardLockSwitch {
    N_CLASS_NAME(ZVApplication)
public:
    N_QUERY_INTERFACE(NObject, MZVKeyboardLockSwitch)

    // The registry's instance.
    static NSmartPtr<ZVApplication> shared();

    // Installs the filter on the running Qt application; keys stay local until a keyboard routing is given.
    void install();
    // The routing the capture delivers through: the application controller's, given once at start-up.
    void setKeyboardRouting(ZVKeyboardRouting* routing) { m_capture.setRouting(routing); }
    // Removes the filter, drops the grab (the program's end does it too) and lets go of the routing.
    void uninstall();

    void setKeyboardLockActive(bool active) override;
    bool isKeyboardLockActive() const { return m_capture.isKeyboardLockActive(); }
    bool holdsKeyboardGrab() const;

    // The mouse routing hook for windows of remote applications: called with each mouse button or drag event at
    // its window, before any widget sees it. The event always goes on.
    using MouseHook = std::function<void(QWindow*, QMouseEvent*)>;
    void setMouseHook(MouseHook hook) { m_mouseHook = std::move(hook); }

    const ZVKeyCapture& capture() const { return m_capture; }

    // For the filter.
    bool filter(QObject* receiver, QEvent* event);
    void focusWindowChanged(QWindow* window);

    ZVApplication();

private:
    ~ZVApplication() override;

    bool handleKey(QKeyEvent* event);
    void checkCapsLockState();
    void updateGrab();
    void releaseGrab();

    ZVKeyCapture m_capture;
    MouseHook m_mouseHook;
    std::unique_ptr<QObject> m_filter;
    // The decision on a press taken when its shortcut check came by, for the press that follows it.
    std::optional<std::pair<uint32_t, ZVKeyCapture::Outcome>> m_pendingPress;
    // Per X key code, whether its last press stayed local: its auto-repeated releases follow it.
    std::array<bool, 256> m_lastPressLocal {};
    QPointer<QWidget> m_grabbed;
    bool m_waylandLogged = false;
};

// Registers the application object with the class registry; a program that links the library statically calls it.
void zvRegisterApplication();
