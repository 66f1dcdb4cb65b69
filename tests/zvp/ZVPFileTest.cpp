// The FILE channel: its byte forms and messages, both status tables, and the client on the channel
// harness (replies on the harness's reader thread, outcomes on the main run loop): ids, replies in any
// order, cancelled jobs, wrong and unknown ids, statuses, path statistics, the bounded read copy and
// the jobs that the channel's end or failure completes.
#include <chrono>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>

#include "CvShared/threads/NMainThreadLoop.h"
#include "tests/zvp/ZVPChannelHarness.h"
#include "tests/zvp/ZVPFileTestSupport.h"
#include "zvp/files/ZVPFileClient.h"

namespace {

Bytes u32(uint32_t value)
{
    return { uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24) };
}

Bytes text(const std::string& value)
{
    return varint(static_cast<int64_t>(value.size())) + Bytes(value.begin(), value.end());
}

// Decodes the body after the header.
int32_t decodeBody(ZVPFileMessage* message, const Bytes& body)
{
    NReadByteBuffer reader { body.data(), body.size(), 0 };
    return message->decode(&reader);
}

Bytes entryRecord(uint32_t flags, uint8_t kind, const std::string& name, const Bytes& rest = {})
{
    Bytes record = varint(flags) + Bytes { kind } + text(name) + rest;
    return varint(static_cast<int64_t>(record.size())) + record;
}

Bytes statusMessage(uint64_t id, int64_t status, const char* text2 = nullptr)
{
    Bytes body = header(3, id) + varint(status) + varint(text2 ? 2 : 0);
    if (text2)
        body = body + text(text2);
    return body;
}

// ---- wire ----

TEST(FileMessages, GoldenBytes)
{
    ZVPFileMessageShares shares;
    shares.m_id = 5;
    EXPECT_EQ(encoded(&shares), (Bytes { 0x32, 0x0A }));
    EXPECT_EQ(ZVPChannelHarness::framed(encoded(&shares)), (Bytes { 0x04, 0x32, 0x0A }));

    ZVPFileMessageClientCaps caps;
    EXPECT_EQ(encoded(&caps), (Bytes { 0x01, 0x00, 0x01, 0x00, 0x00, 0x00 }));

    ZVPFileMessageOpen open;
    open.m_access = 1;
    open.m_disposition = 0;
    open.m_path = NSTR("a");
    EXPECT_EQ(encoded(&open), (Bytes { 0x0A, 0x00, 0x00, 0x01, 0x02, 0x61 }));
}

TEST(FileMessages, ByteFormsAndTheirFailures)
{
    // A uvarint holding -1 is refused.
    ZVPFileMessageOpenReply reply;
    EXPECT_EQ(decodeBody(&reply, u32(0) + u32(7) + Bytes { 0x01 }), -4);
    // A uvarint32 above 32 bits is refused.
    ZVPFileMessageReadDir readDir;
    EXPECT_EQ(decodeBody(&readDir, u32(1) + varint(int64_t(1) << 33)), -4);
    // Fields cut off.
    ZVPFileMessageRead read;
    EXPECT_EQ(decodeBody(&read, Bytes { 1, 0, 0 }), -10);
    ZVPFileMessageReadReply data;
    EXPECT_EQ(decodeBody(&data, u32(0) + varint(5) + Bytes { 1, 2 }), -10);
    // Count 0 and a null string are one byte 00, and read as absent.
    ZVPFileMessageDelete empty;
    empty.m_path = NSTR("");
    ZVPFileMessageDelete none;
    EXPECT_EQ(encoded(&empty), encoded(&none));
    ZVPFileMessageDelete back;
    back.m_path = NSTR("x");
    EXPECT_EQ(decodeBody(&back, Bytes { 0 }), 0);
    EXPECT_EQ(back.m_path, nullptr);
    // Bytes that are not UTF-8 read as absent.
    EXPECT_EQ(decodeBody(&back, Bytes { 2, 0xff, 0xfe }), 0);
    EXPECT_EQ(back.m_path, nullptr);
}

