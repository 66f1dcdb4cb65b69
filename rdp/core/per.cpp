#include "rdp/core/per.h"

#include <cstring>

#include "rdp/portability/wStream.h"

bool per_read_length(wStream* s, uint16_t* length)
{
    uint8_t byte;
    if (!s->tryReadUInt8(byte))
        return false;
    if ((byte & 0x80) == 0) {
        *length = byte;
        return true;
    }
    uint8_t low;
    if (!s->tryReadUInt8(low))
        return false;
    *length = uint16_t((byte & 0x7F) << 8 | low);
    return true;
}

bool per_write_length(wStream* s, uint16_t length)
{
    if (length > 0x7FFF)
        return false;
    if (length > 0x7F)
        s->writeUInt16BE(uint16_t(length | 0x8000));
    else
        s->writeUInt8(uint8_t(length));
    return true;
}

bool per_read_choice(wStream* s, uint8_t* choice)
{
    return s->tryReadUInt8(*choice);
}

void per_write_choice(wStream* s, uint8_t choice)
{
    s->writeUInt8(choice);
}

bool per_read_selection(wStream* s, uint8_t* selection)
{
    return s->tryReadUInt8(*selection);
}

void per_write_selection(wStream* s, uint8_t selection)
{
    s->writeUInt8(selection);
}

bool per_read_number_of_sets(wStream* s, uint8_t* number)
{
    return s->tryReadUInt8(*number);
}

void per_write_number_of_sets(wStream* s, uint8_t number)
{
    s->writeUInt8(number);
}

bool per_read_padding(wStream* s, size_t length)
{
    return s->trySkip(length);
}

void per_write_padding(wStream* s, size_t length)
{
    s->zero(length);
}

bool per_read_integer(wStream* s, uint32_t* value)
{
    uint16_t length;
    if (!per_read_length(s, &length) || length < 1 || length > 4)
        return false;
    const uint8_t* bytes = s->tryTake(length);
    if (bytes == nullptr)
        return false;
    uint32_t result = 0;
    for (uint16_t i = 0; i < length; ++i)
        result = result << 8 | bytes[i];
    *value = result;
    return true;
}

void per_write_integer(wStream* s, uint32_t value)
{
    if (value <= 0xFF) {
        per_write_length(s, 1);
        s->writeUInt8(uint8_t(value));
    } else if (value <= 0xFFFF) {
        per_write_length(s, 2);
        s->writeUInt16BE(uint16_t(value));
    } else {
        per_write_length(s, 4);
        s->writeUInt32BE(value);
    }
}

bool per_read_integer16(wStream* s, uint16_t* value, uint16_t min)
{
    uint16_t raw;
    if (!s->tryReadUInt16BE(raw) || uint32_t(raw) + min > 0xFFFF)
        return false;
    *value = uint16_t(raw + min);
    return true;
}

void per_write_integer16(wStream* s, uint16_t value, uint16_t min)
{
    s->writeUInt16BE(uint16_t(value - min));
}

bool per_read_enumerated(wStream* s, uint8_t* enumerated, uint8_t count)
{
    uint8_t value;
    if (!s->tryReadUInt8(value) || value >= count)
        return false;
    *enumerated = value;
    return true;
}

void per_write_enumerated(wStream* s, uint8_t enumerated, uint8_t)
{
    s->writeUInt8(enumerated);
}

bool per_read_object_identifier(wStream* s, const uint8_t oid[6])
{
    uint16_t length;
    if (!per_read_length(s, &length) || length != 5)
        return false;
    const uint8_t* bytes = s->tryTake(5);
    if (bytes == nullptr)
        return false;
    return (bytes[0] >> 4) == oid[0] && (bytes[0] & 0x0F) == oid[1] && std::memcmp(bytes + 1, oid + 2, 4) == 0;
}

void per_write_object_identifier(wStream* s, const uint8_t oid[6])
{
    per_write_length(s, 5);
    // The first content byte is always 0 on the wire: T.124's identifiers begin 0.0.
    s->writeUInt8(0);
    s->writeBytes(oid + 2, 4);
}

void per_write_string(wStream* s, const uint8_t* bytes, size_t length)
{
    s->writeBytes(bytes, length);
}

bool per_read_octet_string(wStream* s, const uint8_t* expected, size_t length, size_t min)
{
    uint16_t encoded;
    if (!per_read_length(s, &encoded) || size_t(encoded) + min != length)
        return false;
    const uint8_t* bytes = s->tryTake(length);
    return bytes != nullptr && (length == 0 || std::memcmp(bytes, expected, length) == 0);
}

namespace {

bool writeLengthAboveMin(wStream* s, size_t length, size_t min)
{
    size_t encoded = length >= min ? length - min : min;
    return encoded <= 0x7FFF && per_write_length(s, uint16_t(encoded));
}

} // namespace

bool per_write_octet_string(wStream* s, const uint8_t* bytes, size_t length, size_t min)
{
    if (!writeLengthAboveMin(s, length, min))
        return false;
    s->writeBytes(bytes, length);
    return true;
}

bool per_read_numeric_string(wStream* s, size_t min)
{
    uint16_t length;
    if (!per_read_length(s, &length))
        return false;
    size_t digits = size_t(length) + min;
    return s->trySkip((digits + 1) / 2);
}

bool per_write_numeric_string(wStream* s, const uint8_t* text, size_t length, size_t min)
{
    if (!writeLengthAboveMin(s, length, min))
        return false;
    for (size_t i = 0; i < length; i += 2) {
        uint8_t high = uint8_t(uint8_t(text[i] - '0') % 10);
        uint8_t low = i + 1 < length ? uint8_t(uint8_t(text[i + 1] - '0') % 10) : 0;
        s->writeUInt8(uint8_t(high << 4 | low));
    }
    return true;
}
