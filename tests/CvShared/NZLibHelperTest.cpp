/*
 * Round-trips text through the zlib wrapper in raw, zlib and gzip form, and checks it against
 * Python's zlib and the gzip command. Two local loops drive the stepwise calls: they pass a cursor
 * and a remaining length for input and output, the helper advances them, and the loops end on its
 * end-of-stream result. A helper object keeps the stream state between calls, so the tests create
 * a fresh one for each stream and direction. The one-shot uncompress is static and needs no
 * object.
 */
#include "CvShared/io/NZLibHelper.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "CryptoInterop.h"
#include "CvShared/core/NResult.h"

namespace {

// Deflates in small output steps, as a stream would.
std::string deflateAll(NZLibHelper& helper, const std::string& input, int32_t format, int level)
{
    std::string output;
    const uint8_t* in = reinterpret_cast<const uint8_t*>(input.data());
    uint64_t inLength = input.size();
    int32_t result = 0;
    while (result != kNResultEOF) {
        uint8_t piece[1000];
        uint8_t* out = piece;
        uint64_t outLength = sizeof piece;
        // The whole input is there from the start, so Z_FINISH goes with each call. A result of 0
        // means the piece is full and more output waits; kNResultEOF means the stream has been
        // closed.
        result = helper.compressBufferPart(&in, &inLength, &out, &outLength, Z_FINISH, format, level);
        EXPECT_TRUE(result == 0 || result == kNResultEOF) << result;
        // EXPECT_TRUE records a failure but does not leave the function, so without this break a
        // lasting error would loop forever.
        if (result != 0 && result != kNResultEOF)
            break;
        // The helper has moved out past the bytes it wrote, so out - piece is the yield of this
        // step alone.
        output.append(reinterpret_cast<char*>(piece), size_t(out - piece));
    }
    return output;
}

std::string inflateAll(NZLibHelper& helper, const std::string& input, int32_t format, int32_t* last)
{
    std::string output;
    const uint8_t* in = reinterpret_cast<const uint8_t*>(input.data());
    uint64_t inLength = input.size();
    int32_t result = 0;
    while (result == 0) {
        uint8_t piece[777];
        uint8_t* out = piece;
        uint64_t outLength = sizeof piece;
        result = helper.decompressBufferPart(&in, &inLength, &out, &outLength, false, format);
        // Appended before the result is tested, because the call that reports the end of the
        // stream can also deliver the last bytes.
        output.append(reinterpret_cast<char*>(piece), size_t(out - piece));
    }
    *last = result;
    return output;
}

// Indexed by the format number, so the order must match windowBits: 0, 1, 2. Kept as text because
// the values are pasted into Python source.
const char* kPythonWindowBits[] = { "-15", "15", "31" };

} // namespace

TEST(NZLibHelperTest, WindowBitsOfTheFormats)
{
    // zlib reads a negative value as raw deflate without a header, and 16 added to the window size
    // as a gzip wrapper: 31 = 15 + 16.
    EXPECT_EQ(NZLibHelper::windowBits(0), -15);
    EXPECT_EQ(NZLibHelper::windowBits(1), 15);
    EXPECT_EQ(NZLibHelper::windowBits(2), 31);
    // A format number outside 0 to 2 falls back to the zlib form.
    EXPECT_EQ(NZLibHelper::windowBits(7), 15);
}

TEST(NZLibHelperTest, StepwiseRoundTripInEveryFormat)
{
    std::string text = interop::compressibleText(300000, 5);
    for (int32_t format : { 0, 1, 2 }) {
        NZLibHelper deflater, inflater;
        std::string packed = deflateAll(deflater, text, format, 6);
        EXPECT_LT(packed.size(), text.size() / 3);
        int32_t last = 0;
        EXPECT_EQ(inflateAll(inflater, packed, format, &last), text) << format;
        EXPECT_EQ(last, kNResultEOF);
    }
}

