// Live settings: what changed in an edited copy of the computer's settings applies without a reconnect;
// during a reconnect the newest copy waits for its end.
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "settings/protocols/ZVPSettings.h"
#include "zvp/session/ZVRemoteConnectionZVP.h"

namespace {

constexpr const char* kTag = "RemoteConnZVP";

NSmartPtr<NString> key(const char* name)
{
    return NString::stringWithUTF8String(name);
}

// Null settings read like a missing value, so callers need no check of their own.
NSmartPtr<NObject> value(const RFBServerSettings* settings, const char* name)
{
    return settings ? settings->valueForKey(key(name).get()) : nullptr;
}

// Two missing values are the same and a missing one differs from any present one, so isEqual is
// never called on or with null.
bool same(const NObject* a, const NObject* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    return a->isEqual(b);
}

// A missing value, or one that is not a number, counts as off.
bool isOn(const NObject* value)
{
    const NNumber* number = value ? queryInterfaceAs<NNumber>(value) : nullptr;
    return number != nullptr && number->boolValue();
}

} // namespace

void ZVRemoteConnectionZVP::applyLiveSettings(RFBServerSettings* settings)
{
    Lock lock(m_lock);
    if (settings == nullptr)
        return;
    if (m_reconnectInProgress) {
        NLog(kTag, this, kNLogDebug, "postponing settings apply, we're in reconnect");
        m_pendingLiveSettings = settings;
        return;
    }
    applySettingsNow(settings, false);
}

// Copies each changed value into the session's own settings and collects what has to follow in
// flags, so that several changes cause one event and at most one video restart. A caller can pass
// restartVideo as true to have the stream restarted even if nothing differs. It takes no lock;
// applyLiveSettings calls it with m_lock held.
void ZVRemoteConnectionZVP::applySettingsNow(RFBServerSettings* next, bool restartVideo)
{
    NLog(kTag, this, kNLogDebug, "applyLiveSettings.");
    NSmartPtr<RFBServerSettings> current = settingsObject();
    if (!current)
        return;
    bool changed = false;
    bool displayChanged = false;
    // Not a plain comparison: a differing value is also stored in the current settings. Ask once
    // for each key, because a second call finds both sides equal and returns false. A value
    // missing from the new settings is stored as null.
    auto differs = [&](const char* name) {
        NSmartPtr<NObject> was = value(current.get(), name);
        NSmartPtr<NObject> now = value(next, name);
        if (same(was.get(), now.get()))
            return false;
        current->setValueForKey(now.get(), key(name).get());
        return true;
    };
    if (differs("clipboard.isAutoSyncEnabled")) {
        NLog(kTag, this, kNLogDebug, "clipboard settings changed.");
        // Reads the new value, since differs has just stored it in current.
        const bool autoSync = isOn(value(current.get(), "clipboard.isAutoSyncEnabled").get());
        if (m_clipboardClient)
            m_clipboardClient->setAutomaticSync(autoSync);
        // With automatic sync on, both manual clipboard actions are turned off. With it off they
        // return to m_clipboardGetSetAvailable, so a session without that ability still gets
        // false.
        bool userGetSet = m_clipboardGetSetAvailable;
        if (autoSync) {
            NLog(kTag, this, kNLogDebug, "autoSync enabled, forcing canUserSend/RequestClipboard to false.");
            userGetSet = false;
        }
        current->setValueForKey(NNumber::numberWithBool(userGetSet).get(), NSTR("clipboard.canUserSend"));
        current->setValueForKey(NNumber::numberWithBool(userGetSet).get(), NSTR("clipboard.canUserRequest"));
        changed = true;
    }
    // Needs no video restart; listeners are told and nothing more is done here.
    if (differs("zvp.keyboardMode"))
        changed = true;
    if (differs("zvp.qualityLevel")) {
        changed = true;
        restartVideo = true;
    }
    if (differs("zvp.activeDisplayID")) {
        changed = true;
        restartVideo = true;
        displayChanged = true;
    }
    if (differs("zvp.enableScaling")) {
        changed = true;
        restartVideo = true;
    }
    if (differs("hideLocalCursor"))
        changed = true;
    if (differs("alwaysShowCursor"))
        changed = true;
    // Kept in step, but not a change anyone needs to hear of.
    (void)differs("generic.appSpecificSettings");
    // A new mode is asked of the remote; the stored id follows when the remote publishes its displays again.
    auto* currentZVP = queryInterfaceAs<ZVPSettings>(current.get());
    auto* nextZVP = queryInterfaceAs<ZVPSettings>(next);
    // The index stands for the same display in both settings and in the remote's list, so the loop
    // ends at the shorter of that list and the mode keys. The current settings are not updated
    // here: until the remote publishes its displays again, another apply with the same difference
    // asks for the mode again.
    for (uint64_t i = 0; currentZVP && nextZVP && m_remoteDisplays && i < m_remoteDisplays->count()
         && i < uint64_t(ZVPSettings::kModeKeys);
         ++i) {
        NSmartPtr<NNumber> was = currentZVP->displayModeIdForDisplay(int32_t(i));
        NSmartPtr<NNumber> now = nextZVP->displayModeIdForDisplay(int32_t(i));
        NSmartPtr<ZVDisplayInfo> display = m_remoteDisplays->objectAtIndex(i).as<ZVDisplayInfo>();
        // A display with a missing id or no information is skipped, and the others still get their
        // turn.
        if (!was || !now || !display || was->unsignedIntValue() == now->unsignedIntValue())
            continue;
        NLog(kTag, this, kNLogDebug, "Setting new display mode: %x -> %x", was->unsignedIntValue(),
            now->unsignedIntValue());
        if (m_mainDisplay->videoClient)
            (void)m_mainDisplay->videoClient->setDisplayMode(display->displayId(), now->unsignedIntValue());
    }
    // Does not set changed, so switching the sound alone fires no settingsChanged.
    if (differs("zvp.enableSound")) {
        if (isOn(value(current.get(), "zvp.enableSound").get())) {
            startSound();
        } else if (m_soundClient) {
            NLog(kTag, this, kNLogDebug, "stopping sound channel");
            m_soundClient->stop();
            m_soundClient = nullptr;
        }
    }
    // Fired after the values above are stored, so listeners read the complete new set.
    if (changed)
        settingsChanged.invokeAll(this);
    if (displayChanged)
        NLog(kTag, this, kNLogDebug, "active display changed");
    // Needs the main client and the remote's display information; without either, no restart is
    // made here.
    if (restartVideo && m_mainDisplay->videoClient && m_displayInfoReceived)
        startVideoStream();
}
