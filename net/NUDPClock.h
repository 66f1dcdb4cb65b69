// The clock an NUDP sender keeps its deadlines and ack stamps on. Monotonic, so that a step of
// the wall clock neither stalls nor fails a healthy connection; replaceable, so that tests drive
// time themselves and tools can run it faster.
#pragma once

#include <cstdint>

#include "CvShared/core/NObject.h"
#include "CvShared/threads/NCondition.h"
#include "CvShared/threads/NSync.h"

class MNUDPClock : public virtual MObject {
    N_CLASS_NAME(MNUDPClock)
public:
    // Seconds from an arbitrary origin; never goes backwards.
    virtual double now() = 0;
    // Waits on the condition (the caller holds the mutex once) for at most `seconds` of this
    // clock: 0 when woken, -2 when the time ran out. Spurious returns are allowed.
    virtual int32_t wait(NCondition* condition, NRecursiveMutex& mutex, double seconds) = 0;
};

// The monotonic clock, optionally running `scale` times faster than real time.
class NUDPClock final : public NObject, public MNUDPClock {
    N_CLASS_NAME(NUDPClock)
public:
    N_QUERY_INTERFACE(NObject, MNUDPClock)

    explicit NUDPClock(double scale = 1.0);

    // The one real-time clock senders use when given none.
    static MNUDPClock* shared();

    double now() override;
    int32_t wait(NCondition* condition, NRecursiveMutex& mutex, double seconds) override;

private:
    double m_scale;
    double m_origin;
};
