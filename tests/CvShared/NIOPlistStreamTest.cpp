/*
 * Checks the framing that carries property lists over a byte stream: a four-byte little-endian
 * length followed by a binary body. The first group calls the static functions on in-memory
 * streams, where results come back directly. The second group runs a stream object on a run loop
 * with a socket pair, where the test plays the peer and results reach a recorder through
 * selectors, from the loop and not from inside the call. There, one request yields one message, so
 * a test asks, runs the loop until the recorder has enough entries, and then compares canonical
 * texts. The last case exchanges frames with a Python script in both directions.
 */
#include "CvShared/io/NIOPlistStream.h"

#include <cstring>
#include <deque>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "CvShared/core/NLogger.h"
#include "CvShared/io/NStream.h"
#include "CvShared/text/NPropertyListWriter.h"
#include "IOStreamTestSupport.h"
#include "PlistTestSupport.h"

using plisttest::canonical;

namespace {

// Delivers the bytes in the chunks given, one chunk (or what is left of it) per read, as a socket
// hands over what one packet brought.
class ChunkedInputStream final : public NInputStream {
public:
    explicit ChunkedInputStream(std::deque<std::string> chunks)
        : m_chunks(std::move(chunks))
    {
    }

    // Never reports a timeout: there is either data at hand or the end of the stream, so a reader
    // cannot stall on this stream.
    int32_t waitForData(double) override { return m_chunks.empty() ? kNResultEOF : kNResultOK; }
    int32_t read(void* buffer, uint64_t length, uint64_t* outCount) override
    {
        if (m_chunks.empty())
            return kNResultEOF;
        std::string& chunk = m_chunks.front();
        // A read never crosses a chunk border. With a chunk of 9 bytes, a request for 4 takes 4
        // and leaves 5, and a following request for 10 gets just those 5.
        uint64_t count = std::min<uint64_t>(length, chunk.size());
        std::memcpy(buffer, chunk.data(), count);
        chunk.erase(0, count);
        // An emptied chunk is removed at once, so an empty queue is the one sign of the end of the
        // stream.
        if (chunk.empty())
            m_chunks.pop_front();
        if (outCount != nullptr)
            *outCount = count;
        return kNResultOK;
    }
    // Lets a test see how far a reader got: a chunk counts until its last byte is taken.
    size_t chunksLeft() const { return m_chunks.size(); }

private:
    std::deque<std::string> m_chunks;
};

// Takes whatever it is given in one go and keeps it in m_bytes, so a test can compare the exact
// bytes, with no partial writes or failures to consider.
class StringOutputStream final : public NOutputStream {
public:
    int32_t write(const void* bytes, uint64_t length) override
    {
        m_bytes.append(static_cast<const char*>(bytes), length);
        return kNResultOK;
    }
    std::string m_bytes;
};

std::string frame(const NObject* object)
{
    // A null result from messageData() becomes an empty string here, which stays distinct from the
    // four zero bytes that a null object yields.
    NSmartPtr<NMutableData> data = NIOPlistStream::messageData(object);
    return data == nullptr ? std::string() : data->stdString();
}

NSmartPtr<NObject> message(const char* key, int value)
{
    // The value comes first and the key second, so message("first", 1) is a dictionary with the
    // single entry first = 1.
    return NDictionary::dictionaryWithObject(NNumber::numberWithInt(value), NString::stringWithUTF8String(key));
}

} // namespace

