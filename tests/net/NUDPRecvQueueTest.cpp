// The NUDP receive queue: order, acks with ranges, reads with and without a channel filter,
// messages, shift-sequence, keep-alives and decryption, checked on the cases of the design and
// against a plain model of the same rules over a sorted list.
#include "net/NUDPRecvQueue.h"

#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "CvShared/core/NData.h"
#include "CvShared/io/NAESCryptor.h"
#include "NUDPTestSupport.h"
#include "net/NUDPPacket.h"

namespace {

using nudptest::rangesOf;

// Puts the transmission number last with a default, since most cases here care only about the
// type, number, channel and payload.
NUDPPacket packet(uint8_t type, uint16_t seq, uint16_t channel, const std::string& payload, uint16_t transmission = 0)
{
    return nudptest::packet(type, seq, transmission, channel, payload);
}

// A queue with the system's sizes and the last ack it prepared.
class Queue {
public:
    explicit Queue(uint64_t capacity = kNUDPDefaultWindow)
        : m_queue(nMake<NUDPRecvQueue>(1372, capacity))
    {
    }

    // Each packet gets the next transmission number, starting at 1, so an ack can be matched to
    // the packet that caused it. Returns what the queue reported as readable; the ack stays in
    // `ack` until a later call replaces it.
    bool receive(uint8_t type, uint16_t seq, uint16_t channel, const std::string& payload)
    {
        bool readable = false, empty = false;
        m_queue->receivePacket(packet(type, seq, channel, payload, ++m_transmission), &readable, &ack, &empty);
        return readable;
    }
    bool data(uint16_t seq, const std::string& payload, uint16_t channel = 0)
    {
        return receive(kNUDPData, seq, channel, payload);
    }
    // A null channel reads without the filter. The result is cut to the count the queue reports,
    // so it may be shorter than asked for, or empty.
    std::string read(uint64_t length, int32_t* channel = nullptr)
    {
        std::string buffer(length, '\0');
        uint64_t count = 0;
        bool ackReady = false;
        m_queue->read(channel, buffer.data(), length, &count, &ackReady, &ack);
        return buffer.substr(0, count);
    }
    // "none" stands for a failed call, which keeps it apart from an empty message, returned as "".
    // The stamp starts at 1 so that the check for 0 proves it was written.
    std::string message(int32_t* channel = nullptr)
    {
        int32_t messageChannel = -1;
        uint64_t stamp = 1;
        NSmartPtr<NData> data;
        if (m_queue->readMessage(&messageChannel, &stamp, &data) != 0)
            return "none";
        EXPECT_EQ(stamp, 0u);
        if (channel != nullptr)
            *channel = messageChannel;
        return data->stdString();
    }
    // Shifts far ahead in steps that each count as forward.
    void walkTo(uint16_t skipTo)
    {
        // A number more than half the number space ahead counts as behind. From the initial 1, a
        // direct jump to 65533 would look like three steps back, so the walk goes 25533, 45533,
        // 65533. It works only where the first step is itself ahead of the queue's position.
        for (uint16_t step : { uint16_t(skipTo - 40000), uint16_t(skipTo - 20000), skipTo })
            shift(step);
        EXPECT_EQ(ack.seq, skipTo);
    }
    // skipTo is the last number given up, so the next one expected is skipTo + 1. Shifts draw on
    // the same transmission count as packets.
    bool shift(uint16_t skipTo)
    {
        NUDPPacket record = packet(kNUDPShiftSequence, 0, 0, "", ++m_transmission);
        record.skipTo = skipTo;
        bool readable = false;
        m_queue->shiftSequence(record, &readable, &ack);
        return readable;
    }

    NSmartPtr<NUDPRecvQueue> m_queue;
    NUDPPacket ack;
    uint16_t m_transmission = 0;
};

} // namespace

TEST(NUDPRecvQueueTest, AcksNameTheCumulativePointAndTheRangesBeyondIt)
{
    Queue queue;
    // 3 and 6 are missing, so the cumulative point stays at 2 and the rest is named as ranges.
    // Five payloads of two bytes take 10 from the window.
    for (uint16_t seq : { 1, 2, 4, 5, 7 })
        queue.data(seq, std::string("p").append(std::to_string(seq)));
    EXPECT_EQ(queue.ack.type, kNUDPAck);
    EXPECT_EQ(queue.ack.seq, 2);
    EXPECT_EQ(queue.ack.transmission, 5);
    EXPECT_EQ(rangesOf(queue.ack), "4-5,7-7");
    EXPECT_EQ(queue.ack.window, kNUDPDefaultWindow - 10);

    // Filling the gap joins 1 to 5 into one run. Reading them gives back 10 bytes, and only packet
    // 7 with its 2 bytes still takes up window.
    queue.data(3, "p3");
    EXPECT_EQ(queue.ack.seq, 5);
    EXPECT_EQ(queue.read(100), "p1p2p3p4p5");
    EXPECT_EQ(queue.ack.seq, 5);
    EXPECT_EQ(rangesOf(queue.ack), "7-7");
    EXPECT_EQ(queue.ack.window, kNUDPDefaultWindow - 2);
    EXPECT_EQ(queue.ack.transmission, 6) << "reads echo the last packet's transmission";
}

