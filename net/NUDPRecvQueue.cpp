/*
 * Holds received packets in a ring of slots, with bitmaps and counters that have to change
 * together with the slots. An arriving packet goes through receivePacket and insert, where it is
 * decrypted or copied and counted; read and readMessage then mark records consumed, and a consumed
 * record keeps its slot until the records before it are consumed too. Positions are counted from
 * m_nextSeq, which moves when that consumed prefix is released or when shiftSequence jumps beyond
 * the window, so a position is meaningless after such a move. One recursive mutex guards the state
 * and lets public methods call one another.
 */
#include "net/NUDPRecvQueue.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "CvShared/core/NLogger.h"

namespace {

constexpr const char* kTag = "NUDPRecvQueue";

// insert adds to m_unreadMessageEnds by this test and consume subtracts by it; with two different
// tests the count would drift.
bool endsMessage(uint8_t type)
{
    return type == kNUDPMessageLast || type == kNUDPMessageWhole;
}

} // namespace

NUDPRecvQueue::NUDPRecvQueue(uint64_t packetSize, uint64_t capacity)
    : m_packetSize(packetSize)
    , m_capacity(capacity)
    , m_messageData(NMutableData::data())
{
}

// Searches a 64-bit word at a time, shifted so that the current position is bit 0; a search for
// clear bits runs on the inverted word. With m_nextSeq 70 and from 0, slot 70 is bit 6 of word 1,
// so the first step covers 58 positions. The last six, 2042 to 2047, come round to bits 0 to 5 of
// that same word.
uint32_t NUDPRecvQueue::nextPosition(const Bitmap& bits, uint32_t from, bool wanted) const
{
    uint32_t base = slotOf(m_nextSeq);
    while (from < kWindowPackets) {
        uint32_t slot = slotOf(uint16_t(base + from));
        uint32_t bit = slot % 64;
        // Words never straddle the end of the ring, so one word is one run of positions.
        uint32_t span = std::min(64 - bit, kWindowPackets - from);
        uint64_t word = (wanted ? bits[slot / 64] : ~bits[slot / 64]) >> bit;
        // Without the mask, bits beyond the span would be reported as positions past the window. A
        // span of 64 needs none, and shifting a 64-bit value by 64 would be undefined.
        if (span < 64)
            word &= (uint64_t(1) << span) - 1;
        if (word != 0)
            return from + uint32_t(std::countr_zero(word));
        from += span;
    }
    return kWindowPackets;
}

void NUDPRecvQueue::receivePacket(const NUDPPacket& packet, bool* outReadable, NUDPPacket* ack, bool* outEmpty)
{
    NRecursiveLock lock(m_mutex);
    *outReadable = false;
    *outEmpty = false;
    if (packet.payloadLength == 0) {
        *outEmpty = true;
    } else if (NUDPPacket::carriesPayload(packet.type)) {
        uint32_t position = NUDPPacket::forwardDistance(packet.seq, m_nextSeq);
        // Behind nextSeq (delivered), too far ahead, or already queued: dropped.
        if (position < kWindowPackets && !test(m_present, slotOf(packet.seq))) {
            // insert may still drop the packet, for failed decryption or lack of room, so the
            // present bit is tested afterwards to learn whether it went in.
            insert(packet);
            *outReadable = test(m_present, slotOf(packet.seq)) && hasReadable();
        }
    }
    // Echoed in the ack even when the packet was dropped, as the sender matches acks to its writes
    // by this number.
    m_lastTransmission = packet.transmission;
    prepareAck(ack);
}

// Expects a number inside the window whose slot is free; receivePacket checks both. A drop leaves
// bitmaps and counters untouched, so acks keep showing the number as missing and a later copy can
// still be taken.
void NUDPRecvQueue::insert(const NUDPPacket& packet)
{
    std::unique_ptr<NUDPPacket> record = m_freeRecords.take();
    int32_t result = kNResultOK;
    if (m_cryptor)
        result = NUDPPacket::decryptInto(packet, record.get(), m_cryptor);
    else
        record->copyFrom(packet);
    if (result != kNResultOK) {
        NLog(kTag, this, kNLogDebug, "packet %d failed to decrypt", int32_t(packet.seq));
        m_freeRecords.recycle(std::move(record));
        return;
    }
    // Tested on the record because its length is the one after decryption. With a capacity of
    // 10000 and 9000 bytes buffered, 1000 more fit and 1001 do not.
    if (m_buffered + record->payloadLength > m_capacity) {
        m_freeRecords.recycle(std::move(record));
        return;
    }
    record->consumed = false;
    uint32_t slot = slotOf(record->seq);
    set(m_present, slot);
    if (record->type == kNUDPData)
        set(m_unreadData, slot);
    else if (endsMessage(record->type))
        ++m_unreadMessageEnds;
    m_buffered += record->payloadLength;
    ++m_queued;
    m_slots[slot] = std::move(record);
}

