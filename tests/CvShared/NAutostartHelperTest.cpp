#include "CvShared/platform/NAutostartHelper.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>

#include "CvShared/text/NString.h"
#include "CvShared/threads/NMainThreadLoop.h"
#include "CvShared/threads/NNotificationCenter.h"
#include "CvShared/threads/NSync.h"
#include "CvShared/threads/NThread.h"
#include "EnvironmentTestSupport.h"

namespace {

class ChangeCounter : public NObject {
    N_CLASS_NAME(ChangeCounter)
public:
    N_QUERY_INTERFACE(NObject)
    void observe(NNotification*) { ++count; }
    int count = 0;
};

// Counts "NAutostartItemsChanged" while it lives.
class ChangeObserver {
public:
    ChangeObserver()
        : m_counter(nMake<ChangeCounter>())
    {
        NNotificationCenter::defaultCenter()->addObserver(
            NSelectorMake(m_counter.get(), &ChangeCounter::observe), NSTR("NAutostartItemsChanged"), nullptr);
    }
    ~ChangeObserver() { NNotificationCenter::defaultCenter()->removeObserver(m_counter.get(), nullptr, nullptr); }

    // Runs the main thread's loop until a notification arrives, for at most a few seconds; false when none came.
    bool waitForChange()
    {
        const int before = m_seen;
        const double start = NMonotonicSeconds();
        while (m_counter->count == before && NMonotonicSeconds() - start < 5)
            NMainThreadLoop::mainRunLoop()->runForInterval(0.01);
        // Changes reported over several wake-ups may post more than once; one wait takes them all.
        NMainThreadLoop::mainRunLoop()->runForInterval(0.05);
        m_seen = m_counter->count;
        return m_seen > before;
    }
    // Runs the main thread's loop a little; true when nothing was posted meanwhile.
    bool staysQuiet()
    {
        NMainThreadLoop::mainRunLoop()->runForInterval(0.2);
        const bool quiet = m_counter->count == m_seen;
        m_seen = m_counter->count;
        return quiet;
    }

private:
    NSmartPtr<ChangeCounter> m_counter;
    int m_seen = 0;
};

// Runs a shell command, as another program changing the folder would.
int shell(const std::string& command)
{
    return std::system(command.c_str());
}

// Points XDG_CONFIG_HOME at a fresh folder for the test's lifetime.
class AutostartFolder {
public:
    AutostartFolder()
    {
        char pattern[] = "/tmp/zv-autostart-XXXXXX";
        m_root = ::mkdtemp(pattern) != nullptr ? pattern : "";
        m_environment.set("XDG_CONFIG_HOME", m_root);
    }
    ~AutostartFolder()
    {
        m_environment.restore();
        std::system(("rm -rf " + m_root).c_str());
    }
    std::string folder() const { return m_root + "/autostart"; }
    int entryCount() const
    {
        const std::string command = "ls " + folder() + " 2>/dev/null | grep -c '\\.desktop$'";
        FILE* pipe = ::popen(command.c_str(), "r");
        int count = 0;
        if (pipe != nullptr) {
            if (std::fscanf(pipe, "%d", &count) != 1)
                count = 0;
            ::pclose(pipe);
        }
        return count;
    }

private:
    std::string m_root;
    ScopedEnvironment m_environment;
};

} // namespace

TEST(NAutostartHelperTest, AddIsIdempotentAndRemoveUndoesIt)
{
    AutostartFolder folder;
    NSmartPtr<NAutostartHelper> helper = NAutostartHelper::shared();
    ASSERT_TRUE(helper);
    EXPECT_FALSE(helper->isApplicationAdded());
    ChangeObserver observer;

    EXPECT_TRUE(helper->addApplication());
    EXPECT_TRUE(observer.waitForChange()) << "adding posts once the folder reports the change";
    EXPECT_TRUE(helper->isApplicationAdded());
    EXPECT_TRUE(helper->addApplication());
    EXPECT_EQ(folder.entryCount(), 1);
    EXPECT_TRUE(observer.staysQuiet()) << "adding again changes nothing, and reading the entries is no change";
    EXPECT_TRUE(helper->removeApplication());
    EXPECT_TRUE(observer.waitForChange());
    EXPECT_FALSE(helper->isApplicationAdded());
    EXPECT_FALSE(helper->removeApplication());
    EXPECT_EQ(folder.entryCount(), 0);
    EXPECT_TRUE(observer.staysQuiet());
}

