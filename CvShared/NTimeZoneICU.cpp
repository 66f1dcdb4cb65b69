// The system zone from ICU's copy of the time-zone database and of CLDR's Windows-zone mapping. The rule of
// a year is read from that year's actual transitions, so it follows the database rather than a frozen table.
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <unicode/basictz.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/tzrule.h>
#include <unicode/tztrans.h>
#include <unicode/unistr.h>

#include "CvShared/NClassFactory.h"
#include "CvShared/NString.h"
#include "CvShared/NTimeZone.h"

namespace {

constexpr int64_t kMillisecondsPerMinute = 60000;
constexpr int64_t kSecondsPerDay = 86400;

icu::UnicodeString unicodeOf(const NString* text)
{
    if (text == nullptr)
        return icu::UnicodeString();
    return icu::UnicodeString::fromUTF8(text->stdString());
}

std::string utf8Of(const icu::UnicodeString& text)
{
    std::string bytes;
    text.toUTF8String(bytes);
    return bytes;
}

struct CivilDate {
    int year;
    int month; // 1-12
    int day;
    int weekday; // 0 = Sunday
    int secondOfDay;
};

// Days since 1970-01-01 to a proleptic Gregorian date.
CivilDate civilOfSeconds(int64_t seconds)
{
    int64_t days = seconds / kSecondsPerDay;
    int64_t rest = seconds % kSecondsPerDay;
    if (rest < 0) {
        rest += kSecondsPerDay;
        --days;
    }
    CivilDate date {};
    date.secondOfDay = static_cast<int>(rest);
    date.weekday = static_cast<int>(((days % 7) + 11) % 7); // 1970-01-01 was a Thursday
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    date.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    date.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    date.year = static_cast<int>(yoe + era * 400 + (date.month <= 2 ? 1 : 0));
    return date;
}

int64_t secondsOfCivil(int year, int month, int day)
{
    const int64_t y = month <= 2 ? year - 1 : year;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return (era * 146097 + doe - 719468) * kSecondsPerDay;
}

int daysInMonth(int year, int month)
{
    static const int kDays[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// The relative SYSTEMTIME of a wall-clock moment: the n-th weekday of the month, 5 standing for the last.
NSystemTime relativeDateOf(int64_t localSeconds)
{
    const CivilDate date = civilOfSeconds(localSeconds);
    NSystemTime time {};
    time.month = static_cast<uint16_t>(date.month);
    time.dayOfWeek = static_cast<uint16_t>(date.weekday);
    time.day = static_cast<uint16_t>(date.day + 7 > daysInMonth(date.year, date.month) ? 5 : (date.day - 1) / 7 + 1);
    time.hour = static_cast<uint16_t>(date.secondOfDay / 3600);
    time.minute = static_cast<uint16_t>(date.secondOfDay / 60 % 60);
    time.second = static_cast<uint16_t>(date.secondOfDay % 60);
    return time;
}

// Windows spells most standard names as the id; the rest follow its own patterns.
void windowsNames(const std::string& windowsId, std::string& standardName, std::string& daylightName)
{
    if (windowsId == "UTC") {
        standardName = daylightName = "Coordinated Universal Time";
        return;
    }
    if (windowsId.rfind("UTC", 0) == 0) {
        standardName = daylightName = windowsId;
        return;
    }
    const std::string russia = "Russia Time Zone ";
    if (windowsId.rfind(russia, 0) == 0) {
        const std::string number = windowsId.substr(russia.size());
        standardName = "Russia TZ " + number + " Standard Time";
        daylightName = "Russia TZ " + number + " Daylight Time";
        return;
    }
    standardName = windowsId;
    daylightName = windowsId;
    const size_t at = daylightName.find("Standard Time");
    if (at != std::string::npos)
        daylightName.replace(at, 8, "Daylight");
}

std::string displayNameOf(const std::string& windowsId, const icu::TimeZone& zone, int32_t bias)
{
    icu::UnicodeString generic;
    zone.getDisplayName(false, icu::TimeZone::LONG_GENERIC, icu::Locale::getEnglish(), generic);
    if (generic.isEmpty() || windowsId == "UTC")
        generic = icu::UnicodeString("Coordinated Universal Time");
    const int32_t offset = -bias;
    char prefix[32];
    if (offset == 0)
        std::snprintf(prefix, sizeof(prefix), "(UTC) ");
    else
        std::snprintf(prefix, sizeof(prefix), "(UTC%c%02d:%02d) ", offset < 0 ? '-' : '+',
            (offset < 0 ? -offset : offset) / 60, (offset < 0 ? -offset : offset) % 60);
    return prefix + utf8Of(generic);
}

struct YearRule {
    bool found = false;
    int32_t daylightDelta = 0;
    NSystemTime standardDate {};
    NSystemTime daylightDate {};
};

// The first switch into and out of daylight time within the calendar year (UTC) of the instant.
YearRule yearRuleOf(const icu::BasicTimeZone& zone, int year)
{
    YearRule result;
    bool haveStandard = false;
    const double yearStart = static_cast<double>(secondsOfCivil(year, 1, 1)) * 1000.0;
    const double yearEnd = static_cast<double>(secondsOfCivil(year + 1, 1, 1)) * 1000.0;
    double from = yearStart - 1.0;
    icu::TimeZoneTransition transition;
    // A bounded walk: real zones switch a few times a year.
    for (int step = 0; step < 32 && zone.getNextTransition(from, false, transition); ++step) {
        const double at = transition.getTime();
        if (at >= yearEnd)
            break;
        from = at;
        const icu::TimeZoneRule* before = transition.getFrom();
        const icu::TimeZoneRule* after = transition.getTo();
        if (before == nullptr || after == nullptr)
            continue;
        const int64_t wallBefore
            = static_cast<int64_t>(at / 1000.0) + (before->getRawOffset() + before->getDSTSavings()) / 1000;
        if (after->getDSTSavings() != 0 && before->getDSTSavings() == 0 && !result.found) {
            result.found = true;
            result.daylightDelta = static_cast<int32_t>(after->getDSTSavings() / kMillisecondsPerMinute);
            result.daylightDate = relativeDateOf(wallBefore);
        } else if (after->getDSTSavings() == 0 && before->getDSTSavings() != 0 && !haveStandard) {
            haveStandard = true;
            result.standardDate = relativeDateOf(wallBefore);
        }
    }
    result.found = result.found && haveStandard;
    return result;
}

NSmartPtr<NTimeZoneInformation> informationOf(const std::string& windowsId, const icu::TimeZone& zone, int64_t unixTime)
{
    UErrorCode status = U_ZERO_ERROR;
    int32_t rawOffset = 0;
    int32_t dstOffset = 0;
    zone.getOffset(static_cast<double>(unixTime) * 1000.0, false, rawOffset, dstOffset, status);
    if (U_FAILURE(status))
        return nMake<NTimeZoneInformation>();
    const int32_t bias = -static_cast<int32_t>(rawOffset / kMillisecondsPerMinute);
    std::string standardName;
    std::string daylightName;
    windowsNames(windowsId, standardName, daylightName);

    NSmartPtr<NTimeZoneRuleArray> rules = nMake<NTimeZoneRuleArray>();
    bool supportsDaylightSaving = false;
    const auto* basic = dynamic_cast<const icu::BasicTimeZone*>(&zone);
    if (basic != nullptr) {
        const int year = civilOfSeconds(unixTime).year;
        const YearRule yearRule = yearRuleOf(*basic, year);
        if (yearRule.found) {
            supportsDaylightSaving = true;
            // The rule covers the whole calendar year, as the peers' rules cover whole years.
            const uint64_t start = NTimeZoneTicksForUnixTime(secondsOfCivil(year, 1, 1));
            const uint64_t end = NTimeZoneTicksForUnixTime(secondsOfCivil(year + 1, 1, 1)) - 1;
            rules->addRule(nMake<NTimeZoneRule>(
                start, end, yearRule.daylightDelta, &yearRule.standardDate, &yearRule.daylightDate));
        }
    }
    return nMake<NTimeZoneInformation>(bias, supportsDaylightSaving,
        NString::stringWithStdString(displayNameOf(windowsId, zone, bias)), NString::stringWithStdString(standardName),
        NString::stringWithStdString(daylightName), rules);
}

std::string windowsIdOf(const icu::UnicodeString& ianaName)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString windowsId;
    icu::TimeZone::getWindowsID(ianaName, windowsId, status);
    if (U_FAILURE(status))
        return std::string();
    return utf8Of(windowsId);
}

} // namespace

NTimeZoneSystem::NTimeZoneSystem()
{
    std::unique_ptr<icu::TimeZone> host(icu::TimeZone::detectHostTimeZone());
    icu::UnicodeString id;
    if (host)
        host->getID(id);
    NSmartPtr<NString> name = NString::stringWithStdString(utf8Of(id));
    load(name, static_cast<int64_t>(std::time(nullptr)));
}

NTimeZoneSystem::NTimeZoneSystem(const NString* ianaName, int64_t unixTime)
{
    load(ianaName, unixTime);
}

void NTimeZoneSystem::load(const NString* ianaName, int64_t unixTime)
{
    m_name = NString::stringWithStdString(ianaName != nullptr ? ianaName->stdString() : std::string());
    const std::string windowsId = windowsIdOf(unicodeOf(ianaName));
    if (windowsId.empty()) {
        m_information = nMake<NTimeZoneInformation>();
    } else {
        std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(unicodeOf(ianaName)));
        m_information = informationOf(windowsId, *zone, unixTime);
    }
    m_rule = m_information->rules()->ruleForUnixTime(unixTime);
}

