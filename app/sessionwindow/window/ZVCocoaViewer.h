// The viewer of one session with a window per remote display: a window controller per renderer of the
// session's renderer holder, the first frames and zoom, closing one window closing them all with the states
// handed back keyed by display index, the thumbnail composite, and the window side of the viewer actions.
// Main thread only; the holder's events are queued to it.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "CvShared/core/NDictionary.h"
#include "app/dispatcher/ZVDispatcherServices.h"
#include "app/sessioncontroller/ZVServerConnection.h"
#include "app/sessionwindow/ZVDesktopViewer.h"
#include "app/sessionwindow/print/ZVViewerPrintJobs.h"

class ZVGLViewRenderer;
class ZVGLViewRendererHolder;
class ZVViewerWindowController;
class MZVPRenderer;
class NBitmap;
class ZVAppleDrag;
class ZVRemoteConnection;
class ZVViewerRendererViewProtocol;
class MZVAppleRFBFeatures;
class MZVPrinting;
class MZVRecordingControl;
class MZVScreenLocking;

class ZVCocoaViewer final : public ZVDesktopViewer {
    N_CLASS_NAME(ZVCocoaViewer)
public:
    N_QUERY_INTERFACE(ZVDesktopViewer)

    static NSmartPtr<ZVCocoaViewer> create(ZVServerConnection* connection);

    ZVServerConnection* connection() const { return m_connection; }
    const std::vector<std::unique_ptr<ZVViewerWindowController>>& windowControllers() const
    {
        return m_windowControllers;
    }
    uint64_t presentedDisplayCount() const;
    // The states of the windows that closed last, keyed by display index; null until the windows closed.
    NSmartPtr<NObject> closedWindowStates() const override { return m_closedStates; }

    // The renderer holder of a session whose protocol connection has none to give (a session built in a test);
    // set before initialize.
    void setRendererHolder(ZVGLViewRendererHolder* holder);

    // The holder's events.
    void createWindowController(ZVGLViewRenderer* renderer);
    void presentWindows();
    void closeWindowForRenderer(ZVGLViewRenderer* renderer);
    // From a window controller.
    void windowClosed(ZVViewerWindowController* controller);
    void showCombiningString(NString* text);
    ZVViewerWindowController* windowControllerForParam(NObject* param) const;
    // The key window of the session, kept until another one becomes key.
    void windowActivatedBy(ZVViewerWindowController* controller);
    ZVViewerWindowController* activeWindowController() const { return m_activeWindowController; }

    // The first frame buffer of the session arrived: the settings, then the connection's events.
    void framebufferFetched() override;
    void updateLocalCursorState();
    // Whether the local cursor shows over the remote screen.
    static bool showsLocalCursor(bool playback, bool hideLocalCursor, bool alwaysShowCursor, bool remoteCursorState)
    {
        return playback || (!hideLocalCursor && (alwaysShowCursor || remoteCursorState));
    }
    // The remote side shows a drag of a clipboard content: it goes on as a local drag.
    void remoteDragStarted(ZVAppleDrag* drag);
    // Each path percent-escaped as UTF-8, the colon and the slash too.
    static std::string escapedRemotePath(const std::string& path);
    // The renderer view error's alert; the test stand-in answers at once. Answers when the alert was dismissed.
    static std::function<void(const std::string& title, const std::string& text)>& errorAlertHook();

    // ZVDesktopViewer
    void initialize(bool shouldObserve) override;
    void cleanup() override;
    void close() override;
    void bringToFront() override;
    void applicationDeactivated() override;
    void windowShown() override;
    void windowHidden() override;
    int32_t shouldConfirmClose() override;
    void performAction(const NString* action, NObject* param) override;
    using ZVDesktopViewer::performAction;
    NSmartPtr<NData> captureThumbnail(int64_t maxWidth, int64_t maxHeight) override;
    void setCursor(NBitmap* bitmap, int64_t hotX, int64_t hotY, int64_t x, int64_t y, double scale) override;
    void setFocused(bool focused) override;
    void showMappedShortcut(ZVShortcutMapping* mapping, bool windowsNames) override;
    void rendererViewError(const NString* error) override;
    void updateWindowTitles() override;
    void updateSettings() override;
    void showObservingNotifier() override;
    void updateConnectionInfo() override;
    void updatePlayerPanel(bool force) override;
    void updateRecordingControl() override;
    void requestLockMessage() override;
    void windowActivated(NObject* controller) override;
    void setAutofocusEnabled(bool on) override;
    void windowDeactivated() override;
    void autoreconnectStarted(NObject* error, NObject* message) override;
    void autoreconnectFinished(NObject* result) override;
    void updateActionsModel() override;
    void appSettingsChanged() override;
    void clipboardSending() override;
    void clipboardSendError() override;
    void clipboardSent() override;
    void clipboardReceiving() override;
    void clipboardReceiveError() override;
    void clipboardReceived() override;

