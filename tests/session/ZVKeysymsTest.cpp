#include "session/ZVKeysyms.h"

#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <string>

#include "session/RFBKeymapStrings.h"

namespace {

constexpr int64_t kNone = -1;

template <class Function> int64_t lookup(Function function, uint32_t argument)
{
    uint32_t out = 0;
    return function(argument, &out) == 0 ? int64_t(out) : kNone;
}

} // namespace

TEST(ZVKeysymsTest, MacKeyCodes)
{
    const struct {
        uint32_t code;
        int64_t keysym;
    } codes[] = { { 0, 0x61 }, { 36, 0xFF0D }, { 55, 0xFFE9 }, { 58, 0xFFE7 }, { 54, 0 }, { 115, 0xFF58 }, { 127, 0 },
        { 128, kNone }, { 0xFFFFFFFF, kNone } };
    for (const auto& c : codes)
        EXPECT_EQ(lookup(keysymFromMacKeyCode, c.code), c.keysym) << c.code;
    const struct {
        uint32_t keysym;
        int64_t code;
    } keysyms[] = { { 0xFF50, 115 }, { 0xFF58, 115 }, { 0xFF95, 115 }, { 0x1003, 160 }, { 0x1001, 145 }, { 0xFF9F, 51 },
        { 0x61, 0 }, { 0xFFE9, 55 }, { 0x10, 108 }, { 0, kNone }, { 0x12345, kNone } };
    for (const auto& c : keysyms)
        EXPECT_EQ(lookup(keysymToMacKeyCode, c.keysym), c.code) << std::hex << c.keysym;
    // Every key with a keysym comes back to a key of the same keysym.
    for (uint32_t code = 0; code < 128; ++code) {
        uint32_t keysym = 0, back = 0;
        ASSERT_EQ(keysymFromMacKeyCode(code, &keysym), 0);
        if (keysym == 0)
            continue;
        ASSERT_EQ(keysymToMacKeyCode(keysym, &back), 0);
        uint32_t again = 0;
        keysymFromMacKeyCode(back, &again);
        // Home goes to code 115, which the table reads as 0xFF58.
        if (keysym != 0xFF50) {
            EXPECT_EQ(again, keysym) << code;
        }
    }
}

TEST(ZVKeysymsTest, VirtualKeysKeypadFirst)
{
    const struct {
        uint32_t keysym;
        int64_t virtualKey;
    } cases[] = { { 0x21, 0x31 }, { 0x31, 0x31 }, { 0xFF95, 0x24 }, { 0xFFB7, 0x67 }, { 0xFFCA, 0x2C },
        { 0xFF61, 0x2C }, { 0x51, 0x51 }, { 0x71, 0x51 }, { 0xFFE5, 0x14 }, { 0xFF8D, 0x0D }, { 0xFF0D, 0x0D },
        { 0xFFD5, 0x87 }, { 0xFF9F, 0x2E }, { 0x7E, 0xE2 }, { 0xFFD6, kNone }, { 0x20AC, kNone } };
    for (const auto& c : cases)
        EXPECT_EQ(lookup(keysymToVirtualKey, c.keysym), c.virtualKey) << std::hex << c.keysym;
}

TEST(ZVKeysymsTest, UnicodeAndShiftedCharacters)
{
    const struct {
        uint32_t codePoint;
        int64_t keysym;
    } cases[] = { { 0xE9, 0xE9 }, { 0x20, 0x20 }, { 0x7F, kNone }, { 0x430, 0x6C1 }, { 0x104, 0x1A1 }, { 0x3B1, 0x7E1 },
        { 0x152, 0x13BC }, { 0x20AC, 0x20AC }, { 0x8, 0xFF08 }, { 0xA, 0xFF0A }, { 0x2603, kNone }, { 0x1, kNone } };
    for (const auto& c : cases)
        EXPECT_EQ(lookup(unicodeToKeysym, c.codePoint), c.keysym) << std::hex << c.codePoint;
    const struct {
        uint32_t character;
        int64_t shifted;
    } shifts[] = { { '`', '~' }, { '1', '!' }, { '=', '+' }, { 'a', 'A' }, { 'z', 'Z' }, { '\\', '|' }, { '\'', '"' },
        { '/', '?' }, { '!', kNone }, { 'A', kNone }, { 0xE9, kNone } };
    for (const auto& c : shifts)
        EXPECT_EQ(lookup(shiftedCharacter, c.character), c.shifted) << char(c.character);
    EXPECT_EQ(shiftedCharacter('5', nullptr), 0);
}

