/*
 * Checks the conversions between UTF-8, UTF-16 and UTF-32, and the text inputs and outputs that
 * work on strings and byte streams. Two fake streams stand at the ends: one records each write and
 * can be told to fail, the other hands out at most two bytes per read so that multi-byte sequences
 * get split. The encoders are compared with a slow reference that converts one code point at a
 * time, on generated text that mixes valid and damaged surrogates. The generators start from fixed
 * seeds, so a failing round number names the same text on every run.
 */
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "CvShared/io/NStream.h"
#include "CvShared/text/NTextInput.h"
#include "CvShared/text/NTextOutput.h"
#include "CvShared/text/NUnicode.h"

namespace {

// Records every write; can be told to fail from a given write on.
class RecordingOutputStream final : public NOutputStream {
public:
    // failFrom counts recorded writes: 0 fails the first one, 2 the third, and the negative
    // default none. A failed write is not recorded, so the count stays put and later writes fail
    // too until the test changes either member.
    int32_t write(const void* bytes, uint64_t length) override
    {
        if (failFrom >= 0 && int(writes.size()) >= failFrom)
            return kNResultEOF;
        writes.emplace_back(static_cast<const char*>(bytes), length);
        return 0;
    }
    std::string all() const
    {
        std::string joined;
        for (const auto& w : writes)
            joined += w;
        return joined;
    }
    std::vector<std::string> writes;
    int failFrom = -1;
};

// Hands out fixed bytes, at most a few per read.
class FixedInputStream final : public NInputStream {
public:
    explicit FixedInputStream(std::string bytes)
        : m_bytes(std::move(bytes))
    {
    }
    // The time-out is ignored because all data is there from the start; the answer depends only on
    // whether bytes are left.
    int32_t waitForData(double) override { return m_position < m_bytes.size() ? 0 : kNResultEOF; }
    int32_t read(void* buffer, uint64_t length, uint64_t* outCount) override
    {
        // The smallest of the requested length, 2 and the remaining bytes, so a four-byte
        // character needs at least two reads. At the end the count is 0, which is returned as
        // kNResultEOF.
        uint64_t count = std::min<uint64_t>({ length, 2, m_bytes.size() - m_position });
        m_bytes.copy(static_cast<char*>(buffer), count, m_position);
        m_position += count;
        if (outCount != nullptr)
            *outCount = count;
        return count == 0 ? kNResultEOF : 0;
    }

private:
    std::string m_bytes;
    size_t m_position = 0;
};

std::u16string utf16Of(const std::string& utf8, bool* ok = nullptr)
{
    // UTF-8 never decodes to more UTF-16 units than it has bytes (four bytes give two units, three
    // give one), so this size suffices and is cut down afterwards.
    std::u16string units(utf8.size(), u'\0');
    size_t count = 0;
    bool decoded = NUTF8ToUTF16(units.data(), utf8.data(), utf8.size(), &count);
    if (ok != nullptr)
        *ok = decoded;
    units.resize(count);
    return units;
}

std::string utf8Of(std::u16string_view units, bool allowNonASCII, size_t* consumed, bool* ok)
{
    // More than enough room: a single unit needs at most three bytes, and a surrogate pair four
    // bytes for its two units. On failure the result is the part converted before the bad unit,
    // and consumed tells how many units that was.
    std::string bytes(units.size() * 6, '\0');
    size_t written = 0;
    *ok = NUTF16ToUTF8(bytes.data(), units.data(), units.size(), consumed, &written, allowNonASCII);
    bytes.resize(written);
    return bytes;
}

} // namespace

