#include "viewer/ZVGLScrollRenderer.h"

#include <algorithm>
#include <cmath>

#include "CvShared/core/NLogger.h"
#include "ngl/NGLRenderManager.h"
#include "ngl/NGLStateTransactionEntry.h"
#include "viewer/ZVGLDimmer.h"

namespace {

const char* const kTag = "ZVGLScrollRenderer";

double roundHalfAway(double value)
{
    return value < 0 ? -std::floor(-value + 0.5) : std::floor(value + 0.5);
}

double clampVelocity(double v)
{
    if (std::fabs(v) < 50)
        return 0;
    return std::clamp(v, -3000.0, 3000.0);
}

// How far the virtual pointer runs for a pan at a speed in points per second.
double accelerationFor(double speed)
{
    static constexpr struct {
        double below, factor;
    } kSteps[] = { { 100, 1.0 }, { 300, 1.5 }, { 600, 2.0 }, { 1000, 2.5 }, { 1500, 3.0 }, { 2500, 3.5 } };
    for (const auto& step : kSteps) {
        if (speed < step.below)
            return step.factor;
    }
    return 4.0;
}

} // namespace

ZVGLScrollRenderer::ZVGLScrollRenderer()
{
    m_minimumZoomScale = 1;
    m_pixelAligned = false;
}

ZVGLScrollRenderer::~ZVGLScrollRenderer() = default;

void ZVGLScrollRenderer::initWithRenderManager(NGLRenderManager* renderManager)
{
    NGLScrollRenderTree::initWithRenderManager(renderManager);
    // Held like the scroll bars rather than as children: they sit at the frame's edges, outside the
    // content's transform.
    for (auto& dock : m_docks) {
        ZVGLDock::create(dock, renderManager);
        dock->applyVisible(!m_inputDisabled);
    }
}

// Fields shared by the main thread's setters and the render side's frame are kept under the render
// manager's mutex, which the frame holds while it runs.
#define ZV_SCROLL_LOCK                                                                                        \
    NRecursiveMutex dummyMutex;                                                                               \
    NRecursiveLock lock(renderManager() != nullptr ? renderManager()->mutex() : dummyMutex)

void ZVGLScrollRenderer::setDelegate(ZVGLScrollRendererDelegate* delegate)
{
    ZV_SCROLL_LOCK;
    m_delegate = delegate;
}

void ZVGLScrollRenderer::setInputDisabled(bool disabled)
{
    ZV_SCROLL_LOCK;
    m_inputDisabled = disabled;
    for (auto& dock : m_docks) {
        if (dock != nullptr)
            dock->setVisible(!disabled);
    }
}

bool ZVGLScrollRenderer::inputDisabled()
{
    ZV_SCROLL_LOCK;
    return m_inputDisabled;
}

void ZVGLScrollRenderer::setEdgeScrollEnabled(bool on)
{
    ZV_SCROLL_LOCK;
    m_edgeScrollEnabled = on;
}

void ZVGLScrollRenderer::setPanMode(bool on)
{
    ZV_SCROLL_LOCK;
    m_panMode = on;
    if (!on && m_dragPanning) {
        m_dragPanning = false;
        panEnded();
    }
}

bool ZVGLScrollRenderer::isPanMode()
{
    ZV_SCROLL_LOCK;
    return m_panMode;
}

void ZVGLScrollRenderer::setScaleMode(int32_t mode)
{
    ZV_SCROLL_LOCK;
    m_scaleMode = mode;
    setNeedsRenderIfAttached();
}

int32_t ZVGLScrollRenderer::scaleMode()
{
    ZV_SCROLL_LOCK;
    return m_scaleMode;
}

void ZVGLScrollRenderer::setRefitOnResize(bool on)
{
    ZV_SCROLL_LOCK;
    m_refitOnResize = on;
}

void ZVGLScrollRenderer::setZoomLockedToFit(bool on)
{
    ZV_SCROLL_LOCK;
    m_zoomLockedToFit = on;
    m_changeMask |= kZoomLockChanged;
    setNeedsRenderIfAttached();
}

bool ZVGLScrollRenderer::zoomLockedToFit()
{
    ZV_SCROLL_LOCK;
    return m_zoomLockedToFit;
}

void ZVGLScrollRenderer::setAllowOneToOneBelowFit(bool on)
{
    ZV_SCROLL_LOCK;
    m_allowOneToOneBelowFit = on;
}

bool ZVGLScrollRenderer::allowOneToOneBelowFit()
{
    ZV_SCROLL_LOCK;
    return m_allowOneToOneBelowFit;
}

void ZVGLScrollRenderer::setKeepMaximumZoom(bool on)
{
    ZV_SCROLL_LOCK;
    m_keepMaximumZoom = on;
}

