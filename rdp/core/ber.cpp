#include "rdp/core/ber.h"

#include <cstdio>

#include "rdp/portability/wStream.h"

namespace {

uint8_t universalTag(uint8_t tag, bool constructed)
{
    return uint8_t((constructed ? BER_CONSTRUCT : 0) | (tag & 0x1F));
}

uint8_t contextualTag(uint8_t tag, bool constructed)
{
    return uint8_t((constructed ? BER_CLASS_CTXT | BER_CONSTRUCT : BER_CLASS_CTXT) | (tag & 0x1F));
}

bool readExpectedByte(wStream* s, uint8_t expected)
{
    uint8_t byte;
    return s->tryReadUInt8(byte) && byte == expected;
}

} // namespace

bool ber_read_length(wStream* s, size_t* length)
{
    uint8_t byte;
    if (!s->tryReadUInt8(byte))
        return false;
    size_t value = byte;
    if (byte & 0x80) {
        if (byte == 0x81) {
            if (!s->tryReadUInt8(byte))
                return false;
            value = byte;
        } else if (byte == 0x82) {
            uint16_t word;
            if (!s->tryReadUInt16BE(word))
                return false;
            value = word;
        } else {
            return false;
        }
    }
    // Content that is not there is a short stream whatever the element.
    if (!s->require(value))
        return false;
    *length = value;
    return true;
}

size_t ber_write_length(wStream* s, size_t length)
{
    if (length < 0x80) {
        s->writeUInt8(uint8_t(length));
        return 1;
    }
    if (length < 0x100) {
        s->writeUInt8(0x81);
        s->writeUInt8(uint8_t(length));
        return 2;
    }
    if (length < 0x10000) {
        s->writeUInt8(0x82);
        s->writeUInt16BE(uint16_t(length));
        return 3;
    }
    if (length < 0x1000000) {
        s->writeUInt8(0x83);
        s->writeUInt8(uint8_t(length >> 16));
        s->writeUInt16BE(uint16_t(length));
        return 4;
    }
    s->writeUInt8(0x84);
    s->writeUInt32BE(uint32_t(length));
    return 5;
}

size_t ber_sizeof_length(size_t length)
{
    if (length < 0x80)
        return 1;
    if (length < 0x100)
        return 2;
    if (length < 0x10000)
        return 3;
    return length < 0x1000000 ? 4 : 5;
}

bool ber_read_universal_tag(wStream* s, uint8_t tag, bool constructed)
{
    return readExpectedByte(s, universalTag(tag, constructed));
}

size_t ber_write_universal_tag(wStream* s, uint8_t tag, bool constructed)
{
    s->writeUInt8(universalTag(tag, constructed));
    return 1;
}

bool ber_read_application_tag(wStream* s, uint8_t tag, size_t* length)
{
    if (tag > 30) {
        if (!readExpectedByte(s, BER_CLASS_APPL | BER_CONSTRUCT | 0x1F) || !readExpectedByte(s, tag))
            return false;
    } else if (!readExpectedByte(s, BER_CLASS_APPL | BER_CONSTRUCT | tag)) {
        return false;
    }
    return ber_read_length(s, length);
}

size_t ber_write_application_tag(wStream* s, uint8_t tag, size_t length)
{
    if (tag > 30) {
        s->writeUInt8(BER_CLASS_APPL | BER_CONSTRUCT | 0x1F);
        s->writeUInt8(tag);
        return 2 + ber_write_length(s, length);
    }
    s->writeUInt8(BER_CLASS_APPL | BER_CONSTRUCT | tag);
    return 1 + ber_write_length(s, length);
}

bool ber_read_contextual_tag(wStream* s, uint8_t tag, size_t* length, bool constructed)
{
    uint8_t byte;
    if (s->failed() || s->remainingLength() < 1)
        return false;
    s->tryPeekUInt8(byte);
    if (byte != contextualTag(tag, constructed))
        return false;
    s->seek(1);
    return ber_read_length(s, length);
}

size_t ber_write_contextual_tag(wStream* s, uint8_t tag, size_t length, bool constructed)
{
    s->writeUInt8(contextualTag(tag, constructed));
    return 1 + ber_write_length(s, length);
}

size_t ber_sizeof_contextual_tag(size_t length)
{
    return 1 + ber_sizeof_length(length);
}

