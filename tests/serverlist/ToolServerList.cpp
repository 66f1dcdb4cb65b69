// zvtool serverlist run: the server list model on a root folder, started as the application starts
// it, driven by one command a line on standard input and answering one JSON line each; --trace
// adds a line for every event of the list and of one list view. Secrets go in, never out.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NNull.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/io/NDigest.h"
#include "CvShared/platform/NAppSettings.h"
#include "CvShared/text/NJSON.h"
#include "CvShared/text/NPropertyList.h"
#include "CvShared/threads/NMainThreadLoop.h"
#include "CvShared/threads/NRunLoop.h"
#include "NetScanToolSupport.h"
#include "ZvTool.h"
#include "cloud/gateway/ZVGSConnection.h"
#include "keychain/NKeychainMemory.h"
#include "keychain/linux/NKeychainFile.h"
#include "serverlist/list/ZVNetScannerInet.h"
#include "serverlist/list/ZVNetScannerStored.h"
#include "serverlist/list/ZVServerList.h"
#include "serverlist/list/ZVServerListView.h"
#include "serverlist/scanners/ZVNetScannerLocal.h"
#include "serverlist/storage/NCloudFileStorage.h"
#include "serverlist/storage/NKeychainCloud.h"
#include "settings/RFBServerSettings.h"
#include "settings/ZVCloudSettings.h"
#include "settings/ZVServerInfo.h"

namespace {

// Makes a missing value an NNull object, so its key stays in the answer and prints as JSON null
// instead of being a null pointer that each caller would have to handle. The smart pointer it
// returns also holds on to a value that came from a temporary.
NSmartPtr<NObject> orNull(NObject* value)
{
    return value != nullptr ? NSmartPtr<NObject>(value) : NSmartPtr<NObject>(NNull::null());
}

NSmartPtr<NString> str(const std::string& text)
{
    return NString::stringWithStdString(text);
}

// Dates and bytes never reach these answers; anything JSON cannot carry becomes its description.
NSmartPtr<NObject> jsonValue(NObject* value)
{
    // Null is answered here as well as by orNull, since the recursion below may meet a null
    // element or dictionary value.
    if (value == nullptr)
        return NNull::null();
    // Containers are rebuilt element by element into new ones, so the object passed in is not
    // changed. The recursion ends at strings, numbers, NNull and descriptions, and a structure
    // that held itself would not end.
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
            // The key is taken over as it stands; only the value is converted.
            NObject* key = keys->rawObjectAtIndex(i);
            out->setObject(jsonValue(dictionary->objectForKey(key)), key);
        }
        return out;
    }
    if (queryInterfaceAs<NString>(value) != nullptr || queryInterfaceAs<NNumber>(value) != nullptr
        || queryInterfaceAs<NNull>(value) != nullptr)
        return value;
    // The last resort for any other class: its description text, so one odd value does not cost
    // the whole line.
    return value->description();
}

// The one way out for answers and trace lines. The object is first reduced to JSON types by
// jsonValue, then written as one line. The flush matters when standard output is a pipe, where the
// C library normally buffers in blocks: a driver that waits for the answer before it sends the
// next command would otherwise wait forever.
void printLine(NObject* object)
{
    NSmartPtr<NString> text = NJSON::stringFromObject(jsonValue(object));
    // An object that cannot be encoded still gives one line, so a driver that counts answers stays
    // in step.
    std::string line = text != nullptr ? text->stdString() : "{\"error\": \"cannot encode\"}";
    line += "\n";
    zvtool::writeStdout(line);
    std::fflush(stdout);
}

// An error is an ordinary answer on standard output and does not end the run. A command that has
// printed one must return without printing another answer.
void printError(const std::string& message)
{
    NSmartPtr<NMutableDictionary> answer = NMutableDictionary::dictionary();
    answer->setObject(str(message), NSTR("error"));
    printLine(answer);
}

// The answer {} of commands that have nothing to report. It says that the call was made, not that
// it found something to change.
void printEmpty()
{
    printLine(NMutableDictionary::dictionary());
}

// Makes a set printable in a fixed order, so that two runs can be compared line by line. Elements
// that are not strings are skipped, and a null set gives an empty array.
NSmartPtr<NMutableArray> sortedTexts(const NSet* set)
{
    std::vector<std::string> texts;
    NSmartPtr<NMutableArray> items = set != nullptr ? set->allObjects() : NMutableArray::array();
    for (uint64_t i = 0; i < items->count(); ++i)
        if (auto* text = queryInterfaceAs<NString>(items->rawObjectAtIndex(i)))
            texts.push_back(text->stdString());
    // std::string compares by bytes, so capitals come before small letters: "B" sorts before "a".
    std::sort(texts.begin(), texts.end());
    NSmartPtr<NMutableArray> out = NMutableArray::array();
    for (const std::string& text : texts)
        out->addObject(str(text));
    return out;
}

// The first word of the text and the rest after its blanks.
std::string firstWord(const std::string& text, std::string& rest)
{
    // Only the blank separates words, not the tab. For "add vnc  Mac" end is 3 and next is 4,
    // which returns "add" and leaves "vnc  Mac" in rest. A text that begins with a blank returns
    // an empty word, with rest starting at the first letter.
    const size_t end = text.find(' ');
    const size_t next = end == std::string::npos ? std::string::npos : text.find_first_not_of(' ', end);
    // For "stop  " nothing follows the blanks, next is npos and rest becomes empty, just as for a
    // text without any blank.
    rest = next == std::string::npos ? "" : text.substr(next);
    return text.substr(0, end);
}

// Splits a line into words and drops the empty one that a leading blank produces: " a  b" gives
// "a" and "b". Quotes have no meaning here, so "name=My Mac" becomes the two words "name=My" and
// "Mac". Commands whose last argument may hold blanks use firstWord and its rest instead.
std::vector<std::string> words(const std::string& text)
{
    std::vector<std::string> out;
    std::string rest = text;
    while (!rest.empty()) {
        // A second string is needed because firstWord takes the text by reference and writes the
        // rest before it cuts out the word. With one string for both, the word would be cut from
        // the wrong text.
        std::string next;
        std::string word = firstWord(rest, next);
        if (!word.empty())
            out.push_back(word);
        rest = next;
    }
    return out;
}

// A VALUE that parses as JSON is taken as such, any other as its text.
NSmartPtr<NObject> valueOf(const std::string& text)
{
    // A null result means that the text is no JSON. So "[1,2]" becomes an array while a bare word
    // such as Mac stays a string.
    if (NSmartPtr<NObject> parsed = NJSON::objectFromString(str(text)))
        return parsed;
    return str(text);
}

// Translates the short type names of the add command. "omra" and "zvp" give the same type. A name
// not in the map passes through unchanged, so a full type such as connectionTypeVNC may be given
// too, and add reports a type for which no computer can be made. The match is case-sensitive.
NSmartPtr<NString> connectionTypeOf(const std::string& name)
{
    static const std::map<std::string, const char*> shortNames
        = { { "vnc", "connectionTypeVNC" }, { "rdp", "connectionTypeRDP" }, { "zvp", "connectionTypeZVP" },
              { "omra", "connectionTypeZVP" }, { "ssh", "connectionTypeSSH" } };
    auto found = shortNames.find(name);
    return str(found != shortNames.end() ? found->second : name);
}

// Joins one list, one view of it and the command lines. The constructor subscribes to the events,
// handle() runs one command and prints its answer, and close() ends the subscriptions.
// serverListRun calls handle() and close() from its own thread; the reader thread there only
// queues text.
class ListSession final : public NObject {
    N_CLASS_NAME(ListSession)
public:
    N_QUERY_INTERFACE(NObject)

    ListSession(ZVServerList* list, bool trace)
        : m_list(list)
        , m_view(nMake<ZVServerListView>(list))
        , m_trace(trace)
    {
        // Each listener is added with this object as its target and removed by the same target in
        // close(), so one added here needs its counterpart there. These handlers are needed
        // without --trace as well: wait depends on scannerFinished.
        list->m_serversChanged.add(this, &ListSession::serversChanged);
        list->m_scannerServersChanged.add(this, &ListSession::scannerServersChanged);
        list->m_scannerStarted.add(this, &ListSession::scannerStarted);
        list->m_scannerFinished.add(this, &ListSession::scannerFinished);
        list->m_optionsChanged.add(this, &ListSession::optionsChanged);
        list->m_historyChanged.add(this, &ListSession::historyChanged);
        list->m_quickConnectHistoryChanged.add(this, &ListSession::quickConnectHistoryChanged);
        list->m_sshServersChanged.add(this, &ListSession::sshServersChanged);
        list->m_rdGatewaysChanged.add(this, &ListSession::rdGatewaysChanged);
        list->m_commonCredentialsChanged.add(this, &ListSession::commonCredentialsChanged);
        list->m_storageError.add(this, &ListSession::storageError);
        list->m_cloudListChanged.add(this, &ListSession::cloudListChanged);
        m_view->m_viewsRebuilt.add(this, &ListSession::viewsRebuilt);
        m_view->m_viewChanged.add(this, &ListSession::viewChanged);
        m_view->m_viewScannerStarted.add(this, &ListSession::viewScannerStarted);
        m_view->m_viewScannerFinished.add(this, &ListSession::viewScannerFinished);
        // A list may have no cloud scanner, and then there are no chat events to listen to. It is
        // looked up once, here, so the scanner has to exist before the session is made.
        if (ZVNetScannerInet* cloud = list->inetScanner()) {
            cloud->onChatMessage.add(this, &ListSession::chatPacket);
            cloud->onChatStateChanged.add(this, &ListSession::chatState);
        }
    }

