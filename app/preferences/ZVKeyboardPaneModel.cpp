#include "app/preferences/ZVKeyboardPaneModel.h"

#include "CvShared/core/NArray.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/text/NLocalization.h"
#include "CvShared/text/NString.h"
#include "app/preferences/ZVKeyMapper.h"
#include "app/preferences/ZVShortcutMapping.h"

namespace {

constexpr const char* kTag = "AppSettingsKbd";

NString* const kMappingKey = NSTR("mapping");
NString* const kIsMacServerKey = NSTR("isMacServer");
NString* const kIsWinServerKey = NSTR("isWinServer");
NString* const kIsOMRAKey = NSTR("isOMRA");

const char* const kItemTexts[]
    = { "Mac - OMRA", "Mac - Screen Sharing", "Windows/Linux - OMRA", "Windows - RDP", "Other - VNC" };

bool inRange(int32_t index)
{
    return index >= 0 && index < ZVKeyboardPaneModel::kProfileCount;
}

} // namespace

ZVKeyboardPaneModel::ZVKeyboardPaneModel(ZVKeyMapper* mapper)
    : m_mapper(mapper)
{
    setMappingProfile(0);
}

const NString* ZVKeyboardPaneModel::profileName(int32_t index)
{
    uint64_t count = 0;
    auto names = ZVKeyMapper::defaultProfileNames(&count);
    return inRange(index) && uint64_t(index) < count ? names[index] : nullptr;
}

NSmartPtr<NString> ZVKeyboardPaneModel::profileItemText(int32_t index)
{
    if (!inRange(index))
        return nullptr;
    return NLocalizedString(kItemTexts[index], "[Mac] App Settings - selector");
}

int32_t ZVKeyboardPaneModel::mappingProfileIndexForProfileName(const NString* name)
{
    for (int32_t index = 0; index < kProfileCount; ++index) {
        if (name != nullptr && NObjectEquals(name, profileName(index)))
            return index;
    }
    return 0;
}

NSmartPtr<NMutableDictionary> ZVKeyboardPaneModel::kindFlags(const NString* profile, bool forModifierEditor)
{
    auto flags = NMutableDictionary::dictionary();
    int32_t index = -1;
    for (int32_t candidate = 0; candidate < kProfileCount; ++candidate) {
        if (profile != nullptr && NObjectEquals(profile, profileName(candidate)))
            index = candidate;
    }
    bool mac = index == 0 || index == 1 || index < 0 || index == 4;
    bool win = index == 2 || index == 3 || index < 0 || index == 4;
    bool omra = !forModifierEditor && (index == 0 || index == 2);
    if (mac)
        flags->setBool(true, kIsMacServerKey);
    if (win)
        flags->setBool(true, kIsWinServerKey);
    if (omra)
        flags->setBool(true, kIsOMRAKey);
    return flags;
}

NSmartPtr<NString> ZVKeyboardPaneModel::hintForMode(int32_t mode)
{
    constexpr const char* kComment = "[Mac] App Settings - keyboard mode hint";
    if (mode == kZVKeyboardModeSmart)
        return NLocalizedString("Use your local keyboard layout and input source to type on the remote computer. The "
                                "remote computer's keyboard layout and language settings are ignored. This option "
                                "might not work in certain situations, for example, in VMware Workstation in RDP or "
                                "OMRA session.",
            kComment);
    if (mode == kZVKeyboardModeRaw)
        return NLocalizedString("Sends the raw codes of the pressed keys. The output on the remote computer will "
                                "depend on the remote keyboard layout. The local system shortcuts might work only on "
                                "the local computer.",
            kComment);
    return NLocalizedString("Sends the raw codes of the pressed keys that work depending on the remote keyboard "
                            "layout, and also sends all system shortcuts to the remote computer.",
        kComment);
}

void ZVKeyboardPaneModel::setMappingProfile(int32_t index)
{
    if (!inRange(index))
        return;
    m_profileIndex = index;
    int32_t mode = m_mapper ? m_mapper->modeForProfile(profile()) : 0;
    if (mode >= kZVKeyboardModeSmart && mode <= kZVKeyboardModeRawWithShortcuts)
        m_checkedMode = mode;
    m_hintMode = mode;
}

void ZVKeyboardPaneModel::selectItem(int32_t index)
{
    if (!inRange(index))
        return;
    m_selectedItem = index;
    NLogAction(kTag, this, "mapping profile: %d.", index);
    setMappingProfile(index);
}