    // The window's toolbar from the current state; a window's reference in the model is its display index.
    void updateToolbar(ZVViewerWindowController& controller) const;

    // A print job of the protocol connection (its print-data event): the user is asked in a sheet on the first
    // window; the answer arrives in printSheetFinished.
    void printerDataReceived(NData* data);
    void printSheetFinished(int64_t action, int64_t printerIndex);
    ZVViewerPrintJobs& printJobs();

    // "kRFBServerSettingsKeyViewerStartFullscreen" of the computer: the first window opens in full screen.
    bool startsFullscreen() const;

private:
    explicit ZVCocoaViewer(ZVServerConnection* connection);
    ~ZVCocoaViewer() override;

    NSmartPtr<ZVGLViewRendererHolder> holder() const;
    void stopListening();
    void onRendererAdded(MZVPRenderer* renderer);
    void onLayerAdded();
    void onRendererRemoved(MZVPRenderer* renderer);
    NSmartPtr<NDictionary> storedStateOf(int64_t displayIndex) const;
    using DisplayCall = std::function<void(ZVViewerWindowController*, ZVViewerRendererViewProtocol*)>;
    void forEachDisplayView(const DisplayCall& call) const;
    // Events of the protocol connection and its interfaces, queued to the main thread.
    void subscribeConnection();
    void unsubscribeConnection();
    void queueEvent(bool guarded, std::function<void(ZVCocoaViewer*)> handler);
    bool isLive() const;
    void evFramebufferValidated(ZVRemoteConnection*);
    void evCursorMoved(ZVRemoteConnection*, int64_t x, int64_t y);
    void evCursorShape(ZVRemoteConnection*, NBitmap* bitmap, int64_t hotX, int64_t hotY, double scale);
    void evCursorState(ZVRemoteConnection*, uint32_t state);
    void evSettingsChanged(ZVRemoteConnection*);
    void evReconnecting(ZVRemoteConnection*, NString* error, NString* message);
    void evReconnectFinished(ZVRemoteConnection*);
    void evDesktopResized(ZVRemoteConnection*, int64_t width, int64_t height);
    void evDragStarted(MZVAppleRFBFeatures*, NObject* session);
    void evDisplaySleep(MZVAppleRFBFeatures*, bool sleeping);
    void evLockState(MZVScreenLocking*, bool locked);
    void evRecording(MZVRecordingControl*, bool recording, int32_t);
    void evPrinterData(MZVPrinting*, NData* data, NString* name);
    void onFramebufferValidated();
    // The remote screen's size changed: each display's view fits it again.
    void onFramebufferParametersChanged();
    void onCursorPositionChanged(int64_t x, int64_t y);
    void onCursorImageChanged(NBitmap* bitmap, int64_t hotX, int64_t hotY, double scale);
    void onCursorStateChanged(uint32_t state);
    void onDisplaySleepChanged(bool sleeping);
    void onScreenLockStateChanged(bool locked);
    void onRecordingStateChanged(bool recording);

    // Not retained: the session outlives its viewer.
    ZVServerConnection* m_connection;
    std::vector<std::unique_ptr<ZVViewerWindowController>> m_windowControllers;
    ZVViewerWindowController* m_activeWindowController = nullptr;
    // What the connection's events were subscribed on.
    NSmartPtr<ZVRemoteConnection> m_subscribed;
    MZVAppleRFBFeatures* m_subscribedApple = nullptr;
    MZVScreenLocking* m_subscribedLocking = nullptr;
    MZVRecordingControl* m_subscribedRecording = nullptr;
    MZVPrinting* m_subscribedPrinting = nullptr;
    NSmartPtr<NMutableDictionary> m_displayWindowStates;
    NSmartPtr<NDictionary> m_closedStates;
    NSmartPtr<ZVGLViewRendererHolder> m_holder;
    NSmartPtr<ZVGLViewRendererHolder> m_givenHolder;
    bool m_restartPending = false;
    bool m_closingAllWindows = false;
    bool m_cleanedUp = false;
    bool m_presentedFirst = false;
    std::unique_ptr<ZVViewerPrintJobs> m_printJobs;
};

// Makes a windowed viewer for each session while a Qt application runs; none otherwise, so that the windowless
// viewer serves headless tools.
class ZVCocoaViewerFactory final : public ZVViewerFactory {
    N_CLASS_NAME(ZVCocoaViewerFactory)
public:
    N_QUERY_INTERFACE(ZVViewerFactory)

    // Ahead of the windowless viewer (50).
    static constexpr int32_t kPriority = 10;

    NSmartPtr<ZVViewer> viewerForSession(ZVServerConnection* session) override;
    // Remote application windows, each in a local window of its own.
    NSmartPtr<ZVViewer> multiWindowViewerForSession(ZVServerConnection* session) override;
    void bringToFront(ZVViewer* viewer) override;
    void close(ZVViewer* viewer) override;
};

// Registers the factory with the class registry; a program that links the library statically calls it once.
void zvRegisterCocoaViewer();
