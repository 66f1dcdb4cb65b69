// zvtool keymap: the keysym tables, the keymap's sequences and the connection base's keyboard
// operations over a connection that prints what it sends.
#include <cstdio>
#include <iostream>
#include <sstream>

#include "CvShared/core/NNumber.h"
#include "ZVTestConnection.h"
#include "ZvTool.h"
#include "session/RFBKeymapStrings.h"
#include "session/ZVKeymap.h"
#include "session/ZVKeysyms.h"

namespace {

using Words = std::vector<std::string>;

// Decimal or 0x-hex, at most max.
bool parseNumber(const std::string& text, uint64_t max, uint64_t& value)
{
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        std::string digits = text.substr(2);
        if (digits.empty() || digits.size() > 16
            || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return false;
        value = std::stoull(digits, nullptr, 16);
        return value <= max;
    }
    return zvtool::parseUnsigned(text, max, value);
}

Words split(const std::string& line)
{
    std::istringstream stream(line);
    Words words;
    for (std::string word; stream >> word;)
        words.push_back(word);
    return words;
}

bool parsePlatform(const zvtool::Arguments& arguments, int32_t& platform)
{
    int64_t value = 0;
    if (zvtool::option(arguments, "--platform").empty()) {
        zvtool::usageError("--platform is needed");
        return false;
    }
    if (!zvtool::integerOption(arguments, "--platform", -1, INT32_MIN, INT32_MAX, value))
        return false;
    platform = int32_t(value);
    return true;
}

NSmartPtr<NString> layoutOption(const zvtool::Arguments& arguments)
{
    std::string layout = zvtool::option(arguments, "--layout");
    return layout.empty() ? nullptr : NString::stringWithStdString(layout);
}

int keymapQuery(const zvtool::Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { {}, {}, 0, 0 }))
        return 2;
    std::istringstream input(zvtool::readStdin());
    std::string output;
    for (std::string line; std::getline(input, line);) {
        Words words = split(line);
        if (words.empty())
            continue;
        const std::string& op = words[0];
        std::vector<uint64_t> v(words.size() - 1);
        for (size_t i = 1; i < words.size(); ++i) {
            if (!parseNumber(words[i], UINT32_MAX, v[i - 1]))
                return zvtool::usageError("bad number in: " + line);
        }
        size_t wanted = op == "droid" ? 2 : 1;
        if (v.size() != wanted)
            return zvtool::usageError("malformed line: " + line);
        uint32_t out = 0;
        int64_t answer = -1;
        auto answerOf = [&](int32_t result) { answer = result == 0 ? int64_t(out) : -1; };
        if (op == "mac-to-keysym")
            answerOf(keysymFromMacKeyCode(uint32_t(v[0]), &out));
        else if (op == "keysym-to-mac")
            answerOf(keysymToMacKeyCode(uint32_t(v[0]), &out));
        else if (op == "keysym-to-vk")
            answerOf(keysymToVirtualKey(uint32_t(v[0]), &out));
        else if (op == "unicode-to-keysym")
            answerOf(unicodeToKeysym(uint32_t(v[0]), &out));
        else if (op == "shifted")
            answerOf(shiftedCharacter(uint32_t(v[0]), &out));
        else if (op == "droid")
            answerOf(ZVRemoteConnection::droidKeyToKeysym(int32_t(v[0]), int32_t(v[1]), &out));
        else if (op == "noncharacter")
            answer = ZVRemoteConnection::isNonCharacterKeysym(uint32_t(v[0])) ? 1 : 0;
        else if (op == "key-name") {
            output += RFBKeymapStrings::shared()->nameForKeyCode(uint32_t(v[0]))->stdString() + "\n";
            continue;
        } else
            return zvtool::usageError("unknown query " + op);
        output += std::to_string(answer) + "\n";
    }
    zvtool::writeStdout(output);
    return 0;
}

int keymapSequence(const zvtool::Arguments& arguments)
{
    zvtool::Arguments words;
    int32_t platform = 0;
    if (!zvtool::checkSyntax(arguments, { { "--layout", "--platform" }, {}, 1, 1 }, &words)
        || !parsePlatform(arguments, platform))
        return 2;
    NSmartPtr<NArray> sequences = ZVKeymap::create()->sequencesForText(
        NString::stringWithStdString(words[0]), layoutOption(arguments), platform);
    std::string output;
    for (uint64_t i = 0; sequences && i < sequences->count(); ++i)
        output += zvtest::notation(sequences->objectAtIndex(i)) + "\n";
    zvtool::writeStdout(sequences ? output : "none\n");
    return 0;
}

