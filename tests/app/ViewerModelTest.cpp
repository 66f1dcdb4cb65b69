// The viewer base's actions on a recording session, its timers, pausing, closing and initial size; the actions
// model and the viewer's menus against golden models written by hand.
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "CvShared/core/NDate.h"
#include "CvShared/platform/NAppSettings.h"
#include "CvShared/text/NJSON.h"
#include "CvShared/threads/NTimer.h"
#include "app/sessioncontroller/ZVServerConnection.h"
#include "app/sessionwindow/ZVViewerActionsModel.h"
#include "app/sessionwindow/ZVViewerMenus.h"
#include "app/sessionwindow/ZVWindowlessViewer.h"
#include "tests/app/ViewerFakes.h"

namespace {

using viewerfakes::Calls;
using viewerfakes::RecordingViewer;
using viewerfakes::RecordingViewerSession;

NSmartPtr<NObject> json(const std::string& text)
{
    NSmartPtr<NObject> object = NJSON::objectFromString(NString::stringWithStdString(text));
    EXPECT_TRUE(object != nullptr) << text;
    return object;
}

NSmartPtr<RFBServerSettings> settingsOf(const std::string& text)
{
    return RFBServerSettings::createFromDictionary(json(text).as<NDictionary>(), nullptr, true);
}

constexpr const char kVNC[] = R"({"connectionType": "connectionTypeVNC", "name": "pc", "address": "10.0.0.1"})";
constexpr const char kRDP[] = R"({"connectionType": "connectionTypeRDP", "name": "pc", "address": "10.0.0.1"})";
constexpr const char kZVP[] = R"({"connectionType": "connectionTypeZVP", "name": "pc", "address": "10.0.0.1"})";

// A viewer over a recording session built from SETTINGS and STATE texts.
struct Fixture {
    Fixture(const std::string& settings, const std::string& state = "{}")
    {
        session = nMake<RecordingViewerSession>(calls, settingsOf(settings), json(state).as<NDictionary>());
        viewer = nMake<RecordingViewer>(calls, session);
        viewer->applyState(json(state).as<NDictionary>());
    }
    ~Fixture() { viewer->cleanup(); }

    Calls perform(const char* action, const std::string& param = "")
    {
        calls.clear();
        viewer->performAction(NString::stringWithUTF8String(action), param.empty() ? nullptr : json(param).get());
        return calls;
    }

