// One network address: IPv4, IPv6 or a local-domain path. Immutable once made; made only
// through the static creators.
#pragma once

#include <array>
#include <cstdint>

#include "CvShared/NObject.h"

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
    static NSmartPtr<NSocketAddress> addressWithUnixPath(NString* path);
    // Numeric IPv4, else numeric IPv6; host names are never resolved here.
    static NSmartPtr<NSocketAddress> addressWithString(const NString* text);

    bool isEqual(const NObject* other) const override;
    uint64_t hash() const override;
    NSmartPtr<NString> description() const override;

    uint32_t family() const { return m_family; }
    uint32_t ipv4Address() const { return m_family == kFamilyIPv4 ? m_ipv4 : 0; }
    const IPv6Bytes& ipv6Bytes() const { return m_ipv6; }
    NSmartPtr<NString> unixPath() const;
    NSmartPtr<NString> stringValue() const;
    // Exactly 127.0.0.1 or ::1.
    bool isLoopback() const;

protected:
    ~NSocketAddress() override;

private:
    NSocketAddress() = default;

    uint32_t m_family = kFamilyNone;
    uint32_t m_ipv4 = 0;
    IPv6Bytes m_ipv6 {};
    NString* m_path = nullptr; // retained
};
