// The engine's font: a name, a size (an em of that many pixels), a style and optional fixed
// metrics, made through the class registry. Fonts change only while being made; afterwards any
// thread may read them.
#pragma once

#include <cstdint>
#include <string>

#include "CvShared/core/NObject.h"
#include "CvShared/text/NString.h"

// Styles.
inline constexpr int32_t kNFontStylePlain = 0;
inline constexpr int32_t kNFontStyleBold = 1;
inline constexpr int32_t kNFontStyleItalic = 2;
inline constexpr int32_t kNFontStyleBoldItalic = 3;

// The face a font was resolved to, enough to make the same face again at another size.
struct NFontDescriptor {
    std::string family;
    int32_t weight = 400; // 100 to 1000, 400 regular, 700 bold
    int32_t slant = 0; // 0 upright, 1 italic, 2 oblique
    std::string postScriptName;
};

class NFont : public NObject {
    N_CLASS_NAME(NFont)
public:
    N_QUERY_INTERFACE(NObject)

    // Each creator gives a retained font, or none when the font can't be made.
    static NSmartPtr<NFont> defaultFont(float size);
    static NSmartPtr<NFont> defaultBoldFont(float size);
    static NSmartPtr<NFont> fontWithName(NString* name, float size);
    static NSmartPtr<NFont> fontWithNameAndStyle(NString* name, int32_t style, bool fixedPitch, float size);
    static NSmartPtr<NFont> fontWithDescriptor(const NFontDescriptor& descriptor, float size);
    // The same face at another size: from its descriptor when it has one (then named by its
    // PostScript name, style 0, no fixed metrics), else by name, style and fixed pitch.
    static NSmartPtr<NFont> fontWithFont(NFont* font, float size);

    virtual int32_t initWithName(NString* name, int32_t style, bool fixedPitch, float size) = 0;
    virtual int32_t initWithDescriptor(const NFontDescriptor& descriptor, float size);
    // None when the font has no resolved face.
    virtual const NFontDescriptor* descriptor() const { return nullptr; }
    virtual NSmartPtr<NString> defaultFontName() const = 0;
    virtual NSmartPtr<NString> defaultBoldFontName() const = 0;

    virtual NSmartPtr<NString> name() const { return m_name; }
    virtual void setName(NString* name) { m_name = name; }
    virtual float size() const { return m_size; }
    virtual int32_t style() const { return m_style; }
    virtual float ascent() const { return 0; }
    virtual float descent() const { return 0; }
    virtual float leading() const { return 0; }
    virtual float capHeight() const { return 0; }
    virtual float xHeight() const { return 0; }

    bool fixedPitch() const { return m_fixedPitch; }
    // Set only for fonts made with fixed pitch: the advance of "w", and ascent + descent + 1 rounded.
    double characterWidth() const { return m_characterWidth; }
    double lineHeight() const { return m_lineHeight; }

    // Same name (case-sensitive), size and style.
    bool isEqual(const NObject* other) const override;
    uint64_t hash() const override;
    NSmartPtr<NString> description() const override;

protected:
    NSmartPtr<NString> m_name;
    float m_size = 0;
    int32_t m_style = kNFontStylePlain;
    bool m_fixedPitch = false;
    double m_characterWidth = 0;
    double m_lineHeight = 0;
};