TEST(NIOPlistStreamTest, FramesWithALittleEndianLength)
{
    // The explicit size is needed because a string built from the bare literal would end at its
    // first zero byte.
    EXPECT_EQ(frame(nullptr), std::string("\0\0\0\0", 4));

    NSmartPtr<NObject> object = message("protodata", 1);
    std::string framed = frame(object);
    NSmartPtr<NMutableData> body = NPropertyListWriter::binaryData(object);
    ASSERT_EQ(framed.size(), body->length() + 4);
    EXPECT_EQ(NIOPlistStream::messageLength(reinterpret_cast<const uint8_t*>(framed.data())), body->length());
    // One byte can equal the whole length only because this body is shorter than 256 bytes; a
    // larger sample message would break this check.
    EXPECT_EQ(uint8_t(framed[0]), body->length());
    EXPECT_EQ(framed.substr(4), body->stdString());

    const uint8_t five[] = { 0x05, 0x00, 0x00, 0x00 };
    EXPECT_EQ(NIOPlistStream::messageLength(five), 5u);
    // The lowest byte comes first, so 01 02 03 84 reads as 0x84030201. The top byte has its high
    // bit set, which would expose a signed conversion on the way.
    const uint8_t large[] = { 0x01, 0x02, 0x03, 0x84 };
    EXPECT_EQ(NIOPlistStream::messageLength(large), 0x84030201u);

    NSmartPtr<StringOutputStream> out = nMake<StringOutputStream>();
    EXPECT_EQ(NIOPlistStream::writeMessage(out, object), kNResultOK);
    EXPECT_EQ(NIOPlistStream::writeMessage(out, nullptr), kNResultOK);
    // Both writes went to the same stream, so this also shows that frames follow each other
    // without a separator.
    EXPECT_EQ(out->m_bytes, framed + std::string("\0\0\0\0", 4));
}

TEST(NIOPlistStreamTest, TwoMessagesInOneReadArriveAsTwoMessages)
{
    // Both frames sit in one chunk, so a reader that took more than its own frame would swallow
    // the start of the second.
    NSmartPtr<ChunkedInputStream> in = nMake<ChunkedInputStream>(
        std::deque<std::string> { frame(message("first", 1)) + frame(message("second", 2)) });
    NSmartPtr<NObject> object;
    ASSERT_EQ(NIOPlistStream::readMessage(in, object), kNResultOK);
    EXPECT_EQ(canonical(object), canonical(message("first", 1)));
    ASSERT_EQ(NIOPlistStream::readMessage(in, object), kNResultOK);
    EXPECT_EQ(canonical(object), canonical(message("second", 2)));
    EXPECT_EQ(NIOPlistStream::readMessage(in, object), kNResultEOF);
    // The variable still held the second message before this call, so null here shows that a
    // failed read clears it.
    EXPECT_EQ(object, nullptr);
}

TEST(NIOPlistStreamTest, AMessageSplitOverManyReadsArrivesWhole)
{
    std::string framed = frame(message("split", 3));
    std::deque<std::string> chunks;
    // One byte per chunk means that a single read returns at most one byte, so both the length and
    // the body have to be put together from many reads.
    for (char byte : framed)
        chunks.emplace_back(1, byte);
    NSmartPtr<ChunkedInputStream> in = nMake<ChunkedInputStream>(chunks);
    NSmartPtr<NObject> object;
    ASSERT_EQ(NIOPlistStream::readMessage(in, object), kNResultOK);
    EXPECT_EQ(canonical(object), canonical(message("split", 3)));
}

TEST(NIOPlistStreamTest, BadBodiesFailButTheStreamStaysUsable)
{
    // The announced length of 5 matches "hello" exactly: the framing is right and only the content
    // is wrong. Both bad frames must be consumed in full, 9 and then 4 bytes, for the third read
    // to start on a length.
    std::string notAPlist = std::string("\x05\0\0\0", 4) + "hello";
    std::string empty("\0\0\0\0", 4);
    NSmartPtr<ChunkedInputStream> in
        = nMake<ChunkedInputStream>(std::deque<std::string> { notAPlist + empty + frame(message("next", 4)) });
    NSmartPtr<NObject> object;
    EXPECT_EQ(NIOPlistStream::readMessage(in, object), kNResultFail);
    EXPECT_EQ(NIOPlistStream::readMessage(in, object), kNResultFail);
    ASSERT_EQ(NIOPlistStream::readMessage(in, object), kNResultOK);
    EXPECT_EQ(canonical(object), canonical(message("next", 4)));
}

