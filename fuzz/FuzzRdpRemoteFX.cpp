// RemoteFX messages: the input is split at its first byte into two messages decoded by one context, so that the
// header blocks of the first govern the frames of the second. Tiles land on the 64-pixel grid.
#include <algorithm>

#include "fuzz/FuzzSupport.h"
#include "rdp/codec/RemoteFX.h"

namespace {

void decodeOne(RfxContext* context, const uint8_t* data, size_t size)
{
    if (size == 0)
        return;
    RfxMessage* message = rfx_process_message(context, data, uint32_t(size));
    if (!message)
        return;
    for (uint32_t i = 0; i < rfx_message_tile_count(message); ++i) {
        const RfxTile* tile = rfx_message_tile(message, i);
        ZV_FUZZ_CHECK(tile->x == uint16_t(tile->xIdx * 64) && tile->y == uint16_t(tile->yIdx * 64));
        ZV_FUZZ_CHECK(tile->YData == nullptr && tile->YLen == 0);
    }
    rfx_message_free(context, message);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static RfxContext* context = [] {
        RfxContext* c = rfx_context_create(false);
        rfx_context_set_use_threads(c, false);
        return c;
    }();
    context->headerFlags = 0;
    const size_t split = std::min<size_t>(size - 1, size_t(data[0]) * 4);
    decodeOne(context, data + 1, split);
    decodeOne(context, data + 1 + split, size - 1 - split);
    return 0;
}
