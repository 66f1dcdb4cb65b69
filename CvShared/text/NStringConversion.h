// What strings need of the platform text services: bytes in an encoding to UTF-16 and back,
// case mapping, normalisation and case-blind comparison (ICU beneath).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "CvShared/text/NString.h"

// Appends the units of the bytes; false (and `out` unchanged) when they do not convert.
bool NStringDecodeBytes(const void* bytes, size_t length, NStringEncoding encoding, std::u16string& out);
// Appends the bytes of the units; false (and `out` unchanged) when a character cannot be
// represented. A byte-order mark is written for encoding 10 only when asked for.
bool NStringEncodeUnits(
    std::u16string_view units, NStringEncoding encoding, std::string& out, bool byteOrderMark = false);

enum class NStringCaseMapping { Lower, Upper, Fold };
// Full case mapping with the current locale (folding is locale-free).
std::u16string NStringMapCase(std::u16string_view units, NStringCaseMapping mapping);

enum class NStringNormalization { NFC, NFD, NFKC, NFKD };
std::u16string NStringNormalize(std::u16string_view units, NStringNormalization form);

// -1, 0 or 1, comparing full case folds in UTF-16 order.
int NStringCaseInsensitiveCompare(std::u16string_view a, std::u16string_view b);
// The simple case fold of one code point.
char32_t NStringFoldCodePoint(char32_t codePoint);
// Unicode White_Space.
bool NStringIsWhitespace(char32_t codePoint);
