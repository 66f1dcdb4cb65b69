/*
 * Checks how NString and NMutableString decode, encode, compare, search, edit, map case, normalise
 * and escape text, and how they keep conversions and share objects. Text goes in as UTF-8 through
 * S and is examined as UTF-16 units through view() or as UTF-8 through U. Lengths, locations and
 * ranges count UTF-16 units, so a character above U+FFFF takes two. Pointers handed out by a
 * string belong to it and are good until its next edit, which several tests rely on.
 */
#include "CvShared/text/NString.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "CvShared/core/NData.h"

namespace {

NSmartPtr<NString> S(const char* utf8)
{
    return NString::stringWithUTF8String(utf8);
}

std::string U(const NString* string)
{
    return string != nullptr ? string->stdString() : std::string("<null>");
}

} // namespace

TEST(NStringTest, CreatesFromBytesInEachEncoding)
{
    // Bytes that contain zeros are built with an explicit length, since a plain literal would end
    // at the first zero. Plain UTF-16 obeys a byte-order mark, which does not become part of the
    // text, and reads little-endian without one. The first marked literal is split because the a
    // after \xFE would otherwise count as a further hex digit.
    const struct {
        std::string bytes;
        NStringEncoding encoding;
        std::u16string expected;
    } cases[] = {
        { "abc", kNStringEncodingASCII, u"abc" },
        { "caf\xC3\xA9", kNStringEncodingUTF8, u"caf\u00E9" },
        { "\xF0\x9F\x98\x80", kNStringEncodingUTF8, u"\U0001F600" },
        { std::string("\xFF\xFE"
                      "a\0b\0",
              6),
            kNStringEncodingUTF16, u"ab" },
        { std::string("\xFE\xFF\0a\0b", 6), kNStringEncodingUTF16, u"ab" },
        { std::string("a\0b\0", 4), kNStringEncodingUTF16, u"ab" },
        { std::string("\0a\0b", 4), kNStringEncodingUTF16BE, u"ab" },
        { std::string("a\0b\0c", 5), kNStringEncodingUTF16LE, u"ab" }, // odd byte ignored
        { std::string("\0\x01\xF6\0", 4), kNStringEncodingUTF32BE, u"\U0001F600" },
        { std::string("\0\xF6\x01\0", 4), kNStringEncodingUTF32LE, u"\U0001F600" },
        { "\x8A\xDB", kNStringEncodingMacRoman, u"\u00E4\u20AC" },
        { "\xCF\xF0\xE8\xE2\xE5\xF2", kNStringEncodingWindowsCP1251, u"\u041F\u0440\u0438\u0432\u0435\u0442" },
        { "\xE9\xFF", kNStringEncodingISOLatin1, u"\u00E9\u00FF" },
        { "\x8A", 5, u"\u00E4" }, // an unknown number reads Mac OS Roman
        { "", kNStringEncodingUTF8, u"" },
    };
    for (const auto& c : cases) {
        auto string = NString::stringWithBytes(c.bytes.data(), c.bytes.size(), c.encoding);
        ASSERT_NE(string, nullptr) << c.encoding;
        EXPECT_EQ(string->view(), c.expected) << c.encoding;
        // The mutable factory has to decode each row exactly as the immutable one does.
        auto mutableString = NMutableString::stringWithBytes(c.bytes.data(), c.bytes.size(), c.encoding);
        ASSERT_NE(mutableString, nullptr);
        EXPECT_EQ(mutableString->view(), c.expected);
    }
}

