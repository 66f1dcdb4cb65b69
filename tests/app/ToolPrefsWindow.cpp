// zvtool prefs window, api-status, idle-item, keychain-view, password-check: the preferences window over the
// recording stand-ins on the shared settings store, its widgets dumped as JSON for window tests, and its display
// rules from the shell.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSaveFile>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "CvShared/core/NSelector.h"
#include "CvShared/platform/NAppSettings.h"
#include "CvShared/text/NJSON.h"
#include "CvShared/text/NString.h"
#include "CvShared/threads/NNotificationCenter.h"
#include "PreferencesEditorFakes.h"
#include "PreferencesWindowFakes.h"
#include "ToolPrefsDump.h"
#include "ZvTool.h"
#include "app/preferences/ZVAppSettingsController.h"
#include "app/preferences/credentials/ZVCredentialsPane.h"
#include "app/preferences/credentials/ZVCredentialsRules.h"
#include "app/preferences/credentials/ZVNetworkEditors.h"
#include "app/preferences/credentials/ZVSSHKeySheet.h"
#include "app/preferences/window/ZVAppSettingsPaneRules.h"
#include "app/preferences/window/ZVAppSettingsWindowController.h"
#include "ui-platform/CvMainLoopQt.h"

// The flush matters to a program reading through a pipe, where standard output is normally
// buffered in blocks: without it, a reader waiting for "shown" or "dumped" could wait until the
// process ends.
void prefsPrintLine(const std::string& line)
{
    std::string out = line + "\n";
    zvtool::writeStdout(out);
    std::fflush(stdout);
}

namespace {

namespace rules = ZVAppSettingsPaneRules;

void printLine(const std::string& line)
{
    prefsPrintLine(line);
}

// Qt does the escaping: the text is wrapped in a one-member object and the wrapping cut off again.
// For abc the compact form is {"s":"abc"}, 11 bytes; dropping 5 in front and 1 behind leaves "abc"
// with its quotes.
std::string jsonString(const std::string& text)
{
    QJsonObject wrap { { "s", QString::fromStdString(text) } };
    const QByteArray json = QJsonDocument(wrap).toJson(QJsonDocument::Compact);
    // {"s":...}
    return json.mid(5, json.size() - 6).toStdString();
}

} // namespace

