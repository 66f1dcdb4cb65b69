// zvtool as a person at a shell meets it: help, unknown commands and options, extra arguments, and numbers that are
// not numbers. No input may crash it, hang it or get exit status 0 with a wrong answer.
#include <gtest/gtest.h>
#include <string>

#include "CryptoInterop.h"

namespace {

// Runs zvtool through the shell and compares its exit status, output and error text with expected
// values. zvtool() makes one run, passing data through three scratch files, and returns a ToolRun.
// expectCases() sends a table of Case rows through it, while the tests for help, range edges and
// time zones also look at single runs. The tables expect status 2 for words or numbers that are
// refused and status 1 for a well-formed request that fails.
struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs zvtool with the words as they stand (shell syntax) under a time-out, so that a hang fails the test.
ToolRun zvtool(const std::string& words, const std::string& input = "")
{
    // Gives each run its own file names, cli1, cli2 and so on, so the files of an earlier run in
    // this process stay as they were. The counter has no lock, so calls must come one at a time.
    static int counter = 0;
    const std::string base = (interop::scratch() / ("cli" + std::to_string(++counter))).string();
    // The file must exist before the command starts, because the shell opens it for "<". With
    // empty input a command that reads standard input meets the end at once instead of waiting for
    // a terminal.
    interop::writeFile(base + ".in", input);
    // The words are not quoted here, so quotes inside them reach the shell: "settings set ''
    // value" passes an empty key. The paths are quoted, which covers spaces but not a single
    // quote. When the time runs out, timeout exits with 124, a status that no row expects.
    const std::string line = "timeout 30 '" + interop::zvtool() + "' " + words + " < '" + base + ".in' > '" + base
        + ".out' 2> '" + base + ".err'";
    ToolRun run;
    const int raw = std::system(line.c_str());
    // std::system() gives a wait status, not an exit code: on Linux an exit with 2 arrives as 512,
    // and WEXITSTATUS turns it back into 2. An end by signal leaves -1, which matches no expected
    // status.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = interop::readFile(base + ".out");
    run.err = interop::readFile(base + ".err");
    return run;
}

struct Case {
    const char* words;
    const char* input;
    int status;
    const char* inStderr; // a part of the message, "" for none
};

// The array arrives as a pointer, so count must be its real length; callers take it from
// std::size. The checks are EXPECTs, so a failing row does not hide the ones after it.
void expectCases(const Case* cases, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const Case& c = cases[i];
        const ToolRun run = zvtool(c.words, c.input);
        EXPECT_EQ(run.status, c.status) << c.words << "\n" << run.err;
        // An empty inStderr is found at position 0, so such a row passes with any error text.
        EXPECT_NE(run.err.find(c.inStderr), std::string::npos) << c.words << "\n" << run.err;
        // A refused or failed command must leave standard output empty, or a pipeline behind it
        // would take a partial answer for data.
        if (c.status != 0) {
            EXPECT_EQ(run.out, "") << c.words;
        }
    }
}

} // namespace

TEST(ZvToolCommandLineTest, HelpGoesToStandardOutputAndUnknownCommandsAreUsageErrors)
{
    for (const char* words : { "--help", "help" }) {
        const ToolRun run = zvtool(words);
        EXPECT_EQ(run.status, 0) << words;
        // rfind() with position 0 can match nowhere but at the start, so this is a "starts with"
        // test: 0 on a match, npos otherwise.
        EXPECT_EQ(run.out.rfind("usage: zvtool COMMAND", 0), 0u) << words;
        EXPECT_NE(run.out.find("  zvtool tz "), std::string::npos) << words;
        EXPECT_EQ(run.err, "") << words;
    }
    // Help for one command must win over the check for missing arguments: "hash" alone is expected
    // to fail with status 2.
    const ToolRun command = zvtool("hash --help");
    EXPECT_EQ(command.status, 0);
    EXPECT_EQ(command.out.rfind("usage: zvtool hash md5|", 0), 0u);

    // Without any words the usage text is an error and goes to standard error, unlike the help
    // that was asked for above. A first word with dashes is still reported as a command, not as an
    // option.
    const Case cases[] = {
        { "", "", 2, "usage: zvtool" },
        { "nosuch", "", 2, "unknown command nosuch" },
        { "--nosuch", "", 2, "unknown command --nosuch" },
    };
    expectCases(cases, std::size(cases));
}

