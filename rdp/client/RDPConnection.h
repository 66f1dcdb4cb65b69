// An RDP session of the connection family. One thread "RDPConnection" makes the connection attempts, runs the
// session loop (waits on the queue signal and the socket, lets the core read and draw, sends the queued input),
// reconnects with the server's auto-reconnect cookie and reports through the base's events. Application threads
// only queue input and answer questions; every question (credentials, certificate, size, layout, going on after
// the logon and the first frame) has its own answer slot, so one answer never stands in for another.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "CvShared/sockets/NSSLCertificate.h"
#include "CvShared/threads/NMultipleHandleWait.h"
#include "CvShared/threads/NThread.h"
#include "CvShared/threads/NWaitHandle.h"
#include "rdp/channels/RDPChanMan.h"
#include "rdp/client/RDPClipboardBridge.h"
#include "rdp/client/RDPRailBridge.h"
#include "rdp/client/RDPSessionRules.h"
#include "rdp/core/freerdp.h"
#include "rdp/core/tls.h"
#include "session/MZVClipboardOperations.h"
#include "session/MZVDesktopSize.h"
#include "session/MZVLiveSettings.h"
#include "session/MZVRemoteConnectionRDP.h"
#include "session/MZVViewResize.h"
#include "session/MZVWindowOperations.h"
#include "session/RFBFramebuffer.h"
#include "session/ZVDisplayConfig.h"
#include "session/ZVRemoteConnection.h"

class rdpGdi;
class rdpdrPlugin;
class RDPDispPlugin;
class RDPGFXPlugin;
class RDPGFXClientContext;
class ZVPLayer;
class NMediaSample;
class ZVRemoteConnector;
class NSSLCertificate;
struct RdpPointerUpdate;
struct RDPGdiSet;

// One connection attempt's protocol core. The session drives it only through these calls, so that the tests can
// put a scripted core in its place; the real one runs a freerdp instance.
class RDPSessionCore : public NObject {
    N_CLASS_NAME(RDPSessionCore)
public:
    N_QUERY_INTERFACE(NObject)

    // A core over a new freerdp instance whose owner is given.
    static NSmartPtr<RDPSessionCore> createDefault(MRDPOps* owner);

    freerdp* instance() const { return m_instance.get(); }
    // Opens the streams through the connector (absent: the core dials itself), then pre-connect, the connection
    // sequence and post-connect (freerdp::connect); 0 or a negative result.
    virtual int32_t connect(ZVRemoteConnector* connector, bool silent, double timeout);
    // Reads and dispatches what already arrived, without waiting: 1 when something was handled, 0 when nothing
    // was there, negative when the connection failed.
    virtual int checkFds();
    // The descriptor to wait on for server data, or -1.
    virtual int64_t descriptor() const;
    virtual bool sendInput(const RDPInputEvent& event);
    virtual void disconnect(bool sendNotice);
    // Stops a blocking connect or read from another thread.
    virtual void stopBlocking();
    // The server's auto-reconnect cookie of this attempt (28 bytes), empty when it sent none.
    virtual std::vector<uint8_t> serverCookie() const;

protected:
    explicit RDPSessionCore(MRDPOps* owner);
    ~RDPSessionCore() override;

    NSmartPtr<freerdp> m_instance;
};

