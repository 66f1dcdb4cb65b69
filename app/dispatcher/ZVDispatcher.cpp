#include "app/dispatcher/ZVDispatcher.h"

#include <filesystem>
#include <string>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNull.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/core/NResult.h"
#include "CvShared/platform/NAppSettings.h"
#include "CvShared/platform/NCommandLine.h"
#include "CvShared/platform/NSystemDirectories.h"
#include "CvShared/sockets/NSocketAddress.h"
#include "CvShared/text/NLocalization.h"
#include "CvShared/text/NURL.h"
#include "CvShared/threads/NMainThreadLoop.h"
#include "app/gate/ZVMasterPasswordController.h"
#include "keychain/NKeychain.h"
#include "net/NProxyInfo.h"
#include "net/NProxySettings.h"
#include "ngl/imaging/NBitmap.h"
#include "ngl/imaging/NImageCoding.h"
#include "ngl/imaging/NThumbnailer.h"
#include "serverlist/list/ZVServerList.h"
#include "serverlist/storage/NCloudStorageGatewaySession.h"
#include "serverlist/storage/NKeychainCloud.h"
#include "serverlist/storage/ZVServerStorage.h"
#include "serverlist/storage/ZVStorageFiles.h"
#include "settings/ZVCloudSettings.h"
#include "settings/ZVGlobalPolicy.h"
#include "settings/ZVServerInfo.h"
#include "settings/protocols/RDPSettings.h"
#include "settings/protocols/RFBSettings.h"
#include "settings/protocols/ZVPSettings.h"

N_REGISTER_CLASS(ZVDispatcher, ZVDispatcher)

namespace {

constexpr const char kTag[] = "Dispatcher";
constexpr int64_t kThumbnailSide = 290;

NSmartPtr<NString>& dataFolderOverride()
{
    static NSmartPtr<NString> folder;
    return folder;
}

NSmartPtr<NString> text(const std::string& value)
{
    return NString::stringWithStdString(value);
}

std::string stdText(const NString* value)
{
    return value != nullptr ? value->stdString() : std::string();
}

bool equalTexts(const NString* a, const NString* b)
{
    return a != nullptr && b != nullptr && a->isEqual(b);
}

// The serverUid of the settings the session's protocol connection works on, else of its own copy.
NSmartPtr<RFBServerSettings> currentSettings(const ZVServerConnection* session)
{
    NSmartPtr<ZVRemoteConnection> connection = session->remoteConnection();
    return connection != nullptr ? connection->settings() : nullptr;
}

bool isObservable(const ZVCommonSettings* settings)
{
    return queryInterfaceAs<RFBSettings>(settings) != nullptr || queryInterfaceAs<ZVPSettings>(settings) != nullptr;
}

// A gateway URL is fit when it parses with a host, over https, or over http to a loopback host only.
bool gatewayURLIsFit(const NURL* url)
{
    if (url == nullptr || url->host() == nullptr || url->host()->length() == 0)
        return false;
    const std::string scheme = stdText(url->scheme());
    if (scheme == "https")
        return true;
    if (scheme != "http")
        return false;
    const std::string host = stdText(url->host());
    if (host == "localhost" || host == "::1" || host == "[::1]")
        return true;
    NSmartPtr<NSocketEndpoint> endpoint = NSocketEndpoint::createWithString(url->host(), 1);
    return endpoint != nullptr && endpoint->address() != nullptr && endpoint->address()->isLoopback();
}

} // namespace

// ---- construction and life cycle

#ifndef ZV_GATEWAY_URL
#define ZV_GATEWAY_URL ""
#endif

NSmartPtr<NString> ZVDispatcher::defaultGatewayURL()
{
    return NString::stringWithUTF8String(ZV_GATEWAY_URL);
}

ZVDispatcher::ZVDispatcher()
    : m_keyboard(nMake<ZVKeyboardRouting>())
    , m_pendingArguments(NMutableArray::array())
{
    NLog(kTag, this, kNLogDebug, "constructor.");
}

ZVDispatcher::~ZVDispatcher()
{
    m_serverList = nullptr;
    m_localAPI = nullptr;
    m_pendingArguments = nullptr;
    m_multiViewers = nullptr;
    // The routing may outlive this controller in the key capture: it keeps none of the records.
    for (uint64_t i = 0; m_connections != nullptr && i < m_connections->count(); ++i)
        m_keyboard->removeSession(queryInterfaceAs<ZVConnection>(m_connections->rawObjectAtIndex(i)));
    m_connections = nullptr;
}

NSmartPtr<ZVDispatcher> ZVDispatcher::instance()
{
    return NClassFactory::shared()->singleton(kNClassFactoryById, kClassName).as<ZVDispatcher>();
}

void ZVDispatcher::setDataFolder(const NString* folder)
{
    dataFolderOverride() = const_cast<NString*>(folder);
}

namespace {

// Moves what FROM holds into TO, entry by entry and into folders both have; what TO has already stays, and so does
// FROM's copy of it. Returns whether FROM was emptied.
bool moveFolderContents(const std::filesystem::path& from, const std::filesystem::path& to)
{
    std::error_code error;
    bool emptied = true;
    for (const auto& entry : std::filesystem::directory_iterator(from, error)) {
        const std::filesystem::path target = to / entry.path().filename();
        std::error_code status;
        if (!std::filesystem::exists(std::filesystem::symlink_status(target, status))) {
            std::filesystem::rename(entry.path(), target, status);
        } else if (entry.is_directory(status) && !entry.is_symlink(status)
            && std::filesystem::is_directory(std::filesystem::symlink_status(target, status))) {
            if (moveFolderContents(entry.path(), target))
                std::filesystem::remove(entry.path(), status);
        }
        if (std::filesystem::exists(std::filesystem::symlink_status(entry.path(), status))) {
            NLog(kTag, nullptr, kNLogWarn, "kept %s: %s exists.", entry.path().c_str(), target.c_str());
            emptied = false;
        }
    }
    return emptied && !error;
}

} // namespace

NSmartPtr<NString> ZVDispatcher::dataFolder()
{
    if (dataFolderOverride() != nullptr)
        return dataFolderOverride();
    NSmartPtr<NSystemDirectories> directories = NSystemDirectories::create();
    NSmartPtr<NString> folder
        = directories != nullptr ? directories->applicationSupportDirectory(NSTR("zevolan"), true) : nullptr;
    // Earlier builds kept the computers in a folder of their own beside the one every other part uses.
    NSmartPtr<NString> former = folder ? directories->applicationSupportDirectory(NSTR("Zevolan"), false) : nullptr;
    std::error_code error;
    // A file system that ignores case has one folder under both names.
    if (former && std::filesystem::is_directory(former->stdString(), error)
        && !std::filesystem::is_symlink(former->stdString(), error)
        && !std::filesystem::equivalent(former->stdString(), folder->stdString(), error)) {
        NLog(kTag, nullptr, kNLogInfo, "moving the data of %s to %s.", former->UTF8String(), folder->UTF8String());
        if (moveFolderContents(former->stdString(), folder->stdString()))
            std::filesystem::remove(former->stdString(), error);
    }
    return folder;
}

