#include "viewer/multiviewer/ZVMultiViewerConnection.h"

#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/core/NResult.h"
#include "CvShared/core/NSelector.h"
#include "connector/ZVConnectorSSH.h"
#include "connector/ZVRemoteConnector.h"
#include "settings/protocols/RFBSettings.h"
#include "settings/protocols/ZVPSettings.h"
#include "viewer/multiviewer/MZVMultiViewerConnectionDelegate.h"
#include "viewer/multiviewer/ZVMultiViewerHost.h"
#include "vnc/RFBConnection.h"
#include "zvp/session/ZVRemoteConnectionZVP.h"
#include "zvp/wire/ZVPClientAuth.h"

namespace {

constexpr const char kTag[] = "MVConnection";

} // namespace

ZVMultiViewerConnection::ZVMultiViewerConnection(
    MZVMultiViewerConnectionDelegate* delegate, RFBServerSettings* settings, int32_t quality)
    : m_info(NMutableDictionary::dictionary())
    , m_delegate(delegate)
    , m_settings(settings)
{
    NLog(kTag, nullptr, kNLogDebug, "{%p} ctor.", static_cast<const void*>(this));
    applyQuality(m_settings, quality);
}

ZVMultiViewerConnection::~ZVMultiViewerConnection()
{
    NLog(kTag, nullptr, kNLogDebug, "{%p} dtor.", static_cast<const void*>(this));
    // The protocol connection may outlive this object: it must not call into it.
    unsubscribe();
}

void ZVMultiViewerConnection::applyQuality(RFBServerSettings* settings, int32_t level)
{
    if (settings == nullptr)
        return;
    const bool low = level == 0;
    if (auto* rfb = queryInterfaceAs<RFBSettings>(settings)) {
        if (rfb->isAppleServer()) {
            NLog(kTag, nullptr, kNLogDebug, low ? "quality 0: apple bw." : "quality 1: apple adaptive.");
            rfb->setAppleQualityLevel(low ? NSTR("apple.qualityLevelBlackAndWhite") : NSTR("apple.qualityLevelHigh"));
        } else {
            NLog(kTag, nullptr, kNLogDebug, low ? "quality 0: bpp 8." : "quality 1: bpp 32.");
            rfb->setPreferredBpp(NNumber::numberWithInt(low ? 8 : 32).get());
        }
    } else if (queryInterfaceAs<ZVPSettings>(settings)) {
        NLog(kTag, nullptr, kNLogDebug, low ? "quality 0: smooth." : "quality 1: balanced.");
        settings->setValueForKey(
            low ? NSTR("zvp.qualityLevel.smooth") : NSTR("zvp.qualityLevel.balanced"), NSTR("zvp.qualityLevel"));
    }
}

void ZVMultiViewerConnection::establish()
{
    NLog(kTag, nullptr, kNLogDebug, "{%p} establishing.", static_cast<const void*>(this));
    NSmartPtr<ZVMultiViewerHost> host = ZVMultiViewerHost::instance();
    NSmartPtr<ZVRemoteConnectionInitArgs> args = ZVRemoteConnectionInitArgs::create();
    args->settings = m_settings;
    if (NSmartPtr<NString> uid = m_settings->commonCredentialUID())
        args->commonCredential = host->commonCredentialByUid(uid, true);
    // A computer names a stored SSH server, or keeps its tunnel in its own keys.
    if (NSmartPtr<NString> uid = m_settings->sshTunnelUID())
        args->sshTunnelSettings = host->sshServerByUid(uid, true);
    else
        args->sshTunnelSettings = m_settings->inlineSSHTunnelSettings();
    if (NSmartPtr<NString> uid = m_settings->stringForKey(NSTR("rdpTsg.UID")))
        args->rdGatewaySettings = host->rdGatewayByUid(uid, true);
    args->serverListOptions = host->startOptions();
    args->options = kZVMultiViewerConnectionOptions;

    if (m_connection) {
        m_connection->cancel();
        unsubscribe();
    }
    m_connection = ZVRemoteConnection::create(args.get());
    if (!m_connection) {
        // Nothing takes these settings: the item stops as a failed connection.
        NLog(kTag, nullptr, kNLogWarn, "{%p} no connection accepts the settings.", static_cast<const void*>(this));
        m_isCanceled = true;
        if (m_delegate)
            m_delegate->connectionError(this, -1, nullptr);
        return;
    }
    subscribe();
    m_connection->start();
}

