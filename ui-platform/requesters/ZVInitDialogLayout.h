// Where the init dialog and its requesters put things, as plain numbers: every rectangle is in unflipped
// coordinates (y from the bottom edge of its view), as the dialog's design states them; the widgets convert
// once with qtRect. No toolkit here, so the rules are checked without a display.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct ZVLayoutRect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const ZVLayoutRect&) const = default;
};

// The same rectangle with y from the top of a view `viewHeight` high.
ZVLayoutRect qtRect(const ZVLayoutRect& rect, double viewHeight);

// ---- the dialog window

inline constexpr double kZVInitDialogContentWidth = 496;
inline constexpr double kZVInitDialogScreenWidth = 456;
inline constexpr double kZVInitDialogHeaderHeight = 88;

struct ZVInitDialogFrame {
    double contentWidth = 0, contentHeight = 0;
    ZVLayoutRect holder;
    // The header band's origin; meaningful only with a header.
    double headerY = 0;
};
// The content view and the holder for a screen `activeHeight` high, with or without the action button and
// the header band (headerHeight 0: no header).
ZVInitDialogFrame initDialogFrame(double activeHeight, bool buttonShown, double headerHeight);

struct ZVErrorViewLayout {
    double viewHeight = 0;
    ZVLayoutRect label;
};
// An error screen whose label needs labelHeight: never lower than 48.
ZVErrorViewLayout errorViewLayout(double labelHeight);

// "name: title", or the name alone for an empty title.
std::string initDialogTitle(const std::string& name, const std::string& title);

// ---- the VNC and own-protocol requesters

struct ZVAuthTypeInfo {
    const char* name;
    bool hasUsername;
    bool hasPassword;
    // The password row's label ("Password:" or "Access code:").
    const char* passwordLabel;
};
ZVAuthTypeInfo vncTypeInfo(int32_t type);
ZVAuthTypeInfo zvpTypeInfo(int32_t type);

// What the requester shows now, with each control's own height.
struct ZVPasswordRequesterShape {
    bool useThese = false;
    bool showPassword = false;
    bool savePassword = false;
    bool passwordRow = false;
    bool usernameRow = false;
    double checkBoxHeight = 18;
    double fieldHeight = 24;
    double rowLabelHeight = 22;
    double selectorHeight = 21;
    double hintHeight = 21;
};
struct ZVPasswordRequesterLayout {
    double height = 0;
    std::optional<ZVLayoutRect> useThese, showPassword, savePassword;
    std::optional<ZVLayoutRect> passwordLabel, password, usernameLabel, username;
    ZVLayoutRect selector, hint;
};
// Bottom-up: the switches, the password row, the user name row, the selector with "Authenticate:" level with
// its top.
ZVPasswordRequesterLayout passwordRequesterLayout(const ZVPasswordRequesterShape& shape);

enum class ZVRequesterFocus { None, Username, Password, Domain };
// The VNC rule: with both rows the user name when the password was prefilled or no user name is shown.
ZVRequesterFocus vncFocus(const ZVAuthTypeInfo& type, bool passwordPrefilled, bool usernameFilled);
// The own-protocol rule: with both rows the password when an old user name is set, even an empty one.
ZVRequesterFocus zvpFocus(const ZVAuthTypeInfo& type, bool oldUsernameSet);

// ---- the RDP and RD gateway requester

struct ZVRDPRequesterLayout {
    double width = 456, height = 134;
    ZVLayoutRect usernameLabel { 0, 109, 76, 22 }, username { 80, 110, 376, 24 };
    ZVLayoutRect passwordLabel { 0, 77, 76, 22 }, password { 80, 78, 376, 24 };
    ZVLayoutRect domainLabel { 0, 45, 76, 22 }, domain { 80, 46, 376, 24 };
    ZVLayoutRect savePassword { 80, 20, 376, 18 }, showPassword { 80, 0, 376, 18 };
};
// The first of user name, password and domain that was not given; the user name when all were.
ZVRequesterFocus rdpFocus(bool usernameGiven, bool passwordGiven, bool domainGiven);

// ---- the SSH requester

struct ZVSSHRequesterLayout {
    double width = 456, height = 0;
    ZVLayoutRect label, password, savePassword, showPassword;
    std::optional<ZVLayoutRect> useThese;
};
// The label fitted to its text moves the field and the switches right.
ZVSSHRequesterLayout sshRequesterLayout(double labelWidth, double labelHeight, bool multiViewer);

// ---- the own-protocol session requester

struct ZVSessionEntry {
    std::string sessionID;
    bool hasSessionID = false;
    std::string name;
    bool isNew = false, isConsole = false, isRoot = false;
};
// The entries sorted as the requester shows them: the last "isNew", the last "isConsole" that is not new, and
// every other entry in order.
struct ZVSessionChoice {
    std::optional<ZVSessionEntry> newSession, console;
    std::vector<ZVSessionEntry> others;
};
ZVSessionChoice sortSessions(const std::vector<ZVSessionEntry>& entries);

struct ZVSessionButton {
    int64_t tag = 0;
    std::string title;
    bool enabled = true;
    ZVLayoutRect frame;
};
struct ZVSessionRequesterLayout {
    double height = 0;
    std::optional<ZVSessionButton> newSession;
    ZVLayoutRect consoleLabel;
    ZVSessionButton console;
    std::optional<ZVLayoutRect> othersLabel;
    std::vector<ZVSessionButton> others;
};
// Button titles use the given texts for "Logon screen" and "Not available".
ZVSessionRequesterLayout sessionRequesterLayout(
    const ZVSessionChoice& choice, const std::string& logonScreen, const std::string& notAvailable);