bool ZVGLScrollRenderer::keepMaximumZoom()
{
    ZV_SCROLL_LOCK;
    return m_keepMaximumZoom;
}

void ZVGLScrollRenderer::setReportsZoomChanges(bool on)
{
    ZV_SCROLL_LOCK;
    m_reportZoomChanges = on;
}

bool ZVGLScrollRenderer::reportsZoomChanges()
{
    ZV_SCROLL_LOCK;
    return m_reportZoomChanges;
}

void ZVGLScrollRenderer::setZoomChanged(bool changed)
{
    ZV_SCROLL_LOCK;
    m_zoomChangedFlag = changed;
}

bool ZVGLScrollRenderer::zoomChangedFlag()
{
    ZV_SCROLL_LOCK;
    return m_zoomChangedFlag;
}

void ZVGLScrollRenderer::resetPulledEdge()
{
    ZV_SCROLL_LOCK;
    m_pulledEdge = 0;
}

int32_t ZVGLScrollRenderer::pulledEdge()
{
    ZV_SCROLL_LOCK;
    return m_pulledEdge;
}

void ZVGLScrollRenderer::setVirtualPointerMode(bool on)
{
    ZV_SCROLL_LOCK;
    m_virtualPointerMode = on;
    setBounces(!on);
}

bool ZVGLScrollRenderer::isVirtualPointerMode()
{
    ZV_SCROLL_LOCK;
    return m_virtualPointerMode;
}

NPoint ZVGLScrollRenderer::virtualPointerLocation()
{
    ZV_SCROLL_LOCK;
    return m_virtualPointer;
}

void ZVGLScrollRenderer::setFocusSettings(bool notify, float duration)
{
    ZV_SCROLL_LOCK;
    m_focusSettings = nMake<ZVGLFocusSettings>();
    m_focusSettings->notify = notify;
    m_focusSettings->duration = duration;
    m_changeMask |= kFocusChanged;
    setNeedsRenderIfAttached();
}

void ZVGLScrollRenderer::setKeepContentSteady(bool on)
{
    ZV_SCROLL_LOCK;
    m_keepContentSteady = on;
    m_steadyAnchor = currentContentOffset();
}

void ZVGLScrollRenderer::setEdgeDockBitmaps(NBitmap* left, NBitmap* right, NBitmap* bottom, NBitmap* top)
{
    ZV_SCROLL_LOCK;
    NBitmap* bitmaps[4] = { left, right, bottom, top };
    for (size_t i = 0; i < m_docks.size(); ++i) {
        if (m_docks[i] != nullptr)
            m_docks[i]->setBitmap(bitmaps[i]);
    }
    // Their sizes place them: once the bitmaps are applied, at the next frame.
    m_docksNeedPlacing = true;
    setNeedsRenderIfAttached();
}

ZVGLDock* ZVGLScrollRenderer::edgeDock(int32_t edge) const
{
    return edge >= kEdgeLeft && edge <= kEdgeTop ? m_docks[size_t(edge - 1)].get() : nullptr;
}

void ZVGLScrollRenderer::markLayoutChanged(uint32_t bits)
{
    ZV_SCROLL_LOCK;
    m_changeMask |= bits;
    setNeedsRenderIfAttached();
}

void ZVGLScrollRenderer::setNeedsRenderIfAttached()
{
    if (renderManager() != nullptr)
        renderManager()->setNeedsRender();
}

bool ZVGLScrollRenderer::inputAllowed() const
{
    return !m_dragPanning && !m_inputDisabled && m_delegate != nullptr;
}

// ---- Input

