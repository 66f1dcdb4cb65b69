/*
 * Runs an event loop in passes: each waits on the poller, then serves ready descriptors, polled
 * sources, queued selectors and due timers, in that order. One recursive mutex guards all the
 * lists; it is released around the callbacks and around a wait that can block, so callbacks and
 * other threads may add or remove work at any of these points. For that reason entries are looked
 * up again after a callback, and targets are retained while one runs. Work added from elsewhere
 * calls the poller's wakeUp to cut a sleep short. Host lookups come back as queued selectors and
 * so end in a pass as well.
 */
#include "CvShared/threads/NIOLoop.h"

#include <cmath>
#include <vector>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"

N_REGISTER_CLASS(NIOLoop, NRunLoop)

namespace {

constexpr const char* kTag = "NIOLoop";
// The most events one pass takes. Under runForInterval a pass that found events is followed by one
// that does not block, so a larger burst is worked off without sleeping in between.
constexpr size_t kEventCapacity = 64;
constexpr int64_t kLongestWaitMicroseconds = 60'000'000;
// How often a loop looks at its polled sources, and the sleep of a poller that cannot be woken.
constexpr int64_t kPollIntervalMicroseconds = 10'000;

// Everything other than read maps to read, so callers pass one of the two kinds and nothing else.
int32_t otherKind(int32_t kind)
{
    return kind == kNRunLoopKindRead ? kNRunLoopKindWrite : kNRunLoopKindRead;
}

} // namespace

NIOLoop::NIOLoop()
    : m_poller(NSocketPoll::create())
{
}

NIOLoop::~NIOLoop()
{
    // Every selector still queued holds a retain on its target from performSelector; without this
    // release the target would never be let go.
    for (auto& selector : m_queuedSelectors)
        selector->releaseTarget();
    m_queuedSelectors.clear();
    while (auto* node = m_resolutions.head())
        removeResolutionNode(node);
    while (auto* node = m_timers.head())
        removeTimerNode(node);
    while (auto* node = m_pollSources.head()) {
        // A source can outlive the loop, and its wake list would then call into a destroyed
        // object.
        node->entry.source->removeWakeCallbacks(this);
        m_pollSources.remove(node);
    }
    // The poller goes with the loop, and its registrations with it.
    while (auto* node = m_nativeSources.head())
        m_nativeSources.remove(node);
}

// The negative time means no limit. The stop afterwards also applies when a failed poll ended the
// run, and nothing here clears m_stopped, so a loop is good for one run; runForInterval alone
// leaves it usable.
int32_t NIOLoop::run()
{
    int32_t result = runForInterval(-1.0);
    stop();
    return result;
}

int32_t NIOLoop::runForInterval(double seconds)
{
    NRecursiveLock lock(m_mutex);
    if (isStopped())
        return kNResultOK;
    int64_t interval = static_cast<int64_t>(seconds * 1000000.0);
    int64_t start = static_cast<int64_t>(NMonotonicSeconds() * 1000000.0);
    int64_t deadline = start + interval;
    // Anything below one microsecond counts as endless, zero included: 0.5 seconds gives an
    // interval of 500000, while 0 and -1.0 both run until stop or a failed poll.
    bool endless = interval < 1;
    // After a wait that found events the next one does not block, so that everything ready
    // is handled before the loop sleeps.
    bool nonBlocking = true;
    int32_t result = kNResultSocketEmpty;
    for (;;) {
        result = runPass(lock, nonBlocking ? 0 : waitTimeout(deadline, endless));
        nonBlocking = result == kNResultOK;
        if (result != kNResultOK && result != kNResultSocketEmpty)
            break;
        // Checked after the pass, so even a very short run makes one. The answer is that of the
        // last pass, and a run whose time is up commonly returns kNResultSocketEmpty.
        if (!endless && static_cast<int64_t>(NMonotonicSeconds() * 1000000.0) - start > interval)
            break;
        if (isStopped())
            break;
    }
    return result;
}

