// An output stream that writes through an NFileHandle.
#pragma once

#include "CvShared/io/NStream.h"

class NFileHandle;
class NString;

class NFileOutputStream : public NOutputStream, public MOutputStreamFlush, public MOutputStreamTruncate {
    N_CLASS_NAME(NFileOutputStream)
public:
    N_QUERY_INTERFACE(NOutputStream, MOutputStreamFlush, MOutputStreamTruncate)

    NFileOutputStream() = default;

    // Null when the handle is null.
    static NSmartPtr<NFileOutputStream> fileOutputStream(NFileHandle* handle);
    // Null when the path cannot be opened.
    static NSmartPtr<NFileOutputStream> outputStreamWithPath(const NString* path);
    // open's result; the stream is stored only when it is not negative.
    static int32_t openOutputStream(const NString* path, NSmartPtr<NFileOutputStream>& outStream);
    // Over descriptor 1, which it does not own.
    static NSmartPtr<NFileOutputStream> standardOutput();

    virtual int32_t setFileHandle(NFileHandle* handle);
    // Creates (0644 before the process mask) or truncates; 0 or -1.
    virtual int32_t open(const NString* path);
    // The handle's synchronizeFile.
    int32_t flush() override;
    // -1 for a negative offset.
    virtual int32_t seek(int64_t offset);
    virtual int64_t position();
    virtual int64_t seekToEnd();
    // The file cut to LENGTH bytes, the position there.
    int32_t truncate(uint64_t length) override;

    // All bytes or a failure: a short count gives -103.
    int32_t write(const void* bytes, uint64_t length) override;

    NSmartPtr<NFileHandle> fileHandle() const;

private:
    NSmartPtr<NFileHandle> m_fileHandle;
};
