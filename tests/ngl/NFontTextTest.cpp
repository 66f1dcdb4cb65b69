// Fonts and the platform bitmap's drawing and text. The fonts are pinned by tests/ngl/fonts.conf
// (DejaVu only, Helvetica mapped to DejaVu Sans); metrics and advances are checked against the
// font files as fontTools and hb-shape read them.
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sstream>

#include "CvShared/PlistTestSupport.h"
#include "CvShared/core/NArray.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/text/NAttributedString.h"
#include "ImagingTestSupport.h"
#include "ngl/imaging/NBitmapCanvas.h"
#include "ngl/imaging/NColor.h"
#include "ngl/imaging/NFont.h"

namespace {

using imaging::pixelAt;

NSmartPtr<NString> str(const char* text)
{
    return NString::stringWithUTF8String(text);
}

// A platform bitmap with a canvas on it. Pixels are 32-bit words with alpha in the top byte, then
// red, green and blue, premultiplied. NColor::value() has red and blue the other way round, so
// 0xFF0000FF is opaque blue here but opaque red there.
struct Drawable {
    explicit Drawable(int64_t width = 40, int64_t height = 20)
    {
        bitmap = NBitmap::createPlatformBitmap(kNBitmapFormatBGRA32, nullptr);
        // The size is set before the canvas is made, so the canvas starts on a bitmap that has
        // pixels; 0 means success.
        EXPECT_EQ(bitmap->setSize(width, height), 0);
        canvas = NBitmapCanvas::create(bitmap);
    }
    uint8_t alpha(int64_t x, int64_t y) const { return uint8_t(pixelAt(bitmap, x, y) >> 24); }
    // Compares whole words, so colour left behind under a zero alpha counts as not blank.
    bool blank() const
    {
        NIntSize size = bitmap->size();
        for (int64_t y = 0; y < size.height; ++y)
            for (int64_t x = 0; x < size.width; ++x)
                if (pixelAt(bitmap, x, y) != 0)
                    return false;
        return true;
    }
    NSmartPtr<NBitmap> bitmap;
    NSmartPtr<NBitmapCanvas> canvas;
};

// Asks fontconfig which file a pattern resolves to, so the expected values come from the same file
// the font classes should pick. The pattern goes into a single-quoted shell argument and must not
// hold a quote itself. A failed command is reported but does not stop the test, as a function that
// returns a value cannot use ASSERT.
std::string fontFile(const char* pattern)
{
    std::string path;
    EXPECT_EQ(plisttest::runCommand(std::string("fc-match -f '%{file}' '") + pattern + "'", path), 0);
    return path;
}

std::vector<double> numbers(const std::string& text)
{
    std::istringstream in(text);
    std::vector<double> values;
    // Reading ends at the first word that is not a number, so an error text in the output shortens
    // the result; callers check the count before they index.
    for (double v; in >> v;)
        values.push_back(v);
    return values;
}

TEST(NFontTest, HelveticaResolvesToThePinnedFace)
{
    EXPECT_NE(fontFile("Helvetica").find("DejaVuSans.ttf"), std::string::npos);
    auto font = NFont::defaultFont(12);
    ASSERT_TRUE(font);
    // The font keeps the name it was asked for, while its descriptor tells which face was really
    // found.
    EXPECT_EQ(font->name()->stdString(), "Helvetica");
    EXPECT_EQ(font->style(), 0);
    ASSERT_NE(font->descriptor(), nullptr);
    EXPECT_EQ(font->descriptor()->postScriptName, "DejaVuSans");
    auto bold = NFont::defaultBoldFont(16);
    ASSERT_TRUE(bold);
    EXPECT_EQ(bold->style(), 1);
    EXPECT_EQ(bold->descriptor()->postScriptName, "DejaVuSans-Bold");
}

// ascent, descent and leading from hhea, cap and x heights from the ink of H and x (DejaVu's
// OS/2 table is version 1, without them), as fontTools reads the files.
TEST(NFontTest, MetricsMatchTheFontFilesAsFontToolsReadsThem)
{
    struct Case {
        const char* pattern;
        int32_t style;
        float size;
    } cases[] = { { "DejaVu Sans", 0, 12 }, { "DejaVu Sans:bold", 1, 17.5f }, { "DejaVu Sans Mono", 0, 10 } };
    // fc-match takes the weight as part of the pattern, but NFont takes it as a separate style, so
    // the family is the text before the colon. Without a colon find() gives npos and substr()
    // keeps the whole text.
    for (const auto& c : cases) {
        std::string family = std::string(c.pattern).substr(0, std::string(c.pattern).find(':'));
        auto font = NFont::fontWithNameAndStyle(str(family.c_str()), c.style, false, c.size);
        ASSERT_TRUE(font) << c.pattern;
        // The script uses only single quotes, because it is passed to the shell inside double
        // quotes.
        std::string script = "from fontTools.ttLib import TTFont; f = TTFont('" + fontFile(c.pattern)
            + "'); h = f['hhea']; g = f['glyf']; print(f['head'].unitsPerEm, h.ascent, h.descent, h.lineGap, "
              "g['H'].yMax, g['x'].yMax)";
        std::string out;
        ASSERT_EQ(plisttest::runCommand("/usr/bin/python3 -c \"" + script + "\"", out), 0) << out;
        auto v = numbers(out);
        ASSERT_EQ(v.size(), 6u) << out;
        // Font units become pixels by size / units per em: at 2048 units and size 12, a value of
        // 1024 is 6 pixels.
        double scale = c.size / v[0];
        EXPECT_NEAR(font->ascent(), v[1] * scale, 1e-3) << c.pattern;
        // The file stores the descent as a negative number below the baseline; NFont reports it as
        // a positive distance.
        EXPECT_NEAR(font->descent(), -v[2] * scale, 1e-3) << c.pattern;
        EXPECT_NEAR(font->leading(), v[3] * scale, 1e-3) << c.pattern;
        EXPECT_NEAR(font->capHeight(), v[4] * scale, 1e-3) << c.pattern;
        EXPECT_NEAR(font->xHeight(), v[5] * scale, 1e-3) << c.pattern;
    }
}

// hb-shape with ligatures off on the file fontconfig names: the advances in font units x size /
// units per em are the glyph widths, kerned pairs included.
TEST(NFontTest, GlyphWidthsMatchHbShape)
{
    // The canvas is used only to measure, so one pixel is enough.
    Drawable d(1, 1);
    for (const char* text : { "fi", "AVATAR Wa To", "office, affine", "Ty.P,Yo" }) {
        for (float size : { 11.0f, 20.0f }) {
            auto font = NFont::fontWithName(str("Helvetica"), size);
            std::vector<double> widths;
            d.canvas->glyphWidths(str(text), font, widths);
            std::string out;
            std::string command
                = "hb-shape --features=-liga --output-format=json '" + fontFile("Helvetica") + "' '" + text + "'";
            ASSERT_EQ(plisttest::runCommand(command, out), 0) << out;
            std::vector<double> advances;
            // Picks the advances out of the JSON without a parser. The search text "ax": is five
            // characters long, hence the + 5 to reach the number, where atof stops at the first
            // character that does not belong to it.
            for (size_t at = out.find("\"ax\":"); at != std::string::npos; at = out.find("\"ax\":", at + 1))
                advances.push_back(std::atof(out.c_str() + at + 5) * size / 2048.0);
            // The counts must agree before the loop indexes both lists; a ligature formed on one
            // side only would show up here.
            ASSERT_EQ(widths.size(), advances.size()) << text;
            for (size_t i = 0; i < widths.size(); ++i)
                EXPECT_NEAR(widths[i], advances[i], 0.01) << text << " glyph " << i << " size " << size;
        }
    }
}

TEST(NFontTest, FiKeepsTwoGlyphWidths)
{
    Drawable d(1, 1);
    // The old entry must be gone afterwards: the call replaces the contents of the vector and does
    // not append to them.
    std::vector<double> widths { 99 };
    d.canvas->glyphWidths(str("fi"), NFont::defaultFont(20), widths);
    ASSERT_EQ(widths.size(), 2u);
    EXPECT_GT(widths[0], 0);
    EXPECT_GT(widths[1], 0);
}

// The third argument differs between plain and again and yet they are equal, so it takes no part
// in equality, and their hashes must then match too. Name, style and size do count, and the name
// is compared with regard to case.
TEST(NFontTest, EqualFontsHashAlikeAndStyleTellsThemApart)
{
    auto plain = NFont::fontWithNameAndStyle(str("Helvetica"), 0, false, 12);
    auto again = NFont::fontWithNameAndStyle(str("Helvetica"), 0, true, 12);
    auto bold = NFont::fontWithNameAndStyle(str("Helvetica"), 1, false, 12);
    auto lower = NFont::fontWithNameAndStyle(str("helvetica"), 0, false, 12);
    EXPECT_TRUE(plain->isEqual(again));
    EXPECT_EQ(plain->hash(), again->hash());
    EXPECT_FALSE(plain->isEqual(bold));
    EXPECT_FALSE(plain->isEqual(lower));
    EXPECT_FALSE(plain->isEqual(NFont::fontWithName(str("Helvetica"), 13)));
}

// The new font is named after the resolved face. Since "DejaVuSans-Bold" already says bold, the
// style goes back to 0 while the descriptor still gives the bold face; the fixed pitch flag is not
// carried over either.
TEST(NFontTest, FontWithFontKeepsTheFaceUnderItsPostScriptName)
{
    auto bold = NFont::fontWithNameAndStyle(str("Helvetica"), 1, true, 12);
    auto big = NFont::fontWithFont(bold, 24);
    ASSERT_TRUE(big);
    EXPECT_EQ(big->name()->stdString(), "DejaVuSans-Bold");
    EXPECT_EQ(big->style(), 0);
    EXPECT_FALSE(big->fixedPitch());
    EXPECT_EQ(big->size(), 24);
    EXPECT_EQ(big->descriptor()->postScriptName, "DejaVuSans-Bold");
    // Metrics grow in proportion to the size, and 24 is twice 12.
    EXPECT_NEAR(big->ascent(), bold->ascent() * 2, 1e-3);
    EXPECT_FALSE(NFont::fontWithFont(nullptr, 12));
}

TEST(NFontTest, FixedMetricsAndRefusedSizes)
{
    auto mono = NFont::fontWithNameAndStyle(str("DejaVu Sans Mono"), 0, true, 20);
    ASSERT_TRUE(mono);
    // 1233 is the advance in font units, so the width is 1233 x 20 / 2048 = 12.04 pixels.
    EXPECT_NEAR(mono->characterWidth(), 1233 * 20 / 2048.0, 1e-3);
    EXPECT_EQ(mono->lineHeight(), std::round(mono->ascent() + mono->descent() + 1));
    // Zero, negative, not-a-number and huge sizes give a null font, so callers must check the
    // result.
    for (float size : { 0.0f, -3.0f, NAN, 1e9f })
        EXPECT_FALSE(NFont::fontWithName(str("Helvetica"), size)) << size;
}

// A refused setSize leaves the bitmap without data and with width 0, and drawing on its canvas
// must then do nothing rather than crash. The pixel size is still known from the format alone.
TEST(NBitmapCairoTest, SixteenBitAndRGBA32BitmapsGetNoPixels)
{
    for (int32_t format : { kNBitmapFormatRGB555, kNBitmapFormatRGB565, kNBitmapFormatRGBA32 }) {
        auto bitmap = NBitmap::createPlatformBitmap(format, nullptr);
        EXPECT_NE(bitmap->setSize(10, 10), 0);
        EXPECT_EQ(bitmap->data(), nullptr);
        EXPECT_EQ(bitmap->size().width, 0);
        auto canvas = NBitmapCanvas::create(bitmap);
        canvas->fillRectShape({ 0, 0, 5, 5 });
        canvas->drawText(str("x"), NFont::defaultFont(12), 0, 10);
    }
    EXPECT_EQ(NBitmap::createPlatformBitmap(kNBitmapFormatRGB555, nullptr)->bytesPerPixel(), 2);
}

TEST(NBitmapCairoTest, BlankAfterEverySetSize)
{
    Drawable d(8, 8);
    d.canvas->setFillColor(NColor::whiteColor());
    d.canvas->fillRectShape({ 0, 0, 8, 8 });
    EXPECT_EQ(pixelAt(d.bitmap, 3, 3), 0xFFFFFFFFu);
    // The size is the same on purpose: the pixels are replaced even when the dimensions do not
    // change, and the existing canvas goes on to draw on the new surface.
    ASSERT_EQ(d.bitmap->setSize(8, 8), 0);
    EXPECT_TRUE(d.blank());
    // The fill colour went with the old surface: the new one draws opaque black.
    d.canvas->fillRectShape({ 0, 0, 2, 2 });
    EXPECT_EQ(pixelAt(d.bitmap, 0, 0), 0xFF000000u);
}

TEST(NBitmapCairoTest, LineAlongTheTopTouchesOnlyRowZero)
{
    Drawable d(20, 20);
    d.canvas->setStrokeColor(NColor::whiteColor());
    d.canvas->setLineWidth(1);
    d.canvas->drawLine(0, 0, 10, 0);
    // A line of width 1 is centred on y = 0 and spans -0.5 to 0.5. Half of row 0 is covered, which
    // gives alpha 128, and the other half falls outside the bitmap.
    EXPECT_NEAR(d.alpha(5, 0), 128, 1);
    for (int64_t x = 0; x < 20; ++x)
        EXPECT_EQ(d.alpha(x, 1), 0) << x;
}

TEST(NBitmapCairoTest, ShapesLandTopDownAndPremultiplied)
{
    Drawable d(20, 20);
    d.canvas->setFillColor(NColor::colorWithRGBA(255, 0, 0, 128));
    // Covers columns 2 to 5 and rows 3 to 7, so (5, 7) is the last pixel inside, and (6, 7) and
    // (5, 8) are the first ones outside. Red 255 at alpha 128 is stored as 128, or 0x80.
    d.canvas->fillRectShape({ 2, 3, 4, 5 });
    EXPECT_EQ(pixelAt(d.bitmap, 2, 3), 0x80800000u); // B, G, R, A premultiplied
    EXPECT_EQ(pixelAt(d.bitmap, 5, 7), 0x80800000u);
    EXPECT_EQ(pixelAt(d.bitmap, 6, 7), 0u);
    EXPECT_EQ(pixelAt(d.bitmap, 5, 8), 0u);
    // A path stays after it is filled, and clearPath drops it.
    d.canvas->setFillColor(NColor::whiteColor());
    d.canvas->moveTo(10, 10);
    d.canvas->lineTo(20, 10);
    d.canvas->lineTo(20, 20);
    d.canvas->lineTo(10, 20);
    d.canvas->closePath();
    d.canvas->fillPath();
    EXPECT_EQ(pixelAt(d.bitmap, 15, 15), 0xFFFFFFFFu);
    // No new path is built before this fill: blue appears only if the path outlived the first one.
    d.canvas->setFillColor(NColor::colorWithRGBA(0, 0, 255, 255));
    d.canvas->fillPath();
    EXPECT_EQ(pixelAt(d.bitmap, 15, 15), 0xFF0000FFu);
    d.canvas->clearPath();
    // White would show at (15, 15) if any path were left; the pixel has to stay blue.
    d.canvas->setFillColor(NColor::whiteColor());
    d.canvas->fillPath();
    EXPECT_EQ(pixelAt(d.bitmap, 15, 15), 0xFF0000FFu);
}

// Fractional edges make the comparison cover partly filled pixels too, and the whole buffers must
// match byte for byte.
TEST(NBitmapCairoTest, RoundedRectOfRadiusZeroIsTheRectangle)
{
    Drawable a(30, 30), b(30, 30);
    for (Drawable* d : { &a, &b })
        d->canvas->setFillColor(NColor::whiteColor());
    a.canvas->fillRoundedRect({ 3.5, 4, 11, 7.25 }, 0);
    b.canvas->fillRectShape({ 3.5, 4, 11, 7.25 });
    EXPECT_EQ(std::memcmp(a.bitmap->data(), b.bitmap->data(), size_t(a.bitmap->byteSize())), 0);
}

// Corners and edges of rounded rectangles sit on half pixels for odd line widths and on whole
// pixels for even ones; the rectangle is taken bottom-up, so a full-height one lands in place.
TEST(NBitmapCairoTest, RoundedRectEdgesFollowTheLineWidth)
{
    for (int width : { 1, 2, 3 }) {
        Drawable d(30, 30);
        d.canvas->setStrokeColor(NColor::whiteColor());
        d.canvas->setLineWidth(float(width));
        d.canvas->strokeRoundedRect({ 5, 0, 20, 30 }, 4);
        // The left edge runs along x = 5 (+ 0.5 for odd widths).
        double centre = 5 + (width % 2 != 0 ? 0.5 : 0);
        int64_t first = int64_t(std::floor(centre - width / 2.0));
        int64_t last = int64_t(std::ceil(centre + width / 2.0)) - 1;
        // Row 15 is halfway down, far from the corners of radius 4, so only the straight edge is
        // sampled.
        for (int64_t x = first; x <= last; ++x)
            EXPECT_EQ(d.alpha(x, 15), 255) << "width " << width << " x " << x;
        EXPECT_EQ(d.alpha(first - 1, 15), 0) << width;
        EXPECT_EQ(d.alpha(last + 1, 15), 0) << width;
    }
}

TEST(NBitmapCairoTest, DashesArcsAndGradients)
{
    Drawable d(40, 40);
    d.canvas->setStrokeColor(NColor::whiteColor());
    d.canvas->setLineWidth(2);
    float dash[] = { 4, 4 };
    d.canvas->setLineDash(dash, 2);
    // Four pixels on, four off: x = 2 lies in the first dash, 6 in the gap from 4 to 8, and 10 in
    // the second dash. At width 2 the line covers rows 4 and 5 whole.
    d.canvas->drawLine(0, 5, 40, 5);
    EXPECT_EQ(d.alpha(2, 5), 255);
    EXPECT_EQ(d.alpha(6, 5), 0);
    EXPECT_EQ(d.alpha(10, 5), 255);
    // A null pattern brings solid lines back; the arc would otherwise be dashed too.
    d.canvas->setLineDash(nullptr, 0);
    // Clockwise (in the bottom-up space) from 0 to -pi/2 runs through the lower right quarter
    // of the top-down bitmap.
    d.canvas->strokeArc(1, 20, 20, 10, 0, -float(M_PI) / 2);
    // The centre of pixel (27, 27) is about 10.6 from (20, 20), inside the stroke's band from 9 to
    // 11. Pixel (13, 13) is about 9.2 away, also in the band but in the opposite quarter, so it
    // stays empty only if the sweep goes the right way.
    EXPECT_GT(d.alpha(27, 27), 200);
    EXPECT_EQ(d.alpha(13, 13), 0);

    Drawable g(20, 10);
    g.canvas->addRect({ 0, 0, 20, 10 });
    auto colors = NMutableArray::array();
    colors->addObject(NColor::colorWithRGBA(255, 0, 0, 255));
    colors->addObject(NColor::colorWithRGBA(0, 0, 255, 255));
    float locations[] = { 0, 1 };
    // The end points are fractions of the path's box, not pixels: { 1, 0 } is its right edge at x
    // = 20. Taken as pixels, the gradient would be over after one pixel and the leftmost column
    // would already be about half blue.
    g.canvas->fillPathWithGradient({ 0, 0 }, { 1, 0 }, colors, locations);
    uint32_t left = pixelAt(g.bitmap, 0, 5), right = pixelAt(g.bitmap, 19, 5);
    EXPECT_GT((left >> 16) & 0xFF, 230u); // red
    EXPECT_GT(right & 0xFF, 230u); // blue
    EXPECT_EQ(right >> 24, 255u);
}

TEST(NBitmapCairoTest, MeasureTextIsTheCeilingOfTheLogicalExtents)
{
    Drawable d(1, 1);
    auto font = NFont::defaultFont(12);
    NSize empty = d.canvas->measureTextUnbounded(str(""), font);
    EXPECT_EQ(empty.width, 0);
    EXPECT_EQ(empty.height, 0);
    std::vector<double> widths;
    d.canvas->glyphWidths(str("Hello world"), font, widths);
    double sum = 0;
    for (double w : widths)
        sum += w;
    NSize size = d.canvas->measureTextUnbounded(str("Hello world"), font);
    // The ceiling is taken once, of the summed glyph widths, and not for each glyph.
    EXPECT_EQ(size.width, std::ceil(sum));
    EXPECT_EQ(size.height, std::ceil(font->ascent() + font->descent()));
    // The last two arguments are upper limits on the width and height returned, here smaller than
    // the text.
    NSize capped = d.canvas->measureText(str("Hello world"), font, 0, 20, 5);
    EXPECT_EQ(capped.width, 20);
    EXPECT_EQ(capped.height, 5);
    // Mode 2 wraps at 40 pixels into two lines, while mode 4 below shortens the text and keeps the
    // height of one line.
    NSize wrapped = d.canvas->measureText(str("Hello world"), font, 2, 40, 1000);
    EXPECT_LE(wrapped.width, 40);
    EXPECT_EQ(wrapped.height, std::ceil(2 * (font->ascent() + font->descent())));
    NSize truncated = d.canvas->measureText(str("Hello world"), font, 4, 40, 1000);
    EXPECT_LE(truncated.width, 40);
    EXPECT_EQ(truncated.height, size.height);
}

TEST(NBitmapCairoTest, TextBoundsAndCharacterMetrics)
{
    Drawable d(1, 1);
    auto font = NFont::defaultFont(20);
    // The bounds are those of the ink, relative to the baseline with y growing upwards, so a
    // descender such as the one of "g" makes y negative.
    NRect bounds = d.canvas->textBounds(str("H"), font);
    EXPECT_NEAR(bounds.y, 0, 0.01); // H stands on the baseline
    EXPECT_NEAR(bounds.height, font->capHeight(), 0.05);
    // Starting from 7 shows that both values are really written as 0.
    uint32_t first = 7, third = 7;
    float width = 0;
    d.canvas->characterMetrics('H', font, &first, &width, &third);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(third, 0u);
    // The reported width is that of the ink, as in textBounds, and not the advance used by
    // glyphWidths.
    EXPECT_FLOAT_EQ(width, float(bounds.width));
    NRect descender = d.canvas->textBounds(str("g"), font);
    EXPECT_LT(descender.y, 0);
}

TEST(NBitmapCairoTest, TextStandsOnItsBaseline)
{
    Drawable d(60, 40);
    d.canvas->setTextColor(NColor::whiteColor());
    auto font = NFont::defaultFont(20);
    d.canvas->drawText(str("HH"), font, 5, 30);
    int64_t top = -1, bottom = -1;
    for (int64_t y = 0; y < 40; ++y) {
        for (int64_t x = 0; x < 60; ++x) {
            // Faint antialiased pixels are passed over, so that top and bottom mark the solid part
            // of the letters.
            if (d.alpha(x, y) > 128) {
                top = top < 0 ? y : top;
                bottom = y;
            }
        }
    }
    // The baseline at y = 30 is the lower edge of the letters, which makes row 29 the last one
    // filled.
    EXPECT_EQ(bottom, 29);
    EXPECT_NEAR(double(top), 30 - font->capHeight(), 1.0);
}

// Only the lines that fit the frame are drawn; a wrapped text in a frame of one line keeps its first.
TEST(NBitmapCairoTest, TextInRectDrawsOnlyTheLinesThatFit)
{
    auto font = NFont::defaultFont(10);
    // Returns the lowest row with any ink, or -1 if nothing was drawn.
    auto inkRows = [](Drawable& d) {
        int64_t last = -1;
        for (int64_t y = 0; y < d.bitmap->size().height; ++y)
            for (int64_t x = 0; x < d.bitmap->size().width; ++x)
                if (d.alpha(x, y) != 0)
                    last = y;
        return last;
    };
    Drawable one(60, 60), two(60, 60);
    for (Drawable* d : { &one, &two })
        d->canvas->setTextColor(NColor::whiteColor());
    // Frame heights h + 10: 12 holds one line of about 11.6 pixels, 24 two.
    one.canvas->drawTextInRect(str("alpha beta gamma"), font, 0, 2, { 0, 0, 40, 2 });
    // With 24 pixels of height two lines of about 11.6 fit, 23.2 in all, so ink must appear below
    // row 13; the frame of 12 has no room for a second line.
    two.canvas->drawTextInRect(str("alpha beta gamma"), font, 0, 2, { 0, 0, 40, 14 });
    EXPECT_LT(inkRows(one), 13);
    EXPECT_GT(inkRows(two), 13);
}

TEST(NBitmapCairoTest, TextInRectAlignsInTheFrame)
{
    auto font = NFont::defaultFont(10);
    auto inkColumns = [](Drawable& d, int64_t& left, int64_t& right) {
        left = -1;
        right = -1;
        for (int64_t x = 0; x < d.bitmap->size().width; ++x)
            for (int64_t y = 0; y < d.bitmap->size().height; ++y)
                if (d.alpha(x, y) != 0) {
                    left = left < 0 ? x : left;
                    right = x;
                }
    };
    // Alignment 0 is left, 1 right and 2 centred, and it must work the same without wrapping and
    // with it. The frame runs from x = 9 to 89, so the text starts near 10, ends near 89 or has
    // its middle near 50.
    for (int32_t mode : { 0, 2 }) {
        int64_t l[3], r[3];
        for (int32_t alignment = 0; alignment < 3; ++alignment) {
            Drawable d(100, 30);
            d.canvas->setTextColor(NColor::whiteColor());
            d.canvas->drawTextInRect(str("ab"), font, alignment, mode, { 9, 0, 80, 10 });
            inkColumns(d, l[alignment], r[alignment]);
        }
        EXPECT_NEAR(double(l[0]), 10, 1.5) << mode; // one pixel right of x
        EXPECT_NEAR(double(r[1]), 89, 1.5) << mode;
        EXPECT_NEAR((l[2] + r[2]) / 2.0, 50, 1.5) << mode;
    }
}

TEST(NBitmapCairoTest, TruncationKeepsOneLineInsideTheFrame)
{
    auto font = NFont::defaultFont(10);
    // The frame height of 20 + 10 would hold two lines of 11.6, so ink ending above row 14 shows
    // that these modes keep to one line and do not wrap.
    for (int32_t mode : { 3, 4, 5, 6, 7 }) {
        Drawable d(100, 40);
        d.canvas->setTextColor(NColor::whiteColor());
        d.canvas->drawTextInRect(str("a rather long label that cannot fit"), font, 0, mode, { 0, 0, 50, 20 });
        // Column 52 leaves a little room past the width of 50, for the one-pixel shift of the text
        // and its soft edges.
        for (int64_t y = 0; y < 40; ++y)
            for (int64_t x = 52; x < 100; ++x)
                ASSERT_EQ(d.alpha(x, y), 0) << mode;
        int64_t last = -1;
        for (int64_t y = 0; y < 40; ++y)
            for (int64_t x = 0; x < 52; ++x)
                if (d.alpha(x, y) != 0)
                    last = y;
        // Guards against passing with an empty bitmap, which the check on the right-hand columns
        // would accept.
        EXPECT_GT(last, 0) << mode;
        EXPECT_LT(last, 14) << mode;
    }
}

TEST(NBitmapCairoTest, CanvasDrawsAttributedRunsWithBackgrounds)
{
    Drawable d(80, 30);
    auto font = NFont::defaultFont(12);
    auto text = nMake<NMutableAttributedString>(str("ab cd"), nullptr);
    auto first = NMutableDictionary::dictionary();
    first->setObject(font, str("NSFont"));
    first->setObject(NColor::whiteColor(), str("CTForegroundColor"));
    first->setObject(NColor::colorWithRGBA(0, 0, 255, 255), str("CTBackgroundColor"));
    // The range is a start and a length: characters 0 to 2, "ab " with its space, and then 3 and
    // 4, "cd".
    text->setAttributes(first, 0, 3);
    auto second = NMutableDictionary::dictionary();
    second->setObject(NColor::whiteColor(), str("CTForegroundColor")); // no font: skipped
    text->setAttributes(second, 3, 2);
    d.canvas->drawAttributedText(text, 2, 20);

    // The width includes the trailing space, so the background reaches to where "cd" would begin.
    std::vector<double> widths;
    d.canvas->glyphWidths(str("ab "), font, widths);
    double width = 0;
    for (double w : widths)
        width += w;
    // The background: x 2, from y - ceil(capHeight), ceil(width) wide.
    int64_t top = 20 - int64_t(std::ceil(font->capHeight()));
    EXPECT_EQ(pixelAt(d.bitmap, int64_t(2 + std::ceil(width)) - 1, top), 0xFF0000FFu); // B, G, R, A
    EXPECT_EQ(pixelAt(d.bitmap, int64_t(2 + std::ceil(width)), top), 0u);
    EXPECT_EQ(pixelAt(d.bitmap, 2, top - 1), 0u);
    // Nothing of the second run.
    for (int64_t x = int64_t(2 + std::ceil(width)) + 1; x < 80; ++x)
        for (int64_t y = 0; y < 30; ++y)
            ASSERT_EQ(pixelAt(d.bitmap, x, y), 0u);
}

} // namespace
