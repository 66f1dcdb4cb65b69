// ClearCodec frames (a residual layer of colour runs, bands of vertical bars from two bar caches, and rectangles
// coded raw, with NSCodec or as RLEX palette runs, with a glyph cache replaying whole frames) and the alpha codec
// of the graphics pipeline. Both write only inside the target rectangle they are given; the caller keeps that
// rectangle inside its surface.
#pragma once

#include <cstdint>

struct NSCodecContext;

inline constexpr uint32_t kClearGlyphCount = 4000;
inline constexpr uint32_t kClearVBarCount = 32768;
inline constexpr uint32_t kClearShortVBarCount = 16384;
// Caps against hostile sizes: the glyph cache's pixel bytes in total, and the scratch buffer's pixels.
inline constexpr uint64_t kClearGlyphCacheBytesMax = 64ull * 1024 * 1024;
inline constexpr uint64_t kClearTempPixelsMax = 8192ull * 8192;

struct ClearGlyphEntry {
    uint32_t capacity; // pixels allocated
    uint32_t count; // pixels valid
    uint32_t* pixels;
};
using ClearVBarEntry = ClearGlyphEntry;

struct ClearContext {
    bool compressor;
    NSCodecContext* nsc;
    uint32_t seqNumber;
    uint8_t* temp;
    uint32_t tempCapacity;
    ClearGlyphEntry glyphCache[kClearGlyphCount];
    uint32_t vBarCursor;
    ClearVBarEntry vBarStorage[kClearVBarCount];
    uint32_t shortVBarCursor;
    ClearVBarEntry shortVBarStorage[kClearShortVBarCount];
    uint64_t glyphCacheBytes; // bytes held by all glyph buffers together
};

// Null when the context, its NSCodec context or its 1 MiB scratch buffer cannot be had.
ClearContext* clearcodec_context_create(bool compressor);
// Sequence and bar cursors back to 0 (the stored bars stay); 1, or 0 for null.
int clearcodec_context_reset(ClearContext* context);
void clearcodec_context_destroy(ClearContext* context);

// Decodes one frame into the rectangle (nXDst, nYDst, width, height) of *pDst (4 bytes a pixel, dstStride bytes a
// row). 1 on success, a negative code from -1001 to -1058 (or -1 for a failed allocation) on failure; layers drawn
// before a failure stay, and a failing frame still advances the sequence number.
int clear_decompress(ClearContext* context, const uint8_t* src, uint32_t srcSize, uint8_t** pDst, uint32_t dstFormat,
    int dstStride, int nXDst, int nYDst, int width, int height);

// Writes one alpha update into the rectangle (left, top, width, height) of a separate alpha plane of one byte a
// pixel and dstStride / 4 bytes a row. 1 on success (also for a compressed stream under 5 bytes), -1 for a format
// that is not 32 bpp, a wrong signature, a raw size other than 4 + width x height, runs cut short or past the
// rectangle.
int alpha_decompress(const uint8_t* src, uint32_t srcSize, uint8_t* alphaPlane, int left, int top, int width,
    int height, int dstStride, uint32_t dstFormat);
