/*
 * Keeps a byte queue in a circular block that grows when a write does not fit. read() and write()
 * copy piece by piece up to the end of the block, then go on from its start, moving the positions
 * through consume() and commitWrite(). m_count tells a full buffer from an empty one, since the
 * two positions are equal in both cases.
 */
#include "CvShared/io/NRingBuffer.h"

#include <algorithm>
#include <cstring>

#include "CvShared/core/NLogger.h"

void NRingBuffer::init()
{
    destroy();
}

void NRingBuffer::initWithCapacity(uint64_t capacity)
{
    destroy();
    // At least one byte is allocated, so m_storage is non-null even for capacity 0; resize() takes
    // null to mean no storage yet.
    m_storage = new uint8_t[capacity == 0 ? 1 : capacity];
    m_capacity = capacity;
}

void NRingBuffer::destroy()
{
    delete[] m_storage;
    m_storage = nullptr;
    m_capacity = 0;
    reset();
}

void NRingBuffer::reset()
{
    m_readPosition = 0;
    m_writePosition = 0;
    m_count = 0;
}

void NRingBuffer::resize(uint64_t minimum)
{
    // Capacities double from 8, so a minimum of 20 gives 32.
    uint64_t capacity = 8;
    while (capacity < minimum)
        capacity <<= 1;
    if (m_storage == nullptr) {
        initWithCapacity(capacity);
        return;
    }
    if (capacity < m_count) {
        NLog("NRingBuffer", this, kNLogDebug, "trying to resize lower, ignoring");
        return;
    }
    auto* storage = new uint8_t[capacity];
    // read() copies the bytes in order to the start of the new block, but also consumes them, so
    // the positions and the count are set anew below.
    const uint64_t moved = read(storage, m_count);
    delete[] m_storage;
    m_storage = storage;
    m_capacity = capacity;
    m_readPosition = 0;
    m_writePosition = wrapped(moved);
    m_count = moved;
}

uint64_t NRingBuffer::contiguousReadLength() const
{
    // With capacity 8, read position 6 and 5 bytes held, this gives min(11, 8) - 6 = 2; the other
    // 3 lie at the start.
    return std::min(m_readPosition + m_count, m_capacity) - m_readPosition;
}

uint64_t NRingBuffer::contiguousWriteLength() const
{
    // The free run ends at the oldest byte or at the block's end: with capacity 8, write position
    // 3 and 5 bytes held, min(6, 8) - 3 = 3.
    return std::min(m_capacity + m_writePosition - m_count, m_capacity) - m_writePosition;
}

void NRingBuffer::consume(uint64_t count)
{
    m_readPosition = wrapped(m_readPosition + count);
    // count must not exceed m_count, or the unsigned subtraction wraps.
    m_count -= count;
}

void NRingBuffer::commitWrite(uint64_t count)
{
    m_writePosition = wrapped(m_writePosition + count);
    m_count += count;
}

uint64_t NRingBuffer::read(void* destination, uint64_t length)
{
    auto* cursor = static_cast<uint8_t*>(destination);
    uint64_t remaining = std::min(length, m_count);
    const uint64_t total = remaining;
    while (remaining > 0) {
        const uint64_t piece = std::min(remaining, contiguousReadLength());
        std::memcpy(cursor, readPointer(), piece);
        consume(piece);
        cursor += piece;
        remaining -= piece;
    }
    return total;
}

void NRingBuffer::write(const void* source, uint64_t length)
{
    if (freeSpace() < length)
        resize(m_count + length);
    const auto* cursor = static_cast<const uint8_t*>(source);
    while (length > 0) {
        const uint64_t piece = std::min(length, contiguousWriteLength());
        std::memcpy(writePointer(), cursor, piece);
        commitWrite(piece);
        cursor += piece;
        length -= piece;
    }
}
