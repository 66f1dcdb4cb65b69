// H.264 surface commands of the graphics pipeline: AVC420 (one 4:2:0 stream) and AVC444 (a luma and a chroma
// picture of one stream rebuilt to 4:4:4). The context feeds the Annex B bytes to the registered video decoder,
// keeps the decoded planes in place, and converts the requested rectangles into the caller's 32-bpp surface.
#pragma once

#include <cstdint>
#include <vector>

#include "CvShared/core/NObject.h"

class NVideoDecoder;

struct H264Rect {
    uint16_t left, top, right, bottom; // right and bottom exclusive
};

// The back end that decodes: name, then its operations. decompress answers 1 with a picture in the plane set
// (0 main, 1 auxiliary), 0 with none, or a negative code.
struct H264Context;
struct H264BackEnd {
    const char* name;
    bool (*init)(H264Context* context);
    void (*uninit)(H264Context* context);
    int (*decompress)(H264Context* context, const uint8_t* src, uint32_t srcSize, uint32_t planeSet);
    int (*compress)(H264Context* context);
};

struct H264Context {
    bool compressor = false;
    uint32_t width = 0, height = 0;
    uint32_t rateControlMode = 0;
    uint32_t bitRate = 0;
    float frameRate = 0.0f;
    uint32_t qp = 0;
    uint32_t encoderOption = 0;
    uint32_t strides[6] = {};
    const uint8_t* planes[6] = {};
    uint32_t yuv444Sizes[3] = {};
    uint32_t yuv444Strides[3] = {};
    uint8_t* yuv444Planes[3] = {};
    // The width and height of the latest picture of each plane set; rectangles must lie inside it too.
    uint32_t pictureSizes[2][2] = {};
    uint32_t sessionCount = 0;
    NSmartPtr<NVideoDecoder> decoder;
    const H264BackEnd* backEnd = nullptr;
};

// Which decoder a new context takes: libavcodec's by default, openh264's when asked.
enum class H264Decoder { LibAVCodec, OpenH264 };

// A context bound to the chosen decoder, or null when no decoder could be had. Encoding is not offered.
H264Context* h264_context_create(bool compressor, H264Decoder which = H264Decoder::LibAVCodec);
// 1, or 0 for a null context.
int h264_context_set_size(H264Context* context, uint32_t width, uint32_t height);
void h264_context_destroy(H264Context* context);

// 1 (also when no picture came out), the back end's negative code, -1001 for a null context, -1002 when a
// rectangle fails. The output is always blue, green, red, 255; dstFormat is not consulted.
int avc420_decompress(H264Context* context, const uint8_t* src, uint32_t srcSize, uint8_t* dst, uint32_t dstFormat,
    int dstStride, uint32_t dstWidth, uint32_t dstHeight, const H264Rect* rects, uint32_t numRects);
// op 0 both streams, 1 luma only, 2 chroma only (src then holds the chroma stream and rects its rectangles).
// 1, -1 for another op, -1001 for a missing argument, the back end's code, -1002 for 4:4:4 planes, rectangles or
// conversions that fail.
int avc444_decompress(H264Context* context, uint32_t op, const H264Rect* rects, uint32_t numRects, const uint8_t* src,
    uint32_t srcSize, const H264Rect* auxRects, uint32_t numAuxRects, const uint8_t* auxSrc, uint32_t auxSrcSize,
    uint8_t* dst, uint32_t dstFormat, int dstStride, uint32_t dstWidth, uint32_t dstHeight);
// The same for AVC444v2, whose chroma picture lays the samples out in halves of its planes.
int avc444v2_decompress(H264Context* context, uint32_t op, const H264Rect* rects, uint32_t numRects, const uint8_t* src,
    uint32_t srcSize, const H264Rect* auxRects, uint32_t numAuxRects, const uint8_t* auxSrc, uint32_t auxSrcSize,
    uint8_t* dst, uint32_t dstFormat, int dstStride, uint32_t dstWidth, uint32_t dstHeight);

// The wire forms of the H.264 bitmap data: the metablock of region rectangles and their quality values in front
// of each Annex B stream, and the AVC444 framing of one or two such streams.
struct H264QuantQuality {
    uint8_t qp;          // 0 to 63
    bool progressive;
    uint8_t quality;     // 0 to 100
};

struct Avc420BitmapStream {
    std::vector<H264Rect> regionRects;
    std::vector<H264QuantQuality> quantQualityVals;
    const uint8_t* data = nullptr; // the Annex B bytes after the metablock, inside the parsed buffer
    uint32_t length = 0;
};

struct Avc444BitmapStream {
    uint32_t lc = 0; // 0 both, 1 luma only, 2 chroma only
    Avc420BitmapStream first, second;
};

// True with the stream's fields; false for a metablock that runs past the input (a rectangle count the input
// cannot hold included). The rectangles are checked when they are drawn.
bool avc420_parse_bitmap_stream(const uint8_t* src, uint32_t srcSize, Avc420BitmapStream* out);
// True with both parts; false for LC 3, a first length past the input, or a part that does not parse. With LC
// 1 or 2 the first part is the only one and the second stays empty.
bool avc444_parse_bitmap_stream(const uint8_t* src, uint32_t srcSize, Avc444BitmapStream* out);
