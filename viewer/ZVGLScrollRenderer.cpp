#include "viewer/ZVGLScrollRenderer.h"

#include <algorithm>
#include <cmath>

#include "CvShared/NLogger.h"
#include "ngl/NGLRenderManager.h"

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

} // namespace

ZVGLScrollRenderer::ZVGLScrollRenderer()
{
    m_minimumZoomScale = 1;
    m_pixelAligned = false;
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
    }
}

void ZVGLScrollRenderer::panBegan()
{
    NGLScrollRenderTree::panBegan();
    m_edgeScrollAllowed = false;
}

void ZVGLScrollRenderer::panChanged(const NPoint& translation, const NPoint& velocity)
{
    NGLScrollRenderTree::panChanged(translation, { clampVelocity(velocity.x), clampVelocity(velocity.y) });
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

void ZVGLScrollRenderer::keepContentSteady(const NRect& frame, const NPoint&)
{
    m_contentOffset = clampedOffset(m_contentOffset, m_zoomScale, { frame.width, frame.height });
}

void ZVGLScrollRenderer::focusOnRemotePoint(const NPoint& point)
{
    ZV_SCROLL_LOCK;
    NPoint q { std::trunc(std::clamp(point.x, 0.0, m_contentRect.width)),
        std::trunc(std::clamp(m_contentRect.height - point.y, 0.0, m_contentRect.height)) };
    NRect f = frame();
    NPoint c = clampedOffset(q, m_zoomScale, { f.width, f.height });
    c.x = std::min(c.x, m_contentRect.width);
    c.y = std::max(c.y, 0.0);
    m_contentOffset = c;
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

void ZVGLScrollRenderer::applyFrame(const NRect* rect)
{
    // The plain render tree's rule: an empty content rectangle keeps empty.
    NGLRenderTree::applyFrame(rect);
    m_changeMask |= kFrameChangeMask | (m_refitOnResize ? kFrameChanged : 0);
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
            tx = roundHalfAway(roundHalfAway(b.width / 2) - ox);
            ty = roundHalfAway(roundHalfAway(b.height / 2) - oy);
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
