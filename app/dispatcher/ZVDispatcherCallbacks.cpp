// The application controller as the sessions' delegate: what each session event shows in the record's
// init dialog, when the viewer comes and of which kind, what the first screen saves, the keyboard lock,
// and every credential or choice request with the answer that goes back to the session.
#include <algorithm>
#include <functional>

#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/core/NResult.h"
#include "CvShared/platform/NAppSettings.h"
#include "CvShared/text/NLocalization.h"
#include "CvShared/text/NURL.h"
#include "CvShared/threads/NMainThreadLoop.h"
#include "app/dispatcher/ZVDispatcher.h"
#include "app/preferences/ZVEventsHelper.h"
#include "connector/ZVRemoteConnector.h"
#include "serverlist/list/ZVServerList.h"
#include "serverlist/storage/ZVServerStorage.h"
#include "session/MZVRemoteConnectionRFB.h"
#include "session/MZVRemoteConnectionZVP.h"
#include "session/MZVWindowOperations.h"
#include "settings/ZVKeyStrings.h"
#include "settings/protocols/RFBSettings.h"
#include "zvp/wire/ZVPClientAuth.h"

namespace {

constexpr const char kTag[] = "Dispatcher";

// Looks at the live connection alone and returns null while the session has none. Callers that
// also work before a connection exists, such as serverUidOf and requestSecurityType, fall back to
// the session's own settings themselves.
NSmartPtr<RFBServerSettings> currentSettingsOf(const ZVServerConnection* session)
{
    NSmartPtr<ZVRemoteConnection> connection = session->remoteConnection();
    return connection != nullptr ? connection->settings() : nullptr;
}

// The live connection's settings come first and the session's own second, so a computer can be
// named even when the attempt failed before a remote connection was made. Null means that neither
// had settings.
NSmartPtr<NString> serverUidOf(const ZVServerConnection* session)
{
    NSmartPtr<RFBServerSettings> settings = currentSettingsOf(session);
    if (settings == nullptr)
        settings = session->settings();
    return settings != nullptr ? settings->serverUid() : nullptr;
}

// Accepts a null record, so the result of a record lookup can go straight in. The pointer is
// borrowed from the record and may be null, which is why callers test it before showing something.
ZVInitDialogController* dialogOf(const ZVConnection* record)
{
    return record != nullptr ? queryInterfaceAs<ZVInitDialogController>(record->dialogController()) : nullptr;
}

// Asks the live connection for a protocol interface. The result is null when there is no
// connection or it speaks another protocol, and the answer methods then send nothing. The pointer
// carries no reference: it stays good while the session holds its connection, so use it at once
// and do not store it. The session itself must not be null.
template <class Kind> Kind* kindOf(const ZVServerConnection* session)
{
    NSmartPtr<ZVRemoteConnection> connection = session->remoteConnection();
    return connection != nullptr ? queryInterfaceAs<Kind>(connection.get()) : nullptr;
}

// Walks from the connection to its connector, and from there to the SSH part. A missing link, or a
// connector that is not a ZVRemoteConnector, gives null, so a direct connection needs no separate
// test by the callers.
NSmartPtr<ZVConnectorSSH> sshConnectorOf(const ZVServerConnection* session)
{
    NSmartPtr<ZVRemoteConnection> connection = session->remoteConnection();
    NSmartPtr<MZVRemoteConnector> connector = connection != nullptr ? connection->connector() : nullptr;
    auto* own = connector != nullptr ? queryInterfaceAs<ZVRemoteConnector>(connector.get()) : nullptr;
    return own != nullptr ? own->sshConnector() : nullptr;
}

// The session's "rdp.needStoreAuth", true when absent.
bool storesRDPCredentials(const ZVServerConnection* session)
{
    NSmartPtr<RFBServerSettings> settings = session->settings();
    NSmartPtr<NObject> value = settings != nullptr ? settings->valueForKey(NSTR("rdp.needStoreAuth")) : nullptr;
    // The raw value is fetched first because boolForKey alone could not tell an absent key from a
    // stored false. Missing settings also leave the value null, and the short circuit then keeps
    // the second half from touching them. Absent gives true, stored false gives false.
    return value == nullptr || settings->boolForKey(NSTR("rdp.needStoreAuth"));
}

// Does nothing when there is no events helper.
void lockKeyboard(bool on)
{
    if (NSmartPtr<ZVEventsHelper> helper = ZVEventsHelper::instance()) {
        if (on)
            helper->lockKeyboard();
        else
            helper->unlockKeyboard();
    }
}

} // namespace

// ---- helpers

ZVInitDialogController* ZVDispatcher::initDialogOf(ZVServerConnection* session) const
{
    // Null for a session without a record as well as for a record without this kind of dialog. The
    // request methods rely on it: a late request from a session already dropped ends quietly here.
    return dialogOf(connectionForServerConnection(session));
}

// Queues the drop for a later turn of the main loop. The session or viewer whose callback led here
// is still on the stack, and would otherwise be torn down underneath its own call.
void ZVDispatcher::dropLater(ZVConnection* given)
{
    if (given == nullptr)
        return;
    // The record waits here, not in the queued call: a quit before the call runs lets it go with the rest of the
    // controller's state, while the services its end reaches still exist.
    m_pendingDrops.push_back(NSmartPtr<ZVConnection>(given));
    // The queued call holds the controller by reference, but the record as a bare address that
    // serves for comparison until the list confirms it. An entry that has gone from the list is
    // therefore not dereferenced.
    NSmartPtr<ZVDispatcher> self(this);
    NMainThreadLoop::mainRunLoop()->performSelectorAfterDelay(NSelector::withFunction([self, given] {
        auto& pending = self->m_pendingDrops;
        // A record may be queued twice, for instance when its connection ends with code 0 and its
        // window then reports closing. Each queued call removes one entry; the second one finds
        // the session no longer registered and stops below.
        const auto found = std::find_if(pending.begin(), pending.end(),
            [given](const NSmartPtr<ZVConnection>& each) { return each.get() == given; });
        if (found == pending.end())
            return;
        // Own reference taken before the erase, since the list entry may be the last one and the
        // record is still used after it.
        NSmartPtr<ZVConnection> record = *found;
        pending.erase(found);
        // The record may have been dropped by another way while the call was waiting, for instance
        // by a cancel in the init dialog. Then removing the pending entry is all that is left to
        // do.
        if (self->connectionForServerConnection(record->session()) == nullptr)
            return;
        // The windows' last placement is stored with the computer.
        NSmartPtr<NObject> states = record->viewer() != nullptr ? record->viewer()->closedWindowStates() : nullptr;
        // The placement has to be read from the viewer before the drop takes the record apart. A
        // record without a viewer passes null, as the abandoned attempts do.
        self->dropConnection(record, states);
    }).get(),
        0);
}

