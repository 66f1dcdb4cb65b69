// zvtool initdialog run: the application controller without a toolkit over the server list in a data
// folder, with a text init-dialog window and a viewer stand-in; the words after the options are handled
// as the program's command line. One tab-separated line per event on standard output; the answers to
// prompts and error screens come from a file, one a line.
#include <QApplication>
#include <QEventLoop>
#include <QWidget>
// The event lines are written by a function of that name.
#undef emit
#include <QTimer>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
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
#include "clipboard/ZVClipboard.h"
#include "cloud/gateway/ZVGSConnection.h"
#include "keychain/NKeychainMemory.h"
#include "serverlist/list/ZVServerList.h"
#include "settings/ZVKeyStrings.h"
#include "tests/app/HeadlessPlatformHelper.h"
#include "ui-platform/CvMainLoopQt.h"

namespace {

std::string stdText(const NString* value)
{
    return value != nullptr ? value->stdString() : std::string();
}

// Tabs and line ends would split an event line.
std::string field(std::string value)
{
    for (char& c : value)
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    return value;
}

void emit(const std::vector<std::string>& fields)
{
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i)
        line.append(i == 0 ? "" : "\t").append(field(fields[i]));
    zvtool::writeStdout(line + "\n");
    std::fflush(stdout);
}

void later(std::function<void()> call)
{
    NMainThreadLoop::mainRunLoop()->performSelectorAfterDelay(NSelector::withFunction(std::move(call)).get(), 0);
}

struct Run {
    std::deque<std::string> answers;
    bool firstScreen = false;
    bool started = false;
};
Run gRun;

std::string joinNumbers(const NArray* types)
{
    std::string line;
    for (uint64_t i = 0; types != nullptr && i < types->count(); ++i)
        if (auto* number = queryInterfaceAs<NNumber>(types->rawObjectAtIndex(i)))
            line.append(line.empty() ? "" : ",").append(std::to_string(number->intValue()));
    return line;
}

// The next answer as the dialog would give it; prompts get cancel and errors close once the file is used up.
void answerScreen(ZVInitDialogController* controller, bool isError)
{
    std::string line;
    if (!gRun.answers.empty()) {
        line = gRun.answers.front();
        gRun.answers.pop_front();
    } else {
        line = isError ? "close" : "cancel";
    }
    NSmartPtr<ZVInitDialogController> keep(controller);
    later([keep, line] {
        if (line == "close")
            return keep->close();
        if (line == "cancel")
            return keep->cancel();
        NSmartPtr<NMutableDictionary> answer = NMutableDictionary::dictionary();
        if (line == "reconnect") {
            answer->setObject(NNumber::numberWithInt(0), NSTR("action"));
            return keep->handleDialogAction(answer);
        }
        size_t at = 0;
        while (at < line.size()) {
            const size_t start = line.find_first_not_of(' ', at);
            if (start == std::string::npos)
                break;
            size_t end = line.find(' ', start);
            const std::string pair = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
            at = end == std::string::npos ? line.size() : end;
            const size_t equals = pair.find('=');
            if (equals == std::string::npos)
                continue;
            const std::string key = pair.substr(0, equals), value = pair.substr(equals + 1);
            NSmartPtr<NString> name = NString::stringWithStdString(key);
            if (key == "action" || key == "selectedSecurityType" || key == "selectedAuthType")
                answer->setObject(NNumber::numberWithInt(std::atoi(value.c_str())), name);
            else if (key == "storeAuth")
                answer->setObject(NNumber::numberWithBool(value == "1" || value == "true"), name);
            else
                answer->setObject(NString::stringWithStdString(value), name);
        }
        keep->handleDialogAction(answer);
    });
}

class TextWindow final : public ZVInitDialogWindow {
    N_CLASS_NAME(TextWindow)
public:
    N_QUERY_INTERFACE(ZVInitDialogWindow)

