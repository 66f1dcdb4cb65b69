/*
 * Passes socket calls on to two objects: the handle, which keeps the connection's state and
 * supplies received bytes, and the dispatcher, which sends for it and owns the output buffer. Read
 * and connect waits therefore go to the handle, write waits to the dispatcher. m_mutex guards the
 * cancelled flag and is held across calls such as connect, receiveFrom and sendTo, but not during
 * the poll waits, so that close can get in. Closing only cancels; the destructor sends the
 * disconnect and removes the handle.
 */
#include "net/NSocketVirtual.h"

#include <algorithm>

#include "CvShared/core/NLogger.h"
#include "CvShared/text/NString.h"

namespace {

constexpr const char* kTag = "NSocketVirtual";
// Room in the output buffer is waited for in slices, so that close from another thread ends the wait.
constexpr double kWriteWaitSlice = 0.05;

} // namespace

NSocketVirtual::NSocketVirtual(NSocketDispatcherVirtual* dispatcher, NSocketHandleVirtual* handle)
    : m_dispatcher(dispatcher)
    , m_handle(handle)
{
    m_handle->setWakeSource(this);
}

NSocketVirtual::~NSocketVirtual()
{
    NLog(kTag, this, kNLogDebug, "dtor");
    // Cleared first, so that nothing the state change below sets off can reach this half-destroyed
    // object through the handle.
    m_handle->setWakeSource(nullptr);
    if (m_handle->state() == NSocketHandleVirtual::kStateConnected) {
        m_handle->setState(NSocketHandleVirtual::kStateClosed, kNResultEOF);
        (void)m_dispatcher->sendDisconnect(m_handle);
    }
    // A long-lived carrier would otherwise keep every connection it ever had.
    m_dispatcher->removeHandle(m_handle);
}

bool NSocketVirtual::isClosed() const
{
    NRecursiveLock lock(m_mutex);
    return m_cancelled;
}

int32_t NSocketVirtual::bind(const NSocketEndpoint* endpoint)
{
    if (endpoint == nullptr)
        return kNResultInvalidArguments;
    NRecursiveLock lock(m_mutex);
    return m_dispatcher->bindHandle(m_handle, static_cast<uint16_t>(endpoint->port()));
}

int32_t NSocketVirtual::connect(const NSocketEndpoint* endpoint)
{
    if (endpoint == nullptr)
        return kNResultInvalidArguments;
    NRecursiveLock lock(m_mutex);
    // The handle decides whether connecting may start. If it refuses, no port is stored and no
    // request goes out.
    if (m_handle->setState(NSocketHandleVirtual::kStateConnecting, 0) != kNResultOK) {
        NLog(kTag, this, kNLogDebug, "connect failed");
        return kNResultFail;
    }
    const auto port = static_cast<uint16_t>(endpoint->port());
    m_handle->setPort(port);
    int32_t result = m_dispatcher->connect(m_handle, port);
    // A request that was sent is still unanswered, so success is reported as in progress;
    // pollConnectWithTimeout waits for the outcome.
    return result < 0 ? result : kNResultSocketInProgress;
}

int32_t NSocketVirtual::receiveFrom(void* buffer, uint64_t length, uint64_t* outReceived, NSmartPtr<NSocketEndpoint>*)
{
    NRecursiveLock lock(m_mutex);
    uint64_t count = 0;
    int32_t result = m_handle->read(buffer, length, &count);
    // The count is stored even when the read fails, and is 0 if nothing was read.
    if (outReceived != nullptr)
        *outReceived = count;
    if (count > 0)
        addBytesRead(count);
    return result;
}

int32_t NSocketVirtual::sendTo(const void* buffer, uint64_t length, uint64_t* outSent, const NSocketEndpoint*)
{
    NRecursiveLock lock(m_mutex);
    uint64_t sent = 0;
    // The caller must go by the reported count, not by length; only that count enters the written
    // total.
    int32_t result = m_dispatcher->sendData(m_handle, buffer, length, &sent);
    if (outSent != nullptr)
        *outSent = sent;
    if (sent > 0)
        addBytesWritten(sent);
    return result;
}

int32_t NSocketVirtual::pollConnectWithTimeout(double seconds)
{
    int32_t result = m_handle->pollConnect(seconds);
    // The flag is checked after the wait, so a close during it overrides whatever the handle
    // answered.
    return isClosed() ? kNResultCancelled : result;
}

