#include "net/NSocketDispatcherVirtual.h"

#include <algorithm>
#include <cstring>

#include "CvShared/core/NLogger.h"
#include "CvShared/core/NSelector.h"
#include "net/NSocketVirtual.h"

namespace {

constexpr const char* kTag = "NSocketDispatcherVirtual";

uint16_t littleEndian16(const uint8_t* bytes)
{
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

NVirtualFrameHeader frameHeader(uint8_t type, uint16_t id, uint16_t length)
{
    return { type, static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(length),
        static_cast<uint8_t>(length >> 8) };
}

} // namespace

NSmartPtr<NSocketDispatcherVirtual> NSocketDispatcherVirtual::create(NInputStream* input, NOutputStream* output)
{
    if (input == nullptr || output == nullptr)
        return nullptr;
    return nMake<NSocketDispatcherVirtual>(input, output);
}

NSocketDispatcherVirtual::NSocketDispatcherVirtual(NInputStream* input, NOutputStream* output)
    : m_input(input)
    , m_output(nMake<NDestStreamingBuffer>(output, kOutputBufferSize))
{
    m_output->addErrorCallback(this, &NSocketDispatcherVirtual::outputFailed);
    // Sources polling for writability can write once a data frame fits again.
    m_output->setSpaceObserver([this] { outputHasSpace(); }, kFrameReserve);
}

NSocketDispatcherVirtual::~NSocketDispatcherVirtual()
{
    cancel();
    NLog(kTag, this, kNLogDebug, "dtor");
}

void NSocketDispatcherVirtual::start()
{
    NRecursiveLock lock(m_mutex);
    if (m_readerThread || m_cancelled)
        return;
    m_readerThread = NThread::threadWithSelector(
        NSelectorBind(this, &NSocketDispatcherVirtual::run), "NSocketDispatcherVirtualReader", true);
    m_readerThread->start();
}

NSmartPtr<NSocketHandleVirtual> NSocketDispatcherVirtual::newHandle()
{
    NRecursiveLock lock(m_mutex);
    if (m_cancelled)
        return nullptr;
    auto handle = nMake<NSocketHandleVirtual>();
    addHandle(handle);
    return handle;
}

NSmartPtr<NSocketVirtual> NSocketDispatcherVirtual::createSocket()
{
    NSmartPtr<NSocketHandleVirtual> handle = newHandle();
    return handle ? nMake<NSocketVirtual>(this, handle) : nullptr;
}

NSmartPtr<NSocketVirtual> NSocketDispatcherVirtual::createSocket(uint16_t localId)
{
    NSmartPtr<NSocketHandleVirtual> handle = newHandle();
    if (!handle)
        return nullptr;
    handle->setLocalId(localId);
    return nMake<NSocketVirtual>(this, handle);
}

int32_t NSocketDispatcherVirtual::connect(NSocketHandleVirtual* handle, uint16_t port)
{
    NRecursiveLock lock(m_mutex);
    if (m_cancelled)
        return kNResultEOF;
    // The counter wraps after 65535 connections: skip 0 and ids still in use.
    for (;;) {
        ++m_nextId;
        if (m_nextId == 0)
            continue;
        bool used = std::any_of(m_handles.begin(), m_handles.end(),
            [&](const auto& other) { return other.get() != handle && other->remoteId() == m_nextId; });
        if (!used)
            break;
    }
    handle->setLocalId(m_nextId);
    handle->setRemoteId(m_nextId);
    NLog(kTag, this, kNLogDebug, "bound handle %d", static_cast<int>(m_nextId));
    const uint8_t payload[2] = { static_cast<uint8_t>(port), static_cast<uint8_t>(port >> 8) };
    return sendFrame(kFrameConnect, m_nextId, payload, sizeof payload);
}

int32_t NSocketDispatcherVirtual::bindHandle(NSocketHandleVirtual* handle, uint16_t id)
{
    NRecursiveLock lock(m_mutex);
    if (m_cancelled)
        return kNResultEOF;
    for (const auto& other : m_handles) {
        if (other.get() != handle && other->localId() == id)
            return kNResultSocketAddressInUse;
    }
    handle->setLocalId(id);
    handle->setRemoteId(id);
    return kNResultOK;
}

int32_t NSocketDispatcherVirtual::accept(NSocketHandleVirtual* listening, NSmartPtr<NSocket>* outSocket)
{
    NRecursiveLock lock(m_mutex);
    NVirtualFrameHeader header {};
    NSmartPtr<NData> payload;
    if (listening->takeRequest(&header, &payload) != kNResultOK)
        return kNResultFail;
    const uint16_t id = littleEndian16(&header[1]);
    auto handle = nMake<NSocketHandleVirtual>();
    handle->setIds(listening->localId(), id, id);
    handle->setState(NSocketHandleVirtual::kStateConnected, 0);
    addHandle(handle);
    if (outSocket != nullptr)
        *outSocket = nMake<NSocketVirtual>(this, handle);
    return sendFrame(kFrameAccept, id, nullptr, 0);
}

int32_t NSocketDispatcherVirtual::sendData(
    NSocketHandleVirtual* handle, const void* bytes, uint64_t length, uint64_t* outSent)
{
    if (outSent != nullptr)
        *outSent = 0;
    NRecursiveLock lock(m_mutex);
    if (m_cancelled)
        return kNResultEOF;
    // Data for a connection the other side no longer knows would make it fail the whole carrier.
    switch (handle->state()) {
    case NSocketHandleVirtual::kStateConnected:
        break;
    case NSocketHandleVirtual::kStateClosed:
        return kNResultEOF;
    case NSocketHandleVirtual::kStateFailed:
        return handle->error();
    default:
        return kNResultFail;
    }
    int32_t result = m_output->waitForSpace(0, 0);
    if (result < 0)
        return result;
    const uint64_t free = m_output->freeSpace();
    if (free < kFrameReserve + 1)
        return kNResultSocketInProgress;
    const uint64_t count = std::min<uint64_t>({ length, free - kFrameReserve, 65535 });
    if (count == 0)
        return kNResultOK;
    result = sendFrame(kFrameData, handle->remoteId(), bytes, static_cast<uint16_t>(count));
    if (result == kNResultOK && outSent != nullptr)
        *outSent = count;
    return result;
}

int32_t NSocketDispatcherVirtual::sendDisconnect(NSocketHandleVirtual* handle)
{
    NRecursiveLock lock(m_mutex);
    if (m_cancelled)
        return kNResultEOF;
    return sendFrame(kFrameDisconnect, handle->remoteId(), nullptr, 0);
}

int32_t NSocketDispatcherVirtual::waitForSpace(double seconds)
{
    return m_output->waitForSpace(kFrameReserve, seconds);
}

uint64_t NSocketDispatcherVirtual::outputFreeSpace()
{
    return m_output->freeSpace();
}

void NSocketDispatcherVirtual::removeHandle(NSocketHandleVirtual* handle)
{
    NRecursiveLock lock(m_mutex);
    std::lock_guard<std::mutex> listLock(m_handlesMutex);
    auto found
        = std::find_if(m_handles.begin(), m_handles.end(), [handle](const auto& held) { return held.get() == handle; });
    if (found != m_handles.end())
        m_handles.erase(found);
}

void NSocketDispatcherVirtual::cancel()
{
    NSmartPtr<NThread> thread;
    std::vector<NSmartPtr<NSocketHandleVirtual>> handles;
    {
        NRecursiveLock lock(m_mutex);
        if (m_cancelled)
            return;
        NLog(kTag, this, kNLogDebug, "cancelling");
        m_cancelled = true;
        thread = m_readerThread;
        handles = m_handles;
    }
    // Closing the carrier ends the reader's read; cancelling the buffer ends a write in progress.
    m_input->cancel();
    m_output->cancel();
    if (thread)
        thread->cancel();
    for (const auto& handle : handles)
        handle->setState(NSocketHandleVirtual::kStateFailed, kNResultCancelled);
    if (thread && NThread::currentThread().get() != thread.get())
        thread->join();
}

int32_t NSocketDispatcherVirtual::sendFrame(uint8_t type, uint16_t id, const void* payload, uint16_t length)
{
    NRecursiveLock lock(m_mutex);
    // Header and payload under the dispatcher's mutex: frames of different connections never interleave.
    const NVirtualFrameHeader header = frameHeader(type, id, length);
    return m_output->writeParts(header.data(), header.size(), payload, length);
}

NSmartPtr<NSocketHandleVirtual> NSocketDispatcherVirtual::findHandle(int32_t state, uint16_t remoteId)
{
    for (const auto& handle : m_handles) {
        if (handle->remoteId() == remoteId && handle->state() == state)
            return handle;
    }
    return nullptr;
}

int32_t NSocketDispatcherVirtual::readCarrier(NRecursiveLock& lock, uint64_t length, bool retryOnTimeout)
{
    uint8_t* buffer = m_payloadBuffer->mutableBytes();
    const uint64_t capacity = m_payloadBuffer->length();
    if (m_inputEnd - m_inputStart >= length)
        return kNResultOK;
    if (m_inputStart + length > capacity) {
        // Too little room behind the frame's start: move the bytes that came to the front.
        std::memmove(buffer, buffer + m_inputStart, m_inputEnd - m_inputStart);
        m_inputEnd -= m_inputStart;
        m_inputStart = 0;
    }
    bool readAhead = true;
    for (;;) {
        NSmartPtr<NInputStream> input = m_input;
        const uint64_t missing = length - (m_inputEnd - m_inputStart);
        lock.unlock();
        uint64_t count = 0;
        int32_t result;
        if (readAhead) {
            // Whatever the carrier already holds, up to the buffer's room: many frames per read.
            result = input->read(buffer + m_inputEnd, capacity - m_inputEnd, &count);
            count = std::min(count, capacity - m_inputEnd);
            if (result == kNResultSocketEmpty)
                result = kNResultOK;
        } else {
            result = input->readFully(buffer + m_inputEnd, missing, &count);
            count = std::min(count, missing);
        }
        lock.lock();
        if (m_cancelled || NThread::isCurrentThreadCancelled())
            return kNResultCancelled;
        m_inputEnd += count;
        const bool complete = m_inputEnd - m_inputStart >= length;
        if (readAhead && result == kNResultOK) {
            if (complete)
                return kNResultOK;
            readAhead = false;
            continue;
        }
        readAhead = false;
        if (result == kNResultTimeout && retryOnTimeout) {
            // A slow header: keep the part that came, so the framing stays in step.
            NLog(kTag, this, kNLogDebug, "input timeout");
            if (!complete)
                continue;
            result = kNResultOK;
        }
        if (result < 0)
            return result;
        if (complete)
            return kNResultOK;
    }
}

void NSocketDispatcherVirtual::run()
{
    NRecursiveLock lock(m_mutex);
    for (;;) {
        if (m_cancelled || NThread::isCurrentThreadCancelled()) {
            NLog(kTag, this, kNLogDebug, "thread terminated");
            return;
        }
        NVirtualFrameHeader header {};
        int32_t result = readCarrier(lock, header.size(), true);
        if (result == kNResultCancelled && (m_cancelled || NThread::isCurrentThreadCancelled()))
            return;
        if (result == kNResultOK)
            std::memcpy(header.data(), m_payloadBuffer->bytes() + m_inputStart, header.size());
        const uint8_t type = header[0];
        const uint16_t id = littleEndian16(&header[1]);
        const uint16_t length = littleEndian16(&header[3]);
        if (result == kNResultOK && length > 0) {
            // Also the payload of types this side does not know, so the next header is found.
            result = readCarrier(lock, header.size() + length, false);
            if (result == kNResultCancelled && (m_cancelled || NThread::isCurrentThreadCancelled()))
                return;
        }
        if (result == kNResultOK) {
            // The frame stays in place while it is dispatched: only this thread fills the buffer.
            const uint8_t* payload = m_payloadBuffer->bytes() + m_inputStart + header.size();
            m_inputStart += header.size() + length;
            result = dispatch(lock, type, id, payload, length);
            if (m_inputStart == m_inputEnd)
                m_inputStart = m_inputEnd = 0;
        }
        if (result < 0) {
            if (m_cancelled)
                return;
            NLog(kTag, this, kNLogDebug, "failing %d", result);
            fail(result);
            NLog(kTag, this, kNLogDebug, "thread terminated");
            return;
        }
    }
}

int32_t NSocketDispatcherVirtual::dispatch(
    NRecursiveLock& lock, uint8_t type, uint16_t id, const uint8_t* payload, uint64_t length)
{
    const NVirtualFrameHeader header = frameHeader(type, id, static_cast<uint16_t>(length));
    switch (type) {
    case kFrameConnect:
        return handleConnectRequest(header, id, payload, length);
    case kFrameAccept: {
        NSmartPtr<NSocketHandleVirtual> handle = findHandle(NSocketHandleVirtual::kStateConnecting, id);
        if (!handle)
            return sendFrame(kFrameError, id, nullptr, 0);
        handle->setState(NSocketHandleVirtual::kStateConnected, 0);
        return kNResultOK;
    }
    case kFrameReject: {
        NSmartPtr<NSocketHandleVirtual> handle = findHandle(NSocketHandleVirtual::kStateConnecting, id);
        if (!handle) {
            NLog(kTag, this, kNLogDebug, "error handleConnReject!!!");
            return sendFrame(kFrameError, id, nullptr, 0);
        }
        handle->setState(NSocketHandleVirtual::kStateFailed, kNResultSocketConnectionRefused);
        return kNResultOK;
    }
    case kFrameData: {
        NSmartPtr<NSocketHandleVirtual> handle = findHandle(NSocketHandleVirtual::kStateConnected, id);
        if (!handle) {
            NLog(kTag, this, kNLogDebug, "bad target, sending error");
            return sendFrame(kFrameError, id, nullptr, 0);
        }
        // The reader waits here while that connection's buffer is full, without the dispatcher's mutex.
        lock.unlock();
        int32_t result = handle->deliver(payload, length);
        lock.lock();
        if (result == kNResultCancelled || result == kNResultEOF) {
            // The application closed this connection: its data goes, the others carry on.
            NLog(kTag, this, kNLogDebug, "dropping data for closed id %d", static_cast<int>(id));
            return kNResultOK;
        }
        return result;
    }
    case kFrameDisconnect: {
        NSmartPtr<NSocketHandleVirtual> handle = findHandle(NSocketHandleVirtual::kStateConnected, id);
        if (!handle) {
            NLog(kTag, this, kNLogDebug, "ignored disconnect from %d", static_cast<int>(id));
            return kNResultOK;
        }
        NLog(kTag, this, kNLogDebug, "virtual socket client id %d disconnect", static_cast<int>(id));
        handle->setState(NSocketHandleVirtual::kStateClosed, kNResultEOF);
        removeHandle(handle);
        return kNResultOK;
    }
    case kFrameError:
        NLog(kTag, this, kNLogDebug, "error message from the other side, failing");
        return kNResultFail;
    default:
        NLog(kTag, this, kNLogDebug, "unknown packet type %d, ignoring", static_cast<int>(type));
        return kNResultOK;
    }
}

int32_t NSocketDispatcherVirtual::handleConnectRequest(
    const NVirtualFrameHeader& header, uint16_t id, const uint8_t* payload, uint64_t length)
{
    if (length < 2)
        return kNResultFail;
    const uint16_t port = littleEndian16(payload);
    NSmartPtr<NData> copy = NData::dataWithBytes(payload, length);
    for (const auto& handle : m_handles) {
        if (handle->state() == NSocketHandleVirtual::kStateListening && handle->localId() == port
            && handle->queueRequest(header, copy) == kNResultOK)
            return kNResultOK;
    }
    // No listener, or every listener's backlog is full: refuse this one connection only.
    NLog(kTag, this, kNLogDebug, "conn reject %d", static_cast<int>(id));
    return sendFrame(kFrameReject, id, nullptr, 0);
}

void NSocketDispatcherVirtual::fail(int32_t code)
{
    NRecursiveLock lock(m_mutex);
    for (const auto& handle : m_handles)
        handle->setState(NSocketHandleVirtual::kStateFailed, code);
}

void NSocketDispatcherVirtual::outputFailed(NDestStreamingBuffer*, int32_t code)
{
    NLog(kTag, this, kNLogDebug, "carrier output failed %d", code);
    fail(code);
}

void NSocketDispatcherVirtual::outputHasSpace()
{
    // Not under the dispatcher's mutex: its holder may be waiting for this very room.
    std::vector<NSmartPtr<NSocketHandleVirtual>> handles;
    {
        std::lock_guard<std::mutex> listLock(m_handlesMutex);
        handles = m_handles;
    }
    for (const auto& handle : handles)
        handle->wake();
}

void NSocketDispatcherVirtual::addHandle(NSocketHandleVirtual* handle)
{
    NRecursiveLock lock(m_mutex);
    std::lock_guard<std::mutex> listLock(m_handlesMutex);
    m_handles.emplace_back(handle);
}
