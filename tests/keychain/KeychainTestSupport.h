// Running peers and tools from the keychain tests: a shell command's status and output.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>

#include "CvShared/text/NJSON.h"
#include "CvShared/text/NString.h"

namespace keychaintest {

struct CommandResult {
    int status = -1;
    std::string output;
};

// The text as one word of a POSIX shell.
inline std::string shellWord(const std::string& text)
{
    std::string result = "'";
    for (char character : text)
        result += character == '\'' ? std::string("'\\''") : std::string(1, character);
    return result + "'";
}

// Runs the command in /bin/sh, stopped after five minutes (a bound for a hang, generous because a
// sanitizer build on a loaded machine starts processes slowly); standard error goes to the test's own.
inline CommandResult run(const std::string& command)
{
    CommandResult result;
    FILE* pipe = ::popen(("timeout 300 /bin/sh -c " + shellWord(command)).c_str(), "r");
    if (pipe == nullptr)
        return result;
    char buffer[4096];
    while (size_t count = std::fread(buffer, 1, sizeof buffer, pipe))
        result.output.append(buffer, count);
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// zvtool as built beside the tests.
inline std::string zvtool()
{
    const char* tool = std::getenv("ZVTOOL");
    return shellWord(tool != nullptr ? tool : "zvtool");
}

inline std::string sourcePath(const std::string& relative)
{
    const char* root = std::getenv("ZV_SOURCE_DIR");
    return std::string(root != nullptr ? root : ".") + "/" + relative;
}

inline NSmartPtr<NObject> parseJSON(const std::string& text)
{
    return NJSON::objectFromString(NString::stringWithStdString(text));
}

} // namespace keychaintest
