// The file manager controller over small real trees: the local side through the local file manager,
// the remote side through a client that lists another tree but answers shares, icons and copies as
// the test says. A recording companion stands in for the window.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "CvShared/core/NDate.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/io/NFileManager.h"
#include "features/filetransfer/ZVFXTempFolder.h"
#include "settings/RFBServerSettings.h"
#include "tests/features/FXControllerSupport.h"
#include "tests/features/FXTestSupport.h"
#include "tests/features/FXTreeClient.h"
#include "zvp/files/ZVPFileManagerAsync.h"

namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

NSmartPtr<NString> str(const std::string& text)
{
    return NString::stringWithStdString(text);
}

// Null prints as "(null)", so a missing string cannot pass for an empty one in a comparison.
std::string text(NString* value)
{
    return value ? value->stdString() : std::string("(null)");
}

NSmartPtr<NArray> rows(std::initializer_list<int64_t> list)
{
    auto array = NMutableArray::array();
    for (int64_t row : list)
        array->addObject(NNumber::numberWithInt64(row).get());
    return array;
}

// The folder must exist already: a stream that fails to open writes nothing and raises no error
// here.
void writeFile(const fs::path& path, size_t size)
{
    std::ofstream out(path, std::ios::binary);
    out << std::string(size, 'x');
}

// Kind 1 is used for folders and 2 for files in these tests. A negative time means no date at all,
// while 0 would be a real date, the start of 1970.
NSmartPtr<ZVPFileDirEntry> entry(
    const char* name, uint8_t kind, int64_t size, double modified = -1, double created = -1)
{
    return nMake<ZVPFileDirEntry>(kind, size, str(name).get(), false, false, 0,
        created >= 0 ? NDate::dateWithTimeIntervalSince1970(created).get() : nullptr,
        modified >= 0 ? NDate::dateWithTimeIntervalSince1970(modified).get() : nullptr);
}

