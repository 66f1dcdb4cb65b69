// The keyboard operations of the connection base over a connection that records its sends.
#include <gtest/gtest.h>

#include "CvShared/core/NNumber.h"
#include "ZVTestConnection.h"

using namespace zvtest;

namespace {

using Lines = std::vector<std::string>;

// Each call gives a new connection with no modifier held; the flag selects the Windows or the Mac
// keymap. Sends are recorded as text lines, and takeEvents returns the lines gathered since it was
// last called, so each check sees only its own keys.
NSmartPtr<RecordingConnection> connection(bool windows)
{
    NSmartPtr<RecordingConnection> c(new RecordingConnection);
    c->windowsKeys = windows;
    return c;
}

// One chord: when typed, the keys go down in this order and come up in reverse.
NSmartPtr<NArray> chord(std::initializer_list<uint32_t> keysyms)
{
    NSmartPtr<NMutableArray> array = NMutableArray::array();
    for (uint32_t keysym : keysyms)
        array->addObject(NNumber::numberWithUnsignedInt(keysym));
    return array;
}

NSmartPtr<NString> text(const char* utf8)
{
    return NString::stringWithUTF8String(utf8);
}

} // namespace

TEST(ZVRemoteConnectionKeyboardTest, ModifiersGoOutAsTheDifferenceBetweenWantedAndHeld)
{
    auto mac = connection(false);
    EXPECT_EQ(mac->changeKeyModifierState(NSTR("modifier_cmd"), true), 0);
    EXPECT_EQ(mac->takeEvents(), Lines { "key ffe9 down" });
    // On the Mac keymap both command names lead to the same key, ffe9. Pressing the second sends
    // nothing, as the key is already down, and releasing the first sends nothing, as the second
    // name still wants it. Only when the last name goes does the key come up.
    EXPECT_EQ(mac->changeKeyModifierState(NSTR("modifier_cmd_right"), true), 0);
    EXPECT_EQ(mac->changeKeyModifierState(NSTR("modifier_cmd"), false), 0);
    EXPECT_TRUE(mac->takeEvents().empty());
    EXPECT_TRUE(mac->isModifierPressedOnRemote(NSTR("modifier_cmd")));
    EXPECT_TRUE(mac->isAnyModifierPressed());
    EXPECT_EQ(mac->changeKeyModifierState(NSTR("modifier_cmd_right"), false), 0);
    EXPECT_EQ(mac->takeEvents(), Lines { "key ffe9 up" });
    EXPECT_FALSE(mac->isAnyModifierPressed());

    // A name the keymap does not know: nothing sent, the name stays wanted.
    EXPECT_EQ(mac->changeKeyModifierState(NSTR("modifier_hyper"), true), -1);
    EXPECT_TRUE(mac->takeEvents().empty());
    EXPECT_EQ(mac->pressedKeyModifiers()->count(), 1u);

    // Shift does not count as a modifier that turns characters into shortcuts.
    auto windows = connection(true);
    windows->changeKeyModifierState(NSTR("modifier_shift"), true);
    EXPECT_FALSE(windows->isAnyModifierPressed());
    EXPECT_TRUE(windows->isModifierPressedOnRemote(NSTR("modifier_shift")));
}

TEST(ZVRemoteConnectionKeyboardTest, MappingSetAndRelease)
{
    auto mac = connection(false);
    // The object comes first and the key second, so a wanted modifier_cmd is sent as
    // modifier_ctrl, key ffe3.
    mac->setModifierMapping(NDictionary::dictionaryWithObject(NSTR("modifier_ctrl"), NSTR("modifier_cmd")));
    EXPECT_EQ(mac->changeKeyModifierState(NSTR("modifier_cmd"), true), 0);
    EXPECT_EQ(mac->takeEvents(), Lines { "key ffe3 down" });

    auto windows = connection(true);
    NSmartPtr<NArray> names = NArray::arrayWithObjects2(NSTR("modifier_ctrl"), NSTR("modifier_alt"));
    // The array replaces the whole wanted set. Going from ctrl and alt to alt alone sends just the
    // release of ctrl; alt stays down without a second press.
    EXPECT_EQ(windows->setPressedKeyModifiers(names), 0);
    EXPECT_EQ(windows->takeEvents(), (Lines { "key ffe3 down", "key ffe9 down" }));
    EXPECT_EQ(windows->setPressedKeyModifiers(NArray::arrayWithSingleObject(NSTR("modifier_alt"))), 0);
    EXPECT_EQ(windows->takeEvents(), Lines { "key ffe3 up" });
    windows->releaseAllModifiers();
    EXPECT_EQ(windows->takeEvents(), Lines { "key ffe9 up" });
    EXPECT_EQ(windows->pressedKeyModifiers()->count(), 0u);
    // Nothing is held any more, so a repeated release has no difference to send.
    windows->releaseAllModifiers();
    EXPECT_TRUE(windows->takeEvents().empty());
}

