#include "ZVCredentialsPane.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "CvShared/core/NData.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNull.h"
#include "CvShared/core/NResult.h"
#include "CvShared/threads/NNotificationCenter.h"
#include "ZVPreferencesEditorServices.h"
#include "ZVSSHKeySheet.h"
#include "app/preferences/ZVAppSettingsController.h"
#include "session/ZVPlatformHelper.h"
#include "settings/RDGServerSettings.h"
#include "settings/SSHServerSettings.h"
#include "settings/ZVCommonCredential.h"
#include "settings/ZVKeyStrings.h"
#include "ui-platform/CvQtBridge.h"

using namespace ZVCredentialsRules;

namespace {

constexpr const char* kTag = "AppSettingsWndF";
constexpr const char* kPlaceholder = "[Mac] App Settings - field placeholder";
constexpr int kContinueEditing = 1000;

QString loc(const char* text, const char* comment)
{
    return NLocalizedQString(text, comment);
}

QString qText(const std::string& text)
{
    return QString::fromStdString(text);
}

std::string stdText(const QString& text)
{
    return text.toStdString();
}

QString keyTitle(const char* key)
{
    auto title = ZVKeyStrings::titleForKey(NString::stringWithUTF8String(key));
    return title != nullptr ? qText(title->stdString()) : QString::fromLatin1(key);
}

QString label(const char* key)
{
    return keyTitle(key) + ":";
}

// The alert's answer as the completions take it: 1000 for the first button, 1001 for the second.
void showAlert(QWidget* parent, const char* name, const QString& message, const QString& informative,
    const QString& first, const QString& second, std::function<void(int)> completion)
{
    auto* alert = new QMessageBox(parent->window());
    alert->setObjectName(name);
    // The window manager shows a title where a sheet has none: the product's name, not the program's.
    alert->setWindowTitle(QStringFromNString(ZVPlatformHelper::staticProductName().get()));
    alert->setWindowModality(Qt::WindowModal);
    alert->setText(message);
    alert->setInformativeText(informative);
    auto* firstButton = alert->addButton(first, QMessageBox::AcceptRole);
    firstButton->setObjectName("alert.first");
    if (!second.isEmpty())
        alert->addButton(second, QMessageBox::RejectRole)->setObjectName("alert.second");
    alert->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(alert, &QMessageBox::finished, parent, [alert, firstButton, completion](int) {
        if (completion)
            completion(alert->clickedButton() == firstButton ? kContinueEditing : kContinueEditing + 1);
    });
    alert->open();
}

} // namespace

ZVCredentialsTableModel::ZVCredentialsTableModel(ZVCredentialsPane* pane)
    : QAbstractTableModel(pane)
    , m_pane(pane)
{
}

int ZVCredentialsTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_pane->list(m_pane->shownKind()).rowCount());
}

int ZVCredentialsTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 1;
}

QVariant ZVCredentialsTableModel::data(const QModelIndex& index, int role) const
{
    const Kind kind = m_pane->shownKind();
    auto entry = m_pane->list(kind).entryForRow(index.row());
    if (entry == nullptr)
        return QVariant();
    if (role == Qt::DisplayRole) {
        const std::string text = rowText(kind, entry);
        return text.empty() ? loc(newRowText(kind), "[Mac] App Settings - table item") : qText(text);
    }
    if (role == Qt::ForegroundRole) {
        auto errors = entry->validate();
        const bool invalid = errors != nullptr && errors->count() > 0;
        return m_pane->palette().color(invalid ? QPalette::Disabled : QPalette::Active, QPalette::Text);
    }
    return QVariant();
}

void ZVCredentialsTableModel::reload()
{
    beginResetModel();
    endResetModel();
}

ZVCredentialsSelectionModel::ZVCredentialsSelectionModel(QAbstractItemModel* model, ZVCredentialsPane* pane)
    : QItemSelectionModel(model, pane)
    , m_pane(pane)
{
}

void ZVCredentialsSelectionModel::select(const QModelIndex& index, QItemSelectionModel::SelectionFlags command)
{
    select(QItemSelection(index, index), command);
}

void ZVCredentialsSelectionModel::select(const QItemSelection& selection, QItemSelectionModel::SelectionFlags command)
{
    if (m_isInternal) {
        QItemSelectionModel::select(selection, command);
        return;
    }
    // One row at most: the proposal is the first row the command leaves selected.
    int proposed = -1;
    if (!selection.isEmpty() && selection.first().isValid() && (command & (Select | Toggle)))
        proposed = selection.first().top();
    else if (!(command & (Clear | Deselect)))
        proposed = selectedRow();
    int answer = -1;
    if (!m_pane->proposeSelection(proposed, answer))
        return;
    selectRow(answer);
}

