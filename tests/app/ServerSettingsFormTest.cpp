// The server settings sheet without the toolkit: the item records of a form, the focus look-up, the values typed
// into controls, the stored-entry selectors, the categories, the multiselect moves, the path lines, the folder
// bookmarks and the controller's result reaching its delegate.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/core/NSelector.h"
#include "CvShared/threads/NMainThreadLoop.h"
#include "CvShared/threads/NRunLoop.h"
#include "CvShared/threads/NSync.h"
#include "app/preferences/serversettings/ZVServerSettingsController.h"
#include "app/preferences/serversettings/ZVServerSettingsEdits.h"
#include "app/preferences/serversettings/ZVServerSettingsForm.h"
#include "app/preferences/serversettings/ZVServerSettingsListServices.h"
#include "serverlist/list/ZVServerList.h"
#include "settings/RFBServerSettings.h"

namespace edits = ZVServerSettingsEdits;

namespace {

// Builds an NString from a C string known only at run time, such as a field of the case tables
// below.
NSmartPtr<NString> str(const char* text)
{
    return NString::stringWithUTF8String(text);
}

std::string text(const NObject* value)
{
    auto string = queryInterfaceAs<NString>(value);
    return string ? string->stdString() : std::string("<none>");
}

// The catch-all entry stands at index 0, which is also where look-ups of unknown uids land. "Work"
// and "World" share the prefix "Wo" so that the completion test has two candidates.
std::vector<ZVServerSettingsCategory> workCategories()
{
    return { { str("__allServers__"), str("All computers") }, { str("w1"), str("Work") }, { str("w2"), str("World") },
        { str("h1"), str("Home") } };
}

// Joins names with the separator constant of the code under test, in UTF-16 units, so the tests do
// not depend on which character it is. An empty last name leaves a trailing separator.
NSmartPtr<NString> joined(std::initializer_list<const char*> names)
{
    std::u16string all;
    bool first = true;
    for (const char* name : names) {
        // A flag rather than a check for empty text: an empty first name must still be followed by
        // its separator.
        if (!first)
            all += edits::kCategorySeparator;
        first = false;
        all += str(name)->view();
    }
    return NString::stringWithUTF16(all);
}

std::vector<std::string> strings(const std::vector<NSmartPtr<NString>>& list)
{
    std::vector<std::string> out;
    for (const auto& each : list)
        out.push_back(each->stdString());
    return out;
}

// A null list gives an empty vector, because the loop condition tests the pointer before each
// count.
std::vector<std::string> strings(const NArray* list)
{
    std::vector<std::string> out;
    for (uint64_t i = 0; list && i < list->count(); ++i)
        out.push_back(text(list->rawObjectAtIndex(i)));
    return out;
}

} // namespace

