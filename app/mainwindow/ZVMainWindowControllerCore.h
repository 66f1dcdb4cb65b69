// The protocol-neutral logic of the main window: the one entry point for main-window work. It owns the view model
// of the server list shown in the window and the bridge to the window, and carries out the commands on stored
// computers and groups with their confirmations. Main thread only.
#pragma once

#include <functional>
#include <string>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NObject.h"
#include "CvShared/text/NString.h"
#include "app/mainwindow/ZVMainWindowAlerts.h"
#include "app/mainwindow/ZVServerSettingsEditor.h"

class NNotification;
class QWidget;
class RFBServerSettings;
class ZVCommonSettings;
class ZVNetScanner;
class ZVNetScannerInet;
class ZVNetScannerView;
class ZVServerList;
class ZVServerListView;

// The window side as the controller sees it; the toolkit's bridge implements it.
class MZVMainWindowBridge : public virtual MObject {
    N_CLASS_NAME(MZVMainWindowBridge)
public:
    virtual void activate() = 0;
    virtual void storeSettings() = 0;
    // The uid of the scanner the window shows, null when it shows none.
    virtual NSmartPtr<NString> currentScannerUid() = 0;
    virtual void searchServers() = 0;
    virtual void renameScanner() = 0;
    virtual void refreshScanner() = 0;
    virtual void logoutScanner() = 0;
    virtual void renameServer() = 0;
    virtual void connectionStateChanged() = 0;
    virtual void selectServer(const NString* serverUid) = 0;
    virtual void selectServers(const NArray* serverUids) = 0;
    virtual NSmartPtr<NArray> selectedServerUids() = 0;
    virtual void selectScanner(ZVNetScanner* scanner) = 0;
    virtual void storedScannerListChanged() = 0;
    virtual void scannerViewChanged(ZVNetScannerView* view) = 0;
    virtual void cloudMachineListChanged(ZVNetScannerInet* list) = 0;
    virtual void storageChanged() = 0;
    virtual void appSettingsChanged() = 0;
    // A new group when the scanner is null, a rename otherwise.
    virtual void promptGroupName(ZVNetScanner* scanner, const NString* defaultName, const NArray* disallowedNames) = 0;
    // The answer is 0, 1 or 2 for the first, second or third button; refusals get none.
    virtual void showAlert(const ZVMainWindowAlert& alert, std::function<void(int32_t)> answer) = 0;
    // The window that sheets attach to; null without one.
    virtual QWidget* window() { return nullptr; }

    // The chat window, the hub web pages and the cloud pane; windows without them ignore the calls.
    virtual void showChatWindow() { }
    virtual void showFirstUnreadChat() { }
    virtual void openChat(const NString* /*machineUid*/) { }
    virtual void openHubPage(const NString* /*machineUid*/, const NString* /*actionPath*/) { }
    // Null shows the pane without loading a page.
    virtual void showCloudPane(const NString* /*url*/) { }
};

// What the controller asks of the application controller.
struct ZVMainWindowHost {
    // True while the master password window stands in the way.
    std::function<bool()> activationBlocked;
    std::function<bool(const NString* serverUid)> isServerConnected;
    std::function<void(RFBServerSettings* settings)> connectScannedServer;
    // The settings editor that a connection opened finished: true to go on with the connection.
    std::function<void(NObject* connection, bool proceed)> settingsEditorFinished;
    std::string productName = "Orbelia Vantoria";

    // The file, recording and web commands' ways out; each may be missing, and its command then does less.
    // A file imported as a stored computer (no extra flags), null when it was not.
    std::function<NSmartPtr<RFBServerSettings>(const NString* path)> importFile;
    std::function<void(const NString* path)> startRecordingPlayer;
    // 1 dark, 0 light, -1 unknown: the web pages then get no "params".
    std::function<int()> darkTheme;
    std::function<NSmartPtr<NString>()> preferredLanguage;
    // A web login the program starts: the tokens that come back within its time count.
    std::function<void()> beginWebLogin;
    // Hands the cloud login's tokens to the gateway session; the server list's gateway without one.
    std::function<void(const NString* accessToken, const NString* refreshToken)> setGatewayTokens;
};

class ZVMainWindowControllerCore final : public NObject, public MZVServerSettingsControllerDelegate {
    N_CLASS_NAME(ZVMainWindowControllerCore)
public:
    N_QUERY_INTERFACE(NObject, MZVServerSettingsControllerDelegate)

