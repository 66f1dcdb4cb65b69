#include "ngl/imaging/NFont.h"

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NResult.h"

namespace {

template <class Init> NSmartPtr<NFont> makeFont(Init init)
{
    auto font = NClassFactory::create<NFont>();
    if (!font || init(font.get()) != kNResultOK)
        return nullptr;
    return font;
}

} // namespace

NSmartPtr<NFont> NFont::defaultFont(float size)
{
    return makeFont(
        [size](NFont* font) { return font->initWithName(font->defaultFontName(), kNFontStylePlain, false, size); });
}

NSmartPtr<NFont> NFont::defaultBoldFont(float size)
{
    return makeFont(
        [size](NFont* font) { return font->initWithName(font->defaultBoldFontName(), kNFontStyleBold, false, size); });
}

NSmartPtr<NFont> NFont::fontWithName(NString* name, float size)
{
    return fontWithNameAndStyle(name, kNFontStylePlain, false, size);
}

NSmartPtr<NFont> NFont::fontWithNameAndStyle(NString* name, int32_t style, bool fixedPitch, float size)
{
    return makeFont([&](NFont* font) { return font->initWithName(name, style, fixedPitch, size); });
}

NSmartPtr<NFont> NFont::fontWithDescriptor(const NFontDescriptor& descriptor, float size)
{
    return makeFont([&](NFont* font) { return font->initWithDescriptor(descriptor, size); });
}

NSmartPtr<NFont> NFont::fontWithFont(NFont* font, float size)
{
    if (font == nullptr)
        return nullptr;
    if (const NFontDescriptor* descriptor = font->descriptor())
        return fontWithDescriptor(*descriptor, size);
    return fontWithNameAndStyle(font->name(), font->style(), font->fixedPitch(), size);
}

int32_t NFont::initWithDescriptor(const NFontDescriptor&, float)
{
    return kNResultNotImplemented;
}

bool NFont::isEqual(const NObject* other) const
{
    auto* font = queryInterfaceAs<NFont>(other);
    if (font == nullptr)
        return false;
    // The style takes part, as it does in the hash: equal fonts must hash alike.
    return NString::compareNullable(m_name, font->m_name) == 0 && m_size == font->m_size && m_style == font->m_style;
}

uint64_t NFont::hash() const
{
    uint64_t nameHash = m_name != nullptr ? m_name->hash() : 0;
    return nameHash ^ uint64_t(int64_t(double(m_size) * 100)) ^ uint64_t(int64_t(m_style));
}

NSmartPtr<NString> NFont::description() const
{
    return NString::stringWithCFormat(
        "<NFont %s %g style %d>", m_name != nullptr ? m_name->stdString().c_str() : "", double(m_size), m_style);
}
