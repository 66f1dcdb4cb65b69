#include "CvShared/NTimeZone.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "CvShared/NArray.h"
#include "CvShared/NClassFactory.h"
#include "CvShared/NString.h"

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

NTimeZoneRuleArray::NTimeZoneRuleArray()
    : m_rules(NMutableArray::array())
{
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
