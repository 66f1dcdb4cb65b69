#include "rdp/codec/Planar.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "rdp/codec/ImageCopy.h"
#include "rdp/codec/Primitives.h"

namespace {

constexpr uint8_t kColorLossMask = 0x07;
constexpr uint8_t kChromaSubsampling = 0x08;
constexpr uint8_t kRle = 0x10;
constexpr uint8_t kNoAlpha = 0x20;

// The bytes one RLE plane takes, walking its control bytes; 0 for a plane whose rows overshoot the width or run
// past the input.
size_t rlePlaneSize(const uint8_t* src, size_t srcSize, int width, int height)
{
    size_t used = 0;
    for (int y = 0; y < height; ++y) {
        size_t x = 0;
        while (x < size_t(width)) {
            if (used >= srcSize)
                return 0;
            uint8_t control = src[used++];
            size_t raw = control >> 4, run = control & 0x0F;
            if (run == 1) {
                run = raw + 16;
                raw = 0;
            } else if (run == 2) {
                run = raw + 32;
                raw = 0;
            }
            if (raw + run > size_t(width) - x || raw > srcSize - used)
                return 0;
            used += raw;
            x += raw + run;
        }
    }
    return used;
}

// One measured RLE plane into byte `channel` of every pixel. Rows after the first are deltas to the row above.
void rleDecodePlane(const uint8_t* src, uint8_t* dst, int dstStride, int width, int height, bool vFlip, int channel)
{
    std::vector<uint8_t> line(static_cast<size_t>(width));
    std::vector<uint8_t> previous(static_cast<size_t>(width));
    size_t used = 0;
    for (int y = 0; y < height; ++y) {
        size_t x = 0;
        uint8_t last = 0;
        while (x < size_t(width)) {
            uint8_t control = src[used++];
            uint32_t raw = control >> 4, run = control & 0x0F;
            if (run == 1) {
                run = raw + 16;
                raw = 0;
            } else if (run == 2) {
                run = raw + 32;
                raw = 0;
            }
            for (uint32_t i = 0; i < raw; ++i)
                line[x++] = last = src[used++];
            for (uint32_t i = 0; i < run; ++i)
                line[x++] = last;
        }
        uint8_t* row = dst + intptr_t(vFlip ? height - 1 - y : y) * dstStride;
        for (size_t i = 0; i < size_t(width); ++i) {
            uint8_t value = line[i];
            if (y > 0) {
                int delta = (value & 1) ? -int(value >> 1) - 1 : int(value >> 1);
                value = uint8_t(previous[i] + delta);
            }
            previous[i] = value;
            row[i * 4 + size_t(channel)] = value;
        }
    }
}

} // namespace

int planar_decode_planes(const uint8_t* src, uint32_t srcSize, uint8_t* dst, int dstStride, int width, int height,
    bool vFlip, const PlanarPlaneOptions& options)
{
    if (!src || !dst || srcSize < 1 || width <= 0 || height <= 0 || width > kPlanarMaxSide || height > kPlanarMaxSide)
        return -1;
    const uint8_t header = src[0];
    const uint32_t colorLoss = header & kColorLossMask;
    const bool rle = header & kRle, noAlpha = header & kNoAlpha;
    if (header & kChromaSubsampling)
        return -1; // without colour loss it is invalid, and subsampled chroma is not decoded
    if (colorLoss && !options.allowColorLoss)
        return -1;
    // With colour loss the planes are luma, orange and green chroma; without it red, green and blue.
    const int red = options.swapRedBlue ? 0 : 2, blue = options.swapRedBlue ? 2 : 0;
    const int channels[4] = { 3, colorLoss ? 2 : red, colorLoss ? 1 : 1, colorLoss ? 0 : blue };
    const int first = noAlpha ? 1 : 0;
    const size_t planeSize = size_t(width) * size_t(height);
    size_t used = 1;
    if (!rle) {
        const size_t planes = size_t(4 - first) * planeSize;
        const size_t exact = 1 + planes;
        if (options.requirePad ? srcSize != exact + 1 : (srcSize != exact && srcSize != exact + 1))
            return -1;
        for (int p = first; p < 4; ++p) {
            const uint8_t* plane = src + used;
            for (int y = 0; y < height; ++y) {
                uint8_t* row = dst + intptr_t(vFlip ? height - 1 - y : y) * dstStride;
                for (int x = 0; x < width; ++x)
                    row[size_t(x) * 4 + size_t(channels[p])] = plane[size_t(y) * size_t(width) + size_t(x)];
            }
            used += planeSize;
        }
        if (noAlpha && options.fillAlpha)
            for (int y = 0; y < height; ++y) {
                uint8_t* row = dst + intptr_t(y) * dstStride;
                for (int x = 0; x < width; ++x)
                    row[size_t(x) * 4 + 3] = 0xFF;
            }
    } else {
        size_t sizes[4] = {};
        size_t offset = used;
        for (int p = first; p < 4; ++p) {
            sizes[p] = rlePlaneSize(src + offset, srcSize - offset, width, height);
            if (sizes[p] == 0)
                return -1;
            offset += sizes[p];
        }
        if (offset != srcSize)
            return -1;
        for (int p = first; p < 4; ++p) {
            rleDecodePlane(src + used, dst, dstStride, width, height, vFlip, channels[p]);
            used += sizes[p];
        }
    }
    if (colorLoss) {
        const PrimitivesTable* prims = primitives_instance();
        if (!prims)
            return -1;
        prims->ycocg_to_bgrx(dst, dstStride, dst, dstStride, uint32_t(width), uint32_t(height), uint8_t(colorLoss),
            !noAlpha, false);
    }
    return 1;
}