int32_t NIOLoop::runPending()
{
    NRecursiveLock lock(m_mutex);
    if (isStopped())
        return kNResultOK;
    // A pass that found no source ready still ran queued work and timers: only a failed poll is news.
    int32_t result = runPass(lock, 0);
    return result == kNResultSocketEmpty ? kNResultOK : result;
}

// Called with the mutex held through the given lock, and returns with it held. A failed poll
// returns before any selector or timer has run.
int32_t NIOLoop::runPass(NRecursiveLock& lock, int64_t timeoutMicroseconds)
{
    NSocketPollEvent events[kEventCapacity];
    int64_t count = 0;
    int32_t result = kNResultSocketEmpty;
    if (timeoutMicroseconds == 0) {
        result = m_poller->waitForEvents(events, kEventCapacity, &count, 0);
    } else {
        // Released for the sleep, or no other thread could add work or stop the loop until the
        // wait ended. Registrations may change meanwhile, so the source pointers that come back
        // serve as keys for dispatchNative to look up.
        lock.unlock();
        result = m_poller->waitForEvents(events, kEventCapacity, &count, timeoutMicroseconds);
        lock.lock();
    }
    if (result != kNResultOK && result != kNResultSocketEmpty) {
        NLog(kTag, nullptr, kNLogDebug, "poll %s failed!", m_poller->className());
        return result;
    }
    for (int64_t i = 0; i < count; ++i) {
        auto* source = static_cast<MRunLoopSourceNative*>(events[i].source);
        if (events[i].events & kNSocketPollRead)
            dispatchNative(lock, source, kNRunLoopKindRead, events[i].events);
        // The read callback may just have removed the write registration; dispatchNative then
        // finds no entry and only logs.
        if (events[i].events & kNSocketPollWrite)
            dispatchNative(lock, source, kNRunLoopKindWrite, events[i].events);
    }
    pollSources(lock);
    // Selectors queued by source callbacks still run in this pass, while those queued by a timer
    // wait for the next. waitTimeout does not look at the queue, so it is the wakeUp in
    // performSelector that keeps the loop from sleeping on them.
    runQueuedSelectors(lock);
    fireDueTimers(lock);
    return result;
}

// Tells how long the loop may be left alone before it needs another pass. -1 means that it is
// stopped or has neither timers nor polled sources; queued selectors and native sources are not
// considered.
int64_t NIOLoop::microsecondsUntilNextWork()
{
    NRecursiveLock lock(m_mutex);
    if (isStopped())
        return -1;
    if (m_timers.empty() && m_pollSources.empty())
        return -1;
    return untilNextWork(NMonotonicSeconds());
}

// The timers are in no order of time, so all are looked at. With a polled source and a timer due
// in 2.5 ms the value goes from 60000000 to 10000 to 2500 microseconds; an overdue timer gives a
// negative value, which ends as 0.
int64_t NIOLoop::untilNextWork(double now) const
{
    int64_t timeout = kLongestWaitMicroseconds;
    if (!m_pollSources.empty())
        timeout = std::min(timeout, kPollIntervalMicroseconds);
    for (auto* node = m_timers.head(); node != nullptr; node = node->next) {
        // Rounded up: a timer never fires before its time.
        auto untilDue = static_cast<int64_t>(std::ceil((node->entry.fireTime - now) * 1000000.0));
        timeout = std::min(timeout, untilDue);
    }
    return std::max<int64_t>(timeout, 0);
}

// Sleeps until the next real deadline: the end of the run, the earliest timer, or the next
// look at polled sources. Nothing else wakes an idle loop; other threads wake it when they
// add work.
int64_t NIOLoop::waitTimeout(int64_t deadline, bool endless) const
{
    // No other thread can end this poller's sleep, so short naps stand in for wake-ups. The
    // deadline is not consulted here, and a timed run may end up to one nap late.
    if (!m_poller->canWakeUp())
        return kPollIntervalMicroseconds;
    double now = NMonotonicSeconds();
    int64_t timeout = untilNextWork(now);
    if (!endless)
        timeout = std::min(timeout, deadline - static_cast<int64_t>(now * 1000000.0));
    return std::max<int64_t>(timeout, 0);
}

