// The keyboard profiles: defaults, loading with its filtering and completion, look-ups, modes, reset and saving.
#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NNumber.h"
#include "PreferencesFixture.h"
#include "app/preferences/ZVKeyMapper.h"
#include "app/preferences/ZVShortcutMapping.h"

namespace {

// Builds ZVKeyMapper objects over the fixture's settings store and checks what they load, answer
// and write back. Stored input is made as plain dictionaries and set under "keyMappings" before
// the mapper is built, because loading happens in its constructor. Rules and modifier maps are
// turned into short texts, so a whole profile is compared as one string. The fixture's m_changes
// tells how often the settings were written, and stored() gives what was written.
NSmartPtr<NString> str(const char* text)
{
    return NString::stringWithUTF8String(text);
}

// Makes a rule in its stored form, with all five fields as numbers, isEnabled included. Tests that
// need a bad rule take one of these and spoil a single field.
NSmartPtr<NMutableDictionary> ruleDictionary(
    uint32_t fromModifiers, uint32_t fromKeysym, uint32_t toModifiers, uint32_t toKeysym, uint32_t enabled)
{
    auto rule = NMutableDictionary::dictionary();
    rule->setObject(NNumber::numberWithUnsignedInt(fromModifiers), NSTR("fromModifiers"));
    rule->setObject(NNumber::numberWithUnsignedInt(fromKeysym), NSTR("fromXKeysym"));
    rule->setObject(NNumber::numberWithUnsignedInt(toModifiers), NSTR("toModifiers"));
    rule->setObject(NNumber::numberWithUnsignedInt(toKeysym), NSTR("toXKeysym"));
    rule->setObject(NNumber::numberWithUnsignedInt(enabled), NSTR("isEnabled"));
    return rule;
}

// A null argument leaves its key out altogether, which is not the same as an empty value: it
// stands for a stored profile that lacks the part. The modifiers are always there, and empty.
NSmartPtr<NMutableDictionary> storedProfile(NArray* rules, NDictionary* params)
{
    auto profile = NMutableDictionary::dictionary();
    if (rules != nullptr)
        profile->setObject(rules, NSTR("shortcuts"));
    profile->setObject(NMutableDictionary::dictionary(), NSTR("modifiers"));
    if (params != nullptr)
        profile->setObject(params, NSTR("params"));
    return profile;
}

// "F:fromMods/fromKey>toMods/toKey" per rule, "!" for a disabled one.
std::string rulesText(NArray* rules)
{
    std::string text;
    for (uint64_t index = 0; index < rules->count(); ++index) {
        auto rule = rules->objectAtIndex(index).as<ZVShortcutMapping>();
        char buffer[64];
        // %04x sets a least width and cuts nothing, so a keysym longer than four digits would show
        // up in full. A disabled rule from 8/0x61 to 4/0x61 reads "!8/0061>4/0061 ", with a space
        // after each rule, the last one included.
        std::snprintf(buffer, sizeof buffer, "%s%x/%04x>%x/%04x ", rule->isEnabled() ? "" : "!", rule->fromModifiers(),
            rule->fromXKeysym(), rule->toModifiers(), rule->toXKeysym());
        text += buffer;
    }
    return text;
}

std::string mapText(NDictionary* map)
{
    std::vector<std::string> entries;
    NDictionaryIterator iterator(map, true);
    NSmartPtr<NObject> value;
    // nextKey puts the value into its argument and ends the loop by returning null.
    while (auto key = iterator.nextKey(value))
        entries.push_back(key->description()->stdString() + "=" + value->description()->stdString());
    // Sorted so that the text does not depend on the order in which the dictionary gives its keys.
    std::sort(entries.begin(), entries.end());
    std::string text;
    for (const auto& entry : entries)
        text += entry + " ";
    return text;
}

// The modifiers are bits: 1 Shift, 2 Alt, 4 Ctrl, 8 Cmd, 16 Win. So "8/0063>4/0063" turns Cmd+C
// into Ctrl+C, and "9/007a>4/0079" turns Shift+Cmd+Z (1 + 8) into Ctrl+Y. The order counts, since
// rulesText keeps the order of the array.
const std::string kWindowsRules = "8/0061>4/0061 8/0063>4/0063 8/0076>4/0076 8/0078>4/0078 8/007a>4/007a "
                                  "9/007a>4/0079 ";
// Written in the order mapText sorts to: "modifier_cmd=" comes before "modifier_cmd_right="
// because '=' sorts before '_'.
const std::string kWindowsMap = "modifier_alt_right=modifier_null modifier_cmd=modifier_win "
                                "modifier_cmd_right=modifier_null modifier_ctrl_right=modifier_null ";

using KeyMapperTest = PreferencesFixture;

TEST_F(KeyMapperTest, EmptySettingsGetTheFiveDefaultProfiles)
{
    auto mapper = nMake<ZVKeyMapper>();
    // All five defaults are written in one save, not one per profile.
    EXPECT_EQ(m_changes, 1);
    struct Expected {
        const char* profile;
        std::string rules;
        std::string map;
        int32_t mode;
    } expected[] = {
        { "macOMRA", "a/ff09>8/ff09 a/0020>8/0020 ",
            "modifier_alt_right=modifier_null modifier_cmd_right=modifier_null modifier_ctrl_right=modifier_null ", 0 },
        { "macSS", "", "", 2 },
        { "winOMRA", kWindowsRules, kWindowsMap, 0 },
        { "winRDP", kWindowsRules, kWindowsMap, 0 },
        { "other", "", "", 0 },
    };
    // Read back from the file: what a later start loads.
    auto file = stored();
    ASSERT_TRUE(file);
    auto table = file->dictionaryForKey(NSTR("keyMappings"));
    ASSERT_TRUE(table);
    EXPECT_EQ(table->count(), 5u);
    auto reloaded = nMake<ZVKeyMapper>();
    EXPECT_EQ(m_changes, 1) << "a complete table is not saved again";
    for (const auto& profile : expected) {
        SCOPED_TRACE(profile.profile);
        // The first mapper made its defaults itself and the second read them from the store, so a
        // difference between the two would be a loss in saving or loading.
        for (auto* source : { mapper.get(), reloaded.get() }) {
            EXPECT_EQ(rulesText(source->shortcutsForProfile(str(profile.profile))), profile.rules);
            EXPECT_EQ(mapText(source->modifiersForProfile(str(profile.profile))), profile.map);
            EXPECT_EQ(source->modeForProfile(str(profile.profile)), profile.mode);
        }
        auto storedRules = table->dictionaryForKey(str(profile.profile))->arrayForKey(NSTR("shortcuts"));
        ASSERT_TRUE(storedRules);
        // "macSS" and "other" have no default rules, so there is no first rule to look at.
        if (storedRules->count() > 0) {
            auto first = storedRules->objectAtIndex(0).as<NDictionary>();
            // The stored rule has the same five fields that ruleDictionary writes, with the
            // enabled state as a number.
            EXPECT_EQ(first->count(), 5u);
            EXPECT_EQ(first->numberObjectForKey(NSTR("isEnabled"))->unsignedIntValue(), 1u);
        }
    }
}

// Of the six entries put into "macSS", three survive in their original order. One bad entry costs
// only itself, not the rules after it.
TEST_F(KeyMapperTest, LoadingFiltersStoredEntriesAndCompletesTheTable)
{
    auto rules = NMutableArray::array();
    // Only the low 16 bits stay: 0x10063 becomes 0x63, and the rule then matches 0x63.
    rules->addObject(ruleDictionary(8, 0x10063, 4, 0x63, 1)); // keysym beyond 16 bits: cut
    rules->addObject(ruleDictionary(8, 0x61, 4, 0x61, 0)); // disabled
    // A rule with a field missing is dropped, not completed with a zero.
    auto lacking = ruleDictionary(8, 0x76, 4, 0x76, 1);
    lacking->removeObjectForKey(NSTR("toXKeysym"));
    rules->addObject(lacking);
    auto wrongKind = ruleDictionary(8, 0x78, 4, 0x78, 1);
    // The text "4" is not taken for the number 4, so this rule is dropped as well.
    wrongKind->setObject(NSTR("4"), NSTR("toModifiers"));
    rules->addObject(wrongKind);
    rules->addObject(NSTR("not a rule"));
    // A good rule at the end shows that loading goes on past the bad ones.
    rules->addObject(ruleDictionary(9, 0x7a, 4, 0x79, 1));

    auto table = NMutableDictionary::dictionary();
    table->setObject(
        storedProfile(rules, NMutableDictionary::dictionaryWithObject(NNumber::numberWithInt(1), NSTR("mode"))),
        NSTR("macSS"));
    table->setObject(
        storedProfile(NArray::arrayWithObject(ruleDictionary(4, 0x71, 8, 0x71, 1)), nullptr), NSTR("custom"));
    // A value that is no dictionary is dropped with its name, unlike "odd" below, which stays as a
    // profile with its unusable parts empty.
    table->setObject(NSTR("not a profile"), NSTR("broken"));
    auto badParts = NMutableDictionary::dictionary();
    badParts->setObject(NSTR("x"), NSTR("shortcuts"));
    badParts->setObject(NSTR("y"), NSTR("modifiers"));
    table->setObject(badParts, NSTR("odd"));
    m_store->setObjectForKey(table, NSTR("keyMappings"));

    auto mapper = nMake<ZVKeyMapper>();
    // The table already has "macSS", so "macOMRA", "winOMRA", "winRDP" and "other" are added, in a
    // single save.
    EXPECT_EQ(m_changes, 1) << "the four missing defaults were added and saved";
    EXPECT_EQ(rulesText(mapper->shortcutsForProfile(NSTR("macSS"))), "8/0063>4/0063 !8/0061>4/0061 9/007a>4/0079 ");
    // The stored mode 1 wins over the default of this profile, which is 2.
    EXPECT_EQ(mapper->modeForProfile(NSTR("macSS")), 1);
    EXPECT_TRUE(mapper->findMapping(NSTR("macSS"), 8, 0x63));
    EXPECT_FALSE(mapper->findMapping(NSTR("macSS"), 8, 0x61)) << "a disabled rule never matches";
    // A look-up does not cut the keysym as loading does. Otherwise 0x10063 would find the rule for
    // 0x63.
    EXPECT_FALSE(mapper->findMapping(NSTR("macSS"), 8, 0x10063)) << "keysyms beyond 16 bits never match";
    EXPECT_EQ(rulesText(mapper->shortcutsForProfile(NSTR("custom"))), "4/0071>8/0071 ");
    EXPECT_EQ(rulesText(mapper->shortcutsForProfile(NSTR("odd"))), "");
    EXPECT_EQ(mapper->modifiersForProfile(NSTR("odd"))->count(), 0u);
    EXPECT_EQ(mapper->modeForProfile(NSTR("custom")), 0);
    EXPECT_EQ(rulesText(mapper->shortcutsForProfile(NSTR("winRDP"))), kWindowsRules);

    auto saved = stored()->dictionaryForKey(NSTR("keyMappings"));
    ASSERT_TRUE(saved);
    EXPECT_FALSE(saved->objectForKey(NSTR("broken")));
    EXPECT_EQ(saved->count(), 7u); // the five, "custom" and "odd"
    auto custom = saved->dictionaryForKey(NSTR("custom"));
    ASSERT_TRUE(custom);
    // The rule went through loading and saving and still equals its stored form in every field.
    EXPECT_TRUE(custom->arrayForKey(NSTR("shortcuts"))->objectAtIndex(0)->isEqual(ruleDictionary(4, 0x71, 8, 0x71, 1)));

    // "custom" has no default: reset changes nothing and still saves.
    mapper->resetProfile(NSTR("custom"));
    EXPECT_EQ(m_changes, 2);
    EXPECT_EQ(rulesText(mapper->shortcutsForProfile(NSTR("custom"))), "4/0071>8/0071 ");
    // A name without a default gives an empty dictionary, not null.
    EXPECT_EQ(ZVKeyMapper::defaultProfile(NSTR("custom"))->count(), 0u);
}

TEST_F(KeyMapperTest, SettingsThatAreNoTableAreReplacedByTheDefaults)
{
    // A string where the table should be must not stop the mapper from starting.
    m_store->setObjectForKey(NSTR("garbage"), NSTR("keyMappings"));
    auto mapper = nMake<ZVKeyMapper>();
    auto saved = stored()->dictionaryForKey(NSTR("keyMappings"));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->count(), 5u);
}

