/*
 * Gathers bytes from a source in a ring buffer and releases them in batches. read() and
 * waitForData() both start with fill() under the mutex, then compare the buffered count with
 * m_threshold. m_ended remembers that the source is exhausted, which stops further filling and
 * lets a remainder below the threshold go out.
 */
#include "net/NSourceStreamBuffer.h"

#include <algorithm>

NSourceStreamBuffer::NSourceStreamBuffer(NInputStream* source, uint64_t capacity)
    : m_source(source)
{
    m_ring.resize(capacity);
}

int32_t NSourceStreamBuffer::fill()
{
    while (m_ring.freeSpace() > 0 && m_ring.count() < m_threshold && !m_ended) {
        uint64_t count = 0;
        int32_t result = m_source->read(m_ring.writePointer(), m_ring.contiguousWriteLength(), &count);
        // Having nothing to read yet is no failure; the caller decides whether the bytes gathered
        // so far are enough.
        if (result == kNResultSocketEmpty)
            return kNResultOK;
        if (result == kNResultEOF)
            m_ended = true;
        if (result < 0 && result != kNResultEOF)
            return result;
        // Runs for kNResultEOF too, so bytes delivered together with the end are kept.
        m_ring.commitWrite(std::min(count, m_ring.contiguousWriteLength()));
        if (result == kNResultOK && count == 0)
            return kNResultOK;
    }
    return kNResultOK;
}

int32_t NSourceStreamBuffer::read(void* buffer, uint64_t length, uint64_t* outCount)
{
    if (outCount != nullptr)
        *outCount = 0;
    NRecursiveLock lock(m_mutex);
    if (!m_source)
        return kNResultFail;
    int32_t result = fill();
    if (result < 0)
        return result;
    // Once the source has ended the threshold no longer holds back the last bytes.
    if (m_ring.count() == 0 && m_ended)
        return kNResultEOF;
    if (m_ring.count() < m_threshold && !m_ended)
        return kNResultSocketEmpty;
    const uint64_t count = m_ring.read(buffer, length);
    m_bytesRead += count;
    if (outCount != nullptr)
        *outCount = count;
    return kNResultOK;
}

int32_t NSourceStreamBuffer::waitForData(double seconds)
{
    NRecursiveLock lock(m_mutex);
    if (!m_source)
        return kNResultFail;
    int32_t result = fill();
    if (result < 0)
        return result;
    if (m_ring.count() >= m_threshold || m_ended)
        return m_ring.count() > 0 ? kNResultOK : kNResultEOF;
    // The local reference keeps the source alive while the mutex is free, and m_cancelled is
    // looked at only after locking again.
    NSmartPtr<NInputStream> source = m_source;
    lock.unlock();
    result = source->waitForData(seconds);
    lock.lock();
    return m_cancelled ? kNResultCancelled : result;
}

void NSourceStreamBuffer::setThreshold(uint64_t threshold)
{
    NRecursiveLock lock(m_mutex);
    m_threshold = threshold;
}