TEST(ZvToolCommandLineTest, RefusesUnknownOptionsAndExtraArguments)
{
    const Case cases[] = {
        { "hash md5 --bogus", "", 2, "unknown option --bogus" },
        { "hash md5 sha1", "", 2, "unexpected argument sha1" },
        { "hash", "", 2, "missing arguments" },
        { "version now", "", 2, "unexpected argument now" },
        { "deflate --format zlib --format gzip", "", 2, "--format is given twice" },
        { "cipher aes-cbc encrypt --key", "", 2, "--key needs a value" },
        { "result 1 2", "", 2, "unexpected argument 2" },
        { "date parse", "", 2, "missing arguments" },
        { "text upper now", "", 2, "unexpected argument now" },
        { "text convert --from utf-8", "x", 2, "--to" },
        { "guid parse a b", "", 2, "unexpected argument b" },
        { "settings set '' value", "", 2, "the key is empty" },
        { "log --bogus message", "", 2, "unknown option --bogus" },
        { "log one two", "", 2, "unexpected argument two" },
        { "wait-fds", "", 2, "missing arguments" },
        { "plist convert --to yaml", "", 2, "--to binary, json or xml" },
    };
    expectCases(cases, std::size(cases));
}

TEST(ZvToolCommandLineTest, NumbersAreWholeTextsWithinTheirRange)
{
    // "1e3" and "2024x" start with good digits, so a parser that stops at the first bad character
    // would accept 1 and 2024. 4294967297 is 2^32 + 1 and would become 1 in 32 bits;
    // 18446744073709551616 is 2^64, one past the unsigned range. Comparisons with nan are false,
    // so a test for "too small or too large" alone lets it through.
    const Case cases[] = {
        { "tz America/Los_Angeles --at abc", "", 2, "--at" },
        { "tz America/Los_Angeles --at 1e3", "", 2, "--at" },
        { "tz --windows UTC", "", 2, "--year" },
        { "tz --windows UTC --year 10000", "", 2, "--year" },
        { "tz --windows UTC --year 2024x", "", 2, "--year" },
        { "tz Europe/Berlin --year 2024", "", 2, "--year goes with --windows" },
        { "tz Europe/Berlin --windows UTC --year 2024", "", 2, "takes nothing else" },
        { "pbkdf2 --password p --salt 00 --iterations 4294967297 --length 16", "", 2, "--iterations" },
        { "pbkdf2 --password p --salt 00 --iterations -1 --length 16", "", 2, "--iterations" },
        { "pbkdf2 --password p --salt 00 --iterations 1 --length 4097", "", 2, "--length" },
        { "varint encode", "18446744073709551616\n", 2, "not a number" },
        { "varint encode", "-1\n", 2, "not a number" },
        { "varint encode --signed", "9223372036854775808\n", 2, "not a number" },
        { "inflate --limit abc", "", 2, "--limit" },
        { "inflate --limit -1", "", 2, "--limit" },
        { "inflate --limit 18446744073709551616", "", 2, "--limit" },
        { "deflate --level abc", "", 2, "--level" },
        { "deflate --level 10", "", 2, "--level" },
        { "worker-pool --jobs abc", "", 2, "--jobs" },
        { "worker-pool --min 5 --max 1", "", 2, "--min" },
        { "worker-pool --seconds nan", "", 2, "--seconds" },
        { "wait-fds 99999", "", 2, "descriptor 99999 is not open" },
        { "wait-fds -1", "", 2, "not a descriptor: -1" },
        { "wait-fds 0 --timeout-us 1.5", "", 2, "--timeout-us" },
        { "loop timer --interval nan", "", 2, "--interval" },
        { "loop timer --interval inf", "", 2, "--interval" },
        { "loop timer --interval 0", "", 2, "--interval" },
        { "loop timer --count 1", "", 2, "--count" },
        { "watch /tmp --count 0", "", 2, "--count" },
        { "logspam --dir /tmp --name x --bytes 10x", "", 2, "--bytes" },
        { "date rfc1123 nan", "", 2, "finite" },
        { "date rfc1123 inf", "", 2, "finite" },
        { "result 2147483648", "", 2, "CODE" },
        { "result 0x10", "", 2, "CODE" },
        { "log --level 7 text", "", 2, "--level" },
        { "fmt %d i:abc", "", 2, "bad argument" },
        { "fmt %d i:99999999999999999999", "", 2, "bad argument" },
        { "fmt %f d:nan", "", 2, "bad argument" },
        { "fmt %u u:-1", "", 2, "bad argument" },
    };
    expectCases(cases, std::size(cases));
}