TEST(NUnicodeTest, DecodesUTF8AndRejectsWhatIsNotUTF8)
{
    bool ok = false;
    EXPECT_EQ(utf16Of("\xF0\x9F\x98\x80", &ok), u"\U0001F600");
    EXPECT_TRUE(ok);
    EXPECT_EQ(utf16Of("", &ok), u"");
    EXPECT_TRUE(ok);
    // In order: an encoded surrogate (U+D800), overlong forms of U+0000 and of the slash, a
    // three-byte sequence cut short, a value just above U+10FFFF, a continuation byte without a
    // lead, and a byte that does not occur in UTF-8.
    for (const char* bad : { "\xED\xA0\x80", "\xC0\x80", "\xC0\xAF", "\xE2\x82", "\xF4\x90\x80\x80", "\x80", "\xFE" }) {
        utf16Of(bad, &ok);
        EXPECT_FALSE(ok) << bad;
    }
    char32_t points[4];
    size_t count = 0;
    // Four bytes, two code points: one byte for the letter and three for the euro sign.
    EXPECT_TRUE(NUTF8ToUTF32(points, "a\xE2\x82\xAC", 4, &count));
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(points[1], U'\u20AC');
    EXPECT_FALSE(NUTF8ToUTF32(points, "\xED\xA0\x80", 3, &count));

    // One, two and four bytes make three characters. A sequence that is cut off gives -1 rather
    // than a partial count.
    EXPECT_EQ(NUTF8CharacterCount("a\xC3\xA9\xF0\x9F\x98\x80", 7), 3);
    EXPECT_EQ(NUTF8CharacterCount("\xC3", 1), -1);
    // The length is told from the lead byte alone and includes the old five- and six-byte forms.
    // Continuation bytes, 0xFE and 0xFF cannot start a sequence and give -1.
    const struct {
        uint8_t lead;
        int length;
    } leads[] = { { 0x41, 1 }, { 0x80, -1 }, { 0xC3, 2 }, { 0xE2, 3 }, { 0xF0, 4 }, { 0xF8, 5 }, { 0xFC, 6 },
        { 0xFE, -1 }, { 0xFF, -1 } };
    for (const auto& c : leads)
        EXPECT_EQ(NUTF8SequenceLength(c.lead), c.length) << int(c.lead);
}

TEST(NUnicodeTest, EncodesUTF16AsUTF8)
{
    // The first two cases are the ends of the surrogate range, U+10000 and U+10FFFF.
    const struct {
        std::u16string units;
        std::string bytes;
    } cases[] = {
        { u"\xD800\xDC00", "\xF0\x90\x80\x80" },
        { u"\xDBFF\xDFFF", "\xF4\x8F\xBF\xBF" },
        { u"\xD83D\xDE00", "\xF0\x9F\x98\x80" },
        { u"a\u00E9\u20AC", "a\xC3\xA9\xE2\x82\xAC" },
    };
    for (const auto& c : cases) {
        size_t consumed = 0;
        bool ok = false;
        EXPECT_EQ(utf8Of(c.units, true, &consumed, &ok), c.bytes);
        EXPECT_TRUE(ok);
        EXPECT_EQ(consumed, c.units.size());
    }
    // Starts at 9 so that the check for 0 below proves that the converter stores the count even
    // when the very first unit is bad.
    size_t consumed = 9;
    bool ok = true;
    EXPECT_EQ(utf8Of(u"\xDC00", true, &consumed, &ok), "");
    EXPECT_FALSE(ok);
    EXPECT_EQ(consumed, 0u);
    // With allowNonASCII off, conversion stops in front of the first unit above 0x7F: two letters
    // are consumed, the accented one is not.
    EXPECT_EQ(utf8Of(u"ab\u00E9", false, &consumed, &ok), "ab");
    EXPECT_EQ(consumed, 2u);
    // A high surrogate as the last unit has no partner, so it fails like a stray low one.
    EXPECT_EQ(utf8Of(u"a\xD800", true, &consumed, &ok), "a");
    EXPECT_FALSE(ok);

    char six[8];
    size_t position = 0;
    // The largest 31-bit value still encodes: the lead 0xFD carries one bit and the five following
    // bytes six each, 31 in all. The next value up is refused.
    EXPECT_TRUE(NUTF32ToUTF8(0x7FFFFFFF, six, &position));
    EXPECT_EQ(std::string(six, position), "\xFD\xBF\xBF\xBF\xBF\xBF");
    EXPECT_FALSE(NUTF32ToUTF8(0x80000000u, six, &position));
}

