/*
 * Queues property changes and animations for scene objects, applies them as frames come, draws the
 * render trees, and routes input events to those same objects. A request lands in m_main, or in
 * m_requested while requests from other threads are deferred; a commit moves m_main into
 * m_working, which frame() steps before it draws. In each table, arrivals owns the entries in
 * order, while slots holds raw pointers to them by property key, so a slot must be cleared before
 * its entry goes. Reads look at queued entries before the stored value. Setters and handlers may
 * call back in while the recursive mutex is held.
 */
#include "ngl/NGLRenderManager.h"

#include <algorithm>
#include <cmath>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NDate.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NSelector.h"
#include "CvShared/threads/NThread.h"
#include "ngl/NGLEffect.h"
#include "ngl/NGLEvent.h"
#include "ngl/NGLModel.h"
#include "ngl/NGLNotifierRenderer.h"
#include "ngl/NGLRenderTree.h"
#include "ngl/NGLRenderersHolder.h"
#include "ngl/NGLSceneObject.h"
#include "ngl/imaging/NFont.h"

namespace {

constexpr const char kLogTag[] = "GLRenderManager";

} // namespace

NGLRenderManager::NGLRenderManager() = default;

// Builds a manager without a context. It has a root holder and repositories but no state manager
// and no notifier, which is why later code tests those two for null.
NSmartPtr<NGLRenderManager> NGLRenderManager::create()
{
    NSmartPtr<NGLRenderManager> manager(new NGLRenderManager);
    manager->m_rootHolder = nMake<NGLRenderersHolder>();
    manager->m_rootHolder->attachToRenderManager(manager);
    manager->m_shaderRepository = nMake<NGLShaderRepo>();
    manager->m_vertexRepository = nMake<NGLVertexRepo>();
    return manager;
}

// Adds the parts that need a context. With a null context the result is the same as from create(),
// and frame() then updates the scene without drawing it.
NSmartPtr<NGLRenderManager> NGLRenderManager::create(NGLContext* context)
{
    NSmartPtr<NGLRenderManager> manager = create();
    manager->m_context = context;
    if (context == nullptr)
        return manager;
    manager->m_stateManager = NGLStateManager::create(context);
    int32_t rendererType = context->m_params.rendererType;
    auto factory = NClassFactory::shared();
    // Several shader creators may be registered under one class name. Each one whose renderer type
    // equals the context's adds its effects to the same repository; the others are skipped.
    uint64_t creators = factory->implementationCount(kNClassFactoryById, NGLShaderCreator::kClassName);
    for (uint64_t index = 0; index < creators; ++index) {
        auto creator
            = factory->createInstance(kNClassFactoryById, NGLShaderCreator::kClassName, index).as<NGLShaderCreator>();
        if (creator != nullptr && creator->rendererType() == rendererType)
            creator->createEffects(manager->m_shaderRepository);
    }
    auto notifier = nMake<NGLNotifierRenderer>();
    // While this runs m_notifierRenderer is still null, so a scale read made from inside it takes
    // its value from params().
    notifier->initWithRenderManager(manager);
    manager->m_notifierRenderer = notifier;
    return manager;
}

// Returns a reference into the context when there is one, otherwise into the manager, so writes
// such as the one in setContentScale change the context's own parameters.
NGLContextParams& NGLRenderManager::params()
{
    return m_context != nullptr ? m_context->m_params : m_ownParams;
}

NGLRenderManager::~NGLRenderManager()
{
    // Objects of other managers may still point at entries of these tables.
    forgetAllAnimations();
}

// Makes each target drop its record of an entry that is about to go. It walks arrivals, where an
// entry may have no target.
void NGLRenderManager::forgetAllAnimations()
{
    for (Table* table : { &m_requested, &m_main, &m_working }) {
        for (const auto& entry : table->arrivals) {
            if (entry->target != nullptr)
                entry->target->forgetAnimation(entry.get());
        }
    }
}

// Runs its teardown once; a later call clears the wake handler again and returns. The flag is set
// before anything is released, so methods called back from a destructor see it and leave early.
void NGLRenderManager::shutdown()
{
    // Done before m_mutex is taken. It waits for a wake in progress on another thread, because
    // both use the wake target's own mutex, and wakes after it find no handler.
    setWakeHandler(nullptr);
    NRecursiveLock lock(m_mutex);
    if (m_shutDown)
        return;
    m_shutDown = true;
    m_animationsPending = false;
    // With the flag left set, scheduleFlush() returns at once and posts nothing more.
    m_flushScheduled = true;
    // The objects' animation lists point into the tables: clear those records before the entries go.
    forgetAllAnimations();
    // Entries are collected here and not destroyed inside the loop, so no destructor of theirs
    // runs while a table is half cleared.
    std::vector<NSmartPtr<NGLStateTransactionEntry>> dropped;
    for (Table* table : { &m_requested, &m_main, &m_working }) {
        for (auto& slot : table->slots)
            slot.clear();
        std::move(table->arrivals.begin(), table->arrivals.end(), std::back_inserter(dropped));
        table->arrivals.clear();
        table->slotHasDetached.fill(false);
        table->hasDetached = false;
    }
    // The members are moved into locals first. Whatever calls back in during the release then
    // finds them null instead of half torn down.
    NSmartPtr<NGLRenderersHolder> holder = std::move(m_rootHolder);
    NSmartPtr<NGLSceneObject> capture = std::move(m_mouseCapture);
    NSmartPtr<NGLSceneObject> over = std::move(m_mouseOver);
    NSmartPtr<NGLSceneObject> touches = std::move(m_touchCapture);
    std::map<std::string, NSmartPtr<NGLSceneObject>> owners;
    owners.swap(m_gestureOwners);
    NSmartPtr<NBitmap> canvas = std::move(m_measuringCanvas);
    NSmartPtr<NMutableArray> deferred = std::move(m_deferredLayoutObjects);
    NSmartPtr<NGLNotifierRenderer> notifier = std::move(m_notifierRenderer);
    NSmartPtr<NGLShaderRepo> shaders = std::move(m_shaderRepository);
    NSmartPtr<NGLVertexRepo> meshes = std::move(m_vertexRepository);
    // Resources are released while the locals above still hold the shader and mesh repositories.
    // Those locals go at the end of the function, before the lock that was declared ahead of them.
    if (m_stateManager != nullptr)
        m_stateManager->releaseResources();
    NSmartPtr<NGLStateManager> stateManager = std::move(m_stateManager);
    // The entries and the holder go last, still under the mutex: their objects may call back in.
    dropped.clear();
    owners.clear();
    holder = nullptr;
}

// The clock drives both the animation steps and the frame delta. An empty function switches back
// to NDate::currentTime().
void NGLRenderManager::setClock(Clock clock)
{
    NRecursiveLock lock(m_mutex);
    m_clock = std::move(clock);
}

double NGLRenderManager::currentTime()
{
    NRecursiveLock lock(m_mutex);
    return m_clock ? m_clock() : NDate::currentTime();
}

bool NGLRenderManager::isShutDown()
{
    NRecursiveLock lock(m_mutex);
    return m_shutDown;
}

void NGLRenderManager::setWakeHandler(std::function<void()> handler)
{
    std::lock_guard<std::mutex> lock(m_wakeTarget->mutex);
    m_wakeTarget->handler = std::move(handler);
}

// The handler runs with this mutex held, and the mutex is not recursive, so a handler must not
// call wake() or setWakeHandler() itself.
void NGLRenderManager::WakeTarget::wake()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (handler)
        handler();
}

void NGLRenderManager::wake()
{
    m_wakeTarget->wake();
}

// The returned function captures the wake target and not the manager, so calling it touches
// neither the manager nor m_mutex. After shutdown() it finds no handler and does nothing.
std::function<void()> NGLRenderManager::waker()
{
    return [target = m_wakeTarget] { target->wake(); };
}

// Forces the next frame to be drawn even if no property changed, and wakes a host that has stopped
// asking for frames.
void NGLRenderManager::setNeedsRender()
{
    NRecursiveLock lock(m_mutex);
    m_dirty = true;
    wake();
}

bool NGLRenderManager::needsRender()
{
    NRecursiveLock lock(m_mutex);
    return m_dirty;
}

// Turning it on needs a wake, as the host may be paused. Turning it off needs none: a later
// stepTransactions() picks the value up.
void NGLRenderManager::setContinuousRendering(bool on)
{
    NRecursiveLock lock(m_mutex);
    m_continuousRendering = on;
    if (on)
        wake();
}

bool NGLRenderManager::continuousRendering()
{
    NRecursiveLock lock(m_mutex);
    return m_continuousRendering;
}

void NGLRenderManager::setTraceTransactions(bool on)
{
    NRecursiveLock lock(m_mutex);
    m_traceTransactions = on;
}

// ---- Requests

bool NGLRenderManager::acceptsKey(uint32_t key, const char* operation)
{
    if (key < kNGLPropertyKeyCount)
        return true;
    // The tables have one slot per key below 200; anything above would index past them.
    NLog(kLogTag, this, kNLogDebug, "%s: key %u is out of range, ignored", operation, key);
    return false;
}

