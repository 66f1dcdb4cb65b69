// A thread of the system: a name, a selector it runs once, a per-thread dictionary, and
// cancellation that other threads request and the thread's own code looks at between steps.
// The platform layer supplies the running thread; this class holds the shared state.
#pragma once

#include <cstdint>
#include <vector>

#include "CvShared/core/NObject.h"
#include "CvShared/threads/MCancellable.h"
#include "CvShared/threads/NSync.h"

class NSelector;
class NMutableDictionary;
class NRunLoop;
class NString;

class NThread : public NObject, public MCancellable {
    N_CLASS_NAME(NThread)
public:
    N_QUERY_INTERFACE(NObject, MCancellable)

    virtual NSmartPtr<NSelector> selector() const = 0;
    // Before start the value is remembered and applied once the thread runs. 1 leaves the system's scheduling alone.
    virtual int32_t setPriority(int32_t priority);
    virtual void setSelector(NSelector* selector) = 0;
    // Starts running the selector once; later calls do nothing.
    virtual void start() = 0;
    // The name given at creation; the text belongs to the creator.
    virtual const char* name() const;
    // Names the calling thread (a thread can only name itself).
    virtual void setCurrentThreadName(const char* name);
    // The thread's own dictionary, free for its users; other threads touch it only between lock and unlock.
    virtual NSmartPtr<NMutableDictionary> threadDictionary() const;
    virtual void lock();
    virtual void unlock();
    // Waits until the thread has ended; a thread that ended by itself (or was joined) is not waited for.
    virtual void join() = 0;
    // Handlers are called by cancel, in the order added; their owners remove them when done.
    virtual void addCancelHandler(MCancellable* handler);
    virtual void removeCancelHandler(MCancellable* handler);
    // Sets the cancelled flag for good, stops the thread's run loop and calls the cancel handlers.
    void cancel() override;

    // A new thread running the selector, not started. A registered thread keeps the selector's
    // target alive while it runs and is awaited by the class registry at exit.
    static NSmartPtr<NThread> threadWithSelector(NSelector* selector, const char* name, bool registered);
    // The calling thread's NThread; null on threads not started through NThread, the main thread among them.
    static NSmartPtr<NThread> currentThread();
    // "Main" on a thread without an NThread.
    static const char* currentThreadName();
    static bool isCurrentThreadCancelled();
    static bool isCancelled(NThread* thread);
    static bool isFinished(NThread* thread);
    static void setFinished(NThread* thread);
    static bool isMainThread();
    static void sleepForInterval(double seconds);
    // Runs on every NThread as its work ends, before the registry stops awaiting it: a library frees its
    // per-thread state here, which the thread's own exit (racing the process's) may otherwise leave behind.
    static void setEndHook(void (*hook)());
    static void runEndHook();

    // The thread dictionary's key for the thread's run loop; cancelling the thread stops that loop.
    static NString* runLoopKey();

protected:
    explicit NThread(const char* name);
    ~NThread() override;

    mutable NRecursiveMutex m_mutex;

private:
    NSmartPtr<NRunLoop> runLoop() const;

    NSmartPtr<NMutableDictionary> m_threadDictionary;
    bool m_cancelled = false;
    bool m_finished = false;
    const char* m_name;
    std::vector<MCancellable*> m_cancelHandlers;
};
