#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

// zvtool's forms read by Python's json.
TEST(FormsToolTest, PythonReadsForms)
{
    const char* source = std::getenv("ZV_SOURCE_DIR");
    const char* zvtool = std::getenv("ZVTOOL");
    ASSERT_NE(source, nullptr);
    ASSERT_NE(zvtool, nullptr);
    std::string command = std::string("/usr/bin/python3 '") + source + "/tests/settings/forms_tool.py' '" + zvtool + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