    // Undoes the constructor. serverListRun calls it before its final list->stop(), so events of
    // that last stop are not printed. No command may be handled afterwards: m_view is null by
    // then, and the view command uses it without a test.
    void close()
    {
        if (ZVNetScannerInet* cloud = m_list->inetScanner()) {
            cloud->onChatMessage.removeTarget(this);
            cloud->onChatStateChanged.removeTarget(this);
        }
        m_view->m_viewsRebuilt.removeTarget(this);
        m_view->m_viewChanged.removeTarget(this);
        m_view->m_viewScannerStarted.removeTarget(this);
        m_view->m_viewScannerFinished.removeTarget(this);
        // The view is let go only after its handlers are removed, and while m_list still holds the
        // list it was made on.
        m_view = nullptr;
        // From here on the list's own events are released, in the order in which the constructor
        // added them.
        ZVServerList* list = m_list;
        list->m_serversChanged.removeTarget(this);
        list->m_scannerServersChanged.removeTarget(this);
        list->m_scannerStarted.removeTarget(this);
        list->m_scannerFinished.removeTarget(this);
        list->m_optionsChanged.removeTarget(this);
        list->m_historyChanged.removeTarget(this);
        list->m_quickConnectHistoryChanged.removeTarget(this);
        list->m_sshServersChanged.removeTarget(this);
        list->m_rdGatewaysChanged.removeTarget(this);
        list->m_commonCredentialsChanged.removeTarget(this);
        list->m_storageError.removeTarget(this);
        list->m_cloudListChanged.removeTarget(this);
    }

    // Runs one command. The names tested here come first, then handleStorage, then handleCloud;
    // those two return true once they have answered, be it with an error. A storage command with
    // the wrong number of words is mostly not recognised there and falls through to the last line,
    // so "thumbnail" without a UID is answered with "unknown command thumbnail".
    void handle(const std::string& line)
    {
        std::string rest;
        const std::string command = firstWord(line, rest);
        if (command == "add")
            return add(rest);
        if (command == "set")
            return set(rest);
        if (command == "remove")
            return remove(rest);
        if (command == "categories")
            return categories(rest);
        if (command == "server")
            return server(rest);
        if (command == "unique-name")
            return uniqueName(rest);
        // The whole rest of the line is the name, blanks included, because it is not split into
        // words.
        if (command == "fsname") {
            NSmartPtr<NMutableDictionary> answer = NMutableDictionary::dictionary();
            answer->setObject(ZVServerList::fileSafeName(str(rest)), NSTR("name"));
            return printLine(answer);
        }
        if (command == "group")
            return group(rest);
        if (command == "groups")
            return groups();
        if (command == "servers")
            return servers(rest);
        if (command == "rescan")
            return rescan(rest);
        if (command == "wait")
            return wait(rest);
        if (command == "view")
            return view(rest);
        if (command == "empty-form")
            return emptyForm(rest);
        // Only the bare word is answered here, with the resolved history. "history add UID" and
        // "history clear" have a rest, go on to handleStorage and answer with the plain history.
        // The stale flag is required by the call but not reported.
        if (command == "history" && rest.empty()) {
            bool stale = false;
            return printLine(m_list->resolvedHistory(stale));
        }
        // Stops the list but not the session: further lines are still handled, and the run calls
        // stop once more at its end. Since the listeners are still in place, events raised by this
        // stop do show up in a trace.
        if (command == "stop") {
            m_list->stop();
            return printEmpty();
        }
        if (handleStorage(command, rest))
            return;
        if (handleCloud(command, rest))
            return;
        printError("unknown command " + command);
    }

private:
    // ---- events

    void event(const char* name, ZVNetScanner* scanner)
    {
        // Trace lines share standard output with the answers and may come before the answer of the
        // command that caused them. A reader can tell them by their "event" key.
        if (!m_trace)
            return;
        NSmartPtr<NMutableDictionary> line = NMutableDictionary::dictionary();
        line->setObject(NString::stringWithUTF8String(name), NSTR("event"));
        // The key is present in each event line from here, with null where the event concerns no
        // single scanner or the scanner has no uid.
        line->setObject(orNull(scanner != nullptr ? scanner->uid() : nullptr), NSTR("scanner"));
        printLine(line);
    }
    // The handlers from here on fit the signatures of the list's events onto event(). Arguments
    // other than the scanner are dropped, so a trace tells that something changed and a further
    // command has to ask what.
    void serversChanged(ZVServerList*) { event("serversChanged", nullptr); }
    void scannerServersChanged(ZVServerList*, ZVNetScanner* scanner) { event("scannerServersChanged", scanner); }
    void scannerStarted(ZVServerList*, ZVNetScanner* scanner) { event("scannerStarted", scanner); }
    // Besides tracing, this is what ends a wait command. The mark is therefore set before event(),
    // which returns early without --trace.
    void scannerFinished(ZVServerList*, ZVNetScanner* scanner)
    {
        // The marks are kept by uid text, the same text that rescan and wait take from the command
        // line. A scanner without a uid has no key and cannot be waited for.
        if (scanner->uid() != nullptr)
            m_finished[scanner->uid()->stdString()] = true;
        event("scannerFinished", scanner);
    }
    void optionsChanged(ZVServerList*, NDictionary*) { event("optionsChanged", nullptr); }
    void historyChanged(ZVServerList*, NArray*) { event("historyChanged", nullptr); }
    void quickConnectHistoryChanged(ZVServerList*) { event("quickConnectHistoryChanged", nullptr); }
    void sshServersChanged(ZVServerList*) { event("sshServersChanged", nullptr); }
    void rdGatewaysChanged(ZVServerList*) { event("rdGatewaysChanged", nullptr); }
    void commonCredentialsChanged(ZVServerList*) { event("commonCredentialsChanged", nullptr); }
    // The error code and its text are not printed, only the fact that an error was reported.
    void storageError(ZVServerList*, int64_t, NString*) { event("storageError", nullptr); }
    void cloudListChanged(ZVServerList*, bool) { event("cloudListChanged", nullptr); }
    void viewsRebuilt(ZVServerListView*) { event("viewsRebuilt", nullptr); }
    // The view's events name the scanner behind the view, so they can be matched with the list's
    // events for the same scanner.
    void viewChanged(ZVServerListView*, ZVNetScannerView* view) { event("viewChanged", view->scanner()); }
    void viewScannerStarted(ZVServerListView*, ZVNetScannerView* view) { event("viewScannerStarted", view->scanner()); }
    void viewScannerFinished(ZVServerListView*, ZVNetScannerView* view)
    {
        event("viewScannerFinished", view->scanner());
    }

    // ---- computers

    // KEY=VALUE pairs onto the computer; false names the first bad pair.
    bool applyPairs(RFBServerSettings* computer, const std::vector<std::string>& pairs, size_t first)
    {
        // The parameter first skips the words that are no pairs: add passes 3 for type, name and
        // address, set passes 1 for the uid. On a bad pair the error is already printed and the
        // pairs before it are already applied, so callers hand in an object that is not yet saved
        // and drop it when this returns false.
        for (size_t i = first; i < pairs.size(); ++i) {
            // The first "=" divides the pair, so "a=b=c" sets key "a" to "b=c". A word without "="
            // and a word that begins with it, which would have an empty key, are refused.
            const size_t equals = pairs[i].find('=');
            if (equals == std::string::npos || equals == 0) {
                printError("not KEY=VALUE: " + pairs[i]);
                return false;
            }
            computer->setValueForKey(valueOf(pairs[i].substr(equals + 1)), str(pairs[i].substr(0, equals)));
        }
        return true;
    }

    // Makes a computer, applies the optional pairs and saves it. Nothing reaches the list before
    // saveServer, so an unknown type or a bad pair leaves the list as it was. Name and address are
    // one word each.
    void add(const std::string& rest)
    {
        std::vector<std::string> items = words(rest);
        if (items.size() < 3)
            return printError("add TYPE NAME ADDRESS [KEY=VALUE...]");
        NSmartPtr<RFBServerSettings> computer = RFBServerSettings::createForConnectionType(
            connectionTypeOf(items[0]), str(items[1]), str(items[2]), m_list->serverStorage()->cloudKeychain());
        if (computer == nullptr)
            return printError("no computer of type " + items[0]);
        if (!applyPairs(computer, items, 3))
            return;
        // A uid that is already there by now is kept; a new one is made only when none is set. It
        // has to exist before the save, and the answer reports it so that later commands can name
        // the computer.
        if (computer->serverUid() == nullptr)
            computer->generateServerUid();
        // Saving and telling the groups are two steps: saveServer returns what it touched, and
        // notifyGroupsChanged is then given that set. The same set is printed, sorted, as
        // "touched".
        NSmartPtr<NMutableSet> touched = m_list->saveServer(computer);
        m_list->notifyGroupsChanged(touched, true);
        NSmartPtr<NMutableDictionary> answer = NMutableDictionary::dictionary();
        answer->setObject(computer->serverUid(), NSTR("uid"));
        answer->setObject(sortedTexts(touched), NSTR("touched"));
        printLine(answer);
    }

