// The application controller over scripted protocol connections: its start-up order and settings,
// opening and bringing forward sessions, records and what dropping one saves, recent connections,
// cloud storage and keychain trouble, the local API's state and multi-viewers.
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NLoggerOutput.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/platform/NAppSettings.h"
#include "CvShared/text/NJSON.h"
#include "app/dispatcher/ZVDispatcher.h"
#include "app/dispatcher/ZVLocalAPIServerList.h"
#include "app/gate/ZVMasterPasswordController.h"
#include "app/preferences/ZVAppSettingsController.h"
#include "app/webapi/WDispatcher.h"
#include "keychain/NKeychainMemory.h"
#include "net/NProxyInfo.h"
#include "net/NProxySettings.h"
#include "ngl/imaging/NBitmap.h"
#include "ngl/imaging/NImageCoding.h"
#include "serverlist/list/ZVNetScannerStored.h"
#include "serverlist/list/ZVServerList.h"
#include "settings/ZVGlobalPolicy.h"
#include "settings/ZVServerInfo.h"
#include "tests/app/SessionFakes.h"

using namespace sessiontest;

namespace {

using Lines = std::vector<std::string>;

// The value goes through std::string, so a null `const char*` must not reach this helper.
// Table-driven tests whose cases may hold null, such as the missing gateway URL, test the pointer
// before they call it.
NSmartPtr<NString> text(const std::string& value)
{
    return NString::stringWithStdString(value);
}

// The settings behind this pointer are shared by the whole process, so a value one test writes is
// still there for the next. SetUp therefore removes the keys it lists before it registers the
// defaults.
NAppSettings* app()
{
    return NAppSettings::shared().get();
}

// Collects what the controller logs so that tests can check both that a step happened and where it
// came in the sequence. Entries under another tag are skipped, so an index in `lines` counts the
// controller's own messages alone.
class DispatcherLog final : public NLoggerOutput {
public:
    DispatcherLog()
        : NLoggerOutput(kNLogDebug)
    {
    }
    void write(const NLogEntry& entry) override
    {
        // The tag may be null, and building a std::string from a null pointer is undefined, hence
        // the test before the comparison.
        if (entry.tag && std::string(entry.tag) == "Dispatcher")
            lines.push_back(entry.messageUTF8());
    }
    // Compares the whole message. For a message that ends in a variable part, such as a URL or a
    // uid, use at(), which compares just the beginning.
    bool has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
    // The position of the first line starting with the prefix, or -1.
    long at(const std::string& prefix) const
    {
        // rfind with start position 0 can match at the very beginning and nowhere else, so a
        // prefix found in the middle of a message does not count. With the lines "a", "GS URL: x",
        // at("GS URL:") returns 1.
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].rfind(prefix, 0) == 0)
                return long(i);
        return -1;
    }
    Lines lines;
};

// A viewer whose screen is a PNG of the given size.
class PictureViewerFactory final : public ZVViewerFactory {
    N_CLASS_NAME(PictureViewerFactory)
public:
    N_QUERY_INTERFACE(ZVViewerFactory)
    NSmartPtr<ZVViewer> viewerForSession(ZVServerConnection* session) override
    {
        // A new viewer is made for each request, while the picture data is shared by all of them.
        // The viewer is attached to the session here, and the same object is returned to the
        // caller.
        auto viewer = nMake<RecordingViewer>();
        viewer->png = png;
        session->attachViewer(viewer);
        return viewer;
    }
    // There is nothing to release: the factory keeps no reference to the viewers it hands out.
    void close(ZVViewer*) override { }
    NSmartPtr<NData> png;
};

// Makes a one-colour picture as PNG data. A row takes width * 4 bytes, so a width of 600 gives
// 2400. The pixel buffer is declared before the bitmap and so outlives it. An encoding failure is
// reported through EXPECT_EQ and the buffer is still returned.
NSmartPtr<NData> pngOfSize(int64_t width, int64_t height)
{
    std::vector<uint32_t> pixels(size_t(width * height), 0xFF336699);
    NSmartPtr<NBitmapGeneric> bitmap
        = NBitmapGeneric::createWithBytes(kNBitmapFormatRGBA32, width, height, width * 4, false, pixels.data(), true);
    auto out = nMake<NMutableData>();
    EXPECT_EQ(NImageEncoder::encodeImage(bitmap, out, kNImageTypePNG), 0);
    return out;
}

// Decodes the data to learn its real dimensions. Null or undecodable data gives 0 by 0, so a
// missing thumbnail shows up as a wrong size in the test and not as a crash.
NIntSize sizeOfPNG(const NData* png)
{
    NSmartPtr<NBitmapGeneric> bitmap = NBitmapGeneric::bitmapWithFormat(kNBitmapFormatRGBA32);
    if (png == nullptr || NImageDecoder::decodeImage(png, bitmap) != 0)
        return { 0, 0 };
    return bitmap->size();
}

// A multi-viewer whose start reports failure. openMultiView is expected to leave such a controller
// out of multiViewers().
class MultiViewerThatFails final : public ZVMultiViewerController {
    N_CLASS_NAME(MultiViewerThatFails)
public:
    N_QUERY_INTERFACE(ZVMultiViewerController)
    void setUp(NArray*) override { }
    bool start() override { return false; }
    NArray* items() const override { return nullptr; }
};

// The sender of a keychain notification, answering with a fixed state. It derives from NObject so
// that it can be posted as the notification's object, and offers MKeychainCloud so that a receiver
// can ask it for the state.
class BadKeychain final : public NObject, public MKeychainCloud {
    N_CLASS_NAME(BadKeychain)
public:
    N_QUERY_INTERFACE(NObject, MKeychainCloud)
    explicit BadKeychain(int32_t state)
        : m_state(state)
    {
    }
    int32_t keychainState() override { return m_state; }

private:
    int32_t m_state;
};

// A main window that notes its start, with the sessions open then, and its activations.
class NotingMainWindow final : public ZVMainWindowController {
    N_CLASS_NAME(NotingMainWindow)
public:
    N_QUERY_INTERFACE(ZVMainWindowController)
    void start() override { events.push_back("start, " + std::to_string(owner->connections()->count())); }
    void connectionStateChanged(const NString*) override { }
    void connectionHistoryChanged() override { }
    void showStorageImportDialog() override { }
    void activateMainWindow() override { events.push_back("activate"); }
    // A plain pointer that keeps nothing alive. The test sets it once the controller exists, which
    // is after this window has been registered with the class factory.
    ZVDispatcher* owner = nullptr;
    std::vector<std::string> events;
};

