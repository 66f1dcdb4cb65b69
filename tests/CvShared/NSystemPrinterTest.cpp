/*
 * Sends a raw print job to a real IPP printer process on the loopback interface and compares what
 * it stored with what was sent; a second case checks that a job without a server reports failure.
 * The helper class forks the printer, probes its port until a connection succeeds, later reads
 * back the spooled file, and stops the process and removes the folder on destruction. Both tests
 * choose the server through the CUPS_SERVER environment variable, which is process-wide and is set
 * before the job is created. If the printer cannot be started, the round trip is skipped rather
 * than failed.
 */
#include "CvShared/platform/NSystemPrinter.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NDate.h"
#include "CvShared/threads/NSync.h"

namespace {

// Binds to port 0 so that the kernel picks an unused port, reads the number back and closes the
// socket. The port is merely free at that moment: another process may take it before the caller
// uses it. Returns 0 if bind or getsockname fails.
int freeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// A completed connect is the readiness test. On loopback a port without a listener refuses at
// once, so this can be called in a loop.
bool accepts(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}

// CUPS's test printer on loopback, keeping the documents it receives in a spool folder.
class TestPrinter {
public:
    bool start(std::string& failure)
    {
        if (::access("/usr/sbin/ippeveprinter", X_OK) != 0) {
            failure = "ippeveprinter is not installed";
            return false;
        }
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/zv-spool-XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            return false;
        spool = pattern;
        port = freeLoopbackPort();
        int output[2];
        if (::pipe(output) != 0)
            return false;
        m_child = ::fork();
        // The child sends both output streams into the pipe, so the parent can quote them if it
        // ends early. _exit is reached only if execl fails; without it the child would carry on as
        // a second copy of the test program.
        if (m_child == 0) {
            ::dup2(output[1], 2);
            ::dup2(output[1], 1);
            const std::string portText = std::to_string(port);
            ::execl("/usr/sbin/ippeveprinter", "ippeveprinter", "-p", portText.c_str(), "-n", "localhost", "-d",
                spool.c_str(), "-k", "-f", "application/octet-stream", "-r", "off", "ZvTest",
                static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(output[1]);
        // With the parent's copy of the write end closed, the child's exit shows up here as end of
        // file.
        m_output = output[0];
        // Ready when it accepts connections; it may also give up (no DNS-SD, port taken) and say why.
        const double deadline = NMonotonicSeconds() + 20;
        while (NMonotonicSeconds() < deadline) {
            if (accepts(port))
                return true;
            int status = 0;
            // WNOHANG yields 0 while the child runs and its pid once it has ended. The child is
            // then reaped, so m_child goes back to -1 to keep the destructor from signalling a pid
            // the system may have reused.
            if (::waitpid(m_child, &status, WNOHANG) == m_child) {
                m_child = -1;
                failure = "ippeveprinter ended: " + drainOutput();
                return false;
            }
            // Also serves as the pause between two probes: up to 100 ms, less if the printer
            // writes something.
            pollfd wait { m_output, POLLIN, 0 };
            if (::poll(&wait, 1, 100) > 0)
                m_said += drainOutput();
        }
        failure = "ippeveprinter did not start in time";
        return false;
    }

    ~TestPrinter()
    {
        // The child is waited for before the folder is deleted, so that it can no longer write
        // there.
        if (m_child > 0) {
            ::kill(m_child, SIGTERM);
            ::waitpid(m_child, nullptr, 0);
        }
        if (m_output >= 0)
            ::close(m_output);
        if (!spool.empty())
            std::system(("rm -rf " + spool).c_str());
    }

    // The content of the one document file found in the spool folder.
    std::string receivedDocument()
    {
        // Leaves out the .png and .ipp files and takes the first remaining one. No match makes
        // fgets fail, and the result is an empty string.
        const std::string command = "find " + spool + " -type f ! -name '*.png' ! -name '*.ipp' | head -1";
        FILE* pipe = ::popen(command.c_str(), "r");
        char line[4096] = {};
        if (pipe == nullptr || std::fgets(line, sizeof(line), pipe) == nullptr) {
            if (pipe != nullptr)
                ::pclose(pipe);
            return std::string();
        }
        ::pclose(pipe);
        std::string path = line;
        // fgets keeps the line end: "/tmp/a\n" has its last other character at index 5, so erasing
        // from 6 leaves "/tmp/a".
        path.erase(path.find_last_not_of('\n') + 1);
        std::ifstream file(path, std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }

    std::string spool;
    int port = 0;

private:
    // Takes what is already in the pipe without blocking, since poll gets a time-out of 0. The
    // exit on a read of 0 is needed because poll keeps reporting a closed pipe as ready.
    std::string drainOutput()
    {
        char buffer[1024];
        std::string text;
        pollfd wait { m_output, POLLIN, 0 };
        while (::poll(&wait, 1, 0) > 0) {
            const ssize_t got = ::read(m_output, buffer, sizeof(buffer));
            if (got <= 0)
                break;
            text.append(buffer, static_cast<size_t>(got));
        }
        return text;
    }

    pid_t m_child = -1;
    int m_output = -1;
    std::string m_said;
};

} // namespace

TEST(NSystemPrinterTest, RawJobArrivesByteForByte)
{
    TestPrinter printer;
    std::string failure;
    if (!printer.start(failure))
        GTEST_SKIP() << "no local test printer: " << failure;
    const std::string server = "127.0.0.1:" + std::to_string(printer.port);
    ::setenv("CUPS_SERVER", server.c_str(), 1);

    // Because 7 is odd, i * 7 % 256 runs through all 256 byte values before it repeats, so zero
    // bytes and line ends are in the data too. The 20000 bytes go out as four blocks of 4096 and a
    // last one of 3616.
    std::string document;
    for (int i = 0; i < 20000; ++i)
        document.push_back(static_cast<char>(i * 7 % 256));
    NSmartPtr<NSystemPrinterJob> job = NSystemPrinterJob::create();
    ASSERT_TRUE(job);
    ASSERT_EQ(job->start(NSTR("raw test"), NSTR("ZvTest")).m_code, 0);
    for (size_t at = 0; at < document.size(); at += 4096) {
        const size_t size = std::min<size_t>(4096, document.size() - at);
        EXPECT_EQ(job->write(document.data() + at, static_cast<int32_t>(size)), 100);
    }
    job->close();
    // A repeated close has to be harmless.
    job->close();
    EXPECT_EQ(printer.receivedDocument(), document);
}

TEST(NSystemPrinterTest, NoServerFailsInsteadOfReportingSuccess)
{
    // A loopback port nobody listens on.
    const std::string server = "127.0.0.1:" + std::to_string(freeLoopbackPort());
    ::setenv("CUPS_SERVER", server.c_str(), 1);
    NSmartPtr<NSystemPrinterJob> job = NSystemPrinterJob::create();
    ASSERT_TRUE(job);
    // After the failed start the same job is still used: write must not return 100, the value the
    // other test gets for a good write, and close must cope with a job that never started.
    EXPECT_NE(job->start(NSTR("title"), NSTR("nowhere")).m_code, 0);
    EXPECT_NE(job->write("x", 1), 100);
    job->close();
}