void ZVCredentialsSelectionModel::selectRow(int row)
{
    m_isInternal = true;
    const QModelIndex index = model()->index(row, 0);
    if (row >= 0 && index.isValid()) {
        QItemSelectionModel::select(index, ClearAndSelect | Rows);
        QItemSelectionModel::setCurrentIndex(index, NoUpdate);
    } else {
        QItemSelectionModel::clear();
    }
    m_isInternal = false;
}

int ZVCredentialsSelectionModel::selectedRow() const
{
    const QModelIndexList rows = selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

ZVCredentialsPane::ZVCredentialsPane(ZVPreferencesEditorServices* services, QWidget* parent)
    : QWidget(parent)
    , m_services(services)
{
    setObjectName("m_credsPaneView");
    for (int kind = 0; kind < KindCount; ++kind)
        m_lists[size_t(kind)] = std::make_unique<ZVStoredEntryList>(Kind(kind), services);

    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* selectorRow = new QHBoxLayout;
    m_credsEditorSelector = new QButtonGroup(this);
    m_credsEditorSelector->setExclusive(true);
    constexpr const char* kSelector = "[Mac] App Settings - selector";
    const char* titles[] = { "Connections", "SSH tunnels", "RD gateways" };
    selectorRow->addStretch();
    for (int tag = 0; tag < 3; ++tag) {
        auto* segment = new QPushButton(loc(titles[tag], kSelector), this);
        segment->setObjectName(QString("m_credsEditorSelector.%1").arg(tag));
        segment->setCheckable(true);
        segment->setAutoDefault(false);
        m_credsEditorSelector->addButton(segment, tag);
        selectorRow->addWidget(segment);
    }
    selectorRow->addStretch();
    connect(m_credsEditorSelector, &QButtonGroup::idClicked, this, [this](int tag) { kindSelectorAction(tag); });
    layout->addLayout(selectorRow, 0, 0, 1, 2);

    auto* left = new QVBoxLayout;
    m_tableView = new CvTableView(this);
    m_tableView->setObjectName("m_credsTableView");
    m_model = new ZVCredentialsTableModel(this);
    m_tableView->setModel(m_model);
    m_selection = new ZVCredentialsSelectionModel(m_model, this);
    m_tableView->setSelectionModel(m_selection);
    m_tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tableView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tableView->horizontalHeader()->hide();
    m_tableView->horizontalHeader()->setStretchLastSection(true);
    m_tableView->verticalHeader()->hide();
    m_tableView->setShowGrid(false);
    m_tableView->setFixedSize(200, 260);
    m_tableView->setRemoveDelegate(this);
    left->addWidget(m_tableView);
    auto* buttons = new QHBoxLayout;
    m_addButton = new QPushButton("+", this);
    m_addButton->setObjectName("m_credsAddRemoveControl.0");
    m_removeButton = new QPushButton("-", this);
    m_removeButton->setObjectName("m_credsAddRemoveControl.1");
    for (QPushButton* each : { m_addButton, m_removeButton }) {
        each->setAutoDefault(false);
        each->setFixedWidth(32);
        buttons->addWidget(each);
    }
    buttons->addStretch();
    connect(m_addButton, &QPushButton::clicked, this, [this] {
        NLogAction(kTag, this, "creds: add/remove: %d.", 0);
        addAction();
    });
    connect(m_removeButton, &QPushButton::clicked, this, [this] {
        NLogAction(kTag, this, "creds: add/remove: %d.", 1);
        removeAction();
    });
    left->addLayout(buttons);
    layout->addLayout(left, 1, 0, Qt::AlignTop);

    m_credsBox = new QWidget(this);
    m_credsBox->setObjectName("m_credsBox");
    auto* box = new QVBoxLayout(m_credsBox);
    box->setContentsMargins(10, 0, 0, 0);
    m_editors = { buildSSHEditor(), buildRDGEditor(), buildCredsEditor() };
    for (QWidget* editor : m_editors) {
        box->addWidget(editor);
        editor->hide();
    }
    box->addStretch();
    m_credsBox->setMinimumWidth(380);
    layout->addWidget(m_credsBox, 1, 1, Qt::AlignTop);

    for (int kind = 0; kind < KindCount; ++kind)
        updateControls(Kind(kind));
    showEditor(Creds);
}

ZVCredentialsPane::~ZVCredentialsPane() = default;

QLineEdit* ZVCredentialsPane::addField(QWidget* editor, QGridLayout* grid, int row, const char* titleKey,
    const char* name, const char* placeholder, const char* placeholderComment, bool secure)
{
    auto* text = new QLabel(label(titleKey), editor);
    text->setObjectName(QString::fromLatin1(name) + "Label");
    grid->addWidget(text, row, 0, Qt::AlignRight | Qt::AlignVCenter);
    auto* field = new QLineEdit(editor);
    field->setObjectName(QString::fromLatin1(name) + "Field");
    if (secure)
        field->setEchoMode(QLineEdit::Password);
    if (placeholder != nullptr)
        field->setPlaceholderText(loc(placeholder, placeholderComment));
    grid->addWidget(field, row, 1, 1, 2);
    return field;
}

QWidget* ZVCredentialsPane::buildCredsEditor()
{
    auto* editor = new QWidget(this);
    editor->setObjectName("m_credsEditView");
    auto* grid = new QGridLayout(editor);
    auto& labels = m_stateLabels[Creds];
    m_credsNameField = addField(editor, grid, 0, "name", "m_credsName", "required", kPlaceholder, false);
    m_credsUsernameField = addField(editor, grid, 1, "username", "m_credsUsername", nullptr, nullptr, false);
    m_credsPasswordField = addField(editor, grid, 2, "password", "m_credsPassword", "required", kPlaceholder, true);
    auto* hint = new QLabel(loc("For a Windows domain, enter username in the format domain\\username. For a OMRA "
                                "access code, enter it in the password field.",
                                "[Mac] App Settings - hint"),
        editor);
    hint->setObjectName("m_credsHint");
    hint->setWordWrap(true);
    grid->addWidget(hint, 3, 1, 1, 2);
    auto* noteLabel = new QLabel(label("notes"), editor);
    noteLabel->setObjectName("m_credsNoteLabel");
    grid->addWidget(noteLabel, 4, 0, Qt::AlignRight | Qt::AlignTop);
    m_credsNoteField = new QPlainTextEdit(editor);
    m_credsNoteField->setObjectName("m_credsNoteField");
    m_credsNoteField->setTabChangesFocus(true);
    m_credsNoteField->setFixedHeight(80);
    m_credsNoteField->installEventFilter(this);
    grid->addWidget(m_credsNoteField, 4, 1, 1, 2);
    for (const char* name : { "m_credsNameLabel", "m_credsUsernameLabel", "m_credsPasswordLabel" })
        labels.push_back(editor->findChild<QLabel*>(name));
    labels.push_back(hint);
    labels.push_back(noteLabel);
    for (QLineEdit* field : { m_credsNameField, m_credsUsernameField, m_credsPasswordField })
        connect(field, &QLineEdit::textEdited, this, [this] { textEdited(Creds); });
    connect(m_credsNoteField, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_isRefreshing)
            textEdited(Creds);
    });
    return editor;
}

