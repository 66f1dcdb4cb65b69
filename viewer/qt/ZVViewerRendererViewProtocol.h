// What the viewer view reaches outside itself, and what the viewer window reaches of it. The session
// controller and the viewer (with its window controller) implement the two delegate interfaces; the view
// holds the session controller strongly and the viewer weakly, as its owner.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "CvShared/core/NGeometry.h"
#include "CvShared/core/NObject.h"
#include "CvShared/platform/NTabletEvents.h"
#include "CvShared/text/NString.h"
#include "ngl/imaging/NBitmap.h"

class ZVGLViewRenderer;

// The fields of a swipe as the platform reports them; the session gives them their meaning.
struct ZVSwipeRecord {
    int64_t phase = 0;
    int64_t field134 = 0;
    int64_t field136 = 0;
    int64_t field138 = 0;
    uint16_t x = 0;
    uint16_t y = 0;
    float values[6] {};
};

// One item of a dropped text drag: its type and bytes.
struct ZVDropItem {
    std::string type;
    std::string data;
};

// What a VNC session to an Apple computer offers for drag and drop: the drag session's clipboard, the drop
// itself and the copy of remote files.
class ZVViewerAppleFeatures {
public:
    virtual ~ZVViewerAppleFeatures() = default;
    // The drag session's clipboard: emptied, then given the dropped files or, without files, the items.
    virtual void clearDropClipboard() = 0;
    virtual void setDropFiles(const std::vector<std::string>& paths) = 0;
    virtual void setDropItems(const std::vector<ZVDropItem>& items) = 0;
    // 0 when the drop was sent to the remote side.
    virtual int32_t startDrop() = 0;
    virtual void cancelDrop() = 0;
    // Copies the remote files into the folder; done runs on the main thread, true when every file arrived.
    virtual int32_t receiveFiles(
        const std::vector<std::string>& remotePaths, const std::string& folder, std::function<void(bool complete)> done)
        = 0;
};

// The session controller's operations the view calls. Remote pixels, origin top left.
class ZVViewerConnectionDelegate : public NObject {
    N_CLASS_NAME(ZVViewerConnectionDelegate)
public:
    N_QUERY_INTERFACE(NObject)

    static constexpr uint32_t kPointerForce = 0x1;

    virtual void sendPointerEvent(uint8_t mask, int64_t x, int64_t y, uint32_t flags) = 0;
    virtual void requestFocus(int64_t x, int64_t y) = 0;
    virtual void relinquishFocus() = 0;
    virtual void dragStarted() = 0;
    virtual void rendererScaleChanged(int64_t windowId, float scale) = 0;
    virtual void viewerActivated() = 0;

    // Wheel, gestures, tablet and keys; a session without the facility ignores them.
    virtual void scrollWheel(uint16_t, uint16_t, bool /*hasPreciseDeltas*/, float /*dx*/, float /*dy*/) { }
    virtual void gestureBegan(int32_t /*subtype*/, uint16_t, uint16_t) { }
    virtual void gestureEnded(int32_t /*subtype*/, uint16_t, uint16_t) { }
    virtual void magnifyGesture(uint16_t, uint16_t, float /*magnification*/) { }
    virtual void rotateGesture(uint16_t, uint16_t, float /*rotation*/) { }
    virtual void smartMagnifyGesture(uint16_t, uint16_t) { }
    virtual void swipeGesture(const ZVSwipeRecord&) { }
    virtual void quickLookGesture(uint16_t, uint16_t) { }
    virtual void tabletPoint(const NTabletPointEvent&) { }
    virtual void tabletProximity(const NTabletProximityEvent&) { }
    // Whether the session takes the pen's own events; without, the pen acts as a mouse.
    virtual bool takesTabletInput() { return false; }
    virtual void sendKeysym(uint32_t /*keysym*/, uint32_t, uint32_t, bool /*pressed*/) { }
    virtual void sendUnicodeString(NString*) { }
    // Drag and drop: the last pointer position sent, the Apple features (none for other sessions) and whether
    // the server's settings offer file transfer.
    virtual NIntPoint lastPointerPosition() { return {}; }
    virtual ZVViewerAppleFeatures* appleFeatures() { return nullptr; }
    virtual bool isFileTransferAvailable() { return false; }
    // The session plays a recording: the view's text keys and arrows drive the player instead of the server.
    virtual bool isPlayback() { return false; }
};

