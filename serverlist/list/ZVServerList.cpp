#include "serverlist/list/ZVServerList.h"

#include <string>
#include <unordered_set>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NDebug.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NResult.h"
#include "CvShared/core/NSelector.h"
#include "CvShared/text/NLocalization.h"
#include "CvShared/threads/NMainThread.h"
#include "cloud/gateway/ZVGSConnection.h"
#include "keychain/NKeychain.h"
#include "serverlist/list/ZVNetScannerInet.h"
#include "serverlist/list/ZVNetScannerStored.h"
#include "serverlist/scanners/ZVNetScannerLocal.h"
#include "serverlist/storage/NKeychainCloud.h"
#include "serverlist/storage/ZVStorageFiles.h"
#include "settings/RFBServerSettings.h"
#include "settings/ZVCloudSettings.h"
#include "settings/ZVGlobalPolicy.h"
#include "settings/ZVServerInfo.h"

N_REGISTER_MODULE(ZVServerList)

namespace {

constexpr const char* kTag = "ZVServerList";

NString* const kAllServers = NSTR("__allServers__");

bool isScannableType(const NString* type)
{
    return type != nullptr
        && (type->isEqual(NSTR("connectionTypeVNC")) || type->isEqual(NSTR("connectionTypeRDP"))
            || type->isEqual(NSTR("connectionTypeZVP")));
}

bool isSubsetting(const RFBServerSettings* settings)
{
    return settings->boolForKey(NSTR("settings.isSubsetting"));
}

void addGroupsOf(NMutableSet* set, const ZVCommonSettings* computer)
{
    set->addObjectsFromArray(computer->categories());
}

// The settings library's view of the storage: only the credentials.
class StorageService final : public ZVServerStorageService {
    N_CLASS_NAME(StorageService)
public:
    N_QUERY_INTERFACE(ZVServerStorageService)

    explicit StorageService(ZVServerStorage* storage)
        : m_storage(storage)
    {
    }
    NSmartPtr<ZVCommonCredential> commonCredentialByUid(const NString* uid, bool copy) const override
    {
        return m_storage->commonCredentialByUid(uid, copy);
    }

private:
    NSmartPtr<ZVServerStorage> m_storage;
};

std::u16string lowercased(const NString* text)
{
    NSmartPtr<NString> lower = text->lowercaseString();
    return std::u16string(lower->view());
}

} // namespace

ZVServerList::ZVServerList()
    : m_servers(NMutableArray::array())
    , m_storedScanners(NMutableArray::array())
{
}

ZVServerList::~ZVServerList()
{
    stop();
    NLog(kTag, this, kNLogDebug, "dtor");
}

NObject* ZVServerList::create()
{
    return new ZVServerList;
}

NSmartPtr<ZVServerList> ZVServerList::instance()
{
    NSmartPtr<ZVServerList> list
        = NClassFactory::shared()->singleton(kNClassFactoryById, kClassName).as<ZVServerList>();
    if (list != nullptr && ZVServerListService::instance().get() != list.get())
        ZVServerListService::setInstance(list);
    return list;
}

void ZVServerList::checkMainThread(const char* operation) const
{
#ifndef NDEBUG
    NAssertMessage(NMainThreadDispatcher::isMainThread(), __FILE__, __LINE__, "%s off the main thread", operation);
#else
    (void)operation;
#endif
}

// ---- life cycle

void ZVServerList::init(const NString* storageRoot, const ZVServerStorageNames& storageNames,
    const NDictionary* options, const NArray* initialHistory, const NString* appID, const NString* appKind,
    const NString* appVersion)
{
    if (appID != nullptr)
        NLog(kTag, this, kNLogDebug, "appID is %N", appID);
    if (appVersion != nullptr)
        NLog(kTag, this, kNLogDebug, "appVersion is %N", appVersion);
    m_storageRoot = const_cast<NString*>(storageRoot);
    m_storageNames = storageNames;
    m_appID = const_cast<NString*>(appID);
    m_appVersion = const_cast<NString*>(appVersion);
    m_appKind = const_cast<NString*>(appKind);
    m_keychain = NKeychain::instance();
    m_initialHistory = const_cast<NArray*>(initialHistory);
    m_options = options != nullptr ? NSmartPtr<NMutableDictionary>(nMake<NMutableDictionary>(options))
                                   : NMutableDictionary::dictionary();
    m_globalPolicy = ZVGlobalPolicy::instance();
    if (ZVGlobalPolicy::agentFeaturesAllowed(m_globalPolicy)) {
        m_gsConnection = ZVGSConnection::shared();
        if (m_gsConnection != nullptr) {
            m_gsConnection->tokensRefreshed.add(this, &ZVServerList::onCloudTokensChanged);
            m_gsConnection->stateChanged.add(this, &ZVServerList::onCloudStateChanged);
        }
    }
    // No gateway until the owner names one (setCloudServerURL): a list on its own dials no cloud host.
    m_cloudServerURL = nullptr;
    m_started = false;
    m_cloudListComplete = false;
    m_syncMethod = 0;
}

