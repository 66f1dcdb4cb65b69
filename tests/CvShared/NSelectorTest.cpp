#include "CvShared/core/NSelector.h"

#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "CvShared/core/NSelectorList.h"
#include "CvShared/text/NString.h"
#include "CvShared/threads/NMainThreadLoop.h"
#include "CvShared/threads/NSync.h"

namespace {

std::atomic<int> gTargetsDestroyed { 0 };

class Listener : public NObject {
public:
    explicit Listener(std::vector<std::string>* log, std::string name)
        : m_log(log)
        , m_name(std::move(name))
    {
    }
    ~Listener() override { ++gTargetsDestroyed; }

    void onEvent(NObject* sender, int64_t value)
    {
        m_log->push_back(m_name + ":" + std::to_string(value));
        if (sender != nullptr) {
            EXPECT_GE(sender->retainCount(), 2u) << "the argument is held during the call";
        }
        if (list != nullptr && removeOnFire != nullptr)
            list->removeTarget(removeOnFire);
        if (list != nullptr && appendOnFire != nullptr) {
            list->add(appendOnFire, &Listener::onEvent);
            appendOnFire = nullptr;
        }
    }
    void ping() { m_log->push_back(m_name + ":ping"); }
    void note(NString* text) { m_log->push_back(m_name + ":" + text->UTF8String()); }

