/*
 * Puts memory between a reader and a source stream, so that small reads need not each reach the
 * source and bytes read too far can be put back. The bytes still to be delivered lie in m_buffer
 * from m_start to m_end and go out before the source is read again. When none are left, a large
 * read goes straight to the source and a small one refills the buffer first.
 */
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
    return m_end - m_start;
}

// The source knows nothing of the bytes held here, so waiting on it while some are left could last
// the whole time-out for nothing.
int32_t NHTTPBufferedInputStream::waitForData(double seconds)
{
    if (buffered() > 0)
        return kNResultOK;
    return m_source->waitForData(seconds);
}

// Doubles the block only when a read of at least one block came back full: at a block size of
// 4096, 4096 bytes received make it 8192, 4000 leave it.
void NHTTPBufferedInputStream::filled(uint64_t offered, uint64_t count)
{
    if (count == offered && offered >= m_blockSize)
        m_blockSize = std::min(m_blockSize * 2, kMaxBlockSize);
}

int32_t NHTTPBufferedInputStream::read(void* buffer, uint64_t length, uint64_t* outCount)
{
    NRecursiveLock lock(m_mutex);
    if (outCount != nullptr)
        *outCount = 0;
    if (m_cancelled)
        return kNResultCancelled;
    if (m_start == m_end) {
        // The refill below sets only m_end, so m_start must be back at 0 first.
        m_start = m_end = 0;
        if (length >= m_blockSize) {
            // Nothing to pass through memory: the reader's buffer takes the bytes directly.
            uint64_t count = 0;
            int32_t result = m_source->read(buffer, length, &count);
            if (result < 0)
                return result;
            if (count == 0)
                return kNResultSocketEmpty;
            filled(length, count);
            m_bytesRead += count;
            if (outCount != nullptr)
                *outCount = count;
            return kNResultOK;
        }
        // Reached only when no bytes are left, so replacing the buffer loses nothing.
        if (m_capacity < m_blockSize) {
            m_buffer = std::make_unique_for_overwrite<uint8_t[]>(m_blockSize);
            m_capacity = m_blockSize;
        }
        uint64_t count = 0;
        int32_t result = m_source->read(m_buffer.get(), m_blockSize, &count);
        if (result < 0)
            return result;
        if (count == 0)
            return kNResultSocketEmpty;
        filled(m_blockSize, count);
        m_end = count;
    }
    // Buffered bytes are not topped up from the source: with 10 left and 100 asked for, the read
    // returns 10.
    uint64_t count = std::min(length, m_end - m_start);
    std::memcpy(buffer, m_buffer.get() + m_start, count);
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
    // With m_start 10 and m_end 50, putting back 4 bytes fits in front and moves m_start to 6.
    // Putting back 20 needs a new buffer, holding those 20 and then the 40 kept.
    if (m_start >= length) {
        m_start -= length;
        std::memcpy(m_buffer.get() + m_start, bytes, length);
        return;
    }
    uint64_t kept = m_end - m_start;
    uint64_t capacity = std::max(m_capacity, kept + length);
    auto buffer = std::make_unique_for_overwrite<uint8_t[]>(capacity);
    std::memcpy(buffer.get(), bytes, length);
    if (kept > 0)
        std::memcpy(buffer.get() + length, m_buffer.get() + m_start, kept);
    m_buffer = std::move(buffer);
    m_capacity = capacity;
    m_start = 0;
    m_end = kept + length;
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
