// What the peer and the tunnel server tell about each other: the peer's record from "peerinfo", the
// candidate endpoint lists, when TCP entry points may be offered, and the 1024-byte check block that
// proves a direct socket belongs to the same brokered connection. The racer calls these on its loop.
#pragma once

#include <cstdint>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NObject.h"
#include "CvShared/io/NAESCryptor.h"
#include "CvShared/sockets/NSocketEndpoint.h"
#include "CvShared/text/NString.h"

class ZVHyperPeerInfo final : public NObject {
    N_CLASS_NAME(ZVHyperPeerInfo)
public:
    N_QUERY_INTERFACE(NObject)

    ZVHyperPeerInfo(const NString* proto, NSocketAddress* externalAddress, NSocketAddress* internalAddress,
        const NString* machineUID, const NString* hyperversion, const NArray* udpProtocols, const NString* clientInfo,
        const NArray* cryptMethods);
    // The record of a "peerinfo" dictionary; keys of another type count as missing.
    static NSmartPtr<ZVHyperPeerInfo> withDictionary(const NDictionary* peerinfo);
    // "MAJOR.MINOR": exactly two parts, each its decimal value (0 for no number); anything else 0, 0.
    static void parseVersion(const NString* text, int32_t* major, int32_t* minor);

    NString* proto() const { return m_proto.get(); }
    NSocketAddress* externalAddress() const { return m_externalAddress.get(); }
    NSocketAddress* internalAddress() const { return m_internalAddress.get(); }
    NString* machineUID() const { return m_machineUID.get(); }
    NArray* udpProtocols() const { return m_udpProtocols.get(); }
    int32_t versionMajor() const { return m_versionMajor; }
    int32_t versionMinor() const { return m_versionMinor; }
    NString* clientInfo() const { return m_clientInfo.get(); }
    NArray* cryptMethods() const { return m_cryptMethods.get(); }
    bool supportsNUDP() const;

protected:
    ~ZVHyperPeerInfo() override = default;

private:
    NSmartPtr<NString> m_proto;
    NSmartPtr<NSocketAddress> m_externalAddress;
    NSmartPtr<NSocketAddress> m_internalAddress;
    NSmartPtr<NString> m_machineUID;
    NSmartPtr<NArray> m_udpProtocols;
    int32_t m_versionMajor = 0;
    int32_t m_versionMinor = 0;
    NSmartPtr<NString> m_clientInfo;
    NSmartPtr<NArray> m_cryptMethods;
};

namespace ZVHyperPeer {

inline constexpr uint64_t kCheckBlockLength = 1024;
// At least one random byte always follows the property list.
inline constexpr uint64_t kCheckBlockMaxPlist = kCheckBlockLength - 5;

// The addresses of this machine's active interfaces, IPv4 and IPv6, in the system's order; loopback
// left out, since no peer reaches this machine there.
NSmartPtr<NMutableArray> interfaceAddresses();

// The "clientinfo" payload. A null target leaves "targetmachineuid" out (the agent role); the
// addresses are those of the interface list, in its order.
NSmartPtr<NMutableDictionary> clientInfo(const NString* machineUID, const NString* targetMachineUID,
    const NString* token, const NArray* interfaceAddresses, bool udpEnabled);

// From a "peerinfo" message: the peer's record when the message has a "peerinfo" dictionary, and the
// own external endpoint when it has both "external_ip" (numeric) and "external_port". Each out value
// is replaced only when its keys are there.
void parsePeerInfo(
    const NDictionary* message, NSmartPtr<ZVHyperPeerInfo>& peerInfo, NSmartPtr<NSocketEndpoint>& ownExternal);

// AES-ECB keyed with the crypt key when the peer announced crypt methods; null otherwise.
NSmartPtr<NAESCryptor> createCryptor(const ZVHyperPeerInfo* peerInfo, const NData* cryptKey);

// "SCHEME://ADDRESS:PORT" with the address text unbracketed.
NSmartPtr<NString> candidateString(const char* scheme, const NSocketAddress* address, int64_t port);

// The endpoints of the list's URLs of that scheme with a port, in list order. Only numeric hosts
// count: a host name is skipped, since resolving it would block the racer's loop.
NSmartPtr<NMutableArray> endpointsForScheme(const NArray* candidates, const NString* scheme);

// "udp://ADDRESS:PORT?type=local" for every interface address of the bound endpoint's family.
NSmartPtr<NMutableArray> localCandidates(const NSocketEndpoint* bound, const NArray* interfaceAddresses);

// TCP entry points may be offered when both external addresses are known and equal or both private,
// or else when the peer announced crypt methods.
bool tcpEntryPointsAllowed(const ZVHyperPeerInfo* peerInfo, const NSocketEndpoint* ownExternal);

// The full list: without TCP the UDP candidates alone; with it the TCP candidates first.
NSmartPtr<NMutableArray> buildCandidates(const NArray* udpCandidates, bool tcpAllowed, const NArray* tcpCandidates);

// The sealed 1024-byte block {"machine_uid", "token"}; null when the property list does not fit
// (longer than 1019 bytes), which fails the attempt.
NSmartPtr<NMutableData> makeCheckBlock(NAESCryptor* cryptor, const NString* machineUID, const NString* token);
// 0 for a block sealed with the same key that carries the token and the peer's machine UID; -1 otherwise.
int32_t verifyCheckBlock(NAESCryptor* cryptor, const NData* block, const NString* token, const NString* peerMachineUID);

} // namespace ZVHyperPeer
