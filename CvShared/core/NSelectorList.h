// An event of an object: the selectors of its subscribers, performed in order.
// Not locked by itself: the owning object guards it or uses it on one thread.
#pragma once

#include <cstddef>
#include <vector>

#include "CvShared/core/NSelector.h"

template <class... Args> class NSelectorList {
public:
    NSelectorList() = default;
    NSelectorList(const NSelectorList&) = delete;
    NSelectorList& operator=(const NSelectorList&) = delete;
    ~NSelectorList() { destroy(); }

    template <class T> void add(T* target, void (T::*method)(Args...))
    {
        m_entries.push_back({ new NMemberSelector<T, Args...>(target, method), false, 0 });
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

    // Keeps every target alive while the list is performed on another thread. The release goes to the
    // entries that were held, removed meanwhile or not: a target that unsubscribes while a firing is
    // queued (a cancel from another thread) is let go all the same, and one added meanwhile was never held.
    void retainTargets()
    {
        for (Entry& entry : m_entries) {
            if (!entry.removed) {
                entry.selector->retainTarget();
                ++entry.held;
            }
        }
    }
    void releaseTargets()
    {
        // As a firing: a target that ends here and unsubscribes only marks its entry.
        ++m_firingDepth;
        for (size_t i = 0; i < m_entries.size(); ++i) {
            if (m_entries[i].held > 0) {
                --m_entries[i].held;
                m_entries[i].selector->releaseTarget();
            }
        }
        if (--m_firingDepth == 0 && m_hasRemovals)
            sweep();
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
        // Emptied first: a target let go here may unsubscribe from this list as it ends.
        std::vector<Entry> entries;
        entries.swap(m_entries);
        m_hasRemovals = false;
        for (Entry& entry : entries) {
            for (; entry.held > 0; --entry.held)
                entry.selector->releaseTarget();
            delete entry.selector;
        }
    }

private:
    struct Entry {
        NSelectorFor<Args...>* selector; // owned outright, never reference counted
        bool removed;
        int held; // retainTargets calls not yet matched by releaseTargets
    };

    void markRemoved(Entry& entry)
    {
        entry.removed = true;
        m_hasRemovals = true;
    }

    // A removed entry still held stays, never called, until its release.
    void sweep()
    {
        size_t kept = 0;
        bool removalsLeft = false;
        for (Entry& entry : m_entries) {
            if (entry.removed && entry.held == 0) {
                delete entry.selector;
            } else {
                removalsLeft = removalsLeft || entry.removed;
                m_entries[kept++] = entry;
            }
        }
        m_entries.resize(kept);
        m_hasRemovals = removalsLeft;
    }

    std::vector<Entry> m_entries;
    int m_firingDepth = 0;
    bool m_hasRemovals = false;
};
