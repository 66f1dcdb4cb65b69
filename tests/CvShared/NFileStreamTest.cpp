/*
 * Exercises the streams over memory and over files, the byte buffer that writes varints, and the
 * POSIX file handle below the file streams. Memory streams show the exact rules for counts,
 * seeking and the end of data; temporary files show what reaches the disk; pipes show waiting,
 * cancelling and short writes. Optional abilities such as seeking, flushing and truncating are
 * reached through queryInterfaceAs. The end of data is a result code of its own, so a count is
 * only meaningful together with the result.
 */
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

#include "CvShared/core/NData.h"
#include "CvShared/core/posix/NResultPosix.h"
#include "CvShared/io/NDataInputStream.h"
#include "CvShared/io/NDataOutputStream.h"
#include "CvShared/io/NFileInputStream.h"
#include "CvShared/io/NFileOutputStream.h"
#include "CvShared/io/NWriteByteBuffer.h"
#include "CvShared/io/posix/NFileHandlePosix.h"
#include "FilesTestSupport.h"

TEST(NFileStreamTest, DataInputStreamReportsItsEndOnce)
{
    const char text[] = "abcdef";
    auto stream = NDataInputStream::inputStreamWithBytes(text, 6);
    char buffer[4] = {};
    uint64_t count = 0;
    EXPECT_EQ(stream->read(buffer, 4, &count), kNResultOK);
    EXPECT_EQ(count, 4u);
    // Only "ef" is left. A short read is still a success; the end is told by the next call.
    EXPECT_EQ(stream->read(buffer, 4, &count), kNResultOK);
    EXPECT_EQ(count, 2u);
    // 99 is a marker that shows whether the call writes the count. The first report of the end
    // sets it to 0, later ones leave it as it was.
    count = 99;
    EXPECT_EQ(stream->read(buffer, 4, &count), kNResultEOF);
    EXPECT_EQ(count, 0u);
    count = 99;
    EXPECT_EQ(stream->read(buffer, 4, &count), kNResultEOF);
    EXPECT_EQ(count, 99u);
    // A seek back does not clear the end; a new range does.
    EXPECT_EQ(stream->seek(0), kNResultOK);
    EXPECT_EQ(stream->read(buffer, 4, &count), kNResultEOF);
    // A new range resets both the position and the remembered end.
    stream->setBytes(text, 3);
    EXPECT_EQ(stream->read(buffer, 4, &count), kNResultOK);
    EXPECT_EQ(count, 3u);
}

TEST(NFileStreamTest, DataInputStreamSeeking)
{
    NSmartPtr<NData> data = NData::dataWithBytes("0123456789", 10);
    auto stream = NDataInputStream::inputStreamWithData(data);
    MStreamSeeking* seeking = queryInterfaceAs<MStreamSeeking>(stream.get());
    ASSERT_NE(seeking, nullptr);
    EXPECT_EQ(seeking->seek(10), kNResultOK);
    // The position just past the last byte is allowed, anything beyond it is not, and a refused
    // seek leaves the position at 10.
    EXPECT_EQ(seeking->seek(11), kNResultInvalidArguments);
    EXPECT_EQ(seeking->position(), 10);
    EXPECT_EQ(seeking->seek(7), kNResultOK);
    char buffer[8] = {};
    uint64_t count = 0;
    // Three bytes remain after offset 7, exactly what is asked for, so this is a success and not
    // the end.
    EXPECT_EQ(stream->readFully(buffer, 3, &count), kNResultOK);
    EXPECT_EQ(std::string(buffer, 3), "789");
    EXPECT_EQ(seeking->seekToEnd(), 10);
    // Data in memory never has to be waited for, even with the position at the end.
    EXPECT_EQ(stream->waitForData(0), kNResultOK);
}

