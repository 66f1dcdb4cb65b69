/*
 * Checks a run loop from the outside by giving it posted selectors, timers, socket descriptors and
 * polled sources, and then looking at what it called and in which order. The NIOLoopTest cases get
 * a fresh loop and recorder from their fixture; selectors append text to the recorder's log while
 * the test thread drives the loop in short slices. Since nothing is dispatched unless some thread
 * runs the loop, a test first registers work, then runs passes, then asserts. The last three cases
 * use the main-thread loop and dispatcher instead, with worker threads that block until their work
 * has run or been dropped.
 */
#include "CvShared/threads/NIOLoop.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "CvShared/threads/NMainThreadLoop.h"
#include "CvShared/threads/NSync.h"
#include "CvShared/threads/NTimer.h"

namespace {

// Hands the loop a plain descriptor without owning it: nothing here closes m_fd, so a test removes
// its registrations first and closes the socket afterwards.
class NativeSource final : public NObject, public MRunLoopSourceNative {
    N_CLASS_NAME(NativeSource)
public:
    N_QUERY_INTERFACE(NObject, MRunLoopSourceNative, MRunLoopSource)
    explicit NativeSource(int fd)
        : m_fd(fd)
    {
    }
    int32_t descriptor() const override { return m_fd; }
    int m_fd;
};

// A source without a descriptor, which the loop has to ask. It reports readiness for the read kind
// alone, so a source registered for both kinds produces events through its read registration only.
// The field is atomic because a producer thread sets it while the loop may be polling.
class PollSource final : public NObject, public MRunLoopSourcePoll {
    N_CLASS_NAME(PollSource)
public:
    N_QUERY_INTERFACE(NObject, MRunLoopSourcePoll, MRunLoopSource)
    int32_t poll(int32_t kind) override { return kind == kNRunLoopKindRead ? readiness.load() : 0; }
    std::atomic<int32_t> readiness { 0 };
};

// Records what the loop calls, in order, and stops the loop when told to.
class Recorder final : public NObject {
    N_CLASS_NAME(Recorder)
public:
    N_QUERY_INTERFACE(NObject)

    void note(std::string what)
    {
        std::lock_guard lock(m_mutex);
        m_log.push_back(std::move(what));
    }
    std::vector<std::string> log() const
    {
        // Returns a copy made under the lock, so a caller can keep iterators into its snapshot
        // while the loop goes on appending to m_log.
        std::lock_guard lock(m_mutex);
        return m_log;
    }
    size_t count() const { return log().size(); }

    void onSource(MRunLoopSource*, int32_t bits) { note("source:" + std::to_string(bits)); }
    void onWrite(MRunLoopSource*, int32_t bits) { note("write:" + std::to_string(bits)); }
    void onRead(MRunLoopSource*, int32_t bits) { note("read:" + std::to_string(bits)); }
    void onTimer(NRunLoop*, int64_t id) { note("timer:" + std::to_string(id)); }
    void mark(std::string what) { note(std::move(what)); }

    ~Recorder() override { ++destroyed; }
    // Shared by the whole process, so a test that counts destructions sets it to 0 first. The
    // fixture's own recorder outlives the test body and does not disturb that count.
    static inline std::atomic<int> destroyed { 0 };

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_log;
};

class NIOLoopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_loop = NRunLoop::create();
        ASSERT_NE(m_loop, nullptr);
        m_recorder = nMake<Recorder>();
    }

    // Runs the loop until the condition holds, for at most a few seconds.
    template <class Condition> void runUntil(Condition condition)
    {
        // The condition is checked before each 10 ms slice, so one that already holds runs no
        // pass. Reaching the five-second limit is not reported here; callers have to assert the
        // outcome afterwards.
        double start = NMonotonicSeconds();
        while (!condition() && NMonotonicSeconds() - start < 5)
            m_loop->runForInterval(0.01);
    }

    NSmartPtr<NRunLoop> m_loop;
    NSmartPtr<Recorder> m_recorder;
};

