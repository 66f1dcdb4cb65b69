#include "viewer/multiviewer/ZVMVController.h"

#include <cstring>

#include "CvShared/core/NLogger.h"
#include "CvShared/core/NSelector.h"
#include "CvShared/platform/NAppSettings.h"
#include "CvShared/text/NLocalization.h"
#include "session/ZVPLayer.h"
#include "settings/ZVCloudSettings.h"
#include "settings/ZVKeyStrings.h"
#include "settings/protocols/RFBSettings.h"
#include "settings/protocols/ZVPSettings.h"
#include "viewer/multiviewer/ZVMultiViewerHost.h"
#include "vnc/RFBConnection.h"

namespace {

constexpr const char kTag[] = "MVController";
constexpr const char kStatusComment[] = "[Desktop] MultiViewer - item status string";

NSmartPtr<NString> status(const char* text)
{
    return NLocalizedString(text, kStatusComment);
}

bool isText(const NString* text, const char* expected)
{
    return text != nullptr && std::strcmp(text->UTF8String(), expected) == 0;
}

} // namespace

ZVMVController::ZVMVController()
    : m_servers(NMutableArray::array())
    , m_leftOut(NMutableArray::array())
    , m_connections(NMutableArray::array())
    , m_options(NMutableDictionary::dictionary())
{
    NLog(kTag, this, kNLogDebug, "constructor.");
}

ZVMVController::ZVMVController(NArray* servers)
    : ZVMVController()
{
    setUp(servers);
}

void ZVMVController::setUp(NArray* settingsList)
{
    for (uint64_t i = 0; settingsList != nullptr && i < settingsList->count(); ++i) {
        auto* settings = queryInterfaceAs<RFBServerSettings>(settingsList->rawObjectAtIndex(i));
        if (settings == nullptr)
            continue;
        if (!isSuitable(settings)) {
            NLog(kTag, this, kNLogDebug, "bad conn type: %N.", settings->connectionType().get());
            m_leftOut->addObject(settings);
            continue;
        }
        m_servers->addObject(settings);
    }
}

ZVMVController::~ZVMVController()
{
    NLog(kTag, this, kNLogDebug, "dtor {%p}.", static_cast<const void*>(this));
    m_isDying = true;
    for (uint64_t i = 0; i < m_connections->count(); ++i)
        static_cast<ZVMultiViewerConnection*>(m_connections->rawObjectAtIndex(i))->drop();
    // The window's closing comes back as wantToClose, which then finds no bridge and asks nothing.
    if (NSmartPtr<ZVMVBridge> viewer = std::move(m_viewer)) {
        viewer->close();
        viewer->setController(nullptr);
    }
}

bool ZVMVController::isSuitable(RFBServerSettings* settings) const
{
    NSmartPtr<NString> type = settings->connectionType();
    return isText(type, "connectionTypeVNC") || isText(type, "connectionTypeZVP");
}

NSmartPtr<NString> ZVMVController::titleForSettings(RFBServerSettings* settings) const
{
    NSmartPtr<NNumber> titleType = m_options->numberObjectForKey(NSTR("multiViewerServerTitleType"));
    return titleType && titleType->intValue() != 0 ? settings->address() : settings->name();
}

int32_t ZVMVController::quality() const
{
    NSmartPtr<NNumber> level = m_options->numberObjectForKey(NSTR("multiViewerImageQuality"));
    return level ? level->intValue() : 1;
}

ZVMultiViewerConnection* ZVMVController::connectionAt(int32_t index) const
{
    return isItem(index) ? static_cast<ZVMultiViewerConnection*>(m_connections->rawObjectAtIndex(uint64_t(index)))
                         : nullptr;
}

int32_t ZVMVController::indexOf(const ZVMultiViewerConnection* connection) const
{
    for (uint64_t i = 0; i < m_connections->count(); ++i)
        if (m_connections->rawObjectAtIndex(i) == connection)
            return int32_t(i);
    return -1;
}

