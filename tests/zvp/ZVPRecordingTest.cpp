// Recordings: the bytes the recorder writes, its paused clock, and playback through the transport
// source (version and trailer, pacing at two speeds, the late reset, a pause, the end record, files
// that cannot be recordings).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "CvShared/core/NClock.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/io/NDataInputStream.h"
#include "CvShared/text/NPropertyList.h"
#include "CvShared/text/NPropertyListWriter.h"
#include "CvShared/threads/NThread.h"
#include "tests/zvp/ZVPTestSupport.h"
#include "zvp/wire/ZVPRecording.h"
#include "zvp/wire/ZVPTransportSrc.h"

namespace {

NSmartPtr<NDictionary> trailerDictionary(const Bytes& file)
{
    const size_t size = file.size();
    const uint32_t length = uint32_t(file[size - 4]) | (uint32_t(file[size - 3]) << 8)
        | (uint32_t(file[size - 2]) << 16) | (uint32_t(file[size - 1]) << 24);
    EXPECT_LE(length + 4u, size);
    const uint8_t* trailer = file.data() + size - 4 - length;
    EXPECT_EQ(trailer[0], 0x04); // the varint 2
    NSmartPtr<NObject> root = NPropertyList::parseBinary(trailer + 1, length - 1);
    return NSmartPtr<NDictionary>(queryInterfaceAs<NDictionary>(root.get()));
}

int64_t numberFor(const NDictionary* dictionary, const char* key)
{
    auto number = dictionary->objectForKeyAs<NNumber>(NString::stringWithUTF8String(key));
    return number ? number->int64Value() : -1;
}

TEST(ZVPRecordingTest, AnEmptyRecordingIsHeadEndRecordAndTrailer)
{
    auto output = nMake<CollectingOutput>();
    auto recording = nMake<ZVPRecording>(output.get());
    ASSERT_EQ(recording->writeHeader(1, 4, 0), 0);
    ASSERT_EQ(recording->writeHeader(1, 5, 0), 0);
    ASSERT_EQ(recording->finish(nullptr), 0);
    EXPECT_EQ(recording->writeData(1, "x", 1), 0);
    const Bytes file = output->bytes();
    const std::string head("ZVP001.004.000\0", 15);
    ASSERT_GT(file.size(), 19u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 15), head);
    EXPECT_EQ(Bytes(file.begin() + 15, file.begin() + 19), (Bytes { 0x84, 0, 0, 0 }));
    auto dictionary = trailerDictionary(file);
    ASSERT_TRUE(dictionary);
    EXPECT_EQ(numberFor(dictionary.get(), "duration"), 0);
    EXPECT_EQ(output->writes().size(), 3u); // head, end record, trailer
}

TEST(ZVPRecordingTest, RecordsWrittenWhilePausedCarryTheFrozenTimestamp)
{
    auto output = nMake<CollectingOutput>();
    auto recording = nMake<ZVPRecording>(output.get());
    ASSERT_EQ(recording->writeHeader(1, 4, 0), 0);
    ASSERT_EQ(recording->writeData(2, "ab", 2), 0);
    recording->pauseClock();
    ASSERT_EQ(recording->writeReconnectMarker(), 0);
    ASSERT_EQ(recording->writeChannelClose(2), 0);
    recording->resumeClock();
    ASSERT_EQ(recording->writeChannelOpen(3, NData::dataWithBytes("VIDEO", 5)), 0);
    auto entries = NMutableDictionary::dictionary();
    entries->setObject(NString::stringWithUTF8String("m1"), NString::stringWithUTF8String("machineuid"));
    ASSERT_EQ(recording->finish(entries.get()), 0);
    const Bytes file = output->bytes();
    std::vector<ZVPPacket::Cut> records;
    uint64_t offset = 15;
    while (records.empty() || records.back().type != ZVPPacket::kRecordedEnd) {
        ZVPPacket::Cut cut;
        ASSERT_EQ(ZVPPacket::cut(file.data() + offset, file.size() - offset, &cut), 0);
        if (records.empty()) {
            EXPECT_EQ(Bytes(file.begin() + offset + cut.payloadOffset, file.begin() + offset + cut.consumed),
                (Bytes { 0x04, 'a', 'b' }));
        }
        records.push_back(cut);
        offset += cut.consumed;
    }
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[1].type, ZVPPacket::kRecordedReconnect);
    EXPECT_EQ(records[1].timestamp, records[2].timestamp);
    // No jump after the pause: the clock went on from the frozen value.
    EXPECT_GE(records[3].timestamp, records[2].timestamp);
    EXPECT_LT(records[3].timestamp - records[2].timestamp, 5000000);
    auto dictionary = trailerDictionary(file);
    ASSERT_TRUE(dictionary);
    EXPECT_TRUE(dictionary->objectForKeyAs<NString>(NString::stringWithUTF8String("machineuid")));
    EXPECT_GE(numberFor(dictionary.get(), "duration"), 0);
}