QWidget* ZVCredentialsPane::buildSSHEditor()
{
    auto* editor = new QWidget(this);
    editor->setObjectName("m_sshEditView");
    auto* grid = new QGridLayout(editor);
    auto& labels = m_stateLabels[SSH];
    m_sshHostField = addField(editor, grid, 0, "ssh.tunnelHost", "m_sshHost", "required", kPlaceholder, false);
    m_sshPortField = addField(editor, grid, 1, "ssh.tunnelPort", "m_sshPort", nullptr, nullptr, false);
    m_sshPortField->setPlaceholderText(keyTitle("promptPortSSH"));
    auto* typeLabel = new QLabel(label("ssh.tunnelAuthType"), editor);
    typeLabel->setObjectName("m_sshAuthTypeLabel");
    grid->addWidget(typeLabel, 2, 0, Qt::AlignRight | Qt::AlignVCenter);
    m_sshAuthTypeSelector = new QComboBox(editor);
    m_sshAuthTypeSelector->setObjectName("m_sshAuthTypeSelector");
    m_sshAuthTypeSelector->addItem(keyTitle("ssh.tunnelAuthType.passwordOrInteractive"));
    m_sshAuthTypeSelector->addItem(keyTitle("ssh.tunnelAuthType.publickey"));
    grid->addWidget(m_sshAuthTypeSelector, 2, 1, 1, 2, Qt::AlignLeft);
    connect(m_sshAuthTypeSelector, &QComboBox::activated, this, [this](int) { sshAuthTypeAction(); });
    m_sshUsernameField
        = addField(editor, grid, 3, "ssh.tunnelUsername", "m_sshUsername", "required", kPlaceholder, false);
    m_sshPasswordField = addField(editor, grid, 4, "ssh.tunnelPassword", "m_sshPassword",
        "Leave blank to ask for password", "SSH password prompt", true);
    m_sshPasswordLabel = editor->findChild<QLabel*>("m_sshPasswordLabel");
    // The key rows sit below the type row, where the password row is while it is shown.
    m_sshKeyLabel = new QLabel(label("ssh.tunnelPrivateKeyPathContent"), editor);
    m_sshKeyLabel->setObjectName("m_sshKeyLabel");
    grid->addWidget(m_sshKeyLabel, 5, 0, Qt::AlignRight | Qt::AlignVCenter);
    m_sshKeyStatusLabel = new QLabel(editor);
    m_sshKeyStatusLabel->setObjectName("m_sshKeyStatusLabel");
    grid->addWidget(m_sshKeyStatusLabel, 5, 1);
    m_sshKeyButton = new QPushButton(loc("Import", "[Mac] App Settings - button"), editor);
    m_sshKeyButton->setObjectName("m_sshKeyButton");
    m_sshKeyButton->setAutoDefault(false);
    grid->addWidget(m_sshKeyButton, 5, 2, Qt::AlignLeft);
    connect(m_sshKeyButton, &QPushButton::clicked, this, [this] { sshKeyAction(); });
    m_sshKeyPassphraseField = addField(editor, grid, 6, "ssh.tunnelPublicKeyPassphrase", "m_sshKeyPassphrase",
        "Leave blank to ask for password", "SSH password prompt", true);
    m_sshKeyPassphraseLabel = editor->findChild<QLabel*>("m_sshKeyPassphraseLabel");
    for (const char* name : { "m_sshHostLabel", "m_sshPortLabel", "m_sshUsernameLabel" })
        labels.push_back(editor->findChild<QLabel*>(name));
    for (QLabel* each : { typeLabel, m_sshPasswordLabel, m_sshKeyLabel, m_sshKeyPassphraseLabel })
        labels.push_back(each);
    for (QLineEdit* field :
        { m_sshHostField, m_sshPortField, m_sshUsernameField, m_sshPasswordField, m_sshKeyPassphraseField })
        connect(field, &QLineEdit::textEdited, this, [this] { textEdited(SSH); });
    return editor;
}

