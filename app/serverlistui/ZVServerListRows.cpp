#include "app/serverlistui/ZVServerListRows.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>

namespace {

void appendJSONString(std::string& out, const std::string& text)
{
    out += '"';
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                char buffer[8];
                std::snprintf(buffer, sizeof(buffer), "\\u%04x", c);
                out += buffer;
            } else {
                out += char(c);
            }
        }
    }
    out += '"';
}

const char* const kSortKeys[5] = { "normalname", "normaladdress", "isonline", "serveros", "protocolheuristics" };

float clampedWidth(const ZVServerColumn& column, float width)
{
    width = std::max(width, column.minWidth);
    if (column.maxWidth > 0)
        width = std::min(width, column.maxWidth);
    return width;
}

} // namespace

std::string ZVServerCellData::json() const
{
    std::string out = "{";
    bool first = true;
    auto key = [&](const char* name) {
        if (!first)
            out += ", ";
        first = false;
        appendJSONString(out, name);
        out += ": ";
    };
    auto boolean = [&](const char* name, bool value) {
        key(name);
        out += value ? "true" : "false";
    };
    // In sorted key order.
    key("connectionstate");
    out += std::to_string(connectionState);
    if (hasMatchedStored)
        boolean("hasmatchedstored", *hasMatchedStored);
    boolean("iscloud", isCloud);
    if (isOnline)
        boolean("isonline", *isOnline);
    boolean("isselected", isSelected);
    boolean("isstoredscanner", isStoredScanner);
    key("normaladdress");
    appendJSONString(out, address);
    key("normalname");
    appendJSONString(out, name);
    key("protocolheuristics");
    out += '[';
    for (size_t i = 0; i < protocols.size(); ++i) {
        if (i > 0)
            out += ", ";
        appendJSONString(out, protocols[i]);
    }
    out += ']';
    key("serveros");
    appendJSONString(out, os);
    key("serverosreadable");
    appendJSONString(out, osReadable);
    key("serveruid");
    appendJSONString(out, serverUid);
    if (thumbnail) {
        key("thumbnail");
        out += std::to_string(thumbnail->size());
    }
    key("username");
    appendJSONString(out, username);
    out += '}';
    return out;
}

int32_t ZVSimpleConnectionState(uint32_t sessionState)
{
    switch (sessionState) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 7:
    case 8:
        return 1;
    case 11:
    case 12:
    case 13:
    case 14:
    case 17:
        return 2;
    case 9:
    case 15:
        return 3;
    default:
        return 0;
    }
}

ZVServerCellData ZVServerRow(
    const ZVServerRowSource& source, const ZVServerRowOptions& options, const ZVServerRowLookups& lookups)
{
    ZVServerCellData row;
    row.serverUid = source.serverUid;
    row.name = source.name;
    row.address = source.address;
    row.connectionState = ZVSimpleConnectionState(source.sessionState);
    const bool stored = lookups.isStored && lookups.isStored(source.serverUid);
    std::optional<std::string> username;
    std::optional<std::string> thumbnailUid;
    if (stored) {
        if (options.showUsername && source.isComputerSettings && !source.username.empty())
            username = source.username;
        thumbnailUid = source.serverUid;
    } else if (source.hasScannedConnection && !source.matchedStoredUid.empty()) {
        // A nearby computer matched with a stored one shows what is known of the stored one.
        thumbnailUid = source.matchedStoredUid;
        if (options.showUsername && lookups.storedUsername)
            username = lookups.storedUsername(source.matchedStoredUid);
    }
    if (thumbnailUid && lookups.thumbnail)
        row.thumbnail = lookups.thumbnail(*thumbnailUid);
    row.username = username && !username->empty() ? *username : "-";
    row.os = source.os;
    row.osReadable = source.osReadable;
    if (source.hasScannedRecord) {
        row.isOnline = source.isOnline;
        if (!stored && source.hasScannedConnection)
            row.hasMatchedStored = !source.matchedStoredUid.empty();
    }
    row.protocols = source.protocols;
    row.isStoredScanner = options.currentScannerStored && options.renameEnabled;
    row.isCloud = source.isCloud;
    return row;
}