TEST(NIOPlistStreamTest, OversizedAndCutMessagesAreReported)
{
    // A hostile length is refused before anything is buffered.
    NSmartPtr<ChunkedInputStream> huge
        = nMake<ChunkedInputStream>(std::deque<std::string> { std::string("\xFF\xFF\xFF\xFF", 4) + "rest" });
    NSmartPtr<NObject> object;
    EXPECT_EQ(NIOPlistStream::readMessage(huge, object), kNResultFail);
    // Only the four length bytes were taken; "rest" is still in the chunk, which is why one chunk
    // is left.
    EXPECT_EQ(huge->chunksLeft(), 1u);

    std::string framed = frame(message("limit", 5));
    uint64_t bodyLength = framed.size() - 4;
    NSmartPtr<ChunkedInputStream> limited = nMake<ChunkedInputStream>(std::deque<std::string> { framed });
    // The bound is one byte below the real body length, the closest value that still has to be
    // refused.
    EXPECT_EQ(NIOPlistStream::readMessage(limited, object, bodyLength - 1), kNResultFail);

    // Here the length is complete and the body lacks its last three bytes; the next case stops
    // halfway through the length. Both count as the end of the stream and not as a bad message.
    NSmartPtr<ChunkedInputStream> cut
        = nMake<ChunkedInputStream>(std::deque<std::string> { framed.substr(0, framed.size() - 3) });
    EXPECT_EQ(NIOPlistStream::readMessage(cut, object), kNResultEOF);
    NSmartPtr<ChunkedInputStream> cutHeader
        = nMake<ChunkedInputStream>(std::deque<std::string> { framed.substr(0, 2) });
    EXPECT_EQ(NIOPlistStream::readMessage(cutHeader, object), kNResultEOF);
}

namespace {

// Records what a plist stream delivers: each message as its canonical text ("n" for none) with its
// result, and each sent result. Can ask for the next message from inside the callback.
class MessageRecorder final : public NObject {
    N_CLASS_NAME(MessageRecorder)
public:
    N_QUERY_INTERFACE(NObject)

    void received(NIOPlistStream* stream, NObject* object, int32_t result)
    {
        m_messages.push_back(canonical(object));
        m_results.push_back(result);
        // Counts down before asking again, so the chain of requests ends by itself. The request is
        // made while the previous callback is still running, which the stream has to accept.
        if (m_readAgain > 0) {
            --m_readAgain;
            stream->readMessage(NSelectorMake(this, &MessageRecorder::received));
        }
    }
    void sent(NIOPlistStream*, int32_t result) { m_sent.push_back(result); }

    std::vector<std::string> m_messages;
    std::vector<int32_t> m_results;
    std::vector<int32_t> m_sent;
    // How many more messages the callback asks for by itself. Receiving n messages from one
    // outside request takes n - 1.
    int m_readAgain = 0;
};

class NIOPlistStreamLoopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(m_loop, nullptr);
        ASSERT_GE(m_pair.peer, 0);
        m_stream = NIOPlistStream::create(m_loop, m_pair.input, m_pair.output, "plist");
        ASSERT_NE(m_stream, nullptr);
        EXPECT_EQ(m_stream->maxMessageLength(), NIOPlistStream::kMaxMessageLength);
    }
    void TearDown() override
    {
        // Releasing the stream must withdraw its sources from the loop. The loop is still alive
        // here, so the check covers every test of this fixture, whatever state it left the stream
        // in.
        m_stream = nullptr;
        EXPECT_EQ(m_loop->sourceCount(), 0u);
    }

    void readMessage() { m_stream->readMessage(NSelectorMake(m_recorder.get(), &MessageRecorder::received)); }
    bool runUntilMessages(size_t count)
    {
        // The recorder is not emptied between waits, so count is the total since the test began:
        // the second wait of a test asks for 2, not 1.
        return iotest::runUntil(m_loop, [&] { return m_recorder->m_messages.size() >= count; });
    }
    bool runUntilSent(size_t count)
    {
        return iotest::runUntil(m_loop, [&] { return m_recorder->m_sent.size() >= count; });
    }

    // The loop and the sockets are declared before m_stream, so they are destroyed after it.
    NSmartPtr<NRunLoop> m_loop = NRunLoop::create();
    iotest::SocketPair m_pair;
    NSmartPtr<MessageRecorder> m_recorder = nMake<MessageRecorder>();
    NSmartPtr<NIOPlistStream> m_stream;
};

