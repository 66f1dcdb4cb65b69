#include "CvShared/threads/linux/NSocketPollEpoll.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/posix/NResultPosix.h"

N_REGISTER_CLASS(NSocketPollEpoll, NSocketPoll)

namespace {

constexpr const char* kTag = "NSocketPollEpoll";
// The key of the wake-up eventfd; registrations and timers count up from 1.
constexpr uint64_t kWakeKey = 0;
constexpr size_t kMaxKernelEvents = 64;

uint32_t epollMask(uint32_t kinds)
{
    uint32_t mask = 0;
    // Only a reader cares that the peer stopped sending; for a write-only registration the
    // level-triggered hang-up would wake every wait with nothing to report.
    if (kinds & kNSocketPollRead)
        mask |= EPOLLIN | EPOLLRDHUP;
    if (kinds & kNSocketPollWrite)
        mask |= EPOLLOUT;
    return mask;
}

bool isPipeDescriptor(int fd)
{
    struct stat info { };
    return fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode);
}

// Bytes that can be read now; end of stream is reported only when none are left.
bool hasUnreadBytes(int fd)
{
    int pending = 0;
    return ioctl(fd, FIONREAD, &pending) == 0 && pending > 0;
}

// Waits with nanosecond precision where the kernel offers it; epoll_wait counts whole
// milliseconds, so the fallback rounds up and never returns before the time-out.
int waitKernel(int epoll, epoll_event* events, int capacity, int64_t timeoutMicroseconds)
{
    static std::atomic<bool> hasPwait2 { true };
    if (timeoutMicroseconds < 0)
        return epoll_wait(epoll, events, capacity, -1);
    if (hasPwait2) {
        timespec timeout { static_cast<time_t>(timeoutMicroseconds / 1000000),
            static_cast<long>(timeoutMicroseconds % 1000000) * 1000 };
        int count = epoll_pwait2(epoll, events, capacity, &timeout, nullptr);
        if (count >= 0 || errno != ENOSYS)
            return count;
        hasPwait2 = false;
    }
    int64_t milliseconds = (timeoutMicroseconds + 999) / 1000;
    return epoll_wait(epoll, events, capacity, static_cast<int>(std::min<int64_t>(milliseconds, INT32_MAX)));
}

} // namespace

NSocketPollEpoll::NSocketPollEpoll()
{
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event event {};
    event.events = EPOLLIN;
    event.data.u64 = kWakeKey;
    if (m_epoll >= 0 && m_wake >= 0 && epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &event) != 0)
        NLog(kTag, this, kNLogDebug, "failed to add kevent with code %d", NResultPosix::fromErrno(errno));
}

NSocketPollEpoll::~NSocketPollEpoll()
{
    for (auto& [key, timer] : m_timers)
        close(timer.fd);
    if (m_wake >= 0)
        close(m_wake);
    if (m_epoll >= 0)
        close(m_epoll);
}

bool NSocketPollEpoll::canHandle(const MObject* object) const
{
    auto* native = queryInterfaceAs<MRunLoopSourceNative>(object);
    return native != nullptr && native->descriptor() >= 0;
}

uint64_t* NSocketPollEpoll::findKey(MRunLoopSourceNative* source)
{
    auto found = m_keyBySource.find(source);
    return found != m_keyBySource.end() ? &found->second : nullptr;
}

void NSocketPollEpoll::forget(uint64_t key)
{
    auto found = m_registrations.find(key);
    if (found == m_registrations.end())
        return;
    const Registration& registration = found->second;
    if (auto byDescriptor = m_keyByDescriptor.find(registration.fd);
        byDescriptor != m_keyByDescriptor.end() && byDescriptor->second == key)
        m_keyByDescriptor.erase(byDescriptor);
    if (registration.readSource != nullptr)
        m_keyBySource.erase(registration.readSource);
    if (registration.writeSource != nullptr)
        m_keyBySource.erase(registration.writeSource);
    m_registrations.erase(found);
}

// A descriptor closed while registered left its entry behind (the kernel dropped its side with
// the close). When the number comes back for another file, that entry is stale: removing it later
// would delete the new file's registration.
bool NSocketPollEpoll::dropStaleEntry(int fd)
{
    auto byDescriptor = m_keyByDescriptor.find(fd);
    if (byDescriptor == m_keyByDescriptor.end())
        return true;
    uint64_t key = byDescriptor->second;
    epoll_event event {};
    event.events = epollMask(m_registrations.at(key).kinds);
    event.data.u64 = key;
    if (epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &event) == 0)
        return false; // still the live registration of another source
    forget(key);
    return true;
}

