// zvtool zvp clipboard: the CLIPBOARD channel client over CONN, seen from the shell. One call per line of standard
// input, each printing `NAME RESULT`, with the client's events and the alerts of a headless renderer between; with
// --receive-dir, files offered by the remote side are written below that folder by a receiving contract of the
// tool's own.
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/io/NDigest.h"
#include "CvShared/threads/NMainThreadLoop.h"
#include "ToolZVPConnection.h"
#include "ToolZVPLineQueue.h"
#include "ZvTool.h"
#include "ZvToolNet.h"
#include "zvp/channels/ZVPClipboardClientImpl.h"

namespace {

using zvtool::Arguments;
using zvtool::printToolLine;

// The printed event lines, so that `wait` can find them.
class EventLog {
public:
    void print(const std::string& line)
    {
        printToolLine(line);
        std::lock_guard lock(m_mutex);
        m_lines.push_back(line);
    }
    // Takes the first line not yet taken that starts with the prefix.
    bool take(const std::string& prefix)
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_lines.begin(); it != m_lines.end(); ++it) {
            if (it->compare(0, prefix.size(), prefix) == 0) {
                m_lines.erase(it);
                return true;
            }
        }
        return false;
    }

private:
    std::mutex m_mutex;
    std::deque<std::string> m_lines;
};

EventLog& events()
{
    static EventLog* log = new EventLog;
    return *log;
}

std::string describeTypes(const ZVClipboard* clipboard, bool digests)
{
    if (clipboard == nullptr)
        return "-";
    std::string text;
    NSmartPtr<NArray> types = clipboard->types();
    for (uint64_t i = 0; i < types->count(); ++i) {
        auto* type = queryInterfaceAs<NString>(types->rawObjectAtIndex(i));
        NSmartPtr<NData> data = clipboard->dataForType(type);
        std::string detail(1, ':');
        if (digests)
            detail.append(data ? zvtool::sha256Hex(data->bytes(), data->length()) : std::string("-"));
        else
            detail.append(std::to_string(data ? int64_t(data->length()) : -1));
        text.append(text.empty() ? "" : ",").append(zvtool::lineText(type->stdString())).append(detail);
    }
    return text.empty() ? "-" : text;
}

std::string capsJSON(NDictionary* caps)
{
    std::vector<std::pair<std::string, std::string>> entries;
    NDictionaryIterator iterator(caps, true);
    NSmartPtr<NObject> value;
    while (NSmartPtr<NObject> key = iterator.nextKey(value)) {
        auto* name = queryInterfaceAs<NString>(key.get());
        auto* number = queryInterfaceAs<NNumber>(value.get());
        if (name == nullptr)
            continue;
        entries.emplace_back(
            zvtool::lineText(name->stdString()), number ? std::to_string(number->int64Value()) : "null");
    }
    std::sort(entries.begin(), entries.end());
    std::string text = "{";
    for (const auto& [key, item] : entries)
        text += (text.size() > 1 ? ", " : "") + ("\"" + key + "\": " + item);
    return text + "}";
}

// The alert row of the text, as the client's table numbers them.
int alertRow(const std::string& text)
{
    for (int row = 1; row <= 9; ++row) {
        for (bool dialog : { false, true }) {
            if (text == ZVPClipboardClientImpl::alertText(row, dialog).text)
                return row;
        }
    }
    return 0;
}

class ToolRenderer final : public ZVGLRenderer {
    N_CLASS_NAME(ToolRenderer)
public:
    N_QUERY_INTERFACE(ZVGLRenderer)
    void showAlert(NString* text, NString*, NDictionary*, double seconds) override
    {
        std::ostringstream line;
        line << "alert " << alertRow(text->stdString()) << " " << seconds;
        events().print(line.str());
    }
};

