// zvtool app run: the application controller on a data folder, headless: settings stored first, then
// init and the start after launch with the stand-ins; one command a line on standard input, one JSON
// line out; at the end of input terminate. Sessions run over the real VNC and own-protocol connections;
// the viewer's screen is the connection's framebuffer. Secrets go in, never out.
#include <atomic>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NClock.h"
#include "CvShared/core/NNull.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/platform/NAppSettings.h"
#include "CvShared/text/NJSON.h"
#include "CvShared/threads/NMainThreadLoop.h"
#include "ZvTool.h"
#include "app/dispatcher/ZVDispatcher.h"
#include "app/preferences/ZVAppSettingsController.h"
#include "cloud/gateway/ZVGSConnection.h"
#include "keychain/NKeychainMemory.h"
#include "keychain/linux/NKeychainFile.h"
#include "serverlist/list/ZVServerList.h"
#include "settings/ZVServerInfo.h"
#include "tests/app/ToolAppActions.h"
#include "tests/app/ToolScreenPNG.h"
#include "tests/serverlist/NetScanToolSupport.h"

namespace {

NSmartPtr<NString> str(const std::string& text)
{
    return NString::stringWithStdString(text);
}

NSmartPtr<NObject> jsonValue(NObject* value)
{
    if (value == nullptr)
        return NNull::null();
    if (NArray* array = queryInterfaceAs<NArray>(value)) {
        NSmartPtr<NMutableArray> out = NMutableArray::array();
        for (uint64_t i = 0; i < array->count(); ++i)
            out->addObject(jsonValue(array->rawObjectAtIndex(i)));
        return out;
    }
    if (NDictionary* dictionary = queryInterfaceAs<NDictionary>(value)) {
        NSmartPtr<NMutableDictionary> out = NMutableDictionary::dictionary();
        NSmartPtr<NMutableArray> keys = dictionary->allKeys();
        for (uint64_t i = 0; i < keys->count(); ++i)
            out->setObject(jsonValue(dictionary->objectForKey(keys->rawObjectAtIndex(i))), keys->rawObjectAtIndex(i));
        return out;
    }
    if (queryInterfaceAs<NString>(value) || queryInterfaceAs<NNumber>(value) || queryInterfaceAs<NNull>(value))
        return value;
    return value->description();
}

void printLine(NObject* object)
{
    NSmartPtr<NString> text = NJSON::stringFromObject(jsonValue(object));
    zvtool::writeStdout((text != nullptr ? text->stdString() : "{\"error\": \"cannot encode\"}") + "\n");
    std::fflush(stdout);
}

void printError(const std::string& message)
{
    printLine(ZVDispatcher::makeDictionary2(str(message), NSTR("error"), nullptr, NSTR("-")));
}

NSmartPtr<NMutableDictionary> answer()
{
    return NMutableDictionary::dictionary();
}

std::vector<std::string> words(const std::string& text)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t start = text.find_first_not_of(' ', at);
        if (start == std::string::npos)
            break;
        const size_t end = text.find(' ', start);
        out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        at = end == std::string::npos ? text.size() : end;
    }
    return out;
}

// A VALUE that parses as JSON is taken as such, any other as its text.
NSmartPtr<NObject> valueOf(const std::string& text)
{
    if (NSmartPtr<NObject> parsed = NJSON::objectFromString(str(text)))
        return parsed;
    return str(text);
}

NSmartPtr<NString> connectionTypeOf(const std::string& name)
{
    static const std::map<std::string, const char*> shortNames = { { "vnc", "connectionTypeVNC" },
        { "rdp", "connectionTypeRDP" }, { "zvp", "connectionTypeZVP" }, { "ssh", "connectionTypeSSH" } };
    auto found = shortNames.find(name);
    return str(found != shortNames.end() ? found->second : name);
}

