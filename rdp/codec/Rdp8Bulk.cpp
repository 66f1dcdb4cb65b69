/*
 * Turns segmented RDP 8.0 data into plain bytes, undoing the token coding of compressed segments
 * on the way. rdp8_bulk_decompress reads the descriptor, runs each segment through
 * rdp8_bulk_decompress_segment and gathers the context's output buffer into one malloc'd block for
 * the caller. Decoded bytes go both to output, which restarts with each segment, and to the
 * history ring, which carries over so that later matches can reach earlier segments. Segments must
 * therefore be decoded in stream order with the same context, and a segment that fails halfway
 * leaves the bytes it had already produced in the ring.
 */
#include "rdp/codec/Rdp8Bulk.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// One entry of the prefix table: after prefixCode come valueBits more bits, and their number plus
// valueBase is the literal byte or the match distance. With prefix 10010 the seven extra bits give
// distances 32 to 159, and the next entry carries on at 160.
struct Token {
    uint8_t prefixLength;
    uint16_t prefixCode;
    uint8_t valueBits;
    uint8_t type; // 0 literal, 1 match
    uint32_t valueBase;
};

// Ordered by prefix length so that the first matching entry is the only one.
constexpr Token kTokens[] = {
    { 1, 0b0, 8, 0, 0x00 },
    { 5, 0b10001, 5, 1, 0 },
    { 5, 0b10010, 7, 1, 32 },
    { 5, 0b10011, 9, 1, 160 },
    { 5, 0b10100, 10, 1, 672 },
    { 5, 0b10101, 12, 1, 1696 },
    { 5, 0b11000, 0, 0, 0x00 },
    { 5, 0b11001, 0, 0, 0x01 },
    { 6, 0b101100, 14, 1, 5792 },
    { 6, 0b101101, 15, 1, 22176 },
    { 6, 0b110100, 0, 0, 0x02 },
    { 6, 0b110101, 0, 0, 0x03 },
    { 6, 0b110110, 0, 0, 0xFF },
    { 7, 0b1011100, 18, 1, 54944 },
    { 7, 0b1011101, 20, 1, 317088 },
    { 7, 0b1101110, 0, 0, 0x04 },
    { 7, 0b1101111, 0, 0, 0x05 },
    { 7, 0b1110000, 0, 0, 0x06 },
    { 7, 0b1110001, 0, 0, 0x07 },
    { 7, 0b1110010, 0, 0, 0x08 },
    { 7, 0b1110011, 0, 0, 0x09 },
    { 7, 0b1110100, 0, 0, 0x0A },
    { 7, 0b1110101, 0, 0, 0x0B },
    { 7, 0b1110110, 0, 0, 0x3A },
    { 7, 0b1110111, 0, 0, 0x3B },
    { 7, 0b1111000, 0, 0, 0x3C },
    { 7, 0b1111001, 0, 0, 0x3D },
    { 7, 0b1111010, 0, 0, 0x3E },
    { 7, 0b1111011, 0, 0, 0x3F },
    { 7, 0b1111100, 0, 0, 0x40 },
    { 7, 0b1111101, 0, 0, 0x80 },
    { 8, 0b10111100, 20, 1, 1365664 },
    { 8, 0b10111101, 21, 1, 2414240 },
    { 8, 0b11111100, 0, 0, 0x0C },
    { 8, 0b11111101, 0, 0, 0x38 },
    { 8, 0b11111110, 0, 0, 0x39 },
    { 8, 0b11111111, 0, 0, 0x66 },
};

// Reads n (0-32) bits most significant first; past the input the buffer fills with zero bits. False when the
// segment's bit count would run below zero.
bool takeBits(Rdp8BulkContext* c, uint32_t n, uint32_t* value)
{
    // bitsRemaining is checked before anything is consumed, so a refused read leaves the bit
    // position as it was.
    if (n > c->bitsRemaining)
        return false;
    uint64_t v = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (c->bitBufferCount == 0) {
            c->bitBuffer = c->inputPos < c->inputEnd ? *c->inputPos++ : 0;
            c->bitBufferCount = 8;
        }
        --c->bitBufferCount;
        v = v << 1 | ((c->bitBuffer >> c->bitBufferCount) & 1);
    }
    c->bitsRemaining -= n;
    c->bits = uint32_t(v);
    *value = uint32_t(v);
    return true;
}

// Puts bytes in both the segment output and the history. The subtraction cannot wrap because
// outputCount never passes kRdp8SegmentMax.
bool emit(Rdp8BulkContext* c, const uint8_t* data, uint32_t size)
{
    if (size > kRdp8SegmentMax - c->outputCount)
        return false;
    std::memcpy(c->output + c->outputCount, data, size);
    c->outputCount += size;
    rdp8_bulk_history_write(c, data, size);
    return true;
}

