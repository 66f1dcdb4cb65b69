#include "app/webapi/ZVServerListModel.h"

#include <string>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NGUID.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/core/NResult.h"
#include "CvShared/core/NSet.h"

N_REGISTER_CLASS(ZVServerListHeadless, MZVServerListModel)
N_REGISTER_CLASS(ZVServerActionsHeadless, MZVServerActions)

namespace {

constexpr const char* kTag = "ZVServerList";

NString* const kGroupType = NSTR("kNetScannerType");
NString* const kGroupUid = NSTR("kNetScannerStoredCategoryUID");
NString* const kGroupName = NSTR("kNetScannerStoredCategoryName");

bool sameText(const NString* a, const NString* b)
{
    return a != nullptr && b != nullptr && a->isEqual(b);
}

NString* connectionTypeOfKind(const std::string& kind)
{
    if (kind == "VNC")
        return NSTR("connectionTypeVNC");
    if (kind == "RDP")
        return NSTR("connectionTypeRDP");
    if (kind == "OMRA")
        return NSTR("connectionTypeZVP");
    if (kind == "SSH")
        return NSTR("connectionTypeSSH");
    return nullptr;
}

} // namespace

ZVServerListHeadless::~ZVServerListHeadless() = default;

int32_t ZVServerListHeadless::initWithFolder(const NString* root, NKeychain* keychain)
{
    m_keychain = keychain;
    m_storage = nMake<ZVServerStorage>();
    ZVServerStorageNames names;
    names.items = NSTR("servers");
    names.thumbnails = NSTR("screenshots");
    names.legacyKeys = NSTR("sshKeys");
    names.device = NSTR("deviceSettings");
    int32_t result = m_storage->initWithFolder(root, names, keychain, nullptr);
    if (result < 0)
        return result;
    m_storage->connectFileStorage(0, false);
    NSmartPtr<NMutableSet> touched;
    result = m_storage->loadItems(m_servers, touched);
    if (result < 0)
        return result;
    if (NSmartPtr<NArray> groups = m_storage->loadCategories()) {
        for (uint64_t i = 0; i < groups->count(); ++i) {
            auto* group = queryInterfaceAs<NDictionary>(groups->rawObjectAtIndex(i));
            if (group != nullptr && sameText(group->stringObjectForKey(kGroupType), NSTR("kNetScannerTypeStored"))
                && group->stringObjectForKey(kGroupUid) != nullptr)
                m_groups->addObject(nMake<NMutableDictionary>(group));
        }
    }
    return kNResultOK;
}

void ZVServerListHeadless::addCloudServer(ZVCloudSettings* settings)
{
    if (settings != nullptr)
        m_cloudServers->addObject(settings);
    ++m_changes;
}

NSmartPtr<NArray> ZVServerListHeadless::storedGroups()
{
    NSmartPtr<NMutableArray> groups = NMutableArray::array();
    NSmartPtr<NMutableDictionary> all = NMutableDictionary::dictionary();
    all->setObject(allServersUid(), NSTR("uid"));
    all->setObject(m_allServersName, NSTR("name"));
    groups->addObject(all);
    for (uint64_t i = 0; i < m_groups->count(); ++i) {
        auto* group = queryInterfaceAs<NDictionary>(m_groups->rawObjectAtIndex(i));
        NSmartPtr<NMutableDictionary> entry = NMutableDictionary::dictionary();
        entry->setObject(group->stringObjectForKey(kGroupUid), NSTR("uid"));
        NSmartPtr<NString> name = group->stringObjectForKey(kGroupName);
        entry->setObject(name != nullptr ? name.get() : NSTR(""), NSTR("name"));
        groups->addObject(entry);
    }
    return groups;
}

bool ZVServerListHeadless::isStoredGroup(const NString* uid)
{
    if (sameText(uid, allServersUid()))
        return true;
    for (uint64_t i = 0; i < m_groups->count(); ++i) {
        auto* group = queryInterfaceAs<NDictionary>(m_groups->rawObjectAtIndex(i));
        if (sameText(group->stringObjectForKey(kGroupUid), uid))
            return true;
    }
    return false;
}

NSmartPtr<NArray> ZVServerListHeadless::serversOfGroup(const NString* uid)
{
    if (!isStoredGroup(uid))
        return nullptr;
    const bool all = sameText(uid, allServersUid());
    NSmartPtr<NMutableArray> members = NMutableArray::array();
    for (NMutableArray* list : { m_servers.get(), m_cloudServers.get() }) {
        for (uint64_t i = 0; i < list->count(); ++i) {
            auto* entry = queryInterfaceAs<ZVCommonSettings>(list->rawObjectAtIndex(i));
            if (entry != nullptr && (all || entry->categories()->containsObject(uid)))
                members->addObject(entry);
        }
    }
    return members;
}

