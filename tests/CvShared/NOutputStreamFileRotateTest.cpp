/*
 * Checks how a log stream that rotates by size moves its files: the live file app.log becomes
 * app.log.1, older generations shift up by one, and an empty live file takes its place. A test
 * seeds files in the fixture's temporary directory when it needs a history, opens the stream with
 * a size limit and a generation count, writes, and reads the files back from disk. Seeding has to
 * come before open, because setPath already measures the existing live file.
 */
#include "CvShared/io/NOutputStreamFileRotate.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

#include "CvShared/core/NLogger.h"
#include "CvShared/core/NLoggerOutput.h"
#include "FilesTestSupport.h"

namespace {

class RotateTest : public ::testing::Test {
protected:
    std::string live() const { return m_directory.path("app.log"); }
    std::string generation(int n) const { return live() + "." + std::to_string(n); }
    // A failed setPath is recorded by EXPECT_EQ but does not stop the test, and the stream is
    // returned either way; ASSERT_EQ cannot be used in a function that returns a value.
    NSmartPtr<NOutputStreamFileRotate> open(int64_t maxSize, int64_t maxFiles)
    {
        auto stream = nMake<NOutputStreamFileRotate>();
        EXPECT_EQ(stream->setPath(m_directory.string("app.log"), maxSize, maxFiles), kNResultOK);
        return stream;
    }
    int32_t write(NOutputStreamFileRotate* stream, const std::string& text)
    {
        return stream->write(text.data(), text.size());
    }

    TempDirectory m_directory;
};

} // namespace

TEST_F(RotateTest, RotatesOnlyPastTheLimit)
{
    auto stream = open(10, 5);
    EXPECT_EQ(write(stream, "0123456789"), kNResultOK);
    EXPECT_FALSE(pathExists(generation(1)));
    EXPECT_EQ(stream->currentSize(), 10);
    // The size is compared after the write: 10 bytes equal the limit and stay, the eleventh goes
    // past it. That byte still lands in the old file, so generation 1 holds all 11.
    EXPECT_EQ(write(stream, "x"), kNResultOK);
    EXPECT_EQ(readTextFile(generation(1)), "0123456789x");
    EXPECT_EQ(readTextFile(live()), "");
    EXPECT_EQ(stream->currentSize(), 0);
    EXPECT_EQ(write(stream, "next"), kNResultOK);
    EXPECT_EQ(readTextFile(live()), "next");
}

TEST_F(RotateTest, KeepsTheNumberOfGenerations)
{
    for (int n = 1; n <= 5; ++n)
        writeTextFile(generation(n), "generation " + std::to_string(n));
    auto stream = open(4, 5);
    EXPECT_EQ(write(stream, "live!"), kNResultOK);
    EXPECT_EQ(readTextFile(generation(1)), "live!");
    // Each text moved up one place, so generation 5 now holds "generation 4" and the former fifth
    // text is gone.
    for (int n = 2; n <= 5; ++n)
        EXPECT_EQ(readTextFile(generation(n)), "generation " + std::to_string(n - 1));
    EXPECT_FALSE(pathExists(generation(6)));
    EXPECT_TRUE(pathExists(live()));
    EXPECT_EQ(readTextFile(live()), "");
}

TEST_F(RotateTest, AGapStopsTheShift)
{
    writeTextFile(generation(1), "one");
    writeTextFile(generation(3), "three");
    auto stream = open(2, 5);
    // Generation 2 is free, so moving 1 to 2 makes enough room and 3 can stay where it is.
    EXPECT_EQ(write(stream, "abc"), kNResultOK);
    EXPECT_EQ(readTextFile(generation(1)), "abc");
    EXPECT_EQ(readTextFile(generation(2)), "one");
    EXPECT_EQ(readTextFile(generation(3)), "three");
    EXPECT_FALSE(pathExists(generation(4)));
}

TEST_F(RotateTest, ExistingFileIsAppendedAndCounted)
{
    writeTextFile(live(), "12345");
    auto stream = open(8, 5);
    EXPECT_EQ(stream->currentSize(), 5);
    // 5 bytes found plus 3 written make 8, exactly the limit, so nothing rotates.
    EXPECT_EQ(write(stream, "678"), kNResultOK);
    EXPECT_EQ(readTextFile(live()), "12345678");
    EXPECT_FALSE(pathExists(generation(1)));
}

TEST_F(RotateTest, OversizedFileRotatesAtOnce)
{
    writeTextFile(live(), std::string(20, 'z'));
    // The 20 bytes already exceed the limit of 8, so setPath itself rotates, before any write.
    auto stream = open(8, 5);
    EXPECT_EQ(readTextFile(generation(1)), std::string(20, 'z'));
    EXPECT_EQ(stream->currentSize(), 0);
}

TEST_F(RotateTest, ReopensAfterTheFileVanishes)
{
    auto stream = nMake<NOutputStreamFileRotate>();
    EXPECT_EQ(stream->setPath(m_directory.string("missing-folder/app.log"), 100, 5), kNResultFail);
    EXPECT_EQ(write(stream, "lost"), kNResultFail);
    // The same stream object recovers with a second setPath. The text refused before is not kept
    // for later: the file holds "kept" alone.
    EXPECT_EQ(stream->setPath(m_directory.string("app.log"), 100, 5), kNResultOK);
    EXPECT_EQ(write(stream, "kept"), kNResultOK);
    EXPECT_EQ(readTextFile(live()), "kept");
}

TEST_F(RotateTest, CarriesTheLoggersLines)
{
    auto stream = open(200, 2);
    NSmartPtr<NLoggerOutput> output = NLogger::createStreamOutput(kNLogDebug, stream);
    ASSERT_NE(output, nullptr);
    for (int i = 0; i < 40; ++i) {
        NLogEntry entry;
        entry.level = kNLogInfo;
        entry.tag = "RotateTest";
        entry.format = "a line of the log, long enough to fill the file";
        output->write(entry);
    }
    // Every file holds whole lines; two generations are kept besides the live file.
    for (const std::string& path : { live(), generation(1), generation(2) }) {
        const std::string text = readTextFile(path);
        // A file can pass the limit by its last line only, and the extra 100 bytes leave room for
        // that line.
        EXPECT_LE(text.size(), 200u + 100u) << path;
        EXPECT_TRUE(text.empty() || text.back() == '\n') << path;
        // Generations must have text and the live file must be empty, which holds only if the 40th
        // line is one that causes a rotation. Changing the message, the limit or the line count
        // can upset this.
        EXPECT_NE(generation(1) == path || generation(2) == path, text.empty()) << path;
    }
    EXPECT_FALSE(pathExists(generation(3)));
}

TEST_F(RotateTest, LogFilesAreReadableByTheOwnerOnly)
{
    auto stream = open(4, 5);
    EXPECT_EQ(write(stream, "first"), kNResultOK); // rotates: the live file is made anew
    for (const std::string& path : {live(), generation(1)}) {
        struct stat status {};
        ASSERT_EQ(::stat(path.c_str(), &status), 0) << path;
        EXPECT_EQ(status.st_mode & 0777, 0600u) << path;
    }
}
