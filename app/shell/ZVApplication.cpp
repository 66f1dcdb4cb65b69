#include "app/shell/ZVApplication.h"

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
// clang-format off
#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWindow>
// clang-format on

namespace {

constexpr const char kTag[] = "App";
constexpr uint32_t kXKeyCodeCapsLock = 66;
// The Lock bit of an X event's modifier state.
constexpr uint32_t kXLockMask = 0x2;

const NClassRegistrar gApplication(
    ZVApplication::kClassName, ZVApplication::kClassName, []() -> NObject* { return new ZVApplication; }, 1);

class EventFilter final : public QObject {
public:
    explicit EventFilter(ZVApplication* owner)
        : m_owner(owner)
    {
    }
    bool eventFilter(QObject* receiver, QEvent* event) override { return m_owner->filter(receiver, event); }

private:
    ZVApplication* m_owner;
};

// Qt's modifiers in the capture's flags: Alt and the level-three shift are Option, Super (Meta) is Command.
uint64_t flagsOf(Qt::KeyboardModifiers modifiers)
{
    uint64_t flags = 0;
    if (modifiers & Qt::ShiftModifier)
        flags |= kZVFlagShift;
    if (modifiers & Qt::ControlModifier)
        flags |= kZVFlagControl;
    if (modifiers & (Qt::AltModifier | Qt::GroupSwitchModifier))
        flags |= kZVFlagOption;
    if (modifiers & Qt::MetaModifier)
        flags |= kZVFlagCommand;
    return flags;
}

constexpr uint64_t kPairFlagByIndex[ZVKeyCapture::kFunctionIndex] = { kZVFlagOption, kZVFlagShift, kZVFlagCommand,
    kZVFlagControl, kZVFlagOption, kZVFlagShift, kZVFlagCommand, kZVFlagControl };

bool isSessionWindow(const QWidget* widget)
{
    return widget != nullptr && widget->objectName() == QStringLiteral("ZVViewerWindow");
}

bool isMouseButtonEvent(QEvent::Type type)
{
    return type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease
        || type == QEvent::MouseButtonDblClick;
}

} // namespace

void zvRegisterApplication()
{
    (void)gApplication;
}

NSmartPtr<ZVApplication> ZVApplication::shared()
{
    return NClassFactory::shared()->singleton(kNClassFactoryByName, kClassName).as<ZVApplication>();
}

ZVApplication::ZVApplication() = default;

ZVApplication::~ZVApplication()
{
    releaseGrab();
}

void ZVApplication::install()
{
    if (m_filter != nullptr || QCoreApplication::instance() == nullptr)
        return;
    m_filter = std::make_unique<EventFilter>(this);
    QCoreApplication::instance()->installEventFilter(m_filter.get());
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        QObject::connect(gui, &QGuiApplication::focusWindowChanged, m_filter.get(),
            [this](QWindow* window) { focusWindowChanged(window); });
    // The state as it is now, so that the first event reports no change of Caps Lock.
    if (NSmartPtr<ZVEventsHelper> helper = ZVEventsHelper::instance())
        m_capture.checkCapsLockState(helper->isCapsLockOn() ? kZVFlagCapsLock : 0);
    NLog(kTag, this, kNLogDebug, "event capture installed.");
}

void ZVApplication::uninstall()
{
    releaseGrab();
    m_capture.setRouting(nullptr);
    if (m_filter != nullptr && QCoreApplication::instance() != nullptr)
        QCoreApplication::instance()->removeEventFilter(m_filter.get());
    m_filter.reset();
}

void ZVApplication::checkCapsLockState()
{
    NSmartPtr<ZVEventsHelper> helper = ZVEventsHelper::instance();
    if (helper != nullptr)
        m_capture.checkCapsLockState(helper->isCapsLockOn() ? kZVFlagCapsLock : 0);
}

// Every object of the process passes here, the web engine's among them, which are built without type information:
// the undefined-behaviour sanitizer's check of dynamic types cannot read them and would end the program.
__attribute__((no_sanitize("vptr"))) bool ZVApplication::filter(QObject* receiver, QEvent* event)
{
    const QEvent::Type type = event->type();
    // A grab never outlives its window.
    if ((type == QEvent::Hide || type == QEvent::Close) && receiver != nullptr && receiver == m_grabbed.data())
        releaseGrab();
    // Once per event: at its window, before the widgets and the shortcuts' key equivalents.
    if (receiver == nullptr || !receiver->isWindowType())
        return false;
    if (type == QEvent::ShortcutOverride || type == QEvent::KeyPress || type == QEvent::KeyRelease) {
        if (!event->spontaneous())
            return false;
        // A menu open over a session window takes its keys itself: its arrows and Return are not the remote side's.
        if (QApplication::activePopupWidget() != nullptr)
            return false;
        return handleKey(static_cast<QKeyEvent*>(event));
    }
    if (isMouseButtonEvent(type) || type == QEvent::MouseMove) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (type != QEvent::MouseMove)
            checkCapsLockState();
        if (m_mouseHook && (isMouseButtonEvent(type) || mouse->buttons() != Qt::NoButton))
            m_mouseHook(static_cast<QWindow*>(receiver), mouse);
        m_capture.validateModifiersState(flagsOf(mouse->modifiers()));
    }
    return false;
}

