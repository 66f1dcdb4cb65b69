/*
 * Sorts key events between the focused session and the local windows, and keeps the modifier state
 * that this choice depends on. keyEvent looks up the keysym, then keysymEvent chooses the outcome
 * from m_modifiersState, the session's keyboard mode and the list of keys sent under Control.
 * flagsChanged fills the modifier state and validateModifiersState repairs it, so an event's flags
 * must be handled before its key. What is sent leaves through m_routing; without one, keys that
 * have a keysym stay local while modifiers are still tracked.
 */
#include "app/keycapture/ZVKeyCapture.h"

#include <algorithm>
#include <array>

#include "CvShared/core/NLogger.h"
#include "session/ZVKeysyms.h"

namespace {

constexpr const char kTag[] = "App";

// The names, the key codes below and modifierString share one index order: 0 to 3 are the left
// sides, 4 to 7 the right sides in the same order, 8 is Fn. Reorder them together, or the wrong
// modifier is reported.
constexpr const char* kModifierNames[ZVKeyCapture::kModifierCount]
    = { "modifier_alt", "modifier_shift", "modifier_cmd", "modifier_ctrl", "modifier_alt_right", "modifier_shift_right",
          "modifier_cmd_right", "modifier_ctrl_right", "modifier_fn" };
constexpr uint16_t kModifierKeyCodes[ZVKeyCapture::kModifierCount]
    = { 0x3A, 0x38, 0x37, 0x3B, 0x3D, 0x3C, 0x36, 0x3E, 0x3F };
// The pairs by their left index; the right side is four further on.
constexpr uint64_t kPairFlags[4] = { kZVFlagOption, kZVFlagShift, kZVFlagCommand, kZVFlagControl };
// Used as run-time format strings: each must take three ints, the flag and then the left and right
// state.
constexpr const char* kConflictLines[4]
    = { "alt state conflict: %d %d %d, releasing.", "shift state conflict: %d %d %d, releasing.",
          "cmd state conflict: %d %d %d, releasing.", "ctrl state conflict: %d %d %d, releasing." };

// X key code (evdev) -> Mac virtual key code. PC keys the Mac lacks take the key at the same place: Insert is
// Help, Print, Scroll Lock and Pause are F13 to F15, Num Lock is the keypad's Clear.
constexpr auto kXToMac = [] {
    std::array<int16_t, 256> table {};
    // The filler is -1 because 0 is a real Mac key code: X code 38 maps to it. Several X codes may
    // share a Mac code, as 107 and 191 both give 105, so the table has no unique inverse.
    table.fill(-1);
    const int16_t pairs[][2] = { { 9, 53 }, { 10, 18 }, { 11, 19 }, { 12, 20 }, { 13, 21 }, { 14, 23 }, { 15, 22 },
        { 16, 26 }, { 17, 28 }, { 18, 25 }, { 19, 29 }, { 20, 27 }, { 21, 24 }, { 22, 51 }, { 23, 48 }, { 24, 12 },
        { 25, 13 }, { 26, 14 }, { 27, 15 }, { 28, 17 }, { 29, 16 }, { 30, 32 }, { 31, 34 }, { 32, 31 }, { 33, 35 },
        { 34, 33 }, { 35, 30 }, { 36, 36 }, { 37, 59 }, { 38, 0 }, { 39, 1 }, { 40, 2 }, { 41, 3 }, { 42, 5 },
        { 43, 4 }, { 44, 38 }, { 45, 40 }, { 46, 37 }, { 47, 41 }, { 48, 39 }, { 49, 50 }, { 50, 56 }, { 51, 42 },
        { 52, 6 }, { 53, 7 }, { 54, 8 }, { 55, 9 }, { 56, 11 }, { 57, 45 }, { 58, 46 }, { 59, 43 }, { 60, 47 },
        { 61, 44 }, { 62, 60 }, { 63, 67 }, { 64, 58 }, { 65, 49 }, { 66, 57 }, { 67, 122 }, { 68, 120 }, { 69, 99 },
        { 70, 118 }, { 71, 96 }, { 72, 97 }, { 73, 98 }, { 74, 100 }, { 75, 101 }, { 76, 109 }, { 77, 71 }, { 78, 107 },
        { 79, 89 }, { 80, 91 }, { 81, 92 }, { 82, 78 }, { 83, 86 }, { 84, 87 }, { 85, 88 }, { 86, 69 }, { 87, 83 },
        { 88, 84 }, { 89, 85 }, { 90, 82 }, { 91, 65 }, { 94, 10 }, { 95, 103 }, { 96, 111 }, { 104, 76 }, { 105, 62 },
        { 106, 75 }, { 107, 105 }, { 108, 61 }, { 110, 115 }, { 111, 126 }, { 112, 116 }, { 113, 123 }, { 114, 124 },
        { 115, 119 }, { 116, 125 }, { 117, 121 }, { 118, 114 }, { 119, 117 }, { 125, 81 }, { 127, 113 }, { 133, 55 },
        { 134, 54 }, { 135, 110 }, { 191, 105 }, { 192, 107 }, { 193, 113 }, { 194, 106 }, { 195, 64 }, { 196, 79 },
        { 197, 80 }, { 198, 90 } };
    for (const auto& pair : pairs)
        table[size_t(pair[0])] = pair[1];
    return table;
}();

NString* modifierString(int index)
{
    static NString* const names[ZVKeyCapture::kModifierCount] = { NSTR("modifier_alt"), NSTR("modifier_shift"),
        NSTR("modifier_cmd"), NSTR("modifier_ctrl"), NSTR("modifier_alt_right"), NSTR("modifier_shift_right"),
        NSTR("modifier_cmd_right"), NSTR("modifier_ctrl_right"), NSTR("modifier_fn") };
    // The index is not checked; callers in this file pass 0 to 8.
    return names[index];
}

} // namespace

