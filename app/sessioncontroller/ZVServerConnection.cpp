/*
 * Runs a remote session from its settings to its end. establish() builds the connection,
 * subscribes to its events and starts it; the events come back through queue() to handlers that
 * move the state on and tell the delegates. Prompts go to the init delegate, changes in the
 * session's life to the other one. Input from the viewer is filtered by state, focus or blocking
 * before it reaches the connection. Live settings and the clipboard use the same connection, which
 * drop() and releaseConnection() let go, so code that runs after either has to expect a null one.
 */
#include "app/sessioncontroller/ZVServerConnection.h"

#include <ctime>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NDate.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/core/NResult.h"
#include "CvShared/platform/NAppSettings.h"
#include "CvShared/sockets/NSSLCertificate.h"
#include "CvShared/text/NLocalization.h"
#include "CvShared/threads/NMainThreadLoop.h"
#include "app/preferences/ZVKeyMapper.h"
#include "clipboard/ZVClipboard.h"
#include "connector/ZVRemoteConnector.h"
#include "serverlist/list/ZVServerList.h"
#include "serverlist/storage/ZVServerStorage.h"
#include "session/MZVRemoteConnectionRFB.h"
#include "session/MZVRemoteConnectionZVP.h"
#include "settings/ZVCloudSettings.h"
#include "settings/ZVGlobalPolicy.h"
#include "settings/protocols/RDPSettings.h"
#include "settings/protocols/RFBSettings.h"
#include "settings/protocols/ZVPSettings.h"

namespace {

constexpr const char kTag[] = "ServerConnection";

// Gives %s something printable for a null text. Use the result within the same log call, while the
// text is still held.
const char* orNull(const NString* text, const char* fallback = "NULL")
{
    return text ? text->UTF8String() : fallback;
}

NSmartPtr<NString> utf8(const std::string& text)
{
    return NString::stringWithUTF8String(text.c_str());
}

} // namespace

// ---- construction and destruction

ZVServerConnection::ZVServerConnection(
    MZVServerConnectionDelegate* delegate, MZVServerConnectionInitDelegate* initDelegate, RFBServerSettings* settings)
    : m_delegate(delegate)
    , m_initDelegate(initDelegate)
    , m_settings(settings)
{
    // The log line copes with null settings and with settings without a name; establish() does
    // not, it needs real settings.
    NSmartPtr<NString> name = settings ? settings->stringForKey(NSTR("name")) : nullptr;
    NLog(kTag, this, kNLogDebug, "constructor, settings {%p} (%s).", static_cast<const void*>(settings),
        orNull(name.get()));
    // Speeds are fractions of whole numbers, so the slow ones need no rounding: 1/4x is numer 1
    // and denom 4, 64x is numer 64 and denom 1. The order counts, because m_playbackSpeedIndex is
    // a position in this table.
    static const struct {
        const char* name;
        int32_t numer, denom;
    } kSpeeds[] = { { "1/4x", 1, 4 }, { "1/2x", 1, 2 }, { "1x", 1, 1 }, { "2x", 2, 1 }, { "3x", 3, 1 }, { "4x", 4, 1 },
        { "8x", 8, 1 }, { "16x", 16, 1 }, { "32x", 32, 1 }, { "64x", 64, 1 } };
    m_playbackSpeeds = nMake<NMutableArray>();
    for (const auto& speed : kSpeeds) {
        auto entry = nMake<NMutableDictionary>();
        entry->setObject(NString::stringWithUTF8String(speed.name), NSTR("name"));
        entry->setObject(NNumber::numberWithInt(speed.numer), NSTR("numer"));
        entry->setObject(NNumber::numberWithInt(speed.denom), NSTR("denom"));
        m_playbackSpeeds->addObject(entry.get());
    }
    // Position 2 is the third entry, 1x. An entry added before it would shift the default to
    // another speed, so this number would have to move along.
    m_playbackSpeedIndex = 2;
    // From here on notifications can call into this object, so the speeds above are set up first.
    NSmartPtr<NNotificationCenter> center = NNotificationCenter::defaultCenter();
    center->addObserver(
        NSelectorMake(this, &ZVServerConnection::onAppSettingsChanged), NSTR("ZVAppSettingsChanged"), nullptr);
    center->addObserver(
        NSelectorMake(this, &ZVServerConnection::onPasteboardModified), NSTR("ZVLocalPasteboardModified"), nullptr);
}

ZVServerConnection::~ZVServerConnection()
{
    NLog(kTag, this, kNLogDebug, "destructor.");
    // The observers go first, so that no settings or pasteboard notification reaches an object
    // that is being taken apart.
    NNotificationCenter::defaultCenter()->removeObserver(this, nullptr, nullptr);
    // Still uses the viewer, the playback members and the file transfer, so it runs before the
    // members are cleared. It does nothing if the connection has been dropped already.
    drop();
    m_displayManager = nullptr;
    m_playbackSpeeds = nullptr;
    m_playbackPath = nullptr;
    m_keyboardProfile = nullptr;
    m_fileTransfer = nullptr;
    m_connectionInfo = nullptr;
    m_playbackControl = nullptr;
    m_playbackConnection = nullptr;
    m_rdGateway = nullptr;
    m_sshServer = nullptr;
    m_remoteConnection = nullptr;
    m_settings = nullptr;
    m_initDelegate = nullptr;
    m_delegate = nullptr;
}

// ---- options and establishing

uint32_t ZVServerConnection::connectionOptions(bool observe, bool fileTransferOnly)
{
    // Builds the option bits from the stored settings and the policy. Several settings are
    // positive while their bits say No: with isP2PUDPEnabled off, kZVConnectionOptionNoPeerUDP is
    // set. enableAutoreconnect is the one setting here that sets its bit when it is on.
    NSmartPtr<NAppSettings> store = NAppSettings::shared();
    auto setting = [&store](const char* key) {
        return NAppSettings::boolForKey(store.get(), NString::stringWithUTF8String(key).get());
    };
    uint32_t options = 0;
    // A file-transfer session starts from this one bit. Clipboard, drag and drop, observing,
    // reconnecting and the policy bits in the other branch are skipped for it, whatever the
    // settings say.
    if (fileTransferOnly) {
        options = kZVConnectionOptionFileTransferOnly;
    } else {
        options |= kZVConnectionOptionClipboard | kZVConnectionOptionDragAndDrop | kZVConnectionOptionFileTransfer;
        if (!ZVGlobalPolicy::clipboardAutoSyncAllowed()) {
            NLog(kTag, nullptr, kNLogDebug, "clipboard autosync disabled.");
            options |= kZVConnectionOptionNoClipboardAutoSync;
        }
        if (ZVGlobalPolicy::appleVirtualSessionForced()) {
            NLog(kTag, nullptr, kNLogDebug, "apple virtual session forced.");
            options |= kZVConnectionOptionForceAppleVirtualSession;
        }
        if (!ZVGlobalPolicy::sleepNotificationAllowed()) {
            NLog(kTag, nullptr, kNLogDebug, "sleep notification disabled.");
            options |= kZVConnectionOptionNoSleepNotification;
        }
        if (!setting("assistMode"))
            options |= kZVConnectionOptionNoAssistMode;
        if (setting("enableAutoreconnect"))
            options |= kZVConnectionOptionAutoReconnect;
        if (!setting("enableHEVC"))
            options |= kZVConnectionOptionNoHEVC;
        if (observe)
            options |= kZVConnectionOptionObserve;
    }
    // The last three bits apply to both kinds of session. For the report, the user's setting and
    // the policy must both allow it; one refusal is enough to set the bit.
    if (!setting("uploadConnInfo") || !ZVGlobalPolicy::agentFeaturesAllowed())
        options |= kZVConnectionOptionNoConnectionReport;
    if (!setting("isP2PUDPEnabled"))
        options |= kZVConnectionOptionNoPeerUDP;
    if (!setting("isP2PLocalTCPEnabled"))
        options |= kZVConnectionOptionNoPeerLocalTCP;
    return options;
}

double ZVServerConnection::viewerAutocloseTimeout()
{
    // Converts whole minutes to seconds: 5 gives 300.0, while 0 and negative values give -1.0.
    NSmartPtr<NAppSettings> store = NAppSettings::shared();
    const int64_t minutes = NAppSettings::int64ForKey(store.get(), NSTR("viewerAutocloseTimeout"));
    // A missing value reads as 0, which would close every viewer at once.
    return minutes > 0 ? double(minutes) * 60.0 : -1.0;
}

