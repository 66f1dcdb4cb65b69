// The loopback peer of the HTTP client tests (tests/peers/http_client_peer.py, plain or with TLS) and
// a main loop run until a condition holds.
#pragma once

#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "CvShared/CryptoInterop.h"
#include "CvShared/threads/NMainThreadLoop.h"
#include "CvShared/threads/NSync.h"
#include "CvShared/threads/NThread.h"

extern char** environ;

namespace httpclienttest {

// Started on a free port; stopped by its PID when the object goes.
class ClientPeer {
public:
    explicit ClientPeer(const std::vector<std::string>& tls = {})
        : ClientPeer("http_client_peer.py", tls.empty() ? tls : withTLS(tls))
    {
    }
    // Another script of tests/peers that takes "serve PORT_FILE" and then these words.
    ClientPeer(const char* script, const std::vector<std::string>& arguments)
    {
        const char* source = std::getenv("ZV_SOURCE_DIR");
        if (source == nullptr)
            return;
        static int count = 0;
        std::string portFile = (interop::scratch() / ("client-peer" + std::to_string(++count))).string();
        std::vector<std::string> words { "/usr/bin/python3", std::string(source) + "/tests/peers/" + script, "serve",
            portFile };
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&m_pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            m_pid = 0;
            return;
        }
        double deadline = NMonotonicSeconds() + 60;
        while (m_port == 0 && NMonotonicSeconds() < deadline) {
            m_port = std::atoi(interop::readFile(portFile).c_str());
            if (m_port == 0)
                NThread::sleepForInterval(0.01);
        }
    }
    ~ClientPeer()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    ClientPeer(const ClientPeer&) = delete;
    ClientPeer& operator=(const ClientPeer&) = delete;

    int port() const { return m_port; }
    std::string url(const std::string& path, const char* scheme = "http", const char* host = "127.0.0.1") const
    {
        return std::string(scheme) + "://" + host + ":" + std::to_string(m_port) + path;
    }

private:
    static std::vector<std::string> withTLS(const std::vector<std::string>& files)
    {
        std::vector<std::string> words { "--tls" };
        words.insert(words.end(), files.begin(), files.end());
        return words;
    }

    pid_t m_pid = 0;
    int m_port = 0;
};

inline NRunLoop* mainLoop()
{
    static NSmartPtr<NRunLoop> loop = NMainThreadLoop::mainRunLoop();
    return loop.get();
}

// Serves the main thread until the condition holds or a minute has passed; whether it holds.
template <class Condition> bool runMainLoopUntil(Condition condition, double seconds = 60)
{
    double deadline = NMonotonicSeconds() + seconds;
    while (!condition()) {
        double now = NMonotonicSeconds();
        if (now >= deadline)
            return false;
        mainLoop()->runForInterval(std::min(0.05, deadline - now));
    }
    return true;
}

} // namespace httpclienttest
