// What zvtool mv run and mv window share: the computers from JSON, the stored options, the fake channels and
// the stand-in application whose server list knows the computers.
#pragma once

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "CvShared/core/NNull.h"
#include "CvShared/platform/NAppSettings.h"
#include "CvShared/text/NJSON.h"
#include "ZvTool.h"
#include "app/preferences/ZVAppSettingsController.h"
#include "tests/keychain/ToolKeychain.h"
#include "tests/settings/ToolSettingsJSON.h"
#include "tests/viewer/MultiViewerRecorder.h"
#include "tests/zvp/ToolZVPFakeChannels.h"

namespace mvtool {

inline NSmartPtr<NString> str(const std::string& value)
{
    return NString::stringWithUTF8String(value.c_str());
}

// Flushed line by line because standard output is buffered in blocks when it goes to a pipe, and a
// script driving the tool has to see each line as it happens.
inline void say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// A stored computer from a JSON object of its keys, secrets included.
inline NSmartPtr<RFBServerSettings> computerFromJSON(const std::string& json, NKeychain* keychain)
{
    // Text that does not parse to a JSON object gives null here. So do a connection type that is
    // refused and a typed value that cannot be read further down; the callers turn null into a
    // usage error.
    NSmartPtr<NDictionary> keys = NJSON::objectFromString(str(json)).as<NDictionary>();
    if (!keys)
        return nullptr;
    NSmartPtr<NString> type = keys->stringObjectForKey(NSTR("connectionType"));
    NSmartPtr<NString> name = keys->stringObjectForKey(NSTR("name"));
    NSmartPtr<NString> address = keys->stringObjectForKey(NSTR("address"));
    // A missing name or address gets a default at creation. The loop below then applies each key
    // of the object, these included.
    NSmartPtr<RFBServerSettings> computer = RFBServerSettings::createForConnectionType(
        type, name ? name.get() : NSTR("computer"), address ? address.get() : NSTR("127.0.0.1"), keychain);
    if (!computer)
        return nullptr;
    NSmartPtr<NArray> names = keys->allKeys();
    for (uint64_t i = 0; names && i < names->count(); ++i) {
        NSmartPtr<NString> key = names->objectAtIndex(i).as<NString>();
        NSmartPtr<NObject> value = keys->objectForKey(key);
        // A JSON null is skipped like an absent key, so the computer keeps the value it was
        // created with.
        if (!key || !value || value.as<NNull>())
            continue;
        // {"$data": BASE64} and the other typed forms, as zvtool computer new reads them.
        if (value.as<NDictionary>()) {
            // The nested object is turned back into text because parseSettingsValue reads text; it
            // replaces value with the decoded one.
            NSmartPtr<NString> text = NJSON::stringFromObject(value);
            if (!text || !zvtool::parseSettingsValue(text->UTF8String(), value))
                return nullptr;
        }
        computer->setValueForKey(value, key);
    }
    return computer;
}

inline bool storeOption(const std::string& assignment)
{
    // Splits at the first equals sign, so the value may contain more of them.
    const size_t equals = assignment.find('=');
    if (equals == std::string::npos)
        return false;
    const std::string key = assignment.substr(0, equals), value = assignment.substr(equals + 1);
    NSmartPtr<NAppSettings> store = NAppSettings::shared();
    // The key decides the stored type. A key in neither list is stored as an int, so a new
    // fractional or boolean option has to be added to its list.
    if (key == "multiViewerGridItemWidth" || key == "multiViewerSlideshowPeriod") {
        double number = 0;
        if (!zvtool::parseDouble(value, -1e9, 1e9, number))
            return false;
        NAppSettings::setDouble(store, str(key), number);
    } else if (key == "multiViewerShowServerInfo" || key == "multiViewerShowUserIcon"
        || key == "multiViewerMoveMouseOnConnect") {
        NAppSettings::setBool(store, str(key), value == "1");
    } else {
        int64_t number = 0;
        if (!zvtool::parseInteger(value, INT32_MIN, INT32_MAX, number))
            return false;
        NAppSettings::setInt(store, str(key), int32_t(number));
    }
    return true;
}

// Filled by setUp step by step, so after a failure some members may still be null.
struct Setup {
    NSmartPtr<NMutableArray> computers;
    NSmartPtr<mvtest::RecordingHost> host;
    NSmartPtr<NKeychain> keychain;
};

// -1 when set up, else the exit code.
inline int setUp(const zvtool::Arguments& arguments, const zvtool::Syntax& syntax, Setup& out)
{
    if (const std::string fake = zvtool::option(arguments, "--fake-channels"); !fake.empty()) {
        std::vector<std::pair<int64_t, int64_t>> displays;
        std::vector<int64_t> numbers;
        std::istringstream in(fake);
        for (std::string part; std::getline(in, part, ',');) {
            int64_t number = 0;
            if (!zvtool::parseInteger(part, 1, 65535, number))
                return zvtool::usageError("--fake-channels takes W,H[,W,H]...");
            numbers.push_back(number);
        }
        // The numbers are read as pairs: "800,600,1024,768" gives two displays, 800 by 600 and
        // 1024 by 768. An odd count leaves a width without a height and is refused.
        if (numbers.empty() || numbers.size() % 2 != 0)
            return zvtool::usageError("--fake-channels takes W,H[,W,H]...");
        for (size_t i = 0; i < numbers.size(); i += 2)
            displays.emplace_back(numbers[i], numbers[i + 1]);
        zvtoolUseFakeChannels(displays);
    }
    // The defaults are registered before the --option values are stored, and both before the
    // caller creates its controller.
    ZVAppSettingsController::registerDefaults();
    for (const std::string& assignment : zvtool::optionValues(arguments, syntax, "--option"))
        if (!storeOption(assignment))
            return zvtool::usageError("--option KEY=VALUE with a number, not " + assignment);
    // One keychain serves both the --computer and the --listed entries.
    NSmartPtr<NKeychain> keychain = zvtool::openKeychainStore("memory");
    out.keychain = keychain;
    NSmartPtr<NMutableArray> computers = NMutableArray::array();
    out.computers = computers;
    for (const std::string& json : zvtool::optionValues(arguments, syntax, "--computer")) {
        NSmartPtr<RFBServerSettings> computer = computerFromJSON(json, keychain);
        if (!computer)
            return zvtool::usageError("--computer takes a JSON object with a connectionType, not " + json);
        computers->addObject(computer);
    }
    auto host = nMake<mvtest::RecordingHost>();
    out.host = host;
    host->sink = say;
    for (const std::string& json : zvtool::optionValues(arguments, syntax, "--listed")) {
        NSmartPtr<RFBServerSettings> computer = computerFromJSON(json, keychain);
        if (!computer)
            return zvtool::usageError("--listed takes a JSON object with a connectionType, not " + json);
        host->listed[computer->serverUid()->UTF8String()] = computer;
    }
    // Entered after the --listed ones, so on an equal uid the --computer entry replaces the listed
    // one. The host then finds the very object that the controller was given.
    for (uint64_t i = 0; i < computers->count(); ++i) {
        // The cast holds because the loop above adds nothing but RFBServerSettings to this array.
        auto* computer = static_cast<RFBServerSettings*>(computers->rawObjectAtIndex(i));
        host->listed[computer->serverUid()->UTF8String()] = computer;
    }
    return -1;
}

} // namespace mvtool
