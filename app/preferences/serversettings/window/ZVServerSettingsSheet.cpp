#include "app/preferences/serversettings/window/ZVServerSettingsSheet.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QStringListModel>
#include <QStyle>
#include <QThread>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "CvShared/core/NClassFactory.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/core/NSelector.h"
#include "CvShared/io/NFileManager.h"
#include "CvShared/platform/NOpenSavePanel.h"
#include "CvShared/platform/NSystemDirectories.h"
#include "CvShared/text/NLocalization.h"
#include "CvShared/threads/NNotificationCenter.h"
#include "app/preferences/serversettings/ZVServerSettingsController.h"
#include "app/preferences/serversettings/ZVServerSettingsEdits.h"
#include "app/preferences/serversettings/window/ZVErrorIndicationViews.h"
#include "settings/ZVKeyStrings.h"

namespace edits = ZVServerSettingsEdits;

namespace {

constexpr const char* kTag = "SrvSettingsSheet";
constexpr const char* kItemIndex = "itemIndex";
constexpr int kHintWidth = 276;

QString qt(const NString* text)
{
    if (text == nullptr)
        return QString();
    const std::u16string_view units = text->view();
    return QString(reinterpret_cast<const QChar*>(units.data()), qsizetype(units.size()));
}

NSmartPtr<NString> ns(const QString& text)
{
    return NString::stringWithCharacters(reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size()));
}

bool sameText(const NString* a, const NString* b)
{
    return a != nullptr && b != nullptr && a->isEqual(b);
}

int64_t itemIndexOf(const QObject* control)
{
    const QVariant value = control ? control->property(kItemIndex) : QVariant();
    return value.isValid() ? value.toLongLong() : -1;
}

QIcon standardIconForID(const std::string& id)
{
    QStyle* style = QApplication::style();
    if (id == "computer")
        return style->standardIcon(QStyle::SP_ComputerIcon);
    if (id == "authentication")
        return style->standardIcon(QStyle::SP_DialogYesButton);
    if (id == "settings" || id == "performance")
        return style->standardIcon(QStyle::SP_FileDialogDetailedView);
    if (id == "startup")
        return style->standardIcon(QStyle::SP_MediaPlay);
    if (id == "ssh" || id == "rdg")
        return style->standardIcon(QStyle::SP_DriveNetIcon);
    return QApplication::windowIcon().isNull() ? style->standardIcon(QStyle::SP_DesktopIcon)
                                               : QApplication::windowIcon();
}

} // namespace

// Decoding the style's images is the slow part of a page build: each is made once per sheet.
QPixmap ZVServerSettingsSheet::errorSign()
{
    if (m_errorSign.isNull())
        m_errorSign = QApplication::style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(16, 16);
    return m_errorSign;
}

QIcon ZVServerSettingsSheet::iconForID(const NString* iconId)
{
    const std::string id = iconId ? iconId->stdString() : std::string();
    auto found = m_icons.find(id);
    if (found == m_icons.end())
        found = m_icons.emplace(id, standardIconForID(id)).first;
    return found->second;
}

QPixmap ZVServerSettingsSheet::hintImage(const NString* iconId)
{
    const std::string id = iconId ? iconId->stdString() : std::string();
    auto found = m_hintImages.find(id);
    if (found == m_hintImages.end())
        found = m_hintImages.emplace(id, iconForID(iconId).pixmap(32, 32)).first;
    return found->second;
}

namespace {

// The categories field: "," types the separator. In the field itself, since the completer's pop-up hands keys
// straight to the field's event handler, past any event filter.
class CategoriesField final : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->text() == ",") {
            insert(QString(QChar(ZVServerSettingsEdits::kCategorySeparator)));
            event->accept();
            return;
        }
        QLineEdit::keyPressEvent(event);
    }
};

// Light colours of the section list and the page.
const QColor kBackground(233, 233, 233);
const QColor kGroupBackground(222, 222, 222);
const QColor kSelection(17, 108, 214);
const QColor kItemTitle(80, 80, 80);

} // namespace

// Hands "tunnelListChanged" to the sheet on its own thread.
class ZVServerSettingsSheet::Relay {
public:
    explicit Relay(ZVServerSettingsSheet* sheet)
        : m_sheet(sheet)
    {
        NNotificationCenter::defaultCenter()->addObserver(
            NSelectorMake(this, &Relay::onNotification), NSTR("tunnelListChanged"), nullptr);
    }
    ~Relay() { NNotificationCenter::defaultCenter()->removeObserver(this, nullptr, nullptr); }

    void onNotification(NNotification*)
    {
        QPointer<ZVServerSettingsSheet> sheet(m_sheet);
        if (QThread::currentThread() == m_sheet->thread())
            m_sheet->tunnelListChanged();
        else
            QMetaObject::invokeMethod(
                m_sheet,
                [sheet] {
                    if (sheet)
                        sheet->tunnelListChanged();
                },
                Qt::QueuedConnection);
    }

private:
    ZVServerSettingsSheet* m_sheet;
};

