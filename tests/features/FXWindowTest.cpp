// The file manager window over the real controller, small real trees on both sides (the remote one through
// a client that answers copies as the test says) on Qt's headless platform: enabling, the path selector,
// sorting, the date column, rename in place, Tab, the alerts, the name prompt, the Actions menu, drags and
// drops, the preview dialog and opening; and the rules kept apart from the widgets.
// The recording stand-ins name a parameter emit, which Qt defines away: they come before any Qt header.
#include "tests/features/FXControllerSupport.h"

#include <QApplication>
#include <QBuffer>
#include <QSignalSpy>
#include <QComboBox>
#include <QLabel>
#include <QGraphicsOpacityEffect>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "CvShared/core/NNumber.h"
#include "features/filetransfer/qt/ZVFXControllerQt.h"
#include "features/filetransfer/qt/ZVFXWindowController.h"
#include "settings/RFBServerSettings.h"
#include "tests/features/FXTreeClient.h"
#include "tests/ui-platform/QtTestSupport.h"

namespace fs = std::filesystem;
using namespace ZVFXWindowLogic;

namespace {

using Lines = std::vector<std::string>;

NSmartPtr<NString> str(const std::string& text)
{
    return NString::stringWithStdString(text);
}

void writeFile(const fs::path& path, size_t size, const std::string& fill = "x")
{
    std::ofstream out(path, std::ios::binary);
    for (size_t i = 0; i < size; ++i)
        out << fill[i % fill.size()];
}

bool waitFor(const std::function<bool()>& done, double seconds = 30)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

std::string mode(const fs::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return "gone";
    char text[8];
    snprintf(text, sizeof text, "%o", info.st_mode & 0777);
    return text;
}

} // namespace

TEST(FXWindowLogicTest, SelectorEntriesAreReversedAndPicksMapBack)
{
    auto components = NMutableArray::array();
    for (const char* text : { "All shares", "Root", "docs" })
        components->addObject(str(text).get());
    EXPECT_EQ(selectorEntries(components.get()), (QStringList { "docs", "Root", "All shares" }));
    // The last of three entries is the controller's first.
    EXPECT_EQ(selectorIndex(2, 3), 0u);
    EXPECT_EQ(selectorIndex(0, 3), 2u);
    EXPECT_TRUE(selectorEntries(nullptr).isEmpty());
}

TEST(FXWindowLogicTest, IconsSortKeysAndStates)
{
    const std::pair<int64_t, const char*> shares[] = { { 0x14, "volume" }, { 0x100, "folder" }, { 0x30, "home" },
        { 0x20, "desktop" }, { 0x40, "documents" }, { 0x80, "downloads" }, { 0, "folder" } };
    for (const auto& [flags, kind] : shares)
        EXPECT_STREQ(shareIconKind(flags), kind) << flags;
    const std::pair<const char*, const char*> extensions[] = { { "a.tar.gz", "gz" }, { "README", "" },
        { "dir.d/file", "" }, { "x.", "" }, { ".bashrc", "bashrc" } };
    for (const auto& [name, extension] : extensions)
        EXPECT_EQ(extensionOf(QString::fromUtf8(name)), QString::fromUtf8(extension)) << name;
    const std::pair<const char*, const char*> keys[] = { { "Size", "size" }, { "CDate", "cDate" },
        { "MDate", "mDate" }, { "Name", "name" }, { "Icon", "name" } };
    for (const auto& [identifier, key] : keys)
        EXPECT_STREQ(controllerSortKey(identifier), key);
    const std::pair<int32_t, const char*> states[] = { { 0, "FXStateSuccessTemplate" }, { 1, "FXStateFailTemplate" },
        { 2, "FXStateRunningTemplate" }, { 3, "FXStatePreparingTemplate" }, { 4, "FXStateCopyingTemplate" },
        { 7, "FXStateFailTemplate" }, { -1, "FXStateFailTemplate" } };
    for (const auto& [state, image] : states)
        EXPECT_STREQ(stateImageName(state), image) << state;
}

TEST(FXWindowLogicTest, DragPayloadRoundTripsAndRejectsDamage)
{
    DragPayload payload { 7, 1234, { 0, 3, 9 } };
    const QByteArray bytes = encodePayload(payload);
    DragPayload back;
    ASSERT_TRUE(decodePayload(bytes, back));
    EXPECT_EQ(back.window, 7u);
    EXPECT_EQ(back.process, 1234);
    EXPECT_EQ(back.rows, (std::vector<uint64_t> { 0, 3, 9 }));
    EXPECT_FALSE(decodePayload(bytes.left(bytes.size() - 3), back));
    QByteArray huge = bytes.left(16);
    huge.append("\xff\xff\xff\xff", 4);
    EXPECT_FALSE(decodePayload(huge, back));
    EXPECT_FALSE(decodePayload(QByteArray(), back));
}

