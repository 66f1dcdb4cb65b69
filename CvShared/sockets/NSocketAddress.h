// One network address: IPv4, IPv6 or a local-domain path. Made only through the static creators;
// unchanged after creation except by setSockaddr, which datagram receives use to refill one in place.
#pragma once

#include <array>
#include <cstdint>

#include "CvShared/core/NObject.h"

class NData;
class NString;

class NSocketAddress : public NObject {
    N_CLASS_NAME(NSocketAddress)
public:
    N_QUERY_INTERFACE(NObject)

    enum Family : uint32_t { kFamilyNone = 0, kFamilyIPv4 = 1, kFamilyIPv6 = 2, kFamilyLocal = 3 };
    using IPv6Bytes = std::array<uint8_t, 16>;

    // ipv4 holds the four address bytes in network order (127.0.0.1 is the bytes 127, 0, 0, 1).
    static NSmartPtr<NSocketAddress> addressWithIPv4(uint32_t ipv4);
    static NSmartPtr<NSocketAddress> addressWithIPv6(const IPv6Bytes& bytes);
    static NSmartPtr<NSocketAddress> addressWithUnixPath(const NString* path);
    // Numeric IPv4, else numeric IPv6; host names are never resolved here.
    static NSmartPtr<NSocketAddress> addressWithString(const NString* text);
    // From a platform socket-address record; null when the record cannot be read. The port goes to
    // outPort (left alone for a local path) when it is not null.
    static NSmartPtr<NSocketAddress> addressWithSockaddr(const void* record, uint64_t length, int64_t* outPort);
    static NSmartPtr<NSocketAddress> addressWithSockaddrData(const NData* record, int64_t* outPort);
    static NSmartPtr<NSocketAddress> anyIPv4();
    static NSmartPtr<NSocketAddress> loopbackIPv4();
    static NSmartPtr<NSocketAddress> anyIPv6();
    static NSmartPtr<NSocketAddress> loopbackIPv6();

    // 224.0.1.0 to 239.255.255.255; the local block 224.0.0.0/24 is not counted.
    static bool isIPv4Multicast(uint32_t ipv4);
    static bool isIPv4Compatible(const IPv6Bytes& bytes);
    static bool isIPv4Mapped(const IPv6Bytes& bytes);
    // ::ffff:a.b.c.d of an IPv4 address; 0, or -1 for any other address or a null out.
    static int32_t mappedIPv6Bytes(const NSocketAddress* address, IPv6Bytes* out);
    // The IPv4 value inside an IPv4-mapped IPv6 address; 0, or -1.
    static int32_t ipv4FromMapped(const NSocketAddress* address, uint32_t* out);

    bool isEqual(const NObject* other) const override;
    uint64_t hash() const override;
    NSmartPtr<NString> description() const override;
    // Null for an address of no family.
    NSmartPtr<NObject> copy() const override;

    // Refills the address from a platform record: 0, or -1 for a missing, short or unknown record
    // (which leaves family 0).
    int32_t setSockaddr(const void* record, uint64_t length, int64_t* outPort);
    // The platform record for this address and the port; null for family 0.
    NSmartPtr<NData> sockaddrData(int64_t port) const;
    // Writes the record into the buffer: 0, -1 for family 0, -4 when the capacity is too small
    // (nothing written).
    int32_t getSockaddr(int64_t port, void* buffer, uint64_t capacity, uint64_t* outLength) const;

    uint32_t family() const { return m_family; }
    uint32_t ipv4Address() const { return m_family == kFamilyIPv4 ? m_ipv4 : 0; }
    uint32_t ipv4HostOrder() const;
    const IPv6Bytes& ipv6Bytes() const { return m_ipv6; }
    NSmartPtr<NString> unixPath() const;
    NSmartPtr<NString> stringValue() const;
    // No address of this system carries one.
    NSmartPtr<NObject> attachment() const { return nullptr; }
    // Families by number first; then IPv4 in host order, IPv6 bytewise, paths as strings.
    int32_t compare(const NSocketAddress* other) const;
    // Exactly 127.0.0.1 or ::1.
    bool isLoopback() const;
    // 10/8, 172.16/12, 192.168/16, and IPv6 whose first byte is 0xfd.
    bool isPrivate() const;
    // 0.0.0.0 only.
    bool isAny() const;

protected:
    ~NSocketAddress() override;

private:
    NSocketAddress() = default;

    uint32_t m_family = kFamilyNone;
    uint32_t m_ipv4 = 0;
    IPv6Bytes m_ipv6 {};
    NSmartPtr<NString> m_path;
};