    // Changes a stored computer by its uid. The pairs go onto the result of copySettings and come
    // back to the list through saveServer, so a bad pair stops the command before anything is
    // saved.
    void set(const std::string& rest)
    {
        std::vector<std::string> items = words(rest);
        if (items.size() < 2)
            return printError("set UID KEY=VALUE...");
        NSmartPtr<RFBServerSettings> copy
            = RFBServerSettings::copySettings(m_list->storedServerByUid(str(items[0])).get());
        if (copy == nullptr)
            return printError("no computer " + items[0]);
        if (!applyPairs(copy, items, 1))
            return;
        // The same two steps as in add: save first, then pass the touched set on to the
        // notification.
        NSmartPtr<NMutableSet> touched = m_list->saveServer(copy);
        m_list->notifyGroupsChanged(touched, true);
        NSmartPtr<NMutableDictionary> answer = NMutableDictionary::dictionary();
        answer->setObject(sortedTexts(touched), NSTR("touched"));
        printLine(answer);
    }

    // Passes all uids in a single call rather than one call for each. The answer is {} in any
    // case, so a uid that the list does not know is not reported; use server to see whether a
    // computer is gone.
    void remove(const std::string& rest)
    {
        std::vector<std::string> uids = words(rest);
        if (uids.empty())
            return printError("remove UID...");
        NSmartPtr<NMutableArray> array = NMutableArray::array();
        for (const std::string& uid : uids)
            array->addObject(str(uid));
        m_list->removeServers(array);
        printEmpty();
    }

    // Sets the groups of one computer from a list without blanks, such as "G1,G2".
    void categories(const std::string& rest)
    {
        std::vector<std::string> items = words(rest);
        if (items.size() != 2)
            return printError("categories UID G,G|-");
        // Stays null for "-", which is a different argument from an empty array: "," alone has
        // only empty parts and passes an array without elements.
        NSmartPtr<NMutableArray> groups;
        if (items[1] != "-") {
            groups = NMutableArray::array();
            size_t start = 0;
            // With "a,b" the first pass finds the comma at 1, takes "a" and sets start to 2; the
            // second finds none, takes "b" and leaves. The test is <= because a trailing comma
            // sets start to the length of the text, where substr is still valid and gives an empty
            // part, which is skipped.
            while (start <= items[1].size()) {
                const size_t comma = items[1].find(',', start);
                const std::string uid
                    = items[1].substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                if (!uid.empty())
                    groups->addObject(str(uid));
                if (comma == std::string::npos)
                    break;
                start = comma + 1;
            }
        }
        m_list->setServerCategories(groups, str(items[0]), true);
        printEmpty();
    }

    // Prints the stored values of one computer without its secrets. The whole rest is the uid, so
    // it may hold blanks and needs no "+".
    void server(const std::string& rest)
    {
        auto* computer = queryInterfaceAs<RFBServerSettings>(m_list->storedServerByUid(str(rest)).get());
        // An unknown uid is answered with null, not with an error, so a script can test that a
        // computer is absent.
        if (computer == nullptr)
            return printLine(NNull::null());
        // The keys are removed from a new dictionary made from the settings, so the computer in
        // the list keeps its secrets.
        NSmartPtr<NMutableDictionary> values = nMake<NMutableDictionary>(computer->settingsDictionary());
        // The computer itself names its secret keys. A setting that holds a secret must be listed
        // there or this command would print it.
        NSmartPtr<NArray> secrets = computer->secretKeys();
        for (uint64_t i = 0; secrets != nullptr && i < secrets->count(); ++i)
            values->removeObjectForKey(secrets->rawObjectAtIndex(i));
        // What a scan found is left out here; the servers command prints a short form of it.
        values->removeObjectForKey(NSTR("scannedServerInfo"));
        values->removeObjectForKey(NSTR("scannedServerInfoConnection"));
        printLine(values);
    }

    // Asks for a free name without saving anything. The name is one word here, and the optional
    // uid is handed on as the second argument, or null.
    void uniqueName(const std::string& rest)
    {
        std::vector<std::string> items = words(rest);
        if (items.empty() || items.size() > 2)
            return printError("unique-name NAME [UID]");
        NSmartPtr<NMutableDictionary> answer = NMutableDictionary::dictionary();
        // The string made for the uid is a temporary that lives until the end of this whole
        // statement, so the raw pointer taken from it is valid during the call.
        answer->setObject(
            m_list->uniqueServerName(str(items[0]), items.size() > 1 ? str(items[1]).get() : nullptr), NSTR("name"));
        printLine(answer);
    }

    // ---- groups

    void group(const std::string& line)
    {
        // The first word picks the action and the number of the remaining words must fit. Anything
        // else, an unknown action included, reaches the usage line at the end.
        std::string rest;
        const std::string command = firstWord(line, rest);
        std::vector<std::string> items = words(rest);
        if (command == "add" && items.size() == 1) {
            // The uid is read from the scanner only after it has joined the list, and the answer
            // carries it for the later group commands.
            NSmartPtr<ZVNetScannerStored> scanner = ZVNetScannerStored::create(nullptr, str(items[0]), m_list);
            m_list->addScanners(NArray::arrayWithObject(scanner));
            NSmartPtr<NMutableDictionary> answer = NMutableDictionary::dictionary();
            answer->setObject(scanner->uid(), NSTR("uid"));
            return printLine(answer);
        }
        if (command == "rename" && items.size() == 2) {
            NSmartPtr<ZVNetScannerStored> scanner = m_list->storedScannerByUid(str(items[0]));
            // The group of all computers cannot be renamed and gets the same error as an unknown
            // uid.
            if (scanner == nullptr || scanner->isAllServers())
                return printError("no group " + items[0]);
            // The new name is set on a copy, which then takes the place of the old scanner, so the
            // list learns of the change through replaceScanner. The copy must keep the type, hence
            // the conversion back.
            NSmartPtr<ZVNetScannerStored> copy = scanner->copy().as<ZVNetScannerStored>();
            copy->setValueForKey(str(items[1]), NSTR("kNetScannerStoredCategoryName"));
            m_list->replaceScanner(copy);
            return printEmpty();
        }
        if (command == "move" && items.size() == 2) {
            int64_t from = 0;
            int64_t to = 0;
            // The highest position, counted from 0. With four groups it is 3 and both numbers must
            // be from 1 to 3. With only the all-computers group it is 0, no number fits 1 to 0 and
            // each move is refused. The count is made signed before the subtraction, so that an
            // empty list would give -1 and not a huge number.
            const int64_t last = int64_t(m_list->storedScanners()->count()) - 1;
            // The all-computers group stays first.
            if (!zvtool::parseInteger(items[0], 1, last, from) || !zvtool::parseInteger(items[1], 1, last, to))
                return printError("group move FROM TO: positions 1 to " + std::to_string(last));
            m_list->moveCategory(uint64_t(from), uint64_t(to));
            return printEmpty();
        }
        if (command == "remove" && items.size() == 1) {
            NSmartPtr<ZVNetScannerStored> scanner = m_list->storedScannerByUid(str(items[0]));
            // An unknown group and one that may not be removed give the same error; the test comes
            // before the call, so removeCategory gets only a removable group.
            if (scanner == nullptr || !scanner->isRemovable())
                return printError("no removable group " + items[0]);
            m_list->removeCategory(scanner);
            return printEmpty();
        }
        // Works like unique-name, but for group names: it only asks and changes nothing.
        if (command == "unique" && (items.size() == 1 || items.size() == 2)) {
            NSmartPtr<NMutableDictionary> answer = NMutableDictionary::dictionary();
            answer->setObject(
                m_list->uniqueCategoryName(str(items[0]), items.size() > 1 ? str(items[1]).get() : nullptr),
                NSTR("name"));
            return printLine(answer);
        }
        printError("group add NAME | rename UID NAME | move FROM TO | remove UID | unique NAME [UID]");
    }

    // Prints the groups in the list's own order. The index in the array, counted from 0, is the
    // position that group move takes.
    void groups()
    {
        NSmartPtr<NMutableArray> out = NMutableArray::array();
        NMutableArray* scanners = m_list->storedScanners();
        for (uint64_t i = 0; i < scanners->count(); ++i) {
            auto* scanner = queryInterfaceAs<ZVNetScannerStored>(scanners->rawObjectAtIndex(i));
            NSmartPtr<NMutableDictionary> entry = NMutableDictionary::dictionary();
            entry->setObject(scanner->uid(), NSTR("uid"));
            entry->setObject(orNull(scanner->name()), NSTR("name"));
            out->addObject(entry);
        }
        printLine(out);
    }

    // ---- scanners

    NSmartPtr<ZVNetScanner> scanner(const std::string& uid)
    {
        // Finds a scanner and prints the error itself when there is none. Callers must then return
        // without a word, or the command would have two answers.
        NSmartPtr<ZVNetScanner> found = m_list->scannerByUid(str(uid));
        if (found == nullptr)
            printError("no scanner " + uid);
        return found;
    }