// Gives each test its own directory tree, a scripted remote client and server settings. A test
// prepares files and answers first, then calls make(), acts on the controller, and calls settle()
// before it reads rows or recorded lines that depend on a finished task.
class FXControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(NMainThreadLoop::mainRunLoop(), nullptr);
        // Static because temp_directory_path() reads TMPDIR, which is set below to a folder inside
        // this test's tree. Asked again in the next test, it would look for a folder that TearDown
        // has removed, and throw.
        static const fs::path temporary = fs::temp_directory_path();
        std::string pattern = (temporary / "fxcontroller-XXXXXX").string();
        // mkdtemp writes the chosen name over the X characters in place, so pattern holds the real
        // path afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        for (const char* folder : { "home", "run", "tmp", "remote", "local" })
            fs::create_directories(root / folder);
        // Access for the owner alone whatever the umask, as the XDG rules ask of a runtime folder.
        // The controller's temporary folders are made below it.
        fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
        // The environment belongs to the whole process, so each SetUp points these variables at
        // its own tree, before make() builds a controller that may read them.
        setenv("HOME", (root / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root / "home/.config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
        setenv("TMPDIR", (root / "tmp").c_str(), 1);
        remote = nMake<TreeClient>();
        // The one share leads to the real remote folder, which makes it row 0 of the share list;
        // enterRemote() counts on that.
        remote->shareList = NArray::arrayWithObject(
            nMake<ZVPFileClientShare>(str(remotePath()).get(), str(remotePath()).get(), str("Root").get(), 19).get());
        settings = nMake<RFBServerSettings>();
        settings->setName(str("office").get());
        // The uid ends up in the name of the connection's temporary folder, ZVFT_UID1, which
        // several tests look for.
        settings->setServerUid(str("UID1").get());
    }
    void TearDown() override
    {
        // Null when the test has dropped the controller itself or when SetUp stopped early. A test
        // that has already called cleanup() but kept the controller gets a second call here, so
        // cleanup() has to bear being repeated.
        if (controller)
            controller->cleanup();
        controller = nullptr;
        serve();
        NTimer::clearTestTime();
        std::error_code ignored;
        // Errors go into the error code, so a failure here cannot throw out of TearDown. Owner
        // access is put back first because remove_all() needs it to go down into the tree.
        fs::permissions(root, fs::perms::owner_all, fs::perm_options::replace, ignored);
        fs::remove_all(root, ignored);
    }

    std::string remotePath() const { return (root / "remote").string(); }
    std::string localPath() const { return (root / "local").string(); }

    void make(NArray* volumes = nullptr)
    {
        // The factory below captures this smart pointer by value. Callers pass the bare pointer of
        // a temporary that ends with their statement, so the factory needs a reference of its own.
        NSmartPtr<NArray> told = volumes;
        // This frees the previous owner while an earlier controller would still point to it. A
        // test that calls make() again must clean up and drop its controller first.
        owner = std::make_unique<fxscript::RecordingOwner>([this](const std::string& line) { lines.push_back(line); });
        // The factory uses the pointer it is given and not the member, which is not assigned until
        // nMake has returned.
        controller = nMake<ZVFXController>(owner.get(), remote.get(), settings.get(), [this, told](ZVFXController* c) {
            return std::make_unique<fxscript::RecordingCompanion>(
                c, told.get(), [this](const std::string& line) { lines.push_back(line); });
        });
        // The share lists have arrived, or failed, when make() returns.
        settle();
    }
    // Asks for finished tasks as well as idle panes. A copy ends when the test calls
    // finishSession(), so that call has to come before settle().
    bool idle() const
    {
        for (uint64_t i = 0; i < controller->tasks()->count(); ++i) {
            if (!queryInterfaceAs<ZVFXTask>(controller->tasks()->objectAtIndex(i).get())->finished())
                return false;
        }
        return controller->localIdle() && controller->remoteIdle();
    }
    void settle()
    {
        // A fatal assertion in a helper returns from the helper alone. The test is marked as
        // failed but runs on.
        ASSERT_TRUE(serveUntil([this] { return idle(); }));
    }

    // The names come in the pane's present order, so an index here is also a row number.
    Lines names(bool isLocal) const
    {
        Lines out;
        NArray* items = isLocal ? controller->localItems() : controller->remoteItems();
        for (uint64_t i = 0; i < items->count(); ++i)
            out.push_back(
                text(queryInterfaceAs<NDictionary>(items->objectAtIndex(i).get())->stringForKey(NSTR("name")).get()));
        return out;
    }
    // Gives the first match, or -1. The callers that cast the result to an unsigned row need the
    // name to be there, since -1 would turn into a huge index.
    int64_t rowNamed(bool isLocal, const std::string& name) const
    {
        Lines all = names(isLocal);
        auto found = std::find(all.begin(), all.end(), name);
        return found == all.end() ? -1 : found - all.begin();
    }
    // A bare pointer into the pane's array, so tests fetch the row again after a new listing.
    NDictionary* row(bool isLocal, uint64_t index) const
    {
        NArray* items = isLocal ? controller->localItems() : controller->remoteItems();
        return queryInterfaceAs<NDictionary>(items->objectAtIndex(index).get());
    }
    // Looks from the newest line back for the last rows the window was told to select. It gives
    // "-" for an update without rows and "" when no such line was recorded, for instance after
    // lines.clear().
    std::string selected(bool isLocal) const
    {
        for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
            const std::string prefix = std::string("items ") + (isLocal ? "local" : "remote") + " SELECTED=";
            // The prefix of a remote line has 22 characters. In "items remote SELECTED=1,3
            // scroll=0" the next space is at 25, so the three characters from 22 on are taken:
            // "1,3".
            if (line->rfind(prefix, 0) == 0)
                return line->substr(prefix.size(), line->find(' ', prefix.size()) - prefix.size());
        }
        return "";
    }
    Lines selectorEntries(bool isLocal) const
    {
        Lines out;
        NSmartPtr<NArray> entries = controller->pathComponents(isLocal);
        for (uint64_t i = 0; i < entries->count(); ++i)
            out.push_back(text(queryInterfaceAs<NString>(entries->objectAtIndex(i).get())));
        return out;
    }
    // The first entry stands for the share list, so a lone entry means that no folder is open and
    // gives an empty path.
    std::string path(bool isLocal) const
    {
        Lines entries = selectorEntries(isLocal);
        return entries.size() > 1 ? entries.back() : "";
    }
    void select(bool isLocal, std::initializer_list<std::string> wanted)
    {
        auto set = NMutableIndexSet::indexSet();
        for (const std::string& name : wanted) {
            // Checked before the cast below, so a misspelt name fails with its text and does not
            // select a huge row.
            ASSERT_GE(rowNamed(isLocal, name), 0) << name;
            set->addIndex(static_cast<uint64_t>(rowNamed(isLocal, name)));
        }
        if (isLocal)
            controller->localSelectionChanged(set.get());
        else
            controller->remoteSelectionChanged(set.get());
    }
    // Down into the remote share, then into each named folder.
    void enterRemote(std::initializer_list<std::string> folders = {})
    {
        // Must start from the share list, where row 0 is the share. Each step settles first,
        // because rowNamed() can find a folder once its parent's listing has come in.
        controller->remoteDown(0);
        settle();
        for (const std::string& folder : folders) {
            controller->remoteDown(static_cast<uint64_t>(rowNamed(false, folder)));
            settle();
        }
    }
    size_t count(const std::string& line) const
    {
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
    }
    size_t countPrefix(const std::string& prefix) const
    {
        // Finding the prefix from position 0 on and nowhere later means that the line starts with
        // it.
        return static_cast<size_t>(std::count_if(
            lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }));
    }

    fs::path root;
    NSmartPtr<TreeClient> remote;
    NSmartPtr<RFBServerSettings> settings;
    std::unique_ptr<fxscript::RecordingOwner> owner;
    NSmartPtr<ZVFXController> controller;
    // The owner and the companion both write here, so the order between their lines is kept. Being
    // declared last it is destroyed first, which is why TearDown lets go of the controller
    // beforehand.
    Lines lines;
};

