// zvtool keychain: the keychain stores from the shell, so that tests and people can check what a
// store holds against independent readers (secret-tool, Python).
#include "ToolKeychain.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NDate.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NResult.h"
#include "CvShared/io/NBase64.h"
#include "CvShared/text/NJSON.h"
#include "CvShared/text/NString.h"
#include "ZvTool.h"
#include "keychain/NKeychainMemory.h"
#include "keychain/linux/NKeychainFile.h"
#include "keychain/linux/NKeychainSecretService.h"

namespace {

// Exit status for an item that does not exist or holds no data. It differs from 1 for a failing
// store and from 2 for wrong options, so scripts can tell the cases apart.
constexpr int kExitNull = 3;

// Standard output that knows whether it stands at the start of a line, so that a batch's
// status lines always stand on their own.
class Output {
public:
    void write(const std::string& bytes)
    {
        // Nothing written means the line position stays as it was; back() on an empty string would
        // also be undefined.
        if (bytes.empty())
            return;
        zvtool::writeStdout(bytes);
        m_atLineStart = bytes.back() == '\n';
    }
    // Adds a line end only if the last byte written was not one: after "hunter2" it writes one,
    // after JSON or hex output it does nothing.
    void endLine()
    {
        if (!m_atLineStart)
            write("\n");
    }

private:
    bool m_atLineStart = true;
};

// The options of one command: "--name value" pairs and bare flags, each allowed at most once.
struct Options {
    // Keys keep their dashes, as in "--service". A word is stored either here or in flags,
    // depending on which set parseOptions finds it in.
    std::map<std::string, std::string> values;
    std::set<std::string> flags;

    bool has(const std::string& name) const { return values.count(name) != 0 || flags.count(name) != 0; }
    // Null means that the option was not given; an option given with an empty value yields an
    // empty text.
    NSmartPtr<NString> string(const std::string& name) const
    {
        auto found = values.find(name);
        return found != values.end() ? NString::stringWithStdString(found->second) : nullptr;
    }
};

// Fills the options; false after printing a usage error.
bool parseOptions(const zvtool::Arguments& arguments, const std::set<std::string>& valued,
    const std::set<std::string>& bare, Options& options)
{
    for (size_t index = 0; index < arguments.size(); ++index) {
        const std::string& word = arguments[index];
        // Looked up before the kind of the word is known, so this one check covers repeated flags
        // and repeated values alike.
        if (options.has(word)) {
            zvtool::usageError("keychain: " + word + " given twice");
            return false;
        }
        if (valued.count(word) != 0) {
            if (index + 1 >= arguments.size()) {
                zvtool::usageError("keychain: " + word + " needs a value");
                return false;
            }
            // Takes the next word as the value whatever it looks like, and skips it: "--label
            // --hex" sets the label to "--hex" and does not set the flag.
            options.values[word] = arguments[++index];
        } else if (bare.count(word) != 0) {
            options.flags.insert(word);
        } else {
            zvtool::usageError("keychain: unexpected " + word);
            return false;
        }
    }
    return true;
}

// Reports the first missing name only. An option with an empty value counts as given.
bool requireOptions(const Options& options, std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        if (!options.has(name)) {
            zvtool::usageError(std::string("keychain: ") + name + " is required");
            return false;
        }
    }
    return true;
}

// Exactly one of --data-text, --data-hex and --no-data; false after a usage error.
bool dataOption(const Options& options, NSmartPtr<NData>& data)
{
    // Commands that do not accept one of these options have already refused it in parseOptions, so
    // counting all three is right for each caller.
    const int given = int(options.has("--data-text")) + int(options.has("--data-hex")) + int(options.has("--no-data"));
    if (given != 1) {
        zvtool::usageError("keychain: give one of --data-text, --data-hex, --no-data");
        return false;
    }
    // With --no-data neither branch runs and data stays null, while an empty --data-text gives
    // data of length zero. The two are different requests to the store.
    if (options.has("--data-text")) {
        const std::string& text = options.values.at("--data-text");
        data = NData::dataWithBytes(text.data(), text.size());
    } else if (options.has("--data-hex")) {
        data = NData::dataWithHexCString(options.values.at("--data-hex").c_str());
        if (data == nullptr) {
            zvtool::usageError("keychain: --data-hex is no hexadecimal text");
            return false;
        }
    }
    return true;
}

// Turns a store result into an exit status: 0 for success, 3 for not found, 1 for everything else.
int statusOf(int32_t result)
{
    if (result == kNResultOK)
        return 0;
    return result == kNResultNotFound ? kExitNull : 1;
}

// Gives whole seconds, for example 2024-03-05T07:08:09Z, and an empty string if the date cannot be
// split into components.
std::string isoDate(const NDate* date)
{
    int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
    if (!date->components(true, &day, &month, &year, &hour, &minute, &second, nullptr))
        return std::string();
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", year, month, day, hour, minute, second);
    return text;
}

