// The server settings sheet's services over the program's own server list and preferences window: the storage's
// SSH tunnels, RD gateways and common credentials, the stored-server scanners as categories, and the preferences
// panes behind the selectors' "Edit ..." entries.
#pragma once

#include "app/preferences/serversettings/ZVServerSettingsServices.h"

class ZVServerList;

class ZVServerSettingsListServices final : public ZVServerSettingsServices {
public:
    // Null: the shared server list at each call.
    explicit ZVServerSettingsListServices(ZVServerList* list = nullptr);
    ~ZVServerSettingsListServices() override;

    std::vector<ZVStoredEntry> storedEntries(ZVStoredEntryKind kind) override;
    std::vector<ZVServerSettingsCategory> categories() override;
    std::vector<ZVServerSettingsCategory> addCategories(const std::vector<NSmartPtr<NString>>& names) override;
    void showStoredEntries(ZVStoredEntryKind kind) override;

private:
    NSmartPtr<ZVServerList> list() const;

    NSmartPtr<ZVServerList> m_list;
};
