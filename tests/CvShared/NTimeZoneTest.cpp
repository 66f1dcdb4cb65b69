/*
 * Checks time zone records, name mappings and yearly switch rules against fixed values, and for a
 * few zones against the offsets that Python's zoneinfo reports. Biases are minutes to add to local
 * time to reach UTC, so zones west of Greenwich have positive ones; the offsets in the comparison
 * with Python are seconds with the opposite sign. Switch dates are patterns rather than calendar
 * days: a month, a weekday and which occurrence of it, with the hour on the local clock. The first
 * tests build a zone from an IANA name and an instant and inspect the filled record, while the
 * later ones read the table by Windows name and compute offsets from its rules.
 */
#include "CvShared/platform/NTimeZone.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

#include "CryptoInterop.h"
#include "CvShared/core/NArray.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/text/NJSON.h"
#include "CvShared/text/NString.h"

namespace {

// 2024-07-01 12:00 UTC
constexpr int64_t kSummer2024 = 1719835200;

NTimeZoneInfoRecord recordOf(const char* ianaName, int64_t unixTime)
{
    NTimeZoneInfoRecord record;
    // Filled with a non-zero pattern first, so a field that the zone leaves unwritten shows up in
    // the comparisons instead of passing for zero.
    std::memset(&record, 0xAB, sizeof(record));
    NTimeZoneSystem zone(NString::stringWithUTF8String(ianaName), unixTime);
    zone.getTimeZoneInformation(&record);
    return record;
}

// Year 0 marks a yearly pattern. The day is the occurrence of the weekday in the month, 5 meaning
// the last, and weekday 0 is Sunday: (11, 1, 0, 2) reads as the first Sunday of November at 02:00.
void expectDate(const NSystemTime& date, int month, int day, int dayOfWeek, int hour)
{
    EXPECT_EQ(date.year, 0);
    EXPECT_EQ(date.month, month);
    EXPECT_EQ(date.day, day);
    EXPECT_EQ(date.dayOfWeek, dayOfWeek);
    EXPECT_EQ(date.hour, hour);
    EXPECT_EQ(date.minute, 0);
    EXPECT_EQ(date.second, 0);
    EXPECT_EQ(date.milliseconds, 0);
}

// A date of all zero bytes, month included, means that the zone has no switch.
bool isZero(const NSystemTime& date)
{
    const NSystemTime zero {};
    return std::memcmp(&date, &zero, sizeof(zero)) == 0;
}

} // namespace

TEST(NTimeZoneTest, DaylightZoneGivesTheSwitchRulesOfTheYear)
{
    // Both an IANA name and its alias reach the same Windows zone.
    for (const char* name : { "America/Los_Angeles", "US/Pacific" }) {
        SCOPED_TRACE(name);
        const NTimeZoneInfoRecord record = recordOf(name, kSummer2024);
        // UTC is local time plus the bias: 480 minutes is eight hours behind UTC. In summer the
        // daylight bias is added, 480 - 60 = 420, which gives UTC-7.
        EXPECT_EQ(record.Bias, 480);
        EXPECT_STREQ(record.StandardName, "Pacific Standard Time");
        EXPECT_STREQ(record.DaylightName, "Pacific Daylight Time");
        // Each switch is given on the clock in force just before it: 02:00 daylight time in
        // November, 02:00 standard time in March.
        expectDate(record.StandardDate, 11, 1, 0, 2);
        expectDate(record.DaylightDate, 3, 2, 0, 2);
        EXPECT_EQ(record.StandardBias, 0);
        EXPECT_EQ(record.DaylightBias, -60);
    }
}

