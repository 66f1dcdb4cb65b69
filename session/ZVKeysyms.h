// Every key inside the program is an X keysym. These fixed tables convert between keysyms and
// macOS key codes, Windows virtual keys and Unicode; each function answers 0 with the result in
// its out-parameter, or -1 when there is no match.
#pragma once

#include <cstdint>

// The program's own keysyms for Mac keys that X has none for.
inline constexpr uint32_t kZVKeysymBrightnessDown = 0x1001;
inline constexpr uint32_t kZVKeysymBrightnessUp = 0x1002;
inline constexpr uint32_t kZVKeysymMissionControl = 0x1003;
inline constexpr uint32_t kZVKeysymLaunchpad = 0x1004;

// Codes 0 to 127; a key without keysym gives keysym 0.
int32_t keysymFromMacKeyCode(uint32_t keyCode, uint32_t* keysym);
int32_t keysymToMacKeyCode(uint32_t keysym, uint32_t* keyCode);
int32_t keysymToVirtualKey(uint32_t keysym, uint32_t* virtualKey);
// Printable Latin-1 is its own keysym; other characters come from the published keysym table.
int32_t unicodeToKeysym(uint32_t codePoint, uint32_t* keysym);
// The character that the same US key gives with Shift; shifted may be null to only test.
int32_t shiftedCharacter(uint32_t character, uint32_t* shifted);
// Printable Latin-1: U+0020 to U+007E and U+00A0 to U+00FF.
bool isPrintableLatin1(uint32_t codePoint);

struct ZVKeysymUnicodePair {
    uint16_t keysym;
    uint32_t codePoint;
};
// The keysym-Unicode table in its order: the control keys, then the keysyms ascending.
const ZVKeysymUnicodePair* keysymUnicodeTable(uint64_t* count);