// Makes and starts a connection for the settings, replacing an earlier one if there is any, so it
// can be called again on the same session. The order matters: tunnel, gateway and credential are
// looked up, the old connection is released, the new one is made, its events are subscribed, and
// then it is started.
void ZVServerConnection::establish(NObject*, bool observe, bool curtain, bool fileTransferOnly)
{
    NLog(kTag, this, kNLogDebug, "******** ESTABLISH ********");
    NLog(kTag, this, kNLogDebug, "shouldCurtain: %d, FTOnly: %d.", int(curtain), int(fileTransferOnly));
    // setState() stays silent if the session is in this state already, so a repeated call while
    // establishing announces nothing.
    setState(kZVServerConnectionEstablishing);
    m_options = connectionOptions(observe, fileTransferOnly);
    // Observing needs a screen to watch: with fileTransferOnly set the request is ignored, as it
    // is in connectionOptions().
    m_observeMode = observe && !fileTransferOnly;

    NSmartPtr<ZVServerList> list = ZVServerListService::instance().as<ZVServerList>();
    // The list's storage() is a service wrapper, not the storage that holds the tunnels and gateways.
    NSmartPtr<ZVServerStorage> storage = list ? NSmartPtr<ZVServerStorage>(list->serverStorage()) : nullptr;
    // The tunnel is either named by a UID and looked up in the storage, or written inline in the
    // settings. The UID wins: once there is one, the inline values are not consulted.
    NSmartPtr<NString> sshUid = m_settings->sshTunnelUID();
    if (sshUid)
        m_sshServer = storage ? storage->sshServerByUid(sshUid.get(), true) : nullptr;
    else
        m_sshServer = m_settings->inlineSSHTunnelSettings();
    // The gateway is chosen the same way, except that its inline form is read from RDP settings
    // alone.
    if (NSmartPtr<NString> gatewayUid = m_settings->stringForKey(NSTR("rdpTsg.UID")))
        m_rdGateway = storage ? storage->rdGatewayByUid(gatewayUid.get(), true) : nullptr;
    else if (queryInterfaceAs<RDPSettings>(m_settings.get()))
        m_rdGateway = RDPSettings::inlineRDGatewaySettings(m_settings.get());
    // Stays null without a credential UID or without a storage; the connection then gets no common
    // credential in its arguments.
    NSmartPtr<NString> credentialUid = m_settings->stringForKey(NSTR("commonCredentialUID"));
    NSmartPtr<ZVCommonCredential> credential
        = credentialUid && storage ? storage->commonCredentialByUid(credentialUid.get(), true) : nullptr;

    NSmartPtr<ZVRemoteConnectionInitArgs> args = ZVRemoteConnectionInitArgs::create();
    args->settings = m_settings;
    args->commonCredential = credential;
    args->sshTunnelSettings = m_sshServer;
    args->rdGatewaySettings = m_rdGateway;
    args->serverListOptions = list ? list->startOptions() : nullptr;
    args->options = m_options;
    args->idleTimeout = viewerAutocloseTimeout();

    NLog(kTag, this, kNLogDebug, "creating remote connection, options: %08.8X.", m_options);
    // The old connection is cancelled and unsubscribed before the new one is made, so the two do
    // not run side by side.
    releaseConnection();
    m_remoteConnection = ZVRemoteConnection::create(args.get());
    if (!m_remoteConnection) {
        // No protocol takes these settings: the session ends as a failed connection.
        NLog(kTag, this, kNLogWarn, "no remote connection accepts the settings.");
        // The state changes before the delegate is told, so a delegate that reads it inside
        // connectionError() finds the error. Nothing has been subscribed or started yet, which
        // leaves nothing to undo.
        setState(kZVServerConnectionError);
        if (m_delegate)
            m_delegate->connectionError(this, kNResultNotImplemented);
        return;
    }
    // The record that onFramebufferValidated() marks as started and onAppleUserInfo() fills. A new
    // connection gets a new one.
    m_connectionInfo = ZVRemoteConnectionInfo::create(m_remoteConnection.get());
    // The lock is asked for before start(). The interface is queried directly, because
    // m_screenLocking is set later, in wireCallbacks(). A connection without locking, or a lock
    // that fails, does not stop the session.
    if (curtain) {
        if (auto* locking = queryInterfaceAs<MZVScreenLocking>(m_remoteConnection.get())) {
            NSmartPtr<NString> message
                = NString::stringWithFormat(NLocalizedString("Screen locked by %N", "Curtain message").get(),
                    ZVPlatformHelper::staticProductName());
            if (const int32_t result = locking->setScreenLocked(true, message.get()))
                NLog(kTag, this, kNLogDebug, "lockScreen error %d.", result);
        }
    }
    // Subscribing comes before starting: an event raised by start() would otherwise find no
    // listener and be lost.
    wireCallbacks();
    createRendererAndStart();
}

// Needs m_remoteConnection. The renderer comes from the class factory, so what is registered there
// decides which one it is, and it is handed over before start(), so that it is in place for the
// first frame.
void ZVServerConnection::createRendererAndStart()
{
    NSmartPtr<MZVPRenderer> renderer
        = NClassFactory::shared()->createInstance(kNClassFactoryById, MZVPRenderer::kClassName).as<MZVPRenderer>();
    m_remoteConnection->setRenderer(renderer.get());
    m_remoteConnection->start();
}

// Lets go of a connection that is to be replaced. Events raised while cancel() runs still carry
// the old number; raising m_connectionNumber afterwards makes queue() drop them, along with those
// that were waiting already. drop() leaves the number alone.
void ZVServerConnection::releaseConnection()
{
    unwireSSHConnector();
    if (m_remoteConnection) {
        m_remoteConnection->cancel();
        m_remoteConnection->removeAllListeners();
        ++m_connectionNumber;
    }
    // The views point into the old connection: none may outlive it.
    clearInterfaces();
    // Playback is given up here too, while drop() may keep the connection for it. The control is
    // cleared before the references that keep it valid.
    m_playbackControl = nullptr;
    m_playbackConnection = nullptr;
    m_remoteConnection = nullptr;
}

// Forgets interface pointers that wireCallbacks() took from the connection. m_playbackControl is
// not among them, because drop() can keep it usable by holding its connection in
// m_playbackConnection.
void ZVServerConnection::clearInterfaces()
{
    m_appleGestures = nullptr;
    m_tabletEvents = nullptr;
    m_appleFeatures = nullptr;
    m_rdp = nullptr;
    m_msrdp = nullptr;
    m_rfb = nullptr;
    m_clipboard = nullptr;
    m_zvp = nullptr;
    m_screenLocking = nullptr;
    m_recordingControl = nullptr;
}

// Lets go of the connection and the file transfer. A second call finds no connection and returns,
// so the destructors of the record and of this object can both call it. It does not set a state or
// tell a delegate itself.
void ZVServerConnection::drop()
{
    if (!m_remoteConnection) {
        NLog(kTag, this, kNLogDebug, "Die before");
        return;
    }
    NLog(kTag, this, kNLogDebug, "******** DROP ********");
    m_remoteConnection->cancel();
    // Events already queued find no connection; later ones have no subscriber left.
    m_remoteConnection->removeAllListeners();
    // Without this the viewer could go on reporting failures to a session that has ended. The
    // pointer itself stays until attachViewer() or detachViewer() changes it.
    if (m_viewer)
        m_viewer->failed.removeTarget(this);
    // A connection with a playback control outlives the drop: the control points into it, so a
    // reference is kept here. One that is held already is not replaced.
    if (!m_playbackConnection && m_playbackControl)
        m_playbackConnection = m_remoteConnection;
    m_remoteConnection = nullptr;
    clearInterfaces();
    // The window was set up on the connection that is now gone, so it has to go as well.
    if (m_fileTransfer) {
        m_fileTransfer->cleanup();
        m_fileTransfer = nullptr;
    }
}

// ---- subscriptions

void ZVServerConnection::queue(std::function<void()> call)
{
    // Hands an event to the main run loop, where its handler runs. self keeps the session alive
    // until then, which makes the plain this captured by the callers valid. The number is read now
    // and compared later: an event queued under 3 is dropped once releaseConnection() has moved
    // the count to 4, even if a new connection is in place by then.
    NSmartPtr<ZVServerConnection> self(this);
    const uint64_t number = m_connectionNumber.load();
    NMainThreadLoop::mainRunLoop()->performSelector(NSelector::withFunction([self, number, call = std::move(call)] {
        if (self->m_connectionNumber.load() != number) {
            NLog(kTag, self.get(), kNLogDebug, "an event of a released connection, dropped.");
            return;
        }
        call();
    }).get(),
        false);
}

// Takes the optional interfaces from the connection and subscribes to its events. A null interface
// means that the connection lacks the feature: its events are skipped here, and the methods that
// use the pointer have to test it. m_remoteConnection must be set.
void ZVServerConnection::wireCallbacks()
{
    ZVRemoteConnection* connection = m_remoteConnection.get();
    m_appleGestures = queryInterfaceAs<MZVAppleGestures>(connection);
    m_tabletEvents = queryInterfaceAs<MZVTabletEvents>(connection);
    m_appleFeatures = queryInterfaceAs<MZVAppleRFBFeatures>(connection);
    m_rdp = queryInterfaceAs<MZVRemoteConnectionRDP>(connection);
    m_msrdp = queryInterfaceAs<MZVRemoteConnectionMSRDP>(connection);
    m_rfb = queryInterfaceAs<MZVRemoteConnectionRFB>(connection);
    m_clipboard = queryInterfaceAs<MZVClipboardOperations>(connection);
    m_zvp = queryInterfaceAs<MZVRemoteConnectionZVP>(connection);
    m_screenLocking = queryInterfaceAs<MZVScreenLocking>(connection);
    m_playbackControl = queryInterfaceAs<MZVPlaybackInput>(connection);
    m_recordingControl = queryInterfaceAs<MZVRecordingControl>(connection);

    // The tunnel's events come from a separate object, the SSH connector, which a connection need
    // not have.
    wireSSHConnector();
    connection->errorOccurred.add(this, &ZVServerConnection::evError);
    connection->authenticationFinished.add(this, &ZVServerConnection::evAuthResult);
    connection->framebufferProgress.add(this, &ZVServerConnection::evFramebufferProgress);
    connection->framebufferValidated.add(this, &ZVServerConnection::evFramebufferValidated);
    connection->settingsChanged.add(this, &ZVServerConnection::evSettingsChanged);
    connection->bellReceived.add(this, &ZVServerConnection::evBell);
    connection->fileClientReady.add(this, &ZVServerConnection::evFileClientReady);
    if (m_rfb) {
        m_rfb->securityTypeRequested.add(this, &ZVServerConnection::evSecurityTypeRequest);
        m_rfb->sessionSelectionWaiting.add(this, &ZVServerConnection::evSessionSelectConfirmed);
        m_rfb->sessionSelectionRequested.add(this, &ZVServerConnection::evSessionSelectRequest);
        m_rfb->sessionSelectionFailed.add(this, &ZVServerConnection::evSessionSelectFailed);
        m_rfb->certificateToConfirm.add(this, &ZVServerConnection::evRFBCertificate);
    }
    if (m_clipboard) {
        m_clipboard->remoteClipboardOffered.add(this, &ZVServerConnection::evClipboardOffered);
        m_clipboard->remoteClipboardData.add(this, &ZVServerConnection::evClipboardData);
        m_clipboard->localClipboardRequested.add(this, &ZVServerConnection::evClipboardRequested);
        m_clipboard->clipboardFailed.add(this, &ZVServerConnection::evClipboardFailed);
    }
    if (m_rdp) {
        m_rdp->credentialsNeeded.add(this, &ZVServerConnection::evRDPAuth);
        m_rdp->certificateToConfirm.add(this, &ZVServerConnection::evRDPCertificate);
        m_rdp->gatewayCredentialsNeeded.add(this, &ZVServerConnection::evRDGatewayAuth);
    }
    // This interface is not kept as a member: its events pass it along as their source, and the
    // handlers answer through that.
    if (auto* desktop = queryInterfaceAs<MZVDesktopSize>(connection)) {
        desktop->desktopSizeRequested.add(this, &ZVServerConnection::evDesktopSize);
        desktop->fullScreenSizeRequested.add(this, &ZVServerConnection::evFullScreenSize);
        desktop->workAreaRequested.add(this, &ZVServerConnection::evWorkArea);
        desktop->displayConfigRequested.add(this, &ZVServerConnection::evDisplayConfig);
    }
    if (m_msrdp)
        m_msrdp->dialogVisibilityChanged.add(this, &ZVServerConnection::evMSRDPDialog);
    if (m_zvp) {
        m_zvp->credentialsRequested.add(this, &ZVServerConnection::evZVPAuthType);
        m_zvp->sessionSelectionRequested.add(this, &ZVServerConnection::evZVPSessionSelect);
    }
    if (m_appleFeatures)
        m_appleFeatures->appleUserInfoReceived.add(this, &ZVServerConnection::evAppleUserInfo);
    if (m_playbackControl)
        m_playbackControl->playbackFinished.add(this, &ZVServerConnection::evPlaybackFinished);
    if (m_recordingControl)
        m_recordingControl->recordingStateChanged.add(this, &ZVServerConnection::evRecordingState);
}