void ZVGLScrollRenderer::mouseEvent(NGLMouseEvent* event)
{
    ZV_SCROLL_LOCK;
    const NPoint loc = event->location;
    const bool allowed = inputAllowed();
    // Mouse events work with absolute positions: the virtual pointer is set aside while one is handled.
    const bool virtualPointer = m_virtualPointerMode;
    if (virtualPointer)
        setVirtualPointerMode(false);
    switch (event->kind) {
    case NGLMouseEvent::Move:
        m_pointerMoved = loc.x != m_pointerLocation.x || loc.y != m_pointerLocation.y;
        m_pointerLocation = loc;
        if (m_dragPanning)
            NGLScrollRenderTree::panChanged({ loc.x - m_dragStart.x, m_dragStart.y - loc.y }, { 0, 0 });
        else if (allowed)
            m_delegate->pointerMoved(loc);
        setNeedsRenderIfAttached();
        break;
    case NGLMouseEvent::Button:
        holdPointer(event->button, event->pressed);
        if (event->button == 1) {
            if (event->pressed) {
                if (m_panMode) {
                    m_edgeScrollDisarmed = true;
                    m_dragPanning = true;
                    m_dragStart = loc;
                    panBegan();
                    if (m_delegate != nullptr)
                        m_delegate->dragPanChanged(true);
                } else if (allowed) {
                    m_delegate->mouseButton(loc, 1, true, true);
                }
            } else {
                if (m_dragPanning) {
                    m_dragPanning = false;
                    panEnded();
                    if (m_delegate != nullptr)
                        m_delegate->dragPanChanged(false);
                } else if (allowed) {
                    m_delegate->mouseButton(loc, 1, false, true);
                }
                if (m_delegate != nullptr)
                    m_delegate->edgePulled(m_pulledEdge);
            }
        } else if (event->button >= 2 && event->button <= 5 && allowed) {
            m_delegate->mouseButton(loc, int32_t(event->button), event->pressed, true);
        }
        break;
    case NGLMouseEvent::VerticalScroll:
    case NGLMouseEvent::HorizontalScroll:
        if (m_panMode) {
            setZoomAnchorAtViewPoint(loc);
            float zoom = currentZoomScale() * (1 + 0.05f * event->value);
            setZoomScale(zoom);
            if (m_delegate != nullptr)
                m_delegate->zoomChanged(zoom);
        } else if (m_delegate != nullptr) {
            if (event->kind == NGLMouseEvent::VerticalScroll)
                m_delegate->scrolled(loc, event->value);
            else
                m_delegate->scrolledAlternate(loc, event->value);
        }
        break;
    default:
        break;
    }
    if (virtualPointer)
        setVirtualPointerMode(true);
}

void ZVGLScrollRenderer::holdPointer(uint32_t button, bool pressed)
{
    if (button < 1 || button > 5)
        return;
    NGLRenderManager* manager = renderManager();
    const uint32_t bit = 1u << (button - 1);
    if (pressed) {
        // While a button is down every pointer event comes here, wherever the pointer goes: a release outside
        // the view still reaches the session, and a pan drags on.
        m_heldButtons |= bit;
        if (manager != nullptr && manager->mouseCapture().get() != this)
            manager->setHoveredObject(this);
        return;
    }
    m_heldButtons &= ~bit;
    if (m_heldButtons == 0 && manager != nullptr && manager->mouseCapture().get() == this)
        manager->setHoveredObject(nullptr);
}

void ZVGLScrollRenderer::hoverEnded(NGLSceneObject* newCapture)
{
    ZV_SCROLL_LOCK;
    // The capture went elsewhere (the pointer left the window): no button is held here any more.
    if (newCapture != this)
        m_heldButtons = 0;
    NGLScrollRenderTree::hoverEnded(newCapture);
}

void ZVGLScrollRenderer::tabletEvent(NGLTabletEvent* event)
{
    ZV_SCROLL_LOCK;
    m_pointerLocation = event->location();
    if (m_delegate == nullptr)
        return;
    if (queryInterfaceAs<NGLTabletPointEvent>(event) != nullptr)
        m_delegate->tabletPoint(event);
    else
        m_delegate->tabletProximity(event);
}

void ZVGLScrollRenderer::handleEvent(NGLHiLevelEvent* event)
{
    ZV_SCROLL_LOCK;
    if (auto* pan = queryInterfaceAs<NGLPanEvent>(event)) {
        // A finger holding an emulated button drags with it rather than panning.
        if (m_buttonHeld && !m_virtualPointerMode)
            return;
        if (pan->touchCount == 2) {
            if (m_delegate != nullptr)
                m_delegate->twoFingerPan(pan);
            return;
        }
        if (pan->touchCount != 1)
            return;
        if (pan->phase == NGLHiLevelEvent::Began) {
            setZoomAnchorAtViewPoint(pan->location);
            panBegan();
        } else if (pan->phase == NGLHiLevelEvent::Changed) {
            panChanged(pan->translation, pan->velocity);
            if (m_virtualPointerMode && m_delegate != nullptr)
                m_delegate->pointerMoved(m_virtualPointer);
        } else if (pan->phase == NGLHiLevelEvent::Ended) {
            panEnded();
            if (m_delegate != nullptr)
                m_delegate->edgePulled(m_pulledEdge);
        }
        return;
    }
    if (auto* zoom = queryInterfaceAs<NGLZoomEvent>(event)) {
        if (zoom->phase == NGLHiLevelEvent::Began) {
            setZoomAnchorAtViewPoint(zoom->location);
            zoomBegan();
        } else if (zoom->phase == NGLHiLevelEvent::Changed) {
            zoomChanged(zoom->scale, zoom->velocity);
        } else if (zoom->phase == NGLHiLevelEvent::Ended) {
            zoomEnded();
        }
        return;
    }
    if (auto* hover = queryInterfaceAs<NGLHoverEvent>(event)) {
        if (hover->phase == NGLHoverEvent::Entered) {
            NLog(kTag, this, kNLogDebug, "EVT: hover began.");
            m_hovering = true;
            m_edgeScrollBlocked = true;
            // The band the pointer enters through is taken as it is, so that entering does not unblock.
            m_edgeDirectionKnown = false;
        } else if (hover->phase == NGLHoverEvent::Exited) {
            NLog(kTag, this, kNLogDebug, "EVT: hover ended.");
            m_hovering = false;
        }
        return;
    }
    if (auto* tap = queryInterfaceAs<NGLTapEvent>(event)) {
        if (m_delegate == nullptr || isTracking())
            return;
        if (tap->touchCount == 1 && tap->tapCount == 1)
            m_delegate->singleTap(tap->location);
        else if (tap->touchCount == 2 && tap->tapCount == 1)
            m_delegate->twoFingerTap(tap->location);
        else if (tap->touchCount == 1 && tap->tapCount == 2)
            m_delegate->doubleTap(tap->location);
        return;
    }
    if (auto* press = queryInterfaceAs<NGLLongPressEvent>(event))
        longPress(press);
}

