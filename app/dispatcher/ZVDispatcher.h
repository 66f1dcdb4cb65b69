// The application controller: starts the proxies, the server list and the local API, opens every
// session (or brings an open one forward), keeps one record per session, drops records with their
// thumbnail, window state and history, builds the recent-connections menu, opens multi-viewers and
// reacts to cloud storage and keychain trouble. One per process, from the class registry; main thread
// only.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NObject.h"
#include "CvShared/text/NString.h"
#include "CvShared/threads/NNotificationCenter.h"
#include "app/dispatcher/ZVDispatcherServices.h"
#include "app/dispatcher/ZVInitDialogController.h"
#include "app/keycapture/ZVKeyboardRouting.h"
#include "app/preferences/ZVAppSettingsController.h"
#include "app/sessioncontroller/ZVConnection.h"
#include "app/sessioncontroller/ZVServerConnection.h"

class NKeychain;
class NKeychainCloud;
class ZVCommonSettings;
class ZVServerInfoConnection;
class ZVServerList;

class ZVDispatcher : public NObject,
                     public MZVServerConnectionDelegate,
                     public MZVServerConnectionInitDelegate,
                     public MZVActiveKeyboardProfile {
    N_CLASS_NAME(ZVDispatcher)
public:
    N_QUERY_INTERFACE(NObject, MZVServerConnectionDelegate, MZVServerConnectionInitDelegate, MZVActiveKeyboardProfile)

    ZVDispatcher();
    static NSmartPtr<ZVDispatcher> instance();

    // The keychain items that hold the secrets of the settings "webapi.authPassword" and "proxyPassword".
    static NString* webAPIKeychainService() { return NSTR("Zevolan Web API"); }
    static NString* proxyKeychainService() { return NSTR("Zevolan Proxy"); }
    // The gateway URL "gsURL" is reset to when it is unfit: a build setting, empty by default, so that a start
    // contacts no cloud gateway until the user names one.
    static NSmartPtr<NString> defaultGatewayURL();
    // The data folder of the process; the platform's unless a program sets one before init.
    static void setDataFolder(const NString* folder);
    static NSmartPtr<NString> dataFolder();

    // Life cycle.
    void init(int32_t argc, const char* const* argv);
    // The start after launch: main window, scanners, then the queued arguments.
    void start();
    // Whether start runs the server list's scanners (programs without a private network turn them off).
    void setScannersEnabled(bool enabled) { m_scannersEnabled = enabled; }
    // A start without a window (a login item's) leaves the main window back whatever "isShowingServerListAtStart"
    // says.
    void setMainWindowShownAtStart(bool shown) { m_mainWindowAtStart = shown; }
    void terminate();
    void handleCommandLine(NArray* arguments);
    // Called with each argument list once it has been processed.
    NSelectorList<ZVDispatcher*, NArray*> argumentsHandled;

    // Arguments, files, recordings and URLs.
    // Files first, then URLs; "-" words are skipped. True when something started.
    bool processArguments(NArray* arguments);
    bool processURL(const NString* text);
    bool openFile(const NString* path);
    // The imported computer (a stored one reused when asked and equal in type, name and address), or null.
    NSmartPtr<RFBServerSettings> importFile(const NString* path, bool reuseStored);
    void startRecordingPlayer(const NString* path);
    void showImportError(const NString* path, const NString* extension, int32_t result);
    // A computer whose connection file turned on the sharing of folders or printers asks once, before its first
    // connection: shared (remembered), not shared (turned off and saved), or not connected (asked again next time).
    // False when the connection must not go ahead.
    bool confirmImportedSharing(RFBServerSettings* settings);
    // The arguments kept until the start, then the computer list when none of them opened anything.
    void processDelayedArguments();
    bool isInterfaceReady() const { return m_interfaceReady; }
    bool isMainWindowActivationBlocked();
    // The master password was answered (or none is set): the main window may come forward.
    void setMasterPasswordUnlocked(bool unlocked) { m_masterPasswordUnlocked = unlocked; }
    void showLegacyImportIfReady();
    // A URL as log lines may show it.
    static NSmartPtr<NString> loggableURL(const NString* text);

    // Answers of a connection's init dialog.
    void initDialogClose(ZVInitDialogController* dialog);
    void initDialogCancel(ZVInitDialogController* dialog);
    void initDialogReconnect(ZVInitDialogController* dialog);
    void initDialogSecurityDataReady(
        ZVInitDialogController* dialog, int32_t type, const NString* user, const NString* password, bool store);
    void initDialogSSHKeyPassphraseReady(ZVInitDialogController* dialog, const NString* passphrase, bool store);
    void initDialogSSHPasswordReady(ZVInitDialogController* dialog, const NString* password, bool store);
    void initDialogSSHHostKeyAccepted(ZVInitDialogController* dialog);
    void initDialogSessionSelectGuest(ZVInitDialogController* dialog);
    void initDialogSessionSelectVirtual(ZVInitDialogController* dialog);
    void initDialogSessionSelectRetry(ZVInitDialogController* dialog);
    void initDialogRDPAuthReady(ZVInitDialogController* dialog, const NString* user, const NString* password,
        const NString* domain, bool store);
    void initDialogRDPCertificateAccepted(ZVInitDialogController* dialog);
    void initDialogRDGatewayAuthReady(ZVInitDialogController* dialog, const NString* user, const NString* password,
        const NString* domain, bool store);
    void initDialogZVPAuthDataReady(
        ZVInitDialogController* dialog, uint32_t type, const NString* user, const NString* password, bool store);
    void initDialogZVPSessionSelected(ZVInitDialogController* dialog, const NString* sessionId);
    // Answers of the settings editor opened for an incomplete computer.
    void settingsEditorCancelled(ZVConnection* record);
    void settingsEditorSettingsReady(ZVConnection* record);

    // Opening sessions.
    void connectToServer(RFBServerSettings* settings, bool observe, bool curtain, bool fileTransferOnly);
    void connectFileTransfer(RFBServerSettings* settings);
    void connectToMachine(const NString* machineUid, bool fileTransfer);
    void connectToServerWithUid(const NString* serverUid);
    void connectToScannedServer(RFBServerSettings* settings, uint32_t flags);
    bool reactivateConnection(RFBServerSettings* settings);
    void establishConnection(ZVConnection* record, uint32_t flags);
    void openVirtualViewer(NObject* argument);
    bool canObserve(ZVCommonSettings* settings);
    NKeychain* storageKeychain() const;

    // Names and history.
    NSmartPtr<NArray> recentConnections();
    static NSmartPtr<NString> connectionTitle(const ZVServerInfoConnection* offer);
    void clearConnectionHistory();
    void onHistoryChanged(ZVServerList* list, NArray* history);
    bool hasStoredServers() const;
    static NSmartPtr<NDictionary> makeDictionary2(NObject* object1, NObject* key1, NObject* object2, NObject* key2);

    // Cloud storage, cloud keychain, local API, alerts.
    void onCloudStorageError(ZVServerList* list, int64_t code, NString* message);
    void onCloudKeychainStateChanged(NNotification* notification);
    // A computer, settings file or keychain store that could not be written or read, told as it happens.
    void onSaveFailed(ZVServerList* list, NString* message);
    void onKeychainStoreSetAside(NNotification* notification);
    void onSettingsWriteFailed(NNotification* notification);
    void showSettingsWriteFailure();
    void showStorageProblems();
    void restartWebAPI();
    void onWebAPIFailed(ZVLocalAPIServer* server, int32_t code);
    void showAlert(const NString* title, const NString* message, int32_t kind);
    ZVLocalAPIServer* localAPI() const { return m_localAPI; }

    // Records.
    void dropConnection(ZVConnection* record, NObject* windowState);
    void disconnectFromServer(RFBServerSettings* settings);
    bool shouldSaveThumbnail(ZVServerConnection* session, RFBServerSettings* settings);
    NSmartPtr<ZVConnection> connectionForServerConnection(const ZVServerConnection* session) const;
    NSmartPtr<ZVConnection> connectionForInitDialog(const NObject* dialog) const;
    NSmartPtr<ZVConnection> connectionForServerUid(const NString* serverUid) const;
    NSmartPtr<ZVConnection> connectionForRemoteConnection(const ZVRemoteConnection* connection) const;
    NSmartPtr<ZVConnection> connectionForViewer(const ZVViewer* viewer) const;
    uint32_t connectionStateForServerUid(const NString* serverUid) const;
    bool isConnected(const NString* serverUid) const { return connectionStateForServerUid(serverUid) != 0; }
    void setActiveConnection(ZVConnection* record);
    ZVConnection* activeConnection() const { return m_active; }
    // The keyboard profile of the connection in front, which Preferences shows in its Keyboard pane; null without one.
    NSmartPtr<NString> activeConnectionKeyboardProfile() override;
    ZVViewer* activeViewer() const { return m_active != nullptr ? m_active->viewer() : nullptr; }
    NArray* connections() const { return m_connections; }
    // The records as the key capture reaches them: each one opened, dropped and focused here, in step with the list.
    ZVKeyboardRouting* keyboardRouting() const { return m_keyboard; }

    // Multi-viewers.
    void openMultiView(NArray* settingsList);
    void startMultiViewer(NArray* settingsList);
    void removeMultiViewer(ZVMultiViewerController* controller);
    NArray* multiViewers() const { return m_multiViewers; }

    ZVServerList* serverList() const { return m_serverList; }
    bool isStarted() const { return m_started; }
    bool isTerminating() const { return m_terminating; }
    NArray* pendingArguments() const { return m_pendingArguments; }

    // MZVServerConnectionDelegate
    void connectionError(ZVServerConnection* session, int32_t code) override;
    void connectionInitialized(ZVServerConnection* session) override;
    void framebufferProgress(ZVServerConnection* session, int32_t percent) override;
    void framebufferFetched(ZVServerConnection* session) override;
    void fileManagerReady(ZVServerConnection* session) override;
    void connectionFocused(ZVServerConnection* session) override;
    void connectionUnfocused(ZVServerConnection* session) override;
    void viewerWindowClosed(ZVServerConnection* session, int32_t code) override;
    void viewerError(ZVServerConnection* session, NObject* error) override;
    void disableGlobalInputLock(ZVServerConnection* session) override;
    void multiWindowLoaded(ZVServerConnection* session) override;
    void sequenceStarted(ZVServerConnection* session) override;

    // MZVServerConnectionInitDelegate: each request becomes a prompt of the record's init dialog.
    void requestSecurityType(ZVServerConnection* session, NArray* types) override;
    void requestSSHPassphrase(ZVServerConnection* session) override;
    void requestSSHPassword(ZVServerConnection* session) override;
    void requestSSHHostKey(ZVServerConnection* session, NDictionary* question) override;
    void requestAMTPassword(ZVServerConnection* session) override;
    void requestSessionSelect(ZVServerConnection* session, NString* user, bool wouldAsk, bool wouldLogin) override;
    void requestRDPAuth(ZVServerConnection* session, NString* user, NString* password, NString* domain) override;
    void requestRDPCertificate(ZVServerConnection* session, NObject* a, NObject* b, NObject* c) override;
    void requestRDGatewayAuth(ZVServerConnection* session, NString* user, NString* password, NString* domain) override;
    void requestZVPAuthType(ZVServerConnection* session, NArray* types) override;
    void requestZVPSessionSelect(ZVServerConnection* session, NArray* sessions) override;
    void authenticationFailed(ZVServerConnection* session, int32_t code, NObject* details) override;
    void sessionSelectFailed(ZVServerConnection* session) override;
    void msrdpDialogVisibilityChanged(ZVServerConnection* session, bool visible) override;

    // Reads a secret setting from its keychain item; a value found in the settings file is moved to the
    // keychain once and removed from the file.
    static NSmartPtr<NString> secretSetting(const NString* key, const NString* service);

protected:
    ~ZVDispatcher() override;

private:
    // Opens what the kept arguments name; whether one of them opened something.
    bool openDelayedArguments();
    void showMainWindowAtStart();
    void onTunnelListChanged(ZVServerList* list);
    void onStorageImportNeeded(ZVServerList* list, bool complete);
    void offerStorageImport();
    void removeListenerFromList();
    void appendAndEstablish(RFBServerSettings* copy, uint32_t flags, NObject* auxiliary);
    void appendRecord(ZVConnection* record);
    ZVInitDialogController* initDialogOf(ZVServerConnection* session) const;
    void abandonAttempt(ZVInitDialogController* dialog);
    void answerSSH(ZVInitDialogController* dialog, const NString* secret, bool store, bool isPassphrase);
    // Drops the record once the session's own handler has returned (dropping releases the session).
    void dropLater(ZVConnection* record);
    // The session windows' last placement (display index to window state) into the computer's settings, where the
    // next window of the computer and an Autofit desktop's first size come from.
    static void keepWindowStates(RFBServerSettings* settings, NObject* windowState);
    void clearFocus();
    void closeViewer(ZVConnection* record, ZVViewer* viewer);
    void stateChangedOf(ZVServerConnection* session);
    // Puts back what a URL of a stored computer changed for the session, before its settings are saved.
    void restoreURLAppliedKeys(RFBServerSettings* settings);
    NSmartPtr<NString> consoleLinkFor(ZVServerConnection* session, uint32_t flags) const;
    void postSettingsChanged();

    NSmartPtr<NMutableArray> m_connections;
    NSmartPtr<ZVKeyboardRouting> m_keyboard;
    NSmartPtr<NMutableArray> m_multiViewers;
    ZVConnection* m_active = nullptr;
    bool m_terminating = false;
    bool m_importOfferReady = false;
    bool m_storageImportPending = false;
    bool m_storageImportHandled = false;
    NSmartPtr<NMutableArray> m_pendingArguments;
    bool m_started = false;
    bool m_scannersEnabled = true;
    bool m_mainWindowAtStart = true;
    bool m_interfaceReady = false;
    bool m_masterPasswordUnlocked = true;
    bool m_webAPIDeferred = false;
    NSmartPtr<ZVLocalAPIServer> m_localAPI;
    NSmartPtr<ZVServerList> m_serverList;
    // Sessions that showed a remote screen.
    std::set<const ZVServerConnection*> m_fetched;
    // Sessions whose current attempt ended in a refused login.
    std::set<const ZVServerConnection*> m_authFailed;
    // Records whose drop is queued for the next turn of the main loop.
    std::vector<NSmartPtr<ZVConnection>> m_pendingDrops;
    // Per serverUid, the stored value of each viewing key a URL set (null: none was stored).
    std::map<std::string, NSmartPtr<NObject>> m_urlApplied;
};

// The shell's menus, hand-overs and start go to the application controller: a program linking it as a plain archive
// calls this once so that its registration ahead of the shell's stand-in is kept.
void ZVDispatcherUseAsShellController();
