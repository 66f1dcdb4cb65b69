// zvtool viewer session: the application controller with its Qt windows (the init dialog and the session windows)
// over the server list in a data folder; the words after the options are the program's command line. One
// tab-separated line per event on standard output: title TEXT, shown X Y W H and resized X Y W H (a session
// window's content in screen pixels), content W H (the size of its view, the window's bars aside), fullscreen 0|1,
// shortcut Alt+Q (the window's local key equivalent), dropped.
// Commands on standard input, one a line: "close" closes the first session window as its close button does once
// answered, "quit" drops every session, "indicator 0|1" sets "isInputLockIndicatorEnabled",
// "keyboard-mode 0|1|2" sets the keyboard mode of every session's profile, "fullscreen 0|1" takes the first session
// window into or out of full screen as the window manager would. A remote print job's sheet reports
// "print-sheet TITLE PRINTERS" (the document field and the offered printers, comma-separated) when it shows; "sheet
// ok|cancel|open" answers it as its buttons do ("open" picks "Open document" first). "player texts" prints
// "player POSITION DURATION", the texts of the first session window's player panel.
// The engine's headers before Qt's, whose keywords they would meet.
#include "app/sessionwindow/window/ZVViewerWindowController.h"
// clang-format off
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QEventLoop>
#include <QMainWindow>
#include <QSocketNotifier>
#include <QWidget>
// The event lines are written by a function of that name.
#undef emit
#include <QTimer>
// clang-format on
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NClock.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/platform/NAppSettings.h"
#include "CvShared/platform/NCommandLine.h"
#include "CvShared/threads/NMainThreadLoop.h"
#include "ZvTool.h"
#include "app/dispatcher/ZVDispatcher.h"
#include "app/preferences/ZVAppSettingsController.h"
#include "app/preferences/ZVKeyMapper.h"
#include "app/sessionwindow/window/ZVCocoaViewer.h"
#include "app/sessionwindow/window/ZVViewerPrintSheetController.h"
#include "app/shell/ZVApplication.h"
#include "cloud/gateway/ZVGSConnection.h"
#include "keychain/NKeychainMemory.h"
#include "serverlist/list/ZVServerList.h"
#include "ui-platform/CvMainLoopQt.h"

namespace {

void emit(const std::vector<std::string>& fields)
{
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) {
        std::string value = fields[i];
        for (char& c : value)
            if (c == '\t' || c == '\n' || c == '\r')
                c = ' ';
        line += (i == 0 ? "" : "\t") + value;
    }
    zvtool::writeStdout(line + "\n");
    std::fflush(stdout);
}

bool isSessionWindow(QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    return widget != nullptr && widget->isWindow() && widget->objectName() == QStringLiteral("ZVViewerWindow");
}

std::vector<std::string> geometryLine(const char* kind, QWidget* window)
{
    const QRect rect = window->geometry();
    return { kind, std::to_string(rect.x()), std::to_string(rect.y()), std::to_string(rect.width()),
        std::to_string(rect.height()) };
}

// Window titles, shows, sizes and full screen as event lines.
class WindowWatcher final : public QObject {
public:
    // A key equivalent of the session window, as the main menu's are: Alt+Q reports "shortcut Alt+Q".
    static void addLocalShortcut(QWidget* window)
    {
        if (window->findChild<QAction*>(QStringLiteral("localShortcut")) != nullptr)
            return;
        auto* action = new QAction(window);
        action->setObjectName(QStringLiteral("localShortcut"));
        action->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Q));
        window->addAction(action);
        QObject::connect(action, &QAction::triggered, [] { emit({ "shortcut", "Alt+Q" }); });
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget == nullptr)
            return false;
        if (!widget->isWindow()) {
            // The session window's view, laid out after the window's own resize; the size it was laid out at
            // before the window showed comes as the window shows.
            auto* main = qobject_cast<QMainWindow*>(widget->window());
            if (event->type() == QEvent::Resize && main != nullptr && isSessionWindow(main)
                && main->centralWidget() == widget)
                emit({ "content", std::to_string(widget->width()), std::to_string(widget->height()) });
            return false;
        }
        if (event->type() == QEvent::WindowTitleChange)
            emit({ "title", widget->windowTitle().toStdString() });
        if (auto* sheet = dynamic_cast<ZVViewerPrintSheetController*>(widget);
            sheet != nullptr && event->type() == QEvent::Show) {
            std::string printers;
            for (int i = 0; sheet->printerSelector()->isEnabled() && i < sheet->printerSelector()->count(); ++i)
                printers.append(i == 0 ? "" : ",").append(sheet->printerSelector()->itemText(i).toStdString());
            emit({ "print-sheet", sheet->titleField()->text().toStdString(), printers.empty() ? "-" : printers });
            return false;
        }
        if (!isSessionWindow(watched))
            return false;
        if (event->type() == QEvent::Show) {
            emit(geometryLine("shown", widget));
            addLocalShortcut(widget);
        } else if (event->type() == QEvent::Resize && widget->isVisible())
            emit(geometryLine("resized", widget));
        else if (event->type() == QEvent::WindowStateChange)
            emit({ "fullscreen", widget->isFullScreen() ? "1" : "0" });
        return false;
    }
};

