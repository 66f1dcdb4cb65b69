// Items of the server list beside the computers: the settings of cloud computers' connections and
// the thumbnails, the two histories, the shared items (SSH servers, RD gateways, credentials) with
// the computers that use them, and the saved passwords as a whole.
#include <string>

#include "CvShared/core/NLogger.h"
#include "CvShared/platform/NAppSettings.h"
#include "cloud/gateway/ZVGSConnection.h"
#include "keychain/NKeychain.h"
#include "serverlist/list/ZVServerList.h"
#include "serverlist/storage/NCloudFileStorage.h"
#include "serverlist/storage/NKeychainCloud.h"
#include "settings/RDGServerSettings.h"
#include "settings/RFBServerSettings.h"
#include "settings/SSHServerSettings.h"
#include "settings/ZVCloudSettings.h"
#include "settings/ZVCommonCredential.h"
#include "settings/ZVServerInfo.h"

namespace {

constexpr const char* kTag = "ZVServerList";
constexpr uint64_t kQuickConnectLimit = 10;

NString* const kAllServers = NSTR("__allServers__");
NString* const kQuickConnectKey = NSTR("qcHistory");

bool sameText(const NString* a, const NString* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    return a->isEqual(b);
}

NSmartPtr<NString> thumbnailName(const NString* uid)
{
    return NString::stringWithStdString("thumb_" + uid->stdString() + ".png");
}

NSmartPtr<NString> stringValue(const RFBServerSettings* settings, NString* key)
{
    return queryInterfaceAs<NString>(settings->valueForKey(key).get());
}

// "MACHINE LABEL [PORT]" as the storage names the settings of a cloud computer's connection, SSH
// included: the keychain service of such settings.
bool isSubsettingService(const NString* service)
{
    NSmartPtr<NMutableArray> fields = service->componentsSeparatedByString(NSTR(" "));
    if (fields->count() < 2 || fields->count() > 3)
        return false;
    auto* label = queryInterfaceAs<NString>(fields->rawObjectAtIndex(1));
    if (label == nullptr
        || !(label->isEqual(NSTR("VNC")) || label->isEqual(NSTR("RDP")) || label->isEqual(NSTR("SSH"))
            || label->isEqual(NSTR("OMRA"))))
        return false;
    if (fields->count() == 3) {
        const std::string port = queryInterfaceAs<NString>(fields->rawObjectAtIndex(2))->stdString();
        if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos)
            return false;
    }
    return true;
}

} // namespace

// ---- subsettings

NSmartPtr<RFBServerSettings> ZVServerList::settingsForSubsettingUid(
    const NString* uid, NSmartPtr<ZVCloudSettings>* entry) const
{
    NSmartPtr<NString> machine;
    NSmartPtr<ZVServerInfoConnection> connection;
    if (parseSubsettingUid(uid, machine, connection) != 0)
        return nullptr;
    NSmartPtr<ZVCloudSettings> found = cloudServerByMachineUid(machine);
    if (found == nullptr)
        return nullptr;
    if (entry != nullptr)
        *entry = found;
    return found->settingsForConnection(connection);
}

NSmartPtr<NMutableSet> ZVServerList::saveSubsetting(RFBServerSettings* settings)
{
    NSmartPtr<NMutableSet> changed = NMutableSet::set();
    auto connection = nMake<ZVServerInfoConnection>(settings->connectionType(), settings->port(), 0, 0);
    NSmartPtr<NString> machine = settings->agentMachineUID();
    NSmartPtr<NString> name = ZVServerStorage::subsettingsFileName(machine, connection);
    NLog(kTag, this, kNLogDebug, "saveSubsetting %N", name.get());
    NSmartPtr<ZVCloudSettings> entry = cloudServerByMachineUid(machine);
    if (entry != nullptr)
        (void)entry->removeSettingsForConnection(connection);
    if (m_storage != nullptr && name != nullptr)
        (void)m_storage->saveSubsettings(machine, connection, settings);
    changed->addObject(kAllServers);
    if (entry != nullptr)
        changed->addObjectsFromArray(entry->categories());
    return changed;
}

