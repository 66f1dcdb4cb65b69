#include "ngl/imaging/NBitmap.h"

#include <gtest/gtest.h>

#include "CvShared/text/NString.h"
#include "ImagingTestSupport.h"

using namespace npixel;

TEST(NBitmapTest, NewGenericBitmapIsEmpty)
{
    auto bitmap = NBitmapGeneric::bitmapWithFormat(kNBitmapFormatRGB565);
    EXPECT_EQ(bitmap->size().width, 0);
    EXPECT_EQ(bitmap->size().height, 0);
    EXPECT_EQ(bitmap->byteSize(), -1);
    EXPECT_EQ(bitmap->data(), nullptr);
    EXPECT_EQ(bitmap->bytesPerRow(), 0);
    EXPECT_EQ(bitmap->format(), kNBitmapFormatRGB565);
}

TEST(NBitmapTest, SizingLeavesRoomForWholeBlocksAtTheEdges)
{
    auto bitmap = NBitmapGeneric::bitmapWithFormat(kNBitmapFormatRGB565);
    ASSERT_EQ(bitmap->setSize(100, 50), 0);
    EXPECT_EQ(bitmap->bytesPerRow(), 208);
    EXPECT_EQ(bitmap->byteSize(), 208 * 64);
    EXPECT_TRUE(bitmap->ownsPixels());

    uint8_t* pixels = bitmap->data();
    ASSERT_EQ(bitmap->setSize(100, 50), 0);
    EXPECT_EQ(bitmap->data(), pixels) << "an unchanged size keeps the buffer";

    auto strided = NBitmapGeneric::bitmapWithFormat(kNBitmapFormatRGBA32);
    ASSERT_EQ(strided->setSizeWithStride(10, 5, 16), 0);
    EXPECT_EQ(strided->bytesPerRow(), 40);
    EXPECT_EQ(strided->byteSize(), 200);
    ASSERT_EQ(strided->setSizeWithStride(10, 5, 64), 0);
    EXPECT_EQ(strided->bytesPerRow(), 64);
    EXPECT_EQ(strided->byteSize(), 320);
}

TEST(NBitmapTest, RefusedSizesLeaveAnEmptyBitmap)
{
    const struct {
        int64_t width, height, stride;
    } cases[] = { { 0, 10, 0 }, { 10, 0, 0 }, { -1, 5, 0 }, { 5, -1, 0 }, { 32769, 1, 0 }, { 1, 32769, 0 },
        { INT64_MAX, INT64_MAX, 0 }, { INT64_MIN, 4, 0 }, { 4, 4, INT64_MAX }, { 4, 4, int64_t(1) << 40 } };
    for (const auto& c : cases) {
        for (bool withStride : { false, true }) {
            auto bitmap = NBitmapGeneric::bitmapWithFormat(kNBitmapFormatBGRA32);
            ASSERT_EQ(bitmap->setSize(8, 8), 0);
            int32_t result = withStride ? bitmap->setSizeWithStride(c.width, c.height, c.stride)
                                        : bitmap->setSize(c.width, c.height);
            if (!withStride && c.stride != 0)
                continue;
            EXPECT_LT(result, 0) << c.width << "x" << c.height << " stride " << c.stride;
            EXPECT_EQ(bitmap->data(), nullptr);
            EXPECT_EQ(bitmap->size().width, 0);
            EXPECT_EQ(bitmap->size().height, 0);
            EXPECT_EQ(bitmap->byteSize(), -1);
        }
    }
    auto largest = NBitmapGeneric::bitmapWithFormat(kNBitmapFormatRGB555);
    EXPECT_EQ(largest->setSize(32768, 1), 0);
}

