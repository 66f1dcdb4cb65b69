#include "app/mainwindow/ZVMainWindowViewMenu.h"

#include <algorithm>

namespace {

ZVViewMenuEntry entry(const char* title, const char* key, uint32_t modifiers, int32_t tag, bool checked)
{
    ZVViewMenuEntry made;
    made.title = title;
    made.key = key;
    made.modifiers = modifiers;
    made.tag = tag;
    made.checked = checked;
    return made;
}

ZVViewMenuEntry separator()
{
    ZVViewMenuEntry made;
    made.separator = true;
    return made;
}

} // namespace

int32_t ZVMainWindowCommand::forViewMode(int32_t mode)
{
    switch (mode) {
    case 0:
        return kTableMode;
    case 1:
        return kListMode;
    case 2:
        return kGridMode;
    default:
        return 0;
    }
}

std::vector<ZVViewMenuEntry> ZVMainWindowViewMenu(const ZVViewMenuState& state)
{
    using namespace ZVMainWindowCommand;
    constexpr uint32_t command = ZVViewMenuEntry::kCommand;
    constexpr uint32_t control = ZVViewMenuEntry::kCommand | ZVViewMenuEntry::kControl;
    std::vector<ZVViewMenuEntry> menu;
    menu.push_back(entry("Find", "f", command, kFind, false));
    menu.push_back(separator());
    const int32_t modes[] = { kTableMode, kListMode, kGridMode };
    const char* modeTitles[] = { "Table", "List", "Grid" };
    const char* modeKeys[] = { "1", "2", "3" };
    for (int32_t mode = 0; mode < 3; ++mode) {
        ZVViewMenuEntry item = entry(modeTitles[mode], modeKeys[mode], command, modes[mode], state.viewMode == mode);
        // Without rows there is nothing to show in another form.
        item.enabled = state.hasRows;
        menu.push_back(item);
    }
    menu.push_back(separator());
    const int32_t sorts[] = { kSortByName, kSortByAddress, kSortByStatus, kSortByOS, kSortByProtocols };
    const char* sortTitles[]
        = { "Sort by name", "Sort by address", "Sort by online status", "Sort by OS", "Sort by protocols" };
    const char* sortKeys[] = { "1", "2", "3", "4", "5" };
    for (int32_t type = 0; type < 5; ++type)
        menu.push_back(entry(sortTitles[type], sortKeys[type], control, sorts[type], state.sortType == type));
    menu.push_back(separator());
    menu.push_back(state.showScannerList
            ? entry("Hide sidebar", "s", command | ZVViewMenuEntry::kOption, kHideSidebar, false)
            : entry("Show sidebar", "s", command | ZVViewMenuEntry::kOption, kShowSidebar, false));
    menu.push_back(separator());
    ZVViewMenuEntry columns = entry("Columns", "", 0, 0, false);
    columns.enabled = false;
    columns.items.push_back(entry("OS", "", 0, kOSColumn, state.showOSColumn));
    columns.items.push_back(entry("Username", "", 0, kUsernameColumn, state.showUsernameColumn));
    columns.items.push_back(entry("Protocols", "", 0, kProtocolsColumn, state.showProtocolsColumn));
    menu.push_back(columns);
    return menu;
}

ZVServerListSortOrder ZVServerListSortOrderFor(int32_t sortType, int32_t viewMode)
{
    ZVServerListSortOrder order;
    const int32_t key = sortType % 5;
    order.valid = key >= 0 && key <= 4;
    order.key = order.valid ? uint32_t(key) : 0;
    order.descending = sortType >= 5 && viewMode == 0;
    return order;
}

bool ZVMainWindowShouldResort(
    bool isInitial, int32_t sortType, int32_t appliedSortType, int32_t listViewMode, int32_t viewMode)
{
    const bool modeMatters = listViewMode != viewMode && (listViewMode == 0 || viewMode == 0);
    return isInitial || sortType != appliedSortType || modeMatters;
}

ZVSidebarChange ZVMainWindowSidebarChange(bool isInitial, bool showScannerList, bool isLeftViewHidden)
{
    // The setting and the split view disagree when "shown" equals "hidden".
    if (!isInitial && showScannerList != isLeftViewHidden)
        return ZVSidebarChange::None;
    return showScannerList ? ZVSidebarChange::Show : ZVSidebarChange::Hide;
}

ZVWindowMinimum ZVMainWindowMinimumSize(
    bool sidebarShown, int32_t sidebarMinimum, int32_t listMinimum, int32_t actionsMinimum, int32_t panesHeight)
{
    ZVWindowMinimum minimum;
    const int32_t panes = (sidebarShown ? sidebarMinimum : 0) + listMinimum + actionsMinimum;
    minimum.width = std::max(minimum.width, panes);
    minimum.height = std::max(minimum.height, panesHeight);
    return minimum;
}
