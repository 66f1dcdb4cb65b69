// The sheets of the General and Network panes: the proxy settings editor, the gateway server editor and the local
// API settings editor. Each ends with 1 for OK and 0 for Cancel; Return acts as OK while OK is enabled, Escape as
// Cancel. Their passwords live in the keychain, never in the settings file.
#pragma once

#include <QValidator>

#include "CvShared/core/NObject.h"
#include "ZVEditorSheet.h"

class NProxyInfo;
class NSocketConnector;
class QAbstractButton;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class ZVPreferencesEditorServices;

// Admits only the empty text or 1 to 65535 written without a leading zero.
class ZVTextFieldPortFormatter final : public QValidator {
    Q_OBJECT
public:
    using QValidator::QValidator;
    State validate(QString& input, int& position) const override;
};

class ZVProxySettingsEditor final : public ZVEditorSheet {
    Q_OBJECT
public:
    ZVProxySettingsEditor(ZVPreferencesEditorServices* services, QWidget* parent);
    ~ZVProxySettingsEditor() override;

    void loadProxySettings();
    void saveProxySettings();
    void selectProxyType(int type);
    void validateProxyControls();
    NSmartPtr<NProxyInfo> currentProxyInfo() const;
    void proxyTypeAction(int tag);
    // An edit of one of the four fields.
    void controlTextDidChange(QLineEdit* field);
    void proxyCheckAction();
    void okAction() override;
    void cleanup();

    // The check's target; by default the setting "proxyCheckHost" and port 443.
    void setCheckTarget(const std::string& host, int port);
    int editorType() const;
    QString statusText() const;
    bool isChecking() const { return m_proxyChecker != nullptr; }
    int32_t lastResult() const { return m_proxyCheckResult; }

    // The keychain item of the proxy password.
    static constexpr const char* kKeychainService = "Zevolan Proxy";

signals:
    void checkFinished(int result);

private:
    const char* logTag() const override { return "ProxyEditor"; }
    void proxyCheckDone(NSocketConnector* connector, int32_t result);

    ZVPreferencesEditorServices* m_services;
    QRadioButton* m_systemProxyButton;
    QRadioButton* m_httpProxyButton;
    QRadioButton* m_socksProxyButton;
    QLabel* m_proxyAddressLabel;
    QLineEdit* m_proxyAddressField;
    QLabel* m_proxyPortLabel;
    QLineEdit* m_proxyPortField;
    QLabel* m_proxyUsernameLabel;
    QLineEdit* m_proxyUsernameField;
    QLabel* m_proxyPasswordLabel;
    QLineEdit* m_proxyPasswordField;
    QPushButton* m_proxyCheckButton;
    QLabel* m_proxyCheckStatusLabel;
    NSmartPtr<NSocketConnector> m_proxyChecker;
    int32_t m_proxyCheckResult = 0;
    QString m_proxyLastCustomAddress, m_proxyLastCustomPort, m_proxyLastCustomUsername, m_proxyLastCustomPassword;
    bool m_isSettingsChanged = false;
    bool m_isLoading = false;
    std::string m_checkHost;
    int m_checkPort = 443;
};

class ZVGSEditor final : public ZVEditorSheet {
    Q_OBJECT
public:
    ZVGSEditor(ZVPreferencesEditorServices* services, QWidget* parent);
    ~ZVGSEditor() override;

    void updateControlsState();
    void validateField();
    void gsTypeAction();
    void checkAction();
    void gsDidChangeState(int state);
    void okAction() override;
    void cleanup();
    QString statusText() const;

private:
    const char* logTag() const override { return "GSEditor"; }
    std::string enteredURL() const;

    ZVPreferencesEditorServices* m_services;
    QRadioButton* m_standardButton;
    QRadioButton* m_customButton;
    QLineEdit* m_gsURLField;
    QPushButton* m_checkButton;
    QLabel* m_checkStatusLabel;
    bool m_hasChecker = false;
    bool m_isSettingsChanged = false;
    bool m_isSettingsChecked = false;
    bool m_isChecking = false;
};

class ZVAPISettingsEditor final : public ZVEditorSheet {
    Q_OBJECT
public:
    ZVAPISettingsEditor(ZVPreferencesEditorServices* services, QWidget* parent);
    ~ZVAPISettingsEditor() override;

    void updateControlsState();
    void validateField();
    void okAction() override;

    static constexpr const char* kKeychainService = "Zevolan Web API";

private:
    const char* logTag() const override { return "APISettingsEditor"; }

    ZVPreferencesEditorServices* m_services;
    QCheckBox* m_enableSwitch;
    QLabel* m_addressLabel;
    QLineEdit* m_addressField;
    QLabel* m_portLabel;
    QLineEdit* m_portField;
    QCheckBox* m_enableAuthSwitch;
    QLabel* m_usernameLabel;
    QLineEdit* m_usernameField;
    QLabel* m_passwordLabel;
    QLineEdit* m_passwordField;
    bool m_isSettingsChanged = false;
};

namespace ZVEditorSecrets {
// The secret of a setting: its keychain item, else a value the settings file still holds from before.
std::string load(const char* service, const char* settingKey);
// Into the keychain item (removed when empty) and out of the settings file. False when there is no keychain.
bool store(const char* service, const char* settingKey, const std::string& secret);
} // namespace ZVEditorSecrets
