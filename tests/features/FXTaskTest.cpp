// The file manager's tasks and the transfer task on fake file operations: event texts, states, keep
// flags, names and progress strings across their paths, failures and cancels.
#include <gtest/gtest.h>

#include "CvShared/core/NNumber.h"
#include "features/filetransfer/ZVFXSessionTask.h"
#include "tests/features/FXTestSupport.h"

namespace {

using Lines = std::vector<std::string>;

NSmartPtr<NString> str(const char* text) { return NString::stringWithUTF8String(text); }

NSmartPtr<NArray> paths(std::initializer_list<const char*> items)
{
    auto array = NMutableArray::array();
    for (const char* item : items)
        array->addObject(str(item).get());
    return array;
}

NSmartPtr<NArray> entryBatch(uint64_t count, uint64_t first = 0, bool withNameless = false)
{
    auto batch = NMutableArray::array();
    for (uint64_t i = 0; i < count; ++i) {
        NSmartPtr<NString> name = NString::stringWithStdString(std::string("f").append(std::to_string(first + i)));
        batch->addObject(nMake<ZVPFileDirEntry>(2, 1, name.get(), false, false, 0, nullptr, nullptr).get());
    }
    if (withNameless)
        batch->addObject(nMake<ZVPFileDirEntry>(2, 1, nullptr, false, false, 0, nullptr, nullptr).get());
    return batch;
}

std::string text(const NSmartPtr<NString>& value) { return value ? value->stdString() : std::string("(null)"); }

class FXTaskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(NMainThreadLoop::mainRunLoop(), nullptr);
        files = nMake<FakeFiles>();
        recorder = nMake<TaskRecorder>();
    }
    template <class T> NSmartPtr<T> started(NSmartPtr<T> task)
    {
        recorder->listen(task.get());
        task->start();
        return task;
    }
    NSmartPtr<ZVFXBrowseDirTask> browse(const char* path = "/home/u/docs")
    {
        return started(nMake<ZVFXBrowseDirTask>(false, files.get(), str("/").get(), str(path).get()));
    }
    void completeResult(size_t index, int32_t result)
    {
        auto* job = files->job<FakeResult>(index);
        job->onComplete.post(job, result, nullptr);
        serve();
    }
    void completeRead(size_t index, int32_t result, NArray* entries)
    {
        auto* job = files->job<FakeReadDir>(index);
        job->onComplete.post(job, result, entries);
        serve();
    }
    void completeOpen(size_t index, int32_t result, uint32_t handle)
    {
        auto* job = files->job<FakeOpenDir>(index);
        job->onComplete.post(job, result, handle);
        serve();
    }
    NSmartPtr<FakeFiles> files;
    NSmartPtr<TaskRecorder> recorder;
};

TEST_F(FXTaskTest, BrowsingAnEmptyFolderEndsQuietlyInSuccess)
{
    auto task = browse();
    EXPECT_EQ(text(task->name()), "Browse (docs)");
    EXPECT_EQ(task->state(), ZVFXTask::kStateRunning);
    EXPECT_EQ(text(task->progressString()), "Running");
    completeOpen(0, 0, 7);
    completeRead(1, -103, nullptr);
    completeResult(2, 0);
    EXPECT_EQ(files->calls, (Lines { "openDir /home/u/docs", "readDir 7 1000", "closeDir 7" }));
    EXPECT_EQ(recorder->log,
        (Lines { "event Browse: /home/u/docs", "state 2", "event Browse: directory is empty", "state 0" }));
    EXPECT_EQ(task->state(), ZVFXTask::kStateSuccess);
    EXPECT_FALSE(task->keepWhenFinished());
    EXPECT_EQ(task->result(), 0);
    EXPECT_EQ(text(task->progressString()), "Done");
}

