// The raw converter: the per-pixel rules on small pictures, the vector forms equal to the plain rules at every
// width and height class, and `convert` refusing geometries that do not fit the sample.
#include "media/NRawVideoConverter.h"

#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace {

NSmartPtr<NMediaType> planarType(
    int32_t width, int32_t height, int32_t yPitch, int32_t uOffset, int32_t vOffset, int32_t chromaPitch)
{
    auto type = NMutableMediaType::createVideoType(kNMediaTypeYV12);
    type->setInt(kNMediaTypeWidth, width);
    type->setInt(kNMediaTypeHeight, height);
    type->setInt(kNMediaTypeYOffset, 0);
    type->setInt(kNMediaTypeYPitch, yPitch);
    type->setInt(kNMediaTypeUOffset, uOffset);
    type->setInt(kNMediaTypeUPitch, chromaPitch);
    type->setInt(kNMediaTypeVOffset, vOffset);
    type->setInt(kNMediaTypeVPitch, chromaPitch);
    return type;
}

std::vector<uint8_t> randomBytes(size_t count, uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(count);
    for (auto& b : bytes)
        b = uint8_t(random());
    return bytes;
}

TEST(NRawVideoConverterTest, PerPixelRules)
{
    auto converter = NRawVideoConverter::create();
    const uint8_t y[] = { 10, 20, 30, 40 }, cb[] = { 50 }, cr[] = { 60 };
    uint8_t packed[8] = {};
    converter->planarToPacked(2, 2, y, 2, cb, cr, 1, packed, 4);
    EXPECT_EQ(std::vector<uint8_t>(packed, packed + 8), (std::vector<uint8_t> { 50, 10, 60, 20, 50, 30, 60, 40 }));

    const uint8_t source[] = { 1, 2, 3, 4, 5, 6, 7, 8 };
    uint8_t planes[6] = {};
    converter->packedToPlanar(source, 4, 2, 2, 0, 2, 4, 5, 1, planes);
    EXPECT_EQ(std::vector<uint8_t>(planes, planes + 6), (std::vector<uint8_t> { 2, 4, 6, 8, 5, 7 }));

    struct Case {
        uint8_t y, cb, cr;
        uint32_t xrgb, xbgr;
        uint16_t rgb565;
    };
    const Case cases[] = {
        { 16, 128, 128, 0, 0, 0 }, // black
        { 235, 128, 128, 0xDBDBDB, 0xDBDBDB, 0xDEDB }, // white stays 219: no range expansion
        { 255, 128, 255, 0xFFA5EF, 0xEFA5FF, 0xFD3D }, // the red sum (383) clamped at 255
        { 0, 0, 0, 0x006C00, 0x006C00, 0x0360 }, // negative red and blue taken as 0
    };
    for (const Case& c : cases) {
        const uint8_t plane[3] = { c.y, c.cb, c.cr };
        uint32_t xrgb = 1, xbgr = 1;
        uint16_t rgb565 = 1;
        converter->planarToXRGB(plane, 1, 1, 0, 1, 1, 2, 1, &xrgb);
        converter->planarToXBGR(plane, 1, 1, 0, 1, 1, 2, 1, &xbgr);
        converter->planarToRGB565(plane, 1, 1, 0, 1, 1, 2, 1, &rgb565);
        EXPECT_EQ(xrgb, c.xrgb) << int(c.y);
        EXPECT_EQ(xbgr, c.xbgr) << int(c.y);
        EXPECT_EQ(rgb565, c.rgb565) << int(c.y);
    }

    EXPECT_FALSE(converter->setInputType(NMediaType::createVideoType(kNMediaTypeNV12)));
    NSmartPtr<NMediaType> out = converter->setInputType(NMediaType::createVideoType(kNMediaTypeYV12));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->subtype(), uint32_t(kNMediaType2VUY));
    EXPECT_EQ(
        converter->setInputType(NMediaType::createVideoType(kNMediaType2VUY))->subtype(), uint32_t(kNMediaTypeYV12));
}

