// The system zone: its IANA name comes from the host (ICU reads TZ and /etc/localtime), its Windows zone and rules
// from the built-in tables.
#include <ctime>
#include <memory>
#include <string>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/platform/NTimeZone.h"
#include "CvShared/text/NString.h"

// Ties an IANA zone name to a Windows zone and to the one daylight rule in force at a given
// instant. Both constructors end in load(), which fills the members in order: the name, then the
// zone found through it, then the rule picked from that zone. The getters just read these members,
// so an object kept past the end of its rule's range goes on answering with that rule.
NTimeZoneSystem::NTimeZoneSystem()
{
    std::unique_ptr<icu::TimeZone> host(icu::TimeZone::detectHostTimeZone());
    icu::UnicodeString id;
    if (host)
        host->getID(id);
    std::string name;
    id.toUTF8String(name);
    load(NString::stringWithStdString(name), static_cast<int64_t>(std::time(nullptr)));
}

NTimeZoneSystem::NTimeZoneSystem(const NString* ianaName, int64_t unixTime)
{
    load(ianaName, unixTime);
}

NSmartPtr<NTimeZoneSystem> NTimeZoneSystem::zoneNamed(const NString* ianaName, int64_t unixTime)
{
    // Tested before construction, because the constructor takes an unknown name too and settles
    // for the default zone.
    if (!isKnownIanaName(ianaName))
        return nullptr;
    return nMake<NTimeZoneSystem>(ianaName, unixTime);
}

void NTimeZoneSystem::load(const NString* ianaName, int64_t unixTime)
{
    m_name = NString::stringWithStdString(ianaName != nullptr ? ianaName->stdString() : std::string());
    m_information = NTimeZoneInformation::forWindowsId(windowsIdForIanaName(m_name));
    // Null when no rule range holds the instant; fillRecord() then leaves the dates and
    // DaylightBias zero.
    m_rule = m_information->rules()->ruleForUnixTime(unixTime);
}

void NTimeZoneSystem::getTimeZoneInformation(NTimeZoneInfoRecord* record) const
{
    m_information->fillRecord(record, m_rule);
}

NSmartPtr<NString> NTimeZoneSystem::name() const
{
    return m_name;
}
NSmartPtr<NString> NTimeZoneSystem::displayName() const
{
    return m_information->displayName();
}
NSmartPtr<NString> NTimeZoneSystem::standardName() const
{
    return m_information->standardName();
}
NSmartPtr<NString> NTimeZoneSystem::daylightName() const
{
    return m_information->daylightName();
}
int32_t NTimeZoneSystem::bias() const
{
    return m_information->bias();
}

N_REGISTER_CLASS(NTimeZoneSystem, NTimeZone)
