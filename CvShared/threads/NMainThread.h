// Carries no-argument selectors onto the main thread: at once, after a delay, or waiting for them.
#pragma once

#include "CvShared/core/NObject.h"
#include "CvShared/core/NSelector.h"

// Holds a selector and keeps its target alive until it has been performed on the main thread.
class NObjectExecutor final : public NObject {
    N_CLASS_NAME(NObjectExecutor)
public:
    N_QUERY_INTERFACE(NObject)

    explicit NObjectExecutor(NSelector* selector);
    // An executor dropped unperformed (at exit) still lets its target go.
    ~NObjectExecutor() override;
    // Performs the selector, then lets its target go.
    void perform();

    NSmartPtr<NSelector> m_selector;

private:
    bool m_holdsTarget = true;
};

// The main thread's queue of work. The thread that runs the program's entry point is the main thread.
class NMainThreadDispatcher : public NObject {
    N_CLASS_NAME(NMainThreadDispatcher)
public:
    N_QUERY_INTERFACE(NObject)

    static bool isMainThread();
    // The dispatcher registered for the process; null when none is registered.
    static NSmartPtr<NMainThreadDispatcher> shared();

    // Queues the executor; with wait set, returns once the main thread has performed it.
    virtual void perform(NObjectExecutor* executor, bool wait) = 0;
    virtual void performAfterDelay(NObjectExecutor* executor, double seconds) = 0;
};
