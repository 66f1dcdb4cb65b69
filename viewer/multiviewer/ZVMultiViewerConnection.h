// One item of the multi-viewer: turns a computer's settings into a protocol connection that only
// observes, plays no sound and reconnects by itself, sets the image quality it asks for, hands every
// event of the connection, its VNC and own-protocol interfaces, the Apple features and the SSH tunnel
// to its delegate on the main thread, and passes the user's answers back. Main thread only.
#pragma once

#include <cstdint>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NObject.h"
#include "CvShared/text/NString.h"
#include "session/MZVPRenderer.h"
#include "session/ZVRemoteConnection.h"
#include "settings/RFBServerSettings.h"

class MZVAppleRFBFeatures;
class MZVMultiViewerConnectionDelegate;
class MZVRemoteConnectionRFB;
class MZVRemoteConnectionZVP;
class MZVScreenLocking;
class ZVConnectorSSH;

// Automatic reconnection, no sound, observe only; nothing else.
inline constexpr uint32_t kZVMultiViewerConnectionOptions = 0x00804008;

class ZVMultiViewerConnection final : public NObject {
    N_CLASS_NAME(ZVMultiViewerConnection)
public:
    N_QUERY_INTERFACE(NObject)

    // Writes the quality into the settings, which stay shared with the caller.
    ZVMultiViewerConnection(MZVMultiViewerConnectionDelegate* delegate, RFBServerSettings* settings, int32_t quality);

    // 0 low, any other level high; settings of another kind stay as they are.
    static void applyQuality(RFBServerSettings* settings, int32_t level);

    void establish();
    void attachRenderer(MZVPRenderer* renderer);
    void drop();
    void setQuality(int32_t level);
    void setServerScale(uint32_t displayId, float scale);
    // Two pointer events without buttons, at (1, 1) and then (0, 0), to wake a screen saver.
    void moveMouse();

    void continueWithSecurity(int32_t type, const NString* userName, const NString* password, bool store);
    void continueWithSessionSelect(bool useVirtual);
    void continueWithSSHPassphrase(const NString* passphrase, bool store);
    void continueWithSSHPassword(const NString* password, bool store);
    void continueWithZVPAuth(int32_t type, NString* userName, NString* password, bool store);
    void continueWithZVPSessionSelect(NString* sessionId);

    MZVScreenLocking* screenLocking() const;
    // Whether the server can lock (curtain) its screen: the own protocol says so once its video runs;
    // a VNC connection offers locking whenever it has the interface.
    bool canLockScreen() const;
    // Whether the server forbids control; false without a protocol connection.
    bool isControlForbidden() const;

    NMutableDictionary* info() const { return m_info; }
    RFBServerSettings* settings() const { return m_settings; }
    ZVRemoteConnection* connection() const { return m_connection; }
    bool isCanceled() const { return m_isCanceled; }
    bool isLive() const { return m_isLive; }

private:
    ~ZVMultiViewerConnection() override;

    void subscribe();
    void unsubscribe();
    void queue(std::function<void()> call);
    void applyDeferredQuality();
    NSmartPtr<ZVConnectorSSH> sshConnector() const;
    NSmartPtr<NString> lastErrorText() const;

    // The protocol connection's events, on its threads: each queues its handler.
    void evError(ZVRemoteConnection*, int32_t code);
    void evAuthResult(ZVRemoteConnection*, int32_t code);
    void evFramebufferProgress(ZVRemoteConnection*, int64_t percent);
    void evFramebufferValidated(ZVRemoteConnection*);
    void evReconnecting(ZVRemoteConnection*, NString*, NString*);
    void evReconnectFinished(ZVRemoteConnection*);
    void evDesktopResized(ZVRemoteConnection*, int64_t width, int64_t height);
    void evSecurityTypeRequested(MZVRemoteConnectionRFB*, NArray* types);
    void evSessionSelectWaiting(MZVRemoteConnectionRFB*);
    void evSessionSelectRequested(MZVRemoteConnectionRFB*, NString* user, bool wouldAsk, bool wouldLogin);
    void evSessionSelectFailed(MZVRemoteConnectionRFB*);
    void evSSHEstablishing(ZVConnectorSSH*);
    void evSSHPassphrase(ZVConnectorSSH*);
    void evSSHPassword(ZVConnectorSSH*);
    void evZVPAuthType(MZVRemoteConnectionZVP*, NArray* types);
    void evZVPSessions(MZVRemoteConnectionZVP*, NArray* sessions);
    void evAppleUserInfo(MZVAppleRFBFeatures*, NString* name, NObject* picture);

    NSmartPtr<NMutableDictionary> m_info;
    MZVMultiViewerConnectionDelegate* m_delegate;
    NSmartPtr<RFBServerSettings> m_settings;
    NSmartPtr<ZVRemoteConnection> m_connection;
    MZVRemoteConnectionRFB* m_rfb = nullptr;
    MZVRemoteConnectionZVP* m_zvp = nullptr;
    MZVAppleRFBFeatures* m_apple = nullptr;
    NSmartPtr<ZVConnectorSSH> m_ssh;
    bool m_isCanceled = false;
    bool m_isLive = false;
};
