// The multi-viewer's window: the grid view as its central widget, the toolbar, the prompt sheet and the options
// sheet. It forwards toolbar state to the toolbar, turns each prompt request into a sheet and each answer into
// the controller's dictionary for the bridge, and keeps the title: product name, item count and, while a prompt
// is up, "NAME: KIND". Main thread only.
#pragma once

#include <QMainWindow>
#include <QPointer>

#include "CvShared/core/NDictionary.h"
#include "viewer/multiviewer/qt/ZVMVOptionsSheetController.h"
#include "viewer/multiviewer/qt/ZVMVSheetController.h"
#include "viewer/multiviewer/qt/ZVMVToolbarController.h"
#include "viewer/multiviewer/qt/ZVMVWindowEvents.h"

class ZVMVWindowController final : public QMainWindow, public ZVMVSheetDelegate, public ZVMVOptionsSheetDelegate {
public:
    explicit ZVMVWindowController(ZVMVWindowEvents* viewer);
    ~ZVMVWindowController() override;

    // The title's extra text; null or empty for none.
    void setWindowTitleExtra(const QString& extra);
    QString windowTitleExtra() const { return m_windowTitleExtra; }
    void setItemCount(int32_t count);
    void setShowSkipButton(bool show);

    void requestSecurityType(NDictionary* request);
    void requestSessionSelect(NDictionary* request);
    void requestSSHKeyPassphrase(NDictionary* request);
    void requestSSHPassword(NDictionary* request);
    void requestZVPAuthType(NDictionary* request);
    void requestZVPSessionSelect(NDictionary* request);
    // The shown prompt went away unanswered: the sheet closes and nothing is delivered.
    void dismissSheet();
    void showNotice(const QString& title, const QString& message);
    void showOptionsSheet(NDictionary* properties);

    void setSlideshowEnabled(bool enabled) { m_toolbarController->setSlideshowEnabled(enabled); }
    void setSlideshowPlaying(bool playing) { m_toolbarController->setSlideshowPlaying(playing); }
    void setObserveEnabled(bool observe, bool control, bool curtain)
    {
        m_toolbarController->setObserveEnabled(observe, control, curtain);
    }
    void setRemoveEnabled(bool enabled) { m_toolbarController->setRemoveEnabled(enabled); }
    void setItemWidth(double width) { m_toolbarController->setItemWidth(width); }
    void setQuality(int32_t quality) { m_toolbarController->setQuality(quality); }

    // Full screen with the toolbar hidden; it comes back while the pointer touches the top edge.
    void toggleFullScreen();

    ZVMVToolbarController* toolbarController() const { return m_toolbarController; }
    ZVMVSheetController* sheetController() const { return m_sheetController; }
    ZVMVOptionsSheetController* optionsSheetController() const { return m_optionsSheetController; }
    void setTitleChangeHandler(std::function<void(const QString&)> handler) { m_titleChanged = std::move(handler); }
    void setSheetHandler(std::function<void(const char* kind)> handler) { m_sheetShown = std::move(handler); }
    void setSheetEndHandler(std::function<void(const QString& action)> handler) { m_sheetEnded = std::move(handler); }

    // ZVMVSheetDelegate
    void sheetCancel() override;
    void sheetCancelAll() override;
    void sheetSkip() override;
    void sheetSecurityDataReady(NDictionary* data) override;
    void sheetSessionSelected(NDictionary* data) override;
    void sheetSSHKeyPassphraseReady(NDictionary* data) override;
    void sheetSSHPasswordReady(NDictionary* data) override;
    void sheetZVPAuthDataReady(NDictionary* data) override;
    void sheetZVPSessionSelected(NDictionary* data) override;

    // ZVMVOptionsSheetDelegate
    void optionsSheetClose() override;
    void optionsSheetSlideshowPeriod(double seconds) override { m_viewer->slideshowPeriodChanged(seconds); }
    void optionsSheetShowServerInfo(bool show) override { m_viewer->showServerInfoChanged(show); }
    void optionsSheetItemTitleType(int32_t type) override { m_viewer->itemTitleTypeChanged(type); }
    void optionsSheetShowUserIcon(bool show) override { m_viewer->showUserIconChanged(show); }
    void optionsSheetMoveMouse(bool move) override { m_viewer->moveMouseChanged(move); }

    // The bridge that owns this window is going; the window itself goes on a later turn of the loop and tells it
    // nothing more (its hiding still brings activation and close events).
    void detachViewer() { m_viewer = nullptr; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ZVMVSheetController* newSheet(NDictionary* request, const char* kind, const char* kindText);
    void answer(const char* log, const char* action, NDictionary* data);
    void windowDidEndSheet();
    void updateWindowTitle();

    ZVMVWindowEvents* m_viewer;
    ZVMVToolbarController* m_toolbarController;
    QPointer<ZVMVSheetController> m_sheetController;
    NSmartPtr<NMutableDictionary> m_sheetResponse;
    QPointer<ZVMVOptionsSheetController> m_optionsSheetController;
    QString m_windowTitleExtra;
    int32_t m_itemCount = 0;
    bool m_closing = false;
    std::function<void(const QString&)> m_titleChanged;
    std::function<void(const char*)> m_sheetShown;
    std::function<void(const QString&)> m_sheetEnded;
};