    void setUp(ZVInitDialogController* controller, RFBServerSettings* settings) override
    {
        m_controller = controller;
        m_name = stdText(settings != nullptr ? settings->name().get() : nullptr);
    }
    void show() override { }
    void hide() override { }
    void close() override
    {
        if (m_open)
            emit({ "closed" });
        m_open = false;
    }
    void showConnectingMessage() override { screen("connecting", m_name, "Connecting..."); }
    void showReconnectingMessage() override { screen("reconnecting", m_name, "Reconnecting..."); }
    void showProgressBar(const NString* label) override { screen("progress", m_name, stdText(label)); }
    void changeProgressBarValue(int32_t percent) override { emit({ "value", std::to_string(percent) }); }
    void showError(const NString* message, bool allowReconnect) override
    {
        error("error", m_name + ": Error", stdText(message), allowReconnect ? "reconnect" : "close");
    }
    void showAuthError(int32_t code, const NString* extended) override
    {
        error("auth-error", m_name + ": Authentication failed",
            stdText(ZVKeyStrings::errorMessageForCode(code, extended)), "reconnect");
    }
    void showInvalidAgentPlanError(const NString* link) override
    {
        error("plan-error", m_name, stdText(link), "close");
    }
    void requestSecurityType(const NArray* types) override { prompt("security-type", joinNumbers(types)); }
    void requestSSHKeyPassphrase() override { prompt("ssh-passphrase", ""); }
    void requestSSHPassword() override { prompt("ssh-password", ""); }
    void requestSSHHostKey(const NDictionary* question) override
    {
        prompt("ssh-host-key",
            question != nullptr ? stdText(question->stringObjectForKey(NSTR("fingerprint")).get()) : "");
    }
    void requestSessionSelect(const NString* console, const NString* loggingIn, bool, bool) override
    {
        prompt("session-select", stdText(console) + ";" + stdText(loggingIn));
    }
    void showSessionSelectError() override { error("declined", m_name, "", "retry"); }
    void requestRDPAuth(const NString* user, const NString*, const NString*, bool, bool isGateway) override
    {
        prompt(isGateway ? "rdp-gateway-auth" : "rdp-auth", stdText(user));
    }
    void requestRDPCertificateAcceptance(const NString* host, NObject*, bool, const NData*) override
    {
        prompt("rdp-certificate", stdText(host));
    }
    void requestZVPAuth(const NArray* types) override { prompt("zvp-auth", joinNumbers(types)); }
    void requestZVPSessionSelect(const NArray* sessions) override
    {
        std::string names;
        for (uint64_t i = 0; sessions != nullptr && i < sessions->count(); ++i)
            if (auto* entry = queryInterfaceAs<NDictionary>(sessions->rawObjectAtIndex(i)))
                names.append(i == 0 ? "" : ";").append(stdText(entry->stringObjectForKey(NSTR("name"))));
        prompt("zvp-sessions", names);
    }

private:
    void screen(const char* kind, const std::string& title, const std::string& text, const char* button = nullptr)
    {
        m_open = true;
        std::vector<std::string> fields { "screen", kind, title, text };
        if (button != nullptr)
            fields.push_back(button);
        emit(fields);
    }
    void error(const char* kind, const std::string& title, const std::string& text, const char* button)
    {
        screen(kind, title, text, button);
        answerScreen(m_controller, true);
    }
    void prompt(const char* kind, const std::string& text)
    {
        screen(kind, m_name, text);
        answerScreen(m_controller, false);
    }

    ZVInitDialogController* m_controller = nullptr;
    std::string m_name;
    bool m_open = false;
};

class StandInViewer final : public ZVViewerWithActions {
    N_CLASS_NAME(StandInViewer)
public:
    N_QUERY_INTERFACE(ZVViewerWithActions)
    void start() override
    {
        gRun.firstScreen = true;
        emit({ "first-screen" });
    }
    void cleanup() override { }
    void updateCursor(NBitmap*, NIntPoint, NIntPoint, double) override { }
    NSmartPtr<NData> screenshotData() override { return nullptr; }
    void showClipboardNotice(ZVClipboardNotice) override { }
    void refreshConnectionInfo() override { }
    void updateAppSettings() override { }
    void setFocused(bool) override { }
    void showMappedShortcut(ZVShortcutMapping*, bool) override { }
};

class StandInViewers final : public ZVViewerFactory {
    N_CLASS_NAME(StandInViewers)
public:
    N_QUERY_INTERFACE(ZVViewerFactory)
    NSmartPtr<ZVViewer> viewerForSession(ZVServerConnection* session) override { return made(session, "normal"); }
    NSmartPtr<ZVViewer> multiWindowViewerForSession(ZVServerConnection* session) override
    {
        return made(session, "multiwindow");
    }
    void close(ZVViewer*) override { }

private:
    static NSmartPtr<ZVViewer> made(ZVServerConnection* session, const char* kind)
    {
        emit({ "viewer", kind });
        NSmartPtr<ZVViewer> viewer = nMake<StandInViewer>();
        session->attachViewer(viewer);
        return viewer;
    }
};

