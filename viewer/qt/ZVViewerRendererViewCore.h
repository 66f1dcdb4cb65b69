// The viewer view's behaviour without the toolkit: the renderer's attachment and callbacks, the drawing flag,
// settings, the reshape with its zoom limits and the window's aspect, the zoom commands and the toolbar's
// states, the system cursor's choice, focus and pointer ownership, the scene's images and the scale reports.
// The toolkit view hosts it and answers its questions about the window through ZVViewerViewHost.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "CvShared/core/NGeometry.h"
#include "CvShared/core/NObject.h"
#include "viewer/ZVGLViewRenderer.h"
#include "viewer/qt/ZVViewerImages.h"
#include "viewer/qt/ZVViewerRendererViewProtocol.h"

// The window around the view, as the core needs it. Main thread.
class ZVViewerViewHost {
public:
    virtual ~ZVViewerViewHost() = default;
    // The view's bounds in points.
    virtual NSize viewSize() = 0;
    virtual double backingScale() = 0;
    virtual bool isKeyWindow() = 0;
    virtual bool isApplicationActive() = 0;
    virtual bool inLiveResize() = 0;
    // The pointer's position in view points (origin bottom left).
    virtual NPoint pointerLocation() = 0;
    virtual void startFramePacing() = 0;
    virtual void stopFramePacing() = 0;
    // The cursor choice changed: show the view's cursor again.
    virtual void invalidateCursor() = 0;
    // Runs the call later on the main loop; the core may be gone by then, the call is guarded.
    virtual void postToMainThread(std::function<void()> call) = 0;
    // An http or https address, already checked.
    virtual void openURL(const std::string& address) = 0;
};

// Posted on the default notification centre when the application's first menu opens and its last one closes.
inline constexpr const char kZVMenuDidBeginTrackingNotification[] = "NSMenuDidBeginTrackingNotification";
inline constexpr const char kZVMenuDidEndTrackingNotification[] = "NSMenuDidEndTrackingNotification";
// Posted by the window's toolbar when it changed.
inline constexpr const char kZVToolbarInvalidatedNotification[] = "ZVToolbarInvalidated";

class NNotification;
class NGLTabletEvent;

// The application's last tablet records, kept from every tablet event it saw. Main thread.
class ZVTabletRecords {
public:
    virtual ~ZVTabletRecords() = default;
    // False when none was seen yet.
    virtual bool lastPointEvent(NTabletPointEvent& record) = 0;
    virtual bool lastProximityEvent(NTabletProximityEvent& record) = 0;
};

class ZVViewerRendererViewCore : public NObject {
    N_CLASS_NAME(ZVViewerRendererViewCore)
public:
    N_QUERY_INTERFACE(NObject)

    enum class Cursor { Arrow, PointingHand, Blank, Remote };
    // The remote cursor as the system cursor: its image, the size in points and the hot spot in points.
    struct RemoteCursor {
        NSmartPtr<NBitmap> bitmap;
        double width = 0;
        double height = 0;
        double hotspotX = 0;
        double hotspotY = 0;
    };

    ZVViewerRendererViewCore(ZVViewerViewHost* host, ZVViewerDelegate* viewer, ZVViewerImages* images);

    // Creation: the renderer becomes the scene (its graphics context given), then the images and settings.
    void attachRenderer(ZVGLViewRenderer* renderer, NGLContext* context);
    void loadBitmaps();
    void cleanup();
    void setConnectionDelegate(ZVViewerConnectionDelegate* delegate);

    // Drawing.
    void activate();
    void restartDrawing();
    void stopDrawing();
    bool isDrawingEnabled() const { return m_isOpenGLProcessingEnabled.load(); }
    // With the context locked: one renderer frame; non-zero when something was drawn.
    int32_t renderFrameLocked();

    void updateAppSettings(bool initial);
    void setFullscreenMode(bool fullscreen);

