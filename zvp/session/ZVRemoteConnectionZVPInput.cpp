// The session's input: pointer, wheel, keys as keysyms or Unicode text, shortcuts, and the input queries.
// Key values never reach the log.
#include <algorithm>

#include "CvShared/core/NClock.h"
#include "CvShared/core/NDate.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "zvp/session/ZVRemoteConnectionZVP.h"

namespace {

constexpr const char* kTag = "RemoteConnZVP";

// Gives null when there are no settings, no value, or a value that is not a string. Passed to
// equals below, each of these simply fails to match.
NSmartPtr<NString> stringValue(const RFBServerSettings* settings, const char* key)
{
    NSmartPtr<NObject> value = settings ? settings->valueForKey(NString::stringWithUTF8String(key).get()) : nullptr;
    return NSmartPtr<NString>(value ? queryInterfaceAs<NString>(value.get()) : nullptr);
}

bool equals(const NString* value, const char* text)
{
    return value != nullptr && value->UTF8String() == std::string(text);
}

} // namespace

// Limits value to the half-open range from origin to origin + length. With origin -1920 and length
// 1920, an input of 50 becomes -1 and -3000 becomes -1920. The length must be positive: a length
// of 0 would yield origin - 1, which is why sendPointerEvent rejects empty desktops first.
int64_t ZVRemoteConnectionZVP::clampToDesktop(int64_t value, int64_t origin, int64_t length)
{
    int64_t clamped = std::max(value, origin);
    if (clamped >= origin + length)
        clamped = origin + length - 1;
    return clamped;
}

bool ZVRemoteConnectionZVP::remoteUsesWindowsKeys() const
{
    NSmartPtr<RFBServerSettings> settings = settingsObject();
    NSmartPtr<NString> os = settings ? settings->hostOS() : nullptr;
    // An unknown host system counts as using Windows keys, because a null name never equals the
    // text.
    return !equals(os.get(), "macosx");
}

int32_t ZVRemoteConnectionZVP::sendPointerEvent(uint32_t buttons, int64_t x, int64_t y, uint32_t synthetic)
{
    Lock lock(m_lock);
    // Activity is recorded before the state test, so input that is then dropped still counts. The
    // time returned here also stamps the event sent below.
    const uint64_t now = recordActivity();
    if (m_state < kStateValidate || !m_inputClient)
        return 0;
    NSmartPtr<MZVPRenderer> renderer = this->renderer();
    const NIntRect desktop = renderer ? renderer->desktopRect() : NIntRect {};
    // Before the display info there is no desktop to clamp into: nothing sensible to send.
    if (desktop.width <= 0 || desktop.height <= 0)
        return 0;
    const int64_t cx = clampToDesktop(x, desktop.x, desktop.width);
    const int64_t cy = clampToDesktop(y, desktop.y, desktop.height);
    // Must be read before setCursorPosition, or both deltas would be zero. They are measured
    // between clamped positions, so pushing against an edge gives no movement: on a desktop 1920
    // wide at origin 0, with the cursor at 1919, an x of 2000 clamps to 1919 and dx is 0.
    const NIntPoint last = cursorPosition();
    const double dx = static_cast<double>(cx - last.x);
    const double dy = static_cast<double>(cy - last.y);
    setCursorPosition(cx, cy);
    if (m_recording && m_mainDisplay->videoClient)
        m_mainDisplay->videoClient->recordCursorLocation(static_cast<double>(cx), static_cast<double>(cy));
    return m_inputClient->sendPointer(buttons, synthetic, static_cast<int64_t>(now),
        static_cast<double>(cx), static_cast<double>(cy), dx, dy);
}

int32_t ZVRemoteConnectionZVP::sendScrollWheelEvent(int64_t x, int64_t y, uint32_t flags, float deltaX, float deltaY)
{
    Lock lock(m_lock);
    recordActivity();
    if (m_state < kStateValidate || !m_inputClient)
        return 0;
    // Unlike pointer events, the wheel position is stored and sent unclamped. The next pointer
    // event takes its deltas from whatever is stored here.
    setCursorPosition(x, y);
    if (m_recording && m_mainDisplay->videoClient)
        m_mainDisplay->videoClient->recordCursorLocation(static_cast<double>(x), static_cast<double>(y));
    // Only the low eight bits of flags survive the cast: 0x101 is sent as 0x01.
    return m_inputClient->sendWheel(static_cast<uint8_t>(flags), NDate::currentTime(), static_cast<double>(x),
        static_cast<double>(y), deltaX, deltaY);
}

// Returns 0 when the input channel isn't usable or text is null, and -1 when the text can't be
// turned into key sequences.
int32_t ZVRemoteConnectionZVP::sendString(const NString* text, const NString* layout, uint32_t flag)
{
    Lock lock(m_lock);
    recordActivity();
    if (m_state < kStateValidate || !m_inputClient || text == nullptr)
        return 0;
    NSmartPtr<NString> platform = m_client ? m_client->serverPlatform() : nullptr;
    // This platform name comes from the client and is spelled differently from the hostOS setting
    // that remoteUsesWindowsKeys compares, so the two strings are not interchangeable.
    const bool macRemote = equals(platform.get(), "macOS");
    const bool modifierHeld = isAnyModifierPressed();
    const bool unicode
        = equals(stringValue(settingsObject().get(), "zvp.keyboardMode").get(), "zvp.keyboardModeUnicode");
    // Key sequences are used whenever the keyboard mode isn't Unicode. In Unicode mode they are
    // used only if a modifier is held, the remote is a Mac and flag is non-zero. So a held
    // modifier with flag 1 still sends Unicode text to a Windows remote.
    if ((modifierHeld && macRemote && flag != 0) || !unicode) {
        NSmartPtr<ZVKeymap> keymap = this->keymap();
        NSmartPtr<NArray> sequences = keymap
            ? keymap->sequencesForText(text, layout, macRemote ? kZVKeymapPlatformMac : kZVKeymapPlatformWindows)
            : nullptr;
        if (!sequences)
            return -1;
        return sendKeySequence(sequences.get());
    }
    NLog(kTag, this, kNLogDebug, "sending unicode (len %d).", static_cast<int64_t>(text->length()));
    return m_inputClient->sendUnicode(const_cast<NString*>(text), NDate::currentTime());
}