TEST(FileMessages, ServerCapsLimitIsOptional)
{
    ZVPFileMessageServerCaps caps;
    ASSERT_EQ(decodeBody(&caps, u32(3) + varint(2) + varint(7) + varint(9)), 0);
    EXPECT_EQ(caps.m_version, 3u);
    EXPECT_EQ(caps.m_codes, (std::vector<uint8_t> { 7, 9 }));
    EXPECT_EQ(caps.m_limit, 0);
    ZVPFileMessageServerCaps limited;
    ASSERT_EQ(decodeBody(&limited, u32(3) + varint(0) + varint(512)), 0);
    EXPECT_EQ(limited.m_limit, 512);
    EXPECT_EQ(decodeBody(&limited, u32(3) + varint(2) + varint(7)), -10);
}

TEST(FileMessages, DirectoryListings)
{
    ZVPFileMessageReadDirReply onlyStatus;
    ASSERT_EQ(decodeBody(&onlyStatus, u32(uint32_t(-2))), 0);
    EXPECT_EQ(onlyStatus.m_status, uint32_t(-2));
    EXPECT_TRUE(onlyStatus.m_entries.empty());

    // Every optional field, and a record longer than its fields: the surplus is skipped.
    const Bytes full = entryRecord(1 | 2 | 4 | 32 | 64, 3, "link", varint(42) + Bytes { 1 } + u32(1000) + u32(2000));
    const Bytes padded = entryRecord(0, 2, "plain", Bytes { 9, 9, 9 });
    ZVPFileMessageReadDirReply listing;
    ASSERT_EQ(decodeBody(&listing, u32(0) + u32(2) + full + padded), 0);
    ASSERT_EQ(listing.m_entries.size(), 2u);
    const ZVPFileDirEntry* link = listing.m_entries[0].get();
    EXPECT_EQ(link->kind(), 3);
    EXPECT_EQ(link->size(), 42);
    EXPECT_EQ(link->name()->stdString(), "link");
    EXPECT_TRUE(link->hidden());
    EXPECT_TRUE(link->linkTargetValid());
    EXPECT_EQ(link->linkTargetKind(), 1);
    EXPECT_EQ(link->creationDate()->timeIntervalSince1970(), 1000);
    EXPECT_EQ(link->modificationDate()->timeIntervalSince1970(), 2000);
    const ZVPFileDirEntry* plain = listing.m_entries[1].get();
    EXPECT_EQ(plain->size(), -1);
    EXPECT_FALSE(plain->hidden());
    EXPECT_EQ(plain->creationDate(), nullptr);
    EXPECT_NE(plain->description()->stdString().find("[plain]"), std::string::npos);

    // Record lengths of 0, below 0 and past the message fail the reply.
    for (const Bytes& bad : { varint(0), varint(-3), varint(100) + Bytes { 0, 2, 0 } }) {
        ZVPFileMessageReadDirReply reply;
        EXPECT_EQ(decodeBody(&reply, u32(0) + u32(1) + bad), -10);
    }
    // A record whose fields run past its own length.
    ZVPFileMessageReadDirReply cut;
    EXPECT_EQ(decodeBody(&cut, u32(0) + u32(1) + varint(2) + Bytes { 2, 2 } + varint(5)), -10);
    // Writing a listing is not offered.
    NWriteByteBuffer writer;
    EXPECT_EQ(listing.encode(&writer), -7);
}

TEST(FileMessages, SharesKeepOnlyWholeRecords)
{
    ZVPFileMessageSharesReply reply;
    reply.m_shares.push_back(nMake<ZVPFileClientShare>(NSTR("/home/u"), NSTR("~"), NSTR("Home"), 16u | 3u));
    NWriteByteBuffer writer;
    ASSERT_EQ(reply.encode(&writer), 0);
    ZVPFileMessageSharesReply back;
    ASSERT_EQ(decodeBody(&back, Bytes(writer.bytes(), writer.bytes() + writer.length())), 0);
    ASSERT_EQ(back.m_shares.size(), 1u);
    EXPECT_EQ(back.m_shares[0]->path()->stdString(), "/home/u");
    EXPECT_EQ(back.m_shares[0]->nativePath()->stdString(), "~");
    EXPECT_EQ(back.m_shares[0]->description()->stdString(), "<FileClientShare: [/home/u], [Home], flags 0x00000013>\n");
    // Flags cut short inside the record; a record past the message.
    const Bytes shortRecord = text("n") + text("p") + Bytes { 1, 2 };
    EXPECT_EQ(decodeBody(&back, varint(1) + varint(int64_t(shortRecord.size())) + shortRecord), -10);
    EXPECT_EQ(decodeBody(&back, varint(1) + varint(50) + shortRecord), -10);
}

