/*
 * Maps X11 keysyms to the key names shown to the user. The table is copied into a dictionary when
 * the shared instance is constructed, and lookups read that dictionary, which does not change
 * afterwards.
 */
#include "session/RFBKeymapStrings.h"

#include <iterator>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NNumber.h"

// shared() asks the class registry for the singleton, which is created through this registration.
N_REGISTER_CLASS(RFBKeymapStrings, RFBKeymapStrings)

namespace {

// In the order of the macOS key codes, then the keys that have no code of their own there.
constexpr struct {
    const char* name;
    // Letters stand under their lower-case keysym: "A" is 0x0061, so 0x0041 finds no name and is
    // answered as "Unknown (65)".
    uint32_t keysym;
} kKeyNames[] = { { "A", 0x0061 }, { "S", 0x0073 }, { "D", 0x0064 }, { "F", 0x0066 }, { "H", 0x0068 }, { "G", 0x0067 },
    { "Z", 0x007A }, { "X", 0x0078 }, { "C", 0x0063 }, { "V", 0x0076 }, { "\u00A7", 0x00A4 }, { "B", 0x0062 },
    { "Q", 0x0071 }, { "W", 0x0077 }, { "E", 0x0065 }, { "R", 0x0072 }, { "Y", 0x0079 }, { "T", 0x0074 },
    { "1", 0x0031 }, { "2", 0x0032 }, { "3", 0x0033 }, { "4", 0x0034 }, { "6", 0x0036 }, { "5", 0x0035 },
    { "=", 0x003D }, { "9", 0x0039 }, { "7", 0x0037 }, { "-", 0x002D }, { "8", 0x0038 }, { "0", 0x0030 },
    { "]", 0x005D }, { "O", 0x006F }, { "U", 0x0075 }, { "[", 0x005B }, { "I", 0x0069 }, { "P", 0x0070 },
    { "Enter", 0xFF0D }, { "L", 0x006C }, { "J", 0x006A }, { "'", 0x0027 }, { "K", 0x006B }, { ";", 0x003B },
    { "\\", 0x005C }, { ",", 0x002C }, { "/", 0x002F }, { "N", 0x006E }, { "M", 0x006D }, { ".", 0x002E },
    { "Tab", 0xFF09 }, { "Space", 0x0020 }, { "~", 0x0060 }, { "Backspace", 0xFF08 }, { "Escape", 0xFF1B },
    { "Caps Lock", 0xFFE5 }, { "F17", 0xFFCE }, { ". (Keypad)", 0xFFAE }, { "* (Keypad)", 0xFFAA },
    { "+ (Keypad)", 0xFFAB }, { "Clear (Keypad)", 0xFF0B }, { "/ (Keypad)", 0xFFAF }, { "Enter (Keypad)", 0xFF8D },
    { "- (Keypad)", 0xFFAD }, { "F18", 0xFFCF }, { "F19", 0xFFD0 }, { "= (Keypad)", 0xFFBD }, { "0 (Keypad)", 0xFFB0 },
    { "1 (Keypad)", 0xFFB1 }, { "2 (Keypad)", 0xFFB2 }, { "3 (Keypad)", 0xFFB3 }, { "4 (Keypad)", 0xFFB4 },
    { "5 (Keypad)", 0xFFB5 }, { "6 (Keypad)", 0xFFB6 }, { "7 (Keypad)", 0xFFB7 }, { "8 (Keypad)", 0xFFB8 },
    { "9 (Keypad)", 0xFFB9 }, { "F5", 0xFFC2 }, { "F6", 0xFFC3 }, { "F7", 0xFFC4 }, { "F3", 0xFFC0 }, { "F8", 0xFFC5 },
    { "F9", 0xFFC6 }, { "F11", 0xFFC8 }, { "F13", 0xFFCA }, { "F16", 0xFFCD }, { "F14", 0xFFCB }, { "F10", 0xFFC7 },
    { "Menu", 0xFF67 }, { "F12", 0xFFC9 }, { "F15", 0xFFCC }, { "Help", 0xFF6A }, { "Home", 0xFF58 },
    { "Page Up", 0xFF55 }, { "Delete (Forward)", 0xFFFF }, { "F4", 0xFFC1 }, { "End", 0xFF57 }, { "F2", 0xFFBF },
    { "Page Down", 0xFF56 }, { "F1", 0xFFBE }, { "Left Arrow", 0xFF51 }, { "Right Arrow", 0xFF53 },
    { "Down Arrow", 0xFF54 }, { "Up Arrow", 0xFF52 }, { "Insert", 0xFF63 }, { "Num Lock", 0xFF7F },
    { "Scroll Lock", 0xFF14 }, { "PrintScreen", 0xFF61 }, { "Break", 0xFF6B }, { "Brightness Down", 0x1001 },
    { "Brightness Up", 0x1002 }, { "Mission Control", 0x1003 }, { "Launchpad", 0x1004 } };

// Guards against an entry lost or added by accident; a deliberate change of the table has to
// change this count as well.
static_assert(std::size(kKeyNames) == 111);

} // namespace

RFBKeymapStrings::RFBKeymapStrings()
    : m_names(NMutableDictionary::dictionary())
{
    // The keysym is the key of the dictionary, so each one can hold a single name: if the table
    // listed a keysym twice, the later name would replace the earlier.
    for (const auto& key : kKeyNames)
        m_names->setObject(NString::stringWithUTF8String(key.name), NNumber::numberWithUnsignedInt(key.keysym));
}

NSmartPtr<RFBKeymapStrings> RFBKeymapStrings::shared()
{
    return NClassFactory::singletonOf<RFBKeymapStrings>();
}

// Takes a keysym in spite of its name, not a macOS key code. 0xFF0D gives "Enter"; an unlisted
// keysym gets the fallback text instead of null, so callers can show the answer as it is.
NSmartPtr<NString> RFBKeymapStrings::nameForKeyCode(uint32_t keysym) const
{
    if (NSmartPtr<NString> name = m_names->objectForKey(NNumber::numberWithUnsignedInt(keysym)).as<NString>())
        return name;
    return NString::stringWithCFormat("Unknown (%d)", keysym);
}