class ClipboardEvents final : public NObject {
    N_CLASS_NAME(ClipboardEvents)
public:
    N_QUERY_INTERFACE(NObject)
    void onStarted(ZVPClipboardClient*) { events().print("opened"); }
    void onFailed(ZVPClipboardClient*, int32_t code, NString* text)
    {
        events().print("failed " + std::to_string(code) + " " + (text ? zvtool::lineText(text->stdString()) : "-"));
    }
    void onCaps(ZVPClipboardClient*, NDictionary* caps) { events().print("server-caps " + capsJSON(caps)); }
    void onDataRequested(ZVPClipboardClient*, ZVClipboard* clipboard)
    {
        std::string types;
        NSmartPtr<NArray> list = clipboard->types();
        for (uint64_t i = 0; i < list->count(); ++i)
            types.append(types.empty() ? "" : ",")
                .append(zvtool::lineText(queryInterfaceAs<NString>(list->rawObjectAtIndex(i))->stdString()));
        events().print(std::string("data-requested ").append(types.empty() ? "-" : types));
    }
    void onDataSent(ZVPClipboardClient*, int32_t result) { events().print("data-sent " + std::to_string(result)); }
    void onPromises(ZVPClipboardClient*, ZVClipboard* clipboard)
    {
        keep(clipboard);
        events().print("promises-received " + describeTypes(clipboard, false));
    }
    void onWaiting(ZVPClipboardClient*) { events().print("waiting-for-data"); }
    void onData(ZVPClipboardClient*, ZVClipboard* clipboard, int32_t result)
    {
        if (clipboard)
            keep(clipboard);
        events().print("data-received " + describeTypes(clipboard, true) + " " + std::to_string(result));
    }
    NSmartPtr<ZVClipboard> last()
    {
        std::lock_guard lock(m_mutex);
        return m_last;
    }

private:
    void keep(ZVClipboard* clipboard)
    {
        std::lock_guard lock(m_mutex);
        m_last = clipboard;
    }
    std::mutex m_mutex;
    NSmartPtr<ZVClipboard> m_last;
};

// ---- the tool's receiving side ----

std::string& receiveFolder()
{
    static std::string* folder = new std::string;
    return *folder;
}

// Writes the contract's files below the receive folder by their names in the contract, one block of 1 MiB asked at
// a time; entries whose names are not plain relative names are refused.
class ToolReceiver final : public ZVFileContract {
    N_CLASS_NAME(ToolReceiver)
public:
    N_QUERY_INTERFACE(ZVFileContract)
    static constexpr int64_t kBlock = 1048576;

    void contractIdWillChange(int32_t) override { }
    void setContract(const NDictionary* contract) override
    {
        std::lock_guard lock(m_mutex);
        m_files.clear();
        NSmartPtr<NArray> paths = contract ? contract->arrayForKey(NSTR("paths")) : nullptr;
        for (uint64_t i = 0; paths && i < paths->count(); ++i) {
            auto* entry = queryInterfaceAs<NDictionary>(paths->rawObjectAtIndex(i));
            NSmartPtr<NString> path = entry ? entry->stringObjectForKey(NSTR("path")) : nullptr;
            std::vector<std::string> names;
            if (!path || !ZVContractPathComponents(path->stdString(), names) || names.empty()) {
                events().print("refused-file " + (path ? zvtool::lineText(path->stdString()) : "-"));
                continue;
            }
            std::string relative;
            for (const auto& name : names)
                relative += (relative.empty() ? "" : "/") + name;
            if (entry->boolForKey(NSTR("is_dir")) || entry->boolForKey(NSTR("is_sym"))) {
                std::error_code ignored;
                std::filesystem::create_directories(receiveFolder() + "/" + relative, ignored);
                continue;
            }
            NSmartPtr<NNumber> size = entry->numberObjectForKey(NSTR("size"));
            m_files.push_back({ static_cast<int32_t>(i), relative, size ? size->int64Value() : -1 });
        }
    }
    int32_t receiveBlock(int32_t, int32_t tag, int64_t offset, const NData* data) override
    {
        std::unique_lock lock(m_mutex);
        if (m_current >= m_files.size() || tag != m_files[m_current].id || offset != m_written || !m_out)
            return kNResultFail;
        File& file = m_files[m_current];
        const uint64_t length = data ? data->length() : 0;
        if (length > 0) {
            m_out.write(reinterpret_cast<const char*>(data->bytes()), static_cast<std::streamsize>(length));
            m_digest.append(reinterpret_cast<const char*>(data->bytes()), length);
            m_written += static_cast<int64_t>(length);
        }
        const bool complete = length == 0 || (file.size >= 0 && m_written >= file.size);
        if (complete) {
            finishFile();
            openCurrent();
        }
        return requestNext(lock);
    }
    int32_t close() override
    {
        std::lock_guard lock(m_mutex);
        m_out.close();
        m_closed = true;
        return kNResultOK;
    }
    void setDataSource(MZVClipboardFileContractDataSource* source) override
    {
        std::lock_guard lock(m_mutex);
        m_source = source;
    }
    MZVClipboardFileContractDataSource* dataSource() const override { return m_source.get(); }
    NSmartPtr<NData> readBlock(int64_t, int64_t, int64_t) override { return nullptr; }

