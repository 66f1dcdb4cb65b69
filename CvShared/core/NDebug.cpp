/*
 * Formats diagnostic text and sends it to one text sink shared by the whole process. The printing
 * functions build their text in a local string and pass it to writeConsole, which fetches the
 * current sink and writes the string in a single call. The only shared state is the sink pointer:
 * its mutex is held while the pointer is read, created or swapped, not while text is written.
 * Assertions and hex dumps go through the same printing functions or straight to writeConsole.
 */
#include "CvShared/core/NDebug.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "CvShared/core/NClock.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NDate.h"
#include "CvShared/core/NLogStreams.h"
#include "CvShared/core/NLoggerOutput.h"
#include "CvShared/io/NStream.h"
#include "CvShared/text/NFormatter.h"
#include "CvShared/text/NString.h"
#include "CvShared/text/NTextOutput.h"

namespace {

struct ConsoleSink {
    std::mutex mutex;
    NSmartPtr<MTextOutput> sink;
};

ConsoleSink& consoleSink()
{
    static ConsoleSink* sink = new ConsoleSink; // used until the very end of the process
    return *sink;
}

void writeConsole(const std::string& text)
{
    // The strong reference keeps this sink alive through the write even when setShared replaces it
    // meanwhile. The lock is already released here, so a slow write does not hold up setShared.
    auto sink = NDebugOutputSink::shared();
    (void)sink->writeUTF8(text.data(), text.size());
}

void appendTime(std::string& line)
{
    NLoggerOutput::formatTime(line, NDate::currentTime(), false);
    line.push_back(' ');
}

void appendMessage(std::string& line, const NString* message)
{
    const char* bytes = message->UTF8String();
    if (bytes != nullptr)
        line.append(bytes);
}

} // namespace

NSmartPtr<MTextOutput> NDebugOutputSink::shared()
{
    ConsoleSink& console = consoleSink();
    std::lock_guard lock(console.mutex);
    // Made under the lock, so two threads printing first cannot build two sinks. The branch runs
    // again after setShared(nullptr), which empties the pointer.
    if (!console.sink)
        console.sink = NSmartPtr<MTextOutput>(nMake<NTextToStream>(NLogStreams::standardStream(1)));
    return console.sink;
}

void NDebugOutputSink::setShared(MTextOutput* sink)
{
    ConsoleSink& console = consoleSink();
    std::lock_guard lock(console.mutex);
    console.sink = sink;
}

// The time, the message and the line feed leave in one write, so lines of threads never mix.
void NDebugPrintV(const char* format, NFormatArgs args)
{
    auto message = NMutableString::string();
    message->appendCFormatV(format, args);
    std::string line;
    appendTime(line);
    appendMessage(line, message);
    line.push_back('\n');
    writeConsole(line);
}

void NDebugPrintNStringV(const NString* format, NFormatArgs args)
{
    auto message = NMutableString::string();
    // A null format still prints a line, holding the time and an empty message.
    if (format != nullptr) {
        NFormatterMutableStringSink sink(message);
        std::u16string_view units = format->view();
        NFormatter::formatV(sink, units.data(), units.size(), args);
    }
    std::string line;
    appendTime(line);
    appendMessage(line, message);
    line.push_back('\n');
    writeConsole(line);
}

void NDebugPrintObject(const NObject* object)
{
    std::string text = "NULL";
    if (object != nullptr) {
        // An object whose description is null prints as empty text; "NULL" is kept for a null
        // pointer.
        auto description = object->description();
        text.clear();
        if (description)
            appendMessage(text, description);
    }
    writeConsole(text);
}

void NDebugPrintLine(const char* text)
{
    std::string line = text != nullptr ? text : "";
    line.push_back('\n');
    writeConsole(line);
}

void NDebugHexDump(const void* bytes, uint64_t length, int32_t requiredLevel)
{
    if (bytes == nullptr || length == 0 || kNDebugLevel < requiredLevel)
        return;
    const auto* data = static_cast<const uint8_t*>(bytes);
    // 40 bytes give rows at offsets 0, 16 and 32, the last with 8 bytes. Each row is a write of
    // its own, so output of other threads can fall between rows.
    for (uint64_t offset = 0; offset < length; offset += 16)
        NDebugPrintLine(NHexDumpLine(data + offset, std::min<uint64_t>(16, length - offset), offset).c_str());
}

void NDebugHexDumpData(const NData* data)
{
    if (data != nullptr)
        NDebugHexDump(data->bytes(), data->length(), 2);
}

void NAssert(bool condition, const char* file, int line)
{
    if (!condition)
        NDebugPrintNString(NSTR("ASSERTION FAILED at %s:%d"), file, line);
}

void NAssertMessageV(bool condition, const char* file, int line, const char* format, NFormatArgs args)
{
    if (condition)
        return;
    // The place goes out first as a time-stamped line, then the message as a second write without
    // a time.
    NDebugPrintNString(NSTR("ASSERTION FAILED at %s:%d:"), file, line);
    auto message = NMutableString::string();
    message->appendCFormatV(format, args);
    std::string text;
    appendMessage(text, message);
    text.push_back('\n');
    writeConsole(text);
}
