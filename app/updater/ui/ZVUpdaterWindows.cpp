/*
 * Shows the updater's progress and offers in two dialogs and turns their buttons into calls on the
 * updater. The updater talks to the controller, which creates each dialog on first need, fills it
 * and brings it to the front. The status dialog is driven by a state number that decides its
 * buttons and progress bar, while the info dialog presents a new version with its release notes.
 * Button clicks go straight from the dialogs to the updater, whose next step comes back through
 * the controller. Dismissing either dialog cancels the updater's work.
 */
#include "app/updater/ui/ZVUpdaterWindows.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/platform/NAppSettings.h"

namespace {

constexpr const char* kDialogTag = "UpdaterDialog";
constexpr const char* kStatusTag = "UpdaterStatusWindow";
constexpr const char* kInfoTag = "UpdaterInfoWnd";
constexpr const char* kLoading
    = "<html><body style=\"font-size:16px;font-family:sans-serif;color:#777\">Loading...</body></html>";

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

// Sizes the window to its content first, because the position depends on that size; callers
// therefore set the texts before centering. On a 1920x1080 area at the origin, a 420x200 window
// lands at 959-209=750 and 539-99=440.
void center(QWidget* window)
{
    window->adjustSize();
    if (QScreen* screen = window->screen()) {
        const QRect area = screen->availableGeometry();
        window->move(area.center() - window->rect().center());
    }
}

} // namespace

ZVUpdaterStatusWindow::ZVUpdaterStatusWindow(NUpdater* updater, const QString& applicationName)
    : m_updater(updater)
    , m_titleField(new QLabel(this))
    , m_downloadSizeField(new QLabel(this))
    , m_progressBar(new QProgressBar(this))
    , m_leftButton(new QPushButton(this))
    , m_rightButton(new QPushButton(this))
{
    setWindowTitle(QStringLiteral("%1 Update").arg(applicationName));
    m_titleField->setWordWrap(true);
    m_progressBar->setTextVisible(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_leftButton);
    buttons->addWidget(m_rightButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_titleField);
    layout->addWidget(m_progressBar);
    layout->addWidget(m_downloadSizeField);
    layout->addLayout(buttons);
    setMinimumWidth(420);
    setState(0);
}

// Earlier connections are dropped first. The right button changes between Cancel, Update and Close
// over a window's life, and without the disconnect one click would run every action it ever had.
void ZVUpdaterStatusWindow::setButton(QPushButton* button, const char* text, void (ZVUpdaterStatusWindow::*action)())
{
    button->disconnect();
    button->setText(QString::fromUtf8(text));
    connect(button, &QPushButton::clicked, this, action);
    button->show();
}

// States: 0 checking, 1 downloading, 2 ready with Cancel, 3 ready without it, 4 error with a
// manual update, 5 message with Close only. The optional widgets are hidden first and each state
// shows what it needs; the right button is not hidden because every state sets it.
void ZVUpdaterStatusWindow::setState(int state)
{
    m_state = state;
    m_leftButton->hide();
    m_progressBar->hide();
    m_downloadSizeField->hide();
    switch (state) {
    case 0:
        setButton(m_rightButton, "Cancel", &ZVUpdaterStatusWindow::cancelAction);
        // An empty range turns the bar into a busy indicator without a value.
        m_progressBar->setRange(0, 0);
        m_progressBar->show();
        break;
    case 1:
        setButton(m_rightButton, "Cancel", &ZVUpdaterStatusWindow::cancelAction);
        m_progressBar->setRange(0, 1000);
        m_progressBar->setValue(0);
        m_progressBar->show();
        m_downloadSizeField->setText(QStringLiteral("Starting..."));
        m_downloadSizeField->show();
        break;
    case 2:
    case 3:
        if (state == 2)
            setButton(m_leftButton, "Cancel", &ZVUpdaterStatusWindow::cancelAction);
        setButton(m_rightButton, "Update", &ZVUpdaterStatusWindow::updateAction);
        // Writes the label directly and leaves m_title alone, so a title set before entering state
        // 2 or 3 is replaced on screen.
        m_titleField->setText(QStringLiteral("Ready to update"));
        break;
    case 4:
        setButton(m_leftButton, "Close", &ZVUpdaterStatusWindow::cancelAction);
        setButton(m_rightButton, "Update manually", &ZVUpdaterStatusWindow::manualUpdateAction);
        break;
    default:
        // Any unlisted number is stored as 5, so m_state holds only values from 0 to 5.
        m_state = 5;
        setButton(m_rightButton, "Close", &ZVUpdaterStatusWindow::cancelAction);
        break;
    }
}

