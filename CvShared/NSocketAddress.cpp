#include "CvShared/NSocketAddress.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "CvShared/NString.h"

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
    std::string text;
    if (bestStart < 0) {
        for (int i = 0; i < 8; ++i)
            text += (i > 0 ? ":" : "") + group(i);
        return text;
    }
    for (int i = 0; i < bestStart; ++i)
        text += (i > 0 ? ":" : "") + group(i);
    text += ":";
    for (int i = bestStart + bestLength; i < 8; ++i)
        text += ":" + group(i);
    return text;
}

} // namespace

NSocketAddress::~NSocketAddress()
{
    nRelease(m_path);
}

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

NSmartPtr<NSocketAddress> NSocketAddress::addressWithUnixPath(NString* path)
{
    NSmartPtr<NSocketAddress> address(new NSocketAddress);
    address->m_family = kFamilyLocal;
    address->m_path = path;
    nRetain(path);
    return address;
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
        return NObjectEquals(address->m_path, m_path);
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
        return NString::stringWithCFormat("%d.%d.%d.%d", bytes[0], bytes[1], bytes[2], bytes[3]);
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