TEST(ServerSettingsForm, RecordsOfTheRDPFormGroupTheirSectionsAndSubmodel)
{
    // The form is loaded from a live settings object, and the records are later compared with this
    // very pointer.
    NSmartPtr<RFBServerSettings> computer
        = RFBServerSettings::createForConnectionType(NSTR("connectionTypeRDP"), NSTR("pc"), nullptr, nullptr);
    ZVServerSettingsForm form;
    form.reload(computer);
    NMutableArray* model = form.expandedModel();
    // Stops the test here, since an empty model would let the loop below pass without checking
    // anything.
    ASSERT_GT(model->count(), 10u);
    // Starts at -1 so that the first section header counts as section 0. An item ahead of any
    // header would have to carry -1 to pass.
    int64_t headers = -1;
    for (uint64_t i = 0; i < model->count(); ++i) {
        auto record = model->objectAtIndex(i).as<NDictionary>();
        // Each record knows its own position in the expanded model, so a record taken alone can be
        // traced back to its place.
        EXPECT_EQ(record->integerForKey(kZVItemIndexKey), int64_t(i));
        // Compares identity, not equality: the records must point at the computer being edited, or
        // edits would land in another object.
        EXPECT_EQ(record->objectForKey(kZVItemSubmodelKey).get(), static_cast<NObject*>(computer.get()));
        if (text(record->objectForKey(NSTR("type"))) == "sectionHeader") {
            ++headers;
            EXPECT_NE(record->arrayForKey(kZVItemSectionItemsKey), nullptr);
        } else {
            // An item carries the ordinal of the last header before it, not that header's model
            // index. Items between the second and third header all hold 1.
            EXPECT_EQ(record->integerForKey(kZVItemSectionRowKey), headers) << i;
            // A bare key took its kind from the model's standard item.
            EXPECT_NE(record->stringForKey(NSTR("type")), nullptr) << text(record->objectForKey(NSTR("id")));
        }
    }
    // "RDP" holds only subsections: a title row that cannot be selected.
    const auto& rows = form.rows();
    // The checks below index rows 0 to 2 directly, so a shorter list has to end the test.
    ASSERT_GE(rows.size(), 3u);
    EXPECT_FALSE(rows[0].group);
    EXPECT_EQ(text(rows[1].header->objectForKey(NSTR("value"))), "RDP");
    EXPECT_TRUE(rows[1].group);
    // The title row takes a place in the row list, while its subsections count from 0 beneath it:
    // row 2 is child 0 of top-level entry 1.
    EXPECT_EQ(rows[2].level0, 1);
    EXPECT_EQ(rows[2].level1, 0);
    EXPECT_EQ(form.firstSelectableRow(), 0);
    // The answer is a position among the rows, not an item index in the model. A null second
    // argument finds the key; naming the VNC type for this RDP computer gives -1 even though the
    // key "name" exists.
    EXPECT_EQ(form.rowForItem(NSTR("name"), nullptr), 0);
    EXPECT_EQ(form.rowForItem(NSTR("rdpTsg.UID"), nullptr), 3);
    EXPECT_EQ(form.rowForItem(NSTR("no.such.key"), nullptr), -1);
    EXPECT_EQ(form.rowForItem(NSTR("name"), NSTR("connectionTypeVNC")), -1);
}

// Covers both outcomes of typing: a value to store, or null to say that the key is to be removed.
TEST(ServerSettingsEdits, TypedTextsStoreByKind)
{
    // Integers skip leading spaces and stop at the first character that is no digit, so "12abc"
    // stores 12 and "abc" stores 0. Results are clamped to the signed 32-bit range: 99999999999
    // becomes 2147483647. Only an empty integer field removes its key here; an empty string field
    // stores "".
    struct Case {
        const char* type;
        const char* typed;
        const char* stored; // nullptr: the key is removed
    } cases[] = {
        { "int", "", nullptr },
        { "int", "12abc", "12" },
        { "int", "abc", "0" },
        { "int", "  -7", "-7" },
        { "int", "99999999999", "2147483647" },
        { "int", "-99999999999", "-2147483648" },
        { "string", "  a b  ", "a b" },
        { "multiline", " x\n", "x" },
        { "string", "", "" },
        // Outer spaces can belong to a password.
        { "password", "  a b  ", "  a b  " },
    };
    for (const Case& c : cases) {
        NSmartPtr<NObject> value = edits::typedValue(str(c.type), str(c.typed));
        // A null expectation means that no value may come back, which differs from the "" case,
        // where an empty string is stored.
        if (c.stored == nullptr) {
            EXPECT_EQ(value, nullptr) << c.type << " " << c.typed;
            continue;
        }
        // The value is examined next, so a null one must end the test first.
        ASSERT_NE(value, nullptr) << c.type << " " << c.typed;
        // The class of the returned object picks the comparison, which lets one table serve both
        // numbers and strings.
        if (auto number = value.as<NNumber>())
            EXPECT_EQ(std::to_string(number->intValue()), c.stored) << c.typed;
        else
            EXPECT_EQ(text(value), c.stored) << c.type << " [" << c.typed << "]";
    }
}

