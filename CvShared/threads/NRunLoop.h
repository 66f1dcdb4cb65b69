// The event loop of a thread: descriptor and polled sources, timers, delayed and queued
// selectors. The owner thread runs it; any thread may add work to it.
#pragma once

#include <cstdint>
#include <utility>

#include "CvShared/core/NObject.h"
#include "CvShared/core/NSelector.h"
#include "CvShared/threads/MRunLoopSource.h"

class NArray;
class NRunLoop;
class NString;

// Performed with the source and, for a descriptor source, the event kind (1 read, 2 write)
// plus 4 on error and 8 at end of stream; for a polled source, what its poll answered.
using NRunLoopSourceSelector = NCallback<MRunLoopSource*, int32_t>;
// Performed with the loop and the timer's id.
using NRunLoopTimerSelector = NCallback<NRunLoop*, int64_t>;
// Performed with the resolution's id, the host and its addresses (null when none were found).
using NRunLoopResolveSelector = NCallback<int64_t, NString*, NArray*>;

inline constexpr int32_t kNRunLoopKindRead = 1;
inline constexpr int32_t kNRunLoopKindWrite = 2;

// The handle of a loop timer; cancels the timer when it goes.
class NRunLoopTimer {
public:
    NRunLoopTimer() = default;
    NRunLoopTimer(NRunLoop* runLoop, int64_t id);
    NRunLoopTimer(NRunLoopTimer&& other) noexcept
        : m_runLoop(std::move(other.m_runLoop))
        , m_id(std::exchange(other.m_id, -1))
    {
    }
    NRunLoopTimer& operator=(NRunLoopTimer&& other) noexcept;
    NRunLoopTimer(const NRunLoopTimer&) = delete;
    NRunLoopTimer& operator=(const NRunLoopTimer&) = delete;
    ~NRunLoopTimer() { cancel(); }

    void cancel();
    int64_t id() const { return m_id; }

    NSmartPtr<NRunLoop> m_runLoop;
    int64_t m_id = -1;
};

class NRunLoop : public NObject {
    N_CLASS_NAME(NRunLoop)
public:
    N_QUERY_INTERFACE(NObject)

    // A new loop from the class registry, retained; null when none is registered.
    static NSmartPtr<NRunLoop> create();
    // The calling thread's loop: the main thread's loop, or the one in the thread's dictionary;
    // null when the thread has none.
    static NSmartPtr<NRunLoop> currentRunLoop();

    // Runs until stopped or until the interval has passed (below one microsecond: until
    // stopped). Returns the result of the last wait: 0, -102 or the poller's error.
    virtual int32_t runForInterval(double seconds) = 0;
    // Runs until stopped, then stops the loop for good.
    virtual int32_t run() = 0;
    // Ends the loop after the iteration in progress; queued selectors are dropped unperformed.
    virtual void stop() = 0;
    // Queues the selector from any thread; the call never waits for it to run.
    virtual void performSelector(NSelector* selector, bool wait) = 0;
    virtual void performSelectorAfterDelay(NSelector* selector, double seconds) = 0;
    // Drops the delayed and queued selectors of the target.
    virtual void cancelSelectorsForTarget(const void* target) = 0;
    virtual uint64_t sourceCount() = 0;
    // Watches the source for one event kind (2 write, anything else read).
    virtual int32_t addSource(MRunLoopSource* source, NRunLoopSourceSelector* selector, int32_t kind, const char* tag)
        = 0;
    virtual int32_t removeSource(MRunLoopSource* source, int32_t kind) = 0;
    virtual uint64_t timerCount() = 0;
    // The selector's target is not retained: whoever owns the handle keeps it alive.
    virtual NRunLoopTimer addTimer(NRunLoopTimerSelector* selector, bool repeats, const char* tag, double seconds) = 0;
    virtual void removeTimer(int64_t id) = 0;
    // Resolves the host on a thread of its own; the selector runs on this loop's thread.
    virtual int64_t resolveHost(NString* host, NRunLoopResolveSelector* selector, const char* tag) = 0;
    // The selector of a cancelled resolution is never performed.
    virtual void cancelResolve(int64_t id) = 0;
    // Logs what is still registered; threads call it after their loop has returned.
    virtual void dumpDebugInfo() = 0;

protected:
    ~NRunLoop() override = default;
};
