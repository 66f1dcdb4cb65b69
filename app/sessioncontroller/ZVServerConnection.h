// The controller of one remote session: turns a computer's settings, the application settings and
// the global policy into connection options, collects the gateway items, asks the connection factory
// for the protocol connection and subscribes to its events, every one of which is queued to the main
// thread. Afterwards it is the one object through which the dispatcher, the viewer and the renderer
// views talk to the session. Main thread only.
#pragma once

#include <atomic>
#include <cstdint>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NObject.h"
#include "CvShared/text/NString.h"
#include "CvShared/threads/NNotificationCenter.h"
#include "app/sessioncontroller/ZVSessionServices.h"
#include "session/MZVClipboardOperations.h"
#include "session/MZVDesktopSize.h"
#include "session/ZVDisplayManager.h"
#include "session/ZVRemoteConnection.h"
#include "session/ZVRemoteConnectionInfo.h"

class MZVAppleGestures;
class MZVAppleRFBFeatures;
class MZVRemoteConnectionRFB;
class MZVRemoteConnectionZVP;
class MZVScreenLocking;
class ZVConnectorSSH;
class ZVClipboard;
class ZVPlatformHelper;

// Connection options the controller adds to those of the session framework.
inline constexpr uint32_t kZVConnectionOptionNoAssistMode = 0x40;
inline constexpr uint32_t kZVConnectionOptionNoHEVC = 0x40000;
inline constexpr uint32_t kZVConnectionOptionObserve = 0x800000;

enum ZVServerConnectionState : uint32_t {
    kZVServerConnectionIdle = 0,
    kZVServerConnectionEstablishing = 1,
    kZVServerConnectionEstablishingSSH = 2,
    kZVServerConnectionSecurityTypeRequest = 3,
    kZVServerConnectionSSHPasswordRequest = 4,
    kZVServerConnectionSSHPassphraseRequest = 5,
    kZVServerConnectionSessionSelect = 7,
    kZVServerConnectionSessionSelectConfirmed = 8,
    kZVServerConnectionSessionSelectFailed = 9,
    kZVServerConnectionAuthFailed = 10,
    kZVServerConnectionAuthenticated = 11,
    kZVServerConnectionFramebufferFetched = 13,
    kZVServerConnectionPaused = 14,
    kZVServerConnectionError = 15,
    kZVServerConnectionDeactivated = 16,
    kZVServerConnectionFileClientReady = 17,
};

// The playback of a recording ended without a viewer to show it.
inline constexpr int32_t kZVServerConnectionEmptyRecording = -10144;
// The remote user ended the session: the session still counts as having connected.
inline constexpr int32_t kZVServerConnectionRemoteDisconnect = -10135;

// Session events, for the dispatcher.
class MZVServerConnectionDelegate : public virtual MObject {
    N_CLASS_NAME(MZVServerConnectionDelegate)
public:
    virtual void connectionError(ZVServerConnection* session, int32_t code) = 0;
    virtual void sequenceStarted(ZVServerConnection*) { }
    virtual void connectionInitialized(ZVServerConnection* session) = 0;
    virtual void framebufferProgress(ZVServerConnection* session, int32_t percent) = 0;
    virtual void framebufferFetched(ZVServerConnection* session) = 0;
    virtual void fileManagerReady(ZVServerConnection* session) = 0;
    virtual void connectionFocused(ZVServerConnection* session) = 0;
    virtual void connectionUnfocused(ZVServerConnection* session) = 0;
    virtual void viewerWindowClosed(ZVServerConnection* session, int32_t code) = 0;
    virtual void viewerError(ZVServerConnection* session, NObject* error) = 0;
    virtual void disableGlobalInputLock(ZVServerConnection* session) = 0;
    virtual void multiWindowLoaded(ZVServerConnection* session) = 0;
};

