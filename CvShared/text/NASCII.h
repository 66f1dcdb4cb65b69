// ASCII character tests and conversions of the foundation's text parsers. A letter is an
// ASCII letter; every function takes a character code of any width.
#pragma once

#include <cstdint>

inline bool NIsPrintableASCII(uint32_t c)
{
    return c >= 32 && c < 127;
}

inline bool NIsASCIILetter(uint32_t c)
{
    uint32_t upper = c & ~uint32_t(0x20);
    return upper >= 'A' && upper <= 'Z';
}

inline bool NIsDigit(uint32_t c)
{
    return c >= '0' && c <= '9';
}

inline bool NIsASCIIAlphanumeric(uint32_t c)
{
    return NIsDigit(c) || NIsASCIILetter(c);
}

inline bool NIsSpace(uint32_t c)
{
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

inline bool NIsHexDigit(uint32_t c)
{
    return NIsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

inline bool NIsUpper(uint32_t c)
{
    return c >= 'A' && c <= 'Z';
}

inline bool NIsLower(uint32_t c)
{
    return c >= 'a' && c <= 'z';
}

// '0'..'9' give 0..9, letters 10..35, anything else 0xFFFFFFFF.
inline uint32_t NDigitValue(uint32_t c)
{
    if (NIsDigit(c))
        return c - '0';
    if (NIsUpper(c))
        return c - 'A' + 10;
    if (NIsLower(c))
        return c - 'a' + 10;
    return 0xFFFFFFFFu;
}

inline bool NIsDigitInBase(uint32_t c, uint32_t base)
{
    if (NIsDigit(c))
        return true;
    return NIsASCIILetter(c) && NDigitValue(c) < base;
}

inline char16_t NToUpper(uint32_t c)
{
    return char16_t(NIsLower(c) ? c - 0x20 : c);
}

inline char16_t NToLower(uint32_t c)
{
    return char16_t(NIsUpper(c) ? c + 0x20 : c);
}

// Meant for characters already checked with NIsHexDigit.
inline uint32_t NHexDigitValue(uint32_t c)
{
    if (NIsDigit(c))
        return c - '0';
    return (c | 0x20) - 'a' + 10;
}

// The value of a hexadecimal digit, or -1 for any other character.
inline int NHexDigitValueOrNone(uint32_t c)
{
    return NIsHexDigit(c) ? int(NHexDigitValue(c)) : -1;
}

inline uint8_t NHexPairToByte(uint32_t high, uint32_t low)
{
    return uint8_t((NHexDigitValue(high) << 4) | NHexDigitValue(low));
}

template <class Unit> inline void NHexDigits(uint8_t byte, Unit* out, bool upperCase)
{
    const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    out[0] = Unit(digits[byte >> 4]);
    out[1] = Unit(digits[byte & 0x0F]);
}

// Units before the first zero unit, at most maximum.
inline uint64_t NUTF16Length(const char16_t* units, uint64_t maximum)
{
    uint64_t n = 0;
    while (n < maximum && units[n] != 0)
        ++n;
    return n;
}
