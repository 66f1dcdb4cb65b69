// The main window on Qt's headless platform over a real server list and the settings store of the test's home:
// the size limits, the settings applied to the panes, the first selection not written back, the trimmed search
// filter, renaming in place, the group-name sheet, the removal sheet and the divider drag.
#include <QAbstractItemView>
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <gtest/gtest.h>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/platform/NAppSettings.h"
#include "app/actions/ZVActionsServices.h"
#include "app/dispatcher/ZVDispatcherServices.h"
#include "app/mainwindow/ZVMainWindowControllerCore.h"
#include "app/mainwindow/qt/ZVMainWindow.h"
#include "app/mainwindow/qt/ZVMainWindowBridge.h"
#include "app/mainwindow/qt/ZVMainWindowControllerQt.h"
#include "app/mainwindow/qt/ZVMainWindowDesktop.h"
#include "app/mainwindow/qt/ZVSplitView.h"
#include "app/mainwindow/qt/ZVStringRequester.h"
#include "app/preferences/ZVAppSettingsController.h"
#include "app/serverlistui/qt/ZVActionsPane.h"
#include "app/serverlistui/qt/ZVServerListViewController.h"
#include "keychain/NKeychainMemory.h"
#include "serverlist/list/ZVNetScannerStored.h"
#include "serverlist/list/ZVServerList.h"
#include "serverlist/list/ZVServerListView.h"
#include "settings/RFBServerSettings.h"
#include "ui-platform/QtTestSupport.h"

