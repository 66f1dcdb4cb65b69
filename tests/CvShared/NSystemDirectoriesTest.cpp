/*
 * Checks how the standard folders are derived from environment variables, from the user-dirs.dirs
 * file and from conventional names under the home folder. The fixture gives each test a scratch
 * folder with its own HOME and clears the other variables, so that settings of the real account do
 * not leak into the expected paths. The environment belongs to the whole process, so it is
 * restored after each test. Variables have to be set before the directories object is created.
 */
#include "CvShared/platform/NSystemDirectories.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>

#include "CvShared/text/NString.h"
#include "EnvironmentTestSupport.h"

namespace {

// Null becomes a visible word, which the last test uses to check that a folder was found at all.
std::string utf8(const NSmartPtr<NString>& string)
{
    return string ? string->UTF8String() : "(null)";
}

// Points HOME and the XDG variables at a scratch folder and restores them afterwards.
class NSystemDirectoriesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_root = std::filesystem::temp_directory_path()
            / ("zv-dirs-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-"
                + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The path is built from the seed and the test name and can repeat in a later run, so
        // leftovers of an aborted run are removed first.
        std::filesystem::remove_all(m_root);
        std::filesystem::create_directories(m_root / "home");
        setVariable("HOME", (m_root / "home").string());
        for (const char* name : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "TMPDIR" })
            setVariable(name, std::nullopt);
    }
    void TearDown() override
    {
        // The variables go back before the folder is deleted, so none of them is left naming a
        // folder that is gone.
        m_environment.restore();
        std::filesystem::remove_all(m_root);
    }
    void setVariable(const std::string& name, const std::optional<std::string>& value)
    {
        m_environment.set(name, value);
    }
    std::string home() const { return (m_root / "home").string(); }

    std::filesystem::path m_root;
    ScopedEnvironment m_environment;
};

} // namespace

TEST_F(NSystemDirectoriesTest, FallsBackToTheConventionalFoldersUnderHome)
{
    auto directories = NSystemDirectories::create();
    ASSERT_TRUE(directories);
    // The first object is still held, so a different address proves that create() makes a new one
    // and does not share it.
    EXPECT_NE(directories.get(), NSystemDirectories::create().get());
    EXPECT_EQ(utf8(directories->homeDirectory()), home());
    // This folder ends in a slash, unlike documentsPath and the other folders checked below.
    EXPECT_EQ(utf8(directories->documentsDirectory()), home() + "/Documents/");
    EXPECT_EQ(utf8(directories->documentsPath()), home() + "/Documents");
    EXPECT_EQ(utf8(directories->downloadsDirectory()), home() + "/Downloads");
    EXPECT_EQ(utf8(directories->desktopDirectory()), home() + "/Desktop");
    EXPECT_EQ(utf8(directories->musicDirectory()), home() + "/Music");
    EXPECT_EQ(utf8(directories->picturesDirectory()), home() + "/Pictures");
    EXPECT_EQ(utf8(directories->moviesDirectory()), home() + "/Videos");
    EXPECT_EQ(utf8(directories->cachesDirectory()), home() + "/.cache");
    EXPECT_EQ(utf8(directories->logsDirectory()), home() + "/.local/state");
    EXPECT_EQ(utf8(directories->temporaryDirectory()), "/tmp");
    // With false the path is worked out but nothing is created, as the next check confirms.
    EXPECT_EQ(utf8(directories->applicationSupportDirectory(NSTR("Zevolan"), false)), home() + "/.local/share/Zevolan");
    EXPECT_FALSE(std::filesystem::exists(home() + "/.local/share/Zevolan"));
}

TEST_F(NSystemDirectoriesTest, FollowsTheXDGVariablesAndUserDirsFile)
{
    std::string config = (m_root / "config").string();
    std::filesystem::create_directories(config);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before create() runs. $HOME is expanded in the entries, and the relative desktop entry is
    // passed over in favour of the conventional folder.
    std::ofstream(config + "/user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                              << "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
                                              << "XDG_DOWNLOAD_DIR=\"/srv/downloads\"\n"
                                              << "XDG_DESKTOP_DIR=\"relative/ignored\"\n"
                                              << "XDG_MUSIC_DIR=\"$HOME/Musik\"\n"
                                              << "XDG_PICTURES_DIR=\"/srv/pictures\"\n"
                                              << "XDG_VIDEOS_DIR=\"$HOME/Videos\"\n";
    setVariable("XDG_CONFIG_HOME", config);
    setVariable("XDG_DATA_HOME", (m_root / "data").string());
    // A relative path is not accepted here, so the caches folder falls back to .cache under home.
    setVariable("XDG_CACHE_HOME", "relative-is-ignored");
    // The trailing slash is deliberate: the temporary folder is expected without it.
    setVariable("TMPDIR", (m_root / "tmp/").string());

    auto directories = NSystemDirectories::create();
    EXPECT_EQ(utf8(directories->documentsDirectory()), home() + "/Dokumente/");
    EXPECT_EQ(utf8(directories->downloadsDirectory()), "/srv/downloads");
    EXPECT_EQ(utf8(directories->desktopDirectory()), home() + "/Desktop");
    EXPECT_EQ(utf8(directories->musicDirectory()), home() + "/Musik");
    EXPECT_EQ(utf8(directories->picturesDirectory()), "/srv/pictures");
    EXPECT_EQ(utf8(directories->moviesDirectory()), home() + "/Videos");
    EXPECT_EQ(utf8(directories->cachesDirectory()), home() + "/.cache");
    EXPECT_EQ(utf8(directories->temporaryDirectory()), (m_root / "tmp").string());

    // With true the folder is created along with its missing parent, since the test itself never
    // makes the data folder. The names refused below give null.
    auto support = directories->applicationSupportDirectory(NSTR("Zevolan"), true);
    EXPECT_EQ(utf8(support), (m_root / "data/Zevolan").string());
    EXPECT_TRUE(std::filesystem::is_directory(m_root / "data/Zevolan"));
    // A name is one path component: nothing outside the data folder is reachable through it.
    for (const char* name : { "../escape", "", "..", "a/b" })
        EXPECT_FALSE(directories->applicationSupportDirectory(NString::stringWithUTF8String(name), true)) << name;
}

TEST_F(NSystemDirectoriesTest, KnowsTheExecutableAndTheAccountsHome)
{
    auto directories = NSystemDirectories::create();
    std::string executable = utf8(directories->executablePath());
    // The expected name is that of the test binary, so renaming that binary or moving this test to
    // another one means changing it here.
    EXPECT_EQ(std::filesystem::path(executable).filename(), "CvSharedLoggerTest");
    // Resources are looked for beside the executable, and the path ends in a slash.
    EXPECT_EQ(utf8(directories->resourcesDirectory()), std::filesystem::path(executable).parent_path().string() + "/");
    EXPECT_NE(utf8(directories->userHomeDirectory()), "(null)");
}
