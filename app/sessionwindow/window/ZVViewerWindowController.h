// The window of one remote display: a QMainWindow tagged "ZVViewerWindow" whose central widget is the renderer
// view, with a toolbar slot, the remote proportions kept while the user resizes, full screen, the close question,
// the title and the frame recorded for the window-state dictionary. Main thread only.
#pragma once

// The engine's headers come before Qt's: Qt's keyword macros ("slots") would rewrite them.
#include "CvShared/core/NDictionary.h"
#include "app/sessionwindow/window/ZVPlayerPanel.h"
#include "app/sessionwindow/window/ZVViewerWindowRules.h"
#include "viewer/qt/ZVViewerRendererViewOpenGL.h"
// After the engine's headers, since it brings in Qt's.
#include "app/sessionwindow/window/ZVViewerToolbarController.h"
#include "app/sessionwindow/window/ZVViewerWindowAspectHints.h"
#include "app/shell/ZVMainMenu.h"
// clang-format off
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QDialog>
#include <QToolBar>
#include <memory>
#include <optional>
#include <string>
#include <vector>
// clang-format on

class ZVCocoaViewer;
class ZVGLViewRenderer;
class ZVViewerWindowController;

class ZVViewerWindow final : public QMainWindow, public ZVFullScreenWindow {
public:
    explicit ZVViewerWindow(ZVViewerWindowController* controller);
    void detach() { m_controller = nullptr; }
    // Null once the window closed.
    ZVViewerWindowController* controller() const { return m_controller; }
    // The active window when it is a session window.
    static ZVViewerWindow* keyWindow();
    // Every session window that shows, of every session.
    static std::vector<ZVViewerWindow*> shownWindows();
    // The View and Actions menus the main menu takes from this window while it is the active one; made on first
    // use.
    QMenu* viewMenu();
    QMenu* actionsMenu();

    // ZVFullScreenWindow
    void toggleFullScreen() override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    QMenu* sessionMenu(QPointer<QMenu>& menu, const char* property);

    ZVViewerWindowController* m_controller;
    QPointer<QMenu> m_viewMenu;
    QPointer<QMenu> m_actionsMenu;
};

class ZVViewerWindowController final : public ZVViewerDelegate {
public:
    // The frame is the content rectangle in the rules' coordinates.
    ZVViewerWindowController(ZVCocoaViewer* viewer, const NRect& initialContentRect);
    ~ZVViewerWindowController() override;

    ZVCocoaViewer* viewer() const { return m_viewer; }
    // The renderer view on the OpenGL back-end; without one the viewer hears of the error.
    void createRendererView(ZVGLViewRenderer* renderer, bool isPlayer);
    void cleanup();

    ZVViewerWindow* window() const { return m_window; }
    ZVViewerRendererViewProtocol* rendererView() const { return m_view.data(); }
    ZVViewerRendererViewOpenGL* openGLView() const { return m_view.data(); }
    QToolBar* toolbar() const { return m_toolbar; }
    ZVViewerToolbarController* toolbarController() const { return m_toolbarController.get(); }
    // A new model for the toolbar; the window takes the toolbar again when the controller built a new one.
    void setToolbarModel(NDictionary* model);
    void updateRecControl(const QString& text) { m_toolbarController->updateRecControl(text); }
    // The print sheet on this window; its answer goes to the viewer's printSheetFinished.
    void showPrintDialog(const std::vector<std::string>& printerNames, const std::string& documentTitle);
    QDialog* printSheet() const { return m_printSheet; }
    // A playback window's player panel: made with the first state once the renderer has its render manager,
    // then shown in the renderer's scene and given every state.
    void updatePlayerPanel(const NDictionary* state);
    ZVPlayerPanel* playerPanel() const { return m_playerPanel.get(); }
    bool hasLayers() const { return m_view != nullptr && m_view->hasLayers(); }
    bool isPresented() const { return m_presented; }
    void setIsPresented(bool presented) { m_presented = presented; }
    bool isFullscreen() const;
    bool isMinimised() const;
    float contentAspectRatio() const { return m_aspectRatio; }
    const std::string& windowTitle() const { return m_title; }
    int64_t displayIndex() const { return m_displayIndex; }
    void setDisplay(int64_t index) { m_displayIndex = index; }

