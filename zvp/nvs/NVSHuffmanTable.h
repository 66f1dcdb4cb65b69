// A Huffman table of the NVS tile codec in its derived form: canonical codes from the 16 counts of
// code lengths, the largest code of each length for codes longer than 8 bits and an 8-bit look-ahead
// for the rest. The two byte arrays are borrowed from the owner.
#pragma once

#include <cstdint>

class NVSHuffmanTable {
public:
    // bits: 17 bytes (byte 0 unused, byte l = number of codes of length l); values: 256 bytes. A DC
    // table's symbols must be below 16. False (after a warning) when the table is malformed; the
    // derived arrays are then unusable.
    bool build(const uint8_t* bits, const uint8_t* values, bool dc);

    int32_t maxCode[18] = {};
    int32_t valOffset[17] = {};
    const uint8_t* bits = nullptr;
    const uint8_t* values = nullptr;
    int32_t lookNbits[256] = {};
    uint8_t lookSym[256] = {};
};

// The tables of ITU T.81 Annex K.3 in the 17-byte form, with their values.
namespace nvstables {
extern const uint8_t kDCLumaBits[17];
extern const uint8_t kDCLumaValues[12];
extern const uint8_t kDCChromaBits[17];
extern const uint8_t kDCChromaValues[12];
extern const uint8_t kACLumaBits[17];
extern const uint8_t kACLumaValues[162];
extern const uint8_t kACChromaBits[17];
extern const uint8_t kACChromaValues[162];
// Annex K.1 and K.2, as printed (row by row).
extern const uint8_t kLumaQuant[64];
extern const uint8_t kChromaQuant[64];
// Zig-zag position to storage index (8 x horizontal + vertical frequency).
extern const uint8_t kZigZag[80];
} // namespace nvstables