    Calls calls;
    NSmartPtr<RecordingViewerSession> session;
    NSmartPtr<RecordingViewer> viewer;
};

struct ActionCase {
    const char* action;
    const char* param;
    const char* settings;
    const char* state;
    std::vector<std::string> calls;
};

TEST(ViewerActions, EveryRowOfTheDispatchTables)
{
    const char* kPlayback = R"({"playback": {"isPlaying": true, "volume": 0.5}})";
    const char* kCloud = R"({"cloud": {"machineId": "M1"}})";
    const ActionCase cases[] = {
        // Session mode, zoom and clipboard.
        { "observeModeToggle", "", kVNC, "{}", { "setObserveMode 1", "updateSettings", "showObservingNotifier" } },
        { "observeModeToggle", "", kVNC, R"({"observe": true})", { "setObserveMode 0", "updateSettings" } },
        // Forced observe asks for control, which keeps observing: no second notifier.
        { "observeModeToggle", "", kVNC, R"({"observeForced": true})", { "setObserveMode 0", "updateSettings" } },
        { "observeMode", "", kVNC, "{}", { "setObserveMode 1", "updateSettings", "showObservingNotifier" } },
        { "controlMode", "", kVNC, "{}", { "setObserveMode 0", "updateSettings" } },
        { "zoomActual", "", kVNC, "{}", {} },
        { "zoomFit", "", kVNC, "{}", {} },
        { "clipboardAutosyncToggle", "", kVNC, "{}", { "toggleClipboardAutoSync", "updateActionsModel" } },
        { "clipboardAutosyncEnable", "", kVNC, "{}", { "setClipboardAutoSync 1", "updateActionsModel" } },
        { "clipboardAutosyncDisable", "", kVNC, "{}", { "setClipboardAutoSync 0", "updateActionsModel" } },
        { "clipboardSend", "", kVNC, "{}", { "sendClipboard" } },
        { "clipboardGet", "", kVNC, "{}", { "getClipboard" } },
        // Screen lock, capture and cursor.
        { "screenLock", "", kZVP, R"({"lockSupported": true})", { "requestLockMessage" } },
        { "screenLock", "", kZVP, R"({"lockSupported": true, "locked": true})", {} },
        { "screenLock", "", kVNC, "{}", {} },
        { "screenUnlock", "", kZVP, R"({"lockSupported": true, "locked": true})",
            { "setScreenLocked 0 null", "updateActionsModel" } },
        { "screenUnlock", "", kVNC, "{}", {} },
        { "screenshot", "", kVNC, "{}", { "takeScreenshot" } },
        { "recordingStart", "", kZVP, "{}", { "startRecording" } },
        { "recordingStop", "", kZVP, "{}", { "stopRecording" } },
        { "hideLocalCursorToggle", "", kVNC, "{}", { "toggleHideLocalCursor" } },
        { "alwaysShowCursorToggle", "", kVNC, "{}", { "toggleAlwaysShowCursor" } },
        { "connectionInfoShow", "", kVNC, "{}", { "updateActionsModel" } },
        { "connectionInfoHide", "", kVNC, "{}", { "updateActionsModel" } },
        // Display and quality settings.
        { "displaySelect", "2", kVNC, "{}", { "setDisplay 2" } },
        { "displaySelect", "\"2\"", kVNC, "{}", {} },
        { "displayModeSelect", R"({"displayNum": 1, "modeID": 7})", kZVP, "{}", { "setDisplayMode 1 7" } },
        { "displayModeSelect", R"({"displayNum": 1})", kZVP, "{}", {} },
        { "displayModeSelect", "1", kZVP, "{}", {} },
        { "scaleSet", "0", kRDP, "{}", { "setRDPScale rdp.desktopScaleProfileAuto", "updateSettings" } },
        { "scaleSet", "150", kRDP, "{}", { "setRDPScale rdp.desktopScaleProfile150", "updateSettings" } },
        { "scaleSet", "\"rdp.desktopScaleProfile200\"", kRDP, "{}",
            { "setRDPScale rdp.desktopScaleProfile200", "updateSettings" } },
        { "scaleSet", "90", kRDP, "{}", {} },
        { "scaleSet", "150.5", kRDP, "{}", {} },
        { "scaleSet", "[150]", kRDP, "{}", {} },
        { "bppSet", "16", kVNC, "{}", { "setBPP 16" } },
        { "bppSet", "\"16\"", kVNC, "{}", {} },
        { "appleQualitySet", "\"apple.qualityLevelHigh\"", kVNC, "{}", { "setAppleQuality apple.qualityLevelHigh" } },
        { "appleQualitySet", "3", kVNC, "{}", {} },
        { "omraQualitySet", "\"zvp.qualityLevel.smooth\"", kZVP, "{}", { "setOMRAQuality zvp.qualityLevel.smooth" } },
        { "serverScalingToggle", "", kVNC, "{}", { "toggleAppleServerScaling" } },
        { "serverOSSet", "\"macosx\"", kVNC, "{}", { "setServerOS macosx" } },
        { "forceQuitSequenceSend", "", kVNC, "{}", { "sendShortcut force_quit null" } },
        { "cadSequenceSend", "", kRDP, "{}", { "sendShortcut ctrlaltdel null" } },
        // Cloud computer actions.
        { "reports", "", kVNC, "{}", {} },
        { "reports", "", kVNC, kCloud, { "openHubPage M1 reports/overview" } },
        { "chat", "", kVNC, kCloud, { "openChat M1" } },
        { "chat", "", kVNC, "{}", {} },
        { "logout", "", kVNC, kCloud, { "openHubPage M1 manage/actions" } },
        { "reboot", "", kVNC, kCloud, { "openHubPage M1 manage/actions" } },
        { "sleep", "", kVNC, kCloud, { "openHubPage M1 manage/actions" } },
        { "shutdown", "", kVNC, kCloud, { "openHubPage M1 manage/actions" } },
        { "emptyTrash", "", kVNC, kCloud, { "openHubPage M1 manage/actions" } },
        { "emptyTrash", "", kVNC, "{}", {} },
        { "fileTransfer", "", kZVP, "{}", { "startFileTransfer connectionTypeZVP" } },
        { "fileTransfer", "", kRDP,
            R"({"cloud": {"machineId": "M1", "zvpSettings": {"connectionType": "connectionTypeZVP", "name": "pc"}}})",
            { "startFileTransfer connectionTypeZVP" } },
        { "fileTransfer", "", kRDP, kCloud, {} },
        { "fileTransfer", "", kVNC, "{}", {} },
        // Local toggles and keyboard.
        { "soundToggle", "", kZVP, "{}", { "toggleSound", "updateActionsModel" } },
        { "keyboardModeSet", "2", kVNC, "{}",
            { "setProfileMode profile 2 1", "updateActionsModel", "updateWindowTitles" } },
        { "keyboardModeSet", "0", kVNC, "{}",
            { "setProfileMode profile 0 1", "updateActionsModel", "updateWindowTitles" } },
        { "keyboardModeSet", "3", kVNC, "{}", { "updateActionsModel", "updateWindowTitles" } },
        { "keyboardModeSet", "-1", kVNC, "{}", { "updateActionsModel", "updateWindowTitles" } },
        { "keyboardModeSet", "\"raw\"", kVNC, "{}", { "updateActionsModel", "updateWindowTitles" } },
        { "autofocusSet", "true", kVNC, "{}", { "updateActionsModel" } },
        { "autofocusSet", "\"yes\"", kVNC, "{}", { "updateActionsModel" } },
        { "mainWindowShow", "", kVNC, "{}", { "activate" } },
        // Playback: every row ends with the forced panel refresh.
        { "play", "", kZVP, kPlayback, { "play", "updatePlayerPanel 1" } },
        { "play", "", kZVP, "{}", { "updatePlayerPanel 1" } },
        { "pause", "", kZVP, kPlayback, { "pause", "updatePlayerPanel 1" } },
        { "playPauseToggle", "", kZVP, kPlayback, { "pause", "updatePlayerPanel 1" } },
        { "playPauseToggle", "", kZVP, R"({"playback": {"isPlaying": false}})", { "play", "updatePlayerPanel 1" } },
        { "playPauseToggle", "", kZVP, R"({"playback": {"isFinished": true}})", { "updatePlayerPanel 1" } },
        { "speedDown", "", kZVP, kPlayback, { "playbackSpeedDown", "updatePlayerPanel 1" } },
        { "speedUp", "", kZVP, kPlayback, { "playbackSpeedUp", "updatePlayerPanel 1" } },
        { "volumeUp", "", kZVP, R"({"playback": {"volume": 0.95}})", { "setVolume 1", "updatePlayerPanel 1" } },
        { "volumeDown", "", kZVP, R"({"playback": {"volume": 0.05}})", { "setVolume 0", "updatePlayerPanel 1" } },
        { "volumeUp", "", kZVP, R"({"playback": {"volume": 0.5}})", { "setVolume 0.6", "updatePlayerPanel 1" } },
        { "volumeSet", "0.25", kZVP, kPlayback, { "setVolume 0.25", "updatePlayerPanel 1" } },
        { "volumeSet", "7", kZVP, kPlayback, { "setVolume 1", "updatePlayerPanel 1" } },
        { "volumeSet", "-2", kZVP, kPlayback, { "setVolume 0", "updatePlayerPanel 1" } },
        { "volumeSet", "\"loud\"", kZVP, kPlayback, { "updatePlayerPanel 1" } },
        // Names only the windowed viewer knows pass the base as unknown.
        { "restart", "", kZVP, kPlayback, { "unknown-action restart" } },
        { "volumeup", "", kZVP, kPlayback, { "unknown-action volumeup" } },
    };
    for (const ActionCase& c : cases) {
        Fixture fixture(c.settings, c.state);
        EXPECT_EQ(fixture.perform(c.action, c.param), c.calls) << c.action << " " << c.param << " " << c.state;
    }
}

TEST(ViewerActions, StateChangesOfTheActions)
{
    Fixture fixture(kZVP, R"({"lockSupported": true, "lockConfirmed": true, "locked": true})");
    RecordingViewer* viewer = fixture.viewer;
    EXPECT_TRUE(viewer->canChangeScreenLock());
    fixture.perform("screenUnlock");
    // Until the remote side reports the new state the lock controls stay disabled.
    EXPECT_TRUE(viewer->lockRequestPending());
    EXPECT_FALSE(viewer->canChangeScreenLock());
    viewer->lockStateReported();
    EXPECT_TRUE(viewer->canChangeScreenLock());

    fixture.calls.clear();
    viewer->lockScreen(NSTR(""));
    EXPECT_EQ(fixture.calls, (Calls { "setScreenLocked 1 null", "updateActionsModel" }));
    EXPECT_FALSE(viewer->canChangeScreenLock());
    fixture.calls.clear();
    viewer->cancelLockRequest();
    EXPECT_EQ(fixture.calls, (Calls { "updateActionsModel" }));
    EXPECT_TRUE(viewer->canChangeScreenLock());
    fixture.calls.clear();
    viewer->lockScreen(NSTR("back at 3"));
    EXPECT_EQ(fixture.calls.front(), "setScreenLocked 1 back at 3");

    fixture.perform("connectionInfoShow");
    EXPECT_TRUE(viewer->isConnectionInfoShown());
    fixture.perform("connectionInfoHide");
    EXPECT_FALSE(viewer->isConnectionInfoShown());
    fixture.perform("autofocusSet", "true");
    EXPECT_TRUE(viewer->isAutofocusEnabled());
    fixture.perform("autofocusSet", "7.5");
    EXPECT_TRUE(viewer->isAutofocusEnabled());
    fixture.perform("autofocusSet", "false");
    EXPECT_FALSE(viewer->isAutofocusEnabled());

    // Detached, no row reaches the session.
    viewer->cleanup();
    EXPECT_EQ(fixture.perform("clipboardSend"), Calls {});
    EXPECT_FALSE(viewer->isObserveMode());
    EXPECT_EQ(viewer->keyboardMode(), 0);
    EXPECT_EQ(viewer->connectionSettings(), nullptr);
}

TEST(ViewerBase, ReconnectsActivationAndConnectionInfo)
{
    Fixture fixture(kVNC);
    RecordingViewer* viewer = fixture.viewer;
    viewer->autoreconnectStarted(nullptr, nullptr);
    EXPECT_TRUE(viewer->isReconnecting());
    viewer->autoreconnectFinished(nullptr);
    EXPECT_FALSE(viewer->isReconnecting());
    viewer->windowActivated(nullptr);
    viewer->setAutofocusEnabled(true);
    viewer->windowActivated(nullptr);
    viewer->windowDeactivated();
    EXPECT_EQ(
        fixture.calls, (Calls { "reconnectStarted", "reconnectFinished", "viewerActivated", "viewerDeactivated" }));
    viewer->copyConnectionInfo();
    EXPECT_EQ(fixture.session->pasteboard, "Name\nID\nStatistics");
}

TEST(ViewerBase, PauseOnHideAndItsForcedResume)
{
    NSmartPtr<NAppSettings> settings = NAppSettings::shared();
    Fixture fixture(kVNC);
    RecordingViewer* viewer = fixture.viewer;
    NAppSettings::setBool(settings, NSTR("pauseViewerOnHide"), false);
    viewer->reloadAppSettings();
    viewer->windowHidden();
    viewer->windowShown();
    EXPECT_EQ(fixture.calls, Calls {});

    NAppSettings::setBool(settings, NSTR("pauseViewerOnHide"), true);
    viewer->reloadAppSettings();
    viewer->windowHidden();
    EXPECT_EQ(fixture.calls, Calls { "pause" });
    // Switched off while hidden: the session resumes at once, and showing the window does nothing more.
    NAppSettings::setBool(settings, NSTR("pauseViewerOnHide"), false);
    viewer->reloadAppSettings();
    EXPECT_EQ(fixture.calls, (Calls { "pause", "resume" }));
    viewer->windowShown();
    EXPECT_EQ(fixture.calls, (Calls { "pause", "resume" }));
    // Switched off again without having been on: no resume.
    viewer->reloadAppSettings();
    EXPECT_EQ(fixture.calls.size(), 2u);
    settings->removeObjectForKey(NSTR("pauseViewerOnHide"));
}

TEST(ViewerBase, CloseConfirmationCodes)
{
    NSmartPtr<NAppSettings> settings = NAppSettings::shared();
    struct Case {
        bool confirm;
        const char* state;
        uint32_t sessionState;
        int32_t blocker;
        int32_t code;
    } cases[] = {
        { true, "{}", 13, 0, 2 },
        { false, "{}", 13, 0, 0 },
        { true, "{}", 11, 0, 0 },
        // A playback never asks.
        { true, R"({"playback": {}})", 13, 0, 0 },
        // File work of the session comes first.
        { true, "{}", 13, 1, 1 },
        { false, "{}", 11, 1, 1 },
    };
    for (const Case& c : cases) {
        NAppSettings::setBool(settings, NSTR("shouldConfirmViewerClose"), c.confirm);
        Fixture fixture(kVNC, c.state);
        fixture.session->sessionState = c.sessionState;
        fixture.session->blocker = c.blocker;
        EXPECT_EQ(fixture.viewer->shouldConfirmClose(), c.code) << c.state << " " << c.sessionState;
    }
    settings->removeObjectForKey(NSTR("shouldConfirmViewerClose"));
}

TEST(ViewerBase, TheThreeTimers)
{
    NTimer::setTestTime(1000.0);
    {
        Fixture fixture(kZVP, R"({"connectionInfoShown": true})");
        fixture.viewer->start();
        fixture.calls.clear();
        NTimer::setTestTime(1000.5);
        // Not a playback: the player timer fires without refreshing anything.
        EXPECT_EQ(fixture.calls, Calls {});
        NTimer::setTestTime(1001.05);
        EXPECT_EQ(fixture.calls, (Calls { "updateStatistics", "updateConnectionInfo", "updateRecordingControl" }));
        fixture.viewer->cleanup();
        fixture.calls.clear();
        NTimer::setTestTime(1003.0);
        EXPECT_EQ(fixture.calls, Calls {});
    }
    {
        Fixture fixture(kZVP, R"({"playback": {}})");
        fixture.viewer->start();
        fixture.calls.clear();
        NTimer::setTestTime(1003.45);
        EXPECT_EQ(fixture.calls, (Calls { "updatePlayerPanel 0", "updatePlayerPanel 0" }));
    }
    NTimer::clearTestTime();
}

TEST(ViewerBase, InitialSizeFromTheStoredWindowState)
{
    struct Case {
        const char* appSpecific;
        int64_t width, height;
    } cases[] = {
        { nullptr, 1024, 768 },
        { "{}", 1024, 768 },
        { R"({"windowState": "x"})", 1024, 768 },
        { R"({"windowState": {}})", 1024, 768 },
        { R"({"windowState": {"0": {"contentWidth": 1280}}})", 1024, 768 },
        { R"({"windowState": {"0": {"contentWidth": 200, "contentHeight": 150}}})", 420, 300 },
        { R"({"windowState": {"0": {"contentWidth": 1600.7, "contentHeight": 900.2}}})", 1600, 900 },
        { R"({"windowState": {"2": {"contentWidth": 800, "contentHeight": 600},
              "1": {"contentWidth": 1440, "contentHeight": 900}}})",
            1440, 900 },
        { R"({"windowState": {"1": {"contentWidth": 800, "contentHeight": 600},
              "0": {"contentWidth": 1920, "contentHeight": 1080}}})",
            1920, 1080 },
    };
    for (const Case& c : cases) {
        NSmartPtr<NMutableDictionary> appSpecific;
        if (c.appSpecific) {
            // JSON keys are texts; the stored state keys its windows by display number.
            appSpecific = NMutableDictionary::dictionary();
            NSmartPtr<NDictionary> given = json(c.appSpecific).as<NDictionary>();
            appSpecific->addEntriesFromDictionary(given);
            if (NSmartPtr<NDictionary> states = given->dictionaryForKey(NSTR("windowState"))) {
                NSmartPtr<NMutableDictionary> numbered = NMutableDictionary::dictionary();
                NSmartPtr<NArray> keys = states->allKeys();
                for (uint64_t i = 0; i < keys->count(); ++i) {
                    NSmartPtr<NString> key = keys->objectAtIndex(i).as<NString>();
                    numbered->setObject(states->objectForKey(key), NNumber::numberWithInt(std::stoi(key->stdString())));
                }
                appSpecific->setObject(numbered, NSTR("windowState"));
            }
        }
        int64_t width = 0, height = 0;
        ZVDesktopViewer::initialSizeFromAppSettings(appSpecific, width, height);
        EXPECT_EQ(width, c.width) << (c.appSpecific ? c.appSpecific : "null");
        EXPECT_EQ(height, c.height) << (c.appSpecific ? c.appSpecific : "null");
    }
}

