// The main window's file, legacy-import, chat and web commands over a real server list, the scripted open panels
// and a settings store of the test's own: what the panels were asked, what was imported or played, the alerts,
// the web pages' parameters and the five outcomes of the cloud login's tokens.
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/platform/NAppSettings.h"
#include "CvShared/platform/NOpenSavePanel.h"
#include "CvShared/platform/posix/NAppSettingsLocalXDG.h"
#include "CvShared/text/NPropertyListWriter.h"
#include "CvShared/threads/NMainThreadLoop.h"
#include "CvShared/threads/NNotificationCenter.h"
#include "CvShared/threads/NSync.h"
#include "MainWindowAlertBridge.h"
#include "app/mainwindow/ZVMainWindowControllerCore.h"
#include "cloud/gateway/ZVGSConnection.h"
#include "keychain/NKeychainMemory.h"
#include "serverlist/list/ZVServerList.h"
#include "serverlist/storage/ZVServerStorage.h"
#include "settings/RFBServerSettings.h"

namespace fs = std::filesystem;

namespace {

// Drives a real controller and server list through their commands and checks what comes out at the
// edges: panel requests, host callbacks, bridge records, log lines and stored settings. The base
// fixture puts its own settings store, keychain and gateway in the class factory first; start()
// then builds the list and the controller on top, and TearDown undoes this in reverse. Tests of
// the file panels pump the main run loop until the result arrives. A second fixture adds a
// QApplication and shows the import dialog and the chat window for real, answering the modal
// dialog from a timer.
NSmartPtr<NString> str(const std::string& text)
{
    return NString::stringWithUTF8String(text.c_str());
}

// The query needs a non-const object, hence the cast. A null value and an object that is no string
// both read as "", so a test that must tell a missing value from an empty one has to check the
// pointer as well.
std::string text(const NObject* value)
{
    auto* string = queryInterfaceAs<NString>(const_cast<NObject*>(value));
    return string != nullptr ? string->stdString() : std::string();
}

// An empty list gives an empty array, which is an accepted panel without files and not the same as
// queueing no answer at all.
NSmartPtr<NArray> paths(const std::vector<std::string>& list)
{
    NSmartPtr<NMutableArray> out = NMutableArray::array();
    for (const std::string& each : list)
        out->addObject(str(each));
    return out;
}

// SetUp leaves m_list and m_controller null; a test calls start() itself, so it can put data into
// the storage or choose an account first.
class MainWindowCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The scratch directory goes under HOME when that is set, else under the system's
        // temporary directory. The parent has to exist, because mkdtemp creates only the last part
        // of the path.
        const char* home = std::getenv("HOME");
        fs::path base = home != nullptr ? fs::path(home) : fs::temp_directory_path();
        fs::create_directories(base);
        std::string pattern = (base / "mainwindow-commands-XXXXXX").string();
        // mkdtemp replaces the six X characters in the string itself, so pattern holds the real
        // path from here on.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        // The storage root lies one level below the scratch directory, with the settings file
        // beside it, so TearDown removes both through parent_path().
        m_root = fs::path(pattern) / "root";
        m_store = nMake<NAppSettingsLocalXDG>((fs::path(pattern) / "settings.plist").string());
        NClassFactory::shared()->setSingleton(kNClassFactoryById, NAppSettings::kClassName, m_store);
        m_keychain = nMake<NKeychainMemory>();
        NClassFactory::shared()->setSingleton(kNClassFactoryById, NKeychain::kClassName, m_keychain);
        m_gateway = ZVGSConnection::create();
        NClassFactory::shared()->setSingleton(kNClassFactoryById, ZVGSConnection::kClassName, m_gateway);
        // Kept in a member because seedLocalComputer() has to use the same names under the same
        // root as the list, or the list would not find the seeded computer.
        m_names.items = NSTR("servers");
        m_names.thumbnails = NSTR("screenshots");
        m_names.legacyKeys = NSTR("sshKeys");
        m_names.device = NSTR("deviceSettings");
        // The script's answers and recorded runs are shared by all tests in the process. They are
        // cleared here and in TearDown, so that counts such as runs().size() == 1 start from zero.
        NOpenSavePanelScript::install();
        NOpenSavePanelScript::clear();
        NLogger::shared()->setMemoryOutput(2000);
    }

    void TearDown() override
    {
        // The controller goes before the list it was built on, and both go before the singletons
        // are withdrawn. The null checks cover a test that ended before start() had made them.
        if (m_controller != nullptr)
            m_controller->destroy();
        if (m_list != nullptr)
            m_list->stop();
        m_controller = nullptr;
        m_list = nullptr;
        NOpenSavePanelScript::clear();
        NLogger::shared()->setMemoryOutput(0);
        NClassFactory::shared()->setSingleton(kNClassFactoryById, ZVGSConnection::kClassName, nullptr);
        NClassFactory::shared()->setSingleton(kNClassFactoryById, NKeychain::kClassName, nullptr);
        NClassFactory::shared()->setSingleton(kNClassFactoryById, NAppSettings::kClassName, nullptr);
        // The overload with an error code keeps a failed removal from throwing out of TearDown.
        std::error_code ignored;
        fs::remove_all(m_root.parent_path(), ignored);
    }

    // The list on the local storage, or signed in to an account (its own storage, the local one legacy).
    void start(const char* account = nullptr)
    {
        // The account's entry is written before the list is created, because the list has to find
        // it in the keychain when it starts. Without an account the keychain stays empty and the
        // list opens on the local storage.
        if (account != nullptr) {
            NSmartPtr<NMutableDictionary> item = NMutableDictionary::dictionary();
            item->setObject(NSTR("ACCESS"), NSTR("gsAccessToken"));
            item->setObject(str(account), NSTR("gsCloudUserID"));
            ASSERT_EQ(m_keychain->setDataForAccount(NPropertyListWriter::binaryData(item), NSTR("gsauth")), 0);
        }
        m_list = nMake<ZVServerList>();
        m_list->init(str(m_root.string()), m_names, nullptr, nullptr, NSTR("test"), NSTR("zv-l"), NSTR("1.0"));
        // A loopback address, so the tests do not depend on an outside server.
        m_list->setCloudServerURL(NSTR("http://127.0.0.1:9/"));
        m_list->start();
        m_controller = nMake<ZVMainWindowControllerCore>(m_list.get());
        // The path is recorded before it is judged, so m_imported holds refused files too. A path
        // containing "broken" gives null, which is how the host reports a file it could not
        // import.
        m_host.importFile = [this](const NString* path) -> NSmartPtr<RFBServerSettings> {
            m_imported.push_back(text(path));
            if (text(path).find("broken") != std::string::npos)
                return nullptr;
            return RFBServerSettings::createForConnectionType(
                NSTR("connectionTypeVNC"), NSTR("imported"), NSTR("127.0.0.1"), m_keychain);
        };
        m_host.startRecordingPlayer = [this](const NString* path) { m_played.push_back(text(path)); };
        // Both tokens go into one string with a space between, so the pair A and R is compared as
        // "A R".
        m_host.setGatewayTokens = [this](const NString* access, const NString* refresh) {
            m_tokens.push_back(text(access) + " " + text(refresh));
        };
        m_host.beginWebLogin = [this] { ++m_webLogins; };
        m_controller->setHost(m_host);
        // The factory hands out the fixture's own bridge, so what the controller sends to its
        // window can be read from m_bridge. Host and factory are both in place before
        // initialize().
        m_controller->setBridgeFactory([this](ZVMainWindowControllerCore*) { return m_bridge; });
        m_controller->initialize();
    }

    // A computer in the local storage, before the list starts.
    void seedLocalComputer()
    {
        ZVServerStorageNames names = m_names;
        // A storage object of the test's own writes to the same root and is dropped on return. The
        // computer therefore reaches the list only through the files, as data left by an earlier
        // local use would.
        auto local = nMake<ZVServerStorage>();
        ASSERT_EQ(local->initWithFolder(str(m_root.string()), names, m_keychain, nullptr), 0);
        local->connectFileStorage(0, false);
        NSmartPtr<RFBServerSettings> computer = RFBServerSettings::createForConnectionType(
            NSTR("connectionTypeVNC"), NSTR("legacy"), NSTR("127.0.0.1"), m_keychain);
        computer->generateServerUid();
        NSmartPtr<NMutableArray> servers = NMutableArray::array();
        local->saveServer(servers, computer);
    }

    // Runs the main loop in slices of 10 ms for at most 10 seconds, so that work posted to it can
    // finish. The condition is tested before the first slice, so one that already holds returns at
    // once, and again at the end, so a result from the last slice still counts.
    bool runUntil(const std::function<bool()>& condition)
    {
        const double deadline = NMonotonicSeconds() + 10;
        while (!condition() && NMonotonicSeconds() < deadline)
            NMainThreadLoop::mainRunLoop()->runForInterval(0.01);
        return condition();
    }

    // Looks for a part of a line, so prefixes added by the logger do not matter. A match tells
    // nothing about when the line was written; it may come from an earlier step of the same test.
    bool logged(const std::string& line) const
    {
        NSmartPtr<NArray> lines = NLogger::shared()->memoryLines();
        for (uint64_t i = 0; lines != nullptr && i < lines->count(); ++i)
            if (text(lines->rawObjectAtIndex(i)).find(line) != std::string::npos)
                return true;
        return false;
    }

    // Joins message, informative text and first button of the newest alert, as in "Cloud Login |
    // Server error: 7 | OK". Further buttons do not show up in the result.
    std::string lastAlert() const
    {
        if (m_bridge->alerts.empty())
            return "(none)";
        const ZVMainWindowAlert& alert = m_bridge->alerts.back();
        return alert.message + " | " + alert.informative + " | " + (alert.buttons.empty() ? "" : alert.buttons[0]);
    }

    fs::path m_root;
    ZVServerStorageNames m_names;
    NSmartPtr<NAppSettings> m_store;
    NSmartPtr<NKeychainMemory> m_keychain;
    NSmartPtr<ZVGSConnection> m_gateway;
    NSmartPtr<ZVServerList> m_list;
    NSmartPtr<ZVMainWindowControllerCore> m_controller;
    // Made with the fixture and not in start(), so the pointer is valid in lastAlert() even before
    // the controller exists.
    NSmartPtr<MainWindowAlertBridge> m_bridge = nMake<MainWindowAlertBridge>();
    ZVMainWindowHost m_host;
    std::vector<std::string> m_imported, m_played, m_tokens;
    int m_webLogins = 0;
};