// Alerts as event lines; everything else as the headless helper does it.
class AlertHelper final : public ZVPlatformHelper {
    N_CLASS_NAME(AlertHelper)
public:
    N_QUERY_INTERFACE(ZVPlatformHelper)
    void beep() override { m_base->beep(); }
    NIntSize initialContentSize(const RFBServerSettings* settings) override
    {
        return m_base->initialContentSize(settings);
    }
    double backingScaleFactor() override { return m_base->backingScaleFactor(); }
    NIntSize mainScreenSize() override { return m_base->mainScreenSize(); }
    NIntRect mainScreenVisibleArea() override { return m_base->mainScreenVisibleArea(); }
    int32_t readPasteboard(ZVClipboard* into) override { return m_base->readPasteboard(into); }
    int32_t readPasteboardType(const NString* type, ZVClipboard* into) override
    {
        return m_base->readPasteboardType(type, into);
    }
    void fillPromises(ZVClipboard* into) override { m_base->fillPromises(into); }
    NSmartPtr<ZVClipboard> filterPromises(ZVClipboard* promises) override { return m_base->filterPromises(promises); }
    int32_t writePasteboard(const ZVClipboard* clipboard) override { return m_base->writePasteboard(clipboard); }
    void showAlert(const NString* title, const NString* message, const NString*, int32_t) override
    {
        emit({ "alert", stdText(title), stdText(message) });
    }
    NSmartPtr<NBitmap> bitmapNamed(const NString* name) override { return m_base->bitmapNamed(name); }

private:
    NSmartPtr<ZVHeadlessPlatformHelper> m_base = nMake<ZVHeadlessPlatformHelper>();
};

// A window's new title as an event line.
class TitleWatcher final : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (event->type() == QEvent::WindowTitleChange && widget != nullptr && widget->isWindow())
            emit({ "title", widget->windowTitle().toStdString() });
        return false;
    }
};

int usage()
{
    return zvtool::usageError(
        "initdialog run [--data DIR] [--answers FILE] [--hold S] [--timeout S] [--window text|qt] ARG... (the words "
        "after the options, or after --, are the program's command line)");
}

