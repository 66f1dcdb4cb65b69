// zvtool computer cloud | form: cloud computer entries made from a scanned record with a stand-in server
// list, and the settings forms of computers and entries, printed as JSON for Python's json to read.
#include <cstdio>
#include <string>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NNumber.h"
#include "StandInServerList.h"
#include "ToolSettingsCommands.h"
#include "ToolSettingsJSON.h"
#include "ZvTool.h"
#include "settings/RFBServerSettings.h"
#include "settings/ZVCloudNames.h"
#include "settings/ZVCloudSettings.h"
#include "settings/ZVGlobalPolicy.h"
#include "settings/forms/ZVCommonModel.h"

namespace zvtool {

namespace {

const std::vector<std::string> kCloudOptions = { "--name", "--machine-id", "--os", "--info", "--groups" };
const std::vector<std::string> kCloudFlags = { "--zvp-available", "--file-transfer", "--json" };

NSmartPtr<NMutableArray> errorList(NMutableArray* errors)
{
    NSmartPtr<NMutableArray> list = NMutableArray::array();
    for (uint64_t i = 0; i < errors->count(); ++i) {
        auto error = errors->objectAtIndex(i).as<ZVSettingsModelValidateError>();
        NSmartPtr<NMutableDictionary> entry = NMutableDictionary::dictionary();
        entry->setObject(settingsJSONValue(error->key()), NSTR("key"));
        entry->setObject(settingsJSONValue(error->error()), NSTR("error"));
        list->addObject(entry);
    }
    return list;
}

// What a form reader needs of a connection's settings.
NSmartPtr<NMutableDictionary> connectionSettingsJSON(RFBServerSettings* settings)
{
    if (settings == nullptr)
        return nullptr;
    NSmartPtr<NMutableDictionary> json = NMutableDictionary::dictionary();
    json->setObject(NString::stringWithUTF8String(settings->className()), NSTR("class"));
    json->setObject(settingsJSONValue(settings->settingsDictionary()), NSTR("settings"));
    json->setObject(settingsJSONValue(settings->connectionType()), NSTR("connectionType"));
    json->setObject(NNumber::numberWithInt(settings->port()), NSTR("port"));
    json->setObject(settingsJSONValue(settings->agentMachineUID()), NSTR("agentMachineUID"));
    return json;
}

// TYPE:PORT
bool addCloudConnection(ZVServerInfo* record, const std::string& spec)
{
    size_t colon = spec.rfind(':');
    int64_t port;
    if (colon == std::string::npos || colon == 0 || !parseInteger(spec.substr(colon + 1), 0, 65535, port))
        return false;
    NSmartPtr<NString> type = text(spec.substr(0, colon));
    if (type->isEqual(NSTR("connectionTypeZVP")))
        record->addZVPConnection(port, true);
    else
        record->addConnection(type, port);
    return true;
}

// The record the cloud scanner would deliver, from the cloud options; null after a usage error.
NSmartPtr<ZVServerInfo> cloudRecord(const CommandLine& options, std::string& problem)
{
    if (!options.has("--name") || !options.has("--machine-id")) {
        problem = "--name N and --machine-id M";
        return nullptr;
    }
    NSmartPtr<NString> host = options.string("--machine-id")->stringByAppendingString(ZVCloudDomainSuffix());
    NSmartPtr<ZVServerInfo> record = nMake<ZVServerInfo>(options.string("--name"), host);
    for (const std::string& spec : options.all("--connection")) {
        if (!addCloudConnection(record, spec)) {
            problem = "--connection TYPE:PORT, not " + spec;
            return nullptr;
        }
    }
    record->setZvpAvailable(options.has("--zvp-available"));
    record->setZvpFileTransfer(options.has("--file-transfer"));
    record->setOs(options.string("--os"));
    if (options.has("--info")) {
        NSmartPtr<NObject> info;
        if (!parseSettingsValue(options.value("--info"), info) || info.as<NDictionary>() == nullptr) {
            problem = "--info takes a JSON object";
            return nullptr;
        }
        record->setInfo(info.as<NDictionary>());
    }
    if (options.has("--groups")) {
        NSmartPtr<NObject> groups;
        if (!parseSettingsValue(options.value("--groups"), groups) || groups.as<NArray>() == nullptr) {
            problem = "--groups takes a JSON array";
            return nullptr;
        }
        record->setGroups(groups.as<NArray>());
    }
    return record;
}

Syntax cloudSyntax()
{
    return Syntax(kCloudOptions, kCloudFlags, 0, 0, { "--connection" });
}

NSmartPtr<settingstest::StandInServerList> standInList()
{
    NSmartPtr<settingstest::StandInServerList> list = nMake<settingstest::StandInServerList>();
    ZVServerListService::setInstance(list);
    return list;
}

} // namespace

int computerCloud(const Arguments& arguments)
{
    CommandLine options(Arguments(arguments.begin() + 1, arguments.end()), cloudSyntax());
    if (!options.check())
        return usageError("computer cloud: see zvtool computer --help");
    std::string problem;
    NSmartPtr<ZVServerInfo> record = cloudRecord(options, problem);
    if (record == nullptr)
        return usageError("computer cloud: " + problem);
    NSmartPtr<settingstest::StandInServerList> list = standInList();
    NSmartPtr<ZVCloudSettings> entry = ZVCloudSettings::createFromServerInfo(record, list);

    NSmartPtr<NMutableDictionary> json = NMutableDictionary::dictionary();
    json->setObject(NString::stringWithUTF8String(entry->className()), NSTR("class"));
    json->setObject(settingsJSONValue(entry->storedValues()), NSTR("stored"));
    json->setObject(settingsJSONValue(entry->displayAddress()), NSTR("displayAddress"));
    json->setObject(settingsJSONValue(entry->protocolLabels()), NSTR("labels"));
    json->setObject(settingsJSONValue(entry->osKind()), NSTR("osKind"));
    NSmartPtr<NMutableArray> connections = NMutableArray::array();
    for (uint64_t i = 0; i < entry->connections()->count(); ++i) {
        auto* connection = static_cast<ZVServerInfoConnection*>(entry->connections()->rawObjectAtIndex(i));
        NSmartPtr<NMutableDictionary> item = NMutableDictionary::dictionary();
        item->setObject(connection->connectionType(), NSTR("type"));
        item->setObject(NNumber::numberWithInt64(connection->port()), NSTR("port"));
        connections->addObject(item);
    }
    json->setObject(connections, NSTR("connections"));
    NSmartPtr<NMutableArray> settingsList = NMutableArray::array();
    NSmartPtr<NMutableArray> made = entry->connectionSettingsList();
    for (uint64_t i = 0; i < made->count(); ++i)
        settingsList->addObject(connectionSettingsJSON(made->objectAtIndex(i).as<RFBServerSettings>()));
    json->setObject(settingsList, NSTR("connectionSettings"));
    json->setObject(settingsJSONValue(connectionSettingsJSON(entry->defaultConnectionSettings())),
        NSTR("defaultConnection"));
    json->setObject(errorList(entry->validate()), NSTR("errors"));
    json->setObject(settingsJSONValue(entry->settingsDictionary()), NSTR("settings"));
    json->setObject(NNumber::numberWithInt(list->made()), NSTR("subsettingsMade"));
    writeStdout(settingsJSONText(json));
    return 0;
}

int computerForm(const Arguments& arguments)
{
    // The form's own options may stand anywhere; what follows "--cloud" describes the cloud entry.
    Arguments computerPart;
    Arguments cloudPart;
    bool cloud = false;
    std::string kind;
    std::vector<std::string> credentials;
    std::vector<std::string> optionKeys;
    bool denyAgent = false;
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= arguments.size())
                return false;
            into = arguments[++i];
            return true;
        };
        std::string taken;
        if (word == "--kind") {
            if (!value(kind))
                return usageError("computer form: --kind needs a value");
        } else if (word == "--stored-credential") {
            if (!value(taken))
                return usageError("computer form: --stored-credential needs a value");
            credentials.push_back(taken);
        } else if (word == "--option") {
            if (!value(taken))
                return usageError("computer form: --option needs a value");
            optionKeys.push_back(taken);
        } else if (word == "--deny-agent") {
            denyAgent = true;
        } else if (word == "--cloud") {
            cloud = true;
        } else {
            (cloud ? cloudPart : computerPart).push_back(word);
        }
    }
    if (kind.empty())
        return usageError("computer form: --kind K is required");

    NSmartPtr<settingstest::StandInServerList> list = standInList();
    for (const std::string& uid : credentials)
        list->standInStorage()->addCredential(uid);
    if (denyAgent) {
        if (NSmartPtr<ZVGlobalPolicy> policy = ZVGlobalPolicy::instance())
            policy->setAgentFeaturesAllowed(false);
    }
    NSmartPtr<NMutableDictionary> formOptions;
    if (!optionKeys.empty()) {
        formOptions = NMutableDictionary::dictionary();
        for (const std::string& key : optionKeys)
            formOptions->setObject(NNumber::trueNumber(), text(key));
    }

    NSmartPtr<ZVSettingsModel> settings;
    if (cloud) {
        CommandLine options(cloudPart, cloudSyntax());
        if (!computerPart.empty() && computerPart != Arguments { "--json" })
            return usageError("computer form: --type and --cloud exclude each other");
        if (!options.check())
            return usageError("computer form: see zvtool computer --help");
        std::string problem;
        NSmartPtr<ZVServerInfo> record = cloudRecord(options, problem);
        if (record == nullptr)
            return usageError("computer form: " + problem);
        settings = ZVCloudSettings::createFromServerInfo(record, list);
    } else {
        CommandLine options(computerPart,
            Syntax({ "--type", "--name", "--address", "--display-list" }, { "--json" }, 0, 0, { "--set" }));
        if (!options.check())
            return usageError("computer form: see zvtool computer --help");
        if (!options.has("--type"))
            return usageError("computer form: --type T or --cloud");
        NSmartPtr<RFBServerSettings> computer = RFBServerSettings::createForConnectionType(
            options.string("--type"), options.string("--name"), options.string("--address"), nullptr);
        for (const std::string& assignment : options.all("--set")) {
            size_t equals = assignment.find('=');
            NSmartPtr<NObject> value;
            if (equals == std::string::npos || equals == 0 || !parseSettingsValue(assignment.substr(equals + 1), value))
                return usageError("computer form: --set KEY=VALUE, not " + assignment);
            computer->setValueForKey(value, text(assignment.substr(0, equals)));
        }
        if (options.has("--display-list")) {
            NSmartPtr<NObject> parsed;
            if (!parseSettingsValue(options.value("--display-list"), parsed) || parsed.as<NArray>() == nullptr)
                return usageError("computer form: --display-list takes a JSON array");
            computer->setDisplayList(parsed.as<NArray>());
        }
        settings = computer;
    }
    NSmartPtr<NArray> form = settings->formForKind(text(kind), formOptions);
    writeStdout(settingsJSONText(form));
    return 0;
}

} // namespace zvtool