TEST(NBitmapTest, CreateWithBytesCopiesOrRefersAndRefusesBadGeometry)
{
    std::vector<uint8_t> bytes(12 * 3);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i);

    auto copied = NBitmapGeneric::createWithBytes(kNBitmapFormatRGBA32, 3, 3, 12, true, bytes.data(), true);
    EXPECT_NE(copied->data(), bytes.data());
    EXPECT_TRUE(copied->ownsPixels());
    EXPECT_EQ(copied->byteSize(), 12 * (8 + 8));
    EXPECT_TRUE(copied->bottomUp());
    EXPECT_EQ(std::memcmp(copied->data(), bytes.data(), bytes.size()), 0);

    auto duplicate = NSmartPtr<NBitmapGeneric>(queryInterfaceAs<NBitmapGeneric>(copied->copy()));
    ASSERT_TRUE(duplicate);
    EXPECT_TRUE(duplicate->bottomUp());
    EXPECT_EQ(imaging::rowsOf(duplicate), imaging::rowsOf(copied));

    auto referring = NBitmapGeneric::createWithBytes(kNBitmapFormatRGBA32, 3, 3, 12, false, bytes.data(), false);
    EXPECT_EQ(referring->data(), bytes.data());
    EXPECT_EQ(referring->byteSize(), 36);
    EXPECT_FALSE(referring->ownsPixels());
    auto before = bytes;
    ASSERT_EQ(referring->setSize(5, 5), 0);
    EXPECT_NE(referring->data(), bytes.data());
    EXPECT_TRUE(referring->ownsPixels());
    EXPECT_EQ(bytes, before) << "resizing leaves the caller's memory alone";

    const struct {
        int64_t width, height, stride;
        const void* bytes;
    } refused[] = { { 0, 3, 12, bytes.data() }, { 3, -3, 12, bytes.data() }, { 3, 3, 11, bytes.data() },
        { 3, 3, -12, bytes.data() }, { 3, 3, 12, nullptr }, { 40000, 1, 160000, bytes.data() },
        { 3, 3, INT64_MAX, bytes.data() } };
    for (const auto& c : refused) {
        for (bool copy : { false, true }) {
            auto bitmap = NBitmapGeneric::createWithBytes(
                kNBitmapFormatRGBA32, c.width, c.height, c.stride, false, c.bytes, copy);
            EXPECT_EQ(bitmap->data(), nullptr) << c.width << "x" << c.height << " stride " << c.stride;
            EXPECT_EQ(bitmap->size().width, 0);
        }
    }
}

TEST(NBitmapTest, DescriptionNamesFormatSizeAndStride)
{
    auto bitmap = NBitmapGeneric::bitmapWithFormat(kNBitmapFormatBGRA32);
    ASSERT_EQ(bitmap->setSize(640, 480), 0);
    EXPECT_EQ(bitmap->description()->stdString(), "<NBitmap BGRA32 640x480 2560>");
    EXPECT_EQ(NBitmapGeneric::bitmapWithFormat(7)->description()->stdString(), "<NBitmap none 0x0 0>");
}

TEST(NBitmapTest, PlatformBitmapCanBeDrawnInto)
{
    auto bitmap = NBitmap::createPlatformBitmap(kNBitmapFormatBGRA32, nullptr);
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->format(), kNBitmapFormatBGRA32);
    EXPECT_EQ(queryInterfaceAs<NBitmapGeneric>(bitmap), nullptr);
    EXPECT_NE(queryInterfaceAs<MBitmapDrawing>(bitmap), nullptr);
}

TEST(NBitmapTest, ChannelRulesNeverRound)
{
    EXPECT_EQ(rgb565ToRGBA32(0xFFFF), 0xFFFFFFFFu);
    EXPECT_EQ(rgb555ToRGBA32(0x7FFF), 0xFFF8F8F8u);
    EXPECT_EQ(rgb555ToBGRA32(0x7FFF), 0xFFF8F8F8u);
    EXPECT_EQ(rgb565ToRGBA32(0x0000), 0xFF000000u);
    EXPECT_EQ(rgb565ToRGBA32(0xF800), 0xFF0000FFu);
    EXPECT_EQ(rgb565ToBGRA32(0xF800), 0xFFFF0000u);
    EXPECT_EQ(rgb555ToRGBA32(0x7C00), 0xFF0000F8u);

    uint32_t rgba = packRGBA(0x40, 0x80, 0xFF, 0x12);
    uint32_t bgra = packBGRA(0x40, 0x80, 0xFF, 0x12);
    EXPECT_EQ(rgba32ToRGB565(rgba), 0x441F);
    EXPECT_EQ(bgra32ToRGB565(bgra), 0x441F);
    EXPECT_EQ(rgba32ToRGB555(rgba), 0x221F);
    EXPECT_EQ(bgra32ToRGB555(bgra), 0x221F);
    EXPECT_EQ(swapRedBlue(0x11223344u), 0x11443322u);
}

TEST(NBitmapTest, SixteenBitWordsSurviveWideningAndNarrowing)
{
    for (uint32_t word = 0; word < 65536; ++word) {
        ASSERT_EQ(rgba32ToRGB565(rgb565ToRGBA32(word)), word);
        ASSERT_EQ(bgra32ToRGB565(rgb565ToBGRA32(word)), word);
        ASSERT_EQ(rgba32ToRGB555(rgb555ToRGBA32(word)), word & 0x7FFF);
        ASSERT_EQ(bgra32ToRGB555(rgb555ToBGRA32(word)), word & 0x7FFF);
        uint32_t r = (word >> 10) & 31, g = (word >> 5) & 31, b = word & 31;
        ASSERT_EQ(rgb555ToRGBA32(word), packRGBA(r << 3, g << 3, b << 3, 255)) << "555 widens plain";
    }
}
