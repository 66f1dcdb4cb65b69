// The server list's rules as tables: connection states, status texts, rows of stored and nearby computers, the
// selection carried across rebuilds, the pane's title and placement, Delete routing, sort types, columns with their
// stored state, visibility and fitting, cell rectangles, split limits, the thumbnail cache and the drag payload.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/text/NPropertyListWriter.h"
#include "CvShared/text/NString.h"
#include "app/serverlistui/ZVServerListRows.h"
#include "app/serverlistui/ZVServersPayload.h"
#include "app/serverlistui/ZVThumbnailCache.h"

namespace {

namespace fs = std::filesystem;

TEST(ServerListRows, SimpleConnectionStates)
{
    const std::map<uint32_t, int32_t> expected = { { 0, 0 }, { 1, 1 }, { 2, 1 }, { 3, 1 }, { 4, 1 }, { 5, 1 }, { 6, 0 },
        { 7, 1 }, { 8, 1 }, { 9, 3 }, { 10, 0 }, { 11, 2 }, { 12, 2 }, { 13, 2 }, { 14, 2 }, { 15, 3 }, { 16, 0 },
        { 17, 2 }, { 18, 0 }, { 1000, 0 } };
    for (const auto& [state, simple] : expected)
        EXPECT_EQ(ZVSimpleConnectionState(state), simple) << state;
}

TEST(ServerListRows, StatusTexts)
{
    EXPECT_EQ(ZVServerListStatusText(0, 0), "No computers");
    EXPECT_EQ(ZVServerListStatusText(1, 0), "1 computer, 0 selected");
    EXPECT_EQ(ZVServerListStatusText(1, 1), "1 computer, 1 selected");
    EXPECT_EQ(ZVServerListStatusText(2, 1), "2 computers, 1 selected");
}

struct Fixture {
    std::map<std::string, std::string> storedUsers = { { "S1", "alice" }, { "S2", "" } };
    std::map<std::string, std::string> thumbnails = { { "S1", "PNG-S1" } };

    ZVServerRowLookups lookups()
    {
        ZVServerRowLookups found;
        found.isStored = [this](const std::string& uid) { return storedUsers.count(uid) > 0; };
        found.storedUsername = [this](const std::string& uid) -> std::optional<std::string> {
            auto it = storedUsers.find(uid);
            return it == storedUsers.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        found.thumbnail = [this](const std::string& uid) -> std::shared_ptr<const std::string> {
            auto it = thumbnails.find(uid);
            return it == thumbnails.end() ? nullptr : std::make_shared<std::string>(it->second);
        };
        return found;
    }
};

ZVServerRowSource stored(const std::string& uid, const std::string& user)
{
    ZVServerRowSource source;
    source.serverUid = uid;
    source.name = "Name " + uid;
    source.address = "10.0.0.1";
    source.username = user;
    source.protocols = { "VNC", "RDP" };
    return source;
}

ZVServerRowSource nearby(const std::string& uid, const std::string& matched)
{
    ZVServerRowSource source = stored(uid, "");
    source.hasScannedRecord = true;
    source.isOnline = true;
    source.hasScannedConnection = true;
    source.matchedStoredUid = matched;
    return source;
}

TEST(ServerListRows, StoredAndNearbyRows)
{
    Fixture fixture;
    ZVServerRowOptions options;
    struct Case {
        const char* what;
        ZVServerRowSource source;
        bool showUsername;
        std::string username;
        std::optional<std::string> thumbnail;
        std::optional<bool> isOnline;
        std::optional<bool> hasMatched;
    };
    const Case cases[] = {
        { "stored with user name", stored("S1", "bob"), true, "bob", "PNG-S1", std::nullopt, std::nullopt },
        { "stored, column off", stored("S1", "bob"), false, "-", "PNG-S1", std::nullopt, std::nullopt },
        { "stored without user name", stored("S2", ""), true, "-", std::nullopt, std::nullopt, std::nullopt },
        { "nearby matched", nearby("N1", "S1"), true, "alice", "PNG-S1", true, true },
        { "nearby matched, column off", nearby("N1", "S1"), false, "-", "PNG-S1", true, true },
        { "nearby unmatched", nearby("N2", ""), true, "-", std::nullopt, true, false },
        { "nearby matched with a gone computer", nearby("N3", "S9"), true, "-", std::nullopt, true, true },
    };
    for (const Case& c : cases) {
        options.showUsername = c.showUsername;
        const ZVServerCellData row = ZVServerRow(c.source, options, fixture.lookups());
        EXPECT_EQ(row.username, c.username) << c.what;
        EXPECT_EQ(row.thumbnail ? std::optional<std::string>(*row.thumbnail) : std::nullopt, c.thumbnail) << c.what;
        EXPECT_EQ(row.isOnline, c.isOnline) << c.what;
        EXPECT_EQ(row.hasMatchedStored, c.hasMatched) << c.what;
    }
    // A stored computer with a scanned record is online-marked but never "matched".
    ZVServerRowSource scannedStored = nearby("S1", "S1");
    const ZVServerCellData row = ZVServerRow(scannedStored, options, fixture.lookups());
    EXPECT_EQ(row.isOnline, true);
    EXPECT_EQ(row.hasMatchedStored, std::nullopt);
}

TEST(ServerListRows, RenamingNeedsAStoredScannerAndThePermission)
{
    Fixture fixture;
    for (bool storedScanner : { false, true }) {
        for (bool rename : { false, true }) {
            ZVServerRowOptions options;
            options.currentScannerStored = storedScanner;
            options.renameEnabled = rename;
            EXPECT_EQ(
                ZVServerRow(stored("S1", ""), options, fixture.lookups()).isStoredScanner, storedScanner && rename);
        }
    }
}

TEST(ServerListRows, RebuildKeepsTheMarksOfComputersStillThere)
{
    Fixture fixture;
    ZVServerRowOptions options;
    std::vector<ZVServerCellData> rows
        = ZVRebuildServerRows({}, { stored("A", ""), stored("B", ""), stored("C", "") }, options, fixture.lookups());
    rows[0].isSelected = true;
    rows[2].isSelected = true;
    rows = ZVRebuildServerRows(rows, { stored("C", ""), stored("B", ""), stored("D", "") }, options, fixture.lookups());
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].serverUid, "C");
    EXPECT_TRUE(rows[0].isSelected);
    EXPECT_FALSE(rows[1].isSelected);
    EXPECT_FALSE(rows[2].isSelected);
    rows = ZVRebuildServerRows(rows, { stored("B", "") }, options, fixture.lookups());
    EXPECT_FALSE(rows[0].isSelected);
}

