/*
 * Shows a web hub page for a machine in a window of its own and keeps one window per machine and
 * path. The registry's open() finds a window by a key built from both, or makes one, sets itself
 * as delegate and has the window load its page into a cloud pane. A closing window reports back,
 * so its entry leaves the map before Qt deletes the window. The registry also listens to the cloud
 * scanner and turns a change of its login state into a text or a reload in the open windows.
 */
#include "app/mainwindow/qt/ZVHubWebPageWindowController.h"

#include <QCloseEvent>
#include <QVBoxLayout>

#include "CvShared/core/NLogger.h"
#include "CvShared/platform/NAppSettings.h"
#include "CvShared/text/NLocalization.h"
#include "app/mainwindow/qt/ZVCloudViewController.h"
#include "app/webapi/ZVControllerServices.h"
#include "serverlist/list/ZVNetScannerInet.h"
#include "serverlist/list/ZVServerList.h"
#include "settings/ZVCloudSettings.h"
#include "ui-platform/CvQtBridge.h"

namespace {

const char* const kTag = "HubWebPage";

// The line break keeps the two parts apart: "ab" with "c" and "a" with "bc" give different keys. A
// null part counts as empty.
std::string keyOf(const NString* machineUid, const NString* path)
{
    return (machineUid != nullptr ? machineUid->stdString() : std::string()) + '\n'
        + (path != nullptr ? path->stdString() : std::string());
}

} // namespace

