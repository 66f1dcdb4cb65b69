#include "serverlist/storage/ZVServerStorage.h"

#include "CvShared/core/NDate.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NResult.h"
#include "CvShared/io/NFileManager.h"
#include "CvShared/text/NPropertyList.h"
#include "CvShared/text/NPropertyListWriter.h"
#include "keychain/NKeychain.h"
#include "serverlist/storage/NCloudFileStorage.h"
#include "serverlist/storage/NKeychainCloud.h"
#include "serverlist/storage/ZVStorageFiles.h"
#include "settings/RDGServerSettings.h"
#include "settings/RFBServerSettings.h"
#include "settings/SSHServerSettings.h"
#include "settings/ZVCommonCredential.h"
#include "settings/ZVServerInfo.h"
#include "settings/protocols/RDPSettings.h"

namespace {

const char* const kTag = "ZVServerStorage";
constexpr uint64_t kNotFound = 0x7FFFFFFFFFFFFFFFull;
constexpr uint64_t kHistoryLimit = 10;
constexpr size_t kMaxUidBytes = 200;

NString* const kAllServers = NSTR("__allServers__");
NString* const kCloudKeychainService = NSTR("Zevolan Cloud Keychain");

const char* const kServerExtension = "zvserver";
const char* const kSSHExtension = "sshserver";
const char* const kRDGExtension = "rdgateway";
const char* const kCredentialExtension = "commoncred";
const char* const kSubsettingsExtension = "zvsubsettings";

NSmartPtr<NString> fileNameWith(const NString* stem, const char* extension)
{
    return NString::stringWithStdString(stem->stdString() + "." + extension);
}

bool hasExtension(const NString* name, const char* extension)
{
    return name != nullptr && name->pathExtension()->isEqual(NString::stringWithUTF8String(extension));
}

NSmartPtr<NDictionary> dictionaryFromData(const NData* data)
{
    if (data == nullptr)
        return nullptr;
    NSmartPtr<NObject> root = NPropertyList::read(data);
    return queryInterfaceAs<NDictionary>(root.get());
}

bool isSplitType(const NString* type)
{
    return type != nullptr
        && (type->isEqual(NSTR("connectionTypeVNC")) || type->isEqual(NSTR("connectionTypeRDP"))
            || type->isEqual(NSTR("connectionTypeZVP")));
}

template <class Item> NSmartPtr<Item> itemCopy(Item* item, bool copy)
{
    if (item == nullptr || !copy)
        return item;
    NSmartPtr<NObject> copied = item->copy();
    return queryInterfaceAs<Item>(copied.get());
}

// Puts the item in place of the list's entry at index, or at the end when there is none.
void putInList(NMutableArray* list, uint64_t index, NObject* item)
{
    if (index == kNotFound)
        list->addObject(item);
    else
        list->replaceObjectAtIndex(index, item);
}

// Takes the list's entry at index out, its secrets removed with it; whether there was one.
template <class Item> bool takeFromList(NMutableArray* list, uint64_t index)
{
    if (index == kNotFound)
        return false;
    Item* item = queryInterfaceAs<Item>(list->rawObjectAtIndex(index));
    if (item != nullptr)
        (void)item->removeSecrets();
    list->removeObjectAtIndex(index);
    return true;
}

} // namespace

ZVServerStorage::ZVServerStorage()
    : m_credentials(NMutableArray::array())
{
}

ZVServerStorage::~ZVServerStorage()
{
    disconnectFileStorage();
    if (m_cloudKeychain != nullptr)
        m_cloudKeychain->itemsChanged.removeTarget(this);
    itemChangedListeners.removeAll();
    itemRemovedListeners.removeAll();
    keychainItemChangedListeners.removeAll();
    fileStorageStateListeners.removeAll();
    fileStorageErrorListeners.removeAll();
}

bool ZVServerStorage::isUsableUid(const NString* uid)
{
    if (uid == nullptr || uid->length() == 0)
        return false;
    const std::u16string_view units = uid->view();
    if (units.front() == u'.')
        return false;
    for (char16_t unit : units) {
        if (unit < 0x20 || unit == 0x7F || unit == u'/' || unit == u'\\')
            return false;
    }
    return uid->stdString().size() <= kMaxUidBytes;
}

NArray* ZVServerStorage::ignoredNames()
{
    static NArray* const names = [] {
        NSmartPtr<NArray> list = NArray::arrayWithObjects3(NSTR("kNCloudFileStorageApplePreviousCloudItems.plist"),
            NSTR(".cloudFileStorageDropboxState.plist"), NSTR(".DS_Store"));
        list->retain();
        return list.get();
    }();
    return names;
}

// ---- Set-up ----

