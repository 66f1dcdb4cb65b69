// The hardware address of a computer on the local network, from the system's ARP table; the
// session remembers it so that the computer can be woken later. Created through the class
// registry ("NARPQuery"); none when no implementation is registered.
#pragma once

#include <cstdint>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NData.h"
#include "CvShared/sockets/NSocketAddress.h"

class NARPQuery : public NObject {
    N_CLASS_NAME(NARPQuery)
public:
    N_QUERY_INTERFACE(NObject)

    static NSmartPtr<NARPQuery> create() { return NClassFactory::create<NARPQuery>(); }

    // 0 with a new 6-byte address in macAddress; -1 when not found or the table cannot be read
    // (macAddress is then left as it was).
    virtual int32_t macAddressOf(const NSocketAddress* address, NSmartPtr<NData>& macAddress) = 0;
};
