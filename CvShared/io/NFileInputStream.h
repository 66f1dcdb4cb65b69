// An input stream that reads through an NFileHandle; run loops watch the handle's descriptor.
#pragma once

#include "CvShared/io/NStream.h"

class NFileHandle;
class NString;

class NFileInputStream : public NInputStream, public MStreamSeeking {
    N_CLASS_NAME(NFileInputStream)
public:
    N_QUERY_INTERFACE(NInputStream, MStreamSeeking)

    NFileInputStream() = default;

    // Null when the handle is null.
    static NSmartPtr<NFileInputStream> inputStreamWithFileHandle(NFileHandle* handle);
    static NSmartPtr<NFileInputStream> inputStream();
    // Null when the path cannot be opened.
    static NSmartPtr<NFileInputStream> inputStreamWithPath(const NString* path);
    // open's result; the stream is stored only when it is not negative.
    static int32_t openInputStream(const NString* path, NSmartPtr<NFileInputStream>& outStream);

    virtual int32_t setFileHandle(NFileHandle* handle);
    // 0, or -1 when the file cannot be opened (the system's code is not kept).
    virtual int32_t open(const NString* path);
    int32_t seek(uint64_t position) override;
    int64_t position() override;
    int64_t seekToEnd() override;

    int32_t waitForData(double seconds) override;
    int32_t read(void* buffer, uint64_t length, uint64_t* outCount) override;
    // Also closes the handle, so that a wait in progress ends with -3.
    void cancel() override;
    NSmartPtr<MRunLoopSource> runLoopSource() override;

private:
    NSmartPtr<NFileHandle> handle() const;

    NSmartPtr<NFileHandle> m_fileHandle;
};
