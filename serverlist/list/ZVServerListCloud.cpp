// The cloud account's sign-in: the "gsauth" keychain item with the tokens (or, before tokens, the
// login and password digest), the gateway connection set up from it, and the cloud keychain's
// password. The item's values never reach a log line or a file.
#include <string>

#include "CvShared/core/NLogger.h"
#include "CvShared/platform/NDeviceInfo.h"
#include "CvShared/text/NPropertyList.h"
#include "CvShared/text/NPropertyListWriter.h"
#include "CvShared/text/NURL.h"
#include "cloud/gateway/ZVGSConnection.h"
#include "cloud/gateway/ZVGSConnectivityCheck.h"
#include "cloud/gateway/ZVGSLoopback.h"
#include "keychain/NKeychain.h"
#include "serverlist/list/ZVNetScannerInet.h"
#include "serverlist/list/ZVNetScannerStored.h"
#include "serverlist/list/ZVServerList.h"
#include "serverlist/storage/NCloudFileStorage.h"
#include "serverlist/storage/NKeychainCloud.h"
#include "settings/RFBServerSettings.h"
#include "settings/ZVCloudSettings.h"
#include "settings/ZVGlobalPolicy.h"
#include "settings/ZVServerInfo.h"

namespace {

constexpr const char* kTag = "ZVServerList";

NString* const kAuthItem = NSTR("gsauth");
NString* const kAllServers = NSTR("__allServers__");
NString* const kCloudKeychainService = NSTR("Zevolan Cloud Keychain");

NSmartPtr<NString> deviceUID()
{
    NSmartPtr<NDeviceInfo> device = NDeviceInfo::shared();
    return device != nullptr ? device->deviceUID() : nullptr;
}

NSmartPtr<NString> softwareDeviceUID()
{
    NSmartPtr<NDeviceInfo> device = NDeviceInfo::shared();
    return device != nullptr ? device->deviceUIDSoftware() : nullptr;
}

NSmartPtr<NMutableDictionary> cloudKeychainQuery()
{
    NSmartPtr<NMutableDictionary> query = NMutableDictionary::dictionary();
    query->setObject(kNKeychainGenericPassword, kNKeychainClass);
    query->setObject(kCloudKeychainService, kNKeychainService);
    return query;
}

} // namespace

void ZVServerList::setCloudServerURL(const NString* url)
{
    m_cloudServerURL = const_cast<NString*>(url);
    if (m_started)
        connectCloud();
}

bool ZVServerList::isCloudLoggedIn() const
{
    return m_gsConnection != nullptr && m_gsConnection->connState() == kZVGSConnConnected
        && m_gsConnection->loginState() == kZVGSLoginLoggedIn;
}

bool ZVServerList::isCloudListPending() const
{
    return m_inetScanner != nullptr && ZVNetScannerInet::isStatusPending(m_inetScanner->status());
}

void ZVServerList::setCloudId(const NString* cloudUserId)
{
    if (cloudUserId != nullptr && !ZVServerStorage::isUsableUid(cloudUserId)) {
        NLog(kTag, this, kNLogInfo, "ignoring a cloud user id that cannot name a folder");
        cloudUserId = nullptr;
    }
    m_storageNames.subfolder = const_cast<NString*>(cloudUserId);
}

void ZVServerList::connectCloud()
{
    if (m_gsConnection == nullptr)
        return;
    m_gsConnection->stop();
    if (m_cloudServerURL == nullptr || m_cloudServerURL->length() == 0) {
        NLog(kTag, this, kNLogDebug, "no GS url, the cloud stays off.");
        return;
    }
    NSmartPtr<NURL> url = NURL::URLWithString(m_cloudServerURL);
    // Tokens and the password digest go only where they are safe: https, or http to this machine.
    if (url == nullptr || !zvgsAllowsScheme(url)) {
        NLog(kTag, this, kNLogInfo, "bad GS url.");
        return;
    }
    if (m_gsConnection->init(url, m_appID, m_appKind, m_appVersion, 0, nullptr, deviceUID(), softwareDeviceUID()) < 0)
        return;
    NSmartPtr<NString> access;
    NSmartPtr<NString> refresh;
    NSmartPtr<NString> cloudUserId;
    readCloudTokens(access, refresh, cloudUserId);
    if (access != nullptr) {
        m_gsConnection->setTokens(access, refresh);
    } else {
        NSmartPtr<NString> login;
        NSmartPtr<NString> digest;
        readCloudLogin(login, digest);
        m_gsConnection->setLogin(login, digest);
    }
    m_gsConnection->startIfIdle();
}

