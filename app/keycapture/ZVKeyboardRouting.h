// The application controller's keyboard routing: presses go to the session that holds the keyboard focus; releases
// of Caps Lock and of modifiers go to every session, so that no remote computer keeps a key down that was let go
// while another window had the focus. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "CvShared/text/NString.h"

// One session's keyboard, as the routing drives it; the session controller ignores input it must not take.
class MZVKeyboardSession {
public:
    virtual void sendKeysym(uint32_t keysym, uint32_t value1, uint32_t value2, bool pressed) = 0;
    virtual bool sendMappedShortcut(uint32_t keysym) = 0;
    virtual void changeModifier(const NString* name, bool pressed) = 0;
    virtual void changeCapsLock(uint32_t key, bool on, uint32_t extra) = 0;
    virtual int32_t keyboardMode() const = 0;
    virtual bool isModifierSuppressed(const NString* name) const = 0;
    virtual NSmartPtr<NString> keyboardProfile() const = 0;

protected:
    virtual ~MZVKeyboardSession() = default;
};

// The sessions in the order of the controller's records, and the focused one among them (or null).
struct ZVKeyboardRouting {
    std::vector<MZVKeyboardSession*> sessions;
    MZVKeyboardSession* focused = nullptr;

    void sendKeysym(uint32_t keysym, uint32_t value1, uint32_t value2, bool pressed) const;
    bool sendMappedShortcut(uint32_t keysym) const;
    void capsLockChanged(uint32_t key, bool on, uint32_t extra) const;
    void modifierChanged(const NString* name, bool pressed) const;
    bool focusedSessionKeyboardIsRaw() const;
    bool focusedModifierIsSuppressed(const NString* name) const;
    NSmartPtr<NString> focusedKeyboardProfile() const;
};