// Credential and dialog requests, for the dispatcher's connection dialog. The answers go to the
// protocol connection directly.
class MZVServerConnectionInitDelegate : public virtual MObject {
    N_CLASS_NAME(MZVServerConnectionInitDelegate)
public:
    virtual void requestSecurityType(ZVServerConnection* session, NArray* types) = 0;
    virtual void requestSSHPassphrase(ZVServerConnection* session) = 0;
    virtual void requestSSHPassword(ZVServerConnection* session) = 0;
    // The SSH server's host key is not accepted yet (the tunnel connector's question); the answer goes to
    // the session's SSH connector.
    virtual void requestSSHHostKey(ZVServerConnection* session, NDictionary* question) = 0;
    virtual void requestAMTPassword(ZVServerConnection*) { }
    virtual void requestSessionSelect(ZVServerConnection* session, NString* user, bool wouldAsk, bool wouldLogin) = 0;
    virtual void requestRDPAuth(ZVServerConnection* session, NString* user, NString* password, NString* domain) = 0;
    virtual void requestRDPCertificate(ZVServerConnection* session, NObject* a, NObject* b, NObject* c) = 0;
    virtual void requestRDGatewayAuth(ZVServerConnection* session, NString* user, NString* password, NString* domain)
        = 0;
    virtual void requestZVPAuthType(ZVServerConnection* session, NArray* types) = 0;
    virtual void requestZVPSessionSelect(ZVServerConnection* session, NArray* sessions) = 0;
    virtual void authenticationFailed(ZVServerConnection* session, int32_t code, NObject* details) = 0;
    virtual void sessionSelectFailed(ZVServerConnection* session) = 0;
    virtual void msrdpDialogVisibilityChanged(ZVServerConnection* session, bool visible) = 0;
};

class ZVServerConnection final : public NObject, public MZVViewerDelegate {
    N_CLASS_NAME(ZVServerConnection)
public:
    N_QUERY_INTERFACE(NObject, MZVViewerDelegate)

    ZVServerConnection(MZVServerConnectionDelegate* delegate, MZVServerConnectionInitDelegate* initDelegate,
        RFBServerSettings* settings);

    // Establishing and ending.
    void establish(NObject* auxiliary, bool observe, bool curtain, bool fileTransferOnly);
    void drop();
    // The options for the current application settings and policy.
    static uint32_t connectionOptions(bool observe, bool fileTransferOnly);
    // "viewerAutocloseTimeout" (minutes) in seconds; -1.0 when missing or not positive.
    static double viewerAutocloseTimeout();

    // Viewer side.
    void attachViewer(ZVViewer* viewer);
    void detachViewer();
    void startViewer();
    void viewerActivated();
    void viewerDeactivated();
    void viewerWindowClosed(int32_t code);
    void setFocused(bool focused);
    void deactivate();
    void relinquishFocus();
    void notifyMultiWindowLoaded();

    // Renderer-view side.
    void rendererScaleChanged(uint32_t display, float scale);
    void sendPointerEvent(uint8_t buttons, int64_t x, int64_t y, uint32_t flags);
    void scrollWheel(int64_t x, int64_t y, bool precise, float dx, float dy);
    void requestFocus(int64_t x, int64_t y);
    void dragStarted();
    bool gestureBegin(uint32_t kind, int64_t x, int64_t y);
    bool gestureLookup(int64_t x, int64_t y);
    bool gestureMagnify(int64_t x, int64_t y, float zoom);
    bool gesturePageSwipe(double delta);
    bool gestureEvent(uint32_t kind);
    bool gestureRotate(int64_t x, int64_t y, float rotation);
    bool gestureSmartMagnify(int64_t x, int64_t y);
    bool gestureScroll(int64_t x, int64_t y, double dx, double dy, uint32_t phase);
    bool gestureEnd(uint32_t kind, int64_t x, int64_t y);
    bool tabletPoint(const ZVTabletEvent& event);
    bool tabletProximity(const ZVTabletEvent& event);
    // The renderer view's whole records: tilt, rotation and the pointer's kind go on unchanged.
    bool tabletPoint(const NTabletPointEvent& event);
    bool tabletProximity(const NTabletProximityEvent& event);
    int32_t tabletQuery();
    bool remoteCapability() const;

    // Live settings.
    void setObserveMode(bool on);
    void setServerOS(const NString* os);
    void setDisplay(uint32_t index);
    void setBPP(int32_t bpp);
    void toggleAppleServerScaling();
    void setAppleQuality(const NString* quality);
    void setAppleDisplayType(bool isVirtual);
    void setRDPScale(const NString* profile);
    void setZVPQuality(const NString* level);
    void setDisplayMode(int32_t display, NObject* mode);
    void setClipboardAutoSync(bool enabled);
    void toggleClipboardAutoSync();
    void toggleHideLocalCursor();
    void toggleAlwaysShowCursor();
    void toggleSound();

