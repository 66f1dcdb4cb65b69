// zvtool ui cloudpane and ui quickconnect: the cloud pane in a window over a page, and the quick-connect pane over a
// history, each printing what it does.
#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/platform/NCommandLine.h"
#include "ZvTool.h"
#include "app/actions/ZVServerAction.h"
#include "app/mainwindow/qt/ZVCloudViewController.h"
#include "app/mainwindow/qt/ZVQCViewController.h"
#include "app/shell/ZVShellPlatformHelper.h"
#include "ui-platform/CvQtBridge.h"

namespace {

std::vector<std::string> commaList(const std::string& text)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (!text.empty()) {
        const size_t at = text.find(',', start);
        out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            break;
        start = at + 1;
    }
    return out;
}

std::string joined(const std::vector<std::string>& items)
{
    std::string out;
    for (const std::string& item : items)
        out += (out.empty() ? "" : ",") + item;
    return out;
}

void say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

QApplication* application(const char* defaultPlatform)
{
    static int argc = 1;
    static char name[] = "zvtool";
    static char* argv[] = { name, nullptr };
    if (defaultPlatform != nullptr && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", defaultPlatform);
    // Kept to the end of the process: destroyed among the other statics it would outlive what it needs.
    if (QCoreApplication::instance() == nullptr)
        (void)new QApplication(argc, argv);
    return qApp;
}

const char* faceName(ZVCloudViewController::Face face)
{
    switch (face) {
    case ZVCloudViewController::Face::spinner:
        return "spinner";
    case ZVCloudViewController::Face::status:
        return "status";
    case ZVCloudViewController::Face::web:
        return "web";
    default:
        return "empty";
    }
}

int cloudPane(const zvtool::Arguments& given)
{
    // The logger options, as the program's start-up applies them.
    zvtool::Arguments arguments;
    for (const std::string& word : given) {
        if (word.rfind("--nlog", 0) == 0)
            NCommandLine::applyLogOption(NString::stringWithStdString(word), NLogger::shared());
        else
            arguments.push_back(word);
    }
    zvtool::Arguments words;
    if (!zvtool::checkSyntax(arguments,
            { { "--session-id", "--cloud-host", "--timeout", "--until" },
                { "--login-pending", "--timing", "--browser" }, 1, 1 },
            &words))
        return 2;
    double timeout = 20;
    if (!zvtool::doubleOption(arguments, "--timeout", 20, 0.1, 600, timeout))
        return 2;
    const std::string sessionId = zvtool::option(arguments, "--session-id");
    const std::string until = zvtool::option(arguments, "--until");
    QApplication* app = application(nullptr);
    if (!ZVCloudViewController::hasWebView())
        return zvtool::usageError("ui cloudpane: built without a web view");

    bool done = false;
    QEventLoop loop;
    const bool timing = zvtool::hasFlag(arguments, "--timing");
    QElapsedTimer started;
    auto event = [&](const std::string& line) {
        if (timing)
            say("at " + std::to_string(double(started.nsecsElapsed()) / 1e6) + " ms");
        say(line);
        if (!until.empty() && line.rfind(until, 0) == 0) {
            done = true;
            loop.quit();
        }
    };
    ZVCloudViewController pane;
    pane.resize(800, 500);
    pane.policy().setHost({
        [&sessionId] { return sessionId.empty() ? NSmartPtr<NString>() : NString::stringWithStdString(sessionId); },
        [&event](NDictionary* tokens) {
            std::vector<std::string> keys;
            NDictionaryIterator iterator(tokens, true);
            while (NSmartPtr<NObject> key = iterator.next())
                keys.push_back(queryInterfaceAs<NString>(key.get())->stdString());
            std::sort(keys.begin(), keys.end());
            event("tokens " + joined(keys));
        },
        [&event] { event("tokens-refused"); },
        [&event, browser = zvtool::hasFlag(arguments, "--browser")](const NString* url) {
            // With --browser the address goes where the program sends it: the desktop's browser.
            NSmartPtr<ZVShellPlatformHelper> helper = browser ? ZVShellPlatformHelper::instance() : nullptr;
            if (helper != nullptr)
                helper->openURL(url, false);
            event("open " + url->stdString());
        },
        [&event](const NString* url) { event("refused " + url->stdString()); },
    });
    const std::string host = zvtool::option(arguments, "--cloud-host");
    if (!host.empty())
        pane.policy().setCloudWebHosts({ host });
    pane.setServices({
        [&event] { event("session-expired"); },
        [&event](const QString& message, const QString& informative) {
            event("alert " + message.toStdString() + "\t" + informative.toStdString());
        },
        [] { return QStringLiteral("support@cloud.test"); },
        [] { return QStringLiteral("MACHINE-1"); },
    });
    pane.setFaceObserver([&event](ZVCloudViewController::Face face, const QString& status) {
        std::string line = std::string("face ") + faceName(face);
        if (face == ZVCloudViewController::Face::status)
            line.append(" ").append(status.toStdString());
        event(line);
    });
    pane.setNavigationObserver([&event](const char* outcome) { event(std::string("navigation ") + outcome); });
    pane.show();
    NSmartPtr<NString> url = NString::stringWithStdString(words[0]);
    app->processEvents();
    started.start();
    if (zvtool::hasFlag(arguments, "--login-pending"))
        pane.startLogin(url);
    else
        pane.startWebView(url);
    // Waits in the event loop: a loop of processEvents() calls would spin, taking a core from the engine's threads.
    if (!done) {
        QTimer::singleShot(int(timeout * 1000), &loop, &QEventLoop::quit);
        loop.exec();
    }
    return 0;
}

// Waits for a pending completion to fire (a little past its delay), handling events meanwhile.
void settle(ZVQCViewController& pane)
{
    QDeadlineTimer deadline(ZVQCViewController::kCompletionDelayMs * 6);
    do
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    while (pane.isCompletionPending() && !deadline.hasExpired());
    QApplication::processEvents();
}

void sendKey(QWidget* target, int key, const QString& text = QString())
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &release);
}

