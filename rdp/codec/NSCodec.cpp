#include "rdp/codec/NSCodec.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "rdp/core/bufferpool.h"

namespace {

uint32_t readU32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// One run-length coded plane of `expected` bytes from `size` input bytes; false when it reads or writes past
// either.
bool rleDecodePlane(const uint8_t* in, size_t size, uint8_t* out, size_t expected)
{
    size_t left = expected, pos = 0;
    while (left > 4) {
        if (pos >= size)
            return false;
        uint8_t value = in[pos++];
        if (left == 5) {
            *out++ = value;
            --left;
            break;
        }
        if (pos < size && in[pos] == value) {
            ++pos;
            if (pos >= size)
                return false;
            size_t length = in[pos++];
            if (length == 0xFF) {
                if (size - pos < 4)
                    return false;
                length = readU32(in + pos);
                pos += 4;
            } else {
                length += 2;
            }
            // The last four bytes of a plane always come raw.
            if (length > left - 4)
                return false;
            std::memset(out, value, length);
            out += length;
            left -= length;
        } else {
            *out++ = value;
            --left;
        }
    }
    if (size - pos < left)
        return false;
    std::memcpy(out, in + pos, left);
    return true;
}

bool growPlanes(NSCodecContext* context, uint32_t length)
{
    if (length <= context->planeBufferLength)
        return true;
    for (uint8_t*& plane : context->planeBuffers) {
        auto* grown = static_cast<uint8_t*>(std::realloc(plane, length));
        if (!grown)
            return false;
        plane = grown;
    }
    context->planeBufferLength = length;
    return true;
}

inline uint8_t clampByte(int32_t v)
{
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

void planesToRgb(NSCodecContext* context, uint8_t* pixels)
{
    const uint32_t width = context->width, height = context->height;
    const uint32_t tempWidth = (width + 7) & ~7u;
    const bool subsampled = context->chromaSubsamplingLevel != 0;
    const uint32_t shift = context->colorLossLevel - 1;
    uint8_t* out = pixels;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* luma = context->planeBuffers[0] + size_t(y) * (subsampled ? tempWidth : width);
        const uint8_t* co = context->planeBuffers[1] + (subsampled ? size_t(y / 2) * (tempWidth / 2) : size_t(y) * width);
        const uint8_t* cg = context->planeBuffers[2] + (subsampled ? size_t(y / 2) * (tempWidth / 2) : size_t(y) * width);
        const uint8_t* alpha = context->planeBuffers[3] + size_t(y) * width;
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t cx = subsampled ? x / 2 : x;
            int32_t l = luma[x];
            int32_t o = int8_t(uint8_t(co[cx] << shift));
            int32_t g = int8_t(uint8_t(cg[cx] << shift));
            *out++ = clampByte(l - o - g);
            *out++ = clampByte(l + g);
            *out++ = clampByte(l + o - g);
            *out++ = alpha[x];
        }
    }
}

} // namespace

NSCodecContext* nscodec_context_create()
{
    auto* context = static_cast<NSCodecContext*>(std::calloc(1, sizeof(NSCodecContext)));
    if (!context)
        return nullptr;
    context->bufferPool = BufferPool_New(true, 0, 16);
    if (!context->bufferPool) {
        std::free(context);
        return nullptr;
    }
    context->colorLossLevel = 3;
    context->chromaSubsamplingLevel = 1;
    return context;
}

void nscodec_context_destroy(NSCodecContext* context)
{
    if (!context)
        return;
    for (uint8_t* plane : context->planeBuffers)
        std::free(plane);
    std::free(context->pixels);
    BufferPool_Free(context->bufferPool);
    std::free(context);
}

int nscodec_context_set_size(NSCodecContext* context, uint16_t width, uint16_t height)
{
    if (!context)
        return 0;
    context->width = width;
    context->height = height;
    return 1;
}

void nscodec_set_source_format(NSCodecContext* context, uint32_t format)
{
    static const uint16_t kBpp[8] = { 32, 32, 24, 24, 16, 16, 4, 8 };
    context->format = format;
    context->bpp = format < 8 ? kBpp[format] : 0;
}

int nscodec_decode_message(
    NSCodecContext* context, uint16_t bpp, uint16_t width, uint16_t height, const uint8_t* data, uint32_t length)
{
    if (!context || !data || length < 20 || width == 0 || height == 0)
        return -1;
    uint32_t counts[4];
    for (int i = 0; i < 4; ++i)
        counts[i] = readU32(data + 4 * i);
    const uint32_t colorLoss = data[16];
    const uint32_t subsampling = data[17];
    if (colorLoss < 1 || colorLoss > 7)
        return -1;
    uint64_t total = 20;
    for (uint32_t count : counts)
        total += count;
    if (total > length)
        return -1;
    const uint32_t tempWidth = (uint32_t(width) + 7) & ~7u;
    const uint32_t tempHeight = (uint32_t(height) + 1) & ~1u;
    uint32_t expected[4];
    const uint32_t plane = uint32_t(width) * height;
    for (uint32_t& e : expected)
        e = plane;
    if (subsampling) {
        expected[0] = tempWidth * height;
        expected[1] = expected[2] = (tempWidth / 2) * (tempHeight / 2);
    }
    if (!growPlanes(context, tempWidth * tempHeight))
        return -1;
    const uint8_t* p = data + 20;
    for (int i = 0; i < 4; ++i) {
        uint8_t* out = context->planeBuffers[i];
        if (counts[i] == 0) {
            std::memset(out, 0xFF, expected[i]);
        } else if (counts[i] == expected[i]) {
            std::memcpy(out, p, expected[i]);
        } else if (counts[i] > expected[i]) {
            return -1;
        } else if (!rleDecodePlane(p, counts[i], out, expected[i])) {
            return -1;
        }
        p += counts[i];
    }
    const size_t bytes = size_t(plane) * 4;
    if (bytes > context->pixelsCapacity) {
        auto* grown = static_cast<uint8_t*>(std::realloc(context->pixels, bytes + 16));
        if (!grown)
            return -1;
        if (!context->pixels)
            std::memset(grown, 0, bytes + 16);
        context->pixels = grown;
        context->pixelsCapacity = uint32_t(bytes);
    }
    context->bpp = bpp;
    context->width = width;
    context->height = height;
    context->colorLossLevel = colorLoss;
    context->chromaSubsamplingLevel = subsampling;
    std::memcpy(context->planeByteCount, counts, sizeof counts);
    std::memcpy(context->expectedPlaneSize, expected, sizeof expected);
    context->planes = data + 20;
    planesToRgb(context, context->pixels);
    return 1;
}
