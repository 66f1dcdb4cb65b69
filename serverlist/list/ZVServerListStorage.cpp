// The storage in use and what it reports: the switch between the local storage and the account's,
// item files and secrets another device changed, the import of the local storage into the
// account's, and the uid an item file stands for.
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NSelector.h"
#include "CvShared/threads/NMainThread.h"
#include "serverlist/list/ZVNetScannerStored.h"
#include "serverlist/list/ZVServerList.h"
#include "serverlist/scanners/ZVNetScannerLocal.h"
#include "serverlist/storage/NCloudFileStorage.h"
#include "serverlist/storage/NKeychainCloud.h"
#include "settings/RDGServerSettings.h"
#include "settings/RFBServerSettings.h"
#include "settings/SSHServerSettings.h"
#include "settings/ZVCloudSettings.h"
#include "settings/ZVCommonCredential.h"

namespace {

constexpr const char* kTag = "ZVServerList";

NString* const kAllServers = NSTR("__allServers__");

bool sameCloudId(const NString* a, const NString* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    return a->isEqual(b);
}

bool hasPrefix(const NString* text, const NString* prefix, NSmartPtr<NString>& rest)
{
    if (!text->hasPrefix(prefix))
        return false;
    rest = text->substringFromIndex(prefix->length());
    return true;
}

NSmartPtr<NString> extensionOf(const NString* fileName)
{
    return fileName != nullptr ? fileName->pathExtension() : nullptr;
}

} // namespace

// ---- the switch

void ZVServerList::updateStorage(bool signedIn)
{
    checkMainThread("updateStorage");
    // Before start there is no storage to switch: start connects the one the names select.
    if (!m_started)
        return;
    NSmartPtr<ZVServerList> self(this);
    bool switched = false;
    NSmartPtr<NString> current = m_storage != nullptr ? m_storage->names().subfolder : nullptr;
    if (m_storage == nullptr || !sameCloudId(current, m_storageNames.subfolder)) {
        if (m_storage != nullptr)
            NLog(kTag, this, kNLogDebug, "Old storage cloud id: %N, new storage cloud id: %N, changing", current.get(),
                m_storageNames.subfolder.get());
        connectStorage(m_storageRoot, m_storageNames);
        switched = true;
    }
    if (NCloudFileStorage* files = m_storage->fileStorage()) {
        if (!signedIn)
            files->enable(false);
        else if (files->kind() == NCloudFileStorage::kKindZVCloud && !files->isEnabled())
            files->enable(true);
    }
    if (!switched)
        return;
    NLog(kTag, this, kNLogDebug, "Reloading storage");
    if (m_unifiedScanner != nullptr)
        m_unifiedScanner->setKeychain(m_storage->cloudKeychain());
    reloadAll();
    m_serversChanged.invokeAll(this);
    bool stale = false;
    NSmartPtr<NMutableArray> resolved = resolvedHistory(stale);
    m_historyChanged.invokeAll(this, resolved);
    m_sshServersChanged.invokeAll(this);
    m_rdGatewaysChanged.invokeAll(this);
    m_commonCredentialsChanged.invokeAll(this);
}

// ---- the storage's events

// The storage fires on the thread of its file storage or cloud keychain; the list is the main
// thread's alone.
void ZVServerList::relayItemChanged(ZVServerStorage* storage, NString* fileName)
{
    if (NMainThreadDispatcher::isMainThread())
        onStorageItemChanged(storage, fileName);
    else
        NSelector::performOnMainThread(NSelectorBind(this, &ZVServerList::onStorageItemChanged,
                                           NSmartPtr<ZVServerStorage>(storage), NSmartPtr<NString>(fileName)),
            false);
}

void ZVServerList::relayItemRemoved(ZVServerStorage* storage, NString* fileName)
{
    if (NMainThreadDispatcher::isMainThread())
        onStorageItemRemoved(storage, fileName);
    else
        NSelector::performOnMainThread(NSelectorBind(this, &ZVServerList::onStorageItemRemoved,
                                           NSmartPtr<ZVServerStorage>(storage), NSmartPtr<NString>(fileName)),
            false);
}