// Positions are relative to the widget's own top-level window, and "window" carries that window's
// id, so a test can add the two to aim a click. The id is written as a string because JSON numbers
// are doubles and may not hold a large id exactly. Keys after the common ones depend on the
// widget's class, and a class without a branch gets the common ones alone.
QJsonObject widgetEntry(QWidget* widget)
{
    QWidget* top = widget->window();
    const QPoint origin = widget->mapTo(top, QPoint(0, 0));
    QJsonObject entry { { "x", origin.x() }, { "y", origin.y() }, { "width", widget->width() },
        { "height", widget->height() }, { "visible", widget->isVisible() }, { "enabled", widget->isEnabled() },
        { "window", QString::number(top->winId()) } };
    if (auto* alert = qobject_cast<QMessageBox*>(widget)) {
        entry.insert("text", alert->text());
        entry.insert("informative", alert->informativeText());
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        entry.insert("text", button->text());
        entry.insert("checked", button->isChecked());
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        entry.insert("text", label->text());
    } else if (auto* selector = qobject_cast<QComboBox*>(widget)) {
        entry.insert("current", selector->currentIndex());
        entry.insert("text", selector->currentText());
        QJsonArray items;
        for (int index = 0; index < selector->count(); ++index)
            items.append(selector->itemText(index));
        entry.insert("items", items);
        // An editable box has its focus in its line edit.
        const QWidget* focus = QApplication::focusWidget();
        entry.insert("focus", focus == selector || (focus != nullptr && focus == selector->lineEdit()));
    } else if (auto* field = qobject_cast<QLineEdit*>(widget)) {
        entry.insert("focus", field->hasFocus());
        // A field that hides its input gets no "text" key, so a typed password does not land in
        // the dump file. Readers must treat the missing key as hidden, not as empty.
        if (field->echoMode() == QLineEdit::Normal)
            entry.insert("text", field->text());
        entry.insert("placeholder", field->placeholderText());
    } else if (auto* notes = qobject_cast<QPlainTextEdit*>(widget)) {
        entry.insert("focus", notes->hasFocus());
    } else if (auto* table = qobject_cast<QTableView*>(widget)) {
        // Rows of cell texts, the first column's check boxes, the rows' centres in the window and the selection.
        QJsonArray rows, checks, centres;
        // A view may have no model yet; the lists then stay empty and "columnX" is left out.
        QAbstractItemModel* model = table->model();
        for (int row = 0; model != nullptr && row < model->rowCount(); ++row) {
            QJsonArray cells;
            for (int column = 0; column < model->columnCount(); ++column)
                cells.append(model->data(model->index(row, column), Qt::DisplayRole).toString());
            rows.append(cells);
            // A row without a check box gives null, which keeps it apart from an unchecked one,
            // false. A partly checked box also counts as false.
            const QVariant check = model->data(model->index(row, 0), Qt::CheckStateRole);
            checks.append(check.isValid() ? QJsonValue(check.toInt() == Qt::Checked) : QJsonValue());
            // visualRect answers in viewport coordinates, which leave out the header and the
            // frame, so the mapping has to start from the viewport and not from the table.
            const QRect cell = table->visualRect(model->index(row, 0));
            centres.append(table->viewport()->mapTo(top, cell.center()).y());
        }
        entry.insert("rows", rows);
        entry.insert("checks", checks);
        entry.insert("rowY", centres);
        // The x positions are column centres: a column that starts at 100 in the viewport and is
        // 60 wide gives 130, plus the viewport's own offset in the window.
        if (model != nullptr && model->columnCount() > 0) {
            QJsonArray columnX;
            for (int column = 0; column < model->columnCount(); ++column)
                columnX.append(table->viewport()->mapTo(top, QPoint(table->columnViewportPosition(column), 0)).x()
                    + table->columnWidth(column) / 2);
            entry.insert("columnX", columnX);
        }
        const QModelIndexList selected
            = table->selectionModel() ? table->selectionModel()->selectedRows() : QModelIndexList();
        // -1 stands for no selection. With several rows selected, only the first of the list is
        // reported.
        entry.insert("selected", selected.isEmpty() ? -1 : selected.first().row());
        entry.insert("focus", table->hasFocus());
    }
    return entry;
}

// The search goes through all levels below the root, and the result is flat: nesting is not kept,
// and a second widget with the same name replaces the first. Object names therefore have to be
// unique within a window to be found reliably.
void addWidgetTree(QJsonObject& dump, QWidget* root, const QString& prefix)
{
    for (QWidget* child : root->findChildren<QWidget*>()) {
        const QString name = child->objectName();
        // Unnamed widgets cannot be addressed by a test, and names with qt_ belong to Qt's own
        // inner parts. Hidden widgets are left out, so a missing key can also mean that the widget
        // is not on screen.
        if (name.isEmpty() || name.startsWith("qt_") || !child->isVisible())
            continue;
        dump.insert(prefix + name, widgetEntry(child));
    }
}

void addSheets(QJsonObject& dump, QWidget* window)
{
    // Sheets and alerts are windows of their own: their widgets carry the sheet's name in front.
    for (QWidget* each : QApplication::topLevelWidgets()) {
        if (each == window || !each->isVisible() || each->objectName().isEmpty())
            continue;
        // The sheet itself goes in under its bare name and its widgets behind a dot, as in
        // sheet.field, so that a field of the same name in the main window keeps its entry.
        dump.insert(each->objectName(), widgetEntry(each));
        addWidgetTree(dump, each, each->objectName() + ".");
    }
}

