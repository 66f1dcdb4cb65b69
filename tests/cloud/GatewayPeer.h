// The Python gateway peer of tests/peers/gateway.py on 127.0.0.1, in a scratch folder of its own,
// stopped by its PID; and a throwaway certificate for its HTTPS form.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "CvShared/core/NClock.h"

extern char** environ;

namespace gatewaytest {

inline std::string scratchFolder()
{
    char folder[] = "/tmp/zvgs-XXXXXX";
    return ::mkdtemp(folder) != nullptr ? std::string(folder) : std::string();
}

// A self-signed certificate for 127.0.0.1 made by openssl in the folder: (certificate, key) paths.
inline bool makeCertificate(const std::string& folder, std::string& cert, std::string& key)
{
    cert = folder + "/cert.pem";
    key = folder + "/key.pem";
    std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + key + " -out " + cert
        + " -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

class GatewayPeer {
public:
    // faults: the JSON of the peer's faults file; tls: (certificate, key) for HTTPS.
    explicit GatewayPeer(const std::string& faults = "{}", const std::vector<std::string>& tls = {})
    {
        const char* source = std::getenv("ZV_SOURCE_DIR");
        m_folder = scratchFolder();
        if (source == nullptr || m_folder.empty())
            return;
        std::string portFile = m_folder + "/port";
        m_log = m_folder + "/log.json";
        std::ofstream(m_folder + "/faults.json") << faults;
        std::vector<std::string> words { "/usr/bin/python3", std::string(source) + "/tests/peers/gateway.py", portFile,
            m_log, "--faults", m_folder + "/faults.json" };
        if (tls.size() == 2) {
            words.insert(words.end(), { "--cert", tls[0], "--key", tls[1] });
            m_scheme = "https";
        }
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&m_pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            m_pid = 0;
            return;
        }
        uint64_t end = NUptimeMicroseconds() + 30000000;
        while (m_port == 0 && NUptimeMicroseconds() < end) {
            std::ifstream in(portFile);
            in >> m_port;
            if (m_port == 0)
                ::usleep(10000);
        }
    }
    ~GatewayPeer()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
        if (!m_folder.empty())
            std::filesystem::remove_all(m_folder);
    }
    GatewayPeer(const GatewayPeer&) = delete;
    GatewayPeer& operator=(const GatewayPeer&) = delete;

    int port() const { return m_port; }
    std::string url(const std::string& path) const
    {
        return m_scheme + "://127.0.0.1:" + std::to_string(m_port) + path;
    }
    // Every request so far, one JSON line each.
    std::string log() const
    {
        std::ifstream in(m_log);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    size_t countOf(const std::string& needle) const
    {
        std::string text = log();
        size_t count = 0;
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
            ++count;
        return count;
    }
    const std::string& folder() const { return m_folder; }

private:
    pid_t m_pid = 0;
    int m_port = 0;
    std::string m_folder;
    std::string m_log;
    std::string m_scheme = "http";
};

} // namespace gatewaytest