QWidget* ZVCredentialsPane::buildRDGEditor()
{
    auto* editor = new QWidget(this);
    editor->setObjectName("m_rdgEditView");
    auto* grid = new QGridLayout(editor);
    auto& labels = m_stateLabels[RDG];
    m_rdgHostField = addField(editor, grid, 0, "rdp.tsgHost", "m_rdgHost", "required", kPlaceholder, false);
    m_rdgPortField = addField(editor, grid, 1, "rdp.tsgPort", "m_rdgPort", nullptr, nullptr, false);
    m_rdgPortField->setPlaceholderText(keyTitle("promptTSGPort"));
    m_rdgSameCredentialsSwitch = new QCheckBox(keyTitle("rdp.tsgUseSameCredentials"), editor);
    m_rdgSameCredentialsSwitch->setObjectName("m_rdgSameCredentialsSwitch");
    grid->addWidget(m_rdgSameCredentialsSwitch, 2, 1, 1, 2);
    connect(m_rdgSameCredentialsSwitch, &QCheckBox::clicked, this, [this] { rdgSameCredentialsAction(); });
    m_rdgUsernameField = addField(editor, grid, 3, "rdp.tsgUsername", "m_rdgUsername", nullptr, nullptr, false);
    m_rdgPasswordField = addField(editor, grid, 4, "rdp.tsgPassword", "m_rdgPassword", nullptr, nullptr, true);
    m_rdgDomainField = addField(editor, grid, 5, "rdp.tsgDomain", "m_rdgDomain", nullptr, nullptr, false);
    m_rdgBypassForLocalSwitch = new QCheckBox(keyTitle("rdp.tsgBypassLocal"), editor);
    m_rdgBypassForLocalSwitch->setObjectName("m_rdgBypassForLocalSwitch");
    grid->addWidget(m_rdgBypassForLocalSwitch, 6, 1, 1, 2);
    connect(m_rdgBypassForLocalSwitch, &QCheckBox::clicked, this, [this] {
        updateSettings(RDG);
        reloadCredentialsTable();
    });
    m_rdgCredentialRows = { editor->findChild<QLabel*>("m_rdgUsernameLabel"), m_rdgUsernameField,
        editor->findChild<QLabel*>("m_rdgPasswordLabel"), m_rdgPasswordField,
        editor->findChild<QLabel*>("m_rdgDomainLabel"), m_rdgDomainField };
    for (const char* name :
        { "m_rdgHostLabel", "m_rdgPortLabel", "m_rdgUsernameLabel", "m_rdgPasswordLabel", "m_rdgDomainLabel" })
        labels.push_back(editor->findChild<QLabel*>(name));
    for (QLineEdit* field :
        { m_rdgHostField, m_rdgPortField, m_rdgUsernameField, m_rdgPasswordField, m_rdgDomainField })
        connect(field, &QLineEdit::textEdited, this, [this] { textEdited(RDG); });
    return editor;
}

bool ZVCredentialsPane::hasWorkingCopy(int list) const
{
    return list >= 0 && list < KindCount && m_lists[size_t(list)]->workingCopy() != nullptr;
}

void ZVCredentialsPane::dropWorkingCopy(int list)
{
    if (list >= 0 && list < KindCount)
        drop(Kind(list));
}

void ZVCredentialsPane::updateListControls(int list)
{
    if (list >= 0 && list < KindCount)
        updateControls(Kind(list));
}

