// The CLIPBOARD channel as the application sees it: the server's capabilities reconciled with the user's
// switch into the clipboard settings, and promises, data and requests passed between the application and
// the channel client. The client fires its events with its own lock held, so they are taken up on the main
// thread, and the sends call the client without the session's lock.
#include <functional>

#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/threads/NMainThreadLoop.h"
#include "zvp/session/ZVRemoteConnectionZVP.h"

namespace {

constexpr const char* kTag = "RemoteConnZVP";

// Reads as false when the dictionary is null or yields no number for the key, so a capability the
// server leaves out counts as not offered.
bool boolEntry(const NDictionary* caps, const char* key)
{
    NSmartPtr<NNumber> number
        = caps ? caps->objectForKey(NString::stringWithUTF8String(key).get()).as<NNumber>() : nullptr;
    return number && number->boolValue();
}

// The function runs from the main loop, possibly after the caller has returned. Callers therefore
// capture smart pointers rather than their raw arguments, which keeps every object it touches
// alive until then.
void onMain(std::function<void()> function)
{
    NMainThreadLoop::mainRunLoop()->performSelector(NSelector::withFunction(std::move(function)).get(), false);
}

} // namespace

void ZVRemoteConnectionZVP::onClipboardStarted(ZVPClipboardClient* client)
{
    NSmartPtr<ZVRemoteConnectionZVP> self(this);
    NSmartPtr<ZVPClipboardClient> held(client);
    onMain([self, held] { self->clipboardChannelStarted(held.get()); });
}

// The error code and message are dropped here; only the client travels on, so the main-thread
// handler knows which channel failed but not why.
void ZVRemoteConnectionZVP::onClipboardFailed(ZVPClipboardClient* client, int32_t, NString*)
{
    NSmartPtr<ZVRemoteConnectionZVP> self(this);
    NSmartPtr<ZVPClipboardClient> held(client);
    onMain([self, held] { self->clipboardChannelFailed(held.get()); });
}

// Reads several session fields that must agree with each other, so call it with m_lock held, as
// the three senders below do. They turn a false result into -1.
bool ZVRemoteConnectionZVP::clipboardSendAllowed() const
{
    return m_clipboardClient && m_clipboardReady && !m_reconnectInProgress && !m_hasPendingError;
}

NSmartPtr<ZVClipboard> ZVRemoteConnectionZVP::createClipboard()
{
    return nMake<ZVClipboard>();
}

// With auto sync switched off this returns 0, meaning nothing to do rather than a failure. The
// switch is tested before the channel, so a session with sync off and no channel still answers 0,
// not -1. Sending data and requesting data don't consult the switch.
int32_t ZVRemoteConnectionZVP::sendClipboardPromises(ZVClipboard* clipboard)
{
    NSmartPtr<ZVPClipboardClient> client;
    {
        Lock lock(m_lock);
        NLog(kTag, this, kNLogDebug, "clipboard: sending promises: %N", clipboard);
        if (!boolSetting("clipboard.isAutoSyncEnabled")) {
            NLog(kTag, this, kNLogDebug, "not sending, cb auto sync is disabled");
            return 0;
        }
        if (!clipboardSendAllowed())
            return -1;
        // The local reference is taken under the lock and keeps the client alive for the call
        // below, even if the session drops or replaces its own pointer in between.
        client = m_clipboardClient;
    }
    // A thread delivering an event may hold the client's lock; waiting for that lock here while
    // owning m_lock could deadlock if the other thread then needed the session.
    return client->sendClipboardPromises(clipboard);
}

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
    // A null type leaves the request without a type list, which asks for the whole content. This
    // is the same convention that onClipboardDataRequested applies to requests from the server.
    auto request = nMake<ZVClipboard>();
    if (type) {
        auto types = nMake<NMutableArray>();
        types->addObject(const_cast<NString*>(type));
        request->setTypes(types.get());
    }
    return client->sendClipboardDataRequest(request.get());
}

