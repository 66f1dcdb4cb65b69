// The packet layer: cutting packets and its limits, the multichannel writer (packet sizes, priority,
// raw packets, rate reports, the buffer wait) and the transport source (control messages across
// packets, split reads, transport packets, timing reports).
#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "CvShared/core/NClock.h"
#include "CvShared/io/NRandomStream.h"
#include "CvShared/sockets/NSocketStream.h"
#include "CvShared/sockets/posix/NSocketPosix.h"
#include "CvShared/text/NPropertyListWriter.h"
#include "tests/zvp/ZVPTestSupport.h"
#include "zvp/wire/ZVPPacket.h"
#include "zvp/wire/ZVPTransportDest.h"
#include "zvp/wire/ZVPTransportSrc.h"
#include "zvp/wire/ZVPWire.h"

namespace {

// The encoding is signed and doubles positive values: 3 becomes 0x06, and 1000 becomes 2000, which
// takes two bytes, 0xD0 0x0F.
Bytes varint(int64_t value)
{
    NWriteByteBuffer out;
    (void)out.writeVarint(value);
    return Bytes(out.bytes(), out.bytes() + out.length());
}

Bytes framedControl(uint32_t type, const Bytes& body, ZVPFraming framing)
{
    NWriteByteBuffer out;
    // This must be EXPECT rather than ASSERT, because a fatal assertion returns without a value
    // and does not compile in a function that returns Bytes.
    EXPECT_EQ(ZVPWire::frameControlBody(type, body.data(), body.size(), framing, &out), 0);
    return Bytes(out.bytes(), out.bytes() + out.length());
}

TEST(ZVPPacketTest, CutsCompletePacketsAndWaitsForIncompleteOnes)
{
    // Type 0, then channel 3 and length 3, both as the varint 0x06, then the payload. This packet
    // carries no timestamp.
    const Bytes data = packet(ZVPPacket::kData, 3, { 1, 2, 3 });
    EXPECT_EQ(data, (Bytes { 0x00, 0x06, 0x06, 1, 2, 3 }));
    // A recorded packet has its timestamp between channel and length: 0x80, channel 1 as 0x02,
    // 1000 as 0xD0 0x0F, length 1 as 0x02, then the payload byte.
    const Bytes record = packet(ZVPPacket::kRecordedData, 1, { 9 }, 1000);
    EXPECT_EQ(record, (Bytes { 0x80, 0x02, 0xD0, 0x0F, 0x02, 9 }));
    ZVPPacket::Cut cut;
    ASSERT_EQ(ZVPPacket::cut(record.data(), record.size(), &cut), 0);
    EXPECT_EQ(cut.timestamp, 1000);
    EXPECT_EQ(cut.consumed, record.size());
    // Tries every proper prefix, from no bytes at all to five of the six. Each must ask for more
    // data rather than fail, since a stream can stop anywhere.
    for (uint64_t length = 0; length < data.size(); ++length)
        EXPECT_EQ(ZVPPacket::cut(data.data(), length, &cut), kNResultIncomplete) << length;
}

// The inputs are headers without payload. An allowed length therefore answers incomplete, while a
// forbidden one has to fail from the header alone, before a reader waits for or stores that much
// data.
TEST(ZVPPacketTest, RefusesOversizedLengthsBeforeTheirPayload)
{
    struct Case {
        const char* what;
        Bytes header;
        int32_t result;
    };
    // A 64-bit varint ends within ten bytes. Eleven bytes with the continuation bit set can
    // therefore not be valid, whereas after nine the tenth may still end the number.
    Bytes longVarint(11, 0x80);
    // The limits are tested in pairs, at the limit and one byte above it: 65536 for data, 1 << 20
    // for transport, 64 << 20 for records. The 0x80 and 0x84 headers have one more zero byte than
    // the others, for the timestamp.
    const Case cases[] = {
        { "data at the limit", Bytes { 0, 2 } + varint(65536), kNResultIncomplete },
        { "data above the limit", Bytes { 0, 2 } + varint(65537), kNResultFail },
        { "transport at 1 MiB", Bytes { 5, 0 } + varint(1 << 20), kNResultIncomplete },
        { "transport above 1 MiB", Bytes { 5, 0 } + varint((1 << 20) + 1), kNResultFail },
        { "record at 64 MiB", Bytes { 0x80, 2, 0 } + varint(64 << 20), kNResultIncomplete },
        { "record above 64 MiB", Bytes { 0x84, 0, 0 } + varint((64 << 20) + 1), kNResultFail },
        { "negative length", Bytes { 0, 2 } + varint(-1), kNResultFail },
        { "negative channel", Bytes { 0 } + varint(-3) + varint(1), kNResultFail },
        { "channel varint past ten bytes", Bytes { 0 } + longVarint, kNResultFail },
        { "nine open varint bytes", Bytes { 0 } + Bytes(9, 0x80), kNResultIncomplete },
    };
    for (const Case& item : cases) {
        ZVPPacket::Cut cut;
        EXPECT_EQ(ZVPPacket::cut(item.header.data(), item.header.size(), &cut), item.result) << item.what;
    }
}

// ---- writer ----

// The writer over a plain output (one write per call) or over one that takes pieces (gathered
// packets in one call); `output` collects the bytes and the write sizes either way.
struct WriterFixture {
    explicit WriterFixture(bool gather = false)
        : sink(
            gather ? NSmartPtr<NOutputStream>(nMake<GatheringOutput>(output.get())) : NSmartPtr<NOutputStream>(output))
    {
    }
    // Members are initialised in the order of their declaration, whatever the constructor says:
    // sink is built from output, and writer from sink. Reordering these three would use a pointer
    // before it is set.
    NSmartPtr<CollectingOutput> output = nMake<CollectingOutput>();
    NSmartPtr<NOutputStream> sink;
    NSmartPtr<ZVPMultichannelWriter> writer = nMake<ZVPMultichannelWriter>(sink.get());
    // A failed ASSERT leaves the test early, and this still cancels the writer, while the sink and
    // the output it uses are alive.
    ~WriterFixture() { writer->cancel(); }
};

TEST(ZVPWriterTest, CutsChannelDataIntoPacketsOfAtMost65536Bytes)
{
    struct Case {
        const char* what;
        int64_t channel;
        std::vector<uint64_t> writes;
        std::vector<uint64_t> payloads;
    };
    // Payload sizes follow from the total and not from the single writes: 40000 + 40000 + 60000 is
    // 140000, which gives 65536, 65536 and 8928. A total of exactly 65536 must not leave an empty
    // second packet.
    const std::vector<Case> cases {
        { "one write", 4, { 70000 }, { 65536, 4464 } },
        { "writes across packet ends", 4, { 40000, 40000, 60000 }, { 65536, 65536, 8928 } },
        { "exactly one packet, two-byte channel", 300, { 65535, 1 }, { 65536 } },
        { "small writes, long channel number", 1 << 20, { 1, 2, 3 }, { 6 } },
    };
    for (const Case& item : cases) {
        for (bool gather : { false, true }) {
            WriterFixture fixture(gather);
            auto stream = fixture.writer->outputStreamForChannel(item.channel);
            // Asking for the same channel again must give the same stream, or the channel's data
            // would be spread over two queues.
            EXPECT_EQ(fixture.writer->outputStreamForChannel(item.channel), stream);
            Bytes data;
            for (uint64_t length : item.writes) {
                Bytes piece(length);
                // The value depends on the position in the whole channel data, not in this piece,
                // so the pattern runs on across writes and a lost or moved stretch shows in the
                // comparison.
                for (size_t i = 0; i < piece.size(); ++i)
                    piece[i] = static_cast<uint8_t>((data.size() + i) * 7);
                ASSERT_EQ(stream->write(piece.data(), piece.size()), 0) << item.what;
                data.insert(data.end(), piece.begin(), piece.end());
            }
            // The writer starts after all data is queued. Otherwise it could send a partly filled
            // packet between two writes, and the expected sizes would depend on timing.
            fixture.writer->start();
            ASSERT_EQ(fixture.writer->waitUntilDrained(30), 0) << item.what;
            const auto packets = parsePackets(fixture.output->bytes());
            ASSERT_EQ(packets.size(), item.payloads.size()) << item.what;
            Bytes joined;
            for (size_t i = 0; i < packets.size(); ++i) {
                EXPECT_EQ(packets[i].payload.size(), item.payloads[i]) << item.what;
                EXPECT_EQ(packets[i].channel, item.channel) << item.what;
                joined.insert(joined.end(), packets[i].payload.begin(), packets[i].payload.end());
            }
            EXPECT_EQ(joined, data) << item.what;
            // The counter covers channel payload without packet headers, so it equals the bytes
            // given to write.
            EXPECT_EQ(fixture.writer->bytesWritten(), data.size()) << item.what;
            // Queued packets leave together where the output takes pieces.
            if (gather) {
                EXPECT_EQ(fixture.output->writes().size(), 1u) << item.what;
            }
        }
    }
}

TEST(ZVPWriterTest, ServesPriorityNineBeforeTheFileChannel)
{
    for (bool gather : { false, true }) {
        WriterFixture fixture(gather);
        auto file = fixture.writer->outputStreamForChannel(1);
        auto input = fixture.writer->outputStreamForChannel(2);
        file->setPriority(1);
        input->setPriority(9);
        // 200000 bytes are three packets of 65536 and one of 3392, so the two channels give four
        // packets each and eight in all.
        const Bytes block(200000, 0x55);
        // The channel with the lower priority is filled first, so plain queue order would fail the
        // check below.
        ASSERT_EQ(file->write(block.data(), block.size()), 0);
        ASSERT_EQ(input->write(block.data(), block.size()), 0);
        fixture.writer->start();
        ASSERT_EQ(fixture.writer->waitUntilDrained(30), 0);
        const auto packets = parsePackets(fixture.output->bytes());
        ASSERT_EQ(packets.size(), 8u) << gather;
        for (size_t i = 0; i < packets.size(); ++i)
            EXPECT_EQ(packets[i].channel, i < 4 ? 2 : 1) << i << " " << gather;
        // With this much data the number of gathered calls is left open; it only has to be smaller
        // than the number of packets.
        if (gather) {
            EXPECT_LT(fixture.output->writes().size(), packets.size());
        }
    }
}

TEST(ZVPWriterTest, UnframedBytesLeaveFirstAndARawPacketAboveAFlushLeavesOnItsOwn)
{
    for (bool gather : { false, true }) {
        WriterFixture fixture(gather);
        auto stream = fixture.writer->outputStreamForChannel(3);
        const Bytes hello { 'h', 'i' };
        // The framed bytes are written first and yet leave last. The expected order is both raw
        // packets, then the unframed bytes, then the channel packet.
        ASSERT_EQ(stream->write(hello.data(), hello.size()), 0);
        ASSERT_EQ(stream->writeUnframed(hello.data(), hello.size()), 0);
        const Bytes big = packet(ZVPPacket::kTransport5, 0, Bytes(10000, 1));
        const Bytes small = packet(ZVPPacket::kTransport8, 0, {});
        fixture.writer->writeRaw(big.data(), big.size());
        fixture.writer->writeRaw(small.data(), small.size());
        fixture.writer->start();
        ASSERT_EQ(fixture.writer->waitUntilDrained(30), 0);
        EXPECT_EQ(fixture.output->bytes(), big + small + hello + packet(0, 3, hello));
        const auto writes = fixture.output->writes();
        ASSERT_GE(writes.size(), 2u);
        // The first write holds the big packet and nothing else, even where the output takes
        // pieces: 10000 payload bytes and 5 of header make 10005.
        EXPECT_EQ(writes[0], big.size());
    }
}

// The counters are atomic because the callback may come from another thread than the one that
// checks them. The code is stored before the count goes up, so whoever sees the call also sees its
// code.
struct FailureListener : NObject {
    std::atomic<int> calls { 0 };
    std::atomic<int32_t> code { 0 };
    void onFailure(int32_t result)
    {
        code = result;
        ++calls;
    }
};

TEST(ZVPWriterTest, AFailedSocketWriteIsReportedOnce)
{
    for (bool gather : { false, true }) {
        WriterFixture fixture(gather);
        auto listener = nMake<FailureListener>();
        fixture.writer->addFailureListener(listener.get(), &FailureListener::onFailure);
        // The failure is set before anything is queued or started, so the very first write meets
        // it.
        fixture.output->failWith(-106);
        auto stream = fixture.writer->outputStreamForChannel(1);
        ASSERT_EQ(stream->write("x", 1), 0);
        fixture.writer->start();
        // The wait must end with the code of the failed write instead of running into its 30
        // seconds, and the listener must get the same code exactly once.
        EXPECT_EQ(fixture.writer->waitUntilDrained(30), -106);
        EXPECT_EQ(listener->calls.load(), 1);
        EXPECT_EQ(listener->code.load(), -106);
    }
}

TEST(ZVPWriterTest, ConcurrentWritesToOneStreamStayWholeWhileTheWriterRuns)
{
    // Two producers on one channel, writes spanning several packets and starting inside a partly
    // filled packet; each write carries its own byte value, so an interleaving shows as a broken run.
    WriterFixture fixture(true);
    auto stream = fixture.writer->outputStreamForChannel(3);
    fixture.writer->start();
    constexpr int kWrites = 40;
    auto produce = [&](int producer) {
        for (int i = 0; i < kWrites; ++i) {
            // The smallest block is 70001 bytes, more than one packet, and the growing length
            // moves the point inside a packet where the next write begins. The byte values run
            // from 1 to 80, so each write has its own and all fit in a byte.
            const Bytes block(70001 + 4099 * i, static_cast<uint8_t>(1 + producer * kWrites + i));
            ASSERT_EQ(stream->write(block.data(), block.size()), 0);
        }
    };
    std::thread first(produce, 0);
    std::thread second(produce, 1);
    first.join();
    second.join();
    ASSERT_EQ(fixture.writer->waitUntilDrained(60), 0);
    Bytes joined;
    for (const auto& packet : parsePackets(fixture.output->bytes()))
        joined.insert(joined.end(), packet.payload.begin(), packet.payload.end());
    // Indexed directly by byte value; slot 0 stays unused because the values start at 1.
    std::vector<size_t> runLength(1 + 2 * kWrites, 0);
    size_t runs = 0;
    for (size_t i = 0; i < joined.size(); ++i) {
        if (i == 0 || joined[i] != joined[i - 1])
            ++runs;
        ++runLength[joined[i]];
    }
    // No two writes share a value, so neighbouring writes cannot melt into one run. The order of
    // the producers is free, but any split write would raise the count above 80.
    EXPECT_EQ(runs, size_t(2 * kWrites)) << "each write is one run";
    // Finds the length from the value for either producer: value 45 was write 4 of the second one,
    // as (45 - 1) % 40 is 4, and has 70001 + 4 * 4099 = 86397 bytes.
    for (int value = 1; value <= 2 * kWrites; ++value)
        EXPECT_EQ(runLength[value], size_t(70001 + 4099 * ((value - 1) % kWrites))) << value;
}

TEST(ZVPWriterTest, WaitForSpaceAnswersZeroWhileStillOverTheLimit)
{
    // The writer is not started in this test, so the 1000 bytes stay buffered and each answer is
    // determined.
    WriterFixture fixture;
    auto stream = fixture.writer->outputStreamForChannel(1);
    const Bytes block(1000, 1);
    ASSERT_EQ(stream->write(block.data(), block.size()), 0);
    EXPECT_EQ(stream->bufferedBytes(), 1000u);
    // The two waits answer the other way round. With 1000 bytes buffered and a limit of 100,
    // waitForSpace gives 0 and waitBufferedBelow gives kNResultSocketInProgress; with a limit of
    // 1000 they swap. Exactly at the limit counts as within it.
    EXPECT_EQ(stream->waitForSpace(100, 1000), 0);
    EXPECT_EQ(stream->waitForSpace(1000, 1000), kNResultSocketInProgress);
    EXPECT_EQ(stream->waitBufferedBelow(100, 1000), kNResultSocketInProgress);
    EXPECT_EQ(stream->waitBufferedBelow(1000, 1000), 0);
    stream->cancel();
    EXPECT_EQ(stream->write(block.data(), block.size()), kNResultCancelled);
}

// Packs three 32-bit fields at offsets 0, 4 and 8, lowest byte first: 0x01020304 is stored as 04
// 03 02 01. The bytes are shifted out one by one, so the result does not depend on the machine's
// byte order.
Bytes timingReport(uint32_t received, uint32_t lastData, uint32_t sent)
{
    Bytes report(12);
    for (int i = 0; i < 4; ++i) {
        report[i] = uint8_t(received >> (8 * i));
        report[4 + i] = uint8_t(lastData >> (8 * i));
        report[8 + i] = uint8_t(sent >> (8 * i));
    }
    return report;
}

TEST(ZVPWriterTest, TimingReportsGiveARateAcrossCounterWraps)
{
    WriterFixture fixture;
    auto feed = [&](uint32_t received, uint32_t lastData) {
        const Bytes report = timingReport(received, lastData, 0);
        fixture.writer->onPeerTiming(report.data(), report.size());
        return fixture.writer->networkRateInfo().rate;
    };
    // The first report has nothing to be compared with, so the rate is still 0. Both counters
    // start just below their wrap: 0x100 minus 0xFFFFFF00 is 0x200, or 512, in 32-bit arithmetic.
    EXPECT_EQ(feed(0xFFFFFF00u, 0xFFFF0000u), 0u);
    // 512 bytes more (the count wrapped) over 0.512 s (the time wrapped too).
    EXPECT_EQ(feed(0x100u, 0xFFFF0000u + 512000u), 1000u);
    // No time passed: the rate stays; a short report is ignored.
    EXPECT_EQ(feed(0x200u, 0xFFFF0000u + 512000u), 1000u);
    // One byte short of a full report. The last check also proves that it left no trace: 10000
    // bytes over 1000000 microseconds give 1000 + (10000 - 1000) / 10 = 1900. The count runs from
    // 0x200, so the report without elapsed time did move the base on.
    const Bytes shortReport(11, 0);
    fixture.writer->onPeerTiming(shortReport.data(), shortReport.size());
    // 10000 bytes per second more, smoothed one tenth of the way.
    EXPECT_EQ(feed(0x200u + 10000u, 0xFFFF0000u + 1512000u), 1900u);
}

// ---- destination ----

TEST(ZVPDestinationTest, FramesControlMessagesBeforeAndInsideThePacketLayer)
{
    auto output = nMake<CollectingOutput>();
    auto destination = nMake<ZVPTransportDest>();
    destination->setOutputStream(output.get(), false);
    // Sent before the packet layer starts, this goes out bare: type 11 and length 1 as two bytes
    // each, low byte first, then the body.
    ASSERT_EQ(destination->sendControlBody(11, "\x65", 1), 0);
    // Transport packets exist only inside the packet layer, so they are refused until
    // startMultichannel has been called.
    EXPECT_EQ(destination->sendTransportPacket(3, "\x02", 1), kNResultNotReady);
    destination->enableVarintFraming();
    destination->startMultichannel();
    // Now the message travels in a channel 0 packet with payload 0x02 0x14. The second byte is
    // type 10; the first is a length of 1, which counts the type although the body is empty.
    ASSERT_EQ(destination->sendControlBody(10, nullptr, 0), 0);
    // Five bytes of the bare message and five of the packet: type, channel, length and the two
    // payload bytes.
    ASSERT_TRUE(output->waitForSize(4 + 1 + 5));
    ASSERT_EQ(destination->writer()->waitUntilDrained(30), 0);
    EXPECT_EQ(output->bytes(), (Bytes { 11, 0, 1, 0, 0x65 }) + packet(0, 0, { 0x02, 0x14 }));
    // The first argument does not fit in 32 bits and is reduced to its low half, 5. It is also the
    // last field of the payload, after 7 and 9.
    ASSERT_EQ(destination->sendTiming(0x100000005ull, 7, 9), 0);
    ASSERT_EQ(destination->writer()->waitUntilDrained(30), 0);
    const Bytes written = output->bytes();
    // The first five bytes are the bare message and would be misread as a packet. After them come
    // the control packet and then the timing packet.
    const auto packets = parsePackets(Bytes(written.begin() + 5, written.end()));
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[1].type, ZVPPacket::kTiming);
    EXPECT_EQ(packets[1].payload, timingReport(7, 9, 5));
    destination->cancel();
}