TEST(ServerListRows, JsonHasSortedKeysAndTheThumbnailSize)
{
    Fixture fixture;
    ZVServerCellData row = ZVServerRow(nearby("N\"1", "S1"), {}, fixture.lookups());
    EXPECT_EQ(row.json(),
        "{\"connectionstate\": 0, \"hasmatchedstored\": true, \"iscloud\": false, \"isonline\": true, "
        "\"isselected\": false, \"isstoredscanner\": false, \"normaladdress\": \"10.0.0.1\", "
        "\"normalname\": \"Name N\\\"1\", \"protocolheuristics\": [\"VNC\", \"RDP\"], \"serveros\": \"\", "
        "\"serverosreadable\": \"\", \"serveruid\": \"N\\\"1\", \"thumbnail\": 6, \"username\": \"alice\"}");
}

TEST(ServerListRows, SelectionDescriptions)
{
    auto find = [](const std::string& uid) -> std::optional<ZVSelectedServer> {
        if (uid == "A")
            return ZVSelectedServer { "Alpha", { "VNC", "RDP" }, std::nullopt };
        if (uid == "N")
            return ZVSelectedServer { "Nearby", {}, true };
        return std::nullopt;
    };
    ZVSelectionDescription none = ZVServerSelectionDescription({}, find);
    EXPECT_FALSE(none.title);
    EXPECT_FALSE(none.subtitle);
    ZVSelectionDescription one = ZVServerSelectionDescription({ "A" }, find);
    EXPECT_EQ(one.title, "Alpha");
    EXPECT_EQ(one.subtitle, "VNC RDP");
    EXPECT_FALSE(one.isOnline);
    EXPECT_EQ(ZVServerSelectionDescription({ "N" }, find).isOnline, true);
    ZVSelectionDescription unknown = ZVServerSelectionDescription({ "X-1" }, find);
    EXPECT_EQ(unknown.title, "X-1");
    EXPECT_EQ(unknown.subtitle, "");
    ZVSelectionDescription two = ZVServerSelectionDescription({ "A", "X-1" }, find);
    EXPECT_EQ(two.title, "Selected: 2");
    EXPECT_EQ(two.subtitle, "");
    EXPECT_FALSE(two.isOnline);
}

