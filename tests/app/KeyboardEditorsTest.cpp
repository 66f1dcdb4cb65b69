// The shortcut editor and the modifier map editor: their rules as tables, and the sheets on Qt's headless platform
// with keys sent to the key boxes the way the window system delivers them.
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <memory>

#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NNumber.h"
#include "PreferencesFixture.h"
#include "app/preferences/ZVKeyMapper.h"
#include "app/preferences/ZVKeyboardEditorRules.h"
#include "app/preferences/ZVKeyboardPaneModel.h"
#include "app/preferences/ZVShortcutMapping.h"
#include "app/preferences/window/ZVKeyMapEditor.h"
#include "session/RFBKeymapStrings.h"
#include "session/ZVKeysyms.h"

namespace rules = ZVKeyboardEditorRules;

namespace {

// Joins the names with commas and puts none before the first, so a single string comparison checks
// both the content and the order of a list.
std::string names(const std::vector<uint16_t>& keys)
{
    std::string text;
    for (uint16_t key : keys)
        text.append(text.empty() ? "" : ",").append(RFBKeymapStrings::shared()->nameForKeyCode(key)->stdString());
    return text;
}

// The pairs are written key first while setObject takes the value first, so the loop swaps them: {
// "modifier_alt", "modifier_win" } stores modifier_win under modifier_alt.
NSmartPtr<NMutableDictionary> mapOf(std::initializer_list<std::pair<const char*, const char*>> entries)
{
    auto map = NMutableDictionary::dictionary();
    for (const auto& [key, value] : entries)
        map->setObject(NString::stringWithUTF8String(value), NString::stringWithUTF8String(key));
    return map;
}

// Walks kModifierRows instead of the map, so the text is in row order whatever the insertion
// order, and a key that belongs to no row does not show. Rows without an entry are skipped. Each
// entry ends with a space, which the expected strings must carry too.
std::string mapText(const NDictionary* map)
{
    std::string text;
    for (const auto& row : rules::kModifierRows) {
        auto value = map->objectForKeyAs<NString>(NString::stringWithUTF8String(row.localKey));
        if (value)
            text += std::string(row.localKey) + "=" + value->stdString() + " ";
    }
    return text;
}

} // namespace

TEST(KeyboardEditorRulesTest, KeyListsBySegmentAndServer)
{
    const std::string fKeys = "F1,F2,F3,F4,F5,F6,F7,F8,F9,F10,F11,F12";
    const std::string high = "F13,F14,F15,F16,F17,F18,F19";
    const std::string win = "Insert,Menu,Num Lock,Scroll Lock,PrintScreen,Break";
    const std::string mac = "Help,Clear (Keypad)";
    EXPECT_EQ(names(rules::fromPredefinedKeys()), mac + "," + fKeys + "," + high) << "F1 once, after the Mac keys";
    struct Case {
        bool mac, win, omra;
        std::string list;
    };
    // In these rows the third flag changes the result only for the Mac server, where it puts four
    // names in front. With both kinds the Windows keys stand between F12 and F13; with neither, F1
    // to F12 remain.
    const Case cases[] = {
        { true, false, true,
            "Brightness Down,Brightness Up,Mission Control,Launchpad," + mac + "," + fKeys + "," + high },
        { true, false, false, mac + "," + fKeys + "," + high },
        { false, true, true, win + "," + fKeys },
        { false, true, false, win + "," + fKeys },
        { true, true, false, mac + "," + fKeys + "," + win + "," + high },
        { false, false, false, fKeys },
    };
    for (const Case& each : cases)
        EXPECT_EQ(names(rules::toPredefinedKeys(each.mac, each.win, each.omra)), each.list)
            << each.mac << each.win << each.omra;

    // Segments: Shift, Ctrl, Alt, Cmd; the To side's fourth is W (16) for a Windows server.
    const bool all[4] = { true, true, true, true };
    // Shift, Ctrl, Alt and Cmd weigh 1, 4, 2 and 8, so the bits do not follow the segment order;
    // all four give 15. The fourth weighs 16 when the side is To and the server is Windows: 1 + 4
    // + 2 + 16 = 23.
    EXPECT_EQ(rules::modifiersFromSegments(all, false, true), 15);
    EXPECT_EQ(rules::modifiersFromSegments(all, true, true), 1 | 4 | 2 | 16);
    EXPECT_EQ(rules::modifiersFromSegments(all, true, false), 15);
    EXPECT_STREQ(rules::segmentLabel(3, true, true), "W");
    EXPECT_STREQ(rules::segmentLabel(3, false, true), "\u2318");
    EXPECT_STREQ(rules::segmentLabel(1, true, false), "\u2303");
    EXPECT_TRUE(rules::isOKEnabled(true, true, 1));
    EXPECT_FALSE(rules::isOKEnabled(true, true, 0)) << "a local combination needs a modifier";
    EXPECT_FALSE(rules::isOKEnabled(true, false, 8));
}

