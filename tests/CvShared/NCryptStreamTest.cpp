/*
 * Tests a pair of streams that encrypt on write and decrypt on read. On the wire there is one
 * 16-byte lead block, then frames made of a two-byte big-endian length, the payload and padding up
 * to a multiple of 16, all encrypted as a single AES-128-CBC chain. Writer collects the encrypted
 * bytes in memory, and readerOver and readAll decrypt them again from a source that hands them out
 * in pieces. Other tests exchange data with openssl and Python in both directions, and the last
 * ones write asynchronously to a socket pair driven by a run loop. A key must be set before either
 * stream can be used.
 */
#include "CvShared/io/NCryptStream.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "CryptoInterop.h"
#include "CryptoTestStreams.h"
#include "CvShared/core/NData.h"
#include "IOStreamTestSupport.h"

namespace {

// 18 bytes long on purpose: the openssl tests use the first 16 as the key, so a longer key must be
// accepted and its tail ignored.
const std::string kKey = interop::unhex("000102030405060708090a0b0c0d0e0f1011");

NSmartPtr<NData> keyData()
{
    return NData::dataWithBytes(kKey.data(), kKey.size());
}

struct Writer {
    // Declared before stream because stream's initializer uses it, and members are initialized in
    // order of declaration.
    NSmartPtr<test::CollectingOutputStream> sink = nMake<test::CollectingOutputStream>();
    NSmartPtr<NCryptOutputStream> stream = nMake<NCryptOutputStream>(sink.get());
    Writer() { EXPECT_EQ(stream->setKey(keyData()), 0); }
};

// Reads everything the stream yields until the source ends; -102 means "ask again".
std::string readAll(NCryptInputStream* stream, uint64_t bufferSize, int32_t* last)
{
    std::string plain;
    std::string buffer(bufferSize, '\0');
    // The limit ends the loop if the stream keeps asking for another try. *last is then 0, which
    // none of the callers expects, so the test fails instead of hanging.
    for (int guard = 0; guard < 10000000; ++guard) {
        uint64_t count = 0;
        int32_t result = stream->read(buffer.data(), buffer.size(), &count);
        // Appended before the result is examined, so bytes delivered together with an error or an
        // end are kept.
        plain.append(buffer.data(), count);
        if (result != 0 && result != kNResultSocketEmpty) {
            *last = result;
            return plain;
        }
    }
    *last = 0;
    return plain;
}

NSmartPtr<NCryptInputStream> readerOver(test::ChunkedInputStream* source)
{
    auto reader = nMake<NCryptInputStream>(source);
    EXPECT_EQ(reader->setKey(keyData()), 0);
    return reader;
}

} // namespace

TEST(NCryptStreamTest, FrameSizesOnTheWire)
{
    // The wire size is 16 for the lead block plus each frame's payload and 2 length bytes, rounded
    // up to 16. A payload of 14 fills one block (32 in all), while 15 needs two (48). A frame
    // holds at most 32766 payload bytes, so 32767 adds a second frame of one block. The lead block
    // goes out in the same write as the first frame, and an empty write sends nothing, not even
    // the lead.
    const struct {
        uint64_t payload;
        uint64_t wire;
        uint64_t writes;
    } cases[] = {
        { 0, 0, 0 },
        { 5, 32, 1 },
        { 14, 32, 1 },
        { 15, 48, 1 },
        { 30, 48, 1 },
        { 31, 64, 1 },
        { 32766, 16 + 32768, 1 },
        { 32767, 16 + 32768 + 16, 2 },
        { 65532, 16 + 2 * 32768, 2 },
    };
    for (const auto& c : cases) {
        Writer writer;
        std::string payload = interop::randomBytes(c.payload, uint32_t(c.payload));
        EXPECT_EQ(writer.stream->write(payload.data(), payload.size()), 0) << c.payload;
        EXPECT_EQ(writer.sink->m_bytes.size(), c.wire) << c.payload;
        EXPECT_EQ(writer.sink->m_writes, c.writes) << c.payload;
    }
}