    // Zoom, aspect and cursor.
    float optimalScale();
    void updateRendererFrame();
    void updateFramebufferParameters();
    void zoomFit();
    void zoomOneToOne();
    void updateToolbarZoomControlStates();
    bool isAspectResizingActive();
    void updateWindowAspectRatio();
    void resizeCrutch();
    void setWindowTabbed(bool tabbed);
    void setViewAutofitted();
    NSize contentSizeWithAspect(const NSize& proposed, const NSize& minimum);
    void windowWillStartResize();
    void windowDidEndResize();
    void updateSystemCursor();
    void setShowSystemCursor(bool show);
    void updateCursorBitmap(NBitmap* bitmap, const NIntPoint& hotspot, double scale);
    void setRendererCursorPosition(const NIntPoint& point);
    void hideRendererCursor();
    void rendererTooltipLinkHovered(NObject* link, int32_t phase);
    void rendererTooltipLinkClicked(NObject* link);
    // Whether a tooltip's link may be opened: http and https addresses only.
    static bool isOpenableLink(const std::string& link);
    Cursor cursor() const { return m_cursor; }
    const RemoteCursor& lastRemoteCursor() const { return m_lastRemoteCursor; }

    // Focus and pointer ownership.
    void setFocused(bool focused);
    void setAutofocusEnabled(bool enabled);
    void setObserveMode(bool observe);
    void requestFocus(const NIntPoint& point);
    void refocus();
    void dropLock();
    void menuDidBeginTracking();
    void menuDidEndTracking();
    void menuDidBeginTrackingNotification(NNotification*) { menuDidBeginTracking(); }
    void menuDidEndTrackingNotification(NNotification*) { menuDidEndTracking(); }
    // In full screen the toolbar covers part of the view: the cursor is shown again.
    void toolbarInvalidated(NNotification*);
    void rendererCursorMoved(int64_t x, int64_t y);

    // Pointer input from the toolkit, in view points (origin bottom left).
    void mouseEntered(const NPoint& point);
    void mouseExited(bool leftButtonDown);
    void mouseMoved(const NPoint& point);
    // Engine button numbers: 1 left, 2 middle, 3 right, 4 and 5 extra.
    void mouseButton(const NPoint& point, int32_t button, bool pressed);
    void rendererMouseButton(int64_t x, int64_t y, int32_t button, bool pressed, bool isPhysicalMouse);
    // A left drag at the point; false when it left the view (the drag out may start).
    bool mouseDragged(const NPoint& point);

    // The wheel: deltas in points when precise, else in wheel steps (up and left positive).
    void scrollWheel(const NPoint& point, bool hasPreciseDeltas, double dx, double dy);
    // Gesture phases and subtypes as the platform numbers them.
    static constexpr int32_t kGesturePhaseBegan = 1;
    static constexpr int32_t kGesturePhaseChanged = 4;
    static constexpr int32_t kGesturePhaseEnded = 8;
    static constexpr int32_t kGesturePhaseCancelled = 16;
    static constexpr int32_t kGestureMagnify = 30;
    static constexpr int32_t kGestureRotate = 18;
    void magnifyGesture(const NPoint& point, int32_t phase, double magnification);
    void rotateGesture(const NPoint& point, int32_t phase, double rotation);
    void smartMagnifyGesture(const NPoint& point);
    void quickLookGesture(const NPoint& point);
    void swipeGesture(const NPoint& point, ZVSwipeRecord record);

    // Keys: the release of a direct key (Return, Space, Escape, the arrows) as its keysym.
    void keyUp(uint32_t keysym);
    // The hidden text field now holds the text (UTF-8); the text it is to hold afterwards.
    std::string textDidChange(const std::string& text);
    // An editing command of the field ("insertNewline:", "moveLeft:", ...); true when it was taken.
    bool doCommandBySelector(const std::string& command);
    const std::string& previousText() const { return m_previousText; }

    // Tablet samples at view points; true when the event was the tablet's (inside the view, for a session that takes
    // pen events).
    void setTabletRecords(ZVTabletRecords* records) { m_tabletRecords = records; }
    bool tabletPointEvent(const NPoint& point, const NTabletPointEvent& record);
    bool tabletProximityEvent(const NPoint& point, NTabletProximityEvent record);
    void rendererTabletPointProcessed(NGLTabletEvent* event);
    // "B buttons P pressure, T tilt" of the pen in proximity, empty otherwise.
    std::string tabletInfoString();