TEST_F(NIOLoopTest, IsTheRegisteredLoopAndRunsForItsInterval)
{
    EXPECT_STREQ(m_loop->className(), "NIOLoop");
    EXPECT_NE(queryInterfaceAs<NRunLoop>(m_loop.get()), nullptr);
    double start = NMonotonicSeconds();
    // With nothing registered, the whole interval passes and the result says that no work was
    // found. A stopped loop answers kNResultOK instead, so the two endings can be told apart.
    EXPECT_EQ(m_loop->runForInterval(0.2), kNResultSocketEmpty);
    double took = NMonotonicSeconds() - start;
    EXPECT_GE(took, 0.2);
    EXPECT_LT(took, 5.0);
}

// A loop that another event loop drives: its descriptor says when work waits, its deadline
// when the next timer falls due, and one pass never blocks.
TEST_F(NIOLoopTest, DrivenLoopShowsWorkOnItsDescriptorAndNamesItsNextDeadline)
{
    auto* loop = dynamic_cast<NIOLoop*>(m_loop.get());
    ASSERT_NE(loop, nullptr);
    // Uses poll() with a timeout of 0, so it samples the descriptor without waiting. A result of 1
    // means the descriptor has an event to report.
    auto readable = [loop] {
        pollfd descriptor { loop->waitDescriptor(), POLLIN, 0 };
        return poll(&descriptor, 1, 0) == 1;
    };
    ASSERT_GE(loop->waitDescriptor(), 0);
    // -1 means that no timer is set, as opposed to 0, which means that one is due now.
    EXPECT_EQ(loop->microsecondsUntilNextWork(), -1);
    EXPECT_FALSE(readable());

    std::atomic<int> ran { 0 };
    // Posting from another thread shows that this alone makes the descriptor readable. The join
    // guarantees that the work is queued before the check; the function itself runs later, on this
    // thread, inside runPending().
    std::thread([&] { m_loop->performSelector(NSelector::withFunction([&] { ++ran; }), false); }).join();
    EXPECT_TRUE(readable());
    EXPECT_EQ(loop->runPending(), kNResultOK);
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(readable());

    m_loop->performSelectorAfterDelay(NSelector::withFunction([&] { ++ran; }), 30);
    loop->runPending();
    int64_t until = loop->microsecondsUntilNextWork();
    // 30 s is 30,000,000 microseconds. The window leaves one second for a slow machine, and the
    // upper bound is inclusive because the clock may not have moved on since the timer was set.
    EXPECT_GT(until, 29'000'000);
    EXPECT_LE(until, 30'000'000);
    EXPECT_EQ(ran, 1);
    // The 30 s timer is still pending, so an answer of 0 shows that the nearest deadline wins, not
    // the oldest one.
    m_loop->performSelectorAfterDelay(NSelector::withFunction([&] { ++ran; }), 0);
    EXPECT_EQ(loop->microsecondsUntilNextWork(), 0);
    runUntil([&] { return ran == 2; });
    EXPECT_EQ(ran, 2);
}

TEST_F(NIOLoopTest, ZeroIntervalRunsUntilStopped)
{
    double start = NMonotonicSeconds();
    // An interval of 0 sets no time limit, so this delayed stop() is what lets the call below
    // return.
    m_loop->performSelectorAfterDelay(NSelectorBind(m_loop.get(), &NRunLoop::stop), 0.05);
    m_loop->runForInterval(0);
    EXPECT_GE(NMonotonicSeconds() - start, 0.05);
    NSmartPtr<NIOLoop> loop = m_loop.as<NIOLoop>();
    ASSERT_NE(loop, nullptr);
    EXPECT_TRUE(loop->isStopped());
}

