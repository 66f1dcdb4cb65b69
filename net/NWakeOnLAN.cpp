#include "net/NWakeOnLAN.h"

#include "CvShared/sockets/NSocket.h"
#include "CvShared/text/NString.h"
#include "CvShared/threads/NThread.h"

namespace {

constexpr int64_t kDiscardPort = 9;
constexpr int kRepetitions = 10;
constexpr double kInterval = 0.010;

NSmartPtr<NSocketEndpoint> destinationFor(const NSocketAddress* target)
{
    NSmartPtr<NSocketEndpoint> endpoint;
    if (target != nullptr && target->family() == NSocketAddress::kFamilyIPv4)
        endpoint = NSocketEndpoint::createIPv4(target->ipv4Address(), kDiscardPort);
    else if (target != nullptr && target->family() == NSocketAddress::kFamilyIPv6)
        endpoint = NSocketEndpoint::createIPv6(target->ipv6Bytes(), kDiscardPort);
    if (!endpoint)
        endpoint = NSocketEndpoint::createWithString(NString::stringWithUTF8String("255.255.255.255"), kDiscardPort);
    return endpoint;
}

} // namespace

NSmartPtr<NWakeOnLAN> NWakeOnLAN::create()
{
    return nMake<NWakeOnLAN>();
}

NSmartPtr<NMutableData> NWakeOnLAN::magicPacket(const NData* mac)
{
    const uint64_t macLength = mac != nullptr ? mac->length() : 0;
    NSmartPtr<NMutableData> packet = NMutableData::dataWithCapacity(6 + 16 * macLength);
    for (int i = 0; i < 6; ++i)
        packet->appendByte(0xFF);
    for (int i = 0; i < 16 && macLength > 0; ++i)
        packet->appendBytes(mac->bytes(), macLength);
    return packet;
}

int32_t NWakeOnLAN::wake(const NData* mac, const NSocketAddress* target)
{
    NSmartPtr<NSocketEndpoint> destination = destinationFor(target);
    NSmartPtr<NMutableData> packet = magicPacket(mac);
    // The sending socket has the destination's family: an IPv4 socket can never reach an IPv6 target.
    const bool ipv6 = destination->address()->family() == NSocketAddress::kFamilyIPv6;
    NSmartPtr<NSocket> socket = NSocket::createBoundUDP(
        ipv6 ? NSocketEndpoint::create(NSocketAddress::anyIPv6(), 0) : NSocketEndpoint::createIPv4(0, 0));
    if (!socket)
        return kNResultFail;
    int32_t result = socket->setBroadcast(true);
    if (result != kNResultOK) {
        socket->close();
        return result;
    }
    for (int i = 0; i < kRepetitions; ++i) {
        result = socket->sendTo(packet->bytes(), packet->length(), nullptr, destination);
        NThread::sleepForInterval(kInterval);
    }
    socket->close();
    return result;
}
