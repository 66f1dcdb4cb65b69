#include "app/sessionwindow/window/ZVViewerLockMessageRequester.h"

#include <pwd.h>
#include <unistd.h>

#include "CvShared/core/NLogger.h"
#include "CvShared/text/NLocalization.h"
#include "CvShared/text/NString.h"
// clang-format off
#include "ui-platform/CvQtBridge.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
// clang-format on

namespace {

constexpr const char kTag[] = "LockMessageRequester";

std::string trimmed(const std::string& text)
{
    const char* blank = " \t\r\n\v\f";
    const size_t first = text.find_first_not_of(blank);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blank) - first + 1);
}

} // namespace

std::string ZVViewerLockMessageRequester::fullNameFromGecos(const std::string& gecos, const std::string& login)
{
    const std::string name = trimmed(gecos.substr(0, gecos.find(',')));
    return name.empty() ? login : name;
}

std::string ZVViewerLockMessageRequester::accountFullName()
{
    struct passwd entry { };
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr)
        return {};
    return fullNameFromGecos(
        found->pw_gecos != nullptr ? found->pw_gecos : "", found->pw_name != nullptr ? found->pw_name : "");
}

ZVViewerLockMessageRequester::ZVViewerLockMessageRequester(QWidget* parent, const std::string& fullName)
    : QDialog(parent)
{
    NLog(kTag, this, kNLogDebug, "init.");
    setObjectName(QStringLiteral("LockMessageRequester"));
    m_labelText = NLocalizedString("Enter a message for the user:", "Lock Message Requester - label")->stdString();
    NSmartPtr<NString> format = NLocalizedString("Screen locked by %@", "Lock Message Requester - default message");
    m_defaultText = format->stdString();
    if (const size_t at = m_defaultText.find("%@"); at != std::string::npos)
        m_defaultText.replace(at, 2, fullName);

    m_label = new QLabel(QString::fromStdString(m_labelText), this);
    m_textField = new QLineEdit(QString::fromStdString(m_defaultText), this);
    m_textField->setObjectName(QStringLiteral("m_textField"));
    m_textField->setMinimumWidth(320);
    auto* buttons = new QDialogButtonBox(this);
    m_okButton = buttons->addButton(NLocalizedQString("OK", "OK"), QDialogButtonBox::AcceptRole);
    m_cancelButton = buttons->addButton(NLocalizedQString("Cancel", "Cancel"), QDialogButtonBox::RejectRole);
    m_okButton->setDefault(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_label);
    layout->addWidget(m_textField);
    layout->addWidget(buttons);
    // Return in the field accepts through the default button; Escape rejects, as the dialog does.
    connect(m_okButton, &QPushButton::clicked, this, [this] {
        NLogAction(kTag, this, "ok.");
        accept();
    });
    connect(m_cancelButton, &QPushButton::clicked, this, [this] {
        NLogAction(kTag, this, "cancel.");
        reject();
    });
}

std::string ZVViewerLockMessageRequester::message() const
{
    return trimmed(m_textField->text().toStdString());
}
