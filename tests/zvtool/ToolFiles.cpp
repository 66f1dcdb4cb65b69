// zvtool varint, zvtool rm, zvtool logspam.
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "CvShared/core/NResult.h"
#include "CvShared/io/NFileManager.h"
#include "CvShared/io/NOutputStreamFileRotate.h"
#include "CvShared/io/NReadByteBuffer.h"
#include "CvShared/io/NWriteByteBuffer.h"
#include "CvShared/text/NString.h"
#include "ZvTool.h"

namespace {

// The carriage return is in the set because getline removes only the line feed, which leaves one
// on each line of CRLF input. A line of nothing but blanks becomes empty, and callers skip it.
std::string trimmed(const std::string& line)
{
    const size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return std::string();
    const size_t last = line.find_last_not_of(" \t\r");
    return line.substr(first, last - first + 1);
}

std::string hexOf(const uint8_t* bytes, uint64_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint64_t i = 0; i < length; ++i) {
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 15]);
    }
    return text;
}

// Drops spaces wherever they stand, so "d8 04" and "d804" are the same. The bytes are appended
// without clearing the vector first; callers pass an empty one.
bool bytesOfHex(const std::string& text, std::vector<uint8_t>& bytes)
{
    std::string digits;
    for (char c : text) {
        if (c != ' ')
            digits.push_back(c);
    }
    if (digits.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < digits.size(); i += 2) {
        unsigned value = 0;
        const auto parsed = std::from_chars(digits.data() + i, digits.data() + i + 2, value, 16);
        // from_chars stops at the first character that is no digit and still reports success: "1g"
        // gives 1. Only the end pointer shows that both characters were used.
        if (parsed.ec != std::errc() || parsed.ptr != digits.data() + i + 2)
            return false;
        bytes.push_back(static_cast<uint8_t>(value));
    }
    return true;
}

// An unsigned n is written as 2n, so it must fit a signed 64-bit value.
bool parseNumber(const std::string& text, bool isSigned, int64_t& value)
{
    if (isSigned)
        return zvtool::parseInteger(text, INT64_MIN, INT64_MAX, value);
    return zvtool::parseInteger(text, 0, INT64_MAX, value);
}

// Encodes one number per line. Output is gathered and written at the end, so a bad line means that
// nothing is printed, not even for the good lines before it. For example 300 is stored as 600,
// which gives d804, and -1 with the signed flag gives 01.
int varintEncode(const std::string& input, bool isSigned)
{
    std::istringstream lines(input);
    std::string line;
    std::string output;
    while (std::getline(lines, line)) {
        line = trimmed(line);
        if (line.empty())
            continue;
        int64_t value = 0;
        if (!parseNumber(line, isSigned, value))
            return zvtool::usageError("not a number: " + line);
        // A new buffer for each line, since writes append and earlier numbers would otherwise
        // appear again.
        auto buffer = nMake<NWriteByteBuffer>();
        (void)buffer->writeVarint(value);
        output += hexOf(buffer->bytes(), buffer->length()) + "\n";
    }
    zvtool::writeStdout(output);
    return 0;
}

// Treats two kinds of bad line differently: text that is not hex ends the run with nothing
// printed, while hex that does not decode gets an error line in its place, and the remaining lines
// are still read. One such line is enough to make the exit status 1.
int varintDecode(const std::string& input, bool isSigned)
{
    std::istringstream lines(input);
    std::string line;
    std::string output;
    int status = 0;
    while (std::getline(lines, line)) {
        line = trimmed(line);
        if (line.empty())
            continue;
        std::vector<uint8_t> bytes;
        if (!bytesOfHex(line, bytes))
            return zvtool::usageError("not hex: " + line);
        NReadByteBuffer buffer { bytes.data(), bytes.size(), 0 };
        int32_t result;
        if (isSigned) {
            int64_t value = 0;
            result = buffer.readVarint(&value);
            if (result == kNResultOK)
                output += std::to_string(value) + "\n";
        } else {
            uint64_t value = 0;
            result = buffer.readUInt64(&value);
            if (result == kNResultOK)
                output += std::to_string(value) + "\n";
        }
        // A line must hold exactly one varint. The value is already in the output at this point,
        // so "02 04" with the signed flag prints 1 and then an error line.
        if (result == kNResultOK && buffer.position != bytes.size())
            result = kNResultInvalidArguments;
        if (result != kNResultOK) {
            output += std::string("error ") + std::to_string(result) + " " + NResultText(result) + "\n";
            status = 1;
        }
    }
    zvtool::writeStdout(output);
    return status;
}

