// Bulk decompression: the first byte picks the type (0 8K MPPC, 1 64K MPPC, 2 RDP 6.0), then PDUs follow as a
// flags byte, a 16-bit length and that many bytes, all through one history. Plain bytes must lie inside it.
#include "fuzz/FuzzSupport.h"
#include "rdp/codec/Bulk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    BulkDecompressor dec {};
    if (!bulk_decompressor_init(&dec))
        return 0;
    const uint32_t type = data[0] % 3;
    size_t at = 1;
    uint32_t sink = 0;
    while (at + 3 <= size) {
        const uint32_t flags = (data[at] & 0xF0) | type;
        size_t length = size_t(data[at + 1] | data[at + 2] << 8);
        at += 3;
        if (length > size - at)
            length = size - at;
        uint32_t offset = 0, outLength = 0;
        if (mppc_decompress_by_type(&dec, data + at, int(length), flags, &offset, &outLength)) {
            ZV_FUZZ_CHECK(size_t(offset) + outLength <= kBulkHistorySize);
            for (uint32_t i = 0; i < outLength; ++i)
                sink += dec.history[offset + i];
        }
        ZV_FUZZ_CHECK(dec.historyPos >= dec.history && dec.historyPos <= dec.history + kBulkHistorySize);
        at += length;
    }
    bulk_decompressor_free(&dec);
    return sink == 0xFFFFFFFF;
}
