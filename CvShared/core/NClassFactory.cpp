#include "CvShared/core/NClassFactory.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>

#include "CvShared/core/NDebug.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NSelector.h"
#include "CvShared/text/NString.h"
#include "CvShared/threads/MCancellable.h"
#include "CvShared/threads/NMainThread.h"
#include "CvShared/threads/NThread.h"

namespace {

constexpr double kDrainHorizonSeconds = 5.0;

struct SharedState {
    std::mutex mutex;
    NClassFactory* factory = nullptr; // holds one reference
    uint64_t useCount = 0;
};

SharedState& sharedState()
{
    static SharedState* state = new SharedState; // lives to process exit: registrars run in any order
    return *state;
}

} // namespace

NSmartPtr<NClassFactory> NClassFactory::shared()
{
    SharedState& state = sharedState();
    std::lock_guard lock(state.mutex);
    if (state.factory == nullptr) {
        state.factory = new NClassFactory;
        state.factory->retain();
        ++state.useCount;
    }
    return state.factory;
}

void NClassFactory::releaseShared()
{
    SharedState& state = sharedState();
    NClassFactory* factory;
    {
        std::lock_guard lock(state.mutex);
        if (state.useCount == 0 || --state.useCount != 0)
            return;
        factory = state.factory;
        state.factory = nullptr;
    }
    if (factory != nullptr) {
        factory->drain();
        factory->release();
    }
}

NClassFactory::~NClassFactory()
{
    NLog("ClassFactory", this, kNLogDebug, "class factory terminated");
    for (Entry& head : m_registry) {
        for (Entry* entry = head.next; entry != nullptr;) {
            Entry* next = entry->next;
            delete entry;
            entry = next;
        }
    }
}

bool NClassFactory::matches(const Entry& entry, int mode, const char* idOrName)
{
    if (mode & kNClassFactoryById)
        return entry.interface == idOrName;
    return std::strcmp(entry.interface, idOrName) == 0;
}

void NClassFactory::registerModule(NClassId name, Creator creator)
{
    NRecursiveLock lock(m_mutex);
    if (indexOfId(kNClassFactoryById, name) != NNotFound) {
        NLog("ClassFactory", this, kNLogInfo, "Module %s ALREADY REGISTERED!", name);
        return;
    }
    m_registry.push_back({ name, name, creator, 1, nullptr });
}

void NClassFactory::registerClass(NClassId implementation, NClassId interface, Creator creator, int32_t priority)
{
    NRecursiveLock lock(m_mutex);
    registerModule(implementation, creator);
    uint64_t index = indexOfId(kNClassFactoryById, interface);
    if (index == NNotFound) {
        m_registry.push_back({ interface, implementation, creator, priority, nullptr });
        return;
    }
    Entry& head = m_registry[index];
    if (head.priority > priority) {
        Entry* oldHead = new Entry(head);
        head = { interface, implementation, creator, priority, oldHead };
        return;
    }
    Entry* at = &head;
    while (at->priority < priority && at->next != nullptr)
        at = at->next;
    at->next = new Entry { interface, implementation, creator, priority, at->next };
}

uint64_t NClassFactory::indexOfId(int mode, const char* idOrName) const
{
    for (size_t i = 0; i < m_registry.size(); ++i) {
        if (matches(m_registry[i], mode, idOrName))
            return i;
    }
    return NNotFound;
}

uint64_t NClassFactory::implementationCount(int mode, const char* idOrName) const
{
    uint64_t index = indexOfId(mode, idOrName);
    if (index == NNotFound)
        return 0;
    uint64_t count = 0;
    for (const Entry* entry = &m_registry[index]; entry != nullptr; entry = entry->next)
        ++count;
    return count;
}

const char* NClassFactory::implementationName(int mode, const char* idOrName) const
{
    NRecursiveLock lock(m_mutex);
    const uint64_t index = indexOfId(mode, idOrName);
    if (index == NNotFound)
        return nullptr;
    // A singleton put in place answers for the interface, whatever was registered first.
    for (size_t i = 0; i < m_singletonIndexes.size(); ++i) {
        if (m_singletonIndexes[i] == index && m_singletons[i] != nullptr)
            return m_singletons[i]->className();
    }
    return m_registry[index].implementation;
}

