// zvtool store run: the server storage on a root folder, driven by one command a line on standard
// input and answering one JSON line each. Secrets go in, never out.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "CvShared/core/NDate.h"
#include "CvShared/core/NNull.h"
#include "CvShared/core/NResult.h"
#include "CvShared/io/NBase64.h"
#include "CvShared/text/NJSON.h"
#include "ZvTool.h"
#include "keychain/NKeychainMemory.h"
#include "keychain/linux/NKeychainFile.h"
#include "serverlist/storage/NCloudFileStorage.h"
#include "serverlist/storage/NKeychainCloud.h"
#include "serverlist/storage/ZVServerStorage.h"
#include "settings/RDGServerSettings.h"
#include "settings/RFBServerSettings.h"
#include "settings/SSHServerSettings.h"
#include "settings/ZVCommonCredential.h"
#include "settings/ZVServerInfo.h"

namespace {

using zvtool::Arguments;

// Values JSON can carry: bytes become Base64 text, dates their seconds since 1970.
NSmartPtr<NObject> jsonValue(NObject* value)
{
    if (value == nullptr)
        return NNull::null();
    if (NData* data = queryInterfaceAs<NData>(value))
        return NBase64Encode(data);
    if (NDate* date = queryInterfaceAs<NDate>(value))
        return NNumber::numberWithDouble(date->timeIntervalSince1970());
    if (NArray* array = queryInterfaceAs<NArray>(value)) {
        NSmartPtr<NMutableArray> out = NMutableArray::array();
        for (uint64_t i = 0; i < array->count(); ++i)
            out->addObject(jsonValue(array->rawObjectAtIndex(i)));
        return out;
    }
    if (NDictionary* dictionary = queryInterfaceAs<NDictionary>(value)) {
        NSmartPtr<NMutableDictionary> out = NMutableDictionary::dictionary();
        NSmartPtr<NMutableArray> keys = dictionary->allKeys();
        for (uint64_t i = 0; i < keys->count(); ++i) {
            NObject* key = keys->rawObjectAtIndex(i);
            out->setObject(jsonValue(dictionary->objectForKey(key)), key);
        }
        return out;
    }
    return value;
}

NSmartPtr<NObject> orNull(NObject* value)
{
    return value != nullptr ? NSmartPtr<NObject>(value) : NSmartPtr<NObject>(NNull::null());
}

void printLine(NObject* object)
{
    NSmartPtr<NString> text = NJSON::stringFromObject(jsonValue(object));
    std::string line = text != nullptr ? text->stdString() : "{\"error\": \"cannot encode\"}";
    line += "\n";
    zvtool::writeStdout(line);
    std::fflush(stdout);
}

void printError(const std::string& message)
{
    NSmartPtr<NMutableDictionary> answer = NMutableDictionary::dictionary();
    answer->setObject(NString::stringWithStdString(message), NSTR("error"));
    printLine(answer);
}

NSmartPtr<NObject> sortedSet(NSet* set)
{
    if (set == nullptr)
        return NNull::null();
    NSmartPtr<NMutableArray> items = set->allObjects();
    std::vector<std::string> texts;
    for (uint64_t i = 0; i < items->count(); ++i) {
        if (NString* text = queryInterfaceAs<NString>(items->rawObjectAtIndex(i)))
            texts.push_back(text->stdString());
    }
    std::sort(texts.begin(), texts.end());
    NSmartPtr<NMutableArray> out = NMutableArray::array();
    for (const std::string& text : texts)
        out->addObject(NString::stringWithStdString(text));
    return out;
}

// A settings dictionary from JSON: the private key arrives as text and is kept as bytes.
NSmartPtr<NMutableDictionary> settingsFromJSON(const std::string& text)
{
    NSmartPtr<NObject> parsed = NJSON::objectFromString(NString::stringWithStdString(text));
    NDictionary* dictionary = queryInterfaceAs<NDictionary>(parsed.get());
    if (dictionary == nullptr)
        return nullptr;
    NSmartPtr<NMutableDictionary> values = nMake<NMutableDictionary>(dictionary);
    NString* keyContent = NSTR("ssh.tunnelPrivateKeyPathContent");
    if (NSmartPtr<NString> key = values->stringObjectForKey(keyContent))
        values->setObject(key->dataUsingEncoding(kNStringEncodingUTF8), keyContent);
    return values;
}

template <class Entry> void applyValues(Entry* entry, const NDictionary* values)
{
    NSmartPtr<NMutableArray> keys = values->allKeys();
    for (uint64_t i = 0; i < keys->count(); ++i) {
        NString* key = queryInterfaceAs<NString>(keys->rawObjectAtIndex(i));
        if (key != nullptr)
            entry->setValueForKey(values->objectForKey(key), key);
    }
}

class StoreSession {
public:
    StoreSession(ZVServerStorage* storage, NMutableArray* servers)
        : m_storage(storage)
        , m_servers(servers)
    {
    }