const char* ZVKeyCapture::modifierName(int index)
{
    return index >= 0 && index < kModifierCount ? kModifierNames[index] : "";
}

uint16_t ZVKeyCapture::modifierKeyCode(int index)
{
    return index >= 0 && index < kModifierCount ? kModifierKeyCodes[index] : 0;
}

ZVKeyCapture::ZVKeyCapture(ZVKeyboardRouting* routing)
    : m_routing(routing)
{
}

int32_t ZVKeyCapture::macKeyCodeFromXKeyCode(uint32_t xKeyCode)
{
    return xKeyCode < kXToMac.size() ? kXToMac[xKeyCode] : -1;
}

int32_t ZVKeyCapture::modifierIndexFromXKeyCode(uint32_t xKeyCode)
{
    const int32_t code = macKeyCodeFromXKeyCode(xKeyCode);
    // Goes by way of the Mac code: X code 62 gives 60, which is 0x3C, index 5. An unmapped key's
    // -1 equals no entry.
    for (int index = 0; index < kFunctionIndex; ++index)
        if (code == kModifierKeyCodes[index])
            return index;
    return -1;
}

bool ZVKeyCapture::isDirectKey(uint32_t keysym)
{
    // These keys reach a focused viewer with or without modifiers, pressed or released. Return,
    // Escape and the arrows are absent, so a plain press of those stays local.
    switch (keysym) {
    case 0xFF09: // Tab
    case 0xFF0B: // Clear
    case 0xFF13: // Pause
    case 0xFF14: // Scroll Lock
    case 0xFF55: // Page Up
    case 0xFF56: // Page Down
    case 0xFF57: // End
    case 0xFF58: // Begin
    case 0xFF61: // Print
    case 0xFF63: // Insert
    case 0xFF6A: // Help
    case 0xFF7F: // Num Lock
    case 0xFF8D: // keypad Enter
    case 0xFFFF: // Delete
        return true;
    default:
        return keysym >= 0xFFBE && keysym <= 0xFFD5; // F1 to F24
    }
}

void ZVKeyCapture::deliver(uint32_t keysym, bool pressed)
{
    // Needs a routing: keysymEvent calls this only after finding a focused viewer, which rules out
    // null.
    m_routing->sendKeysym(keysym, 0, 0, pressed);
}

ZVKeyCapture::Outcome ZVKeyCapture::keyEvent(uint16_t keyCode, bool down)
{
    uint32_t keysym = 0;
    // A key without a keysym is swallowed before focus is considered, so it reaches neither side.
    if (keysymFromMacKeyCode(keyCode, &keysym) < 0) {
        NLog(kTag, this, kNLogWarn, "cannot convert keyCode %04x to xKeysym.", unsigned(keyCode));
        return Outcome::Swallowed;
    }
    NLog(kTag, this, kNLogDebug, "%s: keyCode <REDACTED> -> xKeysym <REDACTED>.", down ? "down" : "up");
    return keysymEvent(keysym, down);
}

