/*
 * Holds the state a thread shares with those that control it: the cancelled and finished flags,
 * the cancel handlers and the dictionary with its run loop. Cancellation is cooperative: cancel
 * sets the flag, stops the run loop and calls the handlers, and the thread's own code must look at
 * the flag to end. One recursive mutex guards the flags and the handler list, and it is let go
 * before foreign code is called.
 */
#include "CvShared/threads/NThread.h"

#include <algorithm>
#include <atomic>

#include "CvShared/core/NDictionary.h"
#include "CvShared/text/NString.h"
#include "CvShared/threads/NMainThread.h"
#include "CvShared/threads/NRunLoop.h"

namespace {
constexpr size_t kInitialCancelHandlerCapacity = 8;
std::atomic<void (*)()> gEndHook { nullptr };
} // namespace

void NThread::setEndHook(void (*hook)())
{
    gEndHook.store(hook, std::memory_order_release);
}

void NThread::runEndHook()
{
    // Loaded once, so that a hook cleared meanwhile cannot turn null between the test and the
    // call.
    if (void (*hook)() = gEndHook.load(std::memory_order_acquire))
        hook();
}

NThread::NThread(const char* name)
    : m_threadDictionary(NMutableDictionary::dictionary())
    , m_name(name)
{
    m_cancelHandlers.reserve(kInitialCancelHandlerCapacity);
}

NThread::~NThread()
{
    // The list holds plain pointers; references taken by addCancelHandler and not yet given back
    // are released here.
    for (MCancellable* handler : m_cancelHandlers)
        MObject::release(handler);
}

int32_t NThread::setPriority(int32_t)
{
    return kNResultNotImplemented;
}

// The name never changes after creation, so reading it needs no lock.
const char* NThread::name() const
{
    return m_name;
}

void NThread::setCurrentThreadName(const char*)
{
}

void NThread::lock()
{
    m_mutex.lock();
}

void NThread::unlock()
{
    m_mutex.unlock();
}

void NThread::addCancelHandler(MCancellable* handler)
{
    if (handler == nullptr)
        return;
    NRecursiveLock lock(m_mutex);
    MObject::retain(handler);
    m_cancelHandlers.push_back(handler);
}

void NThread::removeCancelHandler(MCancellable* handler)
{
    NRecursiveLock lock(m_mutex);
    // Removes one entry only: a handler added twice is called twice and needs two removals.
    auto found = std::find(m_cancelHandlers.begin(), m_cancelHandlers.end(), handler);
    if (found == m_cancelHandlers.end())
        return;
    m_cancelHandlers.erase(found);
    // The release may destroy the handler, so its destructor runs without this mutex.
    lock.unlock();
    MObject::release(handler);
}

void NThread::cancel()
{
    NRecursiveLock lock(m_mutex);
    // Set before the handlers run, so that a sleeper they wake already finds the flag set.
    m_cancelled = true;
    NSmartPtr<NRunLoop> loop = runLoop();
    // Held for the calls, so that an owner removing its handler meanwhile cannot free it under us.
    std::vector<NSmartPtr<MCancellable>> handlers(m_cancelHandlers.begin(), m_cancelHandlers.end());
    lock.unlock();

    if (loop)
        loop->stop();
    for (MCancellable* handler : handlers)
        handler->cancel();
}

NSmartPtr<NMutableDictionary> NThread::threadDictionary() const
{
    NRecursiveLock lock(m_mutex);
    return m_threadDictionary;
}

NString* NThread::runLoopKey()
{
    return NSTR("--runloop--");
}

NSmartPtr<NRunLoop> NThread::runLoop() const
{
    return m_threadDictionary->objectForKey(runLoopKey()).as<NRunLoop>();
}

const char* NThread::currentThreadName()
{
    NSmartPtr<NThread> thread = currentThread();
    return thread ? thread->name() : "Main";
}

bool NThread::isCurrentThreadCancelled()
{
    NSmartPtr<NThread> thread = currentThread();
    return thread && isCancelled(thread);
}

bool NThread::isCancelled(NThread* thread)
{
    NRecursiveLock lock(thread->m_mutex);
    return thread->m_cancelled;
}

bool NThread::isFinished(NThread* thread)
{
    NRecursiveLock lock(thread->m_mutex);
    return thread->m_finished;
}

void NThread::setFinished(NThread* thread)
{
    NRecursiveLock lock(thread->m_mutex);
    thread->m_finished = true;
}

bool NThread::isMainThread()
{
    return NMainThreadDispatcher::isMainThread();
}
