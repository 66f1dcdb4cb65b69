/*
 * Runs the zvtool program through the shell and checks its output, its exit status and what it
 * leaves on disk. One helper feeds it input from a scratch file and collects status and output;
 * the fixture skips the tests when ZVTOOL is not set. The shell parses the argument text, so the
 * tests put quotes around the paths in it.
 */
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "FilesTestSupport.h"

namespace {

// A status of -1 means that the shell could not be started or did not exit normally.
struct CommandResult {
    int status = -1;
    std::string output;
};

// Runs zvtool with the input on its standard input.
CommandResult zvtool(const std::string& arguments, const std::string& input = "")
{
    // Stays alive until the function returns, past pclose, because the command reads its input
    // from this directory.
    TempDirectory scratch;
    writeTextFile(scratch.path("in"), input);
    const char* tool = std::getenv("ZVTOOL");
    const std::string command
        = std::string("'") + (tool != nullptr ? tool : "zvtool") + "' " + arguments + " < '" + scratch.path("in") + "'";
    CommandResult result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return result;
    char buffer[4096];
    while (size_t count = std::fread(buffer, 1, sizeof buffer, pipe))
        result.output.append(buffer, count);
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// -1 for a path that cannot be examined, which keeps a missing file apart from an empty one.
off_t fileSize(const std::string& path)
{
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 ? status.st_size : -1;
}

class ToolFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::getenv("ZVTOOL") == nullptr)
            GTEST_SKIP() << "ZVTOOL names the tool; ctest sets it";
    }
};

} // namespace

TEST_F(ToolFilesTest, VarintExamplesBothWays)
{
    // Signed numbers are folded before encoding: n becomes 2n, a negative n becomes -2n - 1. Seven
    // bits go into a byte, lowest first, with the high bit set while more follow: -64 becomes 127,
    // "7f"; 64 becomes 128, "8001".
    const std::string numbers = "0\n-1\n1\n-64\n64\n9223372036854775807\n-9223372036854775807\n";
    const std::string hex = "00\n01\n02\n7f\n8001\nfeffffffffffffffff01\nfdffffffffffffffff01\n";
    CommandResult encoded = zvtool("varint encode --signed", numbers);
    EXPECT_EQ(encoded.status, 0);
    EXPECT_EQ(encoded.output, hex);
    CommandResult decoded = zvtool("varint decode --signed", hex);
    EXPECT_EQ(decoded.status, 0);
    EXPECT_EQ(decoded.output, numbers);

    // Unsigned numbers are written as 2n; a negative value does not read back as unsigned.
    EXPECT_EQ(zvtool("varint encode", "0\n64\n4294967295\n").output, "00\n8001\nfeffffff1f\n");
    EXPECT_EQ(zvtool("varint decode", "feffffff1f\n").output, "4294967295\n");
    // 01 is the folded form of -1, and the last byte of 8080 announces another that is not there.
    // The second error shows that decoding goes on after the first.
    CommandResult negative = zvtool("varint decode", "01\n8080\n");
    EXPECT_EQ(negative.status, 1);
    EXPECT_EQ(negative.output, "error -4 Overflow\nerror -10 Insufficient data\n");
}

TEST_F(ToolFilesTest, RemoveLeavesTheOutsideOfATree)
{
    TempDirectory directory;
    ASSERT_EQ(::mkdir(directory.path("outside").c_str(), 0755), 0);
    writeTextFile(directory.path("outside/keep"), "keep");
    ASSERT_EQ(::mkdir(directory.path("tree").c_str(), 0755), 0);
    // The link leads out of the tree; removing the tree must delete the link itself and not follow
    // it.
    ASSERT_EQ(::symlink(directory.path("outside").c_str(), directory.path("tree/link").c_str()), 0);
    writeTextFile(directory.path("tree/f"), "f");
    EXPECT_EQ(zvtool("rm '" + directory.path("tree") + "'").status, 0);
    EXPECT_FALSE(pathExists(directory.path("tree")));
    EXPECT_EQ(readTextFile(directory.path("outside/keep")), "keep");
    EXPECT_EQ(zvtool("rm '" + directory.path("tree") + "' 2>/dev/null").status, 1);
}

TEST_F(ToolFilesTest, LogSpamRotatesAtTheLimit)
{
    TempDirectory directory;
    // Thirteen megabytes through the default limits: 2 MiB files, five generations.
    CommandResult result
        = zvtool("logspam --dir '" + directory.path() + "' --name Zevolan --bytes " + std::to_string(13 << 20));
    EXPECT_EQ(result.status, 0) << result.output;
    const std::string live = directory.path("Zevolan.log");
    EXPECT_GE(fileSize(live), 0);
    EXPECT_LE(fileSize(live), 2097152);
    // 13 MiB fill six files of 2 MiB and part of a seventh, so all five generations exist and the
    // oldest has been dropped. A rotated file ends just past the limit, by less than 100 bytes.
    for (int n = 1; n <= 5; ++n) {
        const off_t size = fileSize(live + "." + std::to_string(n));
        EXPECT_GT(size, 2097152) << n;
        EXPECT_LT(size, 2097152 + 100) << n;
    }
    EXPECT_FALSE(pathExists(live + ".6"));
}
