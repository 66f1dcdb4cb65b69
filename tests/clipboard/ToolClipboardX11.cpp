// zvtool clip read, read-type, fill, watch, transfer, receive, progress-text, file-label, promise, provider, helper
// and helper-serve: the X11 clipboard, the receiver of pasted files, the provider's promises and the clipboard
// helper from the shell, so that xclip, xsel, diff, ps and a hung owner can be set against them.
#include <QApplication>
#include <QMimeData>
#include <QSocketNotifier>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "CvShared/core/NClock.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/core/NSelector.h"
#include "CvShared/platform/NAppSettings.h"
#include "CvShared/platform/NOpenSavePanel.h"
#include "CvShared/text/NJSON.h"
#include "CvShared/text/NPropertyList.h"
#include "CvShared/text/NPropertyListWriter.h"
#include "CvShared/threads/NNotificationCenter.h"
#include "ToolClipboard.h"
#include "ZvTool.h"
#include "clipboard/ZVAgentUserVIRaderi.h"
#include "clipboard/ZVClipboard.h"
#include "clipboard/ZVFileContract.h"
#include "clipboard/ZVVIRaderiController.h"
#include "clipboard/qt/UIProgress.h"
#include "clipboard/qt/ZVAgentUserVIRaderiLinux.h"
#include "clipboard/qt/ZVFileContractLinux.h"
#include "clipboard/qt/ZVPasteboardHelper.h"
#include "ui-platform/CvMainLoopQt.h"

namespace {

// Exit status for a type the clipboard does not hold, with null printed. It stays apart from 1 for
// a failure and 2 for wrong arguments.
constexpr int kNullStatus = 3;
// Fifteen minutes. It limits both the event loop of a transfer and the wait of a held data source,
// so neither can hang for good.
constexpr int kTransferTimeoutMs = 900000;

// Into a pipe, standard output is buffered in blocks. Without the flush a script waiting for a
// line such as "promised" would see it only when the program ends.
void writeLine(const std::string& line)
{
    zvtool::writeStdout(line + "\n");
    std::fflush(stdout);
}

// The widget application of one command, on X11 or, for commands that need no clipboard, headless without a
// display.
class Application {
public:
    // The platform has to be in the environment before QApplication is constructed, which reads
    // it. Without a display for an X11 command the constructor leaves early with m_ready false,
    // because Qt ends the whole process when it cannot connect. Callers must check ready() before
    // anything else.
    explicit Application(bool needsX11)
    {
        const char* display = std::getenv("DISPLAY");
        if (needsX11)
            setenv("QT_QPA_PLATFORM", "xcb", 1);
        else if (display == nullptr || display[0] == '\0')
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        if (needsX11 && (display == nullptr || display[0] == '\0'))
            return;
        // QApplication keeps references to argc and argv for as long as it lives, so they are
        // static and not locals of the constructor.
        static int argc = 1;
        static char name[] = "zvtool";
        static char* argv[] = { name, nullptr };
        m_application = std::make_unique<QApplication>(argc, argv);
        m_ready = CvMainLoopQt::attach() != nullptr;
    }

    bool ready() const { return m_ready; }