int32_t NSocketVirtual::pollReadWithTimeout(double seconds)
{
    int32_t result = m_handle->pollRead(seconds);
    return isClosed() ? kNResultCancelled : result;
}

int32_t NSocketVirtual::pollWriteWithTimeout(double seconds)
{
    const bool endless = seconds < 0;
    const double deadline = NMonotonicSeconds() + (endless ? 0 : seconds);
    for (;;) {
        if (isClosed())
            return kNResultCancelled;
        const double remaining = endless ? kWriteWaitSlice : deadline - NMonotonicSeconds();
        // A timeout of 0.12 waits about 0.05, 0.05 and 0.02 seconds, then reports in progress. A
        // timeout of 0 checks once without waiting. The lower bound matters when the deadline
        // passes between the check below and the next round.
        int32_t result = m_dispatcher->waitForSpace(std::max(0.0, std::min(remaining, kWriteWaitSlice)));
        if (result != kNResultSocketInProgress)
            return isClosed() ? kNResultCancelled : result;
        if (!endless && NMonotonicSeconds() >= deadline)
            return kNResultSocketInProgress;
    }
}

int32_t NSocketVirtual::pollReadWriteWithTimeout(bool*, bool*, double)
{
    // Neither flag is written, so a caller must look at the result first.
    return kNResultNotImplemented;
}

NSmartPtr<NSocketEndpoint> NSocketVirtual::localEndpoint()
{
    const uint16_t id = m_handle->localId();
    // Id 0 means not bound yet, which gives null.
    return id != 0 ? NSocketEndpoint::createIPv4(0, id) : nullptr;
}

NSmartPtr<NSocketEndpoint> NSocketVirtual::peerEndpoint()
{
    const uint16_t port = m_handle->port();
    return port != 0 ? NSocketEndpoint::createIPv4(0, port) : nullptr;
}

int32_t NSocketVirtual::close()
{
    {
        NRecursiveLock lock(m_mutex);
        m_cancelled = true;
    }
    // Comes after the flag is set, so a wait that this ends already sees the socket as closed and
    // returns cancelled.
    m_handle->cancel();
    return kNResultOK;
}

int32_t NSocketVirtual::listen(int32_t backlog)
{
    NRecursiveLock lock(m_mutex);
    // Set before the state changes, so the limit is in place once the handle is listening.
    m_handle->setBacklog(backlog);
    return m_handle->setState(NSocketHandleVirtual::kStateListening, 0);
}

int32_t NSocketVirtual::accept(NSmartPtr<NSocket>* outSocket)
{
    NRecursiveLock lock(m_mutex);
    return m_dispatcher->accept(m_handle, outSocket);
}

int32_t NSocketVirtual::poll(int32_t eventKind)
{
    int32_t events = 0;
    if (eventKind & kNRunLoopEventRead) {
        // A zero timeout keeps poll from blocking. An empty socket sets no bit, as it is neither
        // an error nor the end.
        int32_t result = m_handle->pollRead(0);
        if (result == kNResultEOF)
            events |= kNRunLoopEventEnd;
        else if (result == kNResultOK)
            events |= kNRunLoopEventRead;
        else if (result != kNResultSocketEmpty)
            events |= kNRunLoopEventError;
    }
    if (eventKind & kNRunLoopEventWrite) {
        // Writable needs both an established connection and room in the output buffer. While
        // connecting, no write bit is set.
        int32_t result = m_handle->pollConnect(0);
        if (result == kNResultOK) {
            result = m_dispatcher->waitForSpace(0);
            if (result == kNResultOK)
                events |= kNRunLoopEventWrite;
            else if (result == kNResultEOF)
                events |= kNRunLoopEventEnd;
            else if (result != kNResultSocketInProgress)
                events |= kNRunLoopEventError;
        } else if (result != kNResultSocketInProgress) {
            events |= kNRunLoopEventError;
        }
    }
    return events;
}

NSmartPtr<NString> NSocketVirtual::description() const
{
    return NString::stringWithUTF8String("<NSocketVirtual>");
}

NSmartPtr<NSocketHandleVirtual> NSocketVirtual::handle() const
{
    return m_handle;
}

bool NSocketVirtual::canWrite()
{
    // Asks about buffer room alone; unlike poll, it does not check that the connection is
    // established.
    return m_dispatcher->waitForSpace(0) == kNResultOK;
}
