// The sidebar's rules without the toolkit: the fixed items and what they report, the arrow keys between them and
// the outline, the cloud item's texts and menu, the nearby item's texts and menu, the rows of the stored groups with
// their type codes, icons and badges, and which renames, deletions, moves and drops are allowed. Main thread only;
// no state between calls.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The fixed items, in this order at the top of the sidebar.
constexpr int32_t kZVSidebarCloudItem = 0;
constexpr int32_t kZVSidebarQuickConnectItem = 1;
constexpr int32_t kZVSidebarNearbyItem = 2;

// What a fixed item reports when chosen; the nearby item reports its scanner's uid.
extern const char* const kZVSidebarCloudUid;
extern const char* const kZVSidebarQuickConnectUid;
// The spellings a remembered choice may come back in, besides the reported ones.
extern const char* const kZVSidebarCloudItemUid;
extern const char* const kZVSidebarQuickConnectItemUid;

// The uid a fixed item reports.
std::string ZVSidebarFixedItemUid(int32_t index, const std::string& nearbyUid);
// The fixed item a uid names (either spelling of the cloud and quick-connect items, or the nearby scanner), -1
// for any other uid.
int32_t ZVSidebarFixedItemForUid(const std::string& uid, const std::string& nearbyUid);

// Where the selection stands: a fixed item or an outline row (row 0 is the section row, row 1 the first group).
struct ZVSidebarSelection {
    int32_t fixedItem = -1;
    int32_t row = -1;
};
// The arrow keys, asked before the outline handles them: true lets the outline move its selection itself; false
// means the selection was moved here.
bool ZVSidebarArrowDown(ZVSidebarSelection& selection);
bool ZVSidebarArrowUp(ZVSidebarSelection& selection);
// The key as the whole sidebar handles it: the outline's own move when asked, over rows 1 to rowCount - 1.
void ZVSidebarKey(ZVSidebarSelection& selection, bool down, int32_t rowCount);

// The cloud item by the cloud scanner's status.
struct ZVSidebarCloudItemTexts {
    std::string label;
    std::string sublabel;
    bool sublabelShown = false;
};
// accountName: the account's display name, empty when no account is known; statusText: the scanner's text for the
// status, empty without one.
ZVSidebarCloudItemTexts ZVSidebarCloudTexts(
    int32_t status, const std::string& accountName, const std::string& statusText);
// The cloud item's menu: "Log out" when ready or waiting for confirmation, else empty.
std::vector<std::string> ZVSidebarCloudMenu(int32_t status);

// The nearby item.
std::string ZVSidebarNearbySublabel(bool useLAN);
std::string ZVSidebarNearbyBadge(uint64_t count);
struct ZVSidebarMenuEntry {
    std::string title;
    // "refreshStart", "refreshStop", "useLAN" or empty for a disabled entry.
    std::string command;
    bool checked = false;
};
std::vector<ZVSidebarMenuEntry> ZVSidebarNearbyMenu(bool useLAN, bool scanning);

// One group's row in the outline.
struct ZVSidebarScannerRow {
    std::string scannerUid;
    // The uid again for stored groups; empty for other scanners.
    std::string categoryUid;
    int64_t serversCount = 0;
    std::string name;
    std::string additionalInfo;
    int32_t scannerType = 0;
    bool canBeRenamed = false;
    bool operator==(const ZVSidebarScannerRow& other) const;
};
int32_t ZVSidebarScannerType(const std::string& typeKey, const std::string& uid);
std::string ZVSidebarScannerIcon(int32_t scannerType);
// The count badge: its text, or nullopt when it is hidden (zero computers).
std::optional<std::string> ZVSidebarCountBadge(int64_t count);
// The section's title: "Stored", "Nearby", "Internet" by group index, upper-cased in the outline.
std::string ZVSidebarGroupName(int32_t groupIndex);

// What the rules need of a group and of the cloud account.
struct ZVSidebarPermissions {
    // The cloud gateway service exists.
    bool hasGateway = true;
    // Its "edit_groups" permission (true when the login reply carried none).
    bool canEditGroups = true;
};
bool ZVSidebarCanRename(int32_t kind, bool isAllServers, const ZVSidebarPermissions& permissions);
bool ZVSidebarCanDelete(bool hasSelection, int32_t kind, bool isAllServers, const ZVSidebarPermissions& permissions);
// A group is dragged only with the permission to edit groups (when there is a gateway).
bool ZVSidebarCanDragGroup(const ZVSidebarPermissions& permissions);

// A drop of computers onto a row: the row must be a group, the computers must come from another group (the
// all-computers group included) and from this process, and there must be some.
bool ZVSidebarValidateServersDrop(const std::string& targetCategoryUid, const std::string& payloadCategoryUid,
    size_t serverCount, bool fromThisProcess);
// A drop of a group into the section at a child index: never to or from the first place, only a group of this
// section, only from this process.
bool ZVSidebarValidateGroupDrop(
    const std::string& draggedUid, int64_t childIndex, bool inSection, bool isAllServers, bool fromThisProcess);
// Where an accepted group drop moves the group: nullopt when it stays where it is (one place down included).
std::optional<size_t> ZVSidebarGroupMoveTarget(size_t oldIndex, int64_t childIndex);

// The outline's right click selects the row under the pointer alone, unless it is the section row or none.
bool ZVSidebarRightClickSelects(int64_t row);
// A proposed selection stands only when it is not empty and holds no section row.
bool ZVSidebarAcceptsSelection(const std::vector<int64_t>& proposedRows, const std::function<bool(int64_t)>& isSection);
