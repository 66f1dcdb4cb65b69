#include "net/NSocketHandleVirtual.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "CvShared/core/NLogger.h"
#include "CvShared/threads/NSync.h"

namespace {

constexpr const char* kTag = "NSocketHandleVirtual";

} // namespace

NSocketHandleVirtual::NSocketHandleVirtual()
{
    m_receiveBuffer.initWithCapacity(kReceiveBufferSize);
}

void NSocketHandleVirtual::changed()
{
    m_stateCondition.notify_all();
    if (m_wakeSource != nullptr)
        m_wakeSource->performWakeList();
}

int32_t NSocketHandleVirtual::setState(int32_t state, int32_t code)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    bool allowed = false;
    switch (state) {
    case kStateConnecting:
    case kStateListening:
        allowed = m_state == kStateIdle;
        break;
    case kStateConnected:
        allowed = m_state == kStateIdle || m_state == kStateConnecting;
        break;
    case kStateClosed:
    case kStateFailed:
        allowed = true;
        m_error = code;
        break;
    default:
        break;
    }
    if (allowed)
        m_state = state;
    else
        NLog(kTag, this, kNLogDebug, "fail state");
    changed();
    m_spaceCondition.notify_all();
    return allowed ? kNResultOK : kNResultFail;
}

int32_t NSocketHandleVirtual::state()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_state;
}

int32_t NSocketHandleVirtual::error()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_error;
}

int32_t NSocketHandleVirtual::read(void* buffer, uint64_t length, uint64_t* outCount)
{
    if (outCount != nullptr)
        *outCount = 0;
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_state == kStateFailed)
        return m_error;
    if (m_receiveBuffer.count() == 0)
        return m_state == kStateClosed ? kNResultEOF : kNResultSocketEmpty;
    const uint64_t count = m_receiveBuffer.read(buffer, length);
    if (outCount != nullptr)
        *outCount = count;
    const bool wakeReader = m_deliverNeeded > 0 && m_receiveBuffer.freeSpace() >= m_deliverNeeded;
    if (wakeReader)
        m_deliverNeeded = 0;
    // After unlocking: the woken reader would at once block on the mutex.
    lock.unlock();
    if (wakeReader)
        m_spaceCondition.notify_all();
    return kNResultOK;
}

int32_t NSocketHandleVirtual::deliver(const uint8_t* bytes, uint64_t length)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        if (m_state == kStateClosed)
            return kNResultEOF;
        if (m_state == kStateFailed)
            return m_error;
        const uint64_t piece = std::min(length, m_receiveBuffer.freeSpace());
        bool wakeReaders = false;
        if (piece > 0) {
            m_receiveBuffer.write(bytes, piece);
            bytes += piece;
            length -= piece;
            wakeReaders = m_readWaiters > 0;
            if (m_wakeSource != nullptr)
                m_wakeSource->performWakeList();
        }
        if (wakeReaders) {
            lock.unlock();
            m_stateCondition.notify_all();
            if (length == 0)
                return kNResultOK;
            lock.lock();
            continue;
        }
        if (length == 0)
            return kNResultOK;
        if (m_cancelled)
            return kNResultCancelled;
        // The reader (and with it every connection on the carrier) waits for the application.
        m_deliverNeeded = std::min(length, m_receiveBuffer.capacity());
        m_spaceCondition.wait(lock);
        m_deliverNeeded = 0;
    }
}

int32_t NSocketHandleVirtual::pollReadLocked(std::unique_lock<std::mutex>&)
{
    switch (m_state) {
    case kStateConnected:
        return m_receiveBuffer.count() > 0 ? kNResultOK : kNResultSocketEmpty;
    case kStateClosed:
        return m_receiveBuffer.count() > 0 ? kNResultOK : kNResultEOF;
    case kStateListening:
        return m_pendingHeaders.empty() ? kNResultSocketEmpty : kNResultOK;
    case kStateFailed:
        return m_error;
    default:
        NLog(kTag, this, kNLogDebug, "wrong state for pollRead - %d", m_state);
        return kNResultFail;
    }
}

