/*
 * Drives the program from launch to quit and sorts what reaches it in between: login addresses,
 * other addresses, files and the words of a second start. Launching leads to startController,
 * directly or, when a master password is set, through the gate's start handler. Quitting runs from
 * requestQuit through shouldTerminate to finishQuit, either at once or after finallyQuit has
 * waited for the class registry's pending releases. The flags for initialised, started and
 * quitting decide what each entry point still accepts. The time of a pending web login is shared
 * by the whole process, not held by the object.
 */
#include "app/shell/ZVApplicationDelegate.h"

#include <QApplication>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QWidget>
#include <atomic>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/platform/NCrashReporter.h"
#include "CvShared/threads/NNotificationCenter.h"
#include "CvShared/threads/NSync.h"
#include "app/gate/ZVMasterPasswordController.h"
#include "app/preferences/ZVAppSettingsController.h"
#include "app/shell/ZVMasterPasswordRequester.h"
#include "app/shell/ZVShellPlatformHelper.h"
#include "app/shell/ZVShellServices.h"
#include "app/shell/ZVTrayMenuController.h"
#include "ui-platform/CvQtBridge.h"

#ifndef ZEVOLAN_VERSION
// Lets a build that defines no version compile; the value goes to the crash reporter.
#define ZEVOLAN_VERSION "0.0.0"
#endif

namespace {

constexpr const char kTag[] = "AppDelegate";
constexpr int32_t kShowServerList = 412;
// Monotonic time at which the web login began; a negative value means that none is pending. It is
// atomic, so it can be set and read from different threads without a lock.
std::atomic<double> gWebLoginStarted { -1 };
// The delegate built last, not owned here.
ZVApplicationDelegate* gCurrent = nullptr;

NSmartPtr<NString> nText(const QString& text)
{
    return NStringFromQString(text);
}

} // namespace

ZVApplicationDelegate::ZVApplicationDelegate(QObject* parent)
    : QObject(parent)
{
    gCurrent = this;
}

ZVApplicationDelegate::~ZVApplicationDelegate()
{
    // The start handler captures this object, so it has to be taken back before the object is
    // gone.
    if (m_waitsForGate)
        ZVMasterPasswordController::instance()->setStartHandler(nullptr);
    // A delegate built later may have taken the place already; its pointer must survive the end of
    // this one.
    if (gCurrent == this)
        gCurrent = nullptr;
}

ZVApplicationDelegate* ZVApplicationDelegate::current()
{
    return gCurrent;
}

void ZVApplicationDelegate::willFinishLaunching()
{
    NLog(kTag, this, kNLogDebug, "applicationWillFinishLaunching.");
    m_isQuitting = false;
}

void ZVApplicationDelegate::didFinishLaunching()
{
    NLog(kTag, this, kNLogDebug, "applicationDidFinishLaunching.");
    // The reporter mirrors the recent log and writes it after "\nLog:\n"; a failure leaves the program running.
    if (NCrashReporter::install(nullptr, "zevolan", ZEVOLAN_VERSION).failed())
        NLog(kTag, this, kNLogWarn, "crash reports will not be kept");
    ZVMasterPasswordRequesterUseWindow();
    NSmartPtr<ZVMasterPasswordController> gate = ZVMasterPasswordController::instance();
    // Set before the gate is asked, so that files opened while the password requester is showing
    // are accepted and passed on instead of ignored.
    m_isInitialized = true;
    if (gate != nullptr && gate->isPasswordSet()) {
        // The handler is in place before the requester shows, so an unlock cannot come before
        // there is something to call.
        gate->setStartHandler([this] { startController(); });
        m_waitsForGate = true;
        gate->showRequester();
        return;
    }
    startController();
}

void ZVApplicationDelegate::startController()
{
    // Runs once, and not at all when a quit has come first. The flag is set before the dispatcher
    // starts, because that start may run an event loop from which this method could be entered
    // again.
    if (m_controllerStarted || m_isQuitting)
        return;
    m_controllerStarted = true;
    if (NSmartPtr<MZVShellDispatcher> dispatcher = MZVShellDispatcher::shared())
        dispatcher->start();
    // A quit asked for during the start (a signal while a start-up alert waited) has shut the core down already.
    if (m_isQuitting)
        return;
    // The status item, shown when its setting is on; its menu reaches the computers only behind the gate.
    (void)ZVTrayMenuController::instance();
    emit controllerStarted();
}

void ZVApplicationDelegate::showServerList()
{
    NSmartPtr<ZVMasterPasswordController> gate = ZVMasterPasswordController::instance();
    // Before the controller has started, a gate that blocks the main window makes the request
    // lapse; it is not repeated after the unlock. Once the controller runs, the gate is no longer
    // asked.
    if (!m_controllerStarted && gate != nullptr && gate->blocksMainWindow())
        return;
    if (NSmartPtr<MZVMenuActions> actions = MZVMenuActions::shared())
        actions->performAction(kShowServerList);
}

