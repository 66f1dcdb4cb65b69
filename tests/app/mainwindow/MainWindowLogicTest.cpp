// The main window's logic without the toolkit: the text formatters and the name prompt, the split view's drags,
// the View menu's checks and the settings rules, the removal texts, and the controller's commands over a real
// server list with a recording window bridge.
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "CvShared/core/NClassFactory.h"
#include "app/mainwindow/ZVMainWindowAlerts.h"
#include "app/mainwindow/ZVMainWindowControllerCore.h"
#include "app/mainwindow/ZVMainWindowViewMenu.h"
#include "app/mainwindow/ZVSplitViewModel.h"
#include "app/mainwindow/ZVStringRequesterRules.h"
#include "app/mainwindow/ZVTextFieldFormatters.h"
#include "keychain/NKeychainMemory.h"
#include "serverlist/list/ZVNetScannerStored.h"
#include "serverlist/list/ZVServerList.h"
#include "settings/RFBServerSettings.h"

namespace {

namespace fs = std::filesystem;

// Checks the main window's rules as plain functions and small models, then its controller over a
// real server list in a scratch directory. In the first part tables pair inputs with the expected
// verdict, text or size. In the second a recorder stands in for the window: commands arrive as
// text lines and alerts together with their answer callback, and a test continues a command by
// calling that callback with a button's index. Settings editors are replaced in the same way
// through a registered class, and a test finishes them through their delegate.
NSmartPtr<NString> str(const std::string& text)
{
    return NString::stringWithStdString(text);
}

// Null reads as "(null)" and not as an empty string, so a missing value stays visible in
// comparisons and in the recorded calls.
std::string text(const NString* value)
{
    return value != nullptr ? value->stdString() : "(null)";
}

NSmartPtr<NMutableArray> strings(const std::vector<std::string>& items)
{
    NSmartPtr<NMutableArray> out = NMutableArray::array();
    for (const std::string& item : items)
        out->addObject(str(item));
    return out;
}

TEST(MainWindowFormatters, PortFieldAcceptsOnlyPortsWithoutLeadingZero)
{
    // The text is judged while it is being typed, so the empty field has to pass. Otherwise only
    // digits from 1 to 65535 are accepted, and the ban on a leading zero refuses "0" as well as
    // "05900".
    const struct {
        const char* text;
        bool accepted;
    } cases[] = { { "", true }, { "1", true }, { "65535", true }, { "5900", true }, { "0", false }, { "05900", false },
        { "65536", false }, { "99999", false }, { "5900a", false }, { "-1", false }, { " 80", false },
        { "1000000", false } };
    for (const auto& c : cases)
        EXPECT_EQ(ZVTextFieldPortFormatter::isPartialStringValid(str(c.text)), c.accepted) << c.text;
}

TEST(MainWindowFormatters, NumberFieldKeepsItsMaximumAndDigitCountButNoLowerBound)
{
    ZVTextFieldNumberFormatter number;
    number.setMaximum(100);
    number.setMaximumIntegerDigits(3);
    // 101 has an allowed number of digits but exceeds the maximum. -5 passes because no minimum
    // exists, while a lone minus sign is not a number yet. The twenty nines do not fit a 64-bit
    // integer and must be refused, not wrapped into the range.
    const struct {
        const char* text;
        bool accepted;
    } cases[] = { { "", true }, { "100", true }, { "7", true }, { "-5", true }, { "101", false }, { "1000", false },
        { "12a", false }, { "a", false }, { "-", false }, { "99999999999999999999", false } };
    for (const auto& c : cases)
        EXPECT_EQ(number.isPartialStringValid(str(c.text)), c.accepted) << c.text;
}

TEST(MainWindowFormatters, LengthLimitCutsTheProposedText)
{
    ZVTextFieldMaxLengthFormatter length;
    length.setMaxLength(255);
    // Written only when the text is too long: it stays null for exactly 255 characters and
    // receives the first 255 of 300.
    NSmartPtr<NString> cut;
    EXPECT_TRUE(length.isPartialStringValid(str(std::string(255, 'x')), &cut));
    EXPECT_EQ(cut, nullptr);
    EXPECT_FALSE(length.isPartialStringValid(str(std::string(300, 'y')), &cut));
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(text(cut), std::string(255, 'y'));
    // Characters, not bytes.
    length.setMaxLength(2);
    // Each of the three letters takes two bytes in UTF-8, so a limit counted in bytes would leave
    // only one of them.
    EXPECT_FALSE(length.isPartialStringValid(str("äöü"), &cut));
    EXPECT_EQ(text(cut), "äö");
}

TEST(MainWindowStringPrompt, NameIsTrimmedNotEmptyAndNotAlreadyUsedInTheSameCase)
{
    // name is the trimmed text and is available even when the value is refused. The comparison
    // comes after trimming, so "  Office  " collides with "Office", and it respects case, so
    // "office" is free.
    const struct {
        const char* text;
        bool ok;
        const char* name;
    } cases[] = { { "   ", false, "" }, { "", false, "" }, { "  Office  ", false, "Office" },
        { "office", true, "office" }, { " Lab\n", true, "Lab" }, { "Home", false, "Home" } };
    ZVStringRequesterRules rules;
    rules.setUnallowedStrings(strings({ "Office", "Home" }));
    for (const auto& c : cases) {
        rules.setText(str(c.text));
        EXPECT_EQ(rules.isValueCorrect(), c.ok) << c.text;
        EXPECT_EQ(text(rules.categoryName()), c.name) << c.text;
    }
}

// ---- split view

struct SplitRecorder {
    ZVSplitViewModel split;
    // One entry for each notification, true for hidden, so the size tells how often the delegate
    // was called.
    std::vector<bool> notified;
    SplitRecorder()
    {
        // The delegate captures this, so a recorder has to stay where it was constructed and must
        // not be copied or moved.
        split.setDelegate([this](bool hidden) { notified.push_back(hidden); });
    }
};

TEST(MainWindowSplitView, DraggingFarLeftCollapsesOnceAndBackRestoresAtTheMinimum)
{
    SplitRecorder r;
    const double width = 1000;
    ASSERT_EQ(r.split.leftWidth(width), 200);
    // The drag starts with the pointer on the divider at 200, so each later pointer position is
    // also the width being asked for.
    r.split.mouseDown(200, r.split.leftWidth(width));
    r.split.mouseDragged(150);
    EXPECT_FALSE(r.split.isLeftViewHidden());
    // The switch lies between 99 and 101: at 150 the pane is still shown, at 99 it collapses, and
    // at 101 it returns with its minimum of 200, not with 101.
    r.split.mouseDragged(99);
    EXPECT_TRUE(r.split.isLeftViewHidden());
    EXPECT_EQ(r.notified, std::vector<bool>({ true }));
    r.split.mouseDragged(50);
    EXPECT_EQ(r.notified.size(), 1u) << "dragging on while collapsed changes nothing";
    r.split.mouseDragged(101);
    EXPECT_FALSE(r.split.isLeftViewHidden());
    EXPECT_EQ(r.split.leftWidth(width), 200);
    EXPECT_EQ(r.notified, std::vector<bool>({ true, false }));
    // Ending the drag narrower than the minimum leaves the minimum as the wanted width.
    r.split.mouseUp(150);
    EXPECT_EQ(r.split.widthConstant(), 200);
    EXPECT_FALSE(r.split.isDragging());
    // mouseUp() ended the drag, so this position, although within the limits, must not change the
    // stored width.
    r.split.mouseDragged(400);
    EXPECT_EQ(r.split.widthConstant(), 200) << "no drag after the button went up";
}

TEST(MainWindowSplitView, DividerIsGrabbedTwoPointsEitherSide)
{
    ZVSplitViewModel split;
    split.setDividerPosition(300);
    // With the divider at 300, the range from 298 to 302 grabs it, both ends included.
    for (double x : { 298.0, 300.0, 302.0 })
        EXPECT_TRUE(split.hitsDivider(x, 1000)) << x;
    for (double x : { 297.0, 303.0 })
        EXPECT_FALSE(split.hitsDivider(x, 1000)) << x;
}

TEST(MainWindowSplitView, DividerPositionRoundsHalfAwayOnlyWhileShownAndLimitsHold)
{
    SplitRecorder r;
    r.split.setLeftViewHidden(true);
    r.split.setLeftViewHidden(true);
    EXPECT_EQ(r.notified.size(), 1u) << "hiding a hidden pane tells nobody";
    // The pane is hidden, so the position is ignored and the constant keeps its 200. The same call
    // takes effect once the pane is shown again.
    r.split.setDividerPosition(250.6);
    EXPECT_EQ(r.split.widthConstant(), 200);
    r.split.setLeftViewHidden(false);
    r.split.setDividerPosition(250.6);
    EXPECT_EQ(r.split.widthConstant(), 251);
    r.split.setDividerPosition(250.5);
    EXPECT_EQ(r.split.widthConstant(), 251);
    // The negative tie shows the direction: away from zero gives -3, where rounding halves upwards
    // would give -2.
    EXPECT_EQ(ZVSplitViewModel::roundedPosition(-2.5), -3);
    // Within 200-600 and leaving the right pane its 600.
    r.split.setDividerPosition(900);
    EXPECT_EQ(r.split.leftWidth(1400), 600);
    // The stored 900 is limited only when the width is worked out. At 1400 the right pane would
    // leave 800, so the maximum of 600 decides; at 1000 it leaves 400, which is the tighter limit.
    EXPECT_EQ(r.split.leftWidth(1000), 400);
    r.split.setDividerPosition(20);
    EXPECT_EQ(r.split.leftWidth(1000), 200);
    // The sum of both minimums, 200 for the left pane and 600 for the right.
    EXPECT_EQ(r.split.minimumWidth(), 800);
}

// ---- View menu and settings

const ZVViewMenuEntry* find(const std::vector<ZVViewMenuEntry>& menu, int32_t tag)
{
    // Goes depth first in menu order. A separator does not match even if it carries the tag. The
    // result points into the given vector and is valid only as long as that menu lives; null means
    // that the tag is absent.
    for (const ZVViewMenuEntry& entry : menu) {
        if (entry.tag == tag && !entry.separator)
            return &entry;
        if (const ZVViewMenuEntry* inner = find(entry.items, tag))
            return inner;
    }
    return nullptr;
}

// Lists the tags in menu order, a parent before its children, so the result can be compared with a
// fixed list.
std::vector<int32_t> checkedTags(const std::vector<ZVViewMenuEntry>& menu)
{
    std::vector<int32_t> out;
    for (const ZVViewMenuEntry& entry : menu) {
        if (entry.checked)
            out.push_back(entry.tag);
        for (int32_t tag : checkedTags(entry.items))
            out.push_back(tag);
    }
    return out;
}

TEST(MainWindowViewMenu, ChecksFollowTheStoredValuesExactly)
{
    ZVViewMenuState state;
    state.viewMode = 2;
    state.sortType = 7;
    state.showOSColumn = false;
    std::vector<ZVViewMenuEntry> menu = ZVMainWindowViewMenu(state);
    // View mode 2 checks 402, and sort type 7 adds nothing. 422 and 423 do not depend on either
    // and stay checked in the second menu too.
    EXPECT_EQ(checkedTags(menu), std::vector<int32_t>({ 402, 422, 423 })) << "a descending sort checks no sort item";
    state.sortType = 3;
    state.viewMode = 0;
    menu = ZVMainWindowViewMenu(state);
    // View mode 0 now checks 413 in place of 402, and the ascending sort type 3 adds 414.
    EXPECT_EQ(checkedTags(menu), std::vector<int32_t>({ 413, 414, 422, 423 }));
    ASSERT_NE(find(menu, 407), nullptr);
    EXPECT_EQ(find(menu, 407)->title, "Hide sidebar");
    EXPECT_EQ(find(menu, 407)->key, "s");
    EXPECT_EQ(find(menu, 407)->modifiers, ZVViewMenuEntry::kCommand | ZVViewMenuEntry::kOption);
    // The sidebar command has two tags, and only one is in the menu at a time: 407 while the
    // sidebar is shown, 406 while it is hidden.
    EXPECT_EQ(find(menu, 406), nullptr);
    state.showScannerList = false;
    // The temporary menu lives until the end of this statement, which is long enough for the entry
    // to be read.
    EXPECT_EQ(find(ZVMainWindowViewMenu(state), 406)->title, "Show sidebar");
}

TEST(MainWindowViewMenu, NoRowsDisablesTheViewModes)
{
    ZVViewMenuState state;
    state.hasRows = false;
    const std::vector<ZVViewMenuEntry> menu = ZVMainWindowViewMenu(state);
    // 413, 401 and 402 are the view modes. The entries checked below them must keep working on an
    // empty list.
    for (int32_t tag : { 413, 401, 402 })
        EXPECT_FALSE(find(menu, tag)->enabled) << tag;
    for (int32_t tag : { 408, 403, 407, 421 })
        EXPECT_TRUE(find(menu, tag)->enabled) << tag;
}

TEST(MainWindowSettings, SortOrderAndWhenToResort)
{
    // Types from 5 on reuse the keys of the types below: 5 gives key 0, 7 gives key 2 and 9 gives
    // key 4. They sort descending only in view mode 0; type 7 in mode 1 and type 9 in mode 2 use
    // the same key ascending.
    const struct {
        int32_t sortType, viewMode;
        uint32_t key;
        bool descending;
    } orders[] = { { 0, 0, 0, false }, { 7, 0, 2, true }, { 7, 1, 2, false }, { 9, 2, 4, false }, { 5, 0, 0, true },
        { 4, 0, 4, false } };
    for (const auto& c : orders) {
        const ZVServerListSortOrder order = ZVServerListSortOrderFor(c.sortType, c.viewMode);
        EXPECT_TRUE(order.valid);
        EXPECT_EQ(order.key, c.key) << c.sortType;
        EXPECT_EQ(order.descending, c.descending) << c.sortType << " in " << c.viewMode;
    }
    // A negative type has no order; callers learn this from valid, not from the key.
    EXPECT_FALSE(ZVServerListSortOrderFor(-3, 0).valid);
    // List to grid does not re-sort; grid to table does; a changed type or the first time always.
    EXPECT_FALSE(ZVMainWindowShouldResort(false, 7, 7, 1, 2));
    // Type 7 is descending only in view mode 0, so entering that mode reverses the order although
    // the type is the same. Between modes 1 and 2 the order is ascending on both sides and nothing
    // has to move.
    EXPECT_TRUE(ZVMainWindowShouldResort(false, 7, 7, 2, 0));
    EXPECT_TRUE(ZVMainWindowShouldResort(false, 3, 7, 1, 1));
    EXPECT_TRUE(ZVMainWindowShouldResort(true, 7, 7, 1, 1));
}

TEST(MainWindowSettings, SidebarFollowsTheSettingOnlyWhenTheyDisagree)
{
    // The first argument marks the first time, the second is the setting and the third tells
    // whether the sidebar is hidden now. The first time applies the setting even if the pane
    // already agrees: (true, true, false) gives Show, where (false, true, false) gives None.
    EXPECT_EQ(ZVMainWindowSidebarChange(true, false, false), ZVSidebarChange::Hide);
    EXPECT_EQ(ZVMainWindowSidebarChange(true, true, false), ZVSidebarChange::Show);
    EXPECT_EQ(ZVMainWindowSidebarChange(false, true, false), ZVSidebarChange::None);
    EXPECT_EQ(ZVMainWindowSidebarChange(false, false, true), ZVSidebarChange::None);
    EXPECT_EQ(ZVMainWindowSidebarChange(false, true, true), ZVSidebarChange::Show);
    EXPECT_EQ(ZVMainWindowSidebarChange(false, false, false), ZVSidebarChange::Hide);
}

TEST(MainWindowSettings, MinimumSizeFollowsThePanesAndNeverDropsBelow800By250)
{
    // The three widths 200, 600 and 200 add up to 1000, which is above the floor of 800. The
    // height of 100 is raised to 250, while the 400 of the second case is kept.
    ZVWindowMinimum minimum = ZVMainWindowMinimumSize(true, 200, 600, 200, 100);
    EXPECT_EQ(minimum.width, 1000);
    EXPECT_EQ(minimum.height, 250);
    minimum = ZVMainWindowMinimumSize(false, 200, 300, 0, 400);
    EXPECT_EQ(minimum.width, 800);
    EXPECT_EQ(minimum.height, 400);
}

// ---- removal texts

TEST(MainWindowAlerts, RemovalTextsForEachCase)
{
    // Shared by the case with cloud computers only and the mixed one, which differ just in what
    // follows the warning.
    const std::string warningSeveral
        = "If you delete these computers, your Orbelia Vantoria account will be removed from their Trusted users "
          "lists. You will not be able to connect to the computers remotely without an access code.";
    // local and cloud are computer names, and connected tells that at least one of them is in use.
    // Up to three names are listed, so five give "A, B, C, ...". A cloud computer turns the
    // question into a warning of style 3, and a mix of both kinds shows counts in place of names.
    // A refusal for several computers names none.
    const struct {
        std::vector<std::string> local, cloud;
        bool connected;
        bool refusal;
        const char* message;
        std::string informative;
        std::vector<std::string> buttons;
        int32_t style;
    } cases[] = {
        { { "A" }, {}, false, false, "Do you want to remove this computer?", "A", { "Remove", "Cancel" }, 2 },
        { { "A", "B", "C" }, {}, false, false, "Do you want to remove these computers?", "A, B, C",
            { "Remove", "Cancel" }, 2 },
        { { "A", "B", "C", "D", "E" }, {}, false, false, "Do you want to remove these computers?", "A, B, C, ...",
            { "Remove", "Cancel" }, 2 },
        { { "A", "B", "C", "D", "E" }, {}, true, true,
            "Failed to remove the computers because one of the selected computers is connected.", "", { "OK" }, 2 },
        { { "A" }, {}, true, true,
            "Failed to remove the computer because it is connected. Disconnect the computer and try again.", "A",
            { "OK" }, 2 },
        { {}, { "M" }, false, false, "WARNING!",
            "If you delete this computer, your Orbelia Vantoria account will be removed from its Trusted users list. "
            "You will not be able to connect to the computer remotely without an access code.\n\nM\n",
            { "Remove from Orbelia Vantoria", "Cancel" }, 3 },
        { {}, { "M", "N" }, false, false, "WARNING!", warningSeveral + "\n\nM, N\n",
            { "Remove from Orbelia Vantoria", "Cancel" }, 3 },
        { { "A", "B" }, { "M" }, false, false, "WARNING!", warningSeveral + "\n\nLocal: 2\nOrbelia Vantoria: 1\n",
            { "Remove", "Cancel" }, 3 },
    };
    for (const auto& c : cases) {
        ZVMainWindowAlert alert;
        ASSERT_TRUE(ZVMainWindowRemovalAlert(c.local, c.cloud, c.connected, "Orbelia Vantoria", alert));
        EXPECT_EQ(alert.refusal, c.refusal) << c.message;
        EXPECT_EQ(alert.message, c.message);
        EXPECT_EQ(alert.informative, c.informative);
        EXPECT_EQ(alert.buttons, c.buttons);
        EXPECT_EQ(alert.style, c.style);
    }
    ZVMainWindowAlert none;
    // With both lists empty the function returns false, which tells the caller that there is
    // nothing to show.
    EXPECT_FALSE(ZVMainWindowRemovalAlert({}, {}, false, "Orbelia Vantoria", none));
}

// ---- the controller

class RecordingBridge final : public NObject, public MZVMainWindowBridge {
    N_CLASS_NAME(RecordingBridge)
public:
    N_QUERY_INTERFACE(NObject, MZVMainWindowBridge)