int32_t NSocketHandleVirtual::pollRead(double seconds)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    int32_t result = pollReadLocked(lock);
    if (result != kNResultSocketEmpty || m_cancelled)
        return result;
    // Data is signalled after the lock is released, so a wake-up may come late and find the
    // buffer already drained: only a change (data, a state, cancel) or the time-out ends the wait.
    ++m_readWaiters;
    if (seconds < 0) {
        while (!m_cancelled && pollReadLocked(lock) == kNResultSocketEmpty)
            m_stateCondition.wait(lock);
    } else if (seconds > 0) {
        const auto deadline = std::chrono::steady_clock::now()
            + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
        while (!m_cancelled && pollReadLocked(lock) == kNResultSocketEmpty)
            if (m_stateCondition.wait_until(lock, deadline) == std::cv_status::timeout)
                break;
    }
    --m_readWaiters;
    return pollReadLocked(lock);
}

int32_t NSocketHandleVirtual::pollConnect(double seconds)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (seconds != 0) {
        const bool endless = seconds < 0;
        const auto deadline = std::chrono::steady_clock::now()
            + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(endless ? 0 : seconds));
        while (m_state == kStateConnecting && !m_cancelled) {
            if (endless)
                m_stateCondition.wait(lock);
            else if (m_stateCondition.wait_until(lock, deadline) == std::cv_status::timeout)
                break;
        }
    }
    switch (m_state) {
    case kStateConnecting:
        return kNResultSocketInProgress;
    case kStateFailed:
        return m_error;
    case kStateConnected:
        return kNResultOK;
    default:
        NLog(kTag, this, kNLogDebug, "wrong state for poll connect %d", m_state);
        return kNResultFail;
    }
}

int32_t NSocketHandleVirtual::queueRequest(const NVirtualFrameHeader& header, const NData* payload)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_backlog >= 0 && static_cast<int64_t>(m_pendingHeaders.size()) >= m_backlog)
        return kNResultFail;
    m_pendingHeaders.push_back(header);
    m_pendingPayloads.emplace_back(const_cast<NData*>(payload));
    changed();
    return kNResultOK;
}

int32_t NSocketHandleVirtual::takeRequest(NVirtualFrameHeader* header, NSmartPtr<NData>* payload)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_state != kStateListening || m_pendingHeaders.empty())
        return kNResultFail;
    *header = m_pendingHeaders.front();
    *payload = std::move(m_pendingPayloads.front());
    m_pendingHeaders.pop_front();
    m_pendingPayloads.pop_front();
    return kNResultOK;
}

void NSocketHandleVirtual::setBacklog(int64_t backlog)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_backlog = backlog;
}

void NSocketHandleVirtual::cancel()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cancelled = true;
    changed();
    m_spaceCondition.notify_all();
}

bool NSocketHandleVirtual::isCancelled()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cancelled;
}

uint16_t NSocketHandleVirtual::localId()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_localId;
}

uint16_t NSocketHandleVirtual::remoteId()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_remoteId;
}

uint16_t NSocketHandleVirtual::port()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_port;
}

void NSocketHandleVirtual::setLocalId(uint16_t id)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_localId = id;
}

void NSocketHandleVirtual::setRemoteId(uint16_t id)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_remoteId = id;
}

void NSocketHandleVirtual::setPort(uint16_t port)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_port = port;
}

void NSocketHandleVirtual::setIds(uint16_t localId, uint16_t remoteId, uint16_t port)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_localId = localId;
    m_remoteId = remoteId;
    m_port = port;
}

void NSocketHandleVirtual::setWakeSource(MRunLoopSourcePoll* source)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_wakeSource = source;
}

void NSocketHandleVirtual::wake()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_wakeSource != nullptr)
        m_wakeSource->performWakeList();
}
