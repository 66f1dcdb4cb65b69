/*
 * Builds the keyboard preferences pane and keeps its widgets in step with a ZVKeyboardPaneModel,
 * which holds the selected profile and its rules. A user action calls the model first; showModel()
 * or reloadTable() then draws the widgets again from it. Table row N stands for the model's row N,
 * so the table is refilled after an edit, a removal or a reset. The m_changing flag is set around
 * the calls that save, so a settings notification that comes back meanwhile does not redraw the
 * pane under its own handler. The two editor sheets open without blocking and pass their result to
 * the model when they finish.
 */
#include "app/preferences/window/ZVAppSettingsKeyboardPane.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/text/NString.h"
#include "app/preferences/ZVKeyMapper.h"
#include "app/preferences/ZVKeyboardPaneModel.h"
#include "app/preferences/ZVShortcutMapping.h"
#include "app/preferences/window/ZVKeyMapEditor.h"
#include "app/shell/ZVShellPlatformHelper.h"
#include "ui-platform/CvQtBridge.h"

namespace {

constexpr const char* kTag = "AppSettingsKbd";

QString sideText(uint16_t modifiers, uint16_t keysym, bool words)
{
    NSmartPtr<NString> text = ZVShellPlatformHelper::shortcutText(modifiers, keysym, words);
    return text ? QStringFromNString(text.get()) : QStringLiteral("???");
}

} // namespace

