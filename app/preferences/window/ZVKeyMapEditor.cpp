/*
 * Builds two sheets of the keyboard pane, one for a single shortcut rule and one for a map of
 * modifier keys. In the shortcut sheet, modifier clicks, list choices and captured keys write to
 * one working rule, and updateControls then redraws the labels and the OK state from that rule and
 * the box texts. The loaded rule stays untouched as the source for Reset. The modifier sheet keeps
 * no working copy: its combo boxes hold the state, and the result is computed from them on
 * request.
 */
#include "app/preferences/window/ZVKeyMapEditor.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/text/NString.h"
#include "app/keycapture/ZVKeyCapture.h"
#include "app/preferences/ZVKeyboardEditorRules.h"
#include "app/preferences/ZVShortcutMapping.h"
#include "app/shell/ZVShellPlatformHelper.h"
#include "session/RFBKeymapStrings.h"
#include "session/ZVKeysyms.h"
#include "ui-platform/CvQtBridge.h"

namespace rules = ZVKeyboardEditorRules;

namespace {

// Missing properties count as false, so both editors can be built with a null dictionary.
bool boolProperty(const NDictionary* properties, const char* key)
{
    return properties != nullptr && properties->boolForKey(NString::stringWithUTF8String(key));
}

// The argument is a keysym, although the lookup is called nameForKeyCode. List items, loaded rules
// and captured keys all get their text here, which is what lets keySelectorAction find a key by
// comparing names.
QString keyName(uint32_t keysym)
{
    return QStringFromNString(RFBKeymapStrings::shared()->nameForKeyCode(keysym).get());
}

// Gives the symbol or the name of a modifier; with no platform helper the raw key, such as
// "modifier_cmd", is shown instead.
QString modifierText(const char* key, bool symbol)
{
    auto name = NString::stringWithUTF8String(key);
    NSmartPtr<ZVShellPlatformHelper> helper = ZVShellPlatformHelper::instance();
    if (helper == nullptr)
        return QString::fromUtf8(key);
    return QStringFromNString((symbol ? helper->modifierSymbolName(name) : helper->modifierName(name)).get());
}

} // namespace

ZVKeyMapEditorKeyBox::ZVKeyMapEditorKeyBox(QWidget* parent)
    : QComboBox(parent)
{
    // Being editable gives the box the line edit that the event filter needs, and lets it show a
    // key that is not in its list. NoInsert keeps the list equal to the predefined keys.
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    setMinimumContentsLength(16);
}

ZVKeyMapEditor::ZVKeyMapEditor(const NDictionary* properties, QWidget* parent)
    : ZVEditorSheet(parent, 1)
{
    setObjectName("KeyMapEditor");
    if (properties != nullptr)
        m_originalMapping = properties->objectForKeyAs<ZVShortcutMapping>(NSTR("mapping"));
    if (m_originalMapping)
        NLog(logTag(), this, kNLogDebug, "original mapping: %N", m_originalMapping->description().get());
    // The server flags must be set before the key lists and the segment buttons are built, since
    // both depend on them.
    m_isMacServer = boolProperty(properties, "isMacServer");
    m_isWinServer = boolProperty(properties, "isWinServer");
    m_fromPredefinedKeys = rules::fromPredefinedKeys();
    m_toPredefinedKeys = rules::toPredefinedKeys(m_isMacServer, m_isWinServer, boolProperty(properties, "isOMRA"));

    auto* grid = new QGridLayout(this);
    m_fromLabel = new QLabel(this);
    m_fromLabel->setObjectName("m_fromLabel");
    m_toLabel = new QLabel(this);
    m_toLabel->setObjectName("m_toLabel");
    m_fromKeySelector = new ZVKeyMapEditorKeyBox(this);
    m_fromKeySelector->setObjectName("m_fromKeySelector");
    m_toKeySelector = new ZVKeyMapEditorKeyBox(this);
    m_toKeySelector->setObjectName("m_toKeySelector");
    grid->addWidget(m_fromLabel, 0, 0, 1, 2);
    grid->addWidget(buildSegments("m_fromModifiersSelector", false, m_fromSegments), 1, 0);
    grid->addWidget(m_fromKeySelector, 1, 1);
    grid->addWidget(m_toLabel, 2, 0, 1, 2);
    grid->addWidget(buildSegments("m_toModifiersSelector", true, m_toSegments), 3, 0);
    grid->addWidget(m_toKeySelector, 3, 1);
    m_resetButton = new QPushButton(NLocalizedQString("Reset", "[Mac] KeyMap editor - button"), this);
    m_resetButton->setObjectName("m_resetButton");
    // Push buttons in a dialog are auto-default unless told otherwise; this keeps Return from
    // pressing Reset.
    m_resetButton->setAutoDefault(false);
    grid->addWidget(m_resetButton, 4, 0);
    addButtonRow(grid, 5, 2);
    connect(m_resetButton, &QPushButton::clicked, this, [this] { resetAction(); });

    // Both boxes exist before the first filter is installed, because eventFilter dereferences both
    // of them whichever one the event is for.
    for (auto [box, keys, toSide] : { std::tuple(m_fromKeySelector, &m_fromPredefinedKeys, false),
             std::tuple(m_toKeySelector, &m_toPredefinedKeys, true) }) {
        for (uint16_t key : *keys)
            box->addItem(keyName(key));
        // Adding the first item to an empty combo box selects it. Without this the box would name
        // a key while the rule still holds keysym 0.
        box->setCurrentIndex(-1);
        box->setEditText(QString());
        box->installEventFilter(this);
        // The line edit inside an editable combo box receives key events itself, so a filter on
        // the box alone would miss them.
        box->lineEdit()->installEventFilter(this);
        // textActivated comes only from a choice by the user, so setEditText calls in this class
        // do not lead back here. The side is copied into a new capture because a structured
        // binding cannot be captured directly before C++20.
        connect(box, &QComboBox::textActivated, this, [this, side = toSide] { keySelectorAction(side); });
    }

    // This has to follow the loop above, which empties the edit texts. A new rule starts with no
    // modifiers and keysym 0 on both sides.
    if (m_originalMapping)
        resetMapping();
    else
        m_mapping = nMake<ZVShortcutMapping>(0, 0, 0, 0, true);
    updateControls();
}