void ZVApplicationDelegate::beginWebLogin()
{
    gWebLoginStarted = NMonotonicSeconds();
}

void ZVApplicationDelegate::endWebLogin()
{
    gWebLoginStarted = -1;
}

bool ZVApplicationDelegate::takesWebLoginTokens()
{
    // Read once, so both comparisons see the same value even if the login ends in between. A login
    // begun at 100 is accepted up to and including 100 + kWebLoginSeconds; the -1 of no login
    // fails the first test.
    const double started = gWebLoginStarted;
    return started >= 0 && NMonotonicSeconds() - started <= kWebLoginSeconds;
}

bool ZVApplicationDelegate::isLoginAddress(const QString& text)
{
    // Only the host counts, not the scheme or the path. QUrl lower-cases the host, so the case in
    // the address does not matter; text without a host part gives an empty host and does not
    // match.
    return QUrl(text).host() == QLatin1String("gsauth");
}

NSmartPtr<NDictionary> ZVApplicationDelegate::fragmentParameters(const QString& url)
{
    NSmartPtr<NMutableDictionary> parameters = NMutableDictionary::dictionary();
    // The fragment stays encoded until it has been split, so an escaped & or = inside a value does
    // not cut it. For "a=1+2&b=x%2By&c" the result is a = "1 2", b = "x+y" and c = "".
    QString fragment = QUrl(url).fragment(QUrl::FullyEncoded);
    for (const QString& pair : fragment.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        // Only the first equals sign separates, so "k=a=b" gives k the value "a=b".
        const qsizetype equals = pair.indexOf(QLatin1Char('='));
        QString key = equals < 0 ? pair : pair.left(equals);
        QString value = equals < 0 ? QString() : pair.mid(equals + 1);
        // Plus signs become spaces before the percent decoding; the other way round, a plus
        // written as %2B would turn into a space too.
        key.replace(QLatin1Char('+'), QLatin1Char(' '));
        value.replace(QLatin1Char('+'), QLatin1Char(' '));
        parameters->setObject(
            nText(QUrl::fromPercentEncoding(value.toUtf8())), nText(QUrl::fromPercentEncoding(key.toUtf8())));
    }
    return parameters;
}

void ZVApplicationDelegate::getURL(const QString& url)
{
    NLog(kTag, this, kNLogDebug, "getURL:withReplyEvent.");
    if (url.isEmpty())
        return;
    NLog(kTag, this, kNLogDebug, "url: [%N].", ZVRedactedURL(nText(url).get()).get());
    if (isLoginAddress(url)) {
        if (!takesWebLoginTokens()) {
            NLog(kTag, this, kNLogWarn, "login tokens without a pending web login, ignored.");
            return;
        }
        // The first tokens use up the pending login: a second login address finds none and is
        // ignored.
        endWebLogin();
        NNotificationCenter::defaultCenter()->postNotification(
            NSTR("gsauthTokens"), fragmentParameters(url).get(), nullptr);
        return;
    }
    // An address that is not a login goes the way of command-line arguments, as a list of one.
    if (NSmartPtr<MZVShellDispatcher> dispatcher = MZVShellDispatcher::shared())
        dispatcher->handleArguments(NArray::arrayWithSingleObject(nText(url).get()).get());
}

void ZVApplicationDelegate::openFiles(const QStringList& paths)
{
    NLog(kTag, this, kNLogDebug, "application:openFiles:.");
    if (!m_isInitialized) {
        NLog(kTag, this, kNLogDebug, "ignoring.");
        return;
    }
    // Of several paths only the first is used; handOver therefore calls this once for each file.
    if (paths.isEmpty())
        return;
    NSmartPtr<MZVShellDispatcher> dispatcher = MZVShellDispatcher::shared();
    if (dispatcher == nullptr)
        return;
    // Behind the master password the file waits with the other arguments for the controller's start.
    if (!m_controllerStarted)
        dispatcher->handleArguments(NArray::arrayWithSingleObject(nText(paths.first()).get()).get());
    else
        dispatcher->openFile(nText(paths.first()).get());
}

bool ZVApplicationDelegate::shouldHandleReopen(bool hasVisibleWindows)
{
    if (m_isQuitting)
        return false;
    // The caller's flag may leave out panels, so the top-level widgets are looked through as well.
    // Tooltips do not count: one left showing must not keep the computer list from coming up.
    bool visible = false;
    for (QWidget* window : QApplication::topLevelWidgets())
        visible = visible || (window->isVisible() && window->windowType() != Qt::ToolTip);
    NLog(kTag, this, kNLogDebug, "applicationShouldHandleReopen: windows %d, panels %d", int(hasVisibleWindows),
        int(visible));
    if (!hasVisibleWindows && !visible) {
        // The main window's stand-in: the computer list command brings it up.
        showServerList();
        return false;
    }
    return true;
}