TEST(ZVRemoteConnectionKeyboardTest, SequencesKeepHeldModifiersAndTypeStrokesInTurn)
{
    auto windows = connection(true);
    windows->changeKeyModifierState(NSTR("modifier_ctrl"), true);
    // Drops the recorded ctrl press, so that the next check sees the sequence alone.
    windows->takeEvents();
    // The chord names ctrl (ffe3), which is already held. It is neither pressed again nor released
    // at the end, so the hold outlasts the sequence.
    EXPECT_EQ(windows->sendKeySequence(chord({ 0xFFE3, 0x63 })), 0);
    EXPECT_EQ(windows->takeEvents(), (Lines { "key 0063 down", "key 0063 up" }));

    auto mac = connection(false);
    // An array of arrays is a series of chords. The first is fully released before the second
    // begins, so their modifiers never overlap.
    NSmartPtr<NArray> strokes = NArray::arrayWithObjects2(chord({ 0xFFE9, 0x20 }), chord({ 0xFFE1, 0x4E }));
    EXPECT_EQ(mac->sendKeySequence(strokes), 0);
    EXPECT_EQ(mac->takeEvents(),
        (Lines { "key ffe9 down", "key 0020 down", "key 0020 up", "key ffe9 up", "key ffe1 down", "key 004e down",
            "key 004e up", "key ffe1 up" }));
    // With no sequence or an empty one there is nothing to type, and the answer is -1.
    EXPECT_EQ(mac->sendKeySequence(nullptr), -1);
    EXPECT_EQ(mac->sendKeySequence(NArray::emptyArray()), -1);
    // An element of another kind counts as a failed stroke; the keys around it are still typed.
    NSmartPtr<NArray> odd = NArray::arrayWithObjects2(NSTR("x"), NNumber::numberWithUnsignedInt(0x61));
    EXPECT_EQ(mac->sendKeySequence(odd), 0);
    EXPECT_EQ(mac->takeEvents(), (Lines { "key 0061 down", "key 0061 up" }));

    // A failing press stops the sequence before any release.
    mac->hasFailKeysym = true;
    mac->failKeysym = 0x20;
    // The recorder notes the press of 0x20 even though it fails. The third key, 0x21, is not
    // tried.
    EXPECT_EQ(mac->sendKeySequence(chord({ 0xFFE9, 0x20, 0x21 })), -1);
    EXPECT_EQ(mac->takeEvents(), (Lines { "key ffe9 down", "key 0020 down" }));
    // A failing modifier press leaves the held modifiers as they were.
    mac->failKeysym = 0xFFE9;
    EXPECT_EQ(mac->changeKeyModifierState(NSTR("modifier_cmd"), true), -1);
    EXPECT_FALSE(mac->isModifierPressedOnRemote(NSTR("modifier_cmd")));
}

TEST(ZVRemoteConnectionKeyboardTest, ShortcutsTypeFromTheKeymap)
{
    auto mac = connection(false);
    // A null layout name is accepted for a shortcut that is looked up by name.
    EXPECT_EQ(mac->sendShortcut(NSTR("force_quit"), nullptr), 0);
    EXPECT_EQ(mac->takeEvents(),
        (Lines { "key ffe7 down", "key ffe9 down", "key ff1b down", "key ff1b up", "key ffe9 up", "key ffe7 up" }));
    auto windows = connection(true);
    // Here the layout is named: under de_DE the character needs two modifiers, ffe4 and ffea, held
    // around key 0040.
    EXPECT_EQ(windows->sendShortcut(text("@"), NSTR("de_DE")), 0);
    EXPECT_EQ(windows->takeEvents(),
        (Lines { "key ffe4 down", "key ffea down", "key 0040 down", "key 0040 up", "key ffea up", "key ffe4 up" }));
    // The Windows keymap has no entry of this name, so the call fails before sending a key.
    EXPECT_EQ(windows->sendShortcut(NSTR("force_quit"), nullptr), -1);
    EXPECT_TRUE(windows->takeEvents().empty());
}