NSmartPtr<NObject> NClassFactory::createInstance(int mode, const char* idOrName, uint64_t alternative) const
{
    uint64_t index = indexOfId(mode, idOrName);
    if (index == NNotFound)
        return nullptr;
    const Entry* entry = &m_registry[index];
    for (uint64_t i = 0; i < alternative && entry != nullptr; ++i)
        entry = entry->next;
    if (entry == nullptr)
        return nullptr;
    return entry->creator();
}

NSmartPtr<NObject> NClassFactory::singleton(int mode, const char* idOrName)
{
    NRecursiveLock lock(m_mutex);
    if (m_singletonsGone)
        return nullptr;
    uint64_t index = indexOfId(mode, idOrName);
    if (index == NNotFound)
        return nullptr;
    auto findRecorded = [&]() -> NObject* {
        for (size_t i = 0; i < m_singletonIndexes.size(); ++i) {
            if (m_singletonIndexes[i] == index)
                return m_singletons[i];
        }
        return nullptr;
    };
    if (NObject* recorded = findRecorded())
        return recorded;
    Creator creator = m_registry[index].creator;
    // The creator runs unlocked: a singleton's constructor may ask for other singletons.
    lock.unlock();
    NSmartPtr<NObject> created(creator());
    lock.lock();
    if (m_singletonsGone)
        return nullptr;
    // Another caller may have recorded one meanwhile: everyone gets the first one recorded.
    if (NObject* recorded = findRecorded())
        return recorded;
    if (created) {
        m_singletonIndexes.push_back(index);
        m_singletons.push_back(created);
    }
    return created;
}

bool NClassFactory::setSingleton(int mode, const char* idOrName, NObject* object)
{
    NRecursiveLock lock(m_mutex);
    uint64_t index = indexOfId(mode, idOrName);
    if (index == NNotFound || m_singletonsGone)
        return false;
    NSmartPtr<NObject> previous;
    for (size_t i = 0; i < m_singletonIndexes.size(); ++i) {
        if (m_singletonIndexes[i] == index) {
            previous = std::move(m_singletons[i]);
            m_singletons.erase(m_singletons.begin() + long(i));
            m_singletonIndexes.erase(m_singletonIndexes.begin() + long(i));
            break;
        }
    }
    if (object != nullptr) {
        m_singletonIndexes.push_back(index);
        m_singletons.push_back(object);
    }
    // The old singleton may ask the registry for others as it goes: not under the lock.
    lock.unlock();
    previous = nullptr;
    return true;
}

void NClassFactory::registerThread(NThread* thread)
{
    NRecursiveLock lock(m_mutex);
    if (m_terminating)
        NLog("ClassFactory", this, kNLogInfo, "register thread while terminating!");
    m_threads.push_back(thread);
}

void NClassFactory::unregisterThread(NThread* thread)
{
    NSmartPtr<NThread> removed;
    NRecursiveLock lock(m_mutex);
    for (auto it = m_threads.begin(); it != m_threads.end(); ++it) {
        if (it->get() == thread) {
            removed = std::move(*it);
            m_threads.erase(it);
            break;
        }
    }
    lock.unlock();
}

void NClassFactory::releaseAfterDelay(NObject* object, double seconds)
{
    NRecursiveLock lock(m_mutex);
    m_delayedReleases.push_back({ object, NMonotonicSeconds() + seconds });
    auto purge = NSelectorBind(this, &NClassFactory::purge);
    NSelector::performAfterDelay(purge, seconds);
}

void NClassFactory::purge()
{
    NRecursiveLock lock(m_mutex);
    for (;;) {
        double now = NMonotonicSeconds();
        auto due = std::find_if(m_delayedReleases.begin(), m_delayedReleases.end(),
            [now](const DelayedRelease& entry) { return entry.due < now; });
        if (due == m_delayedReleases.end())
            break;
        NSmartPtr<NObject> object = std::move(due->object);
        m_delayedReleases.erase(due);
        lock.unlock();
        object = nullptr;
        lock.lock();
    }
    double earliest = 0;
    for (const DelayedRelease& entry : m_delayedReleases)
        earliest = earliest == 0 ? entry.due : std::min(earliest, entry.due);
    lock.unlock();
    if (earliest > 0) {
        auto again = NSelectorBind(this, &NClassFactory::purge);
        NSelector::performAfterDelay(again, std::max(earliest - NMonotonicSeconds(), 0.0));
    }
}