void ZVCredentialsPane::reloadCredentialsTable()
{
    const int row = m_selection->selectedRow();
    m_model->reload();
    m_selection->selectRow(row < m_model->rowCount() ? row : -1);
}

void ZVCredentialsPane::paneShown()
{
    reloadCredentialsTable();
    m_selection->selectRow(-1);
}

std::vector<int> ZVCredentialsPane::rowCentres() const
{
    std::vector<int> centres;
    for (int row = 0; row < m_model->rowCount(); ++row) {
        const QRect rect = m_tableView->visualRect(m_model->index(row, 0));
        centres.push_back(m_tableView->viewport()->mapTo(window(), rect.center()).y());
    }
    return centres;
}

void ZVCredentialsPane::kindSelectorAction(int tag)
{
    NLogAction(kTag, this, "creds editor: %d.", tag);
    for (Kind kind : { SSH, RDG, Creds }) {
        if (list(kind).workingCopy() == nullptr || tag == selectorTag(kind))
            continue;
        NLog(kTag, this, 3, "%s: have current settings.", logWord(kind));
        const bool allowed = checkStopEdit(kind, [this, kind, tag](int button) {
            if (button == kContinueEditing) {
                NLog(kTag, this, 3, "%s: continue edit (reselect dropdown item).", logWord(kind));
                setSelectorTag(selectorTag(kind));
                return;
            }
            NLog(kTag, this, 3, "%s: discard/remove (change editor).", logWord(kind));
            drop(kind);
            showEditor(kindForTag(tag));
        });
        if (!allowed) {
            NLog(kTag, this, 3, "%s: disallowing pane switch.", logWord(kind));
            return;
        }
    }
    showEditor(kindForTag(tag));
}

void ZVCredentialsPane::setSelectorTag(int tag)
{
    if (QAbstractButton* segment = m_credsEditorSelector->button(tag))
        segment->setChecked(true);
}

void ZVCredentialsPane::selectKind(Kind kind)
{
    setSelectorTag(selectorTag(kind));
    kindSelectorAction(selectorTag(kind));
}

void ZVCredentialsPane::showEditor(Kind kind)
{
    for (QWidget* editor : m_editors)
        editor->hide();
    editorView(kind)->show();
    m_shownKind = kind;
    setSelectorTag(selectorTag(kind));
    updateControls(kind);
    m_model->reload();
    m_selection->selectRow(-1);
}

void ZVCredentialsPane::updateControls(Kind kind)
{
    m_isRefreshing = true;
    ZVSettingsModel* entry = list(kind).workingCopy();
    const bool idle = entry == nullptr;
    for (QLabel* each : m_stateLabels[size_t(kind)])
        each->setEnabled(!idle);
    if (m_shownKind == kind) {
        m_addButton->setEnabled(true);
        m_removeButton->setEnabled(!idle);
    }
    QWidget* editor = editorView(kind);
    for (QWidget* control : editor->findChildren<QWidget*>()) {
        if (qobject_cast<QLabel*>(control) == nullptr)
            control->setEnabled(!idle);
    }
    switch (kind) {
    case SSH: {
        const auto fields = sshFields(queryInterfaceAs<SSHServerSettings>(entry));
        m_sshHostField->setText(qText(fields.host));
        m_sshPortField->setText(qText(fields.port));
        m_sshAuthTypeSelector->setCurrentIndex(fields.authItem);
        m_sshUsernameField->setText(qText(fields.username));
        m_sshPasswordField->setText(qText(fields.password));
        m_sshKeyPassphraseField->setText(qText(fields.passphrase));
        auto* ssh = queryInterfaceAs<SSHServerSettings>(entry);
        const bool keySet = ssh != nullptr && ssh->privateKeyData() != nullptr;
        m_sshKeyStatusLabel->setText(idle ? loc("Not set", "[Mac] App Settings - label")
                                          : loc(keySet ? "Set" : "Not set", "[Mac] App Settings - ssh key label"));
        const bool publicKey = fields.authItem == 1;
        for (QWidget* each : { static_cast<QWidget*>(m_sshPasswordLabel), static_cast<QWidget*>(m_sshPasswordField) })
            each->setVisible(!publicKey);
        for (QWidget* each : { static_cast<QWidget*>(m_sshKeyLabel), static_cast<QWidget*>(m_sshKeyStatusLabel),
                 static_cast<QWidget*>(m_sshKeyButton), static_cast<QWidget*>(m_sshKeyPassphraseLabel),
                 static_cast<QWidget*>(m_sshKeyPassphraseField) })
            each->setVisible(publicKey);
        break;
    }
    case RDG: {
        const auto fields = rdgFields(queryInterfaceAs<RDGServerSettings>(entry));
        m_rdgHostField->setText(qText(fields.host));
        m_rdgPortField->setText(qText(fields.port));
        m_rdgSameCredentialsSwitch->setChecked(fields.sameCredentials);
        m_rdgUsernameField->setText(qText(fields.username));
        m_rdgPasswordField->setText(qText(fields.password));
        m_rdgDomainField->setText(qText(fields.domain));
        m_rdgBypassForLocalSwitch->setChecked(fields.bypassLocal);
        for (QWidget* each : m_rdgCredentialRows)
            each->setVisible(!fields.sameCredentials);
        break;
    }
    default: {
        const auto fields = credsFields(queryInterfaceAs<ZVCommonCredential>(entry));
        m_credsNameField->setText(qText(fields.name));
        m_credsUsernameField->setText(qText(fields.username));
        m_credsPasswordField->setText(qText(fields.password));
        m_credsNoteField->setPlainText(qText(fields.notes));
        break;
    }
    }
    m_isRefreshing = false;
}

