#include "CvShared/sockets/NSocketAddress.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "CvShared/text/NString.h"

namespace {

const uint8_t* bytesOf(const uint32_t& ipv4)
{
    return reinterpret_cast<const uint8_t*>(&ipv4);
}

// Every group is written with four digits; the longest run of zero groups that ends before
// the last group is compressed (the earliest of equal runs wins).
std::string ipv6Text(const NSocketAddress::IPv6Bytes& bytes)
{
    uint16_t groups[8];
    bool allZero = true;
    for (int i = 0; i < 8; ++i) {
        groups[i] = uint16_t(bytes[size_t(2 * i)] << 8 | bytes[size_t(2 * i + 1)]);
        allZero = allZero && groups[i] == 0;
    }
    if (allZero)
        return "::";
    int bestStart = -1;
    int bestLength = 0;
    int runStart = -1;
    for (int i = 0; i < 8; ++i) {
        if (groups[i] == 0) {
            if (runStart < 0)
                runStart = i;
            continue;
        }
        if (runStart >= 0 && i - runStart > bestLength) {
            bestStart = runStart;
            bestLength = i - runStart;
        }
        runStart = -1;
    }
    auto group = [&](int i) {
        char text[8];
        std::snprintf(text, sizeof text, "%02x%02x", bytes[size_t(2 * i)], bytes[size_t(2 * i + 1)]);
        return std::string(text);
    };
    // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) about a temporary "prefix" + group.
    std::string text;
    if (bestStart < 0) {
        for (int i = 0; i < 8; ++i) {
            if (i > 0)
                text += ':';
            text += group(i);
        }
        return text;
    }
    for (int i = 0; i < bestStart; ++i) {
        if (i > 0)
            text += ':';
        text += group(i);
    }
    text += ':';
    for (int i = bestStart + bestLength; i < 8; ++i) {
        text += ':';
        text += group(i);
    }
    return text;
}

} // namespace

NSocketAddress::~NSocketAddress() = default;

NSmartPtr<NSocketAddress> NSocketAddress::addressWithIPv4(uint32_t ipv4)
{
    NSmartPtr<NSocketAddress> address(new NSocketAddress);
    address->m_family = kFamilyIPv4;
    address->m_ipv4 = ipv4;
    return address;
}

NSmartPtr<NSocketAddress> NSocketAddress::addressWithIPv6(const IPv6Bytes& bytes)
{
    NSmartPtr<NSocketAddress> address(new NSocketAddress);
    address->m_family = kFamilyIPv6;
    address->m_ipv6 = bytes;
    return address;
}

NSmartPtr<NSocketAddress> NSocketAddress::addressWithUnixPath(const NString* path)
{
    NSmartPtr<NSocketAddress> address(new NSocketAddress);
    address->m_family = kFamilyLocal;
    address->m_path = const_cast<NString*>(path);
    return address;
}

NSmartPtr<NSocketAddress> NSocketAddress::anyIPv4()
{
    return addressWithIPv4(0);
}

NSmartPtr<NSocketAddress> NSocketAddress::loopbackIPv4()
{
    return addressWithString(NSTR("127.0.0.1"));
}

NSmartPtr<NSocketAddress> NSocketAddress::anyIPv6()
{
    return addressWithIPv6(IPv6Bytes {});
}

NSmartPtr<NSocketAddress> NSocketAddress::loopbackIPv6()
{
    IPv6Bytes bytes {};
    bytes[15] = 1;
    return addressWithIPv6(bytes);
}

bool NSocketAddress::isIPv4Multicast(uint32_t ipv4)
{
    const uint8_t* bytes = bytesOf(ipv4);
    if (bytes[0] < 224 || bytes[0] > 239)
        return false;
    return !(bytes[0] == 224 && bytes[1] == 0 && bytes[2] == 0);
}

bool NSocketAddress::isIPv4Compatible(const IPv6Bytes& bytes)
{
    for (size_t i = 0; i < 12; ++i) {
        if (bytes[i] != 0)
            return false;
    }
    return true;
}

bool NSocketAddress::isIPv4Mapped(const IPv6Bytes& bytes)
{
    for (size_t i = 0; i < 10; ++i) {
        if (bytes[i] != 0)
            return false;
    }
    return bytes[10] == 0xFF && bytes[11] == 0xFF;
}

int32_t NSocketAddress::mappedIPv6Bytes(const NSocketAddress* address, IPv6Bytes* out)
{
    if (address == nullptr || out == nullptr || address->m_family != kFamilyIPv4)
        return -1;
    IPv6Bytes mapped {};
    mapped[10] = 0xFF;
    mapped[11] = 0xFF;
    std::memcpy(mapped.data() + 12, &address->m_ipv4, 4);
    *out = mapped;
    return 0;
}

