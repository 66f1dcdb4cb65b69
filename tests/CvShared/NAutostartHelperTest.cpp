#include "CvShared/NAutostartHelper.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>

#include "CvShared/NNotificationCenter.h"
#include "CvShared/NString.h"

namespace {

class ChangeCounter : public NObject {
    N_CLASS_NAME(ChangeCounter)
public:
    N_QUERY_INTERFACE(NObject)
    void observe(NNotification*) { ++count; }
    int count = 0;
};

// Points XDG_CONFIG_HOME at a fresh folder for the test's lifetime.
class AutostartFolder {
public:
    AutostartFolder()
    {
        char pattern[] = "/tmp/zv-autostart-XXXXXX";
        m_root = ::mkdtemp(pattern) != nullptr ? pattern : "";
        const char* old = std::getenv("XDG_CONFIG_HOME");
        m_hadOld = old != nullptr;
        m_old = old != nullptr ? old : "";
        ::setenv("XDG_CONFIG_HOME", m_root.c_str(), 1);
    }
    ~AutostartFolder()
    {
        if (m_hadOld)
            ::setenv("XDG_CONFIG_HOME", m_old.c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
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
    std::string m_old;
    bool m_hadOld = false;
};

} // namespace

TEST(NAutostartHelperTest, AddIsIdempotentAndRemoveUndoesIt)
{
    AutostartFolder folder;
    NSmartPtr<NAutostartHelper> helper = NAutostartHelper::shared();
    ASSERT_TRUE(helper);
    NSmartPtr<ChangeCounter> counter = nMake<ChangeCounter>();
    NNotificationCenter::defaultCenter()->addObserver(
        NSelectorMake(counter.get(), &ChangeCounter::observe), NSTR("NAutostartItemsChanged"), nullptr);

    EXPECT_FALSE(helper->isApplicationAdded());
    EXPECT_TRUE(helper->addApplication());
    EXPECT_TRUE(helper->isApplicationAdded());
    EXPECT_TRUE(helper->addApplication());
    EXPECT_EQ(folder.entryCount(), 1);
    EXPECT_EQ(counter->count, 1);
    EXPECT_TRUE(helper->removeApplication());
    EXPECT_FALSE(helper->isApplicationAdded());
    EXPECT_FALSE(helper->removeApplication());
    EXPECT_EQ(folder.entryCount(), 0);
    EXPECT_EQ(counter->count, 2);
    NNotificationCenter::defaultCenter()->removeObserver(counter.get(), nullptr, nullptr);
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
