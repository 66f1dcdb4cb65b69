// UTF-8, UTF-16 and UTF-32 conversion for the RDP stack, which speaks UTF-16LE on the wire and UTF-8 inside
// the program. The core converters follow the Unicode Standard's conversion rules; the Windows-style forms
// count, convert and allocate on top of them. Every caller in this program converts strictly.
#pragma once

#include <cstddef>
#include <cstdint>

enum ConversionResult : int {
    conversionOK = 0,
    sourceExhausted = 1, // the source ends inside a sequence
    targetExhausted = 2, // no room for the next character; the source stops before it
    sourceIllegal = 3, // ill-formed source (strict mode)
};

enum ConversionFlags : int {
    strictConversion = 0, // stop at the first ill-formed input
    lenientConversion = 1, // write U+FFFD in its place
};

// The core converters move *sourceStart and *targetStart past the last complete character. With no target
// (targetStart null) they only count, adding the units or bytes they would write to *counted.
ConversionResult convertUTF8toUTF16(const uint8_t** sourceStart, const uint8_t* sourceEnd, char16_t** targetStart,
    char16_t* targetEnd, ConversionFlags flags, size_t* counted = nullptr);
ConversionResult convertUTF16toUTF8(const char16_t** sourceStart, const char16_t* sourceEnd, uint8_t** targetStart,
    uint8_t* targetEnd, ConversionFlags flags, size_t* counted = nullptr);
ConversionResult convertUTF8toUTF32(const uint8_t** sourceStart, const uint8_t* sourceEnd, char32_t** targetStart,
    char32_t* targetEnd, ConversionFlags flags, size_t* counted = nullptr);
ConversionResult convertUTF32toUTF8(const char32_t** sourceStart, const char32_t* sourceEnd, uint8_t** targetStart,
    uint8_t* targetEnd, ConversionFlags flags, size_t* counted = nullptr);
ConversionResult convertUTF16toUTF32(const char16_t** sourceStart, const char16_t* sourceEnd, char32_t** targetStart,
    char32_t* targetEnd, ConversionFlags flags, size_t* counted = nullptr);
ConversionResult convertUTF32toUTF16(const char32_t** sourceStart, const char32_t* sourceEnd, char16_t** targetStart,
    char16_t* targetEnd, ConversionFlags flags, size_t* counted = nullptr);

// The Unicode Standard's table of well-formed sequences, for a sequence of 1 to 4 bytes.
bool isLegalUTF8(const uint8_t* source, int length);

// The code page and flags are ignored (callers pass 65001, UTF-8). A length of -1 means zero-terminated, the
// terminator converted too. A target size of 0 asks for the size only. The result is the number of units
// (bytes) produced or needed, up to the first ill-formed or cut-off character; 0 for an empty source.
int multiByteToWide(
    uint32_t codePage, uint32_t flags, const char* source, int sourceLength, char16_t* target, int targetSize);
int wideToMultiByte(
    uint32_t codePage, uint32_t flags, const char16_t* source, int sourceLength, char* target, int targetSize);

// Convert into *target, allocating it (std::malloc) when targetSize is 0 or *target is null. An allocated target
// always holds one zeroed unit (byte) past the converted ones, so it is terminated also for an explicit length.
// The result is the unit (byte) count, or 0 when the source is not converted whole.
int multiByteToWideAlloc(
    uint32_t codePage, uint32_t flags, const char* source, int sourceLength, char16_t** target, int targetSize);
int wideToMultiByteAlloc(
    uint32_t codePage, uint32_t flags, const char16_t* source, int sourceLength, char** target, int targetSize);
