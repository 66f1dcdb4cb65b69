/*
 * Computes both checksums a byte at a time with lookup tables built at compile time. The top byte
 * of the register, XORed with the input byte, selects the entry that is folded into the register
 * shifted left by eight.
 */
#include "CvShared/io/NCRC.h"

#include <array>

#include "CvShared/core/NClassFactory.h"

N_REGISTER_CLASS(NCRC, NCRC)

namespace {

// Most significant bit first, no reflection: entry i is the register after shifting byte i through.
template <class Word, Word kPolynomial> constexpr std::array<Word, 256> makeTable()
{
    constexpr int kTopShift = sizeof(Word) * 8 - 1;
    std::array<Word, 256> table {};
    for (uint32_t i = 0; i < 256; ++i) {
        // Places the byte at the top of the register. Entry 1 reaches the top bit after seven
        // shifts, so the eighth leaves the polynomial itself.
        Word crc = Word(i << (kTopShift - 7));
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> kTopShift) & 1 ? Word((crc << 1) ^ kPolynomial) : Word(crc << 1);
        table[i] = crc;
    }
    return table;
}

constexpr auto kCRC32Table = makeTable<uint32_t, 0x04C11DB7u>();
constexpr auto kCRC16Table = makeTable<uint16_t, 0x8005u>();

} // namespace

NSmartPtr<NCRC> NCRC::shared()
{
    return NClassFactory::singletonOf<NCRC>();
}

uint32_t NCRC::crc32(const void* bytes, int32_t length)
{
    // There is no final inversion, so a zero or negative length returns 0xFFFFFFFF.
    uint32_t crc = 0xFFFFFFFFu;
    const auto* p = static_cast<const uint8_t*>(bytes);
    for (int32_t i = 0; i < length; ++i)
        crc = kCRC32Table[((crc >> 24) ^ p[i]) & 0xFF] ^ (crc << 8);
    return crc;
}

uint16_t NCRC::crc16(const void* bytes, uint32_t length)
{
    // Agrees with the general path, where 0xFFFF ^ 0xFFFF is also 0.
    if (length == 0)
        return 0;
    uint16_t crc = 0xFFFF;
    const auto* p = static_cast<const uint8_t*>(bytes);
    for (uint32_t i = 0; i < length; ++i)
        crc = uint16_t((crc << 8) ^ kCRC16Table[((crc >> 8) ^ p[i]) & 0xFF]);
    return uint16_t(crc ^ 0xFFFF);
}