// A null name leaves the key out, and the pane then shows the last part of the path:
// "/media/ro-disk" appears as "ro-disk".
NSmartPtr<NDictionary> volume(const std::string& path, const char* name, bool readable, bool writable)
{
    auto record = NMutableDictionary::dictionary();
    record->setObject(str(path).get(), NSTR("path"));
    if (name)
        record->setObject(str(name).get(), NSTR("name"));
    record->setObject(NNumber::numberWithBool(readable).get(), NSTR("isReadCapable"));
    record->setObject(NNumber::numberWithBool(writable).get(), NSTR("isWriteCapable"));
    return record;
}

NSmartPtr<NArray> volumes(std::initializer_list<NSmartPtr<NDictionary>> records)
{
    auto array = NMutableArray::array();
    for (const auto& record : records)
        array->addObject(record.get());
    return array;
}

TEST_F(FXControllerTest, LocalSharesAreVolumesFirstThenTheUserFoldersThatExist)
{
    // Just these two are made in the home folder, so the list below has Desktop and Music and no
    // other user folder besides Home itself.
    fs::create_directories(root / "home/Desktop");
    fs::create_directories(root / "home/Music");
    make(volumes({ volume("/media/ro-disk", nullptr, true, false), volume(localPath(), "Data", true, true) }).get());
    const std::string home = (root / "home").string();
    EXPECT_EQ(names(true),
        (Lines { "ro-disk", "Data", "Home (" + home + ")", "Desktop (" + home + "/Desktop)",
            "Music (" + home + "/Music)" }));
    // The two volumes differ in being writable and their flags differ by 2: 5 without it, 7 with
    // it. The user folders carry no such low bits, 16 for Home and 256 for Music.
    EXPECT_EQ(row(true, 0)->intForKey(NSTR("shareFlags")), 5);
    EXPECT_EQ(row(true, 1)->intForKey(NSTR("shareFlags")), 7);
    EXPECT_EQ(row(true, 2)->intForKey(NSTR("shareFlags")), 16);
    EXPECT_EQ(row(true, 4)->intForKey(NSTR("shareFlags")), 256);
    // The remote share is no volume: its native path follows its name.
    EXPECT_EQ(names(false), (Lines { "Root (" + remotePath() + ")" }));
    EXPECT_FALSE(controller->localInFolder());
    EXPECT_FALSE(controller->localNamesEditable());
    EXPECT_EQ(text(controller->serverName().get()), "office");
}

TEST_F(FXControllerTest, SharesThatCannotBeListedEndTheFileManager)
{
    // Set before make(), which already asks for the shares and waits for the answer.
    remote->sharesResult = -9;
    make();
    // The companion escapes the message, so its spaces appear as %20.
    EXPECT_EQ(count("fail Failed%20to%20get%20the%20shares%20list."), 1u);
    EXPECT_TRUE(controller->remoteIdle());
}

TEST_F(FXControllerTest, NavigationKeepsHistoryAndSelectsWhereItCameFrom)
{
    fs::create_directories(root / "remote/a/b");
    writeFile(root / "remote/a/file", 3);
    make();
    EXPECT_FALSE(controller->remoteCanGoBack());
    enterRemote({ "a" });
    EXPECT_EQ(names(false), (Lines { "b", "file" }));
    EXPECT_TRUE(controller->remoteCanGoBack());
    controller->remoteDown(static_cast<uint64_t>(rowNamed(false, "b")));
    settle();
    EXPECT_EQ(
        selectorEntries(false), (Lines { "All shares", remotePath(), remotePath() + "/a", remotePath() + "/a/b" }));

    // Up inside the share: the parent, with the folder just left selected.
    controller->remoteUp();
    settle();
    EXPECT_EQ(path(false), remotePath() + "/a");
    EXPECT_EQ(selected(false), std::to_string(rowNamed(false, "b")));

    // Home records the folder; Back from the shares returns there without recording.
    controller->remoteHome();
    // Checked without settle(): the pane leaves the folder within the call itself.
    EXPECT_FALSE(controller->remoteInFolder());
    // Up recorded a/b and Home recorded a, so the history now ends with a/b, a.
    controller->remoteBack();
    settle();
    EXPECT_EQ(path(false), remotePath() + "/a");
    // The Back before this one took a away and added nothing, so a/b is next. Had it recorded the
    // share list, this step would lead there.
    controller->remoteBack();
    settle();
    EXPECT_EQ(path(false), remotePath() + "/a/b");

    // Up at the top of the share: the shares, that share selected.
    controller->remotePathSelector(1);
    settle();
    EXPECT_EQ(selectorEntries(false), (Lines { "All shares", remotePath() }));
    controller->remoteUp();
    EXPECT_FALSE(controller->remoteInFolder());
    // The one share is row 0, selected because the pane has just left it.
    EXPECT_EQ(selected(false), "0");

    // Index 0 asks for the shares again and records nothing.
    controller->remoteBack();
    settle();
    // Tells whether there is any history, not how long it is; the check below compares the same
    // thing.
    const uint64_t depth = controller->remoteCanGoBack() ? 1 : 0;
    controller->remotePathSelector(0);
    settle();
    EXPECT_FALSE(controller->remoteInFolder());
    EXPECT_EQ(controller->remoteCanGoBack() ? 1u : 0u, depth);
}