bool ZVApplication::handleKey(QKeyEvent* event)
{
    const QEvent::Type type = event->type();
    const uint32_t xKeyCode = event->nativeScanCode();
    const bool press = type != QEvent::KeyRelease;
    if (type != QEvent::ShortcutOverride) {
        // A key from the X server carries the Lock state it was typed under: asking the server instead would cost
        // a round trip on every key. The Caps Lock key changes that state itself, so its own event is out of date.
        if (xKeyCode != 0 && xKeyCode != kXKeyCodeCapsLock)
            m_capture.checkCapsLockState((event->nativeModifiers() & kXLockMask) != 0 ? kZVFlagCapsLock : 0);
        else
            checkCapsLockState();
    }
    if (const int32_t index = ZVKeyCapture::modifierIndexFromXKeyCode(xKeyCode); index >= 0) {
        // A modifier key is a change of flags; the flags after it, both sides counted.
        if (type == QEvent::ShortcutOverride || event->isAutoRepeat())
            return false;
        const uint64_t bit = kPairFlagByIndex[index];
        const int other = index < 4 ? index + 4 : index - 4;
        uint64_t flags = flagsOf(event->modifiers()) & ~bit;
        if (press || m_capture.isModifierPressed(other))
            flags |= bit;
        m_capture.flagsChanged(ZVKeyCapture::modifierKeyCode(index), flags);
        return false;
    }
    if (xKeyCode == kXKeyCodeCapsLock) {
        if (type != QEvent::ShortcutOverride)
            m_capture.flagsChanged(ZVKeyCapture::kCapsLockKeyCode, flagsOf(event->modifiers()));
        return false;
    }
    const int32_t macCode = ZVKeyCapture::macKeyCodeFromXKeyCode(xKeyCode);
    // A code outside the table (a spare code a tool or an input method lends a character, a key the Mac lacks) goes
    // by the keysym the local layout gives it; without one the capture swallows it with its warning.
    const uint32_t keysym = macCode < 0 ? event->nativeVirtualKey() : 0;
    auto capture = [this, macCode, keysym](bool down) {
        if (keysym != 0)
            return m_capture.keysymEvent(keysym, down);
        return m_capture.keyEvent(macCode >= 0 ? uint16_t(macCode) : uint16_t(0xFFFF), down);
    };
    const size_t slot = xKeyCode < m_lastPressLocal.size() ? xKeyCode : 0;
    if (type == QEvent::ShortcutOverride) {
        m_capture.validateModifiersState(flagsOf(event->modifiers()));
        const ZVKeyCapture::Outcome outcome = capture(true);
        m_pendingPress = std::make_pair(xKeyCode, outcome);
        m_lastPressLocal[slot] = outcome == ZVKeyCapture::Outcome::Local;
        if (outcome == ZVKeyCapture::Outcome::Local)
            return false;
        // Accepted: no shortcut fires, and the press that follows is swallowed below.
        event->accept();
        return true;
    }
    if (type == QEvent::KeyPress) {
        if (m_pendingPress && m_pendingPress->first == xKeyCode) {
            const bool local = m_pendingPress->second == ZVKeyCapture::Outcome::Local;
            m_pendingPress.reset();
            return !local;
        }
        m_pendingPress.reset();
        m_capture.validateModifiersState(flagsOf(event->modifiers()));
        const ZVKeyCapture::Outcome outcome = capture(true);
        m_lastPressLocal[slot] = outcome == ZVKeyCapture::Outcome::Local;
        return outcome != ZVKeyCapture::Outcome::Local;
    }
    m_pendingPress.reset();
    // X repeats a held key as release and press; the remote side hears only the presses, as it would on a Mac.
    if (event->isAutoRepeat())
        return !m_lastPressLocal[slot];
    m_capture.validateModifiersState(flagsOf(event->modifiers()));
    return capture(false) != ZVKeyCapture::Outcome::Local;
}

// ---- the keyboard lock

void ZVApplication::setKeyboardLockActive(bool active)
{
    if (active == m_capture.isKeyboardLockActive())
        return;
    m_capture.setKeyboardLockActive(active);
    NLog(kTag, this, kNLogDebug, active ? "kbdLock activated." : "kbdLock deactivated.");
    updateGrab();
}

bool ZVApplication::holdsKeyboardGrab() const
{
    return m_grabbed != nullptr && QWidget::keyboardGrabber() == m_grabbed;
}

void ZVApplication::focusWindowChanged(QWindow* window)
{
    if (window == nullptr) {
        // Keys let go in another program never reach us: no remote side keeps them down meanwhile.
        NLog(kTag, this, kNLogDebug, "application deactivated, releasing modifiers.");
        m_capture.validateModifiersState(0);
    }
    updateGrab();
}

void ZVApplication::updateGrab()
{
    QWidget* active = QApplication::activeWindow();
    QWindow* focus = QGuiApplication::focusWindow();
    const bool wanted = m_capture.isKeyboardLockActive() && isSessionWindow(active) && focus != nullptr
        && active->windowHandle() == focus && active->isVisible();
    if (!wanted) {
        releaseGrab();
        return;
    }
    if (m_grabbed == active)
        return;
    releaseGrab();
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
        if (!m_waylandLogged)
            NLog(kTag, this, kNLogInfo, "no keyboard grab on the %s platform: the desktop keeps its shortcuts.",
                QGuiApplication::platformName().toStdString().c_str());
        m_waylandLogged = true;
        return;
    }
    active->grabKeyboard();
    m_grabbed = active;
    NLog(kTag, this, kNLogDebug, "keyboard grabbed by the session window.");
}

void ZVApplication::releaseGrab()
{
    if (m_grabbed == nullptr)
        return;
    if (QWidget::keyboardGrabber() == m_grabbed)
        m_grabbed->releaseKeyboard();
    m_grabbed = nullptr;
    NLog(kTag, this, kNLogDebug, "keyboard grab released.");
}