namespace {

namespace fs = std::filesystem;

NSmartPtr<NString> str(const std::string& text)
{
    return NString::stringWithStdString(text);
}

// A null string becomes "(null)" instead of being dereferenced, so a missing value shows up as a
// readable mismatch. A lastScannerUID that was never stored, for example, compares as "(null)"
// against the expected uid.
std::string text(const NString* value)
{
    return value != nullptr ? value->stdString() : "(null)";
}

// The store is shared by the whole process, so a value written by one test is still there for the
// next. SetUp therefore has to put back every key whose starting value a test relies on.
NSmartPtr<NAppSettings> store()
{
    return NAppSettings::shared();
}

// A test first writes its settings and usually its computers, then calls open(), which builds the
// controller, the bridge and the window over m_list. Values meant to affect the opening must be
// stored before that call. Later changes are pushed in through the controller or the window.
class MainWindowWindowTest : public QtTestApplication {
protected:
    void SetUp() override
    {
        const char* home = std::getenv("HOME");
        fs::path base = home != nullptr ? fs::path(home) : fs::temp_directory_path();
        fs::create_directories(base);
        // mkdtemp replaces the six X characters inside this buffer, so the string has to be
        // writable, and m_root may be read from it only after the call has succeeded.
        std::string pattern = (base / "window-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_root = fs::path(pattern);
        m_keychain = nMake<NKeychainMemory>();
        // The in-memory keychain is registered with the class factory before the server list
        // exists, so a lookup by this class name finds it from the start. TearDown clears the
        // registration again.
        NClassFactory::shared()->setSingleton(kNClassFactoryById, NKeychain::kClassName, m_keychain);
        ZVAppSettingsController::registerDefaults();
        // Leftovers of an earlier test would otherwise restore a selection, a scroll offset or a
        // window size that this test never asked for.
        for (const char* key : { "lastScannerUID", "lastServerUids", "lastServerTableOffset", "zv.window.autosave",
                 "mac.mainWindowWidth", "mac.mainWindowHeight" })
            store()->removeObjectForKey(NString::stringWithUTF8String(key));
        // The common starting point is a visible sidebar 200 wide, the list mode (1; 0 is the
        // table and 2 the grid) and sort type 2, which the View menu shows as "Sort by online
        // status". Tests that need something else overwrite these before open().
        NAppSettings::setBool(store(), NSTR("mac.showScannerList"), true);
        NAppSettings::setInt(store(), NSTR("mac.serverListMode"), 1);
        NAppSettings::setInt(store(), NSTR("mac.serversSortType"), 2);
        NAppSettings::setInt(store(), NSTR("mac.scannerPanelWidth"), 200);
        ZVServerStorageNames names;
        names.items = NSTR("servers");
        names.thumbnails = NSTR("screenshots");
        names.legacyKeys = NSTR("sshKeys");
        names.device = NSTR("deviceSettings");
        m_list = nMake<ZVServerList>();
        m_list->init(str((m_root / "data").string()), names, nullptr, nullptr, NSTR("test"), NSTR("zv-l"), NSTR("1"));
        // The cloud URL names the local machine, so requests to it do not leave the host. It is
        // set before start() so that the running list does not begin with another address.
        m_list->setCloudServerURL(NSTR("http://127.0.0.1:9/"));
        m_list->start();
    }

    // The controller goes first because it was built over the raw pointer of m_list, and the list
    // is stopped only once nothing in the window works on it. A test that never called open() has
    // no controller, hence the null check.
    void TearDown() override
    {
        if (m_controller != nullptr)
            m_controller->destroy();
        m_controller = nullptr;
        m_list->stop();
        m_list = nullptr;
        NClassFactory::shared()->setSingleton(kNClassFactoryById, NKeychain::kClassName, nullptr);
        // With an error code remove_all reports a failure instead of throwing, so a leftover
        // directory does not fail the test.
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }

    // Stores a VNC computer under a freshly generated uid and returns that uid, the key by which
    // the tests select, look up and remove it. The uid must be generated before the save, since
    // the list files the computer under it.
    std::string addComputer(const std::string& name)
    {
        NSmartPtr<RFBServerSettings> settings = RFBServerSettings::createForConnectionType(
            NSTR("connectionTypeVNC"), str(name), NSTR("127.0.0.1"), m_keychain);
        settings->generateServerUid();
        m_list->saveServerAndNotify(settings);
        return text(settings->serverUid());
    }

    // The bridge factory has to be set before activate(), because activation is what calls it and
    // thereby fills m_bridge, from which the window is then read. Tests use the returned raw
    // pointer only until TearDown destroys the controller, and do not delete it.
    ZVMainWindow* open()
    {
        m_controller = nMake<ZVMainWindowControllerCore>(m_list.get());
        // The same bridge object is kept under its concrete type and handed to the controller as
        // the interface. Without the copy in m_bridge the tests could not reach the window
        // controller, its menus or the search field.
        m_controller->setBridgeFactory([this](ZVMainWindowControllerCore* controller) {
            m_bridge = nMake<ZVMainWindowBridge>(controller);
            return NSmartPtr<MZVMainWindowBridge>(m_bridge.get());
        });
        m_controller->activate();
        return m_bridge->windowController()->window();
    }

    // Reads the rows the list widget currently holds, in their order, so computers filtered out by
    // the search are absent.
    std::vector<std::string> shownNames(ZVMainWindow* window)
    {
        std::vector<std::string> names;
        for (const ZVServerCellData& row : window->serverListWidget()->cellData())
            names.push_back(row.name);
        return names;
    }

    // Runs the event loop for up to ten seconds until a child of type T exists and is visible,
    // because sheets may appear only after the call that asked for them. On a timeout the failure
    // is recorded but the function still returns, possibly with null, so callers assert on the
    // result before using it.
    template <class T> T* waitForChild(QWidget* parent)
    {
        T* found = nullptr;
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return (found = parent->findChild<T*>()) != nullptr && found->isVisible(); }, 10000));
        return found;
    }

    fs::path m_root;
    NSmartPtr<NKeychainMemory> m_keychain;
    NSmartPtr<ZVServerList> m_list;
    // Stays null until open() is called.
    NSmartPtr<ZVMainWindowControllerCore> m_controller;
    // Filled by the factory set in open(), while the controller is being activated.
    NSmartPtr<ZVMainWindowBridge> m_bridge;
};

TEST_F(MainWindowWindowTest, SmallStoredSizesAreRaisedAndTheTitleIsComputerList)
{
    // Both stored values lie below the limits: 640 against a minimum width of 800, and 200 against
    // a minimum height of 250.
    NAppSettings::setInt(store(), NSTR("mac.mainWindowWidth"), 640);
    NAppSettings::setInt(store(), NSTR("mac.mainWindowHeight"), 200);
    ZVMainWindow* window = open();
    EXPECT_EQ(window->objectName(), "ZVMainWindow");
    EXPECT_EQ(window->windowTitle(), "Computer List");
    // The width must come out at exactly the minimum, 640 raised to 800, whereas the height is
    // only bounded from below. The 800 matches the sidebar's 200 from SetUp plus the list's 600.
    EXPECT_EQ(window->width(), 800);
    EXPECT_GE(window->height(), 250);
    EXPECT_GE(window->minimumWidth(), 800);
    EXPECT_GE(window->minimumHeight(), 250);
    // The sidebar and the list's 600 points side by side.
    EXPECT_GE(window->minimumContentSize().width(), 800);
}

