// A point in time (seconds since 1970-01-01 UTC, with fractions) and the process clock.
// Dates are immutable and may be shared between threads.
#pragma once

#include <cstdint>
#include <string_view>

#include "CvShared/core/NObject.h"

class NString;

class NDate final : public NObject {
    N_CLASS_NAME(NDate)
public:
    N_QUERY_INTERFACE(NObject)

    static constexpr double timeIntervalBetween1970AndReferenceDate() { return 978307200.0; }
    static constexpr double kFrom1904To1970 = 2082844800.0;

    // Seconds since 2001-01-01 UTC from the wall clock: for dates and log stamps, not for time-outs.
    // A test may set the value it answers instead (NTimer::setTestTime also fires the timers due).
    static double currentTime();
    static void setTestTime(double secondsSinceReferenceDate);
    static void clearTestTime();
    static bool hasTestTime();
    static int64_t currentTimeMicroseconds();
    static int64_t microsecondsFromTimeInterval(double seconds);

    static NSmartPtr<NDate> date();
    static NSmartPtr<NDate> dateWithTimeIntervalSinceNow(double seconds);
    static NSmartPtr<NDate> dateWithTimeIntervalSince1970(double seconds);
    static NSmartPtr<NDate> dateWithTimeIntervalSinceReferenceDate(double seconds);
    static NSmartPtr<NDate> dateWithTimeIntervalSince1904(double seconds);
    // Month 1-12; read in UTC when utc is set, else in the local time zone.
    static NSmartPtr<NDate> dateWithComponents(
        int day, int month, int year, int hour, int minute, int second, bool utc);
    static NSmartPtr<NDate> distantFuture();
    // Null when the text is not an RFC 1123 date ("Sun, 6 Nov 1994 08:49:37 GMT").
    static NSmartPtr<NDate> dateWithRFC1123String(const NString* text);
    // Null when the text is not an ISO 8601 date and time with "Z" or a "+hh:mm" offset.
    static NSmartPtr<NDate> dateWithISO8601String(const NString* text);

    // The readers on UTF-8 text: the stored value, or false when the text does not parse.
    static bool parseRFC1123String(std::string_view text, double& value);
    static bool parseISO8601String(std::string_view text, double& value);

    // -1 when a is earlier, 1 when later, else 0.
    static int compare(const NDate* a, const NDate* b);

    NDate() = default;
    explicit NDate(double secondsSince1970)
        : m_value(secondsSince1970)
    {
    }

    bool isEqual(const NObject* other) const override;
    uint64_t hash() const override;
    NSmartPtr<NString> description() const override;

    NSmartPtr<NDate> dateByAddingTimeInterval(double seconds) const;
    bool isEqualToDate(const NDate* other) const;
    double timeIntervalSince1970() const { return m_value; }
    double timeIntervalSinceReferenceDate() const { return m_value - timeIntervalBetween1970AndReferenceDate(); }
    double timeIntervalSince1904() const { return m_value + kFrom1904To1970; }
    double timeIntervalSinceNow() const;
    double timeIntervalSinceDate(const NDate* other) const;
    // Any out pointer may be null; month 1-12, weekday 0 = Sunday. False when the value cannot be broken down.
    bool components(bool utc, int* day, int* month, int* year, int* hour, int* minute, int* second, int* weekday) const;
    // "Sun, 6 Nov 1994 08:49:37 GMT"
    NSmartPtr<NString> rfc1123String() const;

private:
    double m_value = -1.0;
};