void ZVKeyboardPaneModel::setupWithMappingProfile(const NString* name, bool isCurrentPane)
{
    m_pendingIndex = mappingProfileIndexForProfileName(name);
    if (isCurrentPane)
        activatePane();
}

void ZVKeyboardPaneModel::activatePane()
{
    if (m_pendingIndex == -1)
        return;
    m_selectedItem = m_pendingIndex;
    setMappingProfile(m_pendingIndex);
    m_pendingIndex = -1;
}

bool ZVKeyboardPaneModel::isModeEnabled(int32_t mode) const
{
    if (mode == kZVKeyboardModeRawWithShortcuts)
        return true;
    return m_profileIndex != 1;
}

void ZVKeyboardPaneModel::chooseMode(int32_t mode)
{
    if (m_mapper)
        m_mapper->setMode(profile(), mode, true);
    m_checkedMode = mode;
    m_hintMode = mode;
}

uint64_t ZVKeyboardPaneModel::rowCount() const
{
    return m_mapper ? m_mapper->shortcutsForProfile(profile())->count() : 0;
}

NSmartPtr<ZVShortcutMapping> ZVKeyboardPaneModel::mappingAtRow(uint64_t row) const
{
    if (!m_mapper)
        return nullptr;
    auto rules = m_mapper->shortcutsForProfile(profile());
    return row < rules->count() ? rules->objectAtIndex(row).as<ZVShortcutMapping>() : nullptr;
}

void ZVKeyboardPaneModel::toggleRow(uint64_t row)
{
    auto rule = mappingAtRow(row);
    if (!rule)
        return;
    rule->setEnabled(!rule->isEnabled());
    m_mapper->save();
}

void ZVKeyboardPaneModel::removeRow(int64_t selectedRow)
{
    if (!m_mapper || selectedRow < 0)
        return;
    auto rules = m_mapper->shortcutsForProfile(profile());
    if (uint64_t(selectedRow) >= rules->count())
        return;
    rules->removeObjectAtIndex(uint64_t(selectedRow));
    m_mapper->save();
}

NSmartPtr<NMutableDictionary> ZVKeyboardPaneModel::shortcutEditorProperties(int64_t row) const
{
    auto properties = kindFlags(profile(), false);
    if (row >= 0) {
        if (auto rule = mappingAtRow(uint64_t(row)))
            properties->setObject(rule, kMappingKey);
    }
    return properties;
}

bool ZVKeyboardPaneModel::finishShortcutEdit(int64_t row, int64_t code, ZVShortcutMapping* mapping)
{
    if (code != kSheetOK || mapping == nullptr || !m_mapper) {
        NLog(kTag, this, 3, "keymap editor: cancel.");
        return false;
    }
    NLog(kTag, this, 3, "keymap editor: ok.");
    auto rules = m_mapper->shortcutsForProfile(profile());
    if (row < 0 || uint64_t(row) >= rules->count())
        rules->addObject(mapping);
    else
        rules->replaceObjectAtIndex(uint64_t(row), mapping);
    // A profile without a live array got a new one above: make it the profile's.
    m_mapper->setShortcuts(profile(), rules, true);
    return true;
}

NSmartPtr<NMutableDictionary> ZVKeyboardPaneModel::modifierEditorProperties()
{
    auto properties = kindFlags(profile(), true);
    if (m_mapper) {
        properties->setObject(m_mapper->modifiersForProfile(profile()), kMappingKey);
        m_modifierEditParams = m_mapper->paramsForProfile(profile());
    }
    return properties;
}

bool ZVKeyboardPaneModel::finishModifierEdit(int64_t code, NDictionary* mapping)
{
    auto params = m_modifierEditParams;
    m_modifierEditParams = nullptr;
    if (code != kSheetOK || mapping == nullptr || !m_mapper) {
        NLog(kTag, this, 3, "modmap editor: cancel.");
        return false;
    }
    NLog(kTag, this, 3, "modmap editor: set.");
    m_mapper->setModifiers(profile(), nMake<NMutableDictionary>(mapping), false);
    m_mapper->setParams(profile(), params ? params : m_mapper->paramsForProfile(profile()), false);
    m_mapper->save();
    return true;
}

void ZVKeyboardPaneModel::resetProfile()
{
    NLogAction(kTag, this, "reset mappings, profile: %N.", profile());
    if (m_mapper)
        m_mapper->resetProfile(profile());
    setMappingProfile(m_profileIndex);
}