    void handle(const std::string& line)
    {
        const size_t space = line.find(' ');
        const std::string command = line.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        if (command == "dump")
            return rest.empty() ? dump() : printError("dump takes nothing");
        if (command == "save")
            return save(rest);
        if (command == "remove")
            return remove(rest);
        if (command == "history")
            return history(rest);
        if (command == "subsetting")
            return subsetting(rest);
        if (command == "groups")
            return groups(rest);
        if (command == "last-group-update")
            return lastGroupUpdate(rest);
        if (command == "connect")
            return connect(rest);
        printError("unknown command: " + command);
    }

private:
    NSmartPtr<NObject> fileOf(const NString* uid, const char* extension)
    {
        return orNull(m_storage->fileNameForUid(uid, extension));
    }

    void dump()
    {
        NSmartPtr<NMutableArray> computers = NMutableArray::array();
        for (uint64_t i = 0; i < m_servers->count(); ++i) {
            RFBServerSettings* settings = queryInterfaceAs<RFBServerSettings>(m_servers->rawObjectAtIndex(i));
            if (settings == nullptr)
                continue;
            NSmartPtr<NMutableDictionary> entry = NMutableDictionary::dictionary();
            entry->setObject(orNull(settings->serverUid()), NSTR("uid"));
            entry->setObject(fileOf(settings->serverUid(), "zvserver"), NSTR("file"));
            entry->setObject(orNull(settings->name()), NSTR("name"));
            entry->setObject(orNull(settings->connectionType()), NSTR("connectionType"));
            entry->setObject(settings->categories(), NSTR("categories"));
            entry->setObject(orNull(settings->stringForKey(NSTR("ssh.tunnelUID"))), NSTR("sshTunnelUID"));
            entry->setObject(orNull(settings->stringForKey(NSTR("rdpTsg.UID"))), NSTR("rdgUID"));
            computers->addObject(entry);
        }
        NSmartPtr<NMutableArray> ssh = NMutableArray::array();
        for (uint64_t i = 0; m_storage->sshServers() != nullptr && i < m_storage->sshServers()->count(); ++i) {
            SSHServerSettings* item = queryInterfaceAs<SSHServerSettings>(m_storage->sshServers()->rawObjectAtIndex(i));
            NSmartPtr<NMutableDictionary> entry = NMutableDictionary::dictionary();
            entry->setObject(orNull(item->uid()), NSTR("uid"));
            entry->setObject(fileOf(item->uid(), "sshserver"), NSTR("file"));
            entry->setObject(orNull(item->host()), NSTR("host"));
            entry->setObject(NNumber::numberWithInt(item->portValue()), NSTR("port"));
            entry->setObject(orNull(item->username()), NSTR("user"));
            entry->setObject(orNull(item->authType()), NSTR("authType"));
            ssh->addObject(entry);
        }
        NSmartPtr<NMutableArray> rdg = NMutableArray::array();
        for (uint64_t i = 0; m_storage->rdGateways() != nullptr && i < m_storage->rdGateways()->count(); ++i) {
            RDGServerSettings* item = queryInterfaceAs<RDGServerSettings>(m_storage->rdGateways()->rawObjectAtIndex(i));
            NSmartPtr<NMutableDictionary> entry = NMutableDictionary::dictionary();
            entry->setObject(orNull(item->uid()), NSTR("uid"));
            entry->setObject(fileOf(item->uid(), "rdgateway"), NSTR("file"));
            entry->setObject(orNull(item->settingsDictionary()->stringObjectForKey(NSTR("rdp.tsgHost"))), NSTR("host"));
            rdg->addObject(entry);
        }
        NSmartPtr<NMutableArray> cred = NMutableArray::array();
        for (uint64_t i = 0; i < m_storage->commonCredentials()->count(); ++i) {
            ZVCommonCredential* item
                = queryInterfaceAs<ZVCommonCredential>(m_storage->commonCredentials()->rawObjectAtIndex(i));
            NSmartPtr<NMutableDictionary> entry = NMutableDictionary::dictionary();
            entry->setObject(orNull(item->uid()), NSTR("uid"));
            entry->setObject(fileOf(item->uid(), "commoncred"), NSTR("file"));
            entry->setObject(orNull(item->name()), NSTR("name"));
            cred->addObject(entry);
        }
        NSmartPtr<NMutableDictionary> answer = NMutableDictionary::dictionary();
        answer->setObject(computers, NSTR("computers"));
        answer->setObject(ssh, NSTR("ssh"));
        answer->setObject(rdg, NSTR("rdg"));
        answer->setObject(cred, NSTR("cred"));
        answer->setObject(m_storage->history(), NSTR("history"));
        answer->setObject(orNull(m_storage->loadCategories()), NSTR("groups"));
        answer->setObject(m_storage->loadProperties(), NSTR("properties"));
        printLine(answer);
    }