void ZVServerList::reconnectCloud()
{
    if (m_started)
        connectCloud();
}

void ZVServerList::onCloudTokensChanged()
{
    if (m_gsConnection == nullptr || m_keychain == nullptr)
        return;
    NSmartPtr<NString> access = m_gsConnection->accessToken();
    NSmartPtr<NString> refresh = m_gsConnection->refreshToken();
    NSmartPtr<NDictionary> user = m_gsConnection->userInfo();
    NSmartPtr<NString> cloudUserId = user != nullptr ? user->objectForKeyAs<NString>(NSTR("uid")) : nullptr;
    NSmartPtr<NMutableDictionary> item = NMutableDictionary::dictionary();
    if (access != nullptr) {
        item->setObject(access, NSTR("gsAccessToken"));
        if (refresh != nullptr)
            item->setObject(refresh, NSTR("gsRefreshToken"));
        if (cloudUserId != nullptr)
            item->setObject(cloudUserId, NSTR("gsCloudUserID"));
        const int32_t result = m_keychain->setDataForAccount(NPropertyListWriter::binaryData(item), kAuthItem);
        if (result < 0)
            NLog(kTag, this, kNLogInfo, "FAILED TO SAVE GS AUTH TOKENS with result %d", result);
        else
            NLog(kTag, this, kNLogDebug, "stored the cloud sign-in tokens");
    } else {
        NSmartPtr<NString> login = m_gsConnection->userEmail();
        NSmartPtr<NString> digest = m_gsConnection->passwordHash();
        if (login != nullptr) {
            item->setObject(login, NSTR("gsLogin"));
            if (digest != nullptr)
                item->setObject(digest, NSTR("gsPasswordMD5"));
            (void)m_keychain->setDataForAccount(NPropertyListWriter::binaryData(item), kAuthItem);
        }
    }
    setCloudId(cloudUserId);
    updateStorage(true);
}

void ZVServerList::onCloudStateChanged(ZVGSConnection* connection)
{
    if (connection != nullptr)
        handleCloudState(connection->connState(), connection->loginState());
}

void ZVServerList::handleCloudState(uint32_t connState, uint32_t loginState)
{
    if (connState != kZVGSConnConnected)
        return;
    if (loginState != kZVGSLoginNone && loginState != kZVGSLoginWrong && loginState != kZVGSLoginLoggingOut)
        return;
    NLog(kTag, this, kNLogDebug, "gs conn state %d, login %d, clearing auth", int32_t(connState), int32_t(loginState));
    clearCloudAuth();
    m_storageNames.subfolder = nullptr;
    updateStorage(false);
}

NSmartPtr<NDictionary> ZVServerList::readCloudAuthItem() const
{
    if (m_keychain == nullptr)
        return nullptr;
    NSmartPtr<NData> data = m_keychain->dataForAccount(kAuthItem);
    if (data == nullptr)
        return nullptr;
    NSmartPtr<NObject> item = NPropertyList::read(data);
    return item.as<NDictionary>();
}

void ZVServerList::readCloudTokens(
    NSmartPtr<NString>& accessToken, NSmartPtr<NString>& refreshToken, NSmartPtr<NString>& cloudUserId) const
{
    NSmartPtr<NDictionary> item = readCloudAuthItem();
    if (item == nullptr)
        return;
    cloudUserId = item->objectForKeyAs<NString>(NSTR("gsCloudUserID"));
    accessToken = item->objectForKeyAs<NString>(NSTR("gsAccessToken"));
    refreshToken = item->objectForKeyAs<NString>(NSTR("gsRefreshToken"));
    NLog(kTag, this, kNLogDebug, "obtained tokens");
}