// ---- models against golden files

std::string golden(const std::string& name)
{
    const char* root = std::getenv("ZV_SOURCE_DIR");
    std::ifstream file(std::string(root ? root : ".") + "/tests/app/golden/viewermodel/" + name + ".json");
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_FALSE(text.str().empty()) << name;
    return text.str();
}

void expectGolden(const NObject* model, const std::string& name)
{
    NSmartPtr<NObject> expected = json(golden(name));
    ASSERT_TRUE(expected != nullptr) << name;
    EXPECT_TRUE(expected->isEqual(model)) << name << ":\n" << NJSON::stringFromObject(model)->stdString();
}

struct ModelCase {
    const char* golden;
    const char* settings;
    const char* state;
};

TEST(ViewerActionsModel, LiveModelsAgainstGoldenFiles)
{
    const ModelCase cases[] = {
        // A Windows computer over VNC without cloud entry: the bpp slider and single separators in "Other".
        { "live-vnc-windows",
            R"({"connectionType": "connectionTypeVNC", "name": "pc", "address": "10.0.0.1", "hostOS": "windows",
                "generic.preferredBpp": 16, "clipboard.isAutoSyncAvailable": false, "clipboard.canUserSend": true})",
            "{}" },
        // RDP resizeable: no quality slider, no mode group, no zoom group, a scale selector.
        { "live-rdp-resizeable",
            R"({"connectionType": "connectionTypeRDP", "name": "pc", "address": "10.0.0.1", "isViewResizeable": true,
                "rdp.desktopScaleProfile": "rdp.desktopScaleProfile150", "clipboard.isAutoSyncAvailable": true,
                "clipboard.isAutoSyncEnabled": true})",
            R"({"reconnecting": true})" },
        // The own protocol with two displays, modes and a cloud entry.
        { "live-zvp-displays",
            R"({"connectionType": "connectionTypeZVP", "name": "mac", "hostOS": "macosx",
                "zvp.qualityLevel": "apple.qualityLevel.sharp", "zvp.display1ModeID": 2,
                "zvp.display.list": [{"displayId": 4294967295, "width": 3840, "height": 1080},
                    {"displayId": 4294967294, "width": 3840, "height": 1080},
                    {"displayId": 1, "width": 1920, "height": 1080},
                    {"displayId": 2, "width": 1920, "height": 1080, "modes": [
                        {"modeId": 1, "physicalWidth": 1280, "physicalHeight": 720, "logicalWidth": 1280,
                            "logicalHeight": 720, "scale": 1},
                        {"modeId": 2, "physicalWidth": 2880, "physicalHeight": 1800, "logicalWidth": 1440,
                            "logicalHeight": 900, "scale": 2}]}]})",
            R"({"observe": true, "observeForced": true, "keyboardMode": 2, "recording": true, "lockSupported": true,
                "lockConfirmed": true, "cloud": {"machineId": "M1", "canViewReports": true, "canChat": true},
                "serverInfo": {"allowsSystemReporting": true, "supportsChat": true, "hasFileTransferService": true}})" },
        // The own protocol with one display: a single disabled display item.
        { "live-zvp-one-display",
            R"({"connectionType": "connectionTypeZVP", "name": "pc", "hostOS": "windows",
                "zvp.display.list": [{"displayId": 4294967295, "width": 1920, "height": 1080},
                    {"displayId": 4294967294, "width": 1920, "height": 1080},
                    {"displayId": 1, "width": 1920, "height": 1080}]})",
            R"({"appSettings": {"adv.disableSessionRecording": true}})" },
    };
    for (const ModelCase& c : cases) {
        Fixture fixture(c.settings, c.state);
        expectGolden(ZVViewerActionsModel::liveModel(fixture.viewer, NSTR("window")), c.golden);
    }
}

