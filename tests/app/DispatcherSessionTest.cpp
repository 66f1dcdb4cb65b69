// The application controller between the user's request and the viewer, over a scripted protocol
// connection: session callbacks and what the init dialog shows, the credential and choice requests with
// their answers, the dialog's action codes, and arguments, files, recordings and URLs.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NLoggerOutput.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/platform/NAppSettings.h"
#include "app/dispatcher/ZVDispatcher.h"
#include "app/preferences/ZVAppSettingsController.h"
#include "app/preferences/ZVEventsHelper.h"
#include "app/preferences/ZVKeyMapper.h"
#include "keychain/NKeychainMemory.h"
#include "serverlist/list/ZVServerList.h"
#include "session/MZVWindowOperations.h"
#include "settings/ZVGlobalPolicy.h"
#include "settings/ZVKeyStrings.h"
#include "tests/app/HeadlessPlatformHelper.h"
#include "tests/app/SessionFakes.h"
#include "vnc/RFBConnection.h"
#include "zvp/session/ZVRemoteConnectionZVP.h"
#include "zvp/wire/ZVPClientAuth.h"

using namespace sessiontest;

namespace {

using Lines = std::vector<std::string>;

NSmartPtr<NString> text(const std::string& value)
{
    return NString::stringWithStdString(value);
}

NAppSettings* app()
{
    return NAppSettings::shared().get();
}

// Accepts the address "script"; every answer the application gives is one line of the shared log.
class ScriptConnection final : public ZVRemoteConnection,
                               public MZVRemoteConnectionRFB,
                               public MZVRemoteConnectionZVP,
                               public MZVRemoteConnectionRDP,
                               public MZVWindowOperations,
                               public MZVPlaybackInput {
    N_CLASS_NAME(ScriptConnection)
public:
    N_QUERY_INTERFACE(ZVRemoteConnection, MZVRemoteConnectionRFB, MZVRemoteConnectionZVP, MZVRemoteConnectionRDP,
        MZVWindowOperations, MZVPlaybackInput)

    static inline ScriptConnection* last = nullptr;
    static inline bool remoteApplications = false;

    ScriptConnection() { last = this; }
    void init(const ZVRemoteConnectionInitArgs* args) override
    {
        ZVRemoteConnection::init(args);
        m_live = RFBServerSettings::copySettings(args->settings);
    }
    bool acceptsSettings(const RFBServerSettings* settings) const override
    {
        return settings && str(settings->address().get()).rfind("script", 0) == 0;
    }
    int32_t sendKeyEvent(uint32_t, bool) override { return 0; }
    bool isCancelled() const override { return m_cancelled; }
    void cancel() override
    {
        m_cancelled = true;
        record("cancel");
    }
    void start() override { }
    void continueWithInit() override { record("continue"); }
    void pause() override { }
    void resume() override { }
    void applyLiveSettings() override { }
    NSmartPtr<RFBServerSettings> settings() const override { return m_live; }
    int32_t sendPointerEvent(uint32_t, int64_t, int64_t, uint32_t) override { return 0; }
    int32_t sendScrollWheelEvent(int64_t, int64_t, uint32_t, float, float) override { return 0; }
    int32_t sendString(const NString*, const NString*, uint32_t) override { return 0; }
    int32_t sendXKeysym(uint32_t keysym, const NString*, bool down, bool deadKey) override
    {
        record("xkeysym " + std::to_string(keysym) + (down ? " down" : " up") + (deadKey ? " dead" : ""));
        return 0;
    }
    NSmartPtr<NObject> lastError() const override { return nullptr; }
    bool isObserveOnly() const override { return false; }
    bool supportsHorizontalScroll() const override { return true; }
    bool supportsExtendedInput() const override { return true; }
    bool isInputAllowed() const override { return true; }
    int32_t changeCapsLockState(bool down, bool, bool) override
    {
        record(std::string("capslock ") + (down ? "on" : "off"));
        return 0;
    }

    // MZVRemoteConnectionRFB
    void setCredentials(int32_t type, const NString* user, const NString* password, bool store) override
    {
        record("rfb credentials " + std::to_string(type) + " " + str(user) + " " + str(password) + " "
            + std::to_string(store));
    }
    void sendScreenSharingCommand(bool useVirtual) override
    {
        record(std::string("screen sharing ") + (useVirtual ? "virtual" : "guest"));
    }
    // MZVRemoteConnectionZVP
    void setCredentials(ZVPClientAuthCredentials* answer) override
    {
        record("zvp credentials " + std::to_string(answer->m_authType) + " " + str(answer->m_userName) + " "
            + str(answer->m_password) + " " + std::to_string(answer->m_store));
    }
    void selectSession(NString* sessionId) override { record("zvp session " + str(sessionId)); }
    void setNotifyObserve(bool) override { }
    // MZVRemoteConnectionRDP
    void setCredentials(const NString* user, const NString* password, const NString* domain, bool store) override
    {
        record("rdp credentials " + str(user) + " " + str(password) + " " + str(domain) + " " + std::to_string(store));
    }
    void acceptCertificate(bool accept) override { record("rdp certificate " + std::to_string(accept)); }
    void setGatewayCredentials(const NString* user, const NString* password, const NString* domain) override
    {
        record("rdp gateway " + str(user) + " " + str(password) + " " + str(domain));
    }
    void cancelCredentialsRequest() override { record("rdp credentials cancelled"); }
    void setPerformanceProfile(const NString*) override { }
    bool isExtendedInputEnabled() const override { return false; }
    NSmartPtr<NObject> extendedInputObject() const override { return nullptr; }
    // MZVWindowOperations
    bool showsRemoteApplicationWindows() const override { return remoteApplications; }
    // MZVPlaybackInput
    void setInputStream(NInputStream*) override { }
    void setPlaybackSpeed(int32_t, int32_t) override { }

    NSmartPtr<RFBServerSettings> m_live;

private:
    ~ScriptConnection() override
    {
        if (last == this)
            last = nullptr;
    }
    bool m_cancelled = false;
};

class KindViewers final : public ZVViewerFactory {
    N_CLASS_NAME(KindViewers)
public:
    N_QUERY_INTERFACE(ZVViewerFactory)
    NSmartPtr<ZVViewer> viewerForSession(ZVServerConnection* session) override { return made(session, "normal"); }
    NSmartPtr<ZVViewer> multiWindowViewerForSession(ZVServerConnection* session) override
    {
        return made(session, "multiwindow");
    }
    void close(ZVViewer*) override { record("viewer close"); }

private:
    NSmartPtr<ZVViewer> made(ZVServerConnection* session, const char* kind)
    {
        record(std::string("viewer ") + kind);
        auto viewer = nMake<RecordingViewer>();
        session->attachViewer(viewer);
        return viewer;
    }
};

class Log final : public NLoggerOutput {
public:
    Log()
        : NLoggerOutput(kNLogDebug)
    {
    }
    void write(const NLogEntry& entry) override { lines.push_back(entry.messageUTF8()); }
    bool contains(const std::string& part) const
    {
        for (const std::string& line : lines)
            if (line.find(part) != std::string::npos)
                return true;
        return false;
    }
    Lines lines;
};

class DispatcherSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        static bool registered = [] {
            NClassFactory::shared()->registerClass(
                ScriptConnection::kClassName, ZVRemoteConnection::kClassName,
                []() -> NObject* { return new ScriptConnection; }, 0);
            return true;
        }();
        (void)registered;
        char scratch[] = "/tmp/zv-dispatcher-session-XXXXXX";
        ASSERT_NE(::mkdtemp(scratch), nullptr);
        folder = scratch;
        ZVDispatcher::setDataFolder(text(folder + "/data"));
        NClassFactory::shared()->setSingleton(kNClassFactoryById, NKeychain::kClassName, nMake<NKeychainMemory>());
        NClassFactory::shared()->setSingleton(kNClassFactoryById, ZVServerList::kClassName, nMake<ZVServerList>());
        NClassFactory::shared()->setSingleton(kNClassFactoryById, ZVViewerFactory::kClassName, nMake<KindViewers>());
        for (const char* key : { "webapi.isEnabled", "isShowingServerListAtStart", "doNotShowStorageImportDialog" })
            app()->removeObjectForKey(text(key));
        ZVAppSettingsController::registerDefaults();
        app()->setObjectForKey(NSTR("http://127.0.0.1:9/"), NSTR("gsURL"));
        ZVGlobalPolicy::instance()->setAgentFeaturesAllowed(true);
        static NSmartPtr<Log> shared = [] {
            auto output = nMake<Log>();
            (void)NLogger::shared()->addOutput(output.get());
            return output;
        }();
        log = shared;
        log->lines.clear();
        ScriptConnection::remoteApplications = false;
        dispatcher = nMake<ZVDispatcher>();
        NClassFactory::shared()->setSingleton(kNClassFactoryById, ZVDispatcher::kClassName, dispatcher);
        dispatcher->setScannersEnabled(false);
        const char* arguments[] = { "zevolan" };
        dispatcher->init(1, arguments);
        takeEvents();
    }
    void TearDown() override
    {
        if (dispatcher->serverList() != nullptr)
            dispatcher->terminate();
        NClassFactory::shared()->setSingleton(kNClassFactoryById, ZVDispatcher::kClassName, nullptr);
        dispatcher = nullptr;
        drain();
        NClassFactory::shared()->setSingleton(kNClassFactoryById, ZVViewerFactory::kClassName, nullptr);
        NClassFactory::shared()->setSingleton(kNClassFactoryById, ZVServerList::kClassName, nullptr);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        takeEvents();
    }

    ZVServerList* list() { return dispatcher->serverList(); }
    NSmartPtr<RFBServerSettings> computer(const char* type = "connectionTypeVNC", const char* name = "Desk",
        const char* address = "script", bool save = true)
    {
        NSmartPtr<RFBServerSettings> settings
            = RFBServerSettings::createForConnectionType(text(type), text(name), text(address), nullptr);
        settings->generateServerUid();
        if (save)
            list()->saveServer(settings);
        return settings;
    }
    // Opens a session for the settings; its record.
    NSmartPtr<ZVConnection> open(RFBServerSettings* settings, bool fileTransfer = false)
    {
        const uint64_t before = dispatcher->connections()->count();
        if (fileTransfer)
            dispatcher->connectFileTransfer(settings);
        else
            dispatcher->connectToServer(settings, false, false, false);
        EXPECT_EQ(dispatcher->connections()->count(), before + 1);
        return dispatcher->connections()->objectAtIndex(before).as<ZVConnection>();
    }
    static ZVInitDialogController* controllerOf(ZVConnection* record)
    {
        return queryInterfaceAs<ZVInitDialogController>(record->dialogController());
    }
    static ZVHeadlessInitDialogWindow* windowOf(ZVConnection* record)
    {
        ZVInitDialogController* controller = controllerOf(record);
        return controller != nullptr ? queryInterfaceAs<ZVHeadlessInitDialogWindow>(controller->window()) : nullptr;
    }
    static std::string screenOf(ZVConnection* record)
    {
        ZVHeadlessInitDialogWindow* window = windowOf(record);
        return window != nullptr ? window->screen : "(no dialog)";
    }
    void fail(int32_t code)
    {
        ScriptConnection* connection = ScriptConnection::last;
        ASSERT_NE(connection, nullptr);
        connection->errorOccurred.invokeAll(connection, code);
        drain();
    }
    void authenticate(int32_t code = 0)
    {
        ScriptConnection* connection = ScriptConnection::last;
        ASSERT_NE(connection, nullptr);
        connection->authenticationFinished.invokeAll(connection, code);
        drain();
    }
    void firstScreen()
    {
        ScriptConnection* connection = ScriptConnection::last;
        ASSERT_NE(connection, nullptr);
        connection->framebufferValidated.invokeAll(connection);
        drain();
    }
    NSmartPtr<NString> alert()
    {
        auto* helper = queryInterfaceAs<ZVHeadlessPlatformHelper>(ZVPlatformHelper::instance().get());
        return helper != nullptr ? helper->lastAlert : nullptr;
    }
    int32_t alertStyle()
    {
        auto* helper = queryInterfaceAs<ZVHeadlessPlatformHelper>(ZVPlatformHelper::instance().get());
        return helper != nullptr ? helper->lastAlertStyle : 0;
    }
    void clearAlert()
    {
        if (auto* helper = queryInterfaceAs<ZVHeadlessPlatformHelper>(ZVPlatformHelper::instance().get())) {
            helper->lastAlert = nullptr;
            helper->lastAlertStyle = 0;
        }
    }
    std::string writeFile(const std::string& name, const std::string& contents)
    {
        const std::string path = folder + "/" + name;
        std::ofstream(path) << contents;
        return path;
    }
    uint64_t storedCount() { return list()->storedServers() != nullptr ? list()->storedServers()->count() : 0; }

    std::string folder;
    NSmartPtr<Log> log;
    NSmartPtr<ZVDispatcher> dispatcher;
};