TEST_F(MainWindowWindowTest, SettingsDriveTheSidebarAndTheSortOrder)
{
    // These four values are stored before open() so that they take part in building the window.
    // The width of 320 has no visible effect yet because the sidebar starts hidden; it is checked
    // at the end of the test.
    NAppSettings::setBool(store(), NSTR("mac.showScannerList"), false);
    NAppSettings::setInt(store(), NSTR("mac.scannerPanelWidth"), 320);
    NAppSettings::setInt(store(), NSTR("mac.serversSortType"), 7);
    NAppSettings::setInt(store(), NSTR("mac.serverListMode"), 2);
    ZVMainWindow* window = open();
    EXPECT_TRUE(window->splitView()->isLeftViewHidden()) << "hidden at start, the stored width ignored";
    // Sort type 7 maps to sort key 2 in the grid as well as in the table. Only the direction
    // differs: ascending here, descending once the mode is 0.
    EXPECT_EQ(m_controller->serverListView()->sortKey(), 2u);
    EXPECT_FALSE(m_controller->serverListView()->descending()) << "descending only in the table mode";

    // Grid to list does not re-sort: a sort type changed behind its back stays unapplied.
    NAppSettings::setInt(store(), NSTR("mac.serversSortType"), 8);
    NAppSettings::setInt(store(), NSTR("mac.serverListMode"), 1);
    NAppSettings::setInt(store(), NSTR("mac.serversSortType"), 7);
    window->updateAppSettings(false);
    EXPECT_EQ(window->appliedSortType(), 7);
    // List to table does, descending by online status.
    NAppSettings::setInt(store(), NSTR("mac.serverListMode"), 0);
    window->updateAppSettings(false);
    EXPECT_EQ(m_controller->serverListView()->sortKey(), 2u);
    EXPECT_TRUE(m_controller->serverListView()->descending());

    // Showing the sidebar later puts the divider at the stored width.
    // The application's settings controller tells the main window controller (the program wires it).
    ZVAppSettingsController::instance()->setBoolAndNotify(NSTR("mac.showScannerList"), true);
    m_controller->appSettingsChanged();
    EXPECT_FALSE(window->splitView()->isLeftViewHidden());
    // The 320 stored before opening has survived the time the sidebar was hidden and is not
    // replaced by the 200 from SetUp.
    EXPECT_EQ(window->splitView()->model().widthConstant(), 320);
}

TEST_F(MainWindowWindowTest, TheRestoredSelectionIsNotWrittenBackButLaterChangesAre)
{
    const std::string alpha = addComputer("Alpha");
    const std::string beta = addComputer("Beta");
    // Seeding the key before open() makes Alpha the selection to restore.
    store()->setObjectForKey(NArray::arrayWithObject(str(alpha)), NSTR("lastServerUids"));
    ZVMainWindow* window = open();
    // SetUp removed lastScannerUID, so the sidebar starts on all computers, and the next check
    // shows that this default is also written to the store.
    EXPECT_EQ(text(window->selectedSidebarUid()), ZVNetScannerStored::kAllServersUid);
    EXPECT_EQ(text(NAppSettings::stringForKey(store(), NSTR("lastScannerUID"))), ZVNetScannerStored::kAllServersUid);
    NSmartPtr<NArray> selected = window->selectedServerUids();
    ASSERT_EQ(selected->count(), 1u);
    EXPECT_EQ(text(selected->objectAtIndex(0).as<NString>()), alpha);
    // The seeded value is removed so that an array found below can come only from the later
    // selection. Left in place, Alpha's entry would satisfy the null check on its own.
    store()->removeObjectForKey(NSTR("lastServerUids"));
    window->selectServers(NArray::arrayWithObject(str(beta)));
    NSmartPtr<NArray> stored = store()->objectForKey(NSTR("lastServerUids")).as<NArray>();
    ASSERT_NE(stored, nullptr) << "a later selection is remembered";
    EXPECT_EQ(text(stored->objectAtIndex(0).as<NString>()), beta);
}

