// The preferences window over recording fakes on Qt's headless platform, with a settings store of its own: the
// panes' display rules, the refresh of every control, which actions announce a change, the pane switch with the
// credentials veto, the Sync pane's flows and the password sheets.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <memory>

#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NNull.h"
#include "CvShared/core/NNumber.h"
#include "PreferencesFixture.h"
#include "PreferencesWindowFakes.h"
#include "app/preferences/ZVKeyMapper.h"
#include "app/preferences/window/ZVAppSettingsPaneRules.h"
#include "app/preferences/window/ZVAppSettingsWindowController.h"
#include "app/preferences/window/ZVPasswordSheets.h"
#include "ui-platform/CvMainLoopQt.h"

namespace rules = ZVAppSettingsPaneRules;

// Checks the preferences window at two levels. The first tests call the pane rules directly with
// tables of inputs and expected texts; the others drive a real window, finding its controls by
// object name. There a change comes in through setStored, which writes the store and posts the
// notification, or through a click, and the results are read from the controls, the store, the
// count of notifications and the recorded calls. Password sheets and alerts are looked up among
// the visible top-level widgets while they are open.
TEST(PreferencesPaneRulesTest, APIStatus)
{
    struct Case {
        bool enabled, running;
        const char* address;
        const char* text;
        const char* url;
    };
    // Disabled wins even while the server runs, and Error stands for enabled but not running. Both
    // leave the url empty, which is how the label knows there is nothing to link to.
    const Case cases[] = {
        { false, true, "127.0.0.1", "Disabled", "" },
        { true, false, "127.0.0.1", "Error", "" },
        { true, true, "127.0.0.1", "http://127.0.0.1:8181", "http://127.0.0.1:8181" },
        { true, true, "::1", "http://[::1]:8181", "http://[::1]:8181" },
        { true, true, "::", "http://[::]:8181", "http://[::]:8181" },
        // Any address with a colon needs brackets, not only those that begin with two.
        { true, true, "fe80::1", "http://[fe80::1]:8181", "http://[fe80::1]:8181" },
        { true, true, "", "http://:8181", "http://:8181" },
    };
    for (const Case& each : cases) {
        auto status = rules::apiStatus(each.enabled, each.running, each.address, 8181);
        EXPECT_EQ(status.text, each.text) << each.address;
        EXPECT_EQ(status.url, each.url) << each.address;
    }
}

TEST(PreferencesPaneRulesTest, CloseWhenIdleThresholds)
{
    // The menu steps are 0, 1, 3, 5, 15, 30, 60 and 120 minutes, and a stored value shows as the
    // highest step it reaches: 14 shows as item 3 (5 minutes), 119 as item 6 (60). Negative values
    // show as item 0.
    const std::pair<int64_t, int> shown[] = { { -5, 0 }, { 0, 0 }, { 1, 1 }, { 2, 1 }, { 3, 2 }, { 4, 2 }, { 5, 3 },
        { 14, 3 }, { 15, 4 }, { 30, 5 }, { 59, 5 }, { 60, 6 }, { 119, 6 }, { 120, 7 }, { 100000, 7 } };
    for (const auto& [minutes, item] : shown)
        EXPECT_EQ(rules::closeWhenIdleItem(minutes), item) << minutes;
    // The way back from item to minutes; an item outside 0 to 7 stores 0. The two ways are not
    // exact inverses: a stored 4 shows as item 2, and choosing item 2 stores 3.
    const std::pair<int, int32_t> stored[]
        = { { -1, 0 }, { 0, 0 }, { 1, 1 }, { 2, 3 }, { 3, 5 }, { 4, 15 }, { 5, 30 }, { 6, 60 }, { 7, 120 }, { 8, 0 } };
    for (const auto& [item, minutes] : stored)
        EXPECT_EQ(rules::closeWhenIdleMinutes(item), minutes) << item;
}

TEST(PreferencesPaneRulesTest, ProxyAndGatewayLines)
{
    EXPECT_STREQ(rules::proxyStatus(2), "Custom SOCKS");
    EXPECT_STREQ(rules::proxyStatus(3), "Custom HTTPS");
    // Types other than 2 and 3, negative ones included, fall back to the system settings line.
    for (int type : { 0, 1, 4, -1 })
        EXPECT_STREQ(rules::proxyStatus(type), "Use system settings") << type;
    const std::string base = "https://gw.example.test";
    EXPECT_STREQ(rules::gatewayStatus(base, base), "Default");
    // Ports 443 and 80 on the default host still count as the default gateway, while another port
    // such as 8443 or another host is custom.
    EXPECT_STREQ(rules::gatewayStatus("https://gw.example.test:443", base), "Default");
    EXPECT_STREQ(rules::gatewayStatus("https://gw.example.test:80", base), "Default");
    EXPECT_STREQ(rules::gatewayStatus("https://gw.example.test:8443", base), "Custom");
    EXPECT_STREQ(rules::gatewayStatus("https://other.example.test", base), "Custom");
}