TEST(NFileStreamTest, DataOutputStreamAppendsWithoutCounting)
{
    NSmartPtr<NMutableData> data = NMutableData::data();
    auto stream = NDataOutputStream::outputStreamWithData(data);
    EXPECT_EQ(stream->write("ab", 2), kNResultOK);
    // A null pointer is accepted when the length is 0.
    EXPECT_EQ(stream->write(nullptr, 0), kNResultOK);
    EXPECT_EQ(stream->write("cd", 2), kNResultOK);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->bytes()), data->length()), "abcd");
    // Four bytes were written, yet the counter stays at 0 for this kind of stream; the length of
    // the data tells the amount.
    EXPECT_EQ(stream->bytesWritten(), 0u);
    EXPECT_EQ(queryInterfaceAs<NOutputStream>(stream.get()), stream.get());
    EXPECT_NE(queryInterfaceAs<MCancellable>(stream.get()), nullptr);
}

TEST(NFileStreamTest, WriteByteBufferWritesTheVarintExamples)
{
    // The sign is folded into the lowest bit: n becomes 2n, and -n becomes 2n - 1. The result is
    // written seven bits at a time, lowest first, with the top bit set on every byte but the last.
    // So -64 becomes 127, one byte 7f, while 64 becomes 128 and needs two, 80 01. The largest
    // values fill ten bytes.
    const struct {
        int64_t value;
        const char* hex;
    } cases[] = {
        { 0, "00" },
        { -1, "01" },
        { 1, "02" },
        { -64, "7f" },
        { 64, "8001" },
        { INT64_MAX, "feffffffffffffffff01" },
        { -INT64_MAX, "fdffffffffffffffff01" },
    };
    for (const auto& c : cases) {
        // A new buffer for each value, so the hex holds the bytes of that value alone.
        auto buffer = nMake<NWriteByteBuffer>();
        EXPECT_EQ(buffer->writeVarint(c.value), kNResultOK);
        std::string hex;
        for (uint64_t i = 0; i < buffer->length(); ++i) {
            char digits[3];
            std::snprintf(digits, sizeof digits, "%02x", buffer->bytes()[i]);
            hex += digits;
        }
        EXPECT_EQ(hex, c.hex) << c.value;
    }
}

TEST(NFileStreamTest, WriteByteBufferSpillsPastTheInlineBlock)
{
    auto buffer = nMake<NWriteByteBuffer>();
    // One byte more than the 2048 that the buffer holds inside itself.
    std::vector<uint8_t> bytes(2049);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7);
    EXPECT_EQ(buffer->appendBytes(bytes.data(), 2000), kNResultOK);
    EXPECT_EQ(buffer->appendBytes(nullptr, 48), kNResultOK); // zeros
    // 2000 bytes and 48 zeros fill the inner block exactly, so nothing has moved yet.
    const uint8_t* inlineBytes = buffer->bytes();
    EXPECT_EQ(buffer->length(), 2048u);
    EXPECT_EQ(buffer->write(bytes.data() + 2048, 1), kNResultOK);
    // The extra byte moves the contents to another block. A pointer taken from bytes() must not be
    // used after more has been written.
    EXPECT_NE(buffer->bytes(), inlineBytes);
    ASSERT_EQ(buffer->length(), 2049u);
    EXPECT_EQ(std::memcmp(buffer->bytes(), bytes.data(), 2000), 0);
    EXPECT_EQ(buffer->bytes()[2047], 0);
    EXPECT_EQ(buffer->bytes()[2048], bytes[2048]);
}