TEST(NTimeZoneTest, LastWeekdayOfTheMonthIsFive)
{
    // Europe switches on the last Sunday of March (02:00 CET) and of October (03:00 CEST).
    const NTimeZoneInfoRecord record = recordOf("Europe/Berlin", kSummer2024);
    EXPECT_EQ(record.Bias, -60);
    EXPECT_STREQ(record.StandardName, "W. Europe Standard Time");
    EXPECT_STREQ(record.DaylightName, "W. Europe Daylight Time");
    expectDate(record.DaylightDate, 3, 5, 0, 2);
    expectDate(record.StandardDate, 10, 5, 0, 3);
    EXPECT_EQ(record.DaylightBias, -60);
}

TEST(NTimeZoneTest, SouthernHemisphereZone)
{
    const NTimeZoneInfoRecord record = recordOf("Australia/Sydney", kSummer2024);
    EXPECT_EQ(record.Bias, -600);
    EXPECT_STREQ(record.StandardName, "AUS Eastern Standard Time");
    // Here standard time begins in April and daylight time in October, so daylight time runs
    // across the new year and the two dates stand in the reverse order of the northern zones.
    expectDate(record.StandardDate, 4, 1, 0, 3);
    expectDate(record.DaylightDate, 10, 1, 0, 2);
}

TEST(NTimeZoneTest, ZonesWithoutDaylightTimeHaveZeroDates)
{
    struct Case {
        const char* iana;
        int32_t bias;
        const char* standardName;
    };
    // IANA's Etc names count their sign westwards, so Etc/GMT+12 is twelve hours behind UTC and
    // has the bias +720. India's +5:30 becomes -(5 * 60 + 30) = -330.
    const Case cases[] = {
        { "Asia/Kolkata", -330, "India Standard Time" },
        { "Asia/Calcutta", -330, "India Standard Time" },
        { "Etc/GMT+12", 720, "Dateline Standard Time" },
        { "Asia/Tokyo", -540, "Tokyo Standard Time" },
        // Arizona keeps standard time all year although its Windows zone has names for daylight time.
        { "America/Phoenix", 420, "US Mountain Standard Time" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.iana);
        const NTimeZoneInfoRecord record = recordOf(c.iana, kSummer2024);
        EXPECT_EQ(record.Bias, c.bias);
        EXPECT_STREQ(record.StandardName, c.standardName);
        EXPECT_TRUE(isZero(record.StandardDate));
        EXPECT_TRUE(isZero(record.DaylightDate));
        EXPECT_EQ(record.DaylightBias, 0);
        EXPECT_EQ(record.StandardBias, 0);
    }
}

TEST(NTimeZoneTest, AYearWithoutDaylightTimeInAZoneThatOnceHadIt)
{
    // Russia kept daylight time until 2011 and stays on one offset since 2014.
    const NTimeZoneInfoRecord before = recordOf("Europe/Moscow", 1215000000); // 2008
    EXPECT_EQ(before.DaylightBias, -60);
    expectDate(before.DaylightDate, 3, 5, 0, 2);
    // The name is the same and only the instant differs: the time given to the zone selects the
    // year whose rule fills the record.
    const NTimeZoneInfoRecord after = recordOf("Europe/Moscow", kSummer2024);
    EXPECT_EQ(after.Bias, -180);
    EXPECT_TRUE(isZero(after.DaylightDate));
    EXPECT_EQ(after.DaylightBias, 0);
}

TEST(NTimeZoneTest, UnknownNameGivesTheDefaultZoneOrNoneWhenAsked)
{
    NTimeZoneSystem zone(NSTR("Nowhere/Atlantis"), kSummer2024);
    NTimeZoneInfoRecord record;
    zone.getTimeZoneInformation(&record);
    EXPECT_EQ(record.Bias, 0);
    EXPECT_STREQ(record.StandardName, "Client Local Time");
    EXPECT_STREQ(record.DaylightName, "Client Local Time");
    EXPECT_TRUE(isZero(record.DaylightDate));
    // The zone falls back in its data only; it still reports the name it was asked for.
    EXPECT_EQ(zone.name()->stdString(), "Nowhere/Atlantis");
    // Nothing can be checked afterwards: the test only requires that a null record is tolerated.
    zone.getTimeZoneInformation(nullptr);

    // The caller that must know decides itself what stands in for a name the tz database does not have.
    EXPECT_FALSE(NTimeZoneSystem::zoneNamed(NSTR("Not/AZone"), kSummer2024));
    EXPECT_FALSE(NTimeZoneSystem::zoneNamed(NSTR(""), kSummer2024));
    EXPECT_FALSE(NTimeZoneSystem::zoneNamed(nullptr, kSummer2024));
    // An alias counts as a known name, so the strict lookup accepts it too.
    NSmartPtr<NTimeZoneSystem> known = NTimeZoneSystem::zoneNamed(NSTR("Asia/Calcutta"), kSummer2024);
    ASSERT_TRUE(known);
    EXPECT_EQ(known->bias(), -330);
}

