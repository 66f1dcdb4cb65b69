// Tree transfers of the FILE channel on the channel harness, over scratch folders: what the transfer
// thread sends (statistics, items depth first, pieces, back-pressure, finish or status, cancel and
// stop), what the receiving handlers build and refuse (bad names, existing paths, links planted to
// lead outside, short and long files), the progress record and its rate samples; and the statistics
// walk, the status table and the name check that both sides share.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "CvShared/core/NDate.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/io/NFileManager.h"
#include "CvShared/threads/NMainThreadLoop.h"
#include "tests/CvShared/FilesTestSupport.h"
#include "tests/zvp/ZVPChannelHarness.h"
#include "tests/zvp/ZVPFileTestSupport.h"
#include "zvp/files/ZVPFTUtils.h"
#include "zvp/files/ZVPFileClient.h"

namespace {

NSmartPtr<NArray> paths(const std::vector<std::string>& values)
{
    // No values give an empty list rather than null, which the statistics test relies on for its
    // empty case.
    auto list = nMake<NMutableArray>();
    for (const std::string& value : values)
        list->addObject(NString::stringWithStdString(value).get());
    return list;
}

std::string str(NString* text)
{
    return text ? text->stdString() : std::string("-");
}

// A message the client sent, as one line: its type, then its fields.
std::string describe(const Bytes& body)
{
    // The first byte picks the message class; an unknown type becomes a "?" line instead of ending
    // the test.
    auto message = ZVPFileMessageForType(body.at(0));
    if (!message)
        return "? " + std::to_string(body[0]);
    // Reading starts at offset 1, past the type byte. The id has to be consumed here because
    // decode() expects the reader to stand at the body. It is left out of the line, so
    // expectations do not depend on which ids the client hands out.
    NReadByteBuffer reader { body.data(), body.size(), 1 };
    int64_t id = 0;
    if (reader.readVarint(&id) < 0 || message->decode(&reader) < 0)
        return "bad " + std::to_string(body[0]);
    std::string line = std::to_string(body[0]);
    // Types without a branch below, such as 62, 64 and 68, come out as the bare number.
    if (auto* send = dynamic_cast<ZVPFileMessageSessionSend*>(message.get()))
        line += " " + str(send->m_destination.get());
    if (auto* receive = dynamic_cast<ZVPFileMessageSessionReceive*>(message.get())) {
        for (const auto& path : receive->m_paths)
            line += " " + str(path.get());
    }
    if (auto* stats = dynamic_cast<ZVPFileMessageSessionStats*>(message.get())) {
        const ZVPFTUtilsStats& s = stats->m_stats;
        line += " " + std::to_string(s.files) + " " + std::to_string(s.folders) + " " + std::to_string(s.links) + " "
            + std::to_string(s.bytes);
    }
    if (auto* item = dynamic_cast<ZVPFileMessageSessionItem*>(message.get())) {
        line += " " + std::to_string(item->m_kind) + " " + str(item->m_name.get());
        // Size and target appear just for the kinds they belong to, hence "66 0 f 5" for a file,
        // "66 2 sub" for a folder and "66 1 dangling missing" for a link.
        if (item->m_kind == ZVPFileMessageSessionItem::kFile)
            line += " " + std::to_string(item->m_size);
        if (item->m_kind == ZVPFileMessageSessionItem::kSymbolicLink)
            line += " " + str(item->m_target.get());
    }
    // The length stands in for the content: a full piece reads "67 262144".
    if (auto* data = dynamic_cast<ZVPFileMessageSessionData*>(message.get()))
        line += " " + std::to_string(data->m_length);
    if (auto* status = dynamic_cast<ZVPFileMessageStatus*>(message.get()))
        line += " " + std::to_string(status->m_status);
    return line;
}

Bytes itemMessage(uint64_t id, uint8_t kind, const std::string& name, int64_t size = 0, const std::string& target = "",
    NDictionary* attributes = nullptr)
{
    ZVPFileMessageSessionItem item;
    item.m_id = id;
    item.m_kind = kind;
    // The length is passed explicitly so that a name with a NUL inside reaches the message whole.
    item.m_name = NString::stringWithBytes(name.data(), name.size(), kNStringEncodingUTF8);
    item.m_size = size;
    item.m_target = NString::stringWithStdString(target);
    item.m_attributes = attributes;
    return encoded(&item);
}

Bytes dataMessage(uint64_t id, const std::string& bytes)
{
    ZVPFileMessageSessionData data;
    data.m_id = id;
    // Points into the caller's string without copying. That is enough because the message is
    // encoded before this function returns.
    data.m_bytes = reinterpret_cast<const uint8_t*>(bytes.data());
    data.m_length = bytes.size();
    return encoded(&data);
}

Bytes bare(uint8_t type, uint64_t id)
{
    return header(type, id);
}

// Collects the items and final results of every job bound through listen(). Lines do not say which
// job they came from, so tests that run several jobs clear the results between rounds.
class TreeRecorder final : public NObject, public ZVPFileJobListener {
    N_CLASS_NAME(TreeRecorder)
public:
    N_QUERY_INTERFACE(NObject)
    void item(MZVPFileJobSession*, uint64_t kind, NString* path)
    {
        items.push_back(std::to_string(kind) + " " + str(path));
    }
    void result(MZVPFileJobWithResult*, int32_t result, NObject* object)
    {
        auto* text = queryInterfaceAs<NString>(object);
        results.push_back(std::to_string(result) + " " + str(text));
    }
    std::vector<std::string> items;
    std::vector<std::string> results;
};

// Gives each test a started client on a confirmed channel, plus a scratch folder. receive() plays
// the server's side, sent() reads the client's side, and the recorder holds what listeners were
// told. Messages from the server are handled within receive(), so their effects are checked at
// once; results and whatever the sending thread does have to be waited for.
class FileTreeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // pumpUntil() and drain() call through this pointer, so a missing loop has to stop the
        // test here.
        ASSERT_NE(NMainThreadLoop::mainRunLoop(), nullptr);
        client = nMake<ZVPFileClient>();
        recorder = nMake<TreeRecorder>();
        // The order is fixed: starting the client opens the channel, the harness then knows its
        // number, and both the confirmation and the first server message are addressed by that
        // number.
        client->start(harness.source.get(), harness.destination.get());
        channel = harness.lastOpenedChannel();
        ASSERT_TRUE(harness.confirm(channel, 0));
        ASSERT_EQ(receive(header(2, 0) + Bytes { 1, 0, 0, 0 } + varint(0)), 0);
    }
    void TearDown() override
    {
        // Stop first, then drain: outcomes already queued run while the client and the recorder
        // still exist. After a test that stopped the client itself, this is a second stop.
        client->stop();
        drain();
    }
    int32_t receive(const Bytes& body) { return harness.deliverMessage(channel, body); }
    // What the client sent after its capabilities, one line each.
    std::vector<std::string> sent()
    {
        std::vector<std::string> lines;
        auto all = harness.channel(channel)->messages();
        // The first message held by the harness is skipped whatever it is. After a test has called
        // clear() on the channel, that is the receive request and not the capabilities.
        for (size_t index = 1; index < all.size(); ++index)
            lines.push_back(describe(all[index]));
        return lines;
    }
    bool waitSent(const std::string& last, double seconds = 30)
    {
        // Compares the last line alone, so it must be given a message after which the client falls
        // silent; one that is quickly followed by another could be missed between two looks.
        return pumpUntil(
            [&] {
                auto lines = sent();
                return !lines.empty() && lines.back() == last;
            },
            seconds);
    }
    NSmartPtr<MZVPFileJobSession> listen(NSmartPtr<MZVPFileJobSession> job)
    {
        // Listeners are bound before the caller starts the job; bound afterwards, they could miss
        // an outcome of a job that ends quickly.
        job->onItem.add(recorder.get(), &TreeRecorder::item);
        job->onComplete.add(recorder.get(), &TreeRecorder::result);
        return job;
    }
    NSmartPtr<MZVPFileJobSession> send(const std::vector<std::string>& items, const std::string& to = "/remote")
    {
        auto job = listen(client->sendItems(paths(items).get(), NString::stringWithStdString(to).get()));
        job->start();
        return job;
    }
    NSmartPtr<MZVPFileJobSession> receiveInto(const std::string& folder)
    {
        // The requested path is the same for every test. What arrives is decided by the messages
        // the test feeds in, not by this name.
        auto job = listen(client->receiveItems(paths({ "/r/a" }).get(), NString::stringWithStdString(folder).get()));
        job->start();
        return job;
    }
    // The id belongs to the concrete job class, and the tests need it to address server messages
    // to the right transfer.
    uint64_t idOf(MZVPFileJob* job) { return queryInterfaceAs<ZVPFileClientJob>(job)->id(); }

    // Declared before the client and so destroyed after it, since the client was started on the
    // harness's source and destination.
    ZVPChannelHarness harness;
    NSmartPtr<ZVPFileClient> client;
    NSmartPtr<TreeRecorder> recorder;
    int64_t channel = -1;
    TempDirectory local;
};