    void save(const std::string& rest)
    {
        const size_t space = rest.find(' ');
        const std::string kind = rest.substr(0, space);
        NSmartPtr<NMutableDictionary> values
            = space == std::string::npos ? nullptr : settingsFromJSON(rest.substr(space + 1));
        if (values == nullptr)
            return printError("save needs a kind and a JSON object");
        NSmartPtr<NMutableDictionary> answer = NMutableDictionary::dictionary();
        NKeychain* keychain = m_storage->cloudKeychain();
        int32_t result = kNResultOK;
        if (kind == "computer") {
            NSmartPtr<RFBServerSettings> settings = RFBServerSettings::createFromDictionary(values, nullptr, true);
            settings->setKeychain(keychain);
            if (settings->serverUid() == nullptr)
                settings->generateServerUid();
            NSmartPtr<NMutableSet> touched = m_storage->saveServer(m_servers, settings, &result);
            answer->setObject(sortedSet(touched), NSTR("touched"));
        } else if (kind == "ssh") {
            if (m_storage->sshServers() == nullptr)
                return printError("SSH servers are no items of their own in legacy mode");
            auto item = nMake<SSHServerSettings>(keychain);
            applyValues(item.get(), values);
            result = m_storage->saveSSHServer(item);
        } else if (kind == "rdg") {
            if (m_storage->rdGateways() == nullptr)
                return printError("RD gateways are no items of their own in legacy mode");
            auto item = nMake<RDGServerSettings>(keychain);
            applyValues(item.get(), values);
            result = m_storage->saveRDGateway(item);
        } else if (kind == "cred") {
            auto item = nMake<ZVCommonCredential>(keychain);
            applyValues(item.get(), values);
            result = m_storage->saveCommonCredential(item);
        } else {
            return printError("unknown kind: " + kind);
        }
        answer->setObject(NNumber::numberWithInt(result), NSTR("result"));
        printLine(answer);
    }

    void remove(const std::string& rest)
    {
        const size_t space = rest.find(' ');
        if (space == std::string::npos)
            return printError("remove needs a kind and a uid");
        const std::string kind = rest.substr(0, space);
        NSmartPtr<NString> uid = NString::stringWithStdString(rest.substr(space + 1));
        bool changed = false;
        int32_t result = kNResultNotFound;
        if (kind == "computer") {
            const uint64_t index = ZVServerStorage::indexOfServer(m_servers, uid);
            if (index < m_servers->count()) {
                NSmartPtr<RFBServerSettings> settings
                    = queryInterfaceAs<RFBServerSettings>(m_servers->rawObjectAtIndex(index));
                m_storage->removeServer(settings, true);
                m_servers->removeObjectAtIndex(index);
                changed = true;
                result = kNResultOK;
            } else {
                m_storage->removeServerFiles(uid, true);
            }
        } else if (kind == "ssh") {
            result = m_storage->removeSSHServer(uid, changed);
        } else if (kind == "rdg") {
            result = m_storage->removeRDGateway(uid, changed);
        } else if (kind == "cred") {
            result = m_storage->removeCommonCredential(uid, changed);
        } else {
            return printError("unknown kind: " + kind);
        }
        NSmartPtr<NMutableDictionary> answer = NMutableDictionary::dictionary();
        answer->setObject(NNumber::numberWithInt(result), NSTR("result"));
        answer->setObject(NNumber::numberWithBool(changed), NSTR("changed"));
        printLine(answer);
    }

