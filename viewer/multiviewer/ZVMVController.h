// The multi-viewer's logic: which of the given computers take part, one item connection per grid
// item, each item's status line and state, the prompt queue that asks the connections' questions one
// at a time, full sessions for an item, dropped computers and the stored options. It talks to its
// window only through the bridge and to the application through the host. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NNumber.h"
#include "CvShared/text/NString.h"
#include "session/ZVMultiViewerController.h"
#include "viewer/multiviewer/MZVMultiViewerConnectionDelegate.h"
#include "viewer/multiviewer/ZVMVBridge.h"
#include "viewer/multiviewer/ZVMultiViewerConnection.h"

// Item states, the "action" of an item's information.
enum ZVMVItemAction : int32_t { kZVMVItemWorking = 0, kZVMVItemLive = 1, kZVMVItemStopped = 2 };

// Prompt kinds, the "type" of a request.
enum ZVMVRequestType : int32_t {
    kZVMVRequestSecurityType = 0,
    kZVMVRequestSessionSelect = 1,
    kZVMVRequestSSHPassphrase = 2,
    kZVMVRequestSSHPassword = 3,
    kZVMVRequestZVPAuthType = 4,
    kZVMVRequestZVPSession = 5,
};

class ZVMVController final : public ZVMultiViewerController, public MZVMultiViewerConnectionDelegate {
    N_CLASS_NAME(ZVMVController)
public:
    N_QUERY_INTERFACE(ZVMultiViewerController, MZVMultiViewerConnectionDelegate)

    ZVMVController();
    // Keeps the VNC and own-protocol computers, in order.
    explicit ZVMVController(NArray* servers);

    // ZVMultiViewerController
    void setUp(NArray* settingsList) override;
    bool start() override;
    NArray* items() const override { return m_servers; }

    // Called by the bridge.
    void sheetCancel();
    void sheetCancelAll();
    void sheetSkip();
    void securityDataReady(NDictionary* answer);
    void sessionSelected(NDictionary* answer);
    void sshPassphraseReady(NDictionary* answer);
    void sshPasswordReady(NDictionary* answer);
    void zvpAuthDataReady(NDictionary* answer);
    void zvpSessionSelected(NDictionary* answer);
    void wantToClose();
    void itemObserve(int32_t index);
    void itemControl(int32_t index);
    void itemCurtain(int32_t index);
    void itemRemove(int32_t index);
    void itemSelectionChanged(int32_t index);
    void itemDoubleClicked(int32_t index);
    void itemScaleChanged(int32_t index, float scale);
    void droppedServers(NArray* identifiers);
    void optionChanged(NString* key, NNumber* value);

    // State, for the window and the tests.
    int32_t itemCount() const { return int32_t(m_connections->count()); }
    ZVMultiViewerConnection* connectionAt(int32_t index) const;
    // -1 for an index outside the items.
    int32_t itemAction(int32_t index) const;
    int32_t pendingIndex() const;
    int32_t pendingRequestCount() const { return int32_t(m_pendingRequests.size()); }
    bool useTheseCredentials() const { return m_useTheseCredentials; }
    bool isDying() const { return m_isDying; }
    bool isStarted() const { return m_isStarted; }
    NDictionary* options() const { return m_options; }

    // MZVMultiViewerConnectionDelegate
    void connectionError(ZVMultiViewerConnection* connection, int32_t code, NString* message) override;
    void connectionAuthError(ZVMultiViewerConnection* connection, int32_t code, NString* message) override;
    void connectionInitDone(ZVMultiViewerConnection* connection) override;
    void connectionFramebufferProgress(ZVMultiViewerConnection* connection, int32_t percent) override;
    void connectionFramebufferValidated(ZVMultiViewerConnection* connection) override;
    void connectionAutoreconnectStarted(ZVMultiViewerConnection* connection) override;
    void connectionAutoreconnectFinished(ZVMultiViewerConnection* connection) override;
    void connectionRequestsSecurityType(ZVMultiViewerConnection* connection, NArray* types) override;
    void connectionSessionSelectWaiting(ZVMultiViewerConnection* connection) override;
    void connectionRequestsSessionSelect(
        ZVMultiViewerConnection* connection, NString* userOnConsole, bool wouldAsk, bool wouldLogin) override;
    void connectionSessionSelectFailed(ZVMultiViewerConnection* connection) override;
    void connectionEstablishingSSH(ZVMultiViewerConnection* connection) override;
    void connectionRequestsSSHPassphrase(ZVMultiViewerConnection* connection) override;
    void connectionRequestsSSHPassword(ZVMultiViewerConnection* connection) override;
    void connectionRequestsZVPAuthType(ZVMultiViewerConnection* connection, NArray* types) override;
    void connectionRequestsZVPSession(ZVMultiViewerConnection* connection, NArray* sessions) override;
    void connectionFramebufferReloadStarted(ZVMultiViewerConnection* connection) override;
    void connectionAppleUserInfo(ZVMultiViewerConnection* connection, NString* userName, NObject* picture) override;

private:
    ~ZVMVController() override;

