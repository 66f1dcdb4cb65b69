#include "CvShared/NTextOutput.h"

#include <cstring>
#include <string>

#include "CvShared/NFormatter.h"

namespace {

// The formatter writing through a text output.
class TextOutputSink final : public NFormatterSink {
public:
    explicit TextOutputSink(MTextOutput& output)
        : m_output(output)
    {
    }
    void writeCharacters(const char16_t* units, size_t count) override { (void)m_output.writeCharacters(units, count); }
    void writeUTF8(const char* bytes, size_t length) override { (void)m_output.writeUTF8(bytes, length); }
    void writeChar(char16_t unit) override { (void)m_output.writeChar(unit); }
    void writeString(const NString* string) override
    {
        if (string != nullptr)
            (void)m_output.writeString(string);
    }

private:
    MTextOutput& m_output;
};

} // namespace

int32_t MTextOutput::writeUTF8CString(const char* text)
{
    return writeCString(text, kNStringEncodingUTF8);
}

int32_t MTextOutput::formatV(const NString* format, NFormatArgs args)
{
    if (format != nullptr) {
        TextOutputSink sink(*this);
        std::u16string_view units = format->view();
        NFormatter::formatV(sink, units.data(), units.size(), args);
    }
    return 0;
}

int32_t MTextOutput::formatV(const char* format, NFormatArgs args)
{
    if (format != nullptr) {
        TextOutputSink sink(*this);
        NFormatter::formatV(sink, format, std::strlen(format), args);
    }
    return 0;
}

int32_t MTextOutput::writeChar(char16_t unit)
{
    return writeCharacters(&unit, 1);
}

int32_t MTextOutput::writeCharRepeated(char16_t unit, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        int32_t result = writeCharacters(&unit, 1);
        if (result < 0)
            return result;
    }
    return 0;
}

int32_t NTextToString::writeCString(const char* text, NStringEncoding encoding)
{
    if (m_string)
        m_string->appendCString(text, encoding);
    return 0;
}

int32_t NTextToString::writeString(const NString* string)
{
    if (m_string)
        m_string->appendString(string);
    return 0;
}

int32_t NTextToString::writeSubstring(const NString* string, uint64_t location, uint64_t length)
{
    if (m_string)
        m_string->appendSubstring(string, location, length);
    return 0;
}

int32_t NTextToString::writeCharacters(const char16_t* units, size_t count)
{
    if (m_string)
        m_string->appendCharacters(units, count);
    return 0;
}

int32_t NTextToString::writeUTF8(const char* bytes, size_t count)
{
    if (m_string)
        m_string->appendUTF8(bytes, count);
    return 0;
}

int32_t NTextToString::formatV(const NString* format, NFormatArgs args)
{
    if (m_string)
        m_string->appendFormatV(format, args);
    return 0;
}

int32_t NTextToString::writeChar(char16_t unit)
{
    if (m_string)
        m_string->appendCharacter(unit);
    return 0;
}

int32_t NTextToString::writeCharRepeated(char16_t unit, size_t count)
{
    if (m_string) {
        std::u16string units(count, unit);
        m_string->appendCharacters(units.data(), units.size());
    }
    return 0;
}
