// NSCodec messages: the first two bytes give the width and height (1 to 64), the rest is the message. A refused
// message leaves the previous pixels as they were.
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "rdp/codec/NSCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const uint16_t width = uint16_t(data[0] % 64 + 1), height = uint16_t(data[1] % 64 + 1);
    NSCodecContext* context = nscodec_context_create();
    if (!context)
        return 0;
    static const uint8_t kFlat[] = { 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 9, 9, 9 };
    ZV_FUZZ_CHECK(nscodec_decode_message(context, 32, 1, 1, kFlat, sizeof kFlat) == 1);
    const std::vector<uint8_t> before(context->pixels, context->pixels + 4);
    int result = nscodec_decode_message(context, 32, width, height, data + 2, uint32_t(size - 2));
    ZV_FUZZ_CHECK(result == 1 || result == -1);
    if (result == -1)
        ZV_FUZZ_CHECK(std::vector<uint8_t>(context->pixels, context->pixels + 4) == before);
    nscodec_context_destroy(context);
    return 0;
}