// ---- source ----

struct SourceFixture {
    NSmartPtr<ChunkInput> input = nMake<ChunkInput>();
    NSmartPtr<ZVPTransportSrc> source;
    struct Seen : NObject, MZVPTransportCallback {
        N_CLASS_NAME(Seen)
        N_QUERY_INTERFACE(NObject, MZVPTransportCallback)
        std::vector<std::string> events;
        Bytes channelBytes;
        void onControl(uint32_t type, const uint8_t* body, uint64_t length)
        {
            // The body follows after a space even when it is empty, so type 62 without a body
            // reads "control 62 " with the space at the end.
            events.push_back("control " + std::to_string(type) + " " + std::string(body, body + length));
        }
        void on9(bool flag, NString* text)
        {
            // The dash tells a missing text from an empty one.
            events.push_back(std::string("t9 ") + (flag ? "1 " : "0 ") + (text ? text->stdString() : "-"));
        }
        void on13(int64_t a, int64_t b) { events.push_back("t13 " + std::to_string(a) + " " + std::to_string(b)); }
        int32_t onData(int64_t, const uint8_t* bytes, uint64_t length) override
        {
            // The channel number is ignored, so bytes from all channels this object handles end up
            // in one run.
            channelBytes.insert(channelBytes.end(), bytes, bytes + length);
            return 0;
        }
    };
    NSmartPtr<Seen> seen = nMake<Seen>();