TEST(NFileStreamTest, WriteByteBufferOverAStream)
{
    NSmartPtr<NMutableData> data = NMutableData::data();
    auto target = NDataOutputStream::outputStreamWithData(data);
    auto buffer = NWriteByteBuffer::NWriteByteBufferWithStream(target);
    EXPECT_EQ(buffer->writeVarint(64), kNResultOK);
    EXPECT_EQ(buffer->appendBytes(nullptr, 2), kNResultOK);
    // The varint takes two bytes and the null append adds two zeros; all four reach the target
    // without a flush.
    ASSERT_EQ(data->length(), 4u);
    const uint8_t expected[] = { 0x80, 0x01, 0, 0 };
    EXPECT_EQ(std::memcmp(data->bytes(), expected, 4), 0);
    // Without a target stream, writes succeed and are dropped, and the length stays 0.
    auto nowhere = NWriteByteBuffer::NWriteByteBufferWithStream(nullptr);
    EXPECT_EQ(nowhere->writeVarint(5), kNResultOK);
    EXPECT_EQ(nowhere->length(), 0u);
}

TEST(NFileStreamTest, FileStreamsRoundTripThroughAFile)
{
    TempDirectory directory;
    auto output = NFileOutputStream::outputStreamWithPath(directory.string("a.bin"));
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(output->write("", 0), kNResultOK);
    EXPECT_EQ(output->write("hello world", 11), kNResultOK);
    EXPECT_EQ(output->seek(-1), kNResultFail);
    // The refused seek must leave the position after the eleven bytes written.
    EXPECT_EQ(output->position(), 11);
    EXPECT_EQ(queryInterfaceAs<MOutputStreamFlush>(output.get())->flush(), kNResultOK);
    // Going back overwrites in place, so the file ends as "hello WORLD" with its length unchanged.
    EXPECT_EQ(output->seek(6), kNResultOK);
    EXPECT_EQ(output->write("WORLD", 5), kNResultOK);
    // The writing stream is let go before the file is examined and opened for reading.
    output = nullptr;

    struct stat status;
    ASSERT_EQ(::stat(directory.path("a.bin").c_str(), &status), 0);
    EXPECT_EQ(
        status.st_mode & 0777, 0644u & ~[] {
            // umask can only be read by setting it, so it is set to 0 and put back at once. A mask
            // of 022 leaves 0644, a mask of 077 leaves 0600.
            const mode_t mask = ::umask(0);
            ::umask(mask);
            return mask;
        }());

    auto input = NFileInputStream::inputStreamWithPath(directory.string("a.bin"));
    ASSERT_NE(input, nullptr);
    EXPECT_NE(input->runLoopSource(), nullptr);
    EXPECT_NE(queryInterfaceAs<MRunLoopSourcePoll>(input->runLoopSource().get()), nullptr)
        << "a regular file is always ready: the loop asks it, the poller cannot watch it";
    EXPECT_EQ(input->seek(6), kNResultOK);
    char buffer[16] = {};
    uint64_t count = 0;
    EXPECT_EQ(input->readFully(buffer, 5, &count), kNResultOK);
    EXPECT_EQ(std::string(buffer, 5), "WORLD");
    // The five bytes ended exactly at the end of the file, so the next read reports it at once.
    EXPECT_EQ(input->read(buffer, 5, &count), kNResultEOF);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(input->seekToEnd(), 11);
}

TEST(NFileStreamTest, AFullDiskIsToldWithTheSystemsReasonAndAFileCutBack)
{
    // /dev/full refuses every write as a full disk does.
    auto full = NFileOutputStream::outputStreamWithPath(NSTR("/dev/full"));
    ASSERT_NE(full, nullptr);
    // The negative result carries the errno of the failed write, which reasonText turns back into
    // the system's wording.
    const int32_t result = full->write("frame", 5);
    EXPECT_LT(result, 0);
    EXPECT_EQ(NResultPosix::reasonText(result), "No space left on device");
    EXPECT_EQ(NResultPosix::reasonText(kNResultTimeout), "Timeout") << "a code of no errno keeps its own text";

    TempDirectory directory;
    auto output = NFileOutputStream::outputStreamWithPath(directory.string("cut.bin"));
    ASSERT_NE(output, nullptr);
    ASSERT_EQ(output->write("head and a torn record", 22), kNResultOK);
    // Keeps "head and". The position must move back with the cut; if it stayed at 22, the next
    // write would leave a gap of zeros after offset 8.
    ASSERT_EQ(queryInterfaceAs<MOutputStreamTruncate>(output.get())->truncate(8), kNResultOK);
    EXPECT_EQ(output->write(" end", 4), kNResultOK);
    output = nullptr;
    auto input = NFileInputStream::inputStreamWithPath(directory.string("cut.bin"));
    ASSERT_NE(input, nullptr);
    char buffer[32] = {};
    uint64_t count = 0;
    // 32 bytes are asked for and 12 exist. The result is the end of data, yet the count and the
    // bytes read so far are valid.
    EXPECT_EQ(input->readFully(buffer, sizeof buffer, &count), kNResultEOF);
    EXPECT_EQ(std::string(buffer, count), "head and end");
}

