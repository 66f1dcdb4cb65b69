// The conversions of socket addresses that need the platform's parsers.
#include <algorithm>
#include <arpa/inet.h>
#include <cstddef>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "CvShared/core/NData.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NResult.h"
#include "CvShared/sockets/NSocketAddress.h"
#include "CvShared/text/NString.h"

NSmartPtr<NSocketAddress> NSocketAddress::addressWithString(const NString* text)
{
    const char* utf8 = text != nullptr ? text->UTF8String() : nullptr;
    if (utf8 == nullptr)
        return nullptr;
    in_addr ipv4 {};
    if (inet_pton(AF_INET, utf8, &ipv4) == 1)
        return addressWithIPv4(ipv4.s_addr);
    IPv6Bytes ipv6 {};
    if (inet_pton(AF_INET6, utf8, ipv6.data()) == 1)
        return addressWithIPv6(ipv6);
    return nullptr;
}

namespace {

constexpr const char* kTag = "NSocketAddressPosix";

uint16_t portOf(int64_t port)
{
    return htons(static_cast<uint16_t>(port));
}

} // namespace

NSmartPtr<NSocketAddress> NSocketAddress::addressWithSockaddr(const void* record, uint64_t length, int64_t* outPort)
{
    NSmartPtr<NSocketAddress> address(new NSocketAddress);
    if (address->setSockaddr(record, length, outPort) != 0)
        return nullptr;
    return address;
}

NSmartPtr<NSocketAddress> NSocketAddress::addressWithSockaddrData(const NData* record, int64_t* outPort)
{
    if (record == nullptr)
        return nullptr;
    return addressWithSockaddr(record->bytes(), record->length(), outPort);
}

int32_t NSocketAddress::setSockaddr(const void* record, uint64_t length, int64_t* outPort)
{
    if (record == nullptr || length < sizeof(sa_family_t))
        return -1;
    sa_family_t family = 0;
    std::memcpy(&family, record, sizeof family);
    m_ipv4 = 0;
    m_ipv6 = {};
    m_path = nullptr;
    // Copied out before reading: the caller's bytes need not be aligned for the record type.
    if (family == AF_UNIX) {
        sockaddr_un local {};
        std::memcpy(&local, record, std::min<uint64_t>(length, sizeof local));
        size_t pathCapacity = length > offsetof(sockaddr_un, sun_path)
            ? std::min<size_t>(length - offsetof(sockaddr_un, sun_path), sizeof local.sun_path)
            : 0;
        // A path that fills the record without its terminator has no record of its own to be written
        // back to: every consumer would read it cut short or run past it.
        size_t pathLength = strnlen(local.sun_path, pathCapacity);
        if (pathCapacity > 0 && pathLength == pathCapacity) {
            NLog(kTag, this, kNLogDebug, "local address without a terminated path");
            m_family = kFamilyNone;
            return -1;
        }
        m_family = kFamilyLocal;
        m_path = NString::stringWithBytes(local.sun_path, pathLength, kNStringEncodingUTF8);
        if (!m_path)
            m_path = NString::emptyString();
        return 0;
    }
    if (family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
        sockaddr_in6 ipv6 {};
        std::memcpy(&ipv6, record, sizeof ipv6);
        m_family = kFamilyIPv6;
        std::memcpy(m_ipv6.data(), &ipv6.sin6_addr, m_ipv6.size());
        if (outPort != nullptr)
            *outPort = ntohs(ipv6.sin6_port);
        return 0;
    }
    if (family == AF_INET && length >= sizeof(sockaddr_in)) {
        sockaddr_in ipv4 {};
        std::memcpy(&ipv4, record, sizeof ipv4);
        m_family = kFamilyIPv4;
        m_ipv4 = ipv4.sin_addr.s_addr;
        if (outPort != nullptr)
            *outPort = ntohs(ipv4.sin_port);
        return 0;
    }
    NLog(kTag, this, kNLogWarn, "unknown address family");
    m_family = kFamilyNone;
    return -1;
}

int32_t NSocketAddress::getSockaddr(int64_t port, void* buffer, uint64_t capacity, uint64_t* outLength) const
{
    switch (m_family) {
    case kFamilyIPv4: {
        if (buffer == nullptr || capacity < sizeof(sockaddr_in))
            return kNResultOverflow;
        sockaddr_in record {};
        record.sin_family = AF_INET;
        record.sin_port = portOf(port);
        record.sin_addr.s_addr = m_ipv4;
        std::memcpy(buffer, &record, sizeof record);
        if (outLength != nullptr)
            *outLength = sizeof record;
        return 0;
    }
    case kFamilyIPv6: {
        if (buffer == nullptr || capacity < sizeof(sockaddr_in6))
            return kNResultOverflow;
        sockaddr_in6 record {};
        record.sin6_family = AF_INET6;
        record.sin6_port = portOf(port);
        std::memcpy(&record.sin6_addr, m_ipv6.data(), m_ipv6.size());
        std::memcpy(buffer, &record, sizeof record);
        if (outLength != nullptr)
            *outLength = sizeof record;
        return 0;
    }
    case kFamilyLocal: {
        if (buffer == nullptr || capacity < sizeof(sockaddr_un))
            return kNResultOverflow;
        sockaddr_un record {};
        record.sun_family = AF_UNIX;
        const char* path = m_path ? m_path->fileSystemRepresentation() : "";
        if (path == nullptr)
            return kNResultInvalidArguments;
        // A path cut short would name another file: refuse it instead.
        size_t length = std::strlen(path);
        if (length >= sizeof record.sun_path)
            return kNResultOverflow;
        std::memcpy(record.sun_path, path, length);
        std::memcpy(buffer, &record, sizeof record);
        if (outLength != nullptr)
            *outLength = sizeof record;
        return 0;
    }
    default:
        return kNResultFail;
    }
}

NSmartPtr<NData> NSocketAddress::sockaddrData(int64_t port) const
{
    sockaddr_storage record {};
    uint64_t length = 0;
    if (getSockaddr(port, &record, sizeof record, &length) != 0)
        return nullptr;
    return NData::dataWithBytes(&record, length);
}