TEST_F(MainWindowCommandsTest, ImportPanelImportsEveryChosenFileAndCountsTheImported)
{
    start();
    // The answer is queued before the command, because the scripted panel takes it when it runs.
    NOpenSavePanelScript::queueAnswer(paths({ "/tmp/a.rdp", "/tmp/broken.vncloc", "/tmp/c.rdp" }));
    m_controller->importFiles();
    // The host is called for refused files too, so the wait is for three calls although only two
    // files count as imported.
    ASSERT_TRUE(runUntil([this] { return m_imported.size() == 3; }));
    ASSERT_EQ(NOpenSavePanelScript::runs().size(), 1u);
    const auto& run = NOpenSavePanelScript::runs()[0];
    EXPECT_EQ(run.title, "Import RDP or VNCLOC files");
    EXPECT_EQ(run.extensions, (std::vector<std::string> { "RDP", "VNCLOC" }));
    EXPECT_TRUE(run.multipleSelection);
    EXPECT_FALSE(run.chooseDirectories);
    EXPECT_TRUE(run.asSheet);
    EXPECT_TRUE(run.options.showHiddenFiles.value_or(false));
    EXPECT_FALSE(run.initialDirectory.empty());
    EXPECT_EQ(run.initialDirectory.back(), '/');
    EXPECT_TRUE(logged("imported 2 servers.")) << "the file the dispatcher refused is not counted";
    // A cancelled panel imports nothing.
    m_imported.clear();
    // Nothing is queued this time, which the scripted panel treats as a cancel. The run is still
    // recorded, so the count of 2 shows that the command got as far as the panel.
    m_controller->importFiles();
    ASSERT_TRUE(runUntil([] { return NOpenSavePanelScript::runs().size() == 2; }));
    EXPECT_TRUE(m_imported.empty());
}

