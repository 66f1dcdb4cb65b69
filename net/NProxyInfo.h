// One proxy as the proxy settings name it: its kind ("http", "https", "socks", "socks4", "socks5", or
// "*" in an application list), where it listens, and the credentials it wants, if any.
#pragma once

#include <cstdint>

#include "CvShared/core/NObject.h"
#include "CvShared/text/NString.h"

class NProxyInfo final : public NObject {
    N_CLASS_NAME(NProxyInfo)
public:
    N_QUERY_INTERFACE(NObject)

    NProxyInfo(const NString* type, const NString* host, int64_t port, const NString* user, const NString* password);

    NString* type() const { return m_type.get(); }
    NString* host() const { return m_host.get(); }
    int64_t port() const { return m_port; }
    NString* user() const { return m_user.get(); }
    NString* password() const { return m_password.get(); }

    bool isEqual(const NObject* other) const override;
    uint64_t hash() const override;
    // Says whether a user and a password are held, never what they are.
    NSmartPtr<NString> description() const override;

protected:
    ~NProxyInfo() override = default;

private:
    NSmartPtr<NString> m_type;
    NSmartPtr<NString> m_host;
    int64_t m_port = 0;
    NSmartPtr<NString> m_user;
    NSmartPtr<NString> m_password;
};
