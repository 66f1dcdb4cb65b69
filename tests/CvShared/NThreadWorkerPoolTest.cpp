/*
 * Runs a worker pool with jobs whose verdicts come from lambdas, and watches from the test thread
 * how the queue and the number of threads change. A job's step runs on a pool thread: it counts
 * the call, notes the thread's system name, writes its verdict and then wakes the waiting test
 * through the shared signal. The tests wait on conditions over call counts, thread counts and
 * queue length, with a generous limit, instead of sleeping for fixed times. Signals and flags that
 * jobs refer to have to live as long as a step may still use them.
 */
#include "CvShared/threads/NThreadWorkerPool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <string>

#include "CvShared/threads/NSync.h"
#include "CvShared/threads/NThread.h"

namespace {

constexpr double kPatience = 60.0; // seconds any wait of these tests may take at most

// Waits until the condition holds, woken whenever a job steps; false when the patience ran out.
class StepSignal {
public:
    // The lock closes the gap between a waiter's check of its condition and its going to sleep:
    // the waiter holds the mutex over both, so the notification cannot fall in between and get
    // lost.
    void stepped()
    {
        NRecursiveLock lock(m_mutex);
        m_changed.notify_all();
    }
    // The condition runs with the mutex held and is checked before the clock, so one that came
    // true during the last slice still counts as success.
    bool waitFor(const std::function<bool()>& condition, double seconds = kPatience)
    {
        NRecursiveLock lock(m_mutex);
        double deadline = NMonotonicSeconds() + seconds;
        while (!condition()) {
            // Read the clock once: a second reading past the deadline would give a negative
            // time-out, which waits without a limit.
            double remaining = deadline - NMonotonicSeconds();
            if (remaining <= 0)
                return false;
            // Short slices: pool sizes change without a job stepping.
            condWaitSeconds(m_changed, lock, std::min(0.05, remaining));
        }
        return true;
    }

private:
    NRecursiveMutex m_mutex;
    std::condition_variable_any m_changed;
};

// A job whose step answers what the test's function says, counting its calls.
class Job : public NObject {
public:
    // The signal is kept as a plain pointer, not owned, so it has to outlive the last step of the
    // job.
    Job(StepSignal* signal, std::function<int32_t(int)> verdict)
        : m_signal(signal)
        , m_verdict(std::move(verdict))
    {
    }

    void step(int32_t* verdict)
    {
        // Calls are numbered from 1. The count rises before the name and the verdict are set, so a
        // waiter that sees it knows that the step has begun, not that it has ended.
        int call = ++calls;
        // On Linux this file holds the name of the calling thread, cut by the kernel to 15
        // characters; "YieldingJob" has 11 and fits.
        std::ifstream comm("/proc/thread-self/comm");
        std::string name;
        std::getline(comm, name);
        {
            NRecursiveLock lock(m_nameMutex);
            systemThreadName = name;
        }
        *verdict = m_verdict(call);
        m_signal->stepped();
    }