// Looks the registration up by source and kind, then runs its callback unlocked. The mutex is held
// on entry and again on return.
void NIOLoop::dispatchNative(NRecursiveLock& lock, MRunLoopSourceNative* source, int32_t kind, uint32_t bits)
{
    auto* node = m_nativeSources.find(
        [&](const NativeEntry& entry) { return entry.source.get() == source && entry.kind == kind; });
    if (node == nullptr) {
        NLog(kTag, nullptr, kNLogDebug, "{%p} warn: entry not found for %p", this, source);
        return;
    }
    // Our own references keep both alive when the callback removes its registration.
    NSmartPtr<NRunLoopSourceSelector> selector = node->entry.selector;
    NSmartPtr<MRunLoopSourceNative> held = node->entry.source;
    // The callback learns of an error or the end of the stream along with its kind; a readiness
    // bit for the other kind is left out, since that gets a call of its own.
    int32_t reported = kind | static_cast<int32_t>(bits & (kNSocketPollError | kNSocketPollEndOfStream));
    // The target is retained before the mutex is released, as another thread may drop the
    // registration during the call. It is released before the mutex is taken again, because that
    // release can destroy the target and run its destructor.
    selector->retainTarget();
    lock.unlock();
    selector->perform(held.get(), reported);
    selector->releaseTarget();
    lock.lock();
}

bool NIOLoop::pollSources(NRecursiveLock& lock)
{
    bool hadPollSources = false;
    for (auto* node = m_pollSources.head(); node != nullptr; node = node->next)
        node->entry.visited = false;
    // The list may change while a callback runs: start again from the head after each one,
    // skipping the entries already asked.
    for (auto* node = m_pollSources.head(); node != nullptr;) {
        PollEntry& entry = node->entry;
        if (entry.visited || !entry.source) {
            node = node->next;
            continue;
        }
        hadPollSources = true;
        entry.visited = true;
        // The source is asked with the loop's mutex held; only the callback that follows runs
        // without it.
        int32_t readiness = entry.source->poll(entry.kind);
        if (readiness == 0) {
            node = node->next;
            continue;
        }
        NSmartPtr<NRunLoopSourceSelector> selector = entry.selector;
        NSmartPtr<MRunLoopSourcePoll> held = entry.source;
        selector->retainTarget();
        lock.unlock();
        selector->perform(held.get(), readiness);
        selector->releaseTarget();
        lock.lock();
        // The callback may have removed this very node, so neither it nor its next pointer can be
        // used any more. Entries added meanwhile start unvisited and are asked in this pass too.
        node = m_pollSources.head();
    }
    return hadPollSources;
}

void NIOLoop::runQueuedSelectors(NRecursiveLock& lock)
{
    // Selectors queued by these selectors run in the same pass.
    while (!m_queuedSelectors.empty()) {
        // Once off the queue, the selector is out of reach of stop and cancelSelectorsForTarget,
        // so the retain made when it was queued is released here and only once.
        NSmartPtr<NSelector> selector = std::move(m_queuedSelectors.front());
        m_queuedSelectors.pop_front();
        lock.unlock();
        selector->perform();
        selector->releaseTarget();
        selector = nullptr;
        lock.lock();
    }
}

