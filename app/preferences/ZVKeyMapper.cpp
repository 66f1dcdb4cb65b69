#include "app/preferences/ZVKeyMapper.h"

#include <iterator>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/platform/NAppSettings.h"
#include "CvShared/text/NString.h"
#include "app/preferences/ZVAppSettingsController.h"
#include "app/preferences/ZVShortcutMapping.h"

N_REGISTER_CLASS(ZVKeyMapper, ZVKeyMapper)

namespace {

constexpr const char* kTag = "KeyMapper";

NString* const kKeyMappingsKey = NSTR("keyMappings");
NString* const kShortcutsKey = NSTR("shortcuts");
NString* const kModifiersKey = NSTR("modifiers");
NString* const kParamsKey = NSTR("params");
NString* const kModeKey = NSTR("mode");

NString* const kProfileMacOMRA = NSTR("macOMRA");
NString* const kProfileMacSS = NSTR("macSS");
NString* const kProfileWinOMRA = NSTR("winOMRA");
NString* const kProfileWinRDP = NSTR("winRDP");
NString* const kProfileOther = NSTR("other");

const NString* const kProfileNames[]
    = { kProfileMacOMRA, kProfileMacSS, kProfileWinOMRA, kProfileWinRDP, kProfileOther };
const char* const kDefaultProfileLogs[] = { "setting default Mac (OMRA) profile.", "setting default Mac (SS) profile.",
    "setting default Win (OMRA) profile.", "setting default Win (RDP) profile.", "setting default Other profile." };
static_assert(std::size(kProfileNames) == std::size(kDefaultProfileLogs));

struct DefaultRule {
    uint16_t fromModifiers;
    uint16_t fromXKeysym;
    uint16_t toModifiers;
    uint16_t toXKeysym;
};

constexpr DefaultRule kMacOMRARules[] = {
    { kZVModifierAlt | kZVModifierCmd, 0xff09, kZVModifierCmd, 0xff09 },
    { kZVModifierAlt | kZVModifierCmd, 0x0020, kZVModifierCmd, 0x0020 },
};
constexpr DefaultRule kWindowsRules[] = {
    { kZVModifierCmd, 0x0061, kZVModifierCtrl, 0x0061 },
    { kZVModifierCmd, 0x0063, kZVModifierCtrl, 0x0063 },
    { kZVModifierCmd, 0x0076, kZVModifierCtrl, 0x0076 },
    { kZVModifierCmd, 0x0078, kZVModifierCtrl, 0x0078 },
    { kZVModifierCmd, 0x007a, kZVModifierCtrl, 0x007a },
    { kZVModifierShift | kZVModifierCmd, 0x007a, kZVModifierCtrl, 0x0079 },
};

template <size_t N> NSmartPtr<NMutableArray> buildRules(const DefaultRule (&rules)[N])
{
    auto array = NMutableArray::array();
    for (const auto& rule : rules)
        array->addObject(
            nMake<ZVShortcutMapping>(rule.fromModifiers, rule.fromXKeysym, rule.toModifiers, rule.toXKeysym, true));
    return array;
}

// The right-hand Cmd, Alt and Ctrl stay local, so that the Mac's own shortcuts keep working beside the session.
NSmartPtr<NMutableDictionary> buildModifierMap(bool cmdIsWin)
{
    auto map = NMutableDictionary::dictionary();
    if (cmdIsWin)
        map->setObject(NSTR("modifier_win"), NSTR("modifier_cmd"));
    map->setObject(NSTR("modifier_null"), NSTR("modifier_cmd_right"));
    map->setObject(NSTR("modifier_null"), NSTR("modifier_alt_right"));
    map->setObject(NSTR("modifier_null"), NSTR("modifier_ctrl_right"));
    return map;
}

NSmartPtr<NMutableDictionary> buildProfile(NMutableArray* shortcuts, NMutableDictionary* modifiers, int32_t mode)
{
    auto profile = NMutableDictionary::dictionary();
    profile->setObject(shortcuts, kShortcutsKey);
    profile->setObject(modifiers, kModifiersKey);
    profile->setObject(NMutableDictionary::dictionaryWithObject(NNumber::numberWithInt(mode), kModeKey), kParamsKey);
    return profile;
}

NSmartPtr<NMutableDictionary> copiedDictionary(const NDictionary* source)
{
    return source != nullptr ? nMake<NMutableDictionary>(source) : NMutableDictionary::dictionary();
}

} // namespace

