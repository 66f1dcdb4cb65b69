// The keyboard operations every protocol shares, over the implementation's sendKeyEvent.
#include <algorithm>
#include <array>
#include <iterator>

#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "session/ZVRemoteConnection.h"

namespace {

constexpr const char kTag[] = "ZVRemoteConn";
constexpr uint32_t kCapsLock = 0xFFE5;

// Linux input scan code -> Android key code, for sources that give no key code.
constexpr struct {
    // Fields are matched by the scan code alone, and droidKeyToKeysym feeds the key code it finds
    // into kDroidKeyCodes. Scan code 28 gives key code 66, which the second table turns into
    // 0xFF0D.
    uint16_t scanCode;
    uint16_t keyCode;
} kDroidScanCodes[] = { { 28, 66 }, { 1, 111 }, { 14, 67 }, { 15, 61 }, { 57, 62 }, { 12, 69 }, { 13, 81 }, { 26, 71 },
    { 27, 72 }, { 43, 73 }, { 39, 74 }, { 40, 75 }, { 41, 68 }, { 51, 55 }, { 52, 56 }, { 53, 76 }, { 58, 115 },
    { 59, 131 }, { 60, 132 }, { 61, 133 }, { 62, 134 }, { 63, 135 }, { 64, 136 }, { 65, 137 }, { 66, 138 }, { 67, 139 },
    { 68, 140 }, { 87, 141 }, { 88, 142 }, { 104, 92 }, { 109, 93 }, { 111, 112 }, { 106, 22 }, { 105, 21 },
    { 108, 20 }, { 103, 19 }, { 82, 144 }, { 79, 145 }, { 80, 146 }, { 81, 147 }, { 75, 148 }, { 76, 149 }, { 77, 150 },
    { 71, 151 }, { 72, 152 }, { 73, 153 }, { 78, 157 }, { 121, 159 }, { 98, 154 }, { 83, 158 }, { 96, 160 },
    { 117, 161 }, { 179, 162 }, { 55, 155 }, { 180, 163 }, { 74, 156 }, { 69, 143 } };

// One Android key code and the X keysym sent for it. A keysym of 0 marks an unused slot, which the
// lookup in droidKeyToKeysym passes over.
struct DroidKey {
    uint16_t keyCode;
    uint16_t keysym;
};

// Built at compile time from runs and single pairs: 26 + 9 + 19 + 12 + 9 + 10 + 11 = 96 entries,
// exactly the array's size. Adding a key means raising that size too: a write past the end in a
// constant expression does not compile.
constexpr auto kDroidKeyCodes = [] {
    std::array<DroidKey, 96> table {};
    size_t n = 0;
    // Letters: 29 gives 0x61 ('a') and 54 gives 0x61 + 25 = 0x7A ('z'). They are the lower-case
    // keysyms.
    for (uint16_t code = 29; code <= 54; ++code)
        table[n++] = { code, uint16_t(0x61 + code - 29) };
    // Digits 1 to 9: 8 gives 0x31 and 16 gives 0x39. Zero sits before them at key code 7, so it is
    // the first of the fixed pairs.
    for (uint16_t code = 8; code <= 16; ++code)
        table[n++] = { code, uint16_t(0x31 + code - 8) };
    const DroidKey fixed[] = { { 7, 0x30 }, { 66, 0xFF0D }, { 111, 0xFF1B }, { 112, 0xFFFF }, { 61, 0xFF09 },
        { 62, 0x20 }, { 70, 0x3D }, { 69, 0x2D }, { 81, 0x2B }, { 71, 0x5B }, { 72, 0x5D }, { 73, 0x5C }, { 74, 0x3B },
        { 75, 0x27 }, { 68, 0x60 }, { 55, 0x2C }, { 56, 0x2E }, { 76, 0x2F }, { 115, 0xFFE5 } };
    for (const DroidKey& key : fixed)
        table[n++] = key;
    // F1 to F12: 131 gives 0xFFBE and 142 gives 0xFFC9.
    for (uint16_t code = 131; code <= 142; ++code)
        table[n++] = { code, uint16_t(0xFFBE + code - 131) };
    const DroidKey navigation[] = { { 122, 0xFF50 }, { 92, 0xFF55 }, { 123, 0xFF57 }, { 93, 0xFF56 }, { 67, 0xFF08 },
        { 22, 0xFF53 }, { 21, 0xFF51 }, { 20, 0xFF54 }, { 19, 0xFF52 } };
    for (const DroidKey& key : navigation)
        table[n++] = key;
    // Keypad digits, with keysyms apart from the main row: 144 gives 0xFFB0 and 153 gives 0xFFB9.
    for (uint16_t code = 144; code <= 153; ++code)
        table[n++] = { code, uint16_t(0xFFB0 + code - 144) };
    const DroidKey keypad[] = { { 157, 0xFFAB }, { 159, 0xFFAC }, { 154, 0xFFAF }, { 158, 0xFFAC }, { 160, 0xFF8D },
        { 161, 0xFFBD }, { 162, 0x28 }, { 155, 0xFFAA }, { 163, 0x29 }, { 156, 0xFFAD }, { 143, 0xFF7F } };
    for (const DroidKey& key : keypad)
        table[n++] = key;
    return table;
}();

// A null array holds nothing, and elements that are not numbers are skipped.
bool containsKeysym(const NArray* keysyms, uint32_t keysym)
{
    for (uint64_t i = 0; keysyms != nullptr && i < keysyms->count(); ++i) {
        NNumber* number = queryInterfaceAs<NNumber>(keysyms->objectAtIndex(i).get());
        if (number != nullptr && number->unsignedIntValue() == keysym)
            return true;
    }
    return false;
}

// The first keysym of a keymap entry, or -1.
int64_t firstKeysym(const NArray* entry)
{
    // The result is 64 bits wide so that -1 stays distinct from every 32-bit keysym. Callers test
    // the sign before narrowing it to uint32_t.
    if (entry == nullptr || entry->count() == 0)
        return -1;
    NNumber* number = queryInterfaceAs<NNumber>(entry->objectAtIndex(0).get());
    return number != nullptr ? int64_t(number->unsignedIntValue()) : -1;
}

} // namespace

