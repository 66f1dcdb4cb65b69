// Locks shared by the objects of the system: recursive mutexes, and timed condition waits
// that run on the monotonic clock so that a change of the wall clock never stretches them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "CvShared/core/NResult.h"

using NRecursiveMutex = std::recursive_mutex;
using NRecursiveLock = std::unique_lock<std::recursive_mutex>;

// Waits on the condition with the lock held. A negative time-out waits without a limit.
// Returns 0 when woken, -2 (Timeout) when the time ran out.
template <class Condition, class Lock>
int32_t condWaitSeconds(Condition& condition, Lock& lock, double seconds)
{
    if (seconds < 0) {
        condition.wait(lock);
        return kNResultOK;
    }
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(seconds));
    return condition.wait_until(lock, deadline) == std::cv_status::timeout ? kNResultTimeout : kNResultOK;
}

// Seconds on the monotonic clock, for deadlines.
inline double NMonotonicSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