// A finger emulating a mouse: a long press holds the left button, a deep one clicks the right button.
void ZVGLScrollRenderer::longPress(NGLLongPressEvent* event)
{
    if (m_delegate == nullptr)
        return;
    const NPoint p = m_virtualPointerMode ? m_virtualPointer : event->location;
    if (event->phase == NGLHiLevelEvent::Began) {
        if (isTracking() || m_buttonHeld)
            return;
        m_deepPress = event->force > 0.8f * event->maximumForce;
        if (m_deepPress) {
            m_delegate->mouseButton(p, 3, true, false);
            m_delegate->mouseButton(p, 3, false, false);
        } else {
            m_delegate->mouseButton(p, 1, true, false);
        }
        m_buttonHeld = true;
    } else if (event->phase == NGLHiLevelEvent::Changed) {
        if (!m_deepPress && !m_virtualPointerMode && m_buttonHeld)
            m_delegate->pointerMoved(event->location);
    } else if (event->phase == NGLHiLevelEvent::Ended) {
        if (!m_buttonHeld)
            return;
        if (!m_deepPress)
            m_delegate->mouseButton(p, 1, false, false);
        m_buttonHeld = false;
    }
}

void ZVGLScrollRenderer::panBegan()
{
    if (m_virtualPointerMode) {
        m_panAccumulator = {};
        request(NNumber::numberWithBool(true), kTrackingKey);
        return;
    }
    NGLScrollRenderTree::panBegan();
    m_edgeScrollAllowed = false;
}

void ZVGLScrollRenderer::panChanged(const NPoint& translation, const NPoint& velocity)
{
    const NPoint v { clampVelocity(velocity.x), clampVelocity(velocity.y) };
    if (!m_virtualPointerMode) {
        NGLScrollRenderTree::panChanged(translation, v);
        return;
    }
    const double zoom = double(currentZoomScale());
    double mx = (translation.x - m_panAccumulator.x) * accelerationFor(std::fabs(v.x)) / zoom;
    double my = (translation.y - m_panAccumulator.y) * accelerationFor(std::fabs(v.y)) / zoom;
    // Steps of a point or less add up until they make a whole one.
    if (std::fabs(mx) > 1.0)
        m_panAccumulator.x = translation.x;
    else
        mx = 0;
    if (std::fabs(my) > 1.0)
        m_panAccumulator.y = translation.y;
    else
        my = 0;
    moveVirtualPointer({ m_virtualPointer.x + mx, m_virtualPointer.y - my });
}

NPoint ZVGLScrollRenderer::clampVirtualPointer(
    const NPoint& point, float zoom, const NRect& content, const NSize& frame, bool halfway)
{
    m_virtualPointer = { std::trunc(std::clamp(point.x, 0.0, content.width)),
        std::trunc(std::clamp(point.y, 0.0, content.height)) };
    NPoint centre = m_virtualPointer;
    clampOffsetAxis(centre.x, halfway, content.x, content.width, frame.width, zoom);
    clampOffsetAxis(centre.y, halfway, content.y, content.height, frame.height, zoom);
    centre.x = std::min(centre.x, content.width);
    centre.y = std::max(centre.y, 0.0);
    return centre;
}

void ZVGLScrollRenderer::moveVirtualPointer(const NPoint& point)
{
    NRect f = currentFrame();
    NPoint centre
        = clampVirtualPointer(point, currentZoomScale(), currentContentRect(), { f.width, f.height }, currentBounces());
    setContentOffset(centre);
    request(NGLNPointValue::create({ 0, 0 }), kVelocityKey);
}