void NClassFactory::releaseNow(NObject* object)
{
    NRecursiveLock lock(m_mutex);
    for (auto it = m_delayedReleases.begin(); it != m_delayedReleases.end(); ++it) {
        if (it->object.get() == object) {
            NSmartPtr<NObject> dropped = std::move(it->object);
            m_delayedReleases.erase(it);
            lock.unlock();
            return;
        }
    }
}

// Releases one entry that is due, or due beyond the drain horizon; entries due soon stay.
bool NClassFactory::releaseStep(NRecursiveLock& lock)
{
    double now = NMonotonicSeconds();
    for (auto it = m_delayedReleases.begin(); it != m_delayedReleases.end(); ++it) {
        if (it->due < now || it->due - now > kDrainHorizonSeconds) {
            NSmartPtr<NObject> object = std::move(it->object);
            m_delayedReleases.erase(it);
            lock.unlock();
            object = nullptr;
            lock.lock();
            return true;
        }
    }
    return false;
}

bool NClassFactory::hasPendingReleases()
{
    NRecursiveLock lock(m_mutex);
    while (releaseStep(lock)) { }
    return !m_delayedReleases.empty();
}

void NClassFactory::drain()
{
    NRecursiveLock lock(m_mutex);
    m_terminating = true;
    while (!m_delayedReleases.empty()) {
        if (!releaseStep(lock)) {
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            lock.lock();
        }
    }
    // Cancelling stops run loops and calls handlers: not under the registry's lock.
    std::vector<NSmartPtr<NThread>> threads = m_threads;
    lock.unlock();
    for (auto& thread : threads)
        thread->cancel();
    threads.clear();
    lock.lock();
    while (!m_threads.empty()) {
        NSmartPtr<NThread> thread = m_threads.front();
        NLog("ClassFactory", this, kNLogDebug, "Waiting for thread %s", thread->name());
        lock.unlock();
        thread->join();
        lock.lock();
        // A thread normally removes itself when it ends; make sure the loop moves on.
        NSmartPtr<NThread> dropped;
        if (!m_threads.empty() && m_threads.front() == thread) {
            dropped = std::move(m_threads.front());
            m_threads.erase(m_threads.begin());
        }
        // The last reference goes outside the registry's lock: a thread's destructor takes the
        // thread's lock, which start holds while it registers here.
        lock.unlock();
        dropped = nullptr;
        thread = nullptr;
        lock.lock();
    }
    for (auto& singleton : std::vector<NSmartPtr<NObject>>(m_singletons)) {
        if (auto* cancellable = static_cast<MCancellable*>(singleton->queryInterface(MCancellable::kClassName)))
            cancellable->cancel();
    }
    for (bool removed = true; removed;) {
        removed = false;
        for (size_t i = 0; i < m_singletons.size();) {
            if (m_singletons[i]->retainCount() == 1) {
                NSmartPtr<NObject> last = std::move(m_singletons[i]);
                m_singletons.erase(m_singletons.begin() + long(i));
                m_singletonIndexes.erase(m_singletonIndexes.begin() + long(i));
                lock.unlock();
                last = nullptr;
                lock.lock();
                removed = true;
            } else {
                ++i;
            }
        }
    }
    for (auto& singleton : m_singletons) {
        NLog("ClassFactory", this, kNLogDebug, "singleton %N is still retained with %d count", singleton,
            int(singleton->retainCount()) - 1);
    }
    m_singletons.clear();
    m_singletonIndexes.clear();
    m_singletonsGone = true;
    NLog("ClassFactory", this, kNLogDebug, "cleaned");
}

void NClassFactory::dump() const
{
    for (const Entry& head : m_registry) {
        int position = 0;
        for (const Entry* entry = &head; entry != nullptr; entry = entry->next, ++position) {
            NDebugPrintNString(NSTR("mod[%d] %s (%p) %s (%p) %d"), position, entry->interface,
                static_cast<const void*>(entry->interface), entry->implementation,
                static_cast<const void*>(entry->implementation), entry->priority);
        }
    }
}

NClassRegistrar::NClassRegistrar(
    NClassId implementation, NClassId interface, NClassFactory::Creator creator, int32_t priority)
{
    NClassFactory::shared()->registerClass(implementation, interface, creator, priority);
}

NClassRegistrar::NClassRegistrar(NClassId module, NClassFactory::Creator creator)
{
    NClassFactory::shared()->registerModule(module, creator);
}
