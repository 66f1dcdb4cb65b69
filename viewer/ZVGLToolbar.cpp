#include "viewer/ZVGLToolbar.h"

#include <algorithm>
#include <cmath>

#include "CvShared/core/NNumber.h"
#include "ngl/NGLEvent.h"
#include "ngl/NGLRenderManager.h"
#include "ngl/widgets/NGLLayouters.h"
#include "viewer/ZVGLAlert.h"

namespace {

void layoutSubtree(NGLSceneObject* object)
{
    if (object == nullptr)
        return;
    object->applyLayout();
    NSmartPtr<NArray> children = object->currentChildren();
    for (uint64_t i = 0; children != nullptr && i < children->count(); ++i)
        layoutSubtree(queryInterfaceAs<NGLSceneObject>(children->objectAtIndex(i).get()));
}

} // namespace

// ---- Handle

void ZVGLToolbarHandler::create(NSmartPtr<ZVGLToolbarHandler>& handle, NGLRenderManager* renderManager)
{
    handle = nMake<ZVGLToolbarHandler>();
    handle->initWithRenderManager(renderManager);
}

void ZVGLToolbarHandler::placeInArea()
{
    NIntSize size = currentBitmapSizeInPoints();
    double w = double(size.width), h = double(size.height);
    NRect frame { std::round(m_position * (m_area.width - w)), m_area.height - h, w, h };
    setFrame(&frame);
}

void ZVGLToolbarHandler::setArea(const NRect& area)
{
    m_area = area;
    placeInArea();
}

void ZVGLToolbarHandler::dragTo(const NPoint& point)
{
    if (!m_dragging) {
        NSmartPtr<ZVGLToolbarHandler> keep(this);
        m_dragBeganHandlers.invokeAll(this);
        m_dragging = true;
    }
    double w = double(currentBitmapSizeInPoints().width);
    double free = m_area.width - w;
    m_position = free > 0 ? std::clamp((point.x - w / 2) / free, 0.0, 1.0) : 0.0;
    placeInArea();
}

void ZVGLToolbarHandler::released(const NPoint& at)
{
    if (m_renderManager != nullptr && m_renderManager->mouseCapture() == this)
        m_renderManager->setHoveredObject(nullptr);
    if (!m_pressed)
        return;
    m_pressed = false;
    NSmartPtr<ZVGLToolbarHandler> keep(this);
    NPoint point = at;
    if (m_dragging)
        m_dragEndedHandlers.invokeAll(this);
    else if (containsPoint(&point))
        m_clickedHandlers.invokeAll(this);
    m_dragging = false;
}

void ZVGLToolbarHandler::mouseEvent(NGLMouseEvent* event)
{
    if (event == nullptr)
        return;
    if (event->kind == NGLMouseEvent::Move) {
        if (m_pressed)
            dragTo(event->location);
        return;
    }
    if (event->kind != NGLMouseEvent::Button || event->button != 1)
        return;
    if (event->pressed) {
        if (m_renderManager != nullptr)
            m_renderManager->setHoveredObject(this);
        m_pressed = true;
    } else {
        released(event->location);
    }
}

void ZVGLToolbarHandler::tabletEvent(NGLTabletEvent* event)
{
    if (event == nullptr)
        return;
    if (event->isPrimaryButtonDown()) {
        if (m_pressed) {
            dragTo(event->location());
        } else {
            if (m_renderManager != nullptr)
                m_renderManager->setHoveredObject(this);
            m_pressed = true;
        }
    } else if (m_pressed) {
        released(event->location());
    }
}

void ZVGLToolbarHandler::handleEvent(NGLHiLevelEvent* event)
{
    if (event == nullptr || queryInterfaceAs<NGLHoverEvent>(event) == nullptr)
        return;
    NSmartPtr<ZVGLToolbarHandler> keep(this);
    if (event->phase == NGLHoverEvent::Entered)
        m_hoverEnteredHandlers.invokeAll(this);
    else if (event->phase == NGLHoverEvent::Exited)
        m_hoverExitedHandlers.invokeAll(this);
}

// ---- Toolbar

void ZVGLToolbar::create(NSmartPtr<ZVGLToolbar>& toolbar, NGLRenderManager* renderManager)
{
    toolbar = nMake<ZVGLToolbar>();
    toolbar->initWithRenderManager(renderManager);
}

ZVGLToolbar::~ZVGLToolbar()
{
    if (m_handle != nullptr) {
        for (auto* list : { &m_handle->m_hoverEnteredHandlers, &m_handle->m_hoverExitedHandlers,
                 &m_handle->m_clickedHandlers, &m_handle->m_dragBeganHandlers, &m_handle->m_dragEndedHandlers })
            list->removeTarget(this);
    }
    m_attachedAlert = nullptr;
    m_background = nullptr;
    m_handle = nullptr;
}

void ZVGLToolbar::initWithRenderManager(NGLRenderManager* renderManager)
{
    NGLToolbar::initWithRenderManager(renderManager);
    ZVGLToolbarHandler::create(m_handle, renderManager);
    m_handle->m_hoverEnteredHandlers.add(this, &ZVGLToolbar::handleEntered);
    m_handle->m_hoverExitedHandlers.add(this, &ZVGLToolbar::handleExited);
    m_handle->m_clickedHandlers.add(this, &ZVGLToolbar::handleClicked);
    m_handle->m_dragBeganHandlers.add(this, &ZVGLToolbar::handleDragBegan);
    m_handle->m_dragEndedHandlers.add(this, &ZVGLToolbar::handleDragEnded);
    m_handle->applyVisible(false);
}

