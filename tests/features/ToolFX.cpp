// zvtool fx task: one file manager task on the local side or, with CONN, on the FILE channel of a ZVP
// server, its event texts and state changes as they come and its outcome at the end.
#include <algorithm>
#include <atomic>
#include <map>
#include <string>

#include "CvShared/core/NNumber.h"
#include "CvShared/io/NFileManager.h"
#include "CvShared/threads/NMainThreadLoop.h"
#include "ZvTool.h"
#include "features/filetransfer/ZVFXChannelFileClient.h"
#include "features/filetransfer/ZVFXSessionTask.h"
#include "tests/zvp/ToolZVPConnection.h"
#include "zvp/files/ZVPFileManagerAsync.h"

namespace {

using zvtool::Arguments;
using zvtool::printToolLine;

// Spaces, '%', control bytes and bytes from 0x7f as %XX, as zvtool zvp files writes names.
std::string escaped(const std::string& value)
{
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : value) {
        if (c < ' ' || c == '%' || c >= 0x7f) {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string textOf(NString* text) { return text ? text->stdString() : std::string(); }

NSmartPtr<NString> str(const std::string& text) { return NString::stringWithStdString(text); }

NSmartPtr<NArray> pathArray(const Arguments& words, size_t from)
{
    auto array = NMutableArray::array();
    for (size_t i = from; i < words.size(); ++i)
        array->addObject(str(words[i]).get());
    return array;
}

// "KEY=VALUE..." of a statistics dictionary, keys in order.
std::string statsText(NDictionary* stats)
{
    std::map<std::string, std::string> values;
    NSmartPtr<NMutableArray> keys = stats->allKeys();
    for (uint64_t i = 0; i < keys->count(); ++i) {
        auto* key = queryInterfaceAs<NString>(keys->objectAtIndex(i).get());
        auto number = key ? stats->objectForKeyAs<NNumber>(key) : nullptr;
        if (!number)
            continue;
        values[key->stdString()]
            = key->stdString() == "isRunning" ? std::to_string(number->boolValue()) : std::to_string(number->int64Value());
    }
    std::string out;
    for (const auto& [key, value] : values)
        out += " " + key + "=" + value;
    return out;
}

class TaskPrinter final : public NObject {
    N_CLASS_NAME(TaskPrinter)
public:
    N_QUERY_INTERFACE(NObject)
    void onEvent(ZVFXTask*, NString* text)
    {
        const std::string line = textOf(text);
        printToolLine(line.empty() ? "event" : "event " + line);
    }
    void onState(ZVFXTask* task)
    {
        if (task->state() != m_lastState) {
            m_lastState = task->state();
            printToolLine("state " + std::to_string(m_lastState));
        }
        auto* stats = queryInterfaceAs<ZVFXStatsTask>(task);
        if (stats == nullptr)
            return;
        NSmartPtr<NMutableArray> paths = stats->statistics()->allKeys();
        for (uint64_t i = 0; i < paths->count(); ++i) {
            auto* path = queryInterfaceAs<NString>(paths->objectAtIndex(i).get());
            auto dictionary = stats->statistics()->objectForKeyAs<NDictionary>(path);
            const std::string line = "stats " + escaped(path->stdString()) + statsText(dictionary.get());
            if (m_statsShown[path->stdString()] != line) {
                m_statsShown[path->stdString()] = line;
                printToolLine(line);
            }
        }
    }
    void onStarted(MZVPFileClient*) { m_channel = 1; }
    void onFailed(MZVPFileClient*, int32_t code, NString*)
    {
        m_failure = code;
        m_channel = 2;
    }
    int channel() const { return m_channel; }
    int32_t failure() const { return m_failure; }

private:
    int m_lastState = -1;
    std::map<std::string, std::string> m_statsShown;
    std::atomic<int> m_channel { 0 };
    std::atomic<int32_t> m_failure { 0 };
};

void printOutcome(ZVFXTask* task)
{
    if (auto* browse = queryInterfaceAs<ZVFXBrowseDirTask>(task)) {
        for (uint64_t i = 0; i < browse->entries()->count(); ++i) {
            auto* entry = queryInterfaceAs<ZVPFileDirEntry>(browse->entries()->objectAtIndex(i).get());
            printToolLine("entry " + std::to_string(entry->kind()) + " " + std::to_string(entry->size()) + " "
                + std::to_string(entry->hidden()) + " " + escaped(textOf(entry->name())));
        }
    }
    if (auto* shares = queryInterfaceAs<ZVFXSharesTask>(task); shares && shares->shares()) {
        for (uint64_t i = 0; i < shares->shares()->count(); ++i) {
            auto* share = queryInterfaceAs<ZVPFileClientShare>(shares->shares()->objectAtIndex(i).get());
            printToolLine("share " + std::to_string(share->flags()) + " " + escaped(textOf(share->name())) + "|"
                + escaped(textOf(share->path())) + "|" + escaped(textOf(share->nativePath())));
        }
    }
    if (auto* icon = queryInterfaceAs<ZVFXGetIconTask>(task))
        printToolLine("icon " + std::to_string(icon->cacheID()) + " "
            + std::to_string(icon->iconData() ? icon->iconData()->length() : 0));
    NSmartPtr<NString> name = task->name();
    printToolLine(name ? "name " + escaped(name->stdString()) : std::string("name"));
    printToolLine("progress " + escaped(textOf(task->progressString().get())));
    printToolLine("final " + std::to_string(task->state()) + " " + std::to_string(task->result()) + " "
        + std::to_string(task->keepWhenFinished()));
}

// The task of KIND ARGS, or null after a usage error.
NSmartPtr<ZVFXTask> makeTask(
    const Arguments& words, bool local, MZVPFileAsync* files, MZVFXFileClient* client, uint32_t purpose)
{
    const std::string& kind = words[0];
    const size_t args = words.size() - 1;
    NSmartPtr<NString> separator = NSTR("/");
    if (kind == "browse" && args == 1)
        return nMake<ZVFXBrowseDirTask>(local, files, separator.get(), str(words[1]).get());
    if (kind == "create" && args == 1)
        return nMake<ZVFXCreateDirTask>(local, files, separator.get(), str(words[1]).get());
    if (kind == "delete" && args >= 1)
        return nMake<ZVFXDeleteItemsTask>(local, files, separator.get(), pathArray(words, 1).get());
    if (kind == "rename" && args == 2)
        return nMake<ZVFXRenameTask>(local, files, separator.get(), str(words[1]).get(), str(words[2]).get());
    if (kind == "stats" && args >= 1)
        return nMake<ZVFXStatsTask>(local, files, separator.get(), pathArray(words, 1).get());
    if (kind == "icon" && args == 1)
        return nMake<ZVFXGetIconTask>(local, files, separator.get(), str(words[1]).get());
    if (client && kind == "shares" && args == 0)
        return nMake<ZVFXSharesTask>(client);
    if (client && (kind == "send" || kind == "receive") && args >= 2)
        return nMake<ZVFXSessionTask>(kind == "send", client, pathArray(words, 2).get(), str(words[1]).get(), purpose);
    return nullptr;
}

int fxTask(const Arguments& arguments)
{
    std::vector<std::string> options = zvtool::ZVPToolConnection::options();
    options.push_back("--purpose");
    options.push_back("--cancel-after");
    const zvtool::Syntax syntax(options, {}, 1, 1000);
    Arguments words;
    int64_t purpose = 0;
    double cancelAfter = -1;
    if (!zvtool::checkSyntax(arguments, syntax, &words) || !zvtool::integerOption(arguments, "--purpose", 0, 0, 2, purpose)
        || !zvtool::doubleOption(arguments, "--cancel-after", -1, -1, 86400, cancelAfter))
        return 2;
    const bool remote = !zvtool::option(arguments, "--bare").empty() || !zvtool::option(arguments, "--host").empty();
    auto printer = nMake<TaskPrinter>();
    NSmartPtr<NRunLoop> loop = NMainThreadLoop::mainRunLoop();
    NSmartPtr<zvtool::ZVPToolConnection> connection;
    NSmartPtr<ZVPFileClient> channel;
    NSmartPtr<ZVFXChannelFileClient> client;
    NSmartPtr<ZVPFileManagerAsync> manager;
    NSmartPtr<ZVFXTask> task;
    double timeout = 60;
    if (remote) {
        connection = nMake<zvtool::ZVPToolConnection>();
        if (int status = zvtool::openStarted(connection.get(), arguments); status != 0)
            return status;
        channel = nMake<ZVPFileClient>();
        client = nMake<ZVFXChannelFileClient>(channel.get());
        task = makeTask(words, false, client.get(), client.get(), static_cast<uint32_t>(purpose));
        if (!task) {
            connection->close();
            return zvtool::usageError("unknown task: " + words[0]);
        }
        channel->started.add(printer.get(), &TaskPrinter::onStarted);
        channel->failed.add(printer.get(), &TaskPrinter::onFailed);
        (void)channel->start(connection->source.get(), connection->destination.get());
        while (printer->channel() == 0 && connection->remaining() > 0)
            loop->runForInterval(0.01);
        if (printer->channel() != 1) {
            channel->stop();
            connection->close();
            return zvtool::resultError(printer->channel() == 2 ? printer->failure() : -2);
        }
        timeout = connection->remaining();
    } else {
        if (!zvtool::doubleOption(arguments, "--timeout", 60, 0, 86400, timeout))
            return 2;
        manager = nMake<ZVPFileManagerAsync>(NFileManager::defaultManager().get());
        task = makeTask(words, true, manager.get(), nullptr, 0);
        if (!task) {
            manager->stop();
            return zvtool::usageError("unknown task or one that needs CONN: " + words[0]);
        }
    }
    task->onEvent.add(printer.get(), &TaskPrinter::onEvent);
    task->onStateChanged.add(printer.get(), &TaskPrinter::onState);
    const double startedAt = NMonotonicSeconds();
    task->start();
    bool canceled = false;
    int status = 0;
    while (!task->finished()) {
        const double elapsed = NMonotonicSeconds() - startedAt;
        if (cancelAfter >= 0 && !canceled && elapsed >= cancelAfter) {
            canceled = true;
            task->cancel(false);
            continue;
        }
        if (elapsed > timeout) {
            task->cancel(true);
            status = zvtool::resultError(-2);
            break;
        }
        if (remote && printer->channel() == 2) {
            task->cancel(true);
            status = zvtool::resultError(printer->failure());
            break;
        }
        loop->runForInterval(0.01);
    }
    if (status == 0)
        printOutcome(task.get());
    if (channel) {
        channel->started.removeTarget(printer.get());
        channel->failed.removeTarget(printer.get());
        channel->stop();
    }
    if (manager)
        manager->stop();
    loop->runForInterval(0.02);
    if (connection)
        connection->close();
    return status;
}

} // namespace

ZV_TOOL_COMMAND("fx task",
    "[CONN] KIND ARGS... [--purpose 0|1|2] [--cancel-after S]; KIND: browse PATH | create PATH | delete PATH... | "
    "rename FROM TO | stats PATH... | shares | icon PATH | send DEST SOURCE... | receive DEST SOURCE... (shares, send "
    "and receive need CONN); prints event TEXT, state S, stats PATH KEY=VALUE..., then entry/share/icon lines, name, "
    "progress and final STATE RESULT KEEP",
    fxTask);