TEST(ServerListRows, ActionsPanePlacement)
{
    // Rows before "_flex" follow the selection item; those after it sit at the bottom, filled bottom first.
    ZVActionsPaneLayout layout = ZVActionsPanePlacement({ { "control", false }, { "observe", false },
        { "_flex", false }, { "chat", false }, { "edit", false }, { "remove", true } });
    EXPECT_FALSE(layout.empty);
    EXPECT_EQ(layout.leading, (std::vector<size_t> { 0, 1 }));
    EXPECT_EQ(layout.trailing, (std::vector<size_t> { 4, 3 }));
    layout = ZVActionsPanePlacement({ { "control", false }, { "edit", false } });
    EXPECT_EQ(layout.leading, (std::vector<size_t> { 0, 1 }));
    EXPECT_TRUE(layout.trailing.empty());
    // Only menu-only entries: the empty state although something is selected.
    EXPECT_TRUE(ZVActionsPanePlacement({ { "remove", true }, { "_separator", true } }).empty);
    EXPECT_TRUE(ZVActionsPanePlacement({}).empty);
}

TEST(ServerListRows, PerformingAndDeleteRouting)
{
    const std::vector<ZVActionEntry> menuFirst = { { "remove", true } };
    const std::vector<ZVActionEntry> model = { { "control", false }, { "remove", true } };
    EXPECT_FALSE(ZVShouldPerformAction(menuFirst, 0, true, false)) << "double click on a menu-only first action";
    EXPECT_TRUE(ZVShouldPerformAction(menuFirst, 0, false, false));
    EXPECT_TRUE(ZVShouldPerformAction(model, 0, true, false));
    EXPECT_FALSE(ZVShouldPerformAction(model, 0, true, true)) << "after cleanup";
    EXPECT_FALSE(ZVShouldPerformAction(model, 2, false, false));
    EXPECT_FALSE(ZVShouldPerformAction(model, -1, false, false));
    EXPECT_FALSE(ZVShouldPerformAction({}, 0, false, false));

    const std::pair<std::vector<ZVActionEntry>, ZVDeleteRoute> routes[] = {
        { { { "control", false }, { "removeFromCloud", true }, { "remove", true } }, ZVDeleteRoute::Remove },
        { { { "removeFromCloud", true }, { "removeFromGroup", true } }, ZVDeleteRoute::RemoveFromGroup },
        { { { "removeFromCloud", true } }, ZVDeleteRoute::RemoveFromCloud },
        { { { "control", false }, { "edit", true } }, ZVDeleteRoute::None },
        { {}, ZVDeleteRoute::None },
    };
    for (const auto& [entries, route] : routes)
        EXPECT_EQ(ZVServerListDeleteRoute(entries), route);
}

TEST(ServerListRows, SortTypes)
{
    const std::map<int64_t, std::pair<std::string, bool>> types
        = { { 0, { "normalname", false } }, { 1, { "normaladdress", false } }, { 2, { "isonline", false } },
              { 4, { "protocolheuristics", false } }, { 5, { "normalname", true } }, { 7, { "isonline", true } },
              { 12, { "isonline", true } }, { 9, { "protocolheuristics", true } } };
    for (const auto& [type, key] : types) {
        std::optional<ZVSortKey> found = ZVSortKeyForType(type);
        ASSERT_TRUE(found) << type;
        EXPECT_EQ(found->key, key.first) << type;
        EXPECT_EQ(found->descending, key.second) << type;
    }
    EXPECT_FALSE(ZVSortKeyForType(-1));
    const std::tuple<const char*, bool, int32_t> columns[] = { { "normalname", false, 0 }, { "normaladdress", true, 6 },
        { "username", false, 1 }, { "username", true, 6 }, { "isonline", false, 2 }, { "serveros", true, 8 },
        { "protocolheuristics", false, 4 }, { "hasmatchedstored", false, -1 } };
    for (const auto& [key, descending, type] : columns)
        EXPECT_EQ(ZVSortTypeForColumn(key, descending), type) << key;
    // The user name stores the address order, so the indicator moves to the address column.
    EXPECT_EQ(ZVSortKeyForType(ZVSortTypeForColumn("username", false))->key, "normaladdress");
}