void ZVServerList::readCloudLogin(NSmartPtr<NString>& login, NSmartPtr<NString>& passwordDigest) const
{
    NSmartPtr<NDictionary> item = readCloudAuthItem();
    if (item == nullptr)
        return;
    login = item->objectForKeyAs<NString>(NSTR("gsLogin"));
    passwordDigest = item->objectForKeyAs<NString>(NSTR("gsPasswordMD5"));
}

bool ZVServerList::hasStoredCloudTokens(NSmartPtr<NString>& cloudUserId) const
{
    NSmartPtr<NDictionary> item = readCloudAuthItem();
    if (item == nullptr)
        return false;
    cloudUserId = item->objectForKeyAs<NString>(NSTR("gsCloudUserID"));
    return item->objectForKeyAs<NString>(NSTR("gsAccessToken")) != nullptr;
}

void ZVServerList::clearCloudAuth()
{
    if (m_keychain != nullptr)
        (void)m_keychain->removeItemsForAccount(kAuthItem);
}

void ZVServerList::logout()
{
    if (m_gsConnection == nullptr)
        return;
    NLog(kTag, this, kNLogDebug, "logging out");
    m_gsConnection->logout();
}

NSmartPtr<ZVGSConnectivityCheck> ZVServerList::makeConnectivityCheck(const NURL* url) const
{
    auto check = nMake<ZVGSConnectivityCheck>();
    (void)check->configure(url, m_appID, m_appKind, m_appVersion, 0, nullptr, deviceUID(), softwareDeviceUID());
    return check;
}

int32_t ZVServerList::setCloudKeychainPassword(const NString* password, bool change)
{
    NKeychainCloud* cloud = m_storage != nullptr ? m_storage->cloudKeychain() : nullptr;
    NSmartPtr<NMutableDictionary> query = cloudKeychainQuery();
    if (m_keychain == nullptr)
        return -1;
    if (password == nullptr) {
        const int32_t result = m_keychain->deleteItems(query);
        if (cloud != nullptr)
            cloud->enable(nullptr, false);
        return result;
    }
    if (cloud == nullptr)
        return -1;
    // The first activation makes the keychain key when the account's folder has none; a change
    // re-encrypts the same key under the new password.
    int32_t result = change ? cloud->changePassword(password) : cloud->enable(password, true, true);
    if (result < 0) {
        NLog(kTag, this, kNLogDebug, "Failed to set password to keychain");
        return result;
    }
    NSmartPtr<NMutableDictionary> attributes = nMake<NMutableDictionary>(query);
    const std::string utf8 = password->stdString();
    attributes->setObject(NData::dataWithBytes(utf8.data(), utf8.size()), kNKeychainData);
    result = m_keychain->setItem(query, attributes);
    if (result < 0)
        NLog(kTag, this, kNLogDebug, "Failed to save cloud keychain password");
    return result;
}

bool ZVServerList::isCloudStorageActive() const
{
    if (m_gsConnection == nullptr || m_storage == nullptr || m_storage->fileStorage() == nullptr)
        return false;
    return m_storage->fileStorage()->kind() == NCloudFileStorage::kKindZVCloud
        && m_gsConnection->loginState() == kZVGSLoginLoggedIn;
}

bool ZVServerList::isCloudKeychainUnlocked() const
{
    if (m_storage == nullptr || m_storage->fileStorage() == nullptr || m_storage->cloudKeychain() == nullptr)
        return false;
    return m_storage->fileStorage()->kind() == NCloudFileStorage::kKindZVCloud && m_storage->cloudKeychain()->hasKey();
}

// ---- the account's computers and groups