int varint(const zvtool::Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { {}, { "--signed" }, 1, 1 }))
        return 2;
    const bool isSigned = zvtool::hasFlag(arguments, "--signed");
    // checkSyntax admits one positional word, so the action is either the first argument or the
    // one right after a leading flag.
    const std::string& action = arguments[0] == "--signed" ? arguments[1] : arguments[0];
    if (action == "encode")
        return varintEncode(zvtool::readStdin(), isSigned);
    if (action == "decode")
        return varintDecode(zvtool::readStdin(), isSigned);
    return zvtool::usageError("varint encode|decode [--signed]");
}

// Has the same name as the C library's remove from <cstdio>; the parameter type tells the two
// apart.
int remove(const zvtool::Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { {}, {}, 1, 1 }))
        return 2;
    NSmartPtr<NString> path = NString::stringWithStdString(arguments[0]);
    const int32_t result = NFileManager::defaultManager()->removeItemAtPath(path);
    if (result != kNResultOK) {
        std::fprintf(stderr, "rm: %d %s\n", result, NResultText(result));
        return 1;
    }
    return 0;
}

int logspam(const zvtool::Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { { "--dir", "--name", "--bytes", "--max-size", "--max-files" }, {}, 0, 0 }))
        return 2;
    const std::string directory = zvtool::option(arguments, "--dir");
    const std::string name = zvtool::option(arguments, "--name");
    // --bytes is required because its default of 0 would make the command succeed without writing
    // a line.
    if (directory.empty() || name.empty() || !zvtool::hasFlag(arguments, "--bytes"))
        return zvtool::usageError("logspam --dir D --name N --bytes B [--max-size S] [--max-files F]");
    uint64_t total = 0;
    int64_t maxSize = 0;
    int64_t maxFiles = 0;
    // Without options a file may reach 2 MiB (2097152) and five files are kept. Both minimums are
    // 1, so the rotating stream is never given a zero or negative limit.
    if (!zvtool::unsignedOption(arguments, "--bytes", 0, UINT64_MAX, total)
        || !zvtool::integerOption(arguments, "--max-size", 2097152, 1, INT64_MAX, maxSize)
        || !zvtool::integerOption(arguments, "--max-files", 5, 1, 1000, maxFiles))
        return 2;

    auto stream = nMake<NOutputStreamFileRotate>();
    NSmartPtr<NString> path = NString::stringWithStdString(directory + "/" + name + ".log");
    int32_t result = stream->setPath(path, maxSize, maxFiles);
    uint64_t written = 0;
    // Stops at the first failure or once the requested amount is written. A total of 0 skips the
    // loop, and only setPath has run.
    for (uint64_t line = 0; result == kNResultOK && written < total; ++line) {
        char text[96];
        // A line is 51 bytes while the counter has up to eight digits. Even the 20 digits of the
        // largest counter make 63, so 96 bytes are enough and length is the true size of the text.
        int length = std::snprintf(text, sizeof text, "%08llu zvtool logspam: the quick brown fox jumps\n",
            static_cast<unsigned long long>(line));
        // Cuts the last line so that the sum is exactly the requested one: of 100 bytes, the first
        // line takes 51 and the second is cut to 49, losing its line break. The subtraction cannot
        // wrap, because the loop condition keeps written below total.
        if (static_cast<uint64_t>(length) > total - written)
            length = static_cast<int>(total - written);
        result = stream->write(text, static_cast<uint64_t>(length));
        written += static_cast<uint64_t>(length);
    }
    if (result != kNResultOK) {
        std::fprintf(stderr, "logspam: %d %s\n", result, NResultText(result));
        return 1;
    }
    return 0;
}

} // namespace

// The hex lines that encode prints are valid input for decode, so the two can be piped together if
// both get the same signedness.
ZV_TOOL_COMMAND("varint", "encode|decode [--signed] (decimal lines on stdin to hex lines, and back)", varint);
ZV_TOOL_COMMAND("rm", "PATH (removes a file or a whole tree; links are removed, never followed)", remove);
ZV_TOOL_COMMAND("logspam",
    "--dir D --name N --bytes B [--max-size S] [--max-files F] (log lines through the rotating log file)", logspam);
