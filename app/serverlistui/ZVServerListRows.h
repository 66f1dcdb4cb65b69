// The server list's rules without the toolkit: one row per computer, the simple connection state, the status
// line, the selection's title for the actions pane, where the actions pane puts each action, which of the list's
// removals the Delete key runs, the sort type stored for the whole application, the table's columns with their
// stored state, visibility and fitting, and the cells' text rectangles. Main thread only; no state between calls.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// One computer's row, as the table, the list and the actions pane read it.
struct ZVServerCellData {
    std::string serverUid;
    std::string name;
    std::string address;
    int32_t connectionState = 0;
    // Shared between rebuilds: the same file is read once (see ZVThumbnailCache).
    std::shared_ptr<const std::string> thumbnail;
    std::string username = "-";
    std::string os;
    std::string osReadable;
    std::optional<bool> isOnline;
    std::optional<bool> hasMatchedStored;
    std::vector<std::string> protocols;
    bool isStoredScanner = false;
    bool isCloud = false;
    bool isSelected = false;

    // A JSON object with the keys sorted; "thumbnail" as its byte count, absent keys left out.
    std::string json() const;
};

// What one entry of the scanner view tells about itself.
struct ZVServerRowSource {
    std::string serverUid;
    std::string name;
    std::string address;
    uint32_t sessionState = 0;
    std::string os;
    std::string osReadable;
    std::vector<std::string> protocols;
    bool isCloud = false;
    // Computer settings (not a cloud-only entry): only those have a user name.
    bool isComputerSettings = true;
    std::string username;
    bool hasScannedRecord = false;
    bool isOnline = false;
    bool hasScannedConnection = false;
    std::string matchedStoredUid;
};

// What a row needs of the stored computers.
struct ZVServerRowLookups {
    std::function<bool(const std::string& uid)> isStored;
    // The stored computer's user name; nullopt when there is no such computer or it has none.
    std::function<std::optional<std::string>(const std::string& uid)> storedUsername;
    // The thumbnail of a stored uid; null when there is none.
    std::function<std::shared_ptr<const std::string>(const std::string& uid)> thumbnail;
};

struct ZVServerRowOptions {
    bool showUsername = true;
    bool currentScannerStored = true;
    bool renameEnabled = false;
};

// 1 establishing, 2 active, 3 error, 0 for everything else.
int32_t ZVSimpleConnectionState(uint32_t sessionState);

ZVServerCellData ZVServerRow(
    const ZVServerRowSource& source, const ZVServerRowOptions& options, const ZVServerRowLookups& lookups);

// The new rows, with the selection marks of the previous rows carried over by uid.
std::vector<ZVServerCellData> ZVRebuildServerRows(const std::vector<ZVServerCellData>& previous,
    const std::vector<ZVServerRowSource>& sources, const ZVServerRowOptions& options,
    const ZVServerRowLookups& lookups);

// "No computers", "%d computer, %d selected" or "%d computers, %d selected".
std::string ZVServerListStatusText(size_t rows, size_t selected);

// The actions pane's selection item.
struct ZVSelectionDescription {
    std::optional<std::string> title;
    std::optional<std::string> subtitle;
    std::optional<bool> isOnline;
};

// The computer a selected uid names, as the description reads it.
struct ZVSelectedServer {
    std::string name;
    std::vector<std::string> protocols;
    std::optional<bool> isOnline;
};

ZVSelectionDescription ZVServerSelectionDescription(const std::vector<std::string>& selectedUids,
    const std::function<std::optional<ZVSelectedServer>(const std::string& uid)>& find);

// One entry of the actions model as the list reads it.
struct ZVActionEntry {
    std::string type;
    bool isMenuOnly = false;
};

// The actions pane: the entries it shows (not menu-only, in model order) and where each goes.
struct ZVActionsPaneLayout {
    bool empty = true;
    // Indexes into the shown entries; "_flex" itself is in neither.
    std::vector<size_t> leading;
    std::vector<size_t> trailing;
};
ZVActionsPaneLayout ZVActionsPanePlacement(const std::vector<ZVActionEntry>& model);

