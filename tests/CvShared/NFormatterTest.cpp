/*
 * Checks a printf-like formatter by comparing its whole output with literal text. The variadic
 * helper F formats into a string and returns its bytes, while countOf returns the number that
 * appending reports, so text and count can be checked apart. The last test sends the same argument
 * lists down two routes, through a UTF-16 string and straight into a byte sink, and requires equal
 * bytes. The tests share no mutable state, so their order does not matter.
 */
#include "CvShared/text/NFormatter.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "CvShared/text/NString.h"
#include "CvShared/text/NUnicode.h"

namespace {

template <class... Args> std::string F(const char* format, const Args&... args)
{
    return NString::stringWithCFormat(format, args...)->stdString();
}

// The reported count leaves out mismatches and unknown letters, but "%%" and a null text or object
// each add one.
template <class... Args> int countOf(const char* format, const Args&... args)
{
    auto string = NMutableString::string();
    return string->appendCFormat(format, args...);
}

} // namespace

TEST(NFormatterTest, FormatsIntegersByTheGrammar)
{
    EXPECT_EQ(F("%d", -42), "-42");
    EXPECT_EQ(F("%5d", -42), "  -42");
    EXPECT_EQ(F("%05d", -42), "-0042");
    EXPECT_EQ(F("%+4d", 5), "  +5");
    EXPECT_EQ(F("% d", 5), " 5");
    EXPECT_EQ(F("%-5d", 42), "   42"); // "-" only turns zero padding off
    EXPECT_EQ(F("%-05d", 42), "   42");
    EXPECT_EQ(F("%02X", 5), "05");
    // An integer's precision adds no zeros here, unlike in C, where this would give 000000FF.
    EXPECT_EQ(F("%8.8X", 255), "      FF");
    EXPECT_EQ(F("%x", 255), "ff");
    EXPECT_EQ(F("%o", 8), "10");
    EXPECT_EQ(F("%b", 5), "101");
    EXPECT_EQ(F("%u", 0), "0");
    EXPECT_EQ(F("%p", reinterpret_cast<const void*>(0x1000)), "1000");
    EXPECT_EQ(F("%p", uint64_t(0xABCDEF)), "abcdef");
    // The length letters do not narrow the value; C would print 44 and 4464 here.
    EXPECT_EQ(F("%hhd %hd", 300, 70000), "300 70000");
    EXPECT_EQ(F("%d", INT64_MIN), "-9223372036854775808");
    EXPECT_EQ(F("%u", UINT64_MAX), "18446744073709551615");
}

TEST(NFormatterTest, TakesEachIntegerAtTheWidthItWasPassed)
{
    // 64-bit values print whole with or without a length; 32-bit ones keep their width.
    EXPECT_EQ(F("%ld", int64_t(0x100000005)), "4294967301");
    EXPECT_EQ(F("%lld", int64_t(0x100000005)), "4294967301");
    EXPECT_EQ(F("%d", int64_t(-5000000000)), "-5000000000");
    EXPECT_EQ(F("%x", -1), "ffffffff");
    EXPECT_EQ(F("%llx", int64_t(-1)), "ffffffffffffffff");
    // The conversion letter picks the sign and the argument picks the width: 32 set bits read as
    // signed are -1, and in the next case 16 set bits read as unsigned are 65535.
    EXPECT_EQ(F("%d", 0xFFFFFFFFu), "-1");
    EXPECT_EQ(F("%u", int16_t(-1)), "65535");
    EXPECT_EQ(F("%d %d", true, char('A')), "1 65");
}