TEST(NUDPRecvQueueTest, AnEmptyQueueAcksTheNumberBeforeTheNextExpected)
{
    Queue queue;
    EXPECT_FALSE(queue.data(3, "later"));
    // Nothing has arrived in order and 1 is expected next, so the cumulative point is 0.
    EXPECT_EQ(queue.ack.seq, 0);
    EXPECT_EQ(rangesOf(queue.ack), "3-3");
    EXPECT_EQ(queue.read(10), "");
}

TEST(NUDPRecvQueueTest, RangesStopAtWhatOnePacketHolds)
{
    Queue queue;
    // Every other number from 3 on: each is a run of its own.
    for (uint16_t seq = 3; seq < 2040; seq += 2)
        queue.data(seq, "x");
    // 1019 separate runs are queued, but the ack names 339 of them, each as a first and a last
    // number of two bytes. The lowest runs come first; those that do not fit are left out.
    EXPECT_EQ(queue.ack.payloadLength, 339u * 4);
    EXPECT_EQ(rangesOf(queue.ack).substr(0, 11), "3-3,5-5,7-7");
}

TEST(NUDPRecvQueueTest, SequenceNumbersWrapFrom65535ToZero)
{
    Queue queue;
    // 65534 is expected next. The packets then arrive as 65534, 0, 65535, so 0 must be sorted
    // after 65535 for the read to give "abc".
    queue.walkTo(65533);
    queue.data(65534, "a");
    queue.data(0, "c");
    queue.data(65535, "b");
    EXPECT_EQ(queue.ack.seq, 0);
    EXPECT_EQ(queue.read(10), "abc");
    EXPECT_EQ(queue.ack.seq, 0);
    EXPECT_TRUE(queue.data(1, "d")) << "in order after the wrap";
    EXPECT_EQ(queue.read(10), "d");

    Queue fresh;
    fresh.shift(9);
    // After the shift 10 is expected. 65000 is 546 behind it across the wrap, so it counts as old
    // and not as far ahead: it takes no window and appears in no range.
    EXPECT_FALSE(fresh.data(65000, "old"));
    EXPECT_EQ(fresh.ack.seq, 9);
    EXPECT_EQ(rangesOf(fresh.ack), "");
    EXPECT_EQ(fresh.m_queue->freeSpace(), kNUDPDefaultWindow);
}

TEST(NUDPRecvQueueTest, DuplicatesAndDeliveredPacketsAreDropped)
{
    Queue queue;
    queue.data(2, "second");
    queue.data(2, "SECOND");
    // Six bytes, not twelve: the second copy is not stored. The read below shows that the first
    // copy is the one kept.
    EXPECT_EQ(queue.m_queue->freeSpace(), kNUDPDefaultWindow - 6);
    queue.data(1, "first");
    EXPECT_EQ(queue.read(100), "firstsecond");
    // 1 now lies behind the next expected number. It is dropped, yet an ack is still prepared, so
    // a sender that missed the earlier one learns that 2 was reached.
    queue.data(1, "again");
    EXPECT_EQ(queue.m_queue->freeSpace(), kNUDPDefaultWindow);
    EXPECT_EQ(queue.ack.seq, 2);
    EXPECT_EQ(queue.read(100), "");
}

TEST(NUDPRecvQueueTest, PartialReadsLeaveTheRestAtTheFront)
{
    Queue queue;
    queue.data(1, "0123456789abcdefghijklmno");
    queue.data(2, "XY");
    EXPECT_EQ(queue.read(10), "0123456789");
    // 27 bytes were queued and 10 read, which leaves 17. The window grows by the bytes read, not
    // by whole packets, while the ack goes on counting the half-read packet as received.
    EXPECT_EQ(queue.m_queue->freeSpace(), kNUDPDefaultWindow - 17);
    EXPECT_EQ(queue.ack.seq, 2);
    EXPECT_TRUE(queue.m_queue->hasReadable());
    EXPECT_EQ(queue.read(15), "abcdefghijklmno");
    EXPECT_EQ(queue.read(15), "XY");
    EXPECT_FALSE(queue.m_queue->hasReadable());
}

