#include "CvShared/NTextInput.h"

#include "CvShared/NLogger.h"
#include "CvShared/NResult.h"

int32_t NStringTextInput::readChar(char16_t* unit)
{
    if (!m_string || m_position >= m_string->length())
        return kNResultEOF;
    char16_t next = m_string->characterAtIndex(m_position++);
    if (unit != nullptr)
        *unit = next;
    return kNResultOK;
}

int32_t NStringTextInput::readCodePoint(char32_t* codePoint)
{
    char16_t high;
    if (int32_t result = readChar(&high); result < 0)
        return result;
    char32_t value = high;
    if (high >= 0xD800 && high <= 0xDBFF) {
        char16_t low;
        if (int32_t result = readChar(&low); result < 0)
            return result;
        if (low < 0xDC00 || low > 0xDFFF) {
            NLog("NStringTextInput", this, kNLogDebug, "bad low surrogate %d", int(low));
            return kNResultFail;
        }
        value = 0x10000 + ((char32_t(high) - 0xD800) << 10) + (char32_t(low) - 0xDC00);
    }
    if (codePoint != nullptr)
        *codePoint = value;
    return kNResultOK;
}