// The viewer's screen: the connection's framebuffer as a PNG.
class FramebufferViewer final : public ZVViewerWithActions {
    N_CLASS_NAME(FramebufferViewer)
public:
    N_QUERY_INTERFACE(ZVViewerWithActions)
    explicit FramebufferViewer(ZVServerConnection* session)
        : m_session(session)
    {
    }
    void start() override { }
    void cleanup() override { }
    void updateCursor(NBitmap*, NIntPoint, NIntPoint, double) override { }
    NSmartPtr<NData> screenshotData() override { return zvtoolScreenPNG(m_session->remoteConnection().get()); }
    void showClipboardNotice(ZVClipboardNotice) override { }
    void refreshConnectionInfo() override { }
    void updateAppSettings() override { }
    void setFocused(bool) override { }
    void showMappedShortcut(ZVShortcutMapping*, bool) override { }

private:
    ~FramebufferViewer() override = default;
    ZVServerConnection* m_session;
};

bool gTrace = false;

void trace(const char* event, NObject* key = nullptr, NObject* value = nullptr)
{
    if (!gTrace)
        return;
    NSmartPtr<NMutableDictionary> line = answer();
    line->setObject(str(event), NSTR("event"));
    if (key != nullptr)
        line->setObject(value != nullptr ? value : NNull::null(), key);
    printLine(line);
}

class ToolViewers final : public ZVViewerFactory {
    N_CLASS_NAME(ToolViewers)
public:
    N_QUERY_INTERFACE(ZVViewerFactory)
    NSmartPtr<ZVViewer> viewerForSession(ZVServerConnection* session) override
    {
        trace("viewer");
        NSmartPtr<ZVViewer> viewer(new FramebufferViewer(session));
        session->attachViewer(viewer);
        return viewer;
    }
    void bringToFront(ZVViewer*) override { trace("viewerToFront"); }
    void close(ZVViewer*) override { trace("viewerClose"); }
};

class ToolDialog final : public ZVInitDialogWindow {
    N_CLASS_NAME(ToolDialog)
public:
    N_QUERY_INTERFACE(ZVInitDialogWindow)
    void setUp(ZVInitDialogController* controller, RFBServerSettings* settings) override
    {
        m_controller = controller;
        m_uid = settings != nullptr ? settings->serverUid() : nullptr;
    }
    void showConnectingMessage() override { trace("dialogConnecting", NSTR("uid"), m_uid); }
    void showReconnectingMessage() override { trace("dialogReconnecting", NSTR("uid"), m_uid); }
    void show() override { trace("dialogToFront", NSTR("uid"), m_uid); }
    void close() override { trace("dialogClose", NSTR("uid"), m_uid); }
    void hide() override { }
    void showProgressBar(const NString*) override { }
    void changeProgressBarValue(int32_t) override { }
    void showError(const NString*, bool) override { trace("dialogError", NSTR("uid"), m_uid); }
    void showAuthError(int32_t, const NString*) override { trace("dialogAuthError", NSTR("uid"), m_uid); }
    void showInvalidAgentPlanError(const NString*) override { }
    void requestSecurityType(const NArray*) override { prompt(); }
    void requestSSHKeyPassphrase() override { prompt(); }
    void requestSSHPassword() override { prompt(); }
    void requestSSHHostKey(const NDictionary*) override { prompt(); }
    void requestSessionSelect(const NString*, const NString*, bool, bool) override { }
    void showSessionSelectError() override { }
    void requestRDPAuth(const NString*, const NString*, const NString*, bool, bool) override { }
    void requestRDPCertificateAcceptance(const NString*, NObject*, bool, const NData*) override { }
    void requestZVPAuth(const NArray*) override { prompt(); }
    void requestZVPSessionSelect(const NArray*) override { prompt(); }

private:
    // Nobody answers here: the prompt is cancelled once the session's handler has returned.
    void prompt()
    {
        trace("dialogPrompt", NSTR("uid"), m_uid);
        NSmartPtr<ZVInitDialogController> controller(m_controller);
        NMainThreadLoop::mainRunLoop()->performSelectorAfterDelay(
            NSelector::withFunction([controller] { controller->cancel(); }).get(), 0);
    }