int32_t ZVServerStorage::initWithFolder(
    const NString* root, const ZVServerStorageNames& names, NKeychain* keychain, const NArray* initialHistory)
{
    if (root == nullptr)
        return kNResultInvalidArguments;
    m_names = names;
    NSmartPtr<NString> base = const_cast<NString*>(root);
    if (names.subfolder != nullptr)
        base = base->stringByAppendingPathComponent(names.subfolder);
    // A folder that cannot be made (a read-only home) still leaves a storage that reads what is
    // there; the failure is the caller's to tell.
    int32_t result = ZVStorageFiles::makePrivateFolder(base);
    if (names.items != nullptr)
        m_itemsPath = base->stringByAppendingPathComponent(names.items);
    auto folderStorage = [&base, &result](const NString* name) -> NSmartPtr<NFileStorage> {
        if (name == nullptr)
            return nullptr;
        NSmartPtr<NString> path = base->stringByAppendingPathComponent(name);
        const int32_t made = ZVStorageFiles::makePrivateFolder(path);
        if (made < 0 && result >= 0)
            result = made;
        NSmartPtr<NFileStorage> storage = nMake<NFileStorage>();
        (void)storage->setDirectory(path);
        return storage;
    };
    m_thumbnails = folderStorage(names.thumbnails);
    m_legacyKeys = folderStorage(names.legacyKeys);
    m_device = folderStorage(names.device);

    if (m_cloudKeychain != nullptr)
        m_cloudKeychain->itemsChanged.removeTarget(this);
    m_cloudKeychain = nMake<NKeychainCloud>(keychain);
    m_cloudKeychain->itemsChanged.add(this, &ZVServerStorage::onKeychainItemChanged);
    m_fileMap = NMutableDictionary::dictionary();

    m_historyPath = base->stringByAppendingPathComponent(NSTR("history.plist"));
    NSmartPtr<NData> historyData = NFileManager::defaultManager()->contentsAtPath(m_historyPath);
    m_history = NMutableArray::array();
    if (historyData != nullptr) {
        if (NSmartPtr<NArray> stored = arrayFromPropertyList(historyData)) {
            // Only uid texts, at most the limit, no two equal: a file from elsewhere may hold anything.
            for (uint64_t i = 0; i < stored->count() && m_history->count() < kHistoryLimit; ++i) {
                NString* uid = queryInterfaceAs<NString>(stored->rawObjectAtIndex(i));
                if (uid != nullptr && !m_history->containsObject(uid))
                    m_history->addObject(uid);
            }
        }
    } else if (initialHistory != nullptr) {
        m_history = NMutableArray::arrayWithArray(initialHistory);
    }
    if (m_gatewayItems) {
        m_sshServers = NMutableArray::array();
        m_rdGateways = NMutableArray::array();
    } else {
        m_sshServers = nullptr;
        m_rdGateways = nullptr;
    }
    return result < 0 ? result : kNResultOK;
}

// ---- The item file storage ----

void ZVServerStorage::connectFileStorage(int32_t syncMethod, bool hasGatewayLogin)
{
    disconnectFileStorage();
    const uint32_t kind = syncMethod == 3 ? NCloudFileStorage::kKindZVCloud : NCloudFileStorage::kKindLocal;
    m_fileStorage = NCloudFileStorage::create(kind);
    if (m_fileStorage == nullptr && kind != NCloudFileStorage::kKindLocal) {
        NLog(kTag, this, kNLogWarn, "no file storage of kind %u, keeping the items in a local folder", kind);
        m_fileStorage = NCloudFileStorage::create(NCloudFileStorage::kKindLocal);
    }
    if (m_fileStorage == nullptr)
        return;
    (void)m_fileStorage->setLocalFolder(m_itemsPath);
    m_fileStorage->setIgnoredNames(ignoredNames());
    m_fileStorage->errorOccurred.add(this, &ZVServerStorage::onFileStorageError);
    m_fileStorage->fileAdded.add(this, &ZVServerStorage::onItemChanged);
    m_fileStorage->fileUpdated.add(this, &ZVServerStorage::onItemChanged);
    m_fileStorage->fileRemoved.add(this, &ZVServerStorage::onItemRemoved);
    m_fileStorage->stateChanged.add(this, &ZVServerStorage::onFileStorageStateChanged);
    if (syncMethod != 0 && hasGatewayLogin) {
        NLog(kTag, this, kNLogDebug, "enabling cloud sync %d", syncMethod);
        m_fileStorage->enable(true);
    } else {
        NLog(kTag, this, kNLogDebug, "disabling cloud sync %d has gs auth %d", syncMethod, hasGatewayLogin ? 1 : 0);
    }
    if (m_cloudKeychain == nullptr)
        return;
    m_cloudKeychain->setFileStorage(m_fileStorage, NSTR("/"));
    if (syncMethod != 0) {
        if (NSmartPtr<NString> password = cloudKeychainPassword())
            m_cloudKeychain->enable(password, true);
    } else {
        m_cloudKeychain->enable(nullptr, false);
    }
}

void ZVServerStorage::disconnectFileStorage()
{
    if (m_fileStorage == nullptr)
        return;
    m_fileStorage->errorOccurred.removeTarget(this);
    m_fileStorage->fileAdded.removeTarget(this);
    m_fileStorage->fileUpdated.removeTarget(this);
    m_fileStorage->fileRemoved.removeTarget(this);
    m_fileStorage->stateChanged.removeTarget(this);
    m_fileStorage->enable(false);
    if (m_cloudKeychain != nullptr && m_cloudKeychain->fileStorage() == m_fileStorage)
        m_cloudKeychain->setFileStorage(nullptr, nullptr);
    m_fileStorage = nullptr;
}

void ZVServerStorage::cancelFileStorageRequests()
{
    if (m_fileStorage != nullptr)
        m_fileStorage->cancelRequests();
}

NSmartPtr<NString> ZVServerStorage::cloudKeychainPassword() const
{
    NSmartPtr<NKeychain> keychain
        = m_cloudKeychain != nullptr ? NSmartPtr<NKeychain>(m_cloudKeychain->baseKeychain()) : NKeychain::instance();
    if (keychain == nullptr)
        return nullptr;
    NSmartPtr<NMutableDictionary> query = NMutableDictionary::dictionary();
    query->setObject(kNKeychainGenericPassword, kNKeychainClass);
    query->setObject(kCloudKeychainService, kNKeychainService);
    NSmartPtr<NData> data;
    if (keychain->findItemData(query, data) != kNResultOK || data == nullptr)
        return nullptr;
    return NString::stringWithData(data, kNStringEncodingUTF8);
}

void ZVServerStorage::onItemChanged(NCloudFileStorage*, NString* fileName)
{
    NSmartPtr<ZVServerStorage> self(this);
    NSmartPtr<NString> name(fileName);
    itemChangedListeners.invokeAll(this, fileName);
}

void ZVServerStorage::onItemRemoved(NCloudFileStorage*, NString* fileName)
{
    NSmartPtr<ZVServerStorage> self(this);
    NSmartPtr<NString> name(fileName);
    itemRemovedListeners.invokeAll(this, fileName);
}

void ZVServerStorage::onKeychainItemChanged(NKeychainCloud*, NArray* items)
{
    NSmartPtr<ZVServerStorage> self(this);
    NSmartPtr<NArray> held(items);
    keychainItemChangedListeners.invokeAll(this, items);
}