    // Clipboard.
    void onPasteboardModified(NNotification* notification);
    // Every type of the received clipboard is in the local one with the same data.
    static bool holdsContentOf(const ZVClipboard* local, const ZVClipboard* received);
    // The local pasteboard holds a text other than the received clipboard's.
    bool holdsOtherTextThan(ZVPlatformHelper* helper, const ZVClipboard* received);
    void sendClipboard();
    void getClipboard();
    void onClipboardDataRequested(ZVClipboard* requested);
    void onClipboardDataSent(int32_t code);
    void onClipboardPromisesReceived(ZVClipboard* promises);
    void onClipboardDataReceiving();
    void onClipboardDataReceived(ZVClipboard* clipboard, int32_t code);

    // Screenshots, recordings and playback.
    void takeScreenshot();
    void onScreenshotPathChosen(NString* path);
    void startRecording();
    void onRecordingPathChosen(NString* path);
    // The recording stopped by its file's failure: the user is told what, where and why.
    void onRecordingFailed(int32_t code);
    void stopRecording();
    void playRecording(NString* path);
    void pause();
    void resume();
    bool restartPlayback();
    void slowerPlayback();
    void fasterPlayback();
    NSmartPtr<NString> playbackSpeedName() const;
    void onPlaybackFinished();
    void showFileTransferWindow();
    void closeFileTransfer();
    // Default file names at the given local time.
    NSmartPtr<NString> screenshotName(const RFBServerSettings* settings, const struct tm& time) const;
    NSmartPtr<NString> recordingName(const RFBServerSettings* settings, const struct tm& time) const;
    // The chosen path trimmed, with ".extension" appended unless it already ends so.
    static NSmartPtr<NString> cookedPath(const NString* path, const char* extension);

    // Keyboard.
    void setUpKeyboardProfile();
    void updateKeyboardProfile();
    void onAppSettingsChanged(NNotification* notification);
    void sendXKeysym(uint32_t keysym, const NString* characters, bool unicodeAllowed, bool down);
    bool sendMappedShortcut(uint32_t keysym);
    void changeKeyModifierState(const NString* modifier, bool down);
    void changeCapsLockState(bool down, bool active, bool willSendUp);
    void sendUnicodeString(const NString* text);
    bool hasRemappedModifierPressed() const;
    bool isModifierDisabled(const NString* name) const;
    NSmartPtr<NString> keyboardModeName() const;
    NSmartPtr<NString> focusedKeyboardModeName() const;
    static uint32_t modifierMask(const NArray* names);

    // Member reads.
    uint32_t state() const { return m_state; }
    uint32_t options() const { return m_options; }
    NSmartPtr<RFBServerSettings> settings() const { return m_settings; }
    NSmartPtr<ZVRemoteConnection> remoteConnection() const { return m_remoteConnection; }
    NSmartPtr<SSHServerSettings> sshServer() const { return m_sshServer; }
    NSmartPtr<RDGServerSettings> rdGateway() const { return m_rdGateway; }
    NSmartPtr<ZVRemoteConnectionInfo> connectionInfo() const { return m_connectionInfo; }
    MZVScreenLocking* screenLocking() const { return m_screenLocking; }
    MZVPlaybackInput* playbackControl() const { return m_playbackControl; }
    int32_t keyboardMode() const { return m_keyboardMode; }
    NSmartPtr<NString> keyboardProfile() const { return m_keyboardProfile; }
    bool wasConnected() const { return m_wasConnected; }
    bool isFocused() const { return m_focused; }
    bool isObserveMode() const { return m_observeMode; }
    bool isViewOnly() const { return m_viewOnly; }
    bool isPlayback() const { return m_isPlayback; }
    bool playbackEnded() const { return m_playbackEnded; }
    uint64_t playbackSpeedIndex() const { return m_playbackSpeedIndex; }
    // Seconds since 2001-01-01 at which the last recording began.
    double recordingStarted() const { return m_recordingStarted; }
    NSmartPtr<ZVFileTransferWindow> fileTransfer() const { return m_fileTransfer; }
    ZVViewer* viewer() const { return m_viewer; }

    // Each change of the session state, on the main thread; the dispatcher shows it in the main window.
    NSelectorList<ZVServerConnection*, uint32_t> stateChanged;

private:
    ~ZVServerConnection() override;

