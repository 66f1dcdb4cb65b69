// NUDP datagrams as a peer sends them. The first byte chooses the payload key (none, or a fixed one)
// and how often the receiver reads; the rest is cut into datagrams, each after its 16-bit length.
// Every datagram that parses writes back to a datagram that parses the same; data, message and shift packets go
// through one connection's receive queue, whose acks must be well-formed packets and whose reads
// never give more than came in.
#include <algorithm>
#include <cstring>
#include <vector>

#include "CvShared/core/NData.h"
#include "CvShared/io/NAESCryptor.h"
#include "fuzz/FuzzSupport.h"
#include "net/NUDPPacket.h"
#include "net/NUDPRecvQueue.h"

namespace {

const uint8_t kKey[16] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 };

void checkAck(const NUDPPacket& ack)
{
    uint8_t wire[kNUDPMaxDatagram];
    size_t length = 0;
    ZV_FUZZ_CHECK(NUDPPacket::packetize(ack, wire, &length) == 0);
    ZV_FUZZ_CHECK(ack.payloadLength % 4 == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ZvFuzzInput input { data, size };
    uint8_t choice = input.takeByte();
    bool keyed = (choice & 1) != 0;
    uint32_t readEvery = 1 + ((choice >> 1) & 3);
    uint32_t packetSize = 64 + ((choice >> 3) & 7) * 200;

    auto queue = nMake<NUDPRecvQueue>(packetSize, 1 << 20);
    if (keyed)
        ZV_FUZZ_CHECK(queue->setKey(NData::dataWithBytes(kKey, sizeof kKey)) == 0);
    auto cryptor = NAESCryptorCBC::create(kKey, 128, kNUDPPayloadIV);
    ZV_FUZZ_CHECK(cryptor != nullptr);

    uint64_t payloadIn = 0;
    uint64_t streamOut = 0;
    uint32_t count = 0;
    std::vector<uint8_t> buffer(4096);
    while (input.length > 0) {
        size_t length = size_t(input.takeByte()) << 8;
        length |= input.takeByte();
        length = std::min(length, input.length);
        const uint8_t* bytes = input.bytes;
        input.bytes += length;
        input.length -= length;

        NUDPPacket packet;
        if (NUDPPacket::depacketize(&packet, bytes, length, kNUDPMaxPayload) != 0)
            continue;
        // Written again it reads back the same; control packets are written with this side's own
        // version in the magic and a zero reserved byte.
        uint8_t wire[kNUDPMaxDatagram];
        size_t written = 0;
        ZV_FUZZ_CHECK(NUDPPacket::packetize(packet, wire, &written) == 0);
        ZV_FUZZ_CHECK(written == length);
        NUDPPacket again;
        ZV_FUZZ_CHECK(NUDPPacket::depacketize(&again, wire, written, kNUDPMaxPayload) == 0);
        ZV_FUZZ_CHECK(again.type == packet.type && again.seq == packet.seq
            && again.transmission == packet.transmission && again.channel == packet.channel
            && again.receivedAt == packet.receivedAt && again.sentAt == packet.sentAt && again.window == packet.window
            && again.attempt == packet.attempt && again.skipTo == packet.skipTo
            && again.payloadLength == packet.payloadLength
            && std::memcmp(again.payload, packet.payload, packet.payloadLength) == 0);
        NUDPPacket plain;
        (void)NUDPPacket::decryptInto(packet, &plain, cryptor);
        ZV_FUZZ_CHECK(plain.payloadLength <= kNUDPMaxPayload);

        NUDPPacket ack;
        bool readable = false;
        bool empty = false;
        if (packet.type == kNUDPShiftSequence) {
            queue->shiftSequence(packet, &readable, &ack);
            checkAck(ack);
        } else if (NUDPPacket::carriesPayload(packet.type)) {
            payloadIn += packet.payloadLength;
            queue->receivePacket(packet, &readable, &ack, &empty);
            checkAck(ack);
        }
        if (++count % readEvery == 0) {
            int32_t channel = -1;
            uint64_t copied = 0;
            bool ackReady = false;
            queue->read(&channel, buffer.data(), buffer.size(), &copied, &ackReady, &ack);
            ZV_FUZZ_CHECK(copied <= buffer.size());
            streamOut += copied;
            if (ackReady)
                checkAck(ack);
            uint64_t stamp = 0;
            NSmartPtr<NData> message;
            while (queue->readMessage(&channel, &stamp, &message) == 0) {
                ZV_FUZZ_CHECK(message != nullptr);
                streamOut += message->length();
            }
        }
        ZV_FUZZ_CHECK(streamOut <= payloadIn);
        (void)queue->hasReadable();
        (void)queue->freeSpace();
    }
    return 0;
}
