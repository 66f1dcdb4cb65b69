#include "ui-platform/requesters/ZVInitDialogRequesters.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NLogger.h"
#include "CvShared/core/NNumber.h"
#include "settings/protocols/RFBSettings.h"
#include "ui-platform/CvQtBridge.h"

namespace {

QFont systemFont(int points = 13)
{
    QFont font;
    font.setPixelSize(points);
    return font;
}

ZVLayoutRect layoutRectOf(const QWidget* widget, double viewHeight)
{
    const QRect frame = widget->geometry();
    return qtRect({ double(frame.x()), double(frame.y()), double(frame.width()), double(frame.height()) }, viewHeight);
}

bool boolProperty(const NDictionary* properties, const char* key)
{
    return properties != nullptr && properties->boolForKey(NString::stringWithUTF8String(key));
}

NSmartPtr<NString> stringProperty(const NDictionary* properties, const char* key)
{
    return properties != nullptr ? properties->stringObjectForKey(NString::stringWithUTF8String(key)) : nullptr;
}

// "Show password" shows the typed text in the same field: the text, the caret and the focus stay.
void showInClear(QLineEdit* field, bool clear)
{
    if (field != nullptr)
        field->setEchoMode(clear ? QLineEdit::Normal : QLineEdit::Password);
}

} // namespace

// ---- the frame

ZVInitDialogRequester::ZVInitDialogRequester(QWidget* parent)
    : QWidget(parent)
{
    setFont(systemFont());
}

ZVLayoutRect ZVInitDialogRequester::designFrame(const QWidget* widget) const
{
    return layoutRectOf(widget, height());
}

