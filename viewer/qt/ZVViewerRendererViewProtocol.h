// What the viewer view reaches outside itself, and what the viewer window reaches of it. The session
// controller and the viewer (with its window controller) implement the two delegate interfaces; the view
// holds the session controller strongly and the viewer weakly, as its owner.
#pragma once

#include <cstdint>

#include "CvShared/NGeometry.h"
#include "CvShared/NObject.h"
#include "CvShared/NString.h"
#include "ngl/imaging/NBitmap.h"

class ZVGLViewRenderer;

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
    virtual void setReconnectString(NString* text) = 0;
    virtual void showDisplaySleepDimmer() = 0;
    virtual void hideDisplaySleepDimmer() = 0;
    virtual void setRecordingActive(bool active) = 0;
    virtual NSmartPtr<NBitmap> captureScreenshot(const NIntSize& size) = 0;
    virtual bool hasLayers() = 0;
    virtual ZVGLViewRenderer* renderer() = 0;
};