TEST_F(FXControllerTest, AFailedListingLeavesRowsAndPathInPlace)
{
    fs::create_directories(root / "remote/a");
    writeFile(root / "remote/plain", 1);
    make();
    enterRemote();
    const Lines before = names(false);
    // The row is a plain file, so the controller sends the request and the listing fails. The pane
    // counts as busy until that answer has been handled.
    controller->remoteDown(static_cast<uint64_t>(rowNamed(false, "plain")));
    EXPECT_FALSE(controller->remoteIdle());
    settle();
    EXPECT_TRUE(controller->remoteIdle());
    EXPECT_EQ(names(false), before);
    EXPECT_EQ(path(false), remotePath());
    // The push stays pending and the next listing records the folder it replaces.
    controller->remoteDown(static_cast<uint64_t>(rowNamed(false, "a")));
    settle();
    controller->remoteBack();
    settle();
    EXPECT_EQ(path(false), remotePath());
}

TEST_F(FXControllerTest, SortingBySizeKeepsFoldersFirstAndUnknownSizesLast)
{
    for (const char* folder : { "big", "small", "unknown" })
        fs::create_directories(root / "local" / folder);
    writeFile(root / "local/big/x", 100);
    writeFile(root / "local/small/x", 5);
    writeFile(root / "local/f1", 10);
    writeFile(root / "local/f2", 300);
    make(volumes({ volume(localPath(), "Data", true, true) }).get());
    controller->localDown(0);
    settle();
    // Quick Look on a folder adds up its contents. The folder "unknown" is left out on purpose and
    // keeps no size.
    controller->localQuickLook(rows({ rowNamed(true, "big"), rowNamed(true, "small") }));
    // Read before settle(): the dots stand in the row while the sum is still being made.
    EXPECT_EQ(
        text(row(true, static_cast<uint64_t>(rowNamed(true, "big")))->stringForKey(NSTR("sizeString")).get()), "...");
    settle();
    // The folders hold 5 and 100 bytes and change places with the direction, while the one without
    // a size stays behind them both times. The files, 10 and 300 bytes, follow as a group of their
    // own.
    const struct {
        bool ascending;
        Lines order;
    } cases[] = {
        { true, { "small", "big", "unknown", "f1", "f2" } },
        { false, { "big", "small", "unknown", "f2", "f1" } },
    };
    for (const auto& c : cases) {
        controller->localSetSort(NSTR("size"), c.ascending);
        EXPECT_EQ(names(true), c.order) << c.ascending;
    }
    // The last case sorted downwards, so row 0 is "big" with its 100 bytes, about a tenth of a KB.
    EXPECT_EQ(row(true, 0)->int64ForKey(NSTR("dirSize")), 100);
    EXPECT_EQ(text(row(true, 0)->stringForKey(NSTR("sizeString")).get()), "0.1 KB");
    controller->localSetSort(NSTR("name"), false);
    // Sorting by name mixes folders and files; the folders-first rule of the size order does not
    // hold here.
    EXPECT_EQ(names(true), (Lines { "unknown", "small", "f2", "f1", "big" }));
}

TEST_F(FXControllerTest, DatesMissingOnOneSideSortThatRowLastAndNamesIgnoreCase)
{
    auto listing = NMutableArray::array();
    listing->addObject(entry("b-old", 2, 1, 100).get());
    listing->addObject(entry("A-new", 2, 1, 200).get());
    listing->addObject(entry("c-none", 2, 1).get());
    listing->addObject(entry("a-none", 2, 1).get());
    // A scripted listing replaces what is on disk for that path, which gives the rows exact dates
    // or none.
    remote->scripted[remotePath()] = listing;
    make();
    enterRemote();
    EXPECT_EQ(names(false), (Lines { "A-new", "a-none", "b-old", "c-none" }));
    // The dated rows, 100 and 200, swap with the direction. The undated ones stay at the end but
    // are ordered by name among themselves, and that order turns too: a-none, c-none upwards and
    // c-none, a-none downwards.
    const struct {
        bool ascending;
        Lines order;
    } cases[] = {
        { true, { "b-old", "A-new", "a-none", "c-none" } },
        { false, { "A-new", "b-old", "c-none", "a-none" } },
    };
    for (const auto& c : cases) {
        controller->remoteSetSort(NSTR("mDate"), c.ascending);
        EXPECT_EQ(names(false), c.order) << c.ascending;
    }
    // Creation dates are missing everywhere: by name.
    controller->remoteSetSort(NSTR("cDate"), true);
    EXPECT_EQ(names(false), (Lines { "A-new", "a-none", "b-old", "c-none" }));
}