    NSelectorList<NObject*, int64_t>* list = nullptr;
    Listener* removeOnFire = nullptr;
    Listener* appendOnFire = nullptr;

private:
    std::vector<std::string>* m_log;
    std::string m_name;
};

TEST(NSelectorTest, PerformAndBindCarryTheArguments)
{
    std::vector<std::string> log;
    auto target = nMake<Listener>(&log, "a");
    auto selector = NSelectorMake(target.get(), &Listener::note);
    EXPECT_STREQ(selector->className(), "NSelectorBase");
    EXPECT_TRUE(selector->isTarget(target.get()));
    selector->perform(NSTR("direct"));

    NSmartPtr<NSelector> bound;
    {
        auto text = NString::stringWithUTF8String("bound");
        bound = selector->bind(text);
        EXPECT_EQ(text->retainCount(), 2u) << "bound object arguments are held";
    }
    EXPECT_NE(bound->queryInterface(NSelectorBase::kClassName), nullptr);
    bound->perform();
    EXPECT_EQ(log, (std::vector<std::string> { "a:direct", "a:bound" }));
}

TEST(NSelectorTest, ListFiresInOrderAndRemovesEveryAdjacentSelectorOfATarget)
{
    std::vector<std::string> log;
    auto a = nMake<Listener>(&log, "a");
    auto b = nMake<Listener>(&log, "b");
    NSelectorList<NObject*, int64_t> list;
    list.add(a.get(), &Listener::onEvent);
    list.add(b.get(), &Listener::onEvent);
    list.add(b.get(), &Listener::onEvent);
    list.add(a.get(), &Listener::onEvent);
    auto sender = nMake<NObject>();
    list.invokeAll(sender, 1);
    EXPECT_EQ(log, (std::vector<std::string> { "a:1", "b:1", "b:1", "a:1" }));
    list.removeTarget(b.get());
    log.clear();
    list.invokeAll(nullptr, 2);
    EXPECT_EQ(log, (std::vector<std::string> { "a:2", "a:2" }));
    list.removeAll();
    EXPECT_EQ(list.count(), 0u);
}

TEST(NSelectorTest, RemovalDuringFiringNeitherSkipsNorRepeatsNeighbours)
{
    std::vector<std::string> log;
    auto a = nMake<Listener>(&log, "a");
    auto b = nMake<Listener>(&log, "b");
    auto c = nMake<Listener>(&log, "c");
    NSelectorList<NObject*, int64_t> list;
    a->list = &list;
    a->removeOnFire = a.get(); // removes itself while running
    b->list = &list;
    b->removeOnFire = c.get(); // removes the next one
    list.add(a.get(), &Listener::onEvent);
    list.add(b.get(), &Listener::onEvent);
    list.add(c.get(), &Listener::onEvent);
    list.invokeAll(nullptr, 1);
    EXPECT_EQ(log, (std::vector<std::string> { "a:1", "b:1" }));
    EXPECT_EQ(list.count(), 1u);
    log.clear();
    b->removeOnFire = nullptr;
    list.invokeAll(nullptr, 2);
    EXPECT_EQ(log, (std::vector<std::string> { "b:2" }));
}

TEST(NSelectorTest, SelectorAppendedDuringFiringRunsInThatFiring)
{
    std::vector<std::string> log;
    auto a = nMake<Listener>(&log, "a");
    auto b = nMake<Listener>(&log, "b");
    NSelectorList<NObject*, int64_t> list;
    a->list = &list;
    a->appendOnFire = b.get();
    list.add(a.get(), &Listener::onEvent);
    list.invokeAll(nullptr, 7);
    EXPECT_EQ(log, (std::vector<std::string> { "a:7", "b:7" }));
}

// A firing queued for another thread holds its targets until it has run: a target that unsubscribes meanwhile
// (a cancel from elsewhere) or within the firing is let go at its end, and one that subscribes meanwhile was never
// held, so the end does not let it go.
TEST(NSelectorTest, HeldTargetsAreLetGoOnceWhateverHappensMeanwhile)
{
    struct Case {
        const char* name;
        bool removeBeforeFiring;
        bool removeWithinFiring;
        bool removeAll;
    };
    const Case cases[] = {
        { "kept", false, false, false },
        { "removed before the firing", true, false, false },
        { "removed within the firing", false, true, false },
        { "all removed before the firing", true, false, true },
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        std::vector<std::string> log;
        auto held = nMake<Listener>(&log, "held");
        auto late = nMake<Listener>(&log, "late");
        NSelectorList<NObject*, int64_t> list;
        list.add(held.get(), &Listener::onEvent);
        list.retainTargets();
        EXPECT_EQ(held->retainCount(), 2u);
        list.add(late.get(), &Listener::onEvent);
        if (entry.removeBeforeFiring) {
            if (entry.removeAll)
                list.removeAll();
            else
                list.removeTarget(held.get());
        }
        if (entry.removeWithinFiring) {
            held->list = &list;
            held->removeOnFire = held.get();
        }
        list.invokeAll(nullptr, 1);
        list.releaseTargets();
        EXPECT_EQ(held->retainCount(), 1u) << "the held target is not let go";
        EXPECT_EQ(late->retainCount(), 1u) << "a target that was never held is let go";
        const bool heldRemoved = entry.removeBeforeFiring || entry.removeWithinFiring;
        EXPECT_EQ(list.count(), (heldRemoved ? 0u : 1u) + (entry.removeAll ? 0u : 1u));
        // The next firing reaches only the subscribed.
        log.clear();
        list.invokeAll(nullptr, 2);
        std::vector<std::string> wanted;
        if (!heldRemoved)
            wanted.push_back("held:2");
        if (!entry.removeAll)
            wanted.push_back("late:2");
        EXPECT_EQ(log, wanted);
    }
}

// A list that ends while a firing still holds its targets lets them go.
TEST(NSelectorTest, ListEndingWhileHeldLetsItsTargetsGo)
{
    std::vector<std::string> log;
    auto held = nMake<Listener>(&log, "held");
    {
        NSelectorList<NObject*, int64_t> list;
        list.add(held.get(), &Listener::onEvent);
        list.retainTargets();
        list.removeTarget(held.get());
        EXPECT_EQ(held->retainCount(), 2u);
    }
    EXPECT_EQ(held->retainCount(), 1u);
}

NRunLoop* mainLoop()
{
    static NSmartPtr<NRunLoop> loop = NMainThreadLoop::mainRunLoop();
    return loop.get();
}

// Runs the main thread's loop until the condition holds, for at most a few seconds.
template <class Condition> void runMainLoopUntil(Condition condition)
{
    double start = NMonotonicSeconds();
    while (!condition() && NMonotonicSeconds() - start < 5)
        mainLoop()->runForInterval(0.01);
}

TEST(NSelectorTest, PerformOnMainThreadRunsAtOnceOnlyWhenWaitingFromTheMainThread)
{
    std::vector<std::string> log;
    auto target = nMake<Listener>(&log, "m");
    NSelector::performOnMainThread(NSelectorBind(target.get(), &Listener::ping), true);
    EXPECT_EQ(log.size(), 1u);
    NSelector::performOnMainThread(NSelectorBind(target.get(), &Listener::ping), false);
    EXPECT_EQ(log.size(), 1u) << "queued, not run";
    runMainLoopUntil([&] { return log.size() == 2; });
    EXPECT_EQ(log.size(), 2u);
}

TEST(NSelectorTest, QueuedSelectorKeepsItsTargetAliveUntilItRan)
{
    std::vector<std::string> log;
    gTargetsDestroyed = 0;
    {
        auto target = nMake<Listener>(&log, "t");
        NSelector::performAfterDelay(NSelectorBind(target.get(), &Listener::ping), 0);
    }
    EXPECT_EQ(gTargetsDestroyed, 0);
    runMainLoopUntil([&] { return !log.empty(); });
    EXPECT_EQ(log, (std::vector<std::string> { "t:ping" }));
    EXPECT_EQ(gTargetsDestroyed, 1) << "released right after the callback";
}

TEST(NSelectorTest, WaitingPerformFromAnotherThreadBlocksUntilTheMainThreadRanIt)
{
    std::vector<std::string> log;
    auto target = nMake<Listener>(&log, "w");
    std::atomic<bool> returned { false };
    std::thread worker([&] {
        NSelector::performOnMainThread(NSelectorBind(target.get(), &Listener::ping), true);
        returned = true;
    });
    runMainLoopUntil([&] { return returned.load(); });
    worker.join();
    EXPECT_EQ(log, (std::vector<std::string> { "w:ping" }));
}

TEST(NSelectorTest, DelayedPerformFromAThreadRunsOnTheMainThreadAfterTheDelay)
{
    std::atomic<bool> ranOnMain { false };
    double start = NMonotonicSeconds();
    double ranAt = 0;
    std::thread worker([&] {
        NSelector::performAfterDelay(NSelector::withFunction([&] {
            ranOnMain = NMainThreadDispatcher::isMainThread();
            ranAt = NMonotonicSeconds();
        }),
            0.1);
    });
    worker.join();
    runMainLoopUntil([&] { return ranAt != 0; });
    EXPECT_TRUE(ranOnMain);
    EXPECT_GE(ranAt - start, 0.1);
}

} // namespace
