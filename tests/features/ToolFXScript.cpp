// zvtool fx script: the file manager controller over CONN's FILE channel and the local file system,
// driven by lines on standard input as the window would drive it, every call it makes of its window
// companion and owner printed as one line.
#include <map>
#include <string>
#include <vector>

#include "CvShared/core/NNumber.h"
#include "CvShared/text/NJSON.h"
#include "CvShared/threads/NMainThreadLoop.h"
#include "CvShared/threads/NSync.h"
#include "ZvTool.h"
#include "features/filetransfer/ZVFXChannelFileClient.h"
#include "settings/RFBServerSettings.h"
#include "tests/features/FXControllerSupport.h"
#include "tests/zvp/ToolZVPConnection.h"
#include "tests/zvp/ToolZVPLineQueue.h"

namespace {

using fxscript::escaped;
using fxscript::unescaped;
using zvtool::Arguments;
using zvtool::printToolLine;

NSmartPtr<NString> str(const std::string& text)
{
    return NString::stringWithStdString(text);
}

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        const size_t at = text.find(separator, start);
        out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            return out;
        start = at + 1;
    }
}

bool parseRow(const std::string& text, int64_t& row)
{
    return zvtool::parseInteger(text, -1, INT32_MAX, row);
}

// "R,R,..." or "-" as an NArray of NNumber; null when malformed.
NSmartPtr<NArray> parseRows(const std::string& text)
{
    auto rows = NMutableArray::array();
    if (text == "-")
        return rows;
    for (const std::string& part : split(text, ',')) {
        int64_t row = 0;
        if (!zvtool::parseInteger(part, 0, INT32_MAX, row))
            return nullptr;
        rows->addObject(NNumber::numberWithInt64(row).get());
    }
    return rows;
}

NSmartPtr<NIndexSet> indexSetOf(NArray* rows)
{
    auto set = NMutableIndexSet::indexSet();
    for (uint64_t i = 0; i < rows->count(); ++i)
        set->addIndex(static_cast<uint64_t>(queryInterfaceAs<NNumber>(rows->objectAtIndex(i).get())->int64Value()));
    return set;
}

class ChannelWatch final : public NObject {
    N_CLASS_NAME(ChannelWatch)
public:
    N_QUERY_INTERFACE(NObject)
    void onStarted(MZVPFileClient*) { state = 1; }
    void onFailed(MZVPFileClient*, int32_t code, NString*)
    {
        failure = code;
        state = 2;
    }
    std::atomic<int> state { 0 };
    std::atomic<int32_t> failure { 0 };
};

class Script {
public:
    Script(ZVFXController* controller, NRunLoop* loop)
        : m_controller(controller)
        , m_loop(loop)
    {
    }

    // 0 to go on, 2 after a usage error, 3 after a wait past its time.
    int run(const std::vector<std::string>& words)
    {
        if (words.empty())
            return 0;
        const std::string& first = words[0];
        if (first == "local" || first == "remote")
            return side(first == "local", words);
        if (first == "send" || first == "receive")
            return copy(first == "send", words);
        if (first == "send-paths" && words.size() == 3) {
            int64_t row = 0;
            if (!parseRow(words[2], row))
                return bad(words);
            auto paths = NMutableArray::array();
            for (const std::string& path : split(words[1], ','))
                paths->addObject(str(unescaped(path)).get());
            m_controller->localSendPaths(paths.get(), row);
            return 0;
        }
        if (first == "hidden" && words.size() == 1) {
            m_controller->toggleShowHiddenFiles();
            return 0;
        }
        if (first == "cancel" && words.size() == 2) {
            int64_t index = 0;
            NSmartPtr<NArray> visible = m_controller->visibleTasks();
            if (!zvtool::parseInteger(words[1], 0, INT32_MAX, index)
                || static_cast<uint64_t>(index) >= visible->count())
                return bad(words);
            m_controller->cancelTask(
                queryInterfaceAs<ZVFXTask>(visible->objectAtIndex(static_cast<uint64_t>(index)).get()));
            return 0;
        }
        if (first == "clear" && words.size() == 1) {
            m_controller->clearFinishedTasks();
            return 0;
        }
        if (first == "wait-idle" && words.size() <= 2) {
            double seconds = 30;
            if (words.size() == 2 && !zvtool::parseDouble(words[1], 0, 86400, seconds))
                return bad(words);
            return waitIdle(seconds);
        }
        if (first == "sleep" && words.size() == 2) {
            double seconds = 0;
            if (!zvtool::parseDouble(words[1], 0, 3600, seconds))
                return bad(words);
            const double until = NMonotonicSeconds() + seconds;
            while (NMonotonicSeconds() < until)
                m_loop->runForInterval(0.01);
            return 0;
        }
        if (first == "print")
            return print(words);
        if (first == "large" && words.size() == 1) {
            NSmartPtr<NString> message = m_controller->largeTransferMessage();
            printToolLine("large " + (message ? escaped(message->stdString()) : std::string("-")));
            return 0;
        }
        if (first == "can-close" && words.size() == 1) {
            printToolLine(std::string("can-close ") + (m_controller->canClose() ? "1" : "0"));
            return 0;
        }
        if (first == "cleanup" && words.size() == 1) {
            m_controller->cleanup();
            return 0;
        }
        if (first == "close" && words.size() == 1) {
            m_controller->windowClosed();
            return 0;
        }
        return bad(words);
    }

private:
    int bad(const std::vector<std::string>& words)
    {
        std::string line;
        for (const std::string& word : words)
            line += (line.empty() ? "" : " ") + word;
        return zvtool::usageError("bad script line: " + line);
    }