namespace {

// One code point at a time, the plain way: what the block and run fast paths must agree with.
std::string referenceUTF8(std::u16string_view units, size_t* consumed)
{
    std::string bytes;
    size_t i = 0;
    for (; i < units.size(); ++i) {
        uint32_t c = units[i];
        if (c >= 0xD800 && c <= 0xDFFF) {
            // Stops at a low surrogate without a high one before it, at a high one that ends the
            // text, and at a high one not followed by a low one. i then still points at the bad
            // unit, so it equals the number of units converted.
            if (c > 0xDBFF || i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF)
                break;
            // For D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The ++i steps onto the low
            // half, and the loop's own increment then moves past the pair.
            c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00u);
        }
        size_t position = 0;
        char encoded[8];
        NUTF32ToUTF8(c, encoded, &position);
        bytes.append(encoded, position);
    }
    *consumed = i;
    return bytes;
}

} // namespace

TEST(NUnicodeTest, FastPathsAgreeWithOneCodePointAtATime)
{
    // Runs of each kind, long and short, so that blocks of ASCII, runs of two- and three-byte characters, pairs and
    // lone surrogates meet at every offset.
    const std::u16string pieces[] = { u"a", u"The quick brown fox jumps", u"\u00FC\u00DF", u"\u041F\u0440\u0438",
        u"\u65E5\u672C", u"\U0001F600", u"\uFFFF\uE000", std::u16string(1, char16_t(0xD800)),
        std::u16string(1, char16_t(0xDC00)), std::u16string(40, u'x') };
    uint32_t seed = 12345;
    for (int round = 0; round < 3000; ++round) {
        std::u16string units;
        // Between 1 and 12 pieces, chosen from the state the previous round left behind; the first
        // round has 12345 % 12 + 1 = 10.
        const int count = 1 + int(seed % 12);
        for (int i = 0; i < count; ++i) {
            // Unsigned arithmetic wraps, which the generator relies on. The piece is picked from
            // the upper 16 bits because the low bits of such a generator repeat after short
            // periods.
            seed = seed * 1103515245 + 12345;
            // Neighbouring pieces can combine: a lone 0xD800 followed by a lone 0xDC00 is a valid
            // pair. The reference therefore decides what is expected, not the list of pieces.
            units += pieces[(seed >> 16) % std::size(pieces)];
        }
        size_t expectedConsumed = 0;
        const std::string expected = referenceUTF8(units, &expectedConsumed);
        size_t consumed = 0;
        bool ok = false;
        EXPECT_EQ(utf8Of(units, true, &consumed, &ok), expected) << round;
        EXPECT_EQ(consumed, expectedConsumed) << round;
        // Success has to mean exactly that every unit was consumed.
        EXPECT_EQ(ok, expectedConsumed == units.size()) << round;
        // One bad round is enough to report; going on could repeat the same failure thousands of
        // times.
        if (::testing::Test::HasFailure())
            break;
    }
}

TEST(NUnicodeTest, BothEncodersAgreeWithOneCodePointAtATimeOnRandomAndDamagedText)
{
    // Units drawn around every boundary of the encoded length, with pairs and lone surrogates, in
    // destinations of exactly three bytes per unit so that a store past them is caught.
    const char16_t edges[] = { 0x00, 0x41, 0x7F, 0x80, 0xE9, 0x7FF, 0x800, 0x4E2D, 0xD7FF, 0xE000, 0xFEFF, 0xFFFF };
    uint32_t seed = 777;
    auto next = [&seed] {
        // Same kind of generator as above; the shift drops the weak low bits.
        seed = seed * 1664525 + 1013904223;
        return seed >> 8;
    };
    for (int round = 0; round < 4000; ++round) {
        std::u16string units;
        // From 0 to 89 units, so empty text is covered. A pair appended at 89 takes the text to
        // 90.
        const size_t length = next() % 90;
        const uint32_t damage = next() % 4; // a quarter of the texts carry no lone surrogate
        while (units.size() < length) {
            // Out of 16 values, 5 give printable ASCII, 3 two-byte characters, 2 three-byte ones,
            // 2 an edge value, and 2 a proper pair. The last 2 give a single surrogate, or another
            // pair when damage is 0.
            const uint32_t kind = next() % 16;
            if (kind < 5) {
                units += char16_t(0x20 + next() % 0x5F);
            } else if (kind < 8) {
                units += char16_t(0x80 + next() % 0x780);
            } else if (kind < 10) {
                // Ends at 0x800 + 0xCFFF = 0xD7FF, just below the surrogates, so this branch
                // cannot add damage by accident.
                units += char16_t(0x800 + next() % 0xD000);
            } else if (kind < 12) {
                units += edges[next() % std::size(edges)];
            } else if (kind < 14 || damage == 0) {
                units += char16_t(0xD800 + next() % 0x400);
                units += char16_t(0xDC00 + next() % 0x400);
            } else {
                // Either half of a pair. Two of these in a row may still happen to form a valid
                // one.
                units += char16_t(0xD800 + next() % 0x800);
            }
        }
        size_t expectedConsumed = 0;
        const std::string expected = referenceUTF8(units, &expectedConsumed);
        for (auto encode : { &NUTF16ToUTF8, &NUTF16ToUTF8Plain }) {
            std::unique_ptr<char[]> bytes(new char[units.size() * 3]);
            size_t consumed = 0, written = 0;
            const bool ok = encode(bytes.get(), units.data(), units.size(), &consumed, &written, true);
            EXPECT_EQ(std::string(bytes.get(), written), expected) << round;
            EXPECT_EQ(consumed, expectedConsumed) << round;
            EXPECT_EQ(ok, expectedConsumed == units.size()) << round;
        }
        if (::testing::Test::HasFailure())
            break;
    }
}