QWidget* firstSessionWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (isSessionWindow(widget) && widget->isVisible())
            return widget;
    return nullptr;
}

int usage()
{
    return zvtool::usageError(
        "viewer session [--data DIR] [--timeout S] [--bool KEY=0|1]... ARG... (the words after the options, or "
        "after --, are the program's command line)");
}

int viewerSession(const zvtool::Arguments& arguments)
{
    std::string data;
    double timeout = 60;
    std::vector<std::pair<std::string, bool>> flags;
    size_t i = 0;
    for (; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        if (word == "--") {
            ++i;
            break;
        }
        if (word != "--data" && word != "--timeout" && word != "--bool")
            break;
        if (i + 1 >= arguments.size())
            return usage();
        const std::string value = arguments[++i];
        if (word == "--data") {
            data = value;
        } else if (word == "--bool") {
            // KEY=0|1: a boolean application setting for this run.
            const size_t equals = value.find('=');
            if (equals == std::string::npos || equals == 0 || value.size() != equals + 2
                || (value.back() != '0' && value.back() != '1'))
                return usage();
            flags.emplace_back(value.substr(0, equals), value.back() == '1');
        } else {
            char* end = nullptr;
            timeout = std::strtod(value.c_str(), &end);
            if (end == value.c_str() || *end != '\0' || !(timeout > 0) || timeout > 86400)
                return usage();
        }
    }
    std::vector<std::string> words(arguments.begin() + long(i), arguments.end());
    if (words.empty() || data.empty())
        return usage();
    std::error_code error;
    std::filesystem::create_directories(data, error);

    static int argc = 1;
    static char name[] = "zvtool";
    static char* argv[] = { name, nullptr };
    QApplication application(argc, argv);
    CvMainLoopQt::attach();
    static WindowWatcher watcher;
    application.installEventFilter(&watcher);
    zvRegisterCocoaViewer();
    zvRegisterApplication();
    NClassFactory::shared()->setSingleton(kNClassFactoryById, NKeychain::kClassName, nMake<NKeychainMemory>());

    ZVAppSettingsController::registerDefaults();
    NSmartPtr<NAppSettings> settings = NAppSettings::shared();
    // No run reaches a real gateway, and closing a window asks nothing.
    settings->setObjectForKey(NSTR("http://127.0.0.1:9/"), NSTR("gsURL"));
    settings->setObjectForKey(NNumber::numberWithBool(false), NSTR("shouldConfirmViewerClose"));
    for (const auto& [key, on] : flags)
        NAppSettings::setBool(settings.get(), NString::stringWithStdString(key), on);
    (void)settings->synchronize();

    ZVDispatcher::setDataFolder(NString::stringWithStdString(data));
    NSmartPtr<ZVDispatcher> dispatcher = ZVDispatcher::instance();
    dispatcher->setScannersEnabled(false);
    dispatcher->init(0, nullptr);
    if (dispatcher->serverList()->gsConnection() != nullptr)
        dispatcher->serverList()->gsConnection()->stop();
    NSmartPtr<NMutableArray> line = NMutableArray::array();
    for (const std::string& word : words) {
        if (word.rfind("--nlog", 0) == 0)
            NCommandLine::applyLogOption(NString::stringWithStdString(word), NLogger::shared());
        line->addObject(NString::stringWithStdString(word));
    }
    dispatcher->handleCommandLine(line);
    dispatcher->start();
    // The program's keyboard capture, routing through this controller.
    ZVApplication::shared()->install();
    ZVApplication::shared()->setKeyboardRouting(dispatcher->keyboardRouting());

    bool quit = false;
    std::string pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0) {
            input.setEnabled(false);
            return;
        }
        pending.append(buffer, size_t(count));
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const std::string command = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (command == "close") {
                if (QWidget* window = firstSessionWindow())
                    window->close();
                else
                    emit({ "error", "no session window" });
            } else if (command == "fullscreen 0" || command == "fullscreen 1") {
                QWidget* window = firstSessionWindow();
                if (window != nullptr && command.back() == '1')
                    window->showFullScreen();
                else if (window != nullptr)
                    window->showNormal();
                else
                    emit({ "error", "no session window" });
            } else if (command == "sheet ok" || command == "sheet cancel" || command == "sheet open") {
                ZVViewerPrintSheetController* sheet = nullptr;
                for (QWidget* widget : QApplication::topLevelWidgets())
                    if (auto* found = dynamic_cast<ZVViewerPrintSheetController*>(widget); found && found->isVisible())
                        sheet = found;
                if (sheet == nullptr) {
                    emit({ "error", "no print sheet" });
                } else if (command == "sheet cancel") {
                    sheet->cancelButton()->click();
                } else {
                    if (command == "sheet open")
                        sheet->openDocumentButton()->click();
                    sheet->okButton()->click();
                }
            } else if (command == "player texts") {
                ZVPlayerPanel* panel = nullptr;
                for (uint64_t i = 0; panel == nullptr && i < dispatcher->connections()->count(); ++i) {
                    NSmartPtr<ZVConnection> record = dispatcher->connections()->objectAtIndex(i).as<ZVConnection>();
                    auto* viewer = queryInterfaceAs<ZVCocoaViewer>(record != nullptr ? record->viewer() : nullptr);
                    if (viewer != nullptr && !viewer->windowControllers().empty())
                        panel = viewer->windowControllers().front()->playerPanel();
                }
                // The position and duration texts as the panel shows them.
                auto shown = [](NGLTextLabel* label) {
                    NString* text = label != nullptr ? label->text() : nullptr;
                    return text != nullptr ? text->stdString() : std::string("-");
                };
                if (panel == nullptr)
                    emit({ "error", "no player panel" });
                else
                    emit({ "player", shown(panel->positionLabel()), shown(panel->durationLabel()) });
            } else if (command == "quit") {
                quit = true;
            } else if (command.rfind("keyboard-mode ", 0) == 0 && command.size() == 15 && command[14] >= '0'
                && command[14] <= '2') {
                // The mode of every session's keyboard profile, as the keyboard pane sets it.
                for (uint64_t i = 0; i < dispatcher->connections()->count(); ++i) {
                    NSmartPtr<ZVConnection> record = dispatcher->connections()->objectAtIndex(i).as<ZVConnection>();
                    ZVServerConnection* session = record != nullptr ? record->session() : nullptr;
                    if (session == nullptr || session->keyboardProfile() == nullptr)
                        continue;
                    ZVKeyMapper::instance()->setMode(session->keyboardProfile(), command[14] - '0', false);
                    session->updateKeyboardProfile();
                }
            } else if (command == "indicator 0" || command == "indicator 1") {
                NAppSettings::setBool(settings.get(), NSTR("isInputLockIndicatorEnabled"), command.back() == '1');
                for (uint64_t i = 0; i < dispatcher->connections()->count(); ++i) {
                    NSmartPtr<ZVConnection> record = dispatcher->connections()->objectAtIndex(i).as<ZVConnection>();
                    if (auto* viewer
                        = queryInterfaceAs<ZVDesktopViewer>(record != nullptr ? record->viewer() : nullptr))
                        viewer->appSettingsChanged();
                }
            }
        }
    });

    const double deadline = NMonotonicSeconds() + timeout;
    uint64_t records = dispatcher->connections()->count();
    int status = -1;
    while (status < 0) {
        QEventLoop wait;
        QTimer::singleShot(10, &wait, &QEventLoop::quit);
        wait.exec();
        const uint64_t now = dispatcher->connections()->count();
        for (uint64_t gone = now; gone < records; ++gone)
            emit({ "dropped" });
        records = now;
        if (records == 0) {
            status = 0;
        } else if (quit || NMonotonicSeconds() >= deadline) {
            while (dispatcher->connections()->count() > 0)
                dispatcher->dropConnection(dispatcher->connections()->objectAtIndex(0).as<ZVConnection>(), nullptr);
            for (uint64_t gone = 0; gone < records; ++gone)
                emit({ "dropped" });
            status = quit ? 0 : 1;
        }
    }
    ZVApplication::shared()->uninstall();
    dispatcher->terminate();
    std::fflush(stdout);
    std::_Exit(status);
}

} // namespace

ZV_TOOL_COMMAND("viewer session",
    "[--data DIR] [--timeout S] [--bool KEY=0|1]... ARG... (the application controller with its Qt windows over the "
    "server list in DIR, with boolean settings for the run; ARG... is the program's command line, such as "
    "vnc://HOST:PORT or FILE.vncloc; events: title TEXT, shown X Y W H, resized X Y W H, content W H, fullscreen 0|1, "
    "dropped, print-sheet TITLE PRINTERS; stdin: close, quit, fullscreen 0|1, sheet ok|cancel|open, player texts)",
    viewerSession);