    ZVInitDialogController* m_controller = nullptr;
    NSmartPtr<NString> m_uid;
};

class ToolMainWindow final : public ZVMainWindowController {
    N_CLASS_NAME(ToolMainWindow)
public:
    N_QUERY_INTERFACE(ZVMainWindowController)
    void start() override { trace("mainWindowStart"); }
    void connectionStateChanged(const NString* uid) override
    {
        trace("connectionStateChanged", NSTR("uid"), const_cast<NString*>(uid));
    }
    void connectionHistoryChanged() override { trace("historyChanged"); }
    void showStorageImportDialog() override { trace("importDialog"); }
};

// A cloud keychain in the state a command names.
class KeychainState final : public NObject, public MKeychainCloud {
    N_CLASS_NAME(KeychainState)
public:
    N_QUERY_INTERFACE(NObject, MKeychainCloud)
    int32_t value = 0;
    int32_t keychainState() override { return value; }
};

class AppSession final : public NObject {
    N_CLASS_NAME(AppSession)
public:
    N_QUERY_INTERFACE(NObject)

    explicit AppSession(ZVDispatcher* dispatcher)
        : m_dispatcher(dispatcher)
    {
    }

    ZVServerList* list() const { return m_dispatcher->serverList(); }

    // The first record whose session's settings have the uid.
    NSmartPtr<ZVConnection> recordOf(const std::string& uid) { return m_dispatcher->connectionForServerUid(str(uid)); }

    void handle(const std::string& line)
    {
        std::vector<std::string> items = words(line);
        if (items.empty())
            return;
        const std::string command = items[0];
        items.erase(items.begin());
        if (command == "add")
            return add(items);
        if (command == "connect" && !items.empty()) {
            NSmartPtr<RFBServerSettings> settings
                = list() != nullptr ? list()->storedServerByUid(str(items[0])).as<RFBServerSettings>() : nullptr;
            if (settings == nullptr)
                return printError("no stored computer " + items[0]);
            bool observe = false, curtain = false, ft = false;
            for (size_t i = 1; i < items.size(); ++i) {
                observe |= items[i] == "observe";
                curtain |= items[i] == "curtain";
                ft |= items[i] == "ft";
            }
            return connected(settings, [&] {
                if (ft)
                    m_dispatcher->connectFileTransfer(settings);
                else
                    m_dispatcher->connectToServer(settings, observe, curtain, false);
            });
        }
        if (command == "connect-scanned" && !items.empty())
            return connectScanned(line.substr(line.find(' ') + 1));
        if (command == "connect-uid" && items.size() == 1) {
            m_dispatcher->connectToServerWithUid(str(items[0]));
            return printLine(answer());
        }
        if (command == "connect-machine" && !items.empty()) {
            m_dispatcher->connectToMachine(str(items[0]), items.size() > 1 && items[1] == "ft");
            return printLine(answer());
        }
        if (command == "wait" && items.size() == 3)
            return wait(items[0], std::stoul(items[1]), std::stod(items[2]));
        if (command == "records")
            return records();
        if (command == "drop" && !items.empty()) {
            NSmartPtr<ZVConnection> record = recordOf(items[0]);
            if (record == nullptr)
                return printError("no record for " + items[0]);
            NSmartPtr<NObject> windowState;
            if (items.size() > 1)
                windowState = valueOf(line.substr(line.find(items[1])));
            m_dispatcher->dropConnection(record, windowState);
            NSmartPtr<NMutableDictionary> out = answer();
            out->setObject(NNumber::numberWithUnsignedInt64(m_dispatcher->connections()->count()), NSTR("left"));
            return printLine(out);
        }
        if (command == "state" && items.size() == 1)
            return printState(items[0]);
        if (command == "active" && items.size() == 1) {
            m_dispatcher->setActiveConnection(items[0] == "-" ? nullptr : recordOf(items[0]).get());
            return printLine(answer());
        }
        if (command == "recent")
            return printLine(m_dispatcher->recentConnections());
        if (command == "title" && items.size() == 2) {
            NSmartPtr<NMutableDictionary> out = answer();
            NSmartPtr<NString> title = ZVDispatcher::connectionTitle(
                nMake<ZVServerInfoConnection>(connectionTypeOf(items[0]), std::stoll(items[1]), 0, 0));
            out->setObject(
                title != nullptr ? NSmartPtr<NObject>(title) : NSmartPtr<NObject>(NNull::null()), NSTR("title"));
            return printLine(out);
        }
        if (command == "clear-history") {
            m_dispatcher->clearConnectionHistory();
            return printLine(answer());
        }
        if (command == "set") {
            for (const std::string& pair : items) {
                const size_t equals = pair.find('=');
                if (equals == std::string::npos || equals == 0)
                    return printError("not KEY=VALUE: " + pair);
                NAppSettings::shared()->setObjectForKey(valueOf(pair.substr(equals + 1)), str(pair.substr(0, equals)));
            }
            (void)NAppSettings::shared()->synchronize();
            return printLine(answer());
        }
        if (command == "webapi")
            return webapi();
        if (command == "storage-error") {
            list()->m_storageError.invokeAll(list(), -1, str(line.substr(std::min(line.size(), line.find(' ') + 1))));
            return printCloudState();
        }
        if (command == "keychain-state" && items.size() == 1) {
            auto state = nMake<KeychainState>();
            state->value = std::stoi(items[0]);
            NNotificationCenter::defaultCenter()->postNotification(
                NSTR("NCloudKeychainStateChangedNotification"), state, nullptr);
            return printCloudState();
        }
        if (command == "multiview")
            return multiview(items);
        if (command == "terminate") {
            m_dispatcher->terminate();
            NSmartPtr<NMutableDictionary> out = answer();
            out->setObject(NNumber::numberWithUnsignedInt64(m_dispatcher->connections()->count()), NSTR("records"));
            out->setObject(
                NNumber::numberWithUnsignedInt64(m_dispatcher->multiViewers()->count()), NSTR("multiviewers"));
            m_terminated = true;
            return printLine(out);
        }
        if (appactionstool::handle(m_dispatcher, command, items))
            return;
        printError("unknown command: " + command);
    }

