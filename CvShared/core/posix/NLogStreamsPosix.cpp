#include <fcntl.h>

#include "CvShared/core/NLogStreams.h"
#include "CvShared/core/posix/NResultPosix.h"
#include "CvShared/io/NFileOutputStream.h"
#include "CvShared/io/posix/NFileHandlePosix.h"
#include "CvShared/text/NString.h"

NSmartPtr<NOutputStream> NLogStreams::standardStream(int32_t descriptor)
{
    return NSmartPtr<NOutputStream>(
        NFileOutputStream::fileOutputStream(NFileHandlePosix::handleWithDescriptor(descriptor, false)));
}

int32_t NLogStreams::openFileForAppending(const NString* path, NSmartPtr<NOutputStream>& outStream)
{
    const char* file = path != nullptr ? path->UTF8String() : nullptr;
    if (file == nullptr || *file == '\0')
        return kNResultInvalidArguments;
    int descriptor = open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return NResultPosix::lastError();
    outStream = NSmartPtr<NOutputStream>(
        NFileOutputStream::fileOutputStream(NFileHandlePosix::handleWithDescriptor(descriptor, true)));
    return kNResultOK;
}
