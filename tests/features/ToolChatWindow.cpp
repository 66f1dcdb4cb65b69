// zvtool chat window, links, date-label, badge, cell: the chat window over the scripted transport of
// `chat run`, and its view rules from the shell.
#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QScrollBar>
#include <QTimer>
#include <QWindow>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string>
#include <thread>

#include "ToolChatSession.h"
#include "features/chat/ZVChatViewRules.h"
#include "features/chat/qt/ZVChatWindowQt.h"
#include "ui-platform/CvMainLoopQt.h"
#include "ui-platform/CvQtBridge.h"

namespace {

void setZone(const std::string& zone)
{
    // Before any date is broken down or formatted: both read the zone once.
    if (!zone.empty()) {
        ::setenv("TZ", zone.c_str(), 1);
        ::tzset();
    }
}

QJsonObject widgetEntry(const QWidget* widget, const QWidget* window)
{
    const QPoint origin = widget->mapTo(window, QPoint(0, 0));
    return QJsonObject { { "x", origin.x() }, { "y", origin.y() }, { "width", widget->width() },
        { "height", widget->height() }, { "visible", widget->isVisibleTo(window) },
        { "enabled", widget->isEnabled() } };
}

QByteArray windowDump(ZVChatWindowQt* window)
{
    QJsonObject dump;
    QJsonObject top = widgetEntry(window, window);
    top.insert("title", window->windowTitle());
    top.insert("active", window->isKeyWindow());
    top.insert("shown", window->isVisible());
    top.insert("badge", QString::fromStdString(window->badgeLabel()));
    dump.insert("window", top);
    QJsonObject search = widgetEntry(window->searchField(), window);
    search.insert("text", window->searchField()->text());
    search.insert("placeholder", window->searchField()->placeholderText());
    search.insert("focus", window->searchField()->hasFocus());
    dump.insert("m_searchField", search);
    ZVChatDialogListViewQt* list = window->dialogList();
    QJsonObject dialogs = widgetEntry(list, window);
    dialogs.insert("items", QJsonArray::fromStringList(list->titles()));
    QJsonArray rows, rects;
    for (int i = 0; i < list->titles().size(); ++i) {
        rows.append(list->rowDescription(i));
        const QRect r = list->visualRect(list->model()->index(i, 0));
        const QPoint origin = list->viewport()->mapTo(window, r.topLeft());
        rects.append(QJsonArray { origin.x(), origin.y(), r.width(), r.height() });
    }
    dialogs.insert("rows", rows);
    dialogs.insert("rects", rects);
    dialogs.insert("selected", qint64(list->selectedRow()));
    dump.insert("dialogList", dialogs);
    for (QLabel* label : { window->titleField(), window->subtitleField() }) {
        QJsonObject entry = widgetEntry(label, window);
        entry.insert("text", label->text());
        dump.insert(label->objectName(), entry);
    }
    ZVChatDialogViewQt* view = window->dialogView();
    QJsonObject table = widgetEntry(view->tableView(), window);
    QJsonArray items;
    const uint64_t count = view->controller() != nullptr ? view->controller()->numberOfRows() : 0;
    for (uint64_t row = 0; row < count; ++row)
        items.append(QJsonArray::fromStringList(view->rowItems(row)));
    table.insert("items", items);
    QJsonArray links;
    for (uint64_t row = 0; row < count; ++row) {
        for (const auto& link : view->linkPoints(row)) {
            const QPoint at = view->tableView()->viewport()->mapTo(window, link.second);
            links.append(QJsonArray { qint64(row), link.first, at.x(), at.y() });
        }
    }
    table.insert("links", links);
    table.insert("scroll", view->tableView()->verticalScrollBar()->value());
    table.insert("scrollMaximum", view->tableView()->verticalScrollBar()->maximum());
    dump.insert("messageTable", table);
    QJsonObject text = widgetEntry(view->textView(), window);
    text.insert("text", view->textView()->toPlainText());
    text.insert("focus", view->textView()->hasFocus());
    dump.insert("m_textView", text);
    dump.insert("m_sendButton", widgetEntry(view->sendButton(), window));
    QJsonObject placeholder = widgetEntry(view->placeholderLabel(), window);
    placeholder.insert("text", view->placeholderLabel()->text());
    dump.insert("m_placeholderLabel", placeholder);
    return QJsonDocument(dump).toJson(QJsonDocument::Compact) + "\n";
}

void printNotice(const char* what, const char* key = nullptr, const QString& value = QString())
{
    QJsonObject line { { "window", QString::fromLatin1(what) } };
    if (key != nullptr)
        line.insert(QString::fromLatin1(key), value);
    const QByteArray text = QJsonDocument(line).toJson(QJsonDocument::Compact) + "\n";
    zvtool::writeStdout(std::string_view(text.constData(), size_t(text.size())));
    std::fflush(stdout);
}

// Window commands beside those of `chat run`: {"open-machine": UID}, {"open-user": UID}, {"open-unread": null},
// {"show": null}. True when the line was one of them.
bool windowCommand(ZVChatWindowQt* window, const std::string& text, std::string& error, bool& handled)
{
    handled = false;
    NSmartPtr<NObject> parsed = chatjson::parse(text);
    auto* line = queryInterfaceAs<NDictionary>(parsed.get());
    if (line == nullptr || line->count() != 1)
        return true;
    NSmartPtr<NString> command = line->allKeys()->firstString();
    if (command == nullptr)
        return true;
    const std::string name = command->stdString();
    NSmartPtr<NObject> value = line->objectForKey(command);
    auto* string = queryInterfaceAs<NString>(value.get());
    ZVChatWindowController* controller = window->controller();
    if (name == "open-machine" || name == "open-user") {
        handled = true;
        if (string == nullptr) {
            error = name + " takes UID";
            return false;
        }
        if (name == "open-machine")
            controller->openChatForMachineUID(string);
        else
            controller->openChatForUserID(string);
        window->activateWindow();
    } else if (name == "open-unread") {
        handled = true;
        controller->openFirstUnreadChat();
        window->activateWindow();
    } else if (name == "show") {
        handled = true;
        window->activateWindow();
    }
    return true;
}

int chatWindow(const zvtool::Arguments& arguments)
{
    if (!zvtool::checkSyntax(arguments, { { "--tz", "--dump" }, { "--hidden", "--auto-show" }, 0, 0 }))
        return 2;
    if (std::getenv("DISPLAY") == nullptr && std::getenv("QT_QPA_PLATFORM") == nullptr)
        return zvtool::usageError("chat window needs DISPLAY");
    setZone(zvtool::option(arguments, "--tz"));
    const QString dumpPath = QString::fromStdString(zvtool::option(arguments, "--dump"));
    const bool hidden = zvtool::hasFlag(arguments, "--hidden");

    static int argc = 1;
    static char name[] = "zvtool";
    static char* argv[] = { name, nullptr };
    QApplication application(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Orbelia Vantoria"));
    QApplication::setQuitOnLastWindowClosed(false);
    if (CvMainLoopQt::attach() == nullptr)
        return zvtool::resultError(kNResultFail);

    auto transport = nMake<chattool::ScriptedTransport>();
    auto chat = nMake<ZVChat>();
    auto session = nMake<chattool::Session>(chat, transport);
    int status = 0;
    {
        ZVChatWindowQt window(nullptr, transport, NSTR("Orbelia Vantoria"), chat);
        window.controller()->setShouldShowWindowOnNewMessage(zvtool::hasFlag(arguments, "--auto-show"));
        window.onNotice = [](const char* what) { printNotice(what); };
        session->watchDialogs();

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

        if (!hidden) {
            window.show();
            QTimer* exposed = new QTimer(&window);
            QObject::connect(exposed, &QTimer::timeout, &window, [&window, exposed] {
                if (window.windowHandle() == nullptr || !window.windowHandle()->isExposed())
                    return;
                exposed->stop();
                printNotice("shown", "id", QString::number(window.winId()));
            });
            exposed->start(20);
        } else {
            printNotice("hidden");
        }

        uint64_t number = 0;
        auto handleLine = [&](const std::string& raw) {
            std::string line = raw;
            ++number;
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.find_first_not_of(" \t") == std::string::npos)
                return;
            std::string error;
            bool handled = false;
            bool ok = windowCommand(&window, line, error, handled);
            if (!handled)
                ok = session->handle(line, error);
            if (!ok) {
                status = zvtool::usageError("line " + std::to_string(number) + ": " + error);
                QApplication::exit(status);
                return;
            }
            writeDump();
            printNotice("done", "line", QString::number(number));
        };
        // Lines are taken as they arrive: the reader hands each to the main thread.
        std::thread([&application, handleLine]() mutable {
            std::string line;
            while (std::getline(std::cin, line)) {
                QMetaObject::invokeMethod(
                    &application, [handleLine, line]() mutable { handleLine(line); }, Qt::QueuedConnection);
            }
            QMetaObject::invokeMethod(
                &application, [] { QApplication::exit(0); }, Qt::QueuedConnection);
        }).detach(); // a blocked read of standard input ends with the process
        const int code = QApplication::exec();
        if (status == 0)
            status = code;
        writeDump();
        session->close();
    }
    chat->setDelegate(nullptr);
    return status;
}

int chatLinks(const zvtool::Arguments& arguments)
{
    zvtool::Arguments words;
    if (!zvtool::checkSyntax(arguments, { {}, {}, 1, 1 }, &words))
        return 2;
    NSmartPtr<NString> text = NString::stringWithStdString(words[0]);
    for (const ZVChatViewRules::Link& link : ZVChatViewRules::linksInText(text->view()))
        zvtool::writeStdout(link.url + "\n");
    return 0;
}

int chatDateLabel(const zvtool::Arguments& arguments)
{
    zvtool::Arguments words;
    if (!zvtool::checkSyntax(arguments, { { "--tz" }, {}, 1, 1 }, &words))
        return 2;
    setZone(zvtool::option(arguments, "--tz"));
    NSmartPtr<NDate> date = NDate::dateWithISO8601String(NString::stringWithStdString(words[0]));
    if (date == nullptr)
        return zvtool::usageError("not an ISO 8601 date: " + words[0]);
    zvtool::writeStdout(ZVChatViewRules::dateSeparatorText(date) + "\n");
    return 0;
}

int chatBadge(const zvtool::Arguments& arguments)
{
    zvtool::Arguments words;
    int64_t count = 0;
    if (!zvtool::checkSyntax(arguments, { {}, {}, 1, 1 }, &words)
        || !zvtool::parseInteger(words[0], INT64_MIN, INT64_MAX, count))
        return zvtool::usageError("badge takes a count");
    zvtool::writeStdout(ZVChatViewRules::badgeLabel(count) + "\n");
    return 0;
}

int chatCell(const zvtool::Arguments& arguments)
{
    zvtool::Arguments words;
    int64_t status = 0;
    if (!zvtool::checkSyntax(arguments, { {}, {}, 1, 1 }, &words))
        return 2;
    const bool none = words[0] == "none";
    if (!none && !zvtool::parseInteger(words[0], INT64_MIN, INT64_MAX, status))
        return zvtool::usageError("cell takes a status number or none");
    const ZVChatViewRules::CellState state
        = ZVChatViewRules::cellStateForStatus(none ? nullptr : NNumber::numberWithInt64(status).get());
    std::string line = std::string("{\"indicator\": \"") + ZVChatViewRules::indicatorName(state.indicator)
        + "\", \"errorIcon\": " + (state.errorIcon ? (*state.errorIcon ? "true" : "false") : "null")
        + ", \"red\": " + (state.red ? "true" : "false") + ", \"tint\": " + (state.tint ? "true" : "false") + "}\n";
    zvtool::writeStdout(line);
    return 0;
}

} // namespace

ZV_TOOL_COMMAND("chat window",
    "[--tz ZONE] [--dump FILE] [--hidden] [--auto-show] (the chat window over the scripted transport of chat run, "
    "reading its lines from stdin as they arrive; also {\"open-machine\": UID}, {\"open-user\": UID}, "
    "{\"open-unread\": null}, {\"show\": null}; prints {\"window\": NOTICE} lines; needs DISPLAY)",
    chatWindow);
ZV_TOOL_COMMAND("chat links", "TEXT (one line per link made from TEXT: its URL)", chatLinks);
ZV_TOOL_COMMAND("chat date-label", "ISO [--tz ZONE] (the date separator's text)", chatDateLabel);
ZV_TOOL_COMMAND("chat badge", "N (the unread badge's label)", chatBadge);
ZV_TOOL_COMMAND("chat cell", "STATUS|none (the message cell's state: indicator, error icon, red, tint)", chatCell);