// Widths around the vector block sizes (16 and 32 pixels), odd ones included, and odd heights.
TEST(NRawVideoConverterTest, VectorFormsEqualThePlainRules)
{
    auto converter = NRawVideoConverter::create();
    for (int32_t width : { 1, 2, 3, 15, 16, 17, 31, 32, 33, 34, 63, 64, 65, 97, 130 }) {
        for (int32_t height : { 1, 2, 3, 5 }) {
            SCOPED_TRACE(testing::Message() << width << "x" << height);
            const int32_t yPitch = width + 7, chromaPitch = width / 2 + 5, chromaRows = (height + 1) / 2;
            const int32_t uOffset = yPitch * height, vOffset = uOffset + chromaPitch * chromaRows;
            const std::vector<uint8_t> planar
                = randomBytes(size_t(vOffset + chromaPitch * chromaRows), uint32_t(width * 31 + height));
            const uint8_t* y = planar.data();
            const uint8_t* cb = y + uOffset;
            const uint8_t* cr = y + vOffset;

            const int32_t packedPitch = 2 * width + 6;
            std::vector<uint8_t> fast(size_t(packedPitch) * size_t(height), 0xAA), plain = fast;
            converter->planarToPacked(width, height, y, yPitch, cb, cr, chromaPitch, fast.data(), packedPitch);
            NRawVideoConverter::planarToPackedScalar(
                width, height, y, yPitch, cb, cr, chromaPitch, plain.data(), packedPitch);
            EXPECT_EQ(fast, plain) << "planarToPacked";

            std::vector<uint8_t> unpackedFast(planar.size(), 0x55), unpackedPlain = unpackedFast;
            converter->packedToPlanar(plain.data(), packedPitch, width, height, 0, yPitch, uOffset, vOffset,
                chromaPitch, unpackedFast.data());
            NRawVideoConverter::packedToPlanarScalar(plain.data(), packedPitch, width, height, unpackedPlain.data(),
                yPitch, unpackedPlain.data() + uOffset, unpackedPlain.data() + vOffset, chromaPitch);
            EXPECT_EQ(unpackedFast, unpackedPlain) << "packedToPlanar";

            std::vector<uint8_t> splitFast(size_t(2 * chromaPitch * chromaRows), 0x11), splitPlain = splitFast;
            const int32_t interleavedPitch = 2 * (width / 2) + 3;
            const std::vector<uint8_t> interleaved = randomBytes(size_t(interleavedPitch * chromaRows), 7);
            converter->splitChroma(interleaved.data(), interleavedPitch, width, height, splitFast.data(),
                splitFast.data() + chromaPitch * chromaRows, chromaPitch);
            NRawVideoConverter::splitChromaScalar(interleaved.data(), interleavedPitch, width, height,
                splitPlain.data(), splitPlain.data() + chromaPitch * chromaRows, chromaPitch);
            EXPECT_EQ(splitFast, splitPlain) << "splitChroma";

            for (int format = 0; format < 3; ++format) {
                const size_t pixelBytes = format == 0 ? 2 : 4;
                std::vector<uint8_t> rgbFast(size_t(width * height) * pixelBytes, 0x33), rgbPlain = rgbFast;
                if (format == 0)
                    converter->planarToRGB565(planar.data(), width, height, 0, yPitch, uOffset, vOffset, chromaPitch,
                        reinterpret_cast<uint16_t*>(rgbFast.data()));
                else if (format == 1)
                    converter->planarToXRGB(planar.data(), width, height, 0, yPitch, uOffset, vOffset, chromaPitch,
                        reinterpret_cast<uint32_t*>(rgbFast.data()));
                else
                    converter->planarToXBGR(planar.data(), width, height, 0, yPitch, uOffset, vOffset, chromaPitch,
                        reinterpret_cast<uint32_t*>(rgbFast.data()));
                NRawVideoConverter::planarToRGBScalar(
                    format, y, yPitch, cb, cr, chromaPitch, width, height, rgbPlain.data());
                EXPECT_EQ(rgbFast, rgbPlain) << "format " << format;
            }
        }
    }
}

