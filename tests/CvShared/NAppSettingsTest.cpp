/*
 * Checks the settings store through its property list file in a temporary folder: typed values,
 * files made by other tools, several writers, unreadable files and failed writes. Opening another
 * store on the same path stands for a restart or another process, and is how a test sees what
 * really reached the file. A store takes in another writer's changes when it synchronizes or
 * writes, and announces them through the notification center, where an observer records the latest
 * announcement. The default path and the shared store are checked apart from these, without the
 * fixture.
 */
#include "CvShared/platform/NAppSettings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/platform/posix/NAppSettingsLocalXDG.h"
#include "CvShared/text/NString.h"
#include "CvShared/threads/NNotificationCenter.h"
#include "EnvironmentTestSupport.h"
#include "FilesTestSupport.h"

namespace {

// Runs a Python snippet with the settings path as argv[1]; its standard output.
std::string python(const std::string& program, const std::string& path, int* status = nullptr)
{
    // Both the snippet and the path sit in single quotes for the shell, so neither may contain
    // one; the snippets quote their own strings with double quotes for that reason.
    const std::string command = "python3 -c '" + program + "' '" + path + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return std::string();
    std::string output;
    char buffer[4096];
    size_t count;
    // The output is drained to its end before pclose, which waits for the child: a child blocked
    // on a full pipe would otherwise not finish normally.
    while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, count);
    const int result = ::pclose(pipe);
    if (status != nullptr)
        *status = result;
    return output;
}

int modeOf(const std::string& path)
{
    struct stat status;
    // The mask drops the file type bits, so a plain file with owner read and write compares equal
    // to 0600. A path that cannot be examined gives -1, which no mode equals.
    return ::stat(path.c_str(), &status) == 0 ? static_cast<int>(status.st_mode & 07777) : -1;
}

// Keeps what the last notification said, while m_count runs on over all of them. It serves both
// the external change and the write failure notifications; one without a key list simply leaves
// m_keys empty.
class ChangeObserver : public NObject {
public:
    void observe(NNotification* notification)
    {
        ++m_count;
        auto userInfo = queryInterfaceAs<NDictionary>(notification->userInfo());
        // Cleared first so that the keys of an earlier announcement do not mix with this one's:
        // after { a, b } a later change of c must leave { c } alone.
        m_keys.clear();
        m_reasonPresent = userInfo != nullptr && userInfo->objectForKey(kNAppSettingsChangeReason) != nullptr;
        auto keys = userInfo != nullptr ? userInfo->objectForKey(kNAppSettingsChangedKeysKey).as<NArray>() : nullptr;
        for (uint64_t index = 0; keys != nullptr && index < keys->count(); ++index)
            m_keys.push_back(keys->objectAtIndex(index).as<NString>()->stdString());
        m_object = notification->object();
    }
    int m_count = 0;
    bool m_reasonPresent = false;
    std::vector<std::string> m_keys;
    // Kept for comparing identity only; it holds no reference to the store.
    const void* m_object = nullptr;
};

class SettingsTest : public ::testing::Test {
protected:
    // The zevolan folder is left for the store to make, which lets a test check the mode it is
    // given.
    std::string file() const { return m_folder.path("zevolan/settings.plist"); }
    NSmartPtr<NAppSettingsLocalXDG> open() const { return nMake<NAppSettingsLocalXDG>(file()); }

    // An observer of STORE's announcements of other writers' changes, removed at the end of the test.
    NSmartPtr<ChangeObserver> observeExternalChanges(NAppSettingsLocalXDG* store)
    {
        // Meant to be called once in a test: the fixture remembers a single observer, and TearDown
        // removes just that one.
        m_observer = nMake<ChangeObserver>();
        NNotificationCenter::defaultCenter()->addObserver(NSelectorMake(m_observer.get(), &ChangeObserver::observe),
            kNAppSettingsDidChangeExternallyNotification, store);
        return m_observer;
    }
    void TearDown() override
    {
        if (m_observer != nullptr)
            NNotificationCenter::defaultCenter()->removeObserver(m_observer.get(), nullptr, nullptr);
    }

