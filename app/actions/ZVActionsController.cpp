#include "app/actions/ZVActionsController.h"

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/platform/NAppSettings.h"
#include "app/actions/ZVActionsServices.h"
#include "app/dispatcher/ZVDispatcher.h"
#include "app/preferences/ZVAppSettingsController.h"
#include "features/filetransfer/ZVFileTransferSupervisor.h"
#include "serverlist/list/ZVNetScannerInet.h"
#include "serverlist/list/ZVServerList.h"

N_REGISTER_CLASS(ZVActionsController, ZVActionsController)

namespace {

constexpr const char kTag[] = "Actions";

NSmartPtr<NString> text(const char* value)
{
    return NString::stringWithUTF8String(value);
}

ZVServerList* serverList()
{
    NSmartPtr<ZVDispatcher> dispatcher = ZVDispatcher::instance();
    return dispatcher != nullptr ? dispatcher->serverList() : nullptr;
}

NSmartPtr<ZVMainWindowCommands> mainWindow()
{
    return ZVMainWindowCommands::instance();
}

NSmartPtr<ZVMainWindowCommands> mainWindowFirst()
{
    NSmartPtr<ZVMainWindowCommands> window = mainWindow();
    window->activate();
    return window;
}

NSmartPtr<ZVActionsPlatform> platform()
{
    return ZVActionsPlatform::instance();
}

void logAction(const char* logged)
{
    NLogAction(kTag, nullptr, "%s", logged);
}

// The viewer actions without an argument, and those that take one.
const struct {
    int32_t id;
    const char* logged;
    const char* name;
} kViewerActions[] = {
    { 310, "send clipboard.", "clipboardSend" },
    { 311, "get clipboard.", "clipboardGet" },
    { 501, "control mode.", "controlMode" },
    { 502, "observe mode.", "observeMode" },
    { 511, "zoom to fit.", "zoomFit" },
    { 512, "actual size.", "zoomActual" },
    { 527, "send Force Quit sequence.", "forceQuitSequenceSend" },
    { 528, "lock screen.", "screenLock" },
    { 529, "unlock screen.", "screenUnlock" },
    { 547, "send Ctrl+Alt+Del sequence.", "cadSequenceSend" },
    { 551, "enable automatic clipboard sync.", "clipboardAutosyncEnable" },
    { 552, "disable automatic clipboard sync.", "clipboardAutosyncDisable" },
    { 597, "take screenshot.", "screenshot" },
    { 598, "show connection info.", "connectionInfoShow" },
    { 599, "hide connection info.", "connectionInfoHide" },
};

const struct {
    int32_t id;
    const char* logged;
    const char* os;
} kHostOSActions[] = {
    { 541, "set HostOS to macOS.", "macosx" },
    { 542, "set HostOS to Windows.", "windows" },
    { 543, "set HostOS to Linux.", "linux" },
    { 544, "set HostOS to Other.", "other" },
};

const struct {
    int32_t id;
    const char* logged;
    int32_t scale;
} kScaleActions[] = {
    { 561, "set RDP scale to AUTO.", 0 },
    { 562, "set RDP scale to 100.", 100 },
    { 563, "set RDP scale to 125.", 125 },
    { 564, "set RDP scale to 150.", 150 },
    { 565, "set RDP scale to 175.", 175 },
    { 566, "set RDP scale to 200.", 200 },
};

// The list-view settings the main window shows, written as constants.
const struct {
    int32_t id;
    const char* logged;
    const char* key;
    int32_t value;
} kListSettings[] = {
    { 401, "list mode.", "mac.serverListMode", 1 },
    { 402, "grid mode.", "mac.serverListMode", 2 },
    { 413, "table mode.", "mac.serverListMode", 0 },
    { 403, "sort by name.", "mac.serversSortType", 0 },
    { 404, "sort by address.", "mac.serversSortType", 1 },
    { 405, "sort by online status.", "mac.serversSortType", 2 },
    { 414, "sort by OS.", "mac.serversSortType", 3 },
    { 415, "sort by protocols.", "mac.serversSortType", 4 },
};

const struct {
    int32_t id;
    const char* logged;
    const char* key;
} kColumnToggles[] = {
    { 421, "show OS column: %d", "isShowingOSColumn" },
    { 422, "show username column: %d.", "isShowingUsernameColumn" },
    { 423, "show protocols column: %d.", "isShowingProtocolsColumn" },
};

const struct {
    int32_t id;
    const char* logged;
    const char* type;
} kNewServers[] = {
    { 251, "new VNC server.", "connectionTypeVNC" },
    { 252, "new RDP server.", "connectionTypeRDP" },
    { 253, "new OMRA server.", "connectionTypeZVP" },
    { 254, "new SSH server.", "connectionTypeSSH" },
};

} // namespace

