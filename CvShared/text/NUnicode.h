// The plain UTF-8, UTF-16 and UTF-32 converters beneath strings, the formatter and the text
// outputs. Destinations are sized by the caller: one unit per byte for NUTF8ToUTF16, six bytes
// per unit for NUTF16ToUTF8.
#pragma once

#include <cstddef>
#include <cstdint>

// Bytes of the sequence a lead byte starts (1 to 6); -1 for a continuation byte, 0xFE and 0xFF.
int NUTF8SequenceLength(uint8_t lead);

// Decode UTF-8; false when any byte sequence is invalid. Overlong forms, encoded surrogates
// and values above U+10FFFF are invalid. The count written is reported through `written`.
bool NUTF8ToUTF16(char16_t* destination, const char* bytes, size_t byteCount, size_t* written);
bool NUTF8ToUTF32(char32_t* destination, const char* bytes, size_t byteCount, size_t* written);

// Decodes the one sequence at the start of the bytes: its length, or 0 when it is invalid
// (cut off, overlong, a surrogate or above U+10FFFF).
size_t NUTF8DecodeOne(const uint8_t* bytes, size_t available, char32_t* codePoint);

// Stops at a lone surrogate, or at the first non-ASCII unit when that is not allowed; true
// when every unit was converted.
bool NUTF16ToUTF8(
    char* destination, const char16_t* units, size_t count, size_t* consumed, size_t* written, bool allowNonASCII);
// The same, one character at a time on every processor (what the block encoder must agree with).
bool NUTF16ToUTF8Plain(
    char* destination, const char16_t* units, size_t count, size_t* consumed, size_t* written, bool allowNonASCII);

// Writes 1 to 6 bytes at the position and advances it; false for 0x80000000 and above.
bool NUTF32ToUTF8(uint32_t codePoint, char* destination, size_t* position);

// Characters in the UTF-8 bytes, -1 when they are not valid UTF-8.
int64_t NUTF8CharacterCount(const char* bytes, size_t byteCount);
