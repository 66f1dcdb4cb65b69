#include <sys/time.h>
#include <time.h>

#include "CvShared/core/NClock.h"

namespace {

uint64_t monotonicNanoseconds()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

std::tm brokenDownFromComponents(int day, int month, int year, int hour, int minute, int second)
{
    std::tm brokenDown {};
    brokenDown.tm_sec = second;
    brokenDown.tm_min = minute;
    brokenDown.tm_hour = hour;
    brokenDown.tm_mday = day;
    brokenDown.tm_mon = month - 1;
    brokenDown.tm_year = year - 1900;
    brokenDown.tm_isdst = -1;
    return brokenDown;
}

} // namespace

uint64_t NUptimeMicroseconds()
{
    return monotonicNanoseconds() / 1000;
}

uint64_t NUptimeNanoseconds()
{
    return monotonicNanoseconds();
}

int64_t NWallClockMicroseconds()
{
    timeval now {};
    gettimeofday(&now, nullptr);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_usec;
}

double NWallClockSeconds()
{
    timeval now {};
    gettimeofday(&now, nullptr);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_usec) / 1000000.0;
}

bool elapsedLimitReached(NElapsedLimit& limit)
{
    if (limit.limit < 1)
        return false;
    uint64_t now = NUptimeMicroseconds();
    if (limit.start == 0) {
        limit.start = now;
        return false;
    }
    return now - limit.start > static_cast<uint64_t>(limit.limit);
}

// timegm reads the fields as UTC without touching TZ, so other threads' local-time
// conversions are never disturbed.
int64_t NMakeTimeUTC(const std::tm& brokenDown)
{
    std::tm copy = brokenDown;
    return static_cast<int64_t>(timegm(&copy));
}

double NDateValueFromUTCComponents(int day, int month, int year, int hour, int minute, int second)
{
    return static_cast<double>(NMakeTimeUTC(brokenDownFromComponents(day, month, year, hour, minute, second)));
}

double NReferenceSecondsFromComponents(int day, int month, int year, int hour, int minute, int second, bool utc)
{
    std::tm brokenDown = brokenDownFromComponents(day, month, year, hour, minute, second);
    time_t seconds = utc ? timegm(&brokenDown) : mktime(&brokenDown);
    return static_cast<double>(seconds) - kNReferenceDateFrom1970;
}

bool NBreakDownTime(int64_t secondsSince1970, bool utc, std::tm& brokenDown)
{
    time_t seconds = static_cast<time_t>(secondsSince1970);
    return (utc ? gmtime_r(&seconds, &brokenDown) : localtime_r(&seconds, &brokenDown)) != nullptr;
}

bool NComponentsFromReferenceSeconds(bool utc, int* day, int* month, int* year, int* hour, int* minute, int* second,
    int* weekday, double referenceSeconds)
{
    double since1970 = referenceSeconds + kNReferenceDateFrom1970;
    // Outside this range the conversion to a 64-bit count is undefined.
    if (!(since1970 > -9.2e18 && since1970 < 9.2e18))
        return false;
    std::tm brokenDown {};
    if (!NBreakDownTime(static_cast<int64_t>(since1970), utc, brokenDown))
        return false;
    if (day != nullptr)
        *day = brokenDown.tm_mday;
    if (month != nullptr)
        *month = brokenDown.tm_mon + 1;
    if (year != nullptr)
        *year = brokenDown.tm_year + 1900;
    if (hour != nullptr)
        *hour = brokenDown.tm_hour;
    if (minute != nullptr)
        *minute = brokenDown.tm_min;
    if (second != nullptr)
        *second = brokenDown.tm_sec;
    if (weekday != nullptr)
        *weekday = brokenDown.tm_wday;
    return true;
}