TEST_F(MainWindowCommandsTest, RecordingPanelPlaysExactlyOneChosenFile)
{
    start();
    // chosen is the panel's answer, and cancelled leaves the queue without one. Two chosen files
    // play nothing, not even the first, and an accepted panel without files ends like a cancelled
    // one.
    struct Case {
        std::vector<std::string> chosen;
        bool cancelled;
        size_t played;
    };
    const Case cases[] = {
        { { "/tmp/one.crec" }, false, 1 },
        { { "/tmp/one.crec", "/tmp/two.crec" }, false, 0 },
        { {}, false, 0 },
        { {}, true, 0 },
    };
    // The script's list of runs grows over the whole loop, so each case waits for its own number;
    // the third case waits for three entries.
    size_t runs = 0;
    for (const Case& each : cases) {
        m_played.clear();
        if (!each.cancelled)
            NOpenSavePanelScript::queueAnswer(paths(each.chosen));
        m_controller->openRecording();
        ++runs;
        ASSERT_TRUE(runUntil([runs] { return NOpenSavePanelScript::runs().size() == runs; }));
        EXPECT_EQ(m_played.size(), each.played) << each.chosen.size() << " chosen";
    }
    const auto& run = NOpenSavePanelScript::runs()[0];
    EXPECT_EQ(run.title, "Open recording file");
    EXPECT_EQ(run.extensions, (std::vector<std::string> { "CREC" }));
    EXPECT_FALSE(run.multipleSelection);
    // The fallbacks are the opposite of what is expected, so an option the command left unset
    // fails the check instead of passing by default.
    EXPECT_FALSE(run.options.showHiddenFiles.value_or(true));
    EXPECT_TRUE(run.options.showAsSheet.value_or(false));
}

