#include "serverlist/netscan/NNetScannerIPRange.h"

NSmartPtr<NNetScannerServer> NNetScannerIPRange::findServerByAddress(const NSocketAddress* address) const
{
    for (uint64_t i = 0; address && m_servers && i < m_servers->count(); ++i) {
        auto* host = queryInterfaceAs<NNetScannerServer>(m_servers->rawObjectAtIndex(i));
        NSmartPtr<NSocketAddress> first = host ? host->firstAddress() : nullptr;
        if (first && first->isEqual(address))
            return host;
    }
    return nullptr;
}