    void activate() override { calls.push_back("activate"); }
    void storeSettings() override { calls.push_back("storeSettings"); }
    NSmartPtr<NString> currentScannerUid() override { return current; }
    void searchServers() override { calls.push_back("searchServers"); }
    void renameScanner() override { calls.push_back("renameScanner"); }
    void refreshScanner() override { calls.push_back("refreshScanner"); }
    void logoutScanner() override { calls.push_back("logoutScanner"); }
    void renameServer() override { calls.push_back("renameServer"); }
    void connectionStateChanged() override { calls.push_back("connectionStateChanged"); }
    void selectServer(const NString* uid) override { calls.push_back("selectServer " + text(uid)); }
    void selectServers(const NArray* uids) override
    {
        calls.push_back("selectServers " + std::to_string(uids->count()));
    }
    NSmartPtr<NArray> selectedServerUids() override { return selected; }
    void selectScanner(ZVNetScanner* scanner) override { calls.push_back("selectScanner " + text(scanner->uid())); }
    void storedScannerListChanged() override { calls.push_back("storedScannerListChanged"); }
    void scannerViewChanged(ZVNetScannerView*) override { calls.push_back("scannerViewChanged"); }
    void cloudMachineListChanged(ZVNetScannerInet*) override { calls.push_back("cloudMachineListChanged"); }
    void storageChanged() override { calls.push_back("storageChanged"); }
    void appSettingsChanged() override { calls.push_back("appSettingsChanged"); }
    // A null scanner is written as "new" and a null list counts as 0, so the line always ends with
    // the number of names the prompt must refuse.
    void promptGroupName(ZVNetScanner* scanner, const NString* name, const NArray* disallowed) override
    {
        calls.push_back("promptGroupName " + std::string(scanner != nullptr ? text(scanner->uid()) : "new") + " "
            + text(name) + " " + std::to_string(disallowed != nullptr ? disallowed->count() : 0));
    }
    // Alert and callback get the same index, so answers[1](0) presses the first button of
    // alerts[1]. The command stays open until a test makes that call, which may be long after
    // showAlert() returned.
    void showAlert(const ZVMainWindowAlert& alert, std::function<void(int32_t)> answer) override
    {
        alerts.push_back(alert);
        answers.push_back(std::move(answer));
    }