// The attributes as JSON values: texts stay, data becomes {"$data": Base64}, dates ISO 8601 UTC.
NSmartPtr<NDictionary> printableAttributes(const NDictionary* attributes)
{
    // The result goes into a new dictionary, so the one that came from the keychain is not
    // changed.
    auto printable = NMutableDictionary::dictionary();
    NDictionaryIterator keys(attributes, true);
    NSmartPtr<NObject> value;
    // nextKey hands out the key and fills in its value; a null key ends the loop.
    for (auto key = keys.nextKey(value); key != nullptr; key = keys.nextKey(value)) {
        // JSON has neither bytes nor dates, so these two are converted. The "$data" wrapper keeps
        // data distinguishable from a text that happens to look like Base64.
        if (auto data = value.as<NData>())
            printable->setObject(NMutableDictionary::dictionaryWithObject(NBase64Encode(data), NSTR("$data")), key);
        else if (auto date = value.as<NDate>())
            printable->setObject(NString::stringWithStdString(isoDate(date)), key);
        else
            printable->setObject(value, key);
    }
    return printable;
}

// An object that cannot be turned into JSON gives an empty line, so the output ends with a line
// end in either case.
std::string json(const NObject* object)
{
    auto text = NJSON::stringFromObject(object);
    return (text != nullptr ? text->stdString() : std::string()) + "\n";
}

// Runs single commands on one store and returns their exit status. It keeps no state between
// commands, so a batch can use one object for all its lines. The keychain and the output are
// borrowed and must outlive it.
class KeychainTool {
public:
    KeychainTool(NKeychain* keychain, Output& output)
        : m_keychain(keychain)
        , m_output(output)
    {
    }

    int run(const std::string& command, const zvtool::Arguments& arguments)
    {
        if (command == "set")
            return set(arguments);
        if (command == "set-account")
            return setAccount(arguments);
        // The two forms differ only in the option that names the item; get receives that option
        // and both accepts and requires it. The delete commands work the same way.
        if (command == "get" || command == "get-account")
            return get(arguments, command == "get" ? "--service" : "--account");
        if (command == "attributes")
            return attributes(arguments);
        if (command == "list")
            return list(arguments);
        if (command == "delete" || command == "delete-account")
            return remove(arguments, command == "delete" ? "--service" : "--account");
        return zvtool::usageError("keychain: unknown command " + command);
    }

private:
    int set(const zvtool::Arguments& arguments)
    {
        Options options;
        NSmartPtr<NData> data;
        // The checks stop at the first one that fails, so only one usage error is printed, and
        // nothing has reached the store by then.
        if (!parseOptions(arguments,
                { "--service", "--account", "--label", "--generic-text", "--generic-hex", "--data-text", "--data-hex" },
                { "--no-data" }, options)
            || !requireOptions(options, { "--service" }) || !dataOption(options, data))
            return 2;
        // Both options fill the same attribute, so accepting both would let one silently replace
        // the other.
        if (options.has("--generic-text") && options.has("--generic-hex"))
            return zvtool::usageError("keychain: give --generic-text or --generic-hex");
        auto attributes = NMutableDictionary::dictionary();
        // An option that was not given arrives as null here, which leaves its attribute out of the
        // dictionary.
        attributes->setOrRemoveObject(options.string("--account"), kNKeychainAccount);
        attributes->setOrRemoveObject(options.string("--label"), kNKeychainLabel);
        attributes->setOrRemoveObject(options.string("--generic-text"), kNKeychainGeneric);
        // Hexadecimal input is stored as data and --generic-text as text. The difference survives
        // in the store and shows in the output of attributes.
        if (options.has("--generic-hex")) {
            auto generic = NData::dataWithHexCString(options.values.at("--generic-hex").c_str());
            if (generic == nullptr)
                return zvtool::usageError("keychain: --generic-hex is no hexadecimal text");
            attributes->setObject(generic, kNKeychainGeneric);
        }
        // data is null after --no-data and is passed on as such.
        return statusOf(m_keychain->setDataForService(options.string("--service"), attributes, data));
    }

    int setAccount(const zvtool::Arguments& arguments)
    {
        Options options;
        NSmartPtr<NData> data;
        if (!parseOptions(arguments, { "--account", "--data-text", "--data-hex" }, { "--no-data" }, options)
            || !requireOptions(options, { "--account" }) || !dataOption(options, data))
            return 2;
        // The account alone names the item here; this command has no option for a service, label
        // or generic value.
        return statusOf(m_keychain->setDataForAccount(data, options.string("--account")));
    }

