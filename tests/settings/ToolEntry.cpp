// zvtool entry rdg|ssh|credential: stored RD gateways, SSH servers and common credentials with
// their keychain items, step by step as the storage and the local web interface use them.
#include <cstdio>
#include <string>

#include "CvShared/core/NData.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/text/NJSON.h"
#include "CvShared/text/NPropertyList.h"
#include "CvShared/text/NPropertyListWriter.h"
#include "ToolSettingsCommands.h"
#include "ToolSettingsJSON.h"
#include "ZvTool.h"
#include "settings/RDGServerSettings.h"
#include "settings/SSHServerSettings.h"
#include "settings/ZVCommonCredential.h"
#include "tests/keychain/ToolKeychain.h"

namespace {

using zvtool::CommandLine;
using zvtool::text;

// The three kinds of entry behind one face.
struct Entry {
    NSmartPtr<ZVKeychainEntry> model;
    ZVGatewaySettings* gateway = nullptr;
    NSmartPtr<ZVCommonCredential> credential;
    const char* extension = "";

    NSmartPtr<NString> uid() const { return gateway != nullptr ? gateway->uid() : credential->uid(); }
    void setUid(NString* uid)
    {
        if (gateway != nullptr)
            gateway->setUid(uid);
        else
            credential->setUid(uid);
    }
    NSmartPtr<NMutableDictionary> storedValues() const
    {
        return gateway != nullptr ? gateway->storedValues() : credential->storedValues();
    }
    NSmartPtr<NMutableDictionary> exportDictionary() const
    {
        return gateway != nullptr ? gateway->exportDictionary() : credential->exportDictionary();
    }
    int32_t importDictionary(const NDictionary* dictionary)
    {
        return gateway != nullptr ? gateway->importDictionary(dictionary) : credential->importDictionary(dictionary);
    }
    void reloadSecrets()
    {
        if (gateway != nullptr)
            gateway->reloadSecrets();
        else
            credential->reloadSecrets();
    }
    int32_t saveSecrets() { return gateway != nullptr ? gateway->saveSecrets() : credential->saveSecrets(); }
    int32_t removeSecrets() { return model->removeSecrets(); }