int32_t ZVMVController::itemAction(int32_t index) const
{
    ZVMultiViewerConnection* connection = connectionAt(index);
    NSmartPtr<NNumber> action = connection ? connection->info()->numberObjectForKey(NSTR("action")) : nullptr;
    return action ? action->intValue() : -1;
}

// ---- start

bool ZVMVController::start()
{
    NLog(kTag, this, kNLogDebug, "starting.");
    NSmartPtr<NAppSettings> store = NAppSettings::shared();
    m_options = NMutableDictionary::dictionary();
    for (const char* key : { "multiViewerGridItemWidth", "multiViewerSlideshowPeriod" })
        m_options->setObject(
            NNumber::numberWithDouble(NAppSettings::doubleForKey(store, NString::stringWithUTF8String(key))),
            NString::stringWithUTF8String(key));
    for (const char* key : { "multiViewerShowServerInfo", "multiViewerShowUserIcon", "multiViewerMoveMouseOnConnect" })
        m_options->setObject(
            NNumber::numberWithBool(NAppSettings::boolForKey(store, NString::stringWithUTF8String(key))),
            NString::stringWithUTF8String(key));
    for (const char* key : { "multiViewerServerTitleType", "multiViewerImageQuality" })
        m_options->setObject(NNumber::numberWithInt(NAppSettings::intForKey(store, NString::stringWithUTF8String(key))),
            NString::stringWithUTF8String(key));

    m_viewer = ZVMVBridge::create(this);
    NSmartPtr<NMutableDictionary> properties = m_options->mutableCopy().as<NMutableDictionary>();
    properties->setObject(NNumber::numberWithInt(int32_t(m_servers->count())), NSTR("initialItemsCount"));
    if (!m_viewer || !m_viewer->activate(properties)) {
        NLog(kTag, this, kNLogDebug, "viewer failed to activate.");
        // Never in the application controller's list: the closing window must not ask to be removed.
        if (NSmartPtr<ZVMVBridge> viewer = std::move(m_viewer)) {
            viewer->setController(nullptr);
            viewer->close();
        }
        return false;
    }

    for (uint64_t i = 0; i < m_servers->count(); ++i) {
        auto* settings = static_cast<RFBServerSettings*>(m_servers->rawObjectAtIndex(i));
        NLog(kTag, this, kNLogDebug, "creating connection to %N.", settings->name().get());
        NSmartPtr<ZVMultiViewerConnection> connection = makeConnection(settings);
        m_connections->addObject(connection);
        const int32_t index = int32_t(i);
        setItemAction(index, kZVMVItemWorking);
        m_viewer->setItemTitle(index, titleForSettings(settings));
        setItemStatus(index, status("Connecting..."), true, false);
    }
    updateEmptyState(true);
    tellLeftOut(m_leftOut);
    NSmartPtr<ZVMVController> self(this);
    // The next turn of the run loop: the window and its items show before any connection work.
    NSelector::performAfterDelay(NSelector::withFunction([self] { self->establishConnections(); }).get(), 0.0);
    m_isStarted = true;
    return true;
}

NSmartPtr<ZVMultiViewerConnection> ZVMVController::makeConnection(RFBServerSettings* settings)
{
    // The item writes its quality into its settings: the caller's object stays as it was.
    NSmartPtr<RFBServerSettings> own = RFBServerSettings::copySettings(settings);
    return nMake<ZVMultiViewerConnection>(this, own ? own.get() : settings, quality());
}

void ZVMVController::establishConnections()
{
    if (m_isDying)
        return;
    NLog(kTag, this, kNLogDebug, "establishing connections.");
    for (int32_t i = 0; i < itemCount(); ++i)
        establishItem(i);
}

