// A child process of a test (the project's Python peers): its standard output read line by line, killed by its PID
// at the end.
#pragma once

#include <cstdio>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace zvptest {

struct Child {
    pid_t pid = -1;
    FILE* out = nullptr;

    bool start(const std::vector<std::string>& arguments)
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return false;
        pid = ::fork();
        if (pid == 0) {
            ::dup2(fds[1], 1);
            ::close(fds[0]);
            ::close(fds[1]);
            std::vector<char*> argv;
            for (const std::string& argument : arguments)
                argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        out = ::fdopen(fds[0], "r");
        return pid > 0 && out != nullptr;
    }
    std::string line()
    {
        char buffer[512];
        return out != nullptr && std::fgets(buffer, sizeof buffer, out) ? std::string(buffer) : std::string();
    }
    ~Child()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (out != nullptr)
            std::fclose(out);
    }
};

} // namespace zvptest