TEST(NFileStreamTest, OpeningMissingFilesFails)
{
    TempDirectory directory;
    EXPECT_EQ(NFileInputStream::inputStreamWithPath(directory.string("missing")), nullptr);
    // The output argument starts with a stream in it, to show that a failed open leaves the
    // caller's pointer alone.
    NSmartPtr<NFileInputStream> untouched = NFileInputStream::inputStream();
    NFileInputStream* before = untouched.get();
    EXPECT_EQ(NFileInputStream::openInputStream(directory.string("missing"), untouched), kNResultFail);
    EXPECT_EQ(untouched.get(), before);
    EXPECT_EQ(NFileInputStream::inputStreamWithFileHandle(nullptr), nullptr);
    EXPECT_EQ(NFileOutputStream::fileOutputStream(nullptr), nullptr);
    EXPECT_EQ(NFileOutputStream::outputStreamWithPath(directory.string("no/such/folder")), nullptr);

    NSmartPtr<NFileHandle> handle;
    // Opening for appending needs an existing file and does not create one; opening for writing
    // does.
    EXPECT_EQ(NFileHandlePosix::openForAppending(directory.string("missing"), handle), kNResultFileNoSuchFile);
    EXPECT_EQ(handle, nullptr);
    EXPECT_FALSE(pathExists(directory.path("missing")));
    EXPECT_EQ(NFileHandlePosix::openForWriting(directory.string("made"), handle), kNResultOK);
    EXPECT_TRUE(pathExists(directory.path("made")));
}

TEST(NFileStreamTest, ReadDataToEndOfFile)
{
    TempDirectory directory;
    writeTextFile(directory.path("f"), "0123456789");
    NSmartPtr<NFileHandlePosix> handle = NFileHandlePosix::handleForReading(directory.string("f"));
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->seekToFileOffset(4), kNResultOK);
    NSmartPtr<NMutableData> rest = handle->readDataToEndOfFile();
    ASSERT_NE(rest, nullptr);
    // Reading starts at the current offset, not at the beginning of the file, and moves the offset
    // to the end.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rest->bytes()), rest->length()), "456789");
    EXPECT_EQ(handle->offsetInFile(), 10);
    // At the end there is null and not empty data, unlike readAll of a stream.
    EXPECT_EQ(handle->readDataToEndOfFile(), nullptr);
    EXPECT_EQ(handle->reserved(), -1);
    EXPECT_EQ(handle->closeFile(), kNResultOK);
    // A second close fails and does no more. Waiting and reading on the closed handle also return
    // errors.
    EXPECT_EQ(handle->closeFile(), kNResultFail);
    EXPECT_EQ(handle->waitForData(0), kNResultNotReady);
    EXPECT_EQ(handle->read(nullptr, 0, nullptr), kNResultFail);
}