TEST(NUDPRecvQueueTest, AChannelFilteredReadStopsAtAnotherChannel)
{
    Queue queue;
    queue.data(1, "a1", 1);
    queue.data(2, "b1", 1);
    queue.data(3, "c2", 2);
    queue.data(4, "d1", 1);
    int32_t channel = -1;
    // The channel is an output: the first packet read sets it, whatever it held before. The read
    // stops at packet 3 although packet 4 is on channel 1 again, because going on would take bytes
    // out of order.
    EXPECT_EQ(queue.read(100, &channel), "a1b1");
    EXPECT_EQ(channel, 1);
    EXPECT_EQ(queue.read(100, &channel), "c2");
    EXPECT_EQ(channel, 2);
    EXPECT_EQ(queue.read(100), "d1") << "without the filter channels are not told apart";

    Queue mixed;
    mixed.data(1, "a1", 1);
    mixed.data(2, "c2", 2);
    EXPECT_EQ(mixed.read(100), "a1c2");
}

TEST(NUDPRecvQueueTest, MessagesCompleteWithoutWaitingForEarlierPackets)
{
    Queue queue;
    queue.data(2, "d");
    EXPECT_FALSE(queue.receive(kNUDPMessageFirst, 7, 300, "one "));
    EXPECT_FALSE(queue.receive(kNUDPMessageLast, 9, 300, "three"));
    EXPECT_EQ(queue.message(), "none") << "a gap at 8 leaves it incomplete";
    EXPECT_TRUE(queue.receive(kNUDPMessageMiddle, 8, 300, "two "));
    int32_t channel = -1;
    EXPECT_EQ(queue.message(&channel), "one two three") << "while 5 is still missing";
    EXPECT_EQ(channel, 300);
    EXPECT_EQ(queue.message(), "none");
    // Only "d" still takes up window: the message's bytes were given back on delivery, although
    // its numbers cannot be released before the gaps in front of them close.
    EXPECT_EQ(queue.m_queue->freeSpace(), kNUDPDefaultWindow - 1);
    queue.data(1, "c");
    // With 1 and 2 read, 3 is expected next. The fragments 7 to 9 remain on record as received, so
    // the peer is not led to send them again.
    EXPECT_EQ(queue.read(10), "cd");
    EXPECT_EQ(rangesOf(queue.ack), "7-9") << "delivered fragments still count as received";
}

TEST(NUDPRecvQueueTest, MessageFragmentsOfOtherChannelsStayWhereTheyAre)
{
    Queue queue;
    // Two messages interleave by number, with stream data on channel 5 between the fragments of
    // one of them. Neither the other channel nor the data breaks the run, which needs only
    // consecutive numbers.
    queue.receive(kNUDPMessageFirst, 1, 5, "A1");
    queue.receive(kNUDPMessageFirst, 2, 6, "B1");
    queue.data(3, "data", 5);
    queue.receive(kNUDPMessageLast, 4, 5, "A2");
    queue.receive(kNUDPMessageWhole, 5, 7, "C");
    int32_t channel = -1;
    EXPECT_EQ(queue.message(&channel), "A1A2");
    EXPECT_EQ(channel, 5);
    // The whole message at 5 overtakes "B1" at 2, whose last fragment has not come. Once 6
    // arrives, that older message can be delivered.
    EXPECT_EQ(queue.message(&channel), "C");
    EXPECT_EQ(queue.message(), "none");
    queue.receive(kNUDPMessageLast, 6, 6, "B2");
    EXPECT_EQ(queue.message(&channel), "B1B2");
    EXPECT_EQ(channel, 6);
    EXPECT_EQ(queue.read(100), "data");
    EXPECT_EQ(queue.m_queue->freeSpace(), kNUDPDefaultWindow);
}

TEST(NUDPRecvQueueTest, BrokenFragmentRunsAreNoMessage)
{
    Queue queue;
    queue.receive(kNUDPMessageFirst, 1, 5, "lost");
    // A second first fragment on the same channel ends the run begun at 1. The message is
    // therefore 2 to 4, and "lost" stays behind unread.
    queue.receive(kNUDPMessageFirst, 2, 5, "x");
    queue.receive(kNUDPMessageMiddle, 3, 5, "y");
    queue.receive(kNUDPMessageLast, 4, 5, "z");
    EXPECT_EQ(queue.message(), "xyz");
    EXPECT_EQ(queue.message(), "none");
    // A middle and a last with no first before them form no message, so they are not readable,
    // though their numbers count as received.
    queue.receive(kNUDPMessageMiddle, 5, 5, "orphan");
    queue.receive(kNUDPMessageLast, 6, 5, "orphan");
    EXPECT_EQ(queue.message(), "none");
    EXPECT_FALSE(queue.m_queue->hasReadable());
    // The unread first fragment holds the release back until the peer skips it.
    queue.data(7, "after");
    EXPECT_EQ(queue.read(100), "after");
    EXPECT_EQ(queue.ack.seq, 7);
    // Gives up the unread fragments at 1, 5 and 6. With 2 to 4 and 7 already delivered, everything
    // up to 7 can be released and the whole window is free again.
    queue.shift(6);
    EXPECT_EQ(queue.m_queue->freeSpace(), kNUDPDefaultWindow);
    queue.data(8, "next");
    EXPECT_EQ(queue.read(100), "next");
}