TEST(FileMessages, StatusTables)
{
    const std::vector<std::pair<int64_t, int32_t>> read
        = { { 0, 0 }, { -1, -1 }, { -2, -103 }, { -3, -1 }, { -4, -8 }, { -5, -5 }, { -6, -1 }, { -7, -7 },
              { -8, -503 }, { -9, -506 }, { -10, -507 }, { -11, -509 }, { -12, -1 }, { 5, -1 } };
    for (const auto& [status, result] : read)
        EXPECT_EQ(ZVPFileWire::resultForStatus(status), result) << status;
    const std::vector<std::pair<int32_t, int32_t>> written = { { 0, 0 }, { -1, -1 }, { -5, -5 }, { -7, -7 },
        { -3, -14 }, { -8, -4 }, { -9, -12 }, { -14, -3 }, { -15, -13 }, { -103, -2 }, { -501, -4 }, { -503, -8 },
        { -506, -9 }, { -507, -10 }, { -509, -11 }, { -2, -1 } };
    for (const auto& [result, status] : written)
        EXPECT_EQ(ZVPFileWire::statusForResult(result), status) << result;
}

TEST(FileMessages, EveryClassWritesWhatItReads)
{
    ZVPFileMessageWrite write;
    const uint8_t payload[] = { 1, 2, 3 };
    write.m_handle = 9;
    write.m_offset = 1ull << 40;
    write.m_bytes = payload;
    write.m_length = 3;
    ZVPFileMessageStatus status;
    status.m_status = -9;
    status.m_text1 = NSTR("one");
    status.m_text2 = NSTR("two");
    ZVPFileMessagePathStatsReply stats;
    stats.m_stats = { 1, 2, 3, 4 };
    stats.m_final = true;
    ZVPFileMessageGetIconReply icon;
    icon.m_flags = 3;
    icon.m_iconId = 77;
    icon.m_image = payload;
    icon.m_imageLength = 3;
    for (ZVPFileMessage* message : std::initializer_list<ZVPFileMessage*> { &write, &status, &stats, &icon }) {
        const Bytes bytes = encoded(message);
        auto back = ZVPFileMessageForType(bytes[0]);
        ASSERT_TRUE(back);
        NReadByteBuffer reader { bytes.data(), bytes.size(), 1 };
        ASSERT_EQ(reader.readVarint(nullptr), 0);
        ASSERT_EQ(back->decode(&reader), 0);
        EXPECT_EQ(encoded(back.get()), bytes);
    }
}

// ---- the client ----

class FileClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(NMainThreadLoop::mainRunLoop(), nullptr);
        client = nMake<ZVPFileClient>();
        recorder = nMake<Recorder>();
        client->started.add(recorder.get(), &Recorder::onStarted);
        client->failed.add(recorder.get(), &Recorder::onFailed);
        client->start(harness.source.get(), harness.destination.get());
        channel = harness.lastOpenedChannel();
    }
    void TearDown() override
    {
        client->stop();
        drain();
    }
    void open(bool withCaps = true)
    {
        ASSERT_TRUE(harness.confirm(channel, 0));
        if (withCaps) {
            ASSERT_EQ(receive(header(2, 0) + u32(1) + varint(1) + varint(4) + varint(300)), 0);
        }
    }
    int32_t receive(const Bytes& body) { return harness.deliverMessage(channel, body); }
    // The requests after the client's capabilities.
    std::vector<Bytes> requests()
    {
        auto all = harness.channel(channel)->messages();
        return all.empty() ? all : std::vector<Bytes>(all.begin() + 1, all.end());
    }
    bool waitLines(size_t count)
    {
        return pumpUntil([&] { return recorder->lines.size() >= count; });
    }

    ZVPChannelHarness harness;
    NSmartPtr<ZVPFileClient> client;
    NSmartPtr<Recorder> recorder;
    int64_t channel = -1;
};