NSmartPtr<NString> ZVDispatcher::secretSetting(const NString* key, const NString* service)
{
    NSmartPtr<NAppSettings> settings = NAppSettings::shared();
    NSmartPtr<NKeychain> keychain = NKeychain::instance();
    NSmartPtr<NString> inFile = NAppSettings::stringForKey(settings, key);
    if (inFile != nullptr && keychain != nullptr) {
        // Moved once: the settings file is plain text.
        NSmartPtr<NData> data = inFile->dataUsingEncoding(kNStringEncodingUTF8);
        if (keychain->setDataForService(service, NMutableDictionary::dictionary(), data) == 0) {
            NLog(kTag, nullptr, kNLogInfo, "moved the secret %N to the keychain.", key);
            settings->removeObjectForKey(key);
            (void)settings->synchronize();
        }
        return inFile;
    }
    NSmartPtr<NData> secret = keychain != nullptr ? keychain->dataForService(service) : nullptr;
    if (secret != nullptr)
        return NString::stringWithData(secret, kNStringEncodingUTF8);
    return inFile;
}

void ZVDispatcher::init(int32_t argc, const char* const* argv)
{
    NLog(kTag, this, kNLogDebug, "initializing.");
    if (argv != nullptr)
        NCommandLine::shared()->setArguments(argc, argv);
    setActiveConnection(nullptr);
    NSmartPtr<NString> bundle = NSTR("net.zevolan.Zevolan");
    NSmartPtr<NString> platform = NSTR("zv-l");
    NSmartPtr<NString> version = text(std::string(ZEVOLAN_VERSION) + " (" + ZEVOLAN_VERSION + ")");

    NSmartPtr<NAppSettings> settings = NAppSettings::shared();
    const int32_t proxyType = NAppSettings::intForKey(settings, NSTR("proxyType"));
    NSmartPtr<NProxySettings> proxies;
    if (proxyType == 2 || proxyType == 3) {
        auto custom = nMake<NProxySettingsCustom>();
        custom->addProxy(nMake<NProxyInfo>(proxyType == 3 ? NSTR("https") : NSTR("socks"),
            NAppSettings::stringForKey(settings, NSTR("proxyHost")),
            NAppSettings::intForKey(settings, NSTR("proxyPort")),
            NAppSettings::stringForKey(settings, NSTR("proxyUsername")),
            secretSetting(NSTR("proxyPassword"), proxyKeychainService())));
        proxies = custom;
    } else if (proxyType == 1) {
        proxies = NProxySettings::create();
    }
    NProxySettings::setCurrent(proxies);

    NSmartPtr<NString> folder = dataFolder();
    ZVServerStorageNames names;
    names.items = NSTR("servers");
    names.thumbnails = NSTR("screenshots");
    names.legacyKeys = NSTR("sshKeys");
    names.device = NSTR("deviceSettings");

    NSmartPtr<NString> method = NAppSettings::stringForKey(settings, NSTR("syncMethod"));
    NLog(kTag, this, kNLogDebug, "stored sync method: %N.", method.get());
    uint32_t storageKind = 0;
    if (equalTexts(method, NSTR("sync.zvcloud"))) {
        if (ZVGlobalPolicy::agentFeaturesAllowed())
            storageKind = 3;
        else
            NLog(kTag, this, kNLogDebug, "cloud sync method is disabled by policy.");
    }

    NSmartPtr<NString> gateway = NAppSettings::stringForKey(settings, NSTR("gsURL"));
    NSmartPtr<NString> fallback = defaultGatewayURL();
    // Without a gateway of the settings' nor of the build's there is none, and the list dials no cloud host.
    if ((gateway == nullptr || gateway->length() == 0) && fallback->length() == 0) {
        gateway = fallback;
    } else if (!gatewayURLIsFit(gateway != nullptr ? NURL::URLWithString(gateway).get() : nullptr)) {
        NLog(kTag, this, kNLogWarn, "bad GS URL, resetting.");
        gateway = fallback;
        settings->setObjectForKey(gateway, NSTR("gsURL"));
        (void)settings->synchronize();
    }
    NLog(kTag, this, kNLogDebug, "GS URL: %N.", gateway.get());

    // The account's folder on the gateway's storage server is the item folder of the cloud sync method.
    NCloudStorageGatewaySession::registerStorage();
    m_serverList = ZVServerList::instance();
    m_serverList->init(folder, names, nullptr, nullptr, bundle, platform, version);
    m_serverList->setCloudSyncEnabled(storageKind);
    m_serverList->setCloudServerURL(gateway);
    m_serverList->start();
    // The gate's reset forgets the secrets of this list and its cloud login.
    ZVMasterPasswordController::instance()->setCredentialsReset([] {
        if (NSmartPtr<ZVDispatcher> dispatcher = ZVDispatcher::instance(); dispatcher && dispatcher->serverList())
            dispatcher->serverList()->logoutClearingPasswords();
    });

    m_serverList->m_historyChanged.add(this, &ZVDispatcher::onHistoryChanged);
    m_serverList->m_sshServersChanged.add(this, &ZVDispatcher::onTunnelListChanged);
    m_serverList->m_rdGatewaysChanged.add(this, &ZVDispatcher::onTunnelListChanged);
    m_serverList->m_commonCredentialsChanged.add(this, &ZVDispatcher::onTunnelListChanged);
    m_serverList->m_storageError.add(this, &ZVDispatcher::onCloudStorageError);
    m_serverList->m_saveFailed.add(this, &ZVDispatcher::onSaveFailed);
    NNotificationCenter::defaultCenter()->addObserver(NSelectorMake(this, &ZVDispatcher::onCloudKeychainStateChanged),
        kNCloudKeychainStateChangedNotification, nullptr);
    NNotificationCenter::defaultCenter()->addObserver(
        NSelectorMake(this, &ZVDispatcher::onKeychainStoreSetAside), kNKeychainStoreSetAsideNotification, nullptr);
    NNotificationCenter::defaultCenter()->addObserver(
        NSelectorMake(this, &ZVDispatcher::onSettingsWriteFailed), kNAppSettingsWriteFailedNotification, nullptr);

    m_connections = NMutableArray::array();
    m_multiViewers = NMutableArray::array();
    // Behind a master password nothing is served until the gate opens and start runs.
    m_webAPIDeferred = !ZVMasterPasswordController::instance()->isUnlocked();
    if (!m_webAPIDeferred)
        restartWebAPI();

    NSmartPtr<NArray> arguments = NCommandLine::shared()->arguments();
    if (arguments != nullptr && arguments->count() > 0)
        handleCommandLine(arguments);

    if (!NAppSettings::boolForKey(settings, NSTR("doNotShowStorageImportDialog")))
        m_serverList->m_cloudListChanged.add(this, &ZVDispatcher::onStorageImportNeeded);
}

