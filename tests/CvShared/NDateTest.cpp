#include "CvShared/core/NDate.h"

#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

#include "CvShared/core/NClock.h"
#include "CvShared/text/NString.h"

namespace {

NSmartPtr<NString> text(const char* utf8)
{
    return NString::stringWithUTF8String(utf8);
}

std::string utf8(const NSmartPtr<NString>& string)
{
    return string ? string->UTF8String() : "(null)";
}

} // namespace

TEST(NDate, ConvertsBetweenTheThreeEpochs)
{
    auto reference = NDate::dateWithTimeIntervalSinceReferenceDate(0);
    EXPECT_EQ(reference->timeIntervalSince1970(), 978307200.0);
    EXPECT_EQ(reference->timeIntervalSince1904(), 978307200.0 + 2082844800.0);
    EXPECT_EQ(NDate::dateWithTimeIntervalSince1904(2082844800.0)->timeIntervalSince1970(), 0.0);
    EXPECT_EQ(NDate().timeIntervalSince1970(), -1.0);
    EXPECT_EQ(utf8(reference->rfc1123String()), "Mon, 1 Jan 2001 00:00:00 GMT");
    EXPECT_EQ(NDate::microsecondsFromTimeInterval(1.0000004), 1000000);
    EXPECT_EQ(NDate::microsecondsFromTimeInterval(-2.5), -2500000);
}

TEST(NDate, CurrentTimeCountsFromTheReferenceDateOnTheWallClock)
{
    double wall = NWallClockSeconds();
    double current = NDate::currentTime();
    EXPECT_NEAR(current + 978307200.0, wall, 1.0);
    EXPECT_NEAR(static_cast<double>(NDate::currentTimeMicroseconds()) / 1e6, current, 1.0);
    EXPECT_NEAR(NDate::distantFuture()->timeIntervalSinceNow(), 1e21, 1e6);
    EXPECT_LT(NDate::dateWithTimeIntervalSinceNow(-10)->timeIntervalSinceNow(), 0);
}

TEST(NDate, ComparesHashesAndDescribes)
{
    auto a = NDate::dateWithTimeIntervalSince1970(100);
    auto b = NDate::dateWithTimeIntervalSince1970(100);
    auto c = a->dateByAddingTimeInterval(0.5);
    EXPECT_TRUE(a->isEqual(b));
    EXPECT_TRUE(a->isEqualToDate(b));
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_FALSE(a->isEqual(c));
    EXPECT_FALSE(a->isEqual(text("100")));
    EXPECT_EQ(NDate::compare(a, c), -1);
    EXPECT_EQ(NDate::compare(c, a), 1);
    EXPECT_EQ(NDate::compare(a, b), 0);
    EXPECT_EQ(c->timeIntervalSinceDate(a), 0.5);
    EXPECT_EQ(utf8(a->description()).rfind("NDate: ", 0), 0u);
}

TEST(NDate, RFC1123TextRoundTrips)
{
    auto parsed = NDate::dateWithRFC1123String(text("Sun, 6 Nov 1994 08:49:37 GMT"));
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(parsed->isEqual(NDate::dateWithComponents(6, 11, 1994, 8, 49, 37, true)));
    EXPECT_EQ(parsed->timeIntervalSince1970(), 784111777.0);
    EXPECT_EQ(utf8(parsed->rfc1123String()), "Sun, 6 Nov 1994 08:49:37 GMT");

    // Across leap years and the 2038 boundary of 32-bit counts.
    for (double seconds : { 0.0, 951782400.0, 2147483647.0, 2147483648.0, 4102444799.0, 7258118399.0 }) {
        auto date = NDate::dateWithTimeIntervalSince1970(seconds);
        auto again = NDate::dateWithRFC1123String(date->rfc1123String());
        ASSERT_TRUE(again) << seconds;
        EXPECT_EQ(again->timeIntervalSince1970(), seconds);
    }
}

TEST(NDate, RFC1123WriterRefusesMomentsWithoutAFourDigitYear)
{
    EXPECT_EQ(
        utf8(NDate::dateWithTimeIntervalSince1970(253402300799.0)->rfc1123String()), "Fri, 31 Dec 9999 23:59:59 GMT");
    const double refused[] = { 253402300800.0, -62167219201.0, 1e300, -1e300, std::nan(""), HUGE_VAL, -HUGE_VAL };
    for (double seconds : refused)
        EXPECT_FALSE(NDate::dateWithTimeIntervalSince1970(seconds)->rfc1123String()) << seconds;
}

