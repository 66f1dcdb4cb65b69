// A manual-reset event that other threads set and a waiting thread watches through a
// descriptor, alone or together with other descriptors.
#pragma once

#include <cstdint>

#include "CvShared/core/NObject.h"
#include "CvShared/core/NResult.h"

class NWaitHandle : public NObject {
    N_CLASS_NAME(NWaitHandle)
public:
    N_QUERY_INTERFACE(NObject)

    // Clears the event; does nothing (and never blocks) when it is not set.
    virtual void reset() = 0;
    // Waits until the event is set, without consuming it. A negative time-out waits without a limit.
    // 0 when set, -2 (Timeout) when the time ran out.
    virtual int32_t wait(double seconds) = 0;
    // Sets the event; setting it twice is the same as once.
    virtual void signal() = 0;
    virtual NResult open() = 0;
    // Readable exactly while the event is set.
    virtual int32_t descriptor() const = 0;
};