TEST(ServerListRows, HeaderSortIndicator)
{
    EXPECT_EQ(ZVHeaderSortIndicatorPriority(true, "isonline", { "isonline" }), 0);
    EXPECT_EQ(ZVHeaderSortIndicatorPriority(true, "normalname", { "isonline" }), -1);
    EXPECT_EQ(ZVHeaderSortIndicatorPriority(false, "isonline", { "isonline" }), -1);
    EXPECT_EQ(ZVHeaderSortIndicatorPriority(true, "isonline", { "normalname", "isonline" }), 1);
}

std::vector<std::string> identifiers(const std::vector<ZVServerColumn>& columns)
{
    std::vector<std::string> out;
    for (const ZVServerColumn& column : columns)
        out.push_back(column.identifier);
    return out;
}

TEST(ServerListRows, DefaultAndStoredColumns)
{
    const std::vector<ZVServerColumn> defaults = ZVDefaultServerColumns();
    EXPECT_EQ(identifiers(defaults),
        (std::vector<std::string> { "hasmatchedstored", "normalname", "serveros", "normaladdress", "username",
            "isonline", "protocolheuristics" }));
    EXPECT_TRUE(defaults[4].sortable) << "the default user-name column sorts (as the address)";
    EXPECT_TRUE(defaults[1].editable);

    std::vector<ZVStoredColumn> state
        = { { "protocolheuristics", 120.f }, { "normalname", 180.f }, { "hasmatchedstored", 20.f },
              { "serveros", 60.f }, { "normaladdress", 140.f }, { "username", 90.f }, { "isonline", 30.f } };
    std::optional<std::vector<ZVServerColumn>> columns = ZVServerColumnsFromState(state);
    ASSERT_TRUE(columns);
    EXPECT_EQ(identifiers(*columns),
        (std::vector<std::string> { "protocolheuristics", "normalname", "hasmatchedstored", "serveros", "normaladdress",
            "username", "isonline" }));
    EXPECT_EQ((*columns)[0].width, 120.f);
    EXPECT_EQ((*columns)[2].minWidth, 20.f);
    EXPECT_EQ((*columns)[2].maxWidth, 20.f);
    EXPECT_FALSE((*columns)[2].sortable);
    EXPECT_FALSE((*columns)[5].sortable) << "rebuilt from the state the user-name column does not sort";
    EXPECT_FALSE((*columns)[1].editable);
    EXPECT_EQ((*columns)[1].title, "Name");
    EXPECT_EQ((*columns)[6].width, 50.f) << "held at its minimum";

    state.pop_back();
    EXPECT_FALSE(ZVServerColumnsFromState(state)) << "only a state of 7 entries is used";
    state.push_back({ "isonline", std::nullopt });
    ASSERT_TRUE(ZVServerColumnsFromState(state));
    EXPECT_EQ(ZVServerColumnsFromState(state)->size(), 6u) << "an entry without a width is left out";
}

float shownTotal(const std::vector<ZVServerColumn>& columns, float spacing)
{
    float total = 0;
    for (const ZVServerColumn& column : columns)
        total += column.hidden ? 0 : column.width + spacing;
    return total;
}

TEST(ServerListRows, HidingAndShowingColumnsRefitsThem)
{
    std::vector<ZVServerColumn> columns = ZVDefaultServerColumns();
    const float spacing = 3;
    // The matched column is hidden outside the nearby scanner.
    const float width = 880 + 6 * spacing;
    ZVUpdateColumnsVisibility(columns, true, true, true, false, width, spacing);
    EXPECT_TRUE(columns[0].hidden);
    ASSERT_EQ(shownTotal(columns, spacing), width);
    // OS off: hidden, and the freed width goes to that column.
    ZVUpdateColumnsVisibility(columns, false, true, true, false, width, spacing);
    EXPECT_TRUE(columns[2].hidden);
    EXPECT_EQ(columns[2].width, 80 + 80 + spacing);
    // Other columns grew meanwhile: showing it again no longer fits; the OS column gives back first, then the
    // columns from the last.
    columns[1].width = 300;
    ZVUpdateColumnsVisibility(columns, true, true, true, false, width, spacing);
    EXPECT_FALSE(columns[2].hidden);
    EXPECT_EQ(columns[2].width, 50);
    EXPECT_LE(shownTotal(columns, spacing), width);
    EXPECT_LT(columns[6].width, 200);
    EXPECT_EQ(shownTotal(columns, spacing), width);
    // The user-name column off then on at a width that fits: nothing else moves.
    const std::vector<ZVServerColumn> before = columns;
    ZVUpdateColumnsVisibility(columns, true, false, true, false, width, spacing);
    ZVUpdateColumnsVisibility(columns, true, true, true, false, width, spacing);
    EXPECT_EQ(columns[1].width, before[1].width);
    // The nearby scanner shows the matched column.
    ZVUpdateColumnsVisibility(columns, true, true, true, true, width, spacing);
    EXPECT_FALSE(columns[0].hidden);
}