// Creates the widgets, then connects them, and calls showModel() last, because that call touches
// the profile pop-up, the mode buttons, the hint, the table and the add/remove buttons, which must
// all exist by then.
ZVAppSettingsKeyboardPane::ZVAppSettingsKeyboardPane(ZVKeyMapper* mapper, QWidget* parent)
    : QWidget(parent)
    , m_model(nMake<ZVKeyboardPaneModel>(mapper))
{
    setObjectName("m_keyboardPaneView");
    auto* layout = new QVBoxLayout(this);
    m_keyboardProfileSelector = new QComboBox(this);
    m_keyboardProfileSelector->setObjectName("m_keyboardProfileSelector");
    // Pop-up indexes are the model's item numbers: selectItem() takes the index as it comes, and
    // selectedItem() is set back without a lookup.
    for (int32_t index = 0; index < ZVKeyboardPaneModel::kProfileCount; ++index)
        m_keyboardProfileSelector->addItem(QStringFromNString(ZVKeyboardPaneModel::profileItemText(index).get()));
    layout->addWidget(m_keyboardProfileSelector, 0, Qt::AlignHCenter);

    m_keyboardProfileBox = new QFrame(this);
    m_keyboardProfileBox->setObjectName("m_keyboardProfileBox");
    static_cast<QFrame*>(m_keyboardProfileBox)->setFrameShape(QFrame::StyledPanel);
    layout->addWidget(m_keyboardProfileBox);
    auto* grid = new QGridLayout(m_keyboardProfileBox);

    m_keyboardModeLabel = new QLabel(NLocalizedQString("Input mode:", "[Mac] App Settings - label"), this);
    m_keyboardModeLabel->setObjectName("m_keyboardModeLabel");
    grid->addWidget(m_keyboardModeLabel, 0, 0, Qt::AlignTop);
    m_modeGroup = new QButtonGroup(this);
    const std::pair<const char*, const char*> modes[] = { { "m_keyboardModeSmart", "Smart keyboard" },
        { "m_keyboardModeKeysym", "Raw keys" }, { "m_keyboardModeRaw", "Raw keys with all shortcuts" } };
    auto* radios = new QVBoxLayout;
    for (int mode = 0; mode < 3; ++mode) {
        auto* button
            = new QRadioButton(NLocalizedQString(modes[mode].second, "[Mac] App Settings - radio button"), this);
        button->setObjectName(modes[mode].first);
        // The button's id is the mode number, so idClicked can hand it straight to chooseMode().
        // It is also the index into m_modeButtons.
        m_modeGroup->addButton(button, mode);
        radios->addWidget(button);
        m_modeButtons[mode] = button;
    }
    grid->addLayout(radios, 0, 1);
    m_keyboardModeHint = new QLabel(this);
    m_keyboardModeHint->setObjectName("m_keyboardModeHint");
    m_keyboardModeHint->setWordWrap(true);
    m_keyboardModeHint->setMinimumWidth(420);
    grid->addWidget(m_keyboardModeHint, 1, 0, 1, 2);

    m_modMappingButton = new QPushButton(NLocalizedQString("Modifier mappings", "[Mac] App Settings - button"), this);
    m_modMappingButton->setObjectName("m_modMappingButton");
    grid->addWidget(m_modMappingButton, 2, 1, Qt::AlignRight);

    m_tableModel = new QStandardItemModel(0, 3, this);
    m_tableModel->setHorizontalHeaderLabels({ NLocalizedQString("On", "[Mac] App Settings - table column header"),
        NLocalizedQString("Local", "[Mac] App Settings - table column header {shortcut on client side}"),
        NLocalizedQString("Remote", "[Mac] App Settings - table column header {shortcut on server side}") });
    m_keyMapTableView = new QTableView(this);
    m_keyMapTableView->setObjectName("m_keyMapTableView");
    m_keyMapTableView->setModel(m_tableModel);
    m_keyMapTableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_keyMapTableView->setSelectionMode(QAbstractItemView::SingleSelection);
    // Stops text editing in the cells. The check boxes in the first column still work, since they
    // depend on the item being checkable and not on an edit trigger.
    m_keyMapTableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_keyMapTableView->verticalHeader()->hide();
    m_keyMapTableView->horizontalHeader()->setStretchLastSection(true);
    m_keyMapTableView->setColumnWidth(0, 40);
    m_keyMapTableView->setColumnWidth(1, 180);
    m_keyMapTableView->setMinimumHeight(200);
    // Both objects need the filter: key presses reach the table view itself, while mouse events go
    // to its viewport.
    m_keyMapTableView->installEventFilter(this);
    m_keyMapTableView->viewport()->installEventFilter(this);
    grid->addWidget(m_keyMapTableView, 3, 0, 1, 2);

    auto* buttons = new QHBoxLayout;
    auto* addRemove = new QWidget(this);
    addRemove->setObjectName("m_keyMapAddRemoveControl");
    auto* segments = new QHBoxLayout(addRemove);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    m_addButton = new QToolButton(addRemove);
    m_addButton->setObjectName("m_keyMapAddRemoveControl.0");
    m_addButton->setText("+");
    m_removeButton = new QToolButton(addRemove);
    m_removeButton->setObjectName("m_keyMapAddRemoveControl.1");
    m_removeButton->setText(QString::fromUtf8("\u2212"));
    segments->addWidget(m_addButton);
    segments->addWidget(m_removeButton);
    buttons->addWidget(addRemove);
    buttons->addStretch();
    m_resetMappingsButton
        = new QPushButton(NLocalizedQString("Reset to defaults", "[Mac] App Settings - button"), this);
    m_resetMappingsButton->setObjectName("m_resetMappingsButton");
    buttons->addWidget(m_resetMappingsButton);
    grid->addLayout(buttons, 4, 0, 1, 2);

    // activated is sent for a user's choice only. With currentIndexChanged, the setCurrentIndex()
    // in showModel() would call back into the model.
    connect(m_keyboardProfileSelector, &QComboBox::activated, this, [this](int index) {
        m_model->selectItem(index);
        showModel();
    });
    // The flag holds back updateMappingProfile() while the mode is saved, so the hint has to be
    // refreshed here by hand.
    connect(m_modeGroup, &QButtonGroup::idClicked, this, [this](int mode) {
        m_changing = true;
        m_model->chooseMode(mode);
        m_changing = false;
        m_keyboardModeHint->setText(QStringFromNString(m_model->hint().get()));
    });
    connect(m_modMappingButton, &QPushButton::clicked, this, [this] { modMappingsAction(); });
    connect(m_resetMappingsButton, &QPushButton::clicked, this, [this] { resetMappingsAction(); });
    // Segment 0 is "+", which opens the editor with index -1 for a new shortcut; segment 1 removes
    // the selected row. Each connection keeps its own copy of this local lambda.
    const auto addRemoveAction = [this](int segment) {
        NLogAction(kTag, this, "mapping: add/remove: %d.", segment);
        if (segment == 0)
            editKeyMappingAtIndex(-1);
        else
            removeSelectedKeyMapping();
    };
    connect(m_addButton, &QToolButton::clicked, this, [addRemoveAction] { addRemoveAction(0); });
    connect(m_removeButton, &QToolButton::clicked, this, [addRemoveAction] { addRemoveAction(1); });
    connect(m_tableModel, &QStandardItemModel::itemChanged, this, [this](QStandardItem* item) {
        if (m_changing || item->column() != 0)
            return;
        // Only the "On" column changes: the rule flips and is saved; the check box already shows it.
        m_changing = true;
        // The flag matters here: a reload during the save would empty the table and delete the
        // item whose change signal is still being handled.
        m_model->toggleRow(uint64_t(item->row()));
        m_changing = false;
    });
    // The selection model exists only since setModel() above. Giving the view another model would
    // replace it and lose this connection.
    connect(m_keyMapTableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
        [this] { updateAddRemove(); });
    showModel();
}

