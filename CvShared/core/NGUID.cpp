/*
 * Holds 16-byte identifiers and converts them to and from text, integers and raw bytes. The bytes
 * are stored in memory order, while the text shows the first three fields with their bytes
 * reversed. Formatting and parsing share kTextOrder and dashAfter, so text from string() parses
 * back to the same bytes; a change to either table or rule affects both directions.
 */
#include "CvShared/core/NGUID.h"

#include <cstring>

#include "CvShared/core/NData.h"
#include "CvShared/text/NASCII.h"

namespace {

// The order in which the text form shows the bytes: the three fields as numbers, then the rest.
constexpr int kTextOrder[16] = { 3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15 };
// Where a dash follows, counted in bytes written.
constexpr bool dashAfter(int written)
{
    // Gives groups of 8, 4, 4, 4 and 12 digits.
    return written == 4 || written == 6 || written == 8 || written == 10;
}

// Reads from the last byte down so that bytes[0] ends up lowest, whatever the host's byte order:
// 01 02 followed by zeros gives 0x0201.
uint64_t littleEndianWord(const uint8_t* bytes)
{
    uint64_t word = 0;
    for (int i = 7; i >= 0; --i)
        word = (word << 8) | bytes[i];
    return word;
}

NSmartPtr<NString> format(const uint8_t* bytes, bool braced)
{
    // Room for 32 digits, four dashes and two braces; no terminator is stored, as the length is
    // passed on.
    char16_t units[38];
    int n = 0;
    if (braced)
        units[n++] = u'{';
    for (int i = 0; i < 16; ++i) {
        // Stored bytes 00 01 02 03 at the front appear as "03020100".
        NHexDigits(bytes[kTextOrder[i]], &units[n], true);
        n += 2;
        if (dashAfter(i + 1))
            units[n++] = u'-';
    }
    if (braced)
        units[n++] = u'}';
    return NString::stringWithCharacters(units, size_t(n));
}

} // namespace

NGUID::NGUID(const uint8_t bytes[16])
{
    std::memcpy(m_bytes, bytes, 16);
}

NSmartPtr<NGUID> NGUID::createGUID()
{
    uint8_t bytes[16];
    // No time-seeded fallback: an identifier that others could guess is worse than none.
    if (NRandomBytes(bytes, sizeof bytes) != 0)
        return nullptr;
    return nMake<NGUID>(bytes);
}

NSmartPtr<NGUID> NGUID::guidWithInt(int32_t value)
{
    // The value fills the last four bytes, highest first, and the rest stay zero: 258 gives text
    // ending in "000000000102".
    uint8_t bytes[16] = {};
    uint32_t v = uint32_t(value);
    bytes[12] = uint8_t(v >> 24);
    bytes[13] = uint8_t(v >> 16);
    bytes[14] = uint8_t(v >> 8);
    bytes[15] = uint8_t(v);
    return nMake<NGUID>(bytes);
}

NSmartPtr<NGUID> NGUID::guidWithWords(uint64_t a, uint64_t b)
{
    uint8_t bytes[16];
    for (int i = 0; i < 8; ++i) {
        // Lowest byte first, so a = 1 sets bytes[0] and the text starts with "00000001".
        bytes[i] = uint8_t(a >> (8 * i));
        bytes[8 + i] = uint8_t(b >> (8 * i));
    }
    return nMake<NGUID>(bytes);
}

NSmartPtr<NGUID> NGUID::guidWithBytes(const uint8_t bytes[16])
{
    return nMake<NGUID>(bytes);
}

// Returns 0 on success and -1 otherwise. The result is gathered in a local array, so a failed
// parse leaves the caller's bytes untouched. The braced text from description() has 38 units and
// is refused.
int32_t NGUID::parseString(const NString* text, uint8_t bytes[16])
{
    if (text == nullptr)
        return -1;
    std::u16string_view units = text->view();
    size_t begin = 0;
    size_t end = units.size();
    while (begin < end && NIsSpace(units[begin]))
        ++begin;
    while (end > begin && NIsSpace(units[end - 1]))
        --end;
    // Exactly the plain form: 32 digits in pairs with four dashes at their places.
    if (end - begin != 36)
        return -1;
    size_t at = begin;
    uint8_t parsed[16];
    for (int i = 0; i < 16; ++i) {
        if (!NIsHexDigit(units[at]) || !NIsHexDigit(units[at + 1]))
            return -1;
        parsed[kTextOrder[i]] = NHexPairToByte(units[at], units[at + 1]);
        at += 2;
        // The index moves past a unit only where a dash is due, because the right side is skipped
        // otherwise. 32 digits and four dashes use exactly the 36 units checked above, so no read
        // runs past them.
        if (dashAfter(i + 1) && units[at++] != u'-')
            return -1;
    }
    std::memcpy(bytes, parsed, 16);
    return 0;
}

NSmartPtr<NGUID> NGUID::guidWithString(const NString* text)
{
    uint8_t bytes[16];
    if (parseString(text, bytes) != 0)
        return nullptr;
    return nMake<NGUID>(bytes);
}

NSmartPtr<NString> NGUID::string() const
{
    return format(m_bytes, false);
}

NSmartPtr<NData> NGUID::data() const
{
    return NData::dataWithBytes(m_bytes, 16);
}

bool NGUID::isEqual(const NObject* other) const
{
    const NGUID* guid = queryInterfaceAs<NGUID>(other);
    return guid != nullptr && std::memcmp(guid->m_bytes, m_bytes, 16) == 0;
}

uint64_t NGUID::hash() const
{
    // Folds all 16 bytes into 32 bits. Different identifiers can collide: any two equal halves
    // give 0, so isEqual must decide.
    uint64_t x = littleEndianWord(m_bytes) ^ littleEndianWord(m_bytes + 8);
    return (x ^ (x >> 32)) & 0xFFFFFFFFu;
}

NSmartPtr<NString> NGUID::description() const
{
    return format(m_bytes, true);
}

NSmartPtr<NObject> NGUID::copy() const
{
    return nMake<NGUID>(m_bytes);
}