void ZVDispatcher::clearFocus()
{
    setActiveConnection(nullptr);
}

// Callers pass the record's viewer untested; null is a connection that failed before its viewer
// was made. The record itself plays no part in the closing.
void ZVDispatcher::closeViewer(ZVConnection*, ZVViewer* viewer)
{
    if (viewer != nullptr)
        ZVViewerFactory::instance()->close(viewer);
}

// Goes through serverUidOf and its fallback, so the main window hears of a failure that came
// before there was a remote connection.
void ZVDispatcher::stateChangedOf(ZVServerConnection* session)
{
    ZVMainWindowController::instance()->connectionStateChanged(serverUidOf(session));
}

// The cloud console page that offers the plan a feature needs, or null without a resource to name.
NSmartPtr<NString> ZVDispatcher::consoleLinkFor(ZVServerConnection* session, uint32_t flags) const
{
    NSmartPtr<RFBServerSettings> settings = session->settings();
    if (settings == nullptr)
        return nullptr;
    NSmartPtr<NString> resource = settings->stringForKey(NSTR("cloudResourceID"));
    NSmartPtr<NString> gateway = settings->stringForKey(NSTR("gsURL"));
    // A gateway set for this computer wins over the one in the application's settings.
    if (gateway == nullptr)
        gateway = NAppSettings::stringForKey(NAppSettings::shared(), NSTR("gsURL"));
    NSmartPtr<NURL> url = gateway != nullptr ? NURL::URLWithString(gateway) : nullptr;
    // The link needs both a resource and a host. Callers take null as a sign to show the ordinary
    // error text instead.
    if (resource == nullptr || resource->length() == 0 || url == nullptr || url->host() == nullptr
        || url->host()->length() == 0)
        return nullptr;
    // Picks the feature named at the end of the link. Just the ZVP type looks at the flags: with
    // the file transfer flag it gives "omra_ft", without it "omra". An unknown or missing type
    // leaves the feature empty, and the link is still built.
    NSmartPtr<NString> type = settings->connectionType();
    const char* feature = "";
    if (type != nullptr && type->isEqual(NSTR("connectionTypeZVP")))
        feature = (flags & kZVConnectionFlagFileTransferOnly) != 0 ? "omra_ft" : "omra";
    else if (type != nullptr && type->isEqual(NSTR("connectionTypeVNC")))
        feature = "ss";
    else if (type != nullptr && type->isEqual(NSTR("connectionTypeRDP")))
        feature = "rdp";
    // Only the host and port of the gateway's URL are used; the scheme is fixed and its own path
    // is dropped. With port 8443 the text ":8443" follows the host, then come the page, the
    // resource and the feature.
    NSmartPtr<NMutableString> link = NMutableString::string();
    link->appendUTF8CString("https://");
    // Taken as a standard string so that it can be searched for a colon. A host that already
    // starts with a bracket is appended unchanged, so brackets are not doubled.
    const std::string host = url->host()->stdString();
    // An IPv6 literal keeps its brackets in an address.
    if (host.find(':') != std::string::npos && host.front() != '[')
        link->appendCFormat("[%s]", host.c_str());
    else
        link->appendString(url->host());
    // A URL without a port adds nothing here, which leaves the default one for https.
    if (url->port() != nullptr)
        link->appendCFormat(":%d", url->port()->intValue());
    link->appendUTF8CString("/bc/#m=Resources&goToResource=");
    link->appendString(resource);
    link->appendUTF8CString("&dw=connectChecker&feature=");
    link->appendUTF8CString(feature);
    return link;
}

// ---- session callbacks