    using BridgeFactory = std::function<NSmartPtr<MZVMainWindowBridge>(ZVMainWindowControllerCore*)>;

    explicit ZVMainWindowControllerCore(ZVServerList* list = nullptr);

    void setHost(ZVMainWindowHost host) { m_host = std::move(host); }
    const ZVMainWindowHost& host() const { return m_host; }
    void setBridgeFactory(BridgeFactory factory) { m_bridgeFactory = std::move(factory); }

    // Life cycle.
    void initialize();
    bool isInitialized() const { return m_initialized; }
    void activate();
    void destroy();

    // Commands.
    void newServer(const NString* connectionType);
    NSmartPtr<RFBServerSettings> createServerSettings(const NString* connectionType);
    void editSelectedServer();
    void editServerSettings(ZVCommonSettings* server);
    void duplicateServer(ZVCommonSettings* server);
    void removeServer(ZVCommonSettings* server);
    void removeServers(const NArray* serverUids);
    void removeServersFromGroup(const NArray* serverUids);
    void makeNewConnection(RFBServerSettings* server);
    void addGroup();
    void removeCurrentScanner();
    void showServer(const NString* serverUid);
    void renameServer();
    void renameScanner();
    void refreshScanner();
    void logoutScanner();
    void searchServers();
    void selectScanner(ZVNetScanner* scanner);
    void selectServers(const NArray* serverUids);
    NSmartPtr<NArray> selectedServerUids();
    void promptGroupName(ZVNetScanner* scanner, const NString* defaultName, const NArray* disallowedNames);

    // File, chat and web commands.
    void importFiles();
    void openRecording();
    void onImportPanelDone(const NArray* paths);
    void onRecordingPanelDone(const NArray* paths);
    // The result code of the server list's import (negative on failure).
    int32_t importLegacyStorage();
    void showChatWindow();
    void showFirstUnreadChat();
    void openChat(const NString* machineUid);
    void openHubPage(const NString* machineUid, const NString* actionPath);
    NSmartPtr<NDictionary> webPageParameters();
    NSmartPtr<NString> cloudLoginUrl();
    NSmartPtr<NString> cloudStartPageUrl();
    NSmartPtr<NString> hubPageUrl(const NString* machineUid, const NString* actionPath);
    void cloudLogin();
    // The cloud login's tokens, the fragment's parameters of the "gsauth" address: set on the gateway, or one
    // alert. "gsauthTokens" notifications come here once the controller is initialised.
    void onAuthTokens(const NDictionary* parameters);

    // Notifications.
    void appSettingsChanged();
    void connectionStateChanged(NObject* connection);

    void settingsEditorDidFinish(ZVServerSettingsEditor* editor, int32_t code) override;

    // The scanner the window shows, else the all-computers scanner.
    NSmartPtr<ZVNetScanner> currentScanner() const;
    NSmartPtr<NString> currentScannerUid() const;

    ZVServerList* serverList() const { return m_serverList; }
    ZVServerListView* serverListView() const { return m_serverListView; }
    MZVMainWindowBridge* bridge() const { return m_bridge; }

protected:
    ~ZVMainWindowControllerCore() override;

private:
    void openSettingsEditor(ZVCommonSettings* settings, bool isNew);
    void onRemoveServersAlert(int32_t answer, const NArray* serverUids);
    void onRemoveScannerAlert(int32_t answer, ZVNetScanner* scanner);
    void onStoredScannersChanged(ZVServerListView* view);
    void onScannerViewChanged(ZVServerListView* view, ZVNetScannerView* scannerView);
    void onCloudMachinesChanged(ZVNetScannerInet* list, bool hasList, NArray* machines);
    void onStorageChanged(ZVServerList* list, bool signedIn);
    void onAuthTokensNotification(NNotification* notification);
    void showModalAlert(const std::string& title, const std::string& text);
    ZVNetScanner* allComputersScanner() const;

    NSmartPtr<MZVMainWindowBridge> m_bridge;
    NSmartPtr<ZVServerList> m_serverList;
    NSmartPtr<ZVServerListView> m_serverListView;
    bool m_initialized = false;
    bool m_cloudSubscribed = false;
    ZVMainWindowHost m_host;
    BridgeFactory m_bridgeFactory;
    // Editors stay alive while their sheets are up.
    NSmartPtr<NMutableArray> m_editors = NMutableArray::array();
};
