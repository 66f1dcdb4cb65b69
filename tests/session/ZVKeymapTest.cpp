#include "session/ZVKeymap.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "CvShared/CryptoInterop.h"
#include "CvShared/core/NNumber.h"
#include "ZVTestConnection.h"

using zvtest::notation;

namespace {

NSmartPtr<NString> text(const char* utf8)
{
    return NString::stringWithUTF8String(utf8);
}

} // namespace

TEST(ZVKeymapTest, BuildsStrokesFromStaticTables)
{
    const ZVKeymapEntry entries[] = { { "chord", { 0xFFE1, 0x41 } }, { "strokes", { 1, 0xFFFFFFFF, 2, 3 } },
        { "trailing", { 1, 0xFFFFFFFF } }, { "", { 9 } }, { "chord", { 0x42 } }, { nullptr, {} } };
    NSmartPtr<NMutableDictionary> table = ZVKeymap::buildTable(entries);
    EXPECT_EQ(table->count(), 3u);
    EXPECT_EQ(notation(table->objectForKey(NSTR("chord"))), "[0042]");
    EXPECT_EQ(notation(table->objectForKey(NSTR("strokes"))), "[[0001] [0002 0003]]");
    EXPECT_EQ(notation(table->objectForKey(NSTR("trailing"))), "[[0001]]");
}

TEST(ZVKeymapTest, ShortcutsCommonKeysAndLayouts)
{
    NSmartPtr<ZVKeymap> keymap = ZVKeymap::create();
    ASSERT_TRUE(keymap);
    const struct {
        const char* name;
        const char* layout;
        int32_t platform;
        const char* sequence;
    } cases[] = {
        { "copy", nullptr, 0, "[ffe9 0063]" },
        { "copy", nullptr, 1, "[ffe3 0063]" },
        { "copy", nullptr, 2, "none" },
        { "tab", "fr-FR", 1, "[ff09]" },
        { "windowsMinimize", nullptr, 0, "[[ffe9 0020] [ffe1 004e]]" },
        { "eject", nullptr, 0, "[[ffe9 0065]]" },
        { "modifier_cmd", nullptr, 1, "none" },
        { "@", "de_DE", 1, "[ffe4 ffea 0040]" },
        { "@", "de-DE", 0, "[ffe7 006c]" },
        { "z", "de_DE", 0, "[0079]" },
        { "y", "de_DE", 1, "[007a]" },
        { "a", "fr_FR", 0, "[0071]" },
        { "A", "fr_FR", 0, "[ffe1 0071]" },
        { "a", nullptr, 0, "[0061]" },
        { "A", "xx_XX", 1, "[ffe1 0041]" },
        { "@", nullptr, 1, "[ffe1 0040]" },
        { "\u00e9", "en_US", 0, "[[ffe7 0065] [0065]]" },
        { "\u20ac", "en_US", 0, "[ffe1 ffe7 0032]" },
        { "\u0436", "en_US", 1, "[06d6]" },
        { "\u011f", "tr_TR", 1, "[005b]" },
        { "\u015f", "tr_TR", 1, "[003b]" },
        { "\u0131", "tr_TR", 1, "[0069]" },
        { "\u0130", "tr_TR", 1, "[ffe1 0027]" },
        { "\u2603", "en_US", 1, "none" },
        { "no such name", "en_US", 1, "none" },
        { "space", "fr_FR", 1, "[0020]" },
        { "XK_space", nullptr, 0, "[0020]" },
    };
    for (const auto& c : cases) {
        NSmartPtr<NString> layout = c.layout ? text(c.layout) : nullptr;
        EXPECT_EQ(notation(keymap->sequenceForName(text(c.name), layout, c.platform)), c.sequence)
            << c.name << " " << (c.layout ? c.layout : "-") << " " << c.platform;
    }
    EXPECT_EQ(notation(keymap->entryForName(NSTR("modifier_cmd_right"), 0)), "[ffe9]");
    EXPECT_EQ(notation(keymap->entryForName(NSTR("F19"), 7)), "[ffd0]");
    EXPECT_EQ(keymap->layoutNames()->count(), 35u);
}

TEST(ZVKeymapTest, TextSkipsCharactersWithoutKeys)
{
    NSmartPtr<ZVKeymap> keymap = ZVKeymap::create();
    NSmartPtr<NArray> sequences = keymap->sequencesForText(text("a\u0001B"), NSTR("en_US"), 1);
    EXPECT_EQ(notation(sequences), "[[0061] [ffe1 0042]]");
    EXPECT_FALSE(keymap->sequencesForText(text("\u0001\u2603"), NSTR("en_US"), 1));
    EXPECT_FALSE(keymap->sequencesForText(NString::emptyString(), nullptr, 1));
    // The same answers as one sequenceForName per character, astral characters included.
    NSmartPtr<NString> mixed = text("Gr\u00fc\u00dfe @ \u20ac \u0436 \U0001F600 q");
    for (const char* layout : { "de_DE", "fr_FR", "ru_RU", "en_US" }) {
        for (int32_t platform : { 0, 1 }) {
            NSmartPtr<NArray> all = keymap->sequencesForText(mixed, text(layout), platform);
            std::string expected = "[";
            std::u16string_view units = mixed->view();
            bool first = true;
            for (size_t i = 0; i < units.size(); ++i) {
                size_t length = units[i] >= 0xD800 && units[i] <= 0xDBFF ? 2 : 1;
                NSmartPtr<NArray> one = keymap->sequenceForName(
                    NString::stringWithCharacters(units.data() + i, length), text(layout), platform);
                i += length - 1;
                if (!one)
                    continue;
                expected.append(first ? "" : " ").append(notation(one));
                first = false;
            }
            EXPECT_EQ(notation(all), expected + "]") << layout << platform;
        }
    }
}

