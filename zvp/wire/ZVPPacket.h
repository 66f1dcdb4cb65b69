// The packet layer that multiplexes numbered channels over one byte stream after the handshake:
// u8 type, varint channel, varint timestamp (recorded types only), varint length, payload.
#pragma once

#include <cstdint>

#include "CvShared/io/NWriteByteBuffer.h"

namespace ZVPPacket {

enum Type : uint8_t {
    kData = 0,
    kAckRequest = 1,
    kTiming = 2,
    kTransport3 = 3,
    kRate = 4,
    kTransport5 = 5,
    kTransport6 = 6,
    kTransport7 = 7,
    kTransport8 = 8,
    kTransport9 = 9,
    kTransport10 = 10,
    kCurtainQuery = 11,
    kPeerInfo = 12,
    kTransport13 = 13,
    kRecordedData = 0x80,
    kRecordedChannelOpen = 0x81,
    kRecordedChannelClose = 0x82,
    kRecordedReconnect = 0x83,
    kRecordedEnd = 0x84,
};

// The most payload one channel-data packet carries.
inline constexpr uint64_t kMaxDataPayload = 65536;
// What a peer or a file may announce before the reader refuses to wait for it.
inline constexpr uint64_t kMaxTransportPayload = 1 << 20;
inline constexpr uint64_t kMaxRecordPayload = 64ull << 20;
// A timing report: u32 bytes received, u32 last-data time, u32 send time.
inline constexpr uint64_t kTimingSize = 12;

inline bool hasTimestamp(uint8_t type)
{
    return (type & 0x80) != 0;
}
// The longest payload a reader accepts for the type.
uint64_t maxPayload(uint8_t type);

// One packet found at the head of a buffer.
struct Cut {
    uint8_t type = 0;
    int64_t channel = 0;
    int64_t timestamp = 0;
    uint64_t payloadOffset = 0;
    uint64_t payloadLength = 0;
    // Header and payload.
    uint64_t consumed = 0;
};

// 0 with the packet; -6 while its header or payload is incomplete; -1 for a header varint of more
// than 10 bytes, a negative channel, timestamp or length, or a length above maxPayload. The length is
// judged as soon as it is read, so no oversized payload is ever waited for.
int32_t cut(const uint8_t* bytes, uint64_t length, Cut* out);

// The longest header: the type byte and three varints.
inline constexpr uint64_t kMaxHeaderSize = 1 + 3 * 10;

// Writes the header of a packet with a payload of length bytes to out (at least kMaxHeaderSize bytes);
// its size. A timestamp is written for the recorded types only.
uint64_t writeHeader(uint8_t* out, uint8_t type, int64_t channel, int64_t timestamp, uint64_t length);

// Appends one packet; a timestamp is written for the recorded types only.
int32_t append(NWriteByteBuffer* out, uint8_t type, int64_t channel, int64_t timestamp, const void* payload,
    uint64_t length);

} // namespace ZVPPacket