TEST_F(FileClientTest, OpensFileWithCapsAndPriorityAndReportsTheServerCaps)
{
    EXPECT_EQ(harness.transport->opens().back().second, "FILE");
    open();
    EXPECT_EQ(harness.channel(channel)->messages().front(), (Bytes { 1, 0, 1, 0, 0, 0 }));
    EXPECT_EQ(harness.channel(channel)->priority(), 1);
    EXPECT_EQ(recorder->startedCount, 1);
    EXPECT_EQ(client->serverLimit(), 300);
    EXPECT_EQ(client->serverCaps().m_codes, (std::vector<uint8_t> { 4 }));
    EXPECT_EQ(client->state(), ZVPFileClient::kReady);
}

TEST_F(FileClientTest, AnythingButCapsWhileWaitingFailsTheChannel)
{
    open(false);
    auto job = client->deleteItem(NSTR("x"));
    queryInterfaceAs<MZVPFileJobWithResult>(job.get())->onComplete.add(recorder.get(), &Recorder::result);
    job->start();
    EXPECT_EQ(receive(statusMessage(0, 0)), 0);
    EXPECT_EQ(recorder->failures, (std::vector<std::string> { "-1 Unexpected message" }));
    ASSERT_TRUE(waitLines(1));
    EXPECT_EQ(recorder->lines, (std::vector<std::string> { "result -1 -" }));
}

TEST_F(FileClientTest, IdsCountFromZeroAndRepliesMatchInAnyOrder)
{
    open();
    uint8_t first[8] = {}, second[8] = {};
    auto a = client->read(4, 0, first, 8);
    auto b = client->read(4, 8, second, 8);
    auto c = client->shares();
    a->onComplete.add(recorder.get(), &Recorder::read);
    b->onComplete.add(recorder.get(), &Recorder::read);
    c->onComplete.add(recorder.get(), &Recorder::shared);
    a->start();
    b->start();
    c->start();
    EXPECT_EQ(requests(),
        (std::vector<Bytes> { header(12, 0) + u32(4) + varint(0) + varint(8),
            header(12, 1) + u32(4) + varint(8) + varint(8), header(50, 2) }));
    EXPECT_EQ(client->jobCount(), 3u);
    // The second read is answered first.
    EXPECT_EQ(receive(header(13, 1) + u32(0) + varint(3) + Bytes { 'x', 'y', 'z' }), 0);
    ASSERT_TRUE(waitLines(1));
    EXPECT_EQ(recorder->lines.back(), "read 0 3");
    EXPECT_EQ(std::memcmp(second, "xyz", 3), 0);
    EXPECT_EQ(client->jobCount(), 2u);
    EXPECT_EQ(receive(header(13, 0) + u32(uint32_t(-2)) + varint(0)), 0);
    const Bytes share = text("Home") + text("/home/u") + u32(16) + text("~");
    EXPECT_EQ(receive(header(51, 2) + varint(1) + varint(int64_t(share.size())) + share), 0);
    ASSERT_TRUE(waitLines(3));
    EXPECT_EQ(recorder->lines[1], "read -103 0");
    EXPECT_EQ(recorder->lines[2], "shares 0 Home:/home/u:16");
    EXPECT_TRUE(recorder->onMain);
    EXPECT_EQ(client->bytesReceived(), 3u);
    // Ids are never given twice.
    EXPECT_EQ(queryInterfaceAs<ZVPFileClientJob>(client->close(1).get())->id(), 3u);
}

TEST_F(FileClientTest, CancelledJobsConsumeTheirRepliesSilently)
{
    open();
    uint8_t buffer[4] = { 7, 7, 7, 7 };
    auto read = client->read(1, 0, buffer, 4);
    read->onComplete.add(recorder.get(), &Recorder::read);
    read->start();
    EXPECT_TRUE(client->hasActiveJobs());
    client->cancel(read.get());
    client->cancel(read.get());
    EXPECT_TRUE(queryInterfaceAs<MZVPFileCancellator>(read.get())->isCancelled());
    EXPECT_FALSE(client->hasActiveJobs());
    EXPECT_EQ(client->jobCount(), 1u);
    EXPECT_EQ(receive(header(13, 0) + u32(0) + varint(4) + Bytes { 1, 2, 3, 4 }), 0);
    EXPECT_EQ(client->jobCount(), 0u);
    drain();
    EXPECT_TRUE(recorder->lines.empty());
    EXPECT_EQ(buffer[0], 7);
    EXPECT_EQ(client->bytesReceived(), 0u);
}