    std::atomic<int> calls { 0 };
    std::string threadName()
    {
        NRecursiveLock lock(m_nameMutex);
        return systemThreadName;
    }

private:
    NRecursiveMutex m_nameMutex;
    std::string systemThreadName;
    StepSignal* m_signal;
    std::function<int32_t(int)> m_verdict;
};

NSmartPtr<NThreadWorker> makeWorker(Job* job, const char* name)
{
    return NThreadWorker::create(NSelectorMake(job, &Job::step), name);
}

TEST(NThreadWorkerPoolTest, RunsJobsByTheirVerdictsWithoutOneBlockingTheOthers)
{
    StepSignal signal;
    std::atomic<bool> stopBusy { false };
    auto yielding = nMake<Job>(&signal, [](int) { return kNThreadWorkerYield; });
    auto busy = nMake<Job>(&signal, [&](int) { return stopBusy ? kNThreadWorkerFinished : kNThreadWorkerRunAgain; });
    // Calls 1 to 4 answer 7 and must lead to another call; the fifth finishes the job.
    auto fiveSteps = nMake<Job>(&signal, [](int call) { return call < 5 ? 7 : kNThreadWorkerFinished; });

    auto pool = nMake<NThreadWorkerPool>();
    pool->submit(makeWorker(busy, "BusyJob"));
    pool->submit(makeWorker(yielding, "YieldingJob"));
    pool->submit(makeWorker(fiveSteps, "FiveStepJob"));
    EXPECT_TRUE(signal.waitFor([&] { return pool->threadCount() == 4; })) << "the pool starts its minimum";

    EXPECT_TRUE(signal.waitFor([&] { return fiveSteps->calls >= 5 && yielding->calls >= 5; }))
        << "a job running again and again keeps one worker; the others go on with the queue";
    EXPECT_TRUE(signal.waitFor([&] { return pool->jobCount() == 2; })) << "the finished job left the queue";
    // Read only after the job has left the queue, so any later change of the count would be a call
    // after the finish.
    int stepsOfFinished = fiveSteps->calls;
    stopBusy = true;
    EXPECT_TRUE(signal.waitFor([&] { return pool->jobCount() == 1; }));
    EXPECT_EQ(fiveSteps->calls.load(), stepsOfFinished) << "a finished job is never called again";
    EXPECT_EQ(yielding->threadName(), "YieldingJob") << "the worker thread carries the job's name in the system";
}

TEST(NThreadWorkerPoolTest, YieldingJobRunsAtMostEveryHundredthOfASecond)
{
    StepSignal signal;
    auto yielding = nMake<Job>(&signal, [](int) { return kNThreadWorkerYield; });
    auto pool = nMake<NThreadWorkerPool>();
    pool->submit(makeWorker(yielding, "YieldingJob"));
    ASSERT_TRUE(signal.waitFor([&] { return yielding->calls >= 1; }));
    double start = NMonotonicSeconds();
    int startCalls = yielding->calls;
    ASSERT_TRUE(signal.waitFor([&] { return yielding->calls >= startCalls + 10; }));
    // The first of the ten calls may come right after the start, so only the nine gaps between
    // them are certain: 9 * 0.01 = 0.09 seconds.
    EXPECT_GE(NMonotonicSeconds() - start, 0.09);
}

TEST(NThreadWorkerPoolTest, ShrinksWhenIdleAndGrowsWhenBusy)
{
    StepSignal signal;
    auto pool = nMake<NThreadWorkerPool>();
    ASSERT_TRUE(signal.waitFor([&] { return pool->threadCount() == 4; }));
    pool->setThreadLimits(2, 3);
    EXPECT_TRUE(signal.waitFor([&] { return pool->threadCount() == 2; }))
        << "idle workers are removed one per check down to the minimum";

    // Two jobs that keep both workers busy make the pool add its third and last thread.
    std::atomic<bool> stop { false };
    auto workWhile = [&](int) {
        StepSignal pause;
        // Nobody signals this private object and its condition stays false, so the wait acts as a
        // sleep of about two milliseconds.
        pause.waitFor([] { return false; }, 0.002); // a step's bounded piece of work
        return stop ? kNThreadWorkerFinished : kNThreadWorkerRunAgain;
    };
    auto first = nMake<Job>(&signal, workWhile);
    auto second = nMake<Job>(&signal, workWhile);
    pool->submit(makeWorker(first, "Busy1"));
    pool->submit(makeWorker(second, "Busy2"));
    EXPECT_TRUE(signal.waitFor([&] { return pool->threadCount() == 3; }));
    stop = true;
    // The jobs read stop by reference, and stop goes out of scope before the pool does, so the
    // queue has to be empty before the test ends.
    EXPECT_TRUE(signal.waitFor([&] { return pool->jobCount() == 0; }));
}

TEST(NThreadWorkerPoolTest, SharedPoolIsOneAndRunsSubmittedJobs)
{
    // The shared pool outlives the test: so must everything its worker may still touch.
    static StepSignal signal;
    auto pool = NThreadWorkerPool::shared();
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool, NThreadWorkerPool::shared());
    static const NSmartPtr<Job> job = nMake<Job>(&signal, [](int) { return kNThreadWorkerFinished; });
    // The static job keeps its count when the test is repeated in one process, hence the
    // comparison with the count before.
    int before = job->calls;
    NThreadWorker::submit(makeWorker(job, "SharedJob"));
    EXPECT_TRUE(signal.waitFor([&] { return job->calls == before + 1; }));
}

} // namespace
