// An event whose listeners subscribe and leave from any thread. Firing takes a
// snapshot under the list's own mutex and calls the listeners with no lock held, so that a listener
// may call back into the connector (answer a question, cancel) without lock-order inversions.
#pragma once

#include <cstddef>
#include <vector>

#include "CvShared/core/NSelector.h"
#include "CvShared/threads/NSync.h"

template <class... Args> class ZVListenerList {
public:
    ZVListenerList() = default;
    ZVListenerList(const ZVListenerList&) = delete;
    ZVListenerList& operator=(const ZVListenerList&) = delete;

    template <class T> void add(T* target, void (T::*method)(Args...))
    {
        NSmartPtr<NSelectorFor<Args...>> selector = NSelectorMake(target, method);
        NRecursiveLock lock(m_mutex);
        m_selectors.push_back(selector);
    }

    void removeAll()
    {
        std::vector<NSmartPtr<NSelectorFor<Args...>>> dropped;
        NRecursiveLock lock(m_mutex);
        dropped.swap(m_selectors);
    }

    void removeTarget(const void* target)
    {
        NRecursiveLock lock(m_mutex);
        std::erase_if(m_selectors, [target](const auto& selector) { return selector->isTarget(target); });
    }

    size_t count() const
    {
        NRecursiveLock lock(m_mutex);
        return m_selectors.size();
    }

    // The targets are retained for the call, so a listener that leaves meanwhile stays alive.
    void fire(Args... args)
    {
        std::vector<NSmartPtr<NSelectorFor<Args...>>> snapshot;
        {
            NRecursiveLock lock(m_mutex);
            snapshot = m_selectors;
            for (auto& selector : snapshot)
                selector->retainTarget();
        }
        for (auto& selector : snapshot) {
            selector->perform(args...);
            selector->releaseTarget();
        }
    }

private:
    mutable NRecursiveMutex m_mutex;
    std::vector<NSmartPtr<NSelectorFor<Args...>>> m_selectors;
};