TEST(PreferencesPaneRulesTest, KeychainStateTable)
{
    struct Case {
        const char* method;
        int state, login;
        const char* text;
        bool enabled, on, busy;
    };
    const char* kEnable = "Enable credentials synchronization between your devices.";
    // The method is looked at first: anything but "sync.zvcloud" is disabled whatever the state.
    // For the cloud, login matters in state 0, where 0 asks the user to log in and 3 offers the
    // switch. Only state 6 is on and only state 2 is busy. An unknown state such as 42 reads like
    // a logged-in state 0.
    const Case cases[] = {
        { "sync.folder", 6, 3, kEnable, false, false, false },
        { "other", 6, 3, kEnable, false, false, false },
        { "sync.zvcloud", 0, 0, "Log in to synchronize credentials between your devices.", false, false, false },
        { "sync.zvcloud", 0, 3, kEnable, true, false, false },
        { "sync.zvcloud", 1, 3, "No cloud connection.", false, false, false },
        { "sync.zvcloud", 2, 3, "Synchronizing...", true, false, true },
        { "sync.zvcloud", 3, 3, "Keychain is uninitialized.", true, false, false },
        { "sync.zvcloud", 4, 3, "Password is not set.", true, false, false },
        { "sync.zvcloud", 5, 3, "Wrong password", true, false, false },
        { "sync.zvcloud", 6, 0, "Credentials synchronized with cloud.", true, true, false },
        { "sync.zvcloud", 7, 3, "You are using an old version. Please upgrade.", true, false, false },
        { "sync.zvcloud", 42, 3, kEnable, true, false, false },
    };
    for (const Case& each : cases) {
        auto view = rules::keychainView(each.method, each.state, each.login);
        EXPECT_STREQ(view.text, each.text) << each.method << " " << each.state;
        EXPECT_EQ(view.enabled, each.enabled) << each.state;
        EXPECT_EQ(view.on, each.on) << each.state;
        EXPECT_EQ(view.busy, each.busy) << each.state;
    }
    // Only the cloud method has a storage kind of its own; the others give 0.
    EXPECT_EQ(rules::storageKindForMethod("sync.zvcloud"), 3);
    EXPECT_EQ(rules::storageKindForMethod("sync.folder"), 0);
    EXPECT_EQ(rules::storageKindForMethod("sync.icloud"), 0);
}

TEST(PreferencesPaneRulesTest, PasswordValidation)
{
    const std::string weak = "Password strength: very weak";
    struct Case {
        bool oldAccepted;
        const char* first;
        const char* second;
        std::string text;
        bool ok;
    };
    // The checks run in a fixed order: the current password, then whether the new ones match, then
    // strength. Two empty new passwords pass, since that is how a master password is removed.
    const Case master[] = {
        // A wrong current password names itself first, even with differing new ones.
        { false, "a", "b", "The current password that you entered is incorrect.", false },
        { true, "a", "b", "The new passwords that you entered do not match.", false },
        { true, "", "", "", true }, // removes the master password
        { true, "a", "a", weak, true },
        { true, "correct horse battery staple", "correct horse battery staple", "Password strength: strong", true },
    };
    for (const Case& each : master) {
        auto check = rules::masterPasswordCheck(each.oldAccepted, each.first, each.second);
        EXPECT_EQ(check.text, each.text) << each.first;
        EXPECT_EQ(check.ok, each.ok) << each.first;
    }
    // The first column plays no part in these rows. Unlike the master password, an empty keychain
    // password is refused, with the strength text as the message, while a weak one is allowed.
    const Case cloud[] = {
        { true, "", "", weak, false },
        { true, "a", "b", "Passwords do not match.", false },
        { true, "a", "a", weak, true },
    };
    for (const Case& each : cloud) {
        auto check = rules::cloudPasswordCheck(each.first, each.second);
        EXPECT_EQ(check.text, each.text) << each.first;
        EXPECT_EQ(check.ok, each.ok) << each.first;
    }
}

namespace {

// Adds a Qt application, recording services and a window built on demand to the settings fixture.
// The application lives as long as the suite, the services and the window as long as one test.
class PreferencesWindowTest : public PreferencesFixture {
public:
    static void SetUpTestSuite()
    {
        // Must come before the application is created, which picks its platform then. The last
        // argument 0 keeps a platform already chosen in the environment.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // QApplication keeps references to argc and argv for its whole life, so they have to
        // outlive this function.
        static int argc = 1;
        static char name[] = "zevolan-test";
        static char* argv[] = { name, nullptr };
        s_application = std::make_unique<QApplication>(argc, argv);
        ASSERT_NE(CvMainLoopQt::attach(), nullptr);
    }
    // Destroys the application here, and not during static destruction when the program ends.
    static void TearDownTestSuite() { s_application.reset(); }

protected:
    void SetUp() override
    {
        // The base puts the fresh store in place first, so the defaults are registered with that
        // store current and before a window reads a setting.
        PreferencesFixture::SetUp();
        ZVAppSettingsController::registerDefaults();
        m_store->synchronize();
    }
    void TearDown() override
    {
        // The window goes while the store and the services it uses are still there; the base takes
        // the store away next.
        m_window.reset();
        PreferencesFixture::TearDown();
    }

