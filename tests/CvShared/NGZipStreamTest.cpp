/*
 * Checks compression and decompression streams against each other, against Python's zlib and
 * against the gzip program. Text goes through compressed() into a collecting sink; those bytes
 * then feed a chunked source under an inflater, which inflatedFrom() drains until it returns
 * something other than success or "nothing yet". A stream needs its destination or source set
 * before use, and finish() has to run before the collected bytes are complete. Further tests cover
 * write sizes, sync flushes, joined gzip members, failures and the output limit of the one-shot
 * helper.
 */
#include "CvShared/io/NGZipStream.h"

#include <gtest/gtest.h>

#include "CryptoInterop.h"
#include "CryptoTestStreams.h"
#include "CvShared/core/NData.h"
#include "CvShared/io/NZLibHelper.h"

namespace {

// The text must not be empty, because a write of zero bytes is refused. The flush mode is set
// before the first write, and the sink is read after finish(), which pushes out what the stream
// still holds.
std::string compressed(const std::string& text, int32_t format, bool syncFlush = false)
{
    auto sink = nMake<test::CollectingOutputStream>();
    auto stream = nMake<NGZipStream>(format);
    EXPECT_EQ(stream->setOutputStream(sink.get()), 0);
    EXPECT_EQ(stream->setSyncFlush(syncFlush), 0);
    EXPECT_EQ(stream->write(text.data(), text.size()), 0);
    EXPECT_EQ(stream->finish(), 0);
    return sink->m_bytes;
}

// Bytes are kept for kNResultSocketEmpty as well as for 0, since both let reading go on; the first
// other result ends the loop and goes to *last. After a million reads the guard gives up and sets
// *last to 0, which no normal end can produce, so a stalled reader shows up where the caller
// checks for kNResultEOF.
std::string inflatedFrom(NGUnZipStream* stream, uint64_t bufferSize, int32_t* last)
{
    std::string plain;
    std::string buffer(bufferSize, '\0');
    for (int guard = 0; guard < 1000000; ++guard) {
        uint64_t count = 0;
        int32_t result = stream->read(buffer.data(), buffer.size(), &count);
        if (result == 0 || result == kNResultSocketEmpty)
            plain.append(buffer.data(), count);
        if (result != 0 && result != kNResultSocketEmpty) {
            *last = result;
            return plain;
        }
    }
    *last = 0;
    return plain;
}

NSmartPtr<NGUnZipStream> inflaterOver(NInputStream* source, int32_t format)
{
    auto stream = nMake<NGUnZipStream>(format);
    EXPECT_EQ(stream->setInputStream(source), 0);
    return stream;
}

} // namespace

TEST(NGZipStreamTest, ShortGzipMemberReadsBackThenEnds)
{
    std::string packed = compressed("abc", kNZLibFormatGZip);
    auto source = nMake<test::ChunkedInputStream>(packed, 1 << 20);
    auto reader = inflaterOver(source.get(), kNZLibFormatGZip);
    char buffer[16];
    uint64_t count = 0;
    ASSERT_EQ(reader->read(buffer, sizeof buffer, &count), 0);
    EXPECT_EQ(std::string(buffer, count), "abc");
    // The end is reported by a read of its own: the read that delivered the last bytes still
    // returned 0.
    EXPECT_EQ(reader->read(buffer, sizeof buffer, &count), kNResultEOF);
    EXPECT_EQ(reader->waitForData(0.0), 0);
}

TEST(NGZipStreamTest, GzipAndPythonReadOurStreamsAndWeReadTheirs)
{
    std::string text = interop::compressibleText(400000, 21);
    for (int32_t format : { kNZLibFormatRaw, kNZLibFormatZLib, kNZLibFormatGZip }) {
        std::string packed = compressed(text, format);
        // zlib's window bits choose the wrapper: negative for raw, 15 for zlib, and 16 more for
        // gzip. The array is indexed by the format constant, so the raw, zlib and gzip constants
        // must be 0, 1 and 2.
        const char* bits[] = { "-15", "15", "31" };
        auto outcome = interop::python(
            std::string("import zlib\nsys.stdout.buffer.write(zlib.decompress(sys.stdin.buffer.read(), ") + bits[format]
                + "))",
            packed);
        EXPECT_EQ(outcome.output, text) << format;

        auto source = nMake<test::ChunkedInputStream>(packed, 777, true);
        auto reader = inflaterOver(source.get(), format);
        int32_t last = 0;
        EXPECT_EQ(inflatedFrom(reader, 5000, &last), text) << format;
        EXPECT_EQ(last, kNResultEOF);
    }
    auto gunzip = interop::run("gzip -dc", compressed(text, kNZLibFormatGZip));
    EXPECT_EQ(gunzip.status, 0);
    EXPECT_EQ(gunzip.output, text);

    auto gzipped = interop::run("gzip -c", text);
    auto source = nMake<test::ChunkedInputStream>(gzipped.output, 4096);
    auto reader = inflaterOver(source.get(), kNZLibFormatGZip);
    int32_t last = 0;
    EXPECT_EQ(inflatedFrom(reader, 65536, &last), text);
}

