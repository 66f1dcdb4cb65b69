// Zevolan's entry point.
#include <cstdio>
#include <cstring>

#include "CvShared/NAppSettings.h"
#include "CvShared/NArray.h"
#include "CvShared/NClassFactory.h"
#include "CvShared/NCommandLine.h"
#include "CvShared/NCrashReporter.h"
#include "CvShared/NLogger.h"
#include "CvShared/NMainThreadLoop.h"
#include "CvShared/NString.h"
#include "CvShared/NSync.h"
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
    }
    NClassFactory::releaseShared();
    return status;
}