// A recording made from records with chosen timestamps.
Bytes recordingFile(const std::vector<Bytes>& records, const Bytes& trailerOverride = {})
{
    const std::string head("ZVP001.003.009\0", 15);
    Bytes file(head.begin(), head.end());
    for (const Bytes& record : records)
        file.insert(file.end(), record.begin(), record.end());
    Bytes trailer = trailerOverride;
    if (trailer.empty()) {
        auto dictionary = NMutableDictionary::dictionary();
        dictionary->setObject(NNumber::numberWithInt64(3000), NString::stringWithUTF8String("duration"));
        auto plist = NPropertyListWriter::binaryData(dictionary.get());
        trailer = Bytes { 0x04 };
        trailer.insert(trailer.end(), plist->bytes(), plist->bytes() + plist->length());
    }
    file.insert(file.end(), trailer.begin(), trailer.end());
    const uint32_t length = static_cast<uint32_t>(trailer.size());
    for (int i = 0; i < 4; ++i)
        file.push_back(uint8_t(length >> (8 * i)));
    return file;
}

struct Player : NObject, MZVPTransportCallback {
    N_CLASS_NAME(Player)
    N_QUERY_INTERFACE(NObject, MZVPTransportCallback)
    NSmartPtr<ZVPTransportSrc> source = nMake<ZVPTransportSrc>(nullptr);
    NSmartPtr<NDictionary> information;
    int32_t version[3] = {};
    std::vector<std::pair<std::string, double>> events;
    double started = 0;
    std::function<void(const std::string&)> onEvent;

    void note(const std::string& what)
    {
        events.push_back({ what, NMonotonicSeconds() - started });
        if (onEvent)
            onEvent(what);
    }
    int32_t onData(int64_t channel, const uint8_t* bytes, uint64_t length) override
    {
        note("data " + std::to_string(channel) + " " + std::string(bytes, bytes + length));
        return 0;
    }
    void onOpen(int64_t channel, NData* name)
    {
        note("open " + std::to_string(channel) + " " + std::string(name->bytes(), name->bytes() + name->length()));
        source->addChannelHandler(channel, this, name);
    }
    void onClose(int64_t channel)
    {
        note("close " + std::to_string(channel));
        source->removeHandlerForChannel(channel);
    }
    void onReconnect() { note("reconnect"); }
    void onEnd() { note("end"); }

    int32_t open(const Bytes& file)
    {
        source->withEvents([&](ZVPTransportSrc::Events& list) {
            list.recordedChannelOpen.add(this, &Player::onOpen);
            list.recordedChannelClose.add(this, &Player::onClose);
            list.recordedReconnect.add(this, &Player::onReconnect);
            list.recordedEnd.add(this, &Player::onEnd);
        });
        return source->openPlayback(
            NDataInputStream::inputStreamWithData(NData::dataWithBytes(file.data(), file.size())).get(), version,
            &information);
    }
    void playToEnd()
    {
        started = NMonotonicSeconds();
        const double deadline = started + 60;
        while (!source->isRecordingEnded() && NMonotonicSeconds() < deadline)
            ASSERT_EQ(source->readOnce(1.0), 0);
        ASSERT_TRUE(source->isRecordingEnded());
    }
    double timeOf(const std::string& what) const
    {
        for (const auto& event : events) {
            if (event.first == what)
                return event.second;
        }
        return -1;
    }
    ~Player() override { }
};

std::vector<Bytes> threeRecords(int64_t gap)
{
    return {
        packet(ZVPPacket::kRecordedChannelOpen, 0, Bytes { 0x02, 0x0A, 'S', 'O', 'U', 'N', 'D' }, 0),
        packet(ZVPPacket::kRecordedData, 1, Bytes { 'a' }, 0),
        packet(ZVPPacket::kRecordedData, 1, Bytes { 'b' }, gap),
        packet(ZVPPacket::kRecordedReconnect, 0, {}, gap),
        packet(ZVPPacket::kRecordedChannelClose, 0, Bytes { 0x02 }, gap),
        packet(ZVPPacket::kRecordedData, 1, Bytes { 'c' }, gap),
        packet(ZVPPacket::kRecordedEnd, 0, {}, gap),
    };
}