TEST_F(FXControllerTest, SelectionsFollowNamesAcrossListingsAndHiddenFilesToggle)
{
    fs::create_directories(root / "remote/one");
    fs::create_directories(root / "remote/two");
    // "keep" is in both folders, so that a name remembered from the first has something to match
    // in the second.
    for (const char* name : { "one/keep", "one/.secret", "two/keep", "two/other" })
        writeFile(root / "remote" / name, 1);
    make();
    enterRemote({ "one" });
    EXPECT_EQ(names(false), (Lines { "keep" }));
    select(false, { "keep" });
    // Listing the hidden file as well puts .secret in row 0 and moves keep to row 1. A selection
    // kept by row number would now be on the wrong file.
    controller->toggleShowHiddenFiles();
    settle();
    EXPECT_EQ(names(false), (Lines { ".secret", "keep" }));
    EXPECT_EQ(selected(false), "1");
    // The remembered name selects in another folder too.
    controller->remotePathSelector(1);
    settle();
    controller->remoteDown(static_cast<uint64_t>(rowNamed(false, "two")));
    settle();
    EXPECT_EQ(selected(false), std::to_string(rowNamed(false, "keep")));
    controller->toggleShowHiddenFiles();
    settle();
    EXPECT_FALSE(controller->showsHiddenFiles());
}

TEST_F(FXControllerTest, AnIconIsFetchedOncePerRowAndRedrawsThatRow)
{
    writeFile(root / "remote/a", 1);
    writeFile(root / "remote/b", 1);
    make();
    enterRemote();
    lines.clear();
    // The second request comes while the first is still waiting for its answer, and must not reach
    // the client.
    controller->requestIcon(1, false);
    controller->requestIcon(1, false);
    EXPECT_EQ(remote->iconRequests, 1);
    settle();
    // The whole record is compared, which is why it was emptied above. The client answers with
    // cache ID 7 and 4 bytes of data, and the same ID is then stored in the row.
    EXPECT_EQ(lines, (Lines { "item remote 1", "icon remote 7 4", "tasks" }));
    EXPECT_EQ(row(false, 1)->int64ForKey(NSTR("iconCacheID")), 7);
    // The fetch is a task as well, but not one that the list shows.
    EXPECT_EQ(controller->visibleTasks()->count(), 0u);
}

TEST_F(FXControllerTest, CreateDeleteAndRenameListTheFolderAgain)
{
    fs::create_directories(root / "local/exists");
    writeFile(root / "local/doc", 4);
    make(volumes({ volume(localPath(), "Data", true, true) }).get());
    controller->localDown(0);
    settle();
    // A folder that already exists: the listing comes again with it selected.
    controller->localCreateDir(NSTR("exists"));
    settle();
    EXPECT_EQ(selected(true), std::to_string(rowNamed(true, "exists")));
    controller->localCreateDir(NSTR("new folder"));
    settle();
    EXPECT_TRUE(fs::is_directory(root / "local/new folder"));
    EXPECT_EQ(selected(true), std::to_string(rowNamed(true, "new folder")));

    const uint64_t tasksBefore = controller->tasks()->count();
    // A rename to the same name is dropped before a task is made, so the task count must not move.
    controller->localRename(static_cast<uint64_t>(rowNamed(true, "doc")), NSTR("doc"));
    EXPECT_EQ(controller->tasks()->count(), tasksBefore);
    controller->localRename(static_cast<uint64_t>(rowNamed(true, "doc")), NSTR("renamed"));
    settle();
    EXPECT_TRUE(fs::exists(root / "local/renamed"));
    EXPECT_EQ(selected(true), std::to_string(rowNamed(true, "renamed")));
    // A rename onto a missing folder fails and leaves the pane.
    const Lines before = names(true);
    lines.clear();
    controller->localRename(static_cast<uint64_t>(rowNamed(true, "renamed")), NSTR("missing/inside"));
    settle();
    EXPECT_EQ(countPrefix("items local"), 0u);
    EXPECT_EQ(names(true), before);

    // Both row numbers are worked out before the call, against the same listing, and go into one
    // delete.
    controller->localDelete(rows({ rowNamed(true, "renamed"), rowNamed(true, "new folder") }));
    settle();
    EXPECT_EQ(names(true), (Lines { "exists" }));
    EXPECT_TRUE(controller->canClose());
}

