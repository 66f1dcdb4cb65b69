// The scroll render tree that holds the remote screen: it turns engine input into the viewer renderer's
// input calls, scrolls when the pointer rests near an edge, applies the scale modes to the content and
// collects what the viewer renderer has to lay out in a change mask that it hands over once per frame.
#pragma once

#include <array>
#include <cstdint>

#include "ngl/NGLEvent.h"
#include "ngl/widgets/NGLScrollRenderTree.h"

class NGLPanEvent;
class NGLTabletEvent;
class ZVGLDock;

// One-shot settings of the next focus move: how long it slides and whether the pointer is reported after.
class ZVGLFocusSettings : public NObject {
    N_CLASS_NAME(ZVGLFocusSettings)
public:
    N_QUERY_INTERFACE(NObject)
    float duration = 0;
    bool notify = false;
};

// The viewer renderer's side of the scroll renderer. Points are view points, origin bottom left.
class ZVGLScrollRendererDelegate {
public:
    virtual ~ZVGLScrollRendererDelegate() = default;
    virtual void pointerMoved(const NPoint& point) = 0;
    virtual void mouseButton(const NPoint& point, int32_t button, bool pressed, bool isPhysicalMouse) = 0;
    virtual void scrolled(const NPoint& point, float amount) = 0;
    virtual void scrolledAlternate(const NPoint& point, float amount) = 0;
    virtual void dragPanChanged(bool panning) = 0;
    virtual void singleTap(const NPoint& point) = 0;
    virtual void twoFingerTap(const NPoint& point) = 0;
    virtual void doubleTap(const NPoint& point) = 0;
    virtual void edgePulled(int32_t edge) = 0;
    virtual void zoomChanged(float zoom) = 0;
    virtual void twoFingerPan(NGLPanEvent* event) = 0;
    virtual void tabletPoint(NGLTabletEvent* event) = 0;
    virtual void tabletProximity(NGLTabletEvent* event) = 0;
    // Every frame: smooth filtering wanted (the zoom is neither 1.0 nor 2.0).
    virtual void setLayersFilter(bool smooth) = 0;
    virtual void layout(const NRect& frame, uint32_t mask) = 0;
};

class ZVGLScrollRenderer : public NGLScrollRenderTree {
    N_CLASS_NAME(ZVGLScrollRenderer)
public:
    N_QUERY_INTERFACE(NGLScrollRenderTree)

    // Change-mask bits the scroll renderer itself sets.
    static constexpr uint32_t kZoomLockChanged = 0x1;
    static constexpr uint32_t kFocusChanged = 0x800;
    static constexpr uint32_t kLayerUpdate = 0x1000;
    static constexpr uint32_t kFrameChanged = 0x2000;
    static constexpr uint32_t kFrameChangeMask = 0x13FF;

    // Edge-scroll geometry: bands of 60 points, up to 30 points a frame at the very edge.
    static constexpr double kEdgeBand = 60;
    static constexpr double kEdgeSpeed = 30;

    // Pulled edges: 0 none.
    enum Edge : int32_t { kEdgeNone = 0, kEdgeLeft = 1, kEdgeRight = 2, kEdgeBottom = 3, kEdgeTop = 4 };
    // Overscroll in view points before a dock starts to show.
    static constexpr double kDockThreshold = 20;

    ZVGLScrollRenderer();
    ~ZVGLScrollRenderer() override;

    void initWithRenderManager(NGLRenderManager* renderManager) override;
    void render(const NGLRenderInfo* info) override;
    void applyZoomScale(float scale) override;
    void mouseEvent(NGLMouseEvent* event) override;
    void tabletEvent(NGLTabletEvent* event) override;
    void touchesEvent(NGLMultiTouchEvent*) override { }
    void handleEvent(NGLHiLevelEvent* event) override;
    void hoverEnded(NGLSceneObject* newCapture) override;
    NGLMatrix4 updateWorldTransform(const NGLPrepareInfo* info) override;
    void applyFrame(const NRect* frame) override;
    void panBegan() override;
    void panChanged(const NPoint& translation, const NPoint& velocity) override;
    void panEnded() override;
    void zoomEnded() override;