    int32_t begin()
    {
        std::unique_lock lock(m_mutex);
        m_current = 0;
        openCurrent();
        return requestNext(lock);
    }
    bool isDone()
    {
        std::lock_guard lock(m_mutex);
        return m_closed || m_current >= m_files.size();
    }

private:
    struct File {
        int32_t id;
        std::string name;
        int64_t size;
    };

    // Opens the file at the current index; empty files are complete as soon as they are created.
    void openCurrent()
    {
        while (m_current < m_files.size()) {
            const std::string path = receiveFolder() + "/" + m_files[m_current].name;
            std::error_code ignored;
            std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
            m_out.open(path, std::ios::binary | std::ios::trunc);
            m_written = 0;
            m_digest.clear();
            if (m_files[m_current].size != 0)
                return;
            finishFile();
        }
    }
    void finishFile()
    {
        m_out.close();
        const File& file = m_files[m_current];
        events().print("received-file " + zvtool::lineText(file.name) + " " + std::to_string(m_written) + " "
            + zvtool::sha256Hex(m_digest.data(), m_digest.size()));
        ++m_current;
    }
    // The next block, or the contract's close once every file is complete; without the lock, as the data source
    // answers on this thread.
    int32_t requestNext(std::unique_lock<std::mutex>& lock)
    {
        NSmartPtr<MZVClipboardFileContractDataSource> source = m_source;
        const int32_t id = contractId();
        if (!source || m_closed)
            return kNResultOK;
        if (m_current >= m_files.size()) {
            m_closed = true;
            lock.unlock();
            return source->closeContract(id);
        }
        const File file = m_files[m_current];
        const int64_t offset = m_written;
        lock.unlock();
        return source->requestBlock(id, file.id, file.id, offset, kBlock);
    }

    std::mutex m_mutex;
    std::vector<File> m_files;
    size_t m_current = 0;
    std::ofstream m_out;
    int64_t m_written = 0;
    std::string m_digest;
    bool m_closed = false;
    NSmartPtr<MZVClipboardFileContractDataSource> m_source;
};

class ToolRunner final : public ZVFileContractRunner {
    N_CLASS_NAME(ToolRunner)
public:
    N_QUERY_INTERFACE(ZVFileContractRunner)
    bool isFinished() override { return !m_contract || m_contract->isDone(); }
    int32_t run(ZVFileContract* contract) override
    {
        m_contract = NSmartPtr<ZVFileContract>(contract).as<ToolReceiver>();
        return m_contract ? m_contract->begin() : -1;
    }

private:
    NSmartPtr<ToolReceiver> m_contract;
};

// ---- the script ----

std::vector<std::string> words(const std::string& line)
{
    std::vector<std::string> parts;
    std::istringstream stream(line);
    std::string part;
    while (stream >> part)
        parts.push_back(part);
    return parts;
}