void ZVMultiViewerConnection::subscribe()
{
    ZVRemoteConnection* connection = m_connection.get();
    connection->errorOccurred.add(this, &ZVMultiViewerConnection::evError);
    connection->authenticationFinished.add(this, &ZVMultiViewerConnection::evAuthResult);
    connection->framebufferProgress.add(this, &ZVMultiViewerConnection::evFramebufferProgress);
    connection->framebufferValidated.add(this, &ZVMultiViewerConnection::evFramebufferValidated);
    connection->reconnecting.add(this, &ZVMultiViewerConnection::evReconnecting);
    connection->reconnectFinished.add(this, &ZVMultiViewerConnection::evReconnectFinished);
    connection->desktopResized.add(this, &ZVMultiViewerConnection::evDesktopResized);
    m_rfb = queryInterfaceAs<MZVRemoteConnectionRFB>(connection);
    if (m_rfb) {
        m_rfb->securityTypeRequested.add(this, &ZVMultiViewerConnection::evSecurityTypeRequested);
        m_rfb->sessionSelectionWaiting.add(this, &ZVMultiViewerConnection::evSessionSelectWaiting);
        m_rfb->sessionSelectionRequested.add(this, &ZVMultiViewerConnection::evSessionSelectRequested);
        m_rfb->sessionSelectionFailed.add(this, &ZVMultiViewerConnection::evSessionSelectFailed);
    }
    m_ssh = sshConnector();
    if (m_ssh) {
        m_ssh->establishing.add(this, &ZVMultiViewerConnection::evSSHEstablishing);
        m_ssh->passphraseNeeded.add(this, &ZVMultiViewerConnection::evSSHPassphrase);
        m_ssh->passwordNeeded.add(this, &ZVMultiViewerConnection::evSSHPassword);
    }
    m_zvp = queryInterfaceAs<MZVRemoteConnectionZVP>(connection);
    if (m_zvp) {
        m_zvp->credentialsRequested.add(this, &ZVMultiViewerConnection::evZVPAuthType);
        m_zvp->sessionSelectionRequested.add(this, &ZVMultiViewerConnection::evZVPSessions);
    }
    m_apple = queryInterfaceAs<MZVAppleRFBFeatures>(connection);
    if (m_apple)
        m_apple->appleUserInfoReceived.add(this, &ZVMultiViewerConnection::evAppleUserInfo);
}

void ZVMultiViewerConnection::unsubscribe()
{
    if (m_ssh)
        m_ssh->removeAllListeners();
    if (m_connection)
        m_connection->removeAllListeners();
    m_ssh = nullptr;
    m_rfb = nullptr;
    m_zvp = nullptr;
    m_apple = nullptr;
}

NSmartPtr<ZVConnectorSSH> ZVMultiViewerConnection::sshConnector() const
{
    if (!m_connection)
        return nullptr;
    NSmartPtr<ZVRemoteConnector> connector = m_connection->connector().as<ZVRemoteConnector>();
    return connector ? connector->sshConnector() : nullptr;
}

void ZVMultiViewerConnection::attachRenderer(MZVPRenderer* renderer)
{
    if (m_connection)
        m_connection->setRenderer(renderer);
}

void ZVMultiViewerConnection::drop()
{
    NLog(kTag, nullptr, kNLogDebug, "{%p} dropping.", static_cast<const void*>(this));
    m_isCanceled = true;
    if (m_connection)
        m_connection->cancel();
    // Events queued before now are filtered by the cancelled state; later ones find no subscriber.
    unsubscribe();
}

void ZVMultiViewerConnection::setQuality(int32_t level)
{
    NLog(kTag, nullptr, kNLogDebug, "{%p} setting quality level to %d.", static_cast<const void*>(this), level);
    if (m_isCanceled) {
        NLog(kTag, nullptr, kNLogDebug, "connection is in canceled state, ignore.");
        return;
    }
    if (m_isLive && m_connection) {
        NLog(kTag, nullptr, kNLogDebug, "applying now.");
        auto* live = queryInterfaceAs<MZVLiveSettings>(m_connection.get());
        NSmartPtr<RFBServerSettings> settings = live ? live->liveSettings() : m_connection->settings();
        applyQuality(settings, level);
        if (live)
            live->applyLiveSettings(settings);
        else
            m_connection->applyLiveSettings();
        return;
    }
    NLog(kTag, nullptr, kNLogDebug, "deferring.");
    m_info->setObject(NNumber::numberWithInt(level), NSTR("deferredQuality"));
}