void ZVDispatcher::connectionError(ZVServerConnection* session, int32_t code)
{
    NLog(kTag, this, kNLogDebug, "connection {%p} error %s (%d).", static_cast<const void*>(session), NResultText(code),
        code);
    // An end reported for a session already dropped has no dialog or viewer left to update.
    NSmartPtr<ZVConnection> record = connectionForServerConnection(session);
    if (record == nullptr)
        return;
    // Comes before the code is looked at, so file transfer closes on a normal end as well as on an
    // error.
    session->closeFileTransfer();
    // Held by reference for the whole method, because the record may change while the dialog and
    // the main window are being told.
    NSmartPtr<ZVViewer> viewer = record->viewer();
    if (viewer != nullptr)
        clearFocus();
    // Zero is an end without an error: no message is shown and the whole record goes. The other
    // codes keep the record, because the dialog needs it for its message and a possible reconnect.
    if (code == 0) {
        // This only queues the drop, so the record is still registered while the viewer is closed
        // on the next line.
        dropLater(record);
        closeViewer(record, viewer);
        return;
    }
    stateChangedOf(session);
    // The failure that follows a refused login (the server closes) keeps the authentication error up, so
    // that its reconnect still forgets the refused credentials.
    if (m_authFailed.count(session) != 0) {
        NLog(kTag, this, kNLogDebug, "keeping the authentication error.");
        closeViewer(record, viewer);
        return;
    }
    NSmartPtr<ZVRemoteConnection> connection = session->remoteConnection();
    NSmartPtr<NObject> details = connection != nullptr ? connection->lastError() : nullptr;
    // A last error goes into the message only if it is a string; another kind of object is passed
    // on as null, and the text then rests on the code.
    NSmartPtr<NString> message = ZVKeyStrings::errorMessageForCode(code, queryInterfaceAs<NString>(details.get()));
    ZVInitDialogController* dialog = dialogOf(record);
    NSmartPtr<NString> link;
    // For these codes the dialog can offer the console page in place of a plain error. Without a
    // link the normal branch runs: code -8 on a computer with no cloudResourceID shows the usual
    // message, with reconnect allowed unless it is a playback.
    if (code == -8 || code == -50000 || code == -50001)
        link = consoleLinkFor(session, record->flags());
    if (link != nullptr) {
        NLog(kTag, this, kNLogDebug, "dest %N", link.get());
        if (dialog != nullptr)
            dialog->showInvalidAgentPlanError(link);
    } else if (dialog != nullptr) {
        // An expired one-time token and an agent too old to talk to fail the same way again.
        const bool allowReconnect = !session->isPlayback() && code != -10014 && code != -10117;
        // Reconnect is offered only if none of the exclusions holds. Code -10014 gives false, code
        // -8 on a live session gives true, and a playback gives false whatever the code.
        dialog->showError(message, allowReconnect);
    }
    closeViewer(record, viewer);
}

void ZVDispatcher::sequenceStarted(ZVServerConnection* session)
{
    NLog(kTag, this, kNLogDebug, "connection {%p} sequence started.", static_cast<const void*>(session));
    // Uses the live connection's settings with no fallback, so nothing is reported for a session
    // that has no remote connection.
    if (NSmartPtr<RFBServerSettings> settings = currentSettingsOf(session))
        ZVMainWindowController::instance()->connectionStateChanged(settings->serverUid());
}

// Creates the viewer while the dialog is still up and stores it in the record. It is started
// later, in framebufferFetched, when there is a first screen to show.
void ZVDispatcher::connectionInitialized(ZVServerConnection* session)
{
    NLog(kTag, this, kNLogDebug, "connection {%p} finished initialization.", static_cast<const void*>(session));
    NSmartPtr<ZVConnection> record = connectionForServerConnection(session);
    if (record == nullptr)
        return;
    // Puts up the progress bar that framebufferProgress then moves.
    if (ZVInitDialogController* dialog = dialogOf(record))
        dialog->showProgressBar(session->isPlayback()
                ? NLocalizedString("Loading...", "[Desktop] Init Dialog - label")
                : NLocalizedString("Receiving screen...", "[Desktop] Init Dialog - label"));
    NLog(kTag, this, kNLogDebug, "creating viewer.");
    NSmartPtr<RFBServerSettings> settings = session->settings();
    NSmartPtr<ZVRemoteConnection> connection = session->remoteConnection();
    auto* windows = connection != nullptr ? queryInterfaceAs<MZVWindowOperations>(connection.get()) : nullptr;
    // Separate windows need two things: the user has not switched them off, and the connection
    // itself shows remote application windows. Missing settings count as not switched off; a
    // connection without window operations gets the normal viewer.
    const bool multiWindow = (settings == nullptr || !settings->boolForKey(NSTR("rdp.disableRAILMultiwindow")))
        && windows != nullptr && windows->showsRemoteApplicationWindows();
    NSmartPtr<ZVViewer> viewer;
    if (multiWindow) {
        NLog(kTag, this, kNLogDebug, "creating MultiWindow viewer.");
        viewer = ZVViewerFactory::instance()->multiWindowViewerForSession(session);
    } else {
        NLog(kTag, this, kNLogDebug, "creating normal viewer.");
        viewer = ZVViewerFactory::instance()->viewerForSession(session);
    }
    // Without a new viewer the record keeps the one it had, if any.
    if (viewer == nullptr)
        return;
    // A viewer left from an earlier attempt is cleaned up before it is replaced. The comparison
    // matters when the factory hands back the same viewer: cleaning that one up would break what
    // is about to be used.
    if (ZVViewer* earlier = record->viewer(); earlier != nullptr && earlier != viewer.get())
        earlier->cleanup();
    record->setViewer(viewer);
}

void ZVDispatcher::framebufferProgress(ZVServerConnection* session, int32_t percent)
{
    NLog(kTag, this, kNLogDebug, "connection {%p} fetching framebuffer: %d %%.", static_cast<const void*>(session),
        percent);
    if (ZVInitDialogController* dialog = initDialogOf(session))
        dialog->changeProgressBarValue(percent);
}