TEST(NCryptStreamTest, SamePlainTextGivesDifferentCipherText)
{
    Writer first, second;
    ASSERT_EQ(first.stream->write("hello", 5), 0);
    ASSERT_EQ(second.stream->write("hello", 5), 0);
    // Key and text are equal, so the difference must come from the lead block, which CBC chaining
    // carries into the blocks after it.
    EXPECT_NE(first.sink->m_bytes, second.sink->m_bytes);
}

TEST(NCryptStreamTest, RoundTripsThroughAnySourceChunking)
{
    Writer writer;
    std::string plain;
    // The lengths lie around the edges: 14 and 15 for one block, 32766 and 32767 for one frame.
    // 100000 bytes take four frames.
    for (uint64_t length : { 5u, 14u, 15u, 1u, 16u, 32766u, 32767u, 100000u, 3u }) {
        std::string piece = interop::randomBytes(length, uint32_t(length) + 1);
        ASSERT_EQ(writer.stream->write(piece.data(), piece.size()), 0);
        plain += piece;
    }
    const struct {
        uint64_t chunk;
        bool gaps;
        uint64_t readSize;
    } cases[]
        = { { 1, true, 7 }, { 1, false, 100000 }, { 17, true, 1 }, { 4096, false, 5000 }, { 1 << 20, false, 1 << 20 },
              // Reads large enough to take payload straight from the source, which hands over
              // pieces that end inside a block.
              { 1000, true, 32768 }, { 4099, false, 65536 } };
    for (const auto& c : cases) {
        auto source = nMake<test::ChunkedInputStream>(writer.sink->m_bytes, c.chunk, c.gaps);
        auto reader = readerOver(source.get());
        int32_t last = 0;
        EXPECT_EQ(readAll(reader, c.readSize, &last), plain) << c.chunk << " " << c.readSize;
        // A stream that stops between frames ends with the plain end result, not with a failure.
        EXPECT_EQ(last, kNResultEOF);
    }
}

TEST(NCryptStreamTest, OneByteAtATimeDeliversEachFrameExactly)
{
    Writer writer;
    ASSERT_EQ(writer.stream->write("first", 5), 0);
    ASSERT_EQ(writer.stream->write("second frame!", 13), 0);
    auto source = nMake<test::ChunkedInputStream>("", 1);
    source->m_endResult = kNResultSocketEmpty; // more may come later
    auto reader = readerOver(source.get());
    std::string delivered;
    std::vector<std::string> reads;
    char buffer[64];
    // Both texts fit one block with their length bytes (7 and 15 of 16). Of the 48 wire bytes, the
    // 32nd should therefore yield "first" and the 48th the second text, with the reads in between
    // yielding nothing.
    for (char byte : writer.sink->m_bytes) {
        source->append(std::string(1, byte));
        uint64_t count = 0;
        int32_t result = reader->read(buffer, sizeof buffer, &count);
        if (count > 0) {
            EXPECT_EQ(result, 0);
            reads.emplace_back(buffer, count);
        } else {
            EXPECT_EQ(result, kNResultSocketEmpty);
        }
    }
    EXPECT_EQ(reads, (std::vector<std::string> { "first", "second frame!" }));
    // Starts at 7 so that the reader must be seen to set the count to 0. A read of no bytes does
    // not report success when nothing is waiting.
    uint64_t count = 7;
    EXPECT_EQ(reader->read(buffer, 0, &count), kNResultSocketEmpty);
    EXPECT_EQ(count, 0u);
}

TEST(NCryptStreamTest, WaitForDataAnswersForDecryptedBytes)
{
    Writer writer;
    ASSERT_EQ(writer.stream->write("0123456789", 10), 0);
    auto source = nMake<test::ChunkedInputStream>(writer.sink->m_bytes, 1 << 20);
    auto reader = readerOver(source.get());
    // Smaller than the ten bytes sent, so six decrypted bytes stay inside the reader after the
    // first read.
    char buffer[4];
    uint64_t count = 0;
    ASSERT_EQ(reader->read(buffer, 4, &count), 0);
    EXPECT_EQ(count, 4u);
    uint64_t readsBefore = source->m_reads;
    // The source has handed over everything by now. A wait that asked only the source would
    // overlook the six bytes already decrypted.
    EXPECT_EQ(reader->waitForData(0.0), 0);
    EXPECT_EQ(source->m_reads, readsBefore); // answered from the decrypted bytes
}

