// The requester views the init dialog and the multi-viewer's prompt sheet embed: credentials for VNC and the own
// protocol (one class, two tables of types), RDP and RD gateway, SSH, and the own-protocol session choice. Each
// builds its widgets in code at the positions of ZVInitDialogLayout and reports to the view that embeds it. Main
// thread only.
#pragma once

#include <QLineEdit>
#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

#include "CvShared/core/NDictionary.h"
#include "ui-platform/requesters/ZVInitDialogLayout.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QPushButton;
class QRadioButton;
class RFBSettings;

// How a requester reports to its host.
class ZVInitDialogRequesterDelegate {
public:
    virtual void requesterHeightChanged() = 0;
    virtual void requesterValid(bool valid) = 0;
    virtual void requesterEnterPressed() = 0;
    virtual void requesterEscPressed() = 0;

protected:
    ~ZVInitDialogRequesterDelegate() = default;
};

class ZVInitDialogRequester : public QWidget {
    Q_OBJECT
public:
    explicit ZVInitDialogRequester(QWidget* parent = nullptr);
    // The host; not owned, it outlives the requester's reports.
    void setDelegate(ZVInitDialogRequesterDelegate* delegate) { m_delegate = delegate; }

    virtual void focusTextField() { }
    virtual bool validateControls() const { return true; }
    virtual void disableControls() { }

    // A control's frame in the design's unflipped coordinates of this view; null for an unknown or hidden one.
    // Names: hint, types, type-label, username-label, username, password-label, password, domain-label, domain,
    // save, show-password, use-these, label, button TAG.
    struct Control {
        std::string name;
        QWidget* widget;
    };
    virtual std::vector<Control> controls() const = 0;
    ZVLayoutRect designFrame(const QWidget* widget) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Return, Escape and text changes of the field go to the delegate.
    void watchField(QLineEdit* field);
    void place(QWidget* widget, const ZVLayoutRect& rect);
    QLabel* makeLabel(const QString& text, Qt::Alignment alignment);
    QCheckBox* makeCheckBox(const QString& text);
    QLineEdit* makeField(bool secure);
    void focusField(QLineEdit* field);

    ZVInitDialogRequesterDelegate* m_delegate = nullptr;
};

// The VNC security type and credentials, or its twin for the own protocol's authentication types.
class ZVPasswordRequester final : public ZVInitDialogRequester {
    Q_OBJECT
public:
    enum class Kind { VNC, ZVP };
    // "settings" (VNC only), "availableTypes", "oldUsername", "isMultiViewer", "useTheseCredentials",
    // "showSaveCredentialsSwitch", "shouldSaveCredentials".
    ZVPasswordRequester(Kind kind, const NDictionary* properties, QWidget* parent = nullptr);
    ~ZVPasswordRequester() override;

    int32_t selectedType() const;
    QString username() const;
    QString password() const;
    bool storeAuth() const;
    bool useTheseCredentials() const;

    void focusTextField() override;
    bool validateControls() const override;
    void disableControls() override;
    std::vector<Control> controls() const override;

    // What a click on a type row does.
    void selectTypeAt(int row);
    QRadioButton* typeButton(int row) const;
    QCheckBox* showPasswordSwitch() const { return m_showPasswordSwitch; }
    QLineEdit* usernameField() const { return m_usernameField; }
    QLineEdit* passwordField() const { return m_passwordField; }
    QWidget* focusedField() const { return m_focusedField; }

private:
    ZVAuthTypeInfo typeInfo(int32_t type) const;
    void updateControls();
    void updateLayout();
    void typeSelectorAction();
    void showPasswordAction();

    Kind m_kind;
    NSmartPtr<RFBSettings> m_rfbSettings;
    std::vector<int32_t> m_availableTypes;
    NSmartPtr<NString> m_oldUsername;
    bool m_isMultiViewer = false;
    bool m_useTheseCredentials = false;
    bool m_showSaveCredentialsSwitch = false;
    bool m_shouldSaveCredentials = false;
    const char* m_logTag;

