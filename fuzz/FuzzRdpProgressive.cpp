// Progressive RemoteFX: the first two bytes give the surface size in tiles, then messages of a 16-bit length and
// that many bytes go through one context and surface in order, so upgrades meet the tiles earlier messages left.
#include "fuzz/FuzzSupport.h"
#include "rdp/codec/ImageCopy.h"
#include "rdp/codec/Progressive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    ProgressiveContext* context = progressive_context_new(false);
    if (!context)
        return 0;
    const uint32_t width = uint32_t(data[0] % 5) * 64 + data[0] / 5 % 64, height = uint32_t(data[1] % 5) * 64 + 1;
    if (progressive_create_surface_context(context, 7, width, height) != 1) {
        progressive_context_free(context);
        return 0;
    }
    const ProgressiveSurface* surface = progressive_get_surface_data(context, 7);
    size_t at = 2;
    uint32_t sink = 0;
    while (at + 2 <= size) {
        size_t length = size_t(data[at] | data[at + 1] << 8);
        at += 2;
        if (length > size - at)
            length = size - at;
        const uint32_t format = length & 1 ? kRdpFormatXBGR32 : kRdpFormatXRGB32;
        if (progressive_decompress(context, data + at, uint32_t(length), nullptr, format, 0, 0, 0, nullptr, 7) == 1) {
            const ProgressiveRegion& region = context->region;
            for (uint32_t i = 0; i < region.numTiles; ++i) {
                const ProgressiveTile* tile = region.tiles[i];
                ZV_FUZZ_CHECK(tile >= surface->tiles && tile < surface->tiles + surface->gridSize && tile->data);
                sink += tile->data[tile->xIdx % 64 * 4];
            }
        }
        at += length;
    }
    progressive_context_free(context);
    return sink == 0xFFFFFFFF;
}