void ZVServerStorage::onFileStorageStateChanged(NCloudFileStorage* storage)
{
    NSmartPtr<ZVServerStorage> self(this);
    // The state as it is now, not as it was when the event was raised.
    const int32_t state = storage != nullptr ? storage->state() : NCloudFileStorage::kStateDisabled;
    fileStorageStateListeners.invokeAll(this, state);
}

void ZVServerStorage::onFileStorageError(NCloudFileStorage*, int32_t code, NString* message)
{
    NSmartPtr<ZVServerStorage> self(this);
    NSmartPtr<NString> held(message);
    fileStorageErrorListeners.invokeAll(this, code, message);
}

NSmartPtr<NData> ZVServerStorage::readItem(const NString* name) const
{
    return m_fileStorage != nullptr ? m_fileStorage->readData(name) : nullptr;
}

int32_t ZVServerStorage::writeItem(const NData* data, const NString* name)
{
    return m_fileStorage != nullptr ? m_fileStorage->writeData(data, name) : kNResultNotFound;
}

int32_t ZVServerStorage::removeItem(const NString* name)
{
    return m_fileStorage != nullptr ? m_fileStorage->remove(name) : kNResultNotFound;
}

NSmartPtr<NArray> ZVServerStorage::listItems(int32_t& error) const
{
    if (m_fileStorage == nullptr) {
        error = kNResultNotFound;
        return nullptr;
    }
    return m_fileStorage->list(NSTR("."), error);
}

int32_t ZVServerStorage::writeDevice(const NData* data, const NString* name)
{
    if (m_device == nullptr)
        return kNResultNotFound;
    if (data == nullptr)
        return m_device->removeName(name);
    int32_t result = m_device->writeData(data, name);
    // A folder that could not be made at the start is made now; what stops that is the reason told.
    if (result == kNResultFileNoSuchFile) {
        result = ZVStorageFiles::makePrivateFolder(m_device->directory());
        if (result >= 0)
            result = m_device->writeData(data, name);
    }
    if (result >= 0)
        ZVStorageFiles::makePrivate(m_device->existingPathForName(name));
    return result;
}

// ---- The uid-to-file map ----

void ZVServerStorage::recordFile(const NString* uid, const char* extension, const NString* fileName)
{
    m_fileMap->setObject(
        const_cast<NString*>(fileName), NString::stringWithStdString(std::string(extension) + ":" + uid->stdString()));
}

NSmartPtr<NString> ZVServerStorage::fileNameForUid(const NString* uid, const char* extension) const
{
    if (uid == nullptr || m_fileMap == nullptr)
        return nullptr;
    NSmartPtr<NString> key = NString::stringWithStdString(std::string(extension) + ":" + uid->stdString());
    if (NSmartPtr<NString> mapped = m_fileMap->stringObjectForKey(key))
        return mapped;
    // Only the exact name: a name that merely contains the uid may be another item's file.
    if (!isUsableUid(uid))
        return nullptr;
    NSmartPtr<NString> name = fileNameWith(uid, extension);
    return readItem(name) != nullptr ? name : nullptr;
}

// ---- Loading ----

int32_t ZVServerStorage::loadItems(NMutableArray* servers, NSmartPtr<NMutableSet>& touchedGroups)
{
    int32_t error = kNResultOK;
    NSmartPtr<NArray> names = listItems(error);
    if (names == nullptr || error < 0) {
        if (error >= 0)
            error = kNResultFail;
        NLog(kTag, this, kNLogDebug, "Failed to read from storage %d", error);
        return error;
    }
    NLog(kTag, this, kNLogDebug, "number of files %d", static_cast<int32_t>(names->count()));
    touchedGroups = NMutableSet::set();
    touchedGroups->addObject(kAllServers);
    for (uint64_t i = 0; i < names->count(); ++i) {
        NString* name = queryInterfaceAs<NString>(names->rawObjectAtIndex(i));
        if (hasExtension(name, kRDGExtension))
            (void)loadRDGateway(name);
        else if (hasExtension(name, kSSHExtension))
            (void)loadSSHServer(name);
        else if (hasExtension(name, kCredentialExtension))
            (void)loadCommonCredential(name);
    }
    std::unordered_map<std::u16string, uint64_t> index;
    for (uint64_t i = 0; servers != nullptr && i < servers->count(); ++i) {
        RFBServerSettings* settings = queryInterfaceAs<RFBServerSettings>(servers->rawObjectAtIndex(i));
        NSmartPtr<NString> uid = settings != nullptr ? settings->serverUid() : nullptr;
        if (uid != nullptr)
            index.emplace(std::u16string(uid->view()), i);
    }
    m_loadIndex = &index;
    m_loadServers = servers;
    m_unreadable = NMutableArray::array();
    for (uint64_t i = 0; i < names->count(); ++i) {
        NString* name = queryInterfaceAs<NString>(names->rawObjectAtIndex(i));
        if (!hasExtension(name, kServerExtension))
            continue;
        NSmartPtr<NMutableSet> touched;
        NSmartPtr<RFBServerSettings> settings;
        if (loadServer(servers, name, touched, settings) != kNResultOK) {
            // Kept as it is: the user may mend it or take it elsewhere.
            NLog(kTag, this, kNLogWarn, "cannot read the stored computer %N, its file is kept", name);
            m_unreadable->addObject(name);
        } else if (touched != nullptr) {
            NSmartPtr<NMutableArray> groups = touched->allObjects();
            touchedGroups->addObjectsFromArray(groups);
        }
    }
    m_loadIndex = nullptr;
    m_loadServers = nullptr;
    return kNResultOK;
}

bool ZVServerStorage::loadRDGateway(const NString* fileName)
{
    if (!m_gatewayItems)
        return false;
    NSmartPtr<NDictionary> values = dictionaryFromData(readItem(fileName));
    if (values == nullptr)
        return false;
    NSmartPtr<RDGServerSettings> item = RDGServerSettings::initWithDictionary(values, m_cloudKeychain);
    NSmartPtr<NString> uid = item != nullptr ? item->uid() : nullptr;
    if (!isUsableUid(uid)) {
        NLog(kTag, this, kNLogInfo, "unusable uid in %N, ignoring", fileName);
        return false;
    }
    recordFile(uid, kRDGExtension, fileName);
    putInList(m_rdGateways, indexOfGateway(m_rdGateways, uid), item);
    return true;
}