void NIOLoop::fireDueTimers(NRecursiveLock& lock)
{
    double now = NMonotonicSeconds();
    // Every due entry fires once per pass; a repeating timer's next time (counted from this
    // pass) is never due in the same pass, and work added meanwhile is due after now.
    for (auto* node = m_timers.head(); node != nullptr;) {
        TimerEntry& entry = node->entry;
        // The strict comparison matters: a repeating timer with an interval of 0 gets now as its
        // next time and would otherwise fire again and again in this pass. With now = 10.0 and an
        // interval of 0.1 the next time is 10.1, however late this firing was, so missed ticks are
        // not made up.
        if (!(entry.fireTime < now)) {
            node = node->next;
            continue;
        }
        if (entry.delayedSelector) {
            NSmartPtr<NSelector> selector = entry.delayedSelector;
            // A second retain, because removeTimerNode gives back the one made when the selector
            // was queued and the target must last through the call.
            selector->retainTarget();
            removeTimerNode(node);
            lock.unlock();
            selector->perform();
            selector->releaseTarget();
            selector = nullptr;
        } else {
            NSmartPtr<NRunLoopTimerSelector> selector = entry.timerSelector;
            int64_t id = entry.id;
            // The entry is moved on or removed before the callback, which may itself call
            // removeTimer: that ends a repeating timer, and for a single shot it finds nothing and
            // logs. The id was copied because the entry may be gone by then.
            if (entry.repeats)
                entry.fireTime = now + entry.interval;
            else
                removeTimerNode(node);
            selector->retainTarget();
            lock.unlock();
            selector->perform(this, id);
            selector->releaseTarget();
            selector = nullptr;
        }
        lock.lock();
        node = m_timers.head();
    }
}

// Stops the loop for good and drops the queued selectors unrun. Timers, sources and lookups stay
// registered until they are removed or the loop is destroyed. A second call does nothing.
void NIOLoop::stop()
{
    std::deque<NSmartPtr<NSelector>> dropped;
    {
        NRecursiveLock lock(m_mutex);
        if (isStopped())
            return;
        NLog(kTag, nullptr, kNLogDebug, "stop request for runloop %p", this);
        m_stopped.store(true, std::memory_order_release);
        dropped.swap(m_queuedSelectors);
        m_poller->wakeUp();
    }
    // Released outside the mutex, since the last release of a target can run code that calls back
    // into the loop.
    for (auto& selector : dropped)
        selector->releaseTarget();
}

void NIOLoop::performSelector(NSelector* selector, bool /*wait: the call never waits*/)
{
    NRecursiveLock lock(m_mutex);
    if (isStopped()) {
        NLog(kTag, nullptr, kNLogDebug, "runloop is stopped, ignoring performselector");
        return;
    }
    // Paired with one release in runQueuedSelectors, stop, cancelSelectorsForTarget or the
    // destructor, whichever takes the selector off the queue. The check for a stopped loop and the
    // queueing share one lock, so stop cannot slip in between and miss this selector.
    selector->retainTarget();
    m_queuedSelectors.emplace_back(selector);
    m_poller->wakeUp();
}

void NIOLoop::performSelectorAfterDelay(NSelector* selector, double seconds)
{
    NRecursiveLock lock(m_mutex);
    if (isStopped()) {
        NLog(kTag, nullptr, kNLogDebug, "runloop is stopped, ignoring performselectorafterdelay");
        return;
    }
    // Delayed selectors share the timer list; a set delayedSelector is what tells them from the
    // timers of addTimer. Such an entry owns a retain on its target, which removeTimerNode gives
    // back.
    TimerEntry entry;
    entry.delayedSelector = selector;
    entry.fireTime = NMonotonicSeconds() + seconds;
    selector->retainTarget();
    m_timers.pushFront(std::move(entry));
    m_poller->wakeUp();
}

