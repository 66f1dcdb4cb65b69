// The Python doubles of tests/peers/zurar.py as the C++ suites start them: each started with its
// arguments, its first lines read, stopped by PID.
#pragma once

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace zurartest {

inline std::string doubleScript()
{
    const char* source = std::getenv("ZV_SOURCE_DIR");
    return std::string(source ? source : ".") + "/tests/peers/zurar.py";
}

// One double: started with its arguments, its first line read, stopped by PID.
class Double {
public:
    explicit Double(std::vector<std::string> arguments)
    {
        int out[2];
        if (pipe(out) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            std::vector<std::string> all { "/usr/bin/python3", doubleScript() };
            all.insert(all.end(), arguments.begin(), arguments.end());
            std::vector<char*> argv;
            for (auto& word : all)
                argv.push_back(word.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        m_output = fdopen(out[0], "r");
    }
    ~Double()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_output)
            std::fclose(m_output);
    }
    // The next line of its output (blocking; the doubles print their ports at once).
    std::string line()
    {
        char buffer[4096];
        if (!m_output || !std::fgets(buffer, sizeof buffer, m_output))
            return "";
        std::string text(buffer);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        return text;
    }
    std::vector<int64_t> ports()
    {
        std::istringstream words(line());
        std::vector<int64_t> result;
        for (int64_t port; words >> port;)
            result.push_back(port);
        return result;
    }
    // Waits for the double to end: its exit status.
    int wait()
    {
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_pid = -1;
    FILE* m_output = nullptr;
};

// Runs this test program again inside a network namespace of its own (in-netns.sh) unless it is in one
// already; call it from a static initializer, before any test. False when the namespace cannot be made.
inline bool enterNetworkNamespace()
{
    const char* inside = std::getenv("ZV_NET_NAMESPACE");
    if (inside != nullptr && std::string(inside) == "1")
        return true;
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    std::vector<std::string> words { "/bin/sh" };
    const char* source = std::getenv("ZV_SOURCE_DIR");
    words.push_back(std::string(source ? source : ".") + "/tests/cloud/zurar/in-netns.sh");
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return false;
    words.push_back(std::string(self, size_t(length)));
    size_t start = all.find('\0');
    while (start != std::string::npos && start + 1 < all.size()) {
        size_t end = all.find('\0', start + 1);
        words.push_back(all.substr(start + 1, end - start - 1));
        start = end;
    }
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    return false;
}

} // namespace zurartest
