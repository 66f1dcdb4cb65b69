#include "rdp/codec/H264.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "CvShared/core/NLogger.h"
#include "media/linux/NAVDecoder.h"
#include "media/linux/NOpenH264Decoder.h"
#include "rdp/codec/Primitives.h"

namespace {

constexpr const char kTag[] = "Codec.H264";

bool videoInit(H264Context* context)
{
    context->sessionCount = 1;
    return context->decoder != nullptr;
}

void videoUninit(H264Context* context)
{
    context->decoder = nullptr;
    context->sessionCount = 0;
}

int videoDecode(H264Context* context, const uint8_t* src, uint32_t srcSize, uint32_t planeSet)
{
    if (!context->decoder)
        return kNVideoPlanesNoDecoder;
    const uint32_t base = planeSet * 3;
    for (uint32_t i = 0; i < 3; ++i) {
        context->planes[base + i] = nullptr;
        context->strides[base + i] = 0;
    }
    NVideoPlanes picture {};
    const int32_t rc = context->decoder->decodePlanes(src, srcSize, planeSet, &picture);
    if (rc <= 0) {
        if (rc < 0)
            NLog(kTag, nullptr, kNLogDebug, "decode failed: %d", rc);
        return rc;
    }
    for (uint32_t i = 0; i < 3; ++i) {
        context->planes[base + i] = picture.planes[i];
        context->strides[base + i] = picture.strides[i];
    }
    // The picture's own size bounds what may be read from it.
    context->pictureSizes[planeSet][0] = picture.width;
    context->pictureSizes[planeSet][1] = picture.height;
    return 1;
}

int dummyDecode(H264Context*, const uint8_t*, uint32_t, uint32_t)
{
    return -1;
}

bool dummyInit(H264Context*)
{
    return true;
}

void dummyUninit(H264Context*) { }

const H264BackEnd kVideoBackEnd { "NVideoDecoder", videoInit, videoUninit, videoDecode, nullptr };
const H264BackEnd kDummyBackEnd { "dummy", dummyInit, dummyUninit, dummyDecode, nullptr };

// A rectangle lies inside the context, the destination and the picture of the plane set, with its edges in order.
bool rectFits(const H264Context* context, const H264Rect& rect, uint32_t dstWidth, uint32_t dstHeight,
    uint32_t planeSet)
{
    const uint32_t pictureWidth = context->pictureSizes[planeSet][0];
    const uint32_t pictureHeight = context->pictureSizes[planeSet][1];
    return rect.left < rect.right && rect.top < rect.bottom && rect.right <= context->width
        && rect.right <= dstWidth && rect.right <= pictureWidth && rect.bottom <= context->height
        && rect.bottom <= dstHeight && rect.bottom <= pictureHeight;
}

bool convertRects(H264Context* context, const H264Rect* rects, uint32_t numRects, uint32_t dstWidth,
    uint32_t dstHeight, int dstStride, uint8_t* dst, bool use444, uint32_t planeSet)
{
    PrimitivesTable* prims = primitives_instance();
    if (!prims)
        return false;
    for (uint32_t i = 0; i < numRects; ++i) {
        const H264Rect& rect = rects[i];
        if (!rectFits(context, rect, dstWidth, dstHeight, planeSet))
            return false;
        uint8_t* out = dst + size_t(rect.top) * size_t(dstStride) + size_t(rect.left) * 4;
        const PrimSize size { uint32_t(rect.right - rect.left), uint32_t(rect.bottom - rect.top) };
        const uint8_t* planes[3];
        uint32_t steps[3];
        if (use444) {
            for (int p = 0; p < 3; ++p) {
                steps[p] = context->yuv444Strides[p];
                planes[p] = context->yuv444Planes[p] + size_t(rect.top) * steps[p] + rect.left;
            }
            if (prims->yuv444_to_bgrx(planes, steps, out, uint32_t(dstStride), &size) != 0)
                return false;
        } else {
            steps[0] = context->strides[0];
            steps[1] = context->strides[1];
            steps[2] = context->strides[2];
            planes[0] = context->planes[0] + size_t(rect.top) * steps[0] + rect.left;
            planes[1] = context->planes[1] + size_t(rect.top / 2) * steps[1] + rect.left / 2;
            planes[2] = context->planes[2] + size_t(rect.top / 2) * steps[2] + rect.left / 2;
            if (prims->yuv420_to_bgrx(planes, steps, out, uint32_t(dstStride), &size) != 0)
                return false;
        }
    }
    return true;
}

void free444(H264Context* context)
{
    for (int p = 0; p < 3; ++p) {
        std::free(context->yuv444Planes[p]);
        context->yuv444Planes[p] = nullptr;
        context->yuv444Sizes[p] = 0;
        context->yuv444Strides[p] = 0;
    }
}

// The 4:4:4 planes sized for the main picture's stride and the destination height.
bool prepare444(H264Context* context, uint32_t dstHeight)
{
    const uint32_t stride = context->strides[0];
    const uint64_t size = uint64_t(stride) * (uint64_t(dstHeight) + 16);
    if (size > UINT32_MAX) {
        free444(context);
        return false;
    }
    for (int p = 0; p < 3; ++p) {
        if (context->yuv444Strides[p] == stride && context->yuv444Sizes[p] == size && context->yuv444Planes[p])
            continue;
        std::free(context->yuv444Planes[p]);
        context->yuv444Planes[p] = size ? static_cast<uint8_t*>(std::calloc(1, size_t(size))) : nullptr;
        if (size && !context->yuv444Planes[p]) {
            free444(context);
            return false;
        }
        context->yuv444Strides[p] = stride;
        context->yuv444Sizes[p] = uint32_t(size);
    }
    for (int p = 0; p < 3; ++p)
        if (!context->yuv444Planes[p] || context->yuv444Sizes[p] == 0 || context->yuv444Strides[p] == 0) {
            NLog(kTag, nullptr, kNLogDebug, "YUV buffer not initialized! check your decoder settings");
            free444(context);
            return false;
        }
    return true;
}

// One picture of the plane set combined into the 4:4:4 planes over the rectangles' bounds, then those converted.
// The bounds are widened to whole 2 x 2 blocks for the main picture and to whole 16-row bands for the chroma
// picture of AVC444, whose rows interleave in bands of 16, so the arrangement of the samples holds; AVC444v2's
// chroma picture (v2) keeps its samples in the halves of whole rows and needs only the 2 x 2 blocks.
bool combineAndConvert(H264Context* context, const H264Rect* rects, uint32_t numRects, uint32_t planeSet, uint8_t* dst,
    int dstStride, uint32_t dstWidth, uint32_t dstHeight, bool v2)
{
    if (numRects == 0)
        return true;
    H264Rect bounds = rects[0];
    for (uint32_t i = 1; i < numRects; ++i) {
        bounds.left = std::min(bounds.left, rects[i].left);
        bounds.top = std::min(bounds.top, rects[i].top);
        bounds.right = std::max(bounds.right, rects[i].right);
        bounds.bottom = std::max(bounds.bottom, rects[i].bottom);
    }
    if (!rectFits(context, bounds, dstWidth, dstHeight, planeSet))
        return false;
    PrimitivesTable* prims = primitives_instance();
    if (!prims)
        return false;
    const uint32_t pictureWidth = context->pictureSizes[planeSet][0];
    const uint32_t pictureHeight = context->pictureSizes[planeSet][1];
    if (pictureWidth > context->yuv444Strides[0])
        return false;
    const uint32_t left = bounds.left & ~1u;
    const uint32_t top = planeSet == 0 || v2 ? bounds.top & ~1u : bounds.top & ~15u;
    // One pixel more to the right and bottom, kept inside the picture.
    const uint32_t right = std::min<uint32_t>(bounds.right + 1u, pictureWidth);
    const uint32_t bottom = std::min<uint32_t>(bounds.bottom + 1u, pictureHeight);
    PrimSize size { right - left, bottom - top };
    if (planeSet == 1 && v2) {
        const uint8_t* aux[3] = { context->planes[3], context->planes[4], context->planes[5] };
        if (yuv420v2_combine_aux_to_yuv444(aux, context->strides + 3, context->yuv444Planes, context->yuv444Strides,
                pictureWidth, left, top, &size)
            != 0)
            return false;
        return convertRects(context, rects, numRects, dstWidth, dstHeight, dstStride, dst, true, planeSet);
    }
    // The chroma picture's luma rows are read in whole bands of 16: a picture too short for them draws less.
    if (planeSet == 1 && top + ((size.height + 15) & ~15u) > pictureHeight)
        size.height = (pictureHeight - top) & ~15u;
    const uint32_t base = planeSet * 3;
    const uint8_t* source[3];
    uint32_t sourceSteps[3];
    for (uint32_t p = 0; p < 3; ++p) {
        sourceSteps[p] = context->strides[base + p];
        const uint32_t row = p == 0 ? (planeSet == 0 ? top : top / 2) : top / 2;
        const uint32_t column = p == 0 ? left : left / 2;
        source[p] = context->planes[base + p] + size_t(row) * sourceSteps[p] + column;
    }
    // The chroma picture's luma rows: 8 for U then 8 for V per 16 destination rows, so band b starts at row 16 b
    // of its Y plane when the destination band starts at 16 b.
    if (planeSet == 1)
        source[0] = context->planes[base] + size_t(top) * sourceSteps[0] + left;
    uint8_t* target[3];
    for (uint32_t p = 0; p < 3; ++p)
        target[p] = context->yuv444Planes[p] + size_t(top) * context->yuv444Strides[p] + left;
    const uint8_t* none[3] = { nullptr, nullptr, nullptr };
    const uint8_t* const* mainPlanes = planeSet == 0 ? source : none;
    const uint8_t* const* auxPlanes = planeSet == 0 ? none : source;
    const int32_t rc = prims->yuv420_combine_to_yuv444(
        mainPlanes, sourceSteps, auxPlanes, sourceSteps, target, context->yuv444Strides, &size);
    if (rc != 0)
        return false;
    return convertRects(context, rects, numRects, dstWidth, dstHeight, dstStride, dst, true, planeSet);
}

} // namespace