ZVKeyMapEditor::~ZVKeyMapEditor() = default;

// Builds the four checkable buttons of one side and appends them to the given vector in segment
// order, so that a vector index is also the segment number passed to the rules.
QWidget* ZVKeyMapEditor::buildSegments(const char* name, bool toSide, std::vector<QToolButton*>& segments)
{
    auto* control = new QWidget(this);
    control->setObjectName(name);
    auto* row = new QHBoxLayout(control);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (int segment = 0; segment < 4; ++segment) {
        auto* button = new QToolButton(control);
        button->setObjectName(QString("%1.%2").arg(name).arg(segment));
        button->setCheckable(true);
        button->setText(QString::fromUtf8(rules::segmentLabel(segment, toSide, m_isWinServer)));
        // A click on a modifier leaves the focus in the key box, so the next key pressed is still
        // captured there.
        button->setFocusPolicy(Qt::NoFocus);
        // clicked is sent after the button has toggled, so the handler reads the new state. It is
        // not sent for setChecked, which lets the reset code set buttons without triggering the
        // handler.
        connect(button, &QToolButton::clicked, this, [this, toSide] { modifierSelectorAction(toSide); });
        row->addWidget(button);
        segments.push_back(button);
    }
    return control;
}

// Hands out the working rule itself, not a copy. A later Reset of a loaded rule puts a new object
// in its place, so read it once the sheet has ended.
NSmartPtr<ZVShortcutMapping> ZVKeyMapEditor::mapping() const
{
    return m_mapping;
}

// Needs a loaded rule; callers check m_originalMapping first. The labels and the OK button are not
// refreshed here, so updateControls must follow.
void ZVKeyMapEditor::resetMapping()
{
    // Working on a copy keeps later edits out of the original, so Reset can be used any number of
    // times.
    m_mapping = m_originalMapping->copy().as<ZVShortcutMapping>();
    for (int segment = 0; segment < 4; ++segment) {
        m_fromSegments[size_t(segment)]->setChecked(
            (m_mapping->fromModifiers() & rules::segmentBit(segment, false, m_isWinServer)) != 0);
        m_toSegments[size_t(segment)]->setChecked(
            (m_mapping->toModifiers() & rules::segmentBit(segment, true, m_isWinServer)) != 0);
    }
    m_fromKeySelector->setEditText(keyName(m_mapping->fromXKeysym()));
    m_toKeySelector->setEditText(keyName(m_mapping->toXKeysym()));
}

// Run this after every change to the working rule or the box texts; nothing else here refreshes
// the labels and the OK button.
void ZVKeyMapEditor::updateControls()
{
    const auto sideText = [](ZVKeyMapEditorKeyBox* box, uint16_t modifiers, uint16_t keysym) {
        // The box text decides whether a side counts as set, not the keysym. With modifiers chosen
        // but an empty key box the label still reads "Not set".
        if (box->currentText().isEmpty())
            return NLocalizedQString("Not set", "KeyMap editor - shortcut string");
        NSmartPtr<NString> text = ZVShellPlatformHelper::shortcutText(modifiers, keysym, true);
        return text ? QStringFromNString(text.get()) : QStringLiteral("???");
    };
    const QString format = NLocalizedQString("From: %@", "KeyMap editor - label; shortcut string");
    m_fromLabel->setText(QString(format).replace(
        "%@", sideText(m_fromKeySelector, m_mapping->fromModifiers(), m_mapping->fromXKeysym())));
    m_toLabel->setText(NLocalizedQString("To: %@", "KeyMap editor - label; shortcut string")
                           .replace("%@", sideText(m_toKeySelector, m_mapping->toModifiers(), m_mapping->toXKeysym())));
    // Only the modifiers of the From side take part in this decision; those of the To side are not
    // passed.
    m_okButton->setEnabled(rules::isOKEnabled(!m_fromKeySelector->currentText().isEmpty(),
        !m_toKeySelector->currentText().isEmpty(), m_mapping->fromModifiers()));
}