    // A short form of what a scan knows of a computer. A null record gives null, which keeps a
    // computer without any scan result apart from one whose result has no host or connections.
    static NSmartPtr<NObject> scannedRecord(ZVServerInfo* info)
    {
        if (info == nullptr)
            return NNull::null();
        NSmartPtr<NMutableDictionary> out = NMutableDictionary::dictionary();
        out->setObject(orNull(info->host()), NSTR("host"));
        // Both the address and its text may be missing. The text is a temporary, valid until the
        // end of the statement, and orNull takes hold of it before that.
        out->setObject(
            orNull(info->address() != nullptr ? info->address()->stringValue().get() : nullptr), NSTR("address"));
        NSmartPtr<NMutableArray> labels = NMutableArray::array();
        for (uint64_t i = 0; i < info->connections()->count(); ++i) {
            auto* connection = static_cast<ZVServerInfoConnection*>(info->connections()->rawObjectAtIndex(i));
            labels->addObject(orNull(connection->label()));
        }
        out->setObject(labels, NSTR("connections"));
        return out;
    }

    // Lists the computers a scanner holds at this moment, without starting a scan. The whole rest
    // is the scanner's uid.
    void servers(const std::string& rest)
    {
        NSmartPtr<ZVNetScanner> found = scanner(rest);
        if (found == nullptr)
            return;
        NSmartPtr<NArray> computers = found->servers();
        NSmartPtr<NMutableArray> out = NMutableArray::array();
        // A scanner that returns no array is answered like one with an empty array, with [].
        for (uint64_t i = 0; computers != nullptr && i < computers->count(); ++i) {
            auto* computer = queryInterfaceAs<ZVCommonSettings>(computers->rawObjectAtIndex(i));
            NSmartPtr<ZVServerInfo> info = computer->scannedServerInfo();
            NSmartPtr<NMutableDictionary> entry = NMutableDictionary::dictionary();
            entry->setObject(orNull(computer->serverUid()), NSTR("uid"));
            entry->setObject(orNull(computer->name()), NSTR("name"));
            // False stands both for a computer found offline and for one without a scan record;
            // "scanned" is null in the second case.
            entry->setObject(NNumber::numberWithBool(info != nullptr && info->isOnline()), NSTR("online"));
            entry->setObject(scannedRecord(info), NSTR("scanned"));
            out->addObject(entry);
        }
        printLine(out);
    }

    // A scan reaches the computers' own networks: only loopback from the machine's namespace.
    static bool mayScan(ZVNetScanner* scanner)
    {
        // In a private network namespace a scan cannot reach the machine's own networks, so the
        // hosts need no look.
        if (netscantool::inPrivateNetworkNamespace())
            return true;
        auto* group = queryInterfaceAs<ZVNetScannerStored>(scanner);
        // Only a stored group can list the hosts it would probe. Other scanners look for computers
        // themselves, so outside the namespace they are refused.
        if (group == nullptr)
            return false;
        // One host outside loopback is enough to refuse the whole group. A group without hosts
        // passes, since there is nothing to probe.
        NSmartPtr<NMutableArray> hosts = group->probedHosts();
        for (uint64_t i = 0; i < hosts->count(); ++i) {
            NSmartPtr<NSocketAddress> address
                = static_cast<NNetScannerServer*>(hosts->rawObjectAtIndex(i))->firstAddress();
            // A host without an address cannot be shown to be loopback and counts as a reason to
            // refuse.
            if (address == nullptr || !netscantool::isLoopbackTarget(address))
                return false;
        }
        return true;
    }

    // Starts a scan and answers at once; the wait command then follows it to its end.
    void rescan(const std::string& rest)
    {
        NSmartPtr<ZVNetScanner> found = scanner(rest);
        if (found == nullptr)
            return;
        if (!mayScan(found))
            return printError("scanning needs a private network namespace");
        // The mark of an earlier scan is cleared before the new one starts. Left as it was, wait
        // would return at once with the old result; cleared after the call, it could wipe out a
        // finish reported during rescan() and wait would run to its deadline.
        m_finished[rest] = false;
        found->rescan();
        printEmpty();
    }

    // Runs the main loop until the scanner has finished or the time, 0 to 600 seconds, is over. A
    // scan that finished earlier and was not started again through rescan answers at once.
    void wait(const std::string& rest)
    {
        std::vector<std::string> items = words(rest);
        double seconds = 0;
        if (items.size() != 2 || !zvtool::parseDouble(items[1], 0, 600, seconds))
            return printError("wait SCANNER SECONDS");
        // A mistyped uid is reported here; without the test it would sit out the full time, as no
        // such scanner can finish.
        if (scanner(items[0]) == nullptr)
            return;
        NSmartPtr<NRunLoop> loop = NMainThreadLoop::mainRunLoop();
        // The steady clock is used so that a change of the system time neither shortens nor
        // stretches the wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        // Running the loop lets its pending work, and with it scannerFinished, happen during the
        // wait. Slices of 0.05 seconds bound how late a finish is noticed. With 0 seconds the loop
        // does not run and the answer is the present state. Indexing the map adds a false entry
        // for a scanner not seen before.
        while (!m_finished[items[0]] && std::chrono::steady_clock::now() < deadline)
            (void)loop->runForInterval(0.05);
        NSmartPtr<NMutableDictionary> answer = NMutableDictionary::dictionary();
        // Running out of time is no error: the answer is then "finished": false.
        answer->setObject(NNumber::numberWithBool(m_finished[items[0]]), NSTR("finished"));
        printLine(answer);
    }

    // ---- views

    void view(const std::string& line)
    {
        // "sort" and "filter" are matched before anything else; any other line is taken as a
        // scanner whose view is printed. Sorting and filter are set on the one view object of the
        // session and stay in force for later view commands.
        std::string rest;
        const std::string command = firstWord(line, rest);
        if (command == "sort") {
            std::vector<std::string> items = words(rest);
            int64_t key = 0;
            // The key is a plain number that fits 32 bits. The only second word allowed is "desc",
            // so below the mere presence of two words means descending order.
            if (items.empty() || items.size() > 2 || !zvtool::parseInteger(items[0], 0, UINT32_MAX, key)
                || (items.size() == 2 && items[1] != "desc"))
                return printError("view sort KEY [desc]");
            m_view->setSorting(uint32_t(key), items.size() == 2);
            return printEmpty();
        }
        if (command == "filter") {
            // The filter is the whole rest of the line, so it may hold blanks.
            m_view->setFilter(str(rest));
            return printEmpty();
        }
        // The full line is used here, not its first word, so a scanner uid with blanks works.
        NSmartPtr<ZVNetScanner> found = scanner(line);
        if (found == nullptr)
            return;
        ZVNetScannerView* view = m_view->viewForScanner(found);
        if (view == nullptr)
            return printError("no view of " + line);
        // The uids come in the order of the view's items, so the answer shows the effect of
        // sorting and filter.
        NSmartPtr<NMutableArray> uids = NMutableArray::array();
        for (uint64_t i = 0; i < view->items()->count(); ++i)
            uids->addObject(orNull(static_cast<ZVCommonSettings*>(view->items()->rawObjectAtIndex(i))->serverUid()));
        printLine(uids);
    }

    // Asks a scanner what it would show in place of an empty list. From "empty-form X 3 my mac"
    // the uid is "X", the count 3 and the text "my mac"; the text comes last because it may hold
    // blanks.
    void emptyForm(const std::string& line)
    {
        std::string rest;
        const std::string uid = firstWord(line, rest);
        std::string text;
        const std::string countText = firstWord(rest, text);
        uint64_t count = 0;
        if (!zvtool::parseUnsigned(countText, UINT64_MAX, count))
            return printError("empty-form SCANNER COUNT [TEXT]");
        NSmartPtr<ZVNetScanner> found = scanner(uid);
        if (found == nullptr)
            return;
        // A scanner may have no form for this state; the answer then has null for both kind and
        // message.
        NSmartPtr<ZVNetScannerForm> form = found->emptyStateForm(str(text), count);
        NSmartPtr<NMutableDictionary> answer = NMutableDictionary::dictionary();
        answer->setObject(orNull(form != nullptr ? form->kind() : nullptr), NSTR("kind"));
        answer->setObject(orNull(form != nullptr ? form->message() : nullptr), NSTR("message"));
        printLine(answer);
    }

    // ---- the storage, cloud computers' settings, histories, import and shared items

    // A uid on a command line writes its blanks as "+".
    static NSmartPtr<NString> uidArgument(std::string text)
    {
        // Needed because words() would cut a uid at its blanks: "A+B" on the line becomes "A B". A
        // uid that really holds a plus sign cannot be written this way. Commands that do not call
        // this, such as set and remove, take their uid as it is typed.
        std::replace(text.begin(), text.end(), '+', ' ');
        return str(text);
    }

    // The answer of the saves that go through handleStorage. Unlike add and set, those commands do
    // not call notifyGroupsChanged.
    void printTouched(const NSet* touched)
    {
        NSmartPtr<NMutableDictionary> answer = NMutableDictionary::dictionary();
        answer->setObject(sortedTexts(touched), NSTR("touched"));
        printLine(answer);
    }

    // Passes the list's result code on as a number and does not judge it: a code for a failure is
    // still a normal answer with "result", not an error line.
    void printResult(int32_t result)
    {
        NSmartPtr<NMutableDictionary> answer = NMutableDictionary::dictionary();
        answer->setObject(NNumber::numberWithInt(result), NSTR("result"));
        printLine(answer);
    }

