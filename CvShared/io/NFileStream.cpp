/*
 * Implements the file input and output streams as thin layers over a file handle, with shared
 * templates for their creation. Opening obtains a POSIX handle and stores it; later calls copy the
 * held pointer under the stream's lock and then use the handle with that lock released. A blocking
 * read or wait therefore does not keep another thread from cancelling or replacing the handle. A
 * stream needs a handle before it is read, written or positioned.
 */
#include <cerrno>
#include <cstdint>
#include <unistd.h>

#include "CvShared/core/posix/NResultPosix.h"
#include "CvShared/io/NFileHandle.h"
#include "CvShared/io/NFileInputStream.h"
#include "CvShared/io/NFileOutputStream.h"
#include "CvShared/io/posix/NFileHandlePosix.h"

// The handle does its own locking; the stream only guards which handle it holds, so that a
// cancel from another thread never races a setFileHandle.

namespace {

// The creators shared by the input and the output stream.
template <class Stream> NSmartPtr<Stream> streamWithHandle(NFileHandle* handle)
{
    if (handle == nullptr)
        return nullptr;
    // setFileHandle refuses nothing but null, which is ruled out above, so its result is dropped.
    auto stream = nMake<Stream>();
    (void)stream->setFileHandle(handle);
    return stream;
}

// Gives up the error code for a plain null; openStream keeps the code for callers that need it.
template <class Stream> NSmartPtr<Stream> streamWithPath(const NString* path)
{
    auto stream = nMake<Stream>();
    return stream->open(path) == kNResultOK ? stream : nullptr;
}

template <class Stream> int32_t openStream(const NString* path, NSmartPtr<Stream>& outStream)
{
    auto stream = nMake<Stream>();
    const int32_t result = stream->open(path);
    if (result >= 0)
        outStream = stream;
    return result;
}

// The returned copy is made before the lock is released, and it keeps the handle alive for the
// caller's whole operation even if another thread replaces it meanwhile.
NSmartPtr<NFileHandle> heldHandle(NRecursiveMutex& mutex, const NSmartPtr<NFileHandle>& held)
{
    NRecursiveLock lock(mutex);
    return held;
}

// Null is refused and the held handle stays, so a failed open on a stream in use leaves it on its
// previous file.
int32_t replaceHandle(NRecursiveMutex& mutex, NSmartPtr<NFileHandle>& held, NFileHandle* handle)
{
    if (handle == nullptr)
        return kNResultFail;
    NRecursiveLock lock(mutex);
    held = handle;
    return kNResultOK;
}

} // namespace

NSmartPtr<NFileInputStream> NFileInputStream::inputStreamWithFileHandle(NFileHandle* handle)
{
    return streamWithHandle<NFileInputStream>(handle);
}

// The stream starts without a handle; call open or setFileHandle before using it.
NSmartPtr<NFileInputStream> NFileInputStream::inputStream()
{
    return nMake<NFileInputStream>();
}

NSmartPtr<NFileInputStream> NFileInputStream::inputStreamWithPath(const NString* path)
{
    return streamWithPath<NFileInputStream>(path);
}

int32_t NFileInputStream::openInputStream(const NString* path, NSmartPtr<NFileInputStream>& outStream)
{
    return openStream(path, outStream);
}

int32_t NFileInputStream::setFileHandle(NFileHandle* handle)
{
    return replaceHandle(m_mutex, m_fileHandle, handle);
}

int32_t NFileInputStream::open(const NString* path)
{
    NSmartPtr<NFileHandlePosix> handle = NFileHandlePosix::handleForReading(path);
    // A failed open gives a null handle, which setFileHandle turns into kNResultFail, so no
    // separate test is needed.
    return setFileHandle(handle.get());
}

NSmartPtr<NFileHandle> NFileInputStream::handle() const
{
    return heldHandle(m_mutex, m_fileHandle);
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

// The handle is closed but still held, so later calls reach a closed handle and not a null one. A
// stream without a handle just runs the base class's cancel.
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
    return streamWithHandle<NFileOutputStream>(handle);
}

NSmartPtr<NFileOutputStream> NFileOutputStream::outputStreamWithPath(const NString* path)
{
    return streamWithPath<NFileOutputStream>(path);
}

int32_t NFileOutputStream::openOutputStream(const NString* path, NSmartPtr<NFileOutputStream>& outStream)
{
    return openStream(path, outStream);
}

NSmartPtr<NFileOutputStream> NFileOutputStream::standardOutput()
{
    NSmartPtr<NFileHandlePosix> handle = NFileHandlePosix::standardOutput();
    return fileOutputStream(handle.get());
}

int32_t NFileOutputStream::setFileHandle(NFileHandle* handle)
{
    return replaceHandle(m_mutex, m_fileHandle, handle);
}

int32_t NFileOutputStream::open(const NString* path)
{
    NSmartPtr<NFileHandlePosix> handle = NFileHandlePosix::handleForWriting(path);
    return setFileHandle(handle.get());
}

NSmartPtr<NFileHandle> NFileOutputStream::fileHandle() const
{
    return heldHandle(m_mutex, m_fileHandle);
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

int32_t NFileOutputStream::truncate(uint64_t length)
{
    // Fetched once, so that the cut and the seek work on the same handle even if setFileHandle
    // runs in between.
    NSmartPtr<NFileHandle> handle = fileHandle();
    // The limit matters because the length is passed on as a signed offset; 2^63 would turn
    // negative.
    if (!handle || handle->fileDescriptor() < 0 || length > uint64_t(INT64_MAX))
        return kNResultFail;
    int status = 0;
    // A signal can interrupt ftruncate before it has done anything, so EINTR means trying again.
    do {
        status = ::ftruncate(handle->fileDescriptor(), static_cast<off_t>(length));
    } while (status < 0 && errno == EINTR);
    if (status < 0)
        return NResultPosix::lastError();
    // ftruncate does not move the file position. After a cut from 100 to 40 bytes, a write still
    // at 100 would leave a gap of zeros from 40 to 99.
    return handle->seekToFileOffset(static_cast<int64_t>(length));
}

int32_t NFileOutputStream::write(const void* bytes, uint64_t length)
{
    uint64_t count = 0;
    const int32_t result = fileHandle()->write(bytes, length, &count);
    if (result != kNResultOK)
        return result;
    // If 6 of 10 bytes were taken, the caller gets kNResultEOF and not the 6, so sending the whole
    // buffer again would repeat bytes.
    return count == length ? kNResultOK : kNResultEOF;
}
