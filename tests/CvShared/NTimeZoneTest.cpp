#include "CvShared/NTimeZone.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "CvShared/NString.h"

namespace {

// 2024-07-01 12:00 UTC
constexpr int64_t kSummer2024 = 1719835200;

NTimeZoneInfoRecord recordOf(const char* ianaName, int64_t unixTime)
{
    NTimeZoneInfoRecord record;
    std::memset(&record, 0xAB, sizeof(record));
    NTimeZoneSystem zone(NString::stringWithUTF8String(ianaName), unixTime);
    zone.getTimeZoneInformation(&record);
    return record;
}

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
        EXPECT_EQ(record.Bias, 480);
        EXPECT_STREQ(record.StandardName, "Pacific Standard Time");
        EXPECT_STREQ(record.DaylightName, "Pacific Daylight Time");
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
    const NTimeZoneInfoRecord after = recordOf("Europe/Moscow", kSummer2024);
    EXPECT_EQ(after.Bias, -180);
    EXPECT_TRUE(isZero(after.DaylightDate));
    EXPECT_EQ(after.DaylightBias, 0);
}

TEST(NTimeZoneTest, UnknownNameGivesTheDefaultZone)
{
    NTimeZoneSystem zone(NSTR("Nowhere/Atlantis"), kSummer2024);
    NTimeZoneInfoRecord record;
    zone.getTimeZoneInformation(&record);
    EXPECT_EQ(record.Bias, 0);
    EXPECT_STREQ(record.StandardName, "Client Local Time");
    EXPECT_STREQ(record.DaylightName, "Client Local Time");
    EXPECT_TRUE(isZero(record.DaylightDate));
    EXPECT_EQ(zone.name()->stdString(), "Nowhere/Atlantis");
    zone.getTimeZoneInformation(nullptr);
}

TEST(NTimeZoneTest, InformationByWindowsIdAndMapping)
{
    EXPECT_EQ(NTimeZoneSystem::windowsIdForIanaName(NSTR("Asia/Kolkata"))->stdString(), "India Standard Time");
    EXPECT_EQ(NTimeZoneSystem::windowsIdForIanaName(NSTR("GMT"))->stdString(), "UTC");
    EXPECT_EQ(NTimeZoneSystem::windowsIdForIanaName(NSTR("Nowhere"))->stdString(), "");

    NSmartPtr<NTimeZoneInformation> pacific
        = NTimeZoneSystem::informationForWindowsId("Pacific Standard Time", kSummer2024);
    EXPECT_EQ(pacific->bias(), 480);
    EXPECT_TRUE(pacific->supportsDaylightSaving());
    EXPECT_EQ(pacific->displayName()->stdString(), "(UTC-08:00) Pacific Time");
    ASSERT_EQ(pacific->rules()->count(), 1u);
    // The rule covers the calendar year only.
    EXPECT_TRUE(pacific->rules()->ruleForUnixTime(1704067200)); // 2024-01-01 00:00
    EXPECT_FALSE(pacific->rules()->ruleForUnixTime(1704067199));
    EXPECT_FALSE(pacific->rules()->ruleForUnixTime(1735689600)); // 2025-01-01

    NSmartPtr<NTimeZoneInformation> utc = NTimeZoneSystem::informationForWindowsId("UTC", kSummer2024);
    EXPECT_EQ(utc->standardName()->stdString(), "Coordinated Universal Time");
    EXPECT_EQ(utc->displayName()->stdString(), "(UTC) Coordinated Universal Time");
    EXPECT_EQ(NTimeZoneSystem::informationForWindowsId("No Such Zone", kSummer2024)->standardName()->stdString(),
        "Client Local Time");
}

TEST(NTimeZoneTest, LongNamesAreCutToSixtyThreeCharacters)
{
    NTimeZoneInformation information(0, false, NSTR("d"), NString::stringWithStdString(std::string(80, 'x')),
        NString::stringWithUTF8String("d\xc3\xa9t"), nullptr);
    NTimeZoneInfoRecord record;
    information.fillRecord(&record, nullptr);
    EXPECT_EQ(std::strlen(record.StandardName), 63u);
    EXPECT_EQ(record.StandardName[63], '\0');
    EXPECT_STREQ(record.DaylightName, "d?t");
}

TEST(NTimeZoneTest, GenericZoneAndFactory)
{
    NTimeZoneGeneric generic;
    generic.setBias(-60);
    NTimeZoneInfoRecord record;
    generic.getTimeZoneInformation(&record);
    EXPECT_EQ(record.Bias, -60);
    EXPECT_STREQ(record.StandardName, "Client Local Time");
    EXPECT_EQ(generic.name()->stdString(), "Client Time Zone");

    NSmartPtr<NTimeZone> system = NTimeZone::create();
    ASSERT_TRUE(system);
    EXPECT_TRUE(system.as<NTimeZoneSystem>());
}