// Makes the kernel's interest in the source's descriptor equal to the kinds.
int32_t NSocketPollEpoll::apply(MRunLoopSourceNative* source, uint32_t kinds)
{
    uint64_t* found = findKey(source);
    if (found == nullptr) {
        if (kinds == 0)
            return kNResultOK;
        int fd = source->descriptor();
        if (fd < 0)
            return kNResultInvalidArguments;
        if (!dropStaleEntry(fd))
            return NResultPosix::fromErrno(EEXIST);
        uint64_t key = m_nextKey++;
        epoll_event event {};
        event.events = epollMask(kinds);
        event.data.u64 = key;
        if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) != 0)
            return NResultPosix::fromErrno(errno);
        m_keyByDescriptor[fd] = key;
        m_keyBySource[source] = key;
        m_registrations[key] = { fd, kinds, (kinds & kNSocketPollRead) ? source : nullptr,
            (kinds & kNSocketPollWrite) ? source : nullptr, isPipeDescriptor(fd) };
        return kNResultOK;
    }
    uint64_t key = *found;
    Registration& registration = m_registrations.at(key);
    if (kinds == 0) {
        epoll_ctl(m_epoll, EPOLL_CTL_DEL, registration.fd, nullptr);
        forget(key);
        return kNResultOK;
    }
    epoll_event event {};
    event.events = epollMask(kinds);
    event.data.u64 = key;
    if (epoll_ctl(m_epoll, EPOLL_CTL_MOD, registration.fd, &event) != 0)
        return NResultPosix::fromErrno(errno);
    registration.kinds = kinds;
    registration.readSource
        = (kinds & kNSocketPollRead) ? (registration.readSource ? registration.readSource : source) : nullptr;
    registration.writeSource
        = (kinds & kNSocketPollWrite) ? (registration.writeSource ? registration.writeSource : source) : nullptr;
    return kNResultOK;
}

int32_t NSocketPollEpoll::addSource(MRunLoopSourceNative* source, uint32_t kinds)
{
    NRecursiveLock lock(m_mutex);
    kinds &= kNSocketPollRead | kNSocketPollWrite;
    uint64_t* found = findKey(source);
    uint32_t current = found != nullptr ? m_registrations.at(*found).kinds : 0;
    int32_t result = apply(source, current | kinds);
    if (result < 0) {
        NLog(kTag, this, kNLogDebug, "failed to add kevent with code %d", result);
        return kNResultFail;
    }
    // Adding a kind that is registered already replaces its source.
    Registration& registration = m_registrations.at(*findKey(source));
    if (kinds & kNSocketPollRead)
        registration.readSource = source;
    if (kinds & kNSocketPollWrite)
        registration.writeSource = source;
    return kNResultOK;
}

int32_t NSocketPollEpoll::setSourceEvents(MRunLoopSourceNative* source, uint32_t kinds)
{
    NRecursiveLock lock(m_mutex);
    // Read kind first, then write kind; removing a kind that is not registered fails and
    // leaves the rest untouched.
    for (uint32_t kind : { kNSocketPollRead, kNSocketPollWrite }) {
        uint64_t* found = findKey(source);
        uint32_t current = found != nullptr ? m_registrations.at(*found).kinds : 0;
        if (!(kinds & kind) && !(current & kind))
            return kNResultFail;
        uint32_t wanted = (kinds & kind) ? (current | kind) : (current & ~kind);
        if (wanted == current)
            continue;
        int32_t result = apply(source, wanted);
        if (result < 0) {
            if (kinds & kind)
                NLog(kTag, this, kNLogDebug, "failed to add kevent with code %d", result);
            return kNResultFail;
        }
    }
    return kNResultOK;
}

int32_t NSocketPollEpoll::removeSource(MRunLoopSourceNative* source)
{
    NRecursiveLock lock(m_mutex);
    (void)apply(source, 0);
    return kNResultOK;
}

uint32_t NSocketPollEpoll::sourceBits(const Registration& registration, uint32_t kind, uint32_t kernelEvents) const
{
    bool hangUp = kernelEvents & (EPOLLHUP | EPOLLRDHUP);
    bool error = kernelEvents & EPOLLERR;
    if (kind == kNSocketPollRead) {
        if (!(kernelEvents & (EPOLLIN | EPOLLHUP | EPOLLRDHUP | EPOLLERR)))
            return 0;
        uint32_t bits = kNSocketPollRead | (error ? kNSocketPollError : 0);
        if (hangUp && !hasUnreadBytes(registration.fd))
            bits |= kNSocketPollEndOfStream;
        return bits;
    }
    if (!(kernelEvents & (EPOLLOUT | EPOLLHUP | EPOLLERR)))
        return 0;
    uint32_t bits = kNSocketPollWrite;
    // A pipe whose reader has gone reports an error; for its writer that is the end of the stream.
    if (error && registration.isPipe)
        bits |= kNSocketPollEndOfStream;
    else if (error)
        bits |= kNSocketPollError;
    if (hangUp)
        bits |= kNSocketPollEndOfStream;
    return bits;
}

void NSocketPollEpoll::dropTimer(uint64_t key)
{
    auto found = m_timers.find(key);
    if (found == m_timers.end())
        return;
    epoll_ctl(m_epoll, EPOLL_CTL_DEL, found->second.fd, nullptr);
    close(found->second.fd);
    m_timers.erase(found);
}

