#include "ngl/imaging/NColor.h"

#include <algorithm>
#include <cmath>

#include "CvShared/text/NString.h"

namespace {

// x truncated toward zero, low 8 bits kept; values no integer can hold give 0.
uint32_t channelFromFloat(double x)
{
    if (!std::isfinite(x) || std::fabs(x) >= 9.0e18)
        return 0;
    return uint32_t(uint64_t(int64_t(x)) & 0xFF);
}

uint32_t pack(uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha)
{
    return (red & 0xFF) | ((green & 0xFF) << 8) | ((blue & 0xFF) << 16) | ((alpha & 0xFF) << 24);
}

int hexDigit(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

} // namespace

NSmartPtr<NColor> NColor::colorWithValue(uint32_t value)
{
    return nMake<NColor>(value);
}

NSmartPtr<NColor> NColor::colorWithRGBA(uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha)
{
    return colorWithValue(pack(red, green, blue, alpha));
}

NSmartPtr<NColor> NColor::colorWithFloatRGBA(float red, float green, float blue, float alpha)
{
    return colorWithValue(pack(channelFromFloat(red * 255.0), channelFromFloat(green * 255.0),
        channelFromFloat(blue * 255.0), channelFromFloat(alpha * 255.0)));
}

NSmartPtr<NColor> NColor::colorWithHexString(const NString* text)
{
    if (text == nullptr)
        return nullptr;
    uint64_t length = text->length();
    uint64_t index = 0;
    if (length > 0 && text->characterAtIndex(0) == u'#')
        index = 1;
    uint32_t value = 0;
    int digits = 0;
    for (; index < length; ++index) {
        int nibble = hexDigit(text->characterAtIndex(index));
        if (nibble < 0)
            break;
        // Channel c's high nibble sits at bit 8c + 4, its low nibble at 8c.
        if (digits < 8)
            value |= uint32_t(nibble) << ((digits / 2) * 8 + (digits % 2 == 0 ? 4 : 0));
        ++digits;
    }
    if (digits < 7)
        value |= 0xFF000000u;
    return colorWithValue(value);
}

NSmartPtr<NColor> NColor::blackColor()
{
    return colorWithValue(0xFF000000u);
}

NSmartPtr<NColor> NColor::whiteColor()
{
    return colorWithValue(0xFFFFFFFFu);
}

NSmartPtr<NColor> NColor::clearColor()
{
    return colorWithValue(0);
}

std::array<float, 4> NColor::components() const
{
    return { red() / 255.0f, green() / 255.0f, blue() / 255.0f, alpha() / 255.0f };
}

std::array<float, 4> NColor::premultipliedComponents() const
{
    float a = alpha();
    return { red() * a / 65025.0f, green() * a / 65025.0f, blue() * a / 65025.0f, a / 255.0f };
}

std::array<float, 4> NColor::hsvComponents() const
{
    float r = red() / 255.0f;
    float g = green() / 255.0f;
    float b = blue() / 255.0f;
    float max = std::max({ r, g, b });
    float min = std::min({ r, g, b });
    float saturation = max == 0 ? 0 : 1 - min / max;
    float hue = 0;
    if (max != min) {
        float range = max - min;
        if (r == max)
            hue = 60 * (g - b) / range + (g < b ? 360 : 0);
        else if (g == max)
            hue = 60 * (b - r) / range + 120;
        else
            hue = 60 * (r - g) / range + 240;
    }
    return { hue, saturation, max, alpha() / 255.0f };
}

void NColor::setHSV(float hue, float saturation, float value, float alpha)
{
    float c = saturation * value;
    float h = hue / 60;
    float x = c * (1 - std::fabs(std::fmod(h, 2.0f) - 1));
    float m = value - c;
    float r = m, g = m, b = m;
    if (h < 0 || (h >= 1 && h < 2)) {
        r = x + m;
        g = c + m;
    } else if (h >= 0 && h < 1) {
        r = c + m;
        g = x + m;
    } else if (h >= 2 && h < 3) {
        g = c + m;
        b = x + m;
    } else if (h >= 3 && h < 4) {
        g = x + m;
        b = c + m;
    } else if (h >= 4 && h < 5) {
        r = x + m;
        b = c + m;
    } else if (h >= 5 && h < 6) {
        r = c + m;
        b = x + m;
    }
    m_value = pack(channelFromFloat(r * 255.0f), channelFromFloat(g * 255.0f), channelFromFloat(b * 255.0f),
        channelFromFloat(alpha * 255.0f));
}

NSmartPtr<NString> NColor::hexString() const
{
    return NString::stringWithCFormat(
        "#%02x%02x%02x%02x", unsigned(red()), unsigned(green()), unsigned(blue()), unsigned(alpha()));
}

bool NColor::isEqual(const NObject* other) const
{
    auto* color = queryInterfaceAs<NColor>(other);
    return color != nullptr && color->m_value == m_value;
}

NSmartPtr<NString> NColor::description() const
{
    return NString::stringWithCFormat("<NColor: %d %d %d a:%d>", int(red()), int(green()), int(blue()), int(alpha()));
}

NSmartPtr<NObject> NColor::copy() const
{
    return colorWithValue(m_value);
}