TEST(NStringTest, RefusesBytesThatDoNotConvert)
{
    // Decoding is all or nothing: one bad sequence refuses the whole input, even after good
    // characters. The UTF-32 rows hold the surrogate D800, the value 110000 just past the last
    // code point, and three bytes that make no whole unit. UTF-16 is more lenient there and
    // ignores an odd last byte. In Windows-1251 the byte 98 is unassigned.
    const struct {
        std::string bytes;
        NStringEncoding encoding;
    } cases[] = {
        { "\x80", kNStringEncodingASCII },
        { "\xC0\x80", kNStringEncodingUTF8 }, // overlong zero
        { "\xC0\xAF", kNStringEncodingUTF8 }, // overlong slash
        { "\xE0\x80\xAF", kNStringEncodingUTF8 }, // overlong, three bytes
        { "\xED\xA0\x80", kNStringEncodingUTF8 }, // encoded surrogate
        { "\xF4\x90\x80\x80", kNStringEncodingUTF8 }, // above U+10FFFF
        { "\xE2\x82", kNStringEncodingUTF8 }, // cut off
        { "a\x80", kNStringEncodingUTF8 }, // lone continuation
        { "\xF8\x88\x80\x80\x80", kNStringEncodingUTF8 },
        { std::string("\0\0\xD8\0", 4), kNStringEncodingUTF32BE },
        { std::string("\0\x11\0\0", 4), kNStringEncodingUTF32BE },
        { std::string("\0\0\0", 3), kNStringEncodingUTF32BE },
        { "\x98", kNStringEncodingWindowsCP1251 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(NString::stringWithBytes(c.bytes.data(), c.bytes.size(), c.encoding), nullptr) << c.bytes;
    // Null input gives null while an empty C string gives an empty string, so the two stay
    // distinct.
    EXPECT_EQ(NString::stringWithCString(nullptr, kNStringEncodingUTF8), nullptr);
    EXPECT_EQ(NString::stringWithUTF8String("")->length(), 0u);
}

TEST(NStringTest, ConvertsBackToBytes)
{
    // Mac OS Roman has both characters, ASCII neither, and Latin-1 just the first. One character
    // without a form in the encoding is enough to make the whole conversion null.
    auto text = S("\u00E4\u20AC");
    EXPECT_STREQ(text->cStringUsingEncoding(kNStringEncodingMacRoman), "\x8A\xDB");
    EXPECT_EQ(text->cStringUsingEncoding(kNStringEncodingASCII), nullptr);
    EXPECT_EQ(text->cStringUsingEncoding(kNStringEncodingISOLatin1), nullptr);
    EXPECT_EQ(text->stdString(kNStringEncodingUTF16BE), std::string("\0\xE4\x20\xAC", 4));
    EXPECT_EQ(text->stdString(kNStringEncodingUTF32LE), std::string("\xE4\0\0\0\xAC\x20\0\0", 8));
    // stdString puts a little-endian mark in front for plain UTF-16, so two units take six bytes.
    // dataUsingEncoding writes no mark for the same encoding.
    EXPECT_EQ(text->stdString(kNStringEncodingUTF16), std::string("\xFF\xFE\xE4\0\xAC\x20", 6));
    EXPECT_EQ(S("\U0001F600")->length(), 2u);

    // Units are not checked for pairing on creation, so a string can hold a lone surrogate. UTF-8
    // and UTF-32 cannot express it: UTF8String answers null, but stdString answers an empty
    // string, which looks the same as the result for empty text.
    auto lone = NString::stringWithCharacters(u"a\xD800", 2);
    EXPECT_EQ(lone->UTF8String(), nullptr);
    EXPECT_EQ(lone->stdString(), "");
    EXPECT_EQ(lone->stdString(kNStringEncodingUTF32BE), "");
}

// Long text takes the block paths: ASCII runs of sixteen and more between 2-, 3- and 4-byte characters.
TEST(NStringTest, LongMixedTextRoundTripsThroughDataForms)
{
    // The literal is split before the e because a hex escape takes all hex digits that follow it,
    // and \x9Fe would be read as one escape.
    const std::string pieceUTF8 = "Gr\xC3\xBC\xC3\x9F"
                                  "e \xD0\x9F\xD1\x80\xD0\xB8 \xE6\x97\xA5 \xF0\x9F\x98\x80 plain ascii run of text, ";
    const std::u16string pieceUnits = u"Gr\u00FC\u00DFe \u041F\u0440\u0438 \u65E5 \U0001F600 plain ascii run of text, ";
    std::string utf8;
    std::u16string units;
    // Runs of every length from 0 to 36 shift the characters against the blocks.
    for (int i = 0; i < 500; ++i) {
        // Both forms grow by the same filler and the same piece, so units stays the exact decoding
        // of utf8.
        utf8 += std::string(size_t(i) % 37, 'x') + pieceUTF8;
        units += std::u16string(size_t(i) % 37, u'x') + pieceUnits;
    }
    auto text = NString::stringWithStdString(utf8);
    ASSERT_TRUE(text);
    ASSERT_EQ(text->view(), units);
    // The raw memory of the units serves as the little-endian form, which presumes a little-endian
    // machine. Swapping each pair of bytes then gives the big-endian form.
    std::string little(reinterpret_cast<const char*>(units.data()), units.size() * 2), big = little;
    for (size_t i = 0; i + 1 < big.size(); i += 2)
        std::swap(big[i], big[i + 1]);
    const struct {
        NStringEncoding encoding;
        // A reference avoids copying the long strings; they are locals that outlive the table.
        const std::string& bytes;
    } forms[]
        = { { kNStringEncodingUTF8, utf8 }, { kNStringEncodingUTF16LE, little }, { kNStringEncodingUTF16BE, big } };
    for (const auto& form : forms) {
        auto data = text->dataUsingEncoding(form.encoding);
        ASSERT_TRUE(data) << form.encoding;
        EXPECT_EQ(data->stdString(), form.bytes) << form.encoding;
        auto back = NString::stringWithData(data, form.encoding);
        ASSERT_TRUE(back) << form.encoding;
        EXPECT_EQ(back->view(), units) << form.encoding;
    }
    // A bad byte after a long ASCII run, and a lone surrogate far into the units, still fail.
    EXPECT_EQ(NString::stringWithStdString(utf8 + std::string(40, 'a') + "\xC3"), nullptr);
    EXPECT_EQ(NString::stringWithStdString(std::string(40, 'a') + "\x80" + utf8), nullptr);
    std::u16string lone = units;
    lone[lone.size() / 2] = u'\xDC00';
    EXPECT_EQ(
        NString::stringWithCharacters(lone.data(), lone.size())->dataUsingEncoding(kNStringEncodingUTF8), nullptr);
    // Conversion to UTF-16 passes units on without checking pairs, so the text that UTF-8 refuses
    // still gives two bytes for each unit.
    EXPECT_EQ(
        NString::stringWithCharacters(lone.data(), lone.size())->dataUsingEncoding(kNStringEncodingUTF16BE)->length(),
        lone.size() * 2);
}

TEST(NStringTest, KeepsOneConversionUntilTheStringChanges)
{
    auto string = NMutableString::string();
    string->appendUTF8CString("abc");
    const char* first = string->UTF8String();
    // The same address shows that the second call reuses the kept conversion instead of making a
    // new one.
    EXPECT_EQ(string->UTF8String(), first);
    const char* latin = string->cStringUsingEncoding(kNStringEncodingISOLatin1);
    EXPECT_STREQ(latin, "abc");
    EXPECT_STREQ(first, "abc"); // another encoding leaves the first readable
    // The edit ends the life of the earlier pointers. Neither first nor latin is read after this
    // line, and a caller has to ask for the conversion again.
    string->appendString(NSTR("d"));
    EXPECT_STREQ(string->UTF8String(), "abcd");
    // A view built from a bare pointer runs to the first zero, so this also checks that the units
    // are terminated.
    EXPECT_EQ(std::u16string_view(string->characters()), u"abcd");
}

TEST(NStringTest, SharedStringConvertsSafelyOnManyThreads)
{
    auto shared = S("shared text \u00E9");
    std::vector<std::thread> threads;
    // The slots exist before the threads start and each thread writes just its own, so the vector
    // needs no lock.
    std::vector<const char*> seen(8);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            // Offsetting the index by the thread number lets threads ask for different encodings
            // at the same time, while all of them also ask for UTF-8. The kept UTF-8 text has to
            // survive the other conversions.
            const NStringEncoding encodings[] = { kNStringEncodingUTF8, kNStringEncodingISOLatin1,
                kNStringEncodingMacRoman, kNStringEncodingUTF16BE };
            const char* mine = nullptr;
            for (int i = 0; i < 200; ++i) {
                mine = shared->UTF8String();
                (void)shared->cStringUsingEncoding(encodings[(t + i) % 4]);
                // A failed assertion returns from this lambda alone. The thread's slot then stays
                // null and the pointer check after the join can show it too.
                ASSERT_STREQ(mine, "shared text \xC3\xA9");
            }
            seen[size_t(t)] = mine;
        });
    }
    // Joining first makes the writes to seen visible here. Equal pointers then prove that the
    // threads ended up with one shared conversion, whichever of them made it.
    for (auto& thread : threads)
        thread.join();
    for (const char* pointer : seen)
        EXPECT_EQ(pointer, seen[0]);
}