H264Context* h264_context_create(bool compressor, H264Decoder which)
{
    auto* context = new (std::nothrow) H264Context();
    if (!context)
        return nullptr;
    context->compressor = compressor;
    context->backEnd = &kDummyBackEnd;
    if (compressor) {
        context->bitRate = 1000000;
        context->frameRate = 30.0f;
        // No client path encodes.
        delete context;
        return nullptr;
    }
    if (which == H264Decoder::OpenH264)
        context->decoder = NSmartPtr<NVideoDecoder>(static_cast<NVideoDecoder*>(NOpenH264Decoder::creator()));
    else
        context->decoder = NSmartPtr<NVideoDecoder>(static_cast<NVideoDecoder*>(NAVH264Decoder::creator()));
    if (!kVideoBackEnd.init(context)) {
        NLog(kTag, nullptr, kNLogDebug, "Failed to create %s decoder",
            which == H264Decoder::OpenH264 ? "OpenH264" : "libavcodec");
        kVideoBackEnd.uninit(context);
        delete context;
        return nullptr;
    }
    context->backEnd = &kVideoBackEnd;
    return context;
}

int h264_context_set_size(H264Context* context, uint32_t width, uint32_t height)
{
    if (!context)
        return 0;
    context->width = width;
    context->height = height;
    return 1;
}