// Import and URL errors are critical alerts.
constexpr int32_t kCriticalAlert = 4;

std::string message(int32_t code)
{
    return str(ZVKeyStrings::errorMessageForCode(code, nullptr));
}

// ---- session callbacks

TEST_F(DispatcherSessionTest, ErrorCodesBecomeTextButtonAndConsoleLink)
{
    struct Case {
        int32_t code;
        const char* type;
        bool fileTransfer;
        const char* resource;
        std::string screen;
    };
    const std::string console = "plan-error https://gs.example.net:8443/bc/#m=Resources&goToResource=R-7"
                                "&dw=connectChecker&feature=";
    const Case cases[] = {
        { -3, "connectionTypeVNC", false, nullptr, "error " + message(-3) + " reconnect" },
        { -10014, "connectionTypeZVP", false, nullptr, "error " + message(-10014) + " close" },
        { -10117, "connectionTypeZVP", false, nullptr, "error " + message(-10117) + " close" },
        { -8, "connectionTypeZVP", true, "R-7", console + "omra_ft" },
        { -8, "connectionTypeZVP", false, "R-7", console + "omra" },
        { -50000, "connectionTypeVNC", false, "R-7", console + "ss" },
        { -50001, "connectionTypeRDP", false, "R-7", console + "rdp" },
        // Without a resource to name there is no link, only the message.
        { -8, "connectionTypeZVP", false, nullptr, "error " + message(-8) + " reconnect" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + " " + c.type);
        NSmartPtr<RFBServerSettings> settings = computer(c.type);
        settings->setValueForKey(NSTR("https://gs.example.net:8443/api"), NSTR("gsURL"));
        if (c.resource != nullptr)
            settings->setValueForKey(text(c.resource), NSTR("cloudResourceID"));
        NSmartPtr<ZVConnection> record = open(settings, c.fileTransfer);
        fail(c.code);
        EXPECT_EQ(screenOf(record), c.screen);
        // The record stays with its error until the user answers.
        EXPECT_NE(dispatcher->connectionForInitDialog(controllerOf(record)), nullptr);
        dispatcher->dropConnection(record, nullptr);
    }
    // Code 0 ends the session without a word.
    NSmartPtr<ZVConnection> record = open(computer());
    fail(0);
    EXPECT_EQ(screenOf(record), "connecting");
    EXPECT_EQ(dispatcher->connections()->count(), 0u);
}