void ZVUpdaterStatusWindow::setTitle(const QString& title)
{
    m_title = title;
    m_titleField->setText(title);
}

void ZVUpdaterStatusWindow::setPercent(double percent, const QString& sizeDescription)
{
    if (percent < 0) {
        // No length from the server: the bar keeps moving without a value.
        m_progressBar->setRange(0, 0);
    } else {
        m_progressBar->setRange(0, 1000);
        // The bar counts tenths of a percent: 42.5 becomes 425 of 1000.
        m_progressBar->setValue(int(percent * 10));
    }
    m_downloadSizeField->setText(sizeDescription);
}

void ZVUpdaterStatusWindow::updateAction()
{
    NLog(kStatusTag, this, kNLogInfo, "update.");
    hide();
    m_updater->applyUpdate();
}

void ZVUpdaterStatusWindow::manualUpdateAction()
{
    NLog(kStatusTag, this, kNLogInfo, "manual update.");
    hide();
    // Pending work is cancelled before the manual update begins, so the updater is not left with a
    // download running beside it.
    m_updater->cancelAll();
    m_updater->updateManually();
}

void ZVUpdaterStatusWindow::cancelAction()
{
    NLog(kStatusTag, this, kNLogInfo, "cancel.");
    hide();
    m_updater->cancelAll();
}

void ZVUpdaterStatusWindow::closeEvent(QCloseEvent* event)
{
    // Closing the window always stops whatever the updater is doing.
    cancelAction();
    event->accept();
}

// QDialog calls reject for the Escape key. The override makes Escape cancel the updater's work as
// the button does, instead of merely hiding the dialog.
void ZVUpdaterStatusWindow::reject()
{
    cancelAction();
}

ZVUpdaterInfoWindow::ZVUpdaterInfoWindow(
    NUpdater* updater, const QString& applicationName, bool dark, std::function<void(const QUrl&)> openLink)
    : m_updater(updater)
    , m_applicationName(applicationName)
    , m_titleField(new QLabel(this))
    , m_versionHint(new QLabel(this))
    , m_notesView(new QTextBrowser(this))
    , m_installButton(new QPushButton(QStringLiteral("Update"), this))
    , m_cancelButton(new QPushButton(QStringLiteral("Remind me later"), this))
    , m_skipButton(new QPushButton(QStringLiteral("Skip this version"), this))
    , m_openLink(std::move(openLink))
{
    setWindowTitle(QStringLiteral("%1 Update").arg(applicationName));
    QFont bold = m_titleField->font();
    bold.setBold(true);
    m_titleField->setFont(bold);
    m_titleField->setText(QStringLiteral("A new version of %1 is available.").arg(applicationName));
    m_versionHint->setWordWrap(true);
    // Nothing the release notes name is fetched or followed inside the view; QTextBrowser runs no scripts.
    m_notesView->setOpenLinks(false);
    m_notesView->setOpenExternalLinks(false);
    m_notesView->setMinimumSize(480, 240);
    // With a transparent view the dialog's own dark background shows behind the release notes.
    if (dark) {
        m_notesView->setAutoFillBackground(false);
        m_notesView->setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; }"));
        m_notesView->viewport()->setAutoFillBackground(false);
    }
    // anchorClicked is still emitted with link opening turned off, so linkActivated decides what
    // happens to each click.
    connect(m_notesView, &QTextBrowser::anchorClicked, this, &ZVUpdaterInfoWindow::linkActivated);
    connect(m_installButton, &QPushButton::clicked, this, &ZVUpdaterInfoWindow::installAction);
    connect(m_cancelButton, &QPushButton::clicked, this, &ZVUpdaterInfoWindow::cancelAction);
    connect(m_skipButton, &QPushButton::clicked, this, &ZVUpdaterInfoWindow::skipAction);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_skipButton);
    buttons->addStretch();
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_installButton);
    // Enter starts the update unless another button has the focus.
    m_installButton->setDefault(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_titleField);
    layout->addWidget(m_versionHint);
    layout->addWidget(m_notesView, 1);
    layout->addLayout(buttons);
    // Placeholder texts until the controller supplies the versions and the notes.
    setVersions(QString(), QString());
    setChangelog(QString::fromUtf8(kLoading));
}

