#include "CvShared/io/posix/NFileHandlePosix.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CvShared/core/posix/NResultPosix.h"
#include "CvShared/text/NString.h"

namespace {

constexpr double kPollSlice = 0.5;
// One write(2) never asks for more than this, so the count fits ssize_t everywhere.
constexpr uint64_t kLargestTransfer = 0x7FFFF000;

const char* fileSystemPath(const NString* path)
{
    return path != nullptr ? path->UTF8String() : nullptr;
}

// Readiness of a file that never blocks: readable and writable at every look.
class NRunLoopSourceAlwaysReady final : public NObject, public MRunLoopSourcePoll {
    N_CLASS_NAME(NRunLoopSourceAlwaysReady)
public:
    N_QUERY_INTERFACE(NObject, MRunLoopSourcePoll, MRunLoopSource)

    int32_t poll(int32_t eventKind) override { return eventKind & (kNRunLoopEventRead | kNRunLoopEventWrite); }
};

} // namespace

NFileHandlePosix::~NFileHandlePosix()
{
    closeOwned();
}

void NFileHandlePosix::closeOwned()
{
    if (m_descriptor >= 0 && m_closeOnRelease)
        ::close(m_descriptor);
    m_descriptor = -1;
}

int32_t NFileHandlePosix::openPath(const NString* path, int flags, unsigned mode)
{
    const char* bytes = fileSystemPath(path);
    if (bytes == nullptr)
        return kNResultInvalidArguments;
    int descriptor;
    do {
        descriptor = ::open(bytes, flags | O_CLOEXEC, mode_t(mode));
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0)
        return NResultPosix::lastError();
    NRecursiveLock lock(m_mutex);
    closeOwned();
    m_descriptor = descriptor;
    m_closeOnRelease = true;
    return kNResultOK;
}

int32_t NFileHandlePosix::openForReading(const NString* path, NSmartPtr<NFileHandle>& outHandle)
{
    auto handle = nMake<NFileHandlePosix>();
    const int32_t result = handle->openPath(path, O_RDONLY);
    if (result == kNResultOK)
        outHandle = handle.get();
    return result;
}

int32_t NFileHandlePosix::openForWriting(const NString* path, NSmartPtr<NFileHandle>& outHandle)
{
    auto handle = nMake<NFileHandlePosix>();
    const int32_t result = handle->openPath(path, O_WRONLY | O_CREAT | O_TRUNC);
    if (result == kNResultOK)
        outHandle = handle.get();
    return result;
}

int32_t NFileHandlePosix::openForAppending(const NString* path, NSmartPtr<NFileHandle>& outHandle)
{
    auto handle = nMake<NFileHandlePosix>();
    const int32_t result = handle->openPath(path, O_WRONLY | O_APPEND);
    if (result == kNResultOK)
        outHandle = handle.get();
    return result;
}

NSmartPtr<NFileHandlePosix> NFileHandlePosix::handleForReading(const NString* path)
{
    auto handle = nMake<NFileHandlePosix>();
    return handle->openPathForReading(path) == kNResultOK ? handle : nullptr;
}

NSmartPtr<NFileHandlePosix> NFileHandlePosix::handleForWriting(const NString* path)
{
    auto handle = nMake<NFileHandlePosix>();
    return handle->openPathForWriting(path) == kNResultOK ? handle : nullptr;
}

NSmartPtr<NFileHandlePosix> NFileHandlePosix::handleForWritingPrivate(const NString* path)
{
    auto handle = nMake<NFileHandlePosix>();
    return handle->openPath(path, O_WRONLY | O_CREAT | O_TRUNC, 0600) == kNResultOK ? handle : nullptr;
}

NSmartPtr<NFileHandlePosix> NFileHandlePosix::handleForAppending(const NString* path)
{
    auto handle = nMake<NFileHandlePosix>();
    return handle->openPathForAppending(path) == kNResultOK ? handle : nullptr;
}

NSmartPtr<NFileHandlePosix> NFileHandlePosix::handleWithDescriptor(int32_t descriptor, bool owning)
{
    auto handle = nMake<NFileHandlePosix>();
    (void)handle->setDescriptor(descriptor, owning);
    return handle;
}

int32_t NFileHandlePosix::openWithDescriptor(int32_t descriptor, NSmartPtr<NFileHandle>& outHandle, bool owning)
{
    outHandle = handleWithDescriptor(descriptor, owning).get();
    return kNResultOK;
}

NSmartPtr<NFileHandlePosix> NFileHandlePosix::standardInput()
{
    return handleWithDescriptor(STDIN_FILENO, false);
}

NSmartPtr<NFileHandlePosix> NFileHandlePosix::standardOutput()
{
    return handleWithDescriptor(STDOUT_FILENO, false);
}

NSmartPtr<NFileHandlePosix> NFileHandlePosix::standardError()
{
    return handleWithDescriptor(STDERR_FILENO, false);
}

int32_t NFileHandlePosix::openPathForReading(const NString* path)
{
    return openPath(path, O_RDONLY) == kNResultOK ? kNResultOK : kNResultFail;
}

int32_t NFileHandlePosix::openPathForWriting(const NString* path)
{
    return openPath(path, O_WRONLY | O_CREAT | O_TRUNC) == kNResultOK ? kNResultOK : kNResultFail;
}

int32_t NFileHandlePosix::openPathForAppending(const NString* path)
{
    return openPath(path, O_WRONLY | O_APPEND) == kNResultOK ? kNResultOK : kNResultFail;
}

int32_t NFileHandlePosix::setDescriptor(int32_t descriptor, bool owning)
{
    NRecursiveLock lock(m_mutex);
    if (descriptor != m_descriptor)
        closeOwned();
    m_descriptor = descriptor;
    m_closeOnRelease = owning;
    return kNResultOK;
}