int initDialogRun(const zvtool::Arguments& arguments)
{
    std::string data, answersFile, windowKind = "text";
    double hold = 0, timeout = 60;
    std::vector<std::string> words;
    size_t i = 0;
    for (; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        if (word == "--") {
            ++i;
            break;
        }
        if (word != "--data" && word != "--answers" && word != "--hold" && word != "--timeout" && word != "--window")
            break;
        if (i + 1 >= arguments.size())
            return usage();
        const std::string value = arguments[++i];
        if (word == "--data")
            data = value;
        else if (word == "--answers")
            answersFile = value;
        else if (word == "--window") {
            if (value != "text" && value != "qt")
                return usage();
            windowKind = value;
        } else {
            char* end = nullptr;
            const double seconds = std::strtod(value.c_str(), &end);
            if (end == value.c_str() || *end != '\0' || !(seconds >= 0) || seconds > 86400)
                return usage();
            (word == "--hold" ? hold : timeout) = seconds;
        }
    }
    for (; i < arguments.size(); ++i)
        words.push_back(arguments[i]);
    if (words.empty())
        return usage();
    if (!answersFile.empty()) {
        std::ifstream in(answersFile);
        if (!in)
            return usage();
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (!line.empty())
                gRun.answers.push_back(line);
        }
    }
    if (data.empty()) {
        char scratch[] = "/tmp/zvtool-initdialog-XXXXXX";
        if (::mkdtemp(scratch) == nullptr)
            return zvtool::resultError(-1);
        data = scratch;
    }
    std::error_code error;
    std::filesystem::create_directories(data, error);

    NClassFactory::shared()->setSingleton(kNClassFactoryById, NKeychain::kClassName, nMake<NKeychainMemory>());
    NClassFactory::shared()->setSingleton(kNClassFactoryById, ZVPlatformHelper::kClassName, nMake<AlertHelper>());
    // The Qt window is the registry's own when a Qt application runs; the text one takes its place otherwise.
    std::unique_ptr<QApplication> application;
    if (windowKind == "qt") {
        static int argc = 1;
        static char name[] = "zvtool";
        static char* argv[] = { name, nullptr };
        application = std::make_unique<QApplication>(argc, argv);
        CvMainLoopQt::attach();
        // Keys typed before a field holds the focus are lost: the window tests wait for these lines, in the
        // order the window changed.
        QObject::connect(application.get(), &QApplication::focusChanged, [](QWidget*, QWidget* now) {
            if (now != nullptr)
                emit({ "focus", now->metaObject()->className(), now->window()->windowTitle().toStdString() });
        });
        static TitleWatcher titles;
        application->installEventFilter(&titles);
    } else {
        NClassFactory::shared()->registerClass(
            TextWindow::kClassName, ZVInitDialogWindow::kClassName, []() -> NObject* { return new TextWindow; }, 0);
    }
    NClassFactory::shared()->setSingleton(kNClassFactoryById, ZVViewerFactory::kClassName, nMake<StandInViewers>());

    ZVAppSettingsController::registerDefaults();
    NSmartPtr<NAppSettings> settings = NAppSettings::shared();
    // No run reaches a real gateway.
    settings->setObjectForKey(NSTR("http://127.0.0.1:9/"), NSTR("gsURL"));
    (void)settings->synchronize();

    ZVDispatcher::setDataFolder(NString::stringWithStdString(data));
    NSmartPtr<ZVDispatcher> dispatcher = ZVDispatcher::instance();
    dispatcher->setScannersEnabled(false);
    dispatcher->init(0, nullptr);
    if (dispatcher->serverList()->gsConnection() != nullptr)
        dispatcher->serverList()->gsConnection()->stop();
    NSmartPtr<NMutableArray> line = NMutableArray::array();
    for (const std::string& word : words) {
        // The logger options, as the program's start-up applies them.
        if (word.rfind("--nlog", 0) == 0)
            NCommandLine::applyLogOption(NString::stringWithStdString(word), NLogger::shared());
        line->addObject(NString::stringWithStdString(word));
    }
    dispatcher->handleCommandLine(line);
    dispatcher->start();

    NSmartPtr<NRunLoop> loop = NMainThreadLoop::mainRunLoop();
    const double deadline = NMonotonicSeconds() + timeout;
    uint64_t records = dispatcher->connections()->count();
    double holdUntil = -1;
    int status = -1;
    while (status < 0) {
        if (application != nullptr) {
            // Qt's loop carries the run loop.
            QEventLoop wait;
            QTimer::singleShot(10, &wait, &QEventLoop::quit);
            wait.exec();
        } else {
            (void)loop->runForInterval(0.01);
        }
        const uint64_t now = dispatcher->connections()->count();
        for (uint64_t gone = now; gone < records; ++gone)
            emit({ "dropped" });
        records = now;
        if (gRun.firstScreen && holdUntil < 0)
            holdUntil = NMonotonicSeconds() + hold;
        if (holdUntil >= 0 && NMonotonicSeconds() >= holdUntil) {
            while (dispatcher->connections()->count() > 0)
                dispatcher->dropConnection(dispatcher->connections()->objectAtIndex(0).as<ZVConnection>(), nullptr);
            for (uint64_t gone = 0; gone < records; ++gone)
                emit({ "dropped" });
            status = 0;
        } else if (records == 0) {
            status = 1;
        } else if (NMonotonicSeconds() >= deadline) {
            while (dispatcher->connections()->count() > 0)
                dispatcher->dropConnection(dispatcher->connections()->objectAtIndex(0).as<ZVConnection>(), nullptr);
            for (uint64_t gone = 0; gone < records; ++gone)
                emit({ "dropped" });
            dispatcher->terminate();
            std::fflush(stdout);
            std::fprintf(stderr, "zvtool: error -2\n");
            std::fflush(stderr);
            std::_Exit(1);
        }
    }
    dispatcher->terminate();
    std::fflush(stdout);
    std::_Exit(status);
}

} // namespace

ZV_TOOL_COMMAND("initdialog run",
    "[--data DIR] [--answers FILE] [--hold S] [--timeout S] [--window text|qt] ARG... (the application controller "
    "over the server list in DIR with a text init dialog, or with --window qt the Qt one on the display: ARG... is the "
    "program's command line; one tab-separated event a line: "
    "screen KIND TITLE TEXT [BUTTON] (text window), focus CLASS TITLE and title TITLE (Qt window), value N, alert "
    "MESSAGE DETAIL, "
    "viewer normal|multiwindow, first-screen, "
    "closed, dropped; FILE holds one answer a line: reconnect, close, cancel or action=N key=value...; exit 0 "
    "after a first screen, 1 when every attempt ended without one)",
    initDialogRun);
