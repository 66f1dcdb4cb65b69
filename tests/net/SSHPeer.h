// The loopback sshd of tests/net/ssh_peer.py, started by the test program and stopped by closing its input;
// start() is false without root or ZV_SOURCE_DIR, and the tests that need it skip.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace sshtest {

class SSHPeer {
public:
    bool start()
    {
        const char* source = std::getenv("ZV_SOURCE_DIR");
        if (source == nullptr || geteuid() != 0)
            return false;
        int toPeer[2];
        int fromPeer[2];
        if (pipe(toPeer) != 0 || pipe(fromPeer) != 0)
            return false;
        std::string script = std::string(source) + "/tests/net/ssh_peer.py";
        m_pid = fork();
        if (m_pid == 0) {
            dup2(toPeer[0], STDIN_FILENO);
            dup2(fromPeer[1], STDOUT_FILENO);
            for (int descriptor : { toPeer[0], toPeer[1], fromPeer[0], fromPeer[1] })
                close(descriptor);
            execl("/usr/bin/python3", "python3", script.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(toPeer[0]);
        close(fromPeer[1]);
        m_input = toPeer[1];
        FILE* output = fdopen(fromPeer[0], "r");
        char line[4096] = {};
        bool read = output != nullptr && std::fgets(line, sizeof line, output) != nullptr;
        if (output != nullptr)
            std::fclose(output);
        char user[256], password[256], folder[1024], fingerprint[256];
        if (!read
            || std::sscanf(line, "ready %d %255s %255s %1023s %255s", &m_port, user, password, folder, fingerprint)
                != 5)
            return false;
        m_user = user;
        m_password = password;
        m_fingerprint = fingerprint;
        return true;
    }

    void stop()
    {
        if (m_input >= 0)
            close(m_input);
        if (m_pid > 0)
            waitpid(m_pid, nullptr, 0);
        m_input = -1;
        m_pid = -1;
    }

    int m_port = 0;
    std::string m_user;
    std::string m_password;
    std::string m_fingerprint;

private:
    pid_t m_pid = -1;
    int m_input = -1;
};

} // namespace sshtest
