// The chunked decoder over sources that hand out the framing in every split: the data it gives,
// where it stops, and its answers to broken framing and early ends.
#include "http/NHTTPChunkedInputStream.h"

#include <gtest/gtest.h>

#include "CvShared/CryptoTestStreams.h"

namespace {

// Two chunks of 4 and 5 bytes, then the zero-size chunk and the empty line that close the body.
// The data is "Wikipedia", 9 bytes, which is the number of reads the one-byte test expects.
const std::string kBody = "4\r\nWiki\r\n5\r\npedia\r\n0\r\n\r\n";

struct Decoded {
    std::string data;
    // The negative result that stopped the loop; it stays 0 if the guard ran out first.
    int32_t end = 0;
    // Taken from isEnded(). It tells a complete body from a source that stopped early, since both
    // finish with kNResultEOF.
    bool ended = false;
    uint64_t reads = 0;
    // What the source still holds.
    std::string left;
};

// Reads until the decoder ends or fails; the source's "nothing now" is skipped.
Decoded decode(const std::string& framed, uint64_t chunk, uint64_t bufferSize, bool gaps = false,
    NSmartPtr<NHTTPChunkedInputStream>* streamOut = nullptr)
{
    auto source = nMake<test::ChunkedInputStream>(framed, chunk, gaps);
    auto stream = nMake<NHTTPChunkedInputStream>();
    EXPECT_EQ(stream->setSourceStream(source), 0);
    Decoded decoded;
    std::string buffer(bufferSize, '\0');
    // The bound makes a decoder that yields neither data nor an end fail the test instead of
    // hanging it.
    for (int guard = 0; guard < 100000; ++guard) {
        uint64_t count = 0;
        int32_t result = stream->read(buffer.data(), buffer.size(), &count);
        // Checked before the test for negative results, so an empty source can never be taken for
        // the end of the stream.
        if (result == kNResultSocketEmpty)
            continue;
        if (result < 0) {
            decoded.end = result;
            break;
        }
        // Reads that succeed without giving data are not counted, so the count shows how well the
        // decoder fills the buffer across chunks.
        if (count > 0)
            ++decoded.reads;
        decoded.data.append(buffer.data(), count);
    }
    decoded.ended = stream->isEnded();
    // The part of the source that was never handed out, which shows whether the decoder read past
    // the end of the body.
    decoded.left = source->m_bytes.substr(source->m_position);
    if (streamOut != nullptr)
        *streamOut = stream;
    return decoded;
}

TEST(NHTTPChunkedInputStreamTest, GivesTheDataInOneReadAndThenTheEnd)
{
    Decoded decoded = decode(kBody, 1000, 100);
    EXPECT_EQ(decoded.data, "Wikipedia");
    EXPECT_EQ(decoded.end, kNResultEOF);
    EXPECT_TRUE(decoded.ended);
    // The 100-byte buffer has room for both chunks, so one read must join them across the framing
    // in between.
    EXPECT_EQ(decoded.reads, 1u);
}

TEST(NHTTPChunkedInputStreamTest, OneByteBufferGivesOneByteReads)
{
    Decoded decoded = decode(kBody, 1000, 1);
    EXPECT_EQ(decoded.data, "Wikipedia");
    EXPECT_EQ(decoded.reads, 9u);
    EXPECT_TRUE(decoded.ended);
}

// The framed body is 24 bytes, and a source that offers up to 64 at a time could also give the
// start of the next response. The decoder must not take those bytes, because on a connection that
// stays open they belong to the next answer. The loops cover 36 combinations, half of them with
// gaps in which the source has nothing to give.
TEST(NHTTPChunkedInputStreamTest, DecodesTheSameInEverySplitAndLeavesWhatFollows)
{
    std::string next = "HTTP/1.1 200 OK\r\n";
    for (bool gaps : { false, true }) {
        for (uint64_t chunk : { 1, 2, 3, 5, 8, 64 }) {
            for (uint64_t bufferSize : { 1, 3, 100 }) {
                SCOPED_TRACE(testing::Message() << "chunk " << chunk << " buffer " << bufferSize << " gaps " << gaps);
                Decoded decoded = decode(kBody + next, chunk, bufferSize, gaps);
                EXPECT_EQ(decoded.data, "Wikipedia");
                EXPECT_TRUE(decoded.ended);
                EXPECT_EQ(decoded.left, next);
            }
        }
    }
}

// Hex 1A is 26, the length of data26, and 100000000 is 2 to the power of 32, one more than 32 bits
// can hold. Data handed out before a framing error stays with the caller: size 3 with "hello"
// gives "hel", then fails because "lo" stands where the line end belongs. The source gives one
// byte at a time, so every size line arrives in pieces.
TEST(NHTTPChunkedInputStreamTest, SizeLinesAndBrokenFraming)
{
    std::string data26(26, 'x');
    struct Case {
        const char* name;
        std::string framed;
        std::string data;
        int32_t end;
        bool ended;
    } cases[] = {
        { "UpperCaseHex", "1A\r\n" + data26 + "\r\n0\r\n\r\n", data26, kNResultEOF, true },
        { "LowerCaseHex", "1a\r\n" + data26 + "\r\n0\r\n\r\n", data26, kNResultEOF, true },
        { "SpaceAndText", "5 some text\r\nhello\r\n0\r\n\r\n", "hello", kNResultEOF, true },
        { "Extension", "5;name=value\r\nhello\r\n0\r\n\r\n", "hello", kNResultEOF, true },
        { "LeadingZeros", "0000000005\r\nhello\r\n0\r\n\r\n", "hello", kNResultEOF, true },
        { "TrailerRefused", "5\r\nhello\r\n0\r\nX-Trailer: 1\r\n\r\n", "hello", kNResultFail, false },
        { "NoLineFeedAfterSize", "5\rhello", "", kNResultFail, false },
        { "DataLongerThanSize", "3\r\nhello\r\n", "hel", kNResultFail, false },
        { "SizeBeyond32Bits", "100000000\r\n", "", kNResultOverflow, false },
        // An end of the source inside the body is an end of stream, never a complete body.
        { "EndInsideData", "9\r\nhello", "hello", kNResultEOF, false },
        { "EndBeforeLastChunk", "5\r\nhello\r\n", "hello", kNResultEOF, false },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Decoded decoded = decode(test.framed, 1, 64);
        EXPECT_EQ(decoded.data, test.data);
        EXPECT_EQ(decoded.end, test.end);
        EXPECT_EQ(decoded.ended, test.ended);
    }
}

// Once the body has ended, waiting must return 0 without looking to the source for more, and each
// further read must report the end again.
TEST(NHTTPChunkedInputStreamTest, WaitAnswersAtOnceAfterTheEnd)
{
    NSmartPtr<NHTTPChunkedInputStream> stream;
    decode(kBody, 1000, 100, false, &stream);
    EXPECT_EQ(stream->waitForData(10), 0);
    char byte;
    EXPECT_EQ(stream->read(&byte, 1, nullptr), kNResultEOF);
}

} // namespace
