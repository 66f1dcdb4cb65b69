// Loopback sockets, a scripted socket and the runner of Python interop scripts for the network tests.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sched.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "CvShared/sockets/NSocket.h"
#include "CvShared/text/NString.h"
#include "CvShared/threads/NRunLoop.h"
#include "CvShared/threads/NSync.h"

inline NSmartPtr<NSocketEndpoint> loopback(int64_t port, const char* address = "127.0.0.1")
{
    return NSocketEndpoint::createWithString(NString::stringWithUTF8String(address), port);
}

inline NSmartPtr<NSocketEndpoint> endpoint(const char* address, int64_t port)
{
    return loopback(port, address);
}

inline NSmartPtr<NServerSocket> listener(const char* address = "127.0.0.1", int32_t backlog = 8)
{
    auto server = NServerSocket::createBound(loopback(0, address), true);
    EXPECT_NE(server, nullptr);
    EXPECT_EQ(server->listen(backlog), 0);
    return server;
}

struct SocketPair {
    NSmartPtr<NSocket> client;
    NSmartPtr<NSocket> server;
};

inline SocketPair connectedPair(const char* address = "127.0.0.1")
{
    auto server = listener(address);
    SocketPair pair;
    pair.client = NSocket::createTCP(server->localEndpoint()->address()->family());
    EXPECT_EQ(pair.client->connectWithTimeout(server->localEndpoint(), 5), 0);
    EXPECT_EQ(server->acceptWithTimeout(&pair.server, 5), 0);
    return pair;
}

// A port where nothing listens: bound, then closed.
inline int64_t refusingPort()
{
    auto probe = NServerSocket::createBound(loopback(0), true);
    int64_t port = probe->localEndpoint()->port();
    probe->close();
    return port;
}

// Runs "/usr/bin/python3 SCRIPT ZVTOOL CASE" (SCRIPT below the source tree) and expects exit 0;
// skips without the tool, or when the script's output starts with "SKIP:".
inline void runInteropScript(const char* script, const char* scenario)
{
    const char* tool = std::getenv("ZVTOOL");
    const char* source = std::getenv("ZV_SOURCE_DIR");
    if (tool == nullptr || source == nullptr)
        GTEST_SKIP() << "ZVTOOL and ZV_SOURCE_DIR come from ctest";
    std::string command
        = std::string("/usr/bin/python3 '") + source + "/" + script + "' '" + tool + "' " + scenario + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    while (size_t count = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, count);
    int status = ::pclose(pipe);
    if (output.rfind("SKIP:", 0) == 0)
        GTEST_SKIP() << output;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
}

// Fills the socket's send buffer (and the peer's receive buffer) until a send would block.
inline uint64_t fillUntilBlocked(NSocket* socket)
{
    std::vector<char> block(65536, 'f');
    uint64_t total = 0;
    for (;;) {
        uint64_t sent = 0;
        if (socket->sendTo(block.data(), block.size(), &sent, nullptr) != kNResultOK)
            return total;
        total += sent;
    }
}

// Waits until the thread sleeps in the kernel, so that a cancel reaches a running wait.
inline void waitUntilBlocked(pid_t thread)
{
    std::string path = "/proc/self/task/" + std::to_string(thread) + "/stat";
    double deadline = NMonotonicSeconds() + 60;
    while (NMonotonicSeconds() < deadline) {
        std::ifstream stat(path);
        std::string line;
        std::getline(stat, line);
        size_t close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S')
            return;
        sched_yield();
    }
    ADD_FAILURE() << "the waiting thread never blocked";
}

// A socket whose transfers answer what the test scripts; it has no descriptor.
class ScriptedSocket final : public NSocket {
public:
    int32_t bind(const NSocketEndpoint*) override { return 0; }
    int32_t connect(const NSocketEndpoint*) override { return m_connectResult; }
    int32_t receiveFrom(void*, uint64_t, uint64_t* count, NSmartPtr<NSocketEndpoint>*) override
    {
        if (count != nullptr)
            *count = 0;
        return kNResultSocketEmpty;
    }
    int32_t sendTo(const void*, uint64_t length, uint64_t* sent, const NSocketEndpoint*) override
    {
        ++m_sends;
        if (sent != nullptr)
            *sent = m_sendResult == kNResultOK ? length : 0;
        return m_sendResult;
    }
    int32_t pollConnectWithTimeout(double) override { return m_connectResult; }
    int32_t pollReadWithTimeout(double) override { return kNResultSocketEmpty; }
    int32_t pollWriteWithTimeout(double) override { return kNResultSocketInProgress; }
    int32_t pollReadWriteWithTimeout(bool*, bool*, double) override { return kNResultSocketInProgress; }
    NSmartPtr<NSocketEndpoint> localEndpoint() override { return nullptr; }
    NSmartPtr<NSocketEndpoint> peerEndpoint() override { return nullptr; }
    int32_t close() override { return 0; }
    int32_t nativeHandle() const override { return -1; }

    int32_t m_connectResult = kNResultOK;
    int32_t m_sendResult = kNResultOK;
    int m_sends = 0;
};

// Runs the loop in short turns until the condition holds or the time is up (a stopped loop
// cannot run again, so the tests never stop theirs).
template <class Condition> bool runUntil(NRunLoop* runLoop, Condition condition, double seconds = 60)
{
    double deadline = NMonotonicSeconds() + seconds;
    while (!condition()) {
        if (NMonotonicSeconds() > deadline)
            return false;
        runLoop->runForInterval(0.005);
    }
    return true;
}