void ZVCredentialsPane::updateSettings(Kind kind)
{
    ZVSettingsModel* entry = list(kind).workingCopy();
    if (entry == nullptr)
        return;
    switch (kind) {
    case SSH: {
        ZVSSHEditorFields fields { stdText(m_sshHostField->text()), stdText(m_sshPortField->text()),
            m_sshAuthTypeSelector->currentIndex(), stdText(m_sshUsernameField->text()),
            stdText(m_sshPasswordField->text()), stdText(m_sshKeyPassphraseField->text()) };
        copySSH(fields, queryInterfaceAs<SSHServerSettings>(entry));
        break;
    }
    case RDG: {
        ZVRDGEditorFields fields { stdText(m_rdgHostField->text()), stdText(m_rdgPortField->text()),
            m_rdgSameCredentialsSwitch->isChecked(), stdText(m_rdgUsernameField->text()),
            stdText(m_rdgPasswordField->text()), stdText(m_rdgDomainField->text()),
            m_rdgBypassForLocalSwitch->isChecked() };
        copyRDG(fields, queryInterfaceAs<RDGServerSettings>(entry));
        break;
    }
    default: {
        ZVCredsEditorFields fields { stdText(m_credsNameField->text()), stdText(m_credsUsernameField->text()),
            stdText(m_credsPasswordField->text()), stdText(m_credsNoteField->toPlainText()) };
        copyCreds(fields, queryInterfaceAs<ZVCommonCredential>(entry));
        break;
    }
    }
}

bool ZVCredentialsPane::nothingEntered(Kind kind) const
{
    switch (kind) {
    case SSH: {
        ZVSSHEditorFields fields { stdText(m_sshHostField->text()), stdText(m_sshPortField->text()),
            m_sshAuthTypeSelector->currentIndex(), stdText(m_sshUsernameField->text()),
            stdText(m_sshPasswordField->text()), stdText(m_sshKeyPassphraseField->text()) };
        return sshNothingEntered(fields, queryInterfaceAs<SSHServerSettings>(m_lists[SSH]->workingCopy()));
    }
    case RDG:
        return rdgNothingEntered(
            { stdText(m_rdgHostField->text()), stdText(m_rdgPortField->text()), m_rdgSameCredentialsSwitch->isChecked(),
                stdText(m_rdgUsernameField->text()), stdText(m_rdgPasswordField->text()),
                stdText(m_rdgDomainField->text()), m_rdgBypassForLocalSwitch->isChecked() });
    default:
        return credsNothingEntered({ stdText(m_credsNameField->text()), stdText(m_credsUsernameField->text()),
            stdText(m_credsPasswordField->text()), stdText(m_credsNoteField->toPlainText()) });
    }
}

void ZVCredentialsPane::textEdited(Kind kind)
{
    updateSettings(kind);
    reloadCredentialsTable();
}

bool ZVCredentialsPane::proposeSelection(int row, int& answer)
{
    answer = -1;
    if (!list(m_shownKind).hasServerList())
        return true;
    const int current = m_selection->selectedRow();
    if (row == current) {
        answer = row;
        return true;
    }
    // An empty proposal never repeats a refused row.
    if (row != -1 && row == m_lastCheckedRow) {
        NLog(kTag, this, 3, "megacrutch");
        return false;
    }
    m_lastCheckedRow = -1;
    const Kind kind = m_shownKind;
    NLog(kTag, this, 3, "%s: selection changing to %d.", logWord(kind), row);
    if (list(kind).workingCopy() != nullptr) {
        NLog(kTag, this, 3, "%s: have current settings.", logWord(kind));
        const bool allowed = checkStopEdit(kind, [this, kind, row](int button) {
            if (button == kContinueEditing) {
                NLog(kTag, this, 3, "%s: continue edit.", logWord(kind));
                return;
            }
            NLog(kTag, this, 3, "%s: discard/remove (selecting %d).", logWord(kind), row);
            drop(kind);
            m_model->reload();
            m_selection->selectRow(row);
            m_lastCheckedRow = -1;
        });
        if (!allowed) {
            NLog(kTag, this, 3, "%s: disallowing selection change.", logWord(kind));
            if (row != -1)
                m_lastCheckedRow = row;
            return false;
        }
    }
    if (row != -1) {
        if (auto entry = list(kind).entryForRow(row))
            startEdit(kind, entry);
    }
    m_model->reload();
    answer = row;
    return true;
}

