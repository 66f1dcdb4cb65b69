// Zevolan's entry point.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/platform/NAppSettings.h"
#include "CvShared/platform/NCommandLine.h"
#include "CvShared/platform/NCrashReporter.h"
#include "CvShared/platform/NSystemDirectories.h"
#include "CvShared/text/NString.h"
#include "CvShared/threads/NMainThreadLoop.h"
#include "CvShared/threads/NNotificationCenter.h"
#include "CvShared/threads/NSync.h"
#include "app/actions/ZVActionsController.h"
#include "app/dispatcher/ZVDispatcher.h"
#include "app/dispatcher/window/ZVInitDialogWindowController.h"
#include "app/filetransfer/ZVDesktopFileTransferWindow.h"
#include "app/gate/ZVMasterPasswordController.h"
#include "app/mainwindow/qt/ZVMainWindowDesktop.h"
#include "app/mainwindow/qt/ZVMainWindowSettingsEditor.h"
#include "app/multiviewerhost/ZVMultiViewerAppHost.h"
#include "app/preferences/ZVEventsHelper.h"
#include "app/preferences/window/ZVAppSettingsWindowDesktop.h"
#include "app/sessionwindow/window/ZVCocoaViewer.h"
#include "app/sessionwindow/window/ZVDesktopPlatformHelper.h"
#include "app/sessionwindow/window/ZVViewerWindowServices.h"
#include "app/shell/ZVApplication.h"
#include "app/shell/ZVApplicationMain.h"
#include "app/shell/ZVDesktopIntegration.h"
#include "app/shell/ZVInstanceChannel.h"
#include "app/shell/ZVShellServices.h"
#include "app/updater/ui/ZVUpdaterShell.h"
#include "features/filetransfer/ZVFileTransferSupervisor.h"
#include "http/NCrashReportUpload.h"
#include "ngl/opengl/qt/NGLDriverPreload.h"
#include "settings/RFBServerSettings.h"
#include "viewer/multiviewer/qt/ZVMVCocoaViewer.h"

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

// The services the program's windows and sessions look up. Each must find the desktop's class: the log names it, so
// that a stand-in reached in the program shows at the start rather than as a command that does nothing.
void logServices()
{
    static constexpr const char* kServices[] = { "ZVPlatformHelper", "ZVShellPlatformHelper", "ZVActionsPlatform",
        "ZVActionsController", "MZVMenuActions", "ZVViewerFactory", "ZVViewerMenuHost", "ZVGLRendererHolder",
        "ZVMultiViewerHost", "ZVMultiViewerController", "ZVMVBridge", "ZVMainWindowController", "ZVMainWindowCommands",
        "ZVServerSettingsEditor", "ZVInitDialogWindow", "ZVAppSettingsController", "ZVAppSettingsWindowController",
        "ZVKeyMapper", "ZVEventsHelper", "NKeychain", "ZVAgentUserVIRaderi", "ZVFileTransferWindow",
        "ZVFileTransferSupervisor", "MZVServerActions",
        // The cloud account's: the server list and its gateway sessions.
        "ZVServerList", "ZVGSConnection", "ZVGSConnectionManager",
        // What the own protocol's session creates: its client, renderer, channel clients and their codecs.
        "ZVPClientAsync", "MZVPRenderer", "ZVPVideoClient", "ZVPDecoder", "NVideoDecoder", "ZVPInputClient",
        "ZVPSoundClient", "NAudioDecoder", "NAudioOut", "ZVPClipboardClient", "MZVPFileClient", "MZVPPrinterClient",
        "ZVDisplayManager" };
    NSmartPtr<NClassFactory> factory = NClassFactory::shared();
    for (const char* service : kServices) {
        if (const char* implementation = factory->implementationName(kNClassFactoryByName, service))
            NLog("Main", nullptr, kNLogDebug, "service %s: %s.", service, implementation);
        else
            NLog("Main", nullptr, kNLogWarn, "service %s: none registered.", service);
    }
}

