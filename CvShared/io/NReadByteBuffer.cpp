/*
 * Decodes values at the cursor, with readVarint as the base of the other readers. Each varint byte
 * carries seven bits, lowest group first, and a set top bit means that another byte follows. The
 * narrower readers check the range only after readVarint has moved the cursor, while readData puts
 * it back when the payload is cut short.
 */
#include "CvShared/io/NReadByteBuffer.h"

#include "CvShared/core/NResult.h"

int32_t NReadByteBuffer::readVarint(int64_t* out)
{
    if (bytes == nullptr || position >= length)
        return kNResultInsufficientData;
    constexpr uint64_t kMaxBytes = 10;
    uint64_t value = 0;
    unsigned shift = 0;
    for (uint64_t index = position; index < length; ++index) {
        const uint8_t byte = bytes[index];
        uint64_t count = index - position + 1;
        // A tenth byte holds only bit 63; more bits, or more bytes, make no 64-bit value.
        bool beyond64Bits = count > kMaxBytes || (count == kMaxBytes && (byte & 0x7F) > 1);
        // The bytes AC 02 give 0x2C + (2 << 7) = 300, which zigzag decoding turns into 150. The
        // guard also keeps the shift at 63 or below, as a larger one would be undefined.
        if (!beyond64Bits)
            value |= static_cast<uint64_t>(byte & 0x7F) << shift;
        shift += 7;
        if ((byte & 0x80) != 0)
            continue;
        position = index + 1;
        if (count > kMaxBytes || beyond64Bits)
            return kNResultOverflow;
        if (out != nullptr)
            *out = NZigzagDecode(value);
        return kNResultOK;
    }
    return kNResultInsufficientData;
}

int32_t NReadByteBuffer::readUInt64(uint64_t* out)
{
    int64_t value = 0;
    const int32_t result = readVarint(&value);
    if (result != kNResultOK)
        return result;
    if (value < 0)
        return kNResultOverflow;
    if (out != nullptr)
        *out = static_cast<uint64_t>(value);
    return kNResultOK;
}

int32_t NReadByteBuffer::readUInt32(uint32_t* out)
{
    int64_t value = 0;
    const int32_t result = readVarint(&value);
    if (result != kNResultOK)
        return result;
    // The cast turns a negative value into a huge one, so this single comparison rejects both
    // cases.
    if (static_cast<uint64_t>(value) > 0xFFFFFFFFull)
        return kNResultOverflow;
    if (out != nullptr)
        *out = static_cast<uint32_t>(value);
    return kNResultOK;
}

int64_t NReadByteBuffer::varintLength(const uint8_t* bytes, uint64_t n)
{
    for (uint64_t index = 0; index < n; ++index) {
        if ((bytes[index] & 0x80) == 0)
            return static_cast<int64_t>(index + 1);
    }
    return -1;
}

int32_t NReadByteBuffer::readData(NSmartPtr<NData>& out)
{
    const uint64_t start = position;
    int64_t count = 0;
    const int32_t result = readVarint(&count);
    if (result < 0)
        return result;
    if (count < 1)
        return kNResultOK;
    // position is at most length here, so the subtraction cannot wrap, whereas position + count
    // could overflow.
    if (uint64_t(count) > length - position) {
        position = start;
        return kNResultInsufficientData;
    }
    out = NData::dataWithBytes(bytes + position, uint64_t(count));
    position += uint64_t(count);
    return kNResultOK;
}
