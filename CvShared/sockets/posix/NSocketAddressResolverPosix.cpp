// The resolver over getaddrinfo.
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "CvShared/core/NLogger.h"
#include "CvShared/sockets/NSocketAddress.h"
#include "CvShared/sockets/NSocketAddressResolver.h"

namespace {

class NSocketAddressResolverPosix final : public NSocketAddressResolver {
    N_CLASS_NAME(NSocketAddressResolverPosix)
public:
    N_QUERY_INTERFACE(NSocketAddressResolver)

    NSmartPtr<NArray> lookup(const NString* host) override;
};

// An IPv6 literal written for a URL comes in square brackets.
NSmartPtr<NString> withoutBrackets(const NString* host)
{
    if (host->length() >= 3 && host->hasPrefix(NSTR("[")) && host->hasSuffix(NSTR("]")))
        return host->substringWithRange(1, host->length() - 2);
    return NSmartPtr<NString>(const_cast<NString*>(host));
}

} // namespace

NSmartPtr<NSocketAddressResolver> NSocketAddressResolver::create()
{
    return nMake<NSocketAddressResolverPosix>();
}

namespace {

constexpr const char* kTag = "NSocketAddressResolver";

// getaddrinfo for stream sockets; the answers in the system's order, IPv6 and IPv4 only.
NSmartPtr<NMutableArray> systemLookup(const NString* host, const NString* given, bool firstOnly)
{
    NSmartPtr<NString> name = given->stringByTrimmingWhitespace();
    if (name == nullptr)
        return nullptr;
    // A numeric host needs no name service.
    if (NSmartPtr<NSocketAddress> numeric = NSocketAddress::addressWithString(name)) {
        auto addresses = nMake<NMutableArray>();
        addresses->addObject(numeric);
        return addresses;
    }
    if (!NSocketAddressResolver::isHostName(name)) {
        NLog(kTag, nullptr, kNLogDebug, "%N is no host name or address: not looked up", host);
        return nullptr;
    }
    const char* utf8 = name->UTF8String();
    if (utf8 == nullptr)
        return nullptr;
    addrinfo hints {};
    hints.ai_flags = AI_ADDRCONFIG | AI_V4MAPPED;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* answers = nullptr;
    int error = getaddrinfo(utf8, nullptr, &hints, &answers);
    if (error != 0) {
        NLog(kTag, nullptr, kNLogDebug, "getaddrinfo %N error: %s", host, gai_strerror(error));
        return nullptr;
    }
    auto addresses = nMake<NMutableArray>();
    for (addrinfo* answer = answers; answer != nullptr; answer = answer->ai_next) {
        if ((answer->ai_family != AF_INET6 && answer->ai_family != AF_INET) || answer->ai_addr == nullptr)
            continue;
        if (auto address = NSocketAddress::addressWithSockaddr(answer->ai_addr, answer->ai_addrlen, nullptr))
            addresses->addObject(address);
        if (firstOnly && addresses->count() > 0)
            break;
    }
    freeaddrinfo(answers);
    if (addresses->count() == 0)
        return nullptr;
    return addresses;
}

} // namespace

NSmartPtr<NArray> NSocketAddressResolver::numericAddresses(const NString* host)
{
    if (host == nullptr)
        return nullptr;
    NSmartPtr<NString> trimmed = host->stringByTrimmingWhitespace();
    if (trimmed == nullptr || trimmed->length() == 0)
        return nullptr;
    NSmartPtr<NSocketAddress> numeric = NSocketAddress::addressWithString(withoutBrackets(trimmed));
    if (!numeric)
        return nullptr;
    auto addresses = nMake<NMutableArray>();
    addresses->addObject(numeric);
    return addresses;
}

NSmartPtr<NArray> NSocketAddressResolverPosix::lookup(const NString* host)
{
    if (host == nullptr || host->length() == 0)
        return nullptr;
    return systemLookup(host, withoutBrackets(host), false);
}

NSmartPtr<NSocketAddress> NSocketAddressResolver::resolveFirst(const NString* host)
{
    if (host == nullptr || host->length() == 0)
        return nullptr;
    NSmartPtr<NMutableArray> addresses = systemLookup(host, host, true);
    if (!addresses)
        return nullptr;
    return NSmartPtr<NSocketAddress>(queryInterfaceAs<NSocketAddress>(addresses->objectAtIndex(0)));
}