// The slot gets a raw pointer for lookup by key, and arrivals takes the reference that keeps the
// entry alive and fixes its place in the stepping order. The key must be below
// kNGLPropertyKeyCount, since the index is not checked here.
void NGLRenderManager::append(Table& table, NGLStateTransactionEntry* entry)
{
    table.slots[entry->key].push_back(entry);
    table.arrivals.emplace_back(entry);
}

// One posted flush serves all requests made until it runs: ten requests in a row post one
// selector. The flush clears the flag before it works, so a request made during it posts a new
// one.
void NGLRenderManager::scheduleFlush()
{
    if (m_flushScheduled)
        return;
    m_flushScheduled = true;
    NSelector::performOnMainThread(NSelectorBind(this, &NGLRenderManager::flushMainThreadTransactions), false);
}

// Chooses the table; callers hold m_mutex. During a deferral, requests from other threads wait in
// m_requested without a flush until endDeferringThreadRequests() merges them, while those from the
// main thread still go to m_main.
void NGLRenderManager::enqueue(NSmartPtr<NGLStateTransactionEntry> entry)
{
    if (m_deferThreadRequests && !NThread::isMainThread()) {
        append(m_requested, entry);
        return;
    }
    append(m_main, entry);
    scheduleFlush();
}

void NGLRenderManager::requestPropertyChange(NGLObject* object, NObject* value, uint32_t key)
{
    NRecursiveLock lock(m_mutex);
    if (m_shutDown || object == nullptr || !acceptsKey(key, "requestPropertyChange"))
        return;
    // A stopped manager queues nothing, so the value is applied before the call returns.
    if (!m_running) {
        object->setProperty(value, key);
        return;
    }
    // A plain change is an entry with no duration and no delay. It travels through the same tables
    // as animations and so keeps its order among them.
    enqueue(NGLStateTransactionEntry::create(object, nullptr, value, key, false, false, NGLAnimationCurve(), 0, 0));
}

void NGLRenderManager::requestAnimatedPropertyChange(NGLObject* object, NObject* fromValue, NObject* toValue,
    uint32_t key, bool fromCurrent, bool replaceRunning, float duration, float delay)
{
    requestAnimatedPropertyChange(
        object, fromValue, toValue, key, fromCurrent, replaceRunning, NGLAnimationCurve(), duration, delay);
}

void NGLRenderManager::requestAnimatedPropertyChange(NGLObject* object, NObject* fromValue, NObject* toValue,
    uint32_t key, bool fromCurrent, bool replaceRunning, const NGLAnimationCurve& curve, float duration, float delay)
{
    NRecursiveLock lock(m_mutex);
    if (m_shutDown || object == nullptr || !acceptsKey(key, "requestAnimatedPropertyChange"))
        return;
    // Without stepping the animation collapses to its end value: the start value, curve, duration
    // and delay are ignored.
    if (!m_running) {
        object->setProperty(toValue, key);
        return;
    }
    enqueue(NGLStateTransactionEntry::create(
        object, fromValue, toValue, key, fromCurrent, replaceRunning, curve, duration, delay));
}

// Puts the entry straight into m_working, so it needs no flush or commit before its first step,
// unlike requestAnimatedPropertyChange().
void NGLRenderManager::animateProperty(NGLObject* object, NObject* fromValue, NObject* toValue, uint32_t key,
    bool fromCurrent, const NGLAnimationCurve& curve, float duration, float delay)
{
    NRecursiveLock lock(m_mutex);
    if (m_shutDown || object == nullptr || !acceptsKey(key, "animateProperty"))
        return;
    if (!m_running) {
        object->setProperty(toValue, key);
        return;
    }
    // stepTransactions() returns early while this flag is false, so it is set for a retargeted
    // animation as well as for a new one.
    m_animationsPending = true;
    wake();
    // An object has one registered animation per key. If one is under way it is given the new
    // values, so two entries do not write the same property in turn.
    if (NGLStateTransactionEntry* running = object->animationForProperty(key)) {
        running->retarget(fromValue, toValue, fromCurrent, curve, duration, delay);
        return;
    }
    auto entry
        = NGLStateTransactionEntry::create(object, fromValue, toValue, key, fromCurrent, true, curve, duration, delay);
    append(m_working, entry);
    // The object now refers to an entry that the table owns. This is the record that
    // forgetAllAnimations() and cancelTransactions() have to clear.
    object->registerAnimation(entry);
}

// Bypasses the tables in both the running and the stopped state. Entries already queued for the
// key stay, and a later step can write over this value.
void NGLRenderManager::setPropertyNow(NGLObject* object, NObject* value, uint32_t key)
{
    NRecursiveLock lock(m_mutex);
    if (m_shutDown || object == nullptr || !acceptsKey(key, "setPropertyNow"))
        return;
    object->setProperty(value, key);
}

// Queues the release behind the changes already in the same table, so they are stepped first. A
// stopped or shut down manager queues nothing.
void NGLRenderManager::scheduleRelease(NObject* object)
{
    NRecursiveLock lock(m_mutex);
    if (m_shutDown || !m_running || object == nullptr)
        return;
    enqueue(NGLStateTransactionEntry::createRelease(object));
}

// ---- Commit and step

bool NGLRenderManager::isFlushScheduled()
{
    NRecursiveLock lock(m_mutex);
    // The second test is needed because shutdown() leaves the flag set.
    return m_flushScheduled && !m_shutDown;
}

void NGLRenderManager::flushMainThreadTransactions()
{
    NRecursiveLock lock(m_mutex);
    // A caller may run the flush by hand. The selector posted earlier then finds the flag cleared
    // and does nothing.
    if (!m_flushScheduled || m_shutDown)
        return;
    // Cleared before the layout, because layout may request changes or another layout, and those
    // must be able to post a new flush.
    m_flushScheduled = false;
    // While layout is suspended the request stays set and waits for a flush after layout is
    // enabled again.
    if (m_layoutEnabled && m_relayoutRequested) {
        m_relayoutRequested = false;
        layoutPass();
    }
    // Committing after the layout lets changes that the layout queues on this thread go out in the
    // same flush.
    commitMainTransactions();
}

// Takes the trees from renderTrees(), which sees pending edits, so a tree added just now is laid
// out before it is committed. The notifier is laid out separately.
void NGLRenderManager::layoutPass()
{
    NSmartPtr<NArray> trees = renderTrees();
    for (uint64_t i = 0; trees != nullptr && i < trees->count(); ++i) {
        if (auto* tree = queryInterfaceAs<NGLSceneObject>(trees->rawObjectAtIndex(i)))
            tree->layoutIfNeeded();
    }
    if (m_notifierRenderer != nullptr)
        m_notifierRenderer->layoutIfNeeded();
}

void NGLRenderManager::setNeedsLayout(NGLSceneObject* object)
{
    NRecursiveLock lock(m_mutex);
    if (m_shutDown || object == nullptr)
        return;
    // Another thread's request is only remembered during a deferral. The object's m_needsLayout is
    // set when the deferral ends, so a layout pass in the meantime does not see it.
    if (m_deferThreadRequests && !NThread::isMainThread()) {
        if (m_deferredLayoutObjects == nullptr)
            m_deferredLayoutObjects = NMutableArray::array();
        m_deferredLayoutObjects->addObject(object);
        return;
    }
    object->m_needsLayout = true;
    m_relayoutRequested = true;
    scheduleFlush();
}

void NGLRenderManager::commitMainTransactions()
{
    NRecursiveLock lock(m_mutex);
    if (m_shutDown)
        return;
    // Detached entries must leave their slots before the move, because the marks that tell sweep()
    // where to look belong to this table and do not travel along.
    sweep(m_main);
    bool committed = !m_main.arrivals.empty();
    for (uint32_t key = 0; key < kNGLPropertyKeyCount; ++key) {
        auto& from = m_main.slots[key];
        if (from.empty())
            continue;
        m_animationsPending = true;
        committed = true;
        auto& to = m_working.slots[key];
        // Appended behind what is already there, so the newest entry stays last. pendingEntry()
        // searches from the back and relies on it.
        to.insert(to.end(), from.begin(), from.end());
        from.clear();
    }
    if (!m_main.arrivals.empty()) {
        m_animationsPending = true;
        std::move(m_main.arrivals.begin(), m_main.arrivals.end(), std::back_inserter(m_working.arrivals));
        m_main.arrivals.clear();
    }
    // Changes reach the frames only here: a host that paused after the request was made hears of them now.
    if (committed)
        wake();
}

