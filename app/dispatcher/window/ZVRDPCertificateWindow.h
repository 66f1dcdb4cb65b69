// The RDP certificate prompt: a window of its own with the message, the certificate's details, "Cancel" and
// "Accept". Accepting answers once; any other close (Cancel, the close box, Escape, the host) refuses. Main thread
// only.
#pragma once

#include <QDialog>
#include <QString>
#include <optional>
#include <vector>

#include "app/dispatcher/window/ZVCertificateDetails.h"

class QLabel;
class QPushButton;
class QScrollArea;
class ZVRDPCertificateWindow;

class ZVRDPCertificateWindowDelegate {
public:
    virtual void certificateAccepted(ZVRDPCertificateWindow* window) = 0;
    virtual void certificateNotAccepted(ZVRDPCertificateWindow* window) = 0;

protected:
    ~ZVRDPCertificateWindowDelegate() = default;
};

// The certificate's details in labelled lines, then OpenSSL's full text; "The certificate cannot be read."
// for bytes OpenSSL cannot read. At most 600 wide.
QWidget* makeCertificateView(const std::optional<ZVCertificateDetails>& details, QWidget* parent);

class ZVRDPCertificateWindow final : public QDialog {
    Q_OBJECT
public:
    ZVRDPCertificateWindow(const std::vector<uint8_t>& certificate, const QString& labelText,
        const QString& windowTitle, QWidget* parent = nullptr);
    ~ZVRDPCertificateWindow() override;

    // The host, not owned; null detaches it, so that a later close reports nothing.
    void setDelegate(ZVRDPCertificateWindowDelegate* delegate) { m_delegate = delegate; }
    void acceptAction();

    QLabel* label() const { return m_label; }
    QPushButton* button() const { return m_button; }
    QPushButton* cancelButton() const { return m_cancelButton; }
    QScrollArea* scrollArea() const { return m_scrollArea; }
    QWidget* certificateView() const { return m_certificateView; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void reject() override { close(); }

private:
    ZVRDPCertificateWindowDelegate* m_delegate = nullptr;
    QLabel* m_label;
    QScrollArea* m_scrollArea;
    QWidget* m_certificateView;
    QPushButton* m_button;
    QPushButton* m_cancelButton;
};