TEST(ViewerActionsModel, SeparatorsNeverDouble)
{
    NSmartPtr<NMutableArray> entries = NMutableArray::array();
    ZVViewerActionsModel::addSeparator(entries);
    ZVViewerActionsModel::addSeparator(entries);
    EXPECT_EQ(entries->count(), 1u);
    ZVViewerActionsModel::addMenuItem(entries, NSTR("a"), false, false, false, "a");
    ZVViewerActionsModel::addSeparator(entries);
    ZVViewerActionsModel::addSeparator(entries);
    EXPECT_EQ(entries->count(), 3u);
}

TEST(ViewerActionsModel, PlayerModelStateAndTimes)
{
    Fixture fixture(kZVP, R"({"playback": {}, "connectionInfoShown": true, "zoomFitEnabled": true})");
    expectGolden(ZVViewerActionsModel::playerModel(fixture.viewer, NSTR("window")), "player");

    struct Time {
        uint32_t seconds;
        bool hours;
        const char* text;
    } times[] = { { 3599, false, "59:59" }, { 3600, true, "1:00:00" }, { 10, true, "0:00:10" }, { 10, false, "00:10" },
        { 65, true, "0:01:05" }, { 3600, false, "00:00" }, { 360000, true, "100:00:00" } };
    for (const Time& t : times)
        EXPECT_EQ(ZVViewerActionsModel::formatTime(t.seconds, t.hours)->stdString(), t.text) << t.seconds;
    EXPECT_EQ(ZVViewerActionsModel::recordingTitle(65.9)->stdString(), "REC: 0:01:05");

    // A recording of exactly one hour: the position shows with hours too.
    NSmartPtr<NDictionary> state = ZVViewerActionsModel::playerState(false, 0.5, 10.0, 3600.0, false, NSTR("2x"));
    EXPECT_EQ(state->stringForKey(NSTR("positionString"))->stdString(), "0:00:10");
    EXPECT_EQ(state->stringForKey(NSTR("durationString"))->stdString(), "1:00:00");
    state = ZVViewerActionsModel::playerState(true, 1.0, 1800.0, 3599.9, true, NSTR("1x"));
    EXPECT_EQ(state->stringForKey(NSTR("positionString"))->stdString(), "30:00");
    EXPECT_EQ(state->stringForKey(NSTR("durationString"))->stdString(), "59:59");
    EXPECT_NEAR(state->numberObjectForKey(NSTR("position"))->doubleValue(), 0.5, 0.001);
    EXPECT_TRUE(state->boolForKey(NSTR("isFinished")));
    // An empty recording stands at its start.
    state = ZVViewerActionsModel::playerState(false, 0, 0, 0, true, NSTR("1x"));
    EXPECT_EQ(state->numberObjectForKey(NSTR("position"))->doubleValue(), 0.0);
}

