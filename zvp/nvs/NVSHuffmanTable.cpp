/*
 * Expands a Huffman table's 16 length counts and symbol list into lookup arrays, and holds the
 * default tables, quantiser steps and scan order that the tile decoder uses. The build hands out
 * the codes first, because the offsets, the largest codes and the 8-bit look-ahead are all
 * computed from them. A failed check returns at once and leaves the arrays as far as they were
 * filled, so a caller must test a table before relying on it.
 */
#include "zvp/nvs/NVSHuffmanTable.h"

#include <cstring>

#include "CvShared/core/NLogger.h"

namespace {

constexpr const char kTag[] = "NVS_Huffman";

} // namespace

bool NVSHuffmanTable::build(const uint8_t* bitsIn, const uint8_t* valuesIn, bool dc)
{
    // Only the pointers are kept: decoding still reads symbols through values for codes longer
    // than 8 bits, so both arrays must outlive this table.
    bits = bitsIn;
    values = valuesIn;
    uint8_t sizes[257];
    int32_t count = 0;
    for (int32_t l = 1; l <= 16; ++l) {
        // Checked before the inner loop writes, because sizes and codes have room for 256 symbols.
        if (count + bits[l] > 256) {
            NLog(kTag, nullptr, kNLogWarn, "bad huffman table 1!");
            return false;
        }
        for (int32_t i = 0; i < bits[l]; ++i)
            sizes[count++] = uint8_t(l);
    }
    sizes[count] = 0;

    uint32_t codes[256];
    // Codes of one length are consecutive, and moving to the next length appends a zero bit. With
    // the counts of kDCLumaBits, length 2 gets 00, then 1 << 1 = 2 starts length 3 with 010 to
    // 110, and 7 << 1 = 14 starts length 4 with 1110.
    uint32_t code = 0;
    int32_t p = 0;
    for (int32_t l = 1; l <= 16; ++l) {
        while (p < count && sizes[p] == l)
            codes[p++] = code++;
        // A length's codes may not use up all of its values: the all-ones code stays free.
        if (code >= (1u << l)) {
            NLog(kTag, nullptr, kNLogWarn, "bad huffman table 2!");
            return false;
        }
        code <<= 1;
    }

    p = 0;
    for (int32_t l = 1; l <= 16; ++l) {
        // The offset turns a code into its position in values. In the luma DC table the only code
        // of length 9 is 510 and stands at position 11, so the offset is 11 - 510 = -499 and the
        // largest code is 510.
        if (bits[l] != 0) {
            valOffset[l] = p - int32_t(codes[p]);
            p += bits[l];
            maxCode[l] = int32_t(codes[p - 1]);
        } else {
            valOffset[l] = 0;
            // No code is negative, so a length without codes can never match in the search.
            maxCode[l] = -1;
        }
    }
    maxCode[17] = 0xFFFFF;

    // A length of 0 marks a prefix that belongs to a code longer than 8 bits.
    std::memset(lookNbits, 0, sizeof lookNbits);
    std::memset(lookSym, 0, sizeof lookSym);
    p = 0;
    for (int32_t l = 1; l <= 8; ++l) {
        for (int32_t i = 0; i < bits[l]; ++i, ++p) {
            // A short code owns every byte that begins with it. Code 010 of length 3 fills entries
            // 64 to 95 (2 << 5, then 32 in a row). The range check above keeps first + n below
            // 256.
            uint32_t first = codes[p] << (8 - l);
            for (uint32_t n = 0; n < (1u << (8 - l)); ++n) {
                lookNbits[first + n] = l;
                lookSym[first + n] = values[p];
            }
        }
    }

    // A DC symbol is the bit count of the value that follows, and the decoder reads at most 15
    // such bits.
    if (dc) {
        for (int32_t i = 0; i < count; ++i) {
            if (values[i] > 15) {
                NLog(kTag, nullptr, kNLogWarn, "bad huffman table 3!");
                return false;
            }
        }
    }
    return true;
}