void ZVDispatcher::start()
{
    if (m_webAPIDeferred) {
        m_webAPIDeferred = false;
        restartWebAPI();
    }
    // What the command line names opens before the computer list and the scanners start: its connection runs on a
    // thread of its own meanwhile, and its window waits for no work it does not need.
    const bool wasReady = isInterfaceReady();
    const bool opened = openDelayedArguments();
    ZVMainWindowController::instance()->start();
    if (m_serverList != nullptr && m_scannersEnabled)
        m_serverList->startScanners();
    m_started = true;
    if (!opened && !wasReady)
        showMainWindowAtStart();
    m_importOfferReady = true;
    showLegacyImportIfReady();
    showStorageProblems();
}

void ZVDispatcher::showStorageProblems()
{
    NSmartPtr<NString> title = NLocalizedString("Cannot read or save", "Alert - title");
    if (NSmartPtr<NString> kept = NAppSettings::shared()->takeUnreadableFileKept()) {
        NLog(kTag, this, kNLogWarn, "storage problem: settings file kept as %N", kept.get());
        showAlert(title,
            NString::stringWithFormat(NLocalizedString("The settings file could not be read and default settings are "
                                                       "used. The unreadable file is kept as %N.",
                                          "Alert - settings file set aside")
                                          .get(),
                kept.get()),
            3);
    }
    NSmartPtr<NArray> problems = m_serverList != nullptr ? m_serverList->takeStartProblems() : nullptr;
    for (uint64_t i = 0; problems != nullptr && i < problems->count(); ++i) {
        auto* problem = queryInterfaceAs<NString>(problems->rawObjectAtIndex(i));
        NLog(kTag, this, kNLogWarn, "storage problem: %N", problem);
        showAlert(title, problem, 3);
    }
    // Read now, so that a damaged store is told at the start rather than at the first password.
    if (NSmartPtr<NKeychain> keychain = NKeychain::instance())
        keychain->checkStore();
    onKeychainStoreSetAside(nullptr);
    // A settings write that failed before the alerts could be shown.
    showSettingsWriteFailure();
}

void ZVDispatcher::onSaveFailed(ZVServerList*, NString* message)
{
    NLog(kTag, this, kNLogWarn, "save failed: %N", message);
    showAlert(NLocalizedString("Cannot save", "Alert - title"), message, 3);
}

void ZVDispatcher::onSettingsWriteFailed(NNotification*)
{
    // From the main loop: the write may come from the middle of a pane's handler, or from another thread.
    NSmartPtr<ZVDispatcher> self(this);
    NSelector::performOnMainThread(NSelector::withFunction([self] { self->showSettingsWriteFailure(); }), false);
}

void ZVDispatcher::showSettingsWriteFailure()
{
    NSmartPtr<NString> path;
    const int32_t code = NAppSettings::local()->takeWriteFailure(&path);
    if (code >= 0)
        return;
    onSaveFailed(m_serverList,
        NString::stringWithFormat(NLocalizedString("The settings could not be saved in %N: %N. The changes are kept "
                                                   "and written as soon as the folder can be written.",
                                      "Alert - the settings file not written")
                                      .get(),
            path.get(), ZVStorageFiles::failureReason(code).get()));
}

void ZVDispatcher::onKeychainStoreSetAside(NNotification*)
{
    NSmartPtr<NString> aside = NKeychain::takeStoreSetAside();
    if (aside == nullptr)
        return;
    NLog(kTag, this, kNLogWarn, "storage problem: keychain store moved to %N", aside.get());
    showAlert(NLocalizedString("Cannot read or save", "Alert - title"),
        NString::stringWithFormat(NLocalizedString("The keychain store is damaged and could not be read. It was moved "
                                                   "aside as %N; passwords saved from now on go to a new store.",
                                      "Alert - keychain store set aside")
                                      .get(),
            aside.get()),
        3);
}

void ZVDispatcher::handleCommandLine(NArray* arguments)
{
    if (arguments == nullptr || arguments->count() == 0)
        return;
    if (!m_interfaceReady) {
        m_pendingArguments->addObject(arguments);
        return;
    }
    (void)processArguments(arguments);
}

void ZVDispatcher::showLegacyImportIfReady()
{
    offerStorageImport();
}

void ZVDispatcher::terminate()
{
    NLog(kTag, this, kNLogDebug, "terminating.");
    if (m_localAPI != nullptr) {
        m_localAPI->failed.removeTarget(this);
        m_localAPI->stop();
        m_localAPI = nullptr;
    }
    setActiveConnection(nullptr);
    m_terminating = true;
    NLog(kTag, this, kNLogDebug, "closing all multiviewers.");
    if (m_multiViewers != nullptr)
        m_multiViewers->removeAllObjects();
    NLog(kTag, this, kNLogDebug, "dropping all connections.");
    while (m_connections != nullptr && m_connections->count() > 0)
        dropConnection(m_connections->objectAtIndex(0).as<ZVConnection>(), nullptr);
    NNotificationCenter::defaultCenter()->removeObserver(this, nullptr, nullptr);
    removeListenerFromList();
    if (m_serverList != nullptr) {
        m_serverList->m_historyChanged.removeTarget(this);
        m_serverList->m_sshServersChanged.removeTarget(this);
        m_serverList->m_rdGatewaysChanged.removeTarget(this);
        m_serverList->m_commonCredentialsChanged.removeTarget(this);
        m_serverList->m_storageError.removeTarget(this);
        m_serverList->m_saveFailed.removeTarget(this);
        m_serverList->stop();
        m_serverList = nullptr;
    }
    m_fetched.clear();
    m_authFailed.clear();
    m_pendingDrops.clear();
}

void ZVDispatcher::removeListenerFromList()
{
    if (m_serverList != nullptr)
        m_serverList->m_cloudListChanged.removeTarget(this);
}

void ZVDispatcher::onTunnelListChanged(ZVServerList*)
{
    NLog(kTag, this, kNLogDebug, "tunnel list updated, sending notification.");
    NNotificationCenter::defaultCenter()->postNotification(NSTR("tunnelListChanged"), NNull::null(), nullptr);
}

void ZVDispatcher::onStorageImportNeeded(ZVServerList*, bool)
{
    if (m_storageImportHandled)
        return;
    m_storageImportPending = true;
    offerStorageImport();
}

void ZVDispatcher::offerStorageImport()
{
    if (!m_importOfferReady || !m_storageImportPending || m_storageImportHandled || m_serverList == nullptr)
        return;
    if (NAppSettings::boolForKey(NAppSettings::shared(), NSTR("doNotShowStorageImportDialog"))) {
        m_storageImportHandled = true;
    } else if (m_serverList->needsLocalStorageImport()) {
        ZVMainWindowController::instance()->showStorageImportDialog();
        m_storageImportHandled = true;
    }
    if (m_storageImportHandled)
        removeListenerFromList();
}

