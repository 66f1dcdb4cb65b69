// An open file of the foundation. The operations are the file's system calls; the only
// implementation is NFileHandlePosix.
#pragma once

#include <cstdint>

#include "CvShared/core/NData.h"
#include "CvShared/core/NObject.h"
#include "CvShared/threads/MRunLoopSource.h"

class NFileHandle : public NObject {
    N_CLASS_NAME(NFileHandle)
public:
    N_QUERY_INTERFACE(NObject)

    // 0 readable, -102 time-out, -103 end, -3 closed meanwhile, other negative on failure.
    virtual int32_t waitForData(double seconds) = 0;
    // One read: 0, -103 when nothing is left, negative on failure.
    virtual int32_t read(void* buffer, uint64_t length, uint64_t* outCount) = 0;
    // Writes the bytes: 0 with the count written, negative on failure.
    virtual int32_t write(const void* buffer, uint64_t length, uint64_t* outCount) = 0;
    // The new offset, or -1.
    virtual int64_t seekToEndOfFile() = 0;
    virtual int32_t seekToFileOffset(int64_t offset) = 0;
    // The current offset, or -1.
    virtual int64_t offsetInFile() = 0;
    // Kept for the slot order; nothing calls it and the POSIX handle answers -1.
    virtual int32_t reserved() = 0;
    // The rest of the file, or null (also at the very end, where the read reports -103).
    virtual NSmartPtr<NMutableData> readDataToEndOfFile();
    virtual int32_t synchronizeFile() = 0;
    virtual int32_t closeFile() = 0;
    virtual int32_t fileDescriptor() const = 0;
    // What a run loop watches for this file; the base answers the handle's own source, if any.
    virtual NSmartPtr<MRunLoopSource> runLoopSource();
};