bool ZVServerStorage::loadSSHServer(const NString* fileName)
{
    if (!m_gatewayItems)
        return false;
    NSmartPtr<NDictionary> values = dictionaryFromData(readItem(fileName));
    if (values == nullptr) {
        NLog(kTag, this, kNLogDebug, "Failed to load ssh server at %N", fileName);
        return false;
    }
    NSmartPtr<NString> uid = values->stringObjectForKey(NSTR("ssh.tunnelUID"));
    if (uid == nullptr) {
        NLog(kTag, this, kNLogDebug, "invalid uid, ignoring");
        return false;
    }
    if (!isUsableUid(uid)) {
        NLog(kTag, this, kNLogInfo, "unusable uid in %N, ignoring", fileName);
        return false;
    }
    NSmartPtr<SSHServerSettings> item = SSHServerSettings::initWithDictionary(values, m_cloudKeychain);
    if (item == nullptr)
        return false;
    recordFile(uid, kSSHExtension, fileName);
    if (item->usesPublicKey() && m_legacyKeys != nullptr) {
        if (NSmartPtr<NData> key = m_legacyKeys->dataForName(uid)) {
            NLog(kTag, this, kNLogInfo, "Importing SSH key for old SSH server");
            item->setPrivateKeyPathContent(key);
            // The file goes only once the key is in the keychain.
            if (item->saveSecrets() >= 0)
                (void)m_legacyKeys->removeName(uid);
        }
    }
    putInList(m_sshServers, indexOfGateway(m_sshServers, uid), item);
    return true;
}

bool ZVServerStorage::loadCommonCredential(const NString* fileName)
{
    NSmartPtr<NDictionary> values = dictionaryFromData(readItem(fileName));
    if (values == nullptr)
        return false;
    NSmartPtr<ZVCommonCredential> item = ZVCommonCredential::initWithDictionary(values, m_cloudKeychain);
    NSmartPtr<NString> uid = item != nullptr ? item->uid() : nullptr;
    if (uid == nullptr)
        return false;
    if (!isUsableUid(uid)) {
        NLog(kTag, this, kNLogInfo, "unusable uid in %N, ignoring", fileName);
        return false;
    }
    recordFile(uid, kCredentialExtension, fileName);
    putInList(m_credentials, indexOfCommonCredential(m_credentials, uid), item);
    sortCommonCredentials();
    return true;
}

int32_t ZVServerStorage::loadServer(NMutableArray* servers, const NString* fileName,
    NSmartPtr<NMutableSet>& touchedGroups, NSmartPtr<RFBServerSettings>& settings)
{
    if (!hasExtension(fileName, kServerExtension))
        return kNResultFail;
    NSmartPtr<NData> deviceData = m_device != nullptr ? m_device->dataForName(fileName) : nullptr;
    NSmartPtr<NData> sharedData = readItem(fileName);
    if (!readServerSettings(sharedData, deviceData, settings))
        return kNResultFail;
    NSmartPtr<NString> uid = settings->serverUid();
    if (!isUsableUid(uid)) {
        NLog(kTag, this, kNLogInfo, "unusable uid in %N, ignoring", fileName);
        settings = nullptr;
        return kNResultFail;
    }
    recordFile(uid, kServerExtension, fileName);
    bool changed = false;
    touchedGroups = mergeServer(servers, settings, changed);
    return kNResultOK;
}

bool ZVServerStorage::readServerSettings(
    const NData* sharedData, const NData* deviceData, NSmartPtr<RFBServerSettings>& settings)
{
    NSmartPtr<NDictionary> shared = dictionaryFromData(sharedData);
    if (shared == nullptr)
        return false;
    NSmartPtr<NDictionary> device = m_device != nullptr ? dictionaryFromData(deviceData) : nullptr;
    settings = RFBServerSettings::createFromDictionary(shared, device, false);
    if (settings == nullptr)
        return false;
    settings->setKeychain(m_cloudKeychain);
    if (m_gatewayItems) {
        convertInlineGateways(settings);
    } else if (isSplitType(settings->connectionType()) && m_legacyKeys != nullptr) {
        // The legacy mode's key file is only read; the key then lives in the computer's keychain item.
        NSmartPtr<NString> uid = settings->serverUid();
        NSmartPtr<NData> key = isUsableUid(uid) ? m_legacyKeys->dataForName(uid) : nullptr;
        if (key != nullptr)
            settings->setValueForKey(key, NSTR("ssh.tunnelPrivateKeyPathContent"));
    }
    return true;
}

void ZVServerStorage::convertInlineGateways(RFBServerSettings* settings)
{
    if (settings->boolForKey(NSTR("ssh.useTunnel"))) {
        if (NSmartPtr<SSHServerSettings> tunnel = settings->inlineSSHTunnelSettings()) {
            // A tunnel without a stored logon type logs on by password: keep that password.
            if (tunnel->password() == nullptr && settings->stringForKey(NSTR("ssh.tunnelAuthType")) == nullptr)
                tunnel->setPassword(settings->stringForKey(NSTR("ssh.tunnelPassword")));
            NSmartPtr<NString> uid = tunnel->contentUid();
            tunnel->setUid(uid);
            if (indexOfGateway(m_sshServers, uid) == kNotFound)
                (void)saveSSHServer(tunnel);
            settings->setUseSshTunnel(false);
            settings->setValueForKey(uid, NSTR("ssh.tunnelUID"));
        }
    }
    if (queryInterfaceAs<RDPSettings>(settings) != nullptr && settings->boolForKey(NSTR("rdp.tsgEnabled"))) {
        if (NSmartPtr<RDGServerSettings> gateway = RDPSettings::inlineRDGatewaySettings(settings)) {
            NSmartPtr<NString> uid = gateway->contentUid();
            gateway->setUid(uid);
            if (indexOfGateway(m_rdGateways, uid) == kNotFound)
                (void)saveRDGateway(gateway);
            settings->setValueForKey(NNumber::falseNumber(), NSTR("rdp.tsgEnabled"));
            settings->setValueForKey(uid, NSTR("rdpTsg.UID"));
        }
    }
}