    // Built at the first call, so a test can set the services and the store before the window
    // first reads them.
    ZVAppSettingsWindowController* window()
    {
        if (!m_window)
            m_window = std::make_unique<ZVAppSettingsWindowController>(&m_services);
        return m_window.get();
    }
    template <class T> T* control(const char* name)
    {
        T* found = window()->findChild<T*>(name);
        // The message carries the name, since a null pointer alone would not tell which control is
        // missing.
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // Finds the first visible top-level widget of the type, or null. Hidden ones are passed over,
    // so a sheet that was closed earlier in the test is not mistaken for the new one.
    template <class T> T* sheet()
    {
        for (QWidget* each : QApplication::topLevelWidgets()) {
            if (auto* found = qobject_cast<T*>(each); found && found->isVisible())
                return found;
        }
        return nullptr;
    }
    bool storedBool(const char* key) { return NAppSettings::boolForKey(m_store, NString::stringWithUTF8String(key)); }
    // Writes and then announces, as a change made elsewhere in the program would. The notification
    // counts in m_changes as well, so a test takes its starting count after this call.
    void setStored(const char* key, NObject* value)
    {
        m_store->setObjectForKey(value, NString::stringWithUTF8String(key));
        ZVAppSettingsController::postSettingsChanged();
    }

    // Declared before m_window, which holds a pointer to it and is therefore destroyed first.
    RecordingPreferencesServices m_services;
    std::unique_ptr<ZVAppSettingsWindowController> m_window;

private:
    // Qt allows one application object at a time, so the tests of the suite share it.
    static inline std::unique_ptr<QApplication> s_application;
};

} // namespace

TEST_F(PreferencesWindowTest, RefreshShowsEverySwitchFromItsKey)
{
    const std::pair<const char*, const char*> switches[] = {
        { "isShowingIconInMenubar", "m_showIconInMenubarSwitch" },
        { "isAutoShowingChatWindow", "m_autoShowChatSwitch" },
        { "isShowingServerListAtStart", "m_showServerListAtStartSwitch" },
        { "verboseLogs", "m_verboseLogsSwitch" },
        { "kZVSettingsKeySaveCredentialsByDefault", "m_offerSavingCredentialsSwitch" },
        { "isAutoMergingViewerWindows", "m_autoMergeViewerWindowsSwitch" },
        { "shouldConfirmViewerClose", "m_shouldConfirmViewerCloseSwitch" },
        { "isClipboardNotifierEnabled", "m_enableClipboardNotifierSwitch" },
        { "isInputLockIndicatorEnabled", "m_enableKeyboardModeIndicatorSwitch" },
        // Shown from its value too, so the switch does not lie about what is stored.
        { "isDefaultSyncClipboard", "m_defaultAutosyncClipboardSwitch" },
        { "enableAutoreconnect", "m_enableAutoreconnectSwitch" },
        { "enableHEVC", "m_enableHEVCSwitch" },
        { "isP2PUDPEnabled", "m_p2pUDPSwitch" },
        { "isP2PLocalTCPEnabled", "m_p2pLocalTCPSwitch" },
        { "uploadConnInfo", "m_zvCloudKeychainUploadInfoSwitch" },
    };
    // Three values move each switch both ways, whatever its default was; a switch that never
    // follows its key fails in one of the rounds.
    for (bool value : { true, false, true }) {
        for (const auto& [key, name] : switches) {
            setStored(key, NNumber::numberWithBool(value));
            EXPECT_EQ(control<QCheckBox>(name)->isChecked(), value) << key;
        }
    }
    // This switch follows a text and not a flag: it is on for the channel "testing".
    setStored("appcastChannel", NSTR("testing"));
    EXPECT_TRUE(control<QCheckBox>("m_receiveBetaUpdatesSwitch")->isChecked());
    setStored("appcastChannel", NSTR("standard"));
    EXPECT_FALSE(control<QCheckBox>("m_receiveBetaUpdatesSwitch")->isChecked());
}

TEST_F(PreferencesWindowTest, RefreshShowsSelectorsAndStatusLines)
{
    struct Case {
        const char* key;
        NSmartPtr<NObject> value;
        const char* name;
        int item;
    };
    // Values between the steps show the nearest lower item: a timeout of 4 gives item 2, which
    // stands for 3 minutes, 500 gives the last item and -3 the first. Where two rows use the same
    // key, the later one also shows that the selector moves.
    const Case cases[] = {
        { "kZVSettingsKeyDefaultConnectionMode", NNumber::numberWithInt(2), "m_defaultConnectionModeSelector", 2 },
        { "kZVSettingsKeyDefaultConnectionMode", NNumber::numberWithInt(0), "m_defaultConnectionModeSelector", 0 },
        { "pauseViewerOnHide", NNumber::numberWithBool(true), "m_pauseViewerOnHideSelector", 1 },
        { "pauseViewerOnHide", NNumber::numberWithBool(false), "m_pauseViewerOnHideSelector", 0 },
        { "isViewerAutofocusEnabled", NNumber::numberWithBool(true), "m_autofocusSelector", 1 },
        { "isViewerAutofocusEnabled", NNumber::numberWithBool(false), "m_autofocusSelector", 0 },
        { "viewer.blackBackground", NNumber::numberWithBool(true), "m_backgroundColorSelector", 1 },
        { "viewerAutocloseTimeout", NNumber::numberWithInt64(4), "m_closeWhenIdleSelector", 2 },
        { "viewerAutocloseTimeout", NNumber::numberWithInt64(-3), "m_closeWhenIdleSelector", 0 },
        { "viewerAutocloseTimeout", NNumber::numberWithInt64(500), "m_closeWhenIdleSelector", 7 },
    };
    for (const Case& each : cases) {
        setStored(each.key, each.value);
        EXPECT_EQ(control<QComboBox>(each.name)->currentIndex(), each.item) << each.key;
    }
    const std::pair<int, const char*> proxies[]
        = { { 2, "Custom SOCKS" }, { 3, "Custom HTTPS" }, { 1, "Use system settings" } };
    for (const auto& [type, text] : proxies) {
        setStored("proxyType", NNumber::numberWithInt(type));
        EXPECT_EQ(control<QLabel>("m_proxyStatusLabel")->text(), text);
    }
    // The gateway address comes from the services and not from the store, so the label follows
    // only after a notification is posted.
    m_services.baseURL = "https://gateway.zevolan.test:443";
    ZVAppSettingsController::postSettingsChanged();
    EXPECT_EQ(control<QLabel>("m_gsStatusLabel")->text(), "Default");
    m_services.baseURL = "https://own.example.test";
    ZVAppSettingsController::postSettingsChanged();
    EXPECT_EQ(control<QLabel>("m_gsStatusLabel")->text(), "Custom");

    auto* api = control<ZVAppSettingsLinkField>("m_apiStatusLabel");
    EXPECT_EQ(api->text(), "Disabled");
    EXPECT_FALSE(api->isClickable());
    setStored("webapi.isEnabled", NNumber::numberWithBool(true));
    // Enabled now, but apiRunning is still false.
    EXPECT_EQ(api->text(), "Error");
    m_services.apiRunning = true;
    // Setting apiRunning alone tells the window nothing; this write brings the notification that
    // makes it ask again.
    setStored("webapi.address", NSTR("fe80::1"));
    EXPECT_TRUE(api->isClickable());
    // The colon in the address brings the brackets into the link as well. 8181 is the default
    // port, as the test stores none.
    EXPECT_TRUE(api->text().contains("href=\"http://[fe80::1]:8181\"")) << api->text().toStdString();
}

TEST_F(PreferencesWindowTest, ActionsStoreAndNotifyByTheirRules)
{
    struct Case {
        const char* name;
        const char* key;
        bool notifies;
        const char* call; // what the shell is asked to do besides, or null
    };
    // A call ends in a space because its argument is added in the loop. Two switches store their
    // value without a notification: verbose logs and the question before a viewer closes.
    const Case cases[] = {
        { "m_showIconInMenubarSwitch", "isShowingIconInMenubar", true, "setStatusItemShown " },
        { "m_autoShowChatSwitch", "isAutoShowingChatWindow", true, nullptr },
        { "m_showServerListAtStartSwitch", "isShowingServerListAtStart", true, nullptr },
        { "m_verboseLogsSwitch", "verboseLogs", false, "setFileLogLevel " },
        { "m_offerSavingCredentialsSwitch", "kZVSettingsKeySaveCredentialsByDefault", true, nullptr },
        { "m_autoMergeViewerWindowsSwitch", "isAutoMergingViewerWindows", true, "retab " },
        { "m_shouldConfirmViewerCloseSwitch", "shouldConfirmViewerClose", false, nullptr },
        { "m_enableClipboardNotifierSwitch", "isClipboardNotifierEnabled", true, nullptr },
        { "m_enableKeyboardModeIndicatorSwitch", "isInputLockIndicatorEnabled", true, nullptr },
        { "m_defaultAutosyncClipboardSwitch", "isDefaultSyncClipboard", true, nullptr },
        { "m_enableAutoreconnectSwitch", "enableAutoreconnect", true, nullptr },
        { "m_enableHEVCSwitch", "enableHEVC", true, nullptr },
        { "m_p2pUDPSwitch", "isP2PUDPEnabled", true, nullptr },
        { "m_p2pLocalTCPSwitch", "isP2PLocalTCPEnabled", true, nullptr },
        { "m_zvCloudKeychainUploadInfoSwitch", "uploadConnInfo", true, nullptr },
    };
    for (const Case& each : cases) {
        auto* box = control<QCheckBox>(each.name);
        // Defaults differ from switch to switch, so the expected value is the opposite of what the
        // box showed before the click.
        const bool before = box->isChecked();
        const int changes = m_changes;
        m_services.calls.clear();
        box->click();
        // Looks in the file: a registered default or a value held only in memory would not be
        // found there.
        EXPECT_EQ(stored()->objectForKey(NString::stringWithUTF8String(each.key)) != nullptr, true) << each.key;
        EXPECT_EQ(storedBool(each.key), !before) << each.key;
        EXPECT_EQ(m_changes - changes, each.notifies ? 1 : 0) << each.key;
        if (each.call != nullptr) {
            // The log level is 3 when the switch goes on and 2 when it goes off; the other calls
            // get 1 or 0 for the new state.
            const std::string argument
                = each.call == std::string("setFileLogLevel ") ? (before ? "2" : "3") : (before ? "0" : "1");
            EXPECT_TRUE(m_services.called(each.call + argument)) << each.key;
        }
    }

    // The beta switch stores the channel directly and lets the helper apply it, without a notification.
    const int changes = m_changes;
    control<QCheckBox>("m_receiveBetaUpdatesSwitch")->click();
    // Off before the click, so the click selects "testing".
    EXPECT_EQ(NAppSettings::stringForKey(m_store, NSTR("appcastChannel"))->stdString(), "testing");
    EXPECT_TRUE(m_services.called("applyAppcastChannel"));
    EXPECT_EQ(m_changes, changes);
    control<QPushButton>("m_openLogsDirButton")->click();
    EXPECT_TRUE(m_services.called("showLogsFolder"));
}

TEST_F(PreferencesWindowTest, SelectorsStoreTheChosenValue)
{
    struct Case {
        const char* name;
        int item;
        const char* key;
        int64_t value;
    };
    // The value is the meaning of the item and not always its index: for the idle timeout item 4
    // stores 15 and item 7 stores 120. Flags are read back as 1 or 0.
    const Case cases[] = {
        { "m_defaultConnectionModeSelector", 2, "kZVSettingsKeyDefaultConnectionMode", 2 },
        { "m_pauseViewerOnHideSelector", 1, "pauseViewerOnHide", 1 },
        { "m_autofocusSelector", 0, "isViewerAutofocusEnabled", 0 },
        { "m_backgroundColorSelector", 1, "viewer.blackBackground", 1 },
        { "m_closeWhenIdleSelector", 7, "viewerAutocloseTimeout", 120 },
        { "m_closeWhenIdleSelector", 0, "viewerAutocloseTimeout", 0 },
        { "m_closeWhenIdleSelector", 4, "viewerAutocloseTimeout", 15 },
    };
    for (const Case& each : cases) {
        auto* selector = control<QComboBox>(each.name);
        const int changes = m_changes;
        selector->setCurrentIndex(each.item);
        // Setting the index from code does not emit activated, which Qt keeps for a choice by the
        // user, so the test emits it.
        emit selector->activated(each.item);
        EXPECT_EQ(NAppSettings::int64ForKey(m_store, NString::stringWithUTF8String(each.key)), each.value)
            << each.name << " " << each.item;
        // One choice must announce exactly one change, not one for the index and another for the
        // activation.
        EXPECT_EQ(m_changes - changes, 1) << each.name;
    }
}

TEST_F(PreferencesWindowTest, ToolbarSwitchesPanesKeepingTopAndCentre)
{
    int activations = 0;
    std::vector<std::string> profiles;
    // The two hooks stand for the keyboard pane: the first counts its activations, the second
    // notes which profile is asked for and whether it is the current one.
    window()->onKeyboardPaneActivated = [&activations] { ++activations; };
    window()->onKeyboardProfile = [&profiles](NString* profile, bool current) {
        profiles.push_back(profile->stdString() + (current ? " current" : ""));
    };
    window()->showWithKeyMapperProfile(nullptr);
    EXPECT_EQ(window()->currentPane(), window()->pane(ZVAppSettingsWindowController::General));
    EXPECT_EQ(window()->checkedTag(), 0);
    int previousCentre = window()->geometry().center().x();
    const int top = window()->geometry().top();
    // Panes differ in width, so the window is resized at each switch; its top must not move and
    // its centre may be off by one pixel from rounding.
    for (int tag : { 7, 1, 5, 2, 3, 0 }) {
        window()->toolbarItem(tag)->trigger();
        EXPECT_EQ(window()->currentPane(), window()->pane(tag)) << tag;
        EXPECT_EQ(window()->checkedTag(), tag);
        EXPECT_EQ(window()->geometry().top(), top) << tag;
        EXPECT_NEAR(window()->geometry().center().x(), previousCentre, 1) << tag;
        // Each step is measured against the one before, so rounding does not add up over six
        // switches.
        previousCentre = window()->geometry().center().x();
    }
    window()->toolbarItem(ZVAppSettingsWindowController::Keyboard)->trigger();
    // Exactly one: the switches in the loop above must not have activated the keyboard pane.
    EXPECT_EQ(activations, 1);
    window()->showWithKeyMapperProfile(NSTR("winRDP"));
    // The earlier showWithKeyMapperProfile(nullptr) asked for no profile, so this is the only
    // entry.
    EXPECT_EQ(profiles, std::vector<std::string> { "winRDP current" });
    window()->toolbarAction(1);
    // An unknown tag leads to General. The call before it moves to another pane, so that the
    // result is not just the pane that already showed.
    window()->toolbarAction(42);
    EXPECT_EQ(window()->currentPane(), window()->pane(ZVAppSettingsWindowController::General));
    EXPECT_EQ(window()->checkedTag(), 0);
}

TEST_F(PreferencesWindowTest, LeavingCredentialsAsksOnlyTheShownList)
{
    using W = ZVAppSettingsWindowController;
    window()->selectCommonCredsPane();
    // The veto applies only when leaving this pane, so the rest of the test means nothing if it is
    // not showing.
    ASSERT_EQ(window()->currentPane(), window()->pane(W::Credentials));
    // Working copies in two lists; only the shown editor's list is asked.
    m_services.workingCopies[0] = true;
    // List 0 has a copy too, yet only list 2 may be asked, as its editor is the one shown.
    m_services.workingCopies[2] = true;
    m_services.editor = 2;
    m_services.allowStopEdit = false;
    window()->toolbarItem(W::Network)->trigger();
    EXPECT_EQ(m_services.checkedLists, std::vector<int> { 2 });
    // The switch is on hold, not refused for good: the pane stays until the completion gets the
    // user's choice.
    EXPECT_EQ(window()->currentPane(), window()->pane(W::Credentials));
    ASSERT_TRUE(m_services.pendingCompletion);
    // Continue editing: the toolbar shows the pane that stays.
    m_services.pendingCompletion(1000);
    // Clicking the toolbar had already moved its mark to Network, so it must be put back.
    EXPECT_EQ(window()->checkedTag(), int(W::Credentials));
    EXPECT_EQ(window()->currentPane(), window()->pane(W::Credentials));

    // Cleared so that the check after the next click proves a new question and not the old
    // callback.
    m_services.pendingCompletion = nullptr;
    window()->toolbarItem(W::Viewer)->trigger();
    ASSERT_TRUE(m_services.pendingCompletion);
    // Discard: the copy goes and the switch asked for completes.
    m_services.pendingCompletion(1001);
    // Only the copy of the list that was asked about is dropped; list 0 keeps its own.
    EXPECT_TRUE(m_services.called("dropWorkingCopy 2"));
    EXPECT_EQ(window()->currentPane(), window()->pane(W::Viewer));
    EXPECT_EQ(window()->checkedTag(), int(W::Viewer));

    // A copy whose editor is hidden does not hold the switch.
    window()->selectSSHTunnelsPane();
    m_services.checkedLists.clear();
    // Editor 1 has no copy, while list 0 still has one. Leaving would still be refused if a
    // question came, so reaching General shows that none did.
    m_services.editor = 1;
    window()->toolbarItem(W::General)->trigger();
    EXPECT_TRUE(m_services.checkedLists.empty());
    EXPECT_EQ(window()->currentPane(), window()->pane(W::General));
}

TEST_F(PreferencesWindowTest, AfterCleanupNotificationsDoNotReachTheWindow)
{
    auto* box = control<QCheckBox>("m_enableHEVCSwitch");
    EXPECT_FALSE(box->isChecked());
    // Cleanup ends the window's observing but leaves the window and its controls in place, so the
    // box can still be read.
    window()->cleanup();
    setStored("enableHEVC", NNumber::numberWithBool(true));
    // The store now says on; the box keeps its old state because no refresh reached it.
    EXPECT_FALSE(box->isChecked());
}

TEST_F(PreferencesWindowTest, StorageMethodNotifiesBeforeTheServerListSwitches)
{
    // Stays -1 if the server list is never switched, which then fails the comparison below.
    int changesAtSwitch = -1;
    // Takes the count at the very moment of the call; reading it after the click could not show
    // which came first.
    m_services.onCall = [this, &changesAtSwitch](const std::string& line) {
        if (line.rfind("setCloudSyncEnabled", 0) == 0)
            changesAtSwitch = m_changes;
    };
    const int changes = m_changes;
    m_services.loginState = 0;
    control<QRadioButton>("syncMethod.sync.zvcloud")->click();
    EXPECT_EQ(NAppSettings::stringForKey(m_store, NSTR("syncMethod"))->stdString(), "sync.zvcloud");
    EXPECT_TRUE(m_services.called("setCloudSyncEnabled 3"));
    // One more than before the click: the notification had gone out when the list was switched, so
    // its observers ran before the switch.
    EXPECT_EQ(changesAtSwitch, changes + 1);
    EXPECT_TRUE(control<QRadioButton>("syncMethod.sync.zvcloud")->isChecked());
    EXPECT_FALSE(control<QRadioButton>("syncMethod.sync.folder")->isChecked());
    EXPECT_EQ(
        control<QLabel>("m_zvCloudKeychainHint")->text(), "Log in to synchronize credentials between your devices.");
    // Login is 0 and the keychain state is 0, so the user has to log in first.
    EXPECT_FALSE(control<QRadioButton>("m_zvCloudKeychainEnableButton")->isEnabled());

    m_services.keychainState = 2;
    // A keychain change has a notification of its own; the settings notification is not posted
    // here.
    NNotificationCenter::defaultCenter()->postNotification(
        NSTR("NCloudKeychainStateChangedNotification"), NNull::null(), nullptr);
    // While synchronizing, neither choice is marked and disabling is blocked, since the outcome is
    // still open. The keychain can be deleted, but its password cannot be changed.
    EXPECT_FALSE(control<QRadioButton>("m_zvCloudKeychainEnableButton")->isChecked());
    EXPECT_FALSE(control<QRadioButton>("m_zvCloudKeychainDisableButton")->isChecked());
    EXPECT_FALSE(control<QRadioButton>("m_zvCloudKeychainDisableButton")->isEnabled());
    EXPECT_TRUE(control<QPushButton>("m_zvCloudKeychainDeleteButton")->isEnabled());
    EXPECT_FALSE(control<QPushButton>("m_zvCloudKeychainChangePasswordButton")->isEnabled());

    // A method without a button of its own: neither method is marked, and the keychain part falls
    // back to disabled.
    setStored("syncMethod", NSTR("sync.icloud"));
    EXPECT_FALSE(control<QRadioButton>("syncMethod.sync.zvcloud")->isChecked());
    EXPECT_FALSE(control<QRadioButton>("syncMethod.sync.folder")->isChecked());
    EXPECT_FALSE(control<QRadioButton>("m_zvCloudKeychainEnableButton")->isEnabled());
    EXPECT_TRUE(control<QRadioButton>("m_zvCloudKeychainDisableButton")->isChecked());
}

TEST_F(PreferencesWindowTest, FirstKeychainPasswordSucceedsOrStaysOpen)
{
    setStored("syncMethod", NSTR("sync.zvcloud"));
    // State 3, an uninitialized keychain, leads to the sheet that sets a first password with two
    // fields.
    m_services.keychainState = 3;
    // The failing round comes first, so the second also shows that a fresh sheet works after a
    // failure and a cancel.
    for (int32_t result : { -7, 0 }) {
        m_services.keychainResult = result;
        m_services.calls.clear();
        window()->show();
        control<QRadioButton>("m_zvCloudKeychainEnableButton")->click();
        auto* editor = sheet<ZVCloudKeychainPasswordEditor>();
        ASSERT_NE(editor, nullptr);
        EXPECT_FALSE(editor->okButton()->isEnabled());
        editor->findChild<QLineEdit*>("m_password1Field")->setText("s3cret");
        // One letter short, so the fields differ and OK has to stay disabled.
        editor->findChild<QLineEdit*>("m_password2Field")->setText("s3cre");
        EXPECT_EQ(editor->validateLabel()->text(), "Passwords do not match.");
        EXPECT_FALSE(editor->okButton()->isEnabled());
        editor->findChild<QLineEdit*>("m_password2Field")->setText("s3cret");
        ASSERT_TRUE(editor->okButton()->isEnabled());
        // Return in a field does the same as OK.
        QTest::keyClick(editor->findChild<QLineEdit*>("m_password2Field"), Qt::Key_Return);
        // The final 0 says that no existing password is being changed.
        EXPECT_TRUE(m_services.called("setCloudKeychainPassword s3cret 0"));
        if (result != 0) {
            // The failure stays in the sheet and nothing is recorded as enabled.
            EXPECT_TRUE(editor->isVisible());
            EXPECT_EQ(editor->validateLabel()->text(), "Failed to change the password (-7).");
            EXPECT_FALSE(storedBool("isCloudKeychainEnabled"));
            // Escape after a failed attempt also takes the password away again, which is the call
            // with "-"; the flag remains off.
            QTest::keyClick(editor, Qt::Key_Escape);
            EXPECT_FALSE(editor->isVisible());
            EXPECT_TRUE(m_services.called("setCloudKeychainPassword - 0"));
            EXPECT_FALSE(storedBool("isCloudKeychainEnabled"));
        } else {
            EXPECT_FALSE(editor->isVisible());
            // The flag is stored only after the services answered 0.
            EXPECT_TRUE(storedBool("isCloudKeychainEnabled"));
        }
    }
}

TEST_F(PreferencesWindowTest, RequesterTriesThePasswordUntilItOpens)
{
    setStored("syncMethod", NSTR("sync.zvcloud"));
    // State 4, a keychain whose password is not set here, leads to the sheet with one field that
    // asks for the existing password.
    m_services.keychainState = 4;
    window()->show();
    control<QRadioButton>("m_zvCloudKeychainEnableButton")->click();
    auto* requester = sheet<ZVCloudKeychainPasswordRequester>();
    ASSERT_NE(requester, nullptr);
    auto* field = requester->findChild<QLineEdit*>("m_passwordField");
    EXPECT_FALSE(requester->okButton()->isEnabled());
    // With the field empty Return must do nothing, just as OK is disabled.
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(m_services.calls.empty());
    field->setText("guess");
    // The result -16 is the one shown as a wrong password; other failures get the general message.
    m_services.keychainResult = -16;
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(requester->isVisible());
    EXPECT_EQ(requester->validateLabel()->text(), "The password you entered is wrong.");
    // Trying the same wrong password again is pointless, so OK waits for a change to the text.
    EXPECT_FALSE(requester->okButton()->isEnabled());
    // One typed letter hides the message and enables OK again.
    QTest::keyClick(field, Qt::Key_X);
    EXPECT_TRUE(requester->validateLabel()->isHidden());
    EXPECT_TRUE(requester->okButton()->isEnabled());
    m_services.keychainResult = -5;
    requester->okButton()->click();
    EXPECT_EQ(requester->validateLabel()->text(), "An error occurred while validating your password.");
    // A failure of another kind may pass, so OK stays enabled and the same password can be sent
    // again.
    EXPECT_TRUE(requester->okButton()->isEnabled());
    m_services.keychainResult = 0;
    requester->okButton()->click();
    EXPECT_FALSE(requester->isVisible());
    EXPECT_TRUE(storedBool("isCloudKeychainEnabled"));

    // Disabled: the password goes and the flag is stored off, without a notification.
    const int changes = m_changes;
    control<QRadioButton>("m_zvCloudKeychainDisableButton")->click();
    // The successful password stays in calls as well, but the line with "-" can only come from
    // disabling: nothing was cancelled in this test.
    EXPECT_TRUE(m_services.called("setCloudKeychainPassword - 0"));
    EXPECT_FALSE(storedBool("isCloudKeychainEnabled"));
    EXPECT_EQ(m_changes, changes);
}

TEST_F(PreferencesWindowTest, AlertsActOnTheirFirstButtonOnly)
{
    setStored("syncMethod", NSTR("sync.zvcloud"));
    // State 6 is the one in which the keychain is on, so there is something to delete.
    m_services.keychainState = 6;
    m_services.loginState = 3;
    window()->show();
    struct Case {
        const char* button;
        const char* choice;
        const char* call;
    };
    // Each button is tried with the second choice first, which must leave no call behind, and then
    // with the first, which must act.
    const Case cases[] = {
        { "m_resetStoredPasswordsButton", "alert.second", nullptr },
        { "m_resetStoredPasswordsButton", "alert.first", "performAction 10000" },
        { "m_zvCloudKeychainDeleteButton", "alert.second", nullptr },
        { "m_zvCloudKeychainDeleteButton", "alert.first", "deleteCloudKeychain" },
    };
    for (const Case& each : cases) {
        m_services.calls.clear();
        control<QPushButton>(each.button)->click();
        auto* alert = sheet<QMessageBox>();
        ASSERT_NE(alert, nullptr) << each.button;
        alert->findChild<QPushButton*>(each.choice)->click();
        // Lets events queued by the click run before the calls are read and the next alert is
        // looked up.
        QApplication::processEvents();
        if (each.call == nullptr)
            EXPECT_TRUE(m_services.calls.empty()) << each.button;
        else
            EXPECT_TRUE(m_services.called(each.call)) << each.button;
    }
    // The list was cleared at the start of each round, so this call belongs to the last one:
    // deleting the keychain also drops the password held here and turns the flag off.
    EXPECT_TRUE(m_services.called("setCloudKeychainPassword - 0"));
    EXPECT_FALSE(storedBool("isCloudKeychainEnabled"));
}

TEST_F(PreferencesWindowTest, MasterPasswordIsCheckedOnceTypingPauses)
{
    m_services.storedMasterPassword = "old";
    window()->show();
    EXPECT_EQ(control<QLabel>("m_masterPasswordStatusLabel")->text(), "Master password is set.");
    control<QPushButton>("m_changeMasterPasswordButton")->click();
    auto* editor = sheet<ZVMasterPasswordEditor>();
    ASSERT_NE(editor, nullptr);
    auto* old = editor->findChild<QLineEdit*>("m_oldPasswordField");
    EXPECT_TRUE(old->isEnabled());
    // Three letters typed without a pause must not lead to three checks, so none has run yet and
    // OK stays disabled.
    QTest::keyClicks(old, "old");
    EXPECT_EQ(m_services.masterChecks, 0);
    EXPECT_FALSE(editor->okButton()->isEnabled());
    // Waits up to five seconds for the pause to pass. A count of 1 shows that the three letters
    // led to a single check.
    QTRY_COMPARE_WITH_TIMEOUT(m_services.masterChecks, 1, 5000);
    EXPECT_TRUE(editor->okButton()->isEnabled()); // empty new passwords: removal
    // One more letter makes the password wrong, which the second check finds after the next pause.
    QTest::keyClick(old, Qt::Key_X);
    QTRY_COMPARE_WITH_TIMEOUT(m_services.masterChecks, 2, 5000);
    EXPECT_EQ(editor->validateLabel()->text(), "The current password that you entered is incorrect.");
    // Back to "old", which has not been checked again when OK is pressed below.
    QTest::keyClick(old, Qt::Key_Backspace);
    editor->findChild<QLineEdit*>("m_newPassword1Field")->setText("n3w");
    editor->findChild<QLineEdit*>("m_newPassword2Field")->setText("n3w");
    // OK checks a pending current password at once.
    editor->okButton()->setEnabled(true);
    // Called directly instead of waiting for the pause. It must accept the restored password
    // although the last finished check had refused it.
    editor->okAction();
    EXPECT_FALSE(editor->isVisible());
    EXPECT_TRUE(m_services.called("setMasterPassword n3w"));
    // The window follows at once, and the button speaks of changing a password as long as one is
    // stored.
    EXPECT_EQ(control<QPushButton>("m_changeMasterPasswordButton")->text(), "Change master password");
}

TEST_F(PreferencesWindowTest, MasterPasswordSheetWithoutPasswordAndCancel)
{
    window()->show();
    EXPECT_EQ(control<QPushButton>("m_changeMasterPasswordButton")->text(), "Set master password");
    control<QPushButton>("m_changeMasterPasswordButton")->click();
    auto* editor = sheet<ZVMasterPasswordEditor>();
    ASSERT_NE(editor, nullptr);
    // There is no current password to ask for, so its field is disabled.
    EXPECT_FALSE(editor->findChild<QLineEdit*>("m_oldPasswordField")->isEnabled());
    // Two empty new passwords mean removal, and without a stored password there is nothing to
    // remove.
    EXPECT_FALSE(editor->okButton()->isEnabled());
    editor->findChild<QLineEdit*>("m_newPassword1Field")->setText("abc");
    editor->findChild<QLineEdit*>("m_newPassword2Field")->setText("abc");
    EXPECT_TRUE(editor->okButton()->isEnabled());
    // Only the start is compared, as the strength given to "abc" is not the point here.
    EXPECT_TRUE(editor->validateLabel()->text().startsWith("Password strength: "));
    QTest::keyClick(editor->findChild<QLineEdit*>("m_newPassword2Field"), Qt::Key_Escape);
    EXPECT_FALSE(editor->isVisible());
    // Cancelling must leave no trace, although OK was ready to be pressed.
    EXPECT_TRUE(m_services.calls.empty());
}

TEST_F(PreferencesWindowTest, SettingsControllerShowsTheWindowThroughItsBridge)
{
    // Declared before the controller, whose bridge holds a plain pointer to it, and so destroyed
    // after it.
    auto host = nMake<ZVAppSettingsWindowHost>(&m_services);
    auto controller = nMake<ZVAppSettingsController>(std::make_unique<ZVAppSettingsWindowBridge>(host.get()));
    // The host makes no window until it is asked to show one.
    EXPECT_EQ(host->window(), nullptr);
    controller->showPreferences();
    ASSERT_NE(host->window(), nullptr);
    EXPECT_TRUE(host->window()->isVisible());
    EXPECT_EQ(host->window()->currentPane(), host->window()->pane(ZVAppSettingsWindowController::General));
    controller->showCommonCredentials();
    // The second request goes to the window that already exists and only switches its pane.
    EXPECT_EQ(host->window()->currentPane(), host->window()->pane(ZVAppSettingsWindowController::Credentials));
    // The controller is cleaned up before it is cancelled; the host and its window are still there
    // afterwards, so the box can be looked up.
    controller->cleanup();
    controller->cancel();
    // Cleaned up: a change no longer reaches the window.
    auto* box = host->window()->findChild<QCheckBox*>("m_enableHEVCSwitch");
    setStored("enableHEVC", NNumber::numberWithBool(true));
    EXPECT_FALSE(box->isChecked());
}

TEST_F(PreferencesWindowTest, KeyboardPaneShowsAnAskedProfileOnceActivatedAndFollowsChanges)
{
    window()->showWithKeyMapperProfile(NSTR("winRDP"));
    auto* selector = control<QComboBox>("m_keyboardProfileSelector");
    // The first entry is shown: the asked profile is remembered but not applied while the keyboard
    // pane is hidden.
    EXPECT_EQ(selector->currentIndex(), 0) << "asked for while General shows";
    window()->toolbarAction(ZVAppSettingsWindowController::Keyboard);
    // The position of "winRDP" in the list, picked when the pane is activated.
    EXPECT_EQ(selector->currentIndex(), 3);
    // A mode changed elsewhere (a session window) shows up through the settings notification.
    ZVKeyMapper::instance()->setMode(NSTR("winRDP"), 2, true);
    // Mode 2 is the raw one. It was set through the shared key mapper and not through the pane, so
    // the button can only have followed the notification.
    EXPECT_TRUE(control<QRadioButton>("m_keyboardModeRaw")->isChecked());
    // Back to the profile's default mode, Smart, which must also show without touching the pane.
    ZVKeyMapper::instance()->resetProfile(NSTR("winRDP"));
    EXPECT_TRUE(control<QRadioButton>("m_keyboardModeSmart")->isChecked());
}

TEST_F(PreferencesWindowTest, KeyboardPaneKeepsTheWidthItsContentNeeds)
{
    window()->showWithKeyMapperProfile(nullptr);
    window()->toolbarAction(ZVAppSettingsWindowController::Keyboard);
    // Sizes are final only once the pending layout events have run.
    QApplication::processEvents();
    auto* box = window()->findChild<QWidget*>("m_keyboardProfileBox");
    ASSERT_NE(box, nullptr);
    // The framed panes' two columns once squeezed the box to half its width, cutting the longest mode's text.
    EXPECT_GE(box->width(), box->minimumSizeHint().width());
    auto* longest = control<QRadioButton>("m_keyboardModeRaw");
    // The size hint is the width the button needs for its whole text, so a narrower button would
    // cut it.
    EXPECT_GE(longest->width(), longest->sizeHint().width());
    // Being wide enough is only half of it: the right edge, in window coordinates, must also lie
    // within the window.
    EXPECT_LE(box->mapTo(window(), QPoint(box->width(), 0)).x(), window()->width());
}
