#include "settings/ZVServerInfo.h"

#include "CvShared/core/NNumber.h"
#include "settings/ZVCloudNames.h"

namespace {

bool typeIs(const NString* type, NString* expected)
{
    return type != nullptr && type->isEqual(expected);
}

// VNC and the own protocol first, then RDP, then SSH; a standard port before any other.
int32_t connectionRank(const ZVServerInfoConnection* connection)
{
    const NString* type = connection->connectionType();
    if (typeIs(type, NSTR("connectionTypeVNC")))
        return connection->port() == 5900 ? 0 : 1;
    if (typeIs(type, NSTR("connectionTypeRDP")))
        return connection->port() == 3389 ? 100 : 101;
    if (typeIs(type, NSTR("connectionTypeSSH")))
        return connection->port() == 22 ? 200 : 201;
    return 0;
}

bool isRemoteDesktopType(const NString* type)
{
    return typeIs(type, NSTR("connectionTypeVNC")) || typeIs(type, NSTR("connectionTypeRDP"))
        || typeIs(type, NSTR("connectionTypeZVP"));
}

} // namespace

ZVServerInfoConnection::ZVServerInfoConnection(
    const NString* connectionType, int64_t port, int32_t rfbMajor, int32_t rfbMinor)
    : m_connectionType(const_cast<NString*>(connectionType))
    , m_port(port)
    , m_rfbMajor(rfbMajor)
    , m_rfbMinor(rfbMinor)
{
}

NSmartPtr<NString> ZVServerInfoConnection::label() const
{
    const NString* type = m_connectionType;
    auto withPort = [this](const char* bare, int64_t standardPort, const char* format) -> NSmartPtr<NString> {
        if (m_port == standardPort)
            return NString::stringWithUTF8String(bare);
        return NString::stringWithCFormat(format, static_cast<int32_t>(m_port));
    };
    if (typeIs(type, NSTR("connectionTypeVNC")))
        return withPort("VNC", 5900, "VNC:%d");
    if (typeIs(type, NSTR("connectionTypeRDP")))
        return withPort("RDP", 3389, "RDP:%d");
    if (typeIs(type, NSTR("connectionTypeSSH")))
        return withPort("SSH", 22, "SSH:%d");
    if (typeIs(type, NSTR("connectionTypeZVP")))
        return NSTR("OMRA");
    return nullptr;
}

bool ZVServerInfoConnection::isEqual(const NObject* other) const
{
    const ZVServerInfoConnection* connection = queryInterfaceAs<ZVServerInfoConnection>(other);
    if (connection == nullptr)
        return false;
    return NObjectEquals(m_connectionType, connection->m_connectionType) && m_port == connection->m_port
        && m_rfbMajor == connection->m_rfbMajor && m_rfbMinor == connection->m_rfbMinor
        && m_announcedOverTCP == connection->m_announcedOverTCP;
}

uint64_t ZVServerInfoConnection::hash() const
{
    return (m_connectionType != nullptr ? m_connectionType->hash() : 0) ^ uint64_t(m_port);
}

NSmartPtr<NString> ZVServerInfoConnection::description() const
{
    return NString::stringWithCFormat("%N on %lld", m_connectionType.get(), static_cast<long long>(m_port));
}

ZVServerInfo::ZVServerInfo(const NString* name, const NString* host)
    : m_name(const_cast<NString*>(name))
    , m_host(const_cast<NString*>(host))
    , m_connections(NMutableArray::array())
{
}

void ZVServerInfo::appendAndSort(NSmartPtr<ZVServerInfoConnection> connection)
{
    // Inserting after every connection of lower or equal rank keeps the list sorted, and connections
    // of one rank in the order they were found.
    int32_t rank = connectionRank(connection);
    uint64_t index = m_connections->count();
    while (index > 0) {
        auto* previous = static_cast<ZVServerInfoConnection*>(m_connections->rawObjectAtIndex(index - 1));
        if (connectionRank(previous) <= rank)
            break;
        --index;
    }
    m_connections->insertObjectAtIndex(connection, index);
}

void ZVServerInfo::addConnection(const NString* connectionType, int64_t port)
{
    appendAndSort(nMake<ZVServerInfoConnection>(connectionType, port, 0, 0));
}

void ZVServerInfo::addVNCConnection(int64_t port, int32_t rfbMajor, int32_t rfbMinor)
{
    appendAndSort(nMake<ZVServerInfoConnection>(NSTR("connectionTypeVNC"), port, rfbMajor, rfbMinor));
}

