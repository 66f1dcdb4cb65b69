// Builds and runs the main window: its size limits and saved frame, the toolbar with the sidebar toggle, the
// new-connection menu, the view-mode selector and the search field that filters the server list; which sidebar
// item and computers are selected when it is first shown, and how the panes follow the stored scanners, the
// computers of one scanner and the cloud account.
#pragma once

#include <QObject>
#include <QPointer>
#include <string>

#include "CvShared/text/NString.h"

class QActionGroup;
class QLineEdit;
class QMenu;
class QToolBar;
class QToolButton;
class ZVMainWindow;
class ZVMainWindowControllerCore;
class ZVNetScannerInet;
class ZVNetScannerView;

class ZVMainWindowControllerQt final : public QObject {
    Q_OBJECT
public:
    explicit ZVMainWindowControllerQt(ZVMainWindowControllerCore* controller);
    ~ZVMainWindowControllerQt() override;

    // Built on the first call.
    ZVMainWindow* window();
    void detachWindow();
    void activate();
    void storeSettings();
    void searchServersAction();
    void updateAppSettings(bool isInitial);
    // The chat's unread badge ("" for none) in the window's title.
    void setBadgeLabel(const std::string& label);

    void selectInitialScanner();
    void connectionStateChanged();
    void renameScannerAction();
    void refreshScannerAction();
    void logoutScannerAction();
    void renameServerAction();
    void serverListDidUpdateScannerView(ZVNetScannerView* view);
    void serverListDidUpdateStoredScannerList();
    void serverListDidUpdateCloudScanner(ZVNetScannerInet* list);

    void toggleSidebarAction();
    void newConnectionAction();
    void serverListViewChanged(int mode);
    void searchTextChanged(const QString& text);
    void windowWillClose();

    QToolBar* toolbar() const { return m_toolbar; }
    QLineEdit* searchField() const { return m_searchField; }
    QMenu* viewModeMenu() const { return m_viewModeMenu; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void loadWindow();
    void buildToolbar();
    void saveFrame();

    ZVMainWindowControllerCore* m_controller;
    QPointer<ZVMainWindow> m_window;
    std::string m_badgeLabel;
    QToolBar* m_toolbar = nullptr;
    QToolButton* m_sidebarButton = nullptr;
    QToolButton* m_newConnectionButton = nullptr;
    QActionGroup* m_viewSelector = nullptr;
    QMenu* m_viewModeMenu = nullptr;
    QMenu* m_newConnectionMenu = nullptr;
    QLineEdit* m_searchField = nullptr;
    bool m_shouldSelectInitialScanner = true;
};
