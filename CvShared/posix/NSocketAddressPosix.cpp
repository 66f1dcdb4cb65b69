// The conversions of socket addresses that need the platform's parsers.
#include <arpa/inet.h>
#include <netinet/in.h>

#include "CvShared/NSocketAddress.h"
#include "CvShared/NString.h"

NSmartPtr<NSocketAddress> NSocketAddress::addressWithString(const NString* text)
{
    const char* utf8 = text != nullptr ? text->UTF8String() : nullptr;
    if (utf8 == nullptr)
        return nullptr;
    in_addr ipv4 {};
    // s_addr is in network byte order here.
    if (inet_pton(AF_INET, utf8, &ipv4) == 1)
        return addressWithIPv4(ipv4.s_addr);
    IPv6Bytes ipv6 {};
    if (inet_pton(AF_INET6, utf8, ipv6.data()) == 1)
        return addressWithIPv6(ipv6);
    return nullptr;
}