    // The stored values without the secrets.
    static NSmartPtr<NObject> settingsValues(RFBServerSettings* settings)
    {
        // No settings are answered with null. Otherwise the same keys are taken out as in the
        // server command, again from a new dictionary, so the settings themselves keep their
        // secrets.
        if (settings == nullptr)
            return NNull::null();
        NSmartPtr<NMutableDictionary> values = nMake<NMutableDictionary>(settings->settingsDictionary());
        NSmartPtr<NArray> secrets = settings->secretKeys();
        for (uint64_t i = 0; secrets != nullptr && i < secrets->count(); ++i)
            values->removeObjectForKey(secrets->rawObjectAtIndex(i));
        values->removeObjectForKey(NSTR("scannedServerInfo"));
        values->removeObjectForKey(NSTR("scannedServerInfoConnection"));
        return values;
    }

    // The stored subsetting or, without one, the one the list would make for that connection.
    NSmartPtr<RFBServerSettings> subsettingFor(const NString* uid)
    {
        // Looks for stored settings first and makes some only when there are none. Those made here
        // are not in the storage until the caller saves them.
        if (NSmartPtr<RFBServerSettings> found = m_list->settingsForSubsettingUid(uid))
            return found;
        NSmartPtr<NString> machine;
        NSmartPtr<ZVServerInfoConnection> connection;
        // A result other than 0 means that the uid could not be split into machine and connection,
        // so there is nothing to make settings for and the caller gets null.
        if (ZVServerList::parseSubsettingUid(uid, machine, connection) != 0)
            return nullptr;
        return m_list->subsettingForConnection(machine, connection);
    }

    // Calls the handlers of the storage by hand, as if a file, the keychain or the file storage
    // had reported something, so a script can play such events in any order. False means a wrong
    // form, for which handleStorage prints the usage; true means that an answer is already out.
    bool storageEvent(const std::string& rest)
    {
        std::string argument;
        const std::string kind = firstWord(rest, argument);
        ZVServerStorage* storage = m_list->serverStorage();
        // Returns true although nothing was done: the error is printed, and false would add the
        // usage line as a second answer.
        if (storage == nullptr) {
            printError("no storage");
            return true;
        }
        NCloudFileStorage* files = storage->fileStorage();
        if (kind == "item-changed" && !argument.empty()) {
            storage->onItemChanged(files, str(argument));
        } else if (kind == "item-removed" && !argument.empty()) {
            storage->onItemRemoved(files, str(argument));
        } else if (kind == "keychain") {
            // Text that is no JSON array ends as null here and leads to the usage line.
            NSmartPtr<NArray> items = NJSON::objectFromString(str(argument)).as<NArray>();
            if (items == nullptr)
                return false;
            storage->onKeychainItemChanged(storage->cloudKeychain(), items);
        } else if (kind == "state") {
            int64_t state = 0;
            if (!zvtool::parseInteger(argument, 0, 3, state))
                return false;
            // The state goes straight to the listeners; no handler of the storage is called for
            // it, unlike for the other kinds.
            storage->fileStorageStateListeners.invokeAll(storage, int32_t(state));
        } else if (kind == "error") {
            std::string message;
            // The message is the rest after the code, so it may hold blanks or be missing.
            const std::string code = firstWord(argument, message);
            int64_t value = 0;
            if (!zvtool::parseInteger(code, INT32_MIN, INT32_MAX, value))
                return false;
            storage->onFileStorageError(files, int32_t(value), str(message));
        } else {
            return false;
        }
        printEmpty();
        return true;
    }

    // Answers the commands about stored items, returning true once a line has been printed and
    // false for a name or word count it does not know. Each branch must therefore print exactly
    // one answer before it returns true.
    bool handleStorage(const std::string& command, const std::string& rest)
    {
        std::vector<std::string> items = words(rest);
        if (command == "storage") {
            ZVServerStorage* storage = m_list->serverStorage();
            // The command also answers without a storage or a file storage: null for texts, 0 for
            // the kind and false for enabled.
            NCloudFileStorage* files = storage != nullptr ? storage->fileStorage() : nullptr;
            NSmartPtr<NMutableDictionary> answer = NMutableDictionary::dictionary();
            answer->setObject(orNull(storage != nullptr ? storage->names().subfolder.get() : nullptr), NSTR("cloudId"));
            answer->setObject(NNumber::numberWithUnsignedInt(files != nullptr ? files->kind() : 0), NSTR("kind"));
            answer->setObject(NNumber::numberWithBool(files != nullptr && files->isEnabled()), NSTR("enabled"));
            NSmartPtr<NString> folder = storage != nullptr ? storage->itemsFolderPath() : nullptr;
            NSmartPtr<NObject> relative = NNull::null();
            if (folder != nullptr) {
                std::error_code error;
                // The folder is given relative to the storage root, so the answer is the same
                // wherever the root lies. With the error argument a failure gives an empty path
                // and no exception.
                relative = str(
                    std::filesystem::relative(folder->stdString(), m_list->storageRoot()->stdString(), error).string());
            }
            answer->setObject(relative, NSTR("folder"));
            printLine(answer);
            return true;
        }
        if (command == "event") {
            // storageEvent prints its own answer on success, so only its false needs a line here.
            if (!storageEvent(rest))
                printError(
                    "event item-changed FILE | item-removed FILE | keychain JSON | state N | error CODE MESSAGE");
            return true;
        }
        if (command == "subsetting-uid" && items.size() == 1) {
            NSmartPtr<NString> machine;
            NSmartPtr<ZVServerInfoConnection> connection;
            // A uid that cannot be split is answered with null rather than an error, so scripts
            // can probe odd uids.
            if (ZVServerList::parseSubsettingUid(uidArgument(items[0]), machine, connection) != 0) {
                printLine(NNull::null());
                return true;
            }
            NSmartPtr<NMutableDictionary> answer = NMutableDictionary::dictionary();
            answer->setObject(orNull(machine), NSTR("machine"));
            answer->setObject(connection->connectionType(), NSTR("type"));
            answer->setObject(NNumber::numberWithInt64(connection->port()), NSTR("port"));
            printLine(answer);
            return true;
        }
        if (command == "subsetting" && items.size() == 1) {
            // Shows only what is stored. A connection without stored settings gives null here,
            // even where save-subsetting would make new ones.
            printLine(settingsValues(m_list->settingsForSubsettingUid(uidArgument(items[0]))));
            return true;
        }
        if (command == "save-subsetting" && !items.empty()) {
            // May return settings made just now, so this command both creates the first subsetting
            // of a connection and changes an existing one. Without pairs it saves the settings as
            // they are.
            NSmartPtr<RFBServerSettings> found = subsettingFor(uidArgument(items[0]));
            NSmartPtr<RFBServerSettings> copy = RFBServerSettings::copySettings(found.get());
            if (copy == nullptr) {
                printError("no subsetting " + items[0]);
                return true;
            }
            // A bad pair was already reported by applyPairs; nothing is saved or printed then.
            if (applyPairs(copy, items, 1))
                printTouched(m_list->saveServer(copy));
            return true;
        }
        if (command == "remove-subsetting" && items.size() == 1) {
            m_list->removeSubsetting(uidArgument(items[0]));
            printEmpty();
            return true;
        }
        if (command == "thumbnail-save" && items.size() == 2) {
            NSmartPtr<NString> uid = uidArgument(items[0]);
            // The uid may name a computer or a subsetting: the computer is tried first, and for a
            // subsetting without stored settings the ones made for it serve.
            NSmartPtr<ZVCommonSettings> settings = m_list->findServerByUid(uid);
            if (settings == nullptr)
                settings = subsettingFor(uid).get();
            NSmartPtr<NData> png = NData::dataWithContentsOfFile(str(items[1]));
            // An unknown uid and an unreadable file give the same usage line. The file name is a
            // single word and cannot hold blanks.
            if (settings == nullptr || png == nullptr) {
                printError("thumbnail-save UID PNGFILE");
                return true;
            }
            m_list->saveThumbnail(png, settings);
            printEmpty();
            return true;
        }
        if (command == "thumbnail" && items.size() == 1) {
            NSmartPtr<NData> png = m_list->thumbnailForServerUid(uidArgument(items[0]));
            NSmartPtr<NMutableDictionary> answer = NMutableDictionary::dictionary();
            // Only the size of the picture is printed, or null when there is none.
            answer->setObject(png != nullptr ? NSmartPtr<NObject>(NNumber::numberWithUnsignedInt64(png->length()))
                                             : NSmartPtr<NObject>(NNull::null()),
                NSTR("bytes"));
            printLine(answer);
            return true;
        }
        // Both accepted forms have at least one word, which is why items[0] can be read below
        // without a test. The answer shows the history after the change.
        if (command == "history" && ((items.size() == 2 && items[0] == "add") || rest == "clear")) {
            if (items[0] == "add")
                m_list->addToHistory(uidArgument(items[1]));
            else
                m_list->clearHistory();
            NSmartPtr<NMutableDictionary> answer = NMutableDictionary::dictionary();
            answer->setObject(m_list->history(), NSTR("history"));
            printLine(answer);
            return true;
        }
        // Without words it only shows the quick connect history; with "add ID" it adds first and
        // then shows it. The ID is taken as typed, without turning "+" into a blank.
        if (command == "qc" && (items.empty() || (items.size() == 2 && items[0] == "add"))) {
            if (!items.empty())
                m_list->addQuickConnectHistory(str(items[1]));
            NSmartPtr<NMutableDictionary> answer = NMutableDictionary::dictionary();
            answer->setObject(m_list->quickConnectHistory(), NSTR("qc"));
            printLine(answer);
            return true;
        }
        // Changes the settings kept for a cloud computer, which is found by its machine uid. The
        // changes go onto a copy, so a bad pair returns before the save.
        if (command == "save-cloud" && !items.empty()) {
            NSmartPtr<ZVCloudSettings> entry = m_list->cloudServerByMachineUid(str(items[0]));
            NSmartPtr<ZVCloudSettings> copy = entry != nullptr ? entry->copy().as<ZVCloudSettings>() : nullptr;
            if (copy == nullptr) {
                printError("no cloud computer " + items[0]);
                return true;
            }
            // The same division at the first "=" and the same message as in applyPairs, starting
            // after the machine uid.
            for (size_t i = 1; i < items.size(); ++i) {
                const size_t equals = items[i].find('=');
                if (equals == std::string::npos || equals == 0) {
                    printError("not KEY=VALUE: " + items[i]);
                    return true;
                }
                copy->setValueForKey(valueOf(items[i].substr(equals + 1)), str(items[i].substr(0, equals)));
            }
            printTouched(m_list->saveServer(copy));
            return true;
        }
        // Only asks; import is the command that does the work.
        if (command == "needs-import") {
            NSmartPtr<NMutableDictionary> answer = NMutableDictionary::dictionary();
            answer->setObject(NNumber::numberWithBool(m_list->needsLocalStorageImport()), NSTR("needs"));
            printLine(answer);
            return true;
        }
        if (command == "import") {
            NSmartPtr<ZVStorageImportStats> stats;
            // The statistics may stay null, and then all counts are printed as 0. The result code
            // is what tells such a run from an import that found nothing.
            const int32_t result = m_list->importLocalStorage(stats);
            NSmartPtr<NMutableDictionary> answer = NMutableDictionary::dictionary();
            answer->setObject(NNumber::numberWithInt(result), NSTR("result"));
            const std::pair<const char*, int64_t> counts[] = { { "computers", stats ? stats->computers : 0 },
                { "sshServers", stats ? stats->sshServers : 0 }, { "rdGateways", stats ? stats->rdGateways : 0 },
                { "commonCredentials", stats ? stats->commonCredentials : 0 }, { "groups", stats ? stats->groups : 0 },
                { "cloudComputerSettings", stats ? stats->cloudComputerSettings : 0 } };
            // The loop keeps the keys the same in each answer, whether or not statistics came
            // back.
            for (const auto& [key, count] : counts)
                answer->setObject(NNumber::numberWithInt64(count), NString::stringWithUTF8String(key));
            printLine(answer);
            return true;
        }
        // A second word is accepted only if it is "update". It is passed on as the flag of the
        // three removal calls, which differ only in the kind of item.
        if ((command == "remove-ssh" || command == "remove-rdg" || command == "remove-cred")
            && (items.size() == 1 || (items.size() == 2 && items[1] == "update"))) {
            const bool update = items.size() == 2;
            NSmartPtr<NString> uid = uidArgument(items[0]);
            const int32_t result = command == "remove-ssh" ? m_list->removeSSHServer(uid, update)
                : command == "remove-rdg"                  ? m_list->removeRDGateway(uid, update)
                                                           : m_list->removeCommonCredential(uid, update);
            printResult(result);
            return true;
        }
        if (command == "using" && items.size() == 2) {
            NSmartPtr<NString> uid = uidArgument(items[1]);
            // Lists the computers that refer to a shared item, which is worth asking before it is
            // removed. An unknown kind leaves the pointer null and gets the usage line, while an
            // item that nobody uses gives an empty array.
            NSmartPtr<NMutableArray> users = items[0] == "ssh" ? m_list->serversUsingSSHServer(uid)
                : items[0] == "rdg"                            ? m_list->serversUsingRDGateway(uid)
                : items[0] == "cred"                           ? m_list->serversUsingCommonCredential(uid)
                                                               : nullptr;
            if (users == nullptr) {
                printError("using ssh|rdg|cred UID");
                return true;
            }
            NSmartPtr<NMutableArray> uids = NMutableArray::array();
            for (uint64_t i = 0; i < users->count(); ++i)
                uids->addObject(orNull(static_cast<ZVCommonSettings*>(users->rawObjectAtIndex(i))->serverUid()));
            printLine(uids);
            return true;
        }
        if (command == "reset-passwords") {
            m_list->logoutClearingPasswords();
            printEmpty();
            return true;
        }
        // User and password are received because the call needs somewhere to put them, but only
        // the result code is printed. An unknown uid gives -1 without a call.
        if (command == "system-vnc" && items.size() == 1) {
            NSmartPtr<NString> uid = uidArgument(items[0]);
            NSmartPtr<ZVCommonSettings> settings = m_list->findServerByUid(uid);
            NSmartPtr<NString> user;
            NSmartPtr<NString> password;
            printResult(settings != nullptr ? m_list->systemVNCCredentials(settings, user, password) : -1);
            return true;
        }
        return false;
    }