// ---- Computers ----

uint64_t ZVServerStorage::indexOfServer(const NArray* servers, const NString* serverUid)
{
    if (servers == nullptr || serverUid == nullptr)
        return kNotFound;
    for (uint64_t i = 0; i < servers->count(); ++i) {
        RFBServerSettings* settings = queryInterfaceAs<RFBServerSettings>(servers->rawObjectAtIndex(i));
        if (settings == nullptr)
            continue;
        NSmartPtr<NString> uid = settings->serverUid();
        if (uid != nullptr && uid->isEqual(serverUid))
            return i;
    }
    return kNotFound;
}

NSmartPtr<NMutableSet> ZVServerStorage::mergeServer(NMutableArray* servers, RFBServerSettings* settings, bool& changed)
{
    changed = true;
    NSmartPtr<NMutableSet> touched = NMutableSet::set();
    if (settings->boolForKey(NSTR("settings.doNotSaveSettings")))
        return touched;
    touched->addObject(kAllServers);
    NSmartPtr<NString> uid = settings->serverUid();
    uint64_t index = kNotFound;
    if (m_loadIndex != nullptr && servers == m_loadServers && uid != nullptr) {
        auto found = m_loadIndex->find(std::u16string(uid->view()));
        if (found != m_loadIndex->end())
            index = found->second;
    } else {
        index = indexOfServer(servers, uid);
    }
    if (index == kNotFound) {
        servers->addObject(settings);
        if (m_loadIndex != nullptr && servers == m_loadServers && uid != nullptr)
            m_loadIndex->emplace(std::u16string(uid->view()), servers->count() - 1);
        touched->addObjectsFromArray(settings->categories());
        return touched;
    }
    RFBServerSettings* stored = queryInterfaceAs<RFBServerSettings>(servers->rawObjectAtIndex(index));
    if (stored->isEqual(settings)) {
        NLog(kTag, this, kNLogDebug, "settings were not changed, not saving");
        changed = false;
        return touched;
    }
    if (!settings->storeThumbnail())
        removeThumbnails(stored->serverUid());
    NSmartPtr<NArray> oldGroups = stored->categories();
    NSmartPtr<NArray> newGroups = settings->categories();
    if (oldGroups->isEqual(newGroups)) {
        if (stored != settings)
            touched->addObjectsFromArray(oldGroups);
    } else {
        touched->addObjectsFromArray(oldGroups);
        touched->addObjectsFromArray(newGroups);
    }
    servers->replaceObjectAtIndex(index, settings);
    return touched;
}

NSmartPtr<NMutableSet> ZVServerStorage::saveServer(
    NMutableArray* servers, RFBServerSettings* settings, int32_t* outResult)
{
    NSmartPtr<NString> uid = settings != nullptr ? settings->serverUid() : nullptr;
    NLog(kTag, this, kNLogDebug, "saveServer %N", uid.get());
    if (!isUsableUid(uid)) {
        NLog(kTag, this, kNLogWarn, "refusing to save a computer whose uid cannot name a file");
        if (outResult != nullptr)
            *outResult = kNResultInvalidArguments;
        return nullptr;
    }
    settings->setKeychain(m_cloudKeychain);
    bool changed = false;
    NSmartPtr<NMutableSet> touched = mergeServer(servers, settings, changed);
    const std::u16string key(uid->view());
    // A computer whose last write failed is written again even when the list already holds it.
    const bool unsaved = m_unsaved.count(key) != 0;
    if (!changed && !unsaved) {
        NLog(kTag, this, kNLogDebug, "data was not changed");
        if (outResult != nullptr)
            *outResult = kNResultOK;
        return nullptr;
    }
    const int32_t result = writeServerFile(settings);
    if (result < 0) {
        NLog(kTag, this, kNLogWarn, "failed to save server %N (%N)", settings->name().get(), uid.get());
        m_unsaved.insert(key);
    } else if (m_secretsFailed) {
        m_unsaved.insert(key);
    } else {
        m_unsaved.erase(key);
    }
    if (outResult != nullptr)
        *outResult = result;
    if (!changed) {
        touched = NMutableSet::set();
        touched->addObject(kAllServers);
    }
    return touched;
}

bool ZVServerStorage::isUnsaved(const NString* serverUid) const
{
    return serverUid != nullptr && m_unsaved.count(std::u16string(serverUid->view())) != 0;
}

int32_t ZVServerStorage::writeServerFile(RFBServerSettings* settings)
{
    NSmartPtr<NString> uid = settings->serverUid();
    if (!isUsableUid(uid))
        return kNResultInvalidArguments;
    NSmartPtr<NString> name = fileNameWith(uid, kServerExtension);
    NSmartPtr<NString> previous = fileNameForUid(uid, kServerExtension);
    if (previous != nullptr)
        previous = previous->lastPathComponent();
    settings->setKeychain(m_cloudKeychain);
    int32_t result = kNResultOK;
    m_secretsFailed = false;
    if (isSplitType(settings->connectionType())) {
        settings->dropUnstoredSecrets();
        if (settings->saveSecrets() < 0) {
            NLog(kTag, this, kNLogWarn, "failed to store the secrets of %N", uid.get());
            m_secretsFailed = true;
        }
        NSmartPtr<NData> device = settings->localValuesData();
        NSmartPtr<NData> shared = settings->sharedValuesData();
        if (shared == nullptr)
            return kNResultFail;
        if (m_device != nullptr) {
            result = writeDevice(device, name);
            if (result < 0)
                return result;
        }
        recordFile(uid, kServerExtension, name);
        result = writeItem(shared, name);
    } else {
        // Written whole but for the secrets, which go to the computer's keychain item like any other's.
        if (settings->saveSecrets() < 0) {
            NLog(kTag, this, kNLogWarn, "failed to store the secrets of %N", uid.get());
            m_secretsFailed = true;
        }
        NSmartPtr<NData> data = NPropertyListWriter::binaryData(settings->storableDictionary());
        if (data == nullptr)
            return kNResultFail;
        recordFile(uid, kServerExtension, name);
        result = writeItem(data, name);
    }
    // The old file goes only once the new one is in place.
    if (result >= 0 && previous != nullptr && !previous->isEqual(name) && hasExtension(previous, kServerExtension)) {
        NLog(kTag, this, kNLogDebug, "removing previous file %N", previous.get());
        (void)removeItem(previous);
        // The device half of the old name is this computer's too; the new one replaces it.
        if (m_device != nullptr)
            (void)m_device->removeName(previous);
    }
    return result;
}