void NGLRenderManager::stepTransactions()
{
    NRecursiveLock lock(m_mutex);
    // Sampled here so that frame() decides on drawing by the value at the start of the step, even
    // if a setter switches it meanwhile.
    m_continuousThisFrame = m_continuousRendering;
    // m_stepping turns away a nested call, for example from a setter that stops the manager. A
    // second pass would compact the list under the outer loop.
    if (!m_animationsPending || m_shutDown || m_stepping)
        return;
    m_stepping = true;
    double now = currentTime();
    bool changed = false;
    auto& list = m_working.arrivals;
    // Finished entries are dropped and the rest closed up in one pass; what a property setter
    // queues meanwhile is appended behind and stepped in this pass too.
    // The finished entries live until their slots have been swept.
    std::vector<NSmartPtr<NGLStateTransactionEntry>> finished;
    // Next free place for an entry that stays. With A, B, C and B finished: A stays at 0, B moves
    // to finished, C moves to 1, kept ends at 2 and the list is cut to two.
    size_t kept = 0;
    for (size_t index = 0; index < list.size(); ++index) {
        // A reference of its own and an index, not an iterator: step() may append to the list and
        // reallocate it, or empty it through shutdown().
        NSmartPtr<NGLStateTransactionEntry> entry = list[index];
        // Stepping an entry with key 0 does not by itself ask for a redraw.
        changed |= entry->key != 0;
        bool done = entry->step(now);
        // shutdown() has emptied the list by now, so neither index nor kept may be used on it
        // again.
        if (m_shutDown)
            return;
        if (done) {
            detach(m_working, entry);
            finished.push_back(std::move(list[index]));
            continue;
        }
        // Skips moving an entry onto itself while nothing before it has finished.
        if (kept != index)
            list[kept] = std::move(list[index]);
        ++kept;
    }
    list.resize(kept);
    sweep(m_working);
    // Unfinished entries keep the flag set, which also stops frameWouldBeIdle() from reporting an
    // idle frame.
    m_animationsPending = !list.empty();
    if (changed)
        m_dirty = true;
    m_stepping = false;
}

// Marks the entry without erasing it, since its slot may be in the middle of a walk; sweep()
// removes it later. The table must be the one whose slot holds the entry, or sweep() will not look
// there. A second call does nothing.
void NGLRenderManager::detach(Table& table, NGLStateTransactionEntry* entry)
{
    if (entry->detached)
        return;
    entry->detached = true;
    table.slotHasDetached[entry->key] = true;
    table.hasDetached = true;
}

// Visits the marked slots alone and keeps the order of the remaining entries, so the newest stays
// last. It leaves arrivals as it is: the entry itself lives on until it is stepped out.
void NGLRenderManager::sweep(Table& table)
{
    if (!table.hasDetached)
        return;
    for (uint32_t key = 0; key < kNGLPropertyKeyCount; ++key) {
        if (!table.slotHasDetached[key])
            continue;
        auto& slot = table.slots[key];
        slot.erase(std::remove_if(
                       slot.begin(), slot.end(), [](const NGLStateTransactionEntry* entry) { return entry->detached; }),
            slot.end());
        table.slotHasDetached[key] = false;
    }
    table.hasDetached = false;
}

// Stopping first commits and steps what is queued, so those changes are not overtaken by later
// requests, which are applied directly. Stepping does not test m_running, so an unfinished
// animation goes on as long as frames are made.
void NGLRenderManager::setRunning(bool running)
{
    NRecursiveLock lock(m_mutex);
    if (m_running && !running && !m_shutDown) {
        commitMainTransactions();
        stepTransactions();
    }
    m_running = running;
}

bool NGLRenderManager::isRunning()
{
    NRecursiveLock lock(m_mutex);
    return m_running;
}

void NGLRenderManager::beginDeferringThreadRequests(bool suspendLayout)
{
    NRecursiveLock lock(m_mutex);
    if (!m_running || m_shutDown)
        return;
    // Closes an earlier deferral so that its requests are merged ahead of the new ones. Without
    // one it returns at once.
    endDeferringThreadRequests(suspendLayout);
    if (suspendLayout)
        m_layoutEnabled = false;
    m_deferThreadRequests = true;
}

// Merges what other threads requested into m_main and schedules the flush that those requests did
// not get. It does nothing if no deferral is open.
void NGLRenderManager::endDeferringThreadRequests(bool resumeLayout)
{
    NRecursiveLock lock(m_mutex);
    if (!m_running || m_shutDown || !m_deferThreadRequests)
        return;
    sweep(m_requested);
    for (uint32_t key = 0; key < kNGLPropertyKeyCount; ++key) {
        auto& from = m_requested.slots[key];
        auto& to = m_main.slots[key];
        // Deferred requests go behind those the main thread made during the deferral, whatever the
        // times at which the two were made. For the same object and key the deferred one therefore
        // wins.
        to.insert(to.end(), from.begin(), from.end());
        from.clear();
    }
    std::move(m_requested.arrivals.begin(), m_requested.arrivals.end(), std::back_inserter(m_main.arrivals));
    m_requested.arrivals.clear();
    m_deferThreadRequests = false;
    // Now the remembered objects get their layout flag, and a single relayout request covers them.
    if (m_deferredLayoutObjects != nullptr && m_deferredLayoutObjects->count() > 0) {
        for (uint64_t i = 0; i < m_deferredLayoutObjects->count(); ++i)
            static_cast<NGLSceneObject*>(m_deferredLayoutObjects->rawObjectAtIndex(i))->m_needsLayout = true;
        m_deferredLayoutObjects->removeAllObjects();
        m_relayoutRequested = true;
    }
    // With false, layout stays as it was. If it is suspended, the relayout request waits until a
    // later call enables it.
    if (resumeLayout)
        m_layoutEnabled = true;
    scheduleFlush();
}

bool NGLRenderManager::isDeferringThreadRequests()
{
    NRecursiveLock lock(m_mutex);
    return m_deferThreadRequests;
}

// ---- Reads and stop operations

template <class Visit> void NGLRenderManager::forEachSearchedTable(Visit visit)
{
    struct Named {
        Table* table;
        const char* name;
    };
    // Runs from the latest stage to the earliest, the reverse of the stepping order, so the first
    // match a visitor meets is the change that will be applied last.
    Named tables[] = {
        { &m_requested, "m_propTransactionRequested" },
        { &m_main, "m_mainPropTransactionHashTable" },
        { &m_working, "m_workingPropTransactionHashTable" },
    };
    for (const Named& named : tables) {
        // Outside a deferral this table has been emptied into m_main, so there is nothing to
        // search.
        if (named.table == &m_requested && !m_deferThreadRequests)
            continue;
        if (!visit(*named.table, named.name))
            return;
    }
}

// Finds the entry whose value a reader should see. Callers hold m_mutex and have checked the key,
// which indexes the slots directly.
NGLStateTransactionEntry* NGLRenderManager::pendingEntry(NGLObject* object, uint32_t key)
{
    // Most keys have nothing queued: hit tests and routing ask this many times per event.
    if (m_working.slots[key].empty() && m_main.slots[key].empty()
        && (!m_deferThreadRequests || m_requested.slots[key].empty()) && !m_traceTransactions)
        return nullptr;
    NGLStateTransactionEntry* answer = nullptr;
    forEachSearchedTable([&](Table& table, const char* name) {
        const auto& slot = table.slots[key];
        if (m_traceTransactions) {
            NLog(kLogTag, this, kNLogDebug, "Traversing %s", name);
            NLog(kLogTag, this, kNLogDebug, "Transaction count for key %d is %d", int(key), int(slot.size()));
        }
        // From the back, because a slot is filled in order of arrival and its last match is the
        // newest.
        for (size_t index = slot.size(); index-- > 0;) {
            NGLStateTransactionEntry* entry = slot[index];
            if (entry->detached)
                continue;
            if (m_traceTransactions)
                NLog(kLogTag, this, kNLogDebug, "Transaction entry %d is %x", int(index), uintptr_t(entry));
            if (entry->target.get() != object)
                continue;
            if (m_traceTransactions)
                NLog(kLogTag, this, kNLogDebug, "Transaction acceptor matched");
            // The newest match decides for its table. If it is no longer Active, say after
            // markAnimations(), older entries in this slot are not considered and the search moves
            // on to the next table.
            if (entry->state == NGLStateTransactionEntry::Active) {
                answer = entry;
                return false;
            }
            return true;
        }
        return true;
    });
    return answer;
}

// Gives the value a property is heading for. An animation from 0 to 1 that is half way reads as 1,
// not 0.5. With nothing pending, or with the manager stopped, the object's stored value is
// returned.
NSmartPtr<NObject> NGLRenderManager::readThroughPending(NGLObject* object, uint32_t key)
{
    NRecursiveLock lock(m_mutex);
    if (!acceptsKey(key, "currentValue") || object == nullptr)
        return nullptr;
    if (m_running && !m_shutDown) {
        if (NGLStateTransactionEntry* entry = pendingEntry(object, key))
            return entry->toValue;
    }
    return object->getProperty(key);
}

// The return value separates a pending null from nothing pending: true with a null value means the
// property is about to become null, while false leaves value untouched.
bool NGLRenderManager::pendingValue(NGLObject* object, uint32_t key, NSmartPtr<NObject>& value)
{
    NRecursiveLock lock(m_mutex);
    if (!m_running || m_shutDown || object == nullptr || !acceptsKey(key, "pendingValue"))
        return false;
    NGLStateTransactionEntry* entry = pendingEntry(object, key);
    if (entry == nullptr)
        return false;
    value = entry->toValue;
    return true;
}