void ZVServerList::removeSubsetting(const NString* subsettingUid)
{
    NSmartPtr<NString> machine;
    NSmartPtr<ZVServerInfoConnection> connection;
    if (parseSubsettingUid(subsettingUid, machine, connection) != 0)
        return;
    if (NSmartPtr<ZVCloudSettings> entry = cloudServerByMachineUid(machine))
        (void)entry->removeSettingsForConnection(connection);
    NSmartPtr<NString> name = ZVServerStorage::subsettingsFileName(machine, connection);
    // The device half stays: another device's removal of the shared half must not lose this one's.
    if (name != nullptr && m_storage != nullptr && m_storage->fileStorage() != nullptr)
        (void)m_storage->fileStorage()->remove(name);
}

void ZVServerList::removeSubsettingsOfMachine(const NString* machineUid)
{
    NSmartPtr<ZVCloudSettings> entry = cloudServerByMachineUid(machineUid);
    if (entry == nullptr || m_storage == nullptr || m_storage->fileStorage() == nullptr)
        return;
    NMutableArray* connections = entry->connections();
    for (uint64_t i = 0; connections != nullptr && i < connections->count(); ++i) {
        auto* connection = static_cast<ZVServerInfoConnection*>(connections->rawObjectAtIndex(i));
        if (NSmartPtr<NString> name = ZVServerStorage::subsettingsFileName(machineUid, connection))
            (void)m_storage->fileStorage()->remove(name);
    }
}

NSmartPtr<NData> ZVServerList::thumbnailForServerUid(const NString* uid) const
{
    NFileStorage* thumbnails = m_storage != nullptr ? m_storage->thumbnailStorage() : nullptr;
    if (thumbnails == nullptr || !ZVServerStorage::isUsableUid(uid))
        return nullptr;
    return thumbnails->dataForName(thumbnailName(uid));
}

void ZVServerList::saveThumbnail(const NData* png, const ZVCommonSettings* settings)
{
    if (settings == nullptr || png == nullptr)
        return;
    NSmartPtr<NString> uid;
    auto* computer = queryInterfaceAs<RFBServerSettings>(settings);
    if (computer != nullptr && computer->boolForKey(NSTR("settings.isSubsetting"))) {
        if (NSmartPtr<ZVCloudSettings> entry = cloudServerByMachineUid(computer->agentMachineUID()))
            uid = entry->serverUid();
    } else {
        uid = settings->serverUid();
    }
    NFileStorage* thumbnails = m_storage != nullptr ? m_storage->thumbnailStorage() : nullptr;
    if (uid == nullptr) {
        NLog(kTag, this, kNLogDebug, "not saving thumbnail because cloud setting is gone (internet offline?)");
        return;
    }
    if (thumbnails == nullptr || !ZVServerStorage::isUsableUid(uid))
        return;
    (void)thumbnails->writeData(png, thumbnailName(uid));
}

// ---- histories

bool ZVServerList::historyUidResolves(const NString* uid) const
{
    if (uid == nullptr)
        return false;
    NSmartPtr<ZVServerInfoConnection> connection;
    if (isSubsettingUid(uid, &connection)) {
        if (connection->connectionType()->isEqual(NSTR("connectionTypeZVP")))
            return true;
        if (cloudServerForSubsettingUid(uid) != nullptr)
            return true;
    }
    return storedServerByUid(uid) != nullptr;
}

void ZVServerList::addToHistory(const NString* uid)
{
    NLog(kTag, this, kNLogDebug, "adding to history %N", uid);
    if (m_storage == nullptr || !historyUidResolves(uid))
        return;
    (void)m_storage->addToHistory(uid);
    refreshHistory(true);
}

NSmartPtr<NMutableArray> ZVServerList::history() const
{
    bool stale = false;
    return resolvedHistory(stale);
}

void ZVServerList::clearHistory()
{
    if (m_storage == nullptr)
        return;
    (void)m_storage->clearHistory();
    refreshHistory(true);
}

void ZVServerList::addQuickConnectHistory(const NString* machineId)
{
    if (machineId == nullptr)
        return;
    NSmartPtr<NAppSettings> settings = NAppSettings::shared();
    if (settings == nullptr)
        return;
    NSmartPtr<NObject> stored = settings->objectForKey(kQuickConnectKey);
    NSmartPtr<NMutableArray> list;
    if (auto* array = queryInterfaceAs<NArray>(stored.get())) {
        list = NMutableArray::arrayWithArray(array);
        const uint64_t index = list->indexOfObject(const_cast<NString*>(machineId));
        if (index != NNotFound)
            list->removeObjectAtIndex(index);
        list->insertObjectAtIndex(const_cast<NString*>(machineId), 0);
        while (list->count() > kQuickConnectLimit)
            list->removeLastObject();
    } else {
        list = NMutableArray::array();
        list->addObject(const_cast<NString*>(machineId));
    }
    settings->setOrRemove(list, kQuickConnectKey);
    (void)settings->synchronize();
    NSmartPtr<ZVServerList> self(this);
    m_quickConnectHistoryChanged.invokeAll(this);
}

