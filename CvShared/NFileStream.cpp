#include "CvShared/NFileHandle.h"
#include "CvShared/NFileInputStream.h"
#include "CvShared/NFileOutputStream.h"
#include "CvShared/posix/NFileHandlePosix.h"

// The handle does its own locking; the stream only guards which handle it holds, so that a
// cancel from another thread never races a setFileHandle.

NSmartPtr<NFileInputStream> NFileInputStream::inputStreamWithFileHandle(NFileHandle* handle)
{
    if (handle == nullptr)
        return nullptr;
    auto stream = nMake<NFileInputStream>();
    (void)stream->setFileHandle(handle);
    return stream;
}

NSmartPtr<NFileInputStream> NFileInputStream::inputStream()
{
    return nMake<NFileInputStream>();
}

NSmartPtr<NFileInputStream> NFileInputStream::inputStreamWithPath(const NString* path)
{
    auto stream = nMake<NFileInputStream>();
    return stream->open(path) == kNResultOK ? stream : nullptr;
}

int32_t NFileInputStream::openInputStream(const NString* path, NSmartPtr<NFileInputStream>& outStream)
{
    auto stream = nMake<NFileInputStream>();
    const int32_t result = stream->open(path);
    if (result >= 0)
        outStream = stream;
    return result;
}

int32_t NFileInputStream::setFileHandle(NFileHandle* handle)
{
    if (handle == nullptr)
        return kNResultFail;
    NRecursiveLock lock(m_mutex);
    m_fileHandle = handle;
    return kNResultOK;
}

int32_t NFileInputStream::open(const NString* path)
{
    NSmartPtr<NFileHandlePosix> handle = NFileHandlePosix::handleForReading(path);
    return setFileHandle(handle.get());
}

NSmartPtr<NFileHandle> NFileInputStream::handle() const
{
    NRecursiveLock lock(m_mutex);
    return m_fileHandle;
}

int32_t NFileInputStream::seek(uint64_t position)
{
    return handle()->seekToFileOffset(static_cast<int64_t>(position));
}

int64_t NFileInputStream::position()
{
    return handle()->offsetInFile();
}

int64_t NFileInputStream::seekToEnd()
{
    return handle()->seekToEndOfFile();
}

int32_t NFileInputStream::waitForData(double seconds)
{
    return handle()->waitForData(seconds);
}

int32_t NFileInputStream::read(void* buffer, uint64_t length, uint64_t* outCount)
{
    return handle()->read(buffer, length, outCount);
}

void NFileInputStream::cancel()
{
    NInputStream::cancel();
    if (NSmartPtr<NFileHandle> fileHandle = handle())
        (void)fileHandle->closeFile();
}

NSmartPtr<MRunLoopSource> NFileInputStream::runLoopSource()
{
    NSmartPtr<NFileHandle> fileHandle = handle();
    return fileHandle ? fileHandle->runLoopSource() : nullptr;
}

NSmartPtr<NFileOutputStream> NFileOutputStream::fileOutputStream(NFileHandle* handle)
{
    if (handle == nullptr)
        return nullptr;
    auto stream = nMake<NFileOutputStream>();
    (void)stream->setFileHandle(handle);
    return stream;
}

NSmartPtr<NFileOutputStream> NFileOutputStream::outputStreamWithPath(const NString* path)
{
    auto stream = nMake<NFileOutputStream>();
    return stream->open(path) == kNResultOK ? stream : nullptr;
}

int32_t NFileOutputStream::openOutputStream(const NString* path, NSmartPtr<NFileOutputStream>& outStream)
{
    auto stream = nMake<NFileOutputStream>();
    const int32_t result = stream->open(path);
    if (result >= 0)
        outStream = stream;
    return result;
}

NSmartPtr<NFileOutputStream> NFileOutputStream::standardOutput()
{
    NSmartPtr<NFileHandlePosix> handle = NFileHandlePosix::standardOutput();
    return fileOutputStream(handle.get());
}

int32_t NFileOutputStream::setFileHandle(NFileHandle* handle)
{
    if (handle == nullptr)
        return kNResultFail;
    NRecursiveLock lock(m_mutex);
    m_fileHandle = handle;
    return kNResultOK;
}

int32_t NFileOutputStream::open(const NString* path)
{
    NSmartPtr<NFileHandlePosix> handle = NFileHandlePosix::handleForWriting(path);
    return setFileHandle(handle.get());
}

NSmartPtr<NFileHandle> NFileOutputStream::fileHandle() const
{
    NRecursiveLock lock(m_mutex);
    return m_fileHandle;
}

int32_t NFileOutputStream::flush()
{
    return fileHandle()->synchronizeFile();
}

int32_t NFileOutputStream::seek(int64_t offset)
{
    if (offset < 0)
        return kNResultFail;
    return fileHandle()->seekToFileOffset(offset);
}

int64_t NFileOutputStream::position()
{
    return fileHandle()->offsetInFile();
}

int64_t NFileOutputStream::seekToEnd()
{
    return fileHandle()->seekToEndOfFile();
}

int32_t NFileOutputStream::write(const void* bytes, uint64_t length)
{
    uint64_t count = 0;
    const int32_t result = fileHandle()->write(bytes, length, &count);
    if (result != kNResultOK)
        return result;
    return count == length ? kNResultOK : kNResultEOF;
}