// The viewer's and its window controller's operations the view calls.
class ZVViewerDelegate {
public:
    virtual ~ZVViewerDelegate() = default;

    // Window controller. 0 frees the window's aspect.
    virtual void setContentAspectRatio(float ratio) = 0;
    virtual void resizeWindowWithAspect() = 0;
    virtual void resizeWindowWithAspectForceFit() = 0;
    // False when the window cannot take that content size (too large for the screen).
    virtual bool resizeWindowWithContentSize(double width, double height, bool forceFit) = 0;
    // Viewer.
    virtual void setZoomControlStates(bool oneToOneEnabled, bool fitEnabled) = 0;
    virtual bool providesResizeHints() = 0;
    virtual void copyConnectionInfo() = 0;
    // Viewer actions of a played-back recording ("restart", "playPauseToggle", "speedUp", ...).
    virtual void performAction(const char*) { }
    // The observing notice in every window of the viewer.
    virtual void showObservingNotifiers() { }
    // Window controller: the hidden text field's last contents.
    virtual void setLastString(const std::string&) { }
};

// The view as the viewer window drives it.
class ZVViewerRendererViewProtocol {
public:
    virtual ~ZVViewerRendererViewProtocol() = default;

    virtual void cleanup() = 0;
    virtual void setConnectionDelegate(ZVViewerConnectionDelegate* delegate) = 0;
    virtual void stopDrawing() = 0;
    virtual void restartDrawing() = 0;
    virtual void updateRendererFrame() = 0;
    virtual void activate() = 0;
    virtual void dropLock() = 0;
    virtual void updateFramebufferParameters() = 0;
    virtual void setRendererCursorPosition(const NIntPoint& point) = 0;
    virtual void updateCursorBitmap(NBitmap* bitmap, const NIntPoint& hotspot, double scale) = 0;
    virtual void updateAppSettings(bool initial) = 0;
    virtual void zoomFit() = 0;
    virtual void zoomOneToOne() = 0;
    virtual void setFocused(bool focused) = 0;
    virtual void setAutofocusEnabled(bool enabled) = 0;
    virtual void setObserveMode(bool observe) = 0;
    virtual void setFullscreenMode(bool fullscreen) = 0;
    virtual void setShowSystemCursor(bool show) = 0;
    virtual void setViewAutofitted() = 0;
    virtual void windowWillStartResize() = 0;
    virtual void windowDidEndResize() = 0;
    virtual void setWindowTabbed(bool tabbed) = 0;
    virtual NSize contentSizeWithAspect(const NSize& proposed, const NSize& minimum) = 0;
    virtual NIntRect logicalRect() = 0;
    virtual void showConnectionInfoPanel(NBitmap* icon, NString* title, NString* subtitle, NString* details) = 0;
    virtual void hideConnectionInfoPanel() = 0;
    // The pen in use over the view, for the connection information; empty when no pen is near.
    virtual std::string tabletInfoString() = 0;
    virtual void setReconnectString(NString* text) = 0;
    virtual void showDisplaySleepDimmer() = 0;
    virtual void hideDisplaySleepDimmer() = 0;
    virtual void setRecordingActive(bool active) = 0;
    virtual NSmartPtr<NBitmap> captureScreenshot(const NIntSize& size) = 0;
    virtual bool hasLayers() = 0;
    virtual ZVGLViewRenderer* renderer() = 0;

    // In-scene notices.
    virtual void showClipboardSendingNotifier() = 0;
    virtual void showClipboardSendErrorNotifier() = 0;
    virtual void showClipboardSentNotifier() = 0;
    virtual void showClipboardReceivingNotifier() = 0;
    virtual void showClipboardReceivingErrorNotifier() = 0;
    virtual void showClipboardReceivedNotifier() = 0;
    virtual void showObservingNotifier(bool inject) = 0;
    virtual void showLockStateChangedNotifier(bool locked) = 0;
    virtual void showCombiningStringNotifier(NString* text) = 0;
    virtual void showMappedShortcutNotifier(NString* text) = 0;
    // Drag out of the remote screen: clipboard contents (items by type) or remote file URLs.
    virtual void setDragPasteboard(const std::vector<ZVDropItem>& items, NBitmap* image) = 0;
    virtual void setRemoteFilePaths(const std::vector<std::string>& urls, NBitmap* image) = 0;
};
