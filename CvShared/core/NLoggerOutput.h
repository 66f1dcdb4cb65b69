// Log outputs: each keeps the entries at or below its level, lays each out as one text (or JSON)
// line with the parts it shows, and puts the line somewhere: a stream, the console, the system
// log or an in-memory ring.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>

#include "CvShared/core/NLogger.h"
#include "CvShared/core/NObject.h"
#include "CvShared/text/NTextOutput.h"

class NLoggerOutput : public NObject {
    N_CLASS_NAME(NLoggerOutput)
public:
    N_QUERY_INTERFACE(NObject)

    int32_t level() const { return m_level.load(std::memory_order_relaxed); }
    // Any thread may change the level while others log.
    void setLevel(int32_t level);
    bool writes(int32_t entryLevel) const { return entryLevel <= level(); }
    // The highest entry level the output may write; the logger skips entries above every output's.
    virtual int32_t highestWrittenLevel() const { return level(); }

    bool m_showTime = true;
    bool m_showDate = false;
    bool m_showThread = false;
    bool m_showModule = false;
    bool m_showObject = true;

    // Writes the entry when it is at or below the output's level.
    virtual void write(const NLogEntry& entry) = 0;

    // The line of an entry (no line feed): JSON when the entry says so, else text.
    static void formatEntry(std::string& line, const NLogEntry& entry, bool showDate, bool showTime, bool showThread,
        bool showModule, bool showObject);
    static void formatText(std::string& line, const NLogEntry& entry, bool showDate, bool showTime, bool showThread,
        bool showModule, bool showObject);
    static void formatJSON(std::string& line, const NLogEntry& entry, bool showDate, bool showTime, bool showThread,
        bool showModule, bool showObject);
    // Local time: "hh:mm:ss.mmm", or "yyyy-mm-dd hh:mm:ss.mmm" with the date.
    static void formatTime(std::string& line, double time, bool showDate);
    // UTC: "yyyy-mm-ddThh:mm:ss.mmmZ".
    static void formatISOTime(std::string& line, double time);

protected:
    explicit NLoggerOutput(int32_t level)
        : m_level(level)
    {
    }
    void formatLine(std::string& line, const NLogEntry& entry) const
    {
        formatEntry(line, entry, m_showDate, m_showTime, m_showThread, m_showModule, m_showObject);
    }

private:
    std::atomic<int32_t> m_level;
};

// Lines to an output stream, one write per line.
class NLoggerOutputStream : public NLoggerOutput {
    N_CLASS_NAME(NLoggerOutputStream)
public:
    N_QUERY_INTERFACE(NLoggerOutput)

    NLoggerOutputStream(int32_t level, NOutputStream* stream);
    ~NLoggerOutputStream() override;
    void write(const NLogEntry& entry) override;

protected:
    void writeLine(MTextOutput* sink, const NLogEntry& entry);

    NSmartPtr<NOutputStream> m_stream;
    NSmartPtr<NTextToStream> m_sink;
    std::string m_line;
};

class NLoggerOutputStdErr : public NLoggerOutputStream {
    N_CLASS_NAME(NLoggerOutputStdErr)
public:
    N_QUERY_INTERFACE(NLoggerOutputStream)
    explicit NLoggerOutputStdErr(int32_t level);
};

class NLoggerOutputStdOut : public NLoggerOutputStream {
    N_CLASS_NAME(NLoggerOutputStdOut)
public:
    N_QUERY_INTERFACE(NLoggerOutputStream)
    explicit NLoggerOutputStdOut(int32_t level);
};

// The console output: writes into a sink given from outside (the shared console sink).
class NLoggerOutputDebug : public NLoggerOutputStream {
    N_CLASS_NAME(NLoggerOutputDebug)
public:
    N_QUERY_INTERFACE(NLoggerOutputStream)

    NLoggerOutputDebug(MTextOutput* sink, int32_t level, bool showThread, bool showModule);
    void write(const NLogEntry& entry) override;

private:
    NSmartPtr<MTextOutput> m_consoleSink;
};

// The last lines in memory (for crash reports); keeps every level.
class NLoggerOutputMemory : public NLoggerOutput {
    N_CLASS_NAME(NLoggerOutputMemory)
public:
    N_QUERY_INTERFACE(NLoggerOutput)

    explicit NLoggerOutputMemory(uint64_t capacity);
    void write(const NLogEntry& entry) override;
    // The lines, oldest first, without line feeds.
    NSmartPtr<NArray> lines() const;

private:
    uint64_t m_capacity;
    std::deque<NSmartPtr<NString>> m_lines;
    std::string m_line;
};

// The system log (the unified log's counterpart): warnings by default.
class NLoggerOutputOSLog : public NLoggerOutput {
    N_CLASS_NAME(NLoggerOutputOSLog)
public:
    N_QUERY_INTERFACE(NLoggerOutput)

    explicit NLoggerOutputOSLog(int32_t level);
    void write(const NLogEntry& entry) override;

private:
    std::string m_line;
};

// The system log under an identity of its own; writes every entry. Nothing installs it by default.
class NLoggerOutputASL : public NLoggerOutput {
    N_CLASS_NAME(NLoggerOutputASL)
public:
    N_QUERY_INTERFACE(NLoggerOutput)

    explicit NLoggerOutputASL(const NString* name);
    void write(const NLogEntry& entry) override;
    int32_t highestWrittenLevel() const override { return INT32_MAX; }

private:
    std::string m_identity;
    std::string m_line;
};

// The hex-dump line of up to 16 bytes at an offset, shared by the console and the logger.
std::string NHexDumpLine(const uint8_t* bytes, uint64_t count, uint64_t offset);
