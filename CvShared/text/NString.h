// The text type of the whole system: UTF-16 code units, reference counted; NMutableString
// is its editable kind. Lengths, indexes and ranges count UTF-16 units.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "CvShared/core/NObject.h"
#include "CvShared/core/NResult.h"
#include "CvShared/text/NFormatArg.h"

// The index every search returns when nothing is found.
inline constexpr uint64_t NNotFound = 0x7FFFFFFFFFFFFFFFull;

struct NRange {
    uint64_t location = 0;
    uint64_t length = 0;
    bool operator==(const NRange&) const = default;
};

// The platform's string-encoding numbers, used wherever text meets bytes. Any number not
// listed reads and writes Mac OS Roman.
using NStringEncoding = uint32_t;
inline constexpr NStringEncoding kNStringEncodingASCII = 1;
inline constexpr NStringEncoding kNStringEncodingUTF8 = 4;
// Host order; a byte-order mark is honoured on input and written on output.
inline constexpr NStringEncoding kNStringEncodingUTF16 = 10;
inline constexpr NStringEncoding kNStringEncodingWindowsCP1251 = 11;
inline constexpr NStringEncoding kNStringEncodingMacRoman = 30;
inline constexpr NStringEncoding kNStringEncodingISOLatin1 = 0x0201;
inline constexpr NStringEncoding kNStringEncodingUTF16BE = 0x90000100;
inline constexpr NStringEncoding kNStringEncodingUTF16LE = 0x94000100;
inline constexpr NStringEncoding kNStringEncodingUTF32BE = 0x98000100;
inline constexpr NStringEncoding kNStringEncodingUTF32LE = 0x9C000100;

// Options of compare and rangeOfString; other bits are ignored.
using NStringCompareOptions = uint32_t;
inline constexpr NStringCompareOptions kNCompareCaseInsensitive = 1;
inline constexpr NStringCompareOptions kNCompareBackwards = 4;
inline constexpr NStringCompareOptions kNCompareAnchored = 8;
inline constexpr NStringCompareOptions kNCompareNumeric = 64;

class NMutableString;
class NMutableArray;
class NData;

class NString : public NObject {
    N_CLASS_NAME(NString)
public:
    N_QUERY_INTERFACE(NObject)

    // Creation: null when the input does not convert in the encoding (never a half-built string).
    static NSmartPtr<NString> emptyString();
    static NSmartPtr<NString> stringWithCString(const char* text, NStringEncoding encoding);
    static NSmartPtr<NString> stringWithUTF8String(const char* text);
    static NSmartPtr<NString> stringWithStdString(
        const std::string& text, NStringEncoding encoding = kNStringEncodingUTF8);
    static NSmartPtr<NString> stringWithBytes(const void* bytes, size_t length, NStringEncoding encoding);
    static NSmartPtr<NString> stringWithData(const NData* data, NStringEncoding encoding);
    // Null when the file cannot be read or its bytes do not convert.
    static NSmartPtr<NString> stringWithContentsOfFile(const NString* path, NStringEncoding encoding);
    // Zero-terminated little-endian UTF-16 (the terminator is not included).
    static NSmartPtr<NString> stringWithUTF16LE(const char16_t* text);
    static NSmartPtr<NString> stringWithCharacters(const char16_t* units, size_t count);
    static NSmartPtr<NString> stringWithUTF16(std::u16string units);

    static NSmartPtr<NString> stringWithFormatV(const NString* format, NFormatArgs args);
    static NSmartPtr<NString> stringWithCFormatV(const char* format, NFormatArgs args);
    template <class... Args> static NSmartPtr<NString> stringWithFormat(const NString* format, const Args&... args)
    {
        N_FORMAT_ARGS(args);
        return stringWithFormatV(format, nFormatArgList);
    }
    template <class... Args> static NSmartPtr<NString> stringWithCFormat(const char* format, const Args&... args)
    {
        N_FORMAT_ARGS(args);
        return stringWithCFormatV(format, nFormatArgList);
    }

    // A literal wrapped once, without copying its units, and never freed; see NSTR.
    static NString* makeImmortal(const char16_t* units, size_t count);

    // Null-safe: a null string sorts before any string, two nulls are equal.
    static int compareNullable(const NString* a, const NString* b, NStringCompareOptions options = 0);