void ZVMVController::establishItem(int32_t index)
{
    NSmartPtr<ZVMultiViewerConnection> connection(connectionAt(index));
    if (!connection)
        return;
    connection->establish();
    // An item whose connection failed at once may have gone meanwhile.
    if (m_viewer && indexOf(connection) >= 0)
        connection->attachRenderer(m_viewer->rendererForItem(indexOf(connection)));
}

// ---- status and actions

void ZVMVController::setItemStatus(int32_t index, NString* text, bool spinner, bool icon)
{
    if (!m_viewer || !isItem(index))
        return;
    m_viewer->setItemSubtitle(index, text);
    m_viewer->setItemSpinnerVisible(index, spinner);
    m_viewer->setItemIconVisible(index, icon);
}

void ZVMVController::setItemAction(int32_t index, int32_t action)
{
    if (ZVMultiViewerConnection* connection = connectionAt(index))
        connection->info()->setObject(NNumber::numberWithInt(action), NSTR("action"));
}

void ZVMVController::updateItemActions(int32_t index)
{
    ZVMultiViewerConnection* connection = connectionAt(index);
    if (!m_viewer || !connection)
        return;
    const bool live = itemAction(index) == kZVMVItemLive;
    bool canCurtain = connection->canLockScreen();
    bool canControl = true;
    if (connection->connection()) {
        const bool forbidden = connection->isControlForbidden();
        canControl = !forbidden;
        canCurtain = canCurtain && !forbidden;
    }
    m_viewer->setItemActions(live, live && canControl, live && canCurtain, index);
}

void ZVMVController::tellLeftOut(NArray* leftOut)
{
    // With no item at all the window's label says it already.
    if (!m_viewer || leftOut == nullptr || leftOut->count() == 0 || itemCount() == 0)
        return;
    std::string names;
    for (uint64_t i = 0; i < leftOut->count(); ++i) {
        NSmartPtr<NString> title = titleForSettings(static_cast<RFBServerSettings*>(leftOut->rawObjectAtIndex(i)));
        names += (names.empty() ? "" : ", ") + std::string(title ? title->UTF8String() : "");
    }
    NSmartPtr<NString> format = NLocalizedString("Not shown: %@.", "[Desktop] MultiViewer - notice title");
    std::string title = format->stdString();
    if (size_t at = title.find("%@"); at != std::string::npos)
        title.replace(at, 2, names);
    m_viewer->showNotice(NString::stringWithStdString(title),
        NLocalizedString("You can only observe via OMRA or VNC connections.", "[Desktop] MultiViewer - error label"));
}

void ZVMVController::updateEmptyState(bool atStart)
{
    if (!m_viewer)
        return;
    if (m_connections->count() == 0) {
        const char* text
            = atStart ? "No suitable computers. You can only observe via OMRA or VNC connections." : "No computers";
        m_viewer->setErrorString(NLocalizedString(text, "[Desktop] MultiViewer - error label"));
    } else {
        m_viewer->setErrorString(nullptr);
    }
    m_viewer->setItemCount(itemCount(), false);
}

// ---- connection callbacks

int32_t ZVMVController::callbackIndex(ZVMultiViewerConnection* connection, const char* log)
{
    if (log != nullptr)
        NLog(kTag, this, kNLogDebug, "%s", log);
    if (m_isDying) {
        NLog(kTag, this, kNLogDebug, "controller is dying, ignore.");
        return -1;
    }
    return indexOf(connection);
}

void ZVMVController::connectionError(ZVMultiViewerConnection* connection, int32_t code, NString* message)
{
    NLog(kTag, this, kNLogDebug, "connection: error: %d.", code);
    const int32_t index = callbackIndex(connection, nullptr);
    if (index < 0)
        return;
    NSmartPtr<NString> details;
    if (message) {
        NSmartPtr<NString> noReturns = message->stringByReplacingOccurrencesOfString(NSTR("\r"), NSTR(""));
        details = noReturns->stringByReplacingOccurrencesOfString(NSTR("\n"), NSTR(" "));
    }
    setItemStatus(index, ZVKeyStrings::errorMessageForCode(code, details), false, true);
    setItemAction(index, kZVMVItemStopped);
    updateItemActions(index);
}

