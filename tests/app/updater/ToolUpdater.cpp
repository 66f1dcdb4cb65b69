// zvtool updater check, updater install, updater size: one feed check (and an installation) with a text UI that
// prints the calls the updater makes, in order.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "CvShared/threads/NMainThreadLoop.h"
#include "ZvTool.h"
#include "app/updater/NUpdater.h"
#include "app/updater/ZVUpdateInstaller.h"
#include "net/NProxySettings.h"

namespace {

class TextUI final : public NObject, public NUpdaterUIController {
    N_CLASS_NAME(TextUI)
public:
    N_QUERY_INTERFACE(NObject, NUpdaterUIController)

    void show() override { }
    void showError(int32_t code, bool) override { print("error " + std::to_string(code)); }
    void showChecking() override { print("checking"); }
    void showNoFeed() override { print("no-feed"); }
    void showUpToDate(const std::string& version) override { print("up-to-date " + version); }
    void showDownloading() override { print("downloading"); }
    void setProgress(int64_t received, int64_t total) override
    {
        print("progress " + std::to_string(received) + " " + std::to_string(total) + " " + NUpdaterSizeText(received)
            + " of " + NUpdaterSizeText(total));
    }
    void showReadyForUpdate(bool) override { print("verified"); }
    void showNewUpdate(const std::string& newVersion, const std::string& currentVersion, bool) override
    {
        print("new-update " + newVersion + "\t" + currentVersion);
    }
    void setChangelog(const std::string& text) override
    {
        m_changelog = true;
        print(text == "Release notes download failed." ? std::string("changelog failed")
                                                       : "changelog " + std::to_string(text.size()));
    }
    void openURL(const std::string& address) override { print("open " + address); }
    void setSkippedVersion(int32_t build) override { m_skipped = build; }
    int32_t skippedVersion() override { return m_skipped; }

    static void print(const std::string& line)
    {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }

    int32_t m_skipped = 0;
    bool m_changelog = false;
};

template <class Condition> void serveMainLoopUntil(Condition condition)
{
    NSmartPtr<NRunLoop> loop = NMainThreadLoop::mainRunLoop();
    while (!condition())
        loop->runForInterval(0.001);
}

const zvtool::Syntax kCheckSyntax { { "--feed", "--build", "--version", "--skipped", "--public-key", "--dest" },
    { "--silent", "--dark" }, 0, 0 };

// The updater for one run, configured from the options; null after a usage message.
NSmartPtr<NUpdater> makeUpdater(const zvtool::Arguments& arguments, TextUI* ui)
{
    const std::string feed = zvtool::option(arguments, "--feed");
    if (feed.empty()) {
        zvtool::usageError("--feed URL is needed");
        return nullptr;
    }
    int64_t build = 0;
    int64_t skipped = 0;
    if (!zvtool::integerOption(arguments, "--build", 1, INT32_MIN, INT32_MAX, build)
        || !zvtool::integerOption(arguments, "--skipped", 0, INT32_MIN, INT32_MAX, skipped))
        return nullptr;
    NProxySettings::setCurrent(nMake<NProxySettingsCustom>());
    ui->m_skipped = int32_t(skipped);
    auto updater = nMake<NUpdater>();
    updater->setUIController(ui);
    updater->setApplicationInfo("com.orbelia.zevolan", zvtool::option(arguments, "--version", "1.0.0"), int32_t(build));
    updater->setSystemInfo("Linux_6.1.0");
    updater->setDarkTheme(zvtool::hasFlag(arguments, "--dark"));
    updater->setManualDownloadURL("https://www.orbelia.example/download");
    // As an address given with --appcast: plain http is allowed.
    updater->setAppcastURL(feed, true);
    return updater;
}

int updaterCheck(const zvtool::Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, kCheckSyntax))
        return 2;
    auto ui = nMake<TextUI>();
    NSmartPtr<NUpdater> updater = makeUpdater(arguments, ui.get());
    if (updater == nullptr)
        return 2;
    updater->check(zvtool::hasFlag(arguments, "--silent"));
    serveMainLoopUntil([&] { return updater->state() == 0 || (updater->state() == 2 && ui->m_changelog); });
    TextUI::print("state " + std::to_string(updater->state()));
    updater->cancelAll();
    return 0;
}

int updaterInstall(const zvtool::Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, kCheckSyntax))
        return 2;
    const std::string keyFile = zvtool::option(arguments, "--public-key");
    const std::string dest = zvtool::option(arguments, "--dest");
    if (keyFile.empty() || dest.empty())
        return zvtool::usageError("updater install needs --public-key PEM and --dest DIR");
    std::ifstream in(keyFile);
    if (!in)
        return zvtool::usageError("cannot read " + keyFile);
    const std::string key((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto ui = nMake<TextUI>();
    NSmartPtr<NUpdater> updater = makeUpdater(arguments, ui.get());
    if (updater == nullptr)
        return 2;
    updater->setPublicKey(key);
    updater->setBundleName("zevolan");
    const std::string target = dest + "/zevolan";
    NUpdater* raw = updater.get();
    updater->addInstallCallback([raw, target](const std::string& path) {
        if (ZVUpdateInstaller::copyUpdate(path, target))
            TextUI::print("installed " + target);
        else
            raw->installFailed();
    });
    updater->check(false);
    serveMainLoopUntil([&] { return updater->state() == 0 || (updater->state() == 2 && ui->m_changelog); });
    if (updater->state() == 2) {
        updater->downloadUpdate();
        serveMainLoopUntil([&] { return updater->state() == 0 || updater->state() == 4; });
        if (updater->state() == 4)
            updater->applyUpdate();
    }
    TextUI::print("state " + std::to_string(updater->state()));
    updater->cancelAll();
    return 0;
}

int updaterSize(const zvtool::Arguments& arguments)
{
    zvtool::Arguments words;
    if (!zvtool::checkSyntax(arguments, { {}, {}, 1, 1 }, &words))
        return 2;
    char* end = nullptr;
    const long long bytes = std::strtoll(words[0].c_str(), &end, 10);
    if (end == words[0].c_str() || *end != 0 || bytes < 0)
        return zvtool::usageError("updater size BYTES");
    TextUI::print(NUpdaterSizeText(bytes));
    return 0;
}

} // namespace

ZV_TOOL_COMMAND("updater check",
    "--feed URL [--build N] [--version V] [--silent] [--skipped N] [--dark] (the UI calls of one check)", updaterCheck);
ZV_TOOL_COMMAND(
    "updater install", "--feed URL --build N --public-key PEM --dest DIR (check, download, install)", updaterInstall);
ZV_TOOL_COMMAND("updater size", "BYTES (the size text of the progress)", updaterSize);
