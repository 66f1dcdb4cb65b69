/*
 * Checks a file system watcher whose notifications arrive through a run loop. The fixture makes a
 * scratch folder, a notificator and a listener; a test sets the path, starts the watch, changes
 * files and then runs the main loop, because the listener is called from there. Expected counts
 * add up over a test, since the listener is not reset. The tool tests run the program named by
 * ZVTOOL, read its output through a pipe and are skipped without that variable.
 */
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/io/NFileManager.h"
#include "CvShared/text/NString.h"
#include "CvShared/threads/NMainThreadLoop.h"
#include "CvShared/threads/NSync.h"

namespace {

class Listener final : public NObject {
public:
    void onChange(NString* path, NFSChangeNotificator* notificator)
    {
        // Copies the text, so the record does not depend on how long the path object lives.
        lastPath = path->UTF8String();
        sender = notificator;
        ++calls;
    }
    int calls = 0;
    std::string lastPath;
    NFSChangeNotificator* sender = nullptr;
};

// The first call for a path creates an entry, while later calls merely write to it, and the folder
// tests depend on that difference. One byte is written whatever the text's length. A failed ASSERT
// leaves this function but not the calling test.
void touch(const std::string& path, const char* bytes = "x")
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, bytes, 1), 1);
    close(fd);
}

class NFSChangeNotificatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X characters, so this must be an array and not a
        // literal.
        char pattern[] = "/tmp/zv-watch-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_directory = pattern;
        m_notificator = NClassFactory::create<NFSChangeNotificator>();
        ASSERT_NE(m_notificator, nullptr);
        m_listener = nMake<Listener>();
        m_notificator->listeners().add(m_listener.get(), &Listener::onChange);
    }
    void TearDown() override
    {
        // TearDown also runs after a failed SetUp, when there may be no notificator yet.
        if (m_notificator) {
            m_notificator->stop();
            // m_listener is declared last and so is released before m_notificator; removing it
            // here leaves no target behind in the list.
            m_notificator->listeners().removeTarget(m_listener.get());
        }
        std::string command = "rm -rf '" + m_directory + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }

    // Runs the loop in slices of 10 ms until the total is reached or five seconds pass. A time-out
    // is not reported here, so the caller has to check the count.
    void runMainLoopUntilCalled(int calls)
    {
        double start = NMonotonicSeconds();
        while (m_listener->calls < calls && NMonotonicSeconds() - start < 5)
            NMainThreadLoop::mainRunLoop()->runForInterval(0.01);
    }

    std::string m_directory;
    NSmartPtr<NFSChangeNotificator> m_notificator;
    NSmartPtr<Listener> m_listener;
};

TEST_F(NFSChangeNotificatorTest, ChangesQueuedBeforeAWakeUpNotifyOnce)
{
    m_notificator->setPath(NString::stringWithUTF8String(m_directory.c_str()));
    ASSERT_EQ(m_notificator->start(), 0);
    EXPECT_EQ(m_notificator->start(), 0) << "already watching";
    // Two new files and a rename happen before the loop runs, and must be merged into one call.
    touch(m_directory + "/a");
    touch(m_directory + "/b");
    ASSERT_EQ(rename((m_directory + "/a").c_str(), (m_directory + "/c").c_str()), 0);
    runMainLoopUntilCalled(1);
    // Runs a little longer so that a surplus call would show up in the count.
    NMainThreadLoop::mainRunLoop()->runForInterval(0.05);
    EXPECT_EQ(m_listener->calls, 1);
    // The path reported is the one being watched, not the entry that changed.
    EXPECT_EQ(m_listener->lastPath, m_directory);
    EXPECT_EQ(m_listener->sender, m_notificator.get());

    touch(m_directory + "/d");
    runMainLoopUntilCalled(2);
    EXPECT_EQ(m_listener->calls, 2) << "a later change notifies again";
}

TEST_F(NFSChangeNotificatorTest, WritingAWatchedFileNotifiesAndStopEndsIt)
{
    std::string file = m_directory + "/watched";
    touch(file);
    m_notificator->setPath(NString::stringWithUTF8String(file.c_str()));
    ASSERT_EQ(m_notificator->start(), 0);
    touch(file);
    runMainLoopUntilCalled(1);
    EXPECT_EQ(m_listener->calls, 1);

    m_notificator->stop();
    // A second stop must do no harm.
    m_notificator->stop();
    touch(file);
    // A fixed time, since there is no call to wait for.
    NMainThreadLoop::mainRunLoop()->runForInterval(0.05);
    EXPECT_EQ(m_listener->calls, 1) << "no notification after stop";
}

