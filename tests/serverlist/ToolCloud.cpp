// zvtool cloud: the content hash, the state file, and a folder kept in step with a storage server.
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/core/NSelector.h"
#include "CvShared/io/NFileManager.h"
#include "CvShared/text/NJSON.h"
#include "CvShared/threads/NMainThreadLoop.h"
#include "CvShared/threads/NRunLoop.h"
#include "ZvTool.h"
#include "keychain/NKeychain.h"
#include "serverlist/storage/NCloudFileStorageDropbox.h"
#include "serverlist/storage/NKeychainCloud.h"

namespace {

NSmartPtr<NString> str(const std::string& text)
{
    return NString::stringWithStdString(text);
}

void line(const std::string& text)
{
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int cloudHash(const zvtool::Arguments& arguments)
{
    zvtool::Arguments words;
    if (!zvtool::checkSyntax(arguments, zvtool::Syntax({}, {}, 1, 1), &words))
        return 2;
    if (!NFileManager::defaultManager()->fileExistsAtPath(str(words[0]), nullptr))
        return zvtool::resultError(-1);
    NSmartPtr<NSHA> block = NSHA::createSHA256(), outer = NSHA::createSHA256();
    line(NCloudFileStorageDropbox::contentHashOfFile(str(words[0]), block, outer)->stdString());
    return 0;
}

int cloudState(const zvtool::Arguments& arguments)
{
    zvtool::Arguments words;
    if (!zvtool::checkSyntax(arguments, zvtool::Syntax({}, {}, 1, 1), &words))
        return 2;
    NSmartPtr<NString> path = str(words[0])->stringByAppendingPathComponent(str(NDropboxLocalState::kFileName));
    NSmartPtr<NDropboxLocalState> state = nMake<NDropboxLocalState>();
    state->load(NFileManager::defaultManager()->contentsAtPath(path));
    NSmartPtr<NMutableDictionary> answer = NMutableDictionary::dictionary();
    for (auto [key, list] : { std::pair { "modified", &state->modified }, std::pair { "deleted", &state->deleted } }) {
        NSmartPtr<NMutableArray> array = NMutableArray::array();
        for (const std::string& item : *list)
            array->addObject(str(item));
        answer->setObject(array, NString::stringWithUTF8String(key));
    }
    line(NJSON::stringFromObject(answer)->stdString());
    return 0;
}

// The gateway session as the storage sees it: logged in unless told otherwise; an expired session logs
// in again a second later.
class StandInSession final : public NCloudStorageSession {
public:
    StandInSession(std::string base, bool online)
        : m_base(std::move(base))
        , m_online(online)
    {
    }
    uint32_t connState() const override { return m_online ? kConnected : 0; }
    uint32_t loginState() const override { return m_online ? kLoggedIn : 0; }
    NSmartPtr<NString> baseURL() const override { return str(m_base); }
    void sessionExpired() override
    {
        line("sessionExpired");
        m_online = false;
        stateChanged.invokeAll(this);
        NSmartPtr<StandInSession> self(this);
        m_relogin = NTimer::timer(NSelectorMakeRetaining(this, &StandInSession::loggedIn), false, nullptr, 1.0);
    }

private:
    void loggedIn(NTimer*)
    {
        m_relogin = nullptr;
        m_online = true;
        stateChanged.invokeAll(this);
    }

    std::string m_base;
    bool m_online;
    NSmartPtr<NTimer> m_relogin;
};

class Printer final : public NObject {
public:
    void added(NCloudFileStorage*, NString* path) { line("added " + path->stdString()); }
    void changed(NCloudFileStorage*, NString* path) { line("changed " + path->stdString()); }
    void removed(NCloudFileStorage*, NString* path) { line("removed " + path->stdString()); }
    void failed(NCloudFileStorage*, int32_t code, NString* message)
    {
        line("syncError " + std::to_string(code) + " " + (message != nullptr ? message->stdString() : ""));
        errored = true;
    }
    void stateChanged(NCloudFileStorage* storage)
    {
        const int32_t status = storage->state();
        if (status != lastStatus)
            line("status " + std::to_string(status));
        lastStatus = status;
    }
    bool errored = false;
    int32_t lastStatus = -1;
};

// A storage of the kind for the endpoint, its folder set; null when the folder cannot be had.
NSmartPtr<NCloudFileStorageDropbox> makeStorage(const zvtool::Arguments& arguments, uint32_t kind,
    const std::string& endpoint, const std::string& local, NSmartPtr<StandInSession>& session)
{
    NSmartPtr<NCloudFileStorageDropbox> storage = nMake<NCloudFileStorageDropbox>();
    storage->setKind(kind);
    if (kind == NCloudFileStorageDropbox::kKindDropbox) {
        storage->setDropboxHosts(str(endpoint), str(endpoint), str(endpoint));
    } else {
        session = nMake<StandInSession>(endpoint, !zvtool::hasFlag(arguments, "--gs-offline"));
        storage->setSession(session);
    }
    if (storage->setLocalFolder(str(local)) < 0)
        return nullptr;
    return storage;
}

const zvtool::Syntax kSyncSyntax({ "--kind", "--endpoint", "--local", "--token", "--until-idle", "--after-idle" }, { "--gs-offline" },
    0, 0, { "--ignore", "--store", "--remove" });

int cloudSync(const zvtool::Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, kSyncSyntax))
        return 2;
    int64_t kind = 0;
    double limit = 0;
    // Kept serving this long once idle, so that the long poll's answers show too.
    double linger = 0;
    if (!zvtool::integerOption(arguments, "--kind", -1, 2, 3, kind)
        || !zvtool::doubleOption(arguments, "--until-idle", 60, 0.1, 3600, limit)
        || !zvtool::doubleOption(arguments, "--after-idle", 0, 0, 600, linger))
        return 2;
    const std::string endpoint = zvtool::option(arguments, "--endpoint");
    const std::string local = zvtool::option(arguments, "--local");
    if (kind < 2 || endpoint.empty() || local.empty())
        return zvtool::usageError("cloud sync needs --kind 2|3, --endpoint URL and --local DIR");
    // The stores and removals run in the order given, whichever option they came with.
    std::vector<std::pair<bool, std::string>> actions;
    for (size_t i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == "--store" || arguments[i] == "--remove") {
            const bool store = arguments[i] == "--store";
            const std::string value = arguments[++i];
            if (store && value.find('=') == std::string::npos)
                return zvtool::usageError("--store REL=TEXT");
            actions.emplace_back(store, value);
        } else if (arguments[i].rfind("--", 0) == 0 && arguments[i] != "--gs-offline") {
            ++i;
        }
    }
    NSmartPtr<NMutableArray> ignored = NMutableArray::array();
    std::vector<std::string> names = zvtool::optionValues(arguments, kSyncSyntax, "--ignore");
    if (names.empty())
        names = { "kNCloudFileStorageApplePreviousCloudItems.plist", NDropboxLocalState::kFileName, ".DS_Store" };
    for (const std::string& name : names)
        ignored->addObject(str(name));

    NSmartPtr<StandInSession> session;
    NSmartPtr<NCloudFileStorageDropbox> storage = makeStorage(arguments, uint32_t(kind), endpoint, local, session);
    if (storage == nullptr)
        return zvtool::resultError(-1);
    storage->setIgnoredNames(ignored);
    NSmartPtr<Printer> printer = nMake<Printer>();
    storage->fileAdded.add(printer.get(), &Printer::added);
    storage->fileUpdated.add(printer.get(), &Printer::changed);
    storage->fileRemoved.add(printer.get(), &Printer::removed);
    storage->errorOccurred.add(printer.get(), &Printer::failed);
    storage->stateChanged.add(printer.get(), &Printer::stateChanged);
    const std::string token = zvtool::option(arguments, "--token");
    storage->setEnabled(true, token.empty() ? nullptr : str(token).get());

    NSmartPtr<NRunLoop> loop = NMainThreadLoop::mainRunLoop();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
    bool actionsDone = actions.empty();
    int status = 4;
    while (std::chrono::steady_clock::now() < deadline) {
        if (printer->errored) {
            status = 1;
            break;
        }
        if (storage->isIdle()) {
            if (actionsDone) {
                const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(linger);
                while (std::chrono::steady_clock::now() < end && !printer->errored)
                    (void)loop->runForInterval(0.01);
                status = printer->errored ? 1 : 0;
                break;
            }
            for (const auto& [store, value] : actions) {
                int32_t result = 0;
                if (store) {
                    const size_t equals = value.find('=');
                    const std::string text = value.substr(equals + 1);
                    result = storage->writeData(NData::dataWithBytes(text.data(), text.size()), str(value.substr(0, equals)));
                } else {
                    result = storage->remove(str(value));
                }
                if (result < 0)
                    line(std::string(store ? "store" : "remove") + " failed " + std::to_string(result));
            }
            actionsDone = true;
            continue;
        }
        (void)loop->runForInterval(0.01);
    }
    storage->setEnabled(false, nullptr);
    storage->fileAdded.removeTarget(printer.get());
    storage->fileUpdated.removeTarget(printer.get());
    storage->fileRemoved.removeTarget(printer.get());
    storage->errorOccurred.removeTarget(printer.get());
    storage->stateChanged.removeTarget(printer.get());
    return status;
}

