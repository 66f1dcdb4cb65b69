// What the preferences panes show for stored values: the local API status, the close-when-idle item, the proxy and
// gateway lines, the cloud keychain line and the password sheets' validation. No toolkit: the window and zvtool
// share these.
#pragma once

#include <cstdint>
#include <string>

namespace ZVAppSettingsPaneRules {

struct APIStatus {
    std::string text; // English, looked up by the window
    std::string url; // empty unless the status is a link
};
// running: the dispatcher holds a running local API server.
APIStatus apiStatus(bool enabled, bool running, const std::string& address, uint32_t port);

// Minutes of the close-when-idle items: 0 (never), 1, 3, 5, 15, 30, 60, 120.
int closeWhenIdleItem(int64_t minutes);
int32_t closeWhenIdleMinutes(int item);

const char* proxyStatus(int32_t proxyType);
// "Default" when the base URL, with every ":443" and ":80" taken out, equals the default address.
const char* gatewayStatus(const std::string& baseURL, const std::string& defaultURL);

inline constexpr const char* kSyncCloud = "sync.zvcloud";
inline constexpr const char* kSyncFolder = "sync.folder";
// Storage kind for the server list: 3 the cloud, 0 the local folder (and any unknown string).
int storageKindForMethod(const std::string& method);

struct KeychainView {
    const char* text;
    bool enabled; // E: the radio buttons and "Delete keychain"
    bool on; // K: "Enabled" is on, "Change password" enabled
    bool busy;
};
// state: the cloud keychain's state (1 without a keychain); loginState: the gateway's, 3 is logged in.
KeychainView keychainView(const std::string& syncMethod, int state, int loginState);

// The localised rating of the password's entropy.
std::string strengthWord(const std::string& password);

struct PasswordCheck {
    std::string text; // empty when the validation line is hidden
    bool ok;
};
// oldAccepted: no master password is set, or the current one was confirmed.
PasswordCheck masterPasswordCheck(bool oldAccepted, const std::string& newPassword, const std::string& confirm);
PasswordCheck cloudPasswordCheck(const std::string& newPassword, const std::string& confirm);

} // namespace ZVAppSettingsPaneRules