TEST(KeyboardEditorRulesTest, ModifierMapSelectionAndDiff)
{
    const auto macItems = rules::modifierItems(true, false);
    const auto winItems = rules::modifierItems(false, true);
    const auto bothItems = rules::modifierItems(true, true);
    EXPECT_EQ(bothItems.size(), 6u);
    EXPECT_EQ(rules::indexForMapping(winItems, "modifier_cmd"), 0) << "no Cmd item: the first, Win";
    EXPECT_STREQ(rules::mappingForIndex(winItems, 4), "modifier_null");
    EXPECT_STREQ(rules::mappingForIndex(winItems, 9), "modifier_null");

    // shown holds one item index per modifier row: Cmd, Alt, Ctrl, Shift, each left then right. ok
    // is the map that comes out when that selection is read back unchanged.
    struct Case {
        const char* what;
        const std::vector<const char*>* items;
        NSmartPtr<NMutableDictionary> map;
        std::vector<int> shown;
        std::string ok;
    };
    const auto macDefault = mapOf({ { "modifier_cmd_right", "modifier_null" },
        { "modifier_alt_right", "modifier_null" }, { "modifier_ctrl_right", "modifier_null" } });
    const auto winDefault = mapOf({ { "modifier_cmd", "modifier_win" }, { "modifier_cmd_right", "modifier_null" },
        { "modifier_alt_right", "modifier_null" }, { "modifier_ctrl_right", "modifier_null" } });
    // A row that sends its own modifier gets no entry. The Windows list has no Cmd item, so an
    // empty map shows Win for both Cmd rows and reading it back adds two entries. The Mac list has
    // no Win item, so the stored Alt value falls to item 0 and comes back as Cmd; the right Alt
    // has no entry and shows Alt, not the value of the left one.
    const Case cases[] = {
        { "macOMRA default", &macItems, macDefault, { 0, 4, 1, 4, 2, 4, 3, 3 }, mapText(macDefault) },
        { "winOMRA default", &winItems, winDefault, { 0, 4, 1, 4, 2, 4, 3, 3 }, mapText(winDefault) },
        { "Windows without a Cmd entry", &winItems, mapOf({}), { 0, 0, 1, 1, 2, 2, 3, 3 },
            "modifier_cmd=modifier_win modifier_cmd_right=modifier_win " },
        { "Mac with Alt to Win", &macItems, mapOf({ { "modifier_alt", "modifier_win" } }), { 0, 0, 0, 1, 2, 2, 3, 3 },
            "modifier_alt=modifier_cmd " },
        { "empty, both kinds", &bothItems, mapOf({}), { 0, 0, 1, 1, 2, 2, 3, 3 }, "" },
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        const std::vector<int> shown = rules::selectionForMap(*each.items, each.map.get());
        EXPECT_EQ(shown, each.shown);
        EXPECT_EQ(mapText(rules::mapForSelection(*each.items, shown).get()), each.ok);
    }
    // Right Shift set back to Shift: no entry left.
    std::vector<int> shown = rules::selectionForMap(macItems, mapOf({ { "modifier_shift_right", "modifier_null" } }));
    // Element 7 is the right Shift row, where 4 is None and 3 is Shift. Setting the row to its own
    // modifier removes the entry instead of storing modifier_shift.
    EXPECT_EQ(shown[7], 4);
    shown[7] = 3;
    EXPECT_EQ(mapText(rules::mapForSelection(macItems, shown).get()), "");
}