TEST_F(FXControllerTest, CopiesGoToTheRightFoldersAndListTheOtherSideAgain)
{
    fs::create_directories(root / "remote/in");
    fs::create_directories(root / "local/sub");
    writeFile(root / "local/up.txt", 2);
    writeFile(root / "remote/down.txt", 2);
    NDate::setTestTime(1000);
    make(volumes({ volume(localPath(), "Data", true, true) }).get());
    controller->localDown(0);
    settle();
    // The remote pane still shows its shares, so there is no folder to send into.
    EXPECT_FALSE(controller->canSend());
    enterRemote();
    select(true, { "up.txt" });
    select(false, { "down.txt" });
    EXPECT_TRUE(controller->canSend());
    EXPECT_TRUE(controller->canReceive());
    // Row -1 means the open folder itself. Any other row has to be a folder, so "in" takes a drop
    // and "down.txt" does not.
    EXPECT_TRUE(controller->remoteCanDrop(-1));
    EXPECT_TRUE(controller->remoteCanDrop(rowNamed(false, "in")));
    EXPECT_FALSE(controller->remoteCanDrop(rowNamed(false, "down.txt")));

    // The target is a row of the other pane: here the folder "in", in the next call -1 for the
    // folder that is open there. The paths sent need not come from the local pane.
    controller->localSend(rows({ rowNamed(true, "up.txt") }), rowNamed(false, "in"));
    controller->localSendPaths(NArray::arrayWithObject(str("/elsewhere/x").get()).get(), -1);
    controller->remoteSend(rows({ rowNamed(false, "down.txt") }), rowNamed(true, "sub"));
    // Each line has the target folder first and then the sources.
    EXPECT_EQ(remote->sessionCalls,
        (Lines { "send " + remotePath() + "/in " + localPath() + "/up.txt", "send " + remotePath() + " /elsewhere/x",
            "receive " + localPath() + "/sub " + remotePath() + "/down.txt" }));
    EXPECT_EQ(controller->visibleTasks()->count(), 3u);

    // A purpose-0 transfer holds the window only while it copies.
    EXPECT_TRUE(controller->canClose());
    // The new state is noticed when a timer reads the progress, so the clock moves 0.6 seconds on
    // from the start before canClose() is asked again.
    remote->progress.state = 1;
    NTimer::setTestTime(1000.6);
    EXPECT_FALSE(controller->canClose());
    NTimer::clearTestTime();

    lines.clear();
    remote->finishSession(0, 0);
    // The middle copy ends with an error. It should neither block closing nor keep the panes from
    // being listed again.
    remote->finishSession(1, -9);
    remote->finishSession(2, 0);
    settle();
    EXPECT_TRUE(controller->canClose());
    // At least one update, since the number of listings that three finished copies lead to is not
    // fixed here.
    EXPECT_GE(countPrefix("items remote"), 1u);
    EXPECT_GE(countPrefix("items local"), 1u);
    // Finished copies stay listed with their outcome until cleared.
    NSmartPtr<NArray> visible = controller->visibleTasks();
    ASSERT_EQ(visible->count(), 3u);
    // The tasks keep the order in which they were started, so index 1 is the copy that failed.
    EXPECT_EQ(queryInterfaceAs<ZVFXTask>(visible->objectAtIndex(1).get())->state(), ZVFXTask::kStateFail);
    controller->clearFinishedTasks();
    EXPECT_EQ(controller->visibleTasks()->count(), 0u);
}

TEST_F(FXControllerTest, RemoteOpenEntersTheFolderAndDownloadsTheFilesIntoAPrivateFolder)
{
    auto listing = NMutableArray::array();
    listing->addObject(entry("folder", 1, 0).get());
    listing->addObject(entry("one.txt", 2, 10).get());
    listing->addObject(entry("two.txt", 2, 20).get());
    listing->addObject(entry("..", 2, 20).get());
    remote->scripted[remotePath()] = listing;
    // The scripted listing covers the share's top alone. Entering the folder lists the disk, so it
    // must really exist.
    fs::create_directories(root / "remote/folder");
    NDate::setTestTime(2000);
    make();
    enterRemote();
    // Row 4 lies past the four entries and must be passed over. The entry named ".." must not
    // become a path in the download folder; it is skipped with an event.
    controller->remoteOpen(rows({ 0, 1, 2, 3, 4 }));
    // A download for opening never holds the window, copying or not.
    remote->progress.state = 1;
    NTimer::setTestTime(2000.6);
    // The count is tested first, so a controller without tasks yields -1 and a failed check, not
    // an access to a missing element.
    EXPECT_EQ(controller->tasks()->count() > 0
            ? queryInterfaceAs<ZVFXTask>(controller->visibleTasks()->objectAtIndex(0).get())->state()
            : -1,
        ZVFXTask::kStateCopying);
    EXPECT_TRUE(controller->canClose());
    ASSERT_EQ(remote->sessionCalls.size(), 1u);
    const std::string call = remote->sessionCalls[0];
    // "receive " has 8 characters, so the target folder runs from there to the next space. Both
    // files went into a single session.
    const std::string folder = call.substr(8, call.find(' ', 8) - 8);
    EXPECT_EQ(call, "receive " + folder + " " + remotePath() + "/one.txt " + remotePath() + "/two.txt");
    EXPECT_TRUE(ZVFXTempFolder::isPrivateDirectory(str(folder).get()));
    // The download goes into a folder below the connection's own, not straight into it.
    EXPECT_EQ(folder.rfind((root / "run/zevolan-ft/ZVFT_UID1").string() + "/", 0), 0u) << folder;
    EXPECT_NE(text(controller->eventsText().get()).find("Skipped \"..\""), std::string::npos);
    lines.clear();
    remote->finishSession(0, 0);
    settle();
    EXPECT_EQ(path(false), remotePath() + "/folder");
    EXPECT_EQ(count("open-files " + folder + "/one.txt " + folder + "/two.txt"), 1u);
    // Unlike an ordinary copy, which stays listed until it is cleared, this task goes away by
    // itself.
    EXPECT_EQ(controller->visibleTasks()->count(), 0u);
}

