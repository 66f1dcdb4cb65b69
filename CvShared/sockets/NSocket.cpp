#include "CvShared/sockets/NSocket.h"

#include "CvShared/core/NLogger.h"
#include "CvShared/text/NString.h"

int32_t NSocket::connectWithTimeout(const NSocketEndpoint* endpoint, double seconds)
{
    int32_t result = connect(endpoint);
    if (result != kNResultSocketInProgress)
        return result;
    result = pollConnectWithTimeout(seconds);
    return result == kNResultSocketInProgress ? kNResultTimeout : result;
}

int32_t NSocket::connectAsync(
    NRunLoop* runLoop, const NSocketEndpoint* endpoint, ConnectCallback* callback, const char* name)
{
    if (runLoop == nullptr)
        return kNResultInvalidArguments;
    int32_t result = connect(endpoint);
    if (result != kNResultSocketInProgress)
        return result;
    NSmartPtr<NRunLoopSourceSelector> handler;
    {
        NRecursiveLock lock(m_mutex);
        m_connectRunLoop = runLoop;
        m_connectCallback = callback;
        if (!m_connectHandler)
            m_connectHandler = NSelectorMake(this, &NSocket::connectEvent);
        handler = m_connectHandler;
    }
    // Registering takes the loop's lock, and the loop asks for the descriptor under this socket's lock:
    // holding the socket's lock here would take the two in both orders.
    result = runLoop->addSource(
        static_cast<MRunLoopSource*>(this), handler, kNRunLoopKindWrite, name != nullptr ? name : "socket connect");
    if (result < 0) {
        NRecursiveLock lock(m_mutex);
        if (m_connectRunLoop.get() == runLoop) {
            m_connectRunLoop = nullptr;
            m_connectCallback = nullptr;
        }
        return result;
    }
    return kNResultSocketInProgress;
}

void NSocket::connectEvent(MRunLoopSource*, int32_t bits)
{
    NSmartPtr<NRunLoop> runLoop;
    NSmartPtr<ConnectCallback> callback;
    {
        NRecursiveLock lock(m_mutex);
        runLoop = std::move(m_connectRunLoop);
        callback = std::move(m_connectCallback);
    }
    if (!runLoop)
        return; // cancelled meanwhile
    runLoop->removeSource(static_cast<MRunLoopSource*>(this), kNRunLoopKindWrite);
    int32_t result = kNResultOK;
    if (bits & (kNRunLoopEventError | kNRunLoopEventEnd)) {
        // A refused connect is reported as error and hang-up together: its cause is on the socket.
        result = pendingError();
        if (result == kNResultOK)
            result = (bits & kNRunLoopEventError) ? kNResultFail : kNResultEOF;
    }
    if (callback)
        callback->perform(this, result);
}

void NSocket::cancelConnect()
{
    NSmartPtr<NRunLoop> runLoop;
    {
        NRecursiveLock lock(m_mutex);
        runLoop = std::move(m_connectRunLoop);
        m_connectCallback = nullptr;
    }
    if (runLoop)
        runLoop->removeSource(static_cast<MRunLoopSource*>(this), kNRunLoopKindWrite);
}

int32_t NSocket::receive(void* buffer, uint64_t length, uint64_t* outReceived, NSmartPtr<NSocketEndpoint>* endpoint)
{
    return receiveFrom(buffer, length, outReceived, endpoint);
}

int32_t NSocket::send(const void* buffer, uint64_t length, uint64_t* outSent, const NSocketEndpoint* endpoint)
{
    return sendTo(buffer, length, outSent, endpoint);
}

int32_t NSocket::sendGather(const NGatherPiece*, size_t, uint64_t* outSent)
{
    if (outSent != nullptr)
        *outSent = 0;
    return kNResultNotImplemented;
}

int32_t NSocket::setBroadcast(bool)
{
    return kNResultFail;
}

int32_t NSocket::setMulticastTTL(int32_t)
{
    return kNResultNotImplemented;
}

int32_t NSocket::joinMulticastGroup(uint32_t, uint32_t)
{
    return kNResultNotImplemented;
}

int32_t NSocket::leaveMulticastGroup(uint32_t, uint32_t)
{
    return kNResultNotImplemented;
}

int64_t NSocket::totalBytesRead() const
{
    NRecursiveLock lock(m_mutex);
    return m_totalRead;
}

int64_t NSocket::totalBytesWritten() const
{
    NRecursiveLock lock(m_mutex);
    return m_totalWritten;
}

void NSocket::addBytesRead(uint64_t count)
{
    NRecursiveLock lock(m_mutex);
    m_totalRead += static_cast<int64_t>(count);
}

void NSocket::addBytesWritten(uint64_t count)
{
    NRecursiveLock lock(m_mutex);
    m_totalWritten += static_cast<int64_t>(count);
}

int32_t NSocket::setReceiveBufferSize(int32_t)
{
    return kNResultFail;
}

