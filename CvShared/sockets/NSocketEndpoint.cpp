#include "CvShared/sockets/NSocketEndpoint.h"

#include "CvShared/core/NData.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/text/NString.h"
#include "CvShared/text/NURL.h"

namespace {

// NURL keeps an IPv6 literal in its brackets.
NSmartPtr<NString> withoutBrackets(const NString* host)
{
    if (host->length() >= 3 && host->hasPrefix(NSTR("[")) && host->hasSuffix(NSTR("]")))
        return host->substringWithRange(1, host->length() - 2);
    return NSmartPtr<NString>(const_cast<NString*>(host));
}

} // namespace

NSocketEndpoint::NSocketEndpoint(NSocketAddress* address, int64_t port)
    : m_address(address)
    , m_port(port)
{
}

NSmartPtr<NSocketEndpoint> NSocketEndpoint::create(NSocketAddress* address, int64_t port)
{
    if (address == nullptr)
        return nullptr;
    return nMake<NSocketEndpoint>(address, port);
}

NSmartPtr<NSocketEndpoint> NSocketEndpoint::createIPv4(uint32_t ipv4, int64_t port)
{
    return create(NSocketAddress::addressWithIPv4(ipv4), port);
}

NSmartPtr<NSocketEndpoint> NSocketEndpoint::createIPv6(const NSocketAddress::IPv6Bytes& bytes, int64_t port)
{
    return create(NSocketAddress::addressWithIPv6(bytes), port);
}

NSmartPtr<NSocketEndpoint> NSocketEndpoint::createWithString(const NString* text, int64_t port)
{
    return create(NSocketAddress::addressWithString(text), port);
}

NSmartPtr<NSocketEndpoint> NSocketEndpoint::createUnix(const NString* path)
{
    return create(NSocketAddress::addressWithUnixPath(path), -1);
}

NSmartPtr<NSocketEndpoint> NSocketEndpoint::createWithSockaddr(const void* record, uint64_t length)
{
    int64_t port = -1;
    NSmartPtr<NSocketAddress> address = NSocketAddress::addressWithSockaddr(record, length, &port);
    return create(address, port);
}

NSmartPtr<NSocketEndpoint> NSocketEndpoint::createWithSockaddrData(const NData* record)
{
    if (record == nullptr)
        return nullptr;
    return createWithSockaddr(record->bytes(), record->length());
}

NSmartPtr<NSocketEndpoint> NSocketEndpoint::createWithURL(const NURL* url)
{
    if (url == nullptr || !url->scheme())
        return nullptr;
    if (url->scheme()->isEqual(NSTR("unix")))
        return createUnix(url->path());
    if (!url->scheme()->isEqual(NSTR("ip")) || !url->host())
        return nullptr;
    NSmartPtr<NNumber> port = url->port();
    return createWithString(withoutBrackets(url->host()), port ? port->int64Value() : 0);
}

NSmartPtr<NURL> NSocketEndpoint::URL() const
{
    NSmartPtr<NString> text = m_address->stringValue();
    switch (m_address->family()) {
    case NSocketAddress::kFamilyLocal:
        return NURL::URLWithComponents(NSTR("unix"), NSTR(""), nullptr, text, nullptr, nullptr, nullptr);
    case NSocketAddress::kFamilyIPv6:
        text = NString::stringWithCFormat("[%N]", text.get());
        [[fallthrough]];
    case NSocketAddress::kFamilyIPv4:
        return NURL::URLWithComponents(
            NSTR("ip"), text, NNumber::numberWithInt64(m_port), NSTR(""), nullptr, nullptr, nullptr);
    default:
        return nullptr;
    }
}

int32_t NSocketEndpoint::setSockaddr(const void* record, uint64_t length)
{
    return m_address->setSockaddr(record, length, &m_port);
}

NSmartPtr<NData> NSocketEndpoint::sockaddrData() const
{
    return m_address->sockaddrData(m_port);
}

int32_t NSocketEndpoint::getSockaddr(void* buffer, uint64_t capacity, uint64_t* outLength) const
{
    return m_address->getSockaddr(m_port, buffer, capacity, outLength);
}

int32_t NSocketEndpoint::compare(const NSocketEndpoint* other) const
{
    if (other == nullptr)
        return 1;
    if (int32_t order = m_address->compare(other->m_address))
        return order;
    return m_port < other->m_port ? -1 : (m_port > other->m_port ? 1 : 0);
}

bool NSocketEndpoint::isEqual(const NObject* other) const
{
    auto* endpoint = queryInterfaceAs<NSocketEndpoint>(other);
    return endpoint != nullptr && m_address->isEqual(endpoint->m_address) && m_port == endpoint->m_port;
}

uint64_t NSocketEndpoint::hash() const
{
    return m_address->hash() ^ static_cast<uint64_t>(m_port);
}

NSmartPtr<NString> NSocketEndpoint::description() const
{
    NSmartPtr<NString> text = m_address->stringValue();
    if (m_address->family() == NSocketAddress::kFamilyLocal)
        return text ? text : NString::emptyString();
    return NString::stringWithCFormat("%s:%lld", text ? text->UTF8String() : "", static_cast<long long>(m_port));
}

NSmartPtr<NObject> NSocketEndpoint::copy() const
{
    NSmartPtr<NObject> address = m_address->copy();
    return create(static_cast<NSocketAddress*>(address.get()), m_port);
}

NHostEndpoint::NHostEndpoint(const NString* host, int64_t port)
    : m_host(const_cast<NString*>(host))
    , m_port(port)
{
}

NSmartPtr<NHostEndpoint> NHostEndpoint::create(const NString* host, int64_t port)
{
    if (host == nullptr)
        return nullptr;
    return nMake<NHostEndpoint>(host, port);
}

bool NHostEndpoint::isEqual(const NObject* other) const
{
    auto* endpoint = queryInterfaceAs<NHostEndpoint>(other);
    return endpoint != nullptr && m_host->isEqual(endpoint->m_host) && m_port == endpoint->m_port;
}

uint64_t NHostEndpoint::hash() const
{
    return m_host->hash() ^ static_cast<uint64_t>(m_port);
}

NSmartPtr<NString> NHostEndpoint::description() const
{
    return NString::stringWithCFormat("%N:%lld", m_host.get(), static_cast<long long>(m_port));
}