TEST_F(DispatcherSessionTest, ARecordingNeverOffersReconnectAndIsNeverStored)
{
    const uint64_t stored = storedCount();
    dispatcher->start();
    EXPECT_TRUE(dispatcher->openFile(text(folder + "/missing.zvrec")));
    ASSERT_EQ(dispatcher->connections()->count(), 1u);
    auto record = dispatcher->connections()->objectAtIndex(0).as<ZVConnection>();
    EXPECT_TRUE(record->session()->isPlayback());
    EXPECT_TRUE(record->session()->settings()->boolForKey(NSTR("settings.doNotSaveSettings")));
    EXPECT_EQ(screenOf(record).rfind("error ", 0), 0u);
    EXPECT_NE(screenOf(record).find(" close"), std::string::npos) << screenOf(record);
    EXPECT_EQ(storedCount(), stored);
}

TEST_F(DispatcherSessionTest, ViewerKindProgressAndFirstScreen)
{
    struct Case {
        const char* address;
        bool remoteApplications, disable;
        const char* viewer;
    };
    const Case cases[] = { { "script", false, false, "viewer normal" }, { "script", true, false, "viewer multiwindow" },
        { "script", true, true, "viewer normal" } };
    for (const Case& c : cases) {
        ScriptConnection::remoteApplications = c.remoteApplications;
        NSmartPtr<RFBServerSettings> settings = computer("connectionTypeRDP");
        if (c.disable)
            settings->setValueForKey(NNumber::numberWithBool(true), NSTR("rdp.disableRAILMultiwindow"));
        NSmartPtr<ZVConnection> record = open(settings);
        takeEvents();
        authenticate();
        EXPECT_EQ(screenOf(record), "progress Receiving screen...");
        Lines events = takeEvents();
        EXPECT_NE(std::find(events.begin(), events.end(), c.viewer), events.end()) << c.viewer;
        ScriptConnection::last->framebufferProgress.invokeAll(ScriptConnection::last, 42);
        drain();
        EXPECT_EQ(windowOf(record)->progress, 42);
        const int32_t closes = windowOf(record)->closes;
        firstScreen();
        EXPECT_EQ(windowOf(record)->closes, closes + 1);
        EXPECT_NE(record->viewer(), nullptr);
        dispatcher->dropConnection(record, nullptr);
    }
}

TEST_F(DispatcherSessionTest, FirstScreenSavesGatewayItemsOnFlag32AndSettingsUnlessSavingIsOff)
{
    struct Tally : NObject {
        int ssh = 0;
        void onSSH(ZVServerList*) { ++ssh; }
    };
    auto tally = nMake<Tally>();
    list()->m_sshServersChanged.add(tally.get(), &Tally::onSSH);
    struct Case {
        bool store, doNotSave;
        int sshSaves;
        bool nameSaved;
    };
    for (const Case& c : { Case { true, true, 1, false }, Case { false, false, 0, true } }) {
        NSmartPtr<RFBServerSettings> settings = computer("connectionTypeVNC", "Tunnelled");
        settings->setValueForKey(NNumber::numberWithBool(true), NSTR("ssh.useTunnel"));
        settings->setValueForKey(NSTR("127.0.0.1"), NSTR("ssh.tunnelHost"));
        settings->setValueForKey(NSTR("tunneller"), NSTR("ssh.tunnelUsername"));
        if (c.doNotSave)
            settings->setValueForKey(NNumber::numberWithBool(true), NSTR("settings.doNotSaveSettings"));
        NSmartPtr<ZVConnection> record = open(settings);
        controllerOf(record)->handleDialogAction(ZVDispatcher::makeDictionary2(
            NNumber::numberWithInt(3), NSTR("action"), NNumber::numberWithBool(c.store), NSTR("storeAuth")));
        EXPECT_EQ((record->flags() & kZVConnectionFlagSaveGatewayCredentials) != 0, c.store);
        // What the session really used is what gets saved.
        ScriptConnection::last->m_live->setName(NSTR("Renamed"));
        tally->ssh = 0;
        authenticate();
        firstScreen();
        EXPECT_EQ(tally->ssh, c.sshSaves);
        NSmartPtr<ZVCommonSettings> saved = list()->storedServerByUid(settings->serverUid());
        ASSERT_NE(saved, nullptr);
        EXPECT_EQ(str(saved->name()), c.nameSaved ? "Renamed" : "Tunnelled");
        dispatcher->dropConnection(record, nullptr);
    }
    list()->m_sshServersChanged.removeTarget(tally.get());
}