// Drops the target's queued and delayed selectors; timers from addTimer, sources and lookups are
// not touched. A selector that is already being performed has left the lists, so on another thread
// it may still be running when this returns.
void NIOLoop::cancelSelectorsForTarget(const void* target)
{
    std::vector<NSmartPtr<NSelector>> dropped;
    {
        NRecursiveLock lock(m_mutex);
        while (auto* node = m_timers.find([&](const TimerEntry& entry) {
            return entry.delayedSelector && entry.delayedSelector->isTarget(target);
        }))
            removeTimerNode(node);
        for (auto it = m_queuedSelectors.begin(); it != m_queuedSelectors.end();) {
            if ((*it)->isTarget(target)) {
                dropped.push_back(std::move(*it));
                it = m_queuedSelectors.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& selector : dropped)
        selector->releaseTarget();
}

// Counts registrations, not objects: a source watched for both reading and writing counts twice.
uint64_t NIOLoop::sourceCount()
{
    NRecursiveLock lock(m_mutex);
    return m_nativeSources.count() + m_pollSources.count();
}

int32_t NIOLoop::addSource(MRunLoopSource* source, NRunLoopSourceSelector* selector, int32_t kind, const char* tag)
{
    // Any value other than write is taken as read. removeSource does no such folding, so it must
    // be given the kind that was stored.
    kind = kind == kNRunLoopKindWrite ? kNRunLoopKindWrite : kNRunLoopKindRead;
    if (auto* native = queryInterfaceAs<MRunLoopSourceNative>(source))
        return addNativeSource(native, selector, kind, tag);
    if (auto* polled = queryInterfaceAs<MRunLoopSourcePoll>(source))
        return addPollSource(polled, selector, kind, tag);
    return kNResultInvalidArguments;
}

int32_t NIOLoop::addNativeSource(
    MRunLoopSourceNative* source, NRunLoopSourceSelector* selector, int32_t kind, const char* tag)
{
    NRecursiveLock lock(m_mutex);
    auto matches = [source](int32_t wanted) {
        return
            [source, wanted](const NativeEntry& entry) { return entry.source.get() == source && entry.kind == wanted; };
    };
    if (m_nativeSources.find(matches(kind)) != nullptr)
        return kNResultOK; // the first selector stays
    // The poller keeps one registration per source, so a second kind widens the existing one
    // instead of adding another. The kind itself is passed as the event mask, which ties the
    // kNRunLoopKind values to the poller's bits.
    int32_t result = m_nativeSources.find(matches(otherKind(kind))) != nullptr
        ? m_poller->setSourceEvents(source, kNSocketPollRead | kNSocketPollWrite)
        : m_poller->addSource(source, static_cast<uint32_t>(kind));
    // The entry is stored only once the poller has accepted the source, so a failed add leaves
    // nothing behind.
    if (result < 0)
        return result;
    m_nativeSources.pushFront({ source, selector, kind, tag });
    return kNResultOK;
}

int32_t NIOLoop::addPollSource(
    MRunLoopSourcePoll* source, NRunLoopSourceSelector* selector, int32_t kind, const char* tag)
{
    NRecursiveLock lock(m_mutex);
    if (m_pollSources.find([&](const PollEntry& entry) { return entry.source.get() == source && entry.kind == kind; }))
        return kNResultOK;
    // Asked before the new entry goes in, which would otherwise match itself and leave the source
    // without a wake callback.
    bool watchedAlready = m_pollSources.find([&](const PollEntry& entry) { return entry.source.get() == source; });
    m_pollSources.pushFront({ source, selector, kind, tag, false });
    // One wake callback per source, however many kinds the loop watches.
    if (!watchedAlready)
        source->addWakeCallback(this, &NIOLoop::wakeFromSource);
    // A loop already asleep worked out its wait without this source; waking it brings the short
    // polling interval into effect.
    m_poller->wakeUp();
    return kNResultOK;
}

// Takes no mutex on purpose. Sources call this under the lock of their wake list, while
// addPollSource takes that lock with m_mutex held; locking here would reverse the order and could
// deadlock.
void NIOLoop::wakeFromSource()
{
    if (!isStopped())
        m_poller->wakeUp();
}

int32_t NIOLoop::removeSource(MRunLoopSource* source, int32_t kind)
{
    if (source == nullptr) {
        NLog(kTag, nullptr, kNLogDebug, "trying to remove null source!");
        return kNResultFail;
    }
    if (auto* native = queryInterfaceAs<MRunLoopSourceNative>(source))
        return removeNativeSource(native, kind);
    if (auto* polled = queryInterfaceAs<MRunLoopSourcePoll>(source))
        return removePollSource(polled, kind);
    return kNResultFail;
}

int32_t NIOLoop::removeNativeSource(MRunLoopSourceNative* source, int32_t kind)
{
    NRecursiveLock lock(m_mutex);
    auto* node = m_nativeSources.find(
        [&](const NativeEntry& entry) { return entry.source.get() == source && entry.kind == kind; });
    if (node == nullptr)
        return kNResultFail;
    // If the other kind is still watched, the poller's registration is narrowed to it; otherwise
    // the source leaves the poller. The entry goes even when the poller reports a failure, which
    // is then the answer.
    bool otherWatched = m_nativeSources.find([&](const NativeEntry& entry) {
        return entry.source.get() == source && entry.kind == otherKind(kind);
    }) != nullptr;
    int32_t result = otherWatched ? m_poller->setSourceEvents(source, static_cast<uint32_t>(otherKind(kind)))
                                  : m_poller->removeSource(source);
    if (!m_nativeSources.remove(node))
        NLog(kTag, nullptr, kNLogDebug, "EPIC FAIL");
    if (result < 0)
        NLog(kTag, nullptr, kNLogDebug, "deleteEvent failed!");
    return result;
}

int32_t NIOLoop::removePollSource(MRunLoopSourcePoll* source, int32_t kind)
{
    NRecursiveLock lock(m_mutex);
    auto* node = m_pollSources.find(
        [&](const PollEntry& entry) { return entry.source.get() == source && entry.kind == kind; });
    if (node == nullptr) {
        NLog(kTag, nullptr, kNLogDebug, "failed to find native source %p for event %d", source, kind);
        return kNResultFail;
    }
    // The entry may hold the last reference, and the source is still needed below to take the wake
    // callback off once no kind is left.
    NSmartPtr<MRunLoopSourcePoll> held = node->entry.source;
    if (!m_pollSources.remove(node))
        NLog(kTag, nullptr, kNLogDebug, "EPIC FAIL");
    if (!m_pollSources.find([&](const PollEntry& entry) { return entry.source.get() == source; }))
        held->removeWakeCallbacks(this);
    return kNResultOK;
}

uint64_t NIOLoop::timerCount()
{
    NRecursiveLock lock(m_mutex);
    return m_timers.count();
}

// The same time serves as the first delay and as the interval. Unlike a delayed selector, the
// target is not retained while the timer waits, only during the call.
NRunLoopTimer NIOLoop::addTimer(NRunLoopTimerSelector* selector, bool repeats, const char* tag, double seconds)
{
    NRecursiveLock lock(m_mutex);
    TimerEntry entry;
    entry.id = m_nextTimerId++;
    entry.timerSelector = selector;
    entry.repeats = repeats;
    entry.fireTime = NMonotonicSeconds() + seconds;
    entry.interval = seconds;
    entry.tag = tag;
    // Read before the entry is moved into the list.
    int64_t id = entry.id;
    m_timers.pushFront(std::move(entry));
    m_poller->wakeUp();
    return NRunLoopTimer(this, id);
}

// Expects the mutex to be held, except in the destructor. The selector is copied first because
// removing the node destroys the entry.
void NIOLoop::removeTimerNode(NIOLoopList<TimerEntry>::Node* node)
{
    // A delayed selector's entry kept its target alive since it was queued.
    NSmartPtr<NSelector> delayed = node->entry.delayedSelector;
    if (!m_timers.remove(node))
        NLog(kTag, nullptr, kNLogDebug, "EPIC FAIL");
    if (delayed)
        delayed->releaseTarget();
}

void NIOLoop::removeTimer(int64_t id)
{
    NRecursiveLock lock(m_mutex);
    auto* node = m_timers.find([id](const TimerEntry& entry) { return entry.id == id; });
    if (node == nullptr) {
        NLog(kTag, nullptr, kNLogDebug, "timer entry %d not found", id);
        return;
    }
    removeTimerNode(node);
}

int64_t NIOLoop::resolveHost(NString* host, NRunLoopResolveSelector* selector, const char* tag)
{
    NRecursiveLock lock(m_mutex);
    int64_t id = m_nextResolveId++;
    auto resolver = NSocketAddressResolver::create();
    // The resolver keeps this loop alive until its callback has run.
    resolver->addCallback(this, &NIOLoop::onResolved);
    // Held until removeResolutionNode, which completion, cancelResolve and the destructor all go
    // through. The entry is in the list before the lookup starts, so that its answer can be
    // matched.
    selector->retainTarget();
    m_resolutions.pushFront({ id, selector, resolver, tag });
    // A numeric host needs no name service, so no thread either; its answer still comes on a later
    // pass of this loop, as a looked-up one would.
    if (NSmartPtr<NArray> numeric = NSocketAddressResolver::numericAddresses(host)) {
        NSmartPtr<NString> trimmed = host->stringByTrimmingWhitespace();
        performSelector(
            NSelectorBind(this, &NIOLoop::completeResolution, resolver.get(), trimmed.get(), numeric.get()), false);
        return id;
    }
    resolver->resolveAsync(host);
    return id;
}

// Only queues the answer, so that the caller's selector runs on the thread that runs the loop and
// not on the one that calls this.
void NIOLoop::onResolved(NSocketAddressResolver* resolver, NString* host, NArray* addresses)
{
    performSelector(NSelectorBind(this, &NIOLoop::completeResolution, resolver, host, addresses), false);
}

void NIOLoop::completeResolution(NSocketAddressResolver* resolver, NString* host, NArray* addresses)
{
    NRecursiveLock lock(m_mutex);
    auto* node = m_resolutions.find([resolver](const ResolveEntry& entry) { return entry.resolver.get() == resolver; });
    if (node == nullptr)
        return; // cancelled meanwhile
    NSmartPtr<NRunLoopResolveSelector> selector = node->entry.selector;
    int64_t id = node->entry.id;
    // Removing the node gives back the retain made in resolveHost, so another is needed for the
    // call. As the entry is gone by then, a cancelResolve from inside the callback finds nothing
    // to do.
    selector->retainTarget();
    removeResolutionNode(node);
    lock.unlock();
    selector->perform(id, host, addresses);
    selector->releaseTarget();
}

// An answer may already be queued; completeResolution then finds no entry and returns without
// calling the selector.
void NIOLoop::cancelResolve(int64_t id)
{
    NRecursiveLock lock(m_mutex);
    if (auto* node = m_resolutions.find([id](const ResolveEntry& entry) { return entry.id == id; }))
        removeResolutionNode(node);
}

void NIOLoop::removeResolutionNode(NIOLoopList<ResolveEntry>::Node* node)
{
    NSmartPtr<NRunLoopResolveSelector> selector = node->entry.selector;
    node->entry.resolver->cancel();
    if (!m_resolutions.remove(node))
        NLog(kTag, nullptr, kNLogDebug, "EPIC FAIL");
    selector->releaseTarget();
}

// Logs what is still registered, by tag, and stays silent when nothing is left.
void NIOLoop::dumpDebugInfo()
{
    NRecursiveLock lock(m_mutex);
    bool listsEmpty = m_nativeSources.empty() && m_pollSources.empty() && m_timers.empty() && m_resolutions.empty();
    if (listsEmpty && m_queuedSelectors.empty())
        return;
    auto tagOf = [](const char* tag) { return tag != nullptr ? tag : "<notag>"; };
    NLog(kTag, nullptr, kNLogDebug, "RunLoop %p debug info:", this);
    for (auto* node = m_nativeSources.head(); node != nullptr; node = node->next)
        NLog(kTag, nullptr, kNLogDebug, "non free native source %s", tagOf(node->entry.tag));
    for (auto* node = m_pollSources.head(); node != nullptr; node = node->next)
        NLog(kTag, nullptr, kNLogDebug, "non free poll source %s", tagOf(node->entry.tag));
    for (auto* node = m_timers.head(); node != nullptr; node = node->next)
        NLog(kTag, nullptr, kNLogDebug, "timer %s", tagOf(node->entry.tag));
    for (auto* node = m_resolutions.head(); node != nullptr; node = node->next)
        NLog(kTag, nullptr, kNLogDebug, "resolve %s", tagOf(node->entry.tag));
    for (size_t i = 0; i < m_queuedSelectors.size(); ++i)
        NLog(kTag, nullptr, kNLogDebug, "selector");
}