NSmartPtr<ZVKeyMapper> ZVKeyMapper::instance()
{
    return NClassFactory::singletonOf<ZVKeyMapper>();
}

ZVKeyMapper::ZVKeyMapper()
    : m_profiles(NMutableDictionary::dictionary())
{
    load();
}

const NString* const* ZVKeyMapper::defaultProfileNames(uint64_t* count)
{
    *count = std::size(kProfileNames);
    return kProfileNames;
}

void ZVKeyMapper::load()
{
    auto settings = NAppSettings::shared();
    auto stored = settings
        ? NSmartPtr<NDictionary>(queryInterfaceAs<NDictionary>(settings->objectForKey(kKeyMappingsKey).get()))
        : NSmartPtr<NDictionary>();
    if (stored) {
        NLog(kTag, this, 3, "loading profiles.");
        NDictionaryIterator entries(stored, true);
        NSmartPtr<NObject> value;
        while (auto key = entries.nextKey(value)) {
            auto name = queryInterfaceAs<NString>(key.get());
            auto storedProfile = queryInterfaceAs<NDictionary>(value.get());
            if (name == nullptr || storedProfile == nullptr)
                continue;
            auto shortcuts = NMutableArray::array();
            if (auto rules = storedProfile->arrayForKey(kShortcutsKey)) {
                for (uint64_t index = 0; index < rules->count(); ++index) {
                    if (auto rule = ZVShortcutMapping::fromDictionary(rules->rawObjectAtIndex(index)))
                        shortcuts->addObject(rule);
                }
            }
            auto modifiers = copiedDictionary(storedProfile->dictionaryForKey(kModifiersKey));
            auto params = copiedDictionary(storedProfile->dictionaryForKey(kParamsKey));
            auto loaded = NMutableDictionary::dictionary();
            loaded->setObject(shortcuts, kShortcutsKey);
            loaded->setObject(modifiers, kModifiersKey);
            loaded->setObject(params, kParamsKey);
            m_profiles->setObject(loaded, key);
            forgetLookup();
        }
    }
    bool added = false;
    for (size_t index = 0; index < std::size(kProfileNames); ++index) {
        if (m_profiles->objectForKey(kProfileNames[index]))
            continue;
        NLog(kTag, this, 3, kDefaultProfileLogs[index]);
        m_profiles->setObject(defaultProfile(kProfileNames[index]), const_cast<NString*>(kProfileNames[index]));
        forgetLookup();
        added = true;
    }
    if (added)
        save();
}

NSmartPtr<NMutableDictionary> ZVKeyMapper::defaultProfile(const NString* name)
{
    if (NObjectEquals(name, kProfileMacOMRA))
        return buildProfile(buildRules(kMacOMRARules), buildModifierMap(false), kZVKeyboardModeSmart);
    if (NObjectEquals(name, kProfileMacSS))
        return buildProfile(NMutableArray::array(), NMutableDictionary::dictionary(), kZVKeyboardModeRawWithShortcuts);
    if (NObjectEquals(name, kProfileWinOMRA) || NObjectEquals(name, kProfileWinRDP))
        return buildProfile(buildRules(kWindowsRules), buildModifierMap(true), kZVKeyboardModeSmart);
    if (NObjectEquals(name, kProfileOther))
        return buildProfile(NMutableArray::array(), NMutableDictionary::dictionary(), kZVKeyboardModeSmart);
    NLog(kTag, nullptr, 3, "unsupported profile [%N].", name);
    return NMutableDictionary::dictionary();
}

