/*
 * Implements three password sheets on a shared base that lays out the fields, a message line and
 * the buttons. Each sheet revalidates as the user types and enables OK accordingly. The master
 * password sheet only checks its input and leaves storing to its opener, while the two cloud
 * keychain sheets call the service from okAction and stay open with a message when it fails.
 */
#include "ZVPasswordSheets.h"

#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "CvShared/core/NLogger.h"
#include "CvShared/core/NResult.h"
#include "ZVAppSettingsPaneRules.h"
#include "ZVAppSettingsWindowServices.h"
#include "ui-platform/CvQtBridge.h"

namespace {

QString loc(const char* text, const char* comment)
{
    return NLocalizedQString(text, comment);
}

} // namespace

// Adds a label and a masked field whose object names derive from one base: "m_oldPassword" gives
// "m_oldPasswordLabel" and "m_oldPasswordField". The master password editor finds its label again
// by that name.
QLineEdit* ZVPasswordSheet::addPasswordRow(QGridLayout* grid, int row, const QString& label, const char* name)
{
    auto* text = new QLabel(label, this);
    text->setObjectName(QString::fromLatin1(name) + "Label");
    grid->addWidget(text, row, 0, Qt::AlignRight | Qt::AlignVCenter);
    auto* field = new QLineEdit(this);
    field->setObjectName(QString::fromLatin1(name) + "Field");
    field->setEchoMode(QLineEdit::Password);
    field->setMinimumWidth(220);
    grid->addWidget(field, row, 1);
    return field;
}

// Takes up two grid rows: with row 3 the message goes to row 3 and the buttons to row 4. It also
// creates m_validateLabel, so it must run before any validation.
void ZVPasswordSheet::addButtons(QGridLayout* grid, int row)
{
    m_validateLabel = new QLabel(this);
    m_validateLabel->setObjectName("m_validateLabel");
    m_validateLabel->setVisible(false);
    grid->addWidget(m_validateLabel, row, 0, 1, 2);
    addButtonRow(grid, row + 1, 2);
}

ZVMasterPasswordEditor::ZVMasterPasswordEditor(ZVAppSettingsWindowServices* services, QWidget* parent)
    : ZVPasswordSheet(parent)
    , m_services(services)
    , m_haveOldPassword(services->isMasterPasswordSet())
    , m_oldAccepted(!m_haveOldPassword)
{
    setObjectName("masterPasswordEditor");
    auto* grid = new QGridLayout(this);
    constexpr const char* kLabel = "[Mac] Master Password Editor - label";
    m_oldPasswordField = addPasswordRow(grid, 0, loc("Current password:", kLabel), "m_oldPassword");
    m_newPassword1Field = addPasswordRow(grid, 1, loc("New password:", kLabel), "m_newPassword1");
    m_newPassword2Field = addPasswordRow(grid, 2, loc("Confirm new password:", kLabel), "m_newPassword2");
    addButtons(grid, 3);
    // The disabled field takes no typing, so the handler below, which would withdraw the
    // acceptance, is not set off by the user.
    if (!m_haveOldPassword) {
        m_oldPasswordField->setEnabled(false);
        findChild<QLabel*>("m_oldPasswordLabel")->setForegroundRole(QPalette::PlaceholderText);
    }
    m_okButton->setEnabled(false);
    // A single-shot timer is already inactive when its timeout arrives. A repeating one would
    // still be active then, and validateControls would return early each time.
    m_checkTimer.setSingleShot(true);
    m_checkTimer.setInterval(kCheckDelayMs);
    connect(&m_checkTimer, &QTimer::timeout, this, [this] { validateControls(true); });
    connect(m_oldPasswordField, &QLineEdit::textChanged, this, [this] {
        // Until the pause is over the typed text counts as unconfirmed.
        m_oldAccepted = false;
        m_okButton->setEnabled(false);
        // Starting a running timer restarts it. With keys at 0 and 200 ms the check runs once, at
        // about 500 ms.
        m_checkTimer.start();
    });
    for (QLineEdit* field : { m_newPassword1Field, m_newPassword2Field })
        connect(field, &QLineEdit::textChanged, this, [this] { validateControls(false); });
}

QString ZVMasterPasswordEditor::password() const
{
    return m_newPassword1Field->text();
}

// Sets the message and the OK button from all three fields. With checkOld true the current
// password is checked again first; otherwise the remembered result is used.
void ZVMasterPasswordEditor::validateControls(bool checkOld)
{
    // Without a stored password the check is skipped, so the initial acceptance is kept.
    if (checkOld && m_haveOldPassword)
        m_oldAccepted = m_services->checkMasterPassword(m_oldPasswordField->text().toStdString());
    // While a check is pending the result is unknown, so OK stays off and the message is left as
    // it is.
    if (m_haveOldPassword && m_checkTimer.isActive()) {
        m_okButton->setEnabled(false);
        return;
    }
    auto check = ZVAppSettingsPaneRules::masterPasswordCheck(
        m_oldAccepted, m_newPassword1Field->text().toStdString(), m_newPassword2Field->text().toStdString());
    m_validateLabel->setText(QString::fromStdString(check.text));
    m_validateLabel->setVisible(!check.text.empty());
    m_okButton->setEnabled(check.ok);
}

void ZVMasterPasswordEditor::okAction()
{
    // A pending check of the current password runs now rather than after the sheet closed.
    m_checkTimer.stop();
    validateControls(true);
    // The check that just ran may have rejected the password; the sheet then stays open with its
    // message.
    if (!m_okButton->isEnabled())
        return;
    NLogAction(logTag(), this, "ok.");
    done(0);
}

