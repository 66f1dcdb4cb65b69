#include "CvShared/threads/posix/NWaitHandlePosix.h"

#include <cmath>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "CvShared/core/NLogger.h"
#include "CvShared/core/posix/NResultPosix.h"

NSmartPtr<NWaitHandlePosix> NWaitHandlePosix::create()
{
    auto handle = nMake<NWaitHandlePosix>();
    if (handle->open().failed())
        return nullptr;
    return handle;
}

NWaitHandlePosix::~NWaitHandlePosix()
{
    if (m_readDescriptor >= 0)
        close(m_readDescriptor);
    if (m_writeDescriptor >= 0)
        close(m_writeDescriptor);
}

// SIGPIPE is ignored process-wide by the thread layer, so a write to a pipe without reader
// fails with EPIPE instead of ending the process; there is no per-descriptor switch here.
NResult NWaitHandlePosix::open()
{
    NRecursiveLock lock(m_mutex);
    if (m_readDescriptor >= 0)
        return kNResultOK;
    int descriptors[2];
    // Non-blocking: the event logic never needs to wait on the pipe, so it must never hang on it.
    if (pipe2(descriptors, O_CLOEXEC | O_NONBLOCK) != 0)
        return NResultPosix::lastError();
    m_readDescriptor = descriptors[0];
    m_writeDescriptor = descriptors[1];
    return kNResultOK;
}

void NWaitHandlePosix::signal()
{
    NRecursiveLock lock(m_mutex);
    if (m_signaled || m_writeDescriptor < 0)
        return;
    m_signaled = true;
    char byte = 1;
    ssize_t written = write(m_writeDescriptor, &byte, 1);
    if (written != 1)
        NLog("NWaitHandlePosix", this, kNLogDebug, "wait handle signal fail %d", static_cast<int>(written));
}

void NWaitHandlePosix::reset()
{
    NRecursiveLock lock(m_mutex);
    if (!m_signaled)
        return;
    m_signaled = false;
    char byte;
    ssize_t readBytes = read(m_readDescriptor, &byte, 1);
    (void)readBytes;
}

int32_t NWaitHandlePosix::wait(double seconds)
{
    int descriptor = this->descriptor();
    if (descriptor < 0)
        return kNResultFail;
    pollfd entry { descriptor, POLLIN, 0 };
    int timeout = seconds < 0 ? -1 : static_cast<int>(std::fmin(seconds * 1000.0, 2147483647.0));
    int ready = poll(&entry, 1, timeout);
    NRecursiveLock lock(m_mutex);
    if (ready <= 0)
        return kNResultTimeout;
    return (entry.revents & POLLIN) != 0 ? kNResultOK : kNResultFail;
}

int32_t NWaitHandlePosix::descriptor() const
{
    NRecursiveLock lock(m_mutex);
    return m_readDescriptor;
}