    void take(NSmartPtr<ZVKeychainEntry> object)
    {
        model = object;
        gateway = queryInterfaceAs<ZVGatewaySettings>(object.get());
        credential = object.as<ZVCommonCredential>();
    }
};

bool makeEntry(const std::string& kind, NKeychain* keychain, const NDictionary* stored, Entry& entry)
{
    if (kind == "rdg") {
        entry.take(stored != nullptr ? RDGServerSettings::initWithDictionary(stored, keychain)
                                     : nMake<RDGServerSettings>(keychain));
        entry.extension = ".rdgateway";
    } else if (kind == "ssh") {
        entry.take(stored != nullptr ? SSHServerSettings::initWithDictionary(stored, keychain)
                                     : nMake<SSHServerSettings>(keychain));
        entry.extension = ".sshserver";
    } else if (kind == "credential") {
        entry.take(stored != nullptr ? ZVCommonCredential::initWithDictionary(stored, keychain)
                                     : nMake<ZVCommonCredential>(keychain));
        entry.extension = ".commoncred";
    } else {
        return false;
    }
    return true;
}

NSmartPtr<NDictionary> readPropertyListFile(const std::string& path)
{
    NSmartPtr<NData> data = NData::dataWithContentsOfFile(text(path));
    if (data == nullptr)
        return nullptr;
    if (data->length() >= 6 && std::string(reinterpret_cast<const char*>(data->bytes()), 6) == "bplist")
        return NPropertyList::parseBinary(data->bytes(), data->length()).as<NDictionary>();
    return NPropertyList::readXMLData(data).as<NDictionary>();
}

NSmartPtr<NMutableArray> errorsJSON(NMutableArray* errors)
{
    NSmartPtr<NMutableArray> list = NMutableArray::array();
    for (uint64_t i = 0; i < errors->count(); ++i) {
        NSmartPtr<ZVSettingsModelValidateError> error = errors->objectAtIndex(i).as<ZVSettingsModelValidateError>();
        NSmartPtr<NMutableDictionary> entry = NMutableDictionary::dictionary();
        entry->setObject(zvtool::settingsJSONValue(error->key()), NSTR("key"));
        entry->setObject(zvtool::settingsJSONValue(error->error()), NSTR("error"));
        list->addObject(entry);
    }
    return list;
}

int entryCommand(const zvtool::Arguments& arguments)
{
    CommandLine options(arguments,
        { { "--keychain", "--load", "--uid", "--import", "--save" },
            { "--reload", "--copy", "--remove-secrets", "--json" }, 2, 2, { "--set" } });
    if (!options.check())
        return zvtool::usageError("computer entry: expected rdg, ssh or credential");
    const std::string kind = options.words()[1];
    NSmartPtr<NKeychain> keychain = zvtool::openKeychainStore(options.value("--keychain", "memory"));
    if (keychain == nullptr)
        return zvtool::usageError("computer entry: --keychain memory|file|secret-service");

    NSmartPtr<NDictionary> stored;
    if (options.has("--load")) {
        std::string path = options.value("--load");
        stored = readPropertyListFile(path);
        if (stored == nullptr) {
            std::fprintf(stderr, "zvtool: %s is no property list of a dictionary\n", path.c_str());
            return 1;
        }
    }
    Entry entry;
    if (!makeEntry(kind, keychain, stored, entry))
        return zvtool::usageError("computer entry: expected rdg, ssh or credential, not " + kind);

    NSmartPtr<NMutableDictionary> json = NMutableDictionary::dictionary();
    if (NSmartPtr<NString> uid = options.string("--uid"))
        entry.setUid(uid);
    for (const std::string& assignment : options.all("--set")) {
        size_t equals = assignment.find('=');
        NSmartPtr<NObject> value;
        if (equals == std::string::npos || equals == 0
            || !zvtool::parseSettingsValue(assignment.substr(equals + 1), value))
            return zvtool::usageError("computer entry: --set KEY=VALUE, not " + assignment);
        entry.model->setValueForKey(value, text(assignment.substr(0, equals)));
    }
    if (options.has("--import")) {
        std::string source = options.value("--import");
        if (source == "-")
            source = zvtool::readStdin();
        NSmartPtr<NObject> request;
        if (!zvtool::parseSettingsValue(source, request) || request.as<NDictionary>() == nullptr)
            return zvtool::usageError("computer entry: --import takes a JSON object");
        json->setObject(
            NNumber::numberWithInt(entry.importDictionary(request.as<NDictionary>())), NSTR("importResult"));
    }
    if (options.has("--reload"))
        entry.reloadSecrets();
    if (options.has("--copy"))
        entry.take(entry.model->copy().as<ZVKeychainEntry>());
    if (options.has("--save")) {
        NSmartPtr<NString> uid = entry.uid();
        std::string path = options.value("--save") + "/" + (uid != nullptr ? uid->stdString() : "") + entry.extension;
        int32_t status = NPropertyListWriter::writeToFile(entry.storedValues(), text(path));
        // As the storage does: the secrets are saved once the file is written.
        if (status >= 0)
            status = entry.saveSecrets();
        json->setObject(NNumber::numberWithInt(status), NSTR("saveStatus"));
    }
    if (options.has("--remove-secrets"))
        json->setObject(NNumber::numberWithInt(entry.removeSecrets()), NSTR("removeStatus"));

    json->setObject(NString::stringWithUTF8String(entry.model->className()), NSTR("class"));
    json->setObject(zvtool::settingsJSONValue(entry.uid()), NSTR("uid"));
    json->setObject(zvtool::settingsJSONValue(entry.model->settingsDictionary()), NSTR("settings"));
    json->setObject(zvtool::settingsJSONValue(entry.storedValues()), NSTR("stored"));
    json->setObject(zvtool::settingsJSONValue(entry.exportDictionary()), NSTR("export"));
    json->setObject(entry.model->keychainService(), NSTR("keychainService"));
    json->setObject(errorsJSON(entry.model->validate()), NSTR("errors"));
    json->setObject(zvtool::settingsJSONValue(entry.model->formForKind(nullptr, nullptr)), NSTR("form"));
    if (entry.gateway != nullptr) {
        json->setObject(entry.gateway->contentUid(), NSTR("contentUid"));
        json->setObject(entry.gateway->displayTitle(), NSTR("displayTitle"));
    }
    zvtool::writeStdout(zvtool::settingsJSONText(json));
    return 0;
}

} // namespace

namespace zvtool {

// Reached through "zvtool computer entry".
int computerEntry(const Arguments& arguments)
{
    return entryCommand(arguments);
}

} // namespace zvtool
