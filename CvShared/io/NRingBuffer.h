// A byte ring whose storage is read and written in place: take the pointer and the contiguous
// length, then consume or commit. Used by one thread at a time; takes no lock.
#pragma once

#include <cstdint>

class NRingBuffer {
public:
    NRingBuffer() = default;
    NRingBuffer(const NRingBuffer&) = delete;
    NRingBuffer& operator=(const NRingBuffer&) = delete;
    ~NRingBuffer() { destroy(); }

    // No storage, positions and count 0.
    void init();
    // Storage of exactly capacity bytes, positions and count 0.
    void initWithCapacity(uint64_t capacity);
    void destroy();
    bool isAllocated() const { return m_storage != nullptr; }
    // Empties the ring and keeps the storage.
    void reset();
    // Grows to the smallest power of two of at least 8 that holds minimum bytes, keeping the
    // contents; refuses to shrink below what is stored.
    void resize(uint64_t minimum);

    uint64_t capacity() const { return m_capacity; }
    uint64_t count() const { return m_count; }
    uint64_t freeSpace() const { return m_capacity - m_count; }
    uint8_t* readPointer() const { return m_storage + m_readPosition; }
    uint8_t* writePointer() const { return m_storage + m_writePosition; }
    uint64_t contiguousReadLength() const;
    uint64_t contiguousWriteLength() const;
    void consume(uint64_t count);
    void commitWrite(uint64_t count);

    // Copies out at most length bytes (never more than are stored); returns the count copied.
    uint64_t read(void* destination, uint64_t length);
    // Grows when needed, then copies all length bytes in.
    void write(const void* source, uint64_t length);

private:
    uint64_t wrapped(uint64_t position) const { return position >= m_capacity ? position - m_capacity : position; }

    uint64_t m_capacity = 0;
    uint8_t* m_storage = nullptr;
    uint64_t m_readPosition = 0;
    uint64_t m_writePosition = 0;
    uint64_t m_count = 0;
};