    // The test framework builds a new fixture for each test, so settings do not carry over between
    // them.
    TempDirectory m_folder;
    NSmartPtr<ChangeObserver> m_observer;
};

} // namespace

TEST_F(SettingsTest, TypedValuesSurviveARestartInAPrivateFile)
{
    {
        // This scope ends the first store before the file is examined and opened again, so the
        // values below must come from the disk.
        auto store = open();
        NAppSettings::setInt(store, NSTR("viewer.scale"), 5);
        NAppSettings::setBool(store, NSTR("mac.flag"), true);
        NAppSettings::setDouble(store, NSTR("viewer.ratio"), 0.25);
        // Five billion is above the 32-bit range (at most 4294967295 unsigned), so a store that
        // narrowed its integers would fail here.
        NAppSettings::setInt64(store, NSTR("sync.big"), 5000000000LL);
        NAppSettings::setInt64(store, NSTR("sync.small"), -7);
        store->setObjectForKey(NString::stringWithUTF8String("h\xc3\xa9llo"), NSTR("viewer.name"));
        // The blob starts with a zero byte, so its length is passed explicitly here and in the
        // comparison; a C string would end before the first byte.
        store->setObjectForKey(NData::dataWithBytes("\x00\x01\x02", 3), NSTR("viewer.blob"));
        EXPECT_EQ(NAppSettings::intForKey(store, NSTR("viewer.scale")), 5);
    }
    EXPECT_EQ(modeOf(file()), 0600);
    EXPECT_EQ(modeOf(m_folder.path("zevolan")), 0700);

    auto store = open();
    EXPECT_EQ(NAppSettings::intForKey(store, NSTR("viewer.scale")), 5);
    EXPECT_TRUE(NAppSettings::boolForKey(store, NSTR("mac.flag")));
    EXPECT_DOUBLE_EQ(NAppSettings::doubleForKey(store, NSTR("viewer.ratio")), 0.25);
    EXPECT_EQ(NAppSettings::int64ForKey(store, NSTR("sync.big")), 5000000000LL);
    EXPECT_EQ(NAppSettings::int64ForKey(store, NSTR("sync.small")), -7);
    EXPECT_EQ(NAppSettings::stringForKey(store, NSTR("viewer.name"))->stdString(), "h\xc3\xa9llo");
    auto blob = NAppSettings::dataForKey(store, NSTR("viewer.blob"));
    ASSERT_NE(blob, nullptr);
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(blob->bytes()), blob->length()), std::string("\x00\x01\x02", 3));
    EXPECT_TRUE(store->hasValue(NSTR("viewer.scale")));
    EXPECT_EQ(store->synchronize(), 0);
    EXPECT_EQ(store->reserved(), -1);
    EXPECT_FALSE(store->isCloudSyncAvailable());
}

TEST_F(SettingsTest, PythonPlistlibReadsAndWritesTheFile)
{
    auto store = open();
    NAppSettings::setInt(store, NSTR("viewer.scale"), 5);
    NAppSettings::setBool(store, NSTR("mac.flag"), true);
    store->setObjectForKey(NSTR("text"), NSTR("viewer.name"));
    // Starts as a failure, because python leaves the status untouched when the pipe cannot be
    // opened.
    int status = -1;
    const std::string seen = python("import plistlib,sys\n"
                                    "d=plistlib.load(open(sys.argv[1],\"rb\"))\n"
                                    "print(sorted(d.items()))",
        file(), &status);
    EXPECT_EQ(status, 0);
    // Python prints True only for a boolean element, so this also shows that the flag was not
    // stored as the integer 1.
    EXPECT_EQ(seen, "[('mac.flag', True), ('viewer.name', 'text'), ('viewer.scale', 5)]\n");

    // A file another tool wrote is read as well.
    python("import plistlib,sys\n"
           "plistlib.dump({\"viewer.scale\": 9, \"list\": [1, \"a\"]}, open(sys.argv[1], \"wb\"), "
           "fmt=plistlib.FMT_BINARY)",
        file(), &status);
    ASSERT_EQ(status, 0);
    // The earlier store was loaded before Python replaced the file, so a new one is opened to read
    // it from the start.
    auto reopened = open();
    EXPECT_EQ(NAppSettings::intForKey(reopened, NSTR("viewer.scale")), 9);
    auto list = reopened->objectForKey(NSTR("list")).as<NArray>();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count(), 2u);

    // So is one in the XML format.
    python("import plistlib,sys\n"
           "plistlib.dump({\"viewer.scale\": 11}, open(sys.argv[1], \"wb\"), fmt=plistlib.FMT_XML)",
        file(), &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(NAppSettings::intForKey(open(), NSTR("viewer.scale")), 11);
}