void ZVMultiViewerConnection::applyDeferredQuality()
{
    NSmartPtr<NNumber> deferred = m_info->numberObjectForKey(NSTR("deferredQuality"));
    if (!deferred)
        return;
    NLog(kTag, nullptr, kNLogDebug, "applying deferred quality.");
    // Applied once: a later reconnection must not bring back a level the user has since changed.
    m_info->removeObjectForKey(NSTR("deferredQuality"));
    setQuality(deferred->intValue());
}

void ZVMultiViewerConnection::setServerScale(uint32_t displayId, float scale)
{
    NLog(
        kTag, nullptr, kNLogDebug, "{%p} setting server scale to %.3f.", static_cast<const void*>(this), double(scale));
    if (m_isCanceled || !m_connection) {
        NLog(kTag, nullptr, kNLogDebug, "connection is in canceled state, ignore.");
        return;
    }
    (void)m_connection->setServerScaleForDisplay(displayId, scale);
}

void ZVMultiViewerConnection::moveMouse()
{
    NLog(kTag, nullptr, kNLogDebug, "{%p} moving mouse to wake screensaver.", static_cast<const void*>(this));
    if (m_isCanceled || !m_connection) {
        NLog(kTag, nullptr, kNLogDebug, "connection is in canceled state, ignore.");
        return;
    }
    (void)m_connection->sendPointerEvent(0, 1, 1, 0);
    (void)m_connection->sendPointerEvent(0, 0, 0, 0);
}

void ZVMultiViewerConnection::continueWithSecurity(
    int32_t type, const NString* userName, const NString* password, bool store)
{
    NLog(kTag, nullptr, kNLogDebug, "{%p} continuing with security.", static_cast<const void*>(this));
    if (m_rfb)
        m_rfb->setCredentials(type, userName, password, store);
}

void ZVMultiViewerConnection::continueWithSessionSelect(bool useVirtual)
{
    NLog(kTag, nullptr, kNLogDebug, "{%p} continuing with session select, virtual: %d.", static_cast<const void*>(this),
        int32_t(useVirtual));
    if (m_rfb)
        m_rfb->sendScreenSharingCommand(useVirtual);
}

void ZVMultiViewerConnection::continueWithSSHPassphrase(const NString* passphrase, bool store)
{
    NLog(kTag, nullptr, kNLogDebug, "{%p} continuing with SSH key passphrase.", static_cast<const void*>(this));
    // The tunnel keeps the answer in its SSH server entry; whether it is stored is the entry's rule.
    (void)store;
    if (NSmartPtr<ZVConnectorSSH> ssh = sshConnector())
        ssh->providePassphrase(passphrase);
}

void ZVMultiViewerConnection::continueWithSSHPassword(const NString* password, bool store)
{
    NLog(kTag, nullptr, kNLogDebug, "{%p} continuing with SSH password.", static_cast<const void*>(this));
    (void)store;
    if (NSmartPtr<ZVConnectorSSH> ssh = sshConnector())
        ssh->providePassword(password);
}

void ZVMultiViewerConnection::continueWithZVPAuth(int32_t type, NString* userName, NString* password, bool store)
{
    NLog(kTag, nullptr, kNLogDebug, "{%p} continuing with ZVP auth.", static_cast<const void*>(this));
    if (!m_zvp)
        return;
    auto credentials = nMake<ZVPClientAuthCredentials>();
    credentials->m_authType = type;
    credentials->setCredentials(userName, password);
    credentials->m_store = store;
    m_zvp->setCredentials(credentials);
}

void ZVMultiViewerConnection::continueWithZVPSessionSelect(NString* sessionId)
{
    NLog(kTag, nullptr, kNLogDebug, "{%p} continuing with ZVP session select.", static_cast<const void*>(this));
    if (m_zvp)
        m_zvp->selectSession(sessionId);
}