NSmartPtr<NMutableDictionary> ZVKeyMapper::profile(const NString* name) const
{
    if (name == nullptr)
        return nullptr;
    return m_profiles->objectForKeyAs<NMutableDictionary>(name);
}

NSmartPtr<NMutableDictionary> ZVKeyMapper::profileCreating(const NString* name)
{
    if (auto existing = profile(name))
        return existing;
    if (name == nullptr)
        return nullptr;
    auto created = NMutableDictionary::dictionary();
    created->setObject(NMutableArray::array(), kShortcutsKey);
    created->setObject(NMutableDictionary::dictionary(), kModifiersKey);
    created->setObject(NMutableDictionary::dictionary(), kParamsKey);
    m_profiles->setObject(created, name->copy());
    forgetLookup();
    return created;
}

NSmartPtr<ZVShortcutMapping> ZVKeyMapper::findMapping(
    const NString* profileName, uint16_t modifiers, uint32_t keysym) const
{
    NLog(kTag, this, 3, "profile: %N.", profileName);
    if (profileName == nullptr)
        return nullptr;
    // Every key press asks, nearly always for the profile it asked for last: its rules array is kept until the
    // table changes, which spares the two dictionary look-ups and their string hashes. Edits of the live array
    // itself show through the kept pointer.
    if (m_lookupName == nullptr
        || (profileName != m_lookupName.get() && !profileName->isEqual(m_lookupName.get()))) {
        // Straight to the live array: shortcutsForProfile would allocate an empty one for a missing profile.
        auto found = m_profiles->objectForKeyAs<NDictionary>(profileName);
        auto rules = found ? found->objectForKeyAs<NArray>(kShortcutsKey) : nullptr;
        if (!rules)
            return nullptr;
        m_lookupName = profileName->copy().as<NString>();
        m_lookupRules = rules;
    }
    const NArray* rules = m_lookupRules.get();
    for (uint64_t index = 0, count = rules->count(); index < count; ++index) {
        auto rule = queryInterfaceAs<ZVShortcutMapping>(rules->rawObjectAtIndex(index));
        if (rule != nullptr && rule->matches(modifiers, keysym))
            return NSmartPtr<ZVShortcutMapping>(rule);
    }
    return nullptr;
}

void ZVKeyMapper::forgetLookup()
{
    m_lookupName = nullptr;
    m_lookupRules = nullptr;
}

NSmartPtr<NMutableArray> ZVKeyMapper::shortcutsForProfile(const NString* name) const
{
    auto found = profile(name);
    auto live = found ? found->objectForKeyAs<NMutableArray>(kShortcutsKey) : nullptr;
    return live ? live : NMutableArray::array();
}

NSmartPtr<NMutableDictionary> ZVKeyMapper::modifiersForProfile(const NString* name) const
{
    auto found = profile(name);
    auto live = found ? found->objectForKeyAs<NMutableDictionary>(kModifiersKey) : nullptr;
    return live ? live : NMutableDictionary::dictionary();
}

NSmartPtr<NMutableDictionary> ZVKeyMapper::paramsForProfile(const NString* name) const
{
    auto found = profile(name);
    auto params = found ? found->objectForKeyAs<NMutableDictionary>(kParamsKey) : nullptr;
    if (!params)
        params = NMutableDictionary::dictionary();
    if (!params->objectForKey(kModeKey)) {
        if (auto mode = defaultParamsForProfile(name)->objectForKey(kModeKey))
            params->setObject(mode, kModeKey);
    }
    return params;
}

int32_t ZVKeyMapper::modeForProfile(const NString* name) const
{
    auto mode = paramsForProfile(name)->numberObjectForKey(kModeKey);
    return mode ? mode->intValue() : kZVKeyboardModeSmart;
}

