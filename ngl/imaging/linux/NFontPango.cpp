/*
 * Turns a requested family and style, or a stored descriptor, into a Pango description plus
 * metrics in pixels. The two init methods only build the request; setUp loads the face under the
 * npango lock, records the result in m_pango and m_descriptor, and then reads the font's tables
 * through HarfBuzz. An init method has to return kNResultOK before the metrics describe a face.
 */
#include "ngl/imaging/linux/NFontPango.h"

#include <cmath>
#include <hb-ot.h>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NResult.h"
#include "ngl/imaging/linux/NPangoText.h"

N_REGISTER_CLASS(NFontPango, NFont)

namespace {

// Beyond this an em would not fit the largest bitmap.
constexpr float kMaxFontSize = 32768;

// Font tables are big-endian, and the cast to int16_t restores the sign: bytes FF 38 give 0xFF38,
// which is -200. A missing or short table reads as 0, so callers need no check of their own.
int readInt16(hb_blob_t* blob, unsigned offset)
{
    unsigned length = 0;
    const char* data = hb_blob_get_data(blob, &length);
    if (data == nullptr || offset + 2 > length)
        return 0;
    return int16_t(uint16_t((uint8_t(data[offset]) << 8) | uint8_t(data[offset + 1])));
}

unsigned tableLength(hb_blob_t* blob)
{
    return hb_blob_get_length(blob);
}

// The top of the ink of a letter, in font units, or 0 when the face has no such glyph.
int inkTop(hb_font_t* font, hb_codepoint_t letter)
{
    // The font passed in must be unscaled, or the caller would apply the scale twice.
    hb_codepoint_t glyph = 0;
    hb_glyph_extents_t extents {};
    if (!hb_font_get_nominal_glyph(font, letter, &glyph) || !hb_font_get_glyph_extents(font, glyph, &extents))
        return 0;
    return extents.y_bearing;
}

int32_t weightOf(int32_t style)
{
    return style == kNFontStyleBold || style == kNFontStyleBoldItalic ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL;
}

} // namespace

NFontPango::~NFontPango()
{
    if (m_pango != nullptr)
        pango_font_description_free(m_pango);
}

NSmartPtr<NString> NFontPango::defaultFontName() const
{
    return NString::stringWithUTF8String("Helvetica");
}

// Same family as the plain default; boldness comes from the style given to initWithName.
NSmartPtr<NString> NFontPango::defaultBoldFontName() const
{
    return NString::stringWithUTF8String("Helvetica");
}

