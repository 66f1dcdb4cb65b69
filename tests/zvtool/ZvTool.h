// Subcommands of zvtool. Each area's file registers its commands with ZV_TOOL_COMMAND.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zvtool {

using Arguments = std::vector<std::string>;
// A command gets the words after its name and returns the process exit status.
using CommandFunction = int (*)(const Arguments& arguments);

struct CommandRegistrar {
    CommandRegistrar(const char* name, const char* usage, CommandFunction function);
};

// `zvtool`, `zvtool help` and `zvtool --help` list the commands, `zvtool COMMAND --help` shows one command's usage
// (on standard output, status 0); an unknown command is a usage error. The logger's console output goes to standard
// error, so that a command's data on standard output is never mixed with log lines.
int run(int argc, char** argv);

// Prints a message to standard error and returns the usage-error status (2).
int usageError(const std::string& message);

// What a command accepts: "--name VALUE" options, "--name" flags, between minWords and maxWords other words, and
// "--name VALUE" options that may be given more than once. A word that starts with "--" is an option; "-" and "-5"
// are words.
struct Syntax {
    Syntax(std::vector<std::string> options = {}, std::vector<std::string> flags = {}, size_t minWords = 0,
        size_t maxWords = 0, std::vector<std::string> repeatable = {})
        : options(std::move(options))
        , flags(std::move(flags))
        , minWords(minWords)
        , maxWords(maxWords)
        , repeatable(std::move(repeatable))
    {
    }

    std::vector<std::string> options;
    std::vector<std::string> flags;
    size_t minWords;
    size_t maxWords;
    std::vector<std::string> repeatable;
};
// Checks the arguments against the syntax. An unknown option, an option without its value, an option other than a
// repeatable one given twice and too few or too many words are usage errors: the message names the word, and the
// caller returns 2 on false. `words` receives the other words in order.
bool checkSyntax(const Arguments& arguments, const Syntax& syntax, Arguments* words = nullptr);
// Every value given with "--name", in order, for arguments that passed checkSyntax with the same syntax: the value
// after an option is never taken for an option itself.
std::vector<std::string> optionValues(const Arguments& arguments, const Syntax& syntax, const std::string& name);

// The value after "--name" in the arguments, or the fallback when absent.
std::string option(const Arguments& arguments, const std::string& name, const std::string& fallback = "");
bool hasFlag(const Arguments& arguments, const std::string& name);

// Strict numbers: the whole text in decimal, within [min, max]; "abc", "nan", "inf", a sign where none is allowed and
// values past 64 bits are refused.
bool parseInteger(const std::string& text, int64_t min, int64_t max, int64_t& value);
bool parseUnsigned(const std::string& text, uint64_t max, uint64_t& value);
bool parseDouble(const std::string& text, double min, double max, double& value);
// A hex word of at most max ("FF0000FF"): one to eight hex digits, no sign, no prefix.
bool parseHexWord(const std::string& text, uint32_t max, uint32_t& value);
// Bytes in memory order from pairs of hex digits.
bool parseHexBytes(const std::string& text, std::string& bytes);
// "--name" parsed strictly, or the fallback when absent. On bad text prints a usage error naming the option and
// returns false; the caller returns 2.
bool integerOption(
    const Arguments& arguments, const std::string& name, int64_t fallback, int64_t min, int64_t max, int64_t& value);
bool doubleOption(
    const Arguments& arguments, const std::string& name, double fallback, double min, double max, double& value);
bool unsignedOption(
    const Arguments& arguments, const std::string& name, uint64_t fallback, uint64_t max, uint64_t& value);
// Prints "zvtool: error CODE" as the last line on standard error and returns the failure status (1).
int resultError(int code);
// All of standard input.
std::string readStdin();
// Writes bytes to standard output.
void writeStdout(std::string_view bytes);
// The text as a JSON string: quotes and backslashes escaped, control characters as \u00XX, other bytes as they are.
std::string jsonQuoted(std::string_view text);

} // namespace zvtool

#define ZV_TOOL_CONCAT2(a, b) a##b
#define ZV_TOOL_CONCAT(a, b) ZV_TOOL_CONCAT2(a, b)
#define ZV_TOOL_COMMAND(name, usage, function)                                                                         \
    static const zvtool::CommandRegistrar ZV_TOOL_CONCAT(gToolCommand, __LINE__)(name, usage, function)
