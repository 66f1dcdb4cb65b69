#include "app/dispatcher/ZVLocalAPIServerList.h"

#include "CvShared/core/NResult.h"
#include "serverlist/list/ZVNetScannerStored.h"
#include "serverlist/scanners/ZVNetScannerLocal.h"

namespace {

NString* const kGroupNameKey = NSTR("kNetScannerStoredCategoryName");

} // namespace

ZVLocalAPIServerList::ZVLocalAPIServerList(ZVServerList* list)
    : m_list(list)
{
    // Any change of the list ends what the API built from it before.
    m_list->m_serversChanged.add(this, &ZVLocalAPIServerList::onChanged);
    m_list->m_scannerServersChanged.add(this, &ZVLocalAPIServerList::onScannerChanged);
    m_list->m_cloudListChanged.add(this, &ZVLocalAPIServerList::onCloudListChanged);
}

ZVLocalAPIServerList::~ZVLocalAPIServerList()
{
    m_list->m_serversChanged.removeTarget(this);
    m_list->m_scannerServersChanged.removeTarget(this);
    m_list->m_cloudListChanged.removeTarget(this);
}

uint64_t ZVLocalAPIServerList::changeCount()
{
    // A computer saved or removed without telling the views still ends what was built before.
    NMutableArray* servers = m_list->storedServers();
    const uint64_t count = servers != nullptr ? servers->count() : 0;
    if (count != m_lastCount) {
        m_lastCount = count;
        ++m_changes;
    }
    return m_changes;
}

NSmartPtr<NArray> ZVLocalAPIServerList::storedGroups()
{
    NSmartPtr<NMutableArray> groups = NMutableArray::array();
    NMutableArray* scanners = m_list->storedScanners();
    for (uint64_t i = 0; scanners != nullptr && i < scanners->count(); ++i) {
        auto* scanner = queryInterfaceAs<ZVNetScannerStored>(scanners->rawObjectAtIndex(i));
        if (scanner == nullptr || scanner->uid() == nullptr)
            continue;
        NSmartPtr<NMutableDictionary> entry = NMutableDictionary::dictionary();
        entry->setObject(scanner->uid(), NSTR("uid"));
        NSmartPtr<NString> name = scanner->name();
        entry->setObject(name != nullptr ? name.get() : NSTR(""), NSTR("name"));
        groups->addObject(entry);
    }
    return groups;
}

bool ZVLocalAPIServerList::isStoredGroup(const NString* uid)
{
    return m_list->storedScannerByUid(uid) != nullptr;
}

NSmartPtr<NArray> ZVLocalAPIServerList::serversOfGroup(const NString* uid)
{
    NSmartPtr<ZVNetScannerStored> scanner = m_list->storedScannerByUid(uid);
    if (scanner == nullptr)
        return nullptr;
    // A copy: the list may change while the answer is built from it.
    NSmartPtr<NArray> servers = scanner->servers();
    return servers != nullptr ? NSmartPtr<NArray>(nMake<NArray>(servers.get()))
                              : NSmartPtr<NArray>(NArray::emptyArray());
}

NSmartPtr<NArray> ZVLocalAPIServerList::nearbyServers()
{
    ZVNetScannerLocal* nearby = m_list->unifiedScanner();
    if (nearby == nullptr)
        return nullptr;
    NSmartPtr<NArray> servers = nearby->servers();
    return servers != nullptr ? NSmartPtr<NArray>(nMake<NArray>(servers.get()))
                              : NSmartPtr<NArray>(NArray::emptyArray());
}

NSmartPtr<NString> ZVLocalAPIServerList::addGroup(const NString* name)
{
    ++m_changes;
    NSmartPtr<ZVNetScannerStored> scanner = ZVNetScannerStored::create(nullptr, name, m_list);
    if (scanner == nullptr)
        return nullptr;
    m_list->addScanners(NArray::arrayWithObject(scanner));
    return scanner->uid();
}

bool ZVLocalAPIServerList::renameGroup(const NString* uid, const NString* name)
{
    ++m_changes;
    NSmartPtr<ZVNetScannerStored> scanner = m_list->storedScannerByUid(uid);
    if (scanner == nullptr || name == nullptr)
        return false;
    // As the window renames a group: the list's own scanner takes the name and is stored again.
    scanner->setValueForKey(const_cast<NString*>(name), kGroupNameKey);
    m_list->replaceScanner(scanner);
    return true;
}