TEST(NTimeZoneTest, MappingAndAliasesFollowCLDRAndTheTzDatabase)
{
    EXPECT_EQ(NTimeZone::windowsIdForIanaName(NSTR("Asia/Kolkata"))->stdString(), "India Standard Time");
    EXPECT_EQ(NTimeZone::windowsIdForIanaName(NSTR("GMT"))->stdString(), "UTC");
    EXPECT_EQ(NTimeZone::windowsIdForIanaName(NSTR("US/Pacific"))->stdString(), "Pacific Standard Time");
    // The lookup that follows aliases answers an unknown name with an empty string, whereas the
    // exact one below answers with null; callers have to test for the right one.
    EXPECT_EQ(NTimeZone::windowsIdForIanaName(NSTR("Nowhere"))->stdString(), "");
    // US/Pacific reaches its Windows zone only through its alias, so the exact lookup finds no row
    // for it, while America/Vancouver has a row of its own.
    EXPECT_EQ(NTimeZone::windowsIdForIanaNameExact(NSTR("US/Pacific")), nullptr);
    EXPECT_EQ(NTimeZone::windowsIdForIanaNameExact(NSTR("America/Vancouver"))->stdString(), "Pacific Standard Time");

    // CLDR spells the zone by its old name; the tz database links both.
    NSmartPtr<NMutableArray> aliases = NTimeZone::ianaAliases(NSTR("Asia/Kolkata"));
    // The list of aliases leaves out the name that was asked for.
    ASSERT_EQ(aliases->count(), 1u);
    EXPECT_EQ(aliases->objectAtIndex(0).as<NString>()->stdString(), "Asia/Calcutta");
    EXPECT_EQ(NTimeZone::ianaAliases(NSTR("Nowhere"))->count(), 0u);
    NSmartPtr<NMutableArray> group = NTimeZone::ianaAliasGroup(NSTR("Asia/Calcutta"));
    // The group, unlike the alias list, holds the name itself as well, and the tz database's
    // current name comes first even when the old one is asked for.
    ASSERT_EQ(group->count(), 2u);
    EXPECT_EQ(group->objectAtIndex(0).as<NString>()->stdString(), "Asia/Kolkata");
    NSmartPtr<NMutableArray> alone = NTimeZone::ianaAliasGroup(NSTR("Nowhere"));
    // An unknown name forms a group of one, so a caller can walk the group without treating this
    // case apart.
    ASSERT_EQ(alone->count(), 1u);
    EXPECT_EQ(alone->objectAtIndex(0).as<NString>()->stdString(), "Nowhere");

    EXPECT_EQ(NTimeZone::ianaNamesForWindowsId(NSTR("Pacific Standard Time"))->stdString(), "America/Los_Angeles");
    EXPECT_EQ(NTimeZone::ianaNamesForWindowsId(NSTR("No Such Zone"))->stdString(), "");
    EXPECT_GT(NTimeZone::windowsZoneMappingCount(), 300u);
}