    bool terminated() const { return m_terminated; }

private:
    void add(const std::vector<std::string>& items)
    {
        if (items.size() < 3)
            return printError("add TYPE NAME ADDRESS [KEY=VALUE...]");
        NSmartPtr<RFBServerSettings> computer = RFBServerSettings::createForConnectionType(
            connectionTypeOf(items[0]), str(items[1]), str(items[2]), m_dispatcher->storageKeychain());
        if (computer == nullptr)
            return printError("no computer of type " + items[0]);
        for (size_t i = 3; i < items.size(); ++i) {
            const size_t equals = items[i].find('=');
            if (equals == std::string::npos || equals == 0)
                return printError("not KEY=VALUE: " + items[i]);
            computer->setValueForKey(valueOf(items[i].substr(equals + 1)), str(items[i].substr(0, equals)));
        }
        if (computer->serverUid() == nullptr)
            computer->generateServerUid();
        list()->notifyGroupsChanged(list()->saveServer(computer), true);
        NSmartPtr<NMutableDictionary> out = answer();
        out->setObject(computer->serverUid(), NSTR("uid"));
        printLine(out);
    }

    // Runs the request; a new record answers its flags, none a reactivation.
    template <class Request> void connected(RFBServerSettings*, Request request)
    {
        const uint64_t before = m_dispatcher->connections()->count();
        request();
        NSmartPtr<NMutableDictionary> out = answer();
        if (m_dispatcher->connections()->count() > before) {
            auto* record = queryInterfaceAs<ZVConnection>(m_dispatcher->connections()->rawObjectAtIndex(before));
            out->setObject(NNumber::numberWithUnsignedInt(record->flags()), NSTR("flags"));
        } else {
            out->setObject(NNumber::numberWithBool(true), NSTR("reactivated"));
        }
        printLine(out);
    }

