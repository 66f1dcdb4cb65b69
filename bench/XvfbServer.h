// Benchmarks of windows: Xvfb on a display of its own choosing (-displayfd), for as long as the process runs,
// unless a DISPLAY is set already.
#pragma once

#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

class XvfbServer {
public:
    explicit XvfbServer(const char* geometry = "1920x1080x24")
        : m_geometry(geometry)
    {
    }
    bool start()
    {
        if (std::getenv("DISPLAY") != nullptr || m_pid > 0)
            return true;
        int fds[2];
        if (::pipe(fds) != 0)
            return false;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(fds[0]);
            std::string fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-screen", "0", m_geometry, "-nolisten",
                "tcp", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        pollfd wait { fds[0], POLLIN, 0 };
        while (number.find('\n') == std::string::npos && ::poll(&wait, 1, 30000) > 0) {
            char buffer[16];
            ssize_t got = ::read(fds[0], buffer, sizeof buffer);
            if (got <= 0)
                break;
            number.append(buffer, size_t(got));
        }
        ::close(fds[0]);
        if (number.find('\n') == std::string::npos)
            return false;
        // Appended rather than ":" + number: GCC 12 warns of a false overlap in that operator+ (-Wrestrict).
        std::string display(1, ':');
        display.append(number, 0, number.find('\n'));
        ::setenv("DISPLAY", display.c_str(), 1);
        return true;
    }
    ~XvfbServer()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

private:
    const char* m_geometry;
    pid_t m_pid = 0;
};