// Rebuilds the whole modifier mask of one side from its four buttons rather than flipping one bit.
// Side and server type must match those used for the labels in buildSegments and the bits in
// resetMapping, or a button would stand for another modifier.
void ZVKeyMapEditor::modifierSelectorAction(bool toSide)
{
    const auto& segments = toSide ? m_toSegments : m_fromSegments;
    bool selected[4];
    for (int segment = 0; segment < 4; ++segment)
        selected[segment] = segments[size_t(segment)]->isChecked();
    const uint16_t modifiers = rules::modifiersFromSegments(selected, toSide, m_isWinServer);
    if (toSide)
        m_mapping->setToModifiers(modifiers);
    else
        m_mapping->setFromModifiers(modifiers);
    updateControls();
}

void ZVKeyMapEditor::keySelectorAction(bool toSide)
{
    ZVKeyMapEditorKeyBox* box = toSide ? m_toKeySelector : m_fromKeySelector;
    // Finds the keysym by its shown name. If two keys share a name the first in the list wins; if
    // none matches, the rule stays as it was.
    for (uint16_t key : toSide ? m_toPredefinedKeys : m_fromPredefinedKeys) {
        if (keyName(key) != box->currentText())
            continue;
        if (toSide)
            m_mapping->setToXKeysym(key);
        else
            m_mapping->setFromXKeysym(key);
        updateControls();
        return;
    }
}

// Handles key events of the two boxes and their line edits, and leaves other objects and other
// event types to the base class.
bool ZVKeyMapEditor::eventFilter(QObject* watched, QEvent* event)
{
    ZVKeyMapEditorKeyBox* box = nullptr;
    for (ZVKeyMapEditorKeyBox* each : { m_fromKeySelector, m_toKeySelector }) {
        if (watched == each || watched == each->lineEdit())
            box = each;
    }
    if (box == nullptr)
        return ZVEditorSheet::eventFilter(watched, event);
    if (event->type() == QEvent::ShortcutOverride) {
        // The key is the box's: no shortcut, default button or Escape of the sheet gets it.
        event->accept();
        // An accepted ShortcutOverride makes Qt deliver the key as an ordinary KeyPress, which the
        // next branch captures.
        return true;
    }
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        keyBoxKeyDown(box, key->nativeScanCode());
        // Consuming the press keeps the line edit from typing the character; the box shows the
        // key's name instead.
        return true;
    }
    return ZVEditorSheet::eventFilter(watched, event);
}

void ZVKeyMapEditor::keyBoxKeyDown(ZVKeyMapEditorKeyBox* box, uint32_t xKeyCode)
{
    const int32_t code = ZVKeyCapture::macKeyCodeFromXKeyCode(xKeyCode);
    // A key with no Mac key code counts as the first code past the table.
    keyBoxMacKeyCode(box, code < 0 ? 128 : uint32_t(code));
}

void ZVKeyMapEditor::keyBoxMacKeyCode(ZVKeyMapEditorKeyBox* box, uint32_t macKeyCode)
{
    uint32_t keysym = 0;
    // The range is tested first, so the lookup sees only codes 0 to 127.
    if (macKeyCode > 127 || keysymFromMacKeyCode(macKeyCode, &keysym) < 0) {
        NLog(logTag(), this, kNLogWarn, "bad keyCode: %d.", int(macKeyCode));
        return;
    }
    if (box == m_fromKeySelector)
        m_mapping->setFromXKeysym(uint16_t(keysym));
    else if (box == m_toKeySelector)
        m_mapping->setToXKeysym(uint16_t(keysym));
    else
        return;
    // The rule is written before the text and the labels, because updateControls reads both.
    box->setEditText(keyName(keysym));
    updateControls();
}

void ZVKeyMapEditor::okAction()
{
    NLogAction(logTag(), this, "ok.");
    done(0);
}

