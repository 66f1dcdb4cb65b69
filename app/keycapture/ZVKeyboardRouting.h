// The keyboard routing between the key capture and the sessions: the list of open sessions and the one that holds
// the keyboard focus. Presses go to the focused session; releases of Caps Lock and of modifiers go to every session,
// so that no remote computer keeps a key down that was let go while another window had the focus. The application
// controller keeps the list; the capture asks and delivers. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "CvShared/core/NObject.h"
#include "CvShared/text/NString.h"

// One session's keyboard, as the routing drives it; the session controller ignores input it must not take.
class MZVKeyboardSession : public virtual MObject {
    N_CLASS_NAME(MZVKeyboardSession)
public:
    // Without a viewer every key stays with the local windows.
    virtual bool hasViewer() const = 0;
    virtual void sendKeysym(uint32_t keysym, uint32_t value1, uint32_t value2, bool pressed) = 0;
    virtual bool sendMappedShortcut(uint32_t keysym) = 0;
    virtual void changeModifier(const NString* name, bool pressed) = 0;
    virtual void changeCapsLock(uint32_t key, bool on, uint32_t extra) = 0;
    virtual int32_t keyboardMode() const = 0;
    virtual bool isModifierSuppressed(const NString* name) const = 0;
    virtual NSmartPtr<NString> keyboardProfile() const = 0;

protected:
    ~MZVKeyboardSession() override = default;
};

class ZVKeyboardRouting final : public NObject {
    N_CLASS_NAME(ZVKeyboardRouting)
public:
    N_QUERY_INTERFACE(NObject)

    // The list, in the order the sessions opened; a session is in it once.
    void addSession(MZVKeyboardSession* session);
    // A closed session leaves the list, and takes the focus with it when it held it.
    void removeSession(MZVKeyboardSession* session);
    // Null, or a session outside the list: none holds the focus.
    void setFocused(MZVKeyboardSession* session);
    MZVKeyboardSession* focused() const { return m_focused.get(); }
    size_t sessionCount() const { return m_sessions.size(); }

    // The capture's questions, about the focused session.
    bool hasFocusedViewer() const;
    bool focusedModifierIsSuppressed(const NString* name) const;
    bool focusedSessionKeyboardIsRaw() const;
    NSmartPtr<NString> focusedKeyboardProfile() const;

    // What the capture delivers.
    bool sendMappedShortcut(uint32_t keysym);
    void sendKeysym(uint32_t keysym, uint32_t value1, uint32_t value2, bool pressed);
    void modifierChanged(const NString* name, bool pressed);
    void capsLockChanged(uint32_t key, bool on, uint32_t extra);

private:
    ~ZVKeyboardRouting() override = default;

    std::vector<NSmartPtr<MZVKeyboardSession>> m_sessions;
    NSmartPtr<MZVKeyboardSession> m_focused;
};
