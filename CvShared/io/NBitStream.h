// Bit-level packing: a reader of 1- to 64-bit fields over bytes the caller owns, and its
// counterpart writer into a growable byte array. Both take the most significant bit first.
#pragma once

#include <cstdint>
#include <vector>

#include "CvShared/core/NObject.h"

// A plain record of four numbers, meant to live on the stack inside a decoder's loop.
struct NBitStreamReader {
    const uint8_t* m_data = nullptr;
    int32_t m_size = 0;
    int32_t m_bytePosition = 0;
    int32_t m_bitsLeft = 8;

    void init(const void* data, int32_t size);

    int32_t readBits(int32_t n, uint8_t* out);
    int32_t readBits(int32_t n, uint16_t* out);
    int32_t readBits(int32_t n, uint32_t* out);
    int32_t readBits(int32_t n, uint64_t* out);
    int32_t peekBits(int32_t n, uint8_t* out);
    int32_t readBitBytes(uint8_t* out, int32_t count);

    // Whole-byte operations, for a reader standing at a byte boundary.
    int32_t readByte(uint8_t* out);
    int32_t readAlignedBytes(uint8_t* out, int32_t n);
    int32_t peekAlignedBytes(uint8_t* out, int32_t n) const;
    int32_t skipBytes(int32_t n);
    int32_t skipBits(int32_t n);

    const uint8_t* currentPointer() const { return m_data + m_bytePosition; }
    int32_t remainingBytes() const { return m_size - m_bytePosition; }
    const uint8_t* data() const { return m_data; }
    int32_t bytePosition() const { return m_bytePosition; }
    int32_t bitsLeft() const { return m_bitsLeft; }

private:
    int32_t readField(int32_t n, int32_t width, uint64_t* out);
    // A field as wide as T at most; the output stays untouched only when the data runs short.
    template <class T> int32_t readFieldInto(int32_t n, T* out);
    bool hasWholeBytes(int32_t n) const;
};

class NBitStreamWriter : public NObject {
    N_CLASS_NAME(NBitStreamWriter)
public:
    N_QUERY_INTERFACE(NObject)

    int32_t writeBits(int32_t n, uint8_t value) { return writeField(n, 8, value); }
    int32_t writeBits(int32_t n, uint16_t value) { return writeField(n, 16, value); }
    int32_t writeBits(int32_t n, uint32_t value) { return writeField(n, 32, value); }
    int32_t writeBits(int32_t n, uint64_t value) { return writeField(n, 64, value); }
    int32_t writeZeroBits(int32_t n);
    int32_t writeBitBytes(const uint8_t* bytes, int32_t count);
    int32_t writeZeros(int32_t n);
    int32_t writeOnes(int32_t n);

    // These bypass the bit accumulator: pending bits stay behind the appended bytes.
    int32_t appendByte(uint8_t byte);
    int32_t appendBytes(const uint8_t* bytes, int32_t n);
    int32_t appendRepeatedByte(uint8_t byte, int32_t count);

    uint64_t byteCount() const { return m_bytes.size(); }
    const uint8_t* bytes() const { return m_bytes.data(); }

private:
    int32_t writeField(int32_t n, int32_t width, uint64_t value);

    std::vector<uint8_t> m_bytes;
    uint8_t m_currentByte = 0;
    uint32_t m_bitsUsed = 0;
};