// Runs the event loop until standard input says quit or ends, and returns the loop's exit status.
// A timer keeps the dump file up to date meanwhile. The window must already be shown and must
// outlive the call, because makeDump is called once more after the loop has ended. An empty
// dumpPath turns the file off, but the printed lines still come.
int runDumpedWindow(QWidget* window, const QString& dumpPath, const std::function<QByteArray()>& makeDump)
{
    QByteArray lastDump;
    const auto writeDump = [&] {
        if (dumpPath.isEmpty())
            return;
        // The dump is built on each call but written only when it differs from the last one
        // stored, so an idle window does not touch the file every 50 ms.
        const QByteArray dump = makeDump();
        if (dump == lastDump)
            return;
        // QSaveFile writes to a temporary file and puts it in place on commit, so a reader sees
        // the old dump or the new one, never half of one. lastDump changes only after a successful
        // commit; a failed write is therefore tried again at the next tick.
        QSaveFile file(dumpPath);
        if (file.open(QIODevice::WriteOnly) && file.write(dump) == dump.size() && file.commit())
            lastDump = dump;
    };
    QTimer dumpTimer;
    QObject::connect(&dumpTimer, &QTimer::timeout, window, writeDump);
    dumpTimer.start(50);
    QTimer exposed;
    // A window can be mapped some time after show, so this polls every 20 ms until the platform
    // reports it exposed. The dump is written before "shown" is printed, so that a test that has
    // read that line can open the file at once.
    QObject::connect(&exposed, &QTimer::timeout, window, [&] {
        if (window->windowHandle() == nullptr || !window->windowHandle()->isExposed())
            return;
        exposed.stop();
        writeDump();
        printLine("shown " + std::to_string(window->winId()));
    });
    exposed.start(20);

    // "quit" or the end of standard input ends the run; "dump" writes the dump now and answers "dumped".
    QApplication* application = qApp;
    // Reading standard input blocks, so it has a thread of its own. Widgets may be touched only on
    // the GUI thread, which is why both commands are queued to the application object and not
    // carried out here.
    std::thread([application, &writeDump]() {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line == "quit")
                break;
            if (line == "dump") {
                // "dumped" is printed after the write in the same queued call. It comes even when
                // nothing had changed, in which case the file already holds the current state.
                QMetaObject::invokeMethod(
                    application,
                    [&writeDump] {
                        writeDump();
                        printLine("dumped");
                    },
                    Qt::QueuedConnection);
            }
        }
        // Reached by quit and by the end of input alike, so a test that dies and closes its pipe
        // also ends the tool.
        QMetaObject::invokeMethod(
            application, [] { QApplication::exit(0); }, Qt::QueuedConnection);
    }).detach(); // a blocked read of standard input ends with the process
    const int status = QApplication::exec();
    // Catches a change made since the last tick, while the window still exists.
    writeDump();
    return status;
}

namespace {

// Builds the whole dump in layers: the window under "window", its named widgets under their names,
// a fuller entry for the credentials table, then the sheets. The order counts, because a later
// insert replaces an earlier one of the same key.
QByteArray windowDump(ZVAppSettingsWindowController* window)
{
    QJsonObject dump;
    QJsonObject top = widgetEntry(window);
    // widgetEntry gives a top-level window the position 0, 0, being relative to itself, so the
    // position on the screen is put in here.
    const QRect frame = window->geometry();
    top.insert("x", frame.x());
    top.insert("y", frame.y());
    top.insert("title", window->windowTitle());
    top.insert("pane", window->currentPane() ? window->currentPane()->objectName() : QString());
    top.insert("tag", window->checkedTag());
    dump.insert("window", top);
    addWidgetTree(dump, window, QString());
    // The generic table entry is taken up again and some of its keys are replaced: the row centres
    // come from the pane, and "rows" becomes a flat list of first-column texts instead of a list
    // of cells per row.
    if (ZVCredentialsPane* pane = window->credentialsPane(); pane != nullptr && pane->isVisible()) {
        QJsonObject table = dump.value("m_credsTableView").toObject();
        QJsonArray rows;
        for (int centre : pane->rowCentres())
            rows.append(centre);
        table.insert("rowY", rows);
        QJsonArray texts;
        QJsonArray grey;
        QAbstractItemModel* model = pane->tableView()->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            texts.append(model->data(model->index(row, 0), Qt::DisplayRole).toString());
            // A row counts as grey when its text has exactly the palette's disabled colour. A
            // model that gives no colour yields an invalid QColor, which does not match.
            const QColor colour = model->data(model->index(row, 0), Qt::ForegroundRole).value<QColor>();
            grey.append(colour == pane->palette().color(QPalette::Disabled, QPalette::Text));
        }
        table.insert("rows", texts);
        table.insert("grey", grey);
        const QModelIndexList selected = pane->tableView()->selectionModel()->selectedRows();
        table.insert("selected", selected.isEmpty() ? -1 : selected.first().row());
        dump.insert("m_credsTableView", table);
    }
    addSheets(dump, window);
    return QJsonDocument(dump).toJson(QJsonDocument::Compact) + "\n";
}

