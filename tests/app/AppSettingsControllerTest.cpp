// The defaults registered at start, the setters that notify, the relay of outside changes, the window bridge and
// the removal message.
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NNull.h"
#include "CvShared/core/NNumber.h"
#include "PreferencesFixture.h"
#include "settings/RFBServerSettings.h"
#include "tests/CvShared/FilesTestSupport.h"

namespace {

// Checks the settings controller against a store: what registerDefaults() writes into an empty or
// partly filled one, how the setters store and notify, how outside changes are passed on, and what
// the window bridge and the removal message produce. The tests on PreferencesFixture share its
// store m_store, the path m_path, the stored contents from stored() and the notification count
// m_changes. The controllers made here are cancelled before their test ends. The removal message
// test needs none of this and runs without the fixture.
struct Expected {
    const char* key;
    uint32_t kind; // an NNumberKind, or kString
    // Holds bools as 1 or 0 next to integers and reals, so one comparison serves all three kinds.
    // String rows leave it at 0 and it is not read for them.
    double number;
    const char* text;
};
// Shares the kind field with the NNumberKind values, so it must differ from each of them;
// otherwise a number row would be compared as text with a null pointer.
constexpr uint32_t kString = 100;

// The 51 keys of an empty store after the first start.
const Expected kExpectedDefaults[] = { { "isShowingIconInDock", kNNumberBool, 1, nullptr },
    { "isShowingServerListAtStart", kNNumberBool, 1, nullptr },
    { "isAutoMergingViewerWindows", kNNumberBool, 1, nullptr }, { "isShowingOSColumn", kNNumberBool, 1, nullptr },
    { "isShowingUsernameColumn", kNNumberBool, 1, nullptr }, { "isShowingProtocolsColumn", kNNumberBool, 1, nullptr },
    { "kZVSettingsKeyDefaultConnectionMode", kNNumberInt32, 1, nullptr }, { "assistMode", kNNumberBool, 1, nullptr },
    { "isDefaultSyncClipboard", kNNumberBool, 1, nullptr }, { "isInputLockIndicatorEnabled", kNNumberBool, 1, nullptr },
    { "isClipboardNotifierEnabled", kNNumberBool, 1, nullptr },
    { "isViewerAutofocusEnabled", kNNumberBool, 1, nullptr }, { "shouldConfirmViewerClose", kNNumberBool, 0, nullptr },
    { "mac.showMainWindowTitle", kNNumberBool, 1, nullptr }, { "mac.serverListMode", kNNumberInt32, 1, nullptr },
    { "mac.showScannerList", kNNumberBool, 1, nullptr }, { "mac.serversSortType", kNNumberInt32, 2, nullptr },
    { "mac.mainWindowWidth", kNNumberInt32, 800, nullptr }, { "mac.mainWindowHeight", kNNumberInt32, 400, nullptr },
    { "mac.mainWindowWasMaximized", kNNumberBool, 0, nullptr },
    { "mac.scannerPanelWidth", kNNumberInt32, 200, nullptr }, { "mac.actionsPanelWidth", kNNumberInt32, 200, nullptr },
    { "pauseViewerOnHide", kNNumberBool, 0, nullptr }, { "magnifyGestureGoesToServer", kNNumberBool, 1, nullptr },
    { "enableAutoreconnect", kNNumberBool, 1, nullptr }, { "enableHEVC", kNNumberBool, 0, nullptr },
    { "viewer.blackBackground", kNNumberBool, 0, nullptr },
    { "multiViewerGridItemWidth", kNNumberDouble, 0.3, nullptr },
    { "multiViewerSlideshowPeriod", kNNumberDouble, 2.0, nullptr },
    { "multiViewerShowServerInfo", kNNumberBool, 1, nullptr },
    { "multiViewerServerTitleType", kNNumberInt32, 0, nullptr },
    { "multiViewerShowUserIcon", kNNumberBool, 1, nullptr }, { "multiViewerImageQuality", kNNumberInt32, 1, nullptr },
    { "multiViewerMoveMouseOnConnect", kNNumberBool, 0, nullptr },
    { "win.skippedUpdateVersion", kNNumberInt32, 0, nullptr }, { "isShowingIconInMenubar", kNNumberBool, 1, nullptr },
    { "disableHWDecoders", kNNumberBool, 0, nullptr }, { "syncMethod", kString, 0, "sync.folder" },
    { "uploadConnInfo", kNNumberBool, 1, nullptr },
    { "kZVSettingsKeySaveCredentialsByDefault", kNNumberBool, 1, nullptr },
    { "isCloudKeychainEnabled", kNNumberBool, 0, nullptr }, { "proxyType", kNNumberInt32, 1, nullptr },
    { "appcastChannel", kString, 0, "standard" }, { "webapi.isEnabled", kNNumberBool, 0, nullptr },
    { "webapi.address", kString, 0, "127.0.0.1" }, { "webapi.port", kNNumberInt32, 8181, nullptr },
    { "isP2PUDPEnabled", kNNumberBool, 1, nullptr }, { "isP2PLocalTCPEnabled", kNNumberBool, 1, nullptr },
    { "viewerAutocloseTimeout", kNNumberInt32, 0, nullptr },
    { "doNotShowStorageImportDialog", kNNumberBool, 0, nullptr },
    { "isAutoShowingChatWindow", kNNumberBool, 1, nullptr } };

NSmartPtr<NString> key(const char* text)
{
    return NString::stringWithUTF8String(text);
}

// A value of another kind gives a marker text instead of a null access, so the comparison fails
// with a readable message and the test goes on.
std::string text(const NObject* object)
{
    auto string = queryInterfaceAs<NString>(object);
    return string != nullptr ? string->stdString() : "<not a string>";
}

using AppSettingsDefaultsTest = PreferencesFixture;

TEST_F(AppSettingsDefaultsTest, EmptyStoreEndsWithTheDefaultsAndNothingElse)
{
    // All of them in one write: the store writes its whole file for each change.
    const std::filesystem::path path(m_path);
    // The counter must exist before registerDefaults() runs, or it would miss the rename. It takes
    // the folder and the file name separately, and one write is expected for all keys together,
    // not one for each.
    RenameCounter writes(path.parent_path().string(), path.filename().string());
    ZVAppSettingsController::registerDefaults();
    EXPECT_EQ(writes.count(), 1);
    auto file = stored();
    ASSERT_TRUE(file);
    // The equal count together with the lookup of each key below shows that there is no extra key:
    // a 52nd one would pass the loop but not this line.
    EXPECT_EQ(file->count(), std::size(kExpectedDefaults));
    // The next test uses the literal 51 as well, so a new default means changing the table and
    // both numbers.
    EXPECT_EQ(std::size(kExpectedDefaults), 51u);
    for (const auto& expected : kExpectedDefaults) {
        SCOPED_TRACE(expected.key);
        auto value = file->objectForKey(key(expected.key));
        ASSERT_TRUE(value);
        if (expected.kind == kString) {
            EXPECT_EQ(text(value), expected.text);
            // A string has no NNumber form, so going on to the number checks would fail the test.
            continue;
        }
        auto number = value.as<NNumber>();
        ASSERT_TRUE(number);
        // The file keeps bools, integers and reals apart; the width of an integer is the reader's choice.
        if (expected.kind == kNNumberBool || expected.kind == kNNumberDouble)
            EXPECT_EQ(number->numberKind(), expected.kind);
        else
            EXPECT_TRUE(number->numberKind() != kNNumberBool && number->numberKind() != kNNumberDouble);
        // 0.3 has no exact binary form; this macro accepts a difference of a few units in the last
        // place, which matters if the value passes through text.
        EXPECT_DOUBLE_EQ(number->doubleValue(), expected.number);
    }
    // Filling in defaults at the start is not a change that observers should hear of.
    EXPECT_EQ(m_changes, 0);
}

// A value present before the start and what it is afterwards.
struct Preset {
    const char* name;
    // Written to a fresh store before the first start, in the order given.
    std::vector<std::pair<const char*, NSmartPtr<NObject>>> before;
    std::vector<std::pair<const char*, NSmartPtr<NObject>>> after; // null: the key is absent
    // How often registerDefaults() runs on the same store. The legacy sync rows show why it
    // matters: the first start removes mac.cloudSyncServers and sets "sync.icloud"; the second
    // finds "sync.icloud" without the legacy key and falls back to "sync.folder". The presence of
    // the legacy key counts here, as its value in these rows is false.
    int starts;
};

// A value that is already present wins over the default, even one of another kind such as "yes"
// for a bool. syncMethod and appcastChannel are the exceptions: the number 3 becomes
// "sync.folder", and "Testing" becomes "standard" because the comparison respects case, while
// "testing" stays.
TEST_F(AppSettingsDefaultsTest, PresentValuesAndTheNormalisedKeys)
{
    // The three helpers name NSmartPtr<NObject> as their return type, so that strings, integers
    // and bools fit the same pair type in Preset.
    auto string = [](const char* value) -> NSmartPtr<NObject> { return NString::stringWithUTF8String(value); };
    auto integer = [](int32_t value) -> NSmartPtr<NObject> { return NNumber::numberWithInt(value); };
    auto boolean = [](bool value) -> NSmartPtr<NObject> { return NNumber::numberWithBool(value); };
    const Preset cases[] = {
        { "port kept", { { "webapi.port", integer(9000) } }, { { "webapi.port", integer(9000) } }, 1 },
        { "true kept", { { "shouldConfirmViewerClose", boolean(true) } },
            { { "shouldConfirmViewerClose", boolean(true) } }, 1 },
        { "other kind kept", { { "isShowingIconInDock", string("yes") } }, { { "isShowingIconInDock", string("yes") } },
            1 },
        { "zvcloud kept", { { "syncMethod", string("sync.zvcloud") } }, { { "syncMethod", string("sync.zvcloud") } },
            1 },
        { "icloud without legacy key", { { "syncMethod", string("sync.icloud") } },
            { { "syncMethod", string("sync.folder") } }, 1 },
        { "sync number", { { "syncMethod", integer(3) } }, { { "syncMethod", string("sync.folder") } }, 1 },
        { "legacy cloud sync", { { "mac.cloudSyncServers", boolean(false) } },
            { { "syncMethod", string("sync.icloud") }, { "mac.cloudSyncServers", nullptr } }, 1 },
        { "legacy cloud sync, next start", { { "mac.cloudSyncServers", boolean(false) } },
            { { "syncMethod", string("sync.folder") }, { "mac.cloudSyncServers", nullptr } }, 2 },
        { "capital Testing", { { "appcastChannel", string("Testing") } }, { { "appcastChannel", string("standard") } },
            1 },
        { "testing kept", { { "appcastChannel", string("testing") } }, { { "appcastChannel", string("testing") } }, 1 },
        { "devel gateway removed", { { "adv.useDevelGS", boolean(true) } }, { { "adv.useDevelGS", nullptr } }, 1 },
    };
    for (const auto& preset : cases) {
        SCOPED_TRACE(preset.name);
        // The old file goes before the new store is made, so that no value of the previous case
        // can be loaded into it.
        std::filesystem::remove(m_path);
        m_store = nMake<NAppSettingsLocalXDG>(m_path);
        // registerDefaults() takes no store as an argument. Replacing the singleton under the
        // NAppSettings class name is what directs it to the store of this case.
        NClassFactory::shared()->setSingleton(kNClassFactoryById, NAppSettings::kClassName, m_store);
        for (const auto& [name, value] : preset.before)
            m_store->setObjectForKey(value, key(name));
        // A further start is a second call on the same store object, not a new store that reads
        // the file again.
        for (int start = 0; start < preset.starts; ++start)
            ZVAppSettingsController::registerDefaults();
        auto file = stored();
        ASSERT_TRUE(file);
        for (const auto& [name, value] : preset.after) {
            auto found = file->objectForKey(key(name));
            // A null value in the row means that the key must be gone. The loop goes on here
            // because there is nothing to compare.
            if (!value) {
                EXPECT_FALSE(found) << name;
                continue;
            }
            ASSERT_TRUE(found) << name;
            EXPECT_TRUE(found->isEqual(value)) << name << ": " << found->description()->stdString();
        }
        // Preset keys either belong to the 51 defaults or are removed at the start, so the total
        // stays 51. The second term adds one if the legacy key is still there; the rows that start
        // with it check its absence on their own.
        EXPECT_EQ(file->count(), 51u + (file->objectForKey(key("mac.cloudSyncServers")) ? 1 : 0));
    }
}

// A recording preferences window.
class FakeWindow final : public NObject, public MZVAppSettingsWindow {
    N_CLASS_NAME(FakeWindow)
public:
    N_QUERY_INTERFACE(NObject, MZVAppSettingsWindow)