class RDPConnection final : public ZVRemoteConnection,
                            public MZVRemoteConnectionRDP,
                            public MZVClipboardOperations,
                            public MZVDesktopSize,
                            public MZVViewResize,
                            public MZVWindowOperations,
                            public MZVLiveSettings,
                            private MRDPOps,
                            private MRDPCertificateOwner {
    N_CLASS_NAME(RDPConnection)
public:
    N_QUERY_INTERFACE(ZVRemoteConnection, MZVRemoteConnectionRDP, MZVClipboardOperations, MZVDesktopSize, MZVViewResize,
        MZVWindowOperations, MZVLiveSettings)

    RDPConnection();

    // ZVRemoteConnection
    void init(const ZVRemoteConnectionInitArgs* args) override;
    bool acceptsSettings(const RFBServerSettings* settings) const override;
    void start() override;
    void cancel() override;
    bool isCancelled() const override;
    // Answers the going-on questions (after the logon and after the first frame), nothing else.
    void continueWithInit() override;
    void pause() override;
    void resume() override;
    void removeAllListeners() override;
    void applyLiveSettings() override { }
    NSmartPtr<RFBServerSettings> settings() const override;
    // MZVLiveSettings: a copy to edit; what changed in it applies to the open session. The clipboard switch, the
    // keyboard mode and layout take effect with the next clipboard change and key; a new scale or desktop size goes
    // out as a display-control layout, and every later layout keeps the scale. The session keeps the values; its
    // computer's stored settings do not change here.
    NSmartPtr<RFBServerSettings> liveSettings() override { return settings(); }
    void applyLiveSettings(RFBServerSettings* edited) override;
    int32_t sendKeyEvent(uint32_t keysym, bool down) override;
    int32_t sendPointerEvent(uint32_t buttons, int64_t x, int64_t y, uint32_t synthetic) override;
    int32_t sendScrollWheelEvent(int64_t x, int64_t y, uint32_t flags, float deltaX, float deltaY) override;
    int32_t sendString(const NString* text, const NString* layout, uint32_t flag) override;
    int32_t sendXKeysym(uint32_t keysym, const NString* characters, bool down, bool deadKey) override;
    NSmartPtr<NObject> lastError() const override;
    bool isObserveOnly() const override { return false; }
    bool supportsHorizontalScroll() const override;
    bool supportsExtendedInput() const override { return true; }
    bool isInputAllowed() const override { return true; }
    NSmartPtr<NDictionary> connectionInfo() const override;
    // Queues one UTF-16 unit as a Unicode keyboard event, without the checks of the key calls.
    int32_t sendUnicodeCharacter(uint16_t code, bool down);

    // MZVRemoteConnectionRDP
    void cancelCredentialsRequest() override;
    void setCredentials(const NString* user, const NString* password, const NString* domain, bool store) override;
    void acceptCertificate(bool accept) override;
    void setGatewayCredentials(const NString* user, const NString* password, const NString* domain) override;
    void setPerformanceProfile(const NString* profile) override;
    bool isExtendedInputEnabled() const override;
    NSmartPtr<NObject> extendedInputObject() const override { return nullptr; }
    // MZVClipboardOperations: the calls only queue; the session thread talks to the clipboard channel.
    NSmartPtr<ZVClipboard> createClipboard() override;
    int32_t sendClipboardPromises(ZVClipboard* clipboard) override;
    int32_t sendClipboardData(ZVClipboard* clipboard) override;
    int32_t requestClipboardData(const NString* type) override;
    // The bridge's own moments that the protocol-neutral lists do not carry: the request went out, and a data
    // response went out (0) or could not (-1).
    NSelectorList<RDPConnection*> clipboardRequestSent;
    NSelectorList<RDPConnection*, int32_t> clipboardDataSent;
    // MZVDesktopSize
    void setDesktopSize(int64_t width, int64_t height, double normalScale, double deviceScale) override;
    // The local displays for the layout of a session over all of them ("rdp.useMultimon"); none sends the
    // single-monitor layout.
    void setDisplayConfig(ZVDisplayConfig* config) override;
    // MZVViewResize
    bool canResize() const override;
    void viewResized(int64_t width, int64_t height) override;

    // MZVWindowOperations: a remote-application session shows each server window as a window of its own. The
    // actions only queue: the session thread sends them between passes.
    bool showsRemoteApplicationWindows() const override;
    void sendShowState(ZVWindow* window) override;
    void activateWindow(ZVWindow* window, bool activate) override;
    void sendNotifyIconAction(ZVNotifyIcon* icon, int32_t button) override;
    void actualizeWindowPos(ZVWindow* window) override;
    // The application's work area (remote pixels), the answer to workAreaRequested.
    void setWorkArea(int64_t x, int64_t y, int64_t width, int64_t height) override;
    // workAreaRequested is fired on the session thread when the remote-application handshake needs the work area.
    // The remote-application side, for the tests.
    RDPRailBridge* railBridge() const { return m_railBridge.get(); }
    // The graphics pipeline of the current attempt, for the tests: null unless "rdp.enableEGFX" is on.
    RDPGFXPlugin* graphicsPipeline() const;
    // The video layer the pipeline's H.264 4:4:4 pictures go to, once the first one came; for the tests.
    ZVPLayer* graphicsVideoLayer() const;

    // fullScreenSizeRequested is fired on the session thread when the application must give the full-screen size.

    // The session framebuffer, kept across reconnections; null before the first post-connect.
    NSmartPtr<RFBFramebuffer> framebuffer() const;
    // Input events queued and not yet sent.
    size_t pendingInput() const;
    // Paints drawn so far, for callers that wait for the screen to settle.
    uint64_t paintCount() const;
    // Waits until the session thread has ended (after cancel or the result).
    void join();
    // Maximum session time in seconds (<= 0 none); before start.
    void setSessionLimit(double seconds);
    // For the tests: the core of each attempt and the connect time-out.
    void setCoreFactory(std::function<NSmartPtr<RDPSessionCore>(MRDPOps*)> factory);
    // For the tests: the first reconnect delay (seconds; the wait doubles from there up to eight times it).
    void setReconnectDelay(double seconds);
    // For the tests: the reconnect cookie kept from the last attempt (28 bytes, zero when none).
    std::array<uint8_t, 28> keptCookie() const;
    int32_t sessionState() const;
    int64_t reconnectCount() const;

private:
    ~RDPConnection() override;
    using Lock = NRecursiveLock;
    enum class Answer { kNone, kYes, kNo };

    void threadMain();
    int32_t run(Lock& lock);
    void prepareAttempt(Lock& lock);
    void releaseAttempt();
    void detachGdi();
    void detachRail();
    RDPRailHost railHost();
    bool sendRailEvent(uint16_t type, const void* payload);
    int32_t processEvents(Lock& lock);
    int32_t queueInput(const std::vector<RDPInputEvent>& events, bool checked);
    int32_t inputState() const;
    void signalQueue();
    // Waits on the answer condition until the slot is answered or the session is cancelled; false when cancelled.
    bool waitForAnswer(Lock& lock, Answer& slot);
    void report(Lock& lock, const char* outcome);
    void reportFinished(Lock& lock);
    void readCredentials(std::string& user, std::string& password, std::string& domain) const;
    bool credentialsComplete() const;
    void desktopSize(Lock& lock, uint32_t& width, uint32_t& height, uint32_t& desktopScale, uint32_t& deviceScale);
    std::string settingString(const char* key) const;
    bool settingBool(const char* key) const;
    // The device plug-in the settings ask for (a shared folder, the printers), or null.
    NSmartPtr<rdpdrPlugin> devicePlugin() const;
    void onLogonError(uint32_t type, uint32_t data);
    void onBeginPaint();
    void onEndPaint();
    void onDesktopResize();
    void onDisplayControlConnected();
    // Under the lock: the local displays as a monitor layout when the session is over all monitors and someone
    // answers (empty otherwise); false when cancelled while waiting.
    bool localMonitors(
        Lock& lock, uint32_t desktopScale, uint32_t deviceScale, std::vector<DISPLAY_CONTROL_MONITOR_LAYOUT>& monitors);
    void sendMonitorLayout(Lock& lock, uint32_t width, uint32_t height, uint32_t desktopScale, uint32_t deviceScale);
    void onPointer(const RdpPointerUpdate* pointer);
    bool clipboardAutoSync() const;
    int32_t queueClipboard(ZVClipboard* clipboard, bool request);
    void setUpClipboardBridge();
    void processChannelEvents(Lock& lock);

    // MRDPOps, on the session thread.
    int32_t preConnect(freerdp* instance, const RdpConnector* connector, double timeout) override;
    int32_t postConnect(freerdp* instance) override;
    bool authenticate(freerdp* instance, char** username, char** password, char** domain) override;
    void receiveChannelData(freerdp* instance, uint16_t channelId, const uint8_t* data, size_t size, uint32_t flags,
        uint32_t total) override;
    // MRDPCertificateOwner, on the session thread.
    bool verifyCertificate(const NHostEndpoint* serverAddress, NSSLCertificate* certificate, uint32_t verdict,
        bool isGatewayTransport) override;
    bool verifyServerKey(const NHostEndpoint* serverAddress, const uint8_t digest[20], bool tlsRequested) override;
    bool decideCertificate(const std::string& host, uint32_t port, NData* digest, NSSLCertificate* certificate);

    std::condition_variable_any m_answerCondition;
    std::condition_variable_any m_pauseCondition;
    int32_t m_state = 0;
    NSmartPtr<NThread> m_thread;
    NSmartPtr<RDPSessionCore> m_core;
    std::function<NSmartPtr<RDPSessionCore>(MRDPOps*)> m_coreFactory;
    std::unique_ptr<RDPGdiSet> m_gdi;
    NSmartPtr<RFBFramebuffer> m_framebuffer;
    // Shows the framebuffer in the renderer; kept with it across reconnections so that the views stay attached.
    NSmartPtr<ZVPLayer> m_frameBufferLayer;
    void placeFrameBufferLayer(uint32_t width, uint32_t height, bool give);
    uint16_t m_previousButtons = 0;
    std::deque<RDPInputEvent> m_queue;
    bool m_cancelled = false;
    NSmartPtr<NWaitHandle> m_queueSignal;
    NSmartPtr<NMultipleHandleWait> m_handleWait;
    bool m_firstFrameDone = false;
    bool m_reconnecting = false;
    int64_t m_reconnectCount = 0;
    double m_reconnectDelay = 2.0;
    double m_firstReconnectDelay = 2.0;
    NSmartPtr<NObject> m_lastErrorDescription;
    int64_t m_fitWidth = 0, m_fitHeight = 0;
    double m_windowScale = 1.0, m_retinaScale = 1.0;
    bool m_resizePending = false;
    bool m_displayControlConnected = false;
    NSmartPtr<RDPDispPlugin> m_disp;
    // The graphics pipeline: loaded at pre-connect, its surface manager made at post-connect over the GDI.
    NSmartPtr<RDPGFXPlugin> m_gfx;
    NSmartPtr<RDPGFXClientContext> m_gfxContext;
    // Kept for the session once the first picture attached it in place of the renderer's layers; made by the
    // viewer's video layer maker (ZVPMakeVideoLayer), a layer with MZVPVideoLayer.
    NSmartPtr<ZVPLayer> m_videoLayer;
    bool presentVideo(NMediaSample* sample, uint32_t width, uint32_t height);
    bool m_resizeWaitLogged = false;
    // Remote applications: the bridge lives with the connection, the window model with one attempt.
    NSmartPtr<RDPRailBridge> m_railBridge;
    std::unique_ptr<RailContext> m_rail;
    Answer m_workAreaAnswer = Answer::kNone;
    bool m_workAreaGiven = false;
    bool m_endRequested = false;
    int32_t m_endCode = 0;
    bool m_extendedInput = false;
    std::array<uint8_t, 28> m_cookie {};
    bool m_startReported = false;
    int64_t m_sessionLimit = 0;
    uint64_t m_sessionStart = 0;
    bool m_idleSuspended = false;
    bool m_connected = false;
    NSmartPtr<NString> m_performanceProfile;
    // Answer slots.
    Answer m_credentialsAnswer = Answer::kNone;
    Answer m_certificateAnswer = Answer::kNone;
    bool m_certificatePending = false;
    uint64_t m_paints = 0;
    Answer m_sizeAnswer = Answer::kNone;
    Answer m_displayConfigAnswer = Answer::kNone;
    NSmartPtr<ZVDisplayConfig> m_displayConfig;
    Answer m_continueAnswer = Answer::kNone;
    // The cursor last set by the server.
    NSmartPtr<NBitmap> m_cursor;
    int64_t m_cursorHotX = 0, m_cursorHotY = 0;
    // The static channels of the current attempt and the clipboard between them and the application.
    NSmartPtr<RDPChanMan> m_channels;
    RDPClipboardBridge m_clipboardBridge;
    struct ClipboardCommand {
        NSmartPtr<ZVClipboard> clipboard;
        bool request;
    };
    std::deque<ClipboardCommand> m_clipboardQueue;
    // The server's last offer, which tells which text format to ask for.
    NSmartPtr<RDPClipboard> m_serverOffer;
    bool m_clipboardLoaded = false;
};
