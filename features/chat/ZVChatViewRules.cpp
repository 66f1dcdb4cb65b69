/*
 * Works out what the chat window's views show and when they may send or ask for more, from plain
 * values and without touching a view. TypingThrottle and HistoryTrigger keep state between calls.
 * linksInText scans a message once from left to right and leaves the extent of a link to linkEnd
 * or mailAddressAround. Positions in a message are UTF-16 units, while the returned texts are
 * UTF-8.
 */
#include "features/chat/ZVChatViewRules.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "CvShared/core/NNumber.h"

namespace ZVChatViewRules {

std::string badgeLabel(int64_t unreadCount)
{
    if (unreadCount < 1)
        return {};
    if (unreadCount > 99)
        return "99+";
    return std::to_string(unreadCount);
}

std::string titleWithBadge(const std::string& title, const std::string& label)
{
    return label.empty() ? title : title + " (" + label + ")";
}

// A status line moves up when there is no subtitle: subtitle "Hello" with an offline status shows
// both lines, the status alone shows as the second. The third text is filled in even when hidden,
// so callers must heed the visible flags. While online the status is not shown at all.
DialogLines dialogLines(const NString* subtitle, const NString* statusSubtitle, bool online)
{
    const bool hasSubtitle = subtitle != nullptr && subtitle->length() > 0;
    const bool showsStatus = statusSubtitle != nullptr && statusSubtitle->length() > 0 && !online;
    DialogLines lines;
    if (hasSubtitle)
        lines.second = subtitle->stdString();
    else if (showsStatus)
        lines.second = statusSubtitle->stdString();
    lines.secondVisible = hasSubtitle || showsStatus;
    lines.third = statusSubtitle != nullptr ? statusSubtitle->stdString() : std::string();
    lines.thirdVisible = hasSubtitle && showsStatus;
    return lines;
}

std::string unreadBadge(uint64_t count)
{
    return count == 0 ? std::string() : std::to_string(count);
}

// Sent and delivered look alike, read drops the tint, pending spins, and not sent adds the error
// icon and red. A missing or unknown status leaves indicator and icon as the cell has them, but
// still gives red false and tint true.
CellState cellStateForStatus(const NNumber* status)
{
    CellState state;
    if (status == nullptr)
        return state;
    switch (status->unsignedIntValue()) {
    case 0:
    case 1:
        return { CellState::kStopped, false, false, true };
    case 2:
        return { CellState::kStopped, false, false, false };
    case 3:
        return { CellState::kSpinning, false, false, true };
    case 4:
        return { CellState::kStopped, true, true, false };
    default:
        return state;
    }
}

const char* indicatorName(CellState::Indicator indicator)
{
    switch (indicator) {
    case CellState::kSpinning:
        return "spinning";
    case CellState::kStopped:
        return "stopped";
    case CellState::kUnchanged:
        break;
    }
    return "unchanged";
}

namespace {

// Blanks of the whitespace set: tab and the space separators, never line breaks.
bool isSpaceOrTab(char16_t unit)
{
    return unit == u'\t' || unit == u' ' || unit == 0x00A0 || unit == 0x1680 || (unit >= 0x2000 && unit <= 0x200A)
        || unit == 0x202F || unit == 0x205F || unit == 0x3000;
}

bool isASCIIAlnum(char16_t unit)
{
    return (unit >= u'0' && unit <= u'9') || (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z');
}

char16_t lower(char16_t unit)
{
    return unit >= u'A' && unit <= u'Z' ? char16_t(unit + 32) : unit;
}

// Only the text is lowered, so the prefix must be given in lower case. `at` must not exceed the
// text's size, or the unsigned subtraction wraps.
bool hasPrefixIgnoringCase(std::u16string_view text, size_t at, std::u16string_view prefix)
{
    if (text.size() - at < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (lower(text[at + i]) != prefix[i])
            return false;
    }
    return true;
}

bool endsLink(char16_t unit)
{
    // Everything up to 0x20 ends a link, which covers the line breaks that isSpaceOrTab leaves
    // out.
    return unit <= 0x20 || isSpaceOrTab(unit) || unit == u'<' || unit == u'>' || unit == u'"' || unit == 0x7F
        || unit == 0x2028 || unit == 0x2029;
}

// The end of a link that starts at `start`, without the punctuation that closes a sentence around it.
size_t linkEnd(std::u16string_view text, size_t start)
{
    size_t end = start;
    int parens = 0, brackets = 0;
    // A closing bracket belongs to the link only if its opening one does. From "x_(y))" the first
    // ")" brings the count back to 0 and the second stops the scan, leaving "x_(y)".
    while (end < text.size() && !endsLink(text[end])) {
        const char16_t unit = text[end];
        if (unit == u'(')
            ++parens;
        else if (unit == u'[')
            ++brackets;
        else if ((unit == u')' && parens == 0) || (unit == u']' && brackets == 0))
            break;
        else if (unit == u')')
            --parens;
        else if (unit == u']')
            --brackets;
        ++end;
    }
    // Only the tail is trimmed, so "a?b!." becomes "a?b". It runs after the bracket scan, so for
    // "x.)" the bracket goes first and then the dot.
    while (end > start) {
        const char16_t last = text[end - 1];
        if (last == u'.' || last == u',' || last == u':' || last == u';' || last == u'!' || last == u'?'
            || last == u'\'')
            --end;
        else
            break;
    }
    return end;
}

std::string utf8(std::u16string_view units)
{
    return NString::stringWithCharacters(units.data(), units.size())->stdString();
}

bool isDomainUnit(char16_t unit)
{
    return isASCIIAlnum(unit) || unit == u'-' || unit == u'.';
}
bool isLocalPartUnit(char16_t unit)
{
    return isASCIIAlnum(unit) || unit == u'.' || unit == u'_' || unit == u'%' || unit == u'+' || unit == u'-';
}

// A mail address around the '@' at `at`: [start, end) or false.
bool mailAddressAround(std::u16string_view text, size_t at, size_t floor, size_t& start, size_t& end)
{
    // Grows outwards from the '@', backwards no further than floor, then drops leading dots and
    // trailing dots or hyphens. start and end are written even when the result is false, so they
    // count only after true.
    start = at;
    while (start > floor && isLocalPartUnit(text[start - 1]))
        --start;
    while (start < at && text[start] == u'.')
        ++start;
    end = at + 1;
    while (end < text.size() && isDomainUnit(text[end]))
        ++end;
    while (end > at + 1 && (text[end - 1] == u'.' || text[end - 1] == u'-'))
        --end;
    if (start == at || end == at + 1)
        return false;
    const std::u16string_view domain = text.substr(at + 1, end - at - 1);
    const size_t dot = domain.rfind(u'.');
    // The part after the last dot needs at least two units: "b.co" has 4 - 1 - 1 = 2 and passes,
    // "b.c" has 1 and fails. The loop below also demands letters, which rules out numeric endings.
    if (dot == std::u16string_view::npos || dot == 0 || domain.size() - dot - 1 < 2)
        return false;
    for (size_t i = dot + 1; i < domain.size(); ++i) {
        if (!((domain[i] >= u'a' && domain[i] <= u'z') || (domain[i] >= u'A' && domain[i] <= u'Z')))
            return false;
    }
    return true;
}

} // namespace

bool isBlankForSending(std::u16string_view text)
{
    // Empty text runs through the loop and is blank; a lone line break is not.
    for (char16_t unit : text) {
        if (!isSpaceOrTab(unit))
            return false;
    }
    return true;
}

bool TypingThrottle::shouldSend(double now)
{
    // The limit itself is still too early: after a notice at 10.0, 11.0 is refused and 11.2
    // passes. A refusal leaves m_last alone, so steady typing does not put off the next notice.
    if (m_hasSent && !(now > m_last + kTypingInterval))
        return false;
    m_hasSent = true;
    m_last = now;
    return true;
}

bool HistoryTrigger::shouldRequest(double distanceToTop)
{
    // Distances of 50, 39, 10, 40 and 39 give no, yes, no, no, yes: the 40 rearms the trigger.
    if (distanceToTop >= kHistoryDistance) {
        m_requested = false;
        return false;
    }
    if (m_requested)
        return false;
    m_requested = true;
    return true;
}

std::vector<Link> linksInText(std::u16string_view text)
{
    static constexpr std::u16string_view kSchemes[] = { u"https://", u"http://", u"mailto:" };
    std::vector<Link> links;
    size_t i = 0;
    size_t floor = 0; // a mail address never reaches back into an earlier link
    while (i < text.size()) {
        const bool wordStart = i == 0 || !isASCIIAlnum(text[i - 1]);
        std::u16string_view scheme;
        for (std::u16string_view candidate : kSchemes) {
            if (wordStart && hasPrefixIgnoringCase(text, i, candidate)) {
                scheme = candidate;
                break;
            }
        }
        if (!scheme.empty()) {
            const size_t end = linkEnd(text, i);
            // A scheme with nothing behind it is no link; the scan then moves on by one unit.
            if (end > i + scheme.size()) {
                links.push_back({ i, end - i, utf8(text.substr(i, end - i)) });
                // Resuming at the end skips an '@' inside the link, and floor stops a later mail
                // address from reaching back into it. The links therefore come out in order and
                // without overlap.
                i = floor = end;
                continue;
            }
        } else if (wordStart && hasPrefixIgnoringCase(text, i, u"www.")) {
            const size_t end = linkEnd(text, i);
            const std::u16string_view name = text.substr(i, end - i);
            if (name.size() > 4 && name.find(u'.', 4) != std::u16string_view::npos) {
                links.push_back({ i, name.size(), "http://" + utf8(name) });
                i = floor = end;
                continue;
            }
        } else if (text[i] == u'@') {
            // The scan has already passed the local part when it meets the '@', so this link
            // starts before i.
            size_t start = 0, end = 0;
            if (mailAddressAround(text, i, floor, start, end)) {
                links.push_back({ start, end - start, "mailto:" + utf8(text.substr(start, end - start)) });
                i = floor = end;
                continue;
            }
        }
        ++i;
    }
    return links;
}

namespace {

std::string formatLocal(const NDate* date, const char* format)
{
    if (date == nullptr)
        return {};
    const double seconds = date->timeIntervalSince1970();
    // Rounds down, so that -0.5 becomes -1; a plain cast would cut towards zero and give a moment
    // after the date.
    const time_t whole = time_t(std::floor(seconds));
    struct tm parts = {};
    if (localtime_r(&whole, &parts) == nullptr)
        return {};
    char text[128];
    // strftime returns 0 when the text does not fit, which gives an empty string.
    const size_t length = strftime(text, sizeof(text), format, &parts);
    return std::string(text, length);
}

} // namespace

std::string dateSeparatorText(const NDate* date)
{
    // The day has two digits, so the 5th reads "05"; the month name follows the process's time
    // locale.
    return formatLocal(date, "%d %B");
}
std::string timeText(const NDate* date)
{
    return formatLocal(date, "%H:%M");
}

} // namespace ZVChatViewRules