TEST(NUDPRecvQueueTest, ShiftSequenceSkipsWhatWillNeverCome)
{
    Queue queue;
    queue.shift(11);
    EXPECT_EQ(queue.ack.seq, 11);
    queue.receive(kNUDPMessageFirst, 15, 1, "gone");
    queue.receive(kNUDPMessageLast, 20, 1, "gone too");
    queue.data(21, "kept");
    // 12 to 20 now count as received, whether they came or not, and the two fragments among them
    // are discarded. That puts 21 in order, so the call reports something readable. Its
    // transmission is 5: two shifts and three packets so far.
    EXPECT_TRUE(queue.shift(20));
    EXPECT_EQ(queue.ack.seq, 21);
    EXPECT_EQ(queue.ack.transmission, 5);
    EXPECT_EQ(rangesOf(queue.ack), "");
    EXPECT_EQ(queue.m_queue->freeSpace(), kNUDPDefaultWindow - 4);
    EXPECT_EQ(queue.message(), "none") << "fragments below the skip point are given up";
    EXPECT_EQ(queue.read(100), "kept");

    // 22 is expected, so 5 lies behind and nothing moves. The ack is still renewed with this
    // shift's own transmission.
    EXPECT_FALSE(queue.shift(5));
    EXPECT_EQ(queue.ack.seq, 21) << "a shift behind nextSeq changes nothing";
    EXPECT_EQ(queue.ack.transmission, 6);
    queue.data(22, "on");
    EXPECT_EQ(queue.read(100), "on");

    // Far beyond the window: everything queued goes, unless stream data waits unread in order.
    queue.data(23, "unread");
    queue.data(30, "x");
    // From 23 to 9000 is far more than 2048 numbers, too many to mark one by one, so the queue
    // would be emptied. Packet 23 is stream data in order and unread, so the shift is left undone
    // and has to be repeated after the read, when only packet 30 is lost.
    queue.shift(9000);
    EXPECT_EQ(queue.ack.seq, 23) << "waits for the reader";
    EXPECT_EQ(queue.read(100), "unread");
    queue.shift(9000);
    EXPECT_EQ(queue.ack.seq, 9000);
    EXPECT_EQ(queue.m_queue->freeSpace(), kNUDPDefaultWindow);
}

TEST(NUDPRecvQueueTest, ShiftSequenceKeepsStreamDataWaitingUnread)
{
    // Data 1-2 arrived and wait unread; the peer gives up message 3-5 and skips to 5.
    Queue queue;
    queue.data(1, "one");
    queue.data(2, "two");
    queue.receive(kNUDPMessageMiddle, 4, 1, "orphan");
    // 3 and 5 are filled in, 4 is discarded, and 1 and 2 stay. Reading then passes over the
    // skipped numbers and joins "two" to "six".
    queue.shift(5);
    EXPECT_EQ(queue.ack.seq, 5);
    queue.data(6, "six");
    EXPECT_EQ(queue.read(100), "onetwosix");
    EXPECT_EQ(queue.message(), "none");
    EXPECT_EQ(queue.m_queue->freeSpace(), kNUDPDefaultWindow);
}

TEST(NUDPRecvQueueTest, KeepAlivesAreAckedAndNotQueued)
{
    Queue queue;
    queue.data(1, "x");
    NUDPPacket ack;
    // The flags start at the opposite of what is expected, so the call must write both. readable
    // ends up false although "x" is still waiting: a keep-alive adds nothing to read.
    bool readable = true, empty = false;
    queue.m_queue->receivePacket(packet(kNUDPData, 0, 0, "", 77), &readable, &ack, &empty);
    EXPECT_TRUE(empty);
    EXPECT_FALSE(readable);
    EXPECT_EQ(ack.type, kNUDPAck);
    EXPECT_EQ(ack.seq, 1);
    EXPECT_EQ(ack.transmission, 77);
    EXPECT_EQ(queue.read(10), "x");
}

TEST(NUDPRecvQueueTest, PacketsFarAheadOrBeyondTheWindowAreDropped)
{
    Queue queue;
    // With 1 expected, 2048 is 2047 ahead and the last number accepted; 2049 is 2048 ahead and
    // refused.
    queue.data(2048, "last that fits");
    queue.data(2049, "too far");
    EXPECT_EQ(rangesOf(queue.ack), "2048-2048");

    Queue small(10);
    small.data(1, "12345");
    // 5 + 6 bytes exceed the capacity of 10, so the packet is dropped and leaves no trace. The
    // same number can be sent again, and with 5 bytes it fills the window exactly.
    small.data(2, "123456");
    EXPECT_EQ(small.ack.seq, 1);
    EXPECT_EQ(small.ack.window, 5u);
    small.data(2, "12345");
    EXPECT_EQ(small.ack.window, 0u);
    EXPECT_EQ(small.read(100), "1234512345");
    EXPECT_EQ(small.ack.window, 10u);
}