void ZVServerList::setCloudSyncEnabled(uint32_t method)
{
    m_syncMethod = method;
    NSmartPtr<NString> cloudUserId;
    if (m_storage != nullptr)
        m_storage->connectFileStorage(int32_t(method), hasStoredCloudTokens(cloudUserId));
}

void ZVServerList::start()
{
    NLog(kTag, this, kNLogDebug, "starting");
    if (m_started)
        return;
    m_started = true;
    NSmartPtr<NString> cloudUserId;
    if (hasStoredCloudTokens(cloudUserId))
        setCloudId(cloudUserId);
    connectStorage(m_storageRoot, m_storageNames);
    reloadAll();
    noteStartProblems();
    NSmartPtr<ZVNetScanner> nearby = ZVNetScanner::createWithType(NSTR("kNetScannerTypeUnified"), this);
    m_unifiedScanner = nearby.as<ZVNetScannerLocal>();
    if (m_unifiedScanner != nullptr) {
        if (m_storage != nullptr)
            m_unifiedScanner->setKeychain(m_storage->cloudKeychain());
        attachScanner(m_unifiedScanner);
    }
    if (m_gsConnection != nullptr && ZVGlobalPolicy::agentFeaturesAllowed(m_globalPolicy)) {
        m_inetScanner = nMake<ZVNetScannerInet>(this);
        m_inetScanner->onMachinesUpdated.add(this, &ZVServerList::onCloudMachineList);
        m_inetScanner->onGroupsUpdated.add(this, &ZVServerList::onCloudGroups);
    }
    connectCloud();
    if (m_inetScanner != nullptr)
        m_inetScanner->enable();
}

void ZVServerList::stop()
{
    NLog(kTag, this, kNLogDebug, "stopping");
    stopScanners();
    NSmartPtr<NMutableArray> scanners = allScanners();
    for (uint64_t i = 0; i < scanners->count(); ++i)
        static_cast<ZVNetScanner*>(scanners->rawObjectAtIndex(i))->detach();
    m_globalPolicy = nullptr;
    if (m_inetScanner != nullptr) {
        m_inetScanner->onMachinesUpdated.removeTarget(this);
        m_inetScanner->onGroupsUpdated.removeTarget(this);
    }
    if (m_gsConnection != nullptr) {
        m_gsConnection->stateChanged.removeTarget(this);
        m_gsConnection->tokensRefreshed.removeTarget(this);
        m_gsConnection->stop();
        m_gsConnection = nullptr;
    }
    if (m_storage != nullptr)
        m_storage->cancelFileStorageRequests();
    NLog(kTag, this, kNLogDebug, "stopped");
}

void ZVServerList::startScanners()
{
    NLog(kTag, this, kNLogDebug, "starting scanners.");
    if (m_unifiedScanner != nullptr)
        m_unifiedScanner->start();
    NLog(kTag, this, kNLogDebug, "started scanners.");
}

void ZVServerList::pauseScanners()
{
    NLog(kTag, this, kNLogDebug, "pausing scanners");
    NSmartPtr<NMutableArray> scanners = allScanners();
    for (uint64_t i = 0; i < scanners->count(); ++i)
        static_cast<ZVNetScanner*>(scanners->rawObjectAtIndex(i))->stop();
}

void ZVServerList::resumeScanners()
{
    NLog(kTag, this, kNLogDebug, "resuming scanners");
    NSmartPtr<NMutableArray> scanners = allScanners();
    for (uint64_t i = 0; i < scanners->count(); ++i)
        static_cast<ZVNetScanner*>(scanners->rawObjectAtIndex(i))->start();
}

