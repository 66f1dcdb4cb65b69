// One shortcut rule of a keyboard profile: a key combination pressed locally and the combination the remote
// computer receives in its place.
#pragma once

#include <cstdint>

#include "CvShared/core/NObject.h"

class NDictionary;
class NMutableDictionary;
class NString;

// Modifier bits of a rule; left and right keys give the same bit.
inline constexpr uint16_t kZVModifierShift = 1;
inline constexpr uint16_t kZVModifierAlt = 2;
inline constexpr uint16_t kZVModifierCtrl = 4;
inline constexpr uint16_t kZVModifierCmd = 8;
inline constexpr uint16_t kZVModifierWin = 16;

class ZVShortcutMapping final : public NObject {
    N_CLASS_NAME(ZVShortcutMapping)
public:
    N_QUERY_INTERFACE(NObject)

    ZVShortcutMapping(
        uint16_t fromModifiers, uint16_t fromXKeysym, uint16_t toModifiers, uint16_t toXKeysym, bool isEnabled);

    // A rule from its stored dictionary: null unless all five fields are numbers. Each field keeps its low 16 bits.
    static NSmartPtr<ZVShortcutMapping> fromDictionary(const NObject* stored);
    // The stored form: the five fields as unsigned 32-bit numbers, "isEnabled" 0 or 1.
    NSmartPtr<NMutableDictionary> dictionary() const;

    bool matches(uint16_t modifiers, uint32_t keysym) const
    {
        return m_isEnabled && m_fromModifiers == modifiers && m_fromXKeysym == keysym;
    }

    uint16_t fromModifiers() const { return m_fromModifiers; }
    uint16_t fromXKeysym() const { return m_fromXKeysym; }
    uint16_t toModifiers() const { return m_toModifiers; }
    uint16_t toXKeysym() const { return m_toXKeysym; }
    bool isEnabled() const { return m_isEnabled != 0; }
    void setFromModifiers(uint16_t value) { m_fromModifiers = value; }
    void setFromXKeysym(uint16_t value) { m_fromXKeysym = value; }
    void setToModifiers(uint16_t value) { m_toModifiers = value; }
    void setToXKeysym(uint16_t value) { m_toXKeysym = value; }
    void setEnabled(bool value) { m_isEnabled = value ? 1 : 0; }

    // "<ZVShortcutKeyMapping: [Cmd ] + [0063] {C} -> [Ctrl ]+ [0063] {C}>", for logs.
    NSmartPtr<NString> description() const override;
    NSmartPtr<NObject> copy() const override;

private:
    uint16_t m_fromModifiers;
    uint16_t m_fromXKeysym;
    uint16_t m_toModifiers;
    uint16_t m_toXKeysym;
    uint8_t m_isEnabled;
};
