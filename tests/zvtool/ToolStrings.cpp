// zvtool fmt, zvtool text: the formatter, encodings, normalisation and case mapping from the
// shell, so that they can be checked against Python's codecs and unicodedata.
#include <cfloat>
#include <charconv>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "CvShared/core/NData.h"
#include "CvShared/text/NFormatter.h"
#include "CvShared/text/NString.h"
#include "ZvTool.h"

namespace {

// Returns null when the bytes cannot be decoded; parseArgument and textCommand both test for that
// before using the string.
NSmartPtr<NString> fromUTF8(const std::string& text)
{
    return NString::stringWithBytes(text.data(), text.size(), kNStringEncodingUTF8);
}

// Builds one typed argument from its prefixed text; false when the text does not parse.
bool parseArgument(const std::string& word, std::deque<std::string>& texts, std::deque<std::u16string>& wide,
    std::vector<NFormatArg>& arguments)
{
    // The shortest word that passes is a letter and a colon. "s:" therefore yields an empty
    // string, while "i:" goes on to parseInteger, which refuses empty text.
    if (word.size() < 2 || word[1] != ':')
        return false;
    std::string value = word.substr(2);
    // Decoded before the letter is looked at, so a value that fails to decode as UTF-8 is refused
    // even for kinds such as s: that pass on the raw bytes.
    auto text = fromUTF8(value);
    if (!text)
        return false;
    switch (word[0]) {
    case 'i': {
        int64_t number;
        if (!zvtool::parseInteger(value, INT64_MIN, INT64_MAX, number))
            return false;
        arguments.emplace_back(static_cast<long long>(number));
        return true;
    }
    case 'u': {
        uint64_t number;
        if (!zvtool::parseUnsigned(value, UINT64_MAX, number))
            return false;
        arguments.emplace_back(static_cast<unsigned long long>(number));
        return true;
    }
    case 'd': {
        double number;
        if (!zvtool::parseDouble(value, -DBL_MAX, DBL_MAX, number))
            return false;
        arguments.emplace_back(number);
        return true;
    }
    case 's':
        // The argument keeps a bare pointer, so the text is stored in the caller's deque first.
        // push_back on a deque leaves existing elements where they are; a vector could move them
        // when it grows and leave earlier pointers dangling.
        texts.push_back(value);
        arguments.emplace_back(texts.back().c_str());
        return true;
    case 'c':
        if (text->length() == 0)
            return false;
        // Just the character at index 0 is passed, so c:abc formats a.
        arguments.emplace_back(text->characterAtIndex(0));
        return true;
    case 'p': {
        // std::from_chars does not accept a 0x prefix in base 16, so it is cut off first: 0xFF is
        // parsed as FF and gives 255. A bare 0x leaves no digits and is refused below.
        std::string digits = value.starts_with("0x") ? value.substr(2) : value;
        uint64_t address = 0;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), address, 16);
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
            return false;
        arguments.emplace_back(reinterpret_cast<const void*>(uintptr_t(address)));
        return true;
    }
    case 'S':
        // Copied into the second deque for the same reason as s: above; the copy also supplies the
        // terminating null that a view does not promise.
        wide.push_back(std::u16string(text->view()));
        arguments.emplace_back(wide.back().c_str());
        return true;
    }
    return false;
}

// Takes the format from the first word and turns each further word into one typed argument, in
// order. The first word that does not parse ends the command with a usage error before anything is
// formatted.
int formatCommand(const zvtool::Arguments& words)
{
    if (words.empty())
        return zvtool::usageError("fmt needs a format");
    // 65 words are the format plus 64 arguments.
    if (words.size() > 65)
        return zvtool::usageError("fmt takes at most 64 arguments");
    // These two deques own the characters that s: and S: arguments point to, so they have to stay
    // alive until the formatter has run.
    std::deque<std::string> texts;
    std::deque<std::u16string> wide;
    std::vector<NFormatArg> arguments;
    for (size_t i = 1; i < words.size(); ++i) {
        if (!parseArgument(words[i], texts, wide, arguments))
            return zvtool::usageError("bad argument \"" + words[i] + "\" (use i: u: d: s: c: p:)");
    }
    auto result = NString::stringWithCFormatV(words[0].c_str(), NFormatArgs(arguments.data(), arguments.size()));
    zvtool::writeStdout(result->stdString() + "\n");
    return 0;
}

// Looks the name up by exact, case-sensitive comparison. On false the output parameter is left
// unset, so callers must not read it.
bool encodingNamed(const std::string& name, NStringEncoding& encoding)
{
    const struct {
        const char* name;
        NStringEncoding encoding;
    } names[] = {
        { "utf-8", kNStringEncodingUTF8 },
        { "utf8", kNStringEncodingUTF8 },
        { "utf-16", kNStringEncodingUTF16 },
        { "utf-16le", kNStringEncodingUTF16LE },
        { "utf-16be", kNStringEncodingUTF16BE },
        { "utf-32le", kNStringEncodingUTF32LE },
        { "utf-32be", kNStringEncodingUTF32BE },
        { "macintosh", kNStringEncodingMacRoman },
        { "mac-roman", kNStringEncodingMacRoman },
        { "cp1251", kNStringEncodingWindowsCP1251 },
        { "windows-1251", kNStringEncodingWindowsCP1251 },
        { "latin-1", kNStringEncodingISOLatin1 },
        { "iso-8859-1", kNStringEncodingISOLatin1 },
        { "ascii", kNStringEncodingASCII },
    };
    for (const auto& entry : names) {
        if (name == entry.name) {
            encoding = entry.encoding;
            return true;
        }
    }
    return false;
}

