// Subcommands of zvtool. Each area's file registers its commands with ZV_TOOL_COMMAND.
#pragma once

#include <string>
#include <vector>

namespace zvtool {

using Arguments = std::vector<std::string>;
// A command gets the words after its name and returns the process exit status.
using CommandFunction = int (*)(const Arguments& arguments);

struct CommandRegistrar {
    CommandRegistrar(const char* name, const char* usage, CommandFunction function);
};

int run(int argc, char** argv);

// Prints a message to standard error and returns the usage-error status (2).
int usageError(const std::string& message);

// The value after "--name" in the arguments, or the fallback when absent.
std::string option(const Arguments& arguments, const std::string& name, const std::string& fallback = "");
bool hasFlag(const Arguments& arguments, const std::string& name);
// All of standard input.
std::string readStdin();
// Writes bytes to standard output.
void writeStdout(const std::string& bytes);

} // namespace zvtool

#define ZV_TOOL_CONCAT2(a, b) a##b
#define ZV_TOOL_CONCAT(a, b) ZV_TOOL_CONCAT2(a, b)
#define ZV_TOOL_COMMAND(name, usage, function) \
    static const zvtool::CommandRegistrar ZV_TOOL_CONCAT(gToolCommand, __LINE__)(name, usage, function)