ZVServerSettingsSheet::ZVServerSettingsSheet(ZVCommonSettings* settings, bool isNew, NObject* activeConnection,
    ZVServerSettingsServices* services, QWidget* parent)
    : QDialog(parent)
    , m_settings(settings)
    , m_activeConnection(activeConnection)
    , m_services(services)
{
    setObjectName("serverSettingsSheet");
    setWindowModality(Qt::WindowModal);
    setWindowTitle(qt(NLocalizedString("Server Settings", "[Mac] Server Settings - window title")));

    m_leftView = new QTreeWidget(this);
    m_leftView->setObjectName("sections");
    m_leftView->setHeaderHidden(true);
    m_leftView->setIndentation(0);
    m_leftView->setRootIsDecorated(false);
    m_leftView->setItemsExpandable(false);
    m_leftView->setExpandsOnDoubleClick(false);
    m_leftView->setFocusPolicy(Qt::NoFocus);
    m_leftView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_leftView->setFixedWidth(171);
    m_leftView->setFrameShape(QFrame::NoFrame);
    m_leftView->setIconSize(QSize(12, 12));
    connect(m_leftView, &QTreeWidget::itemSelectionChanged, this, [this] {
        const QList<QTreeWidgetItem*> selected = m_leftView->selectedItems();
        const int row = selected.isEmpty() ? -1 : selected.first()->data(0, Qt::UserRole).toInt();
        NLog(kTag, nullptr, kNLogDebug, "selected section changed: %d.", int32_t(row));
        if (row >= 0)
            showRow(row);
    });

    m_pageHost = new QWidget(this);
    m_pageHostLayout = new QVBoxLayout(m_pageHost);
    m_pageHostLayout->setContentsMargins(0, 0, 0, 0);

    m_saveButton = new QPushButton(qt(NLocalizedString("Save", "[Mac] Server Settings - button")), this);
    m_saveButton->setObjectName("save");
    m_cancelButton = new QPushButton(qt(NLocalizedString("Cancel", "")), this);
    m_cancelButton->setObjectName("cancel");
    for (QPushButton* button : { m_saveButton, m_cancelButton }) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    const int buttonWidth = std::max(m_saveButton->sizeHint().width(), m_cancelButton->sizeHint().width());
    m_saveButton->setFixedWidth(buttonWidth);
    m_cancelButton->setFixedWidth(buttonWidth);
    connect(m_saveButton, &QPushButton::clicked, this, [this] {
        NLogAction(kTag, nullptr, "save.");
        save();
    });
    connect(m_cancelButton, &QPushButton::clicked, this, [this] {
        NLogAction(kTag, nullptr, "cancel.");
        cancel();
    });

    auto* separator = new QFrame(this);
    separator->setFrameShape(QFrame::VLine);
    auto* bottomSeparator = new QFrame(this);
    bottomSeparator->setFrameShape(QFrame::HLine);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 12, 12);
    buttons->setSpacing(8);
    buttons->addStretch(1);
    buttons->addWidget(m_saveButton);
    buttons->addWidget(m_cancelButton);
    auto* right = new QVBoxLayout;
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(0);
    right->addWidget(m_pageHost, 1);
    right->addWidget(bottomSeparator);
    right->addSpacing(8);
    right->addLayout(buttons);
    auto* top = new QHBoxLayout(this);
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(0);
    top->addWidget(m_leftView);
    top->addWidget(separator);
    top->addLayout(right, 1);
    setMinimumSize(171 + 560, 360);

    m_relay = new Relay(this);
    restyle();
    reloadModel();
    selectRow(int(m_form.firstSelectableRow()));
    if (isNew)
        focusControlWithItemID(NSTR("name"), nullptr);
}

ZVServerSettingsSheet::~ZVServerSettingsSheet()
{
    NLog(kTag, nullptr, kNLogDebug, "destructor {%p}.", static_cast<const void*>(this));
    delete m_relay;
}

void ZVServerSettingsSheet::restyle()
{
    // Setting a style sheet re-polishes the list: only when the appearance changed.
    const int dark = ZVIsDarkTheme() ? 1 : 0;
    if (dark == m_styledDark) {
        paintGroupRows();
        return;
    }
    m_styledDark = dark;
    if (dark) {
        m_leftView->setStyleSheet(QString());
        setPalette(QPalette());
    } else {
        QPalette light = palette();
        light.setColor(QPalette::Window, kBackground);
        setPalette(light);
        m_leftView->setStyleSheet(QString("QTreeWidget { background: %1; } QTreeWidget::item { color: %2; } "
                                          "QTreeWidget::item:selected { background: %3; color: white; }")
                                      .arg(kBackground.name(), kItemTitle.name(), kSelection.name()));
    }
    paintGroupRows();
}

void ZVServerSettingsSheet::paintGroupRows()
{
    for (int i = 0; i < m_leftView->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = m_leftView->topLevelItem(i);
        const auto paint = [](QTreeWidgetItem* each) {
            if (!(each->flags() & Qt::ItemIsSelectable))
                each->setBackground(0, ZVIsDarkTheme() ? QBrush() : QBrush(kGroupBackground));
        };
        paint(item);
        for (int j = 0; j < item->childCount(); ++j)
            paint(item->child(j));
    }
}

void ZVServerSettingsSheet::reloadModel()
{
    m_viewsWithWarningIndicator.clear();
    m_form.reload(m_settings);
    m_pageStale = true;
    fillSectionList();
}

void ZVServerSettingsSheet::fillSectionList()
{
    const auto& rows = m_form.rows();
    // Most reloads keep the sections as they were: the list's items (which hold only row numbers) then stay.
    QStringList signature;
    for (const auto& each : rows) {
        signature << QString("%1/%2/%3/%4/%5")
                         .arg(each.level0)
                         .arg(each.level1)
                         .arg(each.group)
                         .arg(qt(each.header->stringForKey(NSTR("value"))),
                             qt(each.header->stringForKey(NSTR("sectionIconID"))));
    }
    if (signature == m_sectionSignature && m_leftView->topLevelItemCount() > 0)
        return;
    m_sectionSignature = signature;
    QSignalBlocker blocker(m_leftView);
    m_leftView->clear();
    QTreeWidgetItem* parent = nullptr;
    for (size_t row = 0; row < rows.size(); ++row) {
        const auto& each = rows[row];
        auto* item = new QTreeWidgetItem;
        item->setData(0, Qt::UserRole, int(row));
        QFont font = item->font(0);
        if (each.group) {
            item->setFlags(Qt::ItemIsEnabled);
            font.setPointSize(9);
            item->setText(0, qt(each.header->stringForKey(NSTR("value"))).toUpper());
            item->setSizeHint(0, QSize(171, 18));
        } else {
            font.setPointSize(11);
            item->setText(0, qt(each.header->stringForKey(NSTR("value"))));
            item->setIcon(0, iconForID(each.header->stringForKey(NSTR("sectionIconID"))));
            item->setSizeHint(0, QSize(171, 22));
        }
        item->setFont(0, font);
        if (each.level1 < 0) {
            m_leftView->addTopLevelItem(item);
            parent = item;
        } else if (parent != nullptr) {
            parent->addChild(item);
        } else {
            delete item;
        }
    }
    m_leftView->expandAll();
    paintGroupRows();
}

