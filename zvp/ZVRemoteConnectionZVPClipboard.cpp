// The CLIPBOARD channel as the application sees it: the server's capabilities reconciled with the user's
// switch into the clipboard settings, and promises, data and requests passed between the application and
// the channel client. The client fires its events with its own lock held, so the session never calls it
// while holding the session's lock.
#include "CvShared/NLogger.h"
#include "CvShared/NNumber.h"
#include "zvp/ZVRemoteConnectionZVP.h"

namespace {

constexpr const char* kTag = "RemoteConnZVP";

// A null dictionary, a missing key and a value that is not a number all read as false, so a
// capability the server does not name counts as absent.
bool boolEntry(const NDictionary* caps, const char* key)
{
    NSmartPtr<NNumber> number
        = caps ? caps->objectForKey(NString::stringWithUTF8String(key).get()).as<NNumber>() : nullptr;
    return number && number->boolValue();
}

} // namespace

// Takes no lock itself: the three senders below call it with m_lock held, so the four members are
// judged at one moment.
bool ZVRemoteConnectionZVP::clipboardSendAllowed() const
{
    return m_clipboardClient && m_clipboardReady && !m_reconnectInProgress && !m_hasPendingError;
}

NSmartPtr<ZVClipboard> ZVRemoteConnectionZVP::createClipboard()
{
    return nMake<ZVClipboard>();
}

// Returns 0 without sending when the user's sync switch is off, -1 when the session cannot send,
// and otherwise the client's own result.
int32_t ZVRemoteConnectionZVP::sendClipboardPromises(ZVClipboard* clipboard)
{
    // A counted reference taken under the lock keeps the client alive for the call below, even if
    // the session drops its own in between.
    NSmartPtr<ZVPClipboardClient> client;
    {
        Lock lock(m_lock);
        NLog(kTag, this, kNLogDebug, "clipboard: sending promises: %N", clipboard);
        // The switch is tested before readiness, so with sync off the result is 0 even when there
        // is no client.
        if (!boolSetting("clipboard.isAutoSyncEnabled")) {
            NLog(kTag, this, kNLogDebug, "not sending, cb auto sync is disabled");
            return 0;
        }
        if (!clipboardSendAllowed())
            return -1;
        client = m_clipboardClient;
    }
    // Called after the scope above has released m_lock. An event arrives with the client's lock
    // held and then takes m_lock; calling from inside the scope would take the two in the opposite
    // order and could deadlock.
    return client->sendClipboardPromises(clipboard);
}

// Unlike the promises, data does not depend on the sync switch, so a send by hand works while
// automatic sync is off.
int32_t ZVRemoteConnectionZVP::sendClipboardData(ZVClipboard* clipboard)
{
    NSmartPtr<ZVPClipboardClient> client;
    {
        Lock lock(m_lock);
        NLog(kTag, this, kNLogDebug, "clipboard: sending data.");
        if (!clipboardSendAllowed())
            return -1;
        client = m_clipboardClient;
    }
    return client->sendClipboardData(clipboard);
}

int32_t ZVRemoteConnectionZVP::requestClipboardData(const NString* type)
{
    NSmartPtr<ZVPClipboardClient> client;
    {
        Lock lock(m_lock);
        NLog(kTag, this, kNLogDebug, "clipboard: sending data request.");
        if (!clipboardSendAllowed())
            return -1;
        client = m_clipboardClient;
    }
    auto request = nMake<ZVClipboard>();
    // A null type leaves the request without a type list; a given type becomes a list of one.
    if (type) {
        auto types = nMake<NMutableArray>();
        types->addObject(const_cast<NString*>(type));
        request->setTypes(types.get());
    }
    return client->sendClipboardDataRequest(request.get());
}

