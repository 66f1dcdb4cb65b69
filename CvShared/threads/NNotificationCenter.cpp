#include "CvShared/threads/NNotificationCenter.h"

#include "CvShared/core/NArray.h"
#include "CvShared/text/NString.h"
#include "CvShared/threads/NMainThread.h"

NNotification::NNotification(NString* name, NObject* object, NObject* userInfo)
    : m_name(name)
    , m_object(object)
    , m_userInfo(userInfo)
{
}

NNotificationEntry::NNotificationEntry(NString* name, NNotificationSelector* selector, const void* object)
    : m_name(name)
    , m_selector(selector)
    , m_object(object)
{
}

bool NNotificationEntry::matches(const NNotification* notification) const
{
    if (!m_name || !m_name->isEqual(notification->name()))
        return false;
    return m_object == nullptr || (notification->object() != nullptr && notification->object() == m_object);
}

NSmartPtr<NNotificationCenter> NNotificationCenter::defaultCenter()
{
    // Made once even when the first calls come from several threads at once. Never destroyed: singletons
    // released by the exit handlers (the server list and its storage) still post while they go.
    static const NSmartPtr<NNotificationCenter>* const center
        = new NSmartPtr<NNotificationCenter>(nMake<NNotificationCenter>());
    return *center;
}

NNotificationCenter::NNotificationCenter()
    : m_entries(NMutableArray::array())
{
}

void NNotificationCenter::addObserver(NNotificationSelector* selector, NString* name, const void* object)
{
    if (selector == nullptr || name == nullptr)
        return;
    auto entry = nMake<NNotificationEntry>(name, selector, object);
    NRecursiveLock lock(m_mutex);
    m_entries->addObject(entry);
}

void NNotificationCenter::removeObserver(const void* target, const NString* name, const void* object)
{
    NRecursiveLock lock(m_mutex);
    for (uint64_t i = m_entries->count(); i-- > 0;) {
        auto* entry = static_cast<NNotificationEntry*>(m_entries->objectAtIndex(i).get());
        if (!entry->m_selector->isTarget(target))
            continue;
        if (name != nullptr && !entry->m_name->isEqual(name))
            continue;
        if (object != nullptr && entry->m_object != object)
            continue;
        m_entries->removeObjectAtIndex(i);
    }
}

void NNotificationCenter::postNotification(NString* name, NObject* object, NObject* userInfo)
{
    auto notification = nMake<NNotification>(name, object, userInfo);
    postNotificationObject(notification);
}

// Observers run with the lock released, so that they may post, add or remove observers. The
// index walks the live list: an entry appended meanwhile is reached, and when an entry at or
// before the index goes, the one moving into its place is not visited by this delivery.
void NNotificationCenter::postNotificationObject(NNotification* notification)
{
    if (notification == nullptr)
        return;
    NSmartPtr<NNotification> held(notification);
    NRecursiveLock lock(m_mutex);
    for (uint64_t i = 0; i < m_entries->count(); ++i) {
        NSmartPtr<NNotificationEntry> entry = m_entries->objectAtIndex(i).as<NNotificationEntry>();
        if (!entry || !entry->matches(notification))
            continue;
        NSmartPtr<NNotificationSelector> selector = entry->m_selector;
        selector->retainTarget();
        lock.unlock();
        selector->perform(notification);
        lock.lock();
        selector->releaseTarget();
    }
}

void NNotificationCenter::postNotificationOnMainThread(NString* name, NObject* object, NObject* userInfo)
{
    auto notification = nMake<NNotification>(name, object, userInfo);
    NSelector::performOnMainThread(
        NSelectorBind(this, &NNotificationCenter::postNotificationObject, notification.get()), false);
}