void ZVServerList::relayKeychainItems(ZVServerStorage* storage, NArray* items)
{
    if (NMainThreadDispatcher::isMainThread())
        onKeychainItemsChanged(storage, items);
    else
        NSelector::performOnMainThread(NSelectorBind(this, &ZVServerList::onKeychainItemsChanged,
                                           NSmartPtr<ZVServerStorage>(storage), NSmartPtr<NArray>(items)),
            false);
}

void ZVServerList::onStorageItemChanged(ZVServerStorage* storage, NString* fileName)
{
    checkMainThread("storage item changed");
    if (storage != m_storage.get() || fileName == nullptr)
        return;
    NSmartPtr<ZVServerList> self(this);
    if (fileName->isEqual(NSTR("__categories__.plist"))) {
        NFileStorage* device = m_storage->deviceStorage();
        if (device != nullptr && device->dataForName(NSTR("categories.plist")) != nullptr) {
            NLog(kTag, this, kNLogDebug, "have new categories, ignoring cloud update of categories.plist");
            return;
        }
        NLog(kTag, this, kNLogDebug, "add/update: reloading categories");
        reload(true);
        return;
    }
    NLog(kTag, this, kNLogDebug, "add/update: reloading item %N", fileName);
    reloadStorageItem(fileName);
}

void ZVServerList::onStorageItemRemoved(ZVServerStorage* storage, NString* fileName)
{
    checkMainThread("storage item removed");
    if (storage != m_storage.get())
        return;
    NSmartPtr<ZVServerList> self(this);
    NLog(kTag, this, kNLogDebug, "remove: removing item");
    NSmartPtr<NString> uid = itemUidFromFileName(fileName);
    // The name comes from another device: only a uid that can name an item removes one.
    if (uid == nullptr || !ZVServerStorage::isUsableUid(uid))
        return;
    NSmartPtr<NString> extension = extensionOf(fileName);
    if (extension->isEqual(NSTR("zvserver")))
        removeServersWithUids(NArray::arrayWithObject(uid), false);
    else if (extension->isEqual(NSTR("sshserver")))
        (void)removeSSHServer(uid, false);
    else if (extension->isEqual(NSTR("rdgateway")))
        (void)removeRDGateway(uid, false);
    else if (extension->isEqual(NSTR("commoncred")))
        (void)removeCommonCredential(uid, false);
    // The same item under another name (renamed on the other device) is kept.
    NCloudFileStorage* files = m_storage != nullptr ? m_storage->fileStorage() : nullptr;
    int32_t error = 0;
    NSmartPtr<NArray> names = files != nullptr ? files->list(NSTR("."), error) : nullptr;
    for (uint64_t i = 0; names != nullptr && i < names->count(); ++i) {
        auto* name = queryInterfaceAs<NString>(names->rawObjectAtIndex(i));
        NSmartPtr<NString> other = itemUidFromFileName(name);
        if (other != nullptr && other->isEqual(uid)) {
            reloadStorageItem(name);
            break;
        }
    }
}

