#include "http/NHTTPChunkedInputStream.h"

#include <algorithm>

#include "CvShared/core/NLogger.h"

namespace {

constexpr const char* kTag = "NHTTPChunkedInputStream";

int hexValue(uint8_t byte)
{
    if (byte >= '0' && byte <= '9')
        return byte - '0';
    if (byte >= 'a' && byte <= 'f')
        return byte - 'a' + 10;
    if (byte >= 'A' && byte <= 'F')
        return byte - 'A' + 10;
    return -1;
}

} // namespace

int32_t NHTTPChunkedInputStream::setSourceStream(NInputStream* source)
{
    NRecursiveLock lock(m_mutex);
    m_source = source;
    m_state = kSize;
    m_size = 0;
    m_sizeDigits = 0;
    m_remaining = -1;
    m_lastChunk = false;
    m_ended = false;
    m_failure = kNResultOK;
    return kNResultOK;
}

bool NHTTPChunkedInputStream::isEnded() const
{
    NRecursiveLock lock(m_mutex);
    return m_ended;
}

int32_t NHTTPChunkedInputStream::waitForData(double seconds)
{
    NSmartPtr<NInputStream> source;
    {
        NRecursiveLock lock(m_mutex);
        if (m_ended)
            return kNResultOK;
        source = m_source;
    }
    return source != nullptr ? source->waitForData(seconds) : kNResultEOF;
}

NSmartPtr<MRunLoopSource> NHTTPChunkedInputStream::runLoopSource()
{
    NRecursiveLock lock(m_mutex);
    return m_source != nullptr ? m_source->runLoopSource() : nullptr;
}

int32_t NHTTPChunkedInputStream::frame(uint8_t byte)
{
    switch (m_state) {
    case kSize: {
        int digit = hexValue(byte);
        if (digit >= 0) {
            // Leading zeros aside, more than 8 digits cannot fit the size.
            if (m_sizeDigits > 0 || digit > 0)
                ++m_sizeDigits;
            m_size = m_size * 16 + uint64_t(digit);
            if (m_sizeDigits > 8 || m_size > uint64_t(INT32_MAX))
                return kNResultOverflow;
            return kNResultOK;
        }
        m_state = byte == '\r' ? kSizeLineEnd : kExtension;
        return kNResultOK;
    }
    case kExtension:
        if (byte == '\r')
            m_state = kSizeLineEnd;
        return kNResultOK;
    case kSizeLineEnd:
        if (byte != '\n')
            return kNResultFail;
        m_remaining = int32_t(m_size);
        m_lastChunk = m_size == 0;
        m_state = m_lastChunk ? kDataEnd : kData;
        m_size = 0;
        m_sizeDigits = 0;
        return kNResultOK;
    case kData:
        return kNResultFail; // data is copied, never framed
    case kDataEnd:
        if (byte != '\r')
            return kNResultFail;
        m_state = kDataLineEnd;
        return kNResultOK;
    case kDataLineEnd:
        if (byte != '\n')
            return kNResultFail;
        if (m_lastChunk)
            m_ended = true;
        m_state = kSize;
        return kNResultOK;
    }
    return kNResultFail;
}

int32_t NHTTPChunkedInputStream::read(void* buffer, uint64_t length, uint64_t* outCount)
{
    NRecursiveLock lock(m_mutex);
    if (m_ended)
        return kNResultEOF;
    if (outCount != nullptr)
        *outCount = 0;
    if (m_failure < 0)
        return m_failure;
    if (length == 0)
        return kNResultOK;
    if (m_source == nullptr)
        return kNResultEOF;
    auto* out = static_cast<uint8_t*>(buffer);
    uint64_t count = 0;
    int32_t result = kNResultOK;
    while (count < length && !m_ended) {
        uint64_t got = 0;
        if (m_state == kData) {
            // Data goes straight to the caller, never past the chunk's end.
            uint64_t want = std::min(length - count, uint64_t(m_remaining));
            result = m_source->read(out + count, want, &got);
        } else {
            uint8_t byte = 0;
            result = m_source->read(&byte, 1, &got);
            if (result >= 0 && got == 1) {
                if (int32_t framed = frame(byte); framed < 0) {
                    NLog(kTag, this, kNLogDebug, "bad chunk framing");
                    result = framed;
                    break;
                }
                continue;
            }
        }
        if (result < 0) {
            if (result == kNResultSocketEmpty && count > 0)
                result = kNResultOK;
            else if (result != kNResultSocketEmpty)
                NLog(kTag, this, kNLogDebug, "chunked fail");
            break;
        }
        if (got == 0)
            break;
        count += got;
        m_remaining -= int32_t(got);
        if (m_remaining == 0)
            m_state = kDataEnd;
    }
    // A failure after data: the data goes out now and the failure with the next read.
    if (result < 0 && result != kNResultSocketEmpty && count > 0) {
        m_failure = result;
        result = kNResultOK;
    }
    m_bytesRead += count;
    if (outCount != nullptr)
        *outCount = count;
    return result;
}