TEST_F(FileClientTest, WrongClassAndUnknownIdsFailTheChannel)
{
    for (const bool wrongClass : { false, true }) {
        SCOPED_TRACE(wrongClass);
        TearDown();
        recorder = nMake<Recorder>();
        SetUp();
        open();
        auto job = client->openDir(NSTR("/"));
        job->onComplete.add(recorder.get(), &Recorder::openedDir);
        job->start();
        // An open reply for an unknown id, or for the folder job.
        EXPECT_EQ(receive(header(11, wrongClass ? 0 : 42) + u32(0) + u32(1) + varint(0)), -1);
        EXPECT_EQ(client->jobCount(), 0u);
        EXPECT_EQ(recorder->failures, (std::vector<std::string> { "-1 decoding message fail" }));
        ASSERT_TRUE(waitLines(1));
        drain();
        EXPECT_EQ(recorder->lines, (std::vector<std::string> { "opendir -1 0" }));
    }
}

TEST_F(FileClientTest, UnusedTypesAndUnknownStatusIdsAreRefusedOrIgnored)
{
    open();
    EXPECT_EQ(receive(statusMessage(99, 0)), 0);
    EXPECT_TRUE(recorder->failures.empty());
    // A folder-open reply needs both fields.
    EXPECT_EQ(receive(header(31, 5) + u32(0) + Bytes { 1 }), -10);
    EXPECT_EQ(receive(header(63, 0)), -1);
    EXPECT_EQ(receive(Bytes {}), -10);
}

TEST_F(FileClientTest, StatusRepliesReachEachKindOfJob)
{
    open();
    auto remove = client->deleteItem(NSTR("gone"));
    auto stats = client->pathStats(NSTR("dir"));
    auto icon = client->getIcon(NSTR("f"));
    auto shares = client->shares();
    auto opened = client->open(NSTR("f"), 1, 2);
    remove->onComplete.add(recorder.get(), &Recorder::result);
    stats->onComplete.add(recorder.get(), &Recorder::counted);
    icon->onComplete.add(recorder.get(), &Recorder::icon);
    shares->onComplete.add(recorder.get(), &Recorder::shared);
    opened->onComplete.add(recorder.get(), &Recorder::opened);
    for (MZVPFileJob* job :
        std::initializer_list<MZVPFileJob*> { remove.get(), stats.get(), icon.get(), shares.get(), opened.get() })
        job->start();
    EXPECT_EQ(requests()[0], (header(40, 0) + text("gone")));
    EXPECT_EQ(requests()[4], (header(10, 4) + Bytes { 2, 1 } + text("f")));
    EXPECT_EQ(receive(statusMessage(0, -9, "No such file")), 0);
    EXPECT_EQ(receive(statusMessage(1, -4, "denied")), 0);
    EXPECT_EQ(receive(statusMessage(2, -7)), 0);
    EXPECT_EQ(receive(statusMessage(3, -1)), 0);
    EXPECT_EQ(receive(statusMessage(4, -9)), 0);
    EXPECT_EQ(receive(statusMessage(99, 0)), 0);
    ASSERT_TRUE(waitLines(5));
    EXPECT_EQ(recorder->lines,
        (std::vector<std::string> { "result -506 No such file", "stats -8 0 0 0 0 denied", "icon -7 -1 null",
            "shares -1 null", "open -506 0 0" }));
    EXPECT_EQ(client->jobCount(), 0u);
}