    void connectScanned(const std::string& json)
    {
        NSmartPtr<NDictionary> values = NJSON::objectFromString(str(json)).as<NDictionary>();
        if (values == nullptr)
            return printError("connect-scanned takes a JSON object");
        NSmartPtr<NString> type = values->objectForKey(NSTR("connectionType")).as<NString>();
        NSmartPtr<RFBServerSettings> settings
            = RFBServerSettings::createForConnectionType(type, values->objectForKey(NSTR("name")).as<NString>(),
                values->objectForKey(NSTR("address")).as<NString>(), nullptr);
        if (settings == nullptr)
            return printError("no computer of that type");
        NSmartPtr<NMutableArray> keys = values->allKeys();
        for (uint64_t i = 0; i < keys->count(); ++i) {
            NSmartPtr<NString> key = keys->objectAtIndex(i).as<NString>();
            if (key != nullptr && !key->isEqual(NSTR("matchedStoredUid")))
                settings->setValueForKey(values->objectForKey(key), key);
        }
        if (settings->serverUid() == nullptr)
            settings->generateServerUid();
        NSmartPtr<NNumber> port = values->objectForKey(NSTR("port")).as<NNumber>();
        auto offer = nMake<ZVServerInfoConnection>(type, port != nullptr ? port->int64Value() : 0, 0, 0);
        offer->setMatchedStoredUid(values->objectForKey(NSTR("matchedStoredUid")).as<NString>());
        settings->setScannedServerInfoConnection(offer);
        connected(settings, [&] { m_dispatcher->connectToServer(settings, false, false, false); });
    }

    void wait(const std::string& uid, uint32_t state, double seconds)
    {
        const double deadline = NMonotonicSeconds() + seconds;
        while (m_dispatcher->connectionStateForServerUid(str(uid)) != state && NMonotonicSeconds() < deadline)
            (void)NMainThreadLoop::mainRunLoop()->runForInterval(0.01);
        printState(uid);
    }

    void printState(const std::string& uid)
    {
        NSmartPtr<NMutableDictionary> out = answer();
        out->setObject(
            NNumber::numberWithUnsignedInt(m_dispatcher->connectionStateForServerUid(str(uid))), NSTR("state"));
        printLine(out);
    }

    void records()
    {
        NSmartPtr<NMutableArray> out = NMutableArray::array();
        for (uint64_t i = 0; i < m_dispatcher->connections()->count(); ++i) {
            auto* record = queryInterfaceAs<ZVConnection>(m_dispatcher->connections()->rawObjectAtIndex(i));
            NSmartPtr<RFBServerSettings> settings = record->session()->settings();
            NSmartPtr<NMutableDictionary> entry = answer();
            entry->setObject(settings->serverUid(), NSTR("uid"));
            entry->setObject(settings->name(), NSTR("name"));
            entry->setObject(NNumber::numberWithUnsignedInt(record->session()->state()), NSTR("state"));
            entry->setObject(NNumber::numberWithUnsignedInt(record->flags()), NSTR("flags"));
            entry->setObject(NNumber::numberWithBool(record->viewer() != nullptr), NSTR("viewer"));
            out->addObject(entry);
        }
        printLine(out);
    }

    void webapi()
    {
        m_dispatcher->restartWebAPI();
        NSmartPtr<NMutableDictionary> out = answer();
        ZVLocalAPIServer* server = m_dispatcher->localAPI();
        out->setObject(NNumber::numberWithBool(server != nullptr), NSTR("running"));
        NSmartPtr<NArray> listening = server != nullptr ? server->listeningEndpoints() : nullptr;
        // The start is on the server's thread: wait for its first port.
        const double deadline = NMonotonicSeconds() + 10;
        while (
            server != nullptr && (listening == nullptr || listening->count() == 0) && NMonotonicSeconds() < deadline) {
            (void)NMainThreadLoop::mainRunLoop()->runForInterval(0.01);
            server = m_dispatcher->localAPI();
            listening = server != nullptr ? server->listeningEndpoints() : nullptr;
        }
        out->setObject(listening != nullptr && listening->count() > 0 ? listening->objectAtIndex(0)->description()
                                                                      : NSmartPtr<NString>(),
            NSTR("endpoint"));
        out->setObject(
            NNumber::numberWithBool(NAppSettings::boolForKey(NAppSettings::shared(), NSTR("webapi.isAuthEnabled"))),
            NSTR("auth"));
        printLine(out);
    }