// Gives each test its own data folder, in-memory keychain and computer list, all put in place
// before a controller is made. Settings, policy, class factory and logger are shared by the
// process, so SetUp and TearDown put back the parts that tests here change.
class DispatcherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeConnection::registerOnce();
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char scratch[] = "/tmp/zv-dispatcher-XXXXXX";
        ASSERT_NE(::mkdtemp(scratch), nullptr);
        folder = scratch;
        ZVDispatcher::setDataFolder(text(folder));
        keychain = nMake<NKeychainMemory>();
        NClassFactory::shared()->setSingleton(kNClassFactoryById, NKeychain::kClassName, keychain);
        // A fresh list for every run of the controller: a stopped list is not started again.
        NClassFactory::shared()->setSingleton(kNClassFactoryById, ZVServerList::kClassName, nMake<ZVServerList>());
        // Values left by an earlier test would change how the next controller starts. The removal
        // comes before registerDefaults, so a test that sets none of these keys sees the defaults.
        // The gateway URL is not in the list because it is overwritten below.
        for (const char* key : { "proxyType", "proxyHost", "proxyPort", "proxyPassword", "syncMethod",
                 "webapi.isEnabled", "webapi.address", "webapi.port", "webapi.isAuthEnabled", "webapi.authUsername",
                 "webapi.authPassword", "kZVSettingsKeyDefaultConnectionMode", "doNotShowStorageImportDialog" })
            app()->removeObjectForKey(text(key));
        ZVAppSettingsController::registerDefaults();
        // A loopback address, so a controller started with this setting looks for its gateway on
        // this machine.
        app()->setObjectForKey(NSTR("http://127.0.0.1:9/"), NSTR("gsURL"));
        // The policy object is process-wide and one test turns this permission off, so it is
        // turned on again before each test.
        ZVGlobalPolicy::instance()->setAgentFeaturesAllowed(true);
        // Outputs stay with the logger: one for the whole run.
        static NSmartPtr<DispatcherLog> shared = [] {
            auto output = nMake<DispatcherLog>();
            (void)NLogger::shared()->addOutput(output.get());
            return output;
        }();
        log = shared;
        log->lines.clear();
        takeEvents();
    }
    void TearDown() override
    {
        // After terminate() the controller has no computer list, so a null list means that the
        // test has already shut it down. The test on the list keeps terminate() from being called
        // a second time.
        if (dispatcher != nullptr && dispatcher->serverList() != nullptr)
            dispatcher->terminate();
        dispatcher = nullptr;
        // Runs the work still queued after the controller is released, while the list's factory
        // entry and the scratch folder still exist. The steps below take those away.
        drain();
        NClassFactory::shared()->setSingleton(kNClassFactoryById, ZVViewerFactory::kClassName, nullptr);
        NClassFactory::shared()->setSingleton(kNClassFactoryById, ZVServerList::kClassName, nullptr);
        std::error_code ignored;
        // The overload with an error code does not throw, so a folder that cannot be removed does
        // not fail the test.
        std::filesystem::remove_all(folder, ignored);
        takeEvents();
    }
    // Makes the controller and runs init() alone; a test that needs the second stage calls
    // dispatcher->start() itself. The arguments are taken by value, so inserting the program name
    // does not alter the caller's vector.
    void start(std::vector<const char*> arguments = {})
    {
        dispatcher = nMake<ZVDispatcher>();
        // Comes before init(), so that the setting is already in force when the controller sets
        // itself up.
        dispatcher->setScannersEnabled(false);
        // init() expects the usual argc and argv, with the program name first. The call start({
        // "--log", "debug" }) therefore passes a count of 3.
        arguments.insert(arguments.begin(), "zevolan");
        dispatcher->init(int32_t(arguments.size()), arguments.data());
    }
    // Valid between start() and terminate(); after terminate() it returns null.
    ZVServerList* list() { return dispatcher->serverList(); }
    // A stored computer reached through the scripted connection.
    NSmartPtr<RFBServerSettings> stored(const char* type = "connectionTypeVNC", const char* name = "Desk")
    {
        NSmartPtr<RFBServerSettings> settings
            = RFBServerSettings::createForConnectionType(text(type), text(name), NSTR("fake"), nullptr);
        // The list finds computers by uid, so the settings need one before they are saved.
        settings->generateServerUid();
        list()->saveServer(settings);
        return settings;
    }
    // Brings the newest session to its first picture.
    void showScreen()
    {
        // `last` refers to the connection made most recently. With several sessions open, this
        // helper advances the newest one and leaves the others as they are.
        FakeConnection* fake = FakeConnection::last;
        ASSERT_NE(fake, nullptr);
        // Plays the two steps of a successful connection in order: authentication finishing with
        // 0, then the first valid framebuffer. The queue is drained afterwards so that work the
        // controller postponed is done when the helper returns. The session is then in the
        // framebuffer-fetched state.
        fake->authenticationFinished.invokeAll(fake, 0);
        fake->framebufferValidated.invokeAll(fake);
        drain();
    }
    // The index is not checked, so tests make sure of the number of open connections first. A
    // newly opened session is found at the end of the array.
    uint32_t recordFlags(uint64_t index)
    {
        return dispatcher->connections()->objectAtIndex(index).as<ZVConnection>()->flags();
    }

    std::string folder;
    NSmartPtr<NKeychainMemory> keychain;
    NSmartPtr<DispatcherLog> log;
    NSmartPtr<ZVDispatcher> dispatcher;
};

TEST_F(DispatcherTest, InitRunsInOrderAndQueuesArgumentsUntilTheStart)
{
    start({ "--log", "debug" });
    const long gs = log->at("GS URL:"), sync = log->at("stored sync method:"), api = log->at("stopping WebAPI.");
    // at() returns -1 for a missing line, which would satisfy a plain less-than check. Requiring
    // the first position to be at least 0 and each later one to be greater proves that all four
    // lines were logged, and in this order.
    EXPECT_GE(log->at("initializing."), 0);
    EXPECT_LT(log->at("initializing."), sync);
    EXPECT_LT(sync, gs);
    EXPECT_LT(gs, api);
    // Counts queued argument lists, not arguments: the two arguments given to init() wait as one
    // list.
    ASSERT_EQ(dispatcher->pendingArguments()->count(), 1u);
    std::vector<std::string> handled;
    // Records the size of each argument list when the controller reports it as handled, which
    // shows both when a list was processed and how long it was.
    struct Sink : NObject {
        std::vector<std::string>* out;
        void onArguments(ZVDispatcher*, NArray* arguments) { out->push_back(std::to_string(arguments->count())); }
    };
    auto sink = nMake<Sink>();
    sink->out = &handled;
    dispatcher->argumentsHandled.add(sink.get(), &Sink::onArguments);
    // Before the start even an explicit call handles nothing; the list stays queued.
    dispatcher->handleCommandLine(nullptr);
    EXPECT_TRUE(handled.empty());
    dispatcher->start();
    EXPECT_TRUE(dispatcher->isStarted());
    // The queued list is handled during start(). Its size of 2 covers "--log" and "debug", so the
    // program name passed to init() is not part of it.
    EXPECT_EQ(handled, (std::vector<std::string> { "2" }));
    // Once started, the controller handles a new list at once, without queueing it.
    dispatcher->handleCommandLine(NArray::arrayWithObject(NSTR("x")));
    EXPECT_EQ(handled, (std::vector<std::string> { "2", "1" }));
    // The sink is a local object and goes away at the end of this test, while the controller lives
    // on until TearDown, so it is taken off the event first.
    dispatcher->argumentsHandled.removeTarget(sink.get());
    dispatcher->terminate();
    EXPECT_EQ(dispatcher->serverList(), nullptr);
    EXPECT_EQ(dispatcher->connections()->count(), 0u);
}

// What the command line opens is under way before the computer list starts; with nothing opened the list comes
// forward once it has started.
TEST_F(DispatcherTest, TheCommandLineOpensBeforeTheComputerListStarts)
{
    struct Case {
        std::vector<const char*> arguments;
        // The calls expected on the main window. "activate" is expected in the case without
        // arguments, where no session was opened.
        std::vector<std::string> events;
    };
    const Case cases[] = {
        { { "vnc://127.0.0.1:5901" }, { "start, 1" } },
        { {}, { "start, 0", "activate" } },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.arguments.empty() ? "no arguments" : test.arguments[0]);
        auto window = nMake<NotingMainWindow>();
        NClassFactory::shared()->setSingleton(kNClassFactoryById, ZVMainWindowController::kClassName, window);
        start(test.arguments);
        // The controller is created by the fixture's start(), so the window can learn about it no
        // earlier than here. It has to happen before dispatcher->start(), which starts the window
        // and makes it read the session count.
        window->owner = dispatcher.get();
        dispatcher->setMainWindowShownAtStart(true);
        dispatcher->start();
        EXPECT_EQ(window->events, test.events);
        // Each case runs a complete life of the controller. The window entry is cleared and a new
        // computer list registered, so the next case does not meet the terminated list of this
        // one.
        dispatcher->terminate();
        dispatcher = nullptr;
        drain();
        NClassFactory::shared()->setSingleton(kNClassFactoryById, ZVMainWindowController::kClassName, nullptr);
        NClassFactory::shared()->setSingleton(kNClassFactoryById, ZVServerList::kClassName, nMake<ZVServerList>());
    }
}