PlanarContext* planar_context_create(uint32_t flags, int maxWidth, int maxHeight)
{
    if (maxWidth < 0 || maxHeight < 0)
        return nullptr;
    auto* context = static_cast<PlanarContext*>(std::calloc(1, sizeof(PlanarContext)));
    if (!context)
        return nullptr;
    context->maxWidth = maxWidth;
    context->maxHeight = maxHeight;
    context->maxPlaneSize = maxWidth * maxHeight;
    context->skipAlpha = flags & kNoAlpha;
    context->useRle = flags & kRle;
    context->useChromaSubsampling = flags & kChromaSubsampling;
    context->colorLossLevel = int32_t(flags & kColorLossMask);
    context->useColorLoss = context->colorLossLevel != 0;
    return context;
}

bool planar_context_reset(PlanarContext* context)
{
    return context != nullptr;
}

void planar_context_destroy(PlanarContext* context)
{
    if (!context)
        return;
    std::free(context->tempBuffer);
    std::free(context);
}

int planar_decompress(PlanarContext* context, const uint8_t* src, uint32_t srcSize, uint8_t** pDst, uint32_t dstFormat,
    int dstStride, int nXDst, int nYDst, int width, int height, bool vFlip)
{
    if (!context || !pDst || width < 0 || height < 0 || nXDst < 0 || nYDst < 0)
        return -1;
    // Capped before any buffer grows for it.
    if (width > kPlanarMaxSide || height > kPlanarMaxSide)
        return -1;
    if (width == 0 || height == 0)
        return -1;
    if (!*pDst) {
        size_t bytes = (size_t(width) * size_t(height) * 4 + 15) & ~size_t(15);
        *pDst = static_cast<uint8_t*>(std::aligned_alloc(16, bytes));
        if (!*pDst)
            return -1;
    }
    if (dstStride < 0)
        dstStride = width * 4;
    const bool direct = rdp_format_bytes(dstFormat) == 4;
    PlanarPlaneOptions options { false, true, false, true };
    if (direct) {
        uint8_t* at = *pDst + intptr_t(nYDst) * dstStride + intptr_t(nXDst) * 4;
        return planar_decode_planes(src, srcSize, at, dstStride, width, height, vFlip, options);
    }
    const size_t needed = size_t(width) * size_t(height) * 4;
    if (needed > context->tempCapacity) {
        auto* grown = static_cast<uint8_t*>(std::realloc(context->tempBuffer, needed));
        if (!grown)
            return -1;
        context->tempBuffer = grown;
        context->tempCapacity = uint32_t(needed);
    }
    int result = planar_decode_planes(src, srcSize, context->tempBuffer, width * 4, width, height, vFlip, options);
    if (result != 1)
        return result;
    // Written at the requested position, like a 32-bpp destination.
    return image_copy_convert(*pDst, dstFormat, dstStride, nXDst, nYDst, width, height, context->tempBuffer,
        kRdpFormatXRGB32, width * 4, 0, 0, nullptr);
}