TEST_F(FXControllerTest, QuickLookShowsFilesAndSizesFoldersUntilCancelled)
{
    fs::create_directories(root / "local/dir");
    writeFile(root / "local/dir/x", 1);
    writeFile(root / "local/file", 1);
    make(volumes({ volume(localPath(), "Data", true, true) }).get());
    controller->localDown(0);
    settle();
    lines.clear();
    controller->localQuickLook(rows({ rowNamed(true, "dir"), rowNamed(true, "file") }));
    // The file is shown within the call. The folder becomes the single visible task, which the
    // test then cancels.
    EXPECT_EQ(count("quicklook-local " + localPath() + "/file"), 1u);
    NSmartPtr<NArray> visible = controller->visibleTasks();
    ASSERT_EQ(visible->count(), 1u);
    controller->cancelTask(queryInterfaceAs<ZVFXTask>(visible->objectAtIndex(0).get()));
    settle();
    NDictionary* dir = row(true, static_cast<uint64_t>(rowNamed(true, "dir")));
    // The cancel takes the dots out again, so the row does not look as if it were still being
    // measured.
    EXPECT_EQ(text(dir->stringForKey(NSTR("sizeString")).get()), "");

    // A remote Quick Look downloads the files, hands them over and drops its task.
    writeFile(root / "remote/look", 1);
    enterRemote();
    lines.clear();
    controller->remoteQuickLook(rows({ rowNamed(false, "look") }));
    ASSERT_EQ(remote->sessionCalls.size(), 1u);
    remote->finishSession(0, 0);
    settle();
    // There is one source path, so the last space ends the folder's name.
    const std::string folder = remote->sessionCalls[0].substr(8, remote->sessionCalls[0].rfind(' ') - 8);
    EXPECT_EQ(count("quicklook-ready " + folder + "/look"), 1u);
    EXPECT_EQ(controller->visibleTasks()->count(), 0u);
}

TEST_F(FXControllerTest, LargeTransferTextCountsSelectedFilesOnly)
{
    // The limit is 1024 * 1024 = 1048576 bytes: that size exactly gives no message, one byte more
    // does. MB are written with one decimal and GB with two.
    const struct {
        int64_t size;
        const char* message;
    } cases[] = {
        { 1048576, nullptr },
        { 1048577, "You will transfer a large amount of data (1.0 MB)." },
        { int64_t(1) << 30, "You will transfer a large amount of data (1.00 GB)." },
    };
    for (const auto& c : cases) {
        auto listing = NMutableArray::array();
        // If the folder's size of 2^40 bytes were counted, even the first case would give a
        // message.
        listing->addObject(entry("huge-folder", 1, int64_t(1) << 40).get());
        listing->addObject(entry("file", 2, c.size).get());
        remote->scripted[remotePath()] = listing;
        // One controller serves the three cases. It is made after the first listing is in place,
        // and later rounds change the listing beneath it.
        if (!controller)
            make();
        // Back to the shares, so that enterRemote() finds its row 0 and the folder is listed again
        // with the new size.
        controller->remotePathSelector(0);
        settle();
        enterRemote();
        select(false, { "huge-folder", "file" });
        NSmartPtr<NString> message = controller->largeTransferMessage();
        EXPECT_EQ(message ? text(message.get()) : std::string("-"), c.message ? c.message : "-") << c.size;
    }
}

TEST_F(FXControllerTest, ABurstOfEventsUpdatesTheWindowNowAndOnceAtTheTick)
{
    NDate::setTestTime(5000);
    make();
    // The start-up's own events run their timer out first.
    NTimer::setTestTime(5001);
    NTimer::setTestTime(5002);
    NTimer::setTestTime(5010);
    const uint64_t before = controller->events()->count();
    lines.clear();
    // Serves as the source of the events and is not run, so nothing else writes to the record.
    auto task = nMake<ZVFXCreateDirTask>(false, remote.get(), NSTR("/"), NSTR("/x"));
    // The 20 events span 19 * 0.005 = 0.095 seconds. The first updates the window at once and the
    // other 19 wait for the tick.
    for (int i = 0; i < 20; ++i) {
        NDate::setTestTime(5010 + i * 0.005);
        controller->remoteTaskEvent(task.get(), NSTR("step"));
    }
    EXPECT_EQ(count("events"), 1u);
    NTimer::setTestTime(5010.5);
    EXPECT_EQ(count("events"), 2u);
    // These ticks find nothing new and cause no update.
    NTimer::setTestTime(5011.0);
    NTimer::setTestTime(5012.0);
    EXPECT_EQ(count("events"), 2u);
    // The timer stopped: the next event updates at once again.
    controller->remoteTaskEvent(task.get(), NSTR("later"));
    EXPECT_EQ(count("events"), 3u);
    // Each event is stored, the 20 of the burst and the later one, although the window was updated
    // just three times.
    EXPECT_EQ(controller->events()->count(), before + 21);
    auto* first = queryInterfaceAs<NDictionary>(controller->events()->objectAtIndex(before).get());
    const std::string logLine = text(first->stringForKey(NSTR("logLine")).get());
    EXPECT_EQ(logLine.front(), '[');
    // The text after the time stamp, "] step", is six characters long.
    EXPECT_EQ(logLine.substr(logLine.size() - 6), "] step") << logLine;
    EXPECT_NE(text(controller->eventsText().get()).find("] step\r\n["), std::string::npos);
}