// Returns the record's bytes to the window but leaves its slot and present bit alone, so acks
// still count the number as received. It must run once per record, or m_buffered would be reduced
// twice.
void NUDPRecvQueue::consume(NUDPPacket* record)
{
    record->consumed = true;
    m_buffered -= record->payloadLength;
    clear(m_unreadData, slotOf(record->seq));
    if (endsMessage(record->type))
        --m_unreadMessageEnds;
}

// Consumes an unread record first, which keeps the byte and message counts right when
// shiftSequence clears the whole window.
void NUDPRecvQueue::remove(uint32_t position)
{
    uint32_t slot = slotOf(uint16_t(m_nextSeq + position));
    if (!test(m_present, slot))
        return;
    if (!m_slots[slot]->consumed)
        consume(m_slots[slot].get());
    clear(m_present, slot);
    --m_queued;
    m_freeRecords.recycle(std::move(m_slots[slot]));
}

void NUDPRecvQueue::skipPosition(uint32_t position)
{
    uint32_t slot = slotOf(uint16_t(m_nextSeq + position));
    if (test(m_present, slot)) {
        NUDPPacket* record = m_slots[slot].get();
        if (record->type != kNUDPData && !record->consumed)
            consume(record);
        return;
    }
    // A number that never came: a consumed placeholder, so that the in-order run goes on over it.
    std::unique_ptr<NUDPPacket> record = m_freeRecords.take();
    record->type = kNUDPShiftSequence;
    record->seq = uint16_t(m_nextSeq + position);
    // With no bytes and already consumed, the placeholder adds nothing to m_buffered, and remove
    // will not run consume on it.
    record->payloadLength = 0;
    record->consumed = true;
    set(m_present, slot);
    ++m_queued;
    m_slots[slot] = std::move(record);
}

// With m_nextSeq 10, numbers 10 and 11 consumed and 12 unread, the first two records are recycled
// and m_nextSeq becomes 12.
void NUDPRecvQueue::releaseConsumedPrefix()
{
    uint32_t released = 0;
    // The present bit has to be tested before at(), since an empty slot has no record to look
    // into.
    while (
        released < kWindowPackets && test(m_present, slotOf(uint16_t(m_nextSeq + released))) && at(released)->consumed)
        ++released;
    for (uint32_t position = 0; position < released; ++position)
        remove(position);
    // Moved last, because remove finds its slots by adding the position to m_nextSeq.
    m_nextSeq = uint16_t(m_nextSeq + released);
}

// The ack's seq is the last number received without a gap, and the payload lists the runs after it
// as pairs of first and last number. With m_nextSeq 10 and 10, 11, 13, 14 and 17 present, the seq
// is 11 and the runs are 13-14 and 17-17, eight bytes in all. With nothing received the seq is
// m_nextSeq - 1.
void NUDPRecvQueue::prepareAck(NUDPPacket* ack) const
{
    uint32_t prefix = prefixLength();
    ack->type = kNUDPAck;
    ack->seq = uint16_t(m_nextSeq + prefix - 1);
    ack->transmission = m_lastTransmission;
    ack->window = uint32_t(std::min<uint64_t>(m_capacity > m_buffered ? m_capacity - m_buffered : 0, UINT32_MAX));
    ack->receivedAt = 0;
    ack->sentAt = 0;
    // Runs of received numbers beyond the gap, as many as the packet size allows.
    uint64_t numberLimit = m_packetSize > kNUDPAckHeader ? (m_packetSize - kNUDPAckHeader) / 2 : 0;
    uint32_t runs = 0;
    uint32_t position = prefix;
    while (prefix < m_queued && 2 * uint64_t(runs) < numberLimit && 4 * (runs + 1) <= kNUDPMaxPayload) {
        uint32_t first = nextPosition(m_present, position, true);
        if (first >= kWindowPackets)
            break;
        position = nextPosition(m_present, first, false);
        NUDPWire::put16(ack->payload + 4 * runs, uint16_t(m_nextSeq + first));
        NUDPWire::put16(ack->payload + 4 * runs + 2, uint16_t(m_nextSeq + position - 1));
        ++runs;
    }
    ack->payloadLength = 4 * runs;
}

