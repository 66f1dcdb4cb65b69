// Compressed bitmaps of bitmap updates and cached-bitmap orders: interleaved run-length encoding at 8, 15, 16 and
// 24 bpp, and the lossless planar encoding at 32 bpp. Results are top-down rows in the bitmap's own depth with no
// padding (32 bpp: blue, green, red, alpha bytes unless swapped).
#pragma once

#include <cstddef>
#include <cstdint>

// Largest width and height a compressed bitmap may have; anything larger is refused before allocating.
constexpr int kInterleavedMaxSide = 8192;

// 1 on success, 0 on failure. srcBpp and dstBpp must be equal (8, 15, 16, 24 or 32). dst holds width x height
// pixels of dstBpp. Unknown order codes, runs past the bitmap and streams that end inside an order fail; nothing
// is ever written outside dst.
int bitmap_interleaved_decode(const uint8_t* src, uint8_t* dst, int width, int height, uint32_t srcSize, int srcBpp,
    int dstBpp, bool swapRedBlue);

// One interleaved RLE stream into a bottom-up buffer of dstSize bytes whose rows are rowDelta bytes. false on a
// malformed stream; dst may then hold part of the bitmap.
bool rle_decompress_8(const uint8_t* src, uint32_t srcSize, uint8_t* dst, size_t dstSize, size_t rowDelta);
bool rle_decompress_16(const uint8_t* src, uint32_t srcSize, uint8_t* dst, size_t dstSize, size_t rowDelta);
bool rle_decompress_24(const uint8_t* src, uint32_t srcSize, uint8_t* dst, size_t dstSize, size_t rowDelta);