ZVActionsController::ZVActionsController()
{
    NLog(kTag, this, kNLogDebug, "constructor.");
}

NSmartPtr<ZVActionsController> ZVActionsController::instance()
{
    return NClassFactory::singletonOf<ZVActionsController>();
}

void ZVActionsController::performAction(int32_t actionId)
{
    if (performWindowAction(actionId) || performListAction(actionId))
        return;
    (void)performViewerAction(actionId);
}

void ZVActionsController::selectAppleDisplay(uint32_t index)
{
    NLogAction(kTag, this, "set Apple Display index to %u.", index);
    NSmartPtr<ZVViewerWithActions> viewer = activeViewerWithActions();
    if (auto* actions = queryInterfaceAs<MZVViewerActions>(viewer.get()))
        actions->performAction(NSTR("displaySelect"), NNumber::numberWithUnsignedInt(index), 0);
}

NSmartPtr<ZVViewerWithActions> ZVActionsController::activeViewerWithActions()
{
    NSmartPtr<ZVViewer> viewer = platform()->keyWindowViewer();
    auto* withActions = queryInterfaceAs<ZVViewerWithActions>(viewer.get());
    if (withActions == nullptr || queryInterfaceAs<MZVViewerActions>(withActions) == nullptr)
        return nullptr;
    return withActions;
}

void ZVActionsController::viewerAction(const char* logged, const char* name, NObject* argument)
{
    logAction(logged);
    NSmartPtr<ZVViewerWithActions> viewer = activeViewerWithActions();
    if (auto* actions = queryInterfaceAs<MZVViewerActions>(viewer.get()))
        actions->performAction(text(name), argument, 0);
}

void ZVActionsController::openPage(const char* logged, const NString* settingsKey)
{
    logAction(logged);
    NSmartPtr<NString> address = NAppSettings::stringForKey(NAppSettings::shared(), settingsKey);
    // The maker's pages are the installation's to set; none is built in.
    if (address == nullptr || address->length() == 0)
        return;
    platform()->openURL(address);
}

void ZVActionsController::setListSetting(const char* logged, const char* key, int32_t value)
{
    logAction(logged);
    mainWindowFirst();
    if (NSmartPtr<ZVAppSettingsController> settings = ZVAppSettingsController::instance())
        settings->setIntAndNotify(text(key), value);
}

void ZVActionsController::toggleColumn(const char* logged, const char* key)
{
    const bool shown = !NAppSettings::boolForKey(NAppSettings::shared(), text(key));
    NLogAction(kTag, this, logged, int(shown));
    if (NSmartPtr<ZVAppSettingsController> settings = ZVAppSettingsController::instance())
        settings->setBoolAndNotify(text(key), shown);
}