    std::vector<std::string> calls;
    std::vector<ZVMainWindowAlert> alerts;
    std::vector<std::function<void(int32_t)>> answers;
    // The tests set these two to decide what the window reports as shown and selected; until then
    // both are null.
    NSmartPtr<NString> current;
    NSmartPtr<NArray> selected;
};

class RecordingEditor;
// Holds the editors in the order in which they were opened. The pointers own nothing, so an editor
// must be kept alive elsewhere while a test uses it, and the fixture empties the list before and
// after each test.
std::vector<RecordingEditor*> gEditors;

class RecordingEditor final : public ZVServerSettingsEditor {
    N_CLASS_NAME(RecordingEditor)
public:
    N_QUERY_INTERFACE(ZVServerSettingsEditor)
    void setUp(ZVCommonSettings* settings, bool isNew) override
    {
        m_settings = settings;
        m_isNew = isNew;
    }
    // No sheet appears. The editor only makes itself known, and the edit stays open until a test
    // calls the delegate with 1 to accept or 0 to cancel.
    void beginSheet(QWidget*) override { gEditors.push_back(this); }
    ZVCommonSettings* settings() const override { return m_settings; }
    bool isNew() const override { return m_isNew; }

private:
    NSmartPtr<ZVCommonSettings> m_settings;
    bool m_isNew = false;
};

// Registered during static initialisation, so the class is in place before the first test runs and
// the controller's editors are created as recorders.
const NClassRegistrar gRecordingEditor(
    RecordingEditor::kClassName, ZVServerSettingsEditor::kClassName, []() -> NObject* { return new RecordingEditor; },
    1);

// SetUp builds the list and the controller but does not initialise the controller. Tests call
// initialize() or activate() themselves, so that the gate before initialisation can be observed.
class MainWindowControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* home = std::getenv("HOME");
        fs::path base = home != nullptr ? fs::path(home) : fs::temp_directory_path();
        fs::create_directories(base);
        std::string pattern = (base / "mainwindow-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_root = fs::path(pattern) / "root";
        m_keychain = nMake<NKeychainMemory>();
        // Installed before the list is created and withdrawn only after the list has stopped.
        NClassFactory::shared()->setSingleton(kNClassFactoryById, NKeychain::kClassName, m_keychain);
        ZVServerStorageNames names;
        names.items = NSTR("servers");
        names.thumbnails = NSTR("screenshots");
        names.legacyKeys = NSTR("sshKeys");
        names.device = NSTR("deviceSettings");
        m_list = nMake<ZVServerList>();
        m_list->init(str(m_root.string()), names, nullptr, nullptr, NSTR("test"), NSTR("zv-l"), NSTR("1.0"));
        m_list->setCloudServerURL(NSTR("http://127.0.0.1:9/"));
        m_list->start();
        m_bridge = nMake<RecordingBridge>();
        m_controller = nMake<ZVMainWindowControllerCore>(m_list.get());
        ZVMainWindowHost host;
        // m_connected is searched anew on each call, so a test can connect or disconnect computers
        // between two commands.
        host.isServerConnected = [this](const NString* uid) {
            for (const std::string& connected : m_connected)
                if (text(uid) == connected)
                    return true;
            return false;
        };
        host.settingsEditorFinished = [this](NObject*, bool proceed) { m_finished.push_back(proceed); };
        host.activationBlocked = [this] { return m_blocked; };
        m_controller->setHost(host);
        m_controller->setBridgeFactory([this](ZVMainWindowControllerCore*) { return m_bridge; });
        gEditors.clear();
    }

