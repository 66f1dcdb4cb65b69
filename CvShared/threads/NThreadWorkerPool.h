// The worker pool: many small cooperative jobs on a few threads. A job is a step called again
// and again; each call does a bounded piece of work and says when it wants to run next. A
// manager keeps between a minimum and a maximum of worker threads, by how idle they are.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <vector>

#include "CvShared/core/NObject.h"
#include "CvShared/core/NSelector.h"
#include "CvShared/threads/MCancellable.h"
#include "CvShared/threads/NSync.h"

class NThread;
class NThreadWorkerPool;

// A step writes its verdict into the int32 it is given.
using NThreadWorkerStep = NCallback<int32_t*>;

// Verdicts of a step. Any value other than these two yields.
inline constexpr int32_t kNThreadWorkerRunAgain = 0; // at once, on the same worker
inline constexpr int32_t kNThreadWorkerYield = 1; // after the rest of the queue, 0.01 s later at the soonest
inline constexpr int32_t kNThreadWorkerFinished = 2; // never again

class NThreadWorker final : public NObject {
    N_CLASS_NAME(NThreadWorker)
public:
    N_QUERY_INTERFACE(NObject)

    // A job not yet submitted; its worker thread carries the name while it runs.
    static NSmartPtr<NThreadWorker> create(NThreadWorkerStep* step, const char* name);
    // Hands the job to the shared pool.
    static void submit(NThreadWorker* job);

    NThreadWorker(NThreadWorkerStep* step, const char* name);

    NSmartPtr<NThreadWorkerStep> step() const;
    const char* name() const;
    bool isFinished() const;
    void setFinished();
    double nextRunTime() const;
    void setNextRunTime(double monotonicSeconds);

private:
    friend class NThreadWorkerQueue;

    mutable NRecursiveMutex m_mutex;
    NSmartPtr<NThreadWorkerStep> m_step;
    bool m_finished = false;
    const char* m_name;
    double m_nextRunTime = 0; // monotonic seconds
    NSmartPtr<NThreadWorker> m_next; // guarded by the queue's mutex
};

// The pool's jobs in run order, with the idle time of the workers waiting on it.
class NThreadWorkerQueue final : public NObject {
    N_CLASS_NAME(NThreadWorkerQueue)
public:
    N_QUERY_INTERFACE(NObject)

    NThreadWorkerQueue();
    ~NThreadWorkerQueue() override;

    void enqueue(NThreadWorker* job);
    void requeue(NThreadWorker* job);
    // The head job once it may run; null when the thread was cancelled first. The time spent
    // waiting counts as idle time.
    NSmartPtr<NThreadWorker> dequeue(NThread* thread);
    // The idle time gathered since the last call.
    double takeIdleTime();
    // Jobs submitted and not yet found finished.
    int32_t count() const;
    // Wakes every waiting worker, e.g. to let a cancelled one leave.
    void wakeAll();

private:
    void append(NThreadWorker* job);
    void dropFinishedHeads();
    void accrueIdleTime(double now);

    mutable NRecursiveMutex m_mutex;
    std::condition_variable_any m_changed;
    NSmartPtr<NThreadWorker> m_head;
    NSmartPtr<NThreadWorker> m_tail;
    int32_t m_count = 0;
    // Starts high so that the first check never adds a thread.
    double m_idleTime = 100.0;
    int32_t m_waitingWorkers = 0;
    double m_idleAccruedUntil;
};

// One worker thread of the pool.
class NThreadWorkerThread final : public NObject {
    N_CLASS_NAME(NThreadWorkerThread)
public:
    N_QUERY_INTERFACE(NObject)

    explicit NThreadWorkerThread(NThreadWorkerQueue* queue);
    ~NThreadWorkerThread() override;

    void start();
    // Waits until no job runs on the thread, then cancels the thread and waits for it to end.
    void stopWhenIdle();
    // Cancels the thread and waits for it to end.
    void stop();
    bool hasCurrentJob() const;

private:
    void run();
    void runJob(NThreadWorker* job);
    void setCurrentJob(NThreadWorker* job);

    mutable NRecursiveMutex m_mutex;
    std::condition_variable_any m_jobEnded;
    NThreadWorkerQueue* m_queue; // the pool's, which outlives its threads
    NSmartPtr<NThread> m_thread;
    NSmartPtr<MCancellable> m_wakeOnCancel;
    NSmartPtr<NThreadWorker> m_currentJob;
};

class NThreadWorkerPool final : public NObject {
    N_CLASS_NAME(NThreadWorkerPool)
public:
    N_QUERY_INTERFACE(NObject)

    // The process-wide pool, created on first use.
    static NSmartPtr<NThreadWorkerPool> shared();

    NThreadWorkerPool();
    ~NThreadWorkerPool() override;

    // Ignored while the pool is stopping.
    void submit(NThreadWorker* job);
    void setThreadLimits(int32_t minThreads, int32_t maxThreads);
    int32_t threadCount() const;
    int32_t jobCount() const;

private:
    void manage();
    void addThread();
    void checkIdleness();

    mutable NRecursiveMutex m_mutex;
    std::condition_variable_any m_changed;
    NSmartPtr<NThreadWorkerQueue> m_queue;
    std::vector<NSmartPtr<NThreadWorkerThread>> m_threads; // oldest first
    bool m_stopping = false;
    NSmartPtr<NThread> m_manager;
    NSmartPtr<MCancellable> m_wakeOnCancel;
    int32_t m_minThreads = 4;
    int32_t m_maxThreads = 8;
    double m_lastCheck = 0; // monotonic seconds
};
