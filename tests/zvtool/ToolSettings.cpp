// zvtool devinfo, zvtool settings: the device information and the settings store from the shell,
// so that what peers see and what the settings file holds can be checked by hand and by tests.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/platform/NAppSettings.h"
#include "CvShared/platform/NDeviceInfo.h"
#include "CvShared/text/NString.h"
#include "ZvTool.h"

namespace {

void printLine(const char* name, const NObject* value)
{
    if (value == nullptr)
        return;
    auto text = value->description();
    std::printf("%s: %s\n", name, text != nullptr ? text->UTF8String() : "");
}

int devinfo(const zvtool::Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, {}))
        return 2;
    auto device = NDeviceInfo::shared();
    if (device == nullptr) {
        std::fprintf(stderr, "zvtool: no device information on this platform\n");
        return 1;
    }
    printLine("summary", device->summary());
    printLine("host", device->localHostName());
    printLine("computer", device->computerName());
    printLine("user", device->userName());
    printLine("full user name", device->fullUserName());
    printLine("os family", device->osFamilyName());
    printLine("application version", device->applicationVersion());
    bool present = false;
    bool external = false;
    double level = -1;
    double seconds = 0;
    if (device->getBatteryState(&present, &external, &level, &seconds) != 0)
        std::printf("battery: unknown\n");
    else if (!present)
        std::printf("battery: none\n");
    else
        std::printf("battery: %.0f%%%s, %.0f s to empty\n", level * 100, external ? " on external power" : "", seconds);

    // The report dictionary, by key.
    auto properties = device->properties();
    auto keys = properties->allKeys();
    std::vector<std::string> names;
    for (uint64_t index = 0; index < keys->count(); ++index)
        names.push_back(keys->objectAtIndex(index).as<NString>()->stdString());
    std::sort(names.begin(), names.end());
    for (const auto& name : names)
        printLine(name.c_str(), properties->objectForKey(NString::stringWithStdString(name)));
    return 0;
}

} // namespace

// zvtool settings get KEY / set KEY VALUE: through the real store (honours XDG_CONFIG_HOME).
static int settingsCommand(const zvtool::Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { {}, {}, 2, 3 }))
        return 2;
    bool get = arguments.size() == 2 && arguments[0] == "get";
    bool set = arguments.size() == 3 && arguments[0] == "set";
    if (!get && !set)
        return zvtool::usageError("settings: expected get KEY or set KEY VALUE");
    if (arguments[1].empty())
        return zvtool::usageError("settings: the key is empty");
    auto store = NAppSettings::shared();
    if (!store) {
        std::fprintf(stderr, "zvtool: no settings store\n");
        return 1;
    }
    auto key = NString::stringWithUTF8String(arguments[1].c_str());
    if (!key)
        return zvtool::usageError("settings: the key is not UTF-8");
    if (set) {
        auto value = NString::stringWithUTF8String(arguments[2].c_str());
        if (!value)
            return zvtool::usageError("settings: the value is not UTF-8");
        store->setObjectForKey(value, key);
        return 0;
    }
    auto value = store->objectForKey(key);
    if (!value) {
        std::fprintf(stderr, "zvtool: no value for %s\n", arguments[1].c_str());
        return 1;
    }
    auto text = value->description();
    std::printf("%s\n", text && text->UTF8String() ? text->UTF8String() : "");
    return 0;
}

ZV_TOOL_COMMAND("settings", "get KEY | set KEY VALUE  (through the settings store)", settingsCommand);
ZV_TOOL_COMMAND("devinfo", "(prints the device description: summary, host names, user, battery, properties)", devinfo);
