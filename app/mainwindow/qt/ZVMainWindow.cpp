/*
 * Builds the main window from a sidebar and three right-hand panes (server list, cloud, quick
 * connect) and keeps panes, menus and settings in step. The panes and menus are null until
 * initialize() has run, and cleanup() later drops the controller, so methods check for both. A
 * sidebar selection chooses the right pane, is saved and refreshes the menus; updateAppSettings()
 * carries changed settings to the panes. The flags m_reloading and m_listReloading mark selection
 * changes that come from loading, so that they are not stored as the user's choice.
 */
#include "app/mainwindow/qt/ZVMainWindow.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QVBoxLayout>
#include <algorithm>

#include "CvShared/core/NLogger.h"
#include "CvShared/platform/NAppSettings.h"
#include "CvShared/platform/NAppSettingsByName.h"
#include "app/mainwindow/ZVMainWindowControllerCore.h"
#include "app/mainwindow/ZVMainWindowViewMenu.h"
#include "app/mainwindow/qt/ZVCloudViewController.h"
#include "app/mainwindow/qt/ZVQCViewController.h"
#include "app/mainwindow/qt/ZVSplitView.h"
#include "app/preferences/ZVAppSettingsController.h"
#include "app/serverlistui/qt/ZVServerListViewController.h"
#include "app/serverlistui/qt/ZVSidebarViewController.h"
#include "app/shell/ZVApplicationDelegate.h"
#include "app/shell/ZVMainMenu.h"
#include "app/shell/ZVShellServices.h"
#include "serverlist/list/ZVNetScannerInet.h"
#include "serverlist/list/ZVNetScannerStored.h"
#include "serverlist/list/ZVServerList.h"
#include "serverlist/list/ZVServerListView.h"
#include "serverlist/scanners/ZVNetScannerLocal.h"
#include "settings/ZVCommonSettings.h"
#include "ui-platform/CvQtBridge.h"
#include "ui-platform/color/ZVColor.h"

namespace {

constexpr const char kTag[] = "MainWindow";
const QString kCloudUid = QStringLiteral("CLOUD_MAIN");
const QString kQuickConnectUid = QStringLiteral("QC");

NSmartPtr<NAppSettings> settings()
{
    return NAppSettings::shared();
}

// Turns an entry's letter and modifier bits into one Qt shortcut: "r" with Command and Option
// becomes Meta+Alt+R. An entry without a key gets an empty sequence, which means no shortcut.
QKeySequence keyOf(const ZVViewMenuEntry& entry)
{
    if (entry.key.empty())
        return QKeySequence();
    // Command is the Super key here.
    int combined = 0;
    if (entry.modifiers & ZVViewMenuEntry::kCommand)
        combined |= Qt::META;
    if (entry.modifiers & ZVViewMenuEntry::kControl)
        combined |= Qt::CTRL;
    if (entry.modifiers & ZVViewMenuEntry::kOption)
        combined |= Qt::ALT;
    // The letter is parsed as a sequence of its own to get its key code, which is then joined with
    // the modifier bits.
    return QKeySequence(combined | QKeySequence(QString::fromStdString(entry.key).toUpper())[0].key());
}

} // namespace

// Appends to the menu without clearing it, so a caller that refills a menu clears it first.
// Entries with items become submenus through recursion.
void ZVMainWindowFillViewMenu(QMenu* menu, const std::vector<ZVViewMenuEntry>& entries)
{
    for (const ZVViewMenuEntry& entry : entries) {
        if (entry.separator) {
            menu->addSeparator();
            continue;
        }
        // A submenu's own entry gives just its title; its tag, shortcut and state are not used.
        if (!entry.items.empty()) {
            QMenu* sub = menu->addMenu(QString::fromStdString(entry.title));
            ZVMainWindowFillViewMenu(sub, entry.items);
            continue;
        }
        QAction* action = menu->addAction(QString::fromStdString(entry.title));
        action->setData(entry.tag);
        action->setShortcut(keyOf(entry));
        // An entry is checkable only while it is checked, so unchecked ones look like plain
        // commands. A change of state needs the menu to be filled again.
        action->setCheckable(entry.checked);
        action->setChecked(entry.checked);
        action->setEnabled(entry.enabled);
        // The tag is copied for the handler, because the entries may be a temporary list that is
        // long gone when the user clicks. The command service is looked up at the click, and
        // without one nothing happens.
        const int32_t tag = entry.tag;
        QObject::connect(action, &QAction::triggered, menu, [tag] {
            if (NSmartPtr<MZVMenuActions> actions = MZVMenuActions::shared())
                actions->performAction(tag);
        });
    }
}