    // Runs the event loop until quit or the time is up.
    void runFor(int milliseconds)
    {
        // The application is the timer's context object, so a timer that has not fired yet is
        // dropped along with it.
        QTimer::singleShot(milliseconds, m_application.get(), [] { QApplication::quit(); });
        QApplication::exec();
    }

private:
    std::unique_ptr<QApplication> m_application;
    bool m_ready = false;
};

// The message goes to standard error, so a script that parses standard output never meets it.
int noDisplay()
{
    std::fprintf(stderr, "zvtool: this command needs an X display (DISPLAY)\n");
    return 1;
}

// Turns the tag dictionaries of an item into [class, tag] pairs. "tags" is written even when it is
// empty, while "data" is there only if the item carries data, so a reader can tell absent data
// from empty data.
NSmartPtr<NObject> itemJSON(const NDictionary* item)
{
    auto out = NMutableDictionary::dictionary();
    auto tags = NMutableArray::array();
    auto given = item->objectForKeyAs<NArray>(kZVClipboardItemTags);
    for (uint64_t i = 0; given && i < given->count(); ++i) {
        auto pair = given->objectAtIndex(i).as<NDictionary>();
        if (!pair)
            continue;
        auto entry = NMutableArray::array();
        auto tagClass = pair->stringObjectForKey(kZVClipboardTagClass);
        auto tag = pair->stringObjectForKey(kZVClipboardTag);
        // A missing class or tag becomes an empty string, which keeps each pair two entries long.
        entry->addObject(tagClass ? tagClass.get() : NString::emptyString().get());
        entry->addObject(tag ? tag.get() : NString::emptyString().get());
        tags->addObject(entry);
    }
    out->setObject(tags, NSTR("tags"));
    if (auto data = item->objectForKeyAs<NData>(kZVClipboardItemData))
        out->setObject(NString::stringWithStdString(cliptool::hex(data)), NSTR("data"));
    return out;
}

// The value under a key may be a list of items or a single item, and the JSON keeps that
// difference. Values of other kinds are left out.
NSmartPtr<NObject> itemsJSON(const NDictionary* items)
{
    auto out = NMutableDictionary::dictionary();
    NDictionaryIterator iterator(items, true);
    NSmartPtr<NObject> value;
    // nextKey returns the key and fills in the value beside it; a null key ends the loop.
    while (NSmartPtr<NObject> key = iterator.nextKey(value)) {
        if (auto list = value.as<NArray>()) {
            auto array = NMutableArray::array();
            for (uint64_t i = 0; i < list->count(); ++i) {
                if (auto item = list->objectAtIndex(i).as<NDictionary>())
                    array->addObject(itemJSON(item));
            }
            out->setObject(array, key);
        } else if (auto item = value.as<NDictionary>()) {
            out->setObject(itemJSON(item), key);
        }
    }
    return out;
}

// Returns the exit status of the command: 1, with nothing printed, if the object cannot be written
// as JSON.
int printJSON(const NObject* object)
{
    auto json = NJSON::stringFromObject(object);
    if (!json)
        return 1;
    writeLine(json->stdString());
    return 0;
}

int readCommand(const zvtool::Arguments& arguments)
{
    // Arguments are checked before the application is made, so wrong usage gives 2 even on a
    // machine without a display.
    if (!zvtool::checkSyntax(arguments, { {}, { "--types-only" }, 0, 0 }))
        return 2;
    Application application(true);
    if (!application.ready())
        return noDisplay();
    auto items = zvtool::hasFlag(arguments, "--types-only") ? ZVPasteboardHelper::typesFromGeneralPasteboard()
                                                            : ZVPasteboardHelper::itemsFromGeneralPasteboard();
    return printJSON(itemsJSON(items));
}

int readTypeCommand(const zvtool::Arguments& arguments)
{
    zvtool::Arguments words;
    if (!zvtool::checkSyntax(arguments, { {}, {}, 1, 1 }, &words))
        return 2;
    Application application(true);
    if (!application.ready())
        return noDisplay();
    auto items = ZVPasteboardHelper::itemsForType(NString::stringWithStdString(words[0]));
    // Nothing under this type is an answer of its own, printed as null, and not an error.
    if (!items) {
        writeLine("null");
        return kNullStatus;
    }
    return printJSON(itemsJSON(items));
}

// Gives null for a value that is missing, is not a string or is not valid hex; the callers decide
// whether that is fatal. The cast only serves to build the smart pointer, and the text is just
// read.
NSmartPtr<NData> hexData(const NObject* value)
{
    auto text = NSmartPtr<NObject>(const_cast<NObject*>(value)).as<NString>();
    std::string bytes;
    if (!text || !zvtool::parseHexBytes(text->stdString(), bytes))
        return nullptr;
    return NData::dataWithBytes(bytes.data(), bytes.size());
}

// {"types": [{"type", "data", "tags": [[class, tag]]}], "files": [{"name", "contents"}]} as a clipboard.
NSmartPtr<ZVClipboard> clipboardFromJSON(const std::string& text, std::string& error)
{
    // On each null return the error text is filled in, and the callers put the name of their
    // command before it.
    auto tree = NJSON::objectFromString(NString::stringWithStdString(text)).as<NDictionary>();
    if (!tree) {
        error = "standard input is not a JSON object";
        return nullptr;
    }
    auto clipboard = nMake<ZVClipboard>();
    auto types = tree->objectForKeyAs<NArray>(NSTR("types"));
    for (uint64_t i = 0; types && i < types->count(); ++i) {
        auto entry = types->objectAtIndex(i).as<NDictionary>();
        auto type = entry ? entry->stringObjectForKey(NSTR("type")) : nullptr;
        auto data = entry ? hexData(entry->objectForKey(NSTR("data"))) : nullptr;
        // One entry without a type or with bad hex rejects the whole input. Further down the
        // checks are milder: a tag that is not a pair and a file without a name are skipped.
        if (!type || !data) {
            error = "each type needs \"type\" and hex \"data\"";
            return nullptr;
        }
        // setData returns the item it made for the type, and the tags are attached to that item
        // afterwards.
        auto item = clipboard->setData(type, data);
        auto tags = entry->objectForKeyAs<NArray>(NSTR("tags"));
        if (tags && item) {
            auto pairs = NMutableArray::array();
            for (uint64_t t = 0; t < tags->count(); ++t) {
                auto pair = tags->objectAtIndex(t).as<NArray>();
                if (!pair || pair->count() != 2)
                    continue;
                auto tag = NMutableDictionary::dictionary();
                tag->setObject(pair->objectAtIndex(0), kZVClipboardTagClass);
                tag->setObject(pair->objectAtIndex(1), kZVClipboardTag);
                pairs->addObject(tag);
            }
            item->setObject(pairs, kZVClipboardItemTags);
        }
    }
    auto files = tree->objectForKeyAs<NArray>(NSTR("files"));
    // All files travel as one clipboard type, whose data is a binary property list of name and
    // contents. A file with missing or unreadable contents keeps its name and simply has no
    // contents key.
    if (files) {
        auto list = NMutableArray::array();
        for (uint64_t i = 0; i < files->count(); ++i) {
            auto entry = files->objectAtIndex(i).as<NDictionary>();
            auto name = entry ? entry->stringObjectForKey(NSTR("name")) : nullptr;
            if (!name)
                continue;
            auto file = NMutableDictionary::dictionary();
            file->setObject(name, NSTR("name"));
            if (auto contents = hexData(entry->objectForKey(NSTR("contents"))))
                file->setObject(contents, NSTR("contents"));
            list->addObject(file);
        }
        clipboard->setData(kZVClipboardTypeFiles, NPropertyListWriter::binaryData(list));
    }
    return clipboard;
}

int fillCommand(const zvtool::Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { { "--serve" }, {}, 0, 0 }))
        return 2;
    double seconds = 0;
    if (!zvtool::doubleOption(arguments, "--serve", 0, 0, 3600, seconds))
        return 2;
    std::string error;
    // Standard input is read to its end before the display is opened, so bad input is reported as
    // a usage error first.
    auto clipboard = clipboardFromJSON(zvtool::readStdin(), error);
    if (!clipboard)
        return zvtool::usageError("clip fill: " + error);
    Application application(true);
    if (!application.ready())
        return noDisplay();
    // The folder object stays in scope until the command returns, and so lasts for as long as the
    // clipboard is served.
    auto folder = ZVTempFilesFolder::create();
    if (ZVPasteboardHelper::fillGeneralPasteboard(clipboard, folder ? folder->path() : nullptr) != 0)
        return zvtool::resultError(kNResultFail);
    // The line also tells a waiting script that the clipboard is filled. It is empty if there is
    // no folder.
    writeLine(folder ? folder->path()->stdString() : std::string());
    // A test that is done with the owner early ends it with SIGTERM; it leaves as at the end of its time.
    static int stopPipe[2] = { -1, -1 };
    if (::pipe(stopPipe) == 0) {
        // A signal handler may call write() but not QApplication::quit(). It therefore sends one
        // byte through the pipe, and the notifier ends the loop from ordinary code. The pipe is
        // static because a handler cannot capture locals.
        std::signal(SIGTERM, [](int) {
            char byte = 0;
            [[maybe_unused]] ssize_t written = ::write(stopPipe[1], &byte, 1);
        });
    }
    QSocketNotifier stopNotifier(stopPipe[0], QSocketNotifier::Read);
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, [] { QApplication::quit(); });
    // On X11 the owner of the clipboard has to answer each paste itself, so the contents can be
    // had from this process only while the loop runs. With the default of 0 seconds the loop ends
    // almost at once.
    application.runFor(int(seconds * 1000));
    // Puts the default action back, so that a SIGTERM during cleanup ends the process instead of
    // going into a pipe that is no longer watched.
    std::signal(SIGTERM, SIG_DFL);
    return 0;
}