TEST(NTimeZoneTest, TableRowsByWindowsId)
{
    NSmartPtr<NTimeZoneInformation> pacific = NTimeZoneInformation::forWindowsId("Pacific Standard Time");
    EXPECT_EQ(pacific->bias(), 480);
    EXPECT_TRUE(pacific->supportsDaylightSaving());
    // Display names are ICU's.
    EXPECT_EQ(pacific->displayName()->stdString(), "(UTC-08:00) Pacific Time");
    EXPECT_EQ(pacific->daylightName()->stdString(), "Pacific Daylight Time");
    // The rule changed in 2007: first Sunday of November and second of March from then on, for ever after.
    NSmartPtr<NTimeZoneRule> in2006 = pacific->rules()->ruleForUnixTime(1150000000);
    // New Year in UTC is still 16:00 on 31 December on the Pacific coast, yet the new rule is
    // expected: the border between two rules is not shifted by the zone's bias.
    NSmartPtr<NTimeZoneRule> in2007 = pacific->rules()->ruleForUnixTime(1167609600); // 2007-01-01 00:00 UTC
    ASSERT_TRUE(in2006 && in2007);
    // Before the change: back on the last Sunday of October, forward on the first Sunday of April.
    EXPECT_EQ(in2006->standardDate().month, 10);
    EXPECT_EQ(in2006->standardDate().day, 5);
    EXPECT_EQ(in2006->daylightDate().month, 4);
    EXPECT_EQ(in2006->daylightDate().day, 1);
    EXPECT_LT(in2006->end(), in2007->start());
    EXPECT_EQ(in2007->start() - in2006->end(), 1u); // the ranges leave no instant without a rule
    EXPECT_EQ(in2007->daylightDate().month, 3);
    EXPECT_EQ(in2007->daylightDate().day, 2);
    // The last second of the year 9999 and the first of 2025 must give the same rule, so the last
    // one is open towards the future.
    EXPECT_EQ(pacific->rules()->ruleForUnixTime(253402300799), pacific->rules()->ruleForUnixTime(1735689600));
    // The first rule reaches back to tick zero, so early instants find a rule as well.
    EXPECT_EQ(pacific->rules()->ruleForTicks(0), pacific->rules()->ruleAtIndex(0));

    NSmartPtr<NTimeZoneInformation> utc = NTimeZoneInformation::forWindowsId(NSTR("UTC"));
    EXPECT_EQ(utc->standardName()->stdString(), "Coordinated Universal Time");
    EXPECT_EQ(utc->displayName()->stdString(), "(UTC) Coordinated Universal Time");
    EXPECT_FALSE(utc->supportsDaylightSaving());
    EXPECT_EQ(utc->rules()->count(), 0u);
    // An unknown Windows name still gives a usable default zone and only a null name gives null;
    // hasWindowsId tells whether the name is really in the table.
    EXPECT_EQ(NTimeZoneInformation::forWindowsId("No Such Zone")->standardName()->stdString(), "Client Local Time");
    EXPECT_FALSE(NTimeZoneInformation::forWindowsId(static_cast<const NString*>(nullptr)));
    EXPECT_FALSE(NTimeZoneInformation::hasWindowsId("No Such Zone"));

    NSmartPtr<NTimeZoneInformation> russia = NTimeZoneInformation::forWindowsId("Russia Time Zone 10");
    EXPECT_EQ(russia->bias(), -660);
    EXPECT_EQ(russia->standardName()->stdString(), "Russia TZ 10 Standard Time");
    // Holds although this zone has no daylight time today: the flag also covers years in the past.
    EXPECT_TRUE(russia->supportsDaylightSaving());
}

namespace {

// Python's zoneinfo offsets of the zones, from the transitions it reports.
struct ZoneOffsets {
    // Seconds east of UTC before the first transition. Each pair then holds an instant and the
    // offset that applies from it on.
    int64_t initial = 0;
    std::vector<std::pair<int64_t, int64_t>> transitions;