ZVMainWindow::ZVMainWindow(ZVMainWindowControllerCore* controller, QWidget* parent)
    : QMainWindow(parent)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("ZVMainWindow"));
    if (!NSharedBoolSetting("mac.showMainWindowTitle"))
        NLog(kTag, this, kNLogDebug, "title hidden.");
}

ZVMainWindow::~ZVMainWindow()
{
    NLog(kTag, this, kNLogDebug, "dealloc.");
}

ZVServerListView* ZVMainWindow::serverListView() const
{
    // Null after cleanup() has dropped the controller; callers must check.
    return m_controller != nullptr ? m_controller->serverListView() : nullptr;
}

// Must run once before the window is used. The sidebar and the server list come first because the
// split view is built from them; the menus must exist before updateControlStates() at the end can
// fill them.
void ZVMainWindow::initialize()
{
    auto* content = new QWidget(this);
    content->setObjectName(QStringLiteral("ZVMainWindowContentView"));
    content->setAutoFillBackground(true);
    QPalette palette = content->palette();
    palette.setColor(QPalette::Window, ZVColor::sidebarSelectedRowColor(ZVColor::isDarkTheme()));
    content->setPalette(palette);

    m_sidebar = new ZVSidebarViewController(m_controller);
    m_sidebar->setDelegate({ [this] { return serverListView(); },
        [this](const NString* uid) {
            // While the sidebar loads or reloads, its selection reports are dropped; otherwise
            // they would switch the pane and overwrite the saved "lastScannerUID".
            if (!m_reloading)
                sidebarDidSelectItem(uid);
        } });
    m_serverList = new ZVServerListViewController(m_controller);
    m_serverList->setObjectName(QStringLiteral("ZVServerListPane"));
    m_serverList->setMinimumWidth(int(ZVSplitViewModel::kRightMinWidth));
    m_serverList->setSelectionChangedHandler([this](const NArray* uids) { serverListSelectionChanged(uids); });
    m_serverList->setReloadHandler([this] {
        reloadServerList();
        updateControlStates();
    });
    m_cloudPane = new ZVCloudViewController;
    m_cloudPane->setMinimumWidth(int(ZVSplitViewModel::kRightMinWidth));
    m_cloudPane->hide();
    m_qcPane = new ZVQCViewController;
    m_qcPane->setMinimumWidth(int(ZVSplitViewModel::kRightMinWidth));
    // The history is read from the controller at each request, so the pane needs no copy, and
    // after cleanup() it gets a null array.
    m_qcPane->setHistorySource([this]() -> NSmartPtr<NArray> {
        return m_controller != nullptr ? NSmartPtr<NArray>(m_controller->serverList()->quickConnectHistory())
                                       : NSmartPtr<NArray>();
    });
    m_qcPane->hide();

    m_splitView = new ZVSplitView(m_sidebar, m_serverList, content);
    m_splitView->setDelegate([this](ZVSplitView*) { splitViewLeftViewVisibilityChanged(); });
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_splitView);
    setCentralWidget(content);
    // The panes the split view does not show at the moment are kept by it.
    m_cloudPane->setParent(m_splitView);
    m_qcPane->setParent(m_splitView);
    // A child that was hidden explicitly stays hidden when its parent is shown, so these two do
    // not appear along with the window.
    m_cloudPane->hide();
    m_qcPane->hide();

    m_viewMenu = new QMenu(QStringLiteral("View"), this);
    m_actionsMenu = new QMenu(QStringLiteral("Actions"), this);
    setProperty("zvViewMenu", QVariant::fromValue(m_viewMenu));
    setProperty("zvActionsMenu", QVariant::fromValue(m_actionsMenu));

    // Loading may select a row, which must not count as the user's choice.
    m_reloading = true;
    m_sidebar->loadView();
    m_reloading = false;
    updateControlStates();
}

void ZVMainWindow::cleanup()
{
    NLog(kTag, this, kNLogInfo, "cleanup.");
    // Set before the panes are cleaned up, so that a selection or focus report during the cleanup
    // does not rebuild the menus.
    m_isDying = true;
    if (m_serverList != nullptr)
        m_serverList->cleanup();
    if (m_sidebar != nullptr)
        m_sidebar->cleanup();
    // Dropped last, after the list and the sidebar have let go; from here on the null checks stop
    // calls that need the controller.
    m_controller = nullptr;
}