void ZVServerConnection::wireSSHConnector()
{
    // The connection may have no connector, or one of another class; m_sshConnector is then null
    // and nothing is subscribed.
    NSmartPtr<MZVRemoteConnector> connector = m_remoteConnection->connector();
    auto* own = connector ? queryInterfaceAs<ZVRemoteConnector>(connector.get()) : nullptr;
    m_sshConnector = own ? own->sshConnector() : nullptr;
    if (!m_sshConnector)
        return;
    m_sshConnector->establishing.add(this, &ZVServerConnection::evSSHEstablishing);
    m_sshConnector->passphraseNeeded.add(this, &ZVServerConnection::evSSHPassphraseNeeded);
    m_sshConnector->passwordNeeded.add(this, &ZVServerConnection::evSSHPasswordNeeded);
    m_sshConnector->hostKeyToConfirm.add(this, &ZVServerConnection::evSSHHostKey);
}

// Takes back the four subscriptions of wireSSHConnector(). An event added there needs its line
// here as well, or a connector still in use would go on calling this session.
void ZVServerConnection::unwireSSHConnector()
{
    if (!m_sshConnector)
        return;
    m_sshConnector->establishing.removeTarget(this);
    m_sshConnector->passphraseNeeded.removeTarget(this);
    m_sshConnector->passwordNeeded.removeTarget(this);
    m_sshConnector->hostKeyToConfirm.removeTarget(this);
    m_sshConnector = nullptr;
}

// The ev methods are the listeners: they hold or copy the arguments and leave the work to an on
// method by way of queue(). Apart from the desktop-size events they ignore the sender, since the
// on methods work with the session's own members.
void ZVServerConnection::evSSHEstablishing(ZVConnectorSSH*)
{
    queue([this] { onEstablishingSSHTunnel(); });
}
void ZVServerConnection::evSSHPassphraseNeeded(ZVConnectorSSH*)
{
    queue([this] { onSSHPassphraseRequest(); });
}
// The question is held by a smart pointer because the handler runs after the event has returned,
// when the caller's reference may be gone. The other events with object arguments do the same.
void ZVServerConnection::evSSHHostKey(ZVConnectorSSH*, NDictionary* question)
{
    NSmartPtr<NDictionary> kept(question);
    queue([this, kept] { onSSHHostKeyRequest(kept.get()); });
}
void ZVServerConnection::evSSHPasswordNeeded(ZVConnectorSSH*)
{
    queue([this] { onSSHPasswordRequest(); });
}
void ZVServerConnection::evError(ZVRemoteConnection*, int32_t code)
{
    queue([this, code] { onError(code); });
}
void ZVServerConnection::evAuthResult(ZVRemoteConnection*, int32_t code)
{
    queue([this, code] { onAuthResult(code); });
}
void ZVServerConnection::evFramebufferProgress(ZVRemoteConnection*, int64_t percent)
{
    queue([this, percent] { onFramebufferProgress(int32_t(percent)); });
}
void ZVServerConnection::evFramebufferValidated(ZVRemoteConnection*)
{
    queue([this] { onFramebufferValidated(); });
}
void ZVServerConnection::evSettingsChanged(ZVRemoteConnection*)
{
    queue([this] { onSettingsChanged(); });
}
void ZVServerConnection::evBell(ZVRemoteConnection*)
{
    queue([this] { onBell(); });
}
void ZVServerConnection::evFileClientReady(ZVRemoteConnection*)
{
    queue([this] { onFileClientReady(); });
}
void ZVServerConnection::evSecurityTypeRequest(MZVRemoteConnectionRFB*, NArray* types)
{
    NSmartPtr<NArray> held(types);
    queue([this, held] { onSecurityTypeRequest(held.get()); });
}
void ZVServerConnection::evSessionSelectConfirmed(MZVRemoteConnectionRFB*)
{
    queue([this] { onSessionSelectConfirmed(); });
}
void ZVServerConnection::evSessionSelectRequest(MZVRemoteConnectionRFB*, NString* user, bool wouldAsk, bool wouldLogin)
{
    NSmartPtr<NString> held(user);
    queue([this, held, wouldAsk, wouldLogin] { onSessionSelectRequest(held.get(), wouldAsk, wouldLogin); });
}
void ZVServerConnection::evSessionSelectFailed(MZVRemoteConnectionRFB*)
{
    queue([this] { onSessionSelectFailed(); });
}
void ZVServerConnection::evClipboardOffered(MZVClipboardOperations*, ZVClipboard* promises)
{
    NSmartPtr<ZVClipboard> held(promises);
    queue([this, held] { onClipboardPromisesReceived(held.get()); });
}
// Both steps go into one queued call, so the receiving notice comes right before the result. The
// code is 0 because this event brings data, not a failure.
void ZVServerConnection::evClipboardData(MZVClipboardOperations*, ZVClipboard* clipboard)
{
    NSmartPtr<ZVClipboard> held(clipboard);
    queue([this, held] {
        onClipboardDataReceiving();
        onClipboardDataReceived(held.get(), 0);
    });
}
// Turns the one type asked for into a clipboard that lists it, which is the form
// onClipboardDataRequested() reads. A null type gives a clipboard without types, and that means
// the whole pasteboard there.
void ZVServerConnection::evClipboardRequested(MZVClipboardOperations*, NString* type)
{
    NSmartPtr<NString> held(type);
    queue([this, held] {
        auto requested = nMake<ZVClipboard>();
        if (held) {
            auto types = nMake<NMutableArray>();
            types->addObject(held.get());
            requested->setTypes(types.get());
        }
        onClipboardDataRequested(requested.get());
    });
}
// Shares the handler for sent data: a code other than 0 becomes the send error notice.
void ZVServerConnection::evClipboardFailed(MZVClipboardOperations*, int32_t code)
{
    queue([this, code] { onClipboardDataSent(code); });
}
void ZVServerConnection::evRDPAuth(MZVRemoteConnectionRDP*, NString* user, NString* password, NString* domain)
{
    NSmartPtr<NString> u(user), p(password), d(domain);
    queue([this, u, p, d] { onRDPAuthRequest(u.get(), p.get(), d.get()); });
}
void ZVServerConnection::evRDPCertificate(
    MZVRemoteConnectionRDP*, NString* host, int64_t, NSSLCertificate* certificate, NData* previous)
{
    queueCertificateRequest(host, certificate, previous);
}
// A VNC server's X.509 certificate goes to the same prompt as an RDP server's.
void ZVServerConnection::evRFBCertificate(
    MZVRemoteConnectionRFB*, NString* host, int64_t, NSSLCertificate* certificate, NData* previous)
{
    queueCertificateRequest(host, certificate, previous);
}
void ZVServerConnection::queueCertificateRequest(NString* host, NSSLCertificate* certificate, NData* previous)
{
    // The delegate reads the host, the certificate and what was accepted before (data), or false (a number).
    NSmartPtr<NObject> x(host), y(static_cast<NObject*>(certificate));
    // A missing earlier certificate becomes the number false, so the third argument is an object
    // in both cases.
    NSmartPtr<NObject> z
        = previous != nullptr ? NSmartPtr<NObject>(previous) : NSmartPtr<NObject>(NNumber::numberWithBool(false));
    queue([this, x, y, z] { onRDPCertificateRequest(x.get(), y.get(), z.get()); });
}
void ZVServerConnection::evRDGatewayAuth(MZVRemoteConnectionRDP*, NString* user, NString* password, NString* domain)
{
    NSmartPtr<NString> u(user), p(password), d(domain);
    queue([this, u, p, d] { onRDGatewayAuthRequest(u.get(), p.get(), d.get()); });
}
// source is a plain interface pointer; held is what keeps it valid until the handler runs, a
// reference to the object behind it. Without such an object the handler gets null and returns
// without an answer. The next three events work the same way.
void ZVServerConnection::evDesktopSize(MZVDesktopSize* source)
{
    NSmartPtr<NObject> held(source ? source->object() : nullptr);
    queue([this, held, source] { onCurrentDesktopSizeRequest(held ? source : nullptr); });
}
void ZVServerConnection::evFullScreenSize(MZVDesktopSize* source, bool landscape)
{
    NSmartPtr<NObject> held(source ? source->object() : nullptr);
    queue([this, held, source, landscape] { onFullscreenSizeRequest(held ? source : nullptr, landscape); });
}
void ZVServerConnection::evWorkArea(MZVDesktopSize* source)
{
    NSmartPtr<NObject> held(source ? source->object() : nullptr);
    queue([this, held, source] { onWorkAreaRequest(held ? source : nullptr); });
}
void ZVServerConnection::evDisplayConfig(MZVDesktopSize* source)
{
    NSmartPtr<NObject> held(source ? source->object() : nullptr);
    queue([this, held, source] { onDisplayConfigRequest(held ? source : nullptr); });
}
void ZVServerConnection::evMSRDPDialog(MZVRemoteConnectionMSRDP*, bool visible)
{
    queue([this, visible] { onMSRDPDialogVisibility(visible); });
}
void ZVServerConnection::evZVPAuthType(MZVRemoteConnectionZVP*, NArray* types)
{
    NSmartPtr<NArray> held(types);
    queue([this, held] { onZVPAuthTypeRequest(held.get()); });
}
void ZVServerConnection::evZVPSessionSelect(MZVRemoteConnectionZVP*, NArray* sessions)
{
    NSmartPtr<NArray> held(sessions);
    queue([this, held] { onZVPSessionSelectRequest(held.get()); });
}
void ZVServerConnection::evAppleUserInfo(MZVAppleRFBFeatures*, NString* name, NObject* image)
{
    NSmartPtr<NString> n(name);
    NSmartPtr<NObject> i(image);
    queue([this, n, i] { onAppleUserInfo(n.get(), i.get()); });
}
void ZVServerConnection::evPlaybackFinished(MZVPlaybackInput*)
{
    queue([this] { onPlaybackFinished(); });
}
// Passes on failures alone: recording has stopped and the code is negative. A start, or a stop
// with code 0, queues nothing.
void ZVServerConnection::evRecordingState(MZVRecordingControl*, bool recording, int32_t code)
{
    if (!recording && code < 0)
        queue([this, code] { onRecordingFailed(code); });
}
// Goes through queue() like the connection's events, so a viewer failure still waiting when the
// connection is released is dropped too.
void ZVServerConnection::evViewerFailed(ZVViewer*, NObject* error)
{
    NSmartPtr<NObject> held(error);
    queue([this, held] { onViewerFailed(held.get()); });
}