template <class Condition, class Deadline> bool serveUntil(Condition condition, Deadline deadline)
{
    NSmartPtr<NRunLoop> loop = NMainThreadLoop::mainRunLoop();
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        (void)loop->runForInterval(0.01);
    }
    return true;
}

const zvtool::Syntax kKeychainSyntax({ "--kind", "--endpoint", "--local", "--token", "--until-idle", "--password" },
    { "--create", "--gs-offline" }, 0, 64);

std::string resultText(int32_t result)
{
    return result < 0 ? "error " + std::to_string(result) : "ok";
}

int cloudKeychain(const zvtool::Arguments& arguments)
{
    zvtool::Arguments commands;
    if (!zvtool::checkSyntax(arguments, kKeychainSyntax, &commands))
        return 2;
    int64_t kind = 0;
    double limit = 0;
    if (!zvtool::integerOption(arguments, "--kind", -1, 2, 3, kind)
        || !zvtool::doubleOption(arguments, "--until-idle", 60, 0.1, 3600, limit))
        return 2;
    const std::string endpoint = zvtool::option(arguments, "--endpoint");
    const std::string local = zvtool::option(arguments, "--local");
    if (kind < 2 || endpoint.empty() || local.empty())
        return zvtool::usageError("cloud keychain needs --kind 2|3, --endpoint URL and --local DIR");
    for (const std::string& command : commands) {
        const bool known = command == "state" || command == "delete-all" || command == "count"
            || (command.rfind("set:", 0) == 0 && command.find('=') != std::string::npos) || command.rfind("get:", 0) == 0
            || command.rfind("delete:", 0) == 0 || command.rfind("change:", 0) == 0;
        if (!known)
            return zvtool::usageError("unknown keychain command " + command);
    }
    NSmartPtr<NKeychain> base = NKeychain::instance();
    if (base == nullptr)
        return zvtool::resultError(-1);
    NSmartPtr<StandInSession> session;
    NSmartPtr<NCloudFileStorageDropbox> storage = makeStorage(arguments, uint32_t(kind), endpoint, local, session);
    if (storage == nullptr)
        return zvtool::resultError(-1);
    NSmartPtr<NMutableArray> ignored = NMutableArray::array();
    for (const char* name : { "kNCloudFileStorageApplePreviousCloudItems.plist", NDropboxLocalState::kFileName, ".DS_Store" })
        ignored->addObject(NString::stringWithUTF8String(name));
    storage->setIgnoredNames(ignored);
    NSmartPtr<Printer> printer = nMake<Printer>();
    storage->errorOccurred.add(printer.get(), &Printer::failed);
    NSmartPtr<NKeychainCloud> keychain = nMake<NKeychainCloud>(base);
    keychain->setFileStorage(storage, NSTR("/"));
    const std::string token = zvtool::option(arguments, "--token");
    storage->setEnabled(true, token.empty() ? nullptr : str(token).get());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
    auto idle = [&] { return printer->errored || storage->isIdle(); };
    int status = 0;
    if (!serveUntil(idle, deadline)) {
        status = 4;
    } else if (!printer->errored) {
        const std::string password = zvtool::option(arguments, "--password");
        const int32_t set = keychain->setPassword(password.empty() ? nullptr : str(password).get(), zvtool::hasFlag(arguments, "--create"));
        if (set < 0)
            std::fprintf(stderr, "setPassword: %d\n", set);
        for (const std::string& command : commands) {
            const size_t colon = command.find(':');
            const std::string argument = colon == std::string::npos ? std::string() : command.substr(colon + 1);
            if (command == "state") {
                line("state " + std::to_string(keychain->state()));
            } else if (command == "count") {
                line(std::to_string(keychain->itemCount()));
            } else if (command == "delete-all") {
                line(resultText(keychain->deleteAll()));
            } else if (command.rfind("set:", 0) == 0) {
                const size_t equals = argument.find('=');
                const std::string service = argument.substr(0, equals), text = argument.substr(equals + 1);
                NSmartPtr<NMutableDictionary> attributes = NMutableDictionary::dictionary();
                attributes->setObject(str(service), kNKeychainAccount);
                attributes->setObject(str(service), kNKeychainLabel);
                line(resultText(keychain->setDataForService(str(service), attributes, NData::dataWithBytes(text.data(), text.size()))));
            } else if (command.rfind("get:", 0) == 0) {
                NSmartPtr<NData> secret = keychain->dataForService(str(argument));
                line(secret != nullptr ? secret->stdString() : "none");
            } else if (command.rfind("delete:", 0) == 0) {
                line(resultText(keychain->removeItemsForService(str(argument))));
            } else {
                line(resultText(keychain->changePassword(str(argument))));
            }
        }
        if (!serveUntil(idle, deadline))
            status = 4;
    }
    if (printer->errored)
        status = 1;
    keychain->setFileStorage(nullptr, nullptr);
    storage->setEnabled(false, nullptr);
    storage->errorOccurred.removeTarget(printer.get());
    return status;
}

} // namespace

ZV_TOOL_COMMAND("cloud hash", "FILE (the Dropbox content hash: 64 hex digits)", cloudHash);
ZV_TOOL_COMMAND("cloud state", "DIR (the folder's state file as JSON {\"modified\", \"deleted\"})", cloudState);
ZV_TOOL_COMMAND("cloud sync",
    "--kind 2|3 --endpoint URL --local DIR [--token T] [--ignore NAME]... [--store REL=TEXT]... [--remove REL]... "
    "[--until-idle SECONDS] [--after-idle SECONDS] [--gs-offline] (prints added, changed, removed REL, syncError CODE MESSAGE, status N; "
    "exit 0 idle, 1 after syncError, 4 at the time limit)",
    cloudSync);
ZV_TOOL_COMMAND("cloud keychain",
    "--kind 2|3 --endpoint URL --local DIR --password P [--create] [--token T] [--until-idle S] CMD... (the cloud "
    "keychain on folder / over the keychain.backend store, once up to date: state, set:SERVICE=TEXT, get:SERVICE, "
    "delete:SERVICE, change:PASSWORD, delete-all, count; one line each)",
    cloudKeychain);
