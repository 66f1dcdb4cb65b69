// The updater in-process: the schedule on the test clock, feed parsing, the query keys, the state guards of late
// calls, the size texts and the installer's swap, trash and refusals.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "CvShared/core/NDate.h"
#include "CvShared/threads/NTimer.h"
#include "app/updater/NUpdater.h"
#include "app/updater/ZVUpdateInstaller.h"

namespace {

namespace fs = std::filesystem;

class RecordingUI final : public NObject, public NUpdaterUIController {
    N_CLASS_NAME(RecordingUI)
public:
    N_QUERY_INTERFACE(NObject, NUpdaterUIController)

    void show() override { calls.push_back("show"); }
    void showError(int32_t code, bool manual) override
    {
        calls.push_back("error " + std::to_string(code) + (manual ? " manual" : ""));
    }
    void showChecking() override { calls.push_back("checking"); }
    void showNoFeed() override { calls.push_back("no feed"); }
    void showUpToDate(const std::string& version) override { calls.push_back("up-to-date " + version); }
    void showDownloading() override { calls.push_back("downloading"); }
    void setProgress(int64_t, int64_t) override { calls.push_back("progress"); }
    void showReadyForUpdate(bool) override { calls.push_back("ready"); }
    void showNewUpdate(const std::string& a, const std::string& b, bool) override
    {
        calls.push_back("new " + a + " " + b);
    }
    void setChangelog(const std::string& text) override { calls.push_back("changelog " + text); }
    void openURL(const std::string& address) override { calls.push_back("open " + address); }
    void setSkippedVersion(int32_t build) override { calls.push_back("skip " + std::to_string(build)); }
    int32_t skippedVersion() override { return 0; }

    std::vector<std::string> calls;
};

// Nothing listens on the discard port of loopback and the main loop is never served: a started check stays
// in state 1 until the test cancels it.
constexpr const char* kIdleFeed = "http://127.0.0.1:9/appcast.xml";
constexpr double kStart = 800000000.0;

class UpdaterSchedule : public ::testing::Test {
protected:
    void SetUp() override
    {
        NTimer::setTestTime(kStart);
        ui = nMake<RecordingUI>();
        updater = nMake<NUpdater>();
        updater->setUIController(ui.get());
        updater->setAppcastURL(kIdleFeed, true);
    }
    void TearDown() override
    {
        updater->setAutoCheck(false);
        updater->cancelAll();
        NTimer::clearTestTime();
    }
    // Whether a check started by the time given, then back to idle.
    bool checkedBy(double seconds)
    {
        NTimer::setTestTime(kStart + seconds);
        const bool started = updater->state() == 1;
        updater->cancelAll();
        return started;
    }

