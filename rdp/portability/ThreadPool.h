// A Windows-style thread pool: work objects are queued to worker threads, and a countdown of pending callbacks
// lets the submitter wait until every submitted callback has run.
#pragma once

#include <cstdint>

#include "rdp/portability/Collections.h"
#include "rdp/portability/Handles.h"

struct wQueue;
struct TP_POOL;
struct TP_WORK;
struct TP_CLEANUP_GROUP;

// The instance is the queue item of the call.
using TpWorkCallback = void (*)(void* instance, void* context, TP_WORK* work);

struct TP_CALLBACK_ENVIRON {
    uint32_t Version;
    TP_POOL* Pool;
    TP_CLEANUP_GROUP* CleanupGroup;
    void (*CleanupGroupCancelCallback)(void* objectContext, void* cleanupContext);
    void* RaceDll;
    void* ActivationContext;
    void (*FinalizationCallback)(void* instance, void* context);
    uint32_t Flags; // bit 0: the callbacks run long
    uint32_t CallbackPriority;
    uint32_t Size;
};

struct TP_POOL {
    uint32_t Minimum;
    uint32_t Maximum;
    ArrayList* Threads;
    wQueue* PendingQueue;
    HANDLE TerminateEvent;
    CountdownEvent* WorkComplete;
};

struct TP_WORK {
    void* CallbackParameter;
    TpWorkCallback WorkCallback;
    TP_CALLBACK_ENVIRON* CallbackEnvironment;
};

inline constexpr uint32_t kThreadPoolInitialWorkers = 4;

// A new pool with 4 workers, or null.
TP_POOL* createThreadpool(void* reserved);
// The process-wide pool, made on first use and never closed.
TP_POOL* defaultThreadpool();
// Starts workers until the pool has at least the count; never stops any.
bool setThreadpoolThreadMinimum(TP_POOL* pool, uint32_t count);
void setThreadpoolThreadMaximum(TP_POOL* pool, uint32_t count);
uint32_t threadpoolWorkerCount(TP_POOL* pool);
// Ends every worker (each finishes the callback it runs) and frees the pool.
void closeThreadpool(TP_POOL* pool);

// A null environment runs the work on the default pool.
TP_WORK* createThreadpoolWork(TpWorkCallback callback, void* context, TP_CALLBACK_ENVIRON* environment);
void closeThreadpoolWork(TP_WORK* work);
void submitThreadpoolWork(TP_WORK* work);
// Returns when every callback submitted to the work's pool has returned.
void waitForThreadpoolWorkCallbacks(TP_WORK* work, bool cancelPending);

void initializeThreadpoolEnvironment(TP_CALLBACK_ENVIRON* environment);
void destroyThreadpoolEnvironment(TP_CALLBACK_ENVIRON* environment);
void setThreadpoolCallbackPool(TP_CALLBACK_ENVIRON* environment, TP_POOL* pool);
void setThreadpoolCallbackCleanupGroup(TP_CALLBACK_ENVIRON* environment, TP_CLEANUP_GROUP* group,
    void (*cancel)(void* objectContext, void* cleanupContext));
void setThreadpoolCallbackRunsLong(TP_CALLBACK_ENVIRON* environment);
