// zvtool zvp files: the FILE channel client over CONN, driven by a job language on standard input. Each
// operation line makes and starts one job (numbered from 1); its outcome, delivered on the main run
// loop, prints as `done n OP RESULT ...`. Control lines cancel, wait, sleep and ask the client.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CvShared/io/NDigest.h"
#include "CvShared/threads/NMainThreadLoop.h"
#include "ToolZVPConnection.h"
#include "ToolZVPLineQueue.h"
#include "ZvTool.h"
#include "zvp/files/ZVPFTUtils.h"
#include "zvp/files/ZVPFileClient.h"
#include "zvp/files/ZVPFileManagerAsync.h"

namespace {

using zvtool::Arguments;
using zvtool::printToolLine;

// %XX escapes, in and out: space, '%', control bytes and bytes from 0x7f are escaped.
std::string escaped(const std::string& value)
{
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : value) {
        if (c <= ' ' || c == '%' || c >= 0x7f) {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

int nibble(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool unescaped(const std::string& value, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '%') {
            out += value[i];
            continue;
        }
        if (i + 2 >= value.size())
            return false;
        const int high = nibble(value[i + 1]), low = nibble(value[i + 2]);
        if (high < 0 || low < 0)
            return false;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

std::string textOf(NObject* object)
{
    auto* text = queryInterfaceAs<NString>(object);
    return text ? escaped(text->stdString()) : std::string("-");
}

std::string nameOf(NString* text)
{
    return text ? escaped(text->stdString()) : std::string("-");
}

std::string sha256(const void* bytes, size_t length)
{
    NSmartPtr<NData> digest = NSHA::sha256OfBytes(bytes, length);
    return digest->hexString()->stdString();
}

std::string dateText(NDate* date)
{
    return date ? std::to_string(static_cast<int64_t>(date->timeIntervalSince1970())) : std::string("-");
}

std::string statsText(const ZVPFTUtilsStats& s)
{
    return std::to_string(s.files) + " " + std::to_string(s.folders) + " " + std::to_string(s.links) + " "
        + std::to_string(s.bytes);
}

// The jobs of the run and their outcomes, on either side's file interface (the channel client's
// extras only when there is a client); everything here runs on the main thread.
class FileJobs final : public NObject, public ZVPFileJobListener {
    N_CLASS_NAME(FileJobs)
public:
    N_QUERY_INTERFACE(NObject)

    struct Job {
        NSmartPtr<MZVPFileJob> job;
        std::vector<uint8_t> buffer;
        bool reported = false;
        bool cancelled = false;
    };

    explicit FileJobs(ZVPFileClient* client)
        : m_files(client)
        , m_client(client)
    {
    }
    explicit FileJobs(ZVPFileManagerAsync* manager)
        : m_files(manager)
        , m_manager(manager)
    {
    }

    // One line of the script; false when it does not parse.
    bool run(const std::string& line);
    bool allReported() const
    {
        for (const auto& [number, job] : m_jobs) {
            if (!job.reported && !job.cancelled)
                return false;
        }
        return true;
    }

    void onReady(MZVPFileClient*)
    {
        const ZVPFileMessageServerCaps caps = m_client->serverCaps();
        std::string codes;
        for (uint8_t code : caps.m_codes)
            codes.append(codes.empty() ? "" : ",").append(std::to_string(code));
        printToolLine("ready " + std::to_string(caps.m_version) + " " + (codes.empty() ? "-" : codes) + " "
            + std::to_string(caps.m_limit));
        m_settled = true;
    }
    void onFailed(MZVPFileClient*, int32_t code, NString* text)
    {
        printToolLine("failed " + std::to_string(code) + " " + nameOf(text));
        m_settled = true;
        m_failureHeard = true;
    }
    // The channel is ready or has failed.
    bool settled() const { return m_settled; }
    // The channel's failure has been printed.
    bool failureHeard() const { return m_failureHeard; }

private:
    uint64_t numberOf(MObject* job)
    {
        for (const auto& [number, entry] : m_jobs) {
            if (entry.job && entry.job->object() == job->object())
                return number;
        }
        return 0;
    }
    void done(MObject* job, const std::string& op, int32_t result, const std::string& rest,
        const std::vector<std::string>& after = {})
    {
        const uint64_t number = numberOf(job);
        m_jobs[number].reported = true;
        printToolLine("done " + std::to_string(number) + " " + op + " " + std::to_string(result)
            + (rest.empty() ? "" : " " + rest));
        for (const std::string& line : after)
            printToolLine(line);
    }
    void opened(MZVPFileJobOpen* job, int32_t result, uint32_t handle, int64_t size)
    {
        done(job, "open", result, std::to_string(handle) + " " + std::to_string(size));
    }
    void read(MZVPFileJobRead* job, int32_t result, int64_t count)
    {
        const uint64_t number = numberOf(job);
        const auto& buffer = m_jobs[number].buffer;
        const size_t length = count > 0 ? std::min<size_t>(static_cast<size_t>(count), buffer.size()) : 0;
        done(job, "read", result, std::to_string(count) + " " + sha256(buffer.data(), length));
    }
    void wrote(MZVPFileJobWrite* job, int32_t result, int64_t count)
    {
        done(job, "write", result, std::to_string(count));
    }
    void finished(MZVPFileJobWithResult* job, int32_t result, NObject* object)
    {
        done(job, m_ops[numberOf(job)], result, textOf(object));
    }
    void item(MZVPFileJobSession* job, uint64_t kind, NString* path)
    {
        printToolLine("item " + std::to_string(numberOf(job)) + " " + std::to_string(kind) + " " + nameOf(path));
    }
    bool session(uint64_t number);
    bool transfer(const std::string& op, const std::vector<std::string>& w);
    void openedDir(MZVPFileJobOpenDir* job, int32_t result, uint32_t handle)
    {
        done(job, "opendir", result, std::to_string(handle));
    }
    void listed(MZVPFileJobReadDir* job, int32_t result, NArray* entries)
    {
        std::vector<std::string> lines;
        for (uint64_t i = 0; entries && i < entries->count(); ++i) {
            auto* e = queryInterfaceAs<ZVPFileDirEntry>(entries->objectAtIndex(i).get());
            if (e == nullptr)
                continue;
            lines.push_back("entry " + std::to_string(e->kind()) + " " + std::to_string(e->size()) + " "
                + (e->hidden() ? "1" : "0") + " " + (e->linkTargetValid() ? "1" : "0") + " "
                + std::to_string(e->linkTargetKind()) + " " + dateText(e->creationDate()) + " "
                + dateText(e->modificationDate()) + " " + nameOf(e->name()));
        }
        done(job, "readdir", result, std::to_string(lines.size()), lines);
    }
    void progress(MZVPFileJobPathStats* job, ZVPFTUtilsStats stats)
    {
        printToolLine("progress " + std::to_string(numberOf(job)) + " " + statsText(stats));
    }
    void counted(MZVPFileJobPathStats* job, int32_t result, ZVPFTUtilsStats stats, NObject* last)
    {
        done(job, "stats", result, statsText(stats) + " " + textOf(last));
    }
    void icon(MZVPFileJobGetIcon* job, int32_t result, int64_t id, NData* image, NObject*)
    {
        done(job, "icon", result,
            std::to_string(id) + " " + std::to_string(image ? image->length() : 0) + " "
                + (image ? sha256(image->bytes(), image->length()) : std::string("-")));
    }
    void shared(MZVPFileJobShares* job, int32_t result, NArray* list)
    {
        std::vector<std::string> lines;
        for (uint64_t i = 0; list && i < list->count(); ++i) {
            auto* share = queryInterfaceAs<ZVPFileClientShare>(list->objectAtIndex(i).get());
            if (share == nullptr)
                continue;
            lines.push_back("share " + std::to_string(share->flags()) + " " + nameOf(share->name()) + " "
                + nameOf(share->path()) + " " + nameOf(share->nativePath()));
        }
        done(job, "shares", result, std::to_string(lines.size()), lines);
    }

    bool path(const std::string& word, NSmartPtr<NString>& out)
    {
        std::string value;
        if (!unescaped(word, value))
            return false;
        out = NString::stringWithStdString(value);
        return true;
    }
    void begin(const std::string& op, NSmartPtr<MZVPFileJob> job, std::vector<uint8_t> buffer = {})
    {
        const uint64_t number = ++m_count;
        m_ops[number] = op;
        Job& entry = m_jobs[number];
        entry.job = job;
        entry.buffer = std::move(buffer);
    }

    MZVPFileAsync* m_files;
    NSmartPtr<ZVPFileClient> m_client;
    NSmartPtr<ZVPFileManagerAsync> m_manager;
    std::map<uint64_t, Job> m_jobs;
    std::map<uint64_t, std::string> m_ops;
    uint64_t m_count = 0;
    std::atomic<bool> m_settled { false };
    std::atomic<bool> m_failureHeard { false };
};

std::vector<std::string> words(const std::string& line)
{
    std::vector<std::string> parts;
    std::istringstream stream(line);
    std::string part;
    while (stream >> part)
        parts.push_back(part);
    return parts;
}

bool parseHex(const std::string& text, std::vector<uint8_t>& out)
{
    out.clear();
    if (text == "-")
        return true;
    if (text.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        std::string escapedByte = std::string("%").append(text, i, 2);
        std::string byte;
        if (!unescaped(escapedByte, byte) || byte.size() != 1)
            return false;
        out.push_back(static_cast<uint8_t>(byte[0]));
    }
    return true;
}

bool FileJobs::run(const std::string& line)
{
    const std::vector<std::string> w = words(line);
    if (w.empty())
        return true;
    const std::string& op = w[0];
    int64_t a = 0, b = 0, c = 0;
    NSmartPtr<NString> p1, p2;
    auto number = [&](size_t index, int64_t max, int64_t& out) {
        return index < w.size() && zvtool::parseInteger(w[index], 0, max, out);
    };
    const int64_t kU32 = 0xFFFFFFFFll;
    if (op == "open" && w.size() == 4 && path(w[1], p1) && number(2, kU32, a) && number(3, kU32, b)) {
        auto job = m_files->open(p1.get(), static_cast<uint32_t>(a), static_cast<uint32_t>(b));
        job->onComplete.add(this, &FileJobs::opened);
        begin(op, job);
        job->start();
    } else if (op == "read" && w.size() == 4 && number(1, kU32, a) && number(2, INT64_MAX, b)
        && number(3, 64ll << 20, c)) {
        begin(op, nullptr, std::vector<uint8_t>(static_cast<size_t>(c)));
        Job& entry = m_jobs[m_count];
        auto job = m_files->read(
            static_cast<uint32_t>(a), static_cast<uint64_t>(b), entry.buffer.data(), static_cast<uint32_t>(c));
        job->onComplete.add(this, &FileJobs::read);
        entry.job = job;
        job->start();
    } else if (op == "write" && w.size() == 4 && number(1, kU32, a) && number(2, INT64_MAX, b)) {
        std::vector<uint8_t> data;
        if (!parseHex(w[3], data))
            return false;
        begin(op, nullptr, std::move(data));
        Job& entry = m_jobs[m_count];
        auto job = m_files->write(
            static_cast<uint32_t>(a), static_cast<uint64_t>(b), entry.buffer.data(), entry.buffer.size());
        job->onComplete.add(this, &FileJobs::wrote);
        entry.job = job;
        job->start();
    } else if ((op == "close" || op == "closedir") && w.size() == 2 && number(1, kU32, a)) {
        auto job
            = op == "close" ? m_files->close(static_cast<uint32_t>(a)) : m_files->closeDir(static_cast<uint32_t>(a));
        job->onComplete.add(this, &FileJobs::finished);
        begin(op, job);
        job->start();
    } else if (op == "mkdir" && w.size() == 3 && path(w[1], p1) && number(2, 1, a)) {
        auto job = m_files->createDir(p1.get(), a != 0);
        job->onComplete.add(this, &FileJobs::finished);
        begin(op, job);
        job->start();
    } else if (op == "delete" && w.size() == 2 && path(w[1], p1)) {
        auto job = m_files->deleteItem(p1.get());
        job->onComplete.add(this, &FileJobs::finished);
        begin(op, job);
        job->start();
    } else if (op == "move" && w.size() == 3 && path(w[1], p1) && path(w[2], p2)) {
        auto job = m_files->moveItem(p1.get(), p2.get());
        job->onComplete.add(this, &FileJobs::finished);
        begin(op, job);
        job->start();
    } else if (op == "opendir" && w.size() == 2 && path(w[1], p1)) {
        auto job = m_files->openDir(p1.get());
        job->onComplete.add(this, &FileJobs::openedDir);
        begin(op, job);
        job->start();
    } else if (op == "readdir" && w.size() == 3 && number(1, kU32, a) && number(2, kU32, b)) {
        auto job = m_files->readDir(static_cast<uint32_t>(a), static_cast<uint32_t>(b));
        job->onComplete.add(this, &FileJobs::listed);
        begin(op, job);
        job->start();
    } else if (op == "stats" && w.size() == 2 && path(w[1], p1)) {
        auto job = m_files->pathStats(p1.get());
        job->onProgress.add(this, &FileJobs::progress);
        job->onComplete.add(this, &FileJobs::counted);
        begin(op, job);
        job->start();
    } else if (op == "icon" && w.size() == 2 && path(w[1], p1)) {
        auto job = m_files->getIcon(p1.get());
        job->onComplete.add(this, &FileJobs::icon);
        begin(op, job);
        job->start();
    } else if ((op == "send" || op == "receive") && m_client) {
        return transfer(op, w);
    } else if (op == "session" && w.size() == 2 && number(1, INT64_MAX, a) && m_client) {
        return session(static_cast<uint64_t>(a));
    } else if (op == "shares" && w.size() == 1 && m_client) {
        auto job = m_client->shares();
        job->onComplete.add(this, &FileJobs::shared);
        begin(op, job);
        job->start();
    } else if (op == "cancel" && w.size() == 2 && number(1, INT64_MAX, a)) {
        auto found = m_jobs.find(static_cast<uint64_t>(a));
        if (found == m_jobs.end())
            return false;
        found->second.cancelled = true;
        m_files->cancel(found->second.job.get());
    } else if (op == "limit" && w.size() == 1 && m_client) {
        printToolLine("limit " + std::to_string(m_client->serverLimit()));
    } else if (op == "active" && w.size() == 1 && m_client) {
        printToolLine(std::string("active ") + (m_client->hasActiveJobs() ? "1" : "0"));
    } else if (op == "stop" && w.size() == 1) {
        // The client finishes its jobs silently: nothing is left to wait for. The local manager runs
        // what was started first.
        if (m_client)
            m_client->stop();
        else
            m_manager->stop();
        for (auto& [number, job] : m_jobs)
            job.cancelled = job.cancelled || !job.reported;
    } else {
        return false;
    }
    return true;
}

// send LOCAL... -- REMOTEDIR | receive REMOTE... -- LOCALDIR
bool FileJobs::transfer(const std::string& op, const std::vector<std::string>& w)
{
    auto items = nMake<NMutableArray>();
    size_t index = 1;
    for (; index < w.size() && w[index] != "--"; ++index) {
        NSmartPtr<NString> item;
        if (!path(w[index], item))
            return false;
        items->addObject(item.get());
    }
    NSmartPtr<NString> folder;
    if (index + 2 != w.size() || items->count() == 0 || !path(w[index + 1], folder))
        return false;
    auto job = op == "send" ? m_client->sendItems(items.get(), folder.get())
                            : m_client->receiveItems(items.get(), folder.get());
    job->onItem.add(this, &FileJobs::item);
    job->onComplete.add(this, &FileJobs::finished);
    begin(op, job);
    job->start();
    return true;
}

// session n: FILES/TOTAL FOLDERS/TOTAL LINKS/TOTAL BYTES/TOTAL STATE RATE ITEM|-
bool FileJobs::session(uint64_t number)
{
    auto found = m_jobs.find(number);
    ZVPFileSessionProgress p;
    if (found == m_jobs.end() || m_client->sessionProgress(found->second.job.get(), &p) < 0)
        return false;
    const auto pair = [](uint64_t done, uint64_t total) { return std::to_string(done) + "/" + std::to_string(total); };
    printToolLine("session " + std::to_string(number) + " " + pair(p.filesDone, p.filesTotal) + " "
        + pair(p.foldersDone, p.foldersTotal) + " " + pair(p.linksDone, p.linksTotal) + " "
        + pair(p.bytesDone, p.bytesTotal) + " " + std::to_string(p.state) + " " + std::to_string(p.rate) + " "
        + nameOf(p.item.get()));
    return true;
}

// Serves the main run loop until every job not cancelled has reported: 0, or -2 after the seconds.
int32_t waitJobs(FileJobs* jobs, double seconds)
{
    NSmartPtr<NRunLoop> loop = NMainThreadLoop::mainRunLoop();
    const double deadline = NMonotonicSeconds() + seconds;
    while (!jobs->allReported()) {
        if (NMonotonicSeconds() > deadline)
            return kNResultTimeout;
        loop->runForInterval(0.01);
    }
    return kNResultOK;
}

// Runs the script on standard input until its end, then waits for the outcomes; 0, or 2 for a line
// that does not read (after stop has been called).
int runScript(FileJobs* jobs, const std::function<double()>& remaining, const std::function<void()>& stop)
{
    NSmartPtr<NRunLoop> loop = NMainThreadLoop::mainRunLoop();
    zvtool::LineQueue input;
    for (;;) {
        loop->runForInterval(0.005);
        std::string line;
        bool ended = false;
        if (!input.next(line, ended, 0.005)) {
            if (ended)
                break;
            continue;
        }
        const std::vector<std::string> w = words(line);
        if (!w.empty() && w[0] == "wait") {
            double seconds = remaining();
            if (w.size() > 2 || (w.size() == 2 && !zvtool::parseDouble(w[1], 0, 86400, seconds))) {
                stop();
                return zvtool::usageError("cannot read the line: " + line);
            }
            printToolLine("wait " + std::to_string(waitJobs(jobs, seconds)));
        } else if (!w.empty() && w[0] == "sleep") {
            int64_t ms = 0;
            if (w.size() != 2 || !zvtool::parseInteger(w[1], 0, 86400000, ms)) {
                stop();
                return zvtool::usageError("cannot read the line: " + line);
            }
            const double until = NMonotonicSeconds() + ms / 1000.0;
            while (NMonotonicSeconds() < until)
                loop->runForInterval(std::min(0.01, until - NMonotonicSeconds()));
        } else if (!jobs->run(line)) {
            stop();
            return zvtool::usageError("cannot read the line: " + line);
        }
    }
    printToolLine("wait " + std::to_string(waitJobs(jobs, remaining())));
    return 0;
}

int zvpFiles(const Arguments& arguments)
{
    const zvtool::Syntax syntax(zvtool::ZVPToolConnection::options());
    if (!zvtool::checkSyntax(arguments, syntax))
        return 2;
    auto connection = nMake<zvtool::ZVPToolConnection>();
    if (int status = zvtool::openStarted(connection.get(), arguments); status != 0)
        return status;
    auto client = nMake<ZVPFileClient>();
    auto jobs = nMake<FileJobs>(client.get());
    client->started.add(jobs.get(), &FileJobs::onReady);
    client->failed.add(jobs.get(), &FileJobs::onFailed);
    (void)client->start(connection->source.get(), connection->destination.get());
    NSmartPtr<NRunLoop> loop = NMainThreadLoop::mainRunLoop();
    // The script starts once the channel is ready (or has failed), so that its first jobs are not refused.
    while (!jobs->settled() && connection->remaining() > 0)
        loop->runForInterval(0.01);
    const int status = runScript(
        jobs.get(), [&] { return connection->remaining(); },
        [&] {
            client->stop();
            connection->close();
        });
    if (status != 0)
        return status;
    // A failing channel ends its jobs on the main run loop before its listeners hear the failure on
    // the reader's thread: the failure is printed before the listener goes, whichever came first.
    while (client->state() == ZVPFileClient::kFailed && !jobs->failureHeard() && connection->remaining() > 0)
        loop->runForInterval(0.01);
    client->started.removeTarget(jobs.get());
    client->failed.removeTarget(jobs.get());
    client->stop();
    // Outcomes still queued go before the jobs do.
    loop->runForInterval(0.02);
    connection->close();
    return 0;
}

// The same language on the local file manager over the shared file manager.
int filesLocal(const Arguments& arguments)
{
    const zvtool::Syntax syntax({ "--timeout" });
    double timeout = 60;
    if (!zvtool::checkSyntax(arguments, syntax) || !zvtool::doubleOption(arguments, "--timeout", 60, 0, 86400, timeout))
        return 2;
    auto manager = nMake<ZVPFileManagerAsync>(NFileManager::defaultManager().get());
    auto jobs = nMake<FileJobs>(manager.get());
    const double deadline = NMonotonicSeconds() + timeout;
    const int status = runScript(
        jobs.get(), [&] { return std::max(0.0, deadline - NMonotonicSeconds()); }, [&] { manager->stop(); });
    manager->stop();
    NMainThreadLoop::mainRunLoop()->runForInterval(0.02);
    return status;
}

int filesStats(const Arguments& arguments)
{
    Arguments words;
    if (!zvtool::checkSyntax(arguments, zvtool::Syntax({}, {}, 1, 1), &words))
        return 2;
    ZVPFTUtilsStats stats;
    NSmartPtr<NString> last;
    const int32_t result = ZVPFTUtils::pathStats(NString::stringWithStdString(words[0]).get(), &stats, &last, nullptr);
    printToolLine("result " + std::to_string(result) + " files " + std::to_string(stats.files) + " folders "
        + std::to_string(stats.folders) + " links " + std::to_string(stats.links) + " bytes "
        + std::to_string(stats.bytes) + " last " + nameOf(last.get()));
    return 0;
}

int filesStatus(const Arguments& arguments)
{
    Arguments words;
    int64_t code = 0;
    if (!zvtool::checkSyntax(arguments, zvtool::Syntax({}, {}, 1, 1), &words)
        || !zvtool::parseInteger(words[0], INT32_MIN, INT32_MAX, code))
        return 2;
    printToolLine("status " + std::to_string(ZVPFTUtils::statusForResult(static_cast<int32_t>(code))));
    return 0;
}

int filesValid(const Arguments& arguments)
{
    Arguments words;
    std::string name;
    if (!zvtool::checkSyntax(arguments, zvtool::Syntax({}, {}, 1, 1), &words) || !unescaped(words[0], name))
        return 2;
    printToolLine(std::string("valid ") + (ZVPFTUtils::isValidFileName(name) ? "1" : "0"));
    return 0;
}

} // namespace

ZV_TOOL_COMMAND("zvp files",
    "CONN < JOBS; one job per line: open PATH ACCESS DISP | read H OFFSET LEN | write H OFFSET HEX | close H | "
    "closedir H | mkdir PATH 0|1 | delete PATH | move FROM TO | opendir PATH | readdir H MAX | stats PATH | icon PATH "
    "| "
    "shares | send LOCAL... -- REMOTEDIR | receive REMOTE... -- LOCALDIR; control: cancel N | wait [S] | sleep MS | "
    "limit | active | session N | stop; paths in %XX escapes; CONN is (--bare HOST:PORT | --host H --port P [--auth N] "
    "[--user U] [--password W]) [--timeout S]",
    zvpFiles);
ZV_TOOL_COMMAND("files local",
    "[--timeout S] < JOBS: the job language of zvp files (without shares, send, receive, session, limit, active) on "
    "the local asynchronous file manager; stop stops it",
    filesLocal);
ZV_TOOL_COMMAND("files stats", "PATH: result R files F folders D links L bytes B last PATH", filesStats);
ZV_TOOL_COMMAND("files status", "CODE: the FILE channel status of a result code", filesStatus);
ZV_TOOL_COMMAND("files valid", "NAME (%XX escapes): valid 0|1 as a received item name", filesValid);