TEST(ServerSettingsEdits, FieldsShowValuesOfTheirOwnClassAndTakeTheDefaultLength)
{
    // The class has to match the field's type. The number 5900 shows in an integer field, but the
    // string "5900" leaves it blank, and a number leaves a string field blank.
    EXPECT_EQ(text(edits::displayText(NSTR("int"), NNumber::numberWithInt(5900))), "5900");
    EXPECT_EQ(text(edits::displayText(NSTR("int"), NSTR("5900"))), "");
    EXPECT_EQ(text(edits::displayText(NSTR("string"), NNumber::numberWithInt(1))), "");
    EXPECT_EQ(text(edits::displayText(NSTR("string"), nullptr)), "");
    // Zero and negative lengths count as no limit given and fall back to 255, the same as an item
    // without the key.
    for (int64_t given : { int64_t(0), int64_t(-3) }) {
        NSmartPtr<NMutableDictionary> item = NMutableDictionary::dictionary();
        item->setObject(NNumber::numberWithInt64(given), NSTR("maxLength"));
        EXPECT_EQ(edits::maxLength(item), 255);
    }
    EXPECT_EQ(edits::maxLength(NMutableDictionary::dictionary()), 255);
    NSmartPtr<NMutableDictionary> item = NMutableDictionary::dictionary();
    item->setObject(NNumber::numberWithInt(64), NSTR("maxLength"));
    EXPECT_EQ(edits::maxLength(item), 64);
}

TEST(ServerSettingsEdits, SelectItemsUseFriendlyTitlesWhereGiven)
{
    NSmartPtr<NMutableDictionary> item = NMutableDictionary::dictionary();
    // The value "a" appears twice on purpose, to pin down which position a repeated value selects.
    NSmartPtr<NMutableArray> values = NMutableArray::array();
    values->addObject(NSTR("a"));
    values->addObject(NSTR("b"));
    values->addObject(NSTR("a"));
    // The two lists run in parallel by index. The number in the middle is not a usable title, so
    // position 1 falls back to its value.
    NSmartPtr<NMutableArray> friendly = NMutableArray::array();
    friendly->addObject(NSTR("First"));
    friendly->addObject(NNumber::numberWithInt(3));
    friendly->addObject(NSTR("Third"));
    item->setObject(values, NSTR("values"));
    item->setObject(friendly, NSTR("friendlyValues"));
    const auto titles = strings(edits::selectTitles(item));
    EXPECT_EQ(titles[0], "First");
    EXPECT_EQ(titles[1], "b"); // no friendly title: the key's own title, here the key itself
    // With "a" at positions 0 and 2, the last match wins. A value that is not listed selects
    // position 0.
    EXPECT_EQ(edits::selectIndex(item, NSTR("a")), 2);
    EXPECT_EQ(edits::selectIndex(item, NSTR("zzz")), 0);
    EXPECT_EQ(text(*edits::selectValue(item, 1)), "b");
    // Valid positions are 0 to 2 here. Outside them the result is an empty optional, not the first
    // value, so nothing gets stored by accident.
    EXPECT_FALSE(edits::selectValue(item, 3).has_value());
    EXPECT_FALSE(edits::selectValue(item, -1).has_value());
}