TEST_F(DispatcherSessionTest, ClosingTheViewerOfAFailedSessionKeepsItsErrorDialog)
{
    NSmartPtr<ZVConnection> record = open(computer());
    authenticate();
    firstScreen();
    ASSERT_NE(record->viewer(), nullptr);
    fail(-3);
    // The failure closed the viewer; its closed window leaves the record with the error.
    record->session()->viewerWindowClosed(0);
    drain();
    EXPECT_EQ(record->viewer(), nullptr);
    EXPECT_EQ(dispatcher->connections()->count(), 1u);
    EXPECT_EQ(screenOf(record), "error " + message(-3) + " reconnect");
    // A healthy session's closed window drops its record.
    NSmartPtr<ZVConnection> other = open(computer("connectionTypeVNC", "Other"));
    authenticate();
    firstScreen();
    other->session()->viewerWindowClosed(0);
    drain();
    EXPECT_EQ(dispatcher->connections()->count(), 1u);
    EXPECT_EQ(dispatcher->connectionForServerConnection(other->session()), nullptr);
}

TEST_F(DispatcherSessionTest, AQuitBeforeAQueuedDropRunsLetsTheRecordGoWithTheController)
{
    NSmartPtr<ZVConnection> record = open(computer());
    authenticate();
    firstScreen();
    // The closed window queues the drop for the next turn of the loop; the program quits first.
    record->session()->viewerWindowClosed(0);
    dispatcher->terminate();
    EXPECT_EQ(record->retainCount(), 1u) << "only this test holds the record once the controller ended";
    drain();
    EXPECT_EQ(dispatcher->connections()->count(), 0u);
}

struct GrabRecorder final : NObject {
    N_CLASS_NAME(GrabRecorder)
    N_QUERY_INTERFACE(NObject)
    void grab(bool active) { modes.push_back(active ? 1 : 0); }
    std::vector<int> modes;
};

TEST_F(DispatcherSessionTest, TheKeyboardLockFollowsTheFocusOfSessionsInMode2Only)
{
    auto recorder = nMake<GrabRecorder>();
    auto lockSwitch = nMake<ZVKeyboardLockSwitch>(NSelectorMake(recorder.get(), &GrabRecorder::grab));
    NSmartPtr<ZVEventsHelper> helper = ZVEventsHelper::instance();
    ASSERT_NE(helper, nullptr);
    helper->setKeyboardLockSwitch(lockSwitch);
    NSmartPtr<ZVKeyMapper> mapper = ZVKeyMapper::instance();
    mapper->setMode(NSTR("winRDP"), kZVKeyboardModeRawWithShortcuts, false);
    mapper->setMode(NSTR("other"), kZVKeyboardModeSmart, false);

    NSmartPtr<ZVConnection> rdp = open(computer("connectionTypeRDP", "Raw"));
    authenticate();
    firstScreen();
    NSmartPtr<ZVConnection> vnc = open(computer("connectionTypeVNC", "Smart"));
    authenticate();
    firstScreen();
    ASSERT_EQ(rdp->session()->keyboardMode(), kZVKeyboardModeRawWithShortcuts);
    ASSERT_EQ(vnc->session()->keyboardMode(), kZVKeyboardModeSmart);

    dispatcher->connectionFocused(vnc->session());
    EXPECT_EQ(dispatcher->activeConnection(), vnc.get());
    EXPECT_TRUE(recorder->modes.empty());
    dispatcher->connectionFocused(rdp->session());
    EXPECT_EQ(dispatcher->activeConnection(), rdp.get());
    EXPECT_EQ(recorder->modes, (std::vector<int> { 1 }));
    dispatcher->connectionUnfocused(rdp->session());
    EXPECT_EQ(recorder->modes, (std::vector<int> { 1, 0 }));
    EXPECT_EQ(dispatcher->activeConnection(), nullptr);
    dispatcher->connectionFocused(rdp->session());
    rdp->session()->viewerWindowClosed(0);
    EXPECT_EQ(recorder->modes, (std::vector<int> { 1, 0, 1, 0 }));
    EXPECT_EQ(dispatcher->activeConnection(), nullptr);
    helper->setKeyboardLockSwitch(nullptr);
    mapper->setMode(NSTR("winRDP"), kZVKeyboardModeSmart, false);
}

TEST_F(DispatcherSessionTest, CapturedKeysReachTheFocusedSessionAsKeysNotDeadKeys)
{
    NSmartPtr<ZVConnection> record = open(computer());
    authenticate();
    firstScreen();
    record->session()->setFocused(true);
    dispatcher->connectionFocused(record->session());
    ZVKeyboardRouting* keyboard = dispatcher->keyboardRouting();
    EXPECT_EQ(keyboard->focused(), static_cast<MZVKeyboardSession*>(record.get()));
    takeEvents();
    keyboard->sendKeysym(0xFF09, 0, 0, true);
    keyboard->sendKeysym(0xFF09, 0, 0, false);
    EXPECT_EQ(takeEvents(), (Lines { "xkeysym 65289 down", "xkeysym 65289 up" }));
    // A dropped record leaves the routing, and the focus with it.
    dispatcher->dropConnection(record, nullptr);
    EXPECT_EQ(keyboard->sessionCount(), 0u);
    EXPECT_EQ(keyboard->focused(), nullptr);
}