// Plays a chord: numbers are pressed in order and then released in reverse, while a nested array
// is pressed and released completely at its own place. [0xFFE3, [0x63]] sends 0xFFE3 down, 0x63
// down, 0x63 up, 0xFFE3 up. A null or empty sequence gives -1.
int32_t ZVRemoteConnection::sendKeySequence(const NArray* sequence)
{
    if (sequence == nullptr || sequence->count() == 0)
        return -1;
    // The lock is recursive, which the nested call below relies on when it takes it again.
    NRecursiveLock lock(m_lock);
    int32_t result = 0;
    for (uint64_t i = 0; i < sequence->count(); ++i) {
        NSmartPtr<NObject> element = sequence->objectAtIndex(i);
        if (NNumber* number = queryInterfaceAs<NNumber>(element.get())) {
            // A modifier the remote already holds is neither pressed here nor released below, so
            // it stays down after the sequence, as m_remoteModifiers says.
            if (containsKeysym(m_remoteModifiers, number->unsignedIntValue()))
                continue;
            result = sendKeyEvent(number->unsignedIntValue(), true);
            if (result < 0)
                return result;
        } else if (NArray* nested = queryInterfaceAs<NArray>(element.get())) {
            result = sendKeySequence(nested);
        } else {
            result = -1;
        }
    }
    // Counts down with the test before the decrement, so the unsigned index ends at 0 without
    // being used after wrapping. Nested arrays were released in their own call and are passed over
    // here.
    for (uint64_t i = sequence->count(); i-- > 0;) {
        NNumber* number = queryInterfaceAs<NNumber>(sequence->objectAtIndex(i).get());
        if (number == nullptr || containsKeysym(m_remoteModifiers, number->unsignedIntValue()))
            continue;
        result = sendKeyEvent(number->unsignedIntValue(), false);
        if (result < 0)
            return result;
    }
    return result;
}