    // The six numbers of the last windowed placement.
    NSmartPtr<NMutableDictionary> windowState() const;
    void storeCurrentWindowState();
    // Places the window at a frame in the rules' coordinates and lays it out; a default frame is the view's size,
    // the window grows by its bars around it and is centred on the primary screen.
    void setFrame(const NRect& frame, bool isDefault);
    // Once shown: the window grows by what it holds beside the view (the menu bar the desktop has no global place
    // for, a toolbar), so that the view keeps the content size it was given.
    void keepContentSize(const NSize& content);
    // A window placed at its default frame moves on from where another session window already starts.
    void cascade();
    void applyKeptContentSize();
    NSize contentSize() const;
    // What the window holds beside the view (the menu bar, a shown toolbar), laid out as it stands.
    NSize barsSize();

    void setWindowTitle(const std::string& title);
    void setWindowTitleFor(
        const std::string& name, const std::string& protocol, const std::optional<std::string>& extra, int64_t number);
    void updateWindowTitle();
    void setFullscreen(bool on);
    void setViewAutofitted();
    void setViewerSize(double width, double height);
    // Asks about a live session before the window goes; true when it may close.
    bool shouldClose();
    // Closes without asking, as closing the session's other windows does.
    void closeWindow();
    // The lock-message prompt on this window; its answer goes to the viewer.
    void requestLockMessage();

    // ZVViewerDelegate
    void setContentAspectRatio(float ratio) override;
    void resizeWindowWithAspect() override;
    void resizeWindowWithAspectForceFit() override;
    bool resizeWindowWithContentSize(double width, double height, bool forceFit) override;
    void setZoomControlStates(bool oneToOneEnabled, bool fitEnabled) override;
    bool providesResizeHints() override;
    void copyConnectionInfo() override;
    void performAction(const char* action) override;
    void showObservingNotifiers() override;
    void setLastString(const std::string& text) override { m_lastString = text; }

    // Window events, from the window.
    void windowResized();
    void windowMoved();
    void windowIdChanged();
    void windowWillClose();
    void windowStateChanged(Qt::WindowStates old, Qt::WindowStates now);
    void windowActivationChanged(bool active);
    void composingText(const QString& preedit);

    // The rules' coordinates of the primary screen: its height and visible area, and every screen.
    static double primaryScreenHeight();
    static NRect primaryVisibleArea();
    static std::vector<NRect> screenRects();

private:
    void resizeWithAspect(bool forceFit);
    void applyMinimumSize(const NSize& size);
    // The proportions for the window manager: while aspect resizing is on and the window is not full screen.
    void updateAspectHints();
    NRect frameInRules() const;
    void layOut();

    ZVCocoaViewer* m_viewer;
    QPointer<ZVViewerWindow> m_window;
    std::unique_ptr<ZVViewerToolbarController> m_toolbarController;
    // The toolbar installed in the window; the window owns it.
    QToolBar* m_toolbar = nullptr;
    QPointer<QDialog> m_printSheet;
    NSmartPtr<ZVPlayerPanel> m_playerPanel;
    // Owned by the window, as its central widget.
    QPointer<ZVViewerRendererViewOpenGL> m_view;
    NRect m_initialContentRect;
    float m_aspectRatio = 0;
    bool m_viewAutofitted = false;
    bool m_fullscreen = false;
    bool m_presented = false;
    bool m_correcting = false;
    bool m_closing = false;
    bool m_toolbarWasVisible = false;
    // The frame before full screen, given back on leaving it: hiding the toolbar lets the proportions shorten the
    // window first, and the frame restored by the window manager would then be that shorter one.
    QRect m_frameBeforeFullscreen;
    ZVViewerWindowRules::ViewerSizeReporter m_sizeReporter;
    std::string m_title;
    NRect m_currentWindowFrame {};
    NSize m_currentContentSize {};
    std::string m_lastString = " ";
    int64_t m_displayIndex = 0;
    std::optional<NSize> m_keptContentSize;
    QSize m_keptWindowSize;
    std::unique_ptr<ZVViewerWindowAspectHints> m_aspectHints;
};
