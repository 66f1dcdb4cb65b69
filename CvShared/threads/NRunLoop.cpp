/*
 * Finds the calling thread's loop, routes selectors to a given loop and implements the timer
 * handle. The handle owns one timer: moving it passes on the duty to cancel, and cancelling leaves
 * it empty, with no loop and id -1.
 */
#include "CvShared/threads/NRunLoop.h"

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/threads/NMainThreadLoop.h"
#include "CvShared/threads/NThread.h"

NSmartPtr<NRunLoop> NRunLoop::create()
{
    return NClassFactory::create<NRunLoop>();
}

NSmartPtr<NRunLoop> NRunLoop::currentRunLoop()
{
    if (NMainThreadDispatcher::isMainThread())
        return NMainThreadLoop::mainRunLoop();
    NSmartPtr<NThread> thread = NThread::currentThread();
    if (!thread)
        return nullptr;
    NSmartPtr<NMutableDictionary> dictionary = thread->threadDictionary();
    return dictionary ? dictionary->objectForKey(NThread::runLoopKey()).as<NRunLoop>() : nullptr;
}

NRunLoopTimer::NRunLoopTimer(NRunLoop* runLoop, int64_t id)
    : m_runLoop(runLoop)
    , m_id(id)
{
}

NRunLoopTimer& NRunLoopTimer::operator=(NRunLoopTimer&& other) noexcept
{
    if (this != &other) {
        // The timer held so far must go first; overwriting its id would leave it registered with
        // no handle to cancel it.
        cancel();
        m_runLoop = std::move(other.m_runLoop);
        m_id = std::exchange(other.m_id, -1);
    }
    return *this;
}

void NRunLoopTimer::cancel()
{
    // Ids from 0 up count as timers; -1 marks an empty handle, so a repeated cancel does nothing.
    if (m_runLoop && m_id >= 0)
        m_runLoop->removeTimer(m_id);
    m_runLoop = nullptr;
    m_id = -1;
}

void NSelector::performOnRunLoop(NSelector* selector, NRunLoop* runLoop, bool wait)
{
    if (runLoop != nullptr)
        runLoop->performSelector(selector, wait);
    else
        NSelector::performOnMainThread(selector, wait);
}

void NSelector::performAfterDelayOnRunLoop(NSelector* selector, NRunLoop* runLoop, double seconds)
{
    if (runLoop != nullptr)
        runLoop->performSelectorAfterDelay(selector, seconds);
    else
        NSelector::performAfterDelay(selector, seconds);
}