namespace nvstables {

const uint8_t kDCLumaBits[17] = { 0, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0 };
const uint8_t kDCLumaValues[12] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 };
const uint8_t kDCChromaBits[17] = { 0, 0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0 };
const uint8_t kDCChromaValues[12] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 };
// An AC symbol holds a run of zeros in its high four bits and the size of the next value in its
// low four: 0x11 is one zero, then a 1-bit value. The counts add up to the 162 symbols; the last
// one, 0x7d, puts 125 of them at length 16.
const uint8_t kACLumaBits[17] = { 0, 0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d };
const uint8_t kACLumaValues[162] = {
    0x01,
    0x02,
    0x03,
    0x00,
    0x04,
    0x11,
    0x05,
    0x12,
    0x21,
    0x31,
    0x41,
    0x06,
    0x13,
    0x51,
    0x61,
    0x07,
    0x22,
    0x71,
    0x14,
    0x32,
    0x81,
    0x91,
    0xa1,
    0x08,
    0x23,
    0x42,
    0xb1,
    0xc1,
    0x15,
    0x52,
    0xd1,
    0xf0,
    0x24,
    0x33,
    0x62,
    0x72,
    0x82,
    0x09,
    0x0a,
    0x16,
    0x17,
    0x18,
    0x19,
    0x1a,
    0x25,
    0x26,
    0x27,
    0x28,
    0x29,
    0x2a,
    0x34,
    0x35,
    0x36,
    0x37,
    0x38,
    0x39,
    0x3a,
    0x43,
    0x44,
    0x45,
    0x46,
    0x47,
    0x48,
    0x49,
    0x4a,
    0x53,
    0x54,
    0x55,
    0x56,
    0x57,
    0x58,
    0x59,
    0x5a,
    0x63,
    0x64,
    0x65,
    0x66,
    0x67,
    0x68,
    0x69,
    0x6a,
    0x73,
    0x74,
    0x75,
    0x76,
    0x77,
    0x78,
    0x79,
    0x7a,
    0x83,
    0x84,
    0x85,
    0x86,
    0x87,
    0x88,
    0x89,
    0x8a,
    0x92,
    0x93,
    0x94,
    0x95,
    0x96,
    0x97,
    0x98,
    0x99,
    0x9a,
    0xa2,
    0xa3,
    0xa4,
    0xa5,
    0xa6,
    0xa7,
    0xa8,
    0xa9,
    0xaa,
    0xb2,
    0xb3,
    0xb4,
    0xb5,
    0xb6,
    0xb7,
    0xb8,
    0xb9,
    0xba,
    0xc2,
    0xc3,
    0xc4,
    0xc5,
    0xc6,
    0xc7,
    0xc8,
    0xc9,
    0xca,
    0xd2,
    0xd3,
    0xd4,
    0xd5,
    0xd6,
    0xd7,
    0xd8,
    0xd9,
    0xda,
    0xe1,
    0xe2,
    0xe3,
    0xe4,
    0xe5,
    0xe6,
    0xe7,
    0xe8,
    0xe9,
    0xea,
    0xf1,
    0xf2,
    0xf3,
    0xf4,
    0xf5,
    0xf6,
    0xf7,
    0xf8,
    0xf9,
    0xfa,
};
const uint8_t kACChromaBits[17] = { 0, 0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77 };
const uint8_t kACChromaValues[162] = {
    0x00,
    0x01,
    0x02,
    0x03,
    0x11,
    0x04,
    0x05,
    0x21,
    0x31,
    0x06,
    0x12,
    0x41,
    0x51,
    0x07,
    0x61,
    0x71,
    0x13,
    0x22,
    0x32,
    0x81,
    0x08,
    0x14,
    0x42,
    0x91,
    0xa1,
    0xb1,
    0xc1,
    0x09,
    0x23,
    0x33,
    0x52,
    0xf0,
    0x15,
    0x62,
    0x72,
    0xd1,
    0x0a,
    0x16,
    0x24,
    0x34,
    0xe1,
    0x25,
    0xf1,
    0x17,
    0x18,
    0x19,
    0x1a,
    0x26,
    0x27,
    0x28,
    0x29,
    0x2a,
    0x35,
    0x36,
    0x37,
    0x38,
    0x39,
    0x3a,
    0x43,
    0x44,
    0x45,
    0x46,
    0x47,
    0x48,
    0x49,
    0x4a,
    0x53,
    0x54,
    0x55,
    0x56,
    0x57,
    0x58,
    0x59,
    0x5a,
    0x63,
    0x64,
    0x65,
    0x66,
    0x67,
    0x68,
    0x69,
    0x6a,
    0x73,
    0x74,
    0x75,
    0x76,
    0x77,
    0x78,
    0x79,
    0x7a,
    0x82,
    0x83,
    0x84,
    0x85,
    0x86,
    0x87,
    0x88,
    0x89,
    0x8a,
    0x92,
    0x93,
    0x94,
    0x95,
    0x96,
    0x97,
    0x98,
    0x99,
    0x9a,
    0xa2,
    0xa3,
    0xa4,
    0xa5,
    0xa6,
    0xa7,
    0xa8,
    0xa9,
    0xaa,
    0xb2,
    0xb3,
    0xb4,
    0xb5,
    0xb6,
    0xb7,
    0xb8,
    0xb9,
    0xba,
    0xc2,
    0xc3,
    0xc4,
    0xc5,
    0xc6,
    0xc7,
    0xc8,
    0xc9,
    0xca,
    0xd2,
    0xd3,
    0xd4,
    0xd5,
    0xd6,
    0xd7,
    0xd8,
    0xd9,
    0xda,
    0xe2,
    0xe3,
    0xe4,
    0xe5,
    0xe6,
    0xe7,
    0xe8,
    0xe9,
    0xea,
    0xf2,
    0xf3,
    0xf4,
    0xf5,
    0xf6,
    0xf7,
    0xf8,
    0xf9,
    0xfa,
};
const uint8_t kLumaQuant[64] = {
    16, 11, 10, 16, 24, 40, 51, 61, //
    12, 12, 14, 19, 26, 58, 60, 55, //
    14, 13, 16, 24, 40, 57, 69, 56, //
    14, 17, 22, 29, 51, 87, 80, 62, //
    18, 22, 37, 56, 68, 109, 103, 77, //
    24, 35, 55, 64, 81, 104, 113, 92, //
    49, 64, 78, 87, 103, 121, 120, 101, //
    72, 92, 95, 98, 112, 100, 103, 99, //
};
const uint8_t kChromaQuant[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, //
    18, 21, 26, 66, 99, 99, 99, 99, //
    24, 26, 56, 99, 99, 99, 99, 99, //
    47, 66, 99, 99, 99, 99, 99, 99, //
    99, 99, 99, 99, 99, 99, 99, 99, //
    99, 99, 99, 99, 99, 99, 99, 99, //
    99, 99, 99, 99, 99, 99, 99, 99, //
    99, 99, 99, 99, 99, 99, 99, 99, //
};
// Position 1 maps to 8, the first horizontal frequency, and position 2 to 1, the first vertical
// one. The 16 entries after position 63 repeat 63, so an index up to 79 stays inside a block.
const uint8_t kZigZag[80] = {
    0, 8, 1, 2, 9, 16, 24, 17, 10, 3, 4, 11, 18, 25, 32, 40, 33, 26, 19, 12, 5, 6, 13, 20, 27, 34, 41, 48, 56, 49, 42,
    35, 28, 21, 14, 7, 15, 22, 29, 36, 43, 50, 57, 58, 51, 44, 37, 30, 23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54,
    61, 62, 55, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, //
};

} // namespace nvstables
