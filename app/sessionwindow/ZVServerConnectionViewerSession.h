// The viewer's session over a live server connection: its state and setters, the protocol connection's screen
// locking, view resizing (the own protocol's; the RDP connection's resize interface is its own header's) and
// playback, the cloud computer of its settings, and the application's windows.
#pragma once

#include "app/sessioncontroller/ZVServerConnection.h"
#include "app/sessionwindow/ZVViewerSession.h"

class ZVServerConnectionViewerSession final : public ZVViewerSession {
    N_CLASS_NAME(ZVServerConnectionViewerSession)
public:
    N_QUERY_INTERFACE(ZVViewerSession)

    // The server connection is not retained: it outlives its viewer.
    explicit ZVServerConnectionViewerSession(ZVServerConnection* connection);

    void attachViewer(ZVViewer* viewer) override { m_connection->attachViewer(viewer); }
    void detachViewer() override { m_connection->detachViewer(); }
    void viewerActivated() override { m_connection->viewerActivated(); }
    void viewerDeactivated() override { m_connection->viewerDeactivated(); }
    bool isObserveMode() const override { return m_connection->isObserveMode(); }
    // The remote side allows viewing only.
    bool isObserveModeForced() const override { return m_connection->isViewOnly(); }
    int32_t keyboardMode() const override { return m_connection->keyboardMode(); }
    NSmartPtr<NString> keyboardProfileName() const override { return m_connection->keyboardProfile(); }
    double recordingStartTime() const override { return m_connection->recordingStarted(); }
    bool isPlayback() const override { return m_connection->isPlayback(); }
    bool isEndOfRecording() const override { return m_connection->playbackEnded(); }
    NSmartPtr<NString> playbackSpeedName() const override { return m_connection->playbackSpeedName(); }
    uint32_t state() const override { return m_connection->state(); }
    NSmartPtr<RFBServerSettings> liveSettings() const override;
    bool hasRemoteConnection() const override { return m_connection->remoteConnection() != nullptr; }
    int32_t closeBlocker() const override;
    void pauseRemote() override;
    void resumeRemote() override;
    void updateStatistics() override;
    void reconnectStarted() override;
    void reconnectFinished() override;
    NSmartPtr<NString> connectionInfoText() const override;
    void copyToPasteboard(const NString* text) override;
    bool hasScreenLocking() const override;
    bool isScreenLockSupported() const override;
    bool isLockStateConfirmed() const override;
    bool isScreenLocked() const override;
    void setScreenLocked(bool locked, const NString* message) override;
    bool hasViewResize() const override;
    bool isViewResizeable() const override;
    void proposedSize(int64_t a, int64_t b, int64_t c, int64_t d, int64_t& width, int64_t& height) override;
    void setSize(int64_t width, int64_t height) override;
    bool hasPlaybackControl() const override { return m_connection->isPlayback(); }
    void play() override { m_connection->resume(); }
    void pausePlayback() override { m_connection->pause(); }
    bool isPlaying() const override;
    // The playback's own loudness, 0 to 1; full loudness without playback control.
    double volume() const override;
    void setVolume(double volume) override;
    double position() const override;
    double duration() const override;
    void playbackSpeedDown() override { m_connection->slowerPlayback(); }
    void playbackSpeedUp() override { m_connection->fasterPlayback(); }
    void setObserveMode(bool on) override { m_connection->setObserveMode(on); }
    void toggleClipboardAutoSync() override { m_connection->toggleClipboardAutoSync(); }
    void setClipboardAutoSync(bool on) override { m_connection->setClipboardAutoSync(on); }
    void sendClipboard() override { m_connection->sendClipboard(); }
    void getClipboard() override { m_connection->getClipboard(); }
    void takeScreenshot() override { m_connection->takeScreenshot(); }
    void startRecording() override { m_connection->startRecording(); }
    void stopRecording() override { m_connection->stopRecording(); }
    void toggleHideLocalCursor() override { m_connection->toggleHideLocalCursor(); }
    void toggleAlwaysShowCursor() override { m_connection->toggleAlwaysShowCursor(); }
    void setDisplay(uint32_t index) override { m_connection->setDisplay(index); }
    void setDisplayMode(int64_t display, NNumber* modeId) override;
    void setRDPScale(const NString* profile) override { m_connection->setRDPScale(profile); }
    void setBPP(int32_t bpp) override { m_connection->setBPP(bpp); }
    void setAppleQuality(const NString* quality) override { m_connection->setAppleQuality(quality); }
    void setOMRAQuality(const NString* quality) override { m_connection->setZVPQuality(quality); }
    void toggleAppleServerScaling() override { m_connection->toggleAppleServerScaling(); }
    void setServerOS(const NString* os) override { m_connection->setServerOS(os); }
    void sendShortcut(const NString* name) override;
    void toggleSound() override { m_connection->toggleSound(); }
    void setProfileMode(const NString* profile, int32_t mode) override;
    ZVViewerCloudFacts cloudFacts() const override;
    void openHubPage(const NString* machineId, const NString* path) override;
    void openChat(const NString* machineId) override;
    void startFileTransfer(RFBServerSettings* settings) override;
    void activateMainWindow() override;
    bool appSetting(const NString* key) const override;

private:
    ~ZVServerConnectionViewerSession() override = default;

    ZVServerConnection* m_connection;
};
