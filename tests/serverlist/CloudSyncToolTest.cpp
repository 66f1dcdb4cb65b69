// zvtool cloud driven by Python against the storage-API test server: both server modes, hostile
// entries, failures and restarts, and the content hash read by hashlib.
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>

namespace {

class CloudSyncToolTest : public ::testing::TestWithParam<const char*> { };

TEST_P(CloudSyncToolTest, Scenario)
{
    const char* tool = std::getenv("ZVTOOL");
    const char* source = std::getenv("ZV_SOURCE_DIR");
    if (tool == nullptr || source == nullptr)
        GTEST_SKIP() << "ZVTOOL and ZV_SOURCE_DIR come from ctest";
    const std::string command = std::string("timeout 250 /usr/bin/python3 '") + source
        + "/tests/serverlist/cloud_sync.py' '" + tool + "' " + GetParam() + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    while (size_t count = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, count);
    const int status = ::pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
}

INSTANTIATE_TEST_SUITE_P(Cloud, CloudSyncToolTest, ::testing::Values("hash", "dropbox", "own", "hostile", "failures", "keychain", "gateway"));

} // namespace
