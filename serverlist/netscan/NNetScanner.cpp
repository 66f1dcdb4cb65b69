#include "serverlist/netscan/NNetScanner.h"

#include <string>

NNetScannerServer::NNetScannerServer(const NString* hostText)
{
    NSmartPtr<NSocketAddress> address = hostText ? NSocketAddress::addressWithString(hostText) : nullptr;
    if (address)
        m_addresses = NMutableArray::arrayWithSingleObject(address);
    else if (hostText)
        m_name = NSmartPtr<NObject>(hostText->copy()).as<NString>();
}

NNetScannerServer::NNetScannerServer(NSocketAddress* address)
    : m_addresses(NMutableArray::arrayWithSingleObject(address))
{
}

NNetScannerServer::NNetScannerServer(const NArray* addresses)
    : m_addresses(addresses ? NMutableArray::arrayWithArray(addresses) : nullptr)
{
}

NSmartPtr<NString> NNetScannerServer::name() const
{
    NRecursiveLock lock(m_mutex);
    return m_name;
}

void NNetScannerServer::setName(NString* name)
{
    NRecursiveLock lock(m_mutex);
    m_name = name;
}

NSmartPtr<NArray> NNetScannerServer::addresses() const
{
    NRecursiveLock lock(m_mutex);
    return m_addresses;
}

NSmartPtr<NSocketAddress> NNetScannerServer::firstAddress() const
{
    NRecursiveLock lock(m_mutex);
    if (!m_addresses || m_addresses->count() == 0)
        return nullptr;
    return NSmartPtr<NSocketAddress>(queryInterfaceAs<NSocketAddress>(m_addresses->rawObjectAtIndex(0)));
}

void NNetScannerServer::addService(NNetScannerService* service)
{
    NRecursiveLock lock(m_mutex);
    m_services->addObject(service);
}

void NNetScannerServer::addServices(const NArray* services)
{
    NRecursiveLock lock(m_mutex);
    if (services)
        m_services->addObjectsFromArray(services);
}

bool NNetScannerServer::addOrReplaceService(NNetScannerService* service, bool override)
{
    NRecursiveLock lock(m_mutex);
    for (uint64_t i = 0; i < m_services->count(); ++i) {
        auto* existing = queryInterfaceAs<NNetScannerService>(m_services->rawObjectAtIndex(i));
        if (existing == nullptr || existing->protocol() != service->protocol() || existing->port() != service->port())
            continue;
        auto* rfb = queryInterfaceAs<NNetScannerServiceRFB>(existing);
        if (!override && (rfb == nullptr || rfb->major() != 0))
            return false;
        m_services->removeObjectAtIndex(i);
        m_services->addObject(service);
        return true;
    }
    m_services->addObject(service);
    return true;
}

NSmartPtr<NNetScannerService> NNetScannerServer::serviceWith(uint32_t protocol, int64_t port) const
{
    NRecursiveLock lock(m_mutex);
    for (uint64_t i = 0; i < m_services->count(); ++i) {
        auto* service = queryInterfaceAs<NNetScannerService>(m_services->rawObjectAtIndex(i));
        if (service != nullptr && service->protocol() == protocol && service->port() == port)
            return service;
    }
    return nullptr;
}

NSmartPtr<NNetScannerService> NNetScannerServer::serviceWithProtocol(uint32_t protocol) const
{
    NRecursiveLock lock(m_mutex);
    for (uint64_t i = 0; i < m_services->count(); ++i) {
        auto* service = queryInterfaceAs<NNetScannerService>(m_services->rawObjectAtIndex(i));
        if (service != nullptr && service->protocol() == protocol)
            return service;
    }
    return nullptr;
}

void NNetScannerServer::removeServiceWithProtocol(uint32_t protocol)
{
    NRecursiveLock lock(m_mutex);
    if (NSmartPtr<NNetScannerService> service = serviceWithProtocol(protocol))
        m_services->removeObjectAtIndex(m_services->indexOfObject(service));
}

