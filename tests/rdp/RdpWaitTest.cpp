// Handles, waits, threads, critical sections and the thread pool across real threads.
#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "rdp/portability/Collections.h"
#include "rdp/portability/Handles.h"
#include "rdp/portability/ThreadPool.h"
#include "rdp/portability/Threads.h"

namespace {

// Every wait in these tests ends: the bound only matters when the code under test is broken.
constexpr uint32_t kBound = 10000;

TEST(RdpWait, EventStatesAndResets)
{
    HANDLE manual = CreateEventW(nullptr, true, true, nullptr);
    ASSERT_NE(manual, nullptr);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0) << "a wait never clears a manual-reset event";
    EXPECT_TRUE(resetEvent(manual));
    EXPECT_FALSE(resetEvent(manual)) << "resetting a clear event";
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(setEvent(manual));
    EXPECT_TRUE(setEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);

    HANDLE automatic = CreateEventW(nullptr, false, true, nullptr);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0) << "created signalled";
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT) << "the wait took the signal";
    setEvent(automatic);
    setEvent(automatic);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT) << "two sets of one event are one signal";
    EXPECT_TRUE(closeHandle(manual));
    EXPECT_TRUE(closeHandle(automatic));
    EXPECT_FALSE(closeHandle(automatic)) << "a closed handle is unknown";
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_FAILED);
}

TEST(RdpWait, TimedWaitTakesItsTimeAndNoMore)
{
    HANDLE event = CreateEventW(nullptr, true, false, nullptr);
    uint64_t start = monotonicMilliseconds();
    EXPECT_EQ(WaitForSingleObject(event, 40), WAIT_TIMEOUT);
    uint64_t elapsed = monotonicMilliseconds() - start;
    EXPECT_GE(elapsed, 40u);
    EXPECT_LT(elapsed, 5000u);
    closeHandle(event);
}

