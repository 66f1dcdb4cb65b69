// zvtool img at a shell: conversions agree with pixman, canvas scripts give the documented pixels,
// and bad input exits 2 without writing.
#include <gtest/gtest.h>
#include <pixman.h>

#include "CvShared/CryptoInterop.h"
#include "ImagingTestSupport.h"

namespace {

// The tool's path is put in single quotes, so a path with spaces stays one word; the arguments go
// to the shell as they are. A case whose argument holds a shell character has to quote it itself,
// as '#ABC' does, or the shell would take the rest for a comment.
interop::Outcome tool(const std::string& arguments, const std::string& input = "")
{
    return interop::run(std::string("'").append(interop::zvtool()) + "' img " + arguments, input);
}

// Gives the reference bytes for a conversion. Rows are packed with no padding, and pixman wants
// strides that are a multiple of four bytes, so a 16-bit format needs an even width: 300 pixels
// give 600 bytes.
std::string pixman(const std::string& input, pixman_format_code_t from, pixman_format_code_t to, int width, int height)
{
    int fromBytes = PIXMAN_FORMAT_BPP(from) / 8, toBytes = PIXMAN_FORMAT_BPP(to) / 8;
    // pixman takes a writable pointer and doesn't own the bits, so the input is copied and both
    // strings must outlive the images.
    std::string source(input), output(size_t(width * height * toBytes), '\0');
    auto* sourceImage
        = pixman_image_create_bits(from, width, height, reinterpret_cast<uint32_t*>(source.data()), width * fromBytes);
    auto* targetImage
        = pixman_image_create_bits(to, width, height, reinterpret_cast<uint32_t*>(output.data()), width * toBytes);
    // With PIXMAN_OP_SRC and no mask the target is replaced, not blended, which makes the
    // composite a plain format conversion.
    pixman_image_composite32(PIXMAN_OP_SRC, sourceImage, nullptr, targetImage, 0, 0, 0, 0, 0, 0, width, height);
    pixman_image_unref(sourceImage);
    pixman_image_unref(targetImage);
    return output;
}

} // namespace

TEST(ToolImagingTest, ConvertAgreesWithPixman)
{
    std::string words;
    // Each 16-bit value appears once, low byte first: 256 x 256 = 65536 pixels cover the whole of
    // RGB565.
    for (uint32_t word = 0; word < 65536; ++word)
        words += std::string { char(word & 0xFF), char(word >> 8) };
    auto widened = tool("convert --from RGB565 --to BGRA32 --width 256 --height 256", words);
    EXPECT_EQ(widened.status, 0);
    // a8r8g8b8 names the bits of a native word from the top, so on a little-endian machine its
    // bytes lie as B, G, R, A. Comparing inside EXPECT_TRUE keeps a failure from printing 262144
    // binary bytes.
    EXPECT_TRUE(widened.output == pixman(words, PIXMAN_r5g6b5, PIXMAN_a8r8g8b8, 256, 256));

    std::string random = imaging::randomWords(300 * 200 * 4, 9);
    auto narrowed = tool("convert --from RGBA32 --to RGB565 --width 300 --height 200", random);
    EXPECT_EQ(narrowed.status, 0);
    // By the same rule a8b8g8r8 has the bytes R, G, B, A, which is RGBA32.
    EXPECT_TRUE(narrowed.output == pixman(random, PIXMAN_a8b8g8r8, PIXMAN_r5g6b5, 300, 200));
}

TEST(ToolImagingTest, CanvasScriptsGiveDocumentedPixels)
{
    // In the first case x runs from -5 to 4, so five of the eight pixels turn red; F800 is stored
    // low byte first as 00f8. The 3-bit and 2-bit channels of bgr233 are shifted up without
    // repeating bits: FF gives e0, e0, c0. Scaling maps end pixels to end pixels, so the middle of
    // three lies halfway, 255 / 2 = 7f. In the 1-bit block a0 is read from its highest bit, 1010,
    // and set bits take the first colour.
    const struct {
        const char* what;
        const char* canvas;
        std::string script;
        std::string pixels; // hex
    } cases[] = {
        { "fill intersects", "RGB565 8 1", "fill converted FF0000FF -5 0 10 1\n", "00f800f800f800f800f8000000000000" },
        { "bgr233 fill", "RGBA32 1 1", "fill bgr233 FF 0 0 1 1\n", "e0e0c0ff" },
        { "scaled copy", "RGBA32 3 1", "scale RGBA32 2 1 0 0 2 1 0 0 3 1 000000ffffffffff\n",
            "000000ff7f7f7fffffffffff" },
        // One column or row at the source's right or bottom edge has no neighbour to blend with; at
        // weight 0 none is needed, so every destination pixel takes it.
        { "one column at the right edge, wider", "RGBA32 3 1", "scale RGBA32 2 1 1 0 1 1 0 0 3 1 0000000011223344\n",
            "112233441122334411223344" },
        { "one row at the bottom edge, taller", "RGBA32 1 3", "scale RGBA32 1 2 0 1 1 1 0 0 1 3 0000000011223344\n",
            "112233441122334411223344" },
        { "corner pixel, both ways", "RGB565 3 2", "scale RGB565 2 2 1 1 1 1 0 0 3 2 0000000000003412\n",
            "341234123412341234123412" },
        { "right-edge column, blended down", "RGBA32 2 3",
            "scale RGBA32 2 2 1 0 1 2 0 0 2 3 00000000000000ff00000000ffffffff\n",
            "000000ff000000ff7f7f7fff7f7f7fffffffffffffffffff" },
        { "nine-patch", "RGB565 5 1", "stretch RGB565 2 1 0.5 0 0 0 11112222\n", "11112222222222222222" },
        { "put and copy", "BGRA32 2 2", "put rgba32 0 0 1 1 4 0 102030ff\ncopyrect 0 0 1 1 1 1\n",
            "302010ff00000000"
            "00000000302010ff" },
        { "1-bit block", "RGB555 4 1", "put1 0 0 4 1 1 FFFFFFFF FF000000 1 a0\n", "ff7f0000ff7f0000" },
        { "bottom-up draw", "RGB565 1 2", "draw RGB565 1 2 1 0 0 1f0000f8\n", "00f81f00" },
        { "blend", "RGBA32 1 1", "fill rect FF0000FF 0 0 1 1\nblend RGBA32 1 1 0 0 0 00ff00ff\n", "00ff00ff" },
        { "tile cut at the edge", "RGB565 9 1", "put rgb565 0 0 1 1 2 0 3412\ntile 0 0 8 0\n",
            "341200000000000000000000000000003412" },
        { "8 and 4 bits", "RGBA32 2 1", "put 8 0 0 1 1 1 0 07\nput 4 1 0 1 1 1 0 f0\n", "e00000fff0f0f0ff" },
    };
    for (const auto& c : cases) {
        auto result = tool(std::string("canvas ") + c.canvas, c.script);
        EXPECT_EQ(result.status, 0) << c.what;
        EXPECT_EQ(interop::hex(result.output), c.pixels) << c.what;
    }
}

