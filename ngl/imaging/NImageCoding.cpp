#include "ngl/imaging/NImageCoding.h"

#include <algorithm>
#include <cstring>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NResult.h"
#include "ngl/imaging/NBitmap.h"

NSmartPtr<NExportImage> NExportImage::createFromBitmap(const NBitmap* bitmap)
{
    if (bitmap == nullptr || bitmap->data() == nullptr || !NBitmapFormatIsKnown(bitmap->format()))
        return nullptr;
    NIntSize size = bitmap->size();
    if (size.width <= 0 || size.height <= 0)
        return nullptr;
    auto image = nMake<NExportImage>(size.width, size.height);
    int32_t format = bitmap->format();
    for (int64_t y = 0; y < size.height; ++y) {
        const uint8_t* in = bitmap->rowAddress(bitmap->bottomUp() ? size.height - 1 - y : y);
        uint8_t* out = image->pixels() + y * image->bytesPerRow();
        if (NBitmapFormatIs16Bit(format)) {
            for (int64_t x = 0; x < size.width; ++x)
                npixel::store32(out + 4 * x, npixel::widen16(npixel::load16(in + 2 * x), format, kNBitmapFormatRGBA32));
            continue;
        }
        if (format == kNBitmapFormatBGRA32) {
            for (int64_t x = 0; x < size.width; ++x)
                npixel::store32(out + 4 * x, npixel::swapRedBlue(npixel::load32(in + 4 * x)));
        } else {
            std::memcpy(out, in, size_t(image->bytesPerRow()));
        }
        // Bitmaps hold premultiplied colour: undo it, so that translucent pixels keep their brightness.
        for (int64_t x = 0; x < size.width; ++x) {
            uint8_t* p = out + 4 * x;
            uint32_t alpha = p[3];
            if (alpha == 255)
                continue;
            for (int c = 0; c < 3; ++c)
                p[c] = alpha == 0 ? 0 : uint8_t(std::min<uint32_t>(255, (p[c] * 255 + alpha / 2) / alpha));
        }
    }
    return image;
}

int32_t NImageDecoder::decodeImage(const NData* bytes, NBitmap* target)
{
    if (bytes == nullptr || target == nullptr)
        return kNResultFail;
    auto factory = NClassFactory::shared();
    uint64_t count = factory->implementationCount(kNClassFactoryById, kClassName);
    std::vector<NSmartPtr<NImageDecoder>> later;
    int32_t result = kNResultFail;
    for (uint64_t i = 0; i < count; ++i) {
        auto decoder = factory->createInstance(kNClassFactoryById, kClassName, i).as<NImageDecoder>();
        if (!decoder)
            continue;
        if (!decoder->preferred()) {
            later.push_back(decoder);
            continue;
        }
        result = decoder->decode(bytes, target);
        if (result == kNResultOK)
            return result;
    }
    for (const auto& decoder : later) {
        result = decoder->decode(bytes, target);
        if (result == kNResultOK)
            return result;
    }
    return result;
}

NSmartPtr<NImageEncoder> NImageEncoder::encoderForType(int32_t type)
{
    auto factory = NClassFactory::shared();
    uint64_t count = factory->implementationCount(kNClassFactoryById, kClassName);
    for (uint64_t i = 0; i < count; ++i) {
        auto encoder = factory->createInstance(kNClassFactoryById, kClassName, i).as<NImageEncoder>();
        if (encoder && encoder->supportsType(type) && encoder->setType(type) == kNResultOK)
            return encoder;
    }
    return nullptr;
}

int32_t NImageEncoder::encodeImage(const NBitmap* bitmap, NMutableData* out, int32_t type)
{
    auto factory = NClassFactory::shared();
    uint64_t count = factory->implementationCount(kNClassFactoryById, kClassName);
    int32_t result = kNResultFail;
    for (uint64_t i = 0; i < count; ++i) {
        auto encoder = factory->createInstance(kNClassFactoryById, kClassName, i).as<NImageEncoder>();
        if (!encoder || !encoder->supportsType(type) || encoder->setType(type) != kNResultOK)
            continue;
        result = encoder->encode(bitmap, out);
        if (result == kNResultOK)
            return result;
    }
    return result;
}
