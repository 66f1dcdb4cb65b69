/*
 * Fires real timers through the main run loop and counts the calls on a target object, which can
 * invalidate its timer from inside the callback. To show that a timer stays silent, a second one
 * with a later due time is awaited as a probe.
 */
#include "CvShared/threads/NTimer.h"

#include <gtest/gtest.h>

#include "CvShared/threads/NMainThreadLoop.h"
#include "CvShared/threads/NSync.h"

namespace {

class TimerTarget : public NObject {
public:
    void fired(NTimer* timer)
    {
        ++m_firings;
        // The count is already at least 1 here, so the default of 0 means that the target does not
        // stop its timer.
        if (m_firings == m_stopAfter)
            timer->invalidate();
    }
    int m_firings = 0;
    int m_stopAfter = 0;
};

// Runs the main loop until the condition holds or five seconds have passed.
template <class Condition> void runMainLoopUntil(Condition condition)
{
    auto mainLoop = NMainThreadLoop::mainRunLoop();
    ASSERT_TRUE(mainLoop);
    double start = NMonotonicSeconds();
    // A time-out ends the loop without a failure, so callers check the counts themselves
    // afterwards.
    while (!condition() && NMonotonicSeconds() - start < 5)
        mainLoop->runForInterval(0.01);
}

} // namespace

TEST(NTimer, RepeatingTimerInvalidatedInItsCallbackStops)
{
    auto target = nMake<TimerTarget>();
    target->m_stopAfter = 3;
    auto userInfo = nMake<TimerTarget>();
    auto timer = NTimer::timer(NSelectorMake(target.get(), &TimerTarget::fired), true, userInfo, 0.01);
    EXPECT_EQ(timer->userInfo().get(), userInfo.get());
    runMainLoopUntil([&] { return target->m_firings >= 3; });
    EXPECT_EQ(target->m_firings, 3);

    // A later one-shot timer fires after the invalidated one would have: nothing more came.
    auto probe = nMake<TimerTarget>();
    auto oneShot = NTimer::timer(NSelectorMake(probe.get(), &TimerTarget::fired), false, nullptr, 0.05);
    runMainLoopUntil([&] { return probe->m_firings >= 1; });
    EXPECT_EQ(probe->m_firings, 1);
    EXPECT_EQ(target->m_firings, 3);
}

TEST(NTimer, InvalidatedTimerNeverFires)
{
    auto target = nMake<TimerTarget>();
    auto timer = NTimer::timer(NSelectorMake(target.get(), &TimerTarget::fired), false, nullptr, 0.01);
    timer->invalidate();
    auto probe = nMake<TimerTarget>();
    // Due after the invalidated timer's 0.01 seconds, so once the probe has fired the other has
    // had its chance.
    auto later = NTimer::timer(NSelectorMake(probe.get(), &TimerTarget::fired), false, nullptr, 0.03);
    runMainLoopUntil([&] { return probe->m_firings >= 1; });
    EXPECT_EQ(probe->m_firings, 1);
    EXPECT_EQ(target->m_firings, 0);
}
