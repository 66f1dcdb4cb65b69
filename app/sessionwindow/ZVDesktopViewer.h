// The protocol-neutral viewer of one remote desktop: attachment to the session, the three periodic timers,
// pausing while hidden, reconnect notices, close confirmation, the connection information, screen-lock
// requests, the initial desktop size from the stored window state, and the dispatcher of every named viewer
// action. A windowed viewer derives from it and supplies the window-side operations. Main thread only.
#pragma once

#include <cstdint>

#include "CvShared/core/NDictionary.h"
#include "CvShared/core/NObject.h"
#include "CvShared/text/NString.h"
#include "CvShared/threads/NTimer.h"
#include "app/actions/ZVActionsServices.h"
#include "app/sessioncontroller/ZVSessionServices.h"
#include "app/sessionwindow/ZVViewerSession.h"

class ZVDesktopViewer : public ZVViewerWithActions, public MZVViewerActions {
    N_CLASS_NAME(ZVDesktopViewer)
public:
    N_QUERY_INTERFACE(ZVViewerWithActions, MZVViewerActions)

    // Close confirmation codes.
    static constexpr int32_t kCloseWithoutQuestion = 0;
    static constexpr int32_t kCloseBlockedByFileWork = 1;
    static constexpr int32_t kCloseConfirmSession = 2;

    // What the session controller calls.
    void start() override;
    void cleanup() override;
    void updateCursor(NBitmap* image, NIntPoint hotSpot, NIntPoint position, double scale) override;
    NSmartPtr<NData> screenshotData() override { return captureThumbnail(0, 0); }
    void showClipboardNotice(ZVClipboardNotice notice) override;
    void refreshConnectionInfo() override { updateConnectionInfo(); }
    void updateAppSettings() override { appSettingsChanged(); }
    // The named actions of the menus.
    void performAction(const NString* name, NObject* argument, uint32_t flags) override;

    // The session controller's start: the application settings, then initialize.
    // The viewer starts: settings, attachment, timers. The derived viewer sets the observe mode and reloads
    // the application settings before calling this.
    virtual void initialize(bool shouldObserve);
    virtual void reloadAppSettings();

    NString* connectionType() const { return m_connectionType; }
    NSmartPtr<RFBServerSettings> connectionSettings() const;
    bool isAttached() const { return m_session != nullptr; }
    ZVViewerSession* session() const { return m_session; }
    bool isObserveMode() const;
    bool isObserveModeForced() const;
    bool isScreenLockSupported() const;
    bool canChangeScreenLock() const;
    bool isScreenLocked() const;
    bool isConnectionInfoShown() const { return m_connectionInfoShown; }
    bool isReconnecting() const { return m_reconnecting; }
    bool isPlayback() const;
    bool isRecording() const { return m_recording; }
    bool isZoomActualEnabled() const { return m_zoomActualEnabled; }
    bool isZoomFitEnabled() const { return m_zoomFitEnabled; }
    int32_t keyboardMode() const;
    bool isAutofocusEnabled() const { return m_autofocusEnabled; }
    bool isInputLockIndicatorEnabled() const { return m_inputLockIndicatorEnabled; }
    bool isDefaultSyncClipboard() const { return m_defaultSyncClipboard; }
    bool pausesOnHide() const { return m_pauseViewerOnHide; }
    bool lockRequestPending() const { return m_lockRequestPending; }
    double recordingDuration() const;
    bool isViewResizeable() const;
    void proposedSize(int64_t a, int64_t b, int64_t c, int64_t d, int64_t& width, int64_t& height);
    void setSize(int64_t width, int64_t height);
    virtual void setAutofocusEnabled(bool on) { m_autofocusEnabled = on; }
    void setRecording(bool on) { m_recording = on; }
    // Kept for the derived viewer's cursor handling.
    bool remoteCursorState() const { return m_remoteCursorState; }
    void setRemoteCursorState(bool on) { m_remoteCursorState = on; }
    void setZoomControlStates(bool actualEnabled, bool fitEnabled);

    virtual void windowShown();
    virtual void windowHidden();
    virtual void windowActivated(NObject* controller);
    virtual void windowDeactivated();
    virtual void autoreconnectStarted(NObject* error, NObject* message);
    virtual void autoreconnectFinished(NObject* result);
    virtual void copyConnectionInfo();
    virtual int32_t shouldConfirmClose();
    virtual void performAction(const NString* action, NObject* param);