    explicit SourceFixture(ZVPTransportDest* destination = nullptr)
        : source(nMake<ZVPTransportSrc>(destination))
    {
        source->setInputStream(input.get());
        source->withEvents([&](ZVPTransportSrc::Events& events) {
            events.control.add(seen.get(), &Seen::onControl);
            events.transport9.add(seen.get(), &Seen::on9);
            events.transport13.add(seen.get(), &Seen::on13);
        });
    }
    ~SourceFixture() { source->cancel(); }
    // Reads until the input has nothing more for now.
    int32_t readAll()
    {
        for (int i = 0; i < 100; ++i) {
            // A read that finds nothing within its time counts as success, so an idle input uses
            // up the 100 rounds, about a second, and gives 0. An error returns at once and leaves
            // later packets for the next call.
            int32_t result = source->readOnce(0.01);
            if (result != 0)
                return result;
        }
        return 0;
    }
};

TEST(ZVPSourceTest, HandshakeMessagesAreReadOneAtATimeInBothFramings)
{
    SourceFixture fixture;
    // Both messages are pushed as one chunk, so a source that took more than it needs from the
    // stream would have both at hand.
    fixture.input->push(
        framedControl(1, { 'a', 'b' }, ZVPFraming::kLegacy) + framedControl(12, { 'c' }, ZVPFraming::kLegacy));
    ASSERT_EQ(fixture.source->readOnce(1), 0);
    // Only the first message was taken from the stream: the second is still there for the next read.
    EXPECT_EQ(fixture.seen->events, (std::vector<std::string> { "control 1 ab" }));
    ASSERT_EQ(fixture.source->readOnce(1), 0);
    EXPECT_EQ(fixture.seen->events.size(), 2u);
    // The framing can change here because nothing of a following message has been taken from the
    // stream yet. Bytes read ahead would have been cut by the old rules.
    fixture.source->enableVarintFraming();
    fixture.input->push(framedControl(45, { 'z' }, ZVPFraming::k13));
    ASSERT_EQ(fixture.readAll(), 0);
    ASSERT_EQ(fixture.seen->events.size(), 3u);
    EXPECT_EQ(fixture.seen->events[2], "control 45 z");
    // Ten bytes that all announce another one cannot be a varint, so the source has to fail
    // instead of waiting for the rest.
    fixture.input->push(Bytes(10, 0x80));
    EXPECT_EQ(fixture.readAll(), kNResultFail);
}