TEST(FXWindowLogicTest, MountsKeepRealFileSystemsAndRoot)
{
    const std::string mountinfo = "22 1 0:21 / /proc rw - proc proc rw\n"
                                  "23 1 0:22 / /sys rw - sysfs sysfs rw\n"
                                  "24 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                                  "25 24 8:2 / /data\\040disk rw shared:2 - ext4 /dev/sda2 rw\n"
                                  "26 24 8:2 /sub /data\\040disk rw - ext4 /dev/sda2 rw\n"
                                  "27 24 0:30 / /tmp rw - tmpfs tmpfs rw\n"
                                  "28 24 8:3 / /boot/efi rw - vfat /dev/sda3 rw\n"
                                  "29 24 8:17 / /run/media/ann/USB ro - vfat /dev/sdb1 ro\n"
                                  "30 24 0:40 / /mnt/share rw - nfs4 server:/export rw\n"
                                  "31 24 7:0 / /snap/core/1 ro - squashfs /dev/loop0 ro\n"
                                  "broken line\n";
    std::vector<std::string> paths;
    for (const ZVFXVolumes::Mount& mount : ZVFXVolumes::realMounts(mountinfo))
        paths.push_back(mount.path);
    EXPECT_EQ(paths, (Lines { "/", "/data disk", "/run/media/ann/USB", "/mnt/share" }));
    // A container's root on an overlay is listed all the same.
    std::vector<ZVFXVolumes::Mount> overlay = ZVFXVolumes::realMounts("1 0 0:5 / / rw - overlay overlay rw\n");
    ASSERT_EQ(overlay.size(), 1u);
    NSmartPtr<NMutableArray> records = ZVFXVolumes::volumeRecords(overlay);
    auto* root = queryInterfaceAs<NDictionary>(records->objectAtIndex(0).get());
    EXPECT_EQ(root->stringForKey(NSTR("path"))->stdString(), "/");
    EXPECT_TRUE(root->boolForKey(NSTR("isReadCapable")));
    EXPECT_TRUE(root->objectForKey(NSTR("isWriteCapable")) != nullptr);
    // /proc/self is a read-only mount point nowhere, but statvfs of a read-only file system says so.
    std::vector<ZVFXVolumes::Mount> proc = { { "/proc/sys", "proc", "proc" } };
    NSmartPtr<NMutableArray> procRecords = ZVFXVolumes::volumeRecords(proc);
    auto* sys = queryInterfaceAs<NDictionary>(procRecords->objectAtIndex(0).get());
    EXPECT_TRUE(sys->boolForKey(NSTR("isReadCapable")));
}