// Copies length bytes from distance back in the ring; an overlapping copy repeats the bytes just written.
bool copyMatch(Rdp8BulkContext* c, uint32_t distance, uint32_t length)
{
    // The largest distance code reaches past 4.5 million, well beyond the ring, so the distance
    // has to be checked before it is used as an index.
    if (length > kRdp8SegmentMax - c->outputCount || distance > c->historySize)
        return false;
    // Adding historySize first keeps the unsigned subtraction from wrapping: index 3 and distance
    // 5 give 2,499,998.
    uint32_t from = (c->historyIndex + c->historySize - distance) % c->historySize;
    for (uint32_t i = 0; i < length; ++i) {
        // The byte is read before the write position is overwritten. Going one byte at a time
        // makes distance 1 with length 4 repeat the last byte four times, which a block copy would
        // not do.
        const uint8_t byte = c->history[from];
        from = from + 1 == c->historySize ? 0 : from + 1;
        c->output[c->outputCount++] = byte;
        c->history[c->historyIndex] = byte;
        c->historyIndex = c->historyIndex + 1 == c->historySize ? 0 : c->historyIndex + 1;
    }
    return true;
}

// Reads a match length: a 0 bit means 3; otherwise each further 1 bit doubles the base and adds
// one extra bit until a 0 ends the prefix. Bits 1 0 and then two bits give 4 to 7; 1 1 0 and then
// three bits give 8 to 15.
bool matchLength(Rdp8BulkContext* c, uint32_t* length)
{
    uint32_t bit = 0;
    if (!takeBits(c, 1, &bit))
        return false;
    if (bit == 0) {
        *length = 3;
        return true;
    }
    uint32_t base = 4, extra = 2;
    for (;;) {
        if (!takeBits(c, 1, &bit))
            return false;
        if (bit == 0)
            break;
        base <<= 1;
        if (++extra > 16) // longer than any segment can hold
            return false;
    }
    uint32_t value = 0;
    if (!takeBits(c, extra, &value))
        return false;
    *length = base + value;
    return true;
}

// Copies a run of plain bytes embedded in the bit stream, its length held in 15 bits. Bit reader
// and byte pointer must agree again afterwards, so both inputPos and bitsRemaining move on by the
// run.
bool unencodedRun(Rdp8BulkContext* c)
{
    uint32_t length = 0;
    if (!takeBits(c, 15, &length))
        return false;
    // The rest of the current byte is dropped; the run starts on the next byte boundary.
    if (c->bitBufferCount > c->bitsRemaining)
        return false;
    // The dropped bits count as consumed; otherwise bitsRemaining would stay too high and the
    // token loop would run on into the padding.
    c->bitsRemaining -= c->bitBufferCount;
    c->bitBufferCount = 0;
    if (uint64_t(length) * 8 > c->bitsRemaining || length > uint32_t(c->inputEnd - c->inputPos))
        return false;
    if (!emit(c, c->inputPos, length))
        return false;
    c->inputPos += length;
    c->bitsRemaining -= length * 8;
    return true;
}

} // namespace

Rdp8BulkContext* rdp8_bulk_context_create(bool compressor)
{
    // The context holds the whole history inline, over 2.5 MB, so it belongs on the heap.
    auto* context = static_cast<Rdp8BulkContext*>(std::calloc(1, sizeof(Rdp8BulkContext)));
    if (!context)
        return nullptr;
    context->compressor = compressor;
    context->historySize = kRdp8HistorySize;
    return context;
}

// Just the write position changes; the bytes in the ring stay in place.
void rdp8_bulk_context_reset(Rdp8BulkContext* context)
{
    if (context)
        context->historyIndex = 0;
}

void rdp8_bulk_context_destroy(Rdp8BulkContext* context)
{
    std::free(context);
}

void rdp8_bulk_history_write(Rdp8BulkContext* c, const uint8_t* data, uint32_t size)
{
    if (size > c->historySize) {
        data += size - c->historySize;
        size = c->historySize;
    }
    // Runs at most twice: up to the end of the ring, then from its start. At index 2,499,990 a run
    // of 30 bytes puts 10 at the end and 20 at the front, leaving the index at 20.
    while (size > 0) {
        const uint32_t room = c->historySize - c->historyIndex;
        const uint32_t n = size < room ? size : room;
        std::memcpy(c->history + c->historyIndex, data, n);
        c->historyIndex = (c->historyIndex + n) % c->historySize;
        data += n;
        size -= n;
    }
}

