// Zevolan's entry point.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <thread>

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
#include "app/webapi/ZVWebAPIController.h"
#include "http/NCrashReportUpload.h"

#ifndef ZEVOLAN_VERSION
#define ZEVOLAN_VERSION "0.0.0"
#endif

namespace {

void printUsage()
{
    std::printf("usage: zevolan [OPTION]...\n"
                "\n"
                "  --help                        show this help and exit\n"
                "  --version                     show the version and exit\n"
                "  --hidden                      start without a window (as a login item does)\n"
                "  --nloglevel=LEVEL             console log level: debug, info, warn or none\n"
                "  --nlogfile=LEVEL,PATH         also log to a file\n"
                "  --nlog:stderr=LEVEL           also log to standard error\n"
                "  --nlog:stdout=LEVEL           also log to standard output\n"
                "  --nlog:mutemodule=TAG         leave out the lines of one module\n"
                "\n"
                "There is no user interface yet: without --help the program prints its version and exits.\n");
}

// 0 to go on, else the exit status (0 after --help or --version, 2 for a usage error).
int readCommandLine(int argc, char** argv, bool& exitNow)
{
    NSmartPtr<NCommandLine> commandLine = NCommandLine::shared();
    commandLine->setArguments(argc, argv);
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
            printUsage();
            exitNow = true;
            return 0;
        }
        if (std::strcmp(argument, "--version") == 0) {
            std::printf("Zevolan %s\n", ZEVOLAN_VERSION);
            exitNow = true;
            return 0;
        }
    }
    for (int i = 1; i < argc; ++i) {
        NSmartPtr<NString> argument = NString::stringWithUTF8String(argv[i]);
        if (argument && NCommandLine::applyLogOption(argument, NLogger::shared()))
            continue;
        // Login items start the program this way; with no window yet there is nothing to leave closed.
        if (std::strcmp(argv[i], "--hidden") == 0)
            continue;
        if (argv[i][0] == '-')
            std::fprintf(stderr, "zevolan: unknown option %s (zevolan --help lists them)\n", argv[i]);
        else
            std::fprintf(stderr, "zevolan: opening %s is not available yet\n", argv[i]);
        exitNow = true;
        return 2;
    }
    return 0;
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

// Ends the main loop once the local API has gone (it failed, or the settings turned it off).
class WebAPIWatch final : public NObject {
public:
    explicit WebAPIWatch(ZVWebAPIController* controller)
        : m_controller(controller)
    {
    }
    void settingsChanged(NNotification*)
    {
        if (m_controller->server() == nullptr)
            NMainThreadLoop::mainRunLoop()->stop();
    }

private:
    ZVWebAPIController* m_controller;
};

// With "webapi.isEnabled" the program serves the local API over the stored computers until SIGTERM or SIGINT.
// The API waits for the master password where one is set; there is no prompt for it yet, so then nothing is
// served. 0 when the API did not start, else the exit status.
int serveWebAPI(bool& served)
{
    NSmartPtr<NAppSettings> settings = NAppSettings::shared();
    served = false;
    if (settings == nullptr || !NAppSettings::boolForKey(settings, NSTR("webapi.isEnabled")))
        return 0;
    NSmartPtr<NString> master = NAppSettings::stringForKey(settings, NSTR("masterPassword"));
    if (master != nullptr && master->length() > 0) {
        NLog("Dispatcher", nullptr, kNLogWarn, "the local API waits for the master password; not serving it");
        return 0;
    }
    NSmartPtr<NSystemDirectories> directories = NSystemDirectories::create();
    NSmartPtr<NString> data
        = directories != nullptr ? directories->applicationSupportDirectory(NSTR("Zevolan"), true) : nullptr;
    NSmartPtr<NKeychain> keychain = NKeychain::instance();
    auto list = nMake<ZVServerListHeadless>();
    if (data == nullptr || list->initWithFolder(data, keychain) < 0) {
        NLog("Dispatcher", nullptr, kNLogWarn, "no server list; the local API is not served");
        return 0;
    }
    ZVServerListService::setInstance(list);
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    auto controller = nMake<ZVWebAPIController>(list.get(), keychain.get());
    controller->setServerActions(nMake<ZVServerActionsHeadless>(list.get()));
    controller->configureWebAPI();
    if (controller->server() == nullptr) {
        ZVServerListService::setInstance(nullptr);
        return 0;
    }
    served = true;
    auto watch = nMake<WebAPIWatch>(controller.get());
    NNotificationCenter::defaultCenter()->addObserver(
        NSelectorMake(watch.get(), &WebAPIWatch::settingsChanged), NSTR("ZVAppSettingsChanged"), nullptr);
    NSmartPtr<NRunLoop> loop = NMainThreadLoop::mainRunLoop();
    std::thread waiter([&signals, loop] {
        int received = 0;
        sigwait(&signals, &received);
        loop->stop();
    });
    loop->run();
    const bool failed = controller->server() == nullptr;
    controller->shutdown();
    NNotificationCenter::defaultCenter()->removeObserver(watch.get(), NSTR("ZVAppSettingsChanged"), nullptr);
    // After a failure the waiter still waits for its signal.
    if (failed)
        pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    ZVServerListService::setInstance(nullptr);
    return failed ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    bool exitNow = false;
    int status = readCommandLine(argc, argv, exitNow);
    if (!exitNow) {
        // A program without its crash reporter still runs; the reporter has said why in the log.
        if (NCrashReporter::install(nullptr, "zevolan", ZEVOLAN_VERSION).failed())
            NLog("zevolan", nullptr, kNLogWarn, "crash reports will not be kept");
        sendPendingCrashReports();
        std::printf("Zevolan %s\n", ZEVOLAN_VERSION);
        std::fflush(stdout);
        bool served = false;
        const int apiStatus = serveWebAPI(served);
        if (served)
            status = apiStatus;
    }
    NClassFactory::releaseShared();
    return status;
}