TEST(NZLibHelperTest, OurDeflateIsReadByPythonAndTheReverse)
{
    std::string text = interop::compressibleText(70000, 9);
    for (int32_t format : { 0, 1, 2 }) {
        NZLibHelper deflater;
        std::string packed = deflateAll(deflater, text, format, 9);
        // For format 0 the call ends in "read(), -15))". The script uses sys without importing it,
        // so it relies on interop::python to provide it.
        auto outcome = interop::python(std::string("import zlib\nsys.stdout.buffer.write(zlib.decompress("
                                                   "sys.stdin.buffer.read(), ")
                + kPythonWindowBits[format] + "))",
            packed);
        ASSERT_EQ(outcome.status, 0) << format;
        EXPECT_EQ(outcome.output, text) << format;

        // compress may hold data back; flush writes the rest and closes the stream, without which
        // the inflater would not reach kNResultEOF.
        auto theirs = interop::python(std::string("import zlib\nc = zlib.compressobj(9, zlib.DEFLATED, ")
                + kPythonWindowBits[format]
                + ")\nsys.stdout.buffer.write(c.compress(sys.stdin.buffer.read()) + c.flush())",
            text);
        ASSERT_EQ(theirs.status, 0);
        NZLibHelper inflater;
        int32_t last = 0;
        EXPECT_EQ(inflateAll(inflater, theirs.output, format, &last), text) << format;
        EXPECT_EQ(last, kNResultEOF);
    }
}

TEST(NZLibHelperTest, ReadsWhatGzipWrites)
{
    std::string text = interop::compressibleText(50000, 11);
    auto outcome = interop::run("gzip -c -9", text);
    ASSERT_EQ(outcome.status, 0);
    NZLibHelper inflater;
    int32_t last = 0;
    EXPECT_EQ(inflateAll(inflater, outcome.output, kNZLibFormatGZip, &last), text);
    EXPECT_EQ(last, kNResultEOF);

    // The same bytes are not zlib data: the header check fails.
    NZLibHelper wrongFormat;
    // A zlib header, read as a 16-bit number, must be a multiple of 31. Gzip data starts with 1f
    // 8b, which is 8075 = 31 * 260 + 15.
    inflateAll(wrongFormat, outcome.output, kNZLibFormatZLib, &last);
    EXPECT_EQ(last, kNResultZLibError);
}

// The VNC pattern: one continuous zlib stream, each piece sync-flushed and inflated into exactly
// the size the reader expects.
TEST(NZLibHelperTest, DecompressBufferFollowsOneContinuousStream)
{
    // Both helpers live outside the loop: only the first piece carries the zlib header, and later
    // pieces may refer back to earlier text.
    NZLibHelper deflater, inflater;
    std::string text = interop::compressibleText(3000, 4);
    for (size_t at = 0; at < text.size(); at += 1000) {
        std::string piece = text.substr(at, 1000);
        const uint8_t* in = reinterpret_cast<const uint8_t*>(piece.data());
        uint64_t inLength = piece.size();
        uint8_t packed[2000];
        uint8_t* out = packed;
        uint64_t outLength = sizeof packed;
        // The sync flush pushes out all pending bits, so the piece can be inflated without the
        // next one. The stream stays open, hence 0 and not kNResultEOF.
        ASSERT_EQ(deflater.compressBufferPart(&in, &inLength, &out, &outLength, Z_SYNC_FLUSH, kNZLibFormatZLib, 6), 0);
        std::string plain(1000, '\0');
        EXPECT_EQ(inflater.decompressBuffer(packed, uint64_t(out - packed), plain.data(), plain.size()), 0);
        EXPECT_EQ(plain, piece);
    }
}

TEST(NZLibHelperTest, DecompressBufferReportsTheEndOfTheStreamAsError)
{
    std::string text = "decompressBuffer wants exactly the bytes it expects";
    NZLibHelper deflater;
    std::string packed = deflateAll(deflater, text, kNZLibFormatZLib, 9);
    NZLibHelper inflater;
    std::string plain(text.size(), '\0');
    // The bytes arrive, but reaching the end of the stream counts as an error here.
    EXPECT_EQ(inflater.decompressBuffer(packed.data(), packed.size(), plain.data(), plain.size()), kNResultZLibError);
    EXPECT_EQ(plain, text);
}

TEST(NZLibHelperTest, UncompressOneShot)
{
    std::string text = interop::compressibleText(5000, 2);
    NZLibHelper deflater;
    std::string packed = deflateAll(deflater, text, kNZLibFormatZLib, 9);
    std::string out(text.size(), '\0');
    // In and out value: the capacity before the call, the size of the result after it. It is
    // therefore set again before each further call.
    uint64_t length = out.size();
    EXPECT_EQ(NZLibHelper::uncompress(packed.data(), packed.size(), out.data(), &length), 0);
    EXPECT_EQ(length, text.size());
    EXPECT_EQ(out, text);
    length = 100;
    EXPECT_EQ(NZLibHelper::uncompress(packed.data(), packed.size(), out.data(), &length), kNResultZLibBufError);
    length = out.size();
    EXPECT_EQ(NZLibHelper::uncompress("garbage!", 8, out.data(), &length), kNResultFail);
}