bool NGLRenderManager::hasPendingAnimation(NGLObject* object, uint32_t key)
{
    NRecursiveLock lock(m_mutex);
    if (!m_running || m_shutDown || !acceptsKey(key, "hasPendingAnimation"))
        return false;
    bool found = false;
    forEachSearchedTable([&](Table& table, const char*) {
        // The whole slot is searched, not just the newest match, as an animation may still be
        // running beneath a later plain change.
        for (NGLStateTransactionEntry* entry : table.slots[key]) {
            if (!entry->detached && entry->target.get() == object && entry->isRunning()) {
                found = true;
                return false;
            }
        }
        return true;
    });
    return found;
}

// Ends the running animations of one object and key. With now false it only records the wanted
// state for the next step to act on; with now true it finishes them before returning. Callers hold
// m_mutex and have checked the key.
void NGLRenderManager::resolveRunning(NGLObject* object, uint32_t key, uint32_t state, bool now)
{
    // Working first, then main, then requested: the order the entries would be stepped in.
    for (Table* table : { &m_working, &m_main, &m_requested }) {
        if (table == &m_requested && !m_deferThreadRequests)
            continue;
        // A copy: finishing calls the object's setter, which may queue more into this slot.
        std::vector<NGLStateTransactionEntry*> slot = table->slots[key];
        for (NGLStateTransactionEntry* entry : slot) {
            if (entry->detached || entry->target.get() != object || !entry->isRunning())
                continue;
            if (!now) {
                entry->state = state;
                continue;
            }
            // finish() calls a setter that may shut the manager down, and that drops the table's
            // reference. This one keeps the entry valid for the detach below.
            NSmartPtr<NGLStateTransactionEntry> keep(entry);
            entry->finish(state);
            detach(*table, entry);
            // After a shutdown the remaining pointers in the copied slot may refer to destroyed
            // entries, so the loop must not go on.
            if (m_shutDown)
                return;
        }
        sweep(*table);
    }
}

void NGLRenderManager::markAnimations(NGLObject* object, uint32_t key, uint32_t state)
{
    NRecursiveLock lock(m_mutex);
    if (!m_running || m_shutDown || !acceptsKey(key, "markAnimations"))
        return;
    // Compares the numeric order of the states, so a new state placed between these two would be
    // accepted as a way to end an animation.
    if (state < NGLStateTransactionEntry::CompleteAtEnd || state > NGLStateTransactionEntry::StopInPlace)
        return;
    resolveRunning(object, key, state, false);
}

void NGLRenderManager::finishAnimationsNow(NGLObject* object, uint32_t key, uint32_t state)
{
    NRecursiveLock lock(m_mutex);
    if (!m_running || m_shutDown || !acceptsKey(key, "finishAnimationsNow"))
        return;
    if (state < NGLStateTransactionEntry::CompleteAtEnd || state > NGLStateTransactionEntry::StopInPlace)
        return;
    resolveRunning(object, key, state, true);
}

// Drops what is queued for the object and key, plain changes as well as animations, without
// calling finish(). The property keeps the value it had last.
void NGLRenderManager::cancelTransactions(NGLObject* object, uint32_t key)
{
    NRecursiveLock lock(m_mutex);
    if (!m_running || m_shutDown || !acceptsKey(key, "cancelTransactions"))
        return;
    for (Table* table : { &m_working, &m_main, &m_requested }) {
        std::vector<NGLStateTransactionEntry*> slot = table->slots[key];
        for (NGLStateTransactionEntry* entry : slot) {
            if (entry->detached || entry->target.get() != object)
                continue;
            NSmartPtr<NGLStateTransactionEntry> keep(entry);
            // The entry stays in arrivals until a step reaches it; the state tells that step that
            // its work is over.
            entry->state = NGLStateTransactionEntry::Done;
            detach(*table, entry);
            // finish() is not called here, so the object is told directly. Otherwise
            // animationForProperty() would still return this entry and animateProperty() would
            // retarget a cancelled animation.
            if (object != nullptr && object->animationForProperty(key) == entry)
                object->animationEnded(key, entry);
            if (m_shutDown)
                return;
        }
        sweep(*table);
    }
}

// ---- The root list

void NGLRenderManager::editRenderTrees(const std::function<void(NMutableArray*)>& edit)
{
    NRecursiveLock lock(m_mutex);
    if (m_shutDown)
        return;
    const uint32_t key = NGLRenderersHolder::kRenderTreesKey;
    if (m_running) {
        NGLStateTransactionEntry* pending = pendingEntry(m_rootHolder, key);
        // A list that is still waiting is edited in place, so a row of addRenderTree() calls
        // before the next step makes one copy and one entry.
        if (auto* list = pending != nullptr ? queryInterfaceAs<NMutableArray>(pending->toValue.get()) : nullptr) {
            edit(list);
            return;
        }
    }
    // No edit is waiting, so a copy is changed and queued. The list the holder has now stays as it
    // is until the entry is stepped.
    NSmartPtr<NArray> current = currentArrayValue(m_rootHolder, key);
    auto copy = NMutableArray::arrayWithArray(current != nullptr ? current.get() : NArray::emptyArray().get());
    edit(copy);
    requestPropertyChange(m_rootHolder, copy, key);
}

void NGLRenderManager::addRenderTree(NGLObject* tree)
{
    if (tree != nullptr)
        editRenderTrees([tree](NMutableArray* list) { list->addObject(tree); });
}

void NGLRenderManager::removeRenderTree(NGLObject* tree)
{
    editRenderTrees([tree](NMutableArray* list) { list->removeObject(tree); });
}

void NGLRenderManager::removeAllRenderTrees()
{
    editRenderTrees([](NMutableArray* list) { list->removeAllObjects(); });
}

NSmartPtr<NArray> NGLRenderManager::renderTrees()
{
    NRecursiveLock lock(m_mutex);
    if (m_shutDown)
        return nullptr;
    return currentArrayValue(m_rootHolder, NGLRenderersHolder::kRenderTreesKey);
}

// ---- Child lists

void NGLRenderManager::editChildren(NGLSceneObject* parent, const std::function<void(NMutableArray*)>& edit)
{
    NRecursiveLock lock(m_mutex);
    if (m_shutDown || parent == nullptr)
        return;
    // Starts from the newest pending list and queues a complete new one. Adding A and then B to an
    // empty parent queues [A] and then [A, B], and stepping both in order ends with [A, B].
    NSmartPtr<NArray> pending = currentArrayValue(parent, NGLSceneObject::kChildrenKey);
    auto copy = NMutableArray::arrayWithArray(pending != nullptr ? pending.get() : parent->children());
    edit(copy);
    requestPropertyChange(parent, copy, NGLSceneObject::kChildrenKey);
}

void NGLRenderManager::addChild(NGLSceneObject* parent, NGLSceneObject* child)
{
    if (child != nullptr)
        editChildren(parent, [child](NMutableArray* list) { list->addObject(child); });
}

void NGLRenderManager::addChildren(NGLSceneObject* parent, NArray* children)
{
    if (children != nullptr)
        editChildren(parent, [children](NMutableArray* list) { list->addObjectsFromArray(children); });
}

void NGLRenderManager::removeChild(NGLSceneObject* parent, NGLSceneObject* child)
{
    editChildren(parent, [child](NMutableArray* list) { list->removeObject(child); });
}

// Queues an empty list without reading the current one, as nothing of it is kept.
void NGLRenderManager::removeAllChildren(NGLSceneObject* parent)
{
    NRecursiveLock lock(m_mutex);
    if (m_shutDown || parent == nullptr)
        return;
    requestPropertyChange(parent, NMutableArray::array(), NGLSceneObject::kChildrenKey);
}

NSmartPtr<NArray> NGLRenderManager::currentChildren(NGLSceneObject* parent)
{
    NRecursiveLock lock(m_mutex);
    if (parent == nullptr)
        return nullptr;
    if (m_running && !m_shutDown) {
        // A pending list under kChildrenReplacedKey takes precedence over the one under
        // kChildrenKey. A pending value that is not an array is passed over.
        NGLStateTransactionEntry* replaced = pendingEntry(parent, NGLSceneObject::kChildrenReplacedKey);
        if (auto* list = replaced != nullptr ? queryInterfaceAs<NArray>(replaced->toValue.get()) : nullptr)
            return NSmartPtr<NArray>(list);
    }
    return currentArrayValue(parent, NGLSceneObject::kChildrenKey);
}

