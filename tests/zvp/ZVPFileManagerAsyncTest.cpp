// The local asynchronous file manager over scratch folders: dispositions, reads and writes at their
// offsets, handles, listings in slices with link targets, throttled statistics progress, and the
// worker's order, cancellation and stop (a FIFO holds a job running for as long as a test needs).
#include "zvp/files/ZVPFileManagerAsync.h"

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "CvShared/threads/NMainThreadLoop.h"
#include "tests/CvShared/FilesTestSupport.h"
#include "tests/zvp/ZVPFileTestSupport.h"

namespace {

// Each helper hooks a Recorder method to a job's onComplete, starts the job and pumps the main
// loop until the outcome has been added to recorder->lines as one line of text. The tests compare
// these lines, so a failed job shows up as a result code in the line.
class FileManagerAsyncTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(NMainThreadLoop::mainRunLoop(), nullptr);
        manager = nMake<ZVPFileManagerAsync>(NFileManager::defaultManager().get());
        recorder = nMake<Recorder>();
    }
    void TearDown() override
    {
        // stop() comes first because it waits for the queued jobs; the short run of the loop then
        // delivers outcomes still on their way while the recorder exists.
        manager->stop();
        NMainThreadLoop::mainRunLoop()->runForInterval(0.02);
    }
    // Starts the job and waits for its outcome line.
    std::string wait(size_t count)
    {
        // The count is the total of lines since the test began, not of new ones. If the line does
        // not come, an empty string is returned, so the caller's comparison fails instead of
        // reading past the end.
        EXPECT_TRUE(pumpUntil([&] { return recorder->lines.size() >= count; }));
        return recorder->lines.size() >= count ? recorder->lines[count - 1] : std::string();
    }
    std::string openFile(const std::string& path, uint32_t access, uint32_t disposition)
    {
        auto job = manager->open(NString::stringWithStdString(path).get(), access, disposition);
        job->onComplete.add(recorder.get(), &Recorder::opened);
        job->start();
        // Here the count is taken after start(). That works because the line is added while wait()
        // pumps the loop, not inside start().
        return wait(recorder->lines.size() + 1);
    }
    std::string result(NSmartPtr<MZVPFileJobWithResult> job)
    {
        job->onComplete.add(recorder.get(), &Recorder::result);
        const size_t next = recorder->lines.size() + 1;
        job->start();
        return wait(next);
    }
    // The job fills the caller's buffer later than start(), so the buffer has to outlive the wait
    // for the outcome.
    std::string readAt(uint32_t handle, uint64_t offset, char* buffer, uint32_t length)
    {
        auto job = manager->read(handle, offset, buffer, length);
        job->onComplete.add(recorder.get(), &Recorder::read);
        const size_t next = recorder->lines.size() + 1;
        job->start();
        return wait(next);
    }
    // "readdir RESULT COUNT", or "readdir RESULT null".
    std::string listing(uint32_t handle, uint32_t maximum)
    {
        auto job = manager->readDir(handle, maximum);
        job->onComplete.add(recorder.get(), &Recorder::listed);
        const size_t next = recorder->lines.size() + 1;
        job->start();
        const std::string line = wait(next);
        // "readdir " is 8 characters long, so the result code runs from there to the next space:
        // -103 out of "readdir -103 ...".
        const std::string result = line.substr(8, line.find(' ', 8) - 8);
        NArray* entries = recorder->lastListing.get();
        // A null listing is kept apart from an empty one: the end of a folder gives an empty
        // array, a handle that is not open gives none.
        return "readdir " + result + " " + (entries ? std::to_string(entries->count()) : std::string("null"));
    }
    uint32_t openDir(const std::string& path)
    {
        auto job = manager->openDir(NString::stringWithStdString(path).get());
        job->onComplete.add(recorder.get(), &Recorder::openedDir);
        const size_t next = recorder->lines.size() + 1;
        job->start();
        const std::string line = wait(next);
        // The new handle is the last word of the line.
        return static_cast<uint32_t>(std::stoul(line.substr(line.rfind(' ') + 1)));
    }

    NSmartPtr<ZVPFileManagerAsync> manager;
    NSmartPtr<Recorder> recorder;
    // Declared last and so destroyed first; TearDown has stopped the worker by then, so no job is
    // still using the folder.
    TempDirectory folder;
};

