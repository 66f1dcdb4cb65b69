// Stopping a scanner's worker thread, shared by the scanners that run one.
#pragma once

#include "CvShared/threads/NSync.h"
#include "CvShared/threads/NThread.h"

// Cancels the thread and waits for it with the lock let go, as the thread takes the lock on its way out; the lock
// is held again and the thread cleared on return. Nothing when no thread runs.
inline void NNetScannerStopWorker(NRecursiveLock& lock, NSmartPtr<NThread>& thread)
{
    if (!thread)
        return;
    NSmartPtr<NThread> running = thread;
    running->cancel();
    lock.unlock();
    running->join();
    lock.lock();
    thread = nullptr;
}