NSmartPtr<NMutableArray> ZVServerList::quickConnectHistory() const
{
    NSmartPtr<NAppSettings> settings = NAppSettings::shared();
    NSmartPtr<NObject> stored = settings != nullptr ? settings->objectForKey(kQuickConnectKey) : nullptr;
    if (auto* array = queryInterfaceAs<NArray>(stored.get()))
        return NMutableArray::arrayWithArray(array);
    return NMutableArray::array();
}

// ---- shared items

NSmartPtr<NMutableArray> ZVServerList::serversUsingSSHServer(const NString* uid) const
{
    NSmartPtr<NMutableArray> users = NMutableArray::array();
    for (uint64_t i = 0; i < m_servers->count(); ++i) {
        auto* computer = queryInterfaceAs<RFBServerSettings>(m_servers->rawObjectAtIndex(i));
        if (computer != nullptr && sameText(computer->sshTunnelUID(), uid))
            users->addObject(computer);
    }
    return users;
}

NSmartPtr<NMutableArray> ZVServerList::serversUsingRDGateway(const NString* uid) const
{
    NSmartPtr<NMutableArray> users = NMutableArray::array();
    for (uint64_t i = 0; i < m_servers->count(); ++i) {
        auto* computer = queryInterfaceAs<RFBServerSettings>(m_servers->rawObjectAtIndex(i));
        if (computer != nullptr && sameText(computer->connectionType(), NSTR("connectionTypeRDP"))
            && sameText(stringValue(computer, NSTR("rdpTsg.UID")), uid))
            users->addObject(computer);
    }
    return users;
}

NSmartPtr<NMutableArray> ZVServerList::serversUsingCommonCredential(const NString* uid) const
{
    NSmartPtr<NMutableArray> users = NMutableArray::array();
    for (uint64_t i = 0; i < m_servers->count(); ++i) {
        NObject* stored = m_servers->rawObjectAtIndex(i);
        if (auto* computer = queryInterfaceAs<RFBServerSettings>(stored)) {
            if (sameText(computer->commonCredentialUID(), uid))
                users->addObject(computer);
        } else if (auto* entry = queryInterfaceAs<ZVCloudSettings>(stored)) {
            NSmartPtr<NMutableArray> connections = entry->connectionSettingsList();
            for (uint64_t c = 0; c < connections->count(); ++c) {
                if (sameText(static_cast<RFBServerSettings*>(connections->rawObjectAtIndex(c))->commonCredentialUID(),
                        uid)) {
                    users->addObject(entry);
                    break;
                }
            }
        }
    }
    return users;
}

int32_t ZVServerList::removeSSHServer(const NString* uid, bool update)
{
    checkMainThread("removeSSHServer");
    if (m_storage == nullptr)
        return kNResultNotFound;
    NSmartPtr<ZVServerList> self(this);
    bool removed = false;
    const int32_t result = m_storage->removeSSHServer(uid, removed);
    if (result < 0)
        return result;
    if (update) {
        NSmartPtr<NMutableArray> copies = NMutableArray::array();
        for (uint64_t i = 0; i < m_servers->count(); ++i) {
            auto* computer = queryInterfaceAs<RFBServerSettings>(m_servers->rawObjectAtIndex(i));
            if (computer == nullptr || !sameText(computer->sshTunnelUID(), uid))
                continue;
            NSmartPtr<RFBServerSettings> copy = RFBServerSettings::copySettings(computer);
            copy->setValueForKey(nullptr, NSTR("ssh.tunnelUID"));
            copies->addObject(copy);
        }
        NSmartPtr<NMutableSet> changed = NMutableSet::set();
        for (uint64_t i = 0; i < copies->count(); ++i) {
            auto* copy = static_cast<RFBServerSettings*>(copies->rawObjectAtIndex(i));
            NLog(kTag, this, kNLogDebug, "Saving affected server %N by removed SSH server", copy->serverUid().get());
            if (NSmartPtr<NMutableSet> touched = m_storage->saveServer(m_servers, copy))
                changed->unionSet(touched);
        }
        notifyGroupsChanged(changed, true);
    }
    if (removed)
        m_sshServersChanged.invokeAll(this);
    return result;
}

