// The updater's windows on Qt's offscreen platform: the status window's states, texts and buttons, the progress
// text, closing as cancel, the new-version window's texts and release notes links, and the skipped build setting.
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "CvShared/platform/NAppSettings.h"
#include "app/shell/ZVShellPlatformHelper.h"
#include "app/updater/NUpdater.h"
#include "app/updater/ui/ZVUpdaterShell.h"
#include "app/updater/ui/ZVUpdaterWindows.h"

namespace {

// Nothing listens on the discard port and the main loop is not served: a check stays in state 1.
constexpr const char* kIdleFeed = "http://127.0.0.1:9/appcast.xml";

class UpdaterWindows : public ::testing::Test {
protected:
    void SetUp() override
    {
        updater = nMake<NUpdater>();
        controller = nMake<ZVUpdaterDialogController>(updater.get(), QStringLiteral("Orbelia Vantoria"), false,
            [this](const QUrl& url) { opened.push_back(url.toString()); });
        updater->setUIController(controller.get());
        updater->setManualDownloadURL("https://www.orbelia.example/download");
        updater->setAppcastURL(kIdleFeed, true);
    }
    void TearDown() override
    {
        updater->cancelAll();
        updater->setUIController(nullptr);
    }

    NSmartPtr<NUpdater> updater;
    NSmartPtr<ZVUpdaterDialogController> controller;
    std::vector<QString> opened;
};

struct StateRow {
    int state;
    const char* left; // null: hidden
    const char* right;
    bool progress;
    bool size;
};

TEST_F(UpdaterWindows, StatusWindowStates)
{
    const StateRow rows[] = {
        { 0, nullptr, "Cancel", true, false },
        { 1, nullptr, "Cancel", true, true },
        { 2, "Cancel", "Update", false, false },
        { 3, nullptr, "Update", false, false },
        { 4, "Close", "Update manually", false, false },
        { 5, nullptr, "Close", false, false },
        { 9, nullptr, "Close", false, false },
    };
    ZVUpdaterStatusWindow* window = controller->statusWindow();
    window->show();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Orbelia Vantoria Update"));
    for (const StateRow& row : rows) {
        window->setState(row.state);
        EXPECT_EQ(window->leftButton()->isVisible(), row.left != nullptr) << row.state;
        if (row.left != nullptr) {
            EXPECT_EQ(window->leftButton()->text(), QString::fromUtf8(row.left)) << row.state;
        }
        EXPECT_EQ(window->rightButton()->text(), QString::fromUtf8(row.right)) << row.state;
        EXPECT_EQ(window->progressBar()->isVisible(), row.progress) << row.state;
        EXPECT_EQ(window->downloadSizeField()->isVisible(), row.size) << row.state;
    }
    window->setState(0);
    EXPECT_EQ(window->progressBar()->maximum(), 0); // indeterminate
    window->setState(1);
    EXPECT_EQ(window->downloadSizeField()->text(), QStringLiteral("Starting..."));
    window->setState(2);
    EXPECT_EQ(window->titleField()->text(), QStringLiteral("Ready to update"));
}

TEST_F(UpdaterWindows, ControllerTextsAndProgress)
{
    controller->showChecking();
    ZVUpdaterStatusWindow* window = controller->statusWindow();
    EXPECT_EQ(window->titleField()->text(), QStringLiteral("Retrieving information about latest update..."));
    EXPECT_EQ(window->state(), 0);
    controller->showUpToDate("1.2 (100)");
    EXPECT_EQ(
        window->titleField()->text(), QStringLiteral("The latest available version of Orbelia Vantoria is 1.2 (100)."));
    EXPECT_EQ(window->state(), 5);
    EXPECT_FALSE(window->leftButton()->isVisible());
    controller->showDownloading();
    EXPECT_EQ(window->titleField()->text(), QStringLiteral("Downloading update..."));
    controller->setProgress(1572864, 3145728);
    EXPECT_EQ(window->downloadSizeField()->text(), QStringLiteral("1.5 MB of 3.0 MB"));
    EXPECT_EQ(window->progressBar()->value() * 100 / window->progressBar()->maximum(), 50);
    controller->setProgress(512000, -1);
    EXPECT_EQ(window->downloadSizeField()->text(), QStringLiteral("500.0 KB"));
    EXPECT_EQ(window->progressBar()->maximum(), 0);
    controller->showError(2004, false);
    EXPECT_EQ(window->titleField()->text(), QStringLiteral("Error: 2004"));
    EXPECT_EQ(window->state(), 5);
}

TEST_F(UpdaterWindows, AUsersCheckWithoutAFeedSaysSoWithOneCloseButton)
{
    updater->setAppcastURL("");
    updater->check(false);
    EXPECT_EQ(updater->state(), 0);
    ZVUpdaterStatusWindow* window = controller->statusWindow();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->titleField()->text(),
        QStringLiteral("No update feed is configured: Orbelia Vantoria cannot check for updates."));
    EXPECT_FALSE(window->leftButton()->isVisible());
    EXPECT_EQ(window->rightButton()->text(), QStringLiteral("Close"));
    window->rightButton()->click();
    EXPECT_FALSE(window->isVisible());
}