// Finds the parent an object will have once the queue is applied. If it moves from P to Q, the
// stored parent is still P, but Q's pending list contains it, so Q is returned.
NSmartPtr<NGLSceneObject> NGLRenderManager::currentParent(NGLSceneObject* object)
{
    NRecursiveLock lock(m_mutex);
    if (object == nullptr)
        return nullptr;
    NGLSceneObject* stored = object->parent();
    if (!m_running || m_shutDown)
        return NSmartPtr<NGLSceneObject>(stored);
    NGLSceneObject* found = nullptr;
    // Only each parent's newest pending list counts: an older one that still holds the object
    // is already overtaken by a removal.
    std::vector<const NGLObject*> seen;
    forEachSearchedTable([&](Table& table, const char*) {
        const auto& slot = table.slots[NGLSceneObject::kChildrenKey];
        for (size_t index = slot.size(); index-- > 0;) {
            NGLStateTransactionEntry* entry = slot[index];
            if (entry->detached || entry->state != NGLStateTransactionEntry::Active)
                continue;
            // Tables and slots are both read newest first, so the first list met for a parent is
            // its latest. The record is shared by all the tables searched.
            if (std::find(seen.begin(), seen.end(), entry->target.get()) != seen.end())
                continue;
            seen.push_back(entry->target.get());
            auto* list = queryInterfaceAs<NArray>(entry->toValue.get());
            if (list != nullptr && list->containsObject(object)) {
                found = queryInterfaceAs<NGLSceneObject>(entry->target.get());
                return false;
            }
        }
        return true;
    });
    if (found != nullptr)
        return NSmartPtr<NGLSceneObject>(found);
    if (stored == nullptr)
        return nullptr;
    // No pending list names the object, so the stored parent is checked. If its pending children
    // lack the object, a removal is on its way and the answer is null.
    NSmartPtr<NArray> siblings = currentChildren(stored);
    if (siblings != nullptr && siblings->containsObject(object))
        return NSmartPtr<NGLSceneObject>(stored);
    return nullptr;
}

// ---- Scales and the mouse capture

float NGLRenderManager::contentScale()
{
    // With a notifier the answer comes from it and m_mutex is not taken; params() serves a manager
    // that has none.
    if (NGLNotifierRenderer* notifier = m_notifierRenderer.get())
        return notifier->contentScale();
    NRecursiveLock lock(m_mutex);
    return params().contentScale;
}

float NGLRenderManager::imageScale()
{
    if (NGLNotifierRenderer* notifier = m_notifierRenderer.get())
        return notifier->imageScale();
    NRecursiveLock lock(m_mutex);
    return params().imageScale;
}

float NGLRenderManager::textScale()
{
    if (NGLNotifierRenderer* notifier = m_notifierRenderer.get())
        return notifier->textScale();
    NRecursiveLock lock(m_mutex);
    return params().textScale;
}

namespace {

// Applies a change to the trees that are scene objects and then to the notifier, which is passed
// separately and may be null. The array is a raw pointer, so the caller's reference must last for
// the whole call.
template <class Apply> void forEachTree(NArray* trees, NGLSceneObject* notifier, Apply apply)
{
    for (uint64_t i = 0; trees != nullptr && i < trees->count(); ++i) {
        if (auto* tree = queryInterfaceAs<NGLSceneObject>(trees->rawObjectAtIndex(i)))
            apply(tree);
    }
    if (notifier != nullptr)
        apply(notifier);
}

} // namespace

void NGLRenderManager::setContentScale(float scale)
{
    {
        // The lock covers only the parameters and is released before the trees are visited. The
        // notifier gets the new scale too, because contentScale() prefers its value to the one
        // written here.
        NRecursiveLock lock(m_mutex);
        params().contentScale = scale;
    }
    forEachTree(renderTrees(), m_notifierRenderer.get(),
        [scale](NGLSceneObject* tree) { tree->setContentScaleForSubtree(scale); });
}

void NGLRenderManager::setImageScale(float scale)
{
    {
        NRecursiveLock lock(m_mutex);
        params().imageScale = scale;
    }
    forEachTree(renderTrees(), m_notifierRenderer.get(),
        [scale](NGLSceneObject* tree) { tree->setImageScaleForSubtree(scale); });
}

void NGLRenderManager::setTextScale(float scale)
{
    {
        NRecursiveLock lock(m_mutex);
        params().textScale = scale;
    }
    forEachTree(renderTrees(), m_notifierRenderer.get(),
        [scale](NGLSceneObject* tree) { tree->setTextScaleForSubtree(scale); });
}

// Moves the pointer capture to the object, and null releases it. While a capture is set,
// routePointer() sends pointer events there without walking the scene.
void NGLRenderManager::setHoveredObject(NGLSceneObject* object)
{
    NRecursiveLock lock(m_mutex);
    if (m_shutDown)
        return;
    // The local reference keeps the old object alive through the call and the assignment below.
    // During hoverEnded() mouseCapture() still returns the old object.
    if (NSmartPtr<NGLSceneObject> previous = m_mouseCapture)
        previous->hoverEnded(object);
    m_mouseCapture = object;
    if (object == nullptr)
        m_mouseCaptureReleasedCallbacks.invokeAll();
}

NSmartPtr<NGLSceneObject> NGLRenderManager::mouseCapture()
{
    NRecursiveLock lock(m_mutex);
    return m_mouseCapture;
}

NSmartPtr<NGLSceneObject> NGLRenderManager::mouseOver()
{
    NRecursiveLock lock(m_mutex);
    return m_mouseOver;
}

NSmartPtr<NGLSceneObject> NGLRenderManager::touchCapture()
{
    NRecursiveLock lock(m_mutex);
    return m_touchCapture;
}

NSmartPtr<NGLSceneObject> NGLRenderManager::gestureOwner(const char* eventClassName)
{
    NRecursiveLock lock(m_mutex);
    // A null name is replaced first, because a std::string cannot be built from a null pointer.
    auto found = m_gestureOwners.find(eventClassName != nullptr ? eventClassName : "");
    return found != m_gestureOwners.end() ? found->second : nullptr;
}

// Reads the notifier's stored field directly and takes no lock, unlike contentScale(), which asks
// the notifier through its accessor.
float NGLRenderManager::renderContentScale()
{
    return m_notifierRenderer != nullptr ? m_notifierRenderer->m_contentScale : params().contentScale;
}

float NGLRenderManager::renderImageScale()
{
    return m_notifierRenderer != nullptr ? m_notifierRenderer->m_imageScale : params().imageScale;
}

float NGLRenderManager::renderTextScale()
{
    return m_notifierRenderer != nullptr ? m_notifierRenderer->m_textScale : params().textScale;
}

// ---- The frame cycle

float NGLRenderManager::frameDelta()
{
    NRecursiveLock lock(m_mutex);
    return m_frameDelta;
}

float NGLRenderManager::fps()
{
    NRecursiveLock lock(m_mutex);
    return m_fps;
}

bool NGLRenderManager::showsFPS()
{
    return m_notifierRenderer != nullptr && m_notifierRenderer->showsFPS();
}

void NGLRenderManager::setShowsFPS(bool shown)
{
    if (m_notifierRenderer != nullptr)
        m_notifierRenderer->setShowsFPS(shown);
}

bool NGLRenderManager::isRenderingEnabled()
{
    NRecursiveLock lock(m_mutex);
    return m_renderingEnabled;
}

void NGLRenderManager::setRenderingEnabled(bool enabled)
{
    NRecursiveLock lock(m_mutex);
    m_renderingEnabled = enabled;
}

// Prepares the trees and the notifier for drawing. References are copied under the mutex and used
// after it is released, so a shutdown meanwhile cannot destroy the objects in use.
void NGLRenderManager::update()
{
    NSmartPtr<NGLRenderersHolder> holder;
    NSmartPtr<NGLNotifierRenderer> notifier;
    float delta = 0;
    {
        NRecursiveLock lock(m_mutex);
        // The scene and the notifier are gone after shutdown.
        if (m_shutDown)
            return;
        holder = m_rootHolder;
        notifier = m_notifierRenderer;
        delta = m_frameDelta;
    }
    bool changed = false;
    // A copy, so that edits made while the trees are prepared do not disturb the walk. The list
    // comes from the holder itself, not from renderTrees() with its pending edits.
    NSmartPtr<NArray> trees = NArray::arrayWithArray(holder->renderTrees());
    for (uint64_t i = 0; i < trees->count(); ++i) {
        auto* tree = queryInterfaceAs<NGLRenderTree>(trees->rawObjectAtIndex(i));
        if (tree != nullptr && tree->isVisibleNow())
            changed = tree->prepareRoot(delta) || changed;
    }
    if (notifier != nullptr)
        changed = notifier->prepareRoot(delta) || changed;
    // frame() has already cleared m_dirty when it calls here, so a change made while preparing
    // leads to one more frame.
    if (changed) {
        NRecursiveLock lock(m_mutex);
        m_dirty = true;
    }
}

// Lets a host ask whether the next frame can be left out. A true answer for a live manager also
// sets m_idle, so the pause is not counted in the delta of the next frame.
bool NGLRenderManager::frameWouldBeIdle()
{
    NRecursiveLock lock(m_mutex);
    if (m_shutDown)
        return true;
    // The frames-per-second count takes every frame: with it shown, none is skipped.
    if (m_dirty || m_continuousRendering || m_animationsPending
        || (m_notifierRenderer != nullptr && m_notifierRenderer->showsFPS()))
        return false;
    m_idle = true;
    return true;
}

