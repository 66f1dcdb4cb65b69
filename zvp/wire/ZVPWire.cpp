#include "zvp/wire/ZVPWire.h"

#include <cstdio>
#include <cstring>

#include "CvShared/core/NLogger.h"
#include "zvp/wire/ZVPMessage.h"

namespace ZVPWire {

namespace {

constexpr const char* kTag = "ZVPClient";

int32_t take(NReadByteBuffer& reader, uint64_t count, const uint8_t** bytes)
{
    if (remaining(reader) < count)
        return kNResultInsufficientData;
    *bytes = reader.bytes + reader.position;
    reader.position += count;
    return kNResultOK;
}

// A count read as a varint: -4 when negative, -10 when more than remain.
int32_t readCount(NReadByteBuffer& reader, int64_t* count)
{
    if (int32_t result = reader.readVarint(count); result < 0)
        return result;
    if (*count < 0)
        return kNResultOverflow;
    if (static_cast<uint64_t>(*count) > remaining(reader))
        return kNResultInsufficientData;
    return kNResultOK;
}

} // namespace

uint64_t remaining(const NReadByteBuffer& reader)
{
    return reader.position <= reader.length ? reader.length - reader.position : 0;
}

int32_t readU8(NReadByteBuffer& reader, uint8_t* value)
{
    const uint8_t* bytes = nullptr;
    if (int32_t result = take(reader, 1, &bytes); result < 0)
        return result;
    *value = bytes[0];
    return kNResultOK;
}

int32_t readU16(NReadByteBuffer& reader, uint16_t* value)
{
    const uint8_t* bytes = nullptr;
    if (int32_t result = take(reader, 2, &bytes); result < 0)
        return result;
    *value = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
    return kNResultOK;
}

int32_t readU32(NReadByteBuffer& reader, uint32_t* value)
{
    const uint8_t* bytes = nullptr;
    if (int32_t result = take(reader, 4, &bytes); result < 0)
        return result;
    *value = uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8) | (uint32_t(bytes[2]) << 16) | (uint32_t(bytes[3]) << 24);
    return kNResultOK;
}

int32_t readFlag(NReadByteBuffer& reader, bool* value)
{
    uint8_t byte = 0;
    if (int32_t result = readU8(reader, &byte); result < 0)
        return result;
    *value = byte != 0;
    return kNResultOK;
}

int32_t readVarint(NReadByteBuffer& reader, int64_t* value)
{
    return reader.readVarint(value);
}

int32_t readText(NReadByteBuffer& reader, NSmartPtr<NString>* text)
{
    *text = nullptr;
    int64_t count = 0;
    if (int32_t result = reader.readVarint(&count); result < 0)
        return result;
    if (count <= 0)
        return kNResultOK;
    const uint8_t* bytes = nullptr;
    if (int32_t result = take(reader, static_cast<uint64_t>(count), &bytes); result < 0)
        return result;
    *text = NString::stringWithBytes(bytes, static_cast<size_t>(count), kNStringEncodingUTF8);
    return kNResultOK;
}

int32_t readBytes(NReadByteBuffer& reader, NSmartPtr<NData>* data)
{
    int64_t count = 0;
    if (int32_t result = readCount(reader, &count); result < 0)
        return result;
    *data = NData::dataWithBytes(reader.bytes + reader.position, static_cast<uint64_t>(count));
    reader.position += static_cast<uint64_t>(count);
    return kNResultOK;
}

int32_t readIntegerList(NReadByteBuffer& reader, std::vector<int64_t>* values)
{
    values->clear();
    int64_t count = 0;
    // Every varint takes a byte at least: a longer count cannot be there.
    if (int32_t result = readCount(reader, &count); result < 0)
        return result;
    values->reserve(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) {
        int64_t value = 0;
        if (int32_t result = reader.readVarint(&value); result < 0)
            return result;
        values->push_back(value);
    }
    return kNResultOK;
}

int32_t writeU8(NWriteByteBuffer* writer, uint8_t value)
{
    return writer->appendBytes(&value, 1);
}

int32_t writeU16(NWriteByteBuffer* writer, uint16_t value)
{
    const uint8_t bytes[2] = { uint8_t(value), uint8_t(value >> 8) };
    return writer->appendBytes(bytes, sizeof bytes);
}

int32_t writeU32(NWriteByteBuffer* writer, uint32_t value)
{
    const uint8_t bytes[4] = { uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24) };
    return writer->appendBytes(bytes, sizeof bytes);
}

int32_t writeText(NWriteByteBuffer* writer, const NString* text)
{
    const std::string utf8 = text != nullptr ? text->stdString() : std::string();
    return writeBytes(writer, utf8.data(), utf8.size());
}

int32_t writeBytes(NWriteByteBuffer* writer, const void* bytes, uint64_t length)
{
    if (int32_t result = writer->writeVarint(static_cast<int64_t>(length)); result < 0)
        return result;
    return length > 0 ? writer->appendBytes(bytes, length) : kNResultOK;
}