    // The transitions must be in ascending order, because the search stops at the first one after
    // t. An instant equal to a transition already has the new offset.
    int64_t at(int64_t t) const
    {
        int64_t offset = initial;
        for (const auto& [when, after] : transitions) {
            if (when > t)
                break;
            offset = after;
        }
        return offset;
    }
};

int64_t utcSeconds(int year, int month, int day)
{
    std::tm fields {};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    // timegm reads the fields as UTC, whatever zone the machine running the tests is set to.
    return static_cast<int64_t>(::timegm(&fields));
}

// Anything that is not a number becomes INT64_MIN, which no real offset equals, so malformed data
// ends in a failed comparison.
int64_t integerOf(const NObject* object)
{
    const NNumber* number = queryInterfaceAs<NNumber>(object);
    return number != nullptr ? number->int64Value() : INT64_MIN;
}

// Our offset in a year by the rule in force: daylight between the two transitions of that year.
int64_t ourOffset(const NTimeZoneInformation* zone, int32_t year, int64_t t)
{
    // Turns minutes west into seconds east: a bias of 480 becomes -28800.
    const int64_t standardOffset = -int64_t(zone->bias()) * 60;
    int64_t midYear = 0;
    // The pattern is the first Sunday of July at midnight UTC, 7 July in 2024, far from the
    // borders of the year where a neighbouring year's rule could be picked.
    NTimeZoneRule::unixTimeOfDate({ 0, 7, 0, 1, 0, 0, 0, 0 }, year, 0, midYear);
    NSmartPtr<NTimeZoneRule> rule = zone->rules()->ruleForUnixTime(midYear);
    int64_t standard = 0;
    int64_t daylight = 0;
    // Each date is converted with the bias in force before its switch. For Pacific time standard
    // time begins at 02:00 with 480 - 60 = 420 minutes, thus 09:00 UTC, and daylight time at 02:00
    // with 480, thus 10:00 UTC. A zone without a rule, a delta or a convertible date stays on its
    // standard offset.
    if (!rule || rule->daylightDelta() == 0
        || !NTimeZoneRule::unixTimeOfDate(rule->standardDate(), year, zone->bias() - rule->daylightDelta(), standard)
        || !NTimeZoneRule::unixTimeOfDate(rule->daylightDate(), year, zone->bias(), daylight))
        return standardOffset;
    // In the north daylight time is the span between the two switches. In the south it starts late
    // in the year, so it is everything from that switch on or before the standard one: for Sydney
    // from October and until April. The first instant of each period belongs to the new offset.
    const bool inside = daylight < standard ? daylight <= t && t < standard : t >= daylight || t < standard;
    return standardOffset + (inside ? int64_t(rule->daylightDelta()) * 60 : 0);
}

} // namespace