TEST_F(FXControllerTest, CleanupRemovesOnlyTheFoldersItMade)
{
    make();
    const std::string connection = text(controller->connectionTempFolder());
    EXPECT_EQ(connection, (root / "run/zevolan-ft/ZVFT_UID1").string());
    enterRemote();
    // The folder must go even though it is no longer empty.
    writeFile(fs::path(connection) / "download", 1);
    lines.clear();
    controller->cleanup();
    EXPECT_EQ(lines.front(), "close");
    EXPECT_FALSE(fs::exists(connection));
    // The parent stays, since folders of other connections may lie beside this one.
    EXPECT_TRUE(fs::is_directory(root / "run/zevolan-ft"));
    // cleanup() closes the window but does not tell the owner; that happens with this call.
    controller->windowClosed();
    EXPECT_EQ(lines.back(), "owner-closed");
}

TEST_F(FXControllerTest, AForeignFolderOfTheSameNameIsNeitherUsedNorRemoved)
{
    const fs::path base = root / "run/zevolan-ft";
    fs::create_directories(base);
    fs::permissions(base, fs::perms::owner_all, fs::perm_options::replace);
    const struct {
        const char* kind;
    } cases[] = { { "link" }, { "open-mode" } };
    for (const auto& c : cases) {
        const fs::path planted = base / "ZVFT_UID1";
        // Clears what the last round planted. For a link, remove_all() takes away the link and
        // leaves the folder it leads to.
        fs::remove_all(planted);
        fs::create_directories(root / "victim");
        writeFile(root / "victim/precious", 1);
        if (std::string(c.kind) == "link") {
            fs::create_directory_symlink(root / "victim", planted);
        } else {
            fs::create_directories(planted);
            // Open to every user, so the folder fails the private check although its name is right
            // and it belongs to the same user.
            fs::permissions(planted, fs::perms::all, fs::perm_options::replace);
            writeFile(planted / "theirs", 1);
        }
        make();
        const std::string used = text(controller->connectionTempFolder());
        EXPECT_NE(used, planted.string()) << c.kind;
        // The controller moves to the same name with a dash and a suffix, and does not repair or
        // empty the folder it found.
        EXPECT_EQ(used.rfind(planted.string() + "-", 0), 0u) << used;
        EXPECT_TRUE(ZVFXTempFolder::isPrivateDirectory(str(used).get()));
        controller->cleanup();
        // Needed before the next make(), which replaces the owner that this controller points to.
        controller = nullptr;
        EXPECT_FALSE(fs::exists(used));
        EXPECT_TRUE(fs::exists(root / "victim/precious")) << c.kind;
        // One check for both rounds: the link is still a link, or the open folder still has its
        // file.
        EXPECT_TRUE(fs::is_symlink(planted) || fs::exists(planted / "theirs")) << c.kind;
    }
    // One of our own from before is taken, and its older contents are left alone.
    fs::remove_all(base / "ZVFT_UID1");
    fs::create_directories(base / "ZVFT_UID1/old");
    // With owner access alone the folder passes the private check, and the name is used without a
    // suffix.
    fs::permissions(base / "ZVFT_UID1", fs::perms::owner_all, fs::perm_options::replace);
    make();
    EXPECT_EQ(text(controller->connectionTempFolder()), (base / "ZVFT_UID1").string());
    controller->cleanup();
    EXPECT_TRUE(fs::exists(base / "ZVFT_UID1/old"));
}

TEST(FXTempFolderTest, NamesAndPathsFromOutsideMustStayInside)
{
    // Just the exact names "." and ".." are refused; "..." and ".hidden" are ordinary names. An
    // empty name and one with a slash are refused as well.
    const struct {
        const char* name;
        bool plain;
    } names[] = { { "a.txt", true }, { "..", false }, { ".", false }, { "a/b", false }, { "", false }, { "...", true },
        { ".hidden", true } };
    for (const auto& c : names)
        EXPECT_EQ(ZVFXTempFolder::isPlainName(str(c.name).get()), c.plain) << c.name;
    // Built from characters with a length of 3, because a C string would end at the zero and test
    // a mere "a".
    const char16_t withNul[] = { u'a', 0, u'b' };
    EXPECT_FALSE(ZVFXTempFolder::isPlainName(NString::stringWithCharacters(withNul, 3).get()));
    // The base itself is not inside, and "/base/tx/y" merely begins with the same letters. Parts
    // that are "..", "." or empty are refused outright, even in "/base/t/a/./b", which would
    // resolve to a place inside.
    const struct {
        const char* path;
        bool inside;
    } paths[] = { { "/base/t/x", true }, { "/base/t", false }, { "/base/t/../x", false }, { "/base/tx/y", false },
        { "/base/t//y", false }, { "/base/t/a/./b", false } };
    for (const auto& c : paths)
        EXPECT_EQ(ZVFXTempFolder::isInside(NSTR("/base/t"), str(c.path).get()), c.inside) << c.path;
}

} // namespace
