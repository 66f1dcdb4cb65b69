#include "CvShared/core/NLoggerOutput.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NClock.h"
#include "CvShared/core/NLogStreams.h"
#include "CvShared/io/NStream.h"
#include "CvShared/platform/NSystemLog.h"
#include "CvShared/text/NString.h"
#include "CvShared/text/NUnicode.h"

namespace {

const char* const kLevelNames[] = { "none", "warn", "info", "debug" };
constexpr size_t kTagFieldWidth = 16;

struct TimeParts {
    std::tm calendar {};
    int milliseconds = 0;
};

TimeParts breakDown(double time, bool utc)
{
    TimeParts parts;
    double since1970 = time + kNReferenceDateFrom1970;
    double whole = std::trunc(since1970);
    NBreakDownTime(static_cast<int64_t>(whole), utc, parts.calendar);
    parts.milliseconds = static_cast<int>((since1970 - whole) * 1000);
    return parts;
}

void appendFormatted(std::string& line, const char* format, auto... values)
{
    char text[64];
    int length = std::snprintf(text, sizeof(text), format, values...);
    if (length > 0)
        line.append(text, std::min<size_t>(static_cast<size_t>(length), sizeof(text) - 1));
}

// A value with leading zeros to the width, as "%0*d" writes it.
void appendDigits(std::string& line, int value, int width)
{
    static const int kLimits[] = { 1, 10, 100, 1000, 10000 };
    if (value < 0 || width < 1 || width > 4 || value >= kLimits[width]) {
        appendFormatted(line, "%0*d", width, value);
        return;
    }
    char digits[4];
    for (int i = width - 1; i >= 0; --i, value /= 10)
        digits[i] = char('0' + value % 10);
    line.append(digits, size_t(width));
}

// Lower-case hex digits, at least `width` of them, as "%0*x" writes them: every line carries its
// object's address, and snprintf cost as much as the rest of the line's formatting.
void appendHex(std::string& line, uint64_t value, int width)
{
    char digits[16];
    int count = 0;
    do {
        digits[15 - count++] = "0123456789abcdef"[value & 0xF];
        value >>= 4;
    } while (value != 0 || count < width);
    line.append(digits + 16 - count, size_t(count));
}

void appendJSONEscaped(std::string& line, std::u16string_view units)
{
    for (char16_t unit : units) {
        switch (unit) {
        case u'\r':
            break;
        case u'\t':
        case u'\n':
            line.push_back(' ');
            break;
        case u'\\':
            line.append("\\\\");
            break;
        case u'"':
            line.append("\\\"");
            break;
        default:
            if (unit > 127)
                appendFormatted(line, "\\u%04X", static_cast<unsigned>(unit));
            else
                line.push_back(static_cast<char>(unit));
        }
    }
}

void appendMember(std::string& line, bool& first, const char* key)
{
    if (!first)
        line.push_back(',');
    first = false;
    line.push_back('"');
    line.append(key);
    line.append("\":\"");
}

} // namespace

void NLoggerOutput::setLevel(int32_t level)
{
    m_level = level;
    NLogger::shared()->outputLevelsChanged();
}

void NLoggerOutput::formatTime(std::string& line, double time, bool showDate)
{
    TimeParts parts = breakDown(time, false);
    const std::tm& calendar = parts.calendar;
    // Every line carries the time: digits written directly rather than through snprintf.
    if (showDate) {
        appendDigits(line, calendar.tm_year + 1900, 4);
        line.push_back('-');
        appendDigits(line, calendar.tm_mon + 1, 2);
        line.push_back('-');
        appendDigits(line, calendar.tm_mday, 2);
        line.push_back(' ');
    }
    appendDigits(line, calendar.tm_hour, 2);
    line.push_back(':');
    appendDigits(line, calendar.tm_min, 2);
    line.push_back(':');
    appendDigits(line, calendar.tm_sec, 2);
    line.push_back('.');
    appendDigits(line, parts.milliseconds, 3);
}

void NLoggerOutput::formatISOTime(std::string& line, double time)
{
    TimeParts parts = breakDown(time, true);
    const std::tm& calendar = parts.calendar;
    appendFormatted(line, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", calendar.tm_year + 1900, calendar.tm_mon + 1,
        calendar.tm_mday, calendar.tm_hour, calendar.tm_min, calendar.tm_sec, parts.milliseconds);
}

void NLoggerOutput::formatEntry(std::string& line, const NLogEntry& entry, bool showDate, bool showTime,
    bool showThread, bool showModule, bool showObject)
{
    if (entry.json)
        formatJSON(line, entry, showDate, showTime, showThread, showModule, showObject);
    else
        formatText(line, entry, showDate, showTime, showThread, showModule, showObject);
}

void NLoggerOutput::formatText(std::string& line, const NLogEntry& entry, bool showDate, bool showTime, bool showThread,
    bool showModule, bool showObject)
{
    if (showDate || showTime) {
        if (!showModule)
            line.push_back('[');
        if (showTime)
            formatTime(line, entry.time, showDate);
        if (!showModule)
            line.push_back(']');
        line.push_back(' ');
    }
    if (showThread) {
        appendHex(line, entry.thread & 0xFFFFFFFFu, 8);
        line.push_back(' ');
    }
    if (showModule && entry.tag != nullptr) {
        std::string_view tag(entry.tag);
        tag = tag.substr(0, kTagFieldWidth);
        line.push_back('[');
        line.append(tag);
        line.append(kTagFieldWidth - tag.size(), ' ');
        line.append("] ");
    }
    if (showObject && entry.object != nullptr) {
        // As "%p" writes a pointer that is not null.
        line.append("[0x");
        appendHex(line, reinterpret_cast<uintptr_t>(entry.object), 1);
        line.append("] ");
    }
    line.append(entry.messageUTF8());
}

