#include "net/NSSHStream.h"

#include <algorithm>
#include <cstring>
#include <libssh2.h>

#include "CvShared/sockets/NSocket.h"
#include "net/NSSHChannel.h"
#include "net/NSSHSession.h"

namespace {

// The longest single wait of a stream; a stream waits in such steps so that it notices a
// cancellation, and readiness that another thread of the same session consumed, within one step.
constexpr double kWaitStep = 0.01;
constexpr double kWriteWaitStep = 0.1;

bool isTimeout(int32_t result)
{
    return result == kNResultSocketEmpty || result == kNResultSocketInProgress || result == kNResultTimeout;
}

// Waits until the socket is ready in the directions the session is blocked on (reading when none
// are known): 0 ready (also for a hang-up, which the next library call reports), -102 when the time
// ran out, else the socket's failure.
int32_t waitForDirections(NSocket* socket, int32_t directions, double seconds)
{
    int32_t result = kNResultOK;
    if ((directions & NSSHSession::kBlockWriting) != 0 && (directions & NSSHSession::kBlockReading) != 0) {
        bool readable = false;
        bool writable = false;
        result = socket->pollReadWriteWithTimeout(&readable, &writable, seconds);
    } else if ((directions & NSSHSession::kBlockWriting) != 0) {
        result = socket->pollWriteWithTimeout(seconds);
    } else {
        result = socket->pollReadWithTimeout(seconds);
    }
    if (isTimeout(result))
        return kNResultSocketEmpty;
    return result == kNResultEOF ? kNResultOK : result;
}

} // namespace

NSSHInputStream::NSSHInputStream(NSSHChannel* channel)
    : m_channel(channel)
    , m_socket(channel->socket())
{
}

NSSHInputStream::~NSSHInputStream() = default;

uint64_t NSSHInputStream::bufferedCount() const
{
    NRecursiveLock lock(const_cast<NRecursiveMutex&>(m_streamMutex));
    return m_buffered;
}

bool NSSHInputStream::applyWindowRule()
{
    if (m_channel->readWindow() >= kWindowMinimum)
        return true;
    return m_channel->adjustReceiveWindow(kWindowStep) != LIBSSH2_ERROR_EAGAIN;
}

int32_t NSSHInputStream::waitForData(double seconds)
{
    const double deadline = NMonotonicSeconds() + std::max(0.0, seconds);
    NRecursiveLock lock(m_streamMutex);
    for (;;) {
        if (m_buffered > 0)
            return kNResultOK;
        if (isCancelled())
            return kNResultCancelled;
        if (applyWindowRule()) {
            int64_t count = m_channel->read(m_buffer, kBufferCapacity);
            if (count > 0) {
                m_buffered = static_cast<uint64_t>(count);
                return kNResultOK;
            }
            if (count < 0 && count != LIBSSH2_ERROR_EAGAIN)
                return isCancelled() ? kNResultCancelled : NSSHSession::resultFromSSHError(static_cast<int>(count));
            // Nothing read and not at the end: wait like a would-block, never spin.
            if (count == 0) {
                if (int32_t status = m_channel->eofStatus(); status != kNResultOK)
                    return status;
            }
        }
        const double remaining = deadline - NMonotonicSeconds();
        if (remaining <= 0)
            return kNResultSocketEmpty;
        const int32_t directions = m_channel->blockDirections();
        lock.unlock();
        int32_t waited = waitForDirections(m_socket, directions, std::min(kWaitStep, remaining));
        lock.lock();
        if (waited < 0 && waited != kNResultSocketEmpty)
            return isCancelled() ? kNResultCancelled : waited;
    }
}

int32_t NSSHInputStream::read(void* buffer, uint64_t length, uint64_t* outCount)
{
    NRecursiveLock lock(m_streamMutex);
    if (outCount != nullptr)
        *outCount = 0;
    if (isCancelled())
        return kNResultCancelled;
    uint64_t count = 0;
    if (m_buffered > 0) {
        count = std::min(length, m_buffered);
        std::memcpy(buffer, m_buffer, count);
        std::memmove(m_buffer, m_buffer + count, m_buffered - count);
        m_buffered -= count;
    } else {
        if (!applyWindowRule())
            return kNResultSocketEmpty;
        int64_t result = m_channel->read(buffer, length);
        if (result == LIBSSH2_ERROR_EAGAIN)
            return kNResultSocketEmpty;
        if (result < 0)
            return isCancelled() ? kNResultCancelled : NSSHSession::resultFromSSHError(static_cast<int>(result));
        if (result == 0)
            return m_channel->eofStatus() == kNResultEOF ? kNResultEOF : kNResultSocketEmpty;
        count = static_cast<uint64_t>(result);
    }
    if (outCount != nullptr)
        *outCount = count;
    NRecursiveLock baseLock(m_mutex);
    m_bytesRead += count;
    return kNResultOK;
}

NSmartPtr<MRunLoopSource> NSSHInputStream::runLoopSource()
{
    return NSmartPtr<MRunLoopSource>(m_socket.get());
}

NSSHOutputStream::NSSHOutputStream(NSSHChannel* channel)
    : m_channel(channel)
    , m_socket(channel->socket())
{
    m_timeout = kDefaultStallTimeout;
}

NSSHOutputStream::~NSSHOutputStream() = default;

int32_t NSSHOutputStream::writeSome(const void* bytes, uint64_t length, uint64_t* outWritten)
{
    int32_t directions = 0;
    return writeSome(bytes, length, outWritten, &directions);
}

int32_t NSSHOutputStream::writeSome(const void* bytes, uint64_t length, uint64_t* outWritten, int32_t* outDirections)
{
    NRecursiveLock lock(m_streamMutex);
    *outWritten = 0;
    int64_t count = m_channel->write(bytes, length, outDirections);
    if (count < 0)
        return NSSHSession::resultFromSSHError(static_cast<int>(count));
    *outWritten = static_cast<uint64_t>(count);
    NRecursiveLock baseLock(m_mutex);
    m_bytesWritten += *outWritten;
    return kNResultOK;
}

int32_t NSSHOutputStream::write(const void* bytes, uint64_t length)
{
    NRecursiveLock lock(m_streamMutex);
    auto* cursor = static_cast<const uint8_t*>(bytes);
    double lastProgress = NMonotonicSeconds();
    while (length > 0) {
        if (isCancelled())
            return kNResultCancelled;
        uint64_t written = 0;
        int32_t directions = 0;
        int32_t result = writeSome(cursor, length, &written, &directions);
        if (result == kNResultOK) {
            cursor += written;
            length -= written;
            if (written > 0)
                lastProgress = NMonotonicSeconds();
            continue;
        }
        // A cancel from another thread closes the socket under a running write: its failure is the cancel.
        if (result != kNResultSocketInProgress)
            return isCancelled() ? kNResultCancelled : result;
        const double remaining = lastProgress + timeout() - NMonotonicSeconds();
        if (remaining <= 0)
            return kNResultTimeout;
        // A full channel window opens only when the server's adjustment is read: wait for what the
        // session is blocked on, not merely for a writable socket.
        lock.unlock();
        int32_t waited = waitForDirections(m_socket, directions, std::min(kWriteWaitStep, remaining));
        lock.lock();
        if (isCancelled())
            return kNResultCancelled;
        if (waited < 0 && waited != kNResultSocketEmpty)
            return waited;
    }
    return kNResultOK;
}

void NSSHOutputStream::cancel()
{
    NOutputStream::cancel();
    // Not under the stream's lock: a blocking session may be inside a library call that only the
    // closed socket ends.
    m_socket->close();
}