NSmartPtr<NMutableArray> ZVKeyMapper::defaultShortcutsForProfile(const NString* name) const
{
    auto rules = defaultProfile(name)->objectForKeyAs<NMutableArray>(kShortcutsKey);
    return rules ? rules : NMutableArray::array();
}

NSmartPtr<NMutableDictionary> ZVKeyMapper::defaultModifiersForProfile(const NString* name) const
{
    auto map = defaultProfile(name)->objectForKeyAs<NMutableDictionary>(kModifiersKey);
    return map ? map : NMutableDictionary::dictionary();
}

NSmartPtr<NMutableDictionary> ZVKeyMapper::defaultParamsForProfile(const NString* name) const
{
    auto params = defaultProfile(name)->objectForKeyAs<NMutableDictionary>(kParamsKey);
    return params ? params : NMutableDictionary::dictionary();
}

void ZVKeyMapper::setShortcuts(const NString* name, NMutableArray* shortcuts, bool saving)
{
    if (auto target = profileCreating(name))
        target->setObject(shortcuts != nullptr ? shortcuts : NMutableArray::array().get(), kShortcutsKey);
    forgetLookup();
    if (saving)
        save();
}

void ZVKeyMapper::setModifiers(const NString* name, NMutableDictionary* modifiers, bool saving)
{
    if (auto target = profileCreating(name))
        target->setObject(modifiers != nullptr ? modifiers : NMutableDictionary::dictionary().get(), kModifiersKey);
    if (saving)
        save();
}

void ZVKeyMapper::setParams(const NString* name, NMutableDictionary* params, bool saving)
{
    if (auto target = profileCreating(name))
        target->setObject(params != nullptr ? params : NMutableDictionary::dictionary().get(), kParamsKey);
    if (saving)
        save();
}

void ZVKeyMapper::setMode(const NString* name, int32_t mode, bool saving)
{
    auto params = paramsForProfile(name);
    params->setObject(NNumber::numberWithInt(mode), kModeKey);
    setParams(name, params, saving);
}

void ZVKeyMapper::resetProfile(const NString* name)
{
    for (size_t index = 0; index < std::size(kProfileNames); ++index) {
        if (!NObjectEquals(name, kProfileNames[index]))
            continue;
        NLog(kTag, this, 3, kDefaultProfileLogs[index]);
        m_profiles->setObject(defaultProfile(kProfileNames[index]), const_cast<NString*>(kProfileNames[index]));
        forgetLookup();
    }
    save();
}

NSmartPtr<NMutableDictionary> ZVKeyMapper::storedTable() const
{
    auto table = NMutableDictionary::dictionary();
    NDictionaryIterator entries(m_profiles, true);
    NSmartPtr<NObject> value;
    while (auto key = entries.nextKey(value)) {
        auto source = queryInterfaceAs<NDictionary>(value.get());
        if (source == nullptr)
            continue;
        auto rules = NMutableArray::array();
        if (auto shortcuts = source->arrayForKey(kShortcutsKey)) {
            for (uint64_t index = 0; index < shortcuts->count(); ++index) {
                if (auto rule = queryInterfaceAs<ZVShortcutMapping>(shortcuts->rawObjectAtIndex(index)))
                    rules->addObject(rule->dictionary());
            }
        }
        auto stored = NMutableDictionary::dictionary();
        stored->setObject(rules, kShortcutsKey);
        stored->setObject(copiedDictionary(source->dictionaryForKey(kModifiersKey)), kModifiersKey);
        stored->setObject(copiedDictionary(source->dictionaryForKey(kParamsKey)), kParamsKey);
        table->setObject(stored, key);
    }
    return table;
}

void ZVKeyMapper::save()
{
    NLog(kTag, this, 3, "saving profiles.");
    auto table = storedTable();
    if (auto settings = NAppSettings::shared()) {
        settings->setObjectForKey(table, kKeyMappingsKey);
        settings->synchronize();
    }
    ZVAppSettingsController::postSettingsChanged();
}
