// Fixtures for the run-loop stream tests: a connected pair of local sockets, an output stream over
// one end that writes asynchronously on a run loop the way the socket output stream does, and a
// bounded wait that runs the loop until a condition holds.
#pragma once

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "CvShared/io/MOutputStreamAsyncWrite.h"
#include "CvShared/io/NFileInputStream.h"
#include "CvShared/io/NStream.h"
#include "CvShared/io/posix/NFileHandlePosix.h"
#include "CvShared/threads/NRunLoop.h"
#include "CvShared/threads/NSync.h"

namespace iotest {

// Runs the loop in short slices until the condition holds or the time is up; the condition's answer.
template <class Condition> bool runUntil(NRunLoop* loop, Condition condition, double seconds = 60.0)
{
    const double start = NMonotonicSeconds();
    while (!condition()) {
        if (NMonotonicSeconds() - start > seconds)
            return false;
        loop->runForInterval(0.01);
    }
    return true;
}

// Runs a few passes of the loop, for checks that something did NOT happen.
inline void runPasses(NRunLoop* loop, int passes = 5)
{
    for (int i = 0; i < passes; ++i)
        loop->runForInterval(0.005);
}

// Writes everything to a descriptor, waiting for room; false on failure.
inline bool sendAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t count = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && errno == EAGAIN) {
            struct pollfd entry = { fd, POLLOUT, 0 };
            if (::poll(&entry, 1, 5000) <= 0)
                return false;
            continue;
        }
        if (count <= 0)
            return false;
        done += size_t(count);
    }
    return true;
}

// What can be read from a descriptor now, without waiting.
inline std::string receiveAvailable(int fd)
{
    std::string bytes;
    char buffer[65536];
    for (;;) {
        ssize_t count = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (count <= 0)
            return bytes;
        bytes.append(buffer, size_t(count));
    }
}

// An output stream over a socket descriptor that writes asynchronously like the socket output
// stream: bytes are copied to pending, the descriptor is watched for room on the run loop, and the
// latest completion is performed once everything is sent (-103 at end of stream, -1 on error).
class AsyncSocketOutputStream final : public NOutputStream,
                                      public MOutputStreamAsyncWrite,
                                      public MRunLoopSourceNative {
    N_CLASS_NAME(AsyncSocketOutputStream)
public:
    N_QUERY_INTERFACE(NOutputStream, MOutputStreamAsyncWrite, MRunLoopSourceNative, MRunLoopSource)

    // Takes the descriptor over and closes it when released.
    explicit AsyncSocketOutputStream(int fd)
        : m_fd(fd)
    {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }

    int32_t descriptor() const override { return m_fd; }

    int32_t write(const void* bytes, uint64_t length) override
    {
        if (!sendAll(m_fd, std::string(static_cast<const char*>(bytes), length)))
            return kNResultFail;
        m_bytesWritten += length;
        return kNResultOK;
    }

    int32_t writeAsync(NRunLoop* runLoop, const void* bytes, uint64_t length, Completion* completion) override
    {
        if (m_fd < 0)
            return kNResultFail;
        m_pending.append(static_cast<const char*>(bytes), length);
        m_completion = completion;
        ++m_asyncWrites;
        if (m_runLoop == nullptr) {
            if (m_writable == nullptr)
                m_writable = NSelectorMake(this, &AsyncSocketOutputStream::writable);
            m_runLoop = runLoop;
            (void)m_runLoop->addSource(this, m_writable, kNRunLoopKindWrite, "AsyncSocketOutputStream");
        }
        return kNResultOK;
    }

    void cancelAsyncWrites() override
    {
        stopWatching();
        m_completion = nullptr;
    }

    void closeDescriptor()
    {
        stopWatching();
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    std::string m_pending;
    uint64_t m_asyncWrites = 0;

protected:
    ~AsyncSocketOutputStream() override { closeDescriptor(); }

private:
    void stopWatching()
    {
        if (m_runLoop != nullptr)
            (void)m_runLoop->removeSource(this, kNRunLoopKindWrite);
        m_runLoop = nullptr;
    }

    void finish(int32_t result)
    {
        stopWatching();
        NSmartPtr<Completion> completion = std::move(m_completion);
        if (completion != nullptr)
            completion->perform(this, result);
    }

    void writable(MRunLoopSource*, int32_t bits)
    {
        NSmartPtr<AsyncSocketOutputStream> self(this);
        if (bits & kNRunLoopEventEnd)
            return finish(kNResultEOF);
        if (bits & kNRunLoopEventError)
            return finish(kNResultFail);
        ssize_t count = m_pending.empty() ? 0 : ::send(m_fd, m_pending.data(), m_pending.size(), MSG_NOSIGNAL);
        if (count < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        if (count < 0)
            return finish(errno == EPIPE ? kNResultEOF : kNResultFail);
        m_pending.erase(0, size_t(count));
        m_bytesWritten += uint64_t(count);
        if (m_pending.empty())
            finish(kNResultOK);
    }

    int m_fd;
    NSmartPtr<NRunLoop> m_runLoop;
    NSmartPtr<Completion> m_completion;
    NSmartPtr<NCallback<MRunLoopSource*, int32_t>> m_writable;
};

// Two connected local stream sockets. The near end is read through the file streams (as the run-loop
// streams' input) and written through the asynchronous fixture over a second descriptor of it; the
// far end is the peer that the test drives directly.
struct SocketPair {
    SocketPair()
    {
        int fds[2] = { -1, -1 };
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            return;
        peer = fds[1];
        input = NFileInputStream::inputStreamWithFileHandle(NFileHandlePosix::handleWithDescriptor(fds[0], true));
        output = nMake<AsyncSocketOutputStream>(::fcntl(fds[0], F_DUPFD_CLOEXEC, 0));
    }
    ~SocketPair() { closePeer(); }
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;

    void closePeer()
    {
        if (peer >= 0)
            ::close(peer);
        peer = -1;
    }

    int peer = -1;
    NSmartPtr<NFileInputStream> input;
    NSmartPtr<AsyncSocketOutputStream> output;
};

} // namespace iotest
