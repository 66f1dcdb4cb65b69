// An event of an object: the selectors of its subscribers, performed in order.
// Not locked by itself: the owning object guards it or uses it on one thread.
#pragma once

#include <cstddef>
#include <vector>

#include "CvShared/NSelector.h"

template <class... Args> class NSelectorList {
public:
    NSelectorList() = default;
    NSelectorList(const NSelectorList&) = delete;
    NSelectorList& operator=(const NSelectorList&) = delete;
    ~NSelectorList() { destroy(); }

    template <class T> void add(T* target, void (T::*method)(Args...))
    {
        m_entries.push_back({ new NMemberSelector<T, Args...>(target, method), false });
    }

    // Performs every selector in order. Selectors appended meanwhile run in this firing too;
    // selectors removed meanwhile stay alive until the firing ends and are not called.
    void invokeAll(Args... args)
    {
        ++m_firingDepth;
        for (size_t i = 0; i < m_entries.size(); ++i) {
            if (m_entries[i].removed)
                continue;
            m_entries[i].selector->perform(args...);
        }
        if (--m_firingDepth == 0 && m_hasRemovals)
            sweep();
    }

    void removeTarget(const void* target)
    {
        for (Entry& entry : m_entries) {
            if (!entry.removed && entry.selector->isTarget(target))
                markRemoved(entry);
        }
        if (m_firingDepth == 0)
            sweep();
    }

    void removeAll()
    {
        for (Entry& entry : m_entries)
            markRemoved(entry);
        if (m_firingDepth == 0)
            sweep();
    }

    // Keeps every target alive while the list is performed on another thread.
    void retainTargets()
    {
        for (Entry& entry : m_entries) {
            if (!entry.removed)
                entry.selector->retainTarget();
        }
    }
    void releaseTargets()
    {
        for (Entry& entry : m_entries) {
            if (!entry.removed)
                entry.selector->releaseTarget();
        }
    }

    size_t count() const
    {
        size_t live = 0;
        for (const Entry& entry : m_entries)
            live += entry.removed ? 0 : 1;
        return live;
    }

    void destroy()
    {
        for (Entry& entry : m_entries)
            delete entry.selector;
        m_entries.clear();
    }

private:
    struct Entry {
        NSelectorFor<Args...>* selector; // owned outright, never reference counted
        bool removed;
    };

    void markRemoved(Entry& entry)
    {
        entry.removed = true;
        m_hasRemovals = true;
    }

    void sweep()
    {
        size_t kept = 0;
        for (Entry& entry : m_entries) {
            if (entry.removed)
                delete entry.selector;
            else
                m_entries[kept++] = entry;
        }
        m_entries.resize(kept);
        m_hasRemovals = false;
    }

    std::vector<Entry> m_entries;
    int m_firingDepth = 0;
    bool m_hasRemovals = false;
};