TEST_F(SettingsTest, TypedReadsOfOtherClassesGiveDefaultsAndNullRemoves)
{
    auto store = open();
    store->setObjectForKey(NSTR("yes"), NSTR("k.string"));
    NAppSettings::setInt(store, NSTR("k.number"), 3);
    // Typed reads do not convert: the string \"yes\" is not a true flag and the number 3 is not a
    // string. A wrong class reads like an absent key, as false, zero or null.
    EXPECT_FALSE(NAppSettings::boolForKey(store, NSTR("k.string")));
    EXPECT_EQ(NAppSettings::intForKey(store, NSTR("k.string")), 0);
    EXPECT_EQ(NAppSettings::stringForKey(store, NSTR("k.number")), nullptr);
    EXPECT_EQ(NAppSettings::dataForKey(store, NSTR("k.number")), nullptr);
    EXPECT_EQ(NAppSettings::numberForKey(store, NSTR("k.absent")), nullptr);
    EXPECT_DOUBLE_EQ(NAppSettings::doubleForKey(store, NSTR("k.absent")), 0.0);

    store->setObjectForKey(nullptr, NSTR("k.string"));
    store->setOrRemove(nullptr, NSTR("k.number"));
    // One removal is checked in the store that made it and the other in a newly opened store, so a
    // removal must also reach the file.
    EXPECT_FALSE(store->hasValue(NSTR("k.string")));
    EXPECT_FALSE(open()->hasValue(NSTR("k.number")));
    store->setOrRemove(NSTR("back"), NSTR("k.string"));
    EXPECT_EQ(NAppSettings::stringForKey(open(), NSTR("k.string"))->stdString(), "back");
}

TEST_F(SettingsTest, ChangesFromAnotherProcessAreKeptAndAnnounced)
{
    auto first = open();
    NAppSettings::setInt(first, NSTR("a"), 1);
    auto observer = observeExternalChanges(first.get());

    // Another writer (as zvtool settings set would be).
    auto second = open();
    NAppSettings::setInt(second, NSTR("b"), 2);
    // Two separate writes, one adding a key and one replacing the first store's value 1. The first
    // store learns of both at its next synchronize, as a single announcement.
    NAppSettings::setInt(second, NSTR("a"), 10);

    EXPECT_EQ(first->synchronize(), 0);
    EXPECT_EQ(observer->m_count, 1);
    EXPECT_EQ(observer->m_object, first.get());
    EXPECT_FALSE(observer->m_reasonPresent);
    // The order of the announced keys is not part of the contract, so they are sorted before the
    // comparison.
    std::sort(observer->m_keys.begin(), observer->m_keys.end());
    EXPECT_EQ(observer->m_keys, (std::vector<std::string> { "a", "b" }));
    EXPECT_EQ(NAppSettings::intForKey(first, NSTR("a")), 10);
    // Nothing has changed since the last look, so synchronizing again must stay silent.
    EXPECT_EQ(first->synchronize(), 0);
    EXPECT_EQ(observer->m_count, 1);

    // A write does not drop what the other writer stored meanwhile.
    NAppSettings::setInt(second, NSTR("c"), 3);
    // This write has to take in the file's current contents first: c is found and announced, d is
    // the store's own and is not, and both end up in the file.
    NAppSettings::setInt(first, NSTR("d"), 4);
    EXPECT_EQ(observer->m_keys, (std::vector<std::string> { "c" }));
    auto third = open();
    EXPECT_EQ(NAppSettings::intForKey(third, NSTR("c")), 3);
    EXPECT_EQ(NAppSettings::intForKey(third, NSTR("d")), 4);
}

