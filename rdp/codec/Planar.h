// Planar bitmaps (RDP 6.0 bitmap compression): alpha and colour planes, each raw or run-length coded per row with
// row deltas, optionally YCoCg with colour loss. planar_decompress serves surface commands; the lossless 32-bpp
// bitmaps of bitmap updates go through planar_decode_planes directly.
#pragma once

#include <cstdint>

constexpr int kPlanarMaxSide = 8192;

struct PlanarContext {
    int32_t maxWidth, maxHeight;
    int32_t maxPlaneSize;
    bool skipAlpha, useRle, useChromaSubsampling, useColorLoss;
    int32_t colorLossLevel;
    uint32_t tempCapacity;
    uint8_t* tempBuffer; // 32-bpp decode buffer for destinations of other formats
};

PlanarContext* planar_context_create(uint32_t flags, int maxWidth, int maxHeight);
bool planar_context_reset(PlanarContext* context);
void planar_context_destroy(PlanarContext* context);

// 1 on success, -1 on failure, or image_copy_convert's result for a destination that is not 32 bpp. A null *pDst
// is allocated (width x height x 4, 16-byte aligned; the caller frees with std::free). A negative dstStride means
// width x 4. The bitmap lands at (nXDst, nYDst) whatever the destination's format.
int planar_decompress(PlanarContext* context, const uint8_t* src, uint32_t srcSize, uint8_t** pDst, uint32_t dstFormat,
    int dstStride, int nXDst, int nYDst, int width, int height, bool vFlip);

struct PlanarPlaneOptions {
    bool swapRedBlue; // red plane into byte 0, blue into byte 2
    bool fillAlpha; // raw planes without alpha write 255 into the alpha bytes
    bool requirePad; // raw planes must be followed by exactly one pad byte (else it is optional)
    bool allowColorLoss; // else a colour-loss level fails
};

// The planes of src into 32-bit pixels at dst (rows dstStride bytes apart, the first plane row at the bottom
// when vFlip). 1 on success, -1 on failure (dst may have been written by then).
int planar_decode_planes(const uint8_t* src, uint32_t srcSize, uint8_t* dst, int dstStride, int width, int height,
    bool vFlip, const PlanarPlaneOptions& options);
