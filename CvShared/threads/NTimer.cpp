#include "CvShared/threads/NTimer.h"

#include <vector>

#include "CvShared/core/NDate.h"

namespace {

struct TestTimer {
    NSmartPtr<NTimer> timer;
    double due;
    uint64_t order;
};

std::mutex gTestTimersMutex;
std::vector<TestTimer> gTestTimers;
uint64_t gTestTimerOrder = 0;

} // namespace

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
    if (NDate::hasTestTime()) {
        std::lock_guard lock(gTestTimersMutex);
        gTestTimers.push_back({ NSmartPtr<NTimer>(this), NDate::currentTime() + m_interval, ++gTestTimerOrder });
        return;
    }
    NSelector::performAfterDelay(NSelectorMake(this, &NTimer::fire), m_interval);
}

// The clock stops at each timer's time while it fires, so that what the firing arms counts from there.
void NTimer::setTestTime(double secondsSinceReferenceDate)
{
    if (!NDate::hasTestTime())
        NDate::setTestTime(secondsSinceReferenceDate);
    fireDueTestTimers(secondsSinceReferenceDate);
    NDate::setTestTime(secondsSinceReferenceDate);
}

void NTimer::clearTestTime()
{
    NDate::clearTestTime();
    std::vector<TestTimer> dropped;
    std::lock_guard lock(gTestTimersMutex);
    dropped.swap(gTestTimers);
}

// One at a time: a firing may arm new timers, which fire in the same call when due by the target.
void NTimer::fireDueTestTimers(double target)
{
    for (;;) {
        NSmartPtr<NTimer> next;
        {
            std::lock_guard lock(gTestTimersMutex);
            size_t best = gTestTimers.size();
            for (size_t i = 0; i < gTestTimers.size(); ++i) {
                const TestTimer& entry = gTestTimers[i];
                if (entry.due > target)
                    continue;
                if (best == gTestTimers.size() || entry.due < gTestTimers[best].due
                    || (entry.due == gTestTimers[best].due && entry.order < gTestTimers[best].order))
                    best = i;
            }
            if (best == gTestTimers.size())
                return;
            next = gTestTimers[best].timer;
            if (gTestTimers[best].due > NDate::currentTime())
                NDate::setTestTime(gTestTimers[best].due);
            gTestTimers.erase(gTestTimers.begin() + static_cast<std::ptrdiff_t>(best));
        }
        next->fire();
    }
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
