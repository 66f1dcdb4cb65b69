#include "CvShared/sockets/NSocketAddressResolver.h"

#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NSelector.h"
#include "CvShared/sockets/NSocketAddress.h"

NSmartPtr<NSocketAddress> NSocketAddressResolver::addressFromHostTable(const NString* host, const NDictionary* table)
{
    if (host == nullptr || table == nullptr)
        return nullptr;
    NSmartPtr<NString> key = host->stringByTrimmingWhitespace();
    NSmartPtr<NObject> value = table->objectForKey(key);
    auto* entries = queryInterfaceAs<NArray>(value.get());
    if (entries == nullptr || entries->count() == 0)
        return nullptr;
    NSmartPtr<NObject> element = entries->objectAtIndex(0);
    auto* first = queryInterfaceAs<NString>(element.get());
    return first != nullptr ? NSocketAddress::addressWithString(first) : nullptr;
}

NSocketAddressResolver::~NSocketAddressResolver()
{
    if (m_running)
        m_callbacks.releaseTargets();
}

// A resolver starts one thread; a later start only replaces the host.
void NSocketAddressResolver::start(const NString* host)
{
    NRecursiveLock lock(m_mutex);
    m_host = host != nullptr ? host->stringByTrimmingWhitespace() : nullptr;
    if (m_thread)
        return;
    m_running = true;
    // The callbacks' targets stay alive until the resolution has ended.
    m_callbacks.retainTargets();
    m_thread = NThread::threadWithSelector(
        NSelectorBind(this, &NSocketAddressResolver::threadBody), "NSocketAddressResolver", true);
    m_thread->start();
}

void NSocketAddressResolver::threadBody()
{
    NSmartPtr<NString> host;
    {
        NRecursiveLock lock(m_mutex);
        host = m_host;
    }
    NSmartPtr<NArray> result = lookup(host);
    bool cancelled;
    {
        NRecursiveLock lock(m_mutex);
        m_result = result;
        cancelled = m_cancelled;
    }
    if (!cancelled)
        m_callbacks.invokeAll(this, host, result);
    NRecursiveLock lock(m_mutex);
    if (m_running) {
        m_callbacks.releaseTargets();
        m_running = false;
    }
    m_condition.notify_all();
}

NSmartPtr<NArray> NSocketAddressResolver::resolve(const NString* host)
{
    {
        // Cancelled before it began: no look-up starts, and the answer is the cancelled one.
        NRecursiveLock lock(m_mutex);
        if (m_cancelled)
            return nullptr;
    }
    start(host);
    NRecursiveLock lock(m_mutex);
    m_condition.wait(lock, [this] { return !m_running || m_cancelled; });
    m_thread = nullptr;
    // A lookup that finished before the wait noticed the cancel must not hand its result out.
    return m_cancelled ? nullptr : m_result;
}

void NSocketAddressResolver::resolveAsync(const NString* host)
{
    start(host);
}

void NSocketAddressResolver::cancel()
{
    NRecursiveLock lock(m_mutex);
    m_cancelled = true;
    m_condition.notify_all();
}