TEST(NFormatterTest, FormatsFixedPoint)
{
    // 0.29 is stored a little low, so scaling by 100 and truncating would give 0.28. 1.005 is also
    // stored low and rounds down, while the exact tie 2.5 goes away from zero. 1e20 is beyond the
    // range of uint64_t.
    const struct {
        const char* format;
        double value;
        const char* expected;
    } cases[] = {
        { "%.2f", 0.29, "0.29" },
        { "%.2f", 1.005, "1.00" },
        { "%.0f", 2.5, "3" },
        { "%.0f", -2.5, "-3" },
        { "%f", 1.0, "1.000000" },
        { "%.2f", -0.001, "-0.00" },
        { "%8.3f", 3.14159, "   3.142" },
        { "%08.2f", -1.5, "-0001.50" },
        { "%+.1f", 2.0, "+2.0" },
        { "%.1f", 1e20, "100000000000000000000.0" },
        { "%f", INFINITY, "inf" },
        { "%f", -INFINITY, "-inf" },
        { "%f", NAN, "nan" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(F(c.format, c.value), c.expected) << c.format << " " << c.value;
}

TEST(NFormatterTest, FormatsTextCharactersAndObjects)
{
    EXPECT_EQ(F("%5s", "abc"), "  abc");
    EXPECT_EQ(F("%-5s|", "abc"), "abc  |");
    EXPECT_EQ(F("%3s|", "\xC3\xA9"), "  \xC3\xA9|"); // the width counts units, not bytes
    EXPECT_EQ(F("[%s]", static_cast<const char*>(nullptr)), "[]");
    // C0 80 is malformed UTF-8, and it empties the whole text, the readable "bad" included.
    EXPECT_EQ(F("[%s]", "bad\xC0\x80"), "[]");
    EXPECT_EQ(F("%S %ls", u"wide", u"text"), "wide text");
    EXPECT_EQ(F("%N", nullptr), "(null)");
    EXPECT_EQ(F("%N and %@", NSTR("string"), NSTR("object")), "string and object");
    EXPECT_EQ(F("%c%c%C", 'o', 'k', char16_t(0x20AC)), "ok\xE2\x82\xAC");
    EXPECT_EQ(F("%c", 0xE9), "\xC3\xA9"); // the low byte as a Latin-1 character
    EXPECT_EQ(F("100%%"), "100%");
    EXPECT_EQ(F("caf\xC3\xA9 %d", 1), "caf\xC3\xA9 1");
    EXPECT_EQ(F("ends in %"), "ends in ");
    EXPECT_EQ(F("ends in %-"), "ends in ");
    // F passes a bare pointer, so the format ends at its first NUL and the argument goes unused.
    EXPECT_EQ(F("stop\0%d", 1), "stop");
}

TEST(NFormatterTest, NeverReadsAnArgumentAsAnotherType)
{
    const std::string bad = kNFormatBadArgument;
    EXPECT_EQ(F("%s", 42), bad);
    EXPECT_EQ(F("%d", "text"), bad);
    EXPECT_EQ(F("%f", 3), bad);
    EXPECT_EQ(F("%N", "text"), bad);
    EXPECT_EQ(F("%d %d", 1), "1 " + bad);
    // A mismatch takes its argument, so the next conversion still gets its own.
    EXPECT_EQ(F("%s|%d", 7, 8), bad + "|8");
    EXPECT_EQ(countOf("%s|%d", 7, 8), 1);
}

TEST(NFormatterTest, DropsUnknownConversionsWithoutShiftingTheRest)
{
    // The unsupported "%e" still takes 7.0, which is why "%d" gets 8. In the next case "z" is
    // itself the unknown letter: it takes the 3, and "u" is left as plain text.
    EXPECT_EQ(F("%e %d", 7.0, 8), " 8");
    EXPECT_EQ(F("%zu items %d", size_t(3), 4), "u items 4");
    EXPECT_EQ(F("50%, %d", 1), "50 1"); // "," is no letter: it takes nothing
    EXPECT_EQ(countOf("a%db%s%q", 1, "x", 2), 2);
    EXPECT_EQ(countOf("%% %s %N", static_cast<const char*>(nullptr), nullptr), 3);
}

TEST(NFormatterTest, FormatsWithAUTF16Format)
{
    auto result = NString::stringWithFormat(NSTR("\u00E9 %d %s|%-3S|"), 5, "x", u"y");
    EXPECT_EQ(result->view(), u"\u00E9 5 x|y  |");
    auto appended = NMutableString::string();
    EXPECT_EQ(appended->appendFormat(NSTR("%d%d"), 1, 2), 2);
    EXPECT_EQ(appended->view(), u"12");
}

TEST(NFormatterTest, LongOutputCrossesTheBuffer)
{
    std::string longText(5000, 'x');
    EXPECT_EQ(F("%s|%2000d", longText.c_str(), 1), longText + "|" + std::string(1999, ' ') + "1");
}

TEST(NFormatterTest, CapsAbsurdWidthsAndPrecisions)
{
    // Each would ask for gigabytes of padding; all count as the cap.
    const std::string capped(kNFormatMaxWidth - 1, ' ');
    // 2147483648 is one more than INT_MAX, and 9999999999 below does not fit in 32 bits, so the
    // width's digits go beyond what an int can hold.
    EXPECT_EQ(F("%2147483648d", 7), capped + "7");
    EXPECT_EQ(F("%999999999d", 7), capped + "7");
    EXPECT_EQ(F("%9999999999s", "x"), capped + "x");
    EXPECT_EQ(F("%-99999999S|", u"x"), "x" + capped + "|");
    EXPECT_EQ(F("%099999999X", 255), std::string(kNFormatMaxWidth - 2, '0') + "FF");
    EXPECT_EQ(F("%.2147483647f", 0.5).size(), 102u); // the fraction keeps its own limit of 100 digits
    EXPECT_EQ(F("%4096d", 7), capped + "7");
    EXPECT_EQ(F("%.*s", 2147483647, "abc"), "s"); // "*" is no part of the grammar: the directive is dropped
}

TEST(NFormatterTest, UTF8SinkWritesWhatTheStringPathConvertsTo)
{
    // Through a string and then to UTF-8 (an unpaired surrogate as U+FFFD), against straight into bytes.
    auto viaString = [](const char* format, NFormatArgs args) {
        auto string = NMutableString::string();
        string->appendCFormatV(format, args);
        std::u16string_view units = string->view();
        std::string bytes;
        while (!units.empty()) {
            // Three bytes for each unit are enough: a single unit needs at most three, and a
            // surrogate pair needs four for its two units.
            std::string piece(units.size() * 3, '\0');
            size_t consumed = 0, written = 0;
            const bool complete = NUTF16ToUTF8(piece.data(), units.data(), units.size(), &consumed, &written, true);
            bytes.append(piece.data(), written);
            units.remove_prefix(consumed);
            // A false result means the conversion stopped at an unpaired surrogate. The loop then
            // writes U+FFFD and skips that one unit, so it moves on even when nothing was
            // consumed.
            if (complete)
                break;
            bytes.append("\xEF\xBF\xBD");
            units.remove_prefix(1);
        }
        return bytes;
    };
    auto direct = [](const char* format, NFormatArgs args) {
        std::string bytes;
        NFormatterUTF8Sink sink(bytes);
        NFormatter::formatV(sink, format, std::strlen(format), args);
        sink.finish();
        return bytes;
    };
    // The literal is split because a hex escape takes every hex digit after it, and "b" is one.
    const std::u16string lone = u"a\xD800"
                                u"b";
    // The pair sits at indexes 511 and 512, so it straddles a 512-unit boundary.
    const std::u16string pairAtTheEnd = std::u16string(511, u'x') + u"\U0001F600";
    const std::string longText(5000, 'y');
    // Two "%C" directives supply the halves D83D and DE00, which must join into U+1F600, while the
    // lone DC00 becomes U+FFFD. A high surrogate therefore cannot be settled until the next unit
    // is known, even across directives.
    const struct {
        const char* format;
        std::vector<NFormatArg> args;
    } cases[] = {
        { "plain caf\xC3\xA9 %d", { NFormatArg(42) } },
        { "%S|%S", { NFormatArg(lone.c_str()), NFormatArg(pairAtTheEnd.c_str()) } },
        { "%C%C and %C", { NFormatArg(char16_t(0xD83D)), NFormatArg(char16_t(0xDE00)), NFormatArg(char16_t(0xDC00)) } },
        { "%s%S", { NFormatArg(longText.c_str()), NFormatArg(pairAtTheEnd.c_str()) } },
        { "bad \xC3 tail %d", { NFormatArg(1) } },
        { "%N %@",
            { NFormatArg(static_cast<const NObject*>(NSTR("obj\xC3\xA9"))),
                NFormatArg(static_cast<const NObject*>(nullptr)) } },
        { "%5s|%-3d|%x", { NFormatArg("ab"), NFormatArg(7), NFormatArg(255) } },
    };
    for (const auto& c : cases) {
        const NFormatArgs args(c.args.data(), c.args.size());
        EXPECT_EQ(direct(c.format, args), viaString(c.format, args)) << c.format;
    }
}
