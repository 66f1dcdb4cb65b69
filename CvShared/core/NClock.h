// The clocks and calendar conversions of the platform layer. Time-outs, intervals and rates use
// the monotonic uptime; the wall clock serves only dates and log stamps.
#pragma once

#include <cstdint>
#include <ctime>

// Seconds from 1970-01-01 00:00 UTC to the reference date 2001-01-01 00:00 UTC.
inline constexpr double kNReferenceDateFrom1970 = 978307200.0;

// The monotonic clock: never goes backwards and ignores changes of the wall clock.
uint64_t NUptimeMicroseconds();
uint64_t NUptimeNanoseconds();

// The time of day since 1970-01-01 00:00 UTC.
int64_t NWallClockMicroseconds();
double NWallClockSeconds();

// A maximum duration measured on the monotonic clock from the first question on.
struct NElapsedLimit {
    int64_t limit = 0; // microseconds; below 1 means no limit
    uint64_t start = 0; // uptime of the first question; 0 until then
};
// False without a limit; otherwise whether more than the limit has passed since the first call.
bool elapsedLimitReached(NElapsedLimit& limit);

// Seconds since 1970 of a broken-down time read as UTC; the environment is never touched.
int64_t NMakeTimeUTC(const std::tm& brokenDown);
// The NDate value (seconds since 1970) of a UTC date and time; month 1-12.
double NDateValueFromUTCComponents(int day, int month, int year, int hour, int minute, int second);
// Seconds since 2001 of a date and time read as UTC or in the local time zone.
double NReferenceSecondsFromComponents(int day, int month, int year, int hour, int minute, int second, bool utc);
// Breaks seconds since 2001 down in UTC or local time; any out pointer may be null; weekday 0 is Sunday.
bool NComponentsFromReferenceSeconds(bool utc, int* day, int* month, int* year, int* hour, int* minute, int* second,
    int* weekday, double referenceSeconds);
// The local (or UTC) calendar time of seconds since 1970; false when the value cannot be broken down.
bool NBreakDownTime(int64_t secondsSince1970, bool utc, std::tm& brokenDown);
