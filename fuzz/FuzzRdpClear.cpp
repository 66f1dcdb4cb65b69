// ClearCodec frames and alpha updates: the first byte picks the codec and the target's offset, then frames of a
// 16-bit length and that many bytes go through one ClearCodec context onto a 64 x 64 surface (caches and glyphs
// carry across frames), or each through the alpha decoder onto a 64 x 64 plane.
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "rdp/codec/Clear.h"
#include "rdp/codec/ImageCopy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    static ClearContext* context = clearcodec_context_create(false);
    if (!context)
        return 0;
    constexpr int kSide = 64;
    const bool alpha = data[0] & 1;
    const int x = data[1] % kSide, y = data[2] % kSide;
    const int width = (data[1] >> 6) * 16 + (kSide - x) / 4, height = (data[2] >> 6) * 16 + (kSide - y) / 4;
    if (x + width > kSide || y + height > kSide)
        return 0;
    const uint32_t format = data[0] & 2 ? kRdpFormatXBGR32 : kRdpFormatXRGB32;
    // Guard bytes after the surface catch writes past it.
    std::vector<uint8_t> surface(kSide * kSide * 4 + 64, 0);
    size_t at = 3;
    clearcodec_context_reset(context);
    while (at + 2 <= size) {
        size_t length = size_t(data[at] | data[at + 1] << 8);
        at += 2;
        if (length > size - at)
            length = size - at;
        if (alpha) {
            alpha_decompress(data + at, uint32_t(length), surface.data(), x, y, width, height, kSide * 4, format);
        } else {
            uint8_t* dst = surface.data();
            clear_decompress(context, data + at, uint32_t(length), &dst, format, kSide * 4, x, y, width, height);
        }
        at += length;
    }
    for (size_t i = kSide * kSide * 4; i < surface.size(); ++i)
        ZV_FUZZ_CHECK(surface[i] == 0);
    return 0;
}