// The format has no MAC, so the framing is all that tells a whole stream from a cut one: only an end
// between frames is clean; inside the lead block or a frame it fails, after the bytes before the cut.
TEST(NCryptStreamTest, SourceEndingInsideAFrameFailsAfterTheEarlierBytes)
{
    Writer writer;
    std::string payload(40, 'p');
    ASSERT_EQ(writer.stream->write(payload.data(), payload.size()), 0);
    ASSERT_EQ(writer.sink->m_bytes.size(), 16u + 48u);
    // The payload of 40 makes one frame of three blocks after the lead block. A cut at 32 leaves
    // one frame block, which gives 16 - 2 = 14 payload bytes; a cut at 48 gives 30. Half a block
    // cannot be decrypted, so 40 delivers no more than 32 does. The cuts at 0 and 16 fall outside
    // a frame and count as a normal end.
    const struct {
        size_t cut;
        std::string delivered;
        int32_t last;
    } cases[] = {
        { 0, "", kNResultEOF },
        { 8, "", kNResultFail },
        { 16, "", kNResultEOF },
        { 24, "", kNResultFail },
        { 32, std::string(14, 'p'), kNResultFail },
        { 40, std::string(14, 'p'), kNResultFail },
        { 48, std::string(30, 'p'), kNResultFail },
        { 63, std::string(30, 'p'), kNResultFail },
        { 64, payload, kNResultEOF },
    };
    for (const auto& c : cases) {
        // Byte by byte and all at once must give the same result, so the outcome cannot depend on
        // how the source splits its data.
        for (uint64_t chunk : { uint64_t(1), uint64_t(1) << 20 }) {
            auto source = nMake<test::ChunkedInputStream>(writer.sink->m_bytes.substr(0, c.cut), chunk);
            auto reader = readerOver(source.get());
            int32_t last = 0;
            EXPECT_EQ(readAll(reader, 100, &last), c.delivered) << c.cut;
            EXPECT_EQ(last, c.last) << c.cut << " in chunks of " << chunk;
        }
    }
}

TEST(NCryptStreamTest, FailuresComeBack)
{
    auto sink = nMake<test::CollectingOutputStream>();
    auto stream = nMake<NCryptOutputStream>(sink.get());
    EXPECT_EQ(stream->write("x", 1), kNResultFail); // no key yet
    // A key that is too short and a null key are refused, and the stream remains usable once a
    // proper one is set.
    EXPECT_EQ(stream->setKey(NData::dataWithBytes("short", 5)), kNResultFail);
    EXPECT_EQ(stream->setKey(nullptr), kNResultFail);
    ASSERT_EQ(stream->setKey(keyData()), 0);
    EXPECT_EQ(stream->write("x", 0), 0);
    EXPECT_EQ(sink->m_writes, 0u);
    // The sink's own error code must come back unchanged, so that the caller can tell a busy
    // socket from a real failure.
    sink->m_failWith = kNResultSocketInProgress;
    EXPECT_EQ(stream->write("x", 1), kNResultSocketInProgress);

    // Cancelling is passed on to the stream underneath.
    stream->cancel();
    EXPECT_TRUE(sink->m_cancelled);
    EXPECT_EQ(stream->substream().get(), static_cast<NStream*>(sink.get()));

    auto source = nMake<test::ChunkedInputStream>("", 1);
    auto reader = nMake<NCryptInputStream>(source.get());
    char buffer[4];
    EXPECT_EQ(reader->read(buffer, 4, nullptr), kNResultFail); // no key yet
    EXPECT_EQ(reader->substream().get(), static_cast<NStream*>(source.get()));
}

