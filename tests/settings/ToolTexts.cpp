// zvtool texts: titles of settings keys and messages of result codes through the catalogue, and
// the translators' template, so that gettext's own tools can check them.
#include <clocale>
#include <cstdint>
#include <string>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/text/NJSON.h"
#include "CvShared/text/NLocalization.h"
#include "CvShared/text/NString.h"
#include "ZvTool.h"
#include "settings/ZVKeyStrings.h"
#include "settings/ZVTextTables.h"

namespace {

int printTexts(const std::vector<NSmartPtr<NString>>& texts, bool json)
{
    if (json) {
        NSmartPtr<NMutableArray> array = NMutableArray::array();
        for (const auto& text : texts)
            array->addObject(text);
        zvtool::writeStdout(NJSON::stringFromObject(array)->stdString() + "\n");
        return 0;
    }
    std::string out;
    for (const auto& text : texts)
        out += text->stdString() + "\n";
    zvtool::writeStdout(out);
    return 0;
}

int texts(const zvtool::Arguments& arguments)
{
    std::setlocale(LC_ALL, "");
    std::string localeDirectory;
    std::string details;
    bool hasDetails = false;
    bool json = false;
    std::vector<std::string> words;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        if (word == "--json") {
            json = true;
        } else if ((word == "--locale-dir" || word == "--details") && i + 1 < arguments.size()) {
            (word == "--details" ? details : localeDirectory) = arguments[++i];
            hasDetails = hasDetails || word == "--details";
        } else if (word.rfind("--", 0) == 0) {
            return zvtool::usageError("texts: unexpected option " + word);
        } else {
            words.push_back(word);
        }
    }
    if (words.empty())
        return zvtool::usageError("texts: expected title KEY..., error CODE... or pot");
    if (!localeDirectory.empty())
        NLocalization::setCatalogueDirectory(localeDirectory.c_str());

    const std::string command = words[0];
    std::vector<std::string> rest(words.begin() + 1, words.end());
    if (command == "pot" && rest.empty()) {
        zvtool::writeStdout(ZVTextTables::translationTemplate());
        return 0;
    }
    std::vector<NSmartPtr<NString>> results;
    if (command == "title" && !rest.empty()) {
        for (const std::string& key : rest) {
            NSmartPtr<NString> name = NString::stringWithStdString(key);
            if (name == nullptr)
                return zvtool::usageError("texts title: a key must be UTF-8");
            results.push_back(ZVKeyStrings::titleForKey(name));
        }
        return printTexts(results, json);
    }
    if (command == "error" && !rest.empty()) {
        NSmartPtr<NString> detailsText = hasDetails ? NString::stringWithStdString(details) : nullptr;
        if (hasDetails && detailsText == nullptr)
            return zvtool::usageError("texts error: --details must be UTF-8");
        for (const std::string& word : rest) {
            int64_t code;
            if (!zvtool::parseInteger(word, INT32_MIN, INT32_MAX, code))
                return zvtool::usageError("texts error: a code is a signed 32-bit decimal number, not " + word);
            results.push_back(ZVKeyStrings::errorMessageForCode(static_cast<int32_t>(code), detailsText));
        }
        return printTexts(results, json);
    }
    return zvtool::usageError("texts: expected title KEY..., error CODE... or pot");
}

} // namespace

ZV_TOOL_COMMAND("texts",
    "[--locale-dir DIR] [--json] [--details TEXT] title KEY... | error CODE... | pot "
    "(titles of settings keys, messages of result codes, the translators' template)",
    texts);
