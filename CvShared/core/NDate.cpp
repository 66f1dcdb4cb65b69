/*
 * Represents a moment as a double counting seconds since 1970, and converts it from and to other
 * epochs, calendar fields and two text forms. The factories shift their input to the 1970 count
 * before building an object, while the calendar helpers that work in reference-date seconds are
 * bridged by timeIntervalBetween1970AndReferenceDate(). Both parsers cut the text into views,
 * check each field's range, and write their result only once everything has passed. A test time
 * can replace the clock for currentTime(); date(), the interval from now and the microsecond clock
 * read the wall clock directly.
 */
#include "CvShared/core/NDate.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "CvShared/core/NClock.h"
#include "CvShared/text/NString.h"

namespace {

// Indexed from 0 for Sunday. The month table below is also indexed from 0 while months count from
// 1, hence the month - 1 at its uses.
const char* const kWeekdayNames[] = { "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat" };
const char* const kMonthNames[]
    = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };

std::atomic<bool> gHasTestTime{ false };
std::atomic<double> gTestTime{ 0.0 };

double nowSince1970()
{
    return static_cast<double>(NWallClockMicroseconds()) / 1000000.0;
}

// Always yields at least one part and keeps empty ones: "12:30:" gives "12", "30" and "". Callers
// rely on this to reject stray separators by counting parts or by failing on an empty field. The
// parts are views into the caller's text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t found = text.find(separator, start);
        if (found == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, found - start));
        start = found + 1;
    }
}