NSmartPtr<NString> NTimeZoneSystem::windowsIdForIanaName(const NString* ianaName)
{
    return NString::stringWithStdString(windowsIdOf(unicodeOf(ianaName)));
}

NSmartPtr<NTimeZoneInformation> NTimeZoneSystem::informationForWindowsId(const char* windowsId, int64_t unixTime)
{
    if (windowsId == nullptr)
        return nMake<NTimeZoneInformation>();
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString ianaName;
    icu::TimeZone::getIDForWindowsID(icu::UnicodeString::fromUTF8(windowsId), "001", ianaName, status);
    if (U_FAILURE(status) || ianaName.isEmpty())
        return nMake<NTimeZoneInformation>();
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(ianaName));
    return informationOf(windowsId, *zone, unixTime);
}

void NTimeZoneSystem::getTimeZoneInformation(NTimeZoneInfoRecord* record) const
{
    m_information->fillRecord(record, m_rule);
}

NSmartPtr<NString> NTimeZoneSystem::name() const
{
    return m_name;
}
NSmartPtr<NString> NTimeZoneSystem::displayName() const
{
    return m_information->displayName();
}
NSmartPtr<NString> NTimeZoneSystem::standardName() const
{
    return m_information->standardName();
}
NSmartPtr<NString> NTimeZoneSystem::daylightName() const
{
    return m_information->daylightName();
}
int32_t NTimeZoneSystem::bias() const
{
    return m_information->bias();
}

N_REGISTER_CLASS(NTimeZoneSystem, NTimeZone)
