// NUDP, the system's own reliable protocol over UDP: one packet per datagram. NUDPPacket is the
// in-memory record of any packet type, shared by the receiving and the sending side, with the
// conversions to and from the wire, the optional payload encryption and the 16-bit sequence
// arithmetic both sides use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class NAESCryptorCBC;

enum NUDPPacketType : uint8_t {
    kNUDPConnect = 0,
    kNUDPAccept = 1,
    kNUDPReject = 2,
    kNUDPData = 3,
    kNUDPAck = 4,
    kNUDPDisconnect = 5,
    kNUDPMessageFirst = 6,
    kNUDPMessageMiddle = 7,
    kNUDPMessageLast = 8,
    kNUDPMessageWhole = 9,
    kNUDPShiftSequence = 10,
};

// Payload bytes a record holds after the header of any type.
inline constexpr uint32_t kNUDPMaxPayload = 1500;
// Room for the largest datagram packetize writes, encrypted or not.
inline constexpr size_t kNUDPMaxDatagram = 1600;
// Header sizes on the wire.
inline constexpr uint32_t kNUDPDataHeader = 6;
inline constexpr uint32_t kNUDPMessageHeader = 7;
inline constexpr uint32_t kNUDPAckHeader = 17;
// Every packet this system sends announces this receive window.
inline constexpr uint32_t kNUDPDefaultWindow = 1048576;
// The IV the payload cipher restarts from for every packet.
extern const uint8_t kNUDPPayloadIV[16];

// Big-endian fields of the wire format.
namespace NUDPWire {
inline uint16_t get16(const uint8_t* p)
{
    return uint16_t(p[0] << 8 | p[1]);
}
inline uint32_t get32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline void put16(uint8_t* p, uint16_t value)
{
    p[0] = uint8_t(value >> 8);
    p[1] = uint8_t(value);
}
inline void put32(uint8_t* p, uint32_t value)
{
    put16(p, uint16_t(value >> 16));
    put16(p + 2, uint16_t(value));
}
} // namespace NUDPWire

// One packet of any type. Only the fields of its type mean anything; the sending-side fields
// (acked, inFlight, lastSendTime, lossCount) and `consumed` never travel.
struct NUDPPacket {
    bool acked = false;
    bool inFlight = false;
    double lastSendTime = -1;
    uint64_t lossCount = 0;
    uint32_t payloadLength = 0;
    bool consumed = false;
    uint8_t type = 0;
    uint16_t seq = 0; // ack: the cumulative point
    uint16_t transmission = 0; // ack: the echoed one
    uint16_t channel = 0; // data: low 8 bits only
    uint32_t receivedAt = 0; // ack, milliseconds
    uint32_t sentAt = 0; // ack, milliseconds
    uint32_t window = 0; // ack, connect, accept
    uint8_t magic[8] = {};
    uint16_t attempt = 0;
    uint8_t reserved = 0;
    uint16_t skipTo = 0;
    // Data and message payload, or an ack's ranges as on the wire. Room for a decrypted block's
    // padding as well.
    uint8_t payload[kNUDPMaxPayload + 16];

    static bool isMessage(uint8_t type) { return type >= kNUDPMessageFirst && type <= kNUDPMessageWhole; }
    static bool carriesPayload(uint8_t type) { return type == kNUDPData || isMessage(type); }

    // Writes the wire form into a buffer of kNUDPMaxDatagram bytes: 0 and the length, or -1
    // (length 1) for an unknown type or a payload longer than a record holds.
    static int32_t packetize(const NUDPPacket& record, uint8_t* buffer, size_t* outLength);
    // As packetize, but a data packet with payload and every message packet carry the payload
    // encrypted; the record keeps its plain payload.
    static int32_t packetizeEncrypted(
        const NUDPPacket& record, uint8_t* buffer, size_t* outLength, NAESCryptorCBC* cryptor);
    // Parses one datagram: 0, or -1 / -12 for a malformed one. The type is stored even on failure.
    static int32_t depacketize(NUDPPacket* record, const uint8_t* bytes, size_t length, uint32_t maxPayload);
    // Data and message records: the encrypted payload becomes the plain one; -1 when it does not
    // decrypt to a well-formed block. Other types are left alone.
    static int32_t decrypt(NUDPPacket* record, NAESCryptorCBC* cryptor);
    // The same into another record, which receives every field: saves the copy of the cipher text.
    static int32_t decryptInto(const NUDPPacket& encrypted, NUDPPacket* plain, NAESCryptorCBC* cryptor);

    // -1 when a comes before b, 1 when after, 0 when equal; differences of 32767 or more in
    // magnitude count as wrapped.
    static int compareSequence(uint16_t a, uint16_t b);
    // How far a lies ahead of b, wrapping.
    static uint16_t forwardDistance(uint16_t a, uint16_t b) { return uint16_t(a - b); }

    void setReceivedAt(double seconds) { receivedAt = uint32_t(int64_t(seconds * 1000)); }
    void setSentAt(double seconds) { sentAt = uint32_t(int64_t(seconds * 1000)); }
    double receivedAtSeconds() const { return receivedAt / 1000.0; }
    double sentAtSeconds() const { return sentAt / 1000.0; }

    // Every field and the payload bytes in use.
    void copyFrom(const NUDPPacket& other);
};

// Records for reuse: hands out its last record, or a new one when empty; frees them all with itself.
class NUDPPacketPool {
public:
    std::unique_ptr<NUDPPacket> take();
    void recycle(std::unique_ptr<NUDPPacket> record);
    size_t count() const { return m_records.size(); }

private:
    std::vector<std::unique_ptr<NUDPPacket>> m_records;
};