void ZVApplicationDelegate::handOver(const QStringList& arguments)
{
    // A second start without arguments acts like a click on the running program's icon. False is
    // passed for the windows, so the scan of the widgets alone decides.
    if (arguments.isEmpty()) {
        shouldHandleReopen(false);
        return;
    }
    // The order decides: the switch first, then the path of an existing file, and whatever is left
    // is taken as an address. A directory or a misspelt path therefore ends up in getURL.
    for (const QString& argument : arguments) {
        if (argument == QLatin1String("--show-list")) {
            showServerList();
        } else if (QFileInfo(argument).isFile()) {
            openFiles({ argument });
        } else {
            getURL(argument);
        }
    }
}

ZVApplicationDelegate::TerminateReply ZVApplicationDelegate::shouldTerminate()
{
    NLog(kTag, this, kNLogDebug, "applicationShouldTerminate.");
    // A window without the property counts as 0 and one with true as 1, so two busy windows give 2
    // and still lead to a single question.
    int cancellers = 0;
    // Viewer and file-transfer windows say through this property whether they want to stay open.
    for (QWidget* window : QApplication::topLevelWidgets())
        cancellers += window->property("zvShouldCancelAppTermination").toInt();
    if (cancellers >= 1) {
        NLog(kTag, this, kNLogDebug, "windows want to cancel termination: %d.", cancellers);
        NSmartPtr<ZVShellPlatformHelper> helper = ZVShellPlatformHelper::instance();
        const QString detail = QStringLiteral("Are you sure you want to quit %1.")
                                   .arg(QString::fromUtf8(ZVShellPlatformHelper::staticProductName()));
        // Only 0 goes on with the quit. Without a helper nobody can be asked, and the 1 used
        // instead keeps the program running.
        const int32_t answer = helper != nullptr ? helper->runAlert(NSTR("You have several connections in progress."),
                                   nText(detail).get(), NSTR("Quit"), NSTR("Cancel"), nullptr, 3)
                                                 : 1;
        if (answer != 0) {
            NLog(kTag, this, kNLogDebug, "user wants to cancel termination.");
            emit terminationCancelled();
            return kTerminateCancel;
        }
        NLog(kTag, this, kNLogDebug, "user wants to proceed with termination.");
    }
    // Hand-overs stop first: closing the windows may run their own loops, in which a start's words would still be
    // taken and then lost with the quit.
    emit quitting();
    QApplication::closeAllWindows();
    m_isQuitting = true;
    // The dispatcher and the settings are shut down before the registry is asked, so releases that
    // these steps leave pending are counted too.
    if (NSmartPtr<MZVShellDispatcher> dispatcher = MZVShellDispatcher::shared())
        dispatcher->terminate();
    if (NSmartPtr<ZVAppSettingsController> settings = ZVAppSettingsController::instance())
        settings->cleanup();
    if (!NClassFactory::shared()->hasPendingReleases()) {
        NLog(kTag, this, kNLogDebug, "cleaning ClassFactory.");
        return kTerminateNow;
    }
    NLog(kTag, this, kNLogDebug, "postponing cleaning ClassFactory 1.");
    // With kTerminateLater the caller must not end the program itself: the timer leads to
    // finallyQuit, which does so.
    QTimer::singleShot(kDeferralMs, this, &ZVApplicationDelegate::finallyQuit);
    return kTerminateLater;
}

void ZVApplicationDelegate::requestQuit()
{
    // A quit under way is not begun twice. A cancelled one leaves the flag unset, so the user can
    // ask again.
    if (m_isQuitting)
        return;
    if (shouldTerminate() == kTerminateNow)
        finishQuit();
}

void ZVApplicationDelegate::finallyQuit()
{
    // Looks again every kDeferralMs for as long as releases are pending. Single shots return to
    // the event loop in between, so work queued there can run.
    if (NClassFactory::shared()->hasPendingReleases()) {
        NLog(kTag, this, kNLogDebug, "postponing cleaning ClassFactory 2.");
        QTimer::singleShot(kDeferralMs, this, &ZVApplicationDelegate::finallyQuit);
        return;
    }
    NLog(kTag, this, kNLogDebug, "cleaning ClassFactory.");
    finishQuit();
}

// The registry itself is released by the entry point once the toolkit's loop has returned.
void ZVApplicationDelegate::finishQuit()
{
    // Set before the signal, so that its receivers already see the quit as done; the event loop is
    // told to end last.
    m_hasQuit = true;
    emit quitNow();
    QCoreApplication::quit();
}
