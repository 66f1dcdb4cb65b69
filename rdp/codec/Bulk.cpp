#include "rdp/codec/Bulk.h"

#include <cstdlib>
#include <cstring>

#include "CvShared/core/NLogger.h"

namespace {

const char* const kTag = "mmpc_dec";

// Bits most significant first out of a 64-bit window refilled byte by byte; never reads past the input.
struct MsbBits {
    const uint8_t* src;
    size_t length;
    size_t next = 0;
    uint64_t window = 0;
    int count = 0;

    void refill()
    {
        while (count <= 56 && next < length) {
            window |= uint64_t(src[next++]) << (56 - count);
            count += 8;
        }
    }
    uint32_t peek(int n) const { return uint32_t(window >> (64 - n)); }
    void skip(int n)
    {
        window <<= n;
        count -= n;
    }
    uint32_t take(int n)
    {
        uint32_t v = peek(n);
        skip(n);
        return v;
    }
};

// The flags before decoding for both MPPC types; false when an uncompressed payload does not fit.
void mppcFlags(BulkDecompressor* dec, uint32_t flags, uint32_t* outOffset)
{
    if (flags & PACKET_AT_FRONT) {
        dec->historyPos = dec->history;
        *outOffset = 0;
    }
    if (flags & PACKET_FLUSHED) {
        std::memset(dec->history, 0, kBulkHistorySize);
        dec->historyPos = dec->history;
        *outOffset = 0;
    }
}

bool storeRaw(BulkDecompressor* dec, const uint8_t* src, int srcLen, uint32_t* outLength)
{
    const size_t used = size_t(dec->historyPos - dec->history);
    if (srcLen < 0 || size_t(srcLen) > kBulkHistorySize - used)
        return false;
    if (srcLen > 0)
        std::memcpy(dec->historyPos, src, size_t(srcLen));
    dec->historyPos += srcLen;
    *outLength = uint32_t(srcLen);
    return true;
}

// Forward byte copy out of the ring; the caller has checked that the destination stays inside the history.
inline void ringCopy(uint8_t* history, size_t pos, uint32_t offset, uint32_t length)
{
    size_t from = (pos + kBulkHistorySize - offset) & (kBulkHistorySize - 1);
    if (from + length <= pos) { // no wrap: the usual case
        if (offset >= length) {
            std::memcpy(history + pos, history + from, length);
            return;
        }
        uint8_t* out = history + pos;
        const uint8_t* in = history + from;
        for (uint32_t i = 0; i < length; ++i) // overlapping: repeats the last offset bytes
            out[i] = in[i];
        return;
    }
    for (uint32_t i = 0; i < length; ++i) {
        history[pos + i] = history[from];
        from = (from + 1) & (kBulkHistorySize - 1);
    }
}

int decompressMppc(BulkDecompressor* dec, const uint8_t* src, int srcLen, uint32_t flags, uint32_t* outOffset,
    uint32_t* outLength, bool big)
{
    *outLength = 0;
    *outOffset = uint32_t(dec->historyPos - dec->history);
    mppcFlags(dec, flags, outOffset);
    if (!(flags & PACKET_COMPRESSED))
        return storeRaw(dec, src, srcLen, outLength) ? 1 : 0;
    if (src == nullptr || srcLen <= 0)
        return 1;
    MsbBits bits { src, size_t(srcLen) };
    uint8_t* history = dec->history;
    size_t pos = size_t(dec->historyPos - history);
    const size_t start = pos;
    const int maxLengthBits = big ? 15 : 12;
    int status = 1;
    for (;;) {
        if (bits.count < 32)
            bits.refill();
        if (bits.count < 8)
            break;
        const uint32_t top = bits.peek(8);
        if (!(top & 0x80) || (top & 0xC0) == 0x80) {
            uint32_t literal;
            if (!(top & 0x80)) {
                literal = top;
                bits.skip(8);
            } else {
                if (bits.count < 9)
                    break;
                literal = 0x80 | (bits.peek(9) & 0x7F);
                bits.skip(9);
            }
            if (pos >= kBulkHistorySize) {
                status = 0;
                break;
            }
            history[pos++] = uint8_t(literal);
            continue;
        }
        // A copy offset.
        uint32_t offset = 0;
        int need = 0;
        if (big) {
            if ((top & 0xF8) == 0xF8)
                need = 11;
            else if ((top & 0xF8) == 0xF0)
                need = 13;
            else if ((top & 0xF0) == 0xE0)
                need = 15;
            else
                need = 19;
        } else {
            if ((top & 0xF0) == 0xF0)
                need = 10;
            else if ((top & 0xF0) == 0xE0)
                need = 12;
            else
                need = 16;
        }
        if (bits.count < need)
            break;
        if (big) {
            if (need == 11) {
                bits.skip(5);
                offset = bits.take(6);
            } else if (need == 13) {
                bits.skip(5);
                offset = bits.take(8) + 64;
            } else if (need == 15) {
                bits.skip(4);
                offset = bits.take(11) + 320;
            } else {
                bits.skip(3);
                offset = bits.take(16) + 2368;
            }
        } else {
            if (need == 10) {
                bits.skip(4);
                offset = bits.take(6);
            } else if (need == 12) {
                bits.skip(4);
                offset = bits.take(8) + 64;
            } else {
                bits.skip(3);
                offset = bits.take(13) + 320;
            }
        }
        if (offset == 0)
            continue;
        if (bits.count < 32)
            bits.refill();
        // The length of match: k leading ones, a zero, then k + 1 value bits over a base of 2^(k + 1).
        // Leading ones of the window; bits past count are zero, so the count stops there by itself.
        const uint64_t inverted = ~bits.window;
        int ones = inverted == 0 ? 64 : __builtin_clzll(inverted);
        if (ones > bits.count)
            ones = bits.count;
        if (ones >= bits.count) // the stream ends inside the prefix: padding
            break;
        if (ones > maxLengthBits - 1) { // a prefix longer than the table allows
            status = 0;
            break;
        }
        uint32_t length = 3;
        if (ones == 0) {
            bits.skip(1);
        } else {
            if (bits.count < 2 * ones + 2)
                break;
            bits.skip(ones + 1);
            length = (1u << (ones + 1)) + bits.take(ones + 1);
        }
        if (length > kBulkHistorySize - pos) {
            status = 0;
            break;
        }
        ringCopy(history, pos, offset, length);
        pos += length;
    }
    dec->historyPos = history + pos;
    *outLength = uint32_t(pos - start);
    return status;
}

// RDP 6.0 code tables of MS-RDPEGDI: literals 0-255, end of stream 256, new copy offsets 257-288 and the four
// cached offsets 289-292; then the 32 length-of-match codes. The code values are the bit-reversed canonical codes
// of the lengths, so a code compares directly with the next bits of the stream, first bit lowest.
// clang-format off
constexpr uint8_t kHuffLengthLEC[293] = {
    6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7, 8, 8, 8, 8, 8,
    8, 8, 9, 8, 9, 9, 9, 9, 8, 8, 9, 9, 9, 9, 9, 9,
    8, 9, 9, 10, 9, 9, 9, 9, 9, 9, 9, 10, 9, 10, 10, 10,
    9, 9, 10, 9, 10, 9, 10, 9, 9, 9, 10, 10, 9, 10, 9, 9,
    8, 9, 9, 9, 9, 10, 10, 10, 9, 9, 10, 10, 10, 10, 10, 10,
    9, 9, 10, 10, 10, 10, 10, 10, 10, 9, 10, 10, 10, 10, 10, 10,
    8, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10,
    9, 10, 10, 10, 10, 10, 10, 10, 9, 10, 10, 10, 10, 10, 10, 9,
    7, 9, 9, 10, 9, 10, 10, 10, 9, 10, 10, 10, 10, 10, 10, 10,
    9, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10,
    10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 13, 10, 10, 10, 10,
    10, 10, 11, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10,
    9, 10, 10, 10, 10, 10, 9, 10, 10, 10, 10, 10, 9, 10, 10, 10,
    9, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10,
    9, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 9, 10,
    8, 9, 9, 10, 9, 10, 10, 10, 9, 10, 10, 10, 9, 9, 8, 7,
    13, 13, 7, 7, 10, 7, 7, 6, 6, 6, 6, 5, 6, 6, 6, 5,
    6, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,
    8, 5, 6, 7, 7,
};

constexpr uint16_t kHuffCodeLEC[293] = {
    0x0004, 0x0024, 0x0014, 0x0011, 0x0051, 0x0031, 0x0071, 0x0009, 0x0049, 0x0029, 0x0069, 0x0015,
    0x0095, 0x0055, 0x00d5, 0x0035, 0x00b5, 0x0075, 0x001d, 0x00f5, 0x011d, 0x009d, 0x019d, 0x005d,
    0x000d, 0x008d, 0x015d, 0x00dd, 0x01dd, 0x003d, 0x013d, 0x00bd, 0x004d, 0x01bd, 0x007d, 0x006b,
    0x017d, 0x00fd, 0x01fd, 0x0003, 0x0103, 0x0083, 0x0183, 0x026b, 0x0043, 0x016b, 0x036b, 0x00eb,
    0x0143, 0x00c3, 0x02eb, 0x01c3, 0x01eb, 0x0023, 0x03eb, 0x0123, 0x00a3, 0x01a3, 0x001b, 0x021b,
    0x0063, 0x011b, 0x0163, 0x00e3, 0x00cd, 0x01e3, 0x0013, 0x0113, 0x0093, 0x031b, 0x009b, 0x029b,
    0x0193, 0x0053, 0x019b, 0x039b, 0x005b, 0x025b, 0x015b, 0x035b, 0x0153, 0x00d3, 0x00db, 0x02db,
    0x01db, 0x03db, 0x003b, 0x023b, 0x013b, 0x01d3, 0x033b, 0x00bb, 0x02bb, 0x01bb, 0x03bb, 0x007b,
    0x002d, 0x027b, 0x017b, 0x037b, 0x00fb, 0x02fb, 0x01fb, 0x03fb, 0x0007, 0x0207, 0x0107, 0x0307,
    0x0087, 0x0287, 0x0187, 0x0387, 0x0033, 0x0047, 0x0247, 0x0147, 0x0347, 0x00c7, 0x02c7, 0x01c7,
    0x0133, 0x03c7, 0x0027, 0x0227, 0x0127, 0x0327, 0x00a7, 0x00b3, 0x0019, 0x01b3, 0x0073, 0x02a7,
    0x0173, 0x01a7, 0x03a7, 0x0067, 0x00f3, 0x0267, 0x0167, 0x0367, 0x00e7, 0x02e7, 0x01e7, 0x03e7,
    0x01f3, 0x0017, 0x0217, 0x0117, 0x0317, 0x0097, 0x0297, 0x0197, 0x0397, 0x0057, 0x0257, 0x0157,
    0x0357, 0x00d7, 0x02d7, 0x01d7, 0x03d7, 0x0037, 0x0237, 0x0137, 0x0337, 0x00b7, 0x02b7, 0x01b7,
    0x03b7, 0x0077, 0x0277, 0x07ff, 0x0177, 0x0377, 0x00f7, 0x02f7, 0x01f7, 0x03f7, 0x03ff, 0x000f,
    0x020f, 0x010f, 0x030f, 0x008f, 0x028f, 0x018f, 0x038f, 0x004f, 0x024f, 0x014f, 0x034f, 0x00cf,
    0x000b, 0x02cf, 0x01cf, 0x03cf, 0x002f, 0x022f, 0x010b, 0x012f, 0x032f, 0x00af, 0x02af, 0x01af,
    0x008b, 0x03af, 0x006f, 0x026f, 0x018b, 0x016f, 0x036f, 0x00ef, 0x02ef, 0x01ef, 0x03ef, 0x001f,
    0x021f, 0x011f, 0x031f, 0x009f, 0x029f, 0x019f, 0x039f, 0x005f, 0x004b, 0x025f, 0x015f, 0x035f,
    0x00df, 0x02df, 0x01df, 0x03df, 0x003f, 0x023f, 0x013f, 0x033f, 0x00bf, 0x02bf, 0x014b, 0x01bf,
    0x00ad, 0x00cb, 0x01cb, 0x03bf, 0x002b, 0x007f, 0x027f, 0x017f, 0x012b, 0x037f, 0x00ff, 0x02ff,
    0x00ab, 0x01ab, 0x006d, 0x0059, 0x17ff, 0x0fff, 0x0039, 0x0079, 0x01ff, 0x0005, 0x0045, 0x0034,
    0x000c, 0x002c, 0x001c, 0x0000, 0x003c, 0x0002, 0x0022, 0x0010, 0x0012, 0x0008, 0x0032, 0x000a,
    0x002a, 0x001a, 0x003a, 0x0006, 0x0026, 0x0016, 0x0036, 0x000e, 0x002e, 0x001e, 0x003e, 0x0001,
    0x00ed, 0x0018, 0x0021, 0x0025, 0x0065,
};

constexpr uint8_t kHuffLengthL[32] = {
    4, 2, 3, 4, 3, 4, 4, 5, 4, 5, 5, 6, 6, 7, 7, 8,
    7, 8, 8, 9, 9, 8, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9,
};

constexpr uint16_t kHuffCodeL[32] = {
    0x0001, 0x0000, 0x0002, 0x0009, 0x0006, 0x0005, 0x000d, 0x000b, 0x0003, 0x001b, 0x0007, 0x0017,
    0x0037, 0x000f, 0x004f, 0x006f, 0x002f, 0x00ef, 0x001f, 0x005f, 0x015f, 0x009f, 0x00df, 0x01df,
    0x003f, 0x013f, 0x00bf, 0x01bf, 0x007f, 0x017f, 0x00ff, 0x01ff,
};

constexpr uint8_t kCopyOffsetBitsLUT[32] = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14,
};
constexpr uint16_t kCopyOffsetBaseLUT[32] = {
    1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097,
    6145, 8193, 12289, 16385, 24577, 32769, 49153,
};
// The standard lists 30 length-of-match entries; codes 30 and 31 have no meaning and fail the packet. Entries 28
// and 29 are the escape: 14 raw bits over a base of 2.
constexpr int kLomEntries = 30;
constexpr uint8_t kLoMBitsLUT[kLomEntries] = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 6, 6, 8, 8, 14, 14,
};
constexpr uint16_t kLoMBaseLUT[kLomEntries] = {
    2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 14, 16, 18, 22, 26, 30, 34, 42, 50, 58, 66, 82, 98, 114, 130, 194, 258, 514, 2, 2,
};