// ---- requests

TEST_F(DispatcherSessionTest, EveryRequestPutsUpItsPrompt)
{
    NSmartPtr<ZVConnection> record = open(computer());
    ZVServerConnection* session = record->session();
    auto numbers = [](std::initializer_list<int> values) {
        NSmartPtr<NMutableArray> out = NMutableArray::array();
        for (int value : values)
            out->addObject(NNumber::numberWithInt(value));
        return out;
    };
    NSmartPtr<NMutableDictionary> named = NMutableDictionary::dictionary();
    named->setObject(NSTR("ann"), NSTR("username"));
    named->setObject(NSTR("7"), NSTR("sessionID"));
    NSmartPtr<NMutableDictionary> hostKey = NMutableDictionary::dictionary();
    hostKey->setObject(NSTR("bastion"), NSTR("host"));
    hostKey->setObject(NNumber::numberWithInt(2222), NSTR("port"));
    hostKey->setObject(NSTR("ED25519"), NSTR("keyType"));
    hostKey->setObject(NSTR("SHA256:new"), NSTR("fingerprint"));
    hostKey->setObject(NSTR("SHA256:old"), NSTR("previousFingerprint"));
    struct Case {
        std::function<void()> request;
        std::string screen;
    };
    const Case cases[] = {
        { [&] {
             dispatcher->requestSecurityType(session, numbers({ 1, 2 }));
         },
            "security-type 1,2" },
        { [&] { dispatcher->requestSecurityType(session, NMutableArray::array()); },
            "error The server does not support known security types. reconnect" },
        { [&] { dispatcher->requestSSHPassphrase(session); }, "ssh-passphrase" },
        { [&] { dispatcher->requestSSHPassword(session); }, "ssh-password" },
        { [&] { dispatcher->requestSSHHostKey(session, hostKey); },
            "ssh-host-key bastion:2222 ED25519 SHA256:new changed from SHA256:old" },
        { [&] { dispatcher->requestSessionSelect(session, nullptr, true, false); }, "session-select N/A N/A 10" },
        { [&] { dispatcher->requestRDPAuth(session, NSTR("u"), NSTR("p"), NSTR("d")); }, "rdp-auth u d" },
        { [&] { dispatcher->requestRDPCertificate(session, NSTR("h"), nullptr, NNumber::numberWithBool(true)); },
            "rdp-certificate h changed" },
        { [&] { dispatcher->requestRDGatewayAuth(session, NSTR("g"), nullptr, nullptr); }, "rdp-gateway-auth g " },
        { [&] {
             dispatcher->requestZVPAuthType(session, numbers({ 4, 1, 9 }));
         },
            "zvp-auth 4,1,9" },
        { [&] {
             dispatcher->requestZVPAuthType(session, numbers({ 4, 9 }));
         },
            "error No available authentication types close" },
        { [&] { dispatcher->requestZVPSessionSelect(session, NArray::arrayWithObject(named)); }, "zvp-sessions ann" },
        { [&] { dispatcher->authenticationFailed(session, -3, NSTR("bad")); }, "auth-error -3 bad" },
        { [&] { dispatcher->sessionSelectFailed(session); }, "declined" },
    };
    for (const Case& c : cases) {
        c.request();
        EXPECT_EQ(screenOf(record), c.screen);
    }
    dispatcher->msrdpDialogVisibilityChanged(session, true);
    EXPECT_TRUE(windowOf(record)->hidden);
    // A request of a session without a record is ignored.
    auto stray = nMake<ZVServerConnection>(dispatcher.get(), dispatcher.get(), computer());
    dispatcher->requestSSHPassword(stray);
    EXPECT_EQ(screenOf(record), "declined");
}

TEST_F(DispatcherSessionTest, AnAMTPasswordRequestEndsTheAttempt)
{
    NSmartPtr<ZVConnection> record = open(computer());
    takeEvents();
    dispatcher->requestAMTPassword(record->session());
    EXPECT_EQ(screenOf(record), "error AMT authentication is not supported. close");
    EXPECT_EQ(takeEvents(), Lines { "cancel" });
    controllerOf(record)->close();
    EXPECT_EQ(dispatcher->connections()->count(), 0u);
}

// ---- answers

NSmartPtr<NDictionary> answer(std::initializer_list<std::pair<const char*, NSmartPtr<NObject>>> values)
{
    NSmartPtr<NMutableDictionary> out = NMutableDictionary::dictionary();
    for (const auto& [key, value] : values)
        out->setObject(value, text(key));
    return out;
}

NSmartPtr<NObject> number(int value)
{
    return NNumber::numberWithInt(value);
}

TEST_F(DispatcherSessionTest, ActionCodesReachTheSession)
{
    NSmartPtr<ZVConnection> record = open(computer());
    ZVInitDialogController* dialog = controllerOf(record);
    const NSmartPtr<NObject> yes = NNumber::numberWithBool(true);
    struct Case {
        NSmartPtr<NDictionary> answer;
        Lines events;
    };
    const Case cases[] = {
        { answer({ { "action", number(1) }, { "selectedSecurityType", number(2) }, { "password", NSTR("pw") },
              { "storeAuth", yes } }),
            { "rfb credentials 2 - pw 1" } },
        { answer({ { "action", number(4) } }), {} },
        { answer({ { "action", number(5) } }), { "screen sharing guest" } },
        { answer({ { "action", number(6) } }), { "screen sharing virtual" } },
        { answer({ { "action", number(7) } }), { "continue" } },
        { answer({ { "action", number(8) }, { "username", NSTR("u") }, { "password", NSTR("p") },
              { "domain", NSTR("d") } }),
            { "rdp credentials u p d 0" } },
        { answer({ { "action", number(9) } }), { "rdp certificate 1" } },
        { answer({ { "action", number(10) }, { "username", NSTR("g") }, { "storeAuth", yes } }),
            { "rdp gateway g - -" } },
        { answer({ { "action", number(11) }, { "selectedAuthType", number(2) }, { "username", NSTR("u") },
              { "password", NSTR("code") } }),
            { "zvp credentials 2 u code 0" } },
        { answer({ { "action", number(12) }, { "sessionID", NSTR("s-1") } }), { "zvp session s-1" } },
        { answer({ { "action", number(12) } }), { "zvp session -" } },
        { answer({ { "action", number(14) } }), {} },
    };
    for (const Case& c : cases) {
        takeEvents();
        dialog->handleDialogAction(c.answer);
        EXPECT_EQ(takeEvents(), c.events) << str(c.answer->description());
    }
    // The accepted certificate puts the connecting screen back; the gateway answer asked to save.
    EXPECT_EQ(screenOf(record), "connecting");
    EXPECT_NE(record->flags() & kZVConnectionFlagSaveGatewayCredentials, 0u);
    // Passwords never reach the log.
    EXPECT_FALSE(log->contains("pw")) << "password in the log";
    EXPECT_TRUE(log->contains("username <REDACTED>, password <REDACTED>"));
    // Cancel drops the record and closes the window.
    const int32_t closes = windowOf(record)->closes;
    NSmartPtr<ZVInitDialogController> keep(dialog);
    dialog->cancel();
    EXPECT_EQ(dispatcher->connections()->count(), 0u);
    EXPECT_GT(queryInterfaceAs<ZVHeadlessInitDialogWindow>(keep->window())->closes, closes);
}