// The point where an attempt counts as successful. Credentials and settings are saved here rather
// than when they were typed, then the dialog closes, the viewer starts and the connection is told
// to go on.
void ZVDispatcher::framebufferFetched(ZVServerConnection* session)
{
    NLog(kTag, this, kNLogDebug, "connection {%p} fetched framebuffer.", static_cast<const void*>(session));
    NSmartPtr<ZVConnection> record = connectionForServerConnection(session);
    NSmartPtr<RFBServerSettings> settings = currentSettingsOf(session);
    if (record == nullptr || settings == nullptr)
        return;
    // Entered after the checks above, so a session without a record or live settings does not get
    // into the set.
    m_fetched.insert(session);
    // The flag comes from answerSSH or initDialogRDGatewayAuthReady, when the user asked to store
    // the secret. Waiting until the first screen means that a secret the gateway refused is not
    // written by this step.
    if ((record->flags() & kZVConnectionFlagSaveGatewayCredentials) != 0 && m_serverList != nullptr) {
        NLog(kTag, this, kNLogDebug, "saving gateway credentials.");
        ZVServerStorage* storage = m_serverList->serverStorage();
        NSmartPtr<ZVRemoteConnection> connection = session->remoteConnection();
        // The connection's tunnel settings are preferred over the session's, which serve as the
        // fallback; the gateway below follows the same rule.
        NSmartPtr<SSHServerSettings> tunnel = connection != nullptr ? connection->sshTunnelSettings() : nullptr;
        if (tunnel == nullptr)
            tunnel = session->sshServer();
        NSmartPtr<RDGServerSettings> gateway = connection != nullptr ? connection->rdGatewaySettings() : nullptr;
        if (gateway == nullptr)
            gateway = session->rdGateway();
        if (tunnel != nullptr && storage != nullptr) {
            // The result of the save goes to tellNotSaved together with the title that names the
            // entry. The listeners are called afterwards whatever the result was.
            m_serverList->tellNotSaved(tunnel->displayTitle().get(), storage->saveSSHServer(tunnel));
            m_serverList->m_sshServersChanged.invokeAll(m_serverList);
        }
        if (gateway != nullptr && storage != nullptr) {
            m_serverList->tellNotSaved(gateway->displayTitle().get(), storage->saveRDGateway(gateway));
            m_serverList->m_rdGatewaysChanged.invokeAll(m_serverList);
        }
    }
    // A computer marked not to be saved skips this block, though its gateway credentials may still
    // have been stored above: the two choices are independent.
    if (!settings->boolForKey(NSTR("settings.doNotSaveSettings")) && m_serverList != nullptr) {
        NLog(kTag, this, kNLogDebug, "saving server settings.");
        // Must run before the save, because it changes the same settings object that is then
        // written to the list.
        restoreURLAppliedKeys(settings);
        m_serverList->saveServerAndNotify(settings);
    }
    NLog(kTag, this, kNLogDebug, "closing initDialog.");
    if (ZVInitDialogController* dialog = dialogOf(record))
        dialog->closeWindow();
    // The viewer is started before the connection continues, so that it is in place for whatever
    // the connection delivers next.
    session->startViewer();
    if (NSmartPtr<ZVRemoteConnection> connection = session->remoteConnection())
        connection->continueWithInit();
    NLog(kTag, this, kNLogDebug, "informing about connection state change.");
    ZVMainWindowController::instance()->connectionStateChanged(settings->serverUid());
}

// The counterpart of framebufferFetched for a connection that ends in a file manager. It closes
// the dialog and reports the state, but starts no viewer, saves nothing and does not enter the
// session in m_fetched.
void ZVDispatcher::fileManagerReady(ZVServerConnection* session)
{
    NLog(kTag, this, kNLogDebug, "connection {%p} file manager ready.", static_cast<const void*>(session));
    NSmartPtr<ZVConnection> record = connectionForServerConnection(session);
    NSmartPtr<RFBServerSettings> settings = currentSettingsOf(session);
    if (record == nullptr || settings == nullptr)
        return;
    NLog(kTag, this, kNLogDebug, "closing initDialog.");
    if (ZVInitDialogController* dialog = dialogOf(record))
        dialog->closeWindow();
    ZVMainWindowController::instance()->connectionStateChanged(settings->serverUid());
}

void ZVDispatcher::connectionFocused(ZVServerConnection* session)
{
    NLog(kTag, this, kNLogDebug, "connection focused.");
    NSmartPtr<ZVConnection> record = connectionForServerConnection(session);
    if (record == nullptr)
        return;
    setActiveConnection(record);
    NSmartPtr<ZVEventsHelper> helper = ZVEventsHelper::instance();
    const bool capsLock = helper != nullptr && helper->isCapsLockOn();
    // Caps Lock may have been switched while another window had the focus, so the local state is
    // sent each time the focus comes back. Without a helper it counts as off.
    session->changeCapsLockState(capsLock, capsLock, false);
    // Mode 2 is the one that locks the keyboard on focus. The same test in connectionUnfocused and
    // viewerWindowClosed releases the lock, so a change to the condition has to be made in all
    // three.
    if (session->keyboardMode() == 2) {
        NLog(kTag, this, kNLogDebug, "enabling global input lock.");
        lockKeyboard(true);
    }
}

void ZVDispatcher::connectionUnfocused(ZVServerConnection* session)
{
    NLog(kTag, this, kNLogDebug, "connection unfocused.");
    // Released before the record is looked up, so the lock does not outlive a record that has
    // already been dropped.
    if (session->keyboardMode() == 2) {
        NLog(kTag, this, kNLogDebug, "disabling global input lock.");
        lockKeyboard(false);
    }
    NSmartPtr<ZVConnection> record = connectionForServerConnection(session);
    // When the focus moves from one viewer to another, the loss may be reported after the gain. If
    // session B is already active when A reports its loss, the comparison fails and B stays
    // active.
    if (record != nullptr && record.get() == m_active)
        clearFocus();
}

// Decides between ending the connection and removing just its viewer. Closing the window of a
// working session drops the whole record; after an error the record stays for the init dialog.
void ZVDispatcher::viewerWindowClosed(ZVServerConnection* session, int32_t)
{
    NLog(kTag, this, kNLogDebug, "viewer window closed.");
    // The window may go without a loss of focus being reported first, so the lock is released here
    // too.
    if (session->keyboardMode() == 2) {
        NLog(kTag, this, kNLogDebug, "disabling global input lock.");
        lockKeyboard(false);
    }
    clearFocus();
    NSmartPtr<ZVConnection> record = connectionForServerConnection(session);
    if (record == nullptr)
        return;
    // While the application is terminating, a session in error is dropped as well, since no
    // reconnect will follow.
    if (session->state() != kZVServerConnectionError || m_terminating) {
        NLog(kTag, this, kNLogDebug, "dropping connection now.");
        dropLater(record);
        return;
    }
    // The init dialog shows the error with its reconnect choice; only the viewer goes. Its windows' placement stays
    // with the session: the reconnect's window, and an Autofit desktop, come back at the size the user made them.
    NLog(kTag, this, kNLogDebug, "connection was in error state, do nothing.");
    if (NSmartPtr<ZVViewer> viewer = record->viewer()) {
        // Has to come before the cleanup below, which ends the viewer that the placement is read
        // from.
        keepWindowStates(session->settings(), viewer->closedWindowStates());
        // The session lets go of the viewer first, then the viewer is cleaned up, and last the
        // record forgets it. The local reference keeps it alive through all three steps.
        session->detachViewer();
        viewer->cleanup();
        record->setViewer(nullptr);
    }
}