TEST(ZVPSourceTest, ControlMessagesAreCutAcrossChannelZeroPackets)
{
    for (ZVPFraming framing : { ZVPFraming::kLegacy, ZVPFraming::k13 }) {
        SourceFixture fixture;
        if (framing == ZVPFraming::k13)
            fixture.source->enableVarintFraming();
        fixture.source->startMultichannel();
        const Bytes both = framedControl(60, { 'r', 't' }, framing) + framedControl(62, {}, framing);
        // Everything but the last byte. The second message has no body, so the cut falls inside
        // its header in both framings.
        const size_t half = both.size() - 1;
        // One and a half messages in the first packet; the packet itself split across reads.
        const Bytes first = packet(0, 0, Bytes(both.begin(), both.begin() + static_cast<std::ptrdiff_t>(half)));
        // The first two bytes are the packet's type and channel; its length comes with the second
        // chunk.
        fixture.input->push(Bytes(first.begin(), first.begin() + 2));
        fixture.input->push(Bytes(first.begin() + 2, first.end()));
        ASSERT_EQ(fixture.readAll(), 0);
        // The open second message must be kept across packets without being reported early.
        EXPECT_EQ(fixture.seen->events, (std::vector<std::string> { "control 60 rt" }));
        fixture.input->push(packet(0, 0, Bytes(both.begin() + static_cast<std::ptrdiff_t>(half), both.end())));
        ASSERT_EQ(fixture.readAll(), 0);
        EXPECT_EQ(fixture.seen->events, (std::vector<std::string> { "control 60 rt", "control 62 " }));
    }
}