MZVScreenLocking* ZVMultiViewerConnection::screenLocking() const
{
    return m_connection ? queryInterfaceAs<MZVScreenLocking>(m_connection.get()) : nullptr;
}

bool ZVMultiViewerConnection::canLockScreen() const
{
    if (auto* zvp = queryInterfaceAs<ZVRemoteConnectionZVP>(m_connection.get()))
        return zvp->canLock();
    MZVScreenLocking* locking = screenLocking();
    return locking != nullptr && locking->canLockScreen();
}

bool ZVMultiViewerConnection::isControlForbidden() const
{
    return m_connection && m_connection->isControlDenied();
}

NSmartPtr<NString> ZVMultiViewerConnection::lastErrorText() const
{
    if (!m_connection)
        return nullptr;
    NSmartPtr<NObject> error = m_connection->lastError();
    return error.as<NString>();
}

// ---- events: queued to the main run loop, handled there in the order they were fired

void ZVMultiViewerConnection::queue(std::function<void()> call)
{
    NSmartPtr<ZVMultiViewerConnection> self(this);
    NSelector::performOnRunLoop(NSelector::withFunction([self, call = std::move(call)] {
        if (self->m_isCanceled || self->m_delegate == nullptr)
            return;
        call();
    }).get(),
        nullptr, false);
}

void ZVMultiViewerConnection::evError(ZVRemoteConnection*, int32_t code)
{
    NLog(kTag, nullptr, kNLogDebug, "{%p} CALLBACK: error: %s (%d).", static_cast<const void*>(this), NResultText(code),
        code);
    queue([this, code] {
        m_isCanceled = true;
        m_delegate->connectionError(this, code, lastErrorText());
    });
}

void ZVMultiViewerConnection::evAuthResult(ZVRemoteConnection*, int32_t code)
{
    NLog(kTag, nullptr, kNLogDebug, "{%p} CALLBACK: auth result: %s (%d).", static_cast<const void*>(this),
        NResultText(code), code);
    queue([this, code] {
        if (code != 0) {
            m_delegate->connectionAuthError(this, code, lastErrorText());
            return;
        }
        m_delegate->connectionInitDone(this);
        if (m_isCanceled || !m_connection)
            return;
        m_connection->continueWithInit();
        m_isLive = true;
        applyDeferredQuality();
    });
}

void ZVMultiViewerConnection::evFramebufferProgress(ZVRemoteConnection*, int64_t percent)
{
    NLog(kTag, nullptr, kNLogDebug, "{%p} CALLBACK: fb fetching progress %d %%.", static_cast<const void*>(this),
        int32_t(percent));
    queue([this, percent] { m_delegate->connectionFramebufferProgress(this, int32_t(percent)); });
}

void ZVMultiViewerConnection::evFramebufferValidated(ZVRemoteConnection*)
{
    NLog(kTag, nullptr, kNLogDebug, "{%p} CALLBACK: fb validated.", static_cast<const void*>(this));
    queue([this] {
        if (m_connection)
            m_connection->continueWithInit();
        m_delegate->connectionFramebufferValidated(this);
    });
}

void ZVMultiViewerConnection::evReconnecting(ZVRemoteConnection*, NString*, NString*)
{
    NLog(kTag, nullptr, kNLogDebug, "{%p} CALLBACK: autoreconnect starting.", static_cast<const void*>(this));
    queue([this] {
        m_isLive = false;
        m_delegate->connectionAutoreconnectStarted(this);
    });
}

void ZVMultiViewerConnection::evReconnectFinished(ZVRemoteConnection*)
{
    NLog(kTag, nullptr, kNLogDebug, "{%p} CALLBACK: autoreconnect finished.", static_cast<const void*>(this));
    queue([this] {
        m_isLive = true;
        applyDeferredQuality();
        if (!m_isCanceled)
            m_delegate->connectionAutoreconnectFinished(this);
    });
}

void ZVMultiViewerConnection::evDesktopResized(ZVRemoteConnection*, int64_t width, int64_t height)
{
    NLog(kTag, nullptr, kNLogDebug, "{%p} CALLBACK: size changed to %d x %d.", static_cast<const void*>(this),
        int32_t(width), int32_t(height));
    queue([this] { m_delegate->connectionFramebufferReloadStarted(this); });
}