void ZVDispatcher::postSettingsChanged()
{
    NNotificationCenter::defaultCenter()->postNotification(NSTR("ZVAppSettingsChanged"), NNull::null(), nullptr);
}

// ---- opening sessions

NKeychain* ZVDispatcher::storageKeychain() const
{
    ZVServerStorage* storage = m_serverList != nullptr ? m_serverList->serverStorage() : nullptr;
    return storage != nullptr ? storage->cloudKeychain() : nullptr;
}

bool ZVDispatcher::canObserve(ZVCommonSettings* settings)
{
    if (settings == nullptr)
        return false;
    if (auto* cloud = queryInterfaceAs<ZVCloudSettings>(settings)) {
        NSmartPtr<NMutableArray> list = cloud->connectionSettingsList();
        for (uint64_t i = 0; list != nullptr && i < list->count(); ++i)
            if (isObservable(queryInterfaceAs<ZVCommonSettings>(list->rawObjectAtIndex(i))))
                return true;
        return false;
    }
    NSmartPtr<ZVCommonSettings> subject(settings);
    NSmartPtr<ZVServerInfoConnection> scanned = settings->scannedServerInfoConnection();
    if (m_serverList != nullptr && m_serverList->indexOfServerWithUid(settings->serverUid()) == ZVServerList::kNotFound
        && scanned != nullptr && scanned->matchedStoredUid() != nullptr) {
        if (NSmartPtr<ZVCommonSettings> stored = m_serverList->storedServerByUid(scanned->matchedStoredUid()))
            subject = stored;
    }
    return isObservable(subject);
}

void ZVDispatcher::connectToServer(RFBServerSettings* settings, bool observe, bool curtain, bool fileTransferOnly)
{
    if (settings == nullptr)
        return;
    NLog(kTag, this, kNLogDebug,
        "connecting to server with settings: {%N}, useAgent %N, shouldObserve %d, shouldCurtain %d.",
        settings->connectionType().get(), settings->stringForKey(NSTR("agent.useAgentKind")).get(), int(observe),
        int(curtain));
    if (reactivateConnection(settings))
        return;
    if (!confirmImportedSharing(settings))
        return;
    NSmartPtr<NNumber> modeSetting
        = NAppSettings::numberForKey(NAppSettings::shared(), NSTR("kZVSettingsKeyDefaultConnectionMode"));
    const int32_t mode = modeSetting != nullptr ? modeSetting->intValue() : 1;
    uint32_t flags = 0;
    if ((observe || mode == 0) && canObserve(settings)) {
        NLog(kTag, this, kNLogDebug, "observe: %d %d, setting flag.", int(observe), int(mode == 0));
        flags |= kZVConnectionFlagObserve;
    }
    if (curtain || mode == 2) {
        NLog(kTag, this, kNLogDebug, "curtain: %d %d, setting flag.", int(curtain), int(mode == 2));
        flags |= kZVConnectionFlagCurtain;
    }
    if (fileTransferOnly) {
        NLog(kTag, this, kNLogDebug, "isFT.");
        flags |= kZVConnectionFlagFileTransferOnly;
    }
    NSmartPtr<NString> uid = settings->serverUid();
    NSmartPtr<ZVServerInfoConnection> scanned = settings->scannedServerInfoConnection();
    const bool stored = m_serverList != nullptr && m_serverList->indexOfServerWithUid(uid) != ZVServerList::kNotFound;
    NSmartPtr<RFBServerSettings> matched = !stored && scanned != nullptr && scanned->matchedStoredUid() != nullptr
        ? m_serverList->storedServerByUid(scanned->matchedStoredUid()).as<RFBServerSettings>()
        : nullptr;
    if (stored || scanned == nullptr) {
        NLog(kTag, this, kNLogDebug, "stored or url-generated, proceed with connection.");
        appendAndEstablish(RFBServerSettings::copySettings(settings), flags, nullptr);
    } else if (matched != nullptr) {
        NLog(kTag, this, kNLogDebug, "not stored, have matched stored with UID %N.", matched->serverUid().get());
        NLog(kTag, this, kNLogDebug, "connecting to stored server.");
        connectToServer(matched, observe, curtain, false);
    } else {
        // A matched uid that names no stored computer any more is an unmatched scanned computer.
        NLog(kTag, this, kNLogDebug, "not stored, doesn't match with stored servers.");
        connectToScannedServer(settings, flags);
    }
    if (m_serverList != nullptr && uid != nullptr)
        m_serverList->addToHistory(uid);
}

void ZVDispatcher::appendAndEstablish(RFBServerSettings* copy, uint32_t flags, NObject* auxiliary)
{
    if (copy == nullptr)
        return;
    auto session = nMake<ZVServerConnection>(this, this, copy);
    auto dialog = nMake<ZVInitDialogController>(copy);
    auto record = nMake<ZVConnection>(session.get(), dialog.get(), auxiliary, flags);
    appendRecord(record);
    establishConnection(record, flags);
}

void ZVDispatcher::appendRecord(ZVConnection* record)
{
    m_connections->addObject(record);
    m_keyboard->addSession(record);
}

bool ZVDispatcher::reactivateConnection(RFBServerSettings* settings)
{
    NSmartPtr<NString> wanted = settings != nullptr ? settings->serverUid() : nullptr;
    NLog(kTag, this, kNLogDebug, "reactivating connection with serverUid %s.",
        wanted != nullptr ? wanted->UTF8String() : "NULL");
    if (wanted == nullptr || m_connections == nullptr)
        return false;
    for (uint64_t i = 0; i < m_connections->count(); ++i) {
        auto* record = queryInterfaceAs<ZVConnection>(m_connections->rawObjectAtIndex(i));
        NSmartPtr<RFBServerSettings> current = currentSettings(record->session());
        if (current == nullptr) {
            NSmartPtr<RFBServerSettings> own = record->session()->settings();
            if (own != nullptr && equalTexts(own->serverUid(), wanted)) {
                NLog(kTag, this, kNLogDebug, "already connecting.");
                if (auto* dialog = queryInterfaceAs<ZVInitDialogController>(record->dialogController()))
                    dialog->show();
                return true;
            }
            continue;
        }
        if (equalTexts(current->serverUid(), wanted) && (record->flags() & kZVConnectionFlagFileTransferOnly) == 0) {
            NLog(kTag, this, kNLogDebug, "already connected.");
            if (record->viewer() != nullptr)
                ZVViewerFactory::instance()->bringToFront(record->viewer());
            else if (auto* dialog = queryInterfaceAs<ZVInitDialogController>(record->dialogController()))
                dialog->show();
            return true;
        }
    }
    return false;
}

