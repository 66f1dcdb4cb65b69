// The process-wide logger: every diagnostic is one NLog call with a tag, an optional object,
// a level (0 none, 1 warn, 2 info, 3 debug) and a printf-like format.
#pragma once

#include <cstdint>

#include "CvShared/NFormatArg.h"

enum NLogLevel : int32_t { kNLogNone = 0, kNLogWarn = 1, kNLogInfo = 2, kNLogDebug = 3 };

void NLogV(const char* tag, const void* object, int32_t level, const char* format, NFormatArgs args);

template <class... Args>
void NLog(const char* tag, const void* object, int32_t level, const char* format, const Args&... args)
{
    N_FORMAT_ARGS(args);
    NLogV(tag, object, level, format, nFormatArgList);
}
