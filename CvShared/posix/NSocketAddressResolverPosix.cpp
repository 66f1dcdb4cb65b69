// The resolver over getaddrinfo.
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "CvShared/NLogger.h"
#include "CvShared/NSocketAddress.h"
#include "CvShared/NSocketAddressResolver.h"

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
    // For "[::1]", length 5, the 3 characters from index 1 remain: "::1". The minimum of 3 leaves
    // "[]" as it is.
    if (host->length() >= 3 && host->hasPrefix(NSTR("[")) && host->hasSuffix(NSTR("]")))
        return host->substringWithRange(1, host->length() - 2);
    return NSmartPtr<NString>(const_cast<NString*>(host));
}

} // namespace

NSmartPtr<NSocketAddressResolver> NSocketAddressResolver::create()
{
    return nMake<NSocketAddressResolverPosix>();
}

// Blocks until the system's resolver answers. Null stands alike for an empty host, a failed lookup
// and an answer without a usable address, so an array that is returned has at least one element.
NSmartPtr<NArray> NSocketAddressResolverPosix::lookup(const NString* host)
{
    if (host == nullptr || host->length() == 0)
        return nullptr;
    NSmartPtr<NString> name = withoutBrackets(host);
    addrinfo hints {};
    // AI_ADDRCONFIG leaves out an address family for which this machine has no address configured.
    hints.ai_flags = AI_ADDRCONFIG | AI_V4MAPPED;
    hints.ai_family = AF_UNSPEC;
    // Without a socket type getaddrinfo can repeat each address for stream, datagram and raw
    // sockets.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* answers = nullptr;
    int error = getaddrinfo(name->UTF8String(), nullptr, &hints, &answers);
    if (error != 0) {
        NLog("NSocketAddressResolver", nullptr, kNLogDebug, "getaddrinfo %N error: %s", host, gai_strerror(error));
        return nullptr;
    }
    auto addresses = nMake<NMutableArray>();
    // The order of the answers is kept, since getaddrinfo sorts them by preference.
    for (addrinfo* answer = answers; answer != nullptr; answer = answer->ai_next) {
        // The length is tested before the cast, so that the whole record is there to read. Entries
        // of other families are skipped.
        if (answer->ai_family == AF_INET6 && answer->ai_addrlen >= sizeof(sockaddr_in6)) {
            NSocketAddress::IPv6Bytes bytes;
            const auto* record = reinterpret_cast<const sockaddr_in6*>(answer->ai_addr);
            std::copy(std::begin(record->sin6_addr.s6_addr), std::end(record->sin6_addr.s6_addr), bytes.begin());
            addresses->addObject(NSocketAddress::addressWithIPv6(bytes));
        } else if (answer->ai_family == AF_INET && answer->ai_addrlen >= sizeof(sockaddr_in)) {
            const auto* record = reinterpret_cast<const sockaddr_in*>(answer->ai_addr);
            addresses->addObject(NSocketAddress::addressWithIPv4(record->sin_addr.s_addr));
        }
    }
    freeaddrinfo(answers);
    if (addresses->count() == 0)
        return nullptr;
    return addresses;
}