TEST(NAutostartHelperTest, AChangeMadeOnAnotherThreadIsPostedToo)
{
    AutostartFolder folder;
    NSmartPtr<NAutostartHelper> helper = NAutostartHelper::shared();
    ASSERT_TRUE(helper);
    ChangeObserver observer;
    bool added = false;
    auto thread = NThread::threadWithSelector(
        NSelector::withFunction([&] { added = helper->addItem(NSTR("/usr/bin/worker")); }), "AutostartAdder", false);
    thread->start();
    thread->join();
    EXPECT_TRUE(added);
    EXPECT_TRUE(observer.waitForChange());
    EXPECT_TRUE(helper->containsItem(NSTR("/usr/bin/worker")));
    ASSERT_EQ(shell("rm " + folder.folder() + "/worker.desktop"), 0);
    EXPECT_TRUE(observer.waitForChange()) << "the main thread watches the folder the other thread made";
}

TEST(NAutostartHelperTest, ChangesByAnotherProgramPostTheNotification)
{
    AutostartFolder folder;
    NSmartPtr<NAutostartHelper> helper = NAutostartHelper::shared();
    ASSERT_TRUE(helper);
    ASSERT_EQ(shell("mkdir -p " + folder.folder()), 0);
    // The helper follows the folder of the current settings at its next use.
    EXPECT_FALSE(helper->containsItem(NSTR("/usr/bin/other")));
    ChangeObserver observer;
    const std::string entry = folder.folder() + "/other.desktop";
    struct Case {
        const char* what;
        std::string command;
        bool contained;
    };
    const Case cases[] = {
        { "a new entry", "printf '[Desktop Entry]\\nType=Application\\nName=o\\nExec=/usr/bin/other\\n' > " + entry,
            true },
        { "an entry disabled in place", "echo Hidden=true >> " + entry, false },
        { "an entry replaced by rename",
            "printf '[Desktop Entry]\\nExec=/usr/bin/other -x\\n' > " + entry + ".new && mv " + entry + ".new " + entry,
            true },
        { "an entry removed", "rm " + entry, false },
    };
    for (const Case& change : cases) {
        ASSERT_EQ(shell(change.command), 0) << change.command;
        EXPECT_TRUE(observer.waitForChange()) << change.what;
        EXPECT_EQ(helper->containsItem(NSTR("/usr/bin/other")), change.contained) << change.what;
    }
    ASSERT_EQ(shell("touch " + folder.folder() + "/../unrelated.conf"), 0);
    EXPECT_TRUE(observer.staysQuiet()) << "files beside the autostart folder are no login items";
}

TEST(NAutostartHelperTest, AFolderMadeByAnotherProgramIsWatchedFromThenOn)
{
    AutostartFolder folder;
    NSmartPtr<NAutostartHelper> helper = NAutostartHelper::shared();
    ASSERT_TRUE(helper);
    EXPECT_FALSE(helper->containsItem(NSTR("/usr/bin/other")));
    ChangeObserver observer;
    ASSERT_EQ(shell("mkdir " + folder.folder()), 0);
    EXPECT_TRUE(observer.waitForChange()) << "the folder's coming is a change";
    ASSERT_EQ(shell("printf '[Desktop Entry]\\nExec=/usr/bin/other\\n' > " + folder.folder() + "/o.desktop"), 0);
    EXPECT_TRUE(observer.waitForChange()) << "the watch moved into the new folder";
    EXPECT_TRUE(helper->containsItem(NSTR("/usr/bin/other")));
    ASSERT_EQ(shell("rm -r " + folder.folder()), 0);
    EXPECT_TRUE(observer.waitForChange()) << "the folder's going is a change";
    EXPECT_FALSE(helper->containsItem(NSTR("/usr/bin/other")));
    ASSERT_EQ(shell("mkdir " + folder.folder()), 0);
    EXPECT_TRUE(observer.waitForChange()) << "and so is its coming back";
}