void ZVServerSettingsSheet::selectRow(int row)
{
    QTreeWidgetItemIterator it(m_leftView);
    for (; *it; ++it) {
        if ((*it)->data(0, Qt::UserRole).toInt() != row)
            continue;
        if ((*it)->isSelected()) {
            // The selection does not change: rebuild the page all the same when the records were reloaded.
            if (m_pageStale)
                showRow(row);
        } else {
            m_leftView->setCurrentItem(*it);
            (*it)->setSelected(true);
        }
        return;
    }
}

void ZVServerSettingsSheet::showRow(int row)
{
    const auto& rows = m_form.rows();
    if (row < 0 || size_t(row) >= rows.size())
        return;
    m_shownRow = row;
    m_pageStale = false;
    const auto& header = rows[size_t(row)].header;
    updateControls(
        header->arrayForKey(kZVItemSectionItemsKey), header->objectForKey(kZVItemSubmodelKey).as<ZVSettingsModel>());
}

void ZVServerSettingsSheet::focusControlWithItemID(const NString* itemId, const NString* connectionType)
{
    const int64_t row = m_form.rowForItem(itemId, connectionType);
    if (row < 0)
        return;
    selectRow(int(row));
    if (m_controlsView == nullptr)
        return;
    for (QWidget* child : m_controlsView->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        const int64_t index = itemIndexOf(child);
        if (index < 1)
            continue;
        NSmartPtr<NMutableDictionary> record = m_form.record(index);
        if (record && sameText(record->stringForKey(NSTR("id")), itemId)) {
            QWidget* target = child;
            if (auto* wrapper = qobject_cast<ZVTextFieldWithErrorSign*>(child); wrapper && wrapper->textField())
                target = wrapper->textField();
            // A container (list with its buttons, path chooser) gives the focus to its first control.
            if (target->focusPolicy() == Qt::NoFocus) {
                for (QWidget* inner : target->findChildren<QWidget*>()) {
                    if (inner->focusPolicy() != Qt::NoFocus) {
                        target = inner;
                        break;
                    }
                }
            }
            target->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

void ZVServerSettingsSheet::validateSettings()
{
    for (auto& view : m_viewsWithWarningIndicator) {
        if (view)
            view->setIsErrorSignShown(false);
    }
    NSmartPtr<NMutableArray> errors = m_settings->validate();
    for (uint64_t i = 0; errors && i < errors->count(); ++i) {
        auto error = errors->objectAtIndex(i).as<ZVSettingsModelValidateError>();
        NLog(kTag, nullptr, kNLogDebug, "validation error: %s (%s).",
            error->key() ? error->key()->stdString().c_str() : "(null)",
            error->error() ? error->error()->stdString().c_str() : "(null)");
        for (auto& view : m_viewsWithWarningIndicator) {
            if (view
                && sameText(m_form.record(view->tag()) ? m_form.record(view->tag())->stringForKey(NSTR("id")) : nullptr,
                    error->key()))
                view->setIsErrorSignShown(true);
        }
    }
    m_isValid = errors == nullptr || errors->count() == 0;
    m_saveButton->setEnabled(m_isValid);
}

void ZVServerSettingsSheet::keyPressEvent(QKeyEvent* event)
{
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain && event->key() == Qt::Key_Escape) {
        cancel();
        return;
    }
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        // While invalid the key is swallowed.
        if (m_isValid)
            save();
        return;
    }
    QDialog::keyPressEvent(event);
}

void ZVServerSettingsSheet::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    // A light/dark switch restyles the sheet and keeps every edit.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange
        || event->type() == QEvent::StyleChange) {
        if (m_leftView != nullptr)
            restyle();
    }
}

// The page.

void ZVServerSettingsSheet::updateControls(const NArray* items, ZVSettingsModel* submodel)
{
    if (m_controlsView != nullptr) {
        m_controlsView->hide();
        m_controlsView->deleteLater();
    }
    m_controlsView = new QWidget(m_pageHost);
    m_controlsView->setObjectName("page");
    m_grid = new QGridLayout(m_controlsView);
    m_grid->setContentsMargins(12, 12, 12, 12);
    m_grid->setHorizontalSpacing(8);
    m_grid->setVerticalSpacing(12);
    // The controls start at 35 % of the page's width.
    m_grid->setColumnStretch(0, 35);
    m_grid->setColumnStretch(1, 65);
    m_gridRow = 0;
    m_pageHostLayout->addWidget(m_controlsView);

    for (uint64_t i = 0; items && i < items->count(); ++i) {
        auto item = items->objectAtIndex(i).as<NDictionary>();
        NSmartPtr<NString> type = item ? item->stringForKey(NSTR("type")) : nullptr;
        const std::string kind = type ? type->stdString() : std::string();
        if (i == 0 && kind != "sectionHint")
            addTopPadding();
        if (kind == "sectionHint")
            addSectionHintBlock(item);
        else if (kind == "bool")
            addBoolControl(item, submodel);
        else if (kind == "hint")
            addHintControl(item);
        else if (kind == "string" || kind == "multiline" || kind == "password" || kind == "int")
            addTextFieldControl(item, submodel);
        else if (kind == "select" || kind == "serverListCategory" || kind == "sshServer" || kind == "rdGatewayUID"
            || kind == "commonCredentialUID")
            addPopUpControl(item, submodel);
        else if (kind == "multiselect")
            addMultiselectControl(item, submodel);
        else if (kind == "privatekey" || kind == "folderpath" || kind == "sandboxFolderBookmark")
            addPathControl(item, submodel);
        else if (kind == "serverListCategories")
            addCategoriesControl(item, submodel);
        else {
            NSmartPtr<NString> id = item ? item->stringForKey(NSTR("id")) : nullptr;
            NLog(kTag, nullptr, kNLogInfo, "unknown model key: %s, type %s.", id ? id->stdString().c_str() : "NULL",
                type ? kind.c_str() : "NULL");
        }
    }
    m_grid->setRowStretch(m_gridRow, 1);
    m_controlsView->show();
    validateSettings();
}