int32_t ZVServerList::removeRDGateway(const NString* uid, bool update)
{
    checkMainThread("removeRDGateway");
    if (m_storage == nullptr)
        return kNResultNotFound;
    NSmartPtr<ZVServerList> self(this);
    bool removed = false;
    const int32_t result = m_storage->removeRDGateway(uid, removed);
    if (result < 0)
        return result;
    if (update) {
        NSmartPtr<NMutableArray> copies = NMutableArray::array();
        for (uint64_t i = 0; i < m_servers->count(); ++i) {
            auto* computer = queryInterfaceAs<RFBServerSettings>(m_servers->rawObjectAtIndex(i));
            if (computer == nullptr || !sameText(stringValue(computer, NSTR("rdpTsg.UID")), uid))
                continue;
            NSmartPtr<RFBServerSettings> copy = RFBServerSettings::copySettings(computer);
            copy->setValueForKey(nullptr, NSTR("rdpTsg.UID"));
            copies->addObject(copy);
        }
        NSmartPtr<NMutableSet> changed = NMutableSet::set();
        for (uint64_t i = 0; i < copies->count(); ++i) {
            auto* copy = static_cast<RFBServerSettings*>(copies->rawObjectAtIndex(i));
            NLog(kTag, this, kNLogDebug, "Saving affected server %N by removed RDG server", copy->serverUid().get());
            if (NSmartPtr<NMutableSet> touched = m_storage->saveServer(m_servers, copy))
                changed->unionSet(touched);
        }
        notifyGroupsChanged(changed, true);
    }
    if (removed)
        m_rdGatewaysChanged.invokeAll(this);
    return result;
}

int32_t ZVServerList::removeCommonCredential(const NString* uid, bool update)
{
    checkMainThread("removeCommonCredential");
    if (m_storage == nullptr)
        return kNResultNotFound;
    NSmartPtr<ZVServerList> self(this);
    bool removed = false;
    const int32_t result = m_storage->removeCommonCredential(uid, removed);
    if (result < 0)
        return result;
    if (update) {
        NSmartPtr<NMutableArray> copies = NMutableArray::array();
        auto collect = [&copies](RFBServerSettings* settings) {
            NSmartPtr<RFBServerSettings> copy = RFBServerSettings::copySettings(settings);
            copy->setValueForKey(nullptr, NSTR("commonCredentialUID"));
            copies->addObject(copy);
        };
        for (uint64_t i = 0; i < m_servers->count(); ++i) {
            NObject* stored = m_servers->rawObjectAtIndex(i);
            if (auto* computer = queryInterfaceAs<RFBServerSettings>(stored)) {
                if (sameText(computer->commonCredentialUID(), uid))
                    collect(computer);
            } else if (auto* entry = queryInterfaceAs<ZVCloudSettings>(stored)) {
                NSmartPtr<NMutableArray> connections = entry->connectionSettingsList();
                for (uint64_t c = 0; c < connections->count(); ++c) {
                    auto* settings = static_cast<RFBServerSettings*>(connections->rawObjectAtIndex(c));
                    if (sameText(settings->commonCredentialUID(), uid))
                        collect(settings);
                }
            }
        }
        NSmartPtr<NMutableSet> changed = NMutableSet::set();
        for (uint64_t i = 0; i < copies->count(); ++i) {
            auto* copy = static_cast<RFBServerSettings*>(copies->rawObjectAtIndex(i));
            NLog(kTag, this, kNLogDebug, "Saving affected server %N by removed common credential",
                copy->serverUid().get());
            changed->unionSet(saveServer(copy));
        }
        notifyGroupsChanged(changed, true);
    }
    if (removed)
        m_commonCredentialsChanged.invokeAll(this);
    return result;
}

// ---- saved passwords