    QLabel* m_hintLabel = nullptr;
    QLabel* m_singleTypeLabel = nullptr;
    QWidget* m_radioBox = nullptr;
    QButtonGroup* m_radioGroup = nullptr;
    std::vector<QRadioButton*> m_radioButtons;
    QLabel* m_usernameLabel = nullptr;
    QLineEdit* m_usernameField = nullptr;
    QLabel* m_passwordLabel = nullptr;
    QLineEdit* m_passwordField = nullptr;
    QCheckBox* m_storeAuthSwitch = nullptr;
    QCheckBox* m_showPasswordSwitch = nullptr;
    QCheckBox* m_useTheseCredentialsSwitch = nullptr;
    QLineEdit* m_focusedField = nullptr;
};

class ZVRDPPasswordRequester final : public ZVInitDialogRequester {
    Q_OBJECT
public:
    // "username", "password", "domain", "showSaveCredentialsSwitch", "shouldSaveCredentials".
    explicit ZVRDPPasswordRequester(const NDictionary* properties, QWidget* parent = nullptr);

    QString username() const;
    QString password() const;
    QString domain() const;
    bool storeAuth() const;

    void focusTextField() override;
    bool validateControls() const override;
    void disableControls() override;
    std::vector<Control> controls() const override;
    QCheckBox* showPasswordSwitch() const { return m_showPasswordSwitch; }
    QLineEdit* passwordField() const { return m_passwordField; }
    ZVRequesterFocus focusRule() const { return m_focusRule; }

private:
    ZVRequesterFocus m_focusRule;
    QLabel* m_usernameLabel;
    QLabel* m_passwordLabel;
    QLabel* m_domainLabel;
    QLineEdit* m_usernameField;
    QLineEdit* m_passwordField;
    QLineEdit* m_domainField;
    QCheckBox* m_storeAuthSwitch = nullptr;
    QCheckBox* m_showPasswordSwitch;
};

class ZVSSHPasswordRequester final : public ZVInitDialogRequester {
    Q_OBJECT
public:
    // "isKeyPassphraseRequester", "needStoreAuth", "isMultiViewer", "useTheseCredentials".
    explicit ZVSSHPasswordRequester(const NDictionary* properties, QWidget* parent = nullptr);

    QString password() const;
    bool storeAuth() const;
    bool useTheseCredentials() const;

    void focusTextField() override;
    bool validateControls() const override;
    void disableControls() override;
    std::vector<Control> controls() const override;
    QCheckBox* showPasswordSwitch() const { return m_showPasswordSwitch; }
    QLineEdit* passwordField() const { return m_passwordField; }

private:
    QLabel* m_label;
    QLineEdit* m_passwordField;
    QCheckBox* m_storeAuthSwitch;
    QCheckBox* m_showPasswordSwitch;
    QCheckBox* m_useTheseCredentialsSwitch = nullptr;
};

class ZVZVPSessionRequester final : public ZVInitDialogRequester {
    Q_OBJECT
public:
    // "sessions": the list as the init dialog controller converts it.
    explicit ZVZVPSessionRequester(const NDictionary* properties, QWidget* parent = nullptr);

    // The chosen entry's identifier; null before a choice or when the entry has none.
    NSmartPtr<NString> selectedSessionID() const;
    int64_t selectedIndex() const { return m_selectedIndex; }
    // What a click on the button with the tag does.
    void sessionSelectAction(int64_t tag);
    QPushButton* buttonWithTag(int64_t tag) const;
    std::vector<Control> controls() const override;

    static std::vector<ZVSessionEntry> entriesFromList(const NArray* sessions);

private:
    ZVSessionChoice m_choice;
    int64_t m_selectedIndex = -3;
    std::vector<std::pair<int64_t, QPushButton*>> m_buttons;
    std::vector<QLabel*> m_labels;
};
