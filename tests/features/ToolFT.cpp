// zvtool ft replay: the file-copy supervisor and its transfers window driven by session reports posted as
// the managers post them, read from standard input; with --show the window is real and its buttons are
// clicked through the X server.
#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTableView>
#include <QToolButton>
#include <QWindow>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <sstream>

#include "CvShared/core/NNumber.h"
#include "ZvTool.h"
#include "features/filetransfer/qt/ZVFTWindowController.h"
#include "features/filetransfer/qt/ZVFileTransferSupervisorQt.h"
#include "ui-platform/CvMainLoopQt.h"
#include "ui-platform/CvQtBridge.h"

namespace {

using zvtool::Arguments;

void printToolLine(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

class ReplaySupervisor final : public ZVFileTransferSupervisorQt {
    N_CLASS_NAME(ReplaySupervisor)
public:
    N_QUERY_INTERFACE(ZVFileTransferSupervisorQt)
    explicit ReplaySupervisor(bool show)
        : m_show(show)
    {
    }
    void reveal(int index) override
    {
        NSmartPtr<NString> path = revealPath(index);
        printToolLine("reveal " + (path ? path->stdString() : std::string("-")));
        ++actions;
        ZVFileTransferSupervisorQt::reveal(index);
    }
    void onStop(NNotification* notification)
    {
        auto* session = queryInterfaceAs<NDictionary>(notification->userInfo());
        printToolLine("stop-notification " + std::to_string(ZVFTRow::integer(session, "managerID")) + " "
            + std::to_string(ZVFTRow::integer(session, "sessionID")));
        ++actions;
    }
    int actions = 0;

protected:
    void windowBroughtToFront() override
    {
        if (m_show)
            printToolLine("front");
    }

private:
    bool m_show;
};

void serveFor(double seconds)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < seconds * 1000)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

bool serveUntil(const std::function<bool()>& done, double seconds)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > seconds * 1000)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

void printSessions(ZVFileTransferSupervisor* supervisor)
{
    NArray* sessions = supervisor->sessions();
    for (uint64_t i = 0; i < sessions->count(); ++i) {
        auto* s = queryInterfaceAs<NDictionary>(sessions->objectAtIndex(i).get());
        printToolLine("session " + std::to_string(i) + " " + std::to_string(ZVFTRow::integer(s, "managerID")) + " "
            + std::to_string(ZVFTRow::integer(s, "sessionID")) + " " + std::to_string(ZVFTRow::integer(s, "state")));
    }
}

void printWindow(ZVFTWindowController* window)
{
    printToolLine("status " + window->statusText().toStdString());
    for (int row = 0; row < static_cast<int>(window->rows().size()); ++row)
        printToolLine("row " + std::to_string(row) + " " + window->rowDescription(row));
}

// "post MANAGER SESSION STATE [KEY=VALUE]...": integers, or text after "text:".
bool postReport(const std::vector<std::string>& words)
{
    int64_t manager = 0, session = 0, state = 0;
    if (words.size() < 4 || !zvtool::parseInteger(words[1], INT64_MIN, INT64_MAX, manager)
        || !zvtool::parseInteger(words[2], INT64_MIN, INT64_MAX, session)
        || !zvtool::parseInteger(words[3], INT32_MIN, INT32_MAX, state))
        return false;
    auto report = NMutableDictionary::dictionary();
    report->setObject(NNumber::numberWithInt64(session).get(), NSTR("sessionID"));
    report->setObject(NNumber::numberWithInt(static_cast<int32_t>(state)).get(), NSTR("state"));
    for (size_t i = 4; i < words.size(); ++i) {
        const size_t equals = words[i].find('=');
        if (equals == std::string::npos || equals == 0)
            return false;
        NSmartPtr<NString> key = NString::stringWithStdString(words[i].substr(0, equals));
        const std::string value = words[i].substr(equals + 1);
        int64_t number = 0;
        if (value.rfind("text:", 0) == 0)
            report->setObject(NString::stringWithStdString(value.substr(5)).get(), key.get());
        else if (zvtool::parseInteger(value, INT64_MIN, INT64_MAX, number))
            report->setObject(NNumber::numberWithInt64(number).get(), key.get());
        else
            return false;
    }
    NNotificationCenter::defaultCenter()->postNotification(
        NString::stringWithUTF8String(kZVFTSessionStateNotification).get(), NNumber::numberWithInt64(manager).get(),
        report.get());
    return true;
}