int32_t NSocketAddress::ipv4FromMapped(const NSocketAddress* address, uint32_t* out)
{
    if (address == nullptr || out == nullptr || address->m_family != kFamilyIPv6 || !isIPv4Mapped(address->m_ipv6))
        return -1;
    std::memcpy(out, address->m_ipv6.data() + 12, 4);
    return 0;
}

NSmartPtr<NObject> NSocketAddress::copy() const
{
    if (m_family == kFamilyNone)
        return nullptr;
    NSmartPtr<NSocketAddress> address(new NSocketAddress);
    address->m_family = m_family;
    address->m_ipv4 = m_ipv4;
    address->m_ipv6 = m_ipv6;
    address->m_path = m_path;
    return address;
}

uint32_t NSocketAddress::ipv4HostOrder() const
{
    const uint8_t* bytes = bytesOf(m_ipv4);
    return m_family == kFamilyIPv4
        ? uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3]
        : 0;
}

int32_t NSocketAddress::compare(const NSocketAddress* other) const
{
    if (other == nullptr)
        return 1;
    if (m_family != other->m_family)
        return m_family < other->m_family ? -1 : 1;
    auto order = [](auto a, auto b) { return a < b ? -1 : (b < a ? 1 : 0); };
    switch (m_family) {
    case kFamilyIPv4:
        return order(ipv4HostOrder(), other->ipv4HostOrder());
    case kFamilyIPv6: {
        int difference = std::memcmp(m_ipv6.data(), other->m_ipv6.data(), m_ipv6.size());
        return order(difference, 0);
    }
    case kFamilyLocal:
        if (!m_path || !other->m_path)
            return order(m_path != nullptr, other->m_path != nullptr);
        return order(m_path->compare(other->m_path), 0);
    default:
        return 0;
    }
}

bool NSocketAddress::isEqual(const NObject* other) const
{
    auto* address = queryInterfaceAs<NSocketAddress>(other);
    if (address == nullptr || address->m_family != m_family)
        return false;
    switch (m_family) {
    case kFamilyIPv4:
        return address->m_ipv4 == m_ipv4;
    case kFamilyIPv6:
        return address->m_ipv6 == m_ipv6;
    case kFamilyLocal:
        return NObjectEquals(address->m_path.get(), m_path.get());
    default:
        return false;
    }
}

uint64_t NSocketAddress::hash() const
{
    if (m_family == kFamilyIPv4)
        return m_ipv4;
    if (m_family == kFamilyIPv6) {
        uint64_t high = 0;
        std::memcpy(&high, m_ipv6.data(), sizeof high);
        return high;
    }
    return 0;
}

NSmartPtr<NString> NSocketAddress::description() const
{
    auto text = stringValue();
    return NString::stringWithCFormat("<sa: %s>", text ? text->UTF8String() : "");
}

NSmartPtr<NString> NSocketAddress::unixPath() const
{
    return m_path;
}

NSmartPtr<NString> NSocketAddress::stringValue() const
{
    switch (m_family) {
    case kFamilyIPv4: {
        const uint8_t* bytes = bytesOf(m_ipv4);
        return NString::stringWithCFormat("%d.%d.%d.%d", int(bytes[0]), int(bytes[1]), int(bytes[2]), int(bytes[3]));
    }
    case kFamilyIPv6:
        return NString::stringWithUTF8String(ipv6Text(m_ipv6).c_str());
    case kFamilyLocal:
        return m_path;
    default:
        return nullptr;
    }
}

bool NSocketAddress::isLoopback() const
{
    if (m_family == kFamilyIPv4) {
        const uint8_t* bytes = bytesOf(m_ipv4);
        return bytes[0] == 127 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 1;
    }
    if (m_family == kFamilyIPv6) {
        IPv6Bytes loopback {};
        loopback[15] = 1;
        return m_ipv6 == loopback;
    }
    return false;
}

bool NSocketAddress::isPrivate() const
{
    if (m_family == kFamilyIPv4) {
        const uint8_t* bytes = bytesOf(m_ipv4);
        return bytes[0] == 10 || (bytes[0] == 172 && (bytes[1] & 0xF0) == 16) || (bytes[0] == 192 && bytes[1] == 168);
    }
    return m_family == kFamilyIPv6 && m_ipv6[0] == 0xFD;
}

bool NSocketAddress::isAny() const
{
    return m_family == kFamilyIPv4 && m_ipv4 == 0;
}
