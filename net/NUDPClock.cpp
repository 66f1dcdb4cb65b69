#include "net/NUDPClock.h"

NUDPClock::NUDPClock(double scale)
    : m_scale(scale > 0 ? scale : 1.0)
    , m_origin(NMonotonicSeconds())
{
}

MNUDPClock* NUDPClock::shared()
{
    // Never released: senders may run until the process ends.
    static NUDPClock* clock = nMake<NUDPClock>().leak();
    return clock;
}

double NUDPClock::now()
{
    return m_origin + (NMonotonicSeconds() - m_origin) * m_scale;
}

int32_t NUDPClock::wait(NCondition* condition, NRecursiveMutex& mutex, double seconds)
{
    return NCondition::wait(condition, mutex, seconds < 0 ? seconds : seconds / m_scale);
}