bool ber_read_sequence_tag(wStream* s, size_t* length)
{
    return readExpectedByte(s, universalTag(BER_TAG_SEQUENCE_OF, true)) && ber_read_length(s, length);
}

size_t ber_write_sequence_tag(wStream* s, size_t length)
{
    s->writeUInt8(universalTag(BER_TAG_SEQUENCE, true));
    return 1 + ber_write_length(s, length);
}

size_t ber_sizeof_sequence(size_t length)
{
    return 1 + ber_sizeof_length(length) + length;
}

size_t ber_sizeof_sequence_tag(size_t length)
{
    return 1 + ber_sizeof_length(length);
}

bool ber_read_enumerated(wStream* s, uint8_t* enumerated, uint8_t count)
{
    size_t length;
    uint8_t value;
    if (!ber_read_universal_tag(s, BER_TAG_ENUMERATED, false) || !ber_read_length(s, &length) || length != 1
        || !s->tryReadUInt8(value) || value >= count)
        return false;
    *enumerated = value;
    return true;
}

size_t ber_write_enumerated(wStream* s, uint8_t enumerated, uint8_t)
{
    ber_write_universal_tag(s, BER_TAG_ENUMERATED, false);
    ber_write_length(s, 1);
    s->writeUInt8(enumerated);
    return 3;
}

bool ber_read_bit_string(wStream* s, size_t* length, uint8_t* padding)
{
    return ber_read_universal_tag(s, BER_TAG_BIT_STRING, false) && ber_read_length(s, length) && *length >= 1
        && s->tryReadUInt8(*padding);
}

bool ber_read_octet_string_tag(wStream* s, size_t* length)
{
    return ber_read_universal_tag(s, BER_TAG_OCTET_STRING, false) && ber_read_length(s, length);
}

size_t ber_write_octet_string(wStream* s, const uint8_t* data, size_t length)
{
    size_t written = ber_write_octet_string_tag(s, length);
    s->writeBytes(data, length);
    return written + length;
}

size_t ber_write_octet_string_tag(wStream* s, size_t length)
{
    ber_write_universal_tag(s, BER_TAG_OCTET_STRING, false);
    return 1 + ber_write_length(s, length);
}

size_t ber_sizeof_octet_string(size_t length)
{
    return 1 + ber_sizeof_length(length) + length;
}

bool ber_read_BOOL(wStream* s, bool* value)
{
    size_t length;
    uint8_t byte;
    if (!ber_read_universal_tag(s, BER_TAG_BOOLEAN, false) || !ber_read_length(s, &length) || length != 1
        || !s->tryReadUInt8(byte))
        return false;
    *value = byte != 0;
    return true;
}

size_t ber_write_BOOL(wStream* s, bool value)
{
    ber_write_universal_tag(s, BER_TAG_BOOLEAN, false);
    ber_write_length(s, 1);
    s->writeUInt8(value ? 0xFF : 0x00);
    return 3;
}

bool ber_read_integer(wStream* s, uint32_t* value)
{
    size_t length;
    if (!ber_read_integer_length(s, &length))
        return false;
    if (value == nullptr)
        return s->trySkip(length);
    if (length == 5 && s->peekUInt8() == 0) {
        s->seek(1);
        length = 4;
    }
    if (length >= 1 && length <= 4) {
        uint32_t result = 0;
        for (size_t i = 0; i < length; ++i)
            result = result << 8 | s->readUInt8();
        *value = result;
        return true;
    }
    if (length == 8)
        std::fprintf(stderr, "%s: should implement reading an 8 bytes integer\n", "ber_read_integer");
    else
        std::fprintf(stderr, "%s: should implement reading an integer with length=%zu\n", "ber_read_integer", length);
    return false;
}

size_t ber_write_integer(wStream* s, uint32_t value)
{
    size_t bytes = ber_sizeof_integer(value) - 2;
    ber_write_universal_tag(s, BER_TAG_INTEGER, false);
    ber_write_length(s, bytes);
    for (size_t i = bytes; i > 0; --i)
        s->writeUInt8(uint8_t(value >> (8 * (i - 1))));
    return bytes + 2;
}

size_t ber_sizeof_integer(uint32_t value)
{
    if (value < 0x80)
        return 3;
    if (value < 0x8000)
        return 4;
    return value < 0x800000 ? 5 : 6;
}

bool ber_read_integer_length(wStream* s, size_t* length)
{
    return ber_read_universal_tag(s, BER_TAG_INTEGER, false) && ber_read_length(s, length);
}