TEST_F(MainWindowWindowTest, ChoosingGridInTheViewModeMenuSetsGridModeWithOneCheckMark)
{
    addComputer("Alpha");
    open();
    QMenu* modes = m_bridge->windowController()->viewModeMenu();
    ASSERT_NE(modes, nullptr);
    // The count is asserted before an entry is taken by index; the last of the three, index 2, is
    // Grid and stores mode 2.
    ASSERT_EQ(modes->actions().size(), 3);
    modes->actions()[2]->trigger();
    EXPECT_EQ(NAppSettings::intForKey(store(), NSTR("mac.serverListMode")), 2);
    // The test passes the settings change on by hand, after which the check marks are read from
    // both menus.
    m_controller->appSettingsChanged();
    std::vector<std::string> checked;
    for (QAction* action : modes->actions())
        if (action->isChecked())
            checked.push_back(action->text().toStdString());
    // Comparing the whole list of checked titles also catches a previous mode that kept its mark,
    // which a test of the Grid entry alone would miss.
    EXPECT_EQ(checked, std::vector<std::string>({ "Grid" }));
    // The window's View menu agrees.
    checked.clear();
    for (QAction* action : m_bridge->windowController()->window()->viewMenu()->actions())
        if (action->isChecked())
            checked.push_back(action->text().toStdString());
    // The titles come in menu order. The second one stems from sort type 2 in SetUp, and the exact
    // match means that no further entry of this menu is checked.
    EXPECT_EQ(checked, std::vector<std::string>({ "Grid", "Sort by online status" }));
}

TEST_F(MainWindowWindowTest, TheSidebarFollowsTheStoredGroupsAndFallsBackToAllComputers)
{
    ZVMainWindow* window = open();
    // The group is created without a uid being chosen by the test, so the checks below ask the
    // group itself for it.
    NSmartPtr<ZVNetScannerStored> group = ZVNetScannerStored::create(nullptr, NSTR("Lab"), m_list);
    m_list->addScanners(NArray::arrayWithObject(group));
    m_controller->selectScanner(group);
    EXPECT_EQ(text(window->selectedSidebarUid()), text(group->uid()));
    EXPECT_EQ(text(NAppSettings::stringForKey(store(), NSTR("lastScannerUID"))), text(group->uid()));
    // Another group added keeps the selection; removing the shown one selects all computers.
    m_list->addScanners(NArray::arrayWithObject(ZVNetScannerStored::create(nullptr, NSTR("Office"), m_list)));
    EXPECT_EQ(text(window->selectedSidebarUid()), text(group->uid()));
    // The group being shown is removed, so its uid no longer names a sidebar row and the selection
    // has to move.
    m_list->removeCategory(group);
    EXPECT_EQ(text(window->selectedSidebarUid()), ZVNetScannerStored::kAllServersUid);
    // An unknown uid falls back the same way.
    window->selectSidebarItem(NSTR("no-such-scanner"));
    EXPECT_EQ(text(window->selectedSidebarUid()), ZVNetScannerStored::kAllServersUid);
}

TEST_F(MainWindowWindowTest, SearchFiltersByTheTrimmedText)
{
    addComputer("Alpha");
    addComputer("Beta");
    ZVMainWindow* window = open();
    EXPECT_EQ(shownNames(window).size(), 2u);
    // Spaces in front and a space and a tab behind are cut before filtering: "  Alp \t" becomes
    // "Alp", which matches Alpha and not Beta. The filter is in place as soon as setText returns,
    // so no waiting is needed.
    m_bridge->windowController()->searchField()->setText(QStringLiteral("  Alp \t"));
    EXPECT_EQ(text(m_controller->serverListView()->filter()), "Alp");
    EXPECT_EQ(shownNames(window), std::vector<std::string>({ "Alpha" }));
    // 255 characters at most.
    m_bridge->windowController()->searchField()->setText(QString(300, QLatin1Char('x')));
    // Text set from code is cut like typed text: of the 300 characters 255 remain.
    EXPECT_EQ(m_bridge->windowController()->searchField()->text().size(), 255);
}