TEST(ZVPPlaybackTest, PlaysRecordsAtTheirPaceAndStopsAtTheEnd)
{
    struct Case {
        int64_t numerator;
        double minimumGap;
    };
    for (const Case& item : { Case { 1, 0.95 }, Case { 2, 0.45 } }) {
        auto player = nMake<Player>();
        ASSERT_EQ(player->open(recordingFile(threeRecords(1000000))), 0);
        EXPECT_EQ(player->version[0], 1);
        EXPECT_EQ(player->version[1], 3);
        EXPECT_EQ(player->version[2], 9);
        ASSERT_TRUE(player->information);
        EXPECT_EQ(numberFor(player->information.get(), "duration"), 3000);
        player->source->setPlaybackSpeed(item.numerator, 1);
        player->playToEnd();
        std::vector<std::string> names;
        for (const auto& event : player->events)
            names.push_back(event.first);
        EXPECT_EQ(names, (std::vector<std::string> { "open 1 SOUND", "data 1 a", "data 1 b", "reconnect", "close 1", "end" }));
        EXPECT_GE(player->timeOf("data 1 b") - player->timeOf("data 1 a"), item.minimumGap);
        EXPECT_TRUE(player->source->isPaused());
        player->source->resume();
        EXPECT_TRUE(player->source->isPaused());
        player->source->cancel();
    }
}

TEST(ZVPPlaybackTest, ALateClockRestartsAtTheRecordInsteadOfHurrying)
{
    auto player = nMake<Player>();
    const std::vector<Bytes> records {
        packet(ZVPPacket::kRecordedChannelOpen, 0, Bytes { 0x02, 0x0A, 'V', 'I', 'D', 'E', 'O' }, 0),
        packet(ZVPPacket::kRecordedData, 1, Bytes { 'a' }, 0),
        packet(ZVPPacket::kRecordedData, 1, Bytes { 'b' }, 100000),
        packet(ZVPPacket::kRecordedData, 1, Bytes { 'c' }, 400000),
        packet(ZVPPacket::kRecordedEnd, 0, {}, 400000),
    };
    ASSERT_EQ(player->open(recordingFile(records)), 0);
    // A slow handler leaves the clock well past 'b'; 'c' must still keep its distance to 'b'.
    player->onEvent = [&](const std::string& what) {
        if (what == "data 1 a")
            NThread::sleepForInterval(0.5);
    };
    player->playToEnd();
    EXPECT_GE(player->timeOf("data 1 c") - player->timeOf("data 1 b"), 0.25);
    player->source->cancel();
}

TEST(ZVPPlaybackTest, APauseHoldsTheNextRecordUntilResumed)
{
    auto player = nMake<Player>();
    ASSERT_EQ(player->open(recordingFile(threeRecords(200000))), 0);
    player->onEvent = [&](const std::string& what) {
        if (what == "data 1 a")
            player->source->pause();
    };
    player->started = NMonotonicSeconds();
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(player->source->readOnce(0.05), 0);
    ASSERT_TRUE(player->source->isPaused());
    const int64_t position = player->source->playbackPosition();
    EXPECT_EQ(player->timeOf("data 1 b"), -1);
    EXPECT_EQ(player->source->playbackPosition(), position);
    player->onEvent = nullptr;
    player->source->resume();
    player->playToEnd();
    EXPECT_NE(player->timeOf("data 1 b"), -1);
    player->source->cancel();
}

TEST(ZVPPlaybackTest, RefusesFilesThatCannotBeRecordings)
{
    const Bytes good = recordingFile(threeRecords(0));
    Bytes hugeTrailerLength = good;
    hugeTrailerLength[hugeTrailerLength.size() - 1] = 0x7F;
    Bytes trailerAtHead = recordingFile({}, Bytes { 0x04 });
    const uint32_t tooLong = static_cast<uint32_t>(trailerAtHead.size() - 19 + 1);
    for (int i = 0; i < 4; ++i)
        trailerAtHead[trailerAtHead.size() - 4 + i] = uint8_t(tooLong >> (8 * i));
    struct Case {
        const char* what;
        Bytes file;
    };
    const Case cases[] = {
        { "18 bytes", Bytes(good.begin(), good.begin() + 18) },
        { "trailer length beyond the file", hugeTrailerLength },
        { "trailer length over the head", trailerAtHead },
        { "no marker", recordingFile({}, Bytes { 0x06, 'x' }) },
        { "no dictionary", recordingFile({}, Bytes { 0x04, 'x' }) },
        { "bad head", Bytes { 'Z', 'V', 'Q' } + Bytes(good.begin() + 3, good.end()) },
    };
    for (const Case& item : cases) {
        auto player = nMake<Player>();
        EXPECT_EQ(player->open(item.file), ZVPTransportSrc::kBadPlayback) << item.what;
        player->source->cancel();
    }
}

