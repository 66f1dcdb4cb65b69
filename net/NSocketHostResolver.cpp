#include "net/NSocketHostResolver.h"

#include "CvShared/core/NSelector.h"

NSocketHostResolver::NSocketHostResolver(NSocketAddress* address)
    : m_address(address)
{
}

NSocketHostResolver::~NSocketHostResolver()
{
    if (m_running)
        m_callbacks.releaseTargets();
}

void NSocketHostResolver::start()
{
    NRecursiveLock lock(m_mutex);
    if (m_thread)
        return;
    m_callbacks.retainTargets();
    m_running = true;
    m_thread = NThread::threadWithSelector(
        NSelectorBind(this, &NSocketHostResolver::threadBody), "NSocketAddressResolver", true);
    m_thread->start();
}

void NSocketHostResolver::threadBody()
{
    NSmartPtr<NSocketAddress> address;
    {
        NRecursiveLock lock(m_mutex);
        address = m_address;
    }
    NSmartPtr<NString> name = address ? lookup(address) : nullptr;
    bool cancelled;
    {
        NRecursiveLock lock(m_mutex);
        cancelled = m_cancelled;
    }
    if (!cancelled)
        m_callbacks.invokeAll(this, address, name);
    bool release = false;
    {
        NRecursiveLock lock(m_mutex);
        release = m_running;
        m_running = false;
    }
    // Outside the lock, as the callbacks above: the last reference to a target may go here, and its destructor
    // takes its own lock, which it otherwise holds while it adds a callback here.
    if (release)
        m_callbacks.releaseTargets();
}

void NSocketHostResolver::cancel()
{
    NRecursiveLock lock(m_mutex);
    m_cancelled = true;
}