TEST(NAutostartHelperTest, PathsCompareExactlyAndSurviveQuoting)
{
    AutostartFolder folder;
    NSmartPtr<NAutostartHelper> helper = NAutostartHelper::shared();
    ASSERT_TRUE(helper);
    const char* paths[] = { "/opt/My Apps/zevolan", "/opt/odd/100%$HOME\"q`x\\y", "/opt/Apps/Zevolan" };
    for (const char* path : paths)
        EXPECT_TRUE(helper->addItem(NString::stringWithUTF8String(path))) << path;
    EXPECT_EQ(folder.entryCount(), 3);
    for (const char* path : paths)
        EXPECT_TRUE(helper->containsItem(NString::stringWithUTF8String(path))) << path;
    EXPECT_FALSE(helper->containsItem(NSTR("/opt/apps/zevolan")));
    EXPECT_FALSE(helper->containsItem(NSTR("/opt/My")));
    EXPECT_FALSE(helper->addItem(NSTR("relative/path")));
    EXPECT_FALSE(helper->addItem(NSTR("/bad\nline")));

    // The entries must be valid for the desktop's own checker.
    if (::access("/usr/bin/desktop-file-validate", X_OK) != 0)
        GTEST_SKIP() << "desktop-file-validate is not installed";
    const std::string command = "desktop-file-validate " + folder.folder() + "/*.desktop";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;

    EXPECT_TRUE(helper->removeItem(NSTR("/opt/My Apps/zevolan")));
    EXPECT_TRUE(helper->containsItem(NSTR("/opt/Apps/Zevolan")));
}

TEST(NAutostartHelperTest, DisabledEntriesDoNotCount)
{
    AutostartFolder folder;
    NSmartPtr<NAutostartHelper> helper = NAutostartHelper::shared();
    ASSERT_TRUE(helper);
    std::system(("mkdir -p " + folder.folder()).c_str());
    std::ofstream(folder.folder() + "/other.desktop")
        << "[Desktop Entry]\nType=Application\nName=other\nExec=/usr/bin/other --flag\nHidden=true\n";
    EXPECT_FALSE(helper->containsItem(NSTR("/usr/bin/other")));
    std::ofstream(folder.folder() + "/plain.desktop")
        << "[Desktop Entry]\nType=Application\nName=plain\nExec=/usr/bin/plain --flag\n";
    EXPECT_TRUE(helper->containsItem(NSTR("/usr/bin/plain")));
}

namespace {

std::string execLineOf(const NString* entryFile)
{
    std::ifstream input(entryFile != nullptr ? entryFile->stdString() : std::string());
    std::string line;
    while (std::getline(input, line)) {
        if (line.rfind("Exec=", 0) == 0)
            return line;
    }
    return std::string();
}

} // namespace

TEST(NAutostartHelperTest, HideOnLaunchIsTheHiddenArgumentOfTheEntry)
{
    AutostartFolder folder;
    NSmartPtr<NAutostartHelper> helper = NAutostartHelper::shared();
    ASSERT_TRUE(helper);
    const auto path = NSTR("/opt/My Apps/zevolan");
    ASSERT_TRUE(helper->addItem(path));
    EXPECT_EQ(execLineOf(helper->findItem(path)), "Exec=\"/opt/My Apps/zevolan\" --hidden")
        << "new entries start hidden";
    helper->setHideOnLaunch(path, false);
    EXPECT_EQ(execLineOf(helper->findItem(path)), "Exec=\"/opt/My Apps/zevolan\"");
    helper->setHideOnLaunch(path, false);
    EXPECT_EQ(execLineOf(helper->findItem(path)), "Exec=\"/opt/My Apps/zevolan\"");
    helper->setHideOnLaunch(path, true);
    EXPECT_EQ(execLineOf(helper->findItem(path)), "Exec=\"/opt/My Apps/zevolan\" --hidden");

    // An entry written by another program keeps its own arguments, quoting, escapes and other keys.
    const std::string other = folder.folder() + "/other.desktop";
    std::ofstream(other) << "[Desktop Entry]\nType=Application\nName=o\n"
                            "Exec=\"/opt/odd/a\\\\\\\\b\" --flag \"x y\" %%u\nComment=kept\n[Other]\nExec=untouched\n";
    const auto odd = NSTR("/opt/odd/a\\b");
    ASSERT_TRUE(helper->containsItem(odd));
    helper->setHideOnLaunch(odd, true);
    std::ifstream input(other);
    std::stringstream text;
    text << input.rdbuf();
    EXPECT_EQ(text.str(),
        "[Desktop Entry]\nType=Application\nName=o\n"
        "Exec=\"/opt/odd/a\\\\\\\\b\" --flag \"x y\" %%u --hidden\nComment=kept\n[Other]\nExec=untouched\n");
    EXPECT_TRUE(helper->containsItem(odd));

    helper->setHideOnLaunch(NSTR("/opt/absent"), true);
    EXPECT_EQ(folder.entryCount(), 2) << "no entry is made for a path that has none";
    if (::access("/usr/bin/desktop-file-validate", X_OK) == 0) {
        const std::string command = "desktop-file-validate " + folder.folder() + "/zevolan.desktop";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }
}
