// The scroll indicator, a capsule drawn from one bitmap along its axis, and the render tree whose
// children form a content plane that pans and zooms: content rectangle and offset, zoom with limits,
// rubber band at the edges and the zoom limits, inertia, spring-back and fading scroll bars. Gestures
// change the values through requests; the frame step advances them on the render side.
#pragma once

#include <array>
#include <cstdint>

#include "ngl/NGLRenderTree.h"
#include "ngl/widgets/NGLControl.h"
#include "ngl/widgets/NGLWidgetValues.h"

class NGLScrollBar : public NGLBar {
    N_CLASS_NAME(NGLScrollBar)
public:
    N_QUERY_INTERFACE(NGLBar)

    enum Key : uint32_t { kKnobLengthKey = 26, kKnobOffsetKey = 27 };

    static void create(NSmartPtr<NGLScrollBar>& bar, NGLRenderManager* renderManager);

    bool setProperty(NObject* value, uint32_t key) override;
    NSmartPtr<NObject> getProperty(uint32_t key) override;
    void initWithRenderManager(NGLRenderManager* renderManager) override;
    NGLMatrix4 updateWorldTransform(const NGLPrepareInfo* info) override;
    void render(const NGLRenderInfo* info) override;
    void applyFrame(const NRect* frame) override;

    void setKnobLength(float length);
    float currentKnobLength();
    void setKnobOffset(float offset);
    float currentKnobOffset();

    float knobLengthNow() const { return m_knobLength; }
    float knobOffsetNow() const { return m_knobOffset; }
    // Render side: the knob the scroll tree lays out, without boxing.
    void applyKnob(float offset, float length)
    {
        m_knobOffset = offset;
        m_knobLength = length;
    }
    // The mesh's placement in the parent: the knob's start, in pixels scaled to points.
    NGLMatrix4 placement() const;
    // Writes the 12 vertices for the stored state and a texture of tw x th pixels.
    void buildMesh(float* vertices, float tw, float th) const;

private:
    // Pixels, caps included.
    float m_knobLength = 0;
    // Points from the frame's left (horizontal) or lower (vertical) edge.
    float m_knobOffset = 0;
};

class NGLScrollRenderTree : public NGLRenderTree {
    N_CLASS_NAME(NGLScrollRenderTree)
public:
    N_QUERY_INTERFACE(NGLRenderTree)

    enum Key : uint32_t {
        kTrackingKey = 29,
        kZoomingKey = 30,
        kContentRectKey = 31,
        kZoomAnchorKey = 32,
        kContentOffsetKey = 33,
        kVelocityKey = 34,
        kZoomScaleKey = 35,
        kMinimumZoomScaleKey = 36,
        kMaximumZoomScaleKey = 37,
        kScrollBarInsetsKey = 38,
        kBouncesKey = 39,
        kBouncesZoomKey = 40,
    };

    using NGLSprite::setFrame;

    NGLScrollRenderTree();
    ~NGLScrollRenderTree() override;

    bool setProperty(NObject* value, uint32_t key) override;
    NSmartPtr<NObject> getProperty(uint32_t key) override;
    NGLMatrix4 updateWorldTransform(const NGLPrepareInfo* info) override;
    void render(const NGLRenderInfo* info) override;
    void applyContentScale(float scale) override;
    void applyImageScale(float scale) override;
    void handleEvent(NGLHiLevelEvent* event) override;
    void applyFrame(const NRect* frame) override;

    // Render side: advances inertia, spring-back and the zoom's return to its limits by dt seconds;
    // answers whether anything still moves.
    virtual bool stepScroll(const NSize& viewport, float dt);
    virtual void panBegan();
    virtual void panChanged(const NPoint& translation, const NPoint& velocity);
    virtual void panEnded();
    virtual void zoomBegan();
    virtual void zoomChanged(float scale, float velocity);
    virtual void zoomEnded();
    virtual void applyContentRect(const NRect& rect);
    virtual void setContentRect(const NRect& rect);
    virtual void applyContentOffset(const NPoint& point);
    virtual void setZoomScale(float scale);
    virtual void applyZoomScale(float scale);

