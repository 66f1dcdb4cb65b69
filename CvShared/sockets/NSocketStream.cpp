#include "CvShared/sockets/NSocketStream.h"

#include <algorithm>
#include <vector>

#include "CvShared/text/NString.h"

NSocketInputStream::NSocketInputStream(NSocket* socket)
    : m_socket(socket)
{
}

NSmartPtr<NSocketInputStream> NSocketInputStream::create(NSocket* socket)
{
    if (socket == nullptr)
        return nullptr;
    return nMake<NSocketInputStream>(socket);
}

NSmartPtr<NSocket> NSocketInputStream::socket() const
{
    NRecursiveLock lock(m_socketMutex);
    return m_socket;
}

int32_t NSocketInputStream::waitForData(double seconds)
{
    NSmartPtr<NSocket> socket = this->socket();
    if (!socket)
        return isCancelled() ? kNResultCancelled : kNResultFail;
    int32_t result = socket->pollReadWithTimeout(seconds);
    return isCancelled() ? kNResultCancelled : result;
}

int32_t NSocketInputStream::read(void* buffer, uint64_t length, uint64_t* outCount)
{
    if (outCount != nullptr)
        *outCount = 0;
    NRecursiveLock lock(m_socketMutex);
    if (!m_socket)
        return kNResultFail;
    uint64_t count = 0;
    int32_t result = m_socket->receiveFrom(buffer, length, &count, nullptr);
    if (result >= 0) {
        if (outCount != nullptr)
            *outCount = count;
        NRecursiveLock counterLock(m_mutex);
        m_bytesRead += count;
    }
    return result;
}

void NSocketInputStream::cancel()
{
    NInputStream::cancel();
    NSmartPtr<NSocket> socket;
    {
        NRecursiveLock lock(m_socketMutex);
        socket = std::move(m_socket);
    }
    if (socket)
        socket->close();
}

NSmartPtr<MRunLoopSource> NSocketInputStream::runLoopSource()
{
    NSmartPtr<NSocket> socket = this->socket();
    return socket ? NSmartPtr<MRunLoopSource>(static_cast<MRunLoopSource*>(socket.get())) : nullptr;
}

NSocketOutputStream::NSocketOutputStream(NSocket* socket)
    : m_gathers(socket != nullptr && socket->sendsGathered())
    , m_socket(socket)
{
}

void* NSocketOutputStream::queryInterface(NClassId id) const
{
    auto* self = const_cast<NSocketOutputStream*>(this);
    if (id == kClassName)
        return self;
    if (id == MOutputStreamGather::kClassName)
        return m_gathers ? static_cast<MOutputStreamGather*>(self) : nullptr;
    if (void* viaBase = NOutputStream::queryInterface(id))
        return viaBase;
    return nQueryInterfaces<NSocketOutputStream, MOutputStreamAsyncWrite, MStreamSocketInfo>(this, id);
}

NSocketOutputStream::~NSocketOutputStream()
{
    stopWatching();
}

NSmartPtr<NSocketOutputStream> NSocketOutputStream::create(NSocket* socket)
{
    if (socket == nullptr)
        return nullptr;
    return nMake<NSocketOutputStream>(socket);
}

NSmartPtr<NSocket> NSocketOutputStream::socket() const
{
    NRecursiveLock lock(m_socketMutex);
    return m_socket;
}

int32_t NSocketOutputStream::write(const void* bytes, uint64_t length)
{
    NRecursiveLock lock(m_socketMutex);
    if (!m_socket)
        return kNResultFail;
    auto* cursor = static_cast<const uint8_t*>(bytes);
    while (length > 0) {
        uint64_t sent = 0;
        int32_t result = m_socket->sendTo(cursor, length, &sent, nullptr);
        if (result == kNResultOK) {
            cursor += sent;
            length -= sent;
            NRecursiveLock counterLock(m_mutex);
            m_bytesWritten += sent;
            continue;
        }
        if (result != kNResultSocketInProgress)
            return result;
        if (int32_t waited = waitForRoom(lock); waited != kNResultOK)
            return waited;
    }
    return kNResultOK;
}

int32_t NSocketOutputStream::writeGather(const NGatherPiece* pieces, size_t count)
{
    NRecursiveLock lock(m_socketMutex);
    if (!m_socket)
        return kNResultFail;
    if (!m_gathers) {
        for (size_t i = 0; i < count; ++i) {
            if (int32_t result = write(pieces[i].bytes, pieces[i].length); result != kNResultOK)
                return result;
        }
        return kNResultOK;
    }
    // The kernel may stop anywhere, also inside a piece: the rest goes from a copy whose first
    // piece is moved past the bytes that left.
    std::vector<NGatherPiece> rest(pieces, pieces + count);
    size_t first = 0;
    while (first < rest.size()) {
        if (rest[first].length == 0) {
            ++first;
            continue;
        }
        uint64_t sent = 0;
        int32_t result = m_socket->sendGather(rest.data() + first, rest.size() - first, &sent);
        if (result == kNResultOK) {
            {
                NRecursiveLock counterLock(m_mutex);
                m_bytesWritten += sent;
            }
            while (sent > 0) {
                NGatherPiece& piece = rest[first];
                const uint64_t step = std::min(sent, piece.length);
                piece.bytes = static_cast<const uint8_t*>(piece.bytes) + step;
                piece.length -= step;
                sent -= step;
                if (piece.length == 0)
                    ++first;
            }
            continue;
        }
        if (result != kNResultSocketInProgress)
            return result;
        if (int32_t waited = waitForRoom(lock); waited != kNResultOK)
            return waited;
    }
    return kNResultOK;
}