// Writes the four clipboard settings and returns whether syncing should run by itself. The
// server's own get/set answer goes out through getSetAvailable unchanged, while the user-facing
// settings may be lowered. Example: with both capabilities offered and the switch on,
// *getSetAvailable is true, canUserSend and canUserRequest are false, and the result is true. With
// the switch off, both settings become true and the result is false. The settings object must not
// be null.
bool ZVRemoteConnectionZVP::applyClipboardCaps(
    RFBServerSettings* settings, const NDictionary* caps, bool autoSyncOn, bool* getSetAvailable)
{
    const bool autoSyncAvailable = boolEntry(caps, "autoSyncAvailable");
    NLog(kTag, nullptr, kNLogDebug, "autoSyncAvailable: %d.", autoSyncAvailable ? 1 : 0);
    settings->setValueForKey(NNumber::numberWithBool(autoSyncAvailable).get(), NSTR("clipboard.isAutoSyncAvailable"));
    *getSetAvailable = boolEntry(caps, "getSetAvailable");
    NLog(kTag, nullptr, kNLogDebug, "getSetAvailable: %d.", *getSetAvailable ? 1 : 0);
    // Kept as a separate copy so that forcing it to false below doesn't disturb the capability
    // handed back to the caller.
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
    NSmartPtr<ZVRemoteConnectionZVP> self(this);
    NSmartPtr<ZVPClipboardClient> held(client);
    NSmartPtr<NDictionary> values(caps);
    onMain([self, held, values] {
        Lock lock(self->m_lock);
        // Time passes between the event and this block, so the session may have been cancelled or
        // given another clipboard client. An event from a client that is no longer current must
        // not alter the settings of its successor; the other queued handlers with this test rely
        // on it in the same way.
        if (self->m_cancelled || held.get() != self->m_clipboardClient.get())
            return;
        NLog(kTag, self.get(), kNLogDebug, "got new server caps.");
        NSmartPtr<RFBServerSettings> settings = self->settingsObject();
        if (!settings)
            return;
        const bool automatic = applyClipboardCaps(settings.get(), values.get(),
            self->boolSetting("clipboard.isAutoSyncEnabled"), &self->m_clipboardGetSetAvailable);
        held->setAutomaticSync(automatic);
        // Listeners are told last, when the settings and the client's sync mode already match the
        // new capabilities.
        self->settingsChanged.invokeAll(self.get());
    });
}

void ZVRemoteConnectionZVP::onClipboardDataRequested(ZVPClipboardClient* client, ZVClipboard* request)
{
    // The application answers one type at a time; none means all of the content.
    NSmartPtr<NArray> types = request ? request->types() : nullptr;
    // Picked before the hop to the main thread, so only the string has to outlive this call, not
    // the request. A request listing two types passes on just the first; a null request or an
    // empty list gives a null type.
    NSmartPtr<NString> type = types && types->count() > 0 ? types->objectAtIndex(0).as<NString>() : nullptr;
    NSmartPtr<ZVRemoteConnectionZVP> self(this);
    NSmartPtr<ZVPClipboardClient> held(client);
    onMain([self, held, type] {
        Lock lock(self->m_lock);
        if (self->m_cancelled || held.get() != self->m_clipboardClient.get())
            return;
        NLog(kTag, self.get(), kNLogDebug, "clipboard: received data request");
        self->localClipboardRequested.invokeAll(self.get(), type.get());
    });
}

void ZVRemoteConnectionZVP::onClipboardDataSent(ZVPClipboardClient* client, int32_t code)
{
    NSmartPtr<ZVRemoteConnectionZVP> self(this);
    NSmartPtr<ZVPClipboardClient> held(client);
    onMain([self, held, code] {
        Lock lock(self->m_lock);
        if (self->m_cancelled || held.get() != self->m_clipboardClient.get())
            return;
        NLog(kTag, self.get(), kNLogDebug, "clipboard: data sent: [%s].", NResultText(code));
        // The application hears the outcome of every send here, success included.
        self->clipboardFailed.invokeAll(self.get(), code);
    });
}

// Passes the offer on without fetching anything. Content arrives separately through
// onClipboardData, for instance after the application calls requestClipboardData.
void ZVRemoteConnectionZVP::onClipboardPromises(ZVPClipboardClient* client, ZVClipboard* promises)
{
    NSmartPtr<ZVRemoteConnectionZVP> self(this);
    NSmartPtr<ZVPClipboardClient> held(client);
    NSmartPtr<ZVClipboard> offer(promises);
    onMain([self, held, offer] {
        Lock lock(self->m_lock);
        if (self->m_cancelled || held.get() != self->m_clipboardClient.get())
            return;
        NLog(kTag, self.get(), kNLogDebug, "clipboard: received promises: %N", offer.get());
        self->remoteClipboardOffered.invokeAll(self.get(), offer.get());
    });
}

// Touches no session state, so it needs neither the main thread nor the lock.
void ZVRemoteConnectionZVP::onClipboardWaiting(ZVPClipboardClient*)
{
    NLog(kTag, this, kNLogDebug, "clipboard: waiting for data.");
}

void ZVRemoteConnectionZVP::onClipboardData(ZVPClipboardClient* client, ZVClipboard* data, int32_t code)
{
    NSmartPtr<ZVRemoteConnectionZVP> self(this);
    NSmartPtr<ZVPClipboardClient> held(client);
    NSmartPtr<ZVClipboard> content(data);
    onMain([self, held, content, code] {
        Lock lock(self->m_lock);
        if (self->m_cancelled || held.get() != self->m_clipboardClient.get())
            return;
        NLog(kTag, self.get(), kNLogDebug, "clipboard: received data: [%s].", NResultText(code));
        // A non-zero code or missing content ends with the log line above; remoteClipboardData
        // listeners are not called, so they can count on non-null content.
        if (code == 0 && content)
            self->remoteClipboardData.invokeAll(self.get(), content.get());
    });
}
