// The log file: an output stream that appends to one file and, once the file passes its size
// limit, shifts it and its older generations one number up (".1" newest) and starts afresh.
#pragma once

#include "CvShared/io/NFileOutputStream.h"
#include "CvShared/io/NStream.h"

class NFileManager;
class NString;

class NOutputStreamFileRotate : public NOutputStream {
    N_CLASS_NAME(NOutputStreamFileRotate)
public:
    N_QUERY_INTERFACE(NOutputStream)

    static constexpr int64_t kDefaultMaxSize = 1048576;
    static constexpr int64_t kDefaultMaxFiles = 5;

    NOutputStreamFileRotate();

    // Stores the settings and opens the file (rotating at once when it is already too large).
    int32_t setPath(const NString* path, int64_t maxSize, int64_t maxFiles);
    int32_t write(const void* bytes, uint64_t length) override;

    int64_t currentSize() const;

private:
    int32_t open();
    NSmartPtr<NFileOutputStream> createLiveFile() const;
    int32_t rotateIfNeeded();
    int32_t shiftGeneration(int64_t generation);
    NSmartPtr<NString> generationPath(int64_t generation) const;

    mutable NRecursiveMutex m_rotateMutex;
    NSmartPtr<NString> m_path;
    int64_t m_maxSize = kDefaultMaxSize;
    int64_t m_maxFiles = kDefaultMaxFiles;
    NSmartPtr<NFileOutputStream> m_stream;
    int64_t m_currentSize = 0;
    NSmartPtr<NFileManager> m_fileManager;
};