    // The UTF-16 units, not zero-terminated; valid while the string is unchanged.
    virtual std::u16string_view view() const = 0;

    // Zero-terminated UTF-8 owned by the string; null when the text holds an unpaired surrogate.
    const char* UTF8String() const { return cStringUsingEncoding(kNStringEncodingUTF8); }
    NRange rangeOfString(const NString* other) const { return rangeOfString(other, 0); }
    NSmartPtr<NString> substringFromIndex(uint64_t index) const;
    NSmartPtr<NString> substringToIndex(uint64_t count) const;

    bool isEqual(const NObject* other) const override;
    uint64_t hash() const override;
    NSmartPtr<NString> description() const override;

    virtual std::string stdString(NStringEncoding encoding = kNStringEncodingUTF8) const;
    virtual NSmartPtr<NString> stringByAppendingString(const NString* other) const;
    template <class... Args>
    NSmartPtr<NString> stringByAppendingFormat(const NString* format, const Args&... args) const
    {
        N_FORMAT_ARGS(args);
        return stringByAppendingFormatV(format, nFormatArgList);
    }
    virtual NSmartPtr<NString> stringByAppendingFormatV(const NString* format, NFormatArgs args) const;
    virtual NSmartPtr<NString> substringWithRange(uint64_t location, uint64_t length) const;
    virtual uint64_t length() const = 0;

    // Base-10 readers: 0 when the text is no number or does not fit.
    virtual int32_t intValue() const;
    virtual int64_t integerValue() const;
    virtual int64_t longLongValue() const;
    virtual uint64_t unsignedLongLongValue() const;
    virtual double doubleValue() const;
    // Strict readers in radix 2..36: 0, -1 ("Fail") for no number, -4 ("Overflow") for a value
    // outside the result's range. The out value is written only on success.
    virtual NResult getIntValue(int32_t* out, int radix = 10) const;
    virtual NResult getIntegerValue(int64_t* out, int radix = 10) const;
    virtual NResult getLongLongValue(int64_t* out, int radix = 10) const;
    virtual NResult getUnsignedLongLongValue(uint64_t* out, int radix = 10) const;
    // The leading decimal number, 0.0 when none leads the text; always succeeds.
    virtual NResult getDoubleValue(double* out) const;

    virtual char16_t characterAtIndex(uint64_t index) const = 0;
    // Zero-terminated bytes owned by the string; null when a character cannot be represented.
    // Valid until the string is edited or destroyed.
    virtual const char* cStringUsingEncoding(NStringEncoding encoding) const;
    // Zero-terminated UTF-16 units owned by the string.
    virtual const char16_t* characters() const = 0;
    // UTF-8 for file-system calls; null when the path holds an unpaired surrogate or a zero unit.
    virtual const char* fileSystemRepresentation() const;
    virtual NRange rangeOfString(const NString* other, NStringCompareOptions options) const;
    virtual NRange rangeOfString(
        const NString* other, NStringCompareOptions options, uint64_t location, uint64_t length) const;
    virtual bool hasPrefix(const NString* other) const;
    virtual bool hasSuffix(const NString* other) const;
    virtual NSmartPtr<NString> lowercaseString() const;
    virtual NSmartPtr<NString> uppercaseString() const;
    // No terminator and no byte-order mark; null when a character cannot be represented.
    virtual NSmartPtr<NData> dataUsingEncoding(NStringEncoding encoding) const;
    virtual NSmartPtr<NString> stringByTrimmingWhitespace() const;
    // Pieces between literal separators: a,b gives [a, b]; ,a gives [, a]; a, gives [a]; an
    // empty text gives []; an empty separator gives the whole text as one piece.
    virtual NSmartPtr<NMutableArray> componentsSeparatedByString(const NString* separator) const;
    virtual NSmartPtr<NString> stringByAddingPercentEscapes() const;
    // Null when the escapes decode to invalid UTF-8.
    virtual NSmartPtr<NString> stringByRemovingPercentEscapes() const;
    virtual NSmartPtr<NString> stringByReplacingOccurrencesOfString(
        const NString* target, const NString* replacement) const;
    // Matching is always literal; the options are accepted and not used.
    virtual NSmartPtr<NString> stringByReplacingOccurrencesOfString(const NString* target, const NString* replacement,
        NStringCompareOptions options, uint64_t location, uint64_t length) const;
    virtual NSmartPtr<NString> stringByReplacingCharactersInRange(
        uint64_t location, uint64_t length, const NString* replacement) const;
    // -1, 0 or 1.
    virtual int compare(const NString* other) const;
    virtual int compare(const NString* other, NStringCompareOptions options) const;
    virtual int compare(const NString* other, NStringCompareOptions options, uint64_t location, uint64_t length) const;
    // As strcmp over cStringUsingEncoding; a string that does not convert sorts as empty.
    virtual int compareCString(const char* text, NStringEncoding encoding) const;

