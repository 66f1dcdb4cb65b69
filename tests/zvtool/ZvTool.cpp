/*
 * Finds the command named on the command line, runs it, and supplies the helpers with which
 * commands check arguments, parse numbers and move bytes through the standard streams. Registrars
 * fill a shared table during static initialisation; run later searches it, hands over the
 * remaining words and returns the command's status. Commands are expected to call checkSyntax
 * first, because the option helpers search for names and do not report unknown or repeated ones.
 * Those helpers print their own message and return false, leaving the caller to return 2.
 */
#include "ZvTool.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NDebug.h"
#include "CvShared/core/NLogStreams.h"
#include "CvShared/io/NStream.h"
#include "CvShared/text/NTextOutput.h"
#include "ZvToolFiles.h"

namespace zvtool {

namespace {
// Holds the usage pointer as given, without copying the text, so it must outlive the table; string
// literals do.
struct Command {
    const char* usage;
    CommandFunction function;
};

// The table is a local static so that it is built on first use. Registrars in different source
// files run in no fixed order, and a plain global might not exist yet when the first one needs it.
// The map's ordering also lists the commands sorted by name.
std::map<std::string, Command>& commands()
{
    static std::map<std::string, Command> table;
    return table;
}

// The light build hands whatever it does not know, and the list of commands, to the build with every command
// beside it, in this process's place. Returns only when that build cannot be run.
void runFullTool([[maybe_unused]] char** argv)
{
#ifdef ZVTOOL_FULL_NAME
    char self[PATH_MAX];
    // readlink adds no terminating null, so the path below is built from the returned length.
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return;
    std::string path(self, size_t(length));
    // Keeps everything up to and including the last slash and puts the other name behind it:
    // /opt/bin/zvtool becomes /opt/bin/ plus ZVTOOL_FULL_NAME.
    path = path.substr(0, path.rfind('/') + 1) + ZVTOOL_FULL_NAME;
    // execv discards this process's memory, and with it any stdio output still buffered.
    std::fflush(nullptr);
    execv(path.c_str(), argv);
#endif
}

void printUsage(FILE* out)
{
    std::fprintf(out, "usage: zvtool COMMAND ...\n       zvtool COMMAND --help\n");
    for (const auto& [name, command] : commands())
        std::fprintf(out, "  zvtool %s %s\n", name.c_str(), command.usage);
}
} // namespace

CommandRegistrar::CommandRegistrar(const char* name, const char* usage, CommandFunction function)
{
    // Registering a name a second time replaces the earlier entry.
    commands()[name] = { usage, function };
}

int run(int argc, char** argv)
{
    NDebugOutputSink::setShared(nMake<NTextToStream>(NLogStreams::standardStream(2)));
    if (argc < 2) {
        runFullTool(argv);
        printUsage(stderr);
        return 2;
    }
    std::string name = argv[1];
    if (name == "--help" || name == "help") {
        // Tried first so that the other build prints its own list; the list below is the fallback
        // when it cannot be run.
        runFullTool(argv);
        printUsage(stdout);
        return 0;
    }
    // A command may be named by two words ("net addr"): the longer name wins.
    int words = 1;
    // end() stands for "not found", also when there is no second word to try.
    auto found = commands().end();
    if (argc >= 3)
        found = commands().find(name + " " + argv[2]);
    if (found != commands().end()) {
        words = 2;
        name += std::string(" ") + argv[2];
    } else {
        found = commands().find(name);
    }
    // Tested twice because runFullTool comes back when the other build could not be started; only
    // then is the command reported as unknown.
    if (found == commands().end())
        runFullTool(argv);
    if (found == commands().end())
        return usageError("unknown command " + name + " (zvtool --help lists them)");
    // Skips the program name and the command's own words. For "zvtool net addr x" with a two-word
    // command, words is 2 and the arguments start at argv[3].
    Arguments arguments(argv + 1 + words, argv + argc);
    // Only a lone --help is answered here; next to other arguments it is passed to the command
    // like any word.
    if (arguments.size() == 1 && arguments[0] == "--help") {
        std::printf("usage: zvtool %s %s\n", name.c_str(), found->second.usage);
        return 0;
    }
    int status = found->second.function(arguments);
    std::fflush(stdout);
    NClassFactory::releaseShared();
    return status;
}

int usageError(const std::string& message)
{
    std::fprintf(stderr, "zvtool: %s\n", message.c_str());
    return 2;
}

// Returns the value of the first match. The loop stops before the last argument so that i + 1
// exists, which means a trailing name without a value gives the fallback.
std::string option(const Arguments& arguments, const std::string& name, const std::string& fallback)
{
    for (size_t i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == name)
            return arguments[i + 1];
    }
    return fallback;
}