bool ZVMainWindow::event(QEvent* event)
{
    // Becoming active rebuilds the menus, since settings or rows may have changed meanwhile. The
    // event goes on to the base class in both cases.
    if (event->type() == QEvent::WindowActivate) {
        NLog(kTag, this, kNLogDebug, "became key.");
        updateControlStates();
    } else if (event->type() == QEvent::WindowDeactivate && m_serverList != nullptr) {
        m_serverList->windowDidResignKey();
    }
    return QMainWindow::event(event);
}

// ---- settings

void ZVMainWindow::updateAppSettings(bool isInitial)
{
    // Applies the settings in an order that matters: sorting first, while the previous view mode
    // is still known, then the sidebar and the list, and at the end the reload, the minimum size
    // and the menus, which depend on the results.
    NLog(kTag, this, kNLogDebug, "app settings changed, isInitial: %d.", int(isInitial));
    const int32_t sortType = NSharedIntSetting("mac.serversSortType");
    const int32_t viewMode = NSharedIntSetting("mac.serverListMode");
    m_serverListViewMode = viewMode;
    // m_listViewMode still holds the mode of the last run here, so old and new can be compared. It
    // is replaced further down; doing that earlier would hide a change of mode.
    if (ZVMainWindowShouldResort(isInitial, sortType, m_serverListSortType, m_listViewMode, viewMode)) {
        m_serverListSortType = sortType;
        const ZVServerListSortOrder order = ZVServerListSortOrderFor(sortType, viewMode);
        // A combination without a valid order leaves the list's present sorting in place.
        if (order.valid && serverListView() != nullptr)
            serverListView()->setSorting(order.key, order.descending);
    }
    if (m_splitView != nullptr) {
        switch (ZVMainWindowSidebarChange(
            isInitial, NSharedBoolSetting("mac.showScannerList"), m_splitView->isLeftViewHidden())) {
        case ZVSidebarChange::Show:
            m_splitView->setLeftViewHidden(false);
            // The saved width is applied after the sidebar is shown again, so it returns with the
            // width it was stored with.
            m_splitView->setDividerPosition(NSharedIntSetting("mac.scannerPanelWidth"));
            break;
        case ZVSidebarChange::Hide:
            m_splitView->setLeftViewHidden(true);
            break;
        case ZVSidebarChange::None:
            break;
        }
    }
    if (isInitial) {
        // Read from the settings at the start only; later the pane's own width counts, and
        // storeSettings() writes it back.
        m_actionsPanelWidth = NSharedIntSetting("mac.actionsPanelWidth");
        NLog(kTag, this, kNLogDebug, "actions panel width: %d.", m_actionsPanelWidth);
        if (m_serverList != nullptr)
            m_serverList->setActionsPanelWidth(m_actionsPanelWidth);
    }
    if (m_serverList != nullptr) {
        m_serverList->setViewMode(viewMode);
        m_serverList->reloadSortSettings();
        m_serverList->appSettingsChanged();
    }
    m_listViewMode = viewMode;
    // The menus come after the reload because the View menu's state includes whether the list has
    // rows. The minimum size comes after the sidebar has been shown or hidden.
    reloadServerList();
    applyMinimumSize();
    updateControlStates();
}

void ZVMainWindow::storeSettings()
{
    // A hidden sidebar has no useful width, so the stored one is written back: with 220 saved and
    // the sidebar hidden, 220 stays saved for the next time it is shown.
    const int32_t sidebar = m_sidebar != nullptr && m_splitView != nullptr && !m_splitView->isLeftViewHidden()
        ? m_splitView->leftWidth()
        : NSharedIntSetting("mac.scannerPanelWidth");
    if (m_serverList != nullptr)
        m_actionsPanelWidth = int32_t(m_serverList->actionsPaneWidth());
    NLog(kTag, this, kNLogDebug, "scanner panel: %d, actions panel: %d.", sidebar, m_actionsPanelWidth);
    NAppSettings::setInt(settings(), NSTR("mac.scannerPanelWidth"), sidebar);
    NAppSettings::setInt(settings(), NSTR("mac.actionsPanelWidth"), m_actionsPanelWidth);
    (void)settings()->synchronize();
}

