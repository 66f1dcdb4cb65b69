// A VNC session: a worker thread "RFBConnection" opens the streams through the remote connector
// (directly, through an SSH tunnel or through the cloud agent's relay), runs the protocol engine over
// them, answers the security handshake from the stored or common credentials or by asking the
// application, reconnects by the same rules as the own protocol and tells the gateway's reporter of each
// login and connection end. Input, clipboard text and desktop size requests come from the application's
// thread. One lock, the connection's own, guards the state; the engine's blocking reads run without it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "CvShared/core/NArray.h"
#include "CvShared/threads/NThread.h"
#include "clipboard/ZVClipboard.h"
#include "session/MZVClipboardOperations.h"
#include "session/MZVDesktopSize.h"
#include "session/MZVLiveSettings.h"
#include "session/MZVRemoteConnectionRFB.h"
#include "session/ZVPLayer.h"
#include "session/ZVRemoteConnection.h"
#include "vnc/RFBClientEngine.h"

class RFBSettings;
class ZVConnInfoGS;
class ZVRemoteConnector;

// A drag out of an Apple screen: its content and its end.
class ZVAppleDrag final : public NObject {
    N_CLASS_NAME(ZVAppleDrag)
public:
    N_QUERY_INTERFACE(NObject)

    NSmartPtr<ZVClipboard> clipboard() const { return m_clipboard; }
    void finishSession();

private:
    ~ZVAppleDrag() override = default;
    NSmartPtr<ZVClipboard> m_clipboard = nMake<ZVClipboard>();
};