void ZVServerList::stopScanners()
{
    NLog(kTag, this, kNLogDebug, "stopping scanners.");
    NSmartPtr<NMutableArray> scanners = allScanners();
    for (uint64_t i = 0; i < scanners->count(); ++i)
        static_cast<ZVNetScanner*>(scanners->rawObjectAtIndex(i))->stop();
    NLog(kTag, this, kNLogDebug, "stopped scanners.");
    if (m_inetScanner != nullptr)
        m_inetScanner->disable();
}

NSmartPtr<NMutableArray> ZVServerList::allScanners() const
{
    NSmartPtr<NMutableArray> scanners = NMutableArray::arrayWithArray(m_storedScanners);
    if (m_unifiedScanner != nullptr)
        scanners->addObject(m_unifiedScanner);
    return scanners;
}

// ---- storage

void ZVServerList::connectStorage(const NString* root, const ZVServerStorageNames& names)
{
    disconnectStorage();
    NLog(kTag, this, kNLogDebug, "connecting storage %N: cloudid %N", root, names.subfolder.get());
    m_storage = nMake<ZVServerStorage>();
    m_storage->setGatewayItemsEnabled(m_gatewayItems);
    m_storageNames = names;
    m_storageSetup = m_storage->initWithFolder(root, names, m_keychain, m_initialHistory);
    if (m_storageSetup < 0)
        NLog(kTag, this, kNLogWarn, "cannot set up the storage under %N", root);
    m_storage->itemChangedListeners.add(this, &ZVServerList::relayItemChanged);
    m_storage->itemRemovedListeners.add(this, &ZVServerList::relayItemRemoved);
    m_storage->keychainItemChangedListeners.add(this, &ZVServerList::relayKeychainItems);
    m_storage->fileStorageStateListeners.add(this, &ZVServerList::relayStorageState);
    m_storage->fileStorageErrorListeners.add(this, &ZVServerList::relayStorageError);
    NSmartPtr<NString> cloudUserId;
    m_storage->connectFileStorage(int32_t(m_syncMethod), hasStoredCloudTokens(cloudUserId));
}

void ZVServerList::disconnectStorage()
{
    if (m_storage == nullptr)
        return;
    m_storage->itemChangedListeners.removeTarget(this);
    m_storage->itemRemovedListeners.removeTarget(this);
    m_storage->keychainItemChangedListeners.removeTarget(this);
    m_storage->fileStorageStateListeners.removeTarget(this);
    m_storage->fileStorageErrorListeners.removeTarget(this);
    m_storage = nullptr;
}

void ZVServerList::noteStartProblems()
{
    m_startProblems = NMutableArray::array();
    if (m_storage == nullptr)
        return;
    if (m_storageSetup < 0)
        m_startProblems->addObject(
            NString::stringWithFormat(NLocalizedString("The computer storage in %N cannot be written: %N. The "
                                                       "computers that can be read are shown; changes cannot be saved.",
                                          "Alert - the storage folder cannot be made")
                                          .get(),
                m_storageRoot.get(), ZVStorageFiles::failureReason(m_storageSetup).get()));
    NArray* unreadable = m_storage->unreadableFiles();
    const uint64_t count = unreadable != nullptr ? unreadable->count() : 0;
    if (count > 0) {
        NSmartPtr<NString> folder = m_storage->itemsFolderPath();
        m_startProblems->addObject(count == 1
                ? NString::stringWithFormat(NLocalizedString("1 stored computer could not be read and is not listed. "
                                                             "Its file is kept in %N.",
                                                "Alert - stored computer files not read")
                                                .get(),
                    folder.get())
                : NString::stringWithFormat(NLocalizedString("%d stored computers could not be read and are not "
                                                             "listed. Their files are kept in %N.",
                                                "Alert - stored computer files not read")
                                                .get(),
                    int32_t(count), folder.get()));
    }
}

NSmartPtr<NArray> ZVServerList::takeStartProblems()
{
    NSmartPtr<NArray> problems = m_startProblems;
    m_startProblems = nullptr;
    return problems;
}

// The storage fires on the thread of its file storage; the list is the main thread's alone.
void ZVServerList::relayStorageState(ZVServerStorage* storage, int32_t state)
{
    if (NMainThreadDispatcher::isMainThread())
        onStorageStateChanged(storage, state);
    else
        NSelector::performOnMainThread(
            NSelectorBind(this, &ZVServerList::onStorageStateChanged, storage, state), false);
}