    void history(const std::string& rest)
    {
        int32_t result = kNResultOK;
        if (rest.rfind("add ", 0) == 0 && rest.size() > 4)
            result = m_storage->addToHistory(NString::stringWithStdString(rest.substr(4)));
        else if (rest == "clear")
            result = m_storage->clearHistory();
        else
            return printError("history add UID | history clear");
        NSmartPtr<NMutableDictionary> answer = NMutableDictionary::dictionary();
        answer->setObject(NNumber::numberWithInt(result), NSTR("result"));
        answer->setObject(m_storage->history(), NSTR("history"));
        printLine(answer);
    }

    void subsetting(const std::string& rest)
    {
        std::vector<std::string> words;
        size_t position = 0;
        // Four words, then the JSON of a save.
        while (words.size() < 4 && position <= rest.size()) {
            size_t next = rest.find(' ', position);
            if (next == std::string::npos)
                next = rest.size();
            words.push_back(rest.substr(position, next - position));
            position = next + 1;
        }
        const std::string tail = position <= rest.size() ? rest.substr(position) : "";
        int64_t port = 0;
        if (words.size() < 4 || !zvtool::parseInteger(words[3], 0, 65535, port))
            return printError("subsetting name|has|load|save MACHINE TYPE PORT [JSON]");
        NSmartPtr<NString> machine = NString::stringWithStdString(words[1]);
        auto connection = nMake<ZVServerInfoConnection>(NString::stringWithStdString(words[2]), port, 0, 0);
        NSmartPtr<NMutableDictionary> answer = NMutableDictionary::dictionary();
        if (words[0] == "name" && tail.empty()) {
            answer->setObject(orNull(ZVServerStorage::subsettingsBaseName(machine, connection)), NSTR("name"));
        } else if (words[0] == "has" && tail.empty()) {
            answer->setObject(NNumber::numberWithBool(m_storage->hasSubsettings(machine, connection)), NSTR("has"));
        } else if (words[0] == "load" && tail.empty()) {
            NSmartPtr<RFBServerSettings> settings = m_storage->loadSubsettings(machine, connection);
            NSmartPtr<NObject> values = NNull::null();
            if (settings != nullptr) {
                NSmartPtr<NMutableDictionary> stored = settings->storedValues();
                stored->setObject(NNumber::numberWithBool(settings->boolForKey(NSTR("settings.isSubsetting"))),
                    NSTR("settings.isSubsetting"));
                values = stored;
            }
            answer->setObject(values, NSTR("settings"));
        } else if (words[0] == "save") {
            NSmartPtr<NMutableDictionary> values = settingsFromJSON(tail);
            if (values == nullptr)
                return printError("subsetting save needs a JSON object");
            if (values->objectForKey(NSTR("connectionType")) == nullptr)
                values->setObject(connection->connectionType(), NSTR("connectionType"));
            NSmartPtr<RFBServerSettings> settings = RFBServerSettings::createFromDictionary(values, nullptr, true);
            answer->setObject(
                NNumber::numberWithInt(m_storage->saveSubsettings(machine, connection, settings)), NSTR("result"));
        } else {
            return printError("subsetting name|has|load|save MACHINE TYPE PORT [JSON]");
        }
        printLine(answer);
    }

    void groups(const std::string& rest)
    {
        NSmartPtr<NMutableDictionary> answer = NMutableDictionary::dictionary();
        if (rest == "load") {
            answer->setObject(orNull(m_storage->loadCategories()), NSTR("groups"));
        } else if (rest.rfind("save ", 0) == 0) {
            NSmartPtr<NObject> parsed = NJSON::objectFromString(NString::stringWithStdString(rest.substr(5)));
            NArray* array = queryInterfaceAs<NArray>(parsed.get());
            if (array == nullptr)
                return printError("groups save needs a JSON array");
            answer->setObject(NNumber::numberWithInt(m_storage->saveCategories(array)), NSTR("result"));
        } else {
            return printError("groups load | groups save JSON");
        }
        printLine(answer);
    }

