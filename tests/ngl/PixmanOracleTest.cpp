// The canvas's conversions against pixman's (SRC composites): identical bytes for every RGB565
// word and for a million random 32-bit words. Pixman widens x1r5g5b5 by replication, so RGB555
// is checked against the rules only (NBitmapTest).
#include <gtest/gtest.h>
#include <pixman.h>

#include "ImagingTestSupport.h"

using namespace imaging;

namespace {

// Converts width x height pixels with pixman from one format to another.
std::vector<uint8_t> pixmanConvert(
    const std::vector<uint8_t>& input, pixman_format_code_t from, pixman_format_code_t to, int width, int height)
{
    int fromBytes = PIXMAN_FORMAT_BPP(from) / 8, toBytes = PIXMAN_FORMAT_BPP(to) / 8;
    std::vector<uint8_t> source(input), output(size_t(width * height * toBytes));
    pixman_image_t* sourceImage
        = pixman_image_create_bits(from, width, height, reinterpret_cast<uint32_t*>(source.data()), width * fromBytes);
    pixman_image_t* targetImage
        = pixman_image_create_bits(to, width, height, reinterpret_cast<uint32_t*>(output.data()), width * toBytes);
    pixman_image_composite32(PIXMAN_OP_SRC, sourceImage, nullptr, targetImage, 0, 0, 0, 0, 0, 0, width, height);
    pixman_image_unref(sourceImage);
    pixman_image_unref(targetImage);
    return output;
}

// Converts with the canvas: the input drawn into a bitmap of the target format.
std::vector<uint8_t> canvasConvert(
    const std::vector<uint8_t>& input, int32_t from, int32_t to, int64_t width, int64_t height)
{
    auto source = NBitmapGeneric::createWithBytes(
        from, width, height, width * NBitmapFormatBytesPerPixel(from), false, input.data(), false);
    auto target = NBitmapGeneric::bitmapWithFormat(to);
    target->setSize(width, height);
    NBitmapCanvas::create(target)->drawBitmap(source, 0, 0);
    return rowsOf(target);
}

pixman_format_code_t pixmanFormat(int32_t format)
{
    switch (format) {
    case kNBitmapFormatRGBA32:
        return PIXMAN_a8b8g8r8;
    case kNBitmapFormatBGRA32:
        return PIXMAN_a8r8g8b8;
    default:
        return PIXMAN_r5g6b5;
    }
}

} // namespace

TEST(PixmanOracleTest, EveryRGB565WordWidensAsPixmanDoes)
{
    std::vector<uint8_t> words(65536 * 2);
    for (uint32_t word = 0; word < 65536; ++word)
        npixel::store16(&words[word * 2], uint16_t(word));
    for (int32_t to : { kNBitmapFormatRGBA32, kNBitmapFormatBGRA32 }) {
        EXPECT_EQ(canvasConvert(words, kNBitmapFormatRGB565, to, 256, 256),
            pixmanConvert(words, PIXMAN_r5g6b5, pixmanFormat(to), 256, 256))
            << NBitmapFormatName(to);
    }
}

TEST(PixmanOracleTest, RandomWordsNarrowAndSwapAsPixmanDoes)
{
    std::string random = imaging::randomWords(1000 * 1000 * 4, 41);
    std::vector<uint8_t> words(random.begin(), random.end());
    const int32_t pairs[][2]
        = { { kNBitmapFormatRGBA32, kNBitmapFormatRGB565 }, { kNBitmapFormatBGRA32, kNBitmapFormatRGB565 },
              { kNBitmapFormatRGBA32, kNBitmapFormatBGRA32 }, { kNBitmapFormatBGRA32, kNBitmapFormatRGBA32 } };
    for (const auto& pair : pairs) {
        EXPECT_EQ(canvasConvert(words, pair[0], pair[1], 1000, 1000),
            pixmanConvert(words, pixmanFormat(pair[0]), pixmanFormat(pair[1]), 1000, 1000))
            << NBitmapFormatName(pair[0]) << " to " << NBitmapFormatName(pair[1]);
    }

    // Reading back narrows by the same rule.
    auto bitmap = NBitmapGeneric::createWithBytes(kNBitmapFormatBGRA32, 1000, 1000, 4000, false, words.data(), false);
    std::vector<uint8_t> narrowed(1000 * 1000 * 2);
    NBitmapCanvas::create(bitmap)->readPixelsRGB565({ 0, 0, 1000, 1000 }, narrowed.data(), 2000);
    EXPECT_EQ(narrowed, pixmanConvert(words, PIXMAN_a8r8g8b8, PIXMAN_r5g6b5, 1000, 1000));
}