TEST_F(KeyMapperTest, FindMappingTakesTheFirstEnabledExactMatch)
{
    auto mapper = nMake<ZVKeyMapper>();
    // A null expected text means that no rule may match. Modifiers have to be equal, not just
    // contained: bits 10 (Alt and Cmd) with 0x63 find nothing, although Cmd alone with 0x63 has a
    // rule.
    struct Case {
        const char* profile;
        uint16_t bits;
        uint32_t keysym;
        const char* expected; // the rule's description, or null
    } cases[] = {
        { "winOMRA", 8, 0x63, "<ZVShortcutKeyMapping: [Cmd ] + [0063] {C} -> [Ctrl ]+ [0063] {C}>" },
        { "winOMRA", 9, 0x7a, "<ZVShortcutKeyMapping: [Shift Cmd ] + [007a] {Z} -> [Ctrl ]+ [0079] {Y}>" },
        { "winOMRA", 8, 0x7a, "<ZVShortcutKeyMapping: [Cmd ] + [007a] {Z} -> [Ctrl ]+ [007a] {Z}>" },
        { "winOMRA", 10, 0x63, nullptr },
        { "winOMRA", 8, 0x10063, nullptr },
        { "macOMRA", 10, 0xff09, "<ZVShortcutKeyMapping: [Alt Cmd ] + [ff09] {Tab} -> [Cmd ]+ [ff09] {Tab}>" },
        { "macSS", 8, 0x63, nullptr },
        { "nobody", 8, 0x63, nullptr },
    };
    for (const auto& entry : cases) {
        auto rule = mapper->findMapping(str(entry.profile), entry.bits, entry.keysym);
        if (entry.expected == nullptr)
            EXPECT_FALSE(rule) << entry.profile << " " << entry.bits;
        else
            EXPECT_EQ(rule ? rule->description()->stdString() : "none", entry.expected);
    }
    EXPECT_FALSE(mapper->findMapping(nullptr, 8, 0x63));

    // Two rules with the same from-fields: the earlier wins, unless it is disabled.
    auto rules = NMutableArray::array();
    rules->addObject(nMake<ZVShortcutMapping>(4, 0x71, 8, 0x71, true));
    rules->addObject(nMake<ZVShortcutMapping>(4, 0x71, 16, 0x72, true));
    // The last argument is the save flag: false changes the table in memory only.
    mapper->setShortcuts(NSTR("other"), rules, false);
    EXPECT_EQ(mapper->findMapping(NSTR("other"), 4, 0x71)->toXKeysym(), 0x71);
    // Disabled through the caller's array, without telling the mapper. The next look-up has to
    // pass over the rule and find the second one, to 0x72.
    rules->objectAtIndex(0).as<ZVShortcutMapping>()->setEnabled(false);
    EXPECT_EQ(mapper->findMapping(NSTR("other"), 4, 0x71)->toXKeysym(), 0x72);
    // 0x2222 has no known name and is described by its decimal value, 8738. No target modifiers at
    // all gives the empty brackets.
    auto unknown = nMake<ZVShortcutMapping>(16, 0x2222, 0, 0x1003, true);
    EXPECT_EQ(unknown->description()->stdString(),
        "<ZVShortcutKeyMapping: [Win ] + [2222] {Unknown (8738)} -> []+ [1003] {Mission Control}>");
    auto copy = unknown->copy().as<ZVShortcutMapping>();
    ASSERT_TRUE(copy);
    // The copy has to be an object of its own with the same content, so both the pointers and the
    // descriptions are compared.
    EXPECT_NE(copy.get(), unknown.get());
    EXPECT_EQ(copy->description()->stdString(), unknown->description()->stdString());
}