QSize ZVMainWindow::minimumContentSize() const
{
    // Without a split view the sidebar counts as hidden and the right side as 0 wide, which the
    // floor of 600 below then replaces.
    const bool sidebarShown = m_splitView != nullptr && !m_splitView->isLeftViewHidden();
    QWidget* right = m_splitView != nullptr ? m_splitView->rightView() : nullptr;
    // Takes the larger of the width set on the pane and the one its layout needs. A result of 500
    // is raised to 600 in the next step, while 700 stays 700.
    const int rightMinimum = right != nullptr ? std::max(right->minimumWidth(), right->minimumSizeHint().width()) : 0;
    const ZVWindowMinimum minimum = ZVMainWindowMinimumSize(
        sidebarShown, int32_t(ZVSplitViewModel::kLeftMinWidth), std::max(rightMinimum, 600), 0, 0);
    return QSize(minimum.width, minimum.height);
}

void ZVMainWindow::applyMinimumSize()
{
    // Taller bars make the layout's own minimum taller; the width is the panes'.
    const QSize content = minimumContentSize();
    setMinimumSize(content.width(), content.height());
}

// The setting says "shown" and the view says "hidden", so differing values mean that they agree.
// With the setting true and the sidebar visible (hidden false) nothing more happens. If the user
// collapses it, both are true and the hide command runs to update the setting. This also keeps a
// change made by updateAppSettings() from issuing a command again.
void ZVMainWindow::splitViewLeftViewVisibilityChanged()
{
    applyMinimumSize();
    const bool hidden = m_splitView->isLeftViewHidden();
    // Only when the setting is out of date: the command updates it.
    if (NSharedBoolSetting("mac.showScannerList") != hidden)
        return;
    if (NSmartPtr<MZVMenuActions> actions = MZVMenuActions::shared())
        actions->performAction(hidden ? ZVMainWindowCommand::kHideSidebar : ZVMainWindowCommand::kShowSidebar);
}

// ---- menus

void ZVMainWindow::updateControlStates()
{
    // After cleanup() has begun the menus are left as they are.
    if (m_isDying)
        return;
    updateViewMenu();
    updateActionsMenu();
}

void ZVMainWindow::updateViewMenu()
{
    if (m_viewMenu == nullptr)
        return;
    ZVViewMenuState state;
    state.viewMode = NSharedIntSetting("mac.serverListMode");
    state.sortType = NSharedIntSetting("mac.serversSortType");
    state.showScannerList = NSharedBoolSetting("mac.showScannerList");
    state.showOSColumn = NSharedBoolSetting("isShowingOSColumn");
    state.showUsernameColumn = NSharedBoolSetting("isShowingUsernameColumn");
    state.showProtocolsColumn = NSharedBoolSetting("isShowingProtocolsColumn");
    state.hasRows = hasRows();
    // The menu is emptied and built anew from the current settings. Its old actions are deleted by
    // this, so pointers to them must not be kept across an update.
    m_viewMenu->clear();
    ZVMainWindowFillViewMenu(m_viewMenu, ZVMainWindowViewMenu(state));
    // Told after the filling, so that the menu bar picks up the new entries.
    if (ZVMainMenu* menu = ZVMainMenu::current())
        menu->windowMenusChanged(this);
}

void ZVMainWindow::updateActionsMenu()
{
    if (m_actionsMenu == nullptr)
        return;
    m_actionsMenu->clear();
    // The list pane adds the actions for its selection; without the pane the menu stays empty.
    if (m_serverList != nullptr)
        m_serverList->fillActionsMenu(m_actionsMenu);
    // The menu bar shows this selection's actions, not the one before.
    if (ZVMainMenu* menu = ZVMainMenu::current())
        menu->windowMenusChanged(this);
}

// ---- sidebar

NSmartPtr<NString> ZVMainWindow::selectedSidebarUid() const
{
    return m_sidebar != nullptr ? m_sidebar->selectedUid() : nullptr;
}

NSmartPtr<ZVNetScanner> ZVMainWindow::currentScanner() const
{
    // With no selected row or no controller there is no scanner, and callers get null.
    NSmartPtr<NString> uid = selectedSidebarUid();
    if (uid == nullptr || m_controller == nullptr)
        return nullptr;
    return m_controller->serverList()->scannerByUid(uid);
}

