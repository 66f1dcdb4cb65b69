// The updater's two windows on Qt Widgets: the status window (checking, downloading with progress, ready,
// up to date and errors) and the new-version window with the release notes. ZVUpdaterDialogController is the
// updater's UI controller over them; the buttons call back into the updater it is given.
#pragma once

#include <QDialog>
#include <QPointer>
#include <functional>
#include <string>

#include "app/updater/NUpdater.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTextBrowser;

class ZVUpdaterStatusWindow final : public QDialog {
    Q_OBJECT
public:
    ZVUpdaterStatusWindow(NUpdater* updater, const QString& applicationName);

    // 0 checking, 1 downloading, 2 ready, 3 ready without Cancel, 4 error with manual download, else done.
    void setState(int state);
    int state() const { return m_state; }
    void setTitle(const QString& title);
    void setPercent(double percent, const QString& sizeDescription);

    QLabel* titleField() const { return m_titleField; }
    QLabel* downloadSizeField() const { return m_downloadSizeField; }
    QProgressBar* progressBar() const { return m_progressBar; }
    QPushButton* leftButton() const { return m_leftButton; }
    QPushButton* rightButton() const { return m_rightButton; }

    void updateAction();
    void manualUpdateAction();
    void cancelAction();

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void setButton(QPushButton* button, const char* text, void (ZVUpdaterStatusWindow::*action)());

    NUpdater* m_updater; // outlives its windows
    QString m_title;
    QLabel* m_titleField;
    QLabel* m_downloadSizeField;
    QProgressBar* m_progressBar;
    QPushButton* m_leftButton;
    QPushButton* m_rightButton;
    int m_state = 0;
    bool m_closing = false;
};

class ZVUpdaterInfoWindow final : public QDialog {
    Q_OBJECT
public:
    ZVUpdaterInfoWindow(
        NUpdater* updater, const QString& applicationName, bool dark, std::function<void(const QUrl&)> openLink);

    void setVersions(const QString& currentVersion, const QString& newVersion);
    // HTML; shown without scripts, and without loading anything it refers to.
    void setChangelog(const QString& html);

    QLabel* titleField() const { return m_titleField; }
    QLabel* versionHint() const { return m_versionHint; }
    QTextBrowser* notesView() const { return m_notesView; }
    QPushButton* installButton() const { return m_installButton; }
    QPushButton* cancelButton() const { return m_cancelButton; }
    QPushButton* skipButton() const { return m_skipButton; }

    void installAction();
    void cancelAction();
    void skipAction();
    // A link of the release notes: one with a host goes to the browser, the view stays as it is.
    void linkActivated(const QUrl& url);

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    NUpdater* m_updater; // outlives its windows
    QString m_applicationName;
    QString m_currentVersion;
    QString m_newVersion;
    QLabel* m_titleField;
    QLabel* m_versionHint;
    QTextBrowser* m_notesView;
    QPushButton* m_installButton;
    QPushButton* m_cancelButton;
    QPushButton* m_skipButton;
    std::function<void(const QUrl&)> m_openLink;
};

class ZVUpdaterDialogController final : public NObject, public NUpdaterUIController {
    N_CLASS_NAME(ZVUpdaterDialogController)
public:
    N_QUERY_INTERFACE(NObject, NUpdaterUIController)

    // openLink opens an address in the user's browser; the default is QDesktopServices.
    ZVUpdaterDialogController(
        NUpdater* updater, QString applicationName, bool dark, std::function<void(const QUrl&)> openLink = {});

    void show() override;
    void showError(int32_t code, bool manualDownload) override;
    void showChecking() override;
    void showNoFeed() override;
    void showUpToDate(const std::string& version) override;
    void showDownloading() override;
    void setProgress(int64_t received, int64_t total) override;
    void showReadyForUpdate(bool withoutCancel) override;
    void showNewUpdate(const std::string& newVersion, const std::string& currentVersion, bool canDownload) override;
    void setChangelog(const std::string& text) override;
    void openURL(const std::string& address) override;
    void setSkippedVersion(int32_t build) override;
    int32_t skippedVersion() override;

    ZVUpdaterStatusWindow* statusWindow();
    ZVUpdaterInfoWindow* infoWindow();

protected:
    ~ZVUpdaterDialogController() override;

private:
    void bringUp(QDialog* window);

    NUpdater* m_updater; // the updater owns its controller
    QString m_applicationName;
    bool m_dark;
    std::function<void(const QUrl&)> m_openLink;
    QPointer<ZVUpdaterInfoWindow> m_infoWindow;
    QPointer<ZVUpdaterStatusWindow> m_statusWindow;
    QPointer<QDialog> m_lastWindow;
};
