// The main window's View menu and the rules by which the window applies the application settings, without the
// toolkit: the window renders the entries and carries out the decisions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ZVViewMenuEntry {
    enum Modifier : uint32_t { kCommand = 1, kControl = 2, kOption = 4 };
    std::string title;
    // The key equivalent, empty for none; the modifiers apply to it.
    std::string key;
    uint32_t modifiers = 0;
    int32_t tag = 0;
    bool checked = false;
    bool enabled = true;
    bool separator = false;
    std::vector<ZVViewMenuEntry> items;
};

// What the View menu shows.
struct ZVViewMenuState {
    int32_t viewMode = 1;
    int32_t sortType = 2;
    bool showScannerList = true;
    bool showOSColumn = true;
    bool showUsernameColumn = true;
    bool showProtocolsColumn = true;
    // The server list shows at least one row.
    bool hasRows = true;
};

// The menu commands: the item's tag is the command the menu controller performs.
namespace ZVMainWindowCommand {
constexpr int32_t kListMode = 401;
constexpr int32_t kGridMode = 402;
constexpr int32_t kSortByName = 403;
constexpr int32_t kSortByAddress = 404;
constexpr int32_t kSortByStatus = 405;
constexpr int32_t kShowSidebar = 406;
constexpr int32_t kHideSidebar = 407;
constexpr int32_t kFind = 408;
constexpr int32_t kTableMode = 413;
constexpr int32_t kSortByOS = 414;
constexpr int32_t kSortByProtocols = 415;
constexpr int32_t kOSColumn = 421;
constexpr int32_t kUsernameColumn = 422;
constexpr int32_t kProtocolsColumn = 423;
// The commands of the view modes 0 table, 1 list, 2 grid; 0 for any other mode.
int32_t forViewMode(int32_t mode);
} // namespace ZVMainWindowCommand

std::vector<ZVViewMenuEntry> ZVMainWindowViewMenu(const ZVViewMenuState& state);

// The sort order a sort type gives in a view mode: key = type modulo 5 (truncating), descending only for types
// of 5 or more and only in the table mode (0). `valid` is false for a key outside 0-4 (negative types).
struct ZVServerListSortOrder {
    bool valid = false;
    uint32_t key = 0;
    bool descending = false;
};
ZVServerListSortOrder ZVServerListSortOrderFor(int32_t sortType, int32_t viewMode);

// Whether applying the settings re-sorts: the first time, a changed sort type, or a change of view mode into or
// out of the table mode.
bool ZVMainWindowShouldResort(
    bool isInitial, int32_t sortType, int32_t appliedSortType, int32_t listViewMode, int32_t viewMode);

// What applying the settings does to the sidebar: nothing, hide it, or show it at the stored width.
enum class ZVSidebarChange { None, Hide, Show };
ZVSidebarChange ZVMainWindowSidebarChange(bool isInitial, bool showScannerList, bool isLeftViewHidden);

// The window's minimum content size: what the panes need side by side, never below 800 x 250.
struct ZVWindowMinimum {
    int32_t width = 800;
    int32_t height = 250;
};
ZVWindowMinimum ZVMainWindowMinimumSize(
    bool sidebarShown, int32_t sidebarMinimum, int32_t listMinimum, int32_t actionsMinimum, int32_t panesHeight);