NSmartPtr<NString> ZVServerListHeadless::addGroup(const NString* name)
{
    ++m_changes;
    NSmartPtr<NGUID> guid = NGUID::createGUID();
    if (guid == nullptr)
        return nullptr;
    NSmartPtr<NMutableDictionary> group = NMutableDictionary::dictionary();
    group->setObject(NSTR("kNetScannerTypeStored"), kGroupType);
    group->setObject(guid->string(), kGroupUid);
    group->setObject(const_cast<NString*>(name), kGroupName);
    m_groups->addObject(group);
    if (saveGroups() < 0) {
        m_groups->removeLastObject();
        return nullptr;
    }
    return guid->string();
}

bool ZVServerListHeadless::renameGroup(const NString* uid, const NString* name)
{
    ++m_changes;
    for (uint64_t i = 0; i < m_groups->count(); ++i) {
        auto* group = queryInterfaceAs<NMutableDictionary>(m_groups->rawObjectAtIndex(i));
        if (sameText(group->stringObjectForKey(kGroupUid), uid)) {
            group->setObject(const_cast<NString*>(name), kGroupName);
            return saveGroups() >= 0;
        }
    }
    // The all-computers group keeps its name only in memory: it is no stored record.
    if (!sameText(uid, allServersUid()) || name == nullptr)
        return false;
    m_allServersName = const_cast<NString*>(name);
    return true;
}

bool ZVServerListHeadless::removeGroup(const NString* uid)
{
    ++m_changes;
    for (uint64_t i = 0; i < m_groups->count(); ++i) {
        auto* group = queryInterfaceAs<NDictionary>(m_groups->rawObjectAtIndex(i));
        if (sameText(group->stringObjectForKey(kGroupUid), uid)) {
            m_groups->removeObjectAtIndex(i);
            return saveGroups() >= 0;
        }
    }
    return false;
}

int32_t ZVServerListHeadless::saveGroups()
{
    return m_storage->saveCategories(m_groups);
}

NSmartPtr<RFBServerSettings> ZVServerListHeadless::storedServerByUid(const NString* uid)
{
    const uint64_t index = ZVServerStorage::indexOfServer(m_servers, uid);
    return index < m_servers->count() ? m_servers->objectAtIndex(index).as<RFBServerSettings>() : nullptr;
}

NSmartPtr<RFBServerSettings> ZVServerListHeadless::nearbyServerByUid(const NString* uid)
{
    if (m_nearby == nullptr || uid == nullptr)
        return nullptr;
    for (uint64_t i = 0; i < m_nearby->count(); ++i) {
        auto* entry = queryInterfaceAs<RFBServerSettings>(m_nearby->rawObjectAtIndex(i));
        if (entry != nullptr && sameText(entry->serverUid(), uid))
            return entry;
    }
    return nullptr;
}

NSmartPtr<ZVCloudSettings> ZVServerListHeadless::cloudServerByMachineUid(const NString* machineUid)
{
    for (uint64_t i = 0; i < m_cloudServers->count(); ++i) {
        auto* entry = queryInterfaceAs<ZVCloudSettings>(m_cloudServers->rawObjectAtIndex(i));
        if (entry != nullptr && sameText(entry->agentMachineUID(), machineUid))
            return entry;
    }
    return nullptr;
}

NSmartPtr<ZVServerInfoConnection> ZVServerListHeadless::connectionForSubsettingUid(
    const NString* subsettingUid, NSmartPtr<ZVCloudSettings>& cloud)
{
    if (subsettingUid == nullptr)
        return nullptr;
    const std::string text = subsettingUid->stdString();
    const size_t first = text.find(' ');
    if (first == std::string::npos)
        return nullptr;
    const size_t second = text.find(' ', first + 1);
    const std::string kind = text.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    NString* type = connectionTypeOfKind(kind);
    if (type == nullptr)
        return nullptr;
    int64_t port = kind == "VNC" ? 5900 : kind == "RDP" ? 3389 : -1;
    if (second != std::string::npos) {
        const std::string digits = text.substr(second + 1);
        if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
            return nullptr;
        port = std::stoll(digits);
    }
    cloud = cloudServerByMachineUid(NString::stringWithStdString(text.substr(0, first)));
    if (cloud == nullptr)
        return nullptr;
    NMutableArray* connections = cloud->connections();
    for (uint64_t i = 0; i < connections->count(); ++i) {
        auto* connection = queryInterfaceAs<ZVServerInfoConnection>(connections->rawObjectAtIndex(i));
        if (connection != nullptr && type->isEqual(connection->connectionType())
            && (port < 0 || connection->port() == port))
            return connection;
    }
    return nullptr;
}

