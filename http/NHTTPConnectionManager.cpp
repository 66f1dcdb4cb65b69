#include "http/NHTTPConnectionManager.h"

#include "CvShared/core/NClassFactory.h"

N_REGISTER_MODULE(NHTTPConnectionManager)

bool NHTTPConnectionKey::matches(const NHTTPConnectionKey& other) const
{
    return NObjectEquals(scheme.get(), other.scheme.get()) && NObjectEquals(endpoint.get(), other.endpoint.get())
        && NObjectEquals(proxy.get(), other.proxy.get())
        && NObjectEquals(targetAddress.get(), other.targetAddress.get())
        && validatesCertificates == other.validatesCertificates;
}

NHTTPConnectionEntry::NHTTPConnectionEntry(
    const NHTTPConnectionKey& key, NInputStream* input, NOutputStream* output, bool viaHTTPProxy)
    : m_key(key)
    , m_input(nMake<NHTTPBufferedInputStream>(input))
    , m_output(output)
    , m_viaHTTPProxy(viaHTTPProxy)
{
}

void NHTTPConnectionEntry::close()
{
    m_input->cancel();
    m_output->cancel();
}

NSmartPtr<NHTTPConnectionManager> NHTTPConnectionManager::shared()
{
    return NClassFactory::singletonOf<NHTTPConnectionManager>();
}

void NHTTPConnectionManager::setClock(Clock clock)
{
    NRecursiveLock lock(m_mutex);
    m_clock = clock;
}

double NHTTPConnectionManager::now() const
{
    NRecursiveLock lock(m_mutex);
    return m_clock != nullptr ? m_clock() : NMonotonicSeconds();
}

NSmartPtr<NHTTPConnectionEntry> NHTTPConnectionManager::takeEntry(const NHTTPConnectionKey& key)
{
    NRecursiveLock lock(m_mutex);
    double current = now();
    uint64_t index = 0;
    while (index < m_entries->count()) {
        auto* entry = queryInterfaceAs<NHTTPConnectionEntry>(m_entries->rawObjectAtIndex(index));
        if (entry == nullptr || !entry->key().matches(key)) {
            ++index;
            continue;
        }
        NSmartPtr<NHTTPConnectionEntry> found(entry);
        m_entries->removeObjectAtIndex(index);
        if (current - found->lastUsed() < kIdleLimit)
            return found;
        found->close();
    }
    return nullptr;
}

void NHTTPConnectionManager::returnEntry(NHTTPConnectionEntry* entry)
{
    if (entry == nullptr)
        return;
    NRecursiveLock lock(m_mutex);
    entry->touch(now());
    m_entries->addObject(entry);
}

uint64_t NHTTPConnectionManager::count() const
{
    NRecursiveLock lock(m_mutex);
    return m_entries->count();
}
