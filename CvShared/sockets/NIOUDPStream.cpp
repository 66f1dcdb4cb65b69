/*
 * Receives and sends datagrams through a socket registered on a run loop. startReading registers
 * the read source and remembers the loop; readable then receives into one shared buffer and hands
 * the datagrams to the callback. write tries the socket at once and keeps a copy only when the
 * socket is busy, for writable to send later. The loop is remembered after reading stops, so a
 * write can still wait on it.
 */
#include "CvShared/sockets/NIOUDPStream.h"

#include "CvShared/core/NLogger.h"

namespace {

constexpr const char* kTag = "NIOUDPStream";

} // namespace

NIOUDPStream::NIOUDPStream(NSocket* socket)
    : m_socket(socket)
    , m_receiveBuffer(NMutableData::dataWithCapacity(kReceiveCapacity))
{
}

NIOUDPStream::~NIOUDPStream()
{
    stopReading();
    stopWriting();
}

int32_t NIOUDPStream::startReading(NRunLoop* runLoop, ReadCallback* readCallback)
{
    if (runLoop == nullptr || !m_socket)
        return kNResultInvalidArguments;
    m_readCallback = readCallback;
    // During a read callback the source is normally still registered, so a call from there only
    // changes the callback and the flag.
    if (!m_readRegistered) {
        if (!m_readHandler)
            m_readHandler = NSelectorMake(this, &NIOUDPStream::readable);
        int32_t result = runLoop->addSource(
            static_cast<MRunLoopSource*>(m_socket.get()), m_readHandler, kNRunLoopKindRead, "NIOUDPStream read");
        if (result < 0)
            return result;
        m_runLoop = runLoop;
        m_readRegistered = true;
    }
    m_readEnabled = true;
    return kNResultOK;
}

void NIOUDPStream::stopReading()
{
    m_readEnabled = false;
    if (!m_readRegistered)
        return;
    m_readRegistered = false;
    m_runLoop->removeSource(static_cast<MRunLoopSource*>(m_socket.get()), kNRunLoopKindRead);
}

void NIOUDPStream::readable(MRunLoopSource*, int32_t bits)
{
    // A callback may release the last outside reference; this one keeps the object alive until the
    // method ends.
    NSmartPtr<NIOUDPStream> self(this);
    // A callback asks for more through startReading, which sets this again. If it is false after a
    // callback, the loop ends and the source is removed below.
    m_readEnabled = false;
    int32_t result = kNResultFail;
    if (bits & kNRunLoopEventRead) {
        for (;;) {
            // The length was cut to the last datagram's size, say 100, so the full 2048 bytes are
            // restored before each receive.
            m_receiveBuffer->setLength(kReceiveCapacity);
            uint64_t count = 0;
            result = m_socket->receiveFrom(m_receiveBuffer->mutableBytes(), kReceiveCapacity, &count, &m_sender);
            if (result == kNResultSocketEmpty) {
                result = kNResultOK;
                break;
            }
            if (result != kNResultOK)
                break;
            m_receiveBuffer->setLength(count);
            NSmartPtr<ReadCallback> callback = m_readCallback;
            // A fresh sender per datagram: the callback may keep the one it was given.
            NSmartPtr<NSocketEndpoint> sender = std::move(m_sender);
            if (callback)
                callback->perform(this, sender, m_receiveBuffer, kNResultOK);
            if (!m_readEnabled)
                break;
        }
    }
    if (result != kNResultOK) {
        NSmartPtr<ReadCallback> callback = m_readCallback;
        if (callback)
            callback->perform(this, nullptr, nullptr, result);
    }
    // A callback that called stopReading has already removed the source; the second test avoids
    // removing it twice.
    if (!m_readEnabled && m_readRegistered) {
        NLog(kTag, this, kNLogDebug, "removing source");
        m_readRegistered = false;
        m_runLoop->removeSource(static_cast<MRunLoopSource*>(m_socket.get()), kNRunLoopKindRead);
    }
}

int32_t NIOUDPStream::write(const void* bytes, uint64_t length, const NSocketEndpoint* address, WriteDone* writeDone)
{
    if (!m_socket)
        return kNResultNotReady;
    uint64_t sent = 0;
    int32_t result = m_socket->sendTo(bytes, length, &sent, address);
    if (result != kNResultSocketInProgress)
        return result;
    // Waiting needs the loop that startReading gave; there is none to register on before it.
    if (!m_runLoop)
        return kNResultNotReady;
    auto* first = static_cast<const uint8_t*>(bytes);
    // Copied because the caller's bytes may be gone by the time writable runs.
    m_pendingDatagram.assign(first, first + length);
    m_pendingAddress = const_cast<NSocketEndpoint*>(address);
    m_writeDone = writeDone;
    if (!m_writeRegistered) {
        if (!m_writeHandler)
            m_writeHandler = NSelectorMake(this, &NIOUDPStream::writable);
        int32_t added = m_runLoop->addSource(
            static_cast<MRunLoopSource*>(m_socket.get()), m_writeHandler, kNRunLoopKindWrite, "NIOUDPStream write");
        if (added < 0)
            return added;
        m_writeRegistered = true;
    }
    return kNResultSocketInProgress;
}

void NIOUDPStream::writable(MRunLoopSource*, int32_t bits)
{
    NSmartPtr<NIOUDPStream> self(this);
    // Unregistered before the callback, so that a write made from writeDone can register again.
    stopWriting();
    int32_t result = kNResultFail;
    if (bits & kNRunLoopEventWrite) {
        uint64_t sent = 0;
        result = m_socket->sendTo(m_pendingDatagram.data(), m_pendingDatagram.size(), &sent, m_pendingAddress);
    }
    // Moved out before the call, so that a write made inside it can store its own completion.
    NSmartPtr<WriteDone> writeDone = std::move(m_writeDone);
    if (writeDone)
        writeDone->perform(result);
}

// Only ends the waiting. The pending datagram stays, which writable relies on when it calls this
// before sending.
void NIOUDPStream::stopWriting()
{
    if (!m_writeRegistered)
        return;
    m_writeRegistered = false;
    m_runLoop->removeSource(static_cast<MRunLoopSource*>(m_socket.get()), kNRunLoopKindWrite);
}