TEST(NRawVideoConverterTest, ConvertChecksTheSamplesGeometry)
{
    auto converter = NRawVideoConverter::create();
    EXPECT_FALSE(converter->convert(nullptr));
    ASSERT_TRUE(converter->setInputType(NMediaType::createVideoType(kNMediaTypeYV12)));
    // 6 x 4: Y 24 bytes at pitch 6, chroma 3 x 2 at pitch 3.
    const std::vector<uint8_t> bytes = randomBytes(24 + 6 + 6, 3);
    auto sampleOf = [&](NMediaType* type, size_t length) {
        return NMediaSample::createWithBytes(type, bytes.data(), length, 0, nullptr, -1.0);
    };
    NSmartPtr<NMediaSample> packed = converter->convert(sampleOf(planarType(6, 4, 6, 24, 30, 3), bytes.size()));
    ASSERT_TRUE(packed);
    EXPECT_EQ(packed->type()->subtype(), uint32_t(kNMediaType2VUY));
    EXPECT_EQ(packed->type()->intForKey(kNMediaTypeWidth), 6);
    EXPECT_EQ(packed->buffer()->length(), 16u * 4u); // 2 x 6 rounded up to 16, times 4 rows
    EXPECT_EQ(packed->buffer()->bytes()[0], bytes[24]);
    EXPECT_EQ(packed->buffer()->bytes()[1], bytes[0]);
    EXPECT_EQ(packed->buffer()->bytes()[16 * 3 + 2], bytes[30 + 3]);

    struct Bad {
        const char* what;
        NSmartPtr<NMediaType> type;
        size_t length;
    };
    const Bad bad[] = {
        { "width 0", planarType(0, 4, 6, 24, 30, 3), bytes.size() },
        { "height -1", planarType(6, -1, 6, 24, 30, 3), bytes.size() },
        { "V plane past the end", planarType(6, 4, 6, 24, 31, 3), bytes.size() },
        { "Y pitch past the end", planarType(6, 4, 11, 24, 30, 3), bytes.size() },
        { "buffer one byte short", planarType(6, 4, 6, 24, 30, 3), bytes.size() - 1 },
        { "negative offset", planarType(6, 4, 6, -24, 30, 3), bytes.size() },
    };
    for (const Bad& b : bad)
        EXPECT_FALSE(converter->convert(sampleOf(b.type, b.length))) << b.what;

    // And back: 2VUY to planar with the pitches rounded up to 4 and U behind Y, V behind U.
    ASSERT_TRUE(converter->setInputType(NMediaType::createVideoType(kNMediaType2VUY)));
    NSmartPtr<NMediaSample> planar = converter->convert(packed);
    ASSERT_TRUE(planar);
    const NMediaType* type = planar->type();
    EXPECT_EQ(type->intForKey(kNMediaTypeYPitch), 8);
    EXPECT_EQ(type->intForKey(kNMediaTypeUPitch), 4);
    EXPECT_EQ(type->intForKey(kNMediaTypeUOffset), 32);
    EXPECT_EQ(type->intForKey(kNMediaTypeVOffset), 40);
    for (int row = 0; row < 4; ++row) {
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(planar->buffer()->bytes()[row * 8 + x], bytes[row * 6 + x]);
    }
    // The odd rows' chroma is kept; it is the same as the even rows' here.
    EXPECT_EQ(planar->buffer()->bytes()[32 + 4 + 2], bytes[24 + 3 + 2]);
    auto shortType = NMutableMediaType::createVideoType(kNMediaType2VUY);
    shortType->setInt(kNMediaTypeWidth, 6);
    shortType->setInt(kNMediaTypeHeight, 5); // one row more than the bytes hold
    shortType->setInt(kNMediaTypePitch, 16);
    EXPECT_FALSE(converter->convert(NMediaSample::create(shortType, packed->buffer(), 0, nullptr, -1.0)));
    // An odd height: the last row's chroma gets a row of its own.
    shortType->setInt(kNMediaTypeHeight, 3);
    NSmartPtr<NMediaSample> odd
        = converter->convert(NMediaSample::create(shortType, packed->buffer(), 0, nullptr, -1.0));
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->buffer()->length(), 8u * 3 + 2 * 4u * 2);
}

} // namespace