// ---- handlers

void ZVServerConnection::setState(uint32_t state)
{
    // Setting the same state again announces nothing. A new one is stored before the listeners are
    // called, so a listener that reads the state back gets the new value.
    if (state == m_state)
        return;
    m_state = state;
    stateChanged.invokeAll(this, state);
}

void ZVServerConnection::onEstablishingSSHTunnel()
{
    NLog(kTag, this, kNLogDebug, "RFBThreadStateEstablishingSSHTunnel -> kZVServerConnectionEstablishingSSH.");
    setState(kZVServerConnectionEstablishingSSH);
}

// The state is set before the question is put, so whoever answers finds the session in the request
// state. The password request works the same way.
void ZVServerConnection::onSSHPassphraseRequest()
{
    NLog(kTag, this, kNLogDebug, "CALLBACK: request SSH private key passphrase.");
    setState(kZVServerConnectionSSHPassphraseRequest);
    if (m_initDelegate)
        m_initDelegate->requestSSHPassphrase(this);
}

void ZVServerConnection::onSSHPasswordRequest()
{
    NLog(kTag, this, kNLogDebug, "CALLBACK: request SSH password.");
    setState(kZVServerConnectionSSHPasswordRequest);
    if (m_initDelegate)
        m_initDelegate->requestSSHPassword(this);
}

// Unlike the passphrase and password requests, this one leaves the state as it is. The dictionary
// goes to the delegate unread.
void ZVServerConnection::onSSHHostKeyRequest(NDictionary* question)
{
    NLog(kTag, this, kNLogDebug, "CALLBACK: request SSH host key acceptance.");
    if (m_initDelegate)
        m_initDelegate->requestSSHHostKey(this, question);
}

void ZVServerConnection::onError(int32_t code)
{
    // An error that was still queued when drop() ran ends here, so the delegate does not hear of a
    // session that is closed already.
    if (!m_remoteConnection)
        return;
    NLog(kTag, this, kNLogDebug, "CALLBACK: error %s (%d).", NResultText(code), code);
    setState(kZVServerConnectionError);
    // With the viewer marked as not started, the next complete screen counts as a first one again.
    // A clipboard offer still waiting belonged to the failed connection and is thrown away.
    m_viewerStarted = false;
    m_earlyPromises = nullptr;
    // One kind of error leaves m_wasConnected alone, the disconnect by the remote side. A session
    // that had worked until then can still be told from one that failed in another way.
    if (code != kZVServerConnectionRemoteDisconnect)
        m_wasConnected = false;
    if (m_delegate)
        m_delegate->connectionError(this, code);
}

// There are three ways on. A failed login goes to the init delegate with the connection's last
// error. A login under a running viewer just lets the connection continue. Any other login sets up
// flags and keyboard profile, tells the main delegate and then continues.
void ZVServerConnection::onAuthResult(int32_t code)
{
    if (!m_remoteConnection)
        return;
    if (code != 0) {
        NLog(kTag, this, kNLogDebug, "CALLBACK: auth failed with code %d.", code);
        setState(kZVServerConnectionAuthFailed);
        NSmartPtr<NObject> details = m_remoteConnection->lastError();
        if (m_initDelegate)
            m_initDelegate->authenticationFailed(this, code, details.get());
        return;
    }
    // The login of a reconnect under a running viewer: a new viewer would wait for a first screen that the
    // reconnect reports as its end instead.
    if (m_viewerStarted && (m_state == kZVServerConnectionFramebufferFetched || m_state == kZVServerConnectionPaused)) {
        NLog(kTag, this, kNLogDebug, "CALLBACK: authenticated again, the viewer stays.");
        m_remoteConnection->continueWithInit();
        return;
    }
    NLog(kTag, this, kNLogDebug, "RFBThreadStateAuthenticated -> kZVServerConnectionAuthenticated.");
    setState(kZVServerConnectionAuthenticated);
    // Clearing the pointer gives the gesture methods the same answer as for a connection without
    // gestures, so the unavailable interface is not called again.
    if (m_appleGestures && !m_appleGestures->gesturesAvailable()) {
        NLog(kTag, this, kNLogDebug, "gestures are unavailable, disabling");
        m_appleGestures = nullptr;
    }
    // Flags and keyboard profile are in place before the delegate is told, since it may use the
    // session at once.
    updateDesktopFlags();
    setUpKeyboardProfile();
    if (m_delegate)
        m_delegate->connectionInitialized(this);
    // The delegate may have dropped the session or brought it into the error state during the call
    // above, so both are tested before the connection is asked to go on.
    if (m_remoteConnection && m_state != kZVServerConnectionError)
        m_remoteConnection->continueWithInit();
}

// Progress leaves the state as it is; that moves on in onFramebufferValidated().
void ZVServerConnection::onFramebufferProgress(int32_t percent)
{
    if (!m_remoteConnection)
        return;
    NLog(kTag, this, kNLogDebug, "CALLBACK: framebuffer fetching progress %d %%.", percent);
    if (m_delegate)
        m_delegate->framebufferProgress(this, percent);
}

// Handles a complete screen, the first one as well as one after a reconnect. m_viewerStarted tells
// them apart: the viewer's framebufferFetched() is called for the first, while the delegate and
// the cursor are served both times.
void ZVServerConnection::onFramebufferValidated()
{
    if (!m_remoteConnection)
        return;
    NLog(kTag, this, kNLogDebug, "RFBThreadStateFramebufferValidated -> kZVServerConnectionFramebufferFetched.");
    setState(kZVServerConnectionFramebufferFetched);
    if (m_connectionInfo)
        m_connectionInfo->connectionStarted();
    m_wasConnected = true;
    if (m_delegate)
        m_delegate->framebufferFetched(this);
    // The viewer is looked up after the delegate's call, so one that the delegate attaches there
    // is found.
    if (!m_viewerStarted)
        if (ZVViewerWithActions* viewer = viewerWithActions())
            viewer->framebufferFetched();
    // Has to be set before the waiting offer is handled: onClipboardPromisesReceived() would
    // otherwise put the offer back into m_earlyPromises. Moving it out leaves the member empty, so
    // it is handled once.
    m_viewerStarted = true;
    if (NSmartPtr<ZVClipboard> early = std::move(m_earlyPromises))
        onClipboardPromisesReceived(early.get());
    // The connection is tested again because the delegate or the viewer may have dropped the
    // session in the calls above.
    if (m_viewer && m_remoteConnection)
        m_viewer->updateCursor(m_remoteConnection->cursorImage().get(), m_remoteConnection->cursorHotSpot(),
            m_remoteConnection->cursorPosition(), m_remoteConnection->cursorScale());
}

void ZVServerConnection::onSettingsChanged()
{
    if (!m_remoteConnection)
        return;
    NLog(kTag, this, kNLogDebug, "CALLBACK: settings changed.");
    // The certificates the user accepted stay with the session's own settings: reconnecting it, also for a
    // computer that is never saved (opened from a URL), does not ask for them again.
    if (NSmartPtr<RFBServerSettings> current = m_remoteConnection->settings(); current && m_settings)
        for (const NString* key : { NSTR("rdp.certStore"), NSTR("vnc.certStore") })
            if (NSmartPtr<NDictionary> certificates = current->dictionaryForKey(key))
                m_settings->setValueForKey(certificates.get(), key);
    // New settings may change whether the connection is observe-only, so the flag is read again.
    updateDesktopFlags();
}

void ZVServerConnection::onBell()
{
    if (!m_remoteConnection)
        return;
    NLog(kTag, this, kNLogDebug, "CALLBACK: bell received.");
    if (NSmartPtr<ZVPlatformHelper> helper = ZVPlatformHelper::instance())
        helper->beep();
}

// Opens the file-transfer window on the current connection. If there is one from before, it is
// cleaned up before its reference is overwritten. The delegate is told even when no window class
// is registered, since the connection's file client is ready either way.
void ZVServerConnection::onFileClientReady()
{
    if (!m_remoteConnection)
        return;
    NLog(kTag, this, kNLogDebug, "CALLBACK: file client ready.");
    setState(kZVServerConnectionFileClientReady);
    if (m_fileTransfer) {
        NLog(kTag, this, kNLogDebug, "cleaning up old fxController.");
        m_fileTransfer->cleanup();
    }
    NSmartPtr<ZVFileTransferWindow> controller = NClassFactory::create<ZVFileTransferWindow>();
    m_fileTransfer = controller;
    if (controller) {
        controller->setUp(this, m_remoteConnection.get(), m_remoteConnection->settings().get());
        controller->showWindow();
    } else {
        NLog(kTag, this, kNLogWarn, "no file-transfer window is registered: the file manager is not shown.");
    }
    if (m_delegate)
        m_delegate->fileManagerReady(this);
}

