// The process-wide table of pixel arithmetic the codecs compute with: copies and fills, 16-bit shifts, alpha
// blending and the colour conversions of RemoteFX, planar, NSCodec and H.264. Every operation works on the
// caller's memory, allocates nothing and returns 0. 32-bit pixels are bytes blue, green, red, alpha.
#pragma once

#include <cstdint>

struct PrimSize {
    uint32_t width, height;
};

struct PrimitivesTable {
    int32_t (*copy_bytes)(const void* src, void* dst, int32_t length);
    int32_t (*copy_bytes_any)(const void* src, void* dst, int32_t length);
    int32_t (*copy_rect_32)(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t width,
        int32_t height);
    int32_t (*set_bytes)(uint8_t value, uint8_t* dst, uint32_t length);
    int32_t (*set_words_signed)(int32_t value, int32_t* dst, uint32_t count);
    int32_t (*set_words)(uint32_t value, uint32_t* dst, uint32_t count);
    int32_t (*zero_bytes)(void* dst, uint32_t length);
    int32_t (*add_16s)(const int16_t* a, const int16_t* b, int16_t* dst, uint32_t count);
    int32_t (*and_const_32)(const uint32_t* src, uint32_t value, uint32_t* dst, int32_t count);
    int32_t (*or_const_32)(const uint32_t* src, uint32_t value, uint32_t* dst, int32_t count);
    int32_t (*shl_const_16s)(const int16_t* src, uint32_t shift, int16_t* dst, uint32_t count);
    int32_t (*shl_const_16u)(const uint16_t* src, uint32_t shift, uint16_t* dst, uint32_t count);
    int32_t (*shr_const_16s)(const int16_t* src, uint32_t shift, int16_t* dst, uint32_t count);
    int32_t (*shr_const_16u)(const uint16_t* src, uint32_t shift, uint16_t* dst, uint32_t count);
    int32_t (*shift_const_16s)(const int16_t* src, int32_t shift, int16_t* dst, uint32_t count);
    int32_t (*shift_const_16u)(const uint16_t* src, int32_t shift, uint16_t* dst, uint32_t count);
    int32_t (*alpha_composite_32)(const uint8_t* src1, int32_t src1Step, const uint8_t* src2, int32_t src2Step,
        uint8_t* dst, int32_t dstStep, int32_t width, int32_t height);
    int32_t (*sign_16s)(const int16_t* src, int16_t* dst, uint32_t count);
    int32_t (*ycbcr_to_bgrx)(const int16_t* const planes[3], uint32_t srcStep, uint8_t* dst, uint32_t dstStep,
        const PrimSize* size);
    int32_t (*ycbcr_to_rgbx)(const int16_t* const planes[3], uint32_t srcStep, uint8_t* dst, uint32_t dstStep,
        const PrimSize* size);
    int32_t (*ycbcr_to_rgb_planes)(const int16_t* const planes[3], uint32_t srcStep, int16_t* const out[3],
        uint32_t dstStep, const PrimSize* size);
    int32_t (*rgb_planes_to_ycbcr)(const int16_t* const planes[3], uint32_t srcStep, int16_t* const out[3],
        uint32_t dstStep, const PrimSize* size);
    int32_t (*rgb_planes_to_bgrx)(const int16_t* const planes[3], uint32_t srcStep, uint8_t* dst, uint32_t dstStep,
        const PrimSize* size);
    int32_t (*ycocg_to_bgrx)(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, uint32_t width,
        uint32_t height, uint8_t shift, bool useAlpha, bool exchange);
    int32_t (*yuv420_to_bgrx)(const uint8_t* const planes[3], const uint32_t steps[3], uint8_t* dst,
        uint32_t dstStep, const PrimSize* size);
    int32_t (*bgrx_to_yuv420)(const uint8_t* src, uint32_t srcStep, uint8_t* const planes[3],
        const uint32_t steps[3], const PrimSize* size);
    int32_t (*bgrx_to_yuv444)(const uint8_t* src, uint32_t srcStep, uint8_t* const planes[3],
        const uint32_t steps[3], const PrimSize* size);
    int32_t (*yuv420_combine_to_yuv444)(const uint8_t* const mainPlanes[3], const uint32_t mainSteps[3],
        const uint8_t* const auxPlanes[3], const uint32_t auxSteps[3], uint8_t* const dstPlanes[3],
        const uint32_t dstSteps[3], const PrimSize* size);
    int32_t (*yuv444_split_to_yuv420)(const uint8_t* const srcPlanes[3], const uint32_t srcSteps[3],
        uint8_t* const mainPlanes[3], const uint32_t mainSteps[3], uint8_t* const auxPlanes[3],
        const uint32_t auxSteps[3], const PrimSize* size);
    int32_t (*yuv444_to_bgrx)(const uint8_t* const planes[3], const uint32_t steps[3], uint8_t* dst,
        uint32_t dstStep, const PrimSize* size);
    uint32_t* features; // two words, never set
};

// Built on first use; null only when memory cannot be had.
PrimitivesTable* primitives_instance();

// AVC444v2's chroma picture into the 4:4:4 planes over the region of size at (left, top), both even: the picture's
// Y plane holds on every row U of the odd columns in its left half and V of them in its right half; its U and V
// planes hold on the odd rows U then V of the columns 4k (U plane) and 4k + 2 (V plane), each in halves. The even
// samples of the main picture are then refiltered as for AVC444. The planes are whole pictures frameWidth wide; a
// sample that the halves of a width that is no multiple of 4 cannot hold keeps the main picture's.
int32_t yuv420v2_combine_aux_to_yuv444(const uint8_t* const auxPlanes[3], const uint32_t auxSteps[3],
    uint8_t* const dstPlanes[3], const uint32_t dstSteps[3], uint32_t frameWidth, uint32_t left, uint32_t top,
    const PrimSize* size);
