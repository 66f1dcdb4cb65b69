// NSCodec bitmaps: four byte planes (luma, orange chroma, green chroma, alpha), each raw or run-length coded,
// with a colour-loss level and optional chroma subsampling, decoded into the context's 32-bit pixels (bytes blue,
// green, red, alpha; rows top-down).
#pragma once

#include <cstdint>

struct wBufferPool;

struct NSCodecContext {
    uint32_t expectedPlaneSize[4];
    uint16_t bpp;
    uint16_t width, height;
    uint8_t* pixels; // width x height x 4 bytes
    uint32_t pixelsCapacity;
    uint32_t format;
    const uint8_t* planes;
    uint32_t planeByteCount[4];
    uint32_t colorLossLevel;
    uint32_t chromaSubsamplingLevel;
    wBufferPool* bufferPool;
    uint8_t* planeBuffers[4];
    uint32_t planeBufferLength;
};

NSCodecContext* nscodec_context_create();
void nscodec_context_destroy(NSCodecContext* context);
int nscodec_context_set_size(NSCodecContext* context, uint16_t width, uint16_t height);
void nscodec_set_source_format(NSCodecContext* context, uint32_t format);
// 1 with pixels holding the bitmap; -1 for a message shorter than its header, planes past the message, a raw
// plane larger than its plane, runs past a plane or a colour-loss level outside 1-7 (pixels untouched then).
int nscodec_decode_message(
    NSCodecContext* context, uint16_t bpp, uint16_t width, uint16_t height, const uint8_t* data, uint32_t length);