class ChangePrinter final : public NObject {
public:
    // Prints the time in milliseconds of uptime, so 2500000 microseconds give 2500. The distance
    // between two lines tells how fast a change was noticed.
    void changed(NNotification*)
    {
        writeLine("changed " + std::to_string(int64_t(NUptimeMicroseconds()) / 1000));
    }
};

int watchCommand(const zvtool::Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { { "--seconds" }, {}, 0, 0 }))
        return 2;
    double seconds = 0;
    if (!zvtool::doubleOption(arguments, "--seconds", 10, 0, 3600, seconds))
        return 2;
    Application application(true);
    if (!application.ready())
        return noDisplay();
    auto helper = nMake<ZVPasteboardHelper>();
    if (helper->startMonitoring() != 0)
        return zvtool::resultError(kNResultFail);
    auto printer = nMake<ChangePrinter>();
    NNotificationCenter::defaultCenter()->addObserver(
        NSelectorMake(printer.get(), &ChangePrinter::changed), kZVLocalPasteboardModifiedNotification, nullptr);
    // On standard error, which carries no data: standard output has the notices only.
    std::fprintf(stderr, "watching\n");
    // Written once the observer is in place, so a script that waits for this word before it
    // changes the clipboard misses no notice.
    std::fflush(stderr);
    application.runFor(int(seconds * 1000));
    // The observer was registered with a pointer to the printer, so it is removed before the
    // printer goes out of scope.
    NNotificationCenter::defaultCenter()->removeObserver(printer.get(), nullptr, nullptr);
    return 0;
}

// The clipboard channel of a transfer inside this process: a thread that answers each request with a block, as
// the channel's reader does with the remote side's answers.
class ToolDataSource final : public NObject, public MZVClipboardFileContractDataSource {
    N_CLASS_NAME(ToolDataSource)
public:
    N_QUERY_INTERFACE(NObject, MZVClipboardFileContractDataSource)

    using Serve = std::function<NSmartPtr<NData>(int32_t fileIndex, int64_t offset, int64_t length)>;

    // The thread starts here, before a receiver is attached. It sleeps until the first request, so
    // this does no harm as long as attach() comes before the receiver runs.
    explicit ToolDataSource(Serve serve)
        : m_serve(std::move(serve))
        , m_thread([this] { run(); })
    {
    }