void ZVMVController::connectionAuthError(ZVMultiViewerConnection* connection, int32_t code, NString*)
{
    NLog(kTag, this, kNLogDebug, "connection: auth error: %d.", code);
    const int32_t index = callbackIndex(connection, nullptr);
    if (index < 0)
        return;
    // The two failures of a common credential: the next attempt goes without it.
    reconnectItem(index, code == -2062 || code == -2061);
}

void ZVMVController::connectionInitDone(ZVMultiViewerConnection* connection)
{
    const int32_t index = callbackIndex(connection, "connection: init done.");
    if (index < 0)
        return;
    setItemStatus(index, status("Receiving screen"), true, false);
    setItemAction(index, kZVMVItemWorking);
    updateItemActions(index);
}

void ZVMVController::connectionFramebufferProgress(ZVMultiViewerConnection* connection, int32_t percent)
{
    NLog(kTag, this, kNLogDebug, "connection: fb fetching progress: %d %%.", percent);
    const int32_t index = callbackIndex(connection, nullptr);
    if (index < 0)
        return;
    setItemStatus(index, NString::stringWithFormat(status("Receiving: %d %%...").get(), percent), true, false);
    setItemAction(index, kZVMVItemWorking);
    updateItemActions(index);
}

void ZVMVController::connectionFramebufferValidated(ZVMultiViewerConnection* connection)
{
    const int32_t index = callbackIndex(connection, "connection: fb validated.");
    if (index < 0)
        return;
    setItemStatus(index, connection->info()->stringObjectForKey(NSTR("username")), false, false);
    setItemAction(index, kZVMVItemLive);
    updateItemActions(index);
    NSmartPtr<NNumber> nudge = m_options->numberObjectForKey(NSTR("multiViewerMoveMouseOnConnect"));
    if (nudge && nudge->boolValue())
        connection->moveMouse();
    if (!connection->connection())
        return;
    NSmartPtr<RFBServerSettings> settings = connection->connection()->settings();
    if (!settings)
        return;
    // Secrets whose store flag is off stay out of the keychain.
    settings->dropUnstoredSecrets();
    ZVMultiViewerHost::instance()->saveServerAndNotify(settings);
}

void ZVMVController::connectionAutoreconnectStarted(ZVMultiViewerConnection* connection)
{
    const int32_t index = callbackIndex(connection, "connection: autoreconnect started.");
    if (index < 0)
        return;
    setItemStatus(index, status("Reconnecting..."), true, false);
    setItemAction(index, kZVMVItemWorking);
    updateItemActions(index);
}

void ZVMVController::connectionAutoreconnectFinished(ZVMultiViewerConnection* connection)
{
    const int32_t index = callbackIndex(connection, "connection: autoreconnect finished.");
    if (index < 0)
        return;
    setItemStatus(index, connection->info()->stringObjectForKey(NSTR("username")), false, false);
    setItemAction(index, kZVMVItemLive);
    updateItemActions(index);
}

void ZVMVController::connectionRequestsSecurityType(ZVMultiViewerConnection* connection, NArray* types)
{
    const int32_t index = callbackIndex(connection, "connection: requesting security type.");
    if (index < 0)
        return;
    setItemStatus(index, status("Waiting for authentication"), true, false);
    setItemAction(index, kZVMVItemWorking);
    updateItemActions(index);
    NSmartPtr<NMutableDictionary> request = newRequest(connection, kZVMVRequestSecurityType);
    request->setObject(connection->settings(), NSTR("settings"));
    // 32 asks the remote user through the other Apple type; the sheet never offers it.
    NSmartPtr<NMutableArray> available = NMutableArray::array();
    for (uint64_t i = 0; types != nullptr && i < types->count(); ++i) {
        NSmartPtr<NNumber> type = types->objectAtIndex(i).as<NNumber>();
        if (type && type->intValue() != 32)
            available->addObject(type);
    }
    request->setObject(available, NSTR("availableTypes"));
    addPendingRequest(connection, request);
}