TEST_F(NIOLoopTest, AStoppedLoopReturnsAtOnceDropsPostedWorkAndStillTakesTimers)
{
    m_loop->stop();
    // A second stop() has to be harmless.
    m_loop->stop();
    double start = NMonotonicSeconds();
    EXPECT_EQ(m_loop->runForInterval(10), kNResultOK);
    EXPECT_LT(NMonotonicSeconds() - start, 5.0);

    // A selector that the loop kept would retain its target, so an unchanged count after both
    // calls shows that neither the queued nor the delayed one was stored.
    uint32_t before = m_recorder->retainCount();
    m_loop->performSelector(NSelectorBind(m_recorder.get(), &Recorder::mark, std::string("queued")), false);
    m_loop->performSelectorAfterDelay(NSelectorBind(m_recorder.get(), &Recorder::mark, std::string("delayed")), 0);
    EXPECT_EQ(m_recorder->retainCount(), before) << "the target is not touched";
    EXPECT_EQ(m_loop->timerCount(), 0u);

    // Unlike the two calls above, addTimer() still registers on a stopped loop. The loop is not
    // run again here, so the count can fall back to 0 only through cancel().
    NRunLoopTimer timer = m_loop->addTimer(NSelectorMake(m_recorder.get(), &Recorder::onTimer), false, "t", 1);
    EXPECT_EQ(m_loop->timerCount(), 1u);
    timer.cancel();
    EXPECT_EQ(m_loop->timerCount(), 0u);
    EXPECT_EQ(m_recorder->count(), 0u);
}

TEST_F(NIOLoopTest, StopFromAnotherThreadEndsALongWaitWithinOneIteration)
{
    std::mutex mutex;
    std::condition_variable running;
    bool started = false;
    // This runs on the loop's thread from inside run(), so the stopper cannot call stop() before
    // the loop is really working. The flag covers the case where the notification comes before the
    // stopper starts to wait.
    m_loop->performSelector(NSelector::withFunction([&] {
        std::lock_guard lock(mutex);
        started = true;
        running.notify_all();
    }),
        false);
    std::thread stopper([&] {
        std::unique_lock lock(mutex);
        // The wait is bounded, so even if the posted function never ran, the stopper would go on
        // to stop the loop and run() could return.
        running.wait_for(lock, std::chrono::seconds(10), [&] { return started; });
        lock.unlock();
        m_loop->stop();
    });
    double start = NMonotonicSeconds();
    m_loop->run();
    stopper.join();
    EXPECT_TRUE(started);
    EXPECT_LT(NMonotonicSeconds() - start, 10.0) << "the 60 s wait was woken";
}

TEST_F(NIOLoopTest, TimersDueInOnePassFireNewestFirst)
{
    auto selector = NSelectorMake(m_recorder.get(), &Recorder::onTimer);
    // Both handles are kept in variables because dropping a handle cancels its timer. The two
    // timers share one selector, and the id passed to it is what tells them apart in the log.
    NRunLoopTimer first = m_loop->addTimer(selector, false, "first", 0);
    NRunLoopTimer second = m_loop->addTimer(selector, false, "second", 0);
    EXPECT_EQ(first.id(), 0);
    EXPECT_EQ(second.id(), 1);
    runUntil([&] { return m_recorder->count() == 2; });
    EXPECT_EQ(m_recorder->log(), (std::vector<std::string> { "timer:1", "timer:0" }));
    EXPECT_EQ(m_loop->timerCount(), 0u) << "one-shot timers are gone after firing";
}

TEST_F(NIOLoopTest, RepeatingTimerNeverFiresEarly)
{
    std::vector<double> firings;
    class Ticker final : public NObject {
    public:
        explicit Ticker(std::vector<double>* firings)
            : m_firings(firings)
        {
        }
        void tick(NRunLoop*, int64_t) { m_firings->push_back(NMonotonicSeconds()); }
        // Borrowed: the vector is declared before the ticker in the test body and so is destroyed
        // after it.
        std::vector<double>* m_firings;
    };
    auto ticker = nMake<Ticker>(&firings);
    double start = NMonotonicSeconds();
    NRunLoopTimer timer = m_loop->addTimer(NSelectorMake(ticker.get(), &Ticker::tick), true, "tick", 0.05);
    runUntil([&] { return firings.size() >= 5; });
    ASSERT_GE(firings.size(), 5u);
    // Each period counts from the pass that fired the previous one, so firing k is never
    // before start + k periods.
    double previous = start;
    for (size_t k = 0; k < firings.size(); ++k) {
        // With a period of 0.05 s the first firing (k = 0) may come no sooner than 0.05 s after
        // the start, and the fifth (k = 4) no sooner than 0.25 s. Lateness is bounded only loosely
        // below, so a busy machine does not fail the test.
        EXPECT_GE(firings[k] - start, 0.05 * double(k + 1));
        EXPECT_LT(firings[k] - previous, 1.0);
        previous = firings[k];
    }
    timer = NRunLoopTimer();
    EXPECT_EQ(m_loop->timerCount(), 0u) << "dropping the handle cancels the timer";
}