    void TearDown() override
    {
        // A test may already have destroyed the controller, as the activation test does, so
        // destroy() has to tolerate a second call.
        m_controller->destroy();
        m_list->stop();
        gEditors.clear();
        NClassFactory::shared()->setSingleton(kNClassFactoryById, NKeychain::kClassName, nullptr);
        std::error_code ignored;
        fs::remove_all(m_root.parent_path(), ignored);
    }

    // Saves directly into the list, without an editor or an alert, and returns the generated uid.
    // groups takes uids as returned by addGroup(), not the groups' names.
    std::string addComputer(const std::string& name, const std::vector<std::string>& groups = {})
    {
        NSmartPtr<RFBServerSettings> settings = RFBServerSettings::createForConnectionType(
            NSTR("connectionTypeVNC"), str(name), NSTR("127.0.0.1"), m_keychain);
        settings->generateServerUid();
        if (!groups.empty())
            settings->setCategories(strings(groups));
        m_list->saveServerAndNotify(settings);
        return text(settings->serverUid());
    }

    std::string addGroup(const std::string& name)
    {
        NSmartPtr<ZVNetScannerStored> group = ZVNetScannerStored::create(nullptr, str(name), m_list);
        m_list->addScanners(NArray::arrayWithObject(group));
        return text(group->uid());
    }

