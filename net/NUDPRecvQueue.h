// The receiving half of one NUDP connection: keeps its data and message packets ordered by
// sequence number, hands stream bytes out in order, reassembles messages (which need not wait
// for earlier packets), decrypts payloads while a key is set, skips numbers the peer gave up on,
// and prepares the ack the sender transmits.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "CvShared/core/NData.h"
#include "CvShared/core/NObject.h"
#include "CvShared/io/NAESCryptor.h"
#include "CvShared/threads/NSync.h"
#include "net/NUDPPacket.h"

class NUDPRecvQueue : public NObject {
    N_CLASS_NAME(NUDPRecvQueue)
public:
    N_QUERY_INTERFACE(NObject)

    // Packets this many numbers or more ahead of the next expected one are dropped, so that a
    // peer cannot make the queue hold more than the window in records.
    static constexpr uint32_t kWindowPackets = 2048;

    // packetSize limits the ranges of an ack; capacity is the receive window in bytes.
    NUDPRecvQueue(uint64_t packetSize, uint64_t capacity);

    // Takes a data or message packet; old, duplicate and out-of-window packets are dropped
    // silently. outReadable: the packet made something readable; outEmpty: it was a keep-alive.
    // The ack is prepared in every case.
    void receivePacket(const NUDPPacket& packet, bool* outReadable, NUDPPacket* ack, bool* outEmpty);
    // Copies in-order stream bytes, of one channel when outChannel is given (the first packet
    // read fixes it). outAckReady: an ack was prepared because the read looked at packets.
    void read(
        int32_t* outChannel, void* buffer, uint64_t length, uint64_t* outCount, bool* outAckReady, NUDPPacket* ack);
    // The oldest complete message: 0, or -102 when there is none. outData is the queue's one
    // reassembly buffer, valid until the next call.
    int32_t readMessage(int32_t* outChannel, uint64_t* outStamp, NSmartPtr<NData>* outData);
    // Treats every number up to the packet's skipTo as received; stream data queued below it stays.
    void shiftSequence(const NUDPPacket& packet, bool* outReadable, NUDPPacket* ack);
    bool hasReadable();
    // Stream data not yet read, in order or behind a gap.
    bool hasUnreadData();
    uint64_t freeSpace();
    // A 16-byte key switches decryption on, null switches it off; -5 for a shorter key.
    int32_t setKey(const NData* key);

private:
    using Bitmap = std::array<uint64_t, kWindowPackets / 64>;
    struct Message {
        uint32_t first;
        uint32_t last;
        uint16_t channel;
    };

    static uint32_t slotOf(uint16_t seq) { return seq & (kWindowPackets - 1); }
    NUDPPacket* at(uint32_t position) const { return m_slots[slotOf(uint16_t(m_nextSeq + position))].get(); }
    static bool test(const Bitmap& bits, uint32_t slot) { return (bits[slot / 64] >> (slot % 64) & 1) != 0; }
    static void set(Bitmap& bits, uint32_t slot) { bits[slot / 64] |= uint64_t(1) << (slot % 64); }
    static void clear(Bitmap& bits, uint32_t slot) { bits[slot / 64] &= ~(uint64_t(1) << (slot % 64)); }
    // The first position (counted from nextSeq) at or after `from` whose bit is set, or clear
    // when `wanted` is false; kWindowPackets when there is none.
    uint32_t nextPosition(const Bitmap& bits, uint32_t from, bool wanted) const;
    uint32_t prefixLength() const { return nextPosition(m_present, 0, false); }

    void insert(const NUDPPacket& packet);
    void consume(NUDPPacket* record);
    void remove(uint32_t position);
    // Treats the position as given up by the peer: stream data stays, anything else is consumed.
    void skipPosition(uint32_t position);
    void releaseConsumedPrefix();
    void prepareAck(NUDPPacket* ack) const;
    bool findCompleteMessage(Message* message);

    NRecursiveMutex m_mutex;
    uint64_t m_packetSize;
    NUDPPacketPool m_freeRecords;
    // The queue: a record per sequence number, in a ring indexed by the number's low bits.
    std::array<std::unique_ptr<NUDPPacket>, kWindowPackets> m_slots;
    Bitmap m_present {};
    // Records in the queue: when all of them form the in-order prefix an ack has no ranges to look for.
    uint32_t m_queued = 0;
    // Unconsumed data packets, so that reads and hasReadable skip everything else at word speed.
    Bitmap m_unreadData {};
    // Unconsumed last and whole fragments: without one no message can be complete.
    uint32_t m_unreadMessageEnds = 0;
    uint16_t m_nextSeq = 1;
    uint64_t m_capacity;
    uint64_t m_buffered = 0;
    uint16_t m_lastTransmission = 0;
    NSmartPtr<NMutableData> m_messageData;
    NSmartPtr<NData> m_key;
    NSmartPtr<NAESCryptorCBC> m_cryptor;
    // Reused by the message search: (channel, position) of every message packet.
    std::vector<std::pair<uint16_t, uint16_t>> m_fragments;
};
