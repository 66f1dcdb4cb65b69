// The printf-like formatter: "%N" prints any object's description. Arguments arrive typed
// (NFormatArg), so a conversion never reads an argument as something it is not: a directive
// whose argument has the wrong kind, or that has no argument left, writes
// kNFormatBadArgument instead and is not counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "CvShared/text/NFormatArg.h"

class NString;
class NMutableString;

// Written in place of a directive whose argument is missing or of the wrong kind.
inline constexpr char kNFormatBadArgument[] = "(bad argument)";
// Widths and precisions above this count as this, so a format string cannot ask for gigabytes of padding.
inline constexpr int32_t kNFormatMaxWidth = 4096;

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

// Writes UTF-8 into a std::string, byte for byte what the mutable-string sink followed by a conversion to UTF-8
// gives: invalid UTF-8 ends the piece it is in, and an unpaired surrogate becomes U+FFFD. Log lines are formatted
// through it without a string object in between.
class NFormatterUTF8Sink final : public NFormatterSink {
public:
    explicit NFormatterUTF8Sink(std::string& out)
        : m_out(out)
    {
    }
    ~NFormatterUTF8Sink() override { finish(); }
    void writeCharacters(const char16_t* units, size_t count) override;
    void writeUTF8(const char* bytes, size_t length) override;
    void writeString(const NString* string) override;
    // Ends the text: a high surrogate still waiting for its pair becomes U+FFFD.
    void finish();

private:
    std::string& m_out;
    char16_t m_pendingHigh = 0;
};

namespace NFormatter {
// Writes the formatted text to the sink; returns the number of conversions performed.
// A zero unit ends the format early.
int formatV(NFormatterSink& sink, const char* format, size_t formatLength, NFormatArgs args);
int formatV(NFormatterSink& sink, const char16_t* format, size_t formatLength, NFormatArgs args);
} // namespace NFormatter