// A failure of the viewer rather than of the connection. The viewer is closed but the record
// stays, and the dialog shows the error's own description with a reconnect. The description may be
// null, which the log line replaces with a text of its own.
void ZVDispatcher::viewerError(ZVServerConnection* session, NObject* error)
{
    NSmartPtr<NString> text = error != nullptr ? error->description() : nullptr;
    NLog(kTag, this, kNLogDebug, "connection {%p} viewer error [%s].", static_cast<const void*>(session),
        text != nullptr ? text->UTF8String() : "(null)");
    NSmartPtr<ZVConnection> record = connectionForServerConnection(session);
    if (record == nullptr)
        return;
    if (NSmartPtr<ZVViewer> viewer = record->viewer()) {
        clearFocus();
        closeViewer(record, viewer);
    }
    stateChangedOf(session);
    if (ZVInitDialogController* dialog = dialogOf(record))
        dialog->showError(text, true);
}

// Unlocks whatever the session's keyboard mode is, unlike the calls made on loss of focus and on
// closing.
void ZVDispatcher::disableGlobalInputLock(ZVServerConnection*)
{
    NLog(kTag, this, kNLogDebug, "disabling global input lock.");
    lockKeyboard(false);
}

void ZVDispatcher::multiWindowLoaded(ZVServerConnection*)
{
}

// ---- credential and choice requests

void ZVDispatcher::requestSecurityType(ZVServerConnection* session, NArray* types)
{
    NLog(kTag, this, kNLogDebug, "connection {%p} requests security type.", static_cast<const void*>(session));
    ZVInitDialogController* dialog = initDialogOf(session);
    if (dialog == nullptr)
        return;
    // An empty offer leaves nothing to ask the user, so it is shown as an error with a reconnect.
    if (types == nullptr || types->count() == 0) {
        dialog->showError(NLocalizedString("The server does not support known security types.",
                              "[Desktop] Init Dialog - Failing if we do not support server offered security"),
            true);
        return;
    }
    // Looks for type 30, the one the system's saved credentials are fetched for. With an offer of
    // 2, 30, 30 the first entry is skipped, the second triggers the lookup, and the break keeps
    // the third from repeating it.
    for (uint64_t i = 0; i < types->count(); ++i) {
        auto* type = queryInterfaceAs<NNumber>(types->rawObjectAtIndex(i));
        if (type == nullptr || type->intValue() != 30 || m_serverList == nullptr)
            continue;
        NSmartPtr<RFBServerSettings> settings = currentSettingsOf(session);
        if (settings == nullptr)
            settings = session->settings();
        NSmartPtr<NString> user, password;
        // A negative result means that no credentials could be had, and the settings are left
        // alone. Otherwise they are filled in before the dialog is asked, and requestSessionSelect
        // can later read the same user name back.
        if (settings != nullptr && m_serverList->systemVNCCredentials(settings, user, password) >= 0) {
            if (auto* vnc = queryInterfaceAs<RFBSettings>(settings.get())) {
                vnc->setAppleUsername(user, password);
            }
        }
        break;
    }
    dialog->requestSecurityType(types);
}

// The answer comes back through initDialogSSHKeyPassphraseReady, the one for the password request
// below through initDialogSSHPasswordReady; both end in answerSSH.
void ZVDispatcher::requestSSHPassphrase(ZVServerConnection* session)
{
    NLog(kTag, this, kNLogDebug, "connection {%p} requests SSH key passphrase.", static_cast<const void*>(session));
    if (ZVInitDialogController* dialog = initDialogOf(session))
        dialog->requestSSHKeyPassphrase();
}

void ZVDispatcher::requestSSHPassword(ZVServerConnection* session)
{
    NLog(kTag, this, kNLogDebug, "connection {%p} requests SSH password.", static_cast<const void*>(session));
    if (ZVInitDialogController* dialog = initDialogOf(session))
        dialog->requestSSHPassword();
}

// A yes returns through initDialogSSHHostKeyAccepted. Closing or cancelling the dialog instead
// gives up the whole attempt in abandonAttempt.
void ZVDispatcher::requestSSHHostKey(ZVServerConnection* session, NDictionary* question)
{
    NLog(
        kTag, this, kNLogDebug, "connection {%p} requests SSH host key acceptance.", static_cast<const void*>(session));
    if (ZVInitDialogController* dialog = initDialogOf(session))
        dialog->requestSSHHostKey(question);
}

void ZVDispatcher::requestAMTPassword(ZVServerConnection* session)
{
    NLog(kTag, this, kNLogDebug, "connection {%p} requests AMT password.", static_cast<const void*>(session));
    ZVInitDialogController* dialog = initDialogOf(session);
    if (dialog == nullptr)
        return;
    dialog->requestAMTPassword();
    // Nothing can answer it: end the attempt rather than wait behind "Connecting..." for ever.
    if (NSmartPtr<ZVRemoteConnection> connection = session->remoteConnection())
        connection->cancel();
    // Shown after the cancel, so that this text replaces anything the cancel may have put up.
    // There is no reconnect, as a new attempt would meet the same request.
    dialog->showError(NLocalizedString("AMT authentication is not supported.", "[Desktop] Init Dialog - label"), false);
}

