// A session of the own protocol: a worker thread "ZVP" opens the transport through the remote connector,
// runs the control client over it, reads the packet layer, opens the channels through the channel
// clients, takes the remote displays and reconnects (fast: channels only; full: new transport) by its
// rules. One lock, the connection's own, guards everything; it is always taken before the control
// client's (whose events fire unlocked).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/core/NData.h"
#include "CvShared/core/NDictionary.h"
#include "CvShared/threads/NThread.h"
#include "CvShared/threads/NTimer.h"
#include "session/MZVClipboardOperations.h"
#include "session/MZVDesktopSize.h"
#include "session/MZVLiveSettings.h"
#include "session/MZVPlaybackControl.h"
#include "session/MZVPrinting.h"
#include "session/MZVRemoteConnectionZVP.h"
#include "session/MZVTabletEvents.h"
#include "session/ZVRemoteConnection.h"
#include "zvp/session/ZVPChannelClients.h"
#include "zvp/wire/ZVPClientAsync.h"

class ZVPSettings;
class ZVRemoteConnector;

// Result codes of the session.
inline constexpr int32_t kZVPSessionForcedReconnect = -10141;
inline constexpr int32_t kZVPSessionNoAutomaticAnswer = -10122;
inline constexpr int32_t kZVPSessionBadDisplayInfo = -10139;
inline constexpr int32_t kZVPSessionTokenExpired = -10134;
inline constexpr int32_t kZVPSessionCommonCredentialMismatch = -2061;
inline constexpr int32_t kZVPSessionIdleLimit = -2072;
// A recorded reconnect: the playback goes on through a fast reconnect.
inline constexpr int32_t kZVPSessionPlaybackReconnect = -10126;

// One remote display of a session: its framebuffer and the VIDEO client that feeds it.
class ZVRemoteDisplay final : public NObject {
    N_CLASS_NAME(ZVRemoteDisplay)
public:
    N_QUERY_INTERFACE(NObject)

    ZVRemoteDisplay(bool isMain, uint32_t framebufferFormat);

    uint32_t displayId = 0xFFFFFFFF;
    const bool isMain;
    const NSmartPtr<RFBFramebuffer> framebuffer;
    NSmartPtr<ZVPVideoClient> videoClient;
    bool displayInfoArrived = false;
    bool videoStarted = false;
    bool hadFrame = false;
};

