/*
 * Checks crash reports from the outside: a helper program is made to crash in a child process, and
 * the parent examines its exit status and the report file it left. Each run has a temporary state
 * folder of its own, so reports of other runs cannot be picked up. The second test covers looking
 * for reports where there are none.
 */
#include "CvShared/platform/NCrashReporter.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "CvShared/core/NArray.h"
#include "CvShared/text/NString.h"

namespace {

// status is the raw value from waitpid and has to be read with the W macros. If no folder can be
// made it stays 0, which is not a death by signal, so the test stops at its first check.
struct CrashRun {
    int status = 0;
    std::string report;
    uint64_t reportCount = 0;
};

// Runs "zvtool crash KIND" with its state folder in a fresh directory and reads the report it left.
CrashRun runCrash(const char* tool, const char* kind)
{
    CrashRun run;
    char folder[] = "/tmp/zv-crash-XXXXXX";
    if (::mkdtemp(folder) == nullptr)
        return run;
    // The environment is changed in the child only. If the tool cannot be started the child exits
    // with 127, which the caller sees as a normal exit and not as a signal.
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv("XDG_STATE_HOME", folder, 1);
        ::execl(tool, tool, "crash", kind, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::waitpid(child, &run.status, 0);
    const std::string reports = std::string(folder) + "/zevolan";
    NSmartPtr<NArray> pending = NCrashReporter::pendingReports(NString::stringWithStdString(reports));
    run.reportCount = pending->count();
    // Only the first report is read; the caller checks that there is exactly one. Reading has to
    // come before the folder is removed.
    if (run.reportCount > 0) {
        std::ifstream file(pending->objectAtIndex(0).as<NString>()->stdString());
        std::ostringstream text;
        text << file.rdbuf();
        run.report = text.str();
    }
    std::system(("rm -rf " + std::string(folder)).c_str());
    return run;
}

} // namespace

TEST(NCrashReporterTest, FatalSignalLeavesAReportAndTheUsualStatus)
{
    // The path of the tool comes from the environment, and without it the test is skipped, not
    // failed.
    const char* tool = std::getenv("ZVTOOL");
    if (tool == nullptr)
        GTEST_SKIP() << "ZVTOOL is not set";
    struct Case {
        const char* kind;
        int signal;
        const char* exception;
        const char* code;
    };
    // SEGV_MAPERR means that nothing is mapped at the address, here 8. abort() sends its signal to
    // the thread itself, hence SI_TKILL, and its address is left open because it has no fixed
    // value.
    const Case cases[] = {
        { "segv", SIGSEGV, "Exception type: SIGSEGV", "Exception Codes: SEGV_MAPERR at 0x0000000000000008" },
        { "abort", SIGABRT, "Exception type: SIGABRT", "Exception Codes: SI_TKILL at " },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const CrashRun run = runCrash(tool, c.kind);
        ASSERT_TRUE(WIFSIGNALED(run.status)) << "status " << run.status;
        // After writing the report the process must still die of the original signal, so that a
        // parent sees the usual status.
        EXPECT_EQ(WTERMSIG(run.status), c.signal);
        ASSERT_EQ(run.reportCount, 1u);
        const std::string& report = run.report;
        // rfind with position 0 matches only at the very start of the text.
        EXPECT_EQ(report.rfind("Process:         zvtool[", 0), 0u) << report;
        EXPECT_NE(report.find("Identifier:      org.zevolan.zvtool\n"), std::string::npos);
        EXPECT_NE(report.find(c.exception), std::string::npos) << report;
        EXPECT_NE(report.find(c.code), std::string::npos) << report;
        // rip is the x86-64 instruction pointer, so this check is tied to that processor.
        EXPECT_NE(report.find("Crashed thread registers:\nrip: 0x"), std::string::npos);
        EXPECT_NE(report.find(" Crashed:\n"), std::string::npos);
        EXPECT_NE(report.find("(crashed)\n"), std::string::npos);
        EXPECT_NE(report.find("\nBinary Images:\n"), std::string::npos);
        EXPECT_NE(report.find("/zvtool\n"), std::string::npos);
        // The log lines come last, in order.
        const size_t log = report.find("\nLog:\n");
        ASSERT_NE(log, std::string::npos);
        // Searching from the heading on keeps an earlier occurrence of the text from counting.
        const size_t first = report.find("crash test line 1", log);
        const size_t last = report.find("crash test line 3", log);
        EXPECT_NE(first, std::string::npos);
        EXPECT_NE(last, std::string::npos);
        EXPECT_LT(first, last);
    }
}

TEST(NCrashReporterTest, NoReportsInAnEmptyFolder)
{
    // A folder that does not exist gives an empty array, not null.
    EXPECT_EQ(NCrashReporter::pendingReports(NSTR("/nonexistent/zevolan"))->count(), 0u);
    NSmartPtr<NString> folder = NCrashReporter::reportsFolder();
    ASSERT_TRUE(folder);
    EXPECT_NE(folder->stdString().find("/zevolan"), std::string::npos);
}