ZVAppSettingsKeyboardPane::~ZVAppSettingsKeyboardPane() = default;

// The pane is redrawn even when it is not the current one, so it is already right when the user
// switches to it.
void ZVAppSettingsKeyboardPane::setupWithMappingProfile(const NString* profile, bool isCurrentPane)
{
    m_model->setupWithMappingProfile(profile, isCurrentPane);
    showModel();
}

void ZVAppSettingsKeyboardPane::activatePane()
{
    m_model->activatePane();
    showModel();
}

// Called by the window for each settings notification, including those caused by this pane's own
// saves; the flag filters out the latter, whose handlers update the widgets themselves.
void ZVAppSettingsKeyboardPane::updateMappingProfile()
{
    if (m_changing)
        return;
    m_model->updateMappingProfile();
    showModel();
}

// Drawing never writes back: setCurrentIndex() and setChecked() do not send the activated and
// idClicked signals that the pane listens to. A checked mode outside 0 to 2 leaves the radio
// buttons as they are.
void ZVAppSettingsKeyboardPane::showModel()
{
    m_keyboardProfileSelector->setCurrentIndex(m_model->selectedItem());
    for (int mode = 0; mode < 3; ++mode)
        m_modeButtons[mode]->setEnabled(m_model->isModeEnabled(mode));
    const int32_t checked = m_model->checkedMode();
    if (checked >= 0 && checked < 3)
        m_modeButtons[checked]->setChecked(true);
    m_keyboardModeHint->setText(QStringFromNString(m_model->hint().get()));
    reloadTable();
}

// Refills the table from the model. The old flag value is put back instead of false, so a caller
// that has already set it keeps its protection. The selection is lost, hence the update of the
// remove button at the end.
void ZVAppSettingsKeyboardPane::reloadTable()
{
    const bool wasChanging = m_changing;
    m_changing = true;
    m_tableModel->setRowCount(0);
    // Mac profiles show the remote side with symbols, the others with words.
    const bool remoteWords = m_model->profileIndex() > 1;
    // Rows must stay in the model's order, because table row numbers go unchanged to toggleRow(),
    // removeRow() and the shortcut editor.
    for (uint64_t row = 0; row < m_model->rowCount(); ++row) {
        NSmartPtr<ZVShortcutMapping> rule = m_model->mappingAtRow(row);
        auto* on = new QStandardItem;
        on->setCheckable(true);
        on->setCheckState(rule->isEnabled() ? Qt::Checked : Qt::Unchecked);
        auto* local = new QStandardItem(sideText(rule->fromModifiers(), rule->fromXKeysym(), false));
        auto* remote = new QStandardItem(sideText(rule->toModifiers(), rule->toXKeysym(), remoteWords));
        local->setEditable(false);
        remote->setEditable(false);
        m_tableModel->appendRow({ on, local, remote });
    }
    m_keyMapTableView->clearSelection();
    m_changing = wasChanging;
    updateAddRemove();
}