// clang-format on

// Decoding by table: the next `Bits` stream bits index an entry of symbol << 4 | code length, 0 where no code
// starts with those bits. A prefix code makes this the same as trying the lengths from the shortest up.
template <int Bits, int Symbols> struct HuffLookup {
    uint16_t entry[1 << Bits] {};
    constexpr HuffLookup(const uint8_t (&lengths)[Symbols], const uint16_t (&codes)[Symbols])
    {
        for (int s = 0; s < Symbols; ++s) {
            const int length = lengths[s];
            for (int high = 0; high < (1 << (Bits - length)); ++high)
                entry[codes[s] | (high << length)] = uint16_t(s << 4 | length);
        }
    }
};
constexpr HuffLookup<13, 293> kLecLookup(kHuffLengthLEC, kHuffCodeLEC);
constexpr HuffLookup<9, 32> kLomLookup(kHuffLengthL, kHuffCodeL);

// Bits least significant first out of a 32-bit window refilled byte by byte; never reads past the input.
struct LsbBits {
    const uint8_t* src;
    size_t length;
    size_t next = 0;
    uint32_t window = 0;
    int count = 0;

    void refill()
    {
        while (count <= 24 && next < length) {
            window |= uint32_t(src[next++]) << count;
            count += 8;
        }
    }
    uint32_t peek(int n) const { return window & ((1u << n) - 1); }
    void skip(int n)
    {
        window = n >= 32 ? 0 : window >> n;
        count -= n;
    }
    // False when the stream ends first.
    bool take(int n, uint32_t* value)
    {
        if (n == 0) {
            *value = 0;
            return true;
        }
        refill();
        if (count < n)
            return false;
        *value = peek(n);
        skip(n);
        return true;
    }
    // The symbol of the next code, or -1 when no code matches or the stream ends inside one.
    template <int B, int S> int symbol(const HuffLookup<B, S>& lookup)
    {
        refill();
        const uint16_t entry = lookup.entry[peek(B)];
        const int length = entry & 15;
        if (length == 0 || length > count)
            return -1;
        skip(length);
        return entry >> 4;
    }
};

