#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

// Files written by Python's codecs and plistlib, imported by zvtool; URLs with their log; json reads the results.
TEST(ConnectionFilesToolTest, PythonWrittenFilesAndURLs)
{
    const char* source = std::getenv("ZV_SOURCE_DIR");
    const char* zvtool = std::getenv("ZVTOOL");
    ASSERT_NE(source, nullptr);
    ASSERT_NE(zvtool, nullptr);
    std::string command
        = std::string("/usr/bin/python3 '") + source + "/tests/settings/connection_files_tool.py' '" + zvtool + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}