TEST(ServerListRows, StoringAndFittingWidths)
{
    std::vector<ZVServerColumn> columns = ZVDefaultServerColumns();
    const float total = shownTotal(columns, 3);
    EXPECT_TRUE(ZVShouldStoreColumns(columns, total, 3));
    EXPECT_TRUE(ZVShouldStoreColumns(columns, total + 1, 3));
    EXPECT_TRUE(ZVShouldStoreColumns(columns, total - 1, 3));
    EXPECT_FALSE(ZVShouldStoreColumns(columns, total + 1.5f, 3));
    EXPECT_EQ(ZVSizeToFitColumnWidth("isonline", {}), 50);
    EXPECT_EQ(ZVSizeToFitColumnWidth("isonline", { 10, 40 }), 72);
    EXPECT_EQ(ZVSizeToFitColumnWidth("normalname", { 10, 40 }), 56);
}

TEST(ServerListRows, CellRectangles)
{
    const ZVRect bounds { 0, 0, 100, 25 };
    ZVRect title = ZVStatusCellTitleRect(bounds, 13, false);
    EXPECT_EQ(title.x, 8);
    EXPECT_EQ(title.width, 84);
    EXPECT_EQ(title.y, 6);
    title = ZVStatusCellTitleRect(bounds, 13, true);
    EXPECT_EQ(title.x, 24);
    EXPECT_EQ(title.width, 68);
    EXPECT_EQ(ZVStatusCellDotRect(bounds, 13, true).x, 8);
    EXPECT_EQ(ZVStatusCellDotRect(bounds, 13, false).width, 0);
    // Narrower than 32 points, online: a zero-width title.
    EXPECT_EQ(ZVStatusCellTitleRect({ 0, 0, 31, 25 }, 13, true).width, 0);
    EXPECT_EQ(ZVStatusCellTitleRect({ 0, 0, 33, 25 }, 13, true).width, 1);
    // The address text starts 28 points in, cloud mark or not.
    EXPECT_EQ(ZVAddressCellTitleRect({ 5, 0, 100, 25 }, 40, 13).x, 33);
    EXPECT_EQ(ZVAddressCellIconRect({ 5, 0, 100, 25 }, false).width, 0);
    const ZVRect icon = ZVAddressCellIconRect({ 5, 0, 100, 25 }, true);
    EXPECT_EQ(icon.x, 13);
    EXPECT_EQ(icon.width, 14);
    EXPECT_EQ(icon.height, 9);
    EXPECT_EQ(ZVServerStatusCellText(0, true), "Online");
    EXPECT_EQ(ZVServerStatusCellText(0, false), "--");
    EXPECT_EQ(ZVServerStatusCellText(2, false), "Active");
    EXPECT_EQ(ZVServerStatusCellText(7, true), "");
}

TEST(ServerListRows, SplitLimits)
{
    const std::tuple<double, double, bool, double> cases[] = { { 100, 1200, true, 200 }, { 900, 1200, true, 400 },
        { 250.4, 1200, true, 250 }, { 400, 850, true, 249 }, { 400, 500, true, 200 }, { 300, 900, false, 900 } };
    for (const auto& [wanted, total, left, width] : cases)
        EXPECT_EQ(ZVListSplitRightWidth(wanted, total, left), width) << wanted << " in " << total;
}

TEST(ServerListRows, ThumbnailCacheRereadsOnlyChangedFiles)
{
    const fs::path folder = fs::temp_directory_path() / ("thumbs-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const std::string path = (folder / "a.png").string();
    std::ofstream(path, std::ios::binary) << "first";
    ZVThumbnailCache cache;
    std::shared_ptr<const std::string> first = cache.read(path);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, "first");
    EXPECT_EQ(cache.read(path).get(), first.get()) << "an unchanged file is not read again";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "second!";
    ASSERT_TRUE(cache.read(path));
    EXPECT_EQ(*cache.read(path), "second!");
    fs::remove(path);
    EXPECT_FALSE(cache.read(path));
    EXPECT_FALSE(cache.read((folder / "none.png").string()));
    EXPECT_FALSE(cache.read(folder.string())) << "a folder is not a thumbnail";
    fs::remove_all(folder);
}

