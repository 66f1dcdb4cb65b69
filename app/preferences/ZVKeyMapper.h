// The keyboard profiles: per kind of remote computer the shortcut rules, the modifier map and the keyboard mode,
// kept in memory and stored under the application setting "keyMappings". One shared instance from the registry.
#pragma once

#include <cstdint>

#include "CvShared/core/NObject.h"

class NArray;
class NDictionary;
class NMutableArray;
class NMutableDictionary;
class NString;
class ZVShortcutMapping;

// Keyboard modes under a profile's params "mode".
inline constexpr int32_t kZVKeyboardModeSmart = 0;
inline constexpr int32_t kZVKeyboardModeRaw = 1;
inline constexpr int32_t kZVKeyboardModeRawWithShortcuts = 2;

class ZVKeyMapper final : public NObject {
    N_CLASS_NAME(ZVKeyMapper)
public:
    N_QUERY_INTERFACE(NObject)

    static NSmartPtr<ZVKeyMapper> instance();

    // Loads the stored profiles, adds the missing defaults and saves when it added any.
    ZVKeyMapper();

    // The first enabled rule whose from-fields equal the arguments exactly; null when none. Allocates nothing.
    // Main thread only, like every change of the table: it keeps the last profile it looked up.
    NSmartPtr<ZVShortcutMapping> findMapping(const NString* profile, uint16_t modifiers, uint32_t keysym) const;

    // The getters return the live containers of a profile (changes to them are saved by save()), or new empty
    // ones for a name without a profile.
    NSmartPtr<NMutableArray> shortcutsForProfile(const NString* profile) const;
    NSmartPtr<NMutableDictionary> modifiersForProfile(const NString* profile) const;
    // The live params with "mode" filled in from the default when it is missing.
    NSmartPtr<NMutableDictionary> paramsForProfile(const NString* profile) const;
    // The mode under "mode"; 0 when there is none or it is not a number. A stored value outside the three modes
    // is returned as it is: the pane shows it as no mode, and only mode 2 locks the keyboard.
    int32_t modeForProfile(const NString* profile) const;

    NSmartPtr<NMutableArray> defaultShortcutsForProfile(const NString* profile) const;
    NSmartPtr<NMutableDictionary> defaultModifiersForProfile(const NString* profile) const;
    NSmartPtr<NMutableDictionary> defaultParamsForProfile(const NString* profile) const;

    // A setter for a name without a profile creates the profile; the save, when asked for, takes place either way.
    void setShortcuts(const NString* profile, NMutableArray* shortcuts, bool save);
    void setModifiers(const NString* profile, NMutableDictionary* modifiers, bool save);
    void setParams(const NString* profile, NMutableDictionary* params, bool save);
    void setMode(const NString* profile, int32_t mode, bool save);

    // A newly built default profile; an empty dictionary for a name that has no default.
    static NSmartPtr<NMutableDictionary> defaultProfile(const NString* name);
    // Replaces the profile by its default, then saves (also for a name without a default).
    void resetProfile(const NString* name);
    // Writes the whole table under "keyMappings" and posts "ZVAppSettingsChanged".
    void save();

    // The names of the five profiles that always exist, in the order they are completed.
    static const NString* const* defaultProfileNames(uint64_t* count);
    // The whole table in its stored form, as save() writes it.
    NSmartPtr<NMutableDictionary> storedTable() const;

private:
    ~ZVKeyMapper() override = default;

    void load();
    NSmartPtr<NMutableDictionary> profile(const NString* name) const;
    NSmartPtr<NMutableDictionary> profileCreating(const NString* name);
    void forgetLookup();

    NSmartPtr<NMutableDictionary> m_profiles;
    // findMapping's last profile and its rules, dropped whenever a profile or its rules array is replaced.
    mutable NSmartPtr<NString> m_lookupName;
    mutable NSmartPtr<NArray> m_lookupRules;
};
