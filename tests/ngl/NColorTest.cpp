/*
 * Pins down how a colour packs into one 32-bit word and how it converts from and to bytes, floats,
 * hex text and HSV. Many of the checks compare that packed word, with red in the lowest byte and
 * alpha in the highest, so one expected number covers four channels at once. Hex texts pass
 * through a small helper that wraps them in the string class first.
 */
#include "ngl/imaging/NColor.h"

#include <cmath>
#include <gtest/gtest.h>

#include "CvShared/text/NString.h"

namespace {

NSmartPtr<NColor> fromHex(const char* text)
{
    return NColor::colorWithHexString(NString::stringWithUTF8String(text));
}

} // namespace

TEST(NColorTest, PacksChannelsAsRGBA32)
{
    auto red = NColor::colorWithRGBA(255, 0, 0, 255);
    EXPECT_EQ(red->value(), 0xFF0000FFu);
    EXPECT_EQ(red->description()->stdString(), "<NColor: 255 0 0 a:255>");
    EXPECT_EQ(red->hexString()->stdString(), "#ff0000ff");
    // Channels are masked, not clamped: 0x1FF becomes 0xFF, 0x100 becomes 0, 0x2AB becomes 0xAB
    // and 0x380 becomes 0x80.
    EXPECT_EQ(NColor::colorWithRGBA(0x1FF, 0x100, 0x2AB, 0x380)->value(), 0x80AB00FFu) << "low 8 bits kept";

    EXPECT_EQ(NColor::blackColor()->value(), 0xFF000000u);
    EXPECT_EQ(NColor::whiteColor()->value(), 0xFFFFFFFFu);
    EXPECT_EQ(NColor::clearColor()->value(), 0u);

    EXPECT_TRUE(red->isEqual(NColor::colorWithValue(0xFF0000FF)));
    EXPECT_FALSE(red->isEqual(NColor::colorWithValue(0xFE0000FF)));
    // An object of another class must compare unequal, not be read as a colour.
    EXPECT_FALSE(red->isEqual(NString::stringWithUTF8String("red")));
    EXPECT_EQ(red->hash(), 0xFF0000FFu);
    auto copy = red->copy();
    EXPECT_NE(copy.get(), red.get());
    EXPECT_TRUE(red->isEqual(copy));
}

TEST(NColorTest, FloatComponentsTruncate)
{
    auto grey = NColor::colorWithFloatRGBA(0.5f, 0.5f, 0.5f, 1.0f);
    // 0.5 x 255 is 127.5 and the fraction is dropped; rounding would give 128.
    EXPECT_EQ(grey->red(), 127);
    EXPECT_EQ(grey->green(), 127);
    EXPECT_EQ(grey->blue(), 127);
    EXPECT_EQ(grey->alpha(), 255);
    // 0.999 x 255 = 254.745 gives 254. In the check after it, 2.0 scales to 510 (0x1FE) and keeps
    // 0xFE, -0.5 truncates to -127 with low byte 0x81, and NAN and INFINITY both give 0.
    EXPECT_EQ(NColor::colorWithFloatRGBA(0.999f, 0, 0, 0)->red(), 254);
    // Out-of-range and non-numbers neither trap nor vary.
    EXPECT_EQ(NColor::colorWithFloatRGBA(2.0f, -0.5f, NAN, INFINITY)->value(), 0x000081FEu);

    auto components = NColor::colorWithRGBA(255, 0, 51, 102)->components();
    EXPECT_FLOAT_EQ(components[0], 1.0f);
    EXPECT_FLOAT_EQ(components[2], 0.2f);
    EXPECT_FLOAT_EQ(components[3], 0.4f);
    auto premultiplied = NColor::colorWithRGBA(255, 128, 0, 128)->premultipliedComponents();
    EXPECT_NEAR(premultiplied[0], 0.50196, 1e-5);
    // Green is scaled by alpha: 128 / 255 x 128 / 255 = 0.25197.
    EXPECT_NEAR(premultiplied[1], 0.25197, 1e-5);
    EXPECT_EQ(premultiplied[2], 0.0f);
    EXPECT_NEAR(premultiplied[3], 0.50196, 1e-5);
}

TEST(NColorTest, HexStringsParseUpToTheFirstNonDigit)
{
    // Digit pairs fill red, green, blue, then alpha. Colours left out are 0 and a left-out alpha
    // is FF; a lone digit is the high half of its byte, so "#ABC" gives red AB and green C0.
    // Digits past the eighth are ignored.
    const struct {
        const char* text;
        uint32_t value;
    } cases[] = {
        { "#00FF0080", 0x8000FF00 },
        { "FF0000", 0xFF0000FF },
        { "", 0xFF000000 },
        { "#", 0xFF000000 },
        { "12G4", 0xFF000012 },
        { "#ABC", 0xFF00C0AB },
        { "#aabbccdd", 0xDDCCBBAA },
        { "#AABBCCDDEEFF", 0xDDCCBBAA },
        { "#AABBCCD", 0xD0CCBBAA },
        { "##11", 0xFF000000 },
        { "1", 0xFF000010 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(fromHex(c.text)->value(), c.value) << c.text;
    // A null string gives no colour object, whereas a text without digits, such as "#", gives
    // opaque black.
    EXPECT_FALSE(NColor::colorWithHexString(nullptr));
}

TEST(NColorTest, HSVBothWays)
{
    auto blue = NColor::colorWithRGBA(0, 0, 255, 255)->hsvComponents();
    EXPECT_FLOAT_EQ(blue[0], 240);
    EXPECT_FLOAT_EQ(blue[1], 1);
    EXPECT_FLOAT_EQ(blue[2], 1);
    EXPECT_FLOAT_EQ(blue[3], 1);
    auto magenta = NColor::colorWithRGBA(255, 0, 128, 255)->hsvComponents();
    // The raw hue is 60 x (0 - 128) / 255 = -30.1, and adding 360 brings it to about 329.9.
    EXPECT_NEAR(magenta[0], 360 - 60 * 128 / 255.0, 1e-3) << "red maximum with g < b wraps";
    auto black = NColor::colorWithRGBA(0, 0, 0, 0)->hsvComponents();
    EXPECT_EQ(black[0], 0);
    EXPECT_EQ(black[1], 0);

    // Hue is not folded into 0 to 360 on the way in: 360 gives black where 0 gives red, and -30
    // does not match 330. Alpha truncates like the float channels, 0.5 to 0x7F.
    const struct {
        float h, s, v, a;
        uint32_t value;
    } cases[] = {
        { 240, 1, 1, 1, 0xFFFF0000 },
        { 360, 1, 1, 1, 0xFF000000 },
        { 0, 1, 1, 1, 0xFF0000FF },
        { 120, 1, 1, 0.5f, 0x7F00FF00 },
        { 60, 1, 1, 1, 0xFF00FFFF },
        { -30, 1, 1, 1, 0xFF00FF81 },
        { 300, 1, 1, 1, 0xFFFF00FF },
        { NAN, 1, 1, 1, 0xFF000000 },
    };
    for (const auto& c : cases) {
        auto color = NColor::clearColor();
        color->setHSV(c.h, c.s, c.v, c.a);
        EXPECT_EQ(color->value(), c.value) << c.h;
    }
}