    // ---- the cloud account

    bool handleCloud(const std::string& command, const std::string& rest)
    {
        // The commands are ordered by what they need: the sign-in ones a gateway connection,
        // auth-item only the keychain, and all after the null test below the cloud scanner. Either
        // object may be missing.
        ZVNetScannerInet* cloud = m_list->inetScanner();
        ZVGSConnection* gateway = m_list->gsConnection();
        if (command == "signin-token" || command == "signin-login" || command == "logout") {
            if (gateway == nullptr) {
                printError("no gateway connection");
                return true;
            }
            std::vector<std::string> items = words(rest);
            if (command == "signin-token") {
                if (items.empty() || items.size() > 2) {
                    printError("signin-token ACCESS [REFRESH]");
                    return true;
                }
                // Without a second word the refresh token is passed as null. The tokens are set
                // before connectCloud, so the connection starts with them.
                gateway->setTokens(str(items[0]), items.size() > 1 ? str(items[1]).get() : nullptr);
                m_list->connectCloud();
            } else if (command == "signin-login") {
                if (items.size() != 2) {
                    printError("signin-login LOGIN PASSWORD");
                    return true;
                }
                // The gateway gets the MD5 digest of the password as hex text, not the password
                // itself.
                gateway->setLogin(str(items[0]), NMD5::hexDigestOfString(str(items[1]), 0));
            } else {
                m_list->logout();
            }
            // Says only that the request was made. How the sign-in went is seen with wait-status.
            printEmpty();
            return true;
        }
        if (command == "auth-item") {
            printLine(authItem());
            return true;
        }
        if (cloud == nullptr) {
            // Without a cloud scanner its commands get a clear error instead of "unknown command".
            // rfind with position 0 tests whether the name starts with "cloud", which covers
            // cloud, cloud-remove, cloud-update and cloud-groups; a new command with another
            // beginning has to be added to this condition.
            if (command.rfind("cloud", 0) == 0 || command == "wait-status" || command == "urls" || command == "user"
                || command == "chat-send") {
                printError("no cloud scanner");
                return true;
            }
            return false;
        }
        if (command == "wait-status") {
            std::vector<std::string> items = words(rest);
            int64_t wanted = 0;
            double seconds = 0;
            if (items.size() != 2 || !zvtool::parseInteger(items[0], 0, 13, wanted)
                || !zvtool::parseDouble(items[1], 0, 600, seconds)) {
                printError("wait-status N SECONDS");
                return true;
            }
            // Replies arrive only while the main loop runs, so serveUntil runs it between the
            // tests. The lambda may capture by reference because it is not kept beyond the call.
            const bool reached = serveUntil([&] { return cloud->status() == uint32_t(wanted); }, seconds);
            NSmartPtr<NMutableDictionary> answer = NMutableDictionary::dictionary();
            answer->setObject(NNumber::numberWithUnsignedInt(cloud->status()), NSTR("status"));
            // The status is printed either way. A status reached in time adds its text, otherwise
            // "timeout": true stands in its place, so the caller also learns where the sign-in got
            // stuck.
            if (reached)
                answer->setObject(orNull(ZVNetScannerInet::statusText(cloud->status())), NSTR("text"));
            else
                answer->setObject(NNumber::trueNumber(), NSTR("timeout"));
            printLine(answer);
            return true;
        }
        if (command == "cloud") {
            printLine(cloudState(cloud));
            return true;
        }
        // Three changes to the account that end in the same answer, a result code. Input that
        // cannot be used returns earlier with an error, before the cloud is called.
        if (command == "cloud-remove" || command == "cloud-update" || command == "cloud-groups") {
            int32_t result = 0;
            if (command == "cloud-remove") {
                NSmartPtr<NMutableArray> uids = NMutableArray::array();
                for (const std::string& uid : words(rest))
                    uids->addObject(str(uid));
                result = cloud->removeMachines(uids);
            } else if (command == "cloud-groups") {
                // The whole rest is parsed, since JSON text may hold blanks.
                NSmartPtr<NObject> groups = NJSON::objectFromString(str(rest));
                if (queryInterfaceAs<NArray>(groups) == nullptr) {
                    printError("cloud-groups JSON-ARRAY");
                    return true;
                }
                result = cloud->updateUserGroups(queryInterfaceAs<NArray>(groups));
            } else {
                std::string fields;
                const std::string machine = firstWord(rest, fields);
                // These stay null unless their field is given, so updateMachine can tell a missing
                // field from an empty name. Text that is no JSON of the expected kind also ends as
                // null. A field given twice keeps its last value.
                NSmartPtr<NString> name;
                NSmartPtr<NArray> groups;
                NSmartPtr<NDictionary> info;
                // Each field runs to the next " KEY=" of the three, so names may hold blanks.
                std::string remaining = fields;
                // With "name=My Mac groups=[1]" equals is 4 and " groups=" is found at 11, so the
                // value is the 6 characters from 5, "My Mac", and remaining becomes "groups=[1]".
                // The next pass finds no further field and takes all the rest. A value that itself
                // contains one of the three markers, such as " info=", ends there.
                while (!remaining.empty()) {
                    const size_t equals = remaining.find('=');
                    if (equals == std::string::npos) {
                        printError("cloud-update MACHINE [name=TEXT] [groups=JSON] [info=JSON]");
                        return true;
                    }
                    const std::string key = remaining.substr(0, equals);
                    size_t end = std::string::npos;
                    // npos is the largest size_t, so a marker that is not found never wins the
                    // minimum, and end stays npos only if none of them follows.
                    for (const char* next : { " name=", " groups=", " info=" })
                        end = std::min(end, remaining.find(next, equals));
                    const std::string value
                        = remaining.substr(equals + 1, end == std::string::npos ? end : end - equals - 1);
                    // The one added skips the blank before the next key, so that the key compares
                    // equal below.
                    remaining = end == std::string::npos ? "" : remaining.substr(end + 1);
                    if (key == "name")
                        name = str(value);
                    else if (key == "groups")
                        groups = NJSON::objectFromString(str(value)).as<NArray>();
                    else if (key == "info")
                        info = NJSON::objectFromString(str(value)).as<NDictionary>();
                    else {
                        // Returns before updateMachine, so a mistyped field does not send the
                        // others.
                        printError("unknown field " + key);
                        return true;
                    }
                }
                result = cloud->updateMachine(str(machine), name, groups, info);
            }
            NSmartPtr<NMutableDictionary> answer = NMutableDictionary::dictionary();
            answer->setObject(NNumber::numberWithInt(result), NSTR("result"));
            printLine(answer);
            return true;
        }
        if (command == "urls") {
            // The optional JSON object is handed to all four addresses. It is null when nothing
            // was given or the text is no JSON object.
            NSmartPtr<NDictionary> extra
                = rest.empty() ? nullptr : NJSON::objectFromString(str(rest)).as<NDictionary>();
            NSmartPtr<NMutableDictionary> answer = NMutableDictionary::dictionary();
            answer->setObject(orNull(cloud->startPageURL(extra)), NSTR("start"));
            answer->setObject(orNull(cloud->hubURL(extra)), NSTR("hub"));
            answer->setObject(orNull(cloud->authURL(extra)), NSTR("auth"));
            // Machine and path are fixed sample values, enough to show how such an address is
            // built.
            answer->setObject(
                orNull(cloud->controlsURL(NSTR("M1"), NSTR("reports/overview"), extra)), NSTR("controls"));
            printLine(answer);
            return true;
        }
        if (command == "user") {
            NSmartPtr<NMutableDictionary> answer = NMutableDictionary::dictionary();
            answer->setObject(orNull(cloud->userDisplayName()), NSTR("displayName"));
            // Of the picture only the size is printed, or null when there is none.
            NSmartPtr<NData> image = cloud->userImage();
            answer->setObject(image != nullptr ? NSmartPtr<NObject>(NNumber::numberWithUnsignedInt64(image->length()))
                                               : NSmartPtr<NObject>(NNull::null()),
                NSTR("imageBytes"));
            printLine(answer);
            return true;
        }
        if (command == "chat-send") {
            // Text that is no JSON object becomes null and is handed on as such; the answer is
            // whatever code sendMessage returns. Incoming packets do not appear here but as
            // chatPacket lines of a trace.
            NSmartPtr<NDictionary> message = NJSON::objectFromString(str(rest)).as<NDictionary>();
            NSmartPtr<NMutableDictionary> answer = NMutableDictionary::dictionary();
            answer->setObject(NNumber::numberWithInt(cloud->sendMessage(message)), NSTR("result"));
            printLine(answer);
            return true;
        }
        return false;
    }