    bool idle() const
    {
        for (uint64_t i = 0; i < m_controller->tasks()->count(); ++i) {
            if (!queryInterfaceAs<ZVFXTask>(m_controller->tasks()->objectAtIndex(i).get())->finished())
                return false;
        }
        return m_controller->localIdle() && m_controller->remoteIdle();
    }

    int waitIdle(double seconds)
    {
        const double until = NMonotonicSeconds() + seconds;
        while (!idle()) {
            if (NMonotonicSeconds() > until) {
                printToolLine("timeout");
                return 3;
            }
            m_loop->runForInterval(0.005);
        }
        return 0;
    }

    int side(bool isLocal, const std::vector<std::string>& words)
    {
        ZVFXController& c = *m_controller;
        if (words.size() == 2) {
            const std::string& what = words[1];
            if (what == "home")
                isLocal ? c.localHome() : c.remoteHome();
            else if (what == "back")
                isLocal ? c.localBack() : c.remoteBack();
            else if (what == "up")
                isLocal ? c.localUp() : c.remoteUp();
            else if (what == "reload")
                isLocal ? c.localReload() : c.remoteReload();
            else
                return bad(words);
            return 0;
        }
        if (words.size() == 4 && words[1] == "sort") {
            if (words[3] != "0" && words[3] != "1")
                return bad(words);
            NSmartPtr<NString> key = str(unescaped(words[2]));
            isLocal ? c.localSetSort(key.get(), words[3] == "1") : c.remoteSetSort(key.get(), words[3] == "1");
            return 0;
        }
        if (words.size() == 4 && words[1] == "rename") {
            int64_t row = 0;
            if (!parseRow(words[2], row) || row < 0)
                return bad(words);
            NSmartPtr<NString> name = str(unescaped(words[3]));
            isLocal ? c.localRename(static_cast<uint64_t>(row), name.get())
                    : c.remoteRename(static_cast<uint64_t>(row), name.get());
            return 0;
        }
        if (words.size() != 3)
            return bad(words);
        const std::string& what = words[1];
        if (what == "create") {
            NSmartPtr<NString> name = str(unescaped(words[2]));
            isLocal ? c.localCreateDir(name.get()) : c.remoteCreateDir(name.get());
            return 0;
        }
        if (what == "down" || what == "path" || what == "icon" || what == "reveal") {
            int64_t row = 0;
            if (!parseRow(words[2], row) || row < 0 || (what == "reveal" && !isLocal))
                return bad(words);
            const uint64_t index = static_cast<uint64_t>(row);
            if (what == "down")
                isLocal ? c.localDown(index) : c.remoteDown(index);
            else if (what == "path")
                isLocal ? c.localPathSelector(index) : c.remotePathSelector(index);
            else if (what == "icon")
                c.requestIcon(index, isLocal);
            else
                c.localReveal(index);
            return 0;
        }
        NSmartPtr<NArray> rows = parseRows(words[2]);
        if (!rows)
            return bad(words);
        if (what == "select")
            isLocal ? c.localSelectionChanged(indexSetOf(rows.get()).get())
                    : c.remoteSelectionChanged(indexSetOf(rows.get()).get());
        else if (what == "delete")
            isLocal ? c.localDelete(rows.get()) : c.remoteDelete(rows.get());
        else if (what == "open")
            isLocal ? c.localOpen(rows.get()) : c.remoteOpen(rows.get());
        else if (what == "quicklook")
            isLocal ? c.localQuickLook(rows.get()) : c.remoteQuickLook(rows.get());
        else
            return bad(words);
        return 0;
    }