TEST(NDate, RFC1123ReaderRefusesMalformedText)
{
    const char* refused[] = {
        "Sun, 6 Nov 1994 08:49:37 +0000",
        "Sun, 6 nov 1994 08:49:37 GMT",
        "Sun, 0 Nov 1994 08:49:37 GMT",
        "Sun, 32 Nov 1994 08:49:37 GMT",
        "Sun 6 Nov 1994 08:49:37 GMT",
        "Sun, 6 Nov, 1994 08:49:37 GMT",
        "Sun, 6  Nov 1994 08:49:37 GMT",
        "Sun, 6 Nov 2200 08:49:37 GMT",
        "Sun, 6 Nov 1994 24:00:00 GMT",
        "Sun, 6 Nov 1994 08:60:37 GMT",
        "Sun, 6 Nov 1994 08:49:60 GMT",
        "Sun, 6 Nov 1994 08:49 GMT",
        "Sun, 6 Nov 1994 08:49:37",
        "Sun, x Nov 1994 08:49:37 GMT",
        "Sun, 6 Nov -1994 08:49:37 GMT",
        "",
        "Sun, 6 Nov 1994 08:49:37 GMT x",
        "Sun, 99999999999 Nov 1994 08:49:37 GMT",
        "Fri, 30 Feb 2024 00:00:00 GMT",
        "Sat, 31 Sep 2024 00:00:00 GMT",
    };
    for (const char* candidate : refused)
        EXPECT_FALSE(NDate::dateWithRFC1123String(text(candidate))) << candidate;
    EXPECT_FALSE(NDate::dateWithRFC1123String(nullptr));
    // White space around the date part is trimmed; a padded day is read.
    EXPECT_TRUE(NDate::dateWithRFC1123String(text("Sun,  06 Nov 1994 08:49:37 GMT ")));
}

TEST(NDate, ReadsISO8601WithZoneOrPositiveOffset)
{
    const double base = 1431445838.0; // 2015-05-12 15:50:38 UTC
    struct Case {
        const char* text;
        double expected;
    } accepted[] = {
        { "2015-05-12T15:50:38Z", base },
        { "2015-05-12 15:50:38.250Z", base + 0.25 },
        { "2015-05-12T15:50:38+02:00", base - 7200 },
        { "2015-05-12T15:50:38.5+00:30", base - 1800 + 0.5 },
        { "2015-05-12T24:00:00Z", 1431475200.0 },
        { "2024-02-29T12:00:00Z", 1709208000.0 },
        { "2000-02-29T00:00:00Z", 951782400.0 },
        { "0000-01-01T00:00:00Z", -62167219200.0 },
    };
    for (const auto& [candidate, expected] : accepted) {
        auto date = NDate::dateWithISO8601String(text(candidate));
        ASSERT_TRUE(date) << candidate;
        EXPECT_DOUBLE_EQ(date->timeIntervalSince1970(), expected) << candidate;
    }
    const char* refused[] = {
        "2015-05-12T15:50:38",
        "2015-05-12T15:50:38-05:00",
        "2015-05-12T15:50:38Z+02:00",
        "2015-13-12T15:50:38Z",
        "2015-05-32T15:50:38Z",
        "2200-05-12T15:50:38Z",
        "2015-05-12T33:00:00Z",
        // Impossible calendar dates and times are refused, not carried into the next day or month.
        "2015-05-12T32:00:00Z",
        "2015-05-12T25:00:00Z",
        "2015-05-12T24:30:00Z",
        "2015-05-12T24:00:01Z",
        "2015-05-12T24:00:00.5Z",
        "2024-02-30T00:00:00Z",
        "2023-02-29T00:00:00Z",
        "1900-02-29T00:00:00Z",
        "2015-04-31T00:00:00Z",
        "2015-06-31T10:00:00+02:00",
        "2015-05-12T15:60:38Z",
        "2015-05-12T15:50:60Z",
        "2015-05-12T15:50Z",
        "2015-05-12",
        "2015-05-12T15:50:38+24:00",
        "2015-05-12T15:50:38+02",
        "2015-05-12T15:50:nanZ",
        "2015-05-12TT15:50:38Z",
        "2015-05-12T15:50:38+1:2:3",
        "",
        "2015-05-12T15:50:-1Z",
    };
    for (const char* candidate : refused)
        EXPECT_FALSE(NDate::dateWithISO8601String(text(candidate))) << candidate;
}

