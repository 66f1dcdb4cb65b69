// The host-name look-up over getnameinfo; a name is required, numeric answers are refused.
#include <netdb.h>
#include <sys/socket.h>

#include "CvShared/core/NData.h"
#include "net/NSocketHostResolver.h"

namespace {

class NSocketHostResolverPosix final : public NSocketHostResolver {
    N_CLASS_NAME(NSocketHostResolverPosix)
public:
    N_QUERY_INTERFACE(NSocketHostResolver)

    using NSocketHostResolver::NSocketHostResolver;

    NSmartPtr<NString> lookup(const NSocketAddress* address) override
    {
        if (address == nullptr)
            return nullptr;
        NSmartPtr<NData> record = address->sockaddrData(0);
        // A local (Unix domain) address has no host to look up, so it ends here, as does an
        // address that yields no socket record.
        if (!record || address->family() == NSocketAddress::kFamilyLocal)
            return nullptr;
        char host[1025];
        // The null service buffer limits the query to the host. getnameinfo is synchronous, so the
        // calling thread waits for the resolver; a nonzero result becomes null.
        if (getnameinfo(reinterpret_cast<const sockaddr*>(record->bytes()), socklen_t(record->length()), host,
                sizeof host, nullptr, 0, NI_NAMEREQD)
            != 0)
            return nullptr;
        NSmartPtr<NString> name = NString::stringWithUTF8String(host);
        // Bytes that give no UTF-8 string are read again as ASCII.
        return name ? name : NString::stringWithCString(host, kNStringEncodingASCII);
    }
};

} // namespace

NSmartPtr<NSocketHostResolver> NSocketHostResolver::create(NSocketAddress* address)
{
    return nMake<NSocketHostResolverPosix>(address);
}