    // A null list counts as zero, so the helper can be used before anything has been stored.
    size_t storedCount() { return m_list->storedServers() != nullptr ? m_list->storedServers()->count() : 0; }

    fs::path m_root;
    NSmartPtr<NKeychainMemory> m_keychain;
    NSmartPtr<ZVServerList> m_list;
    NSmartPtr<RecordingBridge> m_bridge;
    NSmartPtr<ZVMainWindowControllerCore> m_controller;
    std::vector<std::string> m_connected;
    std::vector<bool> m_finished;
    bool m_blocked = false;
};

TEST_F(MainWindowControllerTest, ActivationWaitsForTheGateThenInitialisesOnce)
{
    // While the gate is closed, activate() is lost and not postponed: after it opens, the two
    // later calls account for both recorded activations.
    m_blocked = true;
    m_controller->activate();
    EXPECT_FALSE(m_controller->isInitialized());
    EXPECT_TRUE(m_bridge->calls.empty());
    m_blocked = false;
    m_controller->activate();
    m_controller->activate();
    EXPECT_TRUE(m_controller->isInitialized());
    EXPECT_EQ(m_bridge->calls, std::vector<std::string>({ "activate", "activate" }));
    m_controller->destroy();
    EXPECT_EQ(m_bridge->calls.back(), "storeSettings");
    // After destroy nothing reaches a window.
    m_controller->searchServers();
    m_controller->appSettingsChanged();
    EXPECT_EQ(m_bridge->calls.back(), "storeSettings");
}