    // Runs the main loop in slices of 0.01 seconds until the condition holds or the time is over.
    // The condition is tested before the clock, so with 0 seconds a condition that already holds
    // still counts as reached.
    template <class Condition> static bool serveUntil(Condition condition, double seconds)
    {
        NSmartPtr<NRunLoop> loop = NMainThreadLoop::mainRunLoop();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            (void)loop->runForInterval(0.01);
        }
        return true;
    }

    // Prints what the scanner holds now, without asking the gateway. hasList stands beside the
    // machines because those are [] both for an empty list and for a missing one.
    static NSmartPtr<NObject> cloudState(ZVNetScannerInet* cloud)
    {
        NSmartPtr<NMutableDictionary> answer = NMutableDictionary::dictionary();
        answer->setObject(NNumber::numberWithUnsignedInt(cloud->status()), NSTR("status"));
        answer->setObject(NNumber::numberWithBool(cloud->hasList()), NSTR("hasList"));
        NSmartPtr<NMutableArray> machines = NMutableArray::array();
        NMutableArray* records = cloud->machines();
        for (uint64_t i = 0; records != nullptr && i < records->count(); ++i) {
            // The cast is not checked: it relies on machines() holding ZVServerInfo objects only.
            auto* record = static_cast<ZVServerInfo*>(records->rawObjectAtIndex(i));
            NSmartPtr<NMutableDictionary> entry = NMutableDictionary::dictionary();
            entry->setObject(orNull(record->cloudMachineId()), NSTR("uid"));
            entry->setObject(orNull(record->name()), NSTR("name"));
            entry->setObject(NNumber::numberWithBool(record->cloudOnline()), NSTR("online"));
            entry->setObject(orNull(record->os()), NSTR("os"));
            NSmartPtr<NMutableArray> connections = NMutableArray::array();
            for (uint64_t c = 0; c < record->connections()->count(); ++c) {
                auto* connection = static_cast<ZVServerInfoConnection*>(record->connections()->rawObjectAtIndex(c));
                NSmartPtr<NMutableDictionary> item = NMutableDictionary::dictionary();
                item->setObject(connection->connectionType(), NSTR("type"));
                item->setObject(NNumber::numberWithInt64(connection->port()), NSTR("port"));
                connections->addObject(item);
            }
            entry->setObject(connections, NSTR("connections"));
            entry->setObject(NNumber::numberWithBool(record->zvpAvailable()), NSTR("zvp"));
            entry->setObject(NNumber::numberWithBool(record->zvpFileTransfer()), NSTR("zvpFT"));
            entry->setObject(NNumber::numberWithBool(record->supportsChat()), NSTR("chat"));
            entry->setObject(orNull(record->groups()), NSTR("groups"));
            entry->setObject(NNumber::numberWithInt64(record->sessionCount()), NSTR("sessions"));
            machines->addObject(entry);
        }
        answer->setObject(machines, NSTR("machines"));
        return answer;
    }

    // The item's keys with the length of each value: its secrets never leave the keychain.
    NSmartPtr<NObject> authItem() const
    {
        // Shows whether and how the sign-in was stored. No keychain, no item, or data that is no
        // property list dictionary all give null.
        NKeychain* keychain = m_list->keychain();
        NSmartPtr<NData> data = keychain != nullptr ? keychain->dataForAccount(NSTR("gsauth")) : nullptr;
        NSmartPtr<NDictionary> item = data != nullptr ? NPropertyList::read(data).as<NDictionary>() : nullptr;
        if (item == nullptr)
            return NNull::null();
        NSmartPtr<NMutableDictionary> lengths = NMutableDictionary::dictionary();
        NSmartPtr<NMutableArray> keys = item->allKeys();
        for (uint64_t i = 0; i < keys->count(); ++i) {
            NObject* key = keys->rawObjectAtIndex(i);
            // A value that is no string counts as length 0, the same as an empty one. A stored
            // "abc" is shown as 3.
            auto* value = queryInterfaceAs<NString>(item->objectForKey(key));
            lengths->setObject(NNumber::numberWithUnsignedInt64(value != nullptr ? value->length() : 0), key);
        }
        return lengths;
    }

    // Prints a chat packet as it came, with all its fields. Without --trace incoming packets are
    // dropped here.
    void chatPacket(NDictionary* packet)
    {
        if (!m_trace)
            return;
        NSmartPtr<NMutableDictionary> line = NMutableDictionary::dictionary();
        line->setObject(NSTR("chatPacket"), NSTR("event"));
        line->setObject(orNull(packet), NSTR("packet"));
        printLine(line);
    }

    void chatState()
    {
        if (!m_trace)
            return;
        // The event brings no arguments, so the state is read from the scanner. It exists here
        // because this handler was only added where the list had one.
        ZVNetScannerInet* cloud = m_list->inetScanner();
        NSmartPtr<NMutableDictionary> line = NMutableDictionary::dictionary();
        line->setObject(NSTR("chatState"), NSTR("event"));
        line->setObject(NNumber::numberWithBool(cloud->isConnected()), NSTR("connected"));
        line->setObject(NNumber::numberWithBool(cloud->isLoggedIn()), NSTR("loggedIn"));
        printLine(line);
    }

    // Held by smart pointer, so the list outlives the view and the listeners of this session.
    NSmartPtr<ZVServerList> m_list;
    // Set by the constructor and null after close().
    NSmartPtr<ZVServerListView> m_view;
    bool m_trace;
    // Scan marks by scanner uid: rescan sets false, scannerFinished sets true, wait reads them. A
    // uid without an entry reads as false.
    std::map<std::string, bool> m_finished;
};