TEST_F(SettingsTest, ValuesSetTogetherAreOneWriteOverAnotherWritersValues)
{
    auto first = open();
    NAppSettings::setInt(first, NSTR("a"), 1);
    auto observer = observeExternalChanges(first.get());
    NAppSettings::setInt(open(), NSTR("b"), 2);

    // Made after the two single writes above, so that its count covers the batch alone. Setting
    // the three values one by one would count three.
    RenameCounter writes(m_folder.path("zevolan"), "settings.plist");
    auto values = NMutableDictionary::dictionary();
    values->setObject(NNumber::numberWithInt(10), NSTR("a"));
    values->setObject(NSTR("text"), NSTR("c"));
    values->setObject(NNumber::trueNumber(), NSTR("d"));
    first->setObjectsForKeys(values);
    EXPECT_EQ(writes.count(), 1);
    // The other writer's key is kept and announced; the keys set here are not.
    EXPECT_EQ(observer->m_count, 1);
    EXPECT_EQ(observer->m_keys, (std::vector<std::string> { "b" }));
    first->setObjectsForKeys(NMutableDictionary::dictionary());
    EXPECT_EQ(writes.count(), 1) << "nothing to set writes nothing";

    auto again = open();
    EXPECT_EQ(NAppSettings::intForKey(again, NSTR("a")), 10);
    EXPECT_EQ(NAppSettings::intForKey(again, NSTR("b")), 2);
    EXPECT_EQ(NAppSettings::stringForKey(again, NSTR("c"))->stdString(), "text");
    EXPECT_TRUE(NAppSettings::boolForKey(again, NSTR("d")));
}

TEST_F(SettingsTest, AnUnreadableFileIsKeptAside)
{
    std::filesystem::create_directories(m_folder.path("zevolan"));
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the store opens the file.
    std::ofstream(file()) << "not a property list";
    auto store = open();
    EXPECT_FALSE(store->hasValue(NSTR("a")));
    // This write puts a new property list at the old path, so the text found there must have been
    // moved to the .unreadable name by now, or it would be lost.
    NAppSettings::setInt(store, NSTR("a"), 1);
    std::ifstream aside(file() + ".unreadable");
    std::string text;
    std::getline(aside, text);
    EXPECT_EQ(text, "not a property list");
    // Told once, naming the file kept; a readable file tells nothing.
    NSmartPtr<NString> kept = store->takeUnreadableFileKept();
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->stdString(), file() + ".unreadable");
    // Taking the name clears it, so a second question gets null.
    EXPECT_EQ(store->takeUnreadableFileKept(), nullptr);
    auto readable = open();
    EXPECT_EQ(NAppSettings::intForKey(readable, NSTR("a")), 1);
    EXPECT_EQ(readable->takeUnreadableFileKept(), nullptr);
}

