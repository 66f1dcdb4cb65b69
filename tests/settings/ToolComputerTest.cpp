#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

// Python's json reads what zvtool computer prints.
TEST(ToolComputerTest, PythonReadsComputersRecordsAndModes)
{
    const char* source = std::getenv("ZV_SOURCE_DIR");
    const char* zvtool = std::getenv("ZVTOOL");
    ASSERT_NE(source, nullptr);
    ASSERT_NE(zvtool, nullptr);
    std::string command = std::string("python3 '") + source + "/tests/settings/computer_tool.py' '" + zvtool + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

// OpenSSH's keys through the web dictionary and the file keychain; plistlib reads the stored files.
TEST(ToolComputerTest, StoredEntriesKeepRealSSHKeysByteExact)
{
    const char* source = std::getenv("ZV_SOURCE_DIR");
    const char* zvtool = std::getenv("ZVTOOL");
    ASSERT_NE(source, nullptr);
    ASSERT_NE(zvtool, nullptr);
    std::string command
        = std::string("/usr/bin/python3 '") + source + "/tests/settings/gateway_entries_tool.py' '" + zvtool + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

// Stored halves read by plistlib and plistutil, secrets in the file keychain, a key from ssh-keygen.
TEST(ToolComputerTest, StoredComputersKeepSecretsInTheKeychain)
{
    const char* source = std::getenv("ZV_SOURCE_DIR");
    const char* zvtool = std::getenv("ZVTOOL");
    ASSERT_NE(source, nullptr);
    ASSERT_NE(zvtool, nullptr);
    std::string command
        = std::string("/usr/bin/python3 '") + source + "/tests/settings/computer_storage_tool.py' '" + zvtool + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}