void ZVMultiViewerConnection::evSecurityTypeRequested(MZVRemoteConnectionRFB*, NArray* types)
{
    NLog(kTag, nullptr, kNLogDebug, "{%p} CALLBACK: request security type, available:", static_cast<const void*>(this));
    NSmartPtr<NArray> held(types);
    queue([this, held] { m_delegate->connectionRequestsSecurityType(this, held); });
}

void ZVMultiViewerConnection::evSessionSelectWaiting(MZVRemoteConnectionRFB*)
{
    NLog(kTag, nullptr, kNLogDebug, "{%p} CALLBACK: Session Select waiting.", static_cast<const void*>(this));
    queue([this] { m_delegate->connectionSessionSelectWaiting(this); });
}

void ZVMultiViewerConnection::evSessionSelectRequested(
    MZVRemoteConnectionRFB*, NString* user, bool wouldAsk, bool wouldLogin)
{
    NLog(kTag, nullptr, kNLogDebug,
        "{%p} CALLBACK: Session Select request phase, userOnConsole %s, wouldAsk %d, wouldLogin %d.",
        static_cast<const void*>(this), user ? user->UTF8String() : "NULL", int32_t(wouldAsk), int32_t(wouldLogin));
    NSmartPtr<NString> held(user);
    queue([this, held, wouldAsk, wouldLogin] {
        m_delegate->connectionRequestsSessionSelect(this, held, wouldAsk, wouldLogin);
    });
}

void ZVMultiViewerConnection::evSessionSelectFailed(MZVRemoteConnectionRFB*)
{
    NLog(kTag, nullptr, kNLogDebug, "{%p} CALLBACK: Session Select failed.", static_cast<const void*>(this));
    queue([this] { m_delegate->connectionSessionSelectFailed(this); });
}

void ZVMultiViewerConnection::evSSHEstablishing(ZVConnectorSSH*)
{
    NLog(kTag, nullptr, kNLogDebug, "{%p} CALLBACK: establishing SSH tunnel.", static_cast<const void*>(this));
    queue([this] { m_delegate->connectionEstablishingSSH(this); });
}

void ZVMultiViewerConnection::evSSHPassphrase(ZVConnectorSSH*)
{
    NLog(kTag, nullptr, kNLogDebug, "{%p} CALLBACK: request SSH private key passphrase.",
        static_cast<const void*>(this));
    queue([this] { m_delegate->connectionRequestsSSHPassphrase(this); });
}

void ZVMultiViewerConnection::evSSHPassword(ZVConnectorSSH*)
{
    NLog(kTag, nullptr, kNLogDebug, "{%p} CALLBACK: request SSH password.", static_cast<const void*>(this));
    queue([this] { m_delegate->connectionRequestsSSHPassword(this); });
}

void ZVMultiViewerConnection::evZVPAuthType(MZVRemoteConnectionZVP*, NArray* types)
{
    NLog(kTag, nullptr, kNLogDebug, "{%p} CALLBACK: request ZVP auth type.", static_cast<const void*>(this));
    NSmartPtr<NArray> held(types);
    queue([this, held] { m_delegate->connectionRequestsZVPAuthType(this, held); });
}

void ZVMultiViewerConnection::evZVPSessions(MZVRemoteConnectionZVP*, NArray* sessions)
{
    NLog(kTag, nullptr, kNLogDebug, "{%p} CALLBACK: request ZVP sesssel.", static_cast<const void*>(this));
    NSmartPtr<NArray> held(sessions);
    queue([this, held] { m_delegate->connectionRequestsZVPSession(this, held); });
}

void ZVMultiViewerConnection::evAppleUserInfo(MZVAppleRFBFeatures*, NString* name, NObject* picture)
{
    NLog(kTag, nullptr, kNLogDebug, "{%p} CALLBACK: received Apple UserInfo.", static_cast<const void*>(this));
    NSmartPtr<NString> heldName(name);
    NSmartPtr<NObject> heldPicture(picture);
    queue([this, heldName, heldPicture] { m_delegate->connectionAppleUserInfo(this, heldName, heldPicture); });
}