    void lastGroupUpdate(const std::string& rest)
    {
        if (!rest.empty()) {
            int64_t value = 0;
            if (!zvtool::parseInteger(rest, INT64_MIN, INT64_MAX, value))
                return printError("last-group-update [N]");
            (void)m_storage->setLastGroupUpdate(value);
        }
        NSmartPtr<NMutableDictionary> answer = NMutableDictionary::dictionary();
        answer->setObject(orNull(m_storage->lastGroupUpdate()), NSTR("lastGroupUpdate"));
        printLine(answer);
    }

    void connect(const std::string& rest)
    {
        const size_t space = rest.find(' ');
        int64_t sync = 0;
        if (space == std::string::npos || !zvtool::parseInteger(rest.substr(0, space), INT32_MIN, INT32_MAX, sync))
            return printError("connect SYNC LOGIN");
        const std::string login = rest.substr(space + 1);
        if (login != "true" && login != "false" && login != "0" && login != "1")
            return printError("connect SYNC LOGIN (LOGIN is true or false)");
        m_storage->connectFileStorage(static_cast<int32_t>(sync), login == "true" || login == "1");
        NSmartPtr<NMutableDictionary> answer = NMutableDictionary::dictionary();
        NCloudFileStorage* files = m_storage->fileStorage();
        answer->setObject(files != nullptr ? NSmartPtr<NObject>(NNumber::numberWithUnsignedInt(files->kind()))
                                           : NSmartPtr<NObject>(NNull::null()),
            NSTR("kind"));
        answer->setObject(NNumber::numberWithBool(files != nullptr && files->isEnabled()), NSTR("enabled"));
        answer->setObject(NNumber::numberWithBool(m_storage->cloudKeychain()->isEnabled()), NSTR("keychainEnabled"));
        printLine(answer);
    }

    ZVServerStorage* m_storage;
    NMutableArray* m_servers;
};

int storeRun(const Arguments& arguments)
{
    Arguments words;
    if (!zvtool::checkSyntax(arguments, { { "--keychain" }, { "--legacy" }, 1, 1 }, &words))
        return 2;
    const std::string backend = zvtool::option(arguments, "--keychain", "memory");
    NSmartPtr<NKeychain> keychain;
    if (backend == "memory")
        keychain = nMake<NKeychainMemory>();
    else if (backend == "file")
        keychain = nMake<NKeychainFile>(NKeychainFile::defaultFolder());
    else
        return zvtool::usageError("--keychain is memory or file");
    auto storage = nMake<ZVServerStorage>();
    storage->setGatewayItemsEnabled(!zvtool::hasFlag(arguments, "--legacy"));
    ZVServerStorageNames names;
    names.items = NSTR("servers");
    names.thumbnails = NSTR("screenshots");
    names.legacyKeys = NSTR("sshKeys");
    names.device = NSTR("deviceSettings");
    if (storage->initWithFolder(NString::stringWithStdString(words[0]), names, keychain, nullptr) < 0) {
        std::fprintf(stderr, "zvtool: cannot make the storage folders under %s\n", words[0].c_str());
        return 1;
    }
    storage->connectFileStorage(0, false);
    NSmartPtr<NMutableArray> servers = NMutableArray::array();
    NSmartPtr<NMutableSet> touched;
    const int32_t loaded = storage->loadItems(servers, touched);
    NSmartPtr<NMutableDictionary> answer = NMutableDictionary::dictionary();
    answer->setObject(NNumber::numberWithInt(loaded), NSTR("loaded"));
    answer->setObject(sortedSet(touched), NSTR("touched"));
    printLine(answer);
    StoreSession session(storage, servers);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        session.handle(line);
    }
    return 0;
}

} // namespace

ZV_TOOL_COMMAND("store run",
    "ROOT [--keychain memory|file] [--legacy] (the server storage; one command a line on stdin: dump, save KIND "
    "JSON, remove KIND UID, history add UID|clear, subsetting name|has|load|save MACHINE TYPE PORT [JSON], groups "
    "load|save JSON, last-group-update [N], connect SYNC LOGIN)",
    storeRun);
