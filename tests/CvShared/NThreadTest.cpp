/*
 * Exercises threads from start to destruction: naming, cancelling, joining, the end hook, who
 * keeps whom alive, and timed waits on a condition. The thread bodies mostly talk to the test
 * through gates: a body opens one to say how far it has got and waits at another until the test
 * has looked, so the order of events does not depend on sleeping. Handlers write to a log that
 * shows who was called and in what order, and a witness object notes the thread on which it is
 * destroyed. The end hook is global to the process, so the test that sets it also clears it.
 */
#include "CvShared/threads/NThread.h"

#include <atomic>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <string>
#include <vector>

#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NSelector.h"
#include "CvShared/sockets/openssl/NOpenSSLHelper.h"
#include "CvShared/threads/MCancellable.h"
#include "CvShared/threads/NCondition.h"
#include "CvShared/threads/NMutex.h"
#include "CvShared/threads/NRunLoop.h"
#include "CvShared/threads/NSync.h"
#include "CvShared/threads/posix/NThreadPosix.h"

namespace {

constexpr double kPatience = 60.0; // seconds any wait of these tests may take at most

// A flag that one thread raises and others wait for.
class Gate {
public:
    // The flag changes under the mutex, so a waiter that has just found it closed cannot miss the
    // notification. There is no way to close a gate again.
    void open()
    {
        NRecursiveLock lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    // Returns whether the gate is open, so false means the time ran out. Looping on the flag also
    // covers wake-ups without a notification.
    bool waitOpen(double seconds = kPatience)
    {
        NRecursiveLock lock(m_mutex);
        double deadline = NMonotonicSeconds() + seconds;
        // One clock reading per pass: a negative time-out would wait without a limit.
        for (double remaining = seconds; !m_open && remaining > 0; remaining = deadline - NMonotonicSeconds())
            condWaitSeconds(m_changed, lock, remaining);
        return m_open;
    }
    bool isOpen()
    {
        NRecursiveLock lock(m_mutex);
        return m_open;
    }

private:
    NRecursiveMutex m_mutex;
    std::condition_variable_any m_changed;
    bool m_open = false;
};

// Notes its name in a borrowed log each time it is cancelled, then runs an optional callback. The
// log must outlive the handler and is written without a lock, so tests read it after cancel has
// returned.
class RecordingHandler : public NObject, public MCancellable {
    N_CLASS_NAME(RecordingHandler)
public:
    N_QUERY_INTERFACE(NObject, MCancellable)
    RecordingHandler(std::vector<std::string>* log, std::string name, std::function<void()> onCancel = {})
        : m_log(log)
        , m_name(std::move(name))
        , m_onCancel(std::move(onCancel))
    {
    }
    void cancel() override
    {
        // The name goes in first and no member is used after the callback, which may itself drop
        // references to this handler.
        m_log->push_back(m_name);
        if (m_onCancel)
            m_onCancel();
    }

private:
    std::vector<std::string>* m_log;
    std::string m_name;
    std::function<void()> m_onCancel;
};

// Linux lists each thread of the process as a folder under /proc/self/task, with its name in the
// file comm. A thread is found only while it lives, so tests hold it at a gate while they look.
std::vector<std::string> threadNamesOfProcess()
{
    std::vector<std::string> names;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
        return names;
    while (dirent* entry = readdir(tasks)) {
        // Skips the entries for the folder itself and its parent.
        if (entry->d_name[0] == '.')
            continue;
        // If the thread ends between the listing and this open, reading fails and an empty name is
        // added.
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    closedir(tasks);
    return names;
}

bool contains(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(NThreadTest, MainThreadHasNoThreadObjectAndIsCalledMain)
{
    EXPECT_EQ(NThread::currentThread(), nullptr);
    EXPECT_STREQ(NThread::currentThreadName(), "Main");
    EXPECT_FALSE(NThread::isCurrentThreadCancelled());
    EXPECT_TRUE(NThread::isMainThread());
}

TEST(NThreadTest, RunsTheSelectorOnAThreadNamedInTheSystem)
{
    // The first gate tells the test that the body has filled in the captured variables; the second
    // keeps the thread alive until its name has been read from the system.
    Gate named;
    Gate release;
    NThread* seenCurrent = nullptr;
    std::string seenName;
    bool sawMainThread = true;
    auto thread = NThread::threadWithSelector(NSelector::withFunction([&] {
        seenCurrent = NThread::currentThread().get();
        seenName = NThread::currentThreadName();
        sawMainThread = NThread::isMainThread();
        named.open();
        release.waitOpen();
    }),
        "ZevolanTestWorkerThread", false);
    EXPECT_STREQ(thread->className(), "NThreadPosix");
    EXPECT_NE(queryInterfaceAs<MCancellable>(thread.get()), nullptr);
    thread->start();
    thread->start(); // a second start does nothing
    ASSERT_TRUE(named.waitOpen());

    auto names = threadNamesOfProcess();
    release.open();
    thread->join();

    // Of the 23 characters passed in, the kernel keeps "ZevolanTestWork"; the object returns the
    // full name, as checked below.
    EXPECT_TRUE(contains(names, "ZevolanTestWork")) << "the system keeps the first 15 bytes of the name";
    EXPECT_EQ(seenCurrent, thread.get());
    EXPECT_EQ(seenName, "ZevolanTestWorkerThread");
    EXPECT_FALSE(sawMainThread);
    EXPECT_TRUE(NThread::isFinished(thread));
}

// The end hook runs on the thread itself, after its work and before it counts as finished (the registry
// stops awaiting a registered thread then), for registered and unregistered threads alike.
std::atomic<NThread*> gHookThread { nullptr };
// Starts as true, the opposite of what the test expects, so a hook that never ran is noticed.
std::atomic<bool> gHookSawFinished { true };

// Keeps a raw pointer, which is used for comparison only and holds no reference to the thread.
void recordEnd()
{
    NSmartPtr<NThread> current = NThread::currentThread();
    gHookThread = current.get();
    gHookSawFinished = current && NThread::isFinished(current);
}

TEST(NThreadTest, EndHookRunsOnTheThreadBeforeItIsFinished)
{
    NThread::setEndHook(&recordEnd);
    for (bool registered : { false, true }) {
        // Both values are reset on each pass, so the second one cannot succeed on what the first
        // left behind.
        gHookThread = nullptr;
        gHookSawFinished = true;
        std::atomic<bool> worked { false };
        auto thread
            = NThread::threadWithSelector(NSelector::withFunction([&] { worked = true; }), "EndHook", registered);
        thread->start();
        thread->join();
        EXPECT_TRUE(worked);
        EXPECT_EQ(gHookThread.load(), thread.get()) << "registered " << registered;
        EXPECT_FALSE(gHookSawFinished.load()) << "registered " << registered;
    }
    // Threads of later tests would otherwise still call the hook.
    NThread::setEndHook(nullptr);
}

// A thread whose OpenSSL error queue exists and that ends only as the process exits, after the library would
// have torn itself down: the queue is freed, not left behind (a leak under the leak checker, which then fails
// the exit). In a process of its own, so that the end comes after OpenSSL's own exit work.
Gate gLateGo;
// Global, like the gate, because a function registered with atexit takes no arguments.
NSmartPtr<NThread> gLateThread;

// Runs inside std::exit. The join makes sure that the thread has ended, with its own clean-up,
// before the process goes on exiting; after that the last global reference is dropped.
void endTheLateThread()
{
    gLateGo.open();
    gLateThread->join();
    gLateThread = nullptr;
}

TEST(NThreadTest, AThreadEndingAsTheProcessExitsLeavesNoOpenSSLStateBehind)
{
    // This style starts the test program afresh for the child instead of continuing from a fork,
    // so threads and OpenSSL state of earlier tests are not carried into it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // Registered before OpenSSL's exit work, so that it runs after that work.
            std::atexit(&endTheLateThread);
            NSmartPtr<NOpenSSLHelper> helper = NOpenSSLHelper::shared();
            Gate queued;
            gLateThread = NThread::threadWithSelector(NSelector::withFunction([&] {
                // Raising an error makes OpenSSL create the error queue of the calling thread. The
                // entry is deliberately left in it.
                ERR_raise(ERR_LIB_SSL, SSL_R_BAD_LENGTH);
                queued.open();
                // Stays here until the exit function opens the gate, which puts the end of the
                // thread after OpenSSL's exit work.
                gLateGo.waitOpen();
            }),
                "Late", false);
            gLateThread->start();
            queued.waitOpen();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(NThreadTest, SetCurrentThreadNameNamesTheCallingThreadOnly)
{
    Gate done;
    Gate release;
    // Two names are compared: the one the system shows, which must change, and the one stored in
    // the thread object, which must not.
    std::vector<std::string> names;
    auto thread = NThread::threadWithSelector(NSelector::withFunction([&] {
        NThread::currentThread()->setCurrentThreadName("Renamed");
        done.open();
        release.waitOpen();
    }),
        "Original", false);
    thread->start();
    ASSERT_TRUE(done.waitOpen());
    names = threadNamesOfProcess();
    release.open();
    thread->join();
    EXPECT_TRUE(contains(names, "Renamed"));
    EXPECT_STREQ(thread->name(), "Original") << "the object keeps its own name";
}

// The thread body of a typical worker: steps until cancelled, sleeping on a condition between steps.
struct CancellableLoop {
    NRecursiveMutex mutex;
    std::condition_variable_any wake;
    std::atomic<int> rounds { 0 };
    Gate running;

    // The mutex is held from the check of the cancel state to the start of the wait, and the wait
    // releases it. A waker that takes the same mutex therefore cannot slip in between, where its
    // notification would be lost.
    void body()
    {
        NRecursiveLock lock(mutex);
        while (!NThread::isCurrentThreadCancelled()) {
            ++rounds;
            running.open();
            condWaitSeconds(wake, lock, kPatience);
        }
    }
};

TEST(NThreadTest, CancelStopsTheLoopAndCallsHandlersInOrder)
{
    CancellableLoop loop;
    std::vector<std::string> log;
    auto thread = NThread::threadWithSelector(NSelector::withFunction([&] { loop.body(); }), "CancellableLoop", false);

    // Cancelling does not by itself know about this condition. Without this callback the loop
    // would sleep until its own time-out before it saw the cancel state.
    auto wakeLoop = [&] {
        NRecursiveLock lock(loop.mutex);
        loop.wake.notify_all();
    };
    auto first = nMake<RecordingHandler>(&log, "first");
    auto removed = nMake<RecordingHandler>(&log, "removed");
    auto second = nMake<RecordingHandler>(&log, "second", wakeLoop);
    auto neverAdded = nMake<RecordingHandler>(&log, "never added");
    thread->addCancelHandler(first);
    thread->addCancelHandler(removed);
    thread->addCancelHandler(second);
    // One reference is the local variable, the other belongs to the thread. Removing the handler
    // brings it back to 1.
    EXPECT_EQ(removed->retainCount(), 2u) << "the thread holds its handlers";
    thread->removeCancelHandler(removed);
    // Removing a handler that was never added is allowed and changes nothing.
    thread->removeCancelHandler(neverAdded);
    EXPECT_EQ(removed->retainCount(), 1u);
    EXPECT_EQ(neverAdded->retainCount(), 1u);

    thread->start();
    ASSERT_TRUE(loop.running.waitOpen());
    EXPECT_FALSE(NThread::isCancelled(thread));
    thread->cancel();
    thread->join();

    EXPECT_TRUE(NThread::isCancelled(thread));
    EXPECT_TRUE(NThread::isFinished(thread));
    EXPECT_GE(loop.rounds.load(), 1);
    // Handlers run in the order in which they were added, and the removed one is missing.
    EXPECT_EQ(log, (std::vector<std::string> { "first", "second" }));

    // Adding a handler to a cancelled thread does not call it at once. The second cancel calls all
    // three, so the log grows from two entries to five.
    auto late = nMake<RecordingHandler>(&log, "late");
    thread->addCancelHandler(late);
    queryInterfaceAs<MCancellable>(thread.get())->cancel(); // through the interface as well
    EXPECT_EQ(log, (std::vector<std::string> { "first", "second", "first", "second", "late" }))
        << "cancel is permanent and calls whatever handlers are there each time";
    thread->removeCancelHandler(first);
    thread->removeCancelHandler(second);
    thread->removeCancelHandler(late);
}

TEST(NThreadTest, CancelStopsTheRunLoopInTheThreadDictionary)
{
    Gate looping;
    std::atomic<bool> loopReturned { false };
    auto thread = NThread::threadWithSelector(NSelector::withFunction([&] {
        NSmartPtr<NRunLoop> loop = NRunLoop::create();
        NSmartPtr<NThread> self = NThread::currentThread();
        // The dictionary is also read by the thread that cancels, hence the lock. The loop has to
        // be stored before the gate opens, because the test cancels as soon as it sees that.
        self->lock();
        self->threadDictionary()->setObject(loop, NThread::runLoopKey());
        self->unlock();
        // Opened before run is entered, so the cancel may arrive first; run has to return in that
        // case as well.
        looping.open();
        (void)loop->run();
        loopReturned = true;
    }),
        "RunLoopThread", false);
    thread->start();
    ASSERT_TRUE(looping.waitOpen());
    thread->cancel();
    thread->join();
    EXPECT_TRUE(loopReturned);
    thread->lock();
    EXPECT_NE(thread->threadDictionary()->objectForKey(NThread::runLoopKey()), nullptr)
        << "the loop stays in the dictionary as long as the thread object lives";
    thread->unlock();
}

TEST(NThreadTest, CancelIgnoresAnEntryUnderTheRunLoopKeyThatIsNoRunLoop)
{
    std::vector<std::string> log;
    // No selector and no start: cancel has to work on a thread that never ran. The entry of the
    // wrong type is passed over, and the ordinary handler is still called.
    auto thread = NThread::threadWithSelector(nullptr, "NoRunLoop", false);
    thread->threadDictionary()->setObject(NSTR("not a loop"), NThread::runLoopKey());
    auto handler = nMake<RecordingHandler>(&log, "handler");
    thread->addCancelHandler(handler);
    thread->cancel();
    EXPECT_EQ(log, std::vector<std::string> { "handler" });
    thread->removeCancelHandler(handler);
}

TEST(NThreadTest, HandlerMayCallBackIntoTheThreadAndRemoveItself)
{
    std::vector<std::string> log;
    auto thread = NThread::threadWithSelector(nullptr, "NeverStarted", false);
    // Declared before it is assigned because the callback captures the variable by reference and
    // needs its value only when cancel runs.
    NSmartPtr<RecordingHandler> handler;
    handler = nMake<RecordingHandler>(&log, "self-removing", [&] {
        EXPECT_TRUE(NThread::isCancelled(thread));
        // After this line and the next, neither the thread's list nor the test holds the handler.
        // cancel must keep it alive itself until the callback has returned.
        thread->removeCancelHandler(handler);
        handler = nullptr; // the last outside reference goes while the handler runs
    });
    thread->addCancelHandler(handler);
    thread->cancel();
    EXPECT_EQ(log, std::vector<std::string> { "self-removing" });
}

TEST(NThreadTest, JoinWaitsForTheThreadAndLaterJoinsReturnAtOnce)
{
    Gate release;
    std::atomic<bool> bodyEnded { false };
    auto thread = NThread::threadWithSelector(NSelector::withFunction([&] {
        release.waitOpen();
        bodyEnded = true;
    }),
        "Joined", false);
    // Joining too early must neither block nor use up the later join.
    thread->join(); // before start: skipped, and the thread can still start and be joined
    thread->start();
    // Has to come before the join, which would otherwise wait until the body's own wait times out.
    release.open();
    thread->join();
    EXPECT_TRUE(bodyEnded) << "join returns only after the thread has ended";
    thread->join(); // already joined: skipped
}

TEST(NThreadTest, ThreadThatEndedByItselfIsDetachedAndJoinSkips)
{
    NCondition ended;
    NMutex mutex;
    // Without a selector the thread has nothing to do and ends right after its start.
    auto thread = NThread::threadWithSelector(nullptr, "SelfEnding", false);
    thread->start();
    {
        NRecursiveLock lock(mutex.m_mutex);
        double deadline = NMonotonicSeconds() + kPatience;
        // Nobody signals this condition; the wait merely serves as a 5 ms pause between two looks
        // at the state, and the deadline keeps a thread that never finishes from hanging the test.
        while (!NThread::isFinished(thread) && NMonotonicSeconds() < deadline)
            (void)NCondition::waitWithMutex(&ended, &mutex, 0.005);
    }
    ASSERT_TRUE(NThread::isFinished(thread));
    thread->join(); // the thread detached itself; ThreadSanitizer reports a leaked thread otherwise
}

// Where and whether a witness went away; outlives the witness.
struct DestructionRecord {
    std::atomic<uint64_t> destroyedOn { 0 };
    Gate destroyed;
};

// Records on which thread it goes away.
class DestructionWitness : public NObject {
public:
    explicit DestructionWitness(DestructionRecord* record)
        : m_record(record)
    {
    }
    ~DestructionWitness() override
    {
        // The id is stored before the gate opens, so whoever gets past the gate reads the final
        // value.
        m_record->destroyedOn = NThreadPosix::currentThreadId();
        m_record->destroyed.open();
    }
    // Serves as the thread body: notes its thread, reports that it has begun, then stays until the
    // test allows it to end.
    void run()
    {
        ranOn = NThreadPosix::currentThreadId();
        started.open();
        mayEnd.waitOpen();
    }

    std::atomic<uint64_t> ranOn { 0 };
    Gate started;
    Gate mayEnd;

private:
    DestructionRecord* m_record;
};

TEST(NThreadTest, ThreadHoldingTheLastReferenceEndsDetachedOnItsOwn)
{
    DestructionRecord record;
    uint64_t ranOn = 0;
    DestructionWitness* borrowed = nullptr;
    {
        auto witness = nMake<DestructionWitness>(&record);
        auto thread
            = NThread::threadWithSelector(NSelectorBind(witness.get(), &DestructionWitness::run), "LastHolder", false);
        thread->start();
        ASSERT_TRUE(witness->started.waitOpen());
        ranOn = witness->ranOn;
        // The running body keeps its own selector; from now on the thread object alone holds the witness.
        thread->setSelector(NSelector::withFunction([witness] {}));
        // A raw pointer, because a second reference held by the test would keep the witness alive.
        // It stays valid after the block since the body is still held at its gate and the thread
        // object still owns the witness.
        borrowed = witness.get();
    }
    borrowed->mayEnd.open(); // the body now holds the last reference to the thread object
    ASSERT_TRUE(record.destroyed.waitOpen());
    EXPECT_EQ(record.destroyedOn.load(), ranOn)
        << "the thread object went with the thread's own last reference, on that thread, without a join";
}

TEST(NThreadTest, RegisteredThreadKeepsItsTargetAliveWhileItRuns)
{
    DestructionRecord record;
    auto witness = nMake<DestructionWitness>(&record);
    DestructionWitness* borrowed = witness.get();
    auto thread = NThread::threadWithSelector(NSelectorBind(borrowed, &DestructionWitness::run), "Registered", true);
    thread->start();
    ASSERT_TRUE(borrowed->started.waitOpen());
    // One reference is the local variable, the other is held on behalf of the running thread.
    EXPECT_EQ(witness->retainCount(), 2u) << "the running registered thread holds the target";
    witness = nullptr;
    EXPECT_FALSE(record.destroyed.isOpen());
    // Read before the gate opens, since the witness may be gone as soon as the body is allowed to
    // end.
    uint64_t ranOn = borrowed->ranOn;
    borrowed->mayEnd.open();
    thread->join();
    ASSERT_TRUE(record.destroyed.waitOpen());
    EXPECT_EQ(record.destroyedOn.load(), ranOn) << "the target went when the thread let it go";
}

TEST(NThreadTest, PriorityIsKeptUntilStart)
{
    // Both priorities are set before the start and must be accepted. The test looks at the result
    // codes and at a normal run, not at how the system schedules the thread.
    auto thread = NThread::threadWithSelector(nullptr, "Prioritised", false);
    EXPECT_EQ(thread->setPriority(1), kNResultOK);
    EXPECT_EQ(thread->setPriority(5), kNResultOK);
    thread->start();
    thread->join();
}

TEST(NConditionTest, TimedAndUnlimitedWaits)
{
    auto condition = nMake<NCondition>();
    auto mutex = nMake<NMutex>();
    NRecursiveLock lock(mutex->m_mutex);
    double start = NMonotonicSeconds();
    // A time-out of 0 gives up at once instead of waiting without a limit.
    EXPECT_EQ(NCondition::waitWithMutex(condition, mutex, 0.0), kNResultTimeout);
    EXPECT_EQ(NCondition::waitWithMutex(condition, mutex, 0.02), kNResultTimeout);
    // Slightly less than the 0.02 seconds asked for, to leave room for clock rounding.
    EXPECT_GE(NMonotonicSeconds() - start, 0.019);

    // A plain bool is enough because both threads touch it under the mutex. The test holds that
    // mutex from before the start, so the other thread cannot set the flag and broadcast until the
    // wait below has released it; the signal cannot be missed.
    bool signalled = false;
    auto thread = NThread::threadWithSelector(NSelector::withFunction([&] {
        NRecursiveLock inner(mutex->m_mutex);
        signalled = true;
        NCondition::broadcast(condition);
    }),
        "Broadcaster", false);
    thread->start();
    // A negative time-out waits without a limit. The loop is needed because a wait may return
    // without the flag having been set.
    while (!signalled)
        EXPECT_EQ(NCondition::wait(condition, mutex->m_mutex, -1.0), kNResultOK);
    lock.unlock();
    thread->join();
}

} // namespace
