// An open POSIX descriptor behind NFileHandle, watchable by a run loop through its descriptor.
#pragma once

#include "CvShared/io/NFileHandle.h"
#include "CvShared/threads/MRunLoopSource.h"
#include "CvShared/threads/NSync.h"

class NString;

class NFileHandlePosix : public NFileHandle, public MRunLoopSourceNative {
    N_CLASS_NAME(NFileHandlePosix)
public:
    N_QUERY_INTERFACE(NFileHandle, MRunLoopSourceNative, MRunLoopSource)

    NFileHandlePosix() = default;

    // Each hands the handle back through the out value on success and leaves it alone on
    // failure; the result is 0 or the mapped errno.
    static int32_t openForReading(const NString* path, NSmartPtr<NFileHandle>& outHandle);
    // Created (0644 before the process mask) when missing, truncated when present.
    static int32_t openForWriting(const NString* path, NSmartPtr<NFileHandle>& outHandle);
    // A missing file is not created.
    static int32_t openForAppending(const NString* path, NSmartPtr<NFileHandle>& outHandle);
    static NSmartPtr<NFileHandlePosix> handleForReading(const NString* path);
    static NSmartPtr<NFileHandlePosix> handleForWriting(const NString* path);
    static NSmartPtr<NFileHandlePosix> handleForAppending(const NString* path);
    // Creates (or truncates) a file only its owner may read: logs may hold what others must not see.
    static NSmartPtr<NFileHandlePosix> handleForWritingPrivate(const NString* path);
    static NSmartPtr<NFileHandlePosix> handleWithDescriptor(int32_t descriptor, bool owning);
    static int32_t openWithDescriptor(int32_t descriptor, NSmartPtr<NFileHandle>& outHandle, bool owning);
    static NSmartPtr<NFileHandlePosix> standardInput();
    static NSmartPtr<NFileHandlePosix> standardOutput();
    static NSmartPtr<NFileHandlePosix> standardError();

    // The same on a constructed handle: 0 or -1.
    int32_t openPathForReading(const NString* path);
    int32_t openPathForWriting(const NString* path);
    int32_t openPathForAppending(const NString* path);
    int32_t setDescriptor(int32_t descriptor, bool owning);

    int32_t waitForData(double seconds) override;
    int32_t read(void* buffer, uint64_t length, uint64_t* outCount) override;
    int32_t write(const void* buffer, uint64_t length, uint64_t* outCount) override;
    int64_t seekToEndOfFile() override;
    int32_t seekToFileOffset(int64_t offset) override;
    int64_t offsetInFile() override;
    int32_t reserved() override { return -1; }
    int32_t synchronizeFile() override;
    int32_t closeFile() override;
    int32_t fileDescriptor() const override;

    int32_t descriptor() const override { return fileDescriptor(); }
    // The descriptor itself, except for files the poller cannot watch (regular files, folders,
    // block devices), which are always ready: a source that the loop asks in every pass.
    NSmartPtr<MRunLoopSource> runLoopSource() override;

protected:
    ~NFileHandlePosix() override;

private:
    // 0 or the mapped errno of open(2).
    int32_t openPath(const NString* path, int flags, unsigned mode = 0644);
    void closeOwned();

    mutable NRecursiveMutex m_mutex;
    bool m_closeOnRelease = true;
    int32_t m_descriptor = -1;
    NSmartPtr<MRunLoopSourcePoll> m_alwaysReadySource;
};