int32_t NSocketOutputStream::waitForRoom(NRecursiveLock& lock)
{
    // Without holding the stream, so that cancel from another thread can close the socket and end
    // the wait.
    NSmartPtr<NSocket> socket = m_socket;
    lock.unlock();
    int32_t waited = socket->pollWriteWithTimeout(timeout());
    lock.lock();
    if (isCancelled())
        return kNResultCancelled;
    if (waited == kNResultSocketInProgress)
        return kNResultTimeout;
    return waited < 0 ? waited : kNResultOK;
}

void NSocketOutputStream::cancel()
{
    if (isCancelled())
        return;
    NOutputStream::cancel();
    NSmartPtr<NSocket> socket = this->socket();
    if (socket)
        socket->close();
}

int32_t NSocketOutputStream::writeAsync(NRunLoop* runLoop, const void* bytes, uint64_t length, Completion* completion)
{
    NRecursiveLock lock(m_socketMutex);
    if (!m_socket)
        return kNResultFail;
    if (!m_pending)
        m_pending = NMutableData::dataWithCapacity(length);
    if (length > 0 && !m_pending->appendBytes(bytes, length))
        return kNResultFail;
    // One completion covers everything queued so far; the one it replaces is never performed.
    m_completion = completion;
    if (m_runLoop)
        return kNResultOK;
    if (runLoop == nullptr)
        return kNResultInvalidArguments;
    if (!m_writableHandler)
        m_writableHandler = NSelectorMake(this, &NSocketOutputStream::writable);
    int32_t result = runLoop->addSource(
        static_cast<MRunLoopSource*>(m_socket.get()), m_writableHandler, kNRunLoopKindWrite, "NSocketOutputStream");
    if (result < 0)
        return result;
    m_runLoop = runLoop;
    return kNResultOK;
}

void NSocketOutputStream::stopWatching()
{
    NSmartPtr<NRunLoop> runLoop;
    NSmartPtr<NSocket> socket;
    {
        NRecursiveLock lock(m_socketMutex);
        runLoop = std::move(m_runLoop);
        socket = m_socket;
    }
    if (runLoop && socket)
        runLoop->removeSource(static_cast<MRunLoopSource*>(socket.get()), kNRunLoopKindWrite);
}

void NSocketOutputStream::writable(MRunLoopSource*, int32_t bits)
{
    NSmartPtr<NSocketOutputStream> self(this);
    int32_t result = kNResultOK;
    {
        NRecursiveLock lock(m_socketMutex);
        if (!m_runLoop)
            return;
        if (bits & (kNRunLoopEventEnd | kNRunLoopEventError)) {
            result = (bits & kNRunLoopEventEnd) ? kNResultEOF : kNResultFail;
        } else {
            uint64_t remaining = m_pending ? m_pending->length() - m_pendingOffset : 0;
            while (remaining > 0) {
                uint64_t sent = 0;
                result = m_socket->sendTo(m_pending->bytes() + m_pendingOffset, remaining, &sent, nullptr);
                if (result != kNResultOK)
                    break;
                m_pendingOffset += sent;
                remaining -= sent;
                NRecursiveLock counterLock(m_mutex);
                m_bytesWritten += sent;
            }
            if (result == kNResultSocketInProgress)
                return; // keep waiting for room
            if (result == kNResultOK) {
                m_pending->setLength(0);
                m_pendingOffset = 0;
            } else if (m_pendingOffset > 0) {
                m_pending->removeBytesInRange(0, m_pendingOffset);
                m_pendingOffset = 0;
            }
        }
    }
    stopWatching();
    NSmartPtr<Completion> completion;
    {
        NRecursiveLock lock(m_socketMutex);
        completion = std::move(m_completion);
    }
    if (completion)
        completion->perform(this, result);
}

void NSocketOutputStream::cancelAsyncWrites()
{
    stopWatching();
    NRecursiveLock lock(m_socketMutex);
    m_completion = nullptr;
}

NSmartPtr<NString> NSocketOutputStream::description() const
{
    NSmartPtr<NSocket> socket = this->socket();
    return socket ? socket->description() : NObject::description();
}