TEST(NStringTest, ComparesWithOptions)
{
    // Without options, units are compared by value, so "B" (42 hex) comes before "a" (61 hex) and
    // "file10" before "file9". The numeric option compares runs of digits as numbers, which puts 9
    // before 10. Runs of equal value are still told apart: "v01" comes after "v1" and is not equal
    // to it.
    const struct {
        const char* a;
        const char* b;
        NStringCompareOptions options;
        int expected;
    } cases[] = {
        { "abc", "ABD", kNCompareCaseInsensitive, -1 },
        { "abc", "ABC", kNCompareCaseInsensitive, 0 },
        { "ab", "abc", 0, -1 },
        { "abc", "ab", 0, 1 },
        { "abc", "abc", 0, 0 },
        { "B", "a", 0, -1 },
        { "B", "a", kNCompareCaseInsensitive, 1 },
        { "\u00C4rger", "\u00E4RGER", kNCompareCaseInsensitive, 0 },
        { "file9", "file10", kNCompareNumeric, -1 },
        { "file10", "file9", kNCompareNumeric, 1 },
        { "a10", "a9", kNCompareNumeric, 1 },
        { "File10", "file9", kNCompareNumeric | kNCompareCaseInsensitive, 1 },
        { "v01", "v1", kNCompareNumeric, 1 },
        { "file10", "file9", 0, -1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(S(c.a)->compare(S(c.b), c.options), c.expected) << c.a << " " << c.b << " " << c.options;
    // Null sorts before a string, and two nulls are equal.
    EXPECT_EQ(NString::compareNullable(nullptr, S("a")), -1);
    EXPECT_EQ(NString::compareNullable(nullptr, nullptr), 0);
    EXPECT_EQ(NString::compareNullable(S("a"), nullptr), 1);
    EXPECT_EQ(S("abc")->compareCString("abd", kNStringEncodingUTF8), -1);
}

TEST(NStringTest, SearchesForwardsBackwardsAndAnchored)
{
    auto text = S("one Two one");
    // Searching backwards finds the last match, but its location still counts from the start of
    // the text. Anchored accepts a match at the start alone, or at the end when combined with
    // backwards, so "Two" at location 4 is not found. An empty target is not found either.
    const struct {
        const char* target;
        NStringCompareOptions options;
        NRange expected;
    } cases[] = {
        { "one", 0, { 0, 3 } },
        { "one", kNCompareBackwards, { 8, 3 } },
        { "two", kNCompareCaseInsensitive, { 4, 3 } },
        { "two", 0, { NNotFound, 0 } },
        { "Two", kNCompareAnchored, { NNotFound, 0 } },
        { "one", kNCompareAnchored | kNCompareBackwards, { 8, 3 } },
        { "", 0, { NNotFound, 0 } },
        { "missing", 0, { NNotFound, 0 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(text->rangeOfString(S(c.target), c.options), c.expected) << c.target;
    // The search covers 10 units from location 1, so the match at 0 is out of reach. The result,
    // 8, counts from the start of the whole text and not from the range.
    EXPECT_EQ(text->rangeOfString(S("one"), 0, 1, 10), (NRange { 8, 3 }));
    EXPECT_TRUE(text->hasPrefix(S("one")));
    EXPECT_TRUE(text->hasSuffix(S(" one")));
}

TEST(NStringTest, CutsReplacesAndEdits)
{
    auto text = S("hello world");
    EXPECT_EQ(U(text->substringWithRange(6, 5)), "world");
    EXPECT_EQ(U(text->substringFromIndex(6)), "world");
    EXPECT_EQ(U(text->substringToIndex(5)), "hello");
    EXPECT_EQ(U(text->stringByAppendingString(S("!"))), "hello world!");
    EXPECT_EQ(U(text->stringByReplacingOccurrencesOfString(S("o"), S("0"))), "hell0 w0rld");
    // The range starts at 5 and is 6 long, so it holds the o of "world" at 7 but not the o of
    // "hello" at 4.
    EXPECT_EQ(U(text->stringByReplacingOccurrencesOfString(S("o"), S("0"), 0, 5, 6)), "hello w0rld");
    EXPECT_EQ(U(text->stringByReplacingCharactersInRange(0, 5, S("bye"))), "bye world");
    EXPECT_EQ(U(text->stringByAppendingFormat(NSTR(" %d"), 42)), "hello world 42");
    EXPECT_EQ(U(S("  \t a b \n")->stringByTrimmingWhitespace()), "a b");

    auto edit = NMutableString::stringWithString(text);
    // The return value is the number of replacements made.
    EXPECT_EQ(edit->replaceOccurrencesOfString(S("l"), S("L"), 0), 3u);
    EXPECT_EQ(U(edit), "heLLo worLd");
    edit->insertString(S(">"), 0);
    // After the insertion the text is ">heLLo worLd"; six units from location 1 are "heLLo " with
    // its blank.
    edit->deleteCharactersInRange(1, 6);
    EXPECT_EQ(U(edit), ">worLd");
    edit->appendSubstring(S("xyz"), 1, 1);
    // A length of 0 adds nothing, and neither does the null string below, whereas a null
    // description is written out as "(null)".
    edit->appendSubstring(S("xyz"), 1, 0);
    edit->appendString(nullptr);
    // The numbers run together in the expected text: -7 is followed directly by 2^40, which is
    // 1099511627776.
    edit->appendInt(-7).appendInt64(1ll << 40).appendDescription(nullptr);
    EXPECT_EQ(U(edit), ">worLdy-71099511627776(null)");
    edit->setString(S("x"));
    edit->replaceCharactersInRange(0, 1, edit); // replacing with itself
    EXPECT_EQ(U(edit), "x");
    edit->deleteAllCharacters();
    EXPECT_EQ(edit->length(), 0u);

    auto appended = NMutableString::string();
    // Unlike the factories, which refuse bad input as a whole, this keeps what came before the bad
    // byte; the x and y after it are dropped.
    appended->appendUTF8("ab\x80xy", 5); // stops at the lone continuation byte
    EXPECT_EQ(U(appended), "ab");
}

TEST(NStringTest, MapsCaseAndNormalises)
{
    EXPECT_EQ(U(S("Stra\u00DFe")->uppercaseString()), "STRASSE");
    EXPECT_EQ(U(S("\u0130STANBUL")->lowercaseString()), "i\u0307stanbul");
    EXPECT_EQ(U(S("Stra\u00DFe")->caseFoldedString()), "strasse");
    auto composed = S("\u00C5");
    EXPECT_EQ(composed->decomposedStringWithCanonicalMapping()->view(), u"A\u030A");
    EXPECT_EQ(S("A\u030A")->precomposedStringWithCanonicalMapping()->view(), u"\u00C5");
    // The canonical forms above split and join an accented letter, while the compatibility forms
    // also replace look-alikes such as the fi ligature or a circled digit, so the original cannot
    // be recovered from them.
    EXPECT_EQ(S("\uFB01")->decomposedStringWithCompatibilityMapping()->view(), u"fi");
    EXPECT_EQ(S("\u2460")->precomposedStringWithCompatibilityMapping()->view(), u"1");
    auto edit = NMutableString::stringWithString(S("abc"));
    edit->uppercase();
    EXPECT_EQ(U(edit), "ABC");
    edit->lowercase();
    EXPECT_EQ(U(edit), "abc");
}

TEST(NStringTest, EscapesAndUnescapesPercents)
{
    // Slash and colon are escaped as well, so the result of escaping a path is no longer a path.
    EXPECT_EQ(U(S("a b/c:d")->stringByAddingPercentEscapes()), "a%20b%2Fc%3Ad");
    // Escaping works on the UTF-8 bytes, so one accented letter gives two escapes. The characters
    // ?, & and = stay as they are.
    EXPECT_EQ(U(S("\u00E9%#?&=")->stringByAddingPercentEscapes()), "%C3%A9%25%23?&=");
    // Hex digits may be in either case, and an escape cut off at the end stays in the text as it
    // is.
    EXPECT_EQ(U(S("a%20b%2fc%C3%A9%4")->stringByRemovingPercentEscapes()), "a b/c\u00E9%4");
    // The unescaped bytes must form valid UTF-8. C3 alone is cut off and C0 80 is an overlong
    // zero, so both give null.
    EXPECT_EQ(S("%C3")->stringByRemovingPercentEscapes(), nullptr);
    EXPECT_EQ(S("%C0%80")->stringByRemovingPercentEscapes(), nullptr);
    // The bare percent sign has to become %25 on the way out, or removing the escapes could
    // misread it.
    auto round = S("50% of a/b \u20AC");
    EXPECT_EQ(U(round->stringByAddingPercentEscapes()->stringByRemovingPercentEscapes()), U(round));
}

TEST(NStringTest, EqualityIgnoresMutability)
{
    auto immutable = S("same");
    auto mutableString = NMutableString::stringWithString(immutable);
    EXPECT_TRUE(immutable->isEqual(mutableString));
    EXPECT_TRUE(mutableString->isEqual(NSTR("same")));
    // Equal strings must have equal hashes, or a lookup by hash would miss them.
    EXPECT_EQ(immutable->hash(), NSTR("same")->hash());
    EXPECT_FALSE(immutable->isEqual(nullptr));
    // The copy is a snapshot: if it shared storage with the mutable string, the append below would
    // show up in it.
    auto copy = mutableString->copy().as<NString>();
    mutableString->appendCharacter(u'!');
    EXPECT_EQ(U(copy), "same");
}

TEST(NStringTest, LiteralIsOneSharedObjectPerUseSite)
{
    // The lambda gives one use site that can be run repeatedly; two separate NSTR expressions
    // would be two use sites.
    auto literal = [] { return NSTR("literal"); };
    NString* first = literal();
    EXPECT_EQ(literal(), first);
    EXPECT_EQ(first->view(), u"literal");
    uint32_t count = first->retainCount();
    {
        // Holding the literal in a smart pointer has to balance out, leaving the count as it was
        // before the scope.
        NSmartPtr<NString> held = first;
    }
    EXPECT_EQ(first->retainCount(), count);
    EXPECT_STREQ(first->UTF8String(), "literal");
}

// A string whose units sit after the object (as parsed lists make them) answers and edits like one that
// keeps them in its own storage; every edit moves the units into that storage first.
TEST(NStringTest, InlineUnitsReadAndEditLikeOwnedOnes)
{
    const std::u16string text = u" Hello, wide w\u00f6rld of \u20ac\n";
    // The factory sets aside room for the given number of units and returns their address through
    // the second argument. The caller fills them in before the string is read.
    auto inlineString = [&] {
        char16_t* units = nullptr;
        NSmartPtr<NString> string = NMutableStringCFString::stringWithInlineUnits(text.size(), units);
        std::copy(text.begin(), text.end(), units);
        return string;
    };
    struct Edit {
        const char* name;
        // The lambdas capture nothing, so they convert to plain function pointers.
        void (*apply)(NMutableString* string);
    } edits[] = {
        { "appendString", [](NMutableString* s) { s->appendString(S(" more")); } },
        { "append itself", [](NMutableString* s) { s->appendString(s); } },
        { "appendUTF8", [](NMutableString* s) { s->appendUTF8("\xC3\xA9!", 3); } },
        { "appendCharacter", [](NMutableString* s) { s->appendCharacter(u'?'); } },
        { "insertString", [](NMutableString* s) { s->insertString(S(">"), 3); } },
        { "deleteCharactersInRange", [](NMutableString* s) { s->deleteCharactersInRange(0, 7); } },
        { "replaceCharactersInRange", [](NMutableString* s) { s->replaceCharactersInRange(7, 4, S("narrow")); } },
        { "replaceOccurrencesOfString", [](NMutableString* s) { s->replaceOccurrencesOfString(S("l"), S("L"), 0); } },
        { "uppercase", [](NMutableString* s) { s->uppercase(); } },
        { "lowercase", [](NMutableString* s) { s->lowercase(); } },
        { "trimWhitespace", [](NMutableString* s) { s->trimWhitespace(); } },
        { "setString", [](NMutableString* s) { s->setString(S("other")); } },
        { "deleteAllCharacters", [](NMutableString* s) { s->deleteAllCharacters(); } },
    };
    NSmartPtr<NString> fresh = inlineString();
    EXPECT_EQ(fresh->view(), text);
    EXPECT_EQ(std::u16string(fresh->characters()), text);
    EXPECT_STREQ(fresh->UTF8String(), " Hello, wide w\xC3\xB6rld of \xE2\x82\xAC\n");
    EXPECT_TRUE(fresh->isEqual(NString::stringWithUTF16(text)));
    EXPECT_EQ(fresh->hash(), NString::stringWithUTF16(text)->hash());
    // Here copying hands back the same object, while the copy of an ordinary mutable string has to
    // stand apart from later edits.
    EXPECT_EQ(fresh->copy().get(), fresh.get());
    for (const Edit& edit : edits) {
        NSmartPtr<NString> string = inlineString();
        // Without this call there would be no kept conversion, and an edit that failed to drop it
        // would go unnoticed.
        string->UTF8String(); // a conversion the edit must drop
        // The ordinary copy is taken before the edit and then gets the same edit, so it serves as
        // the expected result and the table needs no texts of its own.
        NSmartPtr<NMutableString> owned = NMutableString::stringWithString(string);
        auto* editable = queryInterfaceAs<NMutableString>(string);
        ASSERT_NE(editable, nullptr);
        edit.apply(editable);
        edit.apply(owned);
        EXPECT_EQ(string->view(), owned->view()) << edit.name;
        // Reading through the bare pointer also checks that the units are still terminated once
        // they have moved.
        EXPECT_EQ(std::u16string(string->characters()), std::u16string(owned->view())) << edit.name;
        EXPECT_STREQ(string->UTF8String(), owned->UTF8String()) << edit.name;
    }
}