// The menu is built as None, a separator, the entries, a second separator when there are entries,
// and the Edit line. Entry i therefore sits at position i + 2.
TEST(ServerSettingsEdits, StoredEntrySelectorsListNoneEntriesAndEdit)
{
    const std::vector<ZVStoredEntry> none;
    auto empty = edits::selectorItems(ZVStoredEntryKind::SSHTunnel, none);
    ASSERT_EQ(empty.size(), 3u);
    EXPECT_EQ(text(empty[0].title), "None");
    EXPECT_EQ(empty[1].kind, edits::SelectorItem::Separator);
    EXPECT_EQ(text(empty[2].title), "Edit SSH tunnels...");
    // A stored uid whose entry no longer exists shows as None.
    EXPECT_EQ(edits::selectorIndex(none, NSTR("gone")), 0);

    const std::vector<ZVStoredEntry> gateways = { { str("g1"), str("gw1") }, { str("g2"), str("gw1") } };
    auto items = edits::selectorItems(ZVStoredEntryKind::RDGateway, gateways);
    // Two entries give 1 + 1 + 2 + 1 + 1 = 6 lines.
    ASSERT_EQ(items.size(), 6u); // equal titles both stay
    EXPECT_EQ(text(items[5].title), "Edit RD gateways...");
    // "g2" is entry 1, so its position is 1 + 2 = 3.
    EXPECT_EQ(edits::selectorIndex(gateways, NSTR("g2")), 3);
    EXPECT_EQ(edits::selectorIndex(gateways, NSTR("removed")), 0);

    // Reads the same six-line menu backwards: from a chosen position to the action. Both
    // separators, at 1 and 4, are ignored.
    struct Case {
        int64_t index;
        edits::SelectorChoice::Kind kind;
        const char* uid;
    } cases[] = {
        { 0, edits::SelectorChoice::Clear, nullptr },
        { 1, edits::SelectorChoice::Ignore, nullptr },
        { 2, edits::SelectorChoice::Store, "g1" },
        { 3, edits::SelectorChoice::Store, "g2" },
        { 4, edits::SelectorChoice::Ignore, nullptr },
        { 5, edits::SelectorChoice::Edit, nullptr },
        // Positions beyond the current list (the list shrank behind the menu) change nothing.
        { 9, edits::SelectorChoice::Ignore, nullptr },
        { -1, edits::SelectorChoice::Ignore, nullptr },
    };
    for (const Case& c : cases) {
        const auto choice = edits::selectorChoice(gateways, c.index);
        EXPECT_EQ(choice.kind, c.kind) << c.index;
        // The uid is compared only where the case names one, since comparing a std::string with a
        // null char pointer is undefined behaviour.
        if (c.uid) {
            EXPECT_EQ(text(choice.uid), c.uid);
        }
    }
    // The meaning of a position depends on the list: 2 is the Edit line without entries but the
    // first entry with them. A choice must be decoded against the list the menu was built from.
    EXPECT_EQ(edits::selectorChoice(none, 2).kind, edits::SelectorChoice::Edit);
}

TEST(ServerSettingsEdits, CategoryPopUpIgnoresPositionsOutsideTheList)
{
    const auto categories = workCategories();
    // The optional is dereferenced directly, so these two positions must lie inside the list of
    // four.
    EXPECT_EQ(text(*edits::categoryAt(categories, 0)), "__allServers__");
    EXPECT_EQ(text(*edits::categoryAt(categories, 3)), "h1");
    EXPECT_FALSE(edits::categoryAt(categories, 4).has_value());
    EXPECT_FALSE(edits::categoryAt(categories, -1).has_value());
    EXPECT_EQ(edits::categoryIndex(categories, NSTR("w2")), 2);
    // An unknown uid selects position 0, the all-computers entry, while an invalid position gives
    // no uid at all.
    EXPECT_EQ(edits::categoryIndex(categories, NSTR("unknown")), 0);
}

