// RDP 8.0 segmented data of the graphics pipeline: one segment or several, each raw or compressed with the
// RDP 8.0 bulk coder (LZ77 over a 2,500,000-byte history with a fixed prefix-code token table). One context per
// channel keeps the history across segments and PDUs.
#pragma once

#include <cstdint>

inline constexpr uint32_t kRdp8HistorySize = 2500000;
inline constexpr uint32_t kRdp8SegmentMax = 65536;
// A multipart PDU larger than this is refused rather than allocated.
inline constexpr uint32_t kRdp8UncompressedMax = 16 * 1024 * 1024;

struct Rdp8BulkContext {
    bool compressor;
    const uint8_t* inputPos;
    const uint8_t* inputEnd;
    uint32_t bits;
    uint32_t bitsRemaining;
    uint32_t bitBuffer;
    uint32_t bitBufferCount;
    uint8_t output[kRdp8SegmentMax];
    uint32_t outputCount;
    uint8_t history[kRdp8HistorySize];
    uint32_t historyIndex;
    uint32_t historySize;
};

// A zeroed context, or null when memory cannot be had.
Rdp8BulkContext* rdp8_bulk_context_create(bool compressor);
// The history starts again at index 0.
void rdp8_bulk_context_reset(Rdp8BulkContext* context);
void rdp8_bulk_context_destroy(Rdp8BulkContext* context);

// 1 with *pDst a new buffer (free()) of *pDstSize plain bytes; -1 for an empty PDU, an unknown descriptor, a
// segment that fails, multipart sizes past the input or outputs that disagree with uncompressedSize, an
// uncompressedSize above 16 MiB, or a failed allocation (*pDst untouched then).
int rdp8_bulk_decompress(
    Rdp8BulkContext* context, const uint8_t* src, uint32_t srcSize, uint8_t** pDst, uint32_t* pDstSize);
// 1 with outputCount plain bytes in output; -1 for size 0, output past 65,536 bytes, a bit count running below
// zero or a trailer naming more bits than the segment holds.
int rdp8_bulk_decompress_segment(Rdp8BulkContext* context, const uint8_t* segment, uint32_t size);
// Appends to the ring; only the last historySize bytes of a longer run are kept.
void rdp8_bulk_history_write(Rdp8BulkContext* context, const uint8_t* data, uint32_t size);