// Ends each text with a newline, the last one too, to match output printed line by line.
std::string lines(const std::vector<std::string>& texts)
{
    std::string all;
    for (const std::string& text : texts)
        all += text + "\n";
    return all;
}

} // namespace

TEST_F(NIOPlistStreamLoopTest, ABadBodyFailsAndTheNextReadTakesTheNextFrame)
{
    // 05 00 00 00 announces five bytes: exactly "hello" is taken, so the frame after it is intact.
    ASSERT_TRUE(iotest::sendAll(m_pair.peer, std::string("\x05\0\0\0", 4) + "hello" + frame(message("next", 4))));
    readMessage();
    EXPECT_TRUE(m_recorder->m_messages.empty()) << "never inside the call";
    ASSERT_TRUE(runUntilMessages(1));
    EXPECT_EQ(m_recorder->m_messages[0], "n");
    EXPECT_EQ(m_recorder->m_results[0], kNResultFail);

    readMessage();
    ASSERT_TRUE(runUntilMessages(2));
    EXPECT_EQ(m_recorder->m_messages[1], canonical(message("next", 4)));
    EXPECT_EQ(m_recorder->m_results[1], kNResultOK);
}

TEST_F(NIOPlistStreamLoopTest, TwoMessagesInOnePacketAreDeliveredOneByOne)
{
    ASSERT_TRUE(iotest::sendAll(m_pair.peer, frame(message("first", 1)) + frame(message("second", 2))));
    readMessage();
    ASSERT_TRUE(runUntilMessages(1));
    // Further passes without a request give an unwanted second delivery the chance to show up.
    iotest::runPasses(m_loop);
    ASSERT_EQ(m_recorder->m_messages.size(), 1u) << "one message per request";
    EXPECT_EQ(m_recorder->m_messages[0], canonical(message("first", 1)));

    // Asked for from inside the callback, as owners do; nothing more arrives meanwhile.
    m_recorder->m_readAgain = 1;
    readMessage();
    ASSERT_TRUE(runUntilMessages(2));
    EXPECT_EQ(m_recorder->m_messages[1], canonical(message("second", 2)));
    EXPECT_EQ(m_recorder->m_results[1], kNResultOK);
    // The request made from the callback waits until the peer closes.
    iotest::runPasses(m_loop);
    EXPECT_EQ(m_recorder->m_messages.size(), 2u);
    // The request left over from the callback has had no data to complete it; closing the peer
    // ends it with kNResultEOF and no object.
    m_pair.closePeer();
    ASSERT_TRUE(runUntilMessages(3));
    EXPECT_EQ(m_recorder->m_messages[2], "n");
    EXPECT_EQ(m_recorder->m_results[2], kNResultEOF);
}

TEST_F(NIOPlistStreamLoopTest, AMessageWithoutAnObjectIsFourZeroBytesAndReadsAsAFailure)
{
    m_stream->writeMessage(nullptr, NSelectorMake(m_recorder.get(), &MessageRecorder::sent));
    EXPECT_TRUE(m_recorder->m_sent.empty()) << "never inside the call";
    ASSERT_TRUE(runUntilSent(1));
    EXPECT_EQ(m_recorder->m_sent[0], kNResultOK);
    EXPECT_EQ(iotest::receiveAvailable(m_pair.peer), std::string("\0\0\0\0", 4));

    // The empty body completes at once, without waiting for bytes that may never come.
    ASSERT_TRUE(iotest::sendAll(m_pair.peer, std::string("\0\0\0\0", 4)));
    readMessage();
    ASSERT_TRUE(runUntilMessages(1));
    EXPECT_EQ(m_recorder->m_messages[0], "n");
    EXPECT_EQ(m_recorder->m_results[0], kNResultFail);
}