NSmartPtr<RFBServerSettings> ZVServerListHeadless::subsettingsForUid(const NString* subsettingUid)
{
    NSmartPtr<ZVCloudSettings> cloud;
    NSmartPtr<ZVServerInfoConnection> connection = connectionForSubsettingUid(subsettingUid, cloud);
    return connection != nullptr ? cloud->settingsForConnection(connection) : nullptr;
}

int32_t ZVServerListHeadless::saveServer(ZVCommonSettings* settings)
{
    ++m_changes;
    if (auto* cloud = queryInterfaceAs<ZVCloudSettings>(settings)) {
        for (uint64_t i = 0; i < m_cloudServers->count(); ++i) {
            auto* entry = queryInterfaceAs<ZVCloudSettings>(m_cloudServers->rawObjectAtIndex(i));
            if (sameText(entry->agentMachineUID(), cloud->agentMachineUID())) {
                m_cloudServers->replaceObjectAtIndex(i, cloud);
                return kNResultOK;
            }
        }
        return kNResultNotFound;
    }
    auto* computer = queryInterfaceAs<RFBServerSettings>(settings);
    if (computer == nullptr)
        return kNResultInvalidArguments;
    if (computer->boolForKey(NSTR("settings.isSubsetting"))) {
        NSmartPtr<ZVCloudSettings> cloud;
        NSmartPtr<ZVServerInfoConnection> connection = connectionForSubsettingUid(computer->serverUid(), cloud);
        if (connection == nullptr)
            return kNResultNotFound;
        const int32_t result = m_storage->saveSubsettings(cloud->agentMachineUID(), connection, computer);
        if (result >= 0)
            cloud->setValueForKey(computer, ZVCloudSettings::subsettingsKey(connection));
        return result;
    }
    int32_t result = kNResultOK;
    m_storage->saveServer(m_servers, computer, &result);
    return result;
}

bool ZVServerListHeadless::removeServer(const NString* uid)
{
    ++m_changes;
    NSmartPtr<RFBServerSettings> settings = storedServerByUid(uid);
    if (settings == nullptr)
        return false;
    m_storage->removeServer(settings, true);
    m_servers->removeObjectAtIndex(ZVServerStorage::indexOfServer(m_servers, uid));
    return true;
}

bool ZVServerListHeadless::removeCloudServer(const NString* machineUid)
{
    ++m_changes;
    NSmartPtr<ZVCloudSettings> entry = cloudServerByMachineUid(machineUid);
    if (entry == nullptr)
        return false;
    m_cloudServers->removeObject(entry);
    return true;
}

bool ZVServerListHeadless::removeSubsettings(const NString* subsettingUid)
{
    ++m_changes;
    NSmartPtr<ZVCloudSettings> cloud;
    NSmartPtr<ZVServerInfoConnection> connection = connectionForSubsettingUid(subsettingUid, cloud);
    if (connection == nullptr || !m_storage->hasSubsettings(cloud->agentMachineUID(), connection))
        return false;
    NSmartPtr<RFBServerSettings> settings = m_storage->loadSubsettings(cloud->agentMachineUID(), connection);
    if (settings != nullptr)
        (void)settings->removeSecrets();
    cloud->removeSettingsForConnection(connection);
    return m_storage->removeSubsettings(cloud->agentMachineUID(), connection) >= 0;
}

int32_t ZVServerListHeadless::saveCommonCredential(ZVCommonCredential* item)
{
    return m_storage->saveCommonCredential(item);
}

int32_t ZVServerListHeadless::saveSSHServer(SSHServerSettings* item)
{
    return m_storage->saveSSHServer(item);
}

int32_t ZVServerListHeadless::saveRDGateway(RDGServerSettings* item)
{
    return m_storage->saveRDGateway(item);
}

void ZVServerListHeadless::resaveServersReferring(const NString* key, const NString* uid)
{
    for (uint64_t i = 0; i < m_servers->count(); ++i) {
        auto* settings = queryInterfaceAs<RFBServerSettings>(m_servers->rawObjectAtIndex(i));
        if (settings != nullptr && sameText(settings->stringForKey(key), uid))
            (void)m_storage->writeServerFile(settings);
    }
}