TEST_F(MainWindowCommandsTest, LegacyImportReportsItsResultAndStopsTheOffer)
{
    // Seeded before the sign-in: the list then has U1's own storage in use, and the local one with
    // its single computer is the legacy storage to import from.
    seedLocalComputer();
    start("U1");
    ASSERT_TRUE(m_list->needsLocalStorageImport());
    EXPECT_EQ(m_controller->importLegacyStorage(), 0);
    EXPECT_EQ(lastAlert(), "Orbelia Vantoria | Your data was successfully imported! | OK");
    EXPECT_TRUE(m_bridge->alerts.back().refusal) << "one button and no answer";
    EXPECT_TRUE(logged("Imported 1 computers, 0 SSH gateways, 0 RD gateways, 0 common credentials, 0 groups, 0 cloud "
                       "computer settings."));
    EXPECT_TRUE(NAppSettings::boolForKey(m_store, NSTR("doNotShowStorageImportDialog")));
    // Nothing new the second time: the setting is still written.
    m_store->removeObjectForKey(NSTR("doNotShowStorageImportDialog"));
    // The setting had to be removed first, since the first import left it true and the last check
    // would pass without a second write. The result is 0 again: finding nothing new is a success,
    // told apart only by the text.
    EXPECT_EQ(m_controller->importLegacyStorage(), 0);
    EXPECT_EQ(lastAlert(), "Orbelia Vantoria | No new data was found. | OK");
    EXPECT_TRUE(NAppSettings::boolForKey(m_store, NSTR("doNotShowStorageImportDialog")));
}

TEST_F(MainWindowCommandsTest, LegacyImportOnTheLocalStorageFails)
{
    // Without an account the local storage is the one in use, so there is no other storage to
    // import from.
    start();
    EXPECT_LT(m_controller->importLegacyStorage(), 0);
    EXPECT_EQ(lastAlert(), "Orbelia Vantoria | Import failed with error: -1. | OK");
    // hasValue is stricter than reading the bool: even a stored false would fail here. A failed
    // import must leave the setting alone, so that the offer is made again.
    EXPECT_FALSE(m_store->hasValue(NSTR("doNotShowStorageImportDialog")));
}