void ZVDispatcher::establishConnection(ZVConnection* record, uint32_t flags)
{
    NLog(kTag, this, kNLogDebug, "establishing connection, flags: 0x%x.", flags);
    ZVServerConnection* session = record->session();
    if ((flags & kZVConnectionFlagObserve) != 0 && !canObserve(session->settings())) {
        NLog(kTag, this, kNLogDebug, "dropping observe flag.");
        flags &= ~kZVConnectionFlagObserve;
    }
    record->setFlags(flags);
    m_authFailed.erase(session);
    NSmartPtr<ZVConnection> keep(record);
    session->establish(record->auxiliary(), (flags & kZVConnectionFlagObserve) != 0,
        (flags & kZVConnectionFlagCurtain) != 0, (flags & kZVConnectionFlagFileTransferOnly) != 0);
    if (auto* dialog = queryInterfaceAs<ZVInitDialogController>(record->dialogController())) {
        if ((flags & kZVConnectionFlagReconnecting) != 0)
            dialog->showReconnectingMessage();
        else
            dialog->showConnectingMessage();
    }
    NLog(kTag, this, kNLogDebug, "informing about connection state change (%d).", int(session->state()));
    ZVMainWindowController::instance()->connectionStateChanged(session->settings()->serverUid());
}

void ZVDispatcher::connectFileTransfer(RFBServerSettings* settings)
{
    NLog(kTag, this, kNLogDebug, "starting FT connection.");
    if (settings == nullptr)
        return;
    for (uint64_t i = 0; i < m_connections->count(); ++i) {
        auto* record = queryInterfaceAs<ZVConnection>(m_connections->rawObjectAtIndex(i));
        if ((record->flags() & kZVConnectionFlagFileTransferOnly) == 0)
            continue;
        NSmartPtr<RFBServerSettings> current = currentSettings(record->session());
        if (current != nullptr && equalTexts(current->serverUid(), settings->serverUid())) {
            NLog(kTag, this, kNLogDebug, "already connected.");
            record->session()->showFileTransferWindow();
            return;
        }
    }
    appendAndEstablish(RFBServerSettings::copySettings(settings), kZVConnectionFlagFileTransferOnly, nullptr);
}

void ZVDispatcher::connectToMachine(const NString* machineUid, bool fileTransfer)
{
    NLog(kTag, this, kNLogInfo, "QC: connecting to server with machineUID: [%N], isFT: %d.", machineUid,
        int(fileTransfer));
    if (machineUid == nullptr)
        return;
    NSmartPtr<RFBServerSettings> settings = RFBServerSettings::createForCloudMachine(
        NSTR("connectionTypeZVP"), machineUid, machineUid, storageKeychain());
    if (settings == nullptr)
        return;
    auto offer = nMake<ZVServerInfoConnection>(NSTR("connectionTypeZVP"), 0, 0, 0);
    settings->setServerUid(ZVServerStorage::subsettingsBaseName(machineUid, offer));
    settings->setValueForKey(NNumber::numberWithBool(true), NSTR("settings.doNotSaveSettings"));
    if (fileTransfer) {
        connectFileTransfer(settings);
        return;
    }
    connectToServer(settings, false, false, false);
    if (m_serverList != nullptr)
        m_serverList->addQuickConnectHistory(machineUid);
}

void ZVDispatcher::connectToServerWithUid(const NString* serverUid)
{
    NLog(kTag, this, kNLogDebug, "connecting to server with serverUID %N.", serverUid);
    if (serverUid == nullptr || m_serverList == nullptr)
        return;
    NSmartPtr<ZVCommonSettings> found = m_serverList->storedServerByUid(serverUid);
    if (found == nullptr)
        found = m_serverList->settingsForSubsettingUid(serverUid);
    if (found != nullptr) {
        if (NSmartPtr<RFBServerSettings> settings = found.as<RFBServerSettings>())
            connectToServer(settings, false, false, false);
        else
            NLog(kTag, this, kNLogInfo, "%N names a cloud computer entry, not a connection: ignored.", serverUid);
        return;
    }
    NLog(kTag, this, kNLogDebug, "settings with this UID not found, trying QC.");
    NSmartPtr<NString> machineUid;
    NSmartPtr<ZVServerInfoConnection> offer;
    if (ZVServerList::parseSubsettingUid(serverUid, machineUid, offer) >= 0 && machineUid != nullptr) {
        NLog(kTag, this, kNLogDebug, "got machineUID from serverUID, connecting.");
        connectToMachine(machineUid, false);
    }
}

void ZVDispatcher::connectToScannedServer(RFBServerSettings* settings, uint32_t flags)
{
    NLog(kTag, this, kNLogDebug, "connecting to scanned server: %N.", settings->serverUid().get());
    NSmartPtr<RFBServerSettings> copy = RFBServerSettings::copySettings(settings);
    if (copy == nullptr)
        return;
    if (m_serverList != nullptr)
        copy->setName(m_serverList->uniqueServerName(settings->name(), settings->serverUid()));
    appendAndEstablish(copy, flags, nullptr);
}

void ZVDispatcher::openVirtualViewer(NObject* argument)
{
    NSmartPtr<RFBServerSettings> settings = RFBServerSettings::createForConnectionType(
        NSTR("connectionTypeVNC"), NSTR("Virtual Viewer"), NSTR("0"), storageKeychain());
    if (auto* vnc = queryInterfaceAs<RFBSettings>(settings.get()))
        vnc->setPreferredBpp(NNumber::numberWithInt(16));
    appendAndEstablish(settings, 0, argument);
}

// ---- names and history

NSmartPtr<NString> ZVDispatcher::connectionTitle(const ZVServerInfoConnection* offer)
{
    if (offer == nullptr || offer->connectionType() == nullptr)
        return nullptr;
    const std::string type = offer->connectionType()->stdString();
    const int64_t port = offer->port();
    struct Kind {
        const char* type;
        const char* title;
        int64_t usualPort;
    };
    static const Kind kinds[] = { { "connectionTypeVNC", "VNC", 5900 }, { "connectionTypeRDP", "RDP", 3389 },
        { "connectionTypeSSH", "SSH", 22 } };
    if (type == "connectionTypeZVP")
        return NSTR("OMRA");
    for (const Kind& kind : kinds)
        if (type == kind.type)
            return text(port == kind.usualPort ? std::string(kind.title)
                                               : std::string(kind.title) + ":" + std::to_string(port));
    return nullptr;
}

NSmartPtr<NDictionary> ZVDispatcher::makeDictionary2(NObject* object1, NObject* key1, NObject* object2, NObject* key2)
{
    NSmartPtr<NMutableDictionary> dictionary = NMutableDictionary::dictionary();
    dictionary->setObject(object1, key1);
    dictionary->setObject(object2, key2);
    return dictionary;
}