void ZVDispatcher::requestSessionSelect(ZVServerConnection* session, NString* user, bool wouldAsk, bool wouldLogin)
{
    NLog(kTag, this, kNLogDebug, "connection {%p} requests Session Select phase.", static_cast<const void*>(session));
    ZVInitDialogController* dialog = initDialogOf(session);
    if (dialog == nullptr)
        return;
    NSmartPtr<RFBServerSettings> settings = currentSettingsOf(session);
    auto* vnc = settings != nullptr ? queryInterfaceAs<RFBSettings>(settings.get()) : nullptr;
    // The dialog gets two names: the user given in the request, and the one this login uses. The
    // second is null for settings that are not VNC settings.
    NSmartPtr<NString> loggingIn = vnc != nullptr ? vnc->appleUsername() : nullptr;
    dialog->requestSessionSelect(user, loggingIn, wouldAsk, wouldLogin);
}

// The user's answer returns through initDialogRDPAuthReady, where the choice to store goes
// directly to the connection.
void ZVDispatcher::requestRDPAuth(ZVServerConnection* session, NString* user, NString* password, NString* domain)
{
    NLog(kTag, this, kNLogDebug, "connection {%p} requests RDP Auth.", static_cast<const void*>(session));
    const bool store = storesRDPCredentials(session);
    if (ZVInitDialogController* dialog = initDialogOf(session))
        dialog->requestRDPAuth(user, password, domain, store);
}

void ZVDispatcher::requestRDPCertificate(
    ZVServerConnection* session, NObject* host, NObject* certificate, NObject* changed)
{
    // A VNC server's VeNCrypt X.509 certificate comes this way too: the line names the session's protocol.
    NSmartPtr<RFBServerSettings> settings = session != nullptr ? session->settings() : nullptr;
    // The constant is the receiver of the comparison, so a session whose connection type is null
    // is not called on.
    const bool vnc = settings != nullptr && NSTR("connectionTypeVNC")->isEqual(settings->connectionType().get());
    NLog(kTag, this, kNLogDebug,
        vnc ? "connection {%p} requests VNC certificate acceptance."
            : "connection {%p} requests RDP certificate acceptance.",
        static_cast<const void*>(session));
    // What was accepted before comes as data; a number says only whether there was something.
    auto* previous = queryInterfaceAs<NData>(changed);
    auto* flag = queryInterfaceAs<NNumber>(changed);
    // Data in the last argument means "changed" and is passed along to be shown. A true number
    // means "changed" with nothing to show, and a zero number or null means a certificate seen for
    // the first time.
    if (ZVInitDialogController* dialog = initDialogOf(session))
        dialog->requestRDPCertificateAcceptance(queryInterfaceAs<NString>(host), certificate,
            previous != nullptr || (flag != nullptr && flag->boolValue()), previous);
}

// Shares the "rdp.needStoreAuth" setting with the login to the computer itself. Its answer
// differs, however: the choice to store is kept as a flag on the record until the first screen
// arrives.
void ZVDispatcher::requestRDGatewayAuth(ZVServerConnection* session, NString* user, NString* password, NString* domain)
{
    NLog(kTag, this, kNLogDebug, "connection {%p} requests RDP Auth.", static_cast<const void*>(session));
    const bool store = storesRDPCredentials(session);
    if (ZVInitDialogController* dialog = initDialogOf(session))
        dialog->requestRDGatewayAuth(user, password, domain, store);
}

void ZVDispatcher::requestZVPAuthType(ZVServerConnection* session, NArray* types)
{
    NLog(kTag, this, kNLogDebug, "connection {%p} requests ZVP Auth.", static_cast<const void*>(session));
    ZVInitDialogController* dialog = initDialogOf(session);
    if (dialog == nullptr)
        return;
    // Types 4 and 9 do not count as something the user can log in with. An offer of 4 and 9, an
    // empty one or a null one ends in the error; 4 together with 1 is usable, and the dialog then
    // receives the whole list, 4 included.
    bool usable = false;
    for (uint64_t i = 0; types != nullptr && i < types->count(); ++i) {
        auto* type = queryInterfaceAs<NNumber>(types->rawObjectAtIndex(i));
        usable |= type != nullptr && type->intValue() != 4 && type->intValue() != 9;
    }
    if (usable)
        dialog->requestZVPAuth(types);
    else
        dialog->showError(
            NLocalizedString("No available authentication types", "[OMRA] no avail auth, user is not allowed"), false);
}

void ZVDispatcher::requestZVPSessionSelect(ZVServerConnection* session, NArray* sessions)
{
    NLog(kTag, this, kNLogDebug, "connection {%p} requests ZVP session select.", static_cast<const void*>(session));
    if (ZVInitDialogController* dialog = initDialogOf(session))
        dialog->requestZVPSessionSelect(sessions);
}

void ZVDispatcher::authenticationFailed(ZVServerConnection* session, int32_t code, NObject* details)
{
    // The mark outlives the session's own state: connectionError reads it to leave the login error
    // on display, and initDialogReconnect to forget the refused passwords. Sessions without a
    // record are not marked.
    if (connectionForServerConnection(session) != nullptr)
        m_authFailed.insert(session);
    if (ZVInitDialogController* dialog = initDialogOf(session))
        dialog->showAuthError(code, queryInterfaceAs<NString>(details));
}

// From this error the user can try again, which arrives in initDialogSessionSelectRetry.
void ZVDispatcher::sessionSelectFailed(ZVServerConnection* session)
{
    NLog(kTag, this, kNLogDebug, "connection {%p} Session Select failed", static_cast<const void*>(session));
    if (ZVInitDialogController* dialog = initDialogOf(session))
        dialog->showSessionSelectError();
}