void ZVGLScrollRenderer::applyZoomScale(float scale)
{
    if (!m_virtualPointerMode) {
        NGLScrollRenderTree::applyZoomScale(scale);
        return;
    }
    NGLScrollRenderTree::applyZoomScale(limitZoomScale(scale));
    NRect f = frame();
    m_contentOffset = clampVirtualPointer(m_virtualPointer, m_zoomScale, m_contentRect, { f.width, f.height });
}

void ZVGLScrollRenderer::panEnded()
{
    NGLScrollRenderTree::panEnded();
    m_edgeScrollAllowed = true;
}

void ZVGLScrollRenderer::zoomEnded()
{
    NGLScrollRenderTree::zoomEnded();
    if (m_delegate != nullptr)
        m_delegate->zoomChanged(std::clamp(currentZoomScale(), currentMinimumZoomScale(), currentMaximumZoomScale()));
}

// ---- Zoom

NPoint ZVGLScrollRenderer::clampedOffset(const NPoint& offset, float zoom, const NSize& frame) const
{
    NPoint out = offset;
    clampOffsetAxis(out.x, false, m_contentRect.x, m_contentRect.width, frame.width, zoom);
    clampOffsetAxis(out.y, false, m_contentRect.y, m_contentRect.height, frame.height, zoom);
    return out;
}

void ZVGLScrollRenderer::zoomTo(float zoom)
{
    ZV_SCROLL_LOCK;
    resetZoomAnchor();
    NRect f = frame();
    m_contentOffset = clampedOffset(m_contentOffset, zoom, { f.width, f.height });
    m_zoomScale = zoom;
    setNeedsRenderIfAttached();
}

void ZVGLScrollRenderer::zoomToAroundPoint(const NPoint& point, float zoom)
{
    ZV_SCROLL_LOCK;
    setZoomAnchorAtViewPoint(point);
    NPoint anchor = currentZoomAnchor();
    float z0 = m_zoomScale;
    NPoint o { anchor.x + (m_contentOffset.x - anchor.x) * z0 / zoom,
        anchor.y + (m_contentOffset.y - anchor.y) * z0 / zoom };
    NRect f = frame();
    m_contentOffset = clampedOffset(o, zoom, { f.width, f.height });
    m_zoomScale = zoom;
    resetZoomAnchor();
    setNeedsRenderIfAttached();
}

void ZVGLScrollRenderer::setZoomScaleNow(float zoom)
{
    if (std::fabs(zoom - m_zoomScale) > 0.00001f)
        m_zoomChangedFlag = true;
    m_zoomScale = zoom;
    m_contentOffset = { m_contentRect.x + m_contentRect.width / 2, m_contentRect.y + m_contentRect.height / 2 };
}

bool ZVGLScrollRenderer::isAtFitZoom()
{
    return m_fitZoom == 0 || std::fabs(m_zoomScale - m_fitZoom) < 0.00001f;
}

void ZVGLScrollRenderer::keepContentSteady(const NRect& r, const NPoint& cursor)
{
    const NPoint anchor = m_steadyAnchor;
    if (anchor.x < 0)
        return;
    const double z = m_zoomScale;
    const NRect f = frame(), c = m_contentRect;
    NPoint o = m_contentOffset;
    if (m_keepContentSteady && c.width * z >= f.width && c.height * z >= f.height) {
        // Content that covers the frame moves with the frame's origin.
        m_contentOffset = { o.x - (f.x - r.x) / (2 * z), o.y - (f.y - r.y) / (2 * z) };
        return;
    }
    const double cy = c.height - cursor.y;
    const NRect& from = m_frameStart;
    const NRect& to = m_frameEnd;
    const double k = m_frameProgress;
    const bool reaches = std::trunc(std::fabs(cy - anchor.y)) <= std::trunc(from.height / (2 * z)) + 5;
    if (from.height > 0 && (c.height * z > r.height || from.height < to.height) && reaches) {
        const NPoint shift { (from.x - to.x) / (2 * z), (from.y - to.y) / (2 * z) };
        NPoint t { anchor.x + shift.x, anchor.y + shift.y };
        // The cursor stays in view: the anchor follows it when the frame's growth would otherwise pass it.
        if (std::fabs(cy - t.y) < std::fabs(from.height - to.height) / z) {
            t.y = cy;
        } else if (cy > anchor.y) {
            t.x -= 2 * shift.x;
            t.y -= 2 * shift.y;
        }
        o.x += (t.x - anchor.x) * k;
        o.y += (t.y - anchor.y) * k;
    }
    m_contentOffset = clampedOffset(o, m_zoomScale, { r.width, r.height });
}