ZVKeyCapture::Outcome ZVKeyCapture::keysymEvent(uint32_t keysym, bool down)
{
    const bool focusedViewer = m_routing != nullptr && m_routing->hasFocusedViewer();
    const bool shift = held(1, 5);
    const bool option = held(0, 4);
    const bool command = held(2, 6);
    const bool control = held(3, 7);
    // A side counts as remote when it is held and the focused session does not suppress it. One
    // such Command side is enough, even if the other is suppressed.
    auto remoteSide = [this](int index) {
        return m_modifiersState[size_t(index)]
            && !(m_routing != nullptr && m_routing->focusedModifierIsSuppressed(modifierString(index)));
    };
    const bool remoteCommand = focusedViewer && (remoteSide(2) || remoteSide(6));
    if (!focusedViewer)
        return Outcome::Local;
    // Only a press can trigger a mapped shortcut; a release goes on to the steps below.
    if (down && (shift || option || command || control)) {
        NLog(kTag, this, kNLogDebug, "modified key event, check if mapped.");
        if (m_routing->sendMappedShortcut(keysym))
            return Outcome::Delivered;
    }
    if (m_routing->focusedSessionKeyboardIsRaw()) {
        NLog(kTag, this, kNLogDebug, "raw keyboard mode, %s, send keysym.",
            m_keyboardLockActive ? "locked" : "unlocked");
        deliver(keysym, down);
        return Outcome::Delivered;
    }
    // The entry is erased before the branches below, since several of them may deliver this
    // release. The bool keeps the answer, because the iterator is invalid after the erase.
    const auto found = std::find(m_keysPressedWithCtrlPressed.begin(), m_keysPressedWithCtrlPressed.end(), keysym);
    const bool pressedWithControl = found != m_keysPressedWithCtrlPressed.end();
    if (!down && pressedWithControl)
        m_keysPressedWithCtrlPressed.erase(found);
    if (isDirectKey(keysym)) {
        NLog(kTag, this, kNLogDebug, "direct key, send keysym.");
        deliver(keysym, down);
        return Outcome::Delivered;
    }
    // Control with Command is not taken here but falls to the Command test.
    if (control && !command) {
        NLog(kTag, this, kNLogDebug, "ctrl pressed, send keysym.");
        deliver(keysym, down);
        // Once per key: auto-repeated presses must not pile up entries that no release takes away.
        if (down && !pressedWithControl)
            m_keysPressedWithCtrlPressed.push_back(keysym);
        return Outcome::Delivered;
    }
    if (remoteCommand) {
        NLog(kTag, this, kNLogDebug, "remote modifier pressed, send keysym.");
        deliver(keysym, down);
        return Outcome::Delivered;
    }
    // Shift or Option alone does not send a press to the session; they only make it eligible for a
    // mapped shortcut above.
    if (down)
        return Outcome::Local;
    // With Control down, C is sent and remembered. If Control is released first, C's release
    // arrives unmodified and would stay local, leaving C pressed in the session.
    if (pressedWithControl) {
        NLog(kTag, this, kNLogDebug, "button, previously pressed with ctrl released, send keysym.");
        deliver(keysym, false);
        return Outcome::Delivered;
    }
    return Outcome::Local;
}