void ZVMVController::connectionSessionSelectWaiting(ZVMultiViewerConnection* connection)
{
    const int32_t index = callbackIndex(connection, "connection: sesssel waiting.");
    if (index < 0)
        return;
    setItemStatus(index, status("Waiting for session selection"), true, false);
    setItemAction(index, kZVMVItemWorking);
    updateItemActions(index);
}

void ZVMVController::connectionRequestsSessionSelect(
    ZVMultiViewerConnection* connection, NString* userOnConsole, bool wouldAsk, bool wouldLogin)
{
    const int32_t index = callbackIndex(connection, "connection: requesting sesssel.");
    if (index < 0)
        return;
    setItemStatus(index, status("Waiting for session selection"), true, false);
    setItemAction(index, kZVMVItemWorking);
    updateItemActions(index);
    NSmartPtr<NMutableDictionary> request = newRequest(connection, kZVMVRequestSessionSelect);
    if (userOnConsole)
        request->setObject(userOnConsole, NSTR("userOnConsole"));
    request->setObject(NNumber::numberWithBool(wouldAsk), NSTR("wouldAsk"));
    request->setObject(NNumber::numberWithBool(wouldLogin), NSTR("wouldLogin"));
    NSmartPtr<NString> user;
    if (auto* rfb = queryInterfaceAs<RFBSettings>(connection->settings()))
        user = rfb->appleUsername();
    request->setObject(user ? user.get() : NSTR(""), NSTR("userLoggingIn"));
    addPendingRequest(connection, request);
}

void ZVMVController::connectionSessionSelectFailed(ZVMultiViewerConnection* connection)
{
    const int32_t index = callbackIndex(connection, "connection: sesssel failed.");
    if (index < 0)
        return;
    setItemStatus(index, status("Failed to select a session"), false, true);
    setItemAction(index, kZVMVItemStopped);
    updateItemActions(index);
}

void ZVMVController::connectionEstablishingSSH(ZVMultiViewerConnection* connection)
{
    const int32_t index = callbackIndex(connection, "connection: ssh establishing.");
    if (index < 0)
        return;
    setItemStatus(index, status("Establishing SSH tunnel"), true, false);
    setItemAction(index, kZVMVItemWorking);
    updateItemActions(index);
}

void ZVMVController::connectionRequestsSSHPassphrase(ZVMultiViewerConnection* connection)
{
    const int32_t index = callbackIndex(connection, "connection: ssh requesting key passphrase.");
    if (index < 0)
        return;
    setItemStatus(index, status("Waiting for SSH key passphrase"), true, false);
    setItemAction(index, kZVMVItemWorking);
    updateItemActions(index);
    NSmartPtr<NMutableDictionary> request = newRequest(connection, kZVMVRequestSSHPassphrase);
    request->setObject(NNumber::numberWithBool(connection->settings()->sshTunnelNeedStoreAuth()), NSTR("storeAuth"));
    addPendingRequest(connection, request);
}

void ZVMVController::connectionRequestsSSHPassword(ZVMultiViewerConnection* connection)
{
    const int32_t index = callbackIndex(connection, "connection: ssh requesting password.");
    if (index < 0)
        return;
    setItemStatus(index, status("Waiting for SSH password"), true, false);
    setItemAction(index, kZVMVItemWorking);
    updateItemActions(index);
    NSmartPtr<NMutableDictionary> request = newRequest(connection, kZVMVRequestSSHPassword);
    request->setObject(NNumber::numberWithBool(connection->settings()->sshTunnelNeedStoreAuth()), NSTR("storeAuth"));
    addPendingRequest(connection, request);
}

