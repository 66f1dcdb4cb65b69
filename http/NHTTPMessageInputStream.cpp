#include "http/NHTTPMessageInputStream.h"

#include <algorithm>
#include <cstring>

#include "CvShared/core/NLogger.h"
#include "CvShared/sockets/NSocket.h"

NHTTPMessageInputStream::NHTTPMessageInputStream(NInputStream* input, bool parsesRequests)
    : m_parsesRequests(parsesRequests)
    , m_input(input)
    , m_buffer(NMutableData::dataWithCapacity(kBufferCapacity))
{
}

NHTTPMessageInputStream::~NHTTPMessageInputStream()
{
    if (m_asyncReader != nullptr)
        m_asyncReader->stop();
}

void NHTTPMessageInputStream::readAsync(NRunLoop* runLoop)
{
    NRecursiveLock lock(m_mutex);
    m_runLoop = runLoop;
    if (m_raising > 0) {
        runLoop->performSelector(NSelectorBind(this, &NHTTPMessageInputStream::continueReading), false);
        return;
    }
    lock.unlock();
    continueReading();
}

void NHTTPMessageInputStream::continueReading()
{
    NSmartPtr<NHTTPMessageInputStream> keepAlive(this);
    NRecursiveLock lock(m_mutex);
    // A message whose header declared no body (or an empty one) was taken at headerReceived.
    if (!m_headerPhase && m_message != nullptr && (m_message->isComplete() || m_message->bodyRemaining() == 0)) {
        m_message = nullptr;
        m_headerPhase = true;
    }
    if (m_message == nullptr) {
        m_message = m_parsesRequests ? NHTTPMessage::newRequestParser() : NHTTPMessage::newResponseParser();
        m_request = nullptr;
        m_response = nullptr;
    }
    if (m_buffer->length() == 0) {
        scheduleRead();
        return;
    }
    uint64_t consumed = 0;
    int32_t result = feed(m_buffer->bytes(), m_buffer->length(), consumed);
    if (result < 0) {
        lock.unlock();
        raise(m_headerPhase ? m_headerReceived : m_messageReceived, result);
        return;
    }
    m_buffer->removeBytesInRange(0, consumed);
    lock.unlock();
    processMessage();
}

int32_t NHTTPMessageInputStream::feed(const uint8_t* bytes, uint64_t length, uint64_t& consumed)
{
    return m_message->appendBytes(bytes, length, &consumed, m_headerPhase ? NHTTPMessage::kHeaderOnly : 0);
}

void NHTTPMessageInputStream::processMessage()
{
    NRecursiveLock lock(m_mutex);
    if (m_headerPhase) {
        if (!m_message->isHeaderComplete()) {
            scheduleRead();
            return;
        }
        m_headerPhase = false;
        lock.unlock();
        raise(m_headerReceived, kNResultOK);
        return;
    }
    if (!m_message->isComplete()) {
        scheduleRead();
        return;
    }
    finishMessage();
    bool built = m_parsesRequests ? m_request != nullptr : m_response != nullptr;
    lock.unlock();
    raise(m_messageReceived, built ? kNResultOK : kNResultFail);
}

void NHTTPMessageInputStream::finishMessage()
{
    m_request = nullptr;
    m_response = nullptr;
    if (m_parsesRequests) {
        (void)request();
    } else {
        (void)response();
    }
    // The next readAsync starts the next message; the request or response stays for the owner.
    m_headerPhase = true;
    m_message = nullptr;
}

void NHTTPMessageInputStream::scheduleRead()
{
    NRecursiveLock lock(m_mutex);
    if (m_buffer->length() > 0 || m_reading || m_runLoop == nullptr)
        return;
    if (m_asyncReader == nullptr) {
        m_asyncReader = nMake<NInputStreamAsyncReader>();
        m_readHandler = NSelectorMake(this, &NHTTPMessageInputStream::readCompleted);
    }
    m_reading = true;
    m_asyncReader->start(m_input, m_runLoop, m_readBuffer, kReadSize, &m_readCount, m_readHandler);
}

void NHTTPMessageInputStream::readCompleted(NInputStreamAsyncReader*, int32_t result)
{
    NSmartPtr<NHTTPMessageInputStream> keepAlive(this);
    NRecursiveLock lock(m_mutex);
    m_reading = false;
    if (result < 0 || m_message == nullptr) {
        lock.unlock();
        raise(m_headerReceived, result < 0 ? result : kNResultFail);
        return;
    }
    uint64_t count = std::min<uint64_t>(m_readCount, kReadSize);
    uint64_t consumed = 0;
    result = feed(m_readBuffer, count, consumed);
    if (result < 0) {
        lock.unlock();
        raise(m_headerReceived, result);
        return;
    }
    if (!m_buffer->appendBytes(m_readBuffer + consumed, count - consumed)) {
        lock.unlock();
        raise(m_headerReceived, kNResultFail);
        return;
    }
    lock.unlock();
    processMessage();
}

void NHTTPMessageInputStream::raise(Event& event, int32_t code)
{
    NSmartPtr<NHTTPMessageInputStream> keepAlive(this);
    {
        NRecursiveLock lock(m_mutex);
        ++m_raising;
    }
    event.invokeAll(this, code);
    NRecursiveLock lock(m_mutex);
    --m_raising;
}

void NHTTPMessageInputStream::stopReading()
{
    NRecursiveLock lock(m_mutex);
    if (m_asyncReader != nullptr)
        m_asyncReader->stop();
    m_reading = false;
}

