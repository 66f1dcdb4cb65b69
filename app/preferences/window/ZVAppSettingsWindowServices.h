// What the preferences window asks of the rest of the program: the application core, the shell, the server list
// with its cloud keychain and the Credentials pane's lists. The program passes its own; tests pass recording fakes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class ZVPreferencesEditorServices;

class ZVAppSettingsWindowServices {
public:
    virtual ~ZVAppSettingsWindowServices() = default;

    // Application core.
    virtual bool isWebAPIRunning() = 0;
    virtual void performAction(int actionID) = 0;

    // Shell: platform helper, tray, master-password controller, viewer windows.
    virtual std::string productName() = 0;
    virtual std::string cloudServiceName() = 0;
    virtual std::string hubServiceName() = 0;
    virtual void setFileLogLevel(int level) = 0;
    virtual void setStatusItemShown(bool shown) = 0;
    virtual void applyAppcastChannel() = 0;
    virtual void showLogsFolder() = 0;
    // merge: viewers as tabs of one window; otherwise tabbing is disallowed.
    virtual void retab(bool merge) = 0;
    virtual bool isMasterPasswordSet() = 0;
    virtual bool checkMasterPassword(const std::string& password) = 0;
    // An empty password removes the stored one.
    virtual void setMasterPassword(const std::string& password) = 0;

    // Server list; without one the Sync pane's actions do nothing.
    virtual bool hasServerList() = 0;
    virtual int cloudKeychainState() = 0; // 1 when the storage has no cloud keychain
    virtual int gatewayLoginState() = 0; // 3: logged in
    virtual std::string gatewayBaseURL() = 0;
    virtual std::string defaultGatewayURL() = 0;
    virtual void setCloudSyncEnabled(int kind) = 0;
    // No password clears the stored one and turns the cloud keychain off. 0 on success, -16 for a wrong password.
    virtual int32_t setCloudKeychainPassword(const std::optional<std::string>& password, bool change) = 0;
    virtual void deleteCloudKeychain() = 0;

    // Credentials pane: its three lists (0 SSH tunnels, 1 RD gateways, 2 common credentials).
    virtual bool hasWorkingCopy(int list) = 0;
    virtual int shownEditor() = 0;
    // True when the user may leave the list now. False holds the switch; the completion then runs later with the
    // button chosen in the list's alert (1000: continue editing).
    virtual bool checkStopEdit(int list, std::function<void(int button)> completion) = 0;
    virtual void dropWorkingCopy(int list) = 0;
    virtual void updateListControls(int list) = 0;
    virtual void reloadCredentialsTable() = 0;

    // The stored entries and network services of the Credentials pane and the proxy, gateway and local API
    // editors. Without them the window keeps the pane empty and the editors' buttons off, and asks the list
    // operations above instead.
    virtual ZVPreferencesEditorServices* editorServices() { return nullptr; }
};