    // The core call rather than the convenience one: "no such item" and "store failed" differ here.
    int get(const zvtool::Arguments& arguments, const char* by)
    {
        Options options;
        if (!parseOptions(arguments, { by }, { "--hex" }, options) || !requireOptions(options, { by }))
            return 2;
        auto query = NMutableDictionary::dictionaryWithObject(kNKeychainGenericPassword, kNKeychainClass);
        // by is one of two option names chosen in run, so whatever is not "--service" means the
        // account.
        query->setObject(options.string(by), std::string(by) == "--service" ? kNKeychainService : kNKeychainAccount);
        NSmartPtr<NData> data;
        const int32_t result = m_keychain->findItemData(query, data);
        if (result != kNResultOK)
            return statusOf(result);
        // An item that exists without data exits with 3, like a missing one, but only after the
        // store has reported success.
        if (data == nullptr)
            return kExitNull;
        // Without --hex the bytes go out as they are, with no line end added, so the output can be
        // compared with or piped on as the secret itself. The hexadecimal form is meant as a line
        // and gets one.
        m_output.write(options.has("--hex") ? data->hexString()->stdString() + "\n" : data->stdString());
        return 0;
    }

    int attributes(const zvtool::Arguments& arguments)
    {
        Options options;
        if (!parseOptions(arguments, { "--service" }, {}, options) || !requireOptions(options, { "--service" }))
            return 2;
        auto query = NMutableDictionary::dictionaryWithObject(kNKeychainGenericPassword, kNKeychainClass);
        query->setObject(options.string("--service"), kNKeychainService);
        NSmartPtr<NDictionary> attributes;
        const int32_t result = m_keychain->findItemAttributes(query, attributes);
        // Prints only on success; for a missing item the exit status 3 is the whole answer.
        if (result == kNResultOK)
            m_output.write(json(printableAttributes(attributes)));
        return statusOf(result);
    }

    int list(const zvtool::Arguments& arguments)
    {
        Options options;
        // No option is required: each one given narrows the search, and without any the query asks
        // for all generic passwords.
        if (!parseOptions(arguments, { "--service", "--account", "--label" }, {}, options))
            return 2;
        auto query = NMutableDictionary::dictionaryWithObject(kNKeychainGenericPassword, kNKeychainClass);
        query->setOrRemoveObject(options.string("--service"), kNKeychainService);
        query->setOrRemoveObject(options.string("--account"), kNKeychainAccount);
        query->setOrRemoveObject(options.string("--label"), kNKeychainLabel);
        NSmartPtr<NArray> items;
        const int32_t result = m_keychain->findAllItemAttributes(query, items);
        // Not found is no reason to stop: the command still prints an empty JSON array, so the
        // output can be parsed, and then returns 3.
        if (result != kNResultOK && result != kNResultNotFound)
            return statusOf(result);
        std::vector<std::pair<std::string, NSmartPtr<NDictionary>>> sorted;
        // items may still be null when nothing was found, so it is tested before its count is
        // read.
        for (uint64_t index = 0; items != nullptr && index < items->count(); ++index) {
            auto item = items->objectAtIndex(index).as<NDictionary>();
            auto service = item->objectForKeyAs<NString>(kNKeychainService);
            // An item without a service gets an empty sort key and comes first.
            sorted.emplace_back(service != nullptr ? service->stdString() : std::string(), printableAttributes(item));
        }
        // Compares the service names byte by byte, so "Zevolan 10" comes before "Zevolan 2". Items
        // with the same service keep the order in which the store gave them.
        std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        auto printable = NMutableArray::array();
        for (const auto& entry : sorted)
            printable->addObject(entry.second);
        m_output.write(json(printable));
        return statusOf(result);
    }

    // The exit status tells whether anything was removed: 3 if the store reports that no item
    // matched.
    int remove(const zvtool::Arguments& arguments, const char* by)
    {
        Options options;
        if (!parseOptions(arguments, { by }, {}, options) || !requireOptions(options, { by }))
            return 2;
        auto value = options.string(by);
        return statusOf(std::string(by) == "--service" ? m_keychain->removeItemsForService(value)
                                                       : m_keychain->removeItemsForAccount(value));
    }

    NKeychain* m_keychain;
    Output& m_output;
};

// Blank-separated words; double quotes group words and blanks, and are dropped.
bool splitLine(const std::string& line, zvtool::Arguments& words)
{
    // The line set --label "a b" gives three words: set, --label and a b. There is no escape
    // character, so a word cannot contain a double quote.
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (char character : line) {
        if (character == '"') {
            quoted = !quoted;
            // A quote begins a word even if nothing follows, so "" gives an empty word and an
            // option can be given an empty value.
            inWord = true;
        } else if ((character == ' ' || character == '\t') && !quoted) {
            // Only a word that was begun is added, so several blanks in a row do not produce empty
            // words.
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word.push_back(character);
            inWord = true;
        }
    }
    // The last word has no blank behind it and is added here.
    if (inWord)
        words.push_back(word);
    // False means that a quote was left open. The words gathered so far are then incomplete, and
    // the caller must not run them.
    return !quoted;
}