// The position in the list is the tag handed to toolbarAction, so the order is part of the
// meaning: sync gives 5. An unknown name gives -1, which the caller reports as a usage error. A
// new name also needs the loop's limit raised.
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

// The window's services with the editors' stand-in behind them.
class ToolWindowServices final : public RecordingPreferencesServices {
public:
    // Held by value, so the pointer handed out below is good for as long as the services object
    // lives.
    RecordingEditorServices editors;
    ZVPreferencesEditorServices* editorServices() override { return &editors; }
};

// {"ssh": [...], "rdg": [...], "creds": [...], "computers": [...]}, each a list of settings dictionaries.
bool loadEntries(const std::string& json, RecordingEditorServices& editors)
{
    if (json.empty())
        return true;
    auto root = NJSON::objectFromString(NString::stringWithStdString(json)).as<NDictionary>();
    if (root == nullptr)
        return false;
    // The computers have no credentials kind; -1 marks them, and the loop sends them to
    // addComputer instead.
    const std::pair<const char*, int> lists[] = { { "ssh", ZVCredentialsRules::SSH },
        { "rdg", ZVCredentialsRules::RDG }, { "creds", ZVCredentialsRules::Creds }, { "computers", -1 } };
    for (const auto& [name, kind] : lists) {
        // A list that is absent or is no array is skipped without complaint. An element that is no
        // dictionary fails the whole load, but what was added before it stays: {"ssh": [{}],
        // "rdg": [3]} adds one entry and then returns false.
        auto items = NSmartPtr<NObject>(root->objectForKey(NString::stringWithUTF8String(name))).as<NArray>();
        for (uint64_t index = 0; items != nullptr && index < items->count(); ++index) {
            auto values = NSmartPtr<NObject>(items->objectAtIndex(index)).as<NDictionary>();
            if (values == nullptr)
                return false;
            if (kind < 0)
                editors.addComputer(values);
            else
                editors.addEntry(ZVCredentialsRules::Kind(kind), values);
        }
    }
    return true;
}

// Prints every notification it observes as "notify NAME".
struct NotificationPrinter {
    void changed(NNotification* notification) { printLine("notify " + notification->name()->stdString()); }
};

