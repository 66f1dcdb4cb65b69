/*
 * Runs small jobs on a changing number of threads. A submitted job goes to the tail of the queue;
 * a worker takes it from the head, performs its step and puts it back with a new run time, even
 * when finished, since finished jobs leave the count only at the head. A manager thread starts
 * workers and, from the idle time the queue adds up, grows or shrinks their number by one per
 * check. Where both are needed, the pool's mutex is taken before the queue's.
 */
#include "CvShared/threads/NThreadWorkerPool.h"

#include <algorithm>
#include <functional>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/threads/MCancellable.h"
#include "CvShared/threads/NThread.h"

N_REGISTER_MODULE(NThreadWorkerPool)

namespace {

constexpr double kYieldDelay = 0.01;
constexpr double kCheckInterval = 1.0;
// Both limits are seconds waited per thread since the last check, a little over one second. With
// five threads, 1.0 s waited in total gives 0.2 and adds a thread; 4.5 s gives 0.9 and removes
// one.
constexpr double kAddBelowIdle = 0.3;
constexpr double kRemoveAboveIdle = 0.8;

// Wakes whoever sleeps on a condition when the thread it belongs to is cancelled, so that
// sleeping threads notice cancellation at once instead of polling for it.
class NWakeOnCancel final : public NObject, public MCancellable {
    N_CLASS_NAME(NWakeOnCancel)
public:
    N_QUERY_INTERFACE(NObject, MCancellable)

    explicit NWakeOnCancel(std::function<void()> wake)
        : m_wake(std::move(wake))
    {
    }
    // Runs on the cancelling thread after NThread::cancel has let go of its mutex, so the function
    // may take locks of its own.
    void cancel() override { m_wake(); }

private:
    std::function<void()> m_wake;
};

NSmartPtr<MCancellable> wakeOnCancel(std::function<void()> wake)
{
    return nMake<NWakeOnCancel>(std::move(wake));
}

} // namespace

// ---- NThreadWorker

NSmartPtr<NThreadWorker> NThreadWorker::create(NThreadWorkerStep* step, const char* name)
{
    return nMake<NThreadWorker>(step, name);
}

void NThreadWorker::submit(NThreadWorker* job)
{
    if (auto pool = NThreadWorkerPool::shared())
        pool->submit(job);
}

NThreadWorker::NThreadWorker(NThreadWorkerStep* step, const char* name)
    : m_step(step)
    , m_name(name)
{
}

NSmartPtr<NThreadWorkerStep> NThreadWorker::step() const
{
    NRecursiveLock lock(m_mutex);
    return m_step;
}

const char* NThreadWorker::name() const
{
    NRecursiveLock lock(m_mutex);
    return m_name;
}

bool NThreadWorker::isFinished() const
{
    NRecursiveLock lock(m_mutex);
    return m_finished;
}

void NThreadWorker::setFinished()
{
    NRecursiveLock lock(m_mutex);
    m_finished = true;
}

double NThreadWorker::nextRunTime() const
{
    NRecursiveLock lock(m_mutex);
    return m_nextRunTime;
}

void NThreadWorker::setNextRunTime(double monotonicSeconds)
{
    NRecursiveLock lock(m_mutex);
    m_nextRunTime = monotonicSeconds;
}

// ---- NThreadWorkerQueue

NThreadWorkerQueue::NThreadWorkerQueue()
    : m_idleAccruedUntil(NMonotonicSeconds())
{
}

NThreadWorkerQueue::~NThreadWorkerQueue()
{
    // Unlink one by one: a long chain released from its head would recurse once per job.
    while (m_head)
        m_head = std::exchange(m_head->m_next, nullptr);
}

// The caller holds the queue's mutex. All waiters wake, because those that found the queue empty
// sleep without a limit.
void NThreadWorkerQueue::append(NThreadWorker* job)
{
    job->m_next = nullptr;
    if (m_tail)
        m_tail->m_next = job;
    else
        m_head = job;
    m_tail = job;
    m_changed.notify_all();
}

void NThreadWorkerQueue::enqueue(NThreadWorker* job)
{
    NRecursiveLock lock(m_mutex);
    ++m_count;
    append(job);
}

void NThreadWorkerQueue::requeue(NThreadWorker* job)
{
    // Not counted again: the job has been in the count since enqueue.
    NRecursiveLock lock(m_mutex);
    append(job);
}

void NThreadWorkerQueue::dropFinishedHeads()
{
    // A finished job behind an unfinished head stays linked and counted until it reaches the head.
    while (m_head && m_head->isFinished()) {
        m_head = std::exchange(m_head->m_next, nullptr);
        if (!m_head)
            m_tail = nullptr;
        --m_count;
    }
}