TEST(ServerSettingsEdits, CategoriesTypedAsNames)
{
    const auto categories = workCategories();
    // Mixes known uids with the all-computers uid and an unknown one. The last two have no name to
    // show and are skipped, and the rest keep the stored order: "Home" before "Work", although the
    // category list has them the other way round.
    NSmartPtr<NMutableArray> uids = NMutableArray::array();
    uids->addObject(NSTR("h1"));
    uids->addObject(NSTR("__allServers__"));
    uids->addObject(NSTR("unknown"));
    uids->addObject(NSTR("w1"));
    EXPECT_TRUE(edits::categoriesText(categories, uids)->isEqual(joined({ "Home", "Work" })));
    EXPECT_EQ(text(edits::categoriesText(categories, NMutableArray::array())), "");
    // A value that is not an array, even a valid uid, is shown as no categories.
    EXPECT_EQ(text(edits::categoriesText(categories, NSTR("w1"))), "");

    EXPECT_TRUE(edits::typedCategoryNames(NSTR("")).empty());
    // A trailing separator adds no name; repeated names count once; spaces stay part of a name.
    auto names = strings(edits::typedCategoryNames(joined({ "Work", "Home", "Work", " x ", "" })));
    EXPECT_EQ(names, (std::vector<std::string> { "Work", "Home", " x " }));

    auto made
        = strings(edits::newCategoryNames(categories, edits::typedCategoryNames(joined({ "Work", "Home", "work" }))));
    // Names are compared with case, so "work" is new although "Work" exists.
    EXPECT_EQ(made, (std::vector<std::string> { "work" }));
    // The all-computers category is not a known name to type.
    made = strings(edits::newCategoryNames(categories, edits::typedCategoryNames(joined({ "All computers" }))));
    EXPECT_EQ(made, (std::vector<std::string> { "All computers" }));

    // Saved in the list's order, every category of a shared name included.
    auto shared = categories;
    // A second "Home" under another uid shows that a name can stand for more than one category.
    shared.push_back({ str("h2"), str("Home") });
    auto saved = strings(edits::categoryUidsForNames(shared, edits::typedCategoryNames(joined({ "Home", "Work" }))));
    EXPECT_EQ(saved, (std::vector<std::string> { "w1", "h1", "h2" }));
    // No names give an empty array rather than null, so saving can clear the categories.
    EXPECT_EQ(edits::categoryUidsForNames(shared, {})->count(), 0u);

    // The whole field text goes in along with the part being completed. "Work" also begins with
    // "Wo" but has already been typed, which leaves only "World".
    auto offered = strings(edits::categoryCompletions(categories, joined({ "Work", "Wo" }), NSTR("Wo")));
    EXPECT_EQ(offered, (std::vector<std::string> { "World" }));
    // The all-computers name is not offered for its own prefix.
    EXPECT_TRUE(edits::categoryCompletions(categories, NSTR("Al"), NSTR("Al")).empty());
    EXPECT_TRUE(edits::categoryCompletions({}, NSTR("W"), NSTR("W")).empty());
}