int decodeRdp6(BulkDecompressor* dec, const uint8_t* src, int srcLen, uint32_t* outLength)
{
    LsbBits bits { src, size_t(srcLen) };
    uint8_t* history = dec->history;
    uint16_t* cache = dec->offsetCache;
    size_t pos = size_t(dec->historyPos - history);
    const size_t start = pos;
    int status = 1;
    for (;;) {
        bits.refill();
        if (bits.count < 8) // the padding of the last byte
            break;
        const int symbol = bits.symbol(kLecLookup);
        if (symbol < 0) {
            status = 0;
            break;
        }
        if (symbol < 256) {
            if (pos >= kBulkHistorySize) {
                status = 0;
                break;
            }
            history[pos++] = uint8_t(symbol);
            continue;
        }
        if (symbol == 256)
            break;
        uint32_t offset = 0;
        if (symbol <= 288) {
            const int index = symbol - 257;
            uint32_t extra = 0;
            if (!bits.take(kCopyOffsetBitsLUT[index], &extra)) {
                status = 0;
                break;
            }
            offset = kCopyOffsetBaseLUT[index] - 1 + extra;
            cache[3] = cache[2];
            cache[2] = cache[1];
            cache[1] = cache[0];
            cache[0] = uint16_t(offset);
        } else {
            const int slot = symbol - 289;
            offset = cache[slot];
            if (slot != 0) {
                cache[slot] = cache[0];
                cache[0] = uint16_t(offset);
            }
        }
        const int lom = bits.symbol(kLomLookup);
        uint32_t extra = 0;
        if (lom < 0 || lom >= kLomEntries || !bits.take(kLoMBitsLUT[lom], &extra)) {
            status = 0;
            break;
        }
        const uint32_t length = kLoMBaseLUT[lom] + extra;
        // An offset of 0 names no byte before the current one; a copy past the history end has nowhere to go.
        if (offset == 0 || length > kBulkHistorySize - pos) {
            status = 0;
            break;
        }
        ringCopy(history, pos, offset, length);
        pos += length;
    }
    dec->historyPos = history + pos;
    *outLength = uint32_t(pos - start);
    return status;
}

} // namespace