TEST_F(MainWindowCommandsTest, LoginTokensHaveFiveOutcomes)
{
    start();
    // none posts a null object in place of a dictionary. alert is the expected informative text,
    // or null where the tokens are to be accepted.
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const char*>> parameters;
        bool none;
        const char* alert;
    };
    // The status is judged before the tokens: status 7 without a refresh token gives "Server
    // error: 7", not the complaint about the tokens. The numbers in brackets tell a missing status
    // (1) from a missing token (2).
    const Case cases[] = {
        { "no parameters", {}, true, "Internal error" },
        { "no status", { { "access_token", "A" }, { "refresh_token", "R" } }, false, "Bad server response (1)" },
        { "error status", { { "status", "7" }, { "access_token", "A" } }, false, "Server error: 7" },
        { "only an access token", { { "status", "0" }, { "access_token", "A" } }, false, "Bad server response (2)" },
        { "both tokens", { { "status", "0" }, { "access_token", "A" }, { "refresh_token", "R" } }, false, nullptr },
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        m_bridge->alerts.clear();
        m_tokens.clear();
        NSmartPtr<NMutableDictionary> parameters = NMutableDictionary::dictionary();
        for (const auto& [key, value] : each.parameters)
            parameters->setObject(str(value), str(key));
        // As the delegate posts it: the dictionary is the notification's object.
        NNotificationCenter::defaultCenter()->postNotification(
            NSTR("gsauthTokens"), each.none ? nullptr : parameters.get(), nullptr);
        // The run loop is not pumped after the post, so the controller has to handle the
        // notification before postNotification returns.
        if (each.alert == nullptr) {
            EXPECT_TRUE(m_bridge->alerts.empty()) << lastAlert();
            EXPECT_EQ(m_tokens, (std::vector<std::string> { "A R" }));
        } else {
            EXPECT_EQ(lastAlert(), std::string("Cloud Login | ") + each.alert + " | OK");
            EXPECT_TRUE(m_tokens.empty()) << "the gateway's tokens stay as they were";
        }
    }
    // A number for the status is read as well.
    NSmartPtr<NMutableDictionary> numeric = NMutableDictionary::dictionary();
    numeric->setObject(NNumber::numberWithInt(3), NSTR("status"));
    // Called directly, without the notification centre. A number object has to produce the same
    // text as the string would.
    m_controller->onAuthTokens(numeric);
    EXPECT_EQ(lastAlert(), "Cloud Login | Server error: 3 | OK");
}

TEST_F(MainWindowCommandsTest, WebPagesCarryThemeAndLanguage)
{
    start();
    // dark has three states: 1 is dark, 0 is light, and a negative value means that the theme is
    // not known.
    struct Case {
        int dark;
        const char* params;
    };
    for (const Case& each : { Case { 1, "dark" }, Case { 0, "light" }, Case { -1, "" } }) {
        // A copy of the fixture's host, so that replacing two callbacks leaves the others in
        // place.
        ZVMainWindowHost host = m_host;
        host.darkTheme = [&each] { return each.dark; };
        host.preferredLanguage = [] { return NSmartPtr<NString>(NSTR("de")); };
        m_controller->setHost(host);
        NSmartPtr<NDictionary> parameters = m_controller->webPageParameters();
        EXPECT_EQ(text(parameters->objectForKey(NSTR("params"))), each.params);
        // text() returns "" for a missing key as well as for an empty value, so the pointer is
        // compared too: with -1 the key has to be absent.
        EXPECT_EQ(parameters->objectForKey(NSTR("params")) == nullptr, each.dark < 0);
        EXPECT_EQ(text(parameters->objectForKey(NSTR("lang"))), "de");
    }
}