class FXWindowTest : public QtTestApplication {
protected:
    static void SetUpTestSuite()
    {
        // The application settings are one store per process, written out as it ends: they live beside the test,
        // where each run starts them afresh, and never in the user's own folder.
        const fs::path config = fs::current_path() / "FXWindowTest.config";
        std::error_code ignored;
        fs::remove_all(config, ignored);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        QtTestApplication::SetUpTestSuite();
    }
    void SetUp() override
    {
        static const fs::path temporary = fs::temp_directory_path();
        std::string pattern = (temporary / "fxwindow-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        for (const char* folder : { "home", "run", "tmp", "remote", "local", "local/sub", "remote/in" })
            fs::create_directories(root / folder);
        fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
        setenv("HOME", (root / "home").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
        setenv("TMPDIR", (root / "tmp").c_str(), 1);
        writeFile(root / "local/a.txt", 10);
        writeFile(root / "local/big.bin", 3000);
        writeFile(root / "remote/down.txt", 5);
        writeFile(root / "remote/huge.bin", 2 * 1024 * 1024);
        remote = nMake<TreeClient>();
        remote->shareList = NArray::arrayWithObject(
            nMake<ZVPFileClientShare>(str(remotePath()).get(), str(remotePath()).get(), str("Root").get(), 19).get());
        settings = nMake<RFBServerSettings>();
        settings->setName(str("office").get());
        settings->setServerUid(str("UID1").get());
    }
    void TearDown() override
    {
        ZVFXControllerQt::creationHook() = nullptr;
        if (controller)
            controller->cleanup();
        controller = nullptr;
        QApplication::processEvents();
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    std::string remotePath() const { return (root / "remote").string(); }
    std::string localPath() const { return (root / "local").string(); }

    void make()
    {
        auto volumes = NMutableArray::array();
        auto volume = NMutableDictionary::dictionary();
        volume->setObject(str(localPath()).get(), NSTR("path"));
        volume->setObject(str("Local").get(), NSTR("name"));
        volume->setBool(true, NSTR("isReadCapable"));
        volume->setBool(true, NSTR("isWriteCapable"));
        volumes->addObject(volume.get());
        owner = std::make_unique<fxscript::RecordingOwner>([this](const std::string& line) { lines.push_back(line); });
        ZVFXControllerQt::creationHook() = [this](ZVFXControllerQt* made) {
            companion = made;
            made->window()->hooks.alertOpened = [this](QMessageBox* box) { alerts.push_back(box); };
            made->window()->hooks.promptOpened = [this](ZVFXNamePrompt* prompt) { prompts.push_back(prompt); };
            made->window()->openWithSystem = [this](const QString& path) {
                opened.push_back(path.toStdString());
                return true;
            };
        };
        controller = nMake<ZVFXController>(owner.get(), remote.get(), settings.get(), [volumes](ZVFXController* c) {
            return std::make_unique<ShareOverride>(c, volumes.get());
        });
        ASSERT_NE(companion, nullptr);
        window = companion->window();
        controller->show();
        ASSERT_TRUE(waitFor([this] { return window->isVisible(); }));
        settle();
    }

    // The Qt companion with a fixed list of local volumes.
    class ShareOverride final : public ZVFXControllerMac {
    public:
        ShareOverride(ZVFXController* c, NArray* volumes)
            : m_qt(c)
            , m_volumes(volumes)
        {
        }
        void show() override { m_qt.show(); }
        void close() override { m_qt.close(); }
        NSmartPtr<NArray> localVolumes() override { return m_volumes; }
        void updateControls() override { m_qt.updateControls(); }
        void updateLocalItems(NIndexSet* r, bool s) override { m_qt.updateLocalItems(r, s); }
        void updateRemoteItems(NIndexSet* r, bool s) override { m_qt.updateRemoteItems(r, s); }
        void updateLocalItem(uint64_t r) override { m_qt.updateLocalItem(r); }
        void updateRemoteItem(uint64_t r) override { m_qt.updateRemoteItem(r); }
        void updateTasks() override { m_qt.updateTasks(); }
        void updateEvents() override { m_qt.updateEvents(); }
        void newIcon(NData* d, int64_t id, bool l) override { m_qt.newIcon(d, id, l); }
        void quickLookFilesReady(NArray* p) override { m_qt.quickLookFilesReady(p); }
        void openFiles(NArray* p) override { m_qt.openFiles(p); }
        void quickLookLocalFiles(NArray* p) override { m_qt.quickLookLocalFiles(p); }
        void openLocalFiles(NArray* p) override { m_qt.openLocalFiles(p); }
        void revealFile(NString* p) override { m_qt.revealFile(p); }
        void failWithMessage(NString* t) override { m_qt.failWithMessage(t); }

    private:
        ZVFXControllerQt m_qt;
        NSmartPtr<NArray> m_volumes;
    };

    bool idle() const
    {
        for (uint64_t i = 0; i < controller->tasks()->count(); ++i) {
            auto* task = queryInterfaceAs<ZVFXTask>(controller->tasks()->objectAtIndex(i).get());
            if (!task->finished() && !queryInterfaceAs<ZVFXSessionTask>(task))
                return false;
        }
        return controller->localIdle() && controller->remoteIdle();
    }
    void settle() { ASSERT_TRUE(waitFor([this] { return idle(); })); }

    Lines names(bool isLocal) const
    {
        Lines out;
        QAbstractItemModel* model = window->table(isLocal)->model();
        for (int row = 0; row < model->rowCount(); ++row)
            out.push_back(model->index(row, kNameColumn).data().toString().toStdString());
        return out;
    }
    int rowNamed(bool isLocal, const std::string& name) const
    {
        Lines all = names(isLocal);
        auto found = std::find(all.begin(), all.end(), name);
        return found == all.end() ? -1 : static_cast<int>(found - all.begin());
    }
    // Enters the first share of both sides.
    void enterShares()
    {
        controller->localDown(0);
        controller->remoteDown(0);
        settle();
    }
    void select(bool isLocal, std::initializer_list<std::string> which)
    {
        ZVFXTableView* view = window->table(isLocal);
        view->clearSelection();
        for (const std::string& name : which) {
            const int row = rowNamed(isLocal, name);
            ASSERT_GE(row, 0) << name;
            view->selectionModel()->select(
                view->model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
    QMessageBox* lastAlert()
    {
        EXPECT_TRUE(waitFor([this] { return !alerts.empty(); }, 10));
        return alerts.empty() ? nullptr : alerts.back().data();
    }
    void answer(QMessageBox* box, int button)
    {
        ASSERT_NE(box, nullptr);
        ZVFXWindowController::alertButton(box, button)->click();
        QApplication::processEvents();
    }

    fs::path root;
    NSmartPtr<TreeClient> remote;
    NSmartPtr<RFBServerSettings> settings;
    std::unique_ptr<fxscript::RecordingOwner> owner;
    NSmartPtr<ZVFXController> controller;
    ZVFXControllerQt* companion = nullptr;
    ZVFXWindowController* window = nullptr;
    Lines lines;
    std::vector<QPointer<QMessageBox>> alerts;
    std::vector<QPointer<ZVFXNamePrompt>> prompts;
    Lines opened;
};

TEST_F(FXWindowTest, EnablingFollowsTheControllerAtEveryLevel)
{
    make();
    auto state = [this](bool isLocal) {
        std::string out;
        for (const char* name : { "home", "back", "up", "reload", "send", "quicklook", "createdir", "delete" })
            out += window->button(isLocal, name)->isEnabled() ? "1" : "0";
        out += window->table(isLocal)->tableEnabled() ? " on" : " off";
        return out;
    };
    EXPECT_EQ(window->windowTitle().toStdString(), "File Manager - office");
    EXPECT_EQ(window->caption(false)->text().toStdString(), "office (remote)");
    EXPECT_TRUE(window->caption(true)->text().endsWith(QStringLiteral(" (local)")));
    // Shares level: no folder, nothing selected; the local reload button is never changed.
    EXPECT_EQ(state(true), "00010000 on");
    EXPECT_EQ(state(false), "00010000 on");
    enterShares();
    EXPECT_EQ(state(true), "11110010 on");
    // The remote delete button is on in a folder without a selection; pressing it does nothing.
    EXPECT_EQ(state(false), "11110011 on");
    window->button(false, "delete")->click();
    EXPECT_TRUE(alerts.empty());
    select(true, { "a.txt" });
    EXPECT_EQ(state(true), "11111111 on");
    select(false, { "down.txt" });
    EXPECT_EQ(state(false), "11111111 on");
    // A table is disabled while its side lists.
    controller->localReload();
    EXPECT_FALSE(window->table(true)->tableEnabled());
    EXPECT_LT(static_cast<QGraphicsOpacityEffect*>(window->table(true)->graphicsEffect())->opacity(), 0.31);
    settle();
    EXPECT_TRUE(window->table(true)->tableEnabled());
}

TEST_F(FXWindowTest, PathSelectorListsTheFolderFirstAndPicksByReversedIndex)
{
    make();
    enterShares();
    controller->localDown(static_cast<uint64_t>(rowNamed(true, "sub")));
    settle();
    QComboBox* selector = window->pathSelector(true);
    ASSERT_EQ(selector->count(), 3);
    EXPECT_TRUE(selector->itemText(0).endsWith(QStringLiteral("sub")));
    EXPECT_EQ(selector->itemText(2).toStdString(), "All shares");
    EXPECT_EQ(selector->currentIndex(), 0);
    // "All shares", the last entry, goes to the shares level.
    window->pathSelectorAction(true, 2);
    settle();
    EXPECT_FALSE(controller->localInFolder());
    EXPECT_EQ(window->pathSelector(true)->count(), 1);
    window->pathSelectorAction(true, 5);
    settle();
    EXPECT_FALSE(controller->localInFolder());
}

TEST_F(FXWindowTest, HeaderSortsTheSideAndTheDateColumnChoiceIsKept)
{
    make();
    enterShares();
    EXPECT_EQ(names(true), (Lines { "a.txt", "big.bin", "sub" }));
    window->table(true)->sortByColumn(kSizeColumn, Qt::DescendingOrder);
    settle();
    Lines bySize = names(true);
    EXPECT_LT(std::find(bySize.begin(), bySize.end(), "big.bin"), std::find(bySize.begin(), bySize.end(), "a.txt"));
    EXPECT_EQ(names(false), (Lines { "down.txt", "huge.bin", "in" }));

    // Sorted by modification date, choosing the creation date moves the sort, same direction, on that table only.
    EXPECT_TRUE(window->table(true)->isColumnHidden(kCDateColumn));
    window->table(true)->sortByColumn(kMDateColumn, Qt::AscendingOrder);
    settle();
    std::unique_ptr<QMenu> menu(window->header(true)->makeMenu(nullptr));
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_FALSE(menu->actions().at(0)->isChecked());
    EXPECT_TRUE(menu->actions().at(1)->isChecked());
    menu->actions().at(0)->trigger();
    settle();
    EXPECT_EQ(window->activeColumns(), QStringList { "CDate" });
    for (bool isLocal : { true, false }) {
        EXPECT_FALSE(window->table(isLocal)->isColumnHidden(kCDateColumn));
        EXPECT_TRUE(window->table(isLocal)->isColumnHidden(kMDateColumn));
    }
    EXPECT_EQ(window->table(true)->horizontalHeader()->sortIndicatorSection(), kCDateColumn);
    EXPECT_EQ(window->table(true)->horizontalHeader()->sortIndicatorOrder(), Qt::AscendingOrder);
    EXPECT_EQ(window->table(false)->horizontalHeader()->sortIndicatorSection(), kNameColumn);

    // A window opened later takes the stored choice.
    controller->cleanup();
    controller = nullptr;
    companion = nullptr;
    make();
    EXPECT_EQ(window->activeColumns(), QStringList { "CDate" });
    window->mDateColumnSelectedAction();
    EXPECT_TRUE(window->table(true)->isColumnHidden(kCDateColumn));
}

TEST_F(FXWindowTest, RenameInPlaceEscapeTabAndCommit)
{
    make();
    enterShares();
    ZVFXTableView* view = window->table(true);
    view->setFocus();
    const QModelIndex index = view->model()->index(rowNamed(true, "a.txt"), kNameColumn);
    view->setCurrentIndex(index);
    view->edit(index);
    ASSERT_TRUE(waitFor([this] { return window->fieldEditor() != nullptr; }));
    ZVFXWindowFieldEditor* editor = window->fieldEditor();
    editor->setText(QStringLiteral("b.txt"));
    // Tab does nothing while renaming.
    QTest::keyClick(editor, Qt::Key_Tab);
    EXPECT_EQ(window->fieldEditor(), editor);
    // Escape puts the old name back: nothing is renamed.
    QTest::keyClick(editor, Qt::Key_Escape);
    settle();
    EXPECT_TRUE(fs::exists(root / "local/a.txt"));
    EXPECT_FALSE(fs::exists(root / "local/b.txt"));
    EXPECT_TRUE(waitFor([this] { return window->fieldEditor() == nullptr; }));

    view->edit(index);
    ASSERT_TRUE(waitFor([this] { return window->fieldEditor() != nullptr; }));
    window->fieldEditor()->setText(QStringLiteral("c.txt"));
    QTest::keyClick(window->fieldEditor(), Qt::Key_Return);
    settle();
    EXPECT_TRUE(waitFor([this] { return fs::exists(root / "local/c.txt"); }));
    EXPECT_FALSE(fs::exists(root / "local/a.txt"));
    settle();
    // An empty name is dropped; an action during a rename ends it first.
    const QModelIndex renamed = view->model()->index(rowNamed(true, "c.txt"), kNameColumn);
    view->edit(renamed);
    ASSERT_TRUE(waitFor([this] { return window->fieldEditor() != nullptr; }));
    window->fieldEditor()->setText(QString());
    QTest::keyClick(window->fieldEditor(), Qt::Key_Return);
    view->edit(renamed);
    ASSERT_TRUE(waitFor([this] { return window->fieldEditor() != nullptr; }));
    window->fieldEditor()->setText(QStringLiteral("d.txt"));
    QApplication::setActiveWindow(window);
    window->fieldEditor()->setFocus();
    window->reloadAction(true);
    settle();
    EXPECT_TRUE(fs::exists(root / "local/c.txt"));
    EXPECT_FALSE(fs::exists(root / "local/d.txt"));
}

TEST_F(FXWindowTest, TabMovesBetweenTablesAndTheActionsMenuFollowsTheFocus)
{
    make();
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(waitFor([this] { return window->isActiveWindow(); }));
    window->table(true)->setFocus();
    ASSERT_TRUE(waitFor([this] { return window->activeSide() == 1; }));
    window->updateControls();
    auto enabled = [this] {
        std::string out;
        for (QAction* action : window->actionsMenu()->actions())
            out += action->isSeparator() ? "|" : (action->isEnabled() ? "1" : "0");
        return out;
    };
    // Shares level: the local Home and Reload items act although the home button is off.
    EXPECT_EQ(enabled(), "000011|0000|1");
    EXPECT_FALSE(window->button(true, "home")->isEnabled());
    QTest::keyClick(window->table(true), Qt::Key_Tab);
    EXPECT_EQ(window->activeSide(), 2);
    // Not rebuilt by the focus alone.
    EXPECT_EQ(enabled(), "000011|0000|1");
    window->pathSelector(true)->setFocus();
    window->updateControls();
    EXPECT_EQ(enabled(), "000000|0000|1");
    EXPECT_EQ(window->actionsMenu()->actions().last()->text().toStdString(), "Show system files");
    // Shift-Tab goes the standard way, not to the neighbour through the table's own handling.
    window->table(false)->setFocus();
    enterShares();
    window->table(true)->setFocus();
    window->updateControls();
    EXPECT_EQ(enabled(), "011011|1000|1");
    select(true, { "sub" });
    window->updateControls();
    EXPECT_EQ(enabled(), "111111|1111|1");
    const QList<QAction*> actions = window->actionsMenu()->actions();
    EXPECT_EQ(actions.at(0)->shortcut(), QKeySequence(QStringLiteral("Ctrl+O")));
    EXPECT_EQ(actions.at(4)->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+H")));
    actions.at(3)->trigger();
    settle();
    EXPECT_TRUE(window->pathSelector(true)->itemText(0).endsWith(QStringLiteral("sub")));
    window->actionsMenu()->actions().last()->trigger();
    EXPECT_TRUE(controller->showsHiddenFiles());
    settle();
}

TEST_F(FXWindowTest, DeleteAlertsNameTheItemsAndConfirm)
{
    make();
    enterShares();
    select(true, { "sub" });
    window->deleteAction(true);
    QMessageBox* box = lastAlert();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text().toStdString(), "Delete local directory");
    EXPECT_EQ(box->informativeText().toStdString(), "sub");
    EXPECT_EQ(ZVFXWindowController::alertButton(box, 0)->text().toStdString(), "Delete");
    answer(box, 1);
    settle();
    EXPECT_TRUE(fs::exists(root / "local/sub"));

    select(true, { "a.txt", "big.bin" });
    // The Delete key through the table: once per press and release.
    QTest::keyPress(window->table(true), Qt::Key_Backspace);
    QTest::keyRelease(window->table(true), Qt::Key_Backspace);
    box = lastAlert();
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(box->text().toStdString(), "Delete local items");
    EXPECT_TRUE(box->informativeText().isEmpty());
    answer(box, 0);
    settle();
    EXPECT_TRUE(waitFor([this] { return !fs::exists(root / "local/a.txt") && !fs::exists(root / "local/big.bin"); }));

    select(false, { "down.txt" });
    window->deleteAction(false);
    box = lastAlert();
    EXPECT_EQ(box->text().toStdString(), "Delete remote file");
    EXPECT_EQ(box->informativeText().toStdString(), "down.txt");
    answer(box, 0);
    settle();
    EXPECT_TRUE(waitFor([this] { return !fs::exists(root / "remote/down.txt"); }));
}

TEST_F(FXWindowTest, NamePromptCreatesTheFolder)
{
    make();
    enterShares();
    window->createDirAction(false);
    ASSERT_EQ(prompts.size(), 1u);
    ZVFXNamePrompt* prompt = prompts.back();
    EXPECT_EQ(prompt->labelText().toStdString(), "New remote directory name:");
    EXPECT_EQ(prompt->okButton()->text().toStdString(), "Create");
    EXPECT_FALSE(prompt->okButton()->isEnabled());
    prompt->field()->setText(QStringLiteral("   "));
    EXPECT_FALSE(prompt->okButton()->isEnabled());
    prompt->field()->setText(QString(300, QLatin1Char('n')));
    EXPECT_EQ(prompt->field()->text().size(), 255);
    prompt->field()->setText(QStringLiteral("  made  "));
    QTest::keyClick(prompt->field(), Qt::Key_Return);
    settle();
    EXPECT_TRUE(waitFor([this] { return fs::is_directory(root / "remote/made"); }));
    // Escape does nothing.
    window->createDirAction(true);
    prompts.back()->field()->setText(QStringLiteral("never"));
    QTest::keyClick(prompts.back()->field(), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(fs::exists(root / "local/never"));
}

TEST_F(FXWindowTest, LargeRemoteTransferAsksAndUsesTheSelectionAtProceed)
{
    make();
    enterShares();
    select(false, { "down.txt" });
    window->quickLookAction(false);
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(remote->sessionCalls.size(), 1u);
    select(false, { "huge.bin" });
    window->openAction(false);
    QMessageBox* box = lastAlert();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text().toStdString(), "Open remote files");
    EXPECT_FALSE(box->informativeText().isEmpty());
    answer(box, 1);
    EXPECT_EQ(remote->sessionCalls.size(), 1u);
    window->quickLookAction(false);
    box = lastAlert();
    EXPECT_EQ(box->text().toStdString(), "Remote Quick Look");
    select(false, { "down.txt", "huge.bin" });
    answer(box, 0);
    ASSERT_EQ(remote->sessionCalls.size(), 2u);
    EXPECT_NE(remote->sessionCalls.back().find("down.txt"), std::string::npos);
    EXPECT_NE(remote->sessionCalls.back().find("huge.bin"), std::string::npos);
}

TEST_F(FXWindowTest, CloseDuringACopyAsks)
{
    make();
    enterShares();
    select(true, { "a.txt" });
    window->sendAction(true);
    ASSERT_EQ(remote->sessionCalls.size(), 1u);
    remote->progress.state = 1;
    NTimer::setTestTime(1000.6);
    ASSERT_TRUE(waitFor([this] { return !controller->canClose(); }));
    EXPECT_TRUE(window->shouldCancelAppTermination());
    // What the program's quit reads.
    EXPECT_EQ(window->property("zvShouldCancelAppTermination").toInt(), 1);
    window->close();
    QMessageBox* box = lastAlert();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text().toStdString(), "A file transfer is in progress");
    EXPECT_EQ(ZVFXWindowController::alertButton(box, 1)->text().toStdString(), "Do not close");
    answer(box, 1);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(std::find(lines.begin(), lines.end(), "owner-closed") == lines.end());
    window->close();
    answer(lastAlert(), 0);
    EXPECT_TRUE(waitFor([this] { return !window->isVisible(); }));
    NTimer::clearTestTime();
    EXPECT_TRUE(std::find(lines.begin(), lines.end(), "owner-closed") != lines.end());
}

TEST_F(FXWindowTest, DragsBetweenPanesAndDropsFromTheDesktop)
{
    make();
    enterShares();
    select(true, { "a.txt" });
    std::unique_ptr<QMimeData> local(window->dragData(true));
    ASSERT_NE(local, nullptr);
    EXPECT_TRUE(local->hasFormat(QLatin1String(kLocalPathsType)));
    EXPECT_FALSE(local->hasUrls());
    const int folder = rowNamed(false, "in");
    const int file = rowNamed(false, "down.txt");
    EXPECT_TRUE(window->validateDrop(false, local.get(), folder, true));
    EXPECT_FALSE(window->validateDrop(false, local.get(), file, true));
    EXPECT_TRUE(window->validateDrop(false, local.get(), -1, false));
    EXPECT_FALSE(window->validateDrop(true, local.get(), -1, false));
    window->acceptDrop(false, local.get(), folder);
    ASSERT_EQ(remote->sessionCalls.size(), 1u);
    EXPECT_EQ(remote->sessionCalls[0], "send " + remotePath() + "/in " + localPath() + "/a.txt");

    select(false, { "down.txt" });
    std::unique_ptr<QMimeData> fromRemote(window->dragData(false));
    ASSERT_NE(fromRemote, nullptr);
    EXPECT_FALSE(window->validateDrop(true, fromRemote.get(), rowNamed(true, "a.txt"), true));
    EXPECT_TRUE(window->validateDrop(true, fromRemote.get(), rowNamed(true, "sub"), true));
    window->acceptDrop(true, fromRemote.get(), -1);
    ASSERT_EQ(remote->sessionCalls.size(), 2u);
    EXPECT_EQ(remote->sessionCalls[1], "receive " + localPath() + " " + remotePath() + "/down.txt");

    // Rows of another window (another connection) are not resolved against this one's lists.
    DragPayload foreign;
    ASSERT_TRUE(decodePayload(local->data(QLatin1String(kLocalPathsType)), foreign));
    foreign.window += 1000;
    QMimeData other;
    other.setData(QLatin1String(kLocalPathsType), encodePayload(foreign));
    EXPECT_FALSE(window->validateDrop(false, &other, -1, false));
    window->acceptDrop(false, &other, -1);
    EXPECT_EQ(remote->sessionCalls.size(), 2u);

    // Files from a desktop file manager: local files only, on the remote table only.
    QMimeData desktop;
    desktop.setUrls({ QUrl::fromLocalFile(QString::fromStdString(localPath() + "/big.bin")) });
    EXPECT_TRUE(window->validateDrop(false, &desktop, -1, false));
    EXPECT_FALSE(window->validateDrop(true, &desktop, -1, false));
    window->acceptDrop(false, &desktop, -1);
    ASSERT_EQ(remote->sessionCalls.size(), 3u);
    EXPECT_EQ(remote->sessionCalls[2], "send " + remotePath() + " " + localPath() + "/big.bin");
    QMimeData web;
    web.setUrls({ QUrl(QStringLiteral("https://example.invalid/x")) });
    EXPECT_FALSE(window->validateDrop(false, &web, -1, false));
    QMimeData empty;
    empty.setUrls({});
    window->acceptDrop(false, &empty, -1);
    EXPECT_EQ(remote->sessionCalls.size(), 3u);
}

TEST_F(FXWindowTest, PreviewDeletesOnlyDownloadedCopies)
{
    make();
    const fs::path copy = root / "tmp/copy.txt";
    const fs::path image = root / "tmp/pic.png";
    writeFile(copy, 20, "text ");
    fs::permissions(copy, fs::perms::owner_all);
    QImage(4, 4, QImage::Format_RGB32).save(QString::fromStdString(image.string()));
    auto paths = NMutableArray::array();
    paths->addObject(str(copy.string()).get());
    paths->addObject(str(image.string()).get());
    window->quickLookFilesReady(paths.get());
    ZVFXPreviewDialog* preview = window->previewDialog();
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->currentKind().toStdString(), "text");
    EXPECT_EQ(mode(copy), "600");
    preview->showItem(1);
    EXPECT_EQ(preview->currentKind().toStdString(), "image");
    preview->close();
    EXPECT_TRUE(waitFor([&] { return !fs::exists(copy) && !fs::exists(image); }));

    const fs::path kept = root / "local/a.txt";
    window->quickLookLocalFiles(NArray::arrayWithObject(str(kept.string()).get()).get());
    ASSERT_NE(window->previewDialog(), nullptr);
    window->previewDialog()->close();
    QApplication::processEvents();
    EXPECT_TRUE(fs::exists(kept));
}

TEST_F(FXWindowTest, OpeningAsksForFilesThatMayRun)
{
    make();
    const fs::path plain = root / "tmp/notes.txt";
    const fs::path entry = root / "tmp/app.desktop";
    const fs::path script = root / "tmp/run.sh";
    writeFile(plain, 3);
    writeFile(entry, 3);
    writeFile(script, 3, "#!/bin/sh\n");
    fs::permissions(plain, fs::perms::owner_all);
    fs::permissions(script, fs::perms::owner_all);
    auto paths = NMutableArray::array();
    for (const fs::path& path : { plain, entry })
        paths->addObject(str(path.string()).get());
    paths->addObject(NNumber::numberWithInt64(3).get());
    companion->openFiles(paths.get());
    // The downloaded copy lost its execute bits and opens at once; the desktop entry waits for the user.
    EXPECT_EQ(mode(plain), "600");
    EXPECT_EQ(opened, (Lines { plain.string() }));
    QMessageBox* box = lastAlert();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->informativeText().toStdString(), "app.desktop");
    answer(box, 0);
    EXPECT_EQ(opened, (Lines { plain.string(), entry.string() }));
    // A local executable keeps its mode and is not opened when the user cancels.
    companion->openLocalFiles(NArray::arrayWithObject(str(script.string()).get()).get());
    answer(lastAlert(), 1);
    EXPECT_EQ(opened.size(), 2u);
    EXPECT_EQ(mode(script), "700");
}

TEST_F(FXWindowTest, AfterCleanupNothingActsAndFailureCloses)
{
    make();
    enterShares();
    companion->failWithMessage(str("Failed to get the shares list.").get());
    QMessageBox* box = lastAlert();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text().toStdString(), "Error");
    EXPECT_EQ(box->informativeText().toStdString(), "Failed to get the shares list.");
    answer(box, 0);
    EXPECT_TRUE(waitFor([this] { return !window->isVisible(); }));
    EXPECT_TRUE(std::find(lines.begin(), lines.end(), "owner-closed") != lines.end());

    window->cleanup();
    EXPECT_EQ(window->table(true)->model()->rowCount(), 0);
    select(true, {});
    window->homeAction(true);
    window->createDirAction(true);
    window->deleteAction(false);
    EXPECT_TRUE(prompts.empty());
    EXPECT_EQ(alerts.size(), 1u);
    EXPECT_FALSE(window->shouldCancelAppTermination());
}

TEST_F(FXWindowTest, AnArrivingIconRedrawsItsRowOnly)
{
    make();
    enterShares();
    const int row = rowNamed(false, "down.txt");
    QAbstractItemModel* model = window->table(false)->model();
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(model, &QAbstractItemModel::modelReset);
    // Icon data that makes no image is ignored: the type icon stays.
    controller->requestIcon(static_cast<uint64_t>(row), false);
    ASSERT_TRUE(waitFor([&] { return !changed.isEmpty(); }));
    settle();
    EXPECT_EQ(reset.count(), 0);
    // Drawing asked for the icons of the shown rows too: each arrival redraws one row.
    bool sawRow = false;
    for (const QList<QVariant>& arguments : changed) {
        EXPECT_EQ(arguments.at(0).toModelIndex().row(), arguments.at(1).toModelIndex().row());
        sawRow = sawRow || arguments.at(0).toModelIndex().row() == row;
    }
    EXPECT_TRUE(sawRow);
    const qint64 typeIcon = window->iconOf(false, static_cast<uint64_t>(row)).cacheKey();
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    window->newIcon(NData::dataWithBytes(png.constData(), static_cast<uint64_t>(png.size())).get(), 7, false);
    const QIcon icon = window->iconOf(false, static_cast<uint64_t>(row));
    EXPECT_NE(icon.cacheKey(), typeIcon);
    EXPECT_EQ(icon.pixmap(8, 8).toImage().pixelColor(4, 4), QColor(Qt::red));
}

TEST_F(FXWindowTest, EventListFollowsNewLinesOnlyAtItsEnd)
{
    make();
    window->tabs()->setCurrentIndex(1);
    QTableView* events = window->eventsTable();
    QScrollBar* bar = events->verticalScrollBar();
    auto add = [this](int count) {
        for (int i = 0; i < count; ++i)
            controller->remoteTaskEvent(nullptr, str("line " + std::to_string(i)).get());
    };
    auto shown = [&] { return static_cast<uint64_t>(events->model()->rowCount()) == controller->events()->count(); };
    add(100);
    ASSERT_TRUE(waitFor(shown));
    ASSERT_TRUE(waitFor([&] { return bar->maximum() > 0; }));
    EXPECT_EQ(bar->value(), bar->maximum());
    const int last = events->model()->rowCount() - 1;
    EXPECT_NE(events->model()->index(last, 0).data().toString().indexOf(QStringLiteral("line 99")), -1);
    // Away from the end the list stays where the user put it.
    bar->setValue(0);
    add(50);
    ASSERT_TRUE(waitFor(shown));
    EXPECT_EQ(bar->value(), 0);
    bar->setValue(bar->maximum());
    add(5);
    ASSERT_TRUE(waitFor(shown));
    EXPECT_EQ(bar->value(), bar->maximum());
}