bool ZVLocalAPIServerList::removeGroup(const NString* uid)
{
    ++m_changes;
    NSmartPtr<ZVNetScannerStored> scanner = m_list->storedScannerByUid(uid);
    if (scanner == nullptr || scanner->isAllServers())
        return false;
    m_list->removeCategory(scanner);
    return true;
}

NSmartPtr<RFBServerSettings> ZVLocalAPIServerList::storedServerByUid(const NString* uid)
{
    return m_list->storedServerByUid(uid).as<RFBServerSettings>();
}

NSmartPtr<RFBServerSettings> ZVLocalAPIServerList::nearbyServerByUid(const NString* uid)
{
    return m_list->nearbyServerByUid(uid).as<RFBServerSettings>();
}

NSmartPtr<ZVCloudSettings> ZVLocalAPIServerList::cloudServerByMachineUid(const NString* machineUid)
{
    return m_list->cloudServerByMachineUid(machineUid);
}

NSmartPtr<RFBServerSettings> ZVLocalAPIServerList::subsettingsForUid(const NString* subsettingUid)
{
    return m_list->settingsForSubsettingUid(subsettingUid);
}

int32_t ZVLocalAPIServerList::saveServer(ZVCommonSettings* settings)
{
    ++m_changes;
    if (settings == nullptr)
        return kNResultInvalidArguments;
    // Saved and told to the views, as the window's settings sheet saves.
    m_list->saveServerAndNotify(settings);
    ++m_changes;
    return kNResultOK;
}

bool ZVLocalAPIServerList::removeServer(const NString* uid)
{
    ++m_changes;
    if (storedServerByUid(uid) == nullptr)
        return false;
    m_list->removeServer(uid);
    return true;
}

bool ZVLocalAPIServerList::removeCloudServer(const NString* machineUid)
{
    ++m_changes;
    NSmartPtr<ZVCloudSettings> entry = m_list->cloudServerByMachineUid(machineUid);
    if (entry == nullptr || entry->serverUid() == nullptr)
        return false;
    m_list->removeServer(entry->serverUid());
    return true;
}

bool ZVLocalAPIServerList::removeSubsettings(const NString* subsettingUid)
{
    ++m_changes;
    NSmartPtr<NString> machine;
    NSmartPtr<ZVServerInfoConnection> connection;
    if (ZVServerList::parseSubsettingUid(subsettingUid, machine, connection) != 0)
        return false;
    ZVServerStorage* stored = m_list->serverStorage();
    if (stored == nullptr || m_list->cloudServerByMachineUid(machine) == nullptr
        || !stored->hasSubsettings(machine, connection))
        return false;
    if (NSmartPtr<RFBServerSettings> settings = stored->loadSubsettings(machine, connection))
        (void)settings->removeSecrets();
    m_list->removeSubsetting(subsettingUid);
    return true;
}

namespace {

// Saved through the list's storage; the list's own event tells the window, as its own edits do.
template <class Item>
int32_t saveAndAnnounce(
    ZVServerList* list, Item* item, int32_t (ZVServerStorage::*save)(Item*), NSelectorList<ZVServerList*>& changed)
{
    ZVServerStorage* stored = list->serverStorage();
    const int32_t result = stored != nullptr ? (stored->*save)(item) : kNResultNotFound;
    if (result >= 0)
        changed.invokeAll(list);
    return result;
}

} // namespace

int32_t ZVLocalAPIServerList::saveCommonCredential(ZVCommonCredential* item)
{
    return saveAndAnnounce(
        m_list.get(), item, &ZVServerStorage::saveCommonCredential, m_list->m_commonCredentialsChanged);
}

int32_t ZVLocalAPIServerList::saveSSHServer(SSHServerSettings* item)
{
    return saveAndAnnounce(m_list.get(), item, &ZVServerStorage::saveSSHServer, m_list->m_sshServersChanged);
}

int32_t ZVLocalAPIServerList::saveRDGateway(RDGServerSettings* item)
{
    return saveAndAnnounce(m_list.get(), item, &ZVServerStorage::saveRDGateway, m_list->m_rdGatewaysChanged);
}

int32_t ZVLocalAPIServerList::removeCommonCredential(const NString* uid)
{
    ++m_changes;
    return m_list->removeCommonCredential(uid, true);
}

int32_t ZVLocalAPIServerList::removeSSHServer(const NString* uid)
{
    ++m_changes;
    return m_list->removeSSHServer(uid, true);
}

int32_t ZVLocalAPIServerList::removeRDGateway(const NString* uid)
{
    ++m_changes;
    return m_list->removeRDGateway(uid, true);
}
