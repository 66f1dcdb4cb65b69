// The built-in time-zone tables, generated at build time (CvShared/tools/MakeTimeZoneTable.cpp): the Windows zones
// with their daylight-saving rules by ranges of years, CLDR's mapping of Windows ids to IANA names, and the IANA
// names that stand for one zone.
#pragma once

#include <cstdint>

#include "CvShared/platform/NTimeZone.h"

// One rule row: the range end comes before its start, as the Windows data lays it out.
struct NTimeZoneRuleEntry {
    uint64_t end;
    uint64_t start;
    int32_t daylightDelta;
    NSystemTime standardDate;
    NSystemTime daylightDate;
};

struct NTimeZoneTableEntry {
    const char* id;
    int32_t bias;
    uint8_t supportsDaylightSaving;
    const char* displayName;
    const char* standardName;
    const char* daylightName;
    const NTimeZoneRuleEntry* rules;
    uint32_t ruleCount;
};

// One row per Windows id and territory; IANA names separated by single blanks.
struct NTimeZoneMappingEntry {
    const char* windowsId;
    const char* ianaNames;
};

extern const NTimeZoneTableEntry kNTimeZoneTable[];
extern const uint32_t kNTimeZoneTableCount;
extern const NTimeZoneMappingEntry kNTimeZoneWindowsMapping[];
extern const uint32_t kNTimeZoneWindowsMappingCount;
// Each row: the zone's own IANA name, then the names that link to it, separated by single blanks.
extern const char* const kNTimeZoneIanaAliases[];
extern const uint32_t kNTimeZoneIanaAliasCount;