    void setDelegate(ZVGLScrollRendererDelegate* delegate);
    void setInputDisabled(bool disabled);
    bool inputDisabled();
    void setEdgeScrollEnabled(bool on);
    void setPanMode(bool on);
    bool isPanMode();
    void setScaleMode(int32_t mode);
    int32_t scaleMode();
    // Render side, under the frame's lock.
    int32_t scaleModeNow() const { return m_scaleMode; }
    void setRefitOnResize(bool on);
    void setZoomLockedToFit(bool on);
    bool zoomLockedToFit();
    void setAllowOneToOneBelowFit(bool on);
    bool allowOneToOneBelowFit();
    void setKeepMaximumZoom(bool on);
    bool keepMaximumZoom();
    void setReportsZoomChanges(bool on);
    bool reportsZoomChanges();
    void setZoomChanged(bool changed);
    bool zoomChangedFlag();
    void resetPulledEdge();
    int32_t pulledEdge();
    // Panning moves a pointer over the content and the view follows it; the view stops bouncing meanwhile.
    void setVirtualPointerMode(bool on);
    bool isVirtualPointerMode();
    // Content coordinates (origin bottom left).
    NPoint virtualPointerLocation();
    void setFocusSettings(bool notify, float duration);
    // Also takes the current offset as the anchor that later frame changes keep in place.
    void setKeepContentSteady(bool on);
    // Left, right, bottom, top.
    void setEdgeDockBitmaps(NBitmap* left, NBitmap* right, NBitmap* bottom, NBitmap* top);
    ZVGLDock* edgeDock(int32_t edge) const;
    // ORed into the mask handed to the delegate at the next frame.
    void markLayoutChanged(uint32_t bits);

    void zoomTo(float zoom);
    void zoomToAroundPoint(const NPoint& point, float zoom);
    // Render side, during layout: the zoom field itself, the offset at the content's centre.
    void setZoomScaleNow(float zoom);
    bool isAtFitZoom();
    // Render side, during layout of a frame change: keeps the content where it was on screen while the frame
    // moves or grows, then clamps the offset for the new frame.
    void keepContentSteady(const NRect& frame, const NPoint& cursor);
    // Remote-screen point (origin top left) to the view's centre.
    void focusOnRemotePoint(const NPoint& point);
    // Render side, after the frame's layout: the content reaches every edge of the frame.
    bool contentCoversFrameNow() const;

    // An offset clamped on both axes for a zoom and a frame size, without the halfway rule.
    NPoint clampedOffset(const NPoint& offset, float zoom, const NSize& frame) const;
    bool canScrollBy(const NPoint& translation) const;

    // Under the frame's lock: the content stretched over the frame at zoom 1 with nothing moving, for one
    // off-screen frame; end puts the view back as it was.
    void beginCapture();
    void endCapture();

    // Written by the viewer renderer during layout; read on the render side.
    float m_fitZoom = 0;
    bool m_snapToPixels = true;
    // Render side: the frame animation seen by the last frame change; both rectangles the frame when none runs.
    NRect m_frameStart {};
    NRect m_frameEnd {};
    double m_frameProgress = 1;

private:
    void updateEdgeScroll();
    void stepEdgeScroll();
    void updateEdgeDocks();
    void placeEdgeDocks();
    void longPress(NGLLongPressEvent* event);
    // The point limited to the content with fractions dropped becomes the virtual pointer; answers the view
    // centre that shows it at the zoom.
    NPoint clampVirtualPointer(
        const NPoint& point, float zoom, const NRect& content, const NSize& frame, bool halfway = false);
    void moveVirtualPointer(const NPoint& point);
    NPoint scrolledOffset(const NPoint& translation) const;
    bool inputAllowed() const;
    void setNeedsRenderIfAttached();
    // Takes the render manager's pointer capture from the first button pressed to the last released.
    void holdPointer(uint32_t button, bool pressed);

    ZVGLScrollRendererDelegate* m_delegate = nullptr;
    bool m_inputDisabled = true;
    bool m_edgeScrollEnabled = false;
    bool m_edgeScrollAllowed = true;
    bool m_panMode = false;
    bool m_dragPanning = false;
    // Bit n - 1 for engine button n while it is held.
    uint32_t m_heldButtons = 0;
    bool m_hovering = false;
    bool m_edgeScrollBlocked = false;
    bool m_edgeScrollDisarmed = false;
    NPoint m_pointerLocation {};
    bool m_pointerMoved = false;
    bool m_keepMaximumZoom = false;
    bool m_zoomChangedFlag = false;
    int32_t m_scaleMode = 0;
    bool m_reportZoomChanges = true;
    int32_t m_pulledEdge = 0;
    bool m_zoomLockedToFit = false;
    bool m_allowOneToOneBelowFit = false;
    bool m_refitOnResize = false;
    uint32_t m_changeMask = 0;
    NPoint m_dragStart {};
    NPoint m_edgeTranslation {};
    uint32_t m_edgeDirection = 0;
    bool m_edgeDirectionKnown = true;
    bool m_decelerating = false;
    bool m_panInProgress = false;
    std::array<NSmartPtr<ZVGLDock>, 4> m_docks;
    bool m_virtualPointerMode = false;
    NPoint m_virtualPointer {};
    NPoint m_panAccumulator {};
    NSmartPtr<ZVGLFocusSettings> m_focusSettings;
    bool m_keepContentSteady = false;
    NPoint m_steadyAnchor { -1, 0 };
    bool m_buttonHeld = false;
    bool m_deepPress = false;
    bool m_docksNeedPlacing = false;
    struct Saved {
        int32_t scaleMode;
        float zoom;
        NPoint offset;
        bool edgeScroll;
    } m_saved {};
};
