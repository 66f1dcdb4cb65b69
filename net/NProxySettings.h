// Which proxy, if any, serves a kind of connection. The process holds one current settings object:
// none (connect directly), the system's settings (NProxySettings::create), or an application list.
#pragma once

#include "CvShared/core/NArray.h"
#include "CvShared/core/NObject.h"
#include "CvShared/text/NString.h"
#include "net/NProxyInfo.h"

class NProxySettings : public NObject {
    N_CLASS_NAME(NProxySettings)
public:
    N_QUERY_INTERFACE(NObject)

    // The proxy for a scheme ("tcp", "rdp", "http", "https", "ws", ...), or null to connect directly.
    virtual NSmartPtr<NProxyInfo> proxyForURL(const NString* scheme) = 0;
    // True when connections to the host (an IPv6 address with or without brackets) and port go
    // directly whatever proxies are set: the system's exception list. An application list has none.
    virtual bool bypassesProxy(const NString* host, int64_t port);
    // The proxy for a connection of the scheme to host and port: null for a host the settings send
    // directly, else proxyForURL's answer. What callers that know their target ask.
    NSmartPtr<NProxyInfo> proxyForHost(const NString* scheme, const NString* host, int64_t port);
    // True for the system's settings.
    virtual bool isSystem() const = 0;

    // The current settings, or null when none were set.
    static NSmartPtr<NProxySettings> current();
    static void setCurrent(NProxySettings* settings);
    // The system's settings, from the implementation registered as "NProxySettings".
    static NSmartPtr<NProxySettings> create();

protected:
    ~NProxySettings() override = default;
};

// An application list of proxies. A record serves its own type; without one the last record of type
// "*" or "socks" serves every scheme. Filled before it is made current, then only read.
class NProxySettingsCustom final : public NProxySettings {
    N_CLASS_NAME(NProxySettingsCustom)
public:
    N_QUERY_INTERFACE(NProxySettings)

    NSmartPtr<NProxyInfo> proxyForURL(const NString* scheme) override;
    bool isSystem() const override { return false; }
    void addProxy(NProxyInfo* proxy);

protected:
    ~NProxySettingsCustom() override = default;

private:
    NSmartPtr<NMutableArray> m_proxies = NMutableArray::array();
};