void NUDPRecvQueue::read(
    int32_t* outChannel, void* buffer, uint64_t length, uint64_t* outCount, bool* outAckReady, NUDPPacket* ack)
{
    NRecursiveLock lock(m_mutex);
    auto* out = static_cast<uint8_t*>(buffer);
    uint64_t copied = 0;
    bool channelFixed = false;
    // Measured once for the whole loop: consume leaves the present bits as they are, so the prefix
    // cannot change while packets are read.
    uint32_t prefix = prefixLength();
    // Consumed packets and message packets in the prefix are passed over.
    for (uint32_t position = nextPosition(m_unreadData, 0, true); position < prefix && copied < length;
         position = nextPosition(m_unreadData, position + 1, true)) {
        NUDPPacket* record = at(position);
        if (outChannel != nullptr) {
            if (!channelFixed) {
                *outChannel = record->channel;
                channelFixed = true;
            } else if (record->channel != *outChannel) {
                // The packet of the other channel stays unread and is the first one the next read
                // meets.
                break;
            }
        }
        uint64_t space = length - copied;
        if (record->payloadLength > space) {
            std::memcpy(out + copied, record->payload, space);
            // The rest moves to the front and the record stays unread, so the next read continues
            // there. With room for 100 of 250 bytes, 150 remain and m_buffered falls by 100;
            // consume takes off the other 150 later.
            std::memmove(record->payload, record->payload + space, record->payloadLength - space);
            record->payloadLength -= uint32_t(space);
            m_buffered -= space;
            copied += space;
            break;
        }
        std::memcpy(out + copied, record->payload, record->payloadLength);
        copied += record->payloadLength;
        consume(record);
    }
    *outCount = copied;
    // With length > 0 a non-empty prefix means at least one packet was passed or read.
    *outAckReady = length > 0 && prefix > 0;
    if (*outAckReady) {
        // Prepared after the copying, so that the window it announces includes the space just
        // freed.
        prepareAck(ack);
        releaseConsumedPrefix();
    }
}