    void printCloudState()
    {
        NSmartPtr<NMutableDictionary> out = answer();
        out->setObject(NAppSettings::stringForKey(NAppSettings::shared(), NSTR("syncMethod")), NSTR("syncMethod"));
        out->setObject(
            NNumber::numberWithBool(NAppSettings::boolForKey(NAppSettings::shared(), NSTR("isCloudKeychainEnabled"))),
            NSTR("cloudKeychain"));
        printLine(out);
    }

    void multiview(const std::vector<std::string>& uids)
    {
        NSmartPtr<NMutableArray> items = NMutableArray::array();
        for (const std::string& uid : uids)
            if (NSmartPtr<ZVCommonSettings> settings = list()->storedServerByUid(str(uid)))
                items->addObject(settings);
        const uint64_t before = m_dispatcher->multiViewers()->count();
        m_dispatcher->openMultiView(items);
        NSmartPtr<NMutableDictionary> out = answer();
        const bool started = m_dispatcher->multiViewers()->count() > before;
        out->setObject(NNumber::numberWithBool(started), NSTR("started"));
        NSmartPtr<NMutableArray> shown = NMutableArray::array();
        if (started) {
            auto controller = m_dispatcher->multiViewers()->objectAtIndex(before).as<ZVMultiViewerController>();
            for (uint64_t i = 0; controller->items() != nullptr && i < controller->items()->count(); ++i)
                shown->addObject(controller->items()->objectAtIndex(i).as<ZVCommonSettings>()->serverUid());
        }
        out->setObject(shown, NSTR("items"));
        printLine(out);
    }

    NSmartPtr<ZVDispatcher> m_dispatcher;
    bool m_terminated = false;
};