    // Takes the lock because the serving thread copies this pointer. Blocks served while no
    // receiver is attached are delivered to nobody.
    void attach(ZVFileContract* receiver)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_receiver = receiver;
    }

    // Ends the thread and lets go of the receiver and the runners. The join is done without the
    // lock, since run() needs the mutex to leave its wait. Requests still queued are dropped. A
    // second call is harmless, because the thread is then no longer joinable, and the destructor
    // relies on that. The serving thread must not call this, as it would wait for itself.
    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
            m_wake.notify_all();
        }
        if (m_thread.joinable())
            m_thread.join();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_receiver = nullptr;
        m_runners.clear();
    }

    // Only queues the request; the block arrives later through receiveBlock() on the serving
    // thread. The receiver is thus never called back from inside its own request.
    int32_t requestBlock(int32_t, int32_t fileIndex, int32_t, int64_t offset, int64_t length) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back({ fileIndex, offset, length });
        m_wake.notify_all();
        return 0;
    }

    int32_t closeContract(int32_t) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
        return 0;
    }

    // Serving waits once this many bytes went out, until resume(): a cancel at that point then always meets a
    // download still running, however fast the rest would have arrived.
    void holdAfter(int64_t bytes)
    {
        // A negative value means no hold. The count in m_served runs from the first block on, so a
        // hold set late also covers the bytes already sent.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_holdAfter = bytes;
    }

    void resume()
    {
        // Clears the limit before waking the thread, whose wait checks m_holdAfter and would
        // otherwise go on sleeping.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_holdAfter = -1;
        m_wake.notify_all();
    }

    void addRunner(ZVFileContractRunner* runner) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Earlier runners are marked released, and those already finished are dropped. One still
        // at work stays referenced until a later call finds it finished or stop() clears the list.
        for (auto& kept : m_runners)
            kept->setReleased(true);
        std::erase_if(m_runners, [](const NSmartPtr<ZVFileContractRunner>& kept) { return kept->isFinished(); });
        m_runners.emplace_back(runner);
    }

protected:
    ~ToolDataSource() override { stop(); }

private:
    struct Request {
        int32_t fileIndex;
        int64_t offset;
        int64_t length;
    };

    // Takes requests one at a time, in the order they came. The lock is held except while a block
    // is read and delivered.
    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (true) {
            m_wake.wait(lock, [this] { return m_stopping || !m_requests.empty(); });
            if (m_stopping)
                return;
            Request request = m_requests.front();
            m_requests.pop_front();
            // The local smart pointer keeps the receiver alive during the delivery, even if stop()
            // is waiting to clear the member. The lock is given up because receiveBlock() may ask
            // for the next block, and requestBlock() takes the same mutex, which is not recursive.
            NSmartPtr<ZVFileContract> receiver = m_receiver;
            lock.unlock();
            NSmartPtr<NData> block = m_serve(request.fileIndex, request.offset, request.length);
            // A null block is not delivered at all, unlike an empty one, which the receiver does
            // get.
            if (receiver && block)
                receiver->receiveBlock(0, request.fileIndex, request.offset, block);
            lock.lock();
            // Counted after delivery, so the hold begins behind the block that reaches the limit.
            // With a limit of 100 and blocks of 64 bytes, the thread pauses after the second
            // block, at 128.
            m_served += block ? int64_t(block->length()) : 0;
            if (m_holdAfter >= 0 && m_served >= m_holdAfter)
                m_wake.wait_for(lock, std::chrono::milliseconds(kTransferTimeoutMs),
                    [this] { return m_stopping || m_holdAfter < 0; });
        }
    }

    Serve m_serve;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Request> m_requests;
    NSmartPtr<ZVFileContract> m_receiver;
    std::vector<NSmartPtr<ZVFileContractRunner>> m_runners;
    bool m_stopping = false;
    bool m_closed = false;
    int64_t m_holdAfter = -1;
    int64_t m_served = 0;
    // Declared last on purpose: members are initialized in the order of declaration, so the mutex,
    // the queue and the flags exist before the thread starts to use them.
    std::thread m_thread;
};

// Runs a receiver over the data source to its end: "finished" (0) or "stopped"; with cancelAfter, Cancel is pressed
// once that many bytes are written and the download is started again. A transfer first tells the mode and root
// name; a receive ends with the entries refused.
int runReceiver(Application& application, ToolDataSource* source, NDictionary* contract, const std::string& destination,
    int64_t cancelAfter, bool printRefused)
{
    // Replaces the save dialog by a prepared answer. It has to be queued before the runner starts,
    // since nobody is there to choose a folder.
    NOpenSavePanelScript::install();
    auto answer = NMutableArray::array();
    answer->addObject(NString::stringWithStdString(destination));
    NOpenSavePanelScript::queueAnswer(answer);
    auto created = ZVFileContract::create();
    auto receiver = created.as<ZVFileContractLinux>();
    auto runner = ZVFileContractRunner::create();
    if (!receiver || !runner)
        return zvtool::resultError(kNResultFail);
    receiver->setContractId(1);
    receiver->setContract(contract);
    receiver->setDataSource(source);
    // The receiver is attached before it runs, so the answer to its very first request already
    // finds it.
    source->attach(receiver);
    source->addRunner(runner);
    if (runner->run(receiver) != 0)
        return zvtool::resultError(kNResultFail);
    if (!printRefused) {
        writeLine("mode " + std::to_string(int(receiver->destinationMode())));
        auto root = receiver->rootName();
        writeLine("root " + (root ? root->stdString() : std::string()));
    }
    bool cancelled = false;
    // Stays 1 unless the download finishes, so running out of time counts as a failure.
    int status = 1;
    if (cancelAfter >= 0)
        source->holdAfter(cancelAfter);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto state = receiver->state();
        // The source holds back the rest at the same number of bytes, so the download cannot
        // finish between two polls. Without a progress panel yet, the next tick tries again; once
        // Cancel was pressed, the flag prevents a second one.
        if (cancelAfter >= 0 && !cancelled && state == ZVFileContractLinux::downloading
            && receiver->writtenBytes() >= cancelAfter) {
            if (auto panel = receiver->progress()) {
                panel->cancel();
                cancelled = true;
                // Without this the serving thread would stay in its hold, and the download started
                // again would get no blocks.
                source->resume();
            }
        }
        if (state == ZVFileContractLinux::stopped) {
            writeLine("stopped");
            receiver->restart();
            receiver->restart();
        } else if (state == ZVFileContractLinux::finished) {
            if (printRefused) {
                for (const auto& path : receiver->refusedPaths())
                    writeLine("refused " + path);
            }
            writeLine("finished");
            status = 0;
            QApplication::quit();
        }
    });
    // The state is polled every 5 ms from the event loop, so the receiver's panel is touched on
    // the thread that owns the widgets.
    poll.start(5);
    application.runFor(kTransferTimeoutMs);
    // The handler refers to locals of this function and to the receiver, so it is stopped before
    // the receiver is closed.
    poll.stop();
    receiver->close();
    // After this the serving thread has ended, and the caller may close whatever its serve
    // function reads from.
    source->stop();
    // The panel and any alert go with the program.
    QApplication::processEvents();
    qDeleteAll(QApplication::topLevelWidgets());
    return status;
}

