/*
 * Runs the command line tool's keychain command in separate processes and checks the exit status
 * and the printed text. The fixture gives each test a data folder of its own, handed over as
 * XDG_DATA_HOME, so calls within one test share only what the file store has put there. The
 * expected statuses are 0 for done, 1 for a store that cannot be used, 2 for a wrong command line
 * and 3 for nothing found.
 */
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "CvShared/FilesTestSupport.h"
#include "CvShared/core/NArray.h"
#include "CvShared/core/NDictionary.h"
#include "KeychainTestSupport.h"

using keychaintest::run;
using keychaintest::shellWord;

namespace {

class KeychainToolTest : public ::testing::Test {
protected:
    // The arguments reach the shell as written, so callers quote words with spaces themselves;
    // only paths go through shellWord.
    keychaintest::CommandResult tool(const std::string& arguments, const std::string& input = "")
    {
        std::string command
            = "XDG_DATA_HOME=" + shellWord(m_data.path()) + " " + keychaintest::zvtool() + " keychain " + arguments;
        // The input file lies outside the data folder, so a walk over that folder meets only what
        // the tool wrote.
        if (!input.empty()) {
            writeTextFile(m_input.path("stdin"), input);
            command += " < " + shellWord(m_input.path("stdin"));
        }
        return run(command);
    }

    TempDirectory m_data;
    TempDirectory m_input;
};

} // namespace

TEST_F(KeychainToolTest, TheFileStoreKeepsTheSecretOutOfEveryFile)
{
    ASSERT_EQ(tool("--backend file set --service S --data-text hunter2").status, 0);
    // Walks the whole folder instead of naming files, so a secret left in a key, lock or temporary
    // file is found too.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_data.path())) {
        if (entry.is_regular_file()) {
            EXPECT_EQ(readTextFile(entry.path()).find("hunter2"), std::string::npos) << entry.path();
        }
    }
    auto get = tool("--backend file get --service S");
    EXPECT_EQ(get.status, 0);
    EXPECT_EQ(get.output, "hunter2");
}

TEST_F(KeychainToolTest, CommandsAnswerWithTheirData)
{
    // The b item is stored before the a item, so the list order checked below cannot be the order
    // of insertion.
    ASSERT_EQ(tool("--backend file set --service 'Zevolan b' --account bob --label 'Label B' --generic-hex 00ff "
                   "--data-hex 00010203")
                  .status,
        0);
    // An item without data still appears in the list, yet get answers 3 for it, just as for an
    // unknown service.
    ASSERT_EQ(tool("--backend file set --service 'Zevolan a' --generic-text note --no-data").status, 0);
    ASSERT_EQ(tool("--backend file set-account --account carol --data-text 'c secret'").status, 0);

    auto hex = tool("--backend file get --service 'Zevolan b' --hex");
    EXPECT_EQ(hex.status, 0);
    EXPECT_EQ(hex.output, "00010203\n");
    EXPECT_EQ(tool("--backend file get-account --account carol").output, "c secret");
    EXPECT_EQ(tool("--backend file get --service 'Zevolan a'").status, 3) << "an item without data";
    EXPECT_EQ(tool("--backend file get --service nobody").status, 3);

    auto attributes = tool("--backend file attributes --service 'Zevolan b'");
    ASSERT_EQ(attributes.status, 0);
    auto object = keychaintest::parseJSON(attributes.output).as<NDictionary>();
    ASSERT_NE(object, nullptr) << attributes.output;
    EXPECT_EQ(object->stringForKey(NSTR("account"))->stdString(), "bob");
    EXPECT_EQ(object->stringForKey(NSTR("label"))->stdString(), "Label B");
    EXPECT_EQ(object->stringForKey(NSTR("class"))->stdString(), "genericPassword");
    // Bytes are wrapped in an object with a $data key holding base64: 00 ff cut into six-bit
    // groups is 0, 15, 60, which reads A, P, 8 and one pad.
    EXPECT_EQ(object->dictionaryForKey(NSTR("generic"))->stringForKey(NSTR("$data"))->stdString(), "AP8=");
    const std::string created = object->stringForKey(NSTR("cdate"))->stdString();
    // YYYY-MM-DDTHH:MM:SSZ has 20 characters, so fractions of a second or a numeric zone would
    // fail here.
    EXPECT_EQ(created.size(), 20u) << created;
    EXPECT_EQ(created.back(), 'Z') << created;
    EXPECT_EQ(object->objectForKey(NSTR("data")), nullptr);

    auto list = tool("--backend file list");
    ASSERT_EQ(list.status, 0);
    auto items = keychaintest::parseJSON(list.output).as<NArray>();
    ASSERT_NE(items, nullptr) << list.output;
    ASSERT_EQ(items->count(), 3u);
    EXPECT_EQ(items->objectAtIndex(0).as<NDictionary>()->stringForKey(NSTR("service"))->stdString(), "Zevolan a");
    EXPECT_EQ(items->objectAtIndex(1).as<NDictionary>()->stringForKey(NSTR("service"))->stdString(), "Zevolan b");
    // set-account was given no service, and the item lists its account name as the service.
    EXPECT_EQ(items->objectAtIndex(2).as<NDictionary>()->stringForKey(NSTR("service"))->stdString(), "carol");
    EXPECT_EQ(tool("--backend file list --label 'Label B'").output.find("Zevolan a"), std::string::npos);
    auto none = tool("--backend file list --account nobody");
    EXPECT_EQ(none.status, 3);
    // No match still prints a JSON array, so the output parses either way and only the status
    // tells the difference.
    EXPECT_EQ(none.output, "[]\n");

    EXPECT_EQ(tool("--backend file delete --service 'Zevolan b'").status, 0);
    EXPECT_EQ(tool("--backend file delete --service 'Zevolan b'").status, 3);
    EXPECT_EQ(tool("--backend file delete-account --account carol").status, 0);
}