TEST(NUDPRecvQueueTest, PayloadsAreDecryptedWhileAKeyIsSet)
{
    auto key = NData::dataWithHexCString("00112233445566778899aabbccddeeff");
    auto sender = NAESCryptorCBC::create(key->bytes(), 128, kNUDPPayloadIV);
    Queue queue;
    ASSERT_EQ(queue.m_queue->setKey(key), 0);
    // A key of two bytes is refused and the earlier one stays in force, as the decrypted packets
    // below show.
    EXPECT_EQ(queue.m_queue->setKey(NData::dataWithHexCString("0011")), -5);
    // Takes the record through a real datagram and back, so the queue gets what the network would
    // give it: a payload that is still encrypted.
    auto encrypted = [&](uint8_t type, uint16_t seq, const std::string& plain) {
        NUDPPacket record = packet(type, seq, 3, plain);
        uint8_t datagram[kNUDPMaxDatagram];
        size_t length = 0;
        EXPECT_EQ(NUDPPacket::packetizeEncrypted(record, datagram, &length, sender), 0);
        NUDPPacket parsed;
        EXPECT_EQ(NUDPPacket::depacketize(&parsed, datagram, length, 1500), 0);
        return parsed;
    };
    NUDPPacket ack;
    bool readable = false, empty = false;
    queue.m_queue->receivePacket(encrypted(kNUDPData, 1, "secret bytes"), &readable, &ack, &empty);
    EXPECT_TRUE(readable);
    EXPECT_EQ(ack.window, kNUDPDefaultWindow - 12) << "the window counts plain bytes";
    queue.m_queue->receivePacket(encrypted(kNUDPMessageWhole, 2, "secret message"), &readable, &ack, &empty);
    // Sent in plain while a key is set. It is refused without using up its number, which is why
    // the loop below can begin at 3 again.
    queue.m_queue->receivePacket(packet(kNUDPData, 3, 3, std::string(20, 'z')), &readable, &ack, &empty);
    EXPECT_FALSE(readable);
    EXPECT_EQ(ack.seq, 2) << "a packet that fails to decrypt is not queued";
    EXPECT_EQ(queue.read(100), "secret bytes");
    EXPECT_EQ(queue.message(), "secret message");

    // Lengths around the first block's thirteen payload bytes, and a full encrypted segment.
    uint16_t seq = 3;
    // 13 fills the first block and 14 spills into the second; 29 is 13 + 16, the end of the
    // second. Each packet is read before the next is sent, so a wrong length shows at once.
    for (size_t length : { 1, 12, 13, 14, 29, 1357 }) {
        std::string plain(length, '\0');
        for (size_t i = 0; i < length; ++i)
            plain[i] = char('a' + i % 26);
        queue.m_queue->receivePacket(encrypted(kNUDPData, seq++, plain), &readable, &ack, &empty);
        EXPECT_EQ(queue.read(2000), plain) << length;
    }
    // An encrypted empty message is still a message (and its number is acknowledged).
    queue.m_queue->receivePacket(encrypted(kNUDPMessageWhole, seq, ""), &readable, &ack, &empty);
    // Unlike a keep-alive, it is not reported as empty, and the message read below is "" and not
    // "none".
    EXPECT_FALSE(empty);
    EXPECT_EQ(ack.seq, seq);
    EXPECT_EQ(queue.message(), "");

    EXPECT_EQ(queue.m_queue->setKey(nullptr), 0);
    // A null key turns decryption off, so the same queue takes plain payloads again.
    queue.data(++seq, "plain again");
    EXPECT_EQ(queue.read(100), "plain again");
}

namespace {

// The queue's rules read plainly: a sorted list walked from the head for everything.
class Model {
public:
    struct Entry {
        uint16_t seq;
        uint8_t type;
        uint16_t channel;
        std::string payload;
        // Delivered, given up or skipped. Such an entry stays in the list until nextSeq reaches
        // it, because its number must still count as received in acks.
        bool consumed;
    };

    void receive(const NUDPPacket& packet)
    {
        std::string payload(reinterpret_cast<const char*>(packet.payload), packet.payloadLength);
        // Three conditions for storing: some payload, a number less than 2048 ahead, and room for
        // all of it. A number behind nextSeq has a huge forward distance and fails the second.
        // Nothing is stored in part.
        if (!payload.empty() && NUDPPacket::forwardDistance(packet.seq, nextSeq) < 2048
            && buffered + payload.size() <= capacity) {
            // Finds the first entry not before this number. Ordering by compareSequence() keeps
            // the list sorted across the wrap, and an equal number means a duplicate, of which the
            // first copy stays.
            size_t at = 0;
            while (at < queue.size() && NUDPPacket::compareSequence(queue[at].seq, packet.seq) < 0)
                ++at;
            if (at == queue.size() || queue[at].seq != packet.seq) {
                queue.insert(queue.begin() + long(at), { packet.seq, packet.type, packet.channel, payload, false });
                buffered += payload.size();
            }
        }
        // Done for dropped packets too, since the ack echoes the latest arrival and not the latest
        // one stored.
        lastTransmission = packet.transmission;
    }

