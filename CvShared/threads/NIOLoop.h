// The run loop over the socket poller. Work posted from other threads goes into the loop's
// lists under its mutex and wakes the poller; the mutex is released around every callback
// and every blocking wait.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>

#include "CvShared/sockets/NSocketAddressResolver.h"
#include "CvShared/threads/NRunLoop.h"
#include "CvShared/threads/NSocketPoll.h"
#include "CvShared/threads/NSync.h"

// A singly linked list whose nodes are recycled, so that a steady state allocates nothing.
// New entries go to the front: a walk visits the most recently added entry first.
template <class Entry> class NIOLoopList {
public:
    struct Node {
        Entry entry;
        Node* next;
    };

    NIOLoopList() = default;
    NIOLoopList(const NIOLoopList&) = delete;
    NIOLoopList& operator=(const NIOLoopList&) = delete;
    ~NIOLoopList()
    {
        freeChain(m_head);
        freeChain(m_free);
    }

    Node* head() const { return m_head; }
    size_t count() const { return m_count; }
    bool empty() const { return m_count == 0; }

    Entry& pushFront(Entry entry)
    {
        Node* node = m_free;
        if (node != nullptr) {
            m_free = node->next;
            node->entry = std::move(entry);
        } else {
            node = new Node { std::move(entry), nullptr };
        }
        node->next = m_head;
        m_head = node;
        ++m_count;
        return node->entry;
    }

    // Unlinks the node, releases what its entry holds and keeps the node for reuse.
    bool remove(Node* node)
    {
        for (Node** link = &m_head; *link != nullptr; link = &(*link)->next) {
            if (*link == node) {
                *link = node->next;
                --m_count;
                Entry released = std::move(node->entry);
                node->entry = Entry {};
                node->next = m_free;
                m_free = node;
                return true;
            }
        }
        return false;
    }

    template <class Predicate> Node* find(Predicate predicate) const
    {
        for (Node* node = m_head; node != nullptr; node = node->next) {
            if (predicate(node->entry))
                return node;
        }
        return nullptr;
    }

private:
    static void freeChain(Node* node)
    {
        while (node != nullptr)
            delete std::exchange(node, node->next);
    }

    Node* m_head = nullptr;
    Node* m_free = nullptr;
    size_t m_count = 0;
};

class NIOLoop final : public NRunLoop {
    N_CLASS_NAME(NIOLoop)
public:
    N_QUERY_INTERFACE(NRunLoop)

    NIOLoop();

    int32_t runForInterval(double seconds) override;
    int32_t run() override;
    void stop() override;
    void performSelector(NSelector* selector, bool wait) override;
    void performSelectorAfterDelay(NSelector* selector, double seconds) override;
    void cancelSelectorsForTarget(const void* target) override;
    uint64_t sourceCount() override;
    int32_t addSource(MRunLoopSource* source, NRunLoopSourceSelector* selector, int32_t kind, const char* tag) override;
    int32_t removeSource(MRunLoopSource* source, int32_t kind) override;
    uint64_t timerCount() override;
    NRunLoopTimer addTimer(NRunLoopTimerSelector* selector, bool repeats, const char* tag, double seconds) override;
    void removeTimer(int64_t id) override;
    int64_t resolveHost(NString* host, NRunLoopResolveSelector* selector, const char* tag) override;
    void cancelResolve(int64_t id) override;
    void dumpDebugInfo() override;

    bool isStopped() const { return m_stopped.load(std::memory_order_acquire); }

    // For a loop that another event loop drives: it watches the wait descriptor (readable while
    // sources are ready or work was added) and calls runPending when it turns readable or when the
    // next work falls due. -1 when the poller has no such descriptor.
    int waitDescriptor() const { return m_poller->waitDescriptor(); }
    // One pass over what is ready now: sources, queued selectors and due timers; never blocks.
    // Answers 0, or the poller's failure.
    int32_t runPending();
    // Microseconds until a timer or delayed selector falls due or polled sources need a look
    // (0 when due now); -1 when nothing but the wait descriptor can bring work.
    int64_t microsecondsUntilNextWork();

protected:
    ~NIOLoop() override;

private:
    struct NativeEntry {
        NSmartPtr<MRunLoopSourceNative> source;
        NSmartPtr<NRunLoopSourceSelector> selector;
        int32_t kind = 0;
        const char* tag = nullptr;
    };
    struct PollEntry {
        NSmartPtr<MRunLoopSourcePoll> source;
        NSmartPtr<NRunLoopSourceSelector> selector;
        int32_t kind = 0;
        const char* tag = nullptr;
        bool visited = false;
    };
    // A timer, or a delayed selector (id -1) whose target the entry keeps alive.
    struct TimerEntry {
        int64_t id = -1;
        NSmartPtr<NRunLoopTimerSelector> timerSelector;
        NSmartPtr<NSelector> delayedSelector;
        bool repeats = false;
        double fireTime = 0; // monotonic seconds
        double interval = 0;
        const char* tag = nullptr;
    };

    struct ResolveEntry {
        int64_t id = -1;
        NSmartPtr<NRunLoopResolveSelector> selector;
        NSmartPtr<NSocketAddressResolver> resolver;
        const char* tag = nullptr;
    };

    int32_t addNativeSource(
        MRunLoopSourceNative* source, NRunLoopSourceSelector* selector, int32_t kind, const char* tag);
    int32_t addPollSource(MRunLoopSourcePoll* source, NRunLoopSourceSelector* selector, int32_t kind, const char* tag);
    int32_t removeNativeSource(MRunLoopSourceNative* source, int32_t kind);
    int32_t removePollSource(MRunLoopSourcePoll* source, int32_t kind);
    void removeTimerNode(NIOLoopList<TimerEntry>::Node* node);
    void wakeFromSource();
    void removeResolutionNode(NIOLoopList<ResolveEntry>::Node* node);
    // On the resolver's thread: carries the result over to the loop's thread.
    void onResolved(NSocketAddressResolver* resolver, NString* host, NArray* addresses);
    void completeResolution(NSocketAddressResolver* resolver, NString* host, NArray* addresses);

    int64_t waitTimeout(int64_t deadline, bool endless) const;
    int64_t untilNextWork(double now) const;
    // Waits (unlocked) for at most the time-out, then handles what it found; the poller's result.
    int32_t runPass(NRecursiveLock& lock, int64_t timeoutMicroseconds);
    void dispatchNative(NRecursiveLock& lock, MRunLoopSourceNative* source, int32_t kind, uint32_t bits);
    bool pollSources(NRecursiveLock& lock);
    void runQueuedSelectors(NRecursiveLock& lock);
    void fireDueTimers(NRecursiveLock& lock);

    NRecursiveMutex m_mutex;
    std::atomic<bool> m_stopped { false };
    NSmartPtr<NSocketPoll> m_poller;
    NIOLoopList<NativeEntry> m_nativeSources;
    NIOLoopList<PollEntry> m_pollSources;
    NIOLoopList<TimerEntry> m_timers;
    int64_t m_nextTimerId = 0;
    std::deque<NSmartPtr<NSelector>> m_queuedSelectors;
    int64_t m_nextResolveId = 0;
    NIOLoopList<ResolveEntry> m_resolutions;
};