TEST_F(FileManagerAsyncTest, DispositionsOfWritingOpens)
{
    struct Case {
        uint32_t disposition;
        bool exists;
        std::string outcome;
    };
    // Outcomes read "open RESULT HANDLE SIZE", with * for whichever handle was given. Disposition
    // 0 creates but refuses an existing file (-503), 1 empties an existing one, 2 needs a file to
    // be there (-506 otherwise) and empties it, 3 creates a missing one, and 4 refuses a missing
    // one.
    const std::vector<Case> cases = { { 0, true, "open -503 0 0" }, { 0, false, "open 0 * 0" },
        { 1, true, "open 0 * 0" }, { 3, false, "open 0 * 0" }, { 2, false, "open -506 0 0" },
        { 4, false, "open -506 0 0" }, { 2, true, "open 0 * 0" } };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.disposition) + (c.exists ? " existing" : " missing"));
        // The cases share one path, so what the case before left behind has to go first.
        const std::string path = folder.path("f");
        ::unlink(path.c_str());
        if (c.exists)
            writeTextFile(path, "previous");
        // Opened handles are not closed between cases, so the count is compared with its value
        // before this open.
        const uint64_t handles = manager->handleCount();
        std::string line = openFile(path, 2, c.disposition);
        const bool opened = line.rfind("open 0 ", 0) == 0;
        // Handle numbers depend on the earlier cases: "open 0 3 0" becomes "open 0 * 0", keeping
        // the size.
        if (opened)
            line = "open 0 * " + line.substr(line.rfind(' ') + 1);
        EXPECT_EQ(line, c.outcome);
        EXPECT_EQ(manager->handleCount(), handles + (opened ? 1 : 0));
        if (c.exists) {
            // A successful open has emptied the file by now, while a refused one must leave its
            // content alone.
            EXPECT_EQ(readTextFile(path), opened ? "" : "previous");
        }
    }
    // With access 1, for reading, disposition 0 does not create the file as it does for writing.
    EXPECT_EQ(openFile(folder.path("missing"), 1, 0), "open -506 0 0");
}

TEST_F(FileManagerAsyncTest, ReadsAndWritesAtTheirOffsetsAndHandlesCloseOnce)
{
    writeTextFile(folder.path("eight"), "ABCDEFGH");
    writeTextFile(folder.path("empty"), "");
    // Handles count up from 1 with each successful open, which is why the numbers 1, 2 and 3 can
    // be written out below.
    EXPECT_EQ(openFile(folder.path("empty"), 1, 0), "open 0 1 0");
    char buffer[8] = {};
    // A read that starts at the end of the file is reported as -103 with no bytes, not as a
    // success of length 0.
    EXPECT_EQ(readAt(1, 0, buffer, 4), "read -103 0");
    EXPECT_EQ(openFile(folder.path("eight"), 1, 0), "open 0 2 8");
    EXPECT_EQ(readAt(2, 0, buffer, 4), "read 0 4");
    EXPECT_EQ(std::string(buffer, 4), "ABCD");
    EXPECT_EQ(readAt(2, 4, buffer, 4), "read 0 4");
    EXPECT_EQ(std::string(buffer, 4), "EFGH");
    // Not where the previous read stopped, but where this one asks.
    EXPECT_EQ(readAt(2, 2, buffer, 3), "read 0 3");
    EXPECT_EQ(std::string(buffer, 3), "CDE");
    EXPECT_EQ(openFile(folder.path("out"), 2, 1), "open 0 3 0");
    const std::string data = "xyz";
    // The later offset goes first: "xyz" at 4 makes a file of 7 bytes with a gap of zeros, then
    // "xyz" at 0 fills bytes 0 to 2. Byte 3 stays zero.
    for (uint64_t offset : { 4u, 0u }) {
        auto write = manager->write(3, offset, data.data(), data.size());
        write->onComplete.add(recorder.get(), &Recorder::wrote);
        const size_t next = recorder->lines.size() + 1;
        write->start();
        EXPECT_EQ(wait(next), "write 0 3");
    }
    EXPECT_EQ(result(manager->close(3)), "result 0 -");
    // The explicit length keeps the zero byte and what follows; without it the expected string
    // would end after the first "xyz".
    EXPECT_EQ(readTextFile(folder.path("out")), std::string("xyz\0xyz", 7));
    EXPECT_EQ(result(manager->close(3)), "result -14 -");
    EXPECT_EQ(readAt(3, 0, buffer, 1), "read -14 0");
    // Handle 2 is still open, but as a file, so closeDir answers as it does for the unknown 77.
    EXPECT_EQ(result(manager->closeDir(2)), "result -14 -");
    EXPECT_EQ(result(manager->closeDir(77)), "result -14 -");
}