TEST_F(KeychainToolTest, ExitStatusesTellUsageFromFailure)
{
    struct Case {
        const char* arguments;
        int status;
    };
    // Each row is a new process and the memory store ends with it, so rows cannot affect one
    // another. The last two rows are well formed and show that 2 comes from the command line, not
    // from the store.
    const Case cases[] = {
        { "set --service S --data-text x", 2 },
        { "--backend vault set --service S --data-text x", 2 },
        { "--backend memory set --service S", 2 },
        { "--backend memory set --service S --data-text x --no-data", 2 },
        { "--backend memory set --service S --data-hex 0g", 2 },
        { "--backend memory set --data-text x", 2 },
        { "--backend memory get --service S --verbose", 2 },
        { "--backend memory --master-password p get --service S", 2 },
        { "--backend memory frobnicate", 2 },
        { "--backend memory get --service S", 3 },
        { "--backend memory set --service S --data-text x", 0 },
    };
    for (const Case& entry : cases)
        EXPECT_EQ(tool(entry.arguments).status, entry.status) << entry.arguments;

    ASSERT_EQ(tool("--backend file --master-password right set --service S --data-text x").status, 0);
    // A locked store must answer 1 and not 3, or a script would take it for a missing item and
    // might write a new one.
    EXPECT_EQ(tool("--backend file --master-password wrong get --service S").status, 1) << "unusable store";
    EXPECT_EQ(tool("--backend file get --service S").status, 1) << "no password for a password store";
    EXPECT_EQ(tool("--backend file --master-password right get --service S").output, "x");
}

TEST_F(KeychainToolTest, ABatchAnswersEachLineAndWritesOnce)
{
    const std::string input = "set --service \"Zevolan one\" --data-text \"a b\"\n"
                              "get --service \"Zevolan one\"\n"
                              "\n"
                              "get --service missing\n"
                              "set --service x\n"
                              "set-account --account acc --data-hex 6869\n"
                              "get-account --account acc --hex\n"
                              "batch\n";
    auto result = tool("--backend file batch", input);
    // The batch itself succeeds although lines in it fail; their failures show only in the "= n"
    // lines.
    EXPECT_EQ(result.status, 0);
    // In order: set gives 0; get prints its data, then 0; the empty line prints nothing; the
    // missing item gives 3; set without data gives 2; set-account gives 0; the hex line comes
    // before its 0; a batch inside a batch gives 2.
    EXPECT_EQ(result.output, "= 0\na b\n= 0\n= 3\n= 2\n= 0\n6869\n= 0\n= 2\n");
    EXPECT_EQ(tool("--backend file get --service 'Zevolan one'").output, "a b");
}
