// The multi-viewer's prompt sheet: the computer's name, Skip and Cancel (Cancel all while Alt is held) on top,
// the authentication header, a credential requester of the init dialog or the session-choice view, and Connect
// at the bottom. One sheet per prompt; its answer goes to the delegate as a dictionary. Main thread only.
#pragma once

#include <QDialog>
#include <QPointer>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NDictionary.h"
#include "ui-platform/requesters/ZVInitDialogRequesters.h"

// Sits between the credential requesters and the prompt's owner: the sheet receives the
// requesters' callbacks as their delegate and passes the finished answer to its own
// ZVMVSheetDelegate. The owner constructs the sheet with that delegate, sets the name and calls a
// request method, and only then setShowSkipButton, which does nothing without an active requester.
// The request methods do not reset the answered state, so a sheet that has reported its answer
// stays silent.
class QLabel;
class QPushButton;
class RFBServerSettings;

// A sheet makes at most one of these calls, as each answer path checks and sets m_answered first.
// The data keys depend on the prompt, and sessionID may be absent.
class ZVMVSheetDelegate {
public:
    virtual void sheetCancel() = 0;
    virtual void sheetCancelAll() = 0;
    virtual void sheetSkip() = 0;
    virtual void sheetSecurityDataReady(NDictionary* data) = 0;
    virtual void sheetSessionSelected(NDictionary* data) = 0;
    virtual void sheetSSHKeyPassphraseReady(NDictionary* data) = 0;
    virtual void sheetSSHPasswordReady(NDictionary* data) = 0;
    virtual void sheetZVPAuthDataReady(NDictionary* data) = 0;
    virtual void sheetZVPSessionSelected(NDictionary* data) = 0;

protected:
    // Protected and not virtual, so a delegate cannot be deleted through this interface; the sheet
    // does not own it.
    ~ZVMVSheetDelegate() = default;
};

class ZVMVSheetController final : public QDialog, public ZVInitDialogRequesterDelegate {
public:
    // The 456 of the content holder plus a margin of 20 on each side.
    static constexpr int kWidth = 496;

    ZVMVSheetController(ZVMVSheetDelegate* delegate, QWidget* parent);
    ~ZVMVSheetController() override;

    void setName(const QString& name);
    void setShowSkipButton(bool show);

    void requestSecurityType(RFBServerSettings* settings, NArray* types, bool useTheseCredentials);
    void requestSessionSelect(const QString& userOnConsole, const QString& userLoggingIn, bool wouldAsk,
        bool wouldLogin, const QString& computerName);
    void requestSSHKeyPassphrase(bool storeAuth, bool useTheseCredentials);
    void requestSSHPassword(bool storeAuth, bool useTheseCredentials);
    void requestZVPAuthType(NArray* types, bool useTheseCredentials);
    void requestZVPSessionSelect(NArray* sessions);

    // Alt down or up.
    void altPressed(bool down);

    // For the window and the tests.
    QPushButton* actionButton() const { return m_actionButton; }
    QPushButton* cancelButton() const { return m_cancelButton; }
    QPushButton* skipButton() const { return m_skipButton; }
    QPushButton* guestButton() const { return m_guestButton; }
    QPushButton* virtualButton() const { return m_virtualButton; }
    QLabel* nameLabel() const { return m_label; }
    QLabel* headerLabel() const { return m_authLabel; }
    QWidget* headerView() const { return m_authHeaderView; }
    QWidget* holder() const { return m_contentView; }
    QWidget* sessionSelectView() const { return m_sessionSelectView; }
    QLabel* sessionSelectLabel() const { return m_sessionSelectLabel; }
    QLabel* guestHint() const { return m_guestHint; }
    QLabel* virtualHint() const { return m_virtualHint; }
    // Null before the first requester is shown and again once that requester has been destroyed.
    ZVInitDialogRequester* activeRequester() const { return m_activeRequester; }
    bool isCancelAll() const { return m_cancelAll; }
    // The content's layout height by the sizing rule.
    int contentHeight() const { return m_contentHeight; }

    // ZVInitDialogRequesterDelegate
    void requesterHeightChanged() override;
    void requesterValid(bool valid) override;
    void requesterEnterPressed() override;
    void requesterEscPressed() override;

    void cancelAction();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void reject() override;

private:
    // Names the credential prompt in progress, which selects the result key and the delegate
    // method. None stands for the two session prompts, which answer without Connect.
    enum class Action { None, SecurityData, SSHPassphrase, SSHPassword, ZVPAuth };

    void updateCancelButtonState(bool all);
    void prepareCredentials(
        const char* log, Action action, const char* header, ZVInitDialogRequester* requester, bool focusFirst);
    void setActiveView(QWidget* view, bool isAuthDialog);
    void updateLayout();
    void actionButtonClicked();
    void cancelButtonClicked();
    void skipAction();
    void sessionSelectAction(bool useVirtual);
    static bool altHeld();

    // Not owned and called without a null check, so it must be valid for as long as the sheet can
    // still answer.
    ZVMVSheetDelegate* m_delegate;
    QLabel* m_label;
    QPushButton* m_actionButton;
    QPushButton* m_cancelButton;
    QPushButton* m_skipButton;
    QWidget* m_contentView;
    bool m_isAuthDialog = false;
    QWidget* m_authHeaderView;
    QLabel* m_authLabel;
    QWidget* m_sessionSelectView;
    QLabel* m_sessionSelectLabel;
    QPushButton* m_guestButton;
    QLabel* m_guestHint;
    QPushButton* m_virtualButton;
    QLabel* m_virtualHint;
    QLabel* m_virtualImage;
    // A guarded pointer, so it turns null by itself if the view is destroyed elsewhere, and
    // setActiveView then skips the detaching.
    QPointer<QWidget> m_activeView;
    QPointer<ZVInitDialogRequester> m_activeRequester;
    Action m_action = Action::None;
    // Mirrors the Cancel button's text; written only by updateCancelButtonState.
    bool m_cancelAll = false;
    // Set just before the delegate is told, so a second click or a close during that call is
    // ignored.
    bool m_answered = false;
    // Written by updateLayout together with the fixed size, so the two agree.
    int m_contentHeight = 0;
};