TEST_F(DispatcherSessionTest, ReconnectAfterFailedAuthenticationForgetsTheCredentials)
{
    enum Way { kAuthFailed, kOtherError, kCloseAfterReconnect };
    for (Way way : { kAuthFailed, kOtherError, kCloseAfterReconnect }) {
        SCOPED_TRACE(way == kAuthFailed ? "after auth failure"
                : way == kOtherError    ? "after another error"
                                        : "the server's close of the refused login behind the reconnect");
        const bool authFailed = way != kOtherError;
        NSmartPtr<RFBServerSettings> settings = computer("connectionTypeZVP");
        settings->setValueForKey(NSTR("ann"), NSTR("zvp.username"));
        settings->setValueForKey(NSTR("secret"), NSTR("zvp.password"));
        NSmartPtr<ZVConnection> record = open(settings);
        if (way == kAuthFailed) {
            authenticate(-3);
            EXPECT_EQ(record->session()->state(), 10u);
            // The server then closes: the authentication error stays up, and so does what its reconnect does.
            fail(-3);
            EXPECT_EQ(screenOf(record).rfind("auth-error -3", 0), 0u) << screenOf(record);
            EXPECT_EQ(record->session()->state(), 15u);
        } else if (way == kOtherError) {
            fail(-3);
            EXPECT_EQ(record->session()->state(), 15u);
        } else {
            authenticate(-3);
            // The server's close is still in the main queue when the user's Reconnect comes: handled after the
            // reconnect has begun, it is the old attempt's failure, not the reconnect's.
            ScriptConnection* refused = ScriptConnection::last;
            ASSERT_NE(refused, nullptr);
            refused->errorOccurred.invokeAll(refused, -3);
        }
        controllerOf(record)->handleDialogAction(answer({ { "action", number(0) } }));
        drain();
        EXPECT_EQ(screenOf(record), "reconnecting");
        EXPECT_NE(record->flags() & kZVConnectionFlagReconnecting, 0u);
        NSmartPtr<RFBServerSettings> used = record->session()->settings();
        EXPECT_EQ(str(used->stringForKey(NSTR("zvp.username"))), authFailed ? "-" : "ann");
        EXPECT_EQ(str(used->stringForKey(NSTR("zvp.password"))), authFailed ? "-" : "secret");
        dispatcher->dropConnection(record, nullptr);
    }
}