// TYPE=HEX, TYPE=- (empty data) or TYPE (a promise), comma-separated; null for text that does not read.
NSmartPtr<ZVClipboard> parseItems(const std::string& text, bool typesOnly)
{
    auto clipboard = nMake<ZVClipboard>();
    for (const std::string& item : zvtool::splitText(text, ',')) {
        const size_t equals = item.find('=');
        const std::string type = item.substr(0, equals);
        if (type.empty())
            return nullptr;
        NSmartPtr<NData> data;
        if (equals != std::string::npos) {
            if (typesOnly)
                return nullptr;
            std::string bytes;
            const std::string hex = item.substr(equals + 1);
            if (hex != "-" && !zvtool::parseHexBytes(hex, bytes))
                return nullptr;
            data = NData::dataWithBytes(bytes.data(), bytes.size());
        }
        clipboard->setData(NString::stringWithUTF8String(type.c_str()).get(), data.get());
    }
    return clipboard;
}

void serve(NRunLoop* loop, double seconds)
{
    const double until = NMonotonicSeconds() + seconds;
    while (NMonotonicSeconds() < until)
        loop->runForInterval(std::min(0.01, std::max(0.0, until - NMonotonicSeconds())));
}

// One line: the result line to print, or false for a line that does not parse.
bool runLine(ZVPClipboardClientImpl* client, ClipboardEvents* observer, ToolRenderer* renderer,
    zvtool::ZVPToolConnection* connection, NRunLoop* loop, const std::string& line, std::string& out)
{
    const std::vector<std::string> w = words(line);
    if (w.empty())
        return true;
    const std::string& name = w[0];
    auto result = [&](int64_t code) { out = name + " " + std::to_string(code); };
    int64_t value = 0;
    if (name == "autosync") {
        if (w.size() != 2 || !zvtool::parseInteger(w[1], 0, 1, value))
            return false;
        client->setAutoSyncAvailable(value != 0);
        result(0);
    } else if (name == "promises" || name == "data" || name == "request") {
        NSmartPtr<ZVClipboard> clipboard = w.size() == 2 ? parseItems(w[1], name == "request") : nullptr;
        if (!clipboard)
            return false;
        if (name == "promises")
            result(client->sendClipboardPromises(clipboard.get()));
        else if (name == "data")
            result(client->sendClipboardData(clipboard.get()));
        else
            result(client->sendClipboardDataRequest(clipboard.get()));
    } else if (name == "echo-last") {
        NSmartPtr<ZVClipboard> last = observer->last();
        result(last ? client->sendClipboardPromises(last.get()) : kNResultNotFound);
    } else if (name == "offer-files") {
        if (w.size() < 2)
            return false;
        auto paths = NMutableArray::array();
        for (size_t i = 1; i < w.size(); ++i) {
            std::error_code ignored;
            const std::string path = std::filesystem::absolute(w[i], ignored).lexically_normal().string();
            NSmartPtr<NString> text = NString::stringWithUTF8String(path.c_str());
            if (std::filesystem::is_directory(path, ignored)) {
                auto folder = NMutableDictionary::dictionary();
                folder->setObject(text.get(), NSTR("path"));
                folder->setObject(NNumber::trueNumber(), NSTR("is_dir"));
                paths->addObject(folder.get());
            } else {
                paths->addObject(text.get());
            }
        }
        auto clipboard = nMake<ZVClipboard>();
        if (clipboard->setFileContractProposal(paths.get()) != 0)
            return false;
        result(client->sendClipboardPromises(clipboard.get()));
    } else if (name == "answer") {
        if (w.size() != 2 || !zvtool::parseInteger(w[1], INT32_MIN, INT32_MAX, value))
            return false;
        renderer->alertAnswered.fire(renderer, static_cast<int32_t>(value));
        result(0);
    } else if (name == "caps") {
        out = std::string("caps autosync=") + (client->isAutoSyncAvailable() ? "1" : "0")
            + " filecontract=" + (client->serverSupportsFileContract() ? "1" : "0")
            + " files=" + (client->serverSupportsFiles() ? "1" : "0")
            + " dialog=" + (client->serverShowsDialogForFileSaving() ? "1" : "0")
            + " maxsize=" + std::to_string(client->serverMaxSize());
    } else if (name == "wait") {
        double seconds = connection->remaining();
        if (w.size() < 2 || w.size() > 3 || (w.size() == 3 && !zvtool::parseDouble(w[2], 0, 86400, seconds)))
            return false;
        const double deadline = NMonotonicSeconds() + seconds;
        bool found = events().take(w[1]);
        while (!found && NMonotonicSeconds() < deadline) {
            loop->runForInterval(0.01);
            found = events().take(w[1]);
        }
        out = "wait " + w[1] + " " + std::to_string(found ? 0 : kNResultTimeout);
    } else if (name == "sleep") {
        if (w.size() != 2 || !zvtool::parseInteger(w[1], 0, 86400000, value))
            return false;
        serve(loop, value / 1000.0);
        result(0);
    } else {
        return false;
    }
    return true;
}