bool bulk_decompressor_init(BulkDecompressor* dec)
{
    dec->history = static_cast<uint8_t*>(std::calloc(1, kBulkHistorySize));
    dec->offsetCache = static_cast<uint16_t*>(std::calloc(4, sizeof(uint16_t)));
    if (dec->history == nullptr || dec->offsetCache == nullptr) {
        bulk_decompressor_free(dec);
        return false;
    }
    dec->historyLast = dec->history + kBulkHistorySize - 1;
    dec->historyPos = dec->history;
    return true;
}

void bulk_decompressor_free(BulkDecompressor* dec)
{
    std::free(dec->history);
    std::free(dec->offsetCache);
    dec->history = nullptr;
    dec->historyPos = nullptr;
    dec->historyLast = nullptr;
    dec->offsetCache = nullptr;
}

int decompress_rdp_4(
    BulkDecompressor* dec, const uint8_t* src, int srcLen, uint32_t flags, uint32_t* outOffset, uint32_t* outLength)
{
    NLog(kTag, nullptr, kNLogDebug, "decompress_rdp_4:\n");
    if (dec->history == nullptr) {
        NLog(kTag, nullptr, kNLogDebug, "decompress_rdp_4: null\n");
        return 0;
    }
    return decompressMppc(dec, src, srcLen, flags, outOffset, outLength, false);
}