TEST_F(NFSChangeNotificatorTest, AFolderReportsFilesWrittenInItOnlyWhenAsked)
{
    const std::string file = m_directory + "/entry";
    // Created before the watch starts, so the next touch is a write to an existing entry and not a
    // new one.
    touch(file);
    m_notificator->setPath(NString::stringWithUTF8String(m_directory.c_str()));
    ASSERT_EQ(m_notificator->start(), 0);
    touch(file);
    NMainThreadLoop::mainRunLoop()->runForInterval(0.1);
    EXPECT_EQ(m_listener->calls, 0) << "by default only entries coming, going or renamed count";

    // The setting is changed while stopped, and the watch is then started anew with it.
    m_notificator->stop();
    m_notificator->setReportsWrittenEntries(true);
    ASSERT_EQ(m_notificator->start(), 0);
    touch(file);
    runMainLoopUntilCalled(1);
    EXPECT_EQ(m_listener->calls, 1);
}

TEST_F(NFSChangeNotificatorTest, AMissingPathOrAThreadWithoutLoopCannotBeWatched)
{
    m_notificator->setPath(NString::stringWithUTF8String((m_directory + "/missing").c_str()));
    EXPECT_LT(m_notificator->start(), 0);

    m_notificator->setPath(NString::stringWithUTF8String(m_directory.c_str()));
    int32_t fromOtherThread = 0;
    std::thread other([&] { fromOtherThread = m_notificator->start(); });
    // Joining first makes the result complete before it is read.
    other.join();
    EXPECT_LT(fromOtherThread, 0) << "a plain thread has no run loop";
}

// Reads one line from the tool, waiting at most a minute: a sanitizer build on a loaded machine can
// take seconds to start.
std::string readLine(FILE* stream)
{
    // poll looks at the descriptor and not at text already buffered in the stream, so a line
    // should be read before the next one is provoked. A time-out, an error or the end of the
    // output gives an empty text; otherwise the line keeps its newline.
    pollfd descriptor { fileno(stream), POLLIN, 0 };
    if (poll(&descriptor, 1, 60000) <= 0)
        return "";
    char line[512] = {};
    return std::fgets(line, sizeof line, stream) != nullptr ? line : "";
}

TEST_F(NFSChangeNotificatorTest, ZvtoolWatchPrintsOneLinePerNotification)
{
    const char* tool = std::getenv("ZVTOOL");
    if (tool == nullptr)
        GTEST_SKIP() << "ZVTOOL is not set";
    // The time-out ends the tool if a change went unseen, so that closing the pipe cannot hang.
    std::string command = "timeout 120 " + std::string(tool) + " watch '" + m_directory + "' --count 2";
    FILE* stream = popen(command.c_str(), "r");
    ASSERT_NE(stream, nullptr);
    // Waiting for this line makes sure that the watch is running before the first change.
    EXPECT_EQ(readLine(stream), "watching " + m_directory + "\n");
    touch(m_directory + "/one");
    // Read before the second file is made, or both changes could be merged into one notification
    // and the tool would wait for another.
    EXPECT_EQ(readLine(stream), "changed " + m_directory + "\n");
    touch(m_directory + "/two");
    EXPECT_EQ(readLine(stream), "changed " + m_directory + "\n");
    EXPECT_EQ(pclose(stream), 0);
}

TEST(NIOLoopToolTest, ZvtoolLoopTimerReportsAMeanIntervalNotBelowTheInterval)
{
    const char* tool = std::getenv("ZVTOOL");
    if (tool == nullptr)
        GTEST_SKIP() << "ZVTOOL is not set";
    std::string command = std::string(tool) + " loop timer --interval 0.02 --count 5";
    FILE* stream = popen(command.c_str(), "r");
    ASSERT_NE(stream, nullptr);
    std::string line = readLine(stream);
    EXPECT_EQ(pclose(stream), 0);
    long fired = 0;
    double mean = 0;
    // sscanf returns the number of values it filled, so 2 means that the whole count and the mean
    // were both read.
    ASSERT_EQ(std::sscanf(line.c_str(), "fired %ld times, mean interval %lf s", &fired, &mean), 2) << line;
    EXPECT_EQ(fired, 5);
    // The mean must not fall below the interval asked for; the upper limit of one second leaves
    // room for a slow machine.
    EXPECT_GE(mean, 0.02);
    EXPECT_LT(mean, 1.0);
}

} // namespace
