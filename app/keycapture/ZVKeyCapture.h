// The keyboard capture of the application object: every key event, in Mac key codes and modifier flags, is either
// delivered to the session that holds the keyboard focus as an X keysym (looked up here, once), swallowed, or left
// to the local windows. It keeps the pressed state of each modifier key, repairs it from the flags that key and mouse
// events carry, and follows Caps Lock. Toolkit-free; the Qt layer feeds it. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "CvShared/core/NObject.h"
#include "app/keycapture/ZVKeyboardRouting.h"

// Modifier-flag bits, as the capture reads them from every event.
inline constexpr uint64_t kZVFlagCapsLock = 0x10000;
inline constexpr uint64_t kZVFlagShift = 0x20000;
inline constexpr uint64_t kZVFlagControl = 0x40000;
inline constexpr uint64_t kZVFlagOption = 0x80000;
inline constexpr uint64_t kZVFlagCommand = 0x100000;
inline constexpr uint64_t kZVFlagFunction = 0x800000;

class ZVKeyCapture {
public:
    enum class Outcome { Delivered, Swallowed, Local };

    // Indices of the modifier keys, in the order of their names.
    static constexpr int kModifierCount = 9;
    static constexpr int kFunctionIndex = 8;
    static const char* modifierName(int index);
    static uint16_t modifierKeyCode(int index);
    static constexpr uint16_t kCapsLockKeyCode = 0x39;

    // Keys go down through the routing, given once by whoever makes the capture (null: every key stays local).
    explicit ZVKeyCapture(ZVKeyboardRouting* routing = nullptr);
    void setRouting(ZVKeyboardRouting* routing) { m_routing = routing; }

    // A key down or up whose flags were validated by the caller: the capture's steps.
    Outcome keyEvent(uint16_t keyCode, bool down);
    // The same steps for a key known only by its keysym, one without a Mac key code (a spare key code the local
    // layout lends a character, a key of another keyboard): its characters still reach the view's text field, and
    // where a modifier makes it a shortcut the keysym goes to the session.
    Outcome keysymEvent(uint32_t keysym, bool down);
    // A modifier key changed; flags are those after the change.
    void flagsChanged(uint16_t keyCode, uint64_t flags);
    // Releases both sides of every pair whose flag disagrees with the state kept.
    void validateModifiersState(uint64_t flags);
    // The global flags now: reports a change of Caps Lock.
    void checkCapsLockState(uint64_t flags);

    void setKeyboardLockActive(bool active);
    bool isKeyboardLockActive() const { return m_keyboardLockActive; }
    bool isModifierPressed(int index) const { return m_modifiersState[size_t(index)]; }

    static bool isDirectKey(uint32_t keysym);
    // The Mac virtual key code of an X key code of the standard PC keyboard (evdev), -1 when it has none.
    static int32_t macKeyCodeFromXKeyCode(uint32_t xKeyCode);
    // The modifier index of an X key code (both sides of Shift, Control, Alt and Super), -1 for other keys.
    static int32_t modifierIndexFromXKeyCode(uint32_t xKeyCode);

private:
    void modifierStateChanged(int index, bool pressed);
    void deliver(uint32_t keysym, bool pressed);
    bool held(int left, int right) const { return m_modifiersState[size_t(left)] || m_modifiersState[size_t(right)]; }

    NSmartPtr<ZVKeyboardRouting> m_routing;
    bool m_keyboardLockActive = false;
    bool m_modifiersState[kModifierCount] = {};
    uint64_t m_oldFlags = 0;
    // Keys that went to the remote side because Control was held; their releases follow them there.
    std::vector<uint32_t> m_keysPressedWithCtrlPressed;
};