ZVCloudKeychainPasswordEditor::ZVCloudKeychainPasswordEditor(
    ZVAppSettingsWindowServices* services, bool isInitial, QWidget* parent)
    : ZVPasswordSheet(parent)
    , m_services(services)
    , m_isInitial(isInitial)
{
    setObjectName("cloudKeychainPasswordEditor");
    auto* grid = new QGridLayout(this);
    constexpr const char* kTitle = "[Mac] Keychain Password Editor - title";
    auto* title = new QLabel(isInitial ? loc("Create the password which will encrypt all your credentials.\nYou will "
                                             "need to enter this password on each device with which your "
                                             "credentials are synchronized.",
                                 kTitle)
                                       : loc("Enter the new password. You will need to enter this new password on "
                                             "each device with which your credentials are synchronized.",
                                           kTitle),
        this);
    title->setObjectName("m_titleLabel");
    title->setWordWrap(true);
    grid->addWidget(title, 0, 0, 1, 2);
    constexpr const char* kLabel = "[Mac] Keychain Password Editor - label";
    m_password1Field = addPasswordRow(grid, 1, loc("New password:", kLabel), "m_password1");
    m_password2Field = addPasswordRow(grid, 2, loc("Confirm password:", kLabel), "m_password2");
    addButtons(grid, 3);
    // Validation first runs on an edit, so an untouched sheet has OK off and shows no message.
    m_okButton->setEnabled(false);
    for (QLineEdit* field : { m_password1Field, m_password2Field })
        connect(field, &QLineEdit::textChanged, this, [this] { validateControls(); });
}

// Compares both fields on each edit. This also replaces a failure message left by okAction.
void ZVCloudKeychainPasswordEditor::validateControls()
{
    auto check = ZVAppSettingsPaneRules::cloudPasswordCheck(
        m_password1Field->text().toStdString(), m_password2Field->text().toStdString());
    m_validateLabel->setText(QString::fromStdString(check.text));
    m_validateLabel->setVisible(true);
    m_okButton->setEnabled(check.ok);
}

void ZVCloudKeychainPasswordEditor::okAction()
{
    NLogAction(logTag(), this, "ok.");
    const std::string password = m_password1Field->text().toStdString();
    if (m_isInitial)
        NLog(logTag(), this, 3, "setting initial password.");
    else
        NLog(logTag(), this, 3, "changing password.");
    // The optional always holds a string here, so this call never asks for the stored password to
    // be cleared. A first password is sent with change false, a new one with change true.
    const int32_t result = m_services->setCloudKeychainPassword(password, !m_isInitial);
    if (result != 0) {
        // A failed first password stays here too: ending with 0 would record a keychain that is not enabled.
        NLog(logTag(), this, 1, m_isInitial ? "password setup failed: %d" : "password change failed: %d", result);
        // The number is filled in after translation, so a translated text must keep its %d. A
        // result of -5 reads "(-5)". OK is left enabled, so the same password can be tried again.
        m_validateLabel->setText(
            loc("Failed to change the password (%d).", "[Mac] Keychain Password Editor - validator label")
                .replace("%d", QString::number(result)));
        m_validateLabel->setVisible(true);
        return;
    }
    done(0);
}

ZVCloudKeychainPasswordRequester::ZVCloudKeychainPasswordRequester(
    ZVAppSettingsWindowServices* services, QWidget* parent)
    : ZVPasswordSheet(parent)
    , m_services(services)
{
    setObjectName("cloudKeychainPasswordRequester");
    auto* grid = new QGridLayout(this);
    auto* title = new QLabel(loc("You already have %@ cloud keychain activated on other devices.\nEnter current "
                                 "password.",
                                 "[Mac] Keychain Password Requester - label; product name")
                                 .replace("%@", QString::fromStdString(services->productName())),
        this);
    title->setObjectName("m_titleLabel");
    grid->addWidget(title, 0, 0, 1, 2);
    m_passwordField
        = addPasswordRow(grid, 1, loc("Password:", "[Mac] Keychain Password Requester - label"), "m_password");
    addButtons(grid, 2);
    connect(m_passwordField, &QLineEdit::textChanged, this, [this] { validateControls(); });
    // No edit has happened yet, so this call sets the starting state: empty field, OK off.
    validateControls();
}

// Any edit hides the last error and turns OK back on, unless the field is empty.
void ZVCloudKeychainPasswordRequester::validateControls()
{
    m_validateLabel->setVisible(false);
    m_okButton->setEnabled(!m_passwordField->text().isEmpty());
}

void ZVCloudKeychainPasswordRequester::okAction()
{
    NLogAction(logTag(), this, "ok.");
    // The password is checked by handing it to the service as an existing one, with change false;
    // only a result of 0 closes the sheet.
    const int32_t result = m_services->setCloudKeychainPassword(m_passwordField->text().toStdString(), false);
    if (result == 0) {
        done(0);
        return;
    }
    constexpr const char* kComment = "[Mac] Keychain Password Requester - error message";
    if (result == -16) {
        m_validateLabel->setText(loc("The password you entered is wrong.", kComment));
        // The same wrong password would fail again, so OK stays off until the text changes. Other
        // errors leave it on, because a retry may succeed.
        m_okButton->setEnabled(false);
    } else {
        m_validateLabel->setText(loc("An error occurred while validating your password.", kComment));
    }
    m_validateLabel->setVisible(true);
}
