// The font of this system: a face found by fontconfig and described for Pango, with its metrics
// read from the font file, unhinted, at an em of `size` pixels.
#pragma once

#include "ngl/imaging/NFont.h"

typedef struct _PangoFontDescription PangoFontDescription;

class NFontPango : public NFont {
    N_CLASS_NAME(NFontPango)
public:
    N_QUERY_INTERFACE(NFont)

    ~NFontPango() override;

    int32_t initWithName(NString* name, int32_t style, bool fixedPitch, float size) override;
    // The face of the descriptor at the size, named by its PostScript name, style 0, no fixed metrics.
    int32_t initWithDescriptor(const NFontDescriptor& descriptor, float size) override;
    const NFontDescriptor* descriptor() const override { return m_pango != nullptr ? &m_descriptor : nullptr; }
    NSmartPtr<NString> defaultFontName() const override;
    NSmartPtr<NString> defaultBoldFontName() const override;

    float ascent() const override { return m_ascent; }
    float descent() const override { return m_descent; }
    float leading() const override { return m_leading; }
    float capHeight() const override { return m_capHeight; }
    float xHeight() const override { return m_xHeight; }

    // The resolved face at the font's size, for layouts; owned by the font.
    const PangoFontDescription* pangoDescription() const { return m_pango; }

private:
    int32_t setUp(PangoFontDescription* wanted, NString* name, int32_t style, bool fixedPitch, float size);

    PangoFontDescription* m_pango = nullptr;
    NFontDescriptor m_descriptor;
    float m_ascent = 0;
    float m_descent = 0;
    float m_leading = 0;
    float m_capHeight = 0;
    float m_xHeight = 0;
};
