#include "http/NHTTPBufferedInputStream.h"

#include <algorithm>
#include <cstring>

NHTTPBufferedInputStream::NHTTPBufferedInputStream(NInputStream* source)
    : m_source(source)
{
}

uint64_t NHTTPBufferedInputStream::buffered() const
{
    NRecursiveLock lock(m_mutex);
    return m_buffer.size() - m_start;
}

int32_t NHTTPBufferedInputStream::waitForData(double seconds)
{
    if (buffered() > 0)
        return kNResultOK;
    return m_source->waitForData(seconds);
}

int32_t NHTTPBufferedInputStream::read(void* buffer, uint64_t length, uint64_t* outCount)
{
    NRecursiveLock lock(m_mutex);
    if (outCount != nullptr)
        *outCount = 0;
    if (m_cancelled)
        return kNResultCancelled;
    if (m_start == m_buffer.size()) {
        m_buffer.resize(kBlockSize);
        m_start = 0;
        uint64_t count = 0;
        int32_t result = m_source->read(m_buffer.data(), kBlockSize, &count);
        m_buffer.resize(result >= 0 ? count : 0);
        if (result < 0)
            return result;
        if (count == 0)
            return kNResultSocketEmpty;
    }
    uint64_t count = std::min(length, uint64_t(m_buffer.size() - m_start));
    std::memcpy(buffer, m_buffer.data() + m_start, count);
    m_start += count;
    m_bytesRead += count;
    if (outCount != nullptr)
        *outCount = count;
    return kNResultOK;
}

void NHTTPBufferedInputStream::unread(const void* bytes, uint64_t length)
{
    if (length == 0)
        return;
    NRecursiveLock lock(m_mutex);
    const auto* data = static_cast<const uint8_t*>(bytes);
    if (m_start >= length) {
        m_start -= length;
        std::memcpy(m_buffer.data() + m_start, data, length);
        return;
    }
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + int64_t(m_start));
    m_buffer.insert(m_buffer.begin(), data, data + length);
    m_start = 0;
}

void NHTTPBufferedInputStream::cancel()
{
    NInputStream::cancel();
    m_source->cancel();
}

void NHTTPBufferedInputStream::setTimeout(double seconds)
{
    NInputStream::setTimeout(seconds);
    m_source->setTimeout(seconds);
}

NSmartPtr<MRunLoopSource> NHTTPBufferedInputStream::runLoopSource()
{
    return m_source->runLoopSource();
}

NSmartPtr<NSocket> NHTTPBufferedInputStream::socket() const
{
    auto* info = queryInterfaceAs<MStreamSocketInfo>(m_source.get());
    return info != nullptr ? info->socket() : nullptr;
}