TEST(ViewerMenus, MenusAgainstGoldenFiles)
{
    const ModelCase cases[] = {
        { "menus-rdp-resizeable",
            R"({"connectionType": "connectionTypeRDP", "name": "pc", "isViewResizeable": true,
                "rdp.desktopScaleProfile": "rdp.desktopScaleProfile150"})",
            "{}" },
        { "menus-vnc-forced-observe", R"({"connectionType": "connectionTypeVNC", "name": "pc", "hostOS": "windows"})",
            R"({"observe": true, "observeForced": true, "zoomFitEnabled": true})" },
        // In control, the remote system to choose (the current one checked) before the key sequence it gives.
        { "menus-vnc-mac-host", R"({"connectionType": "connectionTypeVNC", "name": "pc", "hostOS": "macosx"})", "{}" },
        { "menus-apple-two-displays",
            R"({"connectionType": "connectionTypeVNC", "name": "mac", "serverType": "apple",
                "hostOS": "macosx", "clipboard.isAutoSyncAvailable": true, "clipboard.isAutoSyncEnabled": false,
                "clipboard.canUserSend": true,
                "clipboard.canUserRequest": true,
                "apple.display.list": [{"displayId": 4294967295, "width": 3840, "height": 1080},
                    {"displayId": 1, "width": 1920, "height": 1080}, {"displayId": 2, "width": 1920, "height": 1080}]})",
            R"({"lockSupported": true, "locked": true, "connectionInfoShown": true,
                "appSettings": {"adv.disableSessionRecording": true}})" },
    };
    for (const ModelCase& c : cases) {
        Fixture fixture(c.settings, c.state);
        ZVViewerModelInputs inputs = ZVViewerModelInputs::of(fixture.viewer);
        NSmartPtr<NMutableDictionary> menus = NMutableDictionary::dictionary();
        menus->setObject(ZVViewerActionsModel::viewMenu(inputs), NSTR("view"));
        menus->setObject(ZVViewerActionsModel::actionsMenu(inputs), NSTR("actions"));
        expectGolden(menus, c.golden);
    }
}