// A protocol that sends keys gets the key of a character behind AltGr at its US position (the ISO key beside the
// left Shift as the currency sign, its virtual key); everything else answers as for a keysym protocol.
TEST(ZVKeymapTest, KeySequencesNameTheKeyBehindAltGr)
{
    NSmartPtr<ZVKeymap> keymap = ZVKeymap::create();
    const struct {
        const char* layout;
        const char* text;
        const char* sequences;
    } cases[] = {
        { "de-DE", "@\u20ac{[]}\\~|",
            "[[ffe4 ffea 0071] [ffe4 ffea 0065] [ffe4 ffea 0037] [ffe4 ffea 0038] [ffe4 ffea 0039] [ffe4 ffea 0030] "
            "[ffe4 ffea 002d] [ffe4 ffea 005d] [ffe4 ffea 00a4]]" },
        { "de_DE", "<>y\u00b5", "[[00a4] [ffe1 00a4] [007a] [ffe4 ffea 006d]]" },
        { "fr_FR", "@a", "[[ffe4 ffea 0030] [0071]]" },
        { "en_US", "@a", "[[ffe1 0040] [0061]]" },
        { nullptr, "@", "[[ffe1 0040]]" },
    };
    for (const auto& c : cases) {
        NSmartPtr<NString> layout = c.layout ? text(c.layout) : nullptr;
        EXPECT_EQ(notation(keymap->keySequencesForText(text(c.text), layout)), c.sequences)
            << (c.layout ? c.layout : "-") << " " << c.text;
    }
    // The keysym protocols keep the character's own keysym behind AltGr.
    EXPECT_EQ(notation(keymap->sequencesForText(text("@"), NSTR("de_DE"), 1)), "[[ffe4 ffea 0040]]");
}

// A text's answer borrows the sequences of the tables every keymap shares: making, copying, editing
// and dropping answers must leave those sequences exactly as counted and as readable as before.
TEST(ZVKeymapTest, TextAnswersLeaveTheSharedSequencesAlone)
{
    NSmartPtr<NArray> shared = ZVKeymap::create()->sequenceForName(text("a"), NSTR("de_DE"), 1);
    ASSERT_TRUE(shared);
    uint32_t counted = shared->retainCount();
    for (int round = 0; round < 3; ++round) {
        NSmartPtr<NArray> typed = ZVKeymap::create()->sequencesForText(text("aaaa"), NSTR("de_DE"), 1);
        ASSERT_EQ(typed->count(), 4u);
        EXPECT_EQ(typed->rawObjectAtIndex(3), shared.get());
        NSmartPtr<NMutableArray> copy = typed->mutableCopy().as<NMutableArray>();
        copy->removeObjectAtIndex(0);
        typed = nullptr;
        EXPECT_EQ(shared->retainCount(), counted + 3);
    }
    EXPECT_EQ(shared->retainCount(), counted);
    EXPECT_EQ(notation(ZVKeymap::create()->sequenceForName(text("a"), NSTR("de_DE"), 1)), "[0061]");
}

// The committed layout tables are what the generator makes of the installed xkb-data.
TEST(ZVKeymapTest, GeneratorReproducesTheLayoutTables)
{
    const char* source = std::getenv("ZV_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    std::filesystem::path root(source);
    auto output = interop::scratch() / "layouts.inc";
    interop::Outcome outcome = interop::run(
        "/usr/bin/python3 '" + (root / "scripts/gen_keymaps.py").string() + "' --output '" + output.string() + "'");
    ASSERT_EQ(outcome.status, 0);
    EXPECT_TRUE(interop::readFile(output) == interop::readFile(root / "session/ZVKeymapLayouts.inc"));
    auto keysyms = interop::scratch() / "keysyms.inc";
    outcome = interop::run("/usr/bin/python3 '" + (root / "scripts/gen_keysym_unicode.py").string()
        + "' /usr/include/X11/keysymdef.h '" + keysyms.string() + "'");
    ASSERT_EQ(outcome.status, 0);
    EXPECT_TRUE(interop::readFile(keysyms) == interop::readFile(root / "session/ZVKeysymUnicode.inc"));
}