TEST_F(MainWindowWindowTest, RenamingInPlaceCommitsOnReturnAndRestoresOnEscape)
{
    const std::string uid = addComputer("Alpha");
    ZVMainWindow* window = open();
    window->show();
    window->selectServers(NArray::arrayWithObject(str(uid)));
    // Starts a rename, types into the editor that opens and ends with the given key. The editor is
    // looked up afresh on each call, since each rename is a new editing session.
    auto rename = [&](const QString& typed, Qt::Key key) {
        window->renameCurrentServer();
        QLineEdit* editor = nullptr;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return (editor = window->serverListWidget()->findChild<QLineEdit*>()) != nullptr; }, 10000));
        // The expectation above records a failure without leaving the lambda, so the null editor
        // has to be caught here before it is used.
        if (editor == nullptr)
            return;
        // The caret starts after the name, nothing selected: typing appends.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !editor->hasSelectedText(); }, 10000));
        // The caret position matters to the result: typing " 2" behind "Alpha" gives "Alpha 2",
        // while a selected name would be replaced by it.
        EXPECT_EQ(editor->cursorPosition(), editor->text().size());
        QTest::keyClicks(editor, typed);
        QTest::keyClick(editor, key);
        // Lets pending events run, so the editor's closing can be handled before the caller checks
        // the name or starts the next rename.
        QTest::qWait(0);
    };
    // Escape comes first with the same typed text. If the abandoned text were kept, the second
    // round would end in "Alpha 2 2" instead of "Alpha 2".
    rename(QStringLiteral(" 2"), Qt::Key_Escape);
    EXPECT_EQ(text(m_list->storedServerByUid(str(uid))->name()), "Alpha");
    rename(QStringLiteral(" 2"), Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return text(m_list->storedServerByUid(str(uid))->name()) == "Alpha 2"; }, 10000));
}

// A click on a selected list row renames it only on its name; beside the name it leaves Delete and Escape to the list.
TEST_F(MainWindowWindowTest, OnlyAClickOnTheSelectedNameStartsRenaming)
{
    const std::string uid = addComputer("Alpha");
    ZVMainWindow* window = open();
    window->show();
    // The row must exist before its rectangle can be asked for below.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownNames(window).size() == 1; }, 10000));
    window->selectServers(NArray::arrayWithObject(str(uid)));
    QAbstractItemView* view = window->serverListWidget()->currentListView();
    // visualRect answers in viewport coordinates, which is why the clicks below are sent to the
    // viewport and not to the view.
    const QRect row = view->visualRect(view->model()->index(0, 0));
    // The name's rectangle comes from the cell painter, so the test aims by the same geometry as
    // the drawing code instead of fixed offsets.
    const QRect name = ZVServerCellPainter::listRowNameRect(row);
    ASSERT_TRUE(name.isValid());
    // Below the name, on the address.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(name.center().x(), name.bottom() + 20));
    // Waiting longer than the double-click interval gives a delayed rename time to show itself, so
    // the absence of an editor means something. It also keeps the next click from being taken as
    // the second half of a double click.
    QTest::qWait(QApplication::doubleClickInterval() + 100);
    EXPECT_EQ(window->serverListWidget()->findChild<QLineEdit*>(), nullptr);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, name.center());
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->serverListWidget()->findChild<QLineEdit*>() != nullptr; }, 10000));
}

