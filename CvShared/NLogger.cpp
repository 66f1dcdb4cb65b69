#include "CvShared/NLogger.h"

#include <cstdio>
#include <mutex>

#include "CvShared/NString.h"

// Until the logger with its outputs exists: info and warnings to standard output.
void NLogV(const char* tag, const void* object, int32_t level, const char* format, NFormatArgs args)
{
    if (level > kNLogInfo)
        return;
    auto message = NMutableString::string();
    message->appendCFormatV(format, args);
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::printf("%-16s %p %s\n", tag, object, message->UTF8String());
}
