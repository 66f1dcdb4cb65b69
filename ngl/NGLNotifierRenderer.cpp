#include "ngl/NGLNotifierRenderer.h"

#include <cstdio>

#include "ngl/NGLRenderManager.h"
#include "ngl/NGLValues.h"

void NGLNotifierRenderer::setViewFrame(NGLNotifierRenderer* renderer, const NRect& frame)
{
    if (renderer != nullptr && renderer->renderManager() != nullptr)
        renderer->renderManager()->requestPropertyChange(renderer, NGLRectValue::create(frame), kViewFrameKey);
}

bool NGLNotifierRenderer::setProperty(NObject* value, uint32_t key)
{
    switch (key) {
    case kViewFrameKey: {
        auto* rect = queryInterfaceAs<NGLRectValue>(value);
        m_viewFrame = rect != nullptr ? rect->value() : NRect {};
        return true;
    }
    case kPointerKey: {
        auto* point = queryInterfaceAs<NGLNPointValue>(value);
        m_pointer = point != nullptr ? point->value() : NPoint {};
        return true;
    }
    default:
        return NGLSceneObject::setProperty(value, key);
    }
}

NSmartPtr<NObject> NGLNotifierRenderer::getProperty(uint32_t key)
{
    switch (key) {
    case kViewFrameKey:
        return NGLRectValue::create(m_viewFrame);
    case kPointerKey:
        return NGLNPointValue::create(m_pointer);
    default:
        return NGLSceneObject::getProperty(key);
    }
}

bool NGLNotifierRenderer::update(float)
{
    return false;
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
