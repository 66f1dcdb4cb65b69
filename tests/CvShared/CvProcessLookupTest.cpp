#include "CvShared/platform/CvProcessLookup.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <gtest/gtest.h>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "CvShared/text/NString.h"

extern char** environ;

namespace {

std::string commandOutput(const std::string& command)
{
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return output;
    char buffer[256];
    while (size_t length = std::fread(buffer, 1, sizeof(buffer), pipe))
        output.append(buffer, length);
    ::pclose(pipe);
    return output;
}

std::vector<pid_t> pidsOfText(const std::string& text)
{
    std::vector<pid_t> pids;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!line.empty())
            pids.push_back(static_cast<pid_t>(std::stol(line)));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    std::sort(pids.begin(), pids.end());
    return pids;
}

// Copies of sleep under a name of the test's own, so that parallel runs never see each other's processes.
class NamedSleepers {
public:
    explicit NamedSleepers(const std::string& name)
    {
        char pattern[] = "/tmp/zv-proc-XXXXXX";
        m_folder = ::mkdtemp(pattern) != nullptr ? pattern : "/tmp";
        m_program = m_folder + "/" + name;
        std::system(("cp /bin/sleep '" + m_program + "'").c_str());
    }
    ~NamedSleepers()
    {
        for (pid_t pid : m_pids)
            stop(pid);
        std::system(("rm -rf '" + m_folder + "'").c_str());
    }

    // Returns once the program runs under its name: posix_spawn comes back during the exec, and the
    // kernel gives the new name only after letting the parent go.
    pid_t start()
    {
        char* argv[] = { m_program.data(), const_cast<char*>("60"), nullptr };
        pid_t pid = -1;
        if (::posix_spawn(&pid, m_program.c_str(), nullptr, nullptr, argv, environ) != 0)
            return -1;
        m_pids.push_back(pid);
        const std::string name = m_program.substr(m_program.rfind('/') + 1).substr(0, kCvProcessNameLength);
        const time_t deadline = std::time(nullptr) + 60;
        for (std::string comm; comm != name && std::time(nullptr) < deadline; sched_yield()) {
            std::ifstream file("/proc/" + std::to_string(pid) + "/comm");
            std::getline(file, comm);
        }
        return pid;
    }
    void stop(pid_t pid)
    {
        auto found = std::find(m_pids.begin(), m_pids.end(), pid);
        if (found == m_pids.end())
            return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        m_pids.erase(found);
    }

private:
    std::string m_folder;
    std::string m_program;
    std::vector<pid_t> m_pids;
};

std::string uniqueName(const char* prefix)
{
    return prefix + std::to_string(::getpid());
}

} // namespace

TEST(CvProcessLookupTest, NameOfPidAgreesWithPs)
{
    const std::string longName = uniqueName("zv-a-very-long-name-");
    NamedSleepers sleepers(longName);
    const pid_t child = sleepers.start();
    ASSERT_GT(child, 0);
    for (pid_t pid : { ::getpid(), ::getppid(), child }) {
        std::string expected = commandOutput("ps -o comm= -p " + std::to_string(pid));
        if (!expected.empty() && expected.back() == '\n')
            expected.pop_back();
        NSmartPtr<NString> name = CvProcessNameOfPid(pid);
        ASSERT_TRUE(name) << pid;
        EXPECT_EQ(name->stdString(), expected) << pid;
    }
    EXPECT_EQ(CvProcessNameOfPid(child)->stdString(), longName.substr(0, kCvProcessNameLength));

    sleepers.stop(child);
    EXPECT_FALSE(CvProcessNameOfPid(child)) << "a process that is gone has no name";
    EXPECT_FALSE(CvProcessNameOfPid(0));
    EXPECT_FALSE(CvProcessNameOfPid(-1));
}

TEST(CvProcessLookupTest, PidsOfNameAgreeWithPgrep)
{
    const std::string name = uniqueName("zvp");
    NamedSleepers sleepers(name);
    pid_t pids[8];
    size_t count = 99;
    int error = 0;
    EXPECT_EQ(CvPidsOfProcessNamed(name.c_str(), pids, 8, &count, &error), kCvPidsNoneFound);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(CvPidOfProcessNamed(name.c_str()), -1);

    const pid_t first = sleepers.start();
    ASSERT_GT(first, 0);
    EXPECT_EQ(CvPidOfProcessNamed(name.c_str()), first);
    const pid_t second = sleepers.start();
    ASSERT_GT(second, 0);
    EXPECT_EQ(CvPidOfProcessNamed(name.c_str()), -1) << "two processes of the name are no answer";

    ASSERT_EQ(CvPidsOfProcessNamed(name.c_str(), pids, 8, &count, &error), kCvPidsFound);
    std::vector<pid_t> found(pids, pids + count);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, pidsOfText(commandOutput("pgrep -x " + name)));
    EXPECT_EQ(found, (std::vector<pid_t> { std::min(first, second), std::max(first, second) }));

    EXPECT_EQ(CvPidsOfProcessNamed(name.c_str(), pids, 1, &count, &error), kCvPidsTooMany);
    EXPECT_EQ(count, 1u);
    EXPECT_TRUE(pids[0] == first || pids[0] == second);
    EXPECT_EQ(CvPidsOfProcessNamed(name.substr(0, name.size() - 1).c_str(), pids, 8, &count, &error), kCvPidsNoneFound)
        << "names match exactly, not by prefix";

    sleepers.stop(first);
    EXPECT_EQ(CvPidOfProcessNamed(name.c_str()), second);
}

TEST(CvProcessLookupTest, LongNamesCompareByTheKernelsLength)
{
    // Unique within the kernel's length, so that parallel runs never match each other.
    const std::string name = uniqueName("zv") + "-long-process-name";
    NamedSleepers sleepers(name);
    const pid_t child = sleepers.start();
    ASSERT_GT(child, 0);
    EXPECT_EQ(CvPidOfProcessNamed(name.c_str()), child);
    EXPECT_EQ(CvPidOfProcessNamed(name.substr(0, kCvProcessNameLength).c_str()), child);
}

TEST(CvProcessLookupTest, BadArgumentsAreRefused)
{
    pid_t pids[4];
    size_t count = 0;
    int error = 0;
    EXPECT_EQ(CvPidsOfProcessNamed(nullptr, pids, 4, &count, &error), kCvPidsBadArgument);
    EXPECT_EQ(CvPidsOfProcessNamed("init", nullptr, 4, &count, &error), kCvPidsBadArgument);
    EXPECT_EQ(CvPidsOfProcessNamed("init", pids, 0, &count, &error), kCvPidsBadArgument);
    EXPECT_EQ(CvPidsOfProcessNamed("init", pids, 4, nullptr, &error), kCvPidsBadArgument);
    EXPECT_EQ(CvPidOfProcessNamed(nullptr), -1);
}