TEST_F(NIOLoopTest, ZeroDelayPerformRunsInALaterPassAndQueuedWorkRunsBeforeTimers)
{
    bool insideCall = false;
    bool ranInsideCall = false;
    // Copies the flag at the moment it runs. insideCall is true only while
    // performSelectorAfterDelay() is executing, so a zero delay that called its selector directly
    // would leave ranInsideCall true.
    auto later = NSelector::withFunction([&] {
        ranInsideCall = insideCall;
        m_recorder->note("later");
    });
    // Registered before the loop runs, which makes it the older of the two timers; "later" is
    // added during the pass and therefore comes out ahead of it.
    m_loop->performSelectorAfterDelay(NSelectorBind(m_recorder.get(), &Recorder::mark, std::string("delayed")), 0);
    m_loop->performSelector(NSelector::withFunction([&] {
        m_recorder->note("queued");
        m_loop->performSelector(NSelectorBind(m_recorder.get(), &Recorder::mark, std::string("requeued")), false);
        insideCall = true;
        m_loop->performSelectorAfterDelay(later, 0);
        insideCall = false;
    }),
        false);
    runUntil([&] { return m_recorder->count() == 4; });
    // The pass takes its time after the queued work, so both delayed selectors are due in it
    // and the newest fires first.
    EXPECT_EQ(m_recorder->log(), (std::vector<std::string> { "queued", "requeued", "later", "delayed" }))
        << "work queued by queued work runs in the same pass, before the timers";
    EXPECT_FALSE(ranInsideCall);
}

TEST_F(NIOLoopTest, ReadAndWriteRegistrationsOfOneDescriptorAreIndependent)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    auto source = nMake<NativeSource>(fds[0]);
    ASSERT_EQ(m_loop->addSource(source, NSelectorMake(m_recorder.get(), &Recorder::onRead), kNRunLoopKindRead, "r"), 0);
    ASSERT_EQ(m_loop->addSource(source, NSelectorMake(m_recorder.get(), &Recorder::onWrite), 7, "w?"), 0)
        << "any kind but 2 is read: already registered, the first selector stays";
    ASSERT_EQ(
        m_loop->addSource(source, NSelectorMake(m_recorder.get(), &Recorder::onWrite), kNRunLoopKindWrite, "w"), 0);
    EXPECT_EQ(m_loop->sourceCount(), 2u);

    // The byte is never read, so fds[0] stays readable for the rest of the test. It is writable as
    // well, because nothing has been sent from it, and so both registrations have something to
    // report.
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    runUntil([&] { return m_recorder->count() >= 2; });
    auto log = m_recorder->log();
    // Searches for the entries instead of comparing the whole log, since the order of the two
    // events and the number of repeats are not fixed.
    EXPECT_NE(std::find(log.begin(), log.end(), "read:1"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "write:2"), log.end());

    EXPECT_EQ(m_loop->removeSource(source, kNRunLoopKindRead), 0);
    EXPECT_EQ(m_loop->removeSource(source, kNRunLoopKindRead), kNResultFail);
    EXPECT_EQ(m_loop->removeSource(nullptr, kNRunLoopKindRead), kNResultFail);
    size_t before = m_recorder->count();
    runUntil([&] { return m_recorder->count() > before; });
    auto after = m_recorder->log();
    ASSERT_GT(after.size(), before);
    // Looks only at entries added since the removal. If before is 2 and the log now holds 3, the
    // one new entry must be "write:2"; the unread byte would make a leftover read registration
    // show up here.
    EXPECT_EQ(std::count(after.begin() + long(before), after.end(), "write:2"), long(after.size() - before))
        << "the write registration stays, the read one is gone";

    EXPECT_EQ(m_loop->removeSource(source, kNRunLoopKindWrite), 0);
    EXPECT_EQ(m_loop->sourceCount(), 0u);
    close(fds[0]);
    close(fds[1]);
}

