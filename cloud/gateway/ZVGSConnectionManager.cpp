#include "cloud/gateway/ZVGSConnectionManager.h"

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NClock.h"
#include "CvShared/core/NLogger.h"

N_REGISTER_MODULE(ZVGSConnectionManager)

namespace {

constexpr const char* kTag = "GSConnManager";
constexpr uint64_t kMaxUnusedAge = 300000000; // microseconds

} // namespace

ZVGSConnectionManager::ZVGSConnectionManager()
{
    schedule();
}

ZVGSConnectionManager::~ZVGSConnectionManager()
{
    if (m_sweepTimer != nullptr)
        m_sweepTimer->invalidate();
}

NSmartPtr<ZVGSConnectionManager> ZVGSConnectionManager::shared()
{
    NSmartPtr<NObject> object = NClassFactory::shared()->singleton(kNClassFactoryById, kClassName);
    return object != nullptr ? object.as<ZVGSConnectionManager>() : nullptr;
}

void ZVGSConnectionManager::schedule()
{
    struct Target final : NObject {
        ZVGSConnectionManager* pool;
        void fired(NTimer*) { pool->sweep(); }
    };
    auto target = nMake<Target>();
    target->pool = this; // the timer is invalidated before the pool goes
    NRecursiveLock lock(m_mutex);
    if (m_sweepTimer != nullptr)
        m_sweepTimer->invalidate();
    m_sweepTimer
        = NTimer::timer(NSelectorMakeRetaining(target.get(), &Target::fired), true, nullptr, 60.0 * m_delayScale);
}

void ZVGSConnectionManager::setDelayScale(double scale)
{
    {
        NRecursiveLock lock(m_mutex);
        m_delayScale = scale;
    }
    schedule();
}

void ZVGSConnectionManager::setClockForTesting(uint64_t (*clock)())
{
    NRecursiveLock lock(m_mutex);
    m_clock = clock;
}

uint64_t ZVGSConnectionManager::now() const
{
    return m_clock != nullptr ? m_clock() : NUptimeMicroseconds();
}

NSmartPtr<ZVGSConnection> ZVGSConnectionManager::acquire(const NString* token, bool* created)
{
    NRecursiveLock lock(m_mutex);
    if (created != nullptr)
        *created = false;
    if (token == nullptr)
        return nullptr;
    if (NSmartPtr<ZVGSConnManagerEntry> entry = m_entries->objectForKeyAs<ZVGSConnManagerEntry>(token)) {
        entry->useCount += 1;
        return entry->session;
    }
    if (created != nullptr)
        *created = true;
    auto entry = nMake<ZVGSConnManagerEntry>();
    entry->session = ZVGSConnection::create();
    entry->created = now();
    m_entries->setObject(entry, const_cast<NString*>(token));
    return entry->session;
}

void ZVGSConnectionManager::release(const NString* token)
{
    NRecursiveLock lock(m_mutex);
    NSmartPtr<ZVGSConnManagerEntry> entry
        = token != nullptr ? m_entries->objectForKeyAs<ZVGSConnManagerEntry>(token) : nullptr;
    if (entry == nullptr) {
        // The token is a credential: the log tells only that one was not found.
        NLog(kTag, nullptr, kNLogDebug, "entry not found for token %s", "<redacted>");
        return;
    }
    entry->useCount -= 1;
}

void ZVGSConnectionManager::stopAll()
{
    NRecursiveLock lock(m_mutex);
    NSmartPtr<NArray> keys = m_entries->allKeys();
    for (uint64_t i = 0; i < keys->count(); ++i) {
        if (NSmartPtr<ZVGSConnManagerEntry> entry
            = m_entries->objectForKeyAs<ZVGSConnManagerEntry>(keys->objectAtIndex(i)))
            entry->session->stop();
    }
}

void ZVGSConnectionManager::addMessage(ZVGSMessage* message)
{
    NRecursiveLock lock(m_mutex);
    if (message != nullptr)
        m_messages->addObject(message);
}

uint64_t ZVGSConnectionManager::count()
{
    NRecursiveLock lock(m_mutex);
    return m_entries->count();
}

void ZVGSConnectionManager::sweep()
{
    NRecursiveLock lock(m_mutex);
    uint64_t time = now();
    NSmartPtr<NArray> keys = m_entries->allKeys();
    for (uint64_t i = 0; i < keys->count(); ++i) {
        NSmartPtr<NObject> key = keys->objectAtIndex(i);
        NSmartPtr<ZVGSConnManagerEntry> entry = m_entries->objectForKeyAs<ZVGSConnManagerEntry>(key);
        if (entry == nullptr || entry->useCount != 0 || time < entry->created || time - entry->created <= kMaxUnusedAge)
            continue;
        NLog(kTag, nullptr, kNLogDebug, "dropping gs conn [%p] for token %s",
            static_cast<const void*>(entry->session.get()), "<redacted>");
        m_entries->removeObjectForKey(key);
        NSmartPtr<NArray> messages = NArray::arrayWithArray(m_messages);
        for (uint64_t j = 0; j < messages->count(); ++j) {
            NSmartPtr<ZVGSMessage> message = messages->objectAtIndex(j).as<ZVGSMessage>();
            if (message != nullptr && message->connection() == entry->session.get()) {
                message->cancel();
                m_messages->removeObject(message);
            }
        }
    }
}