TEST_F(FXTaskTest, BrowsingReadsInBatchesKeepingTheirOrderAndSkippingNamelessEntries)
{
    auto task = nMake<ZVFXBrowseDirTask>(true, files.get(), str("\\").get(), str("/C:/Users").get());
    recorder->listen(task.get());
    task->start();
    EXPECT_EQ(text(task->name()), "Browse local (Users)");
    completeOpen(0, 0, 3);
    completeRead(1, 0, entryBatch(1000, 0, true).get());
    completeRead(2, 0, entryBatch(1000, 1000).get());
    completeRead(3, 0, entryBatch(500, 2000).get());
    completeRead(4, -103, nullptr);
    completeResult(5, 0);
    ASSERT_EQ(task->entries()->count(), 2500u);
    for (uint64_t i : { 0, 999, 1000, 2499 }) {
        auto* entry = queryInterfaceAs<ZVPFileDirEntry>(task->entries()->objectAtIndex(i).get());
        EXPECT_EQ(entry->name()->stdString(), "f" + std::to_string(i));
    }
    EXPECT_EQ(recorder->events, (Lines { "Browse: \\C:\\Users", "Browse: done, got 2500 item(s)." }));
    EXPECT_EQ(task->state(), ZVFXTask::kStateSuccess);
}