// Idle time is the sum over waiting workers of the time they waited; adding it up whenever the
// number of waiters changes keeps the sum exact however long each wait lasts.
void NThreadWorkerQueue::accrueIdleTime(double now)
{
    // Three workers waiting 0.5 s add 1.5 s. This must run before the number of waiters changes,
    // or the past span would be charged at the new number.
    m_idleTime += m_waitingWorkers * (now - m_idleAccruedUntil);
    m_idleAccruedUntil = now;
}

NSmartPtr<NThreadWorker> NThreadWorkerQueue::dequeue(NThread* thread)
{
    NRecursiveLock lock(m_mutex);
    for (;;) {
        // Checked under the mutex that wakeAll also takes, so a cancellation cannot slip in
        // between this check and the wait.
        if (NThread::isCancelled(thread))
            return nullptr;
        dropFinishedHeads();
        double now = NMonotonicSeconds();
        // Only the head is looked at, so that jobs run strictly in queue order.
        if (m_head && m_head->nextRunTime() < now) {
            NSmartPtr<NThreadWorker> job = m_head;
            m_head = std::exchange(job->m_next, nullptr);
            if (!m_head)
                m_tail = nullptr;
            return job;
        }
        double wait = m_head ? m_head->nextRunTime() - now : -1.0;
        accrueIdleTime(now);
        ++m_waitingWorkers;
        // The result is not needed: after a wake-up or a time-out the loop looks at everything
        // afresh.
        condWaitSeconds(m_changed, lock, wait);
        accrueIdleTime(NMonotonicSeconds());
        --m_waitingWorkers;
    }
}

double NThreadWorkerQueue::takeIdleTime()
{
    NRecursiveLock lock(m_mutex);
    // Counts workers still asleep up to now, so a wait spanning several checks is shared out among
    // them.
    accrueIdleTime(NMonotonicSeconds());
    return std::exchange(m_idleTime, 0.0);
}

int32_t NThreadWorkerQueue::count() const
{
    NRecursiveLock lock(m_mutex);
    return m_count;
}

void NThreadWorkerQueue::wakeAll()
{
    NRecursiveLock lock(m_mutex);
    m_changed.notify_all();
}

// ---- NThreadWorkerThread

NThreadWorkerThread::NThreadWorkerThread(NThreadWorkerQueue* queue)
    : m_queue(queue)
{
    m_thread = NThread::threadWithSelector(NSelectorBind(this, &NThreadWorkerThread::run), "NThreadWorker", false);
    // Wakes all the queue's waiters; those whose thread is not cancelled go back to sleep.
    m_wakeOnCancel = wakeOnCancel([queue] { queue->wakeAll(); });
    m_thread->addCancelHandler(m_wakeOnCancel);
}

NThreadWorkerThread::~NThreadWorkerThread()
{
    stop();
}

void NThreadWorkerThread::start()
{
    m_thread->start();
}

void NThreadWorkerThread::run()
{
    NThread* thread = m_thread;
    while (!NThread::isCancelled(thread)) {
        NSmartPtr<NThreadWorker> job = m_queue->dequeue(thread);
        if (!job)
            continue;
        setCurrentJob(job);
        runJob(job);
        setCurrentJob(nullptr);
    }
}

void NThreadWorkerThread::runJob(NThreadWorker* job)
{
    m_thread->setCurrentThreadName(job->name());
    int32_t verdict;
    do {
        NSmartPtr<NThreadWorkerStep> step = job->step();
        // Set before each call, so a job without a step, or whose step writes nothing, counts as
        // finished.
        verdict = kNThreadWorkerFinished;
        if (step) {
            step->retainTarget();
            step->perform(&verdict);
            step->releaseTarget();
        }
    } while (verdict == kNThreadWorkerRunAgain && !NThread::isCancelled(m_thread));
    // A job cut short by cancellation while it wanted to run again is not finished; it goes back
    // to the queue for another worker.
    if (verdict == kNThreadWorkerFinished)
        job->setFinished();
    // The run time and the finished flag must be set before requeue, after which another worker
    // may take the job at once.
    job->setNextRunTime(NMonotonicSeconds() + kYieldDelay);
    m_queue->requeue(job);
}

void NThreadWorkerThread::setCurrentJob(NThreadWorker* job)
{
    NRecursiveLock lock(m_mutex);
    m_currentJob = job;
    if (!job)
        m_jobEnded.notify_all();
}

bool NThreadWorkerThread::hasCurrentJob() const
{
    NRecursiveLock lock(m_mutex);
    return m_currentJob != nullptr;
}

void NThreadWorkerThread::stopWhenIdle()
{
    NRecursiveLock lock(m_mutex);
    while (m_currentJob)
        m_jobEnded.wait(lock);
    // The worker needs this mutex in setCurrentJob, so joining it with the lock held would
    // deadlock. Should it take another job before the cancel, that job's current step call
    // completes and the job is requeued.
    lock.unlock();
    stop();
}