int32_t NFontPango::initWithName(NString* name, int32_t style, bool fixedPitch, float size)
{
    PangoFontDescription* wanted = pango_font_description_new();
    if (name != nullptr)
        pango_font_description_set_family(wanted, name->stdString().c_str());
    // Styles above 3 change nothing.
    if (style >= 0 && style <= kNFontStyleBoldItalic) {
        pango_font_description_set_weight(wanted, PangoWeight(weightOf(style)));
        bool italic = style == kNFontStyleItalic || style == kNFontStyleBoldItalic;
        pango_font_description_set_style(wanted, italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    }
    // setUp adds the size to the description but does not take ownership, so it is freed here on
    // success and failure alike.
    int32_t result = setUp(wanted, name, style, fixedPitch, size);
    pango_font_description_free(wanted);
    return result;
}

int32_t NFontPango::initWithDescriptor(const NFontDescriptor& descriptor, float size)
{
    PangoFontDescription* wanted = pango_font_description_new();
    pango_font_description_set_family(wanted, descriptor.family.c_str());
    pango_font_description_set_weight(wanted, PangoWeight(descriptor.weight));
    pango_font_description_set_style(wanted, PangoStyle(descriptor.slant));
    int32_t result = setUp(wanted, nullptr, kNFontStylePlain, false, size);
    pango_font_description_free(wanted);
    return result;
}

int32_t NFontPango::setUp(PangoFontDescription* wanted, NString* name, int32_t style, bool fixedPitch, float size)
{
    m_name = name;
    m_size = size;
    m_style = style;
    m_fixedPitch = fixedPitch;
    // Written as a negated range so that NaN, which fails every comparison, is refused too.
    if (!(size > 0 && size <= kMaxFontSize))
        return kNResultFail;
    // An absolute size is in device units, free of any dpi scaling: 12 pixels become 12 * 1024 =
    // 12288.
    pango_font_description_set_absolute_size(wanted, double(size) * PANGO_SCALE);

    // Held until return, since the font map is shared and the loaded font is used to the end.
    std::lock_guard<std::mutex> guard(npango::lock());
    PangoContext* context = npango::createContext();
    PangoFont* font = pango_font_map_load_font(npango::fontMap(), context, wanted);
    g_object_unref(context);
    if (font == nullptr)
        return kNResultFail;

    // The face fontconfig chose, at exactly the asked size, with the style asked for (Pango
    // makes bold or slanted forms of a face that has none).
    PangoFontDescription* resolved = pango_font_describe(font);
    // Replaced only once a face has loaded. Pointers obtained earlier from pangoDescription() are
    // invalid after this.
    if (m_pango != nullptr)
        pango_font_description_free(m_pango);
    m_pango = pango_font_description_new();
    pango_font_description_set_family(m_pango, pango_font_description_get_family(resolved));
    pango_font_description_set_weight(m_pango, pango_font_description_get_weight(wanted));
    pango_font_description_set_style(m_pango, pango_font_description_get_style(wanted));
    pango_font_description_set_absolute_size(m_pango, double(size) * PANGO_SCALE);
    m_descriptor.family = pango_font_description_get_family(resolved);
    m_descriptor.weight = pango_font_description_get_weight(wanted);
    m_descriptor.slant = pango_font_description_get_style(wanted);
    // The family string belongs to resolved, so this must come after the copies above.
    pango_font_description_free(resolved);

    // Both the HarfBuzz font and its face are borrowed from font, which therefore is released
    // last.
    hb_face_t* face = hb_font_get_face(pango_font_get_hb_font(font));
    char postScript[256] = {};
    unsigned postScriptLength = sizeof postScript;
    hb_ot_name_get_utf8(face, HB_OT_NAME_ID_POSTSCRIPT_NAME, HB_LANGUAGE_INVALID, &postScriptLength, postScript);
    m_descriptor.postScriptName = postScript;
    if (m_name == nullptr)
        m_name = NString::stringWithUTF8String(postScript);

    // Metrics from the font's tables, in font units scaled to the em, never hinted.
    unsigned unitsPerEm = hb_face_get_upem(face);
    float scale = size / float(unitsPerEm != 0 ? unitsPerEm : 1000);
    hb_blob_t* horizontalHeader = hb_face_reference_table(face, HB_TAG('h', 'h', 'e', 'a'));
    m_ascent = float(readInt16(horizontalHeader, 4)) * scale;
    // The table stores depths below the baseline as negative numbers; the sign is flipped to give
    // a positive descent. At size 16 with 2048 units per em the scale is 1/128, so -512 becomes 4
    // pixels.
    m_descent = -float(readInt16(horizontalHeader, 6)) * scale;
    m_leading = float(readInt16(horizontalHeader, 8)) * scale;
    hb_blob_destroy(horizontalHeader);

    hb_font_t* unscaled = hb_font_create(face); // scale = units per em
    hb_blob_t* os2 = hb_face_reference_table(face, HB_TAG('O', 'S', '/', '2'));
    // The two heights exist from table version 2 on, and the later one occupies bytes 88 and 89,
    // hence the 90.
    bool hasHeights = readInt16(os2, 0) >= 2 && tableLength(os2) >= 90;
    int capHeight = hasHeights ? readInt16(os2, 88) : 0;
    int xHeight = hasHeights ? readInt16(os2, 86) : 0;
    hb_blob_destroy(os2);
    // A height that is absent or not positive is measured from the letter's ink instead.
    m_capHeight = float(capHeight > 0 ? capHeight : inkTop(unscaled, 'H')) * scale;
    m_xHeight = float(xHeight > 0 ? xHeight : inkTop(unscaled, 'x')) * scale;

    if (fixedPitch) {
        hb_codepoint_t glyph = 0;
        hb_position_t advance
            = hb_font_get_nominal_glyph(unscaled, 'w', &glyph) ? hb_font_get_glyph_h_advance(unscaled, glyph) : 0;
        m_characterWidth = double(advance) * double(scale);
        // An ascent of 12 and a descent of 4 give a line height of 17.
        m_lineHeight = std::round(double(m_ascent) + double(m_descent) + 1);
    }
    hb_font_destroy(unscaled);
    g_object_unref(font);
    return kNResultOK;
}