TEST_F(MainWindowCommandsTest, CloudLoginWithoutAnAddressSaysSoAndStillShowsThePane)
{
    start();
    m_controller->cloudLogin();
    // Which branch applies depends on whether a login address is available in this setup. The pane
    // is shown in both, so the bridge has one record either way; only with an address does the
    // host's web login begin.
    if (m_controller->cloudLoginUrl() == nullptr) {
        EXPECT_EQ(lastAlert(), "Cloud Login | Server Error: Bad WebAuth URL | OK");
        EXPECT_EQ(m_bridge->calls, (std::vector<std::string> { "cloud pane (none)" }));
        EXPECT_EQ(m_webLogins, 0);
    } else {
        EXPECT_EQ(m_webLogins, 1) << "a login with a page waits for its tokens";
        ASSERT_EQ(m_bridge->calls.size(), 1u);
        // Searching backwards from position 0 can match only at the start, so this tests the
        // beginning of the string.
        EXPECT_EQ(m_bridge->calls[0].rfind("cloud pane http", 0), 0u) << m_bridge->calls[0];
    }
}

TEST_F(MainWindowCommandsTest, ChatAndHubCommandsReachTheWindow)
{
    start();
    m_controller->showChatWindow();
    m_controller->showFirstUnreadChat();
    m_controller->openChat(NSTR("M1"));
    m_controller->openHubPage(NSTR("M1"), NSTR("manage/actions"));
    // Comparing the whole list covers the arguments, the order and the absence of further calls at
    // once.
    EXPECT_EQ(m_bridge->calls,
        (std::vector<std::string> { "chat", "first unread chat", "chat M1", "hub M1 manage/actions" }));
    EXPECT_TRUE(logged("showing chat for machineUID: M1."));
}

} // namespace

// ---- the legacy storage import dialog

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>

#include "app/actions/ZVActionsServices.h"
#include "app/mainwindow/ZVStorageDialogController.h"
#include "app/mainwindow/qt/ZVMainWindow.h"
#include "app/mainwindow/qt/ZVMainWindowBridge.h"
#include "app/mainwindow/qt/ZVMainWindowControllerQt.h"
#include "app/mainwindow/qt/ZVStorageDialog.h"
#include "app/shell/ZVTrayMenuController.h"
#include "features/chat/qt/ZVChatWindowQt.h"
#include "serverlist/list/ZVNetScannerInet.h"
#include "ui-platform/CvMainLoopQt.h"

namespace {

// Adds to the base fixture what the real windows need: a QApplication for the whole suite, a
// commands singleton that records calls, and the controller of the import dialog.
class StorageDialogTest : public MainWindowCommandsTest {
public:
    // Qt keeps referring to argc and argv, so they are static and outlive the application. Only
    // one QApplication may exist at a time, which is why the suite shares it and the tests do not
    // make their own.
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "zevolan-test";
        static char* argv[] = { name, nullptr };
        s_application = std::make_unique<QApplication>(argc, argv);
        ZVStorageDialogUseWindow();
    }
    // MainWindowBridgeTest is another name for this class, so setup and teardown run for each of
    // the two suites. The application has to be gone before the next one is made.
    static void TearDownTestSuite() { s_application.reset(); }

protected:
    void SetUp() override
    {
        MainWindowCommandsTest::SetUp();
        m_commands = nMake<ZVHeadlessMainWindowCommands>();
        NClassFactory::shared()->setSingleton(kNClassFactoryById, ZVMainWindowCommands::kClassName, m_commands);
        m_dialogs = nMake<ZVStorageDialogController>();
    }
    void TearDown() override
    {
        // The dialog controller was given the server list, so it is released before the base class
        // stops and drops that list.
        m_dialogs = nullptr;
        NClassFactory::shared()->setSingleton(kNClassFactoryById, ZVMainWindowCommands::kClassName, nullptr);
        MainWindowCommandsTest::TearDown();
    }