void ZVServerList::onCloudMachineList(ZVNetScannerInet*, bool hasList, NArray* machines)
{
    checkMainThread("cloud machine list");
    NSmartPtr<ZVServerList> self(this);
    NSmartPtr<NArray> held(machines);
    const bool hadList = m_cloudListComplete;
    m_cloudListComplete = hasList;
    NSmartPtr<NMutableSet> changed = NMutableSet::set();
    bool hadEntries = false;
    uint64_t index = 0;
    while (index < m_servers->count()) {
        auto* entry = queryInterfaceAs<ZVCloudSettings>(m_servers->rawObjectAtIndex(index));
        if (entry == nullptr) {
            ++index;
            continue;
        }
        hadEntries = true;
        changed->addObjectsFromArray(entry->categories());
        m_servers->removeObjectAtIndex(index);
    }
    attachScannedInfo(true, machines, changed);
    // The gateway reports "no list" on every attempt while it keeps failing: a report that changes
    // nothing redraws nothing.
    if (!hasList && !hadList && !hadEntries && changed->count() == 0 && (machines == nullptr || machines->count() == 0))
        return;
    changed->addObject(kAllServers);
    for (uint64_t i = 0; machines != nullptr && i < machines->count(); ++i) {
        auto* record = queryInterfaceAs<ZVServerInfo>(machines->rawObjectAtIndex(i));
        if (record == nullptr)
            continue;
        NSmartPtr<ZVCloudSettings> entry = ZVCloudSettings::createFromServerInfo(record, this);
        m_servers->addObject(entry);
        changed->addObjectsFromArray(entry->categories());
    }
    notifyGroupsChanged(changed, true);
    refreshNearbyScanner();
    m_cloudListChanged.invokeAll(this, m_cloudListComplete);
}

NSmartPtr<NMutableArray> ZVServerList::cloudGroupsOfCategories() const
{
    NSmartPtr<NMutableArray> groups = NMutableArray::array();
    for (uint64_t i = 0; i < m_storedScanners->count(); ++i) {
        auto* scanner = queryInterfaceAs<ZVNetScannerStored>(m_storedScanners->rawObjectAtIndex(i));
        if (scanner == nullptr || (scanner->uid() != nullptr && scanner->uid()->isEqual(kAllServers)))
            continue;
        NSmartPtr<NMutableDictionary> group = NMutableDictionary::dictionary();
        group->setOrRemoveObject(scanner->uid(), NSTR("uid"));
        group->setOrRemoveObject(scanner->name(), NSTR("name"));
        groups->addObject(group);
    }
    return groups;
}

void ZVServerList::onCloudGroups(NArray* groups, int64_t timestamp)
{
    checkMainThread("cloud groups");
    NSmartPtr<ZVServerList> self(this);
    NSmartPtr<NArray> held(groups);
    const bool canEdit = m_gsConnection != nullptr && m_gsConnection->canEditGroups() && m_inetScanner != nullptr;
    if (timestamp == 0) {
        NLog(kTag, this, kNLogDebug, "groups were not synced to cloud, doing initial sync");
        if (canEdit)
            (void)m_inetScanner->updateUserGroups(cloudGroupsOfCategories());
        return;
    }
    if (m_storage == nullptr)
        return;
    NSmartPtr<NNumber> stored = m_storage->lastGroupUpdate();
    const int64_t local = stored != nullptr ? stored->int64Value() : 0;
    NLog(kTag, this, kNLogDebug, "last stored group ts %lld, remote ts %lld", (long long)local, (long long)timestamp);
    if (uint64_t(local) >= uint64_t(timestamp)) {
        if (!canEdit) {
            NLog(kTag, this, kNLogDebug, "no update groups permission");
            return;
        }
        NSmartPtr<NMutableArray> ours = cloudGroupsOfCategories();
        if (groups == nullptr || !ours->isEqual(groups)) {
            NLog(kTag, this, kNLogDebug, "local new groups, syncing to cloud");
            (void)m_inetScanner->updateUserGroups(ours);
        }
        return;
    }
    NLog(kTag, this, kNLogDebug, "cloud has new groups %N, syncing to local", groups);
    NSmartPtr<NMutableArray> records = NMutableArray::array();
    for (uint64_t i = 0; groups != nullptr && i < groups->count(); ++i) {
        auto* group = queryInterfaceAs<NDictionary>(groups->rawObjectAtIndex(i));
        if (group == nullptr)
            continue;
        NSmartPtr<NMutableDictionary> record = NMutableDictionary::dictionary();
        record->setOrRemoveObject(group->objectForKey(NSTR("uid")), NSTR("kNetScannerStoredCategoryUID"));
        record->setOrRemoveObject(group->objectForKey(NSTR("name")), NSTR("kNetScannerStoredCategoryName"));
        record->setObject(NSTR("kNetScannerTypeStored"), NSTR("kNetScannerType"));
        records->addObject(record);
    }
    if (m_storage->saveCategories(records) < 0)
        NLog(kTag, this, kNLogWarn, "cannot save the groups");
    rebuildStoredScanners();
    (void)m_storage->setLastGroupUpdate(timestamp);
    m_serversChanged.invokeAll(this);
}