void ZVMainWindow::reloadScannerList()
{
    if (m_sidebar == nullptr || m_controller == nullptr)
        return;
    // A reload may move the selection while the rows are rebuilt; the flag keeps that from
    // switching the pane or being saved.
    m_reloading = true;
    m_sidebar->reloadScannerList();
    m_reloading = false;
}

void ZVMainWindow::selectSidebarItem(const NString* uid)
{
    // m_reloading is not set here, so a selection the sidebar reports in answer is handled like a
    // click.
    if (m_sidebar != nullptr)
        m_sidebar->selectItem(uid);
}

void ZVMainWindow::updateSidebarCell(ZVNetScannerView* view)
{
    if (m_sidebar != nullptr)
        m_sidebar->updateCellForScannerView(view);
}

void ZVMainWindow::selectScanner(ZVNetScanner* scanner)
{
    if (scanner != nullptr)
        selectSidebarItem(scanner->uid());
}

// The uid decides the right pane: the cloud row, the quick connect row, or else the server list
// filled by the scanner with that uid. The menus follow after the switch because they depend on
// the pane's rows and selection, and then the uid is saved, whichever row it was.
void ZVMainWindow::sidebarDidSelectItem(const NString* uid)
{
    NLog(kTag, this, kNLogDebug, "sidebar: selected item: %N.", uid);
    const QString text = QStringFromNString(uid);
    // Choosing another row gives up the wait for a login that may still be going on in the
    // browser.
    if (text != kCloudUid)
        ZVApplicationDelegate::endWebLogin();
    if (text == kCloudUid) {
        // The flag and the right view must be set before updateCloudPane(), since startLoginPage()
        // tests both to decide whether to wait for the login.
        m_loginAsked = true;
        m_splitView->setRightView(m_cloudPane);
        ZVNetScannerInet* cloud = m_controller != nullptr ? m_controller->serverList()->inetScanner() : nullptr;
        // Without a scanner the status is 0, which leads to the login page. If the controller is
        // missing too, there is no address and the pane shows "Server error: bad page URL".
        updateCloudPane(cloud != nullptr ? int32_t(cloud->status()) : 0);
    } else if (text == kQuickConnectUid) {
        m_splitView->setRightView(m_qcPane);
    } else {
        m_splitView->setRightView(m_serverList);
        if (m_controller != nullptr) {
            // Filling the list for another scanner changes its selection; the flag keeps that from
            // overwriting the saved "lastServerUids".
            m_listReloading = true;
            m_serverList->setScanner(m_controller->serverList()->scannerByUid(uid));
            m_listReloading = false;
        }
    }
    updateControlStates();
    NLog(kTag, this, kNLogDebug, "saving last sidebar item: [%N].", uid);
    settings()->setObjectForKey(const_cast<NString*>(uid), NSTR("lastScannerUID"));
    (void)settings()->synchronize();
}

void ZVMainWindow::updateCloudPane(int32_t status)
{
    if (m_sidebar != nullptr)
        m_sidebar->updateCloudControl(status);
    // Signed in (or signing out): the login page waits no more, and one loaded again after the sign-out waits only
    // once the user asks for it.
    if (status == 3 || status == 4) {
        ZVApplicationDelegate::endWebLogin();
        m_loginAsked = false;
    }
    if (m_cloudPane == nullptr)
        return;
    // A missing address becomes a status text. The login page goes through startLoginPage(), which
    // may start waiting for the browser; the start page is just loaded.
    auto startPage = [this](NSmartPtr<NString> url, bool isLogin) {
        if (url == nullptr)
            m_cloudPane->showStatusString(QStringLiteral("Server error: bad page URL"));
        else if (isLogin)
            startLoginPage(url);
        else
            m_cloudPane->startWebView(url);
    };
    // Status 4 has already ended the login wait above and now shows the spinner. Status 3 did the
    // same and loads the start page. A value without a case, such as 7, goes on to the status text
    // below.
    switch (status) {
    case 2:
    case 4:
    case 5:
    case 6:
    case 12:
        m_cloudPane->showSpinner();
        return;
    case 0:
    case 1:
    case 13:
        startPage(m_controller != nullptr ? m_controller->cloudLoginUrl() : nullptr, true);
        return;
    case 3:
        startPage(m_controller != nullptr ? m_controller->cloudStartPageUrl() : nullptr, false);
        return;
    default:
        break;
    }
    NSmartPtr<NString> text = ZVNetScannerInet::statusText(uint32_t(status));
    // A status that has no text of its own still shows something.
    m_cloudPane->showStatusString(text != nullptr ? QStringFromNString(text) : QStringLiteral("Server error"));
}