TEST(NFileStreamTest, HandleWaitsOnAPipe)
{
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    auto reader = NFileHandlePosix::handleWithDescriptor(ends[0], true);
    auto writer = NFileHandlePosix::handleWithDescriptor(ends[1], true);
    EXPECT_EQ(queryInterfaceAs<MRunLoopSourceNative>(reader.get())->descriptor(), ends[0]);
    // With a time-out of 0 this only looks: the pipe is open but empty, which is a different
    // answer from the end.
    EXPECT_EQ(reader->waitForData(0), kNResultSocketEmpty);
    uint64_t count = 0;
    EXPECT_EQ(writer->write("x", 1, &count), kNResultOK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(reader->waitForData(5), kNResultOK);
    char byte = 0;
    EXPECT_EQ(reader->read(&byte, 1, &count), kNResultOK);
    EXPECT_EQ(byte, 'x');
    EXPECT_EQ(writer->closeFile(), kNResultOK);
    // Closing the only write end is what makes the reader see the end instead of an empty pipe.
    EXPECT_EQ(reader->waitForData(5), kNResultEOF);
    EXPECT_EQ(reader->read(&byte, 1, &count), kNResultEOF);
}

TEST(NFileStreamTest, CancelEndsAWaitFromAnotherThread)
{
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    auto stream = NFileInputStream::inputStreamWithFileHandle(NFileHandlePosix::handleWithDescriptor(ends[0], true));
    auto writer = NFileHandlePosix::handleWithDescriptor(ends[1], true);
    // A limit for the case that the cancel does not work; the wait then ends with another result
    // and the test fails instead of hanging.
    stream->setTimeout(30);
    int32_t result = 0;
    std::thread waiter([&] { result = stream->wait(); });
    // Nothing is ever written: only the cancel can end the wait, well before its time-out.
    stream->cancel();
    // The result is written by the other thread, so it may be read only after the join.
    waiter.join();
    // Cancelled inside the wait, or before it began (the handle is closed then).
    EXPECT_TRUE(result == kNResultCancelled || result == kNResultNotReady) << result;
    EXPECT_EQ(stream->wait(), kNResultNotReady);
}

TEST(NFileStreamTest, WriteLoopsOverShortCounts)
{
    // A pipe takes 64 KiB at a time: a large write needs several write calls.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    auto writer = NFileOutputStream::fileOutputStream(NFileHandlePosix::handleWithDescriptor(ends[1], true));
    auto reader = NFileHandlePosix::handleWithDescriptor(ends[0], true);
    // 1 MiB, sixteen times what the pipe holds.
    std::vector<uint8_t> bytes(1 << 20);
    // Neighbouring bytes differ, so a piece written twice or out of place shows in the comparison.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 31 + 7);
    std::vector<uint8_t> received;
    // Reading has to go on beside the write: once the pipe is full, the writer blocks until
    // somebody empties it.
    std::thread drain([&] {
        uint8_t chunk[4096];
        uint64_t count = 0;
        while (reader->read(chunk, sizeof chunk, &count) == kNResultOK)
            received.insert(received.end(), chunk, chunk + count);
    });
    EXPECT_EQ(writer->write(bytes.data(), bytes.size()), kNResultOK);
    // The close must come before the join, as the reading loop ends only when the pipe reports its
    // end.
    EXPECT_EQ(writer->fileHandle()->closeFile(), kNResultOK);
    drain.join();
    EXPECT_EQ(received, bytes);
}

TEST(NFileStreamTest, ReadAllGathersEverythingOrNothing)
{
    std::string text;
    // Gives "0,1," and so on up to "999,", 3890 bytes in all.
    for (int i = 0; i < 1000; ++i)
        text += std::to_string(i) + ",";
    auto stream = NDataInputStream::inputStreamWithBytes(text.data(), text.size());
    NSmartPtr<NMutableData> all = stream->readAll();
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(all->bytes()), all->length()), text);
    // A stream that is already at its end gives empty data, which is a success; null is kept for
    // failure.
    NSmartPtr<NMutableData> again = stream->readAll();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->length(), 0u);

    // This stream was never given any bytes, so reading it fails instead of giving empty data.
    auto unset = nMake<NDataInputStream>();
    EXPECT_EQ(unset->readAll(), nullptr);
}