TEST(ServerListRows, ThumbnailPassesLookAtFilesOnlyWhenTheFolderChanged)
{
    const fs::path folder = fs::temp_directory_path() / ("thumb-pass-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::ofstream(folder / "thumb_A.png", std::ios::binary) << "first";
    auto settle = [&] { fs::last_write_time(folder, fs::file_time_type::clock::now() - std::chrono::minutes(1)); };
    settle();
    ZVThumbnailCache cache;
    int built = 0;
    auto read = [&](const std::string& key) {
        return cache.readKeyed(key, [&] {
            ++built;
            return (folder / ("thumb_" + key + ".png")).string();
        });
    };
    cache.beginPass(folder.string());
    ASSERT_TRUE(read("A"));
    EXPECT_FALSE(read("B"));
    EXPECT_EQ(built, 2);
    // The folder unchanged: the same data, no path made, nothing looked at.
    cache.beginPass(folder.string());
    EXPECT_EQ(*read("A"), "first");
    EXPECT_FALSE(read("B"));
    EXPECT_EQ(built, 2);
    // A thumbnail written as the storage writes it, by a rename into the folder: read again.
    std::ofstream(folder / "new.tmp", std::ios::binary) << "second";
    fs::rename(folder / "new.tmp", folder / "thumb_A.png");
    std::ofstream(folder / "thumb_B.png", std::ios::binary) << "b";
    cache.beginPass(folder.string());
    EXPECT_EQ(*read("A"), "second");
    EXPECT_EQ(*read("B"), "b");
    // Removed: gone at the next pass. The folder changed just now, so the pass after it looks again as well.
    fs::remove(folder / "thumb_B.png");
    cache.beginPass(folder.string());
    EXPECT_FALSE(read("B"));
    std::ofstream(folder / "thumb_B.png", std::ios::binary | std::ios::trunc) << "back";
    cache.beginPass(folder.string());
    EXPECT_EQ(*read("B"), "back");
    fs::remove_all(folder);
}

TEST(ServerListRows, DragPayloadCarriesOnlyUidsAndTheCategory)
{
    ZVServerCellData a;
    a.serverUid = "A";
    a.thumbnail = std::make_shared<std::string>("PNG");
    ZVServerCellData b;
    b.serverUid = "B";
    NSmartPtr<NData> data = ZVEncodeServersPayload("group-1", { a, b });
    std::string category;
    std::vector<std::string> uids;
    ASSERT_TRUE(ZVDecodeServersPayload(data, category, uids));
    EXPECT_EQ(category, "group-1");
    EXPECT_EQ(uids, (std::vector<std::string> { "A", "B" }));

    // Entries that are not dictionaries or lack a string uid (or one with a UTF-8 form) are skipped; a root that is not
    // a payload is refused.
    NSmartPtr<NMutableDictionary> odd = NMutableDictionary::dictionary();
    NSmartPtr<NMutableArray> servers = NMutableArray::array();
    servers->addObject(NSTR("not a dictionary"));
    servers->addObject(NDictionary::dictionaryWithObject(NSTR("C"), NSTR("serveruid")));
    servers->addObject(NDictionary::dictionaryWithObject(NMutableArray::array(), NSTR("serveruid")));
    const char16_t half[] = { 0xD800 };
    servers->addObject(NDictionary::dictionaryWithObject(NString::stringWithCharacters(half, 1), NSTR("serveruid")));
    odd->setObject(servers, NSTR("servers"));
    ASSERT_TRUE(ZVDecodeServersPayload(NPropertyListWriter::binaryData(odd), category, uids));
    EXPECT_EQ(category, "");
    EXPECT_EQ(uids, (std::vector<std::string> { "C" }));
    EXPECT_FALSE(ZVDecodeServersPayload(NPropertyListWriter::binaryData(NMutableArray::array()), category, uids));
    EXPECT_FALSE(ZVDecodeServersPayload(NData::dataWithBytes("garbage", 7), category, uids));
    EXPECT_FALSE(ZVDecodeServersPayload(nullptr, category, uids));
    EXPECT_NE(ZVServersPayloadOrigin().find(':'), std::string::npos);
}

} // namespace