void ZVGLScrollRenderer::focusOnRemotePoint(const NPoint& point)
{
    ZV_SCROLL_LOCK;
    NRect f = frame();
    NPoint c = clampVirtualPointer(
        { point.x, m_contentRect.height - point.y }, m_zoomScale, m_contentRect, { f.width, f.height });
    NSmartPtr<ZVGLFocusSettings> settings = m_focusSettings;
    if (settings != nullptr && settings->duration > 0 && renderManager() != nullptr) {
        renderManager()->animateProperty(this, NGLNPointValue::create(m_contentOffset), NGLNPointValue::create(c),
            kContentOffsetKey, false, NGLAnimationCurve(), settings->duration, 0);
        settings->duration = 0;
    } else {
        applyContentOffset(c);
    }
    if (settings != nullptr && settings->notify) {
        settings->notify = false;
        if (m_delegate != nullptr)
            m_delegate->pointerMoved(m_virtualPointer);
    }
}

// ---- Edge scrolling

NPoint ZVGLScrollRenderer::scrolledOffset(const NPoint& t) const
{
    NRect f = frame();
    const bool canX = m_contentRect.width * m_zoomScale > f.width || m_alwaysScrollsHorizontally;
    const bool canY = m_contentRect.height * m_zoomScale > f.height || m_alwaysScrollsVertically;
    NPoint o = m_contentOffset;
    if (canX)
        o.x -= t.x / m_zoomScale;
    if (canY)
        o.y += t.y / m_zoomScale;
    return clampedOffset(o, m_zoomScale, { f.width, f.height });
}

bool ZVGLScrollRenderer::canScrollBy(const NPoint& t) const
{
    if (std::fabs(t.x) < 0.5 && std::fabs(t.y) < 0.5)
        return false;
    NRect f = frame();
    const bool canX = m_contentRect.width * m_zoomScale > f.width || m_alwaysScrollsHorizontally;
    const bool canY = m_contentRect.height * m_zoomScale > f.height || m_alwaysScrollsVertically;
    if (!canX && !canY)
        return false;
    NPoint o = scrolledOffset(t);
    return o.x != m_contentOffset.x || o.y != m_contentOffset.y;
}

void ZVGLScrollRenderer::updateEdgeScroll()
{
    if (!m_pointerMoved)
        return;
    m_pointerMoved = false;
    NRect f = frame();
    const double x = std::trunc(m_pointerLocation.x), y = std::trunc(m_pointerLocation.y);
    const double w = std::trunc(f.width), h = std::trunc(f.height);
    NPoint t {};
    uint32_t direction = 0;
    const bool inX = x >= 0 && x <= w, inY = y >= 0 && y <= h;
    if (inX && y >= 0 && y <= kEdgeBand) {
        t.y = -(1 - y / kEdgeBand) * kEdgeSpeed;
        direction = 1;
    }
    if (inX && y >= h - kEdgeBand && y <= h) {
        t.y = (1 - (h - y) / kEdgeBand) * kEdgeSpeed;
        direction = direction == 1 ? 3 : 2;
    }
    if (inY && x >= 0 && x <= kEdgeBand) {
        t.x = (1 - x / kEdgeBand) * kEdgeSpeed;
        direction |= 4;
    }
    if (inY && x >= w - kEdgeBand && x <= w) {
        t.x = -(1 - (w - x) / kEdgeBand) * kEdgeSpeed;
        direction |= 8;
    }
    if (direction != m_edgeDirection && m_edgeDirectionKnown)
        m_edgeScrollBlocked = false;
    m_edgeDirectionKnown = true;
    if (direction == 0) {
        m_edgeScrollBlocked = false;
        if (!m_dragPanning)
            m_edgeScrollDisarmed = false;
    }
    m_edgeDirection = direction;
    m_edgeTranslation = canScrollBy(t) ? t : NPoint {};
}

void ZVGLScrollRenderer::stepEdgeScroll()
{
    if (canScrollBy(m_edgeTranslation) && !m_panMode && !m_dragPanning && !m_edgeScrollBlocked
        && !m_edgeScrollDisarmed && !m_decelerating && m_hovering) {
        m_tracking = true;
        NPoint o = scrolledOffset(m_edgeTranslation);
        if (o.x != m_contentOffset.x || o.y != m_contentOffset.y) {
            m_contentOffset = o;
            // The remote pointer follows the content that moved under the still mouse.
            if (m_delegate != nullptr)
                m_delegate->pointerMoved(m_pointerLocation);
        }
    } else if (m_tracking && m_edgeDirection != 0) {
        m_tracking = false;
    }
}

// ---- Frame

bool ZVGLScrollRenderer::contentCoversFrameNow() const
{
    const NRect f = frame();
    const double z = m_zoomScale;
    if (f.width <= 0 || f.height <= 0 || z <= 0)
        return false;
    // Where the content lies in the frame, as the viewer places it: its offset is the point at the frame's centre.
    const double left = f.width / 2 - m_contentOffset.x * z;
    const double bottom = f.height / 2 - (m_contentRect.height - m_contentOffset.y) * z;
    constexpr double kSlack = 0.25;
    return left <= kSlack && bottom <= kSlack && left + m_contentRect.width * z >= f.width - kSlack
        && bottom + m_contentRect.height * z >= f.height - kSlack;
}