void NLoggerOutput::formatJSON(std::string& line, const NLogEntry& entry, bool showDate, bool showTime, bool showThread,
    bool showModule, bool showObject)
{
    bool first = true;
    line.push_back('{');
    if (showModule) {
        appendMember(line, first, "module");
        line.append(entry.tag != nullptr ? entry.tag : "");
        line.push_back('"');
    }
    if (entry.level >= 0 && entry.level <= 3) {
        appendMember(line, first, "level");
        line.append(kLevelNames[entry.level]);
        line.push_back('"');
    }
    if (showDate || showTime) {
        appendMember(line, first, "time");
        formatISOTime(line, entry.time);
        line.push_back('"');
    }
    if (showThread) {
        appendMember(line, first, "thread");
        appendFormatted(line, "%u", static_cast<unsigned>(entry.thread & 0xFFFFFFFFu));
        line.push_back('"');
    }
    if (showObject && entry.object != nullptr) {
        appendMember(line, first, "this");
        appendFormatted(line, "%x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(entry.object) & 0xFFFFFFFFu));
        line.push_back('"');
    }
    appendMember(line, first, "msg");
    appendJSONEscaped(line, entry.message()->view());
    line.append("\"}");
}

NLoggerOutputStream::NLoggerOutputStream(int32_t level, NOutputStream* stream)
    : NLoggerOutput(level)
    , m_stream(stream)
    , m_sink(nMake<NTextToStream>(stream))
{
}

NLoggerOutputStream::~NLoggerOutputStream() = default;

void NLoggerOutputStream::write(const NLogEntry& entry)
{
    if (writes(entry.level))
        writeLine(m_sink, entry);
}

// The whole line in one write, so lines of several threads or processes sharing a file never mix.
void NLoggerOutputStream::writeLine(MTextOutput* sink, const NLogEntry& entry)
{
    if (sink == nullptr)
        return;
    m_line.clear();
    formatLine(m_line, entry);
    m_line.push_back('\n');
    (void)sink->writeUTF8(m_line.data(), m_line.size());
}

NLoggerOutputStdErr::NLoggerOutputStdErr(int32_t level)
    : NLoggerOutputStream(level, NLogStreams::standardStream(2))
{
}

NLoggerOutputStdOut::NLoggerOutputStdOut(int32_t level)
    : NLoggerOutputStream(level, NLogStreams::standardStream(1))
{
}

NLoggerOutputDebug::NLoggerOutputDebug(MTextOutput* sink, int32_t level, bool showThread, bool showModule)
    : NLoggerOutputStream(level, nullptr)
    , m_consoleSink(sink)
{
    m_showThread = showThread;
    m_showModule = showModule;
}

void NLoggerOutputDebug::write(const NLogEntry& entry)
{
    if (writes(entry.level))
        writeLine(m_consoleSink, entry);
}

NLoggerOutputMemory::NLoggerOutputMemory(uint64_t capacity)
    : NLoggerOutput(kNLogDebug)
    , m_capacity(capacity)
{
    m_showDate = m_showThread = m_showModule = true;
}

void NLoggerOutputMemory::write(const NLogEntry& entry)
{
    if (!writes(entry.level))
        return;
    m_line.clear();
    formatLine(m_line, entry);
    m_lines.push_back(NString::stringWithStdString(m_line));
    while (m_capacity >= 1 && m_lines.size() > m_capacity)
        m_lines.pop_front();
}

NSmartPtr<NArray> NLoggerOutputMemory::lines() const
{
    auto lines = NMutableArray::array();
    for (const auto& line : m_lines)
        lines->addObject(line);
    return lines;
}

NLoggerOutputOSLog::NLoggerOutputOSLog(int32_t level)
    : NLoggerOutput(level)
{
}

void NLoggerOutputOSLog::write(const NLogEntry& entry)
{
    if (!writes(entry.level))
        return;
    m_line.clear();
    formatLine(m_line, entry);
    NSystemLog::send(nullptr, m_line.data(), m_line.size());
}

NLoggerOutputASL::NLoggerOutputASL(const NString* name)
    : NLoggerOutput(kNLogWarn)
    , m_identity(name != nullptr ? name->stdString() : "NLoggerOutputASL")
{
}

// Writes every entry, whatever its level; the tag travels in the line.
void NLoggerOutputASL::write(const NLogEntry& entry)
{
    m_line.clear();
    formatLine(m_line, entry);
    NSystemLog::send(m_identity.c_str(), m_line.data(), m_line.size());
}

std::string NHexDumpLine(const uint8_t* bytes, uint64_t count, uint64_t offset)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string line;
    appendFormatted(line, "%4.4X  ", static_cast<unsigned>(offset));
    for (uint64_t index = 0; index < count; ++index) {
        if (index > 0 && index % 4 == 0)
            line.push_back(' ');
        line.push_back(kDigits[bytes[index] >> 4]);
        line.push_back(kDigits[bytes[index] & 0xF]);
    }
    line.append(count % 4 == 0 ? "  " : " ");
    bool lastPrintable = false;
    for (uint64_t index = 0; index < count; ++index) {
        // What the C library calls printable in the "C" locale.
        lastPrintable = bytes[index] >= 0x20 && bytes[index] < 0x7F;
        line.push_back(lastPrintable ? static_cast<char>(bytes[index]) : '.');
    }
    if (lastPrintable)
        line.push_back(' ');
    return line;
}
