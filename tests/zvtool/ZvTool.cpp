#include "ZvTool.h"

#include <cstdio>
#include <iostream>
#include <iterator>
#include <map>

#include "CvShared/NClassFactory.h"

namespace zvtool {

namespace {
struct Command {
    const char* usage;
    CommandFunction function;
};

std::map<std::string, Command>& commands()
{
    static std::map<std::string, Command> table;
    return table;
}

int printUsage()
{
    std::fprintf(stderr, "usage: zvtool COMMAND ...\n");
    for (const auto& [name, command] : commands())
        std::fprintf(stderr, "  zvtool %s %s\n", name.c_str(), command.usage);
    return 2;
}
} // namespace

CommandRegistrar::CommandRegistrar(const char* name, const char* usage, CommandFunction function)
{
    commands()[name] = {usage, function};
}

int run(int argc, char** argv)
{
    if (argc < 2)
        return printUsage();
    auto found = commands().find(argv[1]);
    if (found == commands().end())
        return printUsage();
    Arguments arguments(argv + 2, argv + argc);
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

std::string option(const Arguments& arguments, const std::string& name, const std::string& fallback)
{
    for (size_t i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == name)
            return arguments[i + 1];
    }
    return fallback;
}

bool hasFlag(const Arguments& arguments, const std::string& name)
{
    for (const auto& argument : arguments) {
        if (argument == name)
            return true;
    }
    return false;
}

std::string readStdin()
{
    std::ios::sync_with_stdio(false);
    return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

void writeStdout(const std::string& bytes)
{
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

} // namespace zvtool