void ZVServerList::onKeychainItemsChanged(ZVServerStorage* storage, NArray* items)
{
    checkMainThread("keychain items changed");
    if (storage != m_storage.get())
        return;
    NSmartPtr<ZVServerList> self(this);
    NSmartPtr<NMutableSet> changed = NMutableSet::set();
    bool ssh = false;
    bool gateway = false;
    bool credential = false;
    for (uint64_t i = 0; items != nullptr && i < items->count(); ++i) {
        auto* item = queryInterfaceAs<NDictionary>(items->rawObjectAtIndex(i));
        NSmartPtr<NString> service = item != nullptr ? item->stringObjectForKey(kNKeychainService) : nullptr;
        if (service == nullptr)
            continue;
        NSmartPtr<NString> uid;
        if (hasPrefix(service, ZVCommonCredential::keychainServicePrefix(), uid)) {
            if (NSmartPtr<ZVCommonCredential> found = m_storage->commonCredentialByUid(uid, false)) {
                found->reloadSecrets();
                credential = true;
            }
        } else if (hasPrefix(service, RDGServerSettings::keychainServicePrefix(), uid)) {
            if (NSmartPtr<RDGServerSettings> found = m_storage->rdGatewayByUid(uid, false)) {
                found->reloadSecrets();
                gateway = true;
            }
        } else if (hasPrefix(service, SSHServerSettings::keychainServicePrefix(), uid)) {
            if (NSmartPtr<SSHServerSettings> found = m_storage->sshServerByUid(uid, false)) {
                found->reloadSecrets();
                ssh = true;
            }
        } else {
            NLog(kTag, this, kNLogDebug, "keychain service %N updated", service.get());
            NSmartPtr<ZVCommonSettings> stored = storedServerByUid(service);
            if (auto* computer = queryInterfaceAs<RFBServerSettings>(stored.get())) {
                computer->reloadSecrets();
                changed->addObject(kAllServers);
                changed->addObjectsFromArray(computer->categories());
            } else if (stored == nullptr) {
                NLog(kTag, this, kNLogDebug, "clearing cloud subsetting");
                forgetCloudSubsettingSecrets(service);
            }
        }
    }
    notifyGroupsChanged(changed, true);
    if (ssh)
        m_sshServersChanged.invokeAll(this);
    if (gateway)
        m_rdGatewaysChanged.invokeAll(this);
    if (credential)
        m_commonCredentialsChanged.invokeAll(this);
}

void ZVServerList::forgetCloudSubsettingSecrets(const NString* subsettingUid)
{
    NSmartPtr<NString> machine;
    NSmartPtr<ZVServerInfoConnection> connection;
    if (parseSubsettingUid(subsettingUid, machine, connection) != 0)
        return;
    if (NSmartPtr<ZVCloudSettings> entry = cloudServerByMachineUid(machine))
        (void)entry->removeSettingsForConnection(connection);
}

// ---- reloading one item

NSmartPtr<NString> ZVServerList::itemUidFromFileName(const NString* fileName)
{
    if (fileName == nullptr)
        return nullptr;
    NSmartPtr<NString> last = fileName->lastPathComponent();
    const std::u16string_view units = last->view();
    const size_t dot = units.rfind(u'.');
    if (dot == std::u16string_view::npos || dot == 0)
        return nullptr;
    const std::u16string_view stem = units.substr(0, dot);
    const size_t blank = stem.rfind(u' ');
    const std::u16string_view uid = blank == std::u16string_view::npos ? stem : stem.substr(blank + 1);
    NSmartPtr<NMutableString> out = NMutableString::string();
    out->appendCharacters(uid.data(), uid.size());
    return out;
}

void ZVServerList::reloadStorageItem(const NString* fileName)
{
    if (m_storage == nullptr || fileName == nullptr)
        return;
    NSmartPtr<ZVServerList> self(this);
    NSmartPtr<NString> extension = extensionOf(fileName);
    if (extension->isEqual(NSTR("zvserver"))) {
        NSmartPtr<NMutableSet> changed;
        NSmartPtr<RFBServerSettings> computer;
        if (m_storage->loadServer(m_servers, fileName, changed, computer) < 0 && computer != nullptr)
            removeServersWithUids(NArray::arrayWithObject(computer->serverUid()), false);
        notifyGroupsChanged(changed, true);
    } else if (extension->isEqual(NSTR("sshserver"))) {
        if (m_storage->loadSSHServer(fileName))
            m_sshServersChanged.invokeAll(this);
    } else if (extension->isEqual(NSTR("rdgateway"))) {
        if (m_storage->loadRDGateway(fileName))
            m_rdGatewaysChanged.invokeAll(this);
    } else if (extension->isEqual(NSTR("commoncred"))) {
        if (m_storage->loadCommonCredential(fileName))
            m_commonCredentialsChanged.invokeAll(this);
    } else if (extension->isEqual(NSTR("zvsubsettings"))) {
        forgetCloudSubsettingSecrets(fileName->lastPathComponent()->stringByDeletingPathExtension());
    }
}

// ---- importing the local storage

