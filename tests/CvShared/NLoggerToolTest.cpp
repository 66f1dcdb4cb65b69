#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

// Python's email.utils, datetime and file checks against zvtool's dates, results and log options.
TEST(LoggerInterop, DatesResultsAndLogOptionsAgreeWithPython)
{
    const char* tool = std::getenv("ZVTOOL");
    const char* source = std::getenv("ZV_SOURCE_DIR");
    ASSERT_NE(tool, nullptr);
    ASSERT_NE(source, nullptr);
    std::string command = std::string("python3 ") + source + "/tests/CvShared/logger_interop.py " + tool;
    EXPECT_EQ(std::system(command.c_str()), 0);
}
