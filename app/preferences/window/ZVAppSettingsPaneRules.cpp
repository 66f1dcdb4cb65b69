/*
 * Turns stored settings and service states into the texts and flags that the preferences window
 * shows, with plain functions that keep no state. The status functions return English texts for
 * the window to translate, while the password checks return text that is already localised. The
 * two close-when-idle functions share one table, so a menu item and its stored minutes match in
 * both directions.
 */
#include "ZVAppSettingsPaneRules.h"

#include "CvShared/text/NLocalization.h"
#include "CvShared/text/NPasswordStrength.h"
#include "CvShared/text/NString.h"

namespace ZVAppSettingsPaneRules {

namespace {

// The index is the pop-up item, so the window's item texts must follow this order. The values must
// rise, as closeWhenIdleItem() searches from the end.
constexpr int32_t kIdleMinutes[] = { 0, 1, 3, 5, 15, 30, 60, 120 };

std::string localized(const char* text, const char* comment)
{
    auto string = NLocalizedString(text, comment);
    return string ? string->stdString() : std::string(text);
}

// The search resumes at the same position, because erasing moves the rest of the text there. The
// part must not be empty, or the loop would never end.
void removeAll(std::string& text, const std::string& part)
{
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at))
        text.erase(at, part.size());
}

} // namespace

APIStatus apiStatus(bool enabled, bool running, const std::string& address, uint32_t port)
{
    if (!enabled)
        return { "Disabled", {} };
    if (!running)
        return { "Error", {} };
    // Every IPv6 form needs brackets in a URL, not only those written with a leading "::".
    const bool bracket = address.find(':') != std::string::npos;
    std::string url = "http://" + (bracket ? "[" + address + "]" : address) + ":" + std::to_string(port);
    return { url, url };
}

// Picks the largest item that does not exceed the minutes: 10 gives item 3 (5 minutes), 200 gives
// item 7, and 0 or a negative value gives item 0.
int closeWhenIdleItem(int64_t minutes)
{
    for (int item = 7; item >= 1; --item) {
        if (minutes >= kIdleMinutes[item])
            return item;
    }
    return 0;
}

int32_t closeWhenIdleMinutes(int item)
{
    return item >= 1 && item <= 7 ? kIdleMinutes[item] : 0;
}

const char* proxyStatus(int32_t proxyType)
{
    switch (proxyType) {
    case 2:
        return "Custom SOCKS";
    case 3:
        return "Custom HTTPS";
    default:
        return "Use system settings";
    }
}

// Only baseURL is stripped before the exact comparison, so defaultURL has to come without those
// ports.
const char* gatewayStatus(const std::string& baseURL, const std::string& defaultURL)
{
    std::string url = baseURL;
    removeAll(url, ":443");
    removeAll(url, ":80");
    return url == defaultURL ? "Default" : "Custom";
}

int storageKindForMethod(const std::string& method)
{
    return method == kSyncCloud ? 3 : 0;
}

// State matters only with the cloud method. State 6 alone reports "on", and state 2 alone reports
// "busy".
KeychainView keychainView(const std::string& syncMethod, int state, int loginState)
{
    constexpr const char* kEnable = "Enable credentials synchronization between your devices.";
    if (syncMethod != kSyncCloud)
        return { kEnable, false, false, false };
    switch (state) {
    case 0:
        if (loginState != 3)
            return { "Log in to synchronize credentials between your devices.", false, false, false };
        return { kEnable, true, false, false };
    case 1:
        return { "No cloud connection.", false, false, false };
    case 2:
        return { "Synchronizing...", true, false, true };
    case 3:
        return { "Keychain is uninitialized.", true, false, false };
    case 4:
        return { "Password is not set.", true, false, false };
    case 5:
        return { "Wrong password", true, false, false };
    case 6:
        return { "Credentials synchronized with cloud.", true, true, false };
    case 7:
        return { "You are using an old version. Please upgrade.", true, false, false };
    default:
        return { kEnable, true, false, false };
    }
}

std::string strengthWord(const std::string& password)
{
    auto text = passwordStrengthText(passwordEntropy(NString::stringWithStdString(password)));
    return text ? text->stdString() : std::string();
}

// The checks run in order, so a wrong current password hides a mismatch. Two empty new passwords
// are accepted without any text.
PasswordCheck masterPasswordCheck(bool oldAccepted, const std::string& newPassword, const std::string& confirm)
{
    constexpr const char* kComment = "[Mac] Master Password Editor - validator label";
    if (!oldAccepted)
        return { localized("The current password that you entered is incorrect.", kComment), false };
    if (newPassword != confirm)
        return { localized("The new passwords that you entered do not match.", kComment), false };
    if (newPassword.empty())
        return { {}, true };
    return { localized("Password strength:", "[Mac] Master Password Editor - label; strength string follows") + " "
            + strengthWord(newPassword),
        true };
}

// Unlike the master password, an empty pair is not ok here, although it matches.
PasswordCheck cloudPasswordCheck(const std::string& newPassword, const std::string& confirm)
{
    if (newPassword != confirm)
        return { localized("Passwords do not match.", "[Mac] Keychain Password Editor - validator label"), false };
    return { localized("Password strength: ", "[Mac] Master Password Editor - label; strength string follows")
            + strengthWord(newPassword),
        !newPassword.empty() };
}

} // namespace ZVAppSettingsPaneRules