TEST_F(FileManagerAsyncTest, ListsInSlicesWithLinkTargets)
{
    const std::string big = folder.path("big");
    ASSERT_EQ(::mkdir(big.c_str(), 0755), 0);
    for (int index = 0; index < 2500; ++index)
        writeTextFile(big + "/" + std::to_string(index), "");
    const uint32_t handle = openDir(big);
    EXPECT_EQ(listing(handle, 1000), "readdir 0 1000");
    EXPECT_EQ(listing(handle, 1000), "readdir 0 1000");
    // A short last slice still counts as a success. The end shows in the next call, as -103 with
    // an empty array, and the handle stays open until closeDir.
    EXPECT_EQ(listing(handle, 1000), "readdir 0 500");
    EXPECT_EQ(listing(handle, 1000), "readdir -103 0");
    EXPECT_EQ(listing(handle, 0), "readdir -103 0");
    EXPECT_EQ(result(manager->closeDir(handle)), "result 0 -");
    EXPECT_EQ(listing(handle, 10), "readdir -14 null");

    const std::string small = folder.path("small");
    ASSERT_EQ(::mkdir(small.c_str(), 0755), 0);
    writeTextFile(small + "/.hidden", "12345");
    ASSERT_EQ(::symlink("missing", (small + "/dangling").c_str()), 0);
    // An absolute target, read as a path of its own and not below the listed folder.
    ASSERT_EQ(::symlink(big.c_str(), (small + "/absolute").c_str()), 0);
    // Three entries: the dangling link is listed, and "." and ".." are not.
    EXPECT_EQ(listing(openDir(small), 10), "readdir 0 3");
    std::map<std::string, std::string> entries;
    // Folder order is not fixed, so the entries are looked up by name.
    for (uint64_t index = 0; index < recorder->lastListing->count(); ++index) {
        auto* e = queryInterfaceAs<ZVPFileDirEntry>(recorder->lastListing->objectAtIndex(index).get());
        entries[e->name()->stdString()] = std::to_string(e->kind()) + " " + std::to_string(e->size()) + " "
            + (e->hidden() ? "h" : "-") + " " + (e->linkTargetValid() ? "v" : "-") + " "
            + std::to_string(e->linkTargetKind()) + " " + (e->modificationDate() ? "m" : "-");
    }
    EXPECT_EQ(entries[".hidden"], "2 5 h - 0 m");
    // A link's size is the length of its target text, 7 for "missing", and a target that does not
    // exist leaves the target kind at 0.
    EXPECT_EQ(entries["dangling"], "3 7 - - 0 m");
    // The size is again that of the link text; kind 1 is the folder it leads to.
    EXPECT_EQ(entries["absolute"], "3 " + std::to_string(big.size()) + " - v 1 m");
}

std::atomic<uint64_t> gClock { 0 };
uint64_t steppingClock()
{
    // Every look at the clock is 50 ms later: a walk of 100 files takes 5 s.
    return gClock += 50000;
}

TEST_F(FileManagerAsyncTest, StatisticsProgressIsThrottledToTwoSeconds)
{
    const std::string tree = folder.path("tree");
    ASSERT_EQ(::mkdir(tree.c_str(), 0755), 0);
    for (int index = 0; index < 100; ++index)
        writeTextFile(tree + "/" + std::to_string(index), "ab");
    // The clock is replaced before the job starts, so the whole walk is measured with it and no
    // real seconds pass.
    manager->setClock(steppingClock);
    auto job = manager->pathStats(NString::stringWithStdString(tree).get());
    job->onProgress.add(recorder.get(), &Recorder::progress);
    job->onComplete.add(recorder.get(), &Recorder::counted);
    job->start();
    // The number of progress lines is not fixed, so the wait is for the closing "stats " line
    // instead of a count.
    ASSERT_TRUE(pumpUntil([&] { return !recorder->lines.empty() && recorder->lines.back().rfind("stats ", 0) == 0; }));
    // 100 files of two bytes make the 200. Only the start is compared, because the file name after
    // the slash depends on the order of the walk.
    EXPECT_EQ(recorder->lines.back().rfind("stats 0 100 1 0 200 " + tree + "/", 0), 0u) << recorder->lines.back();
    const auto progress = recorder->lines.size() - 1;
    // A walk of about 5 s with 2 s between reports gives two, at roughly 2 s and 4 s; the upper
    // bound leaves room for one more.
    EXPECT_GE(progress, 2u);
    EXPECT_LE(progress, 3u);
}