void ZVAppSettingsKeyboardPane::updateAddRemove()
{
    m_addButton->setEnabled(true);
    m_removeButton->setEnabled(m_keyMapTableView->selectionModel()->hasSelection());
}

// Opens the sheet for the rule in that row, or for a new one when index is -1. Only one of the two
// editor sheets may be open, so the call does nothing while either exists. It returns at once; the
// result arrives in the finished handler.
void ZVAppSettingsKeyboardPane::editKeyMappingAtIndex(int64_t index)
{
    if (m_keyMapEditor || m_modMapEditor)
        return;
    NSmartPtr<NMutableDictionary> properties = m_model->shortcutEditorProperties(index);
    auto* editor = new ZVKeyMapEditor(properties.get(), window());
    m_keyMapEditor = editor;
    // Runs however the sheet was closed; the model gets the code and decides what to do with the
    // mapping.
    connect(editor, &QDialog::finished, this, [this, editor, index](int code) {
        m_changing = true;
        m_model->finishShortcutEdit(index, code, editor->mapping().get());
        m_changing = false;
        reloadTable();
        // The editor is still sending its signal, so it can only be deleted later. The pointer is
        // cleared now, which lets a new sheet open before that deletion happens.
        editor->deleteLater();
        m_keyMapEditor = nullptr;
    });
    editor->open();
}

void ZVAppSettingsKeyboardPane::modMappingsAction()
{
    if (m_keyMapEditor || m_modMapEditor)
        return;
    NLogAction(kTag, this, "edit modifier mappings.");
    NSmartPtr<NMutableDictionary> properties = m_model->modifierEditorProperties();
    auto* editor = new ZVModMapEditor(properties.get(), window());
    m_modMapEditor = editor;
    connect(editor, &QDialog::finished, this, [this, editor](int code) {
        m_changing = true;
        m_model->finishModifierEdit(code, editor->mapping().get());
        m_changing = false;
        editor->deleteLater();
        m_modMapEditor = nullptr;
    });
    editor->open();
}

// Resets the whole selected profile without asking, then redraws everything, since the save's own
// notification was held back.
void ZVAppSettingsKeyboardPane::resetMappingsAction()
{
    m_changing = true;
    m_model->resetProfile();
    m_changing = false;
    showModel();
}

// Serves the "-" button and the Delete key. The key also works with nothing selected, which is why
// an empty selection returns quietly. The table allows a single selection, so the first row is the
// only one.
void ZVAppSettingsKeyboardPane::removeSelectedKeyMapping()
{
    const QModelIndexList selected = m_keyMapTableView->selectionModel()->selectedRows();
    if (selected.isEmpty())
        return;
    m_changing = true;
    m_model->removeRow(selected.first().row());
    m_changing = false;
    reloadTable();
}

bool ZVAppSettingsKeyboardPane::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_keyMapTableView->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        // Below the last row there is no row: a new shortcut.
        const QPoint position = static_cast<QMouseEvent*>(event)->position().toPoint();
        // For a point without a row, indexAt() gives an invalid index whose row() is -1, the very
        // value that asks for a new shortcut. The position is in viewport coordinates, as
        // indexAt() expects.
        editKeyMappingAtIndex(m_keyMapTableView->indexAt(position).row());
        return true;
    }
    if (watched == m_keyMapTableView && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // The key marked "delete" on Mac keyboards arrives as Backspace, so both keys remove the
        // row.
        if (key == Qt::Key_Delete || key == Qt::Key_Backspace) {
            removeSelectedKeyMapping();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
