/*
 * Reads the start options and carries one run of the program from its bare arguments to the exit
 * status. ZVApplicationMain takes login addresses out of the arguments, sets up the services, and
 * only then builds the toolkit, the delegate and the instance channel on its own stack. Signals,
 * the end of the desktop session and later starts all reach the delegate on the main thread. The
 * connections are made before the launch calls, because the controller may start inside
 * didFinishLaunching.
 */
#include "app/shell/ZVApplicationMain.h"

#include <QApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <signal.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/platform/NCommandLine.h"
#include "app/gate/ZVMasterPasswordController.h"
#include "app/preferences/ZVAppSettingsController.h"
#include "app/shell/ZVApplication.h"
#include "app/shell/ZVApplicationDelegate.h"
#include "app/shell/ZVInstanceChannel.h"
#include "app/shell/ZVMainMenu.h"
#include "app/shell/ZVShellPlatformHelper.h"
#include "app/shell/ZVShellServices.h"
#include "app/shell/ZVTrayMenuController.h"
#include "ui-platform/CvMainLoopQt.h"
#include "ui-platform/CvQtBridge.h"

namespace {

constexpr int32_t kShowServerList = 412;
int gSignalPipe[2] = { -1, -1 };

void onSignal(int signal)
{
    // The handler can interrupt code between a call and its check of errno, so the value is put
    // back after the write. A full pipe drops the byte, which loses nothing: the bytes already
    // waiting wake the reader.
    const int saved = errno;
    const char byte = char(signal);
    [[maybe_unused]] const ssize_t wrote = ::write(gSignalPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

// SIGTERM and SIGINT become a byte on a pipe that the main loop reads: the quit runs there, never in the handler.
bool ZVInstallQuitSignals()
{
    // Non-blocking at both ends: the handler must not hang on a full pipe, and the reader's drain
    // loop ends because an empty pipe makes read fail instead of wait.
    if (gSignalPipe[0] < 0 && ::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action { };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGTERM, &action, nullptr) == 0 && ::sigaction(SIGINT, &action, nullptr) == 0;
}

namespace {

bool isOwnOption(const char* argument)
{
    return std::strncmp(argument, "--nlog", 6) == 0 || std::strncmp(argument, "--appcast", 9) == 0;
}

} // namespace

ZVStartOptions ZVReadStartOptions(int argc, char** argv)
{
    ZVStartOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h")
            options.help = true;
        else if (argument == "--version")
            options.version = true;
        else if (argument == "--hidden")
            options.hidden = true;
        else if (argument == "--show-list")
            options.showList = true;
        else if (argument == "--register-desktop")
            options.registerDesktop = true;
        else if (isOwnOption(argv[i]))
            continue;
        else if (!argument.empty() && argument[0] == '-') {
            // Just the first one is kept. A lone "-" lands here as well, while an empty argument
            // goes to the words.
            if (options.unknown.empty())
                options.unknown = argument;
        } else
            options.words.push_back(argument);
    }
    return options;
}

NSmartPtr<NString> ZVAppcastOverride(const NArray* arguments)
{
    for (uint64_t i = 0; arguments != nullptr && i < arguments->count(); ++i) {
        // For "--appcast=abc" positions 0 to 8 are the option, 9 is the separator and mid(10)
        // gives "abc". A bare "--appcast" has 9 characters and is passed over.
        const QString argument = QStringFromNString(arguments->objectAtIndex(i).as<NString>().get());
        // The tenth character is the separator, whatever it is.
        if (argument.size() >= 10 && argument.startsWith(QLatin1String("--appcast")))
            return NStringFromQString(argument.mid(10));
    }
    return nullptr;
}

int ZVApplicationMain(int argc, char** argv, const ZVStartOptions& options, const ZVApplicationHooks& hooks)
{
    // The cloud login's hand-over is no connection address: it goes to the application delegate once the
    // controller runs, as a hand-over from a second start does.
    std::vector<char*> kept;
    QStringList logins;
    // The program name at index 0 is kept unchecked. The kept pointers still refer to the caller's
    // strings; only the table is new. With a name, a login address and a file, kept ends as two
    // pointers plus the null, and argc becomes 2. The command line and the dispatcher below see
    // this reduced list.
    for (int i = 0; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (i > 0 && ZVApplicationDelegate::isLoginAddress(argument))
            logins.append(argument);
        else
            kept.push_back(argv[i]);
    }
    kept.push_back(nullptr);
    argc = int(kept.size()) - 1;
    argv = kept.data();
    NSmartPtr<NCommandLine> commandLine = NCommandLine::shared();
    commandLine->setArguments(argc, argv);
    NSmartPtr<NLogger> logger = NLogger::shared();
    NCommandLine::applyLogOptions(commandLine.get(), logger.get(), nullptr);
    logger->setMemoryOutput(100);
    NSmartPtr<ZVShellPlatformHelper> helper = ZVShellPlatformHelper::instance();
    NSmartPtr<NString> appcast = ZVAppcastOverride(commandLine->arguments().get());
    if (appcast != nullptr && helper != nullptr) {
        helper->setAppcastURL(appcast);
        helper->applyAppcastURL();
    }
    NLog("Main", nullptr, kNLogInfo, "******** STARTING %N ********",
        helper != nullptr ? helper->versionText().get() : NSTR("?"));
    ZVAppSettingsController::registerDefaults();
    if (NSmartPtr<MZVShellDispatcher> dispatcher = MZVShellDispatcher::shared())
        dispatcher->init(argc, argv);
    ZVAppSettingsController::instance();

    // The toolkit gets the program name alone, so it neither interprets nor removes the program's
    // options. QApplication goes on using both variables, which have to outlive it and are
    // therefore declared first.
    int qtArgc = 1;
    char* qtArgv[] = { argv[0], nullptr };
    QApplication application(qtArgc, qtArgv);
    QApplication::setApplicationName(QStringLiteral("zevolan"));
    QApplication::setDesktopFileName(QStringLiteral("zevolan"));
    // Without this, closing the last window would end the loop without asking the delegate.
    QApplication::setQuitOnLastWindowClosed(false);
    CvMainLoopQt::attach();
    zvRegisterApplication();
    ZVApplication::shared()->install();

    ZVApplicationDelegate delegate;
    ZVMainMenu menu;
    menu.follow();
    ZVInstanceChannel channel;
    std::string error;
    if (!channel.listen(error))
        NLog("Main", nullptr, kNLogWarn, "no instance socket: %s", error.c_str());
    QObject::connect(&channel, &ZVInstanceChannel::argumentsReceived, &delegate, &ZVApplicationDelegate::handOver);
    // From the quit's start on, a start of the program waits for this one to end instead of handing over to it.
    QObject::connect(&delegate, &ZVApplicationDelegate::quitting, &channel, &ZVInstanceChannel::close);
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &channel, &ZVInstanceChannel::close);

    std::unique_ptr<QSocketNotifier> signalNotifier;
    if (ZVInstallQuitSignals()) {
        signalNotifier = std::make_unique<QSocketNotifier>(gSignalPipe[0], QSocketNotifier::Read);
        QObject::connect(signalNotifier.get(), &QSocketNotifier::activated, &delegate, [&delegate] {
            char bytes[16];
            // Empties the pipe, as leftover bytes would keep the notifier firing. Several signals
            // in quick succession can thus become one quit request.
            while (::read(gSignalPipe[0], bytes, sizeof(bytes)) > 0) { }
            NLog("Main", nullptr, kNLogInfo, "quit on a signal.");
            delegate.requestQuit();
        });
    } else {
        NLog("Main", nullptr, kNLogWarn, "signals will end the program at once");
    }
    QObject::connect(
        &application, &QGuiApplication::commitDataRequest, &delegate, [&delegate](QSessionManager& manager) {
            if (delegate.isQuitting())
                return;
            // A refusal is passed back to the session manager. kTerminateLater needs no branch,
            // since the delegate ends the process itself once the deferred releases have gone.
            const auto reply = delegate.shouldTerminate();
            if (reply == ZVApplicationDelegate::kTerminateCancel)
                manager.cancel();
            else if (reply == ZVApplicationDelegate::kTerminateNow)
                QCoreApplication::quit();
        });

    // Behind a master password the rest of the program waits for the gate.
    QObject::connect(
        &delegate, &ZVApplicationDelegate::controllerStarted, &delegate, [&options, &hooks, &delegate, &logins] {
            if (options.showList) {
                if (NSmartPtr<MZVMenuActions> actions = MZVMenuActions::shared())
                    actions->performAction(kShowServerList);
            }
            // The exchange empties the list before the first getURL runs, so a repeated signal
            // could not deliver a login twice.
            for (const QString& login : std::exchange(logins, {}))
                delegate.getURL(login);
            if (hooks.started)
                hooks.started();
        });
    delegate.willFinishLaunching();
    if (hooks.launching)
        hooks.launching();
    delegate.didFinishLaunching();
    // A quit that ended during the launch (inside a start-up alert) leaves nothing for the main loop to do.
    const int status = delegate.hasQuit() ? 0 : QApplication::exec();
    // After a quit at the master password window the controller never started, so there is nothing
    // for the hook to stop.
    if (hooks.stopping && delegate.isControllerStarted())
        hooks.stopping();
    // The gate's window and the status item are widgets: they go while the toolkit is still there.
    ZVMasterPasswordController::instance()->releaseRequester();
    NClassFactory::shared()->setSingleton(kNClassFactoryById, ZVTrayMenuController::kClassName, nullptr);
    ZVApplication::shared()->uninstall();
    // The main loop no longer reads the pipe; with the default action restored, a signal during
    // the remaining teardown ends the process instead of being swallowed.
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    return status;
}