TEST_F(DispatcherTest, ProxyKindsAndTheProxySecretInTheKeychain)
{
    struct Case {
        int32_t type;
        const char* kind; // null: no custom list
    };
    // Types 0 and 7 must leave no custom proxy list, while 2 and 3 must give a proxy of the named
    // kind. The two cases without a list come first, before a custom list has been installed.
    for (const Case& c : { Case { 0, nullptr }, Case { 7, nullptr }, Case { 2, "socks" }, Case { 3, "https" } }) {
        NClassFactory::shared()->setSingleton(kNClassFactoryById, ZVServerList::kClassName, nMake<ZVServerList>());
        NAppSettings::setInt(app(), NSTR("proxyType"), c.type);
        app()->setObjectForKey(NSTR("proxy.example"), NSTR("proxyHost"));
        NAppSettings::setInt(app(), NSTR("proxyPort"), 3128);
        // Written again for each case, because a case with a custom proxy moves the password out
        // of the settings.
        app()->setObjectForKey(NSTR("hunter2"), NSTR("proxyPassword"));
        start();
        NSmartPtr<NProxySettings> current = NProxySettings::current();
        if (c.kind == nullptr) {
            EXPECT_EQ(current, nullptr) << c.type;
        } else {
            ASSERT_NE(current, nullptr) << c.type;
            // The kind has two uses: it is the text the proxy is looked up with, and the type name
            // the proxy found must report.
            NSmartPtr<NProxyInfo> proxy = current->proxyForURL(text(c.kind));
            ASSERT_NE(proxy, nullptr);
            EXPECT_EQ(proxy->type()->stdString(), c.kind);
            EXPECT_EQ(proxy->port(), 3128);
            EXPECT_EQ(proxy->password()->stdString(), "hunter2");
            // Moved out of the settings file into the keychain, and read from there the next time.
            EXPECT_FALSE(app()->hasValue(NSTR("proxyPassword")));
            NSmartPtr<NData> secret = keychain->dataForService(ZVDispatcher::proxyKeychainService());
            ASSERT_NE(secret, nullptr);
            EXPECT_EQ(NString::stringWithData(secret, kNStringEncodingUTF8)->stdString(), "hunter2");
        }
        dispatcher->terminate();
        // A case without a custom proxy may leave the password in the settings. Removing it here
        // makes sure that the lookup after the loop can find it nowhere but in the keychain.
        app()->removeObjectForKey(NSTR("proxyPassword"));
    }
    EXPECT_EQ(ZVDispatcher::secretSetting(NSTR("proxyPassword"), ZVDispatcher::proxyKeychainService())->stdString(),
        "hunter2");
    // The current proxy is shared by the process, so it is cleared to keep the example proxy out
    // of other tests.
    NProxySettings::setCurrent(nullptr);
}

TEST_F(DispatcherTest, GatewayURLIsNoneUnlessSetAndResetWhenUnfit)
{
    // The build names no gateway: a start without one in the settings contacts none.
    ASSERT_EQ(ZVDispatcher::defaultGatewayURL()->stdString(), "");
    struct Case {
        const char* url; // null: missing
        const char* used;
        bool reset;
    };
    for (const Case& c : { Case { nullptr, "", false }, Case { "", "", false }, Case { "not a url", "", true },
             Case { "http://192.0.2.1/", "", true }, Case { "ftp://127.0.0.1/", "", true },
             Case { "http://127.0.0.1:9/", "http://127.0.0.1:9/", false },
             Case { "https://gs.example/", "https://gs.example/", false } }) {
        NClassFactory::shared()->setSingleton(kNClassFactoryById, ZVServerList::kClassName, nMake<ZVServerList>());
        if (c.url != nullptr)
            app()->setObjectForKey(text(c.url), NSTR("gsURL"));
        else
            app()->removeObjectForKey(NSTR("gsURL"));
        // Without this the reset message of an earlier case would still be found and break the
        // cases that expect none.
        log->lines.clear();
        start();
        const std::string label = c.url ? c.url : "-";
        NSmartPtr<NString> stored = NAppSettings::stringForKey(app(), NSTR("gsURL"));
        // "-" stands for a missing value on both sides. With no URL, the label is "-" and the
        // setting must still be absent, giving "-" again. For "not a url" the setting must exist
        // and be empty after the reset.
        EXPECT_EQ(stored != nullptr ? stored->stdString() : "-", c.reset ? "" : label) << label;
        EXPECT_EQ(log->has("bad GS URL, resetting."), c.reset) << label;
        EXPECT_EQ(list()->cloudServerURL() != nullptr ? list()->cloudServerURL()->stdString() : "", c.used) << label;
        dispatcher->terminate();
    }
}

TEST_F(DispatcherTest, CloudSyncMethodFollowsThePolicy)
{
    // Both the sync method and the policy are set before start(), because the method is examined
    // during init(). The policy wins: cloud storage stays inactive although the settings ask for
    // it.
    app()->setObjectForKey(NSTR("sync.zvcloud"), NSTR("syncMethod"));
    ZVGlobalPolicy::instance()->setAgentFeaturesAllowed(false);
    start();
    EXPECT_TRUE(log->has("cloud sync method is disabled by policy."));
    EXPECT_FALSE(list()->isCloudStorageActive());
    dispatcher->terminate();
    ZVGlobalPolicy::instance()->setAgentFeaturesAllowed(true);
}

TEST_F(DispatcherTest, FlagsFollowTheDefaultConnectionMode)
{
    start();
    struct Case {
        int32_t mode;
        const char* type;
        bool observe, curtain, fileTransfer;
        uint32_t flags;
    };
    // Mode 0 adds observe for VNC and ZVP but not for RDP, mode 1 adds nothing, and mode 2 adds
    // curtain. The caller's own wishes are joined to that: mode 2 with observe on VNC gives both
    // flags, while observe on RDP in mode 1 gives 0.
    const Case cases[] = {
        { 1, "connectionTypeVNC", false, false, false, 0 },
        { 0, "connectionTypeVNC", false, false, false, kZVConnectionFlagObserve },
        { 0, "connectionTypeZVP", false, false, false, kZVConnectionFlagObserve },
        { 0, "connectionTypeRDP", false, false, false, 0 },
        { 1, "connectionTypeRDP", true, false, false, 0 },
        { 2, "connectionTypeRDP", false, false, false, kZVConnectionFlagCurtain },
        { 2, "connectionTypeVNC", true, false, false, kZVConnectionFlagObserve | kZVConnectionFlagCurtain },
        { 1, "connectionTypeVNC", false, true, true, kZVConnectionFlagCurtain | kZVConnectionFlagFileTransferOnly },
    };
    for (const Case& c : cases) {
        // The mode is changed while the controller is running, so the test also shows that it is
        // read for each new connection and not once at start-up.
        NAppSettings::setInt(app(), NSTR("kZVSettingsKeyDefaultConnectionMode"), c.mode);
        dispatcher->connectToServer(stored(c.type), c.observe, c.curtain, c.fileTransfer);
        ASSERT_EQ(dispatcher->connections()->count(), 1u) << c.type;
        EXPECT_EQ(recordFlags(0), c.flags) << c.mode << " " << c.type;
        // Dropping the record empties the list again, so the next case finds its own session at
        // index 0 and the count of 1 holds.
        dispatcher->dropConnection(dispatcher->connections()->objectAtIndex(0).as<ZVConnection>(), nullptr);
    }
    // Observe asked directly of an RDP session is dropped when it is established.
    auto rdp = nMake<ZVConnection>(
        nMake<ZVServerConnection>(dispatcher.get(), dispatcher.get(), stored("connectionTypeRDP").get()).get(), nullptr,
        nullptr, 0);
    dispatcher->establishConnection(rdp, kZVConnectionFlagObserve);
    EXPECT_EQ(rdp->flags(), 0u);
    EXPECT_TRUE(log->has("dropping observe flag."));
}

