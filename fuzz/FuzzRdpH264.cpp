// H.264 bitmap data of the graphics pipeline: the first byte picks AVC420 or AVC444 (bit 0), AVC444v2's layout
// (bit 6) and the decoder's context size (bits 1 to 5); the rest is one wire form whose metablock rectangles go through
// the rectangle checks, the 4:4:4 rebuild and the conversion onto a 64 x 64 surface. One context carries its decoder
// across inputs.
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "rdp/codec/H264.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 1 << 20)
        return 0;
    static H264Context* context = h264_context_create(false);
    if (!context)
        return 0;
    constexpr uint32_t kSide = 64;
    // Context sizes below, at and past the surface's.
    const uint32_t side = 48 + (data[0] >> 1) % 32;
    h264_context_set_size(context, side, side);
    // Guard bytes after the surface catch writes past it.
    std::vector<uint8_t> surface(kSide * kSide * 4 + 64, 0);
    const uint8_t* body = data + 1;
    const auto length = uint32_t(size - 1);
    if (data[0] & 1) {
        Avc444BitmapStream stream;
        if (!avc444_parse_bitmap_stream(body, length, &stream))
            return 0;
        const auto& first = stream.first.regionRects;
        const auto& second = stream.second.regionRects;
        const auto decompress = (data[0] & 0x40) != 0 ? avc444v2_decompress : avc444_decompress;
        decompress(context, stream.lc, first.data(), uint32_t(first.size()), stream.first.data, stream.first.length,
            second.data(), uint32_t(second.size()), stream.second.data, stream.second.length, surface.data(), 0,
            int(kSide * 4), kSide, kSide);
    } else {
        Avc420BitmapStream stream;
        if (!avc420_parse_bitmap_stream(body, length, &stream))
            return 0;
        avc420_decompress(context, stream.data, stream.length, surface.data(), 0, int(kSide * 4), kSide, kSide,
            stream.regionRects.data(), uint32_t(stream.regionRects.size()));
    }
    for (size_t i = kSide * kSide * 4; i < surface.size(); ++i)
        if (surface[i] != 0)
            __builtin_trap();
    return 0;
}
