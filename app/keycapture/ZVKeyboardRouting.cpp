#include "app/keycapture/ZVKeyboardRouting.h"

#include "CvShared/core/NLogger.h"

namespace {

constexpr const char kTag[] = "Dispatcher";

} // namespace

void ZVKeyboardRouting::sendKeysym(uint32_t keysym, uint32_t value1, uint32_t value2, bool pressed) const
{
    if (focused == nullptr)
        return;
    // The value stays out of the log: it would show the shape of typed passwords.
    NLog(kTag, nullptr, kNLogDebug, "xKeysym <REDACTED> isPressed %d.", int(pressed));
    focused->sendKeysym(keysym, value1, value2, pressed);
}

bool ZVKeyboardRouting::sendMappedShortcut(uint32_t keysym) const
{
    return focused != nullptr && focused->sendMappedShortcut(keysym);
}

void ZVKeyboardRouting::capsLockChanged(uint32_t key, bool on, uint32_t extra) const
{
    if (on) {
        if (focused != nullptr)
            focused->changeCapsLock(key, true, extra);
        return;
    }
    if (sessions.empty())
        return;
    NLog(kTag, nullptr, kNLogDebug, "releasing caps lock on all connections.");
    for (MZVKeyboardSession* session : sessions)
        session->changeCapsLock(key, false, extra);
}

void ZVKeyboardRouting::modifierChanged(const NString* name, bool pressed) const
{
    if (sessions.empty())
        return;
    NLog(kTag, nullptr, kNLogDebug, "APP: modifier [%N] changed state, pressed %d.", name, int(pressed));
    if (pressed) {
        if (focused != nullptr)
            focused->changeModifier(name, true);
        return;
    }
    // Without a focused session too: the key may have gone down while one had the focus.
    NLog(kTag, nullptr, kNLogDebug, "releasing modifier on all connections.");
    for (MZVKeyboardSession* session : sessions)
        session->changeModifier(name, false);
}

bool ZVKeyboardRouting::focusedSessionKeyboardIsRaw() const
{
    return focused != nullptr && focused->keyboardMode() != 0;
}

bool ZVKeyboardRouting::focusedModifierIsSuppressed(const NString* name) const
{
    return focused != nullptr && focused->isModifierSuppressed(name);
}

NSmartPtr<NString> ZVKeyboardRouting::focusedKeyboardProfile() const
{
    return focused != nullptr ? focused->keyboardProfile() : nullptr;
}
