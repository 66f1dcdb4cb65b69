// zvtool fx window: the file manager controller with its desktop companion and window over CONN's FILE
// channel; what the window shows and hands to the desktop is printed as lines for a test that drives
// the window through the X server.
// The recording stand-ins name a parameter emit, which Qt defines away: they come before any Qt header.
#include "tests/features/FXControllerSupport.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QWindow>
#include <atomic>
#include <iostream>
#include <string>
#include <thread>

#include "CvShared/threads/NMainThreadLoop.h"
#include "ZvTool.h"
#include "features/filetransfer/ZVFXChannelFileClient.h"
#include "features/filetransfer/qt/ZVFXControllerQt.h"
#include "features/filetransfer/qt/ZVFXWindowController.h"
#include "settings/RFBServerSettings.h"
#include "tests/zvp/ToolZVPConnection.h"
#include "ui-platform/CvMainLoopQt.h"
#include "ui-platform/CvQtBridge.h"

namespace {

using fxscript::escaped;
using fxscript::unescaped;
using zvtool::Arguments;
using zvtool::printToolLine;

std::string q(const QString& text)
{
    return escaped(text.toStdString());
}

class ChannelState final : public NObject {
    N_CLASS_NAME(ChannelState)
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

// Walks the local pane from the shares level down to the folder, one listing at a time.
class LocalWalk {
public:
    LocalWalk(ZVFXController* controller, const std::string& folder)
        : m_controller(controller)
        , m_folder(folder)
    {
    }
    // One step when the side is idle; true once there (or given up).
    bool step()
    {
        if (m_done || !m_controller->localIdle())
            return m_done;
        NArray* items = m_controller->localItems();
        if (!m_controller->localInFolder()) {
            int64_t best = -1;
            size_t bestLength = 0;
            for (uint64_t i = 0; items && i < items->count(); ++i) {
                auto* row = queryInterfaceAs<NDictionary>(items->objectAtIndex(i).get());
                const std::string path = fxscript::textOf(row->stringForKey(NSTR("shareNativePath")).get());
                const bool prefix = !path.empty()
                    && (m_folder == path
                        || m_folder.rfind(path.back() == '/' ? path : path + "/", 0) == 0);
                if (prefix && path.size() >= bestLength) {
                    best = static_cast<int64_t>(i);
                    bestLength = path.size();
                }
            }
            if (best < 0)
                return m_done = true;
            std::string rest = m_folder.substr(std::min(bestLength, m_folder.size()));
            size_t start = 0;
            while (start < rest.size()) {
                const size_t slash = rest.find('/', start);
                const std::string part = rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
                if (!part.empty())
                    m_parts.push_back(part);
                if (slash == std::string::npos)
                    break;
                start = slash + 1;
            }
            m_controller->localDown(static_cast<uint64_t>(best));
            return false;
        }
        if (m_next >= m_parts.size())
            return m_done = true;
        const std::string& part = m_parts[m_next];
        for (uint64_t i = 0; items && i < items->count(); ++i) {
            auto* row = queryInterfaceAs<NDictionary>(items->objectAtIndex(i).get());
            if (fxscript::textOf(row->stringForKey(NSTR("name")).get()) == part) {
                ++m_next;
                m_controller->localDown(i);
                return false;
            }
        }
        if (part[0] == '.' && !m_controller->showsHiddenFiles()) {
            m_controller->toggleShowHiddenFiles();
            return false;
        }
        return m_done = true;
    }

private:
    ZVFXController* m_controller;
    std::string m_folder;
    std::vector<std::string> m_parts;
    size_t m_next = 0;
    bool m_done = false;
};

void printGeometry(ZVFXWindowController* window)
{
    for (bool isLocal : { true, false }) {
        ZVFXTableView* table = window->table(isLocal);
        const QPoint at = table->mapTo(window, QPoint(0, 0));
        printToolLine(std::string("geometry ") + (isLocal ? "local " : "remote ") + std::to_string(at.x()) + " "
            + std::to_string(at.y()) + " " + std::to_string(table->width()) + " " + std::to_string(table->height())
            + " " + std::to_string(table->verticalHeader()->defaultSectionSize()) + " "
            + std::to_string(table->horizontalHeader()->height()));
    }
}

void watch(ZVFXControllerQt* companion)
{
    ZVFXWindowController* window = companion->window();
    printToolLine("title " + q(window->windowTitle()));
    ZVFXWindowController::Hooks& hooks = window->hooks;
    hooks.titleChanged = [](const QString& title) { printToolLine("title " + q(title)); };
    hooks.geometryChanged = [window] {
        if (window->isVisible())
            printGeometry(window);
    };
    hooks.rowsReloaded = [](bool isLocal, int rows) {
        printToolLine(std::string("rows ") + (isLocal ? "local " : "remote ") + std::to_string(rows));
    };
    hooks.alertOpened
        = [](QMessageBox* box) { printToolLine("alert " + q(box->text()) + "|" + q(box->informativeText())); };
    hooks.promptOpened = [](ZVFXNamePrompt* prompt) { printToolLine("prompt " + q(prompt->labelText())); };
    hooks.previewOpened = [](ZVFXPreviewDialog* preview) {
        std::string line = "preview";
        for (const QString& path : preview->paths())
            line.append(" ").append(q(path));
        printToolLine(line);
    };
    hooks.closed = [] {
        printToolLine("closed");
        QTimer::singleShot(0, qApp, [] { QApplication::exit(0); });
    };
    companion->handedToSystem = [](const char* what, const QString& path) {
        printToolLine(std::string(what) + " " + q(path));
    };
}

int fxWindow(const Arguments& arguments)
{
    std::vector<std::string> options = zvtool::ZVPToolConnection::options();
    for (const char* name : { "--uid", "--name", "--local" })
        options.push_back(name);
    const zvtool::Syntax syntax(options, {}, 0, 0);
    if (!zvtool::checkSyntax(arguments, syntax))
        return 2;
    if (zvtool::option(arguments, "--bare").empty() && zvtool::option(arguments, "--host").empty())
        return zvtool::usageError("fx window needs CONN");
    static int argc = 1;
    static char name[] = "zvtool";
    static char* argv[] = { name, nullptr };
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    if (CvMainLoopQt::attach() == nullptr)
        return zvtool::resultError(kNResultFail);

    auto connection = nMake<zvtool::ZVPToolConnection>();
    if (int status = zvtool::openStarted(connection.get(), arguments); status != 0)
        return status;
    NSmartPtr<NRunLoop> loop = NMainThreadLoop::mainRunLoop();
    auto channel = nMake<ZVPFileClient>();
    auto client = nMake<ZVFXChannelFileClient>(channel.get());
    auto state = nMake<ChannelState>();
    channel->started.add(state.get(), &ChannelState::onStarted);
    channel->failed.add(state.get(), &ChannelState::onFailed);
    (void)channel->start(connection->source.get(), connection->destination.get());
    while (state->state == 0 && connection->remaining() > 0)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    int status = 0;
    if (state->state != 1)
        status = zvtool::resultError(state->state == 2 ? state->failure.load() : -2);
    if (status == 0) {
        auto settings = nMake<RFBServerSettings>();
        settings->setName(NString::stringWithStdString(unescaped(zvtool::option(arguments, "--name", "computer"))).get());
        settings->setServerUid(NString::stringWithStdString(unescaped(zvtool::option(arguments, "--uid", "uid"))).get());
        fxscript::RecordingOwner owner([](const std::string& line) { printToolLine(line); });
        ZVFXControllerQt* companion = nullptr;
        ZVFXControllerQt::creationHook() = [&companion](ZVFXControllerQt* made) {
            companion = made;
            watch(made);
        };
        auto controller = nMake<ZVFXController>(&owner, client.get(), settings.get(), ZVFXControllerQt::factory());
        ZVFXControllerQt::creationHook() = nullptr;
        const std::string local = zvtool::option(arguments, "--local");
        auto walk = std::make_shared<LocalWalk>(controller.get(), local);
        QTimer walker;
        bool shown = false;
        QObject::connect(&walker, &QTimer::timeout, &application, [&] {
            if (!local.empty() && !walk->step())
                return;
            walker.stop();
            if (!shown) {
                shown = true;
                controller->show();
            }
        });
        walker.start(10);
        std::thread([&application]() {
            std::string line;
            while (std::getline(std::cin, line)) {
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                if (line == "quit")
                    break;
            }
            QMetaObject::invokeMethod(
                &application,
                [] {
                    for (ZVFXWindowController* window : ZVFXWindowController::openWindows())
                        window->close();
                },
                Qt::QueuedConnection);
        }).detach(); // a blocked read of standard input ends with the process
        status = QApplication::exec();
        controller->cleanup();
        loop->runForInterval(0.02);
        (void)companion;
    }
    channel->started.removeTarget(state.get());
    channel->failed.removeTarget(state.get());
    channel->stop();
    loop->runForInterval(0.02);
    connection->close();
    return status;
}

} // namespace

ZV_TOOL_COMMAND("fx window",
    "CONN [--uid UID] [--name NAME] [--local DIR]; the file manager window over CONN's FILE channel (--local: the "
    "local pane first goes to DIR); prints title TEXT, geometry PANE X Y W H ROWH HEADERH, rows PANE N, alert "
    "TITLE|TEXT, prompt LABEL, preview PATH..., opened PATH, revealed PATH and closed (names %XX-escaped); stdin: "
    "quit. Exits 0 after the window closed",
    fxWindow);
