/*
 * Connects the shared updater to the running program: versions, feed, windows and the callback
 * that installs a verified tree. At start the updater is configured completely before automatic
 * checks are turned on, and the platform helper then delivers the feed through a handler. When an
 * archive has been verified, the install callback finds the program's own folder, has it swapped,
 * starts the relaunch helper and raises SIGTERM to end this process. Stopping undoes this by
 * detaching the handler, cancelling work and releasing the windows.
 */
#include "app/updater/ui/ZVUpdaterShell.h"

#include <QApplication>
#include <csignal>
#include <filesystem>
#include <unistd.h>

#include "CvShared/core/NLogger.h"
#include "app/shell/ZVShellPlatformHelper.h"
#include "app/updater/NUpdater.h"
#include "app/updater/ZVUpdateInstaller.h"
#include "app/updater/ui/ZVUpdaterWindows.h"
#include "ui-platform/color/ZVColor.h"

namespace {

constexpr const char* kTag = "PHelperLinux";
// Used both as the archive's top folder and as the name an installed folder must have to be
// replaced.
constexpr const char* kBundleName = "zevolan";

std::string runningProgram()
{
    std::error_code error;
    // If the link cannot be read the result is an empty string, which replaceableInstall refuses.
    return std::filesystem::read_symlink("/proc/self/exe", error).string();
}

} // namespace

namespace ZVUpdaterShell {

std::string replaceableInstall(const std::string& program)
{
    const std::filesystem::path folder = std::filesystem::path(program).parent_path().parent_path();
    // The name test keeps unrelated folders from being swapped: for /home/u/build/bin/zevolan the
    // folder would be /home/u/build, and the result is empty.
    if (program.empty() || folder.filename() != kBundleName || !ZVUpdateInstaller::canReplace(folder.string()))
        return std::string();
    return folder.string();
}

// The checks that can refuse the update run before the copy, and quit comes last, once the helper
// has started. On false the process keeps running and the caller reports the failure.
bool installUpdate(const std::string& verified, const std::string& program, const std::function<void()>& quit)
{
    NLog(kTag, nullptr, kNLogDebug, "installing update.");
    const std::string folder = replaceableInstall(program);
    if (folder.empty()) {
        NLog(kTag, nullptr, kNLogWarn, "the program at [%s] is not a folder of the user's own; update by hand.",
            program.c_str());
        return false;
    }
    // Checked in the verified tree before anything is replaced.
    if (::access((verified + "/bin/zevolan-relaunch").c_str(), X_OK) != 0) {
        NLog(kTag, nullptr, kNLogWarn, "no relauncher tool.");
        return false;
    }
    NLog(kTag, nullptr, kNLogDebug, "copying [%s] into [%s].", verified.c_str(), folder.c_str());
    if (!ZVUpdateInstaller::copyUpdate(verified, folder)) {
        NLog(kTag, nullptr, kNLogWarn, "update copy error.");
        return false;
    }
    NLog(kTag, nullptr, kNLogDebug, "proceeding with restart.");
    // The helper of the new tree, verified with it; it outlives this process.
    const std::string relauncher = folder + "/bin/zevolan-relaunch";
    // Keeps the file name of the running program but takes it from the new tree, which now sits at
    // the same folder path.
    const std::string relaunched = folder + "/bin/" + std::filesystem::path(program).filename().string();
    if (!ZVUpdateInstaller::startRelauncher(relauncher, relaunched)) {
        NLog(kTag, nullptr, kNLogWarn, "relaunch task failed.");
        return false;
    }
    NLog(kTag, nullptr, kNLogWarn, "restarting.");
    quit();
    return true;
}

void start()
{
    NSmartPtr<NUpdater> updater = NUpdater::shared();
    NSmartPtr<ZVShellPlatformHelper> helper = ZVShellPlatformHelper::instance();
    // Without a platform helper the version and build fall back to the same values NUpdater starts
    // with.
    const std::string version = helper != nullptr ? helper->shortVersion()->stdString() : "1.0.0";
    const int32_t build = helper != nullptr ? helper->bundleVersion()->intValue() : 1;
    // The download page is the installation's to set ("downloadURL"): without it there is no manual update.
    if (NSmartPtr<NString> download = ZVShellPlatformHelper::settingAddress("downloadURL"))
        updater->setManualDownloadURL(download->stdString());
    updater->setApplicationInfo("com.orbelia.zevolan", version, build);
    updater->setBundleName(kBundleName);
    if (helper != nullptr)
        updater->setSystemInfo(helper->systemVersionText()->stdString());
    const QString name = helper != nullptr ? QString::fromStdString(helper->productName()->stdString())
                                           : QStringLiteral("Orbelia Vantoria");
    updater->setUIController(nMake<ZVUpdaterDialogController>(updater.get(), name, ZVColor::isDarkTheme()).get());
    updater->setDarkTheme(ZVColor::isDarkTheme());
    // The callback is stored inside the updater, so it captures a plain pointer; an owning one
    // would make the updater hold itself alive.
    NUpdater* raw = updater.get();
    updater->addInstallCallback([raw](const std::string& verified) {
        // Quitting through SIGTERM takes the program's own quit road (sessions asked, core shut down).
        if (!installUpdate(verified, runningProgram(), [] { ::raise(SIGTERM); }))
            raw->installFailed();
    });
    updater->setAutoCheck(true);
    if (helper == nullptr)
        return;
    // The platform helper chooses the feed, now and whenever the channel changes (Preferences).
    helper->setFeedHandler([raw](const std::string& feed, double interval, bool commandLine) {
        raw->setCheckInterval(interval);
        // The commandLine flag is passed as insecure, so only a feed given on the command line may
        // use something other than https.
        raw->setAppcastURL(feed, commandLine);
    });
    // Comes after setFeedHandler because the handler is what carries the chosen feed to the
    // updater.
    helper->applyAppcastURL();
}

void stop()
{
    // The handler goes first, so that a channel change can no longer hand a feed to an updater
    // that is being stopped.
    if (NSmartPtr<ZVShellPlatformHelper> helper = ZVShellPlatformHelper::instance())
        helper->setFeedHandler(nullptr);
    NSmartPtr<NUpdater> updater = NUpdater::shared();
    updater->setAutoCheck(false);
    updater->cancelAll();
    // Releases the controller; when this was the last reference, its destructor deletes both
    // windows.
    updater->setUIController(nullptr);
}

void checkForUpdates()
{
    NLog(kTag, nullptr, kNLogDebug, "checking for updates.");
    NSmartPtr<NUpdater> updater = NUpdater::shared();
    // The appearance may have changed since start, so it is read again for each check the user
    // makes.
    updater->setDarkTheme(ZVColor::isDarkTheme());
    updater->check(false);
}

} // namespace ZVUpdaterShell