void ZVCredentialsPane::startEdit(Kind kind, ZVSettingsModel* entry)
{
    auto entryUid = uid(kind, entry);
    auto entryName = name(kind, entry);
    NLog(kTag, this, 3, "%s: starting edit: uid [%N], name [%N].", logWord(kind), entryUid.get(), entryName.get());
    list(kind).startEdit(entry);
    updateControls(kind);
}

bool ZVCredentialsPane::checkStopEdit(int listNumber, std::function<void(int button)> completion)
{
    if (listNumber < 0 || listNumber >= KindCount)
        return true;
    const Kind kind = Kind(listNumber);
    ZVStoredEntryList& entries = list(kind);
    if (entries.workingCopy() == nullptr || !entries.hasServerList())
        return true;
    updateSettings(kind);
    NSmartPtr<NArray> errors;
    switch (entries.checkStopEdit(nothingEntered(kind), &errors)) {
    case ZVStoredEntryList::Check::Dropped:
        NLog(kTag, this, 3, "%s: new settings, nothing was entered, just remove settings.", logWord(kind));
        updateControls(kind);
        return true;
    case ZVStoredEntryList::Check::Saved:
        NLog(kTag, this, 3, "%s: valid settings, saved.", logWord(kind));
        postTunnelListChanged();
        updateControls(kind);
        m_selection->selectRow(-1);
        return true;
    case ZVStoredEntryList::Check::Unchanged:
        NLog(kTag, this, 3, "%s: valid settings, nothing was changed, not saving.", logWord(kind));
        updateControls(kind);
        m_selection->selectRow(-1);
        return true;
    case ZVStoredEntryList::Check::Invalid:
        break;
    }
    NLog(kTag, this, 3, "%s: invalid settings.", logWord(kind));
    const QString fieldList = qText(invalidFieldList(errors));
    showAlert(this, "incompleteSettingsAlert", loc("Incomplete settings", "[Mac] App Settings - sheet title"),
        loc("Check fields:\n%@", "[Mac] App Settings - sheet text; list of invalid fields").replace("%@", fieldList),
        loc("Continue editing", "[Mac] App Settings - sheet button"),
        loc("Discard changes", "[Mac] App Settings - sheet button"), std::move(completion));
    return false;
}

void ZVCredentialsPane::drop(Kind kind)
{
    list(kind).dropWorkingCopy();
    updateControls(kind);
}

void ZVCredentialsPane::postTunnelListChanged()
{
    NNotificationCenter::defaultCenter()->postNotification(NSTR("tunnelListChanged"), NNull::null(), nullptr);
}

void ZVCredentialsPane::addAction()
{
    add(m_shownKind);
}

void ZVCredentialsPane::removeAction()
{
    remove(m_shownKind);
}

void ZVCredentialsPane::tableViewRemoveAction(CvTableView* tableView)
{
    if (tableView == m_tableView)
        remove(m_shownKind);
}

void ZVCredentialsPane::add(Kind kind)
{
    ZVStoredEntryList& entries = list(kind);
    if (!entries.hasServerList())
        return;
    const char* words[] = { "SSH: adding tunnel.", "RDG: adding gateway.", "creds: adding." };
    NLog(kTag, this, 3, "%s", words[kind]);
    if (entries.workingCopy() != nullptr) {
        NLog(kTag, this, 3, "%s: have current settings.", logWord(kind));
        const bool allowed = checkStopEdit(kind, [this, kind](int button) {
            if (button == kContinueEditing) {
                NLog(kTag, this, 3, "%s: continue edit.", logWord(kind));
                return;
            }
            NLog(kTag, this, 3, "%s: discard/remove.", logWord(kind));
            drop(kind);
            m_model->reload();
            m_selection->selectRow(-1);
        });
        if (!allowed) {
            NLog(kTag, this, 3, "%s: disallowing addition.", logWord(kind));
            return;
        }
    }
    entries.add();
    updateControls(kind);
    m_model->reload();
    m_selection->selectRow(int(entries.storedCount()));
    m_tableView->verticalScrollBar()->setValue(m_tableView->verticalScrollBar()->maximum());
    QLineEdit* first[] = { m_sshHostField, m_rdgHostField, m_credsNameField };
    first[kind]->setFocus(Qt::OtherFocusReason);
}

