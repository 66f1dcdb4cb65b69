#include "CvShared/text/NTextOutput.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "CvShared/core/NResult.h"
#include "CvShared/io/NStream.h"
#include "CvShared/text/NFormatter.h"
#include "CvShared/text/NUnicode.h"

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

NTextToStream::NTextToStream(NOutputStream* stream)
    : m_stream(stream)
{
}

NTextToStream::~NTextToStream() = default;

int32_t NTextToStream::setOutputStream(NOutputStream* stream)
{
    m_stream = stream;
    return 0;
}

int32_t NTextToStream::writeCString(const char* text, NStringEncoding encoding)
{
    return writeBytes(text, text != nullptr ? std::strlen(text) : 0, encoding);
}

int32_t NTextToStream::writeBytes(const char* bytes, size_t length, NStringEncoding encoding)
{
    if (!m_stream)
        return kNResultNotReady;
    if (encoding != kNStringEncodingUTF8)
        return kNResultNotImplemented;
    return m_stream->write(bytes, length);
}

int32_t NTextToStream::writeString(const NString* string)
{
    return writeSubstring(string, 0, string != nullptr ? string->length() : 0);
}

// One character per write, as the characters are read.
int32_t NTextToStream::writeSubstring(const NString* string, uint64_t location, uint64_t length)
{
    if (!m_stream)
        return kNResultNotReady;
    if (string == nullptr)
        return 0;
    std::u16string_view units = string->view();
    if (location > units.size())
        return kNResultInvalidArguments;
    units = units.substr(location, length);
    int32_t result = 0;
    for (size_t i = 0; i < units.size();) {
        size_t take = units[i] >= 0xD800 && units[i] <= 0xDBFF ? 2 : 1;
        if (i + take > units.size())
            return kNResultFail; // ends on a high surrogate
        char bytes[6];
        size_t consumed = 0, written = 0;
        if (!NUTF16ToUTF8(bytes, units.data() + i, take, &consumed, &written, true))
            return kNResultFail;
        result = m_stream->write(bytes, written);
        if (result < 0)
            return result;
        i += take;
    }
    return result;
}

int32_t NTextToStream::writeCharacters(const char16_t* units, size_t count)
{
    if (!m_stream)
        return kNResultNotReady;
    constexpr size_t kChunk = 170;
    char bytes[kChunk * 6];
    int32_t result = 0;
    size_t done = 0;
    while (done < count) {
        size_t chunk = std::min(kChunk, count - done);
        size_t consumed = 0, written = 0;
        NUTF16ToUTF8(bytes, units + done, chunk, &consumed, &written, true);
        // A chunk stops early at a lone surrogate, or at a high surrogate cut off by the chunk's
        // end, which then starts the next chunk together with its low surrogate.
        if (consumed == 0)
            return kNResultFail;
        result = m_stream->write(bytes, written);
        if (result < 0)
            return result;
        done += consumed;
    }
    return result;
}

int32_t NTextToStream::writeUTF8(const char* bytes, size_t count)
{
    if (!m_stream)
        return kNResultNotReady;
    return m_stream->write(bytes, count);
}

int32_t NTextToStream::writeChar(char16_t unit)
{
    return writeCharacters(&unit, 1);
}

int32_t NTextToStream::writeCharRepeated(char16_t unit, size_t count)
{
    int32_t result = 0;
    for (size_t i = 0; i < count; ++i) {
        result = writeCharacters(&unit, 1);
        if (result < 0)
            return result;
    }
    return result;
}