TEST(NAppSettings, DefaultPathFollowsXDG)
{
    ScopedEnvironment environment;
    environment.set("XDG_CONFIG_HOME", "/tmp/zv-config");
    EXPECT_EQ(NAppSettingsLocalXDG::defaultPath(), "/tmp/zv-config/zevolan/settings.plist");
    // A relative folder is not a valid XDG folder.
    environment.set("XDG_CONFIG_HOME", "relative");
    const char* home = std::getenv("HOME");
    // Without an absolute HOME there is no fallback folder to predict, so the check is left out.
    if (home != nullptr && home[0] == '/') {
        EXPECT_EQ(NAppSettingsLocalXDG::defaultPath(), std::string(home) + "/.config/zevolan/settings.plist");
    }
    // Restored before the shared store is asked for, so that the store cannot be made on the
    // changed variable.
    environment.restore();

    // No cloud store exists here: the shared store is the local one.
    auto shared = NAppSettings::shared();
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared.get(), NAppSettings::local().get());
    EXPECT_FALSE(shared->isCloudSyncAvailable());
}

TEST_F(SettingsTest, AFailedWriteIsToldOnceAndItsChangesAreWrittenLater)
{
    auto store = open();
    NAppSettings::setInt(store, NSTR("a"), 1);
    auto observer = nMake<ChangeObserver>();
    NNotificationCenter::defaultCenter()->addObserver(
        NSelectorMake(observer.get(), &ChangeObserver::observe), kNAppSettingsWriteFailedNotification, store.get());
    NSmartPtr<NString> path;
    EXPECT_EQ(store->takeWriteFailure(&path), 0);

    // The folder replaced by a plain file: nothing can be written beside the settings file.
    const std::string folder = m_folder.path("zevolan");
    // Renaming keeps the good settings file for later. A plain file under the folder's name makes
    // every path below it fail, even for a superuser, whom permission bits would not stop.
    std::filesystem::rename(folder, folder + ".away");
    std::ofstream(folder) << "in the way";
    NAppSettings::setInt(store, NSTR("b"), 2);
    NAppSettings::setInt(store, NSTR("c"), 3);
    // The failure is not reported by this result, which stays 0; it is told by the notification
    // and by takeWriteFailure.
    EXPECT_EQ(store->synchronize(), 0);
    EXPECT_EQ(observer->m_count, 1) << "a run of failures is told once";
    // A negative result is the failure and fills in the path. Taking it clears it, so the same
    // question below gives 0, although the values are still unwritten and readable from memory.
    EXPECT_LT(store->takeWriteFailure(&path), 0);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path->stdString(), file());
    EXPECT_EQ(store->takeWriteFailure(&path), 0);
    EXPECT_EQ(NAppSettings::intForKey(store, NSTR("b")), 2);
    EXPECT_EQ(NAppSettings::intForKey(store, NSTR("c")), 3);

    // The folder back, another writer first: the next synchronize writes what was kept over its values.
    std::filesystem::remove(folder);
    std::filesystem::rename(folder + ".away", folder);
    auto other = open();
    // The file still holds only a = 1, so b reads as the default here: the failed writes exist in
    // the first store alone.
    EXPECT_EQ(NAppSettings::intForKey(other, NSTR("b")), 0);
    NAppSettings::setInt(other, NSTR("d"), 4);
    EXPECT_EQ(store->synchronize(), 0);
    auto reread = open();
    // The four values come from three places: a from the first write, b and c from the changes
    // kept after the failure, and d from the other writer.
    for (const auto& [key, value] : { std::pair { "a", 1 }, { "b", 2 }, { "c", 3 }, { "d", 4 } })
        EXPECT_EQ(NAppSettings::intForKey(reread, NString::stringWithUTF8String(key)), value) << key;

    // Written, the next failure is told again.
    std::filesystem::rename(folder, folder + ".away");
    std::ofstream(folder) << "in the way";
    NAppSettings::setInt(store, NSTR("e"), 5);
    // The successful write in between ended the run of failures, so this one is announced and the
    // count goes from 1 to 2.
    EXPECT_EQ(observer->m_count, 2);
    EXPECT_LT(store->takeWriteFailure(&path), 0);
    // The plain file has to go first, because a directory cannot be renamed over it.
    std::filesystem::remove(folder);
    std::filesystem::rename(folder + ".away", folder);
    NNotificationCenter::defaultCenter()->removeObserver(observer.get(), nullptr, nullptr);
}
