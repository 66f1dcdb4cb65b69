#include "app/sessionwindow/window/ZVViewerPrintSheetController.h"

#include "CvShared/core/NLogger.h"
#include "CvShared/text/NLocalization.h"
#include "CvShared/text/NString.h"
// clang-format off
#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
// clang-format on

namespace {

constexpr const char* kTag = "PrintSheet";

QString localized(const char* text, const char* comment)
{
    NSmartPtr<NString> found = NLocalizedString(text, comment);
    return QString::fromStdString(found != nullptr ? found->stdString() : std::string(text));
}

} // namespace

ZVViewerPrintSheetController::ZVViewerPrintSheetController(
    const std::vector<std::string>& printerNames, const std::string& documentTitle, QWidget* parent)
    : QDialog(parent)
    , m_hasPrinters(!printerNames.empty())
{
    setObjectName(QStringLiteral("PrintSheet"));
    setWindowModality(Qt::WindowModal);
    m_titleLabel = new QLabel(this);
    m_titleField = new QLineEdit(this);
    m_titleField->setReadOnly(true);
    m_printButton = new QRadioButton(this);
    m_printerSelector = new QComboBox(this);
    m_openPrintDialogButton = new QRadioButton(this);
    m_openDocumentButton = new QRadioButton(this);
    m_okButton = new QPushButton(this);
    m_cancelButton = new QPushButton(this);
    m_okButton->setDefault(true);

    auto* grid = new QGridLayout();
    grid->addWidget(m_titleLabel, 0, 0);
    grid->addWidget(m_titleField, 0, 1);
    grid->addWidget(m_printButton, 1, 0);
    grid->addWidget(m_printerSelector, 1, 1);
    grid->addWidget(m_openPrintDialogButton, 2, 0, 1, 2);
    grid->addWidget(m_openDocumentButton, 3, 0, 1, 2);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_okButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);

    auto* group = new QButtonGroup(this);
    group->addButton(m_printButton, kPrintTo);
    group->addButton(m_openPrintDialogButton, kOpenPrintDialog);
    group->addButton(m_openDocumentButton, kOpenDocument);
    connect(group, &QButtonGroup::idClicked, this, [this](int tag) { radioAction(tag); });
    connect(m_okButton, &QPushButton::clicked, this, [this] { okAction(); });
    connect(m_cancelButton, &QPushButton::clicked, this, [this] { cancelAction(); });

    localizeThis();
    if (m_hasPrinters) {
        m_printButton->setEnabled(true);
        for (const std::string& name : printerNames)
            m_printerSelector->addItem(QString::fromStdString(name));
        m_printerSelector->setEnabled(true);
        m_printButton->click();
    } else {
        m_printButton->setEnabled(false);
        m_printerSelector->addItem(localized("There are no available printers.", "[Mac] Print Sheet - selector item"));
        m_printerSelector->setEnabled(false);
        m_openPrintDialogButton->click();
    }
    m_titleField->setText(QString::fromStdString(documentTitle));
    // Never offered: only the preselection without a printer.
    m_openPrintDialogButton->setEnabled(false);
}

void ZVViewerPrintSheetController::localizeThis()
{
    m_titleLabel->setText(localized("Document:", "[Mac] Print Sheet - label"));
    m_printButton->setText(localized("Print to", "[Mac] Print Sheet - radio button"));
    m_openPrintDialogButton->setText(localized("Open print dialog", "[Mac] Print Sheet - radio button"));
    m_openDocumentButton->setText(localized("Open document", "[Mac] Print Sheet - radio button"));
    m_okButton->setText(localized("OK", ""));
    m_cancelButton->setText(localized("Cancel", ""));
}

int64_t ZVViewerPrintSheetController::printerIndex() const
{
    return m_hasPrinters ? int64_t(m_printerSelector->currentIndex()) : -1;
}

void ZVViewerPrintSheetController::okAction()
{
    NLogAction(kTag, nullptr, "ok.");
    done(0);
}

void ZVViewerPrintSheetController::cancelAction()
{
    NLogAction(kTag, nullptr, "cancel.");
    done(1);
}

void ZVViewerPrintSheetController::radioAction(int tag)
{
    m_actionIndex = tag;
}