bool isUTF16(NStringEncoding encoding)
{
    return encoding == kNStringEncodingUTF16 || encoding == kNStringEncodingUTF16LE
        || encoding == kNStringEncodingUTF16BE;
}

// Strings keep unpaired surrogates read from UTF-16; as a converter the tool refuses them.
bool hasUnpairedSurrogate(std::u16string_view units)
{
    // Walks the units once. D83D DE00 is a pair and is stepped over; D83D 0041 returns true at the
    // first unit.
    for (size_t i = 0; i < units.size(); ++i) {
        // The bound on i + 1 is tested before the next unit is read, so a high surrogate at the
        // very end falls through to the branch below and counts as unpaired.
        if (units[i] >= 0xD800 && units[i] <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00
            && units[i + 1] <= 0xDFFF) {
            // Skips the low half as well; otherwise the next round would see it alone and report a
            // valid pair as broken.
            ++i;
        } else if (units[i] >= 0xD800 && units[i] <= 0xDFFF) {
            return true;
        }
    }
    return false;
}

// Status 1 is for input that cannot be processed, as opposed to the 2 that usageError returns for
// a wrong command line.
int failWith(const std::string& message)
{
    std::fprintf(stderr, "zvtool: %s\n", message.c_str());
    return 1;
}

int convertCommand(const zvtool::Arguments& words)
{
    // The action word "convert" is still in the list, so exactly one plain word is expected.
    if (!zvtool::checkSyntax(words, { { "--from", "--to" }, {}, 1, 1 }))
        return 2;
    // checkSyntax does not demand that an option is present, so both are checked here. hasFlag
    // only compares names, which makes it work for options with values too.
    if (!zvtool::hasFlag(words, "--from") || !zvtool::hasFlag(words, "--to"))
        return zvtool::usageError("text convert needs --from ENC and --to ENC");
    NStringEncoding from, to;
    std::string fromName = zvtool::option(words, "--from"), toName = zvtool::option(words, "--to");
    if (!encodingNamed(fromName, from) || !encodingNamed(toName, to))
        return zvtool::usageError("unknown encoding (utf-8, utf-16, utf-16le, utf-16be, utf-32le, utf-32be, "
                                  "macintosh, cp1251, latin-1, ascii)");
    std::string input = zvtool::readStdin();
    auto text = NString::stringWithBytes(input.data(), input.size(), from);
    // UTF-16 input gets two further checks: an odd size, such as 3 bytes, leaves half a unit over,
    // and a lone surrogate is refused although the string would keep it.
    if (!text || (isUTF16(from) && (input.size() % 2 != 0 || hasUnpairedSurrogate(text->view()))))
        return failWith("input is not valid " + fromName);
    // Null here means that the target encoding cannot hold the text, and nothing has been written
    // to standard output by then.
    auto output = text->dataUsingEncoding(to);
    if (!output)
        return failWith("text cannot be represented in " + toName);
    zvtool::writeStdout(output->stdString());
    return 0;
}

int textCommand(const zvtool::Arguments& words)
{
    if (words.empty())
        return zvtool::usageError("text needs convert, normalize, upper, lower or fold");
    const std::string& action = words[0];
    if (action == "convert")
        return convertCommand(words);
    // The action counts as a word: "normalize nfc" is two, "upper" is one. "upper nfc" is thus
    // refused here, while "normalize" without a form passes and ends in the last branch below.
    if (!zvtool::checkSyntax(words, { {}, {}, 1, action == "normalize" ? 2u : 1u }))
        return 2;
    std::string input = zvtool::readStdin();
    auto text = fromUTF8(input);
    if (!text)
        return failWith("input is not valid utf-8");
    NSmartPtr<NString> result;
    // Left empty when no form is given, which matches none of the normalize branches and keeps the
    // error message free of a trailing space.
    std::string form = words.size() > 1 ? words[1] : "";
    if (action == "normalize" && form == "nfc")
        result = text->precomposedStringWithCanonicalMapping();
    else if (action == "normalize" && form == "nfd")
        result = text->decomposedStringWithCanonicalMapping();
    else if (action == "normalize" && form == "nfkc")
        result = text->precomposedStringWithCompatibilityMapping();
    else if (action == "normalize" && form == "nfkd")
        result = text->decomposedStringWithCompatibilityMapping();
    else if (action == "upper")
        result = text->uppercaseString();
    else if (action == "lower")
        result = text->lowercaseString();
    else if (action == "fold")
        result = text->caseFoldedString();
    else
        return zvtool::usageError("unknown text action " + action + (form.empty() ? "" : " " + form));
    zvtool::writeStdout(result->stdString());
    return 0;
}

} // namespace

// The registrar is a static object, so the command enters the table during static initialisation,
// before run looks it up.
ZV_TOOL_COMMAND("fmt", "FORMAT [i:INT u:UINT d:DOUBLE s:TEXT c:CHAR p:HEX S:WIDE]...", formatCommand);
ZV_TOOL_COMMAND("text",
    "convert --from ENC --to ENC | normalize nfc|nfd|nfkc|nfkd | upper | lower | fold "
    "(stdin to stdout)",
    textCommand);
