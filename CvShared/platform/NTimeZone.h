// The local time zone in the form Windows peers expect: a bias in minutes west of UTC, a standard and a
// daylight name, and the rule for switching between them in a given year.
#pragma once

#include <cstdint>

#include "CvShared/core/NObject.h"

class NString;
class NArray;
class NMutableArray;
struct NTimeZoneRuleEntry;

// MS-DTYP SYSTEMTIME; the zone rules use its relative form (year 0, day = weekday occurrence, 5 = the last).
struct NSystemTime {
    uint16_t year;
    uint16_t month;
    uint16_t dayOfWeek;
    uint16_t day;
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
    uint16_t milliseconds;
};

// The field order of TIME_ZONE_INFORMATION, with the names as 64 single-byte characters.
struct NTimeZoneInfoRecord {
    int32_t Bias;
    char StandardName[64];
    NSystemTime StandardDate;
    int32_t StandardBias;
    char DaylightName[64];
    NSystemTime DaylightDate;
    int32_t DaylightBias;
};

// Ticks: 100-nanosecond units since 0001-01-01 00:00 UTC.
inline constexpr uint64_t kNTimeZoneTicksAt1970 = 621355968000000000ULL;
inline uint64_t NTimeZoneTicksForUnixTime(int64_t seconds)
{
    return static_cast<uint64_t>(seconds * 10000000LL) + kNTimeZoneTicksAt1970;
}

class NTimeZoneRule final : public NObject {
    N_CLASS_NAME(NTimeZoneRule)
public:
    N_QUERY_INTERFACE(NObject)

    NTimeZoneRule() = default;
    // An absent date stays all zero.
    NTimeZoneRule(uint64_t start, uint64_t end, int32_t daylightDelta, const NSystemTime* standardDate,
        const NSystemTime* daylightDate);
    // A row of the built-in table; an absent row leaves every field 0.
    explicit NTimeZoneRule(const NTimeZoneRuleEntry* entry);

    // The Unix time at which a relative date (month, weekday, its occurrence with 5 for the last, time of day)
    // falls in a year, read in a local time that is `minutesWest` behind UTC; false for a date without a month.
    static bool unixTimeOfDate(const NSystemTime& date, int32_t year, int32_t minutesWest, int64_t& unixTime);

    bool contains(uint64_t ticks) const { return m_start <= ticks && ticks <= m_end; }
    uint64_t start() const { return m_start; }
    uint64_t end() const { return m_end; }
    int32_t daylightDelta() const { return m_daylightDelta; }
    const NSystemTime& standardDate() const { return m_standardDate; }
    const NSystemTime& daylightDate() const { return m_daylightDate; }

private:
    uint64_t m_start = 0;
    uint64_t m_end = 0;
    int32_t m_daylightDelta = 0;
    NSystemTime m_standardDate {};
    NSystemTime m_daylightDate {};
};

class NTimeZoneRuleArray final : public NObject {
    N_CLASS_NAME(NTimeZoneRuleArray)
public:
    N_QUERY_INTERFACE(NObject)

    NTimeZoneRuleArray();
    // One rule per row, in order; a null pointer or a count of 0 gives an empty array.
    NTimeZoneRuleArray(const NTimeZoneRuleEntry* rows, uint32_t count);

    void addRule(NTimeZoneRule* rule);
    uint64_t count() const;
    NSmartPtr<NTimeZoneRule> ruleAtIndex(uint64_t index) const;
    // The first rule whose range holds the instant, else null.
    NSmartPtr<NTimeZoneRule> ruleForTicks(uint64_t ticks) const;
    NSmartPtr<NTimeZoneRule> ruleForUnixTime(int64_t seconds) const;
    NSmartPtr<NTimeZoneRule> ruleForNow() const;

private:
    NSmartPtr<NMutableArray> m_rules;
};

// One Windows zone as objects. Without data it is the default zone "Client Local Time", bias 0.
class NTimeZoneInformation final : public NObject {
    N_CLASS_NAME(NTimeZoneInformation)
public:
    N_QUERY_INTERFACE(NObject)

    NTimeZoneInformation();
    NTimeZoneInformation(int32_t bias, bool supportsDaylightSaving, NString* displayName, NString* standardName,
        NString* daylightName, NTimeZoneRuleArray* rules);

    // The built-in table's row with exactly that Windows id, else the default zone; an absent string gives none.
    static NSmartPtr<NTimeZoneInformation> forWindowsId(const char* windowsId);
    static NSmartPtr<NTimeZoneInformation> forWindowsId(const NString* windowsId);
    // Whether the built-in table has a row for the id.
    static bool hasWindowsId(const char* windowsId);

