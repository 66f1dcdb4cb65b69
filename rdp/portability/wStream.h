// The byte stream through which every RDP PDU is built and parsed: storage, a moving pointer and a logical
// length. The raw inline readers and writers do no checks; parsers of outside input use the checked readers
// (try...), which fail on a short stream and mark it failed, so a parser tests one flag at the end of a PDU.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "CvShared/core/NObject.h"

class wStream : public NObject {
    N_CLASS_NAME(wStream)
public:
    N_QUERY_INTERFACE(NObject)

    // No storage, not owning.
    wStream() = default;
    // size zero-filled bytes, owned; length and capacity are both size.
    explicit wStream(size_t size);
    // Wraps a caller's storage; with owns set it is freed (std::free) with the stream.
    wStream(void* buffer, size_t size, bool owns);
    // Public so that an exclusively owned stream may be destroyed directly as well as by its last release.
    ~wStream() override;

    static NSmartPtr<wStream> wStreamEmpty() { return nMake<wStream>(); }
    static NSmartPtr<wStream> wStreamWithBuffer(void* buffer, size_t size, bool owns)
    {
        return nMake<wStream>(buffer, size, owns);
    }

    // ---- growth ----

    // The first of 8, 16, 32, ... that is at least n.
    static size_t nextCapacity(size_t n);
    // Makes capacity at least n (contents and offset kept) and sets length to n. A stream over a caller's
    // storage that must grow moves to storage of its own, leaving the caller's untouched. False (and the
    // stream unchanged) only when memory cannot be had.
    bool growToLength(size_t n);
    // n writable bytes after the pointer; length becomes position + n.
    bool reserveRemaining(size_t n);

    // ---- accessors ----

    uint8_t* buffer() const { return m_buffer; }
    uint8_t* pointer() const { return m_pointer; }
    size_t length() const { return m_length; }
    size_t capacity() const { return m_capacity; }
    bool ownsBuffer() const { return m_ownsBuffer; }
    // Hands the storage (std::malloc'ed) to the caller and leaves the stream empty; null when the stream does not
    // own it or carries a secret, which must be wiped.
    uint8_t* releaseBuffer();
    // For streams that carry secrets: storage the stream frees or leaves behind on growth is wiped first.
    void setWipeOnFree(bool wipe) { m_wipeOnFree = wipe; }
    size_t position() const { return size_t(m_pointer - m_buffer); }
    void setPosition(size_t n) { m_pointer = m_buffer + n; }
    void seek(size_t n) { m_pointer += n; }
    void rewind(size_t n) { m_pointer -= n; }
    void setLength(size_t n)
    {
        m_length = n;
        updateReadEnd();
    }
    void sealLength() { setLength(position()); }
    // Zero when the pointer stands at or past the length.
    size_t remainingLength() const { return position() < m_length ? m_length - position() : 0; }
    size_t remainingCapacity() const { return position() < m_capacity ? m_capacity - position() : 0; }

    // ---- raw readers and writers: the caller has checked the room ----

    uint8_t readUInt8() { return *m_pointer++; }
    uint16_t readUInt16()
    {
        uint16_t value = peekUInt16();
        m_pointer += 2;
        return value;
    }
    uint32_t readUInt32()
    {
        uint32_t value = peekUInt32();
        m_pointer += 4;
        return value;
    }
    uint64_t readUInt64()
    {
        uint64_t value = peekUInt64();
        m_pointer += 8;
        return value;
    }
    uint16_t readUInt16BE()
    {
        uint16_t value = peekUInt16BE();
        m_pointer += 2;
        return value;
    }
    uint32_t readUInt32BE()
    {
        uint32_t value = peekUInt32BE();
        m_pointer += 4;
        return value;
    }
    uint8_t peekUInt8() const { return *m_pointer; }
    uint16_t peekUInt16() const { return loadLE<uint16_t>(m_pointer); }
    uint32_t peekUInt32() const { return loadLE<uint32_t>(m_pointer); }
    uint64_t peekUInt64() const { return loadLE<uint64_t>(m_pointer); }
    uint16_t peekUInt16BE() const { return __builtin_bswap16(loadLE<uint16_t>(m_pointer)); }
    uint32_t peekUInt32BE() const { return __builtin_bswap32(loadLE<uint32_t>(m_pointer)); }
    void readBytes(void* destination, size_t n)
    {
        std::memcpy(destination, m_pointer, n);
        m_pointer += n;
    }