TEST(ServerSettingsEdits, MultiselectMovesTogglesAndDrops)
{
    // Each entry is a pair: the title at index 0 and the on/off number at index 1, which starts as
    // off.
    const auto list = [](std::initializer_list<const char*> titles) {
        NSmartPtr<NMutableArray> entries = NMutableArray::array();
        for (const char* title : titles)
            entries->addObject(NArray::arrayWithObjects2(str(title), NNumber::falseNumber()));
        return entries;
    };
    // Runs the titles together, so an order can be compared as a short string such as "132".
    const auto titles = [](NMutableArray* entries) {
        std::string out;
        for (uint64_t i = 0; i < entries->count(); ++i)
            out += text(entries->objectAtIndex(i).as<NArray>()->objectAtIndex(0));
        return out;
    };
    // The target is a gap between entries, counted before the entry is taken out. Moving 0 to gap
    // 3 puts "1" after the last entry and gives "231". Gaps 1 and 2 both touch entry 1, so these
    // drops are accepted and leave the order alone. Indexes out of range are refused without
    // changing the list.
    struct Drop {
        int64_t from, to;
        const char* order;
        bool applied;
    } drops[] = {
        { 2, 1, "132", true },
        { 0, 3, "231", true },
        { 1, 1, "123", true },
        { 1, 2, "123", true },
        { 5, 0, "123", false }, // an index of another list
        { 0, 9, "123", false },
    };
    for (const Drop& d : drops) {
        // The drop works on the list in place, so each case needs a fresh one.
        NSmartPtr<NMutableArray> entries = list({ "1", "2", "3" });
        EXPECT_EQ(edits::dropEntry(entries, d.from, d.to), d.applied) << d.from << "->" << d.to;
        EXPECT_EQ(titles(entries), d.order) << d.from << "->" << d.to;
    }
    NSmartPtr<NMutableArray> entries = list({ "1", "2", "3" });
    // The flag true moves down and false moves up, and the result is the entry's new index, which
    // a caller can use to keep it selected.
    EXPECT_EQ(edits::moveEntry(entries, 0, true), 1);
    EXPECT_EQ(titles(entries), "213");
    // Moves past either end return -1 and leave "213" as it was. The next move relies on this:
    // taking "3" up from index 2 gives "231".
    EXPECT_EQ(edits::moveEntry(entries, 0, false), -1);
    EXPECT_EQ(edits::moveEntry(entries, 2, true), -1);
    EXPECT_EQ(edits::moveEntry(entries, 2, false), 1);
    EXPECT_EQ(titles(entries), "231");
    EXPECT_FALSE(edits::canMoveUp(0, 3));
    EXPECT_FALSE(edits::canMoveDown(2, 3));
    // A negative index allows no move either way.
    EXPECT_FALSE(edits::canMoveUp(-1, 3));
    EXPECT_FALSE(edits::canMoveDown(-1, 3));
    EXPECT_FALSE(edits::canMoveDown(0, 0));
    EXPECT_TRUE(edits::toggleEntry(entries, 1));
    // The pair is fetched again after each toggle, so the check holds whether the pair is altered
    // or replaced in the list.
    EXPECT_TRUE(entries->objectAtIndex(1).as<NArray>()->objectAtIndex(1).as<NNumber>()->boolValue());
    EXPECT_TRUE(edits::toggleEntry(entries, 1));
    EXPECT_FALSE(entries->objectAtIndex(1).as<NArray>()->objectAtIndex(1).as<NNumber>()->boolValue());
    EXPECT_FALSE(edits::toggleEntry(entries, 3));
}