void ZVServerList::relayStorageError(ZVServerStorage* storage, int32_t code, NString* message)
{
    if (NMainThreadDispatcher::isMainThread())
        onStorageError(storage, code, message);
    else
        NSelector::performOnMainThread(
            NSelectorBind(this, &ZVServerList::onStorageError, storage, code, NSmartPtr<NString>(message)), false);
}

void ZVServerList::onStorageStateChanged(ZVServerStorage* storage, int32_t state)
{
    checkMainThread("storage state");
    if (storage != m_storage.get())
        return;
    NLog(kTag, this, kNLogDebug, "cloud changed state %d", state);
    if (state == 3)
        NLog(kTag, this, kNLogDebug, "cloud finished syncing");
}

void ZVServerList::onStorageError(ZVServerStorage* storage, int32_t code, NString* message)
{
    checkMainThread("storage error");
    if (storage != m_storage.get())
        return;
    NSmartPtr<ZVServerList> self(this);
    m_storageError.invokeAll(this, int64_t(code), message);
}

NSmartPtr<ZVServerStorageService> ZVServerList::storage() const
{
    if (m_storage == nullptr)
        return nullptr;
    return nMake<StorageService>(m_storage);
}

NSmartPtr<RFBServerSettings> ZVServerList::cloudSubsettings(
    const NString* machineId, ZVServerInfoConnection* connection)
{
    return subsettingForConnection(machineId, connection);
}

NArray* ZVServerList::storageHistory() const
{
    return m_storage != nullptr ? m_storage->history() : nullptr;
}

// ---- reload and notification

void ZVServerList::reloadAll()
{
    m_storedScanners = NMutableArray::array();
    m_servers->removeAllObjects();
    reload(false);
}

void ZVServerList::reload(bool notify)
{
    checkMainThread("reload");
    NSmartPtr<ZVServerList> self(this);
    rebuildStoredScanners();
    NSmartPtr<NMutableSet> changed;
    if (m_storage != nullptr)
        m_storage->loadItems(m_servers, changed);
    refreshHistory(notify);
    if (notify)
        m_serversChanged.invokeAll(this);
    notifyGroupsChanged(changed, notify);
    refreshNearbyScanner();
}

void ZVServerList::notifyGroupsChanged(const NSet* groupUids, bool notify)
{
    if (groupUids == nullptr)
        return;
    NSmartPtr<ZVServerList> self(this);
    NSmartPtr<NMutableArray> uids = groupUids->allObjects();
    for (uint64_t i = 0; i < uids->count(); ++i) {
        NSmartPtr<ZVNetScannerStored> scanner
            = storedScannerByUid(queryInterfaceAs<NString>(uids->rawObjectAtIndex(i)));
        if (scanner != nullptr && notify)
            m_scannerServersChanged.invokeAll(this, scanner);
    }
}

void ZVServerList::refreshNearbyScanner()
{
    if (m_unifiedScanner != nullptr)
        refreshNearbyServers(m_unifiedScanner);
}

void ZVServerList::notifyOptionsChanged()
{
    if (m_optionsChanged.count() == 0)
        return;
    NSmartPtr<ZVServerList> self(this);
    m_optionsChanged.invokeAll(this, m_options);
}

// ---- history

NSmartPtr<NMutableArray> ZVServerList::resolvedHistory(bool& stale) const
{
    NSmartPtr<NMutableArray> resolved = NMutableArray::array();
    stale = false;
    NArray* history = storageHistory();
    for (uint64_t i = 0; history != nullptr && i < history->count(); ++i) {
        auto* uid = queryInterfaceAs<NString>(history->rawObjectAtIndex(i));
        if (uid == nullptr) {
            stale = true;
            continue;
        }
        if (historyUidResolves(uid))
            resolved->addObject(uid);
        else
            stale = true;
    }
    return resolved;
}

void ZVServerList::refreshHistory(bool notify)
{
    bool stale = false;
    NSmartPtr<NMutableArray> history = resolvedHistory(stale);
    if (!stale || !notify)
        return;
    NSmartPtr<ZVServerList> self(this);
    m_historyChanged.invokeAll(this, history);
}

// ---- look-ups

NSmartPtr<ZVCommonSettings> ZVServerList::storedServerByUid(const NString* uid) const
{
    if (uid == nullptr)
        return nullptr;
    for (uint64_t i = 0; i < m_servers->count(); ++i) {
        auto* computer = queryInterfaceAs<ZVCommonSettings>(m_servers->rawObjectAtIndex(i));
        if (computer == nullptr)
            continue;
        NSmartPtr<NString> serverUid = computer->serverUid();
        if (serverUid != nullptr && serverUid->isEqual(uid))
            return computer;
    }
    return nullptr;
}

