// The init dialog on Qt Widgets: the small window of one connection attempt. One screen at a time sits in a
// holder, optionally under the authentication header band, above the action button; the window keeps its top
// edge when a screen changes its height. Registered as the init dialog's window side. Main thread only.
#pragma once

#include <QDialog>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>

#include "app/dispatcher/ZVInitDialogController.h"
#include "app/dispatcher/window/ZVRDPCertificateWindow.h"
#include "ui-platform/requesters/ZVInitDialogRequesters.h"

class QLabel;
class QProgressBar;
class QPushButton;

// The dialog's content view: shade type 2 paints the authentication header's colour and its shadow line.
class ZVInitDialogView final : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    int32_t shadeType() const { return m_shadeType; }
    void setShadeType(int32_t type);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int32_t m_shadeType = 0;
};

// The panel: Return goes to the action button, Escape and the close box to the right button.
class ZVInitDialog final : public QDialog {
    Q_OBJECT
public:
    using QDialog::QDialog;
    std::function<void()> onEnter;
    std::function<void()> onWillClose;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override { close(); }
};

class ZVInitDialogWindowController final : public ZVInitDialogWindow,
                                           private ZVInitDialogRequesterDelegate,
                                           private ZVRDPCertificateWindowDelegate {
    N_CLASS_NAME(ZVInitDialogWindowController)
public:
    N_QUERY_INTERFACE(ZVInitDialogWindow)

    ZVInitDialogWindowController();

    void setUp(ZVInitDialogController* controller, RFBServerSettings* settings) override;
    void show() override;
    void hide() override;
    void close() override;
    void showConnectingMessage() override;
    void showReconnectingMessage() override;
    void showProgressBar(const NString* label) override;
    void changeProgressBarValue(int32_t percent) override;
    void showError(const NString* message, bool allowReconnect) override;
    void showAuthError(int32_t code, const NString* extendedError) override;
    void showInvalidAgentPlanError(const NString* link) override;
    void requestSecurityType(const NArray* types) override;
    void requestSSHKeyPassphrase() override;
    void requestSSHPassword() override;
    void requestSSHHostKey(const NDictionary* question) override;
    void requestSessionSelect(
        const NString* consoleUser, const NString* userLoggingIn, bool wouldAsk, bool wouldLogin) override;
    void showSessionSelectError() override;
    void requestRDPAuth(
        const NString* user, const NString* password, const NString* domain, bool needStore, bool isGateway) override;
    void requestRDPCertificateAcceptance(
        const NString* host, NObject* certificate, bool changed, const NData* previous) override;
    void requestZVPAuth(const NArray* types) override;
    void requestZVPSessionSelect(const NArray* sessions) override;

    // What a prompt hands its requester; also what zvtool builds requesters from.
    NSmartPtr<NMutableDictionary> securityTypeProperties(const NArray* types) const;
    NSmartPtr<NMutableDictionary> sshProperties(bool passphrase) const;
    NSmartPtr<NMutableDictionary> rdpProperties(
        const NString* user, const NString* password, const NString* domain) const;

    // Every answer, cancel and close as it goes to the controller: "answer" with the dictionary, "cancel" or
    // "close" with null. For observers (zvtool, tests); the controller gets them in any case.
    std::function<void(const char* kind, const NDictionary* answer)> observer;

    // The widgets, for the tests and zvtool.
    ZVInitDialog* dialog() const { return m_dialog.data(); }
    ZVInitDialogView* contentView() const { return m_contentView; }
    QWidget* holder() const { return m_holder; }
    QWidget* headerBand() const { return m_authHeaderView; }
    QLabel* headerLabel() const { return m_authLabel; }
    QPushButton* actionButton() const { return m_actionButton; }
    // "Cancel" beside the action button of a credential prompt: the right button made visible.
    QPushButton* cancelButton() const { return m_cancelButton; }
    QWidget* activeView() const { return m_activeView; }
    ZVInitDialogRequester* activeRequester() const { return m_activeRequester; }
    QLabel* errorLabel() const { return m_errorLabel; }
    QProgressBar* progressBar() const { return m_progressBar; }
    QPushButton* connectingStopButton() const { return m_connectingButton; }
    QPushButton* progressStopButton() const { return m_progressButton; }
    ZVRDPCertificateWindow* certificateWindow() const { return m_certificateWindow.data(); }
    int32_t closeAction() const { return m_closeAction; }
    bool isAuthDialog() const { return m_isAuthDialog; }
    std::string oldUsername() const;
    QPushButton* sessionSelectGuestButton() const { return m_sessionSelectGuestButton; }
    QPushButton* sessionSelectVirtualButton() const { return m_sessionSelectVirtualButton; }
    QLabel* sessionSelectLabel() const { return m_sessionSelectLabel; }
    QLabel* sessionSelectGuestHint() const { return m_sessionSelectGuestHint; }
    QLabel* sessionSelectVirtualHint() const { return m_sessionSelectVirtualHint; }
    QString sessionSelectImage() const { return m_sessionSelectImageName; }

    // What the right button, the close box and Escape do.
    void rightButtonAction();

private:
    ~ZVInitDialogWindowController() override;

    // ZVInitDialogRequesterDelegate
    void requesterHeightChanged() override;
    void requesterValid(bool valid) override;
    void requesterEnterPressed() override;
    void requesterEscPressed() override;
    // ZVRDPCertificateWindowDelegate
    void certificateAccepted(ZVRDPCertificateWindow* window) override;
    void certificateNotAccepted(ZVRDPCertificateWindow* window) override;

    void buildWindow();
    QWidget* buildConnectingView();
    QWidget* buildProgressView();
    // The status screens' "Stop": the right button, which cancels the attempt.
    QPushButton* buildStopButton(QWidget* view);
    QWidget* buildErrorView();
    QWidget* buildSessionSelectView();
    void setWindowTitle(const QString& title);
    void setActiveView(QWidget* view, bool isAuthDialog);
    void updateLayout();
    void setActionButton(bool shown, const QString& title, std::function<void()> action);
    void setErrorText(const QString& text, Qt::TextFormat format, bool selectable);
    void bringToFront();
    void windowWillClose();
    void reconnectAction();
    void openURLAction();
    void setHeaderIcon(bool warning);
    void startCredentialPrompt(const char* logLine, const char* buttonComment, const char* title,
        const char* titleComment, const char* header, const char* headerComment, std::function<void()> action);
    void finishCredentialPrompt(ZVInitDialogRequester* requester, bool isRDPGateway);
    void credentialAnswer(int32_t code);
    void zvpSessionSelectAction();
    void rdpCertificateAcceptedAction();
    void sshHostKeyAcceptedAction();
    void sendAnswer(NDictionary* answer);
    void sendAction(int32_t code);
    void forgetCertificateWindow();
    QString computerName() const;

    ZVInitDialogController* m_controller = nullptr;
    NSmartPtr<RFBServerSettings> m_settings;
    NSmartPtr<NString> m_oldUsername;
    int32_t m_closeAction = 0;
    bool m_isAuthDialog = false;
    bool m_isRDPGateway = false;
    bool m_skipCloseHandling = false;
    QString m_currentURLString;
    std::function<void()> m_action;
    int32_t m_requesterKind = 0;

    // The panel and everything in it; deleted later, as a close may come from inside its own handlers.
    QPointer<ZVInitDialog> m_dialog;
    std::unique_ptr<QObject> m_context;
    ZVInitDialogView* m_contentView = nullptr;
    QWidget* m_holder = nullptr;
    QWidget* m_authHeaderView = nullptr;
    QLabel* m_authIcon = nullptr;
    QLabel* m_authLabel = nullptr;
    QPushButton* m_actionButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QWidget* m_connectingView = nullptr;
    QLabel* m_connectingLabel = nullptr;
    QProgressBar* m_connectingBar = nullptr;
    QPushButton* m_connectingButton = nullptr;
    QWidget* m_progressView = nullptr;
    QLabel* m_progressLabel = nullptr;
    QProgressBar* m_progressBar = nullptr;
    QPushButton* m_progressButton = nullptr;
    QWidget* m_errorView = nullptr;
    QLabel* m_errorLabel = nullptr;
    QWidget* m_sessionSelectView = nullptr;
    QLabel* m_sessionSelectLabel = nullptr;
    QPushButton* m_sessionSelectGuestButton = nullptr;
    QLabel* m_sessionSelectGuestHint = nullptr;
    QPushButton* m_sessionSelectVirtualButton = nullptr;
    QLabel* m_sessionSelectVirtualHint = nullptr;
    QLabel* m_sessionSelectVirtualImage = nullptr;
    QString m_sessionSelectImageName;
    QWidget* m_activeView = nullptr;
    QPointer<ZVInitDialogRequester> m_activeRequester;
    QPointer<ZVRDPCertificateWindow> m_certificateWindow;
};

// A program that links the window as a plain archive calls this once so that its registration is kept.
void ZVInitDialogUseQtWindow();