TEST(NGZipStreamTest, DestinationGetsLargePieces)
{
    auto sink = nMake<test::CollectingOutputStream>();
    auto stream = nMake<NGZipStream>(kNZLibFormatZLib);
    ASSERT_EQ(stream->setOutputStream(sink.get()), 0);
    ASSERT_EQ(stream->setLevel(1), 0);
    std::string noise = interop::randomBytes(1 << 20, 3); // does not compress
    // This makes 1049 calls, the last with 576 bytes. The sink may see at most 40 writes for the
    // same megabyte, so the stream has to gather its output before passing it on.
    for (size_t at = 0; at < noise.size(); at += 1000)
        ASSERT_EQ(stream->write(noise.data() + at, std::min<size_t>(1000, noise.size() - at)), 0);
    ASSERT_EQ(stream->finish(), 0);
    EXPECT_GE(sink->m_bytes.size(), noise.size());
    EXPECT_LE(sink->m_writes, 40u);
    EXPECT_GE(sink->m_largestWrite, 16384u);
    EXPECT_EQ(NZLibHelper::inflateData(
                  NData::dataWithBytes(sink->m_bytes.data(), sink->m_bytes.size()), kNZLibFormatZLib, 1 << 21)
                  ->stdString(),
        noise);
}

TEST(NGZipStreamTest, SyncFlushMakesEverythingReadableWithoutTheEnd)
{
    auto sink = nMake<test::CollectingOutputStream>();
    auto stream = nMake<NGZipStream>(kNZLibFormatZLib);
    ASSERT_EQ(stream->setOutputStream(sink.get()), 0);
    ASSERT_EQ(stream->setSyncFlush(true), 0);
    // The source starts empty, and its end result says "nothing yet" instead of the end, so the
    // reader stays usable between messages.
    auto source = nMake<test::ChunkedInputStream>("", 1 << 20);
    source->m_endResult = kNResultSocketEmpty;
    auto reader = inflaterOver(source.get(), kNZLibFormatZLib);
    for (const char* message : { "first message", "second, longer message", "third" }) {
        ASSERT_EQ(stream->write(message, std::strlen(message)), 0);
        // With sync flush on, finish() ends a message and not the stream: the next turn writes to
        // the same stream again.
        ASSERT_EQ(stream->finish(), 0);
        source->append(sink->m_bytes);
        sink->m_bytes.clear();
        char buffer[64];
        uint64_t count = 0;
        EXPECT_EQ(reader->read(buffer, sizeof buffer, &count), 0);
        EXPECT_EQ(std::string(buffer, count), message);
    }
}

TEST(NGZipStreamTest, ExpectedLengthAndFailures)
{
    std::string text = interop::compressibleText(100000, 8);
    std::string packed = compressed(text, kNZLibFormatGZip);

    auto source = nMake<test::ChunkedInputStream>(packed, 1 << 20);
    auto half = inflaterOver(source.get(), kNZLibFormatGZip);
    // The length counts compressed bytes. The reader takes exactly half of them from the source,
    // then fails because the gzip data has not ended, after handing out a correct prefix.
    ASSERT_EQ(half->setExpectedLength(int32_t(packed.size() / 2)), 0);
    int32_t last = 0;
    std::string got = inflatedFrom(half, 4096, &last);
    EXPECT_EQ(last, kNResultFail);
    EXPECT_GT(got.size(), 0u);
    EXPECT_EQ(got, text.substr(0, got.size()));
    EXPECT_EQ(source->m_position, packed.size() / 2);

    // Nothing there yet: the caller is told to wait, not handed an empty success.
    auto empty = nMake<test::ChunkedInputStream>("", 1);
    empty->m_endResult = kNResultSocketEmpty;
    auto waiting = inflaterOver(empty.get(), kNZLibFormatGZip);
    char buffer[8];
    // A nonzero start shows that read() itself sets the count to 0.
    uint64_t count = 9;
    EXPECT_EQ(waiting->read(buffer, sizeof buffer, &count), kNResultSocketEmpty);
    EXPECT_EQ(count, 0u);

    auto sink = nMake<test::CollectingOutputStream>();
    auto stream = nMake<NGZipStream>(kNZLibFormatGZip);
    EXPECT_EQ(stream->write("x", 1), kNResultFail); // no destination
    ASSERT_EQ(stream->setOutputStream(sink.get()), 0);
    EXPECT_EQ(stream->write("x", 0), kNResultFail);
    // The first byte stays inside the compressor, so the sink's error appears at finish(), passed
    // on unchanged.
    sink->m_failWith = kNResultEOF;
    ASSERT_EQ(stream->write("x", 1), 0); // nothing to hand on yet
    EXPECT_EQ(stream->finish(), kNResultEOF);

    auto garbage = nMake<test::ChunkedInputStream>("this is not gzip data at all", 100);
    auto broken = inflaterOver(garbage.get(), kNZLibFormatGZip);
    EXPECT_EQ(broken->read(buffer, sizeof buffer, &count), kNResultZLibError);
}