ZVHubWebPageWindowController::ZVHubWebPageWindowController(
    const NString* machineUid, const NString* action, ZVServerList* list, PageURL pageURL, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_machineUID(const_cast<NString*>(machineUid))
    , m_action(const_cast<NString*>(action))
    , m_list(list)
    , m_pageURL(std::move(pageURL))
    , m_viewController(new ZVCloudViewController)
{
    setObjectName(QStringLiteral("ZVHubWebPageWindow"));
    // Closing deletes the window, so the registry holds it by QPointer and a later open() makes a
    // new one.
    setAttribute(Qt::WA_DeleteOnClose);
}

ZVHubWebPageWindowController::~ZVHubWebPageWindowController() = default;

QString ZVHubWebPageWindowController::titleFor(ZVServerList* list, const NString* machineUid, const NString* path)
{
    // Without a list, a stored entry or a non-empty name the uid stands in for the name. A
    // computer named "Office" gives "Office (TITLE)".
    NSmartPtr<ZVCloudSettings> stored = list != nullptr ? list->cloudServerByMachineUid(machineUid) : nullptr;
    NSmartPtr<NString> name = stored != nullptr ? stored->name() : nullptr;
    if (name == nullptr || name->length() == 0)
        name = const_cast<NString*>(machineUid);
    // Both values go into one arg() call, so a computer name that contains "%2" is not taken for a
    // placeholder.
    return QStringLiteral("%1 (%2)").arg(
        QStringFromNString(name), QStringFromNString(ZVControllerServices::hubPageTitle(path)));
}

void ZVHubWebPageWindowController::loadWindow()
{
    resize(800, 400);
    setMinimumSize(400, 300);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The pane was made without a parent; the layout hands it to this window, which deletes it
    // from then on.
    layout->addWidget(m_viewController);
    loadPage();
    setWindowTitle(titleFor(m_list, m_machineUID, m_action));
}

void ZVHubWebPageWindowController::loadPage()
{
    // The address is asked for anew on each load, so a reload after a login does not reuse the one
    // from before it. An empty page function counts as no address.
    NSmartPtr<NString> url = m_pageURL ? m_pageURL(m_machineUID, m_action) : nullptr;
    if (url == nullptr) {
        m_viewController->showStatusString(
            QStringFromNString(NLocalizedString("Server error: bad page URL", "[Mac] Hub Page - label")));
        return;
    }
    m_viewController->startWebView(url);
}

void ZVHubWebPageWindowController::showLoggedOutMessage()
{
    m_viewController->showStatusString(
        QStringFromNString(NLocalizedString("You must log in to view the content.", "[Mac] Hub Page - label")));
}

void ZVHubWebPageWindowController::reloadAfterLogin()
{
    loadPage();
}

void ZVHubWebPageWindowController::closeEvent(QCloseEvent* event)
{
    NLog(kTag, this, kNLogDebug, "window will close.");
    // The delegate hears of the close while the window still exists, because it reads the uid and
    // path to find the entry. Clearing it afterwards prevents a second report.
    if (m_delegate != nullptr)
        m_delegate->hubWebPageWindowClosed(this);
    m_delegate = nullptr;
    QWidget::closeEvent(event);
}

ZVHubWebPageRegistry::ZVHubWebPageRegistry(ZVServerList* list, ZVHubWebPageWindowController::PageURL pageURL)
    : m_list(list)
    , m_pageURL(std::move(pageURL))
    , m_cloud(list != nullptr ? list->inetScanner() : nullptr)
{
    if (m_cloud != nullptr) {
        // The state at the start is the baseline: the first report changes the windows only if the
        // login has changed since.
        m_loggedIn = m_cloud->isLoggedIn();
        m_cloud->onMachinesUpdated.add(this, &ZVHubWebPageRegistry::cloudMachinesUpdated);
    }
}

ZVHubWebPageRegistry::~ZVHubWebPageRegistry()
{
    // The scanner may live on after the registry, so the registration must go, or a later report
    // would reach a deleted object.
    if (m_cloud != nullptr)
        m_cloud->onMachinesUpdated.removeTarget(this);
    for (auto& [key, window] : m_windows) {
        if (window != nullptr) {
            // Without a delegate a window cannot call back and erase its entry from the map while
            // this loop walks it.
            window->setDelegate(nullptr);
            delete window.data();
        }
    }
}

ZVHubWebPageWindowController* ZVHubWebPageRegistry::open(const NString* machineUid, const NString* path)
{
    const std::string key = keyOf(machineUid, path);
    auto found = m_windows.find(key);
    // An entry whose window is gone holds a null pointer and counts as not found; the new window
    // then replaces it. A window that still exists is brought forward without loading its page
    // again.
    if (found != m_windows.end() && found->second != nullptr) {
        found->second->show();
        found->second->raise();
        found->second->activateWindow();
        return found->second;
    }
    auto* window = new ZVHubWebPageWindowController(machineUid, path, m_list, m_pageURL);
    window->setDelegate(this);
    window->loadWindow();
    m_windows[key] = window;
    window->show();
    window->raise();
    return window;
}

void ZVHubWebPageRegistry::accountLoggedOut()
{
    // The windows stay open and in the map, so that accountLoggedIn() can load their pages again.
    for (auto& [key, window] : m_windows) {
        if (window != nullptr)
            window->showLoggedOutMessage();
    }
}

void ZVHubWebPageRegistry::accountLoggedIn()
{
    for (auto& [key, window] : m_windows) {
        if (window != nullptr)
            window->reloadAfterLogin();
    }
}

void ZVHubWebPageRegistry::cloudMachinesUpdated(ZVNetScannerInet* scanner, bool, NArray*)
{
    // Reports also come when only the machine list changed. With m_loggedIn true, another
    // logged-in report ends here, while a logged-out one or a null scanner goes on to show the
    // text.
    const bool loggedIn = scanner != nullptr && scanner->isLoggedIn();
    if (loggedIn == m_loggedIn)
        return;
    m_loggedIn = loggedIn;
    NLog(kTag, this, kNLogDebug, "cloud account %s.", loggedIn ? "logged in" : "logged out");
    if (loggedIn)
        accountLoggedIn();
    else
        accountLoggedOut();
}

void ZVHubWebPageRegistry::hubWebPageWindowClosed(ZVHubWebPageWindowController* controller)
{
    // The key is rebuilt from the window's own uid and path, the same values open() used. Erasing
    // the entry does not delete the window; its close does.
    m_windows.erase(keyOf(controller->machineUID(), controller->action()));
}
