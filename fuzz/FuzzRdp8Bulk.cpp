// RDP 8.0 segmented data: PDUs of a 16-bit length and that many bytes, all through one context so that matches
// reach back into earlier PDUs' history.
#include <cstdlib>

#include "fuzz/FuzzSupport.h"
#include "rdp/codec/Rdp8Bulk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Rdp8BulkContext* context = rdp8_bulk_context_create(false);
    if (!context)
        return 0;
    rdp8_bulk_context_reset(context);
    size_t at = 0;
    uint32_t sink = 0;
    while (at + 2 <= size) {
        size_t length = size_t(data[at] | data[at + 1] << 8);
        at += 2;
        if (length > size - at)
            length = size - at;
        uint8_t* out = nullptr;
        uint32_t outSize = 0;
        if (rdp8_bulk_decompress(context, data + at, uint32_t(length), &out, &outSize) == 1) {
            ZV_FUZZ_CHECK(outSize <= kRdp8UncompressedMax);
            for (uint32_t i = 0; i < outSize; ++i)
                sink += out[i];
            std::free(out);
        }
        ZV_FUZZ_CHECK(context->historyIndex < kRdp8HistorySize && context->outputCount <= kRdp8SegmentMax);
        at += length;
    }
    return sink == 0xFFFFFFFF;
}