// An independent reader: openssl decrypts the whole stream as one CBC chain from a zero IV,
// and Python takes the frames apart.
TEST(NCryptStreamTest, OpenSSLAndPythonReadWhatWeWrite)
{
    Writer writer;
    std::string plain;
    for (uint64_t length : { 5u, 0u, 14u, 15u, 32766u, 40000u, 1u }) {
        std::string piece = interop::randomBytes(length, uint32_t(length) + 9);
        ASSERT_EQ(writer.stream->write(piece.data(), piece.size()), 0);
        plain += piece;
    }
    // -nopad stops openssl from checking and removing padding of its own, since the frames bring
    // theirs. The IV affects only the first decrypted block, which is the lead block that Python
    // then drops.
    auto blocks = interop::run("openssl enc -d -aes-128-cbc -nopad -K " + interop::hex(kKey.substr(0, 16))
            + " -iv 00000000000000000000000000000000",
        writer.sink->m_bytes);
    ASSERT_EQ(blocks.status, 0);
    // Each step moves on by the frame length rounded up to 16: n = 14 gives 31 // 16 * 16 = 16,
    // and n = 15 gives 32.
    auto frames = interop::python(R"(
data = sys.stdin.buffer.read()[16:]
out, p = b'', 0
while p < len(data):
    n = int.from_bytes(data[p:p+2], 'big')
    out += data[p+2:p+2+n]
    p += (n + 2 + 15) // 16 * 16
sys.stdout.buffer.write(out)
)",
        blocks.output);
    ASSERT_EQ(frames.status, 0);
    EXPECT_EQ(frames.output, plain);
}

// The reverse: Python frames the bytes (with frames up to the 65535-byte limit a reader accepts,
// and empty ones), openssl encrypts them, and we read them.
TEST(NCryptStreamTest, WeReadWhatOpenSSLAndPythonWrite)
{
    std::string plain = interop::randomBytes(200000, 77);
    // The listed frames use up 98434 bytes and the rest goes out in frames of at most 1000.
    // -len(block) % 16 is the padding needed: 11 for a block of 5 bytes and 0 for one of 16. The
    // padding is random, so the reader must skip it without checking it.
    auto framed = interop::python(R"(
import os
data = sys.stdin.buffer.read()
out, p = os.urandom(16), 0
for n in [0, 3, 14, 65535, 16, 0, 100, 32766]:
    piece = data[p:p+n]; p += n
    block = len(piece).to_bytes(2, 'big') + piece
    out += block + os.urandom(-len(block) % 16)
while p < len(data):
    piece = data[p:p+1000]; p += len(piece)
    block = len(piece).to_bytes(2, 'big') + piece
    out += block + os.urandom(-len(block) % 16)
sys.stdout.buffer.write(out)
)",
        plain);
    ASSERT_EQ(framed.status, 0);
    auto cipher = interop::run("openssl enc -aes-128-cbc -nopad -K " + interop::hex(kKey.substr(0, 16))
            + " -iv 00000000000000000000000000000000",
        framed.output);
    ASSERT_EQ(cipher.status, 0);
    // 1500 is not a multiple of 16, so pieces from the source end in the middle of a block.
    auto source = nMake<test::ChunkedInputStream>(cipher.output, 1500, true);
    auto reader = readerOver(source.get());
    int32_t last = 0;
    EXPECT_EQ(readAll(reader, 3000, &last), plain);
    EXPECT_EQ(last, kNResultEOF);
}

namespace {

// Notes the stream and the result of each completion. The stream pointers hold no reference and
// serve for comparison only.
class CompletionRecorder final : public NObject {
    N_CLASS_NAME(CompletionRecorder)
public:
    N_QUERY_INTERFACE(NObject)
    void done(NOutputStream* stream, int32_t result)
    {
        m_streams.push_back(stream);
        m_results.push_back(result);
    }
    std::vector<NOutputStream*> m_streams;
    std::vector<int32_t> m_results;
};

} // namespace