    int32_t bias() const { return m_bias; }
    bool supportsDaylightSaving() const { return m_supportsDaylightSaving; }
    NSmartPtr<NString> displayName() const;
    NSmartPtr<NString> standardName() const;
    NSmartPtr<NString> daylightName() const;
    NSmartPtr<NTimeZoneRuleArray> rules() const { return m_rules; }

    // Zeroes the record, then fills bias and names; the dates and DaylightBias only with a rule and daylight time.
    void fillRecord(NTimeZoneInfoRecord* record, const NTimeZoneRule* rule) const;

private:
    int32_t m_bias = 0;
    bool m_supportsDaylightSaving = false;
    NSmartPtr<NString> m_displayName;
    NSmartPtr<NString> m_standardName;
    NSmartPtr<NString> m_daylightName;
    NSmartPtr<NTimeZoneRuleArray> m_rules;
};

class NTimeZone : public NObject {
    N_CLASS_NAME(NTimeZone)
public:
    N_QUERY_INTERFACE(NObject)

    // The registered zone of the system, or an NTimeZoneGeneric when none is registered.
    static NSmartPtr<NTimeZone> create();

    // A null record does nothing.
    virtual void getTimeZoneInformation(NTimeZoneInfoRecord* record) const = 0;
    virtual NSmartPtr<NString> name() const = 0;
    virtual NSmartPtr<NString> displayName() const = 0;
    virtual NSmartPtr<NString> standardName() const = 0;
    virtual NSmartPtr<NString> daylightName() const = 0;
    virtual int32_t bias() const = 0;

    // CLDR's mapping of IANA names to Windows ids, and the IANA names that stand for one zone (the tz database's
    // links), from the built-in tables.
    // The Windows id of the name or of one of its aliases, else the empty string.
    static NSmartPtr<NString> windowsIdForIanaName(const NString* ianaName);
    // The Windows id of the first mapping row that lists the name, else none.
    static NSmartPtr<NString> windowsIdForIanaNameExact(const NString* ianaName);
    // The other names of the name's alias row, else an empty array.
    static NSmartPtr<NMutableArray> ianaAliases(const NString* ianaName);
    // The whole alias row, the zone's own name first, else an array of the name alone.
    static NSmartPtr<NMutableArray> ianaAliasGroup(const NString* ianaName);
    // The IANA names of the first mapping row of the Windows id (separated by blanks), else the empty string.
    static NSmartPtr<NString> ianaNamesForWindowsId(const NString* windowsId);
    static uint32_t windowsZoneMappingCount();
    // Whether the tz database knows the name, as a zone or as a link to one.
    static bool isKnownIanaName(const NString* ianaName);
};

// The fallback zone "Client Time Zone": a settable bias and no daylight time.
class NTimeZoneGeneric final : public NTimeZone {
    N_CLASS_NAME(NTimeZoneGeneric)
public:
    N_QUERY_INTERFACE(NTimeZone)

    NTimeZoneGeneric();

    void setBias(int32_t bias) { m_bias = bias; }

    void getTimeZoneInformation(NTimeZoneInfoRecord* record) const override;
    NSmartPtr<NString> name() const override;
    NSmartPtr<NString> displayName() const override;
    NSmartPtr<NString> standardName() const override;
    NSmartPtr<NString> daylightName() const override;
    int32_t bias() const override { return m_bias; }

private:
    NSmartPtr<NTimeZoneInformation> m_information;
    int32_t m_bias = 0;
};

// The zone of an IANA name, through its Windows zone in the built-in table, with the rule in force at an instant.
class NTimeZoneSystem final : public NTimeZone {
    N_CLASS_NAME(NTimeZoneSystem)
public:
    N_QUERY_INTERFACE(NTimeZone)

    // The host's zone (TZ, else /etc/localtime) at the present instant.
    NTimeZoneSystem();
    // A name that maps to no Windows zone gives the default zone.
    NTimeZoneSystem(const NString* ianaName, int64_t unixTime);
    // None for a name the tz database does not know, so that the caller decides what stands in for it.
    static NSmartPtr<NTimeZoneSystem> zoneNamed(const NString* ianaName, int64_t unixTime);

    void getTimeZoneInformation(NTimeZoneInfoRecord* record) const override;
    NSmartPtr<NString> name() const override;
    NSmartPtr<NString> displayName() const override;
    NSmartPtr<NString> standardName() const override;
    NSmartPtr<NString> daylightName() const override;
    int32_t bias() const override;
    NSmartPtr<NTimeZoneInformation> information() const { return m_information; }
    NSmartPtr<NTimeZoneRule> rule() const { return m_rule; }

private:
    void load(const NString* ianaName, int64_t unixTime);

    NSmartPtr<NTimeZoneInformation> m_information;
    NSmartPtr<NTimeZoneRule> m_rule;
    NSmartPtr<NString> m_name;
};
