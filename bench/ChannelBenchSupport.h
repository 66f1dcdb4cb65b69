// What the channel benchmarks share: the client's channel stream as framed messages straight onto one end of a
// socketpair, the clock, a scratch folder and a timed shell command for the reference.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "CvShared/io/NStream.h"

inline bool writeAll(int fd, const uint8_t* bytes, uint64_t length)
{
    while (length > 0) {
        const ssize_t done = ::write(fd, bytes, length);
        if (done <= 0)
            return false;
        bytes += done;
        length -= static_cast<uint64_t>(done);
    }
    return true;
}

class SocketOutput final : public NOutputStream {
    N_CLASS_NAME(SocketOutput)
public:
    N_QUERY_INTERFACE(NOutputStream)
    explicit SocketOutput(int fd)
        : m_fd(fd)
    {
    }
    int32_t write(const void* bytes, uint64_t length) override
    {
        return writeAll(m_fd, static_cast<const uint8_t*>(bytes), length) ? 0 : -1;
    }

private:
    int m_fd;
};

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One scratch folder per benchmark program ("zv-NAME-XXXXXX" under the temporary folder), made on first use.
inline std::filesystem::path workFolder(const char* name)
{
    static const std::filesystem::path folder = [name] {
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string("zv-") + name + "-XXXXXX")).string();
        return std::filesystem::path(::mkdtemp(pattern.data()));
    }();
    return folder;
}

// The command's wall time through the shell, or -1 when it fails.
inline double timedCommand(const std::string& command)
{
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0)
        return -1;
    return secondsSince(start);
}
