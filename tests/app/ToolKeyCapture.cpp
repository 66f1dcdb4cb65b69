// zvtool keycapture: the keyboard capture and its routing driven by event lines on standard input (see
// KeyCaptureScript.h), and the Mac key code of an X key code.
#include <iostream>
#include <sstream>
#include <string>

#include "KeyCaptureScript.h"
#include "ZvTool.h"

namespace {

// Empty pieces are dropped, so "a,,b" gives two items and an option that was not given gives an
// empty list instead of one empty name.
std::vector<std::string> splitList(const std::string& text)
{
    std::vector<std::string> items;
    std::stringstream stream(text);
    for (std::string item; std::getline(stream, item, ',');)
        if (!item.empty())
            items.push_back(item);
    return items;
}

// Feeds standard input line by line to a single script object, so what one event changes is still
// in effect for the next.
int keyCaptureRun(const zvtool::Arguments& arguments)
{
    const zvtool::Syntax syntax({ "--suppressed", "--mapped", "--sessions" }, { "--raw", "--no-viewer", "--lock" });
    if (!zvtool::checkSyntax(arguments, syntax))
        return 2;
    keycapture::ScriptOptions options;
    options.raw = zvtool::hasFlag(arguments, "--raw");
    options.noViewer = zvtool::hasFlag(arguments, "--no-viewer");
    options.lock = zvtool::hasFlag(arguments, "--lock");
    int64_t sessions = 2;
    if (!zvtool::integerOption(arguments, "--sessions", 2, 0, 64, sessions))
        return 2;
    options.sessions = int(sessions);
    for (const std::string& name : splitList(zvtool::option(arguments, "--suppressed")))
        options.suppressed.insert(name);
    for (const std::string& word : splitList(zvtool::option(arguments, "--mapped"))) {
        // Values above 32 bits are refused here, which makes the later cast to uint32_t lossless.
        // A bad entry ends the run before any event is read.
        uint64_t keysym = 0;
        if (!keycapture::parseNumber(word, keysym) || keysym > 0xFFFFFFFFULL)
            return zvtool::usageError("--mapped: not a keysym: " + word);
        options.mapped.insert(uint32_t(keysym));
    }
    keycapture::Script script(options);
    std::string line;
    int lineNumber = 0;
    while (std::getline(std::cin, line)) {
        ++lineNumber;
        std::vector<std::string> out;
        // The first line that is not an event stops the run with 2. Calls from earlier lines are
        // already written by then, while those of the failing line are dropped. Line numbers count
        // from 1.
        if (!script.run(line, out)) {
            std::cerr << "zvtool: line " << lineNumber << ": not an event: " << line << "\n";
            return 2;
        }
        std::string text;
        for (const std::string& call : out)
            text += call + "\n";
        // Output is written after each event rather than at the end, so it keeps step with the
        // input. An event that yields no calls adds no text.
        zvtool::writeStdout(text);
    }
    return 0;
}

// A plain lookup that needs no script or session. A key code without a counterpart prints -1 and
// still exits with 0; only text that is not a 32-bit unsigned number is a usage error.
int keyCaptureXKey(const zvtool::Arguments& arguments)
{
    zvtool::Arguments words;
    if (!zvtool::checkSyntax(arguments, zvtool::Syntax({}, {}, 1, 1), &words))
        return 2;
    uint64_t code = 0;
    if (!zvtool::parseUnsigned(words[0], 0xFFFFFFFFULL, code))
        return zvtool::usageError("not a key code: " + words[0]);
    zvtool::writeStdout(std::to_string(ZVKeyCapture::macKeyCodeFromXKeyCode(uint32_t(code))) + "\n");
    return 0;
}

} // namespace

ZV_TOOL_COMMAND("keycapture run",
    "[--raw] [--suppressed NAME,...] [--mapped KEYSYM,...] [--no-viewer] [--lock] [--sessions N] (event lines on "
    "stdin: down CODE FLAGS, up CODE FLAGS, flags CODE FLAGS, mouse FLAGS, caps 0|1, focus I; prints the calls "
    "reaching the sessions: keysym 0xHEX 1|0, mapped 0xHEX, modifier NAME 1|0 focused|all, capslock 1|0 "
    "focused|all, local, swallowed)",
    keyCaptureRun);
ZV_TOOL_COMMAND(
    "keycapture xkey", "KEYCODE (the Mac virtual key code of an X key code, -1 when it has none)", keyCaptureXKey);
