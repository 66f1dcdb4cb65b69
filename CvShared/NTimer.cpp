#include "CvShared/NTimer.h"

NTimer::NTimer(Delegate* selector, bool repeats, NObject* userInfo, double interval)
    : m_interval(interval)
    , m_selector(selector)
    , m_repeats(repeats)
    , m_userInfo(userInfo)
{
}

NSmartPtr<NTimer> NTimer::timer(Delegate* selector, bool repeats, NObject* userInfo, double interval)
{
    auto timer = nMake<NTimer>(selector, repeats, userInfo, interval);
    timer->schedule();
    return timer;
}

// The posted selector keeps the timer alive until it has run.
void NTimer::schedule()
{
    NSelector::performAfterDelay(NSelectorMake(this, &NTimer::fire), m_interval);
}

void NTimer::invalidate()
{
    std::lock_guard lock(m_mutex);
    m_invalidated = true;
}

NSmartPtr<NObject> NTimer::userInfo() const
{
    std::lock_guard lock(m_mutex);
    return m_userInfo;
}

// The next period is measured from the end of the callback, which may invalidate the timer.
void NTimer::fire()
{
    NSmartPtr<Delegate> selector;
    {
        std::lock_guard lock(m_mutex);
        if (m_invalidated)
            return;
        selector = m_selector;
    }
    NSmartPtr<NTimer> self(this);
    if (selector)
        selector->perform(this);
    std::lock_guard lock(m_mutex);
    if (m_repeats && !m_invalidated)
        schedule();
}