void ZVMVController::connectionRequestsZVPAuthType(ZVMultiViewerConnection* connection, NArray* types)
{
    const int32_t index = callbackIndex(connection, "connection: requesting zvp auth type.");
    if (index < 0)
        return;
    setItemStatus(index, status("Waiting for authentication"), true, false);
    setItemAction(index, kZVMVItemWorking);
    updateItemActions(index);
    NSmartPtr<NMutableDictionary> request = newRequest(connection, kZVMVRequestZVPAuthType);
    request->setObject(connection->settings(), NSTR("settings"));
    // 3 asks the remote user through the other confirming type; the sheet never offers it.
    NSmartPtr<NMutableArray> available = NMutableArray::array();
    for (uint64_t i = 0; types != nullptr && i < types->count(); ++i) {
        NSmartPtr<NNumber> type = types->objectAtIndex(i).as<NNumber>();
        if (type && type->intValue() != 3)
            available->addObject(type);
    }
    request->setObject(available, NSTR("availableTypes"));
    addPendingRequest(connection, request);
}

void ZVMVController::connectionRequestsZVPSession(ZVMultiViewerConnection* connection, NArray* sessions)
{
    const int32_t index = callbackIndex(connection, nullptr);
    if (index < 0)
        return;
    setItemStatus(index, status("Waiting for session selection"), true, false);
    setItemAction(index, kZVMVItemWorking);
    updateItemActions(index);
    NSmartPtr<NMutableDictionary> request = newRequest(connection, kZVMVRequestZVPSession);
    NSmartPtr<NArray> shown = ZVMultiViewerHost::instance()->displaySessions(sessions);
    request->setObject(shown ? shown.get() : NMutableArray::array().get(), NSTR("sessions"));
    addPendingRequest(connection, request);
}

void ZVMVController::connectionFramebufferReloadStarted(ZVMultiViewerConnection* connection)
{
    const int32_t index = callbackIndex(connection, "connection: fb reload started.");
    if (index < 0 || !m_viewer)
        return;
    m_viewer->startItemFramebufferReload(index);
}

void ZVMVController::connectionAppleUserInfo(ZVMultiViewerConnection* connection, NString* userName, NObject* picture)
{
    const int32_t index = callbackIndex(connection, "connection: Apple UserInfo received.");
    if (index < 0)
        return;
    if (userName)
        connection->info()->setObject(userName, NSTR("username"));
    if (m_viewer)
        m_viewer->setItemUserIcon(index, picture);
}

// ---- item operations

void ZVMVController::reconnectItem(int32_t index, bool dropCommonCredential)
{
    NSmartPtr<ZVMultiViewerConnection> old(connectionAt(index));
    if (!old)
        return;
    NLog(kTag, this, kNLogDebug, "reconnecting.");
    setItemStatus(index, status("Reconnecting..."), true, false);
    NSmartPtr<RFBServerSettings> settings = old->connection() ? old->connection()->settings() : nullptr;
    if (!settings)
        settings = old->settings();
    // The new connection asks again.
    settings->forgetPasswords();
    if (dropCommonCredential)
        settings->setValueForKey(nullptr, NSTR("commonCredentialUID"));
    old->drop();
    NSmartPtr<ZVMultiViewerConnection> replacement = nMake<ZVMultiViewerConnection>(this, settings, quality());
    m_connections->replaceObjectAtIndex(uint64_t(index), replacement);
    setItemAction(index, kZVMVItemWorking);
    // Questions of the old connection can no longer be answered.
    dropRequestsOf(old);
    establishItem(index);
    updateItemActions(indexOf(replacement));
}