TEST_F(NIOLoopTest, EndOfStreamReachesTheSelectorAndItMayRemoveItself)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    auto source = nMake<NativeSource>(fds[0]);
    int32_t seen = 0;
    class Remover final : public NObject {
    public:
        Remover(NRunLoop* loop, int32_t* seen)
            : m_loop(loop)
            , m_seen(seen)
        {
        }
        void onEvent(MRunLoopSource* source, int32_t bits)
        {
            *m_seen = bits;
            // Removing the registration from within its own callback must succeed. It also ends
            // the deliveries, since a socket whose peer has closed stays readable.
            EXPECT_EQ(m_loop->removeSource(source, kNRunLoopKindRead), 0);
        }
        NRunLoop* m_loop;
        int32_t* m_seen;
    };
    auto remover = nMake<Remover>(m_loop.get(), &seen);
    ASSERT_EQ(m_loop->addSource(source, NSelectorMake(remover.get(), &Remover::onEvent), kNRunLoopKindRead, "eos"), 0);
    close(fds[1]);
    runUntil([&] { return seen != 0; });
    // The end of the stream arrives as a read event with the extra bit 8 set, so the selector can
    // tell it from ordinary data.
    EXPECT_EQ(seen, kNRunLoopKindRead | 8);
    EXPECT_EQ(m_loop->sourceCount(), 0u);
    close(fds[0]);
}

TEST_F(NIOLoopTest, PolledSourceWakesTheLoopFromAnotherThread)
{
    auto source = nMake<PollSource>();
    ASSERT_EQ(
        m_loop->addSource(source, NSelectorMake(m_recorder.get(), &Recorder::onSource), kNRunLoopKindRead, "p"), 0);
    ASSERT_EQ(
        m_loop->addSource(source, NSelectorMake(m_recorder.get(), &Recorder::onSource), kNRunLoopKindWrite, "p"), 0);
    EXPECT_EQ(source->wakeCallbackCount(), 1u) << "one wake callback per source";
    std::thread producer([&] {
        // Readiness is set before the wake, so the pass that the wake brings about already finds
        // the 5.
        source->readiness = 5;
        source->performWakeList();
    });
    runUntil([&] { return m_recorder->count() > 0; });
    producer.join();
    EXPECT_EQ(m_recorder->log().at(0), "source:5");

    // Both registrations share one wake callback, which has to survive until the last of them
    // goes: the count stays 1 after this removal and drops to 0 after the next.
    EXPECT_EQ(m_loop->removeSource(source, kNRunLoopKindRead), 0);
    EXPECT_EQ(source->wakeCallbackCount(), 1u);
    EXPECT_EQ(m_loop->removeSource(source, kNRunLoopKindWrite), 0);
    EXPECT_EQ(source->wakeCallbackCount(), 0u);
    EXPECT_EQ(m_loop->removeSource(source, kNRunLoopKindWrite), kNResultFail);
}

TEST_F(NIOLoopTest, CancellingSelectorsOfATargetReleasesIt)
{
    Recorder::destroyed = 0;
    {
        auto target = nMake<Recorder>();
        m_loop->performSelector(NSelectorBind(target.get(), &Recorder::mark, std::string("a")), false);
        m_loop->performSelectorAfterDelay(NSelectorBind(target.get(), &Recorder::mark, std::string("b")), 0);
        // Only the delayed selector counts as a timer; the queued one waits elsewhere, and
        // cancelling has to reach both.
        EXPECT_EQ(m_loop->timerCount(), 1u);
        m_loop->cancelSelectorsForTarget(target.get());
        EXPECT_EQ(m_loop->timerCount(), 0u);
    }
    // The test's own reference ended with the block, so a count of 1 shows that the loop let go of
    // both selectors. The pass that follows would call the dead target if one had been left
    // behind.
    EXPECT_EQ(Recorder::destroyed, 1);
    m_loop->runForInterval(0.01);
}

