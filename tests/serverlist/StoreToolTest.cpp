// zvtool store run driven by Python: the answers, the files plistlib reads, legacy files, errors.
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>

namespace {

class StoreToolTest : public ::testing::TestWithParam<const char*> { };

TEST_P(StoreToolTest, Scenario)
{
    const char* tool = std::getenv("ZVTOOL");
    const char* source = std::getenv("ZV_SOURCE_DIR");
    if (tool == nullptr || source == nullptr)
        GTEST_SKIP() << "ZVTOOL and ZV_SOURCE_DIR come from ctest";
    const std::string command = std::string("timeout 200 /usr/bin/python3 '") + source
        + "/tests/serverlist/store_tool.py' '" + tool + "' " + GetParam() + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    while (size_t count = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, count);
    const int status = ::pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
}

INSTANTIATE_TEST_SUITE_P(Store, StoreToolTest, ::testing::Values("main", "legacy", "errors"));

} // namespace
