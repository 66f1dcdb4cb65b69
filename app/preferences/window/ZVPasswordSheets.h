// The password sheets of the preferences window: window-modal dialogs that end with 0 for OK and 1 for Cancel.
// Return acts as OK while OK is enabled, Escape as Cancel.
#pragma once

#include <QTimer>

#include "app/preferences/credentials/ZVEditorSheet.h"

class QLabel;
class QLineEdit;
class QPushButton;
class ZVAppSettingsWindowServices;

class ZVPasswordSheet : public ZVEditorSheet {
    Q_OBJECT
public:
    explicit ZVPasswordSheet(QWidget* parent)
        : ZVEditorSheet(parent, 1)
    {
    }
    QLabel* validateLabel() const { return m_validateLabel; }

protected:
    QLineEdit* addPasswordRow(class QGridLayout* grid, int row, const QString& label, const char* name);
    void addButtons(class QGridLayout* grid, int row);

    QLabel* m_validateLabel = nullptr;
};

class ZVMasterPasswordEditor final : public ZVPasswordSheet {
    Q_OBJECT
public:
    ZVMasterPasswordEditor(ZVAppSettingsWindowServices* services, QWidget* parent);
    // The new password, read by the opener after the sheet ended with 0.
    QString password() const;
    void okAction() override;
    // The current password is checked once typing has paused this long: the check is a slow key derivation.
    static constexpr int kCheckDelayMs = 300;

private:
    const char* logTag() const override { return "MasterPW"; }
    void validateControls(bool checkOld);

    ZVAppSettingsWindowServices* m_services;
    bool m_haveOldPassword;
    bool m_oldAccepted;
    QLineEdit* m_oldPasswordField;
    QLineEdit* m_newPassword1Field;
    QLineEdit* m_newPassword2Field;
    QTimer m_checkTimer;
};

class ZVCloudKeychainPasswordEditor final : public ZVPasswordSheet {
    Q_OBJECT
public:
    ZVCloudKeychainPasswordEditor(ZVAppSettingsWindowServices* services, bool isInitial, QWidget* parent);
    void okAction() override;

private:
    const char* logTag() const override { return "KeychainPWEdit"; }
    void validateControls();

    ZVAppSettingsWindowServices* m_services;
    bool m_isInitial;
    QLineEdit* m_password1Field;
    QLineEdit* m_password2Field;
};

class ZVCloudKeychainPasswordRequester final : public ZVPasswordSheet {
    Q_OBJECT
public:
    ZVCloudKeychainPasswordRequester(ZVAppSettingsWindowServices* services, QWidget* parent);
    void okAction() override;

private:
    const char* logTag() const override { return "KeychainPWReq"; }
    void validateControls();

    ZVAppSettingsWindowServices* m_services;
    QLineEdit* m_passwordField;
};