NSmartPtr<NArray> ZVDispatcher::recentConnections()
{
    NSmartPtr<NMutableArray> live = NMutableArray::array(), other = NMutableArray::array();
    NSmartPtr<NMutableArray> history = m_serverList != nullptr ? m_serverList->history() : nullptr;
    for (uint64_t i = 0; history != nullptr && i < history->count(); ++i) {
        NSmartPtr<NString> uid = history->objectAtIndex(i).as<NString>();
        if (uid == nullptr)
            continue;
        NSmartPtr<NString> machineUid;
        NSmartPtr<ZVServerInfoConnection> offer;
        const bool isSubsetting = ZVServerList::parseSubsettingUid(uid, machineUid, offer) >= 0;
        NSmartPtr<ZVCommonSettings> settings = m_serverList->findServerByUid(uid);
        if (settings == nullptr)
            settings = m_serverList->settingsForSubsettingUid(uid);
        std::string name;
        NSmartPtr<NString> target;
        bool isLive = false;
        if (settings != nullptr) {
            isLive = connectionStateForServerUid(settings->serverUid()) != 0;
            name = stdText(settings->name());
            auto* computer = queryInterfaceAs<RFBServerSettings>(settings.get());
            if (computer != nullptr && computer->stringForKey(NSTR("address")) != nullptr)
                name += " (" + stdText(computer->displayAddress()) + ")";
            target = settings->serverUid();
        } else {
            if (!isSubsetting)
                continue;
            isLive = connectionStateForServerUid(uid) != 0;
            name = stdText(NLocalizedString("Tandemo", "Recent connection of a cloud machine")) + " ("
                + stdText(machineUid) + ")";
            target = uid;
        }
        if (isSubsetting && offer != nullptr)
            if (NSmartPtr<NString> title = connectionTitle(offer))
                name += " - " + title->stdString();
        NSmartPtr<NMutableDictionary> entry = NMutableDictionary::dictionary();
        entry->setObject(text(name), NSTR("name"));
        if (target != nullptr)
            entry->setObject(target, NSTR("serverUID"));
        entry->setObject(NNumber::numberWithBool(isLive), NSTR("isLive"));
        (isLive ? live : other)->addObject(entry);
    }
    NSmartPtr<NMutableArray> result = NMutableArray::arrayWithArray(live);
    result->addObject(
        makeDictionary2(NSTR("%%__SEPARATOR__%%"), NSTR("name"), NNumber::numberWithBool(false), NSTR("isLive")));
    for (uint64_t i = 0; i < other->count(); ++i)
        result->addObject(other->objectAtIndex(i));
    return result;
}

void ZVDispatcher::clearConnectionHistory()
{
    NLog(kTag, this, kNLogDebug, "clearing connection history.");
    if (m_serverList != nullptr)
        m_serverList->clearHistory();
}

void ZVDispatcher::onHistoryChanged(ZVServerList*, NArray*)
{
    NLog(kTag, this, kNLogDebug, "connection history updated.");
    ZVMainWindowController::instance()->connectionHistoryChanged();
}

bool ZVDispatcher::hasStoredServers() const
{
    return m_serverList != nullptr && m_serverList->storedServers() != nullptr
        && m_serverList->storedServers()->count() > 0;
}

// ---- cloud storage, cloud keychain, local API

void ZVDispatcher::onCloudStorageError(ZVServerList*, int64_t, NString* message)
{
    NLog(kTag, this, kNLogDebug, "cloud storage error: [%s].", message != nullptr ? message->UTF8String() : "(null)");
    NSmartPtr<NAppSettings> settings = NAppSettings::shared();
    settings->setObjectForKey(NSTR("sync.folder"), NSTR("syncMethod"));
    (void)settings->synchronize();
    postSettingsChanged();
    showAlert(NLocalizedString("Cloud storage error", "Alert - title"), message, 4);
}

void ZVDispatcher::onCloudKeychainStateChanged(NNotification* notification)
{
    NObject* object = notification != nullptr ? notification->object() : nullptr;
    int32_t state = -1;
    if (auto* keychain = queryInterfaceAs<MKeychainCloud>(object))
        state = keychain->keychainState();
    else if (auto* cloud = queryInterfaceAs<NKeychainCloud>(object))
        state = cloud->state();
    if (state != 5 && state != 7)
        return;
    NLog(kTag, this, kNLogDebug, "cloud keychain: bad state (%d), disabling.", state);
    if (m_serverList != nullptr)
        (void)m_serverList->setCloudKeychainPassword(nullptr, false);
    NSmartPtr<NAppSettings> settings = NAppSettings::shared();
    NAppSettings::setBool(settings, NSTR("isCloudKeychainEnabled"), false);
    (void)settings->synchronize();
    postSettingsChanged();
    NSmartPtr<NString> service = NSTR("Zevolan Cloud");
    NSmartPtr<NString> product = ZVPlatformHelper::staticProductName();
    NSmartPtr<NString> title
        = NString::stringWithFormat(NLocalizedString("%N Keychain", "Alert - title").get(), service);
    NSmartPtr<NString> message = state == 5
        ? NString::stringWithFormat(
            NLocalizedString("The password was changed externally. Please go to the %N settings "
                             "and enable cloud keychain synchronization again.",
                "[Desktop] Alert - message")
                .get(),
            product)
        : NString::stringWithFormat(NLocalizedString("You are using a newer version of the %N keychain on your other "
                                                     "device(s). Please upgrade %N.",
                                        "[Desktop] Alert - message")
                                        .get(),
            service, product);
    showAlert(title, message, 2);
}

