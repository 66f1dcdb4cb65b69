// ALIGNED PER coders over a wStream at its position, for the T.124 GCC conference data inside MCS. Readers check
// every byte through the stream's checked reader; writers assume the caller made room.
#pragma once

#include <cstddef>
#include <cstdint>

class wStream;

// Below 128 one byte, else ((length >> 8) | 0x80) and the low byte. A length past 0x7FFF has no form: false,
// nothing written.
bool per_read_length(wStream* s, uint16_t* length);
bool per_write_length(wStream* s, uint16_t length);

bool per_read_choice(wStream* s, uint8_t* choice);
void per_write_choice(wStream* s, uint8_t choice);
bool per_read_selection(wStream* s, uint8_t* selection);
void per_write_selection(wStream* s, uint8_t selection);
bool per_read_number_of_sets(wStream* s, uint8_t* number);
void per_write_number_of_sets(wStream* s, uint8_t number);
bool per_read_padding(wStream* s, size_t length);
void per_write_padding(wStream* s, size_t length);

// A length, then 1, 2 or 4 content bytes big-endian (3 is read as well).
bool per_read_integer(wStream* s, uint32_t* value);
void per_write_integer(wStream* s, uint32_t value);
// Two bytes big-endian plus min; a sum past 0xFFFF fails.
bool per_read_integer16(wStream* s, uint16_t* value, uint16_t min);
void per_write_integer16(wStream* s, uint16_t value, uint16_t min);

bool per_read_enumerated(wStream* s, uint8_t* enumerated, uint8_t count);
void per_write_enumerated(wStream* s, uint8_t enumerated, uint8_t count);

// The object identifiers of T.124: five content bytes, the first holding oid[0] and oid[1] as nibbles.
bool per_read_object_identifier(wStream* s, const uint8_t oid[6]);
void per_write_object_identifier(wStream* s, const uint8_t oid[6]);

void per_write_string(wStream* s, const uint8_t* bytes, size_t length);
// The length plus min must be length, and the bytes must equal the expected ones.
bool per_read_octet_string(wStream* s, const uint8_t* expected, size_t length, size_t min);
bool per_write_octet_string(wStream* s, const uint8_t* bytes, size_t length, size_t min);
// Skips a numeric string of length plus min digits, two digits a byte.
bool per_read_numeric_string(wStream* s, size_t min);
bool per_write_numeric_string(wStream* s, const uint8_t* text, size_t length, size_t min);
