// The rules of the one-line name prompt: the name is the entered text without surrounding white space, and OK
// is allowed only for a name that is not empty and not one of the names already in use (compared exactly).
#pragma once

#include "CvShared/core/NArray.h"
#include "CvShared/text/NString.h"

class ZVStringRequesterRules {
public:
    static constexpr int64_t kMaxLength = 255;

    void setUnallowedStrings(const NArray* names);
    void setText(const NString* text);
    NString* text() const { return m_text; }
    NSmartPtr<NString> categoryName() const;
    bool isValueCorrect() const;

private:
    NSmartPtr<NArray> m_unallowed = NArray::emptyArray();
    NSmartPtr<NString> m_text = NSTR("");
};