class ZVRemoteConnectionZVP final : public ZVRemoteConnection,
                                    public MZVRemoteConnectionZVP,
                                    public MZVClipboardOperations,
                                    public MZVDesktopSize,
                                    public MZVLiveSettings,
                                    public MZVPlaybackControl,
                                    public MZVPlaybackInput,
                                    public MZVPrinting,
                                    public MZVRecordingControl,
                                    public MZVTabletEvents {
    N_CLASS_NAME(ZVRemoteConnectionZVP)
public:
    N_QUERY_INTERFACE(ZVRemoteConnection, MZVRemoteConnectionZVP, MZVClipboardOperations, MZVDesktopSize,
        MZVLiveSettings, MZVPlaybackControl, MZVPlaybackInput, MZVPrinting, MZVRecordingControl, MZVTabletEvents)

    enum State : int32_t {
        kStateInitial = 1,
        kStateClientStarted = 2,
        kStateReady = 5,
        kStateDesktopSize = 6,
        kStateWaitAuth = 7,
        kStateWaitFirstFrame = 8,
        kStateValidate = 9,
        kStateReconfigured = 11,
        kStatePlaying = 12,
    };

    ZVRemoteConnectionZVP();

    // ZVRemoteConnection
    void init(const ZVRemoteConnectionInitArgs* args) override;
    bool acceptsSettings(const RFBServerSettings* settings) const override;
    void start() override;
    void cancel() override;
    bool isCancelled() const override;
    void continueWithInit() override;
    void pause() override;
    void resume() override;
    void removeAllListeners() override;
    void applyLiveSettings() override { }
    // A copy of the settings; edited and handed back, what changed applies at once (during a reconnect, once it
    // completes).
    NSmartPtr<RFBServerSettings> liveSettings() override { return settings(); }
    void applyLiveSettings(RFBServerSettings* settings) override;
    NSmartPtr<RFBServerSettings> settings() const override;
    int32_t sendKeyEvent(uint32_t keysym, bool down) override;
    int32_t sendPointerEvent(uint32_t buttons, int64_t x, int64_t y, uint32_t synthetic) override;
    int32_t sendScrollWheelEvent(int64_t x, int64_t y, uint32_t flags, float deltaX, float deltaY) override;
    int32_t sendString(const NString* text, const NString* layout, uint32_t flag) override;
    int32_t sendXKeysym(uint32_t keysym, const NString* characters, bool down, bool deadKey) override;
    int32_t sendShortcut(const NString* name, const NString* layout) override;
    bool remoteUsesWindowsKeys() const override;
    NSmartPtr<NObject> lastError() const override;
    bool isObserveOnly() const override;
    bool supportsHorizontalScroll() const override { return true; }
    bool supportsExtendedInput() const override;
    bool isInputAllowed() const override;
    bool isBusy() const override;
    // Screen locking: possible from state 5 with a main video client whose server lists capability 1. A
    // request before that waits for the next main-display frame and is sent then if the remote reported
    // locking available meanwhile (answers -1).
    bool canLock() const;
    bool isLockAvailable() const;
    int32_t setLocked(bool locked, NString* message);
    bool isLocked() const;
    // The remote desktop follows the view's size once the server says it can; sent in state 12 only.
    bool isViewResizable() const;
    int32_t setViewSize(int64_t width, int64_t height);
    NSelectorList<ZVRemoteConnectionZVP*, bool> screenLockChanged;

    // Null before the main display has shown its first frame.
    NSmartPtr<NDictionary> connectionInfo() const override;
    int32_t setServerScale(double scale) override;

    // MZVRemoteConnectionZVP
    void setCredentials(ZVPClientAuthCredentials* answer) override;
    void selectSession(NString* sessionId) override;
    void setNotifyObserve(bool flag) override;
    // MZVDesktopSize
    void setDesktopSize(int64_t width, int64_t height, double normalScale, double deviceScale) override;

    // MZVClipboardOperations: sends only while the CLIPBOARD channel is open, no reconnect runs and no
    // failure waits (else -1); promises go out only with automatic synchronisation on (else 0, unsent).
    NSmartPtr<ZVClipboard> createClipboard() override;
    int32_t sendClipboardPromises(ZVClipboard* clipboard) override;
    int32_t sendClipboardData(ZVClipboard* clipboard) override;
    // The type's data of what the remote offered; none asks for all of it.
    int32_t requestClipboardData(const NString* type) override;

    // MZVRecordingControl: a running session reconnects once so that the recording holds its channels
    // from their start; before the start the head is written at the first channel start.
    int32_t startRecording(NOutputStream* output) override;
    void stopRecording() override;
    // MZVPlaybackControl: a session given a stream before its start plays that recording instead of
    // connecting.
    void setPlaybackStream(NInputStream* stream) override;
    bool isPlaybackSession() const override;
    int32_t setPlaybackRate(int64_t numerator, int64_t denominator) override;
    double playbackPosition() const override;
    double playbackDuration() const override;
    // A recording is being played and is not paused.
    bool isPlaying() const override;
    void pausePlayback() override;
    void resumePlayback() override;
    double playbackVolume() const override;
    void setPlaybackVolume(double volume) override;
    // MZVTabletEvents: through the INPUT channel from state 9 on (else -1); supported once the channel is ready and
    // its server takes tablet points.
    int32_t sendTabletEvent(const NTabletPointEvent& event) override;
    int32_t sendTabletProximity(const NTabletProximityEvent& event) override;
    bool isTabletSupported() const override;
    // MZVPlaybackInput
    void setInputStream(NInputStream* input) override { setPlaybackStream(input); }
    void setPlaybackSpeed(int32_t numerator, int32_t denominator) override
    {
        (void)setPlaybackRate(numerator, denominator);
    }

    int32_t state() const;
    // The file client of a file-transfer-only session, or null.
    NSmartPtr<MZVPFileClient> fileClient() const;
    NSmartPtr<ZVRemoteDisplay> mainDisplay() const;
    // The framebuffer of the other display at the index (in the order they appeared); null past the end.
    NSmartPtr<RFBFramebuffer> otherDisplayFramebuffer(int64_t index) const;
    int32_t setServerScaleForDisplay(uint32_t displayId, double scale) override;

    // The session's rules, free of state, for the tests.
    // The session code for the server's refusal code.
    static int32_t mapAuthFailure(int32_t serverCode, bool fileTransferOnly, bool commonCredential);
    enum class AuthDecision { kAnswer, kAsk, kEndQuietly, kNoTypes, kCredentialMismatch };
    // The automatic answer to the offered types, or what to do without one.
    static AuthDecision chooseAuthAnswer(const std::vector<int64_t>& offered, bool reconnecting, NData* token,
        ZVCommonCredential* credential, RFBServerSettings* settings, NSmartPtr<ZVPClientAuthCredentials>* answer);
    struct FailureClass {
        int32_t code;
        bool force;
        bool fastAllowed;
        bool sessionChange;
    };
    static FailureClass classifyFailure(int32_t code, bool fileTransferOnly);
    // Whether an unforced failure may reconnect automatically.
    static bool mayReconnect(int32_t code, uint32_t options, int64_t reconnectCount, bool hadFirstFrame);
    // Whether the failure reconnects; a forced one gives up with -10141 after kMaxForcedReconnects
    // forced attempts without a completed reconnect.
    static bool decideReconnect(
        FailureClass* failure, uint32_t options, int64_t reconnectCount, int64_t forcedCount, bool hadFirstFrame);
    // The physical size requested for the main display (rounded to even) and for further displays.
    static void mainVideoSize(int64_t physicalWidth, int64_t physicalHeight, int64_t logicalWidth, double serverScale,
        bool scaling, int64_t* width, int64_t* height);
    static void otherVideoSize(int64_t physicalWidth, int64_t physicalHeight, int64_t logicalWidth, double serverScale,
        bool scaling, int64_t* width, int64_t* height);
    // 0 smooth, 1 balanced, 2 sharp.
    static int32_t qualityLevel(const NString* name);
    // Stores the display list, the mode keys and a valid active display id in the settings.
    static void publishDisplays(RFBServerSettings* settings, const ZVPVideoDisplayInfo* info);
    // The server's clipboard capabilities in the clipboard settings ("clipboard.isAutoSyncAvailable", whether the
    // user may send and request, "clipboard.canSendPromises"): whether automatic synchronisation runs.
    static bool applyClipboardCaps(
        RFBServerSettings* settings, const NDictionary* caps, bool autoSyncOn, bool* getSetAvailable);
    // The built-in arrow for a macOS or a Windows remote, decoded, with its hot spot; null when it does not decode.
    static NSmartPtr<NBitmap> defaultCursor(bool windows, int64_t* hotX, int64_t* hotY);
    // A pointer coordinate kept inside [origin, origin + length - 1] (length at least 1).
    static int64_t clampToDesktop(int64_t value, int64_t origin, int64_t length);

    // Forced reconnects without a completed one after which the session gives up.
    static constexpr int64_t kMaxForcedReconnects = 20;
    // Seconds before a full reconnect; the tests shorten it.
    double m_reconnectDelay = 2.0;
    // Seconds without a frame after which a reconnect is forced again.
    double m_reconnectWatchdog = 30.0;
    // Seconds the handshake may take, the time the user is asked left out: a server that trickles its bytes
    // would otherwise hold the session for ever.
    double m_handshakeTimeout = 30.0;

private:
    ~ZVRemoteConnectionZVP() override;
    using Lock = NRecursiveLock;

    void workerLoop();
    int32_t connect(Lock& lock);
    int32_t openTransport(Lock& lock);
    // The player of a playback session, opened on the recording.
    int32_t openRecording();
    bool failWithError(Lock& lock, int32_t code);
    void completelyFail(Lock& lock, int32_t code);
    int32_t reconnect(Lock& lock, bool full, NString* message);
    void failFromCallback(int32_t code);
    void stopControlClient(bool graceful);
    void stopChannels();
    void resetState();
    void setState(int32_t state);
    void closeConnectedPeriod();
    void stopFailedRecording();
    bool isPlaybackLocked() const { return m_playbackStream || m_pendingPlaybackStream; }
    // Finishes and drops an open recording (with the machine's id in its trailer).
    void finishRecording();

    // The recording player's events.
    void onRecordedChannelOpen(int64_t channel, NData* name);
    void onRecordedChannelClose(int64_t channel);
    void onRecordedReconnect();
    void onRecordedEnd();

    // Control client events.
    void onAuthTypes(NArray* offered);
    void onSessions(NArray* sessions);
    void onAuthFailed(int32_t code, NString* text, NArray* offered);
    void onStarted();
    void onClientError(int32_t code);

    // Channels.
    void startChannels();
    void readinessCheck();
    void readyStep();
    void authenticatedNotice();
    // On the recorded channel, or live with -1.
    void startSound(int64_t recordedChannel = -1);
    void stopSound();
    void onInputReady(ZVPInputClient* client);
    void onInputFailed(ZVPInputClient* client, int32_t code, NString* detail);
    // The CLIPBOARD client fires with its own lock held: its events are taken up on the main thread, where the
    // session's lock comes first.
    void onClipboardStarted(ZVPClipboardClient* client);
    void onClipboardFailed(ZVPClipboardClient* client, int32_t code, NString* detail);
    void clipboardChannelStarted(ZVPClipboardClient* client);
    void clipboardChannelFailed(ZVPClipboardClient* client);
    void onClipboardCaps(ZVPClipboardClient* client, NDictionary* caps);
    void onClipboardDataRequested(ZVPClipboardClient* client, ZVClipboard* request);
    void onClipboardDataSent(ZVPClipboardClient* client, int32_t code);
    void onClipboardPromises(ZVPClipboardClient* client, ZVClipboard* promises);
    void onClipboardWaiting(ZVPClipboardClient* client);
    void onClipboardData(ZVPClipboardClient* client, ZVClipboard* data, int32_t code);
    bool clipboardSendAllowed() const;
    void onSoundFailed(ZVPSoundClient* client, int32_t code, NString* detail);
    void onFileStarted(MZVPFileClient* client);
    void onFileFailed(MZVPFileClient* client, int32_t code, NString* detail);
    // The PRINTER channel: remote print jobs handed on to the print-data listeners.
    void startPrinter();
    void stopPrinter();
    void onPrinterReady(MZVPPrinterClient* client);
    void onPrinterJob(MZVPPrinterClient* client, NData* document, NString* name);
    void onPrinterFailed(ZVPClientModule* client, int32_t code, NString* detail);
    void onLimitTimer(NTimer* timer);

    // Displays and video.
    void ensureRenderer();
    void startMainVideo(int64_t recordedChannel = -1);
    NSmartPtr<ZVRemoteDisplay> addOtherDisplay(ZVDisplayInfo* info, int64_t recordedChannel = -1);
    void subscribeVideo(ZVPVideoClient* client, bool main);
    void stopVideoClient(ZVRemoteDisplay* display);
    void reconfigureDisplays();
    void reconfigurePlaybackDisplays();
    // The display alone on the desktop: its size is the desktop's.
    void showSingleDisplay(ZVDisplayInfo* display, int64_t* width, int64_t* height);
    // desktopResized when a known size changes.
    void announceDesktopSize(int64_t width, int64_t height);
    void startVideoStream();
    void applySettingsNow(RFBServerSettings* settings, bool restartVideo);
    void startOtherVideo();
    bool applyServerScale(uint32_t displayId, double scale);
    void saveLayers();
    void dropSavedLayers();
    NSmartPtr<ZVDisplayInfo> remoteDisplayWithId(uint32_t displayId, int64_t* index) const;
    NSmartPtr<ZVRemoteDisplay> displayOfClient(ZVPVideoClient* client) const;
    void onDisplayInfo(ZVPVideoClient* client, ZVPVideoDisplayInfo* info);
    void onVideoSize(ZVPVideoClient* client, int64_t width, int64_t height);
    void onNewFrame(ZVPVideoClient* client);
    void onCursorImage(ZVPVideoClient* client, NBitmap* image, int32_t hotX, int32_t hotY, double scale);
    void onCursorLocation(ZVPVideoClient* client, double x, double y);
    void onCursorVisibility(ZVPVideoClient* client, bool visible);
    void onLockStatus(ZVPVideoClient* client, bool locked, bool available);
    void onViewResizable(bool resizable);
    void applyPendingLock();
    // Until the remote sends its own shape.
    void installDefaultCursor(const NString* platform);
    void onRecordedStartVideo(ZVPVideoClient* client, uint32_t displayId);
    void onVideoFailed(ZVPVideoClient* client, int32_t code, NString* detail);

    bool fileTransferOnly() const { return (options() & kZVConnectionOptionFileTransferOnly) != 0; }
    NSmartPtr<ZVPSettings> zvpSettings() const;
    bool boolSetting(const char* key) const;

    int32_t m_state = kStateInitial;
    bool m_cancelled = false;
    std::condition_variable_any m_condition;
    NSmartPtr<NThread> m_thread;
    NSmartPtr<ZVPClientAsync> m_client;
    NSmartPtr<ZVPTransportSrc> m_source;
    NSmartPtr<ZVPTransportDest> m_destination;
    NSmartPtr<NSocket> m_socket;
    NSmartPtr<NInputStream> m_playbackStream;
    NSmartPtr<NInputStream> m_pendingPlaybackStream;
    double m_playbackDuration = 0;
    int64_t m_playbackRateNumerator = 1;
    int64_t m_playbackRateDenominator = 1;
    double m_playbackVolume = 1.0;
    NSmartPtr<ZVPRecording> m_recording;
    bool m_recordingStarted = false;
    // startRecording on a running session: the worker reconnects.
    bool m_recordingReconnectPending = false;
    bool m_reconnectInProgress = false;
    double m_reconnectStartTime = 0;
    // Monotonic seconds by which the running handshake must have started the channels; 0 when none runs or the
    // user is being asked.
    double m_handshakeDeadline = 0;
    // The handshake's clock starts (again) once the server has the next word.
    void startHandshakeClock();
    int64_t m_reconnectCount = 0;
    // Forced reconnects since the last completed one.
    int64_t m_forcedCount = 0;
    bool m_hadFirstFrame = false;
    bool m_hasPendingError = false;
    int32_t m_pendingError = 0;
    bool m_errorReported = false;
    NSmartPtr<NObject> m_lastErrorDetail;
    NSmartPtr<NData> m_sessionToken;
    int64_t m_connectedTime = 0;
    uint64_t m_connectedSince = 0;
    NSmartPtr<NTimer> m_limitTimer;
    std::vector<NSmartPtr<NObject>> m_savedLayers;
    std::vector<std::pair<uint32_t, double>> m_pendingServerScales;
    std::vector<std::pair<uint32_t, double>> m_serverScales;
    const NSmartPtr<ZVRemoteDisplay> m_mainDisplay;
    std::vector<NSmartPtr<ZVRemoteDisplay>> m_otherDisplays;
    NSmartPtr<RFBServerSettings> m_pendingLiveSettings;
    NSmartPtr<ZVPInputClient> m_inputClient;
    // Keysyms that went down in this session (never removed): a key-up of any other is dropped.
    std::vector<uint32_t> m_pressedKeysyms;
    NSmartPtr<ZVPSoundClient> m_soundClient;
    NSmartPtr<ZVPClipboardClient> m_clipboardClient;
    NSmartPtr<MZVPFileClient> m_fileClient;
    NSmartPtr<MZVPPrinterClient> m_printerClient;
    bool m_notifyObserve = false;
    bool m_displayInfoReceived = false;
    bool m_inputReady = false;
    bool m_clipboardDone = false;
    bool m_clipboardReady = false;
    bool m_screenLockPending = false;
    bool m_screenLockAvailable = true;
    bool m_screenLocked = false;
    NSmartPtr<NString> m_screenLockObject;
    bool m_viewResizable = false;
    // The server's "getSetAvailable" clipboard capability.
    bool m_clipboardGetSetAvailable = false;
    bool m_desktopSizeRequested = false;
    bool m_desktopSizeNegotiated = false;
    bool m_authNotified = false;
    bool m_serverObserveOnly = false;
    bool m_haveDisplayInfo = false;
    uint32_t m_remoteMainDisplayId = 0;
    NIntRect m_remotePhysicalRect;
    NIntRect m_remoteLogicalRect;
    NSmartPtr<NArray> m_remoteDisplays;
    bool m_customSizeRequested = false;
    int64_t m_desktopWidth = 0;
    int64_t m_desktopHeight = 0;
};
