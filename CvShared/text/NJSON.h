// JSON text (RFC 8259) to the foundation's object trees and back: objects become dictionaries,
// arrays arrays, strings strings, numbers and booleans NNumber, null the shared NNull. The writer
// is compact; the reader is lenient in spelling (TRUE, +1, any value as a key) but a document is exactly
// one value with only white space around it.
#pragma once

#include <cstdint>

#include "CvShared/core/NObject.h"
#include "CvShared/core/NResult.h"

class NMutableString;
class NString;

class NJSON : public NObject {
    N_CLASS_NAME(NJSON)
public:
    N_QUERY_INTERFACE(NObject)

    // Nesting deeper than this is an error for the reader and the writer, so peers cannot exhaust the
    // stack and a cyclic tree cannot recurse for ever.
    static constexpr uint32_t kMaxDepth = 512;

    // Reads the one value of the text: 0 and the root, or -1 on any error, with the UTF-16 index where the
    // reading failed in `errorPosition` (text after the value, or a token that is no number, is an error).
    static NResult parse(const NString* text, NSmartPtr<NObject>& object, uint64_t* errorPosition = nullptr);
    static NSmartPtr<NObject> objectFromString(const NString* text);
    // Longest text written, in characters: a tree that shares subtrees can stand for far more.
    static constexpr uint64_t kMaxTextLength = 32 * 1024 * 1024;

    // 0, -1 when some object has no JSON form, or -4 when the text would pass kMaxTextLength; `string`
    // holds what was written either way.
    static NResult serialize(const NObject* object, NSmartPtr<NMutableString>& string);
    static NSmartPtr<NString> stringFromObject(const NObject* object);

    explicit NJSON(const NString* text);
    ~NJSON() override;

private:
    bool parseValue(uint32_t depth, NSmartPtr<NObject>& value);
    bool parseString(NSmartPtr<NObject>& value);
    bool parseObject(uint32_t depth, NSmartPtr<NObject>& value);
    bool parseArray(uint32_t depth, NSmartPtr<NObject>& value);
    bool parseToken(NSmartPtr<NObject>& value);
    void skipWhiteSpace();
    bool atEnd() const;

    NSmartPtr<NString> m_text;
    uint64_t m_position = 0;
};
