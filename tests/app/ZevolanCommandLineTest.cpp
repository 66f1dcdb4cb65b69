// The program's command line as users expect it: --help and --version answer and exit 0, anything unknown is an error.
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

#include "CvShared/CryptoInterop.h"

namespace {

struct Answer {
    int status = -1;
    std::string out;
    std::string err;
};

Answer zevolan(const std::string& words)
{
    static int counter = 0;
    const char* program = std::getenv("ZEVOLAN");
    const std::string base = (interop::scratch() / ("zevolan" + std::to_string(++counter))).string();
    const std::string line = "timeout 30 '" + std::string(program != nullptr ? program : "zevolan") + "' " + words
        + " < /dev/null > '" + base + ".out' 2> '" + base + ".err'";
    Answer answer;
    const int raw = std::system(line.c_str());
    answer.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    answer.out = interop::readFile(base + ".out");
    answer.err = interop::readFile(base + ".err");
    return answer;
}

} // namespace

TEST(ZevolanCommandLineTest, HelpAndVersionAnswerOnStandardOutput)
{
    const Answer help = zevolan("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: zevolan [OPTION]...\n", 0), 0u);
    EXPECT_NE(help.out.find("--version"), std::string::npos);
    EXPECT_EQ(help.err, "");

    const Answer version = zevolan("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("Zevolan ", 0), 0u);
    EXPECT_EQ(version.out.find('\n'), version.out.size() - 1);

    const Answer logged = zevolan("--nloglevel=warn --version");
    EXPECT_EQ(logged.status, 0);
    EXPECT_EQ(logged.out, version.out);

    const Answer hidden = zevolan("--hidden");
    EXPECT_EQ(hidden.status, 0) << "login items start the program with --hidden";
    EXPECT_EQ(hidden.out, version.out);
    EXPECT_EQ(hidden.err, "");
}

TEST(ZevolanCommandLineTest, UnknownOptionsAndArgumentsAreUsageErrors)
{
    const struct {
        const char* words;
        const char* message;
    } cases[] = {
        { "--bogus", "zevolan: unknown option --bogus" },
        { "-x", "zevolan: unknown option -x" },
        { "server.rdp", "zevolan: opening server.rdp is not available yet" },
    };
    for (const auto& c : cases) {
        const Answer answer = zevolan(c.words);
        EXPECT_EQ(answer.status, 2) << c.words;
        EXPECT_EQ(answer.out, "") << c.words;
        EXPECT_EQ(answer.err.rfind(c.message, 0), 0u) << c.words << ": " << answer.err;
    }
}
