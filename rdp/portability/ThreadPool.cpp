#include "rdp/portability/ThreadPool.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "rdp/core/queue.h"
#include "rdp/portability/Threads.h"

namespace {

struct WorkItem {
    TP_WORK* work;
};

uint32_t workerMain(void* parameter)
{
    auto* pool = static_cast<TP_POOL*>(parameter);
    setThreadName("RDPPoolWorker");
    HANDLE events[] = { pool->TerminateEvent, Queue_Event(pool->PendingQueue) };
    for (;;) {
        if (WaitForMultipleObjects(2, events, false, INFINITE) != 1)
            return 0;
        auto* item = static_cast<WorkItem*>(Queue_Dequeue(pool->PendingQueue));
        if (!item)
            continue; // another worker took it
        TP_WORK* work = item->work;
        work->WorkCallback(item, work->CallbackParameter, work);
        pool->WorkComplete->signal(1);
        delete item;
    }
}

bool startWorker(TP_POOL* pool)
{
    HANDLE thread = createThread(nullptr, 0, workerMain, pool, 0, nullptr);
    if (!thread)
        return false;
    pool->Threads->add(thread);
    return true;
}

bool initializePool(TP_POOL* pool)
{
    pool->Minimum = 0;
    pool->Maximum = 500;
    pool->Threads = ArrayList::create(true);
    pool->PendingQueue = Queue_New(true, -1, -1);
    pool->WorkComplete = CountdownEvent::create(0);
    pool->TerminateEvent = CreateEventW(nullptr, true, false, nullptr);
    if (!pool->Threads || !pool->PendingQueue || !pool->WorkComplete || !pool->TerminateEvent)
        return false;
    for (uint32_t i = 0; i < kThreadPoolInitialWorkers; ++i)
        if (!startWorker(pool))
            return false;
    return true;
}

TP_POOL* poolOf(TP_WORK* work)
{
    TP_CALLBACK_ENVIRON* environment = work->CallbackEnvironment;
    return environment && environment->Pool ? environment->Pool : defaultThreadpool();
}

} // namespace

TP_POOL* createThreadpool(void*)
{
    auto* pool = new TP_POOL {};
    if (!initializePool(pool)) {
        closeThreadpool(pool);
        return nullptr;
    }
    return pool;
}

TP_POOL* defaultThreadpool()
{
    static TP_POOL* pool = createThreadpool(nullptr);
    return pool;
}

bool setThreadpoolThreadMinimum(TP_POOL* pool, uint32_t count)
{
    pool->Threads->lock();
    bool started = true;
    while (started && uint32_t(pool->Threads->count()) < count)
        started = startWorker(pool);
    pool->Minimum = count;
    pool->Threads->unlock();
    return started;
}

void setThreadpoolThreadMaximum(TP_POOL* pool, uint32_t count)
{
    pool->Maximum = count;
}

uint32_t threadpoolWorkerCount(TP_POOL* pool)
{
    return uint32_t(pool->Threads->count());
}

void closeThreadpool(TP_POOL* pool)
{
    if (!pool)
        return;
    if (pool->TerminateEvent)
        setEvent(pool->TerminateEvent);
    if (pool->Threads) {
        for (int i = pool->Threads->count() - 1; i >= 0; --i) {
            HANDLE thread = pool->Threads->get(i);
            WaitForSingleObject(thread, INFINITE);
            closeHandle(thread);
        }
        ArrayList::destroy(pool->Threads);
    }
    if (pool->PendingQueue) {
        // Items nobody ran: free them so closing with queued work does not leak.
        while (auto* item = static_cast<WorkItem*>(Queue_Dequeue(pool->PendingQueue)))
            delete item;
        Queue_Free(pool->PendingQueue);
    }
    CountdownEvent::destroy(pool->WorkComplete);
    if (pool->TerminateEvent)
        closeHandle(pool->TerminateEvent);
    delete pool;
}

TP_WORK* createThreadpoolWork(TpWorkCallback callback, void* context, TP_CALLBACK_ENVIRON* environment)
{
    if (!callback)
        return nullptr;
    return new TP_WORK { context, callback, environment };
}

void closeThreadpoolWork(TP_WORK* work)
{
    delete work;
}

void submitThreadpoolWork(TP_WORK* work)
{
    TP_POOL* pool = poolOf(work);
    pool->WorkComplete->addCount(1);
    if (!Queue_Enqueue(pool->PendingQueue, new WorkItem { work }))
        pool->WorkComplete->signal(1);
}

void waitForThreadpoolWorkCallbacks(TP_WORK* work, bool)
{
    TP_POOL* pool = poolOf(work);
    if (WaitForSingleObject(pool->WorkComplete->waitHandle(), INFINITE) != WAIT_OBJECT_0)
        std::fprintf(stderr, "WaitForThreadpoolWorkCallbacks: error waiting on work completion\n");
}

void initializeThreadpoolEnvironment(TP_CALLBACK_ENVIRON* environment)
{
    bool version3 = environment->Version == 3;
    std::memset(environment, 0, sizeof *environment);
    if (version3) {
        environment->Version = 3;
        environment->CallbackPriority = 1;
        environment->Size = 64;
    } else {
        environment->Version = 1;
    }
}

void destroyThreadpoolEnvironment(TP_CALLBACK_ENVIRON*)
{
}

void setThreadpoolCallbackPool(TP_CALLBACK_ENVIRON* environment, TP_POOL* pool)
{
    environment->Pool = pool;
}

void setThreadpoolCallbackCleanupGroup(TP_CALLBACK_ENVIRON* environment, TP_CLEANUP_GROUP* group,
    void (*cancel)(void* objectContext, void* cleanupContext))
{
    environment->CleanupGroup = group;
    environment->CleanupGroupCancelCallback = cancel;
}

void setThreadpoolCallbackRunsLong(TP_CALLBACK_ENVIRON* environment)
{
    environment->Flags |= 1;
}