TEST_F(FXTaskTest, BrowsingFailuresKeepTheTaskShown)
{
    struct Case {
        const char* name;
        int32_t open, read, close;
        Lines calls;
        Lines events;
        int32_t result;
    };
    const std::string e506 = NResultText(-506), e500 = NResultText(-500), e501 = NResultText(-501);
    const Case cases[] = {
        { "failing open: no read, no close", -506, 0, 0, { "openDir /d" },
            { "Browse: /d", "Browse: open error: " + e506 }, -506 },
        { "failing read: closed, entries kept", 0, -500, 0,
            { "openDir /d", "readDir 1 1000", "readDir 1 1000", "closeDir 1" },
            { "Browse: /d", "Browse: error: " + e500, "Browse: done, got 2 item(s)." }, -500 },
        { "failing close after a whole listing", 0, -103, -501,
            { "openDir /d", "readDir 1 1000", "readDir 1 1000", "closeDir 1" },
            { "Browse: /d", "Browse: close error: " + e501, "Browse: done, got 2 item(s)." }, -501 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        auto task = browse("/d");
        completeOpen(0, c.open, 1);
        if (c.open == 0) {
            completeRead(1, 0, entryBatch(2).get());
            completeRead(2, c.read, nullptr);
            completeResult(3, c.close);
        }
        EXPECT_EQ(files->calls, c.calls);
        EXPECT_EQ(recorder->events, c.events);
        EXPECT_EQ(task->state(), ZVFXTask::kStateFail);
        EXPECT_TRUE(task->keepWhenFinished());
        EXPECT_EQ(task->result(), c.result);
        EXPECT_EQ(text(task->progressString()), std::string("/d: error: ") + NResultText(c.result));
        EXPECT_EQ(task->entries()->count(), c.open == 0 ? 2u : 0u);
    }
}

TEST_F(FXTaskTest, AListingThatNeverEndsIsCutAtAMillionEntriesAndClosed)
{
    NSmartPtr<NArray> batch = entryBatch(1000);
    files->readDirResponder = [&](FakeReadDir* job) { job->onComplete.post(job, 0, batch.get()); };
    auto task = browse("/endless");
    completeOpen(0, 0, 9);
    ASSERT_TRUE(serveUntil([&] { return files->calls.back() == "closeDir 9"; }, 120));
    completeResult(files->jobs.size() - 1, 0);
    EXPECT_EQ(task->state(), ZVFXTask::kStateFail);
    EXPECT_EQ(task->result(), -4);
    EXPECT_TRUE(task->keepWhenFinished());
    EXPECT_EQ(task->entries()->count(), 1001000u);
    EXPECT_EQ(recorder->events.back(), "Browse: done, got 1001000 item(s).");
}

TEST_F(FXTaskTest, CreateAndRenameReportTheirOutcome)
{
    auto create = started(nMake<ZVFXCreateDirTask>(true, files.get(), str("/").get(), str("/tmp/new").get()));
    EXPECT_EQ(text(create->name()), "Create local directory (new)");
    completeResult(0, 0);
    auto rename
        = started(nMake<ZVFXRenameTask>(false, files.get(), str("/").get(), str("/a/old.txt").get(), str("/a/new.txt").get()));
    EXPECT_EQ(text(rename->name()), "Rename");
    completeResult(1, -503);
    EXPECT_EQ(files->calls, (Lines { "createDir /tmp/new 1", "move /a/old.txt /a/new.txt" }));
    EXPECT_EQ(recorder->events,
        (Lines { "Create: /tmp/new", "Create: done", "Rename: old.txt to new.txt",
            std::string("Rename: error: ") + NResultText(-503) }));
    EXPECT_EQ(create->state(), ZVFXTask::kStateSuccess);
    EXPECT_TRUE(create->keepWhenFinished());
    EXPECT_EQ(rename->state(), ZVFXTask::kStateFail);
    EXPECT_EQ(text(rename->progressString()), std::string("/a/old.txt: error: ") + NResultText(-503));
}

TEST_F(FXTaskTest, DeletingOnePathPostsAnEmptyHeader)
{
    auto task = started(nMake<ZVFXDeleteItemsTask>(false, files.get(), str("/").get(), paths({ "/x/y" }).get()));
    EXPECT_EQ(text(task->name()), "Delete (y)");
    EXPECT_EQ(text(task->progressString()), "Running");
    completeResult(0, 0);
    EXPECT_EQ(recorder->log, (Lines { "event ", "event Delete: /x/y", "state 2", "event Delete: done", "state 0" }));
}

TEST_F(FXTaskTest, DeletingThreePathsOfWhichTwoFailKeepsTheFirstResultAndTheLastSubject)
{
    auto task = started(
        nMake<ZVFXDeleteItemsTask>(true, files.get(), str("/").get(), paths({ "/a", "/b", "/c" }).get()));
    EXPECT_EQ(text(task->name()), "Delete local (3 items)");
    EXPECT_EQ(text(task->progressString()), "Running (3 remaining)");
    completeResult(2, -501);
    EXPECT_EQ(text(task->progressString()), "Running (2 remaining)");
    completeResult(0, 0);
    completeResult(1, -506);
    EXPECT_EQ(recorder->events,
        (Lines { "Deleting 3 items:", "Delete: /a", "Delete: /b", "Delete: /c",
            std::string("Delete (/c): error: ") + NResultText(-501), std::string("Delete (/b): error: ") + NResultText(-506),
            "Delete: done" }));
    EXPECT_EQ(task->result(), -501);
    EXPECT_EQ(text(NSmartPtr<NString>(task->subject())), "/b");
    EXPECT_EQ(task->state(), ZVFXTask::kStateFail);
    EXPECT_EQ(text(task->progressString()), std::string("/b: error: ") + NResultText(-501));
}

TEST_F(FXTaskTest, StatisticsFillInPerPathAndAFailureKeepsTheTaskShown)
{
    auto task = started(nMake<ZVFXStatsTask>(false, files.get(), str("/").get(), paths({ "/p", "/q" }).get()));
    EXPECT_EQ(text(task->name()), "Directory stats (2 items)");
    auto running = [&](const char* path) {
        auto stats = task->statistics()->objectForKeyAs<NDictionary>(str(path).get());
        return stats && stats->objectForKeyAs<NNumber>(NSTR("isRunning")) != nullptr;
    };
    EXPECT_TRUE(running("/p") && running("/q"));
    auto* p = files->job<FakeStats>(0);
    auto* q = files->job<FakeStats>(1);
    p->onProgress.post(p, ZVPFTUtilsStats { 3, 1, 0, 10 });
    serve();
    auto partial = task->statistics()->objectForKeyAs<NDictionary>(NSTR("/p"));
    EXPECT_EQ(partial->objectForKeyAs<NNumber>(NSTR("files"))->int64Value(), 3);
    EXPECT_TRUE(running("/p"));
    p->onComplete.post(p, 0, ZVPFTUtilsStats { 5, 2, 1, 4096 }, nullptr);
    q->onComplete.post(q, -505, ZVPFTUtilsStats {}, str("/q/locked").get());
    serve();
    auto done = task->statistics()->objectForKeyAs<NDictionary>(NSTR("/p"));
    EXPECT_EQ(done->count(), 5u);
    EXPECT_EQ(done->objectForKeyAs<NNumber>(NSTR("status"))->intValue(), 0);
    EXPECT_EQ(done->objectForKeyAs<NNumber>(NSTR("symlinks"))->int64Value(), 1);
    auto failed = task->statistics()->objectForKeyAs<NDictionary>(NSTR("/q"));
    EXPECT_EQ(failed->count(), 1u);
    EXPECT_EQ(failed->objectForKeyAs<NNumber>(NSTR("status"))->intValue(), -505);
    EXPECT_EQ(recorder->events,
        (Lines { "Stats: 2 items", "Stats: /p: files: 5, folders: 2; total bytes: 4096.",
            std::string("Stats: error: /q: ") + NResultText(-505), "Stats: done" }));
    EXPECT_TRUE(task->keepWhenFinished());
    EXPECT_EQ(task->state(), ZVFXTask::kStateFail);
    EXPECT_EQ(text(NSmartPtr<NString>(task->subject())), "/q/locked");
}

TEST_F(FXTaskTest, StatisticsWithoutFailureOrCanceledAreNotKept)
{
    auto ok = started(nMake<ZVFXStatsTask>(true, files.get(), str("/").get(), paths({ "/one" }).get()));
    EXPECT_EQ(text(ok->name()), "Directory stats (one)");
    auto* job = files->job<FakeStats>(0);
    job->onComplete.post(job, 0, ZVPFTUtilsStats { 1, 1, 0, 1 }, nullptr);
    serve();
    EXPECT_EQ(ok->state(), ZVFXTask::kStateSuccess);
    EXPECT_FALSE(ok->keepWhenFinished());
    auto canceled = started(nMake<ZVFXStatsTask>(true, files.get(), str("/").get(), paths({ "/a", "/b" }).get()));
    canceled->cancel(false);
    EXPECT_FALSE(canceled->keepWhenFinished());
    EXPECT_EQ(canceled->state(), ZVFXTask::kStateFail);
    EXPECT_EQ(canceled->result(), -3);
    EXPECT_EQ(files->calls, (Lines { "stats /one", "stats /a", "stats /b", "cancel 1", "cancel 2" }));
    EXPECT_EQ(recorder->log.back(), "event Stats: canceled.");
}

TEST_F(FXTaskTest, CancelsMarkTheTaskCanceledAfterTheStateChange)
{
    struct Case {
        std::function<NSmartPtr<ZVFXTask>()> make;
        const char* text;
    };
    const Case cases[] = {
        { [&] { return NSmartPtr<ZVFXTask>(browse("/b")); }, "Browse: canceled." },
        { [&] { return NSmartPtr<ZVFXTask>(nMake<ZVFXCreateDirTask>(false, files.get(), str("/").get(), str("/c").get())); },
            "Create: canceled." },
        { [&] { return NSmartPtr<ZVFXTask>(nMake<ZVFXDeleteItemsTask>(false, files.get(), str("/").get(), paths({ "/d" }).get())); },
            "Delete: canceled" },
        { [&] {
             return NSmartPtr<ZVFXTask>(nMake<ZVFXRenameTask>(false, files.get(), str("/").get(), str("/r").get(), str("/s").get()));
         },
            "Rename: canceled" },
        { [&] { return NSmartPtr<ZVFXTask>(nMake<ZVFXSharesTask>(files.get())); }, "Shares: canceled" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SetUp();
        NSmartPtr<ZVFXTask> task = c.make();
        if (task->onEvent.count() == 0) {
            recorder->listen(task.get());
            task->start();
        }
        const size_t before = recorder->log.size();
        task->cancel(false);
        EXPECT_EQ(files->calls.back(), "cancel 0");
        EXPECT_EQ(Lines(recorder->log.begin() + before, recorder->log.end()),
            (Lines { "state 1", std::string("event ") + c.text }));
        EXPECT_EQ(task->result(), -3);
        EXPECT_EQ(text(task->progressString()), "Canceled");
        // A quiet cancel of a running task only stops its job.
        SetUp();
        NSmartPtr<ZVFXTask> quiet = c.make();
        if (quiet->onEvent.count() == 0) {
            recorder->listen(quiet.get());
            quiet->start();
        }
        const size_t quietBefore = recorder->log.size();
        quiet->cancel(true);
        EXPECT_EQ(files->calls.back(), "cancel 0");
        EXPECT_EQ(recorder->log.size(), quietBefore);
        EXPECT_EQ(quiet->state(), ZVFXTask::kStateRunning);
    }
}

TEST_F(FXTaskTest, SharesAndIcons)
{
    auto shares = started(nMake<ZVFXSharesTask>(files.get()));
    EXPECT_EQ(text(shares->name()), "Shares");
    EXPECT_FALSE(shares->isLocal());
    auto list = NArray::arrayWithObjects2(nMake<ZVPFileClientShare>(str("/h").get(), str("/h").get(), str("Home").get(), 16).get(),
        nMake<ZVPFileClientShare>(str("/").get(), str("/").get(), str("Root").get(), 1).get());
    auto* job = files->job<FakeShares>(0);
    job->onComplete.post(job, 0, list.get());
    serve();
    EXPECT_EQ(shares->shares()->count(), 2u);
    EXPECT_EQ(shares->state(), ZVFXTask::kStateSuccess);

    auto icon = started(nMake<ZVFXGetIconTask>(false, files.get(), str("/").get(), str("/a/b.txt").get()));
    auto broken = started(nMake<ZVFXGetIconTask>(false, files.get(), str("/").get(), str("/a/c.txt").get()));
    EXPECT_EQ(icon->name(), nullptr);
    EXPECT_EQ(recorder->events, (Lines { "Shares: loading...", "Shares: done (got 2)." }));
    auto* good = files->job<FakeIcon>(1);
    auto* bad = files->job<FakeIcon>(2);
    good->onComplete.post(good, 0, 42, NData::dataWithBytes("PNG", 3).get(), nullptr);
    bad->onComplete.post(bad, -506, 7, nullptr, nullptr);
    serve();
    EXPECT_EQ(icon->cacheID(), 42);
    EXPECT_EQ(icon->iconData()->length(), 3u);
    EXPECT_EQ(broken->cacheID(), -1);
    EXPECT_EQ(broken->iconData(), nullptr);
    EXPECT_EQ(broken->state(), ZVFXTask::kStateSuccess);
    EXPECT_FALSE(broken->keepWhenFinished());
    EXPECT_EQ(recorder->events.back(), std::string("Failed to fetch icon. (/a/c.txt): ") + NResultText(-506));

    auto failing = started(nMake<ZVFXSharesTask>(files.get()));
    auto* refused = files->last<FakeShares>();
    refused->onComplete.post(refused, -8, nullptr);
    serve();
    EXPECT_EQ(recorder->events.back(), std::string("Shares: error: ") + NResultText(-8));
    EXPECT_EQ(failing->shares(), nullptr);
}

// ---- the transfer task ----

// The client keeps a running job after the window has let its task go: the outcome, queued and
// performed later, reaches nobody.
TEST_F(FXTaskTest, AJobThatOutlivesItsTaskReachesNobody)
{
    auto listing = browse("/gone");
    completeOpen(0, 0, 7);
    auto transfer = started(nMake<ZVFXSessionTask>(true, files.get(), paths({ "/l/a" }).get(), str("/r").get(), 0));
    const size_t logged = recorder->log.size();
    listing = nullptr;
    transfer = nullptr;
    auto* read = files->job<FakeReadDir>(1);
    read->onComplete.post(read, 0, entryBatch(3).get());
    auto* session = files->job<FakeSession>(2);
    session->onItem.post(session, 1, str("a").get());
    session->onComplete.post(session, 0, nullptr);
    serve();
    EXPECT_EQ(recorder->log.size(), logged);
    EXPECT_EQ(files->calls, (Lines { "openDir /gone", "readDir 7 1000", "send 1 /r" }));
}

TEST_F(FXTaskTest, SendingOneFileNamesItsPhases)
{
    auto task = started(nMake<ZVFXSessionTask>(true, files.get(), paths({ "/l/a.bin" }).get(), str("/r").get(), 0));
    EXPECT_EQ(files->calls, (Lines { "send 1 /r" }));
    EXPECT_EQ(task->state(), ZVFXTask::kStatePreparing);
    EXPECT_EQ(text(task->name()), "Send (a.bin)");
    EXPECT_EQ(text(task->progressString()), "Preparing");
    EXPECT_TRUE(task->keepWhenFinished());
    files->progress.state = 1;
    files->progress.bytesTotal = 1048576;
    files->progress.bytesDone = 524288;
    files->progress.item = str("/r/a.bin");
    files->progress.rate = 2048;
    task->onTimer(nullptr);
    EXPECT_EQ(task->state(), ZVFXTask::kStateCopying);
    EXPECT_EQ(text(task->name()), "Send (a.bin): 50 % [512.0 KB / 1.0 MB]");
    EXPECT_FLOAT_EQ(task->progress(), 0.5f);
    EXPECT_EQ(text(task->progressString()), "/r/a.bin (2.0 KB/s)");
    auto* job = files->job<FakeSession>(0);
    job->onItem.post(job, 1, str("a.bin").get());
    job->onItem.post(job, 0, str("d").get());
    job->onItem.post(job, 2, str("d/l").get());
    job->onItem.post(job, 9, str("x").get());
    // The last poll's rate goes into the completion text, not the rate read at the end.
    files->progress.rate = 999999999;
    files->progress.bytesDone = 1048576;
    job->onComplete.post(job, 0, nullptr);
    serve();
    EXPECT_EQ(recorder->events,
        (Lines { "Transfer: sending...", "Transfer: copying file: a.bin", "Transfer: creating directory: d",
            "Transfer: creating symlink: d/l", "Transfer: unknown operation: x", "Transfer: completed (2.0 KB/s)" }));
    EXPECT_EQ(task->state(), ZVFXTask::kStateSuccess);
    EXPECT_EQ(text(task->name()), "Send (a.bin)");
    EXPECT_FLOAT_EQ(task->progress(), 1.0f);
    EXPECT_EQ(text(task->progressString()), "Done");
}

TEST_F(FXTaskTest, ReceivingForQuickLookWithAZeroTotal)
{
    auto task = started(nMake<ZVFXSessionTask>(
        false, files.get(), paths({ "/r/1", "/r/2", "/r/3" }).get(), str("/tmp/ZVFT_1").get(), 1));
    EXPECT_EQ(files->calls, (Lines { "receive 3 /tmp/ZVFT_1" }));
    EXPECT_EQ(text(task->name()), "Quick Look (3 items)");
    files->progress.state = 1;
    task->onTimer(nullptr);
    EXPECT_EQ(text(task->name()), "Quick Look (3 items): 0 % [0.0 KB / 0.0 KB]");
    EXPECT_EQ(task->progress(), 0.0f);
    EXPECT_EQ(text(task->progressString()), " (0 B/s)");
    auto open = nMake<ZVFXSessionTask>(false, files.get(), paths({ "/r/x.pdf" }).get(), str("/tmp").get(), 2);
    EXPECT_EQ(text(open->name()), "Open (x.pdf)");
    EXPECT_EQ(text(nMake<ZVFXSessionTask>(false, files.get(), paths({ "/r/y" }).get(), str("/t").get(), 0)->name()),
        "Receive (y)");
}

TEST_F(FXTaskTest, ATransferCanceledBeforeCountingOrFailing)
{
    auto task = started(nMake<ZVFXSessionTask>(true, files.get(), paths({ "/l/a" }).get(), str("/r").get(), 0));
    task->cancel(false);
    EXPECT_EQ(files->calls, (Lines { "send 1 /r", "cancel 0" }));
    EXPECT_EQ(recorder->log, (Lines { "event Transfer: sending...", "state 3", "state 1", "event Transfer: canceled." }));
    EXPECT_EQ(text(task->progressString()), "Canceled");
    // Reports still queued for the released job change nothing and come after nothing.
    auto* job = files->job<FakeSession>(0);
    job->onItem.post(job, 1, str("a").get());
    job->onComplete.post(job, 0, nullptr);
    serve();
    EXPECT_EQ(task->result(), -3);
    EXPECT_EQ(recorder->events.back(), "Transfer: canceled.");

    auto failing = started(nMake<ZVFXSessionTask>(true, files.get(), paths({ "/l/a", "/l/b" }).get(), str("/r").get(), 0));
    EXPECT_EQ(text(failing->name()), "Send (2 items)");
    files->progress = {};
    files->progress.state = 1;
    files->progress.item = str("/l/b/deep");
    auto* second = files->job<FakeSession>(1);
    second->onComplete.post(second, -504, nullptr);
    serve();
    EXPECT_EQ(failing->state(), ZVFXTask::kStateFail);
    EXPECT_EQ(recorder->events.back(), std::string("Transfer: error: ") + NResultText(-504));
    EXPECT_EQ(text(failing->progressString()), std::string("/l/b/deep: error: ") + NResultText(-504));
}

} // namespace