// The offered types are noted in the session's own settings before the delegate asks, so the
// prompt can rely on finding them there. Settings of another kind than RFB skip the note.
void ZVServerConnection::onSecurityTypeRequest(NArray* types)
{
    if (!m_remoteConnection)
        return;
    NLog(kTag, this, kNLogDebug, "CALLBACK: request security type, available:");
    if (auto* rfb = queryInterfaceAs<RFBSettings>(m_settings.get()))
        rfb->setSupportedSecurityTypes(types);
    setState(kZVServerConnectionSecurityTypeRequest);
    if (m_initDelegate)
        m_initDelegate->requestSecurityType(this, types);
}

void ZVServerConnection::onSessionSelectConfirmed()
{
    if (!m_remoteConnection)
        return;
    NLog(kTag, this, kNLogDebug, "WaitingSessionSelectConfirm -> kZVServerConnectionAuthenticated.");
    setState(kZVServerConnectionSessionSelectConfirmed);
}

// The user may be null: the log then prints NULL, and the delegate gets the null as it is.
void ZVServerConnection::onSessionSelectRequest(NString* user, bool wouldAsk, bool wouldLogin)
{
    if (!m_remoteConnection)
        return;
    NLog(kTag, this, kNLogDebug,
        "CALLBACK: request Session Select phase, userOnConsole %s, wouldAsk %d, wouldLogin %d.", orNull(user),
        int(wouldAsk), int(wouldLogin));
    setState(kZVServerConnectionSessionSelect);
    if (m_initDelegate)
        m_initDelegate->requestSessionSelect(this, user, wouldAsk, wouldLogin);
}

// This does not count as the end of the session: the viewer and connected flags stay, and the init
// delegate is told instead of the main one.
void ZVServerConnection::onSessionSelectFailed()
{
    if (!m_remoteConnection)
        return;
    NLog(kTag, this, kNLogDebug, "CALLBACK: Session Select failed");
    setState(kZVServerConnectionSessionSelectFailed);
    if (m_initDelegate)
        m_initDelegate->sessionSelectFailed(this);
}

// The password goes to the delegate, while the log line prints a placeholder in its place; a
// change to the log has to keep it that way. The gateway request follows the same rule.
void ZVServerConnection::onRDPAuthRequest(NString* user, NString* password, NString* domain)
{
    NLog(kTag, this, kNLogDebug, "CALLBACK: request RDP auth, username %s, password %s, domain %s.",
        orNull(user, "(null)"), kNLogRedacted, orNull(domain, "(null)"));
    if (m_initDelegate)
        m_initDelegate->requestRDPAuth(this, user, password, domain);
}

void ZVServerConnection::onRDGatewayAuthRequest(NString* user, NString* password, NString* domain)
{
    NLog(kTag, this, kNLogDebug, "CALLBACK: request RDP gateway auth, username %s, password %s, domain %s.",
        orNull(user, "(null)"), kNLogRedacted, orNull(domain, "(null)"));
    if (m_initDelegate)
        m_initDelegate->requestRDGatewayAuth(this, user, password, domain);
}

// a is the host, b the certificate and c the data accepted before or the number false, as
// queueCertificateRequest() packs them. RDP and VNC certificates both arrive here.
void ZVServerConnection::onRDPCertificateRequest(NObject* a, NObject* b, NObject* c)
{
    if (!m_remoteConnection)
        return;
    if (m_initDelegate)
        m_initDelegate->requestRDPCertificate(this, a, b, c);
}

void ZVServerConnection::onCurrentDesktopSizeRequest(MZVDesktopSize* source)
{
    if (!m_remoteConnection || !source)
        return;
    NLog(kTag, this, kNLogDebug, "CALLBACK: desktopSize: current desktop size request.");
    NSmartPtr<ZVPlatformHelper> helper = ZVPlatformHelper::required("desktop size");
    if (helper == nullptr)
        return;
    // The size follows the session's settings, while the full-screen request takes the main
    // screen's. The backing scale goes along as a value of its own: at 2.0 the width and height
    // are passed unchanged, not doubled.
    const NIntSize size = helper->initialContentSize(m_settings.get());
    const double scale = helper->backingScaleFactor();
    NLog(kTag, this, kNLogDebug, "returning size: %dx%d, scale: %f.", int(size.width), int(size.height), scale);
    source->setDesktopSize(size.width, size.height, 1.0, scale);
}

void ZVServerConnection::onFullscreenSizeRequest(MZVDesktopSize* source, bool landscape)
{
    if (!m_remoteConnection || !source)
        return;
    NLog(kTag, this, kNLogDebug, "CALLBACK: desktopSize: fullscreen size request (isLandscape: %d).", int(landscape));
    NSmartPtr<ZVPlatformHelper> helper = ZVPlatformHelper::required("full-screen size");
    if (helper == nullptr)
        return;
    const NIntSize size = helper->mainScreenSize();
    NLog(kTag, this, kNLogDebug, "returning size: %dx%d.", int(size.width), int(size.height));
    source->setDesktopSize(size.width, size.height, 1.0, helper->backingScaleFactor());
}

void ZVServerConnection::onWorkAreaRequest(MZVDesktopSize* source)
{
    if (!m_remoteConnection || !source)
        return;
    NLog(kTag, this, kNLogDebug, "CALLBACK: desktopSize: work area size request.");
    NSmartPtr<ZVPlatformHelper> helper = ZVPlatformHelper::required("work area");
    if (helper == nullptr)
        return;
    // The work area has an origin as well as a size, so the answer goes out through setWorkArea()
    // and not through setDesktopSize().
    const NIntRect area = helper->mainScreenVisibleArea();
    NLog(kTag, this, kNLogDebug, "returning workarea: %dx%d %dx%d.", int(area.x), int(area.y), int(area.width),
        int(area.height));
    source->setWorkArea(area.x, area.y, area.width, area.height);
}

void ZVServerConnection::onDisplayConfigRequest(MZVDesktopSize* source)
{
    if (!m_remoteConnection || !source)
        return;
    NLog(kTag, this, kNLogDebug, "CALLBACK: desktopSize: display config request.");
    // Made on the first request and kept until the destructor. If the factory gives none, the next
    // request tries again.
    if (!m_displayManager)
        m_displayManager
            = NClassFactory::shared()->createInstance(kNClassFactoryByName, "ZVDisplayManager").as<ZVDisplayManager>();
    // Without a display manager the session is told so (no configuration) rather than left waiting.
    NSmartPtr<ZVDisplayConfig> config = m_displayManager ? m_displayManager->currentConfig() : nullptr;
    // description() returns a temporary that lives to the end of the log call, which is as long as
    // the pointer from orNull() is used.
    if (config)
        NLog(kTag, this, kNLogDebug, "returning display config: %s", orNull(config->description().get()));
    source->setDisplayConfig(config.get());
}

void ZVServerConnection::onMSRDPDialogVisibility(bool visible)
{
    NLog(kTag, this, kNLogDebug, "CALLBACK: msrdp did change dialog visibility to %d.", int(visible));
    if (m_initDelegate)
        m_initDelegate->msrdpDialogVisibilityChanged(this, visible);
}

// Like the session list below, this list goes to the init delegate unread, and the state stays as
// it is.
void ZVServerConnection::onZVPAuthTypeRequest(NArray* types)
{
    NLog(kTag, this, kNLogDebug, "CALLBACK: request ZVP auth type.");
    if (m_initDelegate)
        m_initDelegate->requestZVPAuthType(this, types);
}

void ZVServerConnection::onZVPSessionSelectRequest(NArray* sessions)
{
    NLog(kTag, this, kNLogDebug, "CALLBACK: request ZVP session select.");
    if (m_initDelegate)
        m_initDelegate->requestZVPSessionSelect(this, sessions);
}

// The name and picture are stored before the viewer is refreshed, so the refresh finds the new
// ones.
void ZVServerConnection::onAppleUserInfo(NString* name, NObject* image)
{
    NLog(kTag, this, kNLogDebug, "CALLBACK: Apple: user info received.");
    if (m_connectionInfo)
        m_connectionInfo->setUserInfo(image, name);
    if (ZVViewerWithActions* viewer = viewerWithActions())
        viewer->refreshConnectionInfo();
}

// Takes over whether the connection is observe-only. A deactivated session keeps the last value,
// and so does one without a connection. setObserveMode() goes by m_viewOnly when it refuses a
// change.
void ZVServerConnection::updateDesktopFlags()
{
    NLog(kTag, this, kNLogDebug, "updating desktop specific flags.");
    if (m_state != kZVServerConnectionDeactivated && m_remoteConnection)
        m_viewOnly = m_remoteConnection->isObserveOnly();
}

// ---- viewer, focus and pointer

ZVViewerWithActions* ZVServerConnection::viewerWithActions() const
{
    // Null stands for two cases, no viewer and a viewer without the action interface, so callers
    // need a single test.
    return m_viewer ? queryInterfaceAs<ZVViewerWithActions>(m_viewer) : nullptr;
}

// The old viewer's failure event is taken off first, or a viewer that is no longer shown could
// still fail the session. Passing null just detaches.
void ZVServerConnection::attachViewer(ZVViewer* viewer)
{
    NLog(kTag, this, kNLogDebug, "attaching viewer {%p}.", static_cast<const void*>(viewer));
    if (m_viewer)
        m_viewer->failed.removeTarget(this);
    m_viewer = viewer;
    if (viewer)
        viewer->failed.add(this, &ZVServerConnection::evViewerFailed);
}

// Cuts the link to the viewer and leaves the connection running.
void ZVServerConnection::detachViewer()
{
    NLog(kTag, this, kNLogDebug, "detaching viewer {%p}.", static_cast<const void*>(m_viewer));
    if (m_viewer)
        m_viewer->failed.removeTarget(this);
    m_viewer = nullptr;
}

// A viewer that fails takes the session with it: the connection is cancelled before the error is
// announced. Both flags are cleared, so a later complete screen counts as the first one again.
void ZVServerConnection::onViewerFailed(NObject* error)
{
    if (m_remoteConnection)
        m_remoteConnection->cancel();
    NLog(kTag, this, kNLogDebug, "CALLBACK: viewer failed [%N].", error);
    setState(kZVServerConnectionError);
    m_viewerStarted = false;
    m_wasConnected = false;
    if (m_delegate)
        m_delegate->viewerError(this, error);
}

// Does nothing once the viewer has shown a complete screen. m_viewerStarted is not set here but in
// onFramebufferValidated(), because the first clipboard offers have to wait for that screen, not
// for this call.
void ZVServerConnection::startViewer()
{
    if (!m_viewer || m_viewerStarted)
        return;
    m_viewer->start();
    updateKeyboardProfile();
}

