// What the text fields of the main window and its sheets accept while the user types: a length limit, a
// bounded integer and a TCP port. Each answers for the text the edit would leave in the field.
#pragma once

#include <cstdint>
#include <limits>

#include "CvShared/text/NString.h"

class ZVTextFieldMaxLengthFormatter {
public:
    int64_t maxLength() const { return m_maxLength; }
    void setMaxLength(int64_t length) { m_maxLength = length; }
    // False when the text is too long; `cut` then holds its first maxLength characters, which the field shows.
    bool isPartialStringValid(const NString* proposed, NSmartPtr<NString>* cut) const;

private:
    int64_t m_maxLength = std::numeric_limits<int64_t>::max();
};

class ZVTextFieldNumberFormatter {
public:
    int64_t maximum() const { return m_maximum; }
    void setMaximum(int64_t maximum) { m_maximum = maximum; }
    uint32_t maximumIntegerDigits() const { return m_maximumIntegerDigits; }
    void setMaximumIntegerDigits(uint32_t digits) { m_maximumIntegerDigits = digits; }
    // Empty, or one integer (a sign allowed) no greater than the maximum and no longer than the digit count.
    // There is no lower bound.
    bool isPartialStringValid(const NString* proposed) const;

private:
    int64_t m_maximum = std::numeric_limits<int64_t>::max();
    uint32_t m_maximumIntegerDigits = 42;
};

class ZVTextFieldPortFormatter {
public:
    // Empty, or decimal digits without a leading zero naming 1 to 65535.
    static bool isPartialStringValid(const NString* proposed);
};
