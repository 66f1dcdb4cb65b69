#include "CvShared/sockets/NSocketAddressResolver.h"

#include <cctype>
#include <string>

#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NSelector.h"
#include "CvShared/sockets/NSocketAddress.h"

bool NSocketAddressResolver::isHostName(const NString* host)
{
    const char* text = host != nullptr ? host->UTF8String() : nullptr;
    if (text == nullptr)
        return false;
    const std::string name(text);
    // One trailing dot names the root; the rest are labels of 1 to 63 bytes, 253 in all.
    const size_t end = !name.empty() && name.back() == '.' ? name.size() - 1 : name.size();
    if (end == 0 || end > 253)
        return false;
    size_t label = 0;
    for (size_t i = 0; i < end; ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c == '.') {
            if (label == 0)
                return false;
            label = 0;
            continue;
        }
        // Letters, digits, hyphens and underscores, as names in use have them; bytes of UTF-8 for names written
        // in other scripts, which the name service may know.
        if (!std::isalnum(c) && c != '-' && c != '_' && c < 0x80)
            return false;
        if (++label > 63)
            return false;
    }
    return label > 0;
}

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