TEST_F(DispatcherTest, ASecondRequestBringsTheOpenSessionForward)
{
    start();
    NSmartPtr<RFBServerSettings> desk = stored();
    dispatcher->connectToServer(desk, false, false, false);
    auto record = dispatcher->connections()->objectAtIndex(0).as<ZVConnection>();
    // The record gives its dialog in a general form, so the concrete controller and then the
    // headless window are queried from it. The window counts the calls made on it, which is how
    // the test sees what the user would have been shown.
    auto* controller = queryInterfaceAs<ZVInitDialogController>(record->dialogController());
    ASSERT_NE(controller, nullptr);
    auto* dialog = queryInterfaceAs<ZVHeadlessInitDialogWindow>(controller->window());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->connecting, 1);
    EXPECT_EQ(dispatcher->connectionStateForServerUid(desk->serverUid()), kZVServerConnectionEstablishing);

    dispatcher->connectToServer(desk, false, false, false);
    EXPECT_EQ(dispatcher->connections()->count(), 1u);
    // Which of the two messages appears depends on how far the first session has got, so either is
    // accepted. What matters is that no second record is made and the dialog is brought to the
    // front once.
    EXPECT_TRUE(log->has("already connected.") || log->has("already connecting."));
    EXPECT_EQ(dialog->fronts, 1);

    // A file-transfer session beside it; a second file-transfer request only shows the first.
    dispatcher->connectFileTransfer(desk);
    // A file-transfer session does not count as the computer's ordinary session, so the same
    // computer can have one of each. Within one kind, a repeated request opens nothing new.
    EXPECT_EQ(dispatcher->connections()->count(), 2u);
    EXPECT_EQ(recordFlags(1), kZVConnectionFlagFileTransferOnly);
    dispatcher->connectFileTransfer(desk);
    EXPECT_EQ(dispatcher->connections()->count(), 2u);

    // The history has the computer once; the file-transfer opening added nothing.
    NSmartPtr<NMutableArray> history = list()->history();
    ASSERT_EQ(history->count(), 1u);
    EXPECT_EQ(history->objectAtIndex(0).as<NString>()->stdString(), desk->serverUid()->stdString());

    dispatcher->terminate();
    EXPECT_EQ(dispatcher->connections()->count(), 0u);
}

TEST_F(DispatcherTest, QuickConnectByMachineIdAndUidLookups)
{
    start();
    dispatcher->connectToMachine(NSTR("123456789"), false);
    ASSERT_EQ(dispatcher->connections()->count(), 1u);
    NSmartPtr<RFBServerSettings> settings
        = dispatcher->connections()->objectAtIndex(0).as<ZVConnection>()->session()->settings();
    // The uid of a quick connection is the machine id, a space and the kind of connection. This
    // form lets connectToServerWithUid below open a machine that is not stored.
    EXPECT_EQ(settings->serverUid()->stdString(), "123456789 OMRA");
    // A quick connection is marked so that its settings are not saved.
    EXPECT_TRUE(settings->boolForKey(NSTR("settings.doNotSaveSettings")));
    ASSERT_GE(list()->quickConnectHistory()->count(), 1u);
    // The quick-connect history keeps the bare machine id, not the uid with its suffix.
    EXPECT_EQ(list()->quickConnectHistory()->objectAtIndex(0).as<NString>()->stdString(), "123456789");

    // A subsetting uid of an unknown machine opens a quick connection; a bad uid opens nothing.
    dispatcher->connectToServerWithUid(NSTR("987654321 OMRA"));
    EXPECT_EQ(dispatcher->connections()->count(), 2u);
    dispatcher->connectToServerWithUid(NSTR("no-such-uid"));
    EXPECT_EQ(dispatcher->connections()->count(), 2u);

    // The quick connection's record in the recent list: Tandemo (M) - OMRA, live while open.
    list()->addToHistory(NSTR("123456789 OMRA"));
    NSmartPtr<NArray> recent = dispatcher->recentConnections();
    ASSERT_GE(recent->count(), 2u);
    // The quick connection stands at index 0, the place where the separator is found when there
    // are no quick connections. The machine id "123456789" is shown in brackets and the kind after
    // the dash.
    NSmartPtr<NDictionary> first = recent->objectAtIndex(0).as<NDictionary>();
    EXPECT_EQ(first->objectForKey(NSTR("name")).as<NString>()->stdString(), "Tandemo (123456789) - OMRA");
    EXPECT_EQ(first->objectForKey(NSTR("serverUID")).as<NString>()->stdString(), "123456789 OMRA");
    EXPECT_TRUE(first->objectForKey(NSTR("isLive")).as<NNumber>()->boolValue());
}

TEST_F(DispatcherTest, ScannedComputersAreNamedUniquelyOrReplacedByTheMatchedStoredOne)
{
    start();
    // "Desk" and "Desk 1" are both taken, so a scanned computer that is also called "Desk" has to
    // be given the next free name, "Desk 2".
    NSmartPtr<RFBServerSettings> desk = stored("connectionTypeVNC", "Desk");
    stored("connectionTypeVNC", "Desk 1");
    // Makes a computer as the network scanner would offer it, with its own uid and the name
    // "Desk". Null leaves it without a match; otherwise the text is the uid of the stored computer
    // it is said to be, and that uid need not exist.
    auto scanned = [](const char* matched) {
        NSmartPtr<RFBServerSettings> settings = RFBServerSettings::createForConnectionType(
            NSTR("connectionTypeVNC"), NSTR("Desk"), NSTR("fake"), nullptr);
        settings->generateServerUid();
        auto offer = nMake<ZVServerInfoConnection>(NSTR("connectionTypeVNC"), 5900, 3, 8);
        if (matched != nullptr)
            offer->setMatchedStoredUid(NString::stringWithUTF8String(matched));
        settings->setScannedServerInfoConnection(offer);
        return settings;
    };
    NSmartPtr<RFBServerSettings> unmatched = scanned(nullptr);
    dispatcher->connectToServer(unmatched, false, false, false);
    ASSERT_EQ(dispatcher->connections()->count(), 1u);
    auto* session = dispatcher->connections()->objectAtIndex(0).as<ZVConnection>()->session();
    EXPECT_EQ(session->settings()->name()->stdString(), "Desk 2");
    EXPECT_EQ(unmatched->name()->stdString(), "Desk"); // the caller's settings are not changed

    // Matched with a stored computer: that computer opens (and a file-transfer request becomes a session).
    dispatcher->connectToServer(scanned(desk->serverUid()->UTF8String()), false, false, true);
    ASSERT_EQ(dispatcher->connections()->count(), 2u);
    session = dispatcher->connections()->objectAtIndex(1).as<ZVConnection>()->session();
    EXPECT_EQ(session->settings()->serverUid()->stdString(), desk->serverUid()->stdString());
    EXPECT_EQ(recordFlags(1), 0u);

    // Matched with a computer that is no longer stored: the scanned computer itself.
    dispatcher->connectToServer(scanned("gone-uid"), false, false, false);
    EXPECT_EQ(dispatcher->connections()->count(), 3u);
    EXPECT_TRUE(log->has("not stored, doesn't match with stored servers."));
}