    // Paths: "/" separates, "/" alone is the root.
    virtual NSmartPtr<NString> stringByAppendingPathComponent(const NString* component) const;
    // /a//b/ gives [/, a, b].
    virtual NSmartPtr<NMutableArray> pathComponents() const;
    virtual NSmartPtr<NString> stringByDeletingLastPathComponent() const;
    virtual NSmartPtr<NString> stringByDeletingPathExtension() const;
    virtual NSmartPtr<NString> lastPathComponent() const;
    virtual NSmartPtr<NString> pathExtension() const;
    virtual NSmartPtr<NString> stringByStandardizingPath() const;
    virtual NSmartPtr<NMutableString> pathWithSeparator(const NString* separator) const;

    // Unicode normalisation forms D, C, KD and KC.
    virtual NSmartPtr<NString> decomposedStringWithCanonicalMapping() const;
    virtual NSmartPtr<NString> precomposedStringWithCanonicalMapping() const;
    virtual NSmartPtr<NString> decomposedStringWithCompatibilityMapping() const;
    virtual NSmartPtr<NString> precomposedStringWithCompatibilityMapping() const;
    // Full Unicode case folding, for case-blind keys.
    NSmartPtr<NString> caseFoldedString() const;

protected:
    NString() = default;
};

class NMutableString : public NString {
    N_CLASS_NAME(NMutableString)
public:
    N_QUERY_INTERFACE(NString)

    static NSmartPtr<NMutableString> string();
    static NSmartPtr<NMutableString> stringWithCString(const char* text, NStringEncoding encoding);
    static NSmartPtr<NMutableString> stringWithBytes(const void* bytes, size_t length, NStringEncoding encoding);
    static NSmartPtr<NMutableString> stringWithString(const NString* other);
    static NSmartPtr<NMutableString> stringWithFormatV(const NString* format, NFormatArgs args);
    template <class... Args>
    static NSmartPtr<NMutableString> stringWithFormat(const NString* format, const Args&... args)
    {
        N_FORMAT_ARGS(args);
        return stringWithFormatV(format, nFormatArgList);
    }

    // Appends text in the encoding; nothing when it does not convert.
    virtual void appendCString(const char* text, NStringEncoding encoding) = 0;
    virtual void appendUTF8CString(const char* text);
    template <class... Args> int appendFormat(const NString* format, const Args&... args)
    {
        N_FORMAT_ARGS(args);
        return appendFormatV(format, nFormatArgList);
    }
    template <class... Args> int appendCFormat(const char* format, const Args&... args)
    {
        N_FORMAT_ARGS(args);
        return appendCFormatV(format, nFormatArgList);
    }
    // Return the number of conversions performed.
    virtual int appendFormatV(const NString* format, NFormatArgs args);
    virtual int appendCFormatV(const char* format, NFormatArgs args);
    // A null string appends nothing.
    virtual void appendString(const NString* other) = 0;
    virtual void appendCharacters(const char16_t* units, size_t count) = 0;
    // Appends UTF-8 bytes up to the first sequence that does not decode.
    virtual void appendUTF8(const char* bytes, size_t length) = 0;
    virtual void appendCharacter(char16_t unit) = 0;
    virtual void appendSubstring(const NString* other, uint64_t location, uint64_t length) = 0;
    virtual void uppercase() = 0;
    virtual void lowercase() = 0;
    virtual void trimWhitespace() = 0;
    virtual void replaceCharactersInRange(uint64_t location, uint64_t length, const NString* other) = 0;
    // Literal replacement inside the range; returns the number of replacements.
    virtual uint64_t replaceOccurrencesOfString(const NString* target, const NString* replacement,
        NStringCompareOptions options, uint64_t location, uint64_t length)
        = 0;
    virtual uint64_t replaceOccurrencesOfString(
        const NString* target, const NString* replacement, NStringCompareOptions options);
    virtual void setString(const NString* other);
    virtual void deleteCharactersInRange(uint64_t location, uint64_t length) = 0;
    virtual void deleteAllCharacters();
    virtual void insertString(const NString* other, uint64_t index) = 0;
    virtual void appendPathComponent(const NString* component);
    virtual void deleteLastPathComponent();

