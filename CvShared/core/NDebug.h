// Console diagnostics: time-stamped lines, hex dumps and assertion messages on standard output,
// written through one shared console sink beside the logger (they do not take its lock). Each
// line leaves in one write, so lines of different threads never interleave.
#pragma once

#include <cstdint>

#include "CvShared/core/NObject.h"
#include "CvShared/text/NFormatArg.h"

class MTextOutput;
class NData;
class NOutputStream;
class NString;

// Diagnostics that require a higher level than this build's stay silent.
inline constexpr int32_t kNDebugLevel = 2;

namespace NDebugOutputSink {
// The console sink: standard output, made on first use and kept to the end of the process.
NSmartPtr<MTextOutput> shared();
// Tests route the console elsewhere; null restores standard output.
void setShared(MTextOutput* sink);
} // namespace NDebugOutputSink

// One console line: "hh:mm:ss.mmm " in local time, the message, a line feed.
void NDebugPrintV(const char* format, NFormatArgs args);
template <class... Args> void NDebugPrint(const char* format, const Args&... args)
{
    N_FORMAT_ARGS(args);
    NDebugPrintV(format, nFormatArgList);
}
void NDebugPrintNStringV(const NString* format, NFormatArgs args);
template <class... Args> void NDebugPrintNString(const NString* format, const Args&... args)
{
    N_FORMAT_ARGS(args);
    NDebugPrintNStringV(format, nFormatArgList);
}
// The object's description, or "NULL"; no time, no line feed.
void NDebugPrintObject(const NObject* object);
// The text and a line feed; no time.
void NDebugPrintLine(const char* text);
// Hex-dump lines on the console when the build's level reaches the required level.
void NDebugHexDump(const void* bytes, uint64_t length, int32_t requiredLevel);
// NDebugHexDump of the data's bytes with required level 2.
void NDebugHexDumpData(const NData* data);

// A failed assertion is reported on the console and execution goes on.
void NAssert(bool condition, const char* file, int line);
void NAssertMessageV(bool condition, const char* file, int line, const char* format, NFormatArgs args);
template <class... Args>
void NAssertMessage(bool condition, const char* file, int line, const char* format, const Args&... args)
{
    if (condition)
        return;
    N_FORMAT_ARGS(args);
    NAssertMessageV(condition, file, line, format, nFormatArgList);
}