// Works on its arguments alone. With both capabilities offered and the switch on, canUserSend and
// canUserRequest become false and the result is true; with the switch off they become true and the
// result is false.
bool ZVRemoteConnectionZVP::applyClipboardCaps(
    RFBServerSettings* settings, const NDictionary* caps, bool autoSyncOn, bool* getSetAvailable)
{
    const bool autoSyncAvailable = boolEntry(caps, "autoSyncAvailable");
    NLog(kTag, nullptr, kNLogDebug, "autoSyncAvailable: %d.", autoSyncAvailable ? 1 : 0);
    settings->setValueForKey(NNumber::numberWithBool(autoSyncAvailable).get(), NSTR("clipboard.isAutoSyncAvailable"));
    *getSetAvailable = boolEntry(caps, "getSetAvailable");
    NLog(kTag, nullptr, kNLogDebug, "getSetAvailable: %d.", *getSetAvailable ? 1 : 0);
    // The lowered value goes to the settings alone: *getSetAvailable keeps what the server
    // announced.
    bool userGetSet = *getSetAvailable;
    if (autoSyncAvailable && autoSyncOn) {
        NLog(kTag, nullptr, kNLogDebug, "have autoSync and sync is enabled, forcing getSetAvailable to false.");
        userGetSet = false;
    }
    settings->setValueForKey(NNumber::numberWithBool(userGetSet).get(), NSTR("clipboard.canUserSend"));
    settings->setValueForKey(NNumber::numberWithBool(userGetSet).get(), NSTR("clipboard.canUserRequest"));
    const bool promises = boolEntry(caps, "supportsPromises");
    NLog(kTag, nullptr, kNLogDebug, "canSendPromises: %d.", promises ? 1 : 0);
    settings->setValueForKey(NNumber::numberWithBool(promises).get(), NSTR("clipboard.canSendPromises"));
    return autoSyncAvailable && autoSyncOn;
}

void ZVRemoteConnectionZVP::onClipboardCaps(ZVPClipboardClient* client, NDictionary* caps)
{
    Lock lock(m_lock);
    // Drops events that come after a cancel or from a client the session has since replaced. The
    // test needs m_lock, because both members can change on other threads.
    if (m_cancelled || client != m_clipboardClient.get())
        return;
    NLog(kTag, this, kNLogDebug, "got new server caps.");
    NSmartPtr<RFBServerSettings> settings = settingsObject();
    if (!settings)
        return;
    const bool automatic
        = applyClipboardCaps(settings.get(), caps, boolSetting("clipboard.isAutoSyncEnabled"), &m_clipboardGetSetAvailable);
    // The client is inside its own event here, with its lock held: the call does not wait for another lock.
    client->setAutomaticSync(automatic);
    // Comes after the settings and the client's mode were updated, so a listener that reads the
    // settings finds the new values.
    settingsChanged.invokeAll(this);
}

void ZVRemoteConnectionZVP::onClipboardDataRequested(ZVPClipboardClient* client, ZVClipboard* request)
{
    Lock lock(m_lock);
    if (m_cancelled || client != m_clipboardClient.get())
        return;
    NLog(kTag, this, kNLogDebug, "clipboard: received data request");
    // The application answers one type at a time; none means all of the content.
    NSmartPtr<NArray> types = request ? request->types() : nullptr;
    // Just the first type is passed on: a request listing two types reaches the application as a
    // request for the first. An empty list gives null, like a missing one.
    NSmartPtr<NString> type = types && types->count() > 0 ? types->objectAtIndex(0).as<NString>() : nullptr;
    localClipboardRequested.invokeAll(this, type.get());
}

void ZVRemoteConnectionZVP::onClipboardDataSent(ZVPClipboardClient* client, int32_t code)
{
    Lock lock(m_lock);
    if (m_cancelled || client != m_clipboardClient.get())
        return;
    NLog(kTag, this, kNLogDebug, "clipboard: data sent: [%s].", NResultText(code));
    // The application hears the outcome of every send here, success included.
    clipboardFailed.invokeAll(this, code);
}

void ZVRemoteConnectionZVP::onClipboardPromises(ZVPClipboardClient* client, ZVClipboard* promises)
{
    Lock lock(m_lock);
    if (m_cancelled || client != m_clipboardClient.get())
        return;
    NLog(kTag, this, kNLogDebug, "clipboard: received promises: %N", promises);
    remoteClipboardOffered.invokeAll(this, promises);
}

void ZVRemoteConnectionZVP::onClipboardWaiting(ZVPClipboardClient* client)
{
    Lock lock(m_lock);
    if (m_cancelled || client != m_clipboardClient.get())
        return;
    NLog(kTag, this, kNLogDebug, "clipboard: waiting for data.");
}

void ZVRemoteConnectionZVP::onClipboardData(ZVPClipboardClient* client, ZVClipboard* data, int32_t code)
{
    Lock lock(m_lock);
    if (m_cancelled || client != m_clipboardClient.get())
        return;
    NLog(kTag, this, kNLogDebug, "clipboard: received data: [%s].", NResultText(code));
    // A failed or empty answer ends here with the log line; remoteClipboardData is not raised for
    // it.
    if (code == 0 && data)
        remoteClipboardData.invokeAll(this, data);
}
