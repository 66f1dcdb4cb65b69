// The text type of the whole system: UTF-16 code units, reference counted; NMutableString
// is its editable kind. Lengths, indexes and ranges count UTF-16 units.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "CvShared/NFormatArg.h"
#include "CvShared/NObject.h"

// The index every search returns when nothing is found.
inline constexpr uint64_t NNotFound = 0x7FFFFFFFFFFFFFFFull;

struct NRange {
    uint64_t location = 0;
    uint64_t length = 0;
    bool operator==(const NRange&) const = default;
};

// The platform's string-encoding numbers, used wherever text meets bytes.
using NStringEncoding = uint32_t;
inline constexpr NStringEncoding kNStringEncodingASCII = 1;
inline constexpr NStringEncoding kNStringEncodingUTF8 = 4;
inline constexpr NStringEncoding kNStringEncodingUTF16 = 10;
inline constexpr NStringEncoding kNStringEncodingWindowsCP1251 = 11;
inline constexpr NStringEncoding kNStringEncodingUTF16BE = 0x90000100;
inline constexpr NStringEncoding kNStringEncodingUTF16LE = 0x94000100;
inline constexpr NStringEncoding kNStringEncodingUTF32BE = 0x98000100;
inline constexpr NStringEncoding kNStringEncodingUTF32LE = 0x9C000100;
inline constexpr NStringEncoding kNStringEncodingMacRoman = 30;

class NMutableString;

class NString : public NObject {
    N_CLASS_NAME(NString)
public:
    N_QUERY_INTERFACE(NObject)

    static NSmartPtr<NString> emptyString();
    static NSmartPtr<NString> stringWithUTF8String(const char* text);
    static NSmartPtr<NString> stringWithCString(const char* text, NStringEncoding encoding);
    static NSmartPtr<NString> stringWithBytes(const void* bytes, size_t length, NStringEncoding encoding);
    static NSmartPtr<NString> stringWithStdString(const std::string& text, NStringEncoding encoding = kNStringEncodingUTF8);
    static NSmartPtr<NString> stringWithCharacters(const char16_t* units, size_t count);

    static NSmartPtr<NString> stringWithCFormatV(const char* format, NFormatArgs args);
    template <class... Args>
    static NSmartPtr<NString> stringWithCFormat(const char* format, const Args&... args)
    {
        N_FORMAT_ARGS(args);
        return stringWithCFormatV(format, nFormatArgList);
    }

    // A literal wrapped once and never freed; see NSTR.
    static NString* makeImmortal(const char16_t* units, size_t count);

    virtual uint64_t length() const = 0;
    virtual char16_t characterAtIndex(uint64_t index) const = 0;
    // The UTF-16 units, not zero-terminated; valid while the string is unchanged.
    virtual std::u16string_view view() const = 0;
    // Zero-terminated UTF-8, owned by the string; null when the text holds an unpaired surrogate.
    const char* UTF8String() const;
    std::string stdString(NStringEncoding encoding = kNStringEncodingUTF8) const;

    virtual bool hasPrefix(const NString* other) const;
    virtual bool hasSuffix(const NString* other) const;
    virtual NSmartPtr<NString> substringWithRange(uint64_t location, uint64_t length) const;
    virtual NSmartPtr<NString> stringByAppendingString(const NString* other) const;

    bool isEqual(const NObject* other) const override;
    uint64_t hash() const override;
    NSmartPtr<NString> description() const override;

protected:
    NString() = default;
};

class NMutableString : public NString {
    N_CLASS_NAME(NMutableString)
public:
    N_QUERY_INTERFACE(NString)

    static NSmartPtr<NMutableString> string();
    static NSmartPtr<NMutableString> stringWithString(const NString* other);

    virtual void appendCharacters(const char16_t* units, size_t count) = 0;
    void appendString(const NString* other);
    void appendCharacter(char16_t unit) { appendCharacters(&unit, 1); }
    // Appends UTF-8 bytes up to the first sequence that does not decode.
    void appendUTF8(const char* bytes, size_t length);
    void appendUTF8CString(const char* text);

    int appendCFormatV(const char* format, NFormatArgs args);
    template <class... Args>
    int appendCFormat(const char* format, const Args&... args)
    {
        N_FORMAT_ARGS(args);
        return appendCFormatV(format, nFormatArgList);
    }

protected:
    NMutableString() = default;
};

// The one concrete string class, over its own UTF-16 storage.
class NMutableStringCFString final : public NMutableString {
    N_CLASS_NAME(NMutableStringCFString)
public:
    N_QUERY_INTERFACE(NMutableString)

    explicit NMutableStringCFString(std::u16string units = {}, bool isMutable = false);
    ~NMutableStringCFString() override;

    uint64_t length() const override { return m_units.size(); }
    char16_t characterAtIndex(uint64_t index) const override { return m_units[index]; }
    std::u16string_view view() const override { return m_units; }
    void appendCharacters(const char16_t* units, size_t count) override;

    NSmartPtr<NObject> copy() const override;
    NSmartPtr<NObject> mutableCopy() const override;

private:
    friend class NString;
    std::u16string m_units;
    bool m_mutable;
    mutable char* m_conversion = nullptr;
};

// A string literal as an immortal shared object: made once per use site, never released.
#define NSTR(text)                                                                                  \
    ([]() -> NString* {                                                                             \
        static NString* const literal = NString::makeImmortal(u"" text, sizeof(u"" text) / 2 - 1); \
        return literal;                                                                             \
    }())