namespace {
bool listed(const std::vector<std::string>& names, const std::string& name)
{
    for (const auto& candidate : names) {
        if (candidate == name)
            return true;
    }
    return false;
}
} // namespace

// Sorts the arguments into plain words and options in one pass and stops at the first problem,
// after printing it. The word count is checked last, once the options are known to be well formed.
bool checkSyntax(const Arguments& arguments, const Syntax& syntax, Arguments* words)
{
    Arguments found;
    Arguments seen;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // A bare "--" is treated as an option too, so it is refused unless the syntax lists it.
        if (argument.size() < 2 || argument.compare(0, 2, "--") != 0) {
            found.push_back(argument);
            continue;
        }
        const bool isRepeatable = listed(syntax.repeatable, argument);
        const bool isOption = isRepeatable || listed(syntax.options, argument);
        if (!isOption && !listed(syntax.flags, argument)) {
            usageError("unknown option " + argument);
            return false;
        }
        if (!isRepeatable && listed(seen, argument)) {
            usageError(argument + " is given twice");
            return false;
        }
        seen.push_back(argument);
        // The increment steps over the value, so a value may itself begin with "--" without being
        // checked as an option. The reference still names the option, which is what the message
        // needs.
        if (isOption && ++i >= arguments.size()) {
            usageError(argument + " needs a value");
            return false;
        }
    }
    if (found.size() < syntax.minWords) {
        usageError(found.empty() ? std::string("missing arguments") : "missing arguments after " + found.back());
        return false;
    }
    if (found.size() > syntax.maxWords) {
        // Indexing with maxWords picks the first word too many: with a maximum of 1 and the words
        // a b, it names b.
        usageError("unexpected argument " + found[syntax.maxWords]);
        return false;
    }
    // Reached only on success; after a failure the caller's list is unchanged.
    if (words != nullptr)
        *words = std::move(found);
    return true;
}

std::vector<std::string> optionValues(const Arguments& arguments, const Syntax& syntax, const std::string& name)
{
    std::vector<std::string> values;
    for (size_t i = 0; i + 1 < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == name)
            values.push_back(arguments[i + 1]);
        // Skips the value of each option that takes one. With --a and --b both taking values, "--a
        // --b --b x" asked for --b gives just x, since the first --b is the value of --a.
        if (listed(syntax.options, argument) || listed(syntax.repeatable, argument))
            ++i;
    }
    return values;
}

bool hasFlag(const Arguments& arguments, const std::string& name)
{
    for (const auto& argument : arguments) {
        if (argument == name)
            return true;
    }
    return false;
}

// Requires the parse to end exactly at the end of the text, so "12x", " 12" and "+12" are refused.
// The output is written only on success.
bool parseInteger(const std::string& text, int64_t min, int64_t max, int64_t& value)
{
    int64_t parsed = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed, 10);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || parsed < min || parsed > max)
        return false;
    value = parsed;
    return true;
}

bool parseUnsigned(const std::string& text, uint64_t max, uint64_t& value)
{
    uint64_t parsed = 0;
    // std::from_chars takes a minus sign only for signed types, so "-1" fails here instead of
    // wrapping round to a huge number.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed, 10);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || parsed > max)
        return false;
    value = parsed;
    return true;
}

bool parseHexWord(const std::string& text, uint32_t max, uint32_t& value)
{
    uint64_t parsed = 0;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, parsed, 16);
    // Eight hex digits fit in 32 bits, so the length limit keeps the narrowing below lossless. It
    // counts leading zeros as well: 000000001 is refused.
    if (text.empty() || text.size() > 8 || error != std::errc() || stop != end || parsed > max)
        return false;
    value = uint32_t(parsed);
    return true;
}

// Decodes two digits at a time: "0aff" gives the bytes 0A FF, and empty text gives no bytes and
// true. When a later pair is bad, the output already holds the pairs before it.
bool parseHexBytes(const std::string& text, std::string& bytes)
{
    if (text.size() % 2 != 0)
        return false;
    bytes.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        uint32_t byte = 0;
        if (!parseHexWord(text.substr(i, 2), 0xFF, byte))
            return false;
        bytes += char(byte);
    }
    return true;
}