int transferCommand(const zvtool::Arguments& arguments)
{
    zvtool::Syntax syntax { { "--dst", "--cancel-after" }, {}, 0, SIZE_MAX, { "--dir" } };
    zvtool::Arguments words;
    if (!zvtool::checkSyntax(arguments, syntax, &words))
        return 2;
    std::string destination = zvtool::option(arguments, "--dst");
    int64_t cancelAfter = -1;
    // The default of -1 lies outside the allowed range from 0 up, so it can only mean that no
    // cancel was asked for. A value of 0 cancels as soon as the download is running.
    if (destination.empty() || !zvtool::integerOption(arguments, "--cancel-after", -1, 0, INT64_MAX, cancelAfter))
        return zvtool::usageError("clip transfer: --dst PATH [--cancel-after BYTES] [PATH]... [--dir PATH]...");
    // Indexing runs to its report before anything is received, because the same contract drives
    // both the sender and the receiver.
    auto indexed = cliptool::index(words, zvtool::optionValues(arguments, syntax, "--dir"), -1);
    if (!indexed.contract) {
        std::fprintf(stderr, "zvtool: indexing gave no contract (%d)\n", indexed.result);
        return zvtool::resultError(indexed.result != 0 ? indexed.result : kNResultFail);
    }
    Application application(false);
    if (!application.ready())
        return zvtool::resultError(kNResultFail);
    auto sender = ZVFileSendContract::create();
    sender->setContract(indexed.contract);
    // The serve function captures the sender and this mutex by reference. Both are declared before
    // the source, so they outlive its thread on an early return as well.
    std::mutex senderMutex;
    auto source = nMake<ToolDataSource>([&](int32_t fileIndex, int64_t offset, int64_t length) {
        std::lock_guard<std::mutex> lock(senderMutex);
        return sender->readBlock(fileIndex, offset, length);
    });
    int status = runReceiver(application, source, indexed.contract, destination, cancelAfter, false);
    // Comes after runReceiver(), which has stopped the thread that calls readBlock().
    sender->close();
    return status;
}

int receiveCommand(const zvtool::Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { { "--dst", "--text" }, {}, 0, 0 }))
        return 2;
    std::string destination = zvtool::option(arguments, "--dst");
    if (destination.empty())
        return zvtool::usageError("clip receive: --dst PATH --text T (a contract as JSON on stdin)");
    std::string text = zvtool::option(arguments, "--text");
    auto contract = NJSON::objectFromString(NString::stringWithStdString(zvtool::readStdin())).as<NDictionary>();
    if (!contract)
        return zvtool::usageError("clip receive: standard input is not a JSON object");
    Application application(false);
    if (!application.ready())
        return zvtool::resultError(kNResultFail);
    // Serves the same text for each file index, cut to the part asked for: of "hello", offset 3
    // and length 10 give "lo". From the end on it gives an empty block and not null, because a
    // null block would never reach the receiver. The text is captured by copy, so the source does
    // not depend on this function's locals.
    auto source = nMake<ToolDataSource>([text](int32_t, int64_t offset, int64_t length) -> NSmartPtr<NData> {
        if (offset < 0 || uint64_t(offset) >= text.size())
            return NMutableData::data();
        uint64_t count = std::min<uint64_t>(uint64_t(length), text.size() - uint64_t(offset));
        return NData::dataWithBytes(text.data() + offset, count);
    });
    // The last argument turns on the list of refused entries, which is what a contract written by
    // hand on standard input is there to show.
    return runReceiver(application, source, contract, destination, -1, true);
}

int progressTextCommand(const zvtool::Arguments& arguments)
{
    zvtool::Arguments words;
    if (!zvtool::checkSyntax(arguments, { {}, {}, 3, 3 }, &words))
        return 2;
    double total = 0, done = 0;
    int64_t speed = 0;
    // The sizes are parsed as doubles up to 1e18, the speed as a whole number; negative values are
    // refused in all three places.
    if (!zvtool::parseDouble(words[0], 0, 1e18, total) || !zvtool::parseDouble(words[1], 0, 1e18, done)
        || !zvtool::parseInteger(words[2], 0, INT64_MAX, speed))
        return zvtool::usageError("clip progress-text: TOTAL DONE SPEED");
    writeLine(UIProgress::sizeText(total, done, speed));
    return 0;
}