int appRun(const zvtool::Arguments& arguments)
{
    const zvtool::Syntax syntax({ "--data", "--keychain", "--gateway" }, { "--nearby", "--trace" }, 0, 0, { "--set" });
    if (!zvtool::checkSyntax(arguments, syntax))
        return 2;
    const std::string data = zvtool::option(arguments, "--data");
    if (data.empty())
        return zvtool::usageError("app run needs --data DIR");
    const std::string backend = zvtool::option(arguments, "--keychain", "memory");
    NSmartPtr<NKeychain> keychain;
    if (backend == "memory")
        keychain = nMake<NKeychainMemory>();
    else if (backend == "file")
        keychain = nMake<NKeychainFile>(NKeychainFile::defaultFolder());
    else
        return zvtool::usageError("--keychain is memory or file");
    const bool nearby = zvtool::hasFlag(arguments, "--nearby");
    if (nearby && !netscantool::inPrivateNetworkNamespace()) {
        std::fprintf(stderr, "zvtool: scanning needs a private network namespace\n");
        return netscantool::kNeedsNamespaceStatus;
    }
    gTrace = zvtool::hasFlag(arguments, "--trace");
    std::error_code error;
    std::filesystem::create_directories(data, error);
    NClassFactory::shared()->setSingleton(kNClassFactoryById, NKeychain::kClassName, keychain);
    NClassFactory::shared()->registerClass(
        ToolViewers::kClassName, ZVViewerFactory::kClassName, []() -> NObject* { return new ToolViewers; }, 0);
    NClassFactory::shared()->registerClass(
        ToolDialog::kClassName, ZVInitDialogWindow::kClassName, []() -> NObject* { return new ToolDialog; }, 0);
    NClassFactory::shared()->registerClass(
        ToolMainWindow::kClassName, ZVMainWindowController::kClassName, []() -> NObject* { return new ToolMainWindow; },
        0);
    appactionstool::install(gTrace);

    ZVAppSettingsController::registerDefaults();
    NSmartPtr<NAppSettings> settings = NAppSettings::shared();
    // No run reaches a real gateway unless told to.
    const std::string gateway = zvtool::option(arguments, "--gateway");
    settings->setObjectForKey(gateway.empty() ? NSTR("http://127.0.0.1:9/") : str(gateway).get(), NSTR("gsURL"));
    for (const std::string& pair : zvtool::optionValues(arguments, syntax, "--set")) {
        const size_t equals = pair.find('=');
        if (equals == std::string::npos || equals == 0)
            return zvtool::usageError("--set KEY=VALUE, not " + pair);
        settings->setObjectForKey(valueOf(pair.substr(equals + 1)), str(pair.substr(0, equals)));
    }
    (void)settings->synchronize();

    ZVDispatcher::setDataFolder(str(data));
    NSmartPtr<ZVDispatcher> dispatcher = ZVDispatcher::instance();
    dispatcher->setScannersEnabled(nearby);
    dispatcher->init(0, nullptr);
    // Without a gateway nobody answers the sign-in.
    if (dispatcher->serverList()->gsConnection() != nullptr && !nearby && gateway.empty())
        dispatcher->serverList()->gsConnection()->stop();
    if (gTrace) {
        struct Tracer final : NObject {
            void onHistory(ZVServerList*, NArray* history) { trace("history", NSTR("uids"), history); }
            void onServers(ZVServerList*) { trace("serversChanged"); }
        };
        static NSmartPtr<Tracer> tracer = nMake<Tracer>();
        dispatcher->serverList()->m_historyChanged.add(tracer.get(), &Tracer::onHistory);
        dispatcher->serverList()->m_serversChanged.add(tracer.get(), &Tracer::onServers);
    }
    dispatcher->start();
    auto session = nMake<AppSession>(dispatcher);

    auto lines = std::make_shared<std::deque<std::string>>();
    auto mutex = std::make_shared<std::mutex>();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::thread reader([lines, mutex, ended] {
        std::string line;
        while (std::getline(std::cin, line)) {
            std::lock_guard<std::mutex> lock(*mutex);
            lines->push_back(line);
        }
        *ended = true;
    });
    reader.detach(); // a blocked read of standard input ends with the process
    NSmartPtr<NRunLoop> loop = NMainThreadLoop::mainRunLoop();
    while (!session->terminated()) {
        std::string line;
        bool have = false;
        {
            std::lock_guard<std::mutex> lock(*mutex);
            if (!lines->empty()) {
                line = lines->front();
                lines->pop_front();
                have = true;
            } else if (*ended) {
                break;
            }
        }
        if (!have) {
            (void)loop->runForInterval(0.01);
            continue;
        }
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            session->handle(line);
    }
    if (!session->terminated())
        session->handle("terminate");
    std::fflush(stdout);
    std::_Exit(0);
}

} // namespace

ZV_TOOL_COMMAND("app run",
    "--data DIR [--set KEY=VALUE]... [--keychain memory|file] [--nearby] [--trace] (the application controller; "
    "one command a line on stdin: add TYPE NAME ADDRESS [KEY=VALUE...], connect UID [observe] [curtain] [ft], "
    "connect-scanned JSON, connect-uid UID, connect-machine ID [ft], wait UID STATE SECONDS, records, drop UID "
    "[WINDOWSTATE_JSON], state UID, active UID|-, recent, title TYPE PORT, clear-history, set KEY=VALUE..., webapi, "
    "storage-error MESSAGE, keychain-state N, multiview UID..., terminate; the actions: actions UID[,UID...] [all], "
    "perform ID [KEY=VALUE...], menu N, get KEY, signin-token ACCESS [REFRESH], wait-status N SECONDS, logout; a "
    "UID machine:ID is that machine's cloud entry) [--gateway URL]",
    appRun);