// findMapping keeps its last profile's rules between key presses: every way the table changes must show at once.
TEST_F(KeyMapperTest, FindMappingSeesEveryChangeOfTheProfileItAskedLast)
{
    auto mapper = nMake<ZVKeyMapper>();
    // Makes "winOMRA" the profile asked last, so that the changes below meet rules already kept.
    ASSERT_TRUE(mapper->findMapping(NSTR("winOMRA"), 8, 0x63));

    auto replaced = NMutableArray::array();
    replaced->addObject(nMake<ZVShortcutMapping>(2, 0x41, 4, 0x42, true));
    mapper->setShortcuts(NSTR("winOMRA"), replaced, false);
    EXPECT_FALSE(mapper->findMapping(NSTR("winOMRA"), 8, 0x63)) << "the replaced rules are gone";
    EXPECT_TRUE(mapper->findMapping(NSTR("winOMRA"), 2, 0x41));

    // No setter is called here, so dropping the kept rules in the setters alone would not be
    // enough to see this one.
    mapper->shortcutsForProfile(NSTR("winOMRA"))->addObject(nMake<ZVShortcutMapping>(2, 0x43, 4, 0x44, true));
    EXPECT_TRUE(mapper->findMapping(NSTR("winOMRA"), 2, 0x43)) << "a rule added to the live array";

    // Reset has to bring back the default rules and also drop the ones added above.
    mapper->resetProfile(NSTR("winOMRA"));
    EXPECT_TRUE(mapper->findMapping(NSTR("winOMRA"), 8, 0x63)) << "the default rules are back";
    EXPECT_FALSE(mapper->findMapping(NSTR("winOMRA"), 2, 0x41));

    // A name the caller changes after asking is no key to the rules it named then.
    auto name = NMutableString::stringWithString(NSTR("winOMRA"));
    EXPECT_TRUE(mapper->findMapping(name, 8, 0x63));
    // If the mapper kept the caller's string object as its key, that key would now read "macSS"
    // too and seem to match, and the rules of "winOMRA" would answer, where bits 8 with 0x61 have
    // a rule.
    name->setString(NSTR("macSS"));
    EXPECT_FALSE(mapper->findMapping(name, 8, 0x61)) << "macSS's rule is disabled";
    // A null list for a new name must leave a profile that can be asked and has no match.
    mapper->setShortcuts(NSTR("fresh"), nullptr, false);
    EXPECT_FALSE(mapper->findMapping(NSTR("fresh"), 8, 0x63)) << "a profile made after the last look-up";
}

