#include "app/dispatcher/window/ZVRDPCertificateWindow.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <utility>

#include "CvShared/core/NLogger.h"
#include "ui-platform/CvQtBridge.h"

namespace {

constexpr const char kTag[] = "RDPCertWnd";
constexpr const char kComment[] = "[Mac] Init Dialog - RDP cert acceptance window";

} // namespace

QWidget* makeCertificateView(const std::optional<ZVCertificateDetails>& details, QWidget* parent)
{
    auto* view = new QWidget(parent);
    view->setObjectName("certificateView");
    view->setMaximumWidth(600);
    auto* layout = new QVBoxLayout(view);
    if (!details) {
        auto* unreadable = new QLabel(NLocalizedQString("The certificate cannot be read.", kComment), view);
        unreadable->setObjectName("unreadable");
        layout->addWidget(unreadable);
        layout->addStretch();
        return view;
    }
    auto* grid = new QGridLayout;
    int row = 0;
    auto line = [&](const char* title, const std::string& value) {
        auto* name = new QLabel(NLocalizedQString(title, kComment), view);
        name->setAlignment(Qt::AlignRight | Qt::AlignTop);
        auto* text = new QLabel(QString::fromStdString(value), view);
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid->addWidget(name, row, 0);
        grid->addWidget(text, row, 1);
        ++row;
    };
    line("Subject:", details->subject);
    line("Issuer:", details->issuer);
    line("Valid from:", details->notBefore);
    line("Valid until:", details->notAfter);
    line("Serial number:", details->serial);
    line("SHA-256 fingerprint:", details->sha256);
    for (const std::string& name : details->alternativeNames)
        line("Alternative name:", name);
    layout->addLayout(grid);
    auto* text = new QLabel(QString::fromStdString(details->text), view);
    text->setObjectName("certificateText");
    text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(text);
    layout->addStretch();
    return view;
}

QWidget* makeChangeView(
    const std::vector<uint8_t>& previous, const std::optional<ZVCertificateDetails>& now, QWidget* parent)
{
    auto* view = new QWidget(parent);
    view->setObjectName("changeView");
    auto* grid = new QGridLayout(view);
    grid->setContentsMargins(0, 0, 0, 0);
    auto heading = [&](const char* text, int column) {
        auto* label = new QLabel(NLocalizedQString(text, kComment), view);
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
        grid->addWidget(label, 0, column);
    };
    heading("Accepted before", 1);
    heading("Presented now", 2);
    int row = 1;
    auto line = [&](const char* title, const std::string& before, const std::string& after) {
        auto* name = new QLabel(NLocalizedQString(title, kComment), view);
        name->setAlignment(Qt::AlignRight | Qt::AlignTop);
        grid->addWidget(name, row, 0);
        const bool differs = before != after;
        int column = 1;
        for (const auto& [prefix, value] : { std::pair("before-", before), std::pair("now-", after) }) {
            auto* text = new QLabel(QString::fromStdString(value), view);
            text->setObjectName(QString("%1%2").arg(prefix).arg(row));
            text->setWordWrap(true);
            text->setTextInteractionFlags(Qt::TextSelectableByMouse);
            QFont font = text->font();
            font.setBold(differs);
            text->setFont(font);
            grid->addWidget(text, row, column++);
        }
        ++row;
    };
    const std::optional<ZVCertificateDetails> before = readCertificateDetails(previous.data(), previous.size());
    const ZVCertificateDetails after = now.value_or(ZVCertificateDetails {});
    if (before) {
        line("SHA-256 fingerprint:", before->sha256, after.sha256);
        line("Subject:", before->subject, after.subject);
        line("Issuer:", before->issuer, after.issuer);
        line("Valid from:", before->notBefore, after.notBefore);
        line("Valid until:", before->notAfter, after.notAfter);
        line("Serial number:", before->serial, after.serial);
    } else {
        const bool digest = previous.size() == 20;
        line("SHA-1 fingerprint:",
            digest ? certificateHexPairs(previous.data(), previous.size())
                   : sha1Fingerprint(previous.data(), previous.size()),
            after.sha1);
        auto* note = new QLabel(
            NLocalizedQString("Only the fingerprint of the certificate accepted before is known.", kComment), view);
        note->setWordWrap(true);
        grid->addWidget(note, row, 0, 1, 3);
    }
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(2, 1);
    return view;
}

ZVRDPCertificateWindow::ZVRDPCertificateWindow(const std::vector<uint8_t>& certificate, const QString& labelText,
    const QString& windowTitle, const std::vector<uint8_t>& previous, QWidget* parent)
    : QDialog(parent)
{
    setObjectName("RDPCertificateWindow");
    setWindowTitle(windowTitle);
    auto* layout = new QVBoxLayout(this);
    m_label = new QLabel(labelText, this);
    m_label->setWordWrap(true);
    layout->addWidget(m_label);
    const std::optional<ZVCertificateDetails> details = readCertificateDetails(certificate.data(), certificate.size());
    if (!previous.empty()) {
        m_changeView = makeChangeView(previous, details, this);
        layout->addWidget(m_changeView);
    }
    m_scrollArea = new QScrollArea(this);
    m_scrollArea->setWidgetResizable(true);
    m_certificateView = makeCertificateView(details, nullptr);
    m_scrollArea->setWidget(m_certificateView);
    m_scrollArea->setMinimumSize(420, 300);
    layout->addWidget(m_scrollArea, 1);
    // Refusing is closing the window; the button says so where a window manager shows no close box.
    m_cancelButton = new QPushButton(NLocalizedQString("Cancel", kComment), this);
    m_cancelButton->setObjectName("cancelButton");
    m_cancelButton->setAutoDefault(false);
    m_button = new QPushButton(NLocalizedQString("Accept", kComment), this);
    m_button->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_button);
    layout->addLayout(buttons);
    connect(m_button, &QPushButton::clicked, this, [this] { acceptAction(); });
    connect(m_cancelButton, &QPushButton::clicked, this, [this] { close(); });
    resize(previous.empty() ? 660 : 760, previous.empty() ? 460 : 640);
    m_button->setFocus(Qt::OtherFocusReason);
}

ZVRDPCertificateWindow::~ZVRDPCertificateWindow() = default;

void ZVRDPCertificateWindow::acceptAction()
{
    NLogAction(kTag, this, "accept.");
    ZVRDPCertificateWindowDelegate* delegate = m_delegate;
    m_delegate = nullptr;
    close();
    if (delegate != nullptr)
        delegate->certificateAccepted(this);
}

void ZVRDPCertificateWindow::closeEvent(QCloseEvent* event)
{
    event->accept();
    ZVRDPCertificateWindowDelegate* delegate = m_delegate;
    m_delegate = nullptr;
    if (delegate == nullptr)
        return;
    NLogAction(kTag, this, "close.");
    delegate->certificateNotAccepted(this);
}

void ZVRDPCertificateWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QDialog::keyPressEvent(event);
}
