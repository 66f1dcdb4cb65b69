// The main-thread dispatcher of programs without a run loop on the main thread: a locked queue
// that the main thread drains.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "CvShared/NMainThread.h"

class NMainThreadQueue final : public NMainThreadDispatcher {
    N_CLASS_NAME(NMainThreadQueue)
public:
    N_QUERY_INTERFACE(NMainThreadDispatcher)

    void perform(NObjectExecutor* executor, bool wait) override;
    void performAfterDelay(NObjectExecutor* executor, double seconds) override;

    // Runs, on the calling (main) thread, everything due now; returns how many ran.
    size_t runPending();
    // Runs work as it comes due until the time-out has passed; a negative time-out waits for
    // one item at least. Returns how many ran.
    size_t runFor(double seconds);
    // Whether work is queued, due or not.
    bool hasQueuedWork() const;

private:
    struct Item {
        NSmartPtr<NObjectExecutor> executor;
        double due;
        uint64_t sequence;
        bool* done; // set under the lock when a waiting caller's item has run
    };

    bool takeDue(Item& item);

    mutable std::mutex m_mutex;
    std::condition_variable m_queued;
    std::condition_variable m_finished;
    std::vector<Item> m_items;
    uint64_t m_sequence = 0;
};
