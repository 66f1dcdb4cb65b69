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
// For a changed certificate: what was accepted before beside what the server presents now, line by line, the lines
// that differ in bold ("before-N" and "now-N" name the values of line N). PREVIOUS is the DER certificate accepted
// before or, where only that was kept, its SHA-1 digest (20 bytes): then the SHA-1 fingerprints alone.
QWidget* makeChangeView(
    const std::vector<uint8_t>& previous, const std::optional<ZVCertificateDetails>& now, QWidget* parent);

class ZVRDPCertificateWindow final : public QDialog {
    Q_OBJECT
public:
    // PREVIOUS, not empty for a changed certificate, is what was accepted before (as makeChangeView takes it).
    ZVRDPCertificateWindow(const std::vector<uint8_t>& certificate, const QString& labelText,
        const QString& windowTitle, const std::vector<uint8_t>& previous = {}, QWidget* parent = nullptr);
    ~ZVRDPCertificateWindow() override;

    // The host, not owned; null detaches it, so that a later close reports nothing.
    void setDelegate(ZVRDPCertificateWindowDelegate* delegate) { m_delegate = delegate; }
    void acceptAction();

    QLabel* label() const { return m_label; }
    QPushButton* button() const { return m_button; }
    QPushButton* cancelButton() const { return m_cancelButton; }
    QScrollArea* scrollArea() const { return m_scrollArea; }
    QWidget* certificateView() const { return m_certificateView; }
    // Null unless the certificate changed.
    QWidget* changeView() const { return m_changeView; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void reject() override { close(); }

private:
    ZVRDPCertificateWindowDelegate* m_delegate = nullptr;
    QLabel* m_label;
    QScrollArea* m_scrollArea;
    QWidget* m_certificateView;
    QWidget* m_changeView = nullptr;
    QPushButton* m_button;
    QPushButton* m_cancelButton;
};