// Asks for the focus and does not take it: the delegate decides, and m_focused changes when
// setFocused() is called, as ZVConnection::activate() does. A session that is blocked, focused
// already, playing back or without a complete screen does not ask. The position is for the log.
void ZVServerConnection::requestFocus(int64_t x, int64_t y)
{
    if (m_state != kZVServerConnectionFramebufferFetched || inputBlocked() || m_focused || m_isPlayback)
        return;
    NLog(kTag, this, kNLogDebug, "renderer view: requesting focus @ %d %d.", int(x), int(y));
    if (m_delegate)
        m_delegate->connectionFocused(this);
}

void ZVServerConnection::setFocused(bool focused)
{
    if (focused == m_focused)
        return;
    m_focused = focused;
    if (focused)
        return;
    NLog(kTag, this, kNLogDebug, "focus lost, isDragging %d.", int(m_dragging));
    // A button held when the focus goes would stay pressed on the server, so a release is sent at
    // the last position: after button 1 at (10, 20), that is 0 at (10, 20). During a drag it is
    // left out, since a release would end the drag on the server.
    if (!m_dragging) {
        m_lastButtons = 0;
        if (m_remoteConnection)
            m_remoteConnection->sendPointerEvent(0, m_lastX, m_lastY, 0);
    }
    // The flag covers one loss of focus; the next one sends the release again unless another drag
    // has begun.
    m_dragging = false;
}

// A session that has the focus already is not reported, so a delegate that answers by focusing the
// viewer is not called a second time.
void ZVServerConnection::viewerActivated()
{
    if (m_focused)
        return;
    NLog(kTag, this, kNLogDebug, "viewer activated.");
    if (m_delegate)
        m_delegate->connectionFocused(this);
}

// The modifiers are released before the delegate is told: once the focus has moved, the key-up may
// go elsewhere, and a held Shift would stay down on the server.
void ZVServerConnection::viewerDeactivated()
{
    if (!m_focused)
        return;
    NLog(kTag, this, kNLogDebug, "viewer deactivated.");
    if (m_remoteConnection)
        m_remoteConnection->releaseAllModifiers();
    if (m_delegate)
        m_delegate->connectionUnfocused(this);
}

// Releases the modifiers without asking for the focus first, as the window may close in either
// case. The code is passed on unread.
void ZVServerConnection::viewerWindowClosed(int32_t code)
{
    if (m_remoteConnection)
        m_remoteConnection->releaseAllModifiers();
    if (m_delegate)
        m_delegate->viewerWindowClosed(this, code);
}

void ZVServerConnection::deactivate()
{
    NLog(kTag, this, kNLogDebug, "setting connection state to deactivated.");
    setState(kZVServerConnectionDeactivated);
    relinquishFocus();
}

// The counterpart of requestFocus(): it tells the delegate and leaves m_focused to setFocused().
void ZVServerConnection::relinquishFocus()
{
    if (inputBlocked() || !m_focused)
        return;
    NLog(kTag, this, kNLogDebug, "renderer view: relinquishing focus.");
    if (m_delegate)
        m_delegate->connectionUnfocused(this);
}

void ZVServerConnection::notifyMultiWindowLoaded()
{
    if (m_delegate)
        m_delegate->multiWindowLoaded(this);
}

// The scale applies to the whole connection; the display it came from is not passed on.
void ZVServerConnection::rendererScaleChanged(uint32_t display, float scale)
{
    NLog(kTag, this, kNLogDebug, "renderer view: scale changed: %.3f.", double(scale));
    if (!m_remoteConnection)
        return;
    (void)display;
    m_remoteConnection->setServerScale(double(scale));
}

// Filters the viewer's pointer events. Bit 0 of flags forces an event past the blocking, focus and
// repeat checks, but not past the state check: without a complete screen nothing is sent. If the
// last event was at (10, 20) without buttons, the same event is dropped, while with flags 1 it
// goes out again.
void ZVServerConnection::sendPointerEvent(uint8_t buttons, int64_t x, int64_t y, uint32_t flags)
{
    if (m_state != kZVServerConnectionFramebufferFetched)
        return;
    const bool forced = flags & 1;
    if (!forced && (inputBlocked() || !m_focused))
        return;
    if (!forced && x == m_lastX && y == m_lastY && buttons == m_lastButtons)
        return;
    m_lastButtons = buttons;
    if (m_remoteConnection)
        m_remoteConnection->sendPointerEvent(buttons, x, y, 0);
    // The position also serves setFocused() and dragStarted(), which send their events where the
    // pointer was last.
    m_lastX = x;
    m_lastY = y;
}

// There is no repeat check as in sendPointerEvent(), because two equal wheel steps are two steps.
// The position is remembered for a later release or drag.
void ZVServerConnection::scrollWheel(int64_t x, int64_t y, bool precise, float dx, float dy)
{
    if (inputBlocked() || !m_focused)
        return;
    if (m_remoteConnection)
        m_remoteConnection->sendScrollWheelEvent(x, y, precise ? 1 : 0, dx, dy);
    m_lastX = x;
    m_lastY = y;
}

void ZVServerConnection::dragStarted()
{
    if (inputBlocked())
        return;
    NLog(kTag, this, kNLogDebug, "renderer view: drag started.");
    // Makes the next loss of focus leave the button pressed. It is set even if the connection has
    // no Apple features and gets no drag event.
    m_dragging = true;
    if (m_appleFeatures)
        m_appleFeatures->sendDragEvent(m_lastX, m_lastY, 0);
}

// The body shared by the gesture methods. Blocked input returns true, so the gesture counts as
// handled and is swallowed; a connection without gestures returns false; otherwise a result of 0
// is success. The macro holds several statements and ends in a return, so it has to be the whole
// body of a method.
#define ZV_GESTURE(call)                                                                                               \
    if (inputBlocked())                                                                                                \
        return true;                                                                                                   \
    if (!m_appleGestures)                                                                                              \
        return false;                                                                                                  \
    return m_appleGestures->call == 0

bool ZVServerConnection::gestureBegin(uint32_t kind, int64_t x, int64_t y)
{
    ZV_GESTURE(gestureStart(kind, x, y));
}
bool ZVServerConnection::gestureLookup(int64_t x, int64_t y)
{
    ZV_GESTURE(lookUp(x, y));
}
bool ZVServerConnection::gestureMagnify(int64_t x, int64_t y, float zoom)
{
    ZV_GESTURE(magnify(x, y, double(zoom)));
}
bool ZVServerConnection::gesturePageSwipe(double delta)
{
    ZV_GESTURE(pageSwipe(delta));
}
bool ZVServerConnection::gestureEvent(uint32_t kind)
{
    ZV_GESTURE(otherGesture(kind));
}
bool ZVServerConnection::gestureRotate(int64_t x, int64_t y, float rotation)
{
    ZV_GESTURE(rotate(x, y, double(rotation)));
}
bool ZVServerConnection::gestureSmartMagnify(int64_t x, int64_t y)
{
    ZV_GESTURE(smartMagnify(x, y));
}
bool ZVServerConnection::gestureScroll(int64_t x, int64_t y, double dx, double dy, uint32_t phase)
{
    ZV_GESTURE(scrollWithPhase(x, y, dx, dy, phase));
}
bool ZVServerConnection::gestureEnd(uint32_t kind, int64_t x, int64_t y)
{
    ZV_GESTURE(gestureEnd(kind, x, y));
}
#undef ZV_GESTURE

// Blocked input gives false here, where the gesture methods give true. The order of the tests
// keeps the call from being made on a null interface. The other three tablet event methods follow
// the same pattern.
bool ZVServerConnection::tabletPoint(const ZVTabletEvent& event)
{
    return !inputBlocked() && m_tabletEvents && m_tabletEvents->tabletPoint(event) == 0;
}

bool ZVServerConnection::tabletProximity(const ZVTabletEvent& event)
{
    return !inputBlocked() && m_tabletEvents && m_tabletEvents->tabletProximity(event) == 0;
}

bool ZVServerConnection::tabletPoint(const NTabletPointEvent& event)
{
    return !inputBlocked() && m_tabletEvents && m_tabletEvents->sendTabletEvent(event) == 0;
}

bool ZVServerConnection::tabletProximity(const NTabletProximityEvent& event)
{
    return !inputBlocked() && m_tabletEvents && m_tabletEvents->sendTabletProximity(event) == 0;
}

// 0 stands for blocked input and for a missing tablet interface alike, so a caller cannot tell
// these from an interface that returns 0.
int32_t ZVServerConnection::tabletQuery()
{
    if (inputBlocked() || !m_tabletEvents)
        return 0;
    return m_tabletEvents->tabletQuery();
}

// Tells whether extended input can be used now, not just whether the connection supports it:
// blocked input makes it false for the time being.
bool ZVServerConnection::remoteCapability() const
{
    return !inputBlocked() && m_remoteConnection && m_remoteConnection->supportsExtendedInput();
}

// ---- live settings

template <class Kind> NSmartPtr<RFBServerSettings> ZVServerConnection::liveSettingsOf()
{
    // Finds the settings in which a change to the running session is made: the live ones if the
    // connection has that interface, otherwise the ones it returns itself. Null means that there
    // is no connection or that the settings are of another kind, and the setters below then return
    // without a change.
    if (!m_remoteConnection)
        return nullptr;
    auto* live = queryInterfaceAs<MZVLiveSettings>(m_remoteConnection.get());
    NSmartPtr<RFBServerSettings> settings = live ? live->liveSettings() : m_remoteConnection->settings();
    // RFBServerSettings as Kind fits the settings of any protocol; RFBSettings, RDPSettings and
    // ZVPSettings narrow the setter to one.
    if (!settings || !queryInterfaceAs<Kind>(settings.get()))
        return nullptr;
    return settings;
}

// Needs a connection, which the callers have made sure of: liveSettingsOf() gives them no settings
// without one. The change must be in settings already. A null key applies it without copying it to
// the session's own settings.
void ZVServerConnection::applyLive(RFBServerSettings* settings, const char* key)
{
    if (auto* live = queryInterfaceAs<MZVLiveSettings>(m_remoteConnection.get()))
        live->applyLiveSettings(settings);
    else
        m_remoteConnection->applyLiveSettings();
    // The session's own settings keep the choice: a connection made again for it (Reconnect) starts in it, as the
    // connection's own reconnects do.
    if (key != nullptr)
        (void)MZVLiveSettings::takeChangedValue(m_settings.get(), settings, key);
}

