// zvtool cloud: the content hash, the state file, and a folder kept in step with a storage server.
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "CvShared/NArray.h"
#include "CvShared/NFileManager.h"
#include "CvShared/NJSON.h"
#include "CvShared/NNumber.h"
#include "CvShared/NMainThreadLoop.h"
#include "CvShared/NRunLoop.h"
#include "CvShared/NSelector.h"
#include "ZvTool.h"
#include "serverlist/storage/NCloudFileStorageDropbox.h"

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
    NSmartPtr<NData> data = NFileManager::defaultManager()->contentsAtPath(str(words[0]));
    if (data == nullptr)
        return zvtool::resultError(-1);
    NSmartPtr<NSHA> block = NSHA::createSHA256(), outer = NSHA::createSHA256();
    line(NCloudFileStorageDropbox::contentHashOfData(data, block, outer)->stdString());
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

    NSmartPtr<NCloudFileStorageDropbox> storage = nMake<NCloudFileStorageDropbox>();
    storage->setKind(uint32_t(kind));
    NSmartPtr<StandInSession> session;
    if (kind == NCloudFileStorageDropbox::kKindDropbox) {
        storage->setDropboxHosts(str(endpoint), str(endpoint), str(endpoint));
    } else {
        session = nMake<StandInSession>(endpoint, !zvtool::hasFlag(arguments, "--gs-offline"));
        storage->setSession(session);
    }
    const int32_t folder = storage->setLocalFolder(str(local));
    if (folder < 0)
        return zvtool::resultError(folder);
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

} // namespace

ZV_TOOL_COMMAND("cloud hash", "FILE (the Dropbox content hash: 64 hex digits)", cloudHash);
ZV_TOOL_COMMAND("cloud state", "DIR (the folder's state file as JSON {\"modified\", \"deleted\"})", cloudState);
ZV_TOOL_COMMAND("cloud sync",
    "--kind 2|3 --endpoint URL --local DIR [--token T] [--ignore NAME]... [--store REL=TEXT]... [--remove REL]... "
    "[--until-idle SECONDS] [--after-idle SECONDS] [--gs-offline] (prints added, changed, removed REL, syncError CODE MESSAGE, status N; "
    "exit 0 idle, 1 after syncError, 4 at the time limit)",
    cloudSync);
