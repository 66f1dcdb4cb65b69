// Blocks the calling thread until one of several descriptors is ready, a time-out passes, or
// another thread interrupts the wait.
#pragma once

#include <cstdint>

#include "CvShared/core/NObject.h"

class NMultipleHandleWait : public NObject {
    N_CLASS_NAME(NMultipleHandleWait)
public:
    N_QUERY_INTERFACE(NObject)

    // 0 when a descriptor is ready or the wait was interrupted (the caller tests its own
    // descriptors), -2 (Timeout) when the time ran out, -1 when the system wait failed.
    // No descriptor at all answers 0 at once. A negative time-out waits without a limit.
    virtual int32_t wait(const int64_t* readDescriptors, int64_t readCount, const int64_t* writeDescriptors,
        int64_t writeCount, int64_t timeoutMicroseconds)
        = 0;
    // Wakes a thread blocked in wait; when none is, the next wait returns at once.
    virtual void interrupt() = 0;
};
