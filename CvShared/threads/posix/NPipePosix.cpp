#include "CvShared/threads/posix/NPipePosix.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "CvShared/core/NClassFactory.h"

N_REGISTER_CLASS(NPipePosix, NPipe)

namespace {

// Linux has no per-descriptor switch against SIGPIPE, so a write to a pipe whose reader went away
// would end the process. The signal is ignored process-wide instead and the write fails with
// EPIPE. Checked on every creation, as a library may have put the default back since start-up; a
// handler that the host program installed itself is left in place.
void ignoreBrokenPipeSignal()
{
    struct sigaction current { };
    if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
        signal(SIGPIPE, SIG_IGN);
}

} // namespace

NSmartPtr<NPipePosix> NPipePosix::create()
{
    auto pipe = nMake<NPipePosix>();
    if (pipe->m_readHandle == nullptr)
        return nullptr;
    return pipe;
}

NPipePosix::NPipePosix()
{
    ignoreBrokenPipeSignal();
    int descriptors[2];
    // Close-on-exec from the start: a child started meanwhile must not keep an end open, or the
    // reader would never see end of data.
    if (pipe2(descriptors, O_CLOEXEC) != 0)
        return;
    m_readHandle = NFileHandlePosix::handleWithDescriptor(descriptors[0], true);
    m_writeHandle = NFileHandlePosix::handleWithDescriptor(descriptors[1], true);
}

NSmartPtr<NFileHandle> NPipePosix::readHandle() const
{
    return m_readHandle;
}

NSmartPtr<NFileHandle> NPipePosix::writeHandle() const
{
    return m_writeHandle;
}
