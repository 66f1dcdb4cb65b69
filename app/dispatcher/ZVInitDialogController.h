// The connection dialog of one attempt: what the session shows (connecting, progress, errors, prompts)
// goes to its window, and the window's answers (an action dictionary, a cancel or a close) go to the
// application controller. The window is an interface of the class registry; the headless one here
// only remembers what it was asked to show. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NObject.h"
#include "CvShared/text/NString.h"
#include "settings/RFBServerSettings.h"

class ZVInitDialogController;

// Dialog action codes of an answer dictionary's "action".
enum ZVInitDialogAction : int32_t {
    kZVInitDialogActionReconnect = 0,
    kZVInitDialogActionSecurityData = 1,
    kZVInitDialogActionSSHPassphrase = 2,
    kZVInitDialogActionSSHPassword = 3,
    kZVInitDialogActionNone = 4,
    kZVInitDialogActionSessionGuest = 5,
    kZVInitDialogActionSessionVirtual = 6,
    kZVInitDialogActionSessionRetry = 7,
    kZVInitDialogActionRDPAuth = 8,
    kZVInitDialogActionRDPCertificate = 9,
    kZVInitDialogActionRDGatewayAuth = 10,
    kZVInitDialogActionZVPAuth = 11,
    kZVInitDialogActionZVPSession = 12,
    kZVInitDialogActionSSHHostKey = 13,
};

// The window side of the dialog.
class ZVInitDialogWindow : public NObject {
    N_CLASS_NAME(ZVInitDialogWindow)
public:
    N_QUERY_INTERFACE(NObject)

    // Once, right after creation; the controller outlives the window and is not retained.
    virtual void setUp(ZVInitDialogController* controller, RFBServerSettings* settings) = 0;
    // Key window, application activated.
    virtual void show() = 0;
    virtual void hide() = 0;
    // Closes without reporting anything back.
    virtual void close() = 0;
    virtual void showConnectingMessage() = 0;
    virtual void showReconnectingMessage() = 0;
    virtual void showProgressBar(const NString* label) = 0;
    virtual void changeProgressBarValue(int32_t percent) = 0;
    virtual void showError(const NString* message, bool allowReconnect) = 0;
    virtual void showAuthError(int32_t code, const NString* extendedError) = 0;
    virtual void showInvalidAgentPlanError(const NString* link) = 0;
    virtual void requestSecurityType(const NArray* types) = 0;
    virtual void requestSSHKeyPassphrase() = 0;
    virtual void requestSSHPassword() = 0;
    // The SSH connector's question about a host key it does not know or that changed.
    virtual void requestSSHHostKey(const NDictionary* question) = 0;
    virtual void requestSessionSelect(
        const NString* consoleUser, const NString* userLoggingIn, bool wouldAsk, bool wouldLogin)
        = 0;
    virtual void showSessionSelectError() = 0;
    virtual void requestRDPAuth(
        const NString* user, const NString* password, const NString* domain, bool needStore, bool isGateway)
        = 0;
    // PREVIOUS, for a changed certificate, is what was accepted before: its DER bytes, or its SHA-1 digest (20 bytes)
    // where only that was kept; it may be null.
    virtual void requestRDPCertificateAcceptance(
        const NString* host, NObject* certificate, bool changed, const NData* previous)
        = 0;
    virtual void requestZVPAuth(const NArray* types) = 0;
    // The list as sessionListForRequester makes it.
    virtual void requestZVPSessionSelect(const NArray* sessions) = 0;
};

// Keeps the last screen as one line ("connecting", "error TEXT reconnect", ...) and counts a few calls.
class ZVHeadlessInitDialogWindow final : public ZVInitDialogWindow {
    N_CLASS_NAME(ZVHeadlessInitDialogWindow)
public:
    N_QUERY_INTERFACE(ZVInitDialogWindow)

    void setUp(ZVInitDialogController*, RFBServerSettings*) override { }
    void show() override { ++fronts; }
    void hide() override { hidden = true; }
    void close() override { ++closes; }
    void showConnectingMessage() override;
    void showReconnectingMessage() override;
    void showProgressBar(const NString* label) override;
    void changeProgressBarValue(int32_t percent) override { progress = percent; }
    void showError(const NString* message, bool allowReconnect) override;
    void showAuthError(int32_t code, const NString* extendedError) override;
    void showInvalidAgentPlanError(const NString* link) override;
    void requestSecurityType(const NArray* types) override;
    void requestSSHKeyPassphrase() override { screen = "ssh-passphrase"; }
    void requestSSHPassword() override { screen = "ssh-password"; }
    void requestSSHHostKey(const NDictionary* question) override;
    void requestSessionSelect(
        const NString* consoleUser, const NString* userLoggingIn, bool wouldAsk, bool wouldLogin) override;
    void showSessionSelectError() override { screen = "declined"; }
    void requestRDPAuth(
        const NString* user, const NString* password, const NString* domain, bool needStore, bool isGateway) override;
    void requestRDPCertificateAcceptance(
        const NString* host, NObject* certificate, bool changed, const NData* previous) override;
    void requestZVPAuth(const NArray* types) override;
    void requestZVPSessionSelect(const NArray* sessions) override;

    std::string screen;
    int32_t connecting = 0, reconnecting = 0, fronts = 0, closes = 0, progress = -1;
    bool hidden = false;

private:
    ~ZVHeadlessInitDialogWindow() override = default;
};

class ZVInitDialogController final : public NObject {
    N_CLASS_NAME(ZVInitDialogController)
public:
    N_QUERY_INTERFACE(NObject)

    // The window is the registry's, else the headless one; it is loaded on first use, not shown.
    explicit ZVInitDialogController(RFBServerSettings* settings);

    RFBServerSettings* settings() const { return m_settings; }
    ZVInitDialogWindow* window() const;

    // From the application controller.
    void show();
    void hide();
    void dialogVisibilityRestored() { }
    void closeWindow();
    void showConnectingMessage();
    void showReconnectingMessage();
    void showProgressBar(const NString* label);
    void changeProgressBarValue(int32_t percent);
    void showError(const NString* message, bool allowReconnect);
    void showAuthError(int32_t code, const NString* extendedError);
    void showInvalidAgentPlanError(const NString* link);
    void requestSecurityType(const NArray* types);
    void requestSSHKeyPassphrase();
    void requestSSHPassword();
    void requestSSHHostKey(const NDictionary* question);
    // A prompt that has no window: the application controller ends the attempt instead.
    void requestAMTPassword() { }
    void requestSessionSelect(const NString* consoleUser, const NString* userLoggingIn, bool wouldAsk, bool wouldLogin);
    void showSessionSelectError();
    void requestRDPAuth(const NString* user, const NString* password, const NString* domain, bool needStore);
    void requestRDGatewayAuth(const NString* user, const NString* password, const NString* domain, bool needStore);
    void requestRDPCertificateAcceptance(
        const NString* host, NObject* certificate, bool changed, const NData* previous = nullptr);
    void requestZVPAuth(const NArray* types);
    void requestZVPSessionSelect(const NArray* sessions);

    // From the window.
    void handleDialogAction(const NDictionary* answer);
    void cancel();
    void close();

    // The session's list as the session requester shows it: "name", "sessionID", "isConsole", "isNew",
    // "isRoot" per entry; empty for null.
    static NSmartPtr<NMutableArray> sessionListForRequester(const NArray* sessions);

private:
    ~ZVInitDialogController() override;

    NSmartPtr<RFBServerSettings> m_settings;
    NSmartPtr<ZVInitDialogWindow> m_window;
    mutable bool m_windowLoaded = false;
};