void ZVServerSettingsSheet::putLabelWithText(const QString& text, QWidget* control)
{
    if (!text.isNull()) {
        auto* label = new QLabel(text + ":", m_controlsView);
        QFont font = label->font();
        font.setPointSize(11);
        label->setFont(font);
        m_grid->addWidget(label, m_gridRow, 0, Qt::AlignRight | Qt::AlignVCenter);
    }
    // A control of a fixed width (a hint) keeps it.
    control->setMinimumWidth(std::max(control->minimumWidth(), 200));
    m_grid->addWidget(control, m_gridRow, 1, Qt::AlignLeft | Qt::AlignVCenter);
    ++m_gridRow;
}

void ZVServerSettingsSheet::addTopPadding()
{
    m_grid->addItem(new QSpacerItem(0, 4, QSizePolicy::Minimum, QSizePolicy::Fixed), m_gridRow++, 0, 1, 2);
}

void ZVServerSettingsSheet::addSectionHintBlock(const NDictionary* item)
{
    auto* container = new QWidget(m_controlsView);
    auto* box = new QVBoxLayout(container);
    box->setContentsMargins(0, 0, 0, 0);
    auto* rowLayout = new QHBoxLayout;
    rowLayout->setContentsMargins(14, 12, 14, 12);
    rowLayout->setSpacing(22);
    auto* image = new QLabel(container);
    image->setPixmap(hintImage(item->stringForKey(NSTR("sectionIconID"))));
    auto* label = new QLabel(qt(item->stringForKey(NSTR("value"))), container);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPointSize(11);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    rowLayout->addWidget(image);
    rowLayout->addWidget(label, 1);
    box->addLayout(rowLayout);
    auto* separator = new QFrame(container);
    separator->setFrameShape(QFrame::HLine);
    box->addWidget(separator);
    m_grid->addWidget(container, m_gridRow++, 0, 1, 2);
}

void ZVServerSettingsSheet::addBoolControl(const NDictionary* item, ZVSettingsModel* submodel)
{
    auto* box = new QCheckBox(translationForItem(item), m_controlsView);
    NSmartPtr<NString> id = item->stringForKey(NSTR("id"));
    box->setObjectName(qt(id));
    box->setProperty(kItemIndex, qlonglong(item->integerForKey(kZVItemIndexKey)));
    box->setChecked(id && submodel->boolForKey(id));
    box->setEnabled(!item->boolForKey(NSTR("isDisabled")));
    const int64_t index = item->integerForKey(kZVItemIndexKey);
    connect(
        box, &QCheckBox::clicked, this, [this, index, box] { checkChanged(index, box->checkState() == Qt::Checked); });
    putLabelWithText(QString(), box);
}

void ZVServerSettingsSheet::addHintControl(const NDictionary* item)
{
    auto* label = new QLabel(translationForItem(item), m_controlsView);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPointSize(11);
    label->setFont(font);
    // Exactly 276 wide, and as high as its wrapped text: the grid's row would cut a hint of several lines.
    label->setFixedWidth(kHintWidth);
    label->setMinimumHeight(label->heightForWidth(kHintWidth));
    label->setObjectName(QStringLiteral("hint%1").arg(item->integerForKey(kZVItemIndexKey)));
    putLabelWithText(QString(), label);
}

void ZVServerSettingsSheet::addTextFieldControl(const NDictionary* item, ZVSettingsModel* submodel)
{
    const int64_t index = item->integerForKey(kZVItemIndexKey);
    NSmartPtr<NString> id = item->stringForKey(NSTR("id"));
    NSmartPtr<NString> type = item->stringForKey(NSTR("type"));
    NSmartPtr<NString> prompt = item->stringForKey(NSTR("promptValue"));
    const QString placeholder = prompt ? qt(ZVKeyStrings::titleForKey(prompt)) : QString();
    const int maxLength = int(std::min<int64_t>(edits::maxLength(item), INT32_MAX));
    const QString value = qt(edits::displayText(type, id ? submodel->valueForKey(id).get() : nullptr));

    auto* wrapper = new ZVTextFieldWithErrorSign(m_controlsView);
    wrapper->setTag(index);
    wrapper->setProperty(kItemIndex, qlonglong(index));
    wrapper->setErrorSignImage(errorSign());
    QWidget* field;
    if (sameText(type, NSTR("multiline"))) {
        auto* edit = new ZVMultilineFieldWithErrorIndication(wrapper);
        edit->setMaxLength(maxLength);
        edit->setPlainText(value);
        edit->setPlaceholderText(placeholder);
        edit->setMaximumHeight(200);
        connect(edit, &QPlainTextEdit::textChanged, this, [this, edit] { textChanged(edit, edit->toPlainText()); });
        field = edit;
    } else {
        auto* edit = sameText(type, NSTR("password")) ? new ZVSecureTextFieldWithErrorIndication(wrapper)
                                                      : new ZVTextFieldWithErrorIndication(wrapper);
        edit->setMaxLength(maxLength);
        edit->setText(value);
        edit->setPlaceholderText(placeholder);
        connect(edit, &QLineEdit::textEdited, this, [this, edit](const QString& text) { textChanged(edit, text); });
        field = edit;
    }
    field->setObjectName(qt(id));
    field->setProperty(kItemIndex, qlonglong(index));
    field->setFixedWidth(250);
    field->setEnabled(!item->boolForKey(NSTR("isDisabled")));
    wrapper->setTextField(field);
    m_viewsWithWarningIndicator.emplace_back(wrapper);
    putLabelWithText(translationForItem(item), wrapper);
}

void ZVServerSettingsSheet::addPopUpControl(const NDictionary* item, ZVSettingsModel* submodel)
{
    const int64_t index = item->integerForKey(kZVItemIndexKey);
    NSmartPtr<NString> id = item->stringForKey(NSTR("id"));
    NSmartPtr<NString> type = item->stringForKey(NSTR("type"));
    NSmartPtr<NObject> current = id ? submodel->valueForKey(id) : nullptr;
    auto* selector = new QComboBox(m_controlsView);
    selector->setObjectName(qt(id));
    selector->setProperty(kItemIndex, qlonglong(index));
    selector->setEnabled(!item->boolForKey(NSTR("isDisabled")));
    int selected = 0;
    if (sameText(type, NSTR("select"))) {
        for (const auto& title : edits::selectTitles(item))
            selector->addItem(qt(title));
        selected = int(edits::selectIndex(item, current));
    } else if (auto kind = edits::selectorKind(type)) {
        m_selectors[int(*kind)] = selector;
        selected = populateSelector(selector, *kind, queryInterfaceAs<NString>(current.get()));
    } else {
        for (const auto& category : categories())
            selector->addItem(qt(category.name));
        selected = int(edits::categoryIndex(categories(), current));
    }
    selector->setCurrentIndex(selected);
    connect(selector, &QComboBox::activated, this, [this, selector](int chosen) { popUpChanged(selector, chosen); });
    putLabelWithText(translationForItem(item), selector);
}