int32_t NSocket::setSendBufferSize(int32_t)
{
    return kNResultFail;
}

int32_t NSocket::setKeepAlive(bool)
{
    return kNResultFail;
}

int32_t NSocket::setKeepAliveIdle(int32_t)
{
    return kNResultNotImplemented;
}

int32_t NSocket::setKeepAliveInterval(int32_t)
{
    return kNResultNotImplemented;
}

int32_t NSocket::setKeepAliveCount(int32_t)
{
    return kNResultNotImplemented;
}

int32_t NSocket::keepDescriptorOpen()
{
    return kNResultNotImplemented;
}

int32_t NSocket::setBlocking(bool)
{
    return kNResultNotImplemented;
}

int32_t NSocket::setReceiveTimeout(double)
{
    return kNResultNotImplemented;
}

int32_t NSocket::setSendTimeout(double)
{
    return kNResultNotImplemented;
}

int32_t NSocket::enableNoDelay()
{
    return kNResultNotImplemented;
}

int32_t NSocket::noDelay(bool*)
{
    return kNResultNotImplemented;
}

int32_t NSocket::unimplementedOption()
{
    return kNResultNotImplemented;
}

int32_t NSocket::setTTL(int32_t)
{
    return kNResultNotImplemented;
}

int32_t NSocket::ttl(int32_t*)
{
    return kNResultNotImplemented;
}

NSmartPtr<NString> NSocket::description() const
{
    NRecursiveLock lock(m_mutex);
    return NString::stringWithCFormat("<NSocket [total read %lld write %lld]>", static_cast<long long>(m_totalRead),
        static_cast<long long>(m_totalWritten));
}

int32_t NServerSocket::acceptWithTimeout(NSmartPtr<NSocket>* outSocket, double seconds)
{
    int32_t result = pollReadWithTimeout(seconds);
    if (result == kNResultSocketEmpty)
        return kNResultTimeout;
    if (result < 0)
        return result;
    return accept(outSocket);
}

int32_t NServerSocket::acceptAsync(NRunLoop* runLoop, AcceptCallback* callback, const char* name)
{
    if (runLoop == nullptr)
        return kNResultInvalidArguments;
    NSmartPtr<NRunLoopSourceSelector> handler;
    {
        NRecursiveLock lock(m_mutex);
        if (m_accepting)
            return kNResultOK;
        if (!m_acceptHandler)
            m_acceptHandler = NSelectorMake(this, &NServerSocket::acceptEvent);
        m_accepting = true;
        m_acceptRunLoop = runLoop;
        m_acceptCallback = callback;
        handler = m_acceptHandler;
    }
    // As in connectAsync: the loop polls a polled socket (NUDP) under its own lock and then takes this
    // socket's, so registering must not hold this socket's lock.
    int32_t result = runLoop->addSource(
        static_cast<MRunLoopSource*>(this), handler, kNRunLoopKindRead, name != nullptr ? name : "serversocket accept");
    bool cancelled = false;
    {
        NRecursiveLock lock(m_mutex);
        cancelled = m_acceptRunLoop.get() != runLoop;
        if (result < 0 && !cancelled) {
            m_accepting = false;
            m_acceptRunLoop = nullptr;
            m_acceptCallback = nullptr;
        }
    }
    // A cancelAccept that came in between found nothing registered yet.
    if (result >= 0 && cancelled)
        runLoop->removeSource(static_cast<MRunLoopSource*>(this), kNRunLoopKindRead);
    return result;
}

void NServerSocket::acceptEvent(MRunLoopSource*, int32_t bits)
{
    NSmartPtr<NRunLoop> runLoop;
    NSmartPtr<AcceptCallback> callback;
    {
        NRecursiveLock lock(m_mutex);
        if (!m_accepting)
            return;
        m_accepting = false;
        runLoop = std::move(m_acceptRunLoop);
        callback = std::move(m_acceptCallback);
    }
    if (runLoop)
        runLoop->removeSource(static_cast<MRunLoopSource*>(this), kNRunLoopKindRead);
    NSmartPtr<NSocket> accepted;
    int32_t result = kNResultFail;
    if (bits & kNRunLoopEventError)
        result = kNResultFail;
    else if (bits & kNRunLoopEventEnd)
        result = kNResultEOF;
    else
        result = accept(&accepted);
    if (callback)
        callback->perform(this, result, accepted);
}

void NServerSocket::cancelAccept()
{
    NSmartPtr<NRunLoop> runLoop;
    {
        NRecursiveLock lock(m_mutex);
        if (!m_accepting || !m_acceptRunLoop)
            return;
        m_accepting = false;
        runLoop = std::move(m_acceptRunLoop);
        m_acceptCallback = nullptr;
    }
    runLoop->removeSource(static_cast<MRunLoopSource*>(this), kNRunLoopKindRead);
}