    void showWithKeyMapperProfile(NString* profile) override
    {
        // A null profile is recorded as "none", which lets the test see that the bridge passed no
        // profile.
        calls.push_back("show " + (profile != nullptr ? profile->stdString() : std::string("none")));
    }
    void selectSSHTunnelsPane() override { calls.push_back("ssh"); }
    void selectRDGatewaysPane() override { calls.push_back("gateways"); }
    void selectCommonCredsPane() override { calls.push_back("credentials"); }
    void cleanup() override { calls.push_back("cleanup"); }

    // One list for all methods keeps the order between them, which separate counters would lose.
    std::vector<std::string> calls;
};

// An observer that reads the setting back at the moment the notification arrives. The result goes
// through seen, which starts as null, so the test must set it before anything is posted.
struct Reader final : NObject {
    N_CLASS_NAME(Reader)
    N_QUERY_INTERFACE(NObject)
    int32_t* seen = nullptr;
    void read(NNotification* notification)
    {
        // Compares with the shared NNull instance by pointer. The notification names neither a
        // sender nor a changed key, so an observer has to read the settings it cares about itself.
        EXPECT_EQ(notification->object(), NNull::null().get());
        EXPECT_EQ(notification->userInfo(), nullptr);
        *seen = NAppSettings::intForKey(NAppSettings::shared(), NSTR("mac.serverListMode"));
    }
};

using AppSettingsControllerTest = PreferencesFixture;

TEST_F(AppSettingsControllerTest, SettersStoreSynchronizeAndNotifyBeforeReturning)
{
    // These setters need no preferences window, so the bridge gets a null one.
    auto controller = nMake<ZVAppSettingsController>(std::make_unique<ZVAppSettingsWindowBridge>(nullptr));
    // The controller's own observer and the fixture's both run inside the call.
    int32_t seenByObserver = -1;
    // The reader is registered before the setter runs and removed right after it, so it sees the
    // first change and not the bool change further down.
    auto reader = nMake<Reader>();
    reader->seen = &seenByObserver;
    NNotificationCenter::defaultCenter()->addObserver(
        NSelectorMake(reader.get(), &Reader::read), kZVAppSettingsChangedNotification, nullptr);
    controller->setIntAndNotify(NSTR("mac.serverListMode"), 2);
    NNotificationCenter::defaultCenter()->removeObserver(reader.get(), nullptr, nullptr);
    // -1 would mean that the observer had not run by the time the setter returned. Another value
    // than 2 would mean that the notification went out before the new value was in the store.
    EXPECT_EQ(seenByObserver, 2);
    // One call gives one notification; the store's own write must not come back as a second one.
    EXPECT_EQ(m_changes, 1);
    ASSERT_TRUE(stored());
    // Reads the stored contents and not the controller, so the value must have been written out
    // before the setter returned.
    EXPECT_EQ(stored()->intForKey(NSTR("mac.serverListMode")), 2);

    controller->setBoolAndNotify(NSTR("mac.showScannerList"), false);
    EXPECT_EQ(m_changes, 2);
    // Fetches the number object and not just a bool, because an integer 0 would also read as
    // false. The kind check below tells the two apart.
    auto flag = stored()->numberObjectForKey(NSTR("mac.showScannerList"));
    ASSERT_TRUE(flag);
    EXPECT_EQ(flag->numberKind(), kNNumberBool);
    EXPECT_FALSE(flag->boolValue());
    // Ends the controller's relaying, as the next test shows, so that it does not react to
    // notifications meant for later tests.
    controller->cancel();
}

TEST_F(AppSettingsControllerTest, OutsideChangesAreRelayedUntilCancelled)
{
    auto controller = nMake<ZVAppSettingsController>(std::make_unique<ZVAppSettingsWindowBridge>(nullptr));
    auto center = NNotificationCenter::defaultCenter();
    // Posting the store's notification by hand stands in for a change of the file by another
    // process, so the test needs neither a second writer nor a wait. The count is read right
    // after, so the relay must happen inside the post.
    center->postNotification(kNAppSettingsDidChangeExternallyNotification, m_store, nullptr);
    EXPECT_EQ(m_changes, 1);
    controller->cancel();
    // The same post as before cancel(), so the unchanged count can come from nothing but the
    // cancelled relay.
    center->postNotification(kNAppSettingsDidChangeExternallyNotification, m_store, nullptr);
    EXPECT_EQ(m_changes, 1);
}

TEST_F(AppSettingsControllerTest, WindowBridgeShowsThenSelectsThePane)
{
    auto window = nMake<FakeWindow>();
    auto controller = nMake<ZVAppSettingsController>(std::make_unique<ZVAppSettingsWindowBridge>(window));
    controller->showPreferences();
    controller->showSSHTunnels();
    controller->showRDGateways();
    controller->showCommonCredentials();
    controller->cleanup();
    // showPreferences() gives one entry, each of the three pane calls gives two and cleanup()
    // gives one: 1 + 3 * 2 + 1 = 8. "show" comes before the pane's entry, so a pane is selected in
    // a window that has already been shown, and cleanup() does not show the window first.
    const std::vector<std::string> expected
        = { "show none", "show none", "ssh", "show none", "gateways", "show none", "credentials", "cleanup" };
    EXPECT_EQ(window->calls, expected);
    controller->cancel();

    // Without a preferences window every operation is a no-op.
    auto bare = nMake<ZVAppSettingsController>(std::make_unique<ZVAppSettingsWindowBridge>(nullptr));
    // There is nothing to compare here; the test passes if the calls return without touching the
    // null window.
    bare->showSSHTunnels();
    bare->cleanup();
    bare->cancel();
}

TEST(AppSettingsRemovalMessageTest, NamesAtMostThreeComputers)
{
    struct Case {
        // Null means no lead at all, so the message starts with the sentence about computers. A
        // lead is followed by a blank line, "\n\n" in the expected text.
        const char* lead;
        // The number of names picks the wording: none gives "No computers", one gives the singular
        // "This computer currently uses it" and more give the plural. Three names are listed in
        // full; with four the list is A, B, C and then "...", so D is left out.
        std::vector<const char*> names;
        const char* expected;
    } cases[] = {
        { nullptr, {}, "No computers currently use it." },
        { "Remove the tunnel?", {}, "Remove the tunnel?\n\nNo computers currently use it." },
        { "Remove?", { "A" }, "Remove?\n\nThis computer currently uses it:\nA" },
        { nullptr, { "A", "B" }, "These computers currently use it:\nA, B" },
        { "Remove?", { "A", "B", "C" }, "Remove?\n\nThese computers currently use it:\nA, B, C" },
        { "Remove?", { "A", "B", "C", "D" }, "Remove?\n\nThese computers currently use it:\nA, B, C, ..." },
    };
    for (const auto& entry : cases) {
        auto computers = NMutableArray::array();
        // The names must appear in the message in the order in which the computers are added here.
        for (const char* name : entry.names) {
            auto computer = nMake<RFBServerSettings>();
            computer->setName(key(name));
            computers->addObject(computer);
        }
        // A missing lead is passed as a null string and not as an empty one. The call needs no
        // controller object, and it takes the names from the computers in the array.
        auto message = ZVAppSettingsController::removalMessage(entry.lead ? key(entry.lead) : nullptr, computers);
        EXPECT_EQ(message->stdString(), entry.expected);
    }
}

} // namespace