int ZVServerSettingsSheet::populateSelector(QComboBox* selector, ZVStoredEntryKind kind, const NString* selectedUid)
{
    const std::vector<ZVStoredEntry> list = entries(kind);
    for (const auto& each : edits::selectorItems(kind, list)) {
        if (each.kind == edits::SelectorItem::Separator)
            selector->insertSeparator(selector->count());
        else
            selector->addItem(qt(each.title));
    }
    return int(edits::selectorIndex(list, selectedUid));
}

void ZVServerSettingsSheet::addMultiselectControl(const NDictionary* item, ZVSettingsModel* submodel)
{
    const int64_t index = item->integerForKey(kZVItemIndexKey);
    NSmartPtr<NString> id = item->stringForKey(NSTR("id"));
    NSmartPtr<ZVSettingsModel> model(submodel);
    auto* container = new QWidget(m_controlsView);
    container->setProperty(kItemIndex, qlonglong(index));
    auto* box = new QVBoxLayout(container);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(8);
    auto* list = new QListWidget(container);
    list->setObjectName(qt(id));
    list->setProperty(kItemIndex, qlonglong(index));
    list->setFixedHeight(96);
    list->setEnabled(!item->boolForKey(NSTR("isDisabled")));
    // Drags only reorder within this list.
    list->setDragDropMode(QAbstractItemView::InternalMove);
    list->setDefaultDropAction(Qt::MoveAction);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(0);
    auto* up = new QToolButton(container);
    up->setObjectName(qt(id) + "/up");
    up->setArrowType(Qt::UpArrow);
    auto* down = new QToolButton(container);
    down->setObjectName(qt(id) + "/down");
    down->setArrowType(Qt::DownArrow);
    buttons->addStretch(1);
    buttons->addWidget(up);
    buttons->addWidget(down);
    box->addWidget(list);
    box->addLayout(buttons);

    const auto values
        = [model, id]() -> NSmartPtr<NMutableArray> { return model->valueForKey(id).as<NMutableArray>(); };
    const auto fill = [list, values](int selectedRow) {
        QSignalBlocker blocker(list);
        list->clear();
        NSmartPtr<NMutableArray> entries = values();
        for (uint64_t i = 0; entries && i < entries->count(); ++i) {
            auto entry = entries->objectAtIndex(i).as<NArray>();
            auto title = entry && entry->count() > 0 ? entry->objectAtIndex(0).as<NString>() : nullptr;
            auto on = entry && entry->count() > 1 ? entry->objectAtIndex(1).as<NNumber>() : nullptr;
            auto* row = new QListWidgetItem(qt(title), list);
            row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsDragEnabled);
            row->setCheckState(on && on->boolValue() ? Qt::Checked : Qt::Unchecked);
        }
        if (selectedRow >= 0 && selectedRow < list->count()) {
            list->setCurrentRow(selectedRow);
            list->scrollToItem(list->item(selectedRow));
        }
    };
    const auto updateButtons = [list, up, down] {
        const int row = list->currentItem() && list->currentItem()->isSelected() ? list->currentRow() : -1;
        up->setEnabled(edits::canMoveUp(row, list->count()));
        down->setEnabled(edits::canMoveDown(row, list->count()));
    };
    fill(-1);
    updateButtons();
    connect(list, &QListWidget::itemSelectionChanged, this, updateButtons);
    // The list shows the new state already; rebuilding it here would delete the item inside its own signal.
    connect(list, &QListWidget::itemChanged, this, [model, id, values, list](QListWidgetItem* changed) {
        NSmartPtr<NMutableArray> entries = values();
        const int row = list->row(changed);
        if (entries == nullptr || row < 0 || uint64_t(row) >= entries->count())
            return;
        auto entry = entries->objectAtIndex(uint64_t(row)).as<NArray>();
        auto on = entry && entry->count() > 1 ? entry->objectAtIndex(1).as<NNumber>() : nullptr;
        if ((on && on->boolValue()) == (changed->checkState() == Qt::Checked))
            return;
        edits::toggleEntry(entries, row);
        model->setValueForKey(entries, id);
    });
    connect(list->model(), &QAbstractItemModel::rowsMoved, this,
        [model, id, values](const QModelIndex&, int from, int, const QModelIndex&, int to) {
            // The list moved its row already (only within itself); the model follows.
            NSmartPtr<NMutableArray> entries = values();
            if (entries && edits::dropEntry(entries, from, to))
                model->setValueForKey(entries, id);
        });
    const auto move = [model, id, values, list, fill, updateButtons](bool toEnd) {
        NSmartPtr<NMutableArray> entries = values();
        const int64_t row = edits::moveEntry(entries, list->currentRow(), toEnd);
        if (row < 0)
            return;
        model->setValueForKey(entries, id);
        fill(int(row));
        updateButtons();
    };
    connect(up, &QToolButton::clicked, this, [move] { move(false); });
    connect(down, &QToolButton::clicked, this, [move] { move(true); });
    putLabelWithText(translationForItem(item), container);
}