// A file on a disk of CAPACITY bytes: a write that does not fit leaves what fitted and fails as a full disk
// does; a cut frees what lay beyond it.
class SmallDisk final : public NOutputStream, public MOutputStreamTruncate {
    N_CLASS_NAME(SmallDisk)
public:
    N_QUERY_INTERFACE(NOutputStream, MOutputStreamTruncate)
    static constexpr int32_t kNoSpace = -509;
    explicit SmallDisk(size_t capacity)
        : capacity(capacity)
    {
    }
    int32_t write(const void* bytes, uint64_t length) override
    {
        const auto* begin = static_cast<const uint8_t*>(bytes);
        const size_t fits = std::min<size_t>(length, capacity - file.size());
        file.insert(file.end(), begin, begin + fits);
        return fits == length ? 0 : kNoSpace;
    }
    int32_t truncate(uint64_t length) override
    {
        file.resize(std::min<size_t>(file.size(), length));
        return 0;
    }
    size_t capacity;
    Bytes file;
};

TEST(ZVPRecordingTest, ARecordingOnAFullDiskStopsAndKeepsItsWholeRecordsPlayable)
{
    // Records of some 45 bytes (40 of payload), the fifth of 2000 in the first case; the trailer with the machine's
    // id takes some 90 bytes more.
    const std::string message(39, 'm'), large(1999, 'L');
    struct Case {
        const char* what;
        size_t capacity;
        bool largeFifth;
        bool everyWholeRecordKept;
    };
    const Case cases[] = {
        { "a large record cut short, room for the trailer after the last whole one", 15 + 4 * 45 + 200, true, true },
        { "no room after the last whole record: cut back until the trailer fits", 15 + 10 * 45 + 20, false, false },
        { "twelve records fit, their end and trailer not: the last records give way", 15 + 12 * 46 + 10, false, false },
    };
    for (const Case& item : cases) {
        auto disk = nMake<SmallDisk>(item.capacity);
        auto recording = nMake<ZVPRecording>(disk.get());
        ASSERT_EQ(recording->writeHeader(1, 4, 0), 0);
        size_t written = 0;
        auto next = [&] { return written == 4 && item.largeFifth ? large : message; };
        while (written < 12 && recording->writeData(1, next().data(), next().size()) == 0)
            ++written;
        if (written < 12) {
            EXPECT_EQ(recording->failure(), SmallDisk::kNoSpace) << item.what;
            const size_t before = disk->file.size();
            EXPECT_EQ(recording->writeData(1, message.data(), message.size()), SmallDisk::kNoSpace) << item.what;
            EXPECT_EQ(disk->file.size(), before) << item.what << ": nothing written after the failure";
        }
        auto entries = nMake<NMutableDictionary>();
        entries->setObject(NSTR("M-1"), NSTR("machineuid"));
        EXPECT_EQ(recording->finish(entries.get()), 0) << item.what;

        const Bytes& file = disk->file;
        size_t at = 15, kept = 0;
        ZVPPacket::Cut cut;
        while (ZVPPacket::cut(file.data() + at, file.size() - at, &cut) == 0 && cut.type == ZVPPacket::kRecordedData) {
            at += cut.consumed;
            ++kept;
        }
        EXPECT_EQ(cut.type, ZVPPacket::kRecordedEnd) << item.what << ": the end record right after a whole record";
        EXPECT_GE(kept, 1u) << item.what;
        EXPECT_EQ(kept == written, item.everyWholeRecordKept) << item.what << ": " << kept << " of " << written;
        auto dictionary = trailerDictionary(file);
        ASSERT_TRUE(dictionary) << item.what;
        EXPECT_EQ(dictionary->objectForKeyAs<NString>(NSTR("machineuid"))->stdString(), "M-1") << item.what;
        auto player = nMake<Player>();
        EXPECT_EQ(player->open(file), 0) << item.what << ": the file plays";
        player->source->cancel();
    }
}

} // namespace
