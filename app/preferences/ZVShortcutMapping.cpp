#include "app/preferences/ZVShortcutMapping.h"

#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/text/NString.h"
#include "session/RFBKeymapStrings.h"

namespace {

NString* const kFromModifiersKey = NSTR("fromModifiers");
NString* const kFromXKeysymKey = NSTR("fromXKeysym");
NString* const kToModifiersKey = NSTR("toModifiers");
NString* const kToXKeysymKey = NSTR("toXKeysym");
NString* const kIsEnabledKey = NSTR("isEnabled");

void appendModifierWords(NMutableString* text, uint16_t modifiers)
{
    static constexpr struct {
        uint16_t bit;
        const char* word;
    } kWords[] = { { kZVModifierShift, "Shift " }, { kZVModifierCtrl, "Ctrl " }, { kZVModifierAlt, "Alt " },
        { kZVModifierCmd, "Cmd " }, { kZVModifierWin, "Win " } };
    for (const auto& word : kWords) {
        if ((modifiers & word.bit) != 0)
            text->appendUTF8CString(word.word);
    }
}

NSmartPtr<NString> keyName(uint16_t keysym)
{
    auto names = RFBKeymapStrings::shared();
    return names ? names->nameForKeyCode(keysym) : NString::stringWithCFormat("Unknown (%d)", int32_t(keysym));
}

} // namespace

ZVShortcutMapping::ZVShortcutMapping(
    uint16_t fromModifiers, uint16_t fromXKeysym, uint16_t toModifiers, uint16_t toXKeysym, bool isEnabled)
    : m_fromModifiers(fromModifiers)
    , m_fromXKeysym(fromXKeysym)
    , m_toModifiers(toModifiers)
    , m_toXKeysym(toXKeysym)
    , m_isEnabled(isEnabled ? 1 : 0)
{
}

NSmartPtr<ZVShortcutMapping> ZVShortcutMapping::fromDictionary(const NObject* stored)
{
    auto dictionary = queryInterfaceAs<NDictionary>(stored);
    if (dictionary == nullptr)
        return nullptr;
    auto fromModifiers = dictionary->numberObjectForKey(kFromModifiersKey);
    auto fromXKeysym = dictionary->numberObjectForKey(kFromXKeysymKey);
    auto toModifiers = dictionary->numberObjectForKey(kToModifiersKey);
    auto toXKeysym = dictionary->numberObjectForKey(kToXKeysymKey);
    auto isEnabled = dictionary->numberObjectForKey(kIsEnabledKey);
    if (!fromModifiers || !fromXKeysym || !toModifiers || !toXKeysym || !isEnabled)
        return nullptr;
    return nMake<ZVShortcutMapping>(uint16_t(fromModifiers->unsignedIntValue()),
        uint16_t(fromXKeysym->unsignedIntValue()), uint16_t(toModifiers->unsignedIntValue()),
        uint16_t(toXKeysym->unsignedIntValue()), isEnabled->boolValue());
}

NSmartPtr<NMutableDictionary> ZVShortcutMapping::dictionary() const
{
    auto stored = NMutableDictionary::dictionary();
    stored->setObject(NNumber::numberWithUnsignedInt(m_fromModifiers), kFromModifiersKey);
    stored->setObject(NNumber::numberWithUnsignedInt(m_fromXKeysym), kFromXKeysymKey);
    stored->setObject(NNumber::numberWithUnsignedInt(m_toModifiers), kToModifiersKey);
    stored->setObject(NNumber::numberWithUnsignedInt(m_toXKeysym), kToXKeysymKey);
    stored->setObject(NNumber::numberWithUnsignedInt(m_isEnabled != 0 ? 1 : 0), kIsEnabledKey);
    return stored;
}

NSmartPtr<NString> ZVShortcutMapping::description() const
{
    auto text = NMutableString::string();
    text->appendUTF8CString("<ZVShortcutKeyMapping: [");
    appendModifierWords(text, m_fromModifiers);
    text->appendCFormat("] + [%04x] {%N} -> [", uint32_t(m_fromXKeysym), keyName(m_fromXKeysym).get());
    appendModifierWords(text, m_toModifiers);
    text->appendCFormat("]+ [%04x] {%N}>", uint32_t(m_toXKeysym), keyName(m_toXKeysym).get());
    return text;
}

NSmartPtr<NObject> ZVShortcutMapping::copy() const
{
    return nMake<ZVShortcutMapping>(m_fromModifiers, m_fromXKeysym, m_toModifiers, m_toXKeysym, m_isEnabled != 0);
}