void ZVServerSettingsSheet::addPathControl(const NDictionary* item, ZVSettingsModel* submodel)
{
    const int64_t index = item->integerForKey(kZVItemIndexKey);
    NSmartPtr<NString> id = item->stringForKey(NSTR("id"));
    NSmartPtr<NString> type = item->stringForKey(NSTR("type"));
    auto* container = new QWidget(m_controlsView);
    container->setProperty(kItemIndex, qlonglong(index));
    auto* box = new QVBoxLayout(container);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(8);
    auto* button = new QPushButton(qt(NLocalizedString("Choose", "[Mac] Server Settings - redirection")), container);
    button->setObjectName(qt(id) + "/button");
    button->setProperty(kItemIndex, qlonglong(index));
    button->setAutoDefault(false);
    button->setEnabled(!item->boolForKey(NSTR("isDisabled")));
    const std::string kind = type ? type->stdString() : std::string();
    connect(button, &QPushButton::clicked, this, [this, index, kind] {
        if (kind == "privatekey")
            chooseFile(index);
        else if (kind == "folderpath")
            chooseFolder(index);
        else
            chooseSandboxFolder(index);
    });
    auto* wrapper = new ZVTextFieldWithErrorSign(container);
    wrapper->setTag(index);
    wrapper->setErrorSignImage(errorSign());
    auto* detail = new QLabel(qt(edits::pathDetailText(type, id ? submodel->valueForKey(id).get() : nullptr)));
    detail->setObjectName(qt(id));
    detail->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    detail->setTextInteractionFlags(Qt::NoTextInteraction);
    wrapper->setTextField(detail);
    m_viewsWithWarningIndicator.emplace_back(wrapper);
    box->addWidget(button);
    box->addWidget(wrapper);
    putLabelWithText(translationForItem(item), container);
}

void ZVServerSettingsSheet::addCategoriesControl(const NDictionary* item, ZVSettingsModel* submodel)
{
    NSmartPtr<NString> id = item->stringForKey(NSTR("id"));
    if (!m_hasTokenText) {
        m_tokenText = qt(edits::categoriesText(categories(), id ? submodel->valueForKey(id).get() : nullptr));
        m_hasTokenText = true;
    }
    auto* field = new CategoriesField(m_controlsView);
    field->setObjectName(qt(id));
    field->setProperty(kItemIndex, qlonglong(item->integerForKey(kZVItemIndexKey)));
    field->setText(m_tokenText);
    field->setFixedSize(250, 25);
    m_tokenField = field;
    if (m_completer == nullptr) {
        m_completions = new QStringListModel(this);
        m_completer = new QCompleter(m_completions, this);
        m_completer->setCaseSensitivity(Qt::CaseSensitive);
        m_completer->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
        connect(m_completer, qOverload<const QString&>(&QCompleter::activated), this,
            &ZVServerSettingsSheet::completeCategory);
    }
    m_completer->setWidget(field);
    connect(field, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_tokenText = text;
        updateCategoryCompletions();
    });
    putLabelWithText(translationForItem(item), field);
}

QLineEdit* ZVServerSettingsSheet::tokenField() const
{
    return qobject_cast<QLineEdit*>(m_tokenField.data());
}

void ZVServerSettingsSheet::updateCategoryCompletions()
{
    QLineEdit* field = tokenField();
    if (field == nullptr || !field->hasFocus())
        return;
    const QString text = field->text();
    const QString token = text.mid(text.lastIndexOf(QChar(edits::kCategorySeparator)) + 1);
    QStringList offered;
    if (!token.isEmpty()) {
        for (const auto& name : edits::categoryCompletions(categories(), ns(text), ns(token)))
            offered << qt(name);
    }
    m_completions->setStringList(offered);
    if (offered.isEmpty())
        m_completer->popup()->hide();
    else
        m_completer->complete();
}

void ZVServerSettingsSheet::completeCategory(const QString& name)
{
    QLineEdit* field = tokenField();
    if (field == nullptr)
        return;
    const QString text = field->text();
    field->setText(text.left(text.lastIndexOf(QChar(edits::kCategorySeparator)) + 1) + name);
}

QString ZVServerSettingsSheet::translationForItem(const NDictionary* item)
{
    if (NSmartPtr<NString> title = item->stringForKey(NSTR("localizedTitle")))
        return qt(title);
    if (NSmartPtr<NString> id = item->stringForKey(NSTR("id")))
        return qt(ZVKeyStrings::titleForKey(id));
    return QString();
}

std::vector<ZVStoredEntry> ZVServerSettingsSheet::entries(ZVStoredEntryKind kind) const
{
    return m_services ? m_services->storedEntries(kind) : std::vector<ZVStoredEntry>();
}

std::vector<ZVServerSettingsCategory> ZVServerSettingsSheet::categories() const
{
    return m_services ? m_services->categories() : std::vector<ZVServerSettingsCategory>();
}

// Actions.

void ZVServerSettingsSheet::textChanged(QWidget* control, const QString& text)
{
    NSmartPtr<NMutableDictionary> item = m_form.record(itemIndexOf(control));
    if (item == nullptr)
        return;
    auto submodel = item->objectForKey(kZVItemSubmodelKey).as<ZVSettingsModel>();
    NSmartPtr<NString> id = item->stringForKey(NSTR("id"));
    if (submodel && id)
        submodel->setValueForKey(edits::typedValue(item->stringForKey(NSTR("type")), ns(text)), id);
    validateSettings();
}

void ZVServerSettingsSheet::popUpChanged(QComboBox* selector, int index)
{
    NSmartPtr<NMutableDictionary> item = m_form.record(itemIndexOf(selector));
    if (item == nullptr)
        return;
    auto submodel = item->objectForKey(kZVItemSubmodelKey).as<ZVSettingsModel>();
    NSmartPtr<NString> id = item->stringForKey(NSTR("id"));
    NSmartPtr<NString> type = item->stringForKey(NSTR("type"));
    if (submodel == nullptr || id == nullptr)
        return;
    NSmartPtr<NString> current = submodel->stringForKey(id);
    NSmartPtr<NString> connectionType = submodel->stringForKey(NSTR("connectionType"));
    NLogAction(kTag, nullptr, "selector [%N], index: %d, current: %N.", id.get(), int32_t(index), current.get());
    NSmartPtr<NObject> value;
    if (sameText(type, NSTR("select"))) {
        auto chosen = edits::selectValue(item, index);
        if (!chosen)
            return;
        value = *chosen;
    } else if (auto kind = edits::selectorKind(type)) {
        const std::vector<ZVStoredEntry> list = entries(*kind);
        const edits::SelectorChoice choice = edits::selectorChoice(list, index);
        switch (choice.kind) {
        case edits::SelectorChoice::Ignore:
            selector->setCurrentIndex(int(edits::selectorIndex(list, current)));
            return;
        case edits::SelectorChoice::Edit:
            NLog(kTag, nullptr, kNLogDebug, "selection: Edit.");
            if (m_services)
                m_services->showStoredEntries(*kind);
            selector->setCurrentIndex(int(edits::selectorIndex(list, current)));
            return;
        case edits::SelectorChoice::Clear:
            NLog(kTag, nullptr, kNLogDebug, "selection: None.");
            break;
        case edits::SelectorChoice::Store:
            NLog(kTag, nullptr, kNLogDebug, "selection: item #%d.", int32_t(index - 2));
            value = choice.uid;
            break;
        }
    } else {
        // The category list may have changed since the pop-up was filled.
        auto chosen = edits::categoryAt(categories(), index);
        if (!chosen)
            return;
        value = *chosen;
    }
    NLog(kTag, nullptr, kNLogDebug, "setting %N to %N (selectedIndex %d).", id.get(), value.get(), int32_t(index));
    submodel->setValueForKey(value, id);
    refresh(item, connectionType);
}

