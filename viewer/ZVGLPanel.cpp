#include "viewer/ZVGLPanel.h"

#include "CvShared/core/NNumber.h"
#include "ngl/NGLNotifierRenderer.h"
#include "ngl/NGLRenderManager.h"
#include "ngl/imaging/NBitmapCanvas.h"

NSmartPtr<ZVGLPanel> ZVGLPanel::create(NGLRenderManager* renderManager, NColor* fillColor)
{
    auto panel = nMake<ZVGLPanel>();
    panel->m_fillColor = fillColor;
    panel->initWithRenderManager(renderManager);
    return panel;
}

ZVGLPanel::~ZVGLPanel()
{
    m_fillColor = nullptr;
}

bool ZVGLPanel::setProperty(NObject* value, uint32_t key)
{
    if (key != kHideKey)
        return NGLLayer::setProperty(value, key);
    // The delay has passed: fade out from wherever the alpha is, the controls with the panel. Controls left opaque
    // on a hidden panel would still show, and a click on them would go through to the remote screen.
    animatePropertyNowForSubtree(
        NNumber::numberWithFloat(m_alpha), NNumber::numberWithFloat(0), kAlphaKey, float(kFadeDuration), 0);
    return true;
}

void ZVGLPanel::drawContent(const NRect* pixelRect, NBitmapCanvas* canvas)
{
    if (m_fillColor == nullptr || pixelRect == nullptr || canvas == nullptr)
        return;
    auto transparent = NColor::colorWithRGBA(0, 0, 0, 0);
    canvas->clear(transparent);
    canvas->setFillColor(m_fillColor);
    canvas->fillRoundedRect(*pixelRect, m_cornerRadius * m_contentScale);
}

bool ZVGLPanel::holds(NGLSceneObject* object)
{
    if (m_renderManager == nullptr)
        return false;
    for (NSmartPtr<NGLSceneObject> at = object; at != nullptr; at = m_renderManager->currentParent(at)) {
        if (at.get() == this)
            return true;
    }
    return false;
}

void ZVGLPanel::updateVisibility()
{
    if (m_renderManager == nullptr)
        return;
    stopAnimationKeepValue(kHideKey);
    stopAnimationKeepValueForSubtree(kAlphaKey);
    setAlphaForSubtree(1.0f);
    NGLNotifierRenderer* notifier = m_renderManager->notifierRenderer();
    if (notifier != nullptr) {
        NPoint pointer = notifier->currentPointer();
        if (containsPoint(&pointer))
            return;
    }
    if (holds(m_renderManager->mouseOver()))
        return;
    m_renderManager->requestAnimatedPropertyChange(this, nullptr, nullptr, kHideKey, false, true, 0, float(kHideDelay));
}