bool ZVInitDialogRequester::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && m_delegate != nullptr) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            m_delegate->requesterEnterPressed();
            return true;
        }
        if (key == Qt::Key_Escape) {
            m_delegate->requesterEscPressed();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ZVInitDialogRequester::watchField(QLineEdit* field)
{
    field->installEventFilter(this);
    connect(field, &QLineEdit::textChanged, this, [this] {
        if (m_delegate != nullptr)
            m_delegate->requesterValid(validateControls());
    });
}

void ZVInitDialogRequester::place(QWidget* widget, const ZVLayoutRect& rect)
{
    const ZVLayoutRect flipped = qtRect(rect, height());
    widget->setGeometry(int(flipped.x), int(flipped.y), int(flipped.width), int(flipped.height));
}

QLabel* ZVInitDialogRequester::makeLabel(const QString& text, Qt::Alignment alignment)
{
    auto* label = new QLabel(text, this);
    label->setAlignment(alignment | Qt::AlignVCenter);
    label->setFont(systemFont());
    return label;
}

QCheckBox* ZVInitDialogRequester::makeCheckBox(const QString& text)
{
    auto* box = new QCheckBox(text, this);
    box->setFont(systemFont());
    return box;
}

QLineEdit* ZVInitDialogRequester::makeField(bool secure)
{
    auto* field = new QLineEdit(this);
    field->setFont(systemFont());
    if (secure)
        field->setEchoMode(QLineEdit::Password);
    watchField(field);
    return field;
}

void ZVInitDialogRequester::focusField(QLineEdit* field)
{
    if (field != nullptr)
        field->setFocus(Qt::OtherFocusReason);
}

// ---- VNC and own protocol

ZVPasswordRequester::ZVPasswordRequester(Kind kind, const NDictionary* properties, QWidget* parent)
    : ZVInitDialogRequester(parent)
    , m_kind(kind)
    , m_logTag(kind == Kind::VNC ? "PwdRequester" : "ZVPPwdRequester")
{
    if (kind == Kind::VNC && properties != nullptr)
        m_rfbSettings = properties->objectForKeyAs<RFBSettings>(NSTR("settings"));
    NSmartPtr<NArray> types = properties != nullptr ? properties->arrayForKey(NSTR("availableTypes")) : nullptr;
    for (uint64_t i = 0; types != nullptr && i < types->count(); ++i)
        if (auto* number = queryInterfaceAs<NNumber>(types->rawObjectAtIndex(i)))
            m_availableTypes.push_back(number->intValue());
    m_oldUsername = stringProperty(properties, "oldUsername");
    m_isMultiViewer = boolProperty(properties, "isMultiViewer");
    m_useTheseCredentials = m_isMultiViewer && boolProperty(properties, "useTheseCredentials");
    m_showSaveCredentialsSwitch = boolProperty(properties, "showSaveCredentialsSwitch");
    m_shouldSaveCredentials = boolProperty(properties, "shouldSaveCredentials");

    const char* labels
        = kind == Kind::VNC ? "[Mac] Password Requester - label" : "[Mac] OMRA Password Requester - label";
    const char* switches
        = kind == Kind::VNC ? "[Mac] Password Requester - switch" : "[Mac] OMRA Password Requester - switch";
    const char* selector = kind == Kind::VNC ? "[Mac] Password Requester - security type selector"
                                             : "[Mac] OMRA Password Requester - security type selector";
    resize(456, 142);
    m_hintLabel = makeLabel(NLocalizedQString("Authenticate:", labels), Qt::AlignRight);
    if (m_availableTypes.size() >= 2) {
        m_radioBox = new QWidget(this);
        m_radioGroup = new QButtonGroup(this);
        for (size_t row = 0; row < m_availableTypes.size(); ++row) {
            auto* button
                = new QRadioButton(NLocalizedQString(typeInfo(m_availableTypes[row]).name, selector), m_radioBox);
            button->setFont(systemFont());
            button->setGeometry(0, int(row) * 21, 346, 21);
            m_radioGroup->addButton(button, int(row));
            m_radioButtons.push_back(button);
        }
        m_radioButtons.front()->setChecked(true);
        connect(m_radioGroup, &QButtonGroup::idClicked, this, [this](int) { typeSelectorAction(); });
    } else {
        const int32_t only = m_availableTypes.empty() ? -1 : m_availableTypes.front();
        m_singleTypeLabel = makeLabel(NLocalizedQString(typeInfo(only).name, selector), Qt::AlignLeft);
    }
    if (m_showSaveCredentialsSwitch)
        m_storeAuthSwitch
            = makeCheckBox(NLocalizedQString(kind == Kind::VNC ? "Save password" : "Save credentials", switches));
    m_showPasswordSwitch = makeCheckBox(NLocalizedQString("Show password", switches));
    connect(m_showPasswordSwitch, &QCheckBox::toggled, this, [this] { showPasswordAction(); });
    if (m_isMultiViewer) {
        m_useTheseCredentialsSwitch = makeCheckBox(NLocalizedQString("Use on the other computers", switches));
        m_useTheseCredentialsSwitch->setChecked(m_useTheseCredentials);
    }
    updateControls();
}

ZVPasswordRequester::~ZVPasswordRequester() = default;

ZVAuthTypeInfo ZVPasswordRequester::typeInfo(int32_t type) const
{
    return m_kind == Kind::VNC ? vncTypeInfo(type) : zvpTypeInfo(type);
}

int32_t ZVPasswordRequester::selectedType() const
{
    if (m_availableTypes.empty())
        return -1;
    const int row = m_radioGroup != nullptr ? std::max(0, m_radioGroup->checkedId()) : 0;
    return m_availableTypes[std::min(size_t(row), m_availableTypes.size() - 1)];
}

QString ZVPasswordRequester::username() const
{
    return m_usernameField != nullptr ? m_usernameField->text() : QString("");
}

QString ZVPasswordRequester::password() const
{
    return m_passwordField != nullptr ? m_passwordField->text() : QString("");
}

bool ZVPasswordRequester::storeAuth() const
{
    return m_storeAuthSwitch != nullptr && m_storeAuthSwitch->isChecked();
}

bool ZVPasswordRequester::useTheseCredentials() const
{
    return m_useTheseCredentialsSwitch != nullptr && m_useTheseCredentialsSwitch->isChecked();
}

void ZVPasswordRequester::focusTextField()
{
    focusField(m_focusedField);
}

bool ZVPasswordRequester::validateControls() const
{
    return m_usernameField == nullptr || !m_usernameField->text().isEmpty();
}

void ZVPasswordRequester::disableControls()
{
    for (QWidget* widget : std::initializer_list<QWidget*> { m_radioBox, m_usernameField, m_passwordField,
             m_storeAuthSwitch, m_showPasswordSwitch, m_useTheseCredentialsSwitch })
        if (widget != nullptr)
            widget->setEnabled(false);
}

void ZVPasswordRequester::selectTypeAt(int row)
{
    if (m_radioGroup == nullptr || row < 0 || size_t(row) >= m_radioButtons.size())
        return;
    m_radioButtons[size_t(row)]->setChecked(true);
    typeSelectorAction();
}

QRadioButton* ZVPasswordRequester::typeButton(int row) const
{
    return row >= 0 && size_t(row) < m_radioButtons.size() ? m_radioButtons[size_t(row)] : nullptr;
}

void ZVPasswordRequester::typeSelectorAction()
{
    NLog(m_logTag, this, kNLogDebug, "selected type with index %d.", m_radioGroup->checkedId());
    updateControls();
    if (m_delegate != nullptr)
        m_delegate->requesterValid(validateControls());
}

void ZVPasswordRequester::showPasswordAction()
{
    showInClear(m_passwordField, m_showPasswordSwitch->isChecked());
}

void ZVPasswordRequester::updateControls()
{
    NLog(m_logTag, this, kNLogDebug, "updating controls.");
    if (m_usernameField != nullptr) {
        m_oldUsername = NStringFromQString(m_usernameField->text());
        delete m_usernameLabel;
        delete m_usernameField;
        m_usernameLabel = nullptr;
        m_usernameField = nullptr;
    }
    if (m_passwordField != nullptr) {
        delete m_passwordLabel;
        delete m_passwordField;
        m_passwordLabel = nullptr;
        m_passwordField = nullptr;
    }
    m_focusedField = nullptr;
    const int32_t type = selectedType();
    if (m_availableTypes.size() == 1)
        NLog(m_logTag, this, kNLogDebug,
            m_kind == Kind::VNC ? "only one security type available, forcing local security type to %d."
                                : "only one auth type available, forcing local auth type to %d.",
            type);
    const ZVAuthTypeInfo info = typeInfo(type);

    NSmartPtr<NString> storedUser, storedPassword;
    if (m_rfbSettings != nullptr) {
        switch (type) {
        case 2:
            storedPassword = m_rfbSettings->vncPassword();
            break;
        case 30:
            storedUser = m_rfbSettings->appleUsername();
            storedPassword = m_rfbSettings->applePassword();
            break;
        case 113:
            storedUser = m_rfbSettings->ultraUsername();
            storedPassword = m_rfbSettings->ultraPassword();
            break;
        case 259:
            storedUser = m_rfbSettings->plainUsername();
            storedPassword = m_rfbSettings->plainPassword();
            break;
        default:
            break;
        }
    }
    const char* labels
        = m_kind == Kind::VNC ? "[Mac] Password Requester - label" : "[Mac] OMRA Password Requester - label";
    bool usernameFilled = false;
    if (info.hasUsername) {
        m_usernameLabel = makeLabel(NLocalizedQString("Username:", labels), Qt::AlignRight);
        m_usernameField = makeField(false);
        const NString* shown = m_oldUsername != nullptr ? m_oldUsername.get() : storedUser.get();
        if (shown != nullptr)
            m_usernameField->setText(QStringFromNString(shown));
        usernameFilled = shown != nullptr;
        m_usernameLabel->show();
        m_usernameField->show();
    }
    bool passwordPrefilled = false;
    if (info.hasPassword) {
        m_passwordLabel = makeLabel(NLocalizedQString(info.passwordLabel, labels), Qt::AlignRight);
        m_passwordField = makeField(!m_showPasswordSwitch->isChecked());
        if (storedPassword != nullptr) {
            m_passwordField->setText(QStringFromNString(storedPassword));
            passwordPrefilled = true;
        }
        m_passwordLabel->show();
        m_passwordField->show();
    }
    if (m_storeAuthSwitch != nullptr)
        m_storeAuthSwitch->setVisible(info.hasPassword);
    m_showPasswordSwitch->setVisible(info.hasPassword);

    const ZVRequesterFocus focus = m_kind == Kind::VNC ? vncFocus(info, passwordPrefilled, usernameFilled)
                                                       : zvpFocus(info, m_oldUsername != nullptr);
    if (focus == ZVRequesterFocus::Username)
        m_focusedField = m_usernameField;
    else if (focus == ZVRequesterFocus::Password)
        m_focusedField = m_passwordField;
    if (m_storeAuthSwitch != nullptr)
        m_storeAuthSwitch->setChecked(m_shouldSaveCredentials);
    // Tab order follows the rows from the top.
    QWidget* previous = m_radioBox != nullptr ? static_cast<QWidget*>(m_radioButtons.back()) : nullptr;
    for (QWidget* next : std::initializer_list<QWidget*> {
             m_usernameField, m_passwordField, m_storeAuthSwitch, m_showPasswordSwitch, m_useTheseCredentialsSwitch }) {
        if (next == nullptr)
            continue;
        if (previous != nullptr)
            setTabOrder(previous, next);
        previous = next;
    }
    updateLayout();
}

void ZVPasswordRequester::updateLayout()
{
    ZVPasswordRequesterShape shape;
    shape.useThese = m_useTheseCredentialsSwitch != nullptr && !m_useTheseCredentialsSwitch->isHidden();
    shape.showPassword = !m_showPasswordSwitch->isHidden();
    shape.savePassword = m_storeAuthSwitch != nullptr && !m_storeAuthSwitch->isHidden();
    shape.passwordRow = m_passwordField != nullptr;
    shape.usernameRow = m_usernameField != nullptr;
    shape.selectorHeight = m_radioBox != nullptr ? 21.0 * double(m_radioButtons.size()) : 21.0;
    const ZVPasswordRequesterLayout layout = passwordRequesterLayout(shape);
    resize(456, int(layout.height));
    setMinimumSize(size());
    setMaximumSize(size());
    if (layout.useThese)
        place(m_useTheseCredentialsSwitch, *layout.useThese);
    if (layout.showPassword)
        place(m_showPasswordSwitch, *layout.showPassword);
    if (layout.savePassword)
        place(m_storeAuthSwitch, *layout.savePassword);
    if (layout.password) {
        place(m_passwordLabel, *layout.passwordLabel);
        place(m_passwordField, *layout.password);
    }
    if (layout.username) {
        place(m_usernameLabel, *layout.usernameLabel);
        place(m_usernameField, *layout.username);
    }
    place(m_radioBox != nullptr ? m_radioBox : m_singleTypeLabel, layout.selector);
    place(m_hintLabel, layout.hint);
    if (m_delegate != nullptr)
        m_delegate->requesterHeightChanged();
}

std::vector<ZVInitDialogRequester::Control> ZVPasswordRequester::controls() const
{
    std::vector<Control> list { { "hint", m_hintLabel } };
    if (m_radioBox != nullptr)
        list.push_back({ "types", m_radioBox });
    else
        list.push_back({ "type-label", m_singleTypeLabel });
    list.push_back({ "username-label", m_usernameLabel });
    list.push_back({ "username", m_usernameField });
    list.push_back({ "password-label", m_passwordLabel });
    list.push_back({ "password", m_passwordField });
    list.push_back({ "save", m_storeAuthSwitch });
    list.push_back({ "show-password", m_showPasswordSwitch });
    list.push_back({ "use-these", m_useTheseCredentialsSwitch });
    return list;
}

// ---- RDP and RD gateway

ZVRDPPasswordRequester::ZVRDPPasswordRequester(const NDictionary* properties, QWidget* parent)
    : ZVInitDialogRequester(parent)
{
    NSmartPtr<NString> user = stringProperty(properties, "username");
    NSmartPtr<NString> password = stringProperty(properties, "password");
    NSmartPtr<NString> domain = stringProperty(properties, "domain");
    m_focusRule = rdpFocus(user != nullptr, password != nullptr, domain != nullptr);
    const ZVRDPRequesterLayout layout;
    resize(int(layout.width), int(layout.height));
    setFixedSize(size());
    const char* labels = "RDP Password Requester - label";
    const char* switches = "RDP Password Requester - switch";
    m_usernameLabel = makeLabel(NLocalizedQString("Username:", labels), Qt::AlignRight);
    m_usernameField = makeField(false);
    m_passwordLabel = makeLabel(NLocalizedQString("Password:", labels), Qt::AlignRight);
    m_passwordField = makeField(true);
    m_domainLabel = makeLabel(NLocalizedQString("Domain:", labels), Qt::AlignRight);
    m_domainField = makeField(false);
    m_usernameField->setText(QStringFromNString(user));
    m_passwordField->setText(QStringFromNString(password));
    m_domainField->setText(QStringFromNString(domain));
    place(m_usernameLabel, layout.usernameLabel);
    place(m_usernameField, layout.username);
    place(m_passwordLabel, layout.passwordLabel);
    place(m_passwordField, layout.password);
    place(m_domainLabel, layout.domainLabel);
    place(m_domainField, layout.domain);
    if (boolProperty(properties, "showSaveCredentialsSwitch")) {
        m_storeAuthSwitch = makeCheckBox(NLocalizedQString("Save password", switches));
        m_storeAuthSwitch->setChecked(boolProperty(properties, "shouldSaveCredentials"));
        place(m_storeAuthSwitch, layout.savePassword);
    }
    m_showPasswordSwitch = makeCheckBox(NLocalizedQString("Show password", switches));
    place(m_showPasswordSwitch, layout.showPassword);
    connect(m_showPasswordSwitch, &QCheckBox::toggled, this, [this](bool on) { showInClear(m_passwordField, on); });
}

QString ZVRDPPasswordRequester::username() const
{
    return m_usernameField->text();
}

QString ZVRDPPasswordRequester::password() const
{
    return m_passwordField->text();
}

QString ZVRDPPasswordRequester::domain() const
{
    return m_domainField->text();
}

bool ZVRDPPasswordRequester::storeAuth() const
{
    return m_storeAuthSwitch != nullptr && m_storeAuthSwitch->isChecked();
}

void ZVRDPPasswordRequester::focusTextField()
{
    switch (m_focusRule) {
    case ZVRequesterFocus::Password:
        return focusField(m_passwordField);
    case ZVRequesterFocus::Domain:
        return focusField(m_domainField);
    default:
        return focusField(m_usernameField);
    }
}

bool ZVRDPPasswordRequester::validateControls() const
{
    return !m_usernameField->text().isEmpty();
}

void ZVRDPPasswordRequester::disableControls()
{
    for (QWidget* widget : std::initializer_list<QWidget*> {
             m_usernameField, m_passwordField, m_domainField, m_storeAuthSwitch, m_showPasswordSwitch })
        if (widget != nullptr)
            widget->setEnabled(false);
}

std::vector<ZVInitDialogRequester::Control> ZVRDPPasswordRequester::controls() const
{
    return { { "username-label", m_usernameLabel }, { "username", m_usernameField },
        { "password-label", m_passwordLabel }, { "password", m_passwordField }, { "domain-label", m_domainLabel },
        { "domain", m_domainField }, { "save", m_storeAuthSwitch }, { "show-password", m_showPasswordSwitch } };
}

// ---- SSH

ZVSSHPasswordRequester::ZVSSHPasswordRequester(const NDictionary* properties, QWidget* parent)
    : ZVInitDialogRequester(parent)
{
    const bool passphrase = boolProperty(properties, "isKeyPassphraseRequester");
    const bool multiViewer = boolProperty(properties, "isMultiViewer");
    const char* labels = "SSH Password Requester - label";
    const char* switches = "SSH Password Requester - switch";
    m_label = makeLabel(NLocalizedQString(passphrase ? "Key passphrase:" : "Password:", labels), Qt::AlignRight);
    const QSize fitted = m_label->sizeHint();
    const ZVSSHRequesterLayout layout = sshRequesterLayout(fitted.width(), fitted.height(), multiViewer);
    resize(int(layout.width), int(layout.height));
    setFixedSize(size());
    place(m_label, layout.label);
    m_passwordField = makeField(true);
    place(m_passwordField, layout.password);
    m_storeAuthSwitch = makeCheckBox(NLocalizedQString("Save password", switches));
    m_storeAuthSwitch->setChecked(boolProperty(properties, "needStoreAuth"));
    place(m_storeAuthSwitch, layout.savePassword);
    m_showPasswordSwitch = makeCheckBox(NLocalizedQString("Show password", switches));
    place(m_showPasswordSwitch, layout.showPassword);
    connect(m_showPasswordSwitch, &QCheckBox::toggled, this, [this](bool on) { showInClear(m_passwordField, on); });
    if (layout.useThese) {
        m_useTheseCredentialsSwitch = makeCheckBox(NLocalizedQString("Use on the other computers", switches));
        m_useTheseCredentialsSwitch->setChecked(boolProperty(properties, "useTheseCredentials"));
        place(m_useTheseCredentialsSwitch, *layout.useThese);
    }
}

QString ZVSSHPasswordRequester::password() const
{
    return m_passwordField->text();
}

bool ZVSSHPasswordRequester::storeAuth() const
{
    return m_storeAuthSwitch->isChecked();
}

bool ZVSSHPasswordRequester::useTheseCredentials() const
{
    return m_useTheseCredentialsSwitch != nullptr && m_useTheseCredentialsSwitch->isChecked();
}

void ZVSSHPasswordRequester::focusTextField()
{
    focusField(m_passwordField);
}

bool ZVSSHPasswordRequester::validateControls() const
{
    return !m_passwordField->text().isEmpty();
}

void ZVSSHPasswordRequester::disableControls()
{
    for (QWidget* widget : std::initializer_list<QWidget*> {
             m_passwordField, m_storeAuthSwitch, m_showPasswordSwitch, m_useTheseCredentialsSwitch })
        if (widget != nullptr)
            widget->setEnabled(false);
}

std::vector<ZVInitDialogRequester::Control> ZVSSHPasswordRequester::controls() const
{
    return { { "password-label", m_label }, { "password", m_passwordField }, { "save", m_storeAuthSwitch },
        { "show-password", m_showPasswordSwitch }, { "use-these", m_useTheseCredentialsSwitch } };
}

// ---- own-protocol sessions

std::vector<ZVSessionEntry> ZVZVPSessionRequester::entriesFromList(const NArray* sessions)
{
    std::vector<ZVSessionEntry> entries;
    for (uint64_t i = 0; sessions != nullptr && i < sessions->count(); ++i) {
        auto* session = queryInterfaceAs<NDictionary>(sessions->rawObjectAtIndex(i));
        if (session == nullptr)
            continue;
        ZVSessionEntry entry;
        NSmartPtr<NString> identifier = session->stringObjectForKey(NSTR("sessionID"));
        entry.hasSessionID = identifier != nullptr;
        entry.sessionID = identifier != nullptr ? identifier->stdString() : std::string();
        NSmartPtr<NString> name = session->stringObjectForKey(NSTR("name"));
        entry.name = name != nullptr ? name->stdString() : std::string();
        entry.isNew = session->boolForKey(NSTR("isNew"));
        entry.isConsole = session->boolForKey(NSTR("isConsole"));
        entry.isRoot = session->boolForKey(NSTR("isRoot"));
        entries.push_back(std::move(entry));
    }
    return entries;
}

ZVZVPSessionRequester::ZVZVPSessionRequester(const NDictionary* properties, QWidget* parent)
    : ZVInitDialogRequester(parent)
{
    NSmartPtr<NArray> sessions = properties != nullptr ? properties->arrayForKey(NSTR("sessions")) : nullptr;
    m_choice = sortSessions(entriesFromList(sessions));
    const char* labels = "[Mac] Session Select - label";
    const ZVSessionRequesterLayout layout
        = sessionRequesterLayout(m_choice, NLocalizedQString("Logon screen", labels).toStdString(),
            NLocalizedQString("Not available", labels).toStdString());
    resize(456, int(layout.height));
    setFixedSize(size());
    auto addButton = [this](const ZVSessionButton& spec) {
        auto* button = new QPushButton(QString::fromStdString(spec.title), this);
        button->setFont(systemFont());
        button->setEnabled(spec.enabled);
        button->setAutoDefault(false);
        place(button, spec.frame);
        const int64_t tag = spec.tag;
        connect(button, &QPushButton::clicked, this, [this, tag] { sessionSelectAction(tag); });
        m_buttons.emplace_back(tag, button);
    };
    auto addLabel = [this](const QString& text, const ZVLayoutRect& frame) {
        QLabel* label = makeLabel(text, Qt::AlignLeft);
        place(label, frame);
        m_labels.push_back(label);
    };
    if (layout.newSession)
        addButton(*layout.newSession);
    addLabel(NLocalizedQString("Session on display:", labels), layout.consoleLabel);
    addButton(layout.console);
    if (layout.othersLabel)
        addLabel(NLocalizedQString("Other available sessions:", labels), *layout.othersLabel);
    for (const ZVSessionButton& other : layout.others)
        addButton(other);
}

void ZVZVPSessionRequester::sessionSelectAction(int64_t tag)
{
    QPushButton* button = buttonWithTag(tag);
    if (button == nullptr || !button->isEnabled())
        return;
    m_selectedIndex = tag;
    for (auto& [buttonTag, each] : m_buttons)
        each->setEnabled(false);
    if (m_delegate != nullptr)
        m_delegate->requesterEnterPressed();
}

QPushButton* ZVZVPSessionRequester::buttonWithTag(int64_t tag) const
{
    for (const auto& [buttonTag, button] : m_buttons)
        if (buttonTag == tag)
            return button;
    return nullptr;
}

NSmartPtr<NString> ZVZVPSessionRequester::selectedSessionID() const
{
    const ZVSessionEntry* entry = nullptr;
    if (m_selectedIndex == -2 && m_choice.newSession)
        entry = &*m_choice.newSession;
    else if (m_selectedIndex == -1 && m_choice.console)
        entry = &*m_choice.console;
    else if (m_selectedIndex >= 0 && size_t(m_selectedIndex) < m_choice.others.size())
        entry = &m_choice.others[size_t(m_selectedIndex)];
    if (entry == nullptr || !entry->hasSessionID)
        return nullptr;
    return NString::stringWithStdString(entry->sessionID);
}

std::vector<ZVInitDialogRequester::Control> ZVZVPSessionRequester::controls() const
{
    std::vector<Control> list;
    for (QLabel* label : m_labels)
        list.push_back({ "label", label });
    for (const auto& [tag, button] : m_buttons)
        list.push_back({ "button " + std::to_string(tag), button });
    return list;
}