void ZVGLToolbar::setAttachedAlert(NObject* alert)
{
    m_attachedAlert = alert;
}

void ZVGLToolbar::setAlertOffsets(double top)
{
    if (auto* alert = m_attachedAlert != nullptr ? queryInterfaceAs<ZVGLAlert>(m_attachedAlert.get()) : nullptr)
        alert->setMargin(0, 0, 0, top);
}

void ZVGLToolbar::stopAlphaAnimations()
{
    stopAnimationKeepValueForSubtree(kAlphaKey);
}

void ZVGLToolbar::show(float duration)
{
    setAlertOffsets(10.0);
    if (!m_shown || m_pinned) {
        stopAlphaAnimations();
        if (m_renderManager != nullptr)
            m_renderManager->requestAnimatedPropertyChange(
                this, nullptr, NNumber::numberWithFloat(1), kAlphaKey, true, true, duration, 0);
        m_shown = true;
        m_handle->setVisible(false);
    }
    m_visibilityChangedHandlers.invokeAll();
}

void ZVGLToolbar::hide(float duration, float delay)
{
    setAlertOffsets(0);
    if (!m_shown)
        return;
    stopAlphaAnimations();
    if (m_renderManager != nullptr)
        m_renderManager->requestAnimatedPropertyChange(
            this, nullptr, NNumber::numberWithFloat(0), kAlphaKey, true, true, duration, delay);
    m_shown = false;
    m_pinned = false;
    m_handle->setVisible(true);
    m_visibilityChangedHandlers.invokeAll();
}

void ZVGLToolbar::pin()
{
    show(0);
    m_pinned = true;
    m_visibilityChangedHandlers.invokeAll();
}

double ZVGLToolbar::preferredWidth(NGLSceneObject* object)
{
    if (object == nullptr)
        return 0;
    auto* box = object->layouter() != nullptr ? queryInterfaceAs<NGLLayouterBox>(object->layouter()) : nullptr;
    if (box == nullptr) {
        auto* sprite = queryInterfaceAs<NGLSprite>(object);
        return sprite != nullptr ? sprite->currentFrame().width : 0;
    }
    double width = box->leftMargin + box->rightMargin;
    NSmartPtr<NArray> children = object->currentChildren();
    bool first = true;
    for (uint64_t i = 0; children != nullptr && i < children->count(); ++i) {
        auto* sprite = queryInterfaceAs<NGLSprite>(children->objectAtIndex(i).get());
        if (sprite == nullptr || !sprite->isVisible())
            continue;
        width += preferredWidth(sprite) + (first ? 0 : double(box->spacing));
        first = false;
    }
    return width;
}

void ZVGLToolbar::layoutInRect(const NRect& area)
{
    if (int64_t(area.width) == 0 || int64_t(area.height) == 0)
        return;
    NGLLayoutMetrics cached = cachedMetrics();
    double bw = cached.width, bh = cached.height;
    NRect frame { area.x, area.height - bh, area.width, bh };
    NRect handleArea = area;
    if (m_centred && area.width > bw) {
        frame.x = std::round((area.width - bw) * 0.5);
        frame.width = bw;
    } else if (m_pinned) {
        handleArea.height = area.height - bh;
    }
    setFrame(&frame);
    if (m_centred) {
        layoutSubtree(this);
        double w = preferredWidth(this);
        frame.x = std::round((area.width - w) * 0.5);
        frame.width = w;
        setFrame(&frame);
    }
    m_handle->setArea(handleArea);
}

void ZVGLToolbar::setBackgroundBitmap(NBitmap* bitmap)
{
    if (m_background == nullptr) {
        m_background = nMake<NGLBar>();
        m_background->initWithRenderManager(m_renderManager);
    }
    m_background->setBitmap(bitmap);
    if (bitmap == nullptr)
        return;
    // A 131-point image: a 36-point left part, a 2-point stretchable middle and a 93-point right part.
    m_background->setTextureSplit(0.27480915f, 0.27480915f, 0.29007635f, 0.29007635f);
    m_background->setLeftCapWidth(36.0f);
    m_background->setRightCapWidth(93.0f);
}

bool ZVGLToolbar::containsPointWhenOpaque(const NPoint* windowPoint)
{
    return alpha() == 1.0f && containsPoint(windowPoint);
}

void ZVGLToolbar::applyAlpha(float alpha)
{
    NGLToolbar::applyAlpha(alpha);
    if (m_background != nullptr)
        m_background->applyAlpha(alpha);
}

void ZVGLToolbar::render(const NGLRenderInfo* info)
{
    NGLToolbar::render(info);
    if (m_background != nullptr)
        m_background->render(info);
}

NGLMatrix4 ZVGLToolbar::updateWorldTransform(const NGLPrepareInfo* info)
{
    NGLMatrix4 world = NGLToolbar::updateWorldTransform(info);
    if (m_background != nullptr && m_background->storedBitmap() != nullptr) {
        float scale = m_contentScale > 0 ? m_contentScale : 1;
        double bh = double(m_background->storedBitmap()->size().height) / double(scale);
        const NGLBBox& b = m_bounds;
        NRect frame { b.x, b.y - (bh - b.height), b.width, bh };
        m_background->applyFrame(&frame);
        m_background->updateWorldTransform(info);
    }
    return world;
}