// Whether the entry at index runs: not after cleanup, not outside the model, not a menu-only entry when those are
// ignored (double click and Return).
bool ZVShouldPerformAction(const std::vector<ZVActionEntry>& model, int64_t index, bool ignoreMenuOnly, bool dying);

enum class ZVDeleteRoute { None, Remove, RemoveFromGroup, RemoveFromCloud };
ZVDeleteRoute ZVServerListDeleteRoute(const std::vector<ZVActionEntry>& model);

// "mac.serversSortType": the key and direction of a type (nullopt when negative), and the type a clicked column
// stores (-1 for a column that cannot be sorted). The user name sorts as the address.
struct ZVSortKey {
    std::string key;
    bool descending = false;
};
std::optional<ZVSortKey> ZVSortKeyForType(int64_t type);
int32_t ZVSortTypeForColumn(const std::string& key, bool descending);

// The header's sort indicator: the position of the first sort descriptor with the column's key, -1 when the column
// cannot be sorted or no descriptor names it.
int32_t ZVHeaderSortIndicatorPriority(
    bool columnSortable, const std::string& columnKey, const std::vector<std::string>& sortDescriptorKeys);
constexpr double kZVHeaderTitleInset = 8;

// The table's columns.
struct ZVServerColumn {
    std::string identifier;
    std::string title;
    float width = 0;
    float minWidth = 50;
    // 0: no limit.
    float maxWidth = 0;
    bool sortable = true;
    bool editable = false;
    bool hidden = false;
};

std::vector<ZVServerColumn> ZVDefaultServerColumns();
// The title of a column rebuilt from the stored state; "" for any other identifier.
std::string ZVServerColumnName(const std::string& identifier);

// One stored entry; a missing identifier or width leaves the entry out.
struct ZVStoredColumn {
    std::optional<std::string> identifier;
    std::optional<float> width;
};
// The columns of a stored state; nullopt unless it has exactly 7 entries.
std::optional<std::vector<ZVServerColumn>> ZVServerColumnsFromState(const std::vector<ZVStoredColumn>& state);

constexpr float kZVColumnSpacing = 3;
// The table's width less each shown column and its spacing.
float ZVAvailableColumnsWidth(const std::vector<ZVServerColumn>& columns, float tableWidth, float spacing);
// The preferred column takes what is left over or gives back what is missing; then the columns from the last to the
// first give back the rest. Widths stay within each column's limits.
void ZVSizeColumnsToFit(std::vector<ZVServerColumn>& columns, int64_t preferred, float tableWidth, float spacing);
// The OS, user name and protocols columns follow their settings; each change is fitted starting with that column.
// The matched column is shown only for the nearby scanner.
void ZVUpdateColumnsVisibility(std::vector<ZVServerColumn>& columns, bool showOS, bool showUsername, bool showProtocols,
    bool nearby, float tableWidth, float spacing);
// The state is written only when the shown columns fill the table within 1 point.
bool ZVShouldStoreColumns(const std::vector<ZVServerColumn>& columns, float tableWidth, float spacing);
// A divider double click: the widest cell's fitting width plus 32 (status) or 16, at least 50.
float ZVSizeToFitColumnWidth(const std::string& identifier, const std::vector<float>& fittingWidths);

// The status cell's title: inset 8 on both sides, 16 further in when online; never a negative width.
struct ZVRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};
ZVRect ZVStatusCellTitleRect(const ZVRect& bounds, double textHeight, bool online);
ZVRect ZVStatusCellDotRect(const ZVRect& bounds, double textHeight, bool online);
// The address cell: the text 28 points in whether or not the cloud mark shows.
ZVRect ZVAddressCellTitleRect(const ZVRect& bounds, double textWidth, double textHeight);
ZVRect ZVAddressCellIconRect(const ZVRect& bounds, bool cloud);

// The status cell's text for a row.
std::string ZVServerStatusCellText(int32_t connectionState, bool isOnline);

// The list and actions split: the right view between 200 and 400 points, the left at least 600 (when shown).
struct ZVListSplitLimits {
    static constexpr double kLeftMin = 600;
    static constexpr double kRightMin = 200;
    static constexpr double kRightMax = 400;
};
// The width the right view gets for a wanted width in a split of the given total width.
double ZVListSplitRightWidth(double wanted, double total, bool hasLeftView);