TEST_F(FileClientTest, PathStatisticsReportProgressUntilTheFinalReply)
{
    open();
    auto stats = client->pathStats(NSTR("tree"));
    stats->onProgress.add(recorder.get(), &Recorder::progress);
    stats->onComplete.add(recorder.get(), &Recorder::counted);
    stats->start();
    // bytes, files, forks, folders, links; final.
    EXPECT_EQ(receive(header(44, 0) + varint(10) + varint(1) + varint(0) + varint(1) + varint(0) + varint(0)), 0);
    EXPECT_EQ(receive(header(44, 0) + varint(30) + varint(2) + varint(5) + varint(2) + varint(1) + varint(0)), 0);
    EXPECT_EQ(client->jobCount(), 1u);
    EXPECT_EQ(receive(header(44, 0) + varint(60) + varint(3) + varint(0) + varint(2) + varint(1) + varint(1)), 0);
    EXPECT_EQ(client->jobCount(), 0u);
    ASSERT_TRUE(waitLines(3));
    EXPECT_EQ(
        recorder->lines, (std::vector<std::string> { "progress 1 1 0 10", "progress 2 2 1 30", "stats 0 3 2 1 60 -" }));
}

TEST_F(FileClientTest, ReplyHandlingOfEveryOtherJob)
{
    open();
    const uint8_t bytes[5] = { 1, 2, 3, 4, 5 };
    auto opened = client->open(NSTR("f"), 2, 1);
    auto write = client->write(3, 100, bytes, 5);
    auto dir = client->openDir(NSTR("d"));
    auto list = client->readDir(6, 10);
    auto icon = client->getIcon(NSTR("f"));
    auto closed = client->closeDir(6);
    auto made = client->createDir(NSTR("a/b"), true);
    auto moved = client->moveItem(NSTR("a"), NSTR("b"));
    opened->onComplete.add(recorder.get(), &Recorder::opened);
    write->onComplete.add(recorder.get(), &Recorder::wrote);
    dir->onComplete.add(recorder.get(), &Recorder::openedDir);
    list->onComplete.add(recorder.get(), &Recorder::listed);
    icon->onComplete.add(recorder.get(), &Recorder::icon);
    closed->onComplete.add(recorder.get(), &Recorder::result);
    made->onComplete.add(recorder.get(), &Recorder::result);
    moved->onComplete.add(recorder.get(), &Recorder::result);
    for (MZVPFileJob* job : std::initializer_list<MZVPFileJob*> {
             opened.get(), write.get(), dir.get(), list.get(), icon.get(), closed.get(), made.get(), moved.get() })
        job->start();
    EXPECT_EQ(requests(),
        (std::vector<Bytes> { header(10, 0) + Bytes { 1, 2 } + text("f"),
            header(14, 1) + u32(3) + varint(100) + varint(5) + Bytes { 1, 2, 3, 4, 5 }, header(30, 2) + text("d"),
            header(32, 3) + u32(6) + varint(10), header(19, 4) + text("f"), header(34, 5) + u32(6),
            header(36, 6) + text("a/b") + Bytes { 1 }, header(42, 7) + text("a") + text("b") }));
    EXPECT_EQ(receive(header(11, 0) + u32(0) + u32(12) + varint(4096)), 0);
    EXPECT_EQ(receive(header(15, 1) + u32(0) + varint(5)), 0);
    EXPECT_EQ(receive(header(31, 2) + u32(0) + u32(6)), 0);
    EXPECT_EQ(receive(header(33, 3) + u32(0) + u32(1) + entryRecord(1, 2, "n", varint(9))), 0);
    EXPECT_EQ(receive(header(20, 4) + varint(3) + varint(8) + varint(2) + Bytes { 0x89, 0x50 }), 0);
    EXPECT_EQ(receive(statusMessage(5, 0)), 0);
    EXPECT_EQ(receive(statusMessage(6, -8, "exists")), 0);
    EXPECT_EQ(receive(statusMessage(7, 0)), 0);
    ASSERT_TRUE(waitLines(8));
    EXPECT_EQ(recorder->lines,
        (std::vector<std::string> { "open 0 12 4096", "write 0 5", "opendir 0 6", "readdir 0 n:2:9", "icon 0 8 2",
            "result 0 -", "result -503 exists", "result 0 -" }));
    EXPECT_EQ(client->bytesSent(), 5u);
}