TEST(ZVPSourceTest, ChannelDataGoesToItsHandlerAndUnknownChannelsAreDropped)
{
    SourceFixture fixture;
    fixture.source->startMultichannel();
    // Channel 7 has no handler. Its packet has to be consumed all the same, or the two packets for
    // channel 2 behind it would not be reached.
    fixture.source->addChannelHandler(2, fixture.seen.get(), nullptr);
    fixture.input->push(packet(0, 7, { 1, 2 }) + packet(0, 2, { 3, 4 }) + packet(0, 2, { 5 }));
    ASSERT_EQ(fixture.readAll(), 0);
    EXPECT_EQ(fixture.seen->channelBytes, (Bytes { 3, 4, 5 }));
    // Numbers are handed out from 1 upward; the handler registered for channel 2 does not make the
    // count skip that number.
    EXPECT_EQ(fixture.source->takeChannelNumber(), 1);
    EXPECT_EQ(fixture.source->takeChannelNumber(), 2);
}

TEST(ZVPSourceTest, MalformedTransportPacketsAreConsumedAndReported)
{
    struct Case {
        const char* what;
        Bytes bad;
        int32_t result;
    };
    // Too few bytes for the fields and a negative value each have their own result. The oversized
    // length is refused by the cutting itself, before any payload arrives.
    const Case cases[] = {
        { "empty type 9", packet(9, 0, {}), kNResultInsufficientData },
        { "type 10 with one flag", packet(10, 0, { 1 }), kNResultInsufficientData },
        { "negative type 13", packet(13, 0, varint(-1) + varint(2)), kNResultOverflow },
        { "oversized data", Bytes { 0, 2 } + varint(65537), kNResultFail },
    };
    for (const Case& item : cases) {
        SourceFixture fixture;
        fixture.source->startMultichannel();
        // A valid packet follows directly: flag 1, text length 2, "ok". It shows whether the
        // reader is still at a packet boundary after the error.
        fixture.input->push(item.bad + packet(9, 0, Bytes { 1 } + varint(2) + Bytes { 'o', 'k' }));
        EXPECT_EQ(fixture.readAll(), item.result) << item.what;
        // After a refused length the end of the packet is unknown, so there is no next packet to
        // look for in that case.
        if (item.result != kNResultFail) {
            // The bad packet is gone: the next read handles the one after it.
            EXPECT_EQ(fixture.readAll(), 0) << item.what;
            EXPECT_EQ(fixture.seen->events, (std::vector<std::string> { "t9 1 ok" })) << item.what;
        }
    }
    SourceFixture fixture;
    fixture.source->startMultichannel();
    // Type 9 with flag 0 carries no text and gives the dash. Type 0x7F is passed over without an
    // error or an event.
    fixture.input->push(packet(13, 0, varint(3) + varint(4)) + packet(9, 0, { 0 }) + packet(0x7F, 0, { 1 }));
    ASSERT_EQ(fixture.readAll(), 0);
    EXPECT_EQ(fixture.seen->events, (std::vector<std::string> { "t13 3 4", "t9 0 -" }));
}