void ZVDispatcher::restartWebAPI()
{
    NSmartPtr<NAppSettings> settings = NAppSettings::shared();
    const bool enabled = NAppSettings::boolForKey(settings, NSTR("webapi.isEnabled"));
    NSmartPtr<NString> address = NAppSettings::stringForKey(settings, NSTR("webapi.address"));
    if (!settings->hasValue(NSTR("webapi.address")))
        address = NSTR("127.0.0.1");
    NSmartPtr<NNumber> portSetting = NAppSettings::numberForKey(settings, NSTR("webapi.port"));
    const int64_t port = portSetting != nullptr ? portSetting->int64Value() : 8181;
    // Numeric addresses only: a host name would be resolved and could name another machine.
    NSmartPtr<NSocketEndpoint> endpoint
        = address != nullptr && port >= 0 && port <= 65535 ? NSocketEndpoint::createWithString(address, port) : nullptr;
    if (endpoint == nullptr || endpoint->address() == nullptr) {
        NLog(kTag, this, kNLogWarn, "bad HTTP API endpoint.");
        return;
    }
    if (!enabled) {
        NLog(kTag, this, kNLogDebug, "stopping WebAPI.");
        if (m_localAPI != nullptr) {
            m_localAPI->failed.removeTarget(this);
            m_localAPI->stop();
            m_localAPI = nullptr;
        }
        return;
    }
    const bool authEnabled = NAppSettings::boolForKey(settings, NSTR("webapi.isAuthEnabled"));
    NSmartPtr<NString> user = authEnabled ? NAppSettings::stringForKey(settings, NSTR("webapi.authUsername")) : nullptr;
    NSmartPtr<NString> password
        = authEnabled ? secretSetting(NSTR("webapi.authPassword"), webAPIKeychainService()) : nullptr;
    // Beyond loopback the API runs only behind Basic credentials.
    if (!endpoint->address()->isLoopback() && (user == nullptr || password == nullptr)) {
        NLog(kTag, this, kNLogWarn, "refusing WebAPI on %N without authentication.", endpoint->description().get());
        if (m_localAPI != nullptr) {
            m_localAPI->failed.removeTarget(this);
            m_localAPI->stop();
            m_localAPI = nullptr;
        }
        return;
    }
    if (m_localAPI != nullptr) {
        NLog(kTag, this, kNLogDebug, "restarting WebAPI.");
        m_localAPI->stop();
    } else {
        NLog(kTag, this, kNLogDebug, "starting WebAPI.");
        m_localAPI = ZVLocalAPIServer::create(m_serverList, dataFolder());
        if (m_localAPI == nullptr)
            return;
        m_localAPI->failed.add(this, &ZVDispatcher::onWebAPIFailed);
    }
    if (authEnabled) {
        if (user != nullptr && password != nullptr) {
            NLog(kTag, this, kNLogDebug, "enabling Basic Auth for WebAPI.");
            m_localAPI->setBasicAuthCredentials(user, password);
        }
    } else {
        NLog(kTag, this, kNLogDebug, "disabling Basic Auth for WebAPI.");
        m_localAPI->setBasicAuthCredentials(nullptr, nullptr);
    }
    m_localAPI->setEndpoint(endpoint);
    m_localAPI->start();
}

void ZVDispatcher::onWebAPIFailed(ZVLocalAPIServer* server, int32_t code)
{
    NLog(kTag, this, kNLogWarn, "WebAPI dispatcher failed: %s.", NResultText(code));
    if (server != nullptr && server == m_localAPI.get()) {
        NSmartPtr<ZVLocalAPIServer> keep = m_localAPI;
        m_localAPI = nullptr;
        keep->failed.removeTarget(this);
        keep->stop();
    }
    postSettingsChanged();
}

void ZVDispatcher::showAlert(const NString* title, const NString* message, int32_t kind)
{
    NLog(kTag, this, kNLogDebug, "alert (%d): %N.", kind, title);
    if (NSmartPtr<ZVPlatformHelper> helper = ZVPlatformHelper::required("alert"))
        helper->showAlert(title, message, NLocalizedString("OK", "Alert - button"), kind);
}

// ---- records

namespace {

template <class Match> NSmartPtr<ZVConnection> findRecord(const NArray* records, Match match)
{
    for (uint64_t i = 0; records != nullptr && i < records->count(); ++i) {
        auto* record = queryInterfaceAs<ZVConnection>(records->rawObjectAtIndex(i));
        if (record != nullptr && match(record))
            return NSmartPtr<ZVConnection>(record);
    }
    return nullptr;
}

// The viewer's screen as a PNG that fits the thumbnail box, or null.
NSmartPtr<NData> thumbnailOf(ZVViewer* viewer)
{
    NSmartPtr<NData> png = viewer->screenshotData();
    if (png == nullptr)
        return nullptr;
    NSmartPtr<NBitmapGeneric> bitmap = NBitmapGeneric::bitmapWithFormat(kNBitmapFormatRGBA32);
    if (NImageDecoder::decodeImage(png, bitmap) != 0)
        return nullptr;
    NSmartPtr<NThumbnailer> thumbnailer
        = NThumbnailer::create(kThumbnailSide, kThumbnailSide, NImageEncoder::encoderForType(kNImageTypePNG));
    return thumbnailer != nullptr ? thumbnailer->makeThumbnail(bitmap, kNThumbnailFit, 0) : nullptr;
}

} // namespace

NSmartPtr<ZVConnection> ZVDispatcher::connectionForServerConnection(const ZVServerConnection* session) const
{
    return findRecord(m_connections, [session](ZVConnection* record) { return record->session() == session; });
}

NSmartPtr<ZVConnection> ZVDispatcher::connectionForInitDialog(const NObject* dialog) const
{
    return findRecord(m_connections, [dialog](ZVConnection* record) { return record->dialogController() == dialog; });
}

NSmartPtr<ZVConnection> ZVDispatcher::connectionForServerUid(const NString* serverUid) const
{
    return findRecord(m_connections, [serverUid](ZVConnection* record) {
        NSmartPtr<RFBServerSettings> settings = record->session()->settings();
        return settings != nullptr && equalTexts(settings->serverUid(), serverUid);
    });
}

NSmartPtr<ZVConnection> ZVDispatcher::connectionForRemoteConnection(const ZVRemoteConnection* connection) const
{
    return findRecord(m_connections,
        [connection](ZVConnection* record) { return record->session()->remoteConnection().get() == connection; });
}

NSmartPtr<ZVConnection> ZVDispatcher::connectionForViewer(const ZVViewer* viewer) const
{
    return findRecord(m_connections, [viewer](ZVConnection* record) { return record->viewer() == viewer; });
}

uint32_t ZVDispatcher::connectionStateForServerUid(const NString* serverUid) const
{
    if (serverUid == nullptr)
        return 0;
    NSmartPtr<ZVConnection> record = findRecord(m_connections, [this, serverUid](ZVConnection* candidate) {
        NSmartPtr<RFBServerSettings> settings = candidate->session()->settings();
        NSmartPtr<NString> uid = settings != nullptr ? settings->serverUid() : nullptr;
        if (uid == nullptr)
            return false;
        if (equalTexts(uid, serverUid))
            return true;
        NSmartPtr<ZVCloudSettings> cloud = m_serverList != nullptr && ZVServerList::isSubsettingUid(uid)
            ? m_serverList->cloudServerForSubsettingUid(uid)
            : nullptr;
        return cloud != nullptr && equalTexts(cloud->serverUid(), serverUid);
    });
    if (record == nullptr)
        return 0;
    if (const uint32_t state = record->session()->state())
        return state;
    return record->dialogController() != nullptr ? 1 : 0;
}

void ZVDispatcher::setActiveConnection(ZVConnection* record)
{
    if (m_active != nullptr)
        m_active->deactivate();
    m_active = record;
    m_keyboard->setFocused(record);
    if (record != nullptr)
        record->activate();
}

NSmartPtr<NString> ZVDispatcher::activeConnectionKeyboardProfile()
{
    ZVServerConnection* session = m_active != nullptr ? m_active->session() : nullptr;
    return session != nullptr ? session->keyboardProfile() : nullptr;
}