TEST_F(NIOPlistStreamLoopTest, AnObjectThatIsNoPropertyListFailsFromTheLoopAndSendsNothing)
{
    // The recorder is an NObject but no property list type, so it cannot be turned into a body.
    // The failure arrives through the selector, as a success would, and the peer must not see even
    // a length.
    m_stream->writeMessage(m_recorder.get(), NSelectorMake(m_recorder.get(), &MessageRecorder::sent));
    EXPECT_TRUE(m_recorder->m_sent.empty()) << "never inside the call";
    ASSERT_TRUE(runUntilSent(1));
    EXPECT_EQ(m_recorder->m_sent[0], kNResultFail);
    EXPECT_EQ(iotest::receiveAvailable(m_pair.peer), "");
}

TEST_F(NIOPlistStreamLoopTest, ALengthAboveTheBoundIsCorruptedAndStopsTheStream)
{
    NSmartPtr<NLogger> logger = NLogger::shared();
    // Keeps log lines in memory so that the report can be searched below. The logger is shared, so
    // the test switches this off again at its end.
    logger->setMemoryOutput(100);
    const uint64_t tooLong = NIOPlistStream::kMaxMessageLength + 1;
    std::string header;
    // Writes the lowest byte first: 0x01020304 would become 04 03 02 01. The loop keeps only 32
    // bits, so the value has to fit into four bytes.
    for (int i = 0; i < 4; ++i)
        header.push_back(char(tooLong >> (8 * i)));
    ASSERT_TRUE(iotest::sendAll(m_pair.peer, header + "body"));
    readMessage();
    // Leaves a write outstanding as well, so the stream has to stop with work under way in both
    // directions.
    m_stream->writeMessage(message("pending", 1), NSelectorMake(m_recorder.get(), &MessageRecorder::sent));
    ASSERT_TRUE(runUntilMessages(1));
    EXPECT_EQ(m_recorder->m_messages[0], "n");
    EXPECT_EQ(m_recorder->m_results[0], kNResultFail);
    EXPECT_EQ(m_loop->sourceCount(), 0u) << "the stream is stopped";

    bool logged = false;
    NSmartPtr<NArray> entries = logger->memoryLines();
    for (uint64_t i = 0; entries != nullptr && i < entries->count(); ++i) {
        std::string line = entries->objectAtIndex(i)->description()->UTF8String();
        // Both words must stand in the same line, and one such line among all the entries is
        // enough.
        logged |= line.find("NIOPlistStream") != std::string::npos && line.find("corrupted") != std::string::npos;
    }
    EXPECT_TRUE(logged);
    logger->setMemoryOutput(0);
}

TEST_F(NIOPlistStreamLoopTest, APeerClosingInsideTheLengthEndsTheReadWithEOF)
{
    ASSERT_TRUE(iotest::sendAll(m_pair.peer, std::string("\x10\0", 2)));
    readMessage();
    // Lets the loop take the two length bytes before the peer closes, so that the end of the
    // stream meets a half-read length.
    iotest::runPasses(m_loop);
    m_pair.closePeer();
    ASSERT_TRUE(runUntilMessages(1));
    EXPECT_EQ(m_recorder->m_messages[0], "n");
    EXPECT_EQ(m_recorder->m_results[0], kNResultEOF);
}

