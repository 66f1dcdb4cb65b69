// A window side that shows nothing: it keeps the alerts and the cloud pane, chat and hub requests it was given.
#pragma once

#include <string>
#include <vector>

#include "app/mainwindow/ZVMainWindowControllerCore.h"

// Records what a main window controller asks of its window, so a test can read the requests back
// without a toolkit. Alerts are copied into one list; chat, hub and cloud pane requests become
// short text lines in another, in the order they arrive, so one comparison covers call and
// arguments. The other requests leave no trace, and the queries answer null.
class MainWindowAlertBridge final : public NObject, public MZVMainWindowBridge {
    N_CLASS_NAME(MainWindowAlertBridge)
public:
    N_QUERY_INTERFACE(NObject, MZVMainWindowBridge)

    void activate() override { }
    void storeSettings() override { }
    NSmartPtr<NString> currentScannerUid() override { return nullptr; }
    void searchServers() override { }
    void renameScanner() override { }
    void refreshScanner() override { }
    void logoutScanner() override { }
    void renameServer() override { }
    void connectionStateChanged() override { }
    void selectServer(const NString*) override { }
    void selectServers(const NArray*) override { }
    NSmartPtr<NArray> selectedServerUids() override { return nullptr; }
    void selectScanner(ZVNetScanner*) override { }
    void storedScannerListChanged() override { }
    void scannerViewChanged(ZVNetScannerView*) override { }
    void cloudMachineListChanged(ZVNetScannerInet*) override { }
    void storageChanged() override { }
    void appSettingsChanged() override { }
    void promptGroupName(ZVNetScanner*, const NString*, const NArray*) override { }
    // The answer callback is dropped, so a command that waits for a button does not continue here.
    void showAlert(const ZVMainWindowAlert& alert, std::function<void(int32_t)>) override { alerts.push_back(alert); }
    void showChatWindow() override { calls.push_back("chat"); }
    void showFirstUnreadChat() override { calls.push_back("first unread chat"); }
    void openChat(const NString* machineUid) override { calls.push_back("chat " + textOf(machineUid)); }
    void openHubPage(const NString* machineUid, const NString* path) override
    {
        calls.push_back("hub " + textOf(machineUid) + " " + textOf(path));
    }
    void showCloudPane(const NString* url) override { calls.push_back("cloud pane " + textOf(url)); }

    std::vector<ZVMainWindowAlert> alerts;
    std::vector<std::string> calls;

private:
    // A null argument is written out, so showCloudPane(nullptr) is recorded as "cloud pane
    // (none)".
    static std::string textOf(const NString* text) { return text != nullptr ? text->stdString() : "(none)"; }
};
