/*
 * Encrypts or decrypts single 8-byte blocks with a key schedule prepared beforehand. NDESSetKey
 * turns the key into sixteen packed subkeys, and NDESCryptBlock runs the same rounds for both
 * directions, because only the order of the subkeys differs. The S-boxes and the permutation P are
 * merged at compile time, so a round comes down to eight table lookups. A context must be filled
 * by NDESSetKey or NDESUseKey before a block is processed.
 */
#include "CvShared/io/NDES.h"

#include <array>
#include <cstring>

namespace {

// Tables of FIPS 46-3, bit positions counted from 1 at the most significant bit.
constexpr uint8_t kInitialPermutation[64] = { 58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4, 62, 54, 46,
    38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8, 57, 49, 41, 33, 25, 17, 9, 1, 59, 51, 43, 35, 27, 19, 11, 3, 61,
    53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7 };

// Inverse of the initial permutation: that one moves bit 58 to place 1, and entry 58 here is 1's
// place, which moves it back.
constexpr uint8_t kFinalPermutation[64] = { 40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31, 38, 6, 46, 14,
    54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29, 36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27, 34, 2,
    42, 10, 50, 18, 58, 26, 33, 1, 41, 9, 49, 17, 57, 25 };

// The first 28 entries form the left key half, the last 28 the right. Multiples of 8 do not occur,
// so one bit of each key byte is unused; with the bit order of NDESSetKey that is the top bit.
constexpr uint8_t kPermutedChoice1[56]
    = { 57, 49, 41, 33, 25, 17, 9, 1, 58, 50, 42, 34, 26, 18, 10, 2, 59, 51, 43, 35, 27, 19, 11, 3, 60, 52, 44, 36, 63,
          55, 47, 39, 31, 23, 15, 7, 62, 54, 46, 38, 30, 22, 14, 6, 61, 53, 45, 37, 29, 21, 13, 5, 28, 20, 12, 4 };

constexpr uint8_t kPermutedChoice2[48] = { 14, 17, 11, 24, 1, 5, 3, 28, 15, 6, 21, 10, 23, 19, 12, 4, 26, 8, 16, 7, 27,
    20, 13, 2, 41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32 };

// Cumulative left rotations of the two key halves before each round.
constexpr uint8_t kRotations[16] = { 1, 2, 4, 6, 8, 10, 12, 14, 15, 17, 19, 21, 23, 25, 27, 28 };

constexpr uint8_t kPermutation[32] = { 16, 7, 20, 21, 29, 12, 28, 17, 1, 15, 23, 26, 5, 18, 31, 10, 2, 8, 24, 14, 32,
    27, 3, 9, 19, 13, 30, 6, 22, 11, 4, 25 };

constexpr uint8_t kSBoxes[8][64] = {
    { 14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7, 0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8, 4, 1,
        14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0, 15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13 },
    { 15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10, 3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5, 0, 14,
        7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15, 13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9 },
    { 10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8, 13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1, 13, 6,
        4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7, 1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12 },
    { 7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15, 13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9, 10, 6,
        9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4, 3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14 },
    { 2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9, 14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6, 4, 2,
        1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14, 11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3 },
    { 12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11, 10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8, 9, 14,
        15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6, 4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13 },
    { 4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1, 13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6, 1, 4,
        11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2, 6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12 },
    { 13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7, 1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2, 7, 11,
        4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8, 2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11 }
};

constexpr uint64_t bitAt(uint64_t value, int position, int width)
{
    return (value >> (width - position)) & 1;
}

constexpr uint64_t permute(uint64_t value, const uint8_t* table, int count, int inputWidth)
{
    uint64_t result = 0;
    for (int i = 0; i < count; ++i)
        result = (result << 1) | bitAt(value, table[i], inputWidth);
    return result;
}

// Each S-box combined with the permutation P: the round function's output for one 6-bit group,
// indexed by the raw group value (row from its outer bits, column from its inner four).
constexpr std::array<std::array<uint32_t, 64>, 8> makeSPTables()
{
    std::array<std::array<uint32_t, 64>, 8> tables {};
    for (int box = 0; box < 8; ++box) {
        for (int group = 0; group < 64; ++group) {
            // Group 27 is 011011 in binary: the outer bits 0 and 1 give row 1, the inner 1101
            // gives column 13, and the first box holds 5 there.
            int row = ((group >> 4) & 2) | (group & 1);
            int column = (group >> 1) & 15;
            // Box 0 fills the top four bits of the 32-bit word and box 7 the lowest four, the
            // layout that P takes as input.
            uint64_t sOutput = uint64_t(kSBoxes[box][row * 16 + column]) << (28 - 4 * box);
            tables[box][group] = uint32_t(permute(sOutput, kPermutation, 32, 32));
        }
    }
    return tables;
}

constexpr auto kSPTables = makeSPTables();

uint32_t rotateLeft28(uint32_t half, int count)
{
    // The mask drops what spilled past bit 27. With count 28, the last rotation, it leaves the
    // half unchanged.
    return ((half << count) | (half >> (28 - count))) & 0x0FFFFFFF;
}

uint32_t rotateLeft32(uint32_t value, int count)
{
    // roundFunction passes -1 for group 0; the mask makes that 31, a rotation right by one.
    count &= 31;
    // A zero count returns early because shifting a 32-bit value by 32 is undefined.
    return count == 0 ? value : (value << count) | (value >> (32 - count));
}

// Packs a round's 48 key bits as eight 6-bit groups, four per word, one group per byte.
void NDESCookKey(uint64_t subkey, uint64_t* words)
{
    words[0] = 0;
    words[1] = 0;
    for (int group = 0; group < 8; ++group) {
        uint64_t bits = (subkey >> (42 - 6 * group)) & 63;
        // Group 5, for example, is cut from bits 12 to 17 of the subkey and stored in words[1]
        // from bit 8. The words must start at zero because the groups are ORed in.
        words[group / 4] |= bits << (8 * (group % 4));
    }
}

uint32_t roundFunction(uint32_t right, const uint64_t* words)
{
    uint32_t output = 0;
    for (int group = 0; group < 8; ++group) {
        // Expansion E: group i takes bits 4i to 4i+5 of the half, wrapping around.
        uint32_t expanded = (rotateLeft32(right, 4 * group - 1) >> 26) & 63;
        uint32_t key = uint32_t(words[group / 4] >> (8 * (group % 4))) & 63;
        // P sends each box to its own four output bits, so OR joins the eight results without
        // overlap.
        output |= kSPTables[group][expanded ^ key];
    }
    return output;
}

uint64_t readBigEndian64(const uint8_t* bytes)
{
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

} // namespace

void NDESSetKey(NDESContext* context, const uint8_t key[8], int32_t direction)
{
    uint64_t chosen = 0;
    for (int i = 0; i < 56; ++i) {
        // Entry 57 becomes position 56, the lowest bit of key[7].
        int position = kPermutedChoice1[i] - 1;
        chosen = (chosen << 1) | ((key[position / 8] >> (position % 8)) & 1);
    }
    uint32_t left = uint32_t(chosen >> 28) & 0x0FFFFFFF;
    uint32_t right = uint32_t(chosen) & 0x0FFFFFFF;
    for (int round = 0; round < 16; ++round) {
        // Each round rotates the original halves, not the previous round's, because the counts are
        // cumulative.
        uint64_t halves
            = (uint64_t(rotateLeft28(left, kRotations[round])) << 28) | rotateLeft28(right, kRotations[round]);
        uint64_t subkey = permute(halves, kPermutedChoice2, 48, 56);
        // Decryption needs the subkeys in reverse: the first goes to slot 15, words 30 and 31. Any
        // direction other than kNDESDecrypt gives the encryption order.
        int slot = direction == kNDESDecrypt ? 15 - round : round;
        NDESCookKey(subkey, &context->m_schedule[2 * slot]);
    }
}

void NDESCryptBlock(const NDESContext* context, const uint8_t input[8], uint8_t output[8])
{
    // The whole input is read before any output is written, which lets both point to the same
    // block.
    uint64_t block = permute(readBigEndian64(input), kInitialPermutation, 64, 64);
    uint32_t left = uint32_t(block >> 32);
    uint32_t right = uint32_t(block);
    for (int round = 0; round < 16; ++round) {
        uint32_t next = left ^ roundFunction(right, &context->m_schedule[2 * round]);
        left = right;
        right = next;
    }
    // The halves swap once more before the final permutation.
    uint64_t preOutput = (uint64_t(right) << 32) | left;
    uint64_t result = permute(preOutput, kFinalPermutation, 64, 64);
    for (int i = 7; i >= 0; --i) {
        output[i] = uint8_t(result);
        result >>= 8;
    }
}

void NDESUseKey(NDESContext* context, const uint64_t schedule[32])
{
    // The size comes from the context's array, since the schedule parameter is really a pointer.
    // The caller supplies all 32 words, and their order fixes the direction.
    std::memcpy(context->m_schedule, schedule, sizeof(context->m_schedule));
}

void NDESCopyKey(const NDESContext* context, uint64_t schedule[32])
{
    std::memcpy(schedule, context->m_schedule, sizeof(context->m_schedule));
}