void ZVServerStorage::removeServer(RFBServerSettings* settings, bool removeFile)
{
    if (settings == nullptr)
        return;
    settings->setKeychain(m_cloudKeychain);
    (void)settings->removeSecrets();
    removeServerFiles(settings->serverUid(), removeFile);
}

void ZVServerStorage::removeServerFiles(const NString* serverUid, bool removeFile)
{
    if (serverUid == nullptr)
        return;
    m_unsaved.erase(std::u16string(serverUid->view()));
    NSmartPtr<NString> mapped = fileNameForUid(serverUid, kServerExtension);
    if (!isUsableUid(serverUid) && mapped == nullptr)
        return;
    if (isUsableUid(serverUid)) {
        removeThumbnails(serverUid);
        removeLegacySSHKey(serverUid);
        if (m_device != nullptr)
            (void)m_device->removeName(fileNameWith(serverUid, kServerExtension));
    }
    if (!removeFile)
        return;
    NSmartPtr<NString> name = mapped != nullptr ? mapped : fileNameWith(serverUid, kServerExtension);
    if (hasExtension(name, kServerExtension))
        (void)removeItem(name);
}

// ---- SSH servers, RD gateways and common credentials ----

uint64_t ZVServerStorage::indexOfGateway(const NArray* array, const NString* uid)
{
    if (array == nullptr || uid == nullptr)
        return kNotFound;
    for (uint64_t i = 0; i < array->count(); ++i) {
        ZVGatewaySettings* item = queryInterfaceAs<ZVGatewaySettings>(array->rawObjectAtIndex(i));
        NSmartPtr<NString> itemUid = item != nullptr ? item->uid() : nullptr;
        if (itemUid != nullptr && itemUid->isEqual(uid))
            return i;
    }
    return kNotFound;
}

uint64_t ZVServerStorage::indexOfCommonCredential(const NArray* array, const NString* uid)
{
    if (array == nullptr || uid == nullptr)
        return kNotFound;
    for (uint64_t i = 0; i < array->count(); ++i) {
        ZVCommonCredential* item = queryInterfaceAs<ZVCommonCredential>(array->rawObjectAtIndex(i));
        NSmartPtr<NString> itemUid = item != nullptr ? item->uid() : nullptr;
        if (itemUid != nullptr && itemUid->isEqual(uid))
            return i;
    }
    return kNotFound;
}

int64_t ZVServerStorage::compareCommonCredentials(NObject* a, NObject* b, void*)
{
    ZVCommonCredential* first = queryInterfaceAs<ZVCommonCredential>(a);
    ZVCommonCredential* second = queryInterfaceAs<ZVCommonCredential>(b);
    NSmartPtr<NString> firstName = first != nullptr ? first->name() : nullptr;
    NSmartPtr<NString> secondName = second != nullptr ? second->name() : nullptr;
    if (firstName == nullptr || secondName == nullptr)
        return (firstName == nullptr ? 0 : 1) - (secondName == nullptr ? 0 : 1);
    const int order = firstName->compare(secondName, kNCompareCaseInsensitive);
    if (order != 0)
        return order;
    return firstName->compare(secondName);
}

void ZVServerStorage::sortCommonCredentials()
{
    m_credentials->sortUsingFunction(&ZVServerStorage::compareCommonCredentials);
}

NSmartPtr<SSHServerSettings> ZVServerStorage::sshServerByUid(const NString* uid, bool copy) const
{
    const uint64_t index = indexOfGateway(m_sshServers, uid);
    if (index == kNotFound)
        return nullptr;
    return itemCopy(queryInterfaceAs<SSHServerSettings>(m_sshServers->rawObjectAtIndex(index)), copy);
}

NSmartPtr<RDGServerSettings> ZVServerStorage::rdGatewayByUid(const NString* uid, bool copy) const
{
    const uint64_t index = indexOfGateway(m_rdGateways, uid);
    if (index == kNotFound)
        return nullptr;
    return itemCopy(queryInterfaceAs<RDGServerSettings>(m_rdGateways->rawObjectAtIndex(index)), copy);
}

NSmartPtr<ZVCommonCredential> ZVServerStorage::commonCredentialByUid(const NString* uid, bool copy) const
{
    const uint64_t index = indexOfCommonCredential(m_credentials, uid);
    if (index == kNotFound)
        return nullptr;
    return itemCopy(queryInterfaceAs<ZVCommonCredential>(m_credentials->rawObjectAtIndex(index)), copy);
}

int32_t ZVServerStorage::writeGatewayFile(const NString* uid, const char* extension, const NDictionary* values)
{
    NSmartPtr<NData> data = NPropertyListWriter::binaryData(values);
    if (data == nullptr)
        return kNResultFail;
    NSmartPtr<NString> name = fileNameWith(uid, extension);
    NSmartPtr<NString> previous = fileNameForUid(uid, extension);
    recordFile(uid, extension, name);
    const int32_t result = writeItem(data, name);
    // Kept in the list as edited: the next save writes it even unchanged.
    if (result < 0)
        m_unsaved.insert(std::u16string(uid->view()));
    else
        m_unsaved.erase(std::u16string(uid->view()));
    if (result >= 0 && previous != nullptr && !previous->isEqual(name) && hasExtension(previous, extension))
        (void)removeItem(previous);
    return result;
}

