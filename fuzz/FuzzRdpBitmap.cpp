// Compressed bitmaps: the first byte picks the depth (8, 15, 16, 24, 32), the next two the width and height
// (1 to 64), the rest is the stream. The decoder writes only inside its bitmap (guard bytes around it).
#include <cstring>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "rdp/codec/Interleaved.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    static const int kDepths[] = { 8, 15, 16, 24, 32 };
    static const size_t kBytes[] = { 1, 2, 2, 3, 4 };
    const size_t depth = data[0] % 5;
    const int width = data[1] % 64 + 1;
    const int height = data[2] % 64 + 1;
    const size_t length = size_t(width) * size_t(height) * kBytes[depth];
    std::vector<uint8_t> buffer(length + 64, 0x5A);
    bitmap_interleaved_decode(data + 3, buffer.data() + 32, width, height, uint32_t(size - 3), kDepths[depth],
        kDepths[depth], data[0] & 0x80);
    for (size_t i = 0; i < 32; ++i)
        ZV_FUZZ_CHECK(buffer[i] == 0x5A && buffer[length + 32 + i] == 0x5A);
    return 0;
}
