#include "tests/connector/ToolSSHEntry.h"

#include <fstream>

#include "ZvTool.h"
#include "ZvToolFiles.h"
#include "tests/settings/ToolSettingsJSON.h"

NSmartPtr<SSHServerSettings> zvtoolLoadSSHEntry(const std::string& path, NKeychain* keychain)
{
    std::string contents;
    NSmartPtr<NObject> parsed;
    if (!zvtool::readFile(path, contents) || !zvtool::parseSettingsValue(contents, parsed))
        return nullptr;
    NSmartPtr<NDictionary> values = parsed.as<NDictionary>();
    if (!values)
        return nullptr;
    auto entry = nMake<SSHServerSettings>(keychain);
    NSmartPtr<NArray> keys = values->allKeys();
    for (uint64_t i = 0; i < keys->count(); ++i) {
        NSmartPtr<NString> key = keys->objectAtIndex(i).as<NString>();
        if (key)
            entry->setValueForKey(values->objectForKey(key).get(), key);
    }
    return entry;
}

bool zvtoolSaveSSHEntry(const std::string& path, SSHServerSettings* entry)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << zvtool::settingsJSONText(entry->settingsDictionary());
    return bool(file);
}