int32_t ZVServerStorage::saveSSHServer(SSHServerSettings* item)
{
    NSmartPtr<NString> uid = item != nullptr ? item->uid() : nullptr;
    if (m_sshServers == nullptr || !isUsableUid(uid))
        return kNResultInvalidArguments;
    putInList(m_sshServers, indexOfGateway(m_sshServers, uid), item);
    const int32_t result = writeGatewayFile(uid, kSSHExtension, item->storedValues());
    if (result >= 0)
        (void)item->saveSecrets();
    return result;
}

int32_t ZVServerStorage::saveRDGateway(RDGServerSettings* item)
{
    NSmartPtr<NString> uid = item != nullptr ? item->uid() : nullptr;
    if (m_rdGateways == nullptr || !isUsableUid(uid))
        return kNResultInvalidArguments;
    putInList(m_rdGateways, indexOfGateway(m_rdGateways, uid), item);
    const int32_t result = writeGatewayFile(uid, kRDGExtension, item->storedValues());
    if (result >= 0)
        (void)item->saveSecrets();
    return result;
}

int32_t ZVServerStorage::saveCommonCredential(ZVCommonCredential* item)
{
    NSmartPtr<NString> uid = item != nullptr ? item->uid() : nullptr;
    if (!isUsableUid(uid))
        return kNResultInvalidArguments;
    putInList(m_credentials, indexOfCommonCredential(m_credentials, uid), item);
    sortCommonCredentials();
    const int32_t result = writeGatewayFile(uid, kCredentialExtension, item->storedValues());
    if (result >= 0)
        (void)item->saveSecrets();
    return result;
}

int32_t ZVServerStorage::removeGatewayFile(const NString* uid, const char* extension)
{
    NSmartPtr<NString> name = fileNameForUid(uid, extension);
    if (name == nullptr || !hasExtension(name, extension))
        return kNResultOK;
    return removeItem(name);
}

int32_t ZVServerStorage::removeSSHServer(const NString* uid, bool& changed)
{
    changed = takeFromList<SSHServerSettings>(m_sshServers, indexOfGateway(m_sshServers, uid));
    (void)removeGatewayFile(uid, kSSHExtension);
    if (isUsableUid(uid))
        removeLegacySSHKey(uid);
    return changed ? kNResultOK : kNResultNotFound;
}

int32_t ZVServerStorage::removeRDGateway(const NString* uid, bool& changed)
{
    changed = takeFromList<RDGServerSettings>(m_rdGateways, indexOfGateway(m_rdGateways, uid));
    (void)removeGatewayFile(uid, kRDGExtension);
    return changed ? kNResultOK : kNResultNotFound;
}

int32_t ZVServerStorage::removeCommonCredential(const NString* uid, bool& changed)
{
    changed = takeFromList<ZVCommonCredential>(m_credentials, indexOfCommonCredential(m_credentials, uid));
    (void)removeGatewayFile(uid, kCredentialExtension);
    return changed ? kNResultOK : kNResultNotFound;
}

// ---- Subsettings ----

NSmartPtr<NString> ZVServerStorage::connectionTypeLabel(const ZVServerInfoConnection* connection)
{
    NString* type = connection != nullptr ? connection->connectionType() : nullptr;
    if (type == nullptr)
        return nullptr;
    if (type->isEqual(NSTR("connectionTypeVNC")))
        return NSTR("VNC");
    if (type->isEqual(NSTR("connectionTypeRDP")))
        return NSTR("RDP");
    if (type->isEqual(NSTR("connectionTypeSSH")))
        return NSTR("SSH");
    if (type->isEqual(NSTR("connectionTypeZVP")))
        return NSTR("OMRA");
    return nullptr;
}

NSmartPtr<NString> ZVServerStorage::subsettingsBaseName(
    const NString* machineUid, const ZVServerInfoConnection* connection)
{
    NSmartPtr<NString> label = connectionTypeLabel(connection);
    // No label, no name: a bare "uid " would be shared by every connection of unknown type.
    if (label == nullptr || machineUid == nullptr)
        return nullptr;
    std::string name = machineUid->stdString() + " " + label->stdString();
    const int64_t port = connection->port();
    if ((label->isEqual(NSTR("VNC")) && port != 5900) || (label->isEqual(NSTR("RDP")) && port != 3389))
        name.append(" ").append(std::to_string(port));
    return NString::stringWithStdString(name);
}

NSmartPtr<NString> ZVServerStorage::subsettingsFileName(
    const NString* machineUid, const ZVServerInfoConnection* connection)
{
    if (!isUsableUid(machineUid))
        return nullptr;
    NSmartPtr<NString> base = subsettingsBaseName(machineUid, connection);
    return base != nullptr ? fileNameWith(base, kSubsettingsExtension) : nullptr;
}

bool ZVServerStorage::readSubsettings(const NString* machineUid, const ZVServerInfoConnection* connection,
    NSmartPtr<NData>& sharedData, NSmartPtr<NData>& deviceData) const
{
    NSmartPtr<NString> name = subsettingsFileName(machineUid, connection);
    if (name == nullptr)
        return false;
    sharedData = readItem(name);
    if (sharedData != nullptr && m_device != nullptr)
        deviceData = m_device->dataForName(name);
    return sharedData != nullptr;
}

NSmartPtr<RFBServerSettings> ZVServerStorage::loadSubsettings(
    const NString* machineUid, const ZVServerInfoConnection* connection)
{
    NSmartPtr<NData> sharedData;
    NSmartPtr<NData> deviceData;
    if (!readSubsettings(machineUid, connection, sharedData, deviceData))
        return nullptr;
    NSmartPtr<NDictionary> shared = dictionaryFromData(sharedData);
    if (shared == nullptr)
        return nullptr;
    NSmartPtr<NDictionary> device = dictionaryFromData(deviceData);
    NSmartPtr<RFBServerSettings> settings = RFBServerSettings::createFromDictionary(shared, device, false);
    if (settings == nullptr)
        return nullptr;
    settings->setKeychain(m_cloudKeychain);
    settings->setValueForKey(NNumber::trueNumber(), NSTR("settings.isSubsetting"));
    settings->setServerUid(subsettingsBaseName(machineUid, connection));
    return settings;
}

