// The printf-like formatter: "%N" prints any object's description. Arguments arrive typed
// (NFormatArg), so a conversion never reads an argument as something it is not: a directive
// whose argument has the wrong kind, or that has no argument left, writes
// kNFormatBadArgument instead and is not counted.
#pragma once

#include <cstddef>

#include "CvShared/NFormatArg.h"

class NString;
class NMutableString;

// Written in place of a directive whose argument is missing or of the wrong kind.
inline constexpr char kNFormatBadArgument[] = "(bad argument)";

// Where the formatter writes.
class NFormatterSink {
public:
    virtual ~NFormatterSink() = default;
    virtual void writeCharacters(const char16_t* units, size_t count) = 0;
    virtual void writeUTF8(const char* bytes, size_t length) = 0;
    virtual void writeChar(char16_t unit) { writeCharacters(&unit, 1); }
    virtual void writeString(const NString* string) = 0;
};

class NFormatterMutableStringSink final : public NFormatterSink {
public:
    explicit NFormatterMutableStringSink(NMutableString* string)
        : m_string(string)
    {
    }
    void writeCharacters(const char16_t* units, size_t count) override;
    void writeUTF8(const char* bytes, size_t length) override;
    void writeString(const NString* string) override;

private:
    NMutableString* m_string;
};

namespace NFormatter {
// Writes the formatted text to the sink; returns the number of conversions performed.
// A zero unit ends the format early.
int formatV(NFormatterSink& sink, const char* format, size_t formatLength, NFormatArgs args);
int formatV(NFormatterSink& sink, const char16_t* format, size_t formatLength, NFormatArgs args);
} // namespace NFormatter