// Sets up the list and then feeds the session with lines in one of two ways, depending on
// --gateway. Bad arguments return 2, a root that cannot be used returns 1 and a refused scan has
// its own status. Errors of single commands do not change the status, which is 0 when the input
// ends.
int serverListRun(const zvtool::Arguments& arguments)
{
    zvtool::Arguments positional;
    // Exactly one positional argument is accepted, the root folder. The first group of names takes
    // a value each, the second holds the plain flags.
    if (!zvtool::checkSyntax(arguments,
            { { "--keychain", "--gateway", "--poll-timeout" }, { "--nearby", "--trace" }, 1, 1 }, &positional))
        return 2;
    double pollTimeout = ZVNetScannerInet::kPollTimeout;
    if (!zvtool::doubleOption(arguments, "--poll-timeout", ZVNetScannerInet::kPollTimeout, 0.1, 3600, pollTimeout))
        return 2;
    // No run reaches a real gateway unless told to.
    const std::string gatewayURL = zvtool::option(arguments, "--gateway", "http://127.0.0.1:9/");
    // Asked again without the default, so that it is true only if an address was given. It decides
    // whether sign-in runs from the start and how standard input is read.
    const bool serveGateway = !zvtool::option(arguments, "--gateway").empty();
    const std::string backend = zvtool::option(arguments, "--keychain", "memory");
    NSmartPtr<NKeychain> keychain;
    // The default; the file keychain in its default folder is opened only when it is asked for by
    // name.
    if (backend == "memory")
        keychain = nMake<NKeychainMemory>();
    else if (backend == "file")
        keychain = nMake<NKeychainFile>(NKeychainFile::defaultFolder());
    else
        return zvtool::usageError("--keychain is memory or file");
    const bool nearby = zvtool::hasFlag(arguments, "--nearby");
    // The nearby scanner reaches every attached network.
    if (nearby && !netscantool::inPrivateNetworkNamespace()) {
        std::fprintf(stderr, "zvtool: scanning needs a private network namespace\n");
        return netscantool::kNeedsNamespaceStatus;
    }
    // Has to come before the list is fetched and set up, so that code asking the class factory for
    // a keychain gets this one.
    NClassFactory::shared()->setSingleton(kNClassFactoryById, NKeychain::kClassName, keychain);
    // Asking for the nearby scanner is the user's turning on the network sweep, which is off until then.
    if (nearby) {
        // Switched on before the list starts, so the scanner finds the setting in place. The
        // settings object may be missing, and then nothing is changed.
        if (NSmartPtr<NAppSettings> app = NAppSettings::shared())
            NAppSettings::setBool(app, NSTR("kNetScannerUnifiedUseLAN"), true);
    }
    const std::string root = positional[0];
    std::error_code error;
    // Its error is not looked at, because the next test decides: the folder must exist by then and
    // be writable, whether it was there before or just made.
    std::filesystem::create_directories(root, error);
    if (!std::filesystem::is_directory(root, error) || ::access(root.c_str(), W_OK) != 0) {
        std::fprintf(stderr, "zvtool: cannot use the storage under %s\n", root.c_str());
        return 1;
    }
    // The names for the storage's items are fixed before init. The subfolder is left unset here;
    // the storage command reports what the storage has for it as "cloudId".
    ZVServerStorageNames names;
    names.items = NSTR("servers");
    names.thumbnails = NSTR("screenshots");
    names.legacyKeys = NSTR("sshKeys");
    names.device = NSTR("deviceSettings");
    NSmartPtr<ZVServerList> list = ZVServerList::instance();
    // The order counts: init gives the list its root and names, then the gateway address is set,
    // and only then does start() run, so no connection begins with another address.
    list->init(str(root), names, nullptr, nullptr, NSTR("zvtool"), NSTR("zv-l"), NSTR(ZEVOLAN_VERSION));
    list->setCloudServerURL(str(gatewayURL));
    list->start();
    if (list->inetScanner() != nullptr)
        list->inetScanner()->setPollTimeout(pollTimeout);
    // Without a gateway nobody answers the sign-in: its retries would only run beside the scans of
    // the other commands. A sign-in command still starts it.
    if (!serveGateway && list->gsConnection() != nullptr)
        list->gsConnection()->stop();
    // Made after start(), so that the cloud scanner can be found by the constructor. Events raised
    // during start() are therefore not in the trace.
    auto session = nMake<ListSession>(list, zvtool::hasFlag(arguments, "--trace"));
    // Comes after the session, so that the first scan is traced and its finish is noted for wait.
    if (nearby)
        list->startScanners();
    // Without a gateway a plain blocking read will do. The main loop is run here only by commands
    // that wait, such as wait itself, so work queued on it rests between commands.
    if (!serveGateway) {
        std::string line;
        while (std::getline(std::cin, line)) {
            // Takes off the carriage return of input with Windows line ends, which would otherwise
            // become part of the last word.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // An empty line is skipped and gets no answer, so a driver must not wait for one.
            if (line.empty())
                continue;
            session->handle(line);
        }
        // The listeners go first and the list stops after them, so nothing calls into the session
        // or prints a late event.
        session->close();
        list->stop();
        return 0;
    }
    // With a gateway the main loop runs between commands: replies and the poll arrive meanwhile.
    auto lines = std::make_shared<std::deque<std::string>>();
    // Guards the queue between the reader thread and this one. The queue, the mutex and the end
    // mark are shared pointers captured by value, because the detached thread may still use them
    // when this function's own variables are gone.
    auto mutex = std::make_shared<std::mutex>();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::thread reader([lines, mutex, ended] {
        std::string line;
        while (std::getline(std::cin, line)) {
            // Held only while the line is added. The blocking read happens outside the lock, so
            // this side can look into the queue at any time.
            std::lock_guard<std::mutex> lock(*mutex);
            lines->push_back(line);
        }
        *ended = true;
    });
    reader.detach(); // a blocked read of standard input ends with the process
    NSmartPtr<NRunLoop> loop = NMainThreadLoop::mainRunLoop();
    for (;;) {
        std::string line;
        bool have = false;
        {
            // The end mark is set after the last line was queued. It is looked at only when the
            // queue is empty and the lock is held, so no line can slip in between the two tests
            // and be lost. The lock ends with this block, so lines can be queued while a long
            // command runs.
            std::lock_guard<std::mutex> lock(*mutex);
            if (!lines->empty()) {
                line = lines->front();
                lines->pop_front();
                have = true;
            } else if (*ended) {
                break;
            }
        }
        // The loop runs only while no line is waiting. Commands sent in one burst are handled one
        // after the other without it, so a script that needs a reply in between has to use a
        // command that waits.
        if (!have) {
            (void)loop->runForInterval(0.01);
            continue;
        }
        // The same trimming and skipping of empty lines as in the other way of reading.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            session->handle(line);
    }
    session->close();
    list->stop();
    // Needed because _Exit does not flush the C streams, and answers still in the buffer would be
    // lost.
    std::fflush(stdout);
    // Ends the process without running static destructors or exit handlers, which could otherwise
    // take things away while the detached thread or others are still at work.
    std::_Exit(0);
}

} // namespace

// Makes the run known to the tool under this name, with its usage text. The text repeats the
// commands by hand, so one added to handle, handleStorage or handleCloud has to be added here as
// well.
ZV_TOOL_COMMAND("serverlist run",
    "ROOT [--keychain memory|file] [--nearby] [--trace] (the server list model; one command a line on stdin: add "
    "TYPE NAME ADDRESS [KEY=VALUE...], set UID KEY=VALUE..., remove UID..., categories UID G,G|-, server UID, "
    "unique-name NAME [UID], fsname TEXT, group add|rename|move|remove|unique ..., groups, servers SCANNER, rescan "
    "SCANNER, wait SCANNER SECONDS, view sort KEY [desc] | filter TEXT | SCANNER, empty-form SCANNER COUNT [TEXT], "
    "history, stop; with a cloud account: signin-token ACCESS [REFRESH], signin-login LOGIN PASSWORD, logout, "
    "wait-status N SECONDS, cloud, cloud-remove MACHINE..., cloud-update MACHINE [name=TEXT] [groups=JSON] "
    "[info=JSON], cloud-groups JSON, urls [JSON], user, chat-send JSON, auth-item; the storage and its items: "
    "storage, event item-changed FILE|item-removed FILE|keychain JSON|state N|error CODE MESSAGE, subsetting-uid "
    "UID, subsetting UID, save-subsetting UID KEY=VALUE..., remove-subsetting UID, thumbnail-save UID PNGFILE, "
    "thumbnail UID, history add UID|clear, qc [add ID], save-cloud MACHINE KEY=VALUE..., needs-import, import, "
    "remove-ssh|remove-rdg|remove-cred UID [update], using ssh|rdg|cred UID, reset-passwords, system-vnc UID; a "
    "UID writes its blanks as +) [--gateway URL] "
    "[--poll-timeout S]",
    serverListRun);