NSmartPtr<NArray> ZVServerList::storedServersOfCategory(const NString* groupUid) const
{
    if (groupUid == nullptr || groupUid->isEqual(kAllServers))
        return m_servers.get();
    NSmartPtr<NMutableArray> members = NMutableArray::array();
    for (uint64_t i = 0; i < m_servers->count(); ++i) {
        auto* computer = queryInterfaceAs<ZVCommonSettings>(m_servers->rawObjectAtIndex(i));
        if (computer != nullptr && computer->categories()->containsObject(groupUid))
            members->addObject(computer);
    }
    return members;
}

NSmartPtr<ZVNetScannerStored> ZVServerList::storedScannerByUid(const NString* uid) const
{
    return findScannerByUid(m_storedScanners, uid).as<ZVNetScannerStored>();
}

NSmartPtr<ZVNetScanner> ZVServerList::findScannerByUid(const NArray* scanners, const NString* uid)
{
    if (scanners == nullptr || uid == nullptr)
        return nullptr;
    for (uint64_t i = 0; i < scanners->count(); ++i) {
        auto* scanner = queryInterfaceAs<ZVNetScanner>(scanners->rawObjectAtIndex(i));
        if (scanner != nullptr && scanner->uid() != nullptr && scanner->uid()->isEqual(uid))
            return scanner;
    }
    return nullptr;
}

NSmartPtr<NString> ZVServerList::categoryName(const NString* uid) const
{
    if (uid == nullptr || uid->isEqual(kAllServers))
        return nullptr;
    NSmartPtr<ZVNetScannerStored> scanner = storedScannerByUid(uid);
    return scanner != nullptr ? scanner->name() : nullptr;
}

NSmartPtr<NMutableArray> ZVServerList::categoryNames(const NArray* uids) const
{
    NSmartPtr<NMutableArray> names = NMutableArray::array();
    for (uint64_t i = 0; uids != nullptr && i < uids->count(); ++i) {
        NSmartPtr<NString> name = categoryName(queryInterfaceAs<NString>(uids->rawObjectAtIndex(i)));
        if (name != nullptr)
            names->addObject(name);
    }
    return names;
}

NSmartPtr<NMutableArray> ZVServerList::categoryUids() const
{
    NSmartPtr<NMutableArray> uids = NMutableArray::array();
    for (uint64_t i = 1; i < m_storedScanners->count(); ++i)
        uids->addObject(static_cast<ZVNetScanner*>(m_storedScanners->rawObjectAtIndex(i))->uid());
    return uids;
}

NSmartPtr<ZVCommonSettings> ZVServerList::matchedStoredServer(const ZVServerInfoConnection* connection) const
{
    if (connection == nullptr)
        return nullptr;
    return storedServerByUid(connection->matchedStoredUid());
}

// ---- saving, removing and naming

NSmartPtr<NMutableSet> ZVServerList::saveServer(ZVCommonSettings* settings)
{
    checkMainThread("saveServer");
    NSmartPtr<NMutableSet> changed = NMutableSet::set();
    if (auto* entry = queryInterfaceAs<ZVCloudSettings>(settings))
        return saveCloudEntry(entry);
    auto* computer = queryInterfaceAs<RFBServerSettings>(settings);
    if (computer != nullptr && isSubsetting(computer))
        return saveSubsetting(computer);
    if (computer == nullptr || m_storage == nullptr)
        return changed;
    return saveLocalServer(computer, nullptr);
}

void ZVServerList::tellNotSaved(const NString* name, int32_t written)
{
    // Arguments refused by the storage are the caller's fault, not something the user can mend.
    if (written >= 0 || written == kNResultInvalidArguments)
        return;
    m_saveFailed.invokeAll(this,
        NString::stringWithFormat(NLocalizedString("\u201c%N\u201d could not be saved in %N: %N. The change stays in "
                                                   "the list; save it again once the folder can be written.",
                                      "Alert - a computer not written")
                                      .get(),
            name, m_storageRoot.get(), ZVStorageFiles::failureReason(written).get()));
}

