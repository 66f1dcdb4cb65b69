// The process-wide logger: every diagnostic is one NLog call with a tag, an optional object,
// a level (0 none, 1 warn, 2 info, 3 debug) and a printf-like format in which "%N" prints an
// object. The logger drops muted tags, stamps the entry and hands it to every output, each of
// which filters by its own level.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "CvShared/core/NObject.h"
#include "CvShared/core/NResult.h"
#include "CvShared/text/NFormatArg.h"

enum NLogLevel : int32_t { kNLogNone = 0, kNLogWarn = 1, kNLogInfo = 2, kNLogDebug = 3 };

// What log texts carry in place of a secret (user name, password, token, key value).
inline constexpr const char kNLogRedacted[] = "<REDACTED>";

// An identifier of the device or the installation as log texts carry it: its first eight characters and "...",
// enough to tell two apart in one log, too little to stand for them elsewhere; "<redacted>" for a short one.
std::string NLogShortIdentifier(const std::string& identifier);
// The URL with the values of the query parameters named in KEYS shortened as above.
std::string NLogShortQueryValues(const std::string& url, const std::vector<std::string>& keys);

class NArray;
class NMutableString;
class NOutputStream;
class NString;
class NLoggerOutput;
class NLoggerOutputDebug;

// One log call, stamped; passed to every output.
struct NLogEntry {
    double time = 0; // seconds since 2001-01-01 UTC, from the wall clock
    int32_t level = 0;
    const char* tag = nullptr;
    const void* object = nullptr;
    uint64_t thread = 0;
    bool json = false;
    const char* format = "";
    NFormatArgs arguments;

    // The formatted message, made on first need and shared by every output that writes the entry.
    const NString* message() const;
    // The same message as UTF-8 (unpaired surrogates as U+FFFD), formatted straight into bytes for text lines.
    const std::string& messageUTF8() const;

    mutable NSmartPtr<NMutableString> m_message;
    mutable std::string m_messageUTF8;
    mutable bool m_hasMessageUTF8 = false;
};

class NLogger final : public NObject {
    N_CLASS_NAME(NLogger)
public:
    N_QUERY_INTERFACE(NObject)

    // The shared logger, created on first use with the console and system-log outputs.
    static NSmartPtr<NLogger> shared();
    // The highest level any installed output writes: calls above it return before any work.
    static int32_t highestLevel() { return s_highestLevel.load(std::memory_order_relaxed); }

    void logv(int32_t level, const char* tag, const void* object, const char* format, NFormatArgs arguments);

    // Slot setters: the old output of the slot leaves the outputs, the new one (if any) is appended.
    void setDebugOutput(NLoggerOutputDebug* output);
    void setStdErrOutput(NLoggerOutput* output);
    void setStdOutOutput(NLoggerOutput* output);
    // A level below 1 only removes the system-log output.
    void setOSLogOutput(int32_t level);
    // A capacity below 1 only removes the memory output.
    void setMemoryOutput(int64_t capacity);
    // The memory output's lines, oldest first; null without a memory output.
    NSmartPtr<NArray> memoryLines() const;
    NSmartPtr<NLoggerOutputDebug> debugOutput() const;
    NResult addOutput(NLoggerOutput* output);
    void muteModule(const NString* tag);
    // Every output writes JSON lines instead of text lines while this is set.
    void setJSON(bool json);

    // A stream output of that level over the stream (not installed).
    static NSmartPtr<NLoggerOutput> createStreamOutput(int32_t level, NOutputStream* stream);
    // A stream output over the file, appended to or created with mode 0600 (log lines may carry
    // host names and paths); null when it cannot be opened. Not installed.
    static NSmartPtr<NLoggerOutput> createFileOutput(int32_t level, const NString* path);

    // The installed outputs in installation order.
    std::vector<NSmartPtr<NLoggerOutput>> outputs() const;
    // Outputs call this when their level changes.
    void outputLevelsChanged();

    NLogger();

private:
    void replaceSlot(NSmartPtr<NLoggerOutput>& slot, NLoggerOutput* output);
    void removeOutput(NLoggerOutput* output);
    bool isMuted(const char* tag) const;

    inline static std::atomic<int32_t> s_highestLevel { INT_MAX };

    mutable std::recursive_mutex m_mutex;
    NSmartPtr<NLoggerOutput> m_debugOutput;
    NSmartPtr<NLoggerOutput> m_stdErrOutput;
    NSmartPtr<NLoggerOutput> m_stdOutOutput;
    NSmartPtr<NLoggerOutput> m_osLogOutput;
    NSmartPtr<NLoggerOutput> m_memoryOutput;
    std::vector<NSmartPtr<NLoggerOutput>> m_outputs;
    std::vector<std::string> m_mutedTags;
    bool m_json = false;
};

void NLogV(const char* tag, const void* object, int32_t level, const char* format, NFormatArgs args);

template <class... Args>
void NLog(const char* tag, const void* object, int32_t level, const char* format, const Args&... args)
{
    if (level > NLogger::highestLevel())
        return;
    N_FORMAT_ARGS(args);
    NLogV(tag, object, level, format, nFormatArgList);
}

// A user action: level 2, the message prefixed with "action: ".
void NLogActionV(const char* tag, const void* object, const char* format, NFormatArgs args);
template <class... Args> void NLogAction(const char* tag, const void* object, const char* format, const Args&... args)
{
    if (kNLogInfo > NLogger::highestLevel())
        return;
    N_FORMAT_ARGS(args);
    NLogActionV(tag, object, format, nFormatArgList);
}

// The object's description as the whole message.
void NLogString(const char* tag, const void* object, int32_t level, const NObject* printed);
// One entry per 16 bytes in the hex-dump line layout.
void NLogHexDump(const char* tag, const void* object, int32_t level, const void* bytes, uint64_t length);
