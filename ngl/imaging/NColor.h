// The engine's colour value: four 8-bit channels, not premultiplied, packed as an RGBA32 word
// (red in bits 0-7, alpha in bits 24-31). Immutable once made, so it may be shared between threads.
#pragma once

#include <array>
#include <cstdint>

#include "CvShared/core/NObject.h"

class NString;

class NColor : public NObject {
    N_CLASS_NAME(NColor)
public:
    N_QUERY_INTERFACE(NObject)

    explicit NColor(uint32_t value = 0)
        : m_value(value)
    {
    }

    static NSmartPtr<NColor> colorWithValue(uint32_t value);
    // The low 8 bits of each argument.
    static NSmartPtr<NColor> colorWithRGBA(uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha);
    // Each component x 255 truncated toward zero, low 8 bits kept (1.0 gives 255, 0.999 gives 254).
    static NSmartPtr<NColor> colorWithFloatRGBA(float red, float green, float blue, float alpha);
    // "#RRGGBBAA", "RRGGBB" (opaque) and shorter; parsing stops at the first non-hex character.
    // Null for a null text.
    static NSmartPtr<NColor> colorWithHexString(const NString* text);
    static NSmartPtr<NColor> blackColor();
    static NSmartPtr<NColor> whiteColor();
    static NSmartPtr<NColor> clearColor();

    uint32_t value() const { return m_value; }
    uint8_t red() const { return uint8_t(m_value); }
    uint8_t green() const { return uint8_t(m_value >> 8); }
    uint8_t blue() const { return uint8_t(m_value >> 16); }
    uint8_t alpha() const { return uint8_t(m_value >> 24); }

    // Red, green, blue, alpha, each channel / 255.
    std::array<float, 4> components() const;
    std::array<float, 4> premultipliedComponents() const;
    // Hue in degrees 0 to 360, saturation, value, alpha.
    std::array<float, 4> hsvComponents() const;
    // Sets the colour from hue (degrees), saturation, value and alpha; for a colour being made.
    void setHSV(float hue, float saturation, float value, float alpha);
    // "#rrggbbaa", lower case.
    NSmartPtr<NString> hexString() const;

    bool isEqual(const NObject* other) const override;
    uint64_t hash() const override { return m_value; }
    NSmartPtr<NString> description() const override;
    NSmartPtr<NObject> copy() const override;

private:
    uint32_t m_value;
};