// Runs one command per input line between beginBatch and endBatch, and prints a status line after
// each. Commands that fail do not stop the batch.
int batch(NKeychain* keychain, Output& output)
{
    if (keychain->beginBatch() != kNResultOK) {
        std::fprintf(stderr, "zvtool: the keychain store cannot be used\n");
        return 1;
    }
    KeychainTool tool(keychain, output);
    // The whole input is read before the first command runs, so a program that waits for one
    // answer before sending its next line would wait forever.
    std::istringstream input(zvtool::readStdin());
    std::string line;
    while (std::getline(input, line)) {
        // getline removes only the line feed; without this, input with CRLF line ends would leave
        // a carriage return on the last word.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        zvtool::Arguments words;
        // Every branch below sets the status except the one for blank lines, which skips the
        // status line too.
        int status;
        if (!splitLine(line, words))
            status = zvtool::usageError("keychain batch: unmatched quote");
        else if (words.empty())
            continue;
        else if (words[0] == "batch")
            status = zvtool::usageError("keychain batch: batches do not nest");
        else
            status = tool.run(words[0], zvtool::Arguments(words.begin() + 1, words.end()));
        // Puts the status on a line of its own: a get that prints hunter2 is followed by a line
        // end and then "= 0".
        output.endLine();
        output.write("= " + std::to_string(status) + "\n");
    }
    // A failure here makes the whole batch return 1, even if each line before reported 0.
    if (keychain->endBatch() != kNResultOK) {
        std::fprintf(stderr, "zvtool: the keychain store could not be written\n");
        return 1;
    }
    // Failed lines do not show in this status; a caller has to read the "= " lines to find them.
    return 0;
}

int keychainCommand(const zvtool::Arguments& arguments)
{
    std::string backend;
    NSmartPtr<NString> masterPassword;
    size_t index = 0;
    // Reads pairs of option and value up to the first word without leading dashes, which is the
    // command. An option at the very end has no value and also stops the loop.
    for (; index + 1 < arguments.size() && arguments[index].rfind("--", 0) == 0; index += 2) {
        // An option that is already set no longer matches its branch, so giving it a second time
        // ends in the usage error below.
        if (arguments[index] == "--backend" && backend.empty())
            backend = arguments[index + 1];
        else if (arguments[index] == "--master-password" && masterPassword == nullptr)
            masterPassword = NString::stringWithStdString(arguments[index + 1]);
        else
            return zvtool::usageError("keychain: unexpected " + arguments[index]);
    }
    if (index >= arguments.size())
        return zvtool::usageError("keychain: no command");
    // With the name checked here, openKeychainStore cannot return null for an unknown backend
    // further down.
    if (backend != "memory" && backend != "file" && backend != "secret-service")
        return zvtool::usageError("keychain: --backend memory|file|secret-service is required");
    if (masterPassword != nullptr && backend != "file")
        return zvtool::usageError("keychain: --master-password is for the file backend");
    // This smart pointer holds the store until the command is done; KeychainTool and batch work
    // with a plain pointer to it.
    auto keychain = zvtool::openKeychainStore(backend, masterPassword);
    Output output;
    const std::string command = arguments[index];
    const zvtool::Arguments rest(arguments.begin() + long(index) + 1, arguments.end());
    // batch is handled here and not in KeychainTool::run, because it runs that function for each
    // of its lines.
    if (command == "batch")
        return rest.empty() ? batch(keychain, output) : zvtool::usageError("keychain batch: takes no arguments");
    return KeychainTool(keychain, output).run(command, rest);
}

} // namespace

// The commands listed in this text are the ones that keychainCommand and KeychainTool::run compare
// against, so a new command has to be added in both places.
ZV_TOOL_COMMAND("keychain",
    "keychain --backend memory|file|secret-service [--master-password P] COMMAND: set, set-account, get, "
    "get-account, attributes, list, delete, delete-account, batch",
    keychainCommand);

namespace zvtool {

// The names must match exactly, and any other gives null. Only the file store uses the master
// password, which is null if none was given.
NSmartPtr<NKeychain> openKeychainStore(const std::string& backend, const NString* masterPassword)
{
    if (backend == "memory")
        return nMake<NKeychainMemory>();
    if (backend == "file")
        return nMake<NKeychainFile>(NKeychainFile::defaultFolder(), masterPassword);
    if (backend == "secret-service")
        return nMake<NKeychainSecretService>();
    return nullptr;
}

} // namespace zvtool