TEST(ZVRemoteConnectionKeyboardTest, CapsLockAndNonCharacterKeys)
{
    auto c = connection(true);
    // The first two calls are checked together and give one press and one release in total. With
    // the second argument false, a single call sends both; with all three true, only the press
    // goes out.
    EXPECT_EQ(c->changeCapsLockState(true, true, false), 0);
    EXPECT_EQ(c->changeCapsLockState(false, true, false), 0);
    EXPECT_EQ(c->takeEvents(), (Lines { "key ffe5 down", "key ffe5 up" }));
    EXPECT_EQ(c->changeCapsLockState(true, false, false), 0);
    EXPECT_EQ(c->takeEvents(), (Lines { "key ffe5 down", "key ffe5 up" }));
    EXPECT_EQ(c->changeCapsLockState(true, true, true), 0);
    EXPECT_EQ(c->takeEvents(), Lines { "key ffe5 down" });

    // Several values sit on range ends: 0xFF58 and 0xFFD5 still belong, while 0xFF59 and 0xFFD6
    // below do not. 0x1FF0D shows that bits above the low 16 do not rule a keysym out.
    for (uint32_t keysym : { 0x20u, 0xFF08u, 0xFF0Du, 0xFF50u, 0xFF58u, 0xFFBEu, 0xFFD5u, 0xFFFFu, 0x1FF0Du })
        EXPECT_TRUE(ZVRemoteConnection::isNonCharacterKeysym(keysym)) << std::hex << keysym;
    for (uint32_t keysym : { 0x61u, 0xFF0Au, 0xFF59u, 0xFFD6u, 0xFFE1u, 0xFF62u })
        EXPECT_FALSE(ZVRemoteConnection::isNonCharacterKeysym(keysym)) << std::hex << keysym;
}

TEST(ZVRemoteConnectionKeyboardTest, AndroidKeys)
{
    // A keysym of -1 marks a pair without a mapping; the field has 64 bits so that -1 cannot equal
    // a real 32-bit keysym. Letters and digits are mapped in steps: key code 29 gives 0x61, and
    // 54, which is 25 higher, gives 0x7A. With key code 0 the scan code decides.
    const struct {
        int32_t keyCode, scanCode;
        int64_t keysym;
    } cases[] = { { 0, 28, 0xFF0D }, { 29, 0, 0x61 }, { 54, 0, 0x7A }, { 7, 0, 0x30 }, { 16, 0, 0x39 },
        { 142, 0, 0xFFC9 }, { 153, 0, 0xFFB9 }, { 0, 69, 0xFF7F }, { 0, 2, -1 }, { 1, 0, -1 }, { 200, 0, -1 } };
    for (const auto& c : cases) {
        uint32_t keysym = 0;
        int32_t result = ZVRemoteConnection::droidKeyToKeysym(c.keyCode, c.scanCode, &keysym);
        EXPECT_EQ(result == 0 ? int64_t(keysym) : -1, c.keysym) << c.keyCode << " " << c.scanCode;
    }
    auto windows = connection(true);
    // These keys leave through another send call than the ones above, recorded as "xkeysym".
    EXPECT_EQ(windows->sendDroidKey(0, 28, nullptr, true), 0);
    EXPECT_EQ(windows->takeEvents(), Lines { "xkeysym ff0d down" });
    EXPECT_EQ(windows->sendDroidKey(500, 0, nullptr, true), -1);
    EXPECT_TRUE(windows->takeEvents().empty());
}

TEST(ZVRemoteConnectionKeyboardTest, DockBounceNudgesTheEdge)
{
    auto c = connection(false);
    // The target point is worked out from the renderer's size, so without a renderer the call
    // fails.
    EXPECT_EQ(c->sendDockBounce(3), -1);
    EXPECT_TRUE(c->takeEvents().empty());
    c->setRenderer(TestRenderer::create({ 0, 0, 1920, 1080 }));
    EXPECT_EQ(c->sendDockBounce(3), 0);
    // Edge 3 is the bottom: the pointer goes to the last row, 1080 - 1 = 1079, one pixel back,
    // then to the edge again, at half the width, 960.
    EXPECT_EQ(c->takeEvents(), (Lines { "pointer 0 960 1079 1", "pointer 0 960 1078 1", "pointer 0 960 1079 1" }));
    // The other edges take a single move. An unknown number such as 9 is treated like edge 2, the
    // right side.
    const struct {
        uint32_t edge;
        const char* line;
    } edges[] = { { 0, "pointer 0 960 0 1" }, { 1, "pointer 0 0 540 1" }, { 2, "pointer 0 1919 540 1" },
        { 9, "pointer 0 1919 540 1" } };
    for (const auto& e : edges) {
        EXPECT_EQ(c->sendDockBounce(e.edge), 0);
        EXPECT_EQ(c->takeEvents(), Lines { e.line });
    }
}
