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

ZVRDPCertificateWindow::ZVRDPCertificateWindow(
    const std::vector<uint8_t>& certificate, const QString& labelText, const QString& windowTitle, QWidget* parent)
    : QDialog(parent)
{
    setObjectName("RDPCertificateWindow");
    setWindowTitle(windowTitle);
    auto* layout = new QVBoxLayout(this);
    m_label = new QLabel(labelText, this);
    m_label->setWordWrap(true);
    layout->addWidget(m_label);
    m_scrollArea = new QScrollArea(this);
    m_scrollArea->setWidgetResizable(true);
    m_certificateView = makeCertificateView(readCertificateDetails(certificate.data(), certificate.size()), nullptr);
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
    resize(660, 460);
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