void ZVDispatcher::msrdpDialogVisibilityChanged(ZVServerConnection* session, bool visible)
{
    NLog(kTag, this, kNLogDebug, "connection {%p} did change msrdp dialog visibility.",
        static_cast<const void*>(session));
    ZVInitDialogController* dialog = initDialogOf(session);
    if (dialog == nullptr)
        return;
    // The init dialog steps aside while the other dialog is on the screen, and comes back
    // afterwards.
    if (visible)
        dialog->hide();
    else
        dialog->dialogVisibilityRestored();
}

// ---- answers of the init dialog

void ZVDispatcher::initDialogClose(ZVInitDialogController* dialog)
{
    // Closing and cancelling have the same effect and differ in the log only.
    NLog(kTag, this, kNLogDebug, "init dialog: close.");
    abandonAttempt(dialog);
}

void ZVDispatcher::initDialogCancel(ZVInitDialogController* dialog)
{
    NLog(kTag, this, kNLogDebug, "init dialog: cancel.");
    abandonAttempt(dialog);
}

// The dialog leaves the record first, so that dropping it does not close the window a second time.
void ZVDispatcher::abandonAttempt(ZVInitDialogController* dialog)
{
    NSmartPtr<ZVConnection> record = connectionForInitDialog(dialog);
    if (record == nullptr)
        return;
    // The record's reference is given up on the next line while the dialog is still in the call
    // that led here, so a local one keeps it alive until the end.
    NSmartPtr<ZVInitDialogController> keep(dialog);
    record->setDialogController(nullptr);
    // No window placement is passed, so an abandoned attempt leaves nothing of that kind to store.
    dropConnection(record, nullptr);
}

void ZVDispatcher::initDialogReconnect(ZVInitDialogController* dialog)
{
    NLog(kTag, this, kNLogDebug, "init dialog: reconnect.");
    NSmartPtr<ZVConnection> record = connectionForInitDialog(dialog);
    if (record == nullptr || record->session() == nullptr)
        return;
    ZVServerConnection* session = record->session();
    // Both tests are needed. After a refused login the server may close the connection, which
    // moves the state on to a plain error; the mark in m_authFailed still tells that the login was
    // the cause.
    if (session->state() == kZVServerConnectionAuthFailed || m_authFailed.count(session) != 0) {
        NLog(kTag, this, kNLogDebug, "reconnecting after auth fail, clearing auth info.");
        if (NSmartPtr<RFBServerSettings> settings = session->settings()) {
            // The load has to come before the clearing. In the other order it could fill in the
            // refused password again.
            settings->ensureSecretsLoaded();
            settings->forgetPasswords();
        }
    }
    // The earlier flags are kept, so a choice to save the gateway credentials made in the failed
    // attempt still holds in the new one.
    establishConnection(record, record->flags() | kZVConnectionFlagReconnecting);
}

void ZVDispatcher::initDialogSecurityDataReady(
    ZVInitDialogController* dialog, int32_t type, const NString* user, const NString* password, bool store)
{
    // The log gets the type and the choice to store, while name and password stay out of it. Keep
    // it so when changing the line.
    NLog(kTag, this, kNLogDebug,
        "init dialog: connect, securityType %d, username <REDACTED>, password <REDACTED>, storeAuth %d.", type,
        int(store));
    NSmartPtr<ZVConnection> record = connectionForInitDialog(dialog);
    if (record == nullptr)
        return;
    if (auto* vnc = kindOf<MZVRemoteConnectionRFB>(record->session()))
        vnc->setCredentials(type, user, password, store);
}

void ZVDispatcher::initDialogSSHKeyPassphraseReady(
    ZVInitDialogController* dialog, const NString* passphrase, bool store)
{
    NLog(kTag, this, kNLogDebug, "init dialog: SSH key passphrase ready");
    answerSSH(dialog, passphrase, store, true);
}

void ZVDispatcher::initDialogSSHPasswordReady(ZVInitDialogController* dialog, const NString* password, bool store)
{
    NLog(kTag, this, kNLogDebug, "init dialog: SSH password ready");
    answerSSH(dialog, password, store, false);
}

// Common end of both SSH answers. The choice to store is not given to the connector; it becomes a
// flag on the record, and framebufferFetched saves the credentials once the first screen is there.
void ZVDispatcher::answerSSH(ZVInitDialogController* dialog, const NString* secret, bool store, bool isPassphrase)
{
    NSmartPtr<ZVConnection> record = connectionForInitDialog(dialog);
    if (record == nullptr)
        return;
    if (store)
        record->setFlags(record->flags() | kZVConnectionFlagSaveGatewayCredentials);
    NSmartPtr<ZVConnectorSSH> ssh = sshConnectorOf(record->session());
    if (ssh == nullptr)
        return;
    // The passphrase unlocks the user's key while the password is the login itself, so the
    // connector has a separate entry for each.
    if (isPassphrase)
        ssh->providePassphrase(secret);
    else
        ssh->providePassword(secret);
}

void ZVDispatcher::initDialogSSHHostKeyAccepted(ZVInitDialogController* dialog)
{
    NLog(kTag, this, kNLogDebug, "init dialog: SSH host key accepted.");
    NSmartPtr<ZVConnection> record = connectionForInitDialog(dialog);
    if (record == nullptr)
        return;
    if (NSmartPtr<ZVConnectorSSH> ssh = sshConnectorOf(record->session()))
        ssh->answerHostKey(true);
    // The question is answered, so the dialog goes back to waiting, even if the connector has gone
    // in the meantime.
    dialog->showConnectingMessage();
}

void ZVDispatcher::initDialogSessionSelectGuest(ZVInitDialogController* dialog)
{
    NLog(kTag, this, kNLogDebug, "init dialog: Session Select: guest.");
    NSmartPtr<ZVConnection> record = connectionForInitDialog(dialog);
    if (record == nullptr)
        return;
    // The flag chooses the session: false for guest here, true for virtual in the next method.
    if (auto* vnc = kindOf<MZVRemoteConnectionRFB>(record->session()))
        vnc->sendScreenSharingCommand(false);
}