bool parseDouble(const std::string& text, double min, double max, double& value)
{
    double parsed = 0;
    // The general format takes both fixed and exponent notation, so "1e3" is 1000.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed, std::chars_format::general);
    // std::from_chars also reads "inf" and "nan", hence the finite test. The range test alone
    // would let a NaN through, because its comparisons are both false.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(parsed)
        || parsed < min || parsed > max)
        return false;
    value = parsed;
    return true;
}

namespace {
// Finds "--name VALUE"; false when absent. A trailing "--name" without a value is found with an empty value.
bool findOption(const Arguments& arguments, const std::string& name, std::string& value)
{
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == name) {
            // An option without its value gives empty text, which the strict parsers refuse; the
            // user then gets an error instead of a silent fallback.
            value = i + 1 < arguments.size() ? arguments[i + 1] : std::string();
            return true;
        }
    }
    return false;
}
} // namespace

// An absent option succeeds with the fallback, which is not checked against min and max. After a
// failure the value has not been set.
bool integerOption(
    const Arguments& arguments, const std::string& name, int64_t fallback, int64_t min, int64_t max, int64_t& value)
{
    std::string text;
    if (!findOption(arguments, name, text)) {
        value = fallback;
        return true;
    }
    if (parseInteger(text, min, max, value))
        return true;
    usageError(name + " takes a whole number from " + std::to_string(min) + " to " + std::to_string(max));
    return false;
}

bool doubleOption(
    const Arguments& arguments, const std::string& name, double fallback, double min, double max, double& value)
{
    std::string text;
    if (!findOption(arguments, name, text)) {
        value = fallback;
        return true;
    }
    if (parseDouble(text, min, max, value))
        return true;
    usageError(name + " takes a finite number from " + std::to_string(min) + " to " + std::to_string(max));
    return false;
}

bool unsignedOption(
    const Arguments& arguments, const std::string& name, uint64_t fallback, uint64_t max, uint64_t& value)
{
    std::string text;
    if (!findOption(arguments, name, text)) {
        value = fallback;
        return true;
    }
    if (parseUnsigned(text, max, value))
        return true;
    usageError(name + " takes a whole number from 0 to " + std::to_string(max));
    return false;
}

int resultError(int code)
{
    std::fprintf(stderr, "zvtool: error %d\n", code);
    return 1;
}

// Read with read(2) in large blocks, into a string sized to the file when standard input is one: a
// character-at-a-time iterator and the string's doubling cost more than parsing a list of a few megabytes.
bool readFile(const std::string& path, std::string& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream text;
    // Inserting an empty file sets the fail bit on the text stream, but its string is simply
    // empty, so the function still returns true.
    text << in.rdbuf();
    bytes = text.str();
    return true;
}

std::string readStdin()
{
    std::string input;
    struct stat status;
    // Only a regular file has a size that tells how much is left to read; pipes and terminals
    // start with no reservation.
    if (fstat(STDIN_FILENO, &status) == 0 && S_ISREG(status.st_mode)) {
        // Standard input may already be partly consumed: with a size of 1000 and a position of
        // 200, room for 800 bytes is reserved.
        const off_t position = lseek(STDIN_FILENO, 0, SEEK_CUR);
        if (position >= 0 && status.st_size > position)
            input.reserve(size_t(status.st_size - position));
    }
    constexpr size_t kBlock = 1024 * 1024;
    char block[64 * 1024];
    for (;;) {
        // Into the room the string has (bounded, as the room is cleared first), else through a block.
        const size_t used = input.size();
        // When the reserved room is used up this becomes 0, and the next read goes through the
        // block. At the end of a file that read returns 0 without the string having grown.
        const size_t room = std::min(input.capacity() - used, kBlock);
        ssize_t count;
        if (room != 0) {
            input.resize(used + room);
            count = read(STDIN_FILENO, input.data() + used, room);
            // Cuts the string back to the bytes that arrived; a failed read returns -1 and counts
            // as 0 here.
            input.resize(used + size_t(std::max<ssize_t>(count, 0)));
        } else {
            count = read(STDIN_FILENO, block, sizeof block);
            if (count > 0)
                input.append(block, size_t(count));
        }
        // A read interrupted by a signal is tried again. End of input and other errors both return
        // what has been collected.
        if (count == 0 || (count < 0 && errno != EINTR))
            return input;
    }
}

void writeStdout(std::string_view bytes)
{
    // The length is passed explicitly, so null bytes are written like others. The output is
    // buffered until run flushes it after the command.
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

std::string jsonQuoted(std::string_view text)
{
    std::string out = "\"";
    // As unsigned char, bytes from 0x80 up stay above 0x20; as signed values they would be
    // negative and be escaped as control characters.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

} // namespace zvtool