    // Requests and reads through pending changes.
    NPoint currentContentOffset();
    void setContentOffset(const NPoint& offset);
    void setContentOffsetAnimated(const NPoint& offset, float duration, float delay);
    NRect currentContentRect();
    float currentZoomScale();
    void setZoomScaleAnimated(float scale, float duration, float delay);
    float currentMinimumZoomScale();
    void setMinimumZoomScale(float scale);
    float currentMaximumZoomScale();
    void setMaximumZoomScale(float scale);
    std::array<double, 4> currentScrollBarInsets();
    void setScrollBarInsets(const std::array<double, 4>& insets);
    bool currentBounces();
    void setBounces(bool bounces);
    bool currentBouncesZoom();
    void setBouncesZoom(bool bounces);
    bool isTracking();
    bool isZooming();
    NPoint currentZoomAnchor();
    bool hasZoomAnchor();
    void resetZoomAnchor();
    void setZoomAnchorAtViewPoint(const NPoint& point);
    void setFrameAnimated(const NRect& rect, float duration, float delay, bool contentFollows);
    void setFrame(const NRect& rect, bool contentFollows);
    void setHorizontalScrollBarImage(NBitmap* bitmap);
    void setVerticalScrollBarImage(NBitmap* bitmap);
    static void rescaleAboutAnchor(
        NPoint& point, NPoint* second, NPoint* delta, const NPoint& anchor, double numerator, double denominator);

    // The per-axis rules, shared with the trees built on this one.
    static void clampOffsetAxis(double& position, bool halfway, double origin, double size, double view, float zoom);
    static bool springBackAxis(double& position, double& velocity, bool animate, double origin, double size,
        double view, float zoom, float dt, double largerContentSide);
    // One step of inertia on an axis; answers whether the axis still moves.
    static bool decayVelocity(
        double& position, double& velocity, float zoom, float factor, bool stepThreshold, float dt);

    // Render-side state.
    NRect m_contentRect {};
    NPoint m_contentOffset {};
    NPoint m_panStartOffset {};
    NPoint m_velocity {};
    float m_zoomScale = 1;
    float m_minimumZoomScale = 0.1f;
    float m_maximumZoomScale = 10;
    float m_gestureStartZoomScale = 1;
    bool m_bounces = true;
    bool m_bouncesZoom = true;
    bool m_atRest = true;
    NSmartPtr<NGLScrollBar> m_horizontalScrollBar;
    NSmartPtr<NGLScrollBar> m_verticalScrollBar;
    std::array<double, 4> m_scrollBarInsets { 5, 5, 5, 5 };
    bool m_tracking = false;
    bool m_zooming = false;
    bool m_anchorFollowsZoom = true;
    bool m_verticalScrollBarShown = false;
    bool m_horizontalScrollBarShown = false;
    NPoint m_zoomAnchor { -1, 0 };
    NPoint m_panStartContentOrigin {};
    bool m_pixelAligned = true;
    bool m_alwaysScrollsHorizontally = true;
    bool m_alwaysScrollsVertically = true;

protected:
    void request(NObject* value, uint32_t key);
    void setNow(NObject* value, uint32_t key);
    NSmartPtr<NObject> current(uint32_t key);
    // The zoom a gesture asks for, within the limits or rubber-banded past them.
    float limitZoomScale(float value) const;
    // The gesture dispatch: pan and zoom phases to their operations.
    void dispatchGesture(NGLHiLevelEvent* event);

private:
    void layoutScrollBar(NGLScrollBar* bar, bool moving, float inset);
    void setScrollBarImage(NSmartPtr<NGLScrollBar>& bar, bool vertical, NBitmap* bitmap);
};