void ZVKeyMapEditor::resetAction()
{
    NLogAction(logTag(), this, "reset.");
    if (m_originalMapping) {
        resetMapping();
    } else {
        // A new rule has no original to copy, so the working rule is cleared in place. The buttons
        // and boxes must be cleared separately, since changing them from code does not update the
        // rule.
        m_mapping->setFromModifiers(0);
        m_mapping->setToModifiers(0);
        m_mapping->setFromXKeysym(0);
        m_mapping->setToXKeysym(0);
        for (QToolButton* segment : m_fromSegments)
            segment->setChecked(false);
        for (QToolButton* segment : m_toSegments)
            segment->setChecked(false);
        m_fromKeySelector->setEditText(QString());
        m_toKeySelector->setEditText(QString());
    }
    updateControls();
}

ZVModMapEditor::ZVModMapEditor(const NDictionary* properties, QWidget* parent)
    : ZVEditorSheet(parent, 1)
{
    setObjectName("ModMapEditor");
    if (properties != nullptr)
        m_originalMapping = properties->objectForKeyAs<NDictionary>(NSTR("mapping"));
    // With no map given an empty one is used, so the selection rules always receive a dictionary.
    if (!m_originalMapping)
        m_originalMapping = NMutableDictionary::dictionary();
    const bool mac = boolProperty(properties, "isMacServer");
    const bool win = boolProperty(properties, "isWinServer");
    m_items = rules::modifierItems(mac, win);

    auto* grid = new QGridLayout(this);
    auto* hint
        = new QLabel(NLocalizedQString("Map the modifiers from the local Mac to the remote computer. If you want "
                                       "to keep a modifier (and all modifier associated shortcuts) on the Mac, "
                                       "set the mapping to \u201CNone\u201D. For example, you might want to map "
                                       "the left \u2318 to the remote \u2318 or Win key, but keep the right "
                                       "\u2318 on the Mac for using Mac shortcuts, like \u2318Tab.",
                         "[Mac] ModMap editor - hint"),
            this);
    hint->setObjectName("m_hint");
    hint->setWordWrap(true);
    grid->addWidget(hint, 0, 0, 1, 4);
    constexpr const char* kSides[] = { "left", "right" };
    constexpr const char* kKeys[] = { "Cmd", "Alt", "Ctrl", "Shift" };
    constexpr const char* kModifierKeys[] = { "modifier_cmd", "modifier_alt", "modifier_ctrl", "modifier_shift" };
    m_selectors.resize(rules::kModifierRowCount);
    for (int row = 0; row < rules::kModifierRowCount; ++row) {
        // Rows run left then right for each key. Row 5 gives key 2 and side 1, the right Ctrl: its
        // label goes to grid row 3, column 2, and its selector to column 3.
        const int key = row / 2;
        const int side = row % 2;
        const QString format = side == 0 ? NLocalizedQString("Left %@:", "[Mac] ModMap editor - label; modifier")
                                         : NLocalizedQString("Right %@:", "[Mac] ModMap editor - label; modifier");
        auto* label = new QLabel(QString(format).replace("%@", modifierText(kModifierKeys[key], true)), this);
        label->setObjectName(QString("m_%1%2Label").arg(kSides[side], kKeys[key]));
        auto* selector = new QComboBox(this);
        selector->setObjectName(QString("m_%1%2Selector").arg(kSides[side], kKeys[key]));
        for (const char* item : m_items) {
            // The comparison goes through string_view because comparing two const char pointers
            // would compare addresses, not text.
            const QString name = std::string_view(item) == "modifier_null"
                ? NLocalizedQString("None", "[Mac] ModMap editor - selector")
                : modifierText(item, std::string_view(item) != "modifier_win");
            // Items are added in the order of m_items, so a combo box index is also an index into
            // that list; updateControls and mapping() rely on this.
            selector->addItem(name);
        }
        grid->addWidget(label, 1 + key, side * 2);
        grid->addWidget(selector, 1 + key, side * 2 + 1);
        m_selectors[size_t(row)] = selector;
    }
    addButtonRow(grid, 5, 4);
    updateControls();
}

ZVModMapEditor::~ZVModMapEditor() = default;

// Shows the loaded map in the boxes. The rules must return at least one index per selector, in row
// order.
void ZVModMapEditor::updateControls()
{
    const std::vector<int> selected = rules::selectionForMap(m_items, m_originalMapping.get());
    for (size_t row = 0; row < m_selectors.size(); ++row)
        m_selectors[row]->setCurrentIndex(selected[row]);
}

// Computes a new map from the current choices at each call, so the loaded map is never changed.
NSmartPtr<NMutableDictionary> ZVModMapEditor::mapping() const
{
    std::vector<int> selected;
    for (QComboBox* selector : m_selectors)
        selected.push_back(selector->currentIndex());
    return rules::mapForSelection(m_items, selected);
}

void ZVModMapEditor::okAction()
{
    NLogAction(logTag(), this, "ok.");
    done(0);
}
