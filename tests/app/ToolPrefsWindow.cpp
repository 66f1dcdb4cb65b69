// zvtool prefs window, api-status, idle-item, keychain-view, password-check: the preferences window over the
// recording stand-ins on the shared settings store, its widgets dumped as JSON for window tests, and its display
// rules from the shell.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSaveFile>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "CvShared/NAppSettings.h"
#include "CvShared/NString.h"
#include "PreferencesWindowFakes.h"
#include "ZvTool.h"
#include "app/preferences/ZVAppSettingsController.h"
#include "app/preferences/window/ZVAppSettingsPaneRules.h"
#include "app/preferences/window/ZVAppSettingsWindowController.h"
#include "ui-platform/CvMainLoopQt.h"

namespace {

namespace rules = ZVAppSettingsPaneRules;

void printLine(const std::string& line)
{
    std::string out = line + "\n";
    zvtool::writeStdout(out);
    std::fflush(stdout);
}

std::string jsonString(const std::string& text)
{
    QJsonObject wrap { { "s", QString::fromStdString(text) } };
    const QByteArray json = QJsonDocument(wrap).toJson(QJsonDocument::Compact);
    // {"s":...}
    return json.mid(5, json.size() - 6).toStdString();
}

QJsonObject widgetEntry(QWidget* widget)
{
    QWidget* top = widget->window();
    const QPoint origin = widget->mapTo(top, QPoint(0, 0));
    QJsonObject entry { { "x", origin.x() }, { "y", origin.y() }, { "width", widget->width() },
        { "height", widget->height() }, { "visible", widget->isVisible() }, { "enabled", widget->isEnabled() },
        { "window", QString::number(top->winId()) } };
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        entry.insert("text", button->text());
        entry.insert("checked", button->isChecked());
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        entry.insert("text", label->text());
    } else if (auto* selector = qobject_cast<QComboBox*>(widget)) {
        entry.insert("current", selector->currentIndex());
        entry.insert("text", selector->currentText());
    } else if (auto* field = qobject_cast<QLineEdit*>(widget)) {
        entry.insert("focus", field->hasFocus());
    }
    return entry;
}

QByteArray windowDump(ZVAppSettingsWindowController* window)
{
    QJsonObject dump;
    QJsonObject top = widgetEntry(window);
    const QRect frame = window->geometry();
    top.insert("x", frame.x());
    top.insert("y", frame.y());
    top.insert("title", window->windowTitle());
    top.insert("pane", window->currentPane() ? window->currentPane()->objectName() : QString());
    top.insert("tag", window->checkedTag());
    dump.insert("window", top);
    const auto addTree = [&dump](QWidget* root, const QString& prefix) {
        for (QWidget* child : root->findChildren<QWidget*>()) {
            const QString name = child->objectName();
            if (name.isEmpty() || name.startsWith("qt_") || !child->isVisible())
                continue;
            dump.insert(prefix + name, widgetEntry(child));
        }
    };
    addTree(window, QString());
    // Sheets and alerts are windows of their own: their widgets carry the sheet's name in front.
    for (QWidget* each : QApplication::topLevelWidgets()) {
        if (each == window || !each->isVisible() || each->objectName().isEmpty())
            continue;
        dump.insert(each->objectName(), widgetEntry(each));
        addTree(each, each->objectName() + ".");
    }
    return QJsonDocument(dump).toJson(QJsonDocument::Compact) + "\n";
}

int paneTag(const std::string& name)
{
    const char* names[]
        = { "general", "security", "viewer", "connection", "keyboard", "sync", "credentials", "network" };
    for (int tag = 0; tag < 8; ++tag) {
        if (name == names[tag])
            return tag;
    }
    return -1;
}