void ZVGLScrollRenderer::applyFrame(const NRect* rect)
{
    // The plain render tree's rule: an empty content rectangle keeps empty.
    NGLRenderTree::applyFrame(rect);
    const NRect now = frame();
    auto& in = m_scrollBarInsets;
    NRect area { in[0], in[2], now.width - in[0] - in[1], now.height - in[2] - in[3] };
    for (NGLScrollBar* bar : { m_verticalScrollBar.get(), m_horizontalScrollBar.get() }) {
        if (bar != nullptr)
            bar->applyFrame(&area);
    }
    NGLStateTransactionEntry* animation = isAnimatingProperty(kFrameKey) ? animationForProperty(kFrameKey) : nullptr;
    auto* from = animation != nullptr ? queryInterfaceAs<NGLRectValue>(animation->fromValue.get()) : nullptr;
    auto* to = animation != nullptr ? queryInterfaceAs<NGLRectValue>(animation->toValue.get()) : nullptr;
    if (from != nullptr && to != nullptr) {
        m_frameStart = from->value();
        m_frameEnd = to->value();
        m_frameProgress = animation->clampedProgress();
    } else {
        m_frameStart = now;
        m_frameEnd = now;
        m_frameProgress = 1;
    }
    placeEdgeDocks();
    m_changeMask |= kFrameChangeMask | (m_refitOnResize ? kFrameChanged : 0);
}

// ---- Edge docks

void ZVGLScrollRenderer::placeEdgeDocks()
{
    m_docksNeedPlacing = false;
    const NRect f = frame();
    for (size_t i = 0; i < m_docks.size(); ++i) {
        ZVGLDock* dock = m_docks[i].get();
        if (dock == nullptr)
            continue;
        NIntSize size = dock->bitmapSizeInPoints();
        const double w = double(size.width), h = double(size.height);
        NPoint at;
        switch (int32_t(i) + 1) {
        case kEdgeLeft:
            at = { f.x - w, f.y + (f.height - h) / 2 };
            break;
        case kEdgeRight:
            at = { f.x + f.width, f.y + (f.height - h) / 2 };
            break;
        case kEdgeBottom:
            at = { f.x + (f.width - w) / 2, f.y - h };
            break;
        default:
            at = { f.x + (f.width - w) / 2, f.y + f.height };
            break;
        }
        NRect placed { std::trunc(at.x), std::trunc(at.y), w, h };
        dock->applyFrame(&placed);
    }
}

void ZVGLScrollRenderer::updateEdgeDocks()
{
    if (m_docks[0] == nullptr)
        return;
    int32_t candidate = kEdgeNone;
    if (isAnimating() || (m_decelerating && !m_panInProgress)) {
        for (auto& dock : m_docks) {
            dock->setTargetDisplacement({ 0, 0 });
            dock->setDisplacementNow({ 0, 0 });
        }
    } else {
        const NRect f = frame();
        const double z = m_zoomScale;
        const NPoint clamped = clampedOffset(m_contentOffset, m_zoomScale, { f.width, f.height });
        // Overscroll in view points, and how far past the threshold each edge is pulled.
        const double dx = (m_contentOffset.x - clamped.x) * z, dy = (m_contentOffset.y - clamped.y) * z;
        const std::array<double, 4> amount { std::max(-kDockThreshold - dx, 0.0), std::max(dx - kDockThreshold, 0.0),
            std::max(-kDockThreshold - dy, 0.0), std::max(dy - kDockThreshold, 0.0) };
        size_t winner = amount[0] > amount[1] ? 0 : 1;
        if (amount[2] > amount[winner])
            winner = 2;
        if (amount[3] > amount[winner])
            winner = 3;
        const std::array<NPoint, 4> targets { NPoint { amount[0], 0 }, NPoint { -amount[1], 0 },
            NPoint { 0, amount[2] }, NPoint { 0, -amount[3] } };
        for (size_t i = 0; i < m_docks.size(); ++i) {
            bool revealed = m_docks[i]->setTargetDisplacement(i == winner ? targets[i] : NPoint {});
            if (i == winner && revealed)
                candidate = int32_t(i) + 1;
            // A dock the pull has let go of goes at once instead of sliding back.
            if (amount[i] < 0.9)
                m_docks[i]->setDisplacementNow({ 0, 0 });
        }
    }
    // The first edge pulled during a pan latches until the viewer renderer has heard of it. Only a pan in
    // progress pulls: a dock still out while the content springs back would otherwise latch again the edge
    // just reported, and the next click would report it a second time.
    if (candidate != kEdgeNone && m_pulledEdge == kEdgeNone && m_tracking)
        m_pulledEdge = candidate;
}

