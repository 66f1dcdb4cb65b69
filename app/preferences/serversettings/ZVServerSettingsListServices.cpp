#include "app/preferences/serversettings/ZVServerSettingsListServices.h"

#include "app/preferences/ZVAppSettingsController.h"
#include "serverlist/list/ZVNetScannerStored.h"
#include "serverlist/list/ZVServerList.h"
#include "serverlist/storage/ZVServerStorage.h"
#include "settings/RDGServerSettings.h"
#include "settings/SSHServerSettings.h"
#include "settings/ZVCommonCredential.h"

ZVServerSettingsListServices::ZVServerSettingsListServices(ZVServerList* list)
    : m_list(list)
{
}

ZVServerSettingsListServices::~ZVServerSettingsListServices() = default;

NSmartPtr<ZVServerList> ZVServerSettingsListServices::list() const
{
    return m_list ? m_list : ZVServerList::instance();
}

std::vector<ZVStoredEntry> ZVServerSettingsListServices::storedEntries(ZVStoredEntryKind kind)
{
    std::vector<ZVStoredEntry> entries;
    NSmartPtr<ZVServerList> servers = list();
    ZVServerStorage* storage = servers ? servers->serverStorage() : nullptr;
    if (storage == nullptr)
        return entries;
    NMutableArray* stored = kind == ZVStoredEntryKind::SSHTunnel ? storage->sshServers()
        : kind == ZVStoredEntryKind::RDGateway                   ? storage->rdGateways()
                                                                 : storage->commonCredentials();
    for (uint64_t i = 0; stored && i < stored->count(); ++i) {
        NSmartPtr<NObject> entry = stored->objectAtIndex(i);
        if (auto tunnel = entry.as<SSHServerSettings>())
            entries.push_back({ tunnel->uid(), tunnel->displayTitle() });
        else if (auto gateway = entry.as<RDGServerSettings>())
            entries.push_back({ gateway->uid(), gateway->displayTitle() });
        else if (auto credential = entry.as<ZVCommonCredential>())
            entries.push_back({ credential->uid(), credential->name() });
    }
    return entries;
}

std::vector<ZVServerSettingsCategory> ZVServerSettingsListServices::categories()
{
    std::vector<ZVServerSettingsCategory> categories;
    NSmartPtr<ZVServerList> servers = list();
    NMutableArray* scanners = servers ? servers->storedScanners() : nullptr;
    for (uint64_t i = 0; scanners && i < scanners->count(); ++i) {
        if (auto scanner = scanners->objectAtIndex(i).as<ZVNetScannerStored>())
            categories.push_back({ scanner->uid(), scanner->name() });
    }
    return categories;
}

std::vector<ZVServerSettingsCategory> ZVServerSettingsListServices::addCategories(
    const std::vector<NSmartPtr<NString>>& names)
{
    std::vector<ZVServerSettingsCategory> added;
    NSmartPtr<ZVServerList> servers = list();
    if (servers == nullptr)
        return added;
    NSmartPtr<NMutableArray> scanners = NMutableArray::array();
    for (const auto& name : names) {
        NSmartPtr<ZVNetScannerStored> scanner = ZVNetScannerStored::create(nullptr, name, servers);
        scanners->addObject(scanner);
        added.push_back({ scanner->uid(), scanner->name() });
    }
    servers->addScanners(scanners);
    return added;
}

void ZVServerSettingsListServices::showStoredEntries(ZVStoredEntryKind kind)
{
    NSmartPtr<ZVAppSettingsController> controller = ZVAppSettingsController::instance();
    if (controller == nullptr)
        return;
    if (kind == ZVStoredEntryKind::SSHTunnel)
        controller->showSSHTunnels();
    else if (kind == ZVStoredEntryKind::RDGateway)
        controller->showRDGateways();
    else
        controller->showCommonCredentials();
}