int prefsWindow(const zvtool::Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments,
            { { "--pane", "--profile", "--dump", "--keychain-state", "--gs-login", "--keychain-result" },
                { "--fakes", "--api-running" } }))
        return 2;
    const int tag = paneTag(zvtool::option(arguments, "--pane", "general"));
    if (tag < 0)
        return zvtool::usageError("prefs window: unknown pane " + zvtool::option(arguments, "--pane"));
    int64_t state = 0, login = 0, result = 0;
    if (!zvtool::integerOption(arguments, "--keychain-state", 0, 0, 100, state)
        || !zvtool::integerOption(arguments, "--gs-login", 0, 0, 100, login)
        || !zvtool::integerOption(arguments, "--keychain-result", 0, INT32_MIN, INT32_MAX, result))
        return 2;
    if (std::getenv("DISPLAY") == nullptr && std::getenv("QT_QPA_PLATFORM") == nullptr)
        return zvtool::usageError("prefs window needs DISPLAY");
    if (!NAppSettings::shared())
        return zvtool::resultError(-1);
    ZVAppSettingsController::registerDefaults();
    NAppSettings::shared()->synchronize();

    static int argc = 1;
    static char name[] = "zvtool";
    static char* argv[] = { name, nullptr };
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    if (CvMainLoopQt::attach() == nullptr)
        return zvtool::resultError(kNResultFail);

    RecordingPreferencesServices services;
    services.apiRunning = zvtool::hasFlag(arguments, "--api-running");
    services.keychainState = int(state);
    services.loginState = int(login);
    services.keychainResult = int32_t(result);
    services.onCall = [](const std::string& line) { printLine("call " + line); };
    const QString dumpPath = QString::fromStdString(zvtool::option(arguments, "--dump"));
    int status = 0;
    {
        ZVAppSettingsWindowController window(&services);
        window.onKeyboardProfile = [](NString* profile, bool current) {
            printLine("keyboard profile " + profile->stdString() + (current ? " current" : ""));
        };
        const std::string profile = zvtool::option(arguments, "--profile");
        window.showWithKeyMapperProfile(profile.empty() ? nullptr : NString::stringWithStdString(profile).get());
        window.toolbarAction(tag);

        QByteArray lastDump;
        const auto writeDump = [&] {
            if (dumpPath.isEmpty())
                return;
            const QByteArray dump = windowDump(&window);
            if (dump == lastDump)
                return;
            QSaveFile file(dumpPath);
            if (file.open(QIODevice::WriteOnly) && file.write(dump) == dump.size() && file.commit())
                lastDump = dump;
        };
        QTimer dumpTimer;
        QObject::connect(&dumpTimer, &QTimer::timeout, &window, writeDump);
        dumpTimer.start(50);
        QTimer exposed;
        QObject::connect(&exposed, &QTimer::timeout, &window, [&] {
            if (window.windowHandle() == nullptr || !window.windowHandle()->isExposed())
                return;
            exposed.stop();
            writeDump();
            printLine("shown " + std::to_string(window.winId()));
        });
        exposed.start(20);

        // "quit" or the end of standard input ends the run; "dump" writes the dump now and answers "dumped".
        std::thread([&application, &writeDump]() {
            std::string line;
            while (std::getline(std::cin, line)) {
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                if (line == "quit")
                    break;
                if (line == "dump") {
                    QMetaObject::invokeMethod(
                        &application,
                        [&writeDump] {
                            writeDump();
                            printLine("dumped");
                        },
                        Qt::QueuedConnection);
                }
            }
            QMetaObject::invokeMethod(
                &application, [] { QApplication::exit(0); }, Qt::QueuedConnection);
        }).detach(); // a blocked read of standard input ends with the process
        status = QApplication::exec();
        writeDump();
        window.cleanup();
    }
    return status;
}

int apiStatus(const zvtool::Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { { "--enabled", "--address", "--port" }, { "--running" } }))
        return 2;
    uint64_t port = 0;
    if (!zvtool::unsignedOption(arguments, "--port", 0, 65535, port))
        return 2;
    auto status = rules::apiStatus(zvtool::option(arguments, "--enabled") == "1",
        zvtool::hasFlag(arguments, "--running"), zvtool::option(arguments, "--address"), uint32_t(port));
    printLine(status.text);
    return 0;
}

int idleItem(const zvtool::Arguments& arguments)
{
    zvtool::Arguments words;
    if (!zvtool::checkSyntax(arguments, { {}, {}, 1, 1 }, &words))
        return 2;
    int64_t value = 0;
    if (!zvtool::parseInteger(words[0], INT64_MIN, INT64_MAX, value))
        return zvtool::usageError("prefs idle-item: not a number: " + words[0]);
    printLine(std::to_string(rules::closeWhenIdleItem(value)));
    return 0;
}

int keychainView(const zvtool::Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { { "--sync", "--state", "--login" } }))
        return 2;
    int64_t state = 0, login = 0;
    if (!zvtool::integerOption(arguments, "--state", 0, INT32_MIN, INT32_MAX, state)
        || !zvtool::integerOption(arguments, "--login", 0, INT32_MIN, INT32_MAX, login))
        return 2;
    auto view = rules::keychainView(zvtool::option(arguments, "--sync"), int(state), int(login));
    const auto flag = [](bool on) { return on ? "true" : "false"; };
    printLine(std::string("{\"text\": ") + jsonString(view.text) + ", \"enabled\": " + flag(view.enabled)
        + ", \"on\": " + flag(view.on) + ", \"busy\": " + flag(view.busy) + ", \"change\": " + flag(view.on)
        + ", \"delete\": " + flag(view.enabled) + "}");
    return 0;
}

int passwordCheck(const zvtool::Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { { "--stored", "--old", "--new", "--confirm" }, { "--master", "--cloud" } }))
        return 2;
    const bool master = zvtool::hasFlag(arguments, "--master");
    if (master == zvtool::hasFlag(arguments, "--cloud"))
        return zvtool::usageError("prefs password-check: give --master or --cloud");
    const std::string stored = zvtool::option(arguments, "--stored");
    const std::string first = zvtool::option(arguments, "--new");
    const std::string second = zvtool::option(arguments, "--confirm");
    auto check = master
        ? rules::masterPasswordCheck(stored.empty() || zvtool::option(arguments, "--old") == stored, first, second)
        : rules::cloudPasswordCheck(first, second);
    printLine(std::string("{\"text\": ") + jsonString(check.text) + ", \"ok\": " + (check.ok ? "true" : "false") + "}");
    return 0;
}

} // namespace

bool zvPrefsWindowCommand(const std::string& sub, const zvtool::Arguments& arguments, int& status)
{
    if (sub == "window")
        status = prefsWindow(arguments);
    else if (sub == "api-status")
        status = apiStatus(arguments);
    else if (sub == "idle-item")
        status = idleItem(arguments);
    else if (sub == "keychain-view")
        status = keychainView(arguments);
    else if (sub == "password-check")
        status = passwordCheck(arguments);
    else
        return false;
    return true;
}