    // The end of the lock-message prompt.
    void lockScreen(const NString* message);
    void cancelLockRequest();
    // The remote side reported the lock state.
    void lockStateReported() { m_lockRequestPending = false; }

    // The toolbar model of one window: the player's in a playback session, else the live one.
    NSmartPtr<NMutableDictionary> toolbarModel(NObject* windowReference) const;
    // Builds View and Actions from one reading of the state and hands them to the main menu when one of the
    // viewer's windows is the key window; otherwise the main menu keeps its menus.
    void installMenus(bool windowIsKey) const;

    // The timers' ticks.
    void statisticsTick();
    void playerTick();
    void recordingTick();

    // The size with which a new remote desktop is requested, from the computer's stored window state.
    static void initialSize(const RFBServerSettings* settings, int64_t& width, int64_t& height);
    static void initialSizeFromAppSettings(const NDictionary* appSpecific, int64_t& width, int64_t& height);
    // Backing scale factor of the local screen.
    static double currentScreenScale();

    // Window-side operations of the derived viewer.
    virtual void updateWindowTitles() = 0;
    virtual void updateSettings() = 0;
    virtual void showObservingNotifier() = 0;
    virtual void updateConnectionInfo() = 0;
    virtual void updatePlayerPanel(bool force) = 0;
    virtual void updateRecordingControl() = 0;
    virtual void requestLockMessage() = 0;
    virtual void updateActionsModel() = 0;
    virtual void appSettingsChanged() = 0;
    // Those a viewer without windows has nothing to do for.
    void setFocused(bool) override { }
    void showMappedShortcut(ZVShortcutMapping*, bool) override { }
    virtual void rendererViewError(const NString*) { }
    virtual NSmartPtr<NData> captureThumbnail(int64_t, int64_t) { return nullptr; }
    virtual void setCursor(NBitmap*, int64_t, int64_t, int64_t, int64_t, double) { }
    // The first remote frame buffer arrived.
    void framebufferFetched() override { }
    virtual void close() { }
    // Activates the application and brings the viewer's window to the front.
    virtual void bringToFront() { }
    virtual void applicationDeactivated() { }
    // A name no row of the dispatcher knows: logged at warn level.
    virtual void unknownAction(const NString* action);
    virtual void clipboardSending() { }
    virtual void clipboardSendError() { }
    virtual void clipboardSent() { }
    virtual void clipboardReceiving() { }
    virtual void clipboardReceiveError() { }
    virtual void clipboardReceived() { }

protected:
    // The session is not retained: it owns the viewer's life through the application controller.
    ZVDesktopViewer(ZVViewerSession* session, const NString* connectionType);
    ~ZVDesktopViewer() override;

private:
    bool performModeAction(const NString* action, NObject* param);
    bool performLockAction(const NString* action);
    bool performSettingsAction(const NString* action, NObject* param);
    bool performCloudAction(const NString* action);
    bool performLocalAction(const NString* action, NObject* param);
    bool performPlaybackAction(const NString* action, NObject* param);
    void onStatisticsTimer(NTimer*) { statisticsTick(); }
    void onPlayerTimer(NTimer*) { playerTick(); }
    void onRecordingTimer(NTimer*) { recordingTick(); }
    void replaceTimer(NSmartPtr<NTimer>& timer, void (ZVDesktopViewer::*tick)(NTimer*), double interval);

    ZVViewerSession* m_session = nullptr;
    NSmartPtr<ZVViewerSession> m_sessionHold;
    NSmartPtr<NString> m_connectionType;
    bool m_autofocusEnabled = false;
    bool m_inputLockIndicatorEnabled = false;
    bool m_defaultSyncClipboard = true;
    bool m_pauseViewerOnHide = false;
    bool m_remoteCursorState = true;
    bool m_connectionInfoShown = false;
    bool m_reconnecting = false;
    bool m_recording = false;
    bool m_zoomActualEnabled = false;
    bool m_zoomFitEnabled = false;
    bool m_lockRequestPending = false;
    NSmartPtr<NTimer> m_statisticsTimer;
    NSmartPtr<NTimer> m_playerTimer;
    NSmartPtr<NTimer> m_recordingTimer;
};
