// Timers on the test clock: armed while it is set, they fire when it is moved past their time, in the
// order they fall due, on the thread that moves it.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "CvShared/core/NDate.h"
#include "CvShared/text/NString.h"
#include "CvShared/threads/NTimer.h"

namespace {

class Listener final : public NObject {
    N_CLASS_NAME(Listener)
public:
    N_QUERY_INTERFACE(NObject)

    void fired(NTimer* timer)
    {
        auto* name = queryInterfaceAs<NString>(timer->userInfo().get());
        order.push_back(name != nullptr ? name->stdString() : "?");
        if (name != nullptr && name->isEqual(NSTR("chain")))
            chained = NTimer::timer(NSelectorMake(this, &Listener::fired), false, NSTR("chained"), 1.0);
    }

    std::vector<std::string> order;
    NSmartPtr<NTimer> chained;
};

TEST(NTimerTestClock, FiresDueTimersInOrderWhenTheClockMoves)
{
    NTimer::setTestTime(100);
    EXPECT_EQ(NDate::currentTime(), 100);
    auto listener = nMake<Listener>();
    auto timer = [&](const char* name, double seconds, bool repeats) {
        return NTimer::timer(
            NSelectorMake(listener.get(), &Listener::fired), repeats, NString::stringWithUTF8String(name), seconds);
    };
    auto late = timer("late", 5, false);
    auto early = timer("early", 2, false);
    auto repeating = timer("repeating", 1.5, true);
    auto dropped = timer("dropped", 1, false);
    auto chain = timer("chain", 3, false);
    dropped->invalidate();
    NTimer::setTestTime(101.9);
    EXPECT_EQ(listener->order, (std::vector<std::string> { "repeating" }));
    // A timer armed by a firing counts from its own time and fires in the same move when due by then; of two
    // due at once, the one armed first fires first.
    NTimer::setTestTime(105);
    EXPECT_EQ(listener->order,
        (std::vector<std::string> { "repeating", "early", "chain", "repeating", "chained", "repeating", "late" }));
    repeating->invalidate();
    NTimer::setTestTime(200);
    EXPECT_EQ(listener->order.size(), 7u);
    // Back on the wall clock: nothing waits for the test clock any more.
    NSmartPtr<NTimer> waiting = timer("never", 1, false);
    NTimer::clearTestTime();
    EXPECT_FALSE(NDate::hasTestTime());
    EXPECT_GT(NDate::currentTime(), 800000000);
    NTimer::setTestTime(1000);
    EXPECT_EQ(listener->order.size(), 7u);
    waiting->invalidate();
    NTimer::clearTestTime();
}

} // namespace
