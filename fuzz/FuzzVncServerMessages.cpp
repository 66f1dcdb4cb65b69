// What a VNC server sends after ServerInit: updates in every encoding and pseudo-encoding, colour
// maps, bells, cut text and fences. The first byte chooses the client's pixel format (32, 16 or 8 bits), the
// second whether a change of it is asked in the open session; a fixed handshake for a 48 x 32 screen comes before
// the rest. Whatever the bytes, the engine stops with a result code and the framebuffer keeps a size within its
// limits.
#include <string>

#include "CvShared/core/NData.h"
#include "CvShared/io/NDataInputStream.h"
#include "CvShared/io/NDataOutputStream.h"
#include "fuzz/FuzzSupport.h"
#include "vnc/RFBClientEngine.h"

namespace {

constexpr int32_t kBitsPerPixel[] = { 32, 16, 8 };
// Resizes up to this side keep the fuzzer's memory small.
constexpr int32_t kMaxDimension = 512;

std::string handshake()
{
    std::string bytes = "RFB 003.008\n";
    bytes += std::string("\x01\x01\x00\x00\x00\x00", 6);
    bytes += std::string("\x00\x30\x00\x20", 4);
    uint8_t format[16];
    RFBPixelFormat::forBitsPerPixel(32).encode(format);
    bytes.append(reinterpret_cast<const char*>(format), 16);
    bytes += std::string("\x00\x00\x00\x04", 4) + "fuzz";
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ZvFuzzInput input { data, size };
    RFBClientOptions options;
    options.bitsPerPixel = kBitsPerPixel[input.takeByte() % 3];
    // A format change asked in the open session, which the server's fences and updates then decide when to take.
    const uint8_t change = input.takeByte();
    options.maxDimension = kMaxDimension;
    options.encodings = { kRFBEncodingCopyRect, kRFBEncodingRRE, kRFBEncodingCoRRE, kRFBEncodingHextile,
        kRFBEncodingZlib, kRFBEncodingTight, kRFBEncodingZlibHex, kRFBEncodingZRLE };
    std::string script = handshake();
    script.append(reinterpret_cast<const char*>(input.bytes), input.length);
    NSmartPtr<NData> bytes = NData::dataWithBytes(script.data(), script.size());
    NSmartPtr<NMutableData> sent = NMutableData::dataWithLength(0);
    auto engine = nMake<RFBClientEngine>(NDataInputStream::inputStreamWithData(bytes.get()).get(),
        NDataOutputStream::outputStreamWithData(sent.get()).get(), nullptr, options);
    ZV_FUZZ_CHECK(engine->handshake() == 0);
    if (change & 4)
        ZV_FUZZ_CHECK(engine->requestPixelFormat(kBitsPerPixel[change % 3]) == 0);
    int32_t result = 0;
    while ((result = engine->processMessage()) == 0) {
        NIntSize screen = engine->framebuffer()->size();
        ZV_FUZZ_CHECK(screen.width >= 1 && screen.width <= kMaxDimension);
        ZV_FUZZ_CHECK(screen.height >= 1 && screen.height <= kMaxDimension);
    }
    ZV_FUZZ_CHECK(result < 0);
    return 0;
}