TEST(ZVPSourceTest, AnAckRequestStartsAndStopsTimingReports)
{
    auto output = nMake<CollectingOutput>();
    auto destination = nMake<ZVPTransportDest>();
    destination->setOutputStream(output.get(), false);
    destination->startMultichannel();
    // The source needs the destination in order to send its reports; the other source tests leave
    // it null.
    SourceFixture fixture(destination.get());
    fixture.source->startMultichannel();
    // Channel 5 has no handler here, but its three bytes still count as received: the first report
    // begins with 3 as a 32-bit number.
    fixture.input->push(packet(0, 5, { 1, 2, 3 }) + packet(1, 0, varint(250000)));
    // Reports leave with or without incoming data; two are enough to show the repetition.
    const double deadline = NMonotonicSeconds() + 30;
    std::vector<ParsedPacket> reports;
    // How many reads it takes until two reports are out is not fixed, so the loop goes by the
    // count, with a deadline against hanging.
    while (reports.size() < 2 && NMonotonicSeconds() < deadline) {
        ASSERT_EQ(fixture.source->readOnce(1.0), 0);
        (void)destination->writer()->waitUntilDrained(30);
        reports = parsePackets(output->bytes());
    }
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports[0].type, ZVPPacket::kTiming);
    EXPECT_EQ(Bytes(reports[0].payload.begin(), reports[0].payload.begin() + 4), (Bytes { 3, 0, 0, 0 }));
    // The same packet type with -1 ends the reports.
    fixture.input->push(packet(1, 0, varint(-1)));
    ASSERT_EQ(fixture.source->readOnce(1.0), 0);
    (void)destination->writer()->waitUntilDrained(30);
    // Counted after the writer has drained, so a report that was already queued is not mistaken
    // for one sent after the stop.
    const size_t before = parsePackets(output->bytes()).size();
    // These reads find no input; they give the source time in which a report would have gone out
    // if the reports were still running.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(fixture.source->readOnce(0.3), 0);
    (void)destination->writer()->waitUntilDrained(30);
    EXPECT_EQ(parsePackets(output->bytes()).size(), before);
    destination->cancel();
}