// The actions pane names what is selected: a computer the search hides or a removal takes leaves the selection.
// (Without the application controller the pane lists no actions; the description it was given tells.)
TEST_F(MainWindowWindowTest, TheActionsPaneFollowsTheSearchAndRemovals)
{
    const std::string alpha = addComputer("Alpha");
    const std::string beta = addComputer("Beta");
    ZVMainWindow* window = open();
    window->show();
    ZVServerListViewController* list = window->serverListWidget();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownNames(window).size() == 2; }, 10000));
    // An empty title counts as no selection and reads "(none)", so the checks can compare plain
    // strings.
    auto described = [&] { return list->selectionDescription().title.value_or("(none)"); };
    window->selectServers(NArray::arrayWithObject(str(beta)));
    EXPECT_EQ(described(), "Beta");
    m_bridge->windowController()->searchField()->setText(QStringLiteral("Alp"));
    // The description may follow the search with a delay, so it is polled; the streamed value
    // shows what was there if the time runs out.
    EXPECT_TRUE(QTest::qWaitFor([&] { return described() == "(none)"; }, 10000)) << described();
    // The selection itself must be empty too, not just the text in the pane.
    EXPECT_EQ(list->selectedServerUIDs()->count(), 0u);
    EXPECT_EQ(list->actionsPane()->shownTitle(), QStringLiteral("No selection"));
    m_bridge->windowController()->searchField()->setText(QString());
    EXPECT_TRUE(QTest::qWaitFor([&] { return shownNames(window).size() == 2; }, 10000));
    EXPECT_EQ(described(), "(none)") << "the hidden one stays unselected";

    window->selectServers(NArray::arrayWithObject(str(alpha)));
    EXPECT_EQ(described(), "Alpha");
    m_list->removeServers(NArray::arrayWithObject(str(alpha)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return described() == "(none)"; }, 10000)) << described();
    EXPECT_EQ(shownNames(window), std::vector<std::string>({ "Beta" }));

    // A rename of the selected computer renames it in the pane.
    window->selectServers(NArray::arrayWithObject(str(beta)));
    // The new name is set on the result of copySettings and reaches the window through
    // saveServerAndNotify, the same path by which addComputer stores a new computer.
    NSmartPtr<ZVCommonSettings> renamed = ZVCommonSettings::copySettings(m_list->storedServerByUid(str(beta)));
    renamed->setName(NSTR("Beta Two"));
    m_list->saveServerAndNotify(renamed);
    EXPECT_TRUE(QTest::qWaitFor([&] { return described() == "Beta Two"; }, 10000)) << described();
}

TEST_F(MainWindowWindowTest, GroupNameSheetCancelChangesNothingAndOkAddsTheGroup)
{
    ZVMainWindow* window = open();
    window->show();
    // This count serves twice: it must be unchanged after cancelling, and it is later the index of
    // the new group. With n groups before, the indexes run to n - 1 and the added one sits at n.
    const uint64_t before = m_list->storedScanners()->count();
    m_controller->addGroup();
    ZVStringRequester* sheet = waitForChild<ZVStringRequester>(window);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->textField()->text(), "New Group");
    QTest::keyClick(sheet->textField(), Qt::Key_Escape);
    // The first sheet has to be gone before the next is requested, or waitForChild could find the
    // old one again.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->findChild<ZVStringRequester*>() == nullptr; }, 10000));
    EXPECT_EQ(m_list->storedScanners()->count(), before);

    m_controller->addGroup();
    sheet = waitForChild<ZVStringRequester>(window);
    ASSERT_NE(sheet, nullptr);
    sheet->textField()->setText(QStringLiteral("   "));
    // Three spaces are nothing once trimmed, so the sheet does not let them be accepted as a name.
    EXPECT_FALSE(sheet->okButton()->isEnabled());
    sheet->textField()->setText(QStringLiteral("  Lab "));
    // Return in the text field accepts the sheet like its OK button, and "  Lab " is stored as
    // "Lab".
    QTest::keyClick(sheet->textField(), Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_list->storedScanners()->count() == before + 1; }, 10000));
    // The pointer is borrowed from the list's array and is not released here.
    auto* added = static_cast<ZVNetScanner*>(m_list->storedScanners()->rawObjectAtIndex(before));
    EXPECT_EQ(text(added->title()), "Lab");
}

TEST_F(MainWindowWindowTest, RemovalSheetRemovesOnTheFirstButton)
{
    const std::string uid = addComputer("Alpha");
    ZVMainWindow* window = open();
    window->show();
    // Asking for the removal only brings up the sheet; the computer is removed after its button is
    // clicked.
    m_controller->removeServers(NArray::arrayWithObject(str(uid)));
    QMessageBox* sheet = waitForChild<QMessageBox>(window);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->text(), "Do you want to remove this computer?");
    EXPECT_EQ(sheet->informativeText(), "Alpha");
    QPushButton* remove = nullptr;
    // The button is found by its label, so the test does not depend on the order in which
    // buttons() returns them.
    for (QAbstractButton* button : sheet->buttons()) {
        if (button->text() == "Remove")
            remove = qobject_cast<QPushButton*>(button);
    }
    ASSERT_NE(remove, nullptr);
    remove->click();
    // The lookup by uid returns null once the computer has left the list, which may happen after
    // click() has returned.
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_list->storedServerByUid(str(uid)) == nullptr; }, 10000));
}

