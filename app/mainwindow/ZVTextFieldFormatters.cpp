#include "app/mainwindow/ZVTextFieldFormatters.h"

namespace {

bool isDigit(char16_t unit)
{
    return unit >= u'0' && unit <= u'9';
}

} // namespace

bool ZVTextFieldMaxLengthFormatter::isPartialStringValid(const NString* proposed, NSmartPtr<NString>* cut) const
{
    if (proposed == nullptr || m_maxLength < 0 || proposed->length() <= uint64_t(m_maxLength))
        return true;
    if (cut != nullptr)
        *cut = proposed->substringToIndex(uint64_t(m_maxLength));
    return false;
}

bool ZVTextFieldNumberFormatter::isPartialStringValid(const NString* proposed) const
{
    if (proposed == nullptr || proposed->length() == 0)
        return true;
    const uint64_t length = proposed->length();
    if (length > m_maximumIntegerDigits)
        return false;
    uint64_t at = 0;
    bool negative = false;
    if (proposed->characterAtIndex(0) == u'-' || proposed->characterAtIndex(0) == u'+') {
        negative = proposed->characterAtIndex(0) == u'-';
        ++at;
    }
    if (at >= length || !isDigit(proposed->characterAtIndex(at)))
        return false;
    // Saturates instead of overflowing: a value past the maximum is refused either way.
    int64_t value = 0;
    bool huge = false;
    for (; at < length && isDigit(proposed->characterAtIndex(at)); ++at) {
        const int digit = proposed->characterAtIndex(at) - u'0';
        if (value > (std::numeric_limits<int64_t>::max() - digit) / 10)
            huge = true;
        else
            value = value * 10 + digit;
    }
    if (at != length)
        return false;
    if (negative)
        return true;
    return !huge && value <= m_maximum;
}

bool ZVTextFieldPortFormatter::isPartialStringValid(const NString* proposed)
{
    if (proposed == nullptr || proposed->length() == 0)
        return true;
    const uint64_t length = proposed->length();
    if (length > 5 || proposed->characterAtIndex(0) == u'0')
        return false;
    int32_t value = 0;
    for (uint64_t i = 0; i < length; ++i) {
        if (!isDigit(proposed->characterAtIndex(i)))
            return false;
        value = value * 10 + (proposed->characterAtIndex(i) - u'0');
    }
    return value >= 1 && value <= 65535;
}
