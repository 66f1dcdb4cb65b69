#include "app/mainwindow/qt/ZVMainWindowDesktop.h"

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/platform/NAppSettings.h"
#include "CvShared/threads/NNotificationCenter.h"
#include "app/actions/ZVActionsServices.h"
#include "app/dispatcher/ZVDispatcher.h"
#include "app/dispatcher/ZVDispatcherServices.h"
#include "app/gate/ZVMasterPasswordController.h"
#include "app/mainwindow/ZVStorageDialogController.h"
#include "app/mainwindow/qt/ZVMainWindowBridge.h"
#include "app/mainwindow/qt/ZVStorageDialog.h"
#include "app/preferences/ZVAppSettingsController.h"
#include "app/shell/ZVApplicationDelegate.h"
#include "serverlist/list/ZVServerList.h"
#include "settings/ZVCommonSettings.h"
#include "ui-platform/color/ZVColor.h"

namespace {

constexpr const char kTag[] = "MainWindowController";

// The main window's commands as the menu commands and server actions ask for them.
class ZVMainWindowCommandsDesktop final : public ZVMainWindowCommands {
    N_CLASS_NAME(ZVMainWindowCommandsDesktop)
public:
    N_QUERY_INTERFACE(ZVMainWindowCommands)

    explicit ZVMainWindowCommandsDesktop(ZVMainWindowControllerCore* controller)
        : m_controller(controller)
    {
        NNotificationCenter::defaultCenter()->addObserver(
            NSelectorMake(this, &ZVMainWindowCommandsDesktop::onSettingsChanged), kZVAppSettingsChangedNotification,
            nullptr);
    }
    void detach()
    {
        NNotificationCenter::defaultCenter()->removeObserver(this, nullptr, nullptr);
        m_controller = nullptr;
    }

    void activate() override
    {
        run([](auto* c) { c->activate(); });
    }
    void openChat(const NString* machineUid) override
    {
        run([machineUid](auto* c) { c->openChat(machineUid); });
    }
    void openHubPage(const NString* machineUid, const NString* path) override
    {
        run([machineUid, path](auto* c) { c->openHubPage(machineUid, path); });
    }
    void duplicateServer(ZVCommonSettings* settings) override
    {
        run([settings](auto* c) { c->duplicateServer(settings); });
    }
    void editServerSettings(ZVCommonSettings* settings) override
    {
        run([settings](auto* c) { c->editServerSettings(settings); });
    }
    void removeServers(NArray* uids) override
    {
        run([uids](auto* c) { c->removeServers(uids); });
    }
    void removeServersFromGroup(NArray* uids) override
    {
        run([uids](auto* c) { c->removeServersFromGroup(uids); });
    }
    void makeNewConnection(RFBServerSettings* settings) override
    {
        run([settings](auto* c) { c->makeNewConnection(settings); });
    }
    void addGroup() override
    {
        run([](auto* c) { c->addGroup(); });
    }
    void showCloudLogin() override
    {
        run([](auto* c) { c->cloudLogin(); });
    }
    void newServer(const NString* type) override
    {
        run([type](auto* c) { c->newServer(type); });
    }
    void renameSelectedServer() override
    {
        run([](auto* c) { c->renameServer(); });
    }
    void editSelectedServer() override
    {
        run([](auto* c) { c->editSelectedServer(); });
    }
    void renameSelectedScanner() override
    {
        run([](auto* c) { c->renameScanner(); });
    }
    void importFiles() override
    {
        run([](auto* c) { c->importFiles(); });
    }
    void searchServers() override
    {
        run([](auto* c) { c->searchServers(); });
    }
    void choosePlaybackRecording() override
    {
        run([](auto* c) { c->openRecording(); });
    }
    void importLegacyStorage() override
    {
        run([](auto* c) { (void)c->importLegacyStorage(); });
    }
    void showChatWindow() override
    {
        run([](auto* c) { c->showChatWindow(); });
    }

private:
    template <class F> void run(F&& f)
    {
        if (m_controller != nullptr)
            f(m_controller.get());
    }
    void onSettingsChanged(NNotification*)
    {
        run([](auto* c) { c->appSettingsChanged(); });
    }

    NSmartPtr<ZVMainWindowControllerCore> m_controller;
};

// The main window as the application controller asks for it, under the registry name "ZVMainWindowController".
class ZVMainWindowControllerDesktop final : public ZVMainWindowController {
    N_CLASS_NAME(ZVMainWindowControllerDesktop)
public:
    N_QUERY_INTERFACE(ZVMainWindowController)

    explicit ZVMainWindowControllerDesktop(ZVMainWindowControllerCore* controller)
        : m_controller(controller)
    {
    }
    void detach() { m_controller = nullptr; }