    // Hidden dialogs do not count, so null means that none is on the screen, not that none exists.
    static ZVStorageDialogWindowController* shownDialog()
    {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<ZVStorageDialogWindowController*>(widget); dialog && dialog->isVisible())
                return dialog;
        return nullptr;
    }

    // Runs showIfNeeded while the answer is given inside the dialog's modal session; the dialog seen, if any.
    bool ask(const std::function<void(ZVStorageDialogWindowController*)>& answer, bool* shown = nullptr)
    {
        // showIfNeeded() does not return while the dialog is modal, so the answer has to come from
        // inside its event loop. The timer is started before the call, ticks every 10 ms in that
        // loop and acts once the dialog is visible. If no dialog comes up, seen stays false.
        bool seen = false;
        QTimer timer;
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            if (ZVStorageDialogWindowController* dialog = shownDialog()) {
                // Stopped before the answer is given, because the answer may itself process events
                // and another tick would then answer twice.
                timer.stop();
                seen = true;
                answer(dialog);
            }
        });
        timer.start();
        m_dialogs->setServerList(m_list);
        const bool done = m_dialogs->showIfNeeded();
        if (shown != nullptr)
            *shown = seen;
        return done;
    }

    NSmartPtr<ZVHeadlessMainWindowCommands> m_commands;
    NSmartPtr<ZVStorageDialogController> m_dialogs;

private:
    static inline std::unique_ptr<QApplication> s_application;
};

TEST_F(StorageDialogTest, AnswersWithoutADialogWhenSuppressedOrEmpty)
{
    start("U1");
    // Starts as true, so the false checked below must have been written by ask().
    bool shown = true;
    EXPECT_FALSE(ask([](auto*) {}, &shown)) << "nothing in the legacy storage: ask again later";
    EXPECT_FALSE(shown);
    // The setting is stored before the computer is added. There is now something to import, so the
    // true result comes from the suppression and not from an empty storage.
    NAppSettings::setBool(m_store, NSTR("doNotShowStorageImportDialog"), true);
    seedLocalComputer();
    EXPECT_TRUE(ask([](auto*) {}, &shown));
    EXPECT_FALSE(shown);
}

TEST_F(StorageDialogTest, EachWayOutEndsTheModalSession)
{
    seedLocalComputer();
    start("U1");
    // suppressed is the expected value of the do-not-show setting afterwards, and imported tells
    // whether the import command must have been passed on.
    struct Case {
        const char* what;
        std::function<void(ZVStorageDialogWindowController*)> answer;
        bool suppressed;
        bool imported;
    };
    // Import leaves the setting false here, because the headless commands only record the call; it
    // is the controller's own importLegacyStorage() that writes it. The template keyword is needed
    // since the type of d depends on the lambda's auto parameter.
    const Case cases[] = {
        { "Close", [](auto* d) { d->template findChild<QPushButton*>("m_closeButton")->click(); }, false, false },
        { "the window's close box", [](auto* d) { d->close(); }, false, false },
        { "Don't show again", [](auto* d) { d->template findChild<QCheckBox*>("m_dontAskAgainButton")->click(); }, true,
            false },
        { "Import", [](auto* d) { d->template findChild<QPushButton*>("m_importButton")->click(); }, false, true },
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        // "Don't show again" leaves the setting true, which would keep the dialog of the Import
        // case from appearing.
        m_store->removeObjectForKey(NSTR("doNotShowStorageImportDialog"));
        m_commands->calls.clear();
        bool shown = false;
        EXPECT_TRUE(ask(
            [&](ZVStorageDialogWindowController* dialog) {
                EXPECT_EQ(dialog->windowTitle(), "Import");
                EXPECT_TRUE(
                    dialog->findChild<QLabel*>("m_hintView")->text().startsWith("Orbelia Vantoria uses separate"));
                // A second request while the dialog is up does nothing.
                dialog->showDialog();
                each.answer(dialog);
            },
            &shown));
        EXPECT_TRUE(shown);
        EXPECT_EQ(shownDialog(), nullptr);
        EXPECT_EQ(NAppSettings::boolForKey(m_store, NSTR("doNotShowStorageImportDialog")), each.suppressed);
        EXPECT_EQ(m_commands->calls,
            each.imported ? std::vector<std::string> { "importLegacyStorage" } : std::vector<std::string> {});
    }
}

// The same headless window platform for the main window's own bridge.
using MainWindowBridgeTest = StorageDialogTest;