void h264_context_destroy(H264Context* context)
{
    if (!context)
        return;
    if (context->backEnd)
        context->backEnd->uninit(context);
    free444(context);
    delete context;
}

int avc420_decompress(H264Context* context, const uint8_t* src, uint32_t srcSize, uint8_t* dst, uint32_t,
    int dstStride, uint32_t dstWidth, uint32_t dstHeight, const H264Rect* rects, uint32_t numRects)
{
    if (!context || !context->backEnd)
        return -1001;
    const int rc = context->backEnd->decompress(context, src, srcSize, 0);
    if (rc == 0)
        return 1;
    if (rc < 0)
        return rc;
    if (numRects && (!rects || !dst))
        return -1001;
    if (!convertRects(context, rects, numRects, dstWidth, dstHeight, dstStride, dst, false, 0))
        return -1002;
    return 1;
}

namespace {

int avc444Decompress(H264Context* context, uint32_t op, const H264Rect* rects, uint32_t numRects, const uint8_t* src,
    uint32_t srcSize, const H264Rect* auxRects, uint32_t numAuxRects, const uint8_t* auxSrc, uint32_t auxSrcSize,
    uint8_t* dst, int dstStride, uint32_t dstWidth, uint32_t dstHeight, bool v2)
{
    if (!context || !context->backEnd || !rects || !src || !dst)
        return -1001;
    if (op > 2)
        return -1;
    const H264Rect* mainRects = nullptr;
    uint32_t numMain = 0;
    if (op == 0) {
        if (!auxRects || !auxSrc)
            return -1001;
        int rc = context->backEnd->decompress(context, src, srcSize, 0);
        if (rc < 0)
            return rc;
        const int auxRc = context->backEnd->decompress(context, auxSrc, auxSrcSize, 1);
        if (auxRc < 0)
            return auxRc;
        // The two pictures rebuild one frame only when they have one size.
        if (rc == 1 && auxRc == 1
            && (context->pictureSizes[0][0] != context->pictureSizes[1][0]
                || context->pictureSizes[0][1] != context->pictureSizes[1][1]))
            return -1002;
        mainRects = rects;
        numMain = numRects;
    } else if (op == 1) {
        const int rc = context->backEnd->decompress(context, src, srcSize, 0);
        if (rc < 0)
            return rc;
        mainRects = rects;
        numMain = numRects;
        numAuxRects = 0;
    } else {
        const int rc = context->backEnd->decompress(context, src, srcSize, 1);
        if (rc < 0)
            return rc;
        auxRects = rects;
        numAuxRects = numRects;
    }
    if (!prepare444(context, dstHeight))
        return -1002;
    if (numMain && !context->planes[0]) {
        free444(context);
        return -1002;
    }
    if (numMain && !combineAndConvert(context, mainRects, numMain, 0, dst, dstStride, dstWidth, dstHeight, v2)) {
        free444(context);
        return -1002;
    }
    if (numAuxRects && !context->planes[3])
        return -1002;
    if (numAuxRects && !combineAndConvert(context, auxRects, numAuxRects, 1, dst, dstStride, dstWidth, dstHeight, v2)) {
        free444(context);
        return -1002;
    }
    return 1;
}

} // namespace