std::string_view trimmed(std::string_view text)
{
    const char* space = " \t\r\n";
    size_t first = text.find_first_not_of(space);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// A whole field of decimal digits within [low, high].
bool readInteger(std::string_view text, int low, int high, int& value)
{
    // from_chars would accept a minus sign, so "-0" would otherwise pass a range starting at 0.
    if (text.empty() || text.front() == '-' || text.front() == '+')
        return false;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is no digit, so the end must be the end of the
    // field: "12x" fails, "08" gives 8.
    return error == std::errc() && end == text.data() + text.size() && value >= low && value <= high;
}

bool readSeconds(std::string_view text, double& value)
{
    if (text.empty() || text.front() == '-' || text.front() == '+')
        return false;
    // The fixed format takes a fraction such as "59.5" but no exponent. The range test also drops
    // infinities and NaN, and 60 is refused, so a leap second does not parse.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    return error == std::errc() && end == text.data() + text.size() && value >= 0 && value < 60;
}

// The month must be 1 to 12, since it indexes the table; both parsers establish that first. 2000
// and 2024 are leap years, 1900 is not.
int daysInMonth(int year, int month)
{
    static const int kDays[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// Null text becomes an empty view, which the parsers then refuse because it does not split in two.
// The view relies on the string's own UTF-8 bytes, so the string must stay alive while it is used.
std::string_view utf8View(const NString* text)
{
    if (text == nullptr)
        return {};
    const char* bytes = text->UTF8String();
    return bytes == nullptr ? std::string_view() : std::string_view(bytes);
}

} // namespace

double NDate::currentTime()
{
    if (gHasTestTime.load(std::memory_order_acquire))
        return gTestTime.load(std::memory_order_acquire);
    return nowSince1970() - timeIntervalBetween1970AndReferenceDate();
}

void NDate::setTestTime(double secondsSinceReferenceDate)
{
    // The value is stored before the flag, and currentTime() loads them in the opposite order with
    // acquire, so a thread that sees the flag also sees a value stored for it.
    gTestTime.store(secondsSinceReferenceDate, std::memory_order_release);
    gHasTestTime.store(true, std::memory_order_release);
}

void NDate::clearTestTime()
{
    gHasTestTime.store(false, std::memory_order_release);
}

bool NDate::hasTestTime()
{
    return gHasTestTime.load(std::memory_order_acquire);
}

int64_t NDate::currentTimeMicroseconds()
{
    // Whole-number arithmetic keeps every microsecond. The constant is 11323 days of 86400
    // seconds, the span from 1970-01-01 to 2001-01-01.
    return NWallClockMicroseconds() - 978307200ll * 1000000;
}

int64_t NDate::microsecondsFromTimeInterval(double seconds)
{
    // Rounds to the nearest microsecond instead of cutting off: 0.0000017 seconds gives 2, not 1.
    return static_cast<int64_t>(std::rint(seconds * 1000000.0));
}

NSmartPtr<NDate> NDate::date()
{
    return nMake<NDate>(nowSince1970());
}

NSmartPtr<NDate> NDate::dateWithTimeIntervalSinceNow(double seconds)
{
    return nMake<NDate>(nowSince1970() + seconds);
}

NSmartPtr<NDate> NDate::dateWithTimeIntervalSince1970(double seconds)
{
    return nMake<NDate>(seconds);
}

NSmartPtr<NDate> NDate::dateWithTimeIntervalSinceReferenceDate(double seconds)
{
    return nMake<NDate>(seconds + timeIntervalBetween1970AndReferenceDate());
}

NSmartPtr<NDate> NDate::dateWithTimeIntervalSince1904(double seconds)
{
    // The 1904 count starts earlier, so the same moment has a smaller number counted from 1970.
    return nMake<NDate>(seconds - kFrom1904To1970);
}

NSmartPtr<NDate> NDate::dateWithComponents(int day, int month, int year, int hour, int minute, int second, bool utc)
{
    return nMake<NDate>(NReferenceSecondsFromComponents(day, month, year, hour, minute, second, utc)
        + timeIntervalBetween1970AndReferenceDate());
}

NSmartPtr<NDate> NDate::distantFuture()
{
    // At this size neighbouring doubles lie 131072 seconds apart, so adding a minute to the result
    // leaves it unchanged.
    return nMake<NDate>(nowSince1970() + 1e21);
}

NSmartPtr<NDate> NDate::dateWithRFC1123String(const NString* text)
{
    double value = 0;
    // Null text and malformed text both end in a null result.
    if (!parseRFC1123String(utf8View(text), value))
        return nullptr;
    return nMake<NDate>(value);
}

NSmartPtr<NDate> NDate::dateWithISO8601String(const NString* text)
{
    double value = 0;
    if (!parseISO8601String(utf8View(text), value))
        return nullptr;
    return nMake<NDate>(value);
}

// Accepts the form "Sun, 06 Nov 1994 08:49:37 GMT". The part before the comma is split off but not
// compared with the date.
bool NDate::parseRFC1123String(std::string_view text, double& value)
{
    auto halves = split(text, ',');
    if (halves.size() != 2)
        return false;
    // Exactly one space may stand between fields: a doubled one produces an empty sixth field and
    // the text is refused.
    auto fields = split(trimmed(halves[1]), ' ');
    if (fields.size() != 5)
        return false;
    int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
    if (!readInteger(fields[0], 1, 31, day))
        return false;
    // Month names match in this exact case only; month staying 0 means that none did.
    for (int index = 0; index < 12 && month == 0; ++index) {
        if (fields[1] == kMonthNames[index])
            month = index + 1;
    }
    // The month is tested first because daysInMonth needs a valid one; the last test refuses 30
    // Feb.
    if (month == 0 || !readInteger(fields[2], 0, 2199, year) || day > daysInMonth(year, month))
        return false;
    auto time = split(fields[3], ':');
    if (time.size() != 3 || !readInteger(time[0], 0, 23, hour) || !readInteger(time[1], 0, 59, minute)
        || !readInteger(time[2], 0, 59, second))
        return false;
    if (fields[4] != "GMT")
        return false;
    value = NDateValueFromUTCComponents(day, month, year, hour, minute, second);
    return true;
}

bool NDate::parseISO8601String(std::string_view text, double& value)
{
    // Date and time may be separated by a T or, when the text has no T, by a single space.
    auto halves = split(text, text.find('T') != std::string_view::npos ? 'T' : ' ');
    if (halves.size() != 2)
        return false;
    auto date = split(halves[0], '-');
    int year = 0, month = 0, day = 0;
    if (date.size() != 3 || !readInteger(date[0], 0, 2199, year) || !readInteger(date[1], 1, 12, month)
        || !readInteger(date[2], 1, 31, day) || day > daysInMonth(year, month))
        return false;

    auto timeAndOffset = split(halves[1], '+');
    if (timeAndOffset.size() > 2)
        return false;
    int offsetSeconds = 0;
    if (timeAndOffset.size() == 2) {
        auto offset = split(timeAndOffset[1], ':');
        int offsetHours = 0, offsetMinutes = 0;
        if (offset.size() != 2 || !readInteger(offset[0], 0, 23, offsetHours)
            || !readInteger(offset[1], 0, 59, offsetMinutes))
            return false;
        // An offset of "+02:30" gives 9000 seconds. It is subtracted at the end, since local time
        // ahead of UTC names an earlier moment: 02:30 at that offset is midnight UTC.
        offsetSeconds = offsetHours * 3600 + offsetMinutes * 60;
    }
    auto time = split(timeAndOffset[0], ':');
    int hour = 0, minute = 0;
    // "24:00:00" is the end of the day, the next midnight; any other time past 23:59:59 names no moment.
    if (time.size() != 3 || !readInteger(time[0], 0, 24, hour) || !readInteger(time[1], 0, 59, minute))
        return false;
    std::string_view secondsText = time[2];
    // Without an offset the trailing Z is required, and it is removed before the number is read.
    // With an offset a Z stays in the field and makes readSeconds fail.
    if (timeAndOffset.size() == 1) {
        if (secondsText.empty() || secondsText.back() != 'Z')
            return false;
        secondsText.remove_suffix(1);
    }
    double seconds = 0;
    if (!readSeconds(secondsText, seconds) || (hour == 24 && (minute != 0 || seconds != 0)))
        return false;
    // The calendar conversion takes whole seconds, so 12.25 is passed as 12 and the 0.25 is added
    // afterwards.
    double whole = std::floor(seconds);
    value = NDateValueFromUTCComponents(day, month, year, hour, minute, static_cast<int>(whole)) - offsetSeconds
        + (seconds - whole);
    return true;
}

// Both dates must be non-null. Comparing rather than subtracting keeps differences below one
// second, which a conversion to int would turn into 0.
int NDate::compare(const NDate* a, const NDate* b)
{
    if (a->m_value < b->m_value)
        return -1;
    if (a->m_value > b->m_value)
        return 1;
    return 0;
}

bool NDate::isEqual(const NObject* other) const
{
    const NDate* date = queryInterfaceAs<NDate>(other);
    return date != nullptr && date->m_value == m_value;
}

uint64_t NDate::hash() const
{
    uint64_t bits = 0;
    // Copies the bit pattern, so the fraction of a second takes part in the hash too.
    std::memcpy(&bits, &m_value, sizeof(bits));
    return bits;
}

NSmartPtr<NString> NDate::description() const
{
    // The starting values are valid for the name tables: month 1 reads entry 0. The fields are
    // asked for in local time, unlike in rfc1123String.
    int day = 0, month = 1, year = 0, hour = 0, minute = 0, second = 0, weekday = 0;
    components(false, &day, &month, &year, &hour, &minute, &second, &weekday);
    char text[96];
    std::snprintf(text, sizeof(text), "NDate: %s %d %s %04d %02d:%02d:%02d", kWeekdayNames[weekday], day,
        kMonthNames[month - 1], year, hour, minute, second);
    return NString::stringWithUTF8String(text);
}

NSmartPtr<NDate> NDate::dateByAddingTimeInterval(double seconds) const
{
    return nMake<NDate>(m_value + seconds);
}

bool NDate::isEqualToDate(const NDate* other) const
{
    return other != nullptr && other->m_value == m_value;
}

double NDate::timeIntervalSinceNow() const
{
    return m_value - nowSince1970();
}

double NDate::timeIntervalSinceDate(const NDate* other) const
{
    // Positive when this date is the later one. The other date must be non-null here, whereas
    // isEqualToDate accepts null.
    return m_value - other->m_value;
}

bool NDate::components(
    bool utc, int* day, int* month, int* year, int* hour, int* minute, int* second, int* weekday) const
{
    // The helper counts from the reference date, so the stored value is passed in that form.
    return NComponentsFromReferenceSeconds(
        utc, day, month, year, hour, minute, second, weekday, timeIntervalSinceReferenceDate());
}

NSmartPtr<NString> NDate::rfc1123String() const
{
    int day = 0, month = 1, year = 0, hour = 0, minute = 0, second = 0, weekday = 0;
    // The form has a year of up to four digits; NaN, infinities and other years have no text.
    if (!components(true, &day, &month, &year, &hour, &minute, &second, &weekday) || year < 0 || year > 9999)
        return nullptr;
    char text[64];
    // The day is not padded: the value 0 gives "Thu, 1 Jan 1970 00:00:00 GMT". Fractions of a
    // second are dropped, so parsing the text again gives the whole second.
    std::snprintf(text, sizeof(text), "%s, %d %s %d %02d:%02d:%02d GMT", kWeekdayNames[weekday], day,
        kMonthNames[month - 1], year, hour, minute, second);
    return NString::stringWithUTF8String(text);
}
