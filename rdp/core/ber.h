// BER coders over a wStream at its position, for CredSSP, certificates, licensing and GCC. Readers check the
// bytes left before each byte through the stream's checked reader and return false on a mismatch or a short
// stream (which also marks the stream failed); a length that runs past the bytes left fails as well. Writers
// assume the caller made room and return the bytes they wrote.
#pragma once

#include <cstddef>
#include <cstdint>

class wStream;

inline constexpr uint8_t BER_CLASS_UNIV = 0x00;
inline constexpr uint8_t BER_CLASS_APPL = 0x40;
inline constexpr uint8_t BER_CLASS_CTXT = 0x80;
inline constexpr uint8_t BER_CONSTRUCT = 0x20;
inline constexpr uint8_t BER_TAG_BOOLEAN = 0x01;
inline constexpr uint8_t BER_TAG_INTEGER = 0x02;
inline constexpr uint8_t BER_TAG_BIT_STRING = 0x03;
inline constexpr uint8_t BER_TAG_OCTET_STRING = 0x04;
inline constexpr uint8_t BER_TAG_OBJECT_IDENTIFIER = 0x06;
inline constexpr uint8_t BER_TAG_ENUMERATED = 0x0A;
inline constexpr uint8_t BER_TAG_SEQUENCE = 0x10;
inline constexpr uint8_t BER_TAG_SEQUENCE_OF = 0x10;

// Definite lengths: short form, 0x81 n or 0x82 hh ll. The writer takes the longer forms 0x83 and 0x84 past
// 65535, which the reader refuses.
bool ber_read_length(wStream* s, size_t* length);
size_t ber_write_length(wStream* s, size_t length);
size_t ber_sizeof_length(size_t length);

bool ber_read_universal_tag(wStream* s, uint8_t tag, bool constructed);
size_t ber_write_universal_tag(wStream* s, uint8_t tag, bool constructed);

// 0x60 | tag below 31, else 0x7F and the tag byte; then the length.
bool ber_read_application_tag(wStream* s, uint8_t tag, size_t* length);
size_t ber_write_application_tag(wStream* s, uint8_t tag, size_t length);

// Optional elements are probed with it: on another tag, or at the end of the stream, the position stays on the
// tag and the stream is not marked failed.
bool ber_read_contextual_tag(wStream* s, uint8_t tag, size_t* length, bool constructed);
size_t ber_write_contextual_tag(wStream* s, uint8_t tag, size_t length, bool constructed);
size_t ber_sizeof_contextual_tag(size_t length);

bool ber_read_sequence_tag(wStream* s, size_t* length);
size_t ber_write_sequence_tag(wStream* s, size_t length);
// Tag, length and content.
size_t ber_sizeof_sequence(size_t length);
// Tag and length.
size_t ber_sizeof_sequence_tag(size_t length);

bool ber_read_enumerated(wStream* s, uint8_t* enumerated, uint8_t count);
size_t ber_write_enumerated(wStream* s, uint8_t enumerated, uint8_t count);

// The length counts the unused-bits byte that follows it, which lands in padding.
bool ber_read_bit_string(wStream* s, size_t* length, uint8_t* padding);

// Tag and length; the content is left to the caller.
bool ber_read_octet_string_tag(wStream* s, size_t* length);
size_t ber_write_octet_string(wStream* s, const uint8_t* data, size_t length);
size_t ber_write_octet_string_tag(wStream* s, size_t length);
size_t ber_sizeof_octet_string(size_t length);

// Read: any non-zero byte is true. Write: 0xFF for true.
bool ber_read_BOOL(wStream* s, bool* value);
size_t ber_write_BOOL(wStream* s, bool value);

// Up to four content bytes, big-endian, or five whose first is 0 (a positive value with its top bit set). With no
// value pointer the content is skipped whatever its length.
bool ber_read_integer(wStream* s, uint32_t* value);
// An unsigned value in 1 to 4 content bytes; 3 to 6 bytes written.
size_t ber_write_integer(wStream* s, uint32_t value);
size_t ber_sizeof_integer(uint32_t value);
// Tag and length; the content is left to the caller.
bool ber_read_integer_length(wStream* s, size_t* length);
