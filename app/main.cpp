// Zevolan's entry point.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "CvShared/NAppSettings.h"
#include "CvShared/NArray.h"
#include "CvShared/NClassFactory.h"
#include "CvShared/NCommandLine.h"
#include "CvShared/NCrashReporter.h"
#include "CvShared/NLogger.h"
#include "CvShared/NMainThreadLoop.h"
#include "CvShared/NNotificationCenter.h"
#include "CvShared/NString.h"
#include "CvShared/NSync.h"
#include "CvShared/NSystemDirectories.h"
#include "app/actions/ZVActionsController.h"
#include "app/gate/ZVMasterPasswordController.h"
#include "app/mainwindow/qt/ZVMainWindowDesktop.h"
#include "app/mainwindow/qt/ZVMainWindowSettingsEditor.h"
#include "app/shell/ZVApplicationMain.h"
#include "app/shell/ZVDesktopIntegration.h"
#include "app/shell/ZVInstanceChannel.h"
#include "app/shell/ZVShellServices.h"
#include "app/updater/ui/ZVUpdaterShell.h"
#include "app/webapi/ZVWebAPIController.h"
#include "http/NCrashReportUpload.h"
#include "serverlist/list/ZVServerList.h"
#include "settings/RFBServerSettings.h"

#ifndef ZEVOLAN_VERSION
#define ZEVOLAN_VERSION "0.0.0"
#endif

namespace {

void printUsage()
{
    std::printf("usage: zevolan [OPTION]... [URL | FILE]...\n"
                "\n"
                "  --help                        show this help and exit\n"
                "  --version                     show the version and exit\n"
                "  --hidden                      start without a window (as a login item does)\n"
                "  --show-list                   show the computer list\n"
                "  --appcast=URL                 check for updates at URL\n"
                "  --register-desktop            register the program with the desktop for this user\n"
                "  --nloglevel=LEVEL             console log level: debug, info, warn or none\n"
                "  --nlogfile=LEVEL,PATH         also log to a file\n"
                "  --nlog:stderr=LEVEL           also log to standard error\n"
                "  --nlog:stdout=LEVEL           also log to standard output\n"
                "  --nlog:mutemodule=TAG         leave out the lines of one module\n"
                "\n"
                "URLs (zevolan:, vnc:, rdp:, zvp:) and files (.rdp, .vncloc, .zvrec, .crec) are opened; when the\n"
                "program already runs for this user, they are handed to it.\n");
}

// The crash reports earlier runs left behind go to the endpoint the setting "crashReportURL" names; without
// one (the default: the service's address is the installation's to give) they stay on disk.
void sendPendingCrashReports()
{
    NSmartPtr<NString> url = NAppSettings::stringForKey(NAppSettings::shared().get(), NSTR("crashReportURL"));
    NSmartPtr<NArray> pending = NCrashReporter::pendingReports(nullptr);
    if (url == nullptr || url->length() == 0 || pending == nullptr || pending->count() == 0)
        return;
    struct Done {
        bool finished = false;
        void completed(NCrashReportUpload*, int32_t, int32_t) { finished = true; }
    } done;
    auto upload = nMake<NCrashReportUpload>(nullptr, url.get());
    upload->completed.add(&done, &Done::completed);
    constexpr double kTimeout = 60;
    upload->start(kTimeout);
    // Each report has its own time-out; this only bounds the whole start.
    const double deadline = NMonotonicSeconds() + kTimeout * double(pending->count()) + 5;
    NSmartPtr<NRunLoop> loop = NMainThreadLoop::mainRunLoop();
    while (!done.finished && NMonotonicSeconds() < deadline)
        loop->runForInterval(0.1);
    if (!done.finished)
        upload->cancel();
}

// With "webapi.isEnabled" the program serves the local API over the stored computers, once the master password
// gate has opened.
class WebAPI {
public:
    void start()
    {
        NSmartPtr<NAppSettings> settings = NAppSettings::shared();
        if (settings == nullptr || !NAppSettings::boolForKey(settings, NSTR("webapi.isEnabled")))
            return;
        NSmartPtr<NSystemDirectories> directories = NSystemDirectories::create();
        NSmartPtr<NString> data
            = directories != nullptr ? directories->applicationSupportDirectory(NSTR("Zevolan"), true) : nullptr;
        NSmartPtr<NKeychain> keychain = NKeychain::instance();
        auto list = nMake<ZVServerListHeadless>();
        if (data == nullptr || list->initWithFolder(data, keychain) < 0) {
            NLog("Dispatcher", nullptr, kNLogWarn, "no server list; the local API is not served");
            return;
        }
        ZVServerListService::setInstance(list);
        m_controller = nMake<ZVWebAPIController>(list.get(), keychain.get());
        m_controller->setServerActions(nMake<ZVServerActionsHeadless>(list.get()));
        m_controller->configureWebAPI();
    }