TEST_F(MainWindowWindowTest, DraggingTheDividerFarLeftHidesTheSidebarAndTheSettingFollows)
{
    ZVMainWindow* window = open();
    // 1000 is above the minimum width of 800, so the size is not raised and the drag has room.
    window->resize(1000, 500);
    window->show();
    // Geometry and coordinate mapping are used from here on, so the window must have been shown
    // and laid out first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ZVSplitView* split = window->splitView();
    QWidget* divider = split->findChild<QWidget*>(QStringLiteral("ZVSplitViewDivider"));
    ASSERT_NE(divider, nullptr);
    // The divider straddles the edge of the sidebar. With a left width of 200 it covers 198 to
    // 202, five pixels, because QRect::right() is the last pixel inside the rectangle.
    EXPECT_EQ(divider->geometry().left(), split->leftWidth() - 2);
    EXPECT_EQ(divider->geometry().right(), split->leftWidth() + 2);
    const QPoint start(divider->width() / 2, divider->height() / 2);
    QTest::mousePress(divider, Qt::LeftButton, {}, start);
    const int origin = divider->mapTo(window, start).x();
    // The offset 99 - origin puts the pointer at x = 99 of the window wherever the press was: from
    // 200 it is -101. A move event carries NoButton as its cause and the left button as still
    // held, which is what marks it as a drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(start) + QPointF(99 - origin, 0),
        divider->mapToGlobal(QPointF(start) + QPointF(99 - origin, 0)), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(divider, &move);
    // The sidebar is hidden during the drag itself, before the button is released.
    EXPECT_TRUE(split->isLeftViewHidden());
    QTest::mouseRelease(divider, Qt::LeftButton, {}, start);
    EXPECT_FALSE(NAppSettings::boolForKey(store(), NSTR("mac.showScannerList")))
        << "the hide-sidebar command brought the setting in step";
}

TEST_F(MainWindowWindowTest, TheProgramsControllerIsWhatTheMenusAndTheApplicationControllerReach)
{
    // This test does not call open(): the controller comes from ZVMainWindowDesktop, with its data
    // in a folder of its own under m_root, which TearDown removes with the rest.
    ZVMainWindowHost host;
    bool blocked = true;
    // The gate reads the local variable by reference, so changing blocked later takes effect at
    // once. The variable has to outlive the installed controller, which is uninstalled before the
    // test ends.
    host.activationBlocked = [&blocked] { return blocked; };
    NSmartPtr<ZVMainWindowControllerCore> installed
        = ZVMainWindowDesktop::install(str((m_root / "program").string()), host);
    ASSERT_NE(installed, nullptr);
    // A second install returns the controller already there, so the null path given here has no
    // effect.
    EXPECT_EQ(ZVMainWindowDesktop::install(nullptr, host), installed) << "installed once";
    // The application controller's start initialises; its activation waits for the gate.
    ZVMainWindowController::instance()->start();
    EXPECT_TRUE(installed->isInitialized());
    ZVMainWindowController::instance()->activateMainWindow();
    // Without a bridge the window is null and the assertion below stops the test before it is
    // used.
    QWidget* window
        = installed->bridge() != nullptr ? static_cast<ZVMainWindowBridge*>(installed->bridge())->window() : nullptr;
    ASSERT_NE(window, nullptr);
    // Activating behind the closed gate creates the window but leaves it hidden.
    EXPECT_FALSE(window->isVisible());
    blocked = false;
    ZVMainWindowCommands::instance()->activate();
    // With the gate open, activating through the menu commands shows the window that was created
    // earlier.
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Computer List");
    // The installed controller is global to the process, so it is taken out here and does not
    // reach into later tests.
    ZVMainWindowDesktop::uninstall();
    EXPECT_EQ(ZVMainWindowDesktop::controller(), nullptr);
    // The stand-ins answer again.
    EXPECT_EQ(queryInterfaceAs<ZVHeadlessMainWindowCommands>(ZVMainWindowCommands::instance().get()) != nullptr, true);
}

} // namespace
