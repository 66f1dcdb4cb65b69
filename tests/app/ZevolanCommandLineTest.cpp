// The program's command line as users expect it: --help and --version answer and exit 0, anything unknown is an
// error; a start sends the crash reports earlier runs left.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>

#include "CvShared/CryptoInterop.h"
#include "http/HTTPClientTestSupport.h"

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
    EXPECT_EQ(help.out.rfind("usage: zevolan [OPTION]... [URL | FILE]...\n", 0), 0u);
    EXPECT_NE(help.out.find("--version"), std::string::npos);
    EXPECT_EQ(help.err, "");

    const Answer version = zevolan("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("Orbelia Vantoria ", 0), 0u);
    EXPECT_EQ(version.out.find('\n'), version.out.size() - 1);

    const Answer logged = zevolan("--nloglevel=warn --version");
    EXPECT_EQ(logged.status, 0);
    EXPECT_EQ(logged.out, version.out);
}

TEST(ZevolanCommandLineTest, UnknownOptionsAndArgumentsAreUsageErrors)
{
    const struct {
        const char* words;
        const char* message;
    } cases[] = {
        { "--bogus", "zevolan: unknown option --bogus" },
        { "-x", "zevolan: unknown option -x" },
        { "server.rdp --nope", "zevolan: unknown option --nope" },
    };
    for (const auto& c : cases) {
        const Answer answer = zevolan(c.words);
        EXPECT_EQ(answer.status, 2) << c.words;
        EXPECT_EQ(answer.out, "") << c.words;
        EXPECT_EQ(answer.err.rfind(c.message, 0), 0u) << c.words << ": " << answer.err;
    }
}

// A crash report an earlier run left behind goes to the endpoint of the setting "crashReportURL" at the next start,
// and its file goes only once the server took it; without an endpoint it stays.
TEST(ZevolanCommandLineTest, CrashReportsOfEarlierRunsAreSentAtStart)
{
    const std::filesystem::path folder = interop::scratch() / "crash-at-start";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "state" / "zevolan");
    std::filesystem::create_directories(folder / "config" / "zevolan");
    const std::filesystem::path report = folder / "state" / "zevolan" / "crash-1700000000-42.txt";
    std::ofstream(report, std::ios::binary) << "Process: zevolan\nCrashed thread: 0\n";
    const std::string log = (folder / "received.jsonl").string();
    httpclienttest::ClientPeer peer("crash_upload_peer.py", { log });
    if (peer.port() == 0)
        GTEST_SKIP() << "the Python peer needs ZV_SOURCE_DIR";

    std::filesystem::create_directories(folder / "runtime");
    std::filesystem::permissions(folder / "runtime", std::filesystem::perms::owner_all);
    // The reports go before the program says it started; SIGTERM then ends it through its quit.
    auto start = [&](const std::string& url) {
        std::ofstream settings(folder / "config" / "zevolan" / "settings.plist", std::ios::trunc);
        settings << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                 << (url.empty() ? "" : "<key>crashReportURL</key><string>" + url + "</string>") << "</dict></plist>\n";
        settings.close();
        const char* program = std::getenv("ZEVOLAN");
        const std::string line = "cd '" + folder.string() + "' && export XDG_STATE_HOME=\"$PWD/state\" "
            "XDG_CONFIG_HOME=\"$PWD/config\" XDG_RUNTIME_DIR=\"$PWD/runtime\" QT_QPA_PLATFORM=offscreen && "
            "rm -f pid status && timeout 120 sh -c '( \"$0\" < /dev/null 2> /dev/null & echo $! > pid; wait $!; "
            "echo $? > status ) | { head -n 1 > /dev/null; kill -TERM $(cat pid); cat > /dev/null; }' '"
            + std::string(program != nullptr ? program : "zevolan") + "'";
        const int raw = std::system(line.c_str());
        if (!WIFEXITED(raw) || WEXITSTATUS(raw) != 0)
            return -1;
        const std::string status = interop::readFile((folder / "status").string());
        return status.empty() ? -1 : std::stoi(status);
    };

    EXPECT_EQ(start(""), 0);
    EXPECT_TRUE(std::filesystem::exists(report)) << "no endpoint: the report stays";
    EXPECT_EQ(interop::readFile(log), "");

    EXPECT_EQ(start(peer.url("/fail")), 0);
    EXPECT_TRUE(std::filesystem::exists(report)) << "a 500 answer keeps the report";

    EXPECT_EQ(start(peer.url("/created")), 0);
    EXPECT_FALSE(std::filesystem::exists(report)) << "a 201 answer removes it";
    const std::string received = interop::readFile(log);
    EXPECT_NE(received.find("\"/created\""), std::string::npos) << received;
    EXPECT_NE(received.find("[\"report\", \"text/plain\", \"Process: zevolan\\nCrashed thread: 0\\n\"]"),
        std::string::npos)
        << received;
}
