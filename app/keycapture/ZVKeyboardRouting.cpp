/*
 * Keeps the list of keyboard sessions and the one in focus, and passes input on to them. Keysyms,
 * mapped shortcuts and queries concern the focused session alone, while releases of modifiers and
 * Caps Lock go to every listed session. A session must be added before it can be focused.
 */
#include "app/keycapture/ZVKeyboardRouting.h"

#include <algorithm>

#include "CvShared/core/NLogger.h"

namespace {

constexpr const char kTag[] = "Dispatcher";

} // namespace

void ZVKeyboardRouting::addSession(MZVKeyboardSession* session)
{
    // A session listed twice would be told of each release twice.
    if (session == nullptr || std::find(m_sessions.begin(), m_sessions.end(), session) != m_sessions.end())
        return;
    m_sessions.emplace_back(session);
}

void ZVKeyboardRouting::removeSession(MZVKeyboardSession* session)
{
    if (session == nullptr)
        return;
    // Together with setFocused this keeps the rule that the focused session is always a listed
    // one.
    if (m_focused == session)
        m_focused = nullptr;
    m_sessions.erase(std::remove(m_sessions.begin(), m_sessions.end(), session), m_sessions.end());
}

void ZVKeyboardRouting::setFocused(MZVKeyboardSession* session)
{
    // Null is never listed, so passing null or an unknown session clears the focus instead of
    // keeping the old one.
    const bool listed = std::find(m_sessions.begin(), m_sessions.end(), session) != m_sessions.end();
    m_focused = listed ? session : nullptr;
}

bool ZVKeyboardRouting::hasFocusedViewer() const
{
    return m_focused != nullptr && m_focused->hasViewer();
}

bool ZVKeyboardRouting::focusedModifierIsSuppressed(const NString* name) const
{
    return m_focused != nullptr && m_focused->isModifierSuppressed(name);
}

bool ZVKeyboardRouting::focusedSessionKeyboardIsRaw() const
{
    return m_focused != nullptr && m_focused->keyboardMode() != 0;
}

NSmartPtr<NString> ZVKeyboardRouting::focusedKeyboardProfile() const
{
    return m_focused != nullptr ? m_focused->keyboardProfile() : nullptr;
}

bool ZVKeyboardRouting::sendMappedShortcut(uint32_t keysym)
{
    // True tells keysymEvent that the press is dealt with, and it sends nothing more.
    return m_focused != nullptr && m_focused->sendMappedShortcut(keysym);
}

void ZVKeyboardRouting::sendKeysym(uint32_t keysym, uint32_t value1, uint32_t value2, bool pressed)
{
    if (m_focused == nullptr)
        return;
    // The value stays out of the log: it would show the shape of typed passwords.
    NLog(kTag, nullptr, kNLogDebug, "xKeysym <REDACTED> isPressed %d.", int(pressed));
    m_focused->sendKeysym(keysym, value1, value2, pressed);
}

void ZVKeyboardRouting::capsLockChanged(uint32_t key, bool on, uint32_t extra)
{
    // On goes to the focused session, off to all: if the focus moves from one session to another
    // in between, both hear the release.
    if (on) {
        if (m_focused != nullptr)
            m_focused->changeCapsLock(key, true, extra);
        return;
    }
    if (m_sessions.empty())
        return;
    NLog(kTag, nullptr, kNLogDebug, "releasing caps lock on all connections.");
    // A copy: a session may leave the list while it is told.
    const std::vector<NSmartPtr<MZVKeyboardSession>> sessions = m_sessions;
    for (const NSmartPtr<MZVKeyboardSession>& session : sessions)
        session->changeCapsLock(key, false, extra);
}

void ZVKeyboardRouting::modifierChanged(const NString* name, bool pressed)
{
    if (m_sessions.empty())
        return;
    NLog(kTag, nullptr, kNLogDebug, "APP: modifier [%N] changed state, pressed %d.", name, int(pressed));
    if (pressed) {
        if (m_focused != nullptr)
            m_focused->changeModifier(name, true);
        return;
    }
    // Without a focused session too: the key may have gone down while one had the focus.
    NLog(kTag, nullptr, kNLogDebug, "releasing modifier on all connections.");
    // Copied for the same reason as in capsLockChanged: a removal during the loop would invalidate
    // its iterators.
    const std::vector<NSmartPtr<MZVKeyboardSession>> sessions = m_sessions;
    // Sessions that never saw the press are told too, so changeModifier has to accept a release
    // without one.
    for (const NSmartPtr<MZVKeyboardSession>& session : sessions)
        session->changeModifier(name, false);
}