TEST_F(UpdaterWindows, ManualUpdateCancelsAndOpensThePage)
{
    updater->check(false);
    ASSERT_EQ(updater->state(), 1);
    controller->showError(2007, true);
    ZVUpdaterStatusWindow* window = controller->statusWindow();
    ASSERT_EQ(window->rightButton()->text(), QStringLiteral("Update manually"));
    window->rightButton()->click();
    EXPECT_EQ(updater->state(), 0);
    EXPECT_EQ(opened, std::vector<QString>({ QStringLiteral("https://www.orbelia.example/download") }));
    EXPECT_FALSE(window->isVisible());
}

TEST_F(UpdaterWindows, ClosingEitherWindowCancels)
{
    updater->check(false);
    ASSERT_EQ(updater->state(), 1);
    ASSERT_TRUE(controller->statusWindow()->isVisible());
    controller->statusWindow()->close();
    EXPECT_EQ(updater->state(), 0);
    updater->check(false);
    controller->showNewUpdate("1.3 (101)", "1.0.0 (100)", true);
    EXPECT_FALSE(controller->statusWindow()->isVisible());
    controller->infoWindow()->close();
    EXPECT_EQ(updater->state(), 0);
}

TEST_F(UpdaterWindows, NewVersionWindowTextsAndLinks)
{
    controller->showNewUpdate("1.3 (101)", "1.0.0 (100)", true);
    ZVUpdaterInfoWindow* window = controller->infoWindow();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Orbelia Vantoria Update"));
    EXPECT_EQ(window->titleField()->text(), QStringLiteral("A new version of Orbelia Vantoria is available."));
    EXPECT_EQ(window->versionHint()->text(),
        QStringLiteral("A new version of Orbelia Vantoria is available: 1.3 (101). The current version is: "
                       "1.0.0 (100). Do you want to download the new version now?"));
    EXPECT_EQ(window->installButton()->text(), QStringLiteral("Update"));
    EXPECT_EQ(window->cancelButton()->text(), QStringLiteral("Remind me later"));
    EXPECT_EQ(window->skipButton()->text(), QStringLiteral("Skip this version"));
    EXPECT_EQ(window->notesView()->toPlainText(), QStringLiteral("Loading..."));
    controller->setChangelog("<html><body><p>Fixes</p><script>document.write('ran')</script>"
                             "<a href=\"https://www.orbelia.example/notes\">more</a> <a href=\"#top\">top</a>"
                             "</body></html>");
    const QString notes = window->notesView()->toPlainText();
    EXPECT_TRUE(notes.contains(QStringLiteral("Fixes")));
    EXPECT_FALSE(notes.contains(QStringLiteral("ran")));
    window->linkActivated(QUrl(QStringLiteral("https://www.orbelia.example/notes")));
    window->linkActivated(QUrl(QStringLiteral("#top")));
    EXPECT_EQ(opened, std::vector<QString>({ QStringLiteral("https://www.orbelia.example/notes") }));
    EXPECT_EQ(window->notesView()->toPlainText(), notes);
    EXPECT_FALSE(window->notesView()->openLinks());
}