TEST(NDate, BreaksDownDatesInUTCAndLocalTime)
{
    int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0, weekday = -1;
    ASSERT_TRUE(NComponentsFromReferenceSeconds(true, &day, &month, &year, &hour, &minute, &second, &weekday, 0));
    EXPECT_EQ(
        (std::array { day, month, year, hour, minute, second, weekday }), (std::array { 1, 1, 2001, 0, 0, 0, 1 }));
    // After 19 January 2038: 2040-02-29 12:34:56 UTC, a Wednesday.
    auto leap = NDate::dateWithTimeIntervalSince1970(2214131696.0);
    ASSERT_TRUE(leap->components(true, &day, &month, &year, &hour, &minute, &second, &weekday));
    EXPECT_EQ(
        (std::array { day, month, year, hour, minute, second, weekday }), (std::array { 29, 2, 2040, 12, 34, 56, 3 }));
    EXPECT_TRUE(leap->components(false, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(
        NComponentsFromReferenceSeconds(true, &day, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1e300));

    auto local = NDate::dateWithComponents(6, 11, 1994, 8, 49, 37, false);
    ASSERT_TRUE(local->components(false, &day, &month, &year, &hour, &minute, &second, nullptr));
    EXPECT_EQ((std::array { day, month, year, hour, minute, second }), (std::array { 6, 11, 1994, 8, 49, 37 }));
}

TEST(NClock, UTCConversionsFollowTheCalendar)
{
    EXPECT_EQ(NDateValueFromUTCComponents(1, 1, 1970, 0, 0, 0), 0.0);
    EXPECT_EQ(NDateValueFromUTCComponents(1, 1, 2001, 0, 0, 0), 978307200.0);
    EXPECT_EQ(NDateValueFromUTCComponents(1, 3, 2000, 0, 0, 0), 951868800.0);
    EXPECT_EQ(NReferenceSecondsFromComponents(1, 1, 2001, 0, 0, 0, true), 0.0);
    EXPECT_EQ(NReferenceSecondsFromComponents(19, 1, 2038, 3, 14, 8, true) + 978307200.0, 2147483648.0);
}

// UTC conversion must never go through TZ: other threads convert local times at the same moment.
TEST(NClock, UTCConversionLeavesTheEnvironmentAlone)
{
    const char* before = std::getenv("TZ");
    std::string beforeValue = before ? before : "";
    for (int i = 0; i < 100; ++i) {
        (void)NDateValueFromUTCComponents(1 + i % 28, 1 + i % 12, 1990 + i, i % 24, 0, 0);
        (void)NDate::dateWithRFC1123String(text("Sun, 6 Nov 1994 08:49:37 GMT"));
    }
    const char* after = std::getenv("TZ");
    EXPECT_EQ(after == nullptr, before == nullptr);
    EXPECT_EQ(after ? std::string(after) : "", beforeValue);
}

TEST(NClock, MonotonicClockNeverGoesBackwards)
{
    uint64_t previous = NUptimeMicroseconds();
    for (int i = 0; i < 1000; ++i) {
        uint64_t now = NUptimeMicroseconds();
        ASSERT_GE(now, previous);
        previous = now;
    }
    uint64_t nanoseconds = NUptimeNanoseconds();
    EXPECT_NEAR(static_cast<double>(nanoseconds / 1000), static_cast<double>(NUptimeMicroseconds()), 1e5);
    EXPECT_NEAR(static_cast<double>(NWallClockMicroseconds()) / 1e6, NWallClockSeconds(), 0.1);
}

TEST(NClock, ElapsedLimitCountsFromTheFirstQuestion)
{
    for (int64_t noLimit : { int64_t { 0 }, int64_t { -1000000 } }) {
        NElapsedLimit limit { noLimit, 0 };
        EXPECT_FALSE(elapsedLimitReached(limit));
        limit.start = 1;
        EXPECT_FALSE(elapsedLimitReached(limit));
    }
    NElapsedLimit limit { 5000000, 0 };
    EXPECT_FALSE(elapsedLimitReached(limit));
    EXPECT_NE(limit.start, 0u);
    EXPECT_FALSE(elapsedLimitReached(limit));
    limit.start -= 5000001; // as if the first question was asked over five seconds ago
    EXPECT_TRUE(elapsedLimitReached(limit));
}