int32_t ZVServerList::systemVNCCredentials(
    const ZVCommonSettings* settings, NSmartPtr<NString>& userName, NSmartPtr<NString>& password) const
{
    if (settings == nullptr || m_keychain == nullptr || storedServerByUid(settings->serverUid()) != nullptr)
        return -1;
    // This platform has no system store of screen-sharing passwords unless a keychain offers one.
    auto* system = queryInterfaceAs<MKeychainVNCStuff>(m_keychain.get());
    auto* computer = queryInterfaceAs<RFBServerSettings>(settings);
    NSmartPtr<NString> server = computer != nullptr ? computer->address() : nullptr;
    if (system == nullptr || server == nullptr)
        return -1;
    NSmartPtr<NDictionary> attributes = system->internetPasswordAttributes(server);
    if (attributes == nullptr) {
        const std::u16string_view units = server->view();
        const std::u16string_view suffix = u".local.";
        const size_t first = units.find(suffix);
        if (first == std::u16string_view::npos || units.size() < suffix.size() || first != units.size() - suffix.size())
            return -1;
        NSmartPtr<NMutableString> rewritten = NMutableString::string();
        rewritten->appendCharacters(units.data(), first);
        rewritten->appendString(NSTR("._rfb._tcp.local"));
        server = rewritten;
        attributes = system->internetPasswordAttributes(server);
        if (attributes == nullptr)
            return -1;
    }
    NSmartPtr<NString> account = attributes->stringObjectForKey(NSTR("acct"));
    NSmartPtr<NData> data = account != nullptr ? system->internetPasswordData(account, server) : nullptr;
    if (account == nullptr || data == nullptr)
        return -1;
    userName = account;
    password = NString::stringWithData(data, kNStringEncodingUTF8);
    return 0;
}

void ZVServerList::logoutClearingPasswords()
{
    checkMainThread("logoutClearingPasswords");
    NSmartPtr<ZVServerList> self(this);
    int64_t computers = 0;
    int64_t connections = 0;
    auto clear = [](RFBServerSettings* settings) {
        settings->forgetAllPasswords();
        (void)settings->removeSecrets();
    };
    for (uint64_t i = 0; i < m_servers->count(); ++i) {
        NObject* stored = m_servers->rawObjectAtIndex(i);
        if (auto* computer = queryInterfaceAs<RFBServerSettings>(stored)) {
            clear(computer);
            ++computers;
        } else if (auto* entry = queryInterfaceAs<ZVCloudSettings>(stored)) {
            NSmartPtr<NMutableArray> list = entry->connectionSettingsList();
            for (uint64_t c = 0; c < list->count(); ++c) {
                clear(static_cast<RFBServerSettings*>(list->rawObjectAtIndex(c)));
                ++connections;
            }
        }
    }
    // The shared items keep secrets of their own, and so do the connections of cloud computers the
    // list does not show now: a reset that left them would report a success it did not have.
    int64_t shared = 0;
    if (m_storage != nullptr) {
        auto forget = [&shared](NMutableArray* items) {
            for (uint64_t i = 0; items != nullptr && i < items->count(); ++i) {
                (void)static_cast<ZVKeychainEntry*>(items->rawObjectAtIndex(i))->removeSecrets();
                ++shared;
            }
        };
        forget(m_storage->sshServers());
        forget(m_storage->rdGateways());
        forget(m_storage->commonCredentials());
    }
    int64_t others = 0;
    if (m_keychain != nullptr) {
        NSmartPtr<NMutableDictionary> query = NMutableDictionary::dictionary();
        query->setObject(kNKeychainGenericPassword, kNKeychainClass);
        NSmartPtr<NArray> items;
        if (m_keychain->findAllItemAttributes(query, items) == 0) {
            for (uint64_t i = 0; items != nullptr && i < items->count(); ++i) {
                auto* item = queryInterfaceAs<NDictionary>(items->rawObjectAtIndex(i));
                NSmartPtr<NString> service = item != nullptr ? item->stringObjectForKey(kNKeychainService) : nullptr;
                if (service == nullptr)
                    continue;
                if (service->hasPrefix(SSHServerSettings::keychainServicePrefix())
                    || service->hasPrefix(RDGServerSettings::keychainServicePrefix())
                    || service->hasPrefix(ZVCommonCredential::keychainServicePrefix())
                    || isSubsettingService(service)) {
                    if (m_keychain->removeItemsForService(service) == 0)
                        ++others;
                }
            }
        }
    }
    NLog(kTag, this, kNLogInfo,
        "forgot the saved passwords of %lld computers, %lld cloud connections, %lld shared items and %lld "
        "further keychain items",
        (long long)computers, (long long)connections, (long long)shared, (long long)others);
    NLog(kTag, this, kNLogDebug, "logging out");
    if (m_gsConnection != nullptr)
        m_gsConnection->logout();
}
