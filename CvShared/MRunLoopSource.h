// What a run loop can watch: sources with an operating-system descriptor, which the loop's
// poller watches, and sources without one, which the loop asks for readiness itself.
#pragma once

#include <cstdint>
#include <mutex>

#include "CvShared/NObject.h"
#include "CvShared/NSelectorList.h"

// The common id of every run-loop source; asked for with queryInterface.
class MRunLoopSource : public virtual MObject {
    N_CLASS_NAME(MRunLoopSource)
};

class MRunLoopSourceNative : public virtual MRunLoopSource {
    N_CLASS_NAME(MRunLoopSourceNative)
public:
    // The descriptor the poller watches; -1 when the source has none (closed).
    virtual int32_t descriptor() const = 0;
};

// A source without a descriptor. Its wake list lets sleeping loops know that its readiness
// may have changed; the source calls wakeAll from any thread.
class MRunLoopSourcePoll : public virtual MRunLoopSource {
    N_CLASS_NAME(MRunLoopSourcePoll)
public:
    // Readiness for the event kind (1 read, 2 write): 0 when not ready; any other value is
    // handed to the loop's selector.
    virtual int32_t poll(int32_t kind) = 0;

    template <class T> void addWakeCallback(T* target, void (T::*method)())
    {
        std::lock_guard lock(m_wakeMutex);
        m_wakeList.add(target, method);
    }
    void removeWakeCallbacks(const void* target)
    {
        std::lock_guard lock(m_wakeMutex);
        m_wakeList.removeTarget(target);
    }
    size_t wakeCallbackCount() const
    {
        std::lock_guard lock(m_wakeMutex);
        return m_wakeList.count();
    }
    // The lock is held while the callbacks run, so a watcher that removes its callback
    // never has it called afterwards.
    void wakeAll()
    {
        std::lock_guard lock(m_wakeMutex);
        m_wakeList.invokeAll();
    }

private:
    mutable std::recursive_mutex m_wakeMutex;
    NSelectorList<> m_wakeList;
};