int prefsWindow(const zvtool::Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments,
            { { "--pane", "--profile", "--dump", "--keychain-state", "--gs-login", "--keychain-result", "--entries",
                  "--remove-result" },
                { "--fakes", "--api-running" } }))
        return 2;
    int64_t removeResult = 0;
    if (!zvtool::integerOption(arguments, "--remove-result", 0, INT32_MIN, INT32_MAX, removeResult))
        return 2;
    const int tag = paneTag(zvtool::option(arguments, "--pane", "general"));
    if (tag < 0)
        return zvtool::usageError("prefs window: unknown pane " + zvtool::option(arguments, "--pane"));
    int64_t state = 0, login = 0, result = 0;
    if (!zvtool::integerOption(arguments, "--keychain-state", 0, 0, 100, state)
        || !zvtool::integerOption(arguments, "--gs-login", 0, 0, 100, login)
        || !zvtool::integerOption(arguments, "--keychain-result", 0, INT32_MIN, INT32_MAX, result))
        return 2;
    // Qt ends the process when it finds no display to connect to, so this is tested beforehand and
    // turned into an ordinary usage error. QT_QPA_PLATFORM counts as well, because a platform such
    // as offscreen needs no display.
    if (std::getenv("DISPLAY") == nullptr && std::getenv("QT_QPA_PLATFORM") == nullptr)
        return zvtool::usageError("prefs window needs DISPLAY");
    if (!NAppSettings::shared())
        return zvtool::resultError(-1);
    // Done before the window is built, so that it finds the defaults in place.
    ZVAppSettingsController::registerDefaults();
    NAppSettings::shared()->synchronize();

    // QApplication keeps a reference to argc and uses argv for as long as it lives, so both need
    // storage that stays valid.
    static int argc = 1;
    static char name[] = "zvtool";
    static char* argv[] = { name, nullptr };
    QApplication application(argc, argv);
    // Closing the window must not end the run: a test may still want a dump afterwards. The end
    // comes from standard input.
    QApplication::setQuitOnLastWindowClosed(false);
    if (CvMainLoopQt::attach() == nullptr)
        return zvtool::resultError(kNResultFail);

    ToolWindowServices services;
    // The entries go in before the onCall hooks are set, so the seeding prints no "call" lines
    // that a test could take for actions of the window.
    if (!loadEntries(zvtool::option(arguments, "--entries"), services.editors))
        return zvtool::usageError("prefs window: --entries is no JSON object of settings lists");
    services.editors.removeResult = int32_t(removeResult);
    services.editors.onCall = [](const std::string& line) { printLine("call " + line); };
    NotificationPrinter printer;
    // The printer is a local registered by address, so it has to be taken out again before this
    // function returns.
    for (NString* name : { NSTR("tunnelListChanged"), kZVAppSettingsChangedNotification })
        NNotificationCenter::defaultCenter()->addObserver(
            NSelectorMake(&printer, &NotificationPrinter::changed), name, nullptr);
    services.apiRunning = zvtool::hasFlag(arguments, "--api-running");
    services.keychainState = int(state);
    services.loginState = int(login);
    services.keychainResult = int32_t(result);
    services.onCall = [](const std::string& line) { printLine("call " + line); };
    const QString dumpPath = QString::fromStdString(zvtool::option(arguments, "--dump"));
    int status = 0;
    {
        // The block ends the window's life before the observer is removed, so notifications posted
        // while it closes can still be printed.
        ZVAppSettingsWindowController window(&services);
        window.onKeyboardProfile = [](NString* profile, bool current) {
            printLine("keyboard profile " + profile->stdString() + (current ? " current" : ""));
        };
        const std::string profile = zvtool::option(arguments, "--profile");
        // Null stands for no profile asked for, which is not the same as an empty name.
        window.showWithKeyMapperProfile(profile.empty() ? nullptr : NString::stringWithStdString(profile).get());
        // The pane is chosen after showing, so --pane has the last word on which one is in front.
        window.toolbarAction(tag);

        status = runDumpedWindow(&window, dumpPath, [&window] { return windowDump(&window); });
        window.cleanup();
    }
    NNotificationCenter::defaultCenter()->removeObserver(&printer, nullptr, nullptr);
    return status;
}

// Only the exact value 1 counts as enabled; a missing option or the word true means disabled.
// Status 0 says that the rule gave an answer, even if that answer is Error.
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

