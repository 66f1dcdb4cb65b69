// The main window "Computer List": the sidebar and the right pane side by side in the split view, the settings
// turned into the panes' state (view mode, sort order, sidebar and widths), the View menu handed to the menu bar,
// and the last sidebar item and computers remembered.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/text/NString.h"

class QLabel;
class QMenu;
class ZVCloudViewController;
class ZVMainWindowControllerCore;
class ZVNetScanner;
class ZVQCViewController;
class ZVNetScannerView;
class ZVServerListView;
class ZVSidebarViewController;
class ZVSplitView;
class ZVServerListViewController;

struct ZVViewMenuEntry;

// The View menu's entries as actions; choosing one performs its command through the menu controller.
void ZVMainWindowFillViewMenu(QMenu* menu, const std::vector<ZVViewMenuEntry>& entries);

class ZVMainWindow final : public QMainWindow {
    Q_OBJECT
public:
    explicit ZVMainWindow(ZVMainWindowControllerCore* controller, QWidget* parent = nullptr);
    ~ZVMainWindow() override;

    void initialize();
    void cleanup();
    void updateAppSettings(bool isInitial);
    void storeSettings();
    void updateControlStates();
    void updateViewMenu();
    void updateActionsMenu();

    // The sidebar: the uid of the selected item, the scanner it names.
    NSmartPtr<NString> selectedSidebarUid() const;
    NSmartPtr<ZVNetScanner> currentScanner() const;
    void selectSidebarItem(const NString* uid);
    void selectScanner(ZVNetScanner* scanner);
    void reloadScannerList();
    void sidebarDidSelectItem(const NString* uid);
    // A scanner view changed: its row's count in the sidebar.
    void updateSidebarCell(ZVNetScannerView* view);

    // The server list.
    void reloadServerList();
    void selectServers(const NArray* serverUids);
    NSmartPtr<NArray> selectedServerUids() const;
    void focusOnList();
    double scrollViewOffset() const;
    void scrollViewTo(double offset);
    bool hasRows() const;

    void renameCurrentScanner();
    void renameCurrentServer();
    void updateCloudPane(int32_t status);
    void showCloudPane(const NString* url);

    ZVSplitView* splitView() const { return m_splitView; }
    ZVSidebarViewController* sidebar() const { return m_sidebar; }
    ZVServerListViewController* serverListWidget() const { return m_serverList; }
    QMenu* viewMenu() const { return m_viewMenu; }
    ZVCloudViewController* cloudPane() const { return m_cloudPane; }
    ZVQCViewController* qcPane() const { return m_qcPane; }
    int32_t appliedSortType() const { return m_serverListSortType; }
    int32_t viewMode() const { return m_serverListViewMode; }
    // The smallest content the panes need; never below 800 x 250.
    QSize minimumContentSize() const;

protected:
    bool event(QEvent* event) override;

private:
    // The login page in the cloud pane; on screen, its hand-over is awaited from outside as well.
    void startLoginPage(const NString* url);
    ZVServerListView* serverListView() const;
    void splitViewLeftViewVisibilityChanged();
    void serverListSelectionChanged(const NArray* uids);
    void applyMinimumSize();

    ZVMainWindowControllerCore* m_controller;
    ZVSplitView* m_splitView = nullptr;
    ZVSidebarViewController* m_sidebar = nullptr;
    ZVServerListViewController* m_serverList = nullptr;
    ZVCloudViewController* m_cloudPane = nullptr;
    ZVQCViewController* m_qcPane = nullptr;
    QMenu* m_viewMenu = nullptr;
    QMenu* m_actionsMenu = nullptr;
    int32_t m_serverListSortType = -1;
    int32_t m_serverListViewMode = 1;
    int32_t m_listViewMode = -1;
    int32_t m_actionsPanelWidth = 200;
    bool m_skipFirstSelectionChange = true;
    bool m_isDying = false;
    bool m_reloading = false;
    // Changes of the list's selection made by the window itself are not remembered.
    bool m_listReloading = false;
    // The user asked for the cloud pane since the account last signed in: a login page shown there waits for its
    // hand-over from outside.
    bool m_loginAsked = true;
};