void ZVUpdaterInfoWindow::setVersions(const QString& currentVersion, const QString& newVersion)
{
    m_currentVersion = currentVersion;
    m_newVersion = newVersion;
    // The new version fills %2 and the current one %3, the reverse of the parameter order. All
    // three values go into one arg call, so a percent sequence inside a value is not taken for
    // another placeholder.
    m_versionHint->setText(QStringLiteral("A new version of %1 is available: %2. The current version is: %3. "
                                          "Do you want to download the new version now?")
                               .arg(m_applicationName, m_newVersion, m_currentVersion));
}

void ZVUpdaterInfoWindow::setChangelog(const QString& html)
{
    m_notesView->setHtml(html);
}

void ZVUpdaterInfoWindow::linkActivated(const QUrl& url)
{
    if (!url.host().isEmpty() && m_openLink)
        m_openLink(url);
    // The view keeps the release notes whatever the link was.
}

// The window stays open here; showDownloading hides it when the updater announces the download.
void ZVUpdaterInfoWindow::installAction()
{
    NLog(kInfoTag, this, kNLogInfo, "install.");
    m_updater->downloadUpdate();
}

void ZVUpdaterInfoWindow::cancelAction()
{
    NLog(kInfoTag, this, kNLogInfo, "cancel.");
    hide();
    m_updater->cancelAll();
}

void ZVUpdaterInfoWindow::skipAction()
{
    NLog(kInfoTag, this, kNLogInfo, "skip.");
    // The skip is recorded before cancelAll, while the offer it refers to is still pending.
    m_updater->skipVersion();
    hide();
    m_updater->cancelAll();
}

void ZVUpdaterInfoWindow::closeEvent(QCloseEvent* event)
{
    cancelAction();
    event->accept();
}

void ZVUpdaterInfoWindow::reject()
{
    cancelAction();
}

// An empty openLink is replaced by one that opens the address with the desktop's default program,
// so m_openLink can be called later without a test.
ZVUpdaterDialogController::ZVUpdaterDialogController(
    NUpdater* updater, QString applicationName, bool dark, std::function<void(const QUrl&)> openLink)
    : m_updater(updater)
    , m_applicationName(std::move(applicationName))
    , m_dark(dark)
    , m_openLink(openLink ? std::move(openLink) : [](const QUrl& url) { QDesktopServices::openUrl(url); })
{
}

// The dialogs are created without a parent widget, so nothing else deletes them. A dialog that was
// never created is null, and deleting null does nothing.
ZVUpdaterDialogController::~ZVUpdaterDialogController()
{
    delete m_infoWindow.data();
    delete m_statusWindow.data();
}

// Created on first use and then reused, so the window keeps its position between steps; callers
// set the title and state again each time.
ZVUpdaterStatusWindow* ZVUpdaterDialogController::statusWindow()
{
    if (m_statusWindow == nullptr)
        m_statusWindow = new ZVUpdaterStatusWindow(m_updater, m_applicationName);
    return m_statusWindow;
}

ZVUpdaterInfoWindow* ZVUpdaterDialogController::infoWindow()
{
    if (m_infoWindow == nullptr)
        m_infoWindow = new ZVUpdaterInfoWindow(m_updater, m_applicationName, m_dark, m_openLink);
    return m_infoWindow;
}

void ZVUpdaterDialogController::bringUp(QDialog* window)
{
    window->show();
    window->raise();
    window->activateWindow();
    // Remembered for show, which can then reopen the latest window even if it has been hidden
    // since.
    m_lastWindow = window;
}

void ZVUpdaterDialogController::show()
{
    // Before any window has been brought up there is nothing to show, and the call does nothing.
    if (m_lastWindow != nullptr)
        bringUp(m_lastWindow);
}

void ZVUpdaterDialogController::showError(int32_t code, bool manualDownload)
{
    NLog(kDialogTag, this, kNLogDebug, "error, showManualUpdate: %d.", int(manualDownload));
    ZVUpdaterStatusWindow* window = statusWindow();
    window->setTitle(QStringLiteral("Error: %1").arg(code));
    // With a manual download on offer, code 2004 reads "Error: 2004" beside Close and "Update
    // manually"; otherwise only Close is shown.
    window->setState(manualDownload ? 4 : 5);
    bringUp(window);
}

