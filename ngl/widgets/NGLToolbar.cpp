#include "ngl/widgets/NGLToolbar.h"

#include <cmath>

void NGLToolbar::create(NSmartPtr<NGLToolbar>& toolbar, NGLRenderManager* renderManager)
{
    toolbar = nMake<NGLToolbar>();
    toolbar->initWithRenderManager(renderManager);
}

void NGLToolbar::setOverflowAccessory(NGLSceneObject* accessory)
{
    if (m_overflowAccessory != nullptr)
        removeChild(m_overflowAccessory);
    m_overflowAccessory = accessory;
    if (accessory == nullptr)
        return;
    // Hidden from the start, until a layout finds the items overflowing.
    accessory->applyVisible(false);
    addChild(accessory);
}

NGLBBox NGLToolbar::bounds()
{
    if (m_overflowAccessory == nullptr)
        return NGLSprite::bounds();
    bool was = m_overflowAccessory->m_visible;
    m_overflowAccessory->m_visible = false;
    NGLBBox box = NGLSprite::bounds();
    m_overflowAccessory->m_visible = was;
    return box;
}

NSize NGLToolbar::overflowItemSize()
{
    if (m_overflowAccessory == nullptr)
        return {};
    NGLLayoutMetrics hint = m_overflowAccessory->cachedMetrics();
    return { hint.width, hint.height };
}

void NGLToolbar::mouseEvent(NGLMouseEvent*)
{
}

void NGLToolbar::tabletEvent(NGLTabletEvent*)
{
}

void NGLToolbar::handleEvent(NGLHiLevelEvent* event)
{
    auto* tap = queryInterfaceAs<NGLTapEvent>(event);
    if (tap != nullptr && tap->phase == NGLHiLevelEvent::Ended) {
        NSmartPtr<NGLToolbar> keep(this);
        m_tapHandlers.invokeAll(this);
    }
}

void NGLToolbar::applyLayout()
{
    NSmartPtr<NGLSceneObject> accessory = m_overflowAccessory;
    bool wasVisible = false;
    if (accessory != nullptr) {
        wasVisible = accessory->visible();
        accessory->setVisible(false);
    }
    NGLSprite::applyLayout();
    if (accessory == nullptr || layouter() == nullptr)
        return;
    auto* box = queryInterfaceAs<NGLLayouterBox>(layouter());
    NSmartPtr<NGLToolbar> keep(this);
    if (box != nullptr && box->overflowed) {
        NGLLayoutMetrics hint = accessory->cachedMetrics();
        double aw = hint.width, ah = hint.height;
        NRect frame = currentFrame();
        if (auto* sprite = queryInterfaceAs<NGLSprite>(accessory.get())) {
            NRect placed { std::trunc(frame.width - aw), std::trunc((frame.height - ah) / 2), std::trunc(aw),
                std::trunc(ah) };
            sprite->setFrame(&placed);
        }
        accessory->setVisible(true);
        if (!wasVisible)
            m_accessoryVisibilityHandlers.invokeAll(this, true);
    } else if (wasVisible) {
        m_accessoryVisibilityHandlers.invokeAll(this, false);
    }
}
