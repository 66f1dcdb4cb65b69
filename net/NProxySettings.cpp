#include "net/NProxySettings.h"

#include "CvShared/core/NClassFactory.h"
#include "CvShared/threads/NSync.h"

namespace {

struct CurrentSettings {
    NRecursiveMutex mutex;
    NSmartPtr<NProxySettings> settings;
};

CurrentSettings& currentSettings()
{
    static CurrentSettings state;
    return state;
}

} // namespace

NSmartPtr<NProxySettings> NProxySettings::current()
{
    CurrentSettings& state = currentSettings();
    NRecursiveLock lock(state.mutex);
    return state.settings;
}

void NProxySettings::setCurrent(NProxySettings* settings)
{
    CurrentSettings& state = currentSettings();
    NSmartPtr<NProxySettings> previous;
    NRecursiveLock lock(state.mutex);
    previous = std::move(state.settings);
    state.settings = settings;
}

NSmartPtr<NProxySettings> NProxySettings::create()
{
    return NClassFactory::create<NProxySettings>();
}

bool NProxySettings::bypassesProxy(const NString*, int64_t)
{
    return false;
}

NSmartPtr<NProxyInfo> NProxySettings::proxyForHost(const NString* scheme, const NString* host, int64_t port)
{
    if (host != nullptr && bypassesProxy(host, port))
        return nullptr;
    return proxyForURL(scheme);
}

void NProxySettingsCustom::addProxy(NProxyInfo* proxy)
{
    if (proxy != nullptr)
        m_proxies->addObject(proxy);
}

NSmartPtr<NProxyInfo> NProxySettingsCustom::proxyForURL(const NString* scheme)
{
    NProxyInfo* fallback = nullptr;
    for (uint64_t i = 0; i < m_proxies->count(); ++i) {
        auto* proxy = queryInterfaceAs<NProxyInfo>(m_proxies->rawObjectAtIndex(i));
        if (proxy == nullptr || proxy->type() == nullptr)
            continue;
        if (proxy->type()->isEqual(scheme))
            return proxy;
        if (proxy->type()->isEqual(NSTR("*")) || proxy->type()->isEqual(NSTR("socks")))
            fallback = proxy;
    }
    return fallback;
}