TEST_F(MainWindowControllerTest, RemovalIsRefusedWhileAnyIsConnectedAndConfirmedOtherwise)
{
    m_controller->initialize();
    std::vector<std::string> uids;
    for (const char* name : { "A", "B", "C", "D", "E" })
        uids.push_back(addComputer(name));
    const size_t before = storedCount();
    // One connected computer out of five is enough to refuse the whole request; the other four are
    // not removed either.
    m_connected = { uids[4] };
    m_controller->removeServers(strings(uids));
    ASSERT_EQ(m_bridge->alerts.size(), 1u);
    EXPECT_TRUE(m_bridge->alerts[0].refusal);
    EXPECT_EQ(m_bridge->alerts[0].message,
        "Failed to remove the computers because one of the selected computers is connected.");
    EXPECT_EQ(storedCount(), before);

    m_connected.clear();
    // An unknown uid is skipped; the others are listed.
    std::vector<std::string> withUnknown = uids;
    withUnknown.push_back("no-such-computer");
    m_controller->removeServers(strings(withUnknown));
    ASSERT_EQ(m_bridge->alerts.size(), 2u);
    EXPECT_EQ(m_bridge->alerts[1].informative, "A, B, C, ...");
    // The argument is the index of the pressed button: 0 is "Remove" and 1 is "Cancel".
    m_bridge->answers[1](1);
    EXPECT_EQ(storedCount(), before) << "Cancel removes nothing";
    m_controller->removeServers(strings({ uids[0], uids[1] }));
    // The refusal and the cancelled request took the indexes 0 and 1, so this confirmation is the
    // third. Nothing is removed before it is called.
    m_bridge->answers[2](0);
    EXPECT_EQ(storedCount(), before - 2);
    EXPECT_EQ(m_list->storedServerByUid(str(uids[0])), nullptr);

    m_controller->removeServers(strings({ "no-such-computer" }));
    m_controller->removeServers(NArray::emptyArray());
    EXPECT_EQ(m_bridge->alerts.size(), 3u) << "nothing found, nothing shown";
}