TEST_F(DispatcherTest, DroppingSavesThumbnailWindowStateAndHistoryOnlyAfterAScreen)
{
    auto factory = nMake<PictureViewerFactory>();
    // The picture is twice as wide as it is high. The thumbnail is expected to be 290 wide, and
    // keeping the proportions makes it 290 * 300 / 600 = 145 high.
    factory->png = pngOfSize(600, 300);
    // Registered before start(), so that sessions opened by the controller get viewers with this
    // picture.
    NClassFactory::shared()->setSingleton(kNClassFactoryById, ZVViewerFactory::kClassName, factory);
    start();
    struct Case {
        bool screen, storeThumbnail;
    };
    // The thumbnail needs both a screen and the computer's permission, whereas the window state
    // needs just the screen. The second case separates the two: no thumbnail, but a saved window
    // state.
    for (const Case& c : { Case { true, true }, Case { true, false }, Case { false, true } }) {
        log->lines.clear();
        NSmartPtr<RFBServerSettings> desk = stored();
        desk->setStoreThumbnail(c.storeThumbnail);
        // stored() has saved the computer already; it is saved again so that the list also has the
        // changed thumbnail choice.
        list()->saveServer(desk);
        dispatcher->connectToServer(desk, false, false, false);
        auto record = dispatcher->connections()->objectAtIndex(0).as<ZVConnection>();
        if (c.screen) {
            showScreen();
            EXPECT_EQ(record->session()->state(), kZVServerConnectionFramebufferFetched);
        }
        // Made active first, so that the check below shows that dropping a record also clears the
        // active connection when it is that one.
        dispatcher->setActiveConnection(record);
        // The text is the window's frame as its owner reports it when closing. It is passed in all
        // cases, but it may end up in the stored settings only if a screen was shown.
        dispatcher->dropConnection(record, NSTR("{{1, 2}, {3, 4}}"));
        EXPECT_EQ(dispatcher->activeConnection(), nullptr);
        EXPECT_EQ(dispatcher->connections()->count(), 0u);
        EXPECT_EQ(dispatcher->connectionStateForServerUid(desk->serverUid()), 0u);

        NSmartPtr<NData> thumbnail = list()->thumbnailForServerUid(desk->serverUid());
        EXPECT_EQ(log->has("saving thumbnail."), c.screen && c.storeThumbnail);
        if (c.screen && c.storeThumbnail) {
            NIntSize size = sizeOfPNG(thumbnail);
            EXPECT_EQ(size.width, 290);
            EXPECT_EQ(size.height, 145);
        } else {
            EXPECT_EQ(thumbnail, nullptr) << c.screen << c.storeThumbnail;
        }
        // Read back from the list by uid, because the window state is saved with the stored
        // computer and the test's own object need not have it.
        NSmartPtr<RFBServerSettings> saved = list()->storedServerByUid(desk->serverUid()).as<RFBServerSettings>();
        NSmartPtr<NDictionary> appSettings = saved->appSpecificSettings();
        const bool hasWindowState = appSettings != nullptr && appSettings->objectForKey(NSTR("windowState")) != nullptr;
        EXPECT_EQ(hasWindowState, c.screen);
        // The history names the computer in every case that had a protocol connection.
        EXPECT_EQ(list()->history()->objectAtIndex(0).as<NString>()->stdString(), desk->serverUid()->stdString());
    }
}

TEST_F(DispatcherTest, ConnectionStateCountsAnOpeningDialogAndTerminateDropsEverySession)
{
    start();
    NSmartPtr<RFBServerSettings> settings = stored();
    // A record whose session was never started but which has a dialog. It separates the two
    // sources of the reported state: the session alone gives 0, and the dialog raises it to 1.
    auto idle = nMake<ZVConnection>(nMake<ZVServerConnection>(dispatcher.get(), dispatcher.get(), settings.get()).get(),
        nMake<ZVInitDialogController>(settings.get()).get(), nullptr, 0);
    // The controller hands out its connections as a read-only array. The cast adds the handmade
    // record directly, without opening anything.
    const_cast<NMutableArray*>(static_cast<const NMutableArray*>(dispatcher->connections()))->addObject(idle);
    EXPECT_EQ(dispatcher->connectionStateForServerUid(settings->serverUid()), 1u);
    idle->setDialogController(nullptr);
    EXPECT_EQ(dispatcher->connectionStateForServerUid(settings->serverUid()), 0u);
    dispatcher->connectToServer(stored("connectionTypeVNC", "B"), false, false, false);
    dispatcher->connectToServer(stored("connectionTypeVNC", "C"), false, false, false);
    EXPECT_EQ(dispatcher->connections()->count(), 3u);
    log->lines.clear();
    dispatcher->terminate();
    EXPECT_EQ(dispatcher->connections()->count(), 0u);
    long drops = 0;
    // Each comparison adds 1 or 0, so the sum is the number of dropped records. The handmade one
    // counts too: 1 + 2 opened sessions = 3.
    for (const std::string& line : log->lines)
        drops += line.rfind("dropped {", 0) == 0;
    EXPECT_EQ(drops, 3);
    // Multi-viewers are closed before the sessions are dropped.
    EXPECT_LT(log->at("closing all multiviewers."), log->at("dropping all connections."));
}

TEST_F(DispatcherTest, RecentConnectionsAndTitles)
{
    start();
    EXPECT_EQ(dispatcher->recentConnections()->count(), 1u); // the separator alone
    NSmartPtr<RFBServerSettings> mac
        = RFBServerSettings::createForConnectionType(NSTR("connectionTypeVNC"), NSTR("Mac"), NSTR("10.0.0.5"), nullptr);
    mac->generateServerUid();
    list()->saveServer(mac);
    list()->addToHistory(mac->serverUid());
    list()->addToHistory(NSTR("unknown-uid"));
    NSmartPtr<NArray> recent = dispatcher->recentConnections();
    // The separator and the stored computer make 2. The unknown uid is in the history as well, but
    // it has no stored computer to take a name from and is left out.
    ASSERT_EQ(recent->count(), 2u);
    NSmartPtr<NDictionary> separator = recent->objectAtIndex(0).as<NDictionary>();
    EXPECT_EQ(separator->objectForKey(NSTR("name")).as<NString>()->stdString(), "%%__SEPARATOR__%%");
    EXPECT_EQ(separator->objectForKey(NSTR("serverUID")), nullptr);
    NSmartPtr<NDictionary> entry = recent->objectAtIndex(1).as<NDictionary>();
    // An entry shows the computer's name followed by its address in brackets. It is not live,
    // because no session to it is open.
    EXPECT_EQ(entry->objectForKey(NSTR("name")).as<NString>()->stdString(), "Mac (10.0.0.5)");
    EXPECT_FALSE(entry->objectForKey(NSTR("isLive")).as<NNumber>()->boolValue());

    struct Case {
        const char* type;
        int64_t port;
        const char* title; // null: none
    };
    // The port is shown when it differs from the protocol's usual one: VNC on 5900 is "VNC", on
    // 5901 "VNC:5901". ZVP shows no port even with 9, and an unknown type has no title at all.
    for (const Case& c : { Case { "connectionTypeVNC", 5900, "VNC" }, Case { "connectionTypeVNC", 5901, "VNC:5901" },
             Case { "connectionTypeRDP", 3389, "RDP" }, Case { "connectionTypeRDP", 3390, "RDP:3390" },
             Case { "connectionTypeSSH", 22, "SSH" }, Case { "connectionTypeSSH", 2222, "SSH:2222" },
             Case { "connectionTypeZVP", 9, "OMRA" }, Case { "connectionTypeOther", 1, nullptr } }) {
        NSmartPtr<NString> title
            = ZVDispatcher::connectionTitle(nMake<ZVServerInfoConnection>(text(c.type), c.port, 0, 0));
        EXPECT_EQ(title != nullptr ? title->stdString() : "-", c.title != nullptr ? c.title : "-");
    }
    dispatcher->clearConnectionHistory();
    EXPECT_EQ(dispatcher->recentConnections()->count(), 1u);
}

