// zvtool log, zvtool date, zvtool result: the logger, dates and result texts from the shell.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "CvShared/core/NDate.h"
#include "CvShared/core/NDebug.h"
#include "CvShared/core/NLogStreams.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NLoggerOutput.h"
#include "CvShared/core/NResult.h"
#include "CvShared/io/NStream.h"
#include "CvShared/text/NString.h"
#include "CvShared/text/NTextOutput.h"
#include "ZvTool.h"

namespace {

bool levelFromWord(const std::string& word, int32_t& level)
{
    const char* words[] = { "none", "warn", "info", "debug" };
    for (int32_t index = 0; index < 4; ++index) {
        if (word == words[index]) {
            level = index;
            return true;
        }
    }
    return false;
}

// The plain NAME=VALUE forms of the five logger options; false for any other argument.
bool applyLoggerOption(const std::string& argument, NLogger* logger, bool& failed)
{
    size_t equals = argument.find('=');
    std::string name = argument.substr(0, equals);
    std::string value = equals == std::string::npos ? "" : argument.substr(equals + 1);
    value = value.substr(0, value.find('='));
    int32_t level = 0;
    if (name == "--nloglevel") {
        if (!levelFromWord(value, level))
            failed = true, NDebugPrintLine("Usage: --nloglevel=[debug|info|warn|none]");
        else
            logger->debugOutput()->setLevel(level);
    } else if (name == "--nlogfile") {
        size_t comma = value.find(',');
        if (comma == std::string::npos || value.find(',', comma + 1) != std::string::npos
            || !levelFromWord(value.substr(0, comma), level)) {
            failed = true, NDebugPrintLine("Usage: --nlogfile=[debug|info|warn|none],filename");
            return true;
        }
        auto path = NString::stringWithStdString(value.substr(comma + 1));
        auto output = NLogger::createFileOutput(level, path);
        if (!output) {
            failed = true, NDebugPrintNString(NSTR("Failed to open %N"), path);
            return true;
        }
        output->m_showThread = output->m_showModule = level == kNLogDebug;
        (void)logger->addOutput(output);
    } else if (name == "--nlog:stderr" || name == "--nlog:stdout") {
        if (!levelFromWord(value, level)) {
            failed = true, NDebugPrintLine(value.empty() ? "loglevel expected" : ("bad argument to " + name).c_str());
        } else if (name == "--nlog:stderr") {
            logger->setStdErrOutput(nMake<NLoggerOutputStdErr>(level));
        } else {
            logger->setStdOutOutput(nMake<NLoggerOutputStdOut>(level));
        }
    } else if (name == "--nlog:mutemodule") {
        if (value.empty())
            failed = true, NDebugPrintLine("bad argument to --nlog:mutemodule");
        else
            logger->muteModule(NString::stringWithStdString(value));
    } else {
        return false;
    }
    return true;
}

// The logger's console output stays on standard output here: the log lines are this command's data.
int log(const zvtool::Arguments& arguments)
{
    NDebugOutputSink::setShared(nMake<NTextToStream>(NLogStreams::standardStream(1)));
    auto logger = NLogger::shared();
    std::string tag = "zvtool", message;
    int64_t level = kNLogInfo;
    bool failed = false;
    bool haveMessage = false;
    for (size_t index = 0; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        if (argument == "--tag" || argument == "--level") {
            if (index + 1 >= arguments.size())
                return zvtool::usageError(argument + " needs a value");
            const std::string& value = arguments[++index];
            if (argument == "--tag")
                tag = value;
            else if (!zvtool::parseInteger(value, kNLogNone, kNLogDebug, level))
                return zvtool::usageError("--level takes a whole number from 0 to 3");
        } else if (applyLoggerOption(argument, logger, failed)) {
            continue;
        } else if (argument.compare(0, 2, "--") == 0) {
            return zvtool::usageError("unknown option " + argument);
        } else if (haveMessage) {
            return zvtool::usageError("unexpected argument " + argument + " (quote the message)");
        } else {
            message = argument;
            haveMessage = true;
        }
    }
    NLog(tag.c_str(), nullptr, static_cast<int32_t>(level), "%s", message.c_str());
    return failed ? 1 : 0;
}

int date(const zvtool::Arguments& arguments)
{
    zvtool::Arguments words;
    if (!zvtool::checkSyntax(arguments, { {}, {}, 2, 2 }, &words))
        return 2;
    if (words[0] == "rfc1123") {
        double seconds = 0;
        if (!zvtool::parseDouble(words[1], -1e300, 1e300, seconds))
            return zvtool::usageError("SECONDS_SINCE_1970 takes a finite number");
        NSmartPtr<NString> text = NDate::dateWithTimeIntervalSince1970(seconds)->rfc1123String();
        if (!text)
            return zvtool::resultError(kNResultFail);
        std::printf("%s\n", text->UTF8String());
        return 0;
    }
    if (words[0] != "parse")
        return zvtool::usageError("date rfc1123 SECONDS_SINCE_1970 | date parse TEXT");
    auto text = NString::stringWithStdString(words[1]);
    auto parsed = NDate::dateWithRFC1123String(text);
    if (!parsed)
        parsed = NDate::dateWithISO8601String(text);
    if (!parsed) {
        std::fprintf(stderr, "zvtool: not an RFC 1123 or ISO 8601 date\n");
        return 1;
    }
    char number[64];
    auto [end, error] = std::to_chars(number, number + sizeof(number), parsed->timeIntervalSince1970());
    std::printf("%.*s\n", static_cast<int>(end - number), number);
    return 0;
}

int result(const zvtool::Arguments& arguments)
{
    zvtool::Arguments words;
    if (!zvtool::checkSyntax(arguments, { {}, {}, 1, 1 }, &words))
        return 2;
    int64_t code = 0;
    if (!zvtool::parseInteger(words[0], INT32_MIN, INT32_MAX, code))
        return zvtool::usageError("CODE takes a whole number of 32 bits");
    std::printf("%s\n", NResultText(static_cast<int32_t>(code)));
    return 0;
}

} // namespace

ZV_TOOL_COMMAND("log",
    "[--nloglevel=L] [--nlogfile=L,PATH] [--nlog:stderr=L] [--nlog:stdout=L] "
    "[--nlog:mutemodule=TAG] --tag TAG --level N MESSAGE",
    log);
ZV_TOOL_COMMAND(
    "date", "rfc1123 SECONDS_SINCE_1970 | parse TEXT (RFC 1123 or ISO 8601; prints seconds since 1970)", date);
ZV_TOOL_COMMAND("result", "CODE (prints the code's fixed text)", result);