TEST_F(MainWindowBridgeTest, ChatCommandsBringTheChatWindowForward)
{
    start();
    // The Qt bridge is made next to the recording one that start() gave the controller, and the
    // test calls it directly.
    auto bridge = nMake<ZVMainWindowBridge>(m_controller.get());
    // The cast in the last return gives both returns the same type, as the deduced return type
    // requires.
    auto shownChat = [] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* chat = qobject_cast<ZVChatWindowQt*>(widget); chat && chat->isVisible())
                return chat;
        return static_cast<ZVChatWindowQt*>(nullptr);
    };
    EXPECT_EQ(shownChat(), nullptr);
    bridge->openChat(NSTR("M1"));
    ZVChatWindowQt* chat = shownChat();
    ASSERT_NE(chat, nullptr);
    // Hidden before each command, so only that command can have made the window visible again.
    chat->hide();
    bridge->showChatWindow();
    EXPECT_EQ(shownChat(), chat) << "one chat window, brought forward again";
    chat->hide();
    bridge->showFirstUnreadChat();
    EXPECT_EQ(shownChat(), chat);
}

// The chat is there from the start, hidden, so that messages notify and count before the user opens it; its
// badge reaches the main window's title and the status item's tool tip.
TEST_F(MainWindowBridgeTest, TheChatWindowIsMadeAtTheStartAndItsBadgeReachesTheMainWindowAndTheStatusItem)
{
    // Stored before the bridge is made, so the first check of the flag does not rest on a default.
    NAppSettings::setBool(m_store, NSTR("isAutoShowingChatWindow"), false);
    start();
    auto bridge = nMake<ZVMainWindowBridge>(m_controller.get());
    ZVChatWindowQt* chat = nullptr;
    // Visibility is not asked for here, since the window is expected to exist while hidden.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<ZVChatWindowQt*>(widget))
            chat = found;
    ASSERT_NE(chat, nullptr);
    EXPECT_FALSE(chat->isVisible());
    EXPECT_EQ(chat->windowTitle(), "Orbelia Vantoria Chat") << "the product's name, not the program's";
    ASSERT_NE(m_list->inetScanner(), nullptr);
    EXPECT_EQ(chat->controller()->chat()->delegate(), static_cast<MZVChatDelegate*>(m_list->inetScanner()))
        << "bound to the account's transport";
    EXPECT_FALSE(chat->controller()->shouldShowWindowOnNewMessage());
    NAppSettings::setBool(m_store, NSTR("isAutoShowingChatWindow"), true);
    bridge->appSettingsChanged();
    EXPECT_TRUE(chat->controller()->shouldShowWindowOnNewMessage()) << "the setting followed when it changes";

    ZVMenubarItemController* item = ZVTrayMenuController::instance()->menubarItem();
    QWidget* mainWindow = bridge->windowController()->window();
    // The label is text and not a number, so "99+" appears as it is. An empty label takes the
    // brackets away too.
    const struct {
        const char* label;
        const char* mainTitle;
        const char* toolTip;
    } cases[] = {
        { "3", "Computer List (3)", "Orbelia Vantoria (3)" },
        { "99+", "Computer List (99+)", "Orbelia Vantoria (99+)" },
        { "", "Computer List", "Orbelia Vantoria" },
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.label);
        chat->setBadgeLabel(each.label, false);
        EXPECT_EQ(mainWindow->windowTitle(), each.mainTitle);
        EXPECT_EQ(item->toolTip(), each.toolTip);
    }
    // A status item shown later takes the badge it missed.
    chat->setBadgeLabel("2", false);
    // The label "2" was set while the status item was hidden, so its tool tip has to come from the
    // label that was kept.
    item->setVisible(true);
    ASSERT_NE(item->statusItem(), nullptr);
    EXPECT_EQ(item->statusItem()->toolTip(), "Orbelia Vantoria (2)");
    item->setVisible(false);
    chat->setBadgeLabel("", false);
    // The tray controller is shared through the factory; dropping it keeps its state out of the
    // tests that follow.
    NClassFactory::shared()->setSingleton(kNClassFactoryById, ZVTrayMenuController::kClassName, nullptr);
}

} // namespace