void ZVCredentialsPane::remove(Kind kind)
{
    ZVStoredEntryList& entries = list(kind);
    if (!entries.hasServerList() || entries.workingCopy() == nullptr)
        return;
    const char* words[] = { "SSH: removing tunnel.", "RDG: removing gateway.", "creds: removing." };
    NLog(kTag, this, 3, "%s", words[kind]);
    auto entryUid = uid(kind, entries.workingCopy());
    auto users = m_services->serversUsing(kind, entryUid);
    auto message = ZVAppSettingsController::removalMessage(name(kind, entries.workingCopy()), users);
    const char* titles[] = { "Remove SSH tunnel", "Remove RD gateway", "Remove credentials" };
    const char* titleComments[] = { "[Mac] App Settings - sheet title", "[Mac] App Settings - sheet title",
        "[Mac] App Settings - dialog title" };
    const char* buttonComments[] = { "[Mac] App Settings - sheet button", "[Mac] App Settings - sheet button",
        "[Mac] App Settings - dialog button" };
    showAlert(this, "removeAlert", loc(titles[kind], titleComments[kind]), qText(message->stdString()),
        loc("Remove", buttonComments[kind]), loc("Cancel", ""), [this, kind](int button) {
            if (button != kContinueEditing) {
                NLog(kTag, this, 3, "%s: remove canceled.", logWord(kind));
                return;
            }
            NLog(kTag, this, 3, "%s: remove confirmed.", logWord(kind));
            ZVStoredEntryList& current = list(kind);
            if (current.workingCopy() == nullptr)
                return;
            // A new entry was never stored: there is nothing for the storage to remove.
            const int32_t result = current.haveNewSettings() ? (current.dropWorkingCopy(), 0) : current.remove();
            if (result < 0) {
                showRemovalFailure(kind, result);
                return;
            }
            postTunnelListChanged();
            updateControls(kind);
            m_model->reload();
            m_selection->selectRow(-1);
        });
}

void ZVCredentialsPane::showRemovalFailure(Kind kind, int32_t result)
{
    NLog(kTag, this, 2, "%s: remove failed: %s (%d).", logWord(kind), NResultText(result), result);
    auto message = ZVKeyStrings::errorMessageForCode(result, nullptr);
    showAlert(this, "removeFailedAlert", loc("The entry could not be removed.", "[Mac] App Settings - alert title"),
        qText(message->stdString()), loc("OK", ""), QString(), nullptr);
}

bool ZVCredentialsPane::windowShouldClose()
{
    if (m_closeConfirmed) {
        m_closeConfirmed = false;
        return true;
    }
    for (Kind kind : { SSH, RDG, Creds }) {
        if (list(kind).workingCopy() == nullptr || m_shownKind != kind)
            continue;
        NLog(kTag, this, 3, "%s: have current settings.", logWord(kind));
        const bool allowed = checkStopEdit(kind, [this, kind](int button) {
            if (button == kContinueEditing) {
                NLog(kTag, this, 3, "%s: continue edit.", logWord(kind));
                return;
            }
            NLog(kTag, this, 3, "%s: discard/remove (close window).", logWord(kind));
            drop(kind);
            m_model->reload();
            m_selection->selectRow(-1);
            m_closeConfirmed = true;
            window()->close();
        });
        if (!allowed) {
            NLog(kTag, this, 3, "%s: disallowing window close.", logWord(kind));
            return false;
        }
        reloadCredentialsTable();
    }
    return true;
}

void ZVCredentialsPane::sshAuthTypeAction()
{
    NLogAction(kTag, this, "SSH tunnels: auth type.");
    updateSettings(SSH);
    updateControls(SSH);
    reloadCredentialsTable();
}

void ZVCredentialsPane::rdgSameCredentialsAction()
{
    NLogAction(kTag, this, "RD gateways: same credentials.");
    updateSettings(RDG);
    updateControls(RDG);
    reloadCredentialsTable();
}

void ZVCredentialsPane::sshKeyAction()
{
    NLogAction(kTag, this, "SSH tunnels: key file.");
    auto* sheet = new ZVSSHKeySheet(window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &QDialog::finished, this, [this, sheet](int code) {
        if (code != 0) {
            NLog(kTag, this, 3, "SSH key sheet: canceled.");
            return;
        }
        NLog(kTag, this, 3, "SSH key sheet: key content ready.");
        const QByteArray content = sheet->keyContent();
        NLog(kTag, this, 3, "key string size: %d.", int(content.size()));
        auto* ssh = queryInterfaceAs<SSHServerSettings>(list(SSH).workingCopy());
        if (ssh == nullptr)
            return;
        ssh->setPrivateKeyPathContent(
            content.isEmpty() ? nullptr : NData::dataWithBytes(content.constData(), uint64_t(content.size())).get());
        updateControls(SSH);
        reloadCredentialsTable();
    });
    sheet->open();
}

bool ZVCredentialsPane::eventFilter(QObject* watched, QEvent* event)
{
    // Return is a line break in the notes; Escape ends the editing of the field.
    if (watched == m_credsNoteField && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        m_credsNoteField->clearFocus();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