void ZVMVController::openFullSession(int32_t index, bool observe, bool curtain)
{
    ZVMultiViewerConnection* connection = connectionAt(index);
    if (!connection)
        return;
    NSmartPtr<RFBServerSettings> settings = connection->connection() ? connection->connection()->settings() : nullptr;
    if (!settings)
        settings = RFBServerSettings::copySettings(connection->settings());
    if (!settings)
        return;
    // A type that asks the remote user is asked again by the session's own dialog.
    if (queryInterfaceAs<ZVPSettings>(settings.get())) {
        NSmartPtr<NNumber> type = settings->numberForKey(NSTR("zvp.authType"));
        if (type && (type->intValue() == 2 || type->intValue() == 3))
            settings->setValueForKey(nullptr, NSTR("zvp.authType"));
    }
    ZVMultiViewerHost::instance()->connectWithSettings(settings, observe, curtain, false);
}

void ZVMVController::itemObserve(int32_t index)
{
    if (m_isDying)
        return;
    NLog(kTag, this, kNLogDebug, "viewer: item observe: %d.", index);
    openFullSession(index, true, false);
}

void ZVMVController::itemControl(int32_t index)
{
    if (m_isDying)
        return;
    NLog(kTag, this, kNLogDebug, "viewer: item control: %d.", index);
    openFullSession(index, false, false);
}

void ZVMVController::itemCurtain(int32_t index)
{
    if (m_isDying)
        return;
    NLog(kTag, this, kNLogDebug, "viewer: item curtain: %d.", index);
    openFullSession(index, false, true);
}

void ZVMVController::itemRemove(int32_t index)
{
    if (m_isDying)
        return;
    NLog(kTag, this, kNLogDebug, "viewer: item remove: %d.", index);
    NSmartPtr<ZVMultiViewerConnection> connection(connectionAt(index));
    if (!connection)
        return;
    connection->drop();
    m_connections->removeObjectAtIndex(uint64_t(index));
    dropRequestsOf(connection);
    updateEmptyState(false);
}

void ZVMVController::itemSelectionChanged(int32_t index)
{
    if (m_isDying || !m_viewer)
        return;
    NLog(kTag, this, kNLogDebug, "viewer: item selection changed.");
    if (index < 0)
        m_viewer->setItemActions(false, false, false, -1);
    else
        updateItemActions(index);
    m_viewer->setRemoveEnabled(index >= 0);
}

void ZVMVController::itemDoubleClicked(int32_t index)
{
    if (m_isDying)
        return;
    NLog(kTag, this, kNLogDebug, "viewer: item double-clicked.");
    switch (itemAction(index)) {
    case kZVMVItemStopped:
        reconnectItem(index, false);
        break;
    case kZVMVItemLive:
        if (m_viewer)
            m_viewer->zoomSelectedItem();
        break;
    default:
        break;
    }
}

void ZVMVController::itemScaleChanged(int32_t index, float scale)
{
    if (m_isDying)
        return;
    NLog(kTag, this, kNLogDebug, "viewer: item scale changed.");
    ZVMultiViewerConnection* connection = connectionAt(index);
    MZVPRenderer* renderer = connection != nullptr && m_viewer ? m_viewer->rendererForItem(index) : nullptr;
    NSmartPtr<NArray> layers = renderer != nullptr ? renderer->layers() : nullptr;
    // Every display the tile draws is drawn at its scale.
    for (uint64_t i = 0; layers != nullptr && i < layers->count(); ++i) {
        if (auto* layer = queryInterfaceAs<ZVPLayer>(layers->rawObjectAtIndex(i)))
            connection->setServerScale(layer->displayId(), scale);
    }
}

