// zvtool prefs: the application settings and the keyboard profiles from the shell, on the settings store of
// $XDG_CONFIG_HOME/zevolan/settings.plist, so that Python's plistlib and json can check what is stored.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/platform/NAppSettings.h"
#include "CvShared/platform/posix/NAppSettingsLocalXDG.h"
#include "CvShared/text/NJSON.h"
#include "CvShared/text/NPropertyList.h"
#include "CvShared/text/NString.h"
#include "ZvTool.h"
#include "app/preferences/ZVAppSettingsController.h"
#include "app/preferences/ZVEventsHelper.h"
#include "app/preferences/ZVKeyMapper.h"
#include "app/preferences/ZVShortcutMapping.h"
#include "settings/RFBServerSettings.h"

// The preferences window's subcommands, present when the window's commands are linked in; false when the
// subcommand is not theirs.
bool zvPrefsWindowCommand(const std::string& sub, const zvtool::Arguments& arguments, int& status)
    __attribute__((weak));
// The server settings sheet's subcommand, present when the sheet is linked in.
bool zvPrefsSheetCommand(const std::string& sub, const zvtool::Arguments& arguments, int& status)
    __attribute__((weak));

namespace {

// JSON with the keys of every object sorted, so that outputs compare as text.
void appendSortedJSON(std::string& out, const NObject* value)
{
    if (auto dictionary = queryInterfaceAs<NDictionary>(value)) {
        std::vector<std::pair<std::string, NSmartPtr<NObject>>> entries;
        NDictionaryIterator iterator(dictionary, true);
        NSmartPtr<NObject> object;
        while (auto key = iterator.nextKey(object)) {
            auto text = key->description();
            entries.emplace_back(text ? text->stdString() : std::string(), object);
        }
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        out += '{';
        for (size_t index = 0; index < entries.size(); ++index) {
            if (index > 0)
                out += ',';
            auto key = NJSON::stringFromObject(NString::stringWithStdString(entries[index].first));
            out += key ? key->stdString() : "\"\"";
            out += ':';
            appendSortedJSON(out, entries[index].second);
        }
        out += '}';
        return;
    }
    if (auto array = queryInterfaceAs<NArray>(value)) {
        out += '[';
        for (uint64_t index = 0; index < array->count(); ++index) {
            if (index > 0)
                out += ',';
            appendSortedJSON(out, array->rawObjectAtIndex(index));
        }
        out += ']';
        return;
    }
    auto text = value != nullptr ? NJSON::stringFromObject(value) : nullptr;
    out += text ? text->stdString() : "null";
}

int printJSON(const NObject* value)
{
    std::string out;
    appendSortedJSON(out, value);
    out += '\n';
    zvtool::writeStdout(out);
    return 0;
}

NSmartPtr<NString> utf8(const std::string& text)
{
    return NString::stringWithUTF8String(text.c_str());
}

int defaults(const zvtool::Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, {}))
        return 2;
    auto store = NAppSettings::shared();
    if (!store)
        return zvtool::resultError(-1);
    ZVAppSettingsController::registerDefaults();
    // The store has no listing of its keys: the file it has just written holds them all.
    auto path = NAppSettingsLocalXDG::defaultPath();
    auto content = path.empty() ? nullptr : NPropertyList::readFromFile(NString::stringWithStdString(path));
    if (!queryInterfaceAs<NDictionary>(content.get())) {
        std::fprintf(stderr, "zvtool: the settings file %s cannot be read\n", path.c_str());
        return 1;
    }
    return printJSON(content);
}

int removalMessage(const zvtool::Arguments& arguments)
{
    zvtool::Syntax syntax({ "--lead" }, {}, 0, 1000);
    zvtool::Arguments names;
    if (!zvtool::checkSyntax(arguments, syntax, &names))
        return 2;
    NSmartPtr<NString> lead;
    if (!zvtool::optionValues(arguments, syntax, "--lead").empty())
        lead = utf8(zvtool::option(arguments, "--lead"));
    auto computers = NMutableArray::array();
    for (const auto& name : names) {
        auto computer = nMake<RFBServerSettings>();
        computer->setName(utf8(name));
        computers->addObject(computer);
    }
    auto text = ZVAppSettingsController::removalMessage(lead, computers);
    zvtool::writeStdout(text->stdString() + "\n");
    return 0;
}

bool parseProfileWord(const std::string& word, NSmartPtr<NString>& profile)
{
    profile = utf8(word);
    return profile && !word.empty();
}

