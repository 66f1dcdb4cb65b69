// Text sources: MTextInput reads UTF-16 units or code points one at a time.
#pragma once

#include <cstdint>

#include "CvShared/NObject.h"
#include "CvShared/NString.h"

class MTextInput : public virtual MObject {
    N_CLASS_NAME(MTextInput)
public:
    // 0 and the next unit (stored when the pointer is not null); -103 ("EOF") at the end.
    virtual int32_t readChar(char16_t* unit) = 0;
    // 0 and the next code point; -103 at the end, -1 for a broken surrogate pair.
    virtual int32_t readCodePoint(char32_t* codePoint) = 0;
};

// Reads a string from its start.
class NStringTextInput : public NObject, public MTextInput {
    N_CLASS_NAME(NStringTextInput)
public:
    N_QUERY_INTERFACE(NObject, MTextInput)

    explicit NStringTextInput(const NString* string)
        : m_string(const_cast<NString*>(string))
    {
    }

    int32_t readChar(char16_t* unit) override;
    int32_t readCodePoint(char32_t* codePoint) override;

private:
    NSmartPtr<NString> m_string;
    uint64_t m_position = 0;
};