int fileLabelCommand(const zvtool::Arguments& arguments)
{
    zvtool::Arguments words;
    if (!zvtool::checkSyntax(arguments, { {}, {}, 3, 3 }, &words))
        return 2;
    int64_t index = 0, count = 0;
    if (!zvtool::parseInteger(words[0], 0, INT32_MAX, index) || !zvtool::parseInteger(words[1], 0, INT32_MAX, count))
        return zvtool::usageError("clip file-label: INDEX COUNT PATH");
    auto name = UIProgress::displayName(NString::stringWithStdString(words[2]));
    // The casts lose nothing, since both numbers were limited to INT32_MAX when they were parsed.
    writeLine(UIProgress::fileText(int32_t(index), int32_t(count), name));
    return 0;
}

// ---- The clipboard provider, its promises and the helper program

// A remote side that promised types: answers each request after a delay with the data it was given.
class FakePromiseSource final : public NObject, public MZVClipboardPromiseDataSource {
    N_CLASS_NAME(FakePromiseSource)
public:
    N_QUERY_INTERFACE(NObject, MZVClipboardPromiseDataSource)

    FakePromiseSource(std::map<std::string, std::string> data, int64_t delayMs)
        : m_data(std::move(data)), m_delayMs(delayMs)
    {
    }

    // Keeps a plain pointer without ownership, so stop() has to run before the provider goes away.
    void attach(ZVAgentUserVIRaderi* provider) { m_provider = provider; }

    // Returns at once and leaves the answer to a thread of its own, so the provider can wait for
    // the data meanwhile and several requests can be pending together. The thread is started under
    // the lock because stop() takes the list from another place.
    void requestPromisedData(const NString* type, bool last, int32_t) override
    {
        std::string name = type ? type->stdString() : std::string();
        writeLine("request " + name + " last=" + (last ? "1" : "0"));
        std::lock_guard<std::mutex> lock(m_mutex);
        m_threads.emplace_back([this, name] { answer(name); });
    }

    void promiseKeepingCancelled() override { writeLine("cancel"); }

    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopped = true;
        }
        m_condition.notify_all();
        // The threads are moved out under the lock but joined without it, since each of them needs
        // the mutex to wake from its delay.
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            threads.swap(m_threads);
        }
        for (auto& thread : threads)
            thread.join();
    }

private:
    void answer(const std::string& type)
    {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // True means that stop() cut the delay short, and then no answer is given. Otherwise
            // the delay has passed; with 0 ms that is at once.
            if (m_condition.wait_for(lock, std::chrono::milliseconds(m_delayMs), [this] { return m_stopped; }))
                return;
        }
        auto clipboard = nMake<ZVClipboard>();
        // A type without prepared data is answered with an empty clipboard, so the promise is
        // settled and does not run into a timeout. The map needs no lock, because it is only read
        // once the object is built.
        auto found = m_data.find(type);
        if (found != m_data.end())
            clipboard->setData(NString::stringWithStdString(type),
                NData::dataWithBytes(found->second.data(), found->second.size()));
        if (m_provider)
            m_provider->keepPromise(this, clipboard);
    }

    std::map<std::string, std::string> m_data;
    int64_t m_delayMs;
    ZVAgentUserVIRaderi* m_provider = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_stopped = false;
    std::vector<std::thread> m_threads;
};

// SIGTERM ends the event loop as the end of the time does.
void quitOnTerm()
{
    static int stopPipe[2] = { -1, -1 };
    // The pipe is made once, and later calls reuse it. As in fillCommand(), the handler only
    // writes a byte and the event loop does the rest.
    if (stopPipe[0] < 0 && ::pipe(stopPipe) == 0) {
        std::signal(SIGTERM, [](int) {
            char byte = 0;
            [[maybe_unused]] ssize_t written = ::write(stopPipe[1], &byte, 1);
        });
    }
    // The notifier belongs to the application and is deleted with it, so this function must be
    // called after the application was made.
    auto* notifier = new QSocketNotifier(stopPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] { QApplication::quit(); });
}

std::vector<std::string> splitList(const std::string& text)
{
    std::vector<std::string> parts;
    size_t start = 0;
    // Empty parts are dropped: "a,,b," gives a and b. At the last part comma is set to the size of
    // the text, so start ends up one past it and the loop stops.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos)
            comma = text.size();
        if (comma > start)
            parts.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return parts;
}