void NNetScannerServer::removeService(NNetScannerService* service)
{
    NRecursiveLock lock(m_mutex);
    for (uint64_t i = 0; i < m_services->count(); ++i) {
        if (m_services->rawObjectAtIndex(i) == service) {
            m_services->removeObjectAtIndex(i);
            return;
        }
    }
}

NSmartPtr<NString> NNetScannerServer::firstServiceName() const
{
    NRecursiveLock lock(m_mutex);
    for (uint64_t i = 0; i < m_services->count(); ++i) {
        auto* service = queryInterfaceAs<NNetScannerService>(m_services->rawObjectAtIndex(i));
        if (service != nullptr && service->serviceName() != nullptr)
            return service->serviceName();
    }
    return nullptr;
}

#define N_LOCKED_ACCESSORS_AS(GetType, SetType, getter, setter, member)                                                \
    GetType NNetScannerServer::getter() const                                                                          \
    {                                                                                                                  \
        NRecursiveLock lock(m_mutex);                                                                                  \
        return member;                                                                                                 \
    }                                                                                                                  \
    void NNetScannerServer::setter(SetType value)                                                                      \
    {                                                                                                                  \
        NRecursiveLock lock(m_mutex);                                                                                  \
        member = value;                                                                                                \
    }
#define N_LOCKED_ACCESSORS(Type, getter, setter, member) N_LOCKED_ACCESSORS_AS(Type, Type, getter, setter, member)
// An object member: set from a pointer, handed out retained.
#define N_LOCKED_OBJECT_ACCESSORS(Class, getter, setter, member)                                                       \
    N_LOCKED_ACCESSORS_AS(NSmartPtr<Class>, Class*, getter, setter, member)

N_LOCKED_ACCESSORS(bool, pingReplied, setPingReplied, m_pingReplied)
N_LOCKED_ACCESSORS(bool, netbiosReplied, setNetbiosReplied, m_netbiosReplied)
N_LOCKED_ACCESSORS(bool, isOnline, setOnline, m_online)
N_LOCKED_ACCESSORS(bool, isResolving, setResolving, m_resolving)
N_LOCKED_OBJECT_ACCESSORS(NString, netbiosName, setNetbiosName, m_netbiosName)
N_LOCKED_OBJECT_ACCESSORS(NData, macAddress, setMacAddress, m_macAddress)
N_LOCKED_OBJECT_ACCESSORS(NString, netbiosUser, setNetbiosUser, m_netbiosUser)

uint32_t NNetScannerServer::pingAttempts() const
{
    NRecursiveLock lock(m_mutex);
    return m_pingAttempts;
}

double NNetScannerServer::lastPingTime() const
{
    NRecursiveLock lock(m_mutex);
    return m_lastPingTime;
}

void NNetScannerServer::countPingAttempt()
{
    NRecursiveLock lock(m_mutex);
    ++m_pingAttempts;
    m_lastPingTime = NMonotonicSeconds();
}

void NNetScannerServer::setSingleAddress(NSocketAddress* address)
{
    if (!m_addresses)
        m_addresses = NMutableArray::array();
    m_addresses->removeAllObjects();
    m_addresses->addObject(address);
}

void NNetScannerServer::setAddresses(const NArray* addresses)
{
    m_addresses = addresses ? NMutableArray::arrayWithArray(addresses) : nullptr;
}

NSmartPtr<NString> NNetScannerServer::hostText() const
{
    if (m_name)
        return m_name;
    NSmartPtr<NSocketAddress> address = firstAddress();
    return address ? address->stringValue() : nullptr;
}

NSmartPtr<NString> NNetScannerServer::description() const
{
    NRecursiveLock lock(m_mutex);
    auto utf8 = [](const NSmartPtr<NString>& text) -> std::string {
        return text && text->UTF8String() ? text->UTF8String() : "";
    };
    std::string text = "NNetScannerServer ";
    if (m_name)
        text += utf8(m_name);
    if (m_addresses && m_addresses->count() > 0)
        text += "[a " + utf8(m_addresses->description()) + "]";
    for (uint64_t i = 0; i < m_services->count(); ++i)
        text += " SVC " + utf8(m_services->rawObjectAtIndex(i)->description()) + ";";
    return NString::stringWithUTF8String(text.c_str());
}