std::vector<ZVServerCellData> ZVRebuildServerRows(const std::vector<ZVServerCellData>& previous,
    const std::vector<ZVServerRowSource>& sources, const ZVServerRowOptions& options, const ZVServerRowLookups& lookups)
{
    // A uid that occurs twice keeps the later row's mark.
    std::unordered_map<std::string, bool> selected;
    selected.reserve(previous.size());
    for (const ZVServerCellData& row : previous)
        selected[row.serverUid] = row.isSelected;
    std::vector<ZVServerCellData> rows;
    rows.reserve(sources.size());
    for (const ZVServerRowSource& source : sources) {
        ZVServerCellData row = ZVServerRow(source, options, lookups);
        auto found = selected.find(row.serverUid);
        row.isSelected = found != selected.end() && found->second;
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string ZVServerListStatusText(size_t rows, size_t selected)
{
    if (rows == 0)
        return "No computers";
    char buffer[96];
    std::snprintf(buffer, sizeof(buffer), rows == 1 ? "%d computer, %d selected" : "%d computers, %d selected",
        int(rows), int(selected));
    return buffer;
}

ZVSelectionDescription ZVServerSelectionDescription(const std::vector<std::string>& selectedUids,
    const std::function<std::optional<ZVSelectedServer>(const std::string& uid)>& find)
{
    ZVSelectionDescription description;
    if (selectedUids.empty())
        return description;
    if (selectedUids.size() > 1) {
        description.title = "Selected: " + std::to_string(selectedUids.size());
        description.subtitle = "";
        return description;
    }
    std::optional<ZVSelectedServer> server = find ? find(selectedUids.front()) : std::nullopt;
    if (!server) {
        description.title = selectedUids.front();
        description.subtitle = "";
        return description;
    }
    description.title = server->name;
    std::string subtitle;
    for (const std::string& label : server->protocols)
        subtitle += (subtitle.empty() ? "" : " ") + label;
    description.subtitle = subtitle;
    description.isOnline = server->isOnline;
    return description;
}

ZVActionsPaneLayout ZVActionsPanePlacement(const std::vector<ZVActionEntry>& model)
{
    ZVActionsPaneLayout layout;
    std::vector<size_t> shown;
    for (size_t i = 0; i < model.size(); ++i) {
        if (!model[i].isMenuOnly)
            shown.push_back(i);
    }
    if (shown.empty())
        return layout;
    layout.empty = false;
    size_t flex = shown.size();
    for (size_t i = 0; i < shown.size(); ++i) {
        if (model[shown[i]].type == "_flex") {
            flex = i;
            break;
        }
    }
    for (size_t i = 0; i < flex; ++i)
        layout.leading.push_back(i);
    // The trailing group fills from the bottom: the last entry goes in first.
    for (size_t i = shown.size(); flex < shown.size() && i > flex + 1; --i) {
        if (model[shown[i - 1]].type != "_flex")
            layout.trailing.push_back(i - 1);
    }
    return layout;
}

bool ZVShouldPerformAction(const std::vector<ZVActionEntry>& model, int64_t index, bool ignoreMenuOnly, bool dying)
{
    if (dying || model.empty() || index < 0 || uint64_t(index) >= model.size())
        return false;
    return !(ignoreMenuOnly && model[size_t(index)].isMenuOnly);
}

ZVDeleteRoute ZVServerListDeleteRoute(const std::vector<ZVActionEntry>& model)
{
    auto has = [&](const char* type) {
        return std::any_of(model.begin(), model.end(), [&](const ZVActionEntry& entry) { return entry.type == type; });
    };
    if (has("remove"))
        return ZVDeleteRoute::Remove;
    if (has("removeFromGroup"))
        return ZVDeleteRoute::RemoveFromGroup;
    if (has("removeFromCloud"))
        return ZVDeleteRoute::RemoveFromCloud;
    return ZVDeleteRoute::None;
}

std::optional<ZVSortKey> ZVSortKeyForType(int64_t type)
{
    if (type < 0)
        return std::nullopt;
    return ZVSortKey { kSortKeys[type % 5], type >= 5 };
}

int32_t ZVSortTypeForColumn(const std::string& key, bool descending)
{
    int32_t index = -1;
    if (key == "username")
        index = 1;
    for (int32_t i = 0; i < 5 && index < 0; ++i) {
        if (key == kSortKeys[i])
            index = i;
    }
    if (index < 0)
        return -1;
    return descending ? index + 5 : index;
}

int32_t ZVHeaderSortIndicatorPriority(
    bool columnSortable, const std::string& columnKey, const std::vector<std::string>& sortDescriptorKeys)
{
    if (!columnSortable)
        return -1;
    for (size_t i = 0; i < sortDescriptorKeys.size(); ++i) {
        if (sortDescriptorKeys[i] == columnKey)
            return int32_t(i);
    }
    return -1;
}

std::vector<ZVServerColumn> ZVDefaultServerColumns()
{
    std::vector<ZVServerColumn> columns;
    columns.push_back({ "hasmatchedstored", "", 15, 15, 15, false, false, false });
    columns.push_back({ "normalname", "Name", 200, 50, 0, true, true, false });
    columns.push_back({ "serveros", "OS", 80, 50, 0, true, false, false });
    columns.push_back({ "normaladdress", "Address", 150, 50, 0, true, false, false });
    columns.push_back({ "username", "Username", 150, 50, 0, true, false, false });
    columns.push_back({ "isonline", "Status", 100, 50, 0, true, false, false });
    columns.push_back({ "protocolheuristics", "Protocols", 200, 50, 0, true, false, false });
    return columns;
}

std::string ZVServerColumnName(const std::string& identifier)
{
    static const std::pair<const char*, const char*> kNames[]
        = { { "normalname", "Name" }, { "serveros", "OS" }, { "normaladdress", "Address" }, { "username", "Username" },
              { "isonline", "Status" }, { "protocolheuristics", "Protocols" } };
    for (const auto& [key, name] : kNames) {
        if (identifier == key)
            return name;
    }
    return "";
}

std::optional<std::vector<ZVServerColumn>> ZVServerColumnsFromState(const std::vector<ZVStoredColumn>& state)
{
    if (state.size() != 7)
        return std::nullopt;
    std::vector<ZVServerColumn> columns;
    for (const ZVStoredColumn& entry : state) {
        if (!entry.identifier || !entry.width)
            continue;
        ZVServerColumn column;
        column.identifier = *entry.identifier;
        column.title = ZVServerColumnName(column.identifier);
        column.width = *entry.width;
        if (column.identifier == "hasmatchedstored") {
            column.minWidth = column.maxWidth = *entry.width;
            column.sortable = false;
        } else {
            // The user name has no order of its own; rebuilt from the state it is not sortable.
            column.sortable = column.identifier != "username";
            column.width = std::max(column.width, column.minWidth);
        }
        columns.push_back(std::move(column));
    }
    return columns;
}

float ZVAvailableColumnsWidth(const std::vector<ZVServerColumn>& columns, float tableWidth, float spacing)
{
    float available = tableWidth;
    for (const ZVServerColumn& column : columns) {
        if (!column.hidden)
            available -= column.width + spacing;
    }
    return available;
}

void ZVSizeColumnsToFit(std::vector<ZVServerColumn>& columns, int64_t preferred, float tableWidth, float spacing)
{
    const bool hasPreferred = preferred >= 0 && uint64_t(preferred) < columns.size();
    float available = ZVAvailableColumnsWidth(columns, tableWidth, spacing);
    if (available >= 0) {
        if (hasPreferred)
            columns[size_t(preferred)].width
                = clampedWidth(columns[size_t(preferred)], columns[size_t(preferred)].width + available);
        return;
    }
    if (hasPreferred) {
        ZVServerColumn& column = columns[size_t(preferred)];
        column.width = clampedWidth(column, column.width + available);
        available = ZVAvailableColumnsWidth(columns, tableWidth, spacing);
    }
    for (size_t i = columns.size(); available < 0 && i > 0; --i) {
        ZVServerColumn& column = columns[i - 1];
        column.width = clampedWidth(column, column.width + available);
        available = ZVAvailableColumnsWidth(columns, tableWidth, spacing);
    }
}

void ZVUpdateColumnsVisibility(std::vector<ZVServerColumn>& columns, bool showOS, bool showUsername, bool showProtocols,
    bool nearby, float tableWidth, float spacing)
{
    for (ZVServerColumn& column : columns) {
        if (column.identifier == "hasmatchedstored")
            column.hidden = !nearby;
    }
    const std::pair<bool, const char*> pairs[]
        = { { showOS, "serveros" }, { showUsername, "username" }, { showProtocols, "protocolheuristics" } };
    for (const auto& [setting, identifier] : pairs) {
        for (size_t i = 0; i < columns.size(); ++i) {
            if (columns[i].identifier != identifier || columns[i].hidden != setting)
                continue;
            columns[i].hidden = !setting;
            ZVSizeColumnsToFit(columns, int64_t(i), tableWidth, spacing);
        }
    }
}

bool ZVShouldStoreColumns(const std::vector<ZVServerColumn>& columns, float tableWidth, float spacing)
{
    float total = 0;
    for (const ZVServerColumn& column : columns) {
        if (!column.hidden)
            total += column.width + spacing;
    }
    return std::fabs(total - tableWidth) <= 1.0f;
}

float ZVSizeToFitColumnWidth(const std::string& identifier, const std::vector<float>& fittingWidths)
{
    const float extra = identifier == "isonline" ? 32 : 16;
    float width = 50;
    for (float fitting : fittingWidths)
        width = std::max(width, fitting + extra);
    return width;
}

ZVRect ZVStatusCellTitleRect(const ZVRect& bounds, double textHeight, bool online)
{
    ZVRect rect = bounds;
    rect.y = bounds.y + (bounds.height - textHeight) / 2;
    rect.x += 8;
    rect.width = std::max(0.0, rect.width - 16);
    if (online) {
        rect.x += 16;
        rect.width = rect.width <= 16 ? 0 : rect.width - 16;
    }
    return rect;
}

ZVRect ZVStatusCellDotRect(const ZVRect& bounds, double textHeight, bool online)
{
    if (!online)
        return {};
    const ZVRect title = ZVStatusCellTitleRect(bounds, textHeight, online);
    return { title.x - 16, bounds.y + (bounds.height - 8) / 2, 8, 8 };
}

ZVRect ZVAddressCellTitleRect(const ZVRect& bounds, double textWidth, double textHeight)
{
    return { bounds.x + 8 + 20, bounds.y + (bounds.height - textHeight) / 2, textWidth, textHeight };
}

ZVRect ZVAddressCellIconRect(const ZVRect& bounds, bool cloud)
{
    if (!cloud)
        return {};
    return { bounds.x + 8, bounds.y - 1 + (bounds.height - 9) / 2, 14, 9 };
}

std::string ZVServerStatusCellText(int32_t connectionState, bool isOnline)
{
    switch (connectionState) {
    case 0:
        return isOnline ? "Online" : "--";
    case 1:
        return "Establishing";
    case 2:
        return "Active";
    case 3:
        return "Error";
    default:
        return "";
    }
}

double ZVListSplitRightWidth(double wanted, double total, bool hasLeftView)
{
    if (!hasLeftView)
        return std::max(0.0, total);
    double width = std::clamp(std::round(wanted), ZVListSplitLimits::kRightMin, ZVListSplitLimits::kRightMax);
    // The list keeps its 600 points (and the 1-point divider) while the pane can still shrink.
    const double room = total - 1 - ZVListSplitLimits::kLeftMin;
    return std::max(ZVListSplitLimits::kRightMin, std::min(width, room));
}
