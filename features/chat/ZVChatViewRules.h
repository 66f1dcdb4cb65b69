// The rules of the chat window's views that need no toolkit: badge labels, the lines of a dialog row, message
// row heights, the cell state a message status gives, what the input may send, how often typing is announced,
// when history is asked for, links in a message and the date and time texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CvShared/core/NDate.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/text/NString.h"

namespace ZVChatViewRules {

// Window: 850 x 600 content, at least 650 x 400; top row 42 high, search bar 250 wide, list 300 wide (its rows
// are the list controller's).
inline constexpr int kWindowWidth = 850;
inline constexpr int kWindowHeight = 600;
inline constexpr int kWindowMinWidth = 650;
inline constexpr int kWindowMinHeight = 400;
inline constexpr int kTopRowHeight = 42;
inline constexpr int kSearchBarWidth = 250;
inline constexpr int kDialogListWidth = 300;

// Message table.
inline constexpr double kTypingRowHeight = 38;
inline constexpr double kDateRowHeight = 30;
inline constexpr double kFirstMessageExtra = 51;
inline constexpr double kFollowingMessageExtra = 20;
inline constexpr double kTextWidthInset = 116;
inline constexpr double kMessageFontPoints = 12;
inline constexpr double kHistoryDistance = 40;
inline constexpr double kTypingInterval = 1.0;
// Input: its scroll area is the used text height, at most 100, plus 26.
inline constexpr double kInputTextLimit = 100;
inline constexpr double kInputExtra = 26;

// "" below 1, the count from 1 to 99, "99+" above.
std::string badgeLabel(int64_t unreadCount);
// The window title with the badge: "TITLE (N)", or TITLE alone without a label.
std::string titleWithBadge(const std::string& title, const std::string& label);

// The second and third lines of a dialog row from its subtitle, its presence line and whether it is online.
struct DialogLines {
    std::string second;
    bool secondVisible = false;
    std::string third;
    bool thirdVisible = false;
};
DialogLines dialogLines(const NString* subtitle, const NString* statusSubtitle, bool online);
// The unread badge of a dialog row: the whole count, hidden at 0.
std::string unreadBadge(uint64_t count);

// What a message's status does to its cell; nullopt/unchanged keep what the cell shows.
struct CellState {
    enum Indicator { kSpinning, kStopped, kUnchanged };
    Indicator indicator = kUnchanged;
    std::optional<bool> errorIcon;
    bool red = false;
    bool tint = true;
};
// The status as an unsigned 32-bit value; null for a message without one.
CellState cellStateForStatus(const NNumber* status);
const char* indicatorName(CellState::Indicator indicator);

// Height of a message row for its text height: the taller first-of-group height or the following one.
inline double messageRowHeight(double textHeight, bool tallLayout)
{
    return textHeight + (tallLayout ? kFirstMessageExtra : kFollowingMessageExtra);
}
inline double textWidthForTableWidth(double tableWidth)
{
    return tableWidth - kTextWidthInset;
}
inline double inputHeightForTextHeight(double textHeight)
{
    return (textHeight < kInputTextLimit ? textHeight : kInputTextLimit) + kInputExtra;
}

// Sending trims spaces and tabs (never line breaks) only to decide whether anything is there.
bool isBlankForSending(std::u16string_view text);

// Typing notices go out at most once a second of typing.
class TypingThrottle {
public:
    // True when a notice is due at `now` (seconds); remembers it as sent.
    bool shouldSend(double now);
    void reset() { m_hasSent = false; }

private:
    bool m_hasSent = false;
    double m_last = 0;
};

// History is asked for once whenever the visible top comes within 40 points of the content's top, and again
// only after it has been 40 points or more away.
class HistoryTrigger {
public:
    // True when history is to be requested for this distance from the visible top to the content top.
    bool shouldRequest(double distanceToTop);
    void reset() { m_requested = false; }
    bool isArmed() const { return !m_requested; }

private:
    bool m_requested = false;
};

// One link found in a message: its place in UTF-16 units and its URL. Only http, https and mailto make
// links (bare "www." names become http, bare mail addresses mailto); any other scheme stays text, since
// some of them would make this program connect somewhere.
struct Link {
    size_t location = 0;
    size_t length = 0;
    std::string url;
};
std::vector<Link> linksInText(std::u16string_view text);

// "dd MMMM" of the date in the local time zone, the month in the user's language.
std::string dateSeparatorText(const NDate* date);
// "HH:mm" in the local time zone.
std::string timeText(const NDate* date);

} // namespace ZVChatViewRules