int promiseCommand(const zvtool::Arguments& arguments)
{
    zvtool::Syntax syntax { { "--types", "--delay-ms", "--serve", "--helper" }, {}, 0, 0, { "--data" } };
    if (!zvtool::checkSyntax(arguments, syntax))
        return 2;
    auto types = splitList(zvtool::option(arguments, "--types"));
    int64_t delayMs = 0;
    double seconds = 0;
    if (types.empty())
        return zvtool::usageError("clip promise: --types T,... is needed");
    if (!zvtool::integerOption(arguments, "--delay-ms", 0, 0, 3600000, delayMs)
        || !zvtool::doubleOption(arguments, "--serve", 10, 0, 3600, seconds))
        return 2;
    std::map<std::string, std::string> data;
    for (const auto& value : zvtool::optionValues(arguments, syntax, "--data")) {
        // The value is split at the first equals sign. A type given twice keeps the later data.
        size_t equals = value.find('=');
        std::string bytes;
        if (equals == std::string::npos || !zvtool::parseHexBytes(value.substr(equals + 1), bytes))
            return zvtool::usageError("clip promise: --data TYPE=HEX");
        data[value.substr(0, equals)] = bytes;
    }
    Application application(true);
    if (!application.ready())
        return noDisplay();
    // With --helper the provider hands the clipboard to that helper program, as the setting makes it do.
    std::string helper = zvtool::option(arguments, "--helper");
    auto settings = NAppSettings::shared();
    // Without --helper the setting is removed, so a value stored earlier cannot slip in.
    settings->setOrRemove(helper.empty() ? nullptr : NString::stringWithStdString(helper).get(),
        kZVClipboardHelperPathKey);
    auto provider = ZVAgentUserVIRaderi::create().as<ZVAgentUserVIRaderiLinux>();
    // The setting is in place only while the provider is created. It is removed before the result
    // is checked, so a failed creation leaves nothing behind either.
    settings->setOrRemove(nullptr, kZVClipboardHelperPathKey);
    if (!provider)
        return zvtool::resultError(kNResultFail);
    // Prints only promises that were not kept; those kept already show through their request line.
    provider->setWaitObserver([](const NString* type, bool kept) {
        if (!kept)
            writeLine("timeout " + (type ? type->stdString() : std::string()));
    });
    auto source = nMake<FakePromiseSource>(std::move(data), delayMs);
    source->attach(provider);
    auto list = NMutableArray::array();
    for (const auto& type : types)
        list->addObject(NString::stringWithStdString(type));
    if (provider->makePromise(source, list, nullptr) != 0)
        return zvtool::resultError(kNResultFail);
    writeLine("promised");
    quitOnTerm();
    application.runFor(int(seconds * 1000));
    // The source comes first: once its threads are joined, none of them can call keepPromise() on
    // a provider that is shutting down.
    source->stop();
    provider->stopPromiseKeeping();
    std::signal(SIGTERM, SIG_DFL);
    return 0;
}

// Prints one line per change notice: whether the provider's listeners were called for it.
class ProviderWatcher final : public NObject {
public:
    void listenerCalled() { m_called = true; }
    void notice(NNotification*)
    {
        // The listener sets the flag before this notice arrives, and it is cleared for the next
        // one. A change that the provider did not pass on to its listeners therefore prints own.
        writeLine(m_called ? "changed" : "own");
        m_called = false;
    }

private:
    bool m_called = false;
};

int providerCommand(const zvtool::Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { { "--watch" }, {}, 0, 0 }))
        return 2;
    double seconds = 0;
    if (!zvtool::doubleOption(arguments, "--watch", 10, 0, 3600, seconds))
        return 2;
    std::string error;
    auto clipboard = clipboardFromJSON(zvtool::readStdin(), error);
    if (!clipboard)
        return zvtool::usageError("clip provider: " + error);
    Application application(true);
    if (!application.ready())
        return noDisplay();
    auto provider = ZVAgentUserVIRaderi::create();
    if (!provider || !provider->isAutoSyncAvailable())
        return zvtool::resultError(kNResultFail);
    auto watcher = nMake<ProviderWatcher>();
    provider->addChangeListener(NSelectorMake(watcher.get(), &ProviderWatcher::listenerCalled));
    // Observed after the provider, so the notice is printed once the provider has handled it.
    NNotificationCenter::defaultCenter()->addObserver(
        NSelectorMake(watcher.get(), &ProviderWatcher::notice), kZVLocalPasteboardModifiedNotification, nullptr);
    // Set only after the listener and the observer are registered, so the notice caused by this
    // very change is printed too.
    if (provider->setClipboard(clipboard) != 0)
        return zvtool::resultError(kNResultFail);
    writeLine("set");
    quitOnTerm();
    application.runFor(int(seconds * 1000));
    std::signal(SIGTERM, SIG_DFL);
    // Both registrations hold a pointer to the watcher, so both are undone before it goes out of
    // scope.
    NNotificationCenter::defaultCenter()->removeObserver(watcher.get(), nullptr, nullptr);
    provider->removeChangeListeners(watcher.get());
    return 0;
}

class HelperBytePrinter final : public NObject {
public:
    // Keeps a plain pointer to the controller, which must outlive the printer's registration;
    // helperCommand() removes the listener before either is destroyed.
    explicit HelperBytePrinter(ZVVIRaderiController* controller) : m_controller(controller) { }
    void received(NNumber*)
    {
        char text[16];
        // The byte is asked from the controller, not taken from the argument. The text has at most
        // nine characters and fits the buffer.
        std::snprintf(text, sizeof text, "byte 0x%02x", unsigned(m_controller->lastByte()));
        writeLine(text);
    }

private:
    ZVVIRaderiController* m_controller;
};

std::string defaultHelperPath()
{
    char buffer[4096];
    // readlink() does not end the text with a zero, so the path is built from the returned length.
    ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0)
        return std::string();
    std::string path(buffer, size_t(length));
    // Keeps the folder with its slash and swaps the program name, so /opt/x/zvtool gives
    // /opt/x/zevolan-clipboard-helper.
    return path.substr(0, path.rfind('/') + 1) + "zevolan-clipboard-helper";
}