NSmartPtr<ZVServerStorage> ZVServerList::openLocalStorage() const
{
    ZVServerStorageNames names = m_storageNames;
    names.subfolder = nullptr;
    auto local = nMake<ZVServerStorage>();
    local->setGatewayItemsEnabled(m_gatewayItems);
    if (local->initWithFolder(m_storageRoot, names, m_keychain, nullptr) < 0)
        return nullptr;
    local->connectFileStorage(0, false);
    return local;
}

bool ZVServerList::needsLocalStorageImport()
{
    NLog(kTag, this, kNLogDebug, "Check if need import local storage");
    if (m_storageNames.subfolder == nullptr)
        return false;
    NSmartPtr<ZVServerStorage> local = openLocalStorage();
    if (local == nullptr)
        return false;
    NSmartPtr<NMutableArray> computers = NMutableArray::array();
    NSmartPtr<NMutableSet> touched;
    if (local->loadItems(computers, touched) < 0)
        return false;
    auto notEmpty = [](const NArray* array) { return array != nullptr && array->count() > 0; };
    NSmartPtr<NArray> groups = local->loadCategories();
    return notEmpty(computers) || notEmpty(local->sshServers()) || notEmpty(local->rdGateways())
        || notEmpty(local->commonCredentials()) || notEmpty(groups) || local->hasAnySubsettingsFile();
}

int32_t ZVServerList::importLocalStorage(NSmartPtr<ZVStorageImportStats>& stats)
{
    if (m_storage == nullptr || m_storage->names().subfolder == nullptr) {
        NLog(kTag, this, kNLogDebug, "current storage is local");
        return -1;
    }
    NSmartPtr<ZVServerStorage> local = openLocalStorage();
    if (local == nullptr) {
        stats = nMake<ZVStorageImportStats>();
        return -1;
    }
    return importStorage(local, stats);
}

