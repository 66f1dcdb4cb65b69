// What a run loop can watch: a descriptor its poller waits on, or an object it asks itself
// in every iteration.
#pragma once

#include <cstdint>

#include "CvShared/core/NObject.h"
#include "CvShared/core/NSelectorList.h"
#include "CvShared/threads/NSync.h"

// The common id of every source; asked for with queryInterface.
class MRunLoopSource : public virtual MObject {
    N_CLASS_NAME(MRunLoopSource)
};

// A source that the run loop's poller watches through its descriptor.
class MRunLoopSourceNative : public virtual MRunLoopSource {
    N_CLASS_NAME(MRunLoopSourceNative)
public:
    virtual int32_t descriptor() const = 0;
};

// Readiness values that poll answers.
inline constexpr int32_t kNRunLoopEventRead = 1;
inline constexpr int32_t kNRunLoopEventWrite = 2;
inline constexpr int32_t kNRunLoopEventError = 4;
inline constexpr int32_t kNRunLoopEventEnd = 8;

// A source that the run loop polls itself. Run loops put a callback on its wake list while they
// watch it; the source performs the list whenever its readiness may have changed, so that a
// sleeping loop wakes and polls again.
class MRunLoopSourcePoll : public virtual MRunLoopSource {
    N_CLASS_NAME(MRunLoopSourcePoll)
public:
    // Event kind 1 read, 2 write; 0 means not ready.
    virtual int32_t poll(int32_t eventKind) = 0;

    template <class T> void addWakeCallback(T* target, void (T::*method)())
    {
        NRecursiveLock lock(m_wakeMutex);
        m_wakeList.add(target, method);
    }
    void removeWakeCallbacks(const void* target)
    {
        NRecursiveLock lock(m_wakeMutex);
        m_wakeList.removeTarget(target);
    }
    size_t wakeCallbackCount() const
    {
        NRecursiveLock lock(m_wakeMutex);
        return m_wakeList.count();
    }
    // Callable from any thread. The callbacks run under the list's own lock, so they must only
    // signal (wake a poller) and never wait for a lock that is held around add or remove.
    void performWakeList()
    {
        NRecursiveLock lock(m_wakeMutex);
        m_wakeList.invokeAll();
    }

private:
    mutable NRecursiveMutex m_wakeMutex;
    NSelectorList<> m_wakeList;
};