    // Counts the entries that follow nextSeq without a gap, consumed ones included. With nextSeq 1
    // and 1, 2, 4 queued it gives 2.
    size_t prefix() const
    {
        size_t n = 0;
        while (n < queue.size() && queue[n].seq == uint16_t(nextSeq + n))
            ++n;
        return n;
    }

    std::string ack() const
    {
        size_t n = prefix();
        // With nothing in order the point is nextSeq - 1. The cast is needed for the wrap: with
        // nextSeq 0 it gives 65535, where plain int arithmetic would give -1.
        std::string text = std::to_string(uint16_t(n > 0 ? queue[n - 1].seq : nextSeq - 1)) + " "
            + std::to_string(lastTransmission) + " " + std::to_string(capacity - buffered) + " ";
        size_t numbers = 0;
        // The limit is 677 numbers, tested before each range of two. At 676 one more range still
        // goes in, which makes 678 numbers, or 339 ranges.
        for (size_t i = n; i < queue.size() && numbers < (1372 - 17) / 2;) {
            size_t j = i;
            while (j + 1 < queue.size() && queue[j + 1].seq == uint16_t(queue[j].seq + 1))
                ++j;
            text += std::to_string(queue[i].seq) + "-" + std::to_string(queue[j].seq) + ",";
            numbers += 2;
            i = j + 1;
        }
        return text;
    }

    std::string read(size_t length, int32_t* channel)
    {
        std::string out;
        bool fixed = false;
        for (size_t i = 0; i < prefix() && out.size() < length; ++i) {
            Entry& entry = queue[i];
            // Fragments and consumed entries are stepped over and do not end the read, so stream
            // data on both sides of a message comes out joined.
            if (entry.consumed || entry.type != kNUDPData)
                continue;
            // The first data entry found fixes the channel. If there is none, the caller's value
            // is left alone, and the test compares that too.
            if (channel != nullptr) {
                if (!fixed)
                    *channel = entry.channel;
                else if (entry.channel != *channel)
                    break;
                fixed = true;
            }
            // A read may end inside an entry. The rest stays at the front of its payload, and the
            // entry is consumed only once that is empty.
            size_t take = std::min(length - out.size(), entry.payload.size());
            out += entry.payload.substr(0, take);
            entry.payload.erase(0, take);
            buffered -= take;
            entry.consumed = entry.payload.empty();
        }
        // After the loop, because erasing entries inside it would shift the indices it walks by.
        release();
        return out;
    }

    // The first unconsumed whole fragment, or first fragment whose own channel's fragments run
    // middle ... last over consecutive numbers: [first, last] in the queue, or false.
    bool complete(size_t* first, size_t* last) const
    {
        // Starts from anywhere in the list, not just the run at nextSeq: a message may be complete
        // beyond a gap. The earliest start that completes wins.
        for (size_t i = 0; i < queue.size(); ++i) {
            const Entry& start = queue[i];
            if (start.consumed || (start.type != kNUDPMessageWhole && start.type != kNUDPMessageFirst))
                continue;
            if (start.type == kNUDPMessageWhole) {
                *first = *last = i;
                return true;
            }
            // Each entry must follow its neighbour by one, whatever its channel, because a missing
            // number might have been a fragment of this message.
            for (size_t j = i + 1; j < queue.size() && queue[j].seq == uint16_t(queue[j - 1].seq + 1); ++j) {
                const Entry& e = queue[j];
                if (!NUDPPacket::isMessage(e.type) || e.channel != start.channel)
                    continue;
                // A new start or a consumed fragment on the same channel breaks this run. The
                // outer loop then tries later starts: with firsts at 1 and 2, the one at 1 fails
                // and the one at 2 may complete.
                if (e.consumed || e.type == kNUDPMessageFirst || e.type == kNUDPMessageWhole)
                    break;
                if (e.type == kNUDPMessageLast) {
                    *first = i;
                    *last = j;
                    return true;
                }
            }
        }
        return false;
    }

    std::string message(int32_t* channel)
    {
        size_t first = 0, last = 0;
        if (!complete(&first, &last))
            return "none";
        *channel = queue[first].channel;
        std::string out;
        for (size_t i = first; i <= last; ++i) {
            Entry& e = queue[i];
            // Repeats the channel test of complete(), since the range may hold stream data and
            // other channels' fragments, which must stay. The payload is not cleared, so whoever
            // subtracts from `buffered` later must look at `consumed` first.
            if (NUDPPacket::isMessage(e.type) && e.channel == *channel && !e.consumed) {
                e.consumed = true;
                buffered -= e.payload.size();
                out += e.payload;
            }
        }
        release();
        return out;
    }

