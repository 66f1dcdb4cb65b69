/*
 * Serves reads from a memory range through a position that reads advance and seeks move. The
 * range, the position and the end flag change together under one mutex, so a read cannot see half
 * of a setBytes. Null data leaves the stream without bytes, and its reads then fail instead of
 * reporting an end.
 */
#include "CvShared/io/NDataInputStream.h"

#include <algorithm>
#include <cstring>

#include "CvShared/core/NData.h"

NSmartPtr<NDataInputStream> NDataInputStream::inputStreamWithData(const NData* data)
{
    auto stream = nMake<NDataInputStream>();
    if (data != nullptr)
        stream->setBytes(data->bytes(), data->length());
    stream->m_data = data;
    return stream;
}

NSmartPtr<NDataInputStream> NDataInputStream::inputStreamWithBytes(const void* bytes, uint64_t length)
{
    auto stream = nMake<NDataInputStream>();
    stream->setBytes(bytes, length);
    return stream;
}

void NDataInputStream::setBytes(const void* bytes, uint64_t length)
{
    NRecursiveLock lock(m_rangeMutex);
    m_bytes = static_cast<const uint8_t*>(bytes);
    m_length = length;
    m_position = 0;
    m_atEnd = false;
}

int32_t NDataInputStream::waitForData(double)
{
    return kNResultOK;
}

int32_t NDataInputStream::read(void* buffer, uint64_t length, uint64_t* outCount)
{
    NRecursiveLock lock(m_rangeMutex);
    if (m_bytes == nullptr)
        return kNResultFail;
    if (m_atEnd)
        return kNResultEOF;
    if (m_position >= m_length) {
        m_atEnd = true;
        if (outCount != nullptr)
            *outCount = 0;
        return kNResultEOF;
    }
    // A read near the end is short but succeeds: with 10 bytes, position 8 and length 4 it
    // delivers 2, and the next read reports the end.
    const uint64_t count = std::min(length, m_length - m_position);
    std::memcpy(buffer, m_bytes + m_position, count);
    m_position += count;
    if (outCount != nullptr)
        *outCount = count;
    return kNResultOK;
}

int32_t NDataInputStream::seek(uint64_t position)
{
    NRecursiveLock lock(m_rangeMutex);
    // The position just past the last byte is allowed.
    if (position > m_length)
        return kNResultInvalidArguments;
    m_position = position;
    return kNResultOK;
}

int64_t NDataInputStream::position()
{
    NRecursiveLock lock(m_rangeMutex);
    return static_cast<int64_t>(m_position);
}

int64_t NDataInputStream::seekToEnd()
{
    NRecursiveLock lock(m_rangeMutex);
    // The end flag stays untouched, so a seek back can still be followed by reads.
    m_position = m_length;
    return static_cast<int64_t>(m_length);
}