TEST(NTextOutputTest, TextToStringAppendsEverything)
{
    auto target = NMutableString::string();
    auto output = nMake<NTextToString>(target.get());
    EXPECT_EQ(output->writeUTF8CString("a"), 0);
    EXPECT_EQ(output->writeString(NSTR("b")), 0);
    // One character from offset 1, which leaves out the x on either side.
    EXPECT_EQ(output->writeSubstring(NSTR("xcx"), 1, 1), 0);
    EXPECT_EQ(output->writeCharacters(u"d", 1), 0);
    EXPECT_EQ(output->writeUTF8("e", 1), 0);
    EXPECT_EQ(output->writeChar(u'f'), 0);
    EXPECT_EQ(output->writeCharRepeated(u'-', 3), 0);
    EXPECT_EQ(output->format("%d|%s", 7, "x"), 0);
    // %N takes a string object, where %s above takes a C string.
    EXPECT_EQ(output->format(NSTR("|%N"), NSTR("y")), 0);
    EXPECT_EQ(target->stdString(), "abcdef---7|x|y");
    MTextOutput* asInterface = queryInterfaceAs<MTextOutput>(output.get());
    ASSERT_NE(asInterface, nullptr);
    EXPECT_EQ(asInterface->writeCharRepeated(u'z', 0), 0);
}

TEST(NTextOutputTest, TextToStreamWritesUTF8)
{
    auto stream = nMake<RecordingOutputStream>();
    auto output = nMake<NTextToStream>();
    // Without a stream the output refuses with its own code instead of dropping the text silently;
    // the same object works once a stream is set.
    EXPECT_EQ(output->writeUTF8CString("x"), kNResultNotReady);
    EXPECT_EQ(output->writeString(NSTR("x")), kNResultNotReady);
    EXPECT_EQ(output->setOutputStream(stream), 0);

    EXPECT_EQ(output->writeCString("ascii", kNStringEncodingASCII), kNResultNotImplemented);
    EXPECT_TRUE(stream->writes.empty());
    EXPECT_EQ(output->writeString(NString::stringWithUTF8String("\xF0\x9F\x98\x80")), 0);
    EXPECT_EQ(stream->all(), "\xF0\x9F\x98\x80");
    EXPECT_EQ(stream->writes.size(), 1u); // one character per write

    stream->writes.clear();
    // The length is passed explicitly and the text ends in half a pair. The valid part is still
    // written before the call reports failure, so an error does not mean that nothing went out.
    auto endsHigh = NString::stringWithCharacters(u"ab\xD83D", 3);
    EXPECT_EQ(output->writeString(endsHigh), kNResultFail);
    EXPECT_EQ(stream->all(), "ab");

    stream->writes.clear();
    EXPECT_EQ(output->format("%s=%d", "n", 5), 0);
    EXPECT_EQ(stream->all(), "n=5");
    EXPECT_EQ(output->writeCharRepeated(u'.', 0), 0);

    // From here every write to the stream fails, and the stream's own result code has to reach the
    // caller unchanged.
    stream->failFrom = 0;
    EXPECT_EQ(output->writeUTF8("z", 1), kNResultEOF);
    EXPECT_EQ(output->writeCharacters(u"z", 1), kNResultEOF);
}