    // Cancels and releases the protocol connection before a new one is made; every interface view of it is
    // cleared.
    void releaseConnection();
    void clearInterfaces();
    void wireCallbacks();
    void createRendererAndStart();
    void updateDesktopFlags();
    void setState(uint32_t state);
    bool inputBlocked() const { return m_observeMode || m_viewOnly; }
    ZVViewerWithActions* viewerWithActions() const;
    void notice(ZVClipboardNotice notice);
    // The connection's settings to edit, when of the wanted kind; null otherwise.
    template <class Kind> NSmartPtr<RFBServerSettings> liveSettingsOf();
    // KEY, the value edited, is kept in the session's own settings too.
    void applyLive(RFBServerSettings* settings, const char* key = nullptr);
    void applyPlaybackSpeed();
    NSmartPtr<NString> baseName(const RFBServerSettings* settings, const char* fallback, const char* comment) const;

    // Every event arrives here on its firing thread and goes on to its handler through the main queue, unless the
    // connection that fired it has been released meanwhile: a failure of the attempt before a reconnect is no
    // failure of the reconnect.
    void queue(std::function<void()> call);
    void evError(ZVRemoteConnection*, int32_t code);
    void evAuthResult(ZVRemoteConnection*, int32_t code);
    void evFramebufferProgress(ZVRemoteConnection*, int64_t percent);
    void evFramebufferValidated(ZVRemoteConnection*);
    void evSettingsChanged(ZVRemoteConnection*);
    void evBell(ZVRemoteConnection*);
    void evFileClientReady(ZVRemoteConnection*);
    void evSecurityTypeRequest(MZVRemoteConnectionRFB*, NArray* types);
    void evSessionSelectConfirmed(MZVRemoteConnectionRFB*);
    void evSessionSelectRequest(MZVRemoteConnectionRFB*, NString* user, bool wouldAsk, bool wouldLogin);
    void evSessionSelectFailed(MZVRemoteConnectionRFB*);
    void evClipboardOffered(MZVClipboardOperations*, ZVClipboard* promises);
    void evClipboardData(MZVClipboardOperations*, ZVClipboard* clipboard);
    void evClipboardRequested(MZVClipboardOperations*, NString* type);
    void evClipboardFailed(MZVClipboardOperations*, int32_t code);
    void evRDPAuth(MZVRemoteConnectionRDP*, NString* user, NString* password, NString* domain);
    void evRDPCertificate(
        MZVRemoteConnectionRDP*, NString* host, int64_t port, NSSLCertificate* certificate, NData* previous);
    void evRFBCertificate(
        MZVRemoteConnectionRFB*, NString* host, int64_t port, NSSLCertificate* certificate, NData* previous);
    void queueCertificateRequest(NString* host, NSSLCertificate* certificate, NData* previous);
    void evRDGatewayAuth(MZVRemoteConnectionRDP*, NString* user, NString* password, NString* domain);
    void evDesktopSize(MZVDesktopSize* source);
    void evFullScreenSize(MZVDesktopSize* source, bool landscape);
    void evWorkArea(MZVDesktopSize* source);
    void evDisplayConfig(MZVDesktopSize* source);
    void evMSRDPDialog(MZVRemoteConnectionMSRDP*, bool visible);
    void evZVPAuthType(MZVRemoteConnectionZVP*, NArray* types);
    void evZVPSessionSelect(MZVRemoteConnectionZVP*, NArray* sessions);
    void evAppleUserInfo(MZVAppleRFBFeatures*, NString* name, NObject* image);
    void evPlaybackFinished(MZVPlaybackInput*);
    void evRecordingState(MZVRecordingControl*, bool recording, int32_t code);
    void evViewerFailed(ZVViewer*, NObject* error);
    void evSSHEstablishing(ZVConnectorSSH*);
    void evSSHPassphraseNeeded(ZVConnectorSSH*);
    void evSSHPasswordNeeded(ZVConnectorSSH*);
    void evSSHHostKey(ZVConnectorSSH*, NDictionary* question);
    void wireSSHConnector();
    void unwireSSHConnector();

public:
    // The handlers, on the main thread.
    void onEstablishingSSHTunnel();
    void onSSHPassphraseRequest();
    void onSSHPasswordRequest();
    void onSSHHostKeyRequest(NDictionary* question);
    void onError(int32_t code);
    void onAuthResult(int32_t code);
    void onFramebufferProgress(int32_t percent);
    void onFramebufferValidated();
    void onSettingsChanged();
    void onBell();
    void onFileClientReady();
    void onSecurityTypeRequest(NArray* types);
    void onSessionSelectConfirmed();
    void onSessionSelectRequest(NString* user, bool wouldAsk, bool wouldLogin);
    void onSessionSelectFailed();
    void onRDPAuthRequest(NString* user, NString* password, NString* domain);
    void onRDPCertificateRequest(NObject* a, NObject* b, NObject* c);
    void onRDGatewayAuthRequest(NString* user, NString* password, NString* domain);
    void onCurrentDesktopSizeRequest(MZVDesktopSize* source);
    void onFullscreenSizeRequest(MZVDesktopSize* source, bool landscape);
    void onWorkAreaRequest(MZVDesktopSize* source);
    void onDisplayConfigRequest(MZVDesktopSize* source);
    void onMSRDPDialogVisibility(bool visible);
    void onZVPAuthTypeRequest(NArray* types);
    void onZVPSessionSelectRequest(NArray* sessions);
    void onAppleUserInfo(NString* name, NObject* image);
    void onViewerFailed(NObject* error);

private:
    NSmartPtr<MZVServerConnectionDelegate> m_delegate;
    NSmartPtr<MZVServerConnectionInitDelegate> m_initDelegate;
    uint32_t m_state = 0;
    NSmartPtr<RFBServerSettings> m_settings;
    NSmartPtr<ZVRemoteConnection> m_remoteConnection;
    // Goes up at each release of the protocol connection; an event carries the number it was queued under.
    std::atomic<uint64_t> m_connectionNumber { 0 };
    // The tunnel of the connection's first attempt, whose questions this controller answers.
    NSmartPtr<ZVConnectorSSH> m_sshConnector;
    NSmartPtr<SSHServerSettings> m_sshServer;
    NSmartPtr<RDGServerSettings> m_rdGateway;
    // Views of m_remoteConnection, which keeps them alive.
    MZVAppleGestures* m_appleGestures = nullptr;
    MZVTabletEvents* m_tabletEvents = nullptr;
    MZVAppleRFBFeatures* m_appleFeatures = nullptr;
    MZVRemoteConnectionRDP* m_rdp = nullptr;
    MZVRemoteConnectionMSRDP* m_msrdp = nullptr;
    MZVRemoteConnectionRFB* m_rfb = nullptr;
    MZVClipboardOperations* m_clipboard = nullptr;
    MZVRemoteConnectionZVP* m_zvp = nullptr;
    MZVScreenLocking* m_screenLocking = nullptr;
    MZVPlaybackInput* m_playbackControl = nullptr;
    MZVRecordingControl* m_recordingControl = nullptr;
    // Keeps the playback connection (and with it m_playbackControl) until the destructor.
    NSmartPtr<ZVRemoteConnection> m_playbackConnection;
    NSmartPtr<ZVRemoteConnectionInfo> m_connectionInfo;
    ZVViewer* m_viewer = nullptr;
    NSmartPtr<ZVFileTransferWindow> m_fileTransfer;
    uint8_t m_lastButtons = 0;
    int64_t m_lastX = 0;
    int64_t m_lastY = 0;
    bool m_focused = false;
    bool m_observeMode = false;
    bool m_viewOnly = false;
    bool m_viewerStarted = false;
    bool m_wasConnected = false;
    bool m_dragging = false;
    bool m_skipPasteboardChange = false;
    // What this session last put on the local pasteboard from its server.
    NSmartPtr<ZVClipboard> m_lastReceivedClipboard;
    // The remote's last offer made before the viewer started: asked for once it has.
    NSmartPtr<ZVClipboard> m_earlyPromises;
    NSmartPtr<NString> m_keyboardProfile;
    int32_t m_keyboardMode = 0;
    bool m_isPlayback = false;
    bool m_playbackEnded = false;
    NSmartPtr<NString> m_playbackPath;
    NSmartPtr<NMutableArray> m_playbackSpeeds;
    uint64_t m_playbackSpeedIndex = 2;
    double m_recordingStarted = 0;
    NSmartPtr<NString> m_recordingPath;
    uint32_t m_options = 0;
    NSmartPtr<ZVDisplayManager> m_displayManager;
};
