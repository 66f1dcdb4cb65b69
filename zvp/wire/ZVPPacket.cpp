#include "zvp/wire/ZVPPacket.h"

#include "CvShared/core/NResult.h"
#include "CvShared/io/NReadByteBuffer.h"

namespace ZVPPacket {

namespace {

constexpr uint64_t kMaxVarintSize = 10;

// A header varint: -6 while fewer than its bytes are there, -1 past ten bytes or when negative.
int32_t readHeaderVarint(NReadByteBuffer& reader, int64_t* value)
{
    const uint64_t available = reader.length - reader.position;
    const int32_t result = reader.readVarint(value);
    if (result == kNResultInsufficientData)
        return available > kMaxVarintSize ? kNResultFail : kNResultIncomplete;
    if (result < 0 || *value < 0)
        return kNResultFail;
    return kNResultOK;
}

} // namespace

uint64_t maxPayload(uint8_t type)
{
    if (type == kData)
        return kMaxDataPayload;
    if (type >= kRecordedData && type <= kRecordedEnd)
        return kMaxRecordPayload;
    return kMaxTransportPayload;
}

int32_t cut(const uint8_t* bytes, uint64_t length, Cut* out)
{
    if (length == 0)
        return kNResultIncomplete;
    NReadByteBuffer reader { bytes, length, 1 };
    Cut found;
    found.type = bytes[0];
    if (int32_t result = readHeaderVarint(reader, &found.channel); result < 0)
        return result;
    if (hasTimestamp(found.type)) {
        if (int32_t result = readHeaderVarint(reader, &found.timestamp); result < 0)
            return result;
    }
    int64_t payloadLength = 0;
    if (int32_t result = readHeaderVarint(reader, &payloadLength); result < 0)
        return result;
    if (static_cast<uint64_t>(payloadLength) > maxPayload(found.type))
        return kNResultFail;
    if (length - reader.position < static_cast<uint64_t>(payloadLength))
        return kNResultIncomplete;
    found.payloadOffset = reader.position;
    found.payloadLength = static_cast<uint64_t>(payloadLength);
    found.consumed = reader.position + found.payloadLength;
    *out = found;
    return kNResultOK;
}

namespace {

uint64_t putVarint(uint8_t* out, int64_t value)
{
    uint64_t rest = NZigzagEncode(value);
    uint64_t size = 0;
    while (rest > 127) {
        out[size++] = static_cast<uint8_t>((rest & 0x7F) | 0x80);
        rest >>= 7;
    }
    out[size++] = static_cast<uint8_t>(rest);
    return size;
}

} // namespace

uint64_t writeHeader(uint8_t* out, uint8_t type, int64_t channel, int64_t timestamp, uint64_t length)
{
    uint64_t size = 0;
    out[size++] = type;
    size += putVarint(out + size, channel);
    if (hasTimestamp(type))
        size += putVarint(out + size, timestamp);
    size += putVarint(out + size, static_cast<int64_t>(length));
    return size;
}

int32_t append(
    NWriteByteBuffer* out, uint8_t type, int64_t channel, int64_t timestamp, const void* payload, uint64_t length)
{
    if (int32_t result = out->appendBytes(&type, 1); result < 0)
        return result;
    if (int32_t result = out->writeVarint(channel); result < 0)
        return result;
    if (hasTimestamp(type)) {
        if (int32_t result = out->writeVarint(timestamp); result < 0)
            return result;
    }
    if (int32_t result = out->writeVarint(static_cast<int64_t>(length)); result < 0)
        return result;
    return length > 0 ? out->appendBytes(payload, length) : kNResultOK;
}

} // namespace ZVPPacket
