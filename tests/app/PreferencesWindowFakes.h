// Recording stand-ins for what the preferences window asks of the rest of the program. Each call is kept as one
// line ("setFileLogLevel 3", "setCloudKeychainPassword - 0"); zvtool prints them as they come.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/preferences/window/ZVAppSettingsWindowServices.h"

// The calls so far, one line each, and a hook that sees each as it comes.
struct CallRecorder {
    std::vector<std::string> calls;
    // Called after the line has been added, so a hook that looks at calls already finds it there.
    std::function<void(const std::string&)> onCall;

    void record(const std::string& line)
    {
        calls.push_back(line);
        if (onCall)
            onCall(line);
    }
    // The whole line must match, arguments included: "retab 1" is not found by "retab".
    bool called(const std::string& line) const
    {
        for (const std::string& each : calls) {
            if (each == line)
                return true;
        }
        return false;
    }
};

// Answers the window's questions from public fields that a test sets, and records the requests
// that should change something. Plain questions are not recorded, so a test can expect calls to be
// empty after a cancelled action.
class RecordingPreferencesServices : public ZVAppSettingsWindowServices, public CallRecorder {
public:
    bool apiRunning = false;
    bool serverList = true;
    int keychainState = 0;
    int loginState = 0;
    // The answer to setting a keychain password; tests set a negative number to make it fail.
    int32_t keychainResult = 0;
    std::string storedMasterPassword;
    std::string baseURL = "https://gateway.zevolan.test";
    // Credentials pane: which lists hold a working copy, the editor shown, and whether a check lets go.
    bool workingCopies[3] = { false, false, false };
    int editor = 2;
    bool allowStopEdit = true;
    // Which lists were asked about leaving the editor, in order; kept apart from calls.
    std::vector<int> checkedLists;
    // Filled when checkStopEdit refuses. The test calls it with the user's choice.
    std::function<void(int)> pendingCompletion;
    int masterChecks = 0;

    bool isWebAPIRunning() override { return apiRunning; }
    void performAction(int actionID) override { record("performAction " + std::to_string(actionID)); }
    std::string productName() override { return "Zevolan"; }
    std::string cloudServiceName() override { return "Zevolan Cloud"; }
    std::string hubServiceName() override { return "Zevolan Hub"; }
    void setFileLogLevel(int level) override { record("setFileLogLevel " + std::to_string(level)); }
    void setStatusItemShown(bool shown) override { record(std::string("setStatusItemShown ") + (shown ? "1" : "0")); }
    void applyAppcastChannel() override { record("applyAppcastChannel"); }
    void showLogsFolder() override { record("showLogsFolder"); }
    void retab(bool merge) override { record(std::string("retab ") + (merge ? "1" : "0")); }
    // An empty string stands for no master password.
    bool isMasterPasswordSet() override { return !storedMasterPassword.empty(); }
    bool checkMasterPassword(const std::string& password) override
    {
        // Counted and not recorded, so a test can see how often the password is checked without
        // another line in calls.
        ++masterChecks;
        return password == storedMasterPassword;
    }
    void setMasterPassword(const std::string& password) override
    {
        // An empty password, which removes the master password, is recorded as "-".
        record("setMasterPassword " + (password.empty() ? std::string("-") : password));
        storedMasterPassword = password;
    }
    bool hasServerList() override { return serverList; }
    int cloudKeychainState() override { return keychainState; }
    int gatewayLoginState() override { return loginState; }
    std::string gatewayBaseURL() override { return baseURL; }
    std::string defaultGatewayURL() override { return "https://gateway.zevolan.test"; }
    void setCloudSyncEnabled(int kind) override { record("setCloudSyncEnabled " + std::to_string(kind)); }
    // No password at all means it is taken away: that is recorded as "-" and succeeds whatever
    // keychainResult holds. With a password "s3cret" and no change the line is
    // "setCloudKeychainPassword s3cret 0", and keychainResult is the answer.
    int32_t setCloudKeychainPassword(const std::optional<std::string>& password, bool change) override
    {
        record("setCloudKeychainPassword " + (password ? *password : std::string("-")) + " " + (change ? "1" : "0"));
        return password ? keychainResult : 0;
    }
    void deleteCloudKeychain() override { record("deleteCloudKeychain"); }
    bool hasWorkingCopy(int list) override { return workingCopies[list]; }
    int shownEditor() override { return editor; }
    bool checkStopEdit(int list, std::function<void(int)> completion) override
    {
        // The question is noted in both outcomes. When leaving is allowed the completion is
        // dropped uncalled, since the answer true already lets the caller go on; when refused it
        // is kept for the test.
        checkedLists.push_back(list);
        if (!allowStopEdit)
            pendingCompletion = std::move(completion);
        return allowStopEdit;
    }
    void dropWorkingCopy(int list) override
    {
        // The copy is gone before the line is recorded, so a hook already sees the new state.
        workingCopies[list] = false;
        record("dropWorkingCopy " + std::to_string(list));
    }
    void updateListControls(int) override { }
    void reloadCredentialsTable() override { }
};