void ZVGLScrollRenderer::render(const NGLRenderInfo* info)
{
    NGLScrollRenderTree::render(info);
    if (info->picking)
        return;
    for (auto& dock : m_docks) {
        if (dock != nullptr && dock->isVisibleNow())
            dock->render(info);
    }
}

NGLMatrix4 ZVGLScrollRenderer::updateWorldTransform(const NGLPrepareInfo* info)
{
    auto* context = const_cast<NGLPrepareInfo*>(info);
    NRect f = frame();
    if (m_changeMask != 0 && !info->picking) {
        uint32_t mask = m_changeMask;
        m_changeMask = kLayerUpdate;
        if (m_delegate != nullptr)
            m_delegate->layout(f, mask);
    }
    if (m_edgeScrollEnabled && m_edgeScrollAllowed && !m_zooming && m_zoomScale >= m_minimumZoomScale
        && !info->picking) {
        updateEdgeScroll();
        stepEdgeScroll();
    }
    if (!info->picking && !isAnimatingProperty(kFrameKey) && !isAnimatingProperty(kContentOffsetKey)) {
        bool moved = stepScroll({ f.width, f.height }, info->frameDelta);
        context->needsAnotherFrame = context->needsAnotherFrame || moved;
        m_decelerating = moved && !m_tracking;
        if (m_tracking)
            m_panInProgress = true;
        else if (!moved)
            m_panInProgress = false;
    } else if (!info->picking) {
        m_decelerating = false;
        m_panInProgress = false;
    }
    if (m_delegate != nullptr && !info->picking)
        m_delegate->setLayersFilter(m_zoomScale != 1.0f && m_zoomScale != 2.0f);
    if (!info->picking) {
        if (m_docksNeedPlacing)
            placeEdgeDocks();
        updateEdgeDocks();
        for (auto& dock : m_docks) {
            if (dock != nullptr)
                dock->updateWorldTransform(info);
        }
    }
    if (m_hovering && m_edgeScrollEnabled && canScrollBy(m_edgeTranslation))
        context->needsAnotherFrame = true;

    const float z = m_zoomScale;
    NGLMatrix4 content = info->parentWorld;
    content.translate(float(f.x), float(f.y), 0);
    const NRect b = info->viewport;
    double ox = m_contentOffset.x, oy = m_contentOffset.y;
    if (m_scaleMode >= 0 && m_scaleMode <= 2) {
        double tx = b.width / 2 - ox, ty = b.height / 2 - oy;
        if (m_scaleMode != 2 && m_snapToPixels && m_atRest && !isAnimatingProperty(kFrameKey)) {
            // The distance of the two centres is rounded, not each centre: content of odd size as large as the
            // view has both centres on the same half pixel and moves by none.
            tx = roundHalfAway(b.width / 2 - ox);
            ty = roundHalfAway(b.height / 2 - oy);
            ox = roundHalfAway(ox);
            oy = roundHalfAway(oy);
        }
        content.translate(float(tx), float(ty), 0);
        content.translate(float(ox), float(oy), 0);
        if (m_scaleMode == 2 && m_contentRect.width > 0 && m_contentRect.height > 0)
            content.scale(float(f.width / m_contentRect.width), float(f.height / m_contentRect.height), z);
        else
            content.scale(z, z, z);
        content.translate(float(-ox), float(-oy), 0);
    } else if (m_scaleMode == 3) {
        content.translate(0, float(f.height - m_contentRect.height), 0);
        content.scale(z, z, z);
    }
    NSmartPtr<NGLPrepareInfo> inner = info->createCopy();
    inner->parentWorld = content;
    inner->offset = {};
    prepareChildren(inner);
    if (inner->needsAnotherFrame)
        context->needsAnotherFrame = true;
    return parent() == nullptr && !m_offscreen ? info->parentWorld : spriteWorldTransform(info);
}

void ZVGLScrollRenderer::beginCapture()
{
    m_saved = { m_scaleMode, m_zoomScale, m_contentOffset, m_edgeScrollEnabled };
    m_scaleMode = 2;
    m_zoomScale = 1;
    m_edgeScrollEnabled = false;
    m_contentOffset = { m_contentRect.x + m_contentRect.width / 2, m_contentRect.y + m_contentRect.height / 2 };
}

void ZVGLScrollRenderer::endCapture()
{
    m_scaleMode = m_saved.scaleMode;
    m_zoomScale = m_saved.zoom;
    m_contentOffset = m_saved.offset;
    m_edgeScrollEnabled = m_saved.edgeScroll;
}