TEST_F(DispatcherTest, StorageErrorAndKeychainStates)
{
    start();
    auto helper = ZVPlatformHelper::instance().as<ZVHeadlessPlatformHelper>();
    ASSERT_NE(helper, nullptr);
    app()->setObjectForKey(NSTR("sync.zvcloud"), NSTR("syncMethod"));
    // Raises the list's error event directly, as if cloud storage had failed. The controller must
    // fall back to the folder method and show the error text to the user.
    list()->m_storageError.invokeAll(list(), -1, NSTR("quota exceeded"));
    EXPECT_EQ(NAppSettings::stringForKey(app(), NSTR("syncMethod"))->stdString(), "sync.folder");
    EXPECT_EQ(helper->lastAlert->stdString(), "quota exceeded");

    struct Case {
        int32_t state;
        const char* alertStart; // null: nothing happens
    };
    // State 6 leaves the cloud keychain on and shows nothing. States 5 and 7 turn it off and
    // explain why, so the expected setting is simply "no alert expected".
    for (const Case& c : { Case { 6, nullptr }, Case { 5, "The password was changed externally." },
             Case { 7, "You are using a newer version of the Zevolan Cloud keychain" } }) {
        // Set again for each case, because a state that raises an alert also turns the setting
        // off. The last alert is cleared for the same reason.
        NAppSettings::setBool(app(), NSTR("isCloudKeychainEnabled"), true);
        helper->lastAlert = nullptr;
        NNotificationCenter::defaultCenter()->postNotification(
            NSTR("NCloudKeychainStateChangedNotification"), nMake<BadKeychain>(c.state), nullptr);
        EXPECT_EQ(NAppSettings::boolForKey(app(), NSTR("isCloudKeychainEnabled")), c.alertStart == nullptr);
        if (c.alertStart == nullptr) {
            EXPECT_EQ(helper->lastAlert, nullptr);
        } else {
            ASSERT_NE(helper->lastAlert, nullptr);
            EXPECT_EQ(helper->lastAlert->stdString().rfind(c.alertStart, 0), 0u) << helper->lastAlert->stdString();
        }
    }
}

TEST_F(DispatcherTest, LocalAPIFollowsItsSettingsAndNeedsCredentialsBeyondLoopback)
{
    start();
    EXPECT_EQ(dispatcher->localAPI(), nullptr);
    NAppSettings::setBool(app(), NSTR("webapi.isEnabled"), true);
    app()->setObjectForKey(NSTR("127.0.0.1"), NSTR("webapi.address"));
    // Port 0 asks the system for any free port, so the test does not collide with a service that
    // is already running.
    NAppSettings::setInt(app(), NSTR("webapi.port"), 0);
    dispatcher->restartWebAPI();
    ZVLocalAPIServer* first = dispatcher->localAPI();
    ASSERT_NE(first, nullptr);
    // Listening begins some time after restartWebAPI() returns, so the test waits for an endpoint
    // before it restarts the server.
    ASSERT_TRUE(runUntil([&] { return first->listeningEndpoints()->count() > 0; }));
    dispatcher->restartWebAPI();
    EXPECT_EQ(dispatcher->localAPI(), first); // the same server restarted

    // A host name is not an endpoint: the running server stays as it is.
    app()->setObjectForKey(NSTR("localhost"), NSTR("webapi.address"));
    dispatcher->restartWebAPI();
    EXPECT_TRUE(log->has("bad HTTP API endpoint."));
    EXPECT_EQ(dispatcher->localAPI(), first);

    // Every address without credentials: refused, and the running server stops.
    app()->setObjectForKey(NSTR("0.0.0.0"), NSTR("webapi.address"));
    dispatcher->restartWebAPI();
    // `first` does not own the server, so it must not be used from here on; the checks that follow
    // ask the controller again.
    EXPECT_EQ(dispatcher->localAPI(), nullptr);
    EXPECT_GE(log->at("refusing WebAPI on"), 0);
    // With Basic credentials (the password from the settings file moved to the keychain) it runs there.
    NAppSettings::setBool(app(), NSTR("webapi.isAuthEnabled"), true);
    app()->setObjectForKey(NSTR("api"), NSTR("webapi.authUsername"));
    app()->setObjectForKey(NSTR("s3cret"), NSTR("webapi.authPassword"));
    dispatcher->restartWebAPI();
    ASSERT_NE(dispatcher->localAPI(), nullptr);
    // As with the proxy, the password leaves the settings and is then found in the keychain under
    // the local API's own service name.
    EXPECT_FALSE(app()->hasValue(NSTR("webapi.authPassword")));
    EXPECT_NE(keychain->dataForService(ZVDispatcher::webAPIKeychainService()), nullptr);

    NAppSettings::setBool(app(), NSTR("webapi.isEnabled"), false);
    dispatcher->restartWebAPI();
    EXPECT_EQ(dispatcher->localAPI(), nullptr);
}

namespace {

// The answer's body read back as JSON (strictly: names are strings), or null.
NSmartPtr<NObject> answerJSON(NHTTPResponse* response)
{
    // Each step passes null on, so a missing response, a missing body, undecodable text and
    // invalid JSON all end as null, and the caller needs a single check.
    NSmartPtr<NData> body = response != nullptr ? response->dataBody() : nullptr;
    NSmartPtr<NString> text = body != nullptr ? NString::stringWithData(body, kNStringEncodingUTF8) : nullptr;
    return text != nullptr ? NJSON::objectFromString(text) : nullptr;
}

bool listsUid(NHTTPResponse* response, const NString* uid)
{
    // `parsed` owns the whole answer, while the array and its items are plain pointers into it. It
    // has to stay alive until the loop is done.
    NSmartPtr<NObject> parsed = answerJSON(response);
    auto* items = queryInterfaceAs<NArray>(parsed.get());
    for (uint64_t i = 0; items != nullptr && i < items->count(); ++i) {
        // An item that is not a dictionary, or has no uid, is passed over. An answer that is not
        // an array counts as not listing the uid.
        auto* item = queryInterfaceAs<NDictionary>(items->rawObjectAtIndex(i));
        NSmartPtr<NString> itemUid = item != nullptr ? item->stringObjectForKey(NSTR("uid")) : nullptr;
        if (itemUid != nullptr && itemUid->isEqual(uid))
            return true;
    }
    return false;
}

// Builds the path components that follow the resource name in a request; an empty list means the
// resource itself. The cast is needed because arrays hold non-const objects, and the strings are
// not changed here.
NSmartPtr<NArray> path(std::initializer_list<const NString*> components)
{
    NSmartPtr<NMutableArray> out = NMutableArray::array();
    for (const NString* component : components)
        out->addObject(const_cast<NString*>(component));
    return out;
}

} // namespace