void NThreadWorkerThread::stop()
{
    NSmartPtr<NThread> thread = m_thread;
    if (!thread)
        return;
    thread->cancel();
    // The thread runs on this object: it must have ended before the object may go.
    thread->join();
    thread->removeCancelHandler(m_wakeOnCancel);
    // Cleared only after the join, because run and runJob read it without a lock. A later stop,
    // such as the destructor's, then returns at once.
    m_thread = nullptr;
}

// ---- NThreadWorkerPool

NSmartPtr<NThreadWorkerPool> NThreadWorkerPool::shared()
{
    return NClassFactory::singletonOf<NThreadWorkerPool>();
}

NThreadWorkerPool::NThreadWorkerPool()
    : m_queue(nMake<NThreadWorkerQueue>())
{
    m_manager
        = NThread::threadWithSelector(NSelectorBind(this, &NThreadWorkerPool::manage), "NThreadWorkerPool", false);
    m_wakeOnCancel = wakeOnCancel([this] {
        // Taking the mutex keeps the notification from falling between the manager's cancellation
        // check and its sleep.
        NRecursiveLock lock(m_mutex);
        m_changed.notify_all();
    });
    m_manager->addCancelHandler(m_wakeOnCancel);
    m_manager->start();
}

NThreadWorkerPool::~NThreadWorkerPool()
{
    NRecursiveLock lock(m_mutex);
    m_stopping = true;
    // The manager must get this mutex back to leave its wait, so the join below needs it free.
    lock.unlock();
    // The manager runs on this object: it must have ended before the object goes.
    m_manager->cancel();
    m_manager->join();
    m_manager->removeCancelHandler(m_wakeOnCancel);
    lock.lock();
    // With the manager ended no thread is added any more. The workers are stopped without the
    // lock, so a step calling submit can still return.
    std::vector<NSmartPtr<NThreadWorkerThread>> threads = std::move(m_threads);
    lock.unlock();
    for (auto& thread : threads)
        thread->stop();
}

void NThreadWorkerPool::submit(NThreadWorker* job)
{
    if (job == nullptr)
        return;
    NRecursiveLock lock(m_mutex);
    if (m_stopping)
        return;
    m_queue->enqueue(job);
}

void NThreadWorkerPool::setThreadLimits(int32_t minThreads, int32_t maxThreads)
{
    NRecursiveLock lock(m_mutex);
    // Limits of 6 and 3 become 6 and 6; negative ones become 0. A lowered maximum stops no thread
    // by itself: surplus ones go one per check, when idle enough.
    m_minThreads = std::max(minThreads, 0);
    m_maxThreads = std::max(maxThreads, m_minThreads);
    m_changed.notify_all();
}

int32_t NThreadWorkerPool::threadCount() const
{
    NRecursiveLock lock(m_mutex);
    return static_cast<int32_t>(m_threads.size());
}

int32_t NThreadWorkerPool::jobCount() const
{
    return m_queue->count();
}

void NThreadWorkerPool::addThread()
{
    auto thread = nMake<NThreadWorkerThread>(m_queue.get());
    m_threads.push_back(thread);
    thread->start();
}

void NThreadWorkerPool::checkIdleness()
{
    m_lastCheck = NMonotonicSeconds();
    // The caller holds the mutex and has made sure that there is at least one thread to divide by.
    double idle = m_queue->takeIdleTime() / static_cast<double>(m_threads.size());
    if (static_cast<int32_t>(m_threads.size()) < m_maxThreads && idle < kAddBelowIdle) {
        NLog("NThreadWorkerPool", this, kNLogDebug, "added thread");
        addThread();
    }
    if (static_cast<int32_t>(m_threads.size()) > m_minThreads && idle > kRemoveAboveIdle) {
        NSmartPtr<NThreadWorkerThread> oldest = m_threads.front();
        // Holding the pool's lock only holds up submissions meanwhile.
        oldest->stopWhenIdle();
        NLog("NThreadWorkerPool", this, kNLogDebug, "removed thread");
        m_threads.erase(m_threads.begin());
    }
}

void NThreadWorkerPool::manage()
{
    // Held except while sleeping, so the thread list changes only under the lock.
    NRecursiveLock lock(m_mutex);
    while (!NThread::isCurrentThreadCancelled()) {
        while (static_cast<int32_t>(m_threads.size()) < m_minThreads)
            addThread();
        if (NMonotonicSeconds() - m_lastCheck > kCheckInterval && !m_threads.empty())
            checkIdleness();
        // Sleeps until the next check is due; new limits and cancellation wake it earlier.
        double untilCheck = m_lastCheck + kCheckInterval - NMonotonicSeconds();
        // The check needs strictly more than the interval, hence the extra millisecond: after a
        // check at 10.0, a sleep begun at 10.4 lasts 0.601 s and ends past 11.0.
        condWaitSeconds(m_changed, lock, std::clamp(untilCheck, 0.001, kCheckInterval) + 0.001);
    }
}
