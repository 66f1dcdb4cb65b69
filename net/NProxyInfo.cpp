#include "net/NProxyInfo.h"

NProxyInfo::NProxyInfo(
    const NString* type, const NString* host, int64_t port, const NString* user, const NString* password)
    : m_type(const_cast<NString*>(type))
    , m_host(const_cast<NString*>(host))
    , m_port(port)
    , m_user(const_cast<NString*>(user))
    , m_password(const_cast<NString*>(password))
{
}

bool NProxyInfo::isEqual(const NObject* other) const
{
    auto* proxy = queryInterfaceAs<NProxyInfo>(other);
    if (proxy == nullptr)
        return false;
    return NObjectEquals(m_type.get(), proxy->m_type.get()) && NObjectEquals(m_host.get(), proxy->m_host.get())
        && m_port == proxy->m_port && NObjectEquals(m_user.get(), proxy->m_user.get())
        && NObjectEquals(m_password.get(), proxy->m_password.get());
}

uint64_t NProxyInfo::hash() const
{
    uint64_t value = uint64_t(m_port);
    if (m_type != nullptr)
        value ^= m_type->hash() * 31;
    if (m_host != nullptr)
        value ^= m_host->hash() * 131;
    return value;
}

NSmartPtr<NString> NProxyInfo::description() const
{
    return NString::stringWithCFormat("<NProxyInfo: %N:%N:%d %s, %s>", m_type.get(), m_host.get(), int32_t(m_port),
        m_user != nullptr ? "has user" : "(null)", m_password != nullptr ? "has pass" : "(null)");
}