TEST_F(DispatcherSessionTest, SessionListNames)
{
    struct Case {
        const char *domain, *user, *longUser, *id;
        std::string name;
        bool isNew;
    };
    const Case cases[] = {
        { "CORP", "ann", "Ann Smith", "1", "Ann Smith (CORP\\ann)", false },
        { "CORP", "ann", "ann", "2", "CORP\\ann", false },
        { nullptr, "ann", nullptr, "3", "ann", false },
        { nullptr, nullptr, "Ann Smith", "4", "Ann Smith ()", false },
        { "CORP", "ann", "Ann", "__newSession__", "Create new session", true },
    };
    NSmartPtr<NMutableArray> sessions = NMutableArray::array();
    for (const Case& c : cases) {
        NSmartPtr<NMutableDictionary> entry = NMutableDictionary::dictionary();
        if (c.domain)
            entry->setObject(text(c.domain), NSTR("domain"));
        if (c.user)
            entry->setObject(text(c.user), NSTR("username"));
        if (c.longUser)
            entry->setObject(text(c.longUser), NSTR("longUsername"));
        entry->setObject(text(c.id), NSTR("sessionID"));
        entry->setObject(NNumber::numberWithBool(true), NSTR("isRoot"));
        sessions->addObject(entry);
    }
    NSmartPtr<NMutableArray> shown = ZVInitDialogController::sessionListForRequester(sessions);
    ASSERT_EQ(shown->count(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        auto entry = shown->objectAtIndex(i).as<NDictionary>();
        EXPECT_EQ(str(entry->stringObjectForKey(NSTR("name"))), cases[i].name);
        EXPECT_EQ(str(entry->stringObjectForKey(NSTR("sessionID"))), cases[i].id);
        EXPECT_EQ(entry->boolForKey(NSTR("isNew")), cases[i].isNew);
        EXPECT_TRUE(entry->boolForKey(NSTR("isRoot")));
        EXPECT_FALSE(entry->boolForKey(NSTR("isConsole")));
    }
    EXPECT_EQ(ZVInitDialogController::sessionListForRequester(nullptr)->count(), 0u);
}

// ---- arguments, files and URLs

TEST_F(DispatcherSessionTest, ArgumentsWaitForTheStartAndFilesComeBeforeURLs)
{
    const std::string rdp = writeFile("Office.rdp", "full address:s:script\r\n");
    NSmartPtr<NMutableArray> words = NMutableArray::array();
    for (const std::string& word :
        { std::string("vnc://script?password=argsecret"), std::string("--log"), " " + rdp + " ", "-" + rdp })
        words->addObject(text(word));
    dispatcher->handleCommandLine(words);
    EXPECT_EQ(dispatcher->connections()->count(), 0u);
    dispatcher->start();
    ASSERT_EQ(dispatcher->connections()->count(), 2u);
    auto first = dispatcher->connections()->objectAtIndex(0).as<ZVConnection>();
    auto second = dispatcher->connections()->objectAtIndex(1).as<ZVConnection>();
    EXPECT_EQ(str(first->session()->settings()->name()), "Office");
    EXPECT_TRUE(second->session()->settings()->boolForKey(NSTR("settings.doNotSaveSettings")));
    auto* mainWindow = queryInterfaceAs<ZVHeadlessMainWindowController>(ZVMainWindowController::instance().get());
    ASSERT_NE(mainWindow, nullptr);
    const int32_t activations = mainWindow->activations;
    EXPECT_TRUE(dispatcher->isInterfaceReady());
    EXPECT_TRUE(log->contains("processing args: "));
    EXPECT_FALSE(log->contains("argsecret")) << "a URL password reached the log";
    // From now on a list is processed on arrival.
    dispatcher->handleCommandLine(NArray::arrayWithObject(text("--verbose")));
    EXPECT_EQ(mainWindow->activations, activations);
}

TEST_F(DispatcherSessionTest, AStartWithNothingUsableShowsTheMainWindowOnlyWhenAsked)
{
    for (bool show : { false, true }) {
        TearDown();
        SetUp();
        NAppSettings::setBool(NAppSettings::shared(), NSTR("isShowingServerListAtStart"), show);
        dispatcher->setMasterPasswordUnlocked(false);
        auto* mainWindow = queryInterfaceAs<ZVHeadlessMainWindowController>(ZVMainWindowController::instance().get());
        const int32_t activations = mainWindow->activations, gates = mainWindow->masterPasswordWindows;
        EXPECT_TRUE(dispatcher->isMainWindowActivationBlocked());
        EXPECT_EQ(mainWindow->masterPasswordWindows, gates + 1);
        dispatcher->handleCommandLine(NArray::arrayWithObject(text("not a url or file")));
        dispatcher->start();
        EXPECT_EQ(mainWindow->activations, activations + (show ? 1 : 0));
        EXPECT_FALSE(dispatcher->isMainWindowActivationBlocked());
    }
}

TEST_F(DispatcherSessionTest, ImportedFilesReuseTheStoredComputerOrTakeTheNextFreeName)
{
    const std::string rdp = writeFile("Office.rdp", "full address:s:script\r\nusername:s:ann\r\n");
    const uint64_t before = storedCount();
    NSmartPtr<RFBServerSettings> opened = dispatcher->importFile(text(rdp), true);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(storedCount(), before + 1);
    EXPECT_EQ(dispatcher->importFile(text(rdp), true)->serverUid()->stdString(), opened->serverUid()->stdString());
    EXPECT_EQ(storedCount(), before + 1);
    NSmartPtr<RFBServerSettings> again = dispatcher->importFile(text(rdp), false);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(str(again->name()), "Office 1");
    EXPECT_EQ(storedCount(), before + 2);

    const std::string vncloc = writeFile("Lab.vncloc",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>URL</key>"
        "<string>vnc://script:5901</string></dict></plist>\n");
    NSmartPtr<RFBServerSettings> lab = dispatcher->importFile(text(vncloc), true);
    ASSERT_NE(lab, nullptr);
    EXPECT_EQ(str(lab->connectionType()), "connectionTypeVNC");
    // Files of the two kinds that yield no computer say why; other files are no imports and say nothing.
    struct Case {
        std::string path;
        const char* alert; // null: none
    };
    const Case cases[] = {
        { folder + "/absent.rdp", "The file 'absent.rdp' cannot be read." },
        { writeFile("Garbage.rdp", std::string("\x89PNG\r\n\x1a\n\0\x01garbage", 16)),
            "The file 'Garbage.rdp' is not an RDP connection file that names a computer." },
        { writeFile("Broken.vncloc", "<?xml version=\"1.0\"?><plist><array><string>x</string></array></plist>"),
            "The file 'Broken.vncloc' is not a VNC location file that holds a URL." },
        { writeFile("notes.txt", "x"), nullptr },
        { folder + "/noextension", nullptr },
    };
    for (const Case& c : cases) {
        clearAlert();
        const uint64_t count = storedCount();
        EXPECT_FALSE(dispatcher->openFile(text(c.path))) << c.path;
        EXPECT_EQ(storedCount(), count) << c.path;
        EXPECT_EQ(alert() != nullptr ? str(alert()) : "-", c.alert != nullptr ? c.alert : "-") << c.path;
        EXPECT_EQ(alertStyle(), c.alert != nullptr ? kCriticalAlert : 0) << c.path;
    }
}

// A connection file that turns on the sharing of folders or printers asks before the computer's first connection;
// only an answer is remembered.
TEST_F(DispatcherSessionTest, AConnectionFileThatSharesDevicesAsksOnceBeforeConnecting)
{
    auto* helper = queryInterfaceAs<ZVHeadlessPlatformHelper>(ZVPlatformHelper::instance().get());
    ASSERT_NE(helper, nullptr);
    dispatcher->start();
    auto opens = [&](const std::string& path, int32_t answer) {
        helper->questionAnswer = answer;
        const uint64_t before = dispatcher->connections()->count();
        EXPECT_TRUE(dispatcher->openFile(text(path))) << path;
        const bool connected = dispatcher->connections()->count() == before + 1;
        if (connected) {
            // Ended at once, so that the next opening is a new connection, not the session brought forward.
            auto record = dispatcher->connections()->lastObject().as<ZVConnection>();
            authenticate();
            firstScreen();
            record->session()->viewerWindowClosed(0);
            drain();
        }
        return connected;
    };
    auto storedNamed = [&](const char* name) {
        NMutableArray* all = list()->storedServers();
        for (uint64_t i = 0; all != nullptr && i < all->count(); ++i) {
            auto* settings = queryInterfaceAs<RFBServerSettings>(all->rawObjectAtIndex(i));
            if (settings != nullptr && str(settings->name()) == name)
                return NSmartPtr<RFBServerSettings>(settings);
        }
        return NSmartPtr<RFBServerSettings>();
    };
    const char* pending = "rdp.importedRedirectionPending";

    // Printers: Cancel connects nothing and asks again; Share connects, and is not asked again.
    const std::string printers = writeFile("Print.rdp", "full address:s:script\r\nredirectprinters:i:1\r\n");
    const int32_t asked = helper->questions;
    EXPECT_FALSE(opens(printers, 2));
    EXPECT_EQ(helper->questions, asked + 1);
    EXPECT_NE(helper->lastQuestion.find("your printers"), std::string::npos) << helper->lastQuestion;
    EXPECT_NE(helper->lastQuestion.find("\u201cPrint\u201d"), std::string::npos) << helper->lastQuestion;
    ASSERT_NE(storedNamed("Print"), nullptr);
    EXPECT_TRUE(storedNamed("Print")->boolForKey(text(pending)));
    EXPECT_TRUE(opens(printers, 0));
    EXPECT_EQ(helper->questions, asked + 2);
    EXPECT_FALSE(storedNamed("Print")->boolForKey(text(pending)));
    EXPECT_TRUE(storedNamed("Print")->boolForKey(NSTR("rdp.redirectPrinters")));
    EXPECT_TRUE(opens(printers, 2)) << "asked again after Share";
    EXPECT_EQ(helper->questions, asked + 2);

    // A folder (the property-list form's drive mode): without sharing, the folder is no longer shared, and nothing
    // is asked again.
    const std::string home = writeFile("Home.rdp",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>ConnectionString</key>"
        "<string>script</string><key>DriveRedirectionMode</key><integer>2</integer></dict></plist>\n");
    EXPECT_TRUE(opens(home, 1));
    EXPECT_EQ(helper->questions, asked + 3);
    EXPECT_NE(helper->lastQuestion.find("- the folder "), std::string::npos) << helper->lastQuestion;
    EXPECT_EQ(str(storedNamed("Home")->stringForKey(NSTR("rdp.redirectFilesMode"))), "rdp.redirectDisksMode.none");
    EXPECT_FALSE(storedNamed("Home")->boolForKey(text(pending)));
    EXPECT_TRUE(opens(home, 2));
    EXPECT_EQ(helper->questions, asked + 3);

    // A file that shares nothing asks nothing; neither does one whose sharing was turned off before it connected.
    EXPECT_TRUE(opens(writeFile("Plain.rdp", "full address:s:script\r\nsession bpp:i:16\r\n"), 2));
    const std::string later = writeFile("Later.rdp", "full address:s:script\r\nredirectprinters:i:1\r\n");
    NSmartPtr<RFBServerSettings> imported = dispatcher->importFile(text(later), false);
    ASSERT_NE(imported, nullptr);
    EXPECT_TRUE(imported->boolForKey(text(pending)));
    imported->setBoolForKey(false, NSTR("rdp.redirectPrinters"));
    list()->saveServer(imported);
    EXPECT_TRUE(opens(later, 2));
    EXPECT_EQ(helper->questions, asked + 3);
    EXPECT_FALSE(storedNamed("Later")->boolForKey(text(pending)));
}

TEST_F(DispatcherSessionTest, StoredURLsChooseTheViewerOnlyAndSaveNothing)
{
    NSmartPtr<RFBServerSettings> desk = computer("connectionTypeVNC", "Front Desk");
    dispatcher->start();
    clearAlert();
    ASSERT_TRUE(dispatcher->processURL(
        NSTR("zv://STORED?byName=front%20DESK&fullscreen=YES&host=evil.example&password=x&address=evil.example")));
    NSmartPtr<ZVConnection> record = dispatcher->connections()->objectAtIndex(0).as<ZVConnection>();
    NSmartPtr<RFBServerSettings> used = record->session()->settings();
    EXPECT_EQ(str(used->serverUid()), str(desk->serverUid()));
    EXPECT_EQ(str(used->address()), "script");
    EXPECT_TRUE(used->boolForKey(NSTR("kRFBServerSettingsKeyViewerStartFullscreen")));
    authenticate();
    firstScreen();
    dispatcher->dropConnection(record, nullptr);
    NSmartPtr<ZVCommonSettings> saved = list()->storedServerByUid(desk->serverUid());
    EXPECT_FALSE(saved->boolForKey(NSTR("kRFBServerSettingsKeyViewerStartFullscreen")));
    EXPECT_EQ(str(queryInterfaceAs<RFBServerSettings>(saved.get())->address()), "script");
    EXPECT_EQ(alert(), nullptr);

    // "fullscreen=1" is no yes.
    ASSERT_TRUE(dispatcher->processURL(NSTR("zv://stored?byName=Front%20Desk&fullscreen=1")));
    record = dispatcher->connections()->objectAtIndex(0).as<ZVConnection>();
    EXPECT_FALSE(record->session()->settings()->boolForKey(NSTR("kRFBServerSettingsKeyViewerStartFullscreen")));
    dispatcher->dropConnection(record, nullptr);
}

TEST_F(DispatcherSessionTest, URLFailuresEndInOneAlert)
{
    dispatcher->start();
    struct Case {
        const char* url;
        std::string alert;
    };
    const Case cases[] = {
        { "::not a url", "Parse error" },
        { "zv://stored?fullscreen=yes", "Specify the 'byName' parameter." },
        { "zv://stored?byName=Nobody", "The server 'Nobody' was not found." },
    };
    for (const Case& c : cases) {
        clearAlert();
        EXPECT_FALSE(dispatcher->processURL(text(c.url)));
        EXPECT_EQ(str(alert()), c.alert) << c.url;
        EXPECT_EQ(alertStyle(), kCriticalAlert) << c.url;
    }
    clearAlert();
    EXPECT_FALSE(dispatcher->processURL(NSTR("zv://script?password=hunter2")));
    EXPECT_NE(alert(), nullptr);
    EXPECT_EQ(dispatcher->connections()->count(), 0u);
    EXPECT_FALSE(log->contains("hunter2")) << "a URL password reached the log";
}

TEST_F(DispatcherSessionTest, GeneratedComputersAreNeverStoredAndBonjourNamesAreCleaned)
{
    const uint64_t before = storedCount();
    dispatcher->start();
    clearAlert();
    ASSERT_TRUE(dispatcher->processURL(NSTR("vnc://script._rfb._tcp.local?password=secret")));
    NSmartPtr<ZVConnection> record = dispatcher->connections()->objectAtIndex(0).as<ZVConnection>();
    EXPECT_EQ(str(record->session()->settings()->address()), "script.local");
    authenticate();
    firstScreen();
    dispatcher->dropConnection(record, nullptr);
    EXPECT_EQ(storedCount(), before);
    EXPECT_FALSE(log->contains("secret")) << "a URL password reached the log";
}

} // namespace
