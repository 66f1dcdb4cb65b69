// What a viewer asks of the session it shows and of the application around it: the server connection's
// state and setters, the protocol connection's screen locking, view resizing and playback, and the cloud
// computer's facts and pages. The viewer reaches all of it through this one interface, so that its logic
// runs the same over a live session and over a recording stand-in.
#pragma once

#include <cstdint>

#include "CvShared/core/NObject.h"
#include "CvShared/text/NString.h"
#include "settings/RFBServerSettings.h"

class ZVViewer;

// The cloud side of the session's computer, read in one step.
struct ZVViewerCloudFacts {
    // The computer belongs to a cloud computer entry.
    bool hasCloudEntry = false;
    NSmartPtr<NString> machineId;
    // The gateway service is there, and what its user may do.
    bool hasGateway = false;
    bool canViewReports = false;
    bool canRunSystemActions = false;
    bool canChat = false;
    // The scanned computer information (of the cloud entry, else of the stored computer).
    bool hasServerInfo = false;
    bool allowsSystemReporting = false;
    bool allowsSystemActions = false;
    bool supportsChat = false;
    bool hasFileTransferService = false;
    // The first own-protocol settings of the cloud entry's list; null when there are none.
    NSmartPtr<RFBServerSettings> zvpSettings;
};

class ZVViewerSession : public NObject {
    N_CLASS_NAME(ZVViewerSession)
public:
    N_QUERY_INTERFACE(NObject)

    // Attachment of the viewer to the server connection.
    virtual void attachViewer(ZVViewer* viewer) = 0;
    virtual void detachViewer() = 0;
    virtual void viewerActivated() = 0;
    virtual void viewerDeactivated() = 0;

    // Server connection facts.
    virtual bool isObserveMode() const = 0;
    virtual bool isObserveModeForced() const = 0;
    virtual int32_t keyboardMode() const = 0;
    virtual NSmartPtr<NString> keyboardProfileName() const = 0;
    // Seconds since 2001-01-01 at which the recording began; 0 when none runs.
    virtual double recordingStartTime() const = 0;
    virtual bool isPlayback() const = 0;
    virtual bool isEndOfRecording() const = 0;
    virtual NSmartPtr<NString> playbackSpeedName() const = 0;
    virtual uint32_t state() const = 0;
    // The protocol connection's live settings; null without one.
    virtual NSmartPtr<RFBServerSettings> liveSettings() const = 0;
    virtual bool hasRemoteConnection() const = 0;
    // Non-zero while file work of the session runs.
    virtual int32_t closeBlocker() const = 0;
    virtual void pauseRemote() = 0;
    virtual void resumeRemote() = 0;

    // Connection information.
    virtual void updateStatistics() = 0;
    virtual void reconnectStarted() = 0;
    virtual void reconnectFinished() = 0;
    // Name line, identifier line and statistics text.
    virtual NSmartPtr<NString> connectionInfoText() const = 0;
    virtual void copyToPasteboard(const NString* text) = 0;

    // Screen locking; false, false, false without the interface.
    virtual bool hasScreenLocking() const = 0;
    virtual bool isScreenLockSupported() const = 0;
    virtual bool isLockStateConfirmed() const = 0;
    virtual bool isScreenLocked() const = 0;
    virtual void setScreenLocked(bool locked, const NString* message) = 0;

    // View resizing; not resizeable without the interface.
    virtual bool hasViewResize() const = 0;
    virtual bool isViewResizeable() const = 0;
    virtual void proposedSize(int64_t a, int64_t b, int64_t c, int64_t d, int64_t& width, int64_t& height) = 0;
    virtual void setSize(int64_t width, int64_t height) = 0;

    // Playback control; present only in playback sessions.
    virtual bool hasPlaybackControl() const = 0;
    virtual void play() = 0;
    virtual void pausePlayback() = 0;
    virtual bool isPlaying() const = 0;
    virtual double volume() const = 0;
    virtual void setVolume(double volume) = 0;
    virtual double position() const = 0;
    virtual double duration() const = 0;
    virtual void playbackSpeedDown() = 0;
    virtual void playbackSpeedUp() = 0;

    // Session setters: each changes the live settings and applies them.
    virtual void setObserveMode(bool on) = 0;
    virtual void toggleClipboardAutoSync() = 0;
    virtual void setClipboardAutoSync(bool on) = 0;
    virtual void sendClipboard() = 0;
    virtual void getClipboard() = 0;
    virtual void takeScreenshot() = 0;
    virtual void startRecording() = 0;
    virtual void stopRecording() = 0;
    virtual void toggleHideLocalCursor() = 0;
    virtual void toggleAlwaysShowCursor() = 0;
    virtual void setDisplay(uint32_t index) = 0;
    virtual void setDisplayMode(int64_t display, NNumber* modeId) = 0;
    virtual void setRDPScale(const NString* profile) = 0;
    virtual void setBPP(int32_t bpp) = 0;
    virtual void setAppleQuality(const NString* quality) = 0;
    virtual void setOMRAQuality(const NString* quality) = 0;
    virtual void toggleAppleServerScaling() = 0;
    virtual void setServerOS(const NString* os) = 0;
    virtual void sendShortcut(const NString* name) = 0;
    virtual void toggleSound() = 0;

    // The application.
    virtual void setProfileMode(const NString* profile, int32_t mode) = 0;
    virtual ZVViewerCloudFacts cloudFacts() const = 0;
    virtual void openHubPage(const NString* machineId, const NString* path) = 0;
    virtual void openChat(const NString* machineId) = 0;
    virtual void startFileTransfer(RFBServerSettings* settings) = 0;
    virtual void activateMainWindow() = 0;
    // "adv.disableSessionRecording" and the other application settings the viewer reads.
    virtual bool appSetting(const NString* key) const = 0;

protected:
    ~ZVViewerSession() override = default;
};
