// What the channel benchmarks share: the client's channel stream as framed messages straight onto one end of a
// socketpair.
#pragma once

#include <cstdint>
#include <unistd.h>

#include "CvShared/NStream.h"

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