int decompress_rdp_5(
    BulkDecompressor* dec, const uint8_t* src, int srcLen, uint32_t flags, uint32_t* outOffset, uint32_t* outLength)
{
    if (dec->history == nullptr) {
        NLog(kTag, nullptr, kNLogDebug, "decompress_rdp_5: null\n");
        return 0;
    }
    return decompressMppc(dec, src, srcLen, flags, outOffset, outLength, true);
}

int decompress_rdp_6(
    BulkDecompressor* dec, const uint8_t* src, int srcLen, uint32_t flags, uint32_t* outOffset, uint32_t* outLength)
{
    if (dec->history == nullptr) {
        NLog(kTag, nullptr, kNLogDebug, "decompress_rdp_6: null\n");
        return 0;
    }
    *outLength = 0;
    *outOffset = uint32_t(dec->historyPos - dec->history);
    if (flags & PACKET_AT_FRONT) {
        const size_t used = size_t(dec->historyPos - dec->history);
        if (used < 32768) // nothing to keep 32 KB of: a corrupt stream
            return 0;
        std::memmove(dec->history, dec->historyPos - 32768, 32768);
        dec->historyPos = dec->history + 32768;
        *outOffset = 32768;
    }
    if (flags & PACKET_FLUSHED) {
        std::memset(dec->history, 0, kBulkHistorySize);
        std::memset(dec->offsetCache, 0, 4 * sizeof(uint16_t));
        dec->historyPos = dec->history;
        *outOffset = 0;
    }
    if (!(flags & PACKET_COMPRESSED))
        return storeRaw(dec, src, srcLen, outLength) ? 1 : 0;
    if (src == nullptr || srcLen <= 0)
        return 1;
    return decodeRdp6(dec, src, srcLen, outLength);
}