    int copy(bool send, const std::vector<std::string>& words)
    {
        int64_t row = 0;
        NSmartPtr<NArray> rows = words.size() == 3 ? parseRows(words[1]) : nullptr;
        if (!rows || !parseRow(words[2], row))
            return bad(words);
        if (send)
            m_controller->localSend(rows.get(), row);
        else
            m_controller->remoteSend(rows.get(), row);
        return 0;
    }

    int print(const std::vector<std::string>& words)
    {
        ZVFXController& c = *m_controller;
        if (words.size() == 3 && words[1] == "paths" && (words[2] == "local" || words[2] == "remote")) {
            NSmartPtr<NArray> entries = c.pathComponents(words[2] == "local");
            printToolLine("paths " + words[2] + fxscript::pathsText(entries.get()));
            return 0;
        }
        if (words.size() != 2)
            return bad(words);
        const std::string& what = words[1];
        if (what == "local" || what == "remote") {
            NArray* items = what == "local" ? c.localItems() : c.remoteItems();
            for (uint64_t i = 0; i < items->count(); ++i)
                printToolLine(
                    fxscript::rowLine(what.c_str(), i, queryInterfaceAs<NDictionary>(items->objectAtIndex(i).get())));
            return 0;
        }
        if (what == "tasks") {
            NSmartPtr<NArray> visible = c.visibleTasks();
            for (uint64_t i = 0; i < visible->count(); ++i) {
                auto* task = queryInterfaceAs<ZVFXTask>(visible->objectAtIndex(i).get());
                printToolLine("task " + std::to_string(i) + " state=" + std::to_string(task->state())
                    + " name=" + escaped(fxscript::textOf(task->name().get()))
                    + " progress=" + escaped(fxscript::textOf(task->progressString().get())));
            }
            return 0;
        }
        if (what == "events") {
            NArray* events = c.events();
            for (uint64_t i = 0; i < events->count(); ++i) {
                auto* entry = queryInterfaceAs<NDictionary>(events->objectAtIndex(i).get());
                printToolLine("event " + escaped(fxscript::textOf(entry->stringForKey(NSTR("text")).get())));
            }
            return 0;
        }
        if (what == "queries") {
            const std::pair<const char*, bool> queries[] = {
                { "localInFolder", c.localInFolder() },
                { "remoteInFolder", c.remoteInFolder() },
                { "localCanGoBack", c.localCanGoBack() },
                { "remoteCanGoBack", c.remoteCanGoBack() },
                { "localIdle", c.localIdle() },
                { "remoteIdle", c.remoteIdle() },
                { "localFolderIdle", c.localFolderIdle() },
                { "remoteFolderIdle", c.remoteFolderIdle() },
                { "localSelectionActionable", c.localSelectionActionable() },
                { "remoteSelectionActionable", c.remoteSelectionActionable() },
                { "localSelectionIdle", c.localSelectionIdle() },
                { "remoteSelectionIdle", c.remoteSelectionIdle() },
                { "localSingleSelectedIsDir", c.localSingleSelectedIsDir() },
                { "remoteSingleSelectedIsDir", c.remoteSingleSelectedIsDir() },
                { "canSend", c.canSend() },
                { "canReceive", c.canReceive() },
                { "remoteCanDrop", c.remoteCanDrop(-1) },
                { "localNamesEditable", c.localNamesEditable() },
                { "showsHiddenFiles", c.showsHiddenFiles() },
            };
            std::string line = "queries";
            for (const auto& [name, value] : queries)
                line += std::string(" ") + name + "=" + (value ? "1" : "0");
            printToolLine(line);
            return 0;
        }
        return bad(words);
    }