// Runs the real dialogs under one QApplication for the whole suite, because widgets need an
// application object before they are constructed and Qt allows one at a time.
class KeyboardEditorsTest : public PreferencesFixture {
protected:
    static void SetUpTestSuite()
    {
        // QApplication keeps a reference to argc and uses argv for its whole life, so these are
        // static; plain locals would dangle once this function returns.
        static int argc = 1;
        static char name[] = "KeyboardEditorsTest";
        static char* argv[] = { name, nullptr };
        s_application = std::make_unique<QApplication>(argc, argv);
    }
    static void TearDownTestSuite() { s_application.reset(); }

    // X key codes of the PC keyboard.
    enum : uint32_t { kEscape = 9, kTab = 23, kReturn = 36, kA = 38, kF5 = 71 };

    // A key as X delivers it to the focused widget: the override first, then the press, both with the X key code.
    static void press(QWidget* box, int qtKey, uint32_t xKeyCode, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // The cast is unchecked: box must be an editable QComboBox, as the key boxes are, or there
        // is no line edit to receive the events.
        QWidget* target = static_cast<QComboBox*>(box)->lineEdit();
        for (QEvent::Type type : { QEvent::ShortcutOverride, QEvent::KeyPress }) {
            // The X key code travels as the native scan code and the event text stays empty, so a
            // name that appears in the box comes from the editor's handling of codes, not from
            // typed text. Each type gets a fresh event, so no accepted state carries over.
            QKeyEvent event(type, qtKey, modifiers, xKeyCode, 0, 0);
            QApplication::sendEvent(target, &event);
        }
    }

    static NSmartPtr<NMutableDictionary> properties(bool mac, bool win, ZVShortcutMapping* mapping = nullptr)
    {
        auto values = NMutableDictionary::dictionary();
        values->setBool(mac, NSTR("isMacServer"));
        values->setBool(win, NSTR("isWinServer"));
        if (mapping != nullptr)
            values->setObject(mapping, NSTR("mapping"));
        return values;
    }