// As gzip -dc: every member of a gzip file, wherever the source's chunks cut them; after the end of a
// zlib or raw stream nothing may follow.
TEST(NGZipStreamTest, ReadsEveryGzipMemberAndRefusesBytesAfterTheEnd)
{
    std::string first(70000, 'a');
    std::string second = "second member\n";
    std::string members = compressed(first, kNZLibFormatGZip) + compressed(second, kNZLibFormatGZip);
    // A chunk of 1 cuts every header and trailer at each byte, while 1 << 20 delivers both members
    // at once.
    for (uint64_t chunk : { uint64_t(1), uint64_t(7), uint64_t(2048), uint64_t(1) << 20 }) {
        for (bool gaps : { false, true }) {
            auto source = nMake<test::ChunkedInputStream>(members, chunk, gaps);
            auto reader = inflaterOver(source.get(), kNZLibFormatGZip);
            int32_t last = 0;
            EXPECT_TRUE(inflatedFrom(reader.get(), 4096, &last) == first + second) << chunk;
            EXPECT_EQ(last, kNResultEOF) << chunk;
        }
    }
    auto whole
        = NZLibHelper::inflateData(NData::dataWithBytes(members.data(), members.size()), kNZLibFormatGZip, 1 << 20);
    ASSERT_NE(whole, nullptr);
    EXPECT_TRUE(whole->stdString() == first + second);

    for (int32_t format : { kNZLibFormatZLib, kNZLibFormatRaw }) {
        std::string trailing = compressed("body", format) + "junk";
        auto source = nMake<test::ChunkedInputStream>(trailing, 1 << 20);
        auto reader = inflaterOver(source.get(), format);
        int32_t last = 0;
        inflatedFrom(reader.get(), 4096, &last);
        EXPECT_EQ(last, kNResultZLibError) << format;
    }
    // Gzip data may be followed by another member, but bytes that do not begin one are an error
    // and not a quiet end.
    std::string garbage = compressed("body", kNZLibFormatGZip) + "not a member";
    // The source is a temporary, so the reads below depend on the reader keeping it alive.
    auto reader = inflaterOver(nMake<test::ChunkedInputStream>(garbage, 1 << 20).get(), kNZLibFormatGZip);
    int32_t last = 0;
    inflatedFrom(reader.get(), 4096, &last);
    EXPECT_EQ(last, kNResultZLibError);
}

TEST(NGZipStreamTest, InflateDataHonoursTheOutputLimit)
{
    std::string text(3 * 65536, 'z'); // an exact multiple of the piece size
    std::string packed = compressed(text, kNZLibFormatGZip);
    auto data = NData::dataWithBytes(packed.data(), packed.size());
    // The limit is inclusive: 196608 bytes fit a limit of 196608, and one less gives null instead
    // of shortened data.
    auto whole = NZLibHelper::inflateData(data, kNZLibFormatGZip, text.size());
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->stdString(), text);
    // A small input that would expand past the caller's limit is refused.
    EXPECT_EQ(NZLibHelper::inflateData(data, kNZLibFormatGZip, text.size() - 1), nullptr);
    // The wrong format gives an empty result (header error).
    auto wrong = NZLibHelper::inflateData(data, kNZLibFormatZLib, text.size());
    ASSERT_NE(wrong, nullptr);
    EXPECT_EQ(wrong->length(), 0u);
    // Damaged data gives what was inflated before the damage.
    std::string cut = packed.substr(0, packed.size() / 2);
    auto partial = NZLibHelper::inflateData(NData::dataWithBytes(cut.data(), cut.size()), kNZLibFormatGZip, 1 << 20);
    ASSERT_NE(partial, nullptr);
    // How much survives is not fixed, so the result is compared with a prefix of its own length.
    EXPECT_EQ(partial->stdString(), text.substr(0, partial->length()));
}