int32_t ZVServerListHeadless::removeCommonCredential(const NString* uid)
{
    bool changed = false;
    const int32_t result = m_storage->removeCommonCredential(uid, changed);
    if (result >= 0)
        resaveServersReferring(NSTR("commonCredentialUID"), uid);
    return result;
}

int32_t ZVServerListHeadless::removeSSHServer(const NString* uid)
{
    bool changed = false;
    const int32_t result = m_storage->removeSSHServer(uid, changed);
    if (result >= 0)
        resaveServersReferring(NSTR("ssh.tunnelUID"), uid);
    return result;
}

int32_t ZVServerListHeadless::removeRDGateway(const NString* uid)
{
    bool changed = false;
    const int32_t result = m_storage->removeRDGateway(uid, changed);
    if (result >= 0)
        resaveServersReferring(NSTR("rdpTsg.UID"), uid);
    return result;
}

NSmartPtr<ZVServerStorageService> ZVServerListHeadless::storage() const
{
    return nullptr;
}

NSmartPtr<RFBServerSettings> ZVServerListHeadless::cloudSubsettings(
    const NString* machineId, ZVServerInfoConnection* connection)
{
    if (m_storage != nullptr) {
        if (NSmartPtr<RFBServerSettings> stored = m_storage->loadSubsettings(machineId, connection))
            return stored;
    }
    NSmartPtr<RFBServerSettings> settings
        = RFBServerSettings::createForCloudMachine(connection->connectionType(), nullptr, machineId, m_keychain);
    if (settings == nullptr)
        return nullptr;
    settings->setPort(int32_t(connection->port()));
    settings->setValueForKey(NNumber::trueNumber(), NSTR("settings.isSubsetting"));
    settings->setServerUid(ZVServerStorage::subsettingsBaseName(machineId, connection));
    return settings;
}

ZVServerActionsHeadless::ZVServerActionsHeadless(MZVServerListModel* list)
    : m_list(list)
{
}

NSmartPtr<NArray> ZVServerActionsHeadless::actionsForServers(const NArray* serverUids)
{
    NSmartPtr<NMutableArray> actions = NMutableArray::array();
    if (serverUids == nullptr || m_list == nullptr)
        return actions;
    auto add = [&](const char* id, NString* serverUid) {
        NSmartPtr<NMutableDictionary> parameters = NMutableDictionary::dictionary();
        parameters->setObject(serverUid, NSTR("serverUID"));
        NSmartPtr<NMutableDictionary> action = NMutableDictionary::dictionary();
        action->setObject(NString::stringWithUTF8String(id), NSTR("id"));
        action->setObject(parameters, NSTR("parameters"));
        actions->addObject(action);
    };
    // The menu's editing actions come along, as in the application, for the caller to leave out.
    const char* const sessionActions[] = { "observe", "control", "curtain", "multiView", "chat", "fileTransfer" };
    for (uint64_t i = 0; i < serverUids->count(); ++i) {
        auto* uid = queryInterfaceAs<NString>(serverUids->rawObjectAtIndex(i));
        if (uid == nullptr)
            continue;
        if (m_list->storedServerByUid(uid) != nullptr || m_list->nearbyServerByUid(uid) != nullptr) {
            for (const char* id : sessionActions)
                add(id, uid);
            add("edit", uid);
            continue;
        }
        const std::string text = uid->stdString();
        if (text.rfind("uid", 0) != 0)
            continue;
        NSmartPtr<ZVCloudSettings> cloud = m_list->cloudServerByMachineUid(NString::stringWithStdString(text.substr(3)));
        if (cloud == nullptr)
            continue;
        NMutableArray* connections = cloud->connections();
        for (uint64_t c = 0; c < connections->count(); ++c) {
            auto* connection = queryInterfaceAs<ZVServerInfoConnection>(connections->rawObjectAtIndex(c));
            NSmartPtr<NString> subsetting = ZVServerStorage::subsettingsBaseName(cloud->agentMachineUID(), connection);
            if (subsetting == nullptr)
                continue;
            for (const char* id : sessionActions)
                add(id, subsetting);
        }
    }
    return actions;
}

void ZVServerActionsHeadless::performAction(const NString* actionId, const NDictionary* parameters)
{
    NLog(kTag, this, kNLogInfo, "performing action: %N.", actionId);
    performed.invokeAll(const_cast<NString*>(actionId), const_cast<NDictionary*>(parameters));
}