int32_t NHTTPMessageInputStream::readHeader()
{
    NSmartPtr<NHTTPMessageInputStream> keepAlive(this);
    NRecursiveLock lock(m_mutex);
    if (!m_headerPhase || m_message == nullptr) {
        m_message = m_parsesRequests ? NHTTPMessage::newRequestParser() : NHTTPMessage::newResponseParser();
        m_request = nullptr;
        m_response = nullptr;
        m_headerPhase = true;
    }
    if (m_buffer->length() > 0) {
        uint64_t consumed = 0;
        int32_t result = feed(m_buffer->bytes(), m_buffer->length(), consumed);
        if (result < 0)
            return result;
        m_buffer->removeBytesInRange(0, consumed);
    }
    NSmartPtr<NInputStream> input = m_input;
    uint8_t chunk[kReadSize];
    while (!m_message->isHeaderComplete()) {
        lock.unlock();
        uint64_t count = 0;
        int32_t result = input->read(chunk, sizeof chunk, &count);
        if (result == kNResultSocketEmpty || (result == kNResultOK && count == 0)) {
            // Each wait has the stream's whole time-out, as each read of a byte-wise reader would.
            result = input->wait();
            if (isCancelled())
                return kNResultCancelled;
            if (result == kNResultSocketEmpty)
                return kNResultTimeout;
            if (result < 0)
                return result;
            lock.lock();
            continue;
        }
        if (result < 0 && result != kNResultEOF)
            return result;
        lock.lock();
        count = std::min<uint64_t>(count, sizeof chunk);
        uint64_t consumed = 0;
        if (int32_t fed = feed(chunk, count, consumed); fed < 0)
            return fed;
        if (!m_buffer->appendBytes(chunk + consumed, count - consumed))
            return kNResultFail;
        if (result == kNResultEOF && !m_message->isHeaderComplete())
            return kNResultEOF;
    }
    m_headerPhase = false;
    return kNResultOK;
}

NSmartPtr<NHTTPMessage> NHTTPMessageInputStream::message()
{
    NRecursiveLock lock(m_mutex);
    return m_message;
}

uint64_t NHTTPMessageInputStream::bufferedLength()
{
    NRecursiveLock lock(m_mutex);
    return m_buffer->length();
}

NSmartPtr<NHTTPRequest> NHTTPMessageInputStream::request()
{
    NRecursiveLock lock(m_mutex);
    if (m_request == nullptr && m_message != nullptr) {
        m_request = NHTTPRequest::requestWithMessage(m_message);
        if (m_request == nullptr)
            NLog("NHTTPMessageInputStream", this, kNLogDebug, "failed to create request from message");
    }
    return m_request;
}

NSmartPtr<NHTTPResponse> NHTTPMessageInputStream::response()
{
    NRecursiveLock lock(m_mutex);
    if (m_response == nullptr && m_message != nullptr) {
        m_response = NHTTPResponse::responseFromMessage(m_message);
        if (m_response == nullptr)
            NLog("NHTTPMessageInputStream", this, kNLogDebug, "failed to create response from message");
        else
            m_response->setBodyData(m_message->body());
    }
    return m_response;
}

int32_t NHTTPMessageInputStream::waitForData(double seconds)
{
    NRecursiveLock lock(m_mutex);
    if (m_buffer->length() > 0)
        return kNResultOK;
    NSmartPtr<NInputStream> input = m_input;
    lock.unlock();
    return input->waitForData(seconds);
}

int32_t NHTTPMessageInputStream::read(void* buffer, uint64_t length, uint64_t* outCount)
{
    NRecursiveLock lock(m_mutex);
    uint64_t buffered = m_buffer->length();
    if (buffered == 0) {
        NSmartPtr<NInputStream> input = m_input;
        lock.unlock();
        return input->read(buffer, length, outCount);
    }
    uint64_t count = std::min(length, buffered);
    std::memcpy(buffer, m_buffer->bytes(), count);
    m_buffer->removeBytesInRange(0, count);
    m_bytesRead += count;
    if (outCount != nullptr)
        *outCount = count;
    return kNResultOK;
}

void NHTTPMessageInputStream::cancel()
{
    NInputStream::cancel();
    m_input->cancel();
}

NSmartPtr<MRunLoopSource> NHTTPMessageInputStream::runLoopSource()
{
    return m_input->runLoopSource();
}

NSmartPtr<NSocket> NHTTPMessageInputStream::socket() const
{
    MStreamSocketInfo* below = queryInterfaceAs<MStreamSocketInfo>(m_input.get());
    return below != nullptr ? below->socket() : nullptr;
}

NHTTPChunkedOutputStream::NHTTPChunkedOutputStream(NOutputStream* output)
    : m_output(output)
    , m_asyncOutput(queryInterfaceAs<MOutputStreamAsyncWrite>(output))
{
}

int32_t NHTTPChunkedOutputStream::write(const void*, uint64_t)
{
    return kNResultFail;
}

void NHTTPChunkedOutputStream::cancel()
{
    NOutputStream::cancel();
    m_output->cancel();
}

int32_t NHTTPChunkedOutputStream::writeAsync(NRunLoop*, const void*, uint64_t, Completion*)
{
    return kNResultNotImplemented;
}

void NHTTPChunkedOutputStream::cancelAsyncWrites()
{
    NRecursiveLock lock(m_mutex);
    if (m_asyncOutput != nullptr)
        m_asyncOutput->cancelAsyncWrites();
}