TEST(RdpWait, SemaphoreCountsAndMultipleWaits)
{
    HANDLE semaphore = CreateSemaphoreW(nullptr, 1, 10, nullptr);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore, 5), WAIT_TIMEOUT);
    EXPECT_TRUE(releaseSemaphore(semaphore, 2, nullptr));
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);

    HANDLE event = CreateEventW(nullptr, true, false, nullptr);
    releaseSemaphore(semaphore, 1, nullptr);
    HANDLE both[] = { event, semaphore };
    EXPECT_EQ(WaitForMultipleObjects(2, both, false, kBound), 1u);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT) << "the multiple wait took the count";
    EXPECT_EQ(WaitForMultipleObjects(2, both, false, 0), WAIT_TIMEOUT);
    setEvent(event);
    releaseSemaphore(semaphore, 1, nullptr);
    EXPECT_EQ(WaitForMultipleObjects(2, both, false, 0), 0u) << "the first signalled handle in array order";

    // Wait-all takes every handle together or none of them.
    resetEvent(event);
    EXPECT_EQ(WaitForMultipleObjects(2, both, true, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0) << "a failed wait-all kept the count";
    releaseSemaphore(semaphore, 1, nullptr);
    setEvent(event);
    EXPECT_EQ(WaitForMultipleObjects(2, both, true, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);

    EXPECT_EQ(WaitForMultipleObjects(0, both, false, 0), WAIT_FAILED);
    int unknown = 0;
    HANDLE withUnknown[] = { event, &unknown };
    EXPECT_EQ(WaitForMultipleObjects(2, withUnknown, false, 0), WAIT_FAILED);
    closeHandle(event);
    closeHandle(semaphore);
}

uint32_t takeAutoEvent(void* parameter)
{
    return WaitForSingleObject(static_cast<HANDLE>(parameter), 0) == WAIT_OBJECT_0 ? 1 : 0;
}

TEST(RdpWait, AutoResetSignalReleasesOneWaiter)
{
    HANDLE event = CreateEventW(nullptr, false, false, nullptr);
    setEvent(event);
    std::vector<HANDLE> threads;
    for (int i = 0; i < 4; ++i)
        threads.push_back(createThread(nullptr, 0, takeAutoEvent, event, 0, nullptr));
    uint32_t winners = 0;
    for (HANDLE thread : threads) {
        ASSERT_EQ(WaitForSingleObject(thread, kBound), WAIT_OBJECT_0);
        uint32_t code = 0;
        ASSERT_TRUE(getExitCodeThread(thread, &code));
        winners += code;
        closeHandle(thread);
    }
    EXPECT_EQ(winners, 1u);
    closeHandle(event);
}

struct MutexProbe {
    HANDLE mutex;
    uint32_t timedResult = 0;
    bool releasedByOther = true;
};

uint32_t probeMutex(void* parameter)
{
    auto* probe = static_cast<MutexProbe*>(parameter);
    probe->timedResult = WaitForSingleObject(probe->mutex, 20);
    probe->releasedByOther = releaseMutex(probe->mutex);
    return 0;
}

TEST(RdpWait, MutexWaitHonoursTimeOutAndOwner)
{
    MutexProbe probe { createMutex(nullptr, false, nullptr) };
    ASSERT_EQ(WaitForSingleObject(probe.mutex, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(probe.mutex, 0), WAIT_TIMEOUT) << "not recursive";
    HANDLE thread = createThread(nullptr, 0, probeMutex, &probe, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, kBound), WAIT_OBJECT_0);
    EXPECT_EQ(probe.timedResult, WAIT_TIMEOUT);
    EXPECT_FALSE(probe.releasedByOther);
    EXPECT_TRUE(releaseMutex(probe.mutex));
    EXPECT_FALSE(releaseMutex(probe.mutex));
    EXPECT_EQ(WaitForSingleObject(probe.mutex, 0), WAIT_OBJECT_0);
    releaseMutex(probe.mutex);
    closeHandle(thread);
    closeHandle(probe.mutex);
}

struct SectionProbe {
    CRITICAL_SECTION* section;
    HANDLE ask;
    HANDLE answered;
    std::atomic<int> got { -1 };
};

uint32_t trySection(void* parameter)
{
    auto* probe = static_cast<SectionProbe*>(parameter);
    for (int round = 0; round < 3; ++round) {
        if (WaitForSingleObject(probe->ask, kBound) != WAIT_OBJECT_0)
            return 1;
        bool entered = tryEnterCriticalSection(probe->section);
        if (entered)
            leaveCriticalSection(probe->section);
        probe->got = entered ? 1 : 0;
        setEvent(probe->answered);
    }
    return 0;
}

TEST(RdpWait, CriticalSectionRecursionNeedsEveryLeave)
{
    CRITICAL_SECTION section;
    InitializeCriticalSectionEx(&section, 4000, 0);
    SectionProbe probe { &section, CreateEventW(nullptr, false, false, nullptr),
        CreateEventW(nullptr, false, false, nullptr) };
    for (int i = 0; i < 3; ++i)
        enterCriticalSection(&section);
    EXPECT_EQ(section.RecursionCount, 3);
    HANDLE thread = createThread(nullptr, 0, trySection, &probe, 0, nullptr);
    auto ask = [&] {
        setEvent(probe.ask);
        EXPECT_EQ(WaitForSingleObject(probe.answered, kBound), WAIT_OBJECT_0);
        return probe.got.load();
    };
    EXPECT_EQ(ask(), 0);
    leaveCriticalSection(&section);
    leaveCriticalSection(&section);
    EXPECT_EQ(ask(), 0) << "still held once";
    leaveCriticalSection(&section);
    EXPECT_EQ(ask(), 1);
    EXPECT_EQ(WaitForSingleObject(thread, kBound), WAIT_OBJECT_0);
    closeHandle(thread);
    closeHandle(probe.ask);
    closeHandle(probe.answered);
    deleteCriticalSection(&section);
}

struct Counter {
    CRITICAL_SECTION section;
    long value = 0;
};

uint32_t countInSection(void* parameter)
{
    auto* counter = static_cast<Counter*>(parameter);
    for (int i = 0; i < 20000; ++i) {
        enterCriticalSection(&counter->section);
        counter->value++;
        leaveCriticalSection(&counter->section);
    }
    return 0;
}

TEST(RdpWait, CriticalSectionExcludesUnderContention)
{
    for (uint32_t spin : { 0u, 4000u }) {
        Counter counter;
        InitializeCriticalSectionEx(&counter.section, spin, 0);
        std::vector<HANDLE> threads;
        for (int i = 0; i < 4; ++i)
            threads.push_back(createThread(nullptr, 0, countInSection, &counter, 0, nullptr));
        EXPECT_EQ(WaitForMultipleObjects(uint32_t(threads.size()), threads.data(), true, kBound * 3), WAIT_OBJECT_0);
        for (HANDLE thread : threads)
            closeHandle(thread);
        EXPECT_EQ(counter.value, 80000);
        EXPECT_EQ(counter.section.LockCount, -1);
        deleteCriticalSection(&counter.section);
    }
}

uint32_t setFlag(void* parameter)
{
    static_cast<std::atomic<bool>*>(parameter)->store(true);
    char name[32] = {};
    setThreadName("RDPLongThreadNameBeyondFifteen");
    pthread_getname_np(pthread_self(), name, sizeof name);
    return std::strcmp(name, "RDPLongThreadNa") == 0 ? 7 : 8;
}

TEST(RdpThread, SuspendedThreadRunsOnlyAfterResume)
{
    std::atomic<bool> ran { false };
    HANDLE thread = createThread(nullptr, 0, setFlag, &ran, CREATE_SUSPENDED, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, 5), WAIT_TIMEOUT);
    EXPECT_FALSE(ran.load());
    EXPECT_EQ(resumeThread(thread), 0u);
    EXPECT_EQ(resumeThread(thread), 0u) << "resuming a started thread does nothing";
    EXPECT_EQ(WaitForSingleObject(thread, kBound), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0) << "an ended thread stays signalled";
    EXPECT_TRUE(ran.load());
    uint32_t code = 0;
    EXPECT_TRUE(getExitCodeThread(thread, &code));
    EXPECT_EQ(code, 7u) << "the name is cut to 15 characters";
    EXPECT_TRUE(closeHandle(thread));
}

