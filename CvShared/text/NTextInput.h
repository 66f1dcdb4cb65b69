// Text sources: MTextInput reads UTF-16 units or code points one at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "CvShared/core/NObject.h"
#include "CvShared/text/NString.h"

class NInputStream;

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

// Reads text from an input stream: UTF-8 sequence by sequence, or for any other encoding one
// byte per unit.
class NStreamToString : public NObject, public MTextInput {
    N_CLASS_NAME(NStreamToString)
public:
    N_QUERY_INTERFACE(NObject, MTextInput)

    NStreamToString(NInputStream* stream = nullptr, NStringEncoding encoding = kNStringEncodingUTF8);
    ~NStreamToString() override;
    // Returns 0.
    int32_t setInputStream(NInputStream* stream, NStringEncoding encoding);

    int32_t readChar(char16_t* unit) override;
    // Always reads UTF-8.
    int32_t readCodePoint(char32_t* codePoint) override;

private:
    int32_t fill();

    NSmartPtr<NInputStream> m_stream;
    NStringEncoding m_encoding;
    std::vector<uint8_t> m_pendingBytes;
    std::vector<char16_t> m_pendingUnits;
};