    void writeUInt8(uint8_t value) { *m_pointer++ = value; }
    void writeUInt16(uint16_t value) { storeLE(value); }
    void writeUInt32(uint32_t value) { storeLE(value); }
    void writeUInt64(uint64_t value) { storeLE(value); }
    void writeUInt16BE(uint16_t value) { storeLE(__builtin_bswap16(value)); }
    void writeUInt32BE(uint32_t value) { storeLE(__builtin_bswap32(value)); }
    void writeBytes(const void* source, size_t n)
    {
        if (n != 0)
            std::memcpy(m_pointer, source, n);
        m_pointer += n;
    }
    void zero(size_t n)
    {
        if (n != 0)
            std::memset(m_pointer, 0, n);
        m_pointer += n;
    }

    // ---- checked readers ----
    // Each states its size. When fewer bytes than that remain before the length, or the stream has failed
    // already, the read gives zeros, leaves the position and marks the stream failed.

    bool failed() const { return m_failed; }
    void clearFailed()
    {
        m_failed = false;
        updateReadEnd();
    }
    // n bytes remain (else the stream is marked failed).
    bool require(size_t n)
    {
        if (n == 0 ? !m_failed : ptrdiff_t(n) > 0 && m_readEnd - m_pointer >= ptrdiff_t(n))
            return true;
        m_failed = true;
        m_readEnd = m_buffer;
        return false;
    }
    bool tryReadUInt8(uint8_t& value)
    {
        return tryRead(value, [this] { return readUInt8(); });
    }
    bool tryReadUInt16(uint16_t& value)
    {
        return tryRead(value, [this] { return readUInt16(); });
    }
    bool tryReadUInt32(uint32_t& value)
    {
        return tryRead(value, [this] { return readUInt32(); });
    }
    bool tryReadUInt64(uint64_t& value)
    {
        return tryRead(value, [this] { return readUInt64(); });
    }
    bool tryReadUInt16BE(uint16_t& value)
    {
        return tryRead(value, [this] { return readUInt16BE(); });
    }
    bool tryReadUInt32BE(uint32_t& value)
    {
        return tryRead(value, [this] { return readUInt32BE(); });
    }
    bool tryPeekUInt8(uint8_t& value)
    {
        return tryRead(value, [this] { return peekUInt8(); });
    }
    bool tryPeekUInt16(uint16_t& value)
    {
        return tryRead(value, [this] { return peekUInt16(); });
    }
    bool tryPeekUInt32(uint32_t& value)
    {
        return tryRead(value, [this] { return peekUInt32(); });
    }
    bool tryReadBytes(void* destination, size_t n)
    {
        if (!require(n))
            return false;
        readBytes(destination, n);
        return true;
    }
    bool trySkip(size_t n)
    {
        if (!require(n))
            return false;
        m_pointer += n;
        return true;
    }
    // Several little-endian fields in a row with one check of their total size, as a fixed header is read; on a
    // short stream every field is zero.
    template <class... T> bool tryReadFields(T&... values)
    {
        static_assert((std::is_unsigned_v<T> && ...), "fields are unsigned integers");
        constexpr size_t size = (sizeof(T) + ...);
        if (!require(size)) {
            ((values = 0), ...);
            return false;
        }
        // One load of the position and one store: the byte loads could alias the stream's own fields.
        const uint8_t* at = m_pointer;
        ((values = loadLE<T>(at), at += sizeof(T)), ...);
        m_pointer += size;
        return true;
    }
    // The n bytes at the pointer, borrowed, and moves past them; null when they are not all there.
    const uint8_t* tryTake(size_t n)
    {
        if (!require(n))
            return nullptr;
        const uint8_t* start = m_pointer;
        m_pointer += n;
        return start;
    }

private:
    template <class T> static T loadLE(const uint8_t* bytes)
    {
        T value;
        std::memcpy(&value, bytes, sizeof value);
        return value;
    }
    template <class T> void storeLE(T value)
    {
        std::memcpy(m_pointer, &value, sizeof value);
        m_pointer += sizeof value;
    }
    template <class T, class Read> bool tryRead(T& value, Read read)
    {
        if (!require(sizeof(T))) {
            value = 0;
            return false;
        }
        value = read();
        return true;
    }

    // Where checked reads end: buffer + length, or the buffer itself once the stream failed, so that one
    // comparison makes every check.
    void updateReadEnd() { m_readEnd = m_failed ? m_buffer : m_buffer + m_length; }

    uint8_t* m_buffer = nullptr;
    uint8_t* m_pointer = nullptr;
    size_t m_length = 0;
    size_t m_capacity = 0;
    bool m_ownsBuffer = false;
    bool m_failed = false;
    bool m_wipeOnFree = false;
    uint8_t* m_readEnd = nullptr;
};

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the raw readers load little-endian words directly");
