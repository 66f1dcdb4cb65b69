/*
 * Moves bit fields between integers and bytes through a cursor made of a byte position and a count
 * of bits. Reads of every width go through readField, which checks the data length before the
 * cursor moves, and the writeBits overloads go through writeField, which stores a byte only once
 * its eight bits are filled. The whole-byte calls on both sides ignore the bit count, so callers
 * reach a byte boundary first. Bits of an unfinished last byte don't show in bytes() or
 * byteCount() until further bits, such as writeZeros, complete it.
 */
#include "CvShared/io/NBitStream.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "CvShared/core/NResult.h"

void NBitStreamReader::init(const void* data, int32_t size)
{
    m_data = static_cast<const uint8_t*>(data);
    m_size = size < 0 ? 0 : size;
    m_bytePosition = 0;
    m_bitsLeft = 8;
}

int32_t NBitStreamReader::readField(int32_t n, int32_t width, uint64_t* out)
{
    // Finds the index of the last byte the field touches. With 3 bits left and n = 12, 9 more bits
    // are needed, so (9 + 7) / 8 = 2 bytes after the current one must exist. This precedes the
    // width check, so at the end of the data even a bad n reports insufficient data.
    int64_t need = int64_t(n) - m_bitsLeft;
    int64_t lastByte = need <= 0 ? m_bytePosition : m_bytePosition + (need + 7) / 8;
    if (lastByte >= m_size)
        return kNResultInsufficientData;
    *out = 0;
    if (n < 1 || n > width)
        return kNResultFail;
    uint64_t value = 0;
    while (n > 0) {
        int32_t take = std::min(m_bitsLeft, n);
        n -= take;
        // Takes the highest unread bits of the current byte. For 0xB4 with 8 bits left and take =
        // 3, the shift by 5 gives binary 101, which lands above the n bits still to come.
        uint64_t bits = (uint64_t(m_data[m_bytePosition]) >> (m_bitsLeft - take)) & ((1u << take) - 1);
        value |= bits << n;
        m_bitsLeft -= take;
        if (m_bitsLeft == 0) {
            ++m_bytePosition;
            m_bitsLeft = 8;
        }
    }
    *out = value;
    return kNResultOK;
}

template <class T> int32_t NBitStreamReader::readFieldInto(int32_t n, T* out)
{
    uint64_t value = 0;
    int32_t result = readField(n, int32_t(sizeof(T) * 8), &value);
    if (result != kNResultInsufficientData)
        *out = T(value);
    return result;
}

int32_t NBitStreamReader::readBits(int32_t n, uint8_t* out)
{
    return readFieldInto(n, out);
}

int32_t NBitStreamReader::readBits(int32_t n, uint16_t* out)
{
    return readFieldInto(n, out);
}

int32_t NBitStreamReader::readBits(int32_t n, uint32_t* out)
{
    return readFieldInto(n, out);
}

int32_t NBitStreamReader::readBits(int32_t n, uint64_t* out)
{
    return readFieldInto(n, out);
}

int32_t NBitStreamReader::peekBits(int32_t n, uint8_t* out)
{
    // Only the position and bit count change during a read, so restoring these two undoes it
    // completely.
    int32_t savedPosition = m_bytePosition;
    int32_t savedBitsLeft = m_bitsLeft;
    int32_t result = readBits(n, out);
    m_bytePosition = savedPosition;
    m_bitsLeft = savedBitsLeft;
    return result;
}

int32_t NBitStreamReader::readBitBytes(uint8_t* out, int32_t count)
{
    // Works at any bit offset. A failure midway leaves the earlier bytes consumed and stored,
    // unlike readAlignedBytes, which checks the whole count first.
    for (int32_t i = 0; i < count; ++i) {
        int32_t result = readBits(8, &out[i]);
        if (result != kNResultOK)
            return result;
    }
    return kNResultOK;
}

bool NBitStreamReader::hasWholeBytes(int32_t n) const
{
    // The sum is 64-bit so that a large n can't wrap around and pass.
    return m_bytePosition >= 0 && int64_t(m_bytePosition) + n <= m_size;
}

int32_t NBitStreamReader::readByte(uint8_t* out)
{
    if (m_bytePosition < 0 || m_bytePosition >= m_size)
        return kNResultInsufficientData;
    *out = m_data[m_bytePosition++];
    return kNResultOK;
}