TEST_F(KeyMapperTest, ModesAreFilledInSetAndSaved)
{
    // "macSS" is stored with params but no mode in them, which differs from having a mode of 0:
    // the default 2 has to be filled in.
    auto table = NMutableDictionary::dictionary();
    table->setObject(storedProfile(NMutableArray::array(), NMutableDictionary::dictionary()), NSTR("macSS"));
    auto outOfRange = NMutableDictionary::dictionaryWithObject(NNumber::numberWithInt(7), NSTR("mode"));
    table->setObject(storedProfile(NMutableArray::array(), outOfRange), NSTR("other"));
    m_store->setObjectForKey(table, NSTR("keyMappings"));
    auto mapper = nMake<ZVKeyMapper>();

    EXPECT_EQ(mapper->modeForProfile(NSTR("macSS")), 2);
    EXPECT_EQ(mapper->paramsForProfile(NSTR("macSS"))->intForKey(NSTR("mode")), 2) << "filled into the live params";
    EXPECT_EQ(mapper->modeForProfile(NSTR("other")), 7) << "a stored mode outside 0 to 2 is kept";
    EXPECT_EQ(mapper->modeForProfile(nullptr), 0);

    // Loading may already have saved, so the later counts are taken from here.
    int before = m_changes;
    mapper->setMode(NSTR("winRDP"), 1, true);
    EXPECT_EQ(m_changes, before + 1);
    auto saved = stored()->dictionaryForKey(NSTR("keyMappings"));
    EXPECT_EQ(saved->dictionaryForKey(NSTR("winRDP"))->dictionaryForKey(NSTR("params"))->intForKey(NSTR("mode")), 1);
    // A save writes the whole table, so the mode that was filled in for "macSS" while loading is
    // stored as well.
    EXPECT_EQ(saved->dictionaryForKey(NSTR("macSS"))->dictionaryForKey(NSTR("params"))->intForKey(NSTR("mode")), 2);

    // A name without a profile gets one; without the save flag nothing is written.
    mapper->setMode(NSTR("viewer-only"), 2, false);
    EXPECT_EQ(m_changes, before + 1);
    EXPECT_EQ(mapper->modeForProfile(NSTR("viewer-only")), 2);
    // A null name with the save flag set still causes one write, which is why the count goes up.
    mapper->setMode(nullptr, 1, true);
    EXPECT_EQ(m_changes, before + 2);

    // Reset puts the default back and saves.
    mapper->shortcutsForProfile(NSTR("winRDP"))->removeAllObjects();
    mapper->resetProfile(NSTR("winRDP"));
    EXPECT_EQ(rulesText(mapper->shortcutsForProfile(NSTR("winRDP"))), kWindowsRules);
    EXPECT_EQ(mapper->modeForProfile(NSTR("winRDP")), 0);
    EXPECT_EQ(m_changes, before + 3);

    // The default getters build afresh: changing them leaves the next default untouched.
    mapper->defaultShortcutsForProfile(NSTR("winOMRA"))->removeAllObjects();
    // Six again, the number of rules in kWindowsRules, although the array handed out before was
    // emptied.
    EXPECT_EQ(mapper->defaultShortcutsForProfile(NSTR("winOMRA"))->count(), 6u);
    EXPECT_EQ(mapper->defaultModifiersForProfile(NSTR("nobody"))->count(), 0u);
    EXPECT_EQ(mapper->defaultParamsForProfile(NSTR("macSS"))->intForKey(NSTR("mode")), 2);
}

} // namespace