void ZVKeyCapture::flagsChanged(uint16_t keyCode, uint64_t flags)
{
    NLog(kTag, this, kNLogDebug, "flagsChanged keyCode 0x%04x, modifiers 0x%x.", unsigned(keyCode),
        unsigned(flags & 0xFFFFFFFFU));
    int side = -1;
    for (int index = 0; index < kFunctionIndex; ++index)
        if (keyCode == kModifierKeyCodes[index])
            side = index;
    // Key code 0, Caps Lock and Fn name no side, so the pairs are left alone and only the Fn flag
    // is read below.
    if (side < 0 && keyCode == 0) {
        NLog(kTag, this, kNLogDebug, "after-cmd-tab case.");
    } else if (side < 0 && keyCode != kCapsLockKeyCode && keyCode != kModifierKeyCodes[kFunctionIndex]) {
        NLog(kTag, this, kNLogInfo, "unknown modifier, VK 0x%x.", unsigned(keyCode));
        return;
    }
    if (side >= 0) {
        const int left = side % 4;
        const int right = left + 4;
        const bool flag = (flags & kPairFlags[left]) != 0;
        const bool before[2] = { m_modifiersState[size_t(left)], m_modifiersState[size_t(right)] };
        bool after[2] = { before[0], before[1] };
        const size_t own = side == left ? 0 : 1;
        // One flag covers both sides, so the key code and the earlier state decide. With left
        // Shift held, 0x3C with the flag set gives both held; a second 0x3C with the flag still
        // set releases the right side only. If 0x38 arrives while only the left is held and the
        // flag stays set, something else must hold it, so the state becomes right only.
        if (!before[0] && !before[1]) {
            after[own] = flag;
        } else if (!flag) {
            after[0] = after[1] = false;
        } else {
            after[own] = !before[own];
            after[1 - own] = true;
        }
        for (size_t i = 0; i < 2; ++i) {
            if (after[i] == before[i])
                continue;
            const int index = i == 0 ? left : right;
            // Stored before it is reported, so code called from there already sees the new state.
            m_modifiersState[size_t(index)] = after[i];
            modifierStateChanged(index, after[i]);
        }
    }
    const bool function = (flags & kZVFlagFunction) != 0;
    if (function != m_modifiersState[kFunctionIndex]) {
        m_modifiersState[kFunctionIndex] = function;
        modifierStateChanged(kFunctionIndex, function);
    }
}

void ZVKeyCapture::modifierStateChanged(int index, bool pressed)
{
    if (m_routing == nullptr)
        return;
    NString* name = modifierString(index);
    // An active keyboard lock overrides suppression. Otherwise suppression holds back presses and
    // releases alike, though m_modifiersState has already changed.
    if (!m_keyboardLockActive && m_routing->focusedModifierIsSuppressed(name)) {
        NLog(kTag, this, kNLogDebug, "suppressing local modifier.");
        return;
    }
    m_routing->modifierChanged(name, pressed);
}

void ZVKeyCapture::validateModifiersState(uint64_t flags)
{
    // Nearly every event agrees with the state kept: one comparison settles it.
    uint64_t kept = 0;
    for (int left = 0; left < 4; ++left)
        if (held(left, left + 4))
            kept |= kPairFlags[left];
    if (kept == (flags & (kZVFlagOption | kZVFlagShift | kZVFlagCommand | kZVFlagControl)))
        return;
    for (int left = 0; left < 4; ++left) {
        const int right = left + 4;
        const bool flag = (flags & kPairFlags[left]) != 0;
        const bool leftPressed = m_modifiersState[size_t(left)];
        const bool rightPressed = m_modifiersState[size_t(right)];
        // A set flag with neither side held is also a conflict. It cannot tell which side is down,
        // so both stay released until flagsChanged names one.
        if (flag == (leftPressed || rightPressed))
            continue;
        NLog(kTag, this, kNLogDebug, kConflictLines[left], int(flag), int(leftPressed), int(rightPressed));
        m_modifiersState[size_t(left)] = false;
        m_modifiersState[size_t(right)] = false;
        if (m_routing == nullptr)
            continue;
        // Sent straight to the routing, so suppression cannot hold these releases back.
        m_routing->modifierChanged(modifierString(left), false);
        m_routing->modifierChanged(modifierString(right), false);
    }
}

void ZVKeyCapture::checkCapsLockState(uint64_t flags)
{
    // m_oldFlags starts at zero, so Caps Lock already on at the first call is reported as a
    // change, and off is not.
    if (((flags ^ m_oldFlags) & kZVFlagCapsLock) == 0)
        return;
    m_oldFlags = flags;
    const bool on = (flags & kZVFlagCapsLock) != 0;
    NLog(kTag, this, kNLogDebug, "caps lock state changed to: %d", int(on));
    if (m_routing != nullptr)
        m_routing->capsLockChanged(0, on, 0);
}

void ZVKeyCapture::setKeyboardLockActive(bool active)
{
    // Modifiers already held are not reported again; the lock only affects later changes.
    m_keyboardLockActive = active;
}