TEST(ServerSettingsEdits, PathLinesAndBookmarksFollowTheFolder)
{
    const std::filesystem::path root = std::filesystem::path(::testing::TempDir()) / "serversettings-paths";
    // The folder name is fixed, so remains of a run that ended before its clean-up are removed
    // first.
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "shared");
    NSmartPtr<NString> folder = str((root / "shared").c_str());
    NSmartPtr<NData> bookmark = edits::sandboxBookmarkDataForPath(folder);
    // The bookmark's bytes are read further down, so a null one must end the test.
    ASSERT_NE(bookmark, nullptr);
    EXPECT_EQ(text(edits::pathForSandboxBookmark(bookmark)), folder->stdString());
    EXPECT_EQ(text(edits::pathDetailText(NSTR("sandboxFolderBookmark"), bookmark)), folder->stdString());
    // Bytes that are no bookmark give null rather than some partial path.
    EXPECT_EQ(edits::pathForSandboxBookmark(NData::dataWithBytes("junk", 4)), nullptr);
    // Python's plistlib reads the bookmark as a binary property list holding the folder.
    const std::filesystem::path file = root / "bookmark.plist";
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before Python opens it.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bookmark->bytes()), std::streamsize(bookmark->length()));
    // Reading the eight-byte header moves the file position, hence the seek back to 0 before
    // loading. The path is printed without a newline so that the output can be compared exactly.
    const std::string command = "/usr/bin/python3 -c \"import plistlib,sys; f=open(sys.argv[1],'rb'); "
                                "assert f.read(8)==b'bplist00'; f.seek(0); print(plistlib.load(f)['path'], end='')\" '"
        + file.string() + "'";
    FILE* reader = popen(command.c_str(), "r");
    ASSERT_NE(reader, nullptr);
    std::string read;
    char buffer[256];
    // Reads until fread returns 0, since the output may arrive in several pieces.
    while (size_t got = fread(buffer, 1, sizeof buffer, reader))
        read.append(buffer, got);
    // Waits for the child and takes its status. A failed assert or load in the script makes it
    // non-zero, so this tells a script error from a wrong path.
    EXPECT_EQ(pclose(reader), 0);
    EXPECT_EQ(read, folder->stdString());

    // For a private key any value that is not null counts as selected, even an empty string. A
    // folder path has to be a string, and a bookmark has to be data: a plain path string there
    // counts as no folder.
    struct Case {
        const char* type;
        NSmartPtr<NObject> value;
        const char* line;
    } cases[] = {
        { "privatekey", NData::dataWithBytes("k", 1), "Keyfile is selected." },
        { "privatekey", NSTR(""), "Keyfile is selected." },
        { "privatekey", nullptr, "Keyfile is not selected." },
        { "folderpath", NSTR("/srv/x"), "/srv/x" },
        { "folderpath", NNumber::numberWithInt(1), "No folder is selected." },
        { "sandboxFolderBookmark", nullptr, "No folder is selected." },
        { "sandboxFolderBookmark", NSTR("/srv"), "No folder is selected." },
    };
    for (const Case& c : cases)
        EXPECT_EQ(text(edits::pathDetailText(str(c.type), c.value)), c.line) << c.type;

    // The bookmark bytes stay the same and only the folder goes. A bookmark that no longer
    // resolves gets its own message, distinct from the one for no bookmark at all.
    std::filesystem::remove_all(root / "shared");
    EXPECT_EQ(edits::pathForSandboxBookmark(bookmark), nullptr);
    EXPECT_EQ(text(edits::pathDetailText(NSTR("sandboxFolderBookmark"), bookmark)), "Sandbox bookmark became invalid.");

    // The key file panel's start: the typed path, else ~/.ssh/id_rsa, ~/.ssh, home.
    NSmartPtr<NString> home = str(root.c_str());
    // A typed path is returned as it is, although the test never creates that file.
    EXPECT_EQ(text(edits::keyFileStartLocation(NSTR("/keys/k"), home)), "/keys/k");
    // From here the folder is filled step by step, and each check depends on what exists so far:
    // first neither .ssh nor the key, then the folder, then the key file.
    EXPECT_EQ(text(edits::keyFileStartLocation(nullptr, home)), root.string());
    std::filesystem::create_directories(root / ".ssh");
    // An empty string counts as no typed path, and so does the key data passed further down.
    EXPECT_EQ(text(edits::keyFileStartLocation(NSTR(""), home)), (root / ".ssh").string());
    std::ofstream(root / ".ssh" / "id_rsa") << "key";
    EXPECT_EQ(text(edits::keyFileStartLocation(NData::dataWithBytes("k", 1), home)), (root / ".ssh/id_rsa").string());
    std::filesystem::remove_all(root);
}

namespace {

// Records the results and holds the reference that keeps the controller alive while its sheet is
// open.
class RecordingDelegate final : public ZVServerSettingsControllerDelegate {
public:
    std::vector<bool> results;
    NSmartPtr<ZVServerSettingsController> held;
    void serverSettingsDidEnd(ZVServerSettingsController*, bool saved) override
    {
        // Recorded first, because the next statement gives up the reference to the controller that
        // is making this call.
        results.push_back(saved);
        held = nullptr; // the delegate lets the controller go, as the main window does
    }
};

// Runs the main thread's loop until the condition holds, for at most a few seconds.
template <class Condition> void runMainLoopUntil(Condition condition)
{
    // Fetched once and kept for later calls from the tests that share this instantiation.
    static NSmartPtr<NRunLoop> loop = NMainThreadLoop::mainRunLoop();
    // A monotonic clock keeps the limit independent of changes to the system time.
    const double start = NMonotonicSeconds();
    // The condition is tested before each short turn, so nothing runs if it already holds. Running
    // out of time reports nothing by itself.
    while (!condition() && NMonotonicSeconds() - start < 5)
        loop->runForInterval(0.01);
}

} // namespace