int keymapName(const zvtool::Arguments& arguments)
{
    zvtool::Arguments words;
    int32_t platform = 0;
    if (!zvtool::checkSyntax(arguments, { { "--layout", "--platform" }, { "--entry" }, 1, 1 }, &words)
        || !parsePlatform(arguments, platform))
        return 2;
    NSmartPtr<ZVKeymap> keymap = ZVKeymap::create();
    NSmartPtr<NString> name = NString::stringWithStdString(words[0]);
    NSmartPtr<NArray> sequence = zvtool::hasFlag(arguments, "--entry")
        ? keymap->entryForName(name, platform)
        : keymap->sequenceForName(name, layoutOption(arguments), platform);
    zvtool::writeStdout(zvtest::notation(sequence) + "\n");
    return 0;
}

// ---- keymap send

// A sequence in the notation of notation(): hex keysyms and brackets.
bool parseSequence(const std::string& text, size_t& at, NSmartPtr<NObject>& sequence, int depth = 0)
{
    while (at < text.size() && text[at] == ' ')
        ++at;
    if (at >= text.size() || depth > 16)
        return false;
    if (text[at] != '[') {
        size_t end = text.find_first_of(" []", at);
        std::string digits = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        uint64_t value = 0;
        if (!parseNumber("0x" + digits, UINT32_MAX, value))
            return false;
        at += digits.size();
        sequence = NNumber::numberWithUnsignedInt(uint32_t(value));
        return true;
    }
    ++at;
    NSmartPtr<NMutableArray> array = NMutableArray::array();
    for (;;) {
        while (at < text.size() && text[at] == ' ')
            ++at;
        if (at < text.size() && text[at] == ']') {
            ++at;
            sequence = array;
            return true;
        }
        NSmartPtr<NObject> element;
        if (!parseSequence(text, at, element, depth + 1))
            return false;
        array->addObject(element);
    }
}

bool parseFlag(const std::string& text, bool& flag)
{
    if (text != "0" && text != "1")
        return false;
    flag = text == "1";
    return true;
}

void printLine(const std::string& line)
{
    std::printf("%s\n", line.c_str());
}

std::string joined(const NArray* names)
{
    std::string text;
    for (uint64_t i = 0; i < names->count(); ++i) {
        NSmartPtr<NObject> element = names->objectAtIndex(i);
        std::string item = element.as<NString>() ? element.as<NString>()->stdString() : zvtest::notation(element);
        text += (i ? "," : "") + item;
    }
    return text.empty() ? "-" : text;
}

