#include "app/serverlistui/ZVSidebarRules.h"

#include <algorithm>

const char* const kZVSidebarCloudUid = "CLOUD_MAIN";
const char* const kZVSidebarQuickConnectUid = "QC";
const char* const kZVSidebarCloudItemUid = "__sidebar_item_uid_cloud__";
const char* const kZVSidebarQuickConnectItemUid = "__sidebar_item_uid_qc__";

namespace {

constexpr const char kAllServersUid[] = "__allServers__";

} // namespace

std::string ZVSidebarFixedItemUid(int32_t index, const std::string& nearbyUid)
{
    if (index == kZVSidebarNearbyItem)
        return nearbyUid;
    if (index == kZVSidebarQuickConnectItem)
        return kZVSidebarQuickConnectUid;
    return kZVSidebarCloudUid;
}

int32_t ZVSidebarFixedItemForUid(const std::string& uid, const std::string& nearbyUid)
{
    // The reported uids come back from the settings as well: both spellings name the item.
    if (uid == kZVSidebarCloudItemUid || uid == kZVSidebarCloudUid)
        return kZVSidebarCloudItem;
    if (uid == kZVSidebarQuickConnectItemUid || uid == kZVSidebarQuickConnectUid)
        return kZVSidebarQuickConnectItem;
    if (!nearbyUid.empty() && uid == nearbyUid)
        return kZVSidebarNearbyItem;
    return -1;
}

bool ZVSidebarArrowDown(ZVSidebarSelection& selection)
{
    if (selection.row > 0)
        return true;
    if (selection.fixedItem >= kZVSidebarNearbyItem) {
        selection.fixedItem = -1;
        selection.row = 1;
    } else {
        selection.fixedItem += 1;
        selection.row = -1;
    }
    return false;
}

bool ZVSidebarArrowUp(ZVSidebarSelection& selection)
{
    if (selection.row > 1)
        return true;
    if (selection.row == 1) {
        selection.row = -1;
        selection.fixedItem = kZVSidebarNearbyItem;
        return false;
    }
    selection.fixedItem = std::max(selection.fixedItem, 1) - 1;
    selection.row = -1;
    return false;
}

void ZVSidebarKey(ZVSidebarSelection& selection, bool down, int32_t rowCount)
{
    const bool outlineMoves = down ? ZVSidebarArrowDown(selection) : ZVSidebarArrowUp(selection);
    if (!outlineMoves)
        return;
    // The section row is never selected: the outline stops on the first and last group.
    const int32_t next = selection.row + (down ? 1 : -1);
    if (next >= 1 && next < rowCount)
        selection.row = next;
}

ZVSidebarCloudItemTexts ZVSidebarCloudTexts(
    int32_t status, const std::string& accountName, const std::string& statusText)
{
    ZVSidebarCloudItemTexts texts;
    if (!accountName.empty()) {
        texts.label = accountName;
        texts.sublabelShown = true;
    } else {
        texts.label = status == 6 ? "Connecting..." : "Sign in";
    }
    switch (status) {
    case 0:
    case 1:
        texts.sublabel = "Not logged in";
        break;
    case 3:
        texts.sublabel = "Ready";
        break;
    case 13:
        texts.sublabel = "Confirm Required";
        break;
    default:
        texts.sublabel = !statusText.empty() ? statusText : "Unknown status (" + std::to_string(status) + ")";
        break;
    }
    return texts;
}

std::vector<std::string> ZVSidebarCloudMenu(int32_t status)
{
    if (status == 3 || status == 13)
        return { "Log out" };
    return {};
}

std::string ZVSidebarNearbySublabel(bool useLAN)
{
    return useLAN ? "Bonjour + LAN" : "Bonjour";
}

std::string ZVSidebarNearbyBadge(uint64_t count)
{
    return count >= 1 ? std::to_string(count) : std::string();
}

std::vector<ZVSidebarMenuEntry> ZVSidebarNearbyMenu(bool useLAN, bool scanning)
{
    std::vector<ZVSidebarMenuEntry> entries;
    if (useLAN && scanning)
        entries.push_back({ "Stop refresh", "refreshStop", false });
    else if (useLAN)
        entries.push_back({ "Refresh", "refreshStart", false });
    else
        entries.push_back({ "Refresh", "", false });
    entries.push_back({ "Use LAN scanner", "useLAN", useLAN });
    return entries;
}