TEST(ZvToolCommandLineTest, AnswersFailuresWithStatusOneAndTheirError)
{
    // In the second JSON row the object fills characters 0 to 6 and a blank is character 7, so the
    // error is at 8. The gzip row has the right two magic bytes, then a blank where the method
    // byte 8 belongs.
    const Case cases[] = {
        { "date rfc1123 1e15", "", 1, "zvtool: error -1" },
        { "tz --windows 'No Such Zone' --year 2024", "", 1, "zvtool: error -1" },
        { "tz Not/AZone", "", 1, "unknown time zone Not/AZone" },
        { "json format", "abc", 1, "JSON error at character 0" },
        { "json format", "{\"a\":1} trailing", 1, "JSON error at character 8" },
        // The library's log lines go to standard error, never between the data on standard output.
        { "inflate --format gzip", "\x1f\x8b not really", 1, "inflate error" },
    };
    expectCases(cases, std::size(cases));
}

TEST(ZvToolCommandLineTest, ValuesAtTheEdgesOfTheirRangesWork)
{
    // The ten bytes hold 2^64 - 2, twice the input: fe carries the lowest seven bits, eight ff
    // bytes carry 56 more, and 01 is the 64th bit.
    EXPECT_EQ(zvtool("varint encode", "9223372036854775807\n").out, "feffffffffffffffff01\n");
    // The lowest value has a larger magnitude than the highest, so reading the digits first and
    // negating afterwards would overflow. The same goes for -2147483648 below.
    EXPECT_EQ(zvtool("varint encode --signed", "-9223372036854775808\n").status, 0);
    EXPECT_EQ(zvtool("result -2147483648").status, 0);
    // This is the last second whose year has four digits.
    EXPECT_EQ(zvtool("date rfc1123 253402300799").out, "Fri, 31 Dec 9999 23:59:59 GMT\n");

    // The braced form that "guid parse" prints is read back.
    const ToolRun plain = zvtool("guid parse 00000000-0000-0000-0000-000000000001");
    ASSERT_EQ(plain.status, 0);
    // 7 is the length of "braced ", and 38 is the 36 characters of a GUID with its hyphens plus
    // the two braces.
    const std::string braced = plain.out.substr(plain.out.find("braced ") + 7, 38);
    const ToolRun again = zvtool("guid parse '" + braced + "'");
    EXPECT_EQ(again.status, 0) << braced;
    EXPECT_EQ(again.out, plain.out);

    // A width from the format string is capped, not allocated.
    const ToolRun wide = zvtool("fmt %2147483648d i:7");
    // The width is 2^31, one more than a 32-bit int holds. It must be cut and not refused, hence
    // status 0 and an exact output size.
    EXPECT_EQ(wide.status, 0);
    EXPECT_EQ(wide.out.size(), 4097u);
}

TEST(ZvToolCommandLineTest, WindowsZoneRowsGiveTheTransitionsOfAYear)
{
    // The bias is in minutes to add to local time to get UTC. Daylight time starts at 02:00
    // standard time, 02:00 + 480 minutes = 10:00 UTC; it ends at 02:00 daylight time, 02:00 + 480
    // - 60 minutes = 09:00 UTC. A zone east of Greenwich has a negative bias, so -660 is UTC+11.
    const struct {
        const char* words;
        const char* out;
    } cases[] = {
        // 2006-04-02 10:00 and 2006-10-29 09:00 UTC; from 2007 the second Sunday of March and first of November.
        { "tz --windows 'Pacific Standard Time' --year 2006",
            "bias=480 delta=60 standard=1162112400 daylight=1143972000\n" },
        { "tz --windows 'Pacific Standard Time' --year 2007",
            "bias=480 delta=60 standard=1194166800 daylight=1173607200\n" },
        { "tz --windows 'Russia Time Zone 10' --year 2015", "bias=-660 no-daylight\n" },
        { "tz --windows UTC --year 2024", "bias=0 no-daylight\n" },
    };
    for (const auto& c : cases) {
        const ToolRun run = zvtool(c.words);
        EXPECT_EQ(run.status, 0) << c.words << run.err;
        EXPECT_EQ(run.out, c.out) << c.words;
    }
}