// Brings the modifiers held on the remote in line with m_wantedModifiers by sending only the
// differences. With 0xFFE3 held and only 0xFFE1 wanted, it sends 0xFFE1 down, then 0xFFE3 up, and
// records 0xFFE1. When both sides already agree, no key event goes out.
int32_t ZVRemoteConnection::syncModifiers()
{
    NRecursiveLock lock(m_lock);
    int32_t platform = remoteUsesWindowsKeys() ? kZVKeymapPlatformWindows : kZVKeymapPlatformMac;
    std::vector<uint32_t> target;
    for (uint64_t i = 0; i < m_wantedModifiers->count(); ++i) {
        NSmartPtr<NString> name = m_wantedModifiers->objectAtIndex(i).as<NString>();
        // The mapping swaps one modifier name for another before the keymap lookup; a name without
        // an entry keeps its own meaning.
        if (m_modifierMapping) {
            if (NSmartPtr<NString> mapped = m_modifierMapping->objectForKey(name).as<NString>()) {
                NLog(kTag, this, kNLogDebug, "mapped [%N] -> [%N].", name, mapped);
                name = mapped;
            }
        }
        // All names are resolved before the first event is sent, so a name without a keysym, or a
        // missing keymap, returns -1 with the remote's keys untouched. An empty wanted list needs
        // no keymap and releases whatever is held.
        int64_t keysym = m_keymap ? firstKeysym(m_keymap->entryForName(name, platform)) : -1;
        if (keysym < 0)
            return -1;
        // Two names can end at the same keysym, for instance through the mapping. It is kept once,
        // so it is pressed once.
        if (std::find(target.begin(), target.end(), uint32_t(keysym)) == target.end())
            target.push_back(uint32_t(keysym));
    }
    for (uint32_t keysym : target) {
        if (containsKeysym(m_remoteModifiers, keysym))
            continue;
        int32_t result = sendKeyEvent(keysym, true);
        if (result < 0)
            return result;
    }
    // Releases come after the presses, so when one modifier replaces another the remote has the
    // new one down before the old one goes up.
    for (uint32_t keysym : remoteModifierKeysyms()) {
        if (std::find(target.begin(), target.end(), keysym) != target.end())
            continue;
        int32_t result = sendKeyEvent(keysym, false);
        if (result < 0)
            return result;
    }
    // The record is replaced only after every event was accepted. After a failure the old list
    // stays, and the next call works out the difference from it again.
    NSmartPtr<NMutableArray> held = NMutableArray::array();
    for (uint32_t keysym : target)
        held->addObject(NNumber::numberWithUnsignedInt(keysym));
    m_remoteModifiers = held;
    return 0;
}

// Returns a copy, so callers can walk it and send events without iterating over m_remoteModifiers
// itself.
std::vector<uint32_t> ZVRemoteConnection::remoteModifierKeysyms() const
{
    NRecursiveLock lock(m_lock);
    std::vector<uint32_t> keysyms;
    for (uint64_t i = 0; i < m_remoteModifiers->count(); ++i) {
        if (NNumber* number = queryInterfaceAs<NNumber>(m_remoteModifiers->objectAtIndex(i).get()))
            keysyms.push_back(number->unsignedIntValue());
    }
    return keysyms;
}

int32_t ZVRemoteConnection::changeKeyModifierState(const NString* name, bool down)
{
    NRecursiveLock lock(m_lock);
    NLog(kTag, this, kNLogDebug, "changeKeyModifierState [%N] down %d", name, down);
    if (name == nullptr)
        return -1;
    // A name is held at most once, so repeated downs add nothing and a single up removes it. The
    // sync below runs even when the list did not change, which gives an earlier failed one another
    // try.
    uint64_t index = m_wantedModifiers->indexOfObject(name);
    if (down && index == NNotFound)
        m_wantedModifiers->addObject(const_cast<NString*>(name));
    else if (!down && index != NNotFound)
        m_wantedModifiers->removeObjectAtIndex(index);
    return syncModifiers();
}

int32_t ZVRemoteConnection::setPressedKeyModifiers(const NArray* names)
{
    NRecursiveLock lock(m_lock);
    NLog(kTag, this, kNLogDebug, "setPressedKeyModifiers: %N.", names);
    // Replaces the whole wanted set rather than adding to it; null means no modifiers. The list
    // must be mutable because changeKeyModifierState edits it in place.
    m_wantedModifiers = names != nullptr ? NMutableArray::arrayWithArray(names) : NMutableArray::array();
    return syncModifiers();
}