// Makes one frame: works out the time, steps the transactions, then updates and draws if something
// changed. It returns false when it is shut down or idle, and true once the scene was updated,
// even without a state manager to draw with.
bool NGLRenderManager::frame()
{
    {
        NRecursiveLock lock(m_mutex);
        if (m_shutDown)
            return false;
        double now = currentTime();
        // The first frame and the first one after a pause get a delta of 0. Otherwise a five
        // second pause would reach the trees as a single step of five seconds.
        if (m_lastFrameTime == 0 || m_idle) {
            m_lastFrameTime = now;
            m_frameDelta = 0;
        } else {
            if (m_notifierRenderer != nullptr && m_notifierRenderer->showsFPS()) {
                if (m_fpsFrameCount == 0) {
                    m_fpsWindowStart = now;
                } else if (now - m_fpsWindowStart > 1.0) {
                    // Divides by the real length of the window, which is a little over one second.
                    // With frames 0.4 apart the one at 1.2 finds a count of 3, and 3 / 1.2 gives
                    // 2.5.
                    m_fps = float(double(m_fpsFrameCount) / (now - m_fpsWindowStart));
                    m_notifierRenderer->showFPS(m_fps);
                    // The increment below then counts the current frame as the first of the new
                    // window.
                    m_fpsFrameCount = 0;
                    m_fpsWindowStart = now;
                }
                ++m_fpsFrameCount;
            }
            m_frameDelta = float(now - m_lastFrameTime);
            m_lastFrameTime = now;
        }
    }
    // Must come before the m_dirty test below, because stepping is what sets the flag when a
    // property changed.
    stepTransactions();
    NSmartPtr<NGLRenderersHolder> holder;
    NSmartPtr<NGLNotifierRenderer> notifier;
    NSmartPtr<NGLStateManager> stateManager;
    {
        NRecursiveLock lock(m_mutex);
        // A property setter may have shut the manager down during the step.
        if (m_shutDown)
            return false;
        // Uses the sample taken by stepTransactions(), not the live setting.
        if (!m_dirty && !m_continuousThisFrame) {
            m_idle = true;
            return false;
        }
        // Cleared before update(), so that a change arriving while the frame is made stays
        // recorded for the next one.
        m_dirty = false;
        m_idle = false;
        holder = m_rootHolder;
        notifier = m_notifierRenderer;
        stateManager = m_stateManager;
    }
    update();
    if (stateManager == nullptr)
        return true;
    if (stateManager->beginPresentableFrame() == 0) {
        // Copied again, since the list may have changed during update(). The trees are drawn
        // without m_mutex held.
        NSmartPtr<NArray> trees = NArray::arrayWithArray(holder->renderTrees());
        for (uint64_t i = 0; i < trees->count(); ++i) {
            auto* tree = queryInterfaceAs<NGLRenderTree>(trees->rawObjectAtIndex(i));
            if (tree != nullptr && tree->isVisibleNow())
                tree->renderRoot();
        }
        if (notifier != nullptr && notifier->m_visible)
            notifier->renderRoot();
    }
    // Called whether or not beginPresentableFrame() returned 0; only the drawing is skipped on
    // another result.
    stateManager->endFrame(0);
    return true;
}

// ---- Routing

void NGLRenderManager::dispatchEvent(NGLEvent* event)
{
    // Held for the whole routing, so handlers run under it and may call the manager's methods only
    // because the mutex is recursive.
    NRecursiveLock lock(m_mutex);
    if (m_shutDown || event == nullptr)
        return;
    // Keeps the event alive if a handler drops the last other reference to it.
    NSmartPtr<NGLEvent> keep(event);
    if (auto* touches = queryInterfaceAs<NGLMultiTouchEvent>(event)) {
        routeTouches(touches);
    } else if (auto* mouse = queryInterfaceAs<NGLMouseEvent>(event)) {
        if (m_notifierRenderer != nullptr)
            m_notifierRenderer->setPointerPosition(mouse->location.x, mouse->location.y);
        routePointer(
            mouse, mouse->location, mouse->kind == NGLMouseEvent::Move,
            [mouse](NGLSceneObject* o) { return o->hitTestMouse(mouse); },
            [mouse](NGLSceneObject* o) { o->mouseEvent(mouse); });
    } else if (auto* tablet = queryInterfaceAs<NGLTabletEvent>(event)) {
        NPoint at = tablet->location();
        if (m_notifierRenderer != nullptr)
            m_notifierRenderer->setPointerPosition(at.x, at.y);
        routePointer(
            tablet, at, tablet->isHovering(), [tablet](NGLSceneObject* o) { return o->hitTestTablet(tablet); },
            [tablet](NGLSceneObject* o) { o->tabletEvent(tablet); });
    } else if (auto* hiLevel = queryInterfaceAs<NGLHiLevelEvent>(event)) {
        routeHiLevel(hiLevel);
    }
}

namespace {

// A handler may shorten a list that the walk goes on reading (directly edited or applied at once).
NGLSceneObject* listedObject(NArray* list, uint64_t index)
{
    return index < list->count() ? queryInterfaceAs<NGLSceneObject>(list->rawObjectAtIndex(index)) : nullptr;
}

} // namespace

// Visits an object's children from last to first and then the object itself, so the deepest
// accepted object is handled before its ancestors. The shared proceed flag stops the recursion at
// all levels once an event is taken. Disabled or invisible objects cut off their whole subtree.
template <class Accept, class Handle>
void NGLRenderManager::walkObject(NGLSceneObject* object, Accept& accept, Handle& handle, bool& proceed)
{
    if (!proceed || object == nullptr || !object->m_eventsEnabled || !object->isVisible())
        return;
    NSmartPtr<NGLSceneObject> keep(object);
    // A refusal also excludes the children, so a child that reaches outside its parent's hit area
    // gets no event there.
    if (!accept(object))
        return;
    NSmartPtr<NArray> children = object->currentChildren();
    for (uint64_t i = children != nullptr ? children->count() : 0; i-- > 0 && proceed;)
        walkObject(listedObject(children, i), accept, handle, proceed);
    if (proceed)
        handle(object);
}

template <class Accept, class Handle> void NGLRenderManager::walkScene(Accept accept, Handle handle, bool& proceed)
{
    NSmartPtr<NArray> trees = renderTrees();
    // From last to first, the reverse of the order in which frame() draws the trees.
    for (uint64_t i = trees != nullptr ? trees->count() : 0; i-- > 0 && proceed;)
        walkObject(listedObject(trees, i), accept, handle, proceed);
}

void NGLRenderManager::sendHover(NGLSceneObject* object, uint32_t kind, const NPoint& at)
{
    if (object == nullptr)
        return;
    NSmartPtr<NGLSceneObject> keep(object);
    auto hover = NGLHoverEvent::create(kind, at.x, at.y);
    object->handleEvent(hover);
}

// The callbacks run after the member has changed, and the local reference keeps the old object
// alive while they receive it.
void NGLRenderManager::setMouseOver(NGLSceneObject* object)
{
    if (object == m_mouseOver.get())
        return;
    NSmartPtr<NGLSceneObject> old = std::move(m_mouseOver);
    m_mouseOver = object;
    m_mouseOverChangedCallbacks.invokeAll(old.get(), object);
}

// Moving from A to B sends Entered to B, then Exited to A, and only then changes m_mouseOver. If
// the pointer stays on the same object it gets MovedInside alone.
void NGLRenderManager::hoverInside(NGLSceneObject* object, const NPoint& at)
{
    NSmartPtr<NGLSceneObject> previous = m_mouseOver;
    sendHover(object, previous.get() == object ? NGLHoverEvent::MovedInside : NGLHoverEvent::Entered, at);
    if (previous != nullptr && previous.get() != object)
        sendHover(previous, NGLHoverEvent::Exited, at);
    setMouseOver(object);
}

// Sends a pointer event to the capturing object or, without one, down through the scene. A
// capturing object gets the event wherever it happened; the hit test then only decides its hover
// state.
template <class HitTest, class Handle>
void NGLRenderManager::routePointer(NGLEvent* event, const NPoint& at, bool hovers, HitTest hitTest, Handle handle)
{
    if (NSmartPtr<NGLSceneObject> capture = m_mouseCapture) {
        if (hovers) {
            if (hitTest(capture.get())) {
                hoverInside(capture, at);
            } else if (m_mouseOver == capture) {
                sendHover(capture, NGLHoverEvent::Exited, at);
                setMouseOver(nullptr);
            }
        }
        handle(capture.get());
        event->passOn = 0;
        return;
    }
    bool proceed = true;
    walkScene(
        hitTest,
        [&](NGLSceneObject* object) {
            handle(object);
            // A handler leaves passOn at 0 to keep the event and sets it to pass the event on. It
            // is read and then reset after each handler, so one object's choice does not carry
            // over to the next.
            proceed = event->passOn != 0;
            event->passOn = 0;
            // Only the object that keeps a hovering event becomes the hovered one, not those that
            // passed it on.
            if (!proceed && hovers)
                hoverInside(object, at);
        },
        proceed);
    // Nobody kept the event, so the pointer is no longer over the object recorded before. This
    // applies to presses as well as moves, since hovers is not tested here.
    if (proceed && m_mouseOver != nullptr) {
        NSmartPtr<NGLSceneObject> left = m_mouseOver;
        sendHover(left, NGLHoverEvent::Exited, at);
        setMouseOver(nullptr);
    }
}

