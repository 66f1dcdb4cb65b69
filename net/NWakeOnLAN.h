// Wakes a sleeping computer with the standard Wake-on-LAN magic packet over UDP.
#pragma once

#include <cstdint>

#include "CvShared/core/NData.h"
#include "CvShared/core/NObject.h"
#include "CvShared/sockets/NSocketAddress.h"

class NWakeOnLAN final : public NObject {
    N_CLASS_NAME(NWakeOnLAN)
public:
    N_QUERY_INTERFACE(NObject)

    static NSmartPtr<NWakeOnLAN> create();

    // 6 bytes of 0xFF, then the MAC address bytes (as many as given) sixteen times.
    NSmartPtr<NMutableData> magicPacket(const NData* mac);
    // Sends the packet ten times, 10 ms apart, to the target's port 9 (the IPv4 broadcast address
    // without a target); the result of the last send.
    int32_t wake(const NData* mac, const NSocketAddress* target);
};