bool ZVActionsController::performWindowAction(int32_t actionId)
{
    for (const auto& entry : kNewServers) {
        if (entry.id == actionId) {
            logAction(entry.logged);
            mainWindow()->newServer(text(entry.type));
            return true;
        }
    }
    switch (actionId) {
    case 101:
        logAction("about.");
        platform()->showAboutPanel();
        return true;
    case 102:
        openPage("leave feedback.", feedbackURLKey());
        return true;
    case 103:
        logAction("preferences.");
        if (NSmartPtr<ZVAppSettingsController> settings = ZVAppSettingsController::instance())
            settings->showPreferences();
        return true;
    case 109:
        openPage("contact support.", supportURLKey());
        return true;
    case 111:
        logAction("cloud: login.");
        mainWindowFirst()->showCloudLogin();
        return true;
    case 112:
        logAction("cloud: logout.");
        mainWindowFirst();
        if (ZVServerList* list = serverList())
            list->logout();
        return true;
    case 113: {
        logAction("cloud: open hub.");
        ZVServerList* list = serverList();
        ZVNetScannerInet* cloud = list != nullptr ? list->inetScanner() : nullptr;
        if (cloud != nullptr)
            platform()->openURL(cloud->hubURL(nullptr));
        return true;
    }
    case 123:
        logAction("check for updates.");
        platform()->checkForUpdates();
        return true;
    case 151:
        openPage("twitter.", twitterURLKey());
        return true;
    case 152:
        openPage("facebook.", facebookURLKey());
        return true;
    case 203:
        logAction("new category.");
        mainWindow()->addGroup();
        return true;
    case 206:
        logAction("import RDP.");
        mainWindow()->importFiles();
        return true;
    case 220:
        logAction("import from legacy storage.");
        mainWindow()->importLegacyStorage();
        return true;
    case 260:
        logAction("play recording.");
        mainWindow()->choosePlaybackRecording();
        return true;
    case 306:
        logAction("rename scanner.");
        mainWindow()->renameSelectedScanner();
        return true;
    case 307:
        logAction("edit server.");
        mainWindow()->editSelectedServer();
        return true;
    case 308:
        logAction("rename server.");
        mainWindow()->renameSelectedServer();
        return true;
    case 408:
        logAction("search servers.");
        mainWindow()->searchServers();
        return true;
    case 411:
        logAction("show FT window.");
        if (NSmartPtr<ZVFileTransferSupervisor> supervisor = ZVFileTransferSupervisor::instance())
            supervisor->showWindow();
        else
            NLog(kTag, this, kNLogWarn, "no file transfer supervisor is registered.");
        return true;
    case 412:
        logAction("show server list.");
        mainWindowFirst();
        return true;
    case 425:
        logAction("show chat window.");
        mainWindow()->showChatWindow();
        return true;
    case 10000:
        logAction("reset stored passwords.");
        if (ZVServerList* list = serverList())
            list->logoutClearingPasswords();
        return true;
    default:
        return false;
    }
}

bool ZVActionsController::performListAction(int32_t actionId)
{
    for (const auto& entry : kListSettings) {
        if (entry.id == actionId) {
            setListSetting(entry.logged, entry.key, entry.value);
            return true;
        }
    }
    if (actionId == 406 || actionId == 407) {
        logAction(actionId == 406 ? "show scanners." : "hide scanners.");
        mainWindowFirst();
        if (NSmartPtr<ZVAppSettingsController> settings = ZVAppSettingsController::instance())
            settings->setBoolAndNotify(NSTR("mac.showScannerList"), actionId == 406);
        return true;
    }
    for (const auto& entry : kColumnToggles) {
        if (entry.id == actionId) {
            toggleColumn(entry.logged, entry.key);
            return true;
        }
    }
    return false;
}

bool ZVActionsController::performViewerAction(int32_t actionId)
{
    for (const auto& entry : kViewerActions) {
        if (entry.id == actionId) {
            viewerAction(entry.logged, entry.name, nullptr);
            return true;
        }
    }
    for (const auto& entry : kHostOSActions) {
        if (entry.id == actionId) {
            viewerAction(entry.logged, "serverOSSet", text(entry.os));
            return true;
        }
    }
    for (const auto& entry : kScaleActions) {
        if (entry.id == actionId) {
            viewerAction(entry.logged, "scaleSet", NNumber::numberWithInt(entry.scale));
            return true;
        }
    }
    return false;
}