    void shift(uint16_t skipTo, uint16_t transmission)
    {
        lastTransmission = transmission;
        // Must come before the distance is taken: for a skipTo behind nextSeq the forward distance
        // would be close to 65536 and look like a huge skip. The transmission above is kept either
        // way.
        if (NUDPPacket::compareSequence(nextSeq, skipTo) > 0)
            return;
        // Both ends count: from nextSeq 1 to skipTo 5 is five numbers.
        uint32_t skipped = NUDPPacket::forwardDistance(skipTo, nextSeq) + 1u;
        if (skipped > 2048) {
            // Far beyond the window: everything goes, unless stream data waits to be read.
            for (size_t i = 0; i < prefix(); ++i) {
                // Returning here leaves the list and nextSeq as they were, so the shift takes
                // effect only if it is sent again after the reader has caught up.
                if (!queue[i].consumed && queue[i].type == kNUDPData)
                    return;
            }
            for (const Entry& e : queue)
                buffered -= e.consumed ? 0 : e.payload.size();
            queue.clear();
            nextSeq = uint16_t(skipTo + 1);
            return;
        }
        // Every skipped number counts as received; fragments go, stream data stays.
        for (uint32_t n = 0; n < skipped; ++n) {
            uint16_t seq = uint16_t(nextSeq + n);
            size_t at = 0;
            while (at < queue.size() && NUDPPacket::compareSequence(queue[at].seq, seq) < 0)
                ++at;
            if (at == queue.size() || queue[at].seq != seq) {
                // A filler for a number that did not come: already consumed and without payload,
                // so it closes the gap for prefix() and release() but takes no window.
                queue.insert(queue.begin() + long(at), { seq, kNUDPShiftSequence, 0, "", true });
            } else if (queue[at].type != kNUDPData && !queue[at].consumed) {
                queue[at].consumed = true;
                buffered -= queue[at].payload.size();
            }
        }
        // Stops at the first unread data. With 1 and 2 unread and a shift to 5, nextSeq stays 1
        // while the ack already says 5.
        release();
    }

    // Stream data has to be in order to be readable; a message has only to be complete, wherever
    // it lies.
    bool readable() const
    {
        for (size_t i = 0; i < prefix(); ++i) {
            if (!queue[i].consumed && queue[i].type == kNUDPData)
                return true;
        }
        size_t first, last;
        return complete(&first, &last);
    }

    // Advances nextSeq past finished entries at the head. Nothing behind nextSeq stays in the
    // list, which prefix() relies on when it compares the first entry with nextSeq.
    void release()
    {
        while (!queue.empty() && queue[0].seq == nextSeq && queue[0].consumed) {
            queue.erase(queue.begin());
            ++nextSeq;
        }
    }

    // Sorted by sequence number, without duplicates.
    std::vector<Entry> queue;
    uint16_t nextSeq = 1;
    // Zero would refuse every payload, so the test sets this before the first packet.
    uint64_t capacity = 0;
    // Payload bytes of the entries not yet consumed; capacity minus this is the window in the ack.
    uint64_t buffered = 0;
    uint16_t lastTransmission = 0;
};

std::string ackText(const NUDPPacket& ack)
{
    // Model::ack() puts a comma after each range, while rangesOf() puts one only between them, so
    // one is added at the end to make the texts comparable.
    std::string ranges = rangesOf(ack);
    return std::to_string(ack.seq) + " " + std::to_string(ack.transmission) + " " + std::to_string(ack.window) + " "
        + (ranges.empty() ? "" : ranges + ",");
}

} // namespace

