#include "CvShared/NMainThreadQueue.h"

#include <algorithm>

#include "CvShared/NClassFactory.h"
#include "CvShared/NSync.h"

N_REGISTER_CLASS(NMainThreadQueue, NMainThreadDispatcher)

void NMainThreadQueue::perform(NObjectExecutor* executor, bool wait)
{
    std::unique_lock lock(m_mutex);
    bool done = false;
    m_items.push_back({executor, NMonotonicSeconds(), m_sequence++, wait ? &done : nullptr});
    m_queued.notify_all();
    if (wait)
        m_finished.wait(lock, [&] { return done; });
}

void NMainThreadQueue::performAfterDelay(NObjectExecutor* executor, double seconds)
{
    std::lock_guard lock(m_mutex);
    m_items.push_back({executor, NMonotonicSeconds() + std::max(seconds, 0.0), m_sequence++, nullptr});
    m_queued.notify_all();
}

// Takes the earliest due item, in due-time order and then queueing order.
bool NMainThreadQueue::takeDue(Item& item)
{
    double now = NMonotonicSeconds();
    auto best = m_items.end();
    for (auto it = m_items.begin(); it != m_items.end(); ++it) {
        if (it->due > now)
            continue;
        if (best == m_items.end() || it->due < best->due || (it->due == best->due && it->sequence < best->sequence))
            best = it;
    }
    if (best == m_items.end())
        return false;
    item = std::move(*best);
    m_items.erase(best);
    return true;
}

size_t NMainThreadQueue::runPending()
{
    size_t ran = 0;
    // Work queued by the work itself waits for the next call, so a 0 s perform never runs
    // inside the call that queued it.
    uint64_t limit;
    {
        std::lock_guard lock(m_mutex);
        limit = m_sequence;
    }
    for (;;) {
        Item item;
        {
            std::lock_guard lock(m_mutex);
            if (!takeDue(item))
                break;
            if (item.sequence >= limit) {
                m_items.push_back(std::move(item));
                break;
            }
        }
        item.executor->perform();
        ++ran;
        if (item.done != nullptr) {
            std::lock_guard lock(m_mutex);
            *item.done = true;
            m_finished.notify_all();
        }
    }
    return ran;
}

size_t NMainThreadQueue::runFor(double seconds)
{
    double deadline = NMonotonicSeconds() + seconds;
    size_t ran = 0;
    for (;;) {
        ran += runPending();
        if (seconds < 0 && ran > 0)
            return ran;
        std::unique_lock lock(m_mutex);
        double now = NMonotonicSeconds();
        if (seconds >= 0 && now >= deadline)
            return ran;
        double wakeAt = seconds >= 0 ? deadline : now + 3600.0;
        for (const Item& item : m_items)
            wakeAt = std::min(wakeAt, item.due);
        if (wakeAt > now)
            condWaitSeconds(m_queued, lock, wakeAt - now);
    }
}

bool NMainThreadQueue::hasQueuedWork() const
{
    std::lock_guard lock(m_mutex);
    return !m_items.empty();
}