    NSmartPtr<RecordingUI> ui;
    NSmartPtr<NUpdater> updater;
};

TEST_F(UpdaterSchedule, FirstCheckAfterThirtySecondsThenEveryInterval)
{
    updater->setCheckInterval(100);
    updater->setAutoCheck(true);
    EXPECT_FALSE(checkedBy(29.9));
    EXPECT_TRUE(checkedBy(30.0));
    EXPECT_FALSE(checkedBy(129.9));
    EXPECT_TRUE(checkedBy(130.0));
    EXPECT_TRUE(checkedBy(230.0));
    // Silent checks show nothing.
    EXPECT_TRUE(ui->calls.empty());
}

TEST_F(UpdaterSchedule, UserCheckSuppressesOnlyTheFirstSilentCheck)
{
    updater->setCheckInterval(100);
    updater->setAutoCheck(true);
    NTimer::setTestTime(kStart + 10);
    updater->check(false);
    EXPECT_EQ(updater->state(), 1);
    updater->cancelAll();
    EXPECT_FALSE(checkedBy(30.0));
    EXPECT_TRUE(checkedBy(130.0));
    EXPECT_EQ(ui->calls, std::vector<std::string>({ "checking" }));
}

TEST_F(UpdaterSchedule, IntervalFloorAndFeedChangeRestartsTheCountdown)
{
    updater->setCheckInterval(10);
    EXPECT_EQ(updater->checkInterval(), 30.0);
    updater->setAutoCheck(true);
    NTimer::setTestTime(kStart + 20);
    // The same address changes nothing; a new one restarts the 30 seconds.
    updater->setAppcastURL(kIdleFeed, true);
    EXPECT_TRUE(checkedBy(30.0));
    updater->setAppcastURL("http://127.0.0.1:9/other.xml", true);
    EXPECT_FALSE(checkedBy(59.0));
    EXPECT_TRUE(checkedBy(60.0));
    // Switched off: no more checks.
    updater->setAutoCheck(false);
    EXPECT_FALSE(checkedBy(500.0));
}

TEST_F(UpdaterSchedule, SecondCheckWhileFetchingShowsTheRunningWindowOnly)
{
    updater->check(false);
    updater->check(true);
    EXPECT_EQ(ui->calls, std::vector<std::string>({ "checking", "show" }));
    updater->cancelAll();
    ui->calls.clear();
    updater->check(true);
    updater->check(false);
    EXPECT_TRUE(ui->calls.empty());
}

TEST_F(UpdaterSchedule, WithoutAFeedOnlyTheUsersCheckSaysSo)
{
    updater->setAppcastURL("");
    updater->setAutoCheck(true);
    EXPECT_FALSE(checkedBy(30.0));
    EXPECT_TRUE(ui->calls.empty());
    updater->check(false);
    EXPECT_EQ(updater->state(), 0);
    EXPECT_EQ(ui->calls, std::vector<std::string>({ "no feed" }));
}

TEST_F(UpdaterSchedule, QueryKeys)
{
    updater->setApplicationInfo("com.orbelia.zevolan", "2.1.0", 2100);
    updater->setSystemInfo("Linux_6.1.0");
    updater->setDarkTheme(true);
    updater->check(true);
    const std::string query = updater->queryString();
    EXPECT_NE(query.find("a=com.orbelia.zevolan%3A2.1.0%3A2100"), std::string::npos) << query;
    EXPECT_NE(query.find("si=Linux_6.1.0"), std::string::npos);
    EXPECT_NE(query.find("f=dark"), std::string::npos);
    EXPECT_NE(query.find("ts=" + std::to_string(uint32_t(kStart))), std::string::npos);
    EXPECT_NE(query.find("bt=64"), std::string::npos);
    EXPECT_NE(query.find("uid="), std::string::npos);
    EXPECT_NE(query.find("ca="), std::string::npos);
    updater->setDarkTheme(false);
    EXPECT_EQ(updater->queryString().find("f="), std::string::npos);
}

TEST_F(UpdaterSchedule, HandlersInTheWrongStateReturnToIdleAndShowNothing)
{
    updater->skipVersion();
    updater->downloadUpdate();
    updater->applyUpdate();
    EXPECT_EQ(updater->state(), 0);
    updater->check(true);
    updater->applyUpdate();
    EXPECT_EQ(updater->state(), 0);
    EXPECT_TRUE(ui->calls.empty());
}

TEST(UpdaterFeed, ParsingRules)
{
    struct Case {
        const char* feed;
        int32_t result;
        const char* version;
    };
    const Case cases[] = {
        { "<rss><channel><item><enclosure sparkle:version=\"7\"/></item></channel></rss>", 0, "7" },
        // The first channel without an item is passed over.
        { "<rss><channel><title>x</title></channel><channel><item><enclosure sparkle:version=\"8\"/></item>"
          "<item><enclosure sparkle:version=\"9\"/></item></channel></rss>",
            0, "8" },
        // A later enclosure replaces an earlier one.
        { "<rss><channel><item><enclosure sparkle:version=\"1\"/><enclosure sparkle:version=\"2\"/></item>"
          "</channel></rss>",
            0, "2" },
        { "<rss><channel></channel></rss>", kNUpdaterErrorNoItem, nullptr },
        { "<rss><item><enclosure/></item></rss>", kNUpdaterErrorNoItem, nullptr },
        { "<rss><channel><item>", kNUpdaterErrorFeedXML, nullptr },
        { "", kNUpdaterErrorFeedXML, nullptr },
    };
    for (const Case& c : cases) {
        NUpdaterFeedItem item;
        const std::string text(c.feed);
        EXPECT_EQ(NUpdaterParseFeed(reinterpret_cast<const uint8_t*>(text.data()), text.size(), item), c.result)
            << c.feed;
        if (c.version != nullptr) {
            ASSERT_NE(item.attribute("sparkle:version"), nullptr) << c.feed;
            EXPECT_EQ(*item.attribute("sparkle:version"), c.version);
        }
    }
    NUpdaterFeedItem item;
    const std::string notes = "<rss><channel><item><sparkle:releaseNotesLink>http://h/n.html</sparkle:releaseNotesLink>"
                              "</item></channel></rss>";
    ASSERT_EQ(NUpdaterParseFeed(reinterpret_cast<const uint8_t*>(notes.data()), notes.size(), item), 0);
    ASSERT_NE(item.element("sparkle:releaseNotesLink"), nullptr);
    EXPECT_EQ(*item.element("sparkle:releaseNotesLink"), "http://h/n.html");
    EXPECT_FALSE(item.hasEnclosure);
}

TEST(UpdaterFeed, SizeTexts)
{
    const std::pair<int64_t, const char*> cases[] = { { 512000, "500.0 KB" }, { 1048575, "1024.0 KB" },
        { 1048576, "1.0 MB" }, { 1572864, "1.5 MB" }, { 3145728, "3.0 MB" }, { 1073741823, "1024.0 MB" },
        { 1073741824, "1.00 GB" }, { 2147483648, "2.00 GB" }, { 0, "0.0 KB" } };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(NUpdaterSizeText(bytes), text) << bytes;
}

class UpdaterInstall : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = fs::temp_directory_path() / ("updater-install-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "home" / "share");
        ::setenv("XDG_DATA_HOME", (root / "home" / "share").c_str(), 1);
        write(root / "install" / "zevolan" / "bin" / "zevolan", "old");
        write(root / "new" / "zevolan" / "bin" / "zevolan", "new");
        fs::create_symlink("bin/zevolan", root / "new" / "zevolan" / "run");
    }
    void TearDown() override
    {
        std::error_code error;
        fs::permissions(root / "install", fs::perms::owner_all, fs::perm_options::add, error);
        fs::remove_all(root, error);
    }
    static void write(const fs::path& path, const std::string& text)
    {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
    static std::string read(const fs::path& path)
    {
        std::ifstream in(path);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    fs::path root;
};

TEST_F(UpdaterInstall, SwapsAndTrashesTheOldTree)
{
    const fs::path target = root / "install" / "zevolan";
    // A leftover of an earlier update takes the first temporary name.
    fs::create_directories(root / "install" / "zevolan (old)");
    ASSERT_TRUE(ZVUpdateInstaller::copyUpdate((root / "new" / "zevolan").string(), target.string()));
    EXPECT_EQ(read(target / "bin" / "zevolan"), "new");
    EXPECT_TRUE(fs::is_symlink(target / "run"));
    const fs::path trash = root / "home" / "share" / "Trash";
    EXPECT_EQ(read(trash / "files" / "zevolan (old) 2" / "bin" / "zevolan"), "old");
    const std::string info = read(trash / "info" / "zevolan (old) 2.trashinfo");
    EXPECT_NE(info.find("[Trash Info]\nPath=" + (root / "install").string() + "/zevolan%20%28old%29%202\n"),
        std::string::npos)
        << info;
    EXPECT_NE(info.find("DeletionDate="), std::string::npos);
    // Nothing else is left beside the install.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root / "install"))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, std::vector<std::string>({ "zevolan", "zevolan (old)" }));
}

TEST_F(UpdaterInstall, RefusesWhatItMayNotReplace)
{
    // Nothing at the destination, a package-managed install, a folder the user cannot write.
    EXPECT_FALSE(ZVUpdateInstaller::copyUpdate((root / "new" / "zevolan").string(), (root / "none").string()));
    EXPECT_FALSE(ZVUpdateInstaller::canReplace("/usr/bin"));
    EXPECT_FALSE(ZVUpdateInstaller::canReplace("/usr/share/zevolan"));
    if (::geteuid() != 0) {
        fs::permissions(root / "install", fs::perms::owner_write, fs::perm_options::remove);
        EXPECT_FALSE(ZVUpdateInstaller::copyUpdate(
            (root / "new" / "zevolan").string(), (root / "install" / "zevolan").string()));
        fs::permissions(root / "install", fs::perms::owner_write, fs::perm_options::add);
    }
    EXPECT_EQ(read(root / "install" / "zevolan" / "bin" / "zevolan"), "old");
    EXPECT_TRUE(ZVUpdateInstaller::canReplace((root / "install" / "zevolan").string()));
}

TEST(UpdaterInstallNames, TemporaryNamesCountUp)
{
    const fs::path base = fs::temp_directory_path() / ("updater-names-" + std::to_string(::getpid()));
    fs::remove_all(base);
    fs::create_directories(base);
    const std::string path = (base / "zevolan").string();
    EXPECT_EQ(ZVUpdateInstaller::temporaryCopyName(path), path + " (old)");
    fs::create_directories(path + " (old)");
    fs::create_directories(path + " (old) 2");
    EXPECT_EQ(ZVUpdateInstaller::temporaryCopyName(path), path + " (old) 3");
    fs::remove_all(base);
}

} // namespace