void ZVServerInfo::addZVPConnection(int64_t port, bool announcedOverTCP)
{
    NSmartPtr<ZVServerInfoConnection> connection = nMake<ZVServerInfoConnection>(NSTR("connectionTypeZVP"), port, 0, 0);
    connection->setAnnouncedOverTCP(announcedOverTCP);
    appendAndSort(connection);
}

uint64_t ZVServerInfo::indexOfConnectionType(const NString* connectionType) const
{
    for (uint64_t i = 0; i < m_connections->count(); ++i) {
        auto* connection = static_cast<ZVServerInfoConnection*>(m_connections->rawObjectAtIndex(i));
        if (NObjectEquals(connection->connectionType(), connectionType))
            return i;
    }
    return NNotFound;
}

uint64_t ZVServerInfo::indexOfConnection(const NString* connectionType, int32_t port) const
{
    for (uint64_t i = 0; i < m_connections->count(); ++i) {
        auto* connection = static_cast<ZVServerInfoConnection*>(m_connections->rawObjectAtIndex(i));
        if (connection->port() == port && NObjectEquals(connection->connectionType(), connectionType))
            return i;
    }
    return NNotFound;
}

NSmartPtr<NMutableArray> ZVServerInfo::remoteDesktopConnections() const
{
    NSmartPtr<NMutableArray> result = NMutableArray::array();
    for (uint64_t i = 0; i < m_connections->count(); ++i) {
        auto* connection = static_cast<ZVServerInfoConnection*>(m_connections->rawObjectAtIndex(i));
        if (isRemoteDesktopType(connection->connectionType()))
            result->addObject(connection);
    }
    return result;
}

NSmartPtr<NString> ZVServerInfo::cloudMachineId() const
{
    NString* suffix = ZVCloudDomainSuffix();
    if (m_host == nullptr || !m_host->hasSuffix(suffix))
        return nullptr;
    return m_host->substringToIndex(m_host->length() - suffix->length());
}

bool ZVServerInfo::isOnline() const
{
    if (cloudMachineId() != nullptr)
        return m_cloudOnline || m_announced;
    return m_reachable || m_announced || m_connections->count() > 0;
}

void ZVServerInfo::setGroups(const NArray* groups)
{
    if (groups != nullptr && groups->count() > 0)
        m_groups = const_cast<NArray*>(groups);
}

void ZVServerInfo::setCapabilities(const NArray* capabilities)
{
    m_supportsChat = capabilities != nullptr && capabilities->containsObject(NSTR("chat"));
}

void ZVServerInfo::setPermissions(const NDictionary* permissions)
{
    m_allowsSystemReporting = permissions != nullptr && permissions->boolForKey(NSTR("allow_system_reporting"));
    m_allowsSystemActions = permissions != nullptr && permissions->boolForKey(NSTR("allow_system_actions"));
}

bool ZVServerInfo::isEqual(const NObject* other) const
{
    const ZVServerInfo* record = queryInterfaceAs<ZVServerInfo>(other);
    if (record == nullptr)
        return false;
    if (record == this)
        return true;
    return NObjectEquals(cloudMachineId(), record->cloudMachineId())
        && NObjectEquals(m_connections, record->m_connections) && NObjectEquals(m_name, record->m_name)
        && NObjectEquals(m_host, record->m_host) && NObjectEquals(m_address, record->m_address)
        && m_sessionCount == record->m_sessionCount;
}

uint64_t ZVServerInfo::hash() const
{
    return (m_name != nullptr ? m_name->hash() : 0) ^ (m_host != nullptr ? m_host->hash() : 0);
}

NSmartPtr<NObject> ZVServerInfo::copy() const
{
    return const_cast<ZVServerInfo*>(this);
}

NSmartPtr<NString> ZVServerInfo::description() const
{
    NSmartPtr<NMutableString> text = NMutableString::string();
    text->appendUTF8CString("<ZVServerInfo: name ");
    text->appendDescription(m_name);
    text->appendUTF8CString(" ");
    if (m_host != nullptr)
        text->appendCFormat("host %N ", m_host.get());
    if (m_os != nullptr)
        text->appendCFormat("os %N ", m_os.get());
    if (m_address != nullptr)
        text->appendCFormat(" addr %N ", m_address.get());
    if (m_serverUid != nullptr)
        text->appendCFormat("serveruid: %N", m_serverUid.get());
    text->appendUTF8CString(" ");
    for (uint64_t i = 0; i < m_connections->count(); ++i) {
        auto* connection = static_cast<ZVServerInfoConnection*>(m_connections->rawObjectAtIndex(i));
        text->appendCFormat("%N on %lld\n", connection->connectionType(), static_cast<long long>(connection->port()));
    }
    text->appendUTF8CString(":>>>");
    return text;
}