    // Looks through all descendants by object name, so a renamed control fails here at run time,
    // not at compile time. A miss is recorded with EXPECT because ASSERT cannot be used in a
    // function that returns a value.
    template <class T> static T* child(QWidget* parent, const char* name)
    {
        T* found = parent->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    static std::unique_ptr<QApplication> s_application;
};

std::unique_ptr<QApplication> KeyboardEditorsTest::s_application;

TEST_F(KeyboardEditorsTest, NewShortcutCapturesReturnEscapeAndTabAsKeys)
{
    // Declared before the editor so that it is destroyed after it. In the opposite order the
    // parent would try to delete a child that lives on the stack.
    QWidget parent;
    ZVKeyMapEditor editor(properties(true, false), &parent);
    // -1 means that the sheet has not finished. It reports 0 for OK and 1 for cancel, the reverse
    // of QDialog's Accepted and Rejected values.
    int finished = -1;
    QObject::connect(&editor, &QDialog::finished, [&finished](int code) { finished = code; });
    editor.open();
    auto* ok = child<QPushButton>(&editor, "m_okButton");
    auto* fromLabel = child<QLabel>(&editor, "m_fromLabel");
    EXPECT_EQ(fromLabel->text().toStdString(), "From: Not set");
    EXPECT_FALSE(ok->isEnabled());

    editor.fromKeySelector()->setFocus();
    // A QDialog normally turns Return into a click on the default button and Escape into a reject,
    // so the key box has to consume both before the dialog sees them.
    press(editor.fromKeySelector(), Qt::Key_Return, kReturn);
    EXPECT_EQ(editor.fromKeySelector()->currentText().toStdString(), "Enter");
    EXPECT_EQ(finished, -1) << "Return is a key, not OK";
    press(editor.toKeySelector(), Qt::Key_Escape, kEscape);
    EXPECT_EQ(editor.toKeySelector()->currentText().toStdString(), "Escape");
    EXPECT_EQ(finished, -1) << "Escape is a key, not Cancel";
    EXPECT_FALSE(ok->isEnabled()) << "no From modifier yet";
    press(editor.toKeySelector(), Qt::Key_Tab, kTab);
    EXPECT_EQ(editor.toKeySelector()->currentText().toStdString(), "Tab");
    // Shift held: the key is "A", the modifiers still come only from the segments.
    press(editor.fromKeySelector(), Qt::Key_A, kA, Qt::ShiftModifier);
    EXPECT_EQ(editor.fromKeySelector()->currentText().toStdString(), "A");
    EXPECT_EQ(editor.mapping()->fromModifiers(), 0);

    QTest::mouseClick(child<QToolButton>(&editor, "m_fromModifiersSelector.3"), Qt::LeftButton);
    EXPECT_TRUE(ok->isEnabled());
    EXPECT_EQ(fromLabel->text().toStdString(), "From: Cmd A");
    ok->click();
    EXPECT_EQ(finished, 0);
    // The expected rule is Cmd (8) with a, sent as Tab without modifiers. The keysym is the
    // lower-case 'a' although the box shows "A" and Shift was held. 0xFF09 is Tab, the last key
    // pressed in the To box, which replaced Escape.
    EXPECT_EQ(editor.mapping()->description()->stdString(),
        ZVShortcutMapping(8, 'a', 0, 0xFF09, true).description()->stdString());
}

TEST_F(KeyboardEditorsTest, KeyCodesThroughTheCaptureTable)
{
    // X key code to Mac key code to keysym; a key without a Mac code or a code past the table changes nothing, and a
    // code whose table entry is 0 sets key 0.
    QWidget parent;
    ZVKeyMapEditor editor(properties(false, true), &parent);
    ZVKeyMapEditorKeyBox* box = editor.fromKeySelector();
    const auto text = [box] { return box->currentText().toStdString(); };
    press(box, Qt::Key_F5, kF5);
    EXPECT_EQ(text(), "F5");
    press(box, Qt::Key_unknown, 0);
    EXPECT_EQ(text(), "F5") << "no Mac key code";
    editor.keyBoxMacKeyCode(box, 128);
    EXPECT_EQ(text(), "F5") << "a code above 127 is ignored";
    uint32_t zeroCode = 0;
    // Searches the table for a 0 entry instead of fixing a code here. keysym starts at 1 so that
    // an output left unwritten is not taken for a 0 entry. The last match wins, and zeroCode
    // staying 0 stands for "not found", which the ASSERT relies on.
    for (uint32_t code = 0; code < 128; ++code) {
        uint32_t keysym = 1;
        if (keysymFromMacKeyCode(code, &keysym) == 0 && keysym == 0)
            zeroCode = code;
    }
    ASSERT_NE(zeroCode, 0u) << "the table has keys without a keysym";
    editor.keyBoxMacKeyCode(box, zeroCode);
    EXPECT_EQ(text(), "Unknown (0)");
    EXPECT_EQ(editor.mapping()->fromXKeysym(), 0);
}

TEST_F(KeyboardEditorsTest, WindowsSegmentResetAndCancel)
{
    auto stored = nMake<ZVShortcutMapping>(8, 'c', 8 | 4, 'c', true);
    QWidget parent;
    ZVKeyMapEditor editor(properties(false, true, stored.get()), &parent);
    int finished = -1;
    QObject::connect(&editor, &QDialog::finished, [&finished](int code) { finished = code; });
    editor.open();
    auto* win = child<QToolButton>(&editor, "m_toModifiersSelector.3");
    EXPECT_EQ(win->text().toStdString(), "W");
    EXPECT_FALSE(win->isChecked()) << "a stored Cmd bit is not shown as W";
    EXPECT_TRUE(child<QToolButton>(&editor, "m_toModifiersSelector.1")->isChecked());
    QTest::mouseClick(win, Qt::LeftButton);
    // The click rebuilds the bits from the segments: Ctrl gives 4 and W gives 16, so 20. The
    // stored Cmd bit has no segment here and is lost.
    EXPECT_EQ(editor.mapping()->toModifiers(), 4 | 16) << "bit 8 dropped, bit 16 set";
    press(editor.toKeySelector(), Qt::Key_Return, kReturn);
    EXPECT_EQ(stored->toModifiers(), 12) << "the caller's rule is untouched";

    // Reset returns to the stored rule for bits, key and segments alike: 20 becomes 12 again, with
    // bit 8 back although W is unchecked, and the captured Return gives way to C.
    editor.resetAction();
    EXPECT_EQ(editor.mapping()->toModifiers(), 12);
    EXPECT_EQ(editor.toKeySelector()->currentText().toStdString(), "C");
    EXPECT_FALSE(win->isChecked());
    // Picking a listed key by name.
    editor.toKeySelector()->setCurrentIndex(editor.toKeySelector()->findText("Insert"));
    // setCurrentIndex does not emit textActivated, which Qt keeps for a choice made by the user,
    // so the test emits it to reach the editor's handler. 0xFF63 is the keysym of Insert.
    emit editor.toKeySelector()->textActivated("Insert");
    EXPECT_EQ(editor.mapping()->toXKeysym(), 0xFF63);
    // Sent to the dialog and not to a key box, so this Escape is a command; inside a box the same
    // key is recorded.
    QTest::keyClick(&editor, Qt::Key_Escape);
    EXPECT_EQ(finished, 1) << "Escape on the sheet itself cancels with 1";
}

TEST_F(KeyboardEditorsTest, ResetOfANewShortcutEmptiesBothSides)
{
    QWidget parent;
    ZVKeyMapEditor editor(properties(true, true), &parent);
    press(editor.fromKeySelector(), Qt::Key_F5, kF5);
    press(editor.toKeySelector(), Qt::Key_F5, kF5);
    QTest::mouseClick(child<QToolButton>(&editor, "m_fromModifiersSelector.0"), Qt::LeftButton);
    // OK has to be enabled first, by F5 on both sides and Shift as the From modifier; otherwise
    // the disabled button after the reset would prove nothing.
    EXPECT_TRUE(child<QPushButton>(&editor, "m_okButton")->isEnabled());
    editor.resetAction();
    EXPECT_EQ(child<QLabel>(&editor, "m_fromLabel")->text().toStdString(), "From: Not set");
    EXPECT_EQ(child<QLabel>(&editor, "m_toLabel")->text().toStdString(), "To: Not set");
    EXPECT_FALSE(child<QPushButton>(&editor, "m_okButton")->isEnabled());
    EXPECT_FALSE(child<QToolButton>(&editor, "m_fromModifiersSelector.0")->isChecked());
}

TEST_F(KeyboardEditorsTest, ModifierMapEditorThroughThePane)
{
    auto mapper = nMake<ZVKeyMapper>();
    auto pane = nMake<ZVKeyboardPaneModel>(mapper);
    // Item 2 is winOMRA, whose default map sets the right Cmd, Alt and Ctrl to None; hence index 4
    // for the right Alt below.
    pane->selectItem(2);
    QWidget parent;
    auto editor = std::make_unique<ZVModMapEditor>(pane->modifierEditorProperties().get(), &parent);
    auto* leftCmd = child<QComboBox>(editor.get(), "m_leftCmdSelector");
    EXPECT_EQ(leftCmd->itemText(0).toStdString(), "Win");
    EXPECT_EQ(leftCmd->itemText(4).toStdString(), "None");
    EXPECT_EQ(child<QComboBox>(editor.get(), "m_rightAltSelector")->currentIndex(), 4);
    EXPECT_EQ(child<QLabel>(editor.get(), "m_rightShiftLabel")->text().toStdString(), "Right \u21E7 Shift:");
    child<QComboBox>(editor.get(), "m_rightShiftSelector")->setCurrentIndex(4);
    int finished = -1;
    QObject::connect(editor.get(), &QDialog::finished, [&finished](int code) { finished = code; });
    child<QPushButton>(editor.get(), "m_okButton")->click();
    EXPECT_EQ(finished, 0);
    // The sheet only supplies its finish code and the edited map; it is this call that brings them
    // into the mapper, which the next check reads.
    EXPECT_TRUE(pane->finishModifierEdit(finished, editor->mapping().get()));
    EXPECT_EQ(mapText(mapper->modifiersForProfile(NSTR("winOMRA")).get()),
        "modifier_cmd=modifier_win modifier_cmd_right=modifier_null modifier_alt_right=modifier_null "
        "modifier_ctrl_right=modifier_null modifier_shift_right=modifier_null ");
    EXPECT_EQ(mapper->modeForProfile(NSTR("winOMRA")), 0) << "the params stay";
}