// A real click on the row's button, with another row selected first.
bool clickButton(ReplaySupervisor* supervisor, const std::string& which, int row)
{
    ZVFTWindowController* window = supervisor->windowController();
    if (row < 0 || row >= static_cast<int>(window->rows().size()))
        return false;
    if (window->rows().size() > 1)
        window->tableView()->selectRow((row + 1) % static_cast<int>(window->rows().size()));
    QToolButton* button = which == "stop" ? window->stopButton(row) : window->revealButton(row);
    if (button == nullptr)
        return false;
    window->tableView()->scrollTo(window->tableView()->model()->index(row, 0));
    serveUntil([&] { return button->isVisible() && window->windowHandle() && window->windowHandle()->isExposed(); }, 30);
    serveFor(0.2);
    const QPoint at = button->mapTo(window, button->rect().center());
    const int before = supervisor->actions;
    QProcess::execute(QStringLiteral("xdotool"),
        { QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(window->winId()),
            QString::number(at.x()), QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1") });
    // A disabled button does nothing: a bounded wait tells.
    serveUntil([&] { return supervisor->actions > before; }, button->isEnabled() ? 20 : 1);
    return true;
}

int ftReplay(const Arguments& arguments)
{
    const zvtool::Syntax syntax({}, { "--show" });
    if (!zvtool::checkSyntax(arguments, syntax))
        return 2;
    const bool show = zvtool::hasFlag(arguments, "--show");
    if (!show && std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "zvtool";
    static char* argv[] = { name, nullptr };
    QApplication application(argc, argv);
    CvMainLoopQt::attach();
    const std::string input = zvtool::readStdin();
    auto supervisor = nMake<ReplaySupervisor>(show);
    NNotificationCenter::defaultCenter()->addObserver(NSelectorMake(supervisor.get(), &ReplaySupervisor::onStop).get(),
        NString::stringWithUTF8String(kZVFTSupervisorWantsToStopSession).get(), nullptr);
    supervisor->initialize();
    std::istringstream lines(input);
    std::string line;
    int status = 0;
    while (status == 0 && std::getline(lines, line)) {
        std::istringstream split(line);
        std::vector<std::string> words;
        for (std::string word; split >> word;)
            words.push_back(word);
        if (words.empty())
            continue;
        const uint64_t before = supervisor->sessions()->count();
        int64_t index = 0;
        double seconds = 0;
        bool ok = true;
        if (words[0] == "post") {
            ok = postReport(words);
            if (ok && supervisor->sessions()->count() > before) {
                auto* added = queryInterfaceAs<NDictionary>(supervisor->sessions()->objectAtIndex(before).get());
                printToolLine("new " + std::to_string(ZVFTRow::integer(added, "managerID")) + " "
                    + std::to_string(ZVFTRow::integer(added, "sessionID")));
            }
        } else if ((words[0] == "stop" || words[0] == "reveal") && words.size() == 2
            && zvtool::parseInteger(words[1], INT32_MIN, INT32_MAX, index)) {
            if (words[0] == "stop")
                supervisor->stop(static_cast<int>(index));
            else
                supervisor->reveal(static_cast<int>(index));
        } else if (words[0] == "clear" && words.size() == 1) {
            supervisor->windowController()->clearAction();
        } else if (words[0] == "click" && show && words.size() == 3 && (words[1] == "stop" || words[1] == "reveal")
            && zvtool::parseInteger(words[2], 0, INT32_MAX, index)) {
            ok = clickButton(supervisor.get(), words[1], static_cast<int>(index));
        } else if (words[0] == "sleep" && words.size() == 2 && zvtool::parseDouble(words[1], 0, 3600, seconds)) {
            serveFor(seconds);
        } else {
            ok = false;
        }
        if (!ok) {
            status = zvtool::usageError("cannot read the line: " + line);
            break;
        }
        serveFor(0.01);
        printSessions(supervisor.get());
        if (show)
            printWindow(supervisor->windowController());
    }
    NNotificationCenter::defaultCenter()->removeObserver(supervisor.get(), nullptr, nullptr);
    return status;
}

} // namespace

ZV_TOOL_COMMAND("ft replay",
    "[--show] < LINES: post MANAGER SESSION STATE [KEY=VALUE|KEY=text:TEXT]... | stop I | reveal I | clear | click "
    "stop|reveal ROW (--show) | sleep S; prints new M S, session I M S STATE, stop-notification M S, reveal PATH|-, "
    "and with --show front, status TEXT and row I TEXT | STATUS | bar=P|indeterminate|none stop=B reveal=B",
    ftReplay);