// Prints the item index for a stored value: 4 gives 2, -1 gives 0 and 120 gives 7. The full 64-bit
// range is let through, so the rule and not the parser decides about odd values.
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
    // Two keys have no value of their own: "change" follows view.on and "delete" follows
    // view.enabled. With sync.zvcloud and state 2 the view is enabled but not on, so they print
    // false and true.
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
    // Equal flags mean that both or neither were given, and one comparison rejects both cases.
    if (master == zvtool::hasFlag(arguments, "--cloud"))
        return zvtool::usageError("prefs password-check: give --master or --cloud");
    const std::string stored = zvtool::option(arguments, "--stored");
    const std::string first = zvtool::option(arguments, "--new");
    const std::string second = zvtool::option(arguments, "--confirm");
    // An empty stored password means there is none to confirm, so --old is then ignored. With abc
    // stored and abd given, the first argument is false and the answer is the message about the
    // incorrect current password.
    auto check = master
        ? rules::masterPasswordCheck(stored.empty() || zvtool::option(arguments, "--old") == stored, first, second)
        : rules::cloudPasswordCheck(first, second);
    printLine(std::string("{\"text\": ") + jsonString(check.text) + ", \"ok\": " + (check.ok ? "true" : "false") + "}");
    return 0;
}

// A widget run without a display: Qt's headless platform.
std::unique_ptr<QApplication> headlessApplication()
{
    // Has to happen before the constructor, which is where Qt picks its platform. A display or a
    // platform that the caller has set is left alone.
    if (std::getenv("DISPLAY") == nullptr && std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Static because the application returned outlives this function and goes on referring to
    // them.
    static int argc = 1;
    static char name[] = "zvtool";
    static char* argv[] = { name, nullptr };
    return std::make_unique<QApplication>(argc, argv);
}

// Drives the proxy editor as a user would: choose the type, fill the fields, press the check
// button, wait. Two lines are printed, the status text right after the start and the one at the
// end. The exit status is 0 only for a check that finished with result 0.
int proxyCheck(const zvtool::Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { { "--type", "--host", "--port", "--user", "--password", "--target" } }))
        return 2;
    const std::string type = zvtool::option(arguments, "--type");
    if (type != "https" && type != "socks")
        return zvtool::usageError("prefs proxy-check: --type https or socks");
    const std::string target = zvtool::option(arguments, "--target");
    // The last colon parts host and port, so an IPv6 host keeps its own colons: ::1:443 becomes
    // ::1 and 443. Port 0 is refused.
    const size_t colon = target.rfind(':');
    int64_t targetPort = 0;
    if (colon == std::string::npos || !zvtool::parseInteger(target.substr(colon + 1), 1, 65535, targetPort))
        return zvtool::usageError("prefs proxy-check: --target HOST:PORT");
    if (!NAppSettings::shared())
        return zvtool::resultError(-1);
    auto application = headlessApplication();
    RecordingEditorServices services;
    ZVProxySettingsEditor editor(&services, nullptr);
    editor.proxyTypeAction(type == "https" ? 2 : 3);
    const std::pair<const char*, const char*> fields[]
        = { { "m_proxyAddressField", "--host" }, { "m_proxyPortField", "--port" }, { "m_proxyUsernameField", "--user" },
              { "m_proxyPasswordField", "--password" } };
    for (const auto& [name, option] : fields) {
        // The fields are looked up by object name and used without a null test, so renaming one in
        // the editor has to be followed here. Each change is then passed on to the editor by hand.
        auto* field = editor.findChild<QLineEdit*>(name);
        field->setText(QString::fromStdString(zvtool::option(arguments, option)));
        editor.controlTextDidChange(field);
    }
    editor.setCheckTarget(target.substr(0, colon), int(targetPort));
    int status = 1;
    // Connected before the check starts, so that its result finds a listener. The slot ends the
    // event loop below.
    QObject::connect(&editor, &ZVProxySettingsEditor::checkFinished, &editor, [&](int result) {
        printLine(editor.statusText().toStdString());
        status = result == 0 ? 0 : 1;
        QApplication::exit(0);
    });
    // The button's state is the editor's own verdict on the values. Calling the action directly
    // would go round it.
    if (!editor.findChild<QPushButton*>("m_proxyCheckButton")->isEnabled())
        return zvtool::usageError("prefs proxy-check: the check is not available for these values");
    editor.proxyCheckAction();
    printLine(editor.statusText().toStdString());
    // An upper limit of 60 seconds. If no result has come by then, status still has its starting
    // value 1 and the run counts as failed.
    QTimer::singleShot(60000, &editor, [] { QApplication::exit(0); });
    QApplication::exec();
    return status;
}