TEST_F(DispatcherTest, LocalAPIServesTheControllersOwnListBothWays)
{
    start();
    // The handlers are called directly, so no server or port is involved. The adapter is given the
    // controller's own list and not a copy, which is what lets changes on one side show on the
    // other.
    auto api = nMake<WDispatcher>(nMake<ZVLocalAPIServerList>(list()).get());
    // Asked before anything is added. The same question later must include the new computer, which
    // an answer remembered from this call would not.
    NSmartPtr<NHTTPResponse> all = api->handleGet(NSTR("group"), path({ NSTR("__allServers__") }), false);
    ASSERT_EQ(all->statusCode(), 200);

    // Made through the API: in the list the window shows, and in the group the API had answered before.
    NSmartPtr<NMutableDictionary> body = NMutableDictionary::dictionary();
    body->setObject(NSTR("vnc"), NSTR("protocol"));
    body->setObject(NSTR("Made"), NSTR("name"));
    body->setObject(NSTR("127.0.0.1"), NSTR("address"));
    NSmartPtr<NHTTPResponse> made = api->handlePut(NSTR("connection"), path({}), body);
    ASSERT_EQ(made->statusCode(), 200);
    // Kept in a variable because `answer` below is a plain pointer into it.
    NSmartPtr<NObject> madeAnswer = answerJSON(made);
    auto* answer = queryInterfaceAs<NDictionary>(madeAnswer.get());
    ASSERT_NE(answer, nullptr);
    NSmartPtr<NString> uid = answer->stringObjectForKey(NSTR("uid"));
    ASSERT_NE(uid, nullptr);
    ASSERT_NE(list()->storedServerByUid(uid), nullptr);
    EXPECT_TRUE(listsUid(api->handleGet(NSTR("group"), path({ NSTR("__allServers__") }), false), uid));

    // Made and removed on the window's side: the API follows at once.
    NSmartPtr<RFBServerSettings> desk = stored();
    EXPECT_TRUE(listsUid(api->handleGet(NSTR("group"), path({ NSTR("__allServers__") }), false), desk->serverUid()));
    EXPECT_EQ(api->handleGet(NSTR("connection"), path({ desk->serverUid() }), false)->statusCode(), 200);
    // Removed from the list directly. The API must then answer 404 for the computer and leave it
    // out of the group.
    list()->removeServer(uid);
    EXPECT_EQ(api->handleGet(NSTR("connection"), path({ uid }), false)->statusCode(), 404);
    EXPECT_FALSE(listsUid(api->handleGet(NSTR("group"), path({ NSTR("__allServers__") }), false), uid));

    // Removed through the API: gone from the list.
    EXPECT_EQ(api->handleDelete(NSTR("connection"), path({ desk->serverUid() }))->statusCode(), 200);
    EXPECT_EQ(list()->storedServerByUid(desk->serverUid()), nullptr);

    // Groups too: one the API adds is the window's, and renamed there it shows renamed.
    NSmartPtr<NMutableDictionary> named = NMutableDictionary::dictionary();
    named->setObject(NSTR("Lab"), NSTR("name"));
    NSmartPtr<NObject> groupAnswer = answerJSON(api->handlePut(NSTR("group"), path({}), named));
    auto* group = queryInterfaceAs<NDictionary>(groupAnswer.get());
    ASSERT_NE(group, nullptr);
    NSmartPtr<NString> groupUid = group->stringObjectForKey(NSTR("uid"));
    // A group made through the API is stored in the list as a scanner, so it is looked up with the
    // scanner call.
    ASSERT_NE(list()->storedScannerByUid(groupUid), nullptr);
    EXPECT_EQ(api->handleDelete(NSTR("group"), path({ groupUid }))->statusCode(), 200);
    EXPECT_EQ(list()->storedScannerByUid(groupUid), nullptr);
}

TEST_F(DispatcherTest, LocalAPIAnswersJSONForWhateverAComputerKeeps)
{
    start();
    auto api = nMake<WDispatcher>(nMake<ZVLocalAPIServerList>(list()).get());
    NSmartPtr<RFBServerSettings> desk = stored();
    // As a closed session window leaves it: the windows' placement by display number, which the JSON writer
    // once wrote with bare numbers as names; and bytes, which it cannot write at all.
    NSmartPtr<NMutableDictionary> placement = NMutableDictionary::dictionary();
    placement->setObject(NSTR("left"), NSTR("side"));
    NSmartPtr<NMutableDictionary> byDisplay = NMutableDictionary::dictionary();
    // The key is a number object, not a string. JSON names must be strings, so the display number
    // 0 has to come out as "0", which is what the lookup below asks for.
    byDisplay->setObject(placement, NNumber::numberWithInt(0));
    NSmartPtr<NMutableDictionary> app = NMutableDictionary::dictionary();
    app->setObject(byDisplay, NSTR("windowState"));
    app->setObject(NData::dataWithBytes("\x01\x02", 2), NSTR("bytes"));
    // A copy is changed and saved under the same uid, so the API has to answer with the newly
    // saved values when asked for the original computer.
    NSmartPtr<RFBServerSettings> copy = RFBServerSettings::copySettings(desk);
    copy->setAppSpecificSettings(app);
    list()->saveServerAndNotify(copy);

    NSmartPtr<NHTTPResponse> shown = api->handleGet(NSTR("connection"), path({ desk->serverUid() }), false);
    ASSERT_EQ(shown->statusCode(), 200);
    NSmartPtr<NObject> shownAnswer = answerJSON(shown);
    auto* values = queryInterfaceAs<NDictionary>(shownAnswer.get());
    ASSERT_NE(values, nullptr) << "not JSON: " << (shown->dataBody() != nullptr ? shown->dataBody()->length() : 0);
    EXPECT_EQ(values->stringObjectForKey(NSTR("name"))->stdString(), "Desk");
    NSmartPtr<NDictionary> kept = values->objectForKeyAs<NDictionary>(NSTR("generic.appSpecificSettings"));
    ASSERT_NE(kept, nullptr);
    NSmartPtr<NDictionary> windows = kept->objectForKeyAs<NDictionary>(NSTR("windowState"));
    ASSERT_NE(windows, nullptr);
    NSmartPtr<NDictionary> first = windows->objectForKeyAs<NDictionary>(NSTR("0"));
    ASSERT_NE(first, nullptr) << "the display number is the name, as text";
    EXPECT_EQ(first->stringObjectForKey(NSTR("side"))->stdString(), "left");
    // The bytes have no JSON form and are left out, while the rest of the dictionary they were in
    // is still answered.
    EXPECT_EQ(kept->objectForKey(NSTR("bytes")), nullptr);
}