TEST(NTextOutputTest, TextToStreamCarriesASurrogatePairAcrossChunks)
{
    auto stream = nMake<RecordingOutputStream>();
    auto output = nMake<NTextToStream>(stream.get());
    // 169 letters put the pair across the 170-unit chunk boundary.
    std::u16string units(169, u'a');
    // The letters fill indices 0 to 168, the high half sits at 169 as the last unit of the first
    // chunk, and the low half at 170 opens the next. Encoding each chunk on its own would see two
    // lone surrogates.
    units += u"\U0001F600b";
    EXPECT_EQ(output->writeCharacters(units.data(), units.size()), 0);
    EXPECT_EQ(stream->all(), std::string(169, 'a') + "\xF0\x9F\x98\x80" + "b");

    stream->writes.clear();
    // Here the low half has no partner at all: the text before it arrives, the text after it does
    // not.
    std::u16string lone = u"ok\xDC00rest";
    EXPECT_EQ(output->writeCharacters(lone.data(), lone.size()), kNResultFail);
    EXPECT_EQ(stream->all(), "ok");
}

TEST(NTextInputTest, StringInputReadsUnitsAndCodePoints)
{
    // The literal is split in two because a hex escape takes in all hex digits that follow, so the
    // letter a would become part of the last escape.
    auto input = nMake<NStringTextInput>(NString::stringWithUTF8String("\xF0\x9F\x98\x80"
                                                                       "a"));
    char32_t codePoint = 0;
    EXPECT_EQ(input->readCodePoint(&codePoint), 0);
    EXPECT_EQ(codePoint, U'\U0001F600');
    char16_t unit = 0;
    // Both ways of reading share one position: after the code point used up two units, readChar
    // continues with the third.
    EXPECT_EQ(input->readChar(&unit), 0);
    EXPECT_EQ(unit, u'a');
    EXPECT_EQ(input->readCodePoint(&codePoint), kNResultEOF);

    auto broken = nMake<NStringTextInput>(NString::stringWithCharacters(u"\xD83Dx", 2));
    // The result pointer may be null, and the failure is still reported.
    EXPECT_EQ(broken->readCodePoint(nullptr), kNResultFail);
}

TEST(NTextInputTest, StreamInputDecodesUTF8SequenceBySequence)
{
    // The stream delivers two bytes at a time at most, so the reader has to collect the four-byte
    // character over several reads. readChar then hands it out as two surrogates, one per call.
    auto input = nMake<NStreamToString>(nMake<FixedInputStream>("a\xC3\xA9\xF0\x9F\x98\x80").get());
    std::u16string units;
    char16_t unit;
    while (input->readChar(&unit) == 0)
        units.push_back(unit);
    EXPECT_EQ(units, u"a\u00E9\U0001F600");

    auto points = nMake<NStreamToString>(nMake<FixedInputStream>("\xE2\x82\xAC\xC0\x80").get());
    char32_t codePoint = 0;
    EXPECT_EQ(points->readCodePoint(&codePoint), 0);
    EXPECT_EQ(codePoint, U'\u20AC');
    // The overlong sequence fails once and is used up as a whole: the next read finds the end of
    // the stream, not a second error for its other byte.
    EXPECT_EQ(points->readCodePoint(&codePoint), kNResultFail);
    EXPECT_EQ(points->readCodePoint(&codePoint), kNResultEOF);

    // In Latin-1 this byte is a complete character, whereas in UTF-8 it would only announce a
    // three-byte sequence.
    auto bytes = nMake<NStreamToString>(nMake<FixedInputStream>("\xE9").get(), kNStringEncodingISOLatin1);
    EXPECT_EQ(bytes->readChar(&unit), 0);
    EXPECT_EQ(unit, u'\u00E9');
    EXPECT_EQ(bytes->readChar(&unit), kNResultEOF);
}
