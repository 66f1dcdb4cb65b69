#include "rdp/codec/Bulk.h"

#include <cstdlib>
#include <cstring>

#include "CvShared/NLogger.h"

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
    // The client never announces RDP 6.0, and its Huffman decoding is not part of this build: a compressed
    // RDP 6.0 payload fails the PDU instead of being misread.
    return 0;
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