// ---- sending ----

TEST_F(FileTreeTest, SendsFoldersFilesAndPiecesDepthFirst)
{
    ASSERT_EQ(::mkdir(local.path("empty").c_str(), 0755), 0);
    writeTextFile(local.path("zero"), "");
    // Large enough for three pieces: 2 x 262144 = 524288, which leaves 75712 for the last.
    writeTextFile(local.path("big"), std::string(600000, 'b'));
    ASSERT_EQ(::mkdir(local.path("tree").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(local.path("tree/sub").c_str(), 0755), 0);
    writeTextFile(local.path("tree/sub/f"), "12345");
    auto job = send({ local.path("empty"), local.path("zero"), local.path("big"), local.path("tree") });
    ASSERT_TRUE(waitSent("62"));
    // The statistics line counts zero, big and f as 3 files, empty, tree and sub as 3 folders, and
    // 600000 + 5 bytes. The empty file has no data message. Each 68 leaves one folder, so the two
    // in a row after f close sub and then tree, and 62 ends the transfer.
    EXPECT_EQ(sent(),
        (std::vector<std::string> { "60 /remote", "65 3 3 0 600005", "66 2 empty", "68", "66 0 zero 0",
            "66 0 big 600000", "67 262144", "67 262144", "67 75712", "66 2 tree", "66 2 sub", "66 0 f 5", "67 5", "68",
            "68", "62" }));
    // The server's answer ends the job.
    EXPECT_EQ(receive(header(3, idOf(job.get())) + varint(0) + varint(0)), 0);
    ASSERT_TRUE(pumpUntil([&] { return recorder->results.size() == 1; }));
    EXPECT_EQ(recorder->results, (std::vector<std::string> { "0 -" }));
    // The listener's kinds are numbered differently from those in the messages: here 0 is a folder
    // and 1 a file, while in a 66 message 2 is a folder and 0 a file. Paths are relative to the
    // items that were sent.
    EXPECT_EQ(recorder->items,
        (std::vector<std::string> { "0 empty", "1 zero", "1 big", "0 tree", "0 tree/sub", "1 tree/sub/f" }));
    ZVPFileSessionProgress progress;
    // The record can still be read after the job has left the client, because the test holds the
    // job.
    ASSERT_EQ(client->sessionProgress(job.get(), &progress), 0);
    EXPECT_EQ(progress.filesDone, 3u);
    EXPECT_EQ(progress.foldersDone, 3u);
    EXPECT_EQ(progress.bytesDone, 600005u);
    EXPECT_EQ(progress.bytesTotal, 600005u);
    EXPECT_EQ(progress.state, 1u);
    EXPECT_EQ(str(progress.item.get()), "tree/sub/f");
    // Counts file content only; headers and item messages do not add to it.
    EXPECT_EQ(client->bytesSent(), 600005u);
    EXPECT_EQ(client->jobCount(), 0u);
}

TEST_F(FileTreeTest, LinksTravelAsLinksEvenWhenTheyDangle)
{
    ASSERT_EQ(::mkdir(local.path("t").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(local.path("elsewhere").c_str(), 0755), 0);
    // Reachable only through the link t/folder. Were the walk to follow it, the statistics would
    // show a file and 10 bytes.
    writeTextFile(local.path("elsewhere/secret"), "not walked");
    ASSERT_EQ(::symlink(local.path("elsewhere").c_str(), local.path("t/folder").c_str()), 0);
    ASSERT_EQ(::symlink("missing", local.path("t/dangling").c_str()), 0);
    send({ local.path("t") });
    ASSERT_TRUE(waitSent("62"));
    auto lines = sent();
    ASSERT_EQ(lines.size(), 7u);
    // No files, one folder, two links and no bytes: the dangling link is counted like the other,
    // and neither adds the size of its target.
    EXPECT_EQ(lines[1], "65 0 1 2 0");
    EXPECT_EQ(lines[2], "66 2 t");
    // The listing's order is the folder's own.
    std::vector<std::string> links { lines[3], lines[4] };
    std::sort(links.begin(), links.end());
    EXPECT_EQ(links, (std::vector<std::string> { "66 1 dangling missing", "66 1 folder " + local.path("elsewhere") }));
    EXPECT_EQ(lines[5], "68");
    EXPECT_EQ(lines[6], "62");
}

TEST_F(FileTreeTest, MissingItemFailsBeforeAnythingIsSent)
{
    auto job = send({ local.path("nothing") });
    ASSERT_TRUE(pumpUntil([&] { return recorder->results.size() == 1; }));
    // The result carries the full local path, as no relative item path exists before the transfer
    // begins.
    EXPECT_EQ(recorder->results, (std::vector<std::string> { "-1 " + local.path("nothing") }));
    // The request goes out when the job starts; the failure comes before the statistics, so
    // neither they nor a status message follow.
    EXPECT_EQ(sent(), (std::vector<std::string> { "60 /remote" }));
    EXPECT_EQ(client->jobCount(), 0u);
}

TEST_F(FileTreeTest, BackPressureHoldsDataUntilTheStreamDrains)
{
    writeTextFile(local.path("f"), std::string(300000, 'x'));
    auto stream = harness.channel(channel);
    // Set before the send begins, so the thread finds the stream full before its very first piece.
    // With holdWaits(true) its wait lasts until the test releases it.
    stream->setBufferedCount(ZVPFileClient::kSessionWatermark);
    stream->holdWaits(true);
    send({ local.path("f") });
    ASSERT_TRUE(stream->waitForWaitCount(1));
    // The item message passes although the stream is at the watermark; only the data behind it is
    // held back.
    EXPECT_EQ(sent().back(), "66 0 f 300000");
    // Still full after a wait: the thread waits again and sends nothing.
    stream->releaseWaits();
    ASSERT_TRUE(stream->waitForWaitCount(2));
    EXPECT_EQ(sent().back(), "66 0 f 300000");
    // Holding is switched off and the count lowered before the release. In the other order the
    // woken thread could find the stream still full and wait again.
    stream->holdWaits(false);
    stream->setBufferedCount(0);
    stream->releaseWaits();
    ASSERT_TRUE(waitSent("62"));
    auto lines = sent();
    // 300000 bytes make one full piece of 262144 and a rest of 37856.
    EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
        (std::vector<std::string> { "67 262144", "67 37856", "62" }));
}

TEST_F(FileTreeTest, FileShrinkingWhileSentFailsWithEOF)
{
    writeTextFile(local.path("f"), std::string(600000, 'x'));
    auto stream = harness.channel(channel);
    stream->setBufferedCount(ZVPFileClient::kSessionWatermark);
    stream->holdWaits(true);
    auto job = send({ local.path("f") });
    // The first piece is read; the file shrinks before the second.
    ASSERT_TRUE(stream->waitForWaitCount(1));
    // The new end, 100000, lies before offset 262144 where the second read begins, so that read
    // finds no data although 337856 bytes are still owed.
    ASSERT_EQ(::truncate(local.path("f").c_str(), 100000), 0);
    stream->holdWaits(false);
    stream->setBufferedCount(0);
    stream->releaseWaits();
    ASSERT_TRUE(waitSent("3 -2"));
    ASSERT_TRUE(pumpUntil([&] { return recorder->results.size() == 1; }));
    // The listener hears -103 with the item's relative path, while the server is told -2 for the
    // same failure.
    EXPECT_EQ(recorder->results, (std::vector<std::string> { "-103 f" }));
    auto lines = sent();
    // The piece read before the file was cut still goes out in full, directly ahead of the status.
    EXPECT_EQ(lines[lines.size() - 2], "67 262144");
}

TEST_F(FileTreeTest, CancelAndStopEndASendHeldByBackPressure)
{
    // Cancel comes first because it leaves the client usable for the second round; stop ends it,
    // so that round has to be the last.
    for (const bool stop : { false, true }) {
        SCOPED_TRACE(stop);
        writeTextFile(local.path("f"), std::string(300000, 'x'));
        auto stream = harness.channel(channel);
        stream->setBufferedCount(ZVPFileClient::kSessionWatermark);
        stream->holdWaits(true);
        // The stream is shared by both rounds and its count runs on, so each round waits for one
        // more than it found at its start.
        const uint64_t waits = stream->waitCount();
        auto job = send({ local.path("f") });
        ASSERT_TRUE(stream->waitForWaitCount(waits + 1));
        if (stop) {
            // Returns although the thread was waiting for the stream.
            client->stop();
            EXPECT_FALSE(client->hasActiveJobs());
        } else {
            client->cancel(job.get());
            // Cancelling does not lift the harness's hold on the wait. The thread has to be
            // released before it can notice the cancel and send its closing status.
            stream->releaseWaits();
            ASSERT_TRUE(waitSent("3 -14"));
        }
        drain();
        // Neither way of ending counts as a result, so the listeners hear nothing.
        EXPECT_TRUE(recorder->results.empty());
        for (const std::string& line : sent())
            EXPECT_EQ(line.rfind("67 ", 0), std::string::npos) << line;
        stream->holdWaits(false);
        stream->setBufferedCount(0);
        ::unlink(local.path("f").c_str());
    }
}

// ---- receiving ----

NSmartPtr<NDictionary> attributes(uint32_t permissions, double modified)
{
    auto dictionary = NMutableDictionary::dictionary();
    dictionary->setObject(NNumber::numberWithUnsignedInt(permissions).get(), kNFilePosixPermissions);
    // Seconds since 1970, so the same number can be compared directly with st_mtime.
    dictionary->setObject(NDate::dateWithTimeIntervalSince1970(modified).get(), kNFileManagerFileModificationDate);
    return dictionary;
}

struct stat statOf(const std::string& path)
{
    // lstat reports on a link itself, which the checks of the link's own time need. If it fails,
    // the zeroed record is returned and the test goes on with a recorded failure.
    struct stat status { };
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status;
}

TEST_F(FileTreeTest, ReceivesATreeWithModesTimesAndLinks)
{
    const std::string into = local.path("in");
    ASSERT_EQ(::mkdir(into.c_str(), 0755), 0);
    auto job = receiveInto(into);
    const uint64_t id = idOf(job.get());
    EXPECT_EQ(sent(), (std::vector<std::string> { "61 /r/a" }));
    ZVPFileSessionProgress before;
    ASSERT_EQ(client->sessionProgress(job.get(), &before), 0);
    EXPECT_EQ(before.state, 0u);
    // The 2 in this message is what filesTotal shows at the end; the totals come from the sender
    // and are not counted from the items received.
    EXPECT_EQ(receive(header(65, id) + varint(5) + varint(2) + varint(0) + varint(1) + varint(1)), 0);
    // A set-uid bit asked for is not given.
    EXPECT_EQ(receive(itemMessage(id, 2, "a", 0, "", attributes(04750, 1600000000).get())), 0);
    EXPECT_EQ(receive(itemMessage(id, 0, "f", 5, "", attributes(04640, 1500000000).get())), 0);
    // Two pieces, 2 + 3 bytes, reach the announced size of 5. No message marks the end of a file:
    // the count alone completes it and lets the next item follow.
    EXPECT_EQ(receive(dataMessage(id, "12")), 0);
    EXPECT_EQ(receive(dataMessage(id, "345")), 0);
    EXPECT_EQ(receive(itemMessage(id, 1, "l", 0, "f", attributes(0777, 1400000000).get())), 0);
    // Leaves folder a, so the next item lands beside it at the top.
    EXPECT_EQ(receive(bare(68, id)), 0);
    // An announced size of 0 is complete with the item message alone, and attributes may be
    // absent.
    EXPECT_EQ(receive(itemMessage(id, 0, "zero", 0)), 0);
    EXPECT_EQ(receive(bare(62, id)), 0);
    EXPECT_EQ(sent().back(), "3 0");
    ASSERT_TRUE(pumpUntil([&] { return recorder->results.size() == 1; }));
    EXPECT_EQ(recorder->results, (std::vector<std::string> { "0 -" }));
    EXPECT_EQ(recorder->items, (std::vector<std::string> { "0 a", "1 a/f", "2 a/l", "1 zero" }));
    EXPECT_EQ(readTextFile(into + "/a/f"), "12345");
    EXPECT_EQ(statOf(into + "/a").st_mode & 07777, 0750u);
    // Creating f and l inside the folder changes its modification time, so the announced time
    // survives only if it is applied after the contents have been written.
    EXPECT_EQ(statOf(into + "/a").st_mtime, 1600000000);
    EXPECT_EQ(statOf(into + "/a/f").st_mode & 07777, 0640u);
    EXPECT_EQ(statOf(into + "/a/f").st_mtime, 1500000000);
    EXPECT_EQ(statOf(into + "/a/l").st_mtime, 1400000000);
    // readlink adds no terminator. The zeroed buffer and the one byte held back keep the target a
    // valid string for the comparison.
    char target[16] = {};
    EXPECT_EQ(::readlink((into + "/a/l").c_str(), target, sizeof target - 1), 1);
    EXPECT_STREQ(target, "f");
    EXPECT_EQ(statOf(into + "/zero").st_size, 0);
    ZVPFileSessionProgress progress;
    ASSERT_EQ(client->sessionProgress(job.get(), &progress), 0);
    EXPECT_EQ(progress.state, 1u);
    EXPECT_EQ(progress.filesTotal, 2u);
    EXPECT_EQ(progress.filesDone, 2u);
    EXPECT_EQ(progress.foldersDone, 1u);
    EXPECT_EQ(progress.linksDone, 1u);
    EXPECT_EQ(progress.bytesDone, 5u);
    EXPECT_EQ(client->bytesReceived(), 5u);
    EXPECT_EQ(client->jobCount(), 0u);
}

// Each hostile stream after the receive request: the status the server hears, the result the window
// gets, and nothing written outside the destination or left half-written inside it.
TEST_F(FileTreeTest, RefusesHostileTreesWithoutWritingOutside)
{
    struct Case {
        const char* name;
        // A function rather than a fixed list, because the job's id and the outside folder are
        // known only once the round has begun.
        std::function<std::vector<Bytes>(uint64_t id, const std::string& outside)> stream;
        int32_t status;
        int32_t result;
        // Must be written in sorted order, as it is compared with a sorted directory listing.
        std::vector<std::string> leftInside;
    };
    const std::vector<Case> cases = {
        { "dot-dot", [](uint64_t id, const std::string&) { return std::vector<Bytes> { itemMessage(id, 2, "..") }; },
            -1, -510, { "old" } },
        { "dot", [](uint64_t id, const std::string&) { return std::vector<Bytes> { itemMessage(id, 0, ".", 1) }; }, -1,
            -510, { "old" } },
        { "slash", [](uint64_t id, const std::string&) { return std::vector<Bytes> { itemMessage(id, 0, "a/b", 1) }; },
            -1, -510, { "old" } },
        { "nul",
            [](uint64_t id, const std::string&) {
                // The explicit length 4 keeps the NUL and the x behind it. Built from a plain C
                // string, the name would be just "..", a case already covered.
                return std::vector<Bytes> { itemMessage(id, 2, std::string("..\0x", 4)) };
            },
            -1, -510, { "old" } },
        { "blank", [](uint64_t id, const std::string&) { return std::vector<Bytes> { itemMessage(id, 2, "  ") }; }, -1,
            -510, { "old" } },
        { "level-up-at-top", [](uint64_t id, const std::string&) { return std::vector<Bytes> { bare(68, id) }; }, -4,
            -8, { "old" } },
        { "data-without-file",
            [](uint64_t id, const std::string&) { return std::vector<Bytes> { dataMessage(id, "zz") }; }, -9, -506,
            { "old" } },
        { "existing",
            [](uint64_t id, const std::string&) {
                // Refused at the item message; the data that follows must not reach the existing
                // file, which is read again below.
                return std::vector<Bytes> { itemMessage(id, 0, "old", 3), dataMessage(id, "new") };
            },
            -8, -503, { "old" } },
        { "link-then-file",
            [](uint64_t id, const std::string& outside) {
                // The link itself is allowed and stays. Opening x for writing through it would
                // create evil in the outside folder, so a link already holding the name has to
                // count as an existing path.
                return std::vector<Bytes> { itemMessage(id, 1, "x", 0, outside + "/evil"), itemMessage(id, 0, "x", 4),
                    dataMessage(id, "evil") };
            },
            -8, -503, { "old", "x" } },
        { "link-then-folder",
            [](uint64_t id, const std::string& outside) {
                // Here the link leads to a real folder. Accepting it as the folder d would place
                // evil outside, so a name that is taken is refused even when it resolves to a
                // directory.
                return std::vector<Bytes> { itemMessage(id, 1, "d", 0, outside), itemMessage(id, 2, "d"),
                    itemMessage(id, 0, "evil", 4), dataMessage(id, "evil") };
            },
            -8, -503, { "d", "old" } },
        { "past-the-size",
            [](uint64_t id, const std::string&) {
                // Three bytes for an announced size of 2: the file is removed, not kept with the
                // two bytes that would fit.
                return std::vector<Bytes> { itemMessage(id, 0, "f", 2), dataMessage(id, "abc") };
            },
            -1, -6, { "old" } },
        { "short-then-finish",
            [](uint64_t id, const std::string&) {
                // Only 3 of 10 bytes have come when the finish arrives, so the transfer fails and
                // the partial file goes.
                return std::vector<Bytes> { itemMessage(id, 0, "f", 10), dataMessage(id, "abc"), bare(62, id) };
            },
            -2, -103, { "old" } },
        { "short-then-item",
            [](uint64_t id, const std::string&) {
                // The next item shows the shortage just as the finish does, and its own folder is
                // not created.
                return std::vector<Bytes> { itemMessage(id, 0, "f", 10), dataMessage(id, "abc"),
                    itemMessage(id, 2, "next") };
            },
            -2, -103, { "old" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round has fresh folders, but the client and the channel are shared, so a refused
        // transfer must leave both fit for the next one.
        TempDirectory scratch;
        const std::string into = scratch.path("in"), outside = scratch.path("outside");
        ASSERT_EQ(::mkdir(into.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
        writeTextFile(into + "/old", "old");
        recorder->results.clear();
        harness.channel(channel)->clear();
        auto job = receiveInto(into);
        const uint64_t id = idOf(job.get());
        for (const Bytes& message : c.stream(id, outside))
            EXPECT_EQ(receive(message), 0);
        auto lines = sent();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "3 " + std::to_string(c.status));
        ASSERT_TRUE(pumpUntil([&] { return recorder->results.size() == 1; }));
        // Only the number before the first blank is compared; the detail text differs between the
        // cases.
        EXPECT_EQ(recorder->results[0].substr(0, recorder->results[0].find(' ')), std::to_string(c.result));
        std::vector<std::string> inside;
        for (const auto& entry : std::filesystem::directory_iterator(into))
            inside.push_back(entry.path().filename().string());
        std::sort(inside.begin(), inside.end());
        EXPECT_EQ(inside, c.leftInside);
        EXPECT_TRUE(std::filesystem::is_empty(outside));
        EXPECT_EQ(readTextFile(into + "/old"), "old");
        // Later messages of the failed transfer change nothing; the server's end takes the job out.
        EXPECT_EQ(receive(itemMessage(id, 0, "late", 0)), 0);
        EXPECT_FALSE(pathExists(into + "/late"));
        EXPECT_EQ(receive(bare(64, id)), 0);
        drain();
        // The failure has already been reported, so the server's end of the transfer must not
        // produce a second result.
        EXPECT_EQ(recorder->results.size(), 1u);
    }
    EXPECT_EQ(client->jobCount(), 0u);
}

TEST_F(FileTreeTest, UnknownSessionsAreReportedToTheServer)
{
    EXPECT_EQ(receive(header(65, 77) + varint(0) + varint(0) + varint(0) + varint(0) + varint(0)), 0);
    EXPECT_EQ(receive(itemMessage(77, 2, "a")), 0);
    EXPECT_EQ(receive(bare(62, 78)), 0);
    // Statistics for an id without a job are answered with -3, an item or a finish with -12, one
    // answer for each message in order.
    EXPECT_EQ(sent(), (std::vector<std::string> { "3 -3", "3 -12", "3 -12" }));
}

// A transfer ended in the middle of a file, by either side's cancel or by a failure the server reports:
// the incomplete file goes, the folders stay, and only the server's failure reaches the listeners.
TEST_F(FileTreeTest, EndsInTheMiddleOfAFileRemoveIt)
{
    for (const std::string end : { "client cancel", "server cancel", "server status" }) {
        SCOPED_TRACE(end);
        TempDirectory scratch;
        harness.channel(channel)->clear();
        recorder->results.clear();
        auto job = receiveInto(scratch.path());
        const uint64_t id = idOf(job.get());
        EXPECT_EQ(receive(itemMessage(id, 2, "d")), 0);
        EXPECT_EQ(receive(itemMessage(id, 0, "part", 10)), 0);
        EXPECT_EQ(receive(dataMessage(id, "abc")), 0);
        // The file is visible under its final name while data is still arriving, so removing it at
        // an early end is real work for the client.
        EXPECT_TRUE(pathExists(scratch.path("d/part")));
        if (end == "server cancel") {
            EXPECT_EQ(receive(bare(64, id)), 0);
            // A cancel from the server is acknowledged with a status of -14. In the client's own
            // cancel the roles are reversed: it sends 64 and the server answers with the status.
            EXPECT_EQ(sent().back(), "3 -14");
        } else if (end == "server status") {
            EXPECT_EQ(receive(header(3, id) + varint(-11) + varint(0)), 0);
        } else {
            client->cancel(job.get());
            EXPECT_EQ(sent().back(), "64");
            // Whatever was on the way for it is dropped.
            EXPECT_EQ(receive(dataMessage(id, "defg")), 0);
            EXPECT_EQ(receive(header(3, id) + varint(-14) + varint(0)), 0);
        }
        EXPECT_EQ(client->jobCount(), 0u);
        EXPECT_FALSE(pathExists(scratch.path("d/part")));
        EXPECT_TRUE(pathExists(scratch.path("d")));
        drain();
        // The server's -11 reaches the listener as -509, since message statuses and local results
        // use different numbers.
        EXPECT_EQ(recorder->results,
            end == "server status" ? std::vector<std::string> { "-509 -" } : std::vector<std::string> {});
    }
}

// ---- the progress record ----

uint64_t gNow = 0;
uint64_t testClock()
{
    // In microseconds: the test below advances it by 100000 for each 100 ms step.
    return gNow;
}

TEST_F(FileTreeTest, RateSamplesEveryTwoSeconds)
{
    auto job = client->receiveItems(paths({ "/r" }).get(), local.string().get());
    auto* session = queryInterfaceAs<ZVPFileClientSessionJob>(job.get());
    // Set before the first bytes are added, so that every sample is measured on the test's clock.
    // The job is not started; bytes are fed straight into its record.
    session->setClock(testClock);
    // 10 MB over 5 s, one piece every 100 ms; the record read at 3 s shows the first two seconds.
    const uint64_t piece = 200000;
    uint64_t rateAt3 = 0, rateAt1 = 0;
    for (int step = 1; step <= 50; ++step) {
        gNow = 1000000 + uint64_t(step) * 100000;
        session->addBytes(piece);
        if (step == 10)
            rateAt1 = session->progress().rate;
        if (step == 30)
            rateAt3 = session->progress().rate;
    }
    // One second in, no two-second window has closed yet, so the rate still reads 0.
    EXPECT_EQ(rateAt1, 0u);
    // 20 pieces of 200000 bytes in 2 s are 4000000 / 2 = 2000000 bytes per second.
    EXPECT_EQ(rateAt3, 2000000u);
    EXPECT_EQ(session->progress().rate, 2000000u);
    EXPECT_EQ(session->progress().bytesDone, 50 * piece);
    // A copy outlives the job.
    session->setItem(NSTR("kept"));
    ZVPFileSessionProgress copy = session->progress();
    // Gives up the test's reference to the job. The copied record holds its own reference to the
    // item string.
    job = nullptr;
    EXPECT_EQ(str(copy.item.get()), "kept");
    auto plain = client->deleteItem(NSTR("x"));
    ZVPFileSessionProgress none;
    // A delete job has no transfer record, and it is refused with the same -9 as a null job.
    EXPECT_EQ(client->sessionProgress(plain.get(), &none), -9);
    EXPECT_EQ(client->sessionProgress(nullptr, &none), -9);
}

// ---- shared helpers ----

TEST(FileTreeUtilities, StatisticsWalk)
{
    TempDirectory tree;
    writeTextFile(tree.path("ten"), "0123456789");
    ASSERT_EQ(::mkdir(tree.path("empty").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(tree.path("d").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(tree.path("many").c_str(), 0755), 0);
    writeTextFile(tree.path("d/five"), "12345");
    // A thousand entries make a followed link or a skipped entry plain in the totals.
    for (int index = 0; index < 1000; ++index)
        writeTextFile(tree.path("many/" + std::to_string(index)), "x");
    // Following this link would add the thousand files to the count for d, which is expected to
    // hold just one.
    ASSERT_EQ(::symlink(tree.path("many").c_str(), tree.path("d/link").c_str()), 0);
    struct Case {
        std::string path;
        int32_t result;
        ZVPFTUtilsStats stats;
    };
    // The numbers are files, folders, links and bytes. A folder counts itself, so empty gives one
    // folder, and d gives the file five, d, the link and 5 bytes.
    const std::vector<Case> cases = {
        { "ten", 0, { 1, 0, 0, 10 } },
        { "empty", 0, { 0, 1, 0, 0 } },
        { "d", 0, { 1, 1, 1, 5 } },
        { "missing", -1, { 0, 0, 0, 0 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ZVPFTUtilsStats stats;
        NSmartPtr<NString> last;
        EXPECT_EQ(ZVPFTUtils::pathStats(tree.string(c.path).get(), &stats, &last, nullptr), c.result);
        EXPECT_EQ(stats, c.stats);
        if (c.result < 0) {
            // On failure the last argument names the path that could not be examined.
            EXPECT_EQ(str(last.get()), tree.path(c.path));
        }
    }
    ZVPFTUtilsStats all;
    NSmartPtr<NString> last;
    EXPECT_EQ(ZVPFTUtils::pathListStats(paths({ tree.path("ten"), tree.path("many") }).get(), &all, &last, nullptr), 0);
    // The list's totals are summed: 1 + 1000 files, the one folder many, no links, and 10 + 1000
    // bytes.
    const ZVPFTUtilsStats expected { 1001, 1, 0, 1010 };
    EXPECT_EQ(all, expected);
    // An empty list is a success, not an error.
    EXPECT_EQ(ZVPFTUtils::pathListStats(paths({}).get(), &all, &last, nullptr), 0);
}

TEST(FileTreeUtilities, StatusTableAndNameCheck)
{
    // Results map onto a smaller set of statuses, so -600 and -510 both become -1 and a status
    // cannot be turned back into its result. The pair -3 and -14 changes places, which is intended
    // by the table and not a slip of order.
    for (const auto& [result, status] : std::vector<std::pair<int32_t, int32_t>> {
             { -3, -14 }, { -14, -3 }, { -600, -1 }, { -510, -1 }, { -503, -8 }, { -506, -9 }, { 0, 0 } })
        EXPECT_EQ(ZVPFTUtils::statusForResult(result), status) << result;
    // Blanks are refused only when nothing else is there, and dots only as "." or "..", so " lead"
    // and "..." pass. Control characters including 0x7f are refused, while the UTF-8 bytes above
    // it are allowed.
    for (const auto& [name, valid] :
        std::vector<std::pair<std::string, bool>> { { "", false }, { "   ", false }, { ".", false }, { "..", false },
            { "a/b", false }, { "/", false }, { std::string("..\0x", 4), false }, { "a\nb", false }, { "a\x7f", false },
            { " lead", true }, { "...", true }, { "plain.txt", true }, { "caf\xc3\xa9", true } })
        EXPECT_EQ(ZVPFTUtils::isValidFileName(name), valid) << name;
    // The cast selects the overload taking an NString pointer; a bare nullptr would not say which
    // one is meant.
    EXPECT_FALSE(ZVPFTUtils::isValidFileName(static_cast<NString*>(nullptr)));
}

TEST(FileTreeMessages, ItemsCarryTheirAttributeRecord)
{
    ZVPFileMessageSessionItem item;
    item.m_id = 3;
    item.m_kind = ZVPFileMessageSessionItem::kFile;
    item.m_name = NSTR("f");
    item.m_size = 600000;
    auto dictionary = NMutableDictionary::dictionary();
    // 1.5 s after the reference date is written as 1500 ms, so fractions of a second survive the
    // trip, as the last comparison of the date shows.
    dictionary->setObject(NDate::dateWithTimeIntervalSinceReferenceDate(1.5).get(), kNFileManagerFileModificationDate);
    dictionary->setObject(NNumber::numberWithUnsignedInt(0644).get(), kNFilePosixPermissions);
    item.m_attributes = dictionary;
    // type, id 3, kind, name, size, record: flags 2|32, 1500 ms, 0644.
    const Bytes record = varint(34) + varint(1500) + varint(0644);
    // The attribute record is preceded by its own length in bytes, which marks where it ends
    // within the message.
    const Bytes expected
        = header(66, 3) + Bytes { 0, 2, 'f' } + varint(600000) + varint(int64_t(record.size())) + record;
    EXPECT_EQ(encoded(&item), expected);
    ZVPFileMessageSessionItem back;
    const Bytes body = encoded(&item);
    // Decoding begins at the body: offset 2 skips the type byte and the id, which holds only
    // because an id of 3 takes a single byte.
    NReadByteBuffer reader { body.data(), body.size(), 2 };
    ASSERT_EQ(back.decode(&reader), 0);
    EXPECT_EQ(back.m_size, 600000);
    EXPECT_EQ(back.m_attributes->numberForKey(kNFilePosixPermissions)->unsignedIntValue(), 0644u);
    EXPECT_DOUBLE_EQ(
        back.m_attributes->dateForKey(kNFileManagerFileModificationDate)->timeIntervalSinceReferenceDate(), 1.5);
    // A path count past the message is refused before anything is kept.
    ZVPFileMessageSessionReceive receive;
    // A count of a million with no paths behind it. The reader starts at 0 because these bytes are
    // a body alone, without type or id.
    const Bytes many = varint(1000000);
    NReadByteBuffer manyReader { many.data(), many.size(), 0 };
    EXPECT_EQ(receive.decode(&manyReader), -10);
}

} // namespace