TEST_F(MainWindowControllerTest, GroupsNewComputersAndRemovalFromGroup)
{
    m_controller->initialize();
    const std::string group = addGroup("Lab");
    const std::string uid = addComputer("Alpha", { group });
    // New computers go into the shown group.
    m_bridge->current = str(group);
    // The new settings take their group from what the bridge reports as shown at this moment, and
    // they carry the group's uid.
    NSmartPtr<RFBServerSettings> made = m_controller->createServerSettings(NSTR("connectionTypeVNC"));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(text(made->name()), "New computer");
    ASSERT_EQ(made->categories()->count(), 1u);
    EXPECT_EQ(text(made->categories()->objectAtIndex(0).as<NString>()), group);
    // The all-computers scanner is the fallback for an unknown uid: no removal from a group there.
    m_bridge->current = str("unknown");
    m_controller->removeServersFromGroup(strings({ uid }));
    EXPECT_EQ(m_list->storedServerByUid(str(uid))->categories()->count(), 1u);
    m_bridge->current = str(group);
    // The unknown uid is passed over without keeping the known one from leaving the group. The
    // computer itself stays in the list and only loses its category.
    m_controller->removeServersFromGroup(strings({ uid, "no-such-computer" }));
    EXPECT_EQ(m_list->storedServerByUid(str(uid))->categories()->count(), 0u);

    m_controller->addGroup();
    // The parts are "new" for the null scanner, the suggested name "New Group" and 0 refused
    // names.
    EXPECT_EQ(m_bridge->calls.back(), "promptGroupName new New Group 0");
}

TEST_F(MainWindowControllerTest, TheOnlyStoredScannerIsNeverOfferedForRemoval)
{
    m_controller->initialize();
    // No group exists yet, so there is nothing that may be removed and no question is asked.
    m_controller->removeCurrentScanner();
    EXPECT_TRUE(m_bridge->alerts.empty());
    const std::string group = addGroup("Lab");
    m_bridge->current = str(group);
    m_controller->removeCurrentScanner();
    ASSERT_EQ(m_bridge->alerts.size(), 1u);
    EXPECT_EQ(m_bridge->alerts[0].message, "Do you really want to remove this group?");
    EXPECT_EQ(m_bridge->alerts[0].informative, "Lab");
    EXPECT_EQ(m_bridge->alerts[0].style, ZVMainWindowAlert::kWarning);
    // Only the answer with index 0 takes the group out of the list; the alert alone changes
    // nothing.
    m_bridge->answers[0](0);
    EXPECT_EQ(m_list->scannerByUid(str(group)), nullptr);
}