uint32_t exitEarly(void*)
{
    exitThread(42);
}

uint32_t blockForever(void* parameter)
{
    WaitForSingleObject(static_cast<HANDLE>(parameter), kBound);
    return 0;
}

TEST(RdpThread, ThreadWaitsEndWithTheThread)
{
    HANDLE thread = createThread(nullptr, 0, exitEarly, nullptr, 0, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, kBound), WAIT_OBJECT_0);
    uint32_t code = 0;
    getExitCodeThread(thread, &code);
    EXPECT_EQ(code, 42u);
    closeHandle(thread);

    HANDLE never = CreateEventW(nullptr, true, false, nullptr);
    HANDLE blocked = createThread(nullptr, 0, blockForever, never, 0, nullptr);
    EXPECT_EQ(WaitForSingleObject(blocked, 10), WAIT_TIMEOUT) << "a thread wait honours its time-out";
    setEvent(never);
    EXPECT_EQ(WaitForSingleObject(blocked, kBound), WAIT_OBJECT_0);
    closeHandle(blocked);
    closeHandle(never);
}

struct SlotProbe {
    uint32_t slot;
    void* seen = reinterpret_cast<void*>(1);
};

uint32_t readSlot(void* parameter)
{
    auto* probe = static_cast<SlotProbe*>(parameter);
    probe->seen = tlsGetValue(probe->slot);
    tlsSetValue(probe->slot, probe);
    return tlsGetValue(probe->slot) == probe ? 0 : 1;
}

TEST(RdpThread, TlsSlotsHoldOneValuePerThread)
{
    SlotProbe probe { tlsAlloc() };
    ASSERT_NE(probe.slot, TLS_OUT_OF_INDEXES);
    int mine = 0;
    tlsSetValue(probe.slot, &mine);
    HANDLE thread = createThread(nullptr, 0, readSlot, &probe, 0, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, kBound), WAIT_OBJECT_0);
    EXPECT_EQ(probe.seen, nullptr);
    EXPECT_EQ(tlsGetValue(probe.slot), &mine);
    closeHandle(thread);
    EXPECT_TRUE(tlsFree(probe.slot));
}