NSmartPtr<MRunLoopSource> NFileHandlePosix::runLoopSource()
{
    NRecursiveLock lock(m_mutex);
    struct stat status { };
    if (m_descriptor < 0 || fstat(m_descriptor, &status) != 0)
        return NSmartPtr<MRunLoopSource>(static_cast<MRunLoopSourceNative*>(this));
    if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode) && !S_ISBLK(status.st_mode))
        return NSmartPtr<MRunLoopSource>(static_cast<MRunLoopSourceNative*>(this));
    if (!m_alwaysReadySource)
        m_alwaysReadySource = nMake<NRunLoopSourceAlwaysReady>();
    return NSmartPtr<MRunLoopSource>(m_alwaysReadySource.get());
}

int32_t NFileHandlePosix::waitForData(double seconds)
{
    NRecursiveLock lock(m_mutex);
    if (m_descriptor < 0)
        return kNResultNotReady;
    const double start = NMonotonicSeconds();
    int polled = 0;
    int pollErrno = 0;
    short events = 0;
    for (;;) {
        const int descriptor = m_descriptor;
        const double elapsed = NMonotonicSeconds() - start;
        const int milliseconds
            = seconds < 0 ? -1 : static_cast<int>(std::max(0.0, std::min(seconds - elapsed, kPollSlice)) * 1000);
        struct pollfd entry = { descriptor, POLLIN, 0 };
        lock.unlock();
        polled = ::poll(&entry, 1, milliseconds);
        pollErrno = errno;
        lock.lock();
        events = entry.revents;
        if (polled < 0 && pollErrno == EINTR)
            polled = 0;
        if (seconds < 0 && polled == 0)
            continue;
        if (m_descriptor < 0 || polled != 0 || seconds < 0 || NMonotonicSeconds() - start >= seconds)
            break;
    }
    if (m_descriptor < 0)
        return kNResultCancelled;
    if (polled == 0)
        return kNResultSocketEmpty;
    if (polled < 0)
        return NResultPosix::fromErrno(pollErrno);
    if (events & POLLIN)
        return kNResultOK;
    if (events & (POLLERR | POLLNVAL))
        return kNResultFail;
    if (events & POLLHUP)
        return kNResultEOF;
    return kNResultOK;
}

int32_t NFileHandlePosix::read(void* buffer, uint64_t length, uint64_t* outCount)
{
    NRecursiveLock lock(m_mutex);
    if (m_descriptor < 0)
        return kNResultFail;
    ssize_t count;
    do {
        count = ::read(m_descriptor, buffer, std::min(length, kLargestTransfer));
    } while (count < 0 && errno == EINTR);
    if (count < 0)
        return NResultPosix::lastError();
    if (outCount != nullptr)
        *outCount = static_cast<uint64_t>(count);
    // A read of zero bytes also reports the end: there is nothing to hand out.
    if (count == 0)
        return kNResultEOF;
    return kNResultOK;
}

int32_t NFileHandlePosix::write(const void* buffer, uint64_t length, uint64_t* outCount)
{
    NRecursiveLock lock(m_mutex);
    if (m_descriptor < 0)
        return kNResultFail;
    // A short count only means "call again"; stop at the first real failure.
    const auto* cursor = static_cast<const uint8_t*>(buffer);
    uint64_t written = 0;
    int32_t failure = kNResultOK;
    while (written < length) {
        const ssize_t count = ::write(m_descriptor, cursor + written, std::min(length - written, kLargestTransfer));
        if (count < 0 && errno == EINTR)
            continue;
        // A descriptor that would block has taken what it could: the short count says so, as before.
        if (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            failure = NResultPosix::lastError();
        if (count <= 0)
            break;
        written += static_cast<uint64_t>(count);
    }
    if (outCount != nullptr)
        *outCount = written;
    // The system's reason (a full disk, a quota) goes to the caller, also after part of the bytes went.
    if (failure < 0)
        return failure;
    if (written == 0 && length > 0)
        return kNResultFail;
    return kNResultOK;
}

int64_t NFileHandlePosix::seekToEndOfFile()
{
    NRecursiveLock lock(m_mutex);
    if (m_descriptor < 0)
        return -1;
    return ::lseek(m_descriptor, 0, SEEK_END);
}

int32_t NFileHandlePosix::seekToFileOffset(int64_t offset)
{
    NRecursiveLock lock(m_mutex);
    if (m_descriptor < 0 || ::lseek(m_descriptor, offset, SEEK_SET) < 0)
        return kNResultFail;
    return kNResultOK;
}

int64_t NFileHandlePosix::offsetInFile()
{
    NRecursiveLock lock(m_mutex);
    if (m_descriptor < 0)
        return -1;
    return ::lseek(m_descriptor, 0, SEEK_CUR);
}

int32_t NFileHandlePosix::synchronizeFile()
{
    NRecursiveLock lock(m_mutex);
    if (m_descriptor < 0)
        return kNResultFail;
    if (::fsync(m_descriptor) != 0)
        return NResultPosix::lastError();
    return kNResultOK;
}

int32_t NFileHandlePosix::closeFile()
{
    NRecursiveLock lock(m_mutex);
    if (m_descriptor < 0)
        return kNResultFail;
    // Linux releases the descriptor even when close reports an error, so it is never retried.
    const int result = ::close(m_descriptor);
    const int closeErrno = errno;
    m_descriptor = -1;
    if (result != 0 && closeErrno != EINTR)
        return NResultPosix::fromErrno(closeErrno);
    return kNResultOK;
}

int32_t NFileHandlePosix::fileDescriptor() const
{
    NRecursiveLock lock(m_mutex);
    return m_descriptor;
}