bool ZVDispatcher::shouldSaveThumbnail(ZVServerConnection*, RFBServerSettings* settings)
{
    if (settings == nullptr)
        return false;
    if (settings->boolForKey(NSTR("settings.isSubsetting"))) {
        NSmartPtr<ZVCloudSettings> cloud
            = m_serverList != nullptr ? m_serverList->cloudServerByMachineUid(settings->agentMachineUID()) : nullptr;
        return cloud != nullptr && cloud->storeThumbnail();
    }
    return settings->storeThumbnail();
}

void ZVDispatcher::keepWindowStates(RFBServerSettings* settings, NObject* windowState)
{
    if (settings == nullptr || windowState == nullptr)
        return;
    NSmartPtr<NDictionary> existing = settings->appSpecificSettings();
    NSmartPtr<NMutableDictionary> app = NMutableDictionary::dictionary();
    if (existing != nullptr)
        app->addEntriesFromDictionary(existing);
    app->setObject(windowState, NSTR("windowState"));
    settings->setAppSpecificSettings(app);
}

void ZVDispatcher::dropConnection(ZVConnection* given, NObject* windowState)
{
    NLog(kTag, this, kNLogDebug, "dropping {%p}.", static_cast<const void*>(given));
    if (given == nullptr)
        return;
    NSmartPtr<ZVConnection> record(given);
    ZVServerConnection* session = record->session();
    NSmartPtr<RFBServerSettings> settings = currentSettings(session);
    if (settings != nullptr && !settings->boolForKey(NSTR("settings.doNotSaveSettings"))
        && m_fetched.count(session) != 0 && m_serverList != nullptr) {
        if (shouldSaveThumbnail(session, settings) && record->viewer() != nullptr) {
            if (NSmartPtr<NData> thumbnail = thumbnailOf(record->viewer())) {
                NLog(kTag, this, kNLogDebug, "saving thumbnail.");
                m_serverList->saveThumbnail(thumbnail, settings);
            }
        }
        if (windowState != nullptr) {
            NLog(kTag, this, kNLogDebug, "adding window state.");
            keepWindowStates(settings, windowState);
        }
        restoreURLAppliedKeys(settings);
        m_serverList->saveServerAndNotify(settings);
    }
    if (settings != nullptr && settings->serverUid() != nullptr)
        m_urlApplied.erase(settings->serverUid()->stdString());
    session->deactivate();
    // The protocol connection ends now, whoever still holds the record: a drop queued by a closed window outlives
    // the loop at quit, and its session's thread would keep the process from ending (and reconnect meanwhile).
    session->drop();
    if (m_active == record.get())
        m_active = nullptr;
    m_keyboard->removeSession(record);
    for (uint64_t i = 0; i < m_connections->count(); ++i)
        if (m_connections->rawObjectAtIndex(i) == static_cast<NObject*>(record.get())) {
            m_connections->removeObjectAtIndex(i);
            break;
        }
    m_fetched.erase(session);
    m_authFailed.erase(session);
    NSmartPtr<RFBServerSettings> own = session->settings();
    ZVMainWindowController::instance()->connectionStateChanged(own != nullptr ? own->serverUid().get() : nullptr);
    if (settings != nullptr && settings->serverUid() != nullptr && m_serverList != nullptr)
        m_serverList->addToHistory(settings->serverUid());
    NLog(kTag, this, kNLogDebug, "dropped {%p}, %d connections now active.", static_cast<const void*>(record.get()),
        int(m_connections->count()));
}

void ZVDispatcher::disconnectFromServer(RFBServerSettings* settings)
{
    NLog(kTag, this, kNLogDebug, "disconnecting from server with serverSettings {%p}.",
        static_cast<const void*>(settings));
    NSmartPtr<NString> uid = settings != nullptr ? settings->serverUid() : nullptr;
    NSmartPtr<ZVConnection> record = connectionForServerUid(uid);
    if (record == nullptr) {
        NLog(kTag, this, kNLogInfo, "connection %N not found!", uid.get());
        return;
    }
    NSmartPtr<ZVRemoteConnection> connection = record->session()->remoteConnection();
    if (connection == nullptr || queryInterfaceAs<MZVRemoteConnectionMSRDP>(connection.get()) != nullptr
        || record->viewer() == nullptr)
        dropConnection(record, nullptr);
    else
        ZVViewerFactory::instance()->close(record->viewer());
}

// ---- multi-viewers

void ZVDispatcher::openMultiView(NArray* list)
{
    NSmartPtr<NMutableArray> items = NMutableArray::array();
    auto addCloudDefault = [&items](ZVCloudSettings* cloud) {
        if (NSmartPtr<RFBServerSettings> connection = cloud->defaultConnectionSettings())
            items->addObject(connection);
    };
    for (uint64_t i = 0; list != nullptr && i < list->count(); ++i) {
        auto* item = queryInterfaceAs<ZVCommonSettings>(list->rawObjectAtIndex(i));
        if (item == nullptr)
            continue;
        if (auto* cloud = queryInterfaceAs<ZVCloudSettings>(item)) {
            addCloudDefault(cloud);
            continue;
        }
        NSmartPtr<ZVServerInfoConnection> scanned = item->scannedServerInfoConnection();
        NSmartPtr<ZVCommonSettings> stored = m_serverList != nullptr
                && m_serverList->indexOfServerWithUid(item->serverUid()) == ZVServerList::kNotFound
                && scanned != nullptr && scanned->matchedStoredUid() != nullptr
            ? m_serverList->storedServerByUid(scanned->matchedStoredUid())
            : nullptr;
        if (stored == nullptr) {
            // Stored, unscanned, unmatched, or matched with a computer no longer stored: the item itself.
            items->addObject(item);
            continue;
        }
        NLog(kTag, this, kNLogDebug, "not stored, have matched stored with UID %N.", stored->serverUid().get());
        if (auto* cloud = queryInterfaceAs<ZVCloudSettings>(stored.get())) {
            NLog(kTag, this, kNLogDebug, "stored server is cloud, checking subsettings.");
            addCloudDefault(cloud);
        } else {
            NLog(kTag, this, kNLogDebug, "replacing with stored server.");
            items->addObject(stored);
        }
    }
    startMultiViewer(items);
}

void ZVDispatcher::startMultiViewer(NArray* list)
{
    NSmartPtr<ZVMultiViewerController> controller = ZVMakeMultiViewerController(list);
    if (controller != nullptr && controller->start() && m_multiViewers != nullptr)
        m_multiViewers->addObject(controller);
}

void ZVDispatcher::removeMultiViewer(ZVMultiViewerController* controller)
{
    if (m_terminating || m_multiViewers == nullptr)
        return;
    for (uint64_t i = 0; i < m_multiViewers->count(); ++i)
        if (m_multiViewers->rawObjectAtIndex(i) == static_cast<NObject*>(controller)) {
            NLog(kTag, this, kNLogDebug, "removing multiviewer controller.");
            m_multiViewers->removeObjectAtIndex(i);
            return;
        }
}