// The cloud-editable attributes of an entry, as an edit sends them.
static NSmartPtr<NMutableDictionary> cloudAttributes(const ZVCloudSettings* entry)
{
    NSmartPtr<NMutableDictionary> attributes = NMutableDictionary::dictionary();
    attributes->setObject(NNumber::numberWithBool(entry->storeThumbnail()), NSTR("privacy.storeThumbnail"));
    attributes->setOrRemoveObject(entry->notes(), NSTR("notes"));
    return attributes;
}

NSmartPtr<NMutableSet> ZVServerList::saveCloudEntry(ZVCloudSettings* edited)
{
    NSmartPtr<NMutableSet> changed = NMutableSet::set();
    NSmartPtr<ZVCloudSettings> stored = storedServerByUid(edited->serverUid()).as<ZVCloudSettings>();
    if (stored == nullptr)
        return changed;
    NSmartPtr<NString> name;
    NSmartPtr<NString> newName = edited->name();
    NSmartPtr<NString> oldName = stored->name();
    if (!(newName == nullptr ? oldName == nullptr : oldName != nullptr && oldName->isEqual(newName))) {
        if (m_gsConnection != nullptr && m_gsConnection->canEditMachines())
            name = newName;
        else
            NLog(kTag, this, kNLogDebug, "ignoring machine edit, we don't have permission");
    }
    NSmartPtr<NArray> groups;
    NSmartPtr<NArray> newGroups = edited->categories();
    if (!newGroups->isEqual(stored->categories())) {
        if (m_gsConnection != nullptr && m_gsConnection->canEditGroups())
            groups = newGroups;
        else
            NLog(kTag, this, kNLogDebug, "ignoring group edit, we don't have permission");
    }
    if (!edited->storeThumbnail() && m_storage != nullptr)
        m_storage->removeThumbnails(edited->serverUid());
    NSmartPtr<NMutableDictionary> info = cloudAttributes(edited);
    if (info->isEqual(cloudAttributes(stored)))
        info = nullptr;
    if ((name != nullptr || groups != nullptr || info != nullptr) && m_inetScanner != nullptr)
        (void)m_inetScanner->updateMachine(edited->agentMachineUID(), name, groups, info);
    NMutableArray* connections = edited->connections();
    for (uint64_t i = 0; connections != nullptr && i < connections->count(); ++i) {
        auto* connection = static_cast<ZVServerInfoConnection*>(connections->rawObjectAtIndex(i));
        NSmartPtr<RFBServerSettings> mine = edited->settingsForConnection(connection);
        NSmartPtr<RFBServerSettings> theirs = stored->settingsForConnection(connection);
        // A connection's settings carry the entry's name: a rename alone changes none of them.
        NSmartPtr<RFBServerSettings> before = RFBServerSettings::copySettings(theirs.get());
        if (before != nullptr && mine != nullptr)
            before->setName(mine->name());
        if (mine != nullptr && (before == nullptr || !before->isEqual(mine)))
            changed->unionSet(saveServer(mine));
    }
    return changed;
}