int avc444_decompress(H264Context* context, uint32_t op, const H264Rect* rects, uint32_t numRects, const uint8_t* src,
    uint32_t srcSize, const H264Rect* auxRects, uint32_t numAuxRects, const uint8_t* auxSrc, uint32_t auxSrcSize,
    uint8_t* dst, uint32_t, int dstStride, uint32_t dstWidth, uint32_t dstHeight)
{
    return avc444Decompress(context, op, rects, numRects, src, srcSize, auxRects, numAuxRects, auxSrc, auxSrcSize, dst,
        dstStride, dstWidth, dstHeight, false);
}

int avc444v2_decompress(H264Context* context, uint32_t op, const H264Rect* rects, uint32_t numRects, const uint8_t* src,
    uint32_t srcSize, const H264Rect* auxRects, uint32_t numAuxRects, const uint8_t* auxSrc, uint32_t auxSrcSize,
    uint8_t* dst, uint32_t, int dstStride, uint32_t dstWidth, uint32_t dstHeight)
{
    return avc444Decompress(context, op, rects, numRects, src, srcSize, auxRects, numAuxRects, auxSrc, auxSrcSize, dst,
        dstStride, dstWidth, dstHeight, true);
}

namespace {

uint32_t readU32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t readU16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

} // namespace

bool avc420_parse_bitmap_stream(const uint8_t* src, uint32_t srcSize, Avc420BitmapStream* out)
{
    if (!out || (!src && srcSize))
        return false;
    *out = Avc420BitmapStream {};
    if (srcSize < 4)
        return false;
    const uint32_t count = readU32(src);
    // Each rectangle takes 8 bytes and its quality values 2 more.
    if (count > (srcSize - 4) / 10)
        return false;
    const uint8_t* at = src + 4;
    out->regionRects.resize(count);
    for (uint32_t i = 0; i < count; ++i, at += 8)
        out->regionRects[i] = { readU16(at), readU16(at + 2), readU16(at + 4), readU16(at + 6) };
    out->quantQualityVals.resize(count);
    for (uint32_t i = 0; i < count; ++i, at += 2)
        out->quantQualityVals[i] = { uint8_t(at[0] & 0x3F), (at[0] & 0x80) != 0, at[1] };
    out->data = at;
    out->length = uint32_t(srcSize - (at - src));
    return true;
}

bool avc444_parse_bitmap_stream(const uint8_t* src, uint32_t srcSize, Avc444BitmapStream* out)
{
    if (!out || (!src && srcSize))
        return false;
    *out = Avc444BitmapStream {};
    if (srcSize < 4)
        return false;
    const uint32_t info = readU32(src);
    const uint32_t firstSize = info & 0x3FFFFFFF;
    out->lc = info >> 30;
    if (out->lc == 3 || firstSize > srcSize - 4)
        return false;
    if (!avc420_parse_bitmap_stream(src + 4, firstSize, &out->first))
        return false;
    if (out->lc != 0)
        return true;
    const uint32_t rest = srcSize - 4 - firstSize;
    return avc420_parse_bitmap_stream(src + 4 + firstSize, rest, &out->second);
}