TEST(ServerSettingsController, EditsACopyAndTellsTheDelegateOnceAfterTheSheetEnded)
{
    NSmartPtr<RFBServerSettings> computer
        = RFBServerSettings::createForConnectionType(NSTR("connectionTypeVNC"), NSTR("stored"), nullptr, nullptr);
    RecordingDelegate delegate;
    NSmartPtr<ZVServerSettingsController> controller
        = nMake<ZVServerSettingsController>(computer, false, true, nullptr);
    // The controller edits its own copy, so the change of name below must not reach the original.
    ASSERT_NE(controller->settings(), static_cast<ZVCommonSettings*>(computer.get()));
    controller->settings()->setName(NSTR("edited"));
    EXPECT_EQ(text(computer->name()), "stored");
    controller->setDelegate(&delegate);
    // The delegate has to take its reference before the local one is dropped, or the controller
    // would be left without an owner from the test. The raw pointer only borrows it and must not
    // be used once the result has arrived.
    delegate.held = controller;
    ZVServerSettingsController* raw = controller.get();
    controller = nullptr;
    // Without a toolkit the stand-in sheet ends as cancelled; the result comes one turn later.
    EXPECT_EQ(raw->show(nullptr), 0);
    // The delegate must not be called from inside show(), because it may release the controller
    // while that call is still running.
    EXPECT_TRUE(delegate.results.empty());
    runMainLoopUntil([&] { return !delegate.results.empty(); });
    // Comparing the whole vector checks both the number of calls and the value: one call, not
    // saved.
    EXPECT_EQ(delegate.results, std::vector<bool> { false });
    EXPECT_EQ(delegate.held, nullptr);
}

TEST(ServerSettingsController, APendingConnectionsSettingsAreEditedInPlace)
{
    NSmartPtr<RFBServerSettings> computer
        = RFBServerSettings::createForConnectionType(NSTR("connectionTypeRDP"), NSTR("pc"), nullptr, nullptr);
    NSmartPtr<NObject> connection = NNumber::numberWithInt(1); // any object: the controller only hands it back
    NSmartPtr<ZVServerSettingsController> controller
        = nMake<ZVServerSettingsController>(computer, false, false, connection);
    // Here the settings are the caller's own object, not a copy, so an edit takes effect on it at
    // once.
    EXPECT_EQ(controller->settings(), static_cast<ZVCommonSettings*>(computer.get()));
    EXPECT_EQ(controller->activeConnection(), connection.get());
    // No delegate: ending only closes the sheet.
    EXPECT_EQ(controller->show(nullptr), 0);
    // The function writes to this local through a reference, so the loop is run until it has
    // executed. Those turns also let work left on the main loop proceed while the controller and
    // computer still exist.
    bool ran = false;
    NSelector::performOnRunLoop(NSelector::withFunction([&ran] { ran = true; }), nullptr, false);
    runMainLoopUntil([&] { return ran; });
}

TEST(ServerSettingsListServices, CategoriesMadeOnSaveJoinTheServerList)
{
    NSmartPtr<ZVServerList> list = nMake<ZVServerList>();
    ZVServerSettingsListServices services(list);
    EXPECT_TRUE(services.storedEntries(ZVStoredEntryKind::SSHTunnel).empty());
    // Counts what a new list already offers, so the test does not assume that it starts empty.
    const size_t before = services.categories().size();
    const auto added = services.addCategories({ str("Lab") });
    ASSERT_EQ(added.size(), 1u);
    // The caller passes only a name; the uid is made when the category is added.
    EXPECT_GT(added[0].uid->length(), 0u);
    const auto after = services.categories();
    // Checked before the last element is read. The new category is appended, and its uid matches
    // the one returned, so the caller can store that uid in the settings.
    ASSERT_EQ(after.size(), before + 1);
    EXPECT_EQ(text(after.back().name), "Lab");
    EXPECT_TRUE(after.back().uid->isEqual(added[0].uid));
    // No names to add gives an empty result.
    EXPECT_TRUE(services.addCategories({}).empty());
}