void ZVMVController::droppedServers(NArray* identifiers)
{
    if (m_isDying || !m_viewer)
        return;
    NLog(kTag, this, kNLogDebug, "viewer: dropped servers.");
    std::vector<NSmartPtr<NString>> present;
    for (int32_t i = 0; i < itemCount(); ++i)
        present.push_back(connectionAt(i)->settings()->serverUid());
    NSmartPtr<ZVMultiViewerHost> host = ZVMultiViewerHost::instance();
    NSmartPtr<NMutableArray> leftOut = NMutableArray::array();
    for (uint64_t i = 0; identifiers != nullptr && i < identifiers->count(); ++i) {
        NSmartPtr<NString> uid = identifiers->objectAtIndex(i).as<NString>();
        if (!uid)
            continue;
        bool known = false;
        for (const NSmartPtr<NString>& item : present)
            known = known || (item && item->isEqual(uid));
        if (known)
            continue;
        NSmartPtr<ZVCommonSettings> found = host->findServerByUid(uid);
        if (!found) {
            NLog(kTag, this, kNLogWarn, "common settings not found: %N!", uid.get());
            continue;
        }
        NSmartPtr<RFBServerSettings> settings(queryInterfaceAs<RFBServerSettings>(found.get()));
        if (!settings) {
            if (auto* cloud = queryInterfaceAs<ZVCloudSettings>(found.get()))
                settings = cloud->defaultConnectionSettings();
        }
        if (!settings) {
            NLog(kTag, this, kNLogWarn, "settings not found: %N!", uid.get());
            continue;
        }
        if (!isSuitable(settings)) {
            NLog(kTag, this, kNLogDebug, "bad conn type: %N.", settings->connectionType().get());
            leftOut->addObject(settings);
            continue;
        }
        NSmartPtr<ZVMultiViewerConnection> connection = makeConnection(settings);
        m_connections->addObject(connection);
        const int32_t index = itemCount() - 1;
        setItemAction(index, kZVMVItemWorking);
        m_viewer->setItemCount(itemCount(), true);
        m_viewer->setItemTitle(index, titleForSettings(settings));
        setItemStatus(index, status("Connecting..."), true, false);
        establishItem(index);
    }
    updateEmptyState(false);
    tellLeftOut(leftOut);
}

void ZVMVController::optionChanged(NString* key, NNumber* value)
{
    if (m_isDying || key == nullptr || value == nullptr)
        return;
    m_options->setObject(value, key);
    NSmartPtr<NAppSettings> store = NAppSettings::shared();
    if (isText(key, "multiViewerGridItemWidth") || isText(key, "multiViewerSlideshowPeriod")) {
        NAppSettings::setDouble(store, key, value->doubleValue());
    } else if (isText(key, "multiViewerShowServerInfo") || isText(key, "multiViewerShowUserIcon")
        || isText(key, "multiViewerMoveMouseOnConnect")) {
        NAppSettings::setBool(store, key, value->boolValue());
    } else if (isText(key, "multiViewerServerTitleType")) {
        NAppSettings::setInt(store, key, value->intValue());
        for (int32_t i = 0; i < itemCount() && m_viewer; ++i) {
            ZVRemoteConnection* remote = connectionAt(i)->connection();
            NSmartPtr<RFBServerSettings> settings = remote ? remote->settings() : nullptr;
            if (settings)
                m_viewer->setItemTitle(i, titleForSettings(settings));
        }
    } else if (isText(key, "multiViewerImageQuality")) {
        NAppSettings::setInt(store, key, value->intValue());
        for (int32_t i = 0; i < itemCount(); ++i)
            connectionAt(i)->setQuality(value->intValue());
    }
    if (store)
        (void)store->synchronize();
}

void ZVMVController::wantToClose()
{
    NLog(kTag, this, kNLogDebug, "viewer: want to close.");
    m_isDying = true;
    // Closed from the destructor: the bridge is already gone and nothing holds this controller.
    if (!m_viewer)
        return;
    NSmartPtr<ZVMVController> self(this);
    NSmartPtr<ZVMVBridge> viewer = std::move(m_viewer);
    viewer->setController(nullptr);
    viewer = nullptr;
    ZVMultiViewerHost::instance()->removeMultiViewer(this);
}