    void start() override
    {
        if (m_controller != nullptr && !m_controller->isInitialized())
            m_controller->initialize();
    }
    void connectionStateChanged(const NString* serverUid) override
    {
        if (m_controller != nullptr)
            m_controller->connectionStateChanged(const_cast<NString*>(serverUid));
    }
    void connectionHistoryChanged() override { }
    void showStorageImportDialog() override { (void)ZVStorageDialogController::instance()->showIfNeeded(); }
    void activateMainWindow() override
    {
        if (m_controller != nullptr)
            m_controller->activate();
    }
    void showMasterPasswordWindow() override { ZVMasterPasswordController::instance()->showRequester(); }

private:
    NSmartPtr<ZVMainWindowControllerCore> m_controller;
};

struct Installed {
    NSmartPtr<ZVServerList> list;
    NSmartPtr<ZVMainWindowControllerCore> controller;
    NSmartPtr<ZVMainWindowCommandsDesktop> commands;
    NSmartPtr<ZVMainWindowControllerDesktop> hooks;
    bool ownsList = false;
};

Installed& installed()
{
    static Installed state;
    return state;
}

// The application controller's file import and recording player once it runs, the desktop's theme, and the web
// login the delegate waits for; a host's own hooks win.
void fillHost(ZVMainWindowHost& host)
{
    auto running = [] {
        NSmartPtr<ZVDispatcher> dispatcher = ZVDispatcher::instance();
        return dispatcher != nullptr && dispatcher->serverList() != nullptr ? dispatcher : nullptr;
    };
    if (!host.importFile)
        host.importFile = [running](const NString* path) -> NSmartPtr<RFBServerSettings> {
            NSmartPtr<ZVDispatcher> dispatcher = running();
            return dispatcher != nullptr ? dispatcher->importFile(path, false) : nullptr;
        };
    if (!host.startRecordingPlayer)
        host.startRecordingPlayer = [running](const NString* path) {
            if (NSmartPtr<ZVDispatcher> dispatcher = running())
                dispatcher->startRecordingPlayer(path);
        };
    if (!host.darkTheme)
        host.darkTheme = [] { return ZVColor::isDarkTheme() ? 1 : 0; };
    if (!host.beginWebLogin)
        host.beginWebLogin = [] { ZVApplicationDelegate::beginWebLogin(); };
}

} // namespace

NSmartPtr<ZVMainWindowControllerCore> ZVMainWindowDesktop::install(const NString* dataFolder, ZVMainWindowHost host)
{
    Installed& state = installed();
    if (state.controller != nullptr)
        return state.controller;
    if (dataFolder == nullptr)
        return nullptr;
    ZVStorageDialogUseWindow();
    state.list = ZVServerList::instance();
    // The application controller has opened the list already where it runs: the window shows that one.
    state.ownsList = !state.list->isStarted();
    if (state.ownsList) {
        ZVServerStorageNames names;
        names.items = NSTR("servers");
        names.thumbnails = NSTR("screenshots");
        names.legacyKeys = NSTR("sshKeys");
        names.device = NSTR("deviceSettings");
        state.list->init(dataFolder, names, nullptr, nullptr, NSTR("net.zevolan.Zevolan"), NSTR("zv-l"), nullptr);
        // The cloud gateway only where the settings name one; the application controller sets it up otherwise.
        state.list->setCloudServerURL(NAppSettings::stringForKey(NAppSettings::shared(), NSTR("gsURL")));
        state.list->start();
    }
    state.controller = nMake<ZVMainWindowControllerCore>(state.list.get());
    fillHost(host);
    state.controller->setHost(std::move(host));
    state.controller->setBridgeFactory([](ZVMainWindowControllerCore* controller) -> NSmartPtr<MZVMainWindowBridge> {
        return nMake<ZVMainWindowBridge>(controller);
    });
    state.commands = nMake<ZVMainWindowCommandsDesktop>(state.controller.get());
    NClassFactory::shared()->setSingleton(kNClassFactoryById, ZVMainWindowCommands::kClassName, state.commands);
    state.hooks = nMake<ZVMainWindowControllerDesktop>(state.controller.get());
    NClassFactory::shared()->setSingleton(kNClassFactoryById, ZVMainWindowController::kClassName, state.hooks);
    return state.controller;
}

void ZVMainWindowDesktop::uninstall()
{
    Installed& state = installed();
    if (state.controller == nullptr)
        return;
    NClassFactory::shared()->setSingleton(kNClassFactoryById, ZVMainWindowCommands::kClassName, nullptr);
    NClassFactory::shared()->setSingleton(kNClassFactoryById, ZVMainWindowController::kClassName, nullptr);
    state.commands->detach();
    state.hooks->detach();
    state.controller->destroy();
    if (state.ownsList)
        state.list->stop();
    state = Installed();
}

NSmartPtr<ZVMainWindowControllerCore> ZVMainWindowDesktop::controller()
{
    return installed().controller;
}