bool ZVSidebarScannerRow::operator==(const ZVSidebarScannerRow& other) const
{
    return scannerUid == other.scannerUid && categoryUid == other.categoryUid && serversCount == other.serversCount
        && name == other.name && additionalInfo == other.additionalInfo && scannerType == other.scannerType
        && canBeRenamed == other.canBeRenamed;
}

int32_t ZVSidebarScannerType(const std::string& typeKey, const std::string& uid)
{
    static const char* const kinds[] = { "kNetScannerTypeBonjour", "kNetScannerTypeLocalNetwork",
        "kNetScannerTypeNetworkRange", "kNetScannerTypeNetworkNetmask", "kNetScannerTypeNetworkAddress",
        "kNetScannerTypeNetBIOS", "kNetScannerTypeQC", "kNetScannerTypeInet" };
    for (int32_t i = 0; i < 8; ++i) {
        if (typeKey == kinds[i])
            return i + 1;
    }
    return uid == kAllServersUid ? 9 : 0;
}

std::string ZVSidebarScannerIcon(int32_t scannerType)
{
    switch (scannerType) {
    case 1:
        return "SBBonjourTemplate";
    case 2:
    case 6:
        return "SBNearbyTemplate";
    case 3:
        return "SBNetworkRangeTemplate";
    case 4:
        return "SBMaskTemplate";
    case 7:
        return "SBQuickConnectTemplate";
    case 8:
        return "SBZVCloudTemplate";
    case 9:
        return "SBAllComputersTemplate";
    default:
        return "SBGroupTemplate";
    }
}

std::optional<std::string> ZVSidebarCountBadge(int64_t count)
{
    if (count < 1)
        return std::nullopt;
    return std::to_string(count);
}

std::string ZVSidebarGroupName(int32_t groupIndex)
{
    switch (groupIndex) {
    case 0:
        return "Stored";
    case 1:
        return "Nearby";
    case 2:
        return "Internet";
    default:
        return std::string();
    }
}

bool ZVSidebarCanRename(int32_t kind, bool isAllServers, const ZVSidebarPermissions& permissions)
{
    return kind == 0 && !isAllServers && permissions.hasGateway && permissions.canEditGroups;
}

bool ZVSidebarCanDelete(bool hasSelection, int32_t kind, bool isAllServers, const ZVSidebarPermissions& permissions)
{
    if (!hasSelection || (kind == 0 && isAllServers) || kind == 2 || !permissions.hasGateway)
        return false;
    return permissions.canEditGroups;
}

bool ZVSidebarCanDragGroup(const ZVSidebarPermissions& permissions)
{
    return !permissions.hasGateway || permissions.canEditGroups;
}

bool ZVSidebarValidateServersDrop(const std::string& targetCategoryUid, const std::string& payloadCategoryUid,
    size_t serverCount, bool fromThisProcess)
{
    return fromThisProcess && !targetCategoryUid.empty() && payloadCategoryUid != targetCategoryUid
        && serverCount > 0;
}

bool ZVSidebarValidateGroupDrop(
    const std::string& draggedUid, int64_t childIndex, bool inSection, bool isAllServers, bool fromThisProcess)
{
    if (!fromThisProcess || childIndex < 0 || isAllServers || draggedUid == kAllServersUid || childIndex == 0)
        return false;
    return inSection;
}

std::optional<size_t> ZVSidebarGroupMoveTarget(size_t oldIndex, int64_t childIndex)
{
    if (childIndex < 0)
        return std::nullopt;
    size_t target = size_t(childIndex);
    if (oldIndex < target)
        target -= 1;
    if (target == oldIndex)
        return std::nullopt;
    return target;
}

bool ZVSidebarRightClickSelects(int64_t row)
{
    return row > 0;
}

bool ZVSidebarAcceptsSelection(const std::vector<int64_t>& proposedRows, const std::function<bool(int64_t)>& isSection)
{
    if (proposedRows.empty())
        return false;
    return std::none_of(proposedRows.begin(), proposedRows.end(), isSection);
}