int rdp8_bulk_decompress_segment(Rdp8BulkContext* c, const uint8_t* segment, uint32_t size)
{
    if (!c || size == 0)
        return -1;
    c->outputCount = 0;
    const uint8_t header = segment[0];
    // Without this flag the rest of the segment is plain bytes. They still pass through emit,
    // because later segments may refer back to them.
    if (!(header & 0x20)) {
        if (size - 1 > kRdp8SegmentMax)
            return -1;
        emit(c, segment + 1, size - 1);
        return 1;
    }
    if (size < 2)
        return -1;
    // The last byte tells how many bits at the end of the data are unused. A 5-byte segment has 3
    // data bytes between header and trailer; with padding 3, 21 bits are left to decode.
    const uint32_t padding = segment[size - 1];
    const uint64_t dataBits = uint64_t(size - 2) * 8;
    if (padding > dataBits)
        return -1;
    c->inputPos = segment + 1;
    c->inputEnd = segment + size - 1;
    c->bitsRemaining = uint32_t(dataBits - padding);
    c->bitBuffer = 0;
    c->bitBufferCount = 0;
    while (c->bitsRemaining > 0) {
        uint32_t prefix = 0, taken = 0;
        const Token* token = nullptr;
        // The table is sorted by prefix length, so bits already read stay valid and the prefix
        // only grows as longer entries are tried.
        for (const Token& entry : kTokens) {
            while (taken < entry.prefixLength) {
                uint32_t bit = 0;
                if (!takeBits(c, 1, &bit))
                    return -1;
                prefix = prefix << 1 | bit;
                ++taken;
            }
            if (prefix == entry.prefixCode) {
                token = &entry;
                break;
            }
        }
        if (!token)
            continue; // an unassigned prefix is dropped
        uint32_t value = 0;
        if (!takeBits(c, token->valueBits, &value))
            return -1;
        value += token->valueBase;
        if (token->type == 0) {
            const uint8_t byte = uint8_t(value);
            // Literals of every kind arrive here; entries with no value bits carry their byte in
            // valueBase.
            if (!emit(c, &byte, 1))
                return -1;
        } else if (value == 0) {
            if (!unencodedRun(c))
                return -1;
        } else {
            uint32_t length = 0;
            if (!matchLength(c, &length) || !copyMatch(c, value, length))
                return -1;
        }
    }
    return 1;
}

int rdp8_bulk_decompress(Rdp8BulkContext* c, const uint8_t* src, uint32_t srcSize, uint8_t** pDst, uint32_t* pDstSize)
{
    if (!c || !src || srcSize == 0 || !pDst || !pDstSize)
        return -1;
    if (src[0] == 0xE0) {
        if (rdp8_bulk_decompress_segment(c, src + 1, srcSize - 1) != 1)
            return -1;
        auto* out = static_cast<uint8_t*>(std::malloc(c->outputCount ? c->outputCount : 1));
        if (!out)
            return -1;
        std::memcpy(out, c->output, c->outputCount);
        *pDst = out;
        *pDstSize = c->outputCount;
        return 1;
    }
    if (src[0] != 0xE1 || srcSize < 7)
        return -1;
    const uint32_t count = uint32_t(src[1] | src[2] << 8);
    const uint32_t total = uint32_t(src[3]) | uint32_t(src[4]) << 8 | uint32_t(src[5]) << 16 | uint32_t(src[6]) << 24;
    if (total > kRdp8UncompressedMax)
        return -1;
    // At least one byte is requested, so an empty result still gives the caller a pointer to free.
    auto* out = static_cast<uint8_t*>(std::malloc(total ? total : 1));
    if (!out)
        return -1;
    uint32_t at = 7, filled = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // at never exceeds srcSize, so the subtraction cannot wrap; the size check below keeps it
        // that way.
        if (srcSize - at < 4) {
            std::free(out);
            return -1;
        }
        const uint32_t size = uint32_t(src[at]) | uint32_t(src[at + 1]) << 8 | uint32_t(src[at + 2]) << 16
            | uint32_t(src[at + 3]) << 24;
        at += 4;
        if (size > srcSize - at || rdp8_bulk_decompress_segment(c, src + at, size) != 1
            || c->outputCount > total - filled) {
            std::free(out);
            return -1;
        }
        std::memcpy(out + filled, c->output, c->outputCount);
        filled += c->outputCount;
        at += size;
    }
    if (filled != total) {
        std::free(out);
        return -1;
    }
    *pDst = out;
    *pDstSize = total;
    return 1;
}