// Keys go where the user's would: to the completion list while it is open.
QWidget* keyTarget(ZVQCViewController& pane)
{
    QAbstractItemView* popup = pane.completer()->popup();
    return popup != nullptr && popup->isVisible() ? popup : static_cast<QWidget*>(pane.textField());
}

int quickConnect(const zvtool::Arguments& arguments)
{
    const zvtool::Syntax syntax { { "--history" }, { "--ft" }, 0, 0, { "--type", "--key" } };
    if (!zvtool::checkSyntax(arguments, syntax))
        return 2;
    application("offscreen");
    NSmartPtr<NMutableArray> history = NMutableArray::array();
    for (const std::string& id : commaList(zvtool::option(arguments, "--history")))
        history->addObject(NString::stringWithStdString(id));

    ZVQCViewController pane;
    pane.setHistorySource([history] { return NSmartPtr<NArray>(history); });
    pane.setPerformer([](const ZVServerAction* action) {
        NSmartPtr<NString> id = action->parameters()->objectForKeyAs<NString>(NSTR("machineUID"));
        say("perform " + action->actionId()->stdString() + " " + (id != nullptr ? id->stdString() : "-"));
    });
    pane.setCompletionObserver([](const std::vector<std::string>& ids) { say("completions " + joined(ids)); });
    if (zvtool::hasFlag(arguments, "--ft"))
        pane.fileTransferButton()->setChecked(true);
    pane.show();
    pane.activateWindow();
    pane.textField()->setFocus();
    QApplication::processEvents();
    auto state
        = [&pane] { say(std::string("connect ") + (pane.connectButton()->isEnabled() ? "enabled" : "disabled")); };
    state();

    // The steps in the order given.
    for (size_t i = 0; i + 1 < arguments.size(); ++i) {
        const std::string& name = arguments[i];
        const std::string& value = arguments[i + 1];
        if (name == "--type") {
            for (QChar c : QString::fromStdString(value))
                sendKey(keyTarget(pane), c == QLatin1Char(' ') ? Qt::Key_Space : Qt::Key_unknown, QString(c));
        } else if (name == "--key") {
            static const struct {
                const char* name;
                int key;
            } keys[] = { { "down", Qt::Key_Down }, { "escape", Qt::Key_Escape }, { "return", Qt::Key_Return },
                { "backspace", Qt::Key_Backspace } };
            const auto* found
                = std::find_if(std::begin(keys), std::end(keys), [&value](const auto& k) { return value == k.name; });
            if (found == std::end(keys))
                return zvtool::usageError("ui quickconnect: unknown key " + value);
            // The list's own keys (Return, Escape) close it; the pane's come with the list closed.
            if (found->key == Qt::Key_Return || found->key == Qt::Key_Escape)
                pane.completer()->popup()->hide();
            sendKey(keyTarget(pane), found->key);
        } else {
            continue;
        }
        ++i;
        settle(pane);
        state();
    }
    return 0;
}

} // namespace

ZV_TOOL_COMMAND("ui cloudpane",
    "URL [--session-id ID] [--cloud-host HOST] [--login-pending] [--timeout S] [--until PREFIX] [--timing] [--browser] "
    "(the "
    "cloud pane in a window; prints face, tokens, open, refused, session-expired, alert and navigation events, each "
    "after "
    "its time since the load with --timing; with --browser what opens goes to the desktop's browser too)",
    cloudPane);
ZV_TOOL_COMMAND("ui quickconnect",
    "--history ID,... [--ft] [--type TEXT] [--key down|escape|return|backspace]... (the quick-connect pane; prints "
    "connect enabled|disabled after each step, completions and perform)",
    quickConnect);