// On an observe-only connection the choice is ignored and m_observeMode keeps its value. Otherwise
// it is stored for any protocol, while ZVP is also told of it.
void ZVServerConnection::setObserveMode(bool on)
{
    NLog(kTag, this, kNLogDebug, "setting observeMode to %d.", int(on));
    if (m_viewOnly) {
        NLog(kTag, this, kNLogDebug, "observeMode forced to 1!");
    } else {
        m_observeMode = on;
        if (m_zvp)
            m_zvp->setNotifyObserve(on);
    }
    updateDesktopFlags();
}

// Shows the pattern of the setters that follow: get the live settings of the right kind, change
// them, apply them, and name the key so that the session's own settings follow. The key has to be
// the one that was changed, or the choice would be missing from the next connection.
void ZVServerConnection::setServerOS(const NString* os)
{
    NSmartPtr<RFBServerSettings> settings = liveSettingsOf<RFBSettings>();
    if (!settings)
        return;
    NLog(kTag, this, kNLogDebug, "setting Server OS to %s.", orNull(os));
    queryInterfaceAs<RFBSettings>(settings.get())->setHostOS(os);
    applyLive(settings.get(), "hostOS");
}

// Passes no key, so the chosen display is not copied to the session's own settings. An index above
// the signed 32-bit range, such as 4294967295, is not stored.
void ZVServerConnection::setDisplay(uint32_t index)
{
    NSmartPtr<RFBServerSettings> settings = liveSettingsOf<RFBServerSettings>();
    if (!settings)
        return;
    NLog(kTag, this, kNLogDebug, "setting display to %u.", index);
    if (index <= uint32_t(INT32_MAX))
        settings->setActiveDisplayIndex(int32_t(index));
    applyLive(settings.get());
}

void ZVServerConnection::setBPP(int32_t bpp)
{
    NSmartPtr<RFBServerSettings> settings = liveSettingsOf<RFBSettings>();
    if (!settings)
        return;
    NLog(kTag, this, kNLogDebug, "setting BPP to %d.", bpp);
    queryInterfaceAs<RFBSettings>(settings.get())->setPreferredBpp(NNumber::numberWithInt(bpp).get());
    applyLive(settings.get(), "generic.preferredBpp");
}

void ZVServerConnection::toggleAppleServerScaling()
{
    NSmartPtr<RFBServerSettings> settings = liveSettingsOf<RFBSettings>();
    if (!settings)
        return;
    // The new value is the reverse of the live one, not of the session's own settings, so it
    // follows what the connection has now. The other toggles read the live settings too.
    const bool value = !settings->boolForKey(NSTR("apple.serverScalingEnabled"));
    NLog(kTag, this, kNLogDebug, "setting Apple Server Scaling to %d.", int(value));
    settings->setBoolForKey(value, NSTR("apple.serverScalingEnabled"));
    applyLive(settings.get(), "apple.serverScalingEnabled");
}

void ZVServerConnection::setAppleQuality(const NString* quality)
{
    NSmartPtr<RFBServerSettings> settings = liveSettingsOf<RFBSettings>();
    if (!settings)
        return;
    NLog(kTag, this, kNLogDebug, "setting Apple Quality to %s.", orNull(quality));
    queryInterfaceAs<RFBSettings>(settings.get())->setAppleQualityLevel(quality);
    applyLive(settings.get(), "apple.qualityLevel");
}

// The flag becomes one of two names, since the setting holds text and not a boolean.
void ZVServerConnection::setAppleDisplayType(bool isVirtual)
{
    NSmartPtr<RFBServerSettings> settings = liveSettingsOf<RFBSettings>();
    if (!settings)
        return;
    NLog(kTag, this, kNLogDebug, "setting Apple Display Type to %d.", int(isVirtual));
    settings->setValueForKey(
        isVirtual ? NSTR("apple.virtualDisplay") : NSTR("apple.hardwareDisplay"), NSTR("apple.displayType"));
    applyLive(settings.get(), "apple.displayType");
}

void ZVServerConnection::setRDPScale(const NString* profile)
{
    NSmartPtr<RFBServerSettings> settings = liveSettingsOf<RDPSettings>();
    if (!settings)
        return;
    NLog(kTag, this, kNLogDebug, "setting RDP scale to %s.", orNull(profile));
    settings->setValueForKey(const_cast<NString*>(profile), NSTR("rdp.desktopScaleProfile"));
    applyLive(settings.get(), "rdp.desktopScaleProfile");
}

void ZVServerConnection::setZVPQuality(const NString* level)
{
    NSmartPtr<RFBServerSettings> settings = liveSettingsOf<RFBServerSettings>();
    if (!settings)
        return;
    NLog(kTag, this, kNLogDebug, "setting OMRA Quality to %s.", orNull(level));
    settings->setValueForKey(const_cast<NString*>(level), NSTR("zvp.qualityLevel"));
    applyLive(settings.get(), "zvp.qualityLevel");
}

void ZVServerConnection::setDisplayMode(int32_t display, NObject* mode)
{
    NSmartPtr<RFBServerSettings> settings = liveSettingsOf<ZVPSettings>();
    if (!settings)
        return;
    if (display < 0 || display > 9) {
        // Only displays 0 to 9 have a mode key.
        NLog(kTag, this, kNLogDebug, "no display mode key for display %d.", display);
        return;
    }
    NLog(kTag, this, kNLogDebug, "setting Display Mode: %d: %N.", display, mode);
    // Display 2 gives the key zvp.display2ModeID. The string has to live until applyLive()
    // returns, because that gets a plain pointer to its characters.
    const std::string key = "zvp.display" + std::to_string(display) + "ModeID";
    settings->setValueForKey(mode, utf8(key).get());
    applyLive(settings.get(), key.c_str());
}

void ZVServerConnection::setClipboardAutoSync(bool enabled)
{
    NSmartPtr<RFBServerSettings> settings = liveSettingsOf<RFBServerSettings>();
    if (!settings)
        return;
    NLog(kTag, this, kNLogDebug, "setting clipboardAutoSyncEnabled to %d.", int(enabled));
    settings->setBoolForKey(enabled, NSTR("clipboard.isAutoSyncEnabled"));
    applyLive(settings.get(), "clipboard.isAutoSyncEnabled");
}

void ZVServerConnection::toggleClipboardAutoSync()
{
    NSmartPtr<RFBServerSettings> settings = liveSettingsOf<RFBServerSettings>();
    if (!settings)
        return;
    const bool value = !settings->boolForKey(NSTR("clipboard.isAutoSyncEnabled"));
    NLog(kTag, this, kNLogDebug, "setting clipboardAutoSyncEnabled to %d.", int(value));
    settings->setBoolForKey(value, NSTR("clipboard.isAutoSyncEnabled"));
    applyLive(settings.get(), "clipboard.isAutoSyncEnabled");
}

void ZVServerConnection::toggleHideLocalCursor()
{
    NSmartPtr<RFBServerSettings> settings = liveSettingsOf<RFBServerSettings>();
    if (!settings)
        return;
    const bool value = !settings->boolForKey(NSTR("hideLocalCursor"));
    NLog(kTag, this, kNLogDebug, "setting hideLocalCursor to %d.", int(value));
    settings->setBoolForKey(value, NSTR("hideLocalCursor"));
    applyLive(settings.get(), "hideLocalCursor");
}

void ZVServerConnection::toggleAlwaysShowCursor()
{
    NSmartPtr<RFBServerSettings> settings = liveSettingsOf<RFBServerSettings>();
    if (!settings)
        return;
    const bool value = !settings->boolForKey(NSTR("alwaysShowCursor"));
    NLog(kTag, this, kNLogDebug, "setting alwaysShowCursor to %d.", int(value));
    settings->setBoolForKey(value, NSTR("alwaysShowCursor"));
    applyLive(settings.get(), "alwaysShowCursor");
}

void ZVServerConnection::toggleSound()
{
    NSmartPtr<RFBServerSettings> settings = liveSettingsOf<ZVPSettings>();
    if (!settings)
        return;
    // The stored value only: the kind's default must not count, a missing value is off.
    NSmartPtr<NMutableDictionary> stored = settings->storedValues();
    NSmartPtr<NNumber> current = stored ? stored->numberObjectForKey(NSTR("zvp.enableSound")) : nullptr;
    // A missing value and a stored false both give true, a stored true gives false, so the first
    // toggle without a stored value turns the sound on.
    const bool value = !(current && current->boolValue());
    NLog(kTag, this, kNLogDebug, "setting sound: %d.", int(value));
    settings->setBoolForKey(value, NSTR("zvp.enableSound"));
    applyLive(settings.get(), "zvp.enableSound");
}

// ---- clipboard

void ZVServerConnection::notice(ZVClipboardNotice kind)
{
    // Without a viewer that has actions the notice is dropped silently, so callers need no test of
    // their own.
    if (ZVViewerWithActions* viewer = viewerWithActions())
        viewer->showClipboardNotice(kind);
}