int mppc_decompress_by_type(
    BulkDecompressor* dec, const uint8_t* src, int srcLen, uint32_t flags, uint32_t* outOffset, uint32_t* outLength)
{
    const uint32_t type = flags & PACKET_COMPR_TYPE_MASK;
    switch (type) {
    case 0:
        return decompress_rdp_4(dec, src, srcLen, flags, outOffset, outLength);
    case 1:
        return decompress_rdp_5(dec, src, srcLen, flags, outOffset, outLength);
    case 2:
        return decompress_rdp_6(dec, src, srcLen, flags, outOffset, outLength);
    case 3:
        return 0;
    default:
        NLog(kTag, nullptr, kNLogDebug, "invalid RDP compression code 0x%2.2x\n", type);
        return 0;
    }
}

BulkCompressor* bulk_compressor_new(uint32_t protocolType)
{
    if (protocolType != 1 && protocolType != 2)
        return nullptr;
    auto* compressor = static_cast<BulkCompressor*>(std::calloc(1, sizeof(BulkCompressor)));
    if (compressor == nullptr)
        return nullptr;
    compressor->protocolType = protocolType;
    compressor->historySize = protocolType == 1 ? 8192 : 65536;
    return compressor;
}

void bulk_compressor_free(BulkCompressor* compressor)
{
    std::free(compressor);
}

int bulk_compress(BulkCompressor*, const uint8_t*, int)
{
    return 0;
}