TEST_F(FileManagerAsyncTest, CreatesDeletesAndMovesWithTheirPaths)
{
    // The parent "a" is missing and the flag is false, so this fails; ten characters are compared,
    // leaving the last digit of the code open. With true, the next call creates the parent too.
    EXPECT_EQ(result(manager->createDir(folder.string("a/b").get(), false)).substr(0, 10), "result -50");
    EXPECT_EQ(result(manager->createDir(folder.string("a/b").get(), true)), "result 0 " + folder.path("a/b"));
    writeTextFile(folder.path("a/b/f"), "x");
    // The outcome of a move carries the source path, not the destination.
    EXPECT_EQ(
        result(manager->moveItem(folder.string("a").get(), folder.string("c").get())), "result 0 " + folder.path("a"));
    EXPECT_EQ(readTextFile(folder.path("c/b/f")), "x");
    // The folder still holds b/f, so the deletion has to take the whole tree.
    EXPECT_EQ(result(manager->deleteItem(folder.string("c").get())), "result 0 " + folder.path("c"));
    EXPECT_FALSE(pathExists(folder.path("c")));
}

// A FIFO's open for reading waits for a writer: the job stays running until the test opens the other end.
class Fifo {
public:
    explicit Fifo(const std::string& path)
        : m_path(path)
    {
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    }
    void release()
    {
        // This open waits for a reader in turn, so it returns once the worker's open has met it.
        m_writer = ::open(m_path.c_str(), O_WRONLY | O_CLOEXEC);
        EXPECT_GE(m_writer, 0);
    }
    ~Fifo()
    {
        if (m_writer >= 0)
            ::close(m_writer);
    }

private:
    std::string m_path;
    int m_writer = -1;
};

TEST_F(FileManagerAsyncTest, CancelledJobsNeverReport)
{
    Fifo fifo(folder.path("fifo"));
    auto running = manager->open(folder.string("fifo").get(), 1, 0);
    running->onComplete.add(recorder.get(), &Recorder::opened);
    running->start();
    // An empty queue means the worker has taken the open and is held by the FIFO. The jobs started
    // next therefore stay queued, and the cancellations meet one running and one waiting job.
    ASSERT_TRUE(pumpUntil([&] { return manager->queuedCount() == 0; }));
    auto queued = manager->createDir(folder.string("never").get(), false);
    queued->onComplete.add(recorder.get(), &Recorder::result);
    queued->start();
    auto after = manager->createDir(folder.string("after").get(), false);
    after->onComplete.add(recorder.get(), &Recorder::result);
    after->start();
    manager->cancel(queued.get());
    // Cancelling the same job twice must not remove another one: "after" is still queued below.
    manager->cancel(queued.get());
    manager->cancel(running.get());
    EXPECT_EQ(manager->queuedCount(), 1u);
    fifo.release();
    // Jobs run in order, so a report from the cancelled open would have been the first line here.
    EXPECT_EQ(wait(1), "result 0 " + folder.path("after"));
    // Gives a late report from a cancelled job time to arrive before the lines are counted.
    NMainThreadLoop::mainRunLoop()->runForInterval(0.05);
    EXPECT_EQ(recorder->lines.size(), 1u);
    EXPECT_FALSE(pathExists(folder.path("never")));
    // The running open finished, but its handle was not kept.
    EXPECT_EQ(manager->handleCount(), 0u);
}

TEST_F(FileManagerAsyncTest, StopWaitsForTheQueueAndLaterJobsNeverRun)
{
    Fifo fifo(folder.path("fifo"));
    auto running = manager->open(folder.string("fifo").get(), 1, 0);
    running->onComplete.add(recorder.get(), &Recorder::opened);
    running->start();
    ASSERT_TRUE(pumpUntil([&] { return manager->queuedCount() == 0; }));
    auto behind = manager->createDir(folder.string("behind").get(), false);
    behind->onComplete.add(recorder.get(), &Recorder::result);
    behind->start();
    std::atomic<bool> stopped { false };
    // stop() blocks until the queue is done, and the queue is held by the FIFO, so it needs a
    // thread of its own while this one opens the other end.
    std::thread stopper([&] {
        manager->stop();
        stopped = true;
    });
    EXPECT_FALSE(stopped);
    fifo.release();
    stopper.join();
    // The loop has not run since the release, so the folder shows that stop() itself waited for
    // the queued job.
    EXPECT_TRUE(pathExists(folder.path("behind")));
    // Outcomes of jobs finished during stop() are still delivered afterwards, in the order of the
    // queue.
    EXPECT_EQ(wait(2), "result 0 " + folder.path("behind"));
    // A FIFO has no size to seek to.
    EXPECT_EQ(recorder->lines[0], "open -1 0 0");
    auto late = manager->createDir(folder.string("late").get(), false);
    late->onComplete.add(recorder.get(), &Recorder::result);
    late->start();
    // Time for a wrongly accepted job to run and report; neither a folder nor a third line may
    // appear.
    NMainThreadLoop::mainRunLoop()->runForInterval(0.05);
    EXPECT_FALSE(pathExists(folder.path("late")));
    EXPECT_EQ(recorder->lines.size(), 2u);
}

} // namespace
