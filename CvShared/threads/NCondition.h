// A condition variable as an object. Timed waits run on the monotonic clock, so that a change
// of the wall clock neither stretches nor cuts them short.
#pragma once

#include <condition_variable>
#include <cstdint>

#include "CvShared/core/NObject.h"
#include "CvShared/threads/NSync.h"

class NMutex;

class NCondition final : public NObject {
    N_CLASS_NAME(NCondition)
public:
    N_QUERY_INTERFACE(NObject)

    // The caller holds the mutex (once). A negative time-out waits without a limit.
    // Returns 0 when woken, -2 (Timeout) when the time ran out.
    static int32_t wait(NCondition* condition, NRecursiveMutex& mutex, double seconds);
    static int32_t waitWithMutex(NCondition* condition, NMutex* mutex, double seconds);
    static void broadcast(NCondition* condition);

private:
    std::condition_variable_any m_condition;
};