int keymap(const zvtool::Arguments& arguments)
{
    zvtool::Arguments words;
    if (!zvtool::checkSyntax(arguments, { {}, {}, 1, 4 }, &words))
        return 2;
    const std::string& sub = words[0];
    if (sub == "dump" && words.size() == 1) {
        auto mapper = ZVKeyMapper::instance();
        return printJSON(mapper->storedTable());
    }
    NSmartPtr<NString> profile;
    if (sub == "find" && words.size() == 4) {
        int64_t bits = 0;
        uint64_t keysym = 0;
        if (!parseProfileWord(words[1], profile) || !zvtool::parseInteger(words[2], 0, 0xFFFF, bits)
            || !zvtool::parseUnsigned(words[3], 0xFFFFFFFF, keysym))
            return zvtool::usageError("prefs keymap find: expected PROFILE BITS KEYSYM (decimal)");
        auto rule = ZVKeyMapper::instance()->findMapping(profile, uint16_t(bits), uint32_t(keysym));
        if (!rule)
            return 3;
        zvtool::writeStdout(rule->description()->stdString() + "\n");
        return 0;
    }
    if (sub == "set-mode" && words.size() == 3) {
        int64_t mode = 0;
        if (!parseProfileWord(words[1], profile) || !zvtool::parseInteger(words[2], 0, 2, mode))
            return zvtool::usageError("prefs keymap set-mode: expected PROFILE 0|1|2");
        ZVKeyMapper::instance()->setMode(profile, int32_t(mode), true);
        return 0;
    }
    if (sub == "reset" && words.size() == 2) {
        if (!parseProfileWord(words[1], profile))
            return zvtool::usageError("prefs keymap reset: expected PROFILE");
        ZVKeyMapper::instance()->resetProfile(profile);
        return 0;
    }
    return zvtool::usageError(
        "prefs keymap: expected dump, find PROFILE BITS KEYSYM, set-mode PROFILE N or reset PROFILE");
}

int modifiers(const zvtool::Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, {}))
        return 2;
    auto helper = ZVEventsHelper::instance();
    if (!helper)
        return zvtool::resultError(-1);
    std::printf("{\"option\": %s, \"control\": %s, \"capsLock\": %s}\n", helper->isOptionKeyDown() ? "true" : "false",
        helper->isControlKeyDown() ? "true" : "false", helper->isCapsLockOn() ? "true" : "false");
    return 0;
}

int prefs(const zvtool::Arguments& arguments)
{
    if (arguments.empty())
        return zvtool::usageError("prefs: expected defaults, removal-message, keymap or modifiers");
    zvtool::Arguments rest(arguments.begin() + 1, arguments.end());
    const std::string& sub = arguments[0];
    if (sub == "defaults")
        return defaults(rest);
    if (sub == "removal-message")
        return removalMessage(rest);
    if (sub == "keymap")
        return keymap(rest);
    if (sub == "modifiers")
        return modifiers(rest);
    int status = 0;
    if (zvPrefsWindowCommand != nullptr && zvPrefsWindowCommand(sub, rest, status))
        return status;
    if (zvPrefsSheetCommand != nullptr && zvPrefsSheetCommand(sub, rest, status))
        return status;
    return zvtool::usageError("prefs: unknown subcommand " + sub);
}

} // namespace

ZV_TOOL_COMMAND("prefs",
    "defaults | removal-message [--lead T] [NAME]... | keymap dump | keymap find PROFILE BITS KEYSYM | "
    "keymap set-mode PROFILE N | keymap reset PROFILE | modifiers | window [--pane NAME] [--profile P] [--dump F] "
    "[--fakes] [--api-running] [--keychain-state N] [--gs-login N] [--keychain-result CODE] | "
    "api-status --enabled 0|1 --address A --port N [--running] | idle-item VALUE | "
    "keychain-view --sync METHOD --state N --login N | "
    "password-check --master|--cloud [--stored OLD] [--old X] --new A --confirm B | "
    "sheet --type T|--cloud [--name N] [--machine-id M] [--connection TYPE:PORT]... [--set KEY=VALUE]... [--new] "
    "[--records [--focus ID [--connection-type T]]] [--dump F] [--fakes] [--entries JSON] [--categories JSON] "
    "[--panel PATH]  "
    "(application settings, keyboard profiles and the preferences window)",
    prefs);