    void stop()
    {
        if (m_controller == nullptr)
            return;
        m_controller->shutdown();
        m_controller = nullptr;
        ZVServerListService::setInstance(nullptr);
    }

private:
    NSmartPtr<ZVWebAPIController> m_controller;
};

// The "Computer List" window over the stored computers of the data folder. Until the application controller runs
// in this program, no session is open (nothing is connected); the master password gate keeps the window closed
// until it opens.
class MainWindow {
public:
    void start(bool show)
    {
        NSmartPtr<NSystemDirectories> directories = NSystemDirectories::create();
        NSmartPtr<NString> data
            = directories != nullptr ? directories->applicationSupportDirectory(NSTR("Zevolan"), true) : nullptr;
        ZVMainWindowHost host;
        host.activationBlocked = [] { return ZVMasterPasswordController::instance()->blocksMainWindow(); };
        host.isServerConnected = [](const NString*) { return false; };
        host.connectScannedServer = [](RFBServerSettings* settings) {
            if (NSmartPtr<MZVShellDispatcher> dispatcher = MZVShellDispatcher::shared())
                dispatcher->connectToServer(settings != nullptr ? settings->serverUid().get() : nullptr);
        };
        m_controller = ZVMainWindowDesktop::install(data, std::move(host));
        if (m_controller == nullptr) {
            NLog("Main", nullptr, kNLogWarn, "no data folder; no computer list");
            return;
        }
        if (show)
            m_controller->activate();
    }

    // The gate's reset forgets the stored secrets of the list this window opens.
    void forgetCredentials()
    {
        start(false);
        if (m_controller != nullptr)
            m_controller->serverList()->logoutClearingPasswords();
    }

    void stop()
    {
        if (m_controller == nullptr)
            return;
        ZVMainWindowDesktop::uninstall();
        m_controller = nullptr;
    }

private:
    NSmartPtr<ZVMainWindowControllerCore> m_controller;
};

// A later start hands its words over to the running instance and ends; the first one runs the application.
int start(int argc, char** argv, const ZVStartOptions& options)
{
    // A signal during the start-up waits for the loop instead of ending the program half-way.
    if (!ZVInstallQuitSignals())
        NLog("Main", nullptr, kNLogWarn, "signals will end the program at once");
    std::vector<std::string> handed;
    for (const std::string& word : options.words) {
        // The running instance has another working folder: files go over as absolute paths.
        std::error_code error;
        if (word.find("://") == std::string::npos && std::filesystem::exists(word, error))
            handed.push_back(std::filesystem::absolute(word, error).string());
        else
            handed.push_back(word);
    }
    if (options.showList)
        handed.push_back("--show-list");
    std::string error;
    // A start of another instance that is still coming up is waited for.
    const int handedOver = ZVInstanceChannel::handOverOrClaim(handed, 60, error);
    if (handedOver == 1)
        return 0;
    if (handedOver < 0) {
        std::fprintf(stderr, "zevolan: %s\n", error.c_str());
        return 1;
    }
    sendPendingCrashReports();
    // Tests and scripts wait for this line: the start-up has begun.
    std::printf("Zevolan %s\n", ZEVOLAN_VERSION);
    std::fflush(stdout);
    WebAPI api;
    MainWindow window;
    ZVApplicationHooks hooks;
    // Without words or --hidden the program opens its window; files and URLs open what they name instead.
    const bool showWindow = !options.hidden && options.words.empty();
    hooks.started = [&api, &window, showWindow] {
        window.start(showWindow);
        api.start();
        ZVUpdaterShell::start();
    };
    ZVMasterPasswordController::instance()->setCredentialsReset([&window] { window.forgetCredentials(); });
    hooks.stopping = [&api, &window] {
        ZVUpdaterShell::stop();
        api.stop();
        window.stop();
    };
    const int status = ZVApplicationMain(argc, argv, options, hooks);
    ZVMasterPasswordController::instance()->setCredentialsReset(nullptr);
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    ZVActionsUseShellMenuActions();
    ZVMainWindowUseServerSettingsSheet();
    const ZVStartOptions options = ZVReadStartOptions(argc, argv);
    int status = 0;
    if (options.help) {
        printUsage();
    } else if (options.version) {
        std::printf("Zevolan %s\n", ZEVOLAN_VERSION);
    } else if (!options.unknown.empty()) {
        std::fprintf(stderr, "zevolan: unknown option %s (zevolan --help lists them)\n", options.unknown.c_str());
        status = 2;
    } else if (options.registerDesktop) {
        std::vector<std::string> written;
        std::string error;
        status = ZVDesktopIntegration::registerDesktop(written, error) == 0 ? 0 : 1;
        for (const std::string& path : written)
            std::printf("%s\n", path.c_str());
        if (status != 0)
            std::fprintf(stderr, "zevolan: %s\n", error.c_str());
    } else {
        status = start(argc, argv, options);
    }
    NClassFactory::releaseShared();
    return status;
}
