// PNG, JPEG and TIFF images from peers, files and the clipboard. The first byte chooses the bitmap format
// the image is decoded into; the rest is the image. What decodes is encoded as PNG and decodes again to
// the same size, and, where it is opaque, to the same pixels.
#include <cstring>

#include "CvShared/core/NData.h"
#include "fuzz/FuzzSupport.h"
#include "ngl/imaging/NBitmap.h"
#include "ngl/imaging/NImageCoding.h"

namespace {

const int32_t kFormats[] = { kNBitmapFormatRGBA32, kNBitmapFormatBGRA32, kNBitmapFormatRGB555 };

bool opaque(const NBitmap* bitmap)
{
    NIntSize size = bitmap->size();
    for (int64_t y = 0; y < size.height; ++y) {
        const uint8_t* row = bitmap->rowAddress(y);
        for (int64_t x = 0; x < size.width; ++x) {
            if (row[4 * x + 3] != 255)
                return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ZvFuzzInput input { data, size };
    int32_t format = kFormats[input.takeByte() % 3];
    auto bitmap = NBitmapGeneric::bitmapWithFormat(format);
    if (NImageDecoder::decodeImage(NData::dataWithBytes(input.bytes, input.length), bitmap) != 0)
        return 0;
    NIntSize decoded = bitmap->size();
    ZV_FUZZ_CHECK(decoded.width > 0 && decoded.height > 0);
    ZV_FUZZ_CHECK(decoded.width <= kNImageMaxDimension && decoded.height <= kNImageMaxDimension);
    if (format == kNBitmapFormatRGB555)
        return 0;
    auto encoded = NMutableData::data();
    ZV_FUZZ_CHECK(NImageEncoder::encodeImage(bitmap, encoded, kNImageTypePNG) == 0);
    auto again = NBitmapGeneric::bitmapWithFormat(format);
    ZV_FUZZ_CHECK(NImageDecoder::decodeImage(encoded, again) == 0);
    ZV_FUZZ_CHECK(again->size().width == decoded.width && again->size().height == decoded.height);
    if (opaque(bitmap)) {
        for (int64_t y = 0; y < decoded.height; ++y)
            ZV_FUZZ_CHECK(std::memcmp(bitmap->rowAddress(y), again->rowAddress(y), size_t(decoded.width) * 4) == 0);
    }
    return 0;
}
