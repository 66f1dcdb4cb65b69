// zvtool computer new | load | scanned | modes | import | from-url: computers (made, stored and read
// back as the storage does, with their keychain items, imported from connection files or made from
// URLs), scanned records and display modes from the shell, printed as JSON for Python's json to read.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/platform/NCommandLine.h"
#include "CvShared/text/NJSON.h"
#include "CvShared/text/NPropertyList.h"
#include "CvShared/text/NPropertyListWriter.h"
#include "CvShared/text/NURL.h"
#include "ToolSettingsCommands.h"
#include "ToolSettingsJSON.h"
#include "ZvTool.h"
#include "settings/RDGServerSettings.h"
#include "settings/RFBServerSettings.h"
#include "settings/SSHServerSettings.h"
#include "settings/ZVCloudNames.h"
#include "settings/ZVGlobalPolicy.h"
#include "settings/ZVServerInfo.h"
#include "settings/ZVSettingsFromURL.h"
#include "settings/protocols/RDPFileImport.h"
#include "settings/protocols/RDPSettings.h"
#include "settings/protocols/RFBSettings.h"
#include "settings/protocols/ZVPSettings.h"
#include "tests/keychain/ToolKeychain.h"

namespace {

using zvtool::CommandLine;
using zvtool::text;

NSmartPtr<NNumber> boolean(bool value)
{
    return value ? NNumber::trueNumber() : NNumber::falseNumber();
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

// What a command asks to see of a computer beyond its plain fields.
struct Shown {
    std::vector<std::string> getKeys;
    std::vector<std::string> typedKeys;
    std::vector<std::string> itemKeys;
    // Only the commands that store computers show their secret bookkeeping.
    bool storage = false;
    NSmartPtr<NNumber> saveStatus;
};

NSmartPtr<NMutableDictionary> computerJSON(RFBServerSettings* computer, const Shown& shown)
{
    NSmartPtr<NMutableDictionary> json = NMutableDictionary::dictionary();
    if (shown.storage) {
        // Read before anything else can load the secrets.
        json->setObject(boolean(computer->secretsLoaded()), NSTR("secretsLoaded"));
        json->setObject(boolean(computer->secretsModified()), NSTR("secretsModified"));
    }
    json->setObject(NString::stringWithUTF8String(computer->className()), NSTR("class"));
    json->setObject(zvtool::settingsJSONValue(computer->settingsDictionary()), NSTR("settings"));
    json->setObject(zvtool::settingsJSONValue(computer->connectionType()), NSTR("connectionType"));
    json->setObject(boolean(computer->hasKnownProtocol()), NSTR("hasKnownProtocol"));
    json->setObject(zvtool::settingsJSONValue(computer->displayAddress()), NSTR("displayAddress"));
    json->setObject(zvtool::settingsJSONValue(computer->protocolLabels()), NSTR("labels"));
    json->setObject(computer->protocolLabelsText(), NSTR("labelsText"));
    json->setObject(zvtool::settingsJSONValue(computer->hostOS()), NSTR("hostOS"));
    json->setObject(computer->osKind(), NSTR("osKind"));
    json->setObject(computer->osDisplayName(), NSTR("osDisplayName"));
    json->setObject(NNumber::numberWithInt(computer->port()), NSTR("port"));
    json->setObject(zvtool::settingsJSONValue(computer->protocolName()), NSTR("protocolName"));
    json->setObject(zvtool::settingsJSONValue(computer->categories()), NSTR("categories"));
    json->setObject(zvtool::settingsJSONValue(computer->agentMachineUID()), NSTR("agentMachineUID"));
    json->setObject(computer->description(), NSTR("description"));
    NIntSize size;
    json->setObject(RDPSettings::desktopSizeForProfile(computer, &size) == 0
            ? zvtool::settingsJSONValue(NArray::arrayWithObjects2(
                  NNumber::numberWithInt64(size.width), NNumber::numberWithInt64(size.height)))
            : zvtool::settingsJSONValue(nullptr),
        NSTR("desktopSize"));
    NSmartPtr<RDGServerSettings> gateway = RDPSettings::inlineRDGatewaySettings(computer);
    json->setObject(zvtool::settingsJSONValue(gateway != nullptr ? gateway->settingsDictionary() : nullptr),
        NSTR("inlineGateway"));
    json->setObject(zvtool::settingsJSONValue(computer->settingsNeedingConfirmation()), NSTR("needsConfirmation"));
    if (shown.storage) {
        json->setObject(zvtool::settingsJSONValue(computer->sharedValues()), NSTR("shared"));
        json->setObject(zvtool::settingsJSONValue(computer->localValues()), NSTR("local"));
        json->setObject(zvtool::settingsJSONValue(computer->secretKeys()), NSTR("secretKeys"));
        json->setObject(zvtool::settingsJSONValue(computer->userName()), NSTR("userName"));
        NSmartPtr<NMutableDictionary> item = NMutableDictionary::dictionary();
        computer->fillKeychainItem(item);
        json->setObject(zvtool::settingsJSONValue(item), NSTR("keychainItem"));
        json->setObject(errorsJSON(computer->validate()), NSTR("errors"));
        NSmartPtr<SSHServerSettings> tunnel = computer->inlineSSHTunnelSettings();
        json->setObject(zvtool::settingsJSONValue(tunnel != nullptr ? tunnel->settingsDictionary() : nullptr),
            NSTR("inlineTunnel"));
        NSmartPtr<NMutableDictionary> items = NMutableDictionary::dictionary();
        for (const std::string& key : shown.itemKeys)
            items->setObject(zvtool::settingsJSONValue(computer->itemForKey(text(key))), text(key));
        json->setObject(items, NSTR("items"));
        json->setObject(zvtool::settingsJSONValue(shown.saveStatus), NSTR("saveStatus"));
        json->setObject(boolean(computer->needStoreAuth()), NSTR("needStoreAuth"));
        json->setObject(zvtool::settingsJSONValue(computer->displayTitles()), NSTR("displayTitles"));
        json->setObject(boolean(computer->hasDisplaySelection()), NSTR("hasDisplaySelection"));
        json->setObject(NNumber::numberWithInt64(computer->activeDisplayId()), NSTR("activeDisplayId"));
        if (NSmartPtr<ZVPSettings> zvp = queryInterfaceAs<ZVPSettings>(computer)) {
            NSmartPtr<NMutableDictionary> modes = NMutableDictionary::dictionary();
            for (int32_t index = 0; index < ZVPSettings::kModeKeys; ++index) {
                if (NSmartPtr<NNumber> mode = zvp->displayModeIdForDisplay(index))
                    modes->setObject(NNumber::numberWithInt64(mode->unsignedIntValue()), text(std::to_string(index)));
            }
            json->setObject(modes, NSTR("displayModes"));
        }
        if (NSmartPtr<RFBSettings> vnc = queryInterfaceAs<RFBSettings>(computer)) {
            json->setObject(NNumber::numberWithInt64(vnc->ardPort()), NSTR("ardPort"));
            json->setObject(boolean(vnc->isAppleServer()), NSTR("isAppleServer"));
        }
    }
    if (!shown.getKeys.empty()) {
        NSmartPtr<NMutableDictionary> values = NMutableDictionary::dictionary();
        for (const std::string& key : shown.getKeys)
            values->setObject(zvtool::settingsJSONValue(computer->valueForKey(text(key))), text(key));
        json->setObject(values, NSTR("get"));
    }
    if (!shown.typedKeys.empty()) {
        NSmartPtr<NMutableDictionary> values = NMutableDictionary::dictionary();
        for (const std::string& key : shown.typedKeys) {
            NSmartPtr<NString> name = text(key);
            NSmartPtr<NMutableDictionary> typed = NMutableDictionary::dictionary();
            typed->setObject(boolean(computer->boolForKey(name)), NSTR("bool"));
            typed->setObject(NNumber::numberWithInt(computer->intForKey(name)), NSTR("int"));
            typed->setObject(NNumber::numberWithDouble(computer->doubleForKey(name)), NSTR("double"));
            typed->setObject(zvtool::settingsJSONValue(computer->stringForKey(name)), NSTR("string"));
            values->setObject(typed, name);
        }
        json->setObject(values, NSTR("typed"));
    }
    return json;
}

int printJSON(const NObject* object)
{
    zvtool::writeStdout(zvtool::settingsJSONText(object));
    return 0;
}

// The files of a stored computer as the server storage keeps them: DIR/servers/UID.zvserver, the shared half of a
// known protocol or else the whole dictionary, and DIR/deviceSettings/UID.zvserver, a known protocol's device half.
std::string storedPath(const std::string& folder, const char* half, const NString* uid)
{
    return folder + "/" + half + "/" + (uid != nullptr ? uid->stdString() : std::string()) + ".zvserver";
}

NSmartPtr<NDictionary> readStoredFile(const std::string& path)
{
    return NPropertyList::readFromFile(text(path)).as<NDictionary>();
}

int32_t writeStoredFile(NDictionary* values, const std::string& path)
{
    std::error_code error;
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    std::filesystem::create_directories(parent, error);
    std::filesystem::permissions(parent, std::filesystem::perms::owner_all, error);
    return NPropertyListWriter::writeToFile(values, text(path));
}

// As the storage saves: unstored secrets dropped, the keychain item, then the files.
int32_t saveComputer(RFBServerSettings* computer, const std::string& folder)
{
    computer->dropUnstoredSecrets();
    int32_t status = computer->saveSecrets();
    NSmartPtr<NString> uid = computer->serverUid();
    int32_t written;
    if (computer->hasKnownProtocol()) {
        written = writeStoredFile(computer->localValues().get(), storedPath(folder, "deviceSettings", uid));
        if (written >= 0)
            written = writeStoredFile(computer->sharedValues().get(), storedPath(folder, "servers", uid));
    } else {
        written = writeStoredFile(computer->storableDictionary().get(), storedPath(folder, "servers", uid));
    }
    return written < 0 ? written : status;
}

const zvtool::Syntax& computerSyntax(bool load)
{
    static const zvtool::Syntax newSyntax { { "--type", "--name", "--address", "--keychain", "--url-params", "--save",
                                                "--display-list" },
        { "--deny-agent", "--forget", "--drop-unstored", "--json" }, 1, 1,
        { "--set", "--get", "--typed", "--item", "--display-mode" } };
    static const zvtool::Syntax loadSyntax { { "--keychain", "--url-params", "--save", "--display-list" },
        { "--deny-agent", "--forget", "--drop-unstored", "--json" }, 3, 3,
        { "--set", "--get", "--typed", "--item", "--display-mode" } };
    return load ? loadSyntax : newSyntax;
}

// computer new and computer load: the steps in the order a computer goes through them.
int computerCommand(const zvtool::Arguments& arguments, bool load)
{
    const char* name = load ? "computer load: " : "computer new: ";
    CommandLine options(arguments, computerSyntax(load));
    if (!options.check())
        return zvtool::usageError(std::string(name) + "see zvtool computer --help");
    NSmartPtr<NKeychain> keychain = zvtool::openKeychainStore(options.value("--keychain", "memory"));
    if (keychain == nullptr)
        return zvtool::usageError(std::string(name) + "--keychain memory|file|secret-service");
    NSmartPtr<NDictionary> urlParameters;
    if (options.has("--url-params")) {
        NSmartPtr<NObject> parsed;
        if (!zvtool::parseSettingsValue(options.value("--url-params"), parsed)
            || (urlParameters = parsed.as<NDictionary>()) == nullptr)
            return zvtool::usageError(std::string(name) + "--url-params takes a JSON object");
    }
    std::vector<std::pair<NSmartPtr<NString>, NSmartPtr<NObject>>> assignments;
    for (const std::string& assignment : options.all("--set")) {
        size_t equals = assignment.find('=');
        NSmartPtr<NObject> value;
        if (equals == std::string::npos || equals == 0
            || !zvtool::parseSettingsValue(assignment.substr(equals + 1), value))
            return zvtool::usageError(std::string(name) + "--set KEY=VALUE, not " + assignment);
        assignments.push_back({ text(assignment.substr(0, equals)), value });
    }

    NSmartPtr<NArray> displayList;
    if (options.has("--display-list")) {
        NSmartPtr<NObject> parsed;
        if (!zvtool::parseSettingsValue(options.value("--display-list"), parsed)
            || (displayList = parsed.as<NArray>()) == nullptr)
            return zvtool::usageError(std::string(name) + "--display-list takes a JSON array");
    }
    std::vector<std::pair<int32_t, uint32_t>> modes;
    for (const std::string& assignment : options.all("--display-mode")) {
        size_t equals = assignment.find('=');
        int64_t index;
        uint64_t modeId;
        if (equals == std::string::npos || !zvtool::parseInteger(assignment.substr(0, equals), 0, INT32_MAX, index)
            || !zvtool::parseUnsigned(assignment.substr(equals + 1), UINT32_MAX, modeId))
            return zvtool::usageError(std::string(name) + "--display-mode N=ID, not " + assignment);
        modes.push_back({ int32_t(index), uint32_t(modeId) });
    }

    if (options.has("--deny-agent")) {
        if (NSmartPtr<ZVGlobalPolicy> policy = ZVGlobalPolicy::instance())
            policy->setAgentFeaturesAllowed(false);
    }
    NSmartPtr<RFBServerSettings> computer;
    if (load) {
        const std::string& folder = options.words()[1];
        NSmartPtr<NString> uid = text(options.words()[2]);
        NSmartPtr<NDictionary> stored = readStoredFile(storedPath(folder, "servers", uid));
        NSmartPtr<NDictionary> local = readStoredFile(storedPath(folder, "deviceSettings", uid));
        if (stored == nullptr) {
            std::fprintf(stderr, "zvtool: no stored computer %s in %s\n", uid->stdString().c_str(), folder.c_str());
            return 1;
        }
        computer = RFBServerSettings::createFromDictionary(stored, local, false);
        computer->setKeychain(keychain);
    } else {
        computer = RFBServerSettings::createForConnectionType(
            options.string("--type"), options.string("--name"), options.string("--address"), keychain);
    }
    for (const auto& [key, value] : assignments)
        computer->setValueForKey(value, key);
    if (displayList != nullptr)
        computer->setDisplayList(displayList);
    if (!modes.empty()) {
        NSmartPtr<ZVPSettings> zvp = queryInterfaceAs<ZVPSettings>(computer.get());
        if (zvp == nullptr)
            return zvtool::usageError(std::string(name) + "--display-mode needs a connectionTypeZVP computer");
        for (const auto& [index, modeId] : modes)
            zvp->setDisplayModeIdForDisplay(index, modeId);
    }
    if (urlParameters != nullptr)
        computer->applyURLParameters(urlParameters);
    if (options.has("--forget"))
        computer->forgetAllPasswords();
    if (options.has("--drop-unstored"))
        computer->dropUnstoredSecrets();
    Shown shown;
    shown.getKeys = options.all("--get");
    shown.typedKeys = options.all("--typed");
    shown.itemKeys = options.all("--item");
    shown.storage = true;
    if (options.has("--save"))
        shown.saveStatus = NNumber::numberWithInt(saveComputer(computer, options.value("--save")));
    return printJSON(computerJSON(computer, shown));
}

// TYPE:PORT[:MAJOR.MINOR]
bool addConnection(ZVServerInfo* record, const std::string& spec)
{
    size_t colon = spec.find(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    std::string portText = spec.substr(colon + 1);
    std::string version;
    size_t second = portText.find(':');
    if (second != std::string::npos) {
        version = portText.substr(second + 1);
        portText = portText.substr(0, second);
    }
    int64_t port;
    if (!zvtool::parseInteger(portText, 0, 65535, port))
        return false;
    NSmartPtr<NString> type = text(spec.substr(0, colon));
    if (version.empty()) {
        record->addConnection(type, port);
        return true;
    }
    size_t dot = version.find('.');
    int64_t major, minor;
    if (!type->isEqual(NSTR("connectionTypeVNC")) || dot == std::string::npos
        || !zvtool::parseInteger(version.substr(0, dot), 0, INT32_MAX, major)
        || !zvtool::parseInteger(version.substr(dot + 1), 0, INT32_MAX, minor))
        return false;
    record->addVNCConnection(port, static_cast<int32_t>(major), static_cast<int32_t>(minor));
    return true;
}

// PORT:tcp|udp
bool addZVPConnection(ZVServerInfo* record, const std::string& spec)
{
    size_t colon = spec.find(':');
    int64_t port;
    if (colon == std::string::npos || !zvtool::parseInteger(spec.substr(0, colon), 0, 65535, port))
        return false;
    std::string transport = spec.substr(colon + 1);
    if (transport != "tcp" && transport != "udp")
        return false;
    record->addZVPConnection(port, transport == "tcp");
    return true;
}

NSmartPtr<NMutableArray> connectionsJSON(const NArray* connections)
{
    NSmartPtr<NMutableArray> list = NMutableArray::array();
    for (uint64_t i = 0; i < connections->count(); ++i) {
        auto* connection = static_cast<ZVServerInfoConnection*>(connections->rawObjectAtIndex(i));
        NSmartPtr<NMutableDictionary> entry = NMutableDictionary::dictionary();
        entry->setObject(connection->connectionType(), NSTR("type"));
        entry->setObject(NNumber::numberWithInt64(connection->port()), NSTR("port"));
        list->addObject(entry);
    }
    return list;
}

int computerScanned(const zvtool::Arguments& arguments)
{
    CommandLine options(arguments,
        { { "--name", "--host", "--machine-id", "--os", "--os-version", "--os-name" },
            { "--announced", "--reachable", "--cloud-online", "--file-transfer", "--json" }, 1, 1,
            { "--connection", "--zvp" } });
    if (!options.check())
        return zvtool::usageError("computer scanned: see zvtool computer --help");
    NSmartPtr<NString> host = options.string("--host");
    NSmartPtr<NString> machineId = options.string("--machine-id");
    if (!options.has("--name") || (host == nullptr) == (machineId == nullptr))
        return zvtool::usageError("computer scanned: --name N and one of --host H or --machine-id M");
    if (machineId != nullptr)
        host = machineId->stringByAppendingString(ZVCloudDomainSuffix());
    NSmartPtr<ZVServerInfo> record = nMake<ZVServerInfo>(options.string("--name"), host);
    for (const std::string& spec : options.all("--connection")) {
        if (!addConnection(record, spec))
            return zvtool::usageError("computer scanned: --connection TYPE:PORT[:MAJOR.MINOR], not " + spec);
    }
    for (const std::string& spec : options.all("--zvp")) {
        if (!addZVPConnection(record, spec))
            return zvtool::usageError("computer scanned: --zvp PORT:tcp|udp, not " + spec);
    }
    record->setAnnounced(options.has("--announced"));
    record->setReachable(options.has("--reachable"));
    record->setCloudOnline(options.has("--cloud-online"));
    record->setZvpFileTransfer(options.has("--file-transfer"));
    record->setOs(options.string("--os"));
    record->setOsVersion(options.string("--os-version"));
    record->setOsName(options.string("--os-name"));

    NSmartPtr<NMutableDictionary> recordJSON = NMutableDictionary::dictionary();
    recordJSON->setObject(connectionsJSON(record->connections()), NSTR("connections"));
    recordJSON->setObject(connectionsJSON(record->remoteDesktopConnections()), NSTR("remoteDesktopConnections"));
    recordJSON->setObject(boolean(record->isOnline()), NSTR("isOnline"));
    recordJSON->setObject(zvtool::settingsJSONValue(record->cloudMachineId()), NSTR("cloudMachineId"));
    recordJSON->setObject(record->description(), NSTR("description"));

    NSmartPtr<NMutableArray> computers = NMutableArray::array();
    NMutableArray* connections = record->connections();
    bool appendKind = connections->count() >= 2;
    auto addComputer = [&](ZVServerInfoConnection* connection) {
        if (NSmartPtr<RFBServerSettings> computer
            = RFBServerSettings::createForScannedServer(record, connection, appendKind, nullptr))
            computers->addObject(computerJSON(computer, Shown()));
    };
    if (connections->count() == 0)
        addComputer(nullptr);
    for (uint64_t i = 0; i < connections->count(); ++i)
        addComputer(static_cast<ZVServerInfoConnection*>(connections->rawObjectAtIndex(i)));

    NSmartPtr<NMutableDictionary> json = NMutableDictionary::dictionary();
    json->setObject(recordJSON, NSTR("record"));
    json->setObject(computers, NSTR("computers"));
    return printJSON(json);
}

int computerModes(const zvtool::Arguments& arguments)
{
    CommandLine options(arguments, { {}, { "--mac-host", "--json" }, 1, 1 });
    if (!options.check())
        return zvtool::usageError("computer modes: see zvtool computer --help");
    NSmartPtr<NString> input = NString::stringWithStdString(zvtool::readStdin());
    NSmartPtr<NObject> parsed = input != nullptr ? NJSON::objectFromString(input) : nullptr;
    NSmartPtr<NArray> modes = parsed.as<NArray>();
    if (modes == nullptr) {
        std::fprintf(stderr, "zvtool: standard input is not a JSON array of display modes\n");
        return 1;
    }
    NSmartPtr<NMutableArray> sorted = NMutableArray::arrayWithArray(modes);
    for (uint64_t i = 0; i < sorted->count(); ++i) {
        if (queryInterfaceAs<NDictionary>(sorted->rawObjectAtIndex(i)) == nullptr) {
            std::fprintf(stderr, "zvtool: display mode %llu is not an object\n", static_cast<unsigned long long>(i));
            return 1;
        }
    }
    RFBServerSettings::sortDisplayModes(sorted);
    NSmartPtr<NMutableArray> result = NMutableArray::array();
    for (uint64_t i = 0; i < sorted->count(); ++i) {
        NSmartPtr<NDictionary> mode = sorted->objectAtIndex(i).as<NDictionary>();
        NSmartPtr<NMutableDictionary> entry = NMutableDictionary::dictionary();
        entry->setObject(zvtool::settingsJSONValue(mode->objectForKey(NSTR("modeId"))), NSTR("modeId"));
        entry->setObject(
            RFBServerSettings::displayModeDescription(mode, options.has("--mac-host")), NSTR("description"));
        result->addObject(entry);
    }
    return printJSON(result);
}

int computerOffersUserAuth(const zvtool::Arguments& arguments)
{
    CommandLine options(arguments, { {}, {}, 1, SIZE_MAX });
    if (!options.check())
        return zvtool::usageError("computer offers-user-auth: N...");
    NSmartPtr<NMutableArray> types = NMutableArray::array();
    for (size_t i = 1; i < options.words().size(); ++i) {
        int64_t type;
        if (!zvtool::parseInteger(options.words()[i], INT32_MIN, INT32_MAX, type))
            return zvtool::usageError("computer offers-user-auth: not a number: " + options.words()[i]);
        types->addObject(NNumber::numberWithInt(int32_t(type)));
    }
    zvtool::writeStdout(ZVPSettings::offersUserAuthType(types) ? "true\n" : "false\n");
    return 0;
}

// computer import FILE: an ".rdp" or ".vncloc" file as a new computer.
int computerImport(const zvtool::Arguments& arguments)
{
    CommandLine options(arguments, { { "--name", "--as", "--keychain" }, { "--json" }, 2, 2 });
    if (!options.check())
        return zvtool::usageError("computer import: FILE [--name N] [--as rdp|vncloc] [--keychain K] --json");
    std::string kind = options.value("--as");
    if (!kind.empty() && kind != "rdp" && kind != "vncloc")
        return zvtool::usageError("computer import: --as rdp|vncloc, not " + kind);
    NSmartPtr<NKeychain> keychain = zvtool::openKeychainStore(options.value("--keychain", "memory"));
    if (keychain == nullptr)
        return zvtool::usageError("computer import: --keychain memory|file|secret-service");
    NSmartPtr<NString> path = text(options.words()[1]);
    NSmartPtr<NData> data = NData::dataWithContentsOfFile(path);
    if (data == nullptr) {
        std::fprintf(stderr, "zvtool: cannot read %s\n", options.words()[1].c_str());
        return 1;
    }
    NSmartPtr<NString> name = options.string("--name");
    if (name == nullptr)
        name = path->lastPathComponent()->stringByDeletingPathExtension();
    bool vncLocation = kind == "vncloc" || (kind.empty() && path->hasSuffix(NSTR(".vncloc")));
    NSmartPtr<RFBServerSettings> computer;
    int32_t result = vncLocation ? ZVPSettings::importVNCLocationFile(name, data, keychain, computer)
                                 : RDPFileImport::importData(name, data, computer, keychain);
    if (result != 0 || computer == nullptr) {
        printJSON(NMutableDictionary::dictionaryWithObject(NNumber::numberWithInt(result), NSTR("result")));
        return 1;
    }
    Shown shown;
    shown.storage = true;
    return printJSON(computerJSON(computer, shown));
}

// computer from-url URL: the computer a URL describes, with the flags word.
int computerFromURL(const zvtool::Arguments& arguments)
{
    CommandLine options(arguments, { { "--keychain" }, { "--json" }, 2, 2 });
    if (!options.check())
        return zvtool::usageError("computer from-url: URL [--keychain K] --json");
    NSmartPtr<NKeychain> keychain = zvtool::openKeychainStore(options.value("--keychain", "memory"));
    if (keychain == nullptr)
        return zvtool::usageError("computer from-url: --keychain memory|file|secret-service");
    NSmartPtr<NURL> url = NURL::URLWithString(text(options.words()[1]));
    NSmartPtr<NError> error;
    uint32_t flags = 0;
    NSmartPtr<RFBServerSettings> computer;
    if (url != nullptr)
        computer = ZVSettingsFromURL::settingsFromURL(url, error, flags, keychain);
    else
        error = NError::errorWithHumanReadableString(NSTR("Not a URL"));
    if (computer == nullptr) {
        NSmartPtr<NMutableDictionary> json = NMutableDictionary::dictionary();
        json->setObject(error != nullptr ? error->humanReadableDescription() : NString::emptyString(), NSTR("error"));
        json->setObject(NNumber::numberWithInt(0), NSTR("flags"));
        printJSON(json);
        return 1;
    }
    Shown shown;
    shown.storage = true;
    NSmartPtr<NMutableDictionary> json = computerJSON(computer, shown);
    json->setObject(NNumber::numberWithInt64(flags), NSTR("flags"));
    return printJSON(json);
}

// The logger options may stand anywhere after "computer"; they are applied and taken out.
zvtool::Arguments withoutLoggerOptions(const zvtool::Arguments& arguments)
{
    zvtool::Arguments rest;
    for (const std::string& argument : arguments) {
        if (argument.rfind("--nlog", 0) == 0 && NCommandLine::applyLogOption(text(argument), NLogger::shared()))
            continue;
        rest.push_back(argument);
    }
    return rest;
}

int computer(const zvtool::Arguments& given)
{
    const zvtool::Arguments arguments = withoutLoggerOptions(given);
    if (arguments.empty())
        return zvtool::usageError(
            "computer: expected new, load, scanned, modes, offers-user-auth, entry, import, from-url, cloud or form");
    if (arguments[0] == "import")
        return computerImport(arguments);
    if (arguments[0] == "cloud")
        return zvtool::computerCloud(arguments);
    if (arguments[0] == "form")
        return zvtool::computerForm(arguments);
    if (arguments[0] == "from-url")
        return computerFromURL(arguments);
    if (arguments[0] == "new")
        return computerCommand(arguments, false);
    if (arguments[0] == "load")
        return computerCommand(arguments, true);
    if (arguments[0] == "scanned")
        return computerScanned(arguments);
    if (arguments[0] == "offers-user-auth")
        return computerOffersUserAuth(arguments);
    if (arguments[0] == "modes")
        return computerModes(arguments);
    if (arguments[0] == "entry")
        return zvtool::computerEntry(arguments);
    return zvtool::usageError("computer: unknown command " + arguments[0]);
}

} // namespace

ZV_TOOL_COMMAND("computer",
    "new [--type T] [--name N] [--address A] [--keychain memory|file|secret-service] [--deny-agent] "
    "[--set KEY=VALUE]... [--url-params JSON] [--forget] [--drop-unstored] [--save DIR] [--get KEY]... [--typed "
    "KEY]... "
    "[--item KEY]... [--display-list JSON] [--display-mode N=ID]... --json | "
    "load DIR UID [--keychain memory|file|secret-service] [--deny-agent] [--set KEY=VALUE]... [--url-params JSON] "
    "[--forget] [--drop-unstored] [--save DIR] [--get KEY]... [--typed KEY]... [--item KEY]... [--display-list JSON] "
    "[--display-mode N=ID]... --json | offers-user-auth N... | "
    "scanned --name N (--host H | --machine-id M) [--connection TYPE:PORT[:MAJOR.MINOR]]... [--zvp PORT:tcp|udp]... "
    "[--announced] [--reachable] [--cloud-online] [--file-transfer] [--os OS] [--os-version V] [--os-name V] --json | "
    "modes [--mac-host] (mode dictionaries as a JSON array on stdin) | "
    "entry rdg|ssh|credential [--keychain memory|file|secret-service] [--load FILE] [--uid U] [--set KEY=VALUE]... "
    "[--import JSON|-] [--reload] [--copy] [--save DIR] [--remove-secrets] --json | "
    "import FILE [--name N] [--as rdp|vncloc] [--keychain memory|file|secret-service] --json | "
    "from-url URL [--keychain memory|file|secret-service] --json | "
    "cloud --name N --machine-id M [--connection TYPE:PORT]... [--zvp-available] [--file-transfer] [--os OS] "
    "[--info JSON] [--groups JSON] --json | "
    "form --kind K (--type T [--name N] [--address A] [--set KEY=VALUE]... [--display-list JSON] | --cloud "
    "CLOUD-OPTIONS) [--stored-credential UID]... [--deny-agent] [--option KEY]... --json. "
    "Every command also takes the logger options, such as --nlog:stderr=LEVEL",
    computer);
