#include "CvShared/platform/NTimeZone.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NClassFactory.h"
#include "CvShared/platform/NTimeZoneTable.h"
#include "CvShared/text/NString.h"

NTimeZoneRule::NTimeZoneRule(uint64_t start, uint64_t end, int32_t daylightDelta, const NSystemTime* standardDate,
    const NSystemTime* daylightDate)
    : m_start(start)
    , m_end(end)
    , m_daylightDelta(daylightDelta)
{
    if (standardDate != nullptr)
        m_standardDate = *standardDate;
    if (daylightDate != nullptr)
        m_daylightDate = *daylightDate;
}

NTimeZoneRule::NTimeZoneRule(const NTimeZoneRuleEntry* entry)
{
    if (entry == nullptr)
        return;
    m_start = entry->start;
    m_end = entry->end;
    m_daylightDelta = entry->daylightDelta;
    m_standardDate = entry->standardDate;
    m_daylightDate = entry->daylightDate;
}

namespace {

int64_t daysFromCivil(int64_t year, int month, int day)
{
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yoe = year - era * 400;
    const int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

int daysInMonth(int64_t year, int month)
{
    static const int kDays[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

} // namespace

bool NTimeZoneRule::unixTimeOfDate(const NSystemTime& date, int32_t year, int32_t minutesWest, int64_t& unixTime)
{
    if (date.month < 1 || date.month > 12 || date.day < 1 || date.day > 5 || date.dayOfWeek > 6)
        return false;
    // 1970-01-01 was a Thursday.
    const int64_t first = daysFromCivil(year, date.month, 1);
    const int firstWeekday = static_cast<int>(((first % 7) + 11) % 7);
    int day = 1 + (date.dayOfWeek - firstWeekday + 7) % 7 + 7 * (date.day - 1);
    while (day > daysInMonth(year, date.month))
        day -= 7;
    const int64_t local = (first + day - 1) * 86400 + date.hour * 3600 + date.minute * 60 + date.second;
    unixTime = local + int64_t(minutesWest) * 60;
    return true;
}

NTimeZoneRuleArray::NTimeZoneRuleArray()
    : m_rules(NMutableArray::array())
{
}

NTimeZoneRuleArray::NTimeZoneRuleArray(const NTimeZoneRuleEntry* rows, uint32_t count)
    : m_rules(NMutableArray::array())
{
    for (uint32_t i = 0; rows != nullptr && i < count; ++i)
        m_rules->addObject(nMake<NTimeZoneRule>(&rows[i]));
}

void NTimeZoneRuleArray::addRule(NTimeZoneRule* rule)
{
    if (rule != nullptr)
        m_rules->addObject(rule);
}

uint64_t NTimeZoneRuleArray::count() const
{
    return m_rules->count();
}

NSmartPtr<NTimeZoneRule> NTimeZoneRuleArray::ruleAtIndex(uint64_t index) const
{
    if (index >= m_rules->count())
        return nullptr;
    return m_rules->objectAtIndex(index).as<NTimeZoneRule>();
}

NSmartPtr<NTimeZoneRule> NTimeZoneRuleArray::ruleForTicks(uint64_t ticks) const
{
    for (uint64_t i = 0; i < m_rules->count(); ++i) {
        NSmartPtr<NTimeZoneRule> rule = ruleAtIndex(i);
        if (rule && rule->contains(ticks))
            return rule;
    }
    return nullptr;
}

NSmartPtr<NTimeZoneRule> NTimeZoneRuleArray::ruleForUnixTime(int64_t seconds) const
{
    return ruleForTicks(NTimeZoneTicksForUnixTime(seconds));
}

NSmartPtr<NTimeZoneRule> NTimeZoneRuleArray::ruleForNow() const
{
    return ruleForUnixTime(static_cast<int64_t>(std::time(nullptr)));
}

NTimeZoneInformation::NTimeZoneInformation()
    : m_displayName(NSTR("Client Local Time"))
    , m_standardName(NSTR("Client Local Time"))
    , m_daylightName(NSTR("Client Local Time"))
    , m_rules(nMake<NTimeZoneRuleArray>())
{
}

NTimeZoneInformation::NTimeZoneInformation(int32_t bias, bool supportsDaylightSaving, NString* displayName,
    NString* standardName, NString* daylightName, NTimeZoneRuleArray* rules)
    : m_bias(bias)
    , m_supportsDaylightSaving(supportsDaylightSaving)
    , m_displayName(displayName)
    , m_standardName(standardName)
    , m_daylightName(daylightName)
    , m_rules(rules != nullptr ? NSmartPtr<NTimeZoneRuleArray>(rules) : nMake<NTimeZoneRuleArray>())
{
}

NSmartPtr<NTimeZoneInformation> NTimeZoneInformation::forWindowsId(const char* windowsId)
{
    for (uint32_t i = 0; windowsId != nullptr && i < kNTimeZoneTableCount; ++i) {
        const NTimeZoneTableEntry& row = kNTimeZoneTable[i];
        if (std::strcmp(row.id, windowsId) != 0)
            continue;
        return nMake<NTimeZoneInformation>(row.bias, row.supportsDaylightSaving != 0,
            NString::stringWithUTF8String(row.displayName), NString::stringWithUTF8String(row.standardName),
            NString::stringWithUTF8String(row.daylightName), nMake<NTimeZoneRuleArray>(row.rules, row.ruleCount));
    }
    return nMake<NTimeZoneInformation>();
}

NSmartPtr<NTimeZoneInformation> NTimeZoneInformation::forWindowsId(const NString* windowsId)
{
    if (windowsId == nullptr)
        return nullptr;
    return forWindowsId(windowsId->stdString().c_str());
}

bool NTimeZoneInformation::hasWindowsId(const char* windowsId)
{
    for (uint32_t i = 0; windowsId != nullptr && i < kNTimeZoneTableCount; ++i) {
        if (std::strcmp(kNTimeZoneTable[i].id, windowsId) == 0)
            return true;
    }
    return false;
}

NSmartPtr<NString> NTimeZoneInformation::displayName() const
{
    return m_displayName;
}
NSmartPtr<NString> NTimeZoneInformation::standardName() const
{
    return m_standardName;
}
NSmartPtr<NString> NTimeZoneInformation::daylightName() const
{
    return m_daylightName;
}

namespace {

// Peers read the names as zero-terminated ASCII in 64 bytes; anything else becomes '?'.
void copyName(char (&field)[64], const NString* name)
{
    std::memset(field, 0, sizeof(field));
    if (name == nullptr)
        return;
    const std::string text = name->stdString();
    size_t out = 0;
    for (size_t i = 0; i < text.size() && out < sizeof(field) - 1; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80 && c < 0xC0)
            continue; // continuation bytes of one character already written as '?'
        field[out++] = c < 0x80 ? static_cast<char>(c) : '?';
    }
}

} // namespace

void NTimeZoneInformation::fillRecord(NTimeZoneInfoRecord* record, const NTimeZoneRule* rule) const
{
    if (record == nullptr)
        return;
    std::memset(record, 0, sizeof(*record));
    record->Bias = m_bias;
    copyName(record->StandardName, m_standardName);
    copyName(record->DaylightName, m_daylightName);
    if (rule != nullptr && m_supportsDaylightSaving) {
        record->DaylightBias = -rule->daylightDelta();
        record->StandardDate = rule->standardDate();
        record->DaylightDate = rule->daylightDate();
    }
}

namespace {

// Whether a row of names separated by single blanks holds the name.
bool rowHolds(std::string_view row, std::string_view name)
{
    size_t start = 0;
    while (start <= row.size()) {
        size_t end = row.find(' ', start);
        if (end == std::string_view::npos)
            end = row.size();
        if (row.substr(start, end - start) == name)
            return true;
        start = end + 1;
    }
    return false;
}

NSmartPtr<NMutableArray> namesOfRow(std::string_view row, std::string_view without)
{
    NSmartPtr<NMutableArray> names = NMutableArray::array();
    size_t start = 0;
    while (start <= row.size()) {
        size_t end = row.find(' ', start);
        if (end == std::string_view::npos)
            end = row.size();
        const std::string_view name = row.substr(start, end - start);
        if (name != without)
            names->addObject(NString::stringWithStdString(std::string(name)));
        start = end + 1;
    }
    return names;
}

const char* aliasRowOf(std::string_view name)
{
    for (uint32_t i = 0; i < kNTimeZoneIanaAliasCount; ++i) {
        if (rowHolds(kNTimeZoneIanaAliases[i], name))
            return kNTimeZoneIanaAliases[i];
    }
    return nullptr;
}

} // namespace

NSmartPtr<NString> NTimeZone::windowsIdForIanaName(const NString* ianaName)
{
    if (NSmartPtr<NString> exact = windowsIdForIanaNameExact(ianaName))
        return exact;
    NSmartPtr<NMutableArray> aliases = ianaAliases(ianaName);
    for (uint64_t i = 0; i < aliases->count(); ++i) {
        if (NSmartPtr<NString> found = windowsIdForIanaNameExact(aliases->objectAtIndex(i).as<NString>()))
            return found;
    }
    return NString::stringWithStdString(std::string());
}

NSmartPtr<NString> NTimeZone::windowsIdForIanaNameExact(const NString* ianaName)
{
    if (ianaName == nullptr)
        return nullptr;
    const std::string name = ianaName->stdString();
    for (uint32_t i = 0; !name.empty() && i < kNTimeZoneWindowsMappingCount; ++i) {
        if (rowHolds(kNTimeZoneWindowsMapping[i].ianaNames, name))
            return NString::stringWithUTF8String(kNTimeZoneWindowsMapping[i].windowsId);
    }
    return nullptr;
}

NSmartPtr<NMutableArray> NTimeZone::ianaAliases(const NString* ianaName)
{
    const std::string name = ianaName != nullptr ? ianaName->stdString() : std::string();
    const char* row = name.empty() ? nullptr : aliasRowOf(name);
    return row != nullptr ? namesOfRow(row, name) : NMutableArray::array();
}

NSmartPtr<NMutableArray> NTimeZone::ianaAliasGroup(const NString* ianaName)
{
    const std::string name = ianaName != nullptr ? ianaName->stdString() : std::string();
    if (const char* row = name.empty() ? nullptr : aliasRowOf(name))
        return namesOfRow(row, std::string_view());
    NSmartPtr<NMutableArray> alone = NMutableArray::array();
    if (ianaName != nullptr)
        alone->addObject(const_cast<NString*>(ianaName));
    return alone;
}

NSmartPtr<NString> NTimeZone::ianaNamesForWindowsId(const NString* windowsId)
{
    const std::string id = windowsId != nullptr ? windowsId->stdString() : std::string();
    for (uint32_t i = 0; i < kNTimeZoneWindowsMappingCount; ++i) {
        if (id == kNTimeZoneWindowsMapping[i].windowsId)
            return NString::stringWithUTF8String(kNTimeZoneWindowsMapping[i].ianaNames);
    }
    return NString::stringWithStdString(std::string());
}

uint32_t NTimeZone::windowsZoneMappingCount()
{
    return kNTimeZoneWindowsMappingCount;
}

bool NTimeZone::isKnownIanaName(const NString* ianaName)
{
    const std::string name = ianaName != nullptr ? ianaName->stdString() : std::string();
    return !name.empty() && aliasRowOf(name) != nullptr;
}

NSmartPtr<NTimeZone> NTimeZone::create()
{
    NSmartPtr<NTimeZone> zone = NClassFactory::create<NTimeZone>();
    if (zone)
        return zone;
    return nMake<NTimeZoneGeneric>();
}

NTimeZoneGeneric::NTimeZoneGeneric()
    : m_information(nMake<NTimeZoneInformation>())
{
    m_bias = m_information->bias();
}

void NTimeZoneGeneric::getTimeZoneInformation(NTimeZoneInfoRecord* record) const
{
    if (record == nullptr)
        return;
    m_information->fillRecord(record, nullptr);
    record->Bias = m_bias;
}

NSmartPtr<NString> NTimeZoneGeneric::name() const
{
    return NSTR("Client Time Zone");
}
NSmartPtr<NString> NTimeZoneGeneric::displayName() const
{
    return m_information->displayName();
}
NSmartPtr<NString> NTimeZoneGeneric::standardName() const
{
    return m_information->standardName();
}
NSmartPtr<NString> NTimeZoneGeneric::daylightName() const
{
    return m_information->daylightName();
}