// The "Computer List" window over the application controller's server list, made before the controller starts so
// that its start finds the window; the master password gate keeps it closed until it opens.
class MainWindow {
public:
    void install()
    {
        ZVMainWindowHost host;
        host.activationBlocked = [] { return ZVMasterPasswordController::instance()->blocksMainWindow(); };
        host.isServerConnected = [](const NString* serverUid) {
            NSmartPtr<ZVDispatcher> dispatcher = ZVDispatcher::instance();
            return dispatcher != nullptr && dispatcher->isConnected(serverUid);
        };
        host.connectScannedServer = [](RFBServerSettings* settings) {
            NSmartPtr<ZVDispatcher> dispatcher = ZVDispatcher::instance();
            if (dispatcher != nullptr && settings != nullptr)
                dispatcher->connectToScannedServer(settings, 0);
        };
        host.settingsEditorFinished = [](NObject* connection, bool proceed) {
            NSmartPtr<ZVDispatcher> dispatcher = ZVDispatcher::instance();
            auto* record = queryInterfaceAs<ZVConnection>(connection);
            if (dispatcher == nullptr || record == nullptr)
                return;
            if (proceed)
                dispatcher->settingsEditorSettingsReady(record);
            else
                dispatcher->settingsEditorCancelled(record);
        };
        // The supervisor follows the screen-sharing copies from the main window's start on.
        if (NSmartPtr<ZVFileTransferSupervisor> supervisor = ZVFileTransferSupervisor::instance())
            supervisor->initialize();
        m_controller = ZVMainWindowDesktop::install(ZVDispatcher::dataFolder(), std::move(host));
        if (m_controller == nullptr)
            NLog("Main", nullptr, kNLogWarn, "no data folder; no computer list");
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
    std::printf("Orbelia Vantoria %s\n", ZEVOLAN_VERSION);
    std::fflush(stdout);
    MainWindow window;
    ZVApplicationHooks hooks;
    // Files and URLs open what they name; without them the controller's start brings the window forward, unless
    // the program starts hidden.
    hooks.launching = [&window, hidden = options.hidden, opening = !options.words.empty()] {
        // What the command line names opens in a GL window: its driver loads beside the rest of the start.
        if (opening)
            NGLDriverPreload::start();
        // Several computers open in the multi-viewer's window, which needs the toolkit.
        ZVMVCocoaViewer::registerClass();
        // File-transfer-only sessions open the file manager; Window > File transfer shows the transfers window.
        ZVDesktopFileTransferWindow::registerClass();
        // The sessions' clipboard follows the desktop's from the start, whichever session asks first.
        if (auto* helper = queryInterfaceAs<ZVDesktopPlatformHelper>(ZVPlatformHelper::instance().get()))
            (void)helper->startPasteboardMonitoring();
        NSmartPtr<ZVDispatcher> dispatcher = ZVDispatcher::instance();
        dispatcher->setMainWindowShownAtStart(!hidden);
        // The key capture delivers through the controller's routing of its sessions.
        ZVApplication::shared()->setKeyboardRouting(dispatcher->keyboardRouting());
        window.install();
        logServices();
    };
    hooks.started = [] { ZVUpdaterShell::start(); };
    hooks.stopping = [&window] {
        ZVUpdaterShell::stop();
        window.stop();
    };
    return ZVApplicationMain(argc, argv, options, hooks);
}

} // namespace

int main(int argc, char** argv)
{
    ZVActionsUseShellMenuActions();
    ZVActionsUseWebAPIActions();
    ZVMainWindowUseServerSettingsSheet();
    ZVAppSettingsWindowUseDesktop();
    ZVDispatcherUseAsShellController();
    ZVInitDialogUseQtWindow();
    zvRegisterCocoaViewer();
    ZVDesktopPlatformHelperUse();
    ZVEventsHelperUseX11();
    ZVViewerWindowActionsPlatform::updateCheck() = ZVUpdaterShell::checkForUpdates;
    ZVMultiViewerUseAppHost();
    const ZVStartOptions options = ZVReadStartOptions(argc, argv);
    int status = 0;
    if (options.help) {
        printUsage();
    } else if (options.version) {
        std::printf("Orbelia Vantoria %s\n", ZEVOLAN_VERSION);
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
