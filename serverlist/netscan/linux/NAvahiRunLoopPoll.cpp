/*
 * Turns Avahi's requests to watch a descriptor or wait for a time into sources and one-shot timers
 * of an NRunLoop, whose firing calls Avahi back. The objects made here start with one reference
 * held by Avahi, which the matching free function drops. That free may come from inside the
 * object's own callback, so a second reference is held while the callback runs, and the freed flag
 * keeps a late event from reaching Avahi.
 */
#include "serverlist/netscan/linux/NAvahiRunLoopPoll.h"

#include <sys/time.h>

#include "CvShared/core/NSelector.h"
#include "CvShared/threads/MRunLoopSource.h"

// Avahi's opaque watch and time-out types are ours to define.
struct AvahiWatch : public NObject, public MRunLoopSourceNative {
    N_CLASS_NAME(NAvahiWatch)
    N_QUERY_INTERFACE(NObject, MRunLoopSourceNative)

    AvahiWatch(NRunLoop* loop, int fd, AvahiWatchCallback function, void* data)
        : runLoop(loop)
        , descriptor_(fd)
        , callback(function)
        , userdata(data)
    {
    }
    int32_t descriptor() const override { return descriptor_; }

    // Watches exactly the kinds the events ask for.
    void update(AvahiWatchEvent wanted)
    {
        events = wanted;
        // Errors and hang-ups are reported through the read source, so a watch for these alone
        // still needs it. Going from IN|OUT to OUT removes the read source and leaves the write
        // source as it is.
        const bool read = (wanted & (AVAHI_WATCH_IN | AVAHI_WATCH_ERR | AVAHI_WATCH_HUP)) != 0;
        const bool write = (wanted & AVAHI_WATCH_OUT) != 0;
        if (read != reading) {
            if (read)
                runLoop->addSource(this, NSelectorMake(this, &AvahiWatch::ready), kNRunLoopKindRead, "NAvahiWatch");
            else
                runLoop->removeSource(this, kNRunLoopKindRead);
            reading = read;
        }
        if (write != writing) {
            if (write)
                runLoop->addSource(this, NSelectorMake(this, &AvahiWatch::ready), kNRunLoopKindWrite, "NAvahiWatch");
            else
                runLoop->removeSource(this, kNRunLoopKindWrite);
            writing = write;
        }
    }

    void ready(MRunLoopSource*, int32_t kind)
    {
        // The callback may free this watch; it lives until the callback returns.
        NSmartPtr<AvahiWatch> self(this);
        int event = 0;
        if ((kind & kNRunLoopKindWrite) != 0 && (kind & kNRunLoopKindRead) == 0)
            event |= AVAHI_WATCH_OUT;
        else
            event |= AVAHI_WATCH_IN;
        if ((kind & kNRunLoopEventError) != 0)
            event |= AVAHI_WATCH_ERR;
        if ((kind & kNRunLoopEventEnd) != 0)
            event |= AVAHI_WATCH_HUP;
        // Errors and hang-ups are passed on even when not asked for, other events only when
        // wanted. With only HUP wanted, plain readable data gives IN & (HUP|ERR) = 0 and the
        // callback is skipped.
        returned = static_cast<AvahiWatchEvent>(event & (events | AVAHI_WATCH_ERR | AVAHI_WATCH_HUP));
        if (!freed && returned != 0)
            callback(this, descriptor_, returned, userdata);
        // Holds a value only during the callback, where watchGetEvents reads it.
        returned = static_cast<AvahiWatchEvent>(0);
    }

    NSmartPtr<NRunLoop> runLoop;
    int descriptor_;
    AvahiWatchCallback callback;
    void* userdata;
    AvahiWatchEvent events = static_cast<AvahiWatchEvent>(0);
    AvahiWatchEvent returned = static_cast<AvahiWatchEvent>(0);
    bool reading = false;
    bool writing = false;
    bool freed = false;
};

struct AvahiTimeout : public NObject {
    N_CLASS_NAME(NAvahiTimeout)