void NGLRenderManager::routeHiLevel(NGLHiLevelEvent* event)
{
    // A deferred event is queued as a property of the root holder and so waits behind the changes
    // already requested in the same table.
    if (event->deferred) {
        requestPropertyChange(m_rootHolder, event, NGLRenderersHolder::kEventKey);
        return;
    }
    if (queryInterfaceAs<NGLMouseOverWindowEvent>(event) != nullptr) {
        // Entering the window becomes an ordinary mouse move at that point, so hovering starts by
        // the usual route. The other phases inform the capturing object and end the hover.
        if (event->phase == NGLHiLevelEvent::Began) {
            auto move = NGLMouseEvent::createMove(event->location.x, event->location.y);
            dispatchEvent(move);
            return;
        }
        if (NSmartPtr<NGLSceneObject> capture = m_mouseCapture) {
            capture->handleEvent(event);
            event->passOn = 0;
        }
        if (NSmartPtr<NGLSceneObject> left = m_mouseOver) {
            sendHover(left, NGLHoverEvent::Exited, event->location);
            setMouseOver(nullptr);
        }
        return;
    }
    // Gestures are owned per event class. Once an object keeps one, later events of that class go
    // to it without a hit test, until one with the phase Ended.
    std::string name = event->className();
    auto owner = m_gestureOwners.find(name);
    if (owner != m_gestureOwners.end()) {
        NSmartPtr<NGLSceneObject> target = owner->second;
        target->handleEvent(event);
        event->passOn = 0;
        // Erased by name and not through the iterator, which may no longer be valid after the
        // handler has run.
        if (event->phase == NGLHiLevelEvent::Ended)
            m_gestureOwners.erase(name);
        return;
    }
    bool proceed = true;
    walkScene([event](NGLSceneObject* o) { return o->hitTestHiLevel(event); },
        [&](NGLSceneObject* object) {
            object->handleEvent(event);
            proceed = event->passOn != 0;
            event->passOn = 0;
            // An event that is already the last of its gesture leaves no owner, or the next
            // gesture of this class would go to the wrong object.
            if (!proceed && event->phase != NGLHiLevelEvent::Ended)
                m_gestureOwners[name] = object;
        },
        proceed);
}

void NGLRenderManager::runRecognizers(NGLSceneObject* object, NGLEvent* event)
{
    NArray* list = object != nullptr ? object->recognizers() : nullptr;
    if (list == nullptr)
        return;
    // A recognizer may remove itself while processing.
    NSmartPtr<NArray> recognizers = NArray::arrayWithArray(list);
    // Highest priority recognized so far. With priorities 1, 5 and 3 in the list and the second
    // one recognizing, the level becomes 5 and the third is reset. An equal priority is still
    // processed, and recognizers earlier in the list are not revisited, so their order matters.
    int32_t level = -1;
    for (uint64_t i = 0; i < recognizers->count(); ++i) {
        auto* recognizer = queryInterfaceAs<NGLGestureRecognizer>(recognizers->rawObjectAtIndex(i));
        if (recognizer == nullptr)
            continue;
        if (recognizer->priority() >= level) {
            if (recognizer->process(event) == NGLGestureRecognizer::Recognized)
                level = recognizer->priority();
        } else {
            recognizer->reset();
        }
    }
}

void NGLRenderManager::routeTouches(NGLMultiTouchEvent* event)
{
    // A captured sequence goes to one object as whole events until its last touch has ended, with
    // no hit tests.
    if (NSmartPtr<NGLSceneObject> capture = m_touchCapture) {
        capture->touchesEvent(event);
        event->passOn = 0;
        runRecognizers(capture, event);
        if (event->allTouchesEnded())
            m_touchCapture = nullptr;
        return;
    }
    // Objects that took single touches of this event. Each is listed once, so its recognizers see
    // the event once even if it owns three touches.
    std::vector<NSmartPtr<NGLSceneObject>> targets;
    auto addTarget = [&targets](NGLSceneObject* object) {
        for (const auto& target : targets) {
            if (target.get() == object)
                return;
        }
        targets.emplace_back(object);
    };
    // The loop ends as soon as walkTouch() sets a capture, as the capturing object has received
    // the whole event already.
    for (uint64_t i = 0; i < event->count() && m_touchCapture == nullptr; ++i) {
        NSmartPtr<NGLTouch> touch(event->touchAt(i));
        if (touch == nullptr)
            continue;
        // A touch stays with the object that took it, even after moving off that object. It is
        // sent as an event of its own that still carries the total touch count.
        if (NSmartPtr<NGLSceneObject> owner = touch->owner) {
            auto single = NGLMultiTouchEvent::createWithTouch(touch, event->touchCount);
            owner->touchesEvent(single);
            addTarget(owner);
            continue;
        }
        bool proceed = true;
        NSmartPtr<NArray> trees = renderTrees();
        for (uint64_t t = trees != nullptr ? trees->count() : 0; t-- > 0 && proceed;)
            walkTouch(listedObject(trees, t), event, i, proceed, targets);
    }
    for (const auto& target : targets)
        runRecognizers(target, event);
    // Owners are cleared last, after the recognizers have run, so that a finished touch no longer
    // refers to its object.
    for (uint64_t i = 0; i < event->count(); ++i) {
        NGLTouch* touch = event->touchAt(i);
        if (touch != nullptr && touch->phase == NGLTouch::Ended)
            touch->owner = nullptr;
    }
}

// Offers one touch to an object's children from last to first and then to the object. When an
// object keeps it, proceed turns false and the remaining objects are skipped.
void NGLRenderManager::walkTouch(NGLSceneObject* object, NGLMultiTouchEvent* event, uint64_t index, bool& proceed,
    std::vector<NSmartPtr<NGLSceneObject>>& targets)
{
    if (!proceed || object == nullptr || !object->m_eventsEnabled || !object->isVisible())
        return;
    NSmartPtr<NGLSceneObject> keep(object);
    NGLTouch* touch = event->touchAt(index);
    bool accepted = object->hitTestTouch(touch);
    // The first touch still reaches an object the event already involves; later ones only where they land.
    if (!accepted && (index > 0 || !event->involves(object)))
        return;
    NSmartPtr<NArray> children = object->currentChildren();
    for (uint64_t i = children != nullptr ? children->count() : 0; i-- > 0 && proceed;)
        walkTouch(listedObject(children, i), event, index, proceed, targets);
    if (!proceed)
        return;
    // Such an object gets the whole event, and only with the first touch. If it keeps the event it
    // becomes the capture; if it passes, proceed stays true and the walk goes on to its ancestors.
    if (object->m_receivesTouches && index == 0) {
        object->touchesEvent(event);
        bool passed = event->passOn != 0;
        event->passOn = 0;
        if (!passed) {
            m_touchCapture = object;
            proceed = false;
        }
        return;
    }
    // An object that already took a touch of this event takes this one as well, without being
    // asked again.
    bool isTarget = false;
    for (const auto& target : targets)
        isTarget = isTarget || target.get() == object;
    if (isTarget) {
        touch->owner = object;
        proceed = false;
        return;
    }
    auto single = NGLMultiTouchEvent::createWithTouch(touch, event->touchCount);
    object->touchesEvent(single);
    bool passed = single->passOn != 0;
    single->passOn = 0;
    if (!passed) {
        touch->owner = object;
        targets.emplace_back(object);
        proceed = false;
    }
}

// ---- Picking identifiers

void NGLRenderManager::allocatePickingIds(NGLObject* object, uint32_t count, std::vector<uint32_t>& out)
{
    NRecursiveLock lock(m_mutex);
    // Filled with 0, which releasePickingIds() skips. If the free ranges run out, the rest of the
    // list keeps that value, so callers must expect it.
    out.assign(count, 0);
    if (m_shutDown)
        return;
    size_t position = 0;
    uint64_t remaining = count;
    while (remaining > 0 && !m_freePickingIds.empty()) {
        PickingRange& range = m_freePickingIds.back();
        uint64_t take = std::min(remaining, range.length);
        // Takes from the top of the last range, which leaves the ranges sorted. From first 1 and
        // length 10, a request for 3 gives 8, 9 and 10 and leaves length 7. A range that is too
        // short is used up and the loop goes on with the one before it.
        uint64_t first = range.first + range.length - take;
        for (uint64_t k = 0; k < take; ++k) {
            auto identifier = uint32_t(first + k);
            out[position++] = identifier;
            m_rootHolder->setLookupEntry(identifier, object);
        }
        range.length -= take;
        remaining -= take;
        if (range.length == 0)
            m_freePickingIds.pop_back();
    }
}