void ZVDispatcher::initDialogSessionSelectVirtual(ZVInitDialogController* dialog)
{
    NLog(kTag, this, kNLogDebug, "init dialog: Session Select: virtual.");
    NSmartPtr<ZVConnection> record = connectionForInitDialog(dialog);
    if (record == nullptr)
        return;
    if (auto* vnc = kindOf<MZVRemoteConnectionRFB>(record->session()))
        vnc->sendScreenSharingCommand(true);
}

void ZVDispatcher::initDialogSessionSelectRetry(ZVInitDialogController* dialog)
{
    NLog(kTag, this, kNLogDebug, "init dialog: Session Select: retry.");
    NSmartPtr<ZVConnection> record = connectionForInitDialog(dialog);
    if (record == nullptr)
        return;
    // Nothing new is sent from here: the waiting connection is told to go on, with the same call
    // that framebufferFetched uses after the first screen.
    if (NSmartPtr<ZVRemoteConnection> connection = record->session()->remoteConnection())
        connection->continueWithInit();
}

void ZVDispatcher::initDialogRDPAuthReady(
    ZVInitDialogController* dialog, const NString* user, const NString* password, const NString* domain, bool store)
{
    NLog(kTag, this, kNLogDebug,
        "init dialog: RDP Auth: username <REDACTED>, password <REDACTED>, domain <REDACTED>, storeAuth %d.",
        int(store));
    NSmartPtr<ZVConnection> record = connectionForInitDialog(dialog);
    if (record == nullptr)
        return;
    // The choice to store goes along with the credentials. In initDialogRDGatewayAuthReady it
    // stays on the record, and setGatewayCredentials does not receive it.
    if (auto* rdp = kindOf<MZVRemoteConnectionRDP>(record->session()))
        rdp->setCredentials(user, password, domain, store);
}

void ZVDispatcher::initDialogRDPCertificateAccepted(ZVInitDialogController* dialog)
{
    NLog(kTag, this, kNLogDebug, "init dialog: RDP Auth: certificate accepted.");
    NSmartPtr<ZVConnection> record = connectionForInitDialog(dialog);
    if (record == nullptr)
        return;
    // RDP and VNC certificates share one dialog and one answer, so the protocol is found out here
    // from the live connection.
    if (auto* rdp = kindOf<MZVRemoteConnectionRDP>(record->session()))
        rdp->acceptCertificate(true);
    else if (auto* vnc = kindOf<MZVRemoteConnectionRFB>(record->session()))
        vnc->acceptCertificate(true);
    dialog->showConnectingMessage();
}

void ZVDispatcher::initDialogRDGatewayAuthReady(
    ZVInitDialogController* dialog, const NString* user, const NString* password, const NString* domain, bool store)
{
    NLog(kTag, this, kNLogDebug,
        "init dialog: RDP GW Auth: username <REDACTED>, password <REDACTED>, domain <REDACTED>, storeAuth %d.",
        int(store));
    NSmartPtr<ZVConnection> record = connectionForInitDialog(dialog);
    if (record == nullptr)
        return;
    // Marks the record before the protocol is checked; the gateway's settings are then written in
    // framebufferFetched, not here.
    if (store)
        record->setFlags(record->flags() | kZVConnectionFlagSaveGatewayCredentials);
    if (auto* rdp = kindOf<MZVRemoteConnectionRDP>(record->session()))
        rdp->setGatewayCredentials(user, password, domain);
}

void ZVDispatcher::initDialogZVPAuthDataReady(
    ZVInitDialogController* dialog, uint32_t type, const NString* user, const NString* password, bool store)
{
    NLog(kTag, this, kNLogDebug, "init dialog: ZVP Auth: data ready.");
    NSmartPtr<ZVConnection> record = connectionForInitDialog(dialog);
    if (record == nullptr)
        return;
    // Type, name, password and the choice to store travel in one object, which is filled
    // completely before the connection gets it. If the session is not a ZVP one, the object is
    // simply released at the end.
    auto credentials = nMake<ZVPClientAuthCredentials>();
    credentials->m_authType = int32_t(type);
    // The casts remove const because setCredentials takes plain pointers, while the dialog hands
    // out its texts as const.
    credentials->setCredentials(const_cast<NString*>(user), const_cast<NString*>(password));
    credentials->m_store = store;
    if (auto* zvp = kindOf<MZVRemoteConnectionZVP>(record->session()))
        zvp->setCredentials(credentials);
}

void ZVDispatcher::initDialogZVPSessionSelected(ZVInitDialogController* dialog, const NString* sessionId)
{
    NLog(kTag, this, kNLogDebug, "init dialog: ZVP Auth: session selected.");
    NSmartPtr<ZVConnection> record = connectionForInitDialog(dialog);
    if (record == nullptr)
        return;
    if (auto* zvp = kindOf<MZVRemoteConnectionZVP>(record->session()))
        zvp->selectSession(const_cast<NString*>(sessionId));
}

void ZVDispatcher::settingsEditorCancelled(ZVConnection* record)
{
    NLog(kTag, this, kNLogDebug, "settings editor: cancelled connection.");
    dropConnection(record, nullptr);
}

void ZVDispatcher::settingsEditorSettingsReady(ZVConnection* record)
{
    NLog(kTag, this, kNLogDebug, "settings editor: valid settings ready.");
    if (record == nullptr)
        return;
    // Holds the record through establishConnection, as its dialog is read from it afterwards.
    NSmartPtr<ZVConnection> keep(record);
    // The flags go in unchanged: this is a first attempt, so the reconnecting flag that
    // initDialogReconnect adds is left out.
    establishConnection(record, record->flags());
    // Looked up after the attempt has been started, so it is the dialog the record has by then. If
    // there is none, nothing is shown.
    if (ZVInitDialogController* dialog = dialogOf(record))
        dialog->show();
}
