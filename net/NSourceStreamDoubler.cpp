/*
 * Forwards reads to a source and appends the same bytes to m_copy, from which a second stream is
 * served. The first reader sets the pace: NDoublerInputStream does not touch the source and finds
 * data only after a read through the doubler. Access to the copy goes through the doubler's mutex,
 * so the two readers may be on different threads.
 */
#include "net/NSourceStreamDoubler.h"

#include <algorithm>
#include <cstring>

NSourceStreamDoubler::NSourceStreamDoubler(NInputStream* source)
    : m_source(source)
{
}

int32_t NSourceStreamDoubler::waitForData(double seconds)
{
    NRecursiveLock lock(m_mutex);
    return m_source ? m_source->waitForData(seconds) : kNResultFail;
}

int32_t NSourceStreamDoubler::read(void* buffer, uint64_t length, uint64_t* outCount)
{
    NRecursiveLock lock(m_mutex);
    if (outCount != nullptr)
        *outCount = 0;
    if (!m_source)
        return kNResultFail;
    uint64_t count = 0;
    int32_t result = m_source->read(buffer, length, &count);
    if (result == kNResultOK) {
        // Keeps the append within the caller's buffer, even if the source reports a larger count.
        count = std::min(count, length);
        if (!m_copy->appendBytes(buffer, count))
            return kNResultFail;
        m_bytesRead += count;
        if (outCount != nullptr)
            *outCount = count;
    }
    return result;
}

int32_t NSourceStreamDoubler::hasCopy()
{
    NRecursiveLock lock(m_mutex);
    return m_copy->length() > 0 ? kNResultOK : kNResultFail;
}

uint64_t NSourceStreamDoubler::takeCopy(void* buffer, uint64_t length)
{
    NRecursiveLock lock(m_mutex);
    // Asking for 10 bytes when 4 are copied returns 4 and empties the copy; an empty copy returns
    // 0 and leaves the buffer untouched.
    const uint64_t count = std::min(length, m_copy->length());
    if (count > 0) {
        std::memcpy(buffer, m_copy->bytes(), count);
        m_copy->removeBytesInRange(0, count);
    }
    return count;
}

NDoublerInputStream::NDoublerInputStream(NSourceStreamDoubler* doubler)
    : m_doubler(doubler)
{
}

NSmartPtr<NDoublerInputStream> NDoublerInputStream::create(NSourceStreamDoubler* doubler)
{
    return doubler != nullptr ? nMake<NDoublerInputStream>(doubler) : nullptr;
}

int32_t NDoublerInputStream::waitForData(double)
{
    return m_doubler->hasCopy() == kNResultOK ? kNResultOK : kNResultSocketEmpty;
}

int32_t NDoublerInputStream::read(void* buffer, uint64_t length, uint64_t* outCount)
{
    NRecursiveLock lock(m_mutex);
    const uint64_t count = m_doubler->takeCopy(buffer, length);
    m_bytesRead += count;
    if (outCount != nullptr)
        *outCount = count;
    // A request for zero bytes succeeds even when the copy is empty.
    return count > 0 || length == 0 ? kNResultOK : kNResultSocketEmpty;
}