TEST(NUDPRecvQueueTest, AgreesWithAPlainModelUnderReorderingLossAndDuplicates)
{
    // The seed fixes the whole run, so the one named in a failure message can be replayed alone.
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        std::mt19937 random(seed);
        auto chance = [&](int percent) { return int(random() % 100) < percent; };
        Model model;
        // Seeds 3, 6, 9 and 12 get a small window, so that packets are also refused for lack of
        // room.
        model.capacity = seed % 3 == 0 ? 4000 : kNUDPDefaultWindow;
        auto queue = nMake<NUDPRecvQueue>(1372, model.capacity);
        uint16_t transmission = 0;
        NUDPPacket ack;
        // Start near the wrap on some runs.
        uint16_t start = seed % 2 == 0 ? uint16_t(65500 + seed) : uint16_t(seed * 100);
        // Shifts within half the number space count as forward.
        for (uint16_t step : { uint16_t(start - 40000), uint16_t(start - 20000), start }) {
            NUDPPacket shift;
            shift.type = kNUDPShiftSequence;
            shift.skipTo = step;
            shift.transmission = ++transmission;
            bool readable = false;
            queue->shiftSequence(shift, &readable, &ack);
            model.shift(step, transmission);
        }
        ASSERT_EQ(ackText(ack), model.ack());
        ASSERT_EQ(model.nextSeq, uint16_t(start + 1));
        // What the peer sends: stream bytes on three channels and messages on two.
        std::vector<NUDPPacket> sent;
        uint16_t seq = uint16_t(start + 1);
        // May end a few above 600, since a message once begun gets all its fragments.
        while (sent.size() < 600) {
            if (chance(70)) {
                sent.push_back(packet(kNUDPData, seq++, uint16_t(random() % 3),
                    std::string(1 + random() % 40, char('a' + random() % 26))));
                continue;
            }
            uint16_t channel = uint16_t(200 + random() % 2);
            size_t fragments = 1 + random() % 4;
            for (size_t i = 0; i < fragments; ++i) {
                uint8_t type = fragments == 1 ? kNUDPMessageWhole
                    : i == 0                  ? kNUDPMessageFirst
                    : i + 1 == fragments      ? kNUDPMessageLast
                                              : kNUDPMessageMiddle;
                // The letter follows the fragment's place, A for the first and B for the second,
                // so fragments joined in the wrong order show in the text.
                sent.push_back(packet(type, seq++, channel, std::string(1 + random() % 30, char('A' + i))));
            }
        }
        // The network: local reordering, duplicates, losses, stale and wild numbers.
        std::vector<NUDPPacket> arriving;
        for (size_t i = 0; i < sent.size(); ++i) {
            // A lost packet is not sent again. Its gap stays until one of the shifts further down
            // skips it.
            if (chance(3))
                continue;
            arriving.push_back(sent[i]);
            if (chance(5))
                arriving.push_back(sent[i]);
            // 2048 to 7047 ahead of the packet just sent. While nextSeq is not past that packet,
            // the number is beyond the window and both sides must refuse it.
            if (chance(2))
                arriving.push_back(packet(kNUDPData, uint16_t(sent[i].seq + 2048 + random() % 5000), 0, "wild"));
        }
        for (size_t i = 0; i + 1 < arriving.size(); ++i) {
            // Swaps with a packet one to eight places later, held to the last one near the end.
            if (chance(20))
                std::swap(arriving[i], arriving[std::min(arriving.size() - 1, i + 1 + random() % 8)]);
        }
        for (const NUDPPacket& arrival : arriving) {
            NUDPPacket record = arrival;
            // Each arrival gets its own number, so even the two copies of a duplicate can be told
            // apart in the acks.
            record.transmission = ++transmission;
            bool readable = false, empty = false;
            queue->receivePacket(record, &readable, &ack, &empty);
            model.receive(record);
            // Compared after each arrival, so a difference is caught at the packet that causes it
            // and not at some later read.
            ASSERT_EQ(ackText(ack), model.ack()) << "seed " << seed << " seq " << record.seq;
            ASSERT_EQ(queue->hasReadable(), model.readable()) << "seed " << seed;
            if (chance(30)) {
                bool filtered = chance(50);
                int32_t ours = -1, theirs = -1;
                size_t length = 1 + random() % 120;
                std::string buffer(length, '\0');
                uint64_t count = 0;
                bool ackReady = false;
                queue->read(filtered ? &ours : nullptr, buffer.data(), length, &count, &ackReady, &ack);
                std::string expected = model.read(length, filtered ? &theirs : nullptr);
                ASSERT_EQ(buffer.substr(0, count), expected) << "seed " << seed;
                // Also covers the reads that set no channel: without the filter, or with nothing
                // to read, both must still be -1.
                ASSERT_EQ(ours, theirs);
                // The queue says whether the read prepared an ack; without one there is nothing
                // new to compare.
                if (ackReady) {
                    ASSERT_EQ(ackText(ack), model.ack()) << "seed " << seed;
                }
            }
            if (chance(15)) {
                int32_t ours = -1, theirs = -1;
                uint64_t stamp = 0;
                NSmartPtr<NData> data;
                std::string got = queue->readMessage(&ours, &stamp, &data) == 0 ? data->stdString() : "none";
                ASSERT_EQ(got, model.message(&theirs)) << "seed " << seed;
                ASSERT_EQ(ours, theirs);
            }
            if (chance(2)) {
                // The peer gives up on what it sent a while ago.
                NUDPPacket shift;
                shift.type = kNUDPShiftSequence;
                // 0 to 11 past the next expected number, so one to twelve numbers are skipped.
                // These take the entry-by-entry path; the far jump is covered by the shifts at the
                // start of the run.
                shift.skipTo = uint16_t(model.nextSeq + random() % 12);
                shift.transmission = ++transmission;
                bool readable = false;
                queue->shiftSequence(shift, &readable, &ack);
                model.shift(shift.skipTo, shift.transmission);
                ASSERT_EQ(ackText(ack), model.ack()) << "seed " << seed;
                ASSERT_EQ(readable, model.readable());
            }
        }
    }
}