int32_t ZVRemoteConnectionZVP::sendXKeysym(uint32_t keysym, const NString* characters, bool down, bool deadKey)
{
    Lock lock(m_lock);
    recordActivity();
    if (m_state < kStateValidate || !m_inputClient)
        return 0;
    const bool unicode
        = equals(stringValue(settingsObject().get(), "zvp.keyboardMode").get(), "zvp.keyboardModeUnicode");
    const bool modifierHeld = isAnyModifierPressed();
    // This return comes before the press is recorded, so a skipped dead key leaves no trace in the
    // pressed list.
    if (unicode && !modifierHeld && deadKey) {
        NLog(kTag, this, kNLogDebug, "sendXKeysym: <REDACTED>, skipping dead key.");
        return 0;
    }
    // Tells whether the keysym was listed before this event, so it must be worked out before the
    // push below. A repeated press isn't listed twice but is still sent.
    const bool pressed = std::find(m_pressedKeysyms.begin(), m_pressedKeysyms.end(), keysym) != m_pressedKeysyms.end();
    if (down && !pressed)
        m_pressedKeysyms.push_back(keysym);
    // Text has no release, so it goes out on the press and the release is swallowed. Typing "a" in
    // Unicode mode sends the text once; with a modifier held, the same key falls through to a
    // keysym press, which lets key combinations reach the server as keys.
    if (unicode && !modifierHeld && characters != nullptr && characters->length() > 0
        && !isNonCharacterKeysym(keysym)) {
        if (!down)
            return 0;
        NLog(kTag, this, kNLogDebug, "sendXKeysym: <REDACTED>, as unicode.");
        return m_inputClient->sendUnicode(const_cast<NString*>(characters), NDate::currentTime());
    }
    if (down) {
        NLog(kTag, this, kNLogDebug, "sendXKeysym: <REDACTED> down, as keysym.");
    } else if (!pressed) {
        NLog(kTag, this, kNLogDebug, "sendXKeysym: <REDACTED> - ignoring, not pressed.");
        return 0;
    } else {
        NLog(kTag, this, kNLogDebug, "sendXKeysym: <REDACTED> up, as keysym.");
    }
    return m_inputClient->sendKey(keysym, down, static_cast<int64_t>(NUptimeMicroseconds()));
}

// Ignores the keyboard mode and doesn't touch the pressed list. A key pressed only through this
// method must be released through it too, since sendXKeysym drops a release whose press it hasn't
// listed.
int32_t ZVRemoteConnectionZVP::sendKeyEvent(uint32_t keysym, bool down)
{
    Lock lock(m_lock);
    recordActivity();
    if (m_state < kStateValidate || !m_inputClient)
        return 0;
    NLog(kTag, this, kNLogDebug, "sending key event <REDACTED> is down %d", down ? 1 : 0);
    return m_inputClient->sendKey(keysym, down, static_cast<int64_t>(NUptimeMicroseconds()));
}

// A name found in the server's own shortcut list is sent as a name. Everything else, including a
// null name or an unusable input channel, goes to the base class once the lock scope has closed.
int32_t ZVRemoteConnectionZVP::sendShortcut(const NString* name, const NString* layout)
{
    {
        Lock lock(m_lock);
        recordActivity();
        if (m_state >= kStateValidate && m_inputClient && name != nullptr) {
            NSmartPtr<NArray> shortcuts = m_inputClient->serverShortcuts();
            for (uint64_t i = 0; shortcuts && i < shortcuts->count(); ++i) {
                const NString* known = queryInterfaceAs<NString>(shortcuts->objectAtIndex(i).get());
                if (known != nullptr && known->isEqual(name))
                    return m_inputClient->sendShortcut(const_cast<NString*>(name));
            }
        }
    }
    return ZVRemoteConnection::sendShortcut(name, layout);
}

bool ZVRemoteConnectionZVP::supportsExtendedInput() const
{
    Lock lock(m_lock);
    return m_inputClient && m_state >= kStateValidate && m_inputClient->hasServerCapability14();
}

// Reports -1 when the input channel isn't usable, as the proximity call does, whereas pointer and
// key events return 0 in that case.
int32_t ZVRemoteConnectionZVP::sendTabletEvent(const NTabletPointEvent& event)
{
    Lock lock(m_lock);
    recordActivity();
    if (m_state < kStateValidate || !m_inputClient)
        return -1;
    return m_inputClient->sendTabletPoint(event);
}

int32_t ZVRemoteConnectionZVP::sendTabletProximity(const NTabletProximityEvent& event)
{
    Lock lock(m_lock);
    recordActivity();
    if (m_state < kStateValidate || !m_inputClient)
        return -1;
    return m_inputClient->sendTabletProximity(event);
}

bool ZVRemoteConnectionZVP::isTabletSupported() const
{
    Lock lock(m_lock);
    // Depends on the input-ready flag rather than on the session state that supportsExtendedInput
    // tests, so the two queries can change at different moments.
    return m_inputReady && m_inputClient && m_inputClient->supportsTabletPoint();
}