TEST_F(NIOPlistStreamLoopTest, StopAndReleaseDropTheCallbacks)
{
    readMessage();
    m_stream->writeMessage(message("dropped", 1), NSelectorMake(m_recorder.get(), &MessageRecorder::sent));
    m_stream->stop();
    // A complete frame that would have satisfied the read request, had stop() not dropped it.
    ASSERT_TRUE(iotest::sendAll(m_pair.peer, frame(message("late", 1))));
    iotest::runPasses(m_loop);
    EXPECT_TRUE(m_recorder->m_messages.empty());
    EXPECT_TRUE(m_recorder->m_sent.empty());

    // This request is made on a stream that is already stopped, and releasing the stream right
    // after it must drop its callback too.
    readMessage();
    m_stream = nullptr;
    EXPECT_EQ(m_loop->sourceCount(), 0u);
    iotest::runPasses(m_loop);
    EXPECT_TRUE(m_recorder->m_messages.empty());
}

TEST_F(NIOPlistStreamLoopTest, PythonReadsTheFramesWeWriteAndWeReadTheFramesItWrites)
{
    plisttest::ScratchDirectory scratch("zv-plist-messages");
    // Falls back to the current directory if the variable is not set, so the script is then found
    // only when the test runs from the source root.
    const std::string script = std::string(std::getenv("ZV_SOURCE_DIR") != nullptr ? std::getenv("ZV_SOURCE_DIR") : ".")
        + "/tests/CvShared/plist_message_interop.py";

    // Ours to Python: a few trees of every kind, one message without an object among them.
    std::vector<NSmartPtr<NObject>> objects;
    // The fixed seed yields the same sequence of trees in each run, so a failure can be repeated.
    plisttest::TreeGenerator generator(20261217, false);
    for (int i = 0; i < 12; ++i)
        objects.push_back(i == 5 ? nullptr : generator.tree());
    std::vector<std::string> expected;
    for (const NSmartPtr<NObject>& object : objects) {
        m_stream->writeMessage(object, NSelectorMake(m_recorder.get(), &MessageRecorder::sent));
        expected.push_back(object == nullptr ? "none" : canonical(object));
    }
    std::string written;
    ASSERT_TRUE(iotest::runUntil(m_loop, [&] {
        // Empties the peer's side while the loop is running; otherwise a full socket buffer could
        // hold up the writes and the result would not come.
        written += iotest::receiveAvailable(m_pair.peer);
        return !m_recorder->m_sent.empty();
    }));
    written += iotest::receiveAvailable(m_pair.peer);
    // Twelve messages were written, yet exactly one result is expected for them, so a caller must
    // not count results to learn how many messages went out.
    EXPECT_EQ(m_recorder->m_sent, std::vector<int32_t> { kNResultOK });
    plisttest::writeFile(scratch.path() / "ours.frames", written);
    std::string output;
    ASSERT_EQ(plisttest::runCommand(
                  "python3 " + script + " read-frames " + (scratch.path() / "ours.frames").string(), output),
        0)
        << output;
    EXPECT_EQ(output, lines(expected));

    // Python's to ours.
    ASSERT_EQ(plisttest::runCommand(
                  "python3 " + script + " write-frames " + (scratch.path() / "theirs.frames").string(), output),
        0)
        << output;
    std::vector<std::string> theirs;
    std::istringstream in(output);
    // The script prints "none" for a frame without an object, while the recorder notes a null
    // object as "n", so the text is translated before the comparison.
    for (std::string line; std::getline(in, line);)
        theirs.push_back(line == "none" ? "n" : line);
    ASSERT_TRUE(iotest::sendAll(m_pair.peer, plisttest::readFile(scratch.path() / "theirs.frames")));
    // The call below asks for the first message and the callback for the others: three lines would
    // need a value of 2. The size is converted to int first, so the subtraction is signed.
    m_recorder->m_readAgain = int(theirs.size()) - 1;
    readMessage();
    ASSERT_TRUE(runUntilMessages(theirs.size()));
    EXPECT_EQ(m_recorder->m_messages, theirs);
    // A frame without an object reads as a failure, but the reading goes on after it, so results
    // have to match message by message.
    for (size_t i = 0; i < theirs.size(); ++i)
        EXPECT_EQ(m_recorder->m_results[i], theirs[i] == "n" ? kNResultFail : kNResultOK) << i;
}