// The keysym-Unicode table against the published definitions: every keysym from 0x01A1 to 0x20AC
// with a Unicode comment, once, ascending, after the four control keys.
TEST(ZVKeysymsTest, UnicodeTableFollowsKeysymdef)
{
    std::ifstream header("/usr/include/X11/keysymdef.h");
    ASSERT_TRUE(header) << "x11proto-dev is not installed";
    const std::regex definition(R"(^#define XK_\w+\s+0x([0-9a-fA-F]+)\s*/\*\s*\(?U\+([0-9A-Fa-f]{4,6}))");
    std::map<uint32_t, uint32_t> published;
    for (std::string line; std::getline(header, line);) {
        std::smatch match;
        if (!std::regex_search(line, match, definition))
            continue;
        uint32_t keysym = uint32_t(std::stoul(match[1], nullptr, 16));
        if (keysym >= 0x01A1 && keysym <= 0x20AC)
            published.emplace(keysym, uint32_t(std::stoul(match[2], nullptr, 16)));
    }
    uint64_t count = 0;
    const ZVKeysymUnicodePair* table = keysymUnicodeTable(&count);
    ASSERT_EQ(count, published.size() + 4);
    const uint32_t controls[][2] = { { 0xFF08, 8 }, { 0xFF09, 9 }, { 0xFF0D, 13 }, { 0xFF0A, 10 } };
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(table[i].keysym, controls[i][0]);
        EXPECT_EQ(table[i].codePoint, controls[i][1]);
    }
    uint64_t i = 4;
    for (const auto& [keysym, codePoint] : published) {
        EXPECT_EQ(table[i].keysym, keysym);
        EXPECT_EQ(table[i].codePoint, codePoint) << std::hex << keysym;
        ++i;
    }
    // unicodeToKeysym takes the first keysym of each code point outside printable Latin-1.
    std::map<uint32_t, uint32_t> first;
    for (uint64_t k = 0; k < count; ++k)
        first.emplace(table[k].codePoint, table[k].keysym);
    for (const auto& [codePoint, keysym] : first) {
        if (isPrintableLatin1(codePoint))
            continue;
        EXPECT_EQ(lookup(unicodeToKeysym, codePoint), int64_t(keysym)) << std::hex << codePoint;
    }
}

TEST(RFBKeymapStringsTest, NamesKeysAndCountsTheUnknown)
{
    NSmartPtr<RFBKeymapStrings> strings = RFBKeymapStrings::shared();
    ASSERT_TRUE(strings);
    EXPECT_EQ(strings.get(), RFBKeymapStrings::shared().get());
    const struct {
        uint32_t keysym;
        const char* name;
    } cases[] = { { 0xFF0D, "Enter" }, { 0xFF8D, "Enter (Keypad)" }, { 0x1003, "Mission Control" }, { 0x61, "A" },
        { 0xA4, "\u00A7" }, { 0x5C, "\\" }, { 0x60, "~" }, { 0xFF58, "Home" }, { 0xFFB5, "5 (Keypad)" },
        { 0xFFFF, "Delete (Forward)" }, { 0xFF6B, "Break" }, { 0xFF50, "Unknown (65360)" }, { 0, "Unknown (0)" } };
    for (const auto& c : cases)
        EXPECT_EQ(strings->nameForKeyCode(c.keysym)->stdString(), c.name);
    // Every Mac key with a keysym has a name, except the modifiers, the volume keys and Home (named
    // under 0xFF58, the keysym the Mac table gives code 115).
    for (uint32_t code = 0; code < 128; ++code) {
        uint32_t keysym = 0;
        keysymFromMacKeyCode(code, &keysym);
        if (keysym == 0 || keysym < 0x20 || keysym == 0xFFE9 || keysym == 0xFFE1 || keysym == 0xFFE7 || keysym == 0xFFE3
            || keysym == 0xFFED || keysym == 0xFF24 || keysym == 0xFF25 || keysym == 0xFF50)
            continue;
        EXPECT_NE(strings->nameForKeyCode(keysym)->stdString().rfind("Unknown", 0), 0u) << code;
    }
}