void ZVServerSettingsSheet::checkChanged(int64_t itemIndex, bool on)
{
    NSmartPtr<NMutableDictionary> item = m_form.record(itemIndex);
    if (item == nullptr)
        return;
    auto submodel = item->objectForKey(kZVItemSubmodelKey).as<ZVSettingsModel>();
    NSmartPtr<NString> id = item->stringForKey(NSTR("id"));
    if (submodel == nullptr || id == nullptr)
        return;
    NLog(kTag, nullptr, kNLogDebug, "setting %N to %d.", id.get(), int32_t(on));
    submodel->setBoolForKey(on, id);
    refresh(item, nullptr);
}

void ZVServerSettingsSheet::refresh(const NDictionary* item, const NString* connectionType)
{
    NSmartPtr<NString> id = item->stringForKey(NSTR("id"));
    NSmartPtr<NString> type(const_cast<NString*>(connectionType));
    // The controls of the old page may be on the call stack: rebuild once the event is handled.
    QPointer<ZVServerSettingsSheet> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, id, type] {
            if (!self)
                return;
            self->reloadModel();
            self->focusControlWithItemID(id, type);
        },
        Qt::QueuedConnection);
}

void ZVServerSettingsSheet::chooseFile(int64_t itemIndex)
{
    NLogAction(kTag, nullptr, "file selector.");
    if (m_openPanelItemIndex != -1)
        return;
    NSmartPtr<NMutableDictionary> item = m_form.record(itemIndex);
    NSmartPtr<NOpenPanel> panel = NOpenPanel::create();
    if (item == nullptr || panel == nullptr)
        return;
    auto submodel = item->objectForKey(kZVItemSubmodelKey).as<ZVSettingsModel>();
    NSmartPtr<NString> id = item->stringForKey(NSTR("id"));
    NSmartPtr<NString> home = NSystemDirectories::create()->homeDirectory();
    NSmartPtr<NString> start
        = edits::keyFileStartLocation(submodel && id ? submodel->valueForKey(id).get() : nullptr, home);
    NLog(kTag, nullptr, kNLogDebug, "default path %N.", start.get());
    panel->setTitle(NLocalizedString("Select a key file", "[Mac] Server Settings - file path selector"));
    panel->setChooseDirectories(false);
    panel->setInitialFilename(NSTR("id_rsa"));
    panel->setAllowedFileTypes(NArray::arrayWithObject(NLocalizedString("Key files (*.*)", "Win32 ssh key file")),
        NArray::arrayWithObject(NSTR("*")));
    panel->setInitialDirectory(start);
    runOpenPanel(panel.get(), itemIndex);
}

// Modal, never as a sheet: its answer comes back to the item it was opened for.
void ZVServerSettingsSheet::runOpenPanel(NOpenPanel* panel, int64_t itemIndex)
{
    NSmartPtr<NMutableDictionary> options = NMutableDictionary::dictionary();
    options->setObject(NNumber::trueNumber(), NSTR("showModal"));
    options->setObject(NNumber::falseNumber(), NSTR("showAsSheet"));
    panel->setOptions(options);
    m_openPanelItemIndex = itemIndex;
    openPanelDidEnd(panel->runModal());
}

void ZVServerSettingsSheet::chooseFolder(int64_t itemIndex)
{
    NLogAction(kTag, nullptr, "folder selector.");
    if (m_openPanelItemIndex != -1)
        return;
    NSmartPtr<NMutableDictionary> item = m_form.record(itemIndex);
    NSmartPtr<NOpenPanel> panel = NOpenPanel::create();
    if (item == nullptr || panel == nullptr)
        return;
    auto submodel = item->objectForKey(kZVItemSubmodelKey).as<ZVSettingsModel>();
    NSmartPtr<NString> id = item->stringForKey(NSTR("id"));
    NSmartPtr<NString> start = submodel && id ? submodel->stringForKey(id) : nullptr;
    if (start == nullptr)
        start = NSystemDirectories::create()->homeDirectory();
    panel->setTitle(NLocalizedString("Select redirected folder", "[Mac] Server Settings - file path selector"));
    panel->setChooseDirectories(true);
    panel->setInitialDirectory(start);
    runOpenPanel(panel.get(), itemIndex);
}

void ZVServerSettingsSheet::chooseSandboxFolder(int64_t itemIndex)
{
    NLogAction(kTag, nullptr, "sandboxed folder selector.");
    if (m_openPanelItemIndex != -1)
        return;
    NSmartPtr<NMutableDictionary> item = m_form.record(itemIndex);
    NSmartPtr<NOpenPanel> panel = NOpenPanel::create();
    if (item == nullptr || panel == nullptr)
        return;
    auto submodel = item->objectForKey(kZVItemSubmodelKey).as<ZVSettingsModel>();
    NSmartPtr<NString> id = item->stringForKey(NSTR("id"));
    NSmartPtr<NString> start = NSystemDirectories::create()->homeDirectory();
    if (NSmartPtr<NData> bookmark = submodel && id ? submodel->dataForKey(id) : nullptr) {
        if (NSmartPtr<NString> resolved = edits::pathForSandboxBookmark(bookmark))
            start = resolved;
        else
            NLog(kTag, nullptr, kNLogDebug, "sandbox bookmark url request failed.");
    }
    panel->setTitle(NLocalizedString("Select redirected folder", "Server Settings - file path selector"));
    panel->setChooseDirectories(true);
    panel->setInitialDirectory(start);
    NSmartPtr<NMutableDictionary> options = NMutableDictionary::dictionary();
    options->setObject(NNumber::trueNumber(), NSTR("showModal"));
    options->setObject(NNumber::falseNumber(), NSTR("showAsSheet"));
    panel->setOptions(options);
    m_openPanelItemIndex = itemIndex;
    sandboxedOpenPanelDidEnd(panel->runModal());
}