class RFBConnection final : public ZVRemoteConnection,
                            public MZVRemoteConnectionRFB,
                            public MZVClipboardOperations,
                            public MZVDesktopSize,
                            public MZVAppleRFBFeatures,
                            public MZVAppleGestures,
                            public MZVScreenLocking,
                            public MZVLiveSettings,
                            private MRFBClientEngineOwner {
    N_CLASS_NAME(RFBConnection)
public:
    N_QUERY_INTERFACE(ZVRemoteConnection, MZVRemoteConnectionRFB, MZVClipboardOperations, MZVDesktopSize,
        MZVAppleRFBFeatures, MZVAppleGestures, MZVScreenLocking, MZVLiveSettings)

    RFBConnection();

    // ZVRemoteConnection
    void init(const ZVRemoteConnectionInitArgs* args) override;
    bool acceptsSettings(const RFBServerSettings* settings) const override;
    bool remoteUsesWindowsKeys() const override;
    void start() override;
    void cancel() override;
    // The frame-buffer layer moves to the new renderer once the first screen has come.
    void setRenderer(MZVPRenderer* renderer) override;
    bool isCancelled() const override;
    void continueWithInit() override;
    void pause() override;
    void resume() override;
    void removeAllListeners() override;
    void applyLiveSettings() override { }
    NSmartPtr<RFBServerSettings> settings() const override;
    // MZVLiveSettings: a copy to edit; what changed in it applies to the open session: the colour depth (a new
    // pixel format and the whole screen again in it), the remote system's keys, the keyboard mode, the clipboard
    // and cursor switches. The session keeps the values; its computer's stored settings do not change here.
    NSmartPtr<RFBServerSettings> liveSettings() override { return settings(); }
    void applyLiveSettings(RFBServerSettings* edited) override;
    int32_t sendKeyEvent(uint32_t keysym, bool down) override;
    int32_t sendPointerEvent(uint32_t buttons, int64_t x, int64_t y, uint32_t synthetic) override;
    int32_t sendScrollWheelEvent(int64_t x, int64_t y, uint32_t flags, float deltaX, float deltaY) override;
    int32_t sendString(const NString* text, const NString* layout, uint32_t flag) override;
    int32_t sendXKeysym(uint32_t keysym, const NString* characters, bool down, bool deadKey) override;
    NSmartPtr<NObject> lastError() const override;
    bool isObserveOnly() const override { return false; }
    bool supportsHorizontalScroll() const override { return true; }
    bool supportsExtendedInput() const override { return false; }
    bool isInputAllowed() const override { return true; }
    int32_t auxiliaryCommand() override { return 0; }
    NSmartPtr<NDictionary> connectionInfo() const override;

    // MZVRemoteConnectionRFB
    void setCredentials(int32_t securityType, const NString* userName, const NString* password, bool store) override;
    void sendScreenSharingCommand(bool useVirtual) override;
    void acceptCertificate(bool accept) override;
    // MZVClipboardOperations: text only.
    NSmartPtr<ZVClipboard> createClipboard() override;
    int32_t sendClipboardPromises(ZVClipboard* clipboard) override;
    int32_t sendClipboardData(ZVClipboard* clipboard) override;
    int32_t requestClipboardData(const NString* type) override;
    // MZVDesktopSize: SetDesktopSize when the server has ExtendedDesktopSize.
    void setDesktopSize(int64_t width, int64_t height, double normalScale, double deviceScale) override;
    // MZVAppleRFBFeatures, MZVAppleGestures, MZVScreenLocking: not available.
    NSmartPtr<NObject> dragSession() override { return nullptr; }
    int32_t dragOutRequest() override { return -1; }
    int32_t startDrop() override { return -1; }
    void cancelDrop() override { }
    int32_t receiveFiles(const NArray*, const NString*) override { return -1; }
    int32_t sendDragEvent(int64_t, int64_t, uint32_t) override { return -1; }
    bool gesturesAvailable() const override { return false; }
    int32_t gestureStart(uint32_t, int64_t, int64_t) override { return -1; }
    int32_t lookUp(int64_t, int64_t) override { return -1; }
    int32_t magnify(int64_t, int64_t, double) override { return -1; }
    int32_t pageSwipe(double) override { return -1; }
    int32_t rotate(int64_t, int64_t, double) override { return -1; }
    int32_t otherGesture(uint32_t) override { return -1; }
    int32_t scrollWithPhase(int64_t, int64_t, double, double, uint32_t) override { return -1; }
    int32_t smartMagnify(int64_t, int64_t) override { return -1; }
    int32_t gestureEnd(uint32_t, int64_t, int64_t) override { return -1; }
    bool canLockScreen() const override { return false; }
    int32_t setScreenLocked(bool, const NString*) override { return -1; }

    // The remote screen, kept across reconnects.
    NSmartPtr<RFBFramebuffer> framebuffer() const { return m_framebuffer; }
    // Updates handled so far, for callers that wait for the screen to settle.
    uint64_t updateCount() const { return m_updates; }
    // Fired for a server's cut text (UTF-8) and for its answer to a desktop size request.
    NSelectorList<RFBConnection*, NString*> cutTextReceived;
    NSelectorList<RFBConnection*, int32_t> desktopSizeAnswered;

    // The session's rules, free of state, for the tests.
    // The type the requester lists for an offered type or VeNCrypt subtype (1, 2, 30, 113, 259),
    // or -1 for one it does not know.
    static int32_t requesterType(int32_t offered);
    // The requester's list for the offered types and subtypes, each once, in the server's order. Plain
    // without TLS counts only when nothing else is offered.
    static std::vector<int32_t> requesterTypes(const std::vector<int32_t>& offered);
    // The strongest offered variant of a requester type: X.509, then TLS, then without; -1 when none.
    static int32_t strongestVariant(int32_t requesterType, const std::vector<int32_t>& offered);
    struct Answer {
        int32_t type = -1;
        std::string userName;
        std::string password;
        bool store = false;
    };
    enum class AnswerSource { kStored, kCommon, kNoneOnly, kAsk };
    // The answer given without asking, or kAsk.
    static AnswerSource chooseAnswer(const std::vector<int32_t>& requesterTypes, RFBSettings* settings,
        ZVCommonCredential* credential, Answer* answer);
    // Whether a failure reconnects: option bit 3, after a first full update, at most 20 in a row, and
    // never for a refused login, a cancel, this machine's own screen, server data that cannot be read or a read
    // that timed out.
    static bool mayReconnect(int32_t code, uint32_t options, int64_t reconnectCount, bool hadFirstFrame);
    // The reconnects in a row once a connection has failed: a connection whose screen stayed up for
    // kSettledSeconds ends the row; one that dropped sooner (a server that fails in each first update after
    // a reconnect) continues it, so that such a server ends in its error instead of reconnecting for ever.
    static int64_t reconnectsInARow(int64_t reconnectCount, bool screenShown, double screenSeconds);
    // The keysyms that type the characters in Unicode mode, or empty when the key goes as pressed.
    static std::vector<uint32_t> unicodeKeysyms(
        bool unicodeMode, uint32_t keysym, const NString* characters, bool modifierPressed);
    // The session's wheel deltas are points: a wheel without precise deltas moves ten a notch.
    static constexpr float kWheelStep = 10.0f;
    // What the wheel moved towards the next press, per axis.
    struct WheelRemainder {
        float x = 0;
        float y = 0;
    };
    // Wheel deltas as buttons 4 to 7 (up, down, left, right) with their repeat count: one press a wheel step, at
    // most ten an event; the part of a step left over waits in the remainder for more in the same direction.
    static std::vector<std::pair<uint8_t, int32_t>> wheelButtons(float deltaX, float deltaY, WheelRemainder* remainder);

    static constexpr int64_t kMaxReconnects = 20;
    static constexpr double kSettledSeconds = 10.0;
    // Seconds before a reconnect; the tests shorten it.
    double m_reconnectDelay = 2.0;

private:
    void placeFrameBufferLayer(MZVPRenderer* renderer);
    ~RFBConnection() override;
    using Lock = NRecursiveLock;
    void showFrameBuffer(Lock& lock);

    void workerLoop();
    int32_t connectOnce(Lock& lock);
    int32_t openStreams(Lock& lock, NSmartPtr<NInputStream>* input, NSmartPtr<NOutputStream>* output);
    int32_t runSession(Lock& lock);
    bool handleFailure(Lock& lock, int32_t code);
    // Until the application has let the set-up go on COUNT times since the login (or the session is cancelled).
    void waitForContinue(Lock& lock, uint32_t count);
    NSmartPtr<RFBSettings> rfbSettings() const;
    RFBClientOptions engineOptions() const;
    // MAY_ASK_AFTER_TLS: a VeNCrypt subtype, whose question may wait for the certificate.
    int32_t decideSecurity(const std::vector<int32_t>& offered, bool mayAskAfterTLS);
    int32_t askAnswer(Lock& lock, const std::vector<int32_t>& types);
    void keepAnswer(Lock& lock);
    // The gateway's reports of this session, when the base made a reporter: the end of each login, the
    // periodic check and the end of each connection (one per reported login).
    NSmartPtr<ZVConnInfoGS> reporter() const;
    void reportStarted(Lock& lock, const NString* outcome);
    void reportFinished(Lock& lock);

    // MRFBClientEngineOwner, on the worker thread.
    int32_t chooseSecurityType(const std::vector<uint8_t>& offered) override;
    int32_t chooseVeNCryptSubtype(const std::vector<int32_t>& subtypes, const std::vector<uint8_t>& others) override;
    int32_t credentialsNeeded() override;
    std::string password() override;
    std::string userName() override;
    // Accepted when the computer keeps this certificate for its endpoint, else asked through certificateToConfirm
    // and kept once accepted.
    bool confirmCertificate(NSSLCertificate* certificate) override;
    int32_t securityAccepted() override;
    // The clipboard capabilities of the session, in the computer's settings for the viewer and the controller.
    void announceClipboard();
    void updateEnded() override;
    void rectangleDecoded(int32_t encoding, const NIntRect& rect) override;
    void bell() override;
    void serverCutText(const std::string& text) override;
    void desktopSizeChanged(int32_t width, int32_t height) override;
    void desktopSizeResult(int32_t status) override;

    // Read by the worker between messages without the lock.
    std::atomic<bool> m_cancelled { false };
    std::condition_variable_any m_condition;
    NSmartPtr<NThread> m_thread;
    NSmartPtr<RFBClientEngine> m_engine;
    NSmartPtr<NObject> m_cloudRelay;
    const NSmartPtr<RFBFramebuffer> m_framebuffer;
    // The application's continueWithInit calls since the login: one for the login, one for the first screen.
    uint32_t m_continues = 0;
    // Security: the offered list, the answer being used and whether the user is asked.
    std::vector<int32_t> m_offered;
    Answer m_answer;
    bool m_haveAnswer = false;
    bool m_asking = false;
    bool m_answered = false;
    // The user is asked once the TLS of VeNCrypt has checked the certificate.
    bool m_askAfterTLS = false;
    // The certificate question: asked and not answered, then 1 accepted or -1 refused.
    bool m_certificateAsked = false;
    int32_t m_certificateAnswer = 0;
    bool m_securityStarted = false;
    bool m_authenticated = false;
    bool m_reconnecting = false;
    // A login's end went to the reporter and its connection's end not yet.
    bool m_startReported = false;
    int64_t m_reconnectCount = 0;
    bool m_hadFirstFrame = false;
    // When the current connection's first whole screen came, on the monotonic clock.
    double m_screenSince = 0;
    // The layer that shows the frame buffer in the renderer, made with the first whole screen.
    NSmartPtr<ZVPLayer> m_frameBufferLayer;
    std::atomic<bool> m_validated { false };
    // The server's size changed since the frame buffer layer was placed; the reader's alone.
    bool m_sizeChanged = false;
    // The frame buffer's size when the session last showed it; zero before the first screen.
    NIntSize m_shownSize;
    bool m_errorReported = false;
    int32_t m_lastErrorCode = 0;
    NSmartPtr<NObject> m_lastError;
    bool m_updatesPaused = false;
    // Local keysym to the keysym sent for it, so that the release matches the press.
    std::map<uint32_t, std::vector<uint32_t>> m_pressed;
    uint32_t m_buttons = 0;
    WheelRemainder m_wheelRemainder;
    std::atomic<int32_t> m_lastEncoding { -1 };
    // The encodings of the connection's rectangles so far; the worker's alone.
    std::set<int32_t> m_encodingsSeen;
    std::atomic<uint64_t> m_updates { 0 };
    // The server's last text; its own mutex, so that a reader never waits for an input call.
    std::mutex m_clipboardMutex;
    std::atomic<bool> m_clipboardEnabled { false };
    NSmartPtr<ZVClipboard> m_remoteClipboard;
};
