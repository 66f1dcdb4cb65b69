// The seam between the main window's logic and its Qt window: each request of the controller becomes one call
// on the window controller, the window or its panes; the group-name sheet and the alerts live here.
#pragma once

#include <memory>

#include "app/mainwindow/ZVMainWindowControllerCore.h"

class ZVChatWindowQt;
class ZVHubWebPageRegistry;
class ZVMainWindowControllerQt;

class ZVMainWindowBridge final : public NObject, public MZVMainWindowBridge {
    N_CLASS_NAME(ZVMainWindowBridge)
public:
    N_QUERY_INTERFACE(NObject, MZVMainWindowBridge)

    explicit ZVMainWindowBridge(ZVMainWindowControllerCore* controller);

    void activate() override;
    void storeSettings() override;
    NSmartPtr<NString> currentScannerUid() override;
    void searchServers() override;
    void renameScanner() override;
    void refreshScanner() override;
    void logoutScanner() override;
    void renameServer() override;
    void connectionStateChanged() override;
    void selectServer(const NString* serverUid) override;
    void selectServers(const NArray* serverUids) override;
    NSmartPtr<NArray> selectedServerUids() override;
    void selectScanner(ZVNetScanner* scanner) override;
    void storedScannerListChanged() override;
    void scannerViewChanged(ZVNetScannerView* view) override;
    void cloudMachineListChanged(ZVNetScannerInet* list) override;
    void storageChanged() override;
    void appSettingsChanged() override;
    void promptGroupName(ZVNetScanner* scanner, const NString* defaultName, const NArray* disallowedNames) override;
    void showAlert(const ZVMainWindowAlert& alert, std::function<void(int32_t)> answer) override;
    QWidget* window() override;
    void showChatWindow() override;
    void showFirstUnreadChat() override;
    void openChat(const NString* machineUid) override;
    void openHubPage(const NString* machineUid, const NString* actionPath) override;
    void showCloudPane(const NString* url) override;

    ZVMainWindowControllerQt* windowController() const { return m_windowController.get(); }

protected:
    ~ZVMainWindowBridge() override;

private:
    ZVMainWindowControllerCore* m_controller;
    std::unique_ptr<ZVMainWindowControllerQt> m_windowController;
    // Made on its first request, over the cloud account's chat transport.
    ZVChatWindowQt* chatWindow();
    std::unique_ptr<ZVChatWindowQt> m_chatWindow;
    // At most one window per machine and page, made on the first request.
    std::unique_ptr<ZVHubWebPageRegistry> m_hubPages;
};