TEST(NCryptStreamTest, AsynchronousWritesGoOutAsFramesOnTheLoopAndCompleteOnce)
{
    NSmartPtr<NRunLoop> loop = NRunLoop::create();
    iotest::SocketPair pair;
    ASSERT_GE(pair.peer, 0);
    auto stream = nMake<NCryptOutputStream>(pair.output.get());
    ASSERT_EQ(stream->setKey(keyData()), 0);
    MOutputStreamAsyncWrite* async = queryInterfaceAs<MOutputStreamAsyncWrite>(stream.get());
    ASSERT_NE(async, nullptr);
    auto recorder = nMake<CompletionRecorder>();
    auto completion = NSelectorMake(recorder.get(), &CompletionRecorder::done);

    // 40000 bytes make a full frame and one of 7234 payload bytes; then a frame of one block.
    std::string plain = interop::randomBytes(40000, 41);
    ASSERT_EQ(async->writeAsync(loop, plain.data(), plain.size(), completion), 0);
    // Queued before the loop has run, with the same completion as the first write. A single
    // completion is expected for both.
    ASSERT_EQ(async->writeAsync(loop, "tail!", 5, completion), 0);
    plain += "tail!";
    EXPECT_TRUE(recorder->m_results.empty()) << "never inside the call";
    std::string wire;
    ASSERT_TRUE(iotest::runUntil(loop, [&] {
        // Emptying the peer while the loop runs keeps a full socket buffer from stalling the
        // write.
        wire += iotest::receiveAvailable(pair.peer);
        return !recorder->m_results.empty();
    }));
    wire += iotest::receiveAvailable(pair.peer);
    // Extra passes give an unwanted second completion the chance to show up before the count is
    // checked.
    iotest::runPasses(loop);
    EXPECT_EQ(recorder->m_results, std::vector<int32_t> { 0 });
    // The destination performs the completion that was handed through.
    EXPECT_EQ(recorder->m_streams[0], static_cast<NOutputStream*>(pair.output.get()));
    // Lead block, full frame, then 7234 + 2 = 7236 bytes rounded up to 7248, and one block for the
    // five bytes of "tail!".
    EXPECT_EQ(wire.size(), 16u + 32768u + 7248u + 16u);
    auto source = nMake<test::ChunkedInputStream>(wire, 1000);
    int32_t last = 0;
    EXPECT_EQ(readAll(readerOver(source.get()), 4096, &last), plain);

    // Nothing to write still completes; a cancelled write never does.
    ASSERT_EQ(async->writeAsync(loop, "", 0, completion), 0);
    ASSERT_TRUE(iotest::runUntil(loop, [&] { return recorder->m_results.size() == 2; }));
    EXPECT_EQ(recorder->m_results[1], 0);
    ASSERT_EQ(async->writeAsync(loop, "x", 1, completion), 0);
    // A pending write keeps one source on the loop, and cancelling must remove it, or the
    // completion could still be called later.
    EXPECT_EQ(loop->sourceCount(), 1u);
    async->cancelAsyncWrites();
    EXPECT_EQ(loop->sourceCount(), 0u);
    iotest::runPasses(loop);
    EXPECT_EQ(recorder->m_results.size(), 2u);
}

TEST(NCryptStreamTest, AsynchronousWritesNeedADestinationThatTakesThem)
{
    NSmartPtr<NRunLoop> loop = NRunLoop::create();
    Writer writer;
    auto recorder = nMake<CompletionRecorder>();
    auto completion = NSelectorMake(recorder.get(), &CompletionRecorder::done);
    // The in-memory sink offers no asynchronous writing, so the call is refused and nothing is
    // sent. Cancelling afterwards is allowed although no write is pending.
    EXPECT_EQ(writer.stream->writeAsync(loop, "x", 1, completion), kNResultNotImplemented);
    writer.stream->cancelAsyncWrites();
    EXPECT_TRUE(writer.sink->m_bytes.empty());

    iotest::SocketPair pair;
    auto keyless = nMake<NCryptOutputStream>(pair.output.get());
    // The missing key is reported by the call itself, and no source is left on the loop.
    EXPECT_EQ(keyless->writeAsync(loop, "x", 1, completion), kNResultFail);
    EXPECT_EQ(loop->sourceCount(), 0u);
}
