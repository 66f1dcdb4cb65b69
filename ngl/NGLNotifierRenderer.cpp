#include "ngl/NGLNotifierRenderer.h"

#include <cstdio>

#include "ngl/NGLRenderManager.h"
#include "ngl/NGLValues.h"

void NGLNotifierRenderer::setViewFrame(NGLNotifierRenderer* renderer, const NRect& frame)
{
    if (renderer != nullptr && renderer->renderManager() != nullptr)
        renderer->renderManager()->requestPropertyChange(renderer, NGLRectValue::create(frame), kViewFrameKey);
}

void NGLNotifierRenderer::initWithRenderManager(NGLRenderManager* renderManager)
{
    setRenderManager(renderManager);
    m_clearMask = 0;
}

bool NGLNotifierRenderer::setProperty(NObject* value, uint32_t key)
{
    switch (key) {
    case kViewFrameKey: {
        auto* rect = queryInterfaceAs<NGLRectValue>(value);
        m_viewFrame = rect != nullptr ? rect->value() : NRect {};
        return true;
    }
    case kContentFrameKey: {
        auto* rect = queryInterfaceAs<NGLRectValue>(value);
        if (rect == nullptr)
            return true;
        m_contentFrame = rect->value();
        NGLStateManager* sm = m_renderManager != nullptr ? m_renderManager->stateManager() : nullptr;
        if (sm != nullptr)
            sm->setViewport(int32_t(m_contentFrame.x), int32_t(m_contentFrame.y), int32_t(m_contentFrame.width),
                int32_t(m_contentFrame.height));
        return true;
    }
    case kPointerKey: {
        auto* point = queryInterfaceAs<NGLNPointValue>(value);
        m_pointer = point != nullptr ? point->value() : NPoint {};
        return true;
    }
    default:
        return NGLRenderTree::setProperty(value, key);
    }
}

NSmartPtr<NObject> NGLNotifierRenderer::getProperty(uint32_t key)
{
    switch (key) {
    case kViewFrameKey:
        return NGLRectValue::create(m_viewFrame);
    case kContentFrameKey:
        return NGLRectValue::create(m_contentFrame);
    case kPointerKey:
        return NGLNPointValue::create(m_pointer);
    default:
        return NGLRenderTree::getProperty(key);
    }
}

void NGLNotifierRenderer::showFPS(float fps)
{
    char text[32];
    std::snprintf(text, sizeof text, "FPS: %.1f", double(fps));
    m_fpsText = text;
}

void NGLNotifierRenderer::setPointerPosition(double x, double y)
{
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, NGLNPointValue::create({ x, y }), kPointerKey);
}

void NGLNotifierRenderer::setContentFrame(const NRect& frame)
{
    if (m_renderManager != nullptr)
        m_renderManager->requestPropertyChange(this, NGLRectValue::create(frame), kContentFrameKey);
}

NPoint NGLNotifierRenderer::currentPointer()
{
    if (m_renderManager == nullptr)
        return m_pointer;
    auto value = m_renderManager->currentNPointValue(this, kPointerKey);
    return value != nullptr ? value->value() : NPoint {};
}