    // Stream-style appends; each returns the string so that calls chain.
    NMutableString& appendInt(int32_t value);
    NMutableString& appendInt64(int64_t value);
    // The object's description, or "(null)".
    NMutableString& appendDescription(const NObject* object);

protected:
    NMutableString() = default;
};

// The one concrete string class, over its own UTF-16 storage.
class NMutableStringCFString final : public NMutableString {
    N_CLASS_NAME(NMutableStringCFString)
public:
    N_QUERY_INTERFACE(NMutableString)

    explicit NMutableStringCFString(std::u16string units = {}, bool isMutable = false);
    // Wraps a literal that outlives every use (the units are not copied).
    struct Literal { };
    NMutableStringCFString(Literal, const char16_t* units, size_t count);
    ~NMutableStringCFString() override;
    // An immutable string whose `count` units (zero-terminated) follow the object in the same allocation:
    // one allocation instead of two. The caller writes the units before the string is used.
    // With a slab, placed in it (see NObjectSlab) when it has room.
    static NSmartPtr<NString> stringWithInlineUnits(size_t count, char16_t*& units, NObjectSlab* slab = nullptr);
    void dealloc() override;

    NSmartPtr<NObject> copy() const override;
    NSmartPtr<NObject> mutableCopy() const override;

    std::u16string_view view() const override
    {
        return m_literal != nullptr ? std::u16string_view(m_literal, m_literalLength) : std::u16string_view(m_units);
    }
    uint64_t length() const override { return view().size(); }
    char16_t characterAtIndex(uint64_t index) const override { return view()[index]; }
    const char* cStringUsingEncoding(NStringEncoding encoding) const override;
    const char16_t* characters() const override;

    void appendCString(const char* text, NStringEncoding encoding) override;
    void appendString(const NString* other) override;
    void appendCharacters(const char16_t* units, size_t count) override;
    void appendUTF8(const char* bytes, size_t length) override;
    void appendCharacter(char16_t unit) override { appendCharacters(&unit, 1); }
    void appendSubstring(const NString* other, uint64_t location, uint64_t length) override;
    void uppercase() override;
    void lowercase() override;
    void trimWhitespace() override;
    void replaceCharactersInRange(uint64_t location, uint64_t length, const NString* other) override;
    uint64_t replaceOccurrencesOfString(const NString* target, const NString* replacement,
        NStringCompareOptions options, uint64_t location, uint64_t length) override;
    using NMutableString::replaceOccurrencesOfString;
    void deleteCharactersInRange(uint64_t location, uint64_t length) override;
    void insertString(const NString* other, uint64_t index) override;

    // appendString for a string that must not be null.
    void appendNonNullString(const NString* other) { appendCharacters(other->view().data(), other->length()); }

    // The editable storage; edits through it must be followed by contentsChanged().
    std::u16string& units() { return m_units; }
    void contentsChanged();

private:
    struct Conversion;
    void dropConversions();
    // Moves units kept outside m_units (a literal's, inline ones) into it before an edit.
    void ownUnits();

    std::u16string m_units;
    // Units not in m_units: a literal's, or inline ones after the object.
    const char16_t* m_literal = nullptr;
    size_t m_literalLength = 0;
    bool m_mutable = false;
    // Conversions to bytes, one per encoding asked for; published lock-free, freed only when
    // the string is edited or destroyed, so a pointer handed out stays readable until then.
    mutable std::atomic<Conversion*> m_conversions { nullptr };
};

// A string literal as an immortal shared object: made once per use site, never released.
#define NSTR(text)                                                                                                     \
    ([]() -> NString* {                                                                                                \
        static NString* const literal = NString::makeImmortal(u"" text, sizeof(u"" text) / 2 - 1);                     \
        return literal;                                                                                                \
    }())