// select() corrupts memory at descriptor 1024 and above; poll has no such limit.
TEST(RdpWait, WaitsOnDescriptorsAbove4000)
{
    rlimit limit {};
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < 4200) {
        if (limit.rlim_max < 4200)
            GTEST_SKIP() << "the descriptor limit is below 4200";
        rlimit raised = limit;
        raised.rlim_cur = 4200;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
    }
    std::vector<int> fillers;
    int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    for (int descriptor = null; descriptor >= 0 && descriptor < 4050;) {
        fillers.push_back(descriptor);
        descriptor = fcntl(null, F_DUPFD_CLOEXEC, 0);
    }
    HANDLE event = CreateEventW(nullptr, false, false, nullptr);
    HANDLE semaphore = CreateSemaphoreW(nullptr, 0, 1, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_GT(getEventFileDescriptor(event), 4000);
    EXPECT_EQ(WaitForSingleObject(event, 1), WAIT_TIMEOUT);
    setEvent(event);
    EXPECT_EQ(WaitForSingleObject(event, kBound), WAIT_OBJECT_0);
    releaseSemaphore(semaphore, 1, nullptr);
    HANDLE both[] = { event, semaphore };
    EXPECT_EQ(WaitForMultipleObjects(2, both, false, kBound), 1u);
    closeHandle(event);
    closeHandle(semaphore);
    for (int descriptor : fillers)
        close(descriptor);
    setrlimit(RLIMIT_NOFILE, &limit);
}

TEST(RdpWait, MessageQueueHandsMessagesToAnotherThread)
{
    MessageQueue* queue = MessageQueue::create();
    struct Consumer {
        static uint32_t run(void* parameter)
        {
            auto* queue = static_cast<MessageQueue*>(parameter);
            uint64_t sum = 0;
            wMessage message {};
            while (queue->wait(kBound) && queue->get(&message) == 1)
                sum += message.wParam;
            return message.id == WMQ_QUIT ? uint32_t(sum) : 0;
        }
    };
    HANDLE thread = createThread(nullptr, 0, Consumer::run, queue, 0, nullptr);
    for (uint64_t i = 1; i <= 100; ++i)
        queue->post(nullptr, 1, i, 0);
    queue->postQuit(0);
    ASSERT_EQ(WaitForSingleObject(thread, kBound), WAIT_OBJECT_0);
    uint32_t sum = 0;
    getExitCodeThread(thread, &sum);
    EXPECT_EQ(sum, 5050u);
    closeHandle(thread);
    MessageQueue::destroy(queue);
}

struct PoolRun {
    std::atomic<int> ran { 0 };
};

void countWork(void*, void* context, TP_WORK*)
{
    static_cast<PoolRun*>(context)->ran++;
}

TEST(RdpThreadPool, WorkersMinimumAndCompletion)
{
    TP_POOL* pool = createThreadpool(nullptr);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(threadpoolWorkerCount(pool), 4u);
    EXPECT_TRUE(setThreadpoolThreadMinimum(pool, 6));
    EXPECT_EQ(threadpoolWorkerCount(pool), 6u);
    EXPECT_TRUE(setThreadpoolThreadMinimum(pool, 2));
    EXPECT_EQ(threadpoolWorkerCount(pool), 6u);

    TP_CALLBACK_ENVIRON environment {};
    initializeThreadpoolEnvironment(&environment);
    setThreadpoolCallbackPool(&environment, pool);
    PoolRun run;
    TP_WORK* work = createThreadpoolWork(countWork, &run, &environment);
    waitForThreadpoolWorkCallbacks(work, false); // nothing submitted: at once
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 10; ++i)
            submitThreadpoolWork(work);
        waitForThreadpoolWorkCallbacks(work, false);
        EXPECT_EQ(run.ran.load(), 10 * (round + 1));
        EXPECT_EQ(pool->WorkComplete->currentCount(), 0u);
    }
    closeThreadpoolWork(work);
    closeThreadpool(pool); // idle workers all end, or this never returns
}

TEST(RdpThreadPool, DefaultPoolRunsWorkWithoutEnvironment)
{
    PoolRun run;
    TP_WORK* work = createThreadpoolWork(countWork, &run, nullptr);
    for (int i = 0; i < 100; ++i)
        submitThreadpoolWork(work);
    waitForThreadpoolWorkCallbacks(work, false);
    EXPECT_EQ(run.ran.load(), 100);
    closeThreadpoolWork(work);
}

} // namespace