TEST_F(NIOLoopTest, RemoveTimerMinusOneDropsTheNewestDelayedSelector)
{
    m_loop->performSelectorAfterDelay(NSelectorBind(m_recorder.get(), &Recorder::mark, std::string("older")), 0);
    m_loop->performSelectorAfterDelay(NSelectorBind(m_recorder.get(), &Recorder::mark, std::string("newer")), 0);
    // -1 picks the newest delayed selector, so "newer" goes and "older" stays. 42 belongs to no
    // timer and must change nothing.
    m_loop->removeTimer(-1);
    m_loop->removeTimer(42);
    runUntil([&] { return m_recorder->count() == 1; });
    EXPECT_EQ(m_recorder->log(), (std::vector<std::string> { "older" }));
}

TEST_F(NIOLoopTest, QueuedWorkKeepsItsTargetAliveUntilItRan)
{
    Recorder::destroyed = 0;
    {
        auto target = nMake<Recorder>();
        m_loop->performSelector(NSelectorBind(target.get(), &Recorder::mark, std::string("x")), false);
    }
    EXPECT_EQ(Recorder::destroyed, 0);
    // Waits for the destructor, not for a log entry: the queued selector holds the last reference,
    // so the recorder and its log vanish once the work has run.
    runUntil([&] { return Recorder::destroyed == 1; });
    EXPECT_EQ(Recorder::destroyed, 1);
}

TEST(NMainThreadLoopTest, IsTheDispatcherAndServesDelayedAndWaitingWork)
{
    auto mainLoop = NMainThreadLoop::mainRunLoop();
    ASSERT_NE(mainLoop, nullptr);
    std::atomic<bool> ranOnMain { false };
    std::atomic<bool> returned { false };
    std::thread worker([&] {
        // Passing true makes the worker block until the function has run on the main thread. This
        // thread must therefore keep running the loop before it joins; joining first would leave
        // both waiting for each other.
        NSelector::performOnMainThread(
            NSelector::withFunction([&] { ranOnMain = NMainThreadDispatcher::isMainThread(); }), true);
        returned = true;
    });
    double start = NMonotonicSeconds();
    while (!returned && NMonotonicSeconds() - start < 5)
        mainLoop->runForInterval(0.01);
    worker.join();
    EXPECT_TRUE(ranOnMain);
}

TEST(NMainThreadLoopTest, AWaitingCallerIsReleasedWhenTheLoopDropsItsWork)
{
    auto dispatcher = nMake<NMainThreadLoop>();
    // Stopped before the work is posted, so the executor is dropped without running. perform()
    // must still release its waiting caller, or the join below would not return.
    dispatcher->runLoop()->stop();
    bool ran = false;
    std::thread worker([&] {
        auto executor = nMake<NObjectExecutor>(NSelector::withFunction([&] { ran = true; }));
        dispatcher->perform(executor, true);
    });
    worker.join();
    EXPECT_FALSE(ran);
}

TEST(NMainThreadLoopTest, TimerFiresOnTheMainThreadsLoop)
{
    class Delegate final : public NObject {
    public:
        void onFire(NTimer* timer)
        {
            onMain = NMainThreadDispatcher::isMainThread();
            ++firings;
            // Invalidates the timer while its own callback is still on the stack, which is the
            // case the final check is about.
            if (firings == 2)
                timer->invalidate();
        }
        bool onMain = false;
        int firings = 0;
    };
    auto mainLoop = NMainThreadLoop::mainRunLoop();
    auto delegate = nMake<Delegate>();
    double start = NMonotonicSeconds();
    auto timer = NTimer::timer(NSelectorMake(delegate.get(), &Delegate::onFire), true, nullptr, 0.02);
    while (delegate->firings < 2 && NMonotonicSeconds() - start < 5)
        mainLoop->runForInterval(0.01);
    EXPECT_EQ(delegate->firings, 2);
    EXPECT_TRUE(delegate->onMain);
    EXPECT_GE(NMonotonicSeconds() - start, 0.04);
    // 0.06 s covers three periods of 0.02 s, long enough for a timer that was still alive to fire
    // a third time.
    mainLoop->runForInterval(0.06);
    EXPECT_EQ(delegate->firings, 2) << "invalidated from its own callback";
}

} // namespace
