/*
 * Blocks the caller until a descriptor is ready, the timeout runs out or interrupt() is called.
 * wait() polls the read set, the write set and, last, the wake eventfd against one fixed deadline.
 * The eventfd is the only state shared between calls: its counter keeps an interrupt sent while
 * nobody polls, and the next wait that polls returns at once.
 */
#include "CvShared/threads/posix/NMultipleHandleWaitPosix.h"

#include <climits>
#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/threads/NSync.h"

N_REGISTER_CLASS(NMultipleHandleWaitPosix, NMultipleHandleWait)

namespace {

void appendDescriptors(std::vector<pollfd>& entries, const int64_t* descriptors, int64_t count, short events)
{
    if (descriptors == nullptr)
        return;
    for (int64_t i = 0; i < count; ++i) {
        // poll() skips negative entries; values beyond the descriptor range are no descriptors at all.
        if (descriptors[i] < 0 || descriptors[i] > INT_MAX)
            continue;
        entries.push_back({ static_cast<int>(descriptors[i]), events, 0 });
    }
}

// The time left until the deadline for ppoll(); null waits without a limit.
const timespec* remaining(double deadline, timespec& storage)
{
    if (deadline < 0)
        return nullptr;
    double left = deadline - NMonotonicSeconds();
    if (left < 0)
        left = 0;
    // Splits whole seconds from the fraction: 1.25 left gives tv_sec 1 and tv_nsec 250000000.
    storage.tv_sec = static_cast<time_t>(left);
    storage.tv_nsec = static_cast<long>((left - static_cast<double>(storage.tv_sec)) * 1e9);
    return &storage;
}

} // namespace

NMultipleHandleWaitPosix::NMultipleHandleWaitPosix()
{
    // Non-blocking, so that of two waiters woken by one interrupt the slower one's read fails
    // instead of hanging.
    m_wakeDescriptor = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeDescriptor < 0)
        NLog(
            "NMultipleHandleWaitPosix", this, kNLogWarn, "no wake descriptor (errno %d): interrupt cannot wake", errno);
}

NMultipleHandleWaitPosix::~NMultipleHandleWaitPosix()
{
    if (m_wakeDescriptor >= 0)
        close(m_wakeDescriptor);
}

int32_t NMultipleHandleWaitPosix::wait(const int64_t* readDescriptors, int64_t readCount,
    const int64_t* writeDescriptors, int64_t writeCount, int64_t timeoutMicroseconds)
{
    std::vector<pollfd> entries;
    appendDescriptors(entries, readDescriptors, readCount, POLLIN);
    appendDescriptors(entries, writeDescriptors, writeCount, POLLOUT);
    if (entries.empty())
        return kNResultOK;
    // Without a wake descriptor this index stays equal to the final size, and the check after the
    // poll skips it.
    size_t wakeIndex = entries.size();
    if (m_wakeDescriptor >= 0)
        entries.push_back({ m_wakeDescriptor, POLLIN, 0 });

    // An absolute deadline keeps signals from stretching the wait, as each retry after EINTR gets
    // only what is left. A timeout of 0 polls once; a negative one has no limit.
    double deadline = timeoutMicroseconds < 0 ? -1.0 : NMonotonicSeconds() + double(timeoutMicroseconds) / 1e6;
    int ready;
    do {
        timespec storage {};
        ready = ppoll(entries.data(), entries.size(), remaining(deadline, storage), nullptr);
    } while (ready < 0 && errno == EINTR);

    if (ready < 0)
        return kNResultFail;
    if (ready == 0)
        return kNResultTimeout;
    // One read resets the counter to zero, so several interrupts before it end a single wait.
    if (wakeIndex < entries.size() && (entries[wakeIndex].revents & POLLIN) != 0) {
        uint64_t count = 0;
        // Consumes the interrupt; another waiter may have taken it already, which is fine.
        ssize_t readBytes = read(m_wakeDescriptor, &count, sizeof count);
        (void)readBytes;
    }
    // Readiness, a descriptor error or hang-up and an interrupt all give this same result.
    return kNResultOK;
}

void NMultipleHandleWaitPosix::interrupt()
{
    if (m_wakeDescriptor < 0)
        return;
    uint64_t one = 1;
    // A full counter (impossible in practice) still leaves the descriptor readable.
    ssize_t written = write(m_wakeDescriptor, &one, sizeof one);
    (void)written;
}
