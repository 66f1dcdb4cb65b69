// Planar bitmaps: byte 0 picks the destination format, bytes 1 and 2 the width and height (1 to 32), bytes 3 and 4
// the position inside a destination of twice that size; the rest is the bitmap. Nothing is written outside the
// bitmap's rectangle.
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "rdp/codec/ImageCopy.h"
#include "rdp/codec/Planar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5)
        return 0;
    static const uint32_t kFormats[] = { kRdpFormatXRGB32, kRdpFormatARGB32, kRdpFormatRGB565, kRdpFormatBGR24 };
    const uint32_t format = kFormats[data[0] % 4];
    const int width = data[1] % 32 + 1, height = data[2] % 32 + 1;
    const int x = data[3] % (width + 1), y = data[4] % (height + 1);
    const int bytes = int(rdp_format_bytes(format));
    const int W = width * 2, H = height * 2, stride = W * bytes;
    std::vector<uint8_t> dst(size_t(stride) * H, 0x5A);
    PlanarContext* context = planar_context_create(0, 64, 64);
    if (!context)
        return 0;
    uint8_t* out = dst.data();
    planar_decompress(context, data + 5, uint32_t(size - 5), &out, format, stride, x, y, width, height, data[0] & 0x80);
    planar_context_destroy(context);
    for (int row = 0; row < H; ++row)
        for (int col = 0; col < W; ++col) {
            if (col >= x && col < x + width && row >= y && row < y + height)
                continue;
            for (int b = 0; b < bytes; ++b)
                ZV_FUZZ_CHECK(dst[size_t(row) * stride + size_t(col) * bytes + b] == 0x5A);
        }
    return 0;
}