// Keeps one buffer for each of the channels 1 to 4 at index channel - 1. It must not be registered
// for any other number, as the index would leave the vector.
struct Sink : NObject, MZVPTransportCallback {
    N_CLASS_NAME(Sink)
    N_QUERY_INTERFACE(NObject, MZVPTransportCallback)
    std::vector<Bytes> got = std::vector<Bytes>(4);
    int32_t onData(int64_t channel, const uint8_t* bytes, uint64_t length) override
    {
        got[channel - 1].insert(got[channel - 1].end(), bytes, bytes + length);
        return 0;
    }
};

TEST(ZVPSourceTest, RoundTripsFourChannelsThroughTheWriter)
{
    for (bool gather : { false, true }) {
        auto output = nMake<CollectingOutput>();
        NSmartPtr<NOutputStream> sink = gather ? NSmartPtr<NOutputStream>(nMake<GatheringOutput>(output.get()))
                                               : NSmartPtr<NOutputStream>(output);
        auto writer = nMake<ZVPMultichannelWriter>(sink.get());
        std::vector<Bytes> sent(4);
        // Unlike in the packet size tests, the writer already runs while the data is queued, so
        // packet ends vary; the comparison is by channel content alone.
        writer->start();
        for (int round = 0; round < 20; ++round) {
            for (int channel = 0; channel < 4; ++channel) {
                // Blocks grow from 1000 bytes to 96003, from a part of one packet to more than a
                // whole one.
                Bytes block(1000 + 5000 * round + channel);
                for (size_t i = 0; i < block.size(); ++i)
                    block[i] = static_cast<uint8_t>(i + round * 31 + channel);
                sent[channel].insert(sent[channel].end(), block.begin(), block.end());
                ASSERT_EQ(writer->outputStreamForChannel(channel + 1)->write(block.data(), block.size()), 0);
            }
        }
        ASSERT_EQ(writer->waitUntilDrained(30), 0);
        writer->cancel();
        auto handler = nMake<Sink>();
        auto input = nMake<ChunkInput>();
        auto source = nMake<ZVPTransportSrc>(nullptr);
        source->setInputStream(input.get());
        source->startMultichannel();
        for (int channel = 1; channel <= 4; ++channel)
            source->addChannelHandler(channel, handler.get(), nullptr);
        const Bytes all = output->bytes();
        // Chunks of 777 bytes ignore packet ends, so headers and payloads get split at many
        // places. The last chunk takes what is left.
        for (size_t offset = 0; offset < all.size(); offset += 777)
            input->push(Bytes(all.begin() + static_cast<std::ptrdiff_t>(offset),
                all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), offset + 777))));
        // Closing keeps the queued chunks, so the loop below reads all of them and then ends on
        // the end of the stream instead of running forever on idle reads.
        input->close();
        int32_t result = 0;
        while ((result = source->readOnce(1.0)) == 0) { }
        EXPECT_EQ(result, kNResultEOF);
        EXPECT_EQ(handler->got, sent);
        source->cancel();
    }
}