NSmartPtr<NMutableSet> ZVServerList::saveLocalServer(RFBServerSettings* computer, int32_t* result)
{
    NSmartPtr<NMutableSet> changed = NMutableSet::set();
    int32_t written = kNResultOK;
    NSmartPtr<NMutableSet> touched = m_storage->saveServer(m_servers, computer, &written);
    if (result != nullptr)
        *result = written;
    if (touched != nullptr)
        changed->unionSet(touched);
    // Told at once; the computer stays in the list as the user left it, to be saved again.
    if (written < 0) {
        tellNotSaved(computer->name().get(), written);
    } else if (written >= 0 && touched != nullptr && m_storage->secretsFailed()) {
        m_saveFailed.invokeAll(this,
            NString::stringWithFormat(NLocalizedString("The passwords of \u201c%N\u201d could not be saved in the "
                                                       "keychain. They stay with the computer until it is saved again.",
                                          "Alert - a computer's passwords not written")
                                          .get(),
                computer->name().get()));
    }
    NSmartPtr<NString> uid = computer->serverUid();
    if (NSmartPtr<ZVCommonSettings> nearby = nearbyServerByUid(uid)) {
        NLog(kTag, this, kNLogDebug, "found old (nearby) server with %N UID, changing", uid.get());
        nearby->generateServerUid();
        refreshNearbyScanner();
    }
    return changed;
}

void ZVServerList::saveServerAndNotify(ZVCommonSettings* settings)
{
    NSmartPtr<NMutableSet> changed = saveServer(settings);
    notifyGroupsChanged(changed, true);
}

void ZVServerList::removeServer(const NString* uid)
{
    removeServersWithUids(NArray::arrayWithObject(const_cast<NString*>(uid)), true);
    refreshNearbyScanner();
}

void ZVServerList::removeServers(const NArray* uids)
{
    removeServersWithUids(uids, true);
    refreshNearbyScanner();
}

void ZVServerList::removeServersWithUids(const NArray* uids, bool removeSynchronisedFiles)
{
    checkMainThread("removeServersWithUids");
    if (uids == nullptr)
        return;
    NSmartPtr<ZVServerList> self(this);
    NSmartPtr<NMutableSet> changed = NMutableSet::set();
    changed->addObject(kAllServers);
    NSmartPtr<NMutableArray> machines = NMutableArray::array();
    uint64_t index = 0;
    while (index < m_servers->count()) {
        auto* computer = queryInterfaceAs<ZVCommonSettings>(m_servers->rawObjectAtIndex(index));
        NSmartPtr<NString> uid = computer != nullptr ? computer->serverUid() : nullptr;
        if (uid == nullptr || !uids->containsObject(uid)) {
            ++index;
            continue;
        }
        addGroupsOf(changed, computer);
        auto* local = queryInterfaceAs<RFBServerSettings>(computer);
        // A cloud entry stays until the cloud account confirms its removal.
        if (local == nullptr) {
            if (queryInterfaceAs<ZVCloudSettings>(computer) != nullptr && computer->agentMachineUID() != nullptr)
                machines->addObject(computer->agentMachineUID());
            ++index;
            continue;
        }
        NLog(kTag, this, kNLogDebug, "removing connection with uid %N.", uid.get());
        NSmartPtr<RFBServerSettings> removed(local);
        if (m_storage != nullptr)
            m_storage->removeServer(removed, removeSynchronisedFiles);
        m_servers->removeObjectAtIndex(index);
    }
    if (machines->count() > 0) {
        if (m_inetScanner != nullptr)
            (void)m_inetScanner->removeMachines(machines);
        for (uint64_t i = 0; i < machines->count(); ++i)
            removeSubsettingsOfMachine(static_cast<NString*>(machines->rawObjectAtIndex(i)));
    }
    refreshHistory(true);
    notifyGroupsChanged(changed, true);
}

void ZVServerList::setServerCategories(const NArray* groupUids, const NString* uid, bool notify)
{
    checkMainThread("setServerCategories");
    NSmartPtr<ZVCommonSettings> stored = storedServerByUid(uid);
    auto* computer = queryInterfaceAs<RFBServerSettings>(stored.get());
    if (computer == nullptr) {
        auto* entry = queryInterfaceAs<ZVCloudSettings>(stored.get());
        if (entry == nullptr)
            return;
        if (m_gsConnection != nullptr && m_gsConnection->canEditGroups() && m_inetScanner != nullptr)
            (void)m_inetScanner->updateMachine(entry->agentMachineUID(), nullptr, groupUids, nullptr);
        else
            NLog(kTag, this, kNLogDebug, "no update groups permission, ignoring group update");
        return;
    }
    NSmartPtr<NMutableSet> changed = NMutableSet::set();
    changed->addObject(kAllServers);
    addGroupsOf(changed, computer);
    if (groupUids != nullptr)
        changed->addObjectsFromArray(groupUids);
    computer->setCategories(groupUids);
    if (m_storage != nullptr)
        m_storage->writeServerFile(computer);
    notifyGroupsChanged(changed, notify);
}

