// What the server settings sheet asks of the rest of the program: the stored SSH tunnels, RD gateways and common
// credentials its selectors list, the server list's categories, and the preferences panes behind the "Edit ..."
// entries. The program passes one over its server list; tests and zvtool pass recording fakes.
#pragma once

#include <string>
#include <vector>

#include "CvShared/text/NString.h"

enum class ZVStoredEntryKind { SSHTunnel = 0, RDGateway = 1, CommonCredential = 2 };

// One stored entry as a selector shows it.
struct ZVStoredEntry {
    NSmartPtr<NString> uid;
    NSmartPtr<NString> title;
};

// One stored-server scanner of the server list.
struct ZVServerSettingsCategory {
    NSmartPtr<NString> uid;
    NSmartPtr<NString> name;
};

class ZVServerSettingsServices {
public:
    virtual ~ZVServerSettingsServices() = default;

    // In storage order.
    virtual std::vector<ZVStoredEntry> storedEntries(ZVStoredEntryKind kind) = 0;
    // In list order; the first is the all-computers scanner ("__allServers__"). Empty when the list has none.
    virtual std::vector<ZVServerSettingsCategory> categories() = 0;
    // Makes one category per name, each with a fresh uid, and adds them to the server list, which tells its
    // listeners also when there are none; the new categories in order.
    virtual std::vector<ZVServerSettingsCategory> addCategories(const std::vector<NSmartPtr<NString>>& names) = 0;
    // The preferences window at that kind's pane.
    virtual void showStoredEntries(ZVStoredEntryKind kind) = 0;
};