TEST_F(FileClientTest, ReadReplyLongerThanAskedFailsTheJobAndLeavesTheBufferAlone)
{
    open();
    uint8_t buffer[6] = { 9, 9, 9, 9, 9, 9 };
    auto read = client->read(1, 0, buffer, 2);
    read->onComplete.add(recorder.get(), &Recorder::read);
    read->start();
    EXPECT_EQ(receive(header(13, 0) + u32(0) + varint(6) + Bytes { 1, 2, 3, 4, 5, 6 }), 0);
    ASSERT_TRUE(waitLines(1));
    EXPECT_EQ(recorder->lines, (std::vector<std::string> { "read -1 0" }));
    EXPECT_EQ(buffer[0], 9);
    EXPECT_EQ(buffer[2], 9);
}

TEST_F(FileClientTest, JobsBeforeTheChannelOpensCompleteAtOnceWithNotReady)
{
    auto job = client->createDir(NSTR("x"), false);
    job->onComplete.add(recorder.get(), &Recorder::result);
    job->start();
    EXPECT_TRUE(recorder->lines.empty());
    ASSERT_TRUE(waitLines(1));
    EXPECT_EQ(recorder->lines, (std::vector<std::string> { "result -120 -" }));
    EXPECT_EQ(client->jobCount(), 0u);
    EXPECT_TRUE(harness.channel(channel)->messages().empty());
}

TEST_F(FileClientTest, ClosedChannelCompletesEveryJobNotCancelled)
{
    open();
    uint8_t buffer[4] = {};
    auto read = client->read(1, 0, buffer, 4);
    auto list = client->readDir(2, 5);
    auto cancelled = client->close(3);
    read->onComplete.add(recorder.get(), &Recorder::read);
    list->onComplete.add(recorder.get(), &Recorder::listed);
    cancelled->onComplete.add(recorder.get(), &Recorder::result);
    read->start();
    list->start();
    cancelled->start();
    client->cancel(cancelled.get());
    ASSERT_TRUE(harness.closeByServer(channel));
    EXPECT_EQ(recorder->failures, (std::vector<std::string> { "-103 -" }));
    ASSERT_TRUE(waitLines(2));
    drain();
    EXPECT_EQ(recorder->lines, (std::vector<std::string> { "read -103 0", "readdir -103 null" }));
    EXPECT_EQ(client->jobCount(), 0u);
    // Later jobs hear the same failure at once.
    auto late = client->deleteItem(NSTR("x"));
    late->onComplete.add(recorder.get(), &Recorder::result);
    late->start();
    ASSERT_TRUE(waitLines(3));
    EXPECT_EQ(recorder->lines.back(), "result -103 -");
}

TEST_F(FileClientTest, FailedOpenAndStopAreReportedAsTheyShouldBe)
{
    ASSERT_TRUE(harness.confirm(channel, -8));
    EXPECT_EQ(recorder->failures, (std::vector<std::string> { "-8 open channel fail" }));
    auto job = client->deleteItem(NSTR("x"));
    job->onComplete.add(recorder.get(), &Recorder::result);
    job->start();
    ASSERT_TRUE(waitLines(1));
    EXPECT_EQ(recorder->lines.back(), "result -8 -");
}

TEST_F(FileClientTest, StopFinishesJobsSilentlyAndLaterRepliesFail)
{
    open();
    auto job = client->deleteItem(NSTR("x"));
    job->onComplete.add(recorder.get(), &Recorder::result);
    job->start();
    client->stop();
    EXPECT_EQ(client->jobCount(), 0u);
    EXPECT_FALSE(client->hasActiveJobs());
    EXPECT_TRUE(harness.channel(channel)->isCancelled());
    EXPECT_EQ(harness.transport->closes(), (std::vector<int64_t> { channel }));
    drain();
    EXPECT_TRUE(recorder->lines.empty());
    // Started after stop: -120 at once rather than never.
    auto late = client->deleteItem(NSTR("y"));
    late->onComplete.add(recorder.get(), &Recorder::result);
    late->start();
    ASSERT_TRUE(waitLines(1));
    EXPECT_EQ(recorder->lines, (std::vector<std::string> { "result -120 -" }));
}

TEST_F(FileClientTest, RegisteredForTheSession)
{
    NSmartPtr<MZVPFileClient> made = MZVPFileClient::create();
    ASSERT_TRUE(made);
    EXPECT_STREQ(made->className(), "ZVPFileClient");
    EXPECT_NE(queryInterfaceAs<MZVPFileAsync>(made.get()), nullptr);
}

} // namespace