int zvpClipboard(const Arguments& arguments)
{
    std::vector<std::string> options = zvtool::ZVPToolConnection::options();
    options.push_back("--receive-dir");
    const zvtool::Syntax syntax(options);
    if (!zvtool::checkSyntax(arguments, syntax))
        return 2;
    receiveFolder() = zvtool::option(arguments, "--receive-dir");
    if (!receiveFolder().empty()) {
        // Ahead of any receiving side the program links.
        NClassFactory::shared()->registerClass(
            ToolReceiver::kClassName, ZVFileContract::kClassName, []() -> NObject* { return new ToolReceiver; }, 0);
        NClassFactory::shared()->registerClass(
            ToolRunner::kClassName, ZVFileContractRunner::kClassName, []() -> NObject* { return new ToolRunner; }, 0);
    }
    auto connection = nMake<zvtool::ZVPToolConnection>();
    if (int status = zvtool::openStarted(connection.get(), arguments); status != 0)
        return status;
    NSmartPtr<NRunLoop> loop = NMainThreadLoop::mainRunLoop();
    auto client = nMake<ZVPClipboardClientImpl>();
    auto observer = nMake<ClipboardEvents>();
    auto renderer = nMake<ToolRenderer>();
    auto holder = nMake<ZVGLRendererHolderHeadless>();
    holder->addRenderer(renderer.get());
    client->setRendererHolder(holder.get());
    client->started.add(observer.get(), &ClipboardEvents::onStarted);
    client->failed.add(observer.get(), &ClipboardEvents::onFailed);
    client->serverCapsReceived.add(observer.get(), &ClipboardEvents::onCaps);
    client->dataRequested.add(observer.get(), &ClipboardEvents::onDataRequested);
    client->dataSent.add(observer.get(), &ClipboardEvents::onDataSent);
    client->promisesReceived.add(observer.get(), &ClipboardEvents::onPromises);
    client->waitingForData.add(observer.get(), &ClipboardEvents::onWaiting);
    client->dataReceived.add(observer.get(), &ClipboardEvents::onData);
    (void)client->start(connection->source.get(), connection->destination.get());
    zvtool::LineQueue input;
    int status = 0;
    for (;;) {
        loop->runForInterval(0.005);
        std::string line;
        bool ended = false;
        if (!input.next(line, ended, 0.005)) {
            if (ended)
                break;
            continue;
        }
        std::string out;
        if (!runLine(client.get(), observer.get(), renderer.get(), connection.get(), loop.get(), line, out)) {
            status = zvtool::usageError("cannot read the line: " + line);
            break;
        }
        if (!out.empty())
            printToolLine(out);
    }
    // Alerts still queued go out before the client does.
    serve(loop.get(), 0.05);
    client->stop();
    client->started.removeTarget(observer.get());
    client->failed.removeTarget(observer.get());
    connection->close();
    serve(loop.get(), 0.02);
    return status;
}

} // namespace

ZV_TOOL_COMMAND("zvp clipboard",
    "CONN [--receive-dir DIR]; CONN is (--bare HOST:PORT | --host H --port P [--auth N] [--user U] "
    "[--password W]) [--timeout S]",
    zvpClipboard);
