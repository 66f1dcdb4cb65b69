#include "clipboard/ZVAgentUserVIRaderi.h"

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NLogger.h"

namespace {
constexpr const char* kTag = "VIRaderi";
}

NSmartPtr<ZVAgentUserVIRaderi> ZVAgentUserVIRaderi::create()
{
    return NClassFactory::create<ZVAgentUserVIRaderi>();
}

bool ZVAgentUserVIRaderi::isAutoSyncAvailable()
{
    NRecursiveLock lock(m_mutex);
    return m_enabled && m_monitoring;
}

bool ZVAgentUserVIRaderi::supportsPromises()
{
    NRecursiveLock lock(m_mutex);
    return m_enabled && m_promisesAvailable;
}

void ZVAgentUserVIRaderi::setEnabled(bool enabled)
{
    NRecursiveLock lock(m_mutex);
    NLog(kTag, this, kNLogDebug, "set enabled to %d.", int32_t(enabled));
    m_enabled = enabled;
}

bool ZVAgentUserVIRaderi::isEnabled() const
{
    NRecursiveLock lock(m_mutex);
    return m_enabled;
}

void ZVAgentUserVIRaderi::setMonitoring(bool monitoring)
{
    NRecursiveLock lock(m_mutex);
    m_monitoring = monitoring;
}

void ZVAgentUserVIRaderi::setPromisesAvailable(bool available)
{
    NRecursiveLock lock(m_mutex);
    m_promisesAvailable = available;
}

void ZVAgentUserVIRaderi::setOwnChange(bool ownChange)
{
    NRecursiveLock lock(m_mutex);
    m_ownChange = ownChange;
}

bool ZVAgentUserVIRaderi::ownChange() const
{
    NRecursiveLock lock(m_mutex);
    return m_ownChange;
}

void ZVAgentUserVIRaderi::setPromiseDataSource(MZVClipboardPromiseDataSource* dataSource)
{
    NRecursiveLock lock(m_mutex);
    m_promiseDataSource = NSmartPtr<MZVClipboardPromiseDataSource>(dataSource);
}

void ZVAgentUserVIRaderi::addChangeListener(NSelector* listener)
{
    NRecursiveLock lock(m_mutex);
    if (listener)
        m_changeListeners->addObject(listener);
}

void ZVAgentUserVIRaderi::removeChangeListeners(const void* target)
{
    NRecursiveLock lock(m_mutex);
    for (uint64_t i = m_changeListeners->count(); i > 0; --i) {
        auto selector = m_changeListeners->objectAtIndex(i - 1).as<NSelectorBase>();
        if (selector && selector->isTarget(target))
            m_changeListeners->removeObjectAtIndex(i - 1);
    }
}

void ZVAgentUserVIRaderi::clipboardModified()
{
    NRecursiveLock lock(m_mutex);
    NLog(kTag, this, kNLogDebug, "clipboard modified.");
    if (!m_enabled) {
        NLog(kTag, this, kNLogDebug, "clipboard syncronization is disabled.");
        return;
    }
    if (m_ownChange) {
        NLog(kTag, this, kNLogDebug, "should be our just pasted/promised clipboard, skipping.");
        m_ownChange = false;
        return;
    }
    cancelPromiseKeeping(m_promiseDataSource.get());
    // A listener may let go of itself: call a snapshot.
    auto listeners = NArray::arrayWithArray(m_changeListeners);
    for (uint64_t i = 0; i < listeners->count(); ++i) {
        if (auto selector = listeners->objectAtIndex(i).as<NSelector>())
            selector->perform();
    }
}

NSmartPtr<ZVClipboard> ZVAgentUserVIRaderi::clipboardForTypes(const NArray* types)
{
    if (!types)
        return nullptr;
    auto merged = NMutableDictionary::dictionary();
    for (uint64_t i = 0; i < types->count(); ++i) {
        auto type = types->objectAtIndex(i).as<NString>();
        if (!type)
            continue;
        if (auto items = itemsForType(type))
            merged->addEntriesFromDictionary(items);
    }
    if (merged->count() == 0)
        return nullptr;
    auto clipboard = nMake<ZVClipboard>();
    clipboard->setItems(merged, true);
    return clipboard;
}
