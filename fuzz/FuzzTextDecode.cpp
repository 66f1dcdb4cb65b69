// Bytes to text in the encodings the system reads (UTF-8, UTF-16 and UTF-32 in both orders, the legacy
// single-byte sets). The first byte chooses the encoding; decoded text encodes back to text that decodes
// equal.
#include "CvShared/core/NData.h"
#include "CvShared/text/NString.h"
#include "fuzz/FuzzSupport.h"

namespace {

const NStringEncoding kEncodings[] = {
    kNStringEncodingUTF8,
    kNStringEncodingASCII,
    kNStringEncodingUTF16,
    kNStringEncodingUTF16BE,
    kNStringEncodingUTF16LE,
    kNStringEncodingUTF32BE,
    kNStringEncodingUTF32LE,
    kNStringEncodingISOLatin1,
    kNStringEncodingWindowsCP1251,
    kNStringEncodingMacRoman,
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ZvFuzzInput input { data, size };
    NStringEncoding encoding = kEncodings[input.takeByte() % (sizeof kEncodings / sizeof kEncodings[0])];
    auto text = NString::stringWithBytes(input.bytes, input.length, encoding);
    if (!text)
        return 0;
    (void)text->UTF8String();
    auto bytes = text->dataUsingEncoding(encoding);
    ZV_FUZZ_CHECK(bytes != nullptr);
    // Text in UTF-16 of the host order is written without a byte-order mark, so a leading U+FEFF would
    // be taken for one if read back as encoding 10.
    auto again = NString::stringWithData(bytes, encoding == kNStringEncodingUTF16 ? kNStringEncodingUTF16LE : encoding);
    ZV_FUZZ_CHECK(again != nullptr && again->isEqual(text));
    return 0;
}