void ZVServerSettingsSheet::openPanelDidEnd(const NArray* paths)
{
    NSmartPtr<NMutableDictionary> item = m_form.record(m_openPanelItemIndex);
    m_openPanelItemIndex = -1;
    if (paths == nullptr || paths->count() == 0 || item == nullptr)
        return;
    auto path = paths->objectAtIndex(0).as<NString>();
    NLog(kTag, nullptr, kNLogDebug, "selected path: %N.", path.get());
    auto submodel = item->objectForKey(kZVItemSubmodelKey).as<ZVSettingsModel>();
    NSmartPtr<NString> id = item->stringForKey(NSTR("id"));
    NSmartPtr<NString> type = item->stringForKey(NSTR("type"));
    if (submodel == nullptr || id == nullptr)
        return;
    if (sameText(type, NSTR("folderpath")))
        submodel->setValueForKey(path, id);
    else if (sameText(type, NSTR("privatekey")))
        submodel->setValueForKey(path ? NFileManager::defaultManager()->contentsAtPath(path).get() : nullptr, id);
    else
        return;
    refresh(item, nullptr);
}

void ZVServerSettingsSheet::sandboxedOpenPanelDidEnd(const NArray* paths)
{
    NSmartPtr<NMutableDictionary> item = m_form.record(m_openPanelItemIndex);
    m_openPanelItemIndex = -1;
    if (paths == nullptr || paths->count() == 0 || item == nullptr)
        return;
    auto path = paths->objectAtIndex(0).as<NString>();
    NLog(kTag, nullptr, kNLogDebug, "selected path: %N.", path.get());
    NSmartPtr<NData> bookmark = edits::sandboxBookmarkDataForPath(path);
    if (bookmark == nullptr) {
        QMessageBox alert(QMessageBox::Warning,
            qt(NLocalizedString("Folder redirection", "[Mac] Server Settings - alert title")),
            qt(NLocalizedString("Failed to obtain the sandbox bookmark", "[Mac] Server Settings - alert message")),
            QMessageBox::Ok, this);
        alert.exec();
    }
    auto submodel = item->objectForKey(kZVItemSubmodelKey).as<ZVSettingsModel>();
    NSmartPtr<NString> id = item->stringForKey(NSTR("id"));
    if (submodel && id)
        submodel->setValueForKey(bookmark, id);
    refresh(item, nullptr);
}

void ZVServerSettingsSheet::save()
{
    if (m_ended)
        return;
    if (m_hasTokenText && m_services != nullptr) {
        const std::vector<NSmartPtr<NString>> names = edits::typedCategoryNames(ns(m_tokenText));
        for (const auto& name : edits::newCategoryNames(categories(), names))
            NLog(kTag, nullptr, kNLogDebug, "creating new category: [%s].", name->stdString().c_str());
        m_services->addCategories(edits::newCategoryNames(categories(), names));
        m_settings->setValueForKey(edits::categoryUidsForNames(categories(), names), NSTR("categories"));
    }
    m_ended = true;
    if (m_bridge != nullptr)
        m_bridge->endSheet(1);
    accept();
}

void ZVServerSettingsSheet::cancel()
{
    if (m_ended)
        return;
    m_ended = true;
    if (m_bridge != nullptr)
        m_bridge->endSheet(0);
    QDialog::reject();
}

void ZVServerSettingsSheet::reject()
{
    // Closing the window any other way is a cancel too, so the caller always hears the end.
    cancel();
}

void ZVServerSettingsSheet::tunnelListChanged()
{
    NLog(kTag, nullptr, kNLogDebug, "tunnel list was changed, regenerating selectors.");
    const char* gone[] = { "selected SSH tunnel was removed, alter settings.",
        "selected RD gateway was removed, alter settings.", "selected Common Creds were removed, alter settings." };
    for (int kind = 0; kind < 3; ++kind) {
        if (m_selectors[kind] == nullptr)
            continue;
        NString* key = edits::selectorKey(ZVStoredEntryKind(kind));
        m_selectors[kind]->clear();
        NSmartPtr<NString> uid = m_settings->stringForKey(key);
        const int position = populateSelector(m_selectors[kind], ZVStoredEntryKind(kind), uid);
        m_selectors[kind]->setCurrentIndex(position);
        if (uid != nullptr && position == 0) {
            NLog(kTag, nullptr, kNLogDebug, gone[kind]);
            m_settings->setValueForKey(nullptr, key);
        }
    }
    reloadModel();
    selectRow(m_shownRow >= 0 ? m_shownRow : int(m_form.firstSelectableRow()));
}

// The Qt sheet behind the bridge.
class ZVServerSettingsSheetQt final : public NObject, public MZVServerSettingsSheet {
    N_CLASS_NAME(ZVServerSettingsSheetQt)
public:
    N_QUERY_INTERFACE(NObject, MZVServerSettingsSheet)

    void begin(ZVServerSettingsBridge* bridge, const Request& request) override
    {
        auto* sheet = new ZVServerSettingsSheet(
            request.settings, request.isNew, request.connection, request.services, request.parent);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->setBridge(bridge);
        m_sheet = sheet;
        sheet->show();
    }
    void detachBridge() override
    {
        if (m_sheet) {
            m_sheet->setBridge(nullptr);
            m_sheet->cancel();
        }
    }

private:
    QPointer<ZVServerSettingsSheet> m_sheet;
};

namespace {
const NClassRegistrar gSheetRegistrar(
    ZVServerSettingsSheetQt::kClassName, MZVServerSettingsSheet::kClassName,
    []() -> NObject* { return new ZVServerSettingsSheetQt; }, 0);
} // namespace

void ZVServerSettingsUseQtSheet()
{
}