int32_t ZVServerList::importStorage(ZVServerStorage* source, NSmartPtr<ZVStorageImportStats>& stats)
{
    stats = nMake<ZVStorageImportStats>();
    if (source == nullptr || m_storage == nullptr)
        return -1;
    NSmartPtr<ZVServerList> self(this);
    NSmartPtr<NMutableArray> computers = NMutableArray::array();
    NSmartPtr<NMutableSet> touched;
    int32_t result = source->loadItems(computers, touched);
    if (result < 0) {
        NLog(kTag, this, kNLogDebug, "failed to load storage %d", result);
        return result;
    }
    // Each shared item is counted once it is saved: a failed save ends the import uncounted.
    bool saved = false;
    NMutableArray* ssh = source->sshServers();
    for (uint64_t i = 0; ssh != nullptr && i < ssh->count(); ++i) {
        auto* item = static_cast<SSHServerSettings*>(ssh->rawObjectAtIndex(i));
        if (m_storage->sshServerByUid(item->uid(), false) != nullptr)
            continue;
        NLog(kTag, this, kNLogDebug, "importing SSH server %N (%N)", item->displayTitle().get(), item->uid().get());
        result = m_storage->saveSSHServer(item);
        if (result < 0) {
            NLog(kTag, this, kNLogDebug, "failed to save SSH server %d, aborting import", result);
            return result;
        }
        ++stats->sshServers;
        saved = true;
    }
    if (saved)
        m_sshServersChanged.invokeAll(this);
    saved = false;
    NMutableArray* gateways = source->rdGateways();
    for (uint64_t i = 0; gateways != nullptr && i < gateways->count(); ++i) {
        auto* item = static_cast<RDGServerSettings*>(gateways->rawObjectAtIndex(i));
        if (m_storage->rdGatewayByUid(item->uid(), false) != nullptr)
            continue;
        NLog(kTag, this, kNLogDebug, "importing RDG server %N (%N)", item->displayTitle().get(), item->uid().get());
        result = m_storage->saveRDGateway(item);
        if (result < 0) {
            NLog(kTag, this, kNLogDebug, "failed to save RDG server %d, aborting import", result);
            return result;
        }
        ++stats->rdGateways;
        saved = true;
    }
    if (saved)
        m_rdGatewaysChanged.invokeAll(this);
    saved = false;
    NMutableArray* credentials = source->commonCredentials();
    for (uint64_t i = 0; credentials != nullptr && i < credentials->count(); ++i) {
        auto* item = static_cast<ZVCommonCredential*>(credentials->rawObjectAtIndex(i));
        if (m_storage->commonCredentialByUid(item->uid(), false) != nullptr)
            continue;
        NLog(kTag, this, kNLogDebug, "importing common cred server %N (%N)", item->name().get(), item->uid().get());
        result = m_storage->saveCommonCredential(item);
        if (result < 0) {
            NLog(kTag, this, kNLogDebug, "failed to save common cred %d, aborting import", result);
            return result;
        }
        ++stats->commonCredentials;
        saved = true;
    }
    if (saved)
        m_commonCredentialsChanged.invokeAll(this);

    bool groupImported = false;
    NSmartPtr<NArray> groups = source->loadCategories();
    for (uint64_t i = 0; groups != nullptr && i < groups->count(); ++i) {
        auto* record = queryInterfaceAs<NDictionary>(groups->rawObjectAtIndex(i));
        if (record == nullptr)
            continue;
        NLog(kTag, this, kNLogDebug, "group record %N", record);
        NSmartPtr<NString> uid = record->stringObjectForKey(NSTR("kNetScannerStoredCategoryUID"));
        if (uid == nullptr || storedScannerByUid(uid) != nullptr)
            continue;
        NLog(kTag, this, kNLogDebug, "importing new group %N (%N)",
            record->stringObjectForKey(NSTR("kNetScannerStoredCategoryName")).get(), uid.get());
        ++stats->groups;
        NSmartPtr<ZVNetScanner> scanner = ZVNetScanner::createFromDictionary(record, this);
        if (scanner != nullptr && scanner->kind() == 0)
            attachScanner(scanner);
        groupImported = true;
    }

    NSmartPtr<NMutableSet> changed = NMutableSet::set();
    for (uint64_t i = 0; i < computers->count(); ++i) {
        auto* computer = queryInterfaceAs<RFBServerSettings>(computers->rawObjectAtIndex(i));
        if (computer == nullptr || storedServerByUid(computer->serverUid()) != nullptr)
            continue;
        NLog(kTag, this, kNLogDebug, "importing new server %N (%N)", computer->name().get(),
            computer->serverUid().get());
        // The secrets come along: read them from the local keychain item before the copy is saved.
        computer->ensureSecretsLoaded();
        int32_t saveResult = 0;
        changed->unionSet(saveLocalServer(computer, &saveResult));
        if (saveResult >= 0)
            ++stats->computers;
    }

    for (uint64_t i = 0; i < m_servers->count(); ++i) {
        auto* entry = queryInterfaceAs<ZVCloudSettings>(m_servers->rawObjectAtIndex(i));
        if (entry == nullptr)
            continue;
        NSmartPtr<NString> machine = entry->agentMachineUID();
        NMutableArray* connections = entry->connections();
        for (uint64_t c = 0; connections != nullptr && c < connections->count(); ++c) {
            auto* connection = static_cast<ZVServerInfoConnection*>(connections->rawObjectAtIndex(c));
            // Present when either half is: the account's shared half alone is newer than a local copy.
            NSmartPtr<NData> sharedHalf;
            NSmartPtr<NData> deviceHalf;
            if (m_storage->hasSubsettings(machine, connection)
                || m_storage->readSubsettings(machine, connection, sharedHalf, deviceHalf))
                continue;
            NSmartPtr<RFBServerSettings> settings = source->loadSubsettings(machine, connection);
            if (settings == nullptr)
                continue;
            NLog(kTag, this, kNLogDebug, "importing subsetting %N %N", machine.get(), connection->connectionType());
            settings->ensureSecretsLoaded();
            if (settings->agentMachineUID() == nullptr)
                settings->setValueForKey(machine, NSTR("agent.machineUID"));
            changed->unionSet(saveServer(settings));
            ++stats->cloudComputerSettings;
        }
    }

    if (groupImported) {
        saveCategories();
        m_serversChanged.invokeAll(this);
    } else if (changed->count() > 0) {
        notifyGroupsChanged(changed, true);
    }
    return result < 0 ? result : 0;
}