int32_t writeIntegerList(NWriteByteBuffer* writer, const std::vector<int64_t>& values)
{
    if (int32_t result = writer->writeVarint(static_cast<int64_t>(values.size())); result < 0)
        return result;
    for (int64_t value : values) {
        if (int32_t result = writer->writeVarint(value); result < 0)
            return result;
    }
    return kNResultOK;
}

int32_t readVersion(const uint8_t* bytes, uint64_t length, int32_t* major, int32_t* minor, int32_t* patch)
{
    if (length < kVersionTextSize)
        return kNResultInsufficientData;
    if (length > kVersionTextSize || std::memcmp(bytes, "ZVP", 3) != 0)
        return kNResultFail;
    // Three numbers of three digits: "%03d.%03d.%03d".
    char text[kVersionTextSize] = {};
    std::memcpy(text, bytes + 3, 11);
    int values[3] = {};
    int consumed = 0;
    if (std::sscanf(text, "%03d.%03d.%03d%n", &values[0], &values[1], &values[2], &consumed) != 3 || consumed != 11)
        return kNResultFail;
    *major = values[0];
    *minor = values[1];
    *patch = values[2];
    return kNResultOK;
}

int32_t writeVersion(NWriteByteBuffer* writer, int32_t major, int32_t minor, int32_t patch)
{
    if (major < 0 || major > 999 || minor < 0 || minor > 999 || patch < 0 || patch > 999)
        return kNResultInvalidArguments;
    char text[kVersionTextSize + 1] = {};
    std::snprintf(text, sizeof text, "ZVP%03d.%03d.%03d", major, minor, patch);
    return writer->appendBytes(text, kVersionTextSize);
}

bool usesFraming13(int32_t major, int32_t minor)
{
    return major >= 2 || (major == 1 && minor >= 3);
}

int32_t frameControl(uint32_t type, const ZVPMessage* message, ZVPFraming framing, NWriteByteBuffer* out)
{
    NWriteByteBuffer body;
    if (message != nullptr) {
        if (int32_t result = message->encode(&body); result < 0)
            return result;
    }
    return frameControlBody(type, body.bytes(), body.length(), framing, out);
}

int32_t frameControlBody(uint32_t type, const void* body, uint64_t length, ZVPFraming framing, NWriteByteBuffer* out)
{
    if (type > 0xFFFF)
        return kNResultInvalidArguments;
    NWriteByteBuffer framed;
    if (framing == ZVPFraming::kLegacy) {
        if (length > 0xFFFF)
            return kNResultOverflow;
        (void)writeU16(&framed, static_cast<uint16_t>(type));
        (void)writeU16(&framed, static_cast<uint16_t>(length));
        if (length > 0)
            (void)framed.appendBytes(body, length);
    } else {
        NWriteByteBuffer inner;
        (void)inner.writeVarint(type);
        if (length > 0)
            (void)inner.appendBytes(body, length);
        (void)framed.writeVarint(static_cast<int64_t>(inner.length()));
        (void)framed.appendBytes(inner.bytes(), inner.length());
    }
    return out->appendBytes(framed.bytes(), framed.length());
}

int32_t cutControl(const uint8_t* bytes, uint64_t length, ZVPFraming framing, ControlCut* out)
{
    if (framing == ZVPFraming::kLegacy) {
        if (length < kLegacyHeaderSize)
            return kNResultIncomplete;
        const uint64_t bodyLength = uint64_t(bytes[2] | (bytes[3] << 8));
        if (length < kLegacyHeaderSize + bodyLength)
            return kNResultIncomplete;
        out->type = uint32_t(bytes[0] | (bytes[1] << 8));
        out->bodyOffset = kLegacyHeaderSize;
        out->bodyLength = bodyLength;
        out->consumed = kLegacyHeaderSize + bodyLength;
        return kNResultOK;
    }
    NReadByteBuffer reader { bytes, length, 0 };
    const int64_t lengthSize = NReadByteBuffer::varintLength(bytes, std::min<uint64_t>(length, kMaxLengthVarintSize));
    if (lengthSize < 0) {
        if (length < kMaxLengthVarintSize)
            return kNResultIncomplete;
        NLog(kTag, nullptr, kNLogDebug, "bad varint");
        return kNResultFail;
    }
    int64_t messageLength = 0;
    if (reader.readVarint(&messageLength) < 0 || messageLength < 0 || messageLength > kMaxControlLength13)
        return kNResultFail;
    if (remaining(reader) < static_cast<uint64_t>(messageLength))
        return kNResultIncomplete;
    NReadByteBuffer inner { bytes + reader.position, static_cast<uint64_t>(messageLength), 0 };
    int64_t type = 0;
    if (inner.readVarint(&type) < 0 || type < 0 || type > 0xFFFF)
        return kNResultFail;
    out->type = static_cast<uint32_t>(type);
    out->bodyOffset = reader.position + inner.position;
    out->bodyLength = static_cast<uint64_t>(messageLength) - inner.position;
    out->consumed = reader.position + static_cast<uint64_t>(messageLength);
    return kNResultOK;
}

} // namespace ZVPWire