TEST_F(UpdaterWindows, InstallFromTheNewVersionWindowOnlyInTheOfferedState)
{
    controller->showNewUpdate("1.3 (101)", "1.0.0 (100)", true);
    // No offer is pending: the install button changes nothing.
    controller->infoWindow()->installButton()->click();
    EXPECT_EQ(updater->state(), 0);
    EXPECT_FALSE(controller->statusWindow()->isVisible());
}

TEST(UpdaterWindowsDark, ReleaseNotesDrawNoBackground)
{
    auto updater = nMake<NUpdater>();
    auto controller
        = nMake<ZVUpdaterDialogController>(updater.get(), QStringLiteral("Orbelia Vantoria"), true, [](const QUrl&) {});
    ZVUpdaterInfoWindow* window = controller->infoWindow();
    EXPECT_FALSE(window->notesView()->viewport()->autoFillBackground());
    EXPECT_TRUE(window->notesView()->styleSheet().contains(QStringLiteral("transparent")));
}

TEST(UpdaterWindowsSettings, SkippedVersionIsStored)
{
    if (NAppSettings::shared() == nullptr)
        GTEST_SKIP() << "no settings store";
    auto updater = nMake<NUpdater>();
    auto controller = nMake<ZVUpdaterDialogController>(
        updater.get(), QStringLiteral("Orbelia Vantoria"), false, [](const QUrl&) {});
    controller->setSkippedVersion(101);
    EXPECT_EQ(controller->skippedVersion(), 101);
    EXPECT_EQ(NAppSettings::intForKey(NAppSettings::shared().get(), NSTR("skippedUpdateVersion")), 101);
    controller->setSkippedVersion(102);
    EXPECT_EQ(controller->skippedVersion(), 102);
}

// The feed follows the channel the moment the preferences apply it, as the next check must ask it: the update
// server's feeds, the command line's feed for the standard channel only, and the testing channel's shorter interval.
TEST(UpdaterShellFeed, TheChannelAppliedReachesTheUpdaterAtOnce)
{
    NSmartPtr<NAppSettings> settings = NAppSettings::shared();
    NSmartPtr<ZVShellPlatformHelper> helper = ZVShellPlatformHelper::instance();
    if (settings == nullptr || helper == nullptr)
        GTEST_SKIP() << "no settings store or platform helper";
    settings->setObjectForKey(NSTR("https://updates.example/"), NSTR("updateServerURL"));
    settings->setObjectForKey(NSTR("standard"), NSTR("appcastChannel"));
    ZVUpdaterShell::start();
    NSmartPtr<NUpdater> updater = NUpdater::shared();
    struct Row {
        const char* channel;
        const char* commandLine; // null: none given
        const char* feed;
        double interval;
    };
    const Row rows[] = {
        { "standard", nullptr, "https://updates.example/updates/obvt-mac/appcast.xml", 86400 },
        { "testing", nullptr, "https://updates.example/updates/obvt-mac/appcast-testing.xml", 1800 },
        { "testing", "http://127.0.0.1:9/mine.xml", "https://updates.example/updates/obvt-mac/appcast-testing.xml",
            1800 },
        { "standard", "http://127.0.0.1:9/mine.xml", "http://127.0.0.1:9/mine.xml", 86400 },
        { "Testing", nullptr, "https://updates.example/updates/obvt-mac/appcast.xml", 86400 },
    };
    for (const Row& row : rows) {
        settings->setObjectForKey(NString::stringWithUTF8String(row.channel), NSTR("appcastChannel"));
        helper->setAppcastURL(
            row.commandLine != nullptr ? NString::stringWithUTF8String(row.commandLine).get() : nullptr);
        helper->applyAppcastURL();
        EXPECT_EQ(updater->appcastURL(), row.feed) << row.channel << " " << (row.commandLine ? row.commandLine : "");
        EXPECT_EQ(updater->checkInterval(), row.interval) << row.channel;
    }
    ZVUpdaterShell::stop();
    // Once stopped, a change stays with the helper.
    settings->setObjectForKey(NSTR("testing"), NSTR("appcastChannel"));
    helper->setAppcastURL(nullptr);
    helper->applyAppcastURL();
    EXPECT_EQ(updater->appcastURL(), "https://updates.example/updates/obvt-mac/appcast.xml");
    settings->removeObjectForKey(NSTR("updateServerURL"));
    settings->setObjectForKey(NSTR("standard"), NSTR("appcastChannel"));
}

} // namespace