    AvahiTimeout(NRunLoop* loop, AvahiTimeoutCallback function, void* data)
        : runLoop(loop)
        , callback(function)
        , userdata(data)
    {
    }

    // An absolute time of the real-time clock, or none to disable.
    void update(const struct timeval* when)
    {
        // The earlier timer goes first, so at most one is armed; a null time then leaves none.
        timer.cancel();
        if (when == nullptr || freed)
            return;
        struct timeval now { };
        gettimeofday(&now, nullptr);
        // The microsecond part may be negative and is evened out by the seconds: from 10.9 s to
        // 12.1 s gives 2 + (-0.8) = 1.2. A time already past is armed with 0.
        double seconds
            = static_cast<double>(when->tv_sec - now.tv_sec) + static_cast<double>(when->tv_usec - now.tv_usec) / 1e6;
        timer = runLoop->addTimer(
            NSelectorMake(this, &AvahiTimeout::fired), false, "NAvahiTimeout", seconds > 0 ? seconds : 0);
    }

    void fired(NRunLoop*, int64_t)
    {
        // Two things must outlast the callback: this object, which it may free, and the firing
        // timer, moved into a local so that an update from the callback can store a new one in its
        // place.
        NSmartPtr<AvahiTimeout> self(this);
        // One-shot: Avahi re-arms it with an update when it wants it again.
        NRunLoopTimer done = std::move(timer);
        if (!freed)
            callback(this, userdata);
    }

    NSmartPtr<NRunLoop> runLoop;
    AvahiTimeoutCallback callback;
    void* userdata;
    NRunLoopTimer timer;
    bool freed = false;
};

namespace {

NRunLoop* loopOf(const AvahiPoll* api)
{
    return static_cast<NRunLoop*>(api->userdata);
}

AvahiWatch* watchNew(const AvahiPoll* api, int fd, AvahiWatchEvent event, AvahiWatchCallback callback, void* data)
{
    auto watch = nMake<AvahiWatch>(loopOf(api), fd, callback, data);
    watch->update(event);
    // Held by Avahi until watch_free.
    return watch.leak();
}

void watchUpdate(AvahiWatch* watch, AvahiWatchEvent event)
{
    watch->update(event);
}

AvahiWatchEvent watchGetEvents(AvahiWatch* watch)
{
    return watch->returned;
}

void watchFree(AvahiWatch* watch)
{
    // The flag goes first and the release last: removing the sources still uses the object, and
    // the release may destroy it.
    watch->freed = true;
    watch->update(static_cast<AvahiWatchEvent>(0));
    watch->release();
}

AvahiTimeout* timeoutNew(const AvahiPoll* api, const struct timeval* when, AvahiTimeoutCallback callback, void* data)
{
    auto timeout = nMake<AvahiTimeout>(loopOf(api), callback, data);
    timeout->update(when);
    return timeout.leak();
}

void timeoutUpdate(AvahiTimeout* timeout, const struct timeval* when)
{
    timeout->update(when);
}

void timeoutFree(AvahiTimeout* timeout)
{
    timeout->freed = true;
    timeout->timer.cancel();
    timeout->release();
}

} // namespace

NAvahiRunLoopPoll::NAvahiRunLoopPoll(NRunLoop* runLoop)
    : m_runLoop(runLoop)
{
    // The table carries the loop as a bare pointer, and m_runLoop keeps that loop alive. Avahi
    // keeps the address of the table, so this object must outlive the client built on it.
    m_poll.userdata = runLoop;
    m_poll.watch_new = watchNew;
    m_poll.watch_update = watchUpdate;
    m_poll.watch_get_events = watchGetEvents;
    m_poll.watch_free = watchFree;
    m_poll.timeout_new = timeoutNew;
    m_poll.timeout_update = timeoutUpdate;
    m_poll.timeout_free = timeoutFree;
}

NAvahiRunLoopPoll::~NAvahiRunLoopPoll() = default;