    ZVFXController* m_controller;
    NRunLoop* m_loop;
};

int fxScript(const Arguments& arguments)
{
    std::vector<std::string> options = zvtool::ZVPToolConnection::options();
    for (const char* name : { "--uid", "--name", "--volumes" })
        options.push_back(name);
    const zvtool::Syntax syntax(options, {}, 0, 0);
    if (!zvtool::checkSyntax(arguments, syntax))
        return 2;
    NSmartPtr<NArray> volumes;
    if (const std::string json = zvtool::option(arguments, "--volumes"); !json.empty()) {
        volumes = queryInterfaceAs<NArray>(NJSON::objectFromString(str(json).get()).get());
        if (!volumes)
            return zvtool::usageError("--volumes: not a JSON list");
    }
    if (zvtool::option(arguments, "--bare").empty() && zvtool::option(arguments, "--host").empty())
        return zvtool::usageError("fx script needs CONN");
    auto connection = nMake<zvtool::ZVPToolConnection>();
    if (int status = zvtool::openStarted(connection.get(), arguments); status != 0)
        return status;
    NSmartPtr<NRunLoop> loop = NMainThreadLoop::mainRunLoop();
    auto channel = nMake<ZVPFileClient>();
    auto client = nMake<ZVFXChannelFileClient>(channel.get());
    auto watch = nMake<ChannelWatch>();
    channel->started.add(watch.get(), &ChannelWatch::onStarted);
    channel->failed.add(watch.get(), &ChannelWatch::onFailed);
    (void)channel->start(connection->source.get(), connection->destination.get());
    while (watch->state == 0 && connection->remaining() > 0)
        loop->runForInterval(0.01);
    int status = 0;
    if (watch->state != 1)
        status = zvtool::resultError(watch->state == 2 ? watch->failure.load() : -2);
    if (status == 0) {
        auto settings = nMake<RFBServerSettings>();
        settings->setName(str(unescaped(zvtool::option(arguments, "--name", "computer"))).get());
        settings->setServerUid(str(unescaped(zvtool::option(arguments, "--uid", "uid"))).get());
        fxscript::RecordingOwner owner([](const std::string& line) { printToolLine(line); });
        auto controller = nMake<ZVFXController>(&owner, client.get(), settings.get(), [&volumes](ZVFXController* c) {
            return std::make_unique<fxscript::RecordingCompanion>(
                c, volumes.get(), [](const std::string& line) { printToolLine(line); });
        });
        Script script(controller.get(), loop.get());
        zvtool::LineQueue input;
        while (status == 0) {
            std::string line;
            bool ended = false;
            if (!input.next(line, ended, 0.005)) {
                if (ended)
                    break;
                loop->runForInterval(0.005);
                continue;
            }
            std::vector<std::string> words;
            for (const std::string& word : split(line, ' '))
                if (!word.empty())
                    words.push_back(word);
            status = script.run(words);
        }
        controller->cleanup();
        loop->runForInterval(0.02);
    }
    channel->started.removeTarget(watch.get());
    channel->failed.removeTarget(watch.get());
    channel->stop();
    loop->runForInterval(0.02);
    connection->close();
    return status;
}

} // namespace

ZV_TOOL_COMMAND("fx script",
    "CONN [--uid UID] [--name NAME] [--volumes JSON]; the file manager controller over CONN's FILE channel, driven "
    "by lines on stdin (local|remote home|back|up|reload|down ROW|path INDEX|sort KEY 0|1|select ROWS|rename ROW "
    "NAME|create NAME|delete ROWS|open ROWS|quicklook ROWS|icon ROW, local reveal ROW, send ROWS DESTROW, send-paths "
    "PATH,... DESTROW, receive ROWS DESTROW, hidden, cancel I, clear, wait-idle [S], print "
    "local|remote|tasks|events|queries, print paths local|remote, large, can-close, cleanup, close, sleep S); prints "
    "each companion and owner call and the prints' lines; a wait past its time prints timeout and exits 3",
    fxScript);