TEST(ViewerMenus, HandedOverOnlyWhileAWindowIsKey)
{
    NSmartPtr<ZVHeadlessViewerMenuHost> host = ZVViewerMenuHost::instance().as<ZVHeadlessViewerMenuHost>();
    ASSERT_TRUE(host != nullptr);
    host->viewMenu = nullptr;
    host->actionsMenu = nullptr;
    Fixture fixture(kVNC);
    fixture.viewer->installMenus(false);
    EXPECT_EQ(host->viewMenu, nullptr);
    fixture.viewer->installMenus(true);
    ASSERT_TRUE(host->viewMenu != nullptr);
    ASSERT_TRUE(host->actionsMenu != nullptr);
    NSmartPtr<NArray> kept = host->viewMenu;
    // Another window in front: the main menu keeps the viewer's last menus.
    fixture.perform("connectionInfoShow");
    fixture.viewer->installMenus(false);
    EXPECT_EQ(host->viewMenu, kept);
    fixture.viewer->cleanup();
    fixture.viewer->installMenus(true);
    EXPECT_EQ(host->viewMenu, kept);
}

} // namespace

namespace {

// The registry's viewer factory over a live session controller without a protocol connection.
TEST(WindowlessViewer, MadeByTheRegistryAndActingOnItsSession)
{
    NSmartPtr<ZVViewerFactory> factory = ZVViewerFactory::instance();
    ASSERT_TRUE(queryInterfaceAs<ZVWindowlessViewerFactory>(factory.get()) != nullptr);
    NSmartPtr<ZVServerConnection> session = nMake<ZVServerConnection>(nullptr, nullptr, settingsOf(kVNC));
    NSmartPtr<ZVViewer> viewer = factory->viewerForSession(session);
    ASSERT_TRUE(viewer != nullptr);
    EXPECT_EQ(session->viewer(), viewer.get());
    auto* desktop = queryInterfaceAs<ZVDesktopViewer>(viewer.get());
    auto* actions = queryInterfaceAs<MZVViewerActions>(viewer.get());
    ASSERT_TRUE(desktop != nullptr && actions != nullptr);

    actions->performAction(NSTR("connectionInfoShow"), nullptr, 0);
    EXPECT_TRUE(desktop->isConnectionInfoShown());
    actions->performAction(NSTR("observeMode"), nullptr, 0);
    EXPECT_TRUE(session->isObserveMode());
    EXPECT_TRUE(desktop->isObserveMode());
    actions->performAction(NSTR("controlMode"), nullptr, 0);
    EXPECT_FALSE(session->isObserveMode());
    // Without a protocol connection there are no live settings, no lock and no close question.
    EXPECT_EQ(desktop->connectionSettings(), nullptr);
    EXPECT_FALSE(desktop->isScreenLockSupported());
    EXPECT_EQ(desktop->shouldConfirmClose(), 0);
    actions->performAction(NSTR("screenLock"), nullptr, 0);
    EXPECT_FALSE(desktop->lockRequestPending());

    viewer->cleanup();
    EXPECT_EQ(session->viewer(), nullptr);
}

} // namespace