// Collects the message packets, groups them by channel and follows each channel from a first
// fragment to its last. Among the complete messages the one with the lowest first position wins,
// whatever its channel.
bool NUDPRecvQueue::findCompleteMessage(Message* message)
{
    if (m_unreadMessageEnds == 0)
        return false;
    m_fragments.clear();
    for (uint32_t position = nextPosition(m_present, 0, true); position < kWindowPackets;
         position = nextPosition(m_present, position + 1, true)) {
        const NUDPPacket* record = at(position);
        if (NUDPPacket::isMessage(record->type))
            m_fragments.emplace_back(record->channel, uint16_t(position));
    }
    // Per channel in order of position: each message is assembled from its own channel's
    // fragments, whatever lies between them.
    std::stable_sort(
        m_fragments.begin(), m_fragments.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    bool found = false;
    auto consider = [&](uint32_t first, uint32_t last, uint16_t channel) {
        // A missing number anywhere between the fragments leaves the message incomplete.
        bool whole = nextPosition(m_present, first, false) > last;
        if (whole && (!found || first < message->first)) {
            *message = { first, last, channel };
            found = true;
        }
    };
    // Position of the first fragment being followed, or -1 when there is none. It is dropped at a
    // change of channel and at a consumed fragment, since such a message can no longer be put
    // together.
    int64_t open = -1;
    for (size_t i = 0; i < m_fragments.size(); ++i) {
        auto [channel, position] = m_fragments[i];
        if (i > 0 && m_fragments[i - 1].first != channel)
            open = -1;
        const NUDPPacket* record = at(position);
        if (record->consumed) {
            open = -1;
            continue;
        }
        switch (record->type) {
        case kNUDPMessageWhole:
            open = -1;
            consider(position, position, channel);
            break;
        case kNUDPMessageFirst:
            open = position;
            break;
        case kNUDPMessageLast:
            if (open >= 0)
                consider(uint32_t(open), position, channel);
            open = -1;
            break;
        default:
            break;
        }
    }
    return found;
}

// Fragments of other channels and stream data lying between first and last are passed over and
// stay queued. Unlike read, this prepares no ack.
int32_t NUDPRecvQueue::readMessage(int32_t* outChannel, uint64_t* outStamp, NSmartPtr<NData>* outData)
{
    NRecursiveLock lock(m_mutex);
    Message message;
    if (!findCompleteMessage(&message))
        return kNResultSocketEmpty;
    m_messageData->setLength(0);
    for (uint32_t position = message.first; position <= message.last; ++position) {
        NUDPPacket* record = at(position);
        if (!NUDPPacket::isMessage(record->type) || record->channel != message.channel || record->consumed)
            continue;
        consume(record);
        m_messageData->appendBytes(record->payload, record->payloadLength);
    }
    *outChannel = message.channel;
    *outStamp = 0;
    *outData = m_messageData.get();
    // A message taken from behind a gap or behind unread data releases nothing yet: its consumed
    // records hold their slots until everything before them is consumed.
    releaseConsumedPrefix();
    return kNResultOK;
}

// With m_nextSeq 10 and skipTo 12, positions 0 to 2 are skipped; if no stream data waits there,
// m_nextSeq ends at 13 or later. A skip point already passed leaves the queue alone, yet the ack
// is prepared all the same.
void NUDPRecvQueue::shiftSequence(const NUDPPacket& packet, bool* outReadable, NUDPPacket* ack)
{
    NRecursiveLock lock(m_mutex);
    NLog(kTag, this, kNLogDebug, "got shiftSeqNum %u", uint32_t(packet.skipTo));
    if (NUDPPacket::compareSequence(m_nextSeq, packet.skipTo) <= 0) {
        uint32_t skipped = uint32_t(NUDPPacket::forwardDistance(packet.skipTo, m_nextSeq)) + 1;
        // The peer gives up message fragments only; stream bytes it sent below the skip point
        // arrived and may wait unread here, and they must not go with the fragments.
        if (skipped <= kWindowPackets) {
            for (uint32_t position = 0; position < skipped; ++position)
                skipPosition(position);
            releaseConsumedPrefix();
        } else if (nextPosition(m_unreadData, 0, true) >= prefixLength()) {
            // Beyond the window: all goes, but only once no stream data waits to be read in order.
            for (uint32_t position = 0; position < kWindowPackets; ++position)
                remove(position);
            m_nextSeq = uint16_t(packet.skipTo + 1);
        }
    }
    *outReadable = hasReadable();
    m_lastTransmission = packet.transmission;
    prepareAck(ack);
}

// Stream data in the prefix is looked for first because that takes a few word tests, while the
// message search may collect and sort fragments.
bool NUDPRecvQueue::hasReadable()
{
    NRecursiveLock lock(m_mutex);
    if (nextPosition(m_unreadData, 0, true) < prefixLength())
        return true;
    Message message;
    return findCompleteMessage(&message);
}

bool NUDPRecvQueue::hasUnreadData()
{
    NRecursiveLock lock(m_mutex);
    return nextPosition(m_unreadData, 0, true) < kWindowPackets;
}

uint64_t NUDPRecvQueue::freeSpace()
{
    NRecursiveLock lock(m_mutex);
    return m_capacity > m_buffered ? m_capacity - m_buffered : 0;
}

int32_t NUDPRecvQueue::setKey(const NData* key)
{
    NRecursiveLock lock(m_mutex);
    if (key == nullptr) {
        m_key = nullptr;
        m_cryptor = nullptr;
        return kNResultOK;
    }
    // Refused before anything is changed, so an earlier key stays in force. The cryptor is created
    // for 128 key bits, which is these 16 bytes.
    if (key->length() < 16)
        return kNResultInvalidArguments;
    NSmartPtr<NObject> copy = MObject::copyObject(key);
    m_key = queryInterfaceAs<NData>(copy.get());
    m_cryptor = NAESCryptorCBC::create(m_key->bytes(), 128, kNUDPPayloadIV);
    return m_cryptor ? kNResultOK : kNResultFail;
}