TEST_F(MainWindowControllerTest, ShowServerKeepsTheGroupThatHoldsItElseShowsAllComputers)
{
    m_controller->initialize();
    const std::string group = addGroup("Lab");
    const std::string inGroup = addComputer("Alpha", { group });
    const std::string outside = addComputer("Beta");
    m_bridge->current = str(group);
    m_controller->showServer(str(inGroup));
    EXPECT_EQ(m_bridge->calls.back(), "selectServer " + inGroup);
    // The call before the selection must not be a change of scanner, since the shown group already
    // holds the computer.
    EXPECT_EQ(m_bridge->calls[m_bridge->calls.size() - 2].rfind("selectScanner", 0), std::string::npos);
    m_controller->showServer(str(outside));
    // Beta is not in the shown group, so the view changes to all computers first. The order
    // matters: the computer has to be in the shown list before it can be selected.
    EXPECT_EQ(m_bridge->calls[m_bridge->calls.size() - 2], "selectScanner __allServers__");
    EXPECT_EQ(m_bridge->calls.back(), "selectServer " + outside);
    const size_t before = m_bridge->calls.size();
    // A null uid and an empty array both have to end without a call to the window.
    m_controller->showServer(nullptr);
    m_controller->selectServers(NArray::emptyArray());
    EXPECT_EQ(m_bridge->calls.size(), before);
}

TEST_F(MainWindowControllerTest, EditorResultsSaveShowOrHandTheConnectionBack)
{
    m_controller->initialize();
    m_controller->newServer(NSTR("connectionTypeVNC"));
    ASSERT_EQ(gEditors.size(), 1u);
    EXPECT_TRUE(gEditors[0]->isNew());
    const size_t before = storedCount();
    // Read before the edit is finished; the selection afterwards has to name the same uid, so
    // saving must not assign a new one.
    NSmartPtr<NString> uid = gEditors[0]->settings()->serverUid();
    gEditors[0]->delegate()->settingsEditorDidFinish(gEditors[0], 1);
    EXPECT_EQ(storedCount(), before + 1);
    EXPECT_EQ(m_bridge->calls.back(), "selectServer " + text(uid));

    // Settings never to be saved are neither saved nor selected.
    m_controller->newServer(NSTR("connectionTypeVNC"));
    ASSERT_EQ(gEditors.size(), 2u);
    // The flag is part of the settings themselves, so accepting the editor with 1 is not enough to
    // get them stored.
    gEditors[1]->settings()->setValueForKey(NNumber::numberWithBool(true), NSTR("settings.doNotSaveSettings"));
    const size_t calls = m_bridge->calls.size();
    gEditors[1]->delegate()->settingsEditorDidFinish(gEditors[1], 1);
    EXPECT_EQ(storedCount(), before + 1);
    EXPECT_EQ(m_bridge->calls.size(), calls);

    // Cancelled: nothing.
    m_controller->newServer(NSTR("connectionTypeVNC"));
    gEditors[2]->delegate()->settingsEditorDidFinish(gEditors[2], 0);
    EXPECT_EQ(storedCount(), before + 1);

    // Opened by a connection: its answer goes back to the application controller.
    NSmartPtr<ZVServerSettingsEditor> forConnection = ZVServerSettingsEditor::create();
    // The connection decides where the answer goes: with one set, both results reach the host's
    // settingsEditorFinished, 1 as true and 0 as false.
    forConnection->setConnection(NSTR("a connection"));
    m_controller->settingsEditorDidFinish(forConnection, 1);
    m_controller->settingsEditorDidFinish(forConnection, 0);
    EXPECT_EQ(m_finished, std::vector<bool>({ true, false }));
}

TEST_F(MainWindowControllerTest, DuplicateGetsAFreeNameAndANewUid)
{
    m_controller->initialize();
    const std::string uid = addComputer("Alpha");
    const size_t before = storedCount();
    m_controller->duplicateServer(m_list->storedServerByUid(str(uid)));
    EXPECT_EQ(storedCount(), before + 1);
    bool found = false;
    NSmartPtr<NArray> all = m_list->storedServers();
    for (uint64_t i = 0; i < all->count(); ++i) {
        auto* each = queryInterfaceAs<ZVCommonSettings>(all->rawObjectAtIndex(i));
        // The copy is recognised by a different uid and a name that still begins with "Alpha". It
        // must not be exactly "Alpha", because the original keeps that name.
        if (text(each->serverUid()) != uid && text(each->name()).rfind("Alpha", 0) == 0) {
            found = true;
            EXPECT_NE(text(each->name()), "Alpha");
        }
    }
    EXPECT_TRUE(found);
}

} // namespace