// Releases what the remote holds without looking at the keymap or the wanted names. Send results
// are ignored and both lists are emptied regardless, so the next sync starts from nothing held.
void ZVRemoteConnection::releaseAllModifiers()
{
    NRecursiveLock lock(m_lock);
    NLog(kTag, this, kNLogDebug, "releasing all modifiers.");
    for (uint32_t keysym : remoteModifierKeysyms()) {
        NLog(kTag, this, kNLogDebug, "releasing modifier %d", keysym);
        sendKeyEvent(keysym, false);
    }
    m_wantedModifiers = NMutableArray::array();
    m_remoteModifiers = NMutableArray::array();
}

// Answers from the keysyms recorded as held, not from the wanted names. The name is looked up as
// given, without m_modifierMapping, so it stands for the key on the remote side. A missing keymap
// or unknown name gives false.
bool ZVRemoteConnection::isModifierPressedOnRemote(const NString* name) const
{
    NRecursiveLock lock(m_lock);
    int32_t platform = remoteUsesWindowsKeys() ? kZVKeymapPlatformWindows : kZVKeymapPlatformMac;
    int64_t keysym = m_keymap ? firstKeysym(m_keymap->entryForName(name, platform)) : -1;
    return keysym >= 0 && containsKeysym(m_remoteModifiers, uint32_t(keysym));
}

bool ZVRemoteConnection::isAnyModifierPressed() const
{
    // The Shift and Caps Lock names are not asked about, so this tells whether a key that usually
    // forms shortcuts is down.
    for (NString* name :
        { NSTR("modifier_alt"), NSTR("modifier_alt_right"), NSTR("modifier_ctrl"), NSTR("modifier_ctrl_right"),
            NSTR("modifier_win"), NSTR("modifier_win_right"), NSTR("modifier_cmd"), NSTR("modifier_cmd_right") }) {
        if (isModifierPressedOnRemote(name))
            return true;
    }
    return false;
}

bool ZVRemoteConnection::isNonCharacterKeysym(uint32_t keysym)
{
    // Only the low 16 bits decide. 0x0020 (space) and 0xFF53 (right arrow) give true, 0x61 gives
    // false, and modifiers such as 0xFFE5 also give false.
    uint32_t key = keysym & 0xFFFF;
    switch (key) {
    case 0x0020:
    case 0xFF08:
    case 0xFF09:
    case 0xFF0D:
    case 0xFF1B:
    case 0xFF13:
    case 0xFF14:
    case 0xFF61:
    case 0xFF63:
    case 0xFF6A:
    case 0xFF7F:
    case 0xFF8D:
    case 0xFFFF:
        return true;
    default:
        return (key >= 0xFF50 && key <= 0xFF58) || (key >= 0xFFBE && key <= 0xFFD5);
    }
}

// Two ways to carry Caps Lock. When the caller will deliver the release itself, each half is
// passed on as it comes and m_capsLockState is left alone. Otherwise `down` is ignored and a full
// press and release is sent, but only when `active` differs from the recorded state.
int32_t ZVRemoteConnection::changeCapsLockState(bool down, bool active, bool willSendUp)
{
    NLog(kTag, this, kNLogDebug, "changeCapsLockState down %d active %d willsendup %d", down, active, willSendUp);
    if (willSendUp)
        return sendKeyEvent(kCapsLock, down);
    NRecursiveLock lock(m_lock);
    // Without this test a repeated report of the same state would toggle the remote's lock back. A
    // stored value other than 0 or 1 equals neither state, so the next report sends the key.
    if (uint8_t(active) == m_capsLockState)
        return 0;
    m_capsLockState = uint8_t(active);
    int32_t result = sendKeyEvent(kCapsLock, true);
    if (result < 0)
        return result;
    return sendKeyEvent(kCapsLock, false);
}