TEST(ToolImagingTest, BadInputExitsTwoWithoutWriting)
{
    // Each case has its own reason to fail. The rgba32 put needs 2 rows of 8 bytes and gets 4, the
    // convert of 2 x 2 RGBA32 needs 16 bytes and gets 5, and the convert with "0000" has the right
    // 4 bytes but no --to.
    const struct {
        std::string arguments, input;
    } cases[] = {
        { "canvas RGB666 2 2", "" },
        { "canvas RGBA32 2", "" },
        { "canvas RGBA32 2 2", "fill converted FF0000FF 0 0 1\n" },
        { "canvas RGBA32 2 2", "fill bgr233 1FF 0 0 1 1\n" },
        { "canvas RGBA32 2 2", "fill rect 1G 0 0 1 1\n" },
        { "canvas RGBA32 2 2", "put rgba32 0 0 2 2 8 0 00112233\n" },
        { "canvas RGBA32 2 2", "put 24 0 0 1 1 3 0 0011\n" },
        { "canvas RGBA32 2 2", "put 32 0 0 1 1 -4 0 00112233\n" },
        { "canvas RGBA32 2 2", "draw RGBA32 2 1 0 0 0 00112233\n" },
        { "canvas RGBA32 2 2", "scale RGBA32 1 1 0 0 1 1 0 0 2 x 00112233\n" },
        { "canvas RGBA32 2 2", "stretch RGBA32 1 1 nan 0 0 0 00112233\n" },
        { "canvas RGBA32 2 2", "blend RGBA32 1 1 0 0 2 00112233\n" },
        { "canvas RGBA32 2 2", "copyrect 0 0 1 1 99999999999999999999 0\n" },
        { "canvas RGBA32 2 2", "twirl 0 0\n" },
        { "convert --from RGBA32 --to RGB565 --width 2 --height 2", "short" },
        { "convert --from RGBA32 --to RGB565 --width 0 --height 2", "" },
        { "convert --from RGBA32 --width 1 --height 1", "0000" },
        { "color hsv 256 0 0 0", "" },
        { "color", "" },
    };
    for (const auto& c : cases) {
        auto result = tool(c.arguments, c.input);
        EXPECT_EQ(result.status, 2) << c.arguments << " / " << c.input;
        // Status alone would not catch a tool that prints part of its result before it finds the
        // error.
        EXPECT_EQ(result.output, "") << c.arguments << " / " << c.input;
    }
    // A refused size changes nothing and writes nothing, successfully.
    auto refused = tool("canvas RGBA32 0 5", "fill rect FFFFFFFF 0 0 1 1\n");
    EXPECT_EQ(refused.status, 0);
    EXPECT_EQ(refused.output, "");
}

TEST(ToolImagingTest, Colours)
{
    // Hex digits are read from the left and not doubled, so #ABC is ab c0 00 with alpha ff. The
    // hue of 255 128 0 is 60 * 128 / 255 = 30.1176, and alpha 128 / 255 = 0.501961. Hue 360 isn't
    // wrapped to 0: it gives black, not red.
    const struct {
        const char* arguments;
        const char* output;
    } cases[] = {
        { "color hex '#ABC'", "#abc000ff\n" },
        { "color hex '#00FF0080'", "#00ff0080\n" },
        { "color hex ''", "#000000ff\n" },
        { "color hsv 0 0 255 255", "240 1 1 1\n" },
        { "color hsv 255 128 0 128", "30.1176 1 1 0.501961\n" },
        { "color sethsv 240 1 1 1", "#0000ffff\n" },
        { "color sethsv 360 1 1 1", "#000000ff\n" },
    };
    for (const auto& c : cases) {
        auto result = tool(c.arguments);
        EXPECT_EQ(result.status, 0) << c.arguments;
        EXPECT_EQ(result.output, c.output) << c.arguments;
    }
}