TEST(ZVPSourceTest, RoundTripsFourChannelsThroughTheWriterOverASocket)
{
    // The platform socket stream takes the gathered packets as pieces; a small send buffer makes
    // the kernel stop inside packets. The source reads the other end as a session would.
    int fds[2] = { -1, -1 };
    // Both ends are non-blocking, so a full send buffer gives a partial or refused write, which
    // the output stream has to continue later.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
    auto near = nMake<NSocketPosix>(fds[0], 0, false, nullptr);
    auto far = nMake<NSocketPosix>(fds[1], 0, false, nullptr);
    (void)near->setSendBufferSize(8192);
    auto output = NSocketOutputStream::create(near.get());
    output->setTimeout(60);
    // Makes sure that the test really covers gathered writes; without this interface the data
    // might still arrive, but by another path.
    ASSERT_NE(queryInterfaceAs<MOutputStreamGather>(output.get()), nullptr);

    auto handler = nMake<Sink>();
    auto source = nMake<ZVPTransportSrc>(nullptr);
    source->setInputStream(NSocketInputStream::create(far.get()).get());
    source->startMultichannel();
    for (int channel = 1; channel <= 4; ++channel)
        source->addChannelHandler(channel, handler.get(), nullptr);
    // Written by the reader thread and looked at only after its join, so it needs no lock.
    int32_t readResult = 0;
    std::thread reader([&] {
        // Guards against hanging. If the time runs out, the result is still 0 and the check for
        // the end of the stream fails.
        const double deadline = NMonotonicSeconds() + 60;
        while ((readResult = source->readOnce(1.0)) == 0 && NMonotonicSeconds() < deadline) { }
    });

    auto writer = nMake<ZVPMultichannelWriter>(output.get());
    writer->start();
    std::vector<Bytes> sent(4);
    std::vector<std::thread> producers;
    for (int channel = 0; channel < 4; ++channel) {
        for (int round = 0; round < 40; ++round) {
            // Sizes range from 1 to 90000 and repeat from run to run: round 1 of channel 0 gives 1
            // + 7919 = 7920.
            Bytes block(1 + (round * 7919 + channel * 104729) % 90000);
            for (size_t i = 0; i < block.size(); ++i)
                block[i] = static_cast<uint8_t>(i * 13 + round * 31 + channel);
            sent[channel].insert(sent[channel].end(), block.begin(), block.end());
        }
        // The channel number is captured by value because the loop goes on changing it. The rest
        // may be captured by reference: the threads are joined before it goes away, each one's
        // data is complete before it starts, and sent keeps its four elements in place while the
        // next channel is filled.
        producers.emplace_back([&, channel] {
            auto stream = writer->outputStreamForChannel(channel + 1);
            const Bytes& all = sent[channel];
            for (size_t offset = 0; offset < all.size();) {
                // The write sizes follow from the offset and not from the blocks above: the first
                // three are 1, 32 and 1024 bytes, and none exceeds 70000 or what is left.
                const size_t length = std::min<size_t>(all.size() - offset, 1 + (offset * 31) % 70000);
                ASSERT_EQ(stream->write(all.data() + offset, length), 0);
                offset += length;
            }
        });
    }
    for (auto& producer : producers)
        producer.join();
    // Draining has to come before the cancel, so that no queued packet is given up.
    ASSERT_EQ(writer->waitUntilDrained(60), 0);
    writer->cancel();
    // The end of the stream ends the reader.
    output->cancel();
    // After the join the reader no longer touches readResult or the handler's buffers, so both can
    // be compared.
    reader.join();
    EXPECT_EQ(readResult, kNResultEOF);
    EXPECT_EQ(handler->got, sent);
    // The total is payload only; packet headers are not part of it.
    EXPECT_EQ(writer->bytesWritten(), sent[0].size() + sent[1].size() + sent[2].size() + sent[3].size());
    source->cancel();
}

} // namespace