int32_t ZVRemoteConnection::sendShortcut(const NString* name, const NString* layout)
{
    NRecursiveLock lock(m_lock);
    NLog(kTag, this, kNLogDebug, "sendShortcut %N layout %N", name, layout);
    int32_t platform = remoteUsesWindowsKeys() ? kZVKeymapPlatformWindows : kZVKeymapPlatformMac;
    NSmartPtr<NArray> sequence = m_keymap ? m_keymap->sequenceForName(name, layout, platform) : nullptr;
    if (!sequence)
        return -1;
    // Wrapped in an outer array, the sequence is played by the nested branch of sendKeySequence,
    // and the outer release loop finds no number to send.
    return sendKeySequence(NArray::arrayWithSingleObject(sequence));
}

// The scan code counts only when the key code is 0. Key code 0 with scan code 15 becomes key code
// 61 and then 0xFF09. An unknown key returns -1 and leaves *keysym unwritten; a null keysym turns
// the call into a plain test.
int32_t ZVRemoteConnection::droidKeyToKeysym(int32_t keyCode, int32_t scanCode, uint32_t* keysym)
{
    if (keyCode == 0) {
        auto found = std::find_if(std::begin(kDroidScanCodes), std::end(kDroidScanCodes),
            [scanCode](const auto& entry) { return entry.scanCode == scanCode; });
        if (found == std::end(kDroidScanCodes))
            return -1;
        NLog(kTag, nullptr, kNLogDebug, "found key %d -> %d", scanCode, found->keyCode);
        keyCode = found->keyCode;
    }
    auto found = std::find_if(kDroidKeyCodes.begin(), kDroidKeyCodes.end(),
        [keyCode](const DroidKey& key) { return key.keyCode == keyCode && key.keysym != 0; });
    if (found == kDroidKeyCodes.end())
        return -1;
    if (keysym != nullptr)
        *keysym = found->keysym;
    return 0;
}

int32_t ZVRemoteConnection::sendDroidKey(int32_t keyCode, int32_t scanCode, const NString* characters, bool down)
{
    NRecursiveLock lock(m_lock);
    NLog(kTag, this, kNLogDebug, "sendDroidKey keycode %d scancode %d %d", keyCode, scanCode, down);
    uint32_t keysym = 0;
    // An unknown key is refused before anything is sent, even when `characters` has text: the text
    // only accompanies a keysym that was found.
    if (droidKeyToKeysym(keyCode, scanCode, &keysym) != 0)
        return -1;
    return sendXKeysym(keysym, characters, down, false);
}

// Puts the remote pointer at the middle of one edge. The last pixel is w - 1 or h - 1, so on a
// 1920 x 1080 desktop the right edge is (1919, 540). Edges are 0 top, 1 left and 3 bottom; any
// other value means right. Negative results are passed on and std::min turns positive ones into 0.
int32_t ZVRemoteConnection::sendDockBounce(uint32_t edge)
{
    NRecursiveLock lock(m_lock);
    // The edge is only known relative to the remote desktop, which the renderer holds.
    if (!m_renderer)
        return -1;
    NIntRect desktop = m_renderer->desktopRect();
    int64_t w = desktop.width, h = desktop.height;
    switch (edge) {
    // At the bottom the pointer touches the edge, steps one pixel up and returns: with 1080 lines,
    // y goes 1079, 1078, 1079. The last event is thus a real move onto the edge even if the
    // pointer was resting there.
    case 3: {
        NLog(kTag, this, kNLogDebug, "dock bounce bottom");
        int32_t result = sendSyntheticPointerEvent(0, w / 2, h - 1);
        if (result < 0)
            return result;
        result = sendSyntheticPointerEvent(0, w / 2, h - 2);
        if (result < 0)
            return result;
        return std::min(sendSyntheticPointerEvent(0, w / 2, h - 1), 0);
    }
    case 1:
        NLog(kTag, this, kNLogDebug, "dock bounce left");
        return std::min(sendSyntheticPointerEvent(0, 0, h / 2), 0);
    case 0:
        NLog(kTag, this, kNLogDebug, "dock bounce top");
        return std::min(sendSyntheticPointerEvent(0, w / 2, 0), 0);
    default:
        NLog(kTag, this, kNLogDebug, "dock bounce right");
        return std::min(sendSyntheticPointerEvent(0, w - 1, h / 2), 0);
    }
}