    // In-scene notices.
    void showClipboardSendingNotifier();
    void showClipboardSendErrorNotifier();
    void showClipboardSentNotifier();
    void showClipboardReceivingNotifier();
    void showClipboardReceivingErrorNotifier();
    void showClipboardReceivedNotifier();
    void showObservingNotifier(bool inject);
    void showLockStateChangedNotifier(bool locked);
    void showCombiningStringNotifier(NString* text);
    void showMappedShortcutNotifier(NString* text);

    // Drop into the remote screen; the answers are whether the drop is taken.
    bool draggingEntered(const std::vector<std::string>& files, const std::vector<ZVDropItem>& items);
    bool draggingUpdated(const NPoint& point);
    // The drop at the view point: the pointer is over the view again there.
    bool performDragOperation(const NPoint& point);
    void draggingExited();
    // The local drag out of the remote screen ended.
    void draggingSessionEnded();

    // Images and scale.
    void updateBitmapsWithCurrentBSScale();
    void updateRendererBackground();
    void viewDidChangeBackingProperties();
    void rendererScaleChanged(double scale);
    // The image of the name in this view's set.
    NSmartPtr<NBitmap> bitmapNamed(const char* name) const;
    bool usesHiDPIBitmaps() const { return m_isHiDPI; }

    void rendererConnectionInfoCopyPushed();

    // Pass-through operations.
    void showConnectionInfoPanel(NBitmap* icon, NString* title, NString* subtitle, NString* details);
    void hideConnectionInfoPanel();
    void setReconnectString(NString* text);
    void showDisplaySleepDimmer();
    void hideDisplaySleepDimmer();
    void setRecordingActive(bool active);
    NSmartPtr<NBitmap> captureScreenshot(const NIntSize& size);

    bool hasLayers();
    NIntRect logicalRect();
    ZVGLViewRenderer* renderer() const { return m_renderer.get(); }
    ZVViewerConnectionDelegate* delegate() const { return m_delegate.get(); }
    // The session plays a recording (the delegate says so).
    bool isPlayerMode() const { return m_delegate != nullptr && m_delegate->isPlayback(); }

    // State other facets and tests read.
    bool m_isActivated = false;
    bool m_isFocused = false;
    bool m_isAutofocusEnabled = false;
    bool m_isObserveMode = false;
    bool m_isFullscreenMode = false;
    bool m_isMouseIn = false;
    bool m_isClipboardNotifierEnabled = false;
    bool m_isMagnifyGestureGoesToServer = false;
    bool m_isBlackBackground = false;
    bool m_isViewAutofitted = false;
    bool m_isSuperZoomEnabled = false;
    bool m_isJustZoomedActual = false;
    NIntSize m_lastLogicalSize {};
    bool m_isShowingSystemCursor = false;
    bool m_isAspectResizeMode = true;
    bool m_isWindowTabbed = false;
    bool m_isCursorOverLink = false;
    bool m_isDNDActive = false;
    bool m_dragWasInView = false;
    bool m_wasTabletProximityEventSent = false;
    uint8_t m_currentMouseButtonsState = 0;

private:
    ~ZVViewerRendererViewCore() override;

    NIntSize fbSize();
    NIntPoint currentRemotePointer();
    void listen();
    void unlisten();
    void rendererScaleChangedCallback(double scale);
    bool isInside(const NPoint& point);
    void mouseMoveCommon(const NPoint& point);
    void sendBackSpace();

    ZVViewerViewHost* m_host;
    ZVViewerDelegate* m_viewer;
    ZVViewerImages* m_images;
    NSmartPtr<ZVViewerConnectionDelegate> m_delegate;
    NSmartPtr<ZVGLViewRenderer> m_renderer;
    // Read by every frame, also one posted before cleanup that runs after it.
    std::atomic<bool> m_isOpenGLProcessingEnabled { false };
    bool m_isHiDPI = false;
    bool m_cleanedUp = false;
    Cursor m_cursor = Cursor::Arrow;
    RemoteCursor m_lastRemoteCursor;
    std::string m_previousText = " ";
    ZVTabletRecords* m_tabletRecords = nullptr;
};