int64_t ZVServerList::indexOfServerWithUid(const NString* uid) const
{
    for (uint64_t i = 0; uid != nullptr && i < m_servers->count(); ++i) {
        auto* computer = queryInterfaceAs<ZVCommonSettings>(m_servers->rawObjectAtIndex(i));
        NSmartPtr<NString> serverUid = computer != nullptr ? computer->serverUid() : nullptr;
        if (serverUid != nullptr && serverUid->isEqual(uid))
            return int64_t(i);
    }
    return kNotFound;
}

NSmartPtr<ZVCommonSettings> ZVServerList::findServerByUid(const NString* uid) const
{
    if (NSmartPtr<ZVCommonSettings> stored = storedServerByUid(uid))
        return stored;
    return nearbyServerByUid(uid);
}

NSmartPtr<ZVCommonSettings> ZVServerList::nearbyServerByUid(const NString* uid) const
{
    if (m_unifiedScanner == nullptr || uid == nullptr)
        return nullptr;
    NSmartPtr<NArray> nearby = m_unifiedScanner->servers();
    for (uint64_t i = 0; nearby != nullptr && i < nearby->count(); ++i) {
        auto* computer = queryInterfaceAs<ZVCommonSettings>(nearby->rawObjectAtIndex(i));
        NSmartPtr<NString> serverUid = computer != nullptr ? computer->serverUid() : nullptr;
        if (serverUid != nullptr && serverUid->isEqual(uid))
            return computer;
    }
    return nullptr;
}

NSmartPtr<ZVCloudSettings> ZVServerList::cloudServerByMachineUid(const NString* machineUid) const
{
    if (machineUid == nullptr)
        return nullptr;
    for (uint64_t i = 0; i < m_servers->count(); ++i) {
        auto* entry = queryInterfaceAs<ZVCloudSettings>(m_servers->rawObjectAtIndex(i));
        NSmartPtr<NString> machine = entry != nullptr ? entry->agentMachineUID() : nullptr;
        if (machine != nullptr && machine->isEqual(machineUid))
            return entry;
    }
    return nullptr;
}

NSmartPtr<ZVCommonSettings> ZVServerList::serverWithName(const NString* name) const
{
    if (name == nullptr)
        return nullptr;
    const std::u16string wanted = lowercased(name);
    for (uint64_t i = 0; i < m_servers->count(); ++i) {
        auto* computer = queryInterfaceAs<RFBServerSettings>(m_servers->rawObjectAtIndex(i));
        if (computer == nullptr || !isScannableType(computer->connectionType()))
            continue;
        NSmartPtr<NString> own = computer->name();
        if (own != nullptr && lowercased(own) == wanted)
            return computer;
    }
    return nullptr;
}

NSmartPtr<NString> ZVServerList::uniqueServerName(const NString* name, const NString* uidToIgnore) const
{
    NSmartPtr<ZVCommonSettings> holder = serverWithName(name);
    if (holder == nullptr)
        return const_cast<NString*>(name);
    NSmartPtr<NString> holderUid = holder->serverUid();
    if (uidToIgnore != nullptr && holderUid != nullptr && holderUid->isEqual(uidToIgnore))
        return const_cast<NString*>(name);
    // The names taken, lower-cased once for every candidate below.
    std::unordered_set<std::u16string> taken;
    for (uint64_t i = 0; i < m_servers->count(); ++i) {
        auto* computer = queryInterfaceAs<RFBServerSettings>(m_servers->rawObjectAtIndex(i));
        if (computer == nullptr || !isScannableType(computer->connectionType()))
            continue;
        if (NSmartPtr<NString> own = computer->name())
            taken.insert(lowercased(own));
    }
    const std::u16string base(name->view());
    for (int n = 1; n <= 9998; ++n) {
        NSmartPtr<NString> candidate = NString::stringWithFormat(NSTR("%N %d"), name, n);
        if (taken.count(lowercased(candidate)) == 0) {
            NLog(kTag, this, kNLogDebug, "generated new name: %N.", candidate.get());
            return candidate;
        }
    }
    return const_cast<NString*>(name);
}