namespace {

bool hasEntry(const NArray* entries, const char* key, const char* value)
{
    for (uint64_t i = 0; i < entries->count(); ++i) {
        auto* entry = queryInterfaceAs<NDictionary>(entries->rawObjectAtIndex(i));
        NSmartPtr<NString> text = entry ? entry->stringForKey(NString::stringWithUTF8String(key)) : nullptr;
        if (text && text->stdString() == value)
            return true;
    }
    return false;
}

// An Apple server with one display lists two entries (combined and the display): no selector, no submenu.
TEST(ViewerActionsModel, DisplaySelectorsNeedMoreThanTwoEntries)
{
    const char* oneDisplay = R"({"connectionType": "connectionTypeVNC", "name": "mac", "serverType": "apple",
        "apple.display.list": [{"displayId": 4294967295, "width": 1920, "height": 1080},
            {"displayId": 1, "width": 1920, "height": 1080}]})";
    const char* twoDisplays = R"({"connectionType": "connectionTypeVNC", "name": "mac", "serverType": "apple",
        "apple.display.list": [{"displayId": 4294967295, "width": 3840, "height": 1080},
            {"displayId": 1, "width": 1920, "height": 1080}, {"displayId": 2, "width": 1920, "height": 1080}]})";
    for (const char* settings : { oneDisplay, twoDisplays }) {
        const bool shown = settings == twoDisplays;
        Fixture fixture(settings);
        ZVViewerModelInputs inputs = ZVViewerModelInputs::of(fixture.viewer);
        NSmartPtr<NDictionary> model = ZVViewerActionsModel::liveModel(inputs, NSTR("window"));
        EXPECT_EQ(hasEntry(model->arrayForKey(NSTR("items")), "type", "displaySelector"), shown);
        EXPECT_EQ(hasEntry(ZVViewerActionsModel::viewMenu(inputs), "title", "Displays"), shown);
        // The Apple server's quality slider.
        EXPECT_TRUE(hasEntry(model->arrayForKey(NSTR("items")), "type", "ssQualitySlider"));
    }
}

} // namespace