// The ranges are sorted and do not overlap, so only the last one starting at or before the
// identifier can hold it. With {1, 5} and {10, 3}, 11 is free because 11 < 13, and 7 is not
// because 7 >= 6.
bool NGLRenderManager::isFreePickingId(uint64_t identifier) const
{
    auto after = std::upper_bound(m_freePickingIds.begin(), m_freePickingIds.end(), identifier,
        [](uint64_t id, const PickingRange& range) { return id < range.first; });
    if (after == m_freePickingIds.begin())
        return false;
    const PickingRange& range = *(after - 1);
    return identifier < range.first + range.length;
}

// Puts a run back so that the ranges stay sorted and touching ones are joined. Given {1, 4} and
// {8, 3}, the run {5, 3} touches both and the result is {1, 10}. The run must not overlap a free
// range.
void NGLRenderManager::insertFreeRun(uint64_t first, uint64_t length)
{
    auto next = std::upper_bound(m_freePickingIds.begin(), m_freePickingIds.end(), first,
        [](uint64_t id, const PickingRange& range) { return id < range.first; });
    bool joinsPrevious = next != m_freePickingIds.begin() && (next - 1)->first + (next - 1)->length == first;
    bool joinsNext = next != m_freePickingIds.end() && first + length == next->first;
    if (joinsPrevious && joinsNext) {
        (next - 1)->length += length + next->length;
        m_freePickingIds.erase(next);
    } else if (joinsPrevious) {
        (next - 1)->length += length;
    } else if (joinsNext) {
        next->first = first;
        next->length += length;
    } else {
        m_freePickingIds.insert(next, { first, length });
    }
}

void NGLRenderManager::releasePickingIds(const std::vector<uint32_t>& ids)
{
    NRecursiveLock lock(m_mutex);
    if (m_shutDown)
        return;
    // Consecutive identifiers are gathered into one run before insertion: 4, 5, 6, 9 gives {4, 3}
    // and {9, 1}. The open run is not in the free list yet, so a repeated 5 is caught by comparing
    // with the run itself.
    uint64_t runFirst = 0;
    uint64_t runLength = 0;
    for (uint32_t identifier : ids) {
        // None, out of range or already free (given back twice): nothing to return.
        if (identifier == 0 || identifier > kLastPickingId || isFreePickingId(identifier)
            || (runLength > 0 && identifier >= runFirst && identifier < runFirst + runLength))
            continue;
        m_rootHolder->removeLookupEntry(identifier);
        if (runLength > 0 && identifier == runFirst + runLength) {
            ++runLength;
            continue;
        }
        if (runLength > 0)
            insertFreeRun(runFirst, runLength);
        runFirst = identifier;
        runLength = 1;
    }
    if (runLength > 0)
        insertFreeRun(runFirst, runLength);
}

std::vector<NGLRenderManager::PickingRange> NGLRenderManager::freePickingIds()
{
    NRecursiveLock lock(m_mutex);
    return m_freePickingIds;
}

// Red is the lowest byte: red 1, green 2 and blue 0 give 1 + 2 * 256 = 513.
uint32_t NGLRenderManager::pickingIdForColor(uint8_t red, uint8_t green, uint8_t blue)
{
    return uint32_t(red) + uint32_t(green) * 256 + uint32_t(blue) * 65536;
}

NGLObject* NGLRenderManager::objectForPickedPixel(uint8_t red, uint8_t green, uint8_t blue, uint32_t* identifier)
{
    uint32_t id = pickingIdForColor(red, green, blue);
    // Written before the lookup, so the caller gets the number even when no object is found.
    if (identifier != nullptr)
        *identifier = id;
    NRecursiveLock lock(m_mutex);
    return m_rootHolder != nullptr ? m_rootHolder->objectForPickingId(id) : nullptr;
}

// The inverse of pickingIdForColor(): 513 becomes 1/255, 2/255 and 0, with alpha 1. Bits above the
// lowest 24 are dropped, so larger identifiers do not survive the round trip.
std::array<float, 4> NGLRenderManager::colorForPickingId(uint32_t identifier)
{
    return { float(identifier & 255) / 255.0f, float((identifier >> 8) & 255) / 255.0f,
        float((identifier >> 16) & 255) / 255.0f, 1.0f };
}

// ---- Text

MBitmapDrawing* NGLRenderManager::measuringDrawing(NBitmap* canvas, NSmartPtr<NBitmap>& locked)
{
    // Without a caller's canvas a shared one is created on first use and kept. After shutdown() no
    // new one is made, so there is no drawing to measure with.
    if (canvas == nullptr) {
        if (m_measuringCanvas == nullptr && !m_shutDown) {
            MObject* hint = m_stateManager != nullptr ? static_cast<MObject*>(m_stateManager->context()) : nullptr;
            m_measuringCanvas = NBitmap::createPlatformBitmap(kNBitmapFormatBGRA32, hint);
            if (m_measuringCanvas != nullptr)
                m_measuringCanvas->setSize(1, 1);
        }
        canvas = m_measuringCanvas;
    }
    auto* drawing = queryInterfaceAs<MBitmapDrawing>(canvas);
    if (drawing == nullptr)
        return nullptr;
    // On success the canvas is returned locked, and the caller must unlock it through this
    // reference. When null is returned nothing has been locked.
    locked = canvas;
    canvas->lock();
    return drawing;
}

namespace {

// The shared canvas is used under the mutex; a caller's canvas without it.
template <class Measure> auto measured(NRecursiveMutex& mutex, bool shared, Measure measure)
{
    if (!shared)
        return measure();
    NRecursiveLock lock(mutex);
    return measure();
}

} // namespace

NSize NGLRenderManager::measureText(NString* text, NFont* font, NBitmap* canvas)
{
    return measureTextInSize(text, font, 0, 1000000, 1000000, canvas);
}

NSize NGLRenderManager::measureTextInSize(
    NString* text, NFont* font, int32_t lineBreakMode, double maxWidth, double maxHeight, NBitmap* canvas)
{
    // If the canvas offers no drawing interface, the result is an empty size.
    return measured(m_mutex, canvas == nullptr, [&]() -> NSize {
        NSmartPtr<NBitmap> locked;
        MBitmapDrawing* drawing = measuringDrawing(canvas, locked);
        if (drawing == nullptr)
            return {};
        NSize size = drawing->measureText(text, font, lineBreakMode, maxWidth, maxHeight);
        locked->unlock();
        return size;
    });
}

NRect NGLRenderManager::textBounds(NString* text, NFont* font, NBitmap* canvas)
{
    return measured(m_mutex, canvas == nullptr, [&]() -> NRect {
        NSmartPtr<NBitmap> locked;
        MBitmapDrawing* drawing = measuringDrawing(canvas, locked);
        if (drawing == nullptr)
            return {};
        NRect bounds = drawing->textBounds(text, font);
        locked->unlock();
        return bounds;
    });
}

void NGLRenderManager::glyphWidths(NString* text, NFont* font, std::vector<double>& widths, NBitmap* canvas)
{
    // Cleared first, so a failed measurement leaves an empty list and not the caller's earlier
    // widths.
    widths.clear();
    measured(m_mutex, canvas == nullptr, [&]() -> int {
        NSmartPtr<NBitmap> locked;
        MBitmapDrawing* drawing = measuringDrawing(canvas, locked);
        if (drawing == nullptr)
            return 0;
        drawing->glyphWidths(text, font, widths);
        locked->unlock();
        return 0;
    });
}

// Multiplies the size by both scales: size 12 with scales 2 and 1.5 gives 36. A factor of exactly
// 1 returns the same font object and not a copy.
NSmartPtr<NFont> NGLRenderManager::scaledFont(NFont* font, float contentScale, float textScale)
{
    if (font == nullptr)
        return nullptr;
    float factor = contentScale * textScale;
    if (factor == 1.0f)
        return NSmartPtr<NFont>(font);
    return NFont::fontWithFont(font, font->size() * factor);
}

// Tells whether a is what scaledFont() would make of b, so the order of the arguments matters. Two
// null fonts match, and a null name matches only another null name.
bool NGLRenderManager::isSameScaledFont(NFont* a, NFont* b, float contentScale, float textScale)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    NSmartPtr<NString> nameA = a->name();
    NSmartPtr<NString> nameB = b->name();
    bool sameName = nameA == nullptr ? nameB == nullptr : nameB != nullptr && nameA->isEqual(nameB);
    // Only the size of b is scaled: a at 36 matches b at 12 with scales 2 and 1.5. The tolerance
    // of 0.1 absorbs the rounding of the float sizes.
    return sameName && a->style() == b->style()
        && std::fabs(double(a->size()) - double(b->size()) * contentScale * textScale) < 0.1;
}