NSmartPtr<NMutableString> ZVServerList::fileSafeName(const NString* text)
{
    if (text == nullptr)
        return nullptr;
    std::u16string units(text->view().substr(0, 32));
    for (char16_t& unit : units) {
        if (unit < 32 || unit == u'*' || unit == u':' || unit == u'%' || unit == u'\\' || unit == u'/' || unit == u'?'
            || unit == u'|' || unit == u'"' || unit == u'<' || unit == u'>')
            unit = u'_';
    }
    NSmartPtr<NMutableString> safe = NMutableString::string();
    safe->appendCharacters(units.data(), units.size());
    return safe;
}

void ZVServerList::removeAllListeners()
{
    m_serversChanged.removeAll();
    m_scannerServersChanged.removeAll();
    m_scannerStarted.removeAll();
    m_scannerFinished.removeAll();
    m_optionsChanged.removeAll();
}

// ---- subsetting uids

NSmartPtr<NString> ZVServerList::connectionTypeForShortName(const NString* name)
{
    if (name == nullptr)
        return nullptr;
    if (name->isEqual(NSTR("VNC")))
        return NSTR("connectionTypeVNC");
    if (name->isEqual(NSTR("RDP")))
        return NSTR("connectionTypeRDP");
    if (name->isEqual(NSTR("OMRA")))
        return NSTR("connectionTypeZVP");
    return nullptr;
}

int32_t ZVServerList::parseSubsettingUid(
    const NString* uid, NSmartPtr<NString>& machineUid, NSmartPtr<ZVServerInfoConnection>& connection)
{
    if (uid == nullptr)
        return -1;
    NSmartPtr<NMutableArray> fields = uid->componentsSeparatedByString(NSTR(" "));
    if (fields->count() < 2)
        return -1;
    machineUid = queryInterfaceAs<NString>(fields->rawObjectAtIndex(0));
    auto* typeName = queryInterfaceAs<NString>(fields->rawObjectAtIndex(1));
    NSmartPtr<NString> type = connectionTypeForShortName(typeName);
    if (type == nullptr)
        return -1;
    int64_t port = type->isEqual(NSTR("connectionTypeVNC")) ? 5900
        : type->isEqual(NSTR("connectionTypeRDP"))          ? 3389
                                                            : 0;
    if (fields->count() >= 3) {
        auto* portText = queryInterfaceAs<NString>(fields->rawObjectAtIndex(2));
        port = portText != nullptr ? std::atoll(portText->stdString().c_str()) : 0;
    }
    connection = nMake<ZVServerInfoConnection>(type, port, 0, 0);
    return 0;
}

bool ZVServerList::isSubsettingUid(const NString* uid, NSmartPtr<ZVServerInfoConnection>* connection)
{
    NSmartPtr<NString> machine;
    NSmartPtr<ZVServerInfoConnection> parsed;
    if (parseSubsettingUid(uid, machine, parsed) != 0)
        return false;
    if (connection != nullptr)
        *connection = parsed;
    return true;
}

NSmartPtr<ZVCloudSettings> ZVServerList::cloudServerForSubsettingUid(const NString* uid) const
{
    NSmartPtr<NString> machine;
    NSmartPtr<ZVServerInfoConnection> connection;
    if (parseSubsettingUid(uid, machine, connection) != 0)
        return nullptr;
    return cloudServerByMachineUid(machine);
}

NSmartPtr<RFBServerSettings> ZVServerList::subsettingForConnection(
    const NString* machineUid, ZVServerInfoConnection* connection)
{
    if (m_storage != nullptr) {
        if (NSmartPtr<RFBServerSettings> stored = m_storage->loadSubsettings(machineUid, connection))
            return stored;
    }
    NSmartPtr<RFBServerSettings> settings = RFBServerSettings::createForCloudMachine(connection->connectionType(),
        NSTR("subsetting"), machineUid, m_storage != nullptr ? m_storage->cloudKeychain() : nullptr);
    settings->setPort(int32_t(connection->port()));
    settings->setValueForKey(NNumber::trueNumber(), NSTR("settings.isSubsetting"));
    settings->setServerUid(ZVServerStorage::subsettingsBaseName(machineUid, connection));
    return settings;
}
