// NVS frames from a peer into a 256 x 256 framebuffer. Byte 0 picks the byte order (bit 0: BGRA32); then
// frames, each behind a 2-byte little-endian length, decoded in turn by one decoder, as a stream goes on.
#include <algorithm>
#include <cstring>

#include "fuzz/FuzzSupport.h"
#include "session/ZVPLayer.h"
#include "zvp/nvs/ZVPNVSDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The byte order alone decodes no frame, and the framebuffer keeps no size.
    if (size < 2)
        return 0;
    NSmartPtr<RFBFramebuffer> framebuffer = RFBFramebuffer::create(kRFBFramebufferOwnBitmap);
    framebuffer->setInternalFormat(data[0] & 1 ? kNBitmapFormatBGRA32 : kNBitmapFormatRGBA32);
    NSmartPtr<ZVPPlainFrameBufferLayer> layer = ZVPPlainFrameBufferLayer::create(framebuffer);
    NSmartPtr<ZVPNVSDecoder> decoder = ZVPNVSDecoder::create();
    decoder->setFrameBufferLayer(layer);
    size_t at = 1;
    while (at < size) {
        size_t length = size - at;
        if (length >= 2) {
            length = std::min<size_t>(size - at - 2, size_t(data[at]) | size_t(data[at + 1]) << 8);
            at += 2;
        }
        int32_t result = decoder->decodeFrame(data + at, length, 256, 256);
        ZV_FUZZ_CHECK(result == 0 || result == -1 || result == -10);
        at += length;
    }
    ZV_FUZZ_CHECK(decoder->storeCount() <= kNVSStoreSlots && decoder->storeNext() < kNVSStoreSlots);
    ZV_FUZZ_CHECK(framebuffer->size().width == 256 && framebuffer->size().height == 256);
    return 0;
}