int helperCommand(const zvtool::Arguments& arguments)
{
    zvtool::Syntax syntax { { "--exe", "--restart", "--hold" }, {}, 0, 0, { "--send" } };
    if (!zvtool::checkSyntax(arguments, syntax))
        return 2;
    std::string exe = zvtool::option(arguments, "--exe");
    int64_t restarts = 0;
    double hold = 0;
    if (exe.empty())
        return zvtool::usageError("clip helper: --exe PATH is needed");
    if (!zvtool::integerOption(arguments, "--restart", 0, 0, 100, restarts)
        || !zvtool::doubleOption(arguments, "--hold", 0, 0, 3600, hold))
        return 2;
    std::vector<std::pair<bool, uint64_t>> messages;
    for (const auto& value : zvtool::optionValues(arguments, syntax, "--send")) {
        size_t colon = value.find(':');
        uint64_t length = 0;
        std::string kind = value.substr(0, colon);
        // Without a colon, kind is the whole value, so the colon is tested on its own. The length
        // is limited to 64 MiB, since the message is built in memory.
        if (colon == std::string::npos || (kind != "pasteboard" && kind != "promises")
            || !zvtool::parseUnsigned(value.substr(colon + 1), 64u << 20, length))
            return zvtool::usageError("clip helper: --send pasteboard:N|promises:N");
        messages.emplace_back(kind == "promises", length);
    }
    auto controller = nMake<ZVVIRaderiController>();
    controller->setHelperPath(NString::stringWithStdString(exe));
    auto printer = nMake<HelperBytePrinter>(controller.get());
    controller->addHelperDataListener(NSelectorMake(printer.get(), &HelperBytePrinter::received));
    // The first start counts as well, so --restart 2 opens the connection three times. The
    // messages are sent again after each start.
    for (int64_t start = 0; start <= restarts; ++start) {
        if (controller->openConnection() != 0) {
            writeLine("spawn error");
            return 1;
        }
        writeLine("pid " + std::to_string(controller->helperProcess()));
        for (const auto& [promises, length] : messages) {
            auto data = NMutableData::dataWithLength(length);
            // The bytes count up and wrap at 256, so byte 300 is 44. The receiving end can tell
            // from this whether a part was lost or moved.
            for (uint64_t i = 0; i < length; ++i)
                data->mutableBytes()[i] = uint8_t(i % 256);
            controller->send(data, promises);
        }
    }
    // Waits at most the seconds given with --hold, and prints nothing if the helper is still there
    // after that.
    if (controller->waitUntilGone(hold))
        writeLine("gone");
    controller->removeHelperDataListeners(printer.get());
    return 0;
}

int helperServeCommand(const zvtool::Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { { "--exe" }, {}, 0, 0 }))
        return 2;
    std::string exe = zvtool::option(arguments, "--exe", defaultHelperPath());
    std::string error;
    auto clipboard = clipboardFromJSON(zvtool::readStdin(), error);
    if (!clipboard)
        return zvtool::usageError("clip helper-serve: " + error);
    Application application(true);
    if (!application.ready())
        return noDisplay();
    // The clipboard goes to the helper as the targets a fill would offer.
    std::unique_ptr<QMimeData> mimeData(ZVPasteboardHelper::mimeDataFromClipboard(clipboard, nullptr));
    auto targets = NMutableDictionary::dictionary();
    // Each target is stored under its format name, and the dictionary goes out as one binary
    // property list.
    for (const auto& format : mimeData->formats()) {
        QByteArray bytes = mimeData->data(format);
        targets->setObject(NData::dataWithBytes(bytes.constData(), uint64_t(bytes.size())),
            NString::stringWithStdString(format.toStdString()));
    }
    auto controller = nMake<ZVVIRaderiController>();
    controller->setHelperPath(NString::stringWithStdString(exe));
    if (controller->openConnection() != 0) {
        writeLine("spawn error");
        return 1;
    }
    // false marks the message as clipboard contents; true would mark it as promises.
    if (controller->send(NPropertyListWriter::binaryData(targets), false) != 0)
        return zvtool::resultError(kNResultFail);
    // The command returns without running an event loop, and the printed process number lets a
    // script find the helper.
    writeLine("pid " + std::to_string(controller->helperProcess()));
    return 0;
}

// These constants are constructed at program start, before main() looks up a command. A new
// subcommand needs only its function and one line here.
const cliptool::SubcommandRegistrar kRead("read", readCommand);
const cliptool::SubcommandRegistrar kReadType("read-type", readTypeCommand);
const cliptool::SubcommandRegistrar kFill("fill", fillCommand);
const cliptool::SubcommandRegistrar kWatch("watch", watchCommand);
const cliptool::SubcommandRegistrar kTransfer("transfer", transferCommand);
const cliptool::SubcommandRegistrar kReceive("receive", receiveCommand);
const cliptool::SubcommandRegistrar kProgressText("progress-text", progressTextCommand);
const cliptool::SubcommandRegistrar kFileLabel("file-label", fileLabelCommand);
const cliptool::SubcommandRegistrar kPromise("promise", promiseCommand);
const cliptool::SubcommandRegistrar kProvider("provider", providerCommand);
const cliptool::SubcommandRegistrar kHelper("helper", helperCommand);
const cliptool::SubcommandRegistrar kHelperServe("helper-serve", helperServeCommand);

} // namespace