int32_t ZVServerStorage::removeSubsettings(const NString* machineUid, const ZVServerInfoConnection* connection)
{
    NSmartPtr<NString> name = subsettingsFileName(machineUid, connection);
    if (name == nullptr)
        return kNResultInvalidArguments;
    if (m_device != nullptr)
        (void)m_device->removeName(name);
    return removeItem(name);
}

bool ZVServerStorage::hasSubsettings(const NString* machineUid, const ZVServerInfoConnection* connection) const
{
    NSmartPtr<NString> name = subsettingsFileName(machineUid, connection);
    return name != nullptr && m_device != nullptr && m_device->dataForName(name) != nullptr;
}

bool ZVServerStorage::hasAnySubsettingsFile() const
{
    NSmartPtr<NMutableArray> names = m_device != nullptr ? m_device->names() : nullptr;
    for (uint64_t i = 0; names != nullptr && i < names->count(); ++i) {
        if (hasExtension(queryInterfaceAs<NString>(names->rawObjectAtIndex(i)), kSubsettingsExtension))
            return true;
    }
    return false;
}

int32_t ZVServerStorage::saveSubsettings(
    const NString* machineUid, const ZVServerInfoConnection* connection, RFBServerSettings* settings)
{
    NSmartPtr<NString> name = subsettingsFileName(machineUid, connection);
    if (name == nullptr || settings == nullptr)
        return kNResultInvalidArguments;
    settings->setServerUid(subsettingsBaseName(machineUid, connection));
    settings->setKeychain(m_cloudKeychain);
    settings->dropUnstoredSecrets();
    (void)settings->saveSecrets();
    if (m_device != nullptr) {
        const int32_t result = writeDevice(settings->localValuesData(), name);
        if (result < 0)
            return result;
    }
    NSmartPtr<NData> shared = settings->sharedValuesData();
    return shared != nullptr ? writeItem(shared, name) : kNResultFail;
}

// ---- History ----

int32_t ZVServerStorage::addToHistory(const NString* serverUid)
{
    if (serverUid == nullptr || m_history == nullptr)
        return kNResultInvalidArguments;
    NSmartPtr<NString> uid = const_cast<NString*>(serverUid);
    m_history->removeObject(uid);
    m_history->insertObjectAtIndex(uid, 0);
    if (m_history->count() > kHistoryLimit)
        m_history->removeLastObject();
    return saveHistory();
}

int32_t ZVServerStorage::clearHistory()
{
    if (m_history == nullptr)
        return kNResultInvalidArguments;
    m_history->removeAllObjects();
    return saveHistory();
}

int32_t ZVServerStorage::saveHistory()
{
    NSmartPtr<NData> data = NPropertyListWriter::binaryData(m_history);
    const int32_t result
        = data != nullptr ? ZVStorageFiles::writeAtomically(m_historyPath, data) : static_cast<int32_t>(kNResultFail);
    if (result < 0)
        NLog(kTag, this, kNLogWarn, "failed to write connection history");
    return result;
}

// ---- Groups and properties ----

NSmartPtr<NArray> ZVServerStorage::arrayFromPropertyList(const NData* data)
{
    if (data == nullptr)
        return nullptr;
    NSmartPtr<NObject> root = NPropertyList::read(data);
    return queryInterfaceAs<NArray>(root.get());
}

int32_t ZVServerStorage::saveCategories(const NArray* groups)
{
    NSmartPtr<NData> data = NPropertyListWriter::binaryData(groups);
    if (data == nullptr)
        return kNResultFail;
    return writeDevice(data, NSTR("categories.plist"));
}

NSmartPtr<NArray> ZVServerStorage::loadCategories() const
{
    NSmartPtr<NArray> groups
        = m_device != nullptr ? arrayFromPropertyList(m_device->dataForName(NSTR("categories.plist"))) : nullptr;
    if (groups != nullptr)
        return groups;
    NLog(kTag, this, kNLogDebug, "Don't have the new categories, using old file");
    return arrayFromPropertyList(readItem(NSTR("__categories__.plist")));
}

NSmartPtr<NDictionary> ZVServerStorage::loadProperties() const
{
    NSmartPtr<NDictionary> properties
        = m_device != nullptr ? dictionaryFromData(m_device->dataForName(NSTR("properties.plist"))) : nullptr;
    return properties != nullptr ? properties : NSmartPtr<NDictionary>(NMutableDictionary::dictionary());
}

int32_t ZVServerStorage::saveProperties(const NDictionary* properties)
{
    NSmartPtr<NData> data = NPropertyListWriter::binaryData(properties);
    if (data == nullptr)
        return kNResultFail;
    return writeDevice(data, NSTR("properties.plist"));
}

NSmartPtr<NNumber> ZVServerStorage::lastGroupUpdate() const
{
    return loadProperties()->numberObjectForKey(NSTR("lastGroupUpdate"));
}

int32_t ZVServerStorage::setLastGroupUpdate(int64_t value)
{
    NSmartPtr<NMutableDictionary> properties = nMake<NMutableDictionary>(loadProperties());
    properties->setObject(NNumber::numberWithInt64(value), NSTR("lastGroupUpdate"));
    return saveProperties(properties);
}

// ---- Thumbnails and legacy keys ----

void ZVServerStorage::removeThumbnails(const NString* serverUid)
{
    if (m_thumbnails == nullptr || !isUsableUid(serverUid))
        return;
    (void)m_thumbnails->removeName(NString::stringWithStdString("thumb_" + serverUid->stdString() + ".png"));
    (void)m_thumbnails->removeName(NString::stringWithStdString("screen_" + serverUid->stdString() + ".png"));
}

void ZVServerStorage::removeLegacySSHKey(const NString* serverUid)
{
    if (m_legacyKeys == nullptr || !isUsableUid(serverUid))
        return;
    if (m_legacyKeys->modificationDateForName(serverUid) != nullptr)
        (void)m_legacyKeys->removeName(serverUid);
}
