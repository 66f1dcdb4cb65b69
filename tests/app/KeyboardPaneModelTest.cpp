// The keyboard pane's logic: profile table, kind flags, mode enabling, outside requests and the table's edits.
#include <gtest/gtest.h>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NNumber.h"
#include "PreferencesFixture.h"
#include "app/preferences/ZVKeyMapper.h"
#include "app/preferences/ZVKeyboardPaneModel.h"
#include "app/preferences/ZVShortcutMapping.h"

namespace {

using KeyboardPaneModelTest = PreferencesFixture;

// Tells three states apart: a missing flag adds nothing, a true one adds its name, a false one its
// name with "=false". So "isWinServer " also proves that the other two keys are absent and not
// merely false.
std::string flagsText(NDictionary* flags)
{
    std::string text;
    for (const char* key : { "isMacServer", "isWinServer", "isOMRA" }) {
        if (flags->objectForKey(NString::stringWithUTF8String(key)))
            text += std::string(key) + (flags->boolForKey(NString::stringWithUTF8String(key)) ? " " : "=false ");
    }
    return text;
}

TEST_F(KeyboardPaneModelTest, ProfileTableAndKindFlags)
{
    // The unknown name "custom" takes index 0, that of macOMRA, yet gets both server flags like
    // "other": the flags follow the name, not the index. The modifier column has no isOMRA, even
    // for the two OMRA profiles, because passing true leaves that flag out.
    struct Case {
        const char* name;
        int32_t index;
        const char* shortcutFlags;
        const char* modifierFlags;
    } cases[] = {
        { "macOMRA", 0, "isMacServer isOMRA ", "isMacServer " },
        { "macSS", 1, "isMacServer ", "isMacServer " },
        { "winOMRA", 2, "isWinServer isOMRA ", "isWinServer " },
        { "winRDP", 3, "isWinServer ", "isWinServer " },
        { "other", 4, "isMacServer isWinServer ", "isMacServer isWinServer " },
        { "custom", 0, "isMacServer isWinServer ", "isMacServer isWinServer " },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        auto name = NString::stringWithUTF8String(entry.name);
        EXPECT_EQ(ZVKeyboardPaneModel::mappingProfileIndexForProfileName(name), entry.index);
        EXPECT_EQ(flagsText(ZVKeyboardPaneModel::kindFlags(name, false)), entry.shortcutFlags);
        EXPECT_EQ(flagsText(ZVKeyboardPaneModel::kindFlags(name, true)), entry.modifierFlags);
    }
    EXPECT_EQ(ZVKeyboardPaneModel::mappingProfileIndexForProfileName(nullptr), 0);
    EXPECT_EQ(ZVKeyboardPaneModel::profileItemText(1)->stdString(), "Mac - Screen Sharing");
    EXPECT_EQ(ZVKeyboardPaneModel::profileItemText(5), nullptr);
}

TEST_F(KeyboardPaneModelTest, ModesOutsideRequestsAndReset)
{
    auto mapper = nMake<ZVKeyMapper>();
    auto pane = nMake<ZVKeyboardPaneModel>(mapper);
    EXPECT_EQ(pane->profile()->stdString(), "macOMRA");
    EXPECT_EQ(pane->checkedMode(), 0);
    EXPECT_EQ(pane->rowCount(), 2u);
    for (int32_t mode : { 0, 1, 2 })
        EXPECT_TRUE(pane->isModeEnabled(mode));

    // Item 1 is macSS, where mode 2 is the one mode enabled and also the checked one. Item 3,
    // winRDP, has mode 0 enabled again, so the state must be worked out anew for each selection.
    pane->selectItem(1);
    EXPECT_FALSE(pane->isModeEnabled(0));
    EXPECT_FALSE(pane->isModeEnabled(1));
    EXPECT_TRUE(pane->isModeEnabled(2));
    EXPECT_EQ(pane->checkedMode(), 2);
    pane->selectItem(3);
    EXPECT_TRUE(pane->isModeEnabled(0));
    pane->setMappingProfile(7);
    EXPECT_EQ(pane->profileIndex(), 3) << "an index outside the table is ignored";

    // Asked for while another pane shows: shown only when the keyboard pane is activated.
    pane->setupWithMappingProfile(NSTR("winOMRA"), false);
    EXPECT_EQ(pane->profileIndex(), 3);
    pane->activatePane();
    EXPECT_EQ(pane->profileIndex(), 2);
    EXPECT_EQ(pane->selectedItem(), 2);
    pane->selectItem(0);
    pane->activatePane();
    EXPECT_EQ(pane->profileIndex(), 0) << "the pending request was used once";
    // With true the request takes effect at once, without a call to activatePane.
    pane->setupWithMappingProfile(NSTR("winRDP"), true);
    EXPECT_EQ(pane->profileIndex(), 3);

    // Saves are counted from this point. chooseMode and toggleRow add one each, which gives before
    // + 2 even after the two calls to removeRow with rows that do not exist.
    int before = m_changes;
    pane->chooseMode(1);
    EXPECT_EQ(m_changes, before + 1);
    EXPECT_EQ(mapper->modeForProfile(NSTR("winRDP")), 1);
    // rfind with position 0 can match only at the very start, so this is a prefix test that leaves
    // the rest of the hint open.
    EXPECT_EQ(pane->hint()->stdString().rfind("Sends the raw codes of the pressed keys. ", 0), 0u);
    pane->toggleRow(0);
    EXPECT_FALSE(mapper->shortcutsForProfile(NSTR("winRDP"))->objectAtIndex(0).as<ZVShortcutMapping>()->isEnabled());
    pane->removeRow(-1);
    pane->removeRow(99);
    EXPECT_EQ(pane->rowCount(), 6u);
    EXPECT_EQ(m_changes, before + 2) << "removing nothing saves nothing";
    pane->removeRow(5);
    EXPECT_EQ(pane->rowCount(), 5u);
    // Gives another profile a mode other than its default 0, so that a reset reaching beyond the
    // shown winRDP would be noticed.
    mapper->setMode(NSTR("winOMRA"), 2, false);

    // Reset restores the shown profile only.
    pane->resetProfile();
    EXPECT_EQ(pane->rowCount(), 6u);
    EXPECT_EQ(pane->checkedMode(), 0);
    EXPECT_EQ(mapper->modeForProfile(NSTR("winRDP")), 0);
    EXPECT_EQ(mapper->modeForProfile(NSTR("winOMRA")), 2);

    // A stored mode outside 0..2 leaves the radio buttons and shows the "all shortcuts" hint.
    auto params = mapper->paramsForProfile(NSTR("other"));
    // Writes straight into the dictionary that the mapper returned; the pane sees the 5 without a
    // call to setMode.
    params->setObject(NNumber::numberWithInt(5), NSTR("mode"));
    pane->selectItem(4);
    EXPECT_EQ(pane->checkedMode(), 0);
    EXPECT_EQ(pane->hint()->stdString().rfind("Sends the raw codes of the pressed keys that work", 0), 0u);
}

TEST_F(KeyboardPaneModelTest, EditorSheetsAppendReplaceOrLeaveTheProfile)
{
    auto mapper = nMake<ZVKeyMapper>();
    auto pane = nMake<ZVKeyboardPaneModel>(mapper);
    pane->selectItem(2);
    // Row -1 stands for a new shortcut, so the properties carry no mapping; for an existing row
    // they carry its rule.
    EXPECT_FALSE(pane->shortcutEditorProperties(-1)->objectForKey(NSTR("mapping")));
    auto existing = pane->shortcutEditorProperties(1)->objectForKeyAs<ZVShortcutMapping>(NSTR("mapping"));
    ASSERT_TRUE(existing);
    EXPECT_EQ(existing->fromXKeysym(), 0x63);

    auto added = nMake<ZVShortcutMapping>(8, 0x71, 4, 0x71, true);
    EXPECT_TRUE(pane->finishShortcutEdit(-1, ZVKeyboardPaneModel::kSheetOK, added));
    EXPECT_EQ(pane->rowCount(), 7u);
    // Equal pointers mean that the model keeps the given object itself, so a later change to added
    // would show in the profile.
    EXPECT_EQ(pane->mappingAtRow(6).get(), added.get());
    auto replacement = nMake<ZVShortcutMapping>(8, 0x77, 4, 0x77, true);
    // Code 1 is a cancel: row 2 keeps 0x76 and false reports that nothing was taken over. The same
    // call with kSheetOK puts 0x77 in its place, and the count stays 7.
    EXPECT_FALSE(pane->finishShortcutEdit(2, 1, replacement));
    EXPECT_EQ(pane->mappingAtRow(2)->fromXKeysym(), 0x76);
    EXPECT_TRUE(pane->finishShortcutEdit(2, ZVKeyboardPaneModel::kSheetOK, replacement));
    EXPECT_EQ(pane->mappingAtRow(2)->fromXKeysym(), 0x77);
    EXPECT_EQ(pane->rowCount(), 7u);

    auto properties = pane->modifierEditorProperties();
    EXPECT_EQ(flagsText(properties), "isWinServer ");
    auto map = NMutableDictionary::dictionaryWithObject(NSTR("modifier_ctrl"), NSTR("modifier_cmd"));
    int before = m_changes;
    EXPECT_TRUE(pane->finishModifierEdit(ZVKeyboardPaneModel::kSheetOK, map));
    EXPECT_EQ(m_changes, before + 1) << "one save for both parts";
    // this-> is needed because the new local variable is already in scope in its own initializer
    // and hides the fixture's function of the same name.
    auto stored = this->stored()->dictionaryForKey(NSTR("keyMappings"))->dictionaryForKey(NSTR("winOMRA"));
    // A single entry shows that the edited map replaced the old one as a whole; a merge would have
    // kept the default None entries for the right-hand keys.
    EXPECT_EQ(stored->dictionaryForKey(NSTR("modifiers"))->count(), 1u);
    EXPECT_EQ(stored->dictionaryForKey(NSTR("params"))->intForKey(NSTR("mode")), 0);
    EXPECT_EQ(stored->arrayForKey(NSTR("shortcuts"))->count(), 7u);
    pane->modifierEditorProperties();
    // The map is passed in here as well, so it is the finish code alone that decides against
    // saving.
    EXPECT_FALSE(pane->finishModifierEdit(1, map));
    EXPECT_EQ(m_changes, before + 1);
}

} // namespace