// Sends a local copy to the server, as promises or as whole content, whichever the settings say it
// takes. What this session wrote to the pasteboard itself must not go back, or the same content
// would be passed round between the two sides. m_skipPasteboardChange marks such a write, and the
// comparisons below find out whether a copy by the user came with it.
void ZVServerConnection::onPasteboardModified(NNotification*)
{
    NLog(kTag, this, kNLogDebug, "notification: pasteboard modified.");
    if (inputBlocked())
        return;
    // The change announced may be this session's own writing of what its server sent, alone or gathered with the
    // user's copy that followed it at once.
    const bool wroteLast = m_skipPasteboardChange;
    // The mark is read and cleared together, so it covers one announcement even if a later test
    // ends the method without sending.
    m_skipPasteboardChange = false;
    NSmartPtr<RFBServerSettings> settings = m_remoteConnection ? m_remoteConnection->settings() : nullptr;
    const bool promises = settings && settings->clipboardCanSendPromises();
    if (wroteLast && !m_clipboard) {
        NLog(kTag, this, kNLogDebug, "skipping.");
        return;
    }
    if (!m_remoteConnection || !m_clipboard)
        return;
    // Whether synchronizing is available and whether it is switched on are two questions, and both
    // need a yes.
    if (!settings || !settings->isClipboardAutoSyncAvailable() || !settings->isClipboardAutoSyncEnabled())
        return;
    NSmartPtr<ZVClipboard> clipboard = m_clipboard->createClipboard();
    if (!clipboard)
        return;
    NSmartPtr<ZVPlatformHelper> helper = ZVPlatformHelper::required("clipboard sending");
    if (helper == nullptr)
        return;
    if (promises) {
        // If the server sent abc and the pasteboard still holds abc, nothing is offered. If it
        // holds xyz by now, the user has copied something since, and that is offered.
        if (wroteLast && !holdsOtherTextThan(helper.get(), m_lastReceivedClipboard.get())) {
            NLog(kTag, this, kNLogDebug, "skipping.");
            return;
        }
        NLog(kTag, this, kNLogDebug, "server supports promises, retrieving promises.");
        // Promises name what there is without the content; the server asks for that later, and
        // onClipboardDataRequested() answers.
        helper->fillPromises(clipboard.get());
        m_clipboard->sendClipboardPromises(clipboard.get());
        return;
    }
    NLog(kTag, this, kNLogDebug, "server doesn't support promises, retrieving entire clipboard.");
    if (helper->readPasteboard(clipboard.get()) != 0) {
        // The server keeps what it had rather than a part of the local content.
        NLog(kTag, this, kNLogDebug, "the local clipboard could not be read: nothing sent.");
        return;
    }
    // Whole content can be compared: what the server sent last goes back only when the user copied it again.
    if (wroteLast && holdsContentOf(clipboard.get(), m_lastReceivedClipboard.get())) {
        NLog(kTag, this, kNLogDebug, "skipping: the server's own content.");
        return;
    }
    m_clipboard->sendClipboardData(clipboard.get());
}

// True if the local clipboard has equal data for all the types the server sent. Extra local types
// do not count against it: with text received, and the same text plus HTML found locally, the
// answer is true. With nothing received, or no types in it, the answer is false and the caller
// sends the content.
bool ZVServerConnection::holdsContentOf(const ZVClipboard* local, const ZVClipboard* received)
{
    NSmartPtr<NArray> types = received ? received->types() : nullptr;
    if (!local || !types || types->count() == 0)
        return false;
    for (uint64_t i = 0; i < types->count(); ++i) {
        NSmartPtr<NString> type = types->objectAtIndex(i).as<NString>();
        NSmartPtr<NData> theirs = received->dataForType(type.get());
        NSmartPtr<NData> ours = local->dataForType(type.get());
        if (!theirs || !ours || !ours->isEqual(theirs.get()))
            return false;
    }
    return true;
}

bool ZVServerConnection::holdsOtherTextThan(ZVPlatformHelper* helper, const ZVClipboard* received)
{
    // Promises carry no content to compare with: the pasteboard's text tells a user's copy gathered with the
    // session's own write from that write alone. Content other than text cannot be told apart and counts as ours.
    NSmartPtr<NString> theirs = received ? received->string() : nullptr;
    // Without received text, or with a pasteboard that cannot be read, the answer is false. The
    // caller then takes the change for the session's own write and offers nothing.
    if (!theirs || !m_clipboard)
        return false;
    NSmartPtr<ZVClipboard> current = m_clipboard->createClipboard();
    if (!current || helper->readPasteboard(current.get()) != 0)
        return false;
    NSmartPtr<NString> ours = current->string();
    // A pasteboard without text, although the server had sent some, means that something else has
    // been copied since.
    return !ours || !ours->isEqual(theirs.get());
}

void ZVServerConnection::sendClipboard()
{
    // Only the viewer's toolbar sends; without one there is nobody to tell the outcome.
    if (!m_viewer)
        return;
    NLog(kTag, this, kNLogDebug, "sending clipboard.");
    NSmartPtr<ZVClipboard> clipboard = m_clipboard ? m_clipboard->createClipboard() : nullptr;
    NSmartPtr<ZVPlatformHelper> helper = ZVPlatformHelper::required("clipboard sending");
    // No clipboard support, no helper and a failed read end in the same notice. The read comes
    // last because it needs both the clipboard and the helper.
    if (!clipboard || !helper || helper->readPasteboard(clipboard.get()) != 0) {
        notice(ZVClipboardNotice::kSendError);
        return;
    }
    // A result of 0 means that sending has begun, not that it is done; a later failure arrives
    // through onClipboardDataSent().
    notice(m_clipboard->sendClipboardData(clipboard.get()) == 0 ? ZVClipboardNotice::kSending
                                                                : ZVClipboardNotice::kSendError);
}

// Asks without naming a type and does not wait: the data comes as an event of its own and ends in
// onClipboardDataReceived(). Without clipboard support the result is a failure from the start, so
// the user sees the error notice.
void ZVServerConnection::getClipboard()
{
    if (!m_viewer)
        return;
    NLog(kTag, this, kNLogDebug, "getting clipboard.");
    const int32_t result = m_clipboard ? m_clipboard->requestClipboardData(nullptr) : kNResultFail;
    notice(result != 0 ? ZVClipboardNotice::kReceivingError : ZVClipboardNotice::kRequestSent);
}

// Answers a server that asks for clipboard content. If it names types, those are read one by one
// up to the first failure; if it names none, the whole pasteboard is read.
void ZVServerConnection::onClipboardDataRequested(ZVClipboard* requested)
{
    if (!m_remoteConnection || !m_clipboard)
        return;
    NLog(kTag, this, kNLogDebug, "CALLBACK: C->S: clipboard data requested.");
    NLog(kTag, this, kNLogDebug, "%N", requested);
    NSmartPtr<ZVClipboard> result = m_clipboard->createClipboard();
    if (!result)
        return;
    NSmartPtr<ZVPlatformHelper> helper = ZVPlatformHelper::required("clipboard reading");
    NSmartPtr<NArray> types = requested ? requested->types() : nullptr;
    // Starts as a failure, so that a missing helper leads to the empty answer below.
    int32_t status = kNResultFail;
    if (helper && types && types->count() > 0) {
        status = 0;
        for (uint64_t i = 0; i < types->count() && status == 0; ++i)
            status = helper->readPasteboardType(types->objectAtIndex(i).as<NString>().get(), result.get());
    } else if (helper) {
        status = helper->readPasteboard(result.get());
    }
    if (status != 0) {
        NLog(kTag, this, kNLogDebug, "clipboard data fetch failed, returning empty clipboard.");
        // A fresh clipboard replaces the one that may be half filled, so the server gets an empty
        // answer and not a part of the content.
        result = m_clipboard->createClipboard();
    }
    if (result)
        m_clipboard->sendClipboardData(result.get());
}

void ZVServerConnection::onClipboardDataSent(int32_t code)
{
    if (!m_remoteConnection)
        return;
    NLog(kTag, this, kNLogDebug, "CALLBACK: C->S: clipboard data sent: [%s].", NResultText(code));
    notice(code == 0 ? ZVClipboardNotice::kSent : ZVClipboardNotice::kSendError);
}

// Handles the server's offer of clipboard content. A file contract is noted without a request. For
// other content the first type left after filtering is requested, so the order of the filtered
// list decides what is fetched. The data itself comes later, in onClipboardDataReceived().
void ZVServerConnection::onClipboardPromisesReceived(ZVClipboard* promises)
{
    if (!m_remoteConnection)
        return;
    NLog(kTag, this, kNLogDebug, "CALLBACK: S->C: clipboard promises received %N", promises);
    if (!promises)
        return;
    if (!m_viewerStarted) {
        // A server announces its clipboard once, as soon as its channel is up, which may be before the first
        // frame: the latest offer waits for the viewer rather than being lost until the next change.
        m_earlyPromises = promises;
        return;
    }
    if (promises->fileContract()) {
        // Makes onPasteboardModified() take the next pasteboard change for the session's own, not
        // for a copy by the user.
        m_skipPasteboardChange = true;
        notice(ZVClipboardNotice::kReceived);
    } else if (m_clipboard) {
        NSmartPtr<ZVPlatformHelper> helper = ZVPlatformHelper::required("clipboard receiving");
        // Without a helper the offer is used unfiltered. If no type is left, the request goes out
        // with null, as in getClipboard().
        NSmartPtr<ZVClipboard> filtered = helper ? helper->filterPromises(promises) : NSmartPtr<ZVClipboard>(promises);
        NLog(kTag, this, kNLogDebug, "filtered promises: %N", filtered.get());
        NSmartPtr<NArray> types = filtered ? filtered->types() : nullptr;
        NSmartPtr<NString> type = types && types->count() ? types->objectAtIndex(0).as<NString>() : nullptr;
        m_clipboard->requestClipboardData(type.get());
    }
}

void ZVServerConnection::onClipboardDataReceiving()
{
    if (!m_remoteConnection)
        return;
    NLog(kTag, this, kNLogDebug, "CALLBACK: S->C: clipboard data receiving.");
    if (m_viewerStarted)
        notice(ZVClipboardNotice::kReceiving);
}

// Writes what the server sent to the local pasteboard. Data that comes before the viewer has
// started is dropped, while an offer at that time waits in m_earlyPromises.
void ZVServerConnection::onClipboardDataReceived(ZVClipboard* clipboard, int32_t code)
{
    if (!m_remoteConnection)
        return;
    NLog(kTag, this, kNLogDebug, "CALLBACK: S->C: clipboard data received: [%s].", NResultText(code));
    if (!m_viewerStarted || !viewerWithActions())
        return;
    if (code != 0 || !clipboard) {
        notice(ZVClipboardNotice::kReceivingError);
        return;
    }
    NSmartPtr<ZVPlatformHelper> helper = ZVPlatformHelper::required("clipboard receiving");
    if (!helper) {
        notice(ZVClipboardNotice::kReceivingError);
        return;
    }
    // The mark and the content are stored before the write, because the write leads to the
    // pasteboard notification: onPasteboardModified() has to find both, or it would send the
    // server its own clipboard back.
    m_skipPasteboardChange = true;
    m_lastReceivedClipboard = clipboard;
    notice(helper->writePasteboard(clipboard) == 0 ? ZVClipboardNotice::kReceived : ZVClipboardNotice::kReceivingError);
}