// Shows what a newly built editor has loaded from the settings, without changing anything in it.
// The type is printed as a number, while the port is the field's text and therefore a JSON string.
int proxyLoad(const zvtool::Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { {} }))
        return 2;
    if (!NAppSettings::shared())
        return zvtool::resultError(-1);
    auto application = headlessApplication();
    RecordingEditorServices services;
    ZVProxySettingsEditor editor(&services, nullptr);
    const auto text
        = [&editor](const char* name) { return jsonString(editor.findChild<QLineEdit*>(name)->text().toStdString()); };
    printLine("{\"type\": " + std::to_string(editor.editorType()) + ", \"host\": " + text("m_proxyAddressField")
        + ", \"port\": " + text("m_proxyPortField") + ", \"user\": " + text("m_proxyUsernameField")
        + ", \"password\": " + text("m_proxyPasswordField") + "}");
    return 0;
}

// --enable is accepted but not read. The verdict is in the printed word, and the status is 0 for
// invalid settings too.
int apiValidate(const zvtool::Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { { "--enable", "--address", "--port", "--auth", "--user", "--password" } }))
        return 2;
    // The switch does not matter: a switched-off API still needs settings it can be saved with.
    const bool valid = ZVNetworkEditorRules::apiSettingsValid(zvtool::option(arguments, "--address"),
        zvtool::option(arguments, "--port"), zvtool::option(arguments, "--auth") == "1",
        zvtool::option(arguments, "--user"), zvtool::option(arguments, "--password"));
    printLine(valid ? "valid" : "invalid");
    return 0;
}

int gsValid(const zvtool::Arguments& arguments)
{
    zvtool::Arguments words;
    if (!zvtool::checkSyntax(arguments, { {}, {}, 1, 1 }, &words))
        return 2;
    printLine(ZVNetworkEditorRules::isGatewayURL(words[0]) ? "valid" : "invalid");
    return 0;
}

// The range is that of a 32-bit int, so the cast below cannot change the value.
int gsStatus(const zvtool::Arguments& arguments)
{
    zvtool::Arguments words;
    if (!zvtool::checkSyntax(arguments, { {}, {}, 1, 1 }, &words))
        return 2;
    int64_t state = 0;
    if (!zvtool::parseInteger(words[0], INT32_MIN, INT32_MAX, state))
        return zvtool::usageError("prefs gs-status: not a number: " + words[0]);
    printLine(ZVNetworkEditorRules::gatewayStatus(int(state), "Zevolan"));
    return 0;
}

// The sheet is a widget, so an application must exist before it is built, though no event loop is
// run. A file that cannot be read is a usage error; one that can be read gives status 0, whatever
// the sheet says about the key.
int keyStatus(const zvtool::Arguments& arguments)
{
    zvtool::Arguments words;
    if (!zvtool::checkSyntax(arguments, { {}, {}, 1, 1 }, &words))
        return 2;
    auto application = headlessApplication();
    ZVSSHKeySheet sheet(nullptr);
    if (!sheet.readKeyFromFile(QString::fromStdString(words[0])))
        return zvtool::usageError("prefs key-status: cannot read " + words[0] + " as UTF-8 text");
    printLine(sheet.statusText().toStdString());
    return 0;
}

} // namespace

// True means that the subcommand was known and that status holds its exit code. An unknown name is
// passed on to the keyboard commands, whose answer is returned as it is, so a caller may use
// status only after true.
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
    else if (sub == "proxy-check")
        status = proxyCheck(arguments);
    else if (sub == "proxy-load")
        status = proxyLoad(arguments);
    else if (sub == "api-validate")
        status = apiValidate(arguments);
    else if (sub == "gs-valid")
        status = gsValid(arguments);
    else if (sub == "gs-status")
        status = gsStatus(arguments);
    else if (sub == "key-status")
        status = keyStatus(arguments);
    else
        return zvPrefsKeyboardCommand(sub, arguments, status);
    return true;
}
