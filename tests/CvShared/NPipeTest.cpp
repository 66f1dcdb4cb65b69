/*
 * Exercises a pipe through its two file handles, first within one thread, then between two
 * threads, in a forked child and under a run loop. Closing the write end is what gives the reader
 * its end of data, while closing the read end makes writes fail with the system's error. In the
 * run-loop test PipeReader collects events and bytes, and the test body alternates between writing
 * and running the loop until the expected event has come.
 */
#include "CvShared/threads/NPipe.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "CvShared/core/NSelector.h"
#include "CvShared/core/posix/NResultPosix.h"
#include "CvShared/threads/NRunLoop.h"
#include "CvShared/threads/NSync.h"
#include "CvShared/threads/NThread.h"
#include "CvShared/threads/posix/NPipePosix.h"

namespace {

// Reads until the end of data or a failure; the result of the last read.
int32_t readAll(NFileHandle* handle, std::string& out)
{
    char buffer[4096];
    for (;;) {
        uint64_t count = 0;
        const int32_t result = handle->read(buffer, sizeof buffer, &count);
        // The end of data is a result of its own, so it leaves the loop here as kNResultEOF, and
        // callers can tell it from a real failure.
        if (result != kNResultOK)
            return result;
        out.append(buffer, count);
    }
}

TEST(NPipeTest, RegistryAndCreateBothHandOutAWorkingPipe)
{
    auto viaRegistry = NPipe::create();
    ASSERT_NE(viaRegistry, nullptr);
    EXPECT_STREQ(viaRegistry->className(), "NPipePosix");
    auto direct = NPipePosix::create();
    ASSERT_NE(direct, nullptr);
    // The interface lookup must yield the same address as the plain upcast.
    EXPECT_EQ(queryInterfaceAs<NPipe>(direct.get()), static_cast<NPipe*>(direct.get()));

    for (NPipe* pipe : { viaRegistry.get(), static_cast<NPipe*>(direct.get()) }) {
        auto reader = pipe->readHandle();
        auto writer = pipe->writeHandle();
        ASSERT_NE(reader, nullptr);
        ASSERT_NE(writer, nullptr);
        EXPECT_NE(reader->fileDescriptor(), writer->fileDescriptor());
        uint64_t written = 0;
        ASSERT_EQ(writer->write("hello", 5, &written), kNResultOK);
        EXPECT_EQ(written, 5u);
        char buffer[16] = {};
        uint64_t count = 0;
        ASSERT_EQ(reader->read(buffer, sizeof buffer, &count), kNResultOK);
        EXPECT_EQ(std::string(buffer, count), "hello");
    }
}

TEST(NPipeTest, BytesFromAnotherThreadArriveInOrderThenEndOfData)
{
    auto pipe = NPipe::create();
    ASSERT_NE(pipe, nullptr);
    // Far more than the kernel's pipe buffer, so writer and reader must take turns.
    std::string sent(1 << 20, '\0');
    // The low byte of i * 131 repeats every 256 bytes; i / 4099 adds one more every 4099 bytes, so
    // a lost or swapped block does not look like its neighbour.
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<char>(i * 131 + i / 4099);
    NSmartPtr<NFileHandle> writer = pipe->writeHandle();
    int32_t writeResult = 1;
    uint64_t written = 0;
    // The lambda uses the test's locals by reference, so the thread must be joined before they go
    // out of scope. It closes the writer itself, as readAll would otherwise wait for ever.
    auto thread = NThread::threadWithSelector(NSelector::withFunction([&] {
        writeResult = writer->write(sent.data(), sent.size(), &written);
        (void)writer->closeFile();
    }),
        "PipeWriter", false);
    thread->start();

    auto reader = pipe->readHandle();
    std::string received;
    // Reading has to come before the join: the writer blocks once the pipe is full, and nobody
    // else would empty it.
    EXPECT_EQ(readAll(reader.get(), received), kNResultEOF) << "closing the write end ends the data";
    thread->join();
    EXPECT_EQ(writeResult, kNResultOK);
    EXPECT_EQ(written, sent.size());
    // Compared with == inside EXPECT_TRUE so that a failure prints two sizes instead of two
    // megabytes of data.
    EXPECT_TRUE(received == sent) << "received " << received.size() << " of " << sent.size() << " bytes";
    EXPECT_EQ(reader->waitForData(1.0), kNResultEOF) << "a hung-up pipe reports the end, not a time-out";
}

TEST(NPipeTest, WriteAfterTheReaderIsGoneFailsAndTheProcessGoesOn)
{
    auto pipe = NPipePosix::create();
    ASSERT_NE(pipe, nullptr);
    auto writer = pipe->writeHandle();
    ASSERT_EQ(pipe->readHandle()->closeFile(), kNResultOK);
    const int32_t brokenPipe = NResultPosix::fromErrno(EPIPE);
    // Preset to a value that is neither 0 nor 4, to show that a failing write sets the count too.
    uint64_t written = 77;
    EXPECT_EQ(writer->write("lost", 4, &written), brokenPipe) << "the system's reason, not a bare failure";
    EXPECT_EQ(written, 0u) << "what went before the failure";
    EXPECT_EQ(writer->write("again", 5, nullptr), brokenPipe) << "still alive after the second broken write";
}

TEST(NPipeTest, BrokenPipeWriteFailsEvenWhenTheSignalWasBackAtItsDefault)
{
    // A child process keeps the changed signal handling, and a possible death by SIGPIPE, away
    // from the other tests. It leaves through _exit, which skips the exit handlers and stream
    // buffers copied from the parent: 0 means the write gave EPIPE, 1 another result, 2 a failed
    // setup.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGPIPE, SIG_DFL);
        auto pipe = NPipePosix::create();
        if (pipe == nullptr || pipe->readHandle()->closeFile() != kNResultOK)
            _exit(2);
        _exit(pipe->writeHandle()->write("lost", 4, nullptr) == NResultPosix::fromErrno(EPIPE) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Comes before the exit status is read, since WEXITSTATUS has a meaning only for a child that
    // exited normally.
    ASSERT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(NPipeTest, BothEndsAreCloseOnExecAndClosedWithThePipe)
{
    int readDescriptor = -1;
    int writeDescriptor = -1;
    {
        // The one lasting reference to the pipe; the handles below are temporaries, so only the
        // descriptor numbers outlive this scope.
        auto pipe = NPipe::create();
        ASSERT_NE(pipe, nullptr);
        readDescriptor = pipe->readHandle()->fileDescriptor();
        writeDescriptor = pipe->writeHandle()->fileDescriptor();
        for (int descriptor : { readDescriptor, writeDescriptor }) {
            const int flags = fcntl(descriptor, F_GETFD);
            ASSERT_GE(flags, 0);
            EXPECT_NE(flags & FD_CLOEXEC, 0) << "descriptor " << descriptor;
        }
    }
    // The kernel hands out freed descriptor numbers again, so nothing may open a file between the
    // end of the scope and this check.
    for (int descriptor : { readDescriptor, writeDescriptor })
        EXPECT_EQ(fcntl(descriptor, F_GETFD), -1) << "descriptor " << descriptor << " outlived its pipe";
}

// Notes the event bits the loop reports and drains the pipe, so that a level-triggered loop
// reports only what is new.
class PipeReader final : public NObject {
    N_CLASS_NAME(PipeReader)
public:
    N_QUERY_INTERFACE(NObject)

    PipeReader(NRunLoop* loop, NFileHandle* handle)
        : m_loop(loop)
        , m_handle(handle)
    {
    }

    // One call can carry both bits, so the data is read before the source is removed. Each call
    // takes at most 64 bytes.
    void onEvent(MRunLoopSource* source, int32_t bits)
    {
        events.push_back(bits);
        if (bits & kNRunLoopEventRead) {
            char buffer[64];
            uint64_t count = 0;
            // At a hang-up with nothing left the read does not return kNResultOK, and received
            // stays as it is.
            if (m_handle->read(buffer, sizeof buffer, &count) == kNResultOK)
                received.append(buffer, count);
        }
        if (bits & kNRunLoopEventEnd) {
            // A hung-up pipe stays readable, so a source left in the loop would be reported again
            // on every turn.
            EXPECT_EQ(m_loop->removeSource(source, kNRunLoopKindRead), kNResultOK);
        }
    }

    std::vector<int32_t> events;
    std::string received;

private:
    // Neither pointer is owned: the loop and the handle must outlive this object, which is why the
    // test declares them first.
    NRunLoop* m_loop;
    NFileHandle* m_handle;
};

TEST(NPipeTest, RunLoopReportsReadThenEndOfStreamOnTheReadEnd)
{
    auto loop = NRunLoop::create();
    ASSERT_NE(loop, nullptr);
    auto pipe = NPipe::create();
    ASSERT_NE(pipe, nullptr);
    auto readHandle = pipe->readHandle();
    auto writeHandle = pipe->writeHandle();
    auto* source = queryInterfaceAs<MRunLoopSource>(readHandle.get());
    ASSERT_NE(source, nullptr) << "a pipe end is a run-loop source";
    auto reader = nMake<PipeReader>(loop.get(), readHandle.get());
    ASSERT_EQ(loop->addSource(source, NSelectorMake(reader.get(), &PipeReader::onEvent), kNRunLoopKindRead, "pipe"),
        kNResultOK);
    // Runs the loop in slices of 0.05 seconds and tests the condition between them. After 5
    // seconds it gives up, so a missing event fails an expectation instead of hanging the test.
    auto runUntil = [&](auto condition) {
        const double start = NMonotonicSeconds();
        while (!condition() && NMonotonicSeconds() - start < 5)
            loop->runForInterval(0.05);
    };

    uint64_t written = 0;
    ASSERT_EQ(writeHandle->write("ping", 4, &written), kNResultOK);
    runUntil([&] { return reader->received.size() >= 4; });
    EXPECT_EQ(reader->received, "ping");
    ASSERT_FALSE(reader->events.empty());
    EXPECT_EQ(reader->events.front(), kNRunLoopEventRead) << "data without a hang-up is a plain read";

    ASSERT_EQ(writeHandle->closeFile(), kNResultOK);
    runUntil([&] { return !reader->events.empty() && (reader->events.back() & kNRunLoopEventEnd) != 0; });
    ASSERT_FALSE(reader->events.empty());
    EXPECT_EQ(reader->events.back(), kNRunLoopEventRead | kNRunLoopEventEnd);
    // Writing i + 1 < size() leaves out the last event and avoids the wrap-around that size() - 1
    // would have on an empty vector.
    for (size_t i = 0; i + 1 < reader->events.size(); ++i)
        EXPECT_EQ(reader->events[i] & kNRunLoopEventEnd, 0) << "end of stream is reported last, once";
    EXPECT_EQ(loop->sourceCount(), 0u);
}

} // namespace