TEST_F(DispatcherTest, MultiViewersSubstituteStoredComputersAndKeepOnlyStartedControllers)
{
    start();
    NSmartPtr<RFBServerSettings> desk = stored();
    NSmartPtr<RFBServerSettings> copy
        = RFBServerSettings::createForConnectionType(NSTR("connectionTypeVNC"), NSTR("Desk"), NSTR("fake"), nullptr);
    copy->generateServerUid();
    auto offer = nMake<ZVServerInfoConnection>(NSTR("connectionTypeVNC"), 5900, 3, 8);
    // The copy has a uid of its own, but its scan result names the stored computer. That match,
    // and not the equal name, is what the substitution goes by.
    offer->setMatchedStoredUid(desk->serverUid());
    copy->setScannedServerInfoConnection(offer);
    NSmartPtr<RFBServerSettings> loose
        = RFBServerSettings::createForConnectionType(NSTR("connectionTypeVNC"), NSTR("Loose"), NSTR("fake"), nullptr);
    loose->generateServerUid();
    auto items = NMutableArray::array();
    items->addObject(copy);
    items->addObject(loose);
    dispatcher->openMultiView(items);
    ASSERT_EQ(dispatcher->multiViewers()->count(), 1u);
    auto controller = dispatcher->multiViewers()->objectAtIndex(0).as<ZVMultiViewerController>();
    ASSERT_EQ(controller->items()->count(), 2u);
    EXPECT_EQ(controller->items()->objectAtIndex(0).as<ZVCommonSettings>()->serverUid()->stdString(),
        desk->serverUid()->stdString());
    // Compares the pointers: a computer without a match is passed on as the very object that was
    // given.
    EXPECT_EQ(controller->items()->objectAtIndex(1).get(), static_cast<NObject*>(loose.get()));
    dispatcher->openMultiView(nullptr); // an empty list still opens one
    EXPECT_EQ(dispatcher->multiViewers()->count(), 2u);
    dispatcher->removeMultiViewer(controller);
    EXPECT_EQ(dispatcher->multiViewers()->count(), 1u);

    // From here on, the factory makes the failing controller when a multi-viewer is wanted. The
    // count must stay at 1, because a controller that does not start is not kept.
    NClassFactory::shared()->registerClass(
        MultiViewerThatFails::kClassName, ZVMultiViewerController::kClassName,
        []() -> NObject* { return new MultiViewerThatFails; }, 5);
    dispatcher->openMultiView(items);
    EXPECT_EQ(dispatcher->multiViewers()->count(), 1u);
    dispatcher->terminate();
    EXPECT_EQ(dispatcher->multiViewers()->count(), 0u);
}

TEST_F(DispatcherTest, DisconnectClosesTheViewerAndTheClosedWindowDropsTheRecord)
{
    start();
    NSmartPtr<RFBServerSettings> desk = stored();
    // With no session open the request changes nothing and is just logged.
    dispatcher->disconnectFromServer(desk);
    EXPECT_GE(log->at("connection " + desk->serverUid()->stdString() + " not found!"), 0);
    dispatcher->connectToServer(desk, false, false, false);
    showScreen();
    auto record = dispatcher->connections()->objectAtIndex(0).as<ZVConnection>();
    ASSERT_NE(record->viewer(), nullptr);
    EXPECT_EQ(queryInterfaceAs<ZVHeadlessViewer>(record->viewer())->starts, 1);
    dispatcher->disconnectFromServer(desk);
    EXPECT_EQ(dispatcher->connections()->count(), 1u); // the window closes first
    // The record goes when the viewer window reports that it has closed, which happens later
    // through the queue, so the test waits for it.
    ASSERT_TRUE(runUntil([&] { return dispatcher->connections()->count() == 0; }));

    // A session error keeps its record for the error screen; closing that drops it.
    dispatcher->connectToServer(desk, false, false, false);
    // Fetched again, since `last` now refers to the connection of the second session.
    FakeConnection* fake = FakeConnection::last;
    fake->errorOccurred.invokeAll(fake, -5);
    drain();
    ASSERT_EQ(dispatcher->connections()->count(), 1u);
    record = dispatcher->connections()->objectAtIndex(0).as<ZVConnection>();
    // Closing the dialog is what drops a failed session. Until then the record stays, so that the
    // error remains on the screen.
    dispatcher->initDialogClose(queryInterfaceAs<ZVInitDialogController>(record->dialogController()));
    EXPECT_EQ(dispatcher->connections()->count(), 0u);
}

TEST_F(DispatcherTest, BehindAMasterPasswordTheLocalAPIWaitsForTheStart)
{
    auto gate = nMake<ZVMasterPasswordController>();
    // The gate is registered with its password before start(), so that init() already finds the
    // application locked.
    NClassFactory::shared()->setSingleton(kNClassFactoryById, ZVMasterPasswordController::kClassName, gate);
    gate->setPassword(NSTR("gate"));
    NAppSettings::setBool(app(), NSTR("webapi.isEnabled"), true);
    app()->setObjectForKey(NSTR("127.0.0.1"), NSTR("webapi.address"));
    NAppSettings::setInt(app(), NSTR("webapi.port"), 0);
    start();
    EXPECT_EQ(dispatcher->localAPI(), nullptr) << "nothing is served before the gate opens";
    EXPECT_TRUE(dispatcher->isMainWindowActivationBlocked());
    // The gate's reset reaches this list.
    gate->reset();
    EXPECT_FALSE(gate->isPasswordSet());
    dispatcher->start();
    EXPECT_NE(dispatcher->localAPI(), nullptr);
    EXPECT_FALSE(dispatcher->isMainWindowActivationBlocked());
    NClassFactory::shared()->setSingleton(kNClassFactoryById, ZVMasterPasswordController::kClassName, nullptr);
}

TEST_F(DispatcherTest, TheFormerDataFolderMovesIntoTheOneEveryPartUses)
{
    namespace fs = std::filesystem;
    const fs::path data = fs::path(folder) / "xdg-data";
    const char* before = std::getenv("XDG_DATA_HOME");
    // The text is copied because setenv may invalidate what getenv returned. After that, `before`
    // serves only to tell whether the variable was set at all.
    const std::string kept = before ? before : "";
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    // ASSERT_NE returns from the function without a value, so this lambda has to return void. A
    // failure leaves the lambda, not the whole test.
    auto write = [](const fs::path& path, const char* text) {
        fs::create_directories(path.parent_path());
        std::FILE* file = std::fopen(path.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs(text, file);
        std::fclose(file);
    };
    // Reads at most 64 bytes, enough for the short texts used here, and cuts the string to what
    // was read. A missing file gives "(none)", which differs from an empty one.
    auto read = [](const fs::path& path) {
        std::string text(64, '\0');
        std::FILE* file = std::fopen(path.c_str(), "r");
        if (file == nullptr)
            return std::string("(none)");
        text.resize(std::fread(text.data(), 1, text.size(), file));
        std::fclose(file);
        return text;
    };
    // The former and the current folder differ just in the case of the first letter, so the test
    // needs a file system that tells the two apart.
    write(data / "Zevolan" / "servers" / "A.zvserver", "former A");
    write(data / "Zevolan" / "deviceSettings" / "A.zvserver", "former device A");
    write(data / "Zevolan" / "servers" / "B.zvserver", "former B");
    // What the current folder has already wins, and the former copy of it stays.
    write(data / "zevolan" / "servers" / "B.zvserver", "current B");
    write(data / "zevolan" / "keychain", "keys");
    // With no folder set, dataFolder() works it out from XDG_DATA_HOME and moves the former files
    // as it does so. The scratch folder and the variable are put back before the first check, so a
    // failed check cannot leave them changed.
    ZVDispatcher::setDataFolder(nullptr);
    NSmartPtr<NString> chosen = ZVDispatcher::dataFolder();
    ZVDispatcher::setDataFolder(text(folder));
    if (before)
        ::setenv("XDG_DATA_HOME", kept.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->stdString(), (data / "zevolan").string());
    EXPECT_EQ(read(data / "zevolan" / "servers" / "A.zvserver"), "former A");
    EXPECT_EQ(read(data / "zevolan" / "deviceSettings" / "A.zvserver"), "former device A");
    EXPECT_EQ(read(data / "zevolan" / "servers" / "B.zvserver"), "current B");
    EXPECT_EQ(read(data / "zevolan" / "keychain"), "keys");
    EXPECT_EQ(read(data / "Zevolan" / "servers" / "B.zvserver"), "former B");
    EXPECT_FALSE(fs::exists(data / "Zevolan" / "servers" / "A.zvserver"));
    // The emptied subfolder is removed. The former "servers" folder remains, because the copy of B
    // that lost to the current one is still in it.
    EXPECT_FALSE(fs::exists(data / "Zevolan" / "deviceSettings"));
}

} // namespace
