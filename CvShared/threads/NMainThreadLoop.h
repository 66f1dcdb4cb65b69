// The main-thread dispatcher of headless programs: an NIOLoop that the main thread runs.
// Work for the main thread is queued on it; a program (or test) runs the loop to serve it.
#pragma once

#include "CvShared/threads/NMainThread.h"
#include "CvShared/threads/NRunLoop.h"

class NMainThreadLoop final : public NMainThreadDispatcher {
    N_CLASS_NAME(NMainThreadLoop)
public:
    N_QUERY_INTERFACE(NMainThreadDispatcher)

    NMainThreadLoop();

    // The main thread's loop when this is the process's dispatcher; null otherwise.
    static NSmartPtr<NRunLoop> mainRunLoop();

    void perform(NObjectExecutor* executor, bool wait) override;
    void performAfterDelay(NObjectExecutor* executor, double seconds) override;

    NSmartPtr<NRunLoop> runLoop() const { return m_runLoop; }

private:
    const NSmartPtr<NRunLoop> m_runLoop;
};