TEST(NTimeZoneTest, RulesAgreeWithTheTzDatabaseFrom2000To2030)
{
    // Zones whose rules changed in those years: the US in 2007, Russia in 2010, 2011 and 2014, Brazil in 2019,
    // Australia in 2008 (daylight time across the new year), Turkey in 2016.
    const std::pair<const char*, const char*> zones[] = {
        { "Pacific Standard Time", "America/Los_Angeles" },
        { "Russia Time Zone 10", "Asia/Srednekolymsk" },
        { "E. South America Standard Time", "America/Sao_Paulo" },
        { "AUS Eastern Standard Time", "Australia/Sydney" },
        { "Turkey Standard Time", "Europe/Istanbul" },
    };
    std::string command = std::string("/usr/bin/python3 ") + std::getenv("ZV_SOURCE_DIR")
        + "/tests/CvShared/timezone_transitions.py 2000 2030";
    // All zones go into a single run of the script, whose output is one JSON object keyed by IANA
    // name.
    for (const auto& zone : zones)
        command += std::string(" ") + zone.second;
    const interop::Outcome python = interop::run(command);
    ASSERT_EQ(python.status, 0);
    NSmartPtr<NDictionary> all = NJSON::objectFromString(NString::stringWithStdString(python.output)).as<NDictionary>();
    ASSERT_TRUE(all);

    for (const auto& [windowsId, ianaName] : zones) {
        SCOPED_TRACE(windowsId);
        NSmartPtr<NDictionary> data = all->objectForKey(NString::stringWithUTF8String(ianaName)).as<NDictionary>();
        ASSERT_TRUE(data);
        ZoneOffsets theirs;
        theirs.initial = integerOf(data->objectForKey(NSTR("initial")));
        NSmartPtr<NArray> transitions = data->objectForKey(NSTR("transitions")).as<NArray>();
        ASSERT_TRUE(transitions);
        for (uint64_t i = 0; i < transitions->count(); ++i) {
            NSmartPtr<NArray> pair = transitions->objectAtIndex(i).as<NArray>();
            ASSERT_TRUE(pair && pair->count() == 2);
            theirs.transitions.emplace_back(integerOf(pair->objectAtIndex(0)), integerOf(pair->objectAtIndex(1)));
        }
        NSmartPtr<NTimeZoneInformation> ours = NTimeZoneInformation::forWindowsId(windowsId);
        for (int32_t year = 2000; year <= 2030; ++year) {
            SCOPED_TRACE(year);
            // A year's rules hold in local time; its first and last two days in UTC may belong to a neighbour.
            const int64_t start = utcSeconds(year, 1, 3);
            const int64_t end = utcSeconds(year, 12, 29);
            // A wrong rule would fail at thousands of the roughly 8,640 hours of a year, so the
            // walk stops after three reports.
            int mismatches = 0;
            for (int64_t t = start; t < end && mismatches < 3; t += 3600) {
                if (ourOffset(ours, year, t) != theirs.at(t)) {
                    ADD_FAILURE() << "at " << t << ": ours " << ourOffset(ours, year, t) << ", zoneinfo "
                                  << theirs.at(t);
                    ++mismatches;
                }
            }
            // The hourly walk can step over a switch that is off by some minutes. Checking the
            // second before and the very second of each transition pins the exact instant.
            for (const auto& [when, after] : theirs.transitions) {
                if (when < start || when >= end)
                    continue;
                EXPECT_EQ(ourOffset(ours, year, when - 1), theirs.at(when - 1)) << "before the transition at " << when;
                EXPECT_EQ(ourOffset(ours, year, when), after) << "at the transition at " << when;
            }
        }
    }
}

TEST(NTimeZoneTest, LongNamesAreCutToSixtyThreeCharacters)
{
    NTimeZoneInformation information(0, false, NSTR("d"), NString::stringWithStdString(std::string(80, 'x')),
        NString::stringWithUTF8String("d\xc3\xa9t"), nullptr);
    NTimeZoneInfoRecord record;
    information.fillRecord(&record, nullptr);
    EXPECT_EQ(std::strlen(record.StandardName), 63u);
    // Of the 80 characters 63 remain, and index 63 holds the terminator.
    EXPECT_EQ(record.StandardName[63], '\0');
    // The accented letter takes two bytes in UTF-8 but becomes a single question mark: characters
    // outside the record's range are replaced whole, not byte by byte.
    EXPECT_STREQ(record.DaylightName, "d?t");
}

TEST(NTimeZoneTest, GenericZoneAndFactory)
{
    NTimeZoneGeneric generic;
    generic.setBias(-60);
    NTimeZoneInfoRecord record;
    generic.getTimeZoneInformation(&record);
    // The generic zone takes its bias from the setter and keeps the default names, with no lookup
    // by name.
    EXPECT_EQ(record.Bias, -60);
    EXPECT_STREQ(record.StandardName, "Client Local Time");
    EXPECT_EQ(generic.name()->stdString(), "Client Time Zone");

    NSmartPtr<NTimeZone> system = NTimeZone::create();
    ASSERT_TRUE(system);
    EXPECT_TRUE(system.as<NTimeZoneSystem>());
}