void ZVUpdaterDialogController::showChecking()
{
    NLog(kDialogTag, this, kNLogDebug, "checking.");
    ZVUpdaterStatusWindow* window = statusWindow();
    window->setState(0);
    window->setTitle(QStringLiteral("Retrieving information about latest update..."));
    bringUp(window);
    // Centering is done when a check or an offer begins. The download, ready and error steps leave
    // the window where the user may have moved it.
    center(window);
}

void ZVUpdaterDialogController::showNoFeed()
{
    NLog(kDialogTag, this, kNLogDebug, "no feed.");
    ZVUpdaterStatusWindow* window = statusWindow();
    window->setTitle(
        QStringLiteral("No update feed is configured: %1 cannot check for updates.").arg(m_applicationName));
    window->setState(5);
    bringUp(window);
    center(window);
}

void ZVUpdaterDialogController::showUpToDate(const std::string& version)
{
    NLog(kDialogTag, this, kNLogDebug, "up to date.");
    ZVUpdaterStatusWindow* window = statusWindow();
    window->setTitle(QStringLiteral("The latest available version of %1 is %2.").arg(m_applicationName, qs(version)));
    window->setState(5);
    bringUp(window);
}

void ZVUpdaterDialogController::showDownloading()
{
    NLog(kDialogTag, this, kNLogDebug, "downloading.");
    // Tests the pointer instead of calling infoWindow, which would create a dialog just to hide
    // it.
    if (m_infoWindow != nullptr)
        m_infoWindow->hide();
    ZVUpdaterStatusWindow* window = statusWindow();
    window->setTitle(QStringLiteral("Downloading update..."));
    window->setState(1);
    bringUp(window);
}

void ZVUpdaterDialogController::setProgress(int64_t received, int64_t total)
{
    // A total of 0 still gives a text with both sizes, but the bar needs a total above 0 to avoid
    // dividing by zero, so it turns busy. With 5242880 of 20971520 bytes the text is "5.0 MB of
    // 20.0 MB" and the percentage 25.
    const QString size = total >= 0
        ? QStringLiteral("%1 of %2").arg(qs(NUpdaterSizeText(received)), qs(NUpdaterSizeText(total)))
        : qs(NUpdaterSizeText(received));
    statusWindow()->setPercent(total > 0 ? double(float(received) * 100.0f / float(total)) : -1.0, size);
}

void ZVUpdaterDialogController::showReadyForUpdate(bool withoutCancel)
{
    NLog(kDialogTag, this, kNLogDebug, "ready for update.");
    ZVUpdaterStatusWindow* window = statusWindow();
    // No title is set because states 2 and 3 write their own. State 3 only lacks the Cancel
    // button; closing the window still cancels.
    window->setState(withoutCancel ? 3 : 2);
    bringUp(window);
}

void ZVUpdaterDialogController::showNewUpdate(const std::string& newVersion, const std::string& currentVersion, bool)
{
    NLog(kDialogTag, this, kNLogDebug, "have new update.");
    if (m_statusWindow != nullptr)
        m_statusWindow->hide();
    ZVUpdaterInfoWindow* window = infoWindow();
    window->setVersions(qs(currentVersion), qs(newVersion));
    // The window is reused, so the notes of an earlier offer are replaced by the loading text
    // until setChangelog delivers the new ones.
    window->setChangelog(QString::fromUtf8(kLoading));
    bringUp(window);
    center(window);
}

void ZVUpdaterDialogController::setChangelog(const std::string& text)
{
    // Creates the info window if needed but does not bring it up; the text is rendered as HTML.
    infoWindow()->setChangelog(qs(text));
}

void ZVUpdaterDialogController::openURL(const std::string& address)
{
    m_openLink(QUrl(qs(address)));
}

void ZVUpdaterDialogController::setSkippedVersion(int32_t build)
{
    NSmartPtr<NAppSettings> settings = NAppSettings::shared();
    // Without a settings store the skip is not remembered.
    if (settings == nullptr)
        return;
    settings->setObjectForKey(NNumber::numberWithInt(build).get(), NSTR("skippedUpdateVersion"));
    settings->synchronize();
}

int32_t ZVUpdaterDialogController::skippedVersion()
{
    // Must read the same key that setSkippedVersion writes, or skipped builds would be offered
    // again.
    return NAppSettings::intForKey(NAppSettings::shared().get(), NSTR("skippedUpdateVersion"));
}