// One stdin command; false for a malformed one.
bool sendCommand(
    zvtest::RecordingConnection* connection, NMutableDictionary* mapping, const std::string& line, int32_t& result)
{
    Words words = split(line);
    const std::string& op = words[0];
    result = 0;
    if (op == "map" && words.size() == 3) {
        mapping->setObject(NString::stringWithStdString(words[2]), NString::stringWithStdString(words[1]));
        connection->setModifierMapping(mapping);
    } else if (op == "modifier" && words.size() == 3 && (words[2] == "down" || words[2] == "up")) {
        result = connection->changeKeyModifierState(NString::stringWithStdString(words[1]), words[2] == "down");
    } else if (op == "set" && words.size() == 2) {
        NSmartPtr<NMutableArray> names = NMutableArray::array();
        if (words[1] != "-") {
            NSmartPtr<NArray> parts = NString::stringWithStdString(words[1])->componentsSeparatedByString(NSTR(","));
            names->addObjectsFromArray(parts);
        }
        result = connection->setPressedKeyModifiers(names);
    } else if (op == "release" && words.size() == 1) {
        connection->releaseAllModifiers();
    } else if (op == "caps" && words.size() == 4) {
        bool down = false, active = false, sendUp = false;
        if (!parseFlag(words[1], down) || !parseFlag(words[2], active) || !parseFlag(words[3], sendUp))
            return false;
        result = connection->changeCapsLockState(down, active, sendUp);
    } else if (op == "shortcut" && (words.size() == 2 || words.size() == 3)) {
        NSmartPtr<NString> layout = words.size() == 3 ? NString::stringWithStdString(words[2]) : nullptr;
        result = connection->sendShortcut(NString::stringWithStdString(words[1]), layout);
    } else if (op == "type" && words.size() >= 3) {
        // The text is the rest of the line after the layout.
        size_t start = line.find(words[1], line.find("type") + 4) + words[1].size() + 1;
        NSmartPtr<NString> text = NString::stringWithStdString(line.substr(start));
        int32_t platform = connection->remoteUsesWindowsKeys() ? kZVKeymapPlatformWindows : kZVKeymapPlatformMac;
        NSmartPtr<NArray> sequences
            = connection->keymap()->sequencesForText(text, NString::stringWithStdString(words[1]), platform);
        for (uint64_t i = 0; sequences && i < sequences->count() && result >= 0; ++i)
            result = connection->sendKeySequence(sequences->objectAtIndex(i).as<NArray>());
    } else if (op == "seq" && words.size() >= 2) {
        size_t at = line.find("seq") + 3;
        NSmartPtr<NObject> sequence;
        if (!parseSequence(line, at, sequence) || line.find_first_not_of(' ', at) != std::string::npos)
            return false;
        printLine("seq " + zvtest::notation(sequence));
        result = connection->sendKeySequence(sequence.as<NArray>());
    } else if (op == "droid" && words.size() == 4) {
        int64_t keyCode = 0, scanCode = 0;
        bool down = false;
        if (!zvtool::parseInteger(words[1], INT32_MIN, INT32_MAX, keyCode)
            || !zvtool::parseInteger(words[2], INT32_MIN, INT32_MAX, scanCode) || !parseFlag(words[3], down))
            return false;
        result = connection->sendDroidKey(int32_t(keyCode), int32_t(scanCode), nullptr, down);
    } else if (op == "dock" && (words.size() == 2 || words.size() == 4)) {
        uint64_t edge = 0;
        int64_t width = 0, height = 0;
        if (!parseNumber(words[1], UINT32_MAX, edge))
            return false;
        if (words.size() == 4) {
            if (!zvtool::parseInteger(words[2], 0, INT32_MAX, width)
                || !zvtool::parseInteger(words[3], 0, INT32_MAX, height))
                return false;
            connection->setRenderer(zvtest::TestRenderer::create({ 0, 0, width, height }));
        } else {
            connection->setRenderer(nullptr);
        }
        result = connection->sendDockBounce(uint32_t(edge));
    } else if (op == "fail" && words.size() == 2) {
        uint64_t keysym = 0;
        if (words[1] == "-") {
            connection->hasFailKeysym = false;
        } else if (parseNumber(words[1], UINT32_MAX, keysym)) {
            connection->hasFailKeysym = true;
            connection->failKeysym = uint32_t(keysym);
        } else {
            return false;
        }
    } else if (op == "state" && words.size() == 1) {
        printLine("wanted " + joined(connection->pressedKeyModifiers()));
        std::string remote;
        for (uint32_t keysym : connection->remoteModifierKeysyms())
            remote.append(remote.empty() ? "" : ",").append(zvtest::notation(NNumber::numberWithUnsignedInt(keysym)));
        printLine("remote " + (remote.empty() ? std::string("-") : remote));
    } else {
        return false;
    }
    return true;
}

int keymapSend(const zvtool::Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { { "--remote" }, {}, 0, 0 }))
        return 2;
    std::string remote = zvtool::option(arguments, "--remote", "windows");
    if (remote != "windows" && remote != "mac")
        return zvtool::usageError("--remote is mac or windows");
    NSmartPtr<zvtest::RecordingConnection> connection(new zvtest::RecordingConnection);
    connection->windowsKeys = remote == "windows";
    connection->onEvent = printLine;
    NSmartPtr<NMutableDictionary> mapping = NMutableDictionary::dictionary();
    std::istringstream input(zvtool::readStdin());
    for (std::string line; std::getline(input, line);) {
        if (split(line).empty())
            continue;
        int32_t result = 0;
        if (!sendCommand(connection, mapping, line, result)) {
            std::fflush(stdout);
            return zvtool::usageError("malformed line: " + line);
        }
        printLine("result " + std::to_string(result));
    }
    return 0;
}

} // namespace

ZV_TOOL_COMMAND("keymap query",
    "(stdin: mac-to-keysym N | keysym-to-mac K | keysym-to-vk K | unicode-to-keysym U | shifted U | droid KEYCODE "
    "SCANCODE | noncharacter K | key-name K; one answer per line, -1 for none)",
    keymapQuery);
ZV_TOOL_COMMAND(
    "keymap sequence", "[--layout L] --platform P TEXT (one key sequence per character, or none)", keymapSequence);
ZV_TOOL_COMMAND(
    "keymap name", "[--layout L] --platform P [--entry] NAME (the key sequence of a name, or none)", keymapName);
ZV_TOOL_COMMAND("keymap send",
    "[--remote mac|windows] (stdin: map, modifier, set, release, caps, shortcut, type, seq, droid, dock, fail, state; "
    "prints what the connection sends and each result)",
    keymapSend);