int32_t NBitStreamReader::readAlignedBytes(uint8_t* out, int32_t n)
{
    int32_t result = peekAlignedBytes(out, n);
    if (result == kNResultOK)
        m_bytePosition += n;
    return result;
}

int32_t NBitStreamReader::peekAlignedBytes(uint8_t* out, int32_t n) const
{
    // A negative count would move the position before the data.
    if (n < 0)
        return kNResultFail;
    if (!hasWholeBytes(n))
        return kNResultInsufficientData;
    if (n > 0)
        std::memcpy(out, m_data + m_bytePosition, size_t(n));
    return kNResultOK;
}

int32_t NBitStreamReader::skipBytes(int32_t n)
{
    if (n < 0)
        return kNResultFail;
    if (!hasWholeBytes(n))
        return kNResultInsufficientData;
    m_bytePosition += n;
    return kNResultOK;
}

int32_t NBitStreamReader::skipBits(int32_t n)
{
    if (n < 0)
        return kNResultFail;
    // With 3 bits left and n = 13, this gives position + 1 and 3 - 5 = -2 bits, which the borrow
    // below turns into position + 2 with 6 bits left.
    int64_t position = int64_t(m_bytePosition) + n / 8;
    int32_t bitsLeft = m_bitsLeft - n % 8;
    if (bitsLeft <= 0) {
        ++position;
        bitsLeft += 8;
    }
    // A failed skip leaves the reader past the end; the position is kept from wrapping around.
    m_bytePosition = int32_t(std::min<int64_t>(position, std::numeric_limits<int32_t>::max()));
    m_bitsLeft = bitsLeft;
    // Stopping exactly at the end, with a full 8 bits left, still succeeds.
    if (position > m_size || (position == m_size && bitsLeft < 8))
        return kNResultInsufficientData;
    return kNResultOK;
}

int32_t NBitStreamWriter::writeField(int32_t n, int32_t width, uint64_t value)
{
    // An n above the width is cut to it without an error, whereas the reader rejects one.
    n = std::min(n, width);
    while (n > 0) {
        int32_t take = std::min<int32_t>(8 - int32_t(m_bitsUsed), n);
        n -= take;
        m_bitsUsed += take;
        // Fills the byte from the top. With 4 bits used, the 6-bit value 101101 puts 1011 in the
        // low half, and 01 then opens the next byte.
        m_currentByte |= uint8_t(((value >> n) & ((1u << take) - 1)) << (8 - m_bitsUsed));
        if (m_bitsUsed == 8) {
            m_bytes.push_back(m_currentByte);
            m_currentByte = 0;
            m_bitsUsed = 0;
        }
    }
    return kNResultOK;
}

int32_t NBitStreamWriter::writeZeroBits(int32_t n)
{
    // The zero's type picks the overload and so the width limit; too narrow a type would drop
    // bits.
    if (n < 9)
        return writeBits(n, uint8_t(0));
    if (n < 17)
        return writeBits(n, uint16_t(0));
    if (n > 32) {
        // Wider than one field: the 64-bit operation takes at most 64 bits at a time.
        for (; n > 64; n -= 64)
            writeBits(64, uint64_t(0));
        return writeBits(n, uint64_t(0));
    }
    return writeBits(n, uint32_t(0));
}

int32_t NBitStreamWriter::writeBitBytes(const uint8_t* bytes, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        writeBits(8, bytes[i]);
    return kNResultOK;
}

int32_t NBitStreamWriter::writeZeros(int32_t n)
{
    for (int32_t i = 0; i < n; ++i)
        writeBits(1, uint8_t(0));
    return kNResultOK;
}

int32_t NBitStreamWriter::writeOnes(int32_t n)
{
    for (int32_t i = 0; i < n; ++i)
        writeBits(1, uint8_t(1));
    return kNResultOK;
}

int32_t NBitStreamWriter::appendByte(uint8_t byte)
{
    m_bytes.push_back(byte);
    return kNResultOK;
}

int32_t NBitStreamWriter::appendBytes(const uint8_t* bytes, int32_t n)
{
    if (n > 0)
        m_bytes.insert(m_bytes.end(), bytes, bytes + n);
    return kNResultOK;
}

int32_t NBitStreamWriter::appendRepeatedByte(uint8_t byte, int32_t count)
{
    if (count > 0)
        m_bytes.insert(m_bytes.end(), size_t(count), byte);
    return kNResultOK;
}