// Turns one kernel event into records; returns how many were written.
size_t NSocketPollEpoll::collect(uint64_t key, uint32_t kernelEvents, NSocketPollEvent* events, size_t room)
{
    if (key == kWakeKey) {
        uint64_t value = 0;
        (void)!read(m_wake, &value, sizeof value);
        // Cleared after the read: a wake-up in between is served by this wait, which is ending.
        m_wakePending.store(false, std::memory_order_release);
        return 0;
    }
    if (auto timer = m_timers.find(key); timer != m_timers.end()) {
        uint64_t expirations = 0;
        if (read(timer->second.fd, &expirations, sizeof expirations) != sizeof expirations || room == 0)
            return 0;
        events[0] = { timer->second.userValue, kNSocketPollTimer };
        if (!timer->second.repeats)
            dropTimer(key);
        return 1;
    }
    auto found = m_registrations.find(key);
    if (found == m_registrations.end())
        return 0; // a descriptor removed while the wait ran, or one we never knew
    const Registration& registration = found->second;
    uint32_t readBits = registration.readSource ? sourceBits(registration, kNSocketPollRead, kernelEvents) : 0;
    uint32_t writeBits = registration.writeSource ? sourceBits(registration, kNSocketPollWrite, kernelEvents) : 0;
    size_t written = 0;
    if (readBits != 0 && registration.readSource == registration.writeSource && writeBits != 0) {
        if (room > 0)
            events[written++] = { registration.readSource, readBits | writeBits };
        return written;
    }
    if (readBits != 0 && written < room)
        events[written++] = { registration.readSource, readBits };
    if (writeBits != 0 && written < room)
        events[written++] = { registration.writeSource, writeBits };
    return written;
}

int32_t NSocketPollEpoll::waitForEvents(
    NSocketPollEvent* events, size_t capacity, int64_t* count, int64_t timeoutMicroseconds)
{
    if (events == nullptr || capacity == 0)
        return kNResultInvalidArguments;
    epoll_event kernelEvents[kMaxKernelEvents];
    int fetchLimit = static_cast<int>(std::min(capacity, kMaxKernelEvents));
    int fetched = waitKernel(m_epoll, kernelEvents, fetchLimit, timeoutMicroseconds);
    int error = errno;

    NRecursiveLock lock(m_mutex);
    if (fetched < 0) {
        // A signal ends the sleep early; that is an empty wait, not a failure.
        if (error != EINTR)
            return NResultPosix::fromErrno(error);
        fetched = 0;
    }
    size_t written = 0;
    for (int i = 0; i < fetched; ++i)
        written += collect(kernelEvents[i].data.u64, kernelEvents[i].events, events + written, capacity - written);
    if (count != nullptr)
        *count = static_cast<int64_t>(written);
    return written > 0 ? kNResultOK : kNResultSocketEmpty;
}

// Lock-free: a waker holding the poller's mutex would make the woken waiter block on it at once.
void NSocketPollEpoll::wakeUp()
{
    if (m_wakePending.exchange(true, std::memory_order_acq_rel))
        return;
    uint64_t one = 1;
    (void)!write(m_wake, &one, sizeof one);
}

int32_t NSocketPollEpoll::addTimer(uint64_t* id, bool repeats, void* userValue, double interval)
{
    NRecursiveLock lock(m_mutex);
    int64_t nanoseconds = static_cast<int64_t>(interval * 1000000.0) * 1000;
    // A zero period would disarm a timerfd; the shortest timer fires at once instead.
    nanoseconds = std::max<int64_t>(nanoseconds, 1);
    itimerspec period {};
    period.it_value = { static_cast<time_t>(nanoseconds / 1000000000), static_cast<long>(nanoseconds % 1000000000) };
    if (repeats)
        period.it_interval = period.it_value;

    int fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    uint64_t key = m_nextKey;
    epoll_event event {};
    event.events = EPOLLIN;
    event.data.u64 = key;
    if (fd < 0 || timerfd_settime(fd, 0, &period, nullptr) != 0 || epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) != 0) {
        NLog(kTag, this, kNLogDebug, "failed to add timer kevent with code %d", NResultPosix::fromErrno(errno));
        if (fd >= 0)
            close(fd);
        return kNResultFail;
    }
    ++m_nextKey;
    m_timers[key] = { fd, m_nextTimerId, repeats, userValue };
    if (id != nullptr)
        *id = m_nextTimerId;
    ++m_nextTimerId;
    return kNResultOK;
}

int32_t NSocketPollEpoll::removeTimer(uint64_t id)
{
    NRecursiveLock lock(m_mutex);
    for (auto& [key, timer] : m_timers) {
        if (timer.id == id) {
            dropTimer(key);
            return kNResultOK;
        }
    }
    return kNResultFail;
}