class UpdaterShellInstall : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = std::filesystem::temp_directory_path() / ("updater-shell-" + std::to_string(::getpid()));
        std::filesystem::remove_all(root);
        ::setenv("XDG_DATA_HOME", (root / "share").c_str(), 1);
        write(root / "apps" / "zevolan" / "bin" / "zevolan", "old", false);
        write(root / "new" / "zevolan" / "bin" / "zevolan", "new", false);
        // The new tree's relaunch helper records how it was started.
        write(root / "new" / "zevolan" / "bin" / "zevolan-relaunch",
            "#!/bin/sh\necho \"$1 $2\" > '" + (root / "started").string() + ".tmp'\nmv '" + (root / "started").string()
                + ".tmp' '" + (root / "started").string() + "'\n",
            true);
    }
    void TearDown() override { std::filesystem::remove_all(root); }
    static void write(const std::filesystem::path& path, const std::string& text, bool executable)
    {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << text;
        if (executable)
            std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }
    static std::string read(const std::filesystem::path& path)
    {
        std::ifstream in(path);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    std::filesystem::path root;
};

TEST_F(UpdaterShellInstall, SwapsTheProgramsFolderAndStartsTheNewRelauncher)
{
    const std::string program = (root / "apps" / "zevolan" / "bin" / "zevolan").string();
    EXPECT_EQ(ZVUpdaterShell::replaceableInstall(program), (root / "apps" / "zevolan").string());
    int quits = 0;
    ASSERT_TRUE(ZVUpdaterShell::installUpdate((root / "new" / "zevolan").string(), program, [&] { ++quits; }));
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(read(program), "new");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(root / "started") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(read(root / "started"), std::to_string(::getpid()) + " " + program + "\n");
}

TEST_F(UpdaterShellInstall, RefusesOtherInstallsAndTreesWithoutTheRelauncher)
{
    int quits = 0;
    const auto quit = [&] { ++quits; };
    const std::string verified = (root / "new" / "zevolan").string();
    // A package-managed program, a folder of another name.
    EXPECT_FALSE(ZVUpdaterShell::installUpdate(verified, "/usr/bin/zevolan", quit));
    write(root / "other" / "bin" / "zevolan", "old", false);
    EXPECT_FALSE(ZVUpdaterShell::installUpdate(verified, (root / "other" / "bin" / "zevolan").string(), quit));
    std::filesystem::remove(root / "new" / "zevolan" / "bin" / "zevolan-relaunch");
    const std::string program = (root / "apps" / "zevolan" / "bin" / "zevolan").string();
    EXPECT_FALSE(ZVUpdaterShell::installUpdate(verified, program, quit));
    EXPECT_EQ(read(program), "old");
    EXPECT_EQ(quits, 0);
}

// One application for the whole run, on the offscreen platform the test sets.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "UpdaterWindowsTest";
        static char* argv[] = { name, nullptr };
        m_application = new QApplication(argc, argv);
    }
    void TearDown() override { delete m_application; }

private:
    QApplication* m_application = nullptr;
};

const auto* const kQtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);
