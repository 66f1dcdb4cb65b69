// The prompt for the message shown on a remote screen that the user locks: a window-modal dialog on the session
// window with the label, the message field (prefilled with "Screen locked by <full name>"), OK and Cancel. Return
// accepts, Escape cancels. Main thread only.
#pragma once

#include <string>

// clang-format off
#include <QDialog>
// clang-format on

class QLabel;
class QLineEdit;
class QPushButton;

class ZVViewerLockMessageRequester final : public QDialog {
public:
    // The full name is that of the local account unless given.
    explicit ZVViewerLockMessageRequester(QWidget* parent, const std::string& fullName = accountFullName());

    // The trimmed text of the field.
    std::string message() const;
    QLineEdit* textField() const { return m_textField; }
    const std::string& defaultText() const { return m_defaultText; }

    // The account's name from its GECOS field (its first part), else the login name.
    static std::string accountFullName();
    static std::string fullNameFromGecos(const std::string& gecos, const std::string& login);

private:
    QLabel* m_label;
    QLineEdit* m_textField;
    QPushButton* m_okButton;
    QPushButton* m_cancelButton;
    std::string m_labelText;
    std::string m_defaultText;
};