    struct PendingRequest {
        NSmartPtr<NMutableDictionary> request;
        // The item connection that asked: the answer goes to it, wherever its item has moved.
        NSmartPtr<ZVMultiViewerConnection> connection;
    };

    bool isSuitable(RFBServerSettings* settings) const;
    NSmartPtr<NString> titleForSettings(RFBServerSettings* settings) const;
    int32_t quality() const;
    int32_t indexOf(const ZVMultiViewerConnection* connection) const;
    bool isItem(int32_t index) const { return index >= 0 && index < itemCount(); }
    // The index of a reporting connection, or -1 (logged) while dying or for a connection no item has.
    int32_t callbackIndex(ZVMultiViewerConnection* connection, const char* log);
    void setItemStatus(int32_t index, NString* text, bool spinner, bool icon);
    void setItemAction(int32_t index, int32_t action);
    void updateItemActions(int32_t index);
    void updateEmptyState(bool atStart);
    // Tells the user which of the given computers the grid leaves out, when others are shown.
    void tellLeftOut(NArray* leftOut);
    void establishConnections();
    void establishItem(int32_t index);
    NSmartPtr<ZVMultiViewerConnection> makeConnection(RFBServerSettings* settings);
    void reconnectItem(int32_t index, bool dropCommonCredential);
    void openFullSession(int32_t index, bool observe, bool curtain);

    // The prompt queue.
    void addPendingRequest(ZVMultiViewerConnection* connection, NMutableDictionary* request);
    NSmartPtr<NMutableDictionary> newRequest(ZVMultiViewerConnection* connection, int32_t type);
    void processPendingRequests();
    void finalizePendingRequest();
    void finalizePendingRequests(const std::vector<ZVMultiViewerConnection*>& answered);
    void finalizeAllPendingRequests();
    // One answer for the shown connection or, with `all`, for every pending connection whose request `asks` for
    // it (`what` names the answer in the log); then the answered requests end.
    void answerPending(ZVMultiViewerConnection* shown, bool all, const char* what,
        const std::function<bool(const PendingRequest&)>& asks,
        const std::function<void(ZVMultiViewerConnection*)>& answer);
    // Whether a pending request of `kind` offers the chosen authentication type.
    bool offersType(const PendingRequest& entry, int32_t kind, int32_t type) const;
    void deferPendingRequest();
    void dropRequestsOf(ZVMultiViewerConnection* connection);
    void updateSkipButton();
    // The shown request's connection, or null when none is shown.
    ZVMultiViewerConnection* shownConnection() const;
    // The continued connection: status, working state, offered actions.
    void markProceeding(ZVMultiViewerConnection* connection, NString* status);
    void stopCancelled(ZVMultiViewerConnection* connection);

    NSmartPtr<NMutableArray> m_servers;
    // The given computers of a kind the grid cannot watch (RDP among them).
    NSmartPtr<NMutableArray> m_leftOut;
    NSmartPtr<NMutableArray> m_connections;
    bool m_isDying = false;
    bool m_isStarted = false;
    bool m_useTheseCredentials = true;
    NSmartPtr<ZVMVBridge> m_viewer;
    // Whether the head of the queue is shown.
    bool m_isShowing = false;
    std::vector<PendingRequest> m_pendingRequests;
    NSmartPtr<NMutableDictionary> m_options;
};