// The page is loaded in any case, but the wait needs both a login the user asked for and the cloud
// pane on screen. With m_loginAsked false, as after a sign-out, the page loads and nothing waits.
void ZVMainWindow::startLoginPage(const NString* url)
{
    m_cloudPane->startLogin(url);
    // A login page on screen may finish in the user's browser: its hand-over then comes back from outside. One
    // loaded behind the computer list waits for nobody.
    if (m_loginAsked && m_splitView != nullptr && m_splitView->rightView() == m_cloudPane)
        ZVApplicationDelegate::beginWebLogin();
}

void ZVMainWindow::showCloudPane(const NString* url)
{
    if (m_cloudPane == nullptr)
        return;
    // Calling this counts as the user asking for the login, so a login page loaded later by
    // updateCloudPane() may wait for the browser.
    m_loginAsked = true;
    // The cloud login's page: its tokens are taken.
    if (url != nullptr)
        m_cloudPane->startLogin(url);
    else
        m_cloudPane->showStatusString(QStringLiteral("Server error: bad page URL"));
    m_splitView->setRightView(m_cloudPane);
    // The row is selected after the pane is in place, so the sidebar matches what is shown. If the
    // sidebar reports the selection, sidebarDidSelectItem() sets the same pane and updates it from
    // the scanner's status.
    selectSidebarItem(NString::stringWithUTF8String("CLOUD_MAIN"));
}

// ---- server list

void ZVMainWindow::reloadServerList()
{
    if (m_serverList == nullptr || m_controller == nullptr || serverListView() == nullptr)
        return;
    // Selection changes during the reload come from rebuilt rows and are ignored by
    // serverListSelectionChanged().
    m_listReloading = true;
    m_serverList->reloadServerList();
    m_listReloading = false;
}

bool ZVMainWindow::hasRows() const
{
    return m_serverList != nullptr && !m_serverList->cellData().empty();
}

void ZVMainWindow::selectServers(const NArray* serverUids)
{
    if (m_serverList == nullptr)
        return;
    // The restoration of the saved selection is the first change: it is not written back.
    m_serverList->selectServers(serverUids);
}

NSmartPtr<NArray> ZVMainWindow::selectedServerUids() const
{
    // Callers get an empty array here, not null.
    if (m_serverList == nullptr)
        return NMutableArray::array();
    return m_serverList->selectedServerUIDs();
}

// Refreshes the menus and saves the selection, except while something is loading. Such changes
// return before the first-change flag is touched, so they do not use it up.
void ZVMainWindow::serverListSelectionChanged(const NArray* uids)
{
    if (m_reloading || m_listReloading)
        return;
    updateControlStates();
    // The first change that gets this far updates the menus but is not saved; the second and later
    // ones are. A null selection is stored as an empty array, which clears the saved one.
    if (!m_skipFirstSelectionChange) {
        NSmartPtr<NArray> selected = uids != nullptr ? NSmartPtr<NArray>(const_cast<NArray*>(uids))
                                                     : NSmartPtr<NArray>(NMutableArray::array());
        settings()->setObjectForKey(selected, NSTR("lastServerUids"));
        (void)settings()->synchronize();
    }
    m_skipFirstSelectionChange = false;
}

void ZVMainWindow::focusOnList()
{
    if (m_serverList != nullptr)
        m_serverList->focusOnList();
}

// The list does not keep its scroll position: the window stores and restores what it gets.
double ZVMainWindow::scrollViewOffset() const
{
    // A constant, so a stored offset is 0 as well, and scrollViewTo() ignores what it is given.
    return 0;
}

void ZVMainWindow::scrollViewTo(double)
{
}

// ---- renaming in place: Return commits, Escape puts the old name back (the view's own editor does both)

void ZVMainWindow::renameCurrentScanner()
{
    // Only starts the editing in the sidebar; without a sidebar nothing happens.
    if (m_sidebar != nullptr)
        m_sidebar->scannerListRenameAction();
}

void ZVMainWindow::renameCurrentServer()
{
    if (m_serverList != nullptr)
        m_serverList->renameCurrentServer();
}
